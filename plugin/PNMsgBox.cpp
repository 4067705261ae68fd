/*
 * Asks the user through modal windows, or settles the question without one. ShowMessageBox and
 * ShowRefusal both feed showBox, which offers the request to the host first and builds a Qt box
 * only when the host leaves it unanswered. The selection is read during that call, so a culprit
 * must be selected beforehand for BoxClearOf to keep it in sight. ShowModalForm checks
 * RunsWithoutUser itself and either calls ShowModal or clicks the default button.
 */
#include "plugin/PNMsgBox.h"

#include "host/api/HostDialogs.h"
#include "sx/controls/Forms2.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>

#include <cstdint>
#include <cstdio>

namespace {

QString boxCaption()
{
    return QStringLiteral("Torrevane");
}

// Room left between a box and the selection it keeps in sight.
constexpr int clearance = 16;

QMessageBox::StandardButton showBox(const QString& text, const QString& details, QMessageBox::Icon icon,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    const HostMessageBox request {boxCaption(), text, static_cast<std::int32_t>(buttons.toInt()),
        static_cast<std::int32_t>(defaultButton), static_cast<std::int32_t>(icon)};
    std::int32_t answer = 0;
    if (hostAnswersMessageBox(request, &answer)) {
        return static_cast<QMessageBox::StandardButton>(answer);
    }
    QMessageBox box(icon, boxCaption(), text, buttons, QApplication::activeWindow());
    if (defaultButton != QMessageBox::NoButton) {
        box.setDefaultButton(defaultButton);
    }
    box.setInformativeText(details);
    // A box may come in the middle of long work: the pointer is the user's while it shows.
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    // Override cursors stack, so leaving the function, even by an exception, brings back the
    // pointer set before.
    const auto restoreCursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    PlaceModalForm(box, poScreenCenter);
    // A box that names a culprit the map has just selected and centred must not hide it.
    if (const QRect area = hostSelectionArea(); !area.isEmpty()) {
        const QScreen* screen = box.screen();
        const QRect frame = box.frameGeometry();
        const QRect placed = BoxClearOf(frame, area, screen ? screen->availableGeometry() : QRect());
        box.move(placed.topLeft());
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// The button Return would press: the one marked default.
QPushButton* defaultButtonOf(QDialog& form)
{
    for (QPushButton* button : form.findChildren<QPushButton*>()) {
        if (button->isDefault()) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

int ShowModalForm(QDialog& form, TPosition position)
{
    if (!RunsWithoutUser()) {
        return ShowModal(form, position);
    }
    QPushButton* button = defaultButtonOf(form);
    // One arg() call fills both places, so a "%2" inside the window title is not replaced.
    const QString note = QStringLiteral("%1: «%2»\n").arg(form.windowTitle(), button ? button->text() : QString());
    std::fputs(note.toUtf8().constData(), stderr);
    std::fflush(stderr);
    // Set before the click: a handler that finishes the form overwrites it, while a missing button
    // leaves Rejected.
    form.setResult(QDialog::Rejected);
    if (button) {
        button->click();
    }
    return form.result();
}

QMessageBox::StandardButton ShowMessageBox(const QString& text, QMessageBox::Icon icon,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return showBox(text, QString(), icon, buttons, defaultButton);
}

void ShowRefusal(const QString& text, const QString& details)
{
    showBox(text, details, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::NoButton);
}

QRect BoxClearOf(const QRect& box, const QRect& area, const QRect& screen)
{
    const QRect kept = area.adjusted(-clearance, -clearance, clearance, clearance);
    if (!box.intersects(kept)) {
        return box;
    }
    // QRect's bottom and right are its last pixels, hence the 1 added or taken. With area rows 100
    // to 149, kept spans 84 to 165; a box on rows 120 to 159 goes down 46 to start at 166, or up
    // 76 to end at 83.
    const QRect candidates[] = {
        box.translated(0, kept.bottom() + 1 - box.top()),
        box.translated(0, kept.top() - 1 - box.bottom()),
        box.translated(kept.right() + 1 - box.left(), 0),
        box.translated(kept.left() - 1 - box.right(), 0),
    };
    const QRect* best = nullptr;
    int bestMove = 0;
    for (const QRect& candidate : candidates) {
        // An empty screen, as when the box has none, lifts the limit; otherwise the whole box must
        // fit.
        if (!screen.isEmpty() && !screen.contains(candidate)) {
            continue;
        }
        const int move = (candidate.topLeft() - box.topLeft()).manhattanLength();
        // Strictly less, so on a tie the earlier candidate wins: below, above, right, left.
        if (!best || move < bestMove) {
            best = &candidate;
            bestMove = move;
        }
    }
    return best ? *best : box;
}

bool RunsWithoutUser()
{
    return hostRunsWithoutUser();
}

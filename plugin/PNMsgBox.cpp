#include "plugin/PNMsgBox.h"

#include "host/api/HostDialogs.h"
#include "sx/controls/Forms2.h"

#include <QApplication>

#include <cstdint>

namespace {

QString boxCaption()
{
    return QStringLiteral("Torrevane");
}

} // namespace

QMessageBox::StandardButton ShowMessageBox(const QString& text, QMessageBox::Icon icon,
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
    return static_cast<QMessageBox::StandardButton>(ShowModal(box, poScreenCenter));
}

bool RunsWithoutUser()
{
    return hostRunsWithoutUser();
}

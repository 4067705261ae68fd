/*
 * Runs a pocket calculator whose display is the text of the numeric edit it belongs to. Clicks and
 * typed characters reach the same handlers, which read the edit through text and operand and write
 * it through setText. The accumulator, the pending operation and the newEntry flag live in the
 * edit's CalculatorState, not in the panel. An operator first evaluates what is pending, then
 * stores the shown number, and the next digit starts a new one. Computations go through show,
 * which turns a failure into a tool tip and restores a kept value.
 */
#include "sx/editors/CalcPanels.h"

#include "sx/base/FileManager.h"
#include "sx/base/GeomDefs.h"
#include "sx/controls/ColUtils.h"
#include "sx/editors/Calcs.h"
#include "sx/editors/CmplxEdt.h"
#include "sx/editors/VisCalcs.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>
#include <QToolButton>
#include <QToolTip>

#include <cmath>

// Zero or less skips the wait in flash; the button is still drawn down and up.
int TCalculatorPanel::FlashMilliseconds = 50;

namespace {

const QColor Navy(0, 0, 128);
const QColor Maroon(128, 0, 0);
constexpr int RowHeight = 25;

} // namespace

TCalculatorPanel::TCalculatorPanel(TNumericEdit* edit)
    : m_edit(edit)
{
    // paintEvent fills the whole area, so Qt need not erase the background before it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Neither the panel nor its buttons take the focus, so the edit keeps the keyboard while the
    // mouse works the calculator.
    setFocusPolicy(Qt::NoFocus);
    // The size follows from the cells below: the last column ends at 128 + 30 = 158 and the last
    // row at 108 + 25 = 133, plus a margin of 5.
    resize(163, 138);
    setFont(edit->font());

    using P = TCalculatorPanel;
    addButton(QStringLiteral("Забой"), 5, 5, 46, false, 0, &P::Backspace);
    addButton(QStringLiteral("Очистить"), 51, 5, 61, false, 0, &P::Clear);
    addButton(QStringLiteral("Ещё..."), 112, 5, 46, false, 0, &P::FullCalculator);
    const int rows[4] = {33, 58, 83, 108};
    // The null leaves the third cell of the last row to "±", added after the loop at 5 + 30 * 2 =
    // 65.
    const char16_t* digits[4][3] = {{u"7", u"8", u"9"}, {u"4", u"5", u"6"}, {u"1", u"2", u"3"}, {u"0", u".", nullptr}};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (digits[row][column]) {
                const QString caption = QString::fromUtf16(digits[row][column]);
                // The point is passed as a digit for its look but brings an action of its own,
                // which addButton tests for.
                addButton(
                    caption, 5 + 30 * column, rows[row], 30, true, 0, caption == u"." ? &P::DecimalPoint : nullptr);
            }
        }
    }
    addButton(QStringLiteral("±"), 65, 108, 30, false, 0, &P::ChangeSign);
    addButton(QStringLiteral("/"), 98, 33, 30, false, 0, nullptr);
    addButton(QStringLiteral("*"), 98, 58, 30, false, 17, nullptr);
    addButton(QStringLiteral("-"), 98, 83, 30, false, 16, nullptr);
    addButton(QStringLiteral("+"), 98, 108, 30, false, 0, nullptr);
    addButton(QStringLiteral("sqrt"), 128, 33, 30, false, 0, &P::SquareRoot);
    addButton(QStringLiteral("^"), 128, 58, 30, false, 0, nullptr);
    addButton(QStringLiteral("1/x"), 128, 83, 30, false, 0, &P::Reciprocal);
    addButton(QStringLiteral("="), 128, 108, 30, false, 16, &P::Evaluate);
}

TCalculatorPanel::~TCalculatorPanel() = default;

// The caption is more than a label: the colour, the operation and the lookup in button all compare
// it, so a changed caption has to be changed in those places and in typeKey too.
void TCalculatorPanel::addButton(
    const QString& caption, int left, int top, int width, bool digit, int pixelSize, void (TCalculatorPanel::*action)())
{
    auto* button = new QToolButton(this);
    button->setText(caption);
    // The classic buttons sit one pixel inside their cell, the themed ones fill it.
    const int inset = ThemesEnabled() ? 0 : 1;
    button->setGeometry(left + inset, top + inset, width - 2 * inset, RowHeight - 2 * inset);
    button->setFocusPolicy(Qt::NoFocus);
    QFont font = button->font();
    const bool navy = digit || caption == u"sqrt" || caption == u"^" || caption == u"1/x" || caption == u"±";
    font.setBold(digit);
    // A size of 0 keeps the one the button's font came with.
    if (pixelSize > 0) {
        font.setPixelSize(pixelSize);
    }
    button->setFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, navy ? Navy : Maroon);
    button->setPalette(palette);
    // Digits and operators share one handler each; the rest name their own.
    if (digit && caption != u".") {
        connect(button, &QToolButton::clicked, this, [this, caption] { Digit(caption.front()); });
    } else if (!action) {
        // A caption that is none of the first four falls through to coPower, so a new operator
        // button needs its own branch here.
        const TOperation operation = caption == u"+" ? coAdd
            : caption == u"-"                        ? coSubtract
            : caption == u"*"                        ? coMultiply
            : caption == u"/"                        ? coDivide
                                                     : coPower;
        connect(button, &QToolButton::clicked, this, [this, operation] { Operation(operation); });
    } else {
        connect(button, &QToolButton::clicked, this, action);
    }
    m_buttons.append(button);
}

QToolButton* TCalculatorPanel::button(const QString& caption) const
{
    for (QToolButton* button : m_buttons) {
        if (button->text() == caption) {
            return button;
        }
    }
    return nullptr;
}

void TCalculatorPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, palette().color(QPalette::Button));
    // The caption strip behind the top row, as the window's active caption.
    QLinearGradient caption(0, 0, 0, 32);
    caption.setColorAt(0, palette().color(QPalette::Highlight).lighter(150));
    caption.setColorAt(1, palette().color(QPalette::Highlight));
    painter.fillRect(QRect(0, 0, area.width(), 32), caption);
    painter.setPen(palette().color(QPalette::Dark));
    // drawRect draws its right and bottom edges one pixel beyond the rectangle's size; without the
    // -1 they would fall outside the panel.
    painter.drawRect(area.adjusted(0, 0, -1, -1));
}

QString TCalculatorPanel::text() const
{
    return m_edit->Text();
}

void TCalculatorPanel::setText(const QString& text)
{
    m_edit->showText(text);
    m_edit->deselect();
    // The cursor goes to the end, where the next character of the number belongs.
    m_edit->setCursorPosition(int(text.size()));
}

double TCalculatorPanel::operand() const
{
    return double(StrToFloatDefEx(text(), 0));
}

// After an operator or "=" the edit still shows the last number. The first key of the next number
// replaces it with "0" and clears the flag, so that the following digits append.
void TCalculatorPanel::startEntry()
{
    TNumericEdit::CalculatorState& state = m_edit->calculatorState();
    if (state.newEntry) {
        setText(QStringLiteral("0"));
        state.newEntry = false;
    }
}

// The edit is written after the try block, so success and failure share the last line. The caller
// chooses what a failure restores: Evaluate passes the accumulator, so 5 / 0 shows 5 again, not
// the 0 just typed.
template<typename Compute> void TCalculatorPanel::show(Compute&& compute, double kept)
{
    double value = kept;
    try {
        // Floating-point functions return infinity or NaN instead of raising; CheckedReal turns
        // these into exceptions, so 10 ^ 400 is reported and not shown.
        value = CheckedReal(compute());
        m_error.clear();
    } catch (const Exception& e) {
        // The failure is shown and the edit keeps the value it had before: a
        // pocket calculator that turned 5 / 0 into 0 would hand 0 to the form.
        m_error = e.message();
        QToolTip::showText(m_edit->mapToGlobal(QPoint(0, m_edit->height())), m_error, m_edit);
    }
    setText(FloatToStrDigits(10, value));
}

void TCalculatorPanel::Digit(QChar digit)
{
    startEntry();
    const QString current = text();
    // A lone "0" is replaced, so no leading zero builds up: "0" and 7 give "7", "10" and 7 give
    // "107".
    setText(current == u"0" ? QString(digit) : current + digit);
}

void TCalculatorPanel::DecimalPoint()
{
    // When a new number begins, this puts "0" into the edit first, so the point key shows a zero
    // followed by the separator.
    startEntry();
    const QString current = text();
    if (!current.contains(decimalSeparator())) {
        setText(current + decimalSeparator());
    }
}

void TCalculatorPanel::ChangeSign()
{
    startEntry();
    const QString current = text();
    // The sign is switched in the text and not in the number, so a half-typed "5." becomes "-5."
    // and keeps its point.
    setText(current.startsWith(u'-') ? current.mid(1) : u'-' + current);
}

void TCalculatorPanel::Backspace()
{
    const QString current = text();
    // The last character left gives way to "0", so the edit is not emptied here.
    setText(current.size() > 1 ? current.chopped(1) : QStringLiteral("0"));
}

void TCalculatorPanel::Clear()
{
    TNumericEdit::CalculatorState& state = m_edit->calculatorState();
    state.accumulator = 0;
    state.pending = coNone;
    // newEntry may still be set; that does no harm, as startEntry would put the same "0" there.
    setText(QStringLiteral("0"));
}

void TCalculatorPanel::SquareRoot()
{
    const double x = operand();
    // The sign is dropped before the root: -9 gives 3.
    show([x] { return std::sqrt(std::abs(x)); }, x);
}

void TCalculatorPanel::Reciprocal()
{
    const double x = operand();
    show(
        [x] {
            // Division by a zero double would give infinity and be reported as an overflow; the
            // explicit test gives the message that fits.
            if (x == 0) {
                throw EZeroDivide(QString::fromUtf16(CalcMessages::DivisionByZero));
            }
            return 1 / x;
        },
        x);
}

void TCalculatorPanel::Operation(TOperation operation)
{
    // Runs before the operand is read, so that a chain works from left to right without
    // priorities: 2 + 3 * shows 5 and stores it, and 4 = then gives 20.
    Evaluate();
    TNumericEdit::CalculatorState& state = m_edit->calculatorState();
    state.accumulator = operand();
    state.pending = operation;
    state.newEntry = true;
    m_edit->deselect();
    m_edit->setCursorPosition(int(text().size()));
}

void TCalculatorPanel::Evaluate()
{
    TNumericEdit::CalculatorState& state = m_edit->calculatorState();
    if (state.pending == coNone) {
        return;
    }
    const double a = state.accumulator;
    const double x = operand();
    const auto operation = TOperation(state.pending);
    show(
        [a, x, operation] {
            switch (operation) {
            case coAdd:
                return a + x;
            case coSubtract:
                return a - x;
            case coMultiply:
                return a * x;
            case coDivide:
                if (x == 0) {
                    throw EZeroDivide(QString::fromUtf16(CalcMessages::DivisionByZero));
                }
                return a / x;
            // What remains is coPower, since coNone has returned above.
            default:
                return std::pow(a, x);
            }
        },
        a);
    // Cleared after a failure as well. Pressing "=" again then does nothing: 2 + 3 = = stays at 5.
    state.pending = coNone;
    state.newEntry = true;
}

void TCalculatorPanel::FullCalculator()
{
    // Posted and not called: the dialog's start closes the pop-up, whose button is still handling
    // its click now. The event queue takes ownership of the event.
    QCoreApplication::postEvent(m_edit, new QEvent(CalculatorDialogEvent));
}

void TCalculatorPanel::flash(const QString& caption)
{
    QToolButton* pressed = button(caption);
    if (!pressed) {
        return;
    }
    pressed->setDown(true);
    // repaint draws at once. The thread sleeps next without running its event loop, so a merely
    // scheduled update would not show the pressed button.
    pressed->repaint();
    if (FlashMilliseconds > 0) {
        QThread::msleep(FlashMilliseconds);
    }
    pressed->setDown(false);
    pressed->repaint();
}

bool TCalculatorPanel::typeKey(QChar key)
{
    const QString typed(key);
    auto run = [&](const QString& caption, auto&& action) {
        flash(caption);
        action();
        return true;
    };
    const char16_t c = key.unicode();
    if (c >= '0' && c <= '9') {
        return run(typed, [&] { Digit(key); });
    }
    switch (c) {
    case 'N':
    case 'n':
        return run(QStringLiteral("±"), [&] { ChangeSign(); });
    case ',':
    case '.':
        return run(QStringLiteral("."), [&] { DecimalPoint(); });
    case '*':
        return run(typed, [&] { Operation(coMultiply); });
    case '+':
    // A typed "=" adds, like "+"; it is Enter, character 13, that evaluates.
    case '=':
        return run(typed, [&] { Operation(coAdd); });
    case '-':
    case '_':
        return run(typed, [&] { Operation(coSubtract); });
    case '/':
    case '?':
        return run(typed, [&] { Operation(coDivide); });
    case 'P':
    case '^':
    case 'p':
        return run(typed, [&] { Operation(coPower); });
    case '@':
    case 'Q':
    case 'S':
    case 'q':
    case 's':
        return run(QStringLiteral("sqrt"), [&] { SquareRoot(); });
    case 13:
        return run(QStringLiteral("="), [&] { Evaluate(); });
    case 'R':
    case 'X':
    case 'r':
    case 'x':
        return run(QStringLiteral("1/x"), [&] { Reciprocal(); });
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------

QWidget* CalcPanels::CreatePopup(TNumericEdit* edit)
{
    return new TCalculatorPanel(edit);
}

bool CalcPanels::KeyPress(TNumericEdit* edit, QChar key)
{
    // The pop-up may be missing or some other widget; the cast then gives null and the character
    // is left to the caller.
    auto* panel = qobject_cast<TCalculatorPanel*>(edit->PopupControl());
    return panel && panel->edit() == edit && panel->typeKey(key);
}

void CalcPanels::ShowCalculatorDialog(TNumericEdit* edit)
{
    // The pop-up would stay behind the dialog and close at its first click.
    edit->CloseUp(false);
    try {
        // An edit of neither kind has its pop-up closed and gets no dialog.
        if (auto* integer = qobject_cast<TCustomIntegerEdit*>(edit)) {
            const std::int32_t value = ExecuteCalculatorInteger(integer->Value(), QString());
            if (value != integer->Value()) {
                integer->SetValue(value);
            }
        } else if (auto* number = qobject_cast<TCustomFloatEdit*>(edit)) {
            const double value = ExecuteCalculatorFloat(QString(), number->Value());
            if (value != number->Value()) {
                number->SetValue(value);
            }
        }
    } catch (const EAbort&) {
        // The user cancelled the dialog: the value stays as it was.
    }
}

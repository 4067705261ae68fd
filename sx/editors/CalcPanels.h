#pragma once

// The pocket calculator that a numeric edit drops down: it works on the edit's
// text. Digits build the number in the edit, the operator keys combine it with
// an accumulator the edit keeps between drop-downs, "Ещё..." hands the value
// to the calculator dialog (VisCalcs). A computation that fails (a division
// by zero, an overflow) shows its message under the edit and leaves the value
// the edit had before it.
//
// Layout (163 x 138 pixels): "Забой" "Очистить" "Ещё..." on top, then
//     7 8 9 / sqrt
//     4 5 6 * ^
//     1 2 3 - 1/x
//     0 . ± + =

#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>

class QToolButton;
class TNumericEdit;

class TCalculatorPanel : public QWidget
{
    Q_OBJECT

public:
    // The pending operations of the accumulator.
    enum TOperation : std::uint8_t { coNone = 0, coAdd = 1, coSubtract = 2, coMultiply = 3, coDivide = 4, coPower = 5 };

    explicit TCalculatorPanel(TNumericEdit* edit);
    ~TCalculatorPanel() override;

    TNumericEdit* edit() const { return m_edit; }
    // The button with the caption, or none.
    QToolButton* button(const QString& caption) const;
    // The message of the last computation that failed; empty after one that did not.
    QString errorText() const { return m_error; }

    // A typed character: runs its action after flashing its button; false
    // when the character is not a key of the calculator.
    bool typeKey(QChar key);

    void Digit(QChar digit);
    void DecimalPoint();
    void ChangeSign();
    void Backspace();
    void Clear();
    void SquareRoot();
    void Reciprocal();
    // Evaluates what is pending, then waits for the operand of this operation.
    void Operation(TOperation operation);
    // Applies the pending operation to the accumulator and the shown number.
    void Evaluate();
    // Opens the calculator dialog once the click is over.
    void FullCalculator();

    // How long a typed key holds its button down.
    static int FlashMilliseconds;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text() const;
    void setText(const QString& text);
    double operand() const;
    // Shows the value, or the failure of the computation that gives it.
    template<typename Compute> void show(Compute&& compute, double kept);
    void startEntry();
    void flash(const QString& caption);
    void addButton(const QString& caption, int left, int top, int width, bool digit, int pixelSize,
        void (TCalculatorPanel::*action)());

    TNumericEdit* m_edit;
    QList<QToolButton*> m_buttons;
    QString m_error;
};

// The hooks of the numeric edits.
namespace CalcPanels {

// The pop-up of a numeric edit: a new pocket calculator.
QWidget* CreatePopup(TNumericEdit* edit);
// A character typed while the edit shows a calculator it made; true when the calculator took it.
bool KeyPress(TNumericEdit* edit, QChar key);
// The calculator dialog on the value of an integer or float edit; the value
// changes (mrManual) when the accepted result differs. A cancel changes nothing.
void ShowCalculatorDialog(TNumericEdit* edit);

} // namespace CalcPanels

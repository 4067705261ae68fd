#pragma once

// The calculator dialog "Калькулятор": the user types or assembles an
// expression from a keypad and a palette of functions and constants,
// evaluates it with "Вычислить" and accepts it with "ОК". The numeric edits
// reach it through ExecuteCalculatorFloat and ExecuteCalculatorInteger.
//
// The expressions evaluated are remembered, most recent first and at most 30,
// in the registry of the current user:
//   <key>\History   "Count" (integer), "Item 0" .. "Item <Count - 1>" (strings)
// where <key> is the caller's key, or CalculatorSettingsKey() + "\Calculator".

#include "sx/editors/Calcs.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TExStatusBar;
class TTextEdit;

// One row of the palette: the name shown, the text inserted ("$" marks where
// the caret goes) and its description. Rows -4 to -1 are the aggregates, shown
// only while the calculator has an open dataset.
struct TCalcPaletteRow
{
    int Index;
    const char16_t* Name;
    const char16_t* Text;
    const char16_t* Description;
};

// Rows -4 to 40 in table order.
std::span<const TCalcPaletteRow> CalculatorPalette();

// The most entries the history keeps.
inline constexpr int CalculatorHistoryLimit = 30;

// The application's settings key, under which "\Calculator" keeps the history
// when the caller names no key: "Software\Brennovik\" and the application's name.
QString CalculatorSettingsKey();

// Read the history under the key (empty for the default) into the list, and
// write the list as the history. Nothing without a list; registry failures are
// swallowed (the history is then empty, or not stored).
void LoadCalculatorHistory(const QString& key, QStringList* list);
void SaveCalculatorHistory(const QString& key, const QStringList* list);

// The dialog on a value; the accepted result as the dialog shows it (at most
// ten characters, so 1/3 gives 0.33333333). A cancel raises EAbort
// (sx/base/FileManager.h), which callers let end the command silently.
double ExecuteCalculatorFloat(const QString& key, double value);
std::int32_t ExecuteCalculatorInteger(std::int32_t value, const QString& key);

class TVisualCalcForm : public QDialog
{
    Q_OBJECT

public:
    // What the caller needs of the result.
    enum TRequiredKind : std::uint8_t { rkAny = 0, rkInteger = 1, rkNumber = 2 };

    explicit TVisualCalcForm(QWidget* owner = nullptr);
    ~TVisualCalcForm() override;

    QLabel* LabelMain;
    TTextEdit* EditExpression;
    QPushButton* ButtonCalc;
    QLabel* Label2;
    QLineEdit* EditResult;
    QLabel* LabelUvailable;
    QTreeWidget* ListView;
    QList<QToolButton*> Keypad; // row by row
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
    TExStatusBar* StatusBar;
    TDatasetCalculator* Calculator;
    std::uint8_t RequiredKind = rkAny;

    // The history shown in the expression's drop-down.
    QStringList history() const { return m_history; }
    void setHistory(const QStringList& history);

    // Fills the palette: the dataset's fields and the aggregates when the
    // calculator has an open dataset, then the functions and constants.
    void FillPalette();
    // Puts a text in place of the selection; "$" marks the caret, and a call
    // ("Sin($)") takes the replaced selection as its argument.
    void InsertText(const QString& text);
    // "Вычислить".
    void Evaluate();
    // "ОК": checks that the shown value converts to what the caller needs.
    void Accept();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildKeypad();
    void expressionEdited();
    void remember(const QString& expression);
    void showFailure(const QString& status);
    QString rowText(const QTreeWidgetItem* item) const;

    QStringList m_history;
    bool m_evaluating = false;
};

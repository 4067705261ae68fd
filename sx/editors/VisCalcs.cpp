/*
 * Runs a modal calculator and hands its answer back to numeric edits. The Execute functions turn a
 * value into an expression and call runDialog, which loads the history, shows a TVisualCalcForm,
 * saves the history and aborts on a cancel. Inside the form, palette rows, keypad buttons and
 * drops all pass through InsertText; Evaluate runs the expression and unlocks "ОК", a later edit
 * locks it again through expressionEdited, and Accept checks the shown text once more. Expressions
 * use a dot as decimal mark while conversions use decimalSeparator(), so texts are translated on
 * the way in and out.
 */
#include "sx/editors/VisCalcs.h"

#include "platform/registry/Registry.h"
#include "sx/base/FileManager.h"
#include "sx/base/GeomDefs.h"
#include "sx/controls/StatBars.h"
#include "sx/editors/CmplxEdt.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <array>

namespace {

// Index decides visibility in FillPalette: negative rows need an open dataset, rows from 0 up do
// not. Text holds at most one "$"; constants such as Pi have none, so the caret ends up behind
// them. The size counts 4 aggregates and 41 others and must follow the table, since a missing row
// would become a blank one with Index 0.
constexpr std::array<TCalcPaletteRow, 45> Palette {{
    {-4, u"#Avg(X)", u"#Avg($)", u"Среднее арифметическое всех значений поля"},
    {-3, u"#Max(X)", u"#Max($)", u"Максимальное из всех значений поля"},
    {-2, u"#Min(X)", u"#Min($)", u"Минимальное из всех значений поля"},
    {-1, u"#Sum(X)", u"#Sum($)", u"Сумма всех значений поля"},
    {0, u"Pi", u"Pi", u"Число Пи"},
    {1, u"Abs(X)", u"Abs($)", u"Модуль числа"},
    {2, u"ArcCos(X)", u"ArcCos($)", u"Арккосинус аргумента"},
    {3, u"ArcSin(X)", u"ArcSin($)", u"Арксинус аргумента"},
    {4, u"ArcTan(X)", u"ArcTan($)", u"Арктангенс аргумента"},
    {5, u"Ceil(X)", u"Ceil($)", u"Округление вверх"},
    {6, u"Chr(S)", u"Chr($)", u"Символ с заданным кодом"},
    {7, u"Cos(X)", u"Cos($)", u"Косинус аргумента"},
    {8, u"Fix(X)", u"Fix($)", u"Дробная часть числа"},
    {9, u"Floor(X)", u"Floor($)", u"Округление вниз"},
    {10, u"If(,,)", u"If($, , )", u"Значение по условию"},
    {11, u"IsNull(X)", u"IsNull($)", u"Нет значения"},
    {12, u"Left(S,N)", u"Left($, 1)", u"Выделение подстроки слева"},
    {13, u"Length(S)", u"Length($)", u"Длина строки"},
    {14, u"Ln(X)", u"Ln($)", u"Натуральный логарифм"},
    {15, u"LoCase(S)", u"LoCase($)", u"Перевод в нижний регистр"},
    {16, u"Log10(X)", u"Log10($)", u"Логарифм по основанию 10"},
    {17, u"Log2(X)", u"Log2($)", u"Логарифм по основанию 2"},
    {18, u"Middle(S,N1,N2)", u"Middle($, 1, 1)", u"Выделение подстроки"},
    {19, u"Min(...)", u"Min($, )", u"Минимум из набора значений"},
    {20, u"Max(...)", u"Max($, )", u"Максимум из набора значений"},
    {21, u"MaxInt", u"MaxInt", u"Максимальное целое"},
    {22, u"MaxReal", u"MaxReal", u"Максимальное вещественное"},
    {23, u"Pos(S1,S2[,N])", u"Pos($, '', 1)", u"Позиция вхождения строки"},
    {24, u"Right(S,N)", u"Right($, 1)", u"Выделение подстроки справа"},
    {25, u"Round(X)", u"Round($)", u"Округление до ближайшего"},
    {26, u"Sign(X)", u"Sign($)", u"Знак числа (-1,0,1)"},
    {27, u"Sin(X)", u"Sin($)", u"Синус аргумента"},
    {28, u"Sqr(X)", u"Sqr($)", u"Квадрат аргумента"},
    {29, u"Sqrt(X)", u"Sqrt($)", u"Корень квадратный"},
    {30, u"Str(X)", u"Str($)", u"Значение в строку"},
    {31, u"String(S,N)", u"String($, 1)", u"Размножение строки N раз"},
    {32, u"Tan(X)", u"Tan($)", u"Тангенс аргумента"},
    {33, u"Today", u"Today", u"Сегодняшняя дата"},
    {34, u"Trim(S)", u"Trim($)", u"Удаление крайних пробелов"},
    {35, u"TrimLeft(S)", u"TrimLeft($)", u"Удаление начальных пробелов"},
    {36, u"TrimRight(S)", u"TrimRight($)", u"Удаление конечных пробелов"},
    {37, u"Trunc(X)", u"Trunc($)", u"Округление к нулю"},
    {38, u"UpCase(S)", u"UpCase($)", u"Перевод в верхний регистр"},
    {39, u"Val(S)", u"Val($)", u"Строка в значение"},
    {40, u"WordCase(S)", u"WordCase($)", u"Регистр как в именах"},
}};

// A keypad button: its caption, the text it inserts, and whether it is a
// digit (bold navy) rather than an operator (maroon).
struct KeypadKey
{
    const char16_t* caption;
    const char16_t* text;
    bool digit;
};

// Caption and text differ only for three relation signs: "≤" inserts "<=", "≠" inserts "<>" and
// "≥" inserts ">=". The decimal point is flagged as a digit, so it gets the digits' look. The 4 by
// 7 shape is repeated as loop limits in buildKeypad.
constexpr KeypadKey Keys[4][7] = {
    {{u"7", u"7", true}, {u"8", u"8", true}, {u"9", u"9", true}, {u"/", u"/", false}, {u"div", u"div", false},
        {u"and", u"and", false}, {u"<", u"<", false}},
    {{u"4", u"4", true}, {u"5", u"5", true}, {u"6", u"6", true}, {u"*", u"*", false}, {u"mod", u"mod", false},
        {u"shl", u"shl", false}, {u">", u">", false}},
    {{u"1", u"1", true}, {u"2", u"2", true}, {u"3", u"3", true}, {u"-", u"-", false}, {u"xor", u"xor", false},
        {u"shr", u"shr", false}, {u"≤", u"<=", false}},
    {{u"0", u"0", true}, {u".", u".", true}, {u"^", u"^", false}, {u"+", u"+", false}, {u"and", u"and", false},
        {u"≠", u"<>", false}, {u"≥", u">=", false}},
};

// Hidden column of the palette tree that holds the text to insert. It must match the order in
// which FillPalette's addRow lists its three texts.
constexpr int TextColumn = 2;
constexpr char16_t NotCalculatedStatus[] = u"Выражение не вычислено";

// Loading and saving both build their path here and so agree on it. The suffix is added to a
// caller's key too: "A\B" gives "A\B\History".
QString historyKey(const QString& key)
{
    return (key.isEmpty() ? CalculatorSettingsKey() + QStringLiteral("\\Calculator") : key)
        + QStringLiteral("\\History");
}

// The value shown, read back as the caller's kind; false when it does not convert.
bool convertsTo(std::uint8_t kind, const QString& shown)
{
    QString text = shown;
    text.replace(u'.', decimalSeparator());
    bool ok = true;
    if (kind == TVisualCalcForm::rkInteger) {
        text.toInt(&ok);
    } else if (kind == TVisualCalcForm::rkNumber) {
        // The flag comes back true when the default had to be used, the opposite of toInt's, hence
        // the inversion below. Without it good numbers would be refused.
        StrToFloatDefEx(text, 0, &ok);
        ok = !ok;
    }
    return ok;
}

} // namespace

std::span<const TCalcPaletteRow> CalculatorPalette()
{
    return Palette;
}

QString CalculatorSettingsKey()
{
    QString application = QCoreApplication::applicationName();
    if (application.isEmpty()) {
        application = QStringLiteral("Torrevane");
    }
    return QStringLiteral("Software\\Brennovik\\") + application;
}

void LoadCalculatorHistory(const QString& key, QStringList* list)
{
    if (!list) {
        return;
    }
    list->clear();
    try {
        const Registry& registry = Registry::instance();
        const QString path = historyKey(key);
        const int count = registry.readInteger(RegistryRoot::CurrentUser, path, QStringLiteral("Count"), 0);
        // A damaged count must not make a loop of two billion look-ups.
        const int stored = qBound(0, count, 10 * CalculatorHistoryLimit);
        // A negative count has become 0 and skips the loop. The upper bound is 10 * 30 = 300, so
        // more than 30 entries can come back; remember trims them at its next call.
        for (int i = 0; i < stored; ++i) {
            const QString item = registry.readString(RegistryRoot::CurrentUser, path, QStringLiteral("Item %1").arg(i));
            if (!item.isEmpty()) {
                list->append(item);
            }
        }
    } catch (const Exception&) {
        // A registry that cannot be read leaves the history empty.
        list->clear();
    }
}

void SaveCalculatorHistory(const QString& key, const QStringList* list)
{
    if (!list) {
        return;
    }
    try {
        Registry& registry = Registry::instance();
        const QString path = historyKey(key);
        // Dropping the whole key first removes the items of a longer earlier history; saving 2
        // entries over 5 would otherwise leave "Item 2" to "Item 4" behind.
        registry.deleteKey(RegistryRoot::CurrentUser, path);
        registry.writeInteger(RegistryRoot::CurrentUser, path, QStringLiteral("Count"), std::int32_t(list->size()));
        for (qsizetype i = 0; i < list->size(); ++i) {
            registry.writeString(RegistryRoot::CurrentUser, path, QStringLiteral("Item %1").arg(i), list->at(i));
        }
    } catch (const Exception&) {
        // The history is a convenience: a registry that cannot be written loses it, nothing else.
    }
}

namespace {

// What the dialog gives back once accepted: the calculator's result and the
// value as shown.
struct TAcceptedValue
{
    // Held by value, because the calculator and the edits die with the form when runDialog
    // returns.
    TExpResult result;
    QString shown;
};

// Shows the dialog on an expression; the accepted value.
TAcceptedValue runDialog(const QString& key, const QString& expression, std::uint8_t requiredKind)
{
    TVisualCalcForm form(QApplication::activeWindow());
    form.EditExpression->SetText(expression);
    form.EditExpression->selectAll();
    QStringList history;
    LoadCalculatorHistory(key, &history);
    form.setHistory(history);
    // Set before exec, because Evaluate and Accept read it while the dialog runs.
    form.RequiredKind = requiredKind;
    const int answer = form.exec();
    // The history is stored before the answer is looked at, so expressions evaluated in a
    // cancelled dialog are kept too.
    history = form.history();
    SaveCalculatorHistory(key, &history);
    if (answer != QDialog::Accepted) {
        // Raises EAbort, so the return below is reached only with an accepted value and callers
        // need no special result for a cancel.
        Abort();
    }
    return {form.Calculator->Result(), form.EditResult->text()};
}

} // namespace

double ExecuteCalculatorFloat(const QString& key, double value)
{
    // The expression syntax takes a dot, while a comma separates arguments as in "Pos($, '', 1)".
    // With a comma as separator, 2.5 comes out as "2,5" and is turned into "2.5" here.
    QString expression = FloatToStrDigits(10, value);
    expression.replace(decimalSeparator(), u'.');
    const TAcceptedValue accepted = runDialog(key, expression, TVisualCalcForm::rkNumber);
    // The caller gets the value as the dialog showed it (ten characters), not the full result.
    QString shown = accepted.shown;
    shown.replace(u'.', decimalSeparator());
    // The kind of the result picks the conversion of the shown text: 1/3 is real and "0.33333333"
    // is read as a float, 7 * 6 is an integer and "42" goes through toInt. An integer text that
    // does not convert gives 0.
    if (accepted.result.Kind == ekReal) {
        return double(StrToFloatDefEx(shown, 0));
    }
    bool ok = false;
    const int integer = shown.toInt(&ok);
    return ok ? double(integer) : 0.0;
}

std::int32_t ExecuteCalculatorInteger(std::int32_t value, const QString& key)
{
    // IntValue can be taken without going through the shown text: with rkInteger, Evaluate enables
    // "ОК" only when the result's kind is ekInteger.
    return runDialog(key, QString::number(value), TVisualCalcForm::rkInteger).result.IntValue;
}

// ---------------------------------------------------------------------------

TVisualCalcForm::TVisualCalcForm(QWidget* owner)
    : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Калькулятор"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    LabelMain = new QLabel(QStringLiteral("Выражение:"), this);
    LabelMain->setGeometry(8, 6, 200, 16);
    EditExpression = new TTextEdit(this);
    EditExpression->setObjectName(QStringLiteral("EditExpression"));
    EditExpression->SetComboMode(true);
    EditExpression->SetHideSelection(false);
    EditExpression->SetAutoSelect(false);
    EditExpression->setGeometry(8, 22, 281, 22);
    EditExpression->setAcceptDrops(true);
    // From here eventFilter also sees events sent during construction, when ListView has no value
    // yet. Only the drag and drop cases read it, and new cases must allow for this.
    EditExpression->installEventFilter(this);

    ButtonCalc = new QPushButton(QStringLiteral("Вычислить"), this);
    ButtonCalc->setGeometry(297, 20, 95, 25);
    ButtonCalc->setDefault(true);

    Label2 = new QLabel(QStringLiteral("Значение:"), this);
    Label2->setGeometry(8, 55, 60, 16);
    EditResult = new QLineEdit(this);
    EditResult->setEnabled(false);
    EditResult->setGeometry(70, 52, 110, 22);

    LabelUvailable = new QLabel(QStringLiteral("Доступные функции и константы:"), this);
    LabelUvailable->setGeometry(8, 82, 260, 16);
    ListView = new QTreeWidget(this);
    ListView->setColumnCount(3);
    ListView->setHeaderLabels({QStringLiteral("Название"), QStringLiteral("Описание"), QString()});
    ListView->setColumnWidth(0, 84);
    ListView->setColumnWidth(1, 170);
    ListView->setColumnHidden(TextColumn, true);
    ListView->header()->setSectionsClickable(false);
    ListView->setRootIsDecorated(false);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setDragEnabled(true);
    ListView->setDragDropMode(QAbstractItemView::DragOnly);
    ListView->setGeometry(8, 98, 276, 150);

    buildKeypad();

    ButtonOk = new QPushButton(QStringLiteral("ОК"), this);
    ButtonOk->setGeometry(292, 223, 95, 25);
    ButtonOk->setEnabled(false);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    ButtonCancel->setGeometry(393, 223, 95, 25);

    StatusBar = new TExStatusBar(this);
    StatusBar->SetSimplePanel(true);
    StatusBar->SetSizeGrip(false);
    StatusBar->SetSimpleText(QString::fromUtf16(NotCalculatedStatus));
    StatusBar->setGeometry(0, 256, 496, 19);

    Calculator = new TDatasetCalculator(this);

    setFixedSize(496, 275);

    connect(ButtonCalc, &QPushButton::clicked, this, &TVisualCalcForm::Evaluate);
    connect(ButtonOk, &QPushButton::clicked, this, &TVisualCalcForm::Accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(EditExpression, &QLineEdit::textChanged, this, &TVisualCalcForm::expressionEdited);
    connect(
        ListView, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { InsertText(rowText(item)); });
}

TVisualCalcForm::~TVisualCalcForm() = default;

void TVisualCalcForm::buildKeypad()
{
    constexpr int left = 292;
    constexpr int top = 98;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 7; ++column) {
            const KeypadKey& key = Keys[row][column];
            auto* button = new QToolButton(this);
            button->setText(QString::fromUtf16(key.caption));
            // Cells are 28 by 25 without gaps: "≥" in row 3, column 6 lies at x = 292 + 6 * 28 =
            // 460 and y = 98 + 3 * 25 = 173.
            button->setGeometry(left + column * 28, top + row * 25, 28, 25);
            // Keeps the keyboard focus in the expression while buttons are clicked.
            button->setFocusPolicy(Qt::NoFocus);
            QFont font = button->font();
            font.setBold(key.digit);
            button->setFont(font);
            QPalette palette = button->palette();
            palette.setColor(QPalette::ButtonText, key.digit ? QColor(0, 0, 128) : QColor(128, 0, 0));
            button->setPalette(palette);
            const QString text = QString::fromUtf16(key.text);
            connect(button, &QToolButton::clicked, this, [this, text] { InsertText(text); });
            Keypad.append(button);
        }
    }
}

// Takes the list as it is, without trimming it or removing duplicates; only remember does that.
void TVisualCalcForm::setHistory(const QStringList& history)
{
    m_history = history;
    EditExpression->SetComboItems(m_history);
}

QString TVisualCalcForm::rowText(const QTreeWidgetItem* item) const
{
    return item ? item->text(TextColumn) : QString();
}

void TVisualCalcForm::FillPalette()
{
    // Each showing fills the list again, so the old rows must go first or they would appear twice.
    ListView->clear();
    auto addRow = [this](const QString& name, const QString& description, const QString& text) {
        new QTreeWidgetItem(ListView, {name, description, text});
    };
    TCalcDataset* dataset = Calculator->Dataset();
    // One flag governs both the fields and the aggregates, so a calculator with no dataset, or a
    // closed one, offers neither.
    const bool withDataset = dataset && dataset->isOpen();
    if (withDataset) {
        for (int i = 0; i < dataset->fieldCount(); ++i) {
            const QString name = dataset->fieldName(i);
            addRow(name, QStringLiteral("Поле \"%1\"").arg(dataset->fieldDisplayName(i)), name);
        }
    }
    for (const TCalcPaletteRow& row : Palette) {
        if (row.Index >= 0 || withDataset) {
            addRow(QString::fromUtf16(row.Name), QString::fromUtf16(row.Description), QString::fromUtf16(row.Text));
        }
    }
}

void TVisualCalcForm::showEvent(QShowEvent* event)
{
    // Filled on showing rather than in the constructor, so a dataset given to Calculator after
    // construction is taken into account.
    FillPalette();
    QDialog::showEvent(event);
}

// With "2+3" and the "3" selected, "Sin($)" is cut to "Sin()" with offset 4. Inserting it at start
// 2 gives "2+Sin()", the caret goes to 6, and the saved "3" is put there: "2+Sin(3)". A text
// without "(", such as "*", replaces the selection for good.
void TVisualCalcForm::InsertText(const QString& text)
{
    const bool call = text.contains(u'(');
    QString inserted = text;
    qsizetype offset = inserted.indexOf(u'$');
    if (offset >= 0) {
        inserted.remove(offset, 1);
    } else {
        offset = inserted.size();
    }
    // Selection and start must be read before the insert, which replaces the selected text and
    // moves the caret.
    const QString selected = EditExpression->selectedText();
    const int start
        = EditExpression->hasSelectedText() ? EditExpression->selectionStart() : EditExpression->cursorPosition();
    EditExpression->insert(inserted);
    EditExpression->setCursorPosition(int(start + offset));
    if (call) {
        EditExpression->insert(selected);
    }
    EditExpression->setFocus();
}

// A changed expression no longer matches the shown value, so "ОК" is locked and Enter calculates
// again. The old value stays in EditResult until the next Evaluate.
void TVisualCalcForm::expressionEdited()
{
    if (m_evaluating) {
        return;
    }
    StatusBar->SetSimpleText(QString());
    ButtonCalc->setDefault(true);
    ButtonOk->setDefault(false);
    ButtonOk->setEnabled(false);
}

// Serves calculation errors and results of the wrong kind alike. Disabling "ОК" keeps the word in
// EditResult from being accepted as a value.
void TVisualCalcForm::showFailure(const QString& status)
{
    EditResult->setText(QStringLiteral("Ошибка"));
    StatusBar->SetSimpleText(status);
    ButtonOk->setEnabled(false);
    ButtonOk->setDefault(false);
    ButtonCalc->setDefault(true);
}

// An error shows its message and returns at once. A result of the wrong kind, such as 2.5 for
// rkInteger, shows a failure but is still remembered. A fitting result makes "ОК" the default
// button, so a second Enter accepts it. With rkAny, whatever is not an error fits.
void TVisualCalcForm::Evaluate()
{
    const QString expression = EditExpression->Text();
    Calculator->SetExpression(expression);
    Calculator->Calculate();
    const TExpResult& result = Calculator->Result();
    if (result.Kind == ekError) {
        showFailure(result.ErrorText);
        EditExpression->deselect();
        // The reported position is clamped, so the caret lands between 0 and the text's length.
        EditExpression->setCursorPosition(qBound(0, int(result.ErrorPos), int(expression.size())));
        EditExpression->setFocus();
        return;
    }
    if (RequiredKind == rkInteger && result.Kind != ekInteger) {
        showFailure(QStringLiteral("Результат выражения должен быть целочисленным"));
    } else if (RequiredKind == rkNumber && result.Kind != ekInteger && result.Kind != ekReal) {
        showFailure(QStringLiteral("Результат выражения должен быть числовым"));
    } else {
        EditResult->setText(Calculator->GetResultText());
        StatusBar->SetSimpleText(QString());
        ButtonCalc->setDefault(false);
        ButtonOk->setEnabled(true);
        ButtonOk->setDefault(true);
    }
    remember(expression);
    EditExpression->setFocus();
}

void TVisualCalcForm::remember(const QString& expression)
{
    if (expression.isEmpty()) {
        return;
    }
    // Removing the old copy first moves a repeated expression to the front: "a", "b" becomes "b",
    // "a" after evaluating "b". The comparison is exact, so "1+2" and "1 + 2" are two entries.
    m_history.removeAll(expression);
    m_history.prepend(expression);
    // A loop rather than a single removal, because a loaded history can be longer than the limit.
    while (m_history.size() > CalculatorHistoryLimit) {
        m_history.removeLast();
    }
    // Should refilling the drop-down change the edit's text, expressionEdited would disable the
    // "ОК" that Evaluate has just enabled; the flag makes it return at once.
    m_evaluating = true;
    EditExpression->SetComboItems(m_history);
    m_evaluating = false;
}

// Tests the text shown and not the calculator's result, because ExecuteCalculatorFloat hands on
// the text. On a failure the dialog stays open after the message; rkAny skips the test.
void TVisualCalcForm::Accept()
{
    if ((RequiredKind == rkInteger || RequiredKind == rkNumber) && !convertsTo(RequiredKind, EditResult->text())) {
        QMessageBox::critical(this, windowTitle(),
            QStringLiteral("\"%1\" не является %2")
                .arg(EditResult->text(),
                    RequiredKind == rkInteger ? QStringLiteral("целым числом") : QStringLiteral("числом")));
        return;
    }
    accept();
}

bool TVisualCalcForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != EditExpression) {
        return QDialog::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Only rows of the palette are dropped here; the caret follows the mouse.
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->source() != ListView) {
            drag->ignore();
            // Returning true ends the handling here, so the edit's own drag and drop code does not
            // run, even for a refused drag.
            return true;
        }
        EditExpression->setFocus();
        EditExpression->setCursorPosition(EditExpression->cursorPositionAt(drag->position().toPoint()));
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->source() == ListView) {
            // The dragged row is taken to be the list's current one, so the drag data is not
            // decoded. The caret already stands where the last move put it, and InsertText works
            // from there.
            InsertText(rowText(ListView->currentItem()));
            drop->acceptProposedAction();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}

/*
 * Lets the user edit one browser item in a tabbed dialog with a live preview, along with the link
 * frame and the lookup parameter dialog it uses. Controls work on a copy of the item that lives in
 * the preview; the real item is written when OK is pressed, so Cancel has nothing to undo. Most
 * controls are tied to the copy by a load and a store function: a change stores that control,
 * reloads the others, then updates the enabling and the preview. A loading flag silences the
 * signals raised while controls are being filled. Sources are chosen from interface to database to
 * dataset to field, each choice refilling what depends on it, with the editor's own interface and
 * database standing in for an empty choice.
 */
#include "sx/databases/BrItemDlg.h"

#include "sx/base/FileManager.h"
#include "sx/databases/BDEDatasets.h"
#include "sx/databases/BrItemsDlg.h"
#include "sx/databases/Browsers.h"
#include "sx/databases/DBComp.h"
#include "sx/databases/DbDefs.h"
#include "sx/databases/FieldViews.h"
#include "sx/databases/MaskEditDlg.h"
#include "sx/editors/PrpTrees.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <array>
#include <climits>
#include <type_traits>

// The position of a text is the code kept in SubMode: the link page stores the combo's index as it
// is, and LinkKindManyToMany names position 5, the sixth text. Inserting or reordering entries
// would change the meaning of stored items, and a tenth entry would also need the limit of 8 in
// buildLinkPage raised.
QStringList LinkKindTexts()
{
    return {QStringLiteral("Кнопка только перехода (1:1, M:1)"), QStringLiteral("Кнопка с выбором связи (1:1, M:1)"),
        QStringLiteral("Кнопка с удалением связи (1:1, M:1)"), QStringLiteral("Подтаблица с правкой (1:M)"),
        QStringLiteral("Связанная запись с правкой (1:1)"), QStringLiteral("Список связей без правки (M:N)"),
        QStringLiteral("Подчиненная подтаблица (1:1)"), QStringLiteral("Подчиненная подтаблица  (1:M)"),
        QStringLiteral("Подтаблица со связями (M:N)")};
}

// Empty pieces are dropped, so "a;;b;" gives the two lines "a" and "b", and an empty text gives an
// empty list. Use it where the position of a value does not matter; TBrDictParams splits its text
// itself because there it does.
QStringList SemicolonTextToLines(const QString& text)
{
    return text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// Puts ";" after each non-empty line and then takes the last one off: "a", "", "b" becomes "a;b;"
// and then "a;b". A line that itself contains ";" comes back from SemicolonTextToLines as two
// lines.
QString LinesToSemicolonText(const QStringList& lines)
{
    QString text;
    for (const QString& line : lines) {
        if (!line.isEmpty()) {
            text += line;
            text += QLatin1Char(';');
        }
    }
    text.chop(text.isEmpty() ? 0 : 1);
    return text;
}

namespace {

// An index into LinkKindTexts. For this kind TBrowserLinkFrame::updateEnabled opens the controls
// of the intermediate dataset.
constexpr int LinkKindManyToMany = 5;

// The buddy makes the "&" letter of the caption move the focus to the control. The control must
// already exist: where labels are built in a constructor's initialiser list, the class has to
// declare the control ahead of its label, since members are initialised in the order of
// declaration.
QLabel* buddyLabel(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// Splitting an empty text gives one empty string, which is removed below, so an empty memo is an
// empty list. One trailing empty line is removed and no more: "a", break, break gives "a" and "".
QStringList memoLines(const QPlainTextEdit* memo)
{
    QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
    // The empty line after a last line break is no line of the list.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Writes only on a difference, because setPlainText moves the cursor to the start and drops the
// undo history. controlChanged reloads the other memos after every change, and they should not
// lose their place for it.
void setMemoLines(QPlainTextEdit* memo, const QStringList& lines)
{
    const QString text = lines.join(QLatin1Char('\n'));
    if (memo->toPlainText() != text) {
        memo->setPlainText(text);
    }
}

// The same care for a line edit: setText would put the cursor at the end and clear the undo
// history even when the text is equal.
void setEditText(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text) {
        edit->setText(text);
    }
}

// Is the dataset a query or stored procedure of the desktop engine, whose
// parameters a lookup can fill from the record?
TLinkedParamsDataset<TLinkedBDEDataset>* desktopParamsDataset(TLinkedDatabaseItem* item)
{
    // updateEnabled passes the selected dataset straight in, and that may be null. Null as a
    // result means that there are no parameters to fill, so callers need a single test.
    if (!item) {
        return nullptr;
    }
    // The class test limits the choice to the two kinds that carry parameters; the cast below then
    // reaches their common template base and gives null if the object does not have it.
    if (!item->ClassType().InheritsFrom(TLinkedBDEQuery::Class)
        && !item->ClassType().InheritsFrom(TLinkedBDEStoredProc::Class)) {
        return nullptr;
    }
    return dynamic_cast<TLinkedParamsDataset<TLinkedBDEDataset>*>(item);
}

// The radio buttons of the views: caption, code, and the views that check it.
struct ViewButton
{
    // A zero-terminated UTF-16 literal, turned into a QString by fromUtf16 when the button is
    // made.
    const char16_t* caption;
    // Serves both as the button's id in ViewButtons and as the value viewClicked writes to
    // FieldView.
    int code;
    // The list does not own its elements. They live as long as the static table because they are
    // written in its initialiser; an entry filled in from a function's local list would be left
    // dangling.
    std::initializer_list<int> views;
};

// Two buttons list a view besides their own code: choosing the string button turns fvComboBox into
// fvString. fvLookupList stands under two buttons, and the one that comes first in this table
// takes it when the form opens.
const ViewButton s_viewButtons[] = {
    {u"С &клавиатуры в строке ввода", fvString, {fvString, fvComboBox}},
    {u"Ввод &целых чисел", fvInteger, {fvInteger}},
    {u"Ввод &вещественных чисел", fvFloat, {fvFloat}},
    {u"Ввод &даты и времени", fvDateTime, {fvDateTime}},
    {u"&Выпадающий список", fvDropDownList, {fvDropDownList, fvLookupList}},
    {u"&Переключатель", fvCheckBox, {fvCheckBox}},
    {u"По справ&очнику", fvLookupCombo, {fvLookupCombo, fvLookupList}},
    {u"&Многострочный редактор", fvMemo, {fvMemo}},
    {u"Р&едактор RTF", fvRichText, {fvRichText}},
    {u"&Графическое изображение", fvImage, {fvImage}},
    {u"Дво&ичный просмотр", fvBinary, {fvBinary}},
    {u"Под&таблица или связь", fvLink, {fvLink}},
};

// The view pages in tab order, with the view each shows.
struct ViewPage
{
    // Must equal the caption given to addPage letter for letter, since showViewPage finds the tab
    // by this text. A caption changed in one place alone would leave the page out of the
    // switching.
    const char16_t* caption;
    int view;
};

const ViewPage s_viewPages[] = {
    {u"Текст", fvString},
    {u"Целые", fvInteger},
    {u"Вещественные", fvFloat},
    {u"Дата/время", fvDateTime},
    {u"Выпадающий список", fvDropDownList},
    {u"Переключатель", fvCheckBox},
    {u"Справочник", fvLookupCombo},
    {u"Редактор", fvMemo},
    {u"Изображение", fvImage},
    {u"RTF-редактор", fvRichText},
    {u"Двоичный просмотр", fvBinary},
    {u"Связь", fvLink},
};

// The index is the stored alignment code, so the order is fixed: 0 left, 1 right, 2 centre.
// bindField counts on three entries when it limits a stored value to 2.
QStringList alignmentTexts()
{
    return {QStringLiteral("По левому краю"), QStringLiteral("По правому краю"), QStringLiteral("По центру")};
}

// A new QSpinBox accepts 0 to 99 and setValue silently clamps to the range, so the range has to be
// set before any value is loaded. The default is the whole range of int; sizes pass a minimum of
// 0.
QSpinBox* integerEdit(QWidget* parent, int minimum = INT_MIN, int maximum = INT_MAX)
{
    auto* edit = new QSpinBox(parent);
    edit->setRange(minimum, maximum);
    return edit;
}

// QDoubleSpinBox starts with 0 to 99.99 and two decimals, too narrow for a limit of any size. With
// six decimals 0.1234567 is shown as 0.123457; the copy keeps its finer value until this control
// itself is changed.
QDoubleSpinBox* floatEdit(QWidget* parent)
{
    auto* edit = new QDoubleSpinBox(parent);
    edit->setRange(-1e300, 1e300);
    edit->setDecimals(6);
    return edit;
}

// The selectors of a page whose list may come from a dataset; none of them
// chosen means the list is entered directly.
void makeSourceSelectors(
    QWidget* page, TInterfaceSelector*& interfaces, TDatabaseSelector*& databases, TDataSetSelector*& datasets)
{
    // The pointers go back through the reference parameters into the form's members, and the page
    // owns the widgets as their parent. Call this before addSourceRows and bindSource, which both
    // use the pointers.
    interfaces = new TInterfaceSelector(page);
    databases = new TDatabaseSelector(page);
    datasets = new TDataSetSelector(page);
    for (TLinkedComponentSelector* selector :
        std::initializer_list<TLinkedComponentSelector*> {interfaces, databases, datasets}) {
        selector->SetNoneText(QStringLiteral("(Прямое задание)"));
    }
}

// The selectors' rows at the top of a page's grid, under their captions.
void addSourceRows(QGridLayout* layout, QWidget* page, TInterfaceSelector* interfaces, TDatabaseSelector* databases,
    TDataSetSelector* datasets,
    const std::array<QString, 3>& captions
    = {QStringLiteral("Интерфейс:"), QStringLiteral("База данных:"), QStringLiteral("Набор данных:")})
{
    // Takes grid rows 0 to 2, with the captions in column 0 and the selectors across columns 1 and
    // 2. Callers therefore place their own first row at 3. The default captions have no "&"
    // letters, unlike the set the link frame passes.
    const std::array<QWidget*, 3> selectors {interfaces, databases, datasets};
    for (int row = 0; row < 3; ++row) {
        layout->addWidget(buddyLabel(captions[row], selectors[row], page), row, 0);
        layout->addWidget(selectors[row], row, 1, 1, 2);
    }
}

// A control under its caption in a two-column grid.
void addCaptionedRow(QGridLayout* layout, int row, const QString& caption, QWidget* control, QWidget* page)
{
    layout->addWidget(buddyLabel(caption, control, page), row, 0);
    layout->addWidget(control, row, 1);
}

// The note under a number page's rows, the rows below it stretched.
void addFormatNote(QGridLayout* layout, int row, const QString& note, QWidget* page)
{
    auto* label = new QLabel(note, page);
    label->setWordWrap(true);
    layout->addWidget(label, row, 0, 1, 2);
    layout->setRowStretch(row + 1, 1);
    layout->setColumnStretch(1, 1);
}

// A dialog's OK and Cancel at the right under its content; OK is the default.
void addDialogButtons(QVBoxLayout* layout, QPushButton* ok, QPushButton* cancel)
{
    // The stretch comes before the buttons and takes up the free width, which pushes them to the
    // right edge.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    ok->setDefault(true);
}

} // namespace

// ---------------------------------------------------------------------------
// TBrowserLinkFrame

TBrowserLinkFrame::TBrowserLinkFrame(QWidget* parent)
    : QWidget(parent)
    , InterfaceSelector(new TInterfaceSelector(this))
    , DatabaseSelector(new TDatabaseSelector(this))
    , DatasetSelector(new TDataSetSelector(this))
    , LinkFieldSelector(new TDataFieldSelector(this))
    , FilterEdit(new QLineEdit(this))
    , InterDatasetSelector(new TDataSetSelector(this))
    , InterMasterSelector(new TDataFieldSelector(this))
    , InterDetailSelector(new TDataFieldSelector(this))
    , LinkFieldLabel(buddyLabel(QStringLiteral("Поле &связи:"), LinkFieldSelector, this))
    , FilterLabel(buddyLabel(QStringLiteral("Фильтр:"), FilterEdit, this))
    , InterDatasetLabel(buddyLabel(QStringLiteral("Про&межуточный набор данных:"), InterDatasetSelector, this))
    , InterFieldsLabel(buddyLabel(QStringLiteral("Поля с&вязи с глав. и подчин.набором:"), InterMasterSelector, this))
{
    DatasetSelector->SetNoneText(QStringLiteral("(Не задан)"));
    InterDatasetSelector->SetNoneText(QStringLiteral("(Не задан)"));
    // A dataset selector is handed one field selector. The intermediate dataset feeds two, so
    // InterDetailSelector is given its dataset separately, in interDatasetChosen and in Load.
    DatasetSelector->SetDataFieldSelector(LinkFieldSelector);
    InterDatasetSelector->SetDataFieldSelector(InterMasterSelector);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The shared helper fills rows 0 to 2, and the frame's own rows go on from 3.
    addSourceRows(layout, this, InterfaceSelector, DatabaseSelector, DatasetSelector,
        {QStringLiteral("&Интерфейс:"), QStringLiteral("&База данных:"), QStringLiteral("&Подчиненный набор данных:")});
    layout->addWidget(LinkFieldLabel, 3, 0);
    layout->addWidget(LinkFieldSelector, 3, 1, 1, 2);
    layout->addWidget(FilterLabel, 4, 0);
    layout->addWidget(FilterEdit, 4, 1, 1, 2);
    layout->addWidget(InterDatasetLabel, 5, 0);
    layout->addWidget(InterDatasetSelector, 5, 1, 1, 2);
    layout->addWidget(InterFieldsLabel, 6, 0);
    layout->addWidget(InterMasterSelector, 6, 1);
    layout->addWidget(InterDetailSelector, 6, 2);
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(2, 1);

    // Each handler refreshes what depends on the choice and ends in changed(). A new interface
    // runs interfaceChosen, databaseChosen and interDatasetChosen in turn, so the owner hears of
    // it after all the lists have been renewed.
    InterfaceSelector->OnChange = [this](TCustomComboEdit*) { interfaceChosen(); };
    DatabaseSelector->OnChange = [this](TCustomComboEdit*) { databaseChosen(); };
    DatasetSelector->OnChange = [this](TCustomComboEdit*) { datasetChosen(); };
    InterDatasetSelector->OnChange = [this](TCustomComboEdit*) { interDatasetChosen(); };
    for (TDataFieldSelector* fields : {LinkFieldSelector, InterMasterSelector, InterDetailSelector}) {
        fields->OnChange = [this](TCustomComboEdit*) { changed(); };
    }
    connect(FilterEdit, &QLineEdit::textChanged, this, [this] { changed(); });
    // A dataset chosen by a program enables its controls as one the user picks.
    for (TDataSetSelector* datasets : {DatasetSelector, InterDatasetSelector}) {
        // Updates the enabling but does not call changed(), so this connection does not report a
        // program's selection to OnChange.
        connect(datasets, &QComboBox::currentIndexChanged, this, [this] { updateEnabled(); });
    }
    updateEnabled();
}

void TBrowserLinkFrame::Load(const TDatasetLinkVariant& link, TDatabaseInterface* databaseInterface,
    TDatabaseInterfaces* interfaceList, TLinkedDatabase* database)
{
    // The owner's OnChange may store into the very link being read here, as the form does with
    // DefaultLink. Without the guard, setting the filter text would raise textChanged, and Store
    // would write the still unset intermediate field names over the ones not yet loaded. The guard
    // puts the old value back on every way out, exceptions included.
    const QScopedValueRollback guard(m_loading, true);
    // Kept as the fallback for later choices: an empty interface or database in the selectors
    // stands for these two.
    m_interface = databaseInterface;
    m_database = database;
    // The order runs from the outside in, because each selector lists the contents of the one
    // before it: the interface must be settled before databases are listed, and the database
    // before datasets are looked up by id.
    InterfaceSelector->SetInterfaceList(interfaceList);
    InterfaceSelector->SetCurrentInterface(databaseInterface);
    InterfaceSelector->SelectInterfaceById(link.LinkInterfaceID);
    TDatabaseInterface* shown = InterfaceSelector->GetSelectedInterface();
    DatabaseSelector->SetInterface(shown ? shown : databaseInterface);
    DatabaseSelector->SetCurrentDatabase(database);
    DatabaseSelector->SelectDatabaseById(link.LinkDatabaseID);
    TLinkedDatabase* chosen = DatabaseSelector->GetSelectedDatabase();
    DatasetSelector->SetDatabase(chosen ? chosen : database);
    DatasetSelector->SelectDatasetById(link.LinkDatasetID);
    InterDatasetSelector->SetDatabase(chosen ? chosen : database);
    InterDatasetSelector->SelectDatasetById(link.InterDatasetID);
    // OnChange handlers are not relied on during loading, so the second intermediate field
    // selector gets its dataset directly.
    InterDetailSelector->SetDataset(InterDatasetSelector->GetSelectedDataset());
    // Field names come after the datasets, so that nothing done while the selectors switch
    // datasets can replace them.
    LinkFieldSelector->SetFieldName(link.LinkField);
    FilterEdit->setText(link.LinkFilter);
    InterMasterSelector->SetFieldName(link.InterMasterField);
    InterDetailSelector->SetFieldName(link.InterDetailField);
    // The loading flag holds back changed() but not the enabling, which has to be worked out for
    // the newly loaded link.
    updateEnabled();
}

// Writes these eight fields and leaves the rest of the variant alone. The intermediate fields are
// written even while their controls are disabled, so switching the link kind away from 5 and back
// does not lose them.
void TBrowserLinkFrame::Store(TDatasetLinkVariant& link) const
{
    link.LinkInterfaceID = InterfaceSelector->GetSelectedInterfaceId();
    link.LinkDatabaseID = DatabaseSelector->GetSelectedDatabaseId();
    link.LinkDatasetID = DatasetSelector->GetSelectedDatasetId();
    link.LinkField = LinkFieldSelector->GetFieldName();
    link.LinkFilter = FilterEdit->text();
    link.InterDatasetID = InterDatasetSelector->GetSelectedDatasetId();
    link.InterMasterField = InterMasterSelector->GetFieldName();
    link.InterDetailField = InterDetailSelector->GetFieldName();
}

// Load does not know the link kind, so a caller that loads a link sets the kind as well. This
// changes the enabling and does not raise OnChange.
void TBrowserLinkFrame::SetLinkKind(int subMode)
{
    m_linkKind = subMode;
    updateEnabled();
}

void TBrowserLinkFrame::interfaceChosen()
{
    TDatabaseInterface* chosen = InterfaceSelector->GetSelectedInterface();
    // With no interface chosen the databases of the editor's own interface are listed, the same
    // rule as in Load.
    DatabaseSelector->SetInterface(chosen ? chosen : m_interface);
    // The list of databases has just been replaced, so the dataset selectors must be moved on to
    // whatever database is selected now.
    databaseChosen();
}

void TBrowserLinkFrame::databaseChosen()
{
    TLinkedDatabase* chosen = DatabaseSelector->GetSelectedDatabase();
    // Both dataset selectors get the same database: a link has one database id, which covers the
    // intermediate dataset too.
    DatasetSelector->SetDatabase(chosen ? chosen : m_database);
    InterDatasetSelector->SetDatabase(chosen ? chosen : m_database);
    // Goes on through the intermediate dataset's handler, which renews the detail fields, updates
    // the enabling and reports the change once for the whole chain.
    interDatasetChosen();
}

void TBrowserLinkFrame::datasetChosen()
{
    // The link field selector needs nothing here, as the constructor tied it to DatasetSelector.
    updateEnabled();
    changed();
}

void TBrowserLinkFrame::interDatasetChosen()
{
    InterDetailSelector->SetDataset(InterDatasetSelector->GetSelectedDataset());
    updateEnabled();
    changed();
}

void TBrowserLinkFrame::updateEnabled()
{
    const bool linked = DatasetSelector->GetSelectedDataset() != nullptr;
    for (QWidget* control :
        std::initializer_list<QWidget*> {LinkFieldLabel, LinkFieldSelector, FilterLabel, FilterEdit}) {
        control->setEnabled(linked);
    }
    // The line edit is painted with the button colour while no dataset is chosen, so that it looks
    // switched off. The colours are read from the application's palette, because the edit's own
    // Base may already have been replaced by an earlier call.
    QPalette palette = FilterEdit->palette();
    palette.setColor(QPalette::Base, QApplication::palette().color(linked ? QPalette::Base : QPalette::Button));
    FilterEdit->setPalette(palette);
    const bool manyToMany = m_linkKind == LinkKindManyToMany;
    InterDatasetLabel->setEnabled(manyToMany);
    InterDatasetSelector->setEnabled(manyToMany);
    // Three steps: for kind 3 all the intermediate controls are off; for kind 5 without a dataset
    // only the dataset selector and its label are on; for kind 5 with a dataset the two field
    // selectors follow.
    const bool inter = manyToMany && InterDatasetSelector->GetSelectedDataset() != nullptr;
    InterFieldsLabel->setEnabled(inter);
    InterMasterSelector->setEnabled(inter);
    InterDetailSelector->setEnabled(inter);
}

void TBrowserLinkFrame::changed()
{
    // Silent while Load fills the controls, and when the owner has set no handler.
    if (!m_loading && OnChange) {
        OnChange();
    }
}

// ---------------------------------------------------------------------------
// TBrDictParams

namespace {

// The id is drawn on the first call and then shared by every dialog of the run. The rows differ by
// the numbers that follow it.
int dictParamsPropertyId()
{
    static const int id = NewPropertyId();
    return id;
}

} // namespace

// Builds a labelled row for each parameter that takes a value, offering the fields of the
// browser's dataset. When the item has no linked dataset, or the lookup has no parameters of this
// kind, it returns early with an empty tree; m_valueRows then stays empty and Store leaves the
// item alone.
TBrDictParams::TBrDictParams(TBrowserItem& item, QWidget* parent)
    : QDialog(parent)
    , Tree(new TPropertyTree(this))
    , ButtonOk(new QPushButton(QStringLiteral("ОК"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
    , m_item(item)
{
    setObjectName(QStringLiteral("TBrDictParams"));
    // An item outside a list has no owner, and a browser may have no dataset. The title is then
    // made with an empty name, and the check below ends the construction.
    TBrowserContext* browser = item.Owner() ? item.Owner()->Browser() : nullptr;
    TLinkedDataset* linked = browser ? browser->LinkedDataset() : nullptr;
    setWindowTitle(QStringLiteral("Параметры справочника \"%1\"").arg(linked ? linked->Name : QString()));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Tree, 1);
    addDialogButtons(layout, ButtonOk, ButtonCancel);
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(380, 300);
    if (!linked) {
        return;
    }
    QStringList fieldNames;
    linked->GetFieldNames(fieldNames);
    auto* lookup = desktopParamsDataset(linked->Database()->FindItemById(item.LookupDatasetID));
    if (!lookup) {
        return;
    }
    // Empty pieces are kept on purpose, because a value belongs to its parameter by position:
    // "ID;;CODE" gives the second parameter no field and the third one CODE.
    const QStringList values = item.LookupParams.split(QLatin1Char(';'));
    TTreeProperties* rows = Tree->Properties();
    rows->BeginUpdate();
    const TParams& params = lookup->Params().Params();
    // Counts the rows shown, while i counts all the parameters. With a result parameter first and
    // then A and B, A has i = 1 but takes value 0, and B takes value 1; their row ids use i + 1,
    // so 2 and 3.
    int position = 0;
    for (int i = 0; i < params.Count(); ++i) {
        const TParam& param = params.Items(i);
        // Output and result parameters receive their values from the call, so they get no row and
        // use up no place in LookupParams.
        if (param.ParamType == ptOutput || param.ParamType == ptResult) {
            continue;
        }
        TProperty* label
            = rows->AddLabel(QStringLiteral("Параметр %1").arg(param.Name), {dictParamsPropertyId(), i + 1});
        // A stored text with fewer values than parameters leaves the remaining rows empty.
        const QString value = position < values.size() ? values.at(position) : QString();
        m_valueRows.push_back(label->GetSubProperties()->AddTextCombo(
            QStringLiteral("Значение из поля"), value, fieldNames, {dictParamsPropertyId(), i + 1, 1}));
        ++position;
    }
    rows->EndUpdate(false);
}

TBrDictParams::~TBrDictParams() = default;

void TBrDictParams::Store()
{
    // No rows means that no parameters could be shown, not that the user cleared them, so the
    // stored text is kept.
    if (m_valueRows.empty()) {
        return;
    }
    QString text;
    // An empty value between two others keeps its place: "A", "" and "B" give "A;;B", which the
    // constructor splits back into the same three rows.
    for (const TPropertyText* row : m_valueRows) {
        // A leading empty value leaves no ";" behind it.
        if (!text.isEmpty()) {
            text += QLatin1Char(';');
        }
        text += row->Text;
    }
    m_item.LookupParams = text;
}

// Writes straight into the item it is given. The main form passes its copy, so what is accepted
// here is still dropped when the main form is cancelled.
bool EditLookupParams(TBrowserItem& item)
{
    TBrDictParams form(item, QApplication::activeWindow());
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    // Must run while the dialog still exists, since the values are read from the rows of its tree.
    form.Store();
    return true;
}

// ---------------------------------------------------------------------------
// TBrowserItemForm

struct TBrowserItemForm::Binding
{
    // The key controlChanged searches by. A source chain is registered under its interface
    // selector alone, which then speaks for all of its selectors.
    QObject* control;
    // From the copy to the control; runs with m_loading set, so the signals it raises are ignored.
    std::function<void()> load;
    // From the control to the copy; runs when this control has changed.
    std::function<void()> store;
};

// The interface, database and dataset selectors of a value source, with
// their field selectors. An empty choice of interface or database stands
// for the editor's own, whose databases and datasets are then listed.
class TBrowserItemForm::SourceChain
{
public:
    // Takes the field selectors that have to follow the dataset. The widgets belong to their page;
    // the chain just points to them.
    SourceChain(TInterfaceSelector* interfaces, TDatabaseSelector* databases, TDataSetSelector* datasets,
        std::vector<TDataFieldSelector*> fields)
        : m_interfaces(interfaces)
        , m_databases(databases)
        , m_datasets(datasets)
        , m_fields(std::move(fields))
    {
    }

    // Connects the selectors and remembers the editor's own interface and database. The handlers
    // hold this, so the chain must stay at one address for as long as the selectors can call them.
    // The callback is captured by value, because the argument may be a temporary.
    void Attach(TDatabaseInterfaces* list, TDatabaseInterface* own, TLinkedDatabase* ownDatabase,
        const std::function<void()>& changed)
    {
        m_own = own;
        m_ownDatabase = ownDatabase;
        m_interfaces->SetInterfaceList(list);
        m_interfaces->SetCurrentInterface(own);
        m_databases->SetCurrentDatabase(ownDatabase);
        // The dependent lists are renewed before the callback runs, because the callback leads to
        // Store, which reads all three selectors at once.
        m_interfaces->OnChange = [this, changed](TCustomComboEdit*) {
            followInterface();
            changed();
        };
        m_databases->OnChange = [this, changed](TCustomComboEdit*) {
            followDatabase();
            changed();
        };
        m_datasets->OnChange = [this, changed](TCustomComboEdit*) {
            followDataset();
            changed();
        };
        for (TDataFieldSelector* fields : m_fields) {
            fields->OnChange = [changed](TCustomComboEdit*) { changed(); };
        }
    }

    // Selects from the interface inwards, as each list depends on the choice before it. Finishes
    // by giving the field selectors their dataset; the caller sets the field names afterwards.
    void Load(const QUuid& interfaceId, int databaseId, int datasetId)
    {
        m_interfaces->SelectInterfaceById(interfaceId);
        // An id that names the editor's own interface is shown as the empty choice. shownInterface
        // resolves that to the same interface, so the databases listed do not change. The database
        // below is treated alike.
        if (m_own && m_interfaces->GetSelectedInterface() == m_own) {
            m_interfaces->SelectInterface(nullptr);
        }
        m_databases->SetInterface(shownInterface());
        m_databases->SelectDatabaseById(databaseId);
        if (m_ownDatabase && m_databases->GetSelectedDatabase() == m_ownDatabase) {
            m_databases->SelectDatabase(nullptr);
        }
        m_datasets->SetDatabase(shownDatabase());
        m_datasets->SelectDatasetById(datasetId);
        followDataset();
    }

    // Copies the three ids as selected, without putting the editor's own interface or database in
    // place of an empty choice.
    void Store(QUuid& interfaceId, std::int32_t& databaseId, std::int32_t& datasetId) const
    {
        interfaceId = m_interfaces->GetSelectedInterfaceId();
        databaseId = m_databases->GetSelectedDatabaseId();
        datasetId = m_datasets->GetSelectedDatasetId();
    }

    TLinkedDataset* Dataset() const { return m_datasets->GetSelectedDataset(); }

private:
    TDatabaseInterface* shownInterface() const
    {
        TDatabaseInterface* chosen = m_interfaces->GetSelectedInterface();
        // May still be null: a form opened without a linked dataset has no interface of its own.
        return chosen ? chosen : m_own;
    }
    TLinkedDatabase* shownDatabase() const
    {
        TLinkedDatabase* chosen = m_databases->GetSelectedDatabase();
        return chosen ? chosen : m_ownDatabase;
    }
    // The follow functions call one another inwards and do not report anything themselves, so one
    // pick by the user leads to one callback from the handler in Attach.
    void followInterface()
    {
        m_databases->SetInterface(shownInterface());
        followDatabase();
    }
    void followDatabase()
    {
        m_datasets->SetDatabase(shownDatabase());
        followDataset();
    }
    void followDataset()
    {
        for (TDataFieldSelector* fields : m_fields) {
            // The name is read before the dataset is switched and put back after it, so choosing
            // another dataset does not wipe a field name, whether or not the new dataset has such
            // a field.
            const QString kept = fields->GetFieldName();
            fields->SetDataset(Dataset());
            fields->SetFieldName(kept);
        }
    }

    TInterfaceSelector* m_interfaces;
    TDatabaseSelector* m_databases;
    TDataSetSelector* m_datasets;
    std::vector<TDataFieldSelector*> m_fields;
    // Null until Attach, and after it too when the form was given no linked dataset.
    TDatabaseInterface* m_own = nullptr;
    TLinkedDatabase* m_ownDatabase = nullptr;
};

// The order of the steps matters. The own interface and database are found first, because
// bindSource hands them to the chains while the pages are built. All pages must exist before
// loadAll, showViewPage and updateEnabled, which reach into many of them. The preview is refreshed
// once, when everything is loaded.
TBrowserItemForm::TBrowserItemForm(TBrowserItem& item, TDataSource* dataSource, TLinkedDataset* linkedDataset,
    TDatabaseInterfaces* interfaceList, QWidget* parent)
    : QDialog(parent)
    , Pages(new QTabWidget(this))
    , PreviewGroup(new QGroupBox(QStringLiteral("Пример"), this))
    , ButtonOk(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
    , m_item(item)
    , m_dataSource(dataSource)
    , m_linkedDataset(linkedDataset)
    , m_interfaceList(interfaceList)
    , m_requestedVisible(item.Visible)
{
    setObjectName(QStringLiteral("TBrowserItemForm"));
    setWindowTitle(QStringLiteral("Свойства элемента просмотра"));
    if (linkedDataset) {
        m_database = linkedDataset->Database();
        m_interface = m_database ? m_database->Interface() : nullptr;
    }

    // The preview shows the copy under a separator; the copy is what every control edits.
    Preview = new TBrowser(PreviewGroup);
    Preview->BrowserItems().AddSeparator(QStringLiteral("Представление поля ввода"));
    Preview->BrowserItems().Add()->Assign(item);
    Preview->SetLinkedDataset(linkedDataset);
    Preview->SetInterfaceList(interfaceList);
    Preview->SetDataSource(dataSource);
    auto* navigator = new TDBNavigator(PreviewGroup);
    navigator->SetDataSource(dataSource);
    auto* previewLayout = new QVBoxLayout(PreviewGroup);
    previewLayout->addWidget(navigator);
    previewLayout->addWidget(Preview, 1);
    PreviewGroup->setMinimumHeight(150);

    // The order of these calls is the order of the tabs. The general page must stay first, since
    // the form opens on tab 0; the other pages are found by caption.
    buildGeneralPage();
    buildTextPage();
    buildNumberPages();
    buildDateTimePage();
    buildComboPage();
    buildCheckPage();
    buildLookupPage();
    buildMemoPages();
    buildBinaryPage();
    buildLinkPage();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Pages);
    layout->addWidget(PreviewGroup, 1);
    addDialogButtons(layout, ButtonOk, ButtonCancel);
    // The item is written before the dialog closes, so it is already up to date when exec returns
    // Accepted.
    connect(ButtonOk, &QPushButton::clicked, this, [this] {
        Confirm();
        accept();
    });
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Opening: the copy shows whatever Visible says; the box keeps the request.
    Copy().Visible = true;
    // Fills the controls while m_loading is set. The link frame is not part of the bindings and is
    // loaded separately below.
    loadAll();
    // The view is read anew on each turn because viewClicked writes it. An fvLookupList item is
    // matched first by the drop-down list button, which makes the copy's view fvDropDownList, so
    // the lookup button further down no longer matches.
    for (const ViewButton& button : s_viewButtons) {
        const int view = Copy().FieldView;
        if (std::find(button.views.begin(), button.views.end(), view) != button.views.end()) {
            // setChecked does not raise idClicked, which comes from clicks alone, so viewClicked
            // is called by hand.
            ViewButtons->button(button.code)->setChecked(true);
            viewClicked(button.code);
        }
    }
    // Needed for a view that no button lists: viewClicked has then not run, and all the pages
    // would still be showing.
    showViewPage();
    LinkFrame->Load(Copy().DefaultLink, m_interface, m_interfaceList, m_database);
    // loadAll filled the kind combo with signals silenced, so its store function did not pass the
    // kind on to the frame.
    LinkFrame->SetLinkKind(Copy().SubMode);
    Preview->Style = bsList;
    Preview->SetReadOnly(false);
    // Called directly, because rebuildPreview does nothing until the form is visible.
    Preview->Refresh();
    updateEnabled();
    Pages->setCurrentIndex(0);
    resize(600, 560);
}

TBrowserItemForm::~TBrowserItemForm() = default;

// Position 0 holds the separator the constructor adds first, so the copy is at 1. Anything put
// into the preview's list ahead of it would make every control edit the wrong item.
TBrowserItem& TBrowserItemForm::Copy() const
{
    return *Preview->BrowserItems().Items(1);
}

void TBrowserItemForm::Confirm()
{
    // The copy's Visible was forced to true for the preview and comes over with Assign, so the
    // user's request has to be written after it, not before.
    m_item.Assign(Copy());
    m_item.Visible = m_requestedVisible;
    // The handler is told of the real item, once it has its final values. An item without an
    // owner, or whose context is not a TBrowser, is written without a notice.
    TBrowserContext* context = m_item.Owner() ? m_item.Owner()->Browser() : nullptr;
    if (auto* browser = dynamic_cast<TBrowser*>(context); browser && browser->OnAfterEdit) {
        browser->OnAfterEdit(browser, &m_item);
    }
}

// Hidden tabs keep their index and are found as well; showViewPage needs this to show a page
// again. Gives -1 for an unknown caption.
int TBrowserItemForm::PageIndex(const QString& caption) const
{
    for (int i = 0; i < Pages->count(); ++i) {
        if (Pages->tabText(i) == caption) {
            return i;
        }
    }
    return -1;
}

bool TBrowserItemForm::PageShown(const QString& caption) const
{
    const int index = PageIndex(caption);
    // The index is tested first, so an unknown caption counts as not shown.
    return index >= 0 && Pages->isTabVisible(index);
}

QWidget* TBrowserItemForm::addPage(const QString& caption)
{
    auto* page = new QWidget(Pages);
    Pages->addTab(page, caption);
    return page;
}

// Records the pair and connects the one signal that tells of a change in this kind of control. A
// control of a kind not listed is still loaded and stored with the rest, but its changes have to
// be reported by other means, as the source chains do through their callback.
void TBrowserItemForm::bind(QObject* control, std::function<void()> load, std::function<void()> store)
{
    m_bindings.push_back({control, std::move(load), std::move(store)});
    const auto changed = [this, control] { controlChanged(control); };
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        connect(edit, &QLineEdit::textChanged, this, changed);
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
        connect(memo, &QPlainTextEdit::textChanged, this, changed);
    } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
        connect(box, &QCheckBox::toggled, this, changed);
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        connect(spin, &QSpinBox::valueChanged, this, changed);
    } else if (auto* floatSpin = qobject_cast<QDoubleSpinBox*>(control)) {
        connect(floatSpin, &QDoubleSpinBox::valueChanged, this, changed);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // An editable combo reports its text, which covers both typing and picking; a fixed one
        // reports its index.
        if (combo->isEditable()) {
            connect(combo, &QComboBox::editTextChanged, this, changed);
        } else {
            connect(combo, &QComboBox::currentIndexChanged, this, changed);
        }
    }
}

// Picks the conversion at compile time from the control and the type of the field. The QStringList
// branch must stand before the general one for memos: both take a QPlainTextEdit, but a list is
// stored line for line, while a plain string is kept as text with semicolons. Whatever is left
// must have value and setValue, as the spin boxes do.
template<class Control, class Field> void TBrowserItemForm::bindField(Control* control, Field TBrowserItem::*field)
{
    // Looks the copy up on each call rather than holding a reference to the field.
    const auto value = [this, field]() -> Field& { return Copy().*field; };
    if constexpr (std::is_same_v<Control, QCheckBox>) {
        bind(
            control, [control, value] { control->setChecked(value()); },
            [control, value] { value() = control->isChecked(); });
    } else if constexpr (std::is_same_v<Control, QLineEdit>) {
        bind(
            control, [control, value] { setEditText(control, value()); },
            [control, value] { value() = control->text(); });
    } else if constexpr (std::is_same_v<Control, QComboBox>) {
        // For combos with three entries, whose index is the stored code. A stored 7 is shown as
        // entry 2 and stays 7 in the copy until the user changes the combo; no selection, index
        // -1, is stored as 0. Combos with more entries need a binding of their own, as SubMode
        // has.
        bind(
            control, [control, value] { control->setCurrentIndex(std::min<int>(value(), 2)); },
            [control, value] { value() = std::uint8_t(std::max(control->currentIndex(), 0)); });
    } else if constexpr (std::is_same_v<Field, QStringList>) {
        bind(
            control, [control, value] { setMemoLines(control, value()); },
            [control, value] { value() = memoLines(control); });
    } else if constexpr (std::is_same_v<Control, QPlainTextEdit>) {
        // Blank lines do not survive this form: "a", "", "b" in the memo is stored as "a;b".
        bind(
            control, [control, value] { setMemoLines(control, SemicolonTextToLines(value())); },
            [control, value] { value() = LinesToSemicolonText(memoLines(control)); });
    } else {
        // setValue clamps to the control's range, but the clamped number reaches the copy only if
        // this control is changed.
        bind(
            control, [control, value] { control->setValue(value()); },
            [control, value] { value() = control->value(); });
    }
}

// Names the fields of the item by member pointers, so that one bindSource serves the text,
// drop-down and lookup pages, each with its own set of ids.
struct TBrowserItemForm::SourceFields
{
    QUuid TBrowserItem::*interfaceId;
    std::int32_t TBrowserItem::*databaseId;
    std::int32_t TBrowserItem::*datasetId;
    // The field selectors bound, each with the field of the copy it names.
    std::vector<std::pair<TDataFieldSelector*, QString TBrowserItem::*>> fields;
};

// Makes one binding for a whole chain. A change in any of its selectors is reported as a change of
// the interface selector, and the store function then writes the three ids and the field names
// together, so the copy does not keep a dataset id from one choice beside a database id from
// another.
void TBrowserItemForm::bindSource(TInterfaceSelector* interfaces, TDatabaseSelector* databases,
    TDataSetSelector* datasets, std::vector<TDataFieldSelector*> chainFields, const SourceFields& kept)
{
    auto chain = std::make_unique<SourceChain>(interfaces, databases, datasets, std::move(chainFields));
    chain->Attach(m_interfaceList, m_interface, m_database, [this, interfaces] { controlChanged(interfaces); });
    // The plain pointer is taken before the owner moves into m_chains. The chain itself stays
    // where it was allocated when that vector grows, so the pointer and the handlers remain valid.
    SourceChain* source = chain.get();
    m_chains.push_back(std::move(chain));
    bind(
        interfaces,
        [this, source, kept] {
            // The ids go first: Load gives the field selectors their dataset and keeps their old
            // names, and the loop then replaces those with the names from the copy.
            source->Load(Copy().*kept.interfaceId, Copy().*kept.databaseId, Copy().*kept.datasetId);
            for (const auto& [selector, field] : kept.fields) {
                selector->SetFieldName(Copy().*field);
            }
        },
        [this, source, kept] {
            source->Store(Copy().*kept.interfaceId, Copy().*kept.databaseId, Copy().*kept.datasetId);
            for (const auto& [selector, field] : kept.fields) {
                Copy().*field = selector->GetFieldName();
            }
        });
}

// Filling a control raises its change signal. With m_loading set, controlChanged returns at once,
// so a value that a control had to clamp or shorten for display is not written back to the copy.
void TBrowserItemForm::loadAll()
{
    const QScopedValueRollback guard(m_loading, true);
    for (const Binding& binding : m_bindings) {
        binding.load();
    }
}

// The centre of the form: store the changed control, reload the rest, then update the enabling and
// the preview. Ticking the memo page's horizontal bar, for example, sets bit 1 and clears word
// wrap in the copy; the reload then ticks the same box on the RTF page and clears both wrap boxes.
void TBrowserItemForm::controlChanged(QObject* control)
{
    if (m_loading) {
        return;
    }
    {
        // The reloads below raise change signals of their own, which would come back in here and
        // store again.
        const QScopedValueRollback guard(m_loading, true);
        for (const Binding& binding : m_bindings) {
            if (binding.control == control) {
                binding.store();
            }
        }
        // Controls that show the same property, or one the change cleared, follow.
        for (const Binding& binding : m_bindings) {
            // The changed control is skipped so that its cursor is not disturbed during typing.
            // The source chains are skipped because loading one selects by id again and lists the
            // databases and datasets anew, too much for every keystroke elsewhere.
            if (binding.control != control && !qobject_cast<TLinkedComponentSelector*>(binding.control)) {
                binding.load();
            }
        }
    }
    // After the reloads, because the enabling is read from the controls and not from the copy.
    updateEnabled();
    rebuildPreview();
}

void TBrowserItemForm::rebuildPreview()
{
    // During construction viewClicked gets here before the form is shown; the constructor does a
    // single refresh of its own at the end.
    if (isVisible()) {
        Preview->Refresh();
    }
}

void TBrowserItemForm::buildGeneralPage()
{
    QWidget* page = addPage(QStringLiteral("Общие"));
    FieldNameCombo = new QComboBox(page);
    FieldNameCombo->setEditable(true);
    // The list is a help for choosing. The box is editable, so a field name can also be entered
    // when there is no dataset to read names from.
    if (m_dataSource && m_dataSource->DataSet()) {
        QStringList names = m_dataSource->DataSet()->FieldNames();
        names.sort(Qt::CaseInsensitive);
        FieldNameCombo->addItems(names);
    }
    DisplayNameEdit = new QLineEdit(page);
    ColumnNameEdit = new QLineEdit(page);
    DefaultValueEdit = new QLineEdit(page);
    AlignmentCombo = new QComboBox(page);
    AlignmentCombo->addItems(alignmentTexts());
    ReadOnlyBox = new QCheckBox(QStringLiteral("Только &чтение"), page);
    RequiredBox = new QCheckBox(QStringLiteral("Об&язательное"), page);
    VisibleBox = new QCheckBox(QStringLiteral("Виден в диалоге/таблице"), page);
    SizeLabel = new QLabel(page);
    WidthEdit = integerEdit(page, 0);
    HeightEdit = integerEdit(page, 0);
    ColumnWidthEdit = integerEdit(page, 0);
    auto* views = new QGroupBox(QStringLiteral("Способ ввода значения"), page);
    ViewButtons = new QButtonGroup(this);
    auto* viewsLayout = new QGridLayout(views);
    int position = 0;
    for (const ViewButton& button : s_viewButtons) {
        auto* radio = new QRadioButton(QString::fromUtf16(button.caption), views);
        // The button's id is the view code, which is what idClicked passes to viewClicked.
        ViewButtons->addButton(radio, button.code);
        // Fills columns of six: button 7, counted from 0, lands in row 1 of column 1.
        viewsLayout->addWidget(radio, position % 6, position / 6);
        ++position;
    }
    connect(ViewButtons, &QButtonGroup::idClicked, this, &TBrowserItemForm::viewClicked);

    auto* layout = new QGridLayout(page);
    int row = 0;
    const auto addRow = [&](const QString& caption, QWidget* control) {
        // The label uses the current row and the control's line moves on to the next, so the two
        // calls must keep this order. The size row below does the same, with the step on its last
        // control.
        layout->addWidget(buddyLabel(caption, control, page), row, 0);
        layout->addWidget(control, row++, 1, 1, 2);
    };
    addRow(QStringLiteral("&Поле:"), FieldNameCombo);
    addRow(QStringLiteral("&Описание:"), DisplayNameEdit);
    addRow(QStringLiteral("&Заголовок колонки:"), ColumnNameEdit);
    addRow(QStringLiteral("З&начение по умолчанию:"), DefaultValueEdit);
    addRow(QStringLiteral("В&ыравнивание:"), AlignmentCombo);
    layout->addWidget(SizeLabel, row, 0);
    layout->addWidget(WidthEdit, row, 1);
    layout->addWidget(HeightEdit, row++, 2);
    addRow(QStringLiteral("Ширина ко&лонки:"), ColumnWidthEdit);
    auto* flags = new QHBoxLayout;
    flags->addWidget(ReadOnlyBox);
    flags->addWidget(RequiredBox);
    flags->addWidget(VisibleBox);
    flags->addStretch();
    layout->addLayout(flags, row++, 0, 1, 3);
    layout->addWidget(views, row++, 0, 1, 3);
    layout->setRowStretch(row, 1);
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(2, 1);

    // Bound as text rather than through bindField, whose combo branch stores an index.
    bind(
        FieldNameCombo, [this] { FieldNameCombo->setEditText(Copy().FieldName); },
        [this] { Copy().FieldName = FieldNameCombo->currentText(); });
    bindField(DisplayNameEdit, &TBrowserItem::DisplayName);
    bindField(ColumnNameEdit, &TBrowserItem::ColumnName);
    bindField(DefaultValueEdit, &TBrowserItem::DefaultValue);
    bindField(AlignmentCombo, &TBrowserItem::Alignment);
    bindField(ReadOnlyBox, &TBrowserItem::ReadOnly);
    bindField(RequiredBox, &TBrowserItem::Required);
    // Goes to m_requestedVisible and not to the copy: the copy must stay visible or the preview
    // would lose the very item being edited. Confirm puts the two together.
    bind(
        VisibleBox, [this] { VisibleBox->setChecked(m_requestedVisible); },
        [this] { m_requestedVisible = VisibleBox->isChecked(); });
    bindField(WidthEdit, &TBrowserItem::ControlWidth);
    bindField(HeightEdit, &TBrowserItem::ControlHeight);
    bindField(ColumnWidthEdit, &TBrowserItem::ColumnWidth);
}

void TBrowserItemForm::buildTextPage()
{
    QWidget* page = addPage(QStringLiteral("Текст"));
    makeSourceSelectors(page, ComboInterfaceSelector, ComboDatabaseSelector, ComboDatasetSelector);
    ComboFieldSelector = new TDataFieldSelector(page);
    ComboFieldLabel = buddyLabel(QStringLiteral("&Поле справочника для списка:"), ComboFieldSelector, page);
    ComboItemsMemo = new QPlainTextEdit(page);
    EditFormatEdit = new QLineEdit(page);
    EditFormatButton = new QPushButton(QStringLiteral("&Изменить..."), page);

    auto* layout = new QGridLayout(page);
    addSourceRows(layout, page, ComboInterfaceSelector, ComboDatabaseSelector, ComboDatasetSelector);
    layout->addWidget(ComboFieldLabel, 3, 0);
    layout->addWidget(ComboFieldSelector, 3, 1, 1, 2);
    layout->addWidget(buddyLabel(QStringLiteral("Набор строк &списка:"), ComboItemsMemo, page), 4, 0, 1, 3);
    layout->addWidget(ComboItemsMemo, 5, 0, 1, 3);
    layout->addWidget(buddyLabel(QStringLiteral("&Формат редактирования:"), EditFormatEdit, page), 6, 0);
    layout->addWidget(EditFormatEdit, 6, 1);
    layout->addWidget(EditFormatButton, 6, 2);
    layout->setColumnStretch(1, 1);

    // The ids are listed in the order of the members of SourceFields; the chain's field selector
    // appears twice, once to follow the dataset and once to be stored in ComboField.
    bindSource(ComboInterfaceSelector, ComboDatabaseSelector, ComboDatasetSelector, {ComboFieldSelector},
        {&TBrowserItem::ComboInterfaceID, &TBrowserItem::ComboDatabaseID, &TBrowserItem::ComboDatasetID,
            {{ComboFieldSelector, &TBrowserItem::ComboField}}});
    bindField(ComboItemsMemo, &TBrowserItem::ComboItems);
    bindField(EditFormatEdit, &TBrowserItem::EditFormat);
    connect(EditFormatButton, &QPushButton::clicked, this, [this] {
        try {
            // Setting the text raises textChanged, so the new mask reaches the copy through the
            // ordinary binding. The exception of a cancelled dialog has to be caught here, since
            // it must not pass through Qt's event loop.
            EditFormatEdit->setText(EditInputMask(EditFormatEdit->text()));
        } catch (const EAbort&) {
            // Cancelled: the format stays.
        }
    });
}

void TBrowserItemForm::buildComboPage()
{
    QWidget* page = addPage(QStringLiteral("Выпадающий список"));
    makeSourceSelectors(page, RadioInterfaceSelector, RadioDatabaseSelector, RadioDatasetSelector);
    RadioItemsFieldSelector = new TDataFieldSelector(page);
    RadioValuesFieldSelector = new TDataFieldSelector(page);
    RadioItemsMemo = new QPlainTextEdit(page);
    RadioValuesMemo = new QPlainTextEdit(page);

    auto* layout = new QGridLayout(page);
    addSourceRows(layout, page, RadioInterfaceSelector, RadioDatabaseSelector, RadioDatasetSelector);
    layout->addWidget(
        buddyLabel(QStringLiteral("&Поля для отображения и со значениями:"), RadioItemsFieldSelector, page), 3, 0);
    layout->addWidget(RadioItemsFieldSelector, 3, 1);
    layout->addWidget(RadioValuesFieldSelector, 3, 2);
    auto* itemsLabel = buddyLabel(QStringLiteral("&Текст, отображае- мый на кнопках:"), RadioItemsMemo, page);
    auto* valuesLabel = buddyLabel(QStringLiteral("&Соответствующие значения из таблицы:"), RadioValuesMemo, page);
    layout->addWidget(itemsLabel, 4, 1);
    layout->addWidget(valuesLabel, 4, 2);
    layout->addWidget(RadioItemsMemo, 5, 1);
    layout->addWidget(RadioValuesMemo, 5, 2);
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(2, 1);

    // Both field selectors follow the one dataset, and each is stored in its own field.
    bindSource(RadioInterfaceSelector, RadioDatabaseSelector, RadioDatasetSelector,
        {RadioItemsFieldSelector, RadioValuesFieldSelector},
        {&TBrowserItem::RadioInterfaceID, &TBrowserItem::RadioDatabaseID, &TBrowserItem::RadioDatasetID,
            {{RadioItemsFieldSelector, &TBrowserItem::RadioItemsField},
                {RadioValuesFieldSelector, &TBrowserItem::RadioValuesField}}});
    bindField(RadioItemsMemo, &TBrowserItem::RadioItems);
    bindField(RadioValuesMemo, &TBrowserItem::RadioValues);
}

void TBrowserItemForm::buildLookupPage()
{
    QWidget* page = addPage(QStringLiteral("Справочник"));
    makeSourceSelectors(page, LookupInterfaceSelector, LookupDatabaseSelector, LookupDatasetSelector);
    LookupKeyFieldSelector = new TDataFieldSelector(page);
    LookupListMemo = new QPlainTextEdit(page);
    LookupFieldSelector = new TDataFieldSelector(page);
    LookupAddButton = new QPushButton(QStringLiteral("&Добавить"), page);
    LookupAllButton = new QPushButton(QStringLiteral("&Все"), page);
    DropDownAlignCombo = new QComboBox(page);
    DropDownAlignCombo->addItems(alignmentTexts());
    DropDownWidthEdit = integerEdit(page, 0);
    LookupParamsButton = new QPushButton(QStringLiteral("Параметры..."), page);

    auto* layout = new QGridLayout(page);
    int row = 0;
    const auto addRow = [&](const QString& caption, QWidget* control) {
        layout->addWidget(buddyLabel(caption, control, page), row, 0);
        layout->addWidget(control, row++, 1, 1, 3);
    };
    addRow(QStringLiteral("&Интерфейс со справочником:"), LookupInterfaceSelector);
    addRow(QStringLiteral("&База данных со справочником:"), LookupDatabaseSelector);
    addRow(QStringLiteral("&Набор данных со справочником:"), LookupDatasetSelector);
    addRow(QStringLiteral("&Поле для связи:"), LookupKeyFieldSelector);
    layout->addWidget(
        buddyLabel(QStringLiteral("Поля справочника для &отображения:"), LookupListMemo, page), row, 0, Qt::AlignTop);
    // The memo spans two grid rows: it starts in row 4, and with the extra step below the next
    // controls stand in row 6.
    layout->addWidget(LookupListMemo, row++, 1, 2, 3);
    ++row;
    layout->addWidget(LookupFieldSelector, row, 1);
    layout->addWidget(LookupAddButton, row, 2);
    layout->addWidget(LookupAllButton, row++, 3);
    layout->addWidget(
        buddyLabel(QStringLiteral("Положение и &ширина при выпадении:"), DropDownAlignCombo, page), row, 0);
    layout->addWidget(DropDownAlignCombo, row, 1);
    layout->addWidget(DropDownWidthEdit, row++, 2);
    layout->addWidget(LookupParamsButton, row++, 1);
    layout->setColumnStretch(1, 1);

    // LookupFieldSelector follows the dataset but has no field to be stored in: it just offers
    // names for the two buttons that fill the memo.
    bindSource(LookupInterfaceSelector, LookupDatabaseSelector, LookupDatasetSelector,
        {LookupKeyFieldSelector, LookupFieldSelector},
        {&TBrowserItem::LookupInterfaceID, &TBrowserItem::LookupDatabaseID, &TBrowserItem::LookupDatasetID,
            {{LookupKeyFieldSelector, &TBrowserItem::LookupKeyField}}});
    bindField(LookupListMemo, &TBrowserItem::LookupListField);
    bindField(DropDownAlignCombo, &TBrowserItem::DropDownAlign);
    bindField(DropDownWidthEdit, &TBrowserItem::DropDownWidth);
    connect(LookupAddButton, &QPushButton::clicked, this, [this] {
        const QString name = LookupFieldSelector->GetFieldName();
        if (!name.isEmpty()) {
            // Changing the memo raises textChanged, so the longer list is stored by its binding
            // without further work here. An empty memo takes the name alone, with no blank line
            // ahead of it.
            LookupListMemo->setPlainText(LookupListMemo->toPlainText().isEmpty()
                    ? name
                    : LookupListMemo->toPlainText() + QLatin1Char('\n') + name);
        }
    });
    // Replaces whatever the memo held with all the names the selector lists, in the selector's
    // order.
    connect(LookupAllButton, &QPushButton::clicked, this, [this] {
        QStringList names;
        for (int i = 0; i < LookupFieldSelector->count(); ++i) {
            names << LookupFieldSelector->itemText(i);
        }
        LookupListMemo->setPlainText(names.join(QLatin1Char('\n')));
    });
    connect(LookupParamsButton, &QPushButton::clicked, this, [this] {
        // The dialog writes into the copy past the bindings, so the preview has to be refreshed by
        // hand.
        if (EditLookupParams(Copy())) {
            rebuildPreview();
        }
    });
}

void TBrowserItemForm::buildNumberPages()
{
    QWidget* integers = addPage(QStringLiteral("Целые"));
    IntRangeCheckBox = new QCheckBox(QStringLiteral("&Проверять диапазон значений"), integers);
    MinIntEdit = integerEdit(integers);
    MaxIntEdit = integerEdit(integers);
    IntDisplayFormatEdit = new QLineEdit(integers);
    const QString note = QStringLiteral(
        "Допустимые символы формата: 0, #, . (точка), , (запятая), E+, E-, e+, e-, текст в двойных или одинарных "
        "кавычках и ; (разделитель форматов положительных, отрицательных и нулевых значений).");
    auto* intLayout = new QGridLayout(integers);
    intLayout->addWidget(IntRangeCheckBox, 0, 0, 1, 2);
    addCaptionedRow(intLayout, 1, QStringLiteral("&Минимальное значение:"), MinIntEdit, integers);
    addCaptionedRow(intLayout, 2, QStringLiteral("М&аксимальное значение:"), MaxIntEdit, integers);
    addCaptionedRow(intLayout, 3, QStringLiteral("&Формат отображения:"), IntDisplayFormatEdit, integers);
    addFormatNote(intLayout, 4, note, integers);

    QWidget* floats = addPage(QStringLiteral("Вещественные"));
    FloatDisplayFormatEdit = new QLineEdit(floats);
    PrecisionEdit = integerEdit(floats, 0, 18);
    FloatRangeCheckBox = new QCheckBox(QStringLiteral("&Проверять диапазон значений"), floats);
    MinFloatEdit = floatEdit(floats);
    MaxFloatEdit = floatEdit(floats);
    auto* floatLayout = new QGridLayout(floats);
    addCaptionedRow(floatLayout, 0, QStringLiteral("&Формат отображения:"), FloatDisplayFormatEdit, floats);
    addCaptionedRow(floatLayout, 1, QStringLiteral("Число &цифр после запятой:"), PrecisionEdit, floats);
    floatLayout->addWidget(FloatRangeCheckBox, 2, 0, 1, 2);
    addCaptionedRow(floatLayout, 3, QStringLiteral("&Минимальное значение:"), MinFloatEdit, floats);
    addCaptionedRow(floatLayout, 4, QStringLiteral("М&аксимальное значение:"), MaxFloatEdit, floats);
    addFormatNote(floatLayout, 5, note, floats);

    // Both pages edit one property of the copy. Each box gets its own binding, and a change of one
    // brings the other along when controlChanged reloads it. The display formats below work the
    // same way.
    for (QCheckBox* box : {IntRangeCheckBox, FloatRangeCheckBox}) {
        bindField(box, &TBrowserItem::RangeCheck);
    }
    for (QLineEdit* edit : {IntDisplayFormatEdit, FloatDisplayFormatEdit}) {
        bindField(edit, &TBrowserItem::DisplayFormat);
    }
    bindField(MinIntEdit, &TBrowserItem::MinIntValue);
    bindField(MaxIntEdit, &TBrowserItem::MaxIntValue);
    bindField(PrecisionEdit, &TBrowserItem::Precision);
    bindField(MinFloatEdit, &TBrowserItem::MinFloatValue);
    bindField(MaxFloatEdit, &TBrowserItem::MaxFloatValue);
}

void TBrowserItemForm::buildDateTimePage()
{
    QWidget* page = addPage(QStringLiteral("Дата/время"));
    DateTimeStyleCombo = new QComboBox(page);
    // The index is the stored style. updateEnabled tests for 2, the date alone, to switch off the
    // choice of time precision.
    DateTimeStyleCombo->addItems(
        {QStringLiteral("Дата и время"), QStringLiteral("Только время"), QStringLiteral("Только дата")});
    TimeViewCombo = new QComboBox(page);
    TimeViewCombo->addItems({QStringLiteral("ЧЧ:ММ - минуты"), QStringLiteral("ЧЧ:ММ:СС - секунды"),
        QStringLiteral("ЧЧ:ММ:СС.МММ - миллисекунды")});
    auto* layout = new QGridLayout(page);
    layout->addWidget(buddyLabel(QStringLiteral("&Тип данных:"), DateTimeStyleCombo, page), 0, 0);
    layout->addWidget(DateTimeStyleCombo, 0, 1);
    layout->addWidget(buddyLabel(QStringLiteral("Точность представления  времени:"), TimeViewCombo, page), 1, 0);
    layout->addWidget(TimeViewCombo, 1, 1);
    layout->setRowStretch(2, 1);
    layout->setColumnStretch(1, 1);
    bindField(DateTimeStyleCombo, &TBrowserItem::DateTimeStyle);
    bindField(TimeViewCombo, &TBrowserItem::TimeView);
}

void TBrowserItemForm::buildCheckPage()
{
    QWidget* page = addPage(QStringLiteral("Переключатель"));
    CheckedMemo = new QPlainTextEdit(page);
    UncheckedMemo = new QPlainTextEdit(page);
    CheckDefaultsButton = new QPushButton(QStringLiteral("&Установить по умолчанию"), page);
    auto* layout = new QGridLayout(page);
    auto* checkedLabel = buddyLabel(QStringLiteral("Значения из таблицы, читаемые как &Истина:"), CheckedMemo, page);
    auto* uncheckedLabel = buddyLabel(QStringLiteral("Значения из таблицы, читаемые как &Ложь:"), UncheckedMemo, page);
    checkedLabel->setWordWrap(true);
    uncheckedLabel->setWordWrap(true);
    layout->addWidget(checkedLabel, 0, 0);
    layout->addWidget(uncheckedLabel, 0, 1);
    layout->addWidget(CheckedMemo, 1, 0);
    layout->addWidget(UncheckedMemo, 1, 1);
    layout->addWidget(CheckDefaultsButton, 2, 0);
    bindField(CheckedMemo, &TBrowserItem::ValueChecked);
    bindField(UncheckedMemo, &TBrowserItem::ValueUnchecked);
    connect(CheckDefaultsButton, &QPushButton::clicked, this, [this] {
        // Written through the memos, so their bindings store both lists. The text becomes five
        // lines, "True" to "Ok", and the one below five as well.
        CheckedMemo->setPlainText(SemicolonTextToLines(QStringLiteral("True;T;Yes;Y;Ok")).join(QLatin1Char('\n')));
        UncheckedMemo->setPlainText(SemicolonTextToLines(QStringLiteral("False;F;No;N;None")).join(QLatin1Char('\n')));
    });
}

void TBrowserItemForm::buildMemoPages()
{
    QWidget* memo = addPage(QStringLiteral("Редактор"));
    MemoWordWrapBox = new QCheckBox(QStringLiteral("&Переносить слова"), memo);
    MemoHorzBox = new QCheckBox(QStringLiteral("&Горизонтальная полоса прокрутки"), memo);
    MemoVertBox = new QCheckBox(QStringLiteral("&Вертикальная полоса прокрутки"), memo);
    auto* memoFont = new QPushButton(QStringLiteral("&Шрифт..."), memo);
    auto* memoLayout = new QVBoxLayout(memo);
    for (QWidget* control : std::initializer_list<QWidget*> {MemoWordWrapBox, MemoHorzBox, MemoVertBox}) {
        memoLayout->addWidget(control);
    }
    memoLayout->addWidget(memoFont, 0, Qt::AlignLeft);
    memoLayout->addStretch();

    QWidget* image = addPage(QStringLiteral("Изображение"));
    ImageCenterBox = new QCheckBox(QStringLiteral("&Центрирование изображения"), image);
    ImageStretchBox = new QCheckBox(QStringLiteral("&Растяжение изображения"), image);
    ImageAutoDisplayBox = new QCheckBox(QStringLiteral("&Автоматическая отрисовка"), image);
    auto* imageLayout = new QVBoxLayout(image);
    for (QWidget* control : std::initializer_list<QWidget*> {ImageCenterBox, ImageStretchBox, ImageAutoDisplayBox}) {
        imageLayout->addWidget(control);
    }
    imageLayout->addStretch();

    QWidget* rtf = addPage(QStringLiteral("RTF-редактор"));
    RtfWordWrapBox = new QCheckBox(QStringLiteral("&Переносить слова"), rtf);
    RtfHorzBox = new QCheckBox(QStringLiteral("&Горизонтальная полоса прокрутки"), rtf);
    RtfVertBox = new QCheckBox(QStringLiteral("&Вертикальная полоса прокрутки"), rtf);
    RtfAutoDisplayBox = new QCheckBox(QStringLiteral("&Автоматическая отрисовка"), rtf);
    RtfPlainTextBox = new QCheckBox(QStringLiteral("Плоский &текст"), rtf);
    RtfHideScrollersBox = new QCheckBox(QStringLiteral("&Скрывать полосы прокрутки"), rtf);
    auto* rtfFont = new QPushButton(QStringLiteral("&Шрифт..."), rtf);
    auto* rtfLayout = new QVBoxLayout(rtf);
    for (QWidget* control : std::initializer_list<QWidget*> {
             RtfWordWrapBox, RtfHorzBox, RtfVertBox, RtfAutoDisplayBox, RtfPlainTextBox, RtfHideScrollersBox}) {
        rtfLayout->addWidget(control);
    }
    rtfLayout->addWidget(rtfFont, 0, Qt::AlignLeft);
    rtfLayout->addStretch();

    for (QCheckBox* box : {MemoWordWrapBox, RtfWordWrapBox}) {
        bindField(box, &TBrowserItem::MemoWordWrap);
    }
    // Bit 1 the horizontal bar, bit 2 the vertical one; a horizontal bar and
    // word wrap exclude each other.
    for (QCheckBox* box : {MemoHorzBox, RtfHorzBox}) {
        bind(
            box, [this, box] { box->setChecked(Copy().MemoScrollBars & 1); },
            [this, box] {
                // Replaces bit 1 and carries bit 2 over: with 2 stored, ticking gives 2 | 1 = 3,
                // and unticking gives 2 again.
                Copy().MemoScrollBars = std::uint8_t((Copy().MemoScrollBars & 2) | (box->isChecked() ? 1 : 0));
                if (box->isChecked()) {
                    // Only the copy is changed here. The wrap boxes follow when controlChanged
                    // reloads them, and updateEnabled then disables them.
                    Copy().MemoWordWrap = false;
                }
            });
    }
    for (QCheckBox* box : {MemoVertBox, RtfVertBox}) {
        bind(
            box, [this, box] { box->setChecked(Copy().MemoScrollBars & 2); },
            [this, box] {
                // The mirror of the above: with 3 stored, unticking the vertical bar leaves 1. It
                // does not touch word wrap.
                Copy().MemoScrollBars = std::uint8_t((Copy().MemoScrollBars & 1) | (box->isChecked() ? 2 : 0));
            });
    }
    for (QCheckBox* box : {ImageAutoDisplayBox, RtfAutoDisplayBox}) {
        bindField(box, &TBrowserItem::AutoDisplay);
    }
    bindField(RtfPlainTextBox, &TBrowserItem::RtfPlainText);
    bindField(RtfHideScrollersBox, &TBrowserItem::RtfHideScrollers);
    bindField(ImageCenterBox, &TBrowserItem::ImageCenter);
    bindField(ImageStretchBox, &TBrowserItem::ImageStretch);
    connect(memoFont, &QPushButton::clicked, this, &TBrowserItemForm::editFont);
    connect(rtfFont, &QPushButton::clicked, this, &TBrowserItemForm::editFont);
}

void TBrowserItemForm::buildBinaryPage()
{
    QWidget* page = addPage(QStringLiteral("Двоичный просмотр"));
    BytesPerRowEdit = integerEdit(page, 1, 256);
    ShowAddressBox = new QCheckBox(QStringLiteral("Показывать &адрес"), page);
    ShowTextBox = new QCheckBox(QStringLiteral("Показывать &текст"), page);
    DotsBox = new QCheckBox(QStringLiteral("&Символы меньше 20h как точки"), page);
    auto* font = new QPushButton(QStringLiteral("&Шрифт..."), page);
    auto* layout = new QGridLayout(page);
    layout->addWidget(buddyLabel(QStringLiteral("&Число колонок:"), BytesPerRowEdit, page), 0, 0);
    layout->addWidget(BytesPerRowEdit, 0, 1);
    layout->addWidget(ShowAddressBox, 1, 0, 1, 2);
    layout->addWidget(ShowTextBox, 2, 0, 1, 2);
    layout->addWidget(DotsBox, 3, 0, 1, 2);
    layout->addWidget(font, 4, 0);
    layout->setRowStretch(5, 1);
    layout->setColumnStretch(2, 1);
    bindField(BytesPerRowEdit, &TBrowserItem::BinaryBytePerRow);
    const std::pair<QCheckBox*, int> bits[] = {{ShowAddressBox, 1}, {ShowTextBox, 2}, {DotsBox, 4}};
    for (const auto& [box, bit] : bits) {
        // The store function builds the whole mask from the three boxes, whichever was changed:
        // address and dots ticked give 1 | 4 = 5. A new option bit must be added there too, or it
        // would be cleared by the next change. The captures are written with initialisers because
        // C++17 does not allow a structured binding to be captured by name.
        bind(
            box, [this, box = box, bit = bit] { box->setChecked(Copy().BinaryOptions & bit); },
            [this] {
                Copy().BinaryOptions = std::uint8_t((ShowAddressBox->isChecked() ? 1 : 0)
                    | (ShowTextBox->isChecked() ? 2 : 0) | (DotsBox->isChecked() ? 4 : 0));
            });
    }
    connect(font, &QPushButton::clicked, this, &TBrowserItemForm::editFont);
}

void TBrowserItemForm::buildLinkPage()
{
    QWidget* page = addPage(QStringLiteral("Связь"));
    SubModeCombo = new QComboBox(page);
    SubModeCombo->addItems(LinkKindTexts());
    LinkFrame = new TBrowserLinkFrame(page);
    LinksButton = new QPushButton(QStringLiteral("Cвяз&и по условиям..."), page);
    auto* layout = new QGridLayout(page);
    layout->addWidget(buddyLabel(QStringLiteral("&Тип связи:"), SubModeCombo, page), 0, 0);
    layout->addWidget(SubModeCombo, 0, 1);
    layout->addWidget(LinkFrame, 1, 0, 1, 2);
    layout->addWidget(LinksButton, 2, 0);
    layout->setRowStretch(3, 1);
    layout->setColumnStretch(1, 1);
    // Nine kinds, so the limit is 8 and bindField, with its limit of 2, cannot be used. Storing
    // also tells the frame, which opens or closes the intermediate dataset, and runs showViewPage
    // so that the size rows are worked out again.
    bind(
        SubModeCombo, [this] { SubModeCombo->setCurrentIndex(std::min<int>(Copy().SubMode, 8)); },
        [this] {
            Copy().SubMode = std::uint8_t(std::max(SubModeCombo->currentIndex(), 0));
            LinkFrame->SetLinkKind(Copy().SubMode);
            showViewPage();
        });
    // The frame stands outside the bindings: it stores straight into the copy's default link, and
    // does its own enabling.
    LinkFrame->OnChange = [this] {
        LinkFrame->Store(Copy().DefaultLink);
        rebuildPreview();
    };
    connect(LinksButton, &QPushButton::clicked, this, &TBrowserItemForm::editLinks);
}

// Reached from a click on a radio button and from the constructor. The code becomes the view as it
// is, so a variant view such as fvComboBox is replaced by the button's own.
void TBrowserItemForm::viewClicked(int code)
{
    Copy().FieldView = std::uint8_t(code);
    showViewPage();
    rebuildPreview();
}

void TBrowserItemForm::showViewPage()
{
    const int view = Copy().FieldView;
    for (const ViewPage& page : s_viewPages) {
        // Each view shows the page of its own, and fvLookupCombo also shows the text page. The
        // general page is not in the table, so it is not touched and stays visible.
        const bool shown = page.view == view || (page.view == fvString && view == fvLookupCombo);
        Pages->setTabVisible(PageIndex(QString::fromUtf16(page.caption)), shown);
    }
    // 0 hides the size row, 1 shows the width alone, and 2 or more shows width and height with the
    // caption to match.
    const int sizeKind = Copy().SizeKind();
    SizeLabel->setVisible(sizeKind > 0);
    WidthEdit->setVisible(sizeKind > 0);
    HeightEdit->setVisible(sizeKind > 1);
    SizeLabel->setText(
        sizeKind > 1 ? QStringLiteral("Ширина и высота элемента ввода:") : QStringLiteral("Ширина элемента ввода:"));
}

void TBrowserItemForm::updateEnabled()
{
    // A chosen dataset takes the place of the directly entered list. The memo is just disabled, so
    // its lines stay in the copy and are there again when the dataset is cleared. The drop-down
    // page below follows the same rule.
    const bool comboSource = ComboDatasetSelector->GetSelectedDataset() != nullptr;
    ComboFieldLabel->setEnabled(comboSource);
    ComboFieldSelector->setEnabled(comboSource);
    ComboItemsMemo->setEnabled(!comboSource);
    const bool radioSource = RadioDatasetSelector->GetSelectedDataset() != nullptr;
    RadioItemsFieldSelector->setEnabled(radioSource);
    RadioValuesFieldSelector->setEnabled(radioSource);
    RadioItemsMemo->setEnabled(!radioSource);
    RadioValuesMemo->setEnabled(!radioSource);
    TLinkedDataset* lookup = LookupDatasetSelector->GetSelectedDataset();
    for (QWidget* control : std::initializer_list<QWidget*> {
             LookupKeyFieldSelector, LookupListMemo, LookupFieldSelector, LookupAddButton, LookupAllButton}) {
        control->setEnabled(lookup != nullptr);
    }
    // Stricter than the controls above: the lookup must be a query or stored procedure that can
    // take parameters, and a missing dataset gives false as well.
    LookupParamsButton->setEnabled(desktopParamsDataset(lookup) != nullptr);
    TimeViewCombo->setEnabled(DateTimeStyleCombo->currentIndex() != 2);
    // Word wrap cannot be ticked while a horizontal bar is on; the bar's store function has
    // already cleared it in the copy.
    MemoWordWrapBox->setEnabled(!MemoHorzBox->isChecked());
    RtfWordWrapBox->setEnabled(!RtfHorzBox->isChecked());
}

void TBrowserItemForm::editFont()
{
    TBrowserItem& copy = Copy();
    // An item without a font name starts from the application's font family, and a size of 0 or
    // less leaves the default size in place.
    QFont font(copy.FontName.isEmpty() ? QApplication::font().family() : copy.FontName);
    if (copy.FontSize > 0) {
        font.setPointSize(copy.FontSize);
    }
    font.setBold(copy.FontStyle & fsBold);
    font.setItalic(copy.FontStyle & fsItalic);
    font.setUnderline(copy.FontStyle & fsUnderline);
    font.setStrikeOut(copy.FontStyle & fsStrikeOut);
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, font, this, QStringLiteral("Шрифт"));
    if (!ok) {
        return;
    }
    // The item has one font, so the buttons on the memo, RTF and binary pages all edit these
    // fields. They have no bound controls, which is why the preview is refreshed here directly.
    copy.FontName = chosen.family();
    copy.FontSize = chosen.pointSize();
    copy.FontStyle = std::uint8_t((chosen.bold() ? fsBold : 0) | (chosen.italic() ? fsItalic : 0)
        | (chosen.underline() ? fsUnderline : 0) | (chosen.strikeOut() ? fsStrikeOut : 0));
    rebuildPreview();
}

void TBrowserItemForm::editLinks()
{
    if (EditBrowserItemLinks(Copy())) {
        // The dialog may have changed the default link in the copy, so the frame is filled again.
        // Load does not raise OnChange, hence the refresh of the preview below.
        LinkFrame->Load(Copy().DefaultLink, m_interface, m_interfaceList, m_database);
        LinkFrame->SetLinkKind(Copy().SubMode);
        rebuildPreview();
    }
}

// True means that Confirm has already written the item. On Cancel the form has touched nothing but
// its own copy, so the item is as it was.
bool EditBrowserItem(
    TBrowserItem& item, TDataSource* dataSource, TLinkedDataset* linkedDataset, TDatabaseInterfaces* interfaceList)
{
    TBrowserItemForm form(item, dataSource, linkedDataset, interfaceList, QApplication::activeWindow());
    return form.exec() == QDialog::Accepted;
}

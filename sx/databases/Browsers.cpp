/*
 * Turns a list of browser items into what the user sees of a data set: lookup and calculated
 * fields, field properties, and either grid columns or a property tree. PrepareDataset adds the
 * extra fields to a closed data set; Refresh later opens it, copies the items onto its fields and
 * builds the view of the current style. While Refresh runs, m_rebuilding keeps the events it
 * causes from being taken for user actions. Between rebuilds, TBrowserLink passes on data events,
 * which reselect conditional links and feed field values into the parameters of lookup queries.
 * The grid's columns point to data sources owned by m_lookupSources.
 */
#include "sx/databases/Browsers.h"

#include "sx/databases/BDEDatasets.h"
#include "sx/databases/DBPrpTrees.h"
#include "sx/databases/DbDefs.h"
#include "sx/databases/SqlDataSets.h"

#include <QSet>
#include <QVBoxLayout>

namespace {

// Looks at the definitions and not at the field objects, so it also finds names for which no field
// has been made. Case is ignored.
bool hasFieldDef(TDataSet& dataSet, const QString& name)
{
    for (const TFieldDef& def : dataSet.FieldDefs()) {
        if (def.Name.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// A name no field or field definition of the data set has yet, made by
// appending "_".
QString freeName(TDataSet& dataSet, QString name, const QSet<QString>& added)
{
    // The set holds lower-cased names, so all three checks ignore case alike if FindField does.
    // With Lookup_Name_CITY and Lookup_Name_CITY_ both taken, the loop ends at Lookup_Name_CITY__.
    while (hasFieldDef(dataSet, name) || dataSet.FindField(name) || added.contains(name.toLower())) {
        name += QLatin1Char('_');
    }
    return name;
}

// Opens the item's lookup dataset and makes one fkLookup field for each usable result field.
// Result fields Name and Code on an item for CITY give Lookup_Name_CITY and Lookup_Code_CITY. When
// none is usable, the unique_ptr frees the opened data set on return.
void addLookupFields(
    const TBrowserItem& item, TDataSet& dataSet, TDatabaseInterfaces& interfaceList, QSet<QString>& added)
{
    TLinkedDataset* source
        = interfaceList.FindDataset(item.LookupInterfaceID, item.LookupDatabaseID, item.LookupDatasetID);
    if (!source) {
        return;
    }
    std::unique_ptr<TDataSet> lookup(source->OpenDataSet(nullptr));
    if (!lookup) {
        return;
    }
    bool made = false;
    for (const QString& resultName : SplitFieldNames(item.LookupListField)) {
        TField* result = lookup->FindField(resultName);
        // A result field that is missing, or whose type CalcFieldType maps to ftUnknown, is
        // skipped without giving up the others in the list.
        const TFieldType type = result ? CalcFieldType(result->DataType()) : ftUnknown;
        if (type == ftUnknown) {
            continue;
        }
        const QString name
            = freeName(dataSet, QStringLiteral("Lookup_%1_%2").arg(result->FieldName(), item.FieldName), added);
        TField* field = dataSet.AddField(name, type, fkLookup);
        added.insert(name.toLower());
        field->Origin = item.FieldName;
        // The field keeps a plain pointer, which is why the lookup data set must be handed to
        // dataSet below once a field refers to it.
        field->LookupDataSet = lookup.get();
        field->LookupKeyFields = item.LookupKeyField;
        field->LookupResultField = result->FieldName();
        // The item's own field supplies the key; it is matched with LookupKeyField in the lookup
        // data set, and LookupResultField gives the value shown.
        field->KeyFields = item.FieldName;
        field->SetVisible(item.Visible);
        field->SetDisplayLabel(QStringLiteral("%1 (%2)").arg(item.DisplayName, result->DisplayLabel()));
        field->Required = item.Required;
        field->SetSize(result->Size());
        field->SetReadOnly(item.ReadOnly);
        field->Alignment = item.Alignment;
        made = true;
    }
    if (made) {
        // The lookup data set lives as long as the data set it serves.
        lookup.release()->setParent(&dataSet);
    }
}

// The union of isInteger and isFloat. A type added to one of those must be added here too, or its
// display and edit formats are not applied.
bool isNumeric(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return true;
    default:
        return false;
    }
}

bool isInteger(TFieldType type)
{
    return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc || type == ftLargeint;
}

bool isFloat(TFieldType type)
{
    return type == ftFloat || type == ftCurrency || type == ftBCD;
}

// A range test that relies on the order of TFieldType: the blob types must stay contiguous from
// ftBlob to ftTypedBinary.
bool isBlob(TFieldType type)
{
    return type >= ftBlob && type <= ftTypedBinary;
}

// Copies one item onto its field. Settings tied to a view are applied when both the view and the
// field's type fit: an fvInteger view on an ftFloat field gets the number formats, but no integer
// range.
void applyItem(const TBrowserItem& item, TField& field, bool browserReadOnly)
{
    const TFieldType type = field.DataType();
    field.SetDisplayLabel(item.DisplayName);
    field.DefaultExpression = item.DefaultValue;
    // An item can make a field required but cannot lift the requirement of the field definition,
    // so the definition is looked up first and the two are combined with "or".
    bool defRequired = false;
    for (const TFieldDef& def : field.DataSet()->FieldDefs()) {
        if (def.Name.compare(field.FieldName(), Qt::CaseInsensitive) == 0) {
            defRequired = def.Required;
            break;
        }
    }
    field.Required = defRequired || item.Required;
    // Any one of the three reasons is enough; an item that is not read-only does not open a
    // calculated field or a read-only browser for editing.
    field.SetReadOnly(field.FieldKind() == fkCalculated || item.ReadOnly || browserReadOnly);
    field.SetVisible(item.Visible);
    field.Alignment = item.Alignment;
    const auto view = TFieldView(item.FieldView);
    if ((view == fvString || view == fvInteger || view == fvFloat) && isNumeric(type)) {
        field.DisplayFormat = item.DisplayFormat;
        field.EditFormat = item.EditFormat;
    }
    if (view == fvInteger && isInteger(type)) {
        field.MinValue = item.MinIntValue;
        field.MaxValue = item.MaxIntValue;
    }
    if (view == fvFloat && isFloat(type)) {
        field.MinValue = item.MinFloatValue;
        field.MaxValue = item.MaxFloatValue;
        field.Precision = item.Precision;
    }
    if (view == fvString) {
        field.EditMask = item.EditFormat;
    }
    // The view decides how the blob's content is treated. With a view other than these four, the
    // field keeps the blob type it had.
    if (isBlob(type)) {
        switch (view) {
        case fvMemo:
            field.BlobType = ftMemo;
            break;
        case fvRichText:
            field.BlobType = ftFmtMemo;
            break;
        case fvImage:
            field.BlobType = ftGraphic;
            break;
        case fvBinary:
            field.BlobType = ftBlob;
            break;
        default:
            break;
        }
    }
}

} // namespace

// Leaves the data set closed; opening it is up to the caller or to Refresh. Without an interface
// list the lookups are skipped, but the calculated fields are still added.
void PrepareDataset(
    const TBrowserItems& items, TDataSet* dataSet, TLinkedDatabase* database, TDatabaseInterfaces* interfaceList)
{
    Q_UNUSED(database)
    if (!dataSet) {
        return;
    }
    dataSet->Close();
    dataSet->DisableControls();
    // The guard balances DisableControls on every way out, including an exception from
    // AddCalcFields, which is not caught here.
    auto enable = qScopeGuard([dataSet] { dataSet->EnableControls(); });
    if (interfaceList) {
        QSet<QString> added;
        for (int i = 0; i < items.Count(); ++i) {
            const TBrowserItem& item = *items.Items(i);
            if (item.FieldView != fvLookupCombo && item.FieldView != fvLookupList) {
                continue;
            }
            // Caught per item, so that a failing lookup does not keep the later items from getting
            // theirs.
            try {
                if (hasFieldDef(*dataSet, item.FieldName)) {
                    addLookupFields(item, *dataSet, *interfaceList, added);
                }
            } catch (const Exception&) {
                // A lookup that cannot be made leaves the field without it.
            }
        }
    }
    AddCalcFields(items.CalcFields(), *dataSet);
}

// The first item that names an existing field wins; later items with the same name, in whatever
// case, are ignored. A list without a browser counts as not read-only.
void ApplyItemsToFields(const TBrowserItems& items, TDataSet* dataSet)
{
    if (!dataSet) {
        return;
    }
    dataSet->DisableControls();
    auto enable = qScopeGuard([dataSet] { dataSet->EnableControls(); });
    const bool browserReadOnly = items.Browser() && items.Browser()->ReadOnly();
    QSet<QString> applied;
    for (int i = 0; i < items.Count(); ++i) {
        const TBrowserItem& item = *items.Items(i);
        TField* field = item.FieldName.isEmpty() ? nullptr : dataSet->FindField(item.FieldName);
        if (!field || applied.contains(item.FieldName.toLower())) {
            continue;
        }
        // Recorded before the attempt, so a second item of the same name does not step in when the
        // first one fails.
        applied.insert(item.FieldName.toLower());
        try {
            applyItem(item, *field, browserReadOnly);
        } catch (const Exception&) {
            // One item that cannot be applied leaves its field as it was.
        }
    }
}

// ---------------------------------------------------------------------------
// The browser control

namespace {

constexpr int SeparatorColumnWidth = 5;
// Drop-down lists longer than this show DropDownRowsOfLongList rows.
constexpr int ShortListRows = 10;
constexpr int DropDownRowsOfLongList = 8;

// 10 entries show 10 rows, 11 entries show 8, and none gives 0; callers that need at least one row
// must raise the result themselves.
int dropDownRows(int count)
{
    return count > ShortListRows ? DropDownRowsOfLongList : count;
}

// The stored parameters of a lookup dataset that takes them; none for other kinds.
TParams* lookupParamsOf(TLinkedDataset* dataset)
{
    // dynamic_cast on a null pointer gives null, so the result of a failed FindDataset can be
    // passed in. The pointer returned leads to the dataset's own parameters, so what is written
    // there is seen by its later openings.
    if (auto* query = dynamic_cast<TLinkedBDEQuery*>(dataset)) {
        return &query->Params().Params();
    }
    if (auto* procedure = dynamic_cast<TLinkedBDEStoredProc*>(dataset)) {
        return &procedure->Params().Params();
    }
    return nullptr;
}

} // namespace

// Pairs the names in lookupParams with the parameters by position and returns whether a value
// changed, which tells the caller to reopen the lookup. Output and result parameters use up no
// name: with "A;;B" and the parameters input, output, input, input, the first takes A, the third
// keeps its value and the fourth takes B.
bool AssignLookupParams(TParams& params, const QString& lookupParams, const TDataSet& dataSet)
{
    const QStringList names = lookupParams.split(QLatin1Char(';'));
    qsizetype next = 0;
    bool changed = false;
    for (int i = 0; i < params.Count(); ++i) {
        TParam& param = params.Items(i);
        if (param.ParamType == ptOutput || param.ParamType == ptResult) {
            continue;
        }
        // Parameters beyond the end of the list get an empty name, as do empty places between
        // semicolons; both keep the value they have.
        const QString name = next < names.size() ? names.at(next).trimmed() : QString();
        ++next;
        QVariant value;
        if (TField* field = name.isEmpty() ? nullptr : dataSet.FindField(name)) {
            try {
                value = field->Value();
            } catch (const Exception&) {
                value = QVariant(); // an unreadable field gives no value, like a missing one
            }
        }
        if (param.ParamType == ptUnknown) {
            param.ParamType = ptInput;
        }
        const bool unset = !param.Value.isValid() || param.Value.isNull();
        // A null or missing field value does not overwrite a parameter, so the last usable value
        // stays. An equal value is not counted as a change, which spares a reopening on each data
        // event.
        if ((unset || param.Value != value) && value.isValid() && !value.isNull()) {
            param.Value = value;
            changed = true;
        }
    }
    return changed;
}

// Both views are hidden when the link opens or closes; prepareGrid or prepareList shows the right
// one again during Refresh.
void TBrowserLink::ActiveChanged()
{
    m_browser->hideViews();
}

// Variants are reselected on a move to another record, but not during editing, because a changed
// variant rebuilds the whole view. Lookup parameters are refreshed on other events too, since an
// edited field may feed them.
void TBrowserLink::dataEvent(bool recordMoved)
{
    if (!Active() || m_browser->m_rebuilding) {
        return;
    }
    if (recordMoved && !Editing()) {
        m_browser->reselectVariants();
    }
    m_browser->refreshLookupParams();
}

// Writes a width set in the grid back to the items, so that the next buildColumns gives the column
// the same width.
TBrowserGrid::TBrowserGrid(TBrowser* browser, QWidget* parent)
    : TDBXGrid(parent)
    , m_browser(browser)
{
    setObjectName(QStringLiteral("TBrowserGrid"));
    connect(this, &TDBXGrid::ColumnResized, this, [this](int column, int width) {
        // buildColumns replaces the columns during Refresh; widths reported then come from the
        // items themselves and are not a user's change.
        if (m_browser->m_rebuilding) {
            return;
        }
        const QString name = Columns().at(std::size_t(column)).FieldName;
        for (int i = 0; i < m_browser->m_items.Count(); ++i) {
            TBrowserItem* item = m_browser->m_items.Items(i);
            // Separator columns have no field name. Without the emptiness test they would match
            // separator items, whose names may be empty too.
            if (!name.isEmpty() && item->FieldName.compare(name, Qt::CaseInsensitive) == 0) {
                item->ColumnWidth = width;
            }
        }
        if (m_browser->Style == bsGrid && m_browser->OnAfterGridResize) {
            m_browser->OnAfterGridResize(this);
        }
    });
}

TBrowser::TBrowser(QWidget* parent)
    : QWidget(parent)
    , m_items(this)
    , m_link(this)
{
    setObjectName(QStringLiteral("TBrowser"));
    setFocusPolicy(Qt::TabFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// The order matters. m_destroying stops a late Refresh, the link is detached while the views still
// exist because ActiveChanged may touch them, and the grid goes before m_lookupSources because its
// columns point to those sources.
TBrowser::~TBrowser()
{
    m_destroying = true;
    m_link.SetDataSource(nullptr);
    delete m_grid;
    m_grid = nullptr;
    m_lookupSources.clear();
}

void TBrowser::SetGridOptions(TDBGridOptions options)
{
    m_gridOptions = options;
    if (m_grid) {
        m_grid->SetOptions(gridOptions());
    }
}

// The editing flags are masked on the way out, so m_gridOptions keeps what was asked for.
TDBGridOptions TBrowser::gridOptions() const
{
    return m_readOnly ? TDBGridOptions(m_gridOptions & ~(dgEditing | dgAlwaysShowEditor)) : m_gridOptions;
}

// Reaches the views that exist; one made later takes m_readOnly in prepareGrid or prepareList.
void TBrowser::SetReadOnly(bool value)
{
    m_readOnly = value;
    if (m_grid) {
        m_grid->SetReadOnly(value);
    }
    if (m_tree) {
        m_tree->SetReadOnly(value);
    }
}

void TBrowser::SetListDelimiterPos(int value)
{
    m_listDelimiterPos = value;
    m_listDelimiterPending = true;
    applyListDelimiter();
}

// The request stays pending until the tree reports exactly the width asked for. If 200 is asked
// and the tree reports 90, the next resize tries again; once it reports 200, later resizes leave
// the width alone.
void TBrowser::applyListDelimiter()
{
    if (m_tree && m_listDelimiterPending) {
        m_tree->SetSourceWidth(m_listDelimiterPos);
        m_listDelimiterPending = m_tree->SourceWidth() != m_listDelimiterPos;
    }
}

bool TBrowser::eventFilter(QObject* watched, QEvent* event)
{
    // The tree clamps its caption column to its width, which a tree gets
    // only once shown: the width asked for is given again until it fits.
    if (m_tree && watched == m_tree->viewport() && event->type() == QEvent::Resize) {
        applyListDelimiter();
    }
    // The event is passed on and not consumed, so the viewport still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

bool TBrowser::IsGridClassNameStored() const
{
    return GridClassName.compare(DefaultGridClassName(), Qt::CaseInsensitive) != 0;
}

namespace {

struct GridClass
{
    QString name;
    TBrowserGridFactory factory;
};

// A static inside a function is built on first use, so grid classes can be registered from static
// initializers of other source files, whatever their order.
std::vector<GridClass>& gridClasses()
{
    static std::vector<GridClass> s_classes;
    return s_classes;
}

} // namespace

// Registering a known name, ignoring case, replaces its factory; an empty factory removes the
// name.
void RegisterBrowserGridClass(const QString& className, TBrowserGridFactory factory)
{
    auto& classes = gridClasses();
    const auto same = std::find_if(classes.begin(), classes.end(),
        [&](const GridClass& known) { return known.name.compare(className, Qt::CaseInsensitive) == 0; });
    if (same != classes.end()) {
        classes.erase(same);
    }
    if (factory) {
        classes.push_back({className, std::move(factory)});
    }
}

// An unknown name gives an empty factory, on which prepareGrid falls back to TBrowserGrid.
TBrowserGridFactory FindBrowserGridClass(const QString& className)
{
    for (const GridClass& known : gridClasses()) {
        if (known.name.compare(className, Qt::CaseInsensitive) == 0) {
            return known.factory;
        }
    }
    return {};
}

void TBrowser::SetDataSource(TDataSource* source)
{
    m_link.SetDataSource(source);
}

TDataSet* TBrowser::DataSet() const
{
    return m_link.DataSet();
}

void TBrowser::hideViews()
{
    if (m_grid) {
        m_grid->hide();
    }
    if (m_tree) {
        m_tree->hide();
    }
}

// Rebuilds the view from the items. It does nothing when called from within itself or during
// destruction, and without a data set it leaves the views as they are.
void TBrowser::Refresh()
{
    if (m_destroying || m_rebuilding) {
        return;
    }
    m_rebuilding = true;
    auto done = qScopeGuard([this] { m_rebuilding = false; });
    // Without items the fields show grouped by the default separators, for this rebuild only.
    const bool temporaryItems = m_items.Count() == 0;
    // Guards run in reverse order: temporary items are cleared first, and m_rebuilding is reset
    // last, so that clearing them still counts as part of the rebuild.
    auto clearTemporary = qScopeGuard([&] {
        if (temporaryItems) {
            m_items.Clear();
        }
    });
    TDataSet* dataSet = DataSet();
    if (temporaryItems) {
        m_items.FillFromDataset(dataSet);
    }
    if (!dataSet) {
        return;
    }
    dataSet->DisableControls();
    {
        // The inner block ends before m_rebuilding is reset, so notices sent by EnableControls
        // find it set and dataEvent ignores them.
        auto enable = qScopeGuard([dataSet] { dataSet->EnableControls(); });
        try {
            dataSet->Open();
        } catch (const Exception&) {
            // The view shows what the data set gives; an unopened one shows nothing.
        }
        // Must come before the view is built: buildColumns reads the Required flag that is
        // combined here from the definition and the item.
        ApplyItemsToFields(m_items, dataSet);
        if (Style == bsGrid) {
            prepareGrid();
            buildColumns(*dataSet);
        } else {
            prepareList();
        }
    }
    if (hasFocus() && focusProxy()) {
        focusProxy()->setFocus();
    }
}

// The grid is made once and then reused; GridClassName is not looked up again while it exists.
void TBrowser::prepareGrid()
{
    if (m_tree) {
        m_tree->hide();
    }
    if (!m_grid) {
        const TBrowserGridFactory factory = FindBrowserGridClass(GridClassName);
        m_grid = factory ? factory(this, this) : nullptr;
        // Covers both an unregistered class name and a factory that returns null.
        if (!m_grid) {
            m_grid = new TBrowserGrid(this, this);
        }
        m_grid->SetOptions(gridOptions());
        layout()->addWidget(m_grid);
        // Connected here and not in the constructor of TBrowserGrid, so that a grid made by a
        // factory reports its moves as well.
        connect(m_grid, &TDBXGrid::ColumnMoved, this, &TBrowser::columnMoved);
    }
    m_grid->ColumnSelect = GridColumnSelect;
    m_grid->SetReadOnly(m_readOnly);
    m_grid->show();
    setFocusProxy(m_grid);
}

// The tree is made on first use and reused; its viewport is watched from then on so that
// eventFilter can give the caption width again.
void TBrowser::prepareList()
{
    if (m_grid) {
        m_grid->hide();
    }
    if (!m_tree) {
        m_tree = new TDBPropertyTree(this);
        m_tree->hide();
        m_tree->viewport()->installEventFilter(this);
        layout()->addWidget(m_tree);
    }
    m_tree->LabelStyle = LabelStyle;
    m_tree->CaptionSuffix = CaptionSuffix;
    m_tree->SetReadOnly(m_readOnly);
    m_tree->show();
    // Tried after show, since before that the tree may have no usable width; if it does not fit
    // yet, the request stays pending.
    applyListDelimiter();
    // Selection keeping is off while the tree takes its new browser, source and items, and is
    // turned on again when they are all in place.
    m_tree->KeepSelection = false;
    m_tree->BrowserItems().SetBrowser(this);
    m_tree->SetDataSource(DataSource());
    m_tree->SetBrowserItems(m_items);
    m_tree->KeepSelection = true;
    setFocusProxy(m_tree);
}

// Without an interface list, a source or a table, the column comes back with its key and list
// fields but no data source, and refreshLookupParams passes over it.
TColumn TBrowser::lookupColumn(const TBrowserItem& item)
{
    TColumn column;
    column.KeyField = item.LookupKeyField;
    column.ListField = item.LookupListField;
    // A stored value outside 0 to 2, such as 3, falls back to 0 before the cast to the enum.
    column.DropDownAlign = TDropDownAlign(item.DropDownAlign <= 2 ? item.DropDownAlign : 0);
    column.DropDownWidth = item.DropDownWidth;
    if (!m_interfaceList) {
        return column;
    }
    try {
        TLinkedDataset* source
            = m_interfaceList->FindDataset(item.LookupInterfaceID, item.LookupDatabaseID, item.LookupDatasetID);
        if (!source) {
            return column;
        }
        auto dataSource = std::make_unique<TDataSource>();
        TDataSet* table = source->OpenDataSet(dataSource.get());
        if (!table) {
            return column;
        }
        dataSource->SetDataSet(table);
        column.LookupDataSource = dataSource.get();
        if (table->Active()) {
            // An empty table would give 0 rows; the drop-down is kept at one row at least.
            column.DropDownRows = std::max(dropDownRows(table->RecordCount()), 1);
        }
        // Moving the unique_ptr does not move the object, so the pointer already stored in the
        // column stays valid as long as m_lookupSources keeps the entry.
        m_lookupSources.push_back(std::move(dataSource));
    } catch (const Exception&) {
        // A lookup that cannot be opened leaves the column without its table.
    }
    return column;
}

// Makes the columns in item order, leaving out hidden items, items whose field is absent, and
// links. Pick lists and lookup sources are made anew each time.
void TBrowser::buildColumns(TDataSet& dataSet)
{
    std::vector<TColumn> columns;
    m_lookupSources.clear();
    bool afterField = false;
    for (int i = 0; i < m_items.Count(); ++i) {
        const TBrowserItem& item = *m_items.Items(i);
        TField* field = item.IsSeparator() ? nullptr : dataSet.FindField(item.FieldName);
        if (!item.Visible || (!item.IsSeparator() && !field) || item.FieldView == fvLink || item.FieldView > fvLink) {
            continue;
        }
        if (item.IsSeparator()) {
            // Only between field columns: never first, never two in a row.
            if (afterField) {
                TColumn separator;
                separator.Separator = true;
                separator.Width = SeparatorColumnWidth;
                columns.push_back(separator);
            }
            // With the items A, separator, hidden C, separator, B the columns are A, separator, B:
            // C is skipped before it can set afterField, so the second separator adds nothing.
            afterField = false;
            continue;
        }
        TColumn column;
        switch (item.FieldView) {
        case fvString:
        case fvComboBox:
        case fvRadioGroup:
            column.PickList = item.GetTextValues();
            column.DropDownRows = dropDownRows(int(column.PickList.size()));
            break;
        case fvDropDownList:
            item.GetListValues(column.PickList, column.PickValues);
            column.DropDownRows = dropDownRows(int(column.PickList.size()));
            break;
        case fvCheckBox:
            // An empty stored value means the default one, so a check column has a text for both
            // states.
            column.ValueChecked = item.ValueChecked.isEmpty() ? DefaultValueChecked() : item.ValueChecked;
            column.ValueUnchecked = item.ValueUnchecked.isEmpty() ? DefaultValueUnchecked() : item.ValueUnchecked;
            break;
        case fvLookupCombo:
        case fvLookupList:
            column = lookupColumn(item);
            break;
        default:
            break;
        }
        // The common properties are set after the switch because lookupColumn replaces the whole
        // column and would wipe out anything set earlier.
        column.FieldName = field->FieldName();
        column.Title = item.Caption(LabelStyle) + (field->Required ? QStringLiteral(" ®") : QString());
        column.Width = item.ColumnWidth;
        column.Alignment = item.Alignment;
        column.ReadOnly = item.ReadOnly;
        columns.push_back(std::move(column));
        afterField = true;
    }
    m_grid->Columns() = std::move(columns);
    m_grid->SetDataSource(DataSource());
}

void TBrowser::columnMoved(int from, int to)
{
    if (from < m_items.Count()) {
        m_items.Items(from)->SetIndex(to);
        if (OnAfterGridResize) {
            OnAfterGridResize(this);
        }
    }
}

// Evaluates the conditions of the visible link items that have variants. A first evaluation moves
// the selection away from VariantNotEvaluated (-2), even to -1 for no match, so it counts as a
// change.
void TBrowser::reselectVariants()
{
    bool changed = false;
    for (int i = 0; i < m_items.Count(); ++i) {
        TBrowserItem& item = *m_items.Items(i);
        if (item.Visible && item.FieldView == fvLink && !item.MultiLinks.empty()) {
            const int before = item.SelectedVariant();
            // SelectVariant stands left of "||" so that it runs for each item; the other way
            // round, the first change would leave the later items with a stale selection.
            changed = item.SelectVariant() != before || changed;
        }
    }
    if (changed) {
        // Queued because this runs inside a data event; the rebuild waits until the data set has
        // finished its notice. Qt drops the call if the browser is destroyed first.
        QMetaObject::invokeMethod(this, &TBrowser::Refresh, Qt::QueuedConnection);
    }
}

// Carries the current record's values into the parameters of lookup queries and stored procedures.
// In list style just the parameters are updated; in grid style the affected columns also get a
// newly opened table.
void TBrowser::refreshLookupParams()
{
    TDataSet* dataSet = DataSet();
    if (!m_interfaceList || !dataSet) {
        return;
    }
    bool changed = false;
    for (int i = 0; i < m_items.Count(); ++i) {
        const TBrowserItem& item = *m_items.Items(i);
        if (item.FieldView != fvLookupCombo && item.FieldView != fvLookupList) {
            continue;
        }
        TLinkedDataset* source
            = m_interfaceList->FindDataset(item.LookupInterfaceID, item.LookupDatabaseID, item.LookupDatasetID);
        TParams* params = lookupParamsOf(source);
        if (!params) {
            continue;
        }
        // The call comes first in the "||" for the same reason as in reselectVariants: each item's
        // parameters must be assigned, whatever happened before.
        changed = AssignLookupParams(*params, item.LookupParams, *dataSet) || changed;
        if (!changed || Style != bsGrid || !m_grid) {
            continue;
        }
        for (TColumn& column : m_grid->Columns()) {
            if (!column.LookupDataSource || column.FieldName.compare(item.FieldName, Qt::CaseInsensitive) != 0) {
                continue;
            }
            try {
                TDataSet* old = column.LookupDataSource->DataSet();
                // The new table is opened before the old one is detached and deleted, so an
                // exception here leaves the column with a working list. The data source object
                // stays the same, so the column's pointer to it holds.
                TDataSet* fresh = source->OpenDataSet(column.LookupDataSource);
                column.LookupDataSource->SetDataSet(fresh);
                delete old;
                if (fresh && fresh->Active()) {
                    column.DropDownRows = std::max(dropDownRows(fresh->RecordCount()), 1);
                }
            } catch (const Exception&) {
                // The old list stays until the parameters give one that opens.
            }
        }
    }
}

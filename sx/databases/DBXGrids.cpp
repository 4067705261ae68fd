#include "sx/databases/DBXGrids.h"

#include "sx/databases/FieldViews.h"

#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPalette>

#include <algorithm>

// ---------------------------------------------------------------------------
// Columns and check states

bool TColumn::HasActiveLookup() const
{
    return LookupDataSource && LookupDataSource->DataSet() && LookupDataSource->DataSet()->Active();
}

QString TColumn::LookupDisplayText(const QVariant& key) const
{
    if (!HasActiveLookup() || key.isNull()) {
        return {};
    }
    QStringList parts;
    try {
        TDataSet* table = LookupDataSource->DataSet();
        const QStringList names = SplitFieldNames(ListField);
        const QVariant found = table->Lookup(KeyField, {key}, names.join(QLatin1Char(';')));
        if (found.isNull()) {
            return {};
        }
        const QVariantList values = names.size() == 1 ? QVariantList {found} : found.toList();
        for (const QVariant& value : values) {
            const QString text = value.toString();
            if (!text.isEmpty()) {
                parts << text;
            }
        }
    } catch (const Exception&) {
        // What was collected is what can be shown.
    }
    return parts.join(QStringLiteral(", "));
}

namespace {

// Whether Text is a whole item of the ";"-separated List, ignoring case.
bool isListItem(const QString& text, const QString& list)
{
    const qsizetype at = list.indexOf(text, 0, Qt::CaseInsensitive);
    if (at < 0 || text.isEmpty()) {
        return false;
    }
    const bool starts = at == 0 || list.at(at - 1) == QLatin1Char(';');
    const qsizetype end = at + text.size();
    const bool ends = end == list.size() || list.at(end) == QLatin1Char(';');
    return starts && ends;
}

QString valueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return value.toString();
    }
}

const char* const BlobTexts[] = {"(BLOB)", "(MEMO)", "(GRAPHIC)", "(OLE)", "(blob)", "(memo)", "(graphic)", "(ole)"};

} // namespace

TFieldCheckState FieldCheckState(
    const QVariant& value, TFieldType type, const QString& checked, const QString& unchecked)
{
    if (value.isNull()) {
        return csGrayed;
    }
    if (type == ftBoolean) {
        return value.toBool() ? csChecked : csUnchecked;
    }
    const QString text = valueText(value);
    if (isListItem(text, checked)) {
        return csChecked;
    }
    if (isListItem(text, unchecked)) {
        return csUnchecked;
    }
    return csGrayed;
}

int BlobImageIndex(TFieldType type, bool isNull)
{
    int kind = -1;
    switch (type) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftTypedBinary:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
        kind = 0;
        break;
    case ftMemo:
    case ftFmtMemo:
        kind = 1;
        break;
    case ftGraphic:
        kind = 2;
        break;
    case ftParadoxOle:
    case ftDBaseOle:
        kind = 3;
        break;
    default:
        return -1;
    }
    return isNull ? kind + 4 : kind;
}

// ---------------------------------------------------------------------------
// TDBXGridModel

TDBXGridModel::TDBXGridModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

TDBXGridModel::~TDBXGridModel() = default;

void TDBXGridModel::ColumnsChanged()
{
    reset();
}

void TDBXGridModel::reset()
{
    beginResetModel();
    m_blocks.clear();
    m_blockStarts.clear();
    m_fields.assign(m_columns.size(), nullptr);
    m_rows = 0;
    m_atEnd = true;
    TDataSet* dataSet = Active() ? DataSet() : nullptr;
    if (dataSet) {
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            if (!m_columns[i].Separator && !m_columns[i].FieldName.isEmpty()) {
                m_fields[i] = dataSet->FindField(m_columns[i].FieldName);
            }
        }
        m_blockStarts.push_back(TBookmark()); // the first block starts at the first record
        m_atEnd = false;
    }
    endResetModel();
    if (dataSet && dataSet->State() == dsBrowse) {
        fetchMore({});
    }
}

TField* TDBXGridModel::ColumnField(int column) const
{
    return column >= 0 && std::size_t(column) < m_fields.size() ? m_fields[std::size_t(column)] : nullptr;
}

int TDBXGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TDBXGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

bool TDBXGridModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && !m_atEnd;
}

void TDBXGridModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid() || m_atEnd || !Active() || DataSet()->State() != dsBrowse) {
        return;
    }
    const int index = m_rows / BlockRows;
    auto made = std::make_unique<Block>();
    const bool any = readBlock(index, *made);
    const int rows = any ? made->rows : 0;
    m_atEnd = std::size_t(index) + 1 >= m_blockStarts.size();
    if (rows > 0) {
        beginInsertRows({}, m_rows, m_rows + rows - 1);
        m_rows += rows;
        m_blocks.push_front(std::move(made));
        endInsertRows();
    }
}

bool TDBXGridModel::readBlock(int index, Block& block) const
{
    TDataSet* dataSet = DataSet();
    if (!dataSet || !dataSet->Active() || dataSet->State() != dsBrowse || std::size_t(index) >= m_blockStarts.size()) {
        return false;
    }
    const std::size_t columns = m_columns.size();
    block.index = index;
    block.rows = 0;
    block.values.assign(std::size_t(BlockRows) * columns, QVariant());
    const bool lastKnown = std::size_t(index) + 1 == m_blockStarts.size();
    auto& starts = const_cast<std::vector<TBookmark>&>(m_blockStarts);
    dataSet->VisitRecords(m_blockStarts[std::size_t(index)], BlockRows + 1, [&](TDataSet& records) {
        if (block.rows == BlockRows) {
            // The record after the block starts the next one.
            if (lastKnown) {
                starts.push_back(records.GetBookmark());
            }
            return;
        }
        QVariant* row = block.values.data() + std::size_t(block.rows) * columns;
        for (std::size_t c = 0; c < columns; ++c) {
            if (TField* field = m_fields[c]) {
                row[c] = field->Value();
            }
        }
        ++block.rows;
    });
    ++m_blocksRead;
    return block.rows > 0;
}

const TDBXGridModel::Block* TDBXGridModel::block(int index) const
{
    for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
        if ((*it)->index == index) {
            if (it != m_blocks.begin()) {
                auto found = std::move(*it);
                m_blocks.erase(it);
                m_blocks.push_front(std::move(found));
            }
            return m_blocks.front().get();
        }
    }
    std::unique_ptr<Block> made;
    if (m_blocks.size() >= std::size_t(KeptBlocks)) {
        // The block farthest back in use gives its storage to the new one.
        made = std::move(m_blocks.back());
        m_blocks.pop_back();
    } else {
        made = std::make_unique<Block>();
    }
    if (!readBlock(index, *made)) {
        return nullptr;
    }
    m_blocks.push_front(std::move(made));
    return m_blocks.front().get();
}

int TDBXGridModel::CurrentRow() const
{
    TDataSet* dataSet = Active() ? DataSet() : nullptr;
    return dataSet && !dataSet->IsEmpty() ? int(dataSet->RecNo()) : -1;
}

QVariant TDBXGridModel::CellValue(int row, int column) const
{
    TField* field = ColumnField(column);
    if (!field) {
        return {};
    }
    TDataSet* dataSet = DataSet();
    if (dataSet->State() != dsBrowse && row == CurrentRow()) {
        return field->Value();
    }
    const Block* found = block(row / BlockRows);
    const int inBlock = row % BlockRows;
    if (!found || inBlock >= found->rows) {
        return {};
    }
    return found->values[std::size_t(inBlock) * m_columns.size() + std::size_t(column)];
}

QString TDBXGridModel::displayText(int row, int column, const QVariant& value) const
{
    Q_UNUSED(row)
    const TColumn& c = Column(column);
    TField* field = ColumnField(column);
    const int blob = BlobImageIndex(field->DataType(), value.isNull());
    if (blob >= 0) {
        return QString::fromLatin1(BlobTexts[blob]);
    }
    if (c.HasPickValues()) {
        const qsizetype at = c.PickValues.indexOf(valueText(value));
        return at >= 0 ? c.PickList.at(at) : QString();
    }
    if (c.HasActiveLookup()) {
        return c.LookupDisplayText(value);
    }
    return valueText(value);
}

QVariant TDBXGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) {
        return {};
    }
    const int column = index.column();
    const TColumn& c = Column(column);
    if (c.Separator) {
        return role == Qt::BackgroundRole ? QVariant(QPalette().button()) : QVariant();
    }
    TField* field = ColumnField(column);
    if (!field) {
        return {};
    }
    const bool check = field->DataType() == ftBoolean || c.IsCheckColumn();
    switch (role) {
    case Qt::DisplayRole:
        return check ? QVariant() : QVariant(displayText(index.row(), column, CellValue(index.row(), column)));
    case Qt::EditRole:
        return CellValue(index.row(), column);
    case Qt::CheckStateRole: {
        if (!check) {
            return {};
        }
        const auto state
            = FieldCheckState(CellValue(index.row(), column), field->DataType(), c.ValueChecked, c.ValueUnchecked);
        return state == csChecked ? Qt::Checked : state == csUnchecked ? Qt::Unchecked : Qt::PartiallyChecked;
    }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignVCenter
            | (c.Alignment == 1        ? Qt::AlignRight
                    : c.Alignment == 2 ? Qt::AlignHCenter
                                       : Qt::AlignLeft));
    case SelectedRole:
        return column == m_selectedColumn;
    default:
        return {};
    }
}

Qt::ItemFlags TDBXGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const TColumn& c = Column(index.column());
    TField* field = ColumnField(index.column());
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!field || c.Separator) {
        return result;
    }
    const bool writable = !c.ReadOnly && !field->ReadOnly() && field->IsData() && DataSet()->CanModify();
    const bool check = field->DataType() == ftBoolean || c.IsCheckColumn();
    if (writable && check) {
        result |= Qt::ItemIsUserCheckable;
    } else if (writable && BlobImageIndex(field->DataType(), false) < 0) {
        result |= Qt::ItemIsEditable;
    }
    return result;
}

bool TDBXGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TField* field = ColumnField(index.column());
    if (!field || (role != Qt::EditRole && role != Qt::CheckStateRole)) {
        return false;
    }
    const TColumn& c = Column(index.column());
    TDataSet* dataSet = DataSet();
    QVariant stored = value;
    if (role == Qt::CheckStateRole) {
        const bool on = value.toInt() == Qt::Checked;
        if (field->DataType() == ftBoolean) {
            stored = on;
        } else {
            const QStringList items = (on ? c.ValueChecked : c.ValueUnchecked).split(QLatin1Char(';'));
            stored = items.value(0);
        }
    }
    try {
        SetCurrentRow(index.row());
        if (dataSet->State() == dsBrowse) {
            dataSet->Edit();
        }
        field->SetValue(
            stored.isValid() && stored.toString().isEmpty() && field->DataType() != ftString ? QVariant() : stored);
        dataSet->Post();
    } catch (const Exception&) {
        if (dataSet->State() != dsBrowse) {
            dataSet->Cancel();
        }
        return false;
    }
    return true;
}

QVariant TDBXGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < columnCount()) {
        if (role == Qt::DisplayRole) {
            return Column(section).Title;
        }
        if (role == SelectedRole) {
            return section == m_selectedColumn;
        }
        return {};
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TDBXGridModel::SetCurrentRow(int row)
{
    TDataSet* dataSet = Active() ? DataSet() : nullptr;
    if (!dataSet || row < 0 || row == CurrentRow()) {
        return;
    }
    m_moving = true;
    auto done = qScopeGuard([this] { m_moving = false; });
    const int distance = row - CurrentRow();
    const std::size_t start = std::size_t(row / BlockRows);
    if (std::abs(distance) > BlockRows && start < m_blockStarts.size() && !m_blockStarts[start].isEmpty()) {
        // A far row is reached from the start of its block, not record by record.
        dataSet->GotoBookmark(m_blockStarts[start]);
        dataSet->MoveBy(row - CurrentRow());
    } else {
        dataSet->MoveBy(distance);
    }
}

void TDBXGridModel::SetSelectedColumn(int column)
{
    column = std::clamp(column, -1, columnCount() - 1);
    if (column != m_selectedColumn) {
        m_selectedColumn = column;
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, std::max(columnCount() - 1, 0));
    }
}

void TDBXGridModel::ActiveChanged()
{
    reset();
}

void TDBXGridModel::DataSetChanged()
{
    reset();
}

void TDBXGridModel::LayoutChanged()
{
    reset();
}

void TDBXGridModel::DataSetScrolled(int distance)
{
    Q_UNUSED(distance)
    if (!m_moving) {
        Q_EMIT CurrentRowChanged(CurrentRow());
    }
}

void TDBXGridModel::RecordChanged(TField* field)
{
    Q_UNUSED(field)
    const int row = CurrentRow();
    if (row >= 0 && row < m_rows) {
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
}

// ---------------------------------------------------------------------------
// TDBXGridDelegate

TDBXGridDelegate::TDBXGridDelegate(TDBXGrid* grid)
    : QStyledItemDelegate(grid)
    , m_grid(grid)
{
}

namespace {

// The keys and texts of a lookup table, read from its first record.
void fillLookup(QComboBox& combo, const TColumn& column)
{
    TDataSet* table = column.LookupDataSource->DataSet();
    TField* key = table->FindField(column.KeyField);
    const QStringList names = SplitFieldNames(column.ListField);
    if (!key) {
        return;
    }
    for (table->First(); !table->Eof(); table->Next()) {
        QStringList parts;
        for (const QString& name : names) {
            if (TField* field = table->FindField(name); field && !field->AsString().isEmpty()) {
                parts << field->AsString();
            }
        }
        combo.addItem(parts.join(QStringLiteral(", ")), key->Value());
    }
}

} // namespace

QWidget* TDBXGridDelegate::createEditor(
    QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TColumn& column = m_grid->GridModel()->Column(index.column());
    if (!column.PickList.isEmpty() || column.HasActiveLookup()) {
        auto* combo = new QComboBox(parent);
        combo->setMaxVisibleItems(std::max(column.DropDownRows, 1));
        if (!column.PickList.isEmpty()) {
            combo->addItems(column.PickList);
        } else {
            fillLookup(*combo, column);
        }
        return combo;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void TDBXGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    const TColumn& column = m_grid->GridModel()->Column(index.column());
    const QVariant value = index.data(Qt::EditRole);
    if (value.isNull()) {
        combo->setCurrentIndex(-1);
    } else if (column.HasPickValues()) {
        combo->setCurrentIndex(int(column.PickValues.indexOf(value.toString())));
    } else if (!column.PickList.isEmpty()) {
        combo->setCurrentIndex(int(column.PickList.indexOf(value.toString())));
    } else {
        combo->setCurrentIndex(combo->findData(value));
    }
}

void TDBXGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    const int at = combo->currentIndex();
    if (at < 0) {
        return;
    }
    const TColumn& column = m_grid->GridModel()->Column(index.column());
    if (!column.PickList.isEmpty()) {
        // A chosen text stores its value when there is one for every text.
        model->setData(index, at < column.PickValues.size() ? column.PickValues.at(at) : combo->itemText(at));
    } else {
        model->setData(index, combo->itemData(at));
    }
}

void TDBXGridDelegate::updateEditorGeometry(
    QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    const TColumn& column = m_grid->GridModel()->Column(index.column());
    if (auto* combo = qobject_cast<QComboBox*>(editor); combo && column.DropDownWidth > 0) {
        combo->view()->setMinimumWidth(column.DropDownWidth);
    }
}

// ---------------------------------------------------------------------------
// TDBXGrid

TDBXGrid::TDBXGrid(QWidget* parent)
    : QTableView(parent)
    , m_model(new TDBXGridModel(this))
{
    setModel(m_model);
    setItemDelegate(new TDBXGridDelegate(this));
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    // Separator columns are a few pixels wide.
    horizontalHeader()->setMinimumSectionSize(4);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(
        QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBXGrid::titleClicked);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (!m_following) {
            Q_EMIT ColumnResized(column, width);
        }
    });
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this,
        [this](int, int from, int to) { Q_EMIT ColumnMoved(from, to); });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        if (!m_following && current.isValid()) {
            m_model->SetCurrentRow(current.row());
        }
    });
    connect(m_model, &TDBXGridModel::CurrentRowChanged, this, &TDBXGrid::currentRowChanged);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { ColumnsChanged(); });
}

TDBXGrid::~TDBXGrid()
{
    m_model->SetDataSource(nullptr);
}

void TDBXGrid::SetDataSource(TDataSource* source)
{
    m_model->SetDataSource(source);
    m_model->ColumnsChanged();
}

void TDBXGrid::ColumnsChanged()
{
    m_following = true;
    auto done = qScopeGuard([this] { m_following = false; });
    const auto& columns = m_model->Columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        setColumnWidth(int(i), columns[i].Width);
    }
}

void TDBXGrid::SetReadOnly(bool value)
{
    m_readOnly = value;
    setEditTriggers(value
            ? QAbstractItemView::NoEditTriggers
            : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
}

TField* TDBXGrid::SelectedField() const
{
    return m_model->ColumnField(currentIndex().column());
}

void TDBXGrid::titleClicked(int section)
{
    if (ColumnSelect && m_model->ColumnField(section)) {
        m_model->SetSelectedColumn(m_model->SelectedColumn() == section ? -1 : section);
    }
}

void TDBXGrid::currentRowChanged(int row)
{
    m_following = true;
    auto done = qScopeGuard([this] { m_following = false; });
    while (row >= m_model->rowCount() && m_model->canFetchMore({})) {
        m_model->fetchMore({});
    }
    const int column = std::max(currentIndex().column(), 0);
    setCurrentIndex(m_model->index(row, column));
}

void TDBXGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid()) {
        setCurrentIndex(at);
    }
    TField* field = SelectedField();
    const TFieldType type = field ? (field->BlobType != ftUnknown ? field->BlobType : field->DataType()) : ftUnknown;
    if (type == ftMemo) {
        ShowMemoFieldView(field->DataSet(), field, /*withNavigation=*/true);
    } else if (type == ftGraphic) {
        ShowImageFieldView(field->DataSet(), field, /*withNavigation=*/true);
    } else {
        QTableView::mouseDoubleClickEvent(event);
    }
}

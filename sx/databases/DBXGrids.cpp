/*
 * Shows a data set in a table view. The model reads the records in blocks and keeps a bookmark to
 * the start of each block reached, so a dropped block can be read again. Painting asks the model
 * for cell values, which come from a block or, for the record being edited, from the fields. Row
 * moves travel both ways between view and data set; m_following in the grid and m_moving in the
 * model stop a move from echoing back. Edits go from the delegate through setData, which moves to
 * the record, stores the value and posts it.
 */
#include "sx/databases/DBXGrids.h"

#include "sx/controls/FrmtText.h"
#include "sx/databases/FieldViews.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <qdrawutil.h>

#include <algorithm>
#include <array>

// ---------------------------------------------------------------------------
// Columns and check states

bool TColumn::HasActiveLookup() const
{
    return LookupDataSource && LookupDataSource->DataSet() && LookupDataSource->DataSet()->Active();
}

// Finds the lookup record by key and joins its list fields with commas, leaving out empty ones:
// the fields Oslo, empty and Norway read as Oslo, Norway. No active lookup, a null key or no match
// gives an empty text.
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
        // Lookup returns the bare value for one field name and a list for several, so the single
        // value is wrapped to share the loop.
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

// A column's alignment code (0 left, 1 right, 2 centre) as Qt's.
Qt::Alignment alignmentOf(std::uint8_t alignment)
{
    return alignment == 1 ? Qt::AlignRight : alignment == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
}

// Whether Text is a whole item of the ";"-separated List, ignoring case.
bool isListItem(const QString& text, const QString& list)
{
    const qsizetype at = list.indexOf(text, 0, Qt::CaseInsensitive);
    // indexOf finds an empty text at position 0. Without the check for it, an empty value would
    // count as an item of an empty list.
    if (at < 0 || text.isEmpty()) {
        return false;
    }
    const bool starts = at == 0 || list.at(at - 1) == QLatin1Char(';');
    const qsizetype end = at + text.size();
    const bool ends = end == list.size() || list.at(end) == QLatin1Char(';');
    return starts && ends;
}

// This text serves both for display and for comparing values with pick values and check lists, so
// a change here changes what matches. Booleans compare as True and False, and a double of 1.0 as
// 1. Fifteen digits show 0.1 as 0.1, where seventeen would give 0.10000000000000001.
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

} // namespace

// ---------------------------------------------------------------------------
// The grid's images

namespace {

constexpr int ImageSide = 16;

// The names stand in image number order: four blob kinds, the same four for empty fields, then the
// check states. BlobImageIndex and drawImage rely on that order as well.
const char* const ImageNames[DBXGridImageCount]
    = {"SX_DBG_BLOB", "SX_DBG_MEMO", "SX_DBG_PICT", "SX_DBG_OLE", "SX_DBG_BLOB_EMPTY", "SX_DBG_MEMO_EMPTY",
        "SX_DBG_PICT_EMPTY", "SX_DBG_OLE_EMPTY", "SX_DBG_CHECKED", "SX_DBG_UNCHECKED", "SX_DBG_GRAYED"};

const QColor Ink(0x40, 0x40, 0x40);
const QColor EmptyInk(0xA0, 0xA0, 0xA0);

// A sheet of paper with a folded corner. An empty field's image is the
// dotted outline with its content faded, so that each kind stays known.
void drawSheet(QPainter& p, bool empty)
{
    QPainterPath sheet;
    // The coordinates end in .5 so that a one-pixel pen runs through pixel centres and the outline
    // covers whole pixels.
    sheet.moveTo(2.5, 0.5);
    sheet.lineTo(10.5, 0.5);
    sheet.lineTo(13.5, 3.5);
    sheet.lineTo(13.5, 15.5);
    sheet.lineTo(2.5, 15.5);
    sheet.closeSubpath();
    QPen pen(empty ? EmptyInk : Ink);
    if (empty) {
        pen.setStyle(Qt::DotLine);
    }
    p.setPen(pen);
    p.setBrush(empty ? QBrush(Qt::NoBrush) : QBrush(Qt::white));
    p.drawPath(sheet);
    p.drawLine(QPointF(10.5, 0.5), QPointF(10.5, 3.5));
    p.drawLine(QPointF(10.5, 3.5), QPointF(13.5, 3.5));
}

QColor faded(const QColor& color, bool empty)
{
    return empty ? QColor(0xC8, 0xC8, 0xC8) : color;
}

void drawBlob(QPainter& p, bool empty)
{
    drawSheet(p, empty);
    // Rows of bits.
    static const char* const bits[] = {"10110", "01101", "11010", "10011", "01110"};
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            // A field with data shows ones dark and zeros light blue, an empty one the ones alone
            // in pale grey. The one-pixel squares stand two apart, at x 4 to 12, which leaves a
            // gap between neighbours.
            if (bits[r][c] == '1' || !empty) {
                p.fillRect(QRect(4 + 2 * c, 5 + 2 * r, 1, 1),
                    faded(bits[r][c] == '1' ? Ink : QColor(0x9A, 0xB8, 0xD8), empty));
            }
        }
    }
}

void drawMemo(QPainter& p, bool empty)
{
    drawSheet(p, empty);
    p.setPen(faded(QColor(0x20, 0x40, 0xA0), empty));
    const int widths[] = {7, 8, 6, 8, 5};
    for (int r = 0; r < 5; ++r) {
        p.drawLine(4, 5 + 2 * r, 4 + widths[r], 5 + 2 * r);
    }
}

void drawPicture(QPainter& p, bool empty)
{
    const QRectF frame(0.5, 2.5, 15, 11);
    QPen pen(empty ? EmptyInk : Ink);
    if (empty) {
        pen.setStyle(Qt::DotLine);
    }
    p.setPen(pen);
    p.setBrush(empty ? QBrush(Qt::NoBrush) : QBrush(QColor(0x9C, 0xD0, 0xF8)));
    p.drawRect(frame);
    p.setPen(Qt::NoPen);
    p.setBrush(faded(QColor(0xF8, 0xD0, 0x20), empty));
    p.drawEllipse(QRectF(10, 4, 3.5, 3.5));
    QPainterPath hill;
    hill.moveTo(1, 13);
    hill.lineTo(5.5, 7);
    hill.lineTo(9, 11);
    hill.lineTo(11, 9);
    hill.lineTo(15, 13);
    hill.closeSubpath();
    p.setBrush(faded(QColor(0x30, 0x90, 0x30), empty));
    p.drawPath(hill);
}

void drawOle(QPainter& p, bool empty)
{
    drawSheet(p, empty);
    // An embedded object: a framed block of three colours.
    p.setPen(empty ? EmptyInk : Ink);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(4.5, 6.5, 7, 7));
    if (empty) {
        return;
    }
    p.fillRect(QRect(5, 7, 3, 3), QColor(0xD0, 0x30, 0x30));
    p.fillRect(QRect(8, 7, 3, 3), QColor(0x30, 0xA0, 0x30));
    p.fillRect(QRect(5, 10, 6, 3), QColor(0x30, 0x50, 0xD0));
}

void drawCheck(QPainter& p, TFieldCheckState state)
{
    const QRectF box(1.5, 1.5, 13, 13);
    p.setPen(QColor(0x70, 0x70, 0x70));
    p.setBrush(state == csGrayed ? QColor(0xD8, 0xD8, 0xD8) : QColor(Qt::white));
    p.drawRect(box);
    if (state == csUnchecked) {
        return;
    }
    QPen mark(state == csGrayed ? QColor(0x90, 0x90, 0x90) : QColor(Qt::black), 2);
    mark.setCapStyle(Qt::SquareCap);
    mark.setJoinStyle(Qt::MiterJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    const QPointF tick[] = {{4.5, 8}, {6.5, 10.5}, {11.5, 5}};
    p.drawPolyline(tick, 3);
}

QImage drawImage(int index)
{
    QImage image(ImageSide, ImageSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Only the check images, which start at giChecked, are smoothed for their slanted tick; the
    // blob images before them are drawn with hard edges.
    p.setRenderHint(QPainter::Antialiasing, index >= giChecked);
    const bool empty = index >= giBlobEmpty && index <= giOleEmpty;
    switch (TDBXGridImage(index)) {
    case giBlob:
    case giBlobEmpty:
        drawBlob(p, empty);
        break;
    case giMemo:
    case giMemoEmpty:
        drawMemo(p, empty);
        break;
    case giPict:
    case giPictEmpty:
        drawPicture(p, empty);
        break;
    case giOle:
    case giOleEmpty:
        drawOle(p, empty);
        break;
    case giChecked:
        drawCheck(p, csChecked);
        break;
    case giUnchecked:
        drawCheck(p, csUnchecked);
        break;
    case giGrayed:
        drawCheck(p, csGrayed);
        break;
    }
    return image;
}

} // namespace

const QImage& DBXGridImage(int index)
{
    static const std::array<QImage, DBXGridImageCount> images = [] {
        std::array<QImage, DBXGridImageCount> made;
        for (int i = 0; i < DBXGridImageCount; ++i) {
            made[std::size_t(i)] = drawImage(i);
        }
        return made;
    }();
    // An index out of range is clamped rather than refused: -1 gives image 0, and one that is too
    // large gives the last image.
    return images.at(std::size_t(std::clamp(index, 0, DBXGridImageCount - 1)));
}

QString DBXGridImageName(int index)
{
    return index >= 0 && index < DBXGridImageCount ? QString::fromLatin1(ImageNames[index]) : QString();
}

TDBXGridImage CheckStateImage(TFieldCheckState state)
{
    switch (state) {
    case csChecked:
        return giChecked;
    case csUnchecked:
        return giUnchecked;
    default:
        return giGrayed;
    }
}

// ---------------------------------------------------------------------------
// Incremental search of the pick list

int TPickListSearch::KeyPress(QChar key, std::int64_t nowMs, const QStringList& items)
{
    // Adds the key to the text typed so far and returns the first item that starts with it, -1
    // when none does, or -2 for a key that is no search character. With the items Red, Green and
    // Grey, typing g, r, e stays on item 1 and a following y moves to item 2.
    if (key == QLatin1Char('\b') || key == QChar(0x1B)) {
        m_text.clear();
        return -2;
    }
    // Backspace and Esc lie below 0x20 too and so are handled before this test. The null
    // character, which eventFilter passes for keys without a text, ends here as -2.
    if (key.unicode() < 0x20 || key.unicode() > 0x44F) {
        return -2;
    }
    // A pause longer than RestartMs starts a new text. The time is noted even for a key that finds
    // nothing, so quick typing goes on extending a text that has no match.
    if (nowMs - m_last > RestartMs) {
        m_text.clear();
    }
    m_last = nowMs;
    if (m_text.size() < MaxLength) {
        m_text += key;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).startsWith(m_text, Qt::CaseInsensitive)) {
            return int(i);
        }
    }
    return -1;
}

// Null and unlisted values are grayed. A Boolean decides by itself; other types compare their text
// with the two lists, the checked one first, so a value that matches both is checked. With the
// lists Y;1 and N;0, a 1 is checked, n is unchecked and X is grayed.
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

// Returns -1 for field types without an image, which the model uses as its test for a blob cell.
// The image for a null field lies four places after the one for a filled field: a null ftGraphic
// gives 2 + 4 = 6.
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

namespace {

// The type that chooses a field's image: the blob type a browser item gave it
// (a memo or a picture kept in a plain blob column), else its own.
TFieldType fieldImageType(const TField& field)
{
    return field.BlobType != ftUnknown ? field.BlobType : field.DataType();
}

} // namespace

TDBXGridModel::TDBXGridModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

TDBXGridModel::~TDBXGridModel() = default;

void TDBXGridModel::ColumnsChanged()
{
    reset();
}

// Drops the cached blocks and bookmarks and starts again with the first block. The field pointers
// are looked up anew as well, since a changed layout may have replaced the field objects they
// point to.
void TDBXGridModel::reset()
{
    beginResetModel();
    m_blocks.clear();
    m_blockStarts.clear();
    m_recordFields.clear();
    m_columnSlots.assign(m_columns.size(), -1);
    m_rows = 0;
    m_atEnd = true;
    TDataSet* dataSet = Active() ? DataSet() : nullptr;
    if (dataSet) {
        findFields(*dataSet);
        m_blockStarts.push_back(TBookmark()); // the first block starts at the first record
        m_atEnd = false;
    }
    endResetModel();
    // Rows are inserted after the reset has ended, because an insertion must not be announced
    // inside a reset. A data set in edit or insert state is not read here, as readBlock works in
    // browse state only.
    if (dataSet && dataSet->State() == dsBrowse) {
        fetchMore({});
    }
}

// Builds the list of fields read per record and maps each column to a position in it. With data
// fields ID and NAME and columns NAME, TOTAL (calculated) and NAME, the list becomes ID, NAME,
// TOTAL and the slots 1, 2, 1. Separators and columns without a field keep -1.
void TDBXGridModel::findFields(TDataSet& dataSet)
{
    // The data fields serve the hooks that ask for a record's key; a column
    // may show a calculated or lookup field too.
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        if (dataSet.Fields(i)->FieldKind() == fkData) {
            m_recordFields.push_back(dataSet.Fields(i));
        }
    }
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].Separator || m_columns[i].FieldName.isEmpty()) {
            continue;
        }
        TField* field = dataSet.FindField(m_columns[i].FieldName);
        if (!field) {
            continue;
        }
        auto at = std::find(m_recordFields.begin(), m_recordFields.end(), field);
        if (at == m_recordFields.end()) {
            at = m_recordFields.insert(m_recordFields.end(), field);
        }
        m_columnSlots[i] = int(at - m_recordFields.begin());
    }
}

TField* TDBXGridModel::ColumnField(int column) const
{
    if (column < 0 || std::size_t(column) >= m_columnSlots.size() || m_columnSlots[std::size_t(column)] < 0) {
        return nullptr;
    }
    return m_recordFields[std::size_t(m_columnSlots[std::size_t(column)])];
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
    // The blocks before the last are full, so the row count divided by the block size is the next
    // block's number. With blocks of 100 and 250 records, successive calls read blocks 0, 1 and 2
    // and end with 250 rows.
    const int index = m_rows / BlockRows;
    auto made = std::make_unique<Block>();
    const bool any = readBlock(index, *made);
    const int rows = any ? made->rows : 0;
    // readBlock adds a bookmark for the following block when a record lies beyond this one. No
    // further bookmark means the data ends here, which also covers a last block that is exactly
    // full.
    m_atEnd = std::size_t(index) + 1 >= m_blockStarts.size();
    if (rows > 0) {
        beginInsertRows({}, m_rows, m_rows + rows - 1);
        m_rows += rows;
        m_blocks.push_front(std::move(made));
        endInsertRows();
    }
}

// Copies the field values of up to BlockRows records, starting at the block's bookmark, and asks
// for one record more to learn whether another block follows. It works in browse state only and
// needs the block's bookmark, so a new block can be reached only after the one before it has been
// read. False also stands for a block without records.
bool TDBXGridModel::readBlock(int index, Block& block) const
{
    TDataSet* dataSet = DataSet();
    if (!dataSet || !dataSet->Active() || dataSet->State() != dsBrowse || std::size_t(index) >= m_blockStarts.size()) {
        return false;
    }
    const std::size_t columns = m_recordFields.size();
    block.index = index;
    block.rows = 0;
    // A recycled block still holds old values; assigning nulls clears them and leaves the tail of
    // a short block null.
    block.values.assign(std::size_t(BlockRows) * columns, QVariant());
    // A bookmark is added only while the last known block is read. Reading an older one again
    // would otherwise append a start that is already in the list and upset the numbering of the
    // blocks.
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
            row[c] = m_recordFields[c]->Value();
        }
        ++block.rows;
    });
    ++m_blocksRead;
    return block.rows > 0;
}

// Returns the block with its values, moved to the front so that the list runs from most to least
// recently used. The pointer holds until a later call reads another block, which may take over its
// storage. Null means the block could not be read, for instance during an edit.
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

QVariant TDBXGridModel::slotValue(int row, int slot) const
{
    TField* field = m_recordFields[std::size_t(slot)];
    // While a record is edited its new values live in the fields alone, and a cached block still
    // has the old ones.
    if (DataSet()->State() != dsBrowse && row == CurrentRow()) {
        return field->Value();
    }
    const Block* found = block(row / BlockRows);
    const int inBlock = row % BlockRows;
    if (!found || inBlock >= found->rows) {
        return {};
    }
    // Values lie record after record in one array. With blocks of 100 and 3 fields, slot 1 of row
    // 205 is in block 2, record 5, and so is element 5 * 3 + 1 = 16.
    return found->values[std::size_t(inBlock) * m_recordFields.size() + std::size_t(slot)];
}

QVariant TDBXGridModel::CellValue(int row, int column) const
{
    if (!ColumnField(column)) {
        return {};
    }
    return slotValue(row, m_columnSlots[std::size_t(column)]);
}

// Reaches data fields that have no column too, since findFields puts them in the list first. The
// name is compared ignoring case; an unknown name or a row not read yet gives an invalid value.
QVariant TDBXGridModel::RecordValue(int row, const QString& fieldName) const
{
    if (!Active() || row < 0 || row >= m_rows) {
        return {};
    }
    for (std::size_t slot = 0; slot < m_recordFields.size(); ++slot) {
        if (m_recordFields[slot]->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0) {
            return slotValue(row, int(slot));
        }
    }
    return {};
}

QVariant TDBXGridRecord::Value(const QString& fieldName) const
{
    return m_model.RecordValue(m_row, fieldName);
}

QString TDBXGridModel::displayText(int row, int column, const QVariant& value) const
{
    Q_UNUSED(row)
    const TColumn& c = Column(column);
    // Pick values come before the lookup, and the lookup before the plain text. With pick values,
    // an unlisted value shows as empty instead of in its raw form.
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
    // A cell counts as a blob image, a check or a text. Blob goes before check, so a memo column
    // with check values is still an image cell. flags makes the same distinction, and the two must
    // stay in agreement.
    const int blob = BlobImageIndex(fieldImageType(*field), false);
    const bool check = blob < 0 && (field->DataType() == ftBoolean || c.IsCheckColumn());
    switch (role) {
    case Qt::DisplayRole:
        return check || blob >= 0 ? QVariant()
                                  : QVariant(displayText(index.row(), column, CellValue(index.row(), column)));
    case ImageRole: {
        if (blob >= 0) {
            return BlobImageIndex(fieldImageType(*field), CellValue(index.row(), column).isNull());
        }
        // A check cell of a Boolean field reports -1 here, which makes the delegate draw the
        // style's own box instead of one of the grid's images.
        if (check && field->DataType() != ftBoolean) {
            return int(CheckStateImage(
                FieldCheckState(CellValue(index.row(), column), field->DataType(), c.ValueChecked, c.ValueUnchecked)));
        }
        return -1;
    }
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
        return int(Qt::AlignVCenter | alignmentOf(c.Alignment));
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
    const bool blob = BlobImageIndex(fieldImageType(*field), false) >= 0;
    const bool check = !blob && (field->DataType() == ftBoolean || c.IsCheckColumn());
    // Check cells become checkable but not editable, so that no text editor opens over the box.
    // Blob cells get neither flag.
    if (writable && check) {
        result |= Qt::ItemIsUserCheckable;
    } else if (writable && !blob) {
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
    // The check state is turned into the stored form: a Boolean, or the first item of the list for
    // the new state. With the checked values Y;1, turning the box on stores Y.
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
        // The data set writes to its current record, so the cell's record must become current
        // before Edit and SetValue.
        SetCurrentRow(index.row());
        if (dataSet->State() == dsBrowse) {
            dataSet->Edit();
        }
        // An empty text clears a field that is not a string: emptying a number cell stores null.
        // An ftString field keeps the empty text.
        field->SetValue(
            stored.isValid() && stored.toString().isEmpty() && field->DataType() != ftString ? QVariant() : stored);
        dataSet->Post();
    } catch (const Exception&) {
        // A refused value or post must not leave the record half edited. Cancelling takes the data
        // set back to browse state, the state in which blocks can be read.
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
    // The data set may answer the move with a scroll notice. m_moving keeps DataSetScrolled from
    // passing it on to the view, which asked for the move.
    m_moving = true;
    auto done = qScopeGuard([this] { m_moving = false; });
    const int distance = row - CurrentRow();
    const std::size_t start = std::size_t(row / BlockRows);
    // With blocks of 100, going from row 0 to row 730 jumps to the start of block 7 and then steps
    // 30 records. The first block has an empty bookmark, so rows in it are reached by steps alone.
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
    // The whole row is announced whichever field changed, because lookup or calculated columns may
    // depend on it. A row not read yet is unknown to the view and is passed over.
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
    // The caller has checked HasActiveLookup, so source and data set exist here. The walk moves
    // the table's own cursor and ends past the last record.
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
        // The text is joined as in LookupDisplayText, so the list reads like the cells. The key
        // goes along as item data, which setModelData stores.
        combo.addItem(parts.join(QStringLiteral(", ")), key->Value());
    }
}

} // namespace

namespace {

// The rectangle of an image or check box of the given side centred in a cell.
QRect centred(const QRect& cell, int side)
{
    return QRect(cell.x() + (cell.width() - side) / 2, cell.y() + (cell.height() - side) / 2, side, side);
}

} // namespace

void TDBXGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    // Without focus the selected cells are shown unselected, unless the options ask otherwise;
    // RecordSelected below can still mark the row.
    if ((opt.state & QStyle::State_Selected) && !m_grid->ShowsSelection()) {
        // The view has filled the row's panel as selected already.
        opt.state &= ~QStyle::State_Selected;
        painter->fillRect(opt.rect, opt.palette.brush(QPalette::Base));
    }
    // The hook behind RecordSelected runs for each painted cell and not once per row, so a slow
    // hook slows down painting.
    if (m_grid->RecordSelected(index.row())) {
        opt.state |= QStyle::State_Selected;
    }
    const TColumn& column = m_grid->GridModel()->Column(index.column());
    // This test must come before the image test: such a column returns no value for ImageRole, and
    // toInt would read that as 0, the number of an image.
    if (column.Separator || !m_grid->GridModel()->ColumnField(index.column())) {
        // A column without a field is a raised block.
        qDrawShadePanel(painter, opt.rect, opt.palette, /*sunken=*/false, 1, &opt.palette.brush(QPalette::Button));
        return;
    }
    if (index.data(TDBXGridModel::ImageRole).toInt() >= 0 || index.data(Qt::CheckStateRole).isValid()) {
        paintImageCell(painter, opt, index);
        return;
    }
    QStyledItemDelegate::paint(painter, opt, index);
}

// Painting and the hit test in editorEvent share this rectangle, so the clickable area is the box
// as drawn. A 16-pixel image in a cell of 100 by 24 at the origin lies at x 42, y 4.
QRect TDBXGridDelegate::checkBoxRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int image = index.data(TDBXGridModel::ImageRole).toInt();
    if (image >= 0) {
        return centred(option.rect, DBXGridImage(image).width());
    }
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    return centred(option.rect, style->pixelMetric(QStyle::PM_IndicatorWidth, &option, widget));
}

void TDBXGridDelegate::paintImageCell(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool highlighted = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    painter->fillRect(option.rect, option.palette.brush(group, highlighted ? QPalette::Highlight : QPalette::Base));
    const int image = index.data(TDBXGridModel::ImageRole).toInt();
    if (image >= 0) {
        painter->drawImage(checkBoxRect(option, index), DBXGridImage(image));
    } else {
        // A Boolean field: the style's own check box.
        QStyleOptionViewItem box(option);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        box.rect = checkBoxRect(option, index);
        // The focus frame is drawn around the whole cell below, so the box itself must not show
        // one.
        box.state &= ~QStyle::State_HasFocus;
        const auto state = Qt::CheckState(index.data(Qt::CheckStateRole).toInt());
        box.state |= state == Qt::Checked ? QStyle::State_On
            : state == Qt::Unchecked      ? QStyle::State_Off
                                          : QStyle::State_NoChange;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, widget);
    }
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = option.rect.adjusted(1, 1, -1, -1);
        focus.backgroundColor = option.palette.color(group, highlighted ? QPalette::Highlight : QPalette::Base);
        const QWidget* widget = option.widget;
        (widget ? widget->style() : QApplication::style())
            ->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

bool TDBXGridDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!(index.flags() & Qt::ItemIsUserCheckable)) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    // A click on the box in the middle of the cell, or Space, turns it (a
    // click elsewhere only makes the cell current); a grayed box becomes checked.
    bool toggle = false;
    if (event->type() == QEvent::MouseButtonRelease) {
        toggle = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
            && checkBoxRect(option, index).contains(static_cast<QMouseEvent*>(event)->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        toggle = key == Qt::Key_Space || key == Qt::Key_Select;
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        // Consumed without a change; the button release that follows is treated like that of a
        // single click.
        return true;
    }
    if (!toggle) {
        return false;
    }
    const bool checked = Qt::CheckState(index.data(Qt::CheckStateRole).toInt()) == Qt::Checked;
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

bool TDBXGridDelegate::eventFilter(QObject* watched, QEvent* event)
{
    auto* list = qobject_cast<QAbstractItemView*>(watched);
    if (list && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Keys without a single character, such as the arrows, become the null character; KeyPress
        // answers -2 for it and the list handles the key itself.
        const QChar typed = key == Qt::Key_Backspace ? QChar(u'\b')
            : key == Qt::Key_Escape                  ? QChar(0x1B)
            : text.size() == 1                       ? text.at(0)
                                                     : QChar();
        QStringList items;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            items << list->model()->index(row, 0).data().toString();
        }
        const int found = m_search.KeyPress(typed, m_grid->Clock(), items);
        if (found >= 0) {
            list->setCurrentIndex(list->model()->index(found, 0));
        }
        // Search characters are consumed; Esc still closes the list.
        return found != -2;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

QWidget* TDBXGridDelegate::createEditor(
    QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TColumn& column = m_grid->GridModel()->Column(index.column());
    // The pick list goes before the lookup. setEditorData and setModelData choose in the same
    // order and have to stay in step with this.
    if (!column.PickList.isEmpty() || column.HasActiveLookup()) {
        auto* combo = new QComboBox(parent);
        combo->setMaxVisibleItems(std::max(column.DropDownRows, 1));
        if (!column.PickList.isEmpty()) {
            combo->addItems(column.PickList);
            m_search.Clear();
            combo->view()->installEventFilter(const_cast<TDBXGridDelegate*>(this));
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
    // A value that the list does not hold leaves no line chosen, and setModelData then stores
    // nothing, so opening and closing the editor keeps such a value.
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
    // With the texts Low and High and the values 1 and 2, choosing High stores 2; without values
    // it stores High. A lookup stores the key of the chosen line.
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
    static const QElapsedTimer s_clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    Clock = [] { return std::int64_t(s_clock.elapsed()); };
    ConfirmDelete = [this](const QString& question) {
        return QMessageBox::question(this, QString(), question, QMessageBox::Ok | QMessageBox::Cancel)
            == QMessageBox::Ok;
    };
    // The order matters: the selection model connected below comes with setModel, and the header
    // has to be replaced before its signals are connected, or the connections would belong to
    // objects no longer in use.
    setHorizontalHeader(new TDBXGridHeader(this));
    setModel(m_model);
    setItemDelegate(new TDBXGridDelegate(this));
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    // Separator columns are a few pixels wide.
    horizontalHeader()->setMinimumSectionSize(4);
    SetOptions(DefaultDBGridOptions);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBXGrid::titleClicked);
    // m_following is set while ColumnsChanged applies the stored widths, so those changes are not
    // reported as a resizing of the column.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (!m_following) {
            Q_EMIT ColumnResized(column, width);
        }
    });
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this,
        [this](int, int from, int to) { Q_EMIT ColumnMoved(from, to); });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        // While the grid follows the data set, the new current row came from there and is not sent
        // back.
        if (!m_following && current.isValid()) {
            m_model->SetCurrentRow(current.row());
        }
    });
    connect(m_model, &TDBXGridModel::CurrentRowChanged, this, &TDBXGrid::currentRowChanged);
    // A reset gives the header new sections, so the stored widths are applied again. The view
    // connected its own reset handling in setModel, so that runs before this.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { ColumnsChanged(); });
}

TDBXGrid::~TDBXGrid()
{
    // Detached while the grid is still whole: a reset caused by this reaches ColumnsChanged, and
    // later notices would meet a grid that is partly destroyed.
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
    applyEditing();
}

void TDBXGrid::SetOptions(TDBGridOptions options)
{
    m_options = options;
    horizontalHeader()->setVisible(options & dgTitles);
    verticalHeader()->setVisible(options & dgIndicator);
    const bool resizable = options & dgColumnResize;
    horizontalHeader()->setSectionResizeMode(resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(resizable);
    // The view draws both kinds of line or none: the grid draws its own.
    setShowGrid(false);
    setTabKeyNavigation(options & dgTabs);
    setSelectionBehavior(options & dgRowSelect ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    setSelectionMode(
        options & dgMultiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    applyEditing();
}

void TDBXGrid::applyEditing()
{
    QAbstractItemView::EditTriggers triggers = QAbstractItemView::NoEditTriggers;
    // Editing needs both the option and a grid that is not read-only, so SetReadOnly and
    // SetOptions both end here and may be called in either order.
    if (!m_readOnly && (m_options & dgEditing)) {
        triggers
            = QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed;
        if (m_options & dgAlwaysShowEditor) {
            triggers |= QAbstractItemView::CurrentChanged;
        }
    }
    setEditTriggers(triggers);
}

bool TDBXGrid::ShowsSelection() const
{
    const QWidget* focused = QApplication::focusWidget();
    // An open editor is a child of the grid and takes the focus from it, so a focused descendant
    // counts as the grid having the focus.
    return (m_options & dgAlwaysShowSelection) || focused == this || isAncestorOf(focused);
}

void TDBXGrid::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    paintLines();
}

void TDBXGrid::paintLines()
{
    const bool columnLines = m_options & dgColLines;
    const bool rowLines = m_options & dgRowLines;
    const int rows = m_model->rowCount();
    const int columns = m_model->columnCount();
    if ((!columnLines && !rowLines) || rows == 0 || columns == 0) {
        return;
    }
    // As the view draws its grid: on the last pixel of each cell, as far as the cells reach.
    const int width = viewport()->width();
    const int height = viewport()->height();
    // Moved columns make visual and logical order differ, so the rightmost column is looked up.
    // With three columns of 50 pixels in a viewport of 400, columnAt(399) is -1 and the lines end
    // at pixel 149.
    const int lastColumn = horizontalHeader()->logicalIndex(columns - 1);
    const int right
        = columnAt(width - 1) >= 0 ? width - 1 : columnViewportPosition(lastColumn) + columnWidth(lastColumn) - 1;
    const int lastRow = rowAt(height - 1);
    const int bottom = lastRow >= 0 ? height - 1 : rowViewportPosition(rows - 1) + rowHeight(rows - 1) - 1;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    painter.setPen(QColor::fromRgba(QRgb(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this))));
    if (columnLines) {
        for (int visual = 0; visual < columns; ++visual) {
            const int column = horizontalHeader()->logicalIndex(visual);
            const int x = columnViewportPosition(column) + columnWidth(column) - 1;
            if (x >= 0 && x <= right && !isColumnHidden(column)) {
                painter.drawLine(x, 0, x, bottom);
            }
        }
    }
    if (rowLines) {
        const int first = std::max(rowAt(0), 0);
        const int last = lastRow >= 0 ? lastRow : rows - 1;
        for (int row = first; row <= last; ++row) {
            const int y = rowViewportPosition(row) + rowHeight(row) - 1;
            painter.drawLine(0, y, right, y);
        }
    }
}

void TDBXGrid::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
        deleteRecord();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TDBXGrid::deleteRecord()
{
    TDataSet* dataSet = m_model->DataSet();
    if (m_readOnly || !dataSet || !dataSet->Active() || dataSet->IsEmpty() || !dataSet->CanModify()) {
        return;
    }
    // With the option set and ConfirmDelete empty, nothing is deleted: a question that cannot be
    // asked counts as answered with no.
    if ((m_options & dgConfirmDelete) && !(ConfirmDelete && ConfirmDelete(QStringLiteral("Удалить запись?")))) {
        return;
    }
    dataSet->Delete();
}

void TDBXGrid::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    TDataSet* dataSet = m_model->DataSet();
    if (!(m_options & dgCancelOnExit) || !dataSet || !dataSet->Active() || dataSet->State() != dsInsert) {
        return;
    }
    // The focus moving into the grid's own editor stays in the grid.
    if (isAncestorOf(QApplication::focusWidget())) {
        return;
    }
    // A new record the user typed nothing into is not kept.
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        if (!dataSet->Fields(i)->IsNull()) {
            return;
        }
    }
    dataSet->Cancel();
}

TField* TDBXGrid::SelectedField() const
{
    return m_model->ColumnField(currentIndex().column());
}

bool TDBXGrid::RecordSelected(int row) const
{
    if (!OnGetRecordSelected || !m_model->Active()) {
        return false;
    }
    // The record handed to the hook is a row number with access to the model and reads values on
    // demand. It is meant for the duration of the call, as a reset gives row numbers a new
    // meaning.
    bool selected = false;
    OnGetRecordSelected(const_cast<TDBXGrid&>(*this), TDBXGridRecord(*m_model, row), selected);
    return selected;
}

// ---------------------------------------------------------------------------
// TDBXGridHeader

namespace {

constexpr int TitleMargin = 2;

} // namespace

TDBXGridHeader::TDBXGridHeader(TDBXGrid* grid)
    : QHeaderView(Qt::Horizontal, grid)
    , m_grid(grid)
{
    // A QHeaderView made by hand is not clickable by default, and titleClicked depends on its
    // sectionClicked signal.
    setSectionsClickable(true);
}

void TDBXGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!rect.isValid() || logicalIndex < 0 || logicalIndex >= m_grid->GridModel()->columnCount()) {
        return;
    }
    const bool selected = logicalIndex == m_grid->GridModel()->SelectedColumn();
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    option.state |= isEnabled() ? QStyle::State_Enabled : QStyle::State_None;
    // The selected column's title is pressed in.
    option.state |= selected ? QStyle::State_Sunken | QStyle::State_On : QStyle::State_Raised;
    painter->save();
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    // With sizing and column lines the selected title gets a sunken edge too.
    const TDBGridOptions edged = dgColumnResize | dgColLines;
    if (selected && (m_grid->Options() & edged) == edged) {
        qDrawShadePanel(painter, rect.adjusted(0, 0, -1, -1), palette(), /*sunken=*/true, 1);
    }
    const TColumn& column = m_grid->GridModel()->Column(logicalIndex);
    painter->setPen(palette().color(QPalette::ButtonText));
    // The title moves one pixel right and down together with the pressed-in section, while the
    // clip below keeps it inside the edge.
    const QRect text = rect.adjusted(TitleMargin, 0, -TitleMargin, 0).translated(selected ? 1 : 0, selected ? 1 : 0);
    painter->setClipRect(rect.adjusted(1, 1, -1, -1));
    DrawFormattedTextAligned(painter, column.Title, text, TitleMargin, TitleMargin, &font(), false, isEnabled(),
        /*endEllipsis=*/true, alignmentOf(column.TitleAlignment));
    painter->restore();
}

QSize TDBXGridHeader::sectionSizeFromContents(int logicalIndex) const
{
    QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    if (logicalIndex >= 0 && logicalIndex < m_grid->GridModel()->columnCount()) {
        const QSize text = MeasureFormattedText(
            font(), m_grid->GridModel()->Column(logicalIndex).Title, false, TitleMargin, TitleMargin);
        // The height grows to fit the formatted title; the width stays that of the base class. Two
        // extra pixels make up for the one-pixel edge that paintSection clips off above and below.
        size.setHeight(std::max(size.height(), text.height() + 2));
    }
    return size;
}

void TDBXGrid::titleClicked(int section)
{
    // A second click on the selected title clears the selection. Separators and columns without a
    // field do not react.
    if (ColumnSelect && m_model->ColumnField(section)) {
        m_model->SetSelectedColumn(m_model->SelectedColumn() == section ? -1 : section);
    }
}

void TDBXGrid::currentRowChanged(int row)
{
    // setCurrentIndex below fires the view's own row change, which must not move the data set
    // again.
    m_following = true;
    auto done = qScopeGuard([this] { m_following = false; });
    // Rows are read on demand, so the data set can stand beyond those the model has, and an index
    // for such a row would be invalid.
    while (row >= m_model->rowCount() && m_model->canFetchMore({})) {
        m_model->fetchMore({});
    }
    const int column = std::max(currentIndex().column(), 0);
    const QModelIndex current = m_model->index(row, column);
    setCurrentIndex(current);
    // A record the data set moved to by itself (a search, a link from
    // another window) is shown with its neighbours around it, not at an edge;
    // measured with the rows just read laid out.
    executeDelayedItemsLayout();
    const QRect place = visualRect(current);
    // A margin of one row counts as the edge. With rows 20 high in a viewport of 200, a row from
    // 180 to 199 is centred and one from 100 to 119 is left where it is.
    const int margin = rowHeight(row);
    if (current.isValid() && (place.top() < margin || place.bottom() >= viewport()->height() - margin)) {
        scrollTo(current, PositionAtCenter);
    }
}

void TDBXGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid()) {
        // Making the cell current also moves the data set to its record, which the field views
        // opened below take from the data set.
        setCurrentIndex(at);
    }
    TField* field = SelectedField();
    // A blob type given to the field goes before its own type, as in fieldImageType, so a memo
    // kept in a plain blob column opens as a memo.
    const TFieldType type = field ? (field->BlobType != ftUnknown ? field->BlobType : field->DataType()) : ftUnknown;
    if (type == ftMemo) {
        ShowMemoFieldView(field->DataSet(), field, /*withNavigation=*/true);
    } else if (type == ftGraphic) {
        ShowImageFieldView(field->DataSet(), field, /*withNavigation=*/true);
    } else {
        QTableView::mouseDoubleClickEvent(event);
    }
}

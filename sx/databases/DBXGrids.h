#pragma once

// The extended database grid: a table view over a data set whose columns
// can show a key through a lookup table of their own, a pick list that shows
// one text and stores another value, check boxes for Boolean and coded
// fields, images for binary, memo, picture and OLE fields, a selectable
// column, formatted-text titles and a hook that lets the owner decide which
// records are highlighted. Rows are read from the data set a block at a time
// as they come into view, and only the blocks near the view are kept, so a
// grid over a million rows opens and scrolls at the cost of the rows shown.

#include "sx/databases/DataSets.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QImage>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TDBXGrid;

// The grid's options, bits of TDBGridOptions.
enum TDBGridOption : std::uint16_t {
    dgEditing = 0x0001,
    dgAlwaysShowEditor = 0x0002,
    dgTitles = 0x0004,
    dgIndicator = 0x0008,
    dgColumnResize = 0x0010, // also lets the user move columns
    dgColLines = 0x0020,
    dgRowLines = 0x0040,
    dgTabs = 0x0080,
    dgRowSelect = 0x0100,
    dgAlwaysShowSelection = 0x0200,
    dgConfirmDelete = 0x0400,
    dgCancelOnExit = 0x0800,
    dgMultiSelect = 0x1000,
};
using TDBGridOptions = std::uint16_t;
// Editing, titles, indicator, column resize, column and row lines, tabs,
// confirm delete, cancel on exit.
constexpr TDBGridOptions DefaultDBGridOptions = 3325;

enum TDropDownAlign : std::uint8_t { daLeft, daRight, daCenter };

// Check states of a field for a check column.
enum TFieldCheckState : std::uint8_t { csUnchecked = 0, csChecked = 1, csGrayed = 2 };

// One column of the grid: its field, title and the ways it shows values.
class TColumn
{
public:
    QString FieldName; // empty for a separator column
    QString Title;
    int Width = 80;
    bool ReadOnly = false;
    bool Separator = false;
    std::uint8_t Alignment = 0; // 0 left, 1 right, 2 centre
    std::uint8_t TitleAlignment = 0;
    // Texts shown and, position by position, the values stored for them.
    QStringList PickList;
    QStringList PickValues;
    int DropDownRows = 8;
    // The column's own lookup table: the key matched against the field's
    // value, and the fields shown (";"-separated).
    TDataSource* LookupDataSource = nullptr;
    QString KeyField;
    QString ListField;
    TDropDownAlign DropDownAlign = daLeft;
    int DropDownWidth = 0;
    QString ValueChecked;
    QString ValueUnchecked;

    bool IsCheckColumn() const { return !ValueChecked.isEmpty() || !ValueUnchecked.isEmpty(); }
    bool HasPickValues() const { return !PickList.isEmpty() && PickList.size() == PickValues.size(); }
    bool HasActiveLookup() const;
    // The lookup table's texts for a key value, joined with ", "; empty for a null key.
    QString LookupDisplayText(const QVariant& key) const;
};

// The check state of a value: null grayed; a Boolean field by its value;
// otherwise checked when the text (ignoring case) is a whole item of
// Checked, unchecked when one of Unchecked, else grayed.
TFieldCheckState FieldCheckState(
    const QVariant& value, TFieldType type, const QString& checked, const QString& unchecked);
// The grid icon of a field type (0 blob, 1 memo, 2 picture, 3 OLE), 4 more
// for a null value; -1 for a type without an icon.
int BlobImageIndex(TFieldType type, bool isNull);

// The grid's images, in the order of their names (DBXGridImageName): the
// four field kinds, their empty variants, and the three check states.
enum TDBXGridImage : std::uint8_t {
    giBlob,
    giMemo,
    giPict,
    giOle,
    giBlobEmpty,
    giMemoEmpty,
    giPictEmpty,
    giOleEmpty,
    giChecked,
    giUnchecked,
    giGrayed,
};
constexpr int DBXGridImageCount = 11;
// Drawn once, on first use, and shared by every grid. Index 0..10.
const QImage& DBXGridImage(int index);
// "SX_DBG_BLOB", ..., "SX_DBG_GRAYED"; empty outside 0..10.
QString DBXGridImageName(int index);
// The image of a check state: giChecked, giUnchecked or giGrayed.
TDBXGridImage CheckStateImage(TFieldCheckState state);

// Incremental search in an open pick list: typed characters select the first
// item that starts with them (ignoring case). A pause of more than two
// seconds starts a new search; Backspace and Esc clear it.
class TPickListSearch
{
public:
    static constexpr std::int64_t RestartMs = 2000;
    static constexpr int MaxLength = 32;

    // A character from U+0020 to U+044F extends the search and is consumed:
    // the result is the index of the first matching item, -1 for none. Other
    // characters leave the search (Backspace and Esc clear it) and give -2.
    int KeyPress(QChar key, std::int64_t nowMs, const QStringList& items);
    void Clear() { m_text.clear(); }
    const QString& Text() const { return m_text; }

private:
    QString m_text;
    std::int64_t m_last = 0;
};

class TDBXGridModel;

// The record of one row as it was read, for the grid's hooks: the data set's
// cursor stays where it is while rows are drawn.
class TDBXGridRecord
{
public:
    TDBXGridRecord(const TDBXGridModel& model, int row)
        : m_model(model)
        , m_row(row)
    {
    }
    int Row() const { return m_row; }
    // The value of a data field (or of a column's field); null when the data
    // set has no such field.
    QVariant Value(const QString& fieldName) const;

private:
    const TDBXGridModel& m_model;
    int m_row;
};

// The rows of a data set for a view. The data set's cursor follows the
// view's current row; a block of rows is read without moving it.
class TDBXGridModel : public QAbstractTableModel, public TDataLink
{
    Q_OBJECT

public:
    static constexpr int BlockRows = 256;
    // Blocks kept around the view (the rest are read again when needed).
    static constexpr int KeptBlocks = 8;
    static constexpr int SelectedRole = Qt::UserRole + 1;
    // The grid image of a cell (TDBXGridImage), -1 for a cell drawn as text
    // or as a themed check box.
    static constexpr int ImageRole = Qt::UserRole + 2;

    explicit TDBXGridModel(QObject* parent = nullptr);
    ~TDBXGridModel() override;

    std::vector<TColumn>& Columns() { return m_columns; }
    const TColumn& Column(int index) const { return m_columns.at(std::size_t(index)); }
    // Call after changing the columns.
    void ColumnsChanged();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The field of a column; none for a separator or without a data set.
    TField* ColumnField(int column) const;
    // The stored value of a cell (the record's own when it is being edited).
    QVariant CellValue(int row, int column) const;
    // The value of a field of the row's record; null for an unknown field.
    QVariant RecordValue(int row, const QString& fieldName) const;
    // Moves the data set to the record of the row.
    void SetCurrentRow(int row);
    int CurrentRow() const;
    int SelectedColumn() const { return m_selectedColumn; }
    // Clamped to -1 .. column count - 1.
    void SetSelectedColumn(int column);
    // The blocks of rows read so far, for the tests.
    int ReadBlocks() const { return m_blocksRead; }

Q_SIGNALS:
    void CurrentRowChanged(int row);

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int distance) override;
    void RecordChanged(TField* field) override;
    void LayoutChanged() override;

private:
    struct Block
    {
        int index = -1;
        int rows = 0;
        std::vector<QVariant> values; // rows x record fields
    };

    void reset();
    void findFields(TDataSet& dataSet);
    const Block* block(int index) const;
    QVariant slotValue(int row, int slot) const;
    // Reads the rows of the block from the data set; false when none.
    bool readBlock(int index, Block& block) const;
    QString displayText(int row, int column, const QVariant& value) const;

    std::vector<TColumn> m_columns;
    // The fields a block keeps for every row: the data fields and the
    // columns' fields, found when the data set opens.
    std::vector<TField*> m_recordFields;
    std::vector<int> m_columnSlots; // by column: index in m_recordFields, -1 none
    // The first record of every block met so far, so a block is found again
    // by its bookmark rather than by walking from the first record.
    std::vector<TBookmark> m_blockStarts;
    mutable std::deque<std::unique_ptr<Block>> m_blocks;
    mutable int m_blocksRead = 0;
    int m_rows = 0;
    bool m_atEnd = true;
    bool m_moving = false;
    int m_selectedColumn = -1;
};

// Editors of the cells: a list of the pick texts, a list of the lookup
// table's texts, or a line of text.
class TDBXGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit TDBXGridDelegate(TDBXGrid* grid);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(
        QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintImageCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // Where the image or the style's check box of a cell is drawn.
    QRect checkBoxRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    TDBXGrid* m_grid;
    // One search at a time: only one pick list is open.
    mutable TPickListSearch m_search;
};

// The titles: each a header item (pressed for the selected column) with its
// caption drawn as formatted text in the column's title alignment.
class TDBXGridHeader : public QHeaderView
{
    Q_OBJECT

public:
    explicit TDBXGridHeader(TDBXGrid* grid);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    TDBXGrid* m_grid;
};

class TDBXGrid : public QTableView
{
    Q_OBJECT

public:
    explicit TDBXGrid(QWidget* parent = nullptr);
    ~TDBXGrid() override;

    TDBXGridModel* GridModel() const { return m_model; }
    void SetDataSource(TDataSource* source);
    TDataSource* DataSource() const { return m_model->DataSource(); }
    std::vector<TColumn>& Columns() { return m_model->Columns(); }
    // Makes the view follow changed columns (titles, widths).
    void ColumnsChanged();
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value);
    TDBGridOptions Options() const { return m_options; }
    // Titles and indicator shown, columns resized and moved, column lines and
    // row lines drawn each on its own, rows selected whole, several rows
    // selected, cells edited, the current cell highlighted also without the
    // focus, Ctrl+Delete confirmed and an untouched new record cancelled when
    // the focus leaves, as the options say.
    void SetOptions(TDBGridOptions options);
    // A click on a title selects its column and a second clears it.
    bool ColumnSelect = true;
    bool DisableDelete = false;

    // The data set's field of the current cell.
    TField* SelectedField() const;

    // Decides whether a row's record is highlighted; the grid's own selection
    // is highlighted too.
    std::function<void(TDBXGrid& sender, const TDBXGridRecord& record, bool& selected)> OnGetRecordSelected;
    // Whether the hook highlights the row's record; false without a hook.
    bool RecordSelected(int row) const;
    // Milliseconds of a steady clock, for the pick list's search.
    std::function<std::int64_t()> Clock;
    // Asks whether the current record is to be deleted (Ctrl+Delete with
    // dgConfirmDelete); a question box unless the program sets another.
    std::function<bool(const QString& question)> ConfirmDelete;
    // Whether the current cell is drawn highlighted: with the focus, or
    // always with dgAlwaysShowSelection.
    bool ShowsSelection() const;

Q_SIGNALS:
    // Column widths changed by the user.
    void ColumnResized(int column, int width);
    void ColumnMoved(int from, int to);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void titleClicked(int section);
    void deleteRecord();
    void paintLines();
    void currentRowChanged(int row);

    void applyEditing();

    TDBXGridModel* m_model;
    TDBGridOptions m_options = DefaultDBGridOptions;
    bool m_readOnly = false;
    bool m_following = false;
};

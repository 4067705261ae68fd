#pragma once

// The data-access layer the linked databases stand on: a data set with a
// current record, its fields (data, lookup and calculated), field
// definitions, the browse/edit/insert states with post and cancel,
// bookmarks, Locate and Lookup, filters, and the data sources and data links
// through which controls follow it.
//
// A data set holds a window of rows, never its whole result: rows come from
// its source page by page as the cursor moves (TDataSet::PageRows at a time).
// A source that can find its rows again by key (a table) lets the window drop
// the pages farthest from the cursor, so walking a million rows costs the
// memory of MaxPages pages; a source that can only stream forward (a query)
// keeps the rows it has read so that the cursor can go back.
//
// Bookmarks are bytes that outlive the data set object:
//
//     offset  size  field
//     0       1     kind: 1 a position in a forward-only result, 2 key values
//     kind 1:
//     1       8     int64 LE, the row's position from 0
//     kind 2:
//     1       4     int32 LE, number of values n (1 to 64)
//     5       ...   n values, each a tag byte and its payload:
//                   0 null; 1 int64 LE; 2 double LE; 3 Boolean byte;
//                   4 text: int32 LE count of UTF-16 units, then the units LE;
//                   5 bytes: int32 LE count, then the bytes
//
// Readers check every count against the bytes that remain.

#include "platform/core/Exception.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TDataSet;
class TDataSource;
class TField;
class TCustomConnection;

// Failures of the data sets and connections, with the driver's text where
// there is one.
TV_DECLARE_EXCEPTION(EDatabaseError, Exception);

// The platform's field types; the ordinals are stored in documents (0 to 48).
enum TFieldType : std::uint8_t {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
    ftArray = 27,
    ftReference = 28,
    ftDataSet = 29,
    // A value of any type, as its producer gave it: calculated fields whose
    // expression may give a number on one record and a text on another.
    ftVariant = 32,
};

enum TFieldKind : std::uint8_t { fkData, fkCalculated, fkLookup };

enum TDataSetState : std::uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TLocateOption : std::uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = std::uint8_t;

enum TFilterOption : std::uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = std::uint8_t;

using TBookmark = QByteArray;

// [[noreturn]] raisers of the layer's fixed messages, one each.
[[noreturn]] void RaiseDataSetClosed();
[[noreturn]] void RaiseNotEditing();
[[noreturn]] void RaiseFieldNotFound(const QString& name);
[[noreturn]] void RaiseReadOnly();
[[noreturn]] void RaiseInvalidBookmark();

// The description of one column of a data set's result.
struct TFieldDef
{
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    bool Required = false;
};

// Told when a field it watches is destroyed: fields die with every closing,
// and whoever hands them out to scripts must not reach a freed one.
class TFieldFreeNotification
{
public:
    virtual void FieldDestroyed(TField* field) = 0;

protected:
    ~TFieldFreeNotification() = default;
};

// One field of a data set: a column of its rows (fkData), a value the data
// set's OnCalcFields computes per record (fkCalculated), or the value of
// another data set found by this record's key fields (fkLookup).
class TField
{
public:
    TField(TDataSet* dataSet, const QString& name, TFieldType type, TFieldKind kind);
    ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    // The one peer told of the field's destruction; none to stop telling.
    void FreeNotification(TFieldFreeNotification* peer) { m_freePeer = peer; }

    TDataSet* DataSet() const { return m_dataSet; }
    const QString& FieldName() const { return m_name; }
    TFieldType DataType() const { return m_type; }
    TFieldKind FieldKind() const { return m_kind; }
    int Index() const { return m_index; }
    int Size() const { return m_size; }
    bool IsData() const { return m_kind == fkData; }

    QString DisplayLabel() const { return m_displayLabel.isEmpty() ? m_name : m_displayLabel; }
    void SetDisplayLabel(const QString& text) { m_displayLabel = text; }
    bool Visible() const { return m_visible; }
    void SetVisible(bool value) { m_visible = value; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value) { m_readOnly = value; }
    // The size of a string field added as a calculated or lookup field.
    void SetSize(int size) { m_size = size; }

    // The value in the current record, typed by DataType (dates of a driver
    // that keeps them as text come back as dates); null for no value.
    QVariant Value() const;
    bool IsNull() const;
    QString AsString() const;
    std::int32_t AsInteger() const;
    std::int64_t AsLargeInt() const;
    double AsFloat() const;
    bool AsBoolean() const;
    QDateTime AsDateTime() const;

    // Sets the value of the record being edited or inserted; EDatabaseError
    // in any other state, for a read-only field, or for a lookup field.
    // Calculated fields are set only from OnCalcFields.
    void SetValue(const QVariant& value);
    void Clear() { SetValue(QVariant()); }

    // Lookup fields: the data set, its key fields (";"-separated), the field
    // whose value is shown, and this data set's fields that give the key.
    TDataSet* LookupDataSet = nullptr;
    QString LookupKeyFields;
    QString LookupResultField;
    QString KeyFields;

    // What the browser configuration gives a field: the expression of a
    // calculated field (Origin), the value proposed for a new record, the
    // input rules and the formats. The data set keeps them; controls apply them.
    QString Origin;
    QString DefaultExpression;
    QString DisplayFormat;
    QString EditFormat;
    QString EditMask;
    QVariant MinValue;
    QVariant MaxValue;
    int Precision = 15;
    std::uint8_t Alignment = 0; // 0 left, 1 right, 2 centre
    bool Required = false;
    // The blob's kind when the configuration names it (ftMemo, ftFmtMemo,
    // ftGraphic, ftBlob); ftUnknown keeps the field's own type.
    TFieldType BlobType = ftUnknown;

private:
    friend class TDataSet;

    TDataSet* m_dataSet;
    TFieldFreeNotification* m_freePeer = nullptr;
    QString m_name;
    QString m_displayLabel;
    TFieldType m_type;
    TFieldKind m_kind;
    std::vector<TField*> m_lookupKeys; // KeyFields of a lookup field, found at opening
    // Results of a lookup field, fetched a window of rows at a time: by the
    // key's number for integer keys (no text made per record), else by its text.
    QHash<qint64, QVariant> m_lookupByNumber;
    QHash<QString, QVariant> m_lookupCache;
    int m_index = -1; // into the row for data fields, into the calculated values otherwise
    int m_size = 0;
    bool m_visible = true;
    bool m_readOnly = false;
};

// The link of a control to a data source: overridden to follow the data set.
class TDataLink
{
public:
    TDataLink();
    virtual ~TDataLink();

    TDataSource* DataSource() const { return m_source; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    // The data set is open and the source enabled.
    bool Active() const;
    bool Editing() const;

protected:
    friend class TDataSource;
    virtual void ActiveChanged() { }
    virtual void DataSetChanged() { }
    virtual void DataSetScrolled(int distance) { Q_UNUSED(distance) }
    // Field is none when the whole record changed.
    virtual void RecordChanged(TField* field) { Q_UNUSED(field) }
    virtual void EditingChanged() { }
    // Asked before a post: write the control's text into the field.
    virtual void UpdateData() { }
    virtual void LayoutChanged() { }

private:
    TDataSource* m_source = nullptr;
};

// The meeting point of a data set and the links that follow it.
class TDataSource : public QObject
{
    Q_OBJECT

public:
    explicit TDataSource(QObject* parent = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool value);
    // The data set's state; dsInactive without an open data set or when disabled.
    TDataSetState State() const;

Q_SIGNALS:
    void DataChange(TField* field);
    void StateChange();
    void UpdateData();

private:
    friend class TDataSet;
    friend class TDataLink;
    enum Event : std::uint8_t { deActive, deChange, deScroll, deRecord, deState, deUpdate, deLayout };
    void notify(Event event, TField* field, int distance);

    TDataSet* m_dataSet = nullptr;
    std::vector<TDataLink*> m_links;
    bool m_enabled = true;
};

// A data set over a source of rows. Subclasses give the rows (InternalOpen,
// FetchAfter, FetchBefore) and write changes (ApplyInsert, ApplyUpdate,
// ApplyDelete).
class TDataSet : public QObject
{
    Q_OBJECT

public:
    // Rows read at a time, and the most pages a key source keeps (16,384 rows).
    static constexpr int PageRows = 4096;
    static constexpr int MaxPages = 4;
    // Keys a lookup field asks its data set for at once.
    static constexpr int LookupBatchRows = 1024;

    // A data set walked only forward (the calculators'): the window drops the
    // pages behind the cursor even where the source cannot read them again,
    // so a walk of a query costs MaxPages pages, not every row read. First
    // runs the source again; moving back stops at the window's first row.
    bool UniDirectional = false;

    explicit TDataSet(QObject* parent = nullptr);
    ~TDataSet() override;

    // --- Opening
    // EDatabaseError with the driver's text when the source cannot be opened.
    void Open();
    void Close();
    bool Active() const { return m_state != dsInactive; }
    void SetActive(bool value) { value ? Open() : Close(); }
    TDataSetState State() const { return m_state; }
    // Closes and opens again at the same record when it still exists.
    void Refresh();

    // --- Fields. Definitions are read from the source without opening it.
    const QList<TFieldDef>& FieldDefs();
    void UpdateFieldDefs();
    int FieldCount() const { return int(m_fields.size()); }
    TField* Fields(int index) const { return m_fields.at(std::size_t(index)); }
    // None when there is no field of that name (compared without regard to case).
    TField* FindField(const QString& name) const;
    // EDatabaseError "Поле '%s' не найдено".
    TField* FieldByName(const QString& name) const;
    QStringList FieldNames() const;
    // Adds a calculated or lookup field; before Open. The field is owned.
    TField* AddField(const QString& name, TFieldType type, TFieldKind kind);

    // --- Navigation
    void First();
    void Last();
    void Next();
    void Prior();
    // Moves by Distance records; returns the distance moved.
    int MoveBy(int distance);
    // The position of the current record from 0.
    std::int64_t RecNo() const;
    // Reads up to Count records from the one Bookmark names (the first record
    // for an empty bookmark), handing each to Visit, and comes back to the
    // current record. The links and AfterScroll see nothing of it, so a grid
    // can read the rows it draws. Returns the records visited; in browse
    // state only (EDatabaseError otherwise).
    int VisitRecords(const TBookmark& bookmark, int count, const std::function<void(TDataSet&)>& visit);
    bool Bof() const { return m_bof; }
    bool Eof() const { return m_eof; }
    bool IsEmpty() const;
    // The number of records, counted by the source (the rows are not read).
    int RecordCount();

    // --- Bookmarks
    TBookmark GetBookmark() const;
    // EDatabaseError when the bookmark names no record of this data set.
    void GotoBookmark(const TBookmark& bookmark);
    bool BookmarkValid(const TBookmark& bookmark);
    // -1, 0, 1 as the records stand in the data set's order (positions), or
    // bytewise for keys.
    static int CompareBookmarks(const TBookmark& a, const TBookmark& b);

    // --- Searching. KeyFields are ";"-separated; Values one per key field.
    // Moves to the first matching record and returns true; the cursor stays
    // where it was when none matches.
    bool Locate(const QString& keyFields, const QVariantList& values, TLocateOptions options = 0);
    // The result fields (";"-separated, one value or a list) of the first
    // matching record, without moving; null when none matches.
    QVariant Lookup(const QString& keyFields, const QVariantList& values, const QString& resultFields);

    // --- Filter: a condition over fields ("Name = 'A*' and Qty > 3",
    // parentheses, and/or/not, = <> < > <= >=, is null); applied when Filtered.
    const QString& Filter() const { return m_filter; }
    void SetFilter(const QString& text);
    bool Filtered() const { return m_filtered; }
    void SetFiltered(bool value);
    TFilterOptions FilterOptions() const { return m_filterOptions; }
    void SetFilterOptions(TFilterOptions options);

    // --- Editing
    virtual bool CanModify() const { return false; }
    void Edit();
    void Insert();
    void Append();
    // Writes the record. On failure the state stays and the error is raised.
    void Post();
    void Cancel();
    void Delete();
    // Posts when editing or inserting.
    void CheckBrowseMode();

    // --- Controls
    void DisableControls() { ++m_disableCount; }
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

    // Events, as the class library has them.
    std::function<void(TDataSet&)> OnCalcFields;
    std::function<void(TDataSet&)> BeforePost;
    std::function<void(TDataSet&)> AfterPost;
    std::function<void(TDataSet&)> AfterOpen;
    std::function<void(TDataSet&)> BeforeClose;
    std::function<void(TDataSet&)> AfterScroll;

    // Used by fields: the stored value of a field in the current record, a
    // null value when there is none; valid until the cursor or the data set changes.
    const QVariant& FieldValue(const TField& field) const;
    void SetFieldValue(TField& field, const QVariant& value);

Q_SIGNALS:
    void StateChanged();

protected:
    // A page of the window: PageRows x the row width, values row by row.
    struct RowPage
    {
        std::vector<QVariant> values;
        int rows = 0;
    };

    // Called by Open: prepare the source, fill the definitions and say how
    // wide a row is (definitions first, then hidden values such as keys).
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual void InternalInitFieldDefs() = 0;
    // Rows after Last (the first rows when it is none), appended to Page up
    // to Capacity; returns how many. Fewer than asked means the end.
    virtual int FetchAfter(const QVariant* last, RowPage& page, int capacity) = 0;
    // Rows before First, appended to Page in the data set's order; returns
    // how many. Sources that return 0 keep their rows (CanDropRows false).
    virtual int FetchBefore(const QVariant* first, RowPage& page, int capacity);
    virtual bool CanDropRows() const { return false; }
    // Key sources: the key bytes of a row, and a restart of the source so
    // that the next FetchAfter(nullptr) starts at that key.
    virtual QList<QVariant> RowKey(const QVariant* row) const;
    virtual void SeekKey(const QList<QVariant>& key);
    // Counts the records (with the filter).
    virtual int CountRecords() = 0;
    // Writes a new or changed record or removes one. Insert returns the
    // stored row (with the values the database gave, such as an
    // auto-increment key) in Row.
    virtual void ApplyInsert(std::vector<QVariant>& row);
    virtual void ApplyUpdate(const QVariant* oldRow, std::vector<QVariant>& row);
    virtual void ApplyDelete(const QVariant* row);
    // The first record matching, as a key; false when the source cannot
    // search by itself (the data set then walks its rows).
    virtual bool FindKey(const QStringList& fields, const QVariantList& values, TLocateOptions options,
        QList<QVariant>& key, bool& found);
    virtual bool LookupValues(
        const QStringList& keyFields, const QVariantList& values, const QStringList& resultFields, QVariant& result);
    // Hands Found the key and the result field of every record whose key
    // field is one of Keys (a key met twice, the first record); false when
    // the source cannot answer many at once.
    using LookupFound = std::function<void(const QVariant& key, const QVariant& result)>;
    virtual bool LookupBatch(
        const QString& keyField, const QVariantList& keys, const QString& resultField, const LookupFound& found);
    // The filter changed on an open data set: the source rebuilds its reading.
    virtual void FilterChanged() { }

    void SetRowWidth(int width) { m_rowWidth = width; }
    int RowWidth() const { return m_rowWidth; }
    QList<TFieldDef>& FieldDefsRef() { return m_fieldDefs; }
    bool FieldDefsValid() const { return m_fieldDefsValid; }
    void InvalidateFieldDefs() { m_fieldDefsValid = false; }
    // Drops the rows read and goes to the first record again (the source's reading changed).
    void Resync();
    void CheckInactive() const;
    void CheckActive() const;
    void DataEvent(TDataSource::Event event, TField* field = nullptr, int distance = 0);

private:
    friend class TDataSource;
    friend class TField;

    struct Cursor
    {
        int page = 0;
        int row = 0;
    };

    void createFields();
    void clearWindow();
    void resetAtFirst();
    void resetAtLast();
    bool fetchAfter();
    bool fetchBefore();
    bool stepForward();
    bool stepBack();
    const QVariant* currentRow() const;
    QVariant* currentRowMutable();
    std::int64_t currentPosition() const;
    bool gotoPosition(std::int64_t position);
    bool gotoKey(const QList<QVariant>& key, bool searchWindow = true);
    bool findInWindow(const QList<QVariant>& key);
    void setState(TDataSetState state);
    void recordMoved(int distance);
    void calculateFields() const;
    QVariant lookupValue(TField& field) const;
    // A single-key lookup answered from the values fetched for the rows
    // ahead of the cursor; false when the source answers one key at a time.
    bool lookupAhead(TField& field, const QVariant& key, QVariant& result) const;
    bool matches(const QList<TField*>& fields, const QVariantList& values, TLocateOptions options) const;
    QList<TField*> fieldList(const QString& names) const;
    std::unique_ptr<RowPage> takePage();
    void releasePage(std::unique_ptr<RowPage> page);

    QList<TFieldDef> m_fieldDefs;
    std::vector<std::unique_ptr<TField>> m_dataFields; // made at each opening
    std::vector<std::unique_ptr<TField>> m_extraFields; // calculated and lookup fields made by AddField
    std::vector<TField*> m_fields; // the data fields, then the extra ones
    std::deque<std::unique_ptr<RowPage>> m_pages;
    std::vector<std::unique_ptr<RowPage>> m_sparePages;
    std::vector<QVariant> m_editRow;
    mutable std::vector<QVariant> m_calcValues;
    std::vector<TDataSource*> m_sources;
    QString m_filter;
    std::int64_t m_windowStart = 0; // position of the window's first row (forward-only sources)
    Cursor m_cursor;
    int m_rowWidth = 0;
    int m_disableCount = 0;
    TDataSetState m_state = dsInactive;
    TFilterOptions m_filterOptions = 0;
    bool m_filtered = false;
    bool m_fieldDefsValid = false;
    bool m_atStart = true; // the window begins at the source's first row
    bool m_atEnd = false; // the window ends at the source's last row
    bool m_bof = true;
    bool m_eof = true;
    bool m_empty = true;
    bool m_appending = false;
    mutable bool m_calcValid = false;
    bool m_inCalc = false;
};

// Bookmark bytes (the layout above). Reading raises EDatabaseError for
// malformed bytes.
TBookmark PositionBookmark(std::int64_t position);
TBookmark KeyBookmark(const QList<QVariant>& key);
// Kind 1 or 2, and the position or the key; EDatabaseError for bad bytes.
int ReadBookmark(const TBookmark& bookmark, std::int64_t& position, QList<QVariant>& key);

// Splits "A;B" into trimmed names, dropping empty ones.
QStringList SplitFieldNames(const QString& names);

// One comparison of a parsed filter: Field Op Value, or a combination.
struct TFilterNode
{
    enum Kind : std::uint8_t { Compare, And, Or, Not, IsNull, IsNotNull };
    enum Op : std::uint8_t { Eq, Ne, Lt, Gt, Le, Ge };
    Kind kind = Compare;
    Op op = Eq;
    QString field;
    QVariant value;
    bool partial = false; // a text ending in "*": compares the beginning
    std::unique_ptr<TFilterNode> left;
    std::unique_ptr<TFilterNode> right;
};

// Parses a filter text; EDatabaseError "Ошибка в выражении фильтра: %s" for bad text.
std::unique_ptr<TFilterNode> ParseFilter(const QString& text);

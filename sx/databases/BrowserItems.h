#pragma once

// The browser configuration of one dataset: an ordered list of browser items,
// each saying how one field is shown and edited (caption, field view,
// formats, ranges, value lists, lookups, links), separators that open named
// groups, and the dataset's calculated fields.
//
// Stored form (the "BrowserItems" section of a property stream):
//
//     Count (integer), Item_<n> sections, CalcFields section (always)
//     an item section: FieldName, FieldView, DisplayName, ..., SubMode in the
//         order of SaveToPropertyStream, DefaultLink section, MultiLinks
//         section (Count, MultiLink_<n>) only when there are variants; values
//         equal to their defaults are not written
//     a link section: Condition, LinkInterfaceID, LinkDatabaseID (default -1),
//         LinkDatasetID (default -1), LinkField, LinkFilter, InterDatasetID,
//         InterMasterField, InterDetailField
//
// Older binary form (read, never written), little-endian, strings as an int32
// byte count and ANSI bytes, string lists as an int32 count and strings:
//
//     int32 version (<= 1, "элементы просмотра"), int32 count N,
//     N item records (int32 version <= 3, "элемент просмотра"; fields in the
//     order of readLegacyItem), then the older calculated fields
//     a link record: int32 version (<= 3, "вариант связи"), Condition,
//     [v > 1: 16-byte interface GUID, int32 database Id], int32 dataset ID,
//     LinkField, [v > 2: LinkFilter, int32 InterDatasetID, InterMasterField,
//     InterDetailField]
//
// Every count read is bounded by the bytes that remain before anything is
// made for it.

#include "sx/databases/CalcFields.h"

#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;
class TBrowserItems;
class TDatabaseInterfaces;
class TLinkedDataset;
class TPropertyStream;

// The indexes below Count of the subsections Prefix + index of the current
// section, in order; a stored count costs no more than the items present.
std::vector<std::int32_t> StoredItemIndexes(TPropertyStream& ps, const QString& prefix, std::int32_t count);

// The field views: how an item's field is shown and edited.
enum TFieldView : std::uint8_t {
    fvSeparator = 0,
    fvString = 1,
    fvInteger = 2,
    fvFloat = 3,
    fvDateTime = 4,
    fvComboBox = 5,
    fvRadioGroup = 6,
    fvDropDownList = 7,
    fvCheckBox = 8,
    fvLookupCombo = 9,
    fvLookupList = 10,
    fvMemo = 11,
    fvRichText = 12,
    fvImage = 13,
    fvBinary = 14,
    fvLink = 15,
};

enum TDisplayLabelStyle : std::uint8_t { lsLogical, lsPhysical, lsLogicalPhysical, lsPhysicalLogical };

// What an item list needs of the data browser that owns it: the documents
// through which other datasets are found, the linked dataset shown, its data
// set, and the notices of a changed layout. The browser control implements it.
class TBrowserContext
{
public:
    virtual ~TBrowserContext() = default;
    virtual TDatabaseInterfaces* InterfaceList() const = 0;
    virtual TLinkedDataset* LinkedDataset() const = 0;
    virtual TDataSet* DataSet() const = 0;
    virtual bool ReadOnly() const { return false; }
    // The items changed: show them again.
    virtual void Rebuild() { }
};

// One link to another dataset; DefaultLink ignores the condition.
struct TDatasetLinkVariant
{
    QString Condition;
    QUuid LinkInterfaceID;
    std::int32_t LinkDatabaseID = 0;
    std::int32_t LinkDatasetID = 0;
    QString LinkField;
    QString LinkFilter;
    std::int32_t InterDatasetID = 0;
    QString InterMasterField;
    QString InterDetailField;

    void SaveToPropertyStream(TPropertyStream& stream) const;
    void LoadFromPropertyStream(TPropertyStream& stream);
    // The older record; EVersionMismatch naming "вариант связи".
    void LoadFromStream(QIODevice& stream);
};
using TDatasetLinkVariants = std::vector<TDatasetLinkVariant>;

class TBrowserItem
{
public:
    // Selected link variant before SelectVariant ran.
    static constexpr int VariantNotEvaluated = -2;
    static constexpr int DefaultLinkVariant = -1;

    explicit TBrowserItem(TBrowserItems* owner = nullptr);

    TBrowserItems* Owner() const { return m_owner; }
    // Copies every stored property through a property stream; the selected
    // variant is not evaluated afterwards.
    void Assign(const TBrowserItem& source);
    // The position in the owner's list; -1 without owner.
    int Index() const;
    void SetIndex(int index);
    // Removes the item from its owner's list, which frees it.
    void Delete();
    int ImageIndex() const;
    // 0 none, 1 width, 2 width and height of the input control.
    int SizeKind() const;
    bool IsSeparator() const { return FieldView == fvSeparator; }

    void SaveToPropertyStream(TPropertyStream& stream) const;
    void LoadFromPropertyStream(
        TPropertyStream& stream, const QUuid& defaultInterfaceId = {}, int defaultDatabaseId = 0);
    // The older record with its fix-ups (a null GUID and a database Id of 0
    // or less take the defaults); EVersionMismatch naming "элемент просмотра".
    void LoadFromStream(QIODevice& stream, const QUuid& defaultInterfaceId, int defaultDatabaseId);

    // --- Behaviour
    // The caption in a label style.
    QString Caption(TDisplayLabelStyle style) const;
    // The sorted text value list, without duplicates (views 1, 5, 6); never raises.
    QStringList GetTextValues() const;
    // The drop-down texts and the values they stand for (views 6, 7); never raises.
    void GetListValues(QStringList& texts, QStringList& values) const;
    // The link variant whose condition holds on the current record, -1 for
    // none; stored as the selected variant.
    int SelectVariant();
    int SelectedVariant() const { return m_selectedVariant; }
    // The separator dialog for a separator, else the item editor with the
    // browser's data source and linked dataset and InterfaceList (the
    // browser's when none); false without owner list or when cancelled.
    bool Edit(TDatabaseInterfaces* interfaceList = nullptr);
    // The conditional links with the fields of the browser's linked dataset;
    // false without browser or when cancelled.
    bool EditLinks();

    // --- Stored properties, named by their keys
    QString FieldName;
    std::uint8_t FieldView = fvString;
    QString DisplayName;
    QString ColumnName;
    QString DefaultValue;
    bool Required = false;
    bool ReadOnly = false;
    bool Visible = true;
    QString ButtonText;
    std::int32_t ButtonData = 0;
    std::int32_t ControlWidth = 150;
    std::int32_t ControlHeight = 150;
    std::int32_t ColumnWidth = 80;
    TDatasetLinkVariant DefaultLink;
    TDatasetLinkVariants MultiLinks;
    QString FontName;
    std::int32_t FontSize = 0;
    std::int32_t FontColor = -1;
    std::uint8_t FontStyle = 0;
    std::uint8_t FontCharset = 1;
    std::uint8_t Alignment = 0;
    QString EditMask;
    QString DisplayFormat;
    QString EditFormat;
    bool RangeCheck = false;
    std::int32_t MaxIntValue = 0;
    std::int32_t MinIntValue = 0;
    double MaxFloatValue = 0;
    double MinFloatValue = 0;
    std::int32_t Precision = 15;
    std::uint8_t DateTimeStyle = 0;
    std::uint8_t TimeView = 1;
    QString ValueChecked;
    QString ValueUnchecked;
    QUuid ComboInterfaceID;
    std::int32_t ComboDatabaseID = 0;
    std::int32_t ComboDatasetID = 0;
    QString ComboField;
    QStringList ComboItems;
    QUuid RadioInterfaceID;
    std::int32_t RadioDatabaseID = 0;
    std::int32_t RadioDatasetID = 0;
    QString RadioItemsField;
    QString RadioValuesField;
    QStringList RadioItems;
    QStringList RadioValues;
    QUuid LookupInterfaceID;
    std::int32_t LookupDatabaseID = 0;
    std::int32_t LookupDatasetID = 0;
    QString LookupKeyField;
    QString LookupListField;
    QString LookupParams;
    std::uint8_t DropDownAlign = 0;
    std::int32_t DropDownWidth = 0;
    bool ImageCenter = true;
    bool ImageStretch = false;
    bool AutoDisplay = true;
    std::uint8_t MemoScrollBars = 3;
    bool MemoWordWrap = false;
    bool RtfPlainText = false;
    bool RtfHideScrollers = true;
    std::int32_t BinaryBytePerRow = 16;
    std::uint8_t BinaryOptions = 7;
    std::uint8_t SubStyle = 0;
    std::uint8_t SubMode = 0;

    // The automation twin, when one was made.
    TTwinSlot Twin;

private:
    friend class TBrowserItems;
    // The source of a value list: a dataset found through the browser's
    // documents, else in the linked dataset's own database.
    TLinkedDataset* findSource(const QUuid& interfaceId, int databaseId, int datasetId) const;

    TBrowserItems* m_owner;
    int m_selectedVariant = VariantNotEvaluated;
};

class TBrowserItems
{
public:
    explicit TBrowserItems(TBrowserContext* browser = nullptr);
    ~TBrowserItems();
    TBrowserItems(const TBrowserItems&) = delete;
    TBrowserItems& operator=(const TBrowserItems&) = delete;

    TBrowserContext* Browser() const { return m_browser; }
    void SetBrowser(TBrowserContext* browser) { m_browser = browser; }
    int Count() const { return int(m_items.size()); }
    TBrowserItem* Items(int index) const { return m_items.at(std::size_t(index)).get(); }
    TBrowserItem* Add();
    void Clear() { m_items.clear(); }
    void Delete(int index);
    void Move(int from, int to);
    int IndexOf(const TBrowserItem* item) const;
    TCalcFields& CalcFields() { return m_calcFields; }
    const TCalcFields& CalcFields() const { return m_calcFields; }

    // The first item of the name (ignoring case); none when absent.
    TBrowserItem* FindByFieldName(const QString& name) const;
    TBrowserItem* FindByDisplayName(const QString& name) const;
    void Assign(const TBrowserItems& source);

    void SaveToPropertyStream(TPropertyStream& stream) const;
    void LoadFromPropertyStream(
        TPropertyStream& stream, const QUuid& defaultInterfaceId = {}, int defaultDatabaseId = 0);
    // A property stream when the bytes hold one, else the older form.
    void LoadFromStream(QIODevice& stream, const QUuid& defaultInterfaceId = {}, int defaultDatabaseId = 0);

    // --- Behaviour
    // An item for a data-set field, with its caption, flags and view.
    TBrowserItem* AddField(const TField& field);
    TBrowserItem* AddSeparator(const QString& caption);
    // Separators "Основные атрибуты" (visible fields) and "Дополнительные
    // атрибуты" (invisible ones, made visible); DataSet or the browser's.
    void FillFromDataset(TDataSet* dataSet);
    // An item for each data field without one; items of fields that are gone are deleted.
    void Synchronize(TDataSet* dataSet);
    // Items for the fields the user picks among those without one; Exception
    // "Источник данных не подключен к TBrowser" without a browser data set,
    // "В источнике данных нет полей", "Все поля источника данных уже добавлены".
    void SelectFields();
    // Synchronizes with DataSet, then the browser-items dialog; true when
    // confirmed (the browser then records a layout changed by the user).
    bool Edit(
        const QString& caption, TDataSet* dataSet, TDatabaseInterfaces* interfaceList, TLinkedDataset* linkedDataset);

    // The automation twin, when one was made.
    TTwinSlot Twin;

private:
    TBrowserContext* m_browser;
    std::vector<std::unique_ptr<TBrowserItem>> m_items;
    TCalcFields m_calcFields;
};

// A field name made presentable: NAME_1 and name give Name_1 and Name; names
// that mix the cases stay as they are.
QString PresentableFieldName(const QString& name);
// The field view of a data-set field, and of a field type.
TFieldView FieldViewOf(const TField& field);
TFieldView FieldViewOfType(TFieldType type);
// The value a check view reads as true or false by default.
QString DefaultValueChecked();
QString DefaultValueUnchecked();

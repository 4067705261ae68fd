/*
 * Keeps the description of how the fields of a data set are shown, and stores, loads and edits it.
 * A list owns its items and calculated fields, and each item points back to its list to reach the
 * browser with its data set and interface list. Both save to a stream of named properties and load
 * from it or from an older form read strictly by position; copying an item is a save and a load
 * through memory. The rest builds or updates items from a data set, collects value lists, picks
 * the link whose condition holds and opens the dialogs.
 */
#include "sx/databases/BrowserItems.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/SStreams.h"
#include "sx/databases/BrItemDlg.h"
#include "sx/databases/BrItemsDlg.h"
#include "sx/databases/Browsers.h"
#include "sx/databases/DbCalcDatasets.h"
#include "sx/databases/DbDefs.h"
#include "sx/editors/Calcs.h"

#include <QBuffer>
#include <QMap>
#include <QSet>

#include <algorithm>

namespace {

// Image indexes and size kinds of the field views, by code.
constexpr int ViewImages[16]
    = {195, 1528, 1529, 1530, 1531, 1532, 1533, 1534, 1535, 1536, 1537, 1538, 1539, 1540, 1541, 1542};
// Indexed by FieldView just like ViewImages, so a new view code needs an entry in both. The entry
// for fvLink is not read, because SizeKind decides that view from SubMode.
constexpr int ViewSizeKinds[16] = {0, 1, 1, 1, 1, 1, 2, 2, 0, 1, 2, 2, 2, 2, 2, 0};

// The smallest older records: an item holds well over this many bytes, a
// link its version, condition, dataset ID and field.
constexpr std::int64_t MinLegacyItemSize = 64;
// Both sizes go to ReadLegacyCount together with the stream, so they must not exceed what the
// shortest valid record takes.
constexpr std::int64_t MinLegacyLinkSize = 16;
// Bytes peeked to tell a property stream from the older form.
constexpr qint64 SniffBytes = 4096;

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// A null ID is left out, and readGuid with a null default gives it back for the missing name, so
// nothing is lost.
void writeGuid(TPropertyStream& ps, const QString& name, const QUuid& id)
{
    if (!id.isNull()) {
        ps.WriteGUID(name, id);
    }
}

// The value is read into a local, so a failed read gives the default and not a half-filled ID.
QUuid readGuid(TPropertyStream& ps, const QString& name, const QUuid& defaultValue)
{
    QUuid id;
    return ps.ReadGUID(name, id) ? id : defaultValue;
}

// Index 3 gives "Item_3". Loading looks for the prefix "Item_" by itself, so the two spellings
// have to stay the same.
QString itemSection(int index)
{
    return QStringLiteral("Item_%1").arg(index);
}

// Pairs in the same way with the prefix "MultiLink_" used when the variants are loaded.
QString multiLinkSection(int index)
{
    return QStringLiteral("MultiLink_%1").arg(index);
}

} // namespace

// The indexes below Count of the sections named Prefix + index that the
// current section holds, in order: a stored count costs no more than the
// items that are there.
std::vector<std::int32_t> StoredItemIndexes(TPropertyStream& ps, const QString& prefix, std::int32_t count)
{
    // Goes through the entries that exist rather than counting up to the stored number, so the
    // work depends on the size of the section. The walk ends when GetItemInfo has no entry at
    // position i.
    std::vector<std::int32_t> found;
    std::uint8_t type = 0;
    QString name;
    for (int i = 0; ps.GetItemInfo(i, type, name); ++i) {
        if (!name.startsWith(prefix)) {
            continue;
        }
        bool ok = false;
        const int index = QStringView(name).mid(prefix.size()).toInt(&ok);
        // Building the name again from the number admits only the exact spelling: toInt would also
        // read "Item_07" or "Item_+7" as 7, but the section opened later is "Item_7". With a count
        // of 3, "Item_5" is left out as beyond the list.
        if (ok && index >= 0 && index < count && name == prefix + QString::number(index)) {
            found.push_back(index);
        }
    }
    // The entries may come in any order. Sorting brings equal indexes together, as std::unique
    // requires, and puts the highest last, which the loading of the variants relies on.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// ---------------------------------------------------------------------------
// TDatasetLinkVariant

void TDatasetLinkVariant::SaveToPropertyStream(TPropertyStream& ps) const
{
    // The default given with each value has to equal the one used in LoadFromPropertyStream;
    // otherwise a value missing from the stream would come back changed. The database and dataset
    // IDs of the link use -1, InterDatasetID uses 0.
    ps.WriteString(key("Condition"), Condition, QString());
    writeGuid(ps, key("LinkInterfaceID"), LinkInterfaceID);
    ps.WriteInteger(key("LinkDatabaseID"), LinkDatabaseID, -1);
    ps.WriteInteger(key("LinkDatasetID"), LinkDatasetID, -1);
    ps.WriteString(key("LinkField"), LinkField, QString());
    ps.WriteString(key("LinkFilter"), LinkFilter, QString());
    ps.WriteInteger(key("InterDatasetID"), InterDatasetID, 0);
    ps.WriteString(key("InterMasterField"), InterMasterField, QString());
    ps.WriteString(key("InterDetailField"), InterDetailField, QString());
}

void TDatasetLinkVariant::LoadFromPropertyStream(TPropertyStream& ps)
{
    // Every field is assigned, from the stream or from its default, so nothing of an earlier link
    // survives the load.
    Condition = ps.ReadString(key("Condition"), QString());
    LinkInterfaceID = readGuid(ps, key("LinkInterfaceID"), QUuid());
    LinkDatabaseID = ps.ReadInteger(key("LinkDatabaseID"), -1);
    LinkDatasetID = ps.ReadInteger(key("LinkDatasetID"), -1);
    LinkField = ps.ReadString(key("LinkField"), QString());
    LinkFilter = ps.ReadString(key("LinkFilter"), QString());
    InterDatasetID = ps.ReadInteger(key("InterDatasetID"), 0);
    InterMasterField = ps.ReadString(key("InterMasterField"), QString());
    InterDetailField = ps.ReadString(key("InterDetailField"), QString());
}

void TDatasetLinkVariant::LoadFromStream(QIODevice& stream)
{
    // The order of the reads is the format, as nothing in the record is named. Version 1 holds
    // condition, dataset ID and field; version 2 puts the interface and database IDs in front of
    // the dataset ID; version 3 adds the filter and the three Inter values at the end.
    const std::int32_t version = ReadStreamVersion(stream, 3, QStringLiteral("вариант связи"));
    Condition = ReadAnsiString(stream);
    // Values that the version lacks are not assigned here, so the caller must pass a fresh
    // variant, as TBrowserItem::LoadFromStream does for both kinds of link.
    if (version > 1) {
        LinkInterfaceID = ReadGUID(stream);
        LinkDatabaseID = ReadInteger(stream);
    }
    LinkDatasetID = ReadInteger(stream);
    LinkField = ReadAnsiString(stream);
    if (version > 2) {
        LinkFilter = ReadAnsiString(stream);
        InterDatasetID = ReadInteger(stream);
        InterMasterField = ReadAnsiString(stream);
        InterDetailField = ReadAnsiString(stream);
    }
}

// ---------------------------------------------------------------------------
// TBrowserItem: storage

TBrowserItem::TBrowserItem(TBrowserItems* owner)
    : m_owner(owner)
{
}

void TBrowserItem::Assign(const TBrowserItem& source)
{
    // A process that registered no default format still copies items.
    auto ps
        = CreateMemoryPropertyStream(QString(), DefaultPropertyStreamClass() ? nullptr : &PropertyStreamBinaryClass());
    // Copying through the stored form means that a property is copied exactly when saving and
    // loading both know it. The owner is not part of that form, so the item stays in its own list.
    // Reset goes back to the start before the reading begins.
    source.SaveToPropertyStream(*ps);
    ps->Reset();
    LoadFromPropertyStream(*ps);
    // The remembered choice is a position in the old MultiLinks and says nothing about the list
    // just loaded.
    m_selectedVariant = VariantNotEvaluated;
}

// The position is searched for at each call and not stored, so moving or deleting other items
// cannot make it stale.
int TBrowserItem::Index() const
{
    return m_owner ? m_owner->IndexOf(this) : -1;
}

// Move limits the target to the list and moves only the owning pointer, so the item keeps its
// address. An item without a list has no position to change.
void TBrowserItem::SetIndex(int index)
{
    if (m_owner) {
        m_owner->Move(Index(), index);
    }
}

// The list owns the item, so this object is destroyed before the call returns and must not be used
// afterwards.
void TBrowserItem::Delete()
{
    if (m_owner) {
        m_owner->Delete(Index());
    }
}

// FieldView is a byte taken as stored and may lie beyond the table; such a code gets no image.
int TBrowserItem::ImageIndex() const
{
    return FieldView < 16 ? ViewImages[FieldView] : -1;
}

int TBrowserItem::SizeKind() const
{
    // For a link the kind depends on its sub-mode: 3, 4 and 5 give 2, and the others give 0.
    if (FieldView == fvLink) {
        return SubMode >= 3 && SubMode <= 5 ? 2 : 0;
    }
    return FieldView < 16 ? ViewSizeKinds[FieldView] : 0;
}

void TBrowserItem::SaveToPropertyStream(TPropertyStream& ps) const
{
    // Names and defaults must match those in LoadFromPropertyStream one for one. Since Assign
    // copies through these two methods, a property added to only one of them would also be lost
    // whenever an item is copied.
    ps.WriteString(key("FieldName"), FieldName, QString());
    WriteByteItem(ps, key("FieldView"), FieldView, fvString);
    ps.WriteString(key("DisplayName"), DisplayName, QString());
    ps.WriteString(key("ColumnName"), ColumnName, QString());
    ps.WriteString(key("DefaultValue"), DefaultValue, QString());
    ps.WriteBoolean(key("Required"), Required, false);
    ps.WriteBoolean(key("ReadOnly"), ReadOnly, false);
    ps.WriteBoolean(key("Visible"), Visible, true);
    ps.WriteString(key("ButtonText"), ButtonText, QString());
    ps.WriteInteger(key("ButtonData"), ButtonData, 0);
    ps.WriteInteger(key("ControlWidth"), ControlWidth, 150);
    ps.WriteInteger(key("ControlHeight"), ControlHeight, 150);
    ps.WriteInteger(key("ColumnWidth"), ColumnWidth, 80);
    ps.BeginSection(key("DefaultLink"));
    DefaultLink.SaveToPropertyStream(ps);
    ps.CloseSection();
    // An empty list leaves the section out, and loading takes a missing section as no variants.
    // Otherwise the variants are numbered from 0 in list order, and that order matters because
    // SelectVariant takes the first one that holds.
    if (!MultiLinks.empty()) {
        ps.BeginSection(key("MultiLinks"));
        ps.WriteInteger(key("Count"), std::int32_t(MultiLinks.size()), 0);
        for (std::size_t i = 0; i < MultiLinks.size(); ++i) {
            ps.BeginSection(multiLinkSection(int(i)));
            MultiLinks[i].SaveToPropertyStream(ps);
            ps.CloseSection();
        }
        ps.CloseSection();
    }
    ps.WriteString(key("FontName"), FontName, QString());
    ps.WriteInteger(key("FontSize"), FontSize, 0);
    ps.WriteInteger(key("FontColor"), FontColor, -1);
    WriteByteItem(ps, key("FontStyle"), FontStyle, 0);
    WriteByteItem(ps, key("FontCharset"), FontCharset, 1);
    WriteByteItem(ps, key("Alignment"), Alignment, 0);
    ps.WriteString(key("EditMask"), EditMask, QString());
    ps.WriteString(key("DisplayFormat"), DisplayFormat, QString());
    ps.WriteString(key("EditFormat"), EditFormat, QString());
    ps.WriteBoolean(key("RangeCheck"), RangeCheck, false);
    ps.WriteInteger(key("MaxIntValue"), MaxIntValue, 0);
    ps.WriteInteger(key("MinIntValue"), MinIntValue, 0);
    ps.WriteFloatDef(key("MaxFloatValue"), MaxFloatValue, 0);
    ps.WriteFloatDef(key("MinFloatValue"), MinFloatValue, 0);
    ps.WriteInteger(key("Precision"), Precision, 15);
    WriteByteItem(ps, key("DateTimeStyle"), DateTimeStyle, 0);
    WriteByteItem(ps, key("TimeView"), TimeView, 1);
    ps.WriteString(key("ValueChecked"), ValueChecked, QString());
    ps.WriteString(key("ValueUnchecked"), ValueUnchecked, QString());
    writeGuid(ps, key("ComboInterfaceID"), ComboInterfaceID);
    ps.WriteInteger(key("ComboDatabaseID"), ComboDatabaseID, 0);
    ps.WriteInteger(key("ComboDatasetID"), ComboDatasetID, 0);
    ps.WriteString(key("ComboField"), ComboField, QString());
    WriteStringsItem(ps, key("ComboItems"), &ComboItems);
    writeGuid(ps, key("RadioInterfaceID"), RadioInterfaceID);
    ps.WriteInteger(key("RadioDatabaseID"), RadioDatabaseID, 0);
    ps.WriteInteger(key("RadioDatasetID"), RadioDatasetID, 0);
    ps.WriteString(key("RadioItemsField"), RadioItemsField, QString());
    ps.WriteString(key("RadioValuesField"), RadioValuesField, QString());
    WriteStringsItem(ps, key("RadioItems"), &RadioItems);
    WriteStringsItem(ps, key("RadioValues"), &RadioValues);
    writeGuid(ps, key("LookupInterfaceID"), LookupInterfaceID);
    ps.WriteInteger(key("LookupDatabaseID"), LookupDatabaseID, 0);
    ps.WriteInteger(key("LookupDatasetID"), LookupDatasetID, 0);
    ps.WriteString(key("LookupKeyField"), LookupKeyField, QString());
    ps.WriteString(key("LookupListField"), LookupListField, QString());
    ps.WriteString(key("LookupParams"), LookupParams, QString());
    WriteByteItem(ps, key("DropDownAlign"), DropDownAlign, 0);
    ps.WriteInteger(key("DropDownWidth"), DropDownWidth, 0);
    ps.WriteBoolean(key("ImageCenter"), ImageCenter, true);
    ps.WriteBoolean(key("ImageStretch"), ImageStretch, false);
    ps.WriteBoolean(key("AutoDisplay"), AutoDisplay, true);
    WriteByteItem(ps, key("MemoScrollBars"), MemoScrollBars, 3);
    ps.WriteBoolean(key("MemoWordWrap"), MemoWordWrap, false);
    ps.WriteBoolean(key("RtfPlainText"), RtfPlainText, false);
    ps.WriteBoolean(key("RtfHideScrollers"), RtfHideScrollers, true);
    ps.WriteInteger(key("BinaryBytePerRow"), BinaryBytePerRow, 16);
    // The default 7 is 1 + 2 + 4, the three options on together.
    WriteByteItem(ps, key("BinaryOptions"), BinaryOptions, 7);
    WriteByteItem(ps, key("SubStyle"), SubStyle, 0);
    WriteByteItem(ps, key("SubMode"), SubMode, 0);
}

// The two unnamed parameters are the default interface and database IDs. This form does not use
// them; only the older records need such values filled in.
void TBrowserItem::LoadFromPropertyStream(TPropertyStream& ps, const QUuid&, int)
{
    FieldName = ps.ReadString(key("FieldName"), QString());
    FieldView = ReadByteItem(ps, key("FieldView"), fvString);
    DisplayName = ps.ReadString(key("DisplayName"), QString());
    ColumnName = ps.ReadString(key("ColumnName"), QString());
    DefaultValue = ps.ReadString(key("DefaultValue"), QString());
    Required = ps.ReadBoolean(key("Required"), false);
    ReadOnly = ps.ReadBoolean(key("ReadOnly"), false);
    Visible = ps.ReadBoolean(key("Visible"), true);
    ButtonText = ps.ReadString(key("ButtonText"), QString());
    ButtonData = ps.ReadInteger(key("ButtonData"), 0);
    ControlWidth = ps.ReadInteger(key("ControlWidth"), 150);
    ControlHeight = ps.ReadInteger(key("ControlHeight"), 150);
    ColumnWidth = ps.ReadInteger(key("ColumnWidth"), 80);
    // The section may be missing, so the link is first emptied and given the same -1 IDs that
    // loading an empty section would produce.
    DefaultLink = TDatasetLinkVariant();
    DefaultLink.LinkDatabaseID = -1;
    DefaultLink.LinkDatasetID = -1;
    if (ps.OpenSection(key("DefaultLink"))) {
        DefaultLink.LoadFromPropertyStream(ps);
        ps.CloseSection();
    }
    MultiLinks.clear();
    if (ps.OpenSection(key("MultiLinks"))) {
        const std::int32_t count = ReadStoredCount(ps, key("Count"));
        // Missing variants stay empty; the list ends with the last variant
        // stored, so a huge stored count allocates nothing.
        const std::vector<std::int32_t> present = StoredItemIndexes(ps, QStringLiteral("MultiLink_"), count);
        // The indexes are sorted, so the last one gives the size. Variants 0 and 3 make a list of
        // four, in which 1 and 2 stay empty and 3 keeps its position.
        MultiLinks.resize(present.empty() ? 0 : std::size_t(present.back()) + 1);
        for (const std::int32_t i : present) {
            // Section names are looked up within the current section, so each variant's section is
            // closed before the next is opened, and the surrounding one after the loop.
            if (ps.OpenSection(multiLinkSection(i))) {
                MultiLinks[std::size_t(i)].LoadFromPropertyStream(ps);
                ps.CloseSection();
            }
        }
        ps.CloseSection();
    }
    FontName = ps.ReadString(key("FontName"), QString());
    FontSize = ps.ReadInteger(key("FontSize"), 0);
    FontColor = ps.ReadInteger(key("FontColor"), -1);
    FontStyle = ReadByteItem(ps, key("FontStyle"), 0);
    FontCharset = ReadByteItem(ps, key("FontCharset"), 1);
    Alignment = ReadByteItem(ps, key("Alignment"), 0);
    EditMask = ps.ReadString(key("EditMask"), QString());
    DisplayFormat = ps.ReadString(key("DisplayFormat"), QString());
    EditFormat = ps.ReadString(key("EditFormat"), QString());
    RangeCheck = ps.ReadBoolean(key("RangeCheck"), false);
    MaxIntValue = ps.ReadInteger(key("MaxIntValue"), 0);
    MinIntValue = ps.ReadInteger(key("MinIntValue"), 0);
    MaxFloatValue = ps.ReadFloat(key("MaxFloatValue"), 0);
    MinFloatValue = ps.ReadFloat(key("MinFloatValue"), 0);
    Precision = ps.ReadInteger(key("Precision"), 15);
    DateTimeStyle = ReadByteItem(ps, key("DateTimeStyle"), 0);
    TimeView = ReadByteItem(ps, key("TimeView"), 1);
    ValueChecked = ps.ReadString(key("ValueChecked"), QString());
    ValueUnchecked = ps.ReadString(key("ValueUnchecked"), QString());
    // Older writers named the text value list "List...".
    ComboInterfaceID = ps.ItemExists(key("ComboInterfaceID")) ? readGuid(ps, key("ComboInterfaceID"), QUuid())
                                                              : readGuid(ps, key("ListInterfaceID"), QUuid());
    // The value under the older name serves as the default for the newer one: a stored
    // ComboDatabaseID wins, then ListDatabaseID, then 0.
    ComboDatabaseID = ps.ReadInteger(key("ComboDatabaseID"), ps.ReadInteger(key("ListDatabaseID"), 0));
    ComboDatasetID = ps.ReadInteger(key("ComboDatasetID"), ps.ReadInteger(key("ListDatasetID"), 0));
    ComboField = ps.ReadString(key("ComboField"), ps.ReadString(key("ListField"), QString()));
    ComboItems = ReadStoredStrings(ps, key("ComboItems"));
    // For the lines it is an empty result, not a missing name, that sends the reading on to the
    // older entry.
    if (ComboItems.isEmpty()) {
        ComboItems = ReadStoredStrings(ps, key("ListItems"));
    }
    RadioInterfaceID = readGuid(ps, key("RadioInterfaceID"), QUuid());
    RadioDatabaseID = ps.ReadInteger(key("RadioDatabaseID"), 0);
    RadioDatasetID = ps.ReadInteger(key("RadioDatasetID"), 0);
    RadioItemsField = ps.ReadString(key("RadioItemsField"), QString());
    RadioValuesField = ps.ReadString(key("RadioValuesField"), QString());
    RadioItems = ReadStoredStrings(ps, key("RadioItems"));
    RadioValues = ReadStoredStrings(ps, key("RadioValues"));
    LookupInterfaceID = readGuid(ps, key("LookupInterfaceID"), QUuid());
    LookupDatabaseID = ps.ReadInteger(key("LookupDatabaseID"), 0);
    LookupDatasetID = ps.ReadInteger(key("LookupDatasetID"), 0);
    LookupKeyField = ps.ReadString(key("LookupKeyField"), QString());
    LookupListField = ps.ReadString(key("LookupListField"), QString());
    LookupParams = ps.ReadString(key("LookupParams"), QString());
    DropDownAlign = ReadByteItem(ps, key("DropDownAlign"), 0);
    DropDownWidth = ps.ReadInteger(key("DropDownWidth"), 0);
    ImageCenter = ps.ReadBoolean(key("ImageCenter"), true);
    ImageStretch = ps.ReadBoolean(key("ImageStretch"), false);
    AutoDisplay = ps.ReadBoolean(key("AutoDisplay"), true);
    MemoScrollBars = ReadByteItem(ps, key("MemoScrollBars"), 3);
    MemoWordWrap = ps.ReadBoolean(key("MemoWordWrap"), false);
    RtfPlainText = ps.ReadBoolean(key("RtfPlainText"), false);
    RtfHideScrollers = ps.ReadBoolean(key("RtfHideScrollers"), true);
    BinaryBytePerRow = ps.ReadInteger(key("BinaryBytePerRow"), 16);
    BinaryOptions = ReadByteItem(ps, key("BinaryOptions"), 7);
    SubStyle = ReadByteItem(ps, key("SubStyle"), 0);
    SubMode = ReadByteItem(ps, key("SubMode"), 0);
}

void TBrowserItem::LoadFromStream(QIODevice& stream, const QUuid& defaultInterfaceId, int defaultDatabaseId)
{
    const std::int32_t version = ReadStreamVersion(stream, 3, QStringLiteral("элемент просмотра"));
    // The fields follow one another without names, so each value has to be read in its place even
    // where nothing keeps it; one read too many or too few would shift all that come after,
    // including the items that follow in the list.
    FieldName = ReadAnsiString(stream);
    FieldView = ReadByte(stream);
    DisplayName = ReadAnsiString(stream);
    ColumnName = ReadAnsiString(stream);
    DefaultValue = ReadAnsiString(stream);
    Required = ReadBoolean(stream);
    ReadOnly = ReadBoolean(stream);
    Visible = ReadBoolean(stream);
    // ButtonText came with version 2 and ButtonData with version 3. For an earlier record they
    // keep what the item already has, which for an item fresh from Add is its initial value.
    if (version > 1) {
        ButtonText = ReadAnsiString(stream);
    }
    if (version > 2) {
        ButtonData = ReadInteger(stream);
    }
    ControlWidth = ReadInteger(stream);
    ControlHeight = ReadInteger(stream);
    ColumnWidth = ReadInteger(stream);
    DefaultLink = TDatasetLinkVariant();
    DefaultLink.LoadFromStream(stream);
    // The count is read together with the smallest size of a link, ahead of the resize that
    // allocates that many variants.
    const std::int32_t variants = ReadLegacyCount(stream, MinLegacyLinkSize);
    MultiLinks.clear();
    MultiLinks.resize(std::size_t(variants));
    for (TDatasetLinkVariant& variant : MultiLinks) {
        variant.LoadFromStream(stream);
    }
    FontName = ReadAnsiString(stream);
    FontSize = ReadInteger(stream);
    FontColor = ReadInteger(stream);
    FontStyle = ReadByte(stream);
    FontCharset = ReadByte(stream);
    Alignment = ReadByte(stream);
    EditMask = ReadAnsiString(stream);
    DisplayFormat = ReadAnsiString(stream);
    EditFormat = ReadAnsiString(stream);
    // These two bytes, the one before the floating-point limits, the text after Precision and the
    // integer after RadioValuesField have no counterpart in the item. They are read past only to
    // stay in step with the record.
    SkipBytes(stream, 2);
    RangeCheck = ReadBoolean(stream);
    MaxIntValue = ReadInteger(stream);
    MinIntValue = ReadInteger(stream);
    SkipBytes(stream, 1);
    MaxFloatValue = ReadDouble(stream);
    MinFloatValue = ReadDouble(stream);
    Precision = ReadInteger(stream);
    ReadAnsiString(stream);
    // TimeView has no place in this record and keeps the value the item had.
    DateTimeStyle = ReadByte(stream);
    ValueChecked = ReadAnsiString(stream);
    ValueUnchecked = ReadAnsiString(stream);
    ComboInterfaceID = ReadGUID(stream);
    ComboDatabaseID = ReadInteger(stream);
    ComboDatasetID = ReadInteger(stream);
    ComboField = ReadAnsiString(stream);
    ComboItems = ReadLegacyStrings(stream);
    RadioInterfaceID = ReadGUID(stream);
    RadioDatabaseID = ReadInteger(stream);
    RadioDatasetID = ReadInteger(stream);
    RadioItemsField = ReadAnsiString(stream);
    RadioValuesField = ReadAnsiString(stream);
    ReadInteger(stream);
    RadioItems = ReadLegacyStrings(stream);
    RadioValues = ReadLegacyStrings(stream);
    LookupInterfaceID = ReadGUID(stream);
    LookupDatabaseID = ReadInteger(stream);
    LookupDatasetID = ReadInteger(stream);
    LookupKeyField = ReadAnsiString(stream);
    LookupListField = ReadAnsiString(stream);
    LookupParams = ReadAnsiString(stream);
    DropDownAlign = ReadByte(stream);
    DropDownWidth = ReadInteger(stream);
    ImageCenter = ReadBoolean(stream);
    ImageStretch = ReadBoolean(stream);
    AutoDisplay = ReadBoolean(stream);
    MemoScrollBars = ReadByte(stream);
    MemoWordWrap = ReadBoolean(stream);
    RtfPlainText = ReadBoolean(stream);
    RtfHideScrollers = ReadBoolean(stream);
    BinaryBytePerRow = ReadInteger(stream);
    BinaryOptions = ReadByte(stream);
    SubStyle = ReadByte(stream);
    SubMode = ReadByte(stream);

    // Records of a single database named neither their document nor their database.
    const auto fixInterface = [&](QUuid& id) {
        if (id.isNull()) {
            id = defaultInterfaceId;
        }
    };
    const auto fixDatabase = [&](std::int32_t& id) {
        // Both 0 and -1 count as not named: with a default of 2, -1 becomes 2 while 5 stays 5.
        if (id <= 0) {
            id = defaultDatabaseId;
        }
    };
    // The links and the three value sources are all completed in the same way. Their dataset IDs
    // stay as read, since there is no default for those.
    fixInterface(DefaultLink.LinkInterfaceID);
    fixDatabase(DefaultLink.LinkDatabaseID);
    for (TDatasetLinkVariant& variant : MultiLinks) {
        fixInterface(variant.LinkInterfaceID);
        fixDatabase(variant.LinkDatabaseID);
    }
    fixInterface(ComboInterfaceID);
    fixInterface(RadioInterfaceID);
    fixInterface(LookupInterfaceID);
    fixDatabase(ComboDatabaseID);
    fixDatabase(RadioDatabaseID);
    fixDatabase(LookupDatabaseID);
    // In this form a radio group takes its values from the combo part of the record, replacing the
    // radio part read above. Text and value come from the same field or lines, so what is shown is
    // also what is stored. The IDs are copied after the defaults were filled in and so need no
    // second pass.
    if (FieldView == fvRadioGroup) {
        RadioInterfaceID = ComboInterfaceID;
        RadioDatabaseID = ComboDatabaseID;
        RadioDatasetID = ComboDatasetID;
        RadioItemsField = ComboField;
        RadioValuesField = ComboField;
        RadioItems = ComboItems;
        RadioValues = ComboItems;
    }
}

// ---------------------------------------------------------------------------
// TBrowserItem: behaviour

QString PresentableFieldName(const QString& name)
{
    if (name.isEmpty()) {
        return name;
    }
    // Names written in a single case are rewritten and mixed ones are left alone. "CUSTOMER_NAME"
    // has nothing that toUpper would change and becomes "Customer_name"; "address" becomes
    // "Address"; "CustomerName" fails both tests and stays.
    bool allUpper = true;
    bool allLowerLetters = true;
    for (const QChar c : name) {
        if (c.toUpper() != c) {
            allUpper = false;
        } else {
            allLowerLetters = false;
        }
        // A name in lower case is rewritten only when it consists of letters alone, so
        // "customer_id" and "field1" come back unchanged.
        if (!c.isLetter()) {
            allLowerLetters = false;
        }
    }
    if (!allUpper && !allLowerLetters) {
        return name;
    }
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString TBrowserItem::Caption(TDisplayLabelStyle style) const
{
    // An item without a field name, such as a separator, has no physical name to show and goes on
    // to the logical one.
    if (style == lsPhysical && !FieldName.isEmpty()) {
        return FieldName;
    }
    // The column heading goes first, then the display name; the field name made presentable is the
    // last resort.
    const QString logical = !ColumnName.isEmpty() ? ColumnName
        : !DisplayName.isEmpty()                  ? DisplayName
                                                  : PresentableFieldName(FieldName);
    if (!FieldName.isEmpty()) {
        if (style == lsLogicalPhysical) {
            // With the display name "Price", no column name and the field PRICE this gives "Price
            // (PRICE)", and the style below gives "PRICE (Price)". Both texts go into one arg
            // call, so a "%1" inside a caption is not taken for a place to fill.
            return QStringLiteral("%1 (%2)").arg(logical, FieldName);
        }
        if (style == lsPhysicalLogical) {
            return QStringLiteral("%1 (%2)").arg(FieldName, logical);
        }
    }
    return logical;
}

TLinkedDataset* TBrowserItem::findSource(const QUuid& interfaceId, int databaseId, int datasetId) const
{
    // The sources are known only through the browser, so an item outside a list, or in a list
    // without a browser, finds none and its value lists stay empty.
    TBrowserContext* browser = m_owner ? m_owner->Browser() : nullptr;
    if (!browser) {
        return nullptr;
    }
    TLinkedDataset* found = nullptr;
    if (TDatabaseInterfaces* list = browser->InterfaceList()) {
        found = list->FindDataset(interfaceId, databaseId, datasetId);
    }
    TLinkedDataset* linked = browser->LinkedDataset();
    // A source that names neither document nor database is looked up in the database of the
    // browser's own linked dataset. The cast gives null when the ID belongs to another kind of
    // item.
    if (!found && linked && interfaceId.isNull() && databaseId <= 0) {
        found = dynamic_cast<TLinkedDataset*>(linked->Database()->FindItemById(datasetId));
    }
    return found;
}

namespace {

// Walks every record of a new data set of the dataset and frees it; errors
// end the walk with what was collected.
template<class Visit> void walkSource(TLinkedDataset* source, Visit&& visit)
{
    if (!source) {
        return;
    }
    try {
        // A data set opened just for this walk leaves the current record of the browser where it
        // is. The unique_ptr closes the matter on each way out, including an exception thrown by
        // visit.
        std::unique_ptr<TDataSet> dataSet(source->OpenDataSet(nullptr));
        if (!dataSet) {
            return;
        }
        for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
            visit(*dataSet);
        }
    } catch (const Exception&) {
        // A value list is a convenience: an unreachable source leaves it short.
    }
}

QStringList sortedUnique(QStringList list)
{
    // The comparison heeds case, so "apple" and "Apple" remain two entries.
    list.sort();
    list.removeDuplicates();
    return list;
}

} // namespace

QStringList TBrowserItem::GetTextValues() const
{
    // Without a dataset ID the list typed in by hand is used; a positive ID makes the source the
    // only origin of the texts, and ComboItems is then ignored.
    if (ComboDatasetID <= 0) {
        return sortedUnique(ComboItems);
    }
    QStringList texts;
    walkSource(findSource(ComboInterfaceID, ComboDatabaseID, ComboDatasetID), [&](TDataSet& dataSet) {
        // A field that the source does not have adds nothing, so the result is then an empty list
        // and not an error.
        if (TField* field = dataSet.FindField(ComboField)) {
            texts.append(field->AsString());
        }
    });
    return sortedUnique(std::move(texts));
}

void TBrowserItem::GetListValues(QStringList& texts, QStringList& values) const
{
    texts.clear();
    values.clear();
    // The same rule as for the text values: only an ID of 1 or more leads to a dataset.
    if (RadioDatasetID < 1) {
        values = RadioValues;
        for (qsizetype i = 0; i < RadioValues.size(); ++i) {
            // The values decide the length, and a value without a text shows itself. Values 1, 2,
            // 3 with the single text "One" give the texts "One", "2", "3"; texts beyond the last
            // value are dropped.
            texts.append(i < RadioItems.size() ? RadioItems.at(i) : RadioValues.at(i));
        }
        return;
    }
    // The texts sorted, each remembering the value of its first record.
    QMap<QString, QString> firstByText;
    walkSource(findSource(RadioInterfaceID, RadioDatabaseID, RadioDatasetID), [&](TDataSet& dataSet) {
        TField* text = dataSet.FindField(RadioItemsField);
        TField* value = dataSet.FindField(RadioValuesField);
        // When two records carry the same text, the value of the earlier one stays and the later
        // record is passed over.
        if (text && value && !firstByText.contains(text->AsString())) {
            firstByText.insert(text->AsString(), value->AsString());
        }
    });
    // Both lists are filled from the same entry in each step, so position i in one belongs to
    // position i in the other.
    for (auto it = firstByText.cbegin(); it != firstByText.cend(); ++it) {
        texts.append(it.key());
        values.append(it.value());
    }
}

int TBrowserItem::SelectVariant()
{
    // The default link stands when there is no active data set, when there are no variants and
    // when no condition holds.
    int selected = DefaultLinkVariant;
    TBrowserContext* browser = m_owner ? m_owner->Browser() : nullptr;
    TDataSet* dataSet = browser ? browser->DataSet() : nullptr;
    if (dataSet && dataSet->Active() && !MultiLinks.empty()) {
        // The view is declared before the calculator that points to it, so it is destroyed after
        // it.
        TDataSetCalcDataset view(dataSet);
        TDatasetCalculator calculator;
        calculator.SetDataset(&view);
        for (std::size_t i = 0; i < MultiLinks.size(); ++i) {
            try {
                // The conditions are tried in list order against the current record and the first
                // true one wins. If the results are false, an error, true and true, the answer is
                // 2 and the fourth condition is not evaluated.
                calculator.SetExpression(MultiLinks[i].Condition);
                calculator.Calculate();
            } catch (const Exception&) {
                continue; // a condition that cannot be evaluated does not hold
            }
            // Only a Boolean true counts; a condition that yields a number or a text does not
            // hold, whatever its value.
            if (calculator.Result().Kind == ekBoolean && calculator.Result().BoolValue) {
                selected = int(i);
                break;
            }
        }
    }
    // Remembered in the item as well as returned. It describes the record that was current during
    // this call, so another record needs another call.
    m_selectedVariant = selected;
    return selected;
}

// ---------------------------------------------------------------------------
// TBrowserItems

TBrowserItems::TBrowserItems(TBrowserContext* browser)
    : m_browser(browser)
{
}

TBrowserItems::~TBrowserItems() = default;

// The list keeps ownership and the caller gets a borrowed pointer. It stays valid while the vector
// grows, since only the owning pointers are moved, and ends with Delete, Clear or the list itself.
TBrowserItem* TBrowserItems::Add()
{
    m_items.push_back(std::make_unique<TBrowserItem>(this));
    return m_items.back().get();
}

// The index must lie between 0 and Count() - 1. Erasing destroys the item and moves the later ones
// down by one.
void TBrowserItems::Delete(int index)
{
    m_items.erase(m_items.begin() + index);
}

void TBrowserItems::Move(int from, int to)
{
    if (from < 0 || from >= Count() || from == to) {
        return;
    }
    // The target is the position the item has after the move, not a gap before it. Moving 0 to 2
    // in A, B, C, D first leaves B, C, D and then inserts at 2, giving B, C, A, D. A target beyond
    // the end means the last position.
    to = std::clamp(to, 0, Count() - 1);
    auto item = std::move(m_items[std::size_t(from)]);
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin() + to, std::move(item));
}

// Compares addresses, not contents, so an equal copy of an item is not found.
int TBrowserItems::IndexOf(const TBrowserItem* item) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() == item) {
            return int(i);
        }
    }
    return -1;
}

// Case does not matter and the first match in list order is returned. Separators made by
// AddSeparator have no field name, so an empty name may find one of them.
TBrowserItem* TBrowserItems::FindByFieldName(const QString& name) const
{
    for (const auto& item : m_items) {
        if (item->FieldName.compare(name, Qt::CaseInsensitive) == 0) {
            return item.get();
        }
    }
    return nullptr;
}

// Display names need not be unique; the first one wins, and a separator can be found by its
// caption.
TBrowserItem* TBrowserItems::FindByDisplayName(const QString& name) const
{
    for (const auto& item : m_items) {
        if (item->DisplayName.compare(name, Qt::CaseInsensitive) == 0) {
            return item.get();
        }
    }
    return nullptr;
}

void TBrowserItems::Assign(const TBrowserItems& source)
{
    // Clearing first would destroy the source if it were this same list.
    if (&source == this) {
        return;
    }
    Clear();
    for (const auto& item : source.m_items) {
        // Add creates the copies with this list as their owner, and the list's own browser is
        // kept. Pointers to the earlier items are invalid from here on.
        Add()->Assign(*item);
    }
    m_calcFields.Clear();
    for (int i = 0; i < source.m_calcFields.Count(); ++i) {
        m_calcFields.Add()->Assign(*source.m_calcFields.Items(i));
    }
}

void TBrowserItems::SaveToPropertyStream(TPropertyStream& ps) const
{
    // The number goes in beside the numbered sections; on loading it acts as an upper bound for
    // the indexes accepted.
    ps.WriteInteger(key("Count"), Count(), 0);
    for (int i = 0; i < Count(); ++i) {
        ps.BeginSection(itemSection(i));
        m_items[std::size_t(i)]->SaveToPropertyStream(ps);
        ps.CloseSection();
    }
    ps.BeginSection(key("CalcFields"));
    m_calcFields.SaveToPropertyStream(ps);
    ps.CloseSection();
}

void TBrowserItems::LoadFromPropertyStream(TPropertyStream& ps, const QUuid& defaultInterfaceId, int defaultDatabaseId)
{
    Clear();
    const std::int32_t count = ReadStoredCount(ps, key("Count"));
    // A missing item leaves no gap: with only Item_0 and Item_2 stored, the second becomes
    // position 1. The link variants behave differently and keep an empty place for each missing
    // number.
    for (const std::int32_t i : StoredItemIndexes(ps, QStringLiteral("Item_"), count)) {
        if (ps.OpenSection(itemSection(i))) {
            Add()->LoadFromPropertyStream(ps, defaultInterfaceId, defaultDatabaseId);
            ps.CloseSection();
        }
    }
    // Cleared outside the test, so a stream without this section leaves no calculated fields from
    // before.
    m_calcFields.Clear();
    if (ps.OpenSection(key("CalcFields"))) {
        m_calcFields.LoadFromPropertyStream(ps);
        ps.CloseSection();
    }
}

void TBrowserItems::LoadFromStream(QIODevice& stream, const QUuid& defaultInterfaceId, int defaultDatabaseId)
{
    // Peeking does not consume anything, so the older reading below still starts at the first byte
    // when the format test fails.
    const QByteArray head = stream.peek(SniffBytes);
    QBuffer sniff;
    sniff.setData(head);
    sniff.open(QIODevice::ReadOnly);
    if (FindPropertyStreamClass(sniff, QString())) {
        QBuffer rest;
        // The property stream works on a buffer with everything that remains, so in this form the
        // configuration takes the stream to its end.
        rest.setData(stream.readAll());
        rest.open(QIODevice::ReadOnly);
        auto ps = OpenPropertyStreamOnStream(rest, QString(), false);
        LoadFromPropertyStream(*ps, defaultInterfaceId, defaultDatabaseId);
        return;
    }
    Clear();
    // The older form is a version, a count, the items one after another and then the calculated
    // fields, with no sections to mark where one part ends.
    ReadStreamVersion(stream, 1, QStringLiteral("элементы просмотра"));
    const std::int32_t count = ReadLegacyCount(stream, MinLegacyItemSize);
    for (std::int32_t i = 0; i < count; ++i) {
        Add()->LoadFromStream(stream, defaultInterfaceId, defaultDatabaseId);
    }
    m_calcFields.LoadFromStream(stream);
}

// ---------------------------------------------------------------------------
// Building from a data set

QString DefaultValueChecked()
{
    return QStringLiteral("True;T;Yes;Y;Ok");
}

QString DefaultValueUnchecked()
{
    return QStringLiteral("False;F;No;N;None");
}

TFieldView FieldViewOf(const TField& field)
{
    // A lookup field gets its combo whatever its data type is; the type decides only for the other
    // kinds.
    return field.FieldKind() == fkLookup ? fvLookupCombo : FieldViewOfType(field.DataType());
}

// Each group of types shares one view, so text, variant and wide string fields are all edited as a
// string. A type without a case of its own is shown as binary data.
TFieldView FieldViewOfType(TFieldType type)
{
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftVariant:
        return fvString;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        return fvInteger;
    case ftBoolean:
        return fvCheckBox;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return fvFloat;
    case ftDate:
    case ftTime:
    case ftDateTime:
        return fvDateTime;
    case ftMemo:
        return fvMemo;
    case ftGraphic:
        return fvImage;
    case ftFmtMemo:
        return fvRichText;
    default:
        return fvBinary;
    }
}

TBrowserItem* TBrowserItems::AddField(const TField& field)
{
    TBrowserItem* item = Add();
    item->FieldName = field.FieldName();
    // The label is tidied only when it is in a single case: "PRICE" becomes "Price", while "Unit
    // price" stays as it is. Properties not set here keep the initial values of the item.
    item->DisplayName = PresentableFieldName(field.DisplayLabel());
    item->Required = field.Required;
    item->Visible = field.Visible();
    item->ReadOnly = field.ReadOnly();
    item->DefaultValue = field.DefaultExpression;
    item->FieldView = FieldViewOf(field);
    return item;
}

TBrowserItem* TBrowserItems::AddSeparator(const QString& caption)
{
    TBrowserItem* item = Add();
    item->DisplayName = caption;
    item->Required = false;
    item->Visible = true;
    // A separator holds no value, so it is read-only and never required; its caption is kept in
    // DisplayName and FieldName stays empty.
    item->ReadOnly = true;
    item->FieldView = fvSeparator;
    return item;
}

void TBrowserItems::FillFromDataset(TDataSet* dataSet)
{
    // Cleared before the data set is looked up, so a call that finds none ends with an empty list.
    // The calculated fields are not touched by this method.
    Clear();
    if (!dataSet && m_browser) {
        dataSet = m_browser->DataSet();
    }
    if (!dataSet) {
        return;
    }
    // Looks first for what is there, so a heading is added only for a group that has fields. With
    // A and C visible and B hidden the list becomes heading, A, C, heading, B.
    bool anyVisible = false;
    bool anyHidden = false;
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        (dataSet->Fields(i)->Visible() ? anyVisible : anyHidden) = true;
    }
    if (anyVisible) {
        AddSeparator(QStringLiteral("Основные атрибуты"));
        for (int i = 0; i < dataSet->FieldCount(); ++i) {
            if (dataSet->Fields(i)->Visible()) {
                AddField(*dataSet->Fields(i));
            }
        }
    }
    if (anyHidden) {
        AddSeparator(QStringLiteral("Дополнительные атрибуты"));
        for (int i = 0; i < dataSet->FieldCount(); ++i) {
            if (!dataSet->Fields(i)->Visible()) {
                // AddField copies the hidden state of the field; it is overridden here so that the
                // field does appear under the second heading.
                AddField(*dataSet->Fields(i))->Visible = true;
            }
        }
    }
}

void TBrowserItems::Synchronize(TDataSet* dataSet)
{
    if (!dataSet) {
        return;
    }
    // Lower case on both sides makes the comparison blind to case. The names are gathered before
    // anything is added, and new fields go to the end of the list, so the user's order is kept.
    QSet<QString> named;
    for (const auto& item : m_items) {
        named.insert(item->FieldName.toLower());
    }
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        const TField& field = *dataSet->Fields(i);
        // Only fields that hold data get an item by themselves. The removal below asks merely
        // whether the field exists, so an item made for another kind of field stays.
        if (field.IsData() && !named.contains(field.FieldName().toLower())) {
            AddField(field);
        }
    }
    // Going backwards, a deletion shifts only items that were already looked at. Separators have
    // no field and are kept in any case.
    for (int i = Count() - 1; i >= 0; --i) {
        const TBrowserItem& item = *Items(i);
        if (!item.IsSeparator() && !dataSet->FindField(item.FieldName)) {
            Delete(i);
        }
    }
}

// The dialogs of the configuration, which BrItemDlg and BrItemsDlg build.

bool TBrowserItem::Edit(TDatabaseInterfaces* interfaceList)
{
    // The settings for the dialog come through the list, so an item without one cannot be edited
    // and answers as if cancelled.
    if (!m_owner) {
        return false;
    }
    if (IsSeparator()) {
        return EditSeparator(*this);
    }
    TBrowserContext* context = m_owner->Browser();
    // The data source is taken from TBrowser itself and not from the context interface, hence the
    // cast; with another kind of context the dialog gets none.
    auto* browser = dynamic_cast<TBrowser*>(context);
    return EditBrowserItem(*this, browser ? browser->DataSource() : nullptr,
        context ? context->LinkedDataset() : nullptr,
        interfaceList ? interfaceList : (context ? context->InterfaceList() : nullptr));
}

bool TBrowserItem::EditLinks()
{
    return EditBrowserItemLinks(*this);
}

void TBrowserItems::SelectFields()
{
    TDataSet* dataSet = m_browser ? m_browser->DataSet() : nullptr;
    // This test also covers a missing browser, which is why m_browser can be used without a check
    // at the end.
    if (!dataSet) {
        throw Exception(QStringLiteral("Источник данных не подключен к TBrowser"));
    }
    if (dataSet->FieldCount() == 0) {
        throw Exception(QStringLiteral("В источнике данных нет полей"));
    }
    // offered and captions grow together, so a position chosen in the dialog names the same entry
    // in both. The position in the data set would not do, because fields already taken are left
    // out.
    std::vector<TField*> offered;
    QStringList captions;
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        TField* field = dataSet->Fields(i);
        const bool taken = std::any_of(
            m_items.begin(), m_items.end(), [&](const auto& item) { return item->FieldName == field->FieldName(); });
        if (!taken) {
            offered.push_back(field);
            captions << field->DisplayLabel();
        }
    }
    if (offered.empty()) {
        throw Exception(QStringLiteral("Все поля источника данных уже добавлены"));
    }
    QList<int> selected;
    // Cancelling and confirming with nothing chosen are treated alike: no item is added and the
    // browser is not rebuilt.
    if (!SelectBrowserFields(captions, selected) || selected.isEmpty()) {
        return;
    }
    for (int position : selected) {
        // If the data set has A, B, C and A is taken, the offer is B, C, and position 1 therefore
        // adds C.
        AddField(*offered[std::size_t(position)]);
    }
    // Once, after all items are in, so the browser is not rebuilt for each field.
    m_browser->Rebuild();
}

bool TBrowserItems::Edit(
    const QString& caption, TDataSet* dataSet, TDatabaseInterfaces* interfaceList, TLinkedDataset* linkedDataset)
{
    // Works on this list ahead of the dialog, so the copy edited there already has an item for
    // each data field and none for a field that is gone. Without a data set it does nothing.
    Synchronize(dataSet);
    if (!EditBrowserItems(caption, *this, dataSet, interfaceList, linkedDataset)) {
        return false;
    }
    // Set only after a confirmed edit, and only where the context is a real TBrowser, which has
    // this flag.
    if (auto* browser = dynamic_cast<TBrowser*>(m_browser)) {
        browser->LayoutChangedByUser = true;
    }
    return true;
}

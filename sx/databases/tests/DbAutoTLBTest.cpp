// The slots of the databases' automation interfaces, in order, as the
// twins' documentation lists them: a script compiled against one order must
// find the same members in the same places.

#include "sx/databases/DbAutoTLB.h"
#include "sx/databases/DbKindsAuto.h"

#include <gtest/gtest.h>

namespace {

// "Name" a method, "get Name" and "put Name" a property's get and put,
// "putref Name" its put by reference.
QStringList tlbSlots(const IID& iid)
{
    // Filled in by the type library through put(), and released by ComPtr when the function
    // returns.
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(databasesTypeLib()->GetTypeInfoOfGuid(iid, info.put()), S_OK);
    QStringList names;
    // EXPECT only records the failure and goes on, so the null pointer has to be stopped here. The
    // empty list then fails the caller's comparison as well.
    if (!info) {
        return names;
    }
    // These are the functions the interface declares itself, without those of its parent, so the
    // lists below hold only what each interface adds.
    for (const FuncDesc& function : info->interfaceDesc()->functions) {
        // The prefix keeps accessors of one property apart. BrowserItems of the linked data set,
        // for example, takes three slots: get, put and putref.
        switch (function.kind) {
        case InvokeKind::Method:
            names << function.name;
            break;
        case InvokeKind::PropertyGet:
            names << QStringLiteral("get ") + function.name;
            break;
        case InvokeKind::PropertyPut:
            names << QStringLiteral("put ") + function.name;
            break;
        case InvokeKind::PropertyPutRef:
            names << QStringLiteral("putref ") + function.name;
            break;
        }
    }
    return names;
}

// Empty parts are skipped, so a comma at the end of a list does not produce a nameless slot.
QStringList tlbSplit(const char* text)
{
    return QString::fromLatin1(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// "get A/put A" for a property written both ways.
QStringList tlbExpand(const char* text)
{
    QStringList names;
    for (const QString& entry : tlbSplit(text)) {
        const QString name = entry.trimmed();
        // "prop " is five characters long, so mid(5) leaves the bare name: "prop Value" becomes
        // "get Value" and "put Value", in that order, because the get comes first in the
        // interface. Entries without the prefix are taken as they stand.
        if (name.startsWith(QLatin1String("prop "))) {
            names << QStringLiteral("get ") + name.mid(5) << QStringLiteral("put ") + name.mid(5);
        } else {
            names << name;
        }
    }
    return names;
}

// One interface with the slots expected of it. The member list uses the short form that tlbExpand
// understands.
struct SlotCase
{
    const char* name;
    IID iid;
    // Counts slots after expansion, so a "prop" entry counts twice. LinkedBDEQuery has 3: get and
    // put of RequestLive, and get of Params.
    int count;
    const char* members;
};

// Needs no state of its own; it only gives the cases a suite name to be instantiated under.
class InterfaceSlots : public testing::TestWithParam<SlotCase>
{
};

// Compares whole lists, so a member that is missing, added, renamed or moved fails the test.
TEST_P(InterfaceSlots, AreInTheDocumentedOrder)
{
    const QStringList expected = tlbExpand(GetParam().members);
    // Checks the written list against a number given separately, so a slip in the list is told
    // apart from a fault in the type library. Being an EXPECT, it still lets the comparison below
    // run.
    EXPECT_EQ(expected.size(), GetParam().count) << "the expected list itself";
    EXPECT_EQ(tlbSlots(GetParam().iid), expected);
}

// Kept apart from the table of cases because of its length. Edit and 62 properties with two slots
// each make the 125 expected. The pieces are joined into one string, so each line but the last
// must end with a comma; without it two entries would merge into one.
const char* const browserItemProperties
    = "Edit,prop FieldName,prop FieldView,prop DisplayName,prop DefaultValue,prop Required,prop ReadOnly,prop Visible,"
      "prop ColumnName,prop ControlWidth,prop ControlHeight,prop ColumnWidth,prop FontName,prop FontSize,"
      "prop FontColor,prop FontStyle,prop FontCharset,prop ButtonText,prop Alignment,prop EditMask,"
      "prop DisplayFormat,prop EditFormat,prop RangeCheck,prop MaxIntValue,prop MinIntValue,prop MaxFloatValue,"
      "prop MinFloatValue,prop Precision,prop DateTimeStyle,prop TimeView,prop ValueChecked,prop ValueUnchecked,"
      "prop ComboInterfaceID,prop ComboDatabaseID,prop ComboDatasetID,prop ComboField,prop ComboItems,"
      "prop RadioInterfaceID,prop RadioDatabaseID,prop RadioDatasetID,prop RadioItemsField,prop RadioValuesField,"
      "prop RadioItems,prop RadioValues,prop LookupInterfaceID,prop LookupDatabaseID,prop LookupDatasetID,"
      "prop LookupKeyField,prop LookupListField,prop LookupParams,prop DropDownAlign,prop DropDownWidth,"
      "prop ImageCenter,prop ImageStretch,prop AutoDisplay,prop MemoScrollBars,prop MemoWordWrap,prop RtfPlainText,"
      "prop RtfHideScrollers,prop BinaryBytePerRow,prop ShowAddress,prop ShowText,prop ControlCharsAsDots";

// An interface that extends another lists only its own additions: LinkedADOQuery has a single
// slot, because the rest comes from its parents. To add a member, put it at its place in the list
// and raise the count by one, or by two for a "prop". The case name becomes the end of the test
// name, so it must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Databases, InterfaceSlots,
    testing::Values(
        SlotCase {"Field", IField::iid(), 37,
            "get FieldName,get DisplayName,get DataType,get Alignment,get DefaultExpression,get DisplayWidth,"
            "get LookupDataSet,get LookupKeyFields,get LookupResultField,get KeyFields,get LookupCache,get Origin,"
            "get ReadOnly,get Required,get Visible,prop Value,prop AsString,prop AsInteger,prop AsFloat,"
            "prop AsBoolean,prop AsDateTime,get IsNull,get Lookup,get DisplayText,get Calculated,get CanModify,"
            "get Size,IsValidChar,Clear,RefreshLookupList,FocusControl"},
        SlotCase {"Dataset", IDataset::iid(), 42,
            "get FieldCount,get Fields,Append,Cancel,CheckBrowseMode,ClearFields,Close,Delete,DisableControls,Edit,"
            "EnableControls,FindField,First,Insert,get IsEmpty,get IsSequenced,Last,Locate,MoveBy,Next,Open,Post,"
            "Prior,Refresh,get Bof,prop Bookmark,get CanModify,get Eof,get RecordCount,prop RecNo,prop Filter,"
            "prop Filtered,prop Active,FieldByDisplayName,get IndexNames,prop IndexName"},
        SlotCase {"BrowserItems", IBrowserItems::iid(), 10,
            "Add,FillFromDataset,SelectFields,get Count,get Item,Edit,get FindByFieldName,get FindByDisplayName,"
            "get Handle,get CalcFields"},
        SlotCase {"BrowserItem", IBrowserItem::iid(), 125, browserItemProperties},
        SlotCase {"CalcFields", ICalcFields::iid(), 5, "get Count,get Item,Clear,Add,Delete"},
        SlotCase {
            "CalcField", ICalcField::iid(), 9, "Edit,prop FieldName,prop DataType,prop Expression,prop FieldSize"},
        SlotCase {"DatabaseInterfaces", IDatabaseInterfaces::iid(), 15,
            "NewInterface,OpenInterface,CloseInterface,DetachInterface,CloseAll,InterfaceById,InterfaceByName,"
            "DatabaseById,DatabaseByName,DatasetById,DatasetByName,PasteInterface,get CanPaste,get Count,get Item"},
        SlotCase {"DatabaseInterface", IDatabaseInterface::iid(), 31,
            "SaveToFile,LoadFromFile,Save,SaveAs,Open,CopyToClipboard,PasteFromClipboard,get CanPaste,"
            "DatabaseByName,DatabaseById,Clear,get DatabaseCount,get Database,get FileName,prop Name,prop Password,"
            "prop Copyright,get Location,get PasswordProtected,prop Modified,prop Author,prop Notes,get InMemory,"
            "get Interfaces,get Id"},
        SlotCase {"LinkedDatabase", ILinkedDatabase::iid(), 28,
            "get ImageIndex,get Caption,Import,ImportQueryFiles,get DatabaseInterface,ItemByName,ItemById,"
            "DatasetByName,DatasetById,Connect,CheckConnected,CheckClosed,CopyToClipboard,Open,Close,get UseCount,"
            "get RootFolder,prop Name,get Index,get State,get StatusText,get Connected,prop LoginPrompt,"
            "prop KeepConnection,get Id"},
        SlotCase {"LinkedDatabaseItem", ILinkedDatabaseItem::iid(), 9,
            "get ImageIndex,get Caption,CopyToClipboard,get Database,get Parent,get ID,prop Name,get Handle"},
        SlotCase {"LinkedDatabaseFolder", ILinkedDatabaseFolder::iid(), 6,
            "get Count,get Item,Clear,AddFolder,PasteFromClipboard,get CanPaste"},
        SlotCase {"LinkedDataset", ILinkedDataset::iid(), 22,
            "get CreateDataSet,get Status,get StatusText,prop DetailOnly,prop SQL,prop Filter,prop Filtered,"
            "prop FilterCaseInsens,prop FilterNoPartComp,get BrowserItems,put BrowserItems,putref BrowserItems,"
            "prop IndexName,get DataSetCount,get DataSet"},
        SlotCase {"LinkedParams", ILinkedParams::iid(), 5, "get Count,prop Value,prop ValueByName"},
        SlotCase {"LinkedBDEDatabase", ILinkedBDEDatabase::iid(), 8,
            "prop DriverName,prop Directory,prop Params,prop AliasName"},
        SlotCase {"LinkedADODatabase", ILinkedADODatabase::iid(), 2, "prop ConnectionString"},
        SlotCase {"LinkedRDSDatabase", ILinkedRDSDatabase::iid(), 6,
            "prop ComputerName,prop ServerName,prop InternetTimeout"},
        SlotCase {"LinkedRemoteDatabase", ILinkedRemoteDatabase::iid(), 1, "get AppServer"},
        SlotCase {"LinkedDispatchDatabase", ILinkedDispatchDatabase::iid(), 4, "prop ServerGuid,prop ServerName"},
        SlotCase {"LinkedDCOMDatabase", ILinkedDCOMDatabase::iid(), 2, "prop ComputerName"},
        SlotCase {
            "LinkedOLEnterpriseDatabase", ILinkedOLEnterpriseDatabase::iid(), 4, "prop BrokerName,prop ComputerName"},
        SlotCase {"LinkedSocketDatabase", ILinkedSocketDatabase::iid(), 8,
            "prop Address,prop Host,prop InterceptGuid,prop Port"},
        SlotCase {"LinkedWebDatabase", ILinkedWebDatabase::iid(), 12,
            "prop Password,prop Proxy,prop ProxyByPass,prop URL,prop UserName,prop Agent"},
        SlotCase {"LinkedBDEDataset", ILinkedBDEDataset::iid(), 4, "prop AutoRefresh,prop CachedUpdates"},
        SlotCase {"LinkedBDETable", ILinkedBDETable::iid(), 6, "prop TableName,prop Exclusive,prop ReadOnly"},
        SlotCase {"LinkedBDEQuery", ILinkedBDEQuery::iid(), 3, "prop RequestLive,get Params"},
        SlotCase {"LinkedBDEStoredProc", ILinkedBDEStoredProc::iid(), 3, "prop ProcedureName,get Params"},
        SlotCase {"LinkedADOCustomDataset", ILinkedADOCustomDataset::iid(), 8,
            "prop CacheSize,prop ClientCursor,prop LockType,prop MaxRecords"},
        SlotCase {
            "LinkedADODataset", ILinkedADODataset::iid(), 6, "prop CommandText,prop CommandTimeout,prop CommandType"},
        SlotCase {"LinkedADOTable", ILinkedADOTable::iid(), 6, "prop ReadOnly,prop TableDirect,prop TableName"},
        SlotCase {"LinkedADOQuery", ILinkedADOQuery::iid(), 1, "get Params"},
        SlotCase {"LinkedADOStoredProc", ILinkedADOStoredProc::iid(), 2, "prop ProcedureName"},
        SlotCase {"LinkedClientDataset", ILinkedClientDataset::iid(), 4, "prop ProviderName,prop CommandText"}),
    [](const auto& row) { return std::string(row.param.name); });

// Folders and data sets are two separate extensions of the item, so both start at the same
// identifier, 9, without conflict.
TEST(DatabasesTypeLib, FoldersAndDatasetsExtendTheItemAndNumberOnFromIt)
{
    for (const IID& iid : {ILinkedDatabaseFolder::iid(), ILinkedDataset::iid()}) {
        ComPtr<ITypeInfo> info;
        // ASSERT is used here because the lines that follow dereference info; the next one
        // protects the use of parent() in the same way.
        ASSERT_EQ(databasesTypeLib()->GetTypeInfoOfGuid(iid, info.put()), S_OK);
        ASSERT_TRUE(info->parent());
        EXPECT_EQ(info->parent()->guid(), ILinkedDatabaseItem::iid());
        // The item has 9 slots but uses only 8 identifiers, since the get and put of Name share
        // one. The first free identifier is therefore 9.
        EXPECT_EQ(info->interfaceDesc()->functions.front().dispId, 9);
        // The 9 here is the number of inherited slots, not an identifier. It equals the identifier
        // above only by coincidence, and would change separately if the item gained a read-write
        // property.
        EXPECT_EQ(info->allFunctions().size(), info->interfaceDesc()->functions.size() + 9);
    }
}

// Each kind's interface extends its parent's and numbers on from the
// parent's last identifier, so that a member keeps its identifier in every
// interface below the one that brings it.
struct ExtensionCase
{
    // Ends the name of the generated test, so it has to be unique among the cases.
    const char* name;
    IID iid;
    // The direct parent, not the root of the chain: the socket database names the dispatch
    // database here, which in turn names the remote one.
    IID parent;
    // One more than the last identifier used by the parent. The remote database brings a single
    // member at 26, so the dispatch database starts at 27; its two properties take 27 and 28, and
    // the interfaces below it start at 29.
    std::int32_t firstDispId;
};

// Empty like InterfaceSlots; it separates the checks on inheritance from those on slot order.
class KindInterfaces : public testing::TestWithParam<ExtensionCase>
{
};

// Checks one link of the chain at a time. As the intermediate interfaces have cases of their own,
// the links together cover the whole way up to the linked database or data set.
TEST_P(KindInterfaces, ExtendTheirParentAndNumberOnFromIt)
{
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(databasesTypeLib()->GetTypeInfoOfGuid(GetParam().iid, info.put()), S_OK);
    // Stops the test when there is no parent, since the checks below dereference it.
    ASSERT_TRUE(info->parent());
    EXPECT_EQ(info->parent()->guid(), GetParam().parent);
    // Only the first identifier is compared. A member added to a parent usually shifts it, so the
    // cases of the interfaces below that parent have to be changed along with it.
    EXPECT_EQ(info->interfaceDesc()->functions.front().dispId, GetParam().firstDispId);
    // The parent's total already includes what it inherits, so the sum holds at any depth. The
    // socket database has its own 8 slots, then 4 from the dispatch database and 1 from the remote
    // one, on top of those of the linked database.
    EXPECT_EQ(
        info->allFunctions().size(), info->interfaceDesc()->functions.size() + info->parent()->allFunctions().size());
}

// The database's 28 slots use identifiers 1 to 25; the item's 9 use 1 to 8
// and the dataset's 22 go on with 9 to 21.
INSTANTIATE_TEST_SUITE_P(Databases, KindInterfaces,
    testing::Values(ExtensionCase {"BDEDatabase", ILinkedBDEDatabase::iid(), ILinkedDatabase::iid(), 26},
        ExtensionCase {"ADODatabase", ILinkedADODatabase::iid(), ILinkedDatabase::iid(), 26},
        ExtensionCase {"RDSDatabase", ILinkedRDSDatabase::iid(), ILinkedDatabase::iid(), 26},
        ExtensionCase {"RemoteDatabase", ILinkedRemoteDatabase::iid(), ILinkedDatabase::iid(), 26},
        ExtensionCase {"DispatchDatabase", ILinkedDispatchDatabase::iid(), ILinkedRemoteDatabase::iid(), 27},
        ExtensionCase {"DCOMDatabase", ILinkedDCOMDatabase::iid(), ILinkedDispatchDatabase::iid(), 29},
        ExtensionCase {"OLEnterpriseDatabase", ILinkedOLEnterpriseDatabase::iid(), ILinkedDispatchDatabase::iid(), 29},
        ExtensionCase {"SocketDatabase", ILinkedSocketDatabase::iid(), ILinkedDispatchDatabase::iid(), 29},
        ExtensionCase {"WebDatabase", ILinkedWebDatabase::iid(), ILinkedDispatchDatabase::iid(), 29},
        ExtensionCase {"BDEDataset", ILinkedBDEDataset::iid(), ILinkedDataset::iid(), 22},
        ExtensionCase {"BDETable", ILinkedBDETable::iid(), ILinkedBDEDataset::iid(), 24},
        ExtensionCase {"BDEQuery", ILinkedBDEQuery::iid(), ILinkedBDEDataset::iid(), 24},
        ExtensionCase {"BDEStoredProc", ILinkedBDEStoredProc::iid(), ILinkedBDEDataset::iid(), 24},
        ExtensionCase {"ADOCustomDataset", ILinkedADOCustomDataset::iid(), ILinkedDataset::iid(), 22},
        ExtensionCase {"ADODataset", ILinkedADODataset::iid(), ILinkedADOCustomDataset::iid(), 26},
        ExtensionCase {"ADOTable", ILinkedADOTable::iid(), ILinkedADOCustomDataset::iid(), 26},
        ExtensionCase {"ADOQuery", ILinkedADOQuery::iid(), ILinkedADOCustomDataset::iid(), 26},
        ExtensionCase {"ADOStoredProc", ILinkedADOStoredProc::iid(), ILinkedADOCustomDataset::iid(), 26},
        ExtensionCase {"ClientDataset", ILinkedClientDataset::iid(), ILinkedDataset::iid(), 22}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

/*
 * Turns stored dataset settings into live TSqlTable, TSqlQuery or TSqlStoredProc components and
 * carries those settings between property pages, property streams and binary streams.
 * CreateDataSet decides the component type, ConfigureDataSet then binds the component to the ADO
 * connection and copies the settings in, and PrepareDataSet works on the configured result. The
 * cursor settings are handled once, in TLinkedADOCustomDataset; the kinds derived from it add
 * their own fields and pass on what they don't recognise. A property row travels by its id:
 * FillProperties assigns the id and ApplyProperty switches on it, so the two must stay in step.
 */
#include "sx/databases/ADODatasets.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"
#include "sx/databases/ADODbs.h"
#include "sx/databases/BDEDatasets.h"
#include "sx/databases/SqlDataSets.h"
#include "sx/editors/PrpTrees.h"

#include <climits>

namespace {

// Gives a concrete kind's Class record a plain function pointer that creates the item. Kind needs
// a public constructor taking the database and the parent folder. TLinkedADOCustomDataset has a
// protected constructor, so its record holds nullptr instead.
template<class Kind> std::unique_ptr<TLinkedDatabaseItem> make(TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
{
    return std::make_unique<Kind>(database, parent);
}

} // namespace

// ---------------------------------------------------------------------------
// TLinkedADOCustomDataset

const TLinkedItemClass TLinkedADOCustomDataset::Class = {"TLinkedADOCustomDataset", &TLinkedDataset::Class, 427,
    "Набор данных", false, 1, "TCLinkedADOCustomDataset", "{60080036-170B-11D7-A13A-0050BF5A903A}", nullptr};

// The class record comes in as a parameter because the object being built is one of the derived
// kinds, which hands over its own static Class.
TLinkedADOCustomDataset::TLinkedADOCustomDataset(
    const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedDataset(cls, database, parent)
{
}

// The position in this list is the stored LockType, so the order must not change. Index 1 is the
// read-only entry that ConfigureDataSet tests for, and the five entries match the 0 to 4 clamp in
// ApplyProperty.
QStringList TLinkedADOCustomDataset::LockTypeNames()
{
    return {QStringLiteral("Не задано"), QStringLiteral("Только чтение"), QStringLiteral("Пессимистичный"),
        QStringLiteral("Оптимистичный"), QStringLiteral("Оптимистичный пакетный")};
}

// The position is the stored CommandType, 0 to 5. TLinkedADODataset::CreateDataSet switches on the
// same numbers, so reordering the texts would make the page show one type and create another.
QStringList TLinkedADOCustomDataset::CommandTypeNames()
{
    return {QStringLiteral("Неопределен"), QStringLiteral("Текст"), QStringLiteral("Таблица"),
        QStringLiteral("Хранимая процедура"), QStringLiteral("Файл"), QStringLiteral("Таблица напрямую")};
}

// Derived kinds call this first and then add their table name, procedure name or SQL text to the
// bound component.
void TLinkedADOCustomDataset::ConfigureDataSet(TDataSet& dataSet)
{
    TLinkedDataset::ConfigureDataSet(dataSet);
    // An RDS database has no connection a data set could read through.
    auto* database = dynamic_cast<TLinkedADODatabase*>(Database());
    // Under an RDS database the cast gives nullptr, and the bind then fails with EInvalidCast
    // before MaxRecords is set.
    BindSqlDataSet(dataSet, database ? &database->Component() : nullptr).MaxRecords = MaxRecords;
    // Of the component types used here only a table is given the read-only state. The other lock
    // types, and lock type 1 on a query or procedure, change nothing in the component.
    if (auto* table = dynamic_cast<TSqlTable*>(&dataSet); table && LockType == 1) {
        table->ReadOnly = true;
    }
}

// Only a TSqlQuery is prepared; tables and stored procedures pass through untouched. The query
// must already have its connection and SQL text, so this belongs after ConfigureDataSet.
void TLinkedADOCustomDataset::PrepareDataSet(TDataSet& dataSet)
{
    if (auto* query = dynamic_cast<TSqlQuery*>(&dataSet)) {
        query->Prepare();
    }
}

void TLinkedADOCustomDataset::FillProperties(TProperties& properties)
{
    TLinkedDataset::FillProperties(properties);
    TProperties& rows
        = *properties.AddGroup(QStringLiteral("Набор данных"), {DbPropertyId(dprADODatasetGroup)})->GetSubProperties();
    rows.AddIntegerRange(
        QStringLiteral("Размер кэша"), m_cacheSize, PropertyIntRange(1, INT_MAX, 1), {DbPropertyId(dprCacheSize)});
    rows.AddBoolean(QStringLiteral("Клиентский курсор"), ClientCursor, {DbPropertyId(dprClientCursor)});
    rows.AddIntCombo(QStringLiteral("Тип блокировки"), LockType, LockTypeNames(), {DbPropertyId(dprLockType)});
    rows.AddIntegerRange(QStringLiteral("Максимальное число записей"), MaxRecords, PropertyIntRange(0, INT_MAX, 1),
        {DbPropertyId(dprMaxRecords)});
}

// Takes an edited row back into the field it came from. Ids without a case here go to
// TLinkedDataset, so a new row needs both an id in FillProperties and a case in this switch.
void TLinkedADOCustomDataset::ApplyProperty(TProperty& row)
{
    switch (DbPropertyRow(row)) {
    case dprCacheSize:
        SetCacheSize(row.GetAsInteger());
        break;
    case dprClientCursor:
        ClientCursor = row.GetAsBoolean();
        break;
    case dprLockType:
        // The clamp has to come before the narrowing cast: 300 becomes 4, while a bare cast to
        // eight bits would give 44, and -1 becomes 0 instead of 255.
        LockType = std::uint8_t(std::clamp(row.GetAsInteger(), 0, 4));
        break;
    case dprMaxRecords:
        MaxRecords = std::max(row.GetAsInteger(), 0);
        break;
    default:
        TLinkedDataset::ApplyProperty(row);
        break;
    }
}

// The names and default values must agree with those in LoadFromPropertyStream. The cache size is
// at least 1, so it never equals the default of 0 passed for it.
void TLinkedADOCustomDataset::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedDataset::SaveToPropertyStream(stream);
    stream.WriteInteger(QStringLiteral("CacheSize"), m_cacheSize, 0);
    stream.WriteBoolean(QStringLiteral("ClientCursor"), ClientCursor, false);
    stream.WriteInteger(QStringLiteral("LockType"), LockType, 0);
    stream.WriteInteger(QStringLiteral("MaxRecords"), MaxRecords, 0);
}

void TLinkedADOCustomDataset::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedDataset::LoadFromPropertyStream(stream);
    // The setter turns the default of 0 into 1, which keeps the lower bound of the cache size
    // whatever the stream holds.
    SetCacheSize(stream.ReadInteger(QStringLiteral("CacheSize"), 0));
    ClientCursor = stream.ReadBoolean(QStringLiteral("ClientCursor"), false);
    LockType = std::uint8_t(stream.ReadInteger(QStringLiteral("LockType"), 0));
    MaxRecords = stream.ReadInteger(QStringLiteral("MaxRecords"), 0);
}

// Binary data carries no field names, so the order of the reads is the format: this level's
// version, the base class's data, then the four settings. Moving, adding or dropping a read shifts
// everything after it.
void TLinkedADOCustomDataset::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedDataset::LoadFromStream(stream);
    SetCacheSize(ReadInteger(stream));
    ClientCursor = ReadBoolean(stream);
    LockType = std::uint8_t(ReadInteger(stream));
    MaxRecords = ReadInteger(stream);
}

// ---------------------------------------------------------------------------
// TLinkedADODataset

const TLinkedItemClass TLinkedADODataset::Class = {"TLinkedADODataset", &TLinkedADOCustomDataset::Class, 403,
    "Набор данных", false, 1, "TCLinkedADODataset", "{60080038-170B-11D7-A13A-0050BF5A903A}", make<TLinkedADODataset>};

TLinkedADODataset::TLinkedADODataset(TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedADOCustomDataset(Class, database, parent)
{
}

// Types 2 and 5 give a table and 3 a stored procedure; 0, 1, 4 and any value outside the list give
// a query. The choice fixes how ConfigureDataSet will use CommandText.
std::unique_ptr<TDataSet> TLinkedADODataset::CreateDataSet()
{
    // The command type says what the command text names.
    switch (CommandType) {
    case 2:
    case 5:
        return std::make_unique<TSqlTable>();
    case 3:
        return std::make_unique<TSqlStoredProc>();
    default:
        return std::make_unique<TSqlQuery>();
    }
}

void TLinkedADODataset::ConfigureDataSet(TDataSet& dataSet)
{
    TLinkedADOCustomDataset::ConfigureDataSet(dataSet);
    // The branch goes by the component's actual type and not by CommandType, so it fits the data
    // set that was really created. With type 3 and the text "get_orders", CreateDataSet made a
    // TSqlStoredProc, and the text becomes its procedure name.
    if (auto* table = dynamic_cast<TSqlTable*>(&dataSet)) {
        table->SetTableName(CommandText);
    } else if (auto* proc = dynamic_cast<TSqlStoredProc*>(&dataSet)) {
        proc->SetStoredProcName(CommandText);
    } else if (auto* query = dynamic_cast<TSqlQuery*>(&dataSet)) {
        query->SetSQL(CommandText);
    }
}

// SupportsIndexes answers true for every command type, so this can be asked about a query or a
// stored procedure; those get an empty list.
QStringList TLinkedADODataset::GetIndexNames(TDataSet& dataSet)
{
    auto* table = dynamic_cast<TSqlTable*>(&dataSet);
    return table ? table->IndexNames() : QStringList();
}

// Does nothing unless the command type produced a table.
void TLinkedADODataset::SelectIndex(TDataSet& dataSet, const QString& name)
{
    if (auto* table = dynamic_cast<TSqlTable*>(&dataSet)) {
        table->SetIndexFieldNames(name);
    }
}

void TLinkedADODataset::FillProperties(TProperties& properties)
{
    TLinkedADOCustomDataset::FillProperties(properties);
    TProperties& rows
        = *properties.AddGroup(QStringLiteral("Команда"), {DbPropertyId(dprCommandGroup)})->GetSubProperties();
    rows.AddText(QStringLiteral("Текст команды"), CommandText, {DbPropertyId(dprCommandText)});
    rows.AddIntCombo(QStringLiteral("Тип команды"), CommandType, CommandTypeNames(), {DbPropertyId(dprCommandType)});
    rows.AddIntegerRange(QStringLiteral("Таймаут выполнения"), CommandTimeout, PropertyIntRange(0, INT_MAX, 1),
        {DbPropertyId(dprCommandTimeout)});
}

// Handles the command rows and leaves the cursor rows to TLinkedADOCustomDataset.
void TLinkedADODataset::ApplyProperty(TProperty& row)
{
    switch (DbPropertyRow(row)) {
    case dprCommandText:
        CommandText = row.GetText();
        break;
    case dprCommandType:
        // Clamped before narrowing, as for the lock type: 9 becomes 5, the last entry of
        // CommandTypeNames.
        CommandType = std::uint8_t(std::clamp(row.GetAsInteger(), 0, 5));
        break;
    case dprCommandTimeout:
        CommandTimeout = std::max(row.GetAsInteger(), 0);
        break;
    default:
        TLinkedADOCustomDataset::ApplyProperty(row);
        break;
    }
}

void TLinkedADODataset::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedADOCustomDataset::SaveToPropertyStream(stream);
    stream.WriteString(QStringLiteral("CommandText"), CommandText, QString());
    stream.WriteInteger(QStringLiteral("CommandTimeout"), CommandTimeout, 0);
    stream.WriteInteger(QStringLiteral("CommandType"), CommandType, 0);
}

void TLinkedADODataset::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedADOCustomDataset::LoadFromPropertyStream(stream);
    CommandText = stream.ReadString(QStringLiteral("CommandText"), QString());
    CommandTimeout = stream.ReadInteger(QStringLiteral("CommandTimeout"), 0);
    CommandType = std::uint8_t(stream.ReadInteger(QStringLiteral("CommandType"), 0));
}

// The base call reads its own version number as well, so the two versions stand one after the
// other at the start of the data.
void TLinkedADODataset::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedADOCustomDataset::LoadFromStream(stream);
    CommandText = ReadAnsiString(stream);
    CommandTimeout = ReadInteger(stream);
    CommandType = std::uint8_t(ReadInteger(stream));
    // The parameter block is the last part of this item's data. Reading it also moves the stream
    // to the point where the next data begins.
    m_params.LoadFromStream(stream);
}

// ---------------------------------------------------------------------------
// TLinkedADOTable

const TLinkedItemClass TLinkedADOTable::Class = {"TLinkedADOTable", &TLinkedADOCustomDataset::Class, 427, "Таблица",
    false, 1, "TCLinkedADOTable", "{60080048-170B-11D7-A13A-0050BF5A903A}", make<TLinkedADOTable>};

TLinkedADOTable::TLinkedADOTable(TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedADOCustomDataset(Class, database, parent)
{
}

// The result is a TSqlTable in every case, and the static casts in the methods below rely on that.
// They may only be given data sets created here.
std::unique_ptr<TDataSet> TLinkedADOTable::CreateDataSet()
{
    return std::make_unique<TSqlTable>();
}

void TLinkedADOTable::ConfigureDataSet(TDataSet& dataSet)
{
    TLinkedADOCustomDataset::ConfigureDataSet(dataSet);
    auto& table = static_cast<TSqlTable&>(dataSet);
    // The base call may already have set ReadOnly because of lock type 1. The "or" keeps that, so
    // either setting is enough: LockType 1 with ReadOnly false still gives a read-only table.
    table.ReadOnly = table.ReadOnly || ReadOnly;
    table.SetTableName(TableName);
}

QStringList TLinkedADOTable::GetIndexNames(TDataSet& dataSet)
{
    return static_cast<TSqlTable&>(dataSet).IndexNames();
}

void TLinkedADOTable::SelectIndex(TDataSet& dataSet, const QString& name)
{
    static_cast<TSqlTable&>(dataSet).SetIndexFieldNames(name);
}

// Makes this table the detail of masterSource. The detail fields go through SetIndexFieldNames,
// the same setter SelectIndex uses, so whichever call comes last decides the order.
void TLinkedADOTable::SetMaster(
    TDataSet& dataSet, TDataSource* masterSource, const QString& masterFields, const QString& detailFields)
{
    auto& table = static_cast<TSqlTable&>(dataSet);
    table.SetMaster(masterSource, masterFields);
    table.SetIndexFieldNames(detailFields);
}

void TLinkedADOTable::FillProperties(TProperties& properties)
{
    TLinkedADOCustomDataset::FillProperties(properties);
    TProperties& rows
        = *properties.AddGroup(QStringLiteral("Таблица"), {DbPropertyId(dprTableGroup)})->GetSubProperties();
    rows.AddTextUser(QStringLiteral("Имя таблицы"), TableName,
        [this](TProperty*, QStringList& items) {
            // Clearing first means that an RDS database or a failed listing leaves an empty list
            // and no names from an earlier call. The lambda holds a bare this pointer, so the row
            // must not be used after the item is gone.
            items.clear();
            if (auto* database = dynamic_cast<TLinkedADODatabase*>(Database())) {
                try {
                    items = database->Component().TableNames(false);
                } catch (const Exception&) {
                }
            }
        },
        {DbPropertyId(dprTableName)});
    rows.AddBoolean(QStringLiteral("Прямой доступ"), TableDirect, {DbPropertyId(dprTableDirect)});
    rows.AddBoolean(QStringLiteral("Запрет на запись"), ReadOnly, {DbPropertyId(dprReadOnly)});
}

// Handles the three table rows; the cursor rows and the common ones go up to the base.
void TLinkedADOTable::ApplyProperty(TProperty& row)
{
    switch (DbPropertyRow(row)) {
    case dprTableName:
        TableName = row.GetText();
        break;
    case dprTableDirect:
        TableDirect = row.GetAsBoolean();
        break;
    case dprReadOnly:
        ReadOnly = row.GetAsBoolean();
        break;
    default:
        TLinkedADOCustomDataset::ApplyProperty(row);
        break;
    }
}

void TLinkedADOTable::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedADOCustomDataset::SaveToPropertyStream(stream);
    stream.WriteBoolean(QStringLiteral("ReadOnly"), ReadOnly, false);
    stream.WriteBoolean(QStringLiteral("TableDirect"), TableDirect, false);
    stream.WriteString(QStringLiteral("TableName"), TableName, QString());
}

void TLinkedADOTable::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedADOCustomDataset::LoadFromPropertyStream(stream);
    ReadOnly = stream.ReadBoolean(QStringLiteral("ReadOnly"), false);
    TableDirect = stream.ReadBoolean(QStringLiteral("TableDirect"), false);
    TableName = stream.ReadString(QStringLiteral("TableName"), QString());
}

// Order of the data: version, shared dataset data, the two flags, then the name.
void TLinkedADOTable::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedADOCustomDataset::LoadFromStream(stream);
    ReadOnly = ReadBoolean(stream);
    TableDirect = ReadBoolean(stream);
    TableName = ReadAnsiString(stream);
}

// ---------------------------------------------------------------------------
// TLinkedADOQuery

const TLinkedItemClass TLinkedADOQuery::Class = {"TLinkedADOQuery", &TLinkedADOCustomDataset::Class, 428, "Запрос",
    true, 1, "TCLinkedADOQuery", "{6008003A-170B-11D7-A13A-0050BF5A903A}", make<TLinkedADOQuery>};

// The template base supplies the query behaviour on top of TLinkedADOCustomDataset; lpkADO tells
// it which kind of parameters to work with.
TLinkedADOQuery::TLinkedADOQuery(TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedQueryDataset(Class, database, parent, lpkADO)
{
}

void TLinkedADOQuery::FillProperties(TProperties& properties)
{
    fillQueryPage(properties, QStringLiteral("Запрос"));
}

// Calls TLinkedADOCustomDataset directly, past the query template. After the shared data only the
// parameter block is read at this level.
void TLinkedADOQuery::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedADOCustomDataset::LoadFromStream(stream);
    m_params->LoadFromStream(stream);
}

// ---------------------------------------------------------------------------
// TLinkedADOStoredProc

const TLinkedItemClass TLinkedADOStoredProc::Class
    = {"TLinkedADOStoredProc", &TLinkedADOCustomDataset::Class, 404, "Хранимая процедура", false, 1,
        "TCLinkedADOStoredProc", "{6008003C-170B-11D7-A13A-0050BF5A903A}", make<TLinkedADOStoredProc>};

TLinkedADOStoredProc::TLinkedADOStoredProc(TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedProcDataset(Class, database, parent, lpkADO)
{
}

// Returns an empty list when the owner is not an ADO database or when the connection cannot list
// its procedures, so callers need no error handling of their own.
QStringList TLinkedADOStoredProc::procedureNames()
{
    auto* database = dynamic_cast<TLinkedADODatabase*>(Database());
    if (!database) {
        return {};
    }
    try {
        return database->Component().StoredProcNames(false);
    } catch (const Exception&) {
        return {};
    }
}

// The name is ignored: whatever the procedure, the caller receives and owns a fresh, empty list.
std::unique_ptr<TLinkedParams> TLinkedADOStoredProc::paramsOf(const QString&)
{
    return std::make_unique<TLinkedParams>(/*hideDirection=*/false, lpkADO);
}

void TLinkedADOStoredProc::assignStoredValues(TParams& server, const TParams& stored)
{
    // The server's parameters take the stored values by name; those it lacks are left.
    server.AssignValues(stored);
}

void TLinkedADOStoredProc::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedADOCustomDataset::LoadFromStream(stream);
    // The name must be set before the parameters are read. A new name starts an empty parameter
    // list, so in the opposite order the values just loaded would be lost.
    SetProcedureName(ReadAnsiString(stream));
    m_params->LoadFromStream(stream);
}

/*
 * Turns the stored settings of tables, queries and stored procedures into live data sets on the
 * desktop-engine connection, and fills those settings from a property page, a keyed property
 * stream or a binary stream. Configuration goes from the base outwards: the common settings, the
 * binding to the connection, then what the kind adds; queries and procedures have a separate
 * prepare step. Rows of the page carry ids by which ApplyProperty finds the field again, and an id
 * that a class does not know goes down to its base. The binary stream has no keys, so its read
 * order is part of the format.
 */
#include "sx/databases/BDEDatasets.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"
#include "sx/databases/BDEDbs.h"
#include "sx/databases/SqlDataSets.h"
#include "sx/editors/PrpTrees.h"

// ---------------------------------------------------------------------------
// TLinkedBDEDataset

const TLinkedItemClass TLinkedBDEDataset::Class = {"TLinkedBDEDataset", &TLinkedDataset::Class, 427, "Набор данных",
    false, 2, "TCLinkedBDEDataset", "{6008002E-170B-11D7-A13A-0050BF5A903A}", nullptr};

TLinkedBDEDataset::TLinkedBDEDataset(
    const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedDataset(cls, database, parent)
{
}

TLinkedBDEDatabase& TLinkedBDEDataset::bdeDatabase() const
{
    // The pointer form of the cast gives null for a database of another kind and for no database
    // at all, so both cases end in the cast error before anything is dereferenced.
    auto* database = dynamic_cast<TLinkedBDEDatabase*>(Database());
    if (!database) {
        RaiseInvalidCast();
    }
    return *database;
}

void TLinkedBDEDataset::ConfigureDataSet(TDataSet& dataSet)
{
    TLinkedDataset::ConfigureDataSet(dataSet);
    // Bound before a derived kind adds its own settings: TLinkedBDETable sets the table name on a
    // data set that already has its connection.
    BindSqlDataSet(dataSet, &bdeDatabase().Component());
    // AutoRefresh and CachedUpdates are kept for the document: rows are
    // written at once and read back after every post.
}

void TLinkedBDEDataset::FillProperties(TProperties& properties)
{
    TLinkedDataset::FillProperties(properties);
    TProperties& rows
        = *properties.AddGroup(QStringLiteral("BDE"), {DbPropertyId(dprBDEDatasetGroup)})->GetSubProperties();
    rows.AddBoolean(QStringLiteral("Автоматическое обновление"), AutoRefresh, {DbPropertyId(dprAutoRefresh)});
    rows.AddBoolean(QStringLiteral("Кэширование при редактировании"), CachedUpdates, {DbPropertyId(dprCachedUpdates)});
}

// Changes the stored field only; a data set configured earlier is not touched. A row added to
// FillProperties needs a case here with the same id, or its edit goes to the base class.
void TLinkedBDEDataset::ApplyProperty(TProperty& row)
{
    switch (DbPropertyRow(row)) {
    case dprAutoRefresh:
        AutoRefresh = row.GetAsBoolean();
        break;
    case dprCachedUpdates:
        CachedUpdates = row.GetAsBoolean();
        break;
    default:
        TLinkedDataset::ApplyProperty(row);
        break;
    }
}

void TLinkedBDEDataset::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedDataset::SaveToPropertyStream(stream);
    // Key and default must stay the same as in LoadFromPropertyStream, since the key is all that
    // pairs a written value with its field.
    stream.WriteBoolean(QStringLiteral("AutoRefresh"), AutoRefresh, false);
    stream.WriteBoolean(QStringLiteral("CachedUpdates"), CachedUpdates, false);
}

void TLinkedBDEDataset::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedDataset::LoadFromPropertyStream(stream);
    AutoRefresh = stream.ReadBoolean(QStringLiteral("AutoRefresh"), false);
    CachedUpdates = stream.ReadBoolean(QStringLiteral("CachedUpdates"), false);
}

// Every class level has its own version number in front of its base's data, so the parts are
// nested. A table reads its own version, then this level's version, the common part and the two
// flags, and only then its name and its flags. Moving one read shifts all that follow.
void TLinkedBDEDataset::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedDataset::LoadFromStream(stream);
    AutoRefresh = ReadBoolean(stream);
    CachedUpdates = ReadBoolean(stream);
}

// ---------------------------------------------------------------------------
// TLinkedBDETable

const TLinkedItemClass TLinkedBDETable::Class = {"TLinkedBDETable", &TLinkedBDEDataset::Class, 427, "Таблица", false, 2,
    "TCLinkedBDETable", "{60080030-170B-11D7-A13A-0050BF5A903A}",
    [](TLinkedDatabase* database, TLinkedDatabaseFolder* parent) -> std::unique_ptr<TLinkedDatabaseItem> {
        return std::make_unique<TLinkedBDETable>(database, parent);
    }};

TLinkedBDETable::TLinkedBDETable(TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedBDEDataset(Class, database, parent)
{
}

// The static casts to TSqlTable in the other methods of this class rest on this type; another data
// set class here would make them undefined behaviour.
std::unique_ptr<TDataSet> TLinkedBDETable::CreateDataSet()
{
    return std::make_unique<TSqlTable>();
}

void TLinkedBDETable::ConfigureDataSet(TDataSet& dataSet)
{
    TLinkedBDEDataset::ConfigureDataSet(dataSet);
    auto& table = static_cast<TSqlTable&>(dataSet);
    table.SetTableName(TableName);
    table.Exclusive = Exclusive;
    table.ReadOnly = ReadOnly;
}

QStringList TLinkedBDETable::GetIndexNames(TDataSet& dataSet)
{
    return static_cast<TSqlTable&>(dataSet).IndexNames();
}

void TLinkedBDETable::SelectIndex(TDataSet& dataSet, const QString& name)
{
    auto& table = static_cast<TSqlTable&>(dataSet);
    // The name may be a field list or the name of an index, and only the table can tell which.
    // Just a database error leads to the second attempt; when that fails too, its error reaches
    // the caller.
    try {
        table.SetIndexFieldNames(name);
    } catch (const EDatabaseError&) {
        table.SetIndexName(name);
    }
}

QString TLinkedBDETable::GetIndexName(TDataSet& dataSet)
{
    return static_cast<TSqlTable&>(dataSet).IndexName();
}

void TLinkedBDETable::SetMaster(
    TDataSet& dataSet, TDataSource* masterSource, const QString& masterFields, const QString& detailFields)
{
    auto& table = static_cast<TSqlTable&>(dataSet);
    // The link has two halves: the master's source and fields, and the detail fields as the order
    // of this table. SelectIndex uses the same index setter, so calling it afterwards replaces the
    // detail fields.
    table.SetMaster(masterSource, masterFields);
    table.SetIndexFieldNames(detailFields);
}

void TLinkedBDETable::FillProperties(TProperties& properties)
{
    TLinkedBDEDataset::FillProperties(properties);
    TProperties& rows
        = *properties.AddGroup(QStringLiteral("Таблица"), {DbPropertyId(dprTableGroup)})->GetSubProperties();
    // The table list is fetched when the row asks for its items, not while the page is built. The
    // callback holds this object, so the row must not outlive it. Without a connection
    // GetTableNames gives an empty list, and the name can still be typed.
    rows.AddTextUser(QStringLiteral("Имя таблицы"), TableName,
        [this](TProperty*, QStringList& items) { items = bdeDatabase().GetTableNames(true); },
        {DbPropertyId(dprTableName)});
    rows.AddBoolean(QStringLiteral("Монопольный доступ"), Exclusive, {DbPropertyId(dprExclusive)});
    rows.AddBoolean(QStringLiteral("Запрет на запись"), ReadOnly, {DbPropertyId(dprReadOnly)});
}

void TLinkedBDETable::ApplyProperty(TProperty& row)
{
    switch (DbPropertyRow(row)) {
    case dprTableName:
        TableName = row.GetText();
        break;
    case dprExclusive:
        Exclusive = row.GetAsBoolean();
        break;
    case dprReadOnly:
        ReadOnly = row.GetAsBoolean();
        break;
    default:
        TLinkedBDEDataset::ApplyProperty(row);
        break;
    }
}

void TLinkedBDETable::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedBDEDataset::SaveToPropertyStream(stream);
    stream.WriteString(QStringLiteral("TableName"), TableName, QString());
    stream.WriteBoolean(QStringLiteral("Exclusive"), Exclusive, false);
    stream.WriteBoolean(QStringLiteral("ReadOnly"), ReadOnly, false);
}

void TLinkedBDETable::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedBDEDataset::LoadFromPropertyStream(stream);
    TableName = stream.ReadString(QStringLiteral("TableName"), QString());
    Exclusive = stream.ReadBoolean(QStringLiteral("Exclusive"), false);
    ReadOnly = stream.ReadBoolean(QStringLiteral("ReadOnly"), false);
}

void TLinkedBDETable::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedBDEDataset::LoadFromStream(stream);
    TableName = ReadAnsiString(stream);
    Exclusive = ReadBoolean(stream);
    ReadOnly = ReadBoolean(stream);
}

// ---------------------------------------------------------------------------
// TLinkedBDEQuery

const TLinkedItemClass TLinkedBDEQuery::Class = {"TLinkedBDEQuery", &TLinkedBDEDataset::Class, 428, "Запрос", true, 2,
    "TCLinkedBDEQuery", "{60080032-170B-11D7-A13A-0050BF5A903A}",
    [](TLinkedDatabase* database, TLinkedDatabaseFolder* parent) -> std::unique_ptr<TLinkedDatabaseItem> {
        return std::make_unique<TLinkedBDEQuery>(database, parent);
    }};

TLinkedBDEQuery::TLinkedBDEQuery(TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedQueryDataset(Class, database, parent, lpkBDE)
{
}

void TLinkedBDEQuery::ConfigureDataSet(TDataSet& dataSet)
{
    TLinkedQueryDataset::ConfigureDataSet(dataSet);
    // Must follow the base call, which prepares the parameters of the data set. Names play no part
    // in the match: with two inputs and stored values 5 and 10, the first input takes 5 and the
    // second 10, so reordering the stored list changes the query's meaning.
    AssignInputsByPosition(static_cast<TSqlQuery&>(dataSet).Params(), m_params->Params());
}

void TLinkedBDEQuery::PrepareDataSet(TDataSet& dataSet)
{
    static_cast<TSqlQuery&>(dataSet).Prepare();
}

void TLinkedBDEQuery::FillProperties(TProperties& properties)
{
    fillQueryPage(properties, QStringLiteral("Запрос SQL"))
        .AddBoolean(QStringLiteral("Желательно редактирование"), RequestLive, {DbPropertyId(dprRequestLive)});
}

void TLinkedBDEQuery::ApplyProperty(TProperty& row)
{
    if (DbPropertyRow(row) == dprRequestLive) {
        RequestLive = row.GetAsBoolean();
    } else {
        TLinkedQueryDataset::ApplyProperty(row);
    }
}

void TLinkedBDEQuery::saveOwnKeys(TPropertyStream& stream) const
{
    // Holds the query's own key only and calls no base method, unlike the overrides of
    // SaveToPropertyStream in the other classes here.
    stream.WriteBoolean(QStringLiteral("RequestLive"), RequestLive, false);
}

void TLinkedBDEQuery::loadOwnKeys(TPropertyStream& stream)
{
    RequestLive = stream.ReadBoolean(QStringLiteral("RequestLive"), false);
}

void TLinkedBDEQuery::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, ClassName());
    // Calls the desktop-engine level directly, past the query template, because in this format
    // RequestLive stands between the common part and the parameters.
    TLinkedBDEDataset::LoadFromStream(stream);
    RequestLive = ReadBoolean(stream);
    m_params->LoadFromStream(stream);
}

// ---------------------------------------------------------------------------
// TLinkedBDEStoredProc

const TLinkedItemClass TLinkedBDEStoredProc::Class = {"TLinkedBDEStoredProc", &TLinkedBDEDataset::Class, 404,
    "Хранимая процедура", false, 2, "TCLinkedBDEStoredProc", "{60080034-170B-11D7-A13A-0050BF5A903A}",
    [](TLinkedDatabase* database, TLinkedDatabaseFolder* parent) -> std::unique_ptr<TLinkedDatabaseItem> {
        return std::make_unique<TLinkedBDEStoredProc>(database, parent);
    }};

TLinkedBDEStoredProc::TLinkedBDEStoredProc(TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedProcDataset(Class, database, parent, lpkBDE)
{
}

QStringList TLinkedBDEStoredProc::procedureNames()
{
    // A failure to connect passes through to the caller, while a failure of the listing itself
    // gives an empty list.
    return bdeDatabase().GetStoredProcNames(true);
}

std::unique_ptr<TLinkedParams> TLinkedBDEStoredProc::paramsOf(const QString& name)
{
    auto params = std::make_unique<TLinkedParams>(/*hideDirection=*/false, lpkBDE);
    // A temporary procedure on the same connection is prepared just to learn its parameters. The
    // copy into the result is the last step, so an error in any earlier one leaves the list empty,
    // not half filled, and the caller gets a list object in either case.
    try {
        TSqlStoredProc proc;
        proc.SetConnection(&bdeDatabase().Component());
        proc.SetStoredProcName(name);
        proc.Prepare();
        params->Params() = proc.Params();
    } catch (const Exception&) {
        // No connection, no such procedure or no procedures at all: the list stays empty.
    }
    return params;
}

void TLinkedBDEStoredProc::assignStoredValues(TParams& server, const TParams& stored)
{
    AssignInputsByPosition(server, stored);
}

void TLinkedBDEStoredProc::PrepareDataSet(TDataSet& dataSet)
{
    static_cast<TSqlStoredProc&>(dataSet).Prepare();
}

void TLinkedBDEStoredProc::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedBDEDataset::LoadFromStream(stream);
    // Sets the field directly, not through SetProcedureName, and takes the parameters from the
    // stream, so loading a document does not ask the server for them.
    m_procedureName = ReadAnsiString(stream);
    m_params->LoadFromStream(stream);
}

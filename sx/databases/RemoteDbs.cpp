/*
 * Keeps, shows and stores the settings of databases reached through an application server,
 * although connecting on this platform always ends in an error. The concrete kinds differ mainly
 * in constant tables: one lists the stored settings, the other the rows of the page, and both
 * point at members of the connection component. The shared dispatch class walks these tables to
 * fill the page, apply an edited row, save and load, so the component itself holds the values. The
 * client dataset keeps its own provider and command and hands them, with the database's
 * connection, to the data set component when that is configured.
 */
#include "sx/databases/RemoteDbs.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"
#include "sx/databases/BDEDatasets.h"
#include "sx/editors/PrpTrees.h"

#include <QApplication>
#include <QScopeGuard>

// ---------------------------------------------------------------------------
// Components

TRemoteConnection::TRemoteConnection(const QString& kind, QObject* parent)
    : TCustomConnection(parent)
    , m_kind(kind)
{
}

void TRemoteConnection::DoConnect()
{
    // The first filled name in the order server, computer, URL, host goes into the message: with
    // no server name, a computer "PC1" is named even when a host is set too.
    const QString server
        = !ServerName.isEmpty() ? ServerName : (!ComputerName.isEmpty() ? ComputerName : (!URL.isEmpty() ? URL : Host));
    // Both values go into one arg call, which fills the places in a single pass; chained calls
    // would also replace a "%2" that stands in the server's name.
    throw ELinkedDatabaseError(QStringLiteral(
        "Не удалось подключиться к серверу приложений '%1': соединения %2 на этой платформе не поддерживаются")
                                   .arg(server, m_kind));
}

TClientDataSet::TClientDataSet(QObject* parent)
    : TDataSet(parent)
{
}

void TClientDataSet::InternalInitFieldDefs()
{
    if (!RemoteServer) {
        throw ELinkedDatabaseError(QStringLiteral("Не задан удалённый сервер"));
    }
    RemoteServer->Open(); // raises: there is no server to read from
}

void TClientDataSet::InternalOpen()
{
    InternalInitFieldDefs();
}

// ---------------------------------------------------------------------------
// Abstract kinds

const TLinkedDatabaseClass TLinkedRemoteDatabase::Class
    = {"TLinkedRemoteDatabase", &TLinkedDatabase::Class, 41, "База данных", "База данных", false, nullptr,
        "TCLinkedRemoteDatabase", "{60080020-170B-11D7-A13A-0050BF5A903A}", nullptr};

const TLinkedDatabaseClass TLinkedDispatchDatabase::Class
    = {"TLinkedDispatchDatabase", &TLinkedRemoteDatabase::Class, 41, "База данных", "База данных", false, nullptr,
        "TCLinkedDispatchDatabase", "{60080024-170B-11D7-A13A-0050BF5A903A}", nullptr};

// Keeps pointers to the tables and the page, not copies, so they must live as long as the
// database; the concrete kinds pass constants of static lifetime. The component is made here,
// before any setter or page reaches into it through a member pointer.
TLinkedDispatchDatabase::TLinkedDispatchDatabase(const TLinkedDatabaseClass& cls, TDatabaseInterface* owner,
    const QString& kind, const Setting* settings, int settingCount, const Page& page)
    : TLinkedRemoteDatabase(cls, owner)
    , m_settings(settings)
    , m_settingCount(settingCount)
    , m_page(&page)
{
    SetConnection(std::make_unique<TRemoteConnection>(kind));
}

// One setter serves the text settings of the tables: the member pointer picks the field, so
// &TRemoteConnection::Host writes Host. The assignment runs as a callback given to
// forcedReconnect; a new setting should go the same way and not write to the component directly.
void TLinkedDispatchDatabase::SetText(QString TRemoteConnection::*member, const QString& value)
{
    forcedReconnect([&] { Component()->*member = value; });
}

void TLinkedDispatchDatabase::SetNumber(std::int32_t TRemoteConnection::*member, std::int32_t value)
{
    forcedReconnect([&] { Component()->*member = value; });
}

void TLinkedDispatchDatabase::FillProperties(TProperties& properties)
{
    TLinkedDatabase::FillProperties(properties);
    TProperties& server
        = *properties.AddGroup(QStringLiteral("Сервер"), {DbPropertyId(dprServerGroup)})->GetSubProperties();
    // The names are fetched in the callback, not while the page is filled. The guard takes the
    // wait cursor back even when the fetch throws; override cursors stack, so each one set must be
    // restored.
    server.AddTextUser(QStringLiteral("Имя"), ServerName(),
        [this](TProperty*, QStringList& items) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
            items = Component()->GetServerList();
            items.sort();
        },
        {DbPropertyId(dprServerName)});
    server.AddText(QStringLiteral("GUID"), ServerGuid(), {DbPropertyId(dprServerGuid)});
    TProperties& rows = *properties.AddGroup(QString::fromUtf8(m_page->caption), {DbPropertyId(dprTransportGroup)})
                             ->GetSubProperties();
    for (int i = 0; i < m_page->rowCount; ++i) {
        const PageRow& r = m_page->rows[i];
        const QString caption = QString::fromUtf8(r.caption);
        // The row's data choose its editor: a number member gives a range, an instruction text a
        // computer picker, anything else a text row. The socket page uses all three, with the
        // port, the host name and the address. The range of 0 to 65535 is that of a port number,
        // and the port is the only number row in the tables.
        if (r.number) {
            rows.AddIntegerRange(caption, Component()->*r.number, PropertyIntRange(0, 65535, 1), {DbPropertyId(r.row)});
        } else if (r.computerInstruction) {
            rows.AddComputer(
                caption, Component()->*r.text, QString::fromUtf8(r.computerInstruction), {DbPropertyId(r.row)});
        } else {
            rows.AddText(caption, Component()->*r.text, {DbPropertyId(r.row)});
        }
    }
}

void TLinkedDispatchDatabase::ApplyProperty(TProperty& row)
{
    const int which = DbPropertyRow(row);
    if (which == dprServerName) {
        SetServerName(row.GetText());
        return;
    }
    if (which == dprServerGuid) {
        SetServerGuid(row.GetText());
        return;
    }
    // Finds the row by the id FillProperties gave it, so ids must be unique within a page. The
    // number member is tested first because the text member of such a row is null.
    for (int i = 0; i < m_page->rowCount; ++i) {
        const PageRow& r = m_page->rows[i];
        if (which == r.row) {
            if (r.number) {
                SetNumber(r.number, row.GetAsInteger());
            } else {
                SetText(r.text, row.GetText());
            }
            return;
        }
    }
    TLinkedDatabase::ApplyProperty(row);
}

void TLinkedDispatchDatabase::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedDatabase::SaveToPropertyStream(stream);
    stream.WriteString(QStringLiteral("ServerName"), ServerName(), QString());
    stream.WriteString(QStringLiteral("ServerGuid"), ServerGuid(), QString());
    // The stored settings come from their own table, not from the page's rows. The empty string
    // and 0 are the defaults here and in the load; change them in both places.
    for (int i = 0; i < m_settingCount; ++i) {
        const Setting& s = m_settings[i];
        const QString key = QString::fromLatin1(s.key);
        if (s.text) {
            stream.WriteString(key, Component()->*s.text, QString());
        } else {
            stream.WriteInteger(key, Component()->*s.number, 0);
        }
    }
}

void TLinkedDispatchDatabase::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedDatabase::LoadFromPropertyStream(stream);
    TLoadingScope loading(*this);
    SetServerName(stream.ReadString(QStringLiteral("ServerName"), QString()));
    SetServerGuid(stream.ReadString(QStringLiteral("ServerGuid"), QString()));
    for (int i = 0; i < m_settingCount; ++i) {
        const Setting& s = m_settings[i];
        const QString key = QString::fromLatin1(s.key);
        if (s.text) {
            SetText(s.text, stream.ReadString(key, QString()));
        } else {
            SetNumber(s.number, stream.ReadInteger(key, 0));
        }
    }
}

void TLinkedDispatchDatabase::LoadFromStream(QIODevice& stream)
{
    TLoadingScope loading(*this);
    // The concrete kind's version, then the dispatch level's, both named after the object's class.
    ReadStreamVersion(stream, 1, ClassName());
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedDatabase::LoadFromStream(stream);
    SetServerName(ReadAnsiString(stream));
    SetServerGuid(ReadAnsiString(stream));
    // This form has no keys, so the values come in table order: for the socket kind the strings
    // Host, Address and InterceptGuid, then the integer Port. Moving or adding a table entry would
    // shift the later reads and spoil old records.
    for (int i = 0; i < m_settingCount; ++i) {
        const Setting& s = m_settings[i];
        if (s.text) {
            SetText(s.text, ReadAnsiString(stream));
        } else {
            SetNumber(s.number, ReadInteger(stream));
        }
    }
}

// ---------------------------------------------------------------------------
// Concrete kinds

namespace {

using S = TLinkedDispatchDatabase::Setting;
// A setting is a stored key with either a text member or a number member; the other pointer is
// null. The keys are read as Latin-1 and name values in saved documents, so renaming one loses
// what was stored under it.
const S s_dcom[] = {{"ComputerName", &TRemoteConnection::ComputerName, nullptr}};
const S s_olent[] = {{"ComputerName", &TRemoteConnection::ComputerName, nullptr},
    {"BrokerName", &TRemoteConnection::BrokerName, nullptr}};
const S s_socket[] = {{"Host", &TRemoteConnection::Host, nullptr}, {"Address", &TRemoteConnection::Address, nullptr},
    {"InterceptGuid", &TRemoteConnection::InterceptGuid, nullptr}, {"Port", nullptr, &TRemoteConnection::Port}};
const S s_web[] = {{"Agent", &TRemoteConnection::Agent, nullptr}, {"Proxy", &TRemoteConnection::Proxy, nullptr},
    {"ProxyByPass", &TRemoteConnection::ProxyByPass, nullptr}, {"URL", &TRemoteConnection::URL, nullptr},
    {"UserName", &TRemoteConnection::UserName, nullptr}, {"Password", &TRemoteConnection::Password, nullptr}};

using R = TLinkedDispatchDatabase::PageRow;
const char* const s_computer = "Выберите компьютер с базой данных";
// A row is a caption, its id, a text or a number member, and an instruction that is set only where
// a computer can be picked. Captions are read as UTF-8.
const R s_dcomRows[] = {{"Имя компьютера", dprComputerName, &TRemoteConnection::ComputerName, nullptr, s_computer}};
const R s_olentRows[] = {{"Имя компьютера", dprComputerName, &TRemoteConnection::ComputerName, nullptr, s_computer},
    {"Имя брокера", dprBrokerName, &TRemoteConnection::BrokerName, nullptr, nullptr}};
const R s_socketRows[]
    = {{"Имя хоста", dprHost, &TRemoteConnection::Host, nullptr, "Выберите имя компьютера с базой данных"},
        {"Адрес хоста", dprAddress, &TRemoteConnection::Address, nullptr, nullptr},
        {"Номер порта", dprPort, nullptr, &TRemoteConnection::Port, nullptr},
        {"GUID монитора", dprInterceptGuid, &TRemoteConnection::InterceptGuid, nullptr, nullptr}};
// The password shows as plain text, as the document keeps it.
const R s_webRows[] = {{"URL", dprURL, &TRemoteConnection::URL, nullptr, nullptr},
    {"Имя пользователя", dprUserName, &TRemoteConnection::UserName, nullptr, nullptr},
    {"Пароль", dprPassword, &TRemoteConnection::Password, nullptr, nullptr},
    {"Прокси", dprProxy, &TRemoteConnection::Proxy, nullptr, nullptr},
    {"Пропускать прокси", dprProxyByPass, &TRemoteConnection::ProxyByPass, nullptr, nullptr},
    {"Агент", dprAgent, &TRemoteConnection::Agent, nullptr, nullptr}};
// The row count comes from std::size, so a row added to a table appears on the page without
// another change. A value that must also be saved needs its entry in the settings table as well.
const TLinkedDispatchDatabase::Page s_dcomPage {"DCOM", s_dcomRows, int(std::size(s_dcomRows))};
const TLinkedDispatchDatabase::Page s_olentPage {"OLEnterprise", s_olentRows, int(std::size(s_olentRows))};
const TLinkedDispatchDatabase::Page s_socketPage {"Socket", s_socketRows, int(std::size(s_socketRows))};
const TLinkedDispatchDatabase::Page s_webPage {"Web", s_webRows, int(std::size(s_webRows))};

template<class Kind> std::unique_ptr<TLinkedDatabase> make(TDatabaseInterface* owner)
{
    return std::make_unique<Kind>(owner);
}

} // namespace

const TLinkedDatabaseClass TLinkedDCOMDatabase::Class
    = {"TLinkedDCOMDatabase", &TLinkedDispatchDatabase::Class, 1523, "DCOM", "DCOM-соединение", false, nullptr,
        "TCLinkedDCOMDatabase", "{60080026-170B-11D7-A13A-0050BF5A903A}", make<TLinkedDCOMDatabase>};

TLinkedDCOMDatabase::TLinkedDCOMDatabase(TDatabaseInterface* owner)
    : TLinkedDispatchDatabase(Class, owner, QStringLiteral("DCOM"), s_dcom, int(std::size(s_dcom)), s_dcomPage)
{
}

const TLinkedDatabaseClass TLinkedOLEnterpriseDatabase::Class = {"TLinkedOLEnterpriseDatabase",
    &TLinkedDispatchDatabase::Class, 1525, "OLEnt", "OLEnterprise-соединение", false, nullptr,
    "TCLinkedOLEnterpriseDatabase", "{60080028-170B-11D7-A13A-0050BF5A903A}", make<TLinkedOLEnterpriseDatabase>};

TLinkedOLEnterpriseDatabase::TLinkedOLEnterpriseDatabase(TDatabaseInterface* owner)
    : TLinkedDispatchDatabase(
        Class, owner, QStringLiteral("OLEnterprise"), s_olent, int(std::size(s_olent)), s_olentPage)
{
}

const TLinkedDatabaseClass TLinkedSocketDatabase::Class
    = {"TLinkedSocketDatabase", &TLinkedDispatchDatabase::Class, 1527, "Socket", "Socket-соединение", false, nullptr,
        "TCLinkedSocketDatabase", "{6008002A-170B-11D7-A13A-0050BF5A903A}", make<TLinkedSocketDatabase>};

TLinkedSocketDatabase::TLinkedSocketDatabase(TDatabaseInterface* owner)
    : TLinkedDispatchDatabase(Class, owner, QStringLiteral("Socket"), s_socket, int(std::size(s_socket)), s_socketPage)
{
}

const TLinkedDatabaseClass TLinkedWebDatabase::Class
    = {"TLinkedWebDatabase", &TLinkedDispatchDatabase::Class, 1526, "Web", "Web-соединение", false, nullptr,
        "TCLinkedWebDatabase", "{6008002C-170B-11D7-A13A-0050BF5A903A}", make<TLinkedWebDatabase>};

// The settings table starts with Agent, the order in which the legacy record is read, while the
// page starts with the URL; each table keeps its own order.
TLinkedWebDatabase::TLinkedWebDatabase(TDatabaseInterface* owner)
    : TLinkedDispatchDatabase(Class, owner, QStringLiteral("Web"), s_web, int(std::size(s_web)), s_webPage)
{
}

// ---------------------------------------------------------------------------
// TLinkedClientDataset

const TLinkedItemClass TLinkedClientDataset::Class = {"TLinkedClientDataset", &TLinkedDataset::Class, 403,
    "Набор данных", false, 1, "TCLinkedClientDataset", "{60080046-170B-11D7-A13A-0050BF5A903A}",
    [](TLinkedDatabase* database, TLinkedDatabaseFolder* parent) -> std::unique_ptr<TLinkedDatabaseItem> {
        return std::make_unique<TLinkedClientDataset>(database, parent);
    }};

TLinkedClientDataset::TLinkedClientDataset(TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedDataset(Class, database, parent)
{
}

std::unique_ptr<TDataSet> TLinkedClientDataset::CreateDataSet()
{
    return std::make_unique<TClientDataSet>();
}

void TLinkedClientDataset::ConfigureDataSet(TDataSet& dataSet)
{
    TLinkedDataset::ConfigureDataSet(dataSet);
    auto* database = dynamic_cast<TLinkedRemoteDatabase*>(Database());
    auto* client = dynamic_cast<TClientDataSet*>(&dataSet);
    // Both casts must hold: the database has to be of a remote kind and the data set a
    // TClientDataSet. RaiseInvalidCast does not return, so neither pointer is null below. A
    // database without a connection still passes and gives the error of a missing server only when
    // the data set reads its fields or opens.
    if (!database || !client) {
        RaiseInvalidCast();
    }
    client->RemoteServer = database->Component();
    client->ProviderName = ProviderName;
    client->CommandText = CommandText;
}

// No index names are offered, yet SelectIndex takes any text and uses it as a list of field names.
QStringList TLinkedClientDataset::GetIndexNames(TDataSet&)
{
    return {};
}

void TLinkedClientDataset::SelectIndex(TDataSet& dataSet, const QString& name)
{
    static_cast<TClientDataSet&>(dataSet).IndexFieldNames = name;
}

void TLinkedClientDataset::SetMaster(
    TDataSet& dataSet, TDataSource* masterSource, const QString& masterFields, const QString& detailFields)
{
    auto& client = static_cast<TClientDataSet&>(dataSet);
    client.MasterSource = masterSource;
    client.MasterFields = masterFields;
    // Replaces what SelectIndex set, since both write IndexFieldNames; the later call wins.
    client.IndexFieldNames = detailFields;
}

QStringList TLinkedClientDataset::ProviderNames() const
{
    auto* database = dynamic_cast<TLinkedRemoteDatabase*>(Database());
    // A database of another kind or without a connection gives an empty list here, not an error as
    // in ConfigureDataSet.
    QStringList names = database && database->Component() ? database->Component()->GetProviderNames() : QStringList();
    names.sort();
    return names;
}

void TLinkedClientDataset::FillProperties(TProperties& properties)
{
    TLinkedDataset::FillProperties(properties);
    TProperties& rows
        = *properties.AddGroup(QStringLiteral("Клиентский набор"), {DbPropertyId(dprClientGroup)})->GetSubProperties();
    rows.AddTextUser(QStringLiteral("Провайдер"), ProviderName,
        [this](TProperty*, QStringList& items) { items = ProviderNames(); }, {DbPropertyId(dprProviderName)});
    rows.AddText(QStringLiteral("Команда"), CommandText, {DbPropertyId(dprClientCommand)});
}

void TLinkedClientDataset::ApplyProperty(TProperty& row)
{
    // The new values stay in this object; a data set that already exists gets them only when
    // ConfigureDataSet runs for it again.
    switch (DbPropertyRow(row)) {
    case dprProviderName:
        ProviderName = row.GetText();
        break;
    case dprClientCommand:
        CommandText = row.GetText();
        break;
    default:
        TLinkedDataset::ApplyProperty(row);
        break;
    }
}

void TLinkedClientDataset::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedDataset::SaveToPropertyStream(stream);
    stream.WriteString(QStringLiteral("ProviderName"), ProviderName, QString());
    stream.WriteString(QStringLiteral("CommandText"), CommandText, QString());
}

void TLinkedClientDataset::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedDataset::LoadFromPropertyStream(stream);
    ProviderName = stream.ReadString(QStringLiteral("ProviderName"), QString());
    CommandText = stream.ReadString(QStringLiteral("CommandText"), QString());
}

void TLinkedClientDataset::LoadFromStream(QIODevice& stream)
{
    // This class reads one version of its own, where the dispatch databases read two, then the
    // base's part and the two strings. With no keys to go by, the reads must keep this order.
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedDataset::LoadFromStream(stream);
    ProviderName = ReadAnsiString(stream);
    CommandText = ReadAnsiString(stream);
}

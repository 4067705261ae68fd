/*
 * Keeps the settings of a desktop-engine database (alias, driver and "NAME=value" lines) and turns
 * them into a Qt SQL connection when it is opened. SetConnected merges the alias from the registry
 * with the database's own settings, writes the result to the connection component and only then
 * lets the base class connect; the component calls back for a user and password through login. The
 * directory has no field of its own: it is the PATH line, and also serves as the connection's name
 * within its session. The import methods list the server's tables and procedures and make document
 * items of them.
 */
#include "sx/databases/BDEDbs.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"
#include "sx/databases/BDEDatasets.h"
#include "sx/databases/CalcFields.h"
#include "sx/databases/DbLogin.h"
#include "sx/editors/PrpTrees.h"

#include "platform/registry/Registry.h"

#include <QSqlDatabase>

#include <atomic>

namespace {

// Only grows, shared by every desktop-engine database of the process.
std::atomic<std::int32_t> s_databaseCounter {0};
// Numbers the sessions: each desktop-engine database has one of its own.
std::atomic<std::int32_t> s_sessionCounter {0};

// Each alias is a subkey here: its DRIVER value names the driver, and its other values become
// parameter lines.
const QString s_aliasesKey = QStringLiteral("Software\\Brennovik\\BDE\\Aliases");

// Only the first equals sign divides a line, so "PATH=C:\a=b" has the name PATH and the value
// "C:\a=b". A line without one is all name, with an empty value.
QString lineName(const QString& line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

QString lineValue(const QString& line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

bool isServerDriver(const QString& driver)
{
    return driver.compare(QLatin1String("POSTGRESQL"), Qt::CaseInsensitive) == 0
        || driver.compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0;
}

} // namespace

// The global function needs its qualifier, as the plain name would find this member itself. Being
// a variable, the dialog can be replaced, or emptied to refuse every login that the application
// does not answer.
std::function<bool(const QString&, QString&, QString&)> TLinkedBDEDatabase::LoginDialog = ::LoginDialog;

const TLinkedDatabaseClass TLinkedBDEDatabase::Class = {"TLinkedBDEDatabase", &TLinkedDatabase::Class, 1519, "BDE",
    "BDE-соединение", true, &TLinkedBDEQuery::Class, "TCLinkedBDEDatabase", "{60080018-170B-11D7-A13A-0050BF5A903A}",
    [](TDatabaseInterface* owner) -> std::unique_ptr<TLinkedDatabase> {
        return std::make_unique<TLinkedBDEDatabase>(owner);
    }};

TLinkedBDEDatabase::TLinkedBDEDatabase(TDatabaseInterface* owner)
    : TLinkedDatabase(Class, owner)
{
    auto component = std::make_unique<TSqlConnection>();
    // The callback holds this object, so the component must not be used after the database is
    // gone.
    component->OnLogin = [this](TSqlConnection&, QStringList& params) { login(params); };
    // A session of its own: the database name (a folder, say) is unique only
    // within it, so a copy of the document binds the same folder beside it.
    component->SetSessionName(QStringLiteral("Session%1").arg(++s_sessionCounter));
    // A name the session already holds is skipped.
    for (;;) {
        // The number is taken before the attempt, so a refused name is not tried again: when 1 is
        // in use, the next pass asks for 2.
        const std::int32_t number = ++s_databaseCounter;
        try {
            component->SetConnectionName(QStringLiteral("_BDE_DATABASE_NO_%1_").arg(number));
            break;
        } catch (const EDatabaseError&) {
        }
    }
    SetConnection(std::move(component));
}

TLinkedBDEDatabase::~TLinkedBDEDatabase() = default;

TSqlConnection& TLinkedBDEDatabase::Component() const
{
    return static_cast<TSqlConnection&>(*Connection());
}

void TLinkedBDEDatabase::SetAliasName(const QString& value)
{
    if (value != m_aliasName) {
        carefully([&] { m_aliasName = value; });
    }
}

void TLinkedBDEDatabase::SetDriverName(const QString& value)
{
    if (value != m_driverName) {
        carefully([&] { m_driverName = value; });
    }
}

QString TLinkedBDEDatabase::paramValue(const QString& name) const
{
    for (const QString& line : m_params) {
        if (lineName(line).compare(name, Qt::CaseInsensitive) == 0) {
            return lineValue(line);
        }
    }
    return {};
}

QString TLinkedBDEDatabase::Directory() const
{
    return paramValue(QStringLiteral("PATH"));
}

void TLinkedBDEDatabase::SetDirectory(const QString& value)
{
    // An unchanged path leaves the connection open and its name alone. Loading an empty directory
    // into a new database thus keeps the generated name, where an empty one would make
    // SetConnected fail.
    if (value == Directory()) {
        return;
    }
    const bool wasOpen = GetConnected();
    Disconnect();
    Component().SetConnectionName(value); // may refuse: PATH keeps its value, the connection stays closed
    SetParamValue(QStringLiteral("PATH"), value);
    if (wasOpen) {
        Reconnect();
    }
}

void TLinkedBDEDatabase::SetParams(const QStringList& lines)
{
    const bool wasOpen = GetConnected();
    Disconnect();
    m_params = lines;
    if (wasOpen) {
        Reconnect();
    }
}

void TLinkedBDEDatabase::SetParamValue(const QString& name, const QString& value)
{
    // The first line of that name, in any letter case, is replaced in its place and takes the new
    // spelling: "path=C:\a" set with PATH and "D:\b" becomes "PATH=D:\b". An unknown name goes to
    // the end.
    for (QString& line : m_params) {
        if (lineName(line).compare(name, Qt::CaseInsensitive) == 0) {
            line = name + QLatin1Char('=') + value;
            return;
        }
    }
    m_params.append(name + QLatin1Char('=') + value);
}

void TLinkedBDEDatabase::applySettings()
{
    // An alias gives the driver and the parameters that the database does not set itself.
    QString driver = m_driverName;
    // A working copy: what the alias adds lives for this opening only and reaches neither the
    // property page nor the saved document. A changed alias therefore takes effect at the next
    // opening.
    QStringList params = m_params;
    if (!m_aliasName.isEmpty()) {
        Registry& registry = Registry::instance();
        const QString key = s_aliasesKey + QLatin1Char('\\') + m_aliasName;
        if (!registry.keyExists(RegistryRoot::CurrentUser, key)) {
            throw EDatabaseError(QStringLiteral("Альяс '%1' не найден").arg(m_aliasName));
        }
        // The database's own driver wins over the alias. When neither names one, the empty driver
        // is taken as STANDARD below, an SQLite database at PATH.
        if (driver.isEmpty()) {
            driver = registry.readString(RegistryRoot::CurrentUser, key, QStringLiteral("DRIVER"));
        }
        for (const QString& name : registry.valueNames(RegistryRoot::CurrentUser, key)) {
            if (name.compare(QLatin1String("DRIVER"), Qt::CaseInsensitive) != 0 && paramValue(name).isEmpty()) {
                params.append(name + QLatin1Char('=') + registry.readString(RegistryRoot::CurrentUser, key, name));
            }
        }
    }
    const auto value = [&](const char* name) {
        for (const QString& line : params) {
            if (lineName(line).compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                return lineValue(line);
            }
        }
        return QString();
    };
    TSqlConnection& c = Component();
    if (isServerDriver(driver)) {
        c.DriverName = QStringLiteral("QPSQL");
        c.DatabaseName = value("DATABASE NAME");
        c.HostName = value("SERVER NAME");
        const QString port = value("PORT");
        // -1 is Qt's mark for a port that is not set; a line "PORT=5433" gives 5433.
        c.Port = port.isEmpty() ? -1 : port.toInt();
    } else if (driver.isEmpty() || driver.compare(QLatin1String("STANDARD"), Qt::CaseInsensitive) == 0) {
        c.DriverName = QStringLiteral("QSQLITE");
        c.DatabaseName = value("PATH");
    } else {
        throw EDatabaseError(QStringLiteral("Драйвер '%1' не найден").arg(driver));
    }
    c.UserName = value("USER NAME");
    c.Password = value("PASSWORD");
}

void TLinkedBDEDatabase::FillProperties(TProperties& properties)
{
    TLinkedDatabase::FillProperties(properties);
    TProperties& rows = *properties.AddGroup(QStringLiteral("BDE"), {DbPropertyId(dprBDEGroup)})->GetSubProperties();
    rows.AddTextUser(QStringLiteral("Альяс"), m_aliasName,
        [](TProperty*, QStringList& items) { items = GetAliasNames(); }, {DbPropertyId(dprAliasName)});
    rows.AddFolder(QStringLiteral("Каталог локальной базы"), Directory(), QString(),
        QStringLiteral("Выберите каталог локальной базы"), {DbPropertyId(dprDirectory)});
    rows.AddTextUser(QStringLiteral("Драйвер"), m_driverName,
        [](TProperty*, QStringList& items) { items = GetDriverNames(); }, {DbPropertyId(dprDriverName)});
    rows.AddText(QStringLiteral("Все параметры"), ParamsText(), {DbPropertyId(dprParamsText)});
    if (m_params.isEmpty()) {
        return;
    }
    TProperties& lines
        = *properties.AddGroup(QStringLiteral("Параметры"), {DbPropertyId(dprPartsGroup)})->GetSubProperties();
    for (qsizetype i = 0; i < m_params.size(); ++i) {
        const QString& line = m_params[i];
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The index in the id tells the part rows apart, but ApplyProperty goes by the caption, so
        // the caption must stay the bare parameter name.
        lines.AddText(
            eq < 0 ? line : line.left(eq), eq < 0 ? QString() : line.mid(eq + 1), {DbPropertyId(dprPart), int(i)});
    }
}

void TLinkedBDEDatabase::ApplyProperty(TProperty& row)
{
    switch (DbPropertyRow(row)) {
    case dprAliasName:
        SetAliasName(row.GetText());
        break;
    case dprDirectory:
        SetDirectory(row.GetText());
        break;
    case dprDriverName:
        SetDriverName(row.GetText());
        break;
    case dprParamsText:
        SetParamsText(row.GetText());
        break;
    case dprPart:
        SetParamValue(row.Caption, row.GetText());
        break;
    default:
        TLinkedDatabase::ApplyProperty(row);
        break;
    }
}

void TLinkedBDEDatabase::SetConnected(bool value)
{
    // Settings are applied only on the way from closed to open; closing, or opening what is open,
    // goes straight to the base class. A database error here is recorded, not thrown, and the base
    // class is not asked to connect with settings that are incomplete.
    if (value && !GetConnected()) {
        try {
            if (Component().ConnectionName().isEmpty()) {
                throw EDatabaseError(QStringLiteral("Не задано имя базы данных"));
            }
            applySettings();
        } catch (const EDatabaseError& e) {
            recordConnectError(e.message());
            return;
        }
    }
    TLinkedDatabase::SetConnected(value);
}

void TLinkedBDEDatabase::login(QStringList& loginParams)
{
    QString userName;
    // The stored user name is looked up first so that the application and the dialog can start
    // from it.
    for (const QString& line : loginParams) {
        if (lineName(line).compare(QLatin1String("USER NAME"), Qt::CaseInsensitive) == 0) {
            userName = lineValue(line);
        }
    }
    QString password;
    bool handled = false;
    // The application may know the user: its list of documents answers first.
    if (Interface() && Interface()->Owner) {
        Interface()->Owner->Login(Name, userName, password, handled);
    }
    // The dialog is asked only when the application has not handled the login. A cancelled dialog,
    // or none installed, ends the attempt with an error; otherwise the two lines below replace the
    // whole parameter list.
    if (!handled && !(LoginDialog && LoginDialog(Name, userName, password))) {
        throw EDatabaseError(QStringLiteral("Невозможно присоединиться к базе данных '%1'").arg(Name));
    }
    loginParams = {QStringLiteral("USER NAME=") + userName, QStringLiteral("PASSWORD=") + password};
}

void TLinkedBDEDatabase::FixErrorMessage(QString& message) const
{
    const QString name = Component().ConnectionName();
    // Puts the document's name for the database where the text has the internal one, such as
    // _BDE_DATABASE_NO_3_. The check matters because replacing an empty string in Qt inserts the
    // new text between all characters.
    if (!name.isEmpty()) {
        message.replace(name, Name, Qt::CaseSensitive);
    }
}

QStringList TLinkedBDEDatabase::GetTableNames(bool systemTables)
{
    try {
        RequireConnection();
        return Component().TableNames(systemTables);
    } catch (const Exception&) {
        return {};
    }
}

QStringList TLinkedBDEDatabase::GetStoredProcNames(bool systemProcs)
{
    // Stands outside the try, so a failed connection is reported to the caller, where
    // GetTableNames would give an empty list. ImportGroups relies on both and so stops with that
    // error instead of offering four empty groups.
    RequireConnection();
    try {
        return Component().StoredProcNames(systemProcs);
    } catch (const Exception&) {
        return {};
    }
}

namespace {

QStringList without(QStringList all, const QStringList& plain)
{
    // The system groups are a difference: the full list less the plain one. From "orders, sys_a"
    // and "orders" only "sys_a" is left. The comparison is exact, letter case included.
    for (const QString& name : plain) {
        all.removeAll(name);
    }
    return all;
}

} // namespace

QList<TImportGroup> TLinkedBDEDatabase::ImportGroups()
{
    const QStringList tables = GetTableNames(false);
    const QStringList procs = GetStoredProcNames(false);
    return {{QStringLiteral("Таблицы"), 427, tables},
        {QStringLiteral("Системные таблицы"), 427, without(GetTableNames(true), tables)},
        {QStringLiteral("Хранимые процедуры"), 428, procs},
        {QStringLiteral("Системные процедуры"), 428, without(GetStoredProcNames(true), procs)}};
}

QString TLinkedBDEDatabase::ImportItemName(const QString& name, bool procedure) const
{
    // Only the first dot counts. On a server the part before it is dropped, so "public.orders"
    // gives "orders"; for an SQLite table the part after it goes, as with a file extension, so
    // "orders.db" gives "orders". Procedures are treated the server's way in both cases.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        return name;
    }
    const bool sqlBased = !Component().IsSQLite();
    return procedure || sqlBased ? name.mid(dot + 1) : name.left(dot);
}

const TLinkedItemClass* TLinkedBDEDatabase::ImportClass(bool procedure) const
{
    return procedure ? &TLinkedBDEStoredProc::Class : &TLinkedBDETable::Class;
}

void TLinkedBDEDatabase::ImportedItem(TLinkedDatabaseItem& item, const QString& name)
{
    // Tables and procedures keep the name in different members; an item of any other class is left
    // as it is.
    if (auto* table = dynamic_cast<TLinkedBDETable*>(&item)) {
        table->TableName = name;
    } else if (auto* proc = dynamic_cast<TLinkedBDEStoredProc*>(&item)) {
        proc->SetProcedureName(name);
    }
}

QStringList TLinkedBDEDatabase::GetAliasNames()
{
    QStringList names = Registry::instance().subKeys(RegistryRoot::CurrentUser, s_aliasesKey);
    names.sort(Qt::CaseInsensitive);
    return names;
}

QStringList TLinkedBDEDatabase::GetDriverNames()
{
    return {QStringLiteral("POSTGRESQL"), QStringLiteral("STANDARD")};
}

void TLinkedBDEDatabase::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedDatabase::SaveToPropertyStream(stream);
    stream.WriteString(QStringLiteral("AliasName"), m_aliasName, QString());
    stream.WriteString(QStringLiteral("Directory"), Directory(), QString());
    stream.WriteString(QStringLiteral("DriverName"), m_driverName, QString());
    if (!m_params.isEmpty()) {
        WriteStringsItem(stream, QStringLiteral("Params"), &m_params);
    }
}

void TLinkedBDEDatabase::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedDatabase::LoadFromPropertyStream(stream);
    TLoadingScope loading(*this);
    SetAliasName(stream.ReadString(QStringLiteral("AliasName"), QString()));
    SetDirectory(stream.ReadString(QStringLiteral("Directory"), QString()));
    SetDriverName(stream.ReadString(QStringLiteral("DriverName"), QString()));
    // The section is opened only to learn whether it exists, and closed again before
    // ReadStoredStrings reads it by name. An empty list is not saved, and then the lines stay as
    // SetDirectory left them. A saved list replaces them all, its own PATH line included.
    if (stream.OpenSection(QStringLiteral("Params"))) {
        stream.CloseSection();
        m_params = ReadStoredStrings(stream, QStringLiteral("Params"));
    }
}

void TLinkedBDEDatabase::LoadFromStream(QIODevice& stream)
{
    TLoadingScope loading(*this);
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedDatabase::LoadFromStream(stream);
    SetAliasName(ReadAnsiString(stream));
    SetDirectory(ReadAnsiString(stream));
    SetDriverName(ReadAnsiString(stream));
    // Has to come after SetDirectory, which gives the connection its name and writes a PATH line;
    // the stored list then replaces every line.
    SetParams(ReadLegacyStrings(stream));
}

/*
 * Keeps an ADO connection string as the single source of settings and translates it into driver,
 * host, database and login when a connection is opened. The string can be edited as a whole in a
 * small dialog or part by part through property rows, and both ways end in SetConnectionString.
 * The helpers at the top split and rebuild the string by position, so parts the code doesn't know
 * survive an edit. SetConnected parses the string just before connecting and records a bad string
 * as a connection error. The RDS database has no string: its settings live in a TRemoteConnection.
 * Both kinds change settings through forcedReconnect.
 */
#include "sx/databases/ADODbs.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"
#include "sx/databases/ADODatasets.h"
#include "sx/databases/DbLogin.h"
#include "sx/editors/PrpTrees.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>

// Splits the string into name and value pairs in their original order. Empty pieces in the middle
// are kept, so a part's index here is also its index in ReplaceConnectionStringPart: "A=1;;B=2"
// gives three parts, with B at index 2. Names and values are not trimmed; that is left to the
// callers.
QList<TConnectionStringPart> ConnectionStringParts(const QString& text)
{
    QList<TConnectionStringPart> parts;
    if (text.trimmed().isEmpty()) {
        return parts;
    }
    QStringList pieces = text.split(QLatin1Char(';'));
    // A closing semicolon ends the last part and doesn't begin another, so "A=1;" gives one part.
    if (pieces.back().isEmpty()) {
        pieces.removeLast();
    }
    for (const QString& piece : pieces) {
        // Only the first equals sign separates, so "X=a=b" has the value "a=b". A piece without
        // one becomes a name with an empty value.
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        parts.append(eq < 0 ? TConnectionStringPart {piece, QString()}
                            : TConnectionStringPart {piece.left(eq), piece.mid(eq + 1)});
    }
    return parts;
}

// Rewrites one piece and leaves the others as they are, including a trailing semicolon. Replacing
// index 2 of "A=1;;B=2" with B and 3 gives "A=1;;B=3". An index outside the string returns the
// text unchanged.
QString ReplaceConnectionStringPart(const QString& text, int index, const QString& name, const QString& value)
{
    QStringList pieces = text.split(QLatin1Char(';'));
    if (index < 0 || index >= pieces.size()) {
        return text;
    }
    pieces[index] = name + QLatin1Char('=') + value;
    return pieces.join(QLatin1Char(';'));
}

// ---------------------------------------------------------------------------
// The data-link dialog

namespace {

// The parts the dialog edits, with the names it writes and the other names a
// string may give them.
struct DataLinkPart
{
    // The spelling written when the dialog adds a part that the string doesn't have yet.
    const char* name;
    // Other spellings accepted when reading; a part found under one of them keeps that spelling
    // when it is written back.
    std::initializer_list<const char*> aliases;
};
// The order is shared with the values arrays in SetConnectionString and ConnectionString, which
// address the fields by number from 0 for the provider to 5 for the password. A new entry needs a
// matching change in both.
const DataLinkPart s_dataLinkParts[] = {{"Provider", {}}, {"Data Source", {"Server", "Host"}},
    {"Initial Catalog", {"Database"}}, {"Port", {}}, {"User ID", {"UID"}}, {"Password", {"PWD"}}};

// Compares whole names without regard to case or surrounding spaces, so " uid " matches the "User
// ID" entry.
bool isPart(const QString& name, const DataLinkPart& part)
{
    const QString n = name.trimmed();
    if (n.compare(QLatin1String(part.name), Qt::CaseInsensitive) == 0) {
        return true;
    }
    return std::any_of(part.aliases.begin(), part.aliases.end(),
        [&](const char* alias) { return n.compare(QLatin1String(alias), Qt::CaseInsensitive) == 0; });
}

} // namespace

// The widgets are created with the dialog as parent, so Qt deletes them together with it.
TDataLinkForm::TDataLinkForm(QWidget* parent)
    : QDialog(parent)
    , ComboProvider(new QComboBox(this))
    , EditDataSource(new QLineEdit(this))
    , EditCatalog(new QLineEdit(this))
    , EditPort(new QLineEdit(this))
    , EditUserName(new QLineEdit(this))
    , EditPassword(new QLineEdit(this))
    , ButtonOK(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
{
    setWindowTitle(QStringLiteral("Параметры соединения"));
    // Editable, so that a provider name outside the two offered can be shown and written back
    // unchanged.
    ComboProvider->setEditable(true);
    ComboProvider->addItems({QStringLiteral("SQLite"), QStringLiteral("PostgreSQL")});
    MakePasswordEdit(*EditPassword);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Поставщик:"), ComboProvider);
    form->addRow(QStringLiteral("Источник данных:"), EditDataSource);
    form->addRow(QStringLiteral("База данных:"), EditCatalog);
    form->addRow(QStringLiteral("Порт:"), EditPort);
    form->addRow(QStringLiteral("Пользователь:"), EditUserName);
    form->addRow(QStringLiteral("Пароль:"), EditPassword);
    layout->addLayout(form);
    layout->addLayout(OkCancelRow(*this, *ButtonOK, *ButtonCancel));
    EditDataSource->setMinimumWidth(260);
    // Ties the dialog to its size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TDataLinkForm::SetConnectionString(const QString& text)
{
    // The original text is kept because ConnectionString edits it in place and doesn't build a new
    // string from the fields.
    m_original = text;
    QString values[std::size(s_dataLinkParts)];
    for (const TConnectionStringPart& part : ConnectionStringParts(text)) {
        for (std::size_t i = 0; i < std::size(s_dataLinkParts); ++i) {
            // The first non-empty value wins among repeated names and aliases: "Server=a;Host=b"
            // shows a, and "Server=;Host=b" shows b.
            if (values[i].isEmpty() && isPart(part.name, s_dataLinkParts[i])) {
                values[i] = part.value.trimmed();
            }
        }
    }
    ComboProvider->setCurrentText(values[0].isEmpty() ? QStringLiteral("SQLite") : values[0]);
    EditDataSource->setText(values[1]);
    EditCatalog->setText(values[2]);
    EditPort->setText(values[3]);
    EditUserName->setText(values[4]);
    EditPassword->setText(values[5]);
}

// Merges the fields into the original string. Known parts keep their place and spelling, unknown
// parts are copied as they stand, and missing ones are added at the end.
QString TDataLinkForm::ConnectionString() const
{
    const QString values[] = {ComboProvider->currentText().trimmed(), EditDataSource->text(), EditCatalog->text(),
        EditPort->text().trimmed(), EditUserName->text(), EditPassword->text()};
    QStringList pieces = m_original.trimmed().isEmpty() ? QStringList() : m_original.split(QLatin1Char(';'));
    if (!pieces.isEmpty() && pieces.back().isEmpty()) {
        pieces.removeLast();
    }
    bool found[std::size(s_dataLinkParts)] = {};
    for (QString& piece : pieces) {
        // Without an equals sign indexOf gives -1, for which left returns the whole piece, so the
        // piece is still matched by its name.
        const QString name = piece.left(piece.indexOf(QLatin1Char('=')));
        for (std::size_t i = 0; i < std::size(s_dataLinkParts); ++i) {
            // Only the first piece that matches an entry is rewritten. With "Server=a;Host=b" and
            // the field changed to c, the result is "Server=c;Host=b".
            if (!found[i] && isPart(name, s_dataLinkParts[i])) {
                piece = name + QLatin1Char('=') + values[i];
                found[i] = true;
            }
        }
    }
    for (std::size_t i = 0; i < std::size(s_dataLinkParts); ++i) {
        // An empty field adds nothing, whereas a part already present is kept with an empty value.
        // An empty original with SQLite and the source a.db gives "Provider=SQLite;Data
        // Source=a.db".
        if (!found[i] && !values[i].isEmpty()) {
            pieces << QString::fromLatin1(s_dataLinkParts[i].name) + QLatin1Char('=') + values[i];
        }
    }
    return pieces.join(QLatin1Char(';'));
}

// Runs the dialog modally. Cancelling returns the string that was passed in, so a caller cannot
// tell it from an OK without changes.
QString PromptDataSource(QWidget* parent, const QString& connectionString)
{
    TDataLinkForm form(parent);
    form.SetConnectionString(connectionString);
    return form.exec() == QDialog::Accepted ? form.ConnectionString() : connectionString;
}

// ---------------------------------------------------------------------------
// TLinkedADODatabase

std::function<QString(QWidget*, const QString&)> TLinkedADODatabase::DataLinkDialog = PromptDataSource;

const TLinkedDatabaseClass TLinkedADODatabase::Class = {"TLinkedADODatabase", &TLinkedDatabase::Class, 1520, "ADO",
    "ADO-соединение", true, &TLinkedADOQuery::Class, "TCLinkedADODatabase", "{6008001C-170B-11D7-A13A-0050BF5A903A}",
    [](TDatabaseInterface* owner) -> std::unique_ptr<TLinkedDatabase> {
        return std::make_unique<TLinkedADODatabase>(owner);
    }};

// The connection object is installed at once because applySettings and the listing methods reach
// it through Component().
TLinkedADODatabase::TLinkedADODatabase(TDatabaseInterface* owner)
    : TLinkedDatabase(Class, owner)
{
    SetConnection(std::make_unique<TSqlConnection>());
}

// The assignment is handed over as a function so that forcedReconnect decides when, within its own
// steps, the new string takes effect.
void TLinkedADODatabase::SetConnectionString(const QString& value)
{
    forcedReconnect([&] { m_connectionString = value; });
}

// Changes the part at the given index of the current string. The index comes from the row's second
// id, so it is valid only for the string the rows were built from.
void TLinkedADODatabase::ApplyConnectionPart(int index, const QString& name, const QString& value)
{
    Disconnect();
    try {
        SetConnectionString(ReplaceConnectionStringPart(m_connectionString, index, name, value));
    } catch (const Exception&) {
        // The row keeps its text; the state shows what went wrong.
    }
}

// DataLinkDialog is a replaceable function; if it is empty, the current string is used. The result
// is assigned even if it hasn't changed, so the setter's reconnect step runs after a cancelled
// dialog too.
void TLinkedADODatabase::EditConnectionString()
{
    SetConnectionString(
        DataLinkDialog ? DataLinkDialog(QApplication::activeWindow(), m_connectionString) : m_connectionString);
}

void TLinkedADODatabase::FillProperties(TProperties& properties)
{
    TLinkedDatabase::FillProperties(properties);
    TProperty* string = properties.AddGroup(QStringLiteral("Параметры ADO"), {DbPropertyId(dprADOGroup)})
                            ->GetSubProperties()
                            ->AddText(QStringLiteral("Параметры соединения"), m_connectionString,
                                {DbPropertyId(dprConnectionString)});
    // The full string cannot be typed into; it changes through the button's dialog or through the
    // part rows below.
    string->SetReadOnly(true);
    string->AddButton(
        QStringLiteral("Изменить..."), true, nullptr, [this](TProperty*, const QRect&) { EditConnectionString(); });
    const QList<TConnectionStringPart> parts = ConnectionStringParts(m_connectionString);
    // With no parts there is nothing to list, so the group of part rows is left out altogether.
    if (parts.isEmpty()) {
        return;
    }
    TProperties& rows
        = *properties.AddGroup(QStringLiteral("Параметры"), {DbPropertyId(dprPartsGroup)})->GetSubProperties();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // The second id is the part's position in the string, and the caption is its name.
        // ApplyProperty hands both back to ApplyConnectionPart to rebuild that one piece.
        rows.AddText(parts[i].name, parts[i].value, {DbPropertyId(dprPart), int(i)});
    }
}

void TLinkedADODatabase::ApplyProperty(TProperty& row)
{
    if (DbPropertyRow(row) == dprPart) {
        ApplyConnectionPart(row.Id2(), row.Caption, row.GetText());
    } else {
        TLinkedDatabase::ApplyProperty(row);
    }
}

// Fills the connection component from the string. Both errors are thrown before any field is
// assigned, so a rejected string leaves the component's earlier settings in place.
void TLinkedADODatabase::applySettings()
{
    const QList<TConnectionStringPart> parts = ConnectionStringParts(m_connectionString);
    if (parts.isEmpty()) {
        throw EDatabaseError(QStringLiteral("Строка подключения не задана"));
    }
    // Finds the first part that bears one of the given names. The order in the string decides, not
    // the order of the names: in "Server=a;Data Source=b" a host lookup gives a. A match with an
    // empty value ends the search as well.
    const auto value = [&](std::initializer_list<const char*> names) {
        for (const TConnectionStringPart& part : parts) {
            for (const char* name : names) {
                if (part.name.trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                    return part.value.trimmed();
                }
            }
        }
        return QString();
    };
    const QString provider = value({"Provider"});
    TSqlConnection& c = Component();
    // A missing provider means SQLite. The test looks for the word anywhere in the name, so a
    // longer provider name containing it is accepted too.
    if (provider.isEmpty() || provider.contains(QLatin1String("SQLite"), Qt::CaseInsensitive)) {
        c.DriverName = QStringLiteral("QSQLITE");
        c.DatabaseName = value({"Data Source"});
        // SQLite opens a file and has no host; one left from an earlier PostgreSQL string must not
        // remain in the component.
        c.HostName.clear();
    } else if (provider.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive)
        || provider.contains(QLatin1String("PGSQL"), Qt::CaseInsensitive)) {
        c.DriverName = QStringLiteral("QPSQL");
        c.HostName = value({"Data Source", "Server", "Host"});
        c.DatabaseName = value({"Initial Catalog", "Database"});
    } else {
        throw EDatabaseError(QStringLiteral("Поставщик '%1' не найден").arg(provider));
    }
    const QString port = value({"Port"});
    // Qt uses -1 to stand for the driver's default port.
    c.Port = port.isEmpty() ? -1 : port.toInt();
    c.UserName = value({"User ID", "UID"});
    c.Password = value({"Password", "PWD"});
}

// The string is parsed only on the way from disconnected to connected. Disconnecting, or
// connecting when already connected, goes straight to the base class.
void TLinkedADODatabase::SetConnected(bool value)
{
    if (value && !GetConnected()) {
        try {
            applySettings();
        } catch (const EDatabaseError& e) {
            // A string that cannot be used is recorded like a failed connection and not thrown to
            // the caller. The base class is then not called, so no connection is attempted with
            // old settings.
            recordConnectError(e.message());
            return;
        }
    }
    TLinkedDatabase::SetConnected(value);
}

// Builds the lists offered for import. Each list is fetched on its own, so a failure in one
// doesn't stop the others.
QList<TImportGroup> TLinkedADODatabase::ImportGroups()
{
    // A list the provider cannot give stays empty; the others are still offered.
    const auto listed = [](const std::function<QStringList()>& list) {
        try {
            return list();
        } catch (const Exception&) {
            return QStringList();
        }
    };
    const QStringList tables = listed([&] { return Component().TableNames(false); });
    QStringList system = listed([&] { return Component().TableNames(true); });
    // The list asked for with true may repeat ordinary tables, so those are taken out. With tables
    // {a} and a full list {a, s}, the system group holds only s.
    for (const QString& name : tables) {
        system.removeAll(name);
    }
    const QStringList procs = listed([&] { return Component().StoredProcNames(false); });
    return {{QStringLiteral("Таблицы"), 427, tables}, {QStringLiteral("Системные таблицы"), 427, system},
        {QStringLiteral("Хранимые процедуры"), 428, procs}};
}

// Works as a pair with ImportedItem: the class chosen here determines which cast succeeds there
// and so where the name is stored.
const TLinkedItemClass* TLinkedADODatabase::ImportClass(bool procedure) const
{
    return procedure ? &TLinkedADOStoredProc::Class : &TLinkedADOTable::Class;
}

// Gives a newly imported item the name of its database object. An item of another kind is left
// unchanged.
void TLinkedADODatabase::ImportedItem(TLinkedDatabaseItem& item, const QString& name)
{
    if (auto* table = dynamic_cast<TLinkedADOTable*>(&item)) {
        table->TableName = name;
    } else if (auto* proc = dynamic_cast<TLinkedADOStoredProc*>(&item)) {
        proc->SetProcedureName(name);
    }
}

void TLinkedADODatabase::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedDatabase::SaveToPropertyStream(stream);
    stream.WriteString(QStringLiteral("ConnectionString"), m_connectionString, QString());
}

// Goes through the setter, so loading a string takes the same path as editing one; the loading
// scope stays open until the setter is done.
void TLinkedADODatabase::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedDatabase::LoadFromPropertyStream(stream);
    TLoadingScope loading(*this);
    SetConnectionString(stream.ReadString(QStringLiteral("ConnectionString"), QString()));
}

// The read order is the format: version, base data, then the string. Here the loading scope also
// covers the base class's reads.
void TLinkedADODatabase::LoadFromStream(QIODevice& stream)
{
    TLoadingScope loading(*this);
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedDatabase::LoadFromStream(stream);
    SetConnectionString(ReadAnsiString(stream));
}

// ---------------------------------------------------------------------------
// TLinkedRDSDatabase

const TLinkedDatabaseClass TLinkedRDSDatabase::Class = {"TLinkedRDSDatabase", &TLinkedDatabase::Class, 1521, "RDS",
    "RDS-соединение", false, &TLinkedADOQuery::Class, "TCLinkedRDSDatabase", "{6008001E-170B-11D7-A13A-0050BF5A903A}",
    [](TDatabaseInterface* owner) -> std::unique_ptr<TLinkedDatabase> {
        return std::make_unique<TLinkedRDSDatabase>(owner);
    }};

// Uses a TRemoteConnection, not a TSqlConnection, which is why the dataset kinds look for a
// TLinkedADODatabase before they use a connection.
TLinkedRDSDatabase::TLinkedRDSDatabase(TDatabaseInterface* owner)
    : TLinkedDatabase(Class, owner)
{
    SetConnection(std::make_unique<TRemoteConnection>(QStringLiteral("RDS")));
}

// This setter and the two after it write straight into the connection component, within
// forcedReconnect, and keep no copy in this class.
void TLinkedRDSDatabase::SetComputerName(const QString& value)
{
    forcedReconnect([&] { Component().ComputerName = value; });
}

void TLinkedRDSDatabase::SetServerName(const QString& value)
{
    forcedReconnect([&] { Component().ServerName = value; });
}

void TLinkedRDSDatabase::SetInternetTimeout(std::int32_t value)
{
    forcedReconnect([&] { Component().InternetTimeout = value; });
}

void TLinkedRDSDatabase::FillProperties(TProperties& properties)
{
    TLinkedDatabase::FillProperties(properties);
    TProperties& rows = *properties.AddGroup(QStringLiteral("RDS"), {DbPropertyId(dprRDSGroup)})->GetSubProperties();
    rows.AddComputer(QStringLiteral("Имя компьютера"), ComputerName(),
        QStringLiteral("Выберите компьютер с базой данных"), {DbPropertyId(dprComputerName)});
    rows.AddText(QStringLiteral("Имя сервера"), ServerName(), {DbPropertyId(dprRDSServerName)});
    rows.AddIntegerRange(QStringLiteral("Интернет-таймаут"), InternetTimeout(), PropertyIntRange(0, INT_MAX, 1),
        {DbPropertyId(dprInternetTimeout)});
}

// Each row goes through its setter, so an edit takes the same reconnect path as a change made in
// code. Other ids belong to the base class.
void TLinkedRDSDatabase::ApplyProperty(TProperty& row)
{
    switch (DbPropertyRow(row)) {
    case dprComputerName:
        SetComputerName(row.GetText());
        break;
    case dprRDSServerName:
        SetServerName(row.GetText());
        break;
    case dprInternetTimeout:
        SetInternetTimeout(row.GetAsInteger());
        break;
    default:
        TLinkedDatabase::ApplyProperty(row);
        break;
    }
}

void TLinkedRDSDatabase::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedDatabase::SaveToPropertyStream(stream);
    stream.WriteString(QStringLiteral("ComputerName"), ComputerName(), QString());
    stream.WriteString(QStringLiteral("ServerName"), ServerName(), QString());
    stream.WriteInteger(QStringLiteral("InternetTimeout"), InternetTimeout(), 0);
}

// The three setters run one after another under a single loading scope. The names and defaults
// must match those in SaveToPropertyStream.
void TLinkedRDSDatabase::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedDatabase::LoadFromPropertyStream(stream);
    TLoadingScope loading(*this);
    SetComputerName(stream.ReadString(QStringLiteral("ComputerName"), QString()));
    SetServerName(stream.ReadString(QStringLiteral("ServerName"), QString()));
    SetInternetTimeout(stream.ReadInteger(QStringLiteral("InternetTimeout"), 0));
}

// The values have no names in this form, so they must be read in this order: computer, server,
// time-out.
void TLinkedRDSDatabase::LoadFromStream(QIODevice& stream)
{
    TLoadingScope loading(*this);
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedDatabase::LoadFromStream(stream);
    SetComputerName(ReadAnsiString(stream));
    SetServerName(ReadAnsiString(stream));
    SetInternetTimeout(ReadInteger(stream));
}

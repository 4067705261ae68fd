/*
 * Keeps documents that describe databases and opens data sets from them. A TDatabaseInterface owns
 * databases, a database owns a tree of folders and datasets, and a dataset makes live data sets
 * over its database's connection. Documents load from a property stream or from an older packed
 * binary form, and are saved by way of memory and a replacing write. Clipboard copies use the same
 * property-stream methods. TDatabaseInterfaces lists documents as clients of the file manager.
 * Class records, looked up by stored class name, make the objects while reading.
 */
#include "sx/databases/DbDefs.h"
#include "sx/databases/DbDefs_p.h"

#include "sx/databases/BDEDatasets.h"
#include "sx/databases/Browsers.h"
#include "sx/databases/CalcFields.h"
#include "sx/databases/DBItSels.h"
#include "sx/databases/DbKinds.h"

#include "sx/base/FileManager.h"
#include "sx/base/FileUtils.h"
#include "sx/base/NameDicts.h"
#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/base/SStreams.h"
#include "sx/base/TextUtils.h"
#include "sx/base/VersionInfo.h"
#include "sx/controls/DocTBars.h"
#include "sx/editors/PrpTrees.h"
#include "sx/figures/ClipBlocks.h"
#include "sx/figures/Deposits.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIODevice>
#include <QMessageBox>
#include <QScopeGuard>

#include <zlib.h>

#include "platform/core/AnsiCodec.h"
#include "platform/core/SystemError.h"
#include "platform/core/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void raise(const QString& text)
{
    throw ELinkedDatabaseError(text);
}

// Saving and loading both take the section name from here; another pattern would leave the items
// of documents already written unfound.
QString itemSection(int index)
{
    return QStringLiteral("Item_%1").arg(index);
}

// Every item block of the older form holds at least its class name's count and its size.
constexpr std::int64_t MinItemBlockSize = 8;

// Reads one stored database or item; false when that raised, and the caller
// drops the entry so that the rest of the document loads. A damaged count
// raises on: the document would lose on its next save what the count left out.
template<class Read> bool readEntry(Read&& read)
{
    // The first matching handler is taken, so the two kinds that must reach the document's reader
    // stand before the general one. They pass through each nested readEntry on the way up; any
    // other Exception costs just the entry being read.
    try {
        read();
        return true;
    } catch (const EStoredCountError&) {
        throw;
    } catch (const EFolderDepthError&) {
        throw;
    } catch (const Exception&) {
        return false;
    }
}

} // namespace

QString TLinkedDatabaseClass::GetCaption(bool longCaption) const
{
    // The parameter hides the member of the same name, hence the this-> in the condition.
    return QString::fromUtf8(longCaption ? this->longCaption : shortCaption);
}

bool TLinkedDatabaseClass::InheritsFrom(const TLinkedDatabaseClass& other) const
{
    // Records are compared by address, starting with this one, so a class inherits from itself. A
    // copied record would match nothing, which is why each class has a single Class object.
    for (const TLinkedDatabaseClass* cls = this; cls; cls = cls->parent) {
        if (cls == &other) {
            return true;
        }
    }
    return false;
}

bool TLinkedItemClass::InheritsFrom(const TLinkedItemClass& other) const
{
    // The same walk by address as for database classes; AddItem uses it to tell folders from other
    // items.
    for (const TLinkedItemClass* cls = this; cls; cls = cls->parent) {
        if (cls == &other) {
            return true;
        }
    }
    return false;
}

QString JoinWithSemicolons(const QStringList& lines)
{
    return lines.join(QLatin1Char(';'));
}

// A semicolon ends a line only outside double quotes, and the quotes stay in the text: a;"b;c";d
// gives a, "b;c" and d. A doubled quote flips the state twice and so changes nothing, while an
// unclosed one protects every semicolon after it. Line breaks already in the text split it too,
// quoted or not.
QStringList SplitAtSemicolons(const QString& text)
{
    QString split = text;
    bool quoted = false;
    for (QChar& c : split) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char(';') && !quoted) {
            c = QLatin1Char('\n');
        }
    }
    // As a string list takes a text: lines, without an empty last one.
    QStringList lines = split.split(QLatin1Char('\n'));
    // Just one empty line is dropped: "a;" gives a alone, "a;;" gives a and an empty line, and an
    // empty text gives an empty list.
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QByteArray ReadLegacyBlock(QIODevice& stream, std::int32_t size)
{
    // The size comes from stored data, so it is held against the bytes left before anything is
    // allocated. A sequential device cannot tell what is left; there only a negative size is
    // refused here and a short read is left to ReadStreamBuffer.
    if (size < 0 || (!stream.isSequential() && size > stream.size() - stream.pos())) {
        throw EReadError(QStringLiteral("Ошибка чтения из потока"));
    }
    if (auto* buffer = qobject_cast<QBuffer*>(&stream)) {
        const qint64 at = buffer->pos();
        if (size > buffer->data().size() - at) {
            throw EReadError(QStringLiteral("Ошибка чтения из потока"));
        }
        buffer->seek(at + size);
        // The result is a view onto the buffer's own bytes, so nested folders do not copy their
        // contents once per level. It holds only while that buffer's data lives unchanged; callers
        // finish with a block before the outer one goes.
        return QByteArray::fromRawData(buffer->data().constData() + at, size);
    }
    QByteArray bytes(size, Qt::Uninitialized);
    ReadStreamBuffer(stream, bytes.data(), size);
    return bytes;
}

namespace {

[[noreturn]] void raiseFolderDepth()
{
    throw EFolderDepthError(
        QStringLiteral("Слишком глубокая вложенность папок: больше %1 уровней").arg(MaxFolderDepth));
}

// The folder's level, the root folder being the first; counting stops past
// the bound, so that a chain of any length costs no more than the bound.
int folderDepth(const TLinkedDatabaseFolder& folder)
{
    int depth = 0;
    // The root folder gives 1, a folder in it 2. The loop may count to MaxFolderDepth + 1 and no
    // further, which is enough for callers to see that the bound is passed.
    for (const TLinkedDatabaseItem* item = &folder; item && depth <= MaxFolderDepth; item = item->Parent()) {
        ++depth;
    }
    return depth;
}

// Refuses a folder deeper than a stored document may nest them, before its
// reading or writing goes one level further down the stack.
void checkFolderDepth(const TLinkedDatabaseFolder& folder)
{
    if (folderDepth(folder) > MaxFolderDepth) {
        raiseFolderDepth();
    }
}

} // namespace

// ---------------------------------------------------------------------------
// TLinkedDatabase

const TLinkedDatabaseClass TLinkedDatabase::Class = {
    "TLinkedDatabase", nullptr, 41, "База данных", "База данных", false, nullptr, "TCLinkedDatabase", nullptr, nullptr};

// A database made by the user gets a free name and a free Id and marks its document modified. One
// without a document, or made while the document is being read, keeps the initial values, since
// the reader sets the stored ones next.
TLinkedDatabase::TLinkedDatabase(const TLinkedDatabaseClass& cls, TDatabaseInterface* owner)
    : Name(cls.GetCaption(false))
    , m_class(&cls)
    , m_interface(owner)
{
    // Made after the members, so that the folder finds no root yet and takes ID 1.
    m_rootFolder = std::make_unique<TLinkedDatabaseFolder>(this, nullptr);
    if (!owner || owner->m_reading > 0) {
        return;
    }
    // The bare caption is tried first, then the caption with 1, 2 and so on. The new database is
    // not yet in the owner's list, so it cannot find itself.
    for (int n = 1; owner->FindDatabaseByName(Name); ++n) {
        Name = QStringLiteral("%1 %2").arg(cls.GetCaption(false)).arg(n);
    }
    while (owner->FindDatabaseById(Id)) {
        ++Id;
    }
    owner->SetModified(true);
}

TLinkedDatabase::~TLinkedDatabase()
{
    // The order is set by hand: the connection goes while the items still exist, and the items go
    // while the rest of the database is still there for them to ask.
    m_connection.reset();
    m_rootFolder.reset();
}

void TLinkedDatabase::SetConnection(std::unique_ptr<TCustomConnection> connection)
{
    m_connection = std::move(connection);
}

bool TLinkedDatabase::GetConnected() const
{
    return m_connection && m_connection->Connected();
}

// Opening does not raise on failure: the error is kept as state and text, and a caller that needs
// the connection has to check afterwards, as RequireConnection and Open do. Without a connection
// object the call does nothing. An error while closing does pass to the caller.
void TLinkedDatabase::SetConnected(bool value)
{
    if (!m_connection) {
        return;
    }
    if (!value) {
        m_connection->Close();
        m_state = dbsDisconnected;
        return;
    }
    try {
        m_connection->Open();
        m_state = dbsConnected;
    } catch (const Exception& e) {
        recordConnectError(e.message());
    }
}

void TLinkedDatabase::recordConnectError(const QString& message)
{
    m_state = dbsError;
    m_lastError = message;
    FixErrorMessage(m_lastError);
}

// Brings the stored state in line with the connection, which may have been opened or lost without
// SetConnected. Found open, it is connected; found closed after being connected, it is
// disconnected. An error state stays until a connection succeeds or is closed on purpose, so its
// text can still be shown.
std::uint8_t TLinkedDatabase::GetState()
{
    if (GetConnected()) {
        m_state = dbsConnected;
    } else if (m_state == dbsConnected) {
        m_state = dbsDisconnected;
    }
    return m_state;
}

QString TLinkedDatabase::GetStatusText()
{
    switch (GetState()) {
    case dbsDisconnected:
        return QStringLiteral("Отключена");
    case dbsConnected:
        return QStringLiteral("Подключена");
    default:
        return QStringLiteral("Ошибка подключения: %1").arg(m_lastError);
    }
}

bool TLinkedDatabase::GetLoginPrompt() const
{
    return m_connection && m_connection->LoginPrompt();
}

void TLinkedDatabase::SetLoginPrompt(bool value)
{
    if (m_connection) {
        m_connection->SetLoginPrompt(value);
    }
}

void TLinkedDatabase::CheckConnected()
{
    if (GetConnected()) {
        return;
    }
    QString text = QStringLiteral("Подключение к базе данных не установлено");
    // The text of the last failed attempt is added only in the error state; a database that was
    // never opened reports the first line alone.
    if (GetState() == dbsError) {
        text += QStringLiteral(":\r") + m_lastError;
    }
    raise(text);
}

void TLinkedDatabase::RequireConnection()
{
    // SetConnected keeps a failure to itself, so the check after it is what turns the failure into
    // an exception.
    SetConnected(true);
    CheckConnected();
}

void TLinkedDatabase::CheckClosed()
{
    if (GetConnected()) {
        raise(QStringLiteral("База данных должна быть закрыта"));
    }
}

// Counted use: each successful Open needs one Close. The count rises only after the connection
// stands, so an Open that raised must not be followed by a Close.
void TLinkedDatabase::Open()
{
    SetConnected(true);
    if (!GetConnected()) {
        raise(QStringLiteral("Ошибка открытия базы данных"));
    }
    ++UseCount;
}

// An unmatched Close is ignored, which keeps the count from going below zero. With two users
// UseCount goes 2, 1, 0 and the connection is closed at 0, unless KeepConnection holds it.
void TLinkedDatabase::Close()
{
    if (UseCount <= 0) {
        return;
    }
    if (--UseCount == 0 && !KeepConnection) {
        SetConnected(false);
    }
}

void TLinkedDatabase::Reconnect()
{
    SetConnected(true);
    // The connected state is reported only with a connection object present, so m_connection needs
    // no test of its own below.
    if (GetState() != dbsConnected) {
        return;
    }
    for (TDataSet* dataSet : m_connection->DataSets()) {
        dataSet->Open();
    }
}

namespace {

// Searches depth first, each item before those below it, and gives the first match in that order.
// The starting folder itself is not tested, so a search from the root never answers with the root.
template<class Match> TLinkedDatabaseItem* findItem(const TLinkedDatabaseFolder& folder, const Match& match)
{
    for (int i = 0; i < folder.Count(); ++i) {
        TLinkedDatabaseItem* item = folder.Items(i);
        if (match(*item)) {
            return item;
        }
        if (auto* sub = dynamic_cast<TLinkedDatabaseFolder*>(item)) {
            if (TLinkedDatabaseItem* found = findItem(*sub, match)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Calls visit with every item below the folder, depth first.
template<class Visit> void forEachItem(const TLinkedDatabaseFolder& folder, const Visit& visit)
{
    for (int i = 0; i < folder.Count(); ++i) {
        const TLinkedDatabaseItem* item = folder.Items(i);
        visit(*item);
        if (const auto* sub = dynamic_cast<const TLinkedDatabaseFolder*>(item)) {
            forEachItem(*sub, visit);
        }
    }
}

// The smallest of first, first + 1, ... that taken does not hold: of n
// numbers taken one of the first n + 1 is free, so larger ones need no place.
int smallestFree(const std::vector<int>& taken, int first)
{
    // One slot more than there are numbers, so at least one stays free and the search below cannot
    // run off the end. For taken 1, 2, 4 and first 1 the slots 0, 1 and 3 are held, slot 2 is
    // free, and the answer is 3.
    std::vector<bool> held(taken.size() + 1);
    for (const int number : taken) {
        // Counted in 64 bits, because the difference of two stored ints can overflow an int.
        const qint64 offset = qint64(number) - first;
        if (offset >= 0 && offset < qint64(held.size())) {
            held[std::size_t(offset)] = true;
        }
    }
    return first + int(std::find(held.begin(), held.end(), false) - held.begin());
}

// The smallest ID from first on that no item of the database but except
// holds, in one walk of the tree: a search number by number walked it once a
// number, and a database of n items cost n walks for each item added.
int freeItemId(const TLinkedDatabase& database, int first, const TLinkedDatabaseItem* except = nullptr)
{
    std::vector<int> taken;
    forEachItem(*database.RootFolder(), [&](const TLinkedDatabaseItem& item) {
        if (&item != except) {
            taken.push_back(item.ID);
        }
    });
    return smallestFree(taken, first);
}

// The n of a name "<caption> n" as new items are named; 0 for any other name.
int captionNumber(const QString& name, const QString& caption)
{
    // What is left after the caption and one space: "Папка 12" with the caption "Папка" leaves 8 -
    // 5 - 1 = 2 digits. Nine digits at most keep n within an int. A leading zero is refused, so
    // "Папка 07" does not keep "Папка 7" from being given.
    const qsizetype digits = name.size() - caption.size() - 1;
    if (digits < 1 || digits > 9 || !name.startsWith(caption) || name[caption.size()] != u' '
        || name[caption.size() + 1] == u'0') {
        return 0;
    }
    int n = 0;
    for (qsizetype i = caption.size() + 1; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c < u'0' || c > u'9') {
            return 0;
        }
        n = n * 10 + (c - u'0');
    }
    return n;
}

// The first "<caption> n" from n = 1 on that no item of the database is named, in one walk.
QString freeItemName(const TLinkedDatabase& database, const QString& caption)
{
    std::vector<int> taken;
    // Names of another pattern come back as 0, which lies below the first number 1 and is passed
    // over by smallestFree.
    forEachItem(*database.RootFolder(),
        [&](const TLinkedDatabaseItem& item) { taken.push_back(captionNumber(item.Name, caption)); });
    return caption + u' ' + QString::number(smallestFree(taken, 1));
}

// Appends in tree order, on which GetDatasets relies to know which of several like names was met
// first. Folders are walked but not listed.
void collectDatasets(const TLinkedDatabaseFolder& folder, std::vector<TLinkedDataset*>& out)
{
    for (int i = 0; i < folder.Count(); ++i) {
        TLinkedDatabaseItem* item = folder.Items(i);
        if (auto* dataset = dynamic_cast<TLinkedDataset*>(item)) {
            out.push_back(dataset);
        } else if (auto* sub = dynamic_cast<TLinkedDatabaseFolder*>(item)) {
            collectDatasets(*sub, out);
        }
    }
}

} // namespace

TLinkedDatabaseItem* TLinkedDatabase::FindItemById(int id, const TLinkedDatabaseItem* except) const
{
    // There is no root while the constructor is still making it and while the destructor takes it
    // down; items asking then find nothing.
    if (!m_rootFolder) {
        return nullptr;
    }
    return findItem(*m_rootFolder, [&](const TLinkedDatabaseItem& item) { return &item != except && item.ID == id; });
}

TLinkedDatabaseItem* TLinkedDatabase::FindItemByName(const QString& name, const TLinkedDatabaseItem* except) const
{
    if (!m_rootFolder) {
        return nullptr;
    }
    // Names are compared exactly here, so two that differ in case are two items, unlike in
    // GetDatasets.
    return findItem(
        *m_rootFolder, [&](const TLinkedDatabaseItem& item) { return &item != except && item.Name == name; });
}

std::vector<TLinkedDataset*> TLinkedDatabase::GetDatasets() const
{
    std::vector<TLinkedDataset*> datasets;
    if (m_rootFolder) {
        collectDatasets(*m_rootFolder, datasets);
    }
    // A stable sort keeps the dataset met first at the head of names that
    // differ only in case; the others are left out.
    const auto nameLess = [](const TLinkedDataset* a, const TLinkedDataset* b) {
        return a->Name.compare(b->Name, Qt::CaseInsensitive) < 0;
    };
    std::stable_sort(datasets.begin(), datasets.end(), nameLess);
    const auto sameName = [](const TLinkedDataset* a, const TLinkedDataset* b) {
        return a->Name.compare(b->Name, Qt::CaseInsensitive) == 0;
    };
    // std::unique drops only neighbours, so the sort before it must compare the same way. Orders,
    // Clients, orders sorts to Clients, Orders, orders and ends as Clients, Orders.
    datasets.erase(std::unique(datasets.begin(), datasets.end(), sameName), datasets.end());
    return datasets;
}

namespace {

void messageBox(QMessageBox::Icon icon, const QString& message)
{
    QMessageBox box(icon, QApplication::applicationName(), message, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void errorBox(const QString& message)
{
    messageBox(QMessageBox::Critical, message);
}

void informationBox(const QString& message)
{
    messageBox(QMessageBox::Information, message);
}

// A cancelled dialog leaves the caller's list as it was.
bool queryFilesDialog(QStringList& fileNames)
{
    QFileDialog dialog(QApplication::activeWindow(), QStringLiteral("Выбор файла запроса"));
    dialog.setNameFilter(QStringLiteral("Файлы запросов (*.sql)"));
    dialog.setDefaultSuffix(QStringLiteral("sql"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::ReadOnly);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    fileNames = dialog.selectedFiles();
    return true;
}

} // namespace

// The dialogs go through replaceable functions, so the import and test code can run with others in
// their place. Any of them may be empty, and the code here tests for that before each call; an
// empty selection function counts as a cancelled dialog.
std::function<bool(const QList<TImportGroup>&, int&, QStringList&)> SelectDatabaseItems = SelectDatabaseItemsDialog;
std::function<void(const QString&)> ShowException = errorBox;
std::function<void(const QString&)> ShowMessage = informationBox;
std::function<bool(QStringList&)> SelectQueryFiles = queryFilesDialog;

void RestoreDefaultDbDialogs()
{
    SelectDatabaseItems = SelectDatabaseItemsDialog;
    ShowException = errorBox;
    ShowMessage = informationBox;
    SelectQueryFiles = queryFilesDialog;
}

namespace {

// The text of a query file: its lines in the ANSI code page joined with CR LF,
// without a break after the last; false when it cannot be read.
bool readQueryFile(const QString& fileName, QString& text)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QStringList lines;
    while (!file.atEnd()) {
        // The line break is cut as LF and then CR, so files with either kind of ending come out
        // alike once the lines are joined. A CR within a line stays.
        QByteArray line = file.readLine();
        if (line.endsWith('\n')) {
            line.chop(1);
        }
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        lines << AnsiCodec::toUnicode(line);
    }
    // A failed read shows only in the file's error state; without this test a query read in part
    // would be taken for the whole one.
    if (file.error() != QFileDevice::NoError) {
        return false;
    }
    text = lines.join(QStringLiteral("\r\n"));
    return true;
}

// A new dataset of an import opened once, its browser items filled from the
// fields it opened with, and freed; its status then says at once whether it
// opens.
void openAndFill(TLinkedDataset& dataset)
{
    // A data set that cannot be opened comes back as null with the reason kept in the dataset's
    // status, so the imported dataset stays, with its browser items unfilled.
    std::unique_ptr<TDataSet> dataSet(dataset.OpenDataSet(nullptr));
    if (dataSet) {
        dataset.BrowserItems().FillFromDataset(dataSet.get());
    }
}

} // namespace

// Makes one dataset for each chosen file that can be read. The answer tells that files were
// chosen, not that they all loaded: the unreadable ones are gathered and named in one message at
// the end.
bool TLinkedDatabase::ImportQueryFiles(TLinkedDatabaseFolder* folder)
{
    const TLinkedItemClass* cls = ClassType().GetQueryClass();
    // A query kind this database cannot bind (RDS names the ADO query, which
    // needs an ADO connection) would only make datasets that never open.
    if (!cls || !GetDatasetKinds(ClassType()).contains(cls)) {
        return false;
    }
    QStringList fileNames;
    if (!SelectQueryFiles || !SelectQueryFiles(fileNames)) {
        return false;
    }
    QString failed;
    for (const QString& fileName : fileNames) {
        QString text;
        if (!readQueryFile(fileName, text)) {
            failed += QStringLiteral("\r\n") + fileName;
            // Left before AddItem, so an unreadable file does not leave an empty dataset behind.
            continue;
        }
        // The cast is unchecked and rests on the query class making a TLinkedDataset. The numbered
        // name given by AddItem is replaced by one made from the file name.
        auto* dataset = static_cast<TLinkedDataset*>(folder->AddItem(*cls));
        dataset->Name = MakeDisplayName(fileName);
        dataset->SetSQL(text);
        openAndFill(*dataset);
    }
    if (!failed.isEmpty() && ShowException) {
        ShowException(QStringLiteral("Следующие файлы запросов не загружены:\r") + failed);
    }
    return true;
}

// Reports through the message functions instead of raising. Open's own exception text is general,
// so the message shown is the status text, which holds the driver's reason.
void TLinkedDatabase::TestConnection()
{
    try {
        // A counted pair: with other users present the count returns to its former value and the
        // connection stays. With none, and without KeepConnection, the test disconnects again.
        Open();
        Close();
    } catch (const Exception&) {
        if (ShowException) {
            ShowException(GetStatusText());
        }
        return;
    }
    if (ShowMessage) {
        ShowMessage(QStringLiteral("Подключение успешно выполнено"));
    }
}

void TLinkedDatabase::SetName(const QString& value)
{
    Name = value;
    // Marks the document even when the name is the same as before, unlike the document's own
    // setters, which compare first.
    if (m_interface) {
        m_interface->SetModified(true);
    }
}

int TLinkedDatabase::GetDataSetUseCount() const
{
    // Every dataset of the tree: one whose name another shares but for case
    // holds open data sets as well, and they count.
    std::vector<TLinkedDataset*> datasets;
    if (m_rootFolder) {
        collectDatasets(*m_rootFolder, datasets);
    }
    int count = 0;
    for (const TLinkedDataset* dataset : datasets) {
        count += dataset->GetDataSetCount();
    }
    return count;
}

// Cuts the part up to the first dot: "dbo.Orders" gives "Orders", "a.b.c" gives "b.c", and a name
// without a dot stays whole.
QString TLinkedDatabase::ImportItemName(const QString& name, bool) const
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.mid(dot + 1);
}

// Connects, lets the user tick names, and adds an opened and filled dataset for each. Every
// Exception on the way is shown and not passed on, so callers learn the outcome from the result
// alone.
bool TLinkedDatabase::Import(TLinkedDatabaseFolder* folder)
{
    bool result = false;
    try {
        RequireConnection();
        const QList<TImportGroup> groups = ImportGroups();
        // An empty list of groups passes this test as well, so a database that offers no groups is
        // reported like one whose groups are all empty.
        if (std::all_of(groups.begin(), groups.end(), [](const TImportGroup& g) { return g.names.isEmpty(); })) {
            raise(QStringLiteral("В базе данных нет доступных элементов"));
        }
        int group = 0;
        QStringList ticked;
        if (!SelectDatabaseItems || !SelectDatabaseItems(groups, group, ticked)) {
            return false;
        }
        // Set before any item is made: when a later item raises, the earlier ones stay in the
        // folder, and the caller must still learn that something was added.
        result = !ticked.isEmpty();
        // The dialog writes back the group the names were ticked in; groups 0 and 1 ask for the
        // ordinary import class, those from 2 on for the procedure class.
        const bool procedures = group > 1;
        const TLinkedItemClass* cls = ImportClass(procedures);
        if (!cls) {
            return false;
        }
        for (const QString& name : ticked) {
            TLinkedDatabaseItem* item = folder->AddItem(*cls);
            // The name as imported, without the numbering new items get.
            item->Name = PresentableFieldName(ImportItemName(name, procedures));
            // Gets the name as the database gave it, and before the first opening, so that
            // whatever it sets on the item is in place when the data set is made.
            ImportedItem(*item, name);
            openAndFill(static_cast<TLinkedDataset&>(*item));
        }
    } catch (const Exception& e) {
        if (ShowException) {
            ShowException(e.message());
        }
    }
    return result;
}

void TLinkedDatabase::ImportedItem(TLinkedDatabaseItem&, const QString&)
{
}

void TLinkedDatabase::SaveToPropertyStream(TPropertyStream& stream) const
{
    // The last argument is the default, and a value equal to it may be left out of the stream.
    // LoadFromPropertyStream has to name the same default, or an omitted value would come back as
    // another one.
    stream.WriteString(QStringLiteral("Name"), Name, QString());
    stream.WriteBoolean(QStringLiteral("LoginPrompt"), GetLoginPrompt(), false);
    stream.WriteBoolean(QStringLiteral("KeepConnection"), KeepConnection, false);
    stream.WriteInteger(QStringLiteral("Id"), Id, 0);
    // The root folder writes a Name of its own, so it gets its own section; beside the database's
    // values the two would share a key.
    stream.BeginSection(QStringLiteral("Items"));
    m_rootFolder->SaveToPropertyStream(stream);
    stream.CloseSection();
}

void TLinkedDatabase::LoadFromPropertyStream(TPropertyStream& stream)
{
    // Held for the whole read: the item constructor asks IsLoading and then skips its search for a
    // free name and ID, as the stored ones follow.
    TLoadingScope loading(*this);
    Name = stream.ReadString(QStringLiteral("Name"), QString());
    SetLoginPrompt(stream.ReadBoolean(QStringLiteral("LoginPrompt"), false));
    KeepConnection = stream.ReadBoolean(QStringLiteral("KeepConnection"), false);
    Id = stream.ReadInteger(QStringLiteral("Id"), 0);
    if (stream.OpenSection(QStringLiteral("Items"))) {
        // The section is closed even when an item raises. readEntry may drop this database and go
        // on, and an open section would make the stream look for the next database in the wrong
        // place.
        auto close = qScopeGuard([&] { stream.CloseSection(); });
        m_rootFolder->LoadFromPropertyStream(stream);
    }
}

// The older form holds bare values without names, so the order of the reads is the format itself:
// first the tree of items, then the database's own values, the other way round from the property
// stream.
void TLinkedDatabase::LoadFromStream(QIODevice& stream)
{
    TLoadingScope loading(*this);
    ReadStreamVersion(stream, 1, QStringLiteral("БД в интерфейсе"));
    m_rootFolder->LoadFromStream(stream);
    Name = ReadAnsiString(stream);
    SetLoginPrompt(ReadBoolean(stream));
    KeepConnection = ReadBoolean(stream);
    Id = ReadInteger(stream);
}

// ---------------------------------------------------------------------------
// Items

const TLinkedItemClass TLinkedDatabaseItem::Class
    = {"TLinkedDatabaseItem", nullptr, 427, "Элемент", false, 0, "TCLinkedDatabaseItem", nullptr, nullptr};

TLinkedDatabaseItem::TLinkedDatabaseItem(
    const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : m_class(&cls)
    , m_database(database)
    , m_parent(parent)
{
    // The smallest free ID and the first free name "<caption> n" below the
    // root; an item being read takes its stored ones instead.
    const bool reading = database && database->IsLoading();
    if (database && database->RootFolder() && !reading) {
        ID = freeItemId(*database, ID);
        Name = freeItemName(*database, cls.GetCaption());
    } else {
        Name = QStringLiteral("%1 1").arg(cls.GetCaption());
    }
    // Items made while reading mark the document too; the document's readers clear the mark as
    // their last step.
    if (database && database->Interface()) {
        database->Interface()->SetModified(true);
    }
}

TLinkedDatabaseItem::~TLinkedDatabaseItem() = default;

void TLinkedDatabaseItem::SaveToPropertyStream(TPropertyStream& stream) const
{
    stream.WriteString(QStringLiteral("Name"), Name, QString());
    stream.WriteInteger(QStringLiteral("ID"), ID, 0);
}

void TLinkedDatabaseItem::LoadFromPropertyStream(TPropertyStream& stream)
{
    Name = stream.ReadString(QStringLiteral("Name"), QString());
    ID = stream.ReadInteger(QStringLiteral("ID"), 0);
}

void TLinkedDatabaseItem::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, QStringLiteral("элемент БД"));
    Name = ReadAnsiString(stream);
    ID = ReadInteger(stream);
}

const TLinkedItemClass TLinkedDatabaseFolder::Class
    = {"TLinkedDatabaseFolder", &TLinkedDatabaseItem::Class, 476, "Папка", false, 0, "TCLinkedDatabaseFolder", nullptr,
        [](TLinkedDatabase* database, TLinkedDatabaseFolder* parent) -> std::unique_ptr<TLinkedDatabaseItem> {
            return std::make_unique<TLinkedDatabaseFolder>(database, parent);
        }};

TLinkedDatabaseFolder::TLinkedDatabaseFolder(TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedDatabaseItem(Class, database, parent)
{
}

TLinkedDatabaseFolder::~TLinkedDatabaseFolder()
{
    Clear();
}

TLinkedDatabaseItem* TLinkedDatabaseFolder::AddItem(const TLinkedItemClass& cls)
{
    if (!cls.create) {
        raise(QStringLiteral("Нельзя создать элемент абстрактного класса %1").arg(cls.ClassName()));
    }
    // A folder one level deeper than a document may hold could be neither
    // written nor read back: it is refused before anything changes.
    if (cls.InheritsFrom(TLinkedDatabaseFolder::Class) && folderDepth(*this) >= MaxFolderDepth) {
        raiseFolderDepth();
    }
    // The item is constructed before it enters the list, so its search for a free ID and name does
    // not meet the item itself. The returned pointer stays valid as the list grows, because the
    // list holds the items through unique_ptr.
    m_items.push_back(cls.create(Database(), this));
    return m_items.back().get();
}

void TLinkedDatabaseFolder::Clear()
{
    // Items go from the last to the first; a vector's own clear leaves the order of destruction
    // open.
    while (!m_items.empty()) {
        m_items.pop_back();
    }
}

void TLinkedDatabaseFolder::SaveToPropertyStream(TPropertyStream& stream) const
{
    checkFolderDepth(*this);
    TLinkedDatabaseItem::SaveToPropertyStream(stream);
    // An empty folder writes no section, and the reader takes a missing section for a folder
    // without items.
    if (m_items.empty()) {
        return;
    }
    stream.BeginSection(QStringLiteral("Items"));
    stream.WriteInteger(QStringLiteral("Count"), Count(), 0);
    for (int i = 0; i < Count(); ++i) {
        stream.BeginSection(itemSection(i));
        // The class name lies in the item's section beside its values; the reader needs it to make
        // the object that then reads the rest.
        stream.WriteString(QStringLiteral("ClassName"), Items(i)->ClassName(), QString());
        Items(i)->SaveToPropertyStream(stream);
        stream.CloseSection();
    }
    stream.CloseSection();
}

// Reads the folder's own values and then adds the stored items to its list. A missing section, a
// class that is unknown or cannot be made, and an item that fails to read each cost that one item,
// while a damaged count or too deep a nesting raises through to the document.
void TLinkedDatabaseFolder::LoadFromPropertyStream(TPropertyStream& stream)
{
    checkFolderDepth(*this);
    TLinkedDatabaseItem::LoadFromPropertyStream(stream);
    if (!stream.OpenSection(QStringLiteral("Items"))) {
        return;
    }
    auto close = qScopeGuard([&] { stream.CloseSection(); });
    // Each stored item is a section of its own, so the items present bound a
    // stored count that could otherwise ask for 2^31 lookups.
    const int count = ReadStoredCount(stream, QStringLiteral("Count"));
    for (int i = 0; i < count; ++i) {
        if (!stream.OpenSection(itemSection(i))) {
            continue;
        }
        auto closeItem = qScopeGuard([&] { stream.CloseSection(); });
        const QString className = stream.ReadString(QStringLiteral("ClassName"), QString());
        const TLinkedItemClass* cls = FindItemClass(className);
        if (!cls || !cls->create) {
            continue;
        }
        m_items.push_back(cls->create(Database(), this));
        // The item is in the list before it is read, so a failed read has to take it out again. It
        // is still the last one then, since whatever it read went into its own list.
        if (!readEntry([&] { m_items.back()->LoadFromPropertyStream(stream); })) {
            m_items.pop_back();
        }
    }
}

void TLinkedDatabaseFolder::LoadFromStream(QIODevice& stream)
{
    checkFolderDepth(*this);
    ReadStreamVersion(stream, 1, QStringLiteral("папка элементов БД"));
    TLinkedDatabaseItem::LoadFromStream(stream);
    Clear();
    const std::int32_t count = ReadLegacyCount(stream, MinItemBlockSize);
    for (std::int32_t i = 0; i < count; ++i) {
        const QString className = ReadAnsiString(stream);
        // Name and block are both consumed before the class is judged, so whether the item is
        // skipped or fails, the stream already stands at the next one.
        QByteArray block = ReadLegacyBlock(stream, ReadInteger(stream));
        const TLinkedItemClass* cls = FindItemClass(className);
        if (!cls || !cls->create) {
            continue;
        }
        // The call also counts the item, so it has to be made once for every item about to be
        // created. Items without a document are not counted.
        if (Database() && Database()->Interface() && !Database()->Interface()->allowStoredItem()) {
            // Skipped here, refused once the document is read: an error from
            // an item would only drop its database.
            continue;
        }
        // Each item reads from a buffer holding its own block alone; one that reads too much runs
        // into the end of the block and not into its neighbour.
        QBuffer buffer(&block);
        buffer.open(QIODevice::ReadOnly);
        m_items.push_back(cls->create(Database(), this));
        if (!readEntry([&] { m_items.back()->LoadFromStream(buffer); })) {
            m_items.pop_back();
        }
    }
}

// ---------------------------------------------------------------------------
// TLinkedDataset

const TLinkedItemClass TLinkedDataset::Class = {
    "TLinkedDataset", &TLinkedDatabaseItem::Class, 427, "Набор данных", false, 0, "TCLinkedDataset", nullptr, nullptr};

TLinkedDataset::TLinkedDataset(const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedDatabaseItem(cls, database, parent)
    , m_browserItems(std::make_unique<TBrowserItems>())
{
}

TLinkedDataset::~TLinkedDataset() = default;

void TLinkedDataset::ConfigureDataSet(TDataSet& dataSet)
{
    dataSet.SetFilter(Filter);
    dataSet.SetFiltered(Filtered);
    // The two switches become bits of one option value; with both off it is 0.
    dataSet.SetFilterOptions(
        TFilterOptions((FilterCaseInsens ? foCaseInsensitive : 0) | (FilterNoPartComp ? foNoPartialCompare : 0)));
}

QStringList TLinkedDataset::GetIndexNames(TDataSet&)
{
    return {};
}

void TLinkedDataset::SelectIndex(TDataSet&, const QString&)
{
}

QString TLinkedDataset::GetIndexName(TDataSet&)
{
    return {};
}

void TLinkedDataset::SetMaster(TDataSet&, TDataSource*, const QString&, const QString&)
{
    raise(QStringLiteral("К набору данных не может быть подключен главный набор данных"));
}

// Makes and opens a new data set at every call. It belongs to owner when one is given, otherwise
// the caller must free it. Failures to connect or open are not raised: the answer is null, and
// GetStatusText tells the reason from the status kept here. The one case raised outright is a
// dataset for which CreateDataSet makes nothing.
TDataSet* TLinkedDataset::OpenDataSet(QObject* owner, bool applyItems)
{
    std::unique_ptr<TDataSet> dataSet = CreateDataSet();
    if (!dataSet) {
        raise(QStringLiteral("Свойство DatasetClass не задано"));
    }
    // The depth counts openings of this one dataset that run inside each other. Openings that find
    // 0, 1 or 2 go on; one that finds 3 gives null and leaves the status as it was.
    if (m_openDepth >= 3) {
        // Lookups and links that lead back here end at the third level.
        return nullptr;
    }
    ++m_openDepth;
    // Undone on every way out, exceptions included; a missed decrement would make the dataset
    // refuse to open after a few failures.
    auto depth = qScopeGuard([this] { --m_openDepth; });
    Database()->SetConnected(true);
    if (Database()->GetState() != dbsConnected) {
        m_status = dssDatabaseError;
        return nullptr;
    }
    // Listed before it is opened, so it counts as in use while its events run. If the opening
    // fails, the unique_ptr frees it, and its destroyed signal takes it off the list again.
    track(*dataSet);
    try {
        // Filter, browser items and the post handler are all set before Open, so that the data set
        // has them from its first record on. A database without a document passes no list of
        // documents to PrepareDataset.
        ConfigureDataSet(*dataSet);
        TDatabaseInterface* document = Database()->Interface();
        PrepareDataset(*m_browserItems, dataSet.get(), Database(), document ? document->Owner : nullptr);
        dataSet->AfterPost = [this](TDataSet& posted) { DataSetAfterPost(posted); };
        dataSet->Open();
        if (!dataSet->Active()) {
            raise(QStringLiteral("Ошибка подключения"));
        }
        // Comes after Open, when the fields the items apply to are there.
        if (applyItems) {
            ApplyItemsToFields(*m_browserItems, dataSet.get());
        }
    } catch (const Exception& e) {
        m_status = dssOpenError;
        m_lastError = e.message();
        return nullptr;
    }
    m_status = dssConnected;
    if (owner) {
        dataSet->setParent(owner);
    }
    return dataSet.release();
}

// Runs after each post of a data set opened here. When the posted record has an auto-increment
// field that is still empty, the data are read anew to get the server's number, and the cursor is
// put back on that record. In any other case nothing is read again.
void TLinkedDataset::DataSetAfterPost(TDataSet& dataSet)
{
    TField* autoInc = nullptr;
    for (int i = 0; i < dataSet.FieldCount() && !autoInc; ++i) {
        if (dataSet.Fields(i)->DataType() == ftAutoInc && dataSet.Fields(i)->IsNull()) {
            autoInc = dataSet.Fields(i);
        }
    }
    if (!autoInc) {
        return;
    }
    // The posted values of the other columns find the record again once the
    // server's number is read; the newest record with them is the posted one.
    QList<TField*> keys;
    QVariantList values;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        TField* field = dataSet.Fields(i);
        // A range over the order of the TFieldType values: everything from ftBlob to ftGraphic is
        // left out of the comparison. Empty fields are left out too, since the server may have
        // filled them with a default.
        const bool large = field->DataType() >= ftBlob && field->DataType() <= ftGraphic;
        if (field != autoInc && field->IsData() && !large && !field->IsNull()) {
            keys << field;
            values << field->Value();
        }
    }
    // The values were copied above because this call replaces the records; the field objects are
    // asked again afterwards for what was read.
    dataSet.Refresh();
    dataSet.Last();
    if (keys.isEmpty()) {
        return;
    }
    const auto posted = [&] {
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys[i]->Value() != values[i]) {
                return false;
            }
        }
        return true;
    };
    // Walks back from the last record and stops at the first that matches in every kept column. If
    // none does, because the server changed a value, say, the cursor ends on the last record.
    for (;;) {
        if (posted()) {
            return;
        }
        dataSet.Prior();
        if (dataSet.Bof()) {
            break;
        }
    }
    dataSet.Last();
}

// The list holds plain pointers, and the destroyed signal takes each one out, whoever frees the
// data set. m_datasetOwner is the context of the connection: once it is gone, the lambda and its
// this are no longer called.
void TLinkedDataset::track(TDataSet& dataSet)
{
    m_openDataSets.push_back(&dataSet);
    QObject::connect(&dataSet, &QObject::destroyed, m_datasetOwner.get(), [this](QObject* gone) {
        // At this signal the derived part is already destroyed, so the pointer is compared as an
        // address and neither cast nor used.
        const auto it = std::find(m_openDataSets.begin(), m_openDataSets.end(), gone);
        if (it != m_openDataSets.end()) {
            m_openDataSets.erase(it);
        }
    });
}

TDataSet* TLinkedDataset::GetDataSet(int index) const
{
    if (index < 0 || index >= GetDataSetCount()) {
        throw EListError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
    }
    return m_openDataSets[std::size_t(index)];
}

void TLinkedDataset::OpenDataSets()
{
    // Opening may run the data set's events, which could free one: copy first.
    const std::vector<TDataSet*> dataSets = m_openDataSets;
    for (TDataSet* dataSet : dataSets) {
        // Each pointer of the copy is looked up in the living list first; one freed by an earlier
        // opening is no longer there and is not touched.
        if (std::find(m_openDataSets.begin(), m_openDataSets.end(), dataSet) != m_openDataSets.end()) {
            dataSet->Open();
        }
    }
}

// Opens the dataset once, frees the result and tells the outcome. A raised exception and a null
// answer are reported alike, by the status text.
void TLinkedDataset::TestOpen()
{
    std::unique_ptr<TDataSet> dataSet;
    try {
        dataSet.reset(OpenDataSet(nullptr));
    } catch (const Exception&) {
    }
    if (!dataSet) {
        if (ShowException) {
            ShowException(GetStatusText());
        }
        return;
    }
    // Freed before the message, so that no data set stays open while the box waits for the user.
    dataSet.reset();
    if (ShowMessage) {
        ShowMessage(QStringLiteral("Подключение успешно выполнено"));
    }
}

// Opens the data set to learn its columns and frees it again on return. The list is emptied first,
// so after a false answer it is empty and does not keep older names.
bool TLinkedDataset::GetFieldNames(QStringList& list)
{
    list.clear();
    std::unique_ptr<TDataSet> dataSet;
    try {
        dataSet.reset(OpenDataSet(nullptr));
    } catch (const Exception&) {
        return false;
    }
    if (!dataSet) {
        return false;
    }
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        list << dataSet->Fields(i)->FieldName();
    }
    list.sort(Qt::CaseInsensitive);
    // Works on neighbours only, hence the sort above with the same disregard of case: "ID" and
    // "Id" leave one entry.
    list.erase(std::unique(list.begin(), list.end(),
                   [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }),
        list.end());
    return true;
}

QString TLinkedDataset::GetStatusText() const
{
    switch (m_status) {
    case dssConnected:
        return QStringLiteral("Подключен");
    case dssDisconnected:
        return QStringLiteral("Отключен");
    case dssDatabaseError:
        return QStringLiteral("Ошибка подключения БД: %1").arg(Database()->LastError());
    default:
        return QStringLiteral("Ошибка подключения: %1").arg(m_lastError);
    }
}

namespace {

// A point written even at (0, 0), where the XML format would leave it out as
// a default: readers of the document expect the browser size always.
void writePointAlways(TPropertyStream& stream, const QString& name, const QPoint& point)
{
    auto* xml = dynamic_cast<TPropertyStreamXML*>(&stream);
    const bool writeAll = xml && xml->WriteAll();
    if (xml) {
        xml->SetWriteAll(true);
    }
    // Puts back the caller's setting even if the write raises; left on, it would make every later
    // default of the document be written out.
    auto restore = qScopeGuard([&] {
        if (xml) {
            xml->SetWriteAll(writeAll);
        }
    });
    stream.WritePoint(name, point.x(), point.y());
}

} // namespace

void TLinkedDataset::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedDatabaseItem::SaveToPropertyStream(stream);
    stream.WriteBoolean(QStringLiteral("DetailOnly"), DetailOnly, false);
    if (UsesSQL()) {
        stream.WriteString(QStringLiteral("SQL"), m_sql, QString());
    }
    // FilterSupport is a level: at 0 the kind has no filter, from 1 it has the text and its
    // switch, at 2 the two comparison options as well. Saving, both loaders and the property page
    // test it in the same way and have to stay in step.
    if (FilterSupport() >= 1) {
        stream.WriteString(QStringLiteral("Filter"), Filter, QString());
        stream.WriteBoolean(QStringLiteral("Filtered"), Filtered, false);
    }
    if (FilterSupport() == 2) {
        stream.WriteBoolean(QStringLiteral("FilterCaseInsens"), FilterCaseInsens, false);
        stream.WriteBoolean(QStringLiteral("FilterNoPartComp"), FilterNoPartComp, false);
    }
    stream.WriteString(QStringLiteral("IndexName"), IndexName, QString());
    stream.WriteBoolean(QStringLiteral("RememberSize"), RememberSize, false);
    writePointAlways(stream, QStringLiteral("BrowserSize"), BrowserSize);
    stream.WriteBoolean(QStringLiteral("RememberStyle"), RememberStyle, false);
    stream.WriteInteger(QStringLiteral("BrowserStyle"), BrowserStyle, 0);
    if (m_browserItems->Count() > 0) {
        stream.BeginSection(QStringLiteral("BrowserItems"));
        m_browserItems->SaveToPropertyStream(stream);
        stream.CloseSection();
    }
}

void TLinkedDataset::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedDatabaseItem::LoadFromPropertyStream(stream);
    DetailOnly = stream.ReadBoolean(QStringLiteral("DetailOnly"), false);
    if (UsesSQL()) {
        SetSQL(stream.ReadString(QStringLiteral("SQL"), QString()));
    }
    if (FilterSupport() >= 1) {
        Filter = stream.ReadString(QStringLiteral("Filter"), QString());
        Filtered = stream.ReadBoolean(QStringLiteral("Filtered"), false);
    }
    if (FilterSupport() == 2) {
        FilterCaseInsens = stream.ReadBoolean(QStringLiteral("FilterCaseInsens"), false);
        FilterNoPartComp = stream.ReadBoolean(QStringLiteral("FilterNoPartComp"), false);
    }
    IndexName = stream.ReadString(QStringLiteral("IndexName"), QString());
    RememberSize = stream.ReadBoolean(QStringLiteral("RememberSize"), false);
    const TPoint size = ReadPointItem(stream, QStringLiteral("BrowserSize"));
    BrowserSize = QPoint(size.X, size.Y);
    RememberStyle = stream.ReadBoolean(QStringLiteral("RememberStyle"), false);
    // The stored integer is cut to its low eight bits, so 258 would come back as 2.
    BrowserStyle = std::uint8_t(stream.ReadInteger(QStringLiteral("BrowserStyle"), 0));
    // Emptied before the section is looked for, since a dataset without browser items writes none
    // and old items would otherwise remain.
    m_browserItems->Clear();
    m_browserItems->CalcFields().Clear();
    if (stream.OpenSection(QStringLiteral("BrowserItems"))) {
        // A database reads its own Id before its items in this form, so the number handed on here
        // is already the stored one when a whole document is read.
        m_browserItems->LoadFromPropertyStream(stream, browserItemsInterfaceId(), Database()->Id);
        stream.CloseSection();
    }
}

void TLinkedDataset::LoadBrowserItemsFromStream(QIODevice& stream)
{
    m_browserItems->LoadFromStream(stream, browserItemsInterfaceId(), Database()->Id);
}

// A null Id stands for a database that belongs to no document.
QUuid TLinkedDataset::browserItemsInterfaceId() const
{
    const TDatabaseInterface* document = Database()->Interface();
    return document ? document->Id : QUuid();
}

// The older form, versions 1 to 4, with values told apart by position alone. Each version test
// below matches a part that some versions hold and others do not; a wrong test would shift
// everything read after it.
void TLinkedDataset::LoadFromStream(QIODevice& stream)
{
    const std::int32_t version = ReadStreamVersion(stream, 4, ClassName());
    TLinkedDatabaseItem::LoadFromStream(stream);
    DetailOnly = ReadBoolean(stream);
    if (UsesSQL()) {
        m_sql = ReadAnsiString(stream);
    }
    LoadBrowserItemsFromStream(stream);
    // Versions 1 and 2 hold an integer here that the object has no use for; it is read only to
    // move past it.
    if (version < 3) {
        ReadInteger(stream);
    }
    if (FilterSupport() >= 1) {
        Filter = ReadAnsiString(stream);
        Filtered = ReadBoolean(stream);
    }
    if (FilterSupport() == 2) {
        FilterCaseInsens = ReadBoolean(stream);
        FilterNoPartComp = ReadBoolean(stream);
    }
    if (version >= 2) {
        IndexName = ReadAnsiString(stream);
    }
    // Earlier versions end before these values, and the members then keep what they had.
    if (version == 4) {
        RememberSize = ReadBoolean(stream);
        const std::int32_t x = ReadInteger(stream);
        const std::int32_t y = ReadInteger(stream);
        BrowserSize = QPoint(x, y);
        RememberStyle = ReadBoolean(stream);
        BrowserStyle = std::uint8_t(ReadInteger(stream) & 0xFF);
    }
}

// ---------------------------------------------------------------------------
// TDatabaseInterface

void (*InterfaceSaveStepHook)(TInterfaceSaveStep step) = nullptr;

namespace {

// Moving the saved file over the old one keeps the old one as ".gd~".
constexpr bool KeepBackupOnSave = true;
// Every database block holds at least its class name's count and its size.
constexpr std::int64_t MinDatabaseBlockSize = 8;
// The unpacked data grow by this many bytes at a time, with the size bound tested before each
// step.
constexpr std::int64_t InflateChunk = 65536;

// Stays at -1 until InitializeDbDefs has registered the type, and serves as its sign that this was
// done.
int s_fileType = -1;
int s_firstPropertyId = 0;

void saveStep(TInterfaceSaveStep step)
{
    if (InterfaceSaveStepHook) {
        InterfaceSaveStepHook(step);
    }
}

QString replaceExtension(const QString& fileName, const QString& ext)
{
    // Only the last extension is replaced: "maps/a.b.gdi" with ".gd~" gives "maps/a.b.gd~". A bare
    // file name comes back with "./" before it.
    const QFileInfo info(fileName);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + ext;
}

// The old file is kept under the backup name ".gd~" (by the writer, which
// leaves whatever else stands there, a device, a pipe or a folder, alone and
// lets the save go on without one). A file that bears its own backup's name
// keeps none: its backup step would stand in the way of the very file the new
// one is to replace.
QString backupOf(const QString& fileName)
{
    const QString backup = replaceExtension(fileName, QStringLiteral(".gd~"));
    return KeepBackupOnSave && QFileInfo(backup).fileName() != QFileInfo(fileName).fileName() ? backup : QString();
}

QString databaseSection(int index)
{
    return QStringLiteral("Database_%1").arg(index);
}

[[noreturn]] void raiseClipboardFormat()
{
    raise(QStringLiteral("Неверный формат буфера обмена"));
}

// The whole zlib stream of the file, refused when damaged or larger than the bound.
QByteArray inflateFile(QIODevice& file)
{
    // Deflate never packs worse than a little over its input, so a file
    // twice the bound cannot hold a document within it.
    if (file.size() > 2 * MaxInflatedInterfaceSize) {
        throw EReadError(QStringLiteral("Ошибка чтения из потока"));
    }
    const QByteArray packed = file.readAll();
    z_stream zs {};
    if (inflateInit(&zs) != Z_OK) {
        throw EReadError(QStringLiteral("Ошибка чтения из потока"));
    }
    auto end = qScopeGuard([&] { inflateEnd(&zs); });
    // zlib declares the input pointer as non-const, though inflating only reads from it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    zs.avail_in = uInt(packed.size());
    QByteArray out;
    int status = Z_OK;
    while (status == Z_OK) {
        // Tested before growing, so the result can pass the bound by less than one chunk, and a
        // small file that unpacks without end is stopped here.
        if (out.size() >= MaxInflatedInterfaceSize) {
            throw EReadError(QStringLiteral("Ошибка чтения из потока"));
        }
        const qsizetype at = out.size();
        // Room for a whole chunk is added, and what zlib leaves unused is cut off below. A
        // document of 100000 bytes grows to 65536 and then to 131072, of which 31072 are cut
        // again.
        out.resize(at + InflateChunk);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        zs.avail_out = uInt(InflateChunk);
        status = inflate(&zs, Z_NO_FLUSH);
        out.resize(at + (InflateChunk - qsizetype(zs.avail_out)));
    }
    // Just Z_STREAM_END means that the stream is complete and its checksum agrees. A file cut
    // short runs out of input and stops with Z_BUF_ERROR, a damaged one with Z_DATA_ERROR; both
    // are refused here.
    if (status != Z_STREAM_END) {
        throw EReadError(QStringLiteral("Ошибка чтения из потока"));
    }
    return out;
}

[[noreturn]] void raiseCannotOpen(const QString& fileName, const QString& reason)
{
    throw EFOpenError(
        QStringLiteral("Невозможно открыть файл \"%1\": %2").arg(QFileInfo(fileName).absoluteFilePath(), reason));
}

bool isMissing(const QString& fileName)
{
    struct stat info
    {
    };
    // A file that exists but cannot be reached, for want of rights for instance, does not count as
    // missing. The user is then not asked to look for it, and checkDocumentFile names the reason.
    return ::stat(QFile::encodeName(fileName).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Refuses, by name and before reading, a file that cannot be a document: one
// that is no plain file (a pipe or a device would be read for ever) or that is
// larger than any document.
void checkDocumentFile(const QString& fileName)
{
    struct stat info
    {
    };
    // stat follows links, so a link is judged by the file it leads to.
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0) {
        raiseCannotOpen(fileName, SystemErrorText(errno, FileAccess::Read));
    }
    if (!S_ISREG(info.st_mode)) {
        raiseCannotOpen(fileName, QStringLiteral("это не обычный файл"));
    }
    if (info.st_size > MaxInterfaceFileSize) {
        raiseCannotOpen(fileName, QStringLiteral("файл больше %1 МБ").arg(MaxInterfaceFileSize / (1024 * 1024)));
    }
}

// The file, or where the user locates it when it is missing (EAbort when they
// do not), checked to be one a document can be read from. Where nothing can
// locate a file, the missing one is named in the error.
QString locateFile(const QString& fileName)
{
    QString located = fileName;
    if (isMissing(fileName)) {
        if (!FileManager().OnFindMissingFile) {
            throw EFileFindException(
                QStringLiteral("Требуемый файл \"%1\" не найден").arg(QFileInfo(fileName).absoluteFilePath()));
        }
        located = FileManager().FindMissingFile(fileName, {s_fileType});
    }
    // A file the user picked in place of the missing one passes the same check as one found at
    // once.
    checkDocumentFile(located);
    return located;
}

// The scrambled password of the older form: its characters, which lie from
// 73 to 328, were stored as their low bytes.
QString legacyScrambled(const QByteArray& bytes)
{
    // Bytes from 73 up stand for themselves, and lower ones lost 256 when stored: 73 stays 73, 72
    // becomes 328 and 0 becomes 256. The two ranges do not overlap, so every byte has one reading.
    constexpr int lowest = 73;
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int byte = std::uint8_t(bytes[i]);
        text[i] = QChar(char16_t(byte >= lowest ? byte : byte + 256));
    }
    return text;
}

// Whether the two names lead to one file.
bool sameFile(const QString& one, const QString& other)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    // Device and inode numbers decide, so links and different spellings of a path count as one
    // file. If either name cannot be looked up, the answer is false.
    return ::stat(QFile::encodeName(one).constData(), &first) == 0
        && ::stat(QFile::encodeName(other).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

[[noreturn]] void raiseSaveError(const QString& fileName, const QString& why)
{
    throw EInterfaceSaveError(QStringLiteral("Ошибка сохранения интерфейса БД в файл \"%1\": %2").arg(fileName, why));
}

// Releases a client of the list. A document left modified whose save on the
// closing question failed is told as any failed save, naming its file and
// why: a script's end has nobody to ask again, and its change would go
// without a word. A save the user declined stays silent.
void closeClient(TFileClient* client)
{
    // Taken before the release, after which the client may be gone.
    const QString fileName = QFileInfo(client->FileName).absoluteFilePath();
    // The handlers go from the particular to the general. A save error already names its file and
    // passes unchanged; the others are retold as one, so the caller sees a single kind of
    // exception for a failed save.
    try {
        ReleaseFileClient(client, /*silent=*/false);
    } catch (const EInterfaceSaveError&) {
        throw;
    } catch (const EFileReloadedError& e) {
        raiseSaveError(fileName, e.reason());
    } catch (const EAbort& e) {
        // An abort without a text is the user's refusal and is passed on as it is.
        if (e.message().isEmpty()) {
            throw;
        }
        // A dialog that ended without a file, where nobody answers it: the
        // save went there because the name is refused, which is the cause.
        const auto refused
            = std::find_if(fileName.begin(), fileName.end(), [](QChar c) { return !IsValidFileName(QString(c)); });
        raiseSaveError(fileName,
            refused != fileName.end() ? QStringLiteral("в имени файла недопустимый знак «%1»").arg(*refused)
                                      : e.message());
    } catch (const Exception& e) {
        raiseSaveError(fileName, e.message());
    }
}

} // namespace

// Documents, databases and items each have a format of their own, so a copy of one kind is not
// offered for pasting as another.
QString DatabaseInterfaceClipboardFormat()
{
    return ClipboardBlockFormat(QStringLiteral("Brennovik Database Interface"));
}

QString DatabaseClipboardFormat()
{
    return ClipboardBlockFormat(QStringLiteral("Brennovik Database"));
}

QString DatabaseItemClipboardFormat()
{
    return ClipboardBlockFormat(QStringLiteral("Brennovik Database Item"));
}

TDatabaseInterface::TDatabaseInterface(TDatabaseInterfaces* owner)
    : Owner(owner)
    , Id(QUuid::createUuid())
    , m_name(QStringLiteral("Интерфейс"))
    , m_copyright(GetRegisteredOrganization())
    , m_author(GetCurrentUserName())
{
}

TDatabaseInterface::~TDatabaseInterface()
{
    // The databases hold a pointer back to this document, so they are destroyed while it is still
    // whole.
    Clear();
}

// The file is written at once; if that raises, no document is returned.
std::unique_ptr<TDatabaseInterface> TDatabaseInterface::CreateNew(const QString& fileName)
{
    auto document = std::make_unique<TDatabaseInterface>();
    document->SaveAs(fileName);
    return document;
}

std::unique_ptr<TDatabaseInterface> TDatabaseInterface::CreateFromStream(QIODevice& stream)
{
    auto document = std::make_unique<TDatabaseInterface>();
    document->LoadFromStream(stream);
    return document;
}

std::unique_ptr<TDatabaseInterface> TDatabaseInterface::CreateFromFile(const QString& fileName)
{
    auto document = std::make_unique<TDatabaseInterface>();
    document->LoadFromFile(fileName);
    return document;
}

// Copies by writing to memory and reading back, so the copy has exactly what a saved document
// would hold, the Id included. It has no file name and no list, and open connections and data sets
// are not carried over.
std::unique_ptr<TDatabaseInterface> TDatabaseInterface::CreateCopy(const TDatabaseInterface& source)
{
    auto ps = CreateMemoryPropertyStream(QString());
    source.WriteToPropertyStream(*ps);
    ps->Reset();
    auto document = std::make_unique<TDatabaseInterface>();
    document->ReadFromPropertyStream(*ps);
    return document;
}

// The new name is taken over only after the file is written; a failed save leaves the document
// with its old name and still modified.
void TDatabaseInterface::SaveAs(const QString& fileName)
{
    const QString name = FileManager().GetSaveFileName(fileName, s_fileType);
    writeFile(name);
    m_fileName = name;
    markSaved();
}

void TDatabaseInterface::SaveToFile(const QString& fileName)
{
    // Before the file type is registered there is nothing to ask the file manager about, and the
    // name is used as given.
    const QString target = s_fileType >= 0 ? FileManager().GetSaveFileName(fileName, s_fileType) : fileName;
    writeFile(target);
    // The document's own file, by whatever name, is saved: left modified, the
    // document would be saved again as it closes, and that save would make
    // the backup a copy of this one.
    if (!m_fileName.isEmpty() && sameFile(target, m_fileName)) {
        markSaved();
    }
}

// Exchanges contents with a freshly read document, so this object stays the same for all who hold
// it while its databases are replaced. Pointers to the old databases last only as long as fresh
// does. Owner is not exchanged, since the list this document belongs to does not change.
void TDatabaseInterface::TakeContentOf(TFileClientDocument& fresh)
{
    // A document of another class raises std::bad_cast here, before anything has been exchanged.
    auto& other = dynamic_cast<TDatabaseInterface&>(fresh);
    std::swap(m_databases, other.m_databases);
    // Each database points back to its document; without these two loops the exchanged ones would
    // go on marking and asking the wrong one.
    for (const auto& database : m_databases) {
        database->m_interface = this;
    }
    for (const auto& database : other.m_databases) {
        database->m_interface = &other;
    }
    std::swap(m_fileName, other.m_fileName);
    std::swap(Id, other.Id);
    std::swap(m_name, other.m_name);
    std::swap(m_password, other.m_password);
    std::swap(m_copyright, other.m_copyright);
    std::swap(m_author, other.m_author);
    std::swap(m_notes, other.m_notes);
    std::swap(m_passwordProtected, other.m_passwordProtected);
    m_modified = false;
    other.m_modified = false;
}

void TDatabaseInterface::markSaved()
{
    SetModified(false);
    FileManager().RefreshClientOf(this);
}

// Writes the document to target and leaves the file name and the modified mark to the callers. The
// steps depend on their order: look for a newer file, write to memory, check the target's holder,
// replace the file, and last let the lock pass to the new one.
void TDatabaseInterface::writeFile(const QString& target)
{
    // The document is made whole in memory first: a device takes it in place,
    // where a format could not seek back over what it wrote.
    TFileClient* own = FileManager().FindClientByObject(this);
    // Another's newer file is not replaced without the question; Yes makes it
    // this document, and nothing is written over it.
    if (own && !own->IsInMemory() && sameFile(target, own->FileName) && own->CheckFileChanged()) {
        raiseSaveError(target, own->ReloadedReason());
    }
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // An error while writing out the document, such as folders nested too deep, raises here with
    // the target still untouched.
    SaveToStream(buffer);
    // The document's own lock stays on the name: it takes the new file
    // before that takes the name, and lets the old go after.
    TFileLock* held = own ? own->Lock.get() : nullptr;
    bool replacesHeld = false;
    // Lets go of the new file's lock on every way out, so a failed save leaves the document
    // holding its old file. It runs after a successful commit as well, so DropNewFile has to bear
    // being called then.
    auto dropNewLock = qScopeGuard([held] {
        if (held) {
            held->DropNewFile();
        }
    });
    WholeFileSave save;
    save.refusePipes = true;
    // The old file stays where it is until the new one takes its place in one
    // step, so that a save stopped at any moment leaves the target whole. The
    // backup goes beside the file a link leads to: the link itself stays.
    save.backupName = &backupOf;
    // Gets the path of the file that is about to be replaced. What it finds out in replacesHeld is
    // used by beforeRename, which therefore has to run after it.
    save.beforeReplace = [this, held, &replacesHeld](const QString& file) {
        saveStep(TInterfaceSaveStep::Written);
        saveStep(TInterfaceSaveStep::BackedUp);
        // A file another document holds is refused as its lock is, right
        // before it would be replaced.
        FileManager().CheckSaveTarget(file, this);
        struct stat replaced
        {
        };
        // Looked up at the last moment and by device and inode: the new file takes over the lock
        // only if it replaces the very file this document holds, not when the document is saved
        // elsewhere.
        replacesHeld = held && ::stat(QFile::encodeName(file).constData(), &replaced) == 0
            && held->Holds(replaced.st_dev, replaced.st_ino);
    };
    save.beforeRename = [held, &replacesHeld](int fd) {
        if (replacesHeld) {
            held->LockNewFile(fd);
        }
    };
    QString error;
    try {
        // Looked at first too, so that a refused save keeps even the backup as it was.
        FileManager().CheckSaveTarget(target, this);
        error = WriteWholeFile(target, QByteArrayView(buffer.data()), save);
    } catch (const EFileLockError& e) {
        // Only a refusal by another holder is retold as a save error here; WriteWholeFile gives
        // its own failures back as text, with an empty text for success.
        raiseSaveError(target, e.message());
    }
    if (!error.isEmpty()) {
        raiseSaveError(target, error);
    }
    if (held) {
        held->CommitNewFile();
    }
    saveStep(TInterfaceSaveStep::Replaced);
}

void TDatabaseInterface::SaveToStream(QIODevice& stream)
{
    auto ps = OpenPropertyStreamOnStream(stream, DatabaseInterfaceRootName(), false, DefaultPropertyStreamClass());
    WriteToPropertyStream(*ps);
}

// Asking for the value already set does nothing, so the list hears of a run of changes once. It is
// told only by a document that turns modified and has no file name.
void TDatabaseInterface::SetModified(bool value)
{
    if (value == m_modified) {
        return;
    }
    m_modified = value;
    if (value && m_fileName.isEmpty() && Owner) {
        Owner->Changed();
    }
}

void TDatabaseInterface::Open(const QString& fileName)
{
    LoadFromFile(fileName);
}

// Tries the property stream first and otherwise takes the file for the older form, which is one
// zlib stream around the binary data. The name is taken over before reading starts.
void TDatabaseInterface::LoadFromFile(const QString& fileName)
{
    m_fileName = locateFile(fileName);
    if (DetectPropertyStreamFileClass(m_fileName, DatabaseInterfaceRootName())) {
        auto ps = OpenPropertyStreamFile(m_fileName, fmOpenRead | fmShareDenyWrite, DatabaseInterfaceRootName());
        // ReadFromPropertyStream adds to the databases present, so they are cleared here first.
        // That happens after the stream is open, and a file that cannot be opened does not cost
        // the present ones.
        Clear();
        ReadFromPropertyStream(*ps);
        return;
    }
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EFOpenError(QStringLiteral("Невозможно открыть файл \"%1\"").arg(m_fileName));
    }
    QByteArray bytes = inflateFile(file);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    readLegacy(buffer);
}

void TDatabaseInterface::LoadFromStream(QIODevice& stream)
{
    // Looking for the format reads ahead, so the older form needs the stream put back to where it
    // began.
    const qint64 position = stream.pos();
    if (FindPropertyStreamClass(stream, DatabaseInterfaceRootName())) {
        auto ps = OpenPropertyStreamOnStream(stream, DatabaseInterfaceRootName(), false);
        Clear();
        ReadFromPropertyStream(*ps);
        return;
    }
    stream.seek(position);
    // The older data are expected unpacked here; only LoadFromFile inflates.
    readLegacy(stream);
}

void TDatabaseInterface::WriteToPropertyStream(TPropertyStream& stream) const
{
    stream.WriteString(QStringLiteral("Name"), m_name, QString());
    stream.WriteString(QStringLiteral("Copyright"), m_copyright, QString());
    stream.WriteString(QStringLiteral("Author"), m_author, QString());
    stream.WriteString(QStringLiteral("Notes"), m_notes, QString());
    stream.WriteBoolean(QStringLiteral("PasswordProtected"), m_passwordProtected, false);
    stream.WriteString(QStringLiteral("PasswordHash"), ScramblePassword(m_password), QString());
    // A null Id is left out, and the reader gives a null Id for a missing one.
    if (!Id.isNull()) {
        stream.WriteGUID(QStringLiteral("Id"), Id);
    }
    stream.WriteInteger(QStringLiteral("DatabaseCount"), DatabaseCount(), 0);
    for (int i = 0; i < DatabaseCount(); ++i) {
        stream.BeginSection(databaseSection(i));
        stream.WriteString(QStringLiteral("ClassName"), m_databases[std::size_t(i)]->ClassName(), QString());
        m_databases[std::size_t(i)]->SaveToPropertyStream(stream);
        stream.CloseSection();
    }
}

// Counts an item only while a document is being read. Item number MaxStoredItems is the last
// allowed, and the count goes on past it, which is how readLegacy sees afterwards that some were
// refused.
bool TDatabaseInterface::allowStoredItem()
{
    return m_reading == 0 || ++m_storedItems <= MaxStoredItems;
}

// Sets the document's values and adds the stored databases to those present; paste relies on that,
// and the loaders clear beforehand. While m_reading is above zero, new databases skip the search
// for a free name and Id.
void TDatabaseInterface::ReadFromPropertyStream(TPropertyStream& stream)
{
    // Only the outermost read starts the item count afresh, so a nested one goes on counting
    // against the same bound.
    if (m_reading++ == 0) {
        m_storedItems = 0;
    }
    auto reading = qScopeGuard([this] { --m_reading; });
    SetName(stream.ReadString(QStringLiteral("Name"), QString()));
    SetCopyright(stream.ReadString(QStringLiteral("Copyright"), QString()));
    SetAuthor(stream.ReadString(QStringLiteral("Author"), QString()));
    SetNotes(stream.ReadString(QStringLiteral("Notes"), QString()));
    SetPasswordProtected(stream.ReadBoolean(QStringLiteral("PasswordProtected"), false));
    SetPassword(UnscramblePassword(stream.ReadString(QStringLiteral("PasswordHash"), QString())));
    QUuid id;
    Id = stream.ReadGUID(QStringLiteral("Id"), id) ? id : QUuid();
    // Bounded by the items present, as a folder's items are.
    const int count = ReadStoredCount(stream, QStringLiteral("DatabaseCount"));
    if (count > MaxStoredDatabases) {
        throw EReadError(QStringLiteral("Ошибка чтения из потока"));
    }
    for (int i = 0; i < count; ++i) {
        if (!stream.OpenSection(databaseSection(i))) {
            continue;
        }
        auto close = qScopeGuard([&] { stream.CloseSection(); });
        const TLinkedDatabaseClass* cls = FindDatabaseClass(stream.ReadString(QStringLiteral("ClassName"), QString()));
        if (!cls || !cls->create) {
            continue;
        }
        TLinkedDatabase* database = AddDatabase(*cls);
        // A database that could not be read is removed whole, and the loop goes on with the next
        // section.
        if (!readEntry([&] { database->LoadFromPropertyStream(stream); })) {
            DeleteDatabase(database);
            continue;
        }
        // Ids stay unique when a document is pasted over one that has databases.
        if (database->Id < 1 || FindDatabaseById(database->Id, database)) {
            // The search starts at 1 and leaves out this database, which is already in the list.
            // Pasting one with Id 2 over a document that holds 1 and 2 gives it 3.
            database->Id = 1;
            while (FindDatabaseById(database->Id, database)) {
                ++database->Id;
            }
        }
    }
    // The setters and the new objects have marked the document on the way; what was just read is
    // not a change.
    SetModified(false);
}

// Reads the unpacked older form, versions 1 and 2, by position. The databases held before are
// cleared only after the header and the count have passed their checks.
void TDatabaseInterface::readLegacy(QIODevice& stream)
{
    if (m_reading++ == 0) {
        m_storedItems = 0;
    }
    auto reading = qScopeGuard([this] { --m_reading; });
    const std::int32_t version = ReadStreamVersion(stream, 2, QStringLiteral("интерфейс с БД"));
    SetName(ReadAnsiString(stream));
    SetCopyright(ReadAnsiString(stream));
    SetAuthor(ReadAnsiString(stream));
    SetNotes(ReadAnsiString(stream));
    SetPasswordProtected(ReadBoolean(stream));
    SetPassword(UnscramblePassword(legacyScrambled(ReadLegacyBlock(stream, ReadInteger(stream)))));
    Id = ReadGUID(stream);
    const std::int32_t count = ReadInteger(stream);
    // Every database takes at least MinDatabaseBlockSize bytes, so 80 bytes left allow a count of
    // 10 at most. A sequential device cannot tell what is left, and there the fixed bound alone
    // applies.
    if (count < 0 || count > MaxStoredDatabases
        || (!stream.isSequential() && count > (stream.size() - stream.pos()) / MinDatabaseBlockSize)) {
        throw EReadError(QStringLiteral("Ошибка чтения из потока"));
    }
    Clear();
    for (std::int32_t i = 0; i < count; ++i) {
        const QString className = ReadAnsiString(stream);
        // The block is taken off the stream before its class is judged, so a skipped or failed
        // database does not disturb the next.
        QByteArray block = ReadLegacyBlock(stream, ReadInteger(stream));
        const TLinkedDatabaseClass* cls = FindDatabaseClass(className);
        if (!cls || !cls->create) {
            continue;
        }
        QBuffer buffer(&block);
        buffer.open(QIODevice::ReadOnly);
        TLinkedDatabase* database = AddDatabase(*cls);
        if (!readEntry([&] { database->LoadFromStream(buffer); })) {
            DeleteDatabase(database);
        }
    }
    // Items past the bound were skipped silently while their folders were read. Raised here,
    // outside readEntry, the error refuses the whole document.
    if (m_storedItems > MaxStoredItems) {
        throw EReadError(QStringLiteral("Ошибка чтения из потока"));
    }
    if (version >= 2) {
        // Version 2 ends with toolbars, which are read into a local object to move past them; the
        // document keeps nothing of them.
        TDocToolbars toolbars;
        toolbars.LoadFromStream(stream);
    }
    SetModified(false);
}

void TDatabaseInterface::CopyToClipboard() const
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        // The property stream lives in a block of its own, so that it is finished before the
        // buffer is rewound and handed to the clipboard.
        auto ps = OpenPropertyStreamOnStream(buffer, DatabaseInterfaceRootName(), false, DefaultPropertyStreamClass());
        WriteToPropertyStream(*ps);
    }
    buffer.seek(0);
    PutStreamOnClipboard(DatabaseInterfaceClipboardFormat(), buffer, -1);
}

bool TDatabaseInterface::CanPaste()
{
    QBuffer probe;
    probe.open(QIODevice::ReadWrite);
    return GetStreamFromClipboard(DatabaseInterfaceClipboardFormat(), probe);
}

// Reads the copied document over this one: name, author, notes and password are replaced, while
// its databases join those already here under free Ids. The format is checked before anything is
// changed.
void TDatabaseInterface::PasteFromClipboard()
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    if (!GetStreamFromClipboard(DatabaseInterfaceClipboardFormat(), buffer)) {
        raiseClipboardFormat();
    }
    buffer.seek(0);
    if (!FindPropertyStreamClass(buffer, DatabaseInterfaceRootName())) {
        raiseClipboardFormat();
    }
    const QUuid ownId = Id;
    auto ps = OpenPropertyStreamOnStream(buffer, DatabaseInterfaceRootName(), false);
    ReadFromPropertyStream(*ps);
    // Other documents refer to this one by its Id; a paste does not take it over.
    Id = ownId;
}

QString TDatabaseInterface::GetUsageText() const
{
    // The %s is still to be filled in by whoever shows the text.
    return QStringLiteral("%s используется более чем в одном месте\r(в картах или темах).");
}

QString TDatabaseInterface::GetLocationText() const
{
    if (m_fileName.isEmpty()) {
        return QStringLiteral("(Неизвестно)");
    }
    return QStringLiteral("В файле \"%1\"").arg(ShortenFileName(m_fileName, 50));
}

TLinkedDatabase* TDatabaseInterface::Databases(int index) const
{
    if (index < 0 || index >= DatabaseCount()) {
        throw EListError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
    }
    return m_databases[std::size_t(index)].get();
}

// The pointer stays valid while other databases are added, as the list holds them through
// unique_ptr; it ends with DeleteDatabase or Clear.
TLinkedDatabase* TDatabaseInterface::AddDatabase(const TLinkedDatabaseClass& cls)
{
    m_databases.push_back(CreateLinkedDatabase(cls, this));
    return m_databases.back().get();
}

// Destroys the database together with its items and connection. A pointer that is not in the list
// is ignored.
void TDatabaseInterface::DeleteDatabase(TLinkedDatabase* database)
{
    const auto it = std::find_if(m_databases.begin(), m_databases.end(),
        [database](const std::unique_ptr<TLinkedDatabase>& d) { return d.get() == database; });
    if (it != m_databases.end()) {
        m_databases.erase(it);
    }
}

TLinkedDatabase* TDatabaseInterface::FindDatabaseById(int id, const TLinkedDatabase* except) const
{
    for (const auto& database : m_databases) {
        if (database.get() != except && database->Id == id) {
            return database.get();
        }
    }
    return nullptr;
}

TLinkedDatabase* TDatabaseInterface::FindDatabaseByName(const QString& name, const TLinkedDatabase* except) const
{
    for (const auto& database : m_databases) {
        if (database.get() != except && database->Name == name) {
            return database.get();
        }
    }
    return nullptr;
}

void TDatabaseInterface::Clear()
{
    // Destroys from the last to the first, and does not mark the document modified; that is left
    // to the caller.
    while (!m_databases.empty()) {
        m_databases.pop_back();
    }
}

// Shared by the document's setters: setting the value it already has is no change and does not
// mark the document.
template<class T> void TDatabaseInterface::assign(T& field, const T& value)
{
    if (field == value) {
        return;
    }
    field = value;
    SetModified(true);
}

void TDatabaseInterface::SetName(const QString& value)
{
    assign(m_name, value);
}

void TDatabaseInterface::SetPassword(const QString& value)
{
    assign(m_password, value);
}

void TDatabaseInterface::SetCopyright(const QString& value)
{
    assign(m_copyright, value);
}

void TDatabaseInterface::SetAuthor(const QString& value)
{
    assign(m_author, value);
}

void TDatabaseInterface::SetNotes(const QString& value)
{
    assign(m_notes, value);
}

void TDatabaseInterface::SetPasswordProtected(bool value)
{
    assign(m_passwordProtected, value);
}

// ---------------------------------------------------------------------------
// TDatabaseInterfaceCreator

std::unique_ptr<TFileClientDocument> TDatabaseInterfaceCreator::CreateFromFile(
    const QString& fileName, const QString&) const
{
    return TDatabaseInterface::CreateFromFile(fileName);
}

std::unique_ptr<TFileClientDocument> TDatabaseInterfaceCreator::CreateFromStream(
    QIODevice& stream, const QString&) const
{
    return TDatabaseInterface::CreateFromStream(stream);
}

std::unique_ptr<TFileClientDocument> TDatabaseInterfaceCreator::CreateNewFile(const QString& fileName, int) const
{
    return TDatabaseInterface::CreateNew(fileName);
}

std::unique_ptr<TFileClientDocument> TDatabaseInterfaceCreator::CreateNewInMemory(int) const
{
    return std::make_unique<TDatabaseInterface>();
}

std::unique_ptr<TFileClientDocument> TDatabaseInterfaceCreator::CreateCopy(
    TFileClientDocument& source, const QString&) const
{
    // The file manager knows documents by their base class only, so one of another class is
    // refused before copying.
    const auto* document = dynamic_cast<const TDatabaseInterface*>(&source);
    if (!document) {
        RaiseInvalidCast();
    }
    return TDatabaseInterface::CreateCopy(*document);
}

// ---------------------------------------------------------------------------
// TDatabaseInterfaces

namespace {

const TDatabaseInterfaceCreator& creator()
{
    // File clients are given the address of this object, so it is a static that outlives the call.
    static const TDatabaseInterfaceCreator s_creator;
    return s_creator;
}

// Null for a missing client, for a client without a document and for a document of another class
// alike.
TDatabaseInterface* documentOf(const TFileClient* client)
{
    return client ? dynamic_cast<TDatabaseInterface*>(client->Document.get()) : nullptr;
}

} // namespace

TDatabaseInterfaces::~TDatabaseInterfaces() = default;

// Enters a client into the list and makes this list the owner of its document. The document is
// used without a test, so callers must be sure that there is one; OpenInterface checks for it
// first.
TDatabaseInterface* TDatabaseInterfaces::adopt(TFileClient* client)
{
    TDatabaseInterface* document = documentOf(client);
    document->Owner = this;
    m_clients.append(client);
    return document;
}

TDatabaseInterface* TDatabaseInterfaces::NewInterface()
{
    return adopt(FileManager().NewClient(QString(), s_fileType, QString(), 0, &creator()));
}

TDatabaseInterface* TDatabaseInterfaces::OpenInterface(const QString& fileName)
{
    const QString name = locateFile(fileName);
    TFileClient* client = FileManager().OpenClient(name, s_fileType, QString(), /*silent=*/true, &creator());
    if (!documentOf(client)) {
        // The silent opening keeps a client without a document and with the
        // error; the list has no document to own, so the error is raised.
        const QString error = client ? client->LastError : QString();
        // The error text was copied beforehand, since the client may be gone after this.
        ReleaseFileClient(client, /*silent=*/true);
        raise(QStringLiteral("Невозможно открыть файл \"%1\": %2").arg(QFileInfo(name).absoluteFilePath(), error));
    }
    return adopt(client);
}

void TDatabaseInterfaces::CloseInterface(int index)
{
    TFileClient* client = m_clients.at(index);
    // Taken off the list before closing, because closing can raise, and the list must not be left
    // holding a released client.
    m_clients.removeAt(index);
    closeClient(client);
}

TDatabaseInterface* TDatabaseInterfaces::DetachInterface(int index)
{
    // Saving to memory may answer with another client, so both the list entry and the document's
    // owner are set again.
    TFileClient* client = m_clients.at(index)->SaveToMemory();
    m_clients[index] = client;
    TDatabaseInterface* document = documentOf(client);
    document->Owner = this;
    // The client keeps the content in memory now; the document has no file either.
    if (client->IsInMemory()) {
        document->m_fileName.clear();
    }
    return document;
}

void TDatabaseInterfaces::CloseAll()
{
    // Each client leaves the list before it is closed. If one raises, those not yet reached are
    // still listed, and CloseAll can be called again.
    while (!m_clients.isEmpty()) {
        closeClient(m_clients.takeLast());
    }
}

TDatabaseInterface* TDatabaseInterfaces::Interfaces(int index) const
{
    return documentOf(m_clients.at(index));
}

TDatabaseInterface* TDatabaseInterfaces::PasteInterface()
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    if (!GetStreamFromClipboard(DatabaseInterfaceClipboardFormat(), buffer)) {
        raiseClipboardFormat();
    }
    buffer.seek(0);
    TFileClient* client = FileManager().NewClient(QString(), s_fileType, QString(), 0, &creator());
    // The client is not yet in the list, so a failed load has to release it here before the error
    // goes on.
    try {
        TDatabaseInterface* document = documentOf(client);
        document->LoadFromStream(buffer);
        // Two documents of one list with one Id would answer each other's references.
        document->Id = QUuid::createUuid();
    } catch (...) {
        ReleaseFileClient(client, /*silent=*/true);
        throw;
    }
    return adopt(client);
}

QStringList TDatabaseInterfaces::GetInterfaceNames()
{
    QStringList names;
    for (const TDatabaseInterface* document : GetInterfaces()) {
        names << document->Name();
    }
    return names;
}

// Gives the first document with the Id, or null; the searches for databases and datasets by Id all
// start here.
TDatabaseInterface* TDatabaseInterfaces::FindInterfaceById(const QUuid& id)
{
    for (TDatabaseInterface* document : GetInterfaces()) {
        if (document->Id == id) {
            return document;
        }
    }
    return nullptr;
}

TDatabaseInterface* TDatabaseInterfaces::FindInterfaceByName(const QString& name)
{
    for (TDatabaseInterface* document : GetInterfaces()) {
        if (document->Name() == name) {
            return document;
        }
    }
    return nullptr;
}

TLinkedDatabase* TDatabaseInterfaces::FindDatabase(const QUuid& interfaceId, int databaseId)
{
    TDatabaseInterface* document = FindInterfaceById(interfaceId);
    return document ? document->FindDatabaseById(databaseId) : nullptr;
}

TLinkedDatabase* TDatabaseInterfaces::FindDatabaseByNames(const QString& interfaceName, const QString& databaseName)
{
    TDatabaseInterface* document = FindInterfaceByName(interfaceName);
    return document ? document->FindDatabaseByName(databaseName) : nullptr;
}

// Null when the document, the database or the item is missing, and also when the ID belongs to a
// folder.
TLinkedDataset* TDatabaseInterfaces::FindDataset(const QUuid& interfaceId, int databaseId, int itemId)
{
    TLinkedDatabase* database = FindDatabase(interfaceId, databaseId);
    return database ? dynamic_cast<TLinkedDataset*>(database->FindItemById(itemId)) : nullptr;
}

// The names are matched exactly at all three levels, and the first match at each level is
// followed; a later document of the same name is not tried.
TLinkedDatabaseItem* TDatabaseInterfaces::FindItemByNames(
    const QString& interfaceName, const QString& databaseName, const QString& itemName)
{
    TLinkedDatabase* database = FindDatabaseByNames(interfaceName, databaseName);
    return database ? database->FindItemByName(itemName) : nullptr;
}

// ---------------------------------------------------------------------------
// Property pages

int DbPropertyId(TDbPropertyRow row)
{
    // The first use registers the ids, so a row's id is right whichever unit asks first.
    InitializeDbDefs();
    return s_firstPropertyId + int(row);
}

int DbPropertyRow(const TProperty& row)
{
    // The reverse of DbPropertyId: the distance from the first row's id. Rows of other units fall
    // outside 0 to dprRowCount - 1 and give -1, which the ApplyProperty methods leave to their
    // default branch.
    const int offset = row.Id1() - DbPropertyId(dprGeneral);
    return offset >= 0 && offset < dprRowCount ? offset : -1;
}

void TLinkedDatabase::FillProperties(TProperties& properties)
{
    TProperties& rows = *properties.AddGroup(QStringLiteral("Общие"), {DbPropertyId(dprGeneral)})->GetSubProperties();
    rows.AddText(QStringLiteral("Название"), Name, {DbPropertyId(dprName)});
    rows.AddBoolean(QStringLiteral("Диалог входа"), GetLoginPrompt(), {DbPropertyId(dprLoginPrompt)});
    rows.AddBoolean(QStringLiteral("Удерживать соединение"), KeepConnection, {DbPropertyId(dprKeepConnection)});
    rows.AddIntegerRange(QStringLiteral("Число подключений"), GetDataSetUseCount(), PropertyIntRange(0, INT_MAX, 1),
            {DbPropertyId(dprUseCount)})
        ->SetReadOnly(true);
    rows.AddBoolean(QStringLiteral("Подключена"), GetConnected(), {DbPropertyId(dprConnected)})->SetReadOnly(true);
    // A driver's message may span lines, while the row shows one, so its line breaks become
    // spaces.
    TProperty* status = rows.AddText(QStringLiteral("Статус"),
        GetStatusText().replace(QStringLiteral("\r\n"), QStringLiteral(" ")), {DbPropertyId(dprStatus)});
    status->SetReadOnly(true);
    // The rows live in the owner's tree, which rebuilds or clears them before
    // the database goes; the button holds the database only that long.
    status->AddButton(
        QStringLiteral("Проверить"), true, nullptr, [this](TProperty*, const QRect&) { TestConnection(); });
}

// Only the three rows that can be edited are taken; the rest, read-only rows and those of derived
// kinds among them, change nothing here.
void TLinkedDatabase::ApplyProperty(TProperty& row)
{
    switch (DbPropertyRow(row)) {
    case dprName:
        SetName(row.GetText());
        break;
    case dprLoginPrompt:
        SetLoginPrompt(row.GetAsBoolean());
        break;
    case dprKeepConnection:
        KeepConnection = row.GetAsBoolean();
        break;
    default:
        break;
    }
}

void TLinkedDatabaseItem::FillProperties(TProperties& properties)
{
    properties.AddGroup(QStringLiteral("Общие"), {DbPropertyId(dprGeneral)})
        ->GetSubProperties()
        ->AddText(QStringLiteral("Название"), Name, {DbPropertyId(dprName)});
}

void TLinkedDatabaseItem::ApplyProperty(TProperty& row)
{
    if (DbPropertyRow(row) == dprName) {
        Name = row.GetText();
    }
}

void TLinkedDataset::FillProperties(TProperties& properties)
{
    TLinkedDatabaseItem::FillProperties(properties);
    TProperties& rows
        = *properties.AddGroup(QStringLiteral("Набор данных"), {DbPropertyId(dprDatasetGroup)})->GetSubProperties();
    rows.AddIntegerRange(QStringLiteral("Число подключений"), GetDataSetCount(), PropertyIntRange(0, INT_MAX, 1),
            {DbPropertyId(dprDatasetCount)})
        ->SetReadOnly(true);
    TProperty* status = rows.AddText(QStringLiteral("Статус"), GetStatusText(), {DbPropertyId(dprDatasetStatus)});
    status->SetReadOnly(true);
    status->AddButton(QStringLiteral("Проверить"), true, nullptr, [this](TProperty*, const QRect&) { TestOpen(); });
    rows.AddBoolean(QStringLiteral("Подчиненный набор"), DetailOnly, {DbPropertyId(dprDetailOnly)});
    rows.AddBoolean(QStringLiteral("Запоминать размер окна браузера"), RememberSize, {DbPropertyId(dprRememberSize)});
    rows.AddBoolean(QStringLiteral("Запоминать стиль браузера"), RememberStyle, {DbPropertyId(dprRememberStyle)});
    // An option row appears only where the kind supports it, by the same levels that decide what
    // is saved.
    if (FilterSupport() != 0) {
        rows.AddText(QStringLiteral("Фильтр"), Filter, {DbPropertyId(dprFilter)});
        rows.AddBoolean(QStringLiteral("Фильтр включен"), Filtered, {DbPropertyId(dprFiltered)});
    }
    if (FilterSupport() == 2) {
        rows.AddBoolean(
            QStringLiteral("Фильтр нечувствителен к регистру"), FilterCaseInsens, {DbPropertyId(dprFilterCaseInsens)});
        rows.AddBoolean(
            QStringLiteral("Запретить частичные фильтры"), FilterNoPartComp, {DbPropertyId(dprFilterNoPartComp)});
    }
}

void TLinkedDataset::ApplyProperty(TProperty& row)
{
    switch (DbPropertyRow(row)) {
    case dprDetailOnly:
        DetailOnly = row.GetAsBoolean();
        break;
    case dprRememberSize:
        RememberSize = row.GetAsBoolean();
        break;
    case dprRememberStyle:
        RememberStyle = row.GetAsBoolean();
        break;
    case dprFilter:
        Filter = row.GetText();
        break;
    case dprFiltered:
        Filtered = row.GetAsBoolean();
        break;
    case dprFilterCaseInsens:
        FilterCaseInsens = row.GetAsBoolean();
        break;
    case dprFilterNoPartComp:
        FilterNoPartComp = row.GetAsBoolean();
        break;
    default:
        // The name row belongs to the base class, so whatever is not a dataset row goes there.
        TLinkedDatabaseItem::ApplyProperty(row);
        break;
    }
}

// ---------------------------------------------------------------------------
// Unit start-up

int DatabaseInterfaceFileType()
{
    return s_fileType;
}

int DbDefsFirstPropertyId()
{
    return s_firstPropertyId;
}

void InitializeDbDefs()
{
    // Only the first call registers; later ones must not, or the type and the property ids would
    // be handed out a second time.
    if (s_fileType >= 0) {
        return;
    }
    s_fileType
        = FileManager().RegisterFileType(QStringLiteral("Файл интерфейса с БД"), QStringLiteral("Интерфейсы с БД"),
            QStringLiteral(".gdi"), QStringLiteral("DbInt"), QStringLiteral("Выбор файла интерфейса с БД"));
    // The ids of the database, dataset and kinds' pages; the count fixes the
    // ids of the units started later.
    s_firstPropertyId = NewPropertyIdBlock(99).front();
}

// ---------------------------------------------------------------------------
// Clipboard copies of databases and items

namespace {

// Writes the class name under classKey and the object's own values beside it, which is what a
// paste needs to make the object and then load it.
template<class Object> void copyToClipboard(const Object& object, const QString& classKey, const QString& format)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        auto ps = OpenPropertyStreamOnStream(buffer, QString(), false, DefaultPropertyStreamClass());
        ps->WriteString(classKey, object.ClassName(), QString());
        object.SaveToPropertyStream(*ps);
    }
    buffer.seek(0);
    PutStreamOnClipboard(format, buffer, -1);
}

} // namespace

void TLinkedDatabase::CopyToClipboard() const
{
    copyToClipboard(*this, QStringLiteral("DatabaseClassName"), DatabaseClipboardFormat());
}

void TLinkedDatabaseItem::CopyToClipboard() const
{
    copyToClipboard(*this, QStringLiteral("DatabaseItemClassName"), DatabaseItemClipboardFormat());
}

bool TLinkedDatabaseFolder::CanPaste()
{
    QBuffer probe;
    probe.open(QIODevice::ReadWrite);
    return GetStreamFromClipboard(DatabaseItemClipboardFormat(), probe);
}

// Destroys the item, and with a folder all that is below it. Only this folder's own items are
// searched; a pointer from deeper down is ignored.
void TLinkedDatabaseFolder::DeleteItem(TLinkedDatabaseItem* item)
{
    const auto it = std::find_if(m_items.begin(), m_items.end(),
        [item](const std::unique_ptr<TLinkedDatabaseItem>& i) { return i.get() == item; });
    if (it != m_items.end()) {
        m_items.erase(it);
    }
}

// Checks the format, the class and whether this database can hold that kind before adding
// anything, so a refused paste leaves the folder as it was.
TLinkedDatabaseItem* TLinkedDatabaseFolder::PasteFromClipboard()
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    if (!GetStreamFromClipboard(DatabaseItemClipboardFormat(), buffer)) {
        raiseClipboardFormat();
    }
    buffer.seek(0);
    if (!FindPropertyStreamClass(buffer, QString())) {
        raiseClipboardFormat();
    }
    auto ps = OpenPropertyStreamOnStream(buffer, QString(), false);
    const TLinkedItemClass* cls = FindItemClass(ps->ReadString(QStringLiteral("DatabaseItemClassName"), QString()));
    if (!cls) {
        raiseClipboardFormat();
    }
    if (!GetDatasetKinds(Database()->ClassType()).contains(cls)) {
        raise(QStringLiteral("Несовместимые типы баз данных. Копирование невозможно"));
    }
    TLinkedDatabaseItem* item = AddItem(*cls);
    try {
        item->LoadFromPropertyStream(*ps);
    } catch (...) {
        // The item was already added when reading began, so a failed read takes it out before the
        // error goes on.
        DeleteItem(item);
        throw;
    }
    // Loading put the copied ID over the free one from the constructor, so a free one is sought
    // again, from the copied ID up. If 5 and 6 are taken, a copied 5 becomes 7; if 5 is free it
    // stays. The item is left out of the search, or its own ID would count as taken.
    item->ID = freeItemId(*Database(), item->ID, item);
    return item;
}

#pragma once

// Linked databases, folders and datasets: the protocol every database kind
// and dataset kind of DbKinds derives from. A linked database owns one
// connection component and a tree of items; a linked dataset describes how to
// make a data set of its kind and opens it on request.
//
// Families are registered by class: each kind has a class record
// (TLinkedDatabaseClass, TLinkedItemClass) that answers the class-level
// queries (caption, image, capabilities) without an object and makes objects
// of the kind. Class names are stored in documents.
//
// Older binary records (read, never written), little-endian; a string is an
// int32 byte count and that many ANSI bytes; every record begins with an
// int32 version checked against the highest the reader knows:
//
//     database   version (<= 1, "БД в интерфейсе"), root folder record,
//                Name, LoginPrompt (byte), KeepConnection (byte), Id (int32)
//     item       version (<= 1, "элемент БД"), Name, ID (int32)
//     folder     version (<= 1, "папка элементов БД"), item record, count M,
//                M blocks: class name, int32 size S, S bytes of the item's record
//     dataset    version V (<= 4, the class name), item record, DetailOnly
//                (byte), SQL (when the kind uses SQL), browser items (older
//                form), int32 ignored when V < 3, Filter and Filtered (filter
//                support 1 or 2), FilterCaseInsens and FilterNoPartComp (2),
//                IndexName (V >= 2), RememberSize (byte), BrowserSize X and Y
//                (int32), RememberStyle (byte), BrowserStyle (int32) (V = 4)

#include "sx/base/FileClients.h"
#include "sx/base/TwinSlots.h"
#include "sx/databases/DataSets.h"
#include "sx/databases/SqlConns.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class TPropertyStream;
class TProperties;
class TProperty;
class TDatabaseInterface;
class TDatabaseInterfaces;
class TLinkedDatabase;
class TLinkedDatabaseItem;
class TLinkedDatabaseFolder;
class TLinkedDataset;
class TBrowserItems;

// Failures of linked databases and datasets, with the system's texts.
TV_DECLARE_EXCEPTION(ELinkedDatabaseError, Exception);

// The class record of a database kind.
struct TLinkedDatabaseClass
{
    const char* className;
    const TLinkedDatabaseClass* parent;
    int imageIndex;
    const char* shortCaption; // UTF-8
    const char* longCaption;
    bool canImport;
    const struct TLinkedItemClass* queryClass;
    const char* automationClass;
    const char* automationIid; // "{...}"
    std::unique_ptr<TLinkedDatabase> (*create)(TDatabaseInterface* owner); // none for abstract kinds

    QString ClassName() const { return QString::fromLatin1(className); }
    int GetImageIndex() const { return imageIndex; }
    QString GetCaption(bool longCaption) const;
    bool CanImport() const { return canImport; }
    const TLinkedItemClass* GetQueryClass() const { return queryClass; }
    bool KindQuery(int, int) const { return false; }
    bool InheritsFrom(const TLinkedDatabaseClass& other) const;
};

// The class record of an item kind (folders and dataset kinds).
struct TLinkedItemClass
{
    const char* className;
    const TLinkedItemClass* parent;
    int imageIndex;
    const char* caption;
    bool usesSQL;
    std::uint8_t filterSupport; // 0, 1 (Filter, Filtered) or 2 (also the two options)
    const char* automationClass;
    const char* automationIid;
    std::unique_ptr<TLinkedDatabaseItem> (*create)(TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

    QString ClassName() const { return QString::fromLatin1(className); }
    int GetImageIndex() const { return imageIndex; }
    QString GetCaption() const { return QString::fromUtf8(caption); }
    bool UsesSQL() const { return usesSQL; }
    int FilterSupport() const { return filterSupport; }
    bool InheritsFrom(const TLinkedItemClass& other) const;
};

// One tab of the item-select dialog of an import.
struct TImportGroup
{
    QString caption;
    int imageIndex = 0;
    QStringList names;
};

// The steps that ask or tell the user, set to the library's own dialogs and
// message boxes; an application (or a test) may put its own in their place.
// The item-select dialog: false when cancelled; Group receives the active
// tab, Ticked its ticked names. Without one nothing is imported.
extern std::function<bool(const QList<TImportGroup>& groups, int& group, QStringList& ticked)> SelectDatabaseItems;
// An error message box with an OK button.
extern std::function<void(const QString& message)> ShowException;
// An information message box.
extern std::function<void(const QString& message)> ShowMessage;
// The open dialog of ".sql" files ("Выбор файла запроса"); false when cancelled.
extern std::function<bool(QStringList& fileNames)> SelectQueryFiles;
// Puts the library's dialogs and boxes back in the hooks above.
void RestoreDefaultDbDialogs();

// The rows of the property pages, as offsets in the block of 99 ids the unit
// takes at start-up. Rows of one meaning share an id across kinds; the block
// order is fixed, since the ids of units started later follow it.
enum TDbPropertyRow : int {
    // The database page; the item page's "Общие" and "Название" mean the same.
    dprGeneral,
    dprName,
    dprLoginPrompt,
    dprKeepConnection,
    dprUseCount,
    dprConnected,
    dprStatus,
    // The dataset page: its group and read-only rows, then the others.
    dprDatasetGroup,
    dprDatasetCount,
    dprDatasetStatus,
    dprDatasetReserved,
    dprDetailOnly,
    dprFilter,
    dprFiltered,
    dprFilterCaseInsens,
    dprFilterNoPartComp,
    dprRememberSize,
    dprRememberStyle,
    // Parameter lists: one group a parameter, the row's index its position.
    dprParamGroup,
    dprParamName,
    dprParamType,
    dprParamValue,
    // The desktop engine.
    dprBDEGroup,
    dprAliasName,
    dprDirectory,
    dprDriverName,
    dprParamsText,
    dprPartsGroup,
    dprPart,
    dprBDEDatasetGroup,
    dprAutoRefresh,
    dprCachedUpdates,
    // Tables, queries and procedures of both kinds.
    dprTableGroup,
    dprTableName,
    dprExclusive,
    dprReadOnly,
    dprTableDirect,
    dprQueryGroup,
    dprSQLText,
    dprRequestLive,
    dprProcGroup,
    dprProcedureName,
    // ADO.
    dprADOGroup,
    dprConnectionString,
    dprADODatasetGroup,
    dprCacheSize,
    dprClientCursor,
    dprLockType,
    dprMaxRecords,
    dprCommandGroup,
    dprCommandText,
    dprCommandType,
    dprCommandTimeout,
    // RDS and the remote kinds.
    dprRDSGroup,
    dprComputerName,
    dprRDSServerName,
    dprInternetTimeout,
    dprServerGroup,
    dprServerName,
    dprServerGuid,
    dprTransportGroup,
    dprBrokerName,
    dprHost,
    dprAddress,
    dprPort,
    dprInterceptGuid,
    dprURL,
    dprUserName,
    dprPassword,
    dprProxy,
    dprProxyByPass,
    dprAgent,
    dprClientGroup,
    dprProviderName,
    dprClientCommand,
    dprRowCount
};
static_assert(dprRowCount <= 99, "the unit takes 99 ids");
// The property id of a row (the unit starts on the first call when it has not).
int DbPropertyId(TDbPropertyRow row);
// The row's kind when its first id is one of the block's; -1 otherwise.
int DbPropertyRow(const TProperty& row);

// The connection states of a linked database.
enum : std::uint8_t { dbsDisconnected = 0, dbsConnected = 1, dbsError = 2 };
// The states of a linked dataset.
enum : std::uint8_t { dssConnected = 0, dssDisconnected = 1, dssDatabaseError = 2, dssOpenError = 3 };

class TLinkedDatabase
{
public:
    static const TLinkedDatabaseClass Class;

    virtual ~TLinkedDatabase();
    TLinkedDatabase(const TLinkedDatabase&) = delete;
    TLinkedDatabase& operator=(const TLinkedDatabase&) = delete;

    const TLinkedDatabaseClass& ClassType() const { return *m_class; }
    QString ClassName() const { return m_class->ClassName(); }
    const char* AutomationClass() const { return m_class->automationClass; }
    TDatabaseInterface* Interface() const { return m_interface; }
    TLinkedDatabaseFolder* RootFolder() const { return m_rootFolder.get(); }

    // --- Connection
    TCustomConnection* Connection() const { return m_connection.get(); }
    void SetConnection(std::unique_ptr<TCustomConnection> connection);
    virtual bool GetConnected() const;
    // Opening never raises: a failure leaves the error state with its text.
    virtual void SetConnected(bool value);
    // Replaces a component's name in an error text by the database's Name.
    virtual void FixErrorMessage(QString& message) const { Q_UNUSED(message) }
    std::uint8_t GetState();
    const QString& LastError() const { return m_lastError; }
    QString GetStatusText();
    bool GetLoginPrompt() const;
    void SetLoginPrompt(bool value);
    // Exception "Подключение к базе данных не установлено" (with ":\r" and
    // the error in the error state) when not connected.
    void CheckConnected();
    void RequireConnection();
    // Exception "База данных должна быть закрыта" when connected.
    void CheckClosed();
    void Open();
    void Close();
    void Disconnect() { SetConnected(false); }
    // Opens, and when that succeeds opens again the data sets of every dataset.
    void Reconnect();
    // The "Проверить" button: opens and closes; "Подключение успешно выполнено"
    // in ShowMessage, or the status text in ShowException.
    void TestConnection();
    // Always marks the document modified.
    void SetName(const QString& value);
    // Open data sets of all the datasets.
    int GetDataSetUseCount() const;

    // --- Items
    TLinkedDatabaseItem* FindItemById(int id, const TLinkedDatabaseItem* except = nullptr) const;
    TLinkedDatabaseItem* FindItemByName(const QString& name, const TLinkedDatabaseItem* except = nullptr) const;
    // The datasets of the tree sorted by name ignoring case; of names that
    // differ only in case, the dataset met first (depth first) is listed.
    std::vector<TLinkedDataset*> GetDatasets() const;

    // --- Kind operations
    // Tables and procedures of the connection made into datasets of Folder,
    // as the user ticks them in the item-select dialog (the embedding
    // application's SelectDatabaseItems). True when a name was ticked. Errors
    // go to ShowException and end the import; the datasets made stay.
    bool Import(TLinkedDatabaseFolder* folder);
    // The groups of names the import offers: tables, system tables, stored
    // procedures (and system procedures); none for kinds that do not import.
    virtual QList<struct TImportGroup> ImportGroups() { return {}; }
    // The item name of a ticked name, and the dataset kinds an import makes.
    virtual QString ImportItemName(const QString& name, bool procedure) const;
    virtual const TLinkedItemClass* ImportClass(bool procedure) const
    {
        Q_UNUSED(procedure)
        return nullptr;
    }
    // Gives an imported item its table or procedure: the full ticked name.
    virtual void ImportedItem(TLinkedDatabaseItem& item, const QString& name);
    // ".sql" files the user picks (SelectQueryFiles) made into query datasets
    // of Folder named after the files. False when the kind has no query
    // class it can open or the user cancels; files that cannot be read are
    // named in ShowException after the others are made.
    bool ImportQueryFiles(TLinkedDatabaseFolder* folder);
    // The page: the group "Общие" with the name, the login and connection
    // rows and the status with its "Проверить" button; kinds add their groups.
    virtual void FillProperties(TProperties& properties);
    // Applies a changed row of the page; rows of other pages are ignored.
    virtual void ApplyProperty(TProperty& row);
    virtual void SaveToPropertyStream(TPropertyStream& stream) const;
    virtual void LoadFromPropertyStream(TPropertyStream& stream);
    virtual void LoadFromStream(QIODevice& stream);
    // Puts the class name and the keys on the clipboard as "Brennovik Database".
    void CopyToClipboard() const;

    QString Name;
    bool KeepConnection = false;
    int Id = 1;
    int UseCount = 0;
    // The automation twin, when one was made.
    TTwinSlot Twin;

protected:
    // With a document, the first free "<caption>", "<caption> 1", ... and the
    // smallest free Id of the document; the document is marked modified.
    TLinkedDatabase(const TLinkedDatabaseClass& cls, TDatabaseInterface* owner);
    // While a document is read, settings are only stored: the connection is
    // made on first use instead of once per key read.
    bool Loading() const { return m_loading > 0; }

public:
    bool IsLoading() const { return Loading(); }

protected:
    // The error state with the text, as a failed opening leaves it.
    void recordConnectError(const QString& message);
    // The forced-reconnect pattern: close, change, open again (not while loading).
    template<class Change> void forcedReconnect(Change&& change)
    {
        Disconnect();
        change();
        if (!Loading()) {
            Reconnect();
        }
    }

private:
    friend class TLoadingScope;
    // A reloaded document takes its databases over.
    friend class TDatabaseInterface;
    const TLinkedDatabaseClass* m_class;
    TDatabaseInterface* m_interface;
    std::unique_ptr<TCustomConnection> m_connection;
    std::unique_ptr<TLinkedDatabaseFolder> m_rootFolder;
    QString m_lastError;
    std::uint8_t m_state = dbsDisconnected;
    int m_loading = 0;
};

// Marks a database as being read for the scope's life.
class TLoadingScope
{
public:
    explicit TLoadingScope(TLinkedDatabase& database)
        : m_database(database)
    {
        ++m_database.m_loading;
    }
    ~TLoadingScope() { --m_database.m_loading; }

private:
    TLinkedDatabase& m_database;
};

class TLinkedDatabaseItem
{
public:
    static const TLinkedItemClass Class;

    virtual ~TLinkedDatabaseItem();
    TLinkedDatabaseItem(const TLinkedDatabaseItem&) = delete;
    TLinkedDatabaseItem& operator=(const TLinkedDatabaseItem&) = delete;

    const TLinkedItemClass& ClassType() const { return *m_class; }
    QString ClassName() const { return m_class->ClassName(); }
    TLinkedDatabase* Database() const { return m_database; }
    TLinkedDatabaseFolder* Parent() const { return m_parent; }

    virtual void SaveToPropertyStream(TPropertyStream& stream) const;
    virtual void LoadFromPropertyStream(TPropertyStream& stream);
    virtual void LoadFromStream(QIODevice& stream);
    // Puts the class name and the keys on the clipboard as "Brennovik Database Item".
    void CopyToClipboard() const;
    // The group "Общие" with "Название"; the name is applied without marking the document.
    virtual void FillProperties(TProperties& properties);
    virtual void ApplyProperty(TProperty& row);

    QString Name;
    int ID = 1;
    // The automation twin, when one was made.
    TTwinSlot Twin;

protected:
    TLinkedDatabaseItem(const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

private:
    friend class TLinkedDatabaseFolder;
    const TLinkedItemClass* m_class;
    TLinkedDatabase* m_database;
    TLinkedDatabaseFolder* m_parent;
};

class TLinkedDatabaseFolder : public TLinkedDatabaseItem
{
public:
    static const TLinkedItemClass Class;
    TLinkedDatabaseFolder(TLinkedDatabase* database, TLinkedDatabaseFolder* parent);
    ~TLinkedDatabaseFolder() override;

    int Count() const { return int(m_items.size()); }
    TLinkedDatabaseItem* Items(int index) const { return m_items.at(std::size_t(index)).get(); }
    // Makes an item of the class in this folder, with the database's smallest
    // free ID and first free name. EFolderDepthError for a folder that would
    // nest deeper than MaxFolderDepth, nothing changed.
    TLinkedDatabaseItem* AddItem(const TLinkedItemClass& cls);
    TLinkedDatabaseFolder* AddFolder() { return static_cast<TLinkedDatabaseFolder*>(AddItem(Class)); }
    // Removes and frees the item.
    void DeleteItem(TLinkedDatabaseItem* item);
    void Clear();

    static bool CanPaste();
    // The clipboard's dataset made in this folder, with its name and the
    // smallest free ID from its own. Exception "Неверный формат буфера обмена";
    // "Несовместимые типы баз данных. Копирование невозможно" for a kind this
    // database does not offer (folders included).
    TLinkedDatabaseItem* PasteFromClipboard();

    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

private:
    friend class TLinkedDatabaseItem;
    std::vector<std::unique_ptr<TLinkedDatabaseItem>> m_items;
};

class TLinkedDataset : public TLinkedDatabaseItem
{
public:
    static const TLinkedItemClass Class;
    ~TLinkedDataset() override;

    // --- Protocol
    virtual void SetSQL(const QString& text) { m_sql = text; }
    const QString& SQL() const { return m_sql; }
    bool UsesSQL() const { return ClassType().UsesSQL(); }
    int FilterSupport() const { return ClassType().FilterSupport(); }
    // The filter settings of the kind.
    virtual void ConfigureDataSet(TDataSet& dataSet);
    virtual QStringList GetIndexNames(TDataSet& dataSet);
    virtual void SelectIndex(TDataSet& dataSet, const QString& name);
    virtual QString GetIndexName(TDataSet& dataSet);
    virtual bool SupportsIndexes() const { return false; }
    virtual void PrepareDataSet(TDataSet& dataSet) { Q_UNUSED(dataSet) }
    // Exception "К набору данных не может быть подключен главный набор данных".
    virtual void SetMaster(
        TDataSet& dataSet, TDataSource* masterSource, const QString& masterFields, const QString& detailFields);

    // A data set of the kind, configured, prepared with the lookup and
    // calculated fields of the browser configuration and open, owned by
    // Owner (or by the caller without one); with ApplyItems the items'
    // captions, flags and formats are given to its fields. None on failure,
    // with Status and LastError set.
    // Exception "Свойство DatasetClass не задано" for a kind without a data set class.
    TDataSet* OpenDataSet(QObject* owner, bool applyItems = false);
    // The browser configuration, made empty with the dataset.
    TBrowserItems& BrowserItems() { return *m_browserItems; }
    const TBrowserItems& BrowserItems() const { return *m_browserItems; }
    std::uint8_t Status() const { return m_status; }
    const QString& LastError() const { return m_lastError; }
    QString GetStatusText() const;
    // The data sets made and not yet destroyed.
    int GetDataSetCount() const { return int(m_openDataSets.size()); }
    // EListError "Индекс списка слишком велик (%d)" outside the list.
    TDataSet* GetDataSet(int index) const;
    // Opens every one of them again, in the order they were made.
    void OpenDataSets();
    // The "Проверить" button: opens a data set and frees it; "Подключение
    // успешно выполнено" in ShowMessage, or the status text in ShowException.
    void TestOpen();
    // The field names of an opened data set, sorted, each once; false when
    // none could be opened (List then empty).
    bool GetFieldNames(QStringList& list);
    // The item page, then the group "Набор данных" with the counts, the status
    // and its "Проверить" button, the browser flags and the filter rows the
    // kind supports.
    void FillProperties(TProperties& properties) override;
    void ApplyProperty(TProperty& row) override;
    // After a post that left an auto-increment field null: reads the record
    // again, so the number the server gave shows, and stays on it.
    void DataSetAfterPost(TDataSet& dataSet);

    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

    bool DetailOnly = false;
    QString Filter;
    bool Filtered = false;
    bool FilterCaseInsens = false;
    bool FilterNoPartComp = false;
    QString IndexName;
    bool RememberSize = false;
    QPoint BrowserSize;
    bool RememberStyle = false;
    std::uint8_t BrowserStyle = 0;

protected:
    TLinkedDataset(const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent);
    // A new data set component of the kind; none when the kind has no class.
    virtual std::unique_ptr<TDataSet> CreateDataSet() { return nullptr; }
    // The browser configuration in its older form; the configuration's own
    // reader takes this over. Here an empty one is read and any other refused.
    virtual void LoadBrowserItemsFromStream(QIODevice& stream);

private:
    // Lists a new data set until it is destroyed.
    void track(TDataSet& dataSet);

    // The document's Id, which the links of a stored configuration default to.
    QUuid browserItemsInterfaceId() const;

    std::unique_ptr<TBrowserItems> m_browserItems;
    QString m_sql;
    QString m_lastError;
    std::uint8_t m_status = dssConnected;
    std::uint8_t m_openDepth = 0;
    std::vector<TDataSet*> m_openDataSets;
    // The context of the destruction notices: they end with the dataset.
    std::unique_ptr<QObject> m_datasetOwner = std::make_unique<QObject>();
};

// The lines joined with ";", and a text split at every ";" outside double quotes.
QString JoinWithSemicolons(const QStringList& lines);
QStringList SplitAtSemicolons(const QString& text);

// A block of Size bytes of a legacy record; the size is checked against what
// the stream still holds before anything is allocated (EReadError). From a
// memory stream the block is a view of its bytes, not a copy, so that blocks
// nested in blocks cost nothing more.
QByteArray ReadLegacyBlock(QIODevice& stream, std::int32_t size);

// Folders nest no deeper than this, a database's root folder counting as the
// first: a stored document or copy that nests them deeper is refused whole
// (EFolderDepthError) before its reading could exhaust the stack, and a
// document that does is not written, since no reader could hold it.
constexpr int MaxFolderDepth = 64;
// "Слишком глубокая вложенность папок: больше 64 уровней". Not dropped with
// the folder that raised it, as other errors of an item are: what is left out
// would be lost on the next save.
TV_DECLARE_EXCEPTION(EFolderDepthError, ELinkedDatabaseError);
// The most databases one stored document may hold, and the most items a
// document in the older compressed form may hold: a few kilobytes of that form
// could otherwise make a million objects. A document past either bound is
// refused (EReadError) rather than read in part, so that saving it again cannot
// drop what the reader left out. The current form needs no item bound: each of
// its items is a section of the file. So is a document with a damaged count of
// any kind (EStoredCountError, CalcFields.h).
constexpr int MaxStoredDatabases = 256;
constexpr int MaxStoredItems = 16384;

// ---------------------------------------------------------------------------
// The database-interface document
//
// Current form: a property stream with the root "Geldarro-DbInt":
//
//     Name, Copyright, Author, Notes (strings), PasswordProtected (Boolean),
//     PasswordHash (scrambled password), Id (GUID), DatabaseCount (integer),
//     Database_0 ... Database_<n-1> sections: ClassName, then the database's
//     keys (Name, LoginPrompt, KeepConnection, Id, Items, the kind's keys)
//
// Older form (read, never written), little-endian, zlib-compressed in a file
// and plain in a memory stream:
//
//     int32 version (<= 2, "интерфейс с БД"), Name, Copyright, Author, Notes,
//     PasswordProtected (byte), scrambled password, 16 bytes of Id,
//     int32 count N, N blocks: class name, int32 size S, S bytes of the
//     database record; a toolbar layout (version >= 2), stepped over

// The root name of the document's property stream.
inline QString DatabaseInterfaceRootName()
{
    return QStringLiteral("Geldarro-DbInt");
}

// The clipboard formats of documents, databases and items.
QString DatabaseInterfaceClipboardFormat();
QString DatabaseClipboardFormat();
QString DatabaseItemClipboardFormat();

// A save of a document that failed: "Ошибка сохранения интерфейса БД в файл
// "%s": <why>", the file named as the save was asked for.
TV_DECLARE_EXCEPTION(EInterfaceSaveError, ELinkedDatabaseError);

// The most bytes the older form of a file may inflate to; a larger one is refused (EReadError).
constexpr std::int64_t MaxInflatedInterfaceSize = 16 * 1024 * 1024;
// The most bytes a document's file may hold; a larger one is refused unread (EFOpenError).
constexpr std::int64_t MaxInterfaceFileSize = 64 * 1024 * 1024;

class TDatabaseInterface final : public TFileClientDocument, public IFileClientObject
{
public:
    explicit TDatabaseInterface(TDatabaseInterfaces* owner = nullptr);
    ~TDatabaseInterface() override;
    TDatabaseInterface(const TDatabaseInterface&) = delete;
    TDatabaseInterface& operator=(const TDatabaseInterface&) = delete;

    // A new document written to its file at once.
    static std::unique_ptr<TDatabaseInterface> CreateNew(const QString& fileName);
    static std::unique_ptr<TDatabaseInterface> CreateFromStream(QIODevice& stream);
    static std::unique_ptr<TDatabaseInterface> CreateFromFile(const QString& fileName);
    // A copy through a property stream: same Id, keys and databases of registered kinds; not modified.
    static std::unique_ptr<TDatabaseInterface> CreateCopy(const TDatabaseInterface& source);

    // --- File client
    void Save() override { SaveAs(m_fileName); }
    // EAbort when the user cancels the save dialog.
    void SaveAs(const QString& fileName) override;
    // Written whole as every output is (WriteWholeFile), the old file kept as
    // ".gd~" beside the file a link leads to (a file of that very name keeps
    // none); a device takes the document in place. EInterfaceSaveError
    // "Ошибка сохранения интерфейса БД в файл "%s": <why>" when the write
    // fails or the name is a pipe or a loop of links; EFolderDepthError before
    // anything is written for folders nested deeper than MaxFolderDepth. A
    // save stopped or failing at any moment leaves a whole file and moves no
    // name. Written onto the document's own file (by any name that leads
    // there), the document is saved: no longer modified.
    void SaveToFile(const QString& fileName) override;
    void SaveToStream(QIODevice& stream) override;
    int GetKindCode() override { return 41; }
    // Lists, browsers and scripts hold the document itself: a reload of its
    // file fills it anew (its Owner and automation twin stay).
    bool ReloadsInPlace() const override { return true; }
    void TakeContentOf(TFileClientDocument& fresh) override;
    QString GetFileName() override { return m_fileName; }
    bool GetModified() override { return m_modified; }
    void SetModified(bool value) override;

    // Either form; the databases there were are dropped first. A file that is
    // not a plain one (a pipe, a device), cannot be reached (a link loop) or
    // is larger than MaxInterfaceFileSize is refused unread with EFOpenError
    // "Невозможно открыть файл "%s": <why>"; a missing one that nothing can
    // locate with EFileFindException "Требуемый файл "%s" не найден".
    void Open(const QString& fileName);
    void LoadFromFile(const QString& fileName);
    void LoadFromStream(QIODevice& stream);
    void WriteToPropertyStream(TPropertyStream& stream) const;
    // Appends the databases read; one whose Id is taken gets the smallest free one.
    void ReadFromPropertyStream(TPropertyStream& stream);

    void CopyToClipboard() const;
    static bool CanPaste();
    // Takes the keys and appends the databases of the clipboard's document;
    // the document keeps its own Id. Exception "Неверный формат буфера обмена".
    void PasteFromClipboard();

    QString GetUsageText() const;
    QString GetLocationText() const;
    bool IsInMemory() const { return m_fileName.isEmpty(); }

    // --- Databases
    int DatabaseCount() const { return int(m_databases.size()); }
    // EListError for a bad index.
    TLinkedDatabase* Databases(int index) const;
    // A new database of the kind in this document; ELinkedDatabaseError for an abstract kind.
    TLinkedDatabase* AddDatabase(const TLinkedDatabaseClass& cls);
    void DeleteDatabase(TLinkedDatabase* database);
    TLinkedDatabase* FindDatabaseById(int id, const TLinkedDatabase* except = nullptr) const;
    TLinkedDatabase* FindDatabaseByName(const QString& name, const TLinkedDatabase* except = nullptr) const;
    void Clear();

    // --- Keys
    const QString& Name() const { return m_name; }
    const QString& Password() const { return m_password; }
    const QString& Copyright() const { return m_copyright; }
    const QString& Author() const { return m_author; }
    const QString& Notes() const { return m_notes; }
    bool PasswordProtected() const { return m_passwordProtected; }
    void SetName(const QString& value);
    void SetPassword(const QString& value);
    void SetCopyright(const QString& value);
    void SetAuthor(const QString& value);
    void SetNotes(const QString& value);
    void SetPasswordProtected(bool value);

    TDatabaseInterfaces* Owner = nullptr;
    QUuid Id;
    // The automation twin, when one was made.
    TTwinSlot Twin;

private:
    friend class TDatabaseInterfaces;
    void readLegacy(QIODevice& stream);
    // Writes the document to the file by SaveToFile's steps.
    void writeFile(const QString& target);
    // Not modified, and the file client's stamp that of the saved file.
    void markSaved();
    template<class T> void assign(T& field, const T& value);

    friend class TLinkedDatabase;
    friend class TLinkedDatabaseFolder;
    // Counts an item about to be made while the document is read; false past
    // the bound, and the item is then skipped.
    bool allowStoredItem();

    std::vector<std::unique_ptr<TLinkedDatabase>> m_databases;
    // While a document is read its databases take their stored names and
    // Ids, so none is searched for a free one.
    int m_reading = 0;
    int m_storedItems = 0;
    QString m_fileName;
    QString m_name;
    QString m_password;
    QString m_copyright;
    QString m_author;
    QString m_notes;
    bool m_passwordProtected = false;
    bool m_modified = false;
};

// How the file manager makes documents of the ".gdi" type.
class TDatabaseInterfaceCreator final : public TFileClientCreator
{
public:
    std::unique_ptr<TFileClientDocument> CreateFromFile(const QString& fileName, const QString& params) const override;
    std::unique_ptr<TFileClientDocument> CreateFromStream(QIODevice& stream, const QString& params) const override;
    std::unique_ptr<TFileClientDocument> CreateNewFile(const QString& fileName, int flags) const override;
    std::unique_ptr<TFileClientDocument> CreateNewInMemory(int flags) const override;
    // ELinkedDatabaseError "Invalid class typecast" for a source of another type.
    std::unique_ptr<TFileClientDocument> CreateCopy(TFileClientDocument& source, const QString& params) const override;
};

// The application's list of database-interface documents. The application
// derives it and says when a document without a file changed, answers logins
// and lists every document it knows; references by ids or names resolve
// through that list.
class TDatabaseInterfaces
{
public:
    TDatabaseInterfaces() = default;
    virtual ~TDatabaseInterfaces();
    TDatabaseInterfaces(const TDatabaseInterfaces&) = delete;
    TDatabaseInterfaces& operator=(const TDatabaseInterfaces&) = delete;

    // A document of this list that has no file became modified.
    virtual void Changed() = 0;
    // The user name and password of a linked database; Handled means no dialog.
    virtual void Login(const QString& databaseName, QString& userName, QString& password, bool& handled) = 0;
    // Every document the application knows, in its order.
    virtual QList<TDatabaseInterface*> GetInterfaces() = 0;

    // --- Documents of the file manager's clients, in order
    // A new in-memory document of this list.
    TDatabaseInterface* NewInterface();
    // The shared document of the file (one more client when it is open); EAbort
    // when the user does not locate a missing file; the errors of LoadFromFile,
    // a reading error as "Невозможно открыть файл "%s": <error>" (no client is
    // kept then).
    TDatabaseInterface* OpenInterface(const QString& fileName);
    // Closes the client at Index; a document left modified asks to be saved
    // (the file manager's question). A save that fails there raises
    // EInterfaceSaveError naming the file and why (the save's own error, the
    // lock refused, a refused name's character); one the user declined, EAbort.
    void CloseInterface(int index);
    // The client at Index held in memory from now on (the file manager asks
    // whether its other holders follow); returns its document.
    TDatabaseInterface* DetachInterface(int index);
    // CloseInterface of each, from the last; the first failure stops it.
    void CloseAll();
    int Count() const { return int(m_clients.size()); }
    TDatabaseInterface* Interfaces(int index) const;
    static bool CanPaste() { return TDatabaseInterface::CanPaste(); }
    // A new document of the clipboard's one, with an Id of its own;
    // Exception "Неверный формат буфера обмена".
    TDatabaseInterface* PasteInterface();

    // --- Lookups through GetInterfaces; none when nothing matches
    QStringList GetInterfaceNames();
    TDatabaseInterface* FindInterfaceById(const QUuid& id);
    TDatabaseInterface* FindInterfaceByName(const QString& name);
    TLinkedDatabase* FindDatabase(const QUuid& interfaceId, int databaseId);
    TLinkedDatabase* FindDatabaseByNames(const QString& interfaceName, const QString& databaseName);
    TLinkedDataset* FindDataset(const QUuid& interfaceId, int databaseId, int itemId);
    TLinkedDatabaseItem* FindItemByNames(
        const QString& interfaceName, const QString& databaseName, const QString& itemName);

    // The automation twin, when one was made.
    TTwinSlot Twin;

private:
    TDatabaseInterface* adopt(class TFileClient* client);
    QList<class TFileClient*> m_clients;
};

// The file type id of ".gdi" (-1 until the unit started); the unit start-up
// registers the type, the clipboard formats and takes the property ids.
int DatabaseInterfaceFileType();
void InitializeDbDefs();
// The first of the 99 property ids the unit took.
int DbDefsFirstPropertyId();

#pragma once

// The database depot: a depot whose directories and streams live in a
// database, for names that begin with ":". The depot service behind it offers
// three interfaces, IDepot, IDepotDir and IDepotStream; TDBDepot adapts them to
// TDepot. The service keeps its elements in one table through Qt Sql, SQLite
// by default; PostgreSQL where the user configures a server.
//
// Names: ":Name" is the depot Name in the default database (the file
// "Depots.sqlite" in the library's folder of the user's application data);
// ":Name:File" the depot Name in the SQLite database File.
//
// Table "depot_items": id (integer key), depot (the depot's name in upper
// case), parent (the id of the directory, -1 for the root's elements), name,
// ukey (the name in upper case; unique within a directory), kind (1
// directory, 2 stream, 3 stream holding a property stream), data (bytes).

#include "sx/base/Depots.h"

#include <QByteArray>
#include <QString>

#include <memory>

TV_DECLARE_EXCEPTION(EDepotServiceError, Exception);

class IDepotStream
{
public:
    virtual ~IDepotStream() = default;
    virtual QByteArray GetData() = 0;
    virtual void SetData(const QByteArray& data) = 0;
    virtual void Close() = 0;
};

class IDepotDir
{
public:
    virtual ~IDepotDir() = default;
    virtual std::unique_ptr<IDepotDir> CreateDir(const QString& name) = 0;
    // Null when not found and not created (EDepotServiceError with RaiseIfMissing).
    virtual std::unique_ptr<IDepotDir> OpenDir(const QString& name, bool createIfMissing, bool raiseIfMissing) = 0;
    virtual std::unique_ptr<IDepotStream> CreateStream(const QString& name) = 0;
    virtual std::unique_ptr<IDepotStream> OpenStream(const QString& name, bool createIfMissing, bool raiseIfMissing)
        = 0;
    virtual int GetItemCount() = 0;
    virtual void GetItem(int index, QString& name, int& kind) = 0;
    virtual bool DeleteItem(const QString& name) = 0;
    virtual bool RenameItem(const QString& oldName, const QString& newName) = 0;
    virtual void Close() = 0;
};

class IDepot
{
public:
    virtual ~IDepot() = default;
    virtual void Flush() = 0;
    virtual std::unique_ptr<IDepotDir> GetRoot() = 0;
    virtual void Verify() = 0;
    virtual void Create(const QString& name) = 0;
    virtual void Open(const QString& name, bool readOnly, bool createIfMissing, bool& created) = 0;
    virtual void Close() = 0;
};

// Where database depots live when their name names no file.
struct TDepotDatabase
{
    QString driver = QStringLiteral("QSQLITE"); // or "QPSQL"
    QString databaseName; // SQLite: the file; empty for the default file
    QString host;
    int port = -1;
    QString userName;
    QString password;
};
void SetDepotDatabase(const TDepotDatabase& database);
const TDepotDatabase& DepotDatabase();

// A new service object; raises EDepotServiceError when the database cannot be opened.
std::unique_ptr<IDepot> CreateDepotService();

class TDBDepot : public TDepot
{
public:
    TDBDepot();
    ~TDBDepot() override;

    TDepotDir* GetRoot() override;
    // Not supported: raises EStorageException.
    QUuid ReadClassID() override;
    void WriteClassID(const QUuid& id) override;
    void CreateNew(const QString& name, bool backup) override;
    void Open(const QString& name, bool readOnly, bool createIfMissing, bool* created = nullptr) override;
    // Nothing: the depot lives under its name in the database.
    void SaveAs(const QString& name) override;
    void Close() override;
    void Commit() override;

private:
    void attachRoot();

    std::unique_ptr<IDepot> m_service;
    std::unique_ptr<TDepotDir> m_root;
};

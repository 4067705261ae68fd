#pragma once

// The database-interface list the host serves to scripts. The library's list
// is the application's to derive: the host's lists the documents its scripts
// opened or made, and answers no login itself (the library's dialog asks).
// Scripts reach it as
//
//   "Databases.TCDatabaseInterfaces"   the host's one list of documents
//
// and from it the documents, their databases, folders and datasets, and the
// data sets those open:
//
//   var list = createObject("Databases.TCDatabaseInterfaces");
//   var pumps = list.OpenInterface("pumps.gdi").Database(0).DatasetByName("Насосы");
//   var rows = pumps.CreateDataSet;
//   for (rows.First(); !rows.Eof; rows.Next()) print(rows.FindField("Name").AsString);

#include "sx/databases/DbDefs.h"

class THostDatabaseInterfaces final : public TDatabaseInterfaces
{
public:
    void Changed() override { }
    void Login(const QString& databaseName, QString& userName, QString& password, bool& handled) override;
    QList<TDatabaseInterface*> GetInterfaces() override;
};

// Registers the class in the class registry, once a process for the factory
// and again at every call for the registry entries.
void registerDatabaseClasses();
// Closes the documents of the host's list and frees it; its twin, if a
// script still holds one, answers as a twin without list. A document whose
// closing fails (a modified one, saved on the question, whose save failed)
// is closed all the same: the messages of the failures come back, one a
// document, silent aborts left out.
QStringList releaseDatabaseInterfaces();

#include "host/core/DatabaseClasses.h"

#include "platform/com/ClassFactory.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/databases/DbAutoTLB.h"
#include "sx/databases/DbDefsAuto.h"

#include <memory>

void THostDatabaseInterfaces::Login(const QString&, QString&, QString&, bool& handled)
{
    handled = false;
}

QList<TDatabaseInterface*> THostDatabaseInterfaces::GetInterfaces()
{
    QList<TDatabaseInterface*> documents;
    documents.reserve(Count());
    for (int i = 0; i < Count(); ++i) {
        documents.append(Interfaces(i));
    }
    return documents;
}

namespace {

std::unique_ptr<THostDatabaseInterfaces>& hostList()
{
    static std::unique_ptr<THostDatabaseInterfaces> list;
    return list;
}

ComModule& databasesModule()
{
    // Registered under a name no file has, as the host's own classes are.
    static ComModule module(QStringLiteral("<in-process>/GeldarroDatabases"), databasesTypeLib());
    return module;
}

} // namespace

void registerDatabaseClasses()
{
    static const bool added = [] {
        // The library's units load as a program using them would load them:
        // the formats a document may be written in, then the ".gdi" type.
        InitializePrpStrmsOld();
        InitializePrpStrmsBin();
        InitializePrpStrmsXML();
        InitializeDbDefs();
        databasesModule().addFactory(QUuid(QStringLiteral("{5B2E7A11-3C41-4F6D-9A85-1E07D4C3B921}")),
            QStringLiteral("TCDatabaseInterfaces"), QStringLiteral("Интерфейсы с БД"), Instancing::MultiInstance, [] {
                if (!hostList()) {
                    hostList() = std::make_unique<THostDatabaseInterfaces>();
                }
                return ComPtr<IUnknown>(GetAutomationObject(*hostList()).get());
            });
        return true;
    }();
    Q_UNUSED(added);
    OleCheck(databasesModule().registerServer());
}

QStringList releaseDatabaseInterfaces()
{
    QStringList failures;
    if (std::unique_ptr<THostDatabaseInterfaces> list = std::move(hostList())) {
        // One at a time: a document whose closing fails is closed all the same, and so are the others.
        while (list->Count() > 0) {
            try {
                list->CloseInterface(list->Count() - 1);
            } catch (const Exception& e) {
                if (!e.message().isEmpty()) {
                    failures.append(e.message());
                }
            }
        }
    }
    return failures;
}

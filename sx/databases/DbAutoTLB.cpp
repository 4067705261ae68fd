#include "sx/databases/DbAutoTLB.h"

#include "sx/databases/AutoComp.h"
#include "sx/databases/BrowserAuto.h"
#include "sx/databases/DbDefsAuto.h"
#include "sx/databases/DbKindsAuto.h"

const GUID& LIBID_Databases()
{
    static const GUID id(QStringLiteral("{5B2E7A10-3C41-4F6D-9A85-1E07D4C3B921}"));
    return id;
}

ComPtr<ITypeLib> databasesTypeLib()
{
    static const ComPtr<ITypeLib> lib = [] {
        TypeLibBuilder lib(QStringLiteral("Databases"), LIBID_Databases(), 1, 0,
            QString::fromUtf16(u"Связанные базы данных и браузер данных 1.0"));
        TCField::Describe(lib);
        TCDataset::Describe(lib);
        TCBrowserItem::Describe(lib);
        TCBrowserItems::Describe(lib);
        TCCalcField::Describe(lib);
        TCCalcFields::Describe(lib);
        TCDatabaseInterface::Describe(lib);
        TCLinkedDatabaseItem::Describe(lib);
        TCLinkedDatabaseFolder::Describe(lib);
        TCLinkedDatabase::Describe(lib);
        TCLinkedDataset::Describe(lib);
        DescribeKindTwins(lib);
        TCDatabaseInterfaces::Describe(lib);
        return lib.build();
    }();
    return lib;
}

/*
 * Makes the COM type library of the database twins and supplies the zero answers given for a twin
 * whose object is gone. Each twin class adds its own interface to one shared TypeLibBuilder, and
 * the library is built after the last of them has done so. The library and its identifier live in
 * function-local statics, so the first caller has them made and later callers get the same
 * objects.
 */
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
    // The lambda runs at the first call only, and the language lets just one thread initialise the
    // static.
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

OleVariant TwinGoneValue(InvokeKind kind, const TypeDesc& type)
{
    // For a put the type tells what it takes, not what it answers, so puts leave before the type
    // is looked at.
    if (kind == InvokeKind::PropertyPut || kind == InvokeKind::PropertyPutRef) {
        return {};
    }
    switch (type.vt) {
    case varSmallint:
        return OleVariant(std::int16_t(0));
    case varInteger:
        return OleVariant(std::int32_t(0));
    case varSingle:
        return OleVariant(0.0f);
    case varDouble:
        return OleVariant(0.0);
    case varOleStr:
        return OleVariant(QString());
    case varDispatch:
        return OleVariant(ComPtr<IDispatch>());
    case varBoolean:
        return OleVariant(false);
    case varByte:
        return OleVariant(std::uint8_t(0));
    case varWord:
        return OleVariant(std::uint16_t(0));
    case varLongWord:
        return OleVariant(std::uint32_t(0));
    case varInt64:
        return OleVariant(std::int64_t(0));
    default:
        return {};
    }
}

/*
 * Builds a small COM server module around one echo object, for tests that need a real module. The
 * type library describes the interface, the dispatch table ties its ids to the methods of TEcho,
 * and the module object holds the factories that create it. Loading the module runs the static
 * initialiser, which registers two factories; the exports at the end work on the same module
 * object.
 */
#include "ComTestServer.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/ComExports.h"
#include "platform/com/DispatchImpl.h"

namespace {

ComPtr<ITypeLib> echoTypeLib()
{
    // Built on the first call and then shared. Being local to the function, it is ready even when
    // a static initialiser asks for it.
    static const ComPtr<ITypeLib> lib = [] {
        TypeLibBuilder builder(
            QStringLiteral("ComTestServer"), echoTypeLibId(), 1, 2, QStringLiteral("Test server 1.2"));
        // Ids 1 and 2 here must stay the ids used in the dispatch table of TEcho.
        builder.addInterface(QStringLiteral("IEcho"), IEcho::iid(), QStringLiteral("Echo"))
            .method(1, QStringLiteral("Echo"), {{QStringLiteral("Value"), varVariant}}, varVariant)
            .propertyGet(2, QStringLiteral("Calls"), varInteger);
        builder.addCoClass(
            QStringLiteral("Echo"), echoClassId(), QStringLiteral("Echo object"), {QStringLiteral("IEcho")});
        // The final false goes with Instancing::Internal, which the factory of this class is given
        // below.
        builder.addCoClass(QStringLiteral("Hidden"), hiddenClassId(), QStringLiteral("Hidden object"),
            {QStringLiteral("IEcho")}, {}, false);
        return builder.build();
    }();
    return lib;
}

class TEcho : public TAutoObject<TEcho, IEcho>
{
public:
    static const DispatchTable<TEcho>& dispatchTable()
    {
        // One table serves all TEcho objects.
        static const DispatchTable<TEcho> table(echoTypeLib(), IEcho::iid(),
            {
                dispMethod(1, &TEcho::Echo),
                dispGet(2, &TEcho::get_Calls),
            });
        return table;
    }

    HRESULT Echo(const OleVariant& value, OleVariant* result) override
    {
        return safeCall([&] {
            // Counted before the copy, so the call counts whatever the copy does.
            ++m_calls;
            *result = value;
        });
    }
    HRESULT get_Calls(std::int32_t* count) override
    {
        *count = m_calls;
        return S_OK;
    }

private:
    std::int32_t m_calls = 0;
};

ComModule& serverModule()
{
    // The address of a function inside this module leads to the module's own path, not to that of
    // the program that loaded it.
    static ComModule module(modulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)), echoTypeLib());
    return module;
}

// Factories are created when the module loads, as a server does at its initialisation.
const bool s_factoriesCreated = [] {
    serverModule().addFactory<TEcho>(echoClassId(), QStringLiteral("Echo"), QStringLiteral("Echo object"));
    // The same TEcho under a second class id; only the identity and the instancing differ.
    serverModule().addFactory<TEcho>(
        hiddenClassId(), QStringLiteral("Hidden"), QStringLiteral("Hidden object"), Instancing::Internal);
    return true;
}();

} // namespace

TV_DEFINE_COM_SERVER_EXPORTS(serverModule())

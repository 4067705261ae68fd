#include "plugin/PNComServer.h"

#include "platform/com/DispatchImpl.h"
#include "plugin/PNTexts.h"
#include "plugin/Torrevane_TLB.h"

#include <QFile>

#include <memory>

namespace {

std::unique_ptr<ComModule> s_comModule;

// Stands in for the pipe-network classes until the object model implements
// them: an automation object of the interface with no members yet.
template<class I> class TPipeNetPlaceholder : public TAutoObject<TPipeNetPlaceholder<I>, I>
{
public:
    TPipeNetPlaceholder() = default;

    static const DispatchTable<TPipeNetPlaceholder>& dispatchTable()
    {
        static const DispatchTable<TPipeNetPlaceholder> table(TorrevaneTypeLib(), I::iid(), {});
        return table;
    }
};

template<class I>
void addFactory(
    ComModule& module, const CLSID& clsid, const QString& className, const QString& description, Instancing instancing)
{
    try {
        module.addFactory(clsid, className, description, instancing,
            TComClassFactory::creatorOf<TPipeNetPlaceholder<I>>(), ThreadingModel::Single);
    } catch (...) {
        // A class without a factory is missing from the server; the others still serve.
    }
}

QStringList processArguments()
{
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList arguments;
    for (const QByteArray& argument : file.readAll().split('\0')) {
        if (!argument.isEmpty()) {
            arguments.append(QString::fromLocal8Bit(argument));
        }
    }
    return arguments;
}

} // namespace

bool IsUnregistrationCommandLine(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if ((argument.startsWith(u'/') || argument.startsWith(u'-'))
            && argument.mid(1).compare(QStringLiteral("unregserver"), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

void CreateTorrevaneComServer(const QString& modulePath)
{
    try {
        s_comModule = std::make_unique<ComModule>(modulePath, BuildTorrevaneTypeLib());
    } catch (...) {
        return;
    }
    ComModule& module = *s_comModule;
    addFactory<IPipeNet>(module, CLSID_PipeNet(), persistentText(u"PipeNet"), persistentText(u"Трубопроводная сеть"),
        Instancing::MultiInstance);
    addFactory<IPipeNetNode>(module, CLSID_PipeNetNode(), persistentText(u"PipeNetNode"),
        persistentText(u"Узел трубопроводной сети"), Instancing::Internal);
    addFactory<IPipeNetRib>(module, CLSID_PipeNetRib(), persistentText(u"PipeNetRib"),
        persistentText(u"Ребро трубопроводной сети"), Instancing::Internal);
    addFactory<IPipeNetPart>(module, CLSID_PipeNetPart(), persistentText(u"PipeNetPart"),
        persistentText(u"Элемент трубопроводной сети"), Instancing::Internal);

    try {
        if (IsUnregistrationCommandLine(processArguments())) {
            module.unregisterServer();
        } else {
            module.registerServer();
        }
    } catch (...) {
    }
}

void FreeTorrevaneComServer()
{
    s_comModule.reset();
}

ComModule* TorrevaneComModule()
{
    return s_comModule.get();
}

ComPtr<ITypeLib> TorrevaneTypeLib()
{
    return s_comModule ? ComPtr<ITypeLib>(s_comModule->typeLib()) : ComPtr<ITypeLib>();
}

/*
 * Holds the process's one COM module for the plug-in's classes. Creation builds the module, adds a
 * factory for each of four classes, then registers or unregisters the server as the process's own
 * command line asks. Only the network class can be created through its factory; the other three
 * get one that raises. Failures along the way are swallowed, so callers learn of a missing module
 * only by a null from the accessor.
 */
#include "plugin/PNComServer.h"

#include "plugin/PNTexts.h"
#include "plugin/PipeNets.h"
#include "plugin/Torrevane_TLB.h"

#include <QFile>

#include <memory>

namespace {

// Null until a creation succeeds and again after the release.
std::unique_ptr<ComModule> s_comModule;

// Nodes and ribs come only from their network (AddNode, AddRib); their
// classes have factories, as the server has always had, that refuse.
ComPtr<IUnknown> refuseCreation()
{
    throw EPipeNetError(QStringLiteral("Узлы и рёбра создаются только методами сети AddNode и AddRib"));
}

void addFactory(ComModule& module, const CLSID& clsid, const QString& className, const QString& description,
    Instancing instancing, TComClassFactory::Creator creator)
{
    try {
        module.addFactory(clsid, className, description, instancing, std::move(creator), ThreadingModel::Single);
    } catch (...) {
        // A class without a factory is missing from the server; the others still serve.
    }
}

QStringList processArguments()
{
    // The kernel ends each argument with a NUL, so the split leaves an empty last piece, dropped
    // below.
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

// Matches one leading / or - and the word in any case: "/UnRegServer" does, "--unregserver" does
// not, since "-unregserver" is left after the first character.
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
        s_comModule = std::make_unique<ComModule>(modulePath, TorrevaneTypeLib());
    } catch (...) {
        return;
    }
    ComModule& module = *s_comModule;
    addFactory(module, CLSID_PipeNet(), persistentText(u"PipeNet"), persistentText(u"Трубопроводная сеть"),
        Instancing::MultiInstance, TComClassFactory::creatorOf<TPipeNet>());
    addFactory(module, CLSID_PipeNetNode(), persistentText(u"PipeNetNode"), persistentText(u"Узел трубопроводной сети"),
        Instancing::Internal, refuseCreation);
    addFactory(module, CLSID_PipeNetRib(), persistentText(u"PipeNetRib"), persistentText(u"Ребро трубопроводной сети"),
        Instancing::Internal, refuseCreation);
    addFactory(module, CLSID_PipeNetPart(), persistentText(u"PipeNetPart"),
        persistentText(u"Элемент трубопроводной сети"), Instancing::Internal, refuseCreation);

    // A failure here leaves the module and its factories in place.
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

// The module stays owned here: the pointer dangles after FreeTorrevaneComServer.
ComModule* TorrevaneComModule()
{
    return s_comModule.get();
}

#pragma once

// Class factories and the modules that own them.
//
// A module (the plug-in, a test server, the host itself) keeps one ComModule
// for its life, created at load with the module's file and its type library,
// and adds a factory for each class:
//
//   ComModule& torrevaneModule()
//   {
//       static ComModule module(modulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)), torrevaneTypeLib());
//       return module;
//   }
//   torrevaneModule().addFactory<TPipeNet>(CLSID_PipeNet, u"PipeNet"_s, u"Трубопроводная сеть"_s);
//   torrevaneModule().addFactory<TPipeNetNode>(CLSID_PipeNetNode, u"PipeNetNode"_s, {}, Instancing::Internal);
//
// Its four exports are then one line each (ComExports.h). Internal classes
// are not handed out to clients and not registered; the module creates them
// itself (ComClassManager::createObject or directly).

#include "platform/com/ComObj.h"
#include "platform/com/TypeInfo.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

struct IClassFactory : IUnknown
{
    TV_INTERFACE_IID("{00000001-0000-0000-C000-000000000046}")

    // CLASS_E_NOAGGREGATION when outer is given: our objects are never aggregated.
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    // Keeps the server loaded between calls (DllCanUnloadNow answers S_FALSE while locked).
    virtual HRESULT LockServer(bool lock) = 0;
};

enum class Instancing {
    Internal, // created by the module only
    SingleInstance, // creatable by clients, one client an object
    MultiInstance, // creatable by clients
};

enum class ThreadingModel { Single, Apartment, Free, Both };

QString threadingModelName(ThreadingModel model);

class TComClassFactory : public TComObject<IClassFactory>
{
public:
    using Creator = std::function<ComPtr<IUnknown>()>;

    TComClassFactory(const CLSID& clsid, QString className, QString progId, QString description, Instancing instancing,
        ThreadingModel threadingModel, Creator creator);

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(bool lock) override;

    // Creates an object whatever the instancing; raises what the class's creation raises.
    ComPtr<IUnknown> createObject() const;

    const CLSID& classId() const { return m_clsid; }
    const QString& className() const { return m_className; }
    const QString& progId() const { return m_progId; }
    const QString& description() const { return m_description; }
    Instancing instancing() const { return m_instancing; }
    ThreadingModel threadingModel() const { return m_threadingModel; }
    bool isCreatable() const { return m_instancing != Instancing::Internal; }
    // The outgoing interface the module's type library names for the class; null when none.
    const IID& eventIid() const { return m_eventIid; }
    void setEventIid(const IID& iid) { m_eventIid = iid; }

    // The creator of a TComObject class: makeComObject<T>().
    template<class T> static Creator creatorOf()
    {
        return [] { return ComPtr<IUnknown>(makeComObject<T>()->unknown()); };
    }

private:
    CLSID m_clsid;
    QString m_className;
    QString m_progId;
    QString m_description;
    Instancing m_instancing;
    ThreadingModel m_threadingModel;
    Creator m_creator;
    IID m_eventIid;
};

class ComModule
{
public:
    // modulePath is the file the module was loaded from (modulePathOf of an
    // address inside it); it is what registration records and what a client's
    // creation finds the module by.
    explicit ComModule(QString modulePath, ComPtr<ITypeLib> typeLib = {});
    ~ComModule();
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    // The ProgID of a creatable class is "<type library>.<class name>", or the
    // class name when the module has no type library. Replaces a factory of the same CLSID.
    TComClassFactory& addFactory(const CLSID& clsid, const QString& className, const QString& description,
        Instancing instancing, TComClassFactory::Creator creator,
        ThreadingModel threadingModel = ThreadingModel::Apartment);
    template<class T>
    TComClassFactory& addFactory(const CLSID& clsid, const QString& className, const QString& description,
        Instancing instancing = Instancing::MultiInstance, ThreadingModel threadingModel = ThreadingModel::Apartment)
    {
        return addFactory(clsid, className, description, instancing, TComClassFactory::creatorOf<T>(), threadingModel);
    }

    const QString& modulePath() const { return m_modulePath; }
    ITypeLib* typeLib() const { return m_typeLib.get(); }
    TComClassFactory* factory(const CLSID& clsid) const;
    std::vector<TComClassFactory*> factories() const;

    // The bodies of the module's exports.
    // The factory of a creatable class; CLASS_E_CLASSNOTAVAILABLE for another or an internal one.
    HRESULT getClassObject(const CLSID& clsid, const IID& iid, void** object) const;
    // S_OK when no object of ours is alive and no client locks the server.
    HRESULT canUnloadNow() const;
    // Records the creatable classes and the type library in the class registry
    // (ClassRegistry.h); SELFREG_E_CLASS or SELFREG_E_TYPELIB with error information on failure.
    HRESULT registerServer() const;
    // Removes what registerServer records; the same failures.
    HRESULT unregisterServer() const;

private:
    QString m_modulePath;
    ComPtr<ITypeLib> m_typeLib;
    std::vector<ComPtr<TComClassFactory>> m_factories;
};

// The file of the loaded module that holds address (an export of the module, say).
QString modulePathOf(const void* address);

// The modules alive in the process and their factories.
class ComClassManager
{
public:
    // The module loaded from path (compared as canonical paths); null when none.
    static ComModule* moduleOfPath(const QString& path);
    // A factory of any module by class name (case-insensitive) or CLSID; null when none.
    static TComClassFactory* findFactory(const QString& className);
    static TComClassFactory* findFactory(const CLSID& clsid);
    // The factory of a class, for an object that needs it to exist. Raises EOleError
    // "Фабрика объектов для класса %s отсутствует" when no module has one.
    static TComClassFactory& requireFactory(const QString& className);
    // A type library a module of the process carries; null when none.
    static ComPtr<ITypeLib> findTypeLib(const GUID& guid, std::uint16_t majorVersion);
    // Creates an object by its class name, internal classes included (requireFactory).
    static ComPtr<IUnknown> createObject(const QString& className);

private:
    friend class ComModule;
    static void add(ComModule* module);
    static void remove(ComModule* module);
};

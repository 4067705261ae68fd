#pragma once

// The host side of the macro binding. The macro component it was made for is
// not part of this system and nothing activates the binding: it stays
// inactive for the life of the process, so its wait procedure only waits,
// running a macro does nothing, and a project whose component interface is
// not set lists no macros. The rules the toolbars rely on (module prefix,
// module lookup, the answers to the component's callbacks) are kept so that
// an activation elsewhere would find them in place.

#include "platform/com/ComBase.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

// What the binding needs of a loaded macro project of the component.
class IMacroProjectAccess
{
public:
    virtual ~IMacroProjectAccess() = default;
    virtual int ModuleCount() const = 0;
    // index from 1.
    virtual QString ModuleName(int index) const = 0;
    struct Member
    {
        QString name;
        int kind = 0; // 4: a procedure that can be run
        int flag = 0; // must be 0 to be listed
        int hidden = 0; // must be 0 to be listed
    };
    virtual QList<Member> ModuleMembers(int index) const = 0;
    virtual void RunMacro(int moduleIndex, const QString& name, const void* argument) = 0;
};

// A macro project as the toolbar set and the common setting hold it: its
// component interface is empty while the project is not loaded.
struct TMacroProject
{
    std::shared_ptr<IMacroProjectAccess> ApcProject;
};

using TMacroEventHandler = std::function<void(QObject* sender, const QString& text, bool& handled, int argument)>;

class TVbaManager
{
public:
    TVbaManager();
    ~TVbaManager();

    bool Active() const { return m_active; }

    // Wait procedure of the forms layer: the component's turn (never: the
    // binding is inactive), then the wait for the next events.
    void WaitProc();

    // Callbacks of the component.
    // Runs host code through the macro-event handler: S_OK when it handled the text, else E_FAIL.
    HRESULT RequestHostCode(const QString& text, int argument, int third);
    // Disables every visible and enabled top-level window and remembers them.
    HRESULT PushModal();
    // Enables the windows of the last push that still exist; S_OK also without any push.
    HRESULT PopModal();
    int ModalDepth() const { return int(m_modalStack.size()); }

    void SetMacroEventHandler(TMacroEventHandler handler) { m_macroEvent = std::move(handler); }

    // Deactivation (also on destruction); nothing while inactive.
    void Deactivate();

private:
    bool m_active = false;
    TMacroEventHandler m_macroEvent;
    QList<QList<QPointer<QWidget>>> m_modalStack;
};

// The process-wide binding, created on the first call.
TVbaManager& VbaManager();
// Installs the binding's wait procedure as the forms layer's message-wait hook (at module load).
void InstallMacroHostWaitHook();

// The binding is active and the project's component interface is set.
bool IsMacroHostActive(const TMacroProject* project);
// Runs macro Name of the project; nothing unless the host is active.
void RunMacro(const TMacroProject* project, const QString& name, const void* argument = nullptr);
// The module of Name ("Module.Macro" or the first module for a bare name), from 1;
// name loses its module part. 0 when the project has no such module.
int ResolveMacroModule(const TMacroProject* project, QString& name);
// Every runnable macro "Module.Macro" of the project; with the separator
// option "[Разделитель]" last.
void ListMacros(const TMacroProject* project, QStringList& list, bool addSeparator);
// The hint of a dropped macro: the text after the first "." when the part
// before it names the project's first module, else the whole text.
QString MacroModulePrefix(const QString& text, const TMacroProject* project);

inline const QString& MacroSeparatorText()
{
    static const QString text = QStringLiteral("[Разделитель]");
    return text;
}

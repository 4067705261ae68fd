/*
 * Links toolbar commands to the procedures of a macro project and answers the component's
 * callbacks. The one process-wide manager holds the active flag, the macro-event handler and a
 * stack of disabled windows. RunMacro passes IsMacroHostActive, then ResolveMacroModule, before it
 * calls the project, while listing and name lookup need only a set project interface. Modules
 * count from 1, which leaves 0 free for "not found".
 */
#include "sx/controls/VbaManag.h"

#include "sx/controls/Forms2.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QGuiApplication>
#include <QThread>

TVbaManager::TVbaManager() = default;

TVbaManager::~TVbaManager()
{
    Deactivate();
}

void TVbaManager::WaitProc()
{
    // The component's idle turn would come here once an activation sets its
    // manager interface; the binding stays inactive, so only the wait remains.
    if (QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher()) {
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    }
}

HRESULT TVbaManager::RequestHostCode(const QString& text, int argument, int third)
{
    Q_UNUSED(argument);
    if (!m_macroEvent) {
        return E_FAIL;
    }
    bool handled = false;
    // An exception from the handler must not reach the component, so it becomes the same E_FAIL as
    // an unhandled text.
    try {
        m_macroEvent(nullptr, text, handled, third);
    } catch (...) {
        return E_FAIL;
    }
    return handled ? S_OK : E_FAIL;
}

HRESULT TVbaManager::PushModal()
{
    QList<QPointer<QWidget>> disabled;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Windows that are already disabled are not recorded, so nested pushes undo correctly:
            // if the first push took A and B and the second only dialog C, the next PopModal
            // enables C alone.
            if (window->isVisible() && window->isEnabled()) {
                window->setEnabled(false);
                disabled.append(window);
            }
        }
    }
    // Pushed even when empty, so that every push has its own entry for PopModal to take.
    m_modalStack.append(disabled);
    return S_OK;
}

HRESULT TVbaManager::PopModal()
{
    if (m_modalStack.isEmpty()) {
        return S_OK;
    }
    for (const QPointer<QWidget>& window : m_modalStack.takeLast()) {
        if (window) {
            window->setEnabled(true);
        }
    }
    return S_OK;
}

void TVbaManager::Deactivate()
{
    m_active = false;
}

TVbaManager& VbaManager()
{
    static TVbaManager manager;
    return manager;
}

void InstallMacroHostWaitHook()
{
    // The manager is looked up at each wait, so installing the hook does not create it.
    SetMessageWaitHook([] { VbaManager().WaitProc(); });
}

bool IsMacroHostActive(const TMacroProject* project)
{
    return VbaManager().Active() && project && project->ApcProject;
}

int ResolveMacroModule(const TMacroProject* project, QString& name)
{
    if (!project || !project->ApcProject) {
        return 0;
    }
    const IMacroProjectAccess& apc = *project->ApcProject;
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        return apc.ModuleCount() > 0 ? 1 : 0;
    }
    const QString module = name.left(dot);
    // The name is cut before the search and stays cut when 0 is returned. Only the first dot
    // counts: "Tools.Print.All" gives module "Tools" and name "Print.All".
    name = name.mid(dot + 1);
    for (int i = 1; i <= apc.ModuleCount(); ++i) {
        if (apc.ModuleName(i).compare(module, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return 0;
}

void RunMacro(const TMacroProject* project, const QString& name, const void* argument)
{
    if (!IsMacroHostActive(project)) {
        return;
    }
    // A copy, because ResolveMacroModule removes the module part from the string it is given.
    QString macro = name;
    const int module = ResolveMacroModule(project, macro);
    if (module > 0) {
        project->ApcProject->RunMacro(module, macro, argument);
    }
}

void ListMacros(const TMacroProject* project, QStringList& list, bool addSeparator)
{
    list.clear();
    if (project && project->ApcProject) {
        const IMacroProjectAccess& apc = *project->ApcProject;
        for (int module = 1; module <= apc.ModuleCount(); ++module) {
            const QString moduleName = apc.ModuleName(module);
            for (const IMacroProjectAccess::Member& member : apc.ModuleMembers(module)) {
                if (member.kind == 4 && member.flag == 0 && member.hidden == 0) {
                    list.append(moduleName + QLatin1Char('.') + member.name);
                }
            }
        }
    }
    // Independent of the project: without one the list holds just the separator.
    if (addSeparator) {
        list.append(MacroSeparatorText());
    }
}

QString MacroModulePrefix(const QString& text, const TMacroProject* project)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0 || !project || !project->ApcProject) {
        return text;
    }
    const IMacroProjectAccess& apc = *project->ApcProject;
    if (apc.ModuleCount() < 1) {
        return text;
    }
    // Case matters here, unlike in ResolveMacroModule: with first module "Main", "Main.Print"
    // gives "Print" but "main.Print" stays whole.
    return text.left(dot) == apc.ModuleName(1) ? text.mid(dot + 1) : text;
}

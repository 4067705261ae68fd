/*
 * Checks the plug-in manager's lookups and the binding between macros and a macro project. The
 * manager is global, so its test empties it at the start and at the end. The macro tests put a
 * fake project of two modules behind TMacroProject and look at how names are listed, split and
 * resolved. The last test calls the manager's callbacks directly and reads their result codes.
 */
#include "sx/controls/Plugins.h"
#include "sx/controls/VbaManag.h"

#include <QWidget>

#include <gtest/gtest.h>

TEST(PluginManager, AnswersByNameIgnoringCase)
{
    FreePluginManager();
    // A null name counts as loaded even while the manager holds no records.
    EXPECT_TRUE(PluginManager().IsPluginLoaded(QString()));
    EXPECT_FALSE(PluginManager().IsPluginLoaded(QStringLiteral("Гидравлика")));
    PluginManager().AddPlugin(QStringLiteral("гидравлика"), true);
    PluginManager().AddPlugin(QStringLiteral("Labels"), false);
    // Ignoring case must work for Cyrillic letters too, not just for Latin ones.
    EXPECT_TRUE(PluginManager().IsPluginLoaded(QStringLiteral("ГИДРАВЛИКА")));
    // False means either unknown or known but not loaded; FindPlugin below tells the two apart.
    EXPECT_FALSE(PluginManager().IsPluginLoaded(QStringLiteral("labels")));
    ASSERT_NE(PluginManager().FindPlugin(QStringLiteral("LABELS")), nullptr);
    EXPECT_EQ(PluginManager().Count(), 2);
    FreePluginManager();
    EXPECT_EQ(PluginManager().Count(), 0);
}

namespace {

// A loaded macro project of two modules.
class FakeProject : public IMacroProjectAccess
{
public:
    int ModuleCount() const override { return 2; }
    QString ModuleName(int index) const override
    {
        // Modules are counted from 1: index 1 is Main and 2 is Tools.
        return index == 1 ? QStringLiteral("Main") : QStringLiteral("Tools");
    }
    QList<Member> ModuleMembers(int index) const override
    {
        if (index == 1) {
            // Only Run is listed as a macro. Hidden differs from it in the last number and Field
            // in the first, so each of them tests one ground for leaving a member out.
            return {{QStringLiteral("Run"), 4, 0, 0}, {QStringLiteral("Hidden"), 4, 0, 1},
                {QStringLiteral("Field"), 2, 0, 0}};
        }
        return {{QStringLiteral("Clean"), 4, 0, 0}};
    }
    void RunMacro(int, const QString&, const void*) override { ++runs; }
    int runs = 0;
};

} // namespace

TEST(MacroBinding, StaysInactiveAndRunsNothing)
{
    // The test keeps its own share of the fake so that it can read the counter afterwards.
    auto fake = std::make_shared<FakeProject>();
    TMacroProject project {fake};
    EXPECT_FALSE(VbaManager().Active());
    EXPECT_FALSE(IsMacroHostActive(&project));
    // The project is loaded and the macro exists, yet the call must end quietly because the host
    // is not active.
    RunMacro(&project, QStringLiteral("Main.Run"));
    EXPECT_EQ(fake->runs, 0);
}

TEST(MacroBinding, ListsModuleQualifiedMacros)
{
    TMacroProject project {std::make_shared<FakeProject>()};
    QStringList macros;
    // Names come in module order, and with true the list ends with the separator entry.
    ListMacros(&project, macros, true);
    EXPECT_EQ(macros,
        (QStringList {QStringLiteral("Main.Run"), QStringLiteral("Tools.Clean"), QStringLiteral("[Разделитель]")}));
    TMacroProject unloaded;
    // The list still holds the three entries from above; the call must empty it, not add to it.
    ListMacros(&unloaded, macros, false);
    EXPECT_TRUE(macros.isEmpty());
}

TEST(MacroBinding, ModulePrefixAndModuleLookup)
{
    TMacroProject project {std::make_shared<FakeProject>()};
    EXPECT_EQ(MacroModulePrefix(QStringLiteral("Main.Run"), &project), QStringLiteral("Run"));
    // Only the first module's name is cut off: Main.Run becomes Run, while Tools.Clean stays
    // whole.
    EXPECT_EQ(MacroModulePrefix(QStringLiteral("Tools.Clean"), &project), QStringLiteral("Tools.Clean"));
    EXPECT_EQ(MacroModulePrefix(QStringLiteral("Run"), &project), QStringLiteral("Run"));
    EXPECT_EQ(MacroModulePrefix(QStringLiteral("Main.Run"), nullptr), QStringLiteral("Main.Run"));
    QString name = QStringLiteral("Tools.Clean");
    // The name is passed by reference and loses its module part, so Tools.Clean gives 2 and leaves
    // Clean. A bare Run gives 1 and stays unchanged.
    EXPECT_EQ(ResolveMacroModule(&project, name), 2);
    EXPECT_EQ(name, QStringLiteral("Clean"));
    name = QStringLiteral("Run");
    EXPECT_EQ(ResolveMacroModule(&project, name), 1);
    EXPECT_EQ(name, QStringLiteral("Run"));
}

TEST(MacroBinding, CallbacksAnswerAsTheComponentExpects)
{
    TVbaManager manager;
    // With no handler set the request fails; with one, the handled flag decides between S_OK and
    // E_FAIL.
    EXPECT_EQ(manager.RequestHostCode(QStringLiteral("x"), 0, 0), E_FAIL);
    manager.SetMacroEventHandler(
        [](QObject*, const QString& text, bool& handled, int) { handled = text == QStringLiteral("ok"); });
    EXPECT_EQ(manager.RequestHostCode(QStringLiteral("ok"), 0, 0), S_OK);
    EXPECT_EQ(manager.RequestHostCode(QStringLiteral("no"), 0, 0), E_FAIL);
    // Popping without a push answers success and changes nothing.
    EXPECT_EQ(manager.PopModal(), S_OK);
    QWidget window;
    window.show();
    // A push disables the application's open window and the matching pop enables it again.
    EXPECT_EQ(manager.PushModal(), S_OK);
    EXPECT_FALSE(window.isEnabled());
    EXPECT_EQ(manager.PopModal(), S_OK);
    EXPECT_TRUE(window.isEnabled());
    // Still 0 after one pop too many, so the unmatched pop did not take the depth below zero.
    EXPECT_EQ(manager.ModalDepth(), 0);
}

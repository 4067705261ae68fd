/*
 * Checks the form that lists the plug-ins known to the global plug-in manager. The fixture fills
 * the manager with three records before a form is made, as the form reads them when it opens.
 * Selecting a row drives the notice label and the About button, and the About callbacks count
 * their calls in the fixture.
 */
#include "sx/controls/PluginManagerForm.h"
#include "sx/controls/Plugins.h"
#include "tests/main/PictureCompare.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// The records cover three cases: loaded with an About, not loaded but with an About, and loaded
// without one. So each reason for a disabled button is tested apart from the other.
class PluginManagerFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager is global and may still hold records of an earlier test.
        FreePluginManager();
        TPluginRecord& loaded = PluginManager().AddPlugin(QStringLiteral("Torrevane"), true);
        loaded.Description = QStringLiteral("Модуль гидравлических расчётов");
        loaded.LegalNotice = QStringLiteral("© Бренновик");
        loaded.FileName = QStringLiteral("/opt/geldarro/bin/Torrevane.plg");
        loaded.About = [this] { ++abouts[0]; };
        TPluginRecord& unloaded = PluginManager().AddPlugin(QStringLiteral("Labels"), false);
        unloaded.About = [this] { ++abouts[1]; };
        PluginManager().AddPlugin(QStringLiteral("Editing"), true);
    }
    // The callbacks hold this fixture's address, so the records go before the fixture does.
    void TearDown() override { FreePluginManager(); }

    int abouts[2] = {0, 0};
};

} // namespace

TEST_F(PluginManagerFormTest, ListsTheRecordsAndOpensOnlyALoadedPluginsAbout)
{
    TPluginManagerForm form;
    ASSERT_EQ(form.PluginsLView->topLevelItemCount(), 3);
    const QTreeWidgetItem* first = form.PluginsLView->topLevelItem(0);
    EXPECT_EQ(first->text(0), QStringLiteral("Torrevane"));
    EXPECT_EQ(first->text(1), QStringLiteral("Модуль гидравлических расчётов"));
    // The column shows the file name without its directory.
    EXPECT_EQ(first->text(3), QStringLiteral("Torrevane.plg"));

    // Row, state shown, about enabled, which about runs.
    struct Case
    {
        int row;
        const char16_t* state;
        bool aboutEnabled;
        int torrevaneAbouts;
        int labelsAbouts;
    };
    // The counts are running totals: About runs once for row 0, and the 1 in the later rows means
    // that nothing was added.
    const Case cases[] = {
        {0, u"загружен", true, 1, 0},
        {1, u"не загружен", false, 1, 0}, // a plug-in that is not loaded cannot answer
        {2, u"загружен", false, 1, 0}, // nothing to show
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        form.PluginsLView->setCurrentItem(form.PluginsLView->topLevelItem(c.row));
        EXPECT_EQ(form.PluginsLView->topLevelItem(c.row)->text(2), QString::fromUtf16(c.state));
        EXPECT_EQ(form.AboutBtn->isEnabled(), c.aboutEnabled);
        // Called directly, since a click on a disabled button would never arrive: the handler
        // itself must refuse.
        form.AboutBtnClick();
        EXPECT_EQ(abouts[0], c.torrevaneAbouts);
        EXPECT_EQ(abouts[1], c.labelsAbouts);
    }
}

TEST_F(PluginManagerFormTest, ADoubleClickOpensTheAboutAndTheNoticeFollowsTheSelection)
{
    TPluginManagerForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The first row is selected from the start, without any call here.
    EXPECT_EQ(form.LabelNotice->text(), QStringLiteral("© Бренновик"));
    QTreeWidgetItem* first = form.PluginsLView->topLevelItem(0);
    Q_EMIT form.PluginsLView->itemDoubleClicked(first, 0);
    EXPECT_EQ(abouts[0], 1);
    form.PluginsLView->setCurrentItem(form.PluginsLView->topLevelItem(1));
    // The Labels record was given no notice, so the text of the row before must be cleared.
    EXPECT_TRUE(form.LabelNotice->text().isEmpty());
    form.PluginsLView->setCurrentItem(first);
    EXPECT_TRUE(form.grab().save(outputPath(QStringLiteral("PluginManagerForm.png"))));
}

TEST_F(PluginManagerFormTest, ARecordRemovedWhileListedIsNoLongerReached)
{
    TPluginManagerForm form;
    EXPECT_TRUE(PluginManager().RemovePlugin(QStringLiteral("TORREVANE")));
    // Removal ignores case, so the call above already took the record and this one finds nothing.
    EXPECT_FALSE(PluginManager().RemovePlugin(QStringLiteral("Torrevane")));
    // The row is still listed, but its record is looked up again and not found, so About has
    // nothing to run.
    EXPECT_EQ(form.SelectedPlugin(), nullptr);
    form.AboutBtnClick();
    EXPECT_EQ(abouts[0], 0);
    // The list follows the manager only when it is filled again: 3 records less 1 leave 2.
    form.FillList();
    EXPECT_EQ(form.PluginsLView->topLevelItemCount(), 2);
}

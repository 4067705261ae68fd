/*
 * Checks the dialog that picks database items by group, both as a bare form and through the modal
 * function SelectDatabaseItemsDialog. A group becomes a tab when it has entries, and the selected
 * tab fills the list. The modal tests queue a callback before the call, which then drives the open
 * dialog from inside its own event loop.
 */
#include "sx/databases/DBItSels.h"

#include "sx/controls/VelkaRes.h"
#include "sx/controls/VelkaResRegs.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The empty group stands in the middle on purpose: tab 1 is then position 2 in this list, so a
// mix-up of tab index and group position shows.
const QList<TImportGroup> s_groups = {
    {QStringLiteral("Таблицы"), 427, {"pipes", "nodes", "valves"}},
    {QStringLiteral("Системные таблицы"), 427, {}},
    {QStringLiteral("Хранимые процедуры"), 428, {"calc", "balance"}},
};

TEST(DBItSels, EmptyGroupsGetNoTab)
{
    TDatabaseItemSelectForm form;
    ASSERT_TRUE(form.SetGroups(s_groups));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Выбор элементов базы данных"));
    ASSERT_EQ(form.TabControl->count(), 2);
    EXPECT_EQ(form.TabControl->tabText(1), QStringLiteral("Хранимые процедуры"));
    EXPECT_EQ(form.ListView->count(), 3);
    EXPECT_FALSE(form.ButtonOk->isEnabled());
    form.ListView->item(1)->setSelected(true);
    EXPECT_TRUE(form.ButtonOk->isEnabled());
    form.resize(360, 240);
    EXPECT_TRUE(form.grab().save(outputPath(QStringLiteral("DatabaseItemSelectForm.png"))));
}

TEST(DBItSels, EntriesShowTheirGroupsImage)
{
    TDatabaseItemSelectForm form;
    form.SetGroups(s_groups);
    // Without the shared image there is nothing to compare, so the test skips instead of failing.
    const QImage table = SharedImageList()->image(427);
    if (table.isNull()) {
        GTEST_SKIP() << "the icon library is not installed";
    }
    // Both sides are brought to one format because QImage compares unequal when the formats
    // differ.
    const QImage shown = form.ListView->item(0)->icon().pixmap(table.size()).toImage();
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), table.convertToFormat(QImage::Format_ARGB32));
    form.TabControl->setCurrentIndex(1);
    EXPECT_FALSE(form.ListView->item(0)->icon().isNull());
}

TEST(DBItSels, ConfirmingGivesTheGroupsPositionAndTheSelectedNames)
{
    // The call below blocks until the dialog closes, so the timer must be set first. An ASSERT in
    // here leaves just the lambda, not the test.
    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<TDatabaseItemSelectForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->TabControl->setCurrentIndex(1);
        form->ListView->item(1)->setSelected(true);
        form->ButtonOk->click();
    });
    // A value the dialog would not return, so that a group left unwritten is noticed.
    int group = -7;
    QStringList selected;
    ASSERT_TRUE(SelectDatabaseItemsDialog(s_groups, group, selected));
    EXPECT_EQ(group, 2);
    EXPECT_EQ(selected, QStringList({"balance"}));
}

TEST(DBItSels, DoubleClickConfirmsOnlyWithASelection)
{
    TDatabaseItemSelectForm form;
    form.SetGroups(s_groups);
    form.ListViewDblClick();
    // 0 is QDialog::Rejected, the result a dialog has before it is accepted.
    EXPECT_EQ(form.result(), 0);
    form.ListView->item(0)->setSelected(true);
    form.ListViewDblClick();
    EXPECT_EQ(form.result(), int(QDialog::Accepted));
}

TEST(DBItSels, CancellingLeavesTheAnswersAndEmptyGroupsAreRefused)
{
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    int group = -7;
    QStringList selected {"kept"};
    EXPECT_FALSE(SelectDatabaseItemsDialog(s_groups, group, selected));
    EXPECT_EQ(group, -7);
    EXPECT_EQ(selected, QStringList({"kept"}));
    // Caught by hand to compare the message as well; reaching FAIL means that nothing was thrown.
    try {
        SelectDatabaseItemsDialog({{QStringLiteral("Таблицы"), 0, {}}}, group, selected);
        FAIL() << "shown";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("В базе данных нет доступных элементов"));
    }
}

} // namespace

// What the main window's menus reach besides the map: the recent maps of
// the File menu (and a moved one found again), the window's toolbars as a
// set the user rearranges and that is kept across runs, and the plug-in
// manager with the plug-in's about window.

#include "ModalWindows.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/app/RecentMaps.h"
#include "host/app/ToolbarDock.h"
#include "host/core/Map.h"
#include "platform/registry/Registry.h"
#include "sx/base/FileManager.h"
#include "sx/compositions/ContVecs.h"
#include "sx/controls/FindFile.h"
#include "sx/controls/PluginManagerForm.h"
#include "sx/controls/Plugins.h"
#include "sx/controls/Splashes.h"
#include "sx/controls/TBarItem.h"
#include "sx/controls/TbarOpts.h"
#include "tests/main/PictureCompare.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "AppTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The form in which the recent list is expected to hold a path: absolute, with "." and ".." taken
// out of the text. Symbolic links are not resolved, so it suits only paths where ".." does not
// follow a link.
QString absolute(const QString& name)
{
    return QDir::cleanPath(QFileInfo(name).absoluteFilePath());
}

// The list lives in the registry, so each test gets an empty one held in memory. It is replaced
// again afterwards, so that no entry reaches the tests that follow.
class RecentMapsTest : public ::testing::Test
{
protected:
    void SetUp() override { Registry::useMemoryStore(); }
    void TearDown() override { Registry::useMemoryStore(); }
};

} // namespace

TEST_F(RecentMapsTest, TheLastOpenedComesFirstOnceAndTheListIsBounded)
{
    struct Step
    {
        const char* add;
        QStringList expected;
    };
    // The steps build on one another: each expected list is what the additions up to and including
    // that step leave, the newest first.
    const Step steps[] = {
        {"/m/a.geojson", {"/m/a.geojson"}},
        {"/m/b.geojson", {"/m/b.geojson", "/m/a.geojson"}},
        {"/m/./a.geojson", {"/m/a.geojson", "/m/b.geojson"}}, // the same file, named otherwise
        {"/m/c.geojson", {"/m/c.geojson", "/m/a.geojson", "/m/b.geojson"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.add);
        RecentMaps::add(QString::fromUtf8(step.add));
        EXPECT_EQ(RecentMaps::load(), step.expected);
    }
    // More names than the list holds, so a, b and c from the steps above are pushed out along with
    // the first of these.
    for (int i = 0; i < 20; ++i) {
        RecentMaps::add(QStringLiteral("/m/n%1.geojson").arg(i));
    }
    const QStringList names = RecentMaps::load();
    ASSERT_EQ(names.size(), RecentMaps::MaxCount);
    EXPECT_EQ(names.first(), QStringLiteral("/m/n19.geojson"));
    // From n19 down to n12 there are 8 names, which ties this line to MaxCount: if the bound
    // changes, the last name expected changes with it.
    EXPECT_EQ(names.last(), QStringLiteral("/m/n12.geojson"));
}

TEST_F(RecentMapsTest, AMovedMapKeepsItsPlaceAndAGoneOneLeaves)
{
    // Added last to first, so the list starts as a, b, c.
    for (const char* name : {"/m/c.geojson", "/m/b.geojson", "/m/a.geojson"}) {
        RecentMaps::add(QString::fromUtf8(name));
    }
    // The new name stands second, where the old one stood. Adding it anew would have put it first.
    RecentMaps::replace(QStringLiteral("/m/b.geojson"), QStringLiteral("/n/b.geojson"));
    EXPECT_EQ(RecentMaps::load(), QStringList({"/m/a.geojson", "/n/b.geojson", "/m/c.geojson"}));
    // Found where another entry already pointed: one entry, in the moved one's place.
    RecentMaps::replace(QStringLiteral("/m/c.geojson"), QStringLiteral("/m/a.geojson"));
    EXPECT_EQ(RecentMaps::load(), QStringList({"/n/b.geojson", "/m/a.geojson"}));
    RecentMaps::remove(QStringLiteral("/n/b.geojson"));
    EXPECT_EQ(RecentMaps::load(), QStringList({"/m/a.geojson"}));
    RecentMaps::clear();
    EXPECT_TRUE(RecentMaps::load().isEmpty());
}

TEST_F(RecentMapsTest, ANameThroughALinkedFolderOpensTheFileItOpenedBefore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("top/sub/real")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("plain")));
    // The target of the link is relative, so it is read from the folder the link lies in. L then
    // leads two levels deeper than its own place suggests, which is what makes ".." after it
    // ambiguous.
    ASSERT_TRUE(QFile::link(QStringLiteral("top/sub/real"), root.filePath(QStringLiteral("L"))));
    struct Row
    {
        const char* given;
        const char* kept; // relative to the folder; the given name itself where empty
    };
    const Row rows[] = {
        // ".." after the link is the parent of top/sub/real, not the folder of L.
        {"L/../m.geojson", ""},
        {"L/./x/../m.geojson", "L/m.geojson"},
        {"plain/../m.geojson", "m.geojson"},
        {"plain//./m.geojson", "plain/m.geojson"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        // Each row starts from an empty list, so the one entry read back is its own.
        RecentMaps::clear();
        // The folder x must exist for the path through it to be followed, and canonicalFilePath()
        // gives an empty string for what is not there.
        ASSERT_TRUE(root.mkpath(QStringLiteral("top/sub/real/x")));
        const QString given = root.filePath(QString::fromUtf8(row.given));
        RecentMaps::add(given);
        // In the first row, cleaning the text would turn L/../m.geojson into m.geojson, while the
        // file system goes to top/sub/m.geojson, so the name has to stay as given. No m.geojson is
        // created, so the check further down compares the folders instead.
        const QString kept = *row.kept ? root.filePath(QString::fromUtf8(row.kept)) : given;
        EXPECT_EQ(RecentMaps::load(), QStringList({kept}));
        // Both names lead to the same folder.
        EXPECT_EQ(QFileInfo(QFileInfo(kept).path()).canonicalFilePath(),
            QFileInfo(QFileInfo(given).path()).canonicalFilePath());
    }
}

TEST_F(RecentMapsTest, WhatTheRegistryHoldsBesidesTheListIsLeftOut)
{
    Registry& registry = Registry::instance();
    const QString key = RecentMaps::registryKey();
    // The values cover what a reader can meet: a good name, an empty one, a number in place of a
    // string, a repeat of the first name, another good name, and an index 9 beyond the 8 the list
    // holds. Reading must pass over the bad ones and go on, since Map5 comes after them and is
    // still expected.
    registry.writeString(RegistryRoot::CurrentUser, key, QStringLiteral("Map1"), QStringLiteral("/m/a.geojson"));
    registry.writeString(RegistryRoot::CurrentUser, key, QStringLiteral("Map2"), QString());
    registry.writeInteger(RegistryRoot::CurrentUser, key, QStringLiteral("Map3"), 7);
    registry.writeString(RegistryRoot::CurrentUser, key, QStringLiteral("Map4"), QStringLiteral("/m/a.geojson"));
    registry.writeString(RegistryRoot::CurrentUser, key, QStringLiteral("Map5"), QStringLiteral("/m/b.geojson"));
    registry.writeString(RegistryRoot::CurrentUser, key, QStringLiteral("Map9"), QStringLiteral("/m/z.geojson"));
    EXPECT_EQ(RecentMaps::load(), QStringList({"/m/a.geojson", "/m/b.geojson"}));
}

namespace {

// The windows start from an empty registry of their own.
class HostMenusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The store is emptied before a window exists, so no recent maps or toolbar layout of an
        // earlier test can be read at its start.
        Registry::useMemoryStore();
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("maps"));
        m_mapFile = m_dir.filePath(QStringLiteral("maps/district.geojson"));
        // The tests rename this map and save it under other names, so they work on a copy in the
        // temporary folder.
        ASSERT_TRUE(copyExample(m_mapFile));
    }

    void TearDown() override
    {
        // The window goes first, while the registry and the other shared state it ran with are
        // still in place. The runner is then cleared because the tests give it lambdas that refer
        // to their local variables, which are gone by now. The search folders are shared by the
        // whole process too.
        m_window.reset();
        SetToolbarDialogRunner({});
        RecentFindFolders().clear();
        Registry::useMemoryStore();
    }

    // Opens a window with the map, or an empty one when no file is given. Calling it again after
    // resetting m_window stands for the next run of the program, because the registry is left as
    // it is in between.
    void openWindow(const QString& mapFile = QString())
    {
        m_window = mapFile.isEmpty() ? std::make_unique<MapMainWindow>(plugin)
                                     : std::make_unique<MapMainWindow>(mapFile, plugin);
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_TRUE(showAndPaint(*m_window));
    }

    // Sends aboutToShow by hand, as opening the menu would, so that the entries are up to date
    // without a popup on the screen. A separator has no text and gives an empty string in the
    // result.
    QStringList recentMenuTexts() const
    {
        QMenu* menu = m_window->recentMapsMenu();
        Q_EMIT menu->aboutToShow();
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            texts.append(action->text());
        }
        return texts;
    }

    // Returns the first toolbar with that object name anywhere below the dock, or null if there is
    // none. The fixed toolbars use their Russian names as object names.
    QToolBar* bar(const QString& name) const
    {
        for (QToolBar* candidate : m_window->toolbarDock()->findChildren<QToolBar*>(name)) {
            return candidate;
        }
        return nullptr;
    }

    QTemporaryDir m_dir;
    QString m_mapFile;
    std::unique_ptr<MapMainWindow> m_window;
};

} // namespace

TEST_F(HostMenusTest, AnOpenedMapLeadsTheRecentMapsAndAMissingOneSaysSo)
{
    // Added before the window opens, so the map opened afterwards comes in above it.
    RecentMaps::add(m_dir.filePath(QStringLiteral("gone.geojson")));
    openWindow(m_mapFile);
    EXPECT_EQ(RecentMaps::load().first(), absolute(m_mapFile));
    // An entry shows its number and the file name without the folder, and a file that is not on
    // the disk is marked. After the entries come the separator, as an empty string, and the
    // command that clears the list.
    EXPECT_EQ(recentMenuTexts(),
        QStringList({QStringLiteral("&1 district.geojson"), QStringLiteral("&2 gone.geojson (файл не найден)"),
            QString(), QStringLiteral("&Очистить список")}));
    // The list sits in the File menu above Выход.
    const QList<QAction*> file = m_window->menuBar()->actions().first()->menu()->actions();
    const qsizetype at = file.indexOf(m_window->recentMapsMenu()->menuAction());
    // indexOf() gives -1 when the menu is not there, and at(at + 1) would then look at the first
    // action instead.
    ASSERT_GE(at, 0);
    EXPECT_TRUE(file.at(at + 1)->isSeparator());

    // The clearing command is the last entry. The list is read again below, which sends
    // aboutToShow once more and so shows the change.
    m_window->recentMapsMenu()->actions().last()->trigger();
    EXPECT_EQ(recentMenuTexts(), QStringList({QStringLiteral("(список пуст)")}));
}

// Geldarro started without a map: an empty window whose Файл › Открыть...
// opens the chosen map in it, and nothing of the map's own before that.
TEST_F(HostMenusTest, AnEmptyWindowOpensTheMapChosenInIt)
{
    openWindow();
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Geldarro"));
    EXPECT_EQ(m_window->statusBar()->currentMessage(), QStringLiteral("Откройте карту: Файл › Открыть... (Ctrl+O)"));
    EXPECT_FALSE(m_window->view());
    auto* open = m_window->findChild<QAction*>(QStringLiteral("FileOpen"));
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->isEnabled());
    // The commands that need a map exist from the start but are disabled, so each is first looked
    // up and only then checked for its state.
    for (const char* mapCommand : {"FileSave", "FileSaveAs", "FileData", "FilePrint"}) {
        auto* command = m_window->findChild<QAction*>(QLatin1String(mapCommand));
        ASSERT_TRUE(command) << mapCommand;
        EXPECT_FALSE(command->isEnabled()) << mapCommand;
    }
    m_window->grab().save(outputPath(QStringLiteral("EmptyMapWindow.png")));

    // The answer is arranged before the command is triggered, because the trigger does not return
    // until the modal dialog has closed.
    answerFileDialog(m_window.get(), m_mapFile);
    open->trigger();
    EXPECT_EQ(m_window->fileName(), m_mapFile);
    ASSERT_TRUE(m_window->view());
    // windowTitle() returns the title as it was set, so "[*]", Qt's place for the mark of unsaved
    // changes, is still in the text.
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Район «Северный»[*] — Geldarro"));
    EXPECT_EQ(RecentMaps::load().first(), absolute(m_mapFile));
    EXPECT_EQ(m_window->statusBar()->currentMessage(), QStringLiteral("Карта «%1» открыта").arg(m_mapFile));
}

TEST_F(HostMenusTest, SaveAsPutsTheNewNameFirst)
{
    openWindow(m_mapFile);
    const QString other = m_dir.filePath(QStringLiteral("maps/other.geojson"));
    ASSERT_TRUE(m_window->saveAs(other));
    // Saving under another name adds an entry and keeps the old one: both files are there.
    EXPECT_EQ(RecentMaps::load(), QStringList({absolute(other), absolute(m_mapFile)}));
}

TEST_F(HostMenusTest, AMovedRecentMapIsFoundThroughTheSearchAndOpened)
{
    const QString moved = m_dir.filePath(QStringLiteral("moved/district.geojson"));
    QDir(m_dir.path()).mkpath(QStringLiteral("moved"));
    ASSERT_TRUE(QFile::rename(m_mapFile, moved));
    // The order of the additions matters: the missing map ends second, below newer.geojson, so its
    // rise to the top after it is found can be seen.
    RecentMaps::add(m_mapFile);
    RecentMaps::add(m_dir.filePath(QStringLiteral("newer.geojson")));
    // Where maps were found before is searched first.
    RecentFindFolders().prepend(m_dir.filePath(QStringLiteral("moved")) + u'/');
    // An empty window, so that opening it adds nothing to the two entries.
    openWindow();

    QString question;
    int hits = 0;
    // The handler is set before openRecent(), which blocks in its dialogs. The second handler is
    // set from inside the first, before the button is clicked, because that click opens the search
    // dialog and does not return until it closes.
    whenModal(m_window.get(), [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_TRUE(box);
        question = box->text();
        whenModal(m_window.get(), [&](QWidget* search) {
            auto* form = qobject_cast<TFindFileForm*>(search);
            ASSERT_TRUE(form);
            // Hits arrive while events are processed, so the loop waits in steps of 10 ms, for 5
            // seconds at most, and leaves at the first one.
            for (int i = 0; i < 500 && form->HitCount() == 0; ++i) {
                QTest::qWait(10);
            }
            hits = form->HitCount();
            form->grab().save(outputPath(QStringLiteral("FindMovedMap.png")));
            form->ChooseBtnClick();
        });
        for (QAbstractButton* button : box->buttons()) {
            // The button is not one of the standard ones of a message box, so it is found by its
            // text, accelerator mark included.
            if (button->text() == QStringLiteral("&Найти...")) {
                button->click();
            }
        }
    });
    m_window->openRecent(m_mapFile);
    // The question shows the path with the separators of the platform, so the name is converted
    // before the comparison.
    EXPECT_TRUE(question.contains(QDir::toNativeSeparators(m_mapFile))) << question.toStdString();
    EXPECT_GE(hits, 1);
    EXPECT_EQ(m_window->fileName(), moved);
    ASSERT_TRUE(m_window->view());
    // The found map takes the moved one's place, then leads as the one opened last.
    EXPECT_EQ(
        RecentMaps::load(), QStringList({absolute(moved), absolute(m_dir.filePath(QStringLiteral("newer.geojson")))}));
}

TEST_F(HostMenusTest, AMissingRecentMapCanBeTakenOffTheListOrLeftAlone)
{
    const QString gone = m_dir.filePath(QStringLiteral("gone.geojson"));
    RecentMaps::add(gone);
    openWindow();
    // The answer, and whether the entry stays.
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("Cancel"), true},
        {QStringLiteral("&Убрать из списка"), false},
    };
    for (const auto& [answer, stays] : cases) {
        SCOPED_TRACE(answer.toStdString());
        whenModal(m_window.get(), [answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_TRUE(box);
            // "Cancel" is only a key of this table. The button is fetched by its standard role,
            // since its caption can depend on the language.
            if (answer == QStringLiteral("Cancel")) {
                box->button(QMessageBox::Cancel)->click();
                return;
            }
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == answer) {
                    button->click();
                }
            }
        });
        m_window->openRecent(gone);
        EXPECT_EQ(RecentMaps::load().contains(absolute(gone)), stays);
        // Neither answer opens a map, so the window stays empty for the next case too.
        EXPECT_FALSE(m_window->view());
    }
}

TEST_F(HostMenusTest, TheToolbarsAreOneSetWhoseLayoutIsKeptAcrossRuns)
{
    openWindow(m_mapFile);
    TDocToolbars* set = m_window->toolbarSet();
    ASSERT_TRUE(set);
    QStringList fixed;
    for (int i = 0; i < set->Count(); ++i) {
        // The set may also hold toolbars of other kinds; the cast keeps those that describe a
        // fixed toolbar.
        if (auto* description = dynamic_cast<TFixedToolbar*>(set->Toolbars(i))) {
            fixed.append(description->Name);
        }
    }
    for (const QString& name : {QStringLiteral("Слои"), QStringLiteral("Режимы"), QStringLiteral("Torrevane")}) {
        EXPECT_TRUE(fixed.contains(name)) << name.toStdString() << " of " << fixed.join(u',').toStdString();
        // The name in the set has to lead to a real toolbar in the dock, since bar() searches by
        // the same string and its result is used below.
        ASSERT_TRUE(bar(name)) << name.toStdString();
    }
    // The dock is the host the toolbars' shared menu looks for.
    EXPECT_EQ(m_window->toolbarDock()->property("toolbarSet").value<QObject*>(), set);

    // In the options dialog: "Слои" unchecked, a user toolbar with the zoom-in mode.
    TContainerModeHandler* zoomIn = m_window->view()->FindModeHandlerByClass(StandardModeClass(cmZoomIn), 0);
    ASSERT_TRUE(zoomIn);
    // The button of the user toolbar refers to its mode by this identifier, so an empty one could
    // not be found again in the next run.
    const QString zoomName = zoomIn->GetModeIdent();
    ASSERT_FALSE(zoomName.isEmpty());
    bool listed = false;
    // The runner takes the place of the modal loop: it receives the dialog ready made, works on it
    // directly and returns the result code. A dialog of another kind is rejected untouched.
    SetToolbarDialogRunner([&](QDialog& dialog) {
        auto* form = qobject_cast<TToolbarOptionsForm*>(&dialog);
        if (!form) {
            return int(QDialog::Rejected);
        }
        for (int row = 0; row < form->ListPanels->count(); ++row) {
            QListWidgetItem* entry = form->ListPanels->item(row);
            if (entry->text() == QStringLiteral("Слои")) {
                // Records that the row was met at all, so that a toolbar missing from the dialog
                // is reported as that.
                listed = true;
                form->ListPanels->setCurrentItem(entry);
                entry->setCheckState(Qt::Unchecked);
            }
        }
        auto* user = new TUserToolbar(form->Set());
        user->Caption = QStringLiteral("Мои режимы");
        user->AddItem(-1, uiViewMode, zoomName, QString(), QString(), -1);
        // Applied from within the dialog, before it is accepted, so the window already shows the
        // change when the pictures are taken.
        form->Set()->ApplyToWindow();
        dialog.show();
        QApplication::processEvents();
        dialog.grab().save(outputPath(QStringLiteral("ToolbarOptions.png")));
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(m_window->customizeToolbars());
    EXPECT_TRUE(listed);
    EXPECT_TRUE(bar(QStringLiteral("Слои"))->isHidden());
    // The fixed toolbars are not of this class, so the one found is the user's own.
    ASSERT_EQ(m_window->toolbarDock()->findChildren<TAcceptToolbar*>().size(), 1);
    QApplication::processEvents();
    m_window->grab().save(outputPath(QStringLiteral("MainWindowToolbars.png")));

    // The next run shows the same.
    m_window.reset();
    // Nothing is reset between the two windows but the window itself, so the second starts from
    // the layout the first has kept.
    openWindow(m_mapFile);
    EXPECT_TRUE(bar(QStringLiteral("Слои"))->isHidden());
    EXPECT_FALSE(bar(QStringLiteral("Режимы"))->isHidden());
    const QList<TAcceptToolbar*> user = m_window->toolbarDock()->findChildren<TAcceptToolbar*>();
    // The list is indexed with first() below, so an empty one must end the test here.
    ASSERT_EQ(user.size(), 1);
    EXPECT_EQ(user.first()->windowTitle(), QStringLiteral("Мои режимы"));
    const QList<TModeToolButton*> buttons = user.first()->findChildren<TModeToolButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.first()->ModeName, zoomName);
    // The button switches the view's mode.
    buttons.first()->click();
    // The handler is looked up again in the new view. The one in zoomIn came from the view of the
    // first window, which no longer exists.
    EXPECT_EQ(m_window->view()->CurrentModeHandler(),
        m_window->view()->FindModeHandlerByClass(StandardModeClass(cmZoomIn), 0));
}

TEST_F(HostMenusTest, AToolbarLayoutCancelledIsNotKept)
{
    openWindow(m_mapFile);
    // Unchecks every toolbar and then rejects the dialog, so whatever the dialog has changed by
    // then must not remain in the window.
    SetToolbarDialogRunner([](QDialog& dialog) {
        if (auto* form = qobject_cast<TToolbarOptionsForm*>(&dialog)) {
            for (int row = 0; row < form->ListPanels->count(); ++row) {
                form->ListPanels->item(row)->setCheckState(Qt::Unchecked);
            }
        }
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(m_window->customizeToolbars());
    EXPECT_FALSE(bar(QStringLiteral("Режимы"))->isHidden());
    EXPECT_FALSE(bar(QStringLiteral("Слои"))->isHidden());
}

namespace {

// The entries of a list widget, as shown.
QStringList texts(const QListWidget* list)
{
    QStringList entries;
    for (int row = 0; row < list->count(); ++row) {
        entries.append(list->item(row)->text());
    }
    return entries;
}

// The command of ListActions captioned caption chosen, in the category of that name.
bool chooseCommand(TToolbarOptionsForm& form, const QString& category, const QString& caption)
{
    const QStringList categories = texts(form.ListView);
    const int row = int(categories.indexOf(category));
    if (row < 0) {
        return false;
    }
    // The commands offered depend on the category, so it is chosen before ListActions is read.
    form.ChooseCategory(row);
    const int command = int(texts(form.ListActions).indexOf(caption));
    // A caption that is not found gives -1, which leaves the list without a current row, and the
    // function returns false. The callers drop the command only when it returns true.
    form.ListActions->setCurrentRow(command);
    return command >= 0;
}

} // namespace

TEST_F(HostMenusTest, TheMenuCommandsAreListedAndADroppedOneIsKeptAcrossRuns)
{
    openWindow(m_mapFile);
    // Filled inside the runner and checked after it has returned. A command that could not be
    // chosen leaves its list empty, which the checks below report.
    QStringList categories;
    QStringList fileCommands;
    QStringList modeCommands;
    SetToolbarDialogRunner([&](QDialog& dialog) {
        auto* form = qobject_cast<TToolbarOptionsForm*>(&dialog);
        if (!form) {
            return int(QDialog::Rejected);
        }
        categories = texts(form->ListView);
        form->AddToolbar();
        // The new toolbar is the last of the set, so it is reached by the count less one.
        form->Set()->Toolbars(form->Set()->Count() - 1)->SetCaption(QStringLiteral("Мои команды"));
        form->ChooseToolbar(0);
        if (chooseCommand(*form, QStringLiteral("Файл"), QStringLiteral("Сохранить"))) {
            fileCommands = texts(form->ListActions);
            // The argument is the place on the toolbar: the save command goes to 0 and the mode
            // below to 1, the order in which boundNames() then returns them.
            form->DropCommand(0);
        }
        if (chooseCommand(*form, QStringLiteral("Режимы"), QStringLiteral("Расчёт"))) {
            modeCommands = texts(form->ListActions);
            form->DropCommand(1);
        }
        form->PageControl->setCurrentWidget(form->SheetCommands);
        dialog.show();
        QApplication::processEvents();
        dialog.grab().save(outputPath(QStringLiteral("ToolbarCommands.png")));
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(m_window->customizeToolbars());
    for (const QString& category : {QStringLiteral("Режимы работы"), QStringLiteral("Файл"), QStringLiteral("Правка"),
             QStringLiteral("Вид"), QStringLiteral("Закладки"), QStringLiteral("Справка"), QStringLiteral("Режимы")}) {
        EXPECT_TRUE(categories.contains(category))
            << category.toStdString() << " of " << categories.join(u',').toStdString();
    }
    // Captions without their accelerators, the separator last.
    ASSERT_FALSE(fileCommands.isEmpty());
    EXPECT_EQ(fileCommands.last(), QStringLiteral("[Разделитель]"));
    // The eight captions below and the separator.
    EXPECT_EQ(fileCommands.size(), 9) << fileCommands.join(u',').toStdString();
    for (const char* caption : {"Выход", "Данные...", "Открыть...", "Печать в PDF...",
             "Подложить растр по трём точкам...", "Подложить растр...", "Сохранить", "Сохранить как..."}) {
        EXPECT_TRUE(fileCommands.contains(QString::fromUtf8(caption))) << caption;
    }
    EXPECT_TRUE(modeCommands.contains(QStringLiteral("Указатель"))) << modeCommands.join(u',').toStdString();

    // The object names of the actions behind the buttons of the user toolbars, in the order of the
    // buttons. A button bound to no action gives an empty string, so a lost binding shows up in
    // the comparison and is not passed over.
    auto boundNames = [this] {
        QStringList names;
        const QList<TAcceptToolbar*> user = m_window->toolbarDock()->findChildren<TAcceptToolbar*>();
        for (const TAcceptToolbar* bar : user) {
            QList<TUserToolButton*> buttons = bar->findChildren<TUserToolButton*>();
            // findChildren() gives the order in which the objects were attached, not the order on
            // the bar, so the buttons are sorted by their tags.
            std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->Tag() < b->Tag(); });
            for (const TUserToolButton* button : std::as_const(buttons)) {
                names.append(button->defaultAction() ? button->defaultAction()->objectName() : QString());
            }
        }
        return names;
    };
    EXPECT_EQ(boundNames(), QStringList({"FileSave", "Mode_Tvane_Calculate"}));
    QApplication::processEvents();
    m_window->grab().save(outputPath(QStringLiteral("MainWindowUserCommands.png")));

    // The next run binds the same commands, and the mode's button chooses the plug-in's mode.
    m_window.reset();
    openWindow(m_mapFile);
    // The button is searched for next in the first user toolbar, so this has to hold before
    // first() is called.
    ASSERT_EQ(boundNames(), QStringList({"FileSave", "Mode_Tvane_Calculate"}));
    QToolButton* calculate = nullptr;
    for (TUserToolButton* button :
        m_window->toolbarDock()->findChildren<TAcceptToolbar*>().first()->findChildren<TUserToolButton*>()) {
        // A button may have no action, so that is tested before its name is read.
        if (button->defaultAction()
            && button->defaultAction()->objectName() == QStringLiteral("Mode_Tvane_Calculate")) {
            calculate = button;
        }
    }
    ASSERT_TRUE(calculate);
    EXPECT_FALSE(calculate->icon().isNull());
    calculate->click();
    ASSERT_TRUE(m_window->openedMap().item->map()->view()->currentMode());
    // The mode's own identifier is the action's object name without the "Mode_" in front.
    EXPECT_EQ(
        m_window->openedMap().item->map()->view()->currentMode()->identifier(), QStringLiteral("Tvane_Calculate"));
    EXPECT_TRUE(m_window->modeAction(QStringLiteral("Tvane_Calculate"))->isChecked());
}

TEST_F(HostMenusTest, TheStandardModesHaveTheirIcons)
{
    openWindow(m_mapFile);
    for (const TContainerMode mode : {cmZoomIn, cmZoomOut, cmPan, cmMeasureDistance, cmMeasureSquare}) {
        SCOPED_TRACE(int(mode));
        const QAction* action = m_window->standardModeAction(mode);
        ASSERT_TRUE(action);
        EXPECT_FALSE(action->icon().isNull());
        // The picture alone on the button, the caption in the tip.
        auto* button
            = qobject_cast<QToolButton*>(bar(QStringLiteral("Режимы"))->widgetForAction(const_cast<QAction*>(action)));
        // widgetForAction() returns null for an action that is not on the bar, so this also checks
        // that the mode has its button there. The cast above is needed because the function takes
        // a pointer that is not const.
        ASSERT_TRUE(button);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_FALSE(action->toolTip().isEmpty());
    }
    // So does the pointer, which leaves the modes.
    QAction* pointer = m_window->modeAction(QString());
    ASSERT_TRUE(pointer);
    EXPECT_FALSE(pointer->icon().isNull());
    auto* pointerButton = qobject_cast<QToolButton*>(bar(QStringLiteral("Режимы"))->widgetForAction(pointer));
    ASSERT_TRUE(pointerButton);
    EXPECT_EQ(pointerButton->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(pointer->toolTip(), QStringLiteral("Перемещение и масштаб карты, без режима"));
    // The plug-in's modes keep their captions beside their pictures, and the whole bar fits the window.
    auto* calculate = qobject_cast<QToolButton*>(
        bar(QStringLiteral("Режимы"))->widgetForAction(m_window->modeAction(QStringLiteral("Tvane_Calculate"))));
    ASSERT_TRUE(calculate);
    EXPECT_EQ(calculate->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // The size hint is the width the bar wants for its whole content, so it has to stay within the
    // window.
    EXPECT_LE(bar(QStringLiteral("Режимы"))->sizeHint().width(), m_window->width());
    ASSERT_TRUE(bar(QStringLiteral("Режимы")));
    bar(QStringLiteral("Режимы"))->grab().save(outputPath(QStringLiteral("ModesToolbar.png")));

    // The editing modes have theirs too.
    for (const TContainerModeHandlerClass* mode :
        {ContainerModeEditClass, ContainerModeEditPointsClass, ContainerModeDrawClass}) {
        const QAction* action = m_window->editModeAction(mode);
        ASSERT_TRUE(action);
        EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
    }
    // Searched for from the window, not through bar(), which looks only inside the dock.
    auto* editBar = m_window->findChild<QToolBar*>(QStringLiteral("Редактирование"));
    ASSERT_TRUE(editBar);
    editBar->grab().save(outputPath(QStringLiteral("EditingToolbar.png")));
}

TEST_F(HostMenusTest, ThePluginManagerListsThePlugInAndOpensItsAbout)
{
    openWindow(m_mapFile);
    const TPluginRecord* record = PluginManager().FindPlugin(QStringLiteral("Torrevane"));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->Loaded);
    EXPECT_EQ(record->Description, QStringLiteral("Модуль гидравлических расчётов"));
    // The record keeps the path by which the window was given the plug-in.
    EXPECT_EQ(record->FileName, plugin);

    QAction* item = nullptr;
    for (QAction* action : m_window->helpMenu()->actions()) {
        if (action->text() == QStringLiteral("&Модули...")) {
            item = action;
        }
    }
    ASSERT_TRUE(item);
    // The Help menu stays last when the plug-in's menus come.
    EXPECT_EQ(m_window->menuBar()->actions().last(), m_window->helpMenu()->menuAction());
    QStringList rows;
    bool aboutEnabled = false;
    // Runs in place of the plug-in manager's modal loop and copies what it needs into the
    // variables above, because the form is not available once the command has returned.
    SetToolbarDialogRunner([&](QDialog& dialog) {
        auto* form = qobject_cast<TPluginManagerForm*>(&dialog);
        if (!form) {
            return int(QDialog::Rejected);
        }
        for (int row = 0; row < form->PluginsLView->topLevelItemCount(); ++row) {
            rows.append(form->PluginsLView->topLevelItem(row)->text(0));
        }
        aboutEnabled = form->AboutBtn->isEnabled();
        // The plug-in's about window: shown and closed at once where nobody can answer it.
        form->AboutBtn->click();
        dialog.show();
        QApplication::processEvents();
        dialog.grab().save(outputPath(QStringLiteral("PluginManager.png")));
        return int(QDialog::Rejected);
    });
    item->trigger();
    // The whole list is compared, so a second entry for the same plug-in would fail as well.
    EXPECT_EQ(rows, QStringList({QStringLiteral("Torrevane")}));
    EXPECT_TRUE(aboutEnabled);
    // The about window opened by the click in the runner must be gone by now.
    EXPECT_EQ(BrennovikAboutForm(), nullptr);

    // Closing the window unloads the plug-in and takes its record off the list, so the record
    // pointer found above is not to be used after this line.
    m_window.reset();
    EXPECT_EQ(PluginManager().FindPlugin(QStringLiteral("Torrevane")), nullptr) << "a plug-in unloaded is not listed";
}

TEST(ToolbarDockTest, BarsSitInRowsInTheOrderOfTheirPlacesAndWrap)
{
    QWidget window;
    window.resize(250, 100);
    auto* dock = new ToolbarDock(&window);
    // Far lower than one row of bars, so the heights checked below can only come from arrange().
    dock->resize(250, 10);
    // Makes a bar whose width comes from a content of fixed size. It is shown explicitly, although
    // the window is not, because a bar counts as hidden until then and would take no room.
    auto makeBar = [dock](const QString& name) {
        auto* bar = new QToolBar(name, dock);
        bar->setObjectName(name);
        auto* content = new QWidget;
        content->setFixedSize(100, 20);
        bar->addWidget(content);
        bar->show();
        return bar;
    };
    QToolBar* a = makeBar(QStringLiteral("a"));
    QToolBar* b = makeBar(QStringLiteral("b"));
    QToolBar* c = makeBar(QStringLiteral("c"));
    // The margins of a bar depend on the style, so its width is checked before anything is built
    // on it: two must fit into 250 and three must not, which holds for widths from 84 to 124.
    ASSERT_LT(a->sizeHint().width() * 2, 250);
    ASSERT_GT(a->sizeHint().width() * 3, 250);
    dock->arrange();
    // Made in order, none placed: a and b on the first row, c wrapped.
    EXPECT_EQ(a->pos(), QPoint(0, 0));
    EXPECT_EQ(b->pos(), QPoint(a->width(), 0));
    EXPECT_EQ(c->pos(), QPoint(0, a->height()));
    EXPECT_EQ(dock->height(), a->height() + c->height());

    // A bar placed first comes first; a hidden bar takes no room.
    c->move(0, 0);
    // Only the order of the places counts, not the exact numbers: c at 0 comes before a at 5,
    // although a was made first, and arrange() then moves a up to the right edge of c.
    a->move(5, 0);
    b->hide();
    dock->arrange();
    EXPECT_EQ(c->pos(), QPoint(0, 0));
    EXPECT_EQ(a->pos(), QPoint(c->width(), 0));
    // Without b the two others fit on one row, so the dock shrinks back to the height of a single
    // row.
    EXPECT_EQ(dock->height(), c->height());
}

TEST_F(HostMenusTest, AFileALinkedDocumentNamesIsLookedForWhileTheWindowLives)
{
    openWindow();
    // Neither the file nor its folder exists, so the file manager has to go looking for it.
    const QString gone = m_dir.filePath(QStringLiteral("gone/base.db"));
    bool asked = false;
    whenModal(m_window.get(), [&](QWidget* modal) {
        auto* form = qobject_cast<TFindFileForm*>(modal);
        ASSERT_TRUE(form);
        asked = true;
        // Cancelling makes FindMissingFile() throw EAbort, which the caller has to let through or
        // catch; no path comes back.
        form->ButtonCancel->click();
    });
    // Given up in the dialog: the opening is abandoned silently.
    EXPECT_THROW(FileManager().FindMissingFile(gone, {}), EAbort);
    EXPECT_TRUE(asked);
    m_window.reset();
    // Cleared so that the last check does not see the answer from the first search.
    asked = false;
    // Without the window nobody is asked.
    EXPECT_THROW(FileManager().FindMissingFile(gone, {}), EAbort);
    EXPECT_FALSE(asked);
}

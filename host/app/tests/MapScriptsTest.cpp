// Scripts over the main window's map: examples/map-view.js run by
// "geldarro script" with the example district, and in this process over a
// window the test keeps, where the script's own mode hears the test's clicks.

#include "host/app/MapScripts.h"
#include "host/app/LayerPanel.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/core/Map.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/CompositionPages.h"
#include "sx/compositions/ContainerStdModes.h"
#include "sx/compositions/FolderLayers.h"
#include "tests/main/ChildProcess.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPrinterInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "AppTestFiles.h"

#include <gtest/gtest.h>

namespace {

// Checks what scripts can do with the map window, in two ways. The MapScriptCommand tests start
// the program as a child process whose home is a temporary folder, and judge it by exit code,
// output and the files left there. The MapScriptsTest ones keep a MapMainWindow and a ScriptHost
// in the test's own process, run script text and then look at the view, the layer panel, the bars
// and the menu. Changes to the list of modes reach the window through queued events, so tests that
// look at mode actions process events first; the layer panel is read right after a change.
const QString mapViewScript = QStringLiteral(EXAMPLES_DIR "/map-view.js");

// What the example prints before anyone clicks.
const QStringList mapViewPrinted {
    QStringLiteral("Вся карта видна, мельче закладки: true"),
    QStringLiteral("Закладка «Котельная»: центр 0.0 0.0 масштаб 4"),
    QStringLiteral("Слой «Здания» виден: false"),
    QStringLiteral("Режим ContainerModeCOM текущий: true"),
};

// Starts from the system's environment, since the child still needs its paths and libraries, and
// replaces three entries: no display is needed, and settings are neither read from nor written to
// the user's own home. The config folder is named but not created here, so no user-dirs file there
// can move the documents folder away from Documents under home.
QProcessEnvironment childEnvironment(const QTemporaryDir& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    return environment;
}

// Puts the module option and the script command before the caller's arguments, so a test lists
// only what follows the word script. The caller owns home and must keep it alive until this
// returns, as the child's files lie in it.
ChildProcessResult runGeldarro(const QStringList& arguments, const QTemporaryDir& home)
{
    return runChildProcess(QStringLiteral(GELDARRO_EXECUTABLE),
        QStringList {QStringLiteral("--module"), plugin, QStringLiteral("script")} + arguments, childEnvironment(home),
        120000, home.path());
}

TEST(MapScriptCommand, GeldarroScriptWithAMapRunsTheExampleOverTheMainWindow)
{
    QTemporaryDir home;
    // The child gets a copy, alone in a fresh folder, so the listing at the end can show any file
    // it added.
    const QString map = home.filePath(QStringLiteral("district.geojson"));
    ASSERT_TRUE(QFile::copy(example, map));
    const ChildProcessResult result
        = runGeldarro({mapViewScript, map, QStringLiteral("--timeout"), QStringLiteral("60")}, home);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Skipping empty parts drops the piece after the last line break, which would otherwise count
    // as a fifth line.
    EXPECT_EQ(result.out.split(u'\n', Qt::SkipEmptyParts), mapViewPrinted);
    // The script changed the view only: nothing was written beside the map.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList {QStringLiteral("district.geojson")});
}

// Runs one small script with differing arguments: without a map, with a map file that does not
// exist, and with one argument too many. Standard output is compared whole, while standard error
// need only contain the telling part.
TEST(MapScriptCommand, RefusalsTellWhy)
{
    QTemporaryDir home;
    QFile script(home.filePath(QStringLiteral("view.js")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // In JavaScript typeof gives "undefined" for a name that was never declared instead of
    // throwing, so the script ends normally and shows that all three map names are absent.
    script.write("print(typeof view, typeof composition, typeof createModeEvents);\n");
    script.close();
    const struct
    {
        QStringList arguments;
        int exitCode;
        const char16_t* out;
        const char16_t* errPart; // of standard error
    } cases[] = {
        // Without a map the script runs without a window, as before.
        {{script.fileName()}, 0, u"undefined undefined undefined\n", u""},
        {{script.fileName(), home.filePath(QStringLiteral("нет.geojson"))}, 1, u"",
            u"нет.geojson: не удаётся прочитать"},
        {{script.fileName(), example, example}, 1, u"",
            u"geldarro: использование: geldarro script ФАЙЛ.js [КАРТА.geojson]"},
    };
    for (const auto& c : cases) {
        const ChildProcessResult result = runGeldarro(c.arguments, home);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(result.out, QString::fromUtf16(c.out));
        EXPECT_TRUE(result.err.contains(QString::fromUtf16(c.errPart))) << result.err.toStdString();
    }
}

// A script's print without a printer goes to the documents folder under its
// title made a name; a print that writes nothing is the script's error, with
// the reason, and a script that ends on it fails.
TEST(MapScriptCommand, APrintThatWritesNothingIsTheScriptsError)
{
    // With a default printer the prints would not go to files, and there would be nothing to look
    // for in the folder. The skip also leaves the test before any script runs.
    if (!QPrinterInfo::defaultPrinter().isNull()) {
        GTEST_SKIP() << "this system has a default printer";
    }
    QTemporaryDir home;
    const QString map = home.filePath(QStringLiteral("district.geojson"));
    ASSERT_TRUE(QFile::copy(example, map));
    const QDir documents(home.filePath(QStringLiteral("Documents")));
    // Makes the Documents folder itself; the child finds it through the HOME it is given.
    ASSERT_TRUE(documents.mkpath(QStringLiteral(".")));
    {
        // An empty file under the name that the first title would give if it were cut at its zero
        // character. The listing below expects it beside a_b.pdf. The inner block closes the file
        // before the child starts.
        QFile taken(documents.filePath(QStringLiteral("a")));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    }
    QFile script(home.filePath(QStringLiteral("print.js")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Three prints, each a different case. The doubled backslash leaves the escape for JavaScript
    // to read, so the title really holds a zero character, which becomes "_" in the file name. The
    // second title is 300 letters, longer than the 255 that common file systems take for a name,
    // and its error is caught and printed. The last print is outside the try, so the script ends
    // well only if it succeeds.
    script.write("view.Print('a\\u0000b');\nprint('напечатано');\n"
                 "try {\n    view.Print('"
        + QByteArray(300, 'x')
        + "');\n} catch (e) {\n    print(e.message);\n}\n"
          "view.Print('Схема');\n");
    script.close();

    const ChildProcessResult printed = runGeldarro({script.fileName(), map}, home);
    EXPECT_EQ(printed.exitCode, 0) << printed.err.toStdString();
    // The caught error's message is the second and last line of output. The two-argument arg fills
    // both places in one pass, so nothing in the title or path can be taken for a place marker.
    EXPECT_EQ(printed.out,
        QStringLiteral("напечатано\nДокумент «%1» не напечатан в «%2.pdf»: слишком длинное имя файла.\n")
            .arg(QString(300, u'x'), documents.filePath(QString(300, u'x'))));
    // Hidden files are listed too, so a leftover of the failed print would show even under a
    // dotted name.
    EXPECT_EQ(documents.entryList(QDir::Files | QDir::Hidden, QDir::Name),
        QStringList({QStringLiteral("a"), QStringLiteral("a_b.pdf"), QStringLiteral("Схема.pdf")}));

    // The same script again, now without its folder. The first print fails outside any try, so the
    // script stops there: "напечатано" is never printed, and standard output stays empty.
    ASSERT_TRUE(QDir(documents.path()).removeRecursively());
    const ChildProcessResult unprinted = runGeldarro({script.fileName(), map}, home);
    EXPECT_EQ(unprinted.exitCode, 1);
    EXPECT_EQ(unprinted.out, QString());
    EXPECT_TRUE(unprinted.err.contains(QStringLiteral("Документ «a_b» не напечатан в «%1»: такого файла или папки нет.")
                                           .arg(documents.filePath(QStringLiteral("a_b.pdf")))))
        << unprinted.err.toStdString();
}

// Holds a shown window over a copied map and a script host bound to it. Script globals last from
// one evaluate call to the next within a test, and each test gets its own window, host and printed
// lines.
class MapScriptsTest : public ::testing::Test
{
protected:
    // The order matters: the map file must exist before the window opens it, and the window must
    // exist before the host is given it. A failed assertion here ends the set-up and gtest skips
    // the test body, but TearDown still runs; resetting a pointer that was never filled does
    // nothing.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString map = m_dir.filePath(QStringLiteral("district.geojson"));
        ASSERT_TRUE(copyExample(map));
        m_window = std::make_unique<MapMainWindow>(map, plugin);
        m_window->resize(1000, 700);
        ASSERT_TRUE(showAndPaint(*m_window));
        // The host writes into m_printed through this. That list is declared after m_host and so
        // would be destroyed before it; TearDown ends the host while the list still lives.
        m_host = std::make_unique<ScriptHost>([this](const QString& line) { m_printed.append(line); });
        ScriptLimits limits;
        limits.timeoutSeconds = 60;
        m_host->setLimits(limits);
        GiveScriptsTheMapWindow(*m_host, *m_window);
    }

    void TearDown() override
    {
        // The script's objects go before the window they reach.
        m_host.reset();
        m_window.reset();
    }

    MapView* view() const { return m_window->view(); }

    QTemporaryDir m_dir;
    std::unique_ptr<MapMainWindow> m_window;
    std::unique_ptr<ScriptHost> m_host;
    QStringList m_printed;
};

TEST_F(MapScriptsTest, TheExamplesModeHearsClicksOnTheWindowsMap)
{
    // The script's mode stays current after the file has run, which is why the clicks below reach
    // it.
    m_host->runFile(mapViewScript);
    EXPECT_EQ(m_printed, mapViewPrinted);
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, QPoint(120, 80));
    QTest::mouseClick(view()->viewport(), Qt::RightButton, {}, QPoint(300, 200));
    // Skips the lines printed before the clicks and keeps the rest. The script counts clicks
    // across calls, and numbers the left button 0 and the right one 1.
    EXPECT_EQ(m_printed.mid(mapViewPrinted.size()),
        (QStringList {QStringLiteral("Щелчок 1 кнопкой 0 в точке 120 80"),
            QStringLiteral("Щелчок 2 кнопкой 1 в точке 300 200")}));

    // What the script did is the window's: the view at the bookmark, the
    // buildings hidden, the bookmark in the map's composition.
    EXPECT_EQ(view()->ViewScale(), 4);
    EXPECT_NEAR(view()->center().x(), 0, 1);
    EXPECT_NEAR(view()->center().y(), 0, 1);
    TMapComposition* composition = view()->mapComposition();
    ASSERT_EQ(composition->Bookmarks().Count(), 1);
    EXPECT_EQ(composition->Bookmarks().Item(0)->Description, QStringLiteral("Котельная"));
    TCompositionLayer* buildings = composition->GetActivePage()->FindLayerByCaption(QStringLiteral("Здания"), nullptr);
    ASSERT_NE(buildings, nullptr);
    EXPECT_FALSE(buildings->Visible());
}

TEST_F(MapScriptsTest, TheLayerPanelFollowsWhatAScriptAndUndoChange)
{
    QTreeWidget* tree = m_window->layerPanel()->tree();
    // A caption found nowhere or more than once gives PartiallyChecked, which equals neither state
    // the test expects, so a missing or doubled layer fails the comparison instead of passing
    // unseen.
    auto checked = [tree](const QString& caption) {
        const QList<QTreeWidgetItem*> found = tree->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
        return found.size() == 1 ? found.first()->checkState(0) : Qt::PartiallyChecked;
    };
    // Walks the tree from top to bottom, children after their parent, so comparing two lists
    // checks the order of the layers as well as their names.
    auto captions = [tree] {
        QStringList shown;
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            shown.append((*it)->text(0));
        }
        return shown;
    };
    ASSERT_EQ(checked(QStringLiteral("Здания")), Qt::Checked);
    const QStringList before = captions();
    // The view's picture once drawn to the end.
    auto picture = [this] {
        view()->DrawContentNow();
        EXPECT_TRUE(view()->ContentComplete());
        // The copy has pixels of its own, so later drawing in the view cannot change a picture
        // kept for comparison.
        return view()->ContentImage().copy();
    };
    const QImage withHouses = picture();

    m_host->evaluate(QStringLiteral("composition.LayerByCaption(\"Здания\").Visible = false;"));
    EXPECT_EQ(checked(QStringLiteral("Здания")), Qt::Unchecked);
    // The picture follows too.
    EXPECT_FALSE(view()->ContentComplete());
    EXPECT_NE(picture(), withHouses);
    // The change went into the journal: undone, the box is checked again; redone, not.
    ASSERT_TRUE(view()->undoEdit());
    EXPECT_EQ(checked(QStringLiteral("Здания")), Qt::Checked);
    EXPECT_EQ(picture(), withHouses);
    ASSERT_TRUE(view()->redoEdit());
    EXPECT_EQ(checked(QStringLiteral("Здания")), Qt::Unchecked);

    // A caption the script gives shows; the tree keeps its layers otherwise.
    m_host->evaluate(QStringLiteral("composition.LayerByCaption(\"Здания\").Caption = \"Дома\";"));
    QStringList renamed = before;
    // The index is valid because the assertion above found "Здания" exactly once before the list
    // was taken.
    renamed.replace(int(before.indexOf(QStringLiteral("Здания"))), QStringLiteral("Дома"));
    EXPECT_EQ(captions(), renamed);
    EXPECT_EQ(checked(QStringLiteral("Дома")), Qt::Unchecked);

    // A layer taken out and put back by undo: the tree has it again, in its place.
    TCompositionLayer* houses
        = view()->mapComposition()->GetActivePage()->FindLayerByCaption(QStringLiteral("Дома"), nullptr);
    ASSERT_TRUE(houses);
    houses->Parent()->DeleteLayer(houses->GetIndex());
    EXPECT_FALSE(captions().contains(QStringLiteral("Дома")));
    EXPECT_EQ(captions().size(), renamed.size() - 1);
    ASSERT_TRUE(view()->undoEdit());
    EXPECT_EQ(captions(), renamed);
    // Leaves a picture of the panel in the system's temporary folder for a person to look at. The
    // result of save is ignored, so a failed write does not fail the test.
    m_window->layerPanel()->grab().save(QDir::temp().filePath(QStringLiteral("h43p-layer-panel.png")));
}

TEST_F(MapScriptsTest, AScriptsOwnModeIsListedAsAnyModeOfTheViewAndGoesWithIt)
{
    // The queued lists of the view's modes reach the window.
    auto settle = [] { QApplication::processEvents(); };
    QToolBar* bar = m_window->findChild<QToolBar*>(QStringLiteral("Режимы"));
    ASSERT_TRUE(bar);
    QMenu* viewMenu = nullptr;
    for (QAction* action : m_window->menuBar()->actions()) {
        viewMenu = action->text() == QStringLiteral("&Вид") ? action->menu() : viewMenu;
    }
    ASSERT_TRUE(viewMenu);
    auto captions = [](const QList<QAction*>& actions) {
        QStringList texts;
        for (const QAction* action : actions) {
            texts.append(action->text());
        }
        return texts;
    };
    // The modes shown checked, over the modes bar and the editing bar.
    auto checked = [this] {
        // Gathers from both bars, so comparing with a list of one name also proves that no other
        // mode is shown checked.
        QStringList names;
        for (const QToolBar* toolbar : m_window->findChildren<QToolBar*>()) {
            if (toolbar->objectName() != QStringLiteral("Режимы")
                && toolbar->objectName() != QStringLiteral("Редактирование")) {
                continue;
            }
            for (const QAction* action : toolbar->actions()) {
                if (action->isChecked()) {
                    names.append(action->text());
                }
            }
        }
        return names;
    };
    // The first mode adds a second one from inside its own handler.
    m_host->evaluate(QStringLiteral(R"(
        var second = null;
        var marks = view.AddMode(createModeEvents({
            GetModeInfo: function (values) {
                values.Caption = "Отметки";
                values.Hint = "Отметить точки на карте";
            },
            MouseDown: function (button, shift, x, y, values) {
                if (second === null) {
                    second = view.AddMode(createModeEvents({
                        GetModeInfo: function (values) { values.Caption = "Вторая"; }
                    }));
                }
                values.Handled = true;
            }
        }));
    )"));
    settle();
    TContainerModeHandler* marks = view()->FindModeHandler(QStringLiteral("ContainerModeCOM"));
    ASSERT_TRUE(marks);
    QAction* marksAction = m_window->clientModeAction(marks);
    ASSERT_TRUE(marksAction);
    EXPECT_EQ(marksAction->text(), QStringLiteral("Отметки"));
    EXPECT_EQ(marksAction->toolTip(), QStringLiteral("Отметить точки на карте"));
    EXPECT_TRUE(marksAction->isCheckable());
    EXPECT_FALSE(marksAction->isChecked());
    // Beside the view's own modes, in the bar and in the menu Вид.
    const QAction* measureSquare = m_window->standardModeAction(cmMeasureSquare);
    ASSERT_TRUE(measureSquare);
    EXPECT_EQ(bar->actions().indexOf(marksAction), bar->actions().indexOf(measureSquare) + 1);
    EXPECT_EQ(viewMenu->actions().indexOf(marksAction), viewMenu->actions().indexOf(measureSquare) + 1);
    // The plug-in's modes are listed as before.
    ASSERT_TRUE(m_window->modeAction(QStringLiteral("Tvane_Calculate")));

    // Its button makes it current; one mode shows checked, whichever way it was chosen.
    marksAction->trigger();
    // For a script's mode the view names the handler; for the plug-in's mode chosen next it gives
    // null. Null here therefore does not mean that no mode is chosen, and the checked button has
    // to be compared too.
    EXPECT_EQ(view()->CurrentModeHandler(), marks);
    EXPECT_EQ(checked(), QStringList {QStringLiteral("Отметки")});
    m_window->modeAction(QStringLiteral("Tvane_Data"))->trigger();
    EXPECT_EQ(view()->CurrentModeHandler(), nullptr);
    EXPECT_EQ(checked(), QStringList {m_window->modeAction(QStringLiteral("Tvane_Data"))->text()});
    // Pan comes first so that the script's call has to make a real change of mode.
    m_window->chooseStandardMode(cmPan);
    m_host->evaluate(QStringLiteral("view.ActivateMode(marks);"));
    EXPECT_EQ(view()->CurrentModeHandler(), marks);
    EXPECT_EQ(checked(), QStringList {QStringLiteral("Отметки")});

    // A mode added from inside a mode's handler is listed once the handler is done.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, QPoint(120, 80));
    settle();
    QStringList listed = captions(bar->actions());
    const qsizetype marksAt = listed.indexOf(QStringLiteral("Отметки"));
    ASSERT_GE(marksAt, 0);
    // Reading with value gives an empty string past the end, so a missing second mode fails the
    // comparison and does not stop the program.
    EXPECT_EQ(listed.value(marksAt + 1), QStringLiteral("Вторая"));
    EXPECT_EQ(listed.count(QStringLiteral("Отметки")), 1);
    EXPECT_TRUE(captions(viewMenu->actions()).contains(QStringLiteral("Вторая")));
    // The mode that was current stays checked; choosing the new one unchecks it.
    EXPECT_EQ(checked(), QStringList {QStringLiteral("Отметки")});
    // The mode added last stands last in the view's list.
    TContainerModeHandler* second = view()->GetModeHandler(view()->GetModeHandlerCount() - 1);
    ASSERT_TRUE(m_window->clientModeAction(second));
    m_window->clientModeAction(second)->trigger();
    EXPECT_EQ(view()->CurrentModeHandler(), second);
    EXPECT_EQ(checked(), QStringList {QStringLiteral("Вторая")});

    // A mode freed leaves the bar and the menu; the others stay.
    delete marks;
    settle();
    EXPECT_EQ(m_window->clientModeAction(marks), nullptr);
    EXPECT_FALSE(captions(bar->actions()).contains(QStringLiteral("Отметки")));
    EXPECT_FALSE(captions(viewMenu->actions()).contains(QStringLiteral("Отметки")));
    EXPECT_TRUE(captions(bar->actions()).contains(QStringLiteral("Вторая")));
    EXPECT_EQ(checked(), QStringList {QStringLiteral("Вторая")});
    // The current one freed: the pointer shows.
    delete second;
    settle();
    EXPECT_FALSE(captions(bar->actions()).contains(QStringLiteral("Вторая")));
    EXPECT_EQ(view()->CurrentModeHandler(), nullptr);
    EXPECT_EQ(checked(), QStringList {m_window->modeAction(QString())->text()});
}

TEST_F(MapScriptsTest, AScriptsModeThatRefusesToComeLeavesTheButtonOfTheModeThatStayed)
{
    m_host->evaluate(QStringLiteral(R"(
        var failing = view.AddMode(createModeEvents({
            GetModeInfo: function (values) { values.Caption = "Не готов"; },
            Activate: function () { throw new Error("не готов"); }
        }));
    )"));
    QApplication::processEvents();
    TContainerModeHandler* failing = view()->FindModeHandler(QStringLiteral("ContainerModeCOM"));
    ASSERT_TRUE(failing);
    QAction* action = m_window->clientModeAction(failing);
    ASSERT_TRUE(action);
    // Gives the view a known mode to stay in when the script's one refuses.
    m_window->chooseStandardMode(cmPan);
    // Triggering a checkable action flips its check before the window hears of it, so after the
    // refusal the window has to put the check back on Pan.
    action->trigger();
    EXPECT_FALSE(action->isChecked());
    EXPECT_TRUE(m_window->standardModeAction(cmPan)->isChecked());
    EXPECT_NE(view()->CurrentModeHandler(), failing);
}

TEST_F(MapScriptsTest, AModeThatFailsToComeIsTheScriptsErrorAndTheOldModeStays)
{
    // The error thrown inside Activate passes through the view's ActivateMode and comes out in the
    // calling script, where the catch reads its message. The first mode has no handlers at all and
    // can still be made current, so it is the one that must remain.
    m_host->evaluate(QStringLiteral(R"(
        var first = view.AddMode(createModeEvents({}));
        view.ActivateMode(first);
        var failing = view.AddMode(createModeEvents({ Activate: function () { throw new Error("не готов"); } }));
        var told = "";
        try {
            view.ActivateMode(failing);
        } catch (e) {
            told = String(e.message);
        }
        print(told.indexOf("не готов") >= 0, first.IsCurrent(), failing.IsCurrent());
    )"));
    EXPECT_EQ(m_printed, QStringList {QStringLiteral("true true false")});
}

} // namespace

// Undo and redo in the map window through calculations, valve switches and
// edits of the example district, as a user gives them: the plug-in's modes
// clicked on the map, the results window closed, Ctrl+Z and Ctrl+Y. After
// every step the map is checked against a model of what each step makes of
// it: every label's text and state, the valves, the heads and the positions,
// "*" in the title, and the steps Правка › Отменить and Вернуть offer, greyed
// exactly when they offer none.

#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"

#include "ModalWindows.h"
#include "host/core/Map.h"
#include "host/core/ProjectMap.h"
#include "sx/compositions/ContVecModes.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "AppTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Row = FeatureStore::Row;

// A row of the map as the user sees it: a label's text and state, a
// feature's valve state, supply head and position.
struct Seen
{
    QString text;
    int state = 0;
    QString valve;
    QString head;
    QList<QPointF> points;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// By owner and index for a label (a label made by a calculation and undone,
// empty as read, is as none), by id and -1 for a feature.
using MapSeen = std::map<std::pair<std::int32_t, std::int32_t>, Seen>;

testing::AssertionResult sameMap(const MapSeen& found, const MapSeen& expected)
{
    for (const auto& [key, seen] : expected) {
        const auto it = found.find(key);
        if (it == found.end() || !(it->second == seen)) {
            return testing::AssertionFailure()
                << "at " << key.first << "/" << key.second << ": " << (it == found.end() ? "none" : "")
                << (it == found.end() ? QString() : it->second.text).toStdString() << " state "
                << (it == found.end() ? -1 : it->second.state) << ", expected " << seen.text.toStdString() << " state "
                << seen.state;
        }
    }
    if (found.size() != expected.size()) {
        return testing::AssertionFailure() << found.size() << " rows, expected " << expected.size();
    }
    return testing::AssertionSuccess();
}

// Steps as letters: C the calculation from the boiler house, its results
// window closed; V the first valve switched; E the boiler house's supply head
// changed in its dialog (72 m and 75 m in turn); M a chamber moved in the
// editing mode; U Ctrl+Z; R Ctrl+Y; W Ctrl+S; O Ctrl+S, the window closed
// and the map opened in a new one.
//
// A session "in slices" has every undo and redo write its labels' texts in
// slices on the event loop, as the window does at a million nodes, and the
// next step comes before they are written: the step (a calculation, a
// valve, an edit, a save, the next undo) has them written first.
struct WindowSession
{
    const char* name;
    const char* steps;
    bool sliced = false;
};

void PrintTo(const WindowSession& c, std::ostream* os)
{
    *os << c.name << " " << c.steps;
}

struct Expected
{
    MapSeen map;
    std::uint64_t content = 0;
    QString step;
};

class MapWindowUndo : public testing::TestWithParam<WindowSession>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_mapFile = m_dir.filePath(QStringLiteral("district.geojson"));
        ASSERT_TRUE(copyExample(m_mapFile));
        m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
        ASSERT_TRUE(showAndPaint(*m_window));
        sliceReplays();
        m_expected.map = seen();
    }
    void sliceReplays()
    {
        if (GetParam().sliced) {
            view()->setReplaysSlicedAbove(0);
        }
    }
    // What a replay puts back at once: every feature, every label's state;
    // a label the replay empties (one a calculation made) keeps its text
    // until the slices write it, and counts meanwhile as one read.
    static testing::AssertionResult sameMapBeforeTexts(const MapSeen& found, const MapSeen& expected)
    {
        for (const auto& [key, seen] : expected) {
            const auto it = found.find(key);
            if (it == found.end()) {
                return testing::AssertionFailure() << "none at " << key.first << "/" << key.second;
            }
            Seen textless = it->second;
            textless.text = seen.text;
            if (!(textless == seen)) {
                return testing::AssertionFailure() << "at " << key.first << "/" << key.second << " state "
                                                   << it->second.state << ", expected " << seen.state;
            }
        }
        for (const auto& [key, seen] : found) {
            if (!expected.contains(key) && (key.second < 0 || seen.state != int(FeatureStore::CaptionState::Read))) {
                return testing::AssertionFailure() << "more at " << key.first << "/" << key.second;
            }
        }
        return testing::AssertionSuccess();
    }
    void TearDown() override { m_window.reset(); }

    Map* map() const { return m_window->openedMap().item->map(); }
    MapView* view() const { return m_window->view(); }

    MapSeen seen() const
    {
        MapSeen rows;
        const FeatureStore& store = map()->store();
        for (const MapLayer* layer : map()->layers()) {
            for (const Row r : layer->rows()) {
                if (!store.isCaption(r)) {
                    rows[{store.id(r), -1}] = {QString(), 0, store.attribute(r, QStringLiteral("_State")).toString(),
                        store.attribute(r, QStringLiteral("P1")).toString(), store.points(r).toList()};
                    continue;
                }
                const QString text = store.captionText(r);
                const FeatureStore::CaptionState state = store.captionState(r);
                if (!text.isEmpty() || state != FeatureStore::CaptionState::Read) {
                    rows[{store.captionOwnerId(r), store.captionIndex(r)}]
                        = {text, int(state), QString(), QString(), {}};
                }
            }
        }
        return rows;
    }

    // The plug-in's mode, a click at place, and whatever window it opens closed.
    void clickMode(const QString& mode, const QPointF& place)
    {
        QAction* action = m_window->modeAction(mode);
        ASSERT_TRUE(action);
        action->trigger();
        ModalCloser closer;
        view()->clickAt(place);
    }

    // The inputs changed: the labels written are stale, their texts stay.
    MapSeen stale(const MapSeen& before) const
    {
        MapSeen after = before;
        for (auto& [key, row] : after) {
            if (key.second >= 0 && row.state == int(FeatureStore::CaptionState::Written)) {
                row.state = int(FeatureStore::CaptionState::Stale);
            }
        }
        return after;
    }

    // A key as the user gives it to the main window, active again once the
    // results window has closed.
    void press(Qt::Key key)
    {
        QApplication::setActiveWindow(m_window.get());
        QTest::keyClick(view(), key, Qt::ControlModifier);
    }

    void newStep(MapSeen map, const QString& step)
    {
        m_undo.push_back(std::move(m_expected));
        m_redo.clear();
        m_expected = {std::move(map), ++m_lastContent, step};
    }

    void run(char step)
    {
        switch (step) {
        case 'C': {
            ASSERT_NO_FATAL_FAILURE(clickMode(QStringLiteral("Tvane_Calculate"), QPointF(0, 0)));
            MapSeen after = seen();
            // The same inputs give the same results, all of them current.
            std::map<std::pair<std::int32_t, std::int32_t>, QString> texts;
            for (const auto& [key, row] : after) {
                if (key.second >= 0) {
                    EXPECT_EQ(row.state, int(FeatureStore::CaptionState::Written)) << key.first;
                    texts[key] = row.text;
                }
            }
            MapSeen inputs;
            for (const auto& [key, row] : after) {
                if (key.second < 0) {
                    inputs[key] = row;
                }
            }
            const auto known
                = std::find_if(m_results.begin(), m_results.end(), [&](const auto& r) { return r.first == inputs; });
            if (known != m_results.end()) {
                EXPECT_TRUE(known->second == texts) << "another calculation of the same network";
            } else {
                m_results.emplace_back(inputs, texts);
            }
            newStep(std::move(after), QStringLiteral("Расчёт"));
            break;
        }
        case 'V': {
            MapSeen after = stale(m_expected.map);
            Seen& valve = after[{5, -1}];
            valve.valve = valve.valve == QStringLiteral("0") ? QStringLiteral("1") : QStringLiteral("0");
            ASSERT_NO_FATAL_FAILURE(clickMode(QStringLiteral("Tvane_Commutation"), QPointF(140, 20)));
            newStep(std::move(after), QStringLiteral("Изменение: Задвижка 1"));
            break;
        }
        case 'E': {
            // The boiler house, id 1 at (0, 0).
            MapSeen after = stale(m_expected.map);
            Seen& boiler = after[{1, -1}];
            boiler.head = boiler.head == QStringLiteral("72") ? QStringLiteral("75") : QStringLiteral("72");
            const QString head = boiler.head;
            m_window->modeAction(QStringLiteral("Tvane_Data"))->trigger();
            bool answered = false;
            typeIntoNextDialog(m_window.get(), QStringLiteral("EditP1"), head, &answered);
            view()->clickAt(QPointF(0, 0));
            ASSERT_TRUE(answered);
            newStep(std::move(after), QStringLiteral("Изменение: Котельная «Северная»"));
            break;
        }
        case 'M': {
            // ТК-1 at (140, 0) and the ends of the pipes on it.
            m_window->chooseEditMode(ContainerModeEditClass);
            auto* layer = dynamic_cast<TGeoJsonLayer*>(view()->GetVectorLayer());
            ASSERT_TRUE(layer);
            const Row chamber = layer->pointFeatureNear(QPointF(140, 0), 1);
            ASSERT_NE(chamber, FeatureStore::NoRow);
            view()->SelectedFigures.Clear();
            view()->SelectedFigures.Add(layer->figureOf(chamber), false);
            view()->SelectionChanged();
            view()->MoveSelectionBy({0, 5}, false);
            MapSeen after = stale(seen());
            for (const auto& [key, row] : after) {
                if (key.second >= 0) {
                    EXPECT_EQ(row.text, m_expected.map.at(key).text) << key.first;
                }
            }
            EXPECT_NE(after, m_expected.map);
            EXPECT_TRUE(sameMap(seen(), after));
            newStep(std::move(after), QStringLiteral("Перемещение фигур"));
            break;
        }
        case 'U':
            press(Qt::Key_Z);
            ASSERT_FALSE(m_undo.empty());
            m_redo.push_back(std::exchange(m_expected, std::move(m_undo.back())));
            m_undo.pop_back();
            break;
        case 'R':
            press(Qt::Key_Y);
            ASSERT_FALSE(m_redo.empty());
            m_undo.push_back(std::exchange(m_expected, std::move(m_redo.back())));
            m_redo.pop_back();
            break;
        case 'W':
            press(Qt::Key_S);
            m_saved = m_expected.content;
            break;
        case 'O':
            // Saved, the window closed and the map opened again: the labels
            // as they were, stale or current, and nothing to undo.
            press(Qt::Key_S);
            m_window.reset();
            m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
            ASSERT_TRUE(showAndPaint(*m_window));
            sliceReplays();
            m_undo.clear();
            m_redo.clear();
            m_saved = m_expected.content;
            break;
        default:
            FAIL() << step;
        }
    }

    void check()
    {
        // As the window is between two of the user's steps; in slices, the
        // next step comes at once.
        if (!GetParam().sliced) {
            QApplication::processEvents();
        }
        if (view()->changes().isReplaying()) {
            ++m_leftWaiting;
            EXPECT_TRUE(sameMapBeforeTexts(seen(), m_expected.map));
        } else {
            EXPECT_TRUE(sameMap(seen(), m_expected.map));
        }
        EXPECT_EQ(m_window->isWindowModified(), m_expected.content != m_saved);
        EXPECT_EQ(m_window->undoAction()->text(),
            m_undo.empty() ? QStringLiteral("Отменить") : QStringLiteral("Отменить: %1").arg(m_expected.step));
        EXPECT_EQ(m_window->redoAction()->text(),
            m_redo.empty() ? QStringLiteral("Вернуть") : QStringLiteral("Вернуть: %1").arg(m_redo.back().step));
        EXPECT_EQ(m_window->undoAction()->isEnabled(), !m_undo.empty());
        EXPECT_EQ(m_window->redoAction()->isEnabled(), !m_redo.empty());
    }

    QTemporaryDir m_dir;
    QString m_mapFile;
    std::unique_ptr<MapMainWindow> m_window;
    Expected m_expected;
    std::vector<Expected> m_undo;
    std::vector<Expected> m_redo;
    std::uint64_t m_lastContent = 0;
    std::uint64_t m_saved = 0;
    // Steps checked while a replay's slices were still to be written.
    int m_leftWaiting = 0;
    // The labels' texts each network gave.
    std::vector<std::pair<MapSeen, std::map<std::pair<std::int32_t, std::int32_t>, QString>>> m_results;
};

TEST_P(MapWindowUndo, EveryStepComesBackExactly)
{
    const std::string steps = GetParam().steps;
    check();
    for (std::size_t at = 0; at < steps.size(); ++at) {
        SCOPED_TRACE(testing::Message() << "step " << at + 1 << " " << steps[at]);
        ASSERT_NO_FATAL_FAILURE(run(steps[at]));
        ASSERT_NO_FATAL_FAILURE(check());
    }
    if (GetParam().sliced) {
        // The last slices written on the event loop, the map drawn only then.
        EXPECT_GT(m_leftWaiting, 0);
        while (view()->changes().isReplaying()) {
            EXPECT_FALSE(view()->ContentComplete());
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // The drawing held meanwhile goes on.
        QElapsedTimer drawing;
        drawing.start();
        while (!view()->ContentComplete() && drawing.elapsed() < 60000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_TRUE(view()->ContentComplete());
        EXPECT_TRUE(sameMap(seen(), m_expected.map));
    }
}

INSTANTIATE_TEST_SUITE_P(MapWindow, MapWindowUndo,
    testing::Values(
        // Расчёт, the boiler house clicked, Закрыть, clicked again, Закрыть;
        // Ctrl+Z twice, Ctrl+Y twice, Ctrl+Z.
        WindowSession {"TwoCalculationsUndoneAndRedone", "CCUURRU"},
        WindowSession {"ValveBetweenCalculations", "CVCUUURRRUU"},
        WindowSession {"MoveBetweenCalculations", "CMCUUURRRUUU"},
        WindowSession {"SavedAfterACalculation", "CWCUURRUWR"},
        WindowSession {"ValveSwitchedBackAndCalculated", "CVCVCUUUUURRRRR"},
        // Every kind of step after an undo, which ends the redo.
        WindowSession {"EditsAfterUndo", "CUEUMUVURUWC"},
        WindowSession {"HeadEditedBetweenCalculations", "CECEUUURRWUU"},
        // Stale labels stay stale in the next session, and its calculation
        // undone gives them back stale.
        WindowSession {"StaleLabelsReopened", "CEOCURU"},
        // An edit before the session's first calculation greys the labels
        // read; undone, they are current again.
        WindowSession {"EditedBeforeTheFirstCalculationAfterAReopen", "COEUREC"},
        WindowSession {"MovedThenReopened", "CMOCU"}, WindowSession {"ReopenedTwice", "CVOVOCU"},
        WindowSession {"TwoCalculationsUndoneAndRedoneInSlices", "CCUURRUC", true},
        WindowSession {"ValveBetweenCalculationsInSlices", "CVCUUURRRUV", true},
        WindowSession {"HeadEditedBetweenCalculationsInSlices", "CECEUUURRWUUE", true},
        WindowSession {"StaleLabelsReopenedInSlices", "CEOCURUO", true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

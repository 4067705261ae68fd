/*
 * Drives the dialog that designates a map for the heat network calculation, both through the map's
 * set-up action and by calling ShowUseMapDialog directly. Each test opens a project map with or
 * without layers, lets the dialog run, and then compares the two flags handed back with what the
 * map stores under UseTorrevane and TorrevaneSetupMapModes, its layers and its modes. Where no
 * user is needed, message boxes are answered by a handler and the form is left to itself; where
 * the user's clicks matter, runDialog posts a callback that works the form from inside the modal
 * loop. The map has to be open before the dialog is shown, as the dialog is given only the adapter
 * and not a map.
 */
#include "plugin/PNUseMap.h"

#include "HostFixture.h"
#include "host/core/Layers.h"
#include "plugin/PNNetBuild.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace {

const QString UseMapName = QStringLiteral("Brennovik_Torrevane_UseMap");
const QString Question = QStringLiteral("На карте нет слоев тепловой сети. Создать новый слой?");

class PNUseMapTest : public HostFixture
{
protected:
    // A map of the project without stored flags, open in its window.
    ComPtr<ProjectMap> openNewMap()
    {
        const ComPtr<ProjectMap> item = m_project->addMap(QStringLiteral("Карта"));
        m_project->openMap(item.get());
        return item;
    }

    // Runs the dialog with a user who does what act does with the form.
    bool runDialog(const std::function<void(TUseMapForm&)>& act, bool& useMap, bool& setupMapModes)
    {
        // Set inside the callback and checked after the dialog returns. Without it a dialog that
        // never opened would skip every expectation made inside act, and the test could pass for
        // nothing.
        bool seen = false;
        // Posted before the dialog is shown, because ShowUseMapDialog does not return until the
        // form closes. The modal form's own event loop delivers the callback, and the references
        // it captures still live then, as this frame is waiting in the call below.
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TUseMapForm*>(QApplication::activeModalWidget());
            if (!form) {
                return;
            }
            seen = true;
            act(*form);
        });
        const bool result = ShowUseMapDialog(useMap, setupMapModes, *m_adapter);
        EXPECT_TRUE(seen);
        return result;
    }

    // Counts by prefix of the identifier, so modes from elsewhere do not disturb the result. The
    // tests expect 5 once a map has been set up and 0 when it was declined or given up.
    static int pluginModeCount(Map* map)
    {
        int count = 0;
        for (const ComPtr<CustomMapMode>& mode : map->modes()->modes()) {
            count += mode->identifier().startsWith(QStringLiteral("Tvane_")) ? 1 : 0;
        }
        return count;
    }

    // Finds the first layer with the heat network theme. Null is a meaningful answer: the test
    // that declines the question expects it as proof that no layer was made.
    static MapLayer* heatNetworkLayer(Map* map)
    {
        for (MapLayer* layer : map->layers()) {
            if (layer->themeName() == QStringLiteral("Тепловые сети")) {
                return layer;
            }
        }
        return nullptr;
    }
};

} // namespace

TEST_F(PNUseMapTest, TheFormShowsItsTwoQuestionsAndButtons)
{
    TUseMapForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Настройка Torrevane"));
    // The designed size, wider where the system's font needs it for the captions.
    EXPECT_GE(form.width(), 319);
    // The height is exact while the width has only a lower bound, since wider captions stretch the
    // form sideways.
    EXPECT_EQ(form.height(), 111);
    EXPECT_GE(form.width(), form.minimumSizeHint().width());
    EXPECT_EQ(form.CheckBox1()->text(), QStringLiteral("Использовать карту для гидравлических расчётов?"));
    EXPECT_EQ(form.CheckBox2()->text(), QStringLiteral("Настроить панели инструментов?"));
    EXPECT_EQ(form.OKButton()->text(), QStringLiteral("ОК"));
    EXPECT_TRUE(form.OKButton()->isDefault());
    EXPECT_EQ(form.CancelButton()->text(), QStringLiteral("Отмена"));
}

TEST_F(PNUseMapTest, WithoutAUserTheSetUpActionDesignatesANewMapWithItsDefaults)
{
    answerMessageBoxes();
    const ComPtr<ProjectMap> item = openNewMap();
    Map* map = item->map();
    addPipeLayer(map);

    EXPECT_EQ(map->actions()->find(UseMapName)->execute(), S_OK);

    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'|').toStdString();
    // The variant's type is checked as well as its value, so that a number or text that merely
    // converts to true does not pass.
    EXPECT_EQ(item->namedValues()->value(QStringLiteral("UseTorrevane")).vt(), varBoolean);
    EXPECT_TRUE(item->namedValues()->value(QStringLiteral("UseTorrevane")).toBool());
    EXPECT_TRUE(item->namedValues()->value(QStringLiteral("TorrevaneSetupMapModes")).toBool());
    EXPECT_EQ(pluginModeCount(map), 5);
    // The view settings of a map newly used for the calculation.
    MapContainer* view = map->view();
    EXPECT_EQ(view->measureUnits(), 2);
    EXPECT_EQ(view->snapLayer(), -1);
    EXPECT_EQ(view->snapTolerance(), 5.0);
    EXPECT_EQ(view->selectTolerance(), 5.0);
    EXPECT_EQ(view->snapMode(), 1);
    EXPECT_EQ(map->coordinateSystem(), -1);
    EXPECT_EQ(map->referenceScale(), 0);
    EXPECT_EQ(m_application->autoSaveInterval(), 5);
}

TEST_F(PNUseMapTest, TheUsersOwnAutoSaveIntervalStays)
{
    answerMessageBoxes();
    // Twelve differs from the 5 that the previous test finds after a first set-up, so an interval
    // overwritten by the dialog would show.
    m_application->put_AutoSaveInterval(12);
    const ComPtr<ProjectMap> item = openNewMap();
    addPipeLayer(item->map());
    bool useMap = false;
    bool setupMapModes = false;
    EXPECT_TRUE(ShowUseMapDialog(useMap, setupMapModes, *m_adapter));
    EXPECT_EQ(m_application->autoSaveInterval(), 12);
}

TEST_F(PNUseMapTest, AMapWithOtherLayersOnlyIsOfferedAHeatNetworkLayer)
{
    answerMessageBoxes();
    const ComPtr<ProjectMap> item = openNewMap();
    addPipeLayer(item->map(), QStringLiteral("Топографическая основа"));
    bool useMap = false;
    bool setupMapModes = false;

    EXPECT_TRUE(ShowUseMapDialog(useMap, setupMapModes, *m_adapter));

    EXPECT_EQ(m_boxes, QStringList {Question});
    MapLayer* layer = heatNetworkLayer(item->map());
    ASSERT_NE(layer, nullptr);
    // The map now has two layers, but only the new one counts as a pipe layer; the topographic one
    // must stay out of the adapter's list.
    EXPECT_EQ(m_adapter->PipeLayers().Count(), 1);
    EXPECT_EQ(m_adapter->PipeLayers().IdAt(0), layer->id());
    EXPECT_TRUE(useMap);
    EXPECT_TRUE(item->namedValues()->value(QStringLiteral("UseTorrevane")).toBool());
}

TEST_F(PNUseMapTest, DecliningTheLayerLeavesTheMapAsItWas)
{
    QStringList asked;
    // Records the question as answerMessageBoxes would not, by answering No to whatever is asked,
    // and keeps the texts so that exactly one question can be checked.
    m_boxScope.emplace([&](const HostMessageBox& box) {
        asked.append(box.text);
        return std::int32_t(QMessageBox::No);
    });
    const ComPtr<ProjectMap> item = openNewMap();
    addPipeLayer(item->map(), QStringLiteral("Топографическая основа"));
    // Both flags start true so that the false values expected below must have been written by the
    // call.
    bool useMap = true;
    bool setupMapModes = true;

    EXPECT_FALSE(ShowUseMapDialog(useMap, setupMapModes, *m_adapter));

    EXPECT_EQ(asked, QStringList {Question});
    EXPECT_EQ(heatNetworkLayer(item->map()), nullptr);
    EXPECT_FALSE(useMap);
    EXPECT_FALSE(setupMapModes);
    // Asks whether the value exists, because a stored false would read the same as a missing one,
    // and declining must store nothing at all.
    EXPECT_FALSE(item->namedValues()->contains(QStringLiteral("UseTorrevane")));
    EXPECT_FALSE(item->namedValues()->contains(QStringLiteral("TorrevaneSetupMapModes")));
    EXPECT_EQ(pluginModeCount(item->map()), 0);
}

TEST_F(PNUseMapTest, AnEmptyMapGetsItsLayerWithoutBeingAsked)
{
    answerMessageBoxes();
    const ComPtr<ProjectMap> item = openNewMap();
    bool useMap = false;
    bool setupMapModes = false;

    EXPECT_TRUE(ShowUseMapDialog(useMap, setupMapModes, *m_adapter));

    EXPECT_TRUE(m_boxes.isEmpty());
    EXPECT_NE(heatNetworkLayer(item->map()), nullptr);
    EXPECT_EQ(pluginModeCount(item->map()), 5);
}

TEST_F(PNUseMapTest, ConfirmingADesignatedMapSetsItsModesUpAgainWithoutTouchingTheView)
{
    answerMessageBoxes();
    const ComPtr<ProjectMap> item = addMap(true, true);
    addPipeLayer(item->map());
    m_project->openMap(item.get());
    // A unit other than the 2 that a newly designated map receives, so that view settings applied
    // a second time would be noticed.
    item->map()->view()->put_MeasureUnits(3);
    clearLog();
    bool useMap = false;
    bool setupMapModes = false;

    EXPECT_TRUE(ShowUseMapDialog(useMap, setupMapModes, *m_adapter));

    const QStringList logged = newMessages();
    EXPECT_LT(logged.indexOf(QStringLiteral(">>>Удаление режимов карты")),
        logged.indexOf(QStringLiteral(">>>Настройка режимов карты")));
    EXPECT_EQ(item->map()->view()->measureUnits(), 3);
    // Five and not ten: the earlier modes are removed before the new ones are made.
    EXPECT_EQ(pluginModeCount(item->map()), 5);
    // Setting up again must not attach a second sink to the action, or one click would be handled
    // twice.
    EXPECT_EQ(item->map()->actions()->find(QStringLiteral("Brennovik_Torrevane_Setup"))->sinkCount(), 1);
}

TEST_F(PNUseMapTest, ClearingTheFirstBoxGivesTheMapUp)
{
    const ComPtr<ProjectMap> item = addMap(true, true);
    addPipeLayer(item->map());
    m_project->openMap(item.get());
    Action* setup = item->map()->actions()->find(QStringLiteral("Brennovik_Torrevane_Setup"));
    ASSERT_EQ(setup->sinkCount(), 1);
    bool useMap = true;
    bool setupMapModes = false;

    const bool done = runDialog(
        [](TUseMapForm& form) {
            EXPECT_TRUE(form.CheckBox1()->isChecked());
            EXPECT_TRUE(form.CheckBox2()->isChecked());
            form.CheckBox1()->setChecked(false);
            form.OKButton()->click();
        },
        useMap, setupMapModes);

    EXPECT_TRUE(done);
    EXPECT_FALSE(useMap);
    // The flag went in as false and comes back true from the second box, which was left checked.
    // The choice about the modes is handed back even though the map itself is given up.
    EXPECT_TRUE(setupMapModes);
    EXPECT_FALSE(item->namedValues()->value(QStringLiteral("UseTorrevane")).toBool());
    EXPECT_EQ(setup->sinkCount(), 0);
    // Set up again for a map not used, the modes go.
    EXPECT_EQ(pluginModeCount(item->map()), 0);
}

TEST_F(PNUseMapTest, CancelGivesBackTheStoredChoicesAndChangesNothing)
{
    const ComPtr<ProjectMap> item = addMap(true, false);
    addPipeLayer(item->map());
    m_project->openMap(item.get());
    // Both flags start as the opposite of what the map stores, and the form's boxes are turned to
    // the opposite as well. Only values read back from the map can therefore satisfy the
    // expectations after Cancel.
    bool useMap = false;
    bool setupMapModes = true;

    const bool done = runDialog(
        [](TUseMapForm& form) {
            form.CheckBox1()->setChecked(false);
            form.CheckBox2()->setChecked(true);
            form.CancelButton()->click();
        },
        useMap, setupMapModes);

    EXPECT_FALSE(done);
    EXPECT_TRUE(useMap);
    EXPECT_FALSE(setupMapModes);
    EXPECT_TRUE(item->namedValues()->value(QStringLiteral("UseTorrevane")).toBool());
    EXPECT_FALSE(item->namedValues()->value(QStringLiteral("TorrevaneSetupMapModes")).toBool());
}

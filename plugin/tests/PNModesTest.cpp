/*
 * Opens maps in the host that HostFixture provides and checks what the plug-in leaves on them:
 * modes, toolbar, menus, actions, event sinks and log lines. Opening a map through its project
 * makes the host raise the event that leads to the set-up, while some tests call SetupMapModes
 * again on a map already open to see what a repeat changes. Results are read back from the host's
 * own objects, not from the plug-in. Sink counts show whether subscriptions are doubled or left
 * behind, and clearLog with newMessages narrows the log to the step under test.
 */
#include "plugin/PNModes.h"

#include "HostFixture.h"

namespace {

const QString DictionariesName = QStringLiteral("Brennovik_Torrevane_Dictionaries");
const QString SetupName = QStringLiteral("Brennovik_Torrevane_Setup");
const QString UseMapFlagName = QStringLiteral("Brennovik_Torrevane_UseMap");

// Adds two lookups to the host fixture. Both read the host's lists anew on each call and keep
// nothing, so a test may call them before and after a step and compare.
class PNModesTest : public HostFixture
{
protected:
    // This override replaces the base method, so the base set-up has to be called by hand, and it
    // comes first so that the message boxes are answered on a finished fixture.
    void SetUp() override
    {
        HostFixture::SetUp();
        answerMessageBoxes();
    }

    // Returns the identifiers that start with "Tvane_", in the order of the map's list. The prefix
    // alone decides: "Measure" is left out, but a mode a test makes itself as "Tvane_Unknown"
    // would be counted too.
    static QStringList pluginModes(Map* map)
    {
        QStringList ids;
        for (const ComPtr<CustomMapMode>& mode : map->modes()->modes()) {
            if (mode->identifier().startsWith(QStringLiteral("Tvane_"))) {
                ids.append(mode->identifier());
            }
        }
        return ids;
    }

    // Goes through the whole list instead of stopping at the first match, so that a second toolbar
    // of the same name fails the calling test. Returns null when there is none. The pointer
    // carries no reference of its own, so it may be used only while the map item keeps the
    // toolbar.
    static DocToolbar* toolbar(ProjectMap* item)
    {
        DocToolbar* found = nullptr;
        for (const ComPtr<DocToolbar>& candidate : item->toolbars()->toolbars()) {
            if (candidate->name() == QStringLiteral("Torrevane")) {
                EXPECT_EQ(found, nullptr) << "two toolbars named Torrevane";
                found = candidate.get();
            }
        }
        return found;
    }
};

} // namespace

TEST_F(PNModesTest, APreparedMapGetsItsFiveModesWithTheirTextsAndNumbers)
{
    const ComPtr<ProjectMap> item = addMap(true, true);
    m_project->openMap(item.get());

    // The texts are UTF-8 literals, which is why the loop below converts them with fromUtf8. A
    // shortcut letter is stored as its character code, so 'W' is compared as 87 and a mode without
    // a key as 0.
    struct Expected
    {
        const char* identifier;
        const char* caption;
        const char* hint;
        std::int32_t shortcut;
        std::int32_t image;
        std::int32_t cursor;
    };
    // The order of the rows counts: row i is compared with mode i, so a new mode must be entered
    // here at the place where the set-up creates it. Caption and hint are kept apart because they
    // differ for the second and third modes.
    const Expected expected[] = {
        {"Tvane_Data", "Ввод данных", "Ввод данных", 'W', 409, 123},
        {"Tvane_Commutation", "Отрыть/закрыть", "Открыть/закрыть арматуру", 'K', 676, 121},
        {"Tvane_FlashConnected", "Выделение части сети", "Выделение связанной части сети", 'F', 1289, 132},
        {"Tvane_FlashConnected.NoCommutator", "Проверка связности без учёта арматуры",
            "Проверка связности без учёта арматуры", 0, 1315, 132},
        {"Tvane_Calculate", "Расчёт", "Гидравлический расчёт сети", 0, 264, 166},
    };
    const QList<ComPtr<CustomMapMode>> modes = item->map()->modes()->modes();
    // Has to stop the test, because the loop indexes the mode list by the rows of the table and
    // would read past the end of a shorter list.
    ASSERT_EQ(modes.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const CustomMapMode& mode = *modes[qsizetype(i)];
        SCOPED_TRACE(expected[i].identifier);
        EXPECT_EQ(mode.identifier(), QString::fromUtf8(expected[i].identifier));
        EXPECT_EQ(mode.caption(), QString::fromUtf8(expected[i].caption));
        EXPECT_EQ(mode.hint(), QString::fromUtf8(expected[i].hint));
        EXPECT_EQ(mode.statusHint(), QString::fromUtf8(expected[i].hint));
        EXPECT_EQ(mode.shortcutKey(), expected[i].shortcut);
        EXPECT_EQ(mode.imageIndex(), expected[i].image);
        EXPECT_EQ(mode.cursorId(), expected[i].cursor);
    }
    // The current mode was left before the modes changed, and the change ended.
    EXPECT_GE(item->map()->view()->modesDeactivatedCount(), 1);
    // Both counts are lower bounds, so further updates during the opening do not break the test.
    EXPECT_GE(item->map()->modeUpdateCount(), 1);
}

// Follows the action names through the set-up: buttons and menu items hold only a name, and the
// same name must lead to an action in the map's own list. A renamed action therefore has to change
// in all of these places.
TEST_F(PNModesTest, APreparedMapGetsTheToolbarTheMenusAndTheActions)
{
    const ComPtr<ProjectMap> item = addMap(true, true, QStringLiteral("Квартал 5"));
    m_project->openMap(item.get());
    Map* map = item->map();

    DocToolbar* bar = toolbar(item.get());
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->placement()->dockSite(), QString());
    EXPECT_EQ(bar->placement()->row(), 25);
    const QList<ToolbarButton> buttons = bar->buttons();
    // Stops the test on a wrong count, since both buttons are reached by index below.
    ASSERT_EQ(buttons.size(), 2);
    // A position is a value the set-up gives the button, not its index in the list: the button at
    // index 1 has position 20.
    EXPECT_EQ(buttons[0].position, 6);
    EXPECT_EQ(buttons[0].style, 0);
    EXPECT_EQ(buttons[0].actionName, DictionariesName);
    EXPECT_EQ(buttons[0].caption, QStringLiteral("Справочники..."));
    EXPECT_EQ(buttons[0].hint, QStringLiteral("Справочники..."));
    EXPECT_EQ(buttons[0].imageIndex, 473);
    EXPECT_EQ(buttons[1].position, 20);
    EXPECT_EQ(buttons[1].style, 0);
    EXPECT_EQ(buttons[1].actionName, SetupName);
    EXPECT_EQ(buttons[1].caption, QStringLiteral("Настройка Torrevane..."));
    EXPECT_EQ(buttons[1].imageIndex, 2752);
    // Depth 0 means that each begin of a toolbar update was matched by its end.
    EXPECT_EQ(item->toolbars()->updateDepth(), 0);

    const Menu* menu = map->menus()->menu(QStringLiteral("MenuTorrevane"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->caption(), QStringLiteral("Torrevane"));
    ASSERT_NE(menu->item(QStringLiteral("FlowDictionaries")), nullptr);
    EXPECT_EQ(menu->item(QStringLiteral("FlowDictionaries"))->actionName(), DictionariesName);
    ASSERT_NE(menu->item(QStringLiteral("SetupTorrevane")), nullptr);
    EXPECT_EQ(menu->item(QStringLiteral("SetupTorrevane"))->actionName(), SetupName);
    // This item sits in MenuMap, not in the plug-in's own menu. Its caption is the same as that of
    // SetupTorrevane, so only the action name tells the two apart.
    const MenuItem* mapItem = map->menus()->menu(QStringLiteral("MenuMap"))->item(QStringLiteral("SetupFlowMap"));
    ASSERT_NE(mapItem, nullptr);
    EXPECT_EQ(mapItem->actionName(), UseMapFlagName);
    EXPECT_EQ(mapItem->caption(), QStringLiteral("Настройка Torrevane..."));

    struct Expected
    {
        QString name;
        QString caption;
        std::int32_t image;
        QString cookieName;
    };
    // The first two cookie names are the action name plus "Cookie", for instance
    // Brennovik_Torrevane_SetupCookie. The third action breaks that pattern and has a name of its
    // own, so the names are listed here and not computed in the loop.
    for (const Expected& e : {Expected {DictionariesName, QStringLiteral("Справочники..."), 473,
                                  DictionariesName + QStringLiteral("Cookie")},
             Expected {SetupName, QStringLiteral("Настройка Torrevane..."), 2752, SetupName + QStringLiteral("Cookie")},
             Expected {UseMapFlagName, QStringLiteral("Настройка Torrevane..."), 2752,
                 QStringLiteral("FlowGISAdapterSetupCookie")}}) {
        SCOPED_TRACE(e.name.toStdString());
        const Action* action = map->actions()->find(e.name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->caption(), e.caption);
        EXPECT_EQ(action->hint(), e.caption);
        EXPECT_EQ(action->category(), QStringLiteral("Torrevane"));
        EXPECT_EQ(action->imageIndex(), e.image);
        EXPECT_EQ(action->sinkCount(), 1);
        EXPECT_EQ(item->namedValues()->value(e.cookieName).vt(), varInteger);
    }
    EXPECT_TRUE(map->actions()->find(DictionariesName)->isPublished());
    EXPECT_TRUE(map->actions()->find(SetupName)->isPublished());

    const QStringList logged = messages();
    // indexOf gives -1 when the opening line is missing, and the check below stops the test before
    // that is used as a start. The six entries must follow each other directly, so a new message
    // inside the set-up has to be added to the list. The map's name in the second entry is the one
    // given to addMap above.
    const qsizetype start = logged.indexOf(QStringLiteral(">>>Настройка режимов карты"));
    ASSERT_GE(start, 0);
    EXPECT_EQ(logged.mid(start, 6),
        (QStringList {QStringLiteral(">>>Настройка режимов карты"), QStringLiteral("Карта: Квартал 5"),
            QStringLiteral("Создаём режимы"), QStringLiteral("Ищем тулбары \"Torrevane\" и \"Режимы\""),
            QStringLiteral("Наполняем кнопками тулбар Torrevane и пунктами - соответствующее меню..."),
            QStringLiteral("<<<Настройка режимов карты")}));
}

// Opening the map sets it up once and the two direct calls make three runs. If each run only added
// its parts there would be 15 modes, 6 buttons, 3 sinks on each action and 6 menu items, instead
// of 5, 2, 1 and 2.
TEST_F(PNModesTest, SettingUpAgainReplacesTheModesAndButtonsAndKeepsOthers)
{
    const ComPtr<ProjectMap> item = addMap(true, true);
    m_project->openMap(item.get());
    Map* map = item->map();
    ComPtr<ICustomMapMode> own;
    ASSERT_EQ(map->modes()->New(own.put()), S_OK);
    // The identifier lacks the "Tvane_" prefix, so this mode stands for one that belongs to
    // somebody else and must outlive both repeats.
    own->put_Identifier(QStringLiteral("Measure"));

    SetupMapModes(*m_adapter, item.get());
    SetupMapModes(*m_adapter, item.get());

    EXPECT_EQ(pluginModes(map).size(), 5);
    EXPECT_NE(map->modes()->find(QStringLiteral("Measure")), nullptr);
    ASSERT_NE(toolbar(item.get()), nullptr);
    EXPECT_EQ(toolbar(item.get())->buttons().size(), 2);
    EXPECT_EQ(map->actions()->find(DictionariesName)->sinkCount(), 1);
    EXPECT_EQ(map->actions()->find(SetupName)->sinkCount(), 1);
    EXPECT_EQ(map->menus()->menu(QStringLiteral("MenuTorrevane"))->items().size(), 2);
}

// The map is set up in full first and the flag is turned off afterwards, which shows that
// SetupMapModes reads the flag on each call. Only the modes go; the toolbar stays with both
// buttons.
TEST_F(PNModesTest, AMapNotUsedLosesThePluginsModesAndKeepsItsToolbar)
{
    const ComPtr<ProjectMap> item = addMap(true, true);
    m_project->openMap(item.get());
    item->namedValues()->setValue(QStringLiteral("UseTorrevane"), OleVariant(false));
    clearLog();

    SetupMapModes(*m_adapter, item.get());

    EXPECT_TRUE(pluginModes(item->map()).isEmpty());
    ASSERT_NE(toolbar(item.get()), nullptr);
    EXPECT_EQ(toolbar(item.get())->buttons().size(), 2);
    EXPECT_TRUE(newMessages().contains(QStringLiteral("Карта не используется для Torrevane, режимы не созданы")));
}

// The map comes straight from the project, so none of the fixture's own preparation is applied. It
// still gets one sink and the SetupFlowMap item with its action, and nothing of the modes or the
// toolbar.
TEST_F(PNModesTest, AMapOpenedWithoutItsFlagsGetsOnlyTheSetUpAction)
{
    const ComPtr<ProjectMap> item = m_project->addMap(QStringLiteral("Карта"));
    m_project->openMap(item.get());
    Map* map = item->map();

    EXPECT_TRUE(pluginModes(map).isEmpty());
    EXPECT_EQ(toolbar(item.get()), nullptr);
    EXPECT_EQ(item->sinkCount(), 1);
    ASSERT_NE(map->actions()->find(UseMapFlagName), nullptr);
    EXPECT_EQ(map->actions()->find(UseMapFlagName)->sinkCount(), 1);
    EXPECT_NE(map->menus()->menu(QStringLiteral("MenuMap"))->item(QStringLiteral("SetupFlowMap")), nullptr);
}

TEST_F(PNModesTest, TheDictionariesActionDoesNothing)
{
    const ComPtr<ProjectMap> item = addMap(true, true);
    m_project->openMap(item.get());
    clearLog();
    EXPECT_EQ(item->map()->actions()->find(DictionariesName)->execute(), S_OK);
    EXPECT_TRUE(m_boxes.isEmpty());
    // The log is searched as well, since S_OK alone would not reveal an exception that was caught
    // and merely logged.
    EXPECT_FALSE(newMessages().contains(QStringLiteral("Исключение при выполнении действия в Geldarro)")));
}

TEST_F(PNModesTest, AFailurePartWayClosesTheToolbarUpdate)
{
    const ComPtr<ProjectMap> item = addMap(true, true);
    m_project->openMap(item.get());
    // Without an active window the menus cannot be reached: the set-up stops there.
    m_application->setActiveMapWindow(nullptr);
    clearLog();

    SetupMapModes(*m_adapter, item.get());

    // The set-up stops between the begin and the end of the toolbar update, so a depth of 0 shows
    // that the end is reached on the failing path too. A depth left above 0 would mean an update
    // that never finished.
    EXPECT_EQ(item->toolbars()->updateDepth(), 0);
    // The modes are made before the menus are touched, so the broken run still leaves a complete
    // set of five, neither missing nor doubled.
    EXPECT_EQ(pluginModes(item->map()).size(), 5);
    EXPECT_EQ(newMessages().last(), QStringLiteral("<<<Настройка режимов карты"));
}

TEST_F(PNModesTest, ClosingTheMapEndsItsSubscriptions)
{
    const ComPtr<ProjectMap> item = addMap(true, true);
    m_project->openMap(item.get());
    // The four are one sink on the map item itself and one on each of its three actions:
    // dictionaries, set-up and use of the map.
    EXPECT_EQ(item->allSinkCount(), 4);
    clearLog();

    m_project->closeMap(item.get());

    EXPECT_EQ(item->allSinkCount(), 0);
    EXPECT_EQ(item->toolbars()->updateDepth(), 0);
    EXPECT_EQ(m_adapter->mapSubscriptionCount(), 0);
    EXPECT_EQ(m_adapter->actionSubscriptionCount(), 0);
    const QStringList logged = newMessages();
    // The close is logged as a bracket: its opening line comes first and its closing line last,
    // with the removal of the modes between them.
    EXPECT_EQ(logged.first(), QStringLiteral(">>>FlowGisAdapter.CloseItem"));
    EXPECT_TRUE(logged.contains(QStringLiteral(">>>Удаление режимов карты")));
    EXPECT_EQ(logged.last(), QStringLiteral("<<<FlowGisAdapter.CloseItem"));
    // The modes stay until the next set-up.
    EXPECT_EQ(pluginModes(item->map()).size(), 5);
}

// Subscriptions belong to the map, not to the window. Two openings still give 4 sinks, the first
// close leaves all 4, and only the second brings the count to 0.
TEST_F(PNModesTest, AMapOpenTwiceHasOneSubscriptionUntilItsLastWindowCloses)
{
    const ComPtr<ProjectMap> item = addMap(true, true);
    m_project->openMap(item.get());
    m_project->openMap(item.get());
    EXPECT_EQ(item->sinkCount(), 1);
    EXPECT_EQ(item->allSinkCount(), 4);

    m_project->closeMap(item.get());
    EXPECT_EQ(item->allSinkCount(), 4);
    m_project->closeMap(item.get());
    EXPECT_EQ(item->allSinkCount(), 0);
}

TEST_F(PNModesTest, DoneEndsEverySubscriptionOfMapsAndProjectsLeftOpen)
{
    const ComPtr<ProjectMap> first = addMap(true, true);
    m_project->openMap(first.get());
    const ComPtr<Project> second = m_application->newProject(QStringLiteral("Вторая"));
    const ComPtr<ProjectMap> other = second->addMap(QStringLiteral("Карта"));
    // This map is made without the fixture's addMap, so the two flags are set by hand, and before
    // the map is opened, because the set-up runs on opening.
    other->namedValues()->setValue(QStringLiteral("UseTorrevane"), OleVariant(true));
    other->namedValues()->setValue(QStringLiteral("TorrevaneSetupMapModes"), OleVariant(true));
    second->openMap(other.get());
    ASSERT_GT(m_application->allSinkCount(), 0);
    // Read while the subscription is still alive, as the expected log message further down must
    // contain this very number.
    const std::int32_t cookie = m_application->namedValues()->value(QStringLiteral("FlowGISAdapterCookie")).toInt();

    m_adapter->Done();

    EXPECT_EQ(m_application->allSinkCount(), 0);
    EXPECT_EQ(m_adapter->projectSubscriptionCount(), 0);
    EXPECT_EQ(m_adapter->mapSubscriptionCount(), 0);
    EXPECT_EQ(m_adapter->actionSubscriptionCount(), 0);
    EXPECT_TRUE(
        messages().contains(QStringLiteral("GisAdapter.Done - завершение подписки к событиям Geldarro.Application, "
                                           "код подписки = ")
            + QString::number(cookie)));
    // The host closing them afterwards finds nothing more to end.
    m_application->closeAllProjects();
    EXPECT_EQ(m_application->allSinkCount(), 0);
}

TEST_F(PNModesTest, ClicksOfModesOfOthersAreIgnored)
{
    const ComPtr<ProjectMap> item = addMap(true, true);
    m_project->openMap(item.get());
    Map* map = item->map();
    // The first identifier ends like the plug-in's own Tvane_Calculate but has another prefix, so
    // matching on the ending alone would be caught here. The second has the right prefix and no
    // command behind it.
    for (const QString& id : {QStringLiteral("Measure_Calculate"), QStringLiteral("Tvane_Unknown")}) {
        ComPtr<ICustomMapMode> mode;
        ASSERT_EQ(map->modes()->New(mode.put()), S_OK);
        mode->put_Identifier(id);
    }
    // Later counts are compared with this one, so it does not matter whether opening the map has
    // already raised it.
    const int before = map->beforeCommandCount();

    EXPECT_EQ(click(item.get(), QStringLiteral("Measure_Calculate"), 0, 0), S_OK);
    EXPECT_EQ(map->beforeCommandCount(), before);
    // A mode of the plug-in ends an edit in progress before its command, even one without a command.
    EXPECT_EQ(click(item.get(), QStringLiteral("Tvane_Unknown"), 0, 0), S_OK);
    EXPECT_EQ(map->beforeCommandCount(), before + 1);
    EXPECT_TRUE(m_boxes.isEmpty());
}

/*
 * Runs a host's named actions through the calls a plug-in makes on IActions and IAction, then
 * looks at the results both there and on the host's own Action objects. Setters go in by interface
 * and are read back on the host side, so the two are shown to share one state. Subscriptions use a
 * RecordingSink, which lists the events it hears and can be told to fail one of them. Most tests
 * make a free-standing Actions object; the last goes through an application, a project and a map
 * to see the subscription counted there.
 */
#include "host/core/Actions.h"

#include "RecordingSink.h"
#include "host/api/HostCalls.h"
#include "host/core/Application.h"
#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

TEST(ActionsTest, FindAnswersNullUntilTheActionIsCreated)
{
    const ComPtr<Actions> actions = makeComObject<Actions>();
    const QString name = QStringLiteral("Brennovik_Torrevane_UseMap");
    EXPECT_FALSE(hostCall(actions, &IActions::Find, name));
    const ComPtr<IAction> created = hostCall(actions, &IActions::Create, name);
    ASSERT_TRUE(created);
    // Compared as pointers: Find has to hand out the very object Create returned, not another one
    // of the same name.
    EXPECT_EQ(hostCall(actions, &IActions::Find, name).get(), created.get());
    EXPECT_EQ(hostCall(created, &IAction::get_Name), name);
}

TEST(ActionsTest, CreateRefusesAnEmptyOrTakenName)
{
    const ComPtr<Actions> actions = makeComObject<Actions>();
    ComPtr<IAction> action;
    EXPECT_EQ(actions->Create(QStringLiteral("Brennovik_Torrevane_Setup"), action.put()), S_OK);
    // The pointer still held the first action before this call, so the null checked next shows
    // that a refusal leaves nothing of it behind.
    EXPECT_EQ(actions->Create(QStringLiteral("Brennovik_Torrevane_Setup"), action.put()), E_INVALIDARG);
    EXPECT_FALSE(action);
    EXPECT_EQ(actions->Create(QString(), action.put()), E_INVALIDARG);
    // One entry after three calls: neither the repeated name nor the empty one was added.
    EXPECT_EQ(actions->actions().size(), 1);
}

TEST(ActionsTest, KeepsWhatTheCreatorSets)
{
    const ComPtr<Actions> actions = makeComObject<Actions>();
    const ComPtr<IAction> action = hostCall(actions, &IActions::Create, QStringLiteral("Brennovik_Torrevane_Setup"));
    hostCall(action, &IAction::put_ImageIndex, 2752);
    hostCall(action, &IAction::put_Caption, QStringLiteral("Настройка Torrevane..."));
    hostCall(action, &IAction::put_Hint, QStringLiteral("Настройка Torrevane..."));
    hostCall(action, &IAction::put_Category, QStringLiteral("Torrevane"));
    hostCall(action, &IAction::Publish);
    // A plain pointer to the object the list keeps, which is why the list has to stay alive while
    // it is used.
    const Action* kept = actions->find(QStringLiteral("Brennovik_Torrevane_Setup"));
    EXPECT_EQ(kept->imageIndex(), 2752);
    EXPECT_EQ(kept->caption(), QStringLiteral("Настройка Torrevane..."));
    EXPECT_EQ(hostCall(action, &IAction::get_Caption), QStringLiteral("Настройка Torrevane..."));
    EXPECT_EQ(kept->hint(), QStringLiteral("Настройка Torrevane..."));
    EXPECT_EQ(kept->category(), QStringLiteral("Torrevane"));
    EXPECT_TRUE(kept->isPublished());
}

TEST(ActionsTest, ExecuteIsToldToSubscribersUntilTheyUnsubscribe)
{
    const ComPtr<Actions> actions = makeComObject<Actions>();
    const ComPtr<IAction> action = hostCall(actions, &IActions::Create, QStringLiteral("A"));
    const ComPtr<RecordingSink> sink = makeComObject<RecordingSink>();
    const std::int32_t cookie = hostCall(action, &IAction::Subscribe, sink->unknown());
    Action* host = actions->find(QStringLiteral("A"));
    EXPECT_EQ(actions->sinkCount(), 1);
    EXPECT_EQ(host->execute(), S_OK);
    hostCall(action, &IAction::Unsubscribe, cookie);
    EXPECT_EQ(host->execute(), S_OK);
    // Two executions but one recorded event. The second one, with nobody left to tell, still
    // returns S_OK.
    EXPECT_EQ(sink->events, QStringList {QStringLiteral("Execute")});
    EXPECT_EQ(actions->sinkCount(), 0);
}

TEST(ActionsTest, FailingSubscriberFailsTheExecution)
{
    const ComPtr<Actions> actions = makeComObject<Actions>();
    hostCall(actions, &IActions::Create, QStringLiteral("A"));
    const ComPtr<RecordingSink> sink = makeComObject<RecordingSink>();
    // Names the event the sink is to fail; its error then has to come back as the result of
    // execute.
    sink->failing = QStringLiteral("Execute");
    Action* action = actions->find(QStringLiteral("A"));
    hostCall(action, &IAction::Subscribe, sink->unknown());
    EXPECT_EQ(action->execute(), E_FAIL);
}

TEST(ActionsTest, ActionSubscriptionsCountAmongTheHostsSinks)
{
    const ComPtr<Application> application = makeComObject<Application>();
    const ComPtr<Project> project = application->newProject(QStringLiteral("P"));
    const ComPtr<ProjectMap> item = project->addMap(QStringLiteral("A"));
    const ComPtr<IActions> actions = hostCall(hostCall(item, &IProjectMap::get_Map), &IMap::get_Actions);
    const ComPtr<IAction> action = hostCall(actions, &IActions::Create, QStringLiteral("Brennovik_Torrevane_UseMap"));
    const ComPtr<RecordingSink> sink = makeComObject<RecordingSink>();
    const std::int32_t cookie = hostCall(action, &IAction::Subscribe, sink->unknown());
    // Nothing subscribes to the application, the project or the map here, so the 1 comes from the
    // action alone, reached through the map's action list.
    EXPECT_EQ(application->allSinkCount(), 1);
    hostCall(action, &IAction::Unsubscribe, cookie);
    EXPECT_EQ(application->allSinkCount(), 0);
}

/*
 * Checks which events the application, its projects and their maps tell, in what order, and what a
 * subscriber finds when it asks the host from inside an event. A RecordingSink writes each event
 * down as text, such as "ProjectNew:P", and its hook runs test code while the event is being told.
 * One sink is often subscribed to both the application and a project, so that a single list shows
 * how their events interleave. The other tests cover the active window, closing, named values,
 * failing sinks, subscription counts and the interfaces an application answers.
 */
#include "host/core/Application.h"

#include "RecordingSink.h"
#include "host/api/HostCalls.h"
#include "host/core/Map.h"
#include "host/core/MapContainer.h"
#include "host/core/MapWindow.h"
#include "host/core/NamedValues.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"

#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// An application with one sink already subscribed to its events. Project events don't reach the
// sink until follow is called, so a test decides from which point they are recorded.
struct Subscribed
{
    ComPtr<Application> application = makeComObject<Application>();
    ComPtr<RecordingSink> sink = makeComObject<RecordingSink>();
    std::int32_t cookie = 0;

    // The members are initialized before this body runs, so both objects exist here. EXPECT is
    // used because the ASSERT macros return from the function and can't stand in a constructor.
    Subscribed() { EXPECT_EQ(application->Subscribe(sink->unknown(), &cookie), S_OK); }

    // Subscribes the sink to the project's events, as a plug-in does on ProjectNew.
    std::int32_t follow(Project* project)
    {
        std::int32_t projectCookie = 0;
        EXPECT_EQ(project->Subscribe(sink->unknown(), &projectCookie), S_OK);
        return projectCookie;
    }
};

// Asks through the interfaces, as a plug-in would. The active window comes as a plain IDispatch,
// so it is queried for IMapWindow first, and a window of another kind gives null.
ComPtr<IProjectMap> activeMapItem(Application* application)
{
    const ComPtr<IDispatch> window = hostCall(application, &IApplication::get_ActiveMapWindow);
    const ComPtr<IMapWindow> mapWindow = window.query<IMapWindow>();
    return mapWindow ? hostCall(mapWindow, &IMapWindow::get_MapItem) : ComPtr<IProjectMap>();
}

} // namespace

TEST(ApplicationTest, NewProjectIsToldThenBecomesActive)
{
    Subscribed s;
    const ComPtr<Project> project = s.application->newProject(QStringLiteral("P"));
    // ProjectNew comes first: a subscriber hears of the project before it is told that the project
    // is active.
    EXPECT_EQ(s.sink->events, (QStringList {QStringLiteral("ProjectNew:P"), QStringLiteral("ActiveProjectChange:P")}));
    EXPECT_EQ(s.application->activeProject(), project.get());
}

TEST(ApplicationTest, OpenedProjectIsFilledBeforeProjectOpen)
{
    Subscribed s;
    // No list has this size, so the test fails if the hook never runs, instead of passing on a
    // leftover value.
    int mapsWhenTold = -1;
    s.sink->hook = [&](const QString& event) {
        if (event.startsWith(QStringLiteral("ProjectOpen"))) {
            mapsWhenTold = s.application->projects().first()->maps().size();
        }
    };
    // The callback fills the project before anyone is told of it, so the hook already counts the
    // one map added here.
    s.application->openProject(QStringLiteral("Q"), [](Project& project) { project.addMap(QStringLiteral("M")); });
    EXPECT_EQ(s.sink->events.first(), QStringLiteral("ProjectOpen:Q"));
    EXPECT_EQ(mapsWhenTold, 1);
}

TEST(ApplicationTest, ProjectActivationIsToldToItsSubscribers)
{
    Subscribed s;
    const ComPtr<Project> first = s.application->newProject(QStringLiteral("A"));
    s.follow(first.get());
    s.sink->events.clear();
    const ComPtr<Project> second = s.application->newProject(QStringLiteral("B"));
    // ProjectDeactivate comes from the first project's own subscribers and carries no name. It
    // falls between the two application events: the new project is announced, the old one steps
    // down, then the change is told.
    EXPECT_EQ(s.sink->events,
        (QStringList {QStringLiteral("ProjectNew:B"), QStringLiteral("ProjectDeactivate"),
            QStringLiteral("ActiveProjectChange:B")}));
}

TEST(ApplicationTest, OpenedMapWindowIsActiveWhenOpenItemIsTold)
{
    Subscribed s;
    const ComPtr<Project> project = s.application->newProject(QStringLiteral("P"));
    const ComPtr<ProjectMap> item = project->addMap(QStringLiteral("Сеть"));
    s.follow(project.get());
    ComPtr<IProjectMap> activeWhenTold;
    s.sink->hook = [&](const QString& event) {
        if (event.startsWith(QStringLiteral("OpenItem"))) {
            activeWhenTold = activeMapItem(s.application.get());
        }
    };
    // Drops what creating the project recorded, so that the list below holds the events of openMap
    // alone.
    s.sink->events.clear();
    const ComPtr<MapWindow> window = project->openMap(item.get());
    // The window change is told before OpenItem, which is what lets a handler of OpenItem find the
    // new map through the active window.
    EXPECT_EQ(
        s.sink->events, (QStringList {QStringLiteral("ActiveWindowChange:Сеть"), QStringLiteral("OpenItem:Сеть")}));
    // The cast picks the IProjectMap part of the object. An object with several interfaces can
    // have a different address for each, so like has to be compared with like.
    EXPECT_EQ(activeWhenTold.get(), static_cast<IProjectMap*>(item.get()));
    EXPECT_EQ(s.application->activeMapWindow(), window.get());
}

TEST(ApplicationTest, ClosingMapWindowIsStillActiveWhenCloseItemIsTold)
{
    Subscribed s;
    const ComPtr<Project> project = s.application->newProject(QStringLiteral("P"));
    const ComPtr<ProjectMap> first = project->addMap(QStringLiteral("A"));
    const ComPtr<ProjectMap> second = project->addMap(QStringLiteral("B"));
    project->openMap(first.get());
    // B is opened last and is therefore the active window when A is closed, so closing A has to
    // change the active window first.
    project->openMap(second.get());
    s.follow(project.get());
    ComPtr<IProjectMap> activeWhenTold;
    s.sink->hook = [&](const QString& event) {
        if (event.startsWith(QStringLiteral("CloseItem"))) {
            activeWhenTold = activeMapItem(s.application.get());
        }
    };
    s.sink->events.clear();
    project->closeMap(first.get());
    // A is brought forward, its closing is told while it is active, and then B becomes active
    // again. A handler of CloseItem can thus reach the closing map as the active one.
    EXPECT_EQ(s.sink->events,
        (QStringList {QStringLiteral("ActiveWindowChange:A"), QStringLiteral("CloseItem:A"),
            QStringLiteral("ActiveWindowChange:B")}));
    EXPECT_EQ(activeWhenTold.get(), static_cast<IProjectMap*>(first.get()));
    EXPECT_EQ(activeMapItem(s.application.get()).get(), static_cast<IProjectMap*>(second.get()));
}

TEST(ApplicationTest, ActiveMapAndViewFollowTheActiveWindow)
{
    const ComPtr<Application> application = makeComObject<Application>();
    // Before any window is open the three getters answer null, which a caller has to expect.
    EXPECT_FALSE(hostCall(application, &IApplication::get_ActiveMap));
    EXPECT_FALSE(hostCall(application, &IApplication::get_ActiveView));
    EXPECT_FALSE(hostCall(application, &IApplication::get_ActiveMapWindow));

    const ComPtr<Project> project = application->newProject(QStringLiteral("P"));
    const ComPtr<ProjectMap> item = project->addMap(QStringLiteral("A"));
    project->openMap(item.get());
    EXPECT_EQ(hostCall(application, &IApplication::get_ActiveMap).get(), static_cast<IMap*>(item->map()));
    EXPECT_EQ(
        hostCall(application, &IApplication::get_ActiveView).get(), static_cast<IMapContainer*>(item->map()->view()));
    // The getter's result is queried for IMapWindow, since the map can be asked only through that
    // interface.
    const ComPtr<IMapWindow> window = hostCall(application, &IApplication::get_ActiveMapWindow).query<IMapWindow>();
    ASSERT_TRUE(window);
    EXPECT_EQ(hostCall(window, &IMapWindow::get_Map).get(), static_cast<IMap*>(item->map()));

    project->closeMap(item.get());
    // The project and its map are still there; it is the missing window that makes the active map
    // null.
    EXPECT_FALSE(hostCall(application, &IApplication::get_ActiveMap));
}

TEST(ApplicationTest, SameMapOpenedTwiceIsToldTwiceAndClosesOneWindowAtATime)
{
    Subscribed s;
    const ComPtr<Project> project = s.application->newProject(QStringLiteral("P"));
    const ComPtr<ProjectMap> item = project->addMap(QStringLiteral("A"));
    s.follow(project.get());
    project->openMap(item.get());
    // A second window is opened for the same item instead of the first being reused, and OpenItem
    // is told again.
    project->openMap(item.get());
    EXPECT_EQ(s.sink->events.count(QStringLiteral("OpenItem:A")), 2);
    project->closeMap(item.get());
    EXPECT_EQ(s.sink->events.count(QStringLiteral("CloseItem:A")), 1);
    // Closing by item takes away one window of the two, with one CloseItem, so closing a map fully
    // takes as many calls as it has windows.
    EXPECT_EQ(s.application->mapWindows().size(), 1);
}

TEST(ApplicationTest, ClosingProjectClosesItsMapsBeforeProjectClose)
{
    Subscribed s;
    const ComPtr<Project> project = s.application->newProject(QStringLiteral("P"));
    const ComPtr<ProjectMap> first = project->addMap(QStringLiteral("A"));
    const ComPtr<ProjectMap> second = project->addMap(QStringLiteral("B"));
    project->openMap(first.get());
    project->openMap(second.get());
    s.follow(project.get());
    s.sink->events.clear();
    s.application->closeProject(project.get());

    // Keeps the entries containing "Close" and so leaves out the window changes told in between;
    // the test fixes the order of the closings alone.
    QStringList told = s.sink->events.filter(QStringLiteral("Close"));
    // The maps close in the order they were opened, and the project is told last, when its windows
    // have been dealt with.
    EXPECT_EQ(told,
        (QStringList {QStringLiteral("CloseItem:A"), QStringLiteral("CloseItem:B"), QStringLiteral("ProjectClose:P")}));
    EXPECT_TRUE(s.application->projects().isEmpty());
    EXPECT_TRUE(s.application->mapWindows().isEmpty());
    EXPECT_EQ(s.application->activeProject(), nullptr);
    // The test still holds the project, but its link to the application is cut, so code that keeps
    // a closed project has to expect null here.
    EXPECT_EQ(project->application(), nullptr);
}

TEST(ApplicationTest, ProjectHeldAfterClosingStaysUsable)
{
    const ComPtr<Application> application = makeComObject<Application>();
    const ComPtr<Project> project = application->newProject(QStringLiteral("P"));
    application->closeProject(project.get());
    // A plug-in may hold the project past its close: it still answers, and
    // opening a map of it opens nothing.
    const ComPtr<ProjectMap> item = project->addMap(QStringLiteral("A"));
    EXPECT_FALSE(project->openMap(item.get()));
    EXPECT_TRUE(hostCall(project, &IProject::get_NamedValues));
}

TEST(ApplicationTest, EachObjectKeepsItsOwnNamedValues)
{
    const ComPtr<Application> application = makeComObject<Application>();
    const ComPtr<Project> project = application->newProject(QStringLiteral("P"));
    const ComPtr<ProjectMap> item = project->addMap(QStringLiteral("A"));
    // The same name is set to 1, 2 and 3 on three objects. A store shared by any two of them would
    // give back the later value for both.
    const QString name = QStringLiteral("FlowGISAdapterCookie");
    hostCall(
        hostCall(application, &IApplication::get_NamedValues), &INamedValues::Set, name, OleVariant(std::int32_t(1)));
    hostCall(hostCall(project, &IProject::get_NamedValues), &INamedValues::Set, name, OleVariant(std::int32_t(2)));
    hostCall(hostCall(item, &IProjectMap::get_NamedValues), &INamedValues::Set, name, OleVariant(std::int32_t(3)));
    EXPECT_EQ(application->namedValues()->value(name).toInt(), 1);
    EXPECT_EQ(project->namedValues()->value(name).toInt(), 2);
    EXPECT_EQ(item->namedValues()->value(name).toInt(), 3);
}

TEST(ApplicationTest, FailedEventIsReportedByNameAndOthersStillHearIt)
{
    Subscribed s;
    // Subscribed after the failing sink, so hearing the event shows that an earlier failure
    // doesn't stop the round.
    const ComPtr<RecordingSink> other = makeComObject<RecordingSink>();
    std::int32_t cookie = 0;
    s.application->Subscribe(other->unknown(), &cookie);
    s.sink->failing = QStringLiteral("ProjectNew:P");
    QStringList reports;
    s.application->setEventFailureHandler(
        [&](const QString& event, HRESULT status) { reports.append(event + u' ' + hresultMessage(status)); });
    s.application->newProject(QStringLiteral("P"));
    // The report carries the bare event name, without the ":P" the sink records. There is just
    // one, because the ActiveProjectChange that follows isn't the event set to fail.
    EXPECT_EQ(reports, QStringList {QStringLiteral("ProjectNew ") + hresultMessage(E_FAIL)});
    EXPECT_TRUE(other->events.contains(QStringLiteral("ProjectNew:P")));
}

TEST(ApplicationTest, AllSinkCountCountsEverySubscription)
{
    Subscribed s;
    const ComPtr<Project> project = s.application->newProject(QStringLiteral("P"));
    const ComPtr<ProjectMap> item = project->addMap(QStringLiteral("A"));
    const std::int32_t projectCookie = s.follow(project.get());
    std::int32_t mapCookie = 0;
    ASSERT_EQ(item->Subscribe(s.sink->unknown(), &mapCookie), S_OK);
    // sinkCount looks at the application's own list, while allSinkCount adds those of its projects
    // and maps: 1 + 1 + 1 = 3. The same sink counts once for each subscription.
    EXPECT_EQ(s.application->sinkCount(), 1);
    EXPECT_EQ(s.application->allSinkCount(), 3);

    EXPECT_EQ(s.application->Unsubscribe(s.cookie), S_OK);
    EXPECT_EQ(project->Unsubscribe(projectCookie), S_OK);
    EXPECT_EQ(item->Unsubscribe(mapCookie), S_OK);
    EXPECT_EQ(s.application->allSinkCount(), 0);
}

TEST(ApplicationTest, CookieOfOneObjectDoesNotUnsubscribeFromAnother)
{
    Subscribed s;
    const ComPtr<Project> project = s.application->newProject(QStringLiteral("P"));
    // The cookie was issued by the application. As cookies don't repeat between objects, the
    // project finds no entry for it and the application's subscription stays.
    EXPECT_EQ(project->Unsubscribe(s.cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(s.application->sinkCount(), 1);
}

TEST(ApplicationTest, MapEventsReachTheItemsSubscribers)
{
    const ComPtr<Application> application = makeComObject<Application>();
    const ComPtr<Project> project = application->newProject(QStringLiteral("P"));
    const ComPtr<ProjectMap> item = project->addMap(QStringLiteral("A"));
    const ComPtr<RecordingSink> sink = makeComObject<RecordingSink>();
    std::int32_t cookie = 0;
    ASSERT_EQ(item->Subscribe(sink->unknown(), &cookie), S_OK);
    // Fires straight through the item's sink list, with no window or mouse involved. The text
    // recorded holds the last two arguments, 1.5 and -2.5, not the 10 and 20 before them.
    item->sinks().fire(
        [](IMapEvents* events) { return events->ModeMouseDown(nullptr, nullptr, 1, 0, 10, 20, 1.5, -2.5); });
    EXPECT_EQ(sink->events, QStringList {QStringLiteral("ModeMouseDown:1.5,-2.5")});
}

TEST(ApplicationTest, ApplicationAnswersIApplicationAndNotOthers)
{
    const ComPtr<Application> application = makeComObject<Application>();
    EXPECT_TRUE(application.query<IApplication>());
    EXPECT_TRUE(application.query<IDispatch>());
    EXPECT_FALSE(application.query<IProject>());
    // IApplicationEvents is what subscribers answer; the application calls it on them and doesn't
    // answer it itself.
    EXPECT_FALSE(application.query<IApplicationEvents>());
}

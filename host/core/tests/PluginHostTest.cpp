/*
 * Runs a plug-in through its whole life in the host: start loads and initialises it, stop closes
 * the open projects, ends the plug-in and unloads its module. The order is checked from the events
 * recorded for the application, and the clean-up from the counts of subscriptions left. Both
 * failing paths, in start and in stop, must also end with no subscriptions and no loaded module.
 */
#include "host/core/PluginHost.h"

#include "host/core/Application.h"
#include "host/core/NamedValues.h"

#include "HostTestFiles.h"
#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

TEST(PluginHostTest, StopClosesProjectsBeforeEndingThePlugin)
{
    const ComPtr<Application> application = makeComObject<Application>();
    PluginHost host(application.get(), fakePlugin);
    host.start();
    const ComPtr<Project> project = application->newProject(QStringLiteral("P"));
    const ComPtr<ProjectMap> item = project->addMap(QStringLiteral("A"));
    project->openMap(item.get());
    // The subscriptions stand at three once the plug-in is started, a project made and a map
    // opened.
    EXPECT_EQ(application->allSinkCount(), 3);

    host.stop();
    // Closing runs from the inside out: the map's item, then the project, then Done, so the
    // plug-in still hears of both closings.
    EXPECT_EQ(eventsOf(application.get()), QStringLiteral("Init;ProjectNew;OpenItem;CloseItem;ProjectClose;Done;"));
    EXPECT_EQ(application->allSinkCount(), 0);
    // The reference held here keeps the project alive after closing, so its count can still be
    // read.
    EXPECT_EQ(project->allSinkCount(), 0);
    EXPECT_FALSE(host.module().isLoaded());
}

TEST(PluginHostTest, FailedStartEndsThePluginAndUnloads)
{
    const ComPtr<Application> application = makeComObject<Application>();
    // Set before start(), because the answer of Init depends on it.
    application->namedValues()->setValue(QStringLiteral("FakePlugin.InitResult"), OleVariant(false));
    PluginHost host(application.get(), fakePlugin);
    try {
        host.start();
        FAIL() << "start succeeded";
    } catch (const EPluginError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("BrennovikPluginInit завершилась неудачей"));
    }
    // Done follows even an Init that failed, so that whatever Init had set up is taken down.
    EXPECT_EQ(eventsOf(application.get()), QStringLiteral("Init;Done;"));
    EXPECT_EQ(application->allSinkCount(), 0);
    EXPECT_FALSE(host.module().isLoaded());
}

TEST(PluginHostTest, SubscriptionsLeftByDoneAreReportedAndDropped)
{
    const ComPtr<Application> application = makeComObject<Application>();
    application->namedValues()->setValue(QStringLiteral("FakePlugin.DoneForgets"), OleVariant(true));
    PluginHost host(application.get(), fakePlugin);
    host.start();
    try {
        host.stop();
        FAIL() << "stop succeeded";
    } catch (const EPluginError& e) {
        // The error carries the number of subscriptions left behind, here 1. The checks below show
        // that stop() drops them and unloads the module even though it throws.
        EXPECT_EQ(e.message(), QStringLiteral("BrennovikPluginDone оставила у основной программы подписок: 1"));
    }
    EXPECT_EQ(application->allSinkCount(), 0);
    EXPECT_FALSE(host.module().isLoaded());
    // The application outlives the module here; it must not call into it.
    application->newProject(QStringLiteral("P"));
}

TEST(PluginHostTest, DestructionStopsAStartedPlugin)
{
    const ComPtr<Application> application = makeComObject<Application>();
    {
        PluginHost host(application.get(), fakePlugin);
        host.start();
        application->newProject(QStringLiteral("P"));
    }
    // Leaving the block without stop() gives the same order as an explicit stop. The record is
    // read from the application, which outlives the host.
    EXPECT_EQ(eventsOf(application.get()), QStringLiteral("Init;ProjectNew;ProjectClose;Done;"));
    EXPECT_EQ(application->allSinkCount(), 0);
}

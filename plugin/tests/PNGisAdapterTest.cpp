/*
 * Drives a TFlowGisAdapter against a live Application object and looks at its subscriptions from
 * both ends. The adapter leaves a cookie in the named values of the application, project or map it
 * listens to; that cookie has to be a key among the object's sinks, and the sinks have to be gone
 * after Done, a close or the adapter's destruction. The host calls (openProject, openMap, closeMap
 * and the like) come after Init, since the adapter hears them through the subscription made there.
 * The same steps are then looked for in the execution log, which the fixture sends to a temporary
 * folder and messages() reads back.
 */
#include "plugin/PNGisAdapter.h"

#include "host/core/Application.h"
#include "host/core/HostObject.h"
#include "host/core/NamedValues.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "platform/core/AnsiCodec.h"
#include "platform/registry/Registry.h"
#include "plugin/PNLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class PNGisAdapterTest : public ::testing::Test
{
protected:
    // The order matters: choosing a log file also stores its path in the registry, so the memory
    // store has to be in place before it, and the log has to exist before a file can be chosen for
    // it.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Registry::useMemoryStore();
        CreateExecutionLog();
        ChooseLogFile(m_dir.path());
        m_application = makeComObject<Application>();
    }
    void TearDown() override { FreeExecutionLog(); }

    // The logged messages without their times.
    QStringList messages() const
    {
        QFile file(GetLogFileName());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList result;
        for (const QString& line : AnsiCodec::toUnicode(file.readAll()).split(QStringLiteral("\r\n"))) {
            // The stamp "07.03.2024 09:05:01.020: " takes 10 + 1 + 12 + 2 = 25 characters. A line
            // of exactly 25 is an empty message and yields an empty string; the piece after the
            // last line end is shorter and is dropped.
            if (line.size() >= 25) {
                result.append(line.mid(25));
            }
        }
        return result;
    }

    // Goes to IDispatch by way of IApplication, which settles the interface the adapter is handed.
    IDispatch* applicationDispatch() const { return static_cast<IApplication*>(m_application.get()); }

    QTemporaryDir m_dir;
    ComPtr<Application> m_application;
};

} // namespace

TEST_F(PNGisAdapterTest, InitWithSomethingElseThanTheApplicationSubscribesToNothing)
{
    // An object of another kind, an empty variant and a string: three ways for the argument not to
    // be an application.
    const OleVariant notApplications[] = {
        OleVariant(static_cast<IDispatch*>(static_cast<INamedValues*>(m_application->namedValues()))),
        OleVariant(),
        OleVariant(QStringLiteral("Geldarro.Application")),
    };
    for (const OleVariant& value : notApplications) {
        TFlowGisAdapter adapter;
        adapter.Init(OleVariant(std::int32_t(0)), value);
        EXPECT_FALSE(adapter.Application());
        // allSinkCount takes in projects, maps and actions as well, so a subscription made further
        // down would show here too.
        EXPECT_EQ(m_application->allSinkCount(), 0);
    }
    const QStringList logged = messages();
    // Equal messages in a row are folded into one line with a repeat count, so finding three plain
    // lines also means that something else was logged between them.
    EXPECT_EQ(logged.count(QStringLiteral("Исключение при получении GISApplication)")), 3);
    EXPECT_FALSE(logged.contains(QStringLiteral("Подписка на события Geldarro")));
}

TEST_F(PNGisAdapterTest, TheApplicationCookieIsKeptInTheApplicationsStore)
{
    TFlowGisAdapter adapter;
    adapter.Init(OleVariant(std::int32_t(0)), OleVariant(applicationDispatch()));
    const OleVariant cookie = m_application->namedValues()->value(QStringLiteral("FlowGISAdapterCookie"));
    // Asserted before toInt is used: a missing cookie stops the test here and is not mistaken for
    // a number.
    ASSERT_EQ(cookie.vt(), varInteger);
    EXPECT_TRUE(m_application->sinks().contains(cookie.toInt()));
    EXPECT_TRUE(messages().contains(
        QStringLiteral("Код подписки к событиям Geldarro.Application = ") + QString::number(cookie.toInt())));
    adapter.Done();
    EXPECT_EQ(m_application->sinkCount(), 0);
    EXPECT_FALSE(adapter.Application());
    // Done without a subscription does nothing more.
    adapter.Done();
}

TEST_F(PNGisAdapterTest, ProjectAndMapCookiesAreKeptInTheirStores)
{
    TFlowGisAdapter adapter;
    adapter.Init(OleVariant(std::int32_t(0)), OleVariant(applicationDispatch()));
    // Opened after Init, so the project's cookie is already stored when openProject returns.
    const ComPtr<Project> project = m_application->openProject(QStringLiteral("Сеть"));
    const OleVariant projectCookie = project->namedValues()->value(QStringLiteral("FlowGISAdapterCookie"));
    ASSERT_EQ(projectCookie.vt(), varInteger);
    EXPECT_TRUE(project->sinks().contains(projectCookie.toInt()));
    EXPECT_TRUE(
        messages().contains(QStringLiteral("GisAdapter.ProjectOpen - подписка открываемому проекту, код подписки = ")
            + QString::number(projectCookie.toInt())));

    const ComPtr<ProjectMap> map = project->addMap(QStringLiteral("Карта"));
    project->openMap(map.get());
    const OleVariant mapCookie = map->namedValues()->value(QStringLiteral("FlowGISAdapterCookie"));
    ASSERT_EQ(mapCookie.vt(), varInteger);
    EXPECT_TRUE(map->sinks().contains(mapCookie.toInt()));
    // The test's own ComPtr keeps the map alive past its closing, so its sinks can still be
    // counted.
    project->closeMap(map.get());
    EXPECT_EQ(map->sinkCount(), 0);
    const QStringList logged = messages();
    EXPECT_TRUE(logged.contains(QStringLiteral(">>>FlowGisAdapter.OpenItem")));
    EXPECT_TRUE(logged.contains(QStringLiteral("<<<FlowGisAdapter.CloseItem")));
    m_application->closeProject(project.get());
}

TEST_F(PNGisAdapterTest, DestroyingTheAdapterEndsWhatTheHostLeftOpen)
{
    // Made before Init and never opened or activated afterwards, so neither it nor its map adds to
    // the four sinks counted below.
    const ComPtr<Project> project = m_application->newProject(QStringLiteral("Сеть"));
    const ComPtr<ProjectMap> map = project->addMap(QStringLiteral("Карта"));
    {
        TFlowGisAdapter adapter;
        adapter.Init(OleVariant(std::int32_t(0)), OleVariant(applicationDispatch()));
        // The adapter hears of projects opened after it subscribed.
        const ComPtr<Project> second = m_application->newProject(QStringLiteral("Вторая сеть"));
        const ComPtr<ProjectMap> secondMap = second->addMap(QStringLiteral("Карта"));
        second->openMap(secondMap.get());
        // The application, the project, the map and its set-up action.
        EXPECT_EQ(m_application->allSinkCount(), 4);
    }
    // Done was not called and the second project and its map are still open: the destructor alone
    // has to end the four subscriptions.
    EXPECT_EQ(m_application->allSinkCount(), 0);
    const QStringList logged = messages();
    // The closing pair has to be the very last thing logged, so ending the subscriptions may not
    // write after it.
    EXPECT_EQ(logged.mid(logged.size() - 2),
        (QStringList {QStringLiteral(">>>Завершение: GisAdapter"), QStringLiteral("<<<Завершение: GisAdapter")}));
    m_application->closeAllProjects();
}

TEST_F(PNGisAdapterTest, ANewProjectIsHeardUntilItCloses)
{
    TFlowGisAdapter adapter;
    adapter.Init(OleVariant(std::int32_t(0)), OleVariant(applicationDispatch()));
    const ComPtr<Project> project = m_application->newProject(QStringLiteral("Сеть"));
    // Read while the project is open, because the closing message further down has to name this
    // same cookie.
    const std::int32_t cookie = project->namedValues()->value(QStringLiteral("FlowGISAdapterCookie")).toInt();
    EXPECT_TRUE(project->sinks().contains(cookie));
    EXPECT_EQ(adapter.projectSubscriptionCount(), 1);

    project->activate();
    m_application->closeProject(project.get());

    // Both sides are checked: the project has dropped the sink, and the adapter has dropped its
    // own entry for the project.
    EXPECT_EQ(project->sinkCount(), 0);
    EXPECT_EQ(adapter.projectSubscriptionCount(), 0);
    const QStringList logged = messages();
    EXPECT_TRUE(logged.contains(QStringLiteral("GisAdapter.ProjectNew - подписка к новому проекту, код подписки = ")
        + QString::number(cookie)));
    EXPECT_TRUE(logged.contains(QStringLiteral(">>>GisAdapter.ProjectActivate")));
    EXPECT_TRUE(
        logged.contains(QStringLiteral("GisAdapter.ProjectClose - завершение подписки к проекту, код подписки = ")
            + QString::number(cookie)));
}

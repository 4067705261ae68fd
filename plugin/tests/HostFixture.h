#pragma once

// A host for the tests of the adapter and its commands: an application with
// its class registrations, a memory registry, an execution log in a
// temporary folder, and an adapter subscribed to the application.

#include "host/core/Application.h"
#include "host/core/Map.h"
#include "host/core/MapWindow.h"
#include "host/core/NamedValues.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "platform/core/AnsiCodec.h"
#include "platform/registry/Registry.h"
#include "plugin/PNGisAdapter.h"
#include "plugin/PNLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class HostFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Registry::useMemoryStore();
        CreateExecutionLog();
        ChooseLogFile(m_dir.path());
        m_application = makeComObject<Application>();
        m_adapter = std::make_unique<TFlowGisAdapter>();
        m_adapter->Init(OleVariant(std::int32_t(0)), OleVariant(static_cast<IDispatch*>(applicationInterface())));
        m_project = m_application->newProject(QStringLiteral("Сеть"));
    }

    void TearDown() override
    {
        m_adapter.reset();
        if (m_application) {
            m_application->closeAllProjects();
        }
        FreeExecutionLog();
    }

    IApplication* applicationInterface() const { return m_application.get(); }

    // A map of the project, with its store filled before it opens.
    ComPtr<ProjectMap> addMap(bool useTorrevane, bool setupMapModes, const QString& caption = QStringLiteral("Карта"))
    {
        ComPtr<ProjectMap> item = m_project->addMap(caption);
        item->namedValues()->setValue(QStringLiteral("UseTorrevane"), OleVariant(useTorrevane));
        item->namedValues()->setValue(QStringLiteral("TorrevaneSetupMapModes"), OleVariant(setupMapModes));
        return item;
    }

    // The logged messages without their times.
    QStringList messages() const
    {
        QFile file(GetLogFileName());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList result;
        for (const QString& line : AnsiCodec::toUnicode(file.readAll()).split(QStringLiteral("\r\n"))) {
            if (line.size() >= 25) {
                result.append(line.mid(25));
            }
        }
        return result;
    }

    // The messages logged from here on.
    void clearLog()
    {
        m_logStart = static_cast<int>(messages().size());
    }
    QStringList newMessages() const { return messages().mid(m_logStart); }

    QTemporaryDir m_dir;
    ComPtr<Application> m_application;
    std::unique_ptr<TFlowGisAdapter> m_adapter;
    ComPtr<Project> m_project;
    int m_logStart = 0;
};

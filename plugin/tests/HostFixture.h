#pragma once

// A host for the tests of the adapter and its commands: an application with
// its class registrations, a memory registry, an execution log in a
// temporary folder, and an adapter subscribed to the application.

#include "host/api/HostDialogs.h"
#include "host/core/Application.h"
#include "host/core/Map.h"
#include "host/core/MapWindow.h"
#include "host/core/NamedValues.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "platform/com/ErrorInfo.h"
#include "platform/core/AnsiCodec.h"
#include "platform/registry/Registry.h"
#include "plugin/PNGisAdapter.h"
#include "plugin/PNLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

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
        m_boxScope.reset();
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

    // A graphic layer of network objects on the map, of the heat-network
    // theme unless told otherwise.
    static MapLayer* addPipeLayer(Map* map, const QString& theme = QStringLiteral("Тепловые сети"))
    {
        MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, map->nextLayerId(), QStringLiteral("Сеть"));
        layer->setTheme(theme);
        return layer;
    }

    using Attributes = QList<std::pair<QString, OleVariant>>;

    static Feature* addPoint(MapLayer* layer, std::int32_t kind, QPointF place, const Attributes& attributes = {})
    {
        Feature* feature
            = layer->addFeature(layer->map()->nextFeatureId(), kind, FeatureShape::Point, QList<QPointF> {place});
        for (const auto& [name, value] : attributes) {
            feature->setAttribute(name, value);
        }
        return feature;
    }

    static Feature* addLine(
        MapLayer* layer, std::int32_t kind, const QList<QPointF>& points, const Attributes& attributes = {})
    {
        Feature* feature = layer->addFeature(layer->map()->nextFeatureId(), kind, FeatureShape::Line, points);
        for (const auto& [name, value] : attributes) {
            feature->setAttribute(name, value);
        }
        return feature;
    }

    // A click of the map's mode with that identifier at the model point, as
    // the host tells it to the map's sinks.
    static HRESULT click(ProjectMap* item, const QString& modeId, double x, double y)
    {
        CustomMapMode* mode = item->map()->modes()->find(modeId);
        EXPECT_NE(mode, nullptr) << modeId.toStdString();
        return item->sinks().fire([&](IMapEvents* sink) {
            return sink->ModeMouseDown(static_cast<ICustomMapMode*>(mode), nullptr, 1, 0, 0, 0, x, y);
        });
    }

    // The message a click that failed left for the host; empty when it did not fail.
    static QString clickFailure(ProjectMap* item, const QString& modeId, double x, double y)
    {
        clearErrorInfo();
        if (SUCCEEDED(click(item, modeId, x, y))) {
            return {};
        }
        QString description = QStringLiteral("<failed without a message>");
        if (const ComPtr<IErrorInfo> info = takeErrorInfo()) {
            info->GetDescription(&description);
        }
        return description;
    }

    // Message boxes are answered as a run without a user answers them: with
    // their default button; their texts are kept in boxes.
    void answerMessageBoxes()
    {
        m_boxes.clear();
        m_boxScope.emplace([this](const HostMessageBox& box) {
            m_boxes.append(box.text);
            return box.defaultAnswer();
        });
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
    void clearLog() { m_logStart = static_cast<int>(messages().size()); }
    QStringList newMessages() const { return messages().mid(m_logStart); }

    QTemporaryDir m_dir;
    ComPtr<Application> m_application;
    std::unique_ptr<TFlowGisAdapter> m_adapter;
    ComPtr<Project> m_project;
    int m_logStart = 0;
    QStringList m_boxes;
    std::optional<HostMessageBoxScope> m_boxScope;
};

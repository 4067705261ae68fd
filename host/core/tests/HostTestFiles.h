#pragma once

// The modules, the executable and the helpers around them that several tests of
// the host share.

#include "host/core/Application.h"
#include "host/core/MapDocument.h"
#include "host/core/NamedValues.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

inline const QString fakePlugin = QStringLiteral(FAKE_PLUGIN);
inline const QString fakePluginNoAbout = QStringLiteral(FAKE_PLUGIN_NO_ABOUT);
inline const QString geldarro = QStringLiteral(GELDARRO_EXECUTABLE);

// A file beside the executable.
inline QString besideHost(const QString& fileName)
{
    return QFileInfo(QStringLiteral(GELDARRO_EXECUTABLE)).dir().filePath(fileName);
}

// The events the fake plug-in has noted in the application's values.
inline QString eventsOf(Application* application)
{
    return application->namedValues()->value(QStringLiteral("FakePlugin.Events")).toString();
}

// The value of that name among a map file's values, or Unassigned.
inline OleVariant valueOf(const MapDocument& document, const QString& name)
{
    for (const auto& [key, value] : document.values) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

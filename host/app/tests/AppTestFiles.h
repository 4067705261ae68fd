#pragma once

// The plug-in and the example map the window tests open.

#include <QString>

inline const QString plugin = QStringLiteral(TORREVANE_PLG);
inline const QString example = QStringLiteral(EXAMPLES_DIR "/district.geojson");

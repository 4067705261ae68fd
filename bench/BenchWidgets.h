#pragma once

// The main of a benchmark of windows and pictures: Qt's offscreen platform
// unless the environment names one, and an application object for widgets.

#include "bench/BenchMain.h"

#include <QApplication>
#include <QtGlobal>

// No screen is needed to measure; a platform named in QT_QPA_PLATFORM is kept.
inline void useOffscreenPlatformUnlessNamed()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

// Runs the benchmarks the command line names under a QApplication.
inline int runWidgetBenchmarks(int argc, char** argv)
{
    useOffscreenPlatformUnlessNamed();
    QApplication application(argc, argv);
    return runBenchmarks(argc, argv);
}

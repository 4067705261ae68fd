#pragma once

// The plug-in and the example map the window tests open, and the steps every
// window test takes before it looks.

#include <QApplication>
#include <QFile>
#include <QString>
#include <QTest>
#include <QWidget>

inline const QString plugin = QStringLiteral(TORREVANE_PLG);
inline const QString example = QStringLiteral(EXAMPLES_DIR "/district.geojson");

// A copy of the example map at fileName that the test may save over; false when it could not be made.
inline bool copyExample(const QString& fileName)
{
    if (!QFile::copy(example, fileName)) {
        return false;
    }
    return QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Shows the window and lets it paint once; false when it was never exposed.
inline bool showAndPaint(QWidget& window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        return false;
    }
    QApplication::processEvents();
    return true;
}

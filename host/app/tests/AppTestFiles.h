#pragma once

// The plug-in and the example map the window tests open, and the steps every
// window test takes before it looks.

#include <QApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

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

// Writes the example subscribers' database (examples/consumers.sql) into the
// SQLite file fileName, as the build writes it beside the example document;
// a failed statement fails the calling test (ASSERT_NO_FATAL_FAILURE).
inline void writeConsumersDatabase(const QString& fileName)
{
    QFile sql(QStringLiteral(EXAMPLES_DIR "/consumers.sql"));
    ASSERT_TRUE(sql.open(QIODevice::ReadOnly));
    const QString connection = QStringLiteral("consumers-example");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(fileName);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const QString& statement : QString::fromUtf8(sql.readAll()).split(QStringLiteral(";\n"))) {
            QString code;
            for (const QString& line : statement.split(u'\n')) {
                code += line.startsWith(QStringLiteral("--")) ? QString() : line + u'\n';
            }
            if (!code.trimmed().isEmpty()) {
                ASSERT_TRUE(q.exec(code)) << code.toStdString();
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
}

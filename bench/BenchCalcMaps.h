#pragma once

// The maps scripts/bench-calc.sh generates (bench/gen_network.py), for the
// benchmarks that read them: from BENCH_CALC_MAPS, else the folder
// bench-calc beside bin/.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPointF>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <optional>
#include <tuple>

struct BenchCalcMap
{
    QString shape;
    long long size = 0;
    QString fileName;

    bool operator<(const BenchCalcMap& other) const
    {
        return std::tie(shape, size, fileName) < std::tie(other.shape, other.size, other.fileName);
    }
};

inline QString benchCalcMapsFolder()
{
    return qEnvironmentVariableIsSet("BENCH_CALC_MAPS")
        ? qEnvironmentVariable("BENCH_CALC_MAPS")
        : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bench-calc"));
}

// "chain-10000.geojson" and the like: shapes in the order of their names,
// sizes in increasing order.
inline QList<BenchCalcMap> benchCalcMaps()
{
    const QString folder = benchCalcMapsFolder();
    const QRegularExpression name(QStringLiteral("^([a-z]+)-([0-9]+)\\.geojson$"));
    QList<BenchCalcMap> found;
    for (const QString& file : QDir(folder).entryList({QStringLiteral("*.geojson")}, QDir::Files)) {
        const QRegularExpressionMatch match = name.match(file);
        if (match.hasMatch()) {
            found.append({match.captured(1), match.captured(2).toLongLong(), QDir(folder).filePath(file)});
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// What the generator printed beside a map (NAME.gen): the point a click on
// the heat source takes, as the command's "--at" text and as a point, and the
// number of nodes.
struct BenchCalcNote
{
    QString fileName;
    QString clickText;
    QPointF click;
    double nodes = 0;
};

inline std::optional<BenchCalcNote> readGeneratorNote(const QString& mapFileName)
{
    QString noteName = mapFileName;
    noteName.replace(QRegularExpression(QStringLiteral("\\.geojson$")), QStringLiteral(".gen"));
    QFile note(noteName);
    if (!note.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    BenchCalcNote map {mapFileName, {}, {}, 0};
    for (const QString& line : QString::fromUtf8(note.readAll()).split(u'\n')) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.size() == 2 && words.at(0) == QLatin1String("click")) {
            const QStringList xy = words.at(1).split(u',');
            if (xy.size() == 2) {
                map.clickText = words.at(1);
                map.click = QPointF(xy.at(0).toDouble(), xy.at(1).toDouble());
            }
        }
        for (qsizetype i = 0; i + 1 < words.size(); i += 2) {
            if (words.at(i) == QLatin1String("nodes")) {
                map.nodes = words.at(i + 1).toDouble();
            }
        }
    }
    return map.clickText.isEmpty() ? std::nullopt : std::optional<BenchCalcNote>(map);
}

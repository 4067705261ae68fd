#pragma once

// The maps scripts/bench-calc.sh generates (bench/gen_network.py), for the
// benchmarks that read them: from BENCH_CALC_MAPS, else the folder
// bench-calc beside bin/.

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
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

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
#include <cstdio>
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

// The maps a window benchmark runs on: those named on its command line, or
// every generated map, each with its generator's note. Says on stderr, under
// the benchmark's name, what it could not use.
inline QList<BenchCalcNote> benchCalcNotes(int argc, char** argv, const char* benchName)
{
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        files.append(QString::fromLocal8Bit(argv[i]));
    }
    if (files.isEmpty()) {
        for (const BenchCalcMap& found : benchCalcMaps()) {
            files.append(found.fileName);
        }
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "%s: no generated maps in %s (scripts/bench-calc.sh writes them)\n", benchName,
            qPrintable(QDir::toNativeSeparators(benchCalcMapsFolder())));
    }
    QList<BenchCalcNote> notes;
    for (const QString& file : std::as_const(files)) {
        if (const std::optional<BenchCalcNote> map = readGeneratorNote(file)) {
            notes.append(*map);
        } else {
            std::fprintf(stderr, "%s: %s has no generator note (.gen) with its click\n", benchName, qPrintable(file));
        }
    }
    return notes;
}

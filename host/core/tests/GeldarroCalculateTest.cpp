// geldarro calculate as a user runs it: the executable with the real plug-in,
// on the example district and on small maps that go wrong in one way each.

#include "host/core/CalculateCommand.h"
#include "host/core/MapDocument.h"

#include "platform/core/SystemError.h"
#include "platform/core/tests/SharedFolder.h"
#include "platform/spreadsheet/tests/XlsxArchive.h"
#include "tests/main/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "HostTestFiles.h"
#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The paths of the plug-in and of the example map are fixed when the tests are built.
const QString plugin = QStringLiteral(TORREVANE_PLG);
const QString example = QStringLiteral(EXAMPLES_DIR "/district.geojson");

using ProcessResult = ChildProcessResult;

// Runs the built executable where it lies, with the real plug-in, and gives it a temporary folder
// for its settings and outputs. The other helpers that start the command all end in run, so a
// change to the environment there holds for every test of this fixture.
class GeldarroCalculateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path())
                        .mkdir(QStringLiteral("runtime"),
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Writes the bytes as they are and returns the full path. Some tests also use it to put an
    // "earlier map" where the output will go. It checks with EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    QString writeMap(const QString& name, const QByteArray& text) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    // The command with its standard output going to target (through a shell).
    ProcessResult runInto(const QString& target, const QStringList& arguments) const { return run(arguments, target); }

    // The command under a file-size limit of 4 KiB, the limit's signal ignored
    // as a shell's user may have it: the registry's file outgrows it at once.
    ProcessResult runUnderFileSizeLimit(const QStringList& arguments) const
    {
        // In bash the limit counts units of 1024 bytes, so 4 is 4 KiB. A signal ignored by the
        // shell stays ignored after exec, so the write that crosses the limit returns an error to
        // the program instead of killing it.
        return run(arguments, {}, QStringLiteral("ulimit -f 4; trap '' XFSZ; "));
    }

    // Starts the executable directly unless output is redirected or shell commands must come
    // first. An empty target leaves standard output on the pipe that the test reads, and
    // result.out then holds it.
    ProcessResult run(
        const QStringList& arguments, const QString& outputTarget = {}, const QString& shellSetUp = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The plug-in's settings and log stay in the test's folder.
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        // The XDG folders are set besides HOME because they take precedence over it: values
        // inherited from the user's session would otherwise lead out of the test's folder.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        // A platform chosen in the caller's environment is taken out, so the command has to start
        // without being told one.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // The plug-in comes first, and a test's own arguments follow. The last test gives --module
        // a second time and expects that later path to be the one used.
        const QStringList all = QStringList {QStringLiteral("--module"), plugin} + arguments;
        if (!outputTarget.isEmpty() || !shellSetUp.isEmpty()) {
            // The target becomes part of the shell's text as it stands, so it must be a path
            // without spaces or characters that mean something to the shell.
            const QString redirect = outputTarget.isEmpty() ? QString() : QStringLiteral(" > ") + outputTarget;
            // The executable is $0 and its arguments are "$@", so names with spaces or Cyrillic
            // letters arrive unchanged. Because of exec the exit code read is that of the command.
            return runChildProcess(QStringLiteral("/bin/bash"),
                QStringList {
                    QStringLiteral("-c"), shellSetUp + QStringLiteral("exec \"$0\" \"$@\"") + redirect, geldarro}
                    + all,
                environment, 120000);
        }
        return runChildProcess(geldarro, all, environment, 120000);
    }

    ProcessResult calculate(const QString& map, const QString& at, const QString& out = {}) const
    {
        // The usual form of the command. Without an output name no --out is given, and the map is
        // not written; tests that need further options build the list themselves and call run.
        QStringList arguments {QStringLiteral("calculate"), map, QStringLiteral("--at"), at};
        if (!out.isEmpty()) {
            arguments << QStringLiteral("--out") << out;
        }
        return run(arguments);
    }

private:
    QTemporaryDir m_dir;
};

// A map of one heat-network layer with the given features and values.
QByteArray smallMap(const QByteArray& features, const QByteArray& values = R"({"UseTorrevane": true})")
{
    // The features are pasted in as text, so the caller joins them with commas and keeps their ids
    // apart: the helpers below use 1 for the source, 2 for the pipe, 3 for the consumer and 9 for
    // the caption. The default values mark the map as already in use; "{}" gives one that is not.
    return R"({"type": "FeatureCollection", "name": "Проба",
        "layers": [{"id": 1, "name": "Сеть", "theme": "Тепловые сети", "kind": 5}],
        "values": )"
        + values + R"(, "features": [)" + features + "]}";
}

QByteArray source(int id, double x, double y)
{
    // P1 less P2 is 60 - 30, which is why a calculated source is expected to show dH=30 м. Each
    // arg call fills the lowest marker left, so id, x and y must stay in this order.
    return QStringLiteral(R"({"type": "Feature", "id": %1, "properties": {"layer": 1, "kind": 152, "P1": 60, "P2": 30},
        "geometry": {"type": "Point", "coordinates": [%2, %3]}})")
        .arg(id)
        .arg(x)
        .arg(y)
        .toUtf8();
}

// Lies at the far end of the pipe below. Its Q of 36 is the flow that the pipe's captions are
// expected to show, 36 т/ч.
const QByteArray consumer = R"({"type": "Feature", "id": 3, "properties": {"layer": 1, "kind": 127, "Q": 36, "DH": 15},
        "geometry": {"type": "Point", "coordinates": [100, 0]}})";

QByteArray pipeOf(double diameter)
{
    // Runs from 0,0 to 100,0, so its ends meet the source and the consumer at those points. The
    // diameter is left to the caller because 0 is how a test provokes an error of the plug-in.
    return QStringLiteral(R"({"type": "Feature", "id": 2, "properties": {"layer": 1, "kind": 36, "D": %1, "L": 100},
        "geometry": {"type": "LineString", "coordinates": [[0, 0], [100, 0]]}})")
        .arg(diameter)
        .toUtf8();
}

// A caption from an earlier calculation: it belongs to feature 2, the pipe, at index 0. A test can
// tell that it was replaced because the new flow is 36, not 1.
const QByteArray oldCaption
    = R"({"type": "Feature", "id": 9, "properties": {"layer": 1, "kind": 21, "owner": 2, "index": 0, "text": "Gп=1 т/ч"},
        "geometry": {"type": "Point", "coordinates": [50, 5]}})";

QString caption(const MapDocument& document, std::int32_t owner, std::int32_t index)
{
    const Feature* label = document.map->label(owner, index);
    return label ? label->text() : QStringLiteral("<none>");
}

} // namespace

TEST_F(GeldarroCalculateTest, TheExampleDistrictIsCalculatedAndLabelled)
{
    const QString out = path(QStringLiteral("district.geojson"));
    // The point 0,0 is where the calculation starts; the output is read back below through the
    // same reader the command uses for its input.
    const ProcessResult result = calculate(example, QStringLiteral("0,0"), out);
    ASSERT_EQ(result.exitCode, CalculateDone) << result.err.toStdString();

    // The boiler house's available head is P1 - P2.
    EXPECT_TRUE(result.out.contains(QStringLiteral("источник 1 «Котельная «Северная»», подпись 0: dH=40 м; Z=142 м\n")))
        << result.out.toStdString();

    const MapDocument original = readMapFile(example);
    const MapDocument calculated = readMapFile(out);
    EXPECT_EQ(calculated.caption, original.caption);
    EXPECT_EQ(valueOf(calculated, QStringLiteral("UseTorrevane")), OleVariant(true));

    // Every pipe and consumer reached from the boiler house is labelled; the
    // branch behind the closed valve is not.
    int pipes = 0;
    int consumers = 0;
    int unreached = 0;
    // The patterns fix the lines, labels and units of the captions but accept any number; exact
    // values are compared in the reference run's test. Lines are parted by carriage returns, and
    // the supply caption ends with one while the return caption does not.
    const QRegularExpression supply(QStringLiteral("^Gп=[0-9.e+-]+ т/ч\rdHп=[0-9.e+-]+ м\r$"));
    const QRegularExpression ret(QStringLiteral("^Gо=[0-9.e+-]+ т/ч\rdHo=[0-9.e+-]+ м\rdH=[0-9.e+-]+ м$"));
    const QRegularExpression node(QStringLiteral("^dH=[0-9.e+-]+ м\rZ=[0-9.e+-]+ м$"));
    // The loop goes over the original map, which lacks the new captions, and looks each feature up
    // by id in the calculated one.
    for (const MapLayer* layer : original.map->layers()) {
        for (const ComPtr<Feature>& feature : layer->features()) {
            const std::int32_t kind = feature->kind();
            // Only pipes (36) and consumers (127) are counted; other kinds say nothing about what
            // was reached.
            if (kind != 36 && kind != 127) {
                continue;
            }
            // A feature with no caption at index 0 counts as not reached by the calculation.
            if (!calculated.map->label(feature->id(), 0)) {
                ++unreached;
                continue;
            }
            if (kind == 36) {
                ++pipes;
                EXPECT_TRUE(supply.match(caption(calculated, feature->id(), 0)).hasMatch())
                    << caption(calculated, feature->id(), 0).toStdString();
                EXPECT_TRUE(ret.match(caption(calculated, feature->id(), 1)).hasMatch())
                    << caption(calculated, feature->id(), 1).toStdString();
            } else {
                ++consumers;
                EXPECT_TRUE(node.match(caption(calculated, feature->id(), 0)).hasMatch())
                    << caption(calculated, feature->id(), 0).toStdString();
            }
        }
    }
    // The exact count would show a consumer lost as well as one reached by mistake behind the
    // valve.
    EXPECT_EQ(consumers, 52);
    // The closed branch: two joints' pipes and two service pipes, and its two consumers.
    EXPECT_EQ(unreached, 4 + 2);
    EXPECT_GT(pipes, 100);
    // The map keeps every feature it had, and gains the captions.
    for (const MapLayer* layer : original.map->layers()) {
        for (const ComPtr<Feature>& feature : layer->features()) {
            ASSERT_TRUE(calculated.map->feature(feature->id())) << feature->id();
        }
    }
    // Two captions a pipe are not the whole gain: consumers reached have at least one each, so the
    // growth must be strictly greater.
    EXPECT_GT(calculated.map->featureCount(), original.map->featureCount() + 2 * pipes);
}

// A chain of thousands of pipes: its tables, its caption list and its saved
// map are each made in several blocks. The list holds every caption of the
// saved map once, in the order of owners and indexes, each with its text.
TEST_F(GeldarroCalculateTest, ALongChainListsEveryCaptionOfItsSavedMapInOrder)
{
    constexpr int Pipes = 2500;
    // Ids run on without a gap: the source is 1, pipe i has i + 1, and the consumer gets 2502.
    // Pipe 1 spans x from 0 to 100, pipe 2 from 100 to 200, and the last ends at 250000, where the
    // consumer stands.
    QByteArray features = source(1, 0, 0);
    for (int i = 1; i <= Pipes; ++i) {
        features += QStringLiteral(
            R"(, {"type": "Feature", "id": %1, "properties": {"layer": 1, "kind": 36, "D": 1000, "L": 100},
        "geometry": {"type": "LineString", "coordinates": [[%2, 0], [%3, 0]]}})")
                        .arg(i + 1)
                        .arg((i - 1) * 100)
                        .arg(i * 100)
                        .toUtf8();
    }
    features
        += QStringLiteral(R"(, {"type": "Feature", "id": %1, "properties": {"layer": 1, "kind": 127, "Q": 36, "DH": 15},
        "geometry": {"type": "Point", "coordinates": [%2, 0]}})")
               .arg(Pipes + 2)
               .arg(Pipes * 100)
               .toUtf8();
    const QString map = writeMap(QStringLiteral("chain.geojson"), smallMap(features));
    const QString out = path(QStringLiteral("out.geojson"));
    const ProcessResult result = calculate(map, QStringLiteral("0,0.5"), out);
    ASSERT_EQ(result.exitCode, CalculateDone) << result.err.toStdString();

    // The tables end with the path's; the list follows.
    const qsizetype listStart
        = result.out.indexOf(QStringLiteral("\n\n"), result.out.indexOf(QStringLiteral("Пьезометр")));
    ASSERT_GT(listStart, 0);
    // Two characters are skipped, the line breaks that were found; what remains is one caption a
    // line.
    const QStringList lines = result.out.mid(listStart + 2).split(u'\n', Qt::SkipEmptyParts);
    const MapDocument saved = readMapFile(out);
    int captions = 0;
    for (const MapLayer* layer : saved.map->layers()) {
        for (const ComPtr<Feature>& feature : layer->features()) {
            // A feature with an owner is a caption; the network's own features have owner 0.
            captions += feature->owner() != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(captions, 2 * Pipes);
    // Equal counts, together with strictly rising keys and texts that match the saved map, prove
    // that each caption is listed once and none is left out.
    ASSERT_EQ(lines.size(), captions);
    // The groups are the owner's id, the caption's index and the text. The word for the owner's
    // kind is skipped without being checked.
    const QRegularExpression line(QStringLiteral("^\\S+ (\\d+), подпись (\\d+): (.*)$"));
    // Pairs compare by owner first and index second. Ids start at 1 here, so 0 and -1 come before
    // the first real key.
    std::pair<int, int> previous {0, -1};
    for (const QString& text : lines) {
        const QRegularExpressionMatch match = line.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        const std::pair<int, int> key {match.captured(1).toInt(), match.captured(2).toInt()};
        // Strictly less: a caption listed twice fails here just as one out of order does.
        ASSERT_LT(previous, key) << text.toStdString();
        previous = key;
        // The text's lines joined, its final break dropped.
        QString expected = caption(saved, key.first, key.second);
        // A caption such as "Gп=36 т/ч\rdHп=1 м\r" loses its last break and is then expected as
        // "Gп=36 т/ч; dHп=1 м".
        while (expected.endsWith(u'\r')) {
            expected.chop(1);
        }
        EXPECT_EQ(match.captured(3), expected.replace(u'\r', QStringLiteral("; "))) << text.toStdString();
    }
}

TEST_F(GeldarroCalculateTest, AMapNotYetUsedIsSetUpWithTheDialogsDefaults)
{
    // The empty values hold no UseTorrevane at all, which is a different case from the value being
    // false, tested further down.
    const QString map
        = writeMap(QStringLiteral("new.geojson"), smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + consumer, "{}"));
    const QString out = path(QStringLiteral("out.geojson"));
    const ProcessResult result = calculate(map, QStringLiteral("0,0"), out);
    ASSERT_EQ(result.exitCode, CalculateDone) << result.err.toStdString();
    const MapDocument calculated = readMapFile(out);
    // Both values were absent from the input, so finding them true in the saved map shows that the
    // set-up was carried out and stored.
    EXPECT_EQ(valueOf(calculated, QStringLiteral("UseTorrevane")), OleVariant(true));
    EXPECT_EQ(valueOf(calculated, QStringLiteral("TorrevaneSetupMapModes")), OleVariant(true));
    EXPECT_TRUE(caption(calculated, 2, 0).startsWith(QStringLiteral("Gп=36 т/ч\r")))
        << caption(calculated, 2, 0).toStdString();
    // The head is 60 - 30. The source gives no height among its properties, and the caption shows
    // 0 for it.
    EXPECT_EQ(caption(calculated, 1, 0), QStringLiteral("dH=30 м\rZ=0 м"));
}

TEST_F(GeldarroCalculateTest, AMapKeepsItsOwnChoiceOfToolbars)
{
    // The value is false, not absent. The run must leave that choice alone, although a map without
    // the value gets true.
    const QString map = writeMap(QStringLiteral("used.geojson"),
        smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + consumer,
            R"({"UseTorrevane": true, "TorrevaneSetupMapModes": false})"));
    const QString out = path(QStringLiteral("out.geojson"));
    const ProcessResult result = calculate(map, QStringLiteral("0,0"), out);
    ASSERT_EQ(result.exitCode, CalculateDone) << result.err.toStdString();
    EXPECT_EQ(valueOf(readMapFile(out), QStringLiteral("TorrevaneSetupMapModes")), OleVariant(false));
}

TEST_F(GeldarroCalculateTest, AMapTurnedAwayFromTheCalculationIsNotCalculated)
{
    // With the value false the plug-in does not put the map into its calculating mode. The command
    // must say so and print no table or list.
    const QString map = writeMap(QStringLiteral("off.geojson"),
        smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + consumer, R"({"UseTorrevane": false})"));
    const ProcessResult result = calculate(map, QStringLiteral("0,0"));
    EXPECT_EQ(result.exitCode, CalculateFailed);
    EXPECT_TRUE(result.err.contains(QStringLiteral("не установил на карте режим «Tvane_Calculate»")))
        << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty());
}

TEST_F(GeldarroCalculateTest, ABuildErrorIsReportedAndTheOldCaptionsShowAQuestionMark)
{
    // Two sources: the build refuses the network.
    const QString map = writeMap(QStringLiteral("two.geojson"),
        smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + source(3, 100, 0) + ',' + oldCaption));
    const QString out = path(QStringLiteral("out.geojson"));
    // With --out-on-failure the map is written although the calculation failed, which lets the
    // test read the caption it left.
    const ProcessResult result = run({QStringLiteral("calculate"), map, QStringLiteral("--at"), QStringLiteral("0,0"),
        QStringLiteral("--out"), out, QStringLiteral("--out-on-failure")});
    EXPECT_EQ(result.exitCode, CalculateFailed);
    EXPECT_TRUE(result.err.contains(QStringLiteral("Необходимо задать один источник."))) << result.err.toStdString();
    // The old flow must not survive as if it were still valid: both the saved map and the printed
    // list show a question mark for it.
    EXPECT_EQ(caption(readMapFile(out), 2, 0), QStringLiteral("?"));
    EXPECT_TRUE(result.out.contains(QStringLiteral("участок 2, подпись 0: ?\n"))) << result.out.toStdString();
}

TEST_F(GeldarroCalculateTest, AStaleLabelReadIsCalculatedAgainAndListedStaleNoMore)
{
    // The stored value begins with 9, the id of the old caption, which is the one expected to read
    // as stale.
    const QString map = writeMap(QStringLiteral("stale.geojson"),
        smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + consumer + ',' + oldCaption,
            R"({"UseTorrevane": true, "GeldarroStaleLabels": "9;ff555c20ab1ccf20"})"));
    const MapDocument read = readMapFile(map);
    ASSERT_TRUE(read.map->store().isCaptionStale(read.map->rowOf(9)));
    // Reading turns the stored value into a mark on the caption's row and takes it out of the
    // map's values, so the two cannot disagree later.
    EXPECT_TRUE(valueOf(read, QStringLiteral("GeldarroStaleLabels")).isEmpty());

    const QString out = path(QStringLiteral("out.geojson"));
    const ProcessResult result = calculate(map, QStringLiteral("0,0"), out);
    ASSERT_EQ(result.exitCode, CalculateDone) << result.err.toStdString();
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The file's bytes are searched because the reader removes this value itself: after
    // readMapFile it would look absent even if it had been written.
    EXPECT_FALSE(written.readAll().contains("GeldarroStaleLabels"));
    const MapDocument calculated = readMapFile(out);
    EXPECT_NE(caption(calculated, 2, 0), QStringLiteral("Gп=1 т/ч"));
    EXPECT_FALSE(calculated.map->store().isCaptionStale(calculated.map->rowOf(9)));
}

TEST_F(GeldarroCalculateTest, AFailedCalculationWritesNoMapUnlessAsked)
{
    const QString map = writeMap(QStringLiteral("two.geojson"),
        smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + source(3, 100, 0) + ',' + oldCaption));
    const QString out = path(QStringLiteral("out.geojson"));
    {
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier map");
    }
    // Both forms of --out are tried, a file and standard output. The earlier file is compared
    // after both runs, so neither may have touched it.
    for (const QString& target : {out, QStringLiteral("-")}) {
        SCOPED_TRACE(target.toStdString());
        const ProcessResult result = calculate(map, QStringLiteral("0,0"), target);
        EXPECT_EQ(result.exitCode, CalculateFailed);
        EXPECT_TRUE(result.err.contains(QStringLiteral(
            "geldarro: %1: карта не записана, потому что расчёт не удался (--out-on-failure записывает её)\n")
                                            .arg(target)))
            << result.err.toStdString();
        // For the dash a map would show up on standard output, so its opening type name must not
        // be there.
        EXPECT_FALSE(result.out.contains(QStringLiteral("FeatureCollection"))) << result.out.toStdString();
    }
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("earlier map"));
}

TEST_F(GeldarroCalculateTest, AMapThatCannotBeSavedFailsTheCommandAfterItsListsAreWhole)
{
    // The map is saved beside the tables and the caption list: its failure
    // comes after them and they are whole.
    const QString map
        = writeMap(QStringLiteral("small.geojson"), smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + consumer));
    const QString folder = path(QStringLiteral("папка.geojson"));
    // A folder stands under the output's name, so the map cannot be put there, however well the
    // calculation goes.
    ASSERT_TRUE(QDir().mkpath(folder));
    const ProcessResult result = calculate(map, QStringLiteral("100,0.5"), folder);
    EXPECT_EQ(result.exitCode, CalculateFailed);
    // The refusal must be the last thing said; no later message may follow it.
    EXPECT_TRUE(result.err.endsWith(folder + QStringLiteral(": не удаётся записать: это папка\n")))
        << result.err.toStdString();
    // Output that begins with the first table and also holds the pipe's return caption shows that
    // the run got through its lists before it failed.
    EXPECT_TRUE(result.out.startsWith(QStringLiteral("Узлы\nN\tНаименование\t"))) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("участок 2, подпись 1: Gо=36 т/ч; "))) << result.out.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(GeldarroCalculateTest, AMessageBoxOfThePluginGoesToStandardError)
{
    // A diameter of 0 makes the plug-in complain in a message box. With nobody to close a window,
    // the text has to arrive on standard error and the run has to end.
    const QString map
        = writeMap(QStringLiteral("thin.geojson"), smallMap(source(1, 0, 0) + ',' + pipeOf(0) + ',' + consumer));
    const ProcessResult result = calculate(map, QStringLiteral("0,0"));
    EXPECT_EQ(result.exitCode, CalculateFailed);
    EXPECT_TRUE(result.err.contains(QStringLiteral("Диаметр участка задан неверно.\n"))) << result.err.toStdString();
}

// A heat source at x = -1e14 and a consumer far east of it: the map's view
// of a thousand pixels places captions some 1e13 from their features, and
// the consumer's at east, beyond the bound of 1e15 its reader keeps.
QByteArray farNetwork(double consumerX)
{
    // Seventeen significant digits are enough to bring any double back unchanged, so the consumer
    // stands exactly where the caller put it.
    const QString x = QString::number(consumerX, 'g', 17);
    return source(1, -1e14, 0) + ','
        + QStringLiteral(R"({"type": "Feature", "id": 2, "properties": {"layer": 1, "kind": 36, "D": 100, "L": 100},
            "geometry": {"type": "LineString", "coordinates": [[-1e14, 0], [%1, 0]]}},
        {"type": "Feature", "id": 3, "properties": {"layer": 1, "kind": 127, "Name": "ТК-1", "Q": 36, "DH": 15},
            "geometry": {"type": "Point", "coordinates": [%1, 0]}})")
              .arg(x)
              .toUtf8();
}

// What the command would write it could not read again: the calculation is
// refused, naming the feature, and no map is written.
TEST_F(GeldarroCalculateTest, ACaptionThatWouldLieBeyondTheMapsBoundIsRefusedByName)
{
    // The consumer itself lies within the bound, 1e12 short of it; a caption about 1e13 further
    // east would reach roughly 1.009e15 and pass it.
    const QString map = writeMap(QStringLiteral("far.geojson"), smallMap(farNetwork(9.99e14)));
    const QString out = path(QStringLiteral("out.geojson"));
    const ProcessResult result = calculate(map, QStringLiteral("-1e14,0"), out);
    EXPECT_EQ(result.exitCode, CalculateFailed);
    EXPECT_TRUE(result.err.contains(
        QStringLiteral("Узел «ТК-1»: подпись легла бы за пределами допустимых координат карты (±1e15)\n")))
        << result.err.toStdString();
    // The refusal comes before any output: not even an empty file may appear.
    EXPECT_FALSE(QFileInfo::exists(out));
}

// Near the bound with room for the captions the command calculates, and its
// map reads back with them.
TEST_F(GeldarroCalculateTest, ANetworkNearTheMapsBoundIsCalculatedAndReadsBack)
{
    // Here the consumer is 2e13 short of the bound. A caption some 1e13 further east ends near
    // 9.9e14, which the reader still accepts.
    const QString map = writeMap(QStringLiteral("near.geojson"), smallMap(farNetwork(9.8e14)));
    const QString out = path(QStringLiteral("out.geojson"));
    const ProcessResult result = calculate(map, QStringLiteral("-1e14,0"), out);
    ASSERT_EQ(result.exitCode, CalculateDone) << result.err.toStdString();
    const MapDocument calculated = readMapFile(out);
    EXPECT_TRUE(caption(calculated, 3, 0).startsWith(QStringLiteral("dH="))) << caption(calculated, 3, 0).toStdString();
    // The caption does lie east of its consumer, so this run takes the same path as the refused
    // one and differs only in the room left.
    EXPECT_GT(calculated.map->label(3, 0)->points().first().x(), 9.8e14);
}

TEST_F(GeldarroCalculateTest, TheMapGoesToStandardOutputForADash)
{
    const QString map
        = writeMap(QStringLiteral("small.geojson"), smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + consumer));
    const ProcessResult result = calculate(map, QStringLiteral("100,0.5"), QStringLiteral("-"));
    ASSERT_EQ(result.exitCode, CalculateDone) << result.err.toStdString();
    // The whole of standard output is parsed as one map, so a single line of a table or list mixed
    // into it would fail here.
    const MapDocument calculated = parseMapDocument(result.out.toUtf8(), QStringLiteral("stdout"));
    EXPECT_TRUE(caption(calculated, 2, 1).startsWith(QStringLiteral("Gо=36 т/ч\r")))
        << caption(calculated, 2, 1).toStdString();
    // The results window's tables go beside, not into the map.
    EXPECT_TRUE(result.err.contains(QStringLiteral("Узлы\nN\tНаименование\t"))) << result.err.toStdString();
}

TEST_F(GeldarroCalculateTest, TheResultsWindowsTablesArePrintedUnderTheirTabCaptions)
{
    const QString map
        = writeMap(QStringLiteral("small.geojson"), smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + consumer));
    const ProcessResult result = calculate(map, QStringLiteral("100,0.5"));
    ASSERT_EQ(result.exitCode, CalculateDone) << result.err.toStdString();
    // Each table under its caption, its header and one line a row, tab-separated, a blank line after.
    const QStringList blocks = result.out.split(QStringLiteral("\n\n"));
    // Three tables and the list of captions after them make at least four blocks.
    ASSERT_GE(blocks.size(), 4) << result.out.toStdString();
    // The number beside each caption is its count of rows: two nodes, the source and the consumer;
    // one pipe; and the two points of the path between them.
    const std::vector<std::pair<QString, int>> tables {
        {QStringLiteral("Узлы"), 2},
        {QStringLiteral("Участки"), 1},
        {QStringLiteral("Пьезометр"), 2},
    };
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // Further down, value is used instead of at because it gives an empty string for a line
        // that is not there, and the check then fails without ending the process.
        const QStringList lines = blocks.at(qsizetype(i)).split(u'\n');
        ASSERT_EQ(lines.value(0), tables[i].first) << blocks.at(qsizetype(i)).toStdString();
        EXPECT_TRUE(lines.value(1).startsWith(QStringLiteral("N\tНаименование\t"))) << lines.value(1).toStdString();
        EXPECT_EQ(lines.size(), 2 + tables[i].second) << blocks.at(qsizetype(i)).toStdString();
        for (const QString& line : lines.mid(2)) {
            // As many tabs as the header has means as many cells, so empty cells must keep their
            // place in a row.
            EXPECT_EQ(line.count(u'\t'), lines.value(1).count(u'\t')) << line.toStdString();
        }
    }
    // The captions the click wrote follow the tables.
    EXPECT_TRUE(result.out.contains(QStringLiteral("участок 2, подпись 1: Gо=36 т/ч"))) << result.out.toStdString();
    EXPECT_FALSE(result.err.contains(QStringLiteral("skipped"))) << result.err.toStdString();
}

// The example district's outputs as a reference run of the command gave them:
// the map with its captions and the tables and captions listed as before the
// map model and writers were made to scale, and the workbook's sheets with its
// numbers as number cells; byte for byte.
TEST_F(GeldarroCalculateTest, TheExampleDistrictGivesTheOutputsOfTheReferenceRun)
{
    // The files to compare with are stored with the test data; a wanted change to any output means
    // renewing them together.
    const QString reference = QStringLiteral(TEST_DATA_DIR "/district-reference/");
    auto bytesOf = [](const QString& name) {
        QFile file(name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return file.readAll();
    };
    const QString out = path(QStringLiteral("district-calculated.geojson"));
    const QString workbook = path(QStringLiteral("district.xlsx"));
    const ProcessResult result = run({QStringLiteral("calculate"), example, QStringLiteral("--at"),
        QStringLiteral("0,0"), QStringLiteral("--out"), out, QStringLiteral("--xlsx"), workbook});
    ASSERT_EQ(result.exitCode, CalculateDone) << result.err.toStdString();
    // Compared inside EXPECT_TRUE so that a difference does not print two whole maps into the log.
    EXPECT_TRUE(bytesOf(out) == bytesOf(reference + QStringLiteral("calculated.geojson")));
    EXPECT_EQ(result.out, QString::fromUtf8(bytesOf(reference + QStringLiteral("calculate.out"))));
    const XlsxArchive archive(workbook);
    for (const char* sheet : {"sheet1.xml", "sheet2.xml", "sheet3.xml"}) {
        SCOPED_TRACE(sheet);
        EXPECT_EQ(archive.part("xl", "worksheets", sheet),
            QString::fromUtf8(bytesOf(reference + QString::fromLatin1(sheet))));
    }
    // In a workbook, text cells hold an index into the shared strings. The sheets alone could
    // match while the texts differ, so both parts are compared.
    EXPECT_EQ(archive.part("xl", nullptr, "sharedStrings.xml"),
        QString::fromUtf8(bytesOf(reference + QStringLiteral("sharedStrings.xml"))));
}

TEST_F(GeldarroCalculateTest, TheWorkbookAndThePictureAreWrittenWhereAsked)
{
    const QString map
        = writeMap(QStringLiteral("small.geojson"), smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + consumer));
    // The Cyrillic name also checks that it passes through the command line and the file system
    // unchanged.
    const QString workbook = path(QStringLiteral("Отчёт.xlsx"));
    const QString picture = path(QStringLiteral("results.png"));
    const ProcessResult result = run({QStringLiteral("calculate"), map, QStringLiteral("--at"),
        QStringLiteral("100,0.5"), QStringLiteral("--xlsx"), workbook, QStringLiteral("--screenshot"), picture});
    ASSERT_EQ(result.exitCode, CalculateDone) << result.err.toStdString();
    QFile book(workbook);
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    // An .xlsx is a zip archive.
    EXPECT_TRUE(book.read(4) == QByteArray("PK\x03\x04", 4));
    const QImage image(picture);
    // QImage is null when the file is absent or cannot be decoded, so this covers both before the
    // size is looked at.
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 200);
    EXPECT_GT(image.height(), 150);
}

TEST_F(GeldarroCalculateTest, AWorkbookThatCannotBeWrittenFailsTheCommand)
{
    const QString map
        = writeMap(QStringLiteral("small.geojson"), smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + consumer));
    // Neither folder of the path exists, and the command is expected to fail over that, not to
    // make them.
    const ProcessResult result = run({QStringLiteral("calculate"), map, QStringLiteral("--at"),
        QStringLiteral("100,0.5"), QStringLiteral("--xlsx"), path(QStringLiteral("нет/такой/папки.xlsx"))});
    EXPECT_EQ(result.exitCode, CalculateFailed) << result.err.toStdString();
    // The reason names the workbook.
    EXPECT_TRUE(result.err.contains(QStringLiteral("папки.xlsx"))) << result.err.toStdString();
}

// An output of the results that cannot be written fails the command after a
// calculation that went well: the map asked for is then not put in place
// (though it was written meanwhile), unless --out-on-failure asks for it, and
// the messages say which.
struct FailedOutputCase
{
    // Also becomes the end of the test's name, which must consist of ASCII letters, digits and
    // underscores.
    const char* name;
    const char* option;
    // Lies within the test's folder, but in a subfolder that does not exist; that is what makes
    // the output fail.
    const char* target;
    // Whether a file already stands under the map's output name before the run.
    bool earlierMap;
    bool outOnFailure;
};

class FailedOutput : public GeldarroCalculateTest, public testing::WithParamInterface<FailedOutputCase>
{
};

TEST_P(FailedOutput, LeavesTheMapAsItWasUnlessAsked)
{
    const FailedOutputCase& row = GetParam();
    const QString map
        = writeMap(QStringLiteral("small.geojson"), smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + consumer));
    const QString out = path(QStringLiteral("out.geojson"));
    // The helper writes to the same path as out, so the command finds an older file where its map
    // should go.
    if (row.earlierMap) {
        writeMap(QStringLiteral("out.geojson"), "earlier map");
    }
    QStringList arguments {QStringLiteral("calculate"), map, QStringLiteral("--at"), QStringLiteral("100,0.5"),
        QStringLiteral("--out"), out, QString::fromUtf8(row.option), path(QString::fromUtf8(row.target))};
    if (row.outOnFailure) {
        arguments << QStringLiteral("--out-on-failure");
    }
    const ProcessResult result = run(arguments);
    EXPECT_EQ(result.exitCode, CalculateFailed) << result.err.toStdString();
    // The folder's and the file's names must appear in the error, so the user learns which of the
    // outputs failed.
    EXPECT_TRUE(result.err.contains(QString::fromUtf8(row.target))) << result.err.toStdString();
    // The calculation itself went well: the list names its captions.
    EXPECT_TRUE(result.out.contains(QStringLiteral("участок 2, подпись 1: Gо=36 т/ч; "))) << result.out.toStdString();
    EXPECT_FALSE(result.err.contains(QStringLiteral("расчёт не удался"))) << result.err.toStdString();
    // The reason says that the calculation was done but not everything was written. It differs
    // from the one for a failed calculation, which the line above rules out.
    const QString told = QStringLiteral(
        "geldarro: %1: карта не записана, потому что расчёт выполнен, но записано не всё (--out-on-failure записывает "
        "её)\n")
                             .arg(out);
    if (row.outOnFailure) {
        EXPECT_FALSE(result.err.contains(QStringLiteral("карта не записана"))) << result.err.toStdString();
        // The consumer's new caption is in the file, so the calculated map was put in place over
        // whatever was there.
        EXPECT_EQ(caption(readMapFile(out), 3, 0).left(3), QStringLiteral("dH="));
    } else {
        EXPECT_TRUE(result.err.contains(told)) << result.err.toStdString();
        QFile kept(out);
        // One check serves both cases: without an earlier map no file may appear, and with one the
        // file must still be there, its text compared below.
        EXPECT_EQ(kept.exists(), row.earlierMap);
        if (row.earlierMap) {
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), QByteArray("earlier map"));
        }
    }
    // Nothing of the map's writing is left beside it.
    const QStringList left
        = QDir(path(QString())).entryList({QStringLiteral(".out*")}, QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
}

// Workbook and picture are each tried over an earlier map, with none, and with the map asked for
// on failure.
INSTANTIATE_TEST_SUITE_P(GeldarroCalculateTest, FailedOutput,
    testing::Values(FailedOutputCase {"WorkbookOverAnEarlierMap", "--xlsx", "нет/книга.xlsx", true, false},
        FailedOutputCase {"WorkbookWithNoMapYet", "--xlsx", "нет/книга.xlsx", false, false},
        FailedOutputCase {"WorkbookOnFailureAsked", "--xlsx", "нет/книга.xlsx", true, true},
        FailedOutputCase {"PictureOverAnEarlierMap", "--screenshot", "нет/рисунок.png", true, false},
        FailedOutputCase {"PictureWithNoMapYet", "--screenshot", "нет/рисунок.png", false, false},
        FailedOutputCase {"PictureOnFailureAsked", "--screenshot", "нет/рисунок.png", false, true}),
    [](const auto& row) { return std::string(row.param.name); });

// An output named in a shared folder where another user left a link or a
// file of their own under its name: the command fails naming it and why,
// and nothing is written or made anywhere.
struct SharedOutputCase
{
    const char* name;
    const char* option;
    const char* fileName;
    // Decides what is put under the name before the run, which refusal is expected and how the
    // untouched state is checked.
    Planted what;
};

class SharedOutput : public GeldarroCalculateTest, public testing::WithParamInterface<SharedOutputCase>
{
};

TEST_P(SharedOutput, IsRefusedByNameAndNothingIsWritten)
{
    const SharedOutputCase& row = GetParam();
    const SharedFolder shared;
    // Where the shared folder cannot be set up the test is skipped with the reason, so it does not
    // count as failed.
    if (!shared.skipReason().isEmpty()) {
        GTEST_SKIP() << shared.skipReason().toStdString();
    }
    const QString fileName = QString::fromUtf8(row.fileName);
    ASSERT_TRUE(shared.plant(row.what, fileName));
    const QString map
        = writeMap(QStringLiteral("small.geojson"), smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + consumer));
    const ProcessResult result = run({QStringLiteral("calculate"), map, QStringLiteral("--at"),
        QStringLiteral("100,0.5"), QString::fromUtf8(row.option), shared.file(fileName)});
    // The map and the point are the same as in runs that succeed, so the planted entry is the only
    // cause of the failure.
    EXPECT_EQ(result.exitCode, CalculateFailed) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(PlantedRefusal(row.what, shared.file(fileName)))) << result.err.toStdString();
    // The message alone is not enough: the command might write first and complain later, so what
    // was planted is checked as well.
    EXPECT_TRUE(shared.untouched(row.what, fileName));
}

// Three outputs, the map, the workbook and the picture, are each tried against three things
// planted under their name.
INSTANTIATE_TEST_SUITE_P(GeldarroCalculateTest, SharedOutput,
    testing::Values(
        SharedOutputCase {"MapThroughALinkToAPrivateFile", "--out", "out.geojson", Planted::LinkToAPrivateFile},
        SharedOutputCase {"MapThroughADanglingLink", "--out", "out.geojson", Planted::DanglingLinkIntoAPrivateFolder},
        SharedOutputCase {"MapOverAnotherUsersFile", "--out", "out.geojson", Planted::FileOfTheirOwn},
        SharedOutputCase {"WorkbookThroughALinkToAPrivateFile", "--xlsx", "Отчёт.xlsx", Planted::LinkToAPrivateFile},
        SharedOutputCase {
            "WorkbookThroughADanglingLink", "--xlsx", "Отчёт.xlsx", Planted::DanglingLinkIntoAPrivateFolder},
        SharedOutputCase {"WorkbookOverAnotherUsersFile", "--xlsx", "Отчёт.xlsx", Planted::FileOfTheirOwn},
        SharedOutputCase {
            "PictureThroughALinkToAPrivateFile", "--screenshot", "results.png", Planted::LinkToAPrivateFile},
        SharedOutputCase {
            "PictureThroughADanglingLink", "--screenshot", "results.png", Planted::DanglingLinkIntoAPrivateFolder},
        SharedOutputCase {"PictureOverAnotherUsersFile", "--screenshot", "results.png", Planted::FileOfTheirOwn}),
    [](const auto& row) { return std::string(row.param.name); });

// Nothing found at the point is no calculation: the map asked for stays as it was.
TEST_F(GeldarroCalculateTest, NothingAtThePointIsBadUsage)
{
    const QString map
        = writeMap(QStringLiteral("small.geojson"), smallMap(source(1, 0, 0) + ',' + pipeOf(100) + ',' + consumer));
    const QString out = writeMap(QStringLiteral("out.geojson"), "earlier map");
    // The network spans x from 0 to 100, so 5000,5000 is far from all of it. The status is that of
    // bad usage, not of a failed calculation.
    const ProcessResult result = calculate(map, QStringLiteral("5000,5000"), out);
    EXPECT_EQ(result.exitCode, CalculateUsage);
    EXPECT_TRUE(result.err.contains(QStringLiteral("в точке (5000, 5000) модуль не нашёл сети")))
        << result.err.toStdString();
    // A third reason for not writing the map, besides a failed calculation and a failed output:
    // there was no calculation at all.
    EXPECT_TRUE(result.err.contains(
        QStringLiteral("%1: карта не записана, потому что расчёта не было (--out-on-failure записывает её)").arg(out)))
        << result.err.toStdString();
    QFile kept(out);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("earlier map"));
}

TEST_F(GeldarroCalculateTest, BadUsageAndUnreadableMapsExitWithTwo)
{
    const QString notJson = writeMap(QStringLiteral("broken.geojson"), "{\"type\": ");
    // The feature is valid JSON but has no kind, so its refusal comes after parsing and names the
    // object by its id, 4.
    const QString noKind = writeMap(QStringLiteral("nokind.geojson"),
        smallMap(R"({"type": "Feature", "id": 4, "properties": {"layer": 1}, "geometry": null})"));
    // The cases go from options to contents: no map, no point, a point with the wrong separator,
    // an unknown option, a file that is not there, text that is not JSON, and an object without
    // its kind.
    const struct
    {
        QStringList arguments;
        QString message;
    } cases[] = {
        {{QStringLiteral("calculate")}, QStringLiteral("использование: geldarro calculate")},
        {{QStringLiteral("calculate"), example}, QStringLiteral("--at X,Y")},
        {{QStringLiteral("calculate"), example, QStringLiteral("--at"), QStringLiteral("1;2")},
            QStringLiteral("--at ждёт X,Y")},
        {{QStringLiteral("calculate"), example, QStringLiteral("--bogus")}, QStringLiteral("bogus")},
        {{QStringLiteral("calculate"), path(QStringLiteral("missing.geojson")), QStringLiteral("--at"),
             QStringLiteral("0,0")},
            QStringLiteral("missing.geojson: не удаётся прочитать")},
        {{QStringLiteral("calculate"), notJson, QStringLiteral("--at"), QStringLiteral("0,0")},
            notJson + QStringLiteral(": текст не JSON")},
        {{QStringLiteral("calculate"), noKind, QStringLiteral("--at"), QStringLiteral("0,0")},
            noKind + QStringLiteral(": объект 4: нет «kind»")},
    };
    for (const auto& c : cases) {
        const ProcessResult result = run(c.arguments);
        EXPECT_EQ(result.exitCode, CalculateUsage) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
    }
}

// A value of the wrong type names its attribute and what it holds, not a
// conversion between types.
TEST_F(GeldarroCalculateTest, AnAttributeOfTheWrongTypeIsNamed)
{
    // A number attribute holding a list, the same holding a word, and a text attribute holding a
    // list: a list is described as such, while a word is quoted back.
    const struct
    {
        QByteArray pipe;
        QString message;
    } cases[] = {
        {R"({"type": "Feature", "id": 2, "properties": {"layer": 1, "kind": 36, "D": [100, 200], "L": 100},
            "geometry": {"type": "LineString", "coordinates": [[0, 0], [100, 0]]}})",
            QStringLiteral("Неверное числовое значение атрибута \"D\": массив")},
        {R"({"type": "Feature", "id": 2, "properties": {"layer": 1, "kind": 36, "D": "сто", "L": 100},
            "geometry": {"type": "LineString", "coordinates": [[0, 0], [100, 0]]}})",
            QStringLiteral("Неверное числовое значение атрибута \"D\": «сто»")},
        {R"({"type": "Feature", "id": 2, "properties": {"layer": 1, "kind": 36, "Name": ["Уч. 1"], "D": 100, "L": 100},
            "geometry": {"type": "LineString", "coordinates": [[0, 0], [100, 0]]}})",
            QStringLiteral("Неверное значение атрибута \"Name\": массив")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const QString map
            = writeMap(QStringLiteral("typed.geojson"), smallMap(source(1, 0, 0) + ',' + c.pipe + ',' + consumer));
        const ProcessResult result = calculate(map, QStringLiteral("100,0.5"));
        EXPECT_EQ(result.exitCode, CalculateFailed);
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
        // This is the wording of a failed conversion, which would tell the user nothing about
        // which attribute to correct.
        EXPECT_FALSE(result.err.contains(QStringLiteral("Невозможно преобразовать"))) << result.err.toStdString();
    }
}

// Output that cannot be written is a failure the user is told of, never a
// success with nothing written.
TEST_F(GeldarroCalculateTest, AFullStandardOutputFailsTheCommand)
{
    // With a dash the map itself goes to the full device; with a file name the tables and the list
    // do. Either loss must fail the command.
    for (const QString& out : {QStringLiteral("-"), path(QStringLiteral("out.geojson"))}) {
        SCOPED_TRACE(out.toStdString());
        // Writing to /dev/full fails with ENOSPC, so the system's text for that error is expected
        // in the message.
        const ProcessResult result = runInto(QStringLiteral("/dev/full"),
            {QStringLiteral("calculate"), example, QStringLiteral("--at"), QStringLiteral("0,0"),
                QStringLiteral("--out"), out});
        EXPECT_EQ(result.exitCode, CalculateFailed);
        EXPECT_TRUE(result.err.contains(QStringLiteral("стандартный вывод: не удаётся записать")))
            << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(SystemErrorText(ENOSPC))) << result.err.toStdString();
    }
}

// A registry that cannot be written is told, as any failure, and the command
// ends with a failure status: no exception of it ends the process unheard.
TEST_F(GeldarroCalculateTest, ARegistryPastTheFileSizeLimitIsToldNotATermination)
{
    const ProcessResult result = runUnderFileSizeLimit({QStringLiteral("calculate"), example, QStringLiteral("--at"),
        QStringLiteral("0,0"), QStringLiteral("--out"), path(QStringLiteral("out.geojson"))});
    EXPECT_EQ(result.exitCode, CalculateFailed) << result.err.toStdString();
    // The message must begin a line, either the first of the error output or a later one, since
    // other lines may come before it.
    EXPECT_TRUE(result.err.contains(QStringLiteral("\ngeldarro: Не удалось сохранить реестр в файл "))
        || result.err.startsWith(QStringLiteral("geldarro: Не удалось сохранить реестр в файл ")))
        << result.err.toStdString();
    // No map may be left by a run that ended over its registry.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out.geojson"))));
}

// Two outputs that name one file, as the system would open it, are bad usage
// refused before the map is read: neither would survive the other. "@" stands
// for the test's folder; the map named is missing, so a run that got as far
// as reading it says so instead.
struct OneFileCase
{
    const char* name;
    // Option names and their values in turn, as they would stand on the command line.
    std::vector<const char*> options;
    // Where standard output goes (through a shell); empty for a pipe.
    const char* standardOutput;
    // Prepares the folder before the run. A plain function pointer is enough because the lambdas
    // below capture nothing.
    void (*plant)(const QDir& folder);
    // The whole expected error output except its last line break, with "@" standing for the folder
    // here as well.
    const char16_t* message;
};

class OutputsNamingOneFile : public GeldarroCalculateTest, public testing::WithParamInterface<OneFileCase>
{
};

TEST_P(OutputsNamingOneFile, AreRefusedBeforeTheMapIsRead)
{
    const QDir folder(path(QString()));
    const auto inFolder = [&](const char* text) { return QString::fromUtf8(text).replace(u'@', folder.path() + u'/'); };
    // Planting comes before the first listing, so what was planted does not count as made by the
    // command.
    GetParam().plant(folder);
    QStringList arguments {QStringLiteral("calculate"), path(QStringLiteral("missing.geojson")), QStringLiteral("--at"),
        QStringLiteral("0,0")};
    for (const char* option : GetParam().options) {
        arguments << inFolder(option);
    }
    // What the command could have made there, its settings' folders aside.
    const auto made = [&folder] {
        // Hidden entries are listed too, so a temporary file with a leading dot would be noticed;
        // sorting by name makes the two lists comparable.
        QStringList entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        entries.removeIf([](const QString& entry) {
            return entry == u"config" || entry == u"data" || entry == u"cache" || entry == u"runtime";
        });
        return entries;
    };
    const QStringList before = made();
    // An empty string has the terminating zero as its first character, so it chooses the run with
    // a pipe.
    const ProcessResult result
        = *GetParam().standardOutput ? runInto(inFolder(GetParam().standardOutput), arguments) : run(arguments);
    EXPECT_EQ(result.exitCode, CalculateUsage);
    // The error output is compared as a whole: one message and nothing else, so the map that is
    // not there is not mentioned when the outputs are refused.
    EXPECT_EQ(result.err, QString::fromUtf16(GetParam().message).replace(u'@', folder.path() + u'/') + u'\n');
    EXPECT_EQ(made(), before);
}

// For cases that need nothing in the folder; the pointer is called without a check, so it must not
// be null.
void plantNothing(const QDir&)
{
}

// The pairs reach one file by the same text, by dots and doubled slashes, through links, and
// through standard output. The last two cases are the opposite: the run goes on and fails at the
// map that is not there.
INSTANTIATE_TEST_SUITE_P(GeldarroCalculate, OutputsNamingOneFile,
    testing::Values(OneFileCase {"SameText", {"--out", "@r.x", "--xlsx", "@r.x"}, "", plantNothing,
                        u"geldarro: --out @r.x и --xlsx @r.x называют один и тот же файл; каждому выводу нужен "
                        u"свой файл"},
        OneFileCase {"DotsAndDoubledSlashes", {"--out", "@r.geojson", "--xlsx", "@sub/..//r.geojson"}, "",
            [](const QDir& folder) { ASSERT_TRUE(folder.mkdir(QStringLiteral("sub"))); },
            u"geldarro: --out @r.geojson и --xlsx @sub/..//r.geojson называют один и тот же файл; каждому выводу "
            u"нужен свой файл"},
        OneFileCase {"ADanglingLinkToTheOther", {"--out", "@r.geojson", "--screenshot", "@l.png"}, "",
            [](const QDir& folder) {
                // The link's target is relative and does not exist yet. Writing through the link
                // would create r.geojson, so the two names must count as one before either file is
                // there.
                ASSERT_TRUE(QFile::link(QStringLiteral("r.geojson"), folder.filePath(QStringLiteral("l.png"))));
            },
            u"geldarro: --out @r.geojson и --screenshot @l.png называют один и тот же файл; каждому выводу нужен "
            u"свой файл"},
        OneFileCase {"ALinkedFolder", {"--out", "@linked/r.geojson", "--xlsx", "@real/r.geojson"}, "",
            [](const QDir& folder) {
                ASSERT_TRUE(folder.mkdir(QStringLiteral("real")));
                // The names differ in their folder only, and neither file exists, so the link has
                // to be followed in the folder's part of the path.
                ASSERT_TRUE(QFile::link(QStringLiteral("real"), folder.filePath(QStringLiteral("linked"))));
            },
            u"geldarro: --out @linked/r.geojson и --xlsx @real/r.geojson называют один и тот же файл; каждому "
            u"выводу нужен свой файл"},
        OneFileCase {"TwoNamesOfAnExistingFile", {"--xlsx", "@a.xlsx", "--screenshot", "@b.png"}, "",
            [](const QDir& folder) {
                QFile file(folder.filePath(QStringLiteral("a.xlsx")));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                // A hard link, since QFile::link makes a symbolic one. Neither name leads to the
                // other, so comparing resolved paths would not show that they are one file.
                ASSERT_EQ(::link(QFile::encodeName(file.fileName()).constData(),
                              QFile::encodeName(folder.filePath(QStringLiteral("b.png"))).constData()),
                    0);
            },
            u"geldarro: --xlsx @a.xlsx и --screenshot @b.png называют один и тот же файл; каждому выводу нужен "
            u"свой файл"},
        OneFileCase {"TheMapIntoThePipeOfTheList", {"--out", "/dev/stdout"}, "", plantNothing,
            u"geldarro: --out /dev/stdout называет стандартный вывод, куда идёт список подписей; каждому выводу "
            u"нужен свой файл"},
        OneFileCase {"TheWorkbookIntoTheFileOfTheList", {"--xlsx", "@list.txt"}, "@list.txt",
            [](const QDir& folder) {
                // The shell sends standard output into this same file, so the list and the
                // workbook would overwrite each other although only one of them is named by an
                // option.
                QFile list(folder.filePath(QStringLiteral("list.txt")));
                ASSERT_TRUE(list.open(QIODevice::WriteOnly));
            },
            u"geldarro: --xlsx @list.txt называет стандартный вывод, куда идёт список подписей; каждому выводу "
            u"нужен свой файл"},
        OneFileCase {"TheWorkbookIntoTheMapOnStandardOutput", {"--out", "-", "--xlsx", "/proc/self/fd/1"}, "",
            plantNothing,
            u"geldarro: --xlsx /proc/self/fd/1 называет стандартный вывод, куда идёт карта (--out -); каждому "
            u"выводу нужен свой файл"},
        // Not one file: each output goes its way, and the map is read.
        OneFileCase {"TwoFiles", {"--out", "@r.geojson", "--xlsx", "@r.xlsx", "--screenshot", "@r.png"}, "",
            plantNothing, u"geldarro: @missing.geojson: не удаётся прочитать: такого файла или папки нет"},
        OneFileCase {"ADeviceTakesBoth", {"--out", "/dev/null", "--xlsx", "/dev/null"}, "/dev/null", plantNothing,
            u"geldarro: @missing.geojson: не удаётся прочитать: такого файла или папки нет"}),
    [](const auto& row) { return std::string(row.param.name); });

// Spaces around the numbers are accepted. One number, three numbers, words, another separator,
// infinity and empty text yield no point rather than a partly read one.
TEST(CalculateCommandTest, ModelPointsAreTwoNumbersWithPoints)
{
    EXPECT_EQ(parseModelPoint(QStringLiteral("1.5,-2")), QPointF(1.5, -2));
    EXPECT_EQ(parseModelPoint(QStringLiteral(" 10 , 20 ")), QPointF(10, 20));
    for (const QString& bad : {QStringLiteral("1"), QStringLiteral("1,2,3"), QStringLiteral("a,b"),
             QStringLiteral("1;2"), QStringLiteral("inf,0"), QStringLiteral("")}) {
        EXPECT_FALSE(parseModelPoint(bad).has_value()) << bad.toStdString();
    }
}

TEST_F(GeldarroCalculateTest, APlugInThatCannotBeLoadedIsAFailure)
{
    const QString missing = path(QStringLiteral("nowhere/Torrevane.plg"));
    // This --module follows the one that run puts first, and the error must name this path.
    const ProcessResult result = run({QStringLiteral("calculate"), example, QStringLiteral("--at"),
        QStringLiteral("0,0"), QStringLiteral("--module"), missing});
    EXPECT_EQ(result.exitCode, CalculateFailed);
    EXPECT_TRUE(result.err.contains(missing)) << result.err.toStdString();
}

#include "host/core/CalculateCommand.h"

#include "host/api/HostDialogs.h"
#include "host/core/Application.h"
#include "host/core/MapDocument.h"
#include "host/core/MapWindow.h"
#include "host/core/NamedValues.h"
#include "host/core/PluginHost.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "host/map/CaptionOrder.h"
#include "host/map/MapFile.h"
#include "platform/com/ErrorInfo.h"
#include "platform/core/OpenedPath.h"
#include "platform/core/OrderedBlocks.h"
#include "platform/core/SystemError.h"
#include "platform/core/WholeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QScopeGuard>
#include <QSet>
#include <QSizeF>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

const QString calculateModeId = QStringLiteral("Tvane_Calculate");
const QString setupActionName = QStringLiteral("Brennovik_Torrevane_UseMap");
// The plug-in's flags of a map: used for the calculation, modes set up on opening.
const QString useMapName = QStringLiteral("UseTorrevane");
const QString setupModesName = QStringLiteral("TorrevaneSetupMapModes");

// The window of the map view a user would have: what its tolerances in view
// units come to on the map.
const QSizeF nominalViewSize(1024, 768);

// What the host calls its own object types in the list of captions.
QString objectTypeName(std::int32_t kind)
{
    switch (kind) {
    case 36:
        return QStringLiteral("участок");
    case 98:
        return QStringLiteral("насос");
    case 127:
    case 151:
        return QStringLiteral("потребитель");
    case 152:
        return QStringLiteral("источник");
    case 153:
        return QStringLiteral("узел");
    case 55:
    case 56:
    case 57:
    case 58:
    case 59:
    case 60:
    case 61:
    case 62:
    case 64:
    case 65:
    case 66:
    case 67:
    case 68:
    case 69:
    case 71:
    case 72:
    case 73:
    case 74:
    case 75:
    case 76:
    case 77:
    case 78:
    case 139:
    case 140:
    case 149:
        return QStringLiteral("арматура");
    default:
        return QStringLiteral("объект %1").arg(kind);
    }
}

// The kinds' names in UTF-8, each converted once: the list has a line a caption.
using TypeNames = std::unordered_map<std::int32_t, std::string>;

template<std::size_t N> char* putLiteral(char* out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + (N - 1);
}

char* putText(char* out, std::string_view text)
{
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// A block of the caption list as one thread makes it: its lines, written
// straight into a buffer that keeps its room from block to block, the kinds'
// names it has met, and the words of the owner it wrote last.
class CaptionListBlock
{
public:
    void clear()
    {
        m_used = 0;
        m_ownerKnown = false;
    }
    std::string_view lines() const { return {m_buffer.data(), m_used}; }

    // Where size bytes may be written at the end; written(end) takes them.
    char* room(std::size_t size)
    {
        if (m_buffer.size() - m_used < size) {
            m_buffer.resize(std::max(m_buffer.size() * 2, m_used + size));
        }
        return m_buffer.data() + m_used;
    }
    void written(const char* end) { m_used = static_cast<std::size_t>(end - m_buffer.data()); }

    // The words a line of a caption of ownerId begins with, up to its index:
    // "участок 11 «Уч. 1», подпись ". Kept for the next caption, which
    // mostly has the same owner.
    std::string_view ownerWords(const Map& map, std::int32_t ownerId, int nameId)
    {
        if (!m_ownerKnown || m_ownerId != ownerId) {
            describeOwner(map, ownerId, nameId);
        }
        return {m_ownerWords.data(), m_ownerWordsSize};
    }

private:
    // Makes the words of ownerId.
    void describeOwner(const Map& map, std::int32_t ownerId, int nameId)
    {
        const FeatureStore& store = map.store();
        const FeatureStore::Row owner = map.rowOf(ownerId);
        const std::string_view type = owner == FeatureStore::NoRow ? "объект" : typeName(store.kind(owner));
        std::string_view name;
        QByteArray longName;
        if (owner != FeatureStore::NoRow) {
            if (const int k = store.attributePosition(owner, nameId); k >= 0) {
                const AttributeCell cell = store.attributeCell(owner, k);
                if (cell.type == AttributeCell::Text) {
                    name = store.textOf(cell);
                } else if (cell.type == AttributeCell::Variant && store.extraOf(cell).vt() == varOleStr) {
                    longName = store.extraOf(cell).toString().toUtf8();
                    name = std::string_view(longName.constData(), static_cast<std::size_t>(longName.size()));
                }
            }
        }
        // The type, the id, the name with its quotes and the last words.
        const std::size_t room = type.size() + 1 + MapIntegerLongest + name.size() + 8 + 32;
        if (m_ownerWords.size() < room) {
            m_ownerWords.resize(std::max(room, m_ownerWords.size() * 2));
        }
        char* const start = m_ownerWords.data();
        char* out = putText(start, type);
        *out++ = ' ';
        out = mapIntegerText(out, ownerId);
        if (!name.empty()) {
            out = putLiteral(out, " «");
            out = putText(out, name);
            out = putLiteral(out, "»");
        }
        out = putLiteral(out, ", подпись ");
        m_ownerWordsSize = static_cast<std::size_t>(out - start);
        m_ownerId = ownerId;
        m_ownerKnown = true;
    }

    // The name of kind in UTF-8; the kind last asked for is kept at hand,
    // as a caption's kind is mostly its predecessor's.
    std::string_view typeName(std::int32_t kind)
    {
        if (m_lastName && m_lastKind == kind) {
            return *m_lastName;
        }
        auto name = m_typeNames.find(kind);
        if (name == m_typeNames.end()) {
            name = m_typeNames.emplace(kind, objectTypeName(kind).toStdString()).first;
        }
        m_lastKind = kind;
        m_lastName = &name->second;
        return name->second;
    }

    std::string m_buffer;
    std::size_t m_used = 0;
    TypeNames m_typeNames;
    std::int32_t m_lastKind = 0;
    const std::string* m_lastName = nullptr;
    std::string m_ownerWords;
    std::size_t m_ownerWordsSize = 0;
    std::int32_t m_ownerId = 0;
    bool m_ownerKnown = false;
};

// "участок 11 «Уч. 1», подпись 0: Gп=36 т/ч; dHп=0.1 м", in UTF-8 appended
// to list; the owner's id and the caption's index as its key holds them.
void appendCaptionLine(const Map& map, const WrittenCaption& caption, int nameId, CaptionListBlock& list)
{
    const auto ownerId = static_cast<std::int32_t>(caption.key >> 32);
    const auto index = static_cast<std::int32_t>(static_cast<std::uint32_t>(caption.key) ^ 0x80000000u);
    const std::string_view words = list.ownerWords(map, ownerId, nameId);
    const std::string_view text = map.store().captionTextUtf8(caption.row);
    // The owner's words, the index, ": ", the text (a line break made "; "
    // at most doubles it) and the line's end.
    char* out = list.room(words.size() + MapIntegerLongest + 3 + 2 * text.size());
    out = putText(out, words);
    // Mostly the first few captions of their owner.
    if (index >= 0 && index < 10) {
        *out++ = static_cast<char>('0' + index);
    } else {
        out = mapIntegerText(out, index);
    }
    out = putLiteral(out, ": ");
    out = captionLineText(out, text);
    *out++ = '\n';
    list.written(out);
}

// Writes a map on a thread of its own into a file that takes the old one's
// place only once the command has succeeded: once a calculation has written
// its captions nothing but reading touches the map, so the writing can run
// while the tables and the caption list are printed. Destroyed uncommitted,
// it leaves the old file as it was and no new one.
class BackgroundSave
{
public:
    explicit BackgroundSave(QString fileName)
        : m_fileName(std::move(fileName))
        , m_help(OrderedBlocks::usableCores() > 1 ? std::make_unique<BlockHelp>() : nullptr)
    {
    }
    ~BackgroundSave()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    BackgroundSave(const BackgroundSave&) = delete;
    BackgroundSave& operator=(const BackgroundSave&) = delete;

    // Starts once. The thread holds the map, and the named values as they
    // are now: the plug-in may set some while the map is written.
    void start(const ProjectMap& item)
    {
        if (m_thread.joinable()) {
            return;
        }
        const ComPtr<NamedValues> values = makeComObject<NamedValues>();
        for (const QString& name : item.namedValues()->names()) {
            values->setValue(name, item.namedValues()->value(name));
        }
        m_thread = std::thread([this, caption = item.caption(), values, map = ComPtr<Map>(item.map())] {
            write(caption, *map, values.get());
        });
    }

    // Waits for the writing, or writes now when none started: the message of
    // its failure, empty when the map waits complete for commit(). Any other
    // failure is raised again here. The caller has nothing else to do
    // meanwhile: with a core of its own it makes features of the map beside
    // the writing thread (on one core the two would only take turns, and
    // cost more in handing blocks over).
    QString finish(const ProjectMap& item)
    {
        if (m_thread.joinable()) {
            if (m_help) {
                m_help->lend();
            }
            m_thread.join();
        } else if (!m_output) {
            write(item.caption(), *item.map(), item.namedValues());
        }
        if (m_failure) {
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        }
        return m_error;
    }

    // Puts the map finish() wrote in the file's place: the message of its
    // failure, empty on success.
    QString commit()
    {
        if (m_output) {
            try {
                commitMapModel(*m_output, m_fileName);
            } catch (const EMapFileError& e) {
                return e.message();
            }
        }
        return {};
    }

private:
    void write(const QString& caption, const Map& map, const NamedValues* values)
    {
        try {
            m_output = std::make_unique<WholeFileOutput>(m_fileName);
            writeMapFile(*m_output, m_fileName, caption, map, values, m_help.get());
        } catch (const EMapFileError& e) {
            m_output.reset();
            m_error = e.message();
        } catch (...) {
            m_output.reset();
            m_failure = std::current_exception();
        }
    }

    QString m_fileName;
    std::unique_ptr<BlockHelp> m_help;
    std::thread m_thread;
    // The map written, waiting for commit(); none before, or after a failure.
    std::unique_ptr<WholeFileOutput> m_output;
    QString m_error;
    std::exception_ptr m_failure;
};

bool flagOf(const NamedValues& values, const QString& name)
{
    OleVariant flag;
    return SUCCEEDED(values.value(name).changeType(varBoolean, flag)) && flag.toBool();
}

QString valueText(const NamedValues& values, const QString& name)
{
    if (!values.contains(name)) {
        return QStringLiteral("не задано");
    }
    OleVariant text;
    return SUCCEEDED(values.value(name).changeType(varOleStr, text)) ? text.toString() : QStringLiteral("?");
}

// One of the command's outputs: a file it names, or the standard output it
// writes its list of captions (or, with "--out -", the map) into.
struct CommandOutput
{
    QString option;
    QString fileName;
    std::FILE* stream = nullptr;
};

// The status of what output writes into; false where there is none yet.
bool outputStatus(const CommandOutput& output, struct stat& status)
{
    return output.stream ? ::fstat(fileno(output.stream), &status) == 0
                         : ::stat(QFile::encodeName(output.fileName).constData(), &status) == 0;
}

// Whether two outputs would write one file, so that one spoils or replaces
// the other. A character device (a terminal, /dev/null) takes both streams
// as they come and spoils nothing.
bool sameOutput(const CommandOutput& a, const CommandOutput& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    const bool firstThere = outputStatus(a, first);
    const bool secondThere = outputStatus(b, second);
    if ((firstThere && S_ISCHR(first.st_mode)) || (secondThere && S_ISCHR(second.st_mode))) {
        return false;
    }
    if (!a.stream && !b.stream) {
        return NamesOneFile(a.fileName, b.fileName);
    }
    return firstThere && secondThere && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Why two of the request's outputs cannot be written, as they name one file;
// empty when each has a file of its own.
QString clashingOutputs(const CalculateRequest& request, std::FILE* out)
{
    std::vector<CommandOutput> outputs;
    if (request.outFileName == QLatin1String("-")) {
        outputs.push_back({QStringLiteral("--out -"), QStringLiteral("-"), out});
    } else {
        outputs.push_back({QStringLiteral("список подписей"), QString(), out});
        if (!request.outFileName.isEmpty()) {
            outputs.push_back({QStringLiteral("--out"), request.outFileName});
        }
    }
    if (!request.workbookFileName.isEmpty()) {
        outputs.push_back({QStringLiteral("--xlsx"), request.workbookFileName});
    }
    if (!request.screenshotFileName.isEmpty()) {
        outputs.push_back({QStringLiteral("--screenshot"), request.screenshotFileName});
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (!sameOutput(outputs[i], outputs[j])) {
                continue;
            }
            const CommandOutput& named = outputs[j];
            if (outputs[i].stream) {
                return QStringLiteral("%1 %2 называет стандартный вывод, куда идёт %3; каждому выводу нужен свой файл")
                    .arg(named.option, named.fileName,
                        request.outFileName == QLatin1String("-") ? QStringLiteral("карта (--out -)")
                                                                  : QStringLiteral("список подписей"));
            }
            return QStringLiteral("%1 %2 и %3 %4 называют один и тот же файл; каждому выводу нужен свой файл")
                .arg(outputs[i].option, outputs[i].fileName, named.option, named.fileName);
        }
    }
    return {};
}

} // namespace

QString consoleText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    while (text.endsWith(u'\n')) {
        text.chop(1);
    }
    return text;
}

void writeConsoleLine(std::FILE* stream, const QString& line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

std::optional<QPointF> parseModelPoint(const QString& text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 2) {
        return std::nullopt;
    }
    const QLocale c = QLocale::c();
    bool xOk = false;
    bool yOk = false;
    const double x = c.toDouble(parts.at(0).trimmed(), &xOk);
    const double y = c.toDouble(parts.at(1).trimmed(), &yOk);
    if (!xOk || !yOk || !std::isfinite(x) || !std::isfinite(y)) {
        return std::nullopt;
    }
    return QPointF(x, y);
}

OpenedMap openMapDocument(
    Application& application, const MapDocument& document, const QString& caption, const QSizeF& viewSize)
{
    OpenedMap opened;
    opened.project = application.newProject(caption);
    opened.item = opened.project->addMap(caption, document.map);
    ProjectMap* item = opened.item.get();
    for (const auto& [name, value] : document.values) {
        item->namedValues()->setValue(name, value);
    }
    Map* map = item->map();
    map->view()->setScale(MapContainer::fitScale(document.extent ? *document.extent : map->extent(), viewSize));
    // A map used for the calculation opens with the plug-in's modes, whether
    // or not it keeps its toolbars set up; the map keeps its own choice.
    NamedValues* values = item->namedValues();
    const bool setupStored = values->contains(setupModesName);
    const OleVariant setupChoice = values->value(setupModesName);
    if (flagOf(*values, useMapName)) {
        values->setValue(setupModesName, OleVariant(true));
    }
    opened.window = opened.project->openMap(item);
    if (setupStored) {
        values->setValue(setupModesName, setupChoice);
    } else {
        values->remove(setupModesName);
    }
    return opened;
}

int runCalculateCommand(const CalculateRequest& request, std::FILE* out, std::FILE* err)
{
    auto report = [err](const QString& message) { writeConsoleLine(err, QStringLiteral("geldarro: ") + message); };

    // Refused before the map is read: one output would spoil or replace another.
    if (const QString clash = clashingOutputs(request, out); !clash.isEmpty()) {
        report(clash);
        return CalculateUsage;
    }

    MapDocument document;
    try {
        document = readMapFile(request.mapFileName);
    } catch (const EMapFileError& e) {
        report(e.message());
        return CalculateUsage;
    }
    const QString caption
        = document.caption.isEmpty() ? QFileInfo(request.mapFileName).completeBaseName() : document.caption;

    bool failed = false;
    const ComPtr<Application> application = makeComObject<Application>();
    application->setEventFailureHandler([&](const QString& event, HRESULT status) {
        failed = true;
        QString description;
        if (const ComPtr<IErrorInfo> info = takeErrorInfo()) {
            info->GetDescription(&description);
        }
        report(QStringLiteral("модуль не выполнил событие %1: %2")
                   .arg(event, description.isEmpty() ? hresultMessage(status) : description));
    });
    // What the message boxes told, so that a failure they told already is not told twice.
    QSet<QString> told;
    const HostMessageBoxScope boxes([&](const HostMessageBox& box) {
        told.insert(consoleText(box.text));
        writeConsoleLine(err, consoleText(box.text));
        if (box.isError()) {
            failed = true;
        }
        return box.defaultAnswer();
    });

    // The map is saved while the plug-in prints its tables and the captions are listed.
    bool savesFile = !request.outFileName.isEmpty() && request.outFileName != QLatin1String("-");
    ProjectMap* saved = nullptr;
    BackgroundSave saving(request.outFileName);

    // The results window's output; only this command's run asks for it.
    HostHeadlessResults headless;
    headless.enabled = true;
    headless.tables = request.outFileName == QLatin1String("-") ? err : out;
    headless.workbookPath = request.workbookFileName;
    headless.screenshotPath = request.screenshotFileName;
    // The calculation came through: what fails from here on is an output.
    bool calculated = false;
    headless.captionsWritten = [&] {
        calculated = true;
        if (savesFile && saved) {
            saving.start(*saved);
        }
    };
    setHostHeadlessResults(headless);
    const auto headlessDone = qScopeGuard([] { setHostHeadlessResults({}); });

    PluginHost plugin(application.get(), request.moduleFileName);
    try {
        plugin.start();
    } catch (const Exception& e) {
        report(e.message());
        return CalculateFailed;
    }

    const OpenedMap opened = openMapDocument(*application, document, caption, nominalViewSize);
    const ComPtr<ProjectMap>& item = opened.item;
    const ComPtr<MapWindow>& window = opened.window;
    Map* map = item->map();
    NamedValues* values = item->namedValues();
    saved = item.get();

    // A map the plug-in did not set up on opening is set up as its set-up
    // action does it, with the defaults of its dialog.
    if (!map->modes()->find(calculateModeId)) {
        if (Action* setup = map->actions()->find(setupActionName)) {
            const ComPtr<Action> held(setup);
            if (FAILED(setup->execute())) {
                failed = true;
            }
        }
    }
    CustomMapMode* mode = map->modes()->find(calculateModeId);
    if (!mode) {
        report(QStringLiteral("%1: модуль не установил на карте режим «%2» («UseTorrevane» %3, "
                              "«TorrevaneSetupMapModes» %4)")
                   .arg(request.mapFileName, calculateModeId, valueText(*values, useMapName),
                       valueText(*values, setupModesName)));
        return CalculateFailed;
    }

    // How often each caption was written before the click: those written
    // since are the click's. A map just read has each of its captions written
    // once, by the reader; only the rows that differ from that are listed, in
    // row order, as the list is held through the calculation of a
    // million-node network. Rows made since the click have none.
    const FeatureStore& store = map->store();
    const FeatureStore::Row rowsBefore = store.size();
    std::vector<std::pair<FeatureStore::Row, std::int32_t>> writesBefore;
    for (FeatureStore::Row row = 0; row < rowsBefore; ++row) {
        if (isLabelKind(store.kind(row))) {
            if (const std::int32_t writes = store.textWriteCount(row); writes != 1) {
                writesBefore.emplace_back(row, writes);
            }
        }
    }
    for (const ModeClickResult& result : {window->chooseMode(mode), window->clickMode(request.at)}) {
        if (FAILED(result.status)) {
            failed = true;
            if (!told.contains(consoleText(result.description))) {
                report(result.description);
            }
        }
    }

    // In the order of their owners' ids and their indexes, sorted by a key
    // beside each row: a million captions sort without reaching into the map.
    // Counted first and sized once: grown by doubling, the list would for a
    // moment be held twice over, beside the map still being saved.
    const auto forEachWritten = [&](auto&& take) {
        auto nextBefore = writesBefore.cbegin();
        for (FeatureStore::Row row = 0; row < store.size(); ++row) {
            std::int32_t before = row < rowsBefore ? 1 : 0;
            if (nextBefore != writesBefore.cend() && nextBefore->first == row) {
                before = (nextBefore++)->second;
            }
            if (isLabelKind(store.kind(row)) && store.textWriteCount(row) > before) {
                take(row);
            }
        }
    };
    std::size_t writtenCount = 0;
    forEachWritten([&](FeatureStore::Row) { ++writtenCount; });
    std::vector<WrittenCaption> written;
    written.reserve(writtenCount);
    forEachWritten([&](FeatureStore::Row row) {
        written.push_back({captionOrderKey(store.captionOwnerId(row), store.captionIndex(row)), row});
    });
    writesBefore = {};
    sortCaptions(written);

    // A failed command leaves a map nobody asked for, unless asked for it:
    // the map waits complete beside the old file until the whole command has
    // succeeded. Standard output, which cannot take bytes back, gets it when
    // nothing has failed so far.
    const auto mapWanted = [&] { return (!failed && !written.empty()) || request.outOnFailure; };
    const auto notWritten = [&] {
        const QString why = calculated ? QStringLiteral("расчёт выполнен, но записано не всё")
            : failed                   ? QStringLiteral("расчёт не удался")
                                       : QStringLiteral("расчёта не было");
        report(QStringLiteral("%1: карта не записана, потому что %2 (--out-on-failure записывает её)")
                   .arg(request.outFileName, why));
    };
    if (request.outFileName == QLatin1String("-")) {
        if (mapWanted()) {
            try {
                writeMapDocument(out, item->caption(), *map, item->namedValues());
            } catch (const EMapFileError& e) {
                report(e.message());
                failed = true;
            }
        } else {
            notWritten();
        }
    } else {
        // Listed as they are made, in blocks of some 400 KB made on several
        // threads and written in order: a large map's list is never held
        // whole, and the stream takes few large writes. The map is written
        // meanwhile, on as many threads; the list is left to the system's
        // writeback, so that the disk is the map's, which is synced.
        static constexpr std::size_t BlockCaptions = 4096;
        static constexpr int ListSharers = 2;
        const int nameId = store.findName(QStringLiteral("Name"));
        OrderedBlockSlots<CaptionListBlock> blocks(OrderedBlocks::workersFor(ListSharers));
        blocks.run((written.size() + BlockCaptions - 1) / BlockCaptions,
            [&](std::size_t block, CaptionListBlock& list) {
                list.clear();
                const std::size_t start = block * BlockCaptions;
                const std::size_t end = std::min(written.size(), start + BlockCaptions);
                for (std::size_t i = start; i < end; ++i) {
                    appendCaptionLine(*map, written[i], nameId, list);
                }
            },
            [&](std::size_t, CaptionListBlock& list) {
                const std::string_view lines = list.lines();
                std::fwrite(lines.data(), 1, lines.size(), out);
                return true;
            });
        if (std::fflush(out) != 0 || std::ferror(out)) {
            report(QStringLiteral("стандартный вывод: не удаётся записать список подписей: ") + SystemErrorText(errno));
            failed = true;
        }
        if (savesFile && mapWanted()) {
            if (const QString error = saving.finish(*item); !error.isEmpty()) {
                report(error);
                failed = true;
                savesFile = false;
            }
        }
    }
    std::fflush(out);

    try {
        plugin.stop();
    } catch (const Exception& e) {
        report(e.message());
        failed = true;
    }
    const bool noNetwork = !failed && written.empty();
    if (noNetwork) {
        report(QStringLiteral("%1: в точке (%2, %3) модуль не нашёл сети")
                   .arg(request.mapFileName)
                   .arg(request.at.x())
                   .arg(request.at.y()));
    }
    if (savesFile) {
        if (mapWanted()) {
            if (const QString error = saving.commit(); !error.isEmpty()) {
                report(error);
                failed = true;
            }
        } else {
            notWritten();
        }
    }
    if (failed) {
        return CalculateFailed;
    }
    if (noNetwork) {
        return CalculateUsage;
    }
    return CalculateDone;
}

#include "host/app/MapChangeJournal.h"

#include "sx/base/Undos.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Row = FeatureStore::Row;

struct MapChangeJournal::Change
{
    struct Attribute
    {
        Row row;
        QString name;
        OleVariant old;
    };
    // In the order they were changed, put back in the reverse one.
    std::vector<Attribute> attributes;
    // Each caption once, with its text before the first change; text k
    // ends at textEnds[k] in texts.
    std::vector<Row> captions;
    std::vector<std::uint32_t> textEnds;
    std::string texts;
    // Every caption's state before the command first changed one (it may
    // change them all at once: an input changed since they were written),
    // and the inputs' revision before the command.
    std::optional<FeatureStore::CaptionMarks> marks;
    std::uint64_t inputRevision = 0;
    // The captions kept already, a bit a row; not needed once recorded.
    std::vector<std::uint64_t> kept;
    // Set once the command has changed many captions (a calculation rewriting
    // them all): every caption below it is kept, and what the command changed
    // is found when it is done; rows from here on were made since, with no
    // text before. The captions below swept are kept; those from swept on are
    // kept as they change, and the sweep goes a few rows further at each
    // change, so that no change waits for all of them.
    std::optional<Row> keptAllBelow;
    Row swept = 0;
    // The sliced replay still writing what it replaces into this change.
    Replay* filledBy = nullptr;

    // A command that wrote captions is a step even where it wrote every
    // text as it was (a calculation repeated).
    bool empty() const { return attributes.empty() && captions.empty() && !marks; }
    // In the journal's units of 4 bytes.
    int weight() const
    {
        const std::size_t bytes = attributes.size() * (sizeof(Attribute) + 16)
            + captions.size() * (sizeof(Row) + sizeof(std::uint32_t)) + texts.size()
            + (marks ? (marks->written.size() + marks->stale.size()) * sizeof(std::uint64_t) : 0);
        return int(std::min<std::size_t>(bytes / 4 + 1, std::numeric_limits<int>::max()));
    }
    bool keepCaption(Row row)
    {
        const std::size_t word = std::size_t(row) / 64;
        const std::uint64_t bit = std::uint64_t(1) << (row % 64);
        if (word >= kept.size()) {
            kept.resize(word + 1);
        }
        if ((kept[word] & bit) != 0) {
            return false;
        }
        kept[word] |= bit;
        return true;
    }
    void add(Row row, std::string_view text)
    {
        captions.push_back(row);
        texts.append(text);
        textEnds.push_back(std::uint32_t(texts.size()));
    }
};

MapChangeJournal::MapChangeJournal(FeatureStore& store, TUndoJournal& journal)
    : m_store(store)
    , m_journal(journal)
{
    m_store.setRecorder(this);
}

MapChangeJournal::~MapChangeJournal()
{
    // The map outlives the journal: a replay under way is written whole.
    m_replayDone = {};
    settle();
    *m_alive = false;
    m_store.setRecorder(nullptr);
}

bool MapChangeJournal::record(const QString& fallback, const std::function<void()>& command)
{
    if (m_pending) {
        command();
        return false;
    }
    settle();
    if (m_commandStarting) {
        m_commandStarting();
    }
    m_pending = startChange();
    m_startRevision = m_store.revision();
    const std::shared_ptr<bool> alive = m_alive;
    try {
        command();
    } catch (...) {
        // What the command changed before it failed is undone as a whole too.
        if (*alive) {
            finish(fallback);
        }
        throw;
    }
    return *alive && finish(fallback);
}

bool MapChangeJournal::finish(const QString& fallback)
{
    std::unique_ptr<Change> change = std::move(m_pending);
    if (change->keptAllBelow) {
        keepChangedCaptions(*change);
    }
    if (change->empty()) {
        return false;
    }
    QString caption = fallback;
    if (!change->attributes.empty()) {
        const Row row = change->attributes.front().row;
        QString name = m_store.attribute(row, QStringLiteral("Name")).toString();
        if (name.isEmpty()) {
            name = QString::number(m_store.id(row));
        }
        caption = QStringLiteral("Изменение: %1").arg(name);
    }
    change->kept = {};
    keepRoom();
    UndoStartBlock(&m_journal, caption, QString());
    keep(std::move(change));
    UndoFinishBlock(&m_journal, TCustomUndoJournal::fmKeep);
    return true;
}

void MapChangeJournal::keepRoom()
{
    // A calculation's old labels weigh a good part of the map: a journal
    // held to its first budget would keep one or two of them at 10^5 nodes.
    const std::size_t units = m_store.memoryUse() / 4;
    m_journal.SetSizeLimit(
        std::max<int>(m_journal.SizeLimit(), int(std::min<std::size_t>(units, std::numeric_limits<int>::max()))));
}

void MapChangeJournal::attributeChanged(Row row, const QString& name, const OleVariant& old)
{
    if (m_pending) {
        m_pending->attributes.push_back({row, name, old});
    }
}

std::unique_ptr<MapChangeJournal::Change> MapChangeJournal::startChange() const
{
    auto change = std::make_unique<Change>();
    change->inputRevision = m_store.inputRevision();
    return change;
}

void MapChangeJournal::captionsMarking()
{
    if (m_pending && !m_pending->marks) {
        m_pending->marks = m_store.captionMarks();
    }
}

void MapChangeJournal::captionChanging(Row row)
{
    if (!m_pending || m_keepingReplacedTexts) {
        return;
    }
    // A command that writes captions is a step, its marks kept, even where
    // it writes each text as it was.
    captionsMarking();
    Change& change = *m_pending;
    // A command that rewrites captions by the thousand (a calculation) has
    // every caption kept, and what it changed found when it is done.
    if (!change.keptAllBelow && change.captions.size() >= KeepAllAfter) {
        startKeepingAll(change);
    }
    if (change.keptAllBelow) {
        if (change.swept < *change.keptAllBelow) {
            if (row >= change.swept && row < *change.keptAllBelow && change.keepCaption(row)) {
                change.add(row, m_store.captionTextUtf8(row));
            }
            sweepCaptions(change);
        }
        return;
    }
    if (change.keepCaption(row)) {
        change.add(row, m_store.captionTextUtf8(row));
    }
}

void MapChangeJournal::startKeepingAll(Change& change)
{
    // The captions kept one by one stay first; the rest follow as the sweep
    // reaches them, or before when they change ahead of it. The bits are
    // made for every row at once, and room for as many captions as there
    // are rows and for every text of the store's pool: a copy of tens of
    // megabytes as they grew would stop a change for a tenth of a second,
    // and the room takes memory only as it fills.
    const Row rows = Row(m_store.size());
    change.kept.resize((std::size_t(rows) + 63) / 64);
    change.captions.reserve(std::size_t(rows));
    change.textEnds.reserve(std::size_t(rows));
    change.texts.reserve(change.texts.size() + m_store.textPoolSize());
    change.keptAllBelow = rows;
    change.swept = 0;
}

void MapChangeJournal::sweepCaptions(Change& change)
{
    // A word of the bits at each change: each change costs the same, and a
    // command that writes every caption has them all kept once it has
    // written a 64th as many as there are rows. A caption the sweep keeps has
    // not changed yet: one that changed ahead of it was kept then, with its
    // bit.
    const Row end = std::min<Row>(*change.keptAllBelow, change.swept + SweepRows);
    for (Row row = change.swept; row < end; ++row) {
        if (m_store.isCaption(row) && (change.kept[std::size_t(row) / 64] >> (row % 64) & 1) == 0) {
            change.add(row, m_store.captionTextUtf8(row));
        }
    }
    change.swept = end;
    if (end == *change.keptAllBelow) {
        change.kept = {};
    }
}

void MapChangeJournal::keepChangedCaptions(Change& change)
{
    // What the captions' texts were and are: those the command left as they
    // were go, in place (their states come back with the marks); those it
    // made get the empty text of a new caption.
    std::size_t kept = 0;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    for (std::size_t k = 0; k < change.captions.size(); ++k) {
        const Row row = change.captions[k];
        const std::uint32_t end = change.textEnds[k];
        const std::string_view old(change.texts.data() + from, end - from);
        from = end;
        if (old == m_store.captionTextUtf8(row)) {
            continue;
        }
        std::memmove(change.texts.data() + to, old.data(), old.size());
        to += std::uint32_t(old.size());
        change.captions[kept] = row;
        change.textEnds[kept] = to;
        ++kept;
    }
    change.captions.resize(kept);
    change.textEnds.resize(kept);
    change.texts.resize(to);
    for (Row row = *change.keptAllBelow; row < Row(m_store.size()); ++row) {
        if (m_store.isCaption(row) && !m_store.captionTextUtf8(row).empty()) {
            change.captions.push_back(row);
            change.textEnds.push_back(to);
        }
    }
    change.keptAllBelow.reset();
    change.captions.shrink_to_fit();
    change.textEnds.shrink_to_fit();
    change.texts.shrink_to_fit();
}

void MapChangeJournal::keep(std::unique_ptr<Change> change, std::optional<int> weight)
{
    const int units = weight.value_or(change->weight());
    UndoAddObjectItem(
        &m_journal, change.release(), units, true,
        [](void* held) {
            // An item a replay still fills goes (the journal cut back): the
            // replay still writes the map whole, keeping nothing.
            auto* change = static_cast<Change*>(held);
            if (change->filledBy) {
                change->filledBy->replaced = nullptr;
            }
            delete change;
        },
        QString(), [this](void* held) { putBack(std::unique_ptr<Change>(static_cast<Change*>(held))); });
}

void MapChangeJournal::putBack(std::unique_ptr<Change> change)
{
    // A replay still writing ends first: what this one replaces follows it.
    settle();
    // The replay's block is open: what the writes replace is its item, kept
    // even where they replace nothing, so that the step can be redone. The
    // captions it will change are known: their texts are taken as each is
    // written over, in one pass, rather than found by a sweep and a
    // comparison of every caption, as a command's are.
    std::unique_ptr<Change> previous = std::exchange(m_pending, startChange());
    if (change->marks) {
        m_pending->marks = m_store.captionMarks();
    }
    if (!m_slicedReplays || change->captions.size() <= m_sliceAbove) {
        const auto done = qScopeGuard([&] {
            std::unique_ptr<Change> redo = std::exchange(m_pending, std::move(previous));
            redo->kept = {};
            keep(std::move(redo));
        });
        writeBack(*change, m_pending.get());
        return;
    }
    // The attributes, the states and the inputs' revision at once (what the
    // title and the captions' colours follow), the texts in slices. The item
    // is the journal's from here, as heavy as the texts it will hold.
    writeRest(*change);
    std::unique_ptr<Change> redo = std::exchange(m_pending, std::move(previous));
    reserveReplaced(*change, *redo);
    redo->kept = {};
    m_replay = std::make_unique<Replay>();
    m_replay->replaced = redo.get();
    redo->filledBy = m_replay.get();
    const int weight = int(std::min<std::size_t>(
        std::size_t(redo->weight()) + std::size_t(change->weight()), std::numeric_limits<int>::max()));
    m_replay->source = std::move(change);
    keep(std::move(redo), weight);
    if (!m_sliceTimer) {
        m_sliceTimer = std::make_unique<QTimer>();
        m_sliceTimer->setInterval(0);
        QObject::connect(m_sliceTimer.get(), &QTimer::timeout, [this] { writeSlice(false); });
    }
    m_sliceTimer->start();
}

void MapChangeJournal::settle()
{
    if (m_replay) {
        writeSlice(true);
    }
}

void MapChangeJournal::writeSlice(bool all)
{
    Replay& replay = *m_replay;
    const std::uint64_t before = m_store.revision();
    QElapsedTimer timer;
    timer.start();
    const std::size_t count = replay.source->captions.size();
    constexpr std::size_t Batch = 4096;
    while (replay.next < count && (all || timer.elapsed() < SliceMilliseconds)) {
        replay.next = writeTexts(*replay.source, replay.replaced, replay.next, std::min(count, replay.next + Batch));
    }
    m_lateReplayRevisions += m_store.revision() - before;
    if (replay.next < count) {
        return;
    }
    m_sliceTimer->stop();
    if (replay.replaced) {
        replay.replaced->filledBy = nullptr;
    }
    m_replay.reset();
    if (m_replayDone) {
        m_replayDone();
    }
}

void MapChangeJournal::reserveReplaced(const Change& change, Change& replaced) const
{
    // Room for all at once: grown as it fills, the texts of a million
    // captions would be copied over and over.
    std::size_t bytes = 0;
    for (const Row row : change.captions) {
        bytes += m_store.captionTextUtf8(row).size();
    }
    replaced.captions.reserve(change.captions.size());
    replaced.textEnds.reserve(change.captions.size());
    replaced.texts.reserve(bytes);
}

std::size_t MapChangeJournal::writeTexts(const Change& change, Change* replaced, std::size_t k, std::size_t end)
{
    // Each caption's text is kept here as it is replaced: the store's own
    // telling of it is not wanted.
    const QScopedValueRollback takingTexts(m_keepingReplacedTexts, true);
    std::uint32_t from = k == 0 ? 0 : change.textEnds[k - 1];
    for (; k < end; ++k) {
        const Row row = change.captions[k];
        if (replaced) {
            replaced->add(row, m_store.captionTextUtf8(row));
        }
        const std::uint32_t to = change.textEnds[k];
        m_store.restoreCaptionText(row, std::string_view(change.texts).substr(from, to - from));
        from = to;
    }
    return end;
}

void MapChangeJournal::writeBack(const Change& change, Change* replaced)
{
    if (replaced) {
        reserveReplaced(change, *replaced);
    }
    writeTexts(change, replaced, 0, change.captions.size());
    writeRest(change);
}

void MapChangeJournal::writeRest(const Change& change)
{
    for (auto it = change.attributes.rbegin(); it != change.attributes.rend(); ++it) {
        m_store.setAttribute(it->row, it->name, it->old);
    }
    if (change.marks) {
        m_store.restoreCaptionMarks(*change.marks);
    }
    m_store.restoreInputRevision(change.inputRevision);
}

bool MapChangeJournal::discard()
{
    if (!m_pending) {
        return false;
    }
    std::unique_ptr<Change> change = std::move(m_pending);
    // The command goes on recording into a fresh change, which the writes
    // back must not fill.
    const auto resume = qScopeGuard([&] { m_pending = startChange(); });
    if (change->keptAllBelow) {
        keepChangedCaptions(*change);
    }
    writeBack(*change, nullptr);
    m_discardedRevisions += m_store.revision() - m_startRevision;
    m_startRevision = m_store.revision();
    return true;
}

#pragma once

// What a command of the plug-in changes in the map through the host (a
// dialog's attributes, a valve's state, the labels of a calculation) as one
// block of the composition's undo journal, so that Правка › Отменить names
// it and puts it back. The block is named after the first feature whose
// attribute the command changed ("Изменение: ТК-5"), else after the command
// ("Расчёт" for a calculation that only wrote labels).
//
// The store tells of each change (FeatureStore::Recorder); a command's
// changes are kept in one item: a calculation over a million nodes rewrites
// millions of labels, which as items of their own would weigh more than the
// texts. Once such a command has changed a few thousand, every caption's
// text is kept, a few rows at each further change, and what it changed is
// found by comparing when it is done: once all are kept the labels are
// written in bulk, without a stop in the journal for each. The captions'
// states (current, stale, as read) are kept whole, a bit a row, with the
// inputs' revision: a command that writes captions is a step even where
// every text comes out as it was (a calculation repeated). Undoing the item
// writes the texts, states and attributes back and keeps what it replaced,
// the redo, which is a step however little it replaced.

#include "host/map/FeatureStore.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
class TUndoJournal;

class MapChangeJournal : private FeatureStore::Recorder
{
public:
    MapChangeJournal(FeatureStore& store, TUndoJournal& journal);
    ~MapChangeJournal() override;
    MapChangeJournal(const MapChangeJournal&) = delete;
    MapChangeJournal& operator=(const MapChangeJournal&) = delete;

    // Runs command; what it changed becomes one block of the journal, named
    // as above with fallback for a command that changed no attribute. True
    // when a block was recorded; a command that raises has what it changed
    // recorded all the same, and the exception goes on. Inside another
    // command's recording the changes are that command's.
    bool record(const QString& fallback, const std::function<void()>& command);
    // A command runs: the store changes though the journal has no block yet.
    bool isRecording() const { return m_pending != nullptr; }
    // Called as a command begins, before it changes anything (not for one
    // inside another's recording); none clears it.
    void setCommandStarting(std::function<void()> starting) { m_commandStarting = std::move(starting); }
    // Puts back what the running command has changed so far, as undoing it
    // would, and keeps none of it: a command that stops part-way leaves the
    // map as it was. False when no command runs.
    bool discard();
    // The store's changes (FeatureStore::revision) that discarded commands
    // made and put back: none of them changed the content.
    std::uint64_t discardedRevisions() const { return m_discardedRevisions; }

    // Undo and redo of a step that puts back many captions' texts (a
    // calculation's at a million nodes: a tenth of a second and more) write
    // them in slices on the event loop while sliced replays are on (the
    // window's Отменить and Вернуть; nothing else asks): the replay returns
    // with the step's attributes, the captions' states and the journal put
    // back, the texts following a few milliseconds at a time. Whoever reads
    // or writes the map's captions meanwhile settles first: a command, the
    // next undo or redo, a save, a print, the view's input. The revisions of
    // the store the slices make are no change of the content
    // (lateReplayRevisions); replayDone is called once the last is written.
    // Replays of more captions than above are sliced (the default keeps the
    // smaller ones whole: they take a few milliseconds).
    void setSlicedReplays(bool on, std::size_t above = SliceAbove)
    {
        m_slicedReplays = on;
        m_sliceAbove = above;
    }
    bool isReplaying() const { return m_replay != nullptr; }
    void settle();
    void setReplayDone(std::function<void()> done) { m_replayDone = std::move(done); }
    std::uint64_t lateReplayRevisions() const { return m_lateReplayRevisions; }
    // A replay of more captions than this is sliced; a slice writes for
    // about SliceMilliseconds.
    static constexpr std::size_t SliceAbove = 65536;
    static constexpr int SliceMilliseconds = 8;

    struct Change;

private:
    void attributeChanged(FeatureStore::Row row, const QString& name, const OleVariant& old) override;
    void captionChanging(FeatureStore::Row row) override;
    void captionsMarking() override;
    bool keepsRunningCommand() const override { return isRecording(); }
    bool discardRunning() override { return discard(); }
    // A change that starts from the store as it is now.
    std::unique_ptr<Change> startChange() const;
    // Stores what the command changed as a block; false when it changed nothing.
    bool finish(const QString& fallback);
    // Past this many captions changed, a command has every caption kept and
    // what it changed found when it is done, rather than each kept as it
    // changes: swept a few rows at each change, so that no change waits for
    // a million captions' texts at once.
    static constexpr std::size_t KeepAllAfter = 4096;
    static constexpr FeatureStore::Row SweepRows = 64;
    void startKeepingAll(Change& change);
    void sweepCaptions(Change& change);
    void keepChangedCaptions(Change& change);
    // The journal keeps as much as the map weighs (its first budget at
    // least), the oldest steps going beyond.
    void keepRoom();
    // Hands change to the journal as one item, of weight when given (a
    // change still being filled), else of its own.
    void keep(std::unique_ptr<Change> change, std::optional<int> weight = std::nullopt);
    // Writes change back, recording what it replaces.
    void putBack(std::unique_ptr<Change> change);
    // Writes change's texts, states and attributes back into the store;
    // the captions' texts it replaces go to replaced, when given.
    void writeBack(const Change& change, Change* replaced);
    // Room in replaced for the texts of change's captions as the store has them.
    void reserveReplaced(const Change& change, Change& replaced) const;
    // Writes change's caption texts from k on, to end, keeping those they
    // replace in replaced (when given); the next one's k.
    std::size_t writeTexts(const Change& change, Change* replaced, std::size_t k, std::size_t end);
    // Change's attributes, states and inputs' revision.
    void writeRest(const Change& change);
    // The replay's next slice, or the rest of it when all; then, the replay done, replayDone.
    void writeSlice(bool all);

    FeatureStore& m_store;
    TUndoJournal& m_journal;
    std::unique_ptr<Change> m_pending;
    std::function<void()> m_commandStarting;
    // The store's revision when the running command began, or since its
    // changes were last discarded.
    std::uint64_t m_startRevision = 0;
    std::uint64_t m_discardedRevisions = 0;
    // writeBack keeps the texts it replaces itself.
    bool m_keepingReplacedTexts = false;
    // False once gone: a command may outlive the journal (its window closed meanwhile).
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // A sliced replay under way: the step it puts back, the item keeping what
    // it replaces (none once the journal dropped it), and the next caption.
    struct Replay
    {
        std::unique_ptr<Change> source;
        Change* replaced = nullptr;
        std::size_t next = 0;
    };
    std::unique_ptr<Replay> m_replay;
    bool m_slicedReplays = false;
    std::size_t m_sliceAbove = SliceAbove;
    std::uint64_t m_lateReplayRevisions = 0;
    std::function<void()> m_replayDone;
    std::unique_ptr<QTimer> m_sliceTimer;
};

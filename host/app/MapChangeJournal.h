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
    // Hands change to the journal as one item.
    void keep(std::unique_ptr<Change> change);
    // Writes change back, recording what it replaces.
    void putBack(std::unique_ptr<Change> change);
    // Writes change's texts, states and attributes back into the store;
    // the captions' texts it replaces go to replaced, when given.
    void writeBack(const Change& change, Change* replaced);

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
};

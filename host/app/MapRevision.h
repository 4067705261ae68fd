#pragma once

// What the map window calls modified: the content of the map differs from
// the content it was read or saved with. The feature store counts every
// change (FeatureStore::revision), undo and redo included, so that alone
// cannot tell that an undo led back to the saved map. This keeps a number
// per content instead: an edit recorded in the composition's journal, or a
// change the journal does not see (the plug-in writing its results), gives a
// new one; undo and redo give back the number the content had there. An
// edit that leaves the features as they were (a layer shown or hidden,
// which the journal records too) keeps the number.
//
// It looks at the store and the journal when asked; whoever changes the map
// asks once after each change (the window does after every command, click,
// edit, refresh and change of the view), so that a change outside the
// journal is not taken for part of an undo that follows it. It also looks as
// each command of the changes begins: a step of the view left unasked before
// it (an underlay added) is then known for what it is, no change of the map,
// and undoing the command back to it finds the content it had.
//
// The content a state had includes the inputs' revision (its labels
// current or stale): undo and redo bring it back with the number, so that
// labels written before an edit are current again once the edit is undone,
// whatever the steps put back (an attribute, a point moved, a pipe drawn).

#include <QHash>

#include <cstdint>

class FeatureStore;
class MapChangeJournal;
class TUndoJournal;

class MapRevision
{
public:
    // The content as it is now counts as saved. While changes record a
    // command, the command is an edit still open.
    MapRevision(FeatureStore& store, TUndoJournal& journal, MapChangeJournal* changes = nullptr);
    ~MapRevision();
    MapRevision(const MapRevision&) = delete;
    MapRevision& operator=(const MapRevision&) = delete;

    // The number of the content as it is now, the inputs' revision put back
    // where undo or redo led to a content seen before. While an edit is
    // open, a number no content had yet when the store changed.
    std::uint64_t current();
    // The content as it is now is what the file holds.
    void markSaved();
    bool modified() { return current() != m_saved; }

private:
    // The store's changes, less those a discarded command put back and
    // those an undo or redo wrote after it returned (its texts in slices).
    std::uint64_t contentRevision() const;

    struct Content
    {
        std::uint64_t number = 0;
        std::uint64_t inputRevision = 0;
    };

    FeatureStore& m_store;
    TUndoJournal& m_journal;
    MapChangeJournal* m_changes;
    // The content per journal state reached so far.
    QHash<std::uint64_t, Content> m_contentOf;
    std::uint64_t m_content = 0;
    std::uint64_t m_lastContent = 0;
    std::uint64_t m_saved = 0;
    std::uint64_t m_seenState = 0;
    std::uint64_t m_seenRevision = 0;
};

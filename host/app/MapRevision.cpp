#include "host/app/MapRevision.h"

#include "host/app/MapChangeJournal.h"
#include "host/map/FeatureStore.h"
#include "sx/base/Undos.h"

MapRevision::MapRevision(FeatureStore& store, TUndoJournal& journal, MapChangeJournal* changes)
    : m_store(store)
    , m_journal(journal)
    , m_changes(changes)
    , m_seenState(journal.State())
    , m_seenRevision(contentRevision())
{
    m_contentOf.insert(m_seenState, {m_content, m_store.inputRevision()});
    if (m_changes) {
        m_changes->setCommandStarting([this] { current(); });
    }
}

MapRevision::~MapRevision()
{
    if (m_changes) {
        m_changes->setCommandStarting({});
    }
}

std::uint64_t MapRevision::current()
{
    // Asked in the middle of an edit (a refresh while it runs), the store may
    // have changed while the journal has not stored the block yet: nothing is
    // taken in until the edit is whole, and meanwhile a change is a content
    // not seen before.
    if (m_journal.Depth() != 0 || (m_changes && m_changes->isRecording())) {
        return contentRevision() != m_seenRevision ? m_lastContent + 1 : m_content;
    }
    const std::uint64_t revision = contentRevision();
    std::uint64_t state = m_journal.State();
    if (state == m_seenState) {
        if (revision != m_seenRevision) {
            // Changed behind the journal: no state undo or redo reaches is what it was.
            m_journal.ChangedOutside();
            state = m_journal.State();
            m_contentOf.clear();
            m_content = ++m_lastContent;
            m_contentOf.insert(state, {m_content, m_store.inputRevision()});
        }
    } else if (const auto known = m_contentOf.constFind(state); known != m_contentOf.cend()) {
        m_content = known->number;
        m_store.restoreInputRevision(known->inputRevision);
    } else {
        // A new edit: a new content unless it left the features alone.
        if (revision != m_seenRevision) {
            m_content = ++m_lastContent;
        }
        m_contentOf.insert(state, {m_content, m_store.inputRevision()});
    }
    m_seenState = state;
    m_seenRevision = revision;
    return m_content;
}

std::uint64_t MapRevision::contentRevision() const
{
    return m_store.revision() - (m_changes ? m_changes->discardedRevisions() + m_changes->lateReplayRevisions() : 0);
}

void MapRevision::markSaved()
{
    m_saved = current();
}

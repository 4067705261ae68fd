/*
 * Holds the editing, undo and storage of a composition's bookmarks, and the shortcuts, captions
 * and storage of its standard scales. Each undo record carries a callback to the opposite
 * operation, and that operation records its own inverse in turn, which is how undo and redo
 * alternate. The callbacks identify a bookmark by its position, so they depend on the journal
 * being replayed in order. Loading rebuilds the bookmarks through the ordinary Clear and Add,
 * while standard scales are validated as a whole before being handed to the composition.
 */
#include "sx/compositions/Bookmarks.h"

#include "sx/base/PrpStrms.h"
#include "sx/editors/CmplxEdt.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// Raised for a negative index as well as for one past the end; the message carries the index as it
// was given.
[[noreturn]] void RaiseListIndexError(int index)
{
    throw EBookmarkError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
}

} // namespace

// ---------------------------------------------------------------------------
// TContainerBookmarks

TContainerBookmarks::TContainerBookmarks(ICompositionObjectEvents* ownerEvents)
    : TCompositionOwnedObject(ownerEvents)
    , m_list(std::make_unique<TList>())
{
}

TContainerBookmarks::~TContainerBookmarks() = default;

TContainerBookmark* TContainerBookmarks::Item(int index) const
{
    if (index < 0 || index >= Count()) {
        RaiseListIndexError(index);
    }
    return (*m_list)[std::size_t(index)].get();
}

// Takes the lowest unused number, so gaps are filled: with "Закладка 1" and "Закладка 3" in the
// list the result is "Закладка 2". The loop ends because a finite list can occupy only finitely
// many names.
QString TContainerBookmarks::freeDescription() const
{
    QSet<QString> taken;
    for (const auto& bookmark : *m_list) {
        taken.insert(bookmark->Description);
    }
    for (int n = 1;; ++n) {
        const QString text = QStringLiteral("Закладка %1").arg(n);
        if (!taken.contains(text)) {
            return text;
        }
    }
}

// Searches independently of freeDescription, so after a bookmark is renamed the number in a new
// description and its Id may differ. Ids 1, 2 and 4 give 3; an empty list gives 1.
int TContainerBookmarks::freeId() const
{
    QSet<int> taken;
    for (const auto& bookmark : *m_list) {
        taken.insert(bookmark->Id);
    }
    int id = 1;
    while (taken.contains(id)) {
        ++id;
    }
    return id;
}

TContainerBookmark* TContainerBookmarks::Add(ICompositionView* view)
{
    // Count() is taken before the append, so it is the index the new bookmark will get: with three
    // bookmarks the undo deletes index 3. Recording after push_back would need Count() - 1.
    UndoAddInteger(
        UndoJournal(), Count(), QStringLiteral("Добавление закладки"), [this](std::int32_t index) { Delete(index); });
    auto bookmark = std::make_unique<TContainerBookmark>();
    if (view) {
        bookmark->FlatCenter = view->GetVisibleCenter();
        bookmark->FlatDeviceScale = view->ViewScale();
        bookmark->Description = freeDescription();
        bookmark->Id = freeId();
    }
    m_list->push_back(std::move(bookmark));
    // The pointer stays owned by the list. It survives growth of the vector, which moves the
    // unique_ptrs and not the bookmarks, but not the bookmark's deletion.
    TContainerBookmark* added = m_list->back().get();
    Changed(ccContent);
    return added;
}

void TContainerBookmarks::Insert(int index, TContainerBookmark* bookmark)
{
    // Ownership is taken before the index check, so a bookmark passed with a bad index is freed
    // when the exception leaves. The caller must not use or delete it after a failure.
    std::unique_ptr<TContainerBookmark> owned(bookmark);
    // An index equal to Count() is allowed, unlike in Delete: undoing the deletion of the last
    // bookmark has to put it back at the end.
    if (index < 0 || index > Count()) {
        RaiseListIndexError(index);
    }
    // Recorded so that an undone deletion can be done again.
    UndoAddInteger(UndoJournal(), index, QStringLiteral("Добавление закладки"),
        [this](std::int32_t position) { Delete(position); });
    m_list->insert(m_list->begin() + index, std::move(owned));
    Changed(ccContent);
}

void TContainerBookmarks::Delete(int index)
{
    if (index < 0 || index >= Count()) {
        RaiseListIndexError(index);
    }
    // release() leaves an empty slot that the erase removes at once, so no null entry remains for
    // freeId or SaveToStream to dereference. From here the raw pointer is the sole owner until the
    // journal or the delete below takes it.
    TContainerBookmark* bookmark = (*m_list)[std::size_t(index)].release();
    m_list->erase(m_list->begin() + index);
    if (TUndoJournal* journal = UndoJournal()) {
        // The journal owns the bookmark from here and frees it when nothing is recorded.
        UndoAddIndexedObject<TContainerBookmark>(journal, index, bookmark, QStringLiteral("Удаление закладки"),
            /*OwnsObject=*/true, [this](std::int32_t position, TContainerBookmark* old) { Insert(position, old); });
    } else {
        delete bookmark;
    }
    Changed(ccContent);
}

void TContainerBookmarks::Clear()
{
    // Clearing an empty list leaves no undo step and reports no change.
    if (m_list->empty()) {
        return;
    }
    if (TUndoJournal* journal = UndoJournal()) {
        // The whole list goes to the journal instead of one record per bookmark, so a single undo
        // restores everything. The release leaves m_list null, and Count() dereferences it, hence
        // the new empty list straight after.
        UndoAddObject<TList>(journal, m_list.release(), /*OwnsObject=*/true, QStringLiteral("Удаление всех закладок"),
            [this](TList* old) { SetList(old); });
        m_list = std::make_unique<TList>();
    } else {
        m_list->clear();
    }
    Changed(ccContent);
}

void TContainerBookmarks::SetList(TList* list)
{
    // A null argument becomes an empty list, which keeps m_list non-null for the other methods.
    std::unique_ptr<TList> incoming(list ? list : new TList);
    if (TUndoJournal* journal = UndoJournal()) {
        // The outgoing list is recorded with SetList as its own inverse: undoing a Clear brings
        // the old list back, and the next step swaps the empty one in again.
        UndoAddObject<TList>(
            journal, m_list.release(), /*OwnsObject=*/true, QString(), [this](TList* old) { SetList(old); });
    }
    // With a journal m_list is already null here; without one this assignment frees the previous
    // list.
    m_list = std::move(incoming);
    Changed(ccContent);
}

void TContainerBookmarks::GoTo(ICompositionView* view, int index) const
{
    // The index is checked before the view, so a bad index throws even when the view is null.
    const TContainerBookmark* bookmark = Item(index);
    if (view) {
        view->SetCenterAndScale(bookmark->FlatCenter, 2, bookmark->FlatDeviceScale);
    }
}

void TContainerBookmarks::SaveToStream(TPropertyStream& stream) const
{
    if (m_list->empty()) {
        return;
    }
    TStreamSection section = TStreamSection::Begin(stream, QStringLiteral("Bookmarks"));
    stream.WriteInteger(QStringLiteral("Count"), Count(), 0);
    for (int i = 0; i < Count(); ++i) {
        const TContainerBookmark& bookmark = *(*m_list)[std::size_t(i)];
        TStreamSection item = TStreamSection::Begin(stream, QStringLiteral("Bookmark_%1").arg(i));
        WriteDoublePointItem(stream, QStringLiteral("FlatCenter"), bookmark.FlatCenter);
        // The default of 1.0 has to match the one LoadFromStream reads with, otherwise a bookmark
        // at that scale would come back with another. The same holds for the other defaults here.
        stream.WriteFloatDef(QStringLiteral("FlatDeviceScale"), bookmark.FlatDeviceScale, 1.0);
        stream.WriteString(QStringLiteral("Description"), bookmark.Description, QString());
        stream.WriteInteger(QStringLiteral("Id"), bookmark.Id, 0);
        item.Close();
    }
    section.Close();
}

void TContainerBookmarks::LoadFromStream(TPropertyStream& stream)
{
    Clear();
    TStreamSection section = TStreamSection::Open(stream, QStringLiteral("Bookmarks"));
    if (!section.Opened()) {
        return;
    }
    // Count comes from the file. Only the sections that exist make bookmarks,
    // found by walking the section's items, so neither a huge count nor
    // scattered indexes cost more than the items themselves.
    const int count = stream.ReadInteger(QStringLiteral("Count"), 0);
    std::vector<int> indexes;
    const int itemCount = stream.ItemCount();
    const QString prefix = QStringLiteral("Bookmark_");
    for (int i = 0; i < itemCount; ++i) {
        std::uint8_t type = 0;
        QString name;
        if (!stream.GetItemInfo(i, type, name) || type != psiSection || !name.startsWith(prefix)) {
            continue;
        }
        bool ok = false;
        const int index = QStringView(name).mid(prefix.size()).toInt(&ok);
        // Rebuilding the name from the number accepts only the spelling SaveToStream writes.
        // "Bookmark_01" parses as 1 but differs from "Bookmark_1", so it is skipped; with a Count
        // of 2, "Bookmark_2" is skipped as out of range.
        if (ok && index >= 0 && index < count && name == prefix + QString::number(index)) {
            indexes.push_back(index);
        }
    }
    // Items may come in any order, and sorting the numbers restores the saved list order, with 2
    // before 10. Removing duplicates keeps one section from being read twice.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    for (const int index : indexes) {
        TStreamSection item = TStreamSection::Open(stream, prefix + QString::number(index));
        if (!item.Opened()) {
            continue;
        }
        // A null view skips the automatic description and Id, which are read below. The bookmark
        // is already in the list by then, and Add has reported the change before its fields are
        // filled.
        TContainerBookmark* bookmark = Add(nullptr);
        bookmark->FlatCenter = ReadDoublePointItem(stream, QStringLiteral("FlatCenter"));
        bookmark->FlatDeviceScale = stream.ReadFloat(QStringLiteral("FlatDeviceScale"), 1.0);
        if (!IsSoundView(bookmark->FlatCenter, bookmark->FlatDeviceScale)) {
            // A view no container can show is kept as the defaults' view.
            bookmark->FlatCenter = TFlatPoint {0, 0};
            bookmark->FlatDeviceScale = 1.0;
        }
        bookmark->Description = stream.ReadString(QStringLiteral("Description"), QString());
        bookmark->Id = stream.ReadInteger(QStringLiteral("Id"), 0);
        item.Close();
    }
    section.Close();
}

// ---------------------------------------------------------------------------
// Standard scales

QKeySequence StandardScaleShortCut(int keyIndex)
{
    // The digit keys have consecutive codes, so entry 3 gives Key_0 + 3, which is Ctrl+3. Entry 10
    // stands apart because Ctrl+0 follows Ctrl+9 in the table.
    if (keyIndex >= 1 && keyIndex <= 9) {
        return QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + keyIndex));
    }
    if (keyIndex == 10) {
        return QKeySequence(Qt::CTRL | Qt::Key_0);
    }
    return QKeySequence();
}

QKeySequence TStandardScale::GetShortCut() const
{
    return StandardScaleShortCut(KeyIndex);
}

QString TStandardScale::GetCaption() const
{
    QString caption = FormatScaleRatio(Scale);
    const QKeySequence shortCut = GetShortCut();
    if (KeyIndex > 0 && !shortCut.isEmpty()) {
        // PortableText keeps the key names the same in every interface language, so entry 10 adds
        // " (Ctrl+0)".
        caption += QStringLiteral(" (") + shortCut.toString(QKeySequence::PortableText) + u')';
    }
    return caption;
}

void SaveStandardScales(TPropertyStream& stream, const TComposition& composition)
{
    const int count = composition.StandardScaleCount();
    if (count == 0) {
        return;
    }
    TStreamSection section = TStreamSection::Begin(stream, QStringLiteral("StandardScales"));
    stream.WriteInteger(QStringLiteral("Count"), count, 0);
    for (int i = 0; i < count; ++i) {
        const TStandardScale& scale = *composition.StandardScale(i);
        stream.WriteFloatDef(QStringLiteral("Scale_%1").arg(i), scale.Scale, 1.0);
        stream.WriteInteger(QStringLiteral("KeyIndex_%1").arg(i), scale.KeyIndex, 0);
    }
    section.Close();
}

void LoadStandardScales(TPropertyStream& stream, TComposition& composition)
{
    composition.ClearStandardScales();
    TStreamSection section = TStreamSection::Open(stream, QStringLiteral("StandardScales"));
    if (!section.Opened()) {
        return;
    }
    // A scale equal to the defaults leaves no items, so the count cannot be
    // checked against the section; it is bounded instead. A count beyond the
    // bound or a scale no view can take comes only from a damaged file: the
    // list is refused before anything is added.
    const int count = stream.ReadInteger(QStringLiteral("Count"), 0);
    if (count < 0 || count > MaxStandardScaleCount) {
        throw EBookmarkError(QStringLiteral("Недопустимое число стандартных масштабов (%1)").arg(count));
    }
    std::vector<std::pair<int, double>> scales;
    scales.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // The key index is passed on as read, without a range check: StandardScaleShortCut answers
        // one outside 1..10, such as 42, with an empty shortcut.
        const int keyIndex = stream.ReadInteger(QStringLiteral("KeyIndex_%1").arg(i), 0);
        const double scale = stream.ReadFloat(QStringLiteral("Scale_%1").arg(i), 1.0);
        if (!IsSoundScale(scale)) {
            throw EBookmarkError(QStringLiteral("Недопустимый стандартный масштаб (%1)").arg(scale));
        }
        scales.emplace_back(keyIndex, scale);
    }
    section.Close();
    for (const auto& [keyIndex, scale] : scales) {
        composition.AddStandardScale(keyIndex, scale);
    }
}

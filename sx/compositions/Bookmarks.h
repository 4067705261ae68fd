#pragma once

// The two small lists a composition keeps for its views: bookmarks (saved
// views: a flat centre and a view scale with a description and a number) and
// standard scales (the scales offered for quick choice, each optionally bound
// to Ctrl+1 .. Ctrl+0).
//
// Bookmarks are undoable: the list reports every change to the composition as
// ccContent and records in the composition's journal. Standard scales have no
// undo and report nothing.
//
// In the composition's content stream:
//
//     "Bookmarks"            section, absent for an empty list
//         "Count"            integer (default 0)
//         "Bookmark_<i>"     section per bookmark, i from 0 in list order
//             "FlatCenter"       2-D point, always written
//             "FlatDeviceScale"  float (default 1.0)
//             "Description"      string (default empty)
//             "Id"               integer (default 0)
//
//     "StandardScales"       section, absent for an empty list
//         "Count"            integer (default 0)
//         "Scale_<i>"        float (default 1.0)
//         "KeyIndex_<i>"     integer (default 0)

#include "sx/base/GeomDefs.h"
#include "sx/base/TwinSlots.h"
#include "sx/compositions/Compositions.h"

#include <QKeySequence>
#include <QString>

#include <memory>
#include <vector>

class ICompositionView;
class TPropertyStream;

// "Индекс списка слишком велик (%d)" for a position outside a list.
TV_DECLARE_EXCEPTION(EBookmarkError, ECompositionError);

class TContainerBookmark
{
public:
    TContainerBookmark() = default;

    TFlatPoint FlatCenter {0, 0};
    double FlatDeviceScale = 0;
    QString Description;
    int Id = 0;
    // The automation twin (CompositionsAuto.h), when one is alive.
    TTwinSlot Twin;
};

// The bookmarks of a composition, in the order of creation and reading.
class TContainerBookmarks : public TCompositionOwnedObject
{
public:
    using TList = std::vector<std::unique_ptr<TContainerBookmark>>;

    explicit TContainerBookmarks(ICompositionObjectEvents* ownerEvents);
    ~TContainerBookmarks() override;

    int Count() const { return int(m_list->size()); }
    // EBookmarkError outside the list.
    TContainerBookmark* Item(int index) const;

    // A new bookmark of the view's visible centre and scale, appended and
    // numbered ("Закладка N", the first free N and Id); without a view all
    // zero until a reader fills it.
    TContainerBookmark* Add(ICompositionView* view);
    // Puts an existing bookmark back at Index (the undo of Delete).
    void Insert(int index, TContainerBookmark* bookmark);
    // EBookmarkError outside the list.
    void Delete(int index);
    void Clear();
    // Takes List in place of the current one (the undo of Clear).
    void SetList(TList* list);
    // Moves the view to the bookmark; EBookmarkError outside the list.
    void GoTo(ICompositionView* view, int index) const;

    void SaveToStream(TPropertyStream& stream) const;
    void LoadFromStream(TPropertyStream& stream);

private:
    QString freeDescription() const;
    int freeId() const;

    std::unique_ptr<TList> m_list;
};

// A scale for quick choice: Scale is the ratio, KeyIndex the entry of the
// shortcut table (0 none, 1..9 Ctrl+1..Ctrl+9, 10 Ctrl+0).
class TStandardScale
{
public:
    static constexpr int KeyIndexCount = 11;

    TStandardScale() = default;
    TStandardScale(int keyIndex, double scale)
        : Scale(scale)
        , KeyIndex(keyIndex)
    {
    }

    double Scale = 1.0;
    int KeyIndex = 0;
    // The automation twin (CompositionsAuto.h), when one is alive.
    TTwinSlot Twin;

    // The table entry of KeyIndex; none outside 0..10.
    QKeySequence GetShortCut() const;
    // "N:1" or "1:N", followed by " (Ctrl+N)" when there is a shortcut.
    QString GetCaption() const;
};

// The shortcut of a table entry; none outside 0..10.
QKeySequence StandardScaleShortCut(int keyIndex);

// The most standard scales a document is read with: the list is one the user
// picks from in a menu, so more can only come from a damaged file, and each
// costs a menu entry.
inline constexpr int MaxStandardScaleCount = 256;

void SaveStandardScales(TPropertyStream& stream, const TComposition& composition);
// Empties the list, then reads the section when there is one. EBookmarkError
// "Недопустимое число стандартных масштабов (%d)" for a count below 0 or
// above MaxStandardScaleCount, "Недопустимый стандартный масштаб (%g)" for a
// scale no view can take (IsSoundScale); the list then stays empty.
void LoadStandardScales(TPropertyStream& stream, TComposition& composition);

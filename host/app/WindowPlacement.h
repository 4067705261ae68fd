#pragma once

// The main window's size and place kept for the next start, per user, as the
// library's forms keep theirs (TStorage, sx/base/Storages.h): the values
// "ShowCmd" and "NormPos" under the key
// "Software\Brennovik\Geldarro\5\Forms\<the window's class>" of the user's
// registry. Restored when the window is first shown, saved when it closes.
// A window never kept opens at its own size in the middle of the screen's
// work area; one kept minimised opens as it was before it, one kept where no
// screen is now (a monitor taken away) in the middle again, and one larger
// than its screen's work area shrinks to it, in the middle.

#include <QRect>
#include <QString>

#include <optional>

class QWidget;

// The registry key the places are kept under, without the window's class.
inline constexpr char16_t WindowPlacementKey[] = u"Software\\Brennovik\\Geldarro\\5\\Forms";

// From now on window's size and place are kept: restored as it is first
// shown, saved each time it is closed (hidden by the program). A registry
// that cannot be read or written leaves the window as it is. Given openAt
// (the window's own rectangle, without its frame), the window first opens
// there instead of where the last one was left.
void KeepWindowPlacement(QWidget& window, const std::optional<QRect>& openAt = std::nullopt);

// Where a window opened from another goes so that both are seen: the other's
// frame step pixels right and down; where that would leave the screen's work
// area, at the area's top left corner, and there a step in and a step
// smaller where the other stands at that corner already.
QRect CascadedWindowFrame(const QRect& frame, const QRect& area, int step);

// A window's rectangle on the command line of the Geldarro that opens it
// (--place X,Y,W,H); nullopt for text that is no such rectangle.
QString WindowRectText(const QRect& rect);
std::optional<QRect> ParseWindowRect(const QString& text);

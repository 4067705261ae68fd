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

class QWidget;

// The registry key the places are kept under, without the window's class.
inline constexpr char16_t WindowPlacementKey[] = u"Software\\Brennovik\\Geldarro\\5\\Forms";

// From now on window's size and place are kept: restored as it is first
// shown, saved each time it is closed (hidden by the program). A registry
// that cannot be read or written leaves the window as it is.
void KeepWindowPlacement(QWidget& window);

#pragma once

// The library's named mouse cursors. The 175 cursors of its interactive modes
// are pictures with hot spots in the module's resources (":/cursors/CURSOR_" +
// the upper-cased name + ".png", the hot spot in the PNG text "HotSpot" as
// "x,y"); the loader puts them into the screen cursor list under fixed numbers
// when the plug-in starts. The list also answers the class library's standard
// cursors (numbers 0 to -22), the selection cursor for the held modifiers, and
// composes cursor 999: a registered cursor with an optional image below it and
// an optional hint label beside it.

#include "sx/base/WinUtils.h"

#include <QCursor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>

#include <functional>

class TCustomImageList;

// The numbers the library's code names.
inline constexpr int crSelect = 110;
inline constexpr int crSelectPlus = 111;
inline constexpr int crSelectMinus = 112;
inline constexpr int crSelectXor = 113;
inline constexpr int crHintCursor = 999;

struct TNamedCursor
{
    int number;
    const char* name; // as the resource has it
};
// The custom cursors, in number order.
const QList<TNamedCursor>& NamedCursorTable();

struct TCursorName
{
    QString name; // "CursorZoomIn"
    int number;
};
// The names of the standard and the registered cursors; empty until the loader ran.
const QList<TCursorName>& CursorNames();
// "ZOOM_IN" -> "CursorZoomIn", "AIM_Solid" -> "CursorAimSolid".
QString MixedCaseCursorName(const QString& resourceName);

// The cursor of that number: a registered picture, else the standard cursor,
// else the arrow.
QCursor ScreenCursor(int number);
// Whether a picture is registered under the number.
bool HasScreenCursorPicture(int number);
void SetScreenCursor(int number, const QImage& picture, QPoint hotSpot);

// Where the loader reports a missing cursor resource; qWarning until set.
using TCursorMessageHook = std::function<void(const QString& message)>;
void SetCursorMessageHook(TCursorMessageHook hook);
// "Курсор "%s" в ресурсе отсутствует. Программа не может быть запущена"
QString MissingCursorMessage(const QString& resourceName);

// Unit initialisation: registers LoadNamedCursors as a start-up procedure of
// priority 0 (once per process).
void InitializeCursors();
// Makes the name list and registers every cursor of the table.
void LoadNamedCursors();
// Adds the name and registers the resource "CURSOR_" + name under the number.
// A missing resource is reported through the message hook and the number
// keeps the standard arrow: losing a cursor must not end the user's session.
void RegisterNamedCursor(int number, const QString& name);

// 111 with Shift, else 113 with Ctrl, else 112 with Alt, else 110.
int GetModifierCursor(TShiftState shift);

// What a composed cursor needs of its base cursor.
struct TBaseCursorInfo
{
    QPoint hotSpot;
    int usedWidth = 0; // 1 + the last column with a visible pixel, at least 16
    int usedHeight = 0; // 1 + the last row with a visible pixel
    QImage picture; // ARGB32; null when the cursor has no picture
};
// The info of a cursor, made on first request and kept; null when the cursor
// has no picture (the standard cursors).
const TBaseCursorInfo* GetCursorInfo(int number);

// Hint labels are drawn into composed cursors only while this is on; off at start.
bool CursorHints();
void SetCursorHints(bool on);

// The label's fill for style 0 to 6; any other style is grey.
QRgb HintCursorStyleColor(int style);
// The composed picture and its hot spot (the base cursor's); none when the
// base cursor has no picture. An equal request answers the cached picture.
bool ComposeHintCursorImage(const QString& text, int baseNumber, int style, const TCustomImageList* images,
    int imageIndex, QImage& picture, QPoint& hotSpot);
// Makes cursor 999 of the composition and answers 999; answers the base
// number when it is 999 or nothing can be composed.
int MakeHintCursor(const QString& text, int baseNumber, int style, const TCustomImageList* images, int imageIndex);

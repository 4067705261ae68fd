#pragma once

// Drawing routines that several controls share: the default face of the
// library's fonts, drop-down buttons, multi-line text at any angle with a
// halo, an outline and a background box (or slanted, stretched and mirrored
// into a parallelogram), pictures drawn into a parallelogram with a stretch
// quality chosen from their scale, image-list icons faded by a constant alpha,
// and a two-colour gradient. The routines keep no state but one measuring font
// size; they run on the user-interface thread.

#include "sx/base/GeomDefs.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QTransform>

#include <functional>

class QImage;
class QPainter;
class QPicture;
class TCustomImageList;

namespace GrpUtils {

// Text is measured at this size and scaled, so that it keeps its proportions
// at every size.
inline constexpr int MeasureFontSize = 2048;

// The faces the library's dialogs prefer, best first; the last is the class
// library's own default and is taken when neither other is installed.
inline constexpr const char* PreferredDialogFaces[] = {"Tahoma", "Microsoft Sans Serif", "MS Sans Serif"};

} // namespace GrpUtils

// A PNG picture of the program's own resources, read by Qt's built-in PNG
// reader alone: a reader left to guess the format first loads every image
// plug-in installed, which in a process without a window costs its start-up
// and some two megabytes it never uses. A null image when it is missing.
QImage ReadPngResource(const QString& path);

// Whether a font family of that name is installed; a failing font database
// counts as not installed.
bool FontFamilyExists(const QString& name);

// Writes the image all or nothing in the format its file name's suffix names
// (PNG without one); answers why it failed, empty when it was written.
QString WriteWholeImage(const QString& fileName, const QImage& image);
// The face new fonts take: the first preferred face that installed answers
// true for, else the last one.
QString ChooseDefaultDialogFontFace(const std::function<bool(const QString&)>& installed);
// Gives the application's default font the chosen face (once, at start-up,
// before any form exists) and answers it.
QString SetDefaultDialogFontFace();

// Drop-down buttons. Widths: with a text 9 + its width (+ 11 with an image);
// without text 21 with an image, 17 without, 11 without when compact.
int DropButtonWidth(const QFont& font, const QString& text, int imageIndex, bool compact);
int DropButtonWidth(QPainter* painter, const QString& text, int imageIndex, bool compact);
// The smaller of DropButtonWidth and the rectangle's width.
int DropButtonWidthInRect(QPainter* painter, const QRect& rect, const QString& text, int imageIndex, bool compact);
// Draws the button at the left (or right) end of rect: a push button with a
// text or an image, a combo box's arrow button without; answers its width.
int DrawDropButton(QPainter* painter, const QRect& rect, bool pressed, bool disabled, const QString& text, bool atRight,
    bool hot, const TCustomImageList* images, int imageIndex, bool compact);

// Text alignment codes: a 3 × 3 grid of anchors on the text block. Codes 0, 3
// and 6 end the text at the anchor, 1, 4, 7 centre it, 2, 5, 8 start it;
// 0 to 2 put the anchor at the block's bottom, 3 to 5 at its middle, 6 to 8
// at its top.
using TTextAlignCode = quint8;

// What DrawPathText draws. Colours left invalid take their defaults.
struct TPathTextRequest
{
    QString text; // lines separated by CR; an LF right after a CR belongs to it
    QString face = QStringLiteral("DejaVu Sans");
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    // Points at 96 dots per inch: the characters are Size × 96 / 72 device pixels high on any device.
    double size = 10;
    double angle = 0; // radians, counter-clockwise
    TTextAlignCode alignment = 8;
    bool halo = false;
    QColor haloColor; // invalid: yellow
    double outlineWidth = 0; // pixels; 0 none
    QColor outlineColor; // invalid: blue
    bool outlineOnly = false;
    bool filledPath = false;
    double slant = 0; // radians
    double verticalScale = 1;
    bool mirror = false;
    QColor textColor = Qt::black;
    // Filled behind the block when valid (the opaque background mode).
    QColor background;
};

// The lines of a text as DrawPathText splits them.
QStringList TextBlockLines(const QString& text);
// Total height and largest line width, device pixels at 96 dpi.
QSizeF MeasureTextBlock(const QString& text, const QString& face, bool bold, bool italic, double size);
// The escapement of a font drawn at angle: tenths of a degree.
int TextEscapement(double angle);

// How one pass of a line is drawn.
enum class TTextLineKind : quint8 { Plain = 0, FilledPath = 1, Outline = 2, Halo = 3 };
enum class TStrokeMethod : quint8 { None, Fill, StrokedPath, FourCopies };
// A halo of width 1 on a font of at most 128 pixels is four offset copies;
// outlines and other halos are paths stroked with a pen of 2 × width + 1.
TStrokeMethod LineStrokeMethod(TTextLineKind kind, double width, double fontPixels);

// Draws the request with its anchor at point (device units, y down); nothing
// for an empty text, or when the text would be smaller than a pixel on the
// painter's device (Size × 96 / its resolution below 1).
void DrawPathText(QPainter* painter, const QPointF& point, const TPathTextRequest& request);
// The same with face, style and size from the painter's font (its point size).
void DrawPathTextCanvas(QPainter* painter, const QPoint& point, const QString& text, TTextAlignCode alignment,
    double angle = 0, const QColor& color = Qt::black);

// The transform that maps logical (0, 0) to A, (0, 1000) to B and (1000, 1000)
// to C; false when two corners coincide or a column of it is zero.
bool ParallelogramTransform(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& C, QTransform& transform);
// Saves the painter and multiplies its world transform by that transform;
// answers false, with the painter as it was, when there is none. The caller
// restores the painter after drawing.
bool SetParallelogramTransform(QPainter* painter, const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& C);

// Stretch qualities of pictures: 0 colour on colour, 1 black on white, 2 white
// on black, 3 halftone; 255 leaves the painter's choice.
enum class TStretchMode : quint8 { None = 0, BlackOnWhite = 1, WhiteOnBlack = 2, ColorOnColor = 3, Halftone = 4 };
inline constexpr quint8 StretchQualityKeep = 255;
// The mode for a picture of that many pixels drawn at that scale.
TStretchMode ChooseStretchMode(quint8 quality, qint64 pixels, double scale);

// Draws a picture so that it fills the parallelogram P0 P1 P2 (P0 top-left,
// P1 bottom-left, P2 bottom-right of the picture: the square 0 to 1000 mapped
// by SetParallelogramTransform). Nothing for an empty picture or a degenerate
// parallelogram. A picture recorded by QPainter replays itself.
void DrawGraphicTransformed(QPainter* painter, const TDoubleParallelogram& Q, const QImage& picture, quint8 quality);
void DrawGraphicTransformed(QPainter* painter, const TDoubleParallelogram& Q, const QPicture& picture, quint8 quality);
// Draws bitmap stretched into destination, only its part inside the
// painter's clip; a magnified bitmap shows whole source pixels at the cut.
void DrawBitmapClipped(QPainter* painter, const QRect& destination, const QImage& bitmap, quint8 quality);

// Icon effects: the enabled state of a control picks 1 (normal) or 0 (faded).
inline constexpr int IconEffectAlpha[] = {128, 255, 139, 192};
// The icon faded: pixels multiplied by alpha / 255 and made alpha opaque, then
// blended with alpha again (alpha 128 gives about a quarter of the opacity).
QImage FadedIcon(const QImage& icon, int alpha);
void DrawImageListIconBlended(
    QPainter* painter, int x, int y, int width, int height, const TCustomImageList* images, int index, int alpha);
void DrawImageListIconEffect(QPainter* painter, int x, int y, const TCustomImageList* images, int index, int effect);

// A two-colour linear gradient over rect, from first (top-left) to second
// (bottom-right): horizontal unless vertical.
void GradientFillRect(QPainter* painter, const QColor& first, const QColor& second, bool vertical, const QRect& rect);

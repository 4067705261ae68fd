/*
 * Supplies cursors by number, from pictures in the resources or from the platform's standard
 * shapes, and composes cursors that carry a text label and a small image. InitializeCursors hands
 * LoadNamedCursors to the plugin start-up; that fills the name list and stores a picture for each
 * table entry whose resource is found. ScreenCursor turns a stored picture into a QCursor when
 * first asked. MakeHintCursor draws onto a base picture and stores the result under the one number
 * crHintCursor, so each composition replaces the last. Everything is kept in a single state
 * object.
 */
#include "sx/controls/Cursors.h"

#include "sx/base/PlugProcs.h"
#include "sx/controls/FrmtText.h"
#include "sx/controls/GrpUtils.h"
#include "sx/controls/ImgLists.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <initializer_list>
#include <map>
#include <optional>

// Static libraries keep their resources only when someone asks for them.
static void initCursorResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this function stands before
    // the anonymous one. The static variable makes the registration run once, however many
    // pictures are loaded.
    static const bool registered = [] {
        Q_INIT_RESOURCE(Cursors);
        return true;
    }();
    (void)registered;
}

namespace {

// Runs of consecutive numbers: the first name has the run's number.
struct CursorRun
{
    // The number of the first name; the others follow by position, so inserting or removing a name
    // shifts the numbers of those after it.
    int first;
    std::initializer_list<const char*> names;
};

// Runs must not grow into each other. The first holds 38 names, 100 to 137, and the next starts at
// 140, so two more fit before the numbers clash. New names belong at the end of a run. The
// spelling matters too, as the resource name and the listed name are both made from it.
const CursorRun CursorRuns[] = {
    {100,
        {"PAN", "PANNING", "ZOOM_IN", "ZOOM_OUT", "ADJUST", "MOVING", "HOT_LINK", "MASTER_PAN", "MASTER_PANNING",
            "MASTER_SELECT", "SELECT", "SELECT_PLUS", "SELECT_MINUS", "SELECT_XOR", "ROTATE", "ROTATING", "MOVE",
            "COPY", "SELECTING", "FORMAT", "SERVICE", "SWITCH", "SHORT_CIRCUIT", "DATA", "FORMAT_MULTI",
            "MEASURE_DISTANCE", "MEASURE_SQUARE", "INFO", "HINT", "DELETE", "SELECT_NEXT", "SELECT_NEXT_LAYER",
            "NETWORK", "TURN", "GOAL", "CUT", "CUT_RECT", "CUT_LINE"}},
    {140,
        {"LINEAR_LINK", "LINEAR_LINK_PLAY", "ARROW_UP", "ARROW_DOWN", "ARROW_LEFT", "ARROW_RIGHT", "CUT_NODE",
            "CUT_SEGMENT", "SIGHT", "MEASURE_ANGLE", "MEASURE_PICKET", "FLIP_TRIANGLES", "ADD_POINT_XYZ", "DERRICK",
            "SHEET", "TREE", "TRIANGLES_PAINT", "DRAG_PLUS", "DRAG_INSERT_BEFORE", "DRAG_INSERT_AFTER", "EYE", "LOCK",
            "UNLOCK", "NONE", "NONE_SMALL", "ACCEPT", "SELECT_CHECK", "TEXT"}},
    {170,
        {"POINT", "MULTIPOINT", "LINE", "POLYLINE", "CIRCLE", "FILL_CIRCLE", "ELLIPSE", "FILL_ELLIPSE", "POLYGON",
            "FILL_POLYGON", "RECTANGLE", "FILL_RECTANGLE", "RESIZE_VERTICAL", "RESIZE_HORIZONTAL",
            "RESIZE_DIAGONAL_RIGHT_UP", "RESIZE_DIAGONAL_RIGHT_DOWN", "ROTATE_SIMPLE", "ROTATE_BOTTOM", "ROTATE_TOP",
            "ROTATE_LEFT", "ROTATE_LEFT_TOP", "ROTATE_LEFT_BOTTOM", "ROTATE_RIGHT", "ROTATE_RIGHT_TOP",
            "ROTATE_RIGHT_BOTTOM", "PAINT", "PEN", "AIR_PEN", "DROPPER", "BRUSH", "ERASER", "MAGIC", "FINGER_TIPS",
            "SCISSORS", "SMUDGE", "STAMP"}},
    {208,
        {"CLIP_AREA", "CLIP_NODES", "CLIP_NODES_MOVE", "CLIP_NODES_MOVING", "CLIP_CIRCLE", "CLIP_CIRCLE_MINUS",
            "CLIP_CIRCLE_PLUS", "CLIP_CIRCLE_XOR", "CLIP_ELLIPSE", "CLIP_ELLIPSE_MINUS", "CLIP_ELLIPSE_PLUS",
            "CLIP_ELLIPSE_XOR", "CLIP_RECT", "CLIP_RECT_MINUS", "CLIP_RECT_PLUS", "CLIP_RECT_XOR", "CLIP_POLYGON",
            "CLIP_POLYGON_MINUS", "CLIP_POLYGON_PLUS", "CLIP_POLYGON_XOR"}},
    {230,
        {"RESIZE", "SHEAR", "SHEAR_TOP_LEFT", "SHEAR_TOP_RIGHT", "SHEAR_BOTTOM_LEFT", "SHEAR_BOTTOM_RIGHT",
            "SHEAR_LEFT_UP", "SHEAR_LEFT_DOWN", "SHEAR_RIGHT_UP", "SHEAR_RIGHT_DOWN", "AIM", "AIM_MINUS", "AIM_PLUS",
            "AIM_XOR", "AIM_CHECK", "AIM_ACCEPT", "AIM_DELETE"}},
    {250,
        {"CROSSING", "AIM_Solid", "AIM_MINUS_SOLID", "AIM_PLUS_SOLID", "AIM_XOR_SOLID", "AIM_CHECK_SOLID",
            "AIM_ACCEPT_SOLID", "AIM_DELETE_SOLID"}},
    {260,
        {"AFFINE_MAP_ROTATION", "AFFINE_MAP_AXES_ANGLE", "AFFINE_MAP_OFFSET", "AFFINE_MAP_RATIO", "AFFINE_MAP_SCALE",
            "AFFINE_LAYER_ROTATION", "AFFINE_LAYER_AXES_ANGLE", "AFFINE_LAYER_OFFSET", "AFFINE_LAYER_RATIO",
            "AFFINE_LAYER_SCALE"}},
    {291,
        {"NUMBER1", "NUMBER2", "NUMBER3", "NUMBER4", "NUMBER5", "NUMBER6", "NUMBER7", "NUMBER8", "NUMBER9",
            "SELECTING_INSIDE", "SELECTING_INSIDE_PLUS", "SELECTING_INSIDE_MINUS", "SELECTING_TOUCH",
            "SELECTING_TOUCH_PLUS", "SELECTING_TOUCH_MINUS", "SELECTING_ADJUST_POINTS", "SELECTING_ADJUST_POINTS_PLUS",
            "SELECTING_ADJUST_POINTS_MINUS"}},
};

// Ties a listed name and number to the platform shape that ScreenCursor uses when no picture is
// stored under that number.
struct StandardCursor
{
    const char* name;
    int number;
    Qt::CursorShape shape;
};

// The class library's standard cursors as listed by name (-5 has none, -22 two).
const StandardCursor StandardCursors[] = {
    {"CursorDefault", 0, Qt::ArrowCursor},
    {"CursorNone", -1, Qt::BlankCursor},
    {"CursorArrow", -2, Qt::ArrowCursor},
    {"CursorCross", -3, Qt::CrossCursor},
    {"CursorIBeam", -4, Qt::IBeamCursor},
    {"CursorSize", -22, Qt::SizeAllCursor},
    {"CursorSizeNESW", -6, Qt::SizeBDiagCursor},
    {"CursorSizeNS", -7, Qt::SizeVerCursor},
    {"CursorSizeNWSE", -8, Qt::SizeFDiagCursor},
    {"CursorSizeWE", -9, Qt::SizeHorCursor},
    {"CursorUpArrow", -10, Qt::UpArrowCursor},
    {"CursorHourGlass", -11, Qt::WaitCursor},
    {"CursorDrag", -12, Qt::DragMoveCursor},
    {"CursorNoDrop", -13, Qt::ForbiddenCursor},
    {"CursorHSplit", -14, Qt::SplitHCursor},
    {"CursorVSplit", -15, Qt::SplitVCursor},
    {"CursorMultiDrag", -16, Qt::DragCopyCursor},
    {"CursorSQLWait", -17, Qt::WaitCursor},
    {"CursorNo", -18, Qt::ForbiddenCursor},
    {"CursorAppStart", -19, Qt::BusyCursor},
    {"CursorHelp", -20, Qt::WhatsThisCursor},
    {"CursorHandPoint", -21, Qt::PointingHandCursor},
    {"CursorSizeAll", -22, Qt::SizeAllCursor},
};

Qt::CursorShape standardShape(int number)
{
    // The table has no entry for -5, so it is answered here; without this line it would fall
    // through to the arrow, as unknown numbers do.
    if (number == -5) {
        return Qt::SizeAllCursor;
    }
    for (const StandardCursor& cursor : StandardCursors) {
        if (cursor.number == number) {
            return cursor.shape;
        }
    }
    return Qt::ArrowCursor;
}

// A stored picture with its hot spot, and the QCursor made from it. The QCursor is mutable so that
// ScreenCursor can fill it in through a const reference.
struct CursorPicture
{
    QImage picture;
    QPoint hotSpot;
    // Made on the first request: a view asks for its cursor on every mouse move.
    mutable std::optional<QCursor> cursor;
};

struct CursorsState
{
    // Pictures, not QCursor objects, so that a headless process can load them.
    std::map<int, CursorPicture> pictures;
    // In order of registration, standard cursors first after a load. A name is listed even if its
    // picture could not be found.
    QList<TCursorName> names;
    // Filled by GetCursorInfo. A number without a picture gets an empty entry, so that the search
    // is not repeated; SetScreenCursor must erase the entry when a picture arrives.
    std::map<int, TBaseCursorInfo> infos;
    TCursorMessageHook messageHook;
    bool hints = false;
    bool initialized = false;

    // The last composition.
    struct Composed
    {
        // The first four fields are the key of the last composition, the rest its result. A null
        // picture means that there is no result to reuse.
        QString text;
        int base = 0;
        int style = 0;
        int imageIndex = 0;
        QPoint hotSpot;
        QImage picture;
    } composed;
};

CursorsState& state()
{
    // Created on first use, so it is ready even when another file's static initialiser calls in
    // before this file's own would have run.
    static CursorsState s;
    return s;
}

// Returns a null image, with hotSpot untouched, when the resource is missing. The name is put in
// upper case, so "AIM_Solid" is read from CURSOR_AIM_SOLID.png.
QImage loadCursorPicture(const QString& resourceName, QPoint& hotSpot)
{
    initCursorResources();
    QImage picture
        = ReadPngResource(QStringLiteral(":/cursors/CURSOR_") + resourceName.toUpper() + QStringLiteral(".png"));
    if (picture.isNull()) {
        return {};
    }
    // The hot spot travels in the PNG's own text, as "x,y". Anything that does not split into two
    // parts gives the top left corner.
    const QStringList spot = picture.text(QStringLiteral("HotSpot")).split(u',');
    hotSpot = spot.size() == 2 ? QPoint(spot[0].toInt(), spot[1].toInt()) : QPoint();
    // makeInfo reads the pixels as QRgb values, which needs this 32-bit format.
    return picture.convertToFormat(QImage::Format_ARGB32);
}

// Finds how much of the picture is really drawn, so that a label can sit close to the cursor and
// not beyond its transparent margin. The picture must have 32 bits per pixel.
TBaseCursorInfo makeInfo(const CursorPicture& cursor)
{
    TBaseCursorInfo info;
    info.picture = cursor.picture;
    info.hotSpot = cursor.hotSpot;
    int lastColumn = -1;
    int lastRow = -1;
    for (int y = 0; y < info.picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(info.picture.constScanLine(y));
        for (int x = 0; x < info.picture.width(); ++x) {
            if (qAlpha(line[x]) != 0) {
                lastColumn = qMax(lastColumn, x);
                // Rows are visited from top to bottom, so the last assignment is the lowest row
                // with a visible pixel; columns need the maximum.
                lastRow = y;
            }
        }
    }
    // The width is at least 16, the height has no minimum. With the last visible pixels in column
    // 10 and row 19, the used size is 16 by 20; a fully transparent picture gives 16 by 0.
    info.usedWidth = qMax(lastColumn + 1, 16);
    info.usedHeight = lastRow + 1;
    return info;
}

// The formatted engine's usual space above and below a line.
constexpr int HintTextOffset = 2;

QImage hintLabel(const QString& text, int style)
{
    QFont font(QApplication::font().family());
    // A fixed pixel size, so the label does not follow the size of the application font, only its
    // family.
    font.setPixelSize(10);
    const QSize textSize = MeasureFormattedTextGP(font, text, HintTextOffset, HintTextOffset, false);
    QImage label(textSize.width() + 2, textSize.height() + 4, QImage::Format_ARGB32);
    label.fill(Qt::transparent);
    QPainter painter(&label);
    painter.setPen(QPen(QColor::fromRgba(0xC0000000), 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen covers one pixel more than the given width and height, hence the minus one.
    // A text of 40 by 12 makes a label of 42 by 16, framed with drawRect(0, 0, 41, 15); the fill
    // then covers the 40 by 14 inside the frame.
    painter.drawRect(0, 0, label.width() - 1, label.height() - 1);
    painter.fillRect(QRect(1, 1, label.width() - 2, label.height() - 2), QColor::fromRgba(HintCursorStyleColor(style)));
    DrawFormattedTextAlignedGP(&painter, font, Qt::black, HintTextOffset, HintTextOffset, false, true, false,
        Qt::AlignLeft, QRect(QPoint(1, 0), QPoint(textSize.width() + 1, textSize.height())), text);
    return label;
}

} // namespace

const QList<TNamedCursor>& NamedCursorTable()
{
    static const QList<TNamedCursor> table = [] {
        QList<TNamedCursor> cursors;
        for (const CursorRun& run : CursorRuns) {
            int number = run.first;
            for (const char* name : run.names) {
                // Numbers are handed out by position: PAN gets 100, PANNING 101. The table keeps
                // the literal's pointer, which stays valid for the whole run of the program.
                cursors.append({number++, name});
            }
        }
        return cursors;
    }();
    return table;
}

const QList<TCursorName>& CursorNames()
{
    return state().names;
}

// Turns ZOOM_IN into CursorZoomIn. Empty parts are skipped, so doubled underscores leave no trace.
QString MixedCaseCursorName(const QString& resourceName)
{
    QString name = QStringLiteral("Cursor");
    for (const QString& part : resourceName.split(u'_', Qt::SkipEmptyParts)) {
        name += part.left(1).toUpper() + part.mid(1).toLower();
    }
    return name;
}

// A stored picture wins over the standard shape, also for the negative standard numbers. A number
// that is neither stored nor standard gives the arrow, which is what a cursor with a missing
// resource shows.
QCursor ScreenCursor(int number)
{
    const auto& pictures = state().pictures;
    if (const auto found = pictures.find(number); found != pictures.end()) {
        const CursorPicture& entry = found->second;
        if (!entry.cursor) {
            entry.cursor = QCursor(QPixmap::fromImage(entry.picture), entry.hotSpot.x(), entry.hotSpot.y());
        }
        return *entry.cursor;
    }
    return QCursor(standardShape(number));
}

bool HasScreenCursorPicture(int number)
{
    return state().pictures.count(number) != 0;
}

void SetScreenCursor(int number, const QImage& picture, QPoint hotSpot)
{
    CursorsState& s = state();
    // Replacing the whole entry also drops the QCursor made from the former picture, and the line
    // below drops its measurements. Without both, a reused number such as crHintCursor would go on
    // showing or measuring the old picture.
    s.pictures[number] = {picture, hotSpot, std::nullopt};
    s.infos.erase(number);
}

void SetCursorMessageHook(TCursorMessageHook hook)
{
    state().messageHook = std::move(hook);
}

QString MissingCursorMessage(const QString& resourceName)
{
    return QStringLiteral("Курсор \"%1\" в ресурсе отсутствует. Программа не может быть запущена").arg(resourceName);
}

void InitializeCursors()
{
    CursorsState& s = state();
    if (!s.initialized) {
        s.initialized = true;
        // Only books the loading; no picture is read yet. The flag keeps a second call from
        // booking it again.
        RegisterPluginInitProc(LoadNamedCursors, 0);
    }
}

void LoadNamedCursors()
{
    CursorsState& s = state();
    // Emptied first, so loading again does not double the names. Names registered separately
    // before the load leave the list, but their pictures stay.
    s.names.clear();
    for (const StandardCursor& cursor : StandardCursors) {
        s.names.append({QString::fromLatin1(cursor.name), cursor.number});
    }
    for (const TNamedCursor& cursor : NamedCursorTable()) {
        RegisterNamedCursor(cursor.number, QString::fromLatin1(cursor.name));
    }
}

void RegisterNamedCursor(int number, const QString& name)
{
    CursorsState& s = state();
    // Done before the picture is looked for, so a missing resource costs the picture and not the
    // name.
    s.names.append({MixedCaseCursorName(name), number});
    QPoint hotSpot;
    const QImage picture = loadCursorPicture(name, hotSpot);
    if (picture.isNull()) {
        const QString message = MissingCursorMessage(QStringLiteral("CURSOR_") + name);
        // With a hook set, the message goes there alone; otherwise it goes to the log. In both
        // cases the function returns and the loading goes on with the next cursor.
        if (s.messageHook) {
            s.messageHook(message);
        } else {
            qWarning().noquote() << message;
        }
        return;
    }
    SetScreenCursor(number, picture, hotSpot);
}

int GetModifierCursor(TShiftState shift)
{
    // The order decides when several keys are held: Shift with Ctrl gives crSelectPlus, Ctrl with
    // Alt gives crSelectXor.
    if (shift.testFlag(ssShift)) {
        return crSelectPlus;
    }
    if (shift.testFlag(ssCtrl)) {
        return crSelectXor;
    }
    if (shift.testFlag(ssAlt)) {
        return crSelectMinus;
    }
    return crSelect;
}

// Measures a picture once and keeps the result. Null when no picture is stored, as for a standard
// cursor that has only a platform shape. The pointer stays good until SetScreenCursor is called
// for the same number.
const TBaseCursorInfo* GetCursorInfo(int number)
{
    CursorsState& s = state();
    auto found = s.infos.find(number);
    if (found == s.infos.end()) {
        const auto picture = s.pictures.find(number);
        found = s.infos.emplace(number, picture == s.pictures.end() ? TBaseCursorInfo() : makeInfo(picture->second))
                    .first;
    }
    return found->second.picture.isNull() ? nullptr : &found->second;
}

bool CursorHints()
{
    return state().hints;
}

void SetCursorHints(bool on)
{
    state().hints = on;
}

QRgb HintCursorStyleColor(int style)
{
    static constexpr QRgb colors[]
        = {0xF0FFFFFF, 0xE0FF9999, 0xE0FF8000, 0xE0FFFF66, 0xE099FF99, 0xE099CCFF, 0xE0CC99FF};
    // The top byte is the opacity, E0 being 224 of 255. Styles outside 0 to 6 get the grey.
    return style >= 0 && style < int(std::size(colors)) ? colors[style] : 0xE0BBBBBB;
}

bool ComposeHintCursorImage(const QString& text, int baseNumber, int style, const TCustomImageList* images,
    int imageIndex, QImage& picture, QPoint& hotSpot)
{
    auto& composed = state().composed;
    // Without a list the index has no meaning; making it -1 lets such calls match the kept
    // composition whatever index they pass.
    if (!images) {
        imageIndex = -1;
    }
    if (!composed.picture.isNull() && composed.text == text && composed.base == baseNumber && composed.style == style
        && composed.imageIndex == imageIndex) {
        picture = composed.picture;
        hotSpot = composed.hotSpot;
        return true;
    }
    // The new key is stored with an empty picture, so if the base has no picture and the function
    // returns false, a later call with the same key tries again.
    composed = {text, baseNumber, style, imageIndex, {}, {}};
    const TBaseCursorInfo* info = GetCursorInfo(baseNumber);
    if (!info) {
        return false;
    }
    const QImage label = text.isEmpty() ? QImage() : hintLabel(text, style);
    QSize size(info->usedWidth, info->usedHeight);
    if (!label.isNull()) {
        // The label goes to the lower right of the used area, with a gap of 4 across. A used size
        // of 16 by 20 and a label of 42 by 16 make 62 by 36, with the label at (20, 20).
        size = QSize(label.width() + info->usedWidth + 4, label.height() + info->usedHeight);
    }
    const QImage image = imageIndex >= 0 ? images->image(imageIndex) : QImage();
    if (!image.isNull()) {
        // The image goes below the cursor, 2 pixels in and 2 down. In the same example an image of
        // 16 by 16 needs 18 by 38, so the whole becomes 62 by 38.
        size = size.expandedTo(QSize(image.width() + 2, info->usedHeight + image.height() + 2));
    }
    QImage result(size, QImage::Format_ARGB32);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // Drawn at the origin, so the base cursor's hot spot holds for the result unchanged; what lies
    // outside the new size is cut off.
    painter.drawImage(0, 0, info->picture);
    if (!label.isNull()) {
        painter.drawImage(info->usedWidth + 4, info->usedHeight, label);
    }
    if (!image.isNull()) {
        painter.drawImage(2, info->usedHeight + 2, image);
    }
    // Ended before the copies below, since QImage makes a deep copy of an image that is still
    // being painted on.
    painter.end();
    composed.picture = result;
    composed.hotSpot = info->hotSpot;
    picture = result;
    hotSpot = info->hotSpot;
    return true;
}

// Returns the number to show: crHintCursor after a successful composition, else the base number,
// so the caller can use the answer either way.
int MakeHintCursor(const QString& text, int baseNumber, int style, const TCustomImageList* images, int imageIndex)
{
    // The composed cursor cannot be its own base, or labels would pile up with each call.
    if (baseNumber == crHintCursor) {
        return baseNumber;
    }
    QImage picture;
    QPoint hotSpot;
    if (!ComposeHintCursorImage(
            CursorHints() ? text : QString(), baseNumber, style, images, imageIndex, picture, hotSpot)) {
        return baseNumber;
    }
    SetScreenCursor(crHintCursor, picture, hotSpot);
    return crHintCursor;
}

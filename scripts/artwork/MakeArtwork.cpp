// Draws the module's pictures: the 175 named cursors of sx/controls/cursors/
// (32 x 32, hot spot in the PNG text "HotSpot" as "x,y"), the shared about-window
// pictures of sx/controls/splashes/ and the plug-in's own of plugin/splashes/.
// Run by scripts/make-artwork.sh; its output is committed.

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStringList>

#include <cmath>
#include <cstdio>

namespace {

const QColor Ink(20, 20, 20);
const QColor Paper(255, 255, 255);
const QColor Accent(0, 110, 190);

// Pairs a picture with its hot spot in image pixels. The point isn't part of the pixels, so main
// has to store it as PNG text before saving.
struct Cursor
{
    QImage image;
    QPoint hotSpot;
};

// A new QImage has undefined pixels, so the fill is what makes everything the painters leave
// untouched transparent.
QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// The pen is one pixel wide and the callers' coordinates mostly end in .5, which is a pixel
// centre; whole numbers would smear the edge over two rows under antialiasing. The painter keeps
// this pen and brush afterwards.
void outlined(QPainter& p, const QPainterPath& path, const QColor& fill = Paper)
{
    p.setPen(QPen(Ink, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(path);
}

// The tip lies at the centre of pixel (1, 1), which is the hot spot drawCursor gives to arrow
// cursors. Moving the tip means moving that hot spot too.
QPainterPath arrowPath()
{
    QPainterPath path;
    path.moveTo(1.5, 1.5);
    path.lineTo(1.5, 18.5);
    path.lineTo(5.5, 14.5);
    path.lineTo(8.5, 21.5);
    path.lineTo(11.0, 20.5);
    path.lineTo(8.0, 13.5);
    path.lineTo(13.5, 13.5);
    path.closeSubpath();
    return path;
}

// The four arms stop 3 pixels short of (15.5, 15.5), so the target pixel (15, 15) stays visible.
// The solid form differs only in the width of its dark pass, 1.6 instead of 1.0.
void drawCross(QPainter& p, bool solid)
{
    // A white halo under a dark cross keeps it visible on any map.
    for (int pass = 0; pass < 2; ++pass) {
        p.setPen(QPen(pass == 0 ? Paper : Ink, pass == 0 ? 3.0 : (solid ? 1.6 : 1.0)));
        p.drawLine(QPointF(15.5, 2.5), QPointF(15.5, 12.5));
        p.drawLine(QPointF(15.5, 18.5), QPointF(15.5, 28.5));
        p.drawLine(QPointF(2.5, 15.5), QPointF(12.5, 15.5));
        p.drawLine(QPointF(18.5, 15.5), QPointF(28.5, 15.5));
    }
}

// Replaces the painter's pen and brush, so the caller must set its own pen again before drawing a
// sign inside the frame.
void drawBadgeFrame(QPainter& p, const QRectF& r)
{
    p.setPen(QPen(Ink, 1.0));
    p.setBrush(Paper);
    p.drawRoundedRect(r, 2, 2);
}

// A small sign at the bottom right: + - x and check marks, or up to three letters.
void drawBadge(QPainter& p, const QString& badge)
{
    // opBadge returns an empty string for names without an operation, so callers can pass its
    // result on unchecked.
    if (badge.isEmpty()) {
        return;
    }
    const QRectF box(21.5, 21.5, 10, 10);
    p.setPen(QPen(Ink, 1.6, Qt::SolidLine, Qt::RoundCap));
    // These six strings are codes for drawn strokes; other text is written as letters. The
    // comparison is case-sensitive, which keeps the sign codes x and v apart from capital initials
    // taken from cursor names.
    if (badge == u"+" || badge == u"-" || badge == u"x" || badge == u"^" || badge == u"v" || badge == u"del") {
        drawBadgeFrame(p, box);
        p.setPen(QPen(badge == u"del" ? QColor(200, 0, 0) : (badge == u"v" ? QColor(0, 140, 0) : Ink), 1.6,
            Qt::SolidLine, Qt::RoundCap));
        // The centre is (26.5, 26.5), so strokes reaching 3 pixels either way run from 23.5 to
        // 29.5 and stay inside the frame.
        const QPointF c = box.center();
        if (badge == u"+" || badge == u"-") {
            p.drawLine(c + QPointF(-3, 0), c + QPointF(3, 0));
        }
        // Plus shares the horizontal bar drawn above for minus and only adds the vertical one.
        if (badge == u"+") {
            p.drawLine(c + QPointF(0, -3), c + QPointF(0, 3));
        }
        if (badge == u"x" || badge == u"del") {
            p.drawLine(c + QPointF(-3, -3), c + QPointF(3, 3));
            p.drawLine(c + QPointF(-3, 3), c + QPointF(3, -3));
        }
        // Both codes give the same check mark; only the pen colour chosen above tells them apart,
        // green for v and dark for ^.
        if (badge == u"^" || badge == u"v") {
            p.drawLine(c + QPointF(-3, 0), c + QPointF(-1, 3));
            p.drawLine(c + QPointF(-1, 3), c + QPointF(3, -3));
        }
        return;
    }
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    font.setPixelSize(8);
    font.setBold(true);
    const int width = QFontMetrics(font).horizontalAdvance(badge) + 4;
    // The right edge is fixed at 31.5 and the box grows to the left with its text: letters 12
    // pixels wide give a width of 16 and a left edge at 15.5.
    const QRectF r(31.5 - width, 22.5, width, 9);
    p.setPen(QPen(Ink, 1.0));
    p.setBrush(QColor(255, 250, 200));
    p.drawRect(r);
    p.setFont(font);
    p.setPen(Ink);
    // Extending the rectangle by one pixel at the bottom moves the centred text down by half a
    // pixel.
    p.drawText(r.adjusted(0, 0, 0, 1), Qt::AlignCenter, badge);
}

// Takes both a whole cursor name such as FILL_CIRCLE and the second word of a CLIP name, which is
// why RECT, NODES and AREA are known here beside RECTANGLE and MULTIPOINT. The figure is fitted
// into r.
void drawShape(QPainter& p, const QString& shape, const QRectF& r)
{
    p.setPen(QPen(Accent, 1.4));
    const bool filled = shape.startsWith(u"FILL_") || shape == u"AREA";
    p.setBrush(filled ? QColor(Accent.red(), Accent.green(), Accent.blue(), 110) : QColor(Qt::transparent));
    // Cuts the five characters of the prefix, so FILL_CIRCLE is drawn by the CIRCLE branch with
    // the translucent brush set above.
    const QString kind = shape.startsWith(u"FILL_") ? shape.mid(5) : shape;
    if (kind == u"POINT") {
        p.setBrush(Accent);
        p.drawEllipse(r.center(), 2.0, 2.0);
    } else if (kind == u"MULTIPOINT" || kind == u"NODES") {
        p.setBrush(Accent);
        // Each offset is the middle of a 2 x 2 square; subtracting (1, 1) turns it into the top
        // left corner that QRectF expects.
        for (QPointF d : {QPointF(-3, -2), QPointF(3, -3), QPointF(0, 3)}) {
            p.drawRect(QRectF(r.center() + d - QPointF(1, 1), QSizeF(2, 2)));
        }
    } else if (kind == u"LINE") {
        p.drawLine(r.bottomLeft(), r.topRight());
    } else if (kind == u"POLYLINE") {
        p.drawPolyline(QPolygonF({r.bottomLeft(), QPointF(r.center().x() - 1, r.top()),
            QPointF(r.center().x() + 1, r.bottom()), r.topRight()}));
    } else if (kind == u"CIRCLE") {
        p.drawEllipse(r.center(), r.width() / 2, r.width() / 2);
    } else if (kind == u"ELLIPSE") {
        // Taking 2 pixels off the top and the bottom makes a 9 x 9 box 9 x 5, which sets the
        // ellipse apart from the circle.
        p.drawEllipse(r.adjusted(0, 2, 0, -2));
    } else if (kind == u"RECTANGLE" || kind == u"RECT") {
        p.drawRect(r.adjusted(0, 1, 0, -1));
    } else {
        // The fallback draws a four-cornered figure. POLYGON and AREA end here, and so would a
        // misspelt kind, without any error.
        p.drawPolygon(QPolygonF({QPointF(r.left(), r.bottom()), QPointF(r.left() + 2, r.top()),
            QPointF(r.right(), r.top() + 3), QPointF(r.right() - 2, r.bottom())}));
    }
}

// The open and the closed hand share the palm; closing it shortens the fingers to one height and
// lowers the thumb.
void drawHand(QPainter& p, bool closed)
{
    QPainterPath palm;
    palm.addRoundedRect(QRectF(8.5, 13.5, 15, 12), 4, 4);
    QPainterPath fingers;
    const int count = 4;
    for (int i = 0; i < count; ++i) {
        // Steps of 3.8 with fingers 3.6 wide put the last one at 19.9 to 23.5, flush with the
        // right edge of the palm.
        const double x = 8.5 + i * 3.8;
        const double top = closed ? 11.5 : (i == 0 || i == 3 ? 6.5 : 4.5);
        // The height is computed so that every finger ends at y = 18 whatever its top. That is
        // inside the palm, which starts at 13.5, so no gap can open between them.
        fingers.addRoundedRect(QRectF(x, top, 3.6, 16 - top + 2), 1.8, 1.8);
    }
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(4.5, closed ? 16.5 : 13.5, 7, 3.6), 1.8, 1.8);
    // Merging the parts into one path leaves a single outer contour. Drawn separately, they would
    // show their outlines where they overlap.
    outlined(p, palm.united(fingers).united(thumb).simplified());
}

void drawMagnifier(QPainter& p, const QString& sign)
{
    p.setPen(QPen(Ink, 3.0, Qt::SolidLine, Qt::RoundCap));
    // The handle is drawn before the lens, whose filled disc then covers the rounded start of the
    // handle at (17, 17).
    p.drawLine(QPointF(17, 17), QPointF(26, 26));
    p.setPen(QPen(Ink, 1.2));
    p.setBrush(Paper);
    p.drawEllipse(QPointF(11.5, 11.5), 8, 8);
    p.setPen(QPen(Ink, 1.8, Qt::SolidLine, Qt::RoundCap));
    // The horizontal bar is common to both signs, so anything other than "+" shows as a minus.
    p.drawLine(QPointF(8, 11.5), QPointF(15, 11.5));
    if (sign == u"+") {
        p.drawLine(QPointF(11.5, 8), QPointF(11.5, 15));
    }
}

// The arrow is built around the origin pointing up, with y growing downwards. The angle turns it
// clockwise.
QPainterPath bigArrow(double angle)
{
    QPainterPath path;
    path.moveTo(0, -13);
    path.lineTo(8, -3);
    path.lineTo(3, -3);
    path.lineTo(3, 12);
    path.lineTo(-3, 12);
    path.lineTo(-3, -3);
    path.lineTo(-8, -3);
    path.closeSubpath();
    // QTransform applies the last added step first: the path is rotated about the origin and then
    // moved to the middle of the image. At 90 degrees the tip (0, -13) becomes (13, 0) and lands
    // at (28.5, 15.5). drawCursor repeats this transform to find the hot spot.
    return QTransform().translate(15.5, 15.5).rotate(angle).map(path);
}

// The length is measured from the middle to one tip, so 13 gives an arrow of 26 pixels. Each head
// takes 5 of them, hence a length of 5 or less would leave no shaft.
QPainterPath doubleArrow(double angle, double length)
{
    QPainterPath path;
    path.moveTo(0, -length);
    path.lineTo(5, -length + 5);
    path.lineTo(1.5, -length + 5);
    path.lineTo(1.5, length - 5);
    path.lineTo(5, length - 5);
    path.lineTo(0, length);
    path.lineTo(-5, length - 5);
    path.lineTo(-1.5, length - 5);
    path.lineTo(-1.5, -length + 5);
    path.lineTo(-5, -length + 5);
    path.closeSubpath();
    return QTransform().translate(15.5, 15.5).rotate(angle).map(path);
}

void drawRotate(QPainter& p)
{
    p.setPen(QPen(Paper, 4.0));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // runs from 30 to 310 degrees and leaves an opening of 80 degrees at the right. This wider
    // light pass must come before the dark one to act as a halo.
    p.drawArc(QRectF(6.5, 6.5, 18, 18), 30 * 16, 280 * 16);
    p.setPen(QPen(Ink, 2.0));
    p.drawArc(QRectF(6.5, 6.5, 18, 18), 30 * 16, 280 * 16);
    // The head covers the start of the arc, which at 30 degrees lies near (23.3, 11).
    QPainterPath head;
    head.moveTo(24, 6);
    head.lineTo(25.5, 13);
    head.lineTo(18.5, 11.5);
    head.closeSubpath();
    outlined(p, head, Ink);
}

void drawNo(QPainter& p, double radius)
{
    p.setPen(QPen(QColor(200, 0, 0), 2.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(15.5, 15.5), radius, radius);
    // 0.7 is close to the cosine of 45 degrees, so the slash ends on the ring: radius 11 gives 7.7
    // each way, about 10.9 from the centre.
    const double d = radius * 0.7;
    p.drawLine(QPointF(15.5 - d, 15.5 - d), QPointF(15.5 + d, 15.5 + d));
}

void drawIBeam(QPainter& p)
{
    // The light pass goes first and wider, so the dark beam keeps an edge on dark and light
    // backgrounds alike.
    for (int pass = 0; pass < 2; ++pass) {
        p.setPen(QPen(pass == 0 ? Paper : Ink, pass == 0 ? 3.0 : 1.0));
        p.drawLine(QPointF(15.5, 5.5), QPointF(15.5, 25.5));
        p.drawLine(QPointF(12.5, 4.5), QPointF(18.5, 4.5));
        p.drawLine(QPointF(12.5, 26.5), QPointF(18.5, 26.5));
    }
}

void drawParallelogram(QPainter& p)
{
    p.setPen(QPen(Ink, 1.2));
    p.setBrush(QColor(220, 235, 250));
    p.drawPolygon(QPolygonF({QPointF(10.5, 8.5), QPointF(25.5, 8.5), QPointF(20.5, 20.5), QPointF(5.5, 20.5)}));
}

// A single word gives its first two letters, INFO becoming IN. Several words give one letter each,
// at most three: SHORT_CIRCUIT becomes SC and DRAG_INSERT_BEFORE becomes DIB.
QString initials(const QStringList& tokens)
{
    if (tokens.size() == 1) {
        return tokens.first().left(2);
    }
    QString text;
    for (const QString& token : tokens) {
        text += token.left(1);
    }
    return text.left(3);
}

// Translates the last word of a name into a code that drawBadge understands. Unknown words yield
// an empty string, meaning no badge.
QString opBadge(const QString& last)
{
    static const QHash<QString, QString> badges {{QStringLiteral("PLUS"), QStringLiteral("+")},
        {QStringLiteral("MINUS"), QStringLiteral("-")}, {QStringLiteral("XOR"), QStringLiteral("x")},
        {QStringLiteral("CHECK"), QStringLiteral("^")}, {QStringLiteral("ACCEPT"), QStringLiteral("v")},
        {QStringLiteral("DELETE"), QStringLiteral("del")}};
    return badges.value(last);
}

// Chooses the picture from the words of the name. The first matching branch wins and the final one
// accepts anything, so a new name always gets at least an arrow with initials. Some tests use the
// first word and others the whole name, which matters when a new name shares a first word with an
// existing group.
Cursor drawCursor(const QString& name)
{
    Cursor cursor {blank(32, 32), QPoint(1, 1)};
    QPainter p(&cursor.image);
    p.setRenderHint(QPainter::Antialiasing);
    QStringList tokens = name.toUpper().split(u'_');
    const bool solid = tokens.last() == u"SOLID";
    // SOLID has to go before the last word is read, otherwise it would hide the operation:
    // AIM_PLUS_SOLID becomes AIM and PLUS, and still gets its plus badge.
    if (solid) {
        tokens.removeLast();
    }
    const QString first = tokens.first();
    const QString last = tokens.last();
    const QString op = opBadge(last);
    const QPoint centre(15, 15);
    // Matched against the whole name, because the first word of FILL_CIRCLE is only FILL.
    static const QStringList shapes {QStringLiteral("POINT"), QStringLiteral("MULTIPOINT"), QStringLiteral("LINE"),
        QStringLiteral("POLYLINE"), QStringLiteral("CIRCLE"), QStringLiteral("FILL_CIRCLE"), QStringLiteral("ELLIPSE"),
        QStringLiteral("FILL_ELLIPSE"), QStringLiteral("POLYGON"), QStringLiteral("FILL_POLYGON"),
        QStringLiteral("RECTANGLE"), QStringLiteral("FILL_RECTANGLE")};

    if (first == u"AIM" || first == u"CROSSING" || first == u"SIGHT" || first == u"GOAL") {
        drawCross(p, solid);
        p.setPen(QPen(Accent, 1.2));
        p.setBrush(Qt::NoBrush);
        // CROSSING has no case here and remains a bare cross.
        if (first == u"AIM") {
            p.drawRect(QRectF(12.5, 12.5, 6, 6));
        } else if (first == u"SIGHT") {
            p.drawEllipse(QPointF(15.5, 15.5), 7, 7);
        } else if (first == u"GOAL") {
            p.drawEllipse(QPointF(15.5, 15.5), 4, 4);
            p.drawEllipse(QPointF(15.5, 15.5), 9, 9);
        }
        drawBadge(p, op);
        cursor.hotSpot = centre;
    } else if (first == u"CLIP") {
        drawCross(p, false);
        // The figure goes to the top right to leave the bottom right corner for the badge. Plain
        // shape cursors have no badge and put the figure in that corner instead.
        drawShape(p, tokens.value(1), QRectF(20.5, 2.5, 9, 9));
        // An operation takes precedence; failing that, a third word supplies its initial.
        // CLIP_CIRCLE_PLUS shows a plus, CLIP_NODES_MOVE shows M and CLIP_AREA shows nothing.
        drawBadge(p, op.isEmpty() && tokens.size() > 2 ? tokens.mid(2).join(u' ').left(1) : op);
        cursor.hotSpot = centre;
    } else if (shapes.contains(name)) {
        drawCross(p, false);
        drawShape(p, name, QRectF(20.5, 20.5, 9, 9));
        cursor.hotSpot = centre;
    } else if (first == u"PAN" || first == u"PANNING" || name == u"MASTER_PAN" || name == u"MASTER_PANNING"
        || name == u"FINGER_TIPS") {
        // PAN does not end in PANNING, so it gets the open hand, and the names that do get the
        // closed one. FINGER_TIPS is open too.
        drawHand(p, name.endsWith(u"PANNING"));
        drawBadge(
            p, name.startsWith(u"MASTER") ? QStringLiteral("M") : (name == u"FINGER_TIPS" ? u"FT"_qs : QString()));
        cursor.hotSpot = centre;
    } else if (first == u"ZOOM") {
        drawMagnifier(p, last == u"IN" ? QStringLiteral("+") : QStringLiteral("-"));
        // The middle of the lens, not of the image.
        cursor.hotSpot = QPoint(11, 11);
    } else if (first == u"ARROW") {
        // LEFT has no test of its own: any direction other than the three named ones turns the
        // arrow to 270 degrees.
        const double angle = last == u"UP" ? 0 : last == u"RIGHT" ? 90 : last == u"DOWN" ? 180 : 270;
        outlined(p, bigArrow(angle));
        // The same transform as in bigArrow, applied to its tip, so both must change together. For
        // ARROW_UP the tip is at (15.5, 2.5), which toPoint rounds to (16, 3).
        const QPointF tip = QTransform().translate(15.5, 15.5).rotate(angle).map(QPointF(0, -13));
        cursor.hotSpot = tip.toPoint();
    } else if (first == u"RESIZE" || name == u"MOVE" || name == u"ADJUST") {
        if (name == u"RESIZE_VERTICAL") {
            outlined(p, doubleArrow(0, 13));
        } else if (name == u"RESIZE_HORIZONTAL") {
            outlined(p, doubleArrow(90, 13));
        } else if (name == u"RESIZE_DIAGONAL_RIGHT_UP") {
            outlined(p, doubleArrow(45, 13));
        } else if (name == u"RESIZE_DIAGONAL_RIGHT_DOWN") {
            outlined(p, doubleArrow(135, 13));
        } else {
            // RESIZE, MOVE and ADJUST share this four-way arrow. Only the badge separates them: R,
            // none and A.
            outlined(p, doubleArrow(0, 13).united(doubleArrow(90, 13)).simplified());
            drawBadge(p, name == u"ADJUST" ? QStringLiteral("A") : (name == u"RESIZE" ? u"R"_qs : QString()));
        }
        cursor.hotSpot = centre;
    } else if (first == u"ROTATE" || first == u"ROTATING" || first == u"TURN") {
        drawRotate(p);
        QString direction;
        // Collects the initials of the words after the first: ROTATE_LEFT_TOP gives LT, while
        // plain ROTATE gives an empty text and thus no badge.
        for (const QString& token : tokens.mid(1)) {
            direction += token.left(1);
        }
        drawBadge(p, first == u"ROTATING" ? u"*"_qs : (first == u"TURN" ? u"T"_qs : direction));
        cursor.hotSpot = centre;
    } else if (first == u"SHEAR") {
        drawParallelogram(p);
        QString direction;
        for (const QString& token : tokens.mid(1)) {
            direction += token.left(1);
        }
        drawBadge(p, direction);
        cursor.hotSpot = centre;
    } else if (first == u"NONE") {
        drawNo(p, last == u"SMALL" ? 6 : 11);
        cursor.hotSpot = centre;
    } else if (name == u"TEXT") {
        drawIBeam(p);
        cursor.hotSpot = centre;
    } else {
        // Everything not recognised above is an arrow, told apart by its badge. With an operation
        // as its last word the name keeps that sign, as in SELECT_PLUS or DELETE.
        outlined(p, arrowPath());
        QString badge = op;
        if (first.startsWith(u"NUMBER")) {
            badge = name.right(1);
        } else if (first == u"SELECTING" && tokens.size() > 1) {
            // The operation is appended to the letter, so SELECTING_INSIDE_PLUS gives "I+".
            // drawBadge writes such a pair as text, since only a lone sign is drawn with strokes.
            badge = tokens.value(1).left(1) + (op.isEmpty() ? QString() : op);
            if (tokens.size() > 2 && tokens.value(2) == u"POINTS") {
                // ADJUST_POINTS is marked by its second word: SELECTING_ADJUST_POINTS_MINUS gives
                // "P-".
                badge = QStringLiteral("P") + op;
            }
        } else if (first == u"AFFINE") {
            // value() returns an empty string past the end of the list, so AFFINE_MAP_SCALE gives
            // MS and AFFINE_MAP_AXES_ANGLE gives MAA.
            badge = tokens.value(1).left(1) + tokens.value(2).left(1) + tokens.value(3).left(1);
        } else if (badge.isEmpty() && name != u"SELECT") {
            badge = initials(op.isEmpty() ? tokens : tokens.mid(0, tokens.size() - 1));
        }
        drawBadge(p, badge);
        cursor.hotSpot = QPoint(1, 1);
    }
    return cursor;
}

// Each name selects a branch of drawCursor and also becomes part of a file name. The adjacent
// literals are joined by the compiler, so every line but the last needs its trailing space;
// without it two names would fuse into one.
QStringList cursorNames()
{
    return QStringLiteral(
        "PAN PANNING ZOOM_IN ZOOM_OUT ADJUST MOVING HOT_LINK MASTER_PAN MASTER_PANNING MASTER_SELECT SELECT "
        "SELECT_PLUS SELECT_MINUS SELECT_XOR ROTATE ROTATING MOVE COPY SELECTING FORMAT SERVICE SWITCH "
        "SHORT_CIRCUIT DATA FORMAT_MULTI MEASURE_DISTANCE MEASURE_SQUARE INFO HINT DELETE SELECT_NEXT "
        "SELECT_NEXT_LAYER NETWORK TURN GOAL CUT CUT_RECT CUT_LINE "
        "LINEAR_LINK LINEAR_LINK_PLAY ARROW_UP ARROW_DOWN ARROW_LEFT ARROW_RIGHT CUT_NODE CUT_SEGMENT SIGHT "
        "MEASURE_ANGLE MEASURE_PICKET FLIP_TRIANGLES ADD_POINT_XYZ DERRICK SHEET TREE TRIANGLES_PAINT DRAG_PLUS "
        "DRAG_INSERT_BEFORE DRAG_INSERT_AFTER EYE LOCK UNLOCK NONE NONE_SMALL ACCEPT SELECT_CHECK TEXT "
        "POINT MULTIPOINT LINE POLYLINE CIRCLE FILL_CIRCLE ELLIPSE FILL_ELLIPSE POLYGON FILL_POLYGON RECTANGLE "
        "FILL_RECTANGLE RESIZE_VERTICAL RESIZE_HORIZONTAL RESIZE_DIAGONAL_RIGHT_UP RESIZE_DIAGONAL_RIGHT_DOWN "
        "ROTATE_SIMPLE ROTATE_BOTTOM ROTATE_TOP ROTATE_LEFT ROTATE_LEFT_TOP ROTATE_LEFT_BOTTOM ROTATE_RIGHT "
        "ROTATE_RIGHT_TOP ROTATE_RIGHT_BOTTOM PAINT PEN AIR_PEN DROPPER BRUSH ERASER MAGIC FINGER_TIPS SCISSORS "
        "SMUDGE STAMP "
        "CLIP_AREA CLIP_NODES CLIP_NODES_MOVE CLIP_NODES_MOVING CLIP_CIRCLE CLIP_CIRCLE_MINUS CLIP_CIRCLE_PLUS "
        "CLIP_CIRCLE_XOR CLIP_ELLIPSE CLIP_ELLIPSE_MINUS CLIP_ELLIPSE_PLUS CLIP_ELLIPSE_XOR CLIP_RECT "
        "CLIP_RECT_MINUS CLIP_RECT_PLUS CLIP_RECT_XOR CLIP_POLYGON CLIP_POLYGON_MINUS CLIP_POLYGON_PLUS "
        "CLIP_POLYGON_XOR "
        "RESIZE SHEAR SHEAR_TOP_LEFT SHEAR_TOP_RIGHT SHEAR_BOTTOM_LEFT SHEAR_BOTTOM_RIGHT SHEAR_LEFT_UP "
        "SHEAR_LEFT_DOWN SHEAR_RIGHT_UP SHEAR_RIGHT_DOWN AIM AIM_MINUS AIM_PLUS AIM_XOR AIM_CHECK AIM_ACCEPT "
        "AIM_DELETE "
        "CROSSING AIM_SOLID AIM_MINUS_SOLID AIM_PLUS_SOLID AIM_XOR_SOLID AIM_CHECK_SOLID AIM_ACCEPT_SOLID "
        "AIM_DELETE_SOLID "
        "AFFINE_MAP_ROTATION AFFINE_MAP_AXES_ANGLE AFFINE_MAP_OFFSET AFFINE_MAP_RATIO AFFINE_MAP_SCALE "
        "AFFINE_LAYER_ROTATION AFFINE_LAYER_AXES_ANGLE AFFINE_LAYER_OFFSET AFFINE_LAYER_RATIO AFFINE_LAYER_SCALE "
        "NUMBER1 NUMBER2 NUMBER3 NUMBER4 NUMBER5 NUMBER6 NUMBER7 NUMBER8 NUMBER9 SELECTING_INSIDE "
        "SELECTING_INSIDE_PLUS SELECTING_INSIDE_MINUS SELECTING_TOUCH SELECTING_TOUCH_PLUS SELECTING_TOUCH_MINUS "
        "SELECTING_ADJUST_POINTS SELECTING_ADJUST_POINTS_PLUS SELECTING_ADJUST_POINTS_MINUS")
        .split(u' ', Qt::SkipEmptyParts);
}

// A failed write ends the whole program with code 1. Pictures saved before that stay on disk.
void save(QImage image, const QString& path)
{
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A picture of text with padding on both sides, for the about window's version line.
QImage textPicture(const QString& text, int pixelSize, int leftPad, int rightPad, const QColor& colour)
{
    // The picture's size follows from the font metrics. Where this font is not installed Qt
    // substitutes another, and the widths and heights come out differently.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(true);
    const QFontMetrics metrics(font);
    // The height depends on the font alone, not on the text, so the words, digits and dot made at
    // one pixel size line up when placed side by side.
    QImage image = blank(metrics.horizontalAdvance(text) + leftPad + rightPad, metrics.height());
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(colour);
    // Given a point, drawText puts the baseline there, hence the ascent rather than 0.
    p.drawText(QPoint(leftPad, metrics.ascent()), text);
    return image;
}

// Both folders must exist, since saving does not create them. Each picture is finished with end()
// before it is handed to save.
void makeSplashes(const QString& shared, const QString& plugin)
{
    const QColor versionColour(70, 80, 90);
    save(textPicture(QStringLiteral("Версия"), 11, 0, 3, versionColour), shared + "/Splash_BrennovikVersion.png");
    save(textPicture(QStringLiteral("от"), 11, 0, 3, versionColour), shared + "/Splash_BrennovikFrom.png");
    for (int digit = 0; digit <= 9; ++digit) {
        save(textPicture(QString::number(digit), 11, 3, 4, versionColour),
            shared + QStringLiteral("/Splash_Brennovik%1.png").arg(digit));
    }
    save(textPicture(QStringLiteral("."), 11, 3, 4, versionColour), shared + "/Splash_BrennovikDot.png");

    {
        QImage logo = blank(118, 22);
        QPainter p(&logo);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Accent);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(1, 3, 16, 16));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 6, 4, 10));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(14);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(40, 50, 60));
        p.drawText(QRectF(21, 0, 97, 22), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Brennovik"));
        p.end();
        save(logo, shared + "/Splash_BrennovikLogo.png");
    }

    const int width = 480;
    {
        QImage caption = blank(320, 48);
        QPainter p(&caption);
        p.setRenderHint(QPainter::Antialiasing);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(30);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(0, 70, 130));
        p.drawText(QRectF(14, 0, 306, 48), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Torrevane"));
        p.end();
        save(caption, plugin + "/Caption_Splash_Torrevane.png");
    }
    {
        // The picture: a heat source feeding a small two-pipe network.
        QImage picture(width, 200, QImage::Format_ARGB32);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, 200);
        sky.setColorAt(0, QColor(232, 242, 252));
        sky.setColorAt(1, QColor(255, 255, 255));
        // The gradient covers the entire image, which is why this picture can start with undefined
        // pixels instead of coming from blank().
        p.fillRect(picture.rect(), sky);
        const QList<QPointF> nodes {QPointF(70, 100), QPointF(170, 100), QPointF(260, 60), QPointF(260, 140),
            QPointF(360, 60), QPointF(420, 100), QPointF(360, 160)};
        // Pairs of indices into nodes, so inserting or reordering a node means renumbering the
        // pipes and checking the index limits in the loop over the circles.
        const QList<QPair<int, int>> pipes {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {4, 5}, {3, 6}};
        for (const auto& [from, to] : pipes) {
            p.setPen(QPen(QColor(210, 40, 30), 4, Qt::SolidLine, Qt::RoundCap));
            // The two pipes are shifted 4 pixels up and down. Being 4 wide, they leave a gap of 4
            // between them on level runs.
            p.drawLine(nodes[from] + QPointF(0, -4), nodes[to] + QPointF(0, -4));
            p.setPen(QPen(QColor(30, 90, 200), 4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(nodes[from] + QPointF(0, 4), nodes[to] + QPointF(0, 4));
        }
        p.setPen(QPen(QColor(40, 40, 40), 1.5));
        p.setBrush(QColor(250, 200, 60));
        // Drawn after the pipes so that it hides their ends at node 0, (70, 100).
        p.drawRect(QRectF(44, 78, 44, 44));
        p.setBrush(Qt::white);
        // Starts at 1 because node 0 is already the square. Nodes 4 to 6 get the larger radius of
        // 9, the others 6.
        for (int i = 1; i < nodes.size(); ++i) {
            p.drawEllipse(nodes[i], i >= 4 ? 9 : 6, i >= 4 ? 9 : 6);
        }
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13);
        p.setFont(font);
        p.setPen(QColor(60, 70, 80));
        p.drawText(QRectF(0, 172, width, 24), Qt::AlignCenter, QStringLiteral("Гидравлические расчёты тепловых сетей"));
        p.end();
        save(picture, plugin + "/Picture_Splash_Torrevane.png");
    }
    {
        QImage icon = blank(32, 32);
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(210, 40, 30), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 12), QPointF(28, 12));
        p.setPen(QPen(QColor(30, 90, 200), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 20), QPointF(28, 20));
        p.setPen(QPen(QColor(40, 40, 40), 1.5));
        p.setBrush(QColor(250, 200, 60));
        // Spans x from 2 to 12 and goes last, covering the left ends of both pipes.
        p.drawRect(QRectF(2, 6, 10, 20));
        p.end();
        save(icon, plugin + "/Icon_Torrevane.png");
    }
}

// The about window's tests bring a product of their own, "Splash_Test".
void makeTestSplashes(const QString& folder)
{
    QImage caption = blank(220, 48);
    {
        // The braces destroy the painter, and so finish the painting, before the image is saved.
        QPainter p(&caption);
        p.setRenderHint(QPainter::Antialiasing);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(26);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(120, 40, 0));
        p.drawText(QRectF(14, 0, 206, 48), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Проба"));
    }
    save(caption, folder + "/Caption_Splash_Test.png");
    QImage picture(480, 120, QImage::Format_ARGB32);
    {
        QPainter p(&picture);
        QLinearGradient ground(0, 0, 480, 0);
        ground.setColorAt(0, QColor(255, 230, 200));
        ground.setColorAt(1, QColor(200, 230, 255));
        p.fillRect(picture.rect(), ground);
        p.setPen(QPen(QColor(90, 90, 90), 3));
        p.drawLine(20, 100, 460, 20);
    }
    save(picture, folder + "/Picture_Splash_Test.png");
}

} // namespace

// The mark of a selected brush in the extended fonts' lists: a swatch framed
// by the selection, a dotted inner edge so it shows on any brush.
void makeSelectedBrush(const QString& folder)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Paper);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The frame is two pixels wide, columns and rows 0, 1, 14 and 15, leaving 2 to 13 for
            // the inside.
            const bool frame = x < 2 || y < 2 || x > 13 || y > 13;
            // Marks every other pixel of the innermost ring: (2, 2) and (4, 2) are set, (3, 2) is
            // not. The condition also holds for frame pixels such as (0, 2), so the frame has to
            // be tested first.
            const bool dotted = (x == 2 || y == 2 || x == 13 || y == 13) && (x + y) % 2 == 0;
            if (frame) {
                image.setPixelColor(x, y, QColor(0, 0, 128));
            } else if (dotted) {
                image.setPixelColor(x, y, Ink);
            }
        }
    }
    save(image, folder + QStringLiteral("/SELECTEDBRUSHBITMAP.png"));
}

// Returns 2 for wrong usage and 1 for a wrong number of names; a failed write also exits with 1.
int main(int argc, char** argv)
{
    // Fonts need the application object, so it comes before any drawing. It also removes the
    // options Qt knows, such as -platform, from argc, which is why the arguments are counted
    // afterwards.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-artwork <repository root>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QString cursors = root.filePath(QStringLiteral("sx/controls/cursors"));
    const QString shared = root.filePath(QStringLiteral("sx/controls/splashes"));
    const QString plugin = root.filePath(QStringLiteral("plugin/splashes"));
    const QString exFonts = root.filePath(QStringLiteral("sx/controls/exfonts"));
    for (const QString& folder : {cursors, shared, plugin, exFonts}) {
        QDir().mkpath(folder);
    }
    const QStringList names = cursorNames();
    // Stops before any picture is written if a name was lost or two were fused. Adding or removing
    // a cursor means changing this number as well.
    if (names.size() != 175) {
        std::fprintf(stderr, "%lld cursor names, 175 expected\n", qlonglong(names.size()));
        return 1;
    }
    for (const QString& name : names) {
        Cursor cursor = drawCursor(name);
        // The text must be set before saving, as it is written into the PNG along with the pixels.
        // A centred cursor carries "15,15".
        cursor.image.setText(
            QStringLiteral("HotSpot"), QStringLiteral("%1,%2").arg(cursor.hotSpot.x()).arg(cursor.hotSpot.y()));
        save(cursor.image, cursors + QStringLiteral("/CURSOR_%1.png").arg(name));
    }
    makeSplashes(shared, plugin);
    makeSelectedBrush(exFonts);
    makeTestSplashes(root.filePath(QStringLiteral("sx/controls/tests/data")));
    return 0;
}

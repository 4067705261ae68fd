/*
 * Measures and draws captions in two ways: formatted, where "$" escapes change colour, font style
 * and script, and simple, which uses Qt's own text drawing. Layouter turns a formatted text into
 * positioned runs, and drawFormattedLayout paints them without measuring again. Aligned drawing
 * lays the text out twice, first unbounded to learn its width, then in the real rectangle.
 * TTextLabel measures again when a setting that affects its size changes and paints through
 * DrawStyledText. StripFormattedText reads escapes with the same readEscape as the layout, so a
 * new escape has to suit both.
 */
#include "sx/controls/FrmtText.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShortcutEvent>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// Far enough to the right that no text reaches it, near enough that the
// arithmetic on it cannot overflow.
constexpr int UnboundedExtent = 1 << 24;

const QChar Ellipsis(0x2026);

// ---------------------------------------------------------------------------
// Colours

QColor systemColor(QPalette::ColorGroup group, QPalette::ColorRole role)
{
    // Read from the application palette at each call, so a changed palette takes effect with the
    // next layout.
    return QGuiApplication::palette().color(group, role);
}

QColor grayTextColor()
{
    return systemColor(QPalette::Disabled, QPalette::WindowText);
}

// The colour of "$i" and its letter; an invalid colour for a letter without one.
QColor indexedColor(QChar letter)
{
    // Digits and "a" to "f" are sixteen fixed colours, the later letters follow the palette.
    // Letters are case-sensitive: "A" has no colour, and the layout then goes back to its start
    // colour.
    switch (letter.unicode()) {
    case '0':
        return QColor(0, 0, 0);
    case '1':
        return QColor(0, 0, 128);
    case '2':
        return QColor(0, 128, 0);
    case '3':
        return QColor(0, 128, 128);
    case '4':
        return QColor(128, 0, 0);
    case '5':
        return QColor(128, 0, 128);
    case '6':
        return QColor(128, 128, 0);
    case '7':
        return QColor(128, 128, 128);
    case '8':
        return QColor(192, 192, 192);
    case '9':
        return QColor(0, 0, 255);
    case 'a':
        return QColor(0, 255, 0);
    case 'b':
        return QColor(0, 255, 255);
    case 'c':
        return QColor(255, 0, 0);
    case 'd':
        return QColor(255, 0, 255);
    case 'e':
        return QColor(255, 255, 0);
    case 'f':
        return QColor(255, 255, 255);
    case 'g':
        return grayTextColor();
    case 'h':
        return systemColor(QPalette::Active, QPalette::HighlightedText);
    case 'i':
        return systemColor(QPalette::Active, QPalette::ToolTipText);
    case 'm':
        return systemColor(QPalette::Active, QPalette::WindowText);
    case 'p':
        // Caption text stands on the active title bar, which Qt paints in the highlight colour.
        return systemColor(QPalette::Active, QPalette::HighlightedText);
    case 't':
        return systemColor(QPalette::Active, QPalette::ButtonText);
    case 'w':
        return systemColor(QPalette::Active, QPalette::Text);
    default:
        return QColor();
    }
}

// ---------------------------------------------------------------------------
// Escapes

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    return 0;
}

// A character that is no hex digit counts as 0 instead of failing: "4G" gives 4 * 16 + 0 = 64, and
// an empty string gives 0.
int hexValue(const QString& digits)
{
    int value = 0;
    for (QChar c : digits) {
        value = value * 16 + hexDigit(c);
    }
    return value;
}

// The two characters are numerator and denominator, so "34" is three quarters. A pair outside the
// table gives an empty string, which draws nothing.
QString fraction(const QString& digits)
{
    static const struct
    {
        const char* digits;
        char16_t character;
    } fractions[] = {
        {"12", 0x00BD},
        {"14", 0x00BC},
        {"34", 0x00BE},
        {"18", 0x215B},
        {"38", 0x215C},
        {"58", 0x215D},
        {"78", 0x215E},
    };
    for (const auto& f : fractions) {
        if (digits == QLatin1String(f.digits)) {
            return QString(QChar(f.character));
        }
    }
    return QString();
}

// One decoded escape, serving two readers: the layout uses drawn, inner, script, colour and
// letter, StripFormattedText uses plain. Which fields carry a value depends on the kind.
struct Escape
{
    enum Kind {
        Nothing, // draws nothing (and shows plain, if any)
        Text, // drawn is appended to the segment
        Switch, // switch of the sub-state to script
        Digit, // a digit shortcut in script
        ExtraPixel, // one pixel of horizontal space
        Colour, // text colour from here on
        IndexedColour, // text colour from the table, by letter
        StyleOn, // font style on, by letter
        StyleOff, // font style off, by letter
        Ampersand, // "$&"
    };
    Kind kind = Nothing;
    QString drawn;
    QString inner; // a digit shortcut inside its own sub-state
    QString plain;
    FormattedScript script = FormattedScript::Normal;
    QColor colour;
    QChar letter;
};

// The two texts may differ: "$e" draws a single ellipsis character but becomes three dots in plain
// text.
Escape symbol(char16_t drawn, const QString& plain)
{
    Escape e;
    e.kind = Escape::Text;
    e.drawn = QString(QChar(drawn));
    e.plain = plain;
    return e;
}

Escape symbol(char16_t both)
{
    return symbol(both, QString(QChar(both)));
}

// Reads the escape whose code character stands at i and moves i past it and
// its arguments; arguments are taken as far as the text reaches.
Escape readEscape(const QString& text, qsizetype& i)
{
    // There must be a character at i; both callers check for a "$" that ends the text before they
    // come here.
    const QChar code = text.at(i++);
    auto takeArguments = [&](qsizetype count) {
        const QString arguments = text.mid(i, count);
        // Moves by what was really taken, so i cannot run past the end when the text breaks off
        // inside an escape.
        i += arguments.size();
        return arguments;
    };

    Escape e;
    switch (code.unicode()) {
    case '$':
        return symbol(u'$');
    case '^':
    case '_':
    case '~':
        e.kind = Escape::Switch;
        e.script = code == u'^' ? FormattedScript::Superscript
            : code == u'_'      ? FormattedScript::Subscript
                                : FormattedScript::Normal;
        return e;
    case '1':
        e.kind = Escape::Digit;
        e.script = FormattedScript::Superscript;
        // Outside a superscript "$1" stands for a whole exponent, so "m$1" draws m with a raised
        // -1. Inside a superscript just the inner "1" is added, as the sign may already be there.
        e.drawn = QStringLiteral("-1");
        e.inner = e.plain = QStringLiteral("1");
        return e;
    case '2':
    case '3':
        e.kind = Escape::Digit;
        e.script = FormattedScript::Superscript;
        e.drawn = e.inner = e.plain = QString(code);
        return e;
    case '0':
        e.kind = Escape::Digit;
        e.script = FormattedScript::Subscript;
        e.drawn = e.inner = QStringLiteral("0");
        return e;
    case '.':
        e.kind = Escape::ExtraPixel;
        return e;
    case 'c': {
        // Missing digits are filled with zeros on the right, so a text ending in "$cFF" gives
        // FF0000, pure red. Otherwise six characters are consumed whatever they are.
        const QString digits = takeArguments(6).leftJustified(6, u'0');
        e.kind = Escape::Colour;
        e.colour = QColor(hexValue(digits.mid(0, 2)), hexValue(digits.mid(2, 2)), hexValue(digits.mid(4, 2)));
        return e;
    }
    case 'i': {
        const QString letter = takeArguments(1);
        e.kind = Escape::IndexedColour;
        e.letter = letter.isEmpty() ? QChar(u'0') : letter.at(0);
        return e;
    }
    case '+':
    case '*': {
        const QString letter = takeArguments(1);
        e.kind = code == u'+' ? Escape::StyleOn : Escape::StyleOff;
        // A missing letter becomes the null character, which matches no style, so the escape
        // changes nothing.
        e.letter = letter.isEmpty() ? QChar() : letter.at(0);
        return e;
    }
    case 'x':
    case 'u': {
        const int value = hexValue(takeArguments(code == u'x' ? 2 : 4));
        // Control characters are dropped by returning the default kind, Nothing: "$x0D" is 13 and
        // cannot bring a line break into a line that has already been split, while "$x41" is 65
        // and draws A.
        if (value < 32) {
            return e;
        }
        return symbol(char16_t(value));
    }
    case 'f': {
        const QString character = fraction(takeArguments(2).rightJustified(2, u'0'));
        e.kind = Escape::Text;
        e.drawn = e.plain = character;
        return e;
    }
    case 'p':
        return symbol(u'.');
    case 'e':
        return symbol(0x2026, QStringLiteral("..."));
    case 'g':
        return symbol(0x00B0);
    case 'r':
        return symbol(0x00AE);
    case 't':
        return symbol(0x00A9);
    case 'm':
        return symbol(0x2219, QStringLiteral("*"));
    case 'n':
        return symbol(0x2116, QStringLiteral("N"));
    case '=':
        return symbol(0x2248, QStringLiteral("="));
    case '%':
        return symbol(0x2030, QString());
    case 'o':
        return symbol(0x2126, QStringLiteral("Ом"));
    case 's':
        return symbol(0x00B1);
    case '-':
        return symbol(0x2013, QStringLiteral("-"));
    case '<':
        return symbol(u'(');
    case '>':
        return symbol(u')');
    case 'd':
        return symbol(0x2206, QStringLiteral("d"));
    case '&':
        e.kind = Escape::Ampersand;
        return e;
    default:
        // An unknown code is swallowed together with its "$"; the characters after it are ordinary
        // text again.
        return e;
    }
}

// The characters of a text as the engine places them: a surrogate pair stays whole.
QStringList characterUnits(const QString& text)
{
    QStringList units;
    units.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The bound is tested before the next character is read. A surrogate without its partner
        // becomes a unit of its own, so no character is lost and joining the units gives the text
        // back.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            units.append(text.mid(i, 2));
            ++i;
        } else {
            units.append(QString(text.at(i)));
        }
    }
    return units;
}

// ---------------------------------------------------------------------------
// Fonts

int logicalDpiY(const QPaintDevice* device)
{
    // The device the text is meant for decides; the primary screen and then 96 stand in when there
    // is none.
    if (device) {
        return device->logicalDpiY();
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        return qRound(screen->logicalDotsPerInchY());
    }
    return 96;
}

QFont workingFont(const QFont& font)
{
    QFont working = font;
    // The raster family is replaced by its scalable counterpart, whatever the case of the name;
    // any other font passes through unchanged.
    if (working.family().compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0) {
        working.setFamily(QStringLiteral("Microsoft Sans Serif"));
    }
    return working;
}

// The font of superscripts and subscripts: one point smaller, or one pixel
// smaller in the graphics-object flavour.
QFont indexFont(const QFont& font, bool pixelUnits, const QPaintDevice* device)
{
    // A QFont holds its size either in points or in pixels and answers -1 for the other, hence the
    // conversions. At 96 dpi a font of 12 pixels is 12 * 72 / 96 = 9 points and its index font 8
    // points; in pixel units a 9 point font is 12 pixels and its index font 11. The lower limit of
    // 1 is needed because Qt refuses sizes of zero or less.
    const qreal dpi = logicalDpiY(device);
    QFont smaller = font;
    if (pixelUnits) {
        const qreal pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * dpi / 72.0;
        smaller.setPixelSize(std::max(1, qRound(pixels) - 1));
    } else {
        const qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / dpi;
        smaller.setPointSizeF(std::max<qreal>(1.0, points - 1.0));
    }
    return smaller;
}

QFontMetricsF metricsOf(const QFont& font, const QPaintDevice* device)
{
    return device ? QFontMetricsF(font, device) : QFontMetricsF(font);
}

int cellAscent(const QFontMetricsF& metrics)
{
    return qCeil(metrics.ascent());
}

int cellHeight(const QFontMetricsF& metrics)
{
    // Both parts are rounded up separately, as the baseline lies on a whole pixel: 12.2 and 3.1
    // give 13 + 4 = 17, where rounding the sum would give 16 and could cut the descenders.
    return qCeil(metrics.ascent()) + qCeil(metrics.descent());
}

int advanceOf(const QFontMetricsF& metrics, const QString& character)
{
    // Characters are measured one at a time and rounded to whole pixels, so kerning between
    // neighbours is not applied, and the sum of the advances is exactly where the next character
    // is drawn.
    return qRound(metrics.horizontalAdvance(character));
}

// ---------------------------------------------------------------------------
// The formatted engine

class Layouter
{
public:
    // The request is held by reference and must outlive the object. The right edge is the first
    // pixel outside the rectangle, computed in 64 bits because x plus width may exceed an int.
    explicit Layouter(const FormattedTextRequest& request)
        : m_request(request)
        , m_right(qint64(request.rect.x()) + request.rect.width())
    {
    }

    // Lines end at "\r" alone. Since "\n" is removed first, "\r\n" counts as one break and a lone
    // "\n" as none. Heights add up and the widest line gives the width; an empty text yields no
    // runs and a size of 0 by 0.
    FormattedLayout run()
    {
        QString text = m_request.text;
        text.remove(QChar(u'\n'));

        int top = m_request.rect.top();
        int width = 0;
        int height = 0;
        qsizetype pos = 0;
        while (pos < text.size()) {
            const qsizetype cr = text.indexOf(QChar(u'\r'), pos);
            const qsizetype end = cr < 0 ? text.size() : cr;
            qsizetype start = pos;
            // A "\r" at the very end opens no further line: after "a\r" pos equals the size and
            // the loop stops. In "a\r\rb" the empty line in the middle still takes its height.
            pos = cr < 0 ? text.size() : cr + 1;
            // Characters of code 1 at the start of a line are spacing, not text: each pushes the
            // line, and with it the lines below, one pixel down. Two of them add 2 to the total
            // height.
            while (start < end && text.at(start) == QChar(1)) {
                ++start;
                ++top;
                ++height;
            }
            const QSize line = layoutLine(text.mid(start, end - start), top);
            width = std::max(width, line.width());
            top += line.height();
            height += line.height();
            ++m_lineIndex;
        }
        m_layout.size = QSize(width, height);
        return m_layout;
    }

private:
    QSize layoutLine(const QString& line, int top)
    {
        // Font, colour and script start afresh here, so an escape lasts to the end of its line at
        // most; a "$+b" in one line does not make the next one bold.
        m_font = workingFont(m_request.font);
        m_color = m_request.enabled ? m_request.color : grayTextColor();
        // The colour that an unknown "$i" letter returns to. It differs between the two flavours:
        // black in the graphics-object one, otherwise the colour the line began with.
        m_startColor = m_request.gdiPlus ? QColor(Qt::black) : m_color;
        m_lineTop = top;
        m_penX = m_request.startX;
        m_overflow = false;
        m_script = FormattedScript::Normal;
        m_segment.clear();

        const QFontMetricsF metrics = metricsOf(m_font, m_request.device);
        // The height depends on the font and offsets, not on whether the line holds any indexes,
        // which keeps lines evenly spaced. Offsets up to 2 add nothing: with a cell of 16, a top
        // offset of 4 and a bottom offset of 5 the line is 16 + 2 + 3 = 21 high.
        const int height = cellHeight(metrics) + std::max(0, m_request.bottomIndexOffset - 2)
            + std::max(0, m_request.topIndexOffset - 2);
        // Room held back at the right so that the ellipsis still fits after the text has been cut;
        // zero when no ellipsis is wanted.
        m_reserve = m_request.endEllipsis ? advanceOf(metrics, QString(Ellipsis)) + 10 : 0;

        const qsizetype n = line.size();
        qsizetype i = 0;
        // The pen moves when a segment is placed, not while it is collected, so this test sees the
        // width up to the last flush. Leaving the loop with i below n means that text remained
        // unread, which the ellipsis test below relies on.
        while (m_penX + m_reserve < m_right && i < n && !m_overflow) {
            const qsizetype dollar = line.indexOf(QChar(u'$'), i);
            if (dollar < 0) {
                m_segment += line.mid(i);
                i = n;
                break;
            }
            m_segment += line.mid(i, dollar - i);
            i = dollar + 1;
            // A "$" that ends the line is dropped. Here i equals n, so it does not count as cut
            // text.
            if (i >= n) {
                break;
            }
            apply(readEscape(line, i));
        }
        flush();
        if (m_request.endEllipsis && (i < n || m_overflow)) {
            // Both have to be reset before the ellipsis is placed: the overflow flag would make
            // placeSegment return at once, and the reserve would deny it the very room that was
            // kept for it.
            m_reserve = 0;
            m_overflow = false;
            placeSegment(QString(Ellipsis), FormattedScript::Normal);
        }
        // The width is counted from the start position, so alignment does not alter it. Three
        // characters of 7 pixels in one segment give 21, plus 1 after the segment and 1 here, 23
        // in all; an empty line is 1 wide.
        return QSize(int(m_penX - m_request.startX + 1), height);
    }

    // Carries out one escape. A segment takes its font and colour at the moment it is placed, so
    // whatever changes these has to flush the collected text first, or the change would also reach
    // the text before it.
    void apply(const Escape& e)
    {
        switch (e.kind) {
        case Escape::Nothing:
        case Escape::Ampersand:
            break;
        case Escape::Text:
            m_segment += e.drawn;
            break;
        case Escape::Switch:
            // Switching to the script already in force must not flush, as every placed segment
            // costs an extra pixel.
            if (e.script != m_script) {
                flush();
                m_script = e.script;
            }
            break;
        case Escape::Digit:
            // In its own script the digit just joins the segment and the script goes on. In
            // another one it stands alone and the text returns to normal, whatever came before: in
            // "$_a$2b" the a is lowered, the 2 raised and the b normal.
            if (e.script == m_script) {
                m_segment += e.inner;
            } else {
                flush();
                placeSegment(e.drawn, e.script);
                m_script = FormattedScript::Normal;
            }
            break;
        case Escape::ExtraPixel:
            flush();
            // Comes on top of the pixel that ends the segment just flushed.
            ++m_penX;
            break;
        case Escape::Colour:
            flush();
            m_color = e.colour;
            break;
        case Escape::IndexedColour: {
            flush();
            const QColor colour = indexedColor(e.letter);
            m_color = colour.isValid() ? colour : m_startColor;
            break;
        }
        case Escape::StyleOn:
        case Escape::StyleOff: {
            flush();
            const bool on = e.kind == Escape::StyleOn;
            // Styles add up, so bold and italic can be on together until each is switched off or
            // the line ends. An unknown letter changes nothing, though the text before it has
            // already been placed as a segment.
            switch (e.letter.unicode()) {
            case 'b':
                m_font.setBold(on);
                break;
            case 'i':
                m_font.setItalic(on);
                break;
            case 'u':
                m_font.setUnderline(on);
                break;
            case 's':
                m_font.setStrikeOut(on);
                break;
            default:
                break;
            }
            break;
        }
        }
    }

    void flush()
    {
        placeSegment(m_segment, m_script);
        m_segment.clear();
    }

    // Turns collected text into one run at the pen and moves the pen on. Once the line has
    // overflowed nothing more is placed. The segment is taken by value because the accelerator
    // mark is cut out of it.
    void placeSegment(QString segment, FormattedScript script)
    {
        if (m_overflow || segment.isEmpty()) {
            return;
        }
        qsizetype accel = -1;
        if (m_request.showAccelChar) {
            // The first "&" of the segment is the mark and is not drawn; "Sa&ve" becomes "Save"
            // with accel 2, the place of the v. A segment that held nothing but the mark leaves no
            // run and no gap.
            accel = segment.indexOf(QChar(u'&'));
            if (accel >= 0) {
                segment.remove(accel, 1);
                if (segment.isEmpty()) {
                    return;
                }
            }
        }

        const QFont font
            = script == FormattedScript::Normal ? m_font : indexFont(m_font, m_request.gdiPlus, m_request.device);
        const QFontMetricsF metrics = metricsOf(font, m_request.device);
        // The offsets shift the top of the cell within the line. With a top offset of 4 and a
        // bottom offset of 5, normal text sits at 4 - 2 = 2, a superscript at -2 and a subscript
        // at 4 + 5 - 2 = 7, so indexes stand 4 above and 5 below the normal text.
        int offset = m_request.topIndexOffset - 2;
        if (script == FormattedScript::Superscript) {
            offset = -2;
        } else if (script == FormattedScript::Subscript) {
            offset = m_request.topIndexOffset + m_request.bottomIndexOffset - 2;
        }

        FormattedRun run;
        run.line = m_lineIndex;
        run.x = int(m_penX);
        run.top = m_lineTop + offset;
        // The ascent is that of the run's own font, so a smaller index font gets its own baseline
        // instead of sharing the line's.
        run.baseline = run.top + cellAscent(metrics);
        run.script = script;
        run.font = font;
        // A disabled text is grey throughout, whatever its colour escapes say.
        run.color = m_request.enabled ? m_color : grayTextColor();
        if (!m_request.gdiPlus) {
            const QRect& r = m_request.rect;
            // The lower edge is kept at or below the top of the line. For a line that starts under
            // the rectangle the clip would otherwise be invalid, and drawFormattedLayout takes an
            // invalid clip to mean no clipping at all.
            run.clip = QRect(QPoint(r.left(), m_lineTop), QPoint(r.right(), std::max(r.bottom(), m_lineTop)));
        }

        // The accelerator's index counts whole characters, not UTF-16 units.
        const QStringList units = characterUnits(segment);
        // With a surrogate pair before the mark, the UTF-16 position 2 is unit 1. A mark at the
        // end of the segment has no character after it, so no unit matches and this stays -1.
        int accelUnit = -1;
        if (accel >= 0) {
            qsizetype offsetInText = 0;
            for (int u = 0; u < units.size(); ++u) {
                if (offsetInText == accel) {
                    accelUnit = u;
                    break;
                }
                offsetInText += units.at(u).size();
            }
        }

        for (const QString& unit : units) {
            // Tested before the character is added, so one that starts left of the limit is placed
            // whole even if it reaches past it: with the limit at 100 a character at 99 is still
            // accepted.
            if (m_penX + m_reserve >= m_right) {
                m_overflow = true;
                break;
            }
            const int advance = advanceOf(metrics, unit);
            run.text += unit;
            run.advances.append(advance);
            m_penX += advance;
        }
        // One pixel separates neighbouring segments, so splitting a text at an escape makes it
        // slightly wider than the same text in one piece.
        ++m_penX;
        // The marked character may have been cut off by the overflow; then there is nothing to
        // underline.
        if (accelUnit >= 0 && accelUnit < run.advances.size()) {
            run.accelIndex = accelUnit;
        }
        if (!run.text.isEmpty()) {
            m_layout.runs.append(run);
        }
    }

    const FormattedTextRequest& m_request;
    const qint64 m_right;
    FormattedLayout m_layout;
    int m_lineIndex = 0;
    int m_lineTop = 0;
    qint64 m_penX = 0;
    int m_reserve = 0;
    bool m_overflow = false;
    QFont m_font;
    QColor m_color;
    QColor m_startColor;
    FormattedScript m_script = FormattedScript::Normal;
    QString m_segment;
};

// A request for measuring. Its callers use nothing but the resulting size, so the colour can stay
// at its default, and the huge rectangle keeps the text from being cut.
FormattedTextRequest unboundedRequest(const QFont& font, const QString& text, bool showAccelChar, int bottomOffset,
    int topOffset, const QPaintDevice* device)
{
    FormattedTextRequest request;
    request.text = text;
    request.font = font;
    request.rect = QRect(0, 0, UnboundedExtent, UnboundedExtent);
    request.bottomIndexOffset = bottomOffset;
    request.topIndexOffset = topOffset;
    request.showAccelChar = showAccelChar;
    request.device = device;
    return request;
}

// Places a measured block in rect by the alignment; only a left-aligned block
// that does not fit is cut with an ellipsis.
void alignRequest(FormattedTextRequest& request, int width, Qt::Alignment alignment, bool endEllipsis)
{
    const QRect& rect = request.rect;
    const int left = rect.x();
    const int right = rect.x() + rect.width();
    // Right is tested before centre and so wins when both are set. In a rectangle from 0 to 200 a
    // block of 50 starts at 200 - 50 - 1 = 149 when right-aligned and at 100 - 25 = 75 when
    // centred. A block that is too wide starts at the left edge and loses its end instead of its
    // beginning.
    if (alignment & Qt::AlignRight) {
        request.startX = std::max(left, right - width - 1);
        request.endEllipsis = false;
    } else if (alignment & Qt::AlignHCenter) {
        request.startX = std::max(left, (left + right) / 2 - width / 2);
        request.endEllipsis = false;
    } else {
        request.startX = left;
        request.endEllipsis = endEllipsis && width > rect.width();
    }
}

QSize drawAligned(QPainter* painter, FormattedTextRequest request, Qt::Alignment alignment, bool endEllipsis)
{
    // The first pass works on a copy with the same font, offsets and flags, so its width is that
    // of the real text. The ellipsis is off there because the full width is needed to decide
    // whether one is required at all.
    FormattedTextRequest measuring = request;
    measuring.rect = QRect(0, 0, UnboundedExtent, UnboundedExtent);
    measuring.endEllipsis = false;
    const QSize measured = layoutFormattedText(measuring).size;

    alignRequest(request, measured.width(), alignment, endEllipsis);
    const FormattedLayout layout = layoutFormattedText(request);
    drawFormattedLayout(painter, layout);
    // The size of what was drawn, so it is smaller than the measured one when the text was cut.
    return layout.size;
}

// ---------------------------------------------------------------------------
// Plain text

int simpleFlags(Qt::Alignment alignment, bool showAccelChar)
{
    // Measuring and drawing both take their flags from here, which keeps their results in step.
    // There is no word wrap among them, so lines break at line ends alone.
    int flags = Qt::AlignTop | Qt::TextExpandTabs;
    if (alignment & Qt::AlignRight) {
        flags |= Qt::AlignRight;
    } else if (alignment & Qt::AlignHCenter) {
        flags |= Qt::AlignHCenter;
    } else {
        flags |= Qt::AlignLeft;
    }
    if (showAccelChar) {
        flags |= Qt::TextShowMnemonic;
    }
    return flags;
}

QStringList simpleLines(const QString& text)
{
    QString normalized = text;
    // The pair has to be replaced before the single "\r", or each "\r\n" would become two breaks.
    // "a\r\nb\rc" gives three lines.
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QChar(u'\r'), QChar(u'\n'));
    return normalized.split(QChar(u'\n'));
}

// Keeps the last component of a path and cuts the folders before it.
QString pathElided(const QFontMetrics& metrics, const QString& line, int width, int flags)
{
    // Both kinds of slash count, the last one deciding. The tail keeps its separator: with a width
    // of 100 and a tail of 40, the folders are cut to 60 and the file name follows whole.
    const qsizetype separator = std::max(line.lastIndexOf(QChar(u'\\')), line.lastIndexOf(QChar(u'/')));
    if (separator < 0) {
        return metrics.elidedText(line, Qt::ElideMiddle, width, flags);
    }
    const QString tail = line.mid(separator);
    const int tailWidth = metrics.horizontalAdvance(tail);
    // Even the last component does not fit, so the start of the whole line is cut and its end
    // stays readable.
    if (tailWidth >= width) {
        return metrics.elidedText(line, Qt::ElideLeft, width, flags);
    }
    return metrics.elidedText(line.left(separator), Qt::ElideRight, width - tailWidth, flags) + tail;
}

QString elidedSimpleText(const QFontMetrics& metrics, const QString& text, TTextLabelStyle style, int width, int flags)
{
    // Lines are cut one by one because an ellipsis belongs to the line that is too long, not to
    // the whole text. Styles without an ellipsis come back with nothing but their line ends
    // normalised.
    QStringList lines = simpleLines(text);
    if (style == tlsSimpleEndEllipsis || style == tlsSimplePathEllipsis) {
        for (QString& line : lines) {
            // Measured with the drawing flags, so expanded tabs and hidden accelerator marks are
            // counted as they will appear.
            if (metrics.boundingRect(QRect(0, 0, UnboundedExtent, UnboundedExtent), flags, line).width() <= width) {
                continue;
            }
            line = style == tlsSimpleEndEllipsis ? metrics.elidedText(line, Qt::ElideRight, width, flags)
                                                 : pathElided(metrics, line, width, flags);
        }
    }
    return lines.join(QChar(u'\n'));
}

QFontMetrics integerMetricsOf(const QFont& font, const QPaintDevice* device)
{
    return device ? QFontMetrics(font, device) : QFontMetrics(font);
}

} // namespace

// ---------------------------------------------------------------------------

FormattedLayout layoutFormattedText(const FormattedTextRequest& request)
{
    return Layouter(request).run();
}

void drawFormattedLayout(QPainter* painter, const FormattedLayout& layout)
{
    for (const FormattedRun& run : layout.runs) {
        // State is saved for each run because the clips intersect: without the restore one run's
        // clip would also narrow those after it.
        painter->save();
        if (run.clip.isValid()) {
            painter->setClipRect(run.clip, Qt::IntersectClip);
        }
        painter->setPen(run.color);
        painter->setBrush(Qt::NoBrush);
        // Splitting the text the way the layout did gives one unit for each advance, and so the
        // same accelerator index.
        const QStringList units = characterUnits(run.text);
        qreal x = run.x;
        for (int i = 0; i < units.size() && i < run.advances.size(); ++i) {
            if (i == run.accelIndex) {
                QFont underlined = run.font;
                underlined.setUnderline(true);
                painter->setFont(underlined);
            } else {
                painter->setFont(run.font);
            }
            // The point lies on the baseline, and x follows the stored advances instead of the
            // painter's own metrics, so the drawn text takes the width that was measured.
            painter->drawText(QPointF(x, run.baseline), units.at(i));
            x += run.advances.at(i);
        }
        painter->restore();
    }
}

QSize MeasureFormattedText(
    QPainter* painter, const QString& text, bool showAccelChar, int bottomOffset, int topOffset, const QFont* font)
{
    // The painter's device supplies the metrics, so the size fits the place where the text is
    // going to be drawn.
    return MeasureFormattedText(
        font ? *font : painter->font(), text, showAccelChar, bottomOffset, topOffset, painter->device());
}

QSize MeasureFormattedText(const QFont& font, const QString& text, bool showAccelChar, int bottomOffset, int topOffset,
    const QPaintDevice* device)
{
    return layoutFormattedText(unboundedRequest(font, text, showAccelChar, bottomOffset, topOffset, device)).size;
}

QSize MeasureFormattedTextGP(const QFont& font, const QString& text, int bottomOffset, int topOffset,
    bool showAccelChar, const QPaintDevice* device)
{
    FormattedTextRequest request = unboundedRequest(font, text, showAccelChar, bottomOffset, topOffset, device);
    // Matters for the size through the index fonts, which are then reduced by a pixel instead of a
    // point.
    request.gdiPlus = true;
    return layoutFormattedText(request).size;
}

QSize DrawFormattedTextAligned(QPainter* painter, const QString& text, const QRect& rect, int bottomOffset,
    int topOffset, const QFont* font, bool showAccelChar, bool enabled, bool endEllipsis, Qt::Alignment alignment)
{
    FormattedTextRequest request;
    request.text = text;
    // Font and colour come from the painter unless a font is given, so the caller has to set the
    // pen before the call.
    request.font = font ? *font : painter->font();
    request.color = painter->pen().color();
    request.rect = rect;
    request.bottomIndexOffset = bottomOffset;
    request.topIndexOffset = topOffset;
    request.showAccelChar = showAccelChar;
    request.enabled = enabled;
    request.device = painter->device();
    return drawAligned(painter, request, alignment, endEllipsis);
}

QSize DrawFormattedTextAlignedGP(QPainter* painter, const QFont& font, const QColor& textColor, int bottomOffset,
    int topOffset, bool showAccelChar, bool enabled, bool endEllipsis, Qt::Alignment alignment, const QRect& rect,
    const QString& text)
{
    FormattedTextRequest request;
    request.text = text;
    request.font = font;
    request.color = textColor;
    request.rect = rect;
    request.bottomIndexOffset = bottomOffset;
    request.topIndexOffset = topOffset;
    request.showAccelChar = showAccelChar;
    request.enabled = enabled;
    // Besides the pixel-sized index fonts, this leaves the runs without a clip and makes black the
    // colour that unknown colour letters fall back to.
    request.gdiPlus = true;
    request.device = painter->device();
    return drawAligned(painter, request, alignment, endEllipsis);
}

QSize MeasureSimpleText(const QString& text, TTextLabelStyle style, const QFont& font, bool showAccelChar,
    Qt::Alignment alignment, const QRect& rect, const QPaintDevice* device)
{
    const QFontMetrics metrics = integerMetricsOf(font, device);
    const int flags = simpleFlags(alignment, showAccelChar);
    // The text is measured whole, before any ellipsis is applied, so a caller can tell that it
    // does not fit.
    const QRect bounds = metrics.boundingRect(rect, flags, simpleLines(text).join(QChar(u'\n')));
    return QSize(bounds.width() + 2, bounds.height());
}

QSize DrawSimpleText(const QString& text, TTextLabelStyle style, QPainter* painter, bool measureOnly,
    bool showAccelChar, bool enabled, Qt::Alignment alignment, const QRect& rect)
{
    if (measureOnly) {
        return MeasureSimpleText(text, style, painter->font(), showAccelChar, alignment, rect, painter->device());
    }
    const int flags = simpleFlags(alignment, showAccelChar);
    const QString shown
        = elidedSimpleText(integerMetricsOf(painter->font(), painter->device()), text, style, rect.width(), flags);
    if (enabled) {
        painter->drawText(rect, flags, shown);
    } else {
        painter->save();
        // A disabled text looks engraved: the light copy goes first, one pixel right and down, and
        // the dark one over it. In the reverse order the light copy would cover the text.
        painter->setPen(systemColor(QPalette::Active, QPalette::Light));
        painter->drawText(rect.translated(1, 1), flags, shown);
        painter->setPen(systemColor(QPalette::Active, QPalette::Dark));
        painter->drawText(rect, flags, shown);
        painter->restore();
    }
    // After drawing, the answer is the size of the rectangle, not of the text; the text's own size
    // comes from the measuring branch above.
    return QSize(rect.width() + 2, rect.height());
}

void MeasureStyledText(const QString& text, TTextLabelStyle style, const QFont& font, QSize& size, int bottomOffset,
    int topOffset, bool showAccelChar, Qt::Alignment alignment, const QRect& rect, const QPaintDevice* device)
{
    try {
        // The order of the enumeration decides: styles up to tlsFormattedEndEllipsis are
        // formatted, those after it simple. DrawStyledText and the label's tool tip rely on the
        // same order, so a new style has to go on the proper side.
        if (style > tlsFormattedEndEllipsis) {
            size = MeasureSimpleText(text, style, font, showAccelChar, alignment, rect, device);
        } else {
            size = MeasureFormattedText(font, text, showAccelChar, bottomOffset, topOffset, device);
        }
    } catch (...) {
        // A caption that cannot be measured keeps the size the caller had.
    }
}

void DrawStyledText(const QString& text, TTextLabelStyle style, QPainter* painter, bool transparent, int bottomOffset,
    int topOffset, bool showAccelChar, bool enabled, Qt::Alignment alignment, const QRect& rect, const QWidget* window)
{
    // An opaque text first covers its rectangle with the background of the window's parent, or,
    // without one, with the colour of the painter's brush. The label takes the second way.
    if (!transparent) {
        const QWidget* parent = window ? window->parentWidget() : nullptr;
        if (parent) {
            painter->fillRect(rect, parent->palette().brush(parent->backgroundRole()));
        } else {
            painter->fillRect(rect, QBrush(painter->brush().color()));
        }
    }
    if (style > tlsFormattedEndEllipsis) {
        DrawSimpleText(text, style, painter, false, showAccelChar, enabled, alignment, rect);
    } else {
        DrawFormattedTextAligned(painter, text, rect, bottomOffset, topOffset, nullptr, showAccelChar, enabled,
            style == tlsFormattedEndEllipsis, alignment);
    }
}

// Follows the escapes as the layout does but keeps only their plain forms: "H$_2$~O" becomes
// "H2O". Ordinary "&" marks and line breaks stay in the result. Dropping "$&" keeps a literal
// ampersand from being read as an accelerator mark.
QString StripFormattedText(const QString& text, bool dropEscapedAmpersands)
{
    QString plain;
    plain.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype dollar = text.indexOf(QChar(u'$'), i);
        if (dollar < 0) {
            plain += QStringView(text).mid(i);
            break;
        }
        plain += QStringView(text).mid(i, dollar - i);
        i = dollar + 1;
        if (i >= n) {
            break;
        }
        const Escape e = readEscape(text, i);
        if (e.kind == Escape::Ampersand) {
            if (!dropEscapedAmpersands) {
                plain += QChar(u'&');
            }
        } else {
            plain += e.plain;
        }
    }
    return plain;
}

// ---------------------------------------------------------------------------
// TTextLabel

TTextLabel::TTextLabel(QWidget* parent)
    : QWidget(parent)
{
    // A starting size; adjust() replaces it with the measured one while the label sizes itself.
    resize(65, 17);
}

TTextLabel::TTextLabel(const QString& caption, QWidget* parent)
    : TTextLabel(parent)
{
    setCaption(caption);
}

TTextLabel::~TTextLabel() = default;

void TTextLabel::setCaption(const QString& caption)
{
    if (caption == m_caption) {
        return;
    }
    m_caption = caption;
    // The accelerator letter is part of the caption, so the old shortcut has to go along with the
    // old text.
    updateShortcut();
    adjustAndRepaint();
}

void TTextLabel::setAlignment(Qt::Alignment alignment)
{
    if (alignment == m_alignment) {
        return;
    }
    m_alignment = alignment;
    // Alignment moves the text inside the label without changing its measured size, so a repaint
    // is enough.
    update();
}

void TTextLabel::setAutoSize(bool autoSize)
{
    if (autoSize == m_autoSize) {
        return;
    }
    m_autoSize = autoSize;
    adjust();
}

void TTextLabel::setAutoHint(bool autoHint)
{
    if (autoHint == m_autoHint) {
        return;
    }
    m_autoHint = autoHint;
    adjust();
}

void TTextLabel::setStyle(TTextLabelStyle style)
{
    if (style == m_style) {
        return;
    }
    m_style = style;
    adjustAndRepaint();
}

void TTextLabel::setShowAccelChar(bool show)
{
    if (show == m_showAccelChar) {
        return;
    }
    m_showAccelChar = show;
    updateShortcut();
    adjustAndRepaint();
}

void TTextLabel::setFocusControl(QWidget* control)
{
    if (control == m_focusControl) {
        return;
    }
    if (m_focusControl) {
        // Without this the death of a former control would still run the handler below and clear
        // the pointer to the present one.
        disconnect(m_focusControl, &QObject::destroyed, this, nullptr);
    }
    m_focusControl = control;
    if (control) {
        // The pointer is a plain one, so it has to be cleared when the control goes. It is nulled
        // before updateShortcut, which then releases the key without grabbing it again. With the
        // label as context the connection ends with the label.
        connect(control, &QObject::destroyed, this, [this] {
            m_focusControl = nullptr;
            updateShortcut();
        });
    }
    updateShortcut();
}

void TTextLabel::setTopIndexOffset(int offset)
{
    if (offset == m_topIndexOffset) {
        return;
    }
    m_topIndexOffset = offset;
    adjustAndRepaint();
}

void TTextLabel::setBottomIndexOffset(int offset)
{
    if (offset == m_bottomIndexOffset) {
        return;
    }
    m_bottomIndexOffset = offset;
    adjustAndRepaint();
}

void TTextLabel::setTransparent(bool transparent)
{
    if (transparent == m_transparent) {
        return;
    }
    m_transparent = transparent;
    // Tells Qt that the label paints every pixel itself, so nothing is erased beforehand. That
    // holds while DrawStyledText fills the background of an opaque label; a transparent one needs
    // what lies behind it.
    setAttribute(Qt::WA_OpaquePaintEvent, !transparent);
    update();
}

QColor TTextLabel::color() const
{
    return palette().color(backgroundRole());
}

void TTextLabel::setColor(const QColor& color)
{
    QPalette pal = palette();
    pal.setColor(backgroundRole(), color);
    setPalette(pal);
    update();
}

QSize TTextLabel::measuredSize() const
{
    // Starts from the present size, which is what remains if the measuring fails. The width is
    // unbounded, so the result is the room the whole caption needs, not what the label happens to
    // have.
    QSize size(width(), height());
    MeasureStyledText(m_caption, m_style, font(), size, m_bottomIndexOffset, m_topIndexOffset, m_showAccelChar,
        m_alignment, QRect(0, 0, UnboundedExtent, height()), this);
    return size;
}

QSize TTextLabel::sizeHint() const
{
    return measuredSize();
}

QSize TTextLabel::minimumSizeHint() const
{
    // A label that sizes itself insists on its whole caption; one of fixed size may be squeezed by
    // a layout and then relies on its ellipsis or tool tip.
    return m_autoSize ? measuredSize() : QWidget::minimumSizeHint();
}

void TTextLabel::adjust()
{
    // The resize below can lead back here through resizeEvent; the flag stops that round. The
    // rollback object resets it on every way out, including an exception.
    if (m_adjusting) {
        return;
    }
    const QScopedValueRollback guard(m_adjusting, true);
    try {
        const QSize measured = measuredSize();
        if (m_autoSize) {
            resize(measured);
            if (m_autoHint) {
                setToolTip(QString());
            }
        } else if (m_autoHint) {
            // The hint is wanted just when part of the caption is hidden, in either direction. A
            // formatted caption is shown there without its escapes, as a tool tip would display
            // them literally.
            if (width() >= measured.width() && height() >= measured.height()) {
                setToolTip(QString());
            } else {
                setToolTip(m_style <= tlsFormattedEndEllipsis ? StripFormattedText(m_caption, true) : m_caption);
            }
        }
        // Layouts cache the size hint and have to be told that it may have changed.
        updateGeometry();
    } catch (...) {
        // A label that cannot size itself keeps its bounds; painting still shows what fits.
    }
}

void TTextLabel::adjustAndRepaint()
{
    adjust();
    update();
}

void TTextLabel::updateShortcut()
{
    // The old grab is released first in every case, so the label holds at most one shortcut; an id
    // of 0 means none.
    if (m_shortcutId != 0) {
        releaseShortcut(m_shortcutId);
        m_shortcutId = 0;
    }
    if (!m_showAccelChar || !m_focusControl) {
        return;
    }
    // "&Save" gives Alt+S; a caption without a mark gives an empty sequence and nothing is
    // grabbed.
    const QKeySequence sequence = QKeySequence::mnemonic(StripFormattedText(m_caption, true));
    if (!sequence.isEmpty()) {
        m_shortcutId = grabShortcut(sequence);
    }
}

bool TTextLabel::event(QEvent* event)
{
    if (event->type() == QEvent::Shortcut) {
        auto* shortcut = static_cast<QShortcutEvent*>(event);
        if (shortcut->shortcutId() == m_shortcutId && m_shortcutId != 0) {
            if (m_focusControl && isEnabled() && m_showAccelChar && m_focusControl->isEnabled()
                && m_focusControl->isVisible()) {
                m_focusControl->setFocus(Qt::ShortcutFocusReason);
            }
            // The label's own shortcut counts as handled even if the control is disabled or hidden
            // and cannot take the focus.
            return true;
        }
    } else if (event->type() == QEvent::ParentChange) {
        // A new parent may hand down another font, which changes the measured size.
        adjust();
    }
    return QWidget::event(event);
}

void TTextLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        adjustAndRepaint();
    } else if (event->type() == QEvent::EnabledChange) {
        // Enabling changes the colours, not the metrics, so the size can stay.
        update();
    }
}

void TTextLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Brush and pen carry the colours into DrawStyledText: the brush is the background, used
    // because no window is passed, the pen the text colour.
    painter.setBrush(color());
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    DrawStyledText(m_caption, m_style, &painter, m_transparent, m_bottomIndexOffset, m_topIndexOffset, m_showAccelChar,
        isEnabled(), m_alignment, rect(), nullptr);
}

void TTextLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A label that sizes itself returns to its measured size here; one of fixed size gets its tool
    // tip checked against the new bounds.
    adjust();
}

void TTextLabel::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
    }
}

void TTextLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_pressed) {
        // Reset before the click is reported, as a slot may run an event loop of its own and find
        // the label still pressed. A release outside the label ends the press without a click.
        m_pressed = false;
        if (rect().contains(event->position().toPoint())) {
            click();
        }
    }
}

void TTextLabel::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    Q_EMIT mouseEnter();
}

void TTextLabel::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    Q_EMIT mouseLeave();
}

void TTextLabel::click()
{
    Q_EMIT clicked();
    // The control is tested after the signal, because a slot may have disabled, hidden or
    // destroyed it; in the last case the pointer is already null.
    if (m_focusControl && isEnabled() && m_focusControl->isEnabled() && m_focusControl->isVisible()) {
        m_focusControl->setFocus(Qt::MouseFocusReason);
    }
}

/*
 * Checks text with "$" escapes at three levels: how a string turns into runs, how those runs are
 * measured and painted, and how TTextLabel builds on both. Parsing tests fill a
 * FormattedTextRequest, hand it to layoutFormattedText and mostly compare the runs in a short
 * written form. Expected sizes are worked out from font metrics at run time, so they follow the
 * installed font instead of fixed numbers. Drawing tests paint into white images and compare whole
 * pictures or the bounds of the ink. Label tests need a running QApplication, and many put their
 * labels in a window whose font the labels inherit.
 */
#include "sx/controls/FrmtText.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QtMath>

#include <gtest/gtest.h>

namespace {

// Every picture and measure below uses a family that the machine has, at a
// pixel size, so that results do not depend on the screen's resolution.
QFont testFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    return font;
}

QFont indexTestFont()
{
    // One point smaller at the offscreen screen's 96 dpi.
    QFont font(QStringLiteral("DejaVu Sans"));
    // 13 pixels at 96 dpi are 13 * 72 / 96 = 9.75 points, so this font has 8.75 points. The size
    // is set in points because the step down is one point; 12 pixels would be 9 points and measure
    // differently.
    font.setPointSizeF(13 * 72.0 / 96.0 - 1.0);
    return font;
}

// Rounds the advance of each character by itself and then adds, so kerning and fractions carried
// across letters play no part. Two letters of 7.4 pixels give 7 + 7 = 14, where rounding the sum
// would give 15. It walks UTF-16 units, so pass it only text without surrogate pairs.
int advance(const QFont& font, const QString& text)
{
    const QFontMetricsF metrics(font);
    int width = 0;
    for (QChar c : text) {
        width += qRound(metrics.horizontalAdvance(QString(c)));
    }
    return width;
}

// Ascent and descent are rounded up separately, which can give one pixel more than rounding their
// sum: 12.1 and 3.1 give 13 + 4 = 17, not 16.
int cellHeight(const QFont& font)
{
    const QFontMetricsF metrics(font);
    return qCeil(metrics.ascent()) + qCeil(metrics.descent());
}

// describe() leaves this colour out, so it must differ from every colour the escapes in the tests
// can set. Black would not do: the "$i0" cases expect "#000000" to be written out.
const QColor StartColour(10, 20, 30);

// The rectangle is far larger than any test text, so the runs depend on the parser alone and not
// on the room available.
FormattedLayout layoutOf(const QString& text, bool showAccelChar = false)
{
    FormattedTextRequest request;
    request.text = text;
    request.font = testFont();
    request.color = StartColour;
    request.rect = QRect(0, 0, 100000, 100000);
    request.showAccelChar = showAccelChar;
    return layoutFormattedText(request);
}

// A run in short: "^" or "_" for the sub-state, the text, then what differs
// from the plain starting state.
QString describe(const FormattedRun& run)
{
    QString d;
    if (run.script == FormattedScript::Superscript) {
        d += u'^';
    } else if (run.script == FormattedScript::Subscript) {
        d += u'_';
    }
    // The suffixes follow in a fixed order: colour, +b, +i, +u, +s, accelerator, line. The strings
    // in the parse table must keep that order, as in "S +i +u +s".
    d += run.text;
    if (run.color != StartColour) {
        d += u' ' + run.color.name();
    }
    if (run.font.bold()) {
        d += QLatin1String(" +b");
    }
    if (run.font.italic()) {
        d += QLatin1String(" +i");
    }
    if (run.font.underline()) {
        d += QLatin1String(" +u");
    }
    if (run.font.strikeOut()) {
        d += QLatin1String(" +s");
    }
    // A negative index means that the run has no accelerator. Otherwise the number is the position
    // of the marked letter in the run's own text, after the ampersand has been taken out.
    if (run.accelIndex >= 0) {
        d += QLatin1String(" &") + QString::number(run.accelIndex);
    }
    // Lines count from 0 and the first is not written, so "L1" marks a run on the second line.
    if (run.line > 0) {
        d += QLatin1String(" L") + QString::number(run.line);
    }
    return d;
}

// Turns a layout into plain strings, so that one comparison covers text, style and order, and a
// failing case prints runs that can be read.
QStringList runsOf(const QString& text, bool showAccelChar = false)
{
    QStringList runs;
    for (const FormattedRun& run : layoutOf(text, showAccelChar).runs) {
        runs.append(describe(run));
    }
    return runs;
}

// One row of the parse table. The flag defaults to false, so only rows that test accelerators name
// a third value. The text ends at its first zero unit, because fromUtf16 is called without a
// length.
struct ParseCase
{
    const char16_t* text;
    QStringList runs;
    bool showAccelChar = false;
};

// Taken from the application's palette when called, because the disabled text colour depends on
// the style in use. The name has the form "#rrggbb", which is also how describe() writes colours.
QString grayHex()
{
    return QGuiApplication::palette().color(QPalette::Disabled, QPalette::WindowText).name();
}



} // namespace

// ---------------------------------------------------------------------------
// Parsing: which runs a text turns into

TEST(FrmtTextParse, EveryEscapeGivesItsRuns)
{
    // Neighbouring text with the same state joins into one run: in "m$^2$2" the second 2 finds the
    // superscript already on, giving "^22". Malformed input is part of the contract: in
    // "$cGG00FFx" the bad pair GG counts as 00, so x turns #0000ff, while "$iZ" keeps the colour
    // it finds. Character codes below the space draw nothing, and a lone "\n" is dropped where
    // "\r\n" starts a line. With accelerators on, "F&ile &Ok" gives "File &Ok &1": the first
    // ampersand marks the letter at index 1 and the second stays as text.
    const ParseCase cases[] = {
        {u"abc", {"abc"}},
        {u"", {}},
        {u"100$$", {"100$"}},
        {u"abc$", {"abc"}},
        {u"a$qb$Zc", {"abc"}},
        {u"H$_2$~O", {"H", "_2", "O"}},
        {u"m$2", {"m", "^2"}},
        {u"m$3x", {"m", "^3", "x"}},
        {u"m$^2$2", {"m", "^22"}},
        {u"с$1", {"с", "^-1"}},
        {u"$^a$1b", {"^a1b"}},
        {u"a$0b", {"a", "_0", "b"}},
        {u"$_a$0$~b", {"_a0", "b"}},
        {u"$_a$2b", {"_a", "^2", "b"}},
        {u"$^a$^b$~c$~d", {"^ab", "cd"}},
        {u"a$.b", {"a", "b"}},
        {u"a$cFF0000b", {"a", "b #ff0000"}},
        {u"$cGG00FFx", {"x #0000ff"}},
        {u"$c0000FFx$c", {"x #0000ff"}},
        {u"$ic5$i0x", {"5 #ff0000", "x #000000"}},
        {u"$i9a$iZb", {"a #0000ff", "b"}},
        {u"$i1a$i2b$i3c$i4d$i5e$i6f$i7g$i8h",
            {"a #000080", "b #008000", "c #008080", "d #800000", "e #800080", "f #808000", "g #808080", "h #c0c0c0"}},
        {u"$iaa$ibb$idd$iee$iff", {"a #00ff00", "b #00ffff", "d #ff00ff", "e #ffff00", "f #ffffff"}},
        {u"$ic$iXx", {"x"}},
        {u"$ixy", {"y"}},
        {u"$+bBold$*b plain", {"Bold +b", " plain"}},
        {u"$+iI$+uU$+sS$*i$*u$*sN", {"I +i", "U +i +u", "S +i +u +s", "N"}},
        {u"$+zq", {"q"}},
        {u"$x41$u00D8$u0416", {"AØЖ"}},
        {u"$x1F$u0009$x4", {}},
        {u"$u41", {"A"}},
        {u"$u00D8$_1$~:", {"Ø", "_1", ":"}},
        {u"$f12$f14$f34$f18$f38$f58$f78$f99$f1", {"½¼¾⅛⅜⅝⅞"}},
        {u"$p$e$g$r$t$m$n$=$%$o$s$-$<$>$d", {".…°®©∙№≈‰\u2126±–()∆"}},
        {u"a$&b", {"ab"}},
        {u"a\r\nb", {"a", "b L1"}},
        {u"a\nb", {"ab"}},
        {u"&File", {"&File"}},
        {u"&File", {"File &0"}, true},
        {u"F&ile &Ok", {"File &Ok &1"}, true},
        {u"&&", {"& &0"}, true},
        {u"a&", {"a"}, true},
        {u"$&File", {"File"}, true},
        {u"$^&x", {"^x &0"}, true},
    };
    // The source text is added to the failure message, since the line number is the same for every
    // row of the table.
    for (const ParseCase& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(runsOf(text, c.showAccelChar), c.runs) << text.toStdString();
    }
    EXPECT_EQ(runsOf(QStringLiteral("$ic")), QStringList {}) << "a colour alone draws nothing";
    // This grey is known only at run time, so the expected run is put together from the palette
    // and not written as a fixed colour name.
    EXPECT_EQ(runsOf(QStringLiteral("$igx")), QStringList {QStringLiteral("x ") + grayHex()});
}

TEST(FrmtTextParse, SurrogatePairsStayWhole)
{
    // U+1D70B takes two UTF-16 units, so the string has four units but must give three advances.
    // Splitting the pair would give four, and each half would be drawn as a broken character.
    const FormattedLayout layout = layoutOf(QStringLiteral("x") + QString::fromUcs4(U"\U0001D70B") + u'y');
    ASSERT_EQ(layout.runs.size(), 1);
    EXPECT_EQ(layout.runs.at(0).advances.size(), 3);
}

TEST(FrmtTextParse, ColourArgumentsArePaddedOnTheRight)
{
    // "$c00FF" reads "00FF00". Its colour shows on the ellipsis: the letters
    // overflow when "$c" flushes them, and the ellipsis is drawn after it.
    FormattedTextRequest request;
    request.text = QStringLiteral("abcdefghijklmnopqrstuvwxyz$c00FF");
    request.font = testFont();
    request.color = StartColour;
    // 26 letters at 13 pixels cannot fit in 80 pixels, which is what forces the ellipsis run that
    // carries the new colour.
    request.rect = QRect(0, 0, 80, 20);
    request.endEllipsis = true;
    const FormattedLayout layout = layoutFormattedText(request);
    ASSERT_EQ(layout.runs.size(), 2);
    EXPECT_EQ(layout.runs.at(0).color, StartColour);
    EXPECT_EQ(layout.runs.at(1).text, QStringLiteral("…"));
    EXPECT_EQ(layout.runs.at(1).color, QColor(0, 255, 0));
}

TEST(FrmtTextParse, DisabledTextIgnoresColoursAndIsGrey)
{
    FormattedTextRequest request;
    // The colour escapes still end a run even though their colours are ignored: "a", "5", "b" and
    // "c" stay four separate runs, each of them grey.
    request.text = QStringLiteral("a$ic5$cFF00FFb$i0c");
    request.font = testFont();
    request.color = StartColour;
    request.rect = QRect(0, 0, 1000, 100);
    request.enabled = false;
    const FormattedLayout layout = layoutFormattedText(request);
    ASSERT_EQ(layout.runs.size(), 4);
    for (const FormattedRun& run : layout.runs) {
        EXPECT_EQ(run.color.name(), grayHex()) << run.text.toStdString();
    }
}

TEST(FrmtTextParse, GraphicsFlavourFallsBackToBlackAndDoesNotClip)
{
    FormattedTextRequest request;
    // An unknown index such as "$iZ" sets black in this mode, whereas the parse table shows it
    // keeping the current colour without gdiPlus. The trailing "$_2" is there to check the index
    // font, which goes from 13 to 12 pixels here.
    request.text = QStringLiteral("$ic5$iZx$_2");
    request.font = testFont();
    request.color = StartColour;
    request.rect = QRect(0, 0, 1000, 100);
    request.gdiPlus = true;
    const FormattedLayout layout = layoutFormattedText(request);
    ASSERT_EQ(layout.runs.size(), 3);
    EXPECT_EQ(layout.runs.at(0).color, QColor(Qt::red));
    EXPECT_EQ(layout.runs.at(1).color, QColor(Qt::black));
    EXPECT_FALSE(layout.runs.at(1).clip.isValid());
    EXPECT_EQ(layout.runs.at(2).font.pixelSize(), 12) << "indexes are one pixel smaller";
}

TEST(FrmtTextParse, MsSansSerifIsReplaced)
{
    FormattedTextRequest request;
    request.text = QStringLiteral("x");
    // The name is given in lower case, so the match must ignore case. QFont::family() returns the
    // requested name, so the test passes even where neither font is installed.
    request.font = QFont(QStringLiteral("ms sans serif"));
    request.rect = QRect(0, 0, 1000, 100);
    const FormattedLayout layout = layoutFormattedText(request);
    ASSERT_EQ(layout.runs.size(), 1);
    EXPECT_EQ(layout.runs.at(0).font.family(), QStringLiteral("Microsoft Sans Serif"));
}

// ---------------------------------------------------------------------------
// Plain text

TEST(FrmtTextStrip, EveryEscapeHasItsPlainForm)
{
    // The plain form is not simply the drawn text without its styling. "$e" becomes three dots,
    // "$o" the two letters "Ом" and "$m" an asterisk, where the layout draws one special character
    // for each. "с$1" gives "с1" though the drawn index is "-1", and "$0" leaves nothing though it
    // draws a subscript 0. Ordinary ampersands and line breaks pass through unchanged.
    const struct
    {
        const char16_t* text;
        const char16_t* plain;
    } cases[] = {
        {u"", u""},
        {u"abc", u"abc"},
        {u"100$$", u"100$"},
        {u"abc$", u"abc"},
        {u"H$_2$~O", u"H2O"},
        {u"m$^2$~", u"m2"},
        {u"с$1 m$2 m$3 x$0", u"с1 m2 m3 x"},
        {u"a$.b", u"ab"},
        {u"$cFF0000red$c00FF", u"red"},
        {u"$ic5$i0", u"5"},
        {u"$+bBold$*b plain", u"Bold plain"},
        {u"$x41$u00D8$x1F$u0009", u"AØ"},
        {u"$u00D8$_1$~:", u"Ø1:"},
        {u"$f12$f99$f78", u"½⅞"},
        {u"$p$e$g$r$t$m$n$=$%$o$s$-$<$>$d", u"....°®©*N=Ом±-()d"},
        {u"$q$Z", u""},
        {u"&File\r\n$&x", u"&File\r\nx"},
        {u"К$_э$~, мм:", u"Кэ, мм:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StripFormattedText(QString::fromUtf16(c.text), true), QString::fromUtf16(c.plain))
            << QString::fromUtf16(c.text).toStdString();
    }
}

TEST(FrmtTextStrip, EscapedAmpersandIsKeptOnRequest)
{
    // The second argument decides what "$&" leaves behind: false turns it into a bare ampersand,
    // true removes it altogether.
    EXPECT_EQ(StripFormattedText(QStringLiteral("a$&b"), false), QStringLiteral("a&b"));
    EXPECT_EQ(StripFormattedText(QStringLiteral("a$&b"), true), QStringLiteral("ab"));
}

// ---------------------------------------------------------------------------
// Measuring

TEST(FrmtTextMeasure, EmptyTextIsZeroByZero)
{
    // No text means no line at all, so even the height is zero. A single "\r" is different: it
    // makes one empty line with the full height of the font.
    EXPECT_EQ(MeasureFormattedText(testFont(), QString(), false), QSize(0, 0));
}

TEST(FrmtTextMeasure, WidthCountsCharactersSegmentsAndTheLine)
{
    const QFont font = testFont();
    const int height = cellHeight(font);
    // Each drawn segment adds one pixel after it, each line one more.
    EXPECT_EQ(MeasureFormattedText(font, QStringLiteral("abc"), false), QSize(advance(font, "abc") + 2, height));
    // Two segments and the line account for three pixels; the fourth comes from "$." itself.
    EXPECT_EQ(MeasureFormattedText(font, QStringLiteral("a$.b"), false).width(), advance(font, "ab") + 4);
    // "$~" changes nothing outside an index, so "ab" stays one segment, and "$ib" with no text
    // after it adds no segment. That leaves one pixel for "ab" and one for the line.
    EXPECT_EQ(MeasureFormattedText(font, QStringLiteral("a$~b$ib"), false).width(), advance(font, "ab") + 2);
    // Three segments and the line make the 4. The digit is measured in the smaller index font, so
    // its width cannot be taken from the main one.
    EXPECT_EQ(MeasureFormattedText(font, QStringLiteral("H$_2$~O"), false).width(),
        advance(font, "HO") + advance(indexTestFont(), "2") + 4);
    QFont bold = font;
    bold.setBold(true);
    EXPECT_EQ(MeasureFormattedText(font, QStringLiteral("$+bB"), false).width(), advance(bold, "B") + 2);
}

TEST(FrmtTextMeasure, LinesStackAndEmptyLinesAreOnePixelWide)
{
    const QFont font = testFont();
    const int height = cellHeight(font);
    // Two empty lines and "abc" make three heights, and the widest line sets the width.
    EXPECT_EQ(
        MeasureFormattedText(font, QStringLiteral("\r\rabc"), false), QSize(advance(font, "abc") + 2, 3 * height));
    // An empty line has no segment, so only the one pixel for the line is left. A "\r" closes the
    // line it stands on and opens no new one by itself, which is why "abc\r" below is still one
    // line high.
    EXPECT_EQ(MeasureFormattedText(font, QStringLiteral("\r"), false), QSize(1, height));
    EXPECT_EQ(MeasureFormattedText(font, QStringLiteral("abc\r"), false), QSize(advance(font, "abc") + 2, height));
    EXPECT_EQ(
        MeasureFormattedText(font, QStringLiteral("ab\r\nabcd"), false), QSize(advance(font, "abcd") + 2, 2 * height));
    EXPECT_EQ(MeasureFormattedText(font, QStringLiteral("ab\nab"), false).height(), height);
}

TEST(FrmtTextMeasure, LeadingControlCharacterMovesTheLineDown)
{
    const QFont font = testFont();
    const int height = cellHeight(font);
    // Each leading control character lowers its line by one pixel, so two of them add 2 to the
    // height. The literal is split in two because a hex escape in C++ swallows every hex digit
    // that follows: "\x01ab" would be read as one escape and not as a control character before
    // "ab".
    EXPECT_EQ(MeasureFormattedText(font,
                  QStringLiteral("\x01\x01"
                                 "ab"),
                  false),
        QSize(advance(font, "ab") + 2, height + 2));
    const FormattedLayout layout = layoutOf(QStringLiteral("a\r\x01"
                                                           "b"));
    ASSERT_EQ(layout.runs.size(), 2);
    EXPECT_EQ(layout.runs.at(1).top, height + 1);
}

TEST(FrmtTextMeasure, IndexOffsetsAboveTwoAddToTheHeight)
{
    const QFont font = testFont();
    // The bottom offset comes first and the top offset second. The height grows by what each
    // exceeds 2: 5 gives 3 and 4 gives 2. Offsets of 0 and 1, as in the next check, do not make
    // the line lower than the font.
    EXPECT_EQ(MeasureFormattedText(font, QStringLiteral("x"), false, 5, 4).height(), cellHeight(font) + 3 + 2);
    EXPECT_EQ(MeasureFormattedText(font, QStringLiteral("x"), false, 0, 1).height(), cellHeight(font));
}

TEST(FrmtTextMeasure, IndexesSitAtTheirOffsets)
{
    FormattedTextRequest request;
    request.text = QStringLiteral("H$_2$~O$^3");
    request.font = testFont();
    request.rect = QRect(0, 10, 1000, 100);
    request.bottomIndexOffset = 3;
    request.topIndexOffset = 4;
    const FormattedLayout layout = layoutFormattedText(request);
    ASSERT_EQ(layout.runs.size(), 4);
    // With the rectangle at y = 10 and a top offset of 4, normal text starts at 12. The subscript
    // lies 3 lower, at 15, and the superscript 4 higher, at 8, which is above the rectangle's own
    // top.
    EXPECT_EQ(layout.runs.at(0).top, 10 + 4 - 2);
    EXPECT_EQ(layout.runs.at(1).top, 10 + 4 + 3 - 2);
    EXPECT_EQ(layout.runs.at(2).top, 10 + 4 - 2);
    EXPECT_EQ(layout.runs.at(3).top, 10 - 2);
    EXPECT_NEAR(layout.runs.at(1).font.pointSizeF(), indexTestFont().pointSizeF(), 0.001);
}

TEST(FrmtTextMeasure, AcceleratorsAreMeasuredWithoutTheirAmpersand)
{
    const QFont font = testFont();
    // When accelerators are shown the ampersand takes no width; otherwise it is measured like any
    // other character.
    EXPECT_EQ(MeasureFormattedText(font, QStringLiteral("&File"), true).width(), advance(font, "File") + 2);
    EXPECT_EQ(MeasureFormattedText(font, QStringLiteral("&File"), false).width(), advance(font, "&File") + 2);
}

TEST(FrmtTextMeasure, MeasuredSizeBoundsTheDrawnPixels)
{
    // The measured box holds every drawn pixel, and each of its edges lies
    // within Tolerance pixels of the ink: side bearings, the space above
    // capitals and the pixel after each segment are all the slack there is.
    constexpr int Tolerance = 4;
    const QString texts[] = {
        QStringLiteral("Hg"),
        QStringLiteral("H$_2$~O gj"),
        QStringLiteral("Ё m$2 с$1 x$^10$~y"),
        QStringLiteral("$+bBold$*b $+iitalic$*i gy"),
        QStringLiteral("$u00D8$_1$~: $f12 20$gC $o $d Ё"),
        QStringLiteral("Ёline one\rline two gy"),
        QStringLiteral("$ic5$i0 $c0000FFblue$i0 Йg"),
        QStringLiteral("&Файл Йg"),
    };
    const QPoint origin(10, 10);
    for (const QString& text : texts) {
        // The drawing rectangle leaves a margin of 10 pixels on every side of the image, so ink
        // that strays outside the measured box still shows up in the picture.
        QImage image = whiteImage(QSize(400, 80));
        QPainter painter(&image);
        painter.setFont(testFont());
        painter.setPen(Qt::black);
        const QSize drawn
            = DrawFormattedTextAligned(&painter, text, QRect(origin, QSize(380, 60)), 2, 2, nullptr, true);
        // Painting has to be finished before the image is read, so the painter is ended here and
        // not left to its destructor.
        painter.end();

        // The image is passed as the device, so that measuring and drawing use the same
        // resolution; point sizes, as used by the indexes, depend on it.
        const QSize measured = MeasureFormattedText(testFont(), text, true, 2, 2, &image);
        EXPECT_EQ(drawn, measured) << text.toStdString();
        const QRect box(origin, measured);
        const QRect ink = inkBounds(image);
        EXPECT_TRUE(box.contains(ink)) << text.toStdString();
        EXPECT_LE(ink.left() - box.left(), Tolerance) << text.toStdString();
        // QRect::right() and bottom() name the last column and row inside the rectangle, so an ink
        // edge equal to the box edge gives a difference of 0.
        EXPECT_LE(box.right() - ink.right(), Tolerance) << text.toStdString();
        EXPECT_LE(ink.top() - box.top(), Tolerance) << text.toStdString();
        EXPECT_LE(box.bottom() - ink.bottom(), Tolerance) << text.toStdString();
    }
}

// ---------------------------------------------------------------------------
// Ellipsis and alignment

TEST(FrmtTextEllipsis, StopsWhereTheReserveReachesTheRightEdge)
{
    const QFont font = testFont();
    const QString text = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    const QRect rect(5, 0, 120, 20);
    FormattedTextRequest request;
    request.text = text;
    request.font = font;
    request.rect = rect;
    // The pen starts at the left edge of the rectangle, which is 5 here and not 0, so a mix-up of
    // positions and widths would be noticed.
    request.startX = rect.x();
    request.endEllipsis = true;
    const FormattedLayout layout = layoutFormattedText(request);

    // Repeats the layout's rule by hand. A letter is placed only while the pen plus the ellipsis
    // width plus 10 is still left of the right edge, here 5 + 120 = 125. With an ellipsis 13
    // pixels wide the reserve is 23, so the last letter starts at 101 at the latest.
    const int reserve = advance(font, QStringLiteral("…")) + 10;
    const int right = rect.x() + rect.width();
    QString expected;
    int x = rect.x();
    for (QChar c : text) {
        if (x + reserve >= right) {
            break;
        }
        expected += c;
        x += advance(font, QString(c));
    }
    ASSERT_EQ(layout.runs.size(), 2);
    EXPECT_EQ(layout.runs.at(0).text, expected);
    EXPECT_EQ(layout.runs.at(1).text, QStringLiteral("…"));
    // The letters form one segment, and the pixel that follows each segment puts the ellipsis one
    // further right than the sum of the advances.
    EXPECT_EQ(layout.runs.at(1).x, x + 1);
    EXPECT_LE(layout.runs.at(1).x + advance(font, QStringLiteral("…")), right);
}

TEST(FrmtTextEllipsis, EscapesLeftUnreadStillEndInAnEllipsis)
{
    // The pen reaches the reserve on "abc"; "$~" is never read, so text is
    // left and the ellipsis follows.
    const QFont font = testFont();
    const int reserve = advance(font, QStringLiteral("…")) + 10;
    FormattedTextRequest request;
    request.text = QStringLiteral("abc$.$~");
    request.font = font;
    // After "abc" the pen stands one pixel past its advance, and "$." moves it one more. Pen plus
    // reserve then equals the right edge exactly, which is enough to stop.
    request.rect = QRect(0, 0, advance(font, "abc") + 2 + reserve, 20);
    request.endEllipsis = true;
    const FormattedLayout layout = layoutFormattedText(request);
    ASSERT_EQ(layout.runs.size(), 2);
    EXPECT_EQ(layout.runs.at(0).text, QStringLiteral("abc"));
    EXPECT_EQ(layout.runs.at(1).text, QStringLiteral("…"));
}

TEST(FrmtTextEllipsis, AlignedDrawingCutsOnlyLeftAlignedTextThatDoesNotFit)
{
    const QFont font = testFont();
    const QString text = QStringLiteral("Температура подачи");
    const int width = MeasureFormattedText(font, text, false).width();
    const QSize size(400, 30);

    // Comparing whole pictures with and without the ellipsis flag shows whether it had any effect,
    // with no need to know where the glyphs lie.
    auto render = [&](const QString& t, const QRect& rect, bool endEllipsis, Qt::Alignment alignment) {
        QImage image = whiteImage(size);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        DrawFormattedTextAligned(&painter, t, rect, 2, 2, nullptr, false, true, endEllipsis, alignment);
        return image;
    };
    // Exactly as wide as the text: no ellipsis, the same picture as without one.
    EXPECT_EQ(render(text, QRect(0, 0, width, 20), true, Qt::AlignLeft),
        render(text, QRect(0, 0, width, 20), false, Qt::AlignLeft));
    // One pixel narrower: cut, and nothing is drawn beyond the rectangle.
    const QImage cut = render(text, QRect(0, 0, width - 1, 20), true, Qt::AlignLeft);
    EXPECT_NE(cut, render(text, QRect(0, 0, width - 1, 20), false, Qt::AlignLeft));
    // The rectangle covers columns 0 to width - 2, so any ink at width - 1 or beyond would be
    // outside it.
    EXPECT_LT(inkBounds(cut).right(), width - 1);
    // Right and centre alignment never cut.
    const QImage right = render(text, QRect(0, 0, width - 20, 20), true, Qt::AlignRight);
    EXPECT_EQ(right, render(text, QRect(0, 0, width - 20, 20), false, Qt::AlignRight));
}

TEST(FrmtTextAlign, RightAndCentreStartFromTheMeasuredWidth)
{
    const QFont font = testFont();
    const QString text = QStringLiteral("abc");
    const int width = MeasureFormattedText(font, text, false).width();
    // Returns the leftmost inked column, not the position of the run. The two differ by the blank
    // space before the first glyph, which is why the left-aligned result at x = 0 is taken as a
    // bearing and added to each expected value.
    auto firstRunX = [&](Qt::Alignment alignment, const QRect& rect) {
        QImage image = whiteImage(QSize(300, 30));
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        DrawFormattedTextAligned(&painter, text, rect, 2, 2, nullptr, false, true, false, alignment);
        painter.end();
        return inkBounds(image).left();
    };
    const int bearing = firstRunX(Qt::AlignLeft, QRect(0, 0, 200, 20));
    // 210 is the first column past the rectangle. If the text measures 25 pixels, right alignment
    // starts at 210 - 25 - 1 = 184, and centring at 110 - 12 = 98, because half the width is
    // rounded down.
    EXPECT_EQ(firstRunX(Qt::AlignRight, QRect(10, 0, 200, 20)), 210 - width - 1 + bearing);
    EXPECT_EQ(firstRunX(Qt::AlignHCenter, QRect(10, 0, 200, 20)), (10 + 210) / 2 - width / 2 + bearing);
    // Never left of the rectangle.
    EXPECT_EQ(firstRunX(Qt::AlignRight, QRect(10, 0, 5, 20)), 10 + bearing);
    EXPECT_EQ(firstRunX(Qt::AlignHCenter, QRect(10, 0, 5, 20)), 10 + bearing);
}

TEST(FrmtTextAlign, DrawingClipsToTheRectangleFromTheLineTopDown)
{
    QImage image = whiteImage(QSize(200, 60));
    QPainter painter(&image);
    painter.setFont(testFont());
    painter.setPen(Qt::black);
    // The text is both wider than 30 pixels and taller than 8, so it would leave the rectangle on
    // two sides without the clip.
    DrawFormattedTextAligned(&painter, QStringLiteral("Wide text here"), QRect(10, 10, 30, 8));
    painter.end();
    const QRect ink = inkBounds(image);
    EXPECT_TRUE(QRect(10, 10, 30, 8).contains(ink));
}

TEST(FrmtTextAlign, DrawingKeepsThePainterState)
{
    QImage image = whiteImage(QSize(200, 40));
    QPainter painter(&image);
    const QFont font = testFont();
    painter.setFont(font);
    painter.setPen(QColor(1, 2, 3));
    painter.setBrush(Qt::red);
    // The text asks for bold, a colour and a subscript, so drawing it needs fonts and a pen other
    // than the caller's. All of that, and any clip, must be undone before the call returns.
    DrawFormattedTextAligned(&painter, QStringLiteral("$+bx$ic$_y"), QRect(0, 0, 200, 40));
    EXPECT_EQ(painter.font(), font);
    EXPECT_EQ(painter.pen().color(), QColor(1, 2, 3));
    EXPECT_EQ(painter.brush().color(), QColor(Qt::red));
    EXPECT_FALSE(painter.hasClipping());
}

// ---------------------------------------------------------------------------
// Plain styles

TEST(FrmtTextSimple, MeasuresTheTextPlusTwo)
{
    const QFont font = testFont();
    const QFontMetrics metrics(font);
    // The width of 1 << 20 keeps the rectangle from limiting the text, so only the text itself
    // decides the result.
    const QRect rect(0, 0, 1 << 20, 17);
    auto measure = [&](const QString& text, bool showAccelChar) {
        return MeasureSimpleText(text, tlsSimple, font, showAccelChar, Qt::AlignLeft, rect);
    };
    const QSize one = measure(QStringLiteral("a$_b"), true);
    EXPECT_NEAR(one.width(), metrics.horizontalAdvance(QStringLiteral("a$_b")) + 2, 1) << "escapes are plain text";
    EXPECT_GE(one.height(), metrics.height());
    // Plain styles break the line at "\r\n", at "\r" and at a lone "\n", the last of which
    // formatted text ignores. The first string therefore has three lines and the next one two.
    EXPECT_EQ(measure(QStringLiteral("a$_b\r\na$_b\ra$_b"), true), QSize(one.width(), 3 * one.height()));
    EXPECT_EQ(measure(QStringLiteral("a$_b\na$_b"), true), QSize(one.width(), 2 * one.height()));
    // With accelerators the ampersand is not shown; without, it is.
    EXPECT_EQ(measure(QStringLiteral("&ab"), true), measure(QStringLiteral("ab"), true));
    EXPECT_GT(measure(QStringLiteral("&ab"), false).width(), measure(QStringLiteral("ab"), false).width());
    EXPECT_EQ(measure(QStringLiteral("a\tb"), true).width(), measure(QStringLiteral("a\tb"), false).width());
    EXPECT_GT(measure(QStringLiteral("a\tb"), true).width(), measure(QStringLiteral("a b"), false).width() + 10)
        << "tabs are expanded";
}

TEST(FrmtTextSimple, DrawingAnswersTheRectanglePlusTwo)
{
    QImage image = whiteImage(QSize(100, 30));
    QPainter painter(&image);
    painter.setFont(testFont());
    EXPECT_EQ(DrawSimpleText(
                  QStringLiteral("abc"), tlsSimple, &painter, false, true, true, Qt::AlignLeft, QRect(3, 4, 50, 20)),
        QSize(52, 20));
}

TEST(FrmtTextSimple, EllipsisStylesCutTheEndOrTheMiddleOfAPath)
{
    const QFont font = testFont();
    const QFontMetrics metrics(font);
    const QRect rect(0, 0, 150, 20);
    auto render = [&](const QString& text, TTextLabelStyle style) {
        QImage image = whiteImage(rect.size());
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The reference pictures for tlsSimple are drawn by QPainter directly, so the ellipsis
        // styles are compared with Qt's own drawing and not with another path through
        // DrawSimpleText.
        if (style == tlsSimple) {
            painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs, text);
        } else {
            DrawSimpleText(text, style, &painter, false, false, true, Qt::AlignLeft, rect);
        }
        return image;
    };
    const QString path = QStringLiteral("C:\\Program Files\\Brennovik\\Torrevane\\file.txt");
    const QString tail = QStringLiteral("\\file.txt");
    // The file name with its backslash keeps its full width, and the folders before it are elided
    // into what remains of the 150 pixels.
    const QString head = metrics.elidedText(QStringLiteral("C:\\Program Files\\Brennovik\\Torrevane"), Qt::ElideRight,
        rect.width() - metrics.horizontalAdvance(tail));
    // Guards the comparison below: if the path fitted, nothing would be cut and the pictures would
    // match without testing the ellipsis.
    EXPECT_TRUE(head.endsWith(QChar(0x2026)));
    EXPECT_EQ(render(path, tlsSimplePathEllipsis), render(head + tail, tlsSimple));
    EXPECT_EQ(
        render(path, tlsSimpleEndEllipsis), render(metrics.elidedText(path, Qt::ElideRight, rect.width()), tlsSimple));
    // Text that fits is not touched.
    EXPECT_EQ(
        render(QStringLiteral("C:\\x.txt"), tlsSimplePathEllipsis), render(QStringLiteral("C:\\x.txt"), tlsSimple));
}

TEST(FrmtTextSimple, DisabledTextIsEmbossed)
{
    QImage image(QSize(60, 24), QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    QPainter painter(&image);
    QFont font = testFont();
    // Without antialiasing, glyph pixels carry the exact pen colour, so they can be compared with
    // the palette. Blended edges would match neither the light nor the dark tone.
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    painter.setPen(Qt::black);
    DrawSimpleText(QStringLiteral("l"), tlsSimple, &painter, false, false, false, Qt::AlignLeft, QRect(5, 2, 50, 20));
    painter.end();
    const QColor light = QGuiApplication::palette().color(QPalette::Light);
    const QColor dark = QGuiApplication::palette().color(QPalette::Dark);
    bool sawLight = false;
    bool sawDark = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            sawLight |= c.rgb() == light.rgb();
            sawDark |= c.rgb() == dark.rgb();
            // The painter's pen is black, and so no pixel may show it: disabled text is drawn in
            // the palette's light and dark colours only. The blue background keeps all three
            // apart.
            EXPECT_NE(c, QColor(Qt::black));
        }
    }
    EXPECT_TRUE(sawLight);
    EXPECT_TRUE(sawDark);
}

// ---------------------------------------------------------------------------
// Styled text

TEST(FrmtTextStyled, StylesChooseTheEngine)
{
    const QFont font = testFont();
    const QRect rect(0, 0, 1 << 20, 17);
    // The engines give this text different widths, since one draws a raised 2 and the other shows
    // the dollar sign as well. Matching one engine's size therefore tells which of them ran.
    const QString text = QStringLiteral("m$2");
    QSize size;
    MeasureStyledText(text, tlsFormatted, font, size, 2, 2, true, Qt::AlignLeft, rect);
    EXPECT_EQ(size, MeasureFormattedText(font, text, true));
    MeasureStyledText(text, tlsFormattedEndEllipsis, font, size, 2, 2, true, Qt::AlignLeft, rect);
    EXPECT_EQ(size, MeasureFormattedText(font, text, true));
    for (TTextLabelStyle style : {tlsSimple, tlsSimpleEndEllipsis, tlsSimplePathEllipsis}) {
        MeasureStyledText(text, style, font, size, 2, 2, true, Qt::AlignLeft, rect);
        // All three plain styles must measure like tlsSimple: the ellipsis is a matter of drawing
        // and does not reduce the size asked for.
        EXPECT_EQ(size, MeasureSimpleText(text, tlsSimple, font, true, Qt::AlignLeft, rect));
    }
}

TEST(FrmtTextStyled, OpaqueDrawingFillsWithTheBrushMadeSolid)
{
    QImage image = whiteImage(QSize(40, 20));
    QPainter painter(&image);
    painter.setFont(testFont());
    // A Dense4Pattern fill would leave about every other pixel white. The text is empty, so two
    // neighbouring green pixels show that the brush was used as a solid one.
    painter.setBrush(QBrush(QColor(0, 200, 0), Qt::Dense4Pattern));
    DrawStyledText(QString(), tlsFormatted, &painter, false, 2, 2, true, true, Qt::AlignLeft, QRect(0, 0, 40, 20));
    painter.end();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 200, 0));
    EXPECT_EQ(image.pixelColor(1, 0), QColor(0, 200, 0));

    QImage untouched = whiteImage(QSize(40, 20));
    QPainter transparentPainter(&untouched);
    transparentPainter.setBrush(QColor(0, 200, 0));
    // The fourth argument makes the drawing transparent, so the brush must not touch the image at
    // all.
    DrawStyledText(
        QString(), tlsSimple, &transparentPainter, true, 2, 2, true, true, Qt::AlignLeft, QRect(0, 0, 40, 20));
    transparentPainter.end();
    EXPECT_EQ(untouched, whiteImage(QSize(40, 20)));
}

// ---------------------------------------------------------------------------
// TTextLabel

namespace {

// A window whose font its child labels inherit, so their sizes can be compared with testFont().
// Declare it before any label on the stack: locals are destroyed in reverse order, so the label
// detaches itself first. The other way round, the window would delete a child that it does not own
// on the heap.
struct LabelFixture
{
    LabelFixture()
    {
        window.setFont(testFont());
        window.resize(300, 100);
    }
    QWidget window;
};

} // namespace

TEST(TextLabel, DefaultsAreThoseOfTheLibrary)
{
    TTextLabel label;
    // Auto size is on, yet a label without a caption keeps this starting size and does not shrink
    // to nothing.
    EXPECT_EQ(label.size(), QSize(65, 17));
    EXPECT_EQ(label.alignment(), Qt::AlignLeft);
    EXPECT_TRUE(label.autoSize());
    EXPECT_TRUE(label.autoHint());
    EXPECT_EQ(label.style(), tlsFormattedEndEllipsis);
    EXPECT_TRUE(label.showAccelChar());
    EXPECT_EQ(label.focusControl(), nullptr);
    EXPECT_EQ(label.topIndexOffset(), 2);
    EXPECT_EQ(label.bottomIndexOffset(), 2);
    EXPECT_TRUE(label.transparent());
    // WA_OpaquePaintEvent tells Qt that the widget paints all of its pixels, so it has to stay off
    // while the label is transparent.
    EXPECT_FALSE(label.testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST(TextLabel, PropertiesArePublished)
{
    TTextLabel label;
    // setProperty returns true only for a property declared in the class. A misspelt name would
    // create a dynamic property and return false, so the return value matters as much as the
    // getter below.
    EXPECT_TRUE(label.setProperty("Style", QVariant::fromValue(tlsSimplePathEllipsis)));
    EXPECT_EQ(label.style(), tlsSimplePathEllipsis);
    EXPECT_TRUE(label.setProperty("Caption", QStringLiteral("x$2")));
    EXPECT_EQ(label.property("Caption").toString(), QStringLiteral("x$2"));
    EXPECT_TRUE(label.setProperty("TopIndexOffset", 5));
    EXPECT_EQ(label.topIndexOffset(), 5);
    EXPECT_TRUE(label.setProperty("Transparent", false));
    EXPECT_TRUE(label.testAttribute(Qt::WA_OpaquePaintEvent));
    const QMetaObject* meta = label.metaObject();
    for (const char* name :
        {"Alignment", "AutoSize", "AutoHint", "ShowAccelChar", "FocusControl", "BottomIndexOffset", "Color"}) {
        EXPECT_GE(meta->indexOfProperty(name), 0) << name;
    }
    const QMetaEnum styles = QMetaEnum::fromType<TTextLabelStyle>();
    // valueToKey finds the name only if the enum is registered with Qt's meta-object system.
    EXPECT_STREQ(styles.valueToKey(tlsFormattedEndEllipsis), "tlsFormattedEndEllipsis");
}

TEST(TextLabel, SizesItselfToTheFormattedCaption)
{
    LabelFixture f;
    const QString caption = QStringLiteral("К$_э$~, мм:");
    TTextLabel label(caption, &f.window);
    EXPECT_EQ(label.size(), MeasureFormattedText(testFont(), caption, true, 2, 2, &label));
    // The index letter has to add width of its own, so the caption must come out wider than the
    // same text without it.
    EXPECT_GT(label.width(), MeasureFormattedText(testFont(), QStringLiteral("К, мм:"), true).width());
    EXPECT_TRUE(label.toolTip().isEmpty());
    EXPECT_EQ(label.sizeHint(), label.size());

    // Changing the style measures the caption again at once. In a plain style the escapes are
    // shown as text, so the size is that of the raw caption.
    label.setStyle(tlsSimple);
    EXPECT_EQ(label.size(),
        MeasureSimpleText(caption, tlsSimple, testFont(), true, Qt::AlignLeft, QRect(0, 0, 1 << 24, 17), &label));
}

TEST(TextLabel, FollowsItsFontAndOffsets)
{
    LabelFixture f;
    TTextLabel label(QStringLiteral("H$_2$~O"), &f.window);
    const QSize before = label.size();
    label.setBottomIndexOffset(6);
    // The offset goes from 2 to 6, and each pixel above 2 counts towards the height, hence 4 more.
    EXPECT_EQ(label.height(), before.height() + 4);
    QFont bigger = testFont();
    bigger.setPixelSize(26);
    label.setFont(bigger);
    EXPECT_EQ(label.size(), MeasureFormattedText(bigger, label.caption(), true, 6, 2, &label));
}

TEST(TextLabel, AdoptsTheSizeOfItsParentsFont)
{
    LabelFixture f;
    // Created without a parent, so the caption is first measured in the application's font. Only
    // setParent brings in the window's 30 pixel font, and the label must then resize although its
    // caption has not changed.
    TTextLabel label(QStringLiteral("Расход, т/ч"));
    QFont big = testFont();
    big.setPixelSize(30);
    f.window.setFont(big);
    label.setParent(&f.window);
    EXPECT_EQ(label.size(), MeasureFormattedText(big, label.caption(), true, 2, 2, &label));
}

TEST(TextLabel, HintShowsTheWholeCaptionWhenItDoesNotFit)
{
    LabelFixture f;
    f.window.show(); // a hidden widget learns of its new size only when shown
    TTextLabel label(&f.window);
    label.show();
    // With auto size on the label would grow to fit its caption, and no hint would ever be needed.
    label.setAutoSize(false);
    label.resize(20, 30);
    label.setCaption(QStringLiteral("К$_э$~, мм: $&x"));
    // The hint is the plain form of the caption, with the index letter on the line and the escaped
    // ampersand dropped.
    EXPECT_EQ(label.toolTip(), QStringLiteral("Кэ, мм: x"));
    label.resize(300, 30);
    EXPECT_TRUE(label.toolTip().isEmpty());
    label.resize(300, 5);
    EXPECT_EQ(label.toolTip(), QStringLiteral("Кэ, мм: x")) << "too low counts too";

    label.setStyle(tlsSimpleEndEllipsis);
    label.resize(20, 30);
    EXPECT_EQ(label.toolTip(), QStringLiteral("К$_э$~, мм: $&x")) << "plain styles show the caption unchanged";

    label.setAutoHint(false);
    label.setToolTip(QStringLiteral("own"));
    // One pixel more than before, because resizing to the same size sends no event. With auto hint
    // off, the caller's own tool tip must survive the change.
    label.resize(21, 30);
    EXPECT_EQ(label.toolTip(), QStringLiteral("own"));
}

TEST(TextLabel, AutoSizeEmptiesTheHint)
{
    LabelFixture f;
    TTextLabel label(&f.window);
    label.setAutoSize(false);
    // The size is set before the caption because the window is not shown here: setting the caption
    // is what compares the text with the label's size.
    label.resize(10, 10);
    label.setCaption(QStringLiteral("Длинная подпись"));
    EXPECT_FALSE(label.toolTip().isEmpty());
    label.setAutoSize(true);
    EXPECT_TRUE(label.toolTip().isEmpty());
    EXPECT_EQ(label.size(), MeasureFormattedText(testFont(), label.caption(), true, 2, 2, &label));
}

TEST(TextLabel, StyleDecidesTheEllipsis)
{
    LabelFixture f;
    TTextLabel label(QStringLiteral("Температура подачи, $gC"), &f.window);
    // The width is read while auto size is still on, so it is exactly what the whole caption
    // needs. Half of it later serves as the width that is too narrow.
    const int fullWidth = label.width();
    label.setAutoSize(false);
    label.setTransparent(false);
    label.setColor(Qt::white);
    // With auto size off, a change of style leaves the label's size alone, so pictures of
    // different styles can be compared pixel by pixel. grab() paints the label even though its
    // window is never shown.
    auto picture = [&](TTextLabelStyle style) {
        label.setStyle(style);
        return label.grab().toImage();
    };
    // Wide enough: no style cuts anything.
    EXPECT_EQ(picture(tlsFormatted), picture(tlsFormattedEndEllipsis));
    // Too narrow: only the ellipsis styles end in "…", and nothing passes the right edge.
    label.resize(fullWidth / 2, label.height());
    const QImage plainCut = picture(tlsFormatted);
    const QImage ellipsis = picture(tlsFormattedEndEllipsis);
    EXPECT_NE(plainCut, ellipsis);
    // What the label's rectangle holds in the ellipsis style.
    FormattedTextRequest request;
    request.text = label.caption();
    request.font = label.font();
    request.rect = label.rect();
    request.endEllipsis = true;
    request.showAccelChar = true;
    request.device = &label;
    const FormattedLayout layout = layoutFormattedText(request);
    ASSERT_FALSE(layout.runs.isEmpty());
    EXPECT_EQ(layout.runs.last().text, QStringLiteral("…"));
    EXPECT_LE(layout.size.width(), label.width());
    const QRect ink = inkBounds(ellipsis.convertToFormat(QImage::Format_RGB32));
    // The ink must end near the right edge but before the last column, width - 1. This shows that
    // the ellipsis is complete and not clipped.
    EXPECT_GT(ink.right(), label.width() - 20);
    EXPECT_LT(ink.right(), label.width() - 1);
    EXPECT_NE(picture(tlsSimple), picture(tlsSimpleEndEllipsis));
}

TEST(TextLabel, ClickFocusesTheFocusControl)
{
    LabelFixture f;
    auto* layout = new QVBoxLayout(&f.window);
    auto* label = new TTextLabel(QStringLiteral("&Диаметр, мм"));
    auto* edit = new QLineEdit;
    auto* other = new QLineEdit;
    // The widgets are created without a parent; adding them to the window's layout makes them its
    // children, and the window then deletes them.
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(other);
    label->setFocusControl(edit);
    f.window.show();
    QApplication::setActiveWindow(&f.window);
    // Qt gives keyboard focus only inside the active window, so hasFocus() would stay false
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window));
    // Focus is parked on a third widget first, so finding it on edit later can only be the work of
    // the click.
    other->setFocus();
    ASSERT_TRUE(other->hasFocus());

    QSignalSpy clicked(label, &TTextLabel::clicked);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(edit->hasFocus());

    other->setFocus();
    label->setEnabled(false);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(other->hasFocus()) << "a disabled label hands nothing on";
}

TEST(TextLabel, AcceleratorFocusesTheFocusControl)
{
    LabelFixture f;
    auto* layout = new QVBoxLayout(&f.window);
    // The ampersand comes after an escape and the marked letter is bold, so the accelerator has to
    // be found by parsing, not by looking at the start of the caption.
    auto* label = new TTextLabel(QStringLiteral("$+b&Д$*bиаметр"));
    auto* escaped = new TTextLabel(QStringLiteral("$&Вход"));
    auto* edit = new QLineEdit;
    auto* second = new QLineEdit;
    auto* other = new QLineEdit;
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(escaped);
    layout->addWidget(second);
    layout->addWidget(other);
    label->setFocusControl(edit);
    escaped->setFocusControl(second);
    f.window.show();
    QApplication::setActiveWindow(&f.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window));

    other->setFocus();
    // Qt uses the Unicode value of the capital as the key code of a Cyrillic letter, while the
    // text holds the small letter typed without Shift. The event goes to the focused line edit, so
    // focus moves only if the label's accelerator catches it.
    QTest::sendKeyEvent(QTest::Click, other, Qt::Key(QChar(u'Д').unicode()), QStringLiteral("д"), Qt::AltModifier);
    EXPECT_TRUE(edit->hasFocus());

    other->setFocus();
    QTest::sendKeyEvent(QTest::Click, other, Qt::Key(QChar(u'В').unicode()), QStringLiteral("в"), Qt::AltModifier);
    EXPECT_TRUE(other->hasFocus()) << "an escaped ampersand is no accelerator";

    // Turning accelerators off must also drop the key that worked above. Focus is still on other
    // from the step before, so it has only to stay there.
    label->setShowAccelChar(false);
    QTest::sendKeyEvent(QTest::Click, other, Qt::Key(QChar(u'Д').unicode()), QStringLiteral("д"), Qt::AltModifier);
    EXPECT_TRUE(other->hasFocus());
}

TEST(TextLabel, ForgetsAFocusControlThatIsDestroyed)
{
    LabelFixture f;
    TTextLabel label(QStringLiteral("&x"), &f.window);
    auto* edit = new QLineEdit(&f.window);
    label.setFocusControl(edit);
    EXPECT_EQ(label.focusControl(), edit);
    // Deleting the edit also removes it from the window's children, so it is not deleted a second
    // time when the window goes.
    delete edit;
    EXPECT_EQ(label.focusControl(), nullptr);
    // There is nothing to compare here: the click passes if the label does not follow a pointer to
    // the destroyed widget.
    QTest::mouseClick(&label, Qt::LeftButton);
}

TEST(TextLabel, ReportsMouseEnterAndLeave)
{
    TTextLabel label(QStringLiteral("x"));
    QSignalSpy entered(&label, &TTextLabel::mouseEnter);
    QSignalSpy left(&label, &TTextLabel::mouseLeave);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    // The events are sent straight to the label, so the test needs neither a visible window nor a
    // real mouse pointer.
    QApplication::sendEvent(&label, &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&label, &leave);
    EXPECT_EQ(entered.count(), 1);
    EXPECT_EQ(left.count(), 1);
}

TEST(TextLabel, OpaqueLabelFillsItsColour)
{
    LabelFixture f;
    TTextLabel label(QStringLiteral("x"), &f.window);
    label.setTransparent(false);
    label.setColor(QColor(250, 240, 10));
    EXPECT_EQ(label.color(), QColor(250, 240, 10));
    const QImage image = label.grab().toImage();
    // The bottom right corner is free of ink, because a pixel follows the segment and another the
    // line, so it shows the fill and not the text.
    EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), QColor(250, 240, 10));
}

TEST(TextLabel, DisabledFormattedCaptionIsGrey)
{
    LabelFixture f;
    TTextLabel label(QStringLiteral("$ic5$+bX$*b"), &f.window);
    label.setTransparent(false);
    label.setColor(Qt::white);
    label.setEnabled(false);
    const QImage image = label.grab().toImage();
    const QColor gray = QGuiApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
    bool sawGray = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // White, grey and every blend of the two have equal red and green, while any trace of
            // the red that the caption asks for would break the equality. Finding the exact grey
            // as well shows that the text was drawn at all.
            EXPECT_EQ(c.red(), c.green()) << "no red from $ic";
            sawGray |= c == gray;
        }
    }
    EXPECT_TRUE(sawGray);
}

TEST(TextLabel, PictureMatchesTheReference)
{
    QWidget window;
    window.setFont(testFont());
    // Background and text colours are fixed here so that the picture does not change with the
    // desktop theme; the labels inherit them from the window.
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(340, 64);

    TTextLabel formula(
        QStringLiteral("H$_2$~O, м$2, с$1, $ic5$i0 $+bBold$*b $+iit$*i $f12 $u00D8$_1$~: 20$gC $o"), &window);
    formula.move(4, 4);
    TTextLabel accel(QStringLiteral("&Файл $c0000C0К$_э$~$i0 $+uu$*u $+ss$*s $=$s$-$d$n"), &window);
    accel.move(4, 24);
    TTextLabel cut(QStringLiteral("Температура подачи, $gC"), &window);
    // Auto size is turned off before the geometry is set, so the label keeps its 120 pixels and
    // the caption is cut with an ellipsis. The last label needs the same, since right alignment
    // shows only in a label wider than its text.
    cut.setAutoSize(false);
    cut.setTransparent(false);
    cut.setColor(QColor(255, 255, 200));
    cut.setGeometry(4, 44, 120, 18);
    TTextLabel right(QStringLiteral("м$3/ч"), &window);
    right.setAutoSize(false);
    right.setAlignment(Qt::AlignRight);
    right.setGeometry(200, 44, 100, 18);

    // Grabbing the window paints its child labels as well, so one reference picture covers index,
    // colour, style, accelerator, ellipsis and alignment together.
    expectMatchesReference(window.grab().toImage(), QStringLiteral("FrmtTextLabel.png"), 48, 30);
}

/*
 * Tests how the status bar lays out and draws its panels. A test adds panels to a shown bar,
 * changes their properties or the bar's size and font, and reads the resulting widths back at
 * once. Expected text widths are measured at run time with the same function and font, so they do
 * not depend on exact font metrics. Drawing is checked through the owner-draw signal and through
 * pictures of a bar at the bottom of a window.
 */
#include "sx/controls/StatBars.h"

#include "tests/main/PictureCompare.h"

#include <QPainter>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Plain text antialiased by the font library: a few edge pixels may differ.
constexpr int StatusBarChannelTolerance = 40;
constexpr int StatusBarMaxDifferentPixels = 40;

// The size is given in pixels, not points, so the measured widths do not change with the screen's
// resolution.
QFont barFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return font;
}

// The width a panel gets from its text when the granularity is 0 and no lower bound is larger: the
// measured text plus 7 pixels.
int wantedWidth(const QString& text, TTextLabelStyle style, const QFont& font)
{
    QSize size;
    MeasureStyledText(text, style, font, size, 2, 2, false, Qt::AlignLeft, QRect());
    return size.width() + 7;
}

// A bar without a parent, 400 pixels wide, that is already shown when a test adds its panels.
struct Bar
{
    Bar()
    {
        bar.setFont(barFont());
        bar.resize(400, 20);
        bar.show();
    }
    TExStatusBar bar;
};

TEST(StatBars, AutoFixedAndFloatingWidths)
{
    Bar b;
    TExStatusPanel* ready = b.bar.AddPanel();
    ready->SetText(QStringLiteral("Ready"));
    ready->SetAutoSize(true);
    TExStatusPanel* fixed = b.bar.AddPanel();
    fixed->SetWidth(100);
    TExStatusPanel* floating = b.bar.AddPanel();
    floating->SetFloatSize(true);

    const int readyWidth = wantedWidth(QStringLiteral("Ready"), tlsFormattedEndEllipsis, barFont());
    EXPECT_EQ(ready->Width(), readyWidth);
    EXPECT_EQ(fixed->Width(), 100);
    EXPECT_EQ(floating->Width(), 400 - (readyWidth + 20 + 4) - 6);

    b.bar.resize(600, 20);
    EXPECT_EQ(floating->Width(), 600 - (readyWidth + 20 + 4) - 6);
    // Taking 20 + 4 and 6 from 30 leaves 0, and the width of "Ready" would make it negative. The
    // floating panel stops at 0.
    b.bar.resize(30, 20);
    EXPECT_EQ(floating->Width(), 0);
}

TEST(StatBars, GranularityKeepsTheWidthWithinTwiceItsStep)
{
    Bar b;
    TExStatusPanel* panel = b.bar.AddPanel();
    panel->SetAutoSizeGranularity(20);
    panel->SetAutoSize(true);
    // An empty text wants 7 pixels, so the lower bound decides the wanted width.
    panel->SetMinAutoWidth(100);
    // The lower bound of 100 plus one step of 20.
    EXPECT_EQ(panel->Width(), 120);
    struct Row
    {
        int wanted;
        int width;
    };
    // The width stays while wanted <= width <= wanted + 40, else becomes wanted + 20.
    const Row rows[] = {{85, 120}, {80, 120}, {79, 99}, {99, 99}, {100, 120}, {120, 120}, {121, 141}};
    // The order of the rows matters, because each one starts from the width the row before left.
    // From 120, a wanted 80 still fits (80 + 40 = 120), but 79 reaches just 119, so the width
    // becomes 79 + 20 = 99. A wanted 99 fits exactly, and 100 no longer does.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.wanted);
        panel->SetMinAutoWidth(row.wanted);
        EXPECT_EQ(panel->Width(), row.width);
    }
    // This text is wider than the lower bound of 121 left by the last row, so now the text
    // decides.
    panel->SetText(QStringLiteral("WWWWWWWWWWWWWWWWWWWW"));
    EXPECT_EQ(panel->Width(), wantedWidth(panel->Text(), tlsFormattedEndEllipsis, barFont()) + 20);

    // Negative values are stored as 0 for the lower bound and the step. With a step of 0 the width
    // equals the wanted width, hence exactly 300 below.
    panel->SetMinAutoWidth(-3);
    EXPECT_EQ(panel->MinAutoWidth(), 0);
    panel->SetAutoSizeGranularity(-1);
    EXPECT_EQ(panel->AutoSizeGranularity(), 0);
    panel->SetMinAutoWidth(300);
    EXPECT_EQ(panel->Width(), 300);
}

// The rest of the bar can go to one panel at most, so switching floating on for the second takes
// it from the first. Within a panel, floating and automatic size exclude each other, and the later
// setting wins.
TEST(StatBars, OneFloatingPanelAndExclusiveSizing)
{
    Bar b;
    TExStatusPanel* first = b.bar.AddPanel();
    TExStatusPanel* second = b.bar.AddPanel();
    first->SetFloatSize(true);
    second->SetAutoSize(true);
    second->SetFloatSize(true);
    EXPECT_FALSE(first->FloatSize());
    EXPECT_TRUE(second->FloatSize());
    EXPECT_FALSE(second->AutoSize());
    second->SetAutoSize(true);
    EXPECT_FALSE(second->FloatSize());
}

TEST(StatBars, PanelFontFollowsTheBarUntilSet)
{
    Bar b;
    TExStatusPanel* panel = b.bar.AddPanel();
    panel->SetText(QStringLiteral("Шрифт"));
    panel->SetAutoSize(true);
    QFont big = barFont();
    big.setPixelSize(24);
    // The panel itself is not touched here, so the bar has to measure its panels again when its
    // font changes.
    b.bar.setFont(big);
    EXPECT_EQ(panel->Width(), wantedWidth(panel->Text(), tlsFormattedEndEllipsis, big));

    // Setting a font cuts the link to the bar's font. Restoring the link drops the panel's own
    // font, and the width follows both times.
    panel->SetFont(barFont());
    EXPECT_FALSE(panel->ParentFont());
    EXPECT_EQ(panel->Width(), wantedWidth(panel->Text(), tlsFormattedEndEllipsis, barFont()));
    panel->SetParentFont(true);
    EXPECT_EQ(panel->Font().pixelSize(), 24);
    EXPECT_EQ(panel->Width(), wantedWidth(panel->Text(), tlsFormattedEndEllipsis, big));
}

TEST(StatBars, OwnerDrawnPanelsAreHandedToTheEvent)
{
    Bar b;
    TExStatusPanel* panel = b.bar.AddPanel();
    panel->SetStyle(spsOwnerDraw);
    panel->SetWidth(80);
    QSignalSpy spy(&b.bar, &TExStatusBar::drawPanel);
    // grab() paints at once, so the signal has arrived by the next line: one panel, one paint, one
    // signal.
    b.bar.grab();
    ASSERT_EQ(spy.count(), 1);
    // The rectangle handed out leaves a pixel free on every side of the panel.
    EXPECT_EQ(spy.at(0).at(3).toRect(), b.bar.PanelRect(0).adjusted(1, 1, -1, -1));
}

// A form with the bar at its bottom, so that the size grip shows.
struct Form
{
    Form()
    {
        window.resize(420, 60);
        window.setFont(barFont());
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The stretch takes the 38 pixels above the bar (60 - 22), which pushes the bar to the
        // window's lower edge.
        layout->addStretch();
        bar = new TExStatusBar(&window);
        bar->setFixedHeight(22);
        layout->addWidget(bar);
        window.show();
    }
    QWidget window;
    // A child of the window, which deletes it.
    TExStatusBar* bar;
};

TEST(StatBars, PanelsDrawn)
{
    struct Row
    {
        const char* name;
        bool enabled;
    };
    for (const Row row : {Row {"StatusBarPanels", true}, Row {"StatusBarPanelsDisabled", false}}) {
        SCOPED_TRACE(row.name);
        Form form;
        // This panel and the next hold the same text in the default and the simple style, so the
        // picture shows how the two styles differ.
        TExStatusPanel* formatted = form.bar->AddPanel();
        formatted->SetText(QStringLiteral("T = 20$g"));
        formatted->SetAutoSize(true);
        TExStatusPanel* simple = form.bar->AddPanel();
        simple->SetText(QStringLiteral("T = 20$g"));
        simple->SetStyle(spsSimple);
        simple->SetWidth(90);
        simple->SetBevel(pbRaised);
        TExStatusPanel* floating = form.bar->AddPanel();
        floating->SetText(QStringLiteral("Остаток ширины: м$2"));
        floating->SetAlignment(Qt::AlignRight);
        floating->SetFloatSize(true);
        form.bar->setEnabled(row.enabled);
        expectMatchesReference(
            form.bar->grab().toImage(), QString::fromLatin1(row.name) + u".png", StatusBarChannelTolerance, StatusBarMaxDifferentPixels);
    }
}

TEST(StatBars, SimplePanelDrawn)
{
    Form form;
    form.bar->setFixedHeight(30);
    // In simple mode the simple text replaces the panels, so this text must not appear in the
    // picture.
    form.bar->AddPanel()->SetText(QStringLiteral("не видна"));
    form.bar->SetSimplePanel(true);
    form.bar->SetSimpleText(QStringLiteral("Найдено: 12 файлов, H$_2$~O"));
    form.bar->SetSimpleTextStyle(tlsFormatted);
    expectMatchesReference(
        form.bar->grab().toImage(), QStringLiteral("StatusBarSimple.png"), StatusBarChannelTolerance, StatusBarMaxDifferentPixels);
}

} // namespace

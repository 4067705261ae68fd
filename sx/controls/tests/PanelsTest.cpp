/*
 * Checks the group, check and plain panels, the check box and the image box in two ways: by the
 * values they report and by pictures compared with stored references. Expected sizes are computed
 * from a fixed font and from the metrics of the running style, so they are not tied to one style.
 * A small image list of two coloured squares shows by its pixels which image was drawn. The last
 * test puts all the controls on one sheet and draws it in the normal, disabled and focused states.
 */
#include "sx/controls/Panels.h"

#include "sx/controls/ImgLists.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Text antialiased by the font library; frames and boxes drawn by the style.
constexpr int PanelChannelTolerance = 40;
constexpr int PanelMaxDifferentPixels = 40;

// The size is set in pixels, not points, so the text does not grow with the resolution of the
// screen.
QFont panelFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return font;
}

// Asked of the style at each call, as the size of the box differs between styles.
QSize indicator()
{
    const QStyle* style = QApplication::style();
    return {style->pixelMetric(QStyle::PM_IndicatorWidth), style->pixelMetric(QStyle::PM_IndicatorHeight)};
}

TEST(Panels, CheckPanelReadFromAFormReportsNoClick)
{
    TCheckPanel panel;
    panel.setFont(panelFont());
    // The panel's own signal: its sender is the panel.
    int clicks = 0;
    QObject::connect(&panel, &TCheckPanel::clicked, &panel, [&] { ++clicks; });
    // Between beginLoading and Loaded a new state is stored but not reported, so clicks stays 0
    // although the panel ends up checked.
    panel.beginLoading();
    panel.SetChecked(true);
    panel.Loaded();
    EXPECT_TRUE(panel.Checked());
    EXPECT_EQ(clicks, 0);

    panel.resize(200, 100);
    panel.show();
    TAutoCheckBox* header = panel.Header();
    // A point 5 pixels from the right edge, in the caption and not on the box: the whole header
    // takes the click. The panel goes from checked to unchecked.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() - 5, header->height() / 2));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(panel.Checked());

    // Once loading is over, a change made by code is reported just as a user's click is.
    panel.SetChecked(true);
    EXPECT_EQ(clicks, 2);
}

TEST(Panels, CheckPanelHeaderLaysOutTheFrame)
{
    TCheckPanel panel;
    panel.setFont(panelFont());
    EXPECT_EQ(panel.Caption(), QStringLiteral("CheckPanel"));
    panel.SetCaption(QStringLiteral("Учитывать уклон"));
    TAutoCheckBox* header = panel.Header();
    EXPECT_EQ(header->x(), 8);
    // The top line of the frame runs through the middle of the header. The halving drops the
    // remainder: a header 17 high gives 8.
    EXPECT_EQ(panel.FrameTop(), header->height() / 2);
    // The contents begin right under the header, so it never covers them.
    EXPECT_EQ(panel.contentsMargins().top(), header->y() + header->height());
    // Disabling the panel must reach the header too.
    panel.SetEnabled(false);
    EXPECT_FALSE(header->isEnabled());
    EXPECT_FALSE(panel.isEnabled());
}

TEST(Panels, AutoCheckBoxSizesFromItsFormattedCaption)
{
    TAutoCheckBox box;
    box.setFont(panelFont());
    // Without a caption the control is no larger than its box, with no indent added.
    EXPECT_EQ(box.size(), indicator());

    box.SetStyle(tlsFormatted);
    box.SetCaption(QStringLiteral("$^2"));
    QSize formatted;
    MeasureStyledText(QStringLiteral("$^2"), tlsFormatted, panelFont(), formatted, 2, 2, true, Qt::AlignLeft, QRect());
    QSize plain;
    MeasureStyledText(QStringLiteral("$^2"), tlsSimple, panelFont(), plain, 2, 2, true, Qt::AlignLeft, QRect());
    // If both styles gave one width, the checks below could not tell which of them the control had
    // used.
    ASSERT_NE(formatted.width(), plain.width());
    // 12 is the pixel size of panelFont: 12 * 72 / 96 is 9 points, and a third of that is 3. With
    // a box 13 wide the indent is 3 + 13 + 4 = 20. The order matters in integer arithmetic, as 72
    // / 96 on its own would be 0.
    const int indent = 12 * 72 / 96 / 3 + indicator().width() + 4;
    EXPECT_EQ(box.TextIndent(), indent);
    EXPECT_EQ(box.width(), formatted.width() + indent);
    // The taller of text and box decides: text 14 high gives 18, which wins over a box of 13.
    EXPECT_EQ(box.height(), std::max(formatted.height() + 4, indicator().height()));

    // The extra width goes to the control as a whole, while the box keeps the style's width.
    box.SetDeltaWidth(10);
    EXPECT_EQ(box.width(), formatted.width() + indent + 10);
    EXPECT_EQ(box.Button()->width(), indicator().width());
}

// Two images in one strip of 32 x 16: red at index 0, green at index 1. Each is a square covering
// pixels 2 to 13 with a magenta edge, the colour given as the mask. The size is set before the
// strip is added, so that it divides into two images of 16.
class RedList : public TCustomImageList
{
public:
    RedList()
    {
        SetSize(16, 16);
        QImage strip(32, 16, QImage::Format_ARGB32);
        strip.fill(QColor(255, 0, 255));
        for (int y = 2; y < 14; ++y) {
            for (int x = 2; x < 14; ++x) {
                strip.setPixel(x, y, qRgb(200, 0, 0));
                strip.setPixel(16 + x, y, qRgb(0, 120, 0));
            }
        }
        AddMasked(strip, QColor(255, 0, 255));
    }
};

TEST(Panels, ImageListBoxIndexAndSize)
{
    RedList list;
    TImageListBox box;
    // The size without a list; with one the box takes the size of its images.
    EXPECT_EQ(box.size(), QSize(32, 32));
    box.SetImages(&list);
    EXPECT_EQ(box.size(), QSize(16, 16));
    // Any index below -1 is expected to settle at -1, which draws no image.
    box.SetImageIndex(-7);
    EXPECT_EQ(box.ImageIndex(), -1);
    const QImage shown = box.grab().toImage();
    // Pixel (8, 8) lies inside the square, so it is red exactly when image 0 is drawn.
    EXPECT_NE(shown.pixelColor(8, 8), QColor(200, 0, 0));
    box.SetImageIndex(0);
    EXPECT_EQ(box.grab().toImage().pixelColor(8, 8), QColor(200, 0, 0));
}

TEST(Panels, ImageListBoxForgetsADestroyedList)
{
    auto list = std::make_unique<RedList>();
    TImageListBox box;
    box.SetImages(list.get());
    // The list goes before the box. The box must drop its pointer, or the grab below would paint
    // from freed memory.
    list.reset();
    EXPECT_EQ(box.Images(), nullptr);
    box.grab();
}

struct Sheet
{
    Sheet()
    {
        window.setFont(panelFont());
        window.resize(420, 150);
    }
    QWidget window;
};

TEST(Panels, Drawn)
{
    struct Row
    {
        const char* name;
        bool enabled;
        bool focused;
    };
    // Each name is also the file name of the reference picture, so PanelsNormal is compared with
    // PanelsNormal.png.
    const Row rows[] = {{"PanelsNormal", true, false}, {"PanelsDisabled", false, false}, {"PanelsFocused", true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new window for each row, so no state or focus passes from one picture to the next. It
        // owns the controls made below.
        Sheet sheet;
        auto* group = new TGroupPanel(&sheet.window);
        group->SetCaption(QStringLiteral("Трубы, м$2"));
        group->setGeometry(4, 4, 130, 60);
        auto* check = new TCheckPanel(&sheet.window);
        check->SetCaption(QStringLiteral("Насосы"));
        check->SetChecked(true);
        check->setGeometry(140, 4, 130, 60);
        auto* box = new TAutoCheckBox(&sheet.window);
        box->SetCaption(QStringLiteral("H$_2$~O"));
        box->SetStyle(tlsFormatted);
        box->move(280, 10);
        auto* grayed = new TAutoCheckBox(&sheet.window);
        grayed->SetAllowGrayed(true);
        grayed->SetState(Qt::PartiallyChecked);
        grayed->SetCaption(QStringLiteral("Частично"));
        grayed->move(280, 34);
        auto* framed = new TPanelEx(&sheet.window);
        framed->SetCaption(QStringLiteral("не видно"));
        framed->setGeometry(4, 72, 130, 40);
        auto* plain = new TPanelEx(&sheet.window);
        plain->SetAutoBorder(false);
        plain->SetCaption(QStringLiteral("Панель"));
        plain->setGeometry(140, 72, 130, 40);
        // Declared after the sheet and so destroyed before it: the image boxes outlive their list
        // for a moment and must let go of it.
        RedList list;
        auto* gray = new TImageListBox(&sheet.window);
        gray->SetImages(&list);
        gray->move(290, 80);
        auto* fade = new TImageListBox(&sheet.window);
        fade->SetImages(&list);
        fade->SetImageIndex(1);
        fade->SetDisableMode(ddmFade);
        fade->move(320, 80);
        // Only these five follow the row; the grayed check box and the two plain panels stay
        // enabled in all three pictures. The casts give the list a single element type.
        for (QWidget* widget : {static_cast<QWidget*>(group), static_cast<QWidget*>(check), static_cast<QWidget*>(box),
                 static_cast<QWidget*>(gray), static_cast<QWidget*>(fade)}) {
            widget->setEnabled(row.enabled);
        }
        sheet.window.show();
        if (row.focused) {
            // A widget gets the focus only in an active window, so the window is shown and
            // activated first, and the pending events are handled before the picture is taken.
            QApplication::setActiveWindow(&sheet.window);
            box->setFocus();
            QApplication::processEvents();
            EXPECT_TRUE(box->Focused());
        }
        expectMatchesReference(sheet.window.grab().toImage(), QString::fromLatin1(row.name) + u".png", PanelChannelTolerance,
            PanelMaxDifferentPixels);
    }
}

} // namespace

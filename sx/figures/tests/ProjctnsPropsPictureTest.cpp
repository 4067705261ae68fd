#include "sx/editors/PrpTrees.h"
#include "sx/figures/FigureUnits.h"
#include "sx/geometry/Projctns.h"

#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

// The property tree of a Gauss-Krüger projection as a layer of a heating
// network's plan uses it: Krasovsky's ellipsoid, zone 6, false easting.

namespace {

// Text antialiased by the font library; boxes drawn by the style.
constexpr int PropsPictureChannelTolerance = 40;
constexpr int PropsPictureMaxDifferentPixels = 120;

TEST(ProjctnsPropsPicture, GaussKrugerRows)
{
    InitializeFigureUnits();
    ResetProjectionDefaults();
    TGaussKrugerProjection projection;
    projection.EllipsoidA = 6378245;
    projection.EllipsoidB = 6356863.0188;
    projection.CentralMeridian = 33;
    projection.OffsetX = 6500000;

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    QWidget window;
    window.resize(420, 200);
    window.setFont(font);
    auto* tree = new TPropertyTree(&window);
    tree->setFont(font);
    tree->SetItemHeight(20);
    tree->setGeometry(0, 0, 420, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    tree->SetSourceWidth(210);
    TTreeProperties* root = tree->Properties();
    root->BeginUpdate();
    projection.FillProperties(*root);
    root->EndUpdate(true);
    QCoreApplication::processEvents();

    const QImage picture = tree->grab().toImage().convertToFormat(QImage::Format_RGB32);
    expectMatchesReference(picture, QStringLiteral("ProjectionRowsGaussKruger.png"), PropsPictureChannelTolerance,
        PropsPictureMaxDifferentPixels);
    ResetProjectionDefaults();
}

} // namespace

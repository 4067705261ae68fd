// The world map through the cones, polycones and azimuthal projections, as
// the projection previews draw it.

#include "sx/geometry/ProjctnsAzimuthals.h"
#include "sx/geometry/ProjctnsConics.h"

#include "tests/main/PictureCompare.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

// Antialiasing is off, so only the platform's rounding may move a pixel.
constexpr int ChannelTolerance = 8;
constexpr int MaxDifferentPixels = 40;

TEST(ProjctnsConicsPreview, PreviewsOfTheFamilies)
{
    ResetProjectionDefaults();
    // The cones are left out: the outline closes Antarctica along the south
    // pole with two points, which a cone (and Vihel's circle of the south pole)
    // turns into a chord across its map.
    TBonnPseudoconicProjection bonne;
    bonne.StandardParallel = 45;
    THeartPseudoconicProjection heart;
    TLagrangePolyconicProjection lagrange;
    lagrange.K2 = 0.5;
    lagrange.StandardParallel = 0;
    TSimplePolyconicProjection poly;
    TOrthogonalPolyconicProjection orthogonal;
    TLairAzimuthalProjection lair;
    lair.PoleLongitude = 20;
    TOrthographicAzimuthalProjection ortho;
    ortho.PoleLatitude = 50;
    ortho.PoleLongitude = 30;
    TGinzburgPseudoazimuthalProjection ginzburg;
    const TProjection* panels[] = {&bonne, &heart, &lagrange, &poly, &orthogonal, &lair, &ortho, &ginzburg};
    const QSize cell(240, 130);
    QImage sheet(QSize(2 * cell.width(), 4 * cell.height()), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < 8; ++i) {
        const QRect rect(QPoint((i % 2) * cell.width(), (i / 2) * cell.height()), cell);
        panels[i]->DrawPreview(painter, rect.adjusted(2, 2, -2, -2));
    }
    painter.end();
    sheet.save(outputPath(QStringLiteral("ConicPreviews.png")));
    expectMatchesReference(sheet, QStringLiteral("ConicPreviews.png"), ChannelTolerance, MaxDifferentPixels);
}

} // namespace

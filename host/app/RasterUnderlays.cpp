#include "host/app/RasterUnderlays.h"

#include "sx/base/PrgrAbrt.h"
#include "sx/base/PrpStrms.h"
#include "sx/base/Undos.h"
#include "sx/compositions/CompositionPages.h"
#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredCompositions.h"
#include "sx/compositions/RasterDraw.h"
#include "sx/geometry/Coords.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

const QString underlayFileKey = QStringLiteral("RasterFileName");
const QString underlayCornerKeys[3]
    = {QStringLiteral("TopLeft"), QStringLiteral("TopRight"), QStringLiteral("BottomLeft")};

bool isFinitePoint(const TModelPoint& p)
{
    return std::isfinite(p.X) && std::isfinite(p.Y);
}

} // namespace

TRasterUnderlayLayer::TRasterUnderlayLayer(TCompositionPage* Page, TFolderLayer* Parent)
    : TCompositionLayer(Page, Parent)
{
}

TRasterUnderlayLayer::~TRasterUnderlayLayer() = default;

void TRasterUnderlayLayer::SetRasterFile(const QString& fileName)
{
    loadRaster(fileName);
    AssignCaption(QFileInfo(fileName).fileName());
}

void TRasterUnderlayLayer::loadRaster(const QString& fileName)
{
    auto raster = std::make_unique<TRaster>();
    // Scanned plans are mostly seen reduced: smoothing keeps their lines readable.
    raster->Smoothing = true;
    {
        // A large plan takes seconds to read: the progress window shows it,
        // and stopping it loses nothing (EProgressAbort leaves the layer as
        // it was, as any failure to read does).
        raster->OnProgress = RasterLoadProgress;
        const auto quiet = qScopeGuard([&raster] { raster->OnProgress = nullptr; });
        const TProgressAbortScope abortable;
        raster->LoadFromFile(fileName);
    }
    m_raster = std::move(raster);
    m_fileName = fileName;
    m_loadProblem.clear();
    m_missing = false;
}

bool TRasterUnderlayLayer::Relocate(const QString& folder)
{
    if (!m_missing) {
        return false;
    }
    // Joined by its text: ".." in the folder stays for the system to take.
    const QString candidate = folder + u'/' + QFileInfo(m_fileName).fileName();
    if (!QFileInfo::exists(candidate)) {
        return false;
    }
    try {
        loadRaster(candidate);
    } catch (const Exception&) {
        // Another file of that name, not a picture: the layer keeps its own name and problem.
        return false;
    }
    return true;
}

void TRasterUnderlayLayer::SetPlacement(const Corners& corners)
{
    m_corners = corners;
}

TModelRect TRasterUnderlayLayer::GetExtent() const
{
    if (m_fileName.isEmpty()) {
        return EmptyModelRect;
    }
    const TModelPoint& p0 = m_corners[0];
    const TModelPoint& p1 = m_corners[1];
    const TModelPoint& p2 = m_corners[2];
    const TModelPoint p3 {p1.X + p2.X - p0.X, p1.Y + p2.Y - p0.Y};
    const double xs[] = {p0.X, p1.X, p2.X, p3.X};
    const double ys[] = {p0.Y, p1.Y, p2.Y, p3.Y};
    // Model Y goes up: the rectangle's top is the largest Y.
    return {*std::min_element(std::begin(xs), std::end(xs)), *std::max_element(std::begin(ys), std::end(ys)),
        *std::max_element(std::begin(xs), std::end(xs)), *std::min_element(std::begin(ys), std::end(ys))};
}

void TRasterUnderlayLayer::DrawContent(QPainter& Canvas, TCoordinateTransformator& Transformator, std::uint32_t, bool,
    bool, int&, int&, int&, bool& Finished)
{
    // A raster draws in one step: only the cells in view at the level the
    // scale needs are read, which is quick whatever the picture's size.
    Finished = true;
    if (!HasRaster()) {
        return;
    }
    TDoublePoint device[3];
    for (int i = 0; i < 3; ++i) {
        device[i] = Transformator.ModelPointToDeviceF(m_corners[std::size_t(i)]);
    }
    const TRasterDestPoints points
        = MakeDestPointsF(device[0].X, device[0].Y, device[1].X, device[1].Y, device[2].X, device[2].Y);
    // Only the cells in the paint rectangle are read; a transformator without
    // one (printing) leaves the painter's own clip to limit them.
    const TRect paint = Transformator.GetPaintRect();
    const QRectF clip = QRectF(QPointF(paint.Left, paint.Top), QPointF(paint.Right, paint.Bottom)).normalized();
    const QRectF source(0, 0, m_raster->Width(), m_raster->Height());
    if (clip.isEmpty()) {
        DrawRasterToDC(*m_raster, Canvas, points, nullptr, source);
    } else {
        DrawRasterToGraphics(*m_raster, Canvas, points, &clip, source);
    }
}

void TRasterUnderlayLayer::SaveToStream(TPropertyStream& Stream)
{
    TCompositionLayer::SaveToStream(Stream);
    Stream.WriteString(underlayFileKey, m_fileName, QString());
    for (int i = 0; i < 3; ++i) {
        Stream.WritePoint2D(underlayCornerKeys[i], m_corners[std::size_t(i)].X, m_corners[std::size_t(i)].Y);
    }
}

void TRasterUnderlayLayer::LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction)
{
    TCompositionLayer::LoadFromStream(Stream, LoadAction);
    m_fileName = Stream.ReadString(underlayFileKey, QString());
    bool placed = true;
    for (int i = 0; i < 3; ++i) {
        TModelPoint& p = m_corners[std::size_t(i)];
        p = {0, 0};
        placed = Stream.ReadPoint2D(underlayCornerKeys[i], p.X, p.Y) && isFinitePoint(p) && placed;
    }
    m_raster.reset();
    m_loadProblem.clear();
    m_missing = false;
    const QString shown = QDir::toNativeSeparators(m_fileName);
    if (m_fileName.isEmpty()) {
        m_loadProblem = QStringLiteral("Слой «%1»: не задан файл растра").arg(Caption());
        return;
    }
    if (!placed) {
        m_loadProblem = QStringLiteral("Слой «%1»: положение растра «%2» повреждено").arg(Caption(), shown);
        return;
    }
    if (!QFileInfo::exists(m_fileName)) {
        m_missing = true;
        m_loadProblem
            = QStringLiteral("Растр «%1» не найден; слой «%2» оставлен без изображения").arg(shown, Caption());
        return;
    }
    try {
        loadRaster(m_fileName);
    } catch (const Exception& e) {
        m_loadProblem = QStringLiteral("Растр «%1» не прочитан (%2); слой «%3» оставлен без изображения")
                            .arg(shown, e.message(), Caption());
    }
}

// ---------------------------------------------------------------------------

TRasterUnderlayLayer::Corners FitRasterCorners(int width, int height, const TModelRect& area)
{
    const double areaWidth = area.Right - area.Left;
    const double areaHeight = area.Top - area.Bottom;
    const double w = std::max(width, 1);
    const double h = std::max(height, 1);
    // Map units per pixel: the picture as large as the area holds it whole.
    const double k = std::min(areaWidth / w, areaHeight / h);
    const double left = (area.Left + area.Right - w * k) / 2;
    const double top = (area.Top + area.Bottom + h * k) / 2;
    return {TModelPoint {left, top}, TModelPoint {left + w * k, top}, TModelPoint {left, top - h * k}};
}

namespace {

// A raster underlay of fileName at the bottom of the composition's active
// page, placed by place from the picture's size.
TRasterUnderlayLayer* addUnderlay(TLayeredComposition& composition, const QString& fileName,
    const std::function<TRasterUnderlayLayer::Corners(int width, int height)>& place)
{
    RegisterRasterUnderlayClass();
    TCompositionPage* page = composition.GetActivePage();
    // Made apart from the tree, so that a file that does not read adds nothing.
    std::unique_ptr<TCompositionLayer> made(TRasterUnderlayLayer::StaticClass().Create(page, nullptr));
    auto* layer = static_cast<TRasterUnderlayLayer*>(made.get());
    layer->SetRasterFile(fileName);
    layer->SetPlacement(place(layer->Raster()->Width(), layer->Raster()->Height()));
    // One step of Правка › Отменить, the caption made unique among the
    // others' (a step of its own otherwise) included.
    TUndoJournal* journal = composition.UndoJournal();
    UndoStartBlock(journal, QStringLiteral("Добавление слоя"), QString());
    const auto step = qScopeGuard([journal] { UndoFinishBlock(journal, TCustomUndoJournal::fmKeep); });
    layer->MakeCaptionUnique();
    // The page draws a folder's last child first. The new picture goes under
    // the map's own layers but over the underlays already below them, so
    // that it shows even where an earlier one is opaque.
    TFolderLayer* root = page->RootFolder();
    int at = root->Count();
    while (at > 0 && dynamic_cast<TRasterUnderlayLayer*>(root->Layers(at - 1))) {
        --at;
    }
    root->InsertLayer(at, made.release());
    layer->SetModified(true);
    return layer;
}

} // namespace

TRasterUnderlayLayer* AddRasterUnderlay(
    TLayeredComposition& composition, const QString& fileName, const TRasterUnderlayLayer::Corners& corners)
{
    return addUnderlay(composition, fileName, [&](int, int) { return corners; });
}

TRasterUnderlayLayer* AddRasterUnderlay(
    TLayeredComposition& composition, const QString& fileName, const TModelRect& area)
{
    return addUnderlay(
        composition, fileName, [&](int width, int height) { return FitRasterCorners(width, height, area); });
}

QStringList RasterUnderlayProblems(TLayeredComposition& composition)
{
    QStringList problems;
    for (int i = 0; i < composition.PageCount(); ++i) {
        std::vector<TCompositionLayer*> leaves;
        composition.Pages(i)->GetLeafLayers(leaves);
        for (TCompositionLayer* leaf : leaves) {
            if (const auto* underlay = dynamic_cast<const TRasterUnderlayLayer*>(leaf)) {
                if (!underlay->LoadProblem().isEmpty()) {
                    problems.append(underlay->LoadProblem());
                }
            }
        }
    }
    return problems;
}

int RelocateRasterUnderlays(TLayeredComposition& composition, const QString& folder)
{
    int found = 0;
    for (int i = 0; i < composition.PageCount(); ++i) {
        std::vector<TCompositionLayer*> leaves;
        composition.Pages(i)->GetLeafLayers(leaves);
        for (TCompositionLayer* leaf : leaves) {
            if (auto* underlay = dynamic_cast<TRasterUnderlayLayer*>(leaf); underlay && underlay->Relocate(folder)) {
                ++found;
            }
        }
    }
    return found;
}

void RegisterRasterUnderlayClass()
{
    RegisterLayerClass(TRasterUnderlayLayer::StaticClass(), RasterOpenFilter(), QStringLiteral("14%raster"));
}

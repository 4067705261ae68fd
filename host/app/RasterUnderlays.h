#pragma once

// A scanned plan or an aerial photograph under the network: a composition
// layer that draws a raster (.rst, PNG, JPEG, TIFF, BMP, GIF) into the
// parallelogram given by three map points, where the picture's top-left,
// top-right and bottom-left corners land. It goes under the map's own
// layers, so the network draws over it, and over the underlays already
// there, and is kept in the map's composition document.
//
// Section of a raster underlay in a composition document, after the keys of
// every layer (sx/compositions/CompositionLayers.h, which keeps "Visible"):
//
//   "RasterFileName"  string        ""   the raster's file, as chosen
//   "TopLeft"         2-D point          map point of the picture's top-left corner
//   "TopRight"        2-D point          ... of its top-right corner
//   "BottomLeft"      2-D point          ... of its bottom-left corner
//
// A raster that cannot be read when the document is read again (moved,
// deleted, damaged) leaves the layer in place with its file name and points,
// drawing nothing: saving the document again loses nothing, and the layer
// tells what went wrong (LoadProblem). One moved together with the document
// is found beside it (RelocateRasterUnderlays).

#include "sx/compositions/CompositionLayers.h"
#include "sx/compositions/Rasters.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <memory>

class TFolderLayer;
class TLayeredComposition;

class TRasterUnderlayLayer : public TCompositionLayer
{
    TV_COMPOSITION_LAYER_CLASS(TRasterUnderlayLayer, TCompositionLayer)
public:
    static QString StaticClassName() { return QStringLiteral("TRasterUnderlayLayer"); }
    static QUuid StaticClassID() { return QUuid(QStringLiteral("{3B8E51C4-9A27-4F6D-B0C3-7E2A19D45F86}")); }

    // The picture's corners on the map: top-left, top-right, bottom-left.
    using Corners = std::array<TModelPoint, 3>;

    TRasterUnderlayLayer(TCompositionPage* Page, TFolderLayer* Parent);
    ~TRasterUnderlayLayer() override;

    // Reads the raster of fileName; the caption becomes the file's name.
    // Raises ERasterError (the layer keeps what it had) when it does not read.
    void SetRasterFile(const QString& fileName);
    QString RasterFileName() const { return m_fileName; }
    const TRaster* Raster() const { return m_raster.get(); }
    bool HasRaster() const { return m_raster && !m_raster->Empty(); }

    const Corners& Placement() const { return m_corners; }
    void SetPlacement(const Corners& corners);

    // A raster not found where it was is taken from the file of the same name
    // in folder (a map moved with its plan), which becomes its file; the
    // caption stays. False when there is none there, or it does not read.
    bool Relocate(const QString& folder);

    // What kept the raster of a document read again from showing; empty when it shows.
    QString LoadProblem() const { return m_loadProblem; }

    // The bounds of the four corners; empty without a raster file.
    TModelRect GetExtent() const override;
    // The whole picture into the corners, through the view's transformation.
    void DrawContent(QPainter& Canvas, TCoordinateTransformator& Transformator, std::uint32_t TimeOverTick, bool FlagA,
        bool FlagB, int& Cursor1, int& Cursor2, int& Cursor3, bool& Finished) override;
    void SaveToStream(TPropertyStream& Stream) override;
    // Never raises for the raster: a file that does not read is told by LoadProblem.
    void LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction) override;

private:
    // Reads the raster; ERasterError leaves the layer as it was.
    void loadRaster(const QString& fileName);

    QString m_fileName;
    Corners m_corners {};
    std::unique_ptr<TRaster> m_raster;
    QString m_loadProblem;
    // The file was not where the document said.
    bool m_missing = false;
};

// The corners that fit a width × height picture, undistorted and centred,
// into the map rectangle area (Y up).
TRasterUnderlayLayer::Corners FitRasterCorners(int width, int height, const TModelRect& area);

// A raster underlay of fileName at corners on the composition's active
// page: under its other layers, over the underlays at the bottom of the page.
// Raises ERasterError, adding nothing, when the file does not read.
TRasterUnderlayLayer* AddRasterUnderlay(
    TLayeredComposition& composition, const QString& fileName, const TRasterUnderlayLayer::Corners& corners);
// The same fitted into the map rectangle area (FitRasterCorners).
TRasterUnderlayLayer* AddRasterUnderlay(
    TLayeredComposition& composition, const QString& fileName, const TModelRect& area);

// The messages of the underlays whose raster did not show when the document
// was read, one for each.
QStringList RasterUnderlayProblems(TLayeredComposition& composition);

// Relocate for every underlay of the composition; the number found.
int RelocateRasterUnderlays(TLayeredComposition& composition, const QString& folder);

// Registers the layer class with the layer registry (once; later calls do nothing).
void RegisterRasterUnderlayClass();

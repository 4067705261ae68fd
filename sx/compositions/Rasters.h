#pragma once

// TRaster: a picture of any size whose pixels live in a pyramid of
// resolution levels cut into cells that the cell cache (RasterManager.h)
// loads on demand. It reads its own ".rst" format lazily (RasterFiles.h),
// reads other pictures through Qt's image readers, writes ".rst" and exports
// BMP, JPEG, TIFF, PNG and GIF.
//
// Levels: layer 0 holds the full resolution; each further level divides the
// sides of the one above by 2 (by 4 below a 1-bit level) until both sides are
// 128 or less. Reduced colour levels are 15-bit, grey ones stay grey, alpha
// stays alpha, 1-bit levels become 4-bit. A data raster (pixel types 12..16)
// has a second full-resolution level of its display type, from which the
// reduced levels are built.

#include "sx/base/PrpStrms.h"
#include "sx/compositions/RasterManager.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class TRasterGridRenderer;

// Source formats (SourceFormat) and export format codes.
enum TRasterFormat : std::uint8_t {
    rfNone = 0,
    rfRST = 1,
    rfBMP = 2,
    rfJPEG = 3,
    rfTIFF = 4,
    rfPNG = 5,
    rfGIF = 6,
};

// "RST", "BMP", ...; empty for other codes.
QString RasterFormatName(int format);
// ".rst", ".bmp", ".jpg", ".tif", ".png", ".gif"; ".rst" for other codes.
QString RasterFormatExt(int format);
// By the file name's extension, case-insensitive; no extension is ".rst".
// ERasterError "Неподдерживаемое расширение файла" for others.
int RasterFormatFromExt(const QString& fileName);
// The largest picture (not ".rst") decoded whole, in megabytes.
extern int RasterPictureAllocationLimit;
// The filters of the save and open dialogs.
QString RasterSaveFilter();
QString RasterOpenFilter();

// Stages of a picture's loading.
enum TProgressStage : std::uint8_t { psStarting, psRunning, psEnding };
// Told the stage, the percent of the picture read and a message (empty for
// the default one).
using TRasterProgressEvent = std::function<void(TProgressStage stage, int percentDone, const QString& message)>;
// The library's handler of loading progress, for a raster's OnProgress: the
// start begins a progress operation of 100 with the message or "Загрузка
// растра...", each step sets its position, the end ends it. Raises what the
// progress service raises when the user aborts.
void RasterLoadProgress(TProgressStage stage, int percentDone, const QString& message);

class TRaster : public TGraphic
{
public:
    TRaster();
    explicit TRaster(TRasterManager& manager);
    ~TRaster() override;

    QString ClassName() const override { return QStringLiteral("TRaster"); }
    bool Empty() const override { return m_layers.empty(); }
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    // Always raise: a raster gets its size from CreateNew.
    [[noreturn]] void SetWidth(int width);
    [[noreturn]] void SetHeight(int height);
    // ".rst" with progress.
    void SaveToStream(QIODevice& stream) const override;
    // LoadFromStreamEx without detaching; the caller keeps the stream alive
    // until the raster is cleared.
    void LoadFromStream(QIODevice& stream) override;

    TRasterManager& Manager() const { return *m_manager; }
    int LayerCount() const { return int(m_layers.size()); }
    TRasterLayer* Layers(int index) const { return m_layers[std::size_t(index)].get(); }
    // Layer 1 of a data raster, else layer 0; null when empty.
    TRasterLayer* DisplayLayer() const;
    bool IsDataRaster() const { return IsDataPixelType(PixelType); }

    std::uint8_t PixelType = 0;
    std::uint8_t DisplayType = 0;
    QString Title;
    QString Subject;
    QString Author;
    QString Rights;
    QString FileName;
    std::int64_t FileSize = 0;
    std::uint8_t SourceFormat = rfNone;
    std::int32_t CellQuality = -1; // -1 lossless; else JPEG quality of layer-0 cells
    std::int32_t JpegQuality = 75;
    std::uint8_t TiffCompression = 0;
    std::uint8_t TiffColorDepth = 0;
    bool Smoothing = false;
    bool Transparent = false;
    std::int32_t TransparentColor = -1; // 0x00BBGGRR, -1 none
    double Gamma = 1.0;
    std::function<void()> OnSourceClosed;
    // Told how far the decoding of a picture (not ".rst", which is read
    // lazily) has come; the end is told also when the decoding fails. An
    // exception it raises stops the loading and propagates.
    TRasterProgressEvent OnProgress;

    // Drops the levels and every source.
    void Clear();
    // A blank raster of the size and type, its cells zero until written.
    // ERasterError for a size outside 1..1,000,000 or a type above 16.
    void CreateNew(int width, int height, int pixelType, int displayType = 0, const TRasterPalette* palette = nullptr);
    // Builds every level from the raster's size and type.
    void BuildLayers(const TRasterPalette* palette, std::int64_t* cellCounter);
    // Creates an empty level list for a reader that fills it.
    TRasterLayer* AddLayer(std::unique_ptr<TRasterLayer> layer);

    // The one reader: ".rst", else any picture Qt reads. Raises ERasterError
    // and leaves the raster empty on failure. With Owns the raster frees the
    // stream; without, the caller keeps it alive until Clear or detaching.
    void ReadRaster(QIODevice* stream, bool owns, bool detach);
    void LoadFromStreamEx(QIODevice& stream, bool detach, bool owns);
    // Raises ERasterError (the raster stays empty) when the file does not read.
    void LoadFromFile(const QString& fileName) { LoadFromFileEx(fileName, false); }
    void LoadFromFileEx(const QString& fileName, bool detach);

    // Format 2..6 exports the display layer; others write ".rst".
    // ERasterError "Растр пуст. Сохранение невозможно" when empty.
    void WriteToStream(QIODevice& stream, int format, bool progress) const;
    // SaveToFileAs in the format of the name's extension.
    void SaveToFile(const QString& fileName) { SaveToFileAs(fileName, RasterFormatFromExt(fileName), false); }
    // Writes a temporary file beside the target and renames it over, so that
    // a failure leaves the old file, and an ".rst" read lazily from it, intact.
    // The name gets the format's extension; unless a copy, FileName becomes it.
    void SaveToFileAs(const QString& fileName, int format, bool asCopy);

    // Copies an ".rst" source into a temporary file of its own, or copies every
    // cell from a picture source, so that the raster depends on nothing outside.
    void DetachFromSource();
    void LoadAllCells();

    // The display layer at full resolution (AssignToBitmap). ERasterError
    // "Внутренняя ошибка сохранения растра" for a data type; "Файл не может
    // быть сохранен. Растр слишком велик" when the image cannot be allocated.
    QImage ToImage() const;
    // From a picture: every cell copied. ERasterError for a null image.
    void Assign(const QImage& image);
    // A copy through an ".rst" in memory. ERasterError when Source is empty.
    void Assign(const TRaster& source);

    // The clipboard's picture, assigned; ERasterError when it holds none.
    void LoadFromClipboard();
    // The display layer as the clipboard's picture; nothing for an empty raster.
    void SaveToClipboard() const;

    // What the cell cache reads from.
    QIODevice* SourceStream() const { return m_sourceStream; }
    const QImage& SourceImage() const { return m_sourceImage; }
    bool HasSourceImage() const { return !m_sourceImage.isNull(); }
    bool HasBlankSource() const { return m_blankSource; }
    // A layer-0 cell has copied its pixels; the last one frees the picture.
    void CellCopiedFromSource();
    std::int64_t CellsToCopy() const { return m_cellsToCopy; }

    TRasterGridRenderer& GridRenderer() const { return *m_gridRenderer; }

private:
    friend void ReadRst(TRaster& raster, QIODevice& stream);
    void readPicture(QIODevice& stream);
    void analyzeImage(QImage image, int sourceFormat);
    void setSourceStream(QIODevice* stream, bool owns);
    void dropSourceStream();
    void copyToTemporaryFile();

    TRasterManager* m_manager;
    std::vector<std::unique_ptr<TRasterLayer>> m_layers;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    QIODevice* m_sourceStream = nullptr;
    bool m_ownsStream = false;
    bool m_streamIsTemporary = false;
    QImage m_sourceImage;
    bool m_blankSource = false;
    std::int64_t m_cellsToCopy = 0;
    std::unique_ptr<TRasterGridRenderer> m_gridRenderer;
};

/*
 * Loads, holds and saves a raster as layers of cells. ReadRaster knows the native RST format by
 * its first 8 bytes and keeps that stream for later cell reads; other pictures pass through
 * readPicture, where Qt decodes them whole, and analyzeImage turns the QImage layout into a pixel
 * type. CreateNew and analyzeImage both end in BuildLayers, which adds ever smaller layers after
 * the full-size one. Saving runs the other way: WriteToStream calls WriteRst, or has ToImage join
 * the cells into one QImage for an encoder. New content is set up after Clear has freed the old
 * layers and stream.
 */
#include "sx/compositions/Rasters.h"

#include "platform/core/WholeFile.h"
#include "sx/base/FileUtils.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/base/SStreams.h"
#include "sx/compositions/RasterCodecs.h"
#include "sx/compositions/RasterDraw.h"
#include "sx/compositions/RasterFiles.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

namespace {

// One row for each format the raster can be saved in. The RST row has an empty qtFormat because
// WriteRst writes it, not a Qt image writer.
struct TFormatEntry
{
    const char* name;
    const char* ext;
    const char* qtFormat;
};

// The order must follow the rf constants from rfRST to rfGIF, since rows are found by format - 1:
// rfRST is row 0 and rfGIF row 5. A format added to one and not the other shifts the names and
// extensions.
constexpr TFormatEntry s_formats[] = {
    {"RST", ".rst", ""},
    {"BMP", ".bmp", "bmp"},
    {"JPEG", ".jpg", "jpeg"},
    {"TIFF", ".tif", "tiff"},
    {"PNG", ".png", "png"},
    {"GIF", ".gif", "gif"},
};

// Gives null for rfNone and for numbers outside the table, so callers choose their own fallback.
const TFormatEntry* formatEntry(int format)
{
    return format >= rfRST && format <= rfGIF ? &s_formats[format - 1] : nullptr;
}

// Qt may name a format by its short alias, hence the two tests ahead of the table. The loop starts
// at rfBMP, which keeps an empty reader format from matching the empty name in the RST row; it
// ends as rfNone instead.
int formatOfReader(const QByteArray& qtFormat)
{
    if (qtFormat == "jpg") {
        return rfJPEG;
    }
    if (qtFormat == "tif") {
        return rfTIFF;
    }
    for (int format = rfBMP; format <= rfGIF; ++format) {
        if (qtFormat == s_formats[format - 1].qtFormat) {
            return format;
        }
    }
    return rfNone;
}

// Copies the colour table entry by entry and marks it grey when IsGreyPalette says so. An image
// without a table gives an empty palette.
TRasterPalette paletteOf(const QImage& image)
{
    TRasterPalette palette;
    for (const QRgb colour : image.colorTable()) {
        palette.entries.push_back(std::uint32_t(colour));
    }
    if (IsGreyPalette(palette)) {
        palette.flags = rpfGrayScale;
    }
    return palette;
}

// Qt decodes GIF into 32 bits; its at most 256 colours go back into a palette.
bool toIndexed(QImage& image)
{
    // Rows are read as QRgb, so the image must have 32 bits a pixel. Colours get their index in
    // order of first appearance, and the 257th distinct colour returns false with the image
    // untouched, so the caller can still use it as true colour.
    QList<QRgb> table;
    QHash<QRgb, int> seen;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (!seen.contains(row[x])) {
                if (table.size() == 256) {
                    return false;
                }
                seen.insert(row[x], int(table.size()));
                table.push_back(row[x]);
            }
        }
    }
    // Filled up to 256 entries with black, so the table has the full size of an 8-bit palette even
    // for a picture of few colours.
    while (table.size() < 256) {
        table.push_back(qRgb(0, 0, 0));
    }
    // Each pixel's colour is in the table by now, so the conversion has an exact match for it and
    // nothing needs dithering.
    image = image.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither | Qt::AvoidDither);
    return !image.isNull();
}

// What a picture file stores that Qt's readers do not tell: the bits a pixel
// (they widen 24 bits to 32), and of a bitmap its masks and its own palette
// (Qt's bitmap reader swaps the two entries of a 1-bit one and inverts its bits).
struct TStoredPicture
{
    int bits = 0; // 0 unknown
    // True when the green mask of a 16-bit bitmap covers six bits; otherwise 16 bits are taken as
    // 5-5-5.
    bool rgb565 = false;
    // Filled just for 1-bit bitmaps, with the two colours in file order.
    QList<QRgb> palette;
};

// Walks from the last byte to the first, so the bytes 28 00 00 00 (hex) give 40. The caller must
// have checked that offset + size lies within the array.
std::uint32_t littleEndian(const QByteArray& bytes, int offset, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | std::uint8_t(bytes[offset + i]);
    }
    return value;
}

// Reads with peek alone, so the stream stays at the start of the picture for the decoder that
// follows. A header that is cut short or of an odd size returns the defaults, meaning unknown.
TStoredPicture storedBitmap(QIODevice& stream)
{
    TStoredPicture stored;
    constexpr int FileHeader = 14;
    const QByteArray start = stream.peek(FileHeader + 4);
    if (start.size() < FileHeader + 4) {
        return stored;
    }
    const std::uint32_t headerSize = littleEndian(start, FileHeader, 4);
    // The core header (12) and those of version 1 (40) to 5 (124), whose
    // fields read below lie within their first 40 bytes; anything else is left to Qt.
    if (headerSize != 12 && (headerSize < 40 || headerSize > 124)) {
        return stored;
    }
    const bool core = headerSize == 12;
    constexpr int Masks = 3 * 4;
    // Enough for the header plus either three masks or two palette entries behind it: 14 + 40 + 12
    // + 8 = 74 bytes for a version 1 header. A small file may give fewer, which is why each later
    // field checks the length again.
    const QByteArray head = stream.peek(FileHeader + int(headerSize) + Masks + 2 * 4);
    if (head.size() < FileHeader + int(headerSize)) {
        return stored;
    }
    // The core header has 16-bit width and height, which puts its bit count at offset 10 instead
    // of 14. It has no compression field at all, so 0 is used for it below.
    stored.bits = int(littleEndian(head, FileHeader + (core ? 10 : 14), 2));
    const std::uint32_t compression = core ? 0 : littleEndian(head, FileHeader + 16, 4);
    constexpr std::uint32_t BitFields = 3;
    if (stored.bits == 16 && compression == BitFields) {
        // The masks follow a plain header and lie inside the larger ones.
        const int green = FileHeader + 40 + 4;
        if (head.size() >= green + 4) {
            // The red mask comes first at byte 54, so green is at 58. 0x07E0 sets bits 5 to 10,
            // the six green bits of 5-6-5.
            stored.rgb565 = littleEndian(head, green, 4) == 0x07E0;
        }
    }
    if (stored.bits == 1) {
        // Core palettes store three bytes a colour, later ones four with a spare byte at the end.
        // Both begin with blue, so red is read from at + 2.
        const int entrySize = core ? 3 : 4;
        const int first = FileHeader + int(headerSize);
        if (head.size() >= first + 2 * entrySize) {
            for (int i = 0; i < 2; ++i) {
                const int at = first + i * entrySize;
                stored.palette.push_back(
                    qRgb(std::uint8_t(head[at + 2]), std::uint8_t(head[at + 1]), std::uint8_t(head[at])));
            }
        }
    }
    return stored;
}

// The first chunk of a PNG must be IHDR: 8 bytes of signature, 4 of length, the name at 12, width
// and height at 16 and 20, then depth at 24 and colour type at 25. Hence the 26 bytes.
TStoredPicture storedPng(QIODevice& stream)
{
    TStoredPicture stored;
    const QByteArray head = stream.peek(26);
    if (head.size() < 26 || head.mid(12, 4) != "IHDR") {
        return stored;
    }
    const int depth = std::uint8_t(head[24]);
    // Channels of the colour types 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA.
    constexpr int channels[] = {1, 0, 3, 1, 2, 0, 4};
    const int type = std::uint8_t(head[25]);
    // Keeps the index inside the table. Types 1 and 5 do not exist and have 0 channels, so they
    // give 0 bits, which means unknown. A depth of 8 with type 2 gives 24, and a depth of 16 gives
    // 48.
    if (type < 7) {
        stored.bits = depth * channels[type];
    }
    return stored;
}

// Chooses the header reader by the leading bytes, not by a file name. JPEG, GIF and the rest fall
// through to the defaults, and keepStoredLayout then leaves their pixels alone.
TStoredPicture storedPicture(QIODevice& stream)
{
    const QByteArray magic = stream.peek(8);
    if (magic.startsWith("BM")) {
        return storedBitmap(stream);
    }
    if (magic.startsWith("\x89PNG\r\n\x1a\n")) {
        return storedPng(stream);
    }
    // These signatures contain a zero byte. QByteArrayLiteral keeps it, whereas a plain string
    // would end there and match on fewer bytes.
    if (magic.startsWith(QByteArrayLiteral("II*\0")) || magic.startsWith(QByteArrayLiteral("MM\0*"))) {
        return TStoredPicture {TiffStoredBitsPerPixel(stream), false, {}};
    }
    return {};
}

// Gives the decoded picture back the layout the file stores.
void keepStoredLayout(QImage& image, const TStoredPicture& stored)
{
    // RGB32 is what Qt returns for several stored depths, so the stored bit count decides. 24 and
    // 48 bits become three bytes a pixel and 16 bits become 5-6-5 or 5-5-5; 32 or unknown stays as
    // decoded.
    if (image.format() == QImage::Format_RGB32) {
        if (stored.bits == 24 || stored.bits == 48) {
            image = image.convertToFormat(QImage::Format_BGR888);
        } else if (stored.bits == 16) {
            image = image.convertToFormat(stored.rgb565 ? QImage::Format_RGB16 : QImage::Format_RGB555);
        }
        return;
    }
    // Acts only when the decoded table is the exact reverse of the stored one. Two equal colours
    // are left out because their order cannot be told.
    if ((image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB)
        && stored.palette.size() == 2 && stored.palette[0] != stored.palette[1]
        && image.colorTable() == QList<QRgb> {stored.palette[1], stored.palette[0]}) {
        image = image.convertToFormat(QImage::Format_Mono);
        // Bits and table are swapped together, so the visible picture does not change. With stored
        // white, black and decoded black, white, a black pixel goes from index 0 to 1, and entry 1
        // of the stored table is black.
        image.invertPixels();
        image.setColorTable(stored.palette);
    }
}

// The bits a pixel of a TIFF export: the colour depth option 1..5, else the
// display level's own (16 bits widened to 24, 32 without alpha narrowed to 24).
int tiffBitsPerPixel(int colourDepth, int displayType)
{
    // Entry 0 just fills the place, so that options 1 to 5 can index the table directly: option 4
    // gives 24 bits.
    static constexpr int depths[] = {0, 1, 4, 8, 24, 32};
    if (colourDepth >= 1 && colourDepth <= 5) {
        return depths[colourDepth];
    }
    const int bits = RasterPixelTypeInfo(displayType).bitsPerPixel;
    if (bits <= 8) {
        return bits;
    }
    // Types 6 and 11 are the ones ToImage builds with an alpha channel, so they alone need the
    // fourth byte.
    return displayType == 6 || displayType == 11 ? 32 : 24;
}

[[noreturn]] void raiseSaveTooLarge()
{
    throw ERasterError(QStringLiteral("Файл не может быть сохранен. Растр слишком велик"));
}

} // namespace

QString RasterFormatName(int format)
{
    const TFormatEntry* entry = formatEntry(format);
    return entry ? QString::fromLatin1(entry->name) : QString();
}

// Unlike RasterFormatName, an unknown format falls back to RST here. WriteToStream does the same,
// so the name and the content agree.
QString RasterFormatExt(int format)
{
    const TFormatEntry* entry = formatEntry(format);
    return QString::fromLatin1(entry ? entry->ext : ".rst");
}

// Takes the part after the last dot in lower case, so "a.b.JPG" gives rfJPEG. A name with no
// extension counts as RST, and an extension outside the table throws.
int RasterFormatFromExt(const QString& fileName)
{
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext.isEmpty() || ext == QLatin1String("rst")) {
        return rfRST;
    }
    static const std::pair<const char*, int> table[]
        = {{"bmp", rfBMP}, {"dib", rfBMP}, {"rle", rfBMP}, {"jpg", rfJPEG}, {"jpeg", rfJPEG}, {"jpe", rfJPEG},
            {"jfif", rfJPEG}, {"tif", rfTIFF}, {"tiff", rfTIFF}, {"png", rfPNG}, {"gif", rfGIF}};
    for (const auto& [name, format] : table) {
        if (ext == QLatin1String(name)) {
            return format;
        }
    }
    throw ERasterError(QStringLiteral("Неподдерживаемое расширение файла"));
}

// Labels and their masks alternate, separated by bars. The masks list the same extensions that
// RasterFormatFromExt accepts, so the two have to be changed together.
QString RasterSaveFilter()
{
    return QStringLiteral(
        "Brennovik Raster (*.rst)|*.rst|Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle|JPEG Image File "
        "(*.jpg;*.jpeg;*.jpe;*.jfif)|*.jpg;*.jpeg;*.jpe;*.jfif|СompuServe GIF (*.gif)|*.gif|Tagged Image File Format "
        "(*.tif;*.tiff)|*.tif;*.tiff|Portable Network Graphics (*.png)|*.png");
}

// Puts one entry for all extensions in front of the save filter; its closing bar joins the two
// lists.
QString RasterOpenFilter()
{
    return QStringLiteral("Все поддерживаемые растры|*.rst;*.bmp;*.dib;*.rle;*.jpg;*.jpeg;*.jpe;*.jfif;*.gif;*.tif;"
                          "*.tiff;*.png|")
        + RasterSaveFilter();
}

// ---------------------------------------------------------------------------

TRaster::TRaster()
    : TRaster(RasterManager())
{
}

// The raster stays registered with its manager from here until the destructor removes it, so the
// manager must outlive it.
TRaster::TRaster(TRasterManager& manager)
    : m_manager(&manager)
    , m_gridRenderer(std::make_unique<TRasterGridRenderer>(this))
{
    m_manager->AddRaster(this);
}

TRaster::~TRaster()
{
    // The layers and the stream go while the manager still lists the raster. A held stream also
    // makes OnSourceClosed fire from here.
    Clear();
    m_manager->RemoveRaster(this);
}

// The size is fixed once the layers are built from it, so both setters refuse and point to
// CreateNew.
void TRaster::SetWidth(int)
{
    throw ERasterError(QStringLiteral("Используйте метод CreateNew для задания ширины нового растра"));
}

void TRaster::SetHeight(int)
{
    throw ERasterError(QStringLiteral("Используйте метод CreateNew для задания высоты нового растра"));
}

// A data raster keeps its values in layer 0 and what is drawn in layer 1; other rasters draw layer
// 0 itself. Gives null when there are no layers.
TRasterLayer* TRaster::DisplayLayer() const
{
    if (m_layers.empty()) {
        return nullptr;
    }
    return IsDataRaster() && m_layers.size() > 1 ? m_layers[1].get() : m_layers[0].get();
}

// Leaves the raster without layers or source. The size, pixel types, file name and texts keep
// their old values, so an empty raster is known by its layers, not by its width.
void TRaster::Clear()
{
    m_layers.clear();
    m_sourceImage = QImage();
    m_blankSource = false;
    m_cellsToCopy = 0;
    dropSourceStream();
}

// Deletes an owned stream and merely forgets a borrowed one. The members are reset before
// OnSourceClosed is called, so the handler sees a raster with no source, and a second call returns
// early without calling it again.
void TRaster::dropSourceStream()
{
    if (!m_sourceStream) {
        return;
    }
    if (m_ownsStream) {
        delete m_sourceStream;
    }
    m_sourceStream = nullptr;
    m_ownsStream = false;
    m_streamIsTemporary = false;
    if (OnSourceClosed) {
        OnSourceClosed();
    }
}

// Does not free a stream already held; ReadRaster runs Clear before it gets here.
void TRaster::setSourceStream(QIODevice* stream, bool owns)
{
    m_sourceStream = stream;
    m_ownsStream = owns;
}

// The returned pointer is owned by m_layers. It stays valid while more layers are added, because
// the vector moves the owning pointers and not the layers, and ends with the next Clear or
// BuildLayers.
TRasterLayer* TRaster::AddLayer(std::unique_ptr<TRasterLayer> layer)
{
    m_layers.push_back(std::move(layer));
    return m_layers.back().get();
}

void TRaster::CreateNew(int width, int height, int pixelType, int displayType, const TRasterPalette* palette)
{
    // Checked before Clear, so a wrong size leaves the present raster as it was.
    if (width < 1 || width > RasterMaxSide || height < 1 || height > RasterMaxSide) {
        throw ERasterError(QStringLiteral("Неверный размер растра"));
    }
    RasterPixelTypeInfo(pixelType);
    Clear();
    m_width = width;
    m_height = height;
    PixelType = std::uint8_t(pixelType);
    // A separate display type has meaning just for data rasters, whose second layer uses it.
    DisplayType = IsDataPixelType(pixelType) ? std::uint8_t(displayType) : 0;
    SourceFormat = rfNone;
    BuildLayers(palette, nullptr);
    m_blankSource = true;
}

// Layer 0 has the raster's own type, and a data raster gets a drawable layer of the same size
// next. Only layer 0 receives the cell counter, so cells of the other layers are not counted as
// copies still owed by the source.
void TRaster::BuildLayers(const TRasterPalette* palette, std::int64_t* cellCounter)
{
    m_layers.clear();
    AddLayer(
        std::make_unique<TRasterLayer>(this, 0, 1, PixelType, float(m_width), float(m_height), palette, cellCounter));
    if (IsDataRaster()) {
        AddLayer(
            std::make_unique<TRasterLayer>(this, 1, 1, DisplayType, float(m_width), float(m_height), nullptr, nullptr));
    }
    // Halves the last layer until both sides are at most 128. A 1000 x 600 raster of type 9 gets
    // layers of 500 x 300, 250 x 150 and 125 x 75 with scales 2, 4 and 8. In a data raster this
    // starts from the display layer.
    while (m_layers.back()->Width > 128 || m_layers.back()->Height > 128) {
        const TRasterLayer& last = *m_layers.back();
        // Indexed by the type of the larger layer and gives that of the next: 0 becomes 1, then 7,
        // which stays 7. Types 6 and 11 lead to 11, so alpha is kept. The test below stops types
        // that cannot be drawn before they index the table.
        static constexpr std::uint8_t reduced[] = {1, 7, 7, 4, 5, 5, 11, 7, 7, 7, 7, 11};
        if (last.PixelType > RasterMaxDrawablePixelType) {
            RaiseRasterDataFormatError();
        }
        // 1-bit layers shrink by 4 at a step, so 1000 pixels become 250; the result has another
        // type, and from there on the step is 2.
        const int factor = IsOneBitPixelType(last.PixelType) ? 4 : 2;
        AddLayer(std::make_unique<TRasterLayer>(this, last.Index + 1, last.Scale * factor, reduced[last.PixelType],
            last.Width / float(factor), last.Height / float(factor), nullptr, nullptr));
    }
}

void TRaster::CellCopiedFromSource()
{
    // m_cellsToCopy was handed to BuildLayers by analyzeImage. The first test keeps a raster with
    // nothing to copy from counting below zero.
    if (m_cellsToCopy > 0 && --m_cellsToCopy == 0) {
        // Every pixel lives in the cells (or their swap file) now.
        m_sourceImage = QImage();
    }
}

// ---------------------------------------------------------------------------
// Reading

void TRaster::ReadRaster(QIODevice* stream, bool owns, bool detach)
{
    Clear();
    FileSize = 0;
    bool kept = false;
    // Frees an owned stream on every way out unless the raster took it over. A picture is decoded
    // in full, so its stream is not kept; an RST stream is, since its cells are read later.
    auto freeStream = qScopeGuard([&] {
        if (owns && !kept) {
            delete stream;
        }
    });
    try {
        const std::int64_t start = stream->pos();
        char magic[8] {};
        const qint64 got = stream->read(magic, 8);
        // A stream shorter than 8 bytes cannot be RST and is offered to the picture reader.
        if (got == 8 && std::memcmp(magic, RstMagic, 8) == 0) {
            SourceFormat = rfRST;
            ReadRst(*this, *stream);
            setSourceStream(stream, owns);
            kept = true;
        } else {
            // Back to where reading began, which need not be 0: the picture may lie inside a
            // larger stream.
            stream->seek(start);
            readPicture(*stream);
        }
        // Taken before detaching, because that may delete the stream and put a temporary copy in
        // its place.
        FileSize = stream->size();
        if (detach) {
            DetachFromSource();
        }
    } catch (...) {
        // True when the failure came after the stream was taken over but before a temporary copy
        // replaced it. Setting kept to false then lets the guard delete an owned stream, once.
        if (m_sourceStream == stream) {
            // The caller's stream is not closed under it: only the reference goes.
            m_sourceStream = nullptr;
            kept = false;
        }
        Clear();
        throw;
    }
}

// The largest picture Qt is asked to decode whole, in megabytes.
int RasterPictureAllocationLimit = 4096;

void RasterLoadProgress(TProgressStage stage, int percentDone, const QString& message)
{
    constexpr int Steps = 150;
    switch (stage) {
    case psStarting:
        BeginProgress(100, message.isEmpty() ? QStringLiteral("Загрузка растра...") : message, Steps);
        break;
    case psRunning:
        SetProgress(percentDone);
        break;
    case psEnding:
        EndProgress();
        break;
    }
}

namespace {

// The stream as the decoder reads it, telling the raster's progress handler
// the percent read. The decoders call back through C code, so an exception of
// the handler is kept and the read fails instead; the caller raises it again.
class ProgressReader final : public QIODevice
{
public:
    // Positions count from where the source stands now, and m_size is what remains, at least 1 so
    // that the percent never divides by zero. The handler is held by reference and must outlive
    // the reader.
    ProgressReader(QIODevice& source, const TRasterProgressEvent& report)
        : m_source(source)
        , m_report(report)
        , m_base(source.pos())
        , m_size(std::max<qint64>(source.size() - m_base, 1))
    {
        // Unbuffered, so this device does not read ahead and the source position matches what the
        // decoder has asked for.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return m_source.isSequential(); }
    qint64 size() const override { return m_source.size() - m_base; }
    bool seek(qint64 position) override { return QIODevice::seek(position) && m_source.seek(m_base + position); }
    std::exception_ptr Failure() const { return m_failure; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // After the handler has thrown, further reads fail at once, so the decoder stops and the
        // handler is not called again.
        if (m_failure) {
            return -1;
        }
        const qint64 got = m_source.read(data, maxSize);
        const int percent = int(std::clamp<qint64>((m_source.pos() - m_base) * 100 / m_size, 0, 100));
        // Reports whole percents and only when they change. With 1000 bytes to read, steps of 4
        // bytes call the handler about every third read.
        if (got > 0 && percent != m_percent) {
            m_percent = percent;
            try {
                m_report(psRunning, percent, QString());
            } catch (...) {
                m_failure = std::current_exception();
                return -1;
            }
        }
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& m_source;
    const TRasterProgressEvent& m_report;
    qint64 m_base;
    qint64 m_size;
    int m_percent = 0;
    std::exception_ptr m_failure;
};

} // namespace

void TRaster::readPicture(QIODevice& stream)
{
    QImage image;
    int format = rfNone;
    std::optional<ProgressReader> progress;
    if (OnProgress) {
        OnProgress(psStarting, 0, QString());
        progress.emplace(stream, OnProgress);
    }
    // Called on both the failing and the normal path, so a handler that got psStarting also gets
    // psEnding.
    const auto ended = [this] {
        if (OnProgress) {
            OnProgress(psEnding, 100, QString());
        }
    };
    TStoredPicture stored;
    try {
        // Must come before the decoder, which moves the stream away from the header.
        stored = storedPicture(stream);
        QImageReader reader(progress ? static_cast<QIODevice*>(&*progress) : &stream);
        reader.setAllocationLimit(RasterPictureAllocationLimit);
        // Orientation marks are not applied, so rows and columns stay as the file stores them.
        reader.setAutoTransform(false);
        format = formatOfReader(reader.format());
        const bool read = reader.read(&image);
        // Tested first: a handler that threw also made the read fail, and its own exception should
        // reach the caller rather than a format error.
        if (progress && progress->Failure()) {
            std::rethrow_exception(progress->Failure());
        }
        if (!read || image.isNull()) {
            RaiseRasterFormatError();
        }
    } catch (...) {
        ended();
        throw;
    }
    ended();
    keepStoredLayout(image, stored);
    analyzeImage(std::move(image), format);
}

// Brings the image into a layout that has a pixel type, then builds the layers over it. Types 0 to
// 5 carry a palette, with 3 to 5 as the grey ones; 7 and above hold colours directly.
void TRaster::analyzeImage(QImage image, int sourceFormat)
{
    if (sourceFormat != rfNone) {
        SourceFormat = std::uint8_t(sourceFormat);
    }
    TRasterPalette palette;
    int type = 0;
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        image = image.convertToFormat(QImage::Format_Mono);
        palette = paletteOf(image);
        type = IsGreyPalette(palette) ? 3 : 0;
        break;
    case QImage::Format_Indexed8:
        palette = paletteOf(image);
        // The size of the colour table decides, not the colours in use: a table of 16 entries
        // gives type 1, or 4 when grey, and one of 17 gives 2 or 5.
        if (palette.entries.size() <= 16) {
            type = IsGreyPalette(palette) ? 4 : 1;
        } else {
            type = IsGreyPalette(palette) ? 5 : 2;
        }
        break;
    case QImage::Format_Grayscale16:
        // Only 8 bits of grey are kept; the image then continues as an ordinary grey one.
        image = image.convertToFormat(QImage::Format_Grayscale8);
        [[fallthrough]];
    case QImage::Format_Grayscale8:
        // Grey bytes are the indices of the grey palette.
        type = 5;
        palette = DefaultRasterPalette(5);
        break;
    case QImage::Format_RGB555:
        type = 7;
        break;
    case QImage::Format_RGB16:
        type = 8;
        break;
    case QImage::Format_BGR888:
        type = 9;
        break;
    case QImage::Format_RGB32:
        // toIndexed runs for GIF alone. When it finds more than 256 colours it leaves the image in
        // 32 bits, and the picture becomes type 10.
        if (sourceFormat == rfGIF && toIndexed(image)) {
            palette = paletteOf(image);
            type = IsGreyPalette(palette) ? 5 : 2;
            break;
        }
        // A JPEG has no fourth byte: it keeps three.
        if (sourceFormat == rfJPEG) {
            image = image.convertToFormat(QImage::Format_BGR888);
            type = 9;
        } else {
            type = 10;
        }
        break;
    case QImage::Format_ARGB32:
        type = 11;
        break;
    case QImage::Format_Invalid:
        throw ERasterError(
            QStringLiteral("Неподдерживаемый формат растрового файла\r(неподдерживаемая битовая глубина)"));
    default:
        // Layouts without a type of their own, such as premultiplied alpha, are converted to the
        // nearest one that has it.
        if (image.hasAlphaChannel()) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            type = 11;
        } else {
            image = image.convertToFormat(QImage::Format_BGR888);
            type = 9;
        }
        break;
    }
    // Qt returns a null image when a conversion fails, for example for want of memory. This and
    // the size test stand before the size and type members are changed.
    if (image.isNull()) {
        throw ERasterError(QStringLiteral("Ошибка преобразования формата данных растрового файла"));
    }
    if (image.width() > RasterMaxSide || image.height() > RasterMaxSide) {
        RaiseRasterFormatError();
    }
    PixelType = std::uint8_t(type);
    DisplayType = 0;
    m_width = image.width();
    m_height = image.height();
    // Zeroed first, because BuildLayers passes its address on as the counter for the cells of
    // layer 0.
    m_cellsToCopy = 0;
    BuildLayers(palette.entries.empty() ? nullptr : &palette, &m_cellsToCopy);
    // Kept as the source of the cells until CellCopiedFromSource sees the last counted one copied.
    m_sourceImage = std::move(image);
}

// The stream stays the caller's. An RST raster goes on reading from it, so it must stay open as
// long as the raster uses it.
void TRaster::LoadFromStream(QIODevice& stream)
{
    LoadFromStreamEx(stream, false, false);
}

void TRaster::LoadFromStreamEx(QIODevice& stream, bool detach, bool owns)
{
    ReadRaster(&stream, owns, detach);
}

void TRaster::LoadFromFileEx(const QString& fileName, bool detach)
{
    // Emptied before the file is opened, so a file that cannot be opened leaves an empty raster
    // with no name.
    Clear();
    FileName.clear();
    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(QIODevice::ReadOnly)) {
        throw EFOpenError(QStringLiteral("Невозможно открыть файл %1").arg(fileName));
    }
    // Ownership passes here: ReadRaster deletes the file on failure, or once a picture is decoded.
    // The name is set just after a successful read.
    ReadRaster(file.release(), true, detach);
    FileName = fileName;
}

// ---------------------------------------------------------------------------
// Writing

void TRaster::SaveToStream(QIODevice& stream) const
{
    WriteToStream(stream, rfRST, true);
}

void TRaster::WriteToStream(QIODevice& stream, int format, bool progress) const
{
    if (Empty()) {
        RaiseRasterEmpty();
    }
    // RST and numbers outside the table both end up with the RST writer.
    if (format < rfBMP || format > rfGIF) {
        WriteRst(*this, stream, progress);
        return;
    }
    TruncateStreamDevice(stream, stream.pos());
    // ToImage runs a progress display of its own, so it is finished before the next one begins.
    const QImage image = ToImage();
    if (progress) {
        BeginProgress(1, QStringLiteral("Сохранение растра в формате %1...").arg(RasterFormatName(format)), 1);
    }
    const auto endProgress = qScopeGuard([progress] {
        if (progress) {
            EndProgress();
        }
    });
    // These two are encoded into memory first, and an empty result means failure. The other
    // formats are written to the stream by Qt directly.
    if (format == rfGIF || format == rfTIFF) {
        const QByteArray bytes = format == rfGIF
            ? EncodeGifPicture(image)
            : EncodeTiffPicture(image, TiffCompression, tiffBitsPerPixel(TiffColorDepth, DisplayLayer()->PixelType));
        if (bytes.isEmpty()) {
            throw ERasterError(QStringLiteral("Ошибка сохранения растра"));
        }
        WriteStreamBuffer(stream, bytes.constData(), bytes.size());
        return;
    }
    QImageWriter writer(&stream, formatEntry(format)->qtFormat);
    if (format == rfJPEG) {
        writer.setQuality(JpegQuality);
    }
    // JPEG has no alpha channel, so it is dropped before the image goes to the writer.
    if (!writer.write(
            format == rfJPEG && image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image)) {
        throw ERasterError(QStringLiteral("Ошибка сохранения растра"));
    }
}

void TRaster::SaveToFileAs(const QString& fileName, int format, bool asCopy)
{
    if (Empty()) {
        RaiseRasterEmpty();
    }
    const QFileInfo info(fileName);
    // The extension follows the format, whatever the caller typed: "map.v2.png" saved as rfBMP
    // becomes "map.v2.bmp", since just the last suffix is cut off.
    const QString written = info.path() + QLatin1Char('/') + info.completeBaseName() + RasterFormatExt(format);
    // Written whole beside the file the name ends at and put in its place: an
    // ".rst" read lazily from the old file keeps its open file, a failure
    // leaves the old one, and a link to it stays a link.
    WholeFileSave save;
    // The writers seek back over what they wrote, which a pipe cannot.
    save.refusePipes = true;
    const QString reason = WriteWholeFile(
        written,
        [&](int fd) {
            QFile file;
            // The descriptor belongs to WriteWholeFile, so closing this QFile must not close it.
            if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
                return EIO;
            }
            WriteToStream(file, RasterFormatFromExt(written), true);
            // Cleared so that an old value is not taken for the cause of a failing flush; a flush
            // that fails without setting errno reports EIO.
            errno = 0;
            return file.flush() ? 0 : errno != 0 ? errno : EIO;
        },
        save);
    if (!reason.isEmpty()) {
        throw EFCreateError(QStringLiteral("Невозможно создать файл %1: %2").arg(written, reason));
    }
    // A copy leaves the raster tied to the name it had before.
    if (!asCopy) {
        FileName = written;
    }
}

// ---------------------------------------------------------------------------

void TRaster::copyToTemporaryFile()
{
    std::unique_ptr<QFile> copy = CreateTempFile(QStringLiteral("Rstmp"), QStringLiteral(".Tmp"));
    if (!copy) {
        RaiseRasterAccessError();
    }
    // The whole stream is copied from 0, not from the current position, so that offsets into it
    // still hold in the copy.
    if (!m_sourceStream->seek(0)) {
        RaiseRasterAccessError();
    }
    // Copied in pieces: the source may be larger than memory.
    QByteArray piece;
    for (;;) {
        piece = m_sourceStream->read(1 << 20);
        if (piece.isEmpty()) {
            break;
        }
        WriteStreamBuffer(*copy, piece.constData(), piece.size());
    }
    // read returns an empty piece both at the end and on an error; comparing the sizes tells them
    // apart.
    if (copy->size() != m_sourceStream->size()) {
        RaiseRasterAccessError();
    }
    copy->seek(0);
    // The old stream is given up only after the copy is complete. Any failure above leaves the
    // raster on its former source.
    if (m_ownsStream) {
        delete m_sourceStream;
    }
    m_sourceStream = copy.release();
    m_ownsStream = true;
    m_streamIsTemporary = true;
}

// Makes the raster independent of the stream or picture it came from. A stream is replaced by a
// temporary file, once; a decoded picture has no stream, so its cells are filled instead, which
// lets the source image go.
void TRaster::DetachFromSource()
{
    if (m_sourceStream) {
        if (!m_streamIsTemporary) {
            copyToTemporaryFile();
        }
        return;
    }
    if (HasSourceImage()) {
        LoadAllCells();
    }
}

void TRaster::LoadAllCells()
{
    for (const auto& layer : m_layers) {
        for (const auto& cell : layer->CellList) {
            cell->Acquire();
        }
    }
}

// Joins the cells of the display layer into one image of full size. Indexed types keep their
// indices and palette, types 6 and 11 keep alpha, and the rest become RGB32. Every cell is
// acquired, so this may read the whole source.
QImage TRaster::ToImage() const
{
    const TRasterLayer* layer = DisplayLayer();
    if (!layer || layer->PixelType > RasterMaxDrawablePixelType) {
        throw ERasterError(QStringLiteral("Внутренняя ошибка сохранения растра"));
    }
    const int type = layer->PixelType;
    const bool indexed = type <= 5;
    const QImage::Format format = indexed ? QImage::Format_Indexed8
        : (type == 6 || type == 11)       ? QImage::Format_ARGB32
                                          : QImage::Format_RGB32;
    QImage image;
    try {
        image = QImage(m_width, m_height, format);
    } catch (const std::bad_alloc&) {
        raiseSaveTooLarge();
    }
    // Qt can report a failed allocation by a null image as well as by an exception, so both lead
    // to the same message.
    if (image.isNull()) {
        raiseSaveTooLarge();
    }
    const TRasterPalette& palette = layer->EffectivePalette();
    if (indexed) {
        QList<QRgb> table;
        for (const std::uint32_t entry : palette.entries) {
            table.push_back(QRgb(entry));
        }
        image.setColorTable(table);
    }
    BeginProgress(int(layer->CellList.size()), QStringLiteral("Подготовка к сохранению растра..."), 150);
    const auto endProgress = qScopeGuard([] { EndProgress(); });
    std::vector<std::uint32_t> argb(static_cast<std::size_t>(layer->CellWidth));
    int done = 0;
    for (const auto& cell : layer->CellList) {
        cell->Acquire();
        if (!cell->Buffer()) {
            RaiseRasterAccessError();
        }
        // Cells at the right and bottom edges may reach past the raster. In a raster 300 wide, a
        // cell of 256 pixels at X 256 would give just 44 columns.
        const int width = std::min(cell->PixelWidth(), m_width - cell->X);
        const int height = std::min(cell->PixelHeight(), m_height - cell->Y);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = cell->Buffer() + std::size_t(y) * layer->Stride;
            uchar* target = image.scanLine(cell->Y + y);
            RasterPixelsToArgb(type, palette, row, 0, width, argb.data());
            if (indexed) {
                for (int x = 0; x < width; ++x) {
                    // Indices as they are: the bits of 1- and 4-bit levels unpacked.
                    const int bits = RasterPixelTypeInfo(type).bitsPerPixel;
                    // The leftmost pixel is in the highest bits. With 4 bits, x = 4 is the upper
                    // half of byte 2 and x = 5 the lower; with 1 bit, x = 10 is byte 1 shifted
                    // right by 5.
                    target[cell->X + x] = bits == 8 ? row[x]
                        : bits == 4                 ? ((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4)
                                                    : (row[x >> 3] >> (7 - (x & 7)) & 1);
                }
            } else {
                std::memcpy(target + 4 * std::size_t(cell->X), argb.data(), std::size_t(width) * 4);
            }
        }
        SetProgress(++done);
    }
    return image;
}

void TRaster::Assign(const QImage& image)
{
    Clear();
    if (image.isNull()) {
        RaiseRasterFormatError();
    }
    try {
        // Passed as a bitmap, so 32-bit pixels stay 32-bit: neither the palette search for GIF nor
        // the three-byte layout for JPEG applies.
        analyzeImage(image, rfBMP);
        // Cells are filled at once, after which the source image and its counter are no longer
        // needed.
        LoadAllCells();
        m_sourceImage = QImage();
        m_cellsToCopy = 0;
    } catch (...) {
        Clear();
        throw;
    }
}

void TRaster::Assign(const TRaster& source)
{
    // Without this, Clear would empty the source before it is read.
    if (&source == this) {
        return;
    }
    Clear();
    if (source.Empty()) {
        RaiseRasterEmpty();
    }
    auto buffer = std::make_unique<QBuffer>();
    buffer->open(QIODevice::ReadWrite);
    // The copy travels through memory in the source's own file format; a raster that came from no
    // file uses RST.
    const int format = source.SourceFormat <= rfRST ? int(rfRST) : int(source.SourceFormat);
    source.WriteToStream(*buffer, format, true);
    buffer->seek(0);
    // The copy leaves memory for a temporary file of its own.
    ReadRaster(buffer.release(), true, true);
    // Set after the read, so they hold the source's texts even when the format in between does not
    // carry them. FileName is not copied.
    Title = source.Title;
    Subject = source.Subject;
    Author = source.Author;
    Rights = source.Rights;
}

void TRaster::LoadFromClipboard()
{
    const QImage image = QGuiApplication::clipboard()->image();
    // A clipboard without an image still empties the raster before the error is raised.
    if (image.isNull()) {
        Clear();
        RaiseRasterFormatError();
    }
    Assign(image);
}

void TRaster::SaveToClipboard() const
{
    // An empty raster leaves the clipboard as it is and raises no error.
    if (!Empty()) {
        QGuiApplication::clipboard()->setImage(ToImage());
    }
}

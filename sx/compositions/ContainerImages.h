#pragma once

// Pictures of a map view's composition: a metafile, a bitmap of a chosen
// pixel format or a TRaster of any part of the composition at any resolution;
// a snapshot of what the view shows; and the view's clipboard data, rendered
// only when a program asks for it (QMimeData::retrieveData).
//
// Image format codes of CreateCompositionImage:
//   0 enhanced metafile, 1 classic metafile (both a QPicture)
//   2, 11, 18, 37, 38 32 bits     3, 12, 19, 35, 39 24 bits
//   4, 40 16 bits                 5, 41, 42 15 bits
//   6, 13, 20, 21, 33, 43 8 bits, the default 256 colours
//   7, 14, 22, 23, 34, 36, 44 8 bits, 256 greys
//   8, 15, 24, 25, 45 4 bits, the default 16 colours
//   9, 16, 26, 27, 46 4 bits, 16 greys (steps of 17)
//   10, 17, 28..32, 47 1 bit
// Codes 2..10 give a TBitmap, 11..47 a TRaster of the same pixels.

#include "sx/base/GeomDefs.h"
#include "sx/base/PrpStrms.h"

#include <QImage>
#include <QMimeData>
#include <QPointer>

#include <cstdint>
#include <memory>

class TCustomContainer;

TV_DECLARE_EXCEPTION(ECompositionImageError, Exception);

// Sides are clamped to 1..1,000,000,000 pixels; the picture as a whole may
// hold no more pixels than this (a 32-bit picture of 1 GiB).
inline constexpr std::int64_t MaxCompositionImagePixels = std::int64_t(1) << 28;

// The pixel format and palette of a bitmap format code 2..47; Invalid for others.
QImage::Format CompositionImageFormat(std::uint8_t format, QList<QRgb>* palette);

// Draws the part Rect of the view's composition into a new picture owned by
// the caller. ECompositionImageError "Неверный формат для формирования
// изображения композиции" for a code above 47, "Изображение композиции
// слишком велико" for more pixels than MaxCompositionImagePixels; failures of
// the drawing pass on, the picture freed.
std::unique_ptr<TGraphic> CreateCompositionImage(TCustomContainer& view, bool transparent, int scaleFactor,
    const TFlatRect& rect, double dpi, bool includeAuxiliary, bool drawOption, std::uint8_t format, int reserved,
    bool enhanced, std::uint8_t factor, const QString& title);

// The view's content as drawn now, the size of its client area; with a factor,
// supersampled first.
QImage GetSnapshotBitmap(TCustomContainer& view, std::uint8_t enhanceFactor);
// The visible area drawn anew as a metafile of the client's pixel size.
std::unique_ptr<TMetafile> GetSnapshotMetafile(TCustomContainer& view);

// The view's clipboard data: a bitmap ("application/x-qt-image", "image/png")
// and a drawing ("image/svg+xml"), each made when a program asks for it.
class TContainerClipboardData : public QMimeData
{
    Q_OBJECT
public:
    explicit TContainerClipboardData(TCustomContainer* view);
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }
    // How many times a format was rendered; for tests.
    int RenderCount() const { return m_renders; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QPointer<TCustomContainer> m_view;
    mutable int m_renders = 0;
};

// Offers the view's picture on the clipboard; nothing is drawn until pasted.
void CopyViewToClipboard(TCustomContainer& view);

/*
 * Lets a test run a composition without a window and check the outcome as plain data. The view
 * implements the composition's view interface with answers the test sets beforehand and a log it
 * reads afterwards, while two callbacks supply rectangles as content. Comparison goes by text: a
 * composition is saved, the result is read back as a property stream, and a recursive walk turns
 * its items into lines that compare as string lists. A table of stored views, sound and unsound,
 * serves as input for checks on reading.
 */
#pragma once

// Helpers of the composition tests: a view that records what the composition
// asks of it, content that fills flat rectangles, and a dump of every key of a
// property stream for comparing documents.

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/compositions/Compositions.h"

#include <QBuffer>
#include <QPainter>
#include <QStringList>

#include <limits>
#include <ostream>
#include <vector>

// Failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void InitializeCompositionTests()
{
    InitializePrpStrmsOld();
    InitializePrpStrmsBin();
    InitializePrpStrmsXML();
}

// The getters return the fields as the test set them, so nothing the composition asks for changes
// the visible rectangle, centre or scale. The methods that would refresh or draw add their own
// name to Calls, in call order and with repeats kept, and paint nothing.
class TTestView : public ICompositionView
{
public:
    TColor Color = 0;
    TFlatRect VisibleRect = EmptyFlatRect;
    TFlatPoint VisibleCenter {0, 0};
    double Scale = 1;
    QStringList Calls;
    TFlatPoint MovedCenter {0, 0};
    int MovedAnimation = 0;
    double MovedScale = 0;

    void SetColor(TColor color) override
    {
        Color = color;
        Calls << QStringLiteral("SetColor");
    }
    void RefreshSelectionFrame() override { Calls << QStringLiteral("RefreshSelectionFrame"); }
    void InvalidateContent() override { Calls << QStringLiteral("InvalidateContent"); }
    void Invalidate() override { Calls << QStringLiteral("Invalidate"); }
    void Refresh() override { Calls << QStringLiteral("Refresh"); }
    void Repaint() override { Calls << QStringLiteral("Repaint"); }
    TFlatRect GetVisibleRect() const override { return VisibleRect; }
    TFlatPoint GetVisibleCenter() const override { return VisibleCenter; }
    double ViewScale() const override { return Scale; }
    // Stores the request in the Moved fields and leaves VisibleCenter and Scale as they were, so
    // ViewScale() still gives the old value afterwards. It adds nothing to Calls, and a second
    // move overwrites the first.
    void SetCenterAndScale(const TFlatPoint& center, int animation, double scale) override
    {
        MovedCenter = center;
        MovedAnimation = animation;
        MovedScale = scale;
    }
    void FillBackground(QPainter&, TCoordinateTransformator&) override { Calls << QStringLiteral("FillBackground"); }
    bool ShowsGrid() const override { return false; }
    void DrawGrid(QPainter&, TCoordinateTransformator&, bool) override { Calls << QStringLiteral("DrawGrid"); }
};

// Content of flat rectangles filled black, with the full extent around them.
struct TRectContent
{
    std::vector<TFlatRect> Rects;

    void Attach(TComposition& composition) const
    {
        // The callbacks hold copies of the list, so this object may be gone by the time the
        // composition calls them. Changes to Rects after Attach have no effect until Attach is
        // called again.
        const std::vector<TFlatRect> rects = Rects;
        composition.OnGetFullExtent = [rects](QObject*, TFlatRect& extent) {
            for (const TFlatRect& rect : rects) {
                // Widens the extent passed in instead of replacing it; without rectangles it stays
                // as it came. Bottom takes the minimum and Top the maximum because flat Y grows
                // upwards.
                extent.Left = std::min(extent.Left, rect.Left);
                extent.Right = std::max(extent.Right, rect.Right);
                extent.Bottom = std::min(extent.Bottom, rect.Bottom);
                extent.Top = std::max(extent.Top, rect.Top);
            }
        };
        composition.OnUpdateContent = [rects](TComposition*, QPainter& canvas, TCoordinateTransformator& transformator,
                                          TDrawPhase phase, std::uint32_t, std::unique_ptr<TUpdateData>&, bool&) {
            // The content is drawn in one go, so the other phases have nothing to do, and the
            // update data and the last bool argument stay untouched.
            if (phase != dpDrawing) {
                return;
            }
            for (const TFlatRect& rect : rects) {
                TRect device {};
                transformator.FlatRectToDevice(rect, device);
                // A QRect built from two points includes both corners, while Right and Bottom lie
                // one past the last pixel: a device rectangle from 0 to 10 fills pixels 0 to 9.
                canvas.fillRect(
                    QRect(QPoint(device.Left, device.Top), QPoint(device.Right - 1, device.Bottom - 1)), Qt::black);
            }
        };
    }
};

// Every item of the stream's current section and its subsections as
// "path=type:value" lines, in the stream's order.
inline void DumpPropertyStream(TPropertyStream& stream, const QString& path, QStringList& lines)
{
    const int count = stream.ItemCount();
    for (int i = 0; i < count; ++i) {
        std::uint8_t type = 0;
        QString name;
        if (!stream.GetItemInfo(i, type, name)) {
            continue;
        }
        const QString key = path + name;
        switch (type) {
        case psiSection:
            lines << key + QStringLiteral("=section");
            // The section's own line is already written, so a section that is empty or fails to
            // open still shows up. CloseSection has to follow the recursion, or index i would go
            // on counting inside the subsection. An item N in section S gets the path "S/N".
            if (stream.OpenSection(name)) {
                DumpPropertyStream(stream, key + u'/', lines);
                stream.CloseSection();
            }
            break;
        case psiInteger:
            lines << key + QStringLiteral("=int:") + QString::number(stream.ReadInteger(name, 0));
            break;
        case psiBoolean:
            lines << key + QStringLiteral("=bool:") + QString::number(stream.ReadBoolean(name, false));
            break;
        case psiFloat:
            // 17 significant digits tell any two different doubles apart, so a value that changed
            // in its last bit gives a different line.
            lines << key + QStringLiteral("=float:") + QString::number(stream.ReadFloat(name, 0), 'g', 17);
            break;
        // The three string kinds share one label, so documents that differ merely in how a text is
        // stored compare equal.
        case psiString:
        case psiLongString:
        case psiWideString:
            lines << key + QStringLiteral("=string:") + stream.ReadString(name, QString());
            break;
        case psiPoint2D: {
            double x = 0;
            double y = 0;
            stream.ReadPoint2D(name, x, y);
            lines << key + QStringLiteral("=point:%1,%2").arg(x, 0, 'g', 17).arg(y, 0, 'g', 17);
            break;
        }
        case psiPicture: {
            std::unique_ptr<TGraphic> picture = ReadPictureItem(stream, name);
            QString image;
            // Pixels are hashed after conversion to one format, so equal images held in different
            // pixel formats can match. A picture that is absent or not a raster leaves the text
            // after the colon empty.
            if (auto* raster = dynamic_cast<TRasterGraphic*>(picture.get())) {
                const QImage converted = raster->Image().convertToFormat(QImage::Format_RGB32);
                image = QString::number(qHashBits(converted.constBits(), std::size_t(converted.sizeInBytes())));
            }
            lines << key + QStringLiteral("=picture:") + image;
            break;
        }
        default: {
            const std::int32_t size = stream.GetDataSize(name);
            QByteArray bytes(size, '\0');
            stream.ReadBuffer(name, bytes.data(), size);
            lines << key + QStringLiteral("=type%1:").arg(type) + QString::fromLatin1(bytes.toHex());
            break;
        }
        }
    }
}

inline QStringList DumpPropertyStream(TPropertyStream& stream)
{
    QStringList lines;
    DumpPropertyStream(stream, QString(), lines);
    return lines;
}

// The content items as an XML property stream keeps them, in writing order.
inline QStringList DumpContentInOrder(TComposition& composition)
{
    std::unique_ptr<TPropertyStream> stream = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
    composition.SaveContentItems(*stream);
    stream->Reset();
    return DumpPropertyStream(*stream);
}

// The content items of a composition, dumped.
inline QStringList DumpContent(TComposition& composition)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    composition.SaveToStream(buffer);
    // Writing leaves the buffer's position at the end, and reading has to start at 0. The buffer
    // is declared before the stream, so it outlives the stream that reads from it.
    buffer.seek(0);
    std::unique_ptr<TPropertyStream> stream = OpenPropertyStreamOnStream(buffer, QString(), false);
    return DumpPropertyStream(*stream);
}

// A view as a document may store it, and whether a reader keeps it.
struct StoredViewCase
{
    const char* name;
    double x;
    double y;
    double scale;
    bool sound;
};

// The sound rows include both ends of the scale range, 1e-33 and 1e33, and both coordinate bounds,
// so the limits count as inside. The unsound rows cover zero, negative, NaN and infinite values
// and finite ones just or far outside, such as a scale of 1e34.
inline std::vector<StoredViewCase> storedViewCases()
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {{"Sound", 10, 20, 0.5, true}, {"AtTheBounds", -MaxViewCoordinate, MaxViewCoordinate, 1e33, true},
        {"SmallestScale", 0, 0, 1e-33, true}, {"ZeroScale", 10, 20, 0, false}, {"NegativeScale", 10, 20, -1, false},
        {"NaNScale", 10, 20, nan, false}, {"InfiniteScale", 10, 20, inf, false},
        {"DenormalScale", 10, 20, 5e-324, false}, {"ScaleAboveTheRange", 10, 20, 1e34, false},
        {"FarCentre", 1e308, 20, 0.5, false}, {"CentreBeyondTheBound", 10, -1.5e15, 0.5, false},
        {"NaNCentre", 10, nan, 0.5, false}, {"InfiniteCentre", -inf, 20, 0.5, false}};
}

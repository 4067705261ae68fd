#pragma once

// What the layer tests share: the fixture layer classes that an application would register (a layer drawing a
// table of rectangles, a layer whose reader fails), a multi-page composition, a view stand-in, and helpers that
// store and read content through the legacy property-stream format.

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/compositions/Assemblies.h"
#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredCompositions.h"

#include <QBuffer>
#include <QColor>
#include <QPainter>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <vector>

// Draws filled rectangles given in model coordinates, in table order, resuming where the last call stopped.
// ItemsPerCall > 0 stands for a deadline: so many rectangles a drawing call, then the call returns unfinished.
class TRectTableLayer : public TCompositionLayer
{
    TV_COMPOSITION_LAYER_CLASS(TRectTableLayer, TCompositionLayer)
public:
    static QString StaticClassName() { return QStringLiteral("TRectTableLayer"); }
    static QUuid StaticClassID() { return QUuid(QStringLiteral("{3A0C3C8E-2B0E-4F4E-9E51-7D0B1D6C2A11}")); }

    TRectTableLayer(TCompositionPage* Page, TFolderLayer* Parent)
        : TCompositionLayer(Page, Parent)
    {
    }

    std::vector<TModelRect> Rects;
    QRgb Color = 0xFF000000;
    int ItemsPerCall = 0;
    // Drawing calls with dpDrawing, and rectangles drawn, since construction.
    int DrawCalls = 0;
    int Drawn = 0;
    // Every drawing call of any fixture layer appends the layer's caption here.
    static QStringList& DrawLog()
    {
        static QStringList log;
        return log;
    }

    TModelRect GetExtent() const override
    {
        TModelRect r = EmptyModelRect;
        for (const TModelRect& rect : Rects) {
            r = UnionBounds(r, rect);
        }
        return r;
    }

    void DrawContent(QPainter& Canvas, TCoordinateTransformator& Transformator, std::uint32_t TimeOverTick, bool, bool,
        int& Cursor1, int&, int&, bool& Finished) override
    {
        ++DrawCalls;
        DrawLog().append(Caption());
        int next = Cursor1 == 2147483647 ? 0 : Cursor1;
        int budget = ItemsPerCall;
        Canvas.setPen(Qt::NoPen);
        Canvas.setBrush(QColor::fromRgba(Color));
        while (next < int(Rects.size())) {
            if ((ItemsPerCall > 0 && budget-- == 0) || TickPassed(TimeOverTick)) {
                Cursor1 = next;
                Finished = false;
                return;
            }
            const TModelRect& r = Rects[std::size_t(next++)];
            const TPoint a = Transformator.ModelPointToDevice({r.Left, r.Top});
            const TPoint b = Transformator.ModelPointToDevice({r.Right, r.Bottom});
            Canvas.drawRect(QRect(QPoint(std::min(a.X, b.X), std::min(a.Y, b.Y)),
                QPoint(std::max(a.X, b.X) - 1, std::max(a.Y, b.Y) - 1)));
            ++Drawn;
        }
        Cursor1 = next;
        Finished = true;
    }

    void SaveToStream(TPropertyStream& Stream) override
    {
        TCompositionLayer::SaveToStream(Stream);
        Stream.WriteInteger(QStringLiteral("Color"), std::int32_t(Color), 0);
        Stream.WriteInteger(QStringLiteral("RectCount"), int(Rects.size()), 0);
        if (!Rects.empty()) {
            Stream.WriteBuffer(QStringLiteral("Rects"),
                QByteArrayView(
                    reinterpret_cast<const char*>(Rects.data()), qsizetype(Rects.size() * sizeof(TModelRect))));
        }
    }

    void LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction) override
    {
        TCompositionLayer::LoadFromStream(Stream, LoadAction);
        Color = QRgb(Stream.ReadInteger(QStringLiteral("Color"), 0));
        const int count = std::clamp(Stream.ReadInteger(QStringLiteral("RectCount"), 0), 0, 1 << 20);
        Rects.assign(std::size_t(count), TModelRect {});
        if (count > 0 && !Stream.ReadBuffer(QStringLiteral("Rects"), Rects.data(), count * int(sizeof(TModelRect)))) {
            Rects.clear();
        }
    }

    QByteArray StateRenderers;
    QByteArray StateData;
    QByteArray GetStateData(bool Renderers) const override { return Renderers ? StateRenderers : StateData; }
    void SetStateData(const QByteArray& Data, bool Renderers) override
    {
        (Renderers ? StateRenderers : StateData) = Data;
    }
    bool CanProject() const override { return true; }
};

// A layer whose reader fails after setting the load action stored under "Action".
class TFailingLayer : public TCompositionLayer
{
    TV_COMPOSITION_LAYER_CLASS(TFailingLayer, TCompositionLayer)
public:
    static QString StaticClassName() { return QStringLiteral("TFailingLayer"); }
    static QUuid StaticClassID() { return QUuid(QStringLiteral("{5B7E7C1A-6D3F-4C83-A2B4-0F3C8D9E1A22}")); }
    using TCompositionLayer::TCompositionLayer;

    std::uint8_t Action = 0;
    void SaveToStream(TPropertyStream& Stream) override
    {
        TCompositionLayer::SaveToStream(Stream);
        Stream.WriteInteger(QStringLiteral("Action"), Action, 0);
    }
    void LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction) override
    {
        TCompositionLayer::LoadFromStream(Stream, LoadAction);
        LoadAction = std::uint8_t(Stream.ReadInteger(QStringLiteral("Action"), 0));
        throw ECompositionLayerError(QStringLiteral("Слой не читается"));
    }
};

// The classes the fixture's documents hold, registered as an application registers them, and unregistered
// again.
class FixtureLayerClasses
{
public:
    FixtureLayerClasses()
    {
        InitializePrpStrmsOld();
        InitializePrpStrmsXML();
        RegisterLayerClass(TFolderLayer::StaticClass(), QString(), QStringLiteral("476%folder"));
        RegisterLayerClass(TRectTableLayer::StaticClass(), QStringLiteral("Таблицы прямоугольников|*.rct;*.rctxml"),
            QStringLiteral("12%rect"), lcfCreateFromFile);
        RegisterLayerClass(TFailingLayer::StaticClass());
    }
    ~FixtureLayerClasses()
    {
        UnregisterLayerClass(TFailingLayer::StaticClass());
        UnregisterLayerClass(TRectTableLayer::StaticClass());
        UnregisterLayerClass(TFolderLayer::StaticClass());
    }
    FixtureLayerClasses(const FixtureLayerClasses&) = delete;
    FixtureLayerClasses& operator=(const FixtureLayerClasses&) = delete;
};

class TMultiPageComposition : public TLayeredComposition
{
public:
    using TLayeredComposition::TLayeredComposition;
    bool MultiPage() const override { return true; }
};

// A view with a current layer and a mode that may edit it.
class FakeLayeredView : public ICompositionView, public ILayeredCompositionView
{
public:
    TFlatPoint Center {0, 0};
    double Scale = 1;
    TCompositionLayer* Current = nullptr;
    bool EditsLayer = false;
    int LayersChangedCount = 0;
    int Refreshes = 0;
    QStringList Hooks;

    void SetColor(TColor) override { }
    void RefreshSelectionFrame() override { }
    void InvalidateContent() override { ++Refreshes; }
    void Invalidate() override { }
    void Refresh() override { }
    void Repaint() override { }
    TFlatRect GetVisibleRect() const override { return EmptyFlatRect; }
    TFlatPoint GetVisibleCenter() const override { return Center; }
    double ViewScale() const override { return Scale; }
    void SetCenterAndScale(const TFlatPoint& center, int, double scale) override
    {
        Center = center;
        Scale = scale;
    }
    void FillBackground(QPainter&, TCoordinateTransformator&) override { }
    bool ShowsGrid() const override { return false; }
    void DrawGrid(QPainter&, TCoordinateTransformator&, bool) override { }

    TCompositionLayer* CurrentLayer() const override { return Current; }
    void SetCurrentLayer(TCompositionLayer* Layer) override { Current = Layer; }
    bool ModeEditsLayer() const override { return EditsLayer; }
    void DoLayersChanged(TCompositionLayer*) override { ++LayersChangedCount; }
    void BeforeLayerDraw(TCompositionLayer* Layer, QPainter&, TCoordinateTransformator&) override
    {
        Hooks.append(QStringLiteral("before ") + Layer->Caption());
    }
    void AfterLayerDraw(TCompositionLayer* Layer, QPainter&, TCoordinateTransformator&) override
    {
        Hooks.append(QStringLiteral("after ") + Layer->Caption());
    }
};

// A rectangle layer appended to Folder (the root of the active page for none).
inline TRectTableLayer* addRectLayer(TLayeredComposition& composition, const QString& caption,
    std::vector<TModelRect> rects = {}, TFolderLayer* folder = nullptr)
{
    TFolderLayer* parent = folder ? folder : composition.GetActivePage()->RootFolder();
    auto* layer = static_cast<TRectTableLayer*>(TRectTableLayer::StaticClass().Create(parent->Page(), parent));
    layer->AssignCaption(caption);
    layer->Rects = std::move(rects);
    return layer;
}

inline TFolderLayer* addFolder(TLayeredComposition& composition, const QString& caption, TFolderLayer* folder = nullptr)
{
    TFolderLayer* parent = folder ? folder : composition.GetActivePage()->RootFolder();
    auto* layer = static_cast<TFolderLayer*>(TFolderLayer::StaticClass().Create(parent->Page(), parent));
    if (!caption.isEmpty()) {
        layer->SetCaption(caption);
    }
    return layer;
}

// A memory stream of a format that keeps items in writing order, for checking the order of keys.
inline std::unique_ptr<TPropertyStream> orderedStream()
{
    return CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
}

// The item names of the stream's current section, in stored order.
inline QStringList itemNames(TPropertyStream& stream)
{
    QStringList names;
    for (int i = 0;; ++i) {
        std::uint8_t type = 0;
        QString name;
        if (!stream.GetItemInfo(i, type, name)) {
            break;
        }
        names.append(name);
    }
    return names;
}

// The content of the composition as the legacy format stores it.
inline QByteArray contentBytes(TComposition& composition, const TPropertyStreamClass& cls = PropertyStreamOldClass())
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        auto stream = OpenPropertyStreamOnStream(buffer, QString(), false, &cls);
        composition.SaveContentItems(*stream);
    }
    return buffer.data();
}

// A stream to read back what was written; the buffer must outlive it.
inline std::unique_ptr<TPropertyStream> readStream(
    QBuffer& buffer, const QByteArray& bytes, const TPropertyStreamClass& cls = PropertyStreamOldClass())
{
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return OpenPropertyStreamOnStream(buffer, QString(), false, &cls);
}

inline void loadContent(TComposition& composition, const QByteArray& bytes)
{
    QBuffer buffer;
    auto stream = readStream(buffer, bytes);
    composition.LoadFromPropertyStream(*stream);
}

// A transformator of the image's size: flat = model, 1 flat unit per pixel, origin at the top-left.
inline TPaintFlatTransformator imageTransformator(const QSize& size, TLengthUnit unit = luAbstract)
{
    return TPaintFlatTransformator(
        TRect {0, 0, size.width(), size.height()}, TFlatPoint {0, double(size.height())}, 1.0, 1.0, unit);
}

#pragma once

// The figure automation classes the host serves to scripts. The figure
// library registers no class factory for its twins; the host does, under
// the figure library's type library, so that scripts create
//
//   "Figures.TCFigureSet"     a figure set with its undo journal
//   "Figures.TCMarkerFigure"  a marker: one point of the point layout
//   "Figures.TCModelSurface"  a detached drawing surface
//
// and receive the twins, proxies and depositories that figures hand out.
//
//   var set = createObject("Figures.TCFigureSet");
//   var marker = createObject("Figures.TCMarkerFigure").CreateLike(set);
//   set.Add(marker);
//   marker.MoveBy(3, 4);
//   set.Undo();

#include "sx/figures/FigureTwins.h"
#include "sx/figures/Figures.h"

// A figure of one model point, written as a point shape of type 1; its moves are undoable.
class TMarkerFigure final : public TFigure
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    explicit TMarkerFigure(IFigureEvents* owner = nullptr);

    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TMarkerFigure(owner); }
    QString GetCaption() const override;
    TModelRect GetBounds() const override { return PointRect(m_point); }
    void SaveToStream(QIODevice& stream) const override;
    void LoadFromStream(QIODevice& stream) override;
    void Transform(ICoordinateConvertor* convertor) override;
    double Distance(const TModelPoint& point, double insideValue) const override;
    int GetAdjustPointCount() const override { return 1; }
    TAdjustPoint GetAdjustPoint(int index) const override;
    void MoveAdjustPoint(int index, const TModelPoint& oldPoint, const TModelPoint& newPoint, int mode) override;
    int GetEndPointCount() const override { return 1; }
    TModelPoint GetEndPoint(int index) const override { return m_point; }

    const TModelPoint& Point() const { return m_point; }
    // Undoable; nothing for the current point.
    void SetPoint(const TModelPoint& point);

protected:
    ComPtr<IDispatch> CreateTwin() override;

private:
    TModelPoint m_point {0, 0};
};

class TCMarkerFigure final : public TCFigureImpl<TCMarkerFigure>
{
public:
    static QString autoClassName() { return QStringLiteral("TCMarkerFigure"); }
    static TFigure* CreateOwnFigure() { return new TMarkerFigure; }

    explicit TCMarkerFigure(TFigure* figure = nullptr)
        : TCFigureImpl(figure)
    {
    }
};

// The library's load steps, as a program using it runs them before its first
// map or script: the units take their property ids in this order, and the
// projections are registered with their rows. Repeated calls do nothing.
void loadLibraryUnits();

// Registers the figure classes in the class registry, once a process for the
// factories and again at every call for the registry entries (a test's fresh store).
void registerFigureClasses();

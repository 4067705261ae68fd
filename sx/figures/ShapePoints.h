#pragma once

// Point shapes: one location (type 1), with a measure (21), with a measure
// and a z value (11). One adjust point, one end point, one snap target and
// undoable setters of the point, the measure and the z value.

#include "sx/figures/Shapes.h"

class TShapePoint : public TShapeFigure
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    // At (0, 0), measure and z 0.
    explicit TShapePoint(IFigureEvents* owner = nullptr);
    // Without owner.
    explicit TShapePoint(const TModelPoint& point);

    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TShapePoint(owner); }
    std::uint8_t GetShapeType() const override { return 1; }

    TModelRect GetBounds() const override { return PointRect(m_point); }
    void SaveToStream(QIODevice& stream) const override;
    // EVersionMismatch above class version 1, EReadError when short.
    void LoadFromStream(QIODevice& stream) override;
    void Transform(ICoordinateConvertor* convertor) override;
    void AddSnapTargets(TSnapRegistry& registry, std::int32_t tag) override;
    int GetAdjustPointCount() const override { return GetProtected() ? 0 : 1; }
    TAdjustPoint GetAdjustPoint(int index) const override { return {m_point.X, m_point.Y, akShapePoint, 1}; }
    QString GetAdjustPointCaption(int index, int option) const override;
    void MoveAdjustPoint(int index, const TModelPoint& oldPoint, const TModelPoint& newPoint, int mode) override;
    // A point cannot lose its only point.
    bool DeleteAdjustPoints(const TIntegerDynArray& indexes) override { return false; }
    int GetEndPointCount() const override { return 1; }
    TModelPoint GetEndPoint(int index) const override { return m_point; }

    // The group "Геометрия" with the point row and, as the type the figure's
    // set expects (its own type without a set) carries them, the z and
    // measure rows; read-only when the figure is protected.
    void FillProperties(TContainerModeHost* container, TProperties* properties, int flag) override;
    // The point, z and measure rows; z and measure only when the figure carries them.
    void ApplyProperty(TContainerModeHost* container, TProperty* row) override;

    TMultipartRecord ShapeGeometry() const override;
    int ShapePointCount() const override { return 1; }
    TModelPoint ShapePoint(int index) const override { return m_point; }

    const TModelPoint& GetPoint() const { return m_point; }
    // Nothing for the same point within the comparison tolerance.
    void SetPoint(const TModelPoint& point);
    void SetX(double x) { SetPoint({x, m_point.Y}); }
    void SetY(double y) { SetPoint({m_point.X, y}); }
    // 0 and nothing for kinds that do not carry them.
    double GetM() const { return m_m; }
    double GetZ() const { return m_z; }
    // Nothing for the stored value (compared before the protection check).
    void SetM(double m);
    void SetZ(double z);
    void SetPointAndMeasure(const TModelPoint& point, double m);
    void SetPointZM(const TModelPoint& point, double z, double m);

protected:
    TShapePoint(IFigureEvents* owner, const TModelPoint& point, double z, double m);

private:
    TModelPoint m_point {0, 0};
    // Kept by every point so one class serves the three kinds' code; only
    // the kinds that carry them read or write them.
    double m_m = 0;
    double m_z = 0;
};

class TShapePointM : public TShapePoint
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    explicit TShapePointM(IFigureEvents* owner = nullptr)
        : TShapePoint(owner, {0, 0}, 0, 0)
    {
    }
    TShapePointM(const TModelPoint& point, double m)
        : TShapePoint(nullptr, point, 0, m)
    {
    }
    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TShapePointM(owner); }
    std::uint8_t GetShapeType() const override { return 21; }

protected:
    TShapePointM(IFigureEvents* owner, const TModelPoint& point, double z, double m)
        : TShapePoint(owner, point, z, m)
    {
    }
};

class TShapePointZ : public TShapePointM
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    explicit TShapePointZ(IFigureEvents* owner = nullptr)
        : TShapePointM(owner)
    {
    }
    // Z before the measure.
    TShapePointZ(const TModelPoint& point, double z, double m)
        : TShapePointM(nullptr, point, z, m)
    {
    }
    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TShapePointZ(owner); }
    std::uint8_t GetShapeType() const override { return 11; }
};

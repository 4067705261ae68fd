#pragma once

// What the figure tests share: a point figure of the stream's point layout
// (type 1, or 21 and 11 with a measure and z), an owner with an undo journal
// that records the change flags it is told, and a module that registers the
// factories of the library's twins as a hosting program does.

#include "platform/com/ClassFactory.h"
#include "sx/base/SStreams.h"
#include "sx/base/Undos.h"
#include "sx/figures/FigureTwins.h"
#include "sx/figures/Figures.h"
#include "sx/figures/FiguresTLB.h"

#include <QBuffer>

#include <vector>

class TTestPoint : public TFigure
{
public:
    static const TFigureClass* StaticClass()
    {
        static const TFigureClass figureClass {"TTestPoint", TFigure::StaticClass()};
        return &figureClass;
    }
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    explicit TTestPoint(IFigureEvents* owner = nullptr, std::int32_t shapeType = 1)
        : TFigure(owner)
        , m_shapeType(shapeType)
    {
    }
    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TTestPoint(owner, m_shapeType); }
    TModelRect GetBounds() const override { return PointRect(m_point); }

    bool hasMeasure() const { return m_shapeType == 21 || m_shapeType == 11; }
    bool hasZ() const { return m_shapeType == 11; }

    const TModelPoint& point() const { return m_point; }
    double m() const { return m_m; }
    double z() const { return m_z; }

    // The undoable setter: nothing for the current point.
    void setPoint(const TModelPoint& point)
    {
        if (SameModelPoint(point, m_point)) {
            return;
        }
        CheckNotProtected();
        Edit(QStringLiteral("Перемещение точки"), [&] {
            UndoAddModelPoint(UndoJournal(), m_point, QString(), [this](const TModelPoint& old) { setPoint(old); });
            m_point = point;
            Changed(fcCoordinates);
        });
    }
    void setM(double m)
    {
        if (m == m_m) {
            return;
        }
        Edit(QStringLiteral("Изменение меры"), [&] {
            UndoAddDouble(UndoJournal(), m_m, QString(), [this](double old) { setM(old); });
            m_m = m;
            Changed(fcMeasures);
        });
    }
    // Moves the point and then fails, as an operation whose later step refuses.
    void moveThenFail(const TModelPoint& point)
    {
        Edit(QStringLiteral("Перемещение точки"), [&] {
            setPoint(point);
            throw EFigureError(QStringLiteral("Второй шаг не удался"));
        });
    }

    void Transform(ICoordinateConvertor* convertor) override
    {
        TModelPoint moved;
        convertor->Convert(m_point, moved);
        setPoint(moved);
    }
    double Distance(const TModelPoint& point, double insideValue) const override
    {
        return ModelDistance(point, m_point);
    }
    int GetAdjustPointCount() const override { return 1; }
    TAdjustPoint GetAdjustPoint(int index) const override { return {m_point.X, m_point.Y, akShapePoint, 1}; }
    void MoveAdjustPoint(int index, const TModelPoint& oldPoint, const TModelPoint& newPoint, int mode) override
    {
        if (mode == 0 || mode == 3) {
            Edit(QStringLiteral("Перемещение точки настройки"), [&] { setPoint(newPoint); });
        }
    }

    void SaveToStream(QIODevice& stream) const override
    {
        WriteStreamVersion(stream, 1);
        TFigure::SaveToStream(stream);
        WritePointBody(stream, {m_point, m_m, m_z}, hasMeasure(), hasZ());
    }
    void LoadFromStream(QIODevice& stream) override
    {
        CheckNotProtected();
        Edit(QStringLiteral("Изменение координат фигуры"), [&] {
            ReadStreamVersion(stream, ShapeStreamVersion, QStringLiteral("точечная фигура"));
            TFigure::LoadFromStream(stream);
            const TPointRecord record = ReadPointBody(stream, hasMeasure(), hasZ());
            setPoint(record.Point);
            setM(record.M);
            m_z = record.Z;
        });
    }

private:
    std::int32_t m_shapeType;
    TModelPoint m_point {0, 0};
    double m_m = 0;
    double m_z = 0;
};

// A figure class derived from TTestPoint without a registration of its own.
class TTestPointChild final : public TTestPoint
{
public:
    static const TFigureClass* StaticClass()
    {
        static const TFigureClass figureClass {"TTestPointChild", TTestPoint::StaticClass()};
        return &figureClass;
    }
    const TFigureClass* FigureClass() const override { return StaticClass(); }
    using TTestPoint::TTestPoint;
};

// An owner that records its figures' notifications into a journal of its own.
class TTestOwner final : public IFigureEvents
{
public:
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        const bool known = iid == IUnknown::iid() || iid == IUndoableObject::iid() || iid == IFigureEvents::iid();
        *object = known ? this : nullptr;
        return known ? S_OK : E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    TCustomUndoJournal* GetUndoJournal() override { return &journal; }
    void FigureChanged(TFigure* sender, std::uint16_t flags) override { notifications.push_back(flags); }
    TCustomFigureSet* GetFigureSet() override { return nullptr; }

    TUndoJournal journal;
    std::vector<std::uint16_t> notifications;
};

// The library's factories, as the hosting program registers them, for the life of a test.
class FiguresFactories
{
public:
    FiguresFactories() { AddFiguresFactories(m_module); }

private:
    ComModule m_module {QStringLiteral("<in-process>/FiguresTest"), figuresTypeLib()};
};

inline QByteArray bytesOf(const TFigure& figure)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    figure.SaveToStream(buffer);
    return buffer.data();
}

inline QByteArray hexBytes(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

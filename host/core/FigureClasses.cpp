/*
 * Implements a figure made of a single model point, together with the registration that lets
 * scripts create it. Loading, transforming and dragging all end in SetPoint, the one place that
 * changes the point, so protection, undo and change notice are handled there.
 * registerFigureClasses loads the library units before it adds the factories, and then writes the
 * registry entries.
 */
#include "host/core/FigureClasses.h"

#include "platform/com/ClassFactory.h"
#include "sx/base/SStreams.h"
#include "sx/base/Undos.h"
#include "sx/controls/ExFonts.h"
#include "sx/editors/ExFontProps.h"
#include "sx/figures/FigureUnits.h"
#include "sx/figures/FiguresTLB.h"

const TFigureClass* TMarkerFigure::StaticClass()
{
    static const TFigureClass figureClass {"TMarkerFigure", TFigure::StaticClass()};
    return &figureClass;
}

TMarkerFigure::TMarkerFigure(IFigureEvents* owner)
    : TFigure(owner)
{
}

QString TMarkerFigure::GetCaption() const
{
    return QStringLiteral("Метка");
}

void TMarkerFigure::SetPoint(const TModelPoint& point)
{
    // Comes before the protection check, so setting the current point again is accepted even on a
    // protected figure and leaves no undo step.
    if (SameModelPoint(point, m_point)) {
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Перемещение точки"), [&] {
        // Must run before the assignment, as it records the point being replaced. After a move
        // from (0, 0) to (3, 4), undoing calls SetPoint with (0, 0), which goes through the same
        // checks and journal.
        UndoAddModelPoint(UndoJournal(), m_point, QString(), [this](const TModelPoint& old) { SetPoint(old); });
        m_point = point;
        Changed(fcCoordinates);
    });
}

void TMarkerFigure::SaveToStream(QIODevice& stream) const
{
    // LoadFromStream reads in this same order: version, base figure, point body. The two flags for
    // measure and Z must match there as well, or the reader would expect a different layout.
    WriteStreamVersion(stream, ShapeStreamVersion);
    TFigure::SaveToStream(stream);
    WritePointBody(stream, {m_point, 0, 0}, /*hasMeasure=*/false, /*hasZ=*/false);
}

void TMarkerFigure::LoadFromStream(QIODevice& stream)
{
    // Checked before the first read, so a refusal leaves the stream where it was.
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        ReadStreamVersion(stream, ShapeStreamVersion, QStringLiteral("точечная фигура"));
        TFigure::LoadFromStream(stream);
        SetPoint(ReadPointBody(stream, false, false).Point);
    });
}

void TMarkerFigure::Transform(ICoordinateConvertor* convertor)
{
    TModelPoint moved;
    convertor->Convert(m_point, moved);
    SetPoint(moved);
}

double TMarkerFigure::Distance(const TModelPoint& point, double insideValue) const
{
    // A point has no interior, so insideValue plays no part.
    return ModelDistance(point, m_point);
}

TAdjustPoint TMarkerFigure::GetAdjustPoint(int index) const
{
    return {m_point.X, m_point.Y, akShapePoint, 1};
}

void TMarkerFigure::MoveAdjustPoint(int index, const TModelPoint& oldPoint, const TModelPoint& newPoint, int mode)
{
    // Modes other than 0 and 3 leave the marker where it is.
    if (mode == 0 || mode == 3) {
        Edit(QStringLiteral("Перемещение точки настройки"), [&] { SetPoint(newPoint); });
    }
}

ComPtr<IDispatch> TMarkerFigure::CreateTwin()
{
    ComPtr<TCMarkerFigure> twin = createAutoObject<TCMarkerFigure>(this);
    return ComPtr<IDispatch>(static_cast<IFigure*>(twin.get()));
}

namespace {

ComModule& figuresModule()
{
    // Registered under a name no file has, as the host's own classes are.
    static ComModule module(QStringLiteral("<in-process>/GeldarroFigures"), figuresTypeLib());
    return module;
}

} // namespace

void loadLibraryUnits()
{
    // In unit order: the editors' units below the figures'.
    InitializeExFontsUnit();
    InitializeExFontPropsUnit();
    InitializeFigureUnits();
}

void registerFigureClasses()
{
    // The block runs once a process. If it throws, added stays uninitialised and the next call
    // runs the block again from the start.
    static const bool added = [] {
        loadLibraryUnits();
        AddFiguresFactories(figuresModule());
        figuresModule().addFactory(QUuid(QStringLiteral("{3F1C6A70-8E04-4B9D-A7C2-5D19E0B4F611}")),
            TCMarkerFigure::autoClassName(), QStringLiteral("Метка"), Instancing::MultiInstance,
            TComClassFactory::creatorOf<TCMarkerFigure>());
        return true;
    }();
    Q_UNUSED(added);
    OleCheck(figuresModule().registerServer());
}

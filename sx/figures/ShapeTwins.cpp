/*
 * Connects shape figures to their automation twins. The table in shapeTwins ties a class id to a
 * shape type and a twin class, and serves both ways a twin comes about: AddShapeFactories
 * registers its rows for clients that create objects, and CreateTwin searches it for an existing
 * figure. AddShapeInterfaces describes the interfaces to the type library under the same dispatch
 * ids as the tables in the header, so the two must change together.
 */
#include "sx/figures/ShapeTwins.h"

#include "sx/figures/ShapeMultipartTwins.h"

#include "sx/figures/ShapeTwins_p.h"

TV_SHAPE_TWIN_CONSTRUCTOR(TCShapePoint, TCShapePointImpl)
TV_SHAPE_TWIN_CONSTRUCTOR(TCShapePointM, TCShapePointImpl)
TV_SHAPE_TWIN_CONSTRUCTOR(TCShapePointZ, TCShapePointImpl)
TV_SHAPE_TWIN_CONSTRUCTOR(TCShapeMultipoint, TCShapeMultipointImpl)
TV_SHAPE_TWIN_CONSTRUCTOR(TCShapeMultipointM, TCShapeMultipointImpl)
TV_SHAPE_TWIN_CONSTRUCTOR(TCShapeMultipointZ, TCShapeMultipointImpl)

using ShapeTwinDetail::interfaceOf;
using ShapeTwinDetail::param;
using ShapeTwinDetail::text;

TShapeFigure* ShapeOfInterface(IShapeFigure* shape)
{
    // The cast is checked, so a figure that is not a shape gives null, just like a missing one.
    return shape ? dynamic_cast<TShapeFigure*>(FigureOfInterface(shape)) : nullptr;
}

void AddShapeInterfaces(TypeLibBuilder& lib)
{
    // Shared by the Point, Z and M properties of the multipoint, which take the same single
    // argument.
    const std::vector<ParamDesc> index {param(u"Index", varInteger)};
    // Names, ids and order follow the virtual functions of the struct and the entries of
    // shapeTable. A change in one place has to be made in all three, or late-bound and early-bound
    // callers would reach different members.
    lib.addInterface(text(u"IShapeFigure"), IShapeFigure::iid(), text(u"Фигура-шейп"), text(u"IFigure"))
        .propertyGet(31, text(u"ShapeType"), varInteger)
        .propertyGet(32, text(u"Center"), interfaceOf(u"IModelPoint"))
        .propertyGet(33, text(u"Centroid"), interfaceOf(u"IModelPoint"))
        .propertyGet(34, text(u"HasZ"), varBoolean)
        .propertyGet(35, text(u"HasMeasures"), varBoolean)
        .propertyGet(36, text(u"CloneShape"), interfaceOf(u"IShapeFigure"))
        .method(37, text(u"LiesWithin"),
            {param(u"Other", interfaceOf(u"IShapeFigure")), param(u"Tolerance", varDouble)}, varBoolean)
        .method(38, text(u"Intersects"),
            {param(u"Other", interfaceOf(u"IShapeFigure")), param(u"Tolerance", varDouble)}, varBoolean)
        .method(39, text(u"ShapeDistance"), {param(u"Other", interfaceOf(u"IShapeFigure"))}, varDouble);
    // Ids continue at 40, after the 39 of the inherited interface.
    lib.addInterface(text(u"IShapePoint"), IShapePoint::iid(), text(u"Точка"), text(u"IShapeFigure"))
        .property(40, text(u"Point"), interfaceOf(u"IModelPoint"))
        .property(41, text(u"X"), varDouble)
        .property(42, text(u"Y"), varDouble)
        .property(43, text(u"Z"), varDouble)
        .property(44, text(u"M"), varDouble);
    // Starts at 40 again, like IShapePoint: the two are siblings, and no twin here serves both, so
    // 41 can be X there and Points here. Points can be written but not read, hence propertyPut.
    lib.addInterface(text(u"IShapeMultipoint"), IShapeMultipoint::iid(), text(u"Мультиточка"), text(u"IShapeFigure"))
        .property(40, text(u"PointCount"), varInteger)
        .propertyPut(41, text(u"Points"), TypeDesc(varVariant))
        .property(42, text(u"Point"), interfaceOf(u"IModelPoint"), index)
        .property(43, text(u"Z"), varDouble, index)
        .property(44, text(u"M"), varDouble, index)
        .method(45, text(u"AddPoint"), {param(u"X", varDouble), param(u"Y", varDouble)})
        .method(46, text(u"AddPointM"), {param(u"X", varDouble), param(u"Y", varDouble), param(u"M", varDouble)})
        .method(47, text(u"AddPointZ"),
            {param(u"X", varDouble), param(u"Y", varDouble), param(u"Z", varDouble), param(u"M", varDouble)})
        .method(48, text(u"InsertPoint"), {param(u"Index", varInteger), param(u"X", varDouble), param(u"Y", varDouble)})
        .method(49, text(u"InsertPointM"),
            {param(u"Index", varInteger), param(u"X", varDouble), param(u"Y", varDouble), param(u"M", varDouble)})
        .method(50, text(u"InsertPointZ"),
            {param(u"Index", varInteger), param(u"X", varDouble), param(u"Y", varDouble), param(u"Z", varDouble),
                param(u"M", varDouble)});
}

namespace {

const std::vector<ShapeTwinDetail::TwinClass>& shapeTwins()
{
    using ShapeTwinDetail::twinClass;
    // Built once and then shared. The shape types must differ between rows, since createTwin takes
    // the first match: type 21 passes over the row with 1 and stops at TCShapePointM.
    static const std::vector<ShapeTwinDetail::TwinClass> twins {
        twinClass<TCShapePoint>("{3F1C6A80-8E04-4B9D-A7C2-5D19E0B4F611}", 1, u"Точка"),
        twinClass<TCShapePointM>("{3F1C6A81-8E04-4B9D-A7C2-5D19E0B4F611}", 21, u"Точка с мерой"),
        twinClass<TCShapePointZ>("{3F1C6A82-8E04-4B9D-A7C2-5D19E0B4F611}", 11, u"Точка трёхмерная"),
        twinClass<TCShapeMultipoint>("{3F1C6A83-8E04-4B9D-A7C2-5D19E0B4F611}", 8, u"Мультиточка"),
        twinClass<TCShapeMultipointM>("{3F1C6A84-8E04-4B9D-A7C2-5D19E0B4F611}", 28, u"Мультиточка с мерой"),
        twinClass<TCShapeMultipointZ>("{3F1C6A85-8E04-4B9D-A7C2-5D19E0B4F611}", 18, u"Мультиточка трёхмерная")};
    return twins;
}

} // namespace

void AddShapeFactories(ComModule& module)
{
    ShapeTwinDetail::addFactories(module, shapeTwins());
}

ComPtr<IDispatch> TShapeFigure::CreateTwin()
{
    // An empty pointer means that no row matched and lets the next source try, so this table goes
    // first, the multipart twins second and the plain figure twin last.
    if (ComPtr<IDispatch> twin = ShapeTwinDetail::createTwin(this, shapeTwins())) {
        return twin;
    }
    if (ComPtr<IDispatch> twin = CreateMultipartTwin(this)) {
        return twin;
    }
    // Kinds without a twin of their own are served as figures.
    return TFigure::CreateTwin();
}

void ShapeTwinDetail::addFactories(ComModule& module, const std::vector<TwinClass>& twins)
{
    for (const TwinClass& twin : twins) {
        // The creator serves clients that ask for a new object by class id; createTwin uses attach
        // from the same row to wrap a shape that already exists.
        module.addFactory(QUuid(QString::fromLatin1(twin.clsid)), twin.className(), text(twin.caption),
            Instancing::MultiInstance, twin.creator);
    }
}

ComPtr<IDispatch> ShapeTwinDetail::createTwin(TShapeFigure* shape, const std::vector<TwinClass>& twins)
{
    const int type = shape->GetShapeType();
    for (const TwinClass& twin : twins) {
        if (twin.shapeType == type) {
            return twin.attach(shape);
        }
    }
    // Not an error: the caller goes on to its next source.
    return {};
}

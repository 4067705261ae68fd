/*
 * Describes the multipart interfaces to the type library and ties the six twin classes to their
 * class ids and shape codes. AddMultipartInterfaces gives a member the same dispatch id that the
 * dispatch tables in the header bind to a method, so the two lists have to change together. One
 * static table of twins then serves both the registration of the factories and the making of a
 * twin for an existing figure.
 */
#include "sx/figures/ShapeMultipartTwins.h"

#include "sx/figures/ShapeTwins_p.h"

TV_SHAPE_TWIN_CONSTRUCTOR(TCShapePolyline, TCShapePolylineImpl)
TV_SHAPE_TWIN_CONSTRUCTOR(TCShapePolylineM, TCShapePolylineImpl)
TV_SHAPE_TWIN_CONSTRUCTOR(TCShapePolylineZ, TCShapePolylineImpl)
TV_SHAPE_TWIN_CONSTRUCTOR(TCShapePolygon, TCShapePolygonImpl)
TV_SHAPE_TWIN_CONSTRUCTOR(TCShapePolygonM, TCShapePolygonImpl)
TV_SHAPE_TWIN_CONSTRUCTOR(TCShapePolygonZ, TCShapePolygonImpl)

using ShapeTwinDetail::interfaceOf;
using ShapeTwinDetail::param;
using ShapeTwinDetail::text;

// IShapeMultipart goes in first because the polyline and polygon interfaces name it as their
// parent. Ids 40 to 54 belong to the shared members; 55 and 56 appear in both child interfaces
// without a clash, since neither child inherits from the other.
void AddMultipartInterfaces(TypeLibBuilder& lib)
{
    // Index parameters shared by the indexed properties: a part alone selects a row, a part with
    // an index selects one point in it.
    const std::vector<ParamDesc> part {param(u"Part", varInteger)};
    const std::vector<ParamDesc> point {param(u"Part", varInteger), param(u"Index", varInteger)};
    const TypeDesc array(varVariant);
    lib.addInterface(
           text(u"IShapeMultipart"), IShapeMultipart::iid(), text(u"Многоконтурная фигура"), text(u"IShapeFigure"))
        .propertyGet(40, text(u"PointCount"), varInteger)
        .property(41, text(u"PartCount"), varInteger)
        .property(42, text(u"PartPointCount"), varInteger, part)
        .method(43, text(u"SetPartCounts"), {param(u"Counts", array)})
        .method(44, text(u"SetPartPoints"), {param(u"Part", varInteger), param(u"Coordinates", array)})
        .method(45, text(u"SetPoints"), {param(u"Coordinates", array)})
        .property(46, text(u"Point"), interfaceOf(u"IModelPoint"), point)
        .property(47, text(u"PointZ"), varDouble, point)
        .property(48, text(u"PointM"), varDouble, point)
        .method(49, text(u"AddPoint"), {param(u"X", varDouble), param(u"Y", varDouble)})
        .method(50, text(u"AddPointM"), {param(u"X", varDouble), param(u"Y", varDouble), param(u"M", varDouble)})
        .method(51, text(u"AddPointZM"),
            {param(u"X", varDouble), param(u"Y", varDouble), param(u"Z", varDouble), param(u"M", varDouble)})
        .method(52, text(u"InsertPoint"),
            {param(u"Part", varInteger), param(u"Index", varInteger), param(u"X", varDouble), param(u"Y", varDouble)})
        .method(53, text(u"InsertPointM"),
            {param(u"Part", varInteger), param(u"Index", varInteger), param(u"X", varDouble), param(u"Y", varDouble),
                param(u"M", varDouble)})
        .method(54, text(u"InsertPointZM"),
            {param(u"Part", varInteger), param(u"Index", varInteger), param(u"X", varDouble), param(u"Y", varDouble),
                param(u"Z", varDouble), param(u"M", varDouble)});
    lib.addInterface(text(u"IShapePolyline"), IShapePolyline::iid(), text(u"Полилиния"), text(u"IShapeMultipart"))
        .propertyGet(55, text(u"Length"), varDouble)
        .propertyGet(56, text(u"Length3D"), varDouble);
    lib.addInterface(text(u"IShapePolygon"), IShapePolygon::iid(), text(u"Полигон"), text(u"IShapeMultipart"))
        .propertyGet(55, text(u"Perimeter"), varDouble)
        .propertyGet(56, text(u"Perimeter3D"), varDouble)
        .propertyGet(57, text(u"Area"), varDouble)
        .method(58, text(u"Simplify"), {}, varBoolean);
}

namespace {

// The number in an entry is the shape code that CreateMultipartShape takes for the same kind: 3
// and 5 are the plain polyline and polygon, 13 and 15 carry z values, 23 and 25 carry measures
// only. The list is a local static, so it is built at the first call and both users share it.
const std::vector<ShapeTwinDetail::TwinClass>& multipartTwins()
{
    using ShapeTwinDetail::twinClass;
    static const std::vector<ShapeTwinDetail::TwinClass> twins {
        twinClass<TCShapePolyline>("{3F1C6A90-8E04-4B9D-A7C2-5D19E0B4F611}", 3, u"Полилиния"),
        twinClass<TCShapePolylineM>("{3F1C6A91-8E04-4B9D-A7C2-5D19E0B4F611}", 23, u"Полилиния с мерой"),
        twinClass<TCShapePolylineZ>("{3F1C6A92-8E04-4B9D-A7C2-5D19E0B4F611}", 13, u"Полилиния трёхмерная"),
        twinClass<TCShapePolygon>("{3F1C6A93-8E04-4B9D-A7C2-5D19E0B4F611}", 5, u"Полигон"),
        twinClass<TCShapePolygonM>("{3F1C6A94-8E04-4B9D-A7C2-5D19E0B4F611}", 25, u"Полигон с мерой"),
        twinClass<TCShapePolygonZ>("{3F1C6A95-8E04-4B9D-A7C2-5D19E0B4F611}", 15, u"Полигон трёхмерный")};
    return twins;
}

} // namespace

void AddMultipartFactories(ComModule& module)
{
    ShapeTwinDetail::addFactories(module, multipartTwins());
}

// Searches the table the factories were registered from, so a new kind needs one entry there to
// get both a factory and a twin.
ComPtr<IDispatch> CreateMultipartTwin(TShapeFigure* shape)
{
    return ShapeTwinDetail::createTwin(shape, multipartTwins());
}

#include "sx/figures/ShapeMultipartTwins.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/TypeInfo.h"

namespace {

QString s(const char16_t* text)
{
    return QString::fromUtf16(text);
}

ParamDesc in(const char16_t* name, TypeDesc type)
{
    return {s(name), std::move(type)};
}

template<class T> TComClassFactory::Creator twinCreator()
{
    // A twin a script creates makes a shape of its own.
    return [] { return ComPtr<IUnknown>(makeComObject<T>()->unknown()); };
}

} // namespace

void AddMultipartInterfaces(TypeLibBuilder& lib)
{
    const std::vector<ParamDesc> part {in(u"Part", varInteger)};
    const std::vector<ParamDesc> point {in(u"Part", varInteger), in(u"Index", varInteger)};
    const TypeDesc array(varVariant);
    lib.addInterface(s(u"IShapeMultipart"), IShapeMultipart::iid(), s(u"Многоконтурная фигура"), s(u"IShapeFigure"))
        .propertyGet(40, s(u"PointCount"), varInteger)
        .property(41, s(u"PartCount"), varInteger)
        .property(42, s(u"PartPointCount"), varInteger, part)
        .method(43, s(u"SetPartCounts"), {in(u"Counts", array)})
        .method(44, s(u"SetPartPoints"), {in(u"Part", varInteger), in(u"Coordinates", array)})
        .method(45, s(u"SetPoints"), {in(u"Coordinates", array)})
        .property(46, s(u"Point"), TypeDesc::interfaceType(s(u"IModelPoint")), point)
        .property(47, s(u"PointZ"), varDouble, point)
        .property(48, s(u"PointM"), varDouble, point)
        .method(49, s(u"AddPoint"), {in(u"X", varDouble), in(u"Y", varDouble)})
        .method(50, s(u"AddPointM"), {in(u"X", varDouble), in(u"Y", varDouble), in(u"M", varDouble)})
        .method(
            51, s(u"AddPointZM"), {in(u"X", varDouble), in(u"Y", varDouble), in(u"Z", varDouble), in(u"M", varDouble)})
        .method(52, s(u"InsertPoint"),
            {in(u"Part", varInteger), in(u"Index", varInteger), in(u"X", varDouble), in(u"Y", varDouble)})
        .method(53, s(u"InsertPointM"),
            {in(u"Part", varInteger), in(u"Index", varInteger), in(u"X", varDouble), in(u"Y", varDouble),
                in(u"M", varDouble)})
        .method(54, s(u"InsertPointZM"),
            {in(u"Part", varInteger), in(u"Index", varInteger), in(u"X", varDouble), in(u"Y", varDouble),
                in(u"Z", varDouble), in(u"M", varDouble)});
    lib.addInterface(s(u"IShapePolyline"), IShapePolyline::iid(), s(u"Полилиния"), s(u"IShapeMultipart"))
        .propertyGet(55, s(u"Length"), varDouble)
        .propertyGet(56, s(u"Length3D"), varDouble);
    lib.addInterface(s(u"IShapePolygon"), IShapePolygon::iid(), s(u"Полигон"), s(u"IShapeMultipart"))
        .propertyGet(55, s(u"Perimeter"), varDouble)
        .propertyGet(56, s(u"Perimeter3D"), varDouble)
        .propertyGet(57, s(u"Area"), varDouble)
        .method(58, s(u"Simplify"), {}, varBoolean);
}

void AddMultipartFactories(ComModule& module)
{
    auto id = [](const char* text) { return QUuid(QString::fromLatin1(text)); };
    module.addFactory(id("{3F1C6A90-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePolyline::autoClassName(), s(u"Полилиния"),
        Instancing::MultiInstance, twinCreator<TCShapePolyline>());
    module.addFactory(id("{3F1C6A91-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePolylineM::autoClassName(),
        s(u"Полилиния с мерой"), Instancing::MultiInstance, twinCreator<TCShapePolylineM>());
    module.addFactory(id("{3F1C6A92-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePolylineZ::autoClassName(),
        s(u"Полилиния трёхмерная"), Instancing::MultiInstance, twinCreator<TCShapePolylineZ>());
    module.addFactory(id("{3F1C6A93-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePolygon::autoClassName(), s(u"Полигон"),
        Instancing::MultiInstance, twinCreator<TCShapePolygon>());
    module.addFactory(id("{3F1C6A94-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePolygonM::autoClassName(),
        s(u"Полигон с мерой"), Instancing::MultiInstance, twinCreator<TCShapePolygonM>());
    module.addFactory(id("{3F1C6A95-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePolygonZ::autoClassName(),
        s(u"Полигон трёхмерный"), Instancing::MultiInstance, twinCreator<TCShapePolygonZ>());
}

ComPtr<IDispatch> CreateMultipartTwin(TShapeFigure* shape)
{
    const auto attach = [](auto twin) { return ComPtr<IDispatch>(static_cast<IShapeFigure*>(twin.get())); };
    switch (shape->GetShapeType()) {
    case 3:
        return attach(createAutoObject<TCShapePolyline>(shape));
    case 23:
        return attach(createAutoObject<TCShapePolylineM>(shape));
    case 13:
        return attach(createAutoObject<TCShapePolylineZ>(shape));
    case 5:
        return attach(createAutoObject<TCShapePolygon>(shape));
    case 25:
        return attach(createAutoObject<TCShapePolygonM>(shape));
    case 15:
        return attach(createAutoObject<TCShapePolygonZ>(shape));
    default:
        return {};
    }
}

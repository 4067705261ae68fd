#include "sx/figures/ShapeMultipartTwins.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/TypeInfo.h"

TCShapePolyline::TCShapePolyline(TFigure* figure)
    : TCShapePolylineImpl<TCShapePolyline>(figure)
{
}

TCShapePolylineM::TCShapePolylineM(TFigure* figure)
    : TCShapePolylineImpl<TCShapePolylineM>(figure)
{
}

TCShapePolylineZ::TCShapePolylineZ(TFigure* figure)
    : TCShapePolylineImpl<TCShapePolylineZ>(figure)
{
}

TCShapePolygon::TCShapePolygon(TFigure* figure)
    : TCShapePolygonImpl<TCShapePolygon>(figure)
{
}

TCShapePolygonM::TCShapePolygonM(TFigure* figure)
    : TCShapePolygonImpl<TCShapePolygonM>(figure)
{
}

TCShapePolygonZ::TCShapePolygonZ(TFigure* figure)
    : TCShapePolygonImpl<TCShapePolygonZ>(figure)
{
}

namespace {

QString multipartText(const char16_t* text)
{
    return QString::fromUtf16(text);
}

ParamDesc multipartParam(const char16_t* name, TypeDesc type)
{
    return {multipartText(name), std::move(type)};
}

template<class T> TComClassFactory::Creator multipartTwinCreator()
{
    // A twin a script creates makes a shape of its own.
    return [] { return ComPtr<IUnknown>(makeComObject<T>()->unknown()); };
}

} // namespace

void AddMultipartInterfaces(TypeLibBuilder& lib)
{
    const std::vector<ParamDesc> part {multipartParam(u"Part", varInteger)};
    const std::vector<ParamDesc> point {multipartParam(u"Part", varInteger), multipartParam(u"Index", varInteger)};
    const TypeDesc array(varVariant);
    lib.addInterface(multipartText(u"IShapeMultipart"), IShapeMultipart::iid(), multipartText(u"Многоконтурная фигура"), multipartText(u"IShapeFigure"))
        .propertyGet(40, multipartText(u"PointCount"), varInteger)
        .property(41, multipartText(u"PartCount"), varInteger)
        .property(42, multipartText(u"PartPointCount"), varInteger, part)
        .method(43, multipartText(u"SetPartCounts"), {multipartParam(u"Counts", array)})
        .method(44, multipartText(u"SetPartPoints"), {multipartParam(u"Part", varInteger), multipartParam(u"Coordinates", array)})
        .method(45, multipartText(u"SetPoints"), {multipartParam(u"Coordinates", array)})
        .property(46, multipartText(u"Point"), TypeDesc::interfaceType(multipartText(u"IModelPoint")), point)
        .property(47, multipartText(u"PointZ"), varDouble, point)
        .property(48, multipartText(u"PointM"), varDouble, point)
        .method(49, multipartText(u"AddPoint"), {multipartParam(u"X", varDouble), multipartParam(u"Y", varDouble)})
        .method(50, multipartText(u"AddPointM"), {multipartParam(u"X", varDouble), multipartParam(u"Y", varDouble), multipartParam(u"M", varDouble)})
        .method(
            51, multipartText(u"AddPointZM"), {multipartParam(u"X", varDouble), multipartParam(u"Y", varDouble), multipartParam(u"Z", varDouble), multipartParam(u"M", varDouble)})
        .method(52, multipartText(u"InsertPoint"),
            {multipartParam(u"Part", varInteger), multipartParam(u"Index", varInteger), multipartParam(u"X", varDouble), multipartParam(u"Y", varDouble)})
        .method(53, multipartText(u"InsertPointM"),
            {multipartParam(u"Part", varInteger), multipartParam(u"Index", varInteger), multipartParam(u"X", varDouble), multipartParam(u"Y", varDouble),
                multipartParam(u"M", varDouble)})
        .method(54, multipartText(u"InsertPointZM"),
            {multipartParam(u"Part", varInteger), multipartParam(u"Index", varInteger), multipartParam(u"X", varDouble), multipartParam(u"Y", varDouble),
                multipartParam(u"Z", varDouble), multipartParam(u"M", varDouble)});
    lib.addInterface(multipartText(u"IShapePolyline"), IShapePolyline::iid(), multipartText(u"Полилиния"), multipartText(u"IShapeMultipart"))
        .propertyGet(55, multipartText(u"Length"), varDouble)
        .propertyGet(56, multipartText(u"Length3D"), varDouble);
    lib.addInterface(multipartText(u"IShapePolygon"), IShapePolygon::iid(), multipartText(u"Полигон"), multipartText(u"IShapeMultipart"))
        .propertyGet(55, multipartText(u"Perimeter"), varDouble)
        .propertyGet(56, multipartText(u"Perimeter3D"), varDouble)
        .propertyGet(57, multipartText(u"Area"), varDouble)
        .method(58, multipartText(u"Simplify"), {}, varBoolean);
}

void AddMultipartFactories(ComModule& module)
{
    auto id = [](const char* text) { return QUuid(QString::fromLatin1(text)); };
    module.addFactory(id("{3F1C6A90-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePolyline::autoClassName(), multipartText(u"Полилиния"),
        Instancing::MultiInstance, multipartTwinCreator<TCShapePolyline>());
    module.addFactory(id("{3F1C6A91-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePolylineM::autoClassName(),
        multipartText(u"Полилиния с мерой"), Instancing::MultiInstance, multipartTwinCreator<TCShapePolylineM>());
    module.addFactory(id("{3F1C6A92-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePolylineZ::autoClassName(),
        multipartText(u"Полилиния трёхмерная"), Instancing::MultiInstance, multipartTwinCreator<TCShapePolylineZ>());
    module.addFactory(id("{3F1C6A93-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePolygon::autoClassName(), multipartText(u"Полигон"),
        Instancing::MultiInstance, multipartTwinCreator<TCShapePolygon>());
    module.addFactory(id("{3F1C6A94-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePolygonM::autoClassName(),
        multipartText(u"Полигон с мерой"), Instancing::MultiInstance, multipartTwinCreator<TCShapePolygonM>());
    module.addFactory(id("{3F1C6A95-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePolygonZ::autoClassName(),
        multipartText(u"Полигон трёхмерный"), Instancing::MultiInstance, multipartTwinCreator<TCShapePolygonZ>());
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

#include "sx/figures/ShapeTwins.h"

#include "sx/figures/ShapeMultipartTwins.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/TypeInfo.h"

TCShapePoint::TCShapePoint(TFigure* figure)
    : TCShapePointImpl<TCShapePoint>(figure)
{
}

TCShapePointM::TCShapePointM(TFigure* figure)
    : TCShapePointImpl<TCShapePointM>(figure)
{
}

TCShapePointZ::TCShapePointZ(TFigure* figure)
    : TCShapePointImpl<TCShapePointZ>(figure)
{
}

TCShapeMultipoint::TCShapeMultipoint(TFigure* figure)
    : TCShapeMultipointImpl<TCShapeMultipoint>(figure)
{
}

TCShapeMultipointM::TCShapeMultipointM(TFigure* figure)
    : TCShapeMultipointImpl<TCShapeMultipointM>(figure)
{
}

TCShapeMultipointZ::TCShapeMultipointZ(TFigure* figure)
    : TCShapeMultipointImpl<TCShapeMultipointZ>(figure)
{
}

namespace {

QString shapeText(const char16_t* text)
{
    return QString::fromUtf16(text);
}

ParamDesc shapeParam(const char16_t* name, TypeDesc type)
{
    return {shapeText(name), std::move(type)};
}

TypeDesc interfaceOf(const char16_t* name)
{
    return TypeDesc::interfaceType(shapeText(name));
}

template<class T> TComClassFactory::Creator shapeTwinCreator()
{
    // A twin a script creates makes a shape of its own.
    return [] { return ComPtr<IUnknown>(makeComObject<T>()->unknown()); };
}

} // namespace

TShapeFigure* ShapeOfInterface(IShapeFigure* shape)
{
    return shape ? dynamic_cast<TShapeFigure*>(FigureOfInterface(shape)) : nullptr;
}

void AddShapeInterfaces(TypeLibBuilder& lib)
{
    const std::vector<ParamDesc> index {shapeParam(u"Index", varInteger)};
    lib.addInterface(shapeText(u"IShapeFigure"), IShapeFigure::iid(), shapeText(u"Фигура-шейп"), shapeText(u"IFigure"))
        .propertyGet(31, shapeText(u"ShapeType"), varInteger)
        .propertyGet(32, shapeText(u"Center"), interfaceOf(u"IModelPoint"))
        .propertyGet(33, shapeText(u"Centroid"), interfaceOf(u"IModelPoint"))
        .propertyGet(34, shapeText(u"HasZ"), varBoolean)
        .propertyGet(35, shapeText(u"HasMeasures"), varBoolean)
        .propertyGet(36, shapeText(u"CloneShape"), interfaceOf(u"IShapeFigure"))
        .method(37, shapeText(u"LiesWithin"),
            {shapeParam(u"Other", interfaceOf(u"IShapeFigure")), shapeParam(u"Tolerance", varDouble)}, varBoolean)
        .method(38, shapeText(u"Intersects"),
            {shapeParam(u"Other", interfaceOf(u"IShapeFigure")), shapeParam(u"Tolerance", varDouble)}, varBoolean)
        .method(39, shapeText(u"ShapeDistance"), {shapeParam(u"Other", interfaceOf(u"IShapeFigure"))}, varDouble);
    lib.addInterface(shapeText(u"IShapePoint"), IShapePoint::iid(), shapeText(u"Точка"), shapeText(u"IShapeFigure"))
        .property(40, shapeText(u"Point"), interfaceOf(u"IModelPoint"))
        .property(41, shapeText(u"X"), varDouble)
        .property(42, shapeText(u"Y"), varDouble)
        .property(43, shapeText(u"Z"), varDouble)
        .property(44, shapeText(u"M"), varDouble);
    lib.addInterface(shapeText(u"IShapeMultipoint"), IShapeMultipoint::iid(), shapeText(u"Мультиточка"),
           shapeText(u"IShapeFigure"))
        .property(40, shapeText(u"PointCount"), varInteger)
        .propertyPut(41, shapeText(u"Points"), TypeDesc(varVariant))
        .property(42, shapeText(u"Point"), interfaceOf(u"IModelPoint"), index)
        .property(43, shapeText(u"Z"), varDouble, index)
        .property(44, shapeText(u"M"), varDouble, index)
        .method(45, shapeText(u"AddPoint"), {shapeParam(u"X", varDouble), shapeParam(u"Y", varDouble)})
        .method(46, shapeText(u"AddPointM"),
            {shapeParam(u"X", varDouble), shapeParam(u"Y", varDouble), shapeParam(u"M", varDouble)})
        .method(47, shapeText(u"AddPointZ"),
            {shapeParam(u"X", varDouble), shapeParam(u"Y", varDouble), shapeParam(u"Z", varDouble),
                shapeParam(u"M", varDouble)})
        .method(48, shapeText(u"InsertPoint"),
            {shapeParam(u"Index", varInteger), shapeParam(u"X", varDouble), shapeParam(u"Y", varDouble)})
        .method(49, shapeText(u"InsertPointM"),
            {shapeParam(u"Index", varInteger), shapeParam(u"X", varDouble), shapeParam(u"Y", varDouble),
                shapeParam(u"M", varDouble)})
        .method(50, shapeText(u"InsertPointZ"),
            {shapeParam(u"Index", varInteger), shapeParam(u"X", varDouble), shapeParam(u"Y", varDouble),
                shapeParam(u"Z", varDouble), shapeParam(u"M", varDouble)});
}

void AddShapeFactories(ComModule& module)
{
    auto id = [](const char* text) { return QUuid(QString::fromLatin1(text)); };
    module.addFactory(id("{3F1C6A80-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePoint::autoClassName(), shapeText(u"Точка"),
        Instancing::MultiInstance, shapeTwinCreator<TCShapePoint>());
    module.addFactory(id("{3F1C6A81-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePointM::autoClassName(),
        shapeText(u"Точка с мерой"), Instancing::MultiInstance, shapeTwinCreator<TCShapePointM>());
    module.addFactory(id("{3F1C6A82-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePointZ::autoClassName(),
        shapeText(u"Точка трёхмерная"), Instancing::MultiInstance, shapeTwinCreator<TCShapePointZ>());
    module.addFactory(id("{3F1C6A83-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapeMultipoint::autoClassName(),
        shapeText(u"Мультиточка"), Instancing::MultiInstance, shapeTwinCreator<TCShapeMultipoint>());
    module.addFactory(id("{3F1C6A84-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapeMultipointM::autoClassName(),
        shapeText(u"Мультиточка с мерой"), Instancing::MultiInstance, shapeTwinCreator<TCShapeMultipointM>());
    module.addFactory(id("{3F1C6A85-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapeMultipointZ::autoClassName(),
        shapeText(u"Мультиточка трёхмерная"), Instancing::MultiInstance, shapeTwinCreator<TCShapeMultipointZ>());
}

ComPtr<IDispatch> TShapeFigure::CreateTwin()
{
    const auto attach = [](auto twin) { return ComPtr<IDispatch>(static_cast<IShapeFigure*>(twin.get())); };
    switch (GetShapeType()) {
    case 1:
        return attach(createAutoObject<TCShapePoint>(this));
    case 21:
        return attach(createAutoObject<TCShapePointM>(this));
    case 11:
        return attach(createAutoObject<TCShapePointZ>(this));
    case 8:
        return attach(createAutoObject<TCShapeMultipoint>(this));
    case 28:
        return attach(createAutoObject<TCShapeMultipointM>(this));
    case 18:
        return attach(createAutoObject<TCShapeMultipointZ>(this));
    default:
        if (ComPtr<IDispatch> twin = CreateMultipartTwin(this)) {
            return twin;
        }
        // Kinds without a twin of their own are served as figures.
        return TFigure::CreateTwin();
    }
}

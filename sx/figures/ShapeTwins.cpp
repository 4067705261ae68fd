#include "sx/figures/ShapeTwins.h"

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

TypeDesc interfaceOf(const char16_t* name)
{
    return TypeDesc::interfaceType(s(name));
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
    const std::vector<ParamDesc> index {in(u"Index", varInteger)};
    lib.addInterface(s(u"IShapeFigure"), IShapeFigure::iid(), s(u"Фигура-шейп"), s(u"IFigure"))
        .propertyGet(31, s(u"ShapeType"), varInteger)
        .propertyGet(32, s(u"Center"), interfaceOf(u"IModelPoint"))
        .propertyGet(33, s(u"Centroid"), interfaceOf(u"IModelPoint"))
        .propertyGet(34, s(u"HasZ"), varBoolean)
        .propertyGet(35, s(u"HasMeasures"), varBoolean)
        .propertyGet(36, s(u"CloneShape"), interfaceOf(u"IShapeFigure"))
        .method(
            37, s(u"LiesWithin"), {in(u"Other", interfaceOf(u"IShapeFigure")), in(u"Tolerance", varDouble)}, varBoolean)
        .method(
            38, s(u"Intersects"), {in(u"Other", interfaceOf(u"IShapeFigure")), in(u"Tolerance", varDouble)}, varBoolean)
        .method(39, s(u"ShapeDistance"), {in(u"Other", interfaceOf(u"IShapeFigure"))}, varDouble);
    lib.addInterface(s(u"IShapePoint"), IShapePoint::iid(), s(u"Точка"), s(u"IShapeFigure"))
        .property(40, s(u"Point"), interfaceOf(u"IModelPoint"))
        .property(41, s(u"X"), varDouble)
        .property(42, s(u"Y"), varDouble)
        .property(43, s(u"Z"), varDouble)
        .property(44, s(u"M"), varDouble);
    lib.addInterface(s(u"IShapeMultipoint"), IShapeMultipoint::iid(), s(u"Мультиточка"), s(u"IShapeFigure"))
        .property(40, s(u"PointCount"), varInteger)
        .propertyPut(41, s(u"Points"), TypeDesc(varVariant))
        .property(42, s(u"Point"), interfaceOf(u"IModelPoint"), index)
        .property(43, s(u"Z"), varDouble, index)
        .property(44, s(u"M"), varDouble, index)
        .method(45, s(u"AddPoint"), {in(u"X", varDouble), in(u"Y", varDouble)})
        .method(46, s(u"AddPointM"), {in(u"X", varDouble), in(u"Y", varDouble), in(u"M", varDouble)})
        .method(
            47, s(u"AddPointZ"), {in(u"X", varDouble), in(u"Y", varDouble), in(u"Z", varDouble), in(u"M", varDouble)})
        .method(48, s(u"InsertPoint"), {in(u"Index", varInteger), in(u"X", varDouble), in(u"Y", varDouble)})
        .method(49, s(u"InsertPointM"),
            {in(u"Index", varInteger), in(u"X", varDouble), in(u"Y", varDouble), in(u"M", varDouble)})
        .method(50, s(u"InsertPointZ"),
            {in(u"Index", varInteger), in(u"X", varDouble), in(u"Y", varDouble), in(u"Z", varDouble),
                in(u"M", varDouble)});
}

void AddShapeFactories(ComModule& module)
{
    auto id = [](const char* text) { return QUuid(QString::fromLatin1(text)); };
    module.addFactory(id("{3F1C6A80-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePoint::autoClassName(), s(u"Точка"),
        Instancing::MultiInstance, shapeTwinCreator<TCShapePoint>());
    module.addFactory(id("{3F1C6A81-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePointM::autoClassName(), s(u"Точка с мерой"),
        Instancing::MultiInstance, shapeTwinCreator<TCShapePointM>());
    module.addFactory(id("{3F1C6A82-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapePointZ::autoClassName(),
        s(u"Точка трёхмерная"), Instancing::MultiInstance, shapeTwinCreator<TCShapePointZ>());
    module.addFactory(id("{3F1C6A83-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapeMultipoint::autoClassName(),
        s(u"Мультиточка"), Instancing::MultiInstance, shapeTwinCreator<TCShapeMultipoint>());
    module.addFactory(id("{3F1C6A84-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapeMultipointM::autoClassName(),
        s(u"Мультиточка с мерой"), Instancing::MultiInstance, shapeTwinCreator<TCShapeMultipointM>());
    module.addFactory(id("{3F1C6A85-8E04-4B9D-A7C2-5D19E0B4F611}"), TCShapeMultipointZ::autoClassName(),
        s(u"Мультиточка трёхмерная"), Instancing::MultiInstance, shapeTwinCreator<TCShapeMultipointZ>());
}

ComPtr<IDispatch> TShapeFigure::CreateTwin()
{
    const auto attach = [this](auto twin) { return ComPtr<IDispatch>(static_cast<IShapeFigure*>(twin.get())); };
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

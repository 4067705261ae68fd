/*
 * Describes the figure interfaces for scripts and gives a hosting module the factories of their
 * twins and proxies. figuresTypeLib assembles the library on its first call, from the interfaces
 * written out here and those that the shape, multipart and clip region units add to the same
 * builder; later calls return the same pointer. AddFiguresFactories separately registers the
 * classes. The member numbers are dispatch ids, which a twin's dispatch table has to repeat, as
 * TCPoint's does, so both sides must change together.
 */
#include "sx/figures/FiguresTLB.h"

#include "sx/figures/ClipRegions.h"
#include "sx/figures/ShapeMultipartTwins.h"
#include "sx/figures/ShapeTwins.h"

const GUID& LIBID_Figures()
{
    static const GUID id(QStringLiteral("{3F1C6A50-8E04-4B9D-A7C2-5D19E0B4F611}"));
    return id;
}

namespace {

QString s(const char16_t* text)
{
    return QString::fromUtf16(text);
}

ParamDesc in(const char16_t* name, TypeDesc type)
{
    return {s(name), std::move(type)};
}

// Marks a result handed back through an argument. AdjustPointCursor returns its two integers this
// way and has no result type.
ParamDesc out(const char16_t* name, TypeDesc type)
{
    return {s(name), std::move(type), true};
}

// For points whose coordinates are doubles. A read-write property uses one number for getter and
// setter, so X and Y take 1 and 2 although they are four virtual methods in C++, and Distance
// follows as 3.
void addPoint(TypeLibBuilder& lib, const char16_t* name, const IID& iid, const char16_t* doc)
{
    lib.addInterface(s(name), iid, s(doc))
        .property(1, s(u"X"), varDouble)
        .property(2, s(u"Y"), varDouble)
        .method(3, s(u"Distance"), {in(u"X", varDouble), in(u"Y", varDouble)}, varDouble);
}

// Gives both rectangle kinds the same numbers, in line with IFlatRect inheriting IModelRect's
// members in C++. Width and Height have getters only, so a script changes the size through the
// sides.
void addRect(TypeLibBuilder& lib, const char16_t* name, const IID& iid, const char16_t* doc)
{
    lib.addInterface(s(name), iid, s(doc))
        .property(1, s(u"Left"), varDouble)
        .property(2, s(u"Right"), varDouble)
        .property(3, s(u"Bottom"), varDouble)
        .property(4, s(u"Top"), varDouble)
        .propertyGet(5, s(u"Width"), varDouble)
        .propertyGet(6, s(u"Height"), varDouble)
        .method(7, s(u"Distance"), {in(u"X", varDouble), in(u"Y", varDouble), in(u"InsideValue", varDouble)}, varDouble)
        .method(8, s(u"Contains"), {in(u"X", varDouble), in(u"Y", varDouble)}, varBoolean);
}

} // namespace

// The function static makes the builder run once, even when several threads make the first call
// together. Nothing called from the lambda, the three Add functions included, may call
// figuresTypeLib, because re-entering the initialization of a static is undefined behaviour. If
// building throws, the next call tries again.
ComPtr<ITypeLib> figuresTypeLib()
{
    static const ComPtr<ITypeLib> lib = [] {
        TypeLibBuilder lib(s(u"Figures"), LIBID_Figures(), 1, 0, s(u"Figures and shapes 1.0"));
        // Interfaces refer to each other by name text, so this name must stay the same string that
        // IFigure and IProjection pass to TypeDesc::interfaceType.
        addPoint(lib, u"IModelPoint", IModelPoint::iid(), u"Точка модели");
        addPoint(lib, u"IFlatPoint", IFlatPoint::iid(), u"Плоская точка");
        // Written out instead of using addPoint because X and Y are integers here; Distance still
        // takes and returns doubles.
        lib.addInterface(s(u"IIntPoint"), IIntPoint::iid(), s(u"Точка устройства"))
            .property(1, s(u"X"), varInteger)
            .property(2, s(u"Y"), varInteger)
            .method(3, s(u"Distance"), {in(u"X", varDouble), in(u"Y", varDouble)}, varDouble);
        addRect(lib, u"IModelRect", IModelRect::iid(), u"Прямоугольник модели");
        addRect(lib, u"IFlatRect", IFlatRect::iid(), u"Плоский прямоугольник");
        // Numbers count members, not virtual-table slots. Selected is number 4 but takes slots 4
        // and 5 of IFigure's own methods, so Protected is number 5 and starts at slot 6; in all,
        // 30 numbers cover 34 methods. TransformByConverter's argument is described as a bare
        // unknown although C++ takes an ICoordinateTransformer. The argument of RestoreState named
        // Stream is the integer handle that SaveState returned.
        lib.addInterface(s(u"IFigure"), IFigure::iid(), s(u"Фигура"))
            .propertyGet(1, s(u"ObjectHandle"), varInteger)
            .propertyGet(2, s(u"Parent"), TypeDesc::interfaceType(s(u"IDispatch")))
            .propertyGet(3, s(u"Index"), varInteger)
            .property(4, s(u"Selected"), varBoolean)
            .property(5, s(u"Protected"), varBoolean)
            .property(6, s(u"Visible"), varBoolean)
            .property(7, s(u"Tag"), varInteger)
            .propertyGet(8, s(u"Caption"), varOleStr)
            .propertyGet(9, s(u"Bounds"), TypeDesc::interfaceType(s(u"IModelRect")))
            .method(10, s(u"Distance"), {in(u"X", varDouble), in(u"Y", varDouble), in(u"InsideValue", varDouble)},
                varDouble)
            .method(11, s(u"TransformByConverter"), {in(u"Transformer", TypeDesc(varUnknown))})
            .method(12, s(u"AffineTransform"),
                {in(u"A", varDouble), in(u"B", varDouble), in(u"C", varDouble), in(u"D", varDouble),
                    in(u"E", varDouble), in(u"F", varDouble)})
            .method(13, s(u"MoveBy"), {in(u"DX", varDouble), in(u"DY", varDouble)})
            .propertyGet(14, s(u"AdjustPointCount"), varInteger)
            .method(15, s(u"AdjustPointCursor"),
                {in(u"Index", varInteger), out(u"Cursor1", varInteger), out(u"Cursor2", varInteger)})
            .method(16, s(u"AdjustPointKind"), {in(u"Index", varInteger)}, varInteger)
            .method(17, s(u"AdjustPoint"), {in(u"Index", varInteger)}, TypeDesc::interfaceType(s(u"IModelPoint")))
            .method(18, s(u"MoveAdjustPoint"), {in(u"Index", varInteger), in(u"X", varDouble), in(u"Y", varDouble)})
            .propertyGet(19, s(u"EndPointCount"), varInteger)
            .method(20, s(u"EndPoint"), {in(u"Index", varInteger)}, TypeDesc::interfaceType(s(u"IModelPoint")))
            .method(21, s(u"Assign"), {in(u"Source", TypeDesc::interfaceType(s(u"IFigure")))})
            .method(22, s(u"Clone"), {in(u"AddToOwner", varBoolean)}, TypeDesc::interfaceType(s(u"IDispatch")))
            .method(23, s(u"CreateLike"), {in(u"FigureSet", TypeDesc::interfaceType(s(u"IDispatch")))},
                TypeDesc::interfaceType(s(u"IDispatch")))
            .method(24, s(u"Delete"))
            .propertyGet(25, s(u"SaveState"), varInteger)
            .method(26, s(u"RestoreState"), {in(u"Stream", varInteger)})
            .method(27, s(u"BeginUpdate"), {in(u"Caption", varOleStr)})
            .method(28, s(u"CancelUpdate"))
            .method(29, s(u"EndUpdate"))
            .propertyGet(30, s(u"Updating"), varBoolean);
        // Item is a getter with an argument and is typed as IDispatch, while Add asks for an
        // IFigure. Undo and Redo need the empty parameter list written out because the result type
        // comes after it.
        lib.addInterface(s(u"IFigureSet"), IFigureSet::iid(), s(u"Набор фигур"))
            .propertyGet(1, s(u"ObjectHandle"), varInteger)
            .propertyGet(2, s(u"Count"), varInteger)
            .propertyGet(3, s(u"Item"), TypeDesc::interfaceType(s(u"IDispatch")), {in(u"Index", varInteger)})
            .method(4, s(u"Add"), {in(u"Figure", TypeDesc::interfaceType(s(u"IFigure")))})
            .property(5, s(u"ReadOnly"), varBoolean)
            .method(6, s(u"Undo"), {}, varBoolean)
            .method(7, s(u"Redo"), {}, varBoolean)
            .propertyGet(8, s(u"UndoCount"), varInteger)
            .propertyGet(9, s(u"UndoName"), varOleStr);
        // Value is read and written under the one number 3, with the key as its argument. Entries
        // are addressed in three ways: by a Variant key in Value and Delete, by position in Name,
        // and by text in IndexOf and Exists.
        lib.addInterface(s(u"IDepository"), IDepository::iid(), s(u"Хранилище значений"))
            .propertyGet(1, s(u"Count"), varInteger)
            .method(2, s(u"Clear"))
            .property(3, s(u"Value"), varVariant, {in(u"Key", varVariant)})
            .propertyGet(4, s(u"Name"), varOleStr, {in(u"Index", varInteger)})
            .method(5, s(u"Delete"), {in(u"Key", varVariant)})
            .method(6, s(u"IndexOf"), {in(u"Name", varOleStr)}, varInteger)
            .method(7, s(u"Exists"), {in(u"Name", varOleStr)}, varBoolean);
        // Arrays are described as plain Variants, so the library cannot tell a script which
        // elements are expected; that has to be checked where the array is unpacked, as the
        // SafeArrayTo functions do.
        const TypeDesc array(varVariant);
        // Makes a new list on each call for the five methods that take just two corner points. Arc
        // spells the same four out because four more parameters follow.
        auto corners = [] {
            return std::vector<ParamDesc> {
                in(u"X1", varDouble), in(u"Y1", varDouble), in(u"X2", varDouble), in(u"Y2", varDouble)};
        };
        // The IID is given as text here, not taken from an iid function, so it must be kept equal
        // by hand to the one the C++ interface carries. ModelToDevice changes units: doubles go
        // in, integers come back through the out arguments.
        lib.addInterface(s(u"ICustomSurface"), QUuid(QStringLiteral("{60120005-170B-11D7-A13A-0050BF5A903A}")),
               s(u"Поверхность рисования"))
            .method(1, s(u"ModelToDevice"),
                {in(u"X", varDouble), in(u"Y", varDouble), out(u"DX", varInteger), out(u"DY", varInteger)})
            .method(2, s(u"ModelToDeviceArray"), {in(u"Points", array)}, array)
            .propertyGet(3, s(u"DC"), varInteger)
            .propertyGet(4, s(u"Canvas"), varInteger)
            .propertyGet(5, s(u"Graphics"), varInteger)
            .method(6, s(u"SetPen"), {in(u"Color", varInteger), in(u"Width", varDouble), in(u"Style", varInteger)})
            .method(7, s(u"SetBrush"), {in(u"Color", varInteger), in(u"Style", varInteger)})
            .method(8, s(u"SetFont"), {in(u"Name", varOleStr), in(u"Size", varDouble), in(u"Style", varInteger)})
            .method(9, s(u"Line"), corners())
            .method(10, s(u"PolylineArray"), {in(u"Points", array)})
            .method(11, s(u"Polyline"), {in(u"Points", array), in(u"Count", varInteger)})
            .method(12, s(u"PolyBezierArray"), {in(u"Points", array)})
            .method(13, s(u"PolyBezier"), {in(u"Points", array), in(u"Count", varInteger)})
            .method(14, s(u"Arc"),
                {in(u"X1", varDouble), in(u"Y1", varDouble), in(u"X2", varDouble), in(u"Y2", varDouble),
                    in(u"StartX", varDouble), in(u"StartY", varDouble), in(u"EndX", varDouble), in(u"EndY", varDouble)})
            .method(15, s(u"FramePolygonArray"), {in(u"Points", array)})
            .method(16, s(u"FramePolygon"), {in(u"Points", array), in(u"Count", varInteger)})
            .method(17, s(u"FrameRectangle"), corners())
            .method(18, s(u"FrameEllipse"), corners())
            .method(19, s(u"FillPolygonArray"), {in(u"Points", array)})
            .method(20, s(u"FillPolygon"), {in(u"Points", array), in(u"Count", varInteger)})
            .method(21, s(u"FillRectangle"), corners())
            .method(22, s(u"FillEllipse"), corners())
            .method(23, s(u"TextOut"), {in(u"X", varDouble), in(u"Y", varDouble), in(u"Text", varOleStr)});
        // The last argument names the interface this one extends, which is why numbering goes on
        // at 24 after the 23 members of ICustomSurface. A member added there must not take 24 to
        // 26, or two members would share a number.
        lib.addInterface(s(u"IModelSurface"), QUuid(QStringLiteral("{60120007-170B-11D7-A13A-0050BF5A903A}")),
               s(u"Поверхность рисования модели"), s(u"ICustomSurface"))
            .propertyGet(24, s(u"Mode"), varInteger)
            .method(25, s(u"Attach"), {in(u"Device", varInteger), in(u"UseGdiPlus", varBoolean)})
            .method(26, s(u"AttachWindow"), {in(u"Window", varInteger), in(u"UseGdiPlus", varBoolean)});
        AddShapeInterfaces(lib);
        AddMultipartInterfaces(lib);
        AddClipRegionInterfaces(lib);
        const TypeDesc point = TypeDesc::interfaceType(s(u"IModelPoint"));
        // Getters and setters are plain methods here, not properties, so each has its own number:
        // OffsetX is read by 19 and written by 20. GetProjectionObject has no entry, as it hands
        // out a raw void pointer; being last in the C++ interface, it shifts no slot of the
        // described methods.
        lib.addInterface(s(u"IProjection"), IProjection::iid(), s(u"Проекция"))
            .method(1, s(u"GetName"), {}, varOleStr)
            .method(2, s(u"GetDescription"), {}, varOleStr)
            .method(3, s(u"GetNumber"), {}, varInteger)
            .method(4, s(u"GetIsAvailable"), {}, varBoolean)
            .method(5, s(u"GetEnabled"), {}, varBoolean)
            .method(6, s(u"GetGroupCaption"), {}, varOleStr)
            .method(7, s(u"GetTypeCaption"), {}, varOleStr)
            .method(8, s(u"GetCharacterCaption"), {}, varOleStr)
            .method(9, s(u"DrawPreview"),
                {in(u"DC", varInteger), in(u"Rect", TypeDesc::interfaceType(s(u"IModelRect")))})
            .method(10, s(u"ForwardPoint"), {in(u"Source", point)}, point)
            .method(11, s(u"InversePoint"), {in(u"Source", point)}, point)
            .method(12, s(u"GetIsGeographic"), {}, varInteger)
            .method(13, s(u"FilterOptions"), {in(u"Options", varInteger)}, varInteger)
            .method(14, s(u"GetNominalScale"), {}, varDouble)
            .method(15, s(u"GetLocalDistortion"), {in(u"Point", point)}, varDouble)
            .method(16, s(u"GetLocalScaleX"), {in(u"Point", point)}, varDouble)
            .method(17, s(u"GetLocalScaleY"), {in(u"Point", point)}, varDouble)
            .method(18, s(u"GetLocalMeanScale"), {in(u"Point", point)}, varDouble)
            .method(19, s(u"GetOffsetX"), {}, varDouble)
            .method(20, s(u"SetOffsetX"), {in(u"Value", varDouble)})
            .method(21, s(u"GetOffsetY"), {}, varDouble)
            .method(22, s(u"SetOffsetY"), {in(u"Value", varDouble)});
        return lib.build();
    }();
    return lib;
}

#include "platform/com/ClassFactory.h"
#include "sx/figures/Deposits.h"
#include "sx/figures/FigureSets.h"
#include "sx/figures/FigureTwins.h"
#include "sx/figures/GeomAuto.h"
#include "sx/figures/ProjctnsAuto.h"
#include "sx/figures/Surfaces.h"

namespace {

// Fits only classes that can be made without arguments; the value proxies need a value, a cookie
// and a change function, so they bring their own lambdas. The object is made when the returned
// function is called, not at registration.
template<class T> TComClassFactory::Creator twinCreator()
{
    // Twins of model objects are made by the objects; asked for one alone, a
    // twin of a proxy kind holds a zero value.
    return [] { return ComPtr<IUnknown>(makeComObject<T>()->unknown()); };
}

} // namespace

void AddFiguresFactories(ComModule& module)
{
    // QUuid turns text it cannot parse into a null id and reports nothing. The first groups used
    // here fill 3F1C6A61 to 3F1C6A6A without a gap, though not in that order, so a new class needs
    // an id outside that range which the Add functions below do not use either.
    auto id = [](const char* text) { return QUuid(QString::fromLatin1(text)); };
    module.addFactory(id("{3F1C6A61-8E04-4B9D-A7C2-5D19E0B4F611}"), TCFigureSet::autoClassName(), s(u"Набор фигур"),
        Instancing::MultiInstance, twinCreator<TCFigureSet>());
    module.addFactory(id("{3F1C6A62-8E04-4B9D-A7C2-5D19E0B4F611}"), TCModelSurface::autoClassName(),
        s(u"Поверхность рисования"), Instancing::MultiInstance, twinCreator<TCModelSurface>());
    module.addFactory(id("{3F1C6A63-8E04-4B9D-A7C2-5D19E0B4F611}"), TCFigure::autoClassName(), s(u"Фигура"),
        Instancing::Internal, twinCreator<TCFigure>());
    // A proxy made by the factory stands alone: with cookie 0 and no change function there is no
    // owner to tell when a script sets X or Y. CreateAutoModelPoint passes on both from its caller
    // instead.
    module.addFactory(id("{3F1C6A64-8E04-4B9D-A7C2-5D19E0B4F611}"), TCModelPoint::autoClassName(), s(u"Точка модели"),
        Instancing::Internal, [] {
            return ComPtr<IUnknown>(makeComObject<TCModelPoint>(TModelPoint {0, 0}, 0, nullptr)->unknown());
        });
    module.addFactory(id("{3F1C6A65-8E04-4B9D-A7C2-5D19E0B4F611}"), TCFlatPoint::autoClassName(), s(u"Плоская точка"),
        Instancing::Internal, [] {
            return ComPtr<IUnknown>(makeComObject<TCFlatPoint>(TFlatPoint {0, 0}, 0, nullptr)->unknown());
        });
    module.addFactory(id("{3F1C6A66-8E04-4B9D-A7C2-5D19E0B4F611}"), TCModelRect::autoClassName(),
        s(u"Прямоугольник модели"), Instancing::Internal,
        [] { return ComPtr<IUnknown>(makeComObject<TCModelRect>(EmptyModelRect, 0, nullptr)->unknown()); });
    module.addFactory(id("{3F1C6A68-8E04-4B9D-A7C2-5D19E0B4F611}"), TCPoint::autoClassName(), s(u"Точка устройства"),
        Instancing::Internal, [] {
            return ComPtr<IUnknown>(makeComObject<TCPoint>(TPoint {0, 0}, 0, nullptr)->unknown());
        });
    module.addFactory(id("{3F1C6A69-8E04-4B9D-A7C2-5D19E0B4F611}"), TCFlatRect::autoClassName(),
        s(u"Плоский прямоугольник"), Instancing::Internal,
        [] { return ComPtr<IUnknown>(makeComObject<TCFlatRect>(EmptyFlatRect, 0, nullptr)->unknown()); });
    module.addFactory(id("{3F1C6A67-8E04-4B9D-A7C2-5D19E0B4F611}"), TCDepository::autoClassName(),
        s(u"Хранилище значений"), Instancing::Internal,
        [] { return ComPtr<IUnknown>(makeComObject<TCDepository>(nullptr)->unknown()); });
    // The same three units also extend the type library, so a further unit of this kind needs a
    // call in both functions.
    AddShapeFactories(module);
    AddMultipartFactories(module);
    AddClipRegionFactories(module);
    module.addFactory(id("{3F1C6A6A-8E04-4B9D-A7C2-5D19E0B4F611}"), TCProjection::autoClassName(), s(u"Проекция"),
        Instancing::Internal, [] { return ComPtr<IUnknown>(makeComObject<TCProjection>(nullptr)->unknown()); });
}

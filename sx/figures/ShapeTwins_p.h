#pragma once

// What the two units of shape twins share: the texts of their type-library
// entries, and one table row a twin class from which its factory is
// registered and a shape of its type gets its twin.

#include "sx/figures/ShapeTwins.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/TypeInfo.h"

#include <vector>

// A twin's constructor, kept out of the header (see TV_SHAPE_TWIN).
#define TV_SHAPE_TWIN_CONSTRUCTOR(Name, ImplBase)                                                                      \
    Name::Name(TFigure* figure)                                                                                        \
        : ImplBase<Name>(figure)                                                                                       \
    {                                                                                                                  \
    }

namespace ShapeTwinDetail {

inline QString text(const char16_t* text)
{
    return QString::fromUtf16(text);
}

inline ParamDesc param(const char16_t* name, TypeDesc type)
{
    return {text(name), std::move(type)};
}

inline TypeDesc interfaceOf(const char16_t* name)
{
    return TypeDesc::interfaceType(text(name));
}

// One twin class: its factory's CLSID and caption, and the shape type it serves.
struct TwinClass
{
    const char* clsid;
    const char16_t* caption;
    int shapeType;
    QString (*className)();
    TComClassFactory::Creator creator;
    ComPtr<IDispatch> (*attach)(TShapeFigure* shape);
};

template<class T> TwinClass twinClass(const char* clsid, int shapeType, const char16_t* caption)
{
    return {clsid, caption, shapeType, &T::autoClassName,
        // A twin a script creates makes a shape of its own.
        [] { return ComPtr<IUnknown>(makeComObject<T>()->unknown()); },
        [](TShapeFigure* shape) {
            return ComPtr<IDispatch>(static_cast<IShapeFigure*>(createAutoObject<T>(shape).get()));
        }};
}

// Registers the factories of the twins in their order.
void addFactories(ComModule& module, const std::vector<TwinClass>& twins);
// The twin of the shape's type, attached to it; null when none of the twins serves it.
ComPtr<IDispatch> createTwin(TShapeFigure* shape, const std::vector<TwinClass>& twins);

} // namespace ShapeTwinDetail

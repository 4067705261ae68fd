/*
 * Implements the COM automation side of a composition as templates, so that the composition's and
 * the layered composition's twins compile the same bodies. A getter goes through read and an
 * action or setter through with; both run a small lambda on the wrapped TComposition inside
 * safeCall and quietly do nothing when the twin has no composition. Objects returned to callers
 * are twins whose reference is detached into the out parameter. Scripts arrive by another road:
 * compositionBaseTable maps dispatch identifiers, looked up by name in the type library, to these
 * same methods.
 */
#pragma once

// The composition twin's members, shared by the composition's and the
// layered composition's twins.

#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/CompositionsAuto.h"
#include "sx/compositions/Contains.h"
#include "sx/compositions/ContainsAuto.h"
#include "sx/figures/Deposits.h"

namespace CompositionsAutoDetail {

// Stores a value that needs neither the composition nor safeCall. The null test comes first
// because out is supplied by the caller of the interface; on null nothing is written.
template<class T, class V> HRESULT putOut(T* out, V&& value)
{
    if (!out) {
        return E_POINTER;
    }
    *out = std::forward<V>(value);
    return S_OK;
}

// A view of a composition as its twin; null for views that are no map views.
inline ICustomContainer* viewTwin(ICompositionView* view)
{
    // The cast finds the map view behind the general view interface. detach gives up the smart
    // pointer's hold without releasing it, so the returned raw pointer carries a reference that
    // now belongs to whoever receives it.
    return GetContainerAutomationObject(dynamic_cast<TCustomContainer*>(view)).detach();
}

} // namespace CompositionsAutoDetail

// A null composition is allowed: a twin created through a class factory stands alone, and read and
// with both test for it.
template<class D, class I>
TCCompositionImpl<D, I>::TCCompositionImpl(TComposition* composition)
    : m_composition(composition)
{
}

template<class D, class I> TCCompositionImpl<D, I>::~TCCompositionImpl()
{
    // Cuts the link between the object and this twin before the twin's memory goes, so this must
    // stay in the destructor. The first argument is null for a twin without a composition.
    DetachObjectTwin(m_composition.data(), this);
}

// The common path of the getters. T is deduced from both out and dead, which is why callers pass a
// typed null such as static_cast<ICustomContainer*>(nullptr): a bare nullptr would deduce a
// different type and not compile.
template<class D, class I>
template<class T, class Body>
HRESULT TCCompositionImpl<D, I>::read(T* out, T dead, Body&& body)
{
    // A null out is refused before body runs, so a getter that also creates something, such as
    // AddBookmark, changes nothing when there is nowhere to put the result.
    if (!out) {
        return E_POINTER;
    }
    *out = dead;
    // The dead value is already stored at this point. If body throws, the assignment is never
    // reached and the caller still finds dead in *out, not an uninitialised pointer or number.
    return this->safeCall([&] {
        if (m_composition) {
            *out = body(*m_composition);
        }
    });
}

// The counterpart of read for calls without a result. Without a composition body is skipped and no
// error is raised, so a setter on a lone twin is a silent no-op.
template<class D, class I> template<class Body> HRESULT TCCompositionImpl<D, I>::with(Body&& body)
{
    return this->safeCall([&] {
        if (m_composition) {
            body(*m_composition);
        }
    });
}

// Expr is pasted into a lambda whose parameter is named c, so it has to be written in terms of c.
// A twin without a composition answers an empty string.
#define TV_TEXT_GET(Name, Expr)                                                                                        \
    template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_##Name(QString* value)                             \
    {                                                                                                                  \
        return read(value, QString(), [](TComposition& c) { return Expr; });                                           \
    }
#define TV_TEXT_PUT(Name, Setter)                                                                                      \
    template<class D, class I> HRESULT TCCompositionImpl<D, I>::put_##Name(const QString& value)                       \
    {                                                                                                                  \
        return with([&](TComposition& c) { c.Setter(value); });                                                        \
    }
// Enumerations cross the interface as 32-bit integers and are cast both ways without a lookup:
// put_SquareUnit(2) calls SetSquareUnit(TLengthUnit(2)), and the getter casts the stored unit back
// to an integer.
#define TV_INT_RW(Name, Getter, Setter, Type)                                                                          \
    template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_##Name(std::int32_t* value)                        \
    {                                                                                                                  \
        return read(value, 0, [](TComposition& c) { return std::int32_t(c.Getter()); });                               \
    }                                                                                                                  \
    template<class D, class I> HRESULT TCCompositionImpl<D, I>::put_##Name(std::int32_t value)                         \
    {                                                                                                                  \
        return with([&](TComposition& c) { c.Setter(Type(value)); });                                                  \
    }

// DisplayName, FileName and SaveDirectory get no put here, which makes them read-only to clients.
// The type library's member table and the bindings below have to agree with that choice.
TV_TEXT_GET(Caption, c.Caption())
TV_TEXT_PUT(Caption, SetCaption)
TV_TEXT_GET(DisplayName, c.GetDisplayName())
TV_TEXT_GET(Author, c.Author())
TV_TEXT_PUT(Author, SetAuthor)
TV_TEXT_GET(Company, c.Company())
TV_TEXT_PUT(Company, SetCompany)
TV_TEXT_GET(Description, c.Description())
TV_TEXT_PUT(Description, SetDescription)
TV_TEXT_GET(FileName, c.FileName())
TV_TEXT_GET(SaveDirectory, c.SaveDirectory())
TV_INT_RW(DistanceUnit, DistanceUnit, SetDistanceUnit, TLengthUnit)
TV_INT_RW(SourceUnit, SourceUnit, SetSourceUnit, TLengthUnit)
TV_INT_RW(SystemAxes, SystemAxes, SetSystemAxes, TSystemAxes)
TV_INT_RW(SquareUnit, SquareUnit, SetSquareUnit, TLengthUnit)

#undef TV_TEXT_GET
#undef TV_TEXT_PUT
#undef TV_INT_RW

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_Modified(WordBool* value)
{
    return read(value, WordFalse, [](TComposition& c) { return toWordBool(c.Modified()); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::put_Modified(WordBool value)
{
    // Comparing with zero accepts each nonzero number as true, so both 1 and COM's own true value
    // of -1 set the flag.
    return with([&](TComposition& c) { c.SetModified(value != 0); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::InvalidateViews()
{
    return with([](TComposition& c) { c.InvalidateViews(); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::RefreshViews()
{
    return with([](TComposition& c) { c.RefreshViews(); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_ViewCount(std::int32_t* value)
{
    return read(value, 0, [](TComposition& c) { return c.ViewCount(); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_Views(std::int32_t index, ICustomContainer** value)
{
    return read(value, static_cast<ICustomContainer*>(nullptr), [&](TComposition& c) {
        // Valid indexes run from 0 to ViewCount() - 1: with two views, 0 and 1 pass while 2 and -1
        // throw. The throw happens inside read, so the caller's pointer stays null.
        if (index < 0 || index >= c.ViewCount()) {
            throw EBookmarkError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
        }
        return CompositionsAutoDetail::viewTwin(c.View(index));
    });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_SystemAxesRotation(double* value)
{
    return read(value, 0.0, [](TComposition& c) { return c.SystemAxesRotation(); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::put_SystemAxesRotation(double value)
{
    return with([&](TComposition& c) { c.SetSystemAxesRotation(value); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_FirstView(ICustomContainer** value)
{
    // read is not used here because it treats a missing composition as success with a default,
    // while this property has to fail in that case. The null test and the clearing of the result
    // are therefore repeated by hand.
    if (!value) {
        return E_POINTER;
    }
    *value = nullptr;
    return this->safeCall([&] {
        // Asked for a view, a composition that shows in none fails.
        if (!m_composition || !m_composition->FirstView()) {
            // The code below relies on OleCheck leaving the lambda on a failure code, since it
            // goes on to dereference m_composition.
            OleCheck(E_FAIL);
        }
        *value = CompositionsAutoDetail::viewTwin(m_composition->FirstView());
    });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_MinScale(double* value)
{
    return read(value, 0.0, [](TComposition& c) { return c.MinScale(); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::put_MinScale(double value)
{
    return with([&](TComposition& c) { c.SetMinScale(value); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_MaxScale(double* value)
{
    return read(value, 0.0, [](TComposition& c) { return c.MaxScale(); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::put_MaxScale(double value)
{
    return with([&](TComposition& c) { c.SetMaxScale(value); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_ShowScrollBars(WordBool* value)
{
    return read(value, WordFalse, [](TComposition& c) { return toWordBool(c.ShowScrollBars()); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::put_ShowScrollBars(WordBool value)
{
    return with([&](TComposition& c) { c.SetShowScrollBars(value != 0); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_ObjectHandle(void** value)
{
    // Native callers get the object's address, or null for a twin without a composition. The
    // script binding in compositionBaseTable does not call this getter.
    return CompositionsAutoDetail::putOut(value, static_cast<void*>(m_composition.data()));
}

template<class D, class I>
HRESULT TCCompositionImpl<D, I>::AddBookmark(ICustomContainer* view, IContainerBookmark** bookmark)
{
    return read(bookmark, static_cast<IContainerBookmark*>(nullptr), [&](TComposition& c) {
        // When no container stands behind the given view, no bookmark is added and the answer is a
        // null pointer without an error, so callers have to test the result as well as the status.
        TCustomContainer* container = ContainerOfInterface(view);
        return container ? GetBookmarkAutomationObject(c.Bookmarks().Add(container)).detach() : nullptr;
    });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::DeleteBookmark(std::int32_t index)
{
    return with([&](TComposition& c) { c.Bookmarks().Delete(index); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::GoToBookmark(ICustomContainer* view, std::int32_t index)
{
    return with([&](TComposition& c) {
        // An interface with no container behind it makes the call do nothing; the index is then
        // not looked at either.
        if (TCustomContainer* container = ContainerOfInterface(view)) {
            c.Bookmarks().GoTo(container, index);
        }
    });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::ClearBookmarks()
{
    return with([](TComposition& c) { c.Bookmarks().Clear(); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_BookmarkCount(std::int32_t* value)
{
    return read(value, 0, [](TComposition& c) { return c.Bookmarks().Count(); });
}

template<class D, class I>
HRESULT TCCompositionImpl<D, I>::get_Bookmarks(std::int32_t index, IContainerBookmark** value)
{
    return read(value, static_cast<IContainerBookmark*>(nullptr),
        [&](TComposition& c) { return GetBookmarkAutomationObject(c.Bookmarks().Item(index)).detach(); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_Depository(IDispatch** value)
{
    // The cast settles the lambda's result as IDispatch*, the type read stores. The detached
    // reference passes to the caller.
    return read(value, static_cast<IDispatch*>(nullptr),
        [](TComposition& c) { return static_cast<IDispatch*>(c.GetDepository().GetAutomationObject().detach()); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_StandardScaleCount(std::int32_t* value)
{
    return read(value, 0, [](TComposition& c) { return c.StandardScaleCount(); });
}

template<class D, class I>
HRESULT TCCompositionImpl<D, I>::get_StandardScales(std::int32_t index, IStandardScale** value)
{
    return read(value, static_cast<IStandardScale*>(nullptr),
        [&](TComposition& c) { return GetStandardScaleAutomationObject(c.StandardScale(index)).detach(); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::AddStandardScale(IStandardScale** scale)
{
    // The method takes no settings, so the new scale starts from 0 and 1.0. The caller adjusts it
    // afterwards through the returned twin, whose Scale and KeyIndex can be written.
    return read(scale, static_cast<IStandardScale*>(nullptr),
        [](TComposition& c) { return GetStandardScaleAutomationObject(c.AddStandardScale(0, 1.0)).detach(); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::DeleteStandardScale(std::int32_t index)
{
    return with([&](TComposition& c) { c.DeleteStandardScale(index); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::get_BackColor(std::int32_t* value)
{
    // A lone twin answers the default background colour here instead of 0, which would itself be a
    // colour.
    return read(value, std::int32_t(TComposition::DefaultBackColor),
        [](TComposition& c) { return std::int32_t(c.BackColor()); });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::put_BackColor(std::int32_t value)
{
    return with([&](TComposition& c) {
        c.SetBackColor(TColor(value));
        // Storing the colour in the composition is followed by handing it to its open views. Views
        // that are not TCustomContainer are passed over.
        for (int i = 0; i < c.ViewCount(); ++i) {
            // A view that already has the colour is left alone, which spares it a redraw of its
            // content.
            if (auto* view = dynamic_cast<TCustomContainer*>(c.View(i)); view && view->Color() != TColor(value)) {
                view->SetColor(TColor(value));
                view->InvalidateContent();
            }
        }
    });
}

template<class D, class I> HRESULT TCCompositionImpl<D, I>::Print(const QString& title)
{
    return with([&](TComposition& c) { c.Print(title); });
}

template<class D, class I>
HRESULT TCCompositionImpl<D, I>::PrintRect(const QString& title, double left, double right, double bottom, double top)
{
    // The interface orders the sides left, right, bottom, top, but TFlatRect is filled as left,
    // top, right, bottom. With left 0, right 100, bottom 10 and top 60 the rectangle becomes {0,
    // 60, 100, 10}; passing the arguments straight through would swap sides.
    return with([&](TComposition& c) { c.PrintRect(title, TFlatRect {left, top, right, bottom}, luAbstract); });
}

template<class D, class I>
HRESULT TCCompositionImpl<D, I>::PrintScaled(
    const QString& title, double left, double right, double bottom, double top, double scale)
{
    return with([&](TComposition& c) {
        // The sides are reordered as in PrintRect.
        c.PrintScaled(title, TFlatRect {left, top, right, bottom}, luAbstract, scale);
    });
}

// The bindings of the composition's members, for the table of Impl's class,
// which adds its own.
template<class Impl> const DispatchTable<Impl>& compositionBaseTable(const IID& iid)
{
    using T = Impl;
    // Looks in IComposition even when iid names a derived interface, because these members are
    // declared there. A name bound below must also appear in the type library's table, or the
    // lookup trips its assertion.
    auto id = [](const char* name) { return compositionsDispId(IComposition::iid(), QString::fromLatin1(name)); };
// The name is used twice, as text for the lookup and as part of the method's name, so the
// library's spelling and the C++ spelling have to match exactly.
#define G(Name) dispGet(id(#Name), &T::get_##Name)
#define P(Name) dispPut(id(#Name), &T::put_##Name)
#define M(Name) dispMethod(id(#Name), &T::Name)
    // One table exists for each Impl and is built on the first call. The iid of that first call is
    // the one that counts; later calls for the same Impl return the finished table without looking
    // at theirs.
    static const DispatchTable<T> table(DispatchDetail::interfaceInfo(compositionsTypeLib(), iid),
        {G(Caption), P(Caption), G(DisplayName), G(Author), P(Author), G(Company), P(Company), G(Description),
            P(Description), G(FileName), G(SaveDirectory), G(Modified), P(Modified), M(InvalidateViews),
            M(RefreshViews), G(ViewCount), G(Views), G(DistanceUnit), P(DistanceUnit), G(SourceUnit), P(SourceUnit),
            G(SystemAxes), P(SystemAxes), G(SystemAxesRotation), P(SystemAxesRotation), G(FirstView), G(MinScale),
            P(MinScale), G(MaxScale), P(MaxScale), G(ShowScrollBars), P(ShowScrollBars),
            // Scripts never see addresses.
            {id("ObjectHandle"), InvokeKind::PropertyGet, [](T&, DispArgs&) { return OleVariant(std::int32_t(0)); }},
            M(AddBookmark), M(DeleteBookmark), M(GoToBookmark), M(ClearBookmarks), G(BookmarkCount), G(Bookmarks),
            G(Depository), G(StandardScaleCount), G(StandardScales), M(AddStandardScale), M(DeleteStandardScale),
            G(BackColor), P(BackColor), G(SquareUnit), P(SquareUnit), M(Print), M(PrintRect), M(PrintScaled)});
#undef G
#undef P
#undef M
    return table;
}

/*
 * Gives automation clients COM-style access to compositions, bookmarks, standard scales and menu
 * verbs. For the first three, a request looks up the twin attached to the model object and creates
 * and attaches one only when none of the right class is found. Bookmark and scale twins hold a
 * plain pointer to their object, which ForgetObject clears, so their members test it before use
 * and their destructors detach only while it is set. Menu verbs instead work on a private copy
 * with no link back. Each class has a dispatch table that ties type library ids to its member
 * functions.
 */
#include "sx/compositions/CompositionsAuto.h"

#include "sx/compositions/CompositionsAuto_p.h"
#include "sx/compositions/LayeredCompositions.h"
#include "sx/compositions/LayersAuto.h"
#include "sx/figures/GeomAuto.h"

using CompositionsAutoDetail::putOut;

// Explicit instantiation emits the base template's members for this pair of arguments here, so
// other units can link to them from the declaration alone.
template class TCCompositionImpl<TCComposition, IComposition>;

const DispatchTable<TCComposition>& TCComposition::dispatchTable()
{
    using Impl = TCCompositionImpl<TCComposition, IComposition>;
    // Built once, on the first call. The entries come from the base table, bound to Impl; the
    // empty list means TCComposition adds none of its own.
    static const DispatchTable<TCComposition> table(
        DispatchDetail::interfaceInfo(compositionsTypeLib(), IComposition::iid()),
        compositionBaseTable<Impl>(IComposition::iid()), {});
    return table;
}

// ---------------------------------------------------------------------------
// Bookmarks

TCContainerBookmark::TCContainerBookmark(TContainerBookmark* bookmark)
    : m_bookmark(bookmark)
{
}

TCContainerBookmark::~TCContainerBookmark()
{
    // Null once ForgetObject has run, and then the slot must not be touched. Otherwise the slot
    // has to drop this twin before its memory goes.
    if (m_bookmark) {
        m_bookmark->Twin.Detach(this);
    }
}

const DispatchTable<TCContainerBookmark>& TCContainerBookmark::dispatchTable()
{
    using T = TCContainerBookmark;
    // Ids are looked up by member name, so each string below must match the interface's name in
    // the type library. A getter and its setter share one id.
    auto id = [](const char* name) { return compositionsDispId(IContainerBookmark::iid(), QString::fromLatin1(name)); };
    static const DispatchTable<T> table(compositionsTypeLib(), IContainerBookmark::iid(),
        {dispGet(id("Description"), &T::get_Description), dispPut(id("Description"), &T::put_Description),
            dispGet(id("FlatCenter"), &T::get_FlatCenter), dispPut(id("FlatCenter"), &T::put_FlatCenter),
            dispGet(id("FlatDeviceScale"), &T::get_FlatDeviceScale),
            dispPut(id("FlatDeviceScale"), &T::put_FlatDeviceScale), dispGet(id("Id"), &T::get_Id)});
    return table;
}

HRESULT TCContainerBookmark::get_Description(QString* value)
{
    return putOut(value, m_bookmark ? m_bookmark->Description : QString());
}

HRESULT TCContainerBookmark::put_Description(const QString& value)
{
    if (m_bookmark) {
        m_bookmark->Description = value;
    }
    return S_OK;
}

HRESULT TCContainerBookmark::get_FlatCenter(IModelPoint** value)
{
    // The pointer is tested here because the next line already writes through it. Clearing the
    // result first means a missing bookmark or a failed creation leaves null, not an undefined
    // pointer.
    if (!value) {
        return E_POINTER;
    }
    *value = nullptr;
    return safeCall([&] {
        // detach() hands the reference over to the caller, who has to release it.
        if (m_bookmark) {
            *value = CreateAutoModelPoint(m_bookmark->FlatCenter).detach();
        }
    });
}

HRESULT TCContainerBookmark::put_FlatCenter(IModelPoint* value)
{
    // If the conversion throws, the assignment is never reached and the bookmark keeps its old
    // centre.
    return safeCall([&] {
        if (m_bookmark) {
            m_bookmark->FlatCenter = AutoModelPointToModelPoint(value);
        }
    });
}

HRESULT TCContainerBookmark::putref_FlatCenter(IModelPoint* value)
{
    return put_FlatCenter(value);
}

HRESULT TCContainerBookmark::get_FlatDeviceScale(double* value)
{
    // Without a bookmark the scale reads 1.0 rather than 0, so a client dividing by it still gets
    // a finite result.
    return putOut(value, m_bookmark ? m_bookmark->FlatDeviceScale : 1.0);
}

HRESULT TCContainerBookmark::put_FlatDeviceScale(double value)
{
    if (m_bookmark) {
        m_bookmark->FlatDeviceScale = value;
    }
    return S_OK;
}

HRESULT TCContainerBookmark::get_Id(std::int32_t* value)
{
    return putOut(value, m_bookmark ? m_bookmark->Id : 0);
}

// ---------------------------------------------------------------------------
// Standard scales

TCStandardScale::TCStandardScale(TStandardScale* scale)
    : m_scale(scale)
{
}

TCStandardScale::~TCStandardScale()
{
    if (m_scale) {
        m_scale->Twin.Detach(this);
    }
}

const DispatchTable<TCStandardScale>& TCStandardScale::dispatchTable()
{
    using T = TCStandardScale;
    auto id = [](const char* name) { return compositionsDispId(IStandardScale::iid(), QString::fromLatin1(name)); };
    // ShortCut and Caption have getters only, because the scale computes them through methods
    // instead of storing them as plain fields.
    static const DispatchTable<T> table(compositionsTypeLib(), IStandardScale::iid(),
        {dispGet(id("Scale"), &T::get_Scale), dispPut(id("Scale"), &T::put_Scale),
            dispGet(id("KeyIndex"), &T::get_KeyIndex), dispPut(id("KeyIndex"), &T::put_KeyIndex),
            dispGet(id("ShortCut"), &T::get_ShortCut), dispGet(id("Caption"), &T::get_Caption)});
    return table;
}

HRESULT TCStandardScale::get_Scale(double* value)
{
    return putOut(value, m_scale ? m_scale->Scale : 1.0);
}

HRESULT TCStandardScale::put_Scale(double value)
{
    // Without a scale object the value is dropped and the call still succeeds, so S_OK alone does
    // not prove that anything was stored.
    if (m_scale) {
        m_scale->Scale = value;
    }
    return S_OK;
}

HRESULT TCStandardScale::get_KeyIndex(std::int32_t* value)
{
    return putOut(value, m_scale ? m_scale->KeyIndex : 0);
}

HRESULT TCStandardScale::put_KeyIndex(std::int32_t value)
{
    if (m_scale) {
        m_scale->KeyIndex = value;
    }
    return S_OK;
}

HRESULT TCStandardScale::get_ShortCut(std::int32_t* value)
{
    const QKeySequence keys = m_scale ? m_scale->GetShortCut() : QKeySequence();
    // Only the first key combination of the sequence is reported, with key and modifiers packed
    // into one integer: Ctrl+S gives 0x04000000 + 0x53 = 67108947. An empty sequence gives 0.
    return putOut(value, keys.isEmpty() ? 0 : std::int32_t(keys[0].toCombined()));
}

HRESULT TCStandardScale::get_Caption(QString* value)
{
    if (!value) {
        return E_POINTER;
    }
    // GetCaption runs inside safeCall so that an exception becomes a failure code; the output is
    // then left as it was.
    return safeCall([&] { *value = m_scale ? m_scale->GetCaption() : QString(); });
}

// ---------------------------------------------------------------------------
// Menu verbs

const DispatchTable<TCMenuVerb>& TCMenuVerb::dispatchTable()
{
    using T = TCMenuVerb;
    auto id = [](const char* name) { return compositionsDispId(IMenuVerb::iid(), QString::fromLatin1(name)); };
    // Getters only: clients cannot change the copied verb through dispatch.
    static const DispatchTable<T> table(compositionsTypeLib(), IMenuVerb::iid(),
        {dispGet(id("Caption"), &T::get_Caption), dispGet(id("Checked"), &T::get_Checked),
            dispGet(id("Default"), &T::get_Default), dispGet(id("Disabled"), &T::get_Disabled),
            dispGet(id("RadioItem"), &T::get_RadioItem), dispGet(id("ShortCut"), &T::get_ShortCut),
            dispGet(id("Visible"), &T::get_Visible), dispGet(id("ImageIndex"), &T::get_ImageIndex)});
    return table;
}

HRESULT TCMenuVerb::get_Caption(QString* value)
{
    return putOut(value, m_verb.Caption);
}

HRESULT TCMenuVerb::get_Checked(WordBool* value)
{
    // Automation represents true as a 16-bit -1, not 1, hence the conversion here and in the other
    // flags.
    return putOut(value, toWordBool(m_verb.Checked));
}

HRESULT TCMenuVerb::get_Default(WordBool* value)
{
    return putOut(value, toWordBool(m_verb.Default));
}

HRESULT TCMenuVerb::get_Disabled(WordBool* value)
{
    return putOut(value, toWordBool(m_verb.Disabled));
}

HRESULT TCMenuVerb::get_RadioItem(WordBool* value)
{
    return putOut(value, toWordBool(m_verb.RadioItem));
}

HRESULT TCMenuVerb::get_ShortCut(std::int16_t* value)
{
    // The interface carries 16 bits here, unlike the 32 of a standard scale's shortcut. A value
    // above 32767 comes out negative: 32833 reads as -32703.
    return putOut(value, std::int16_t(m_verb.ShortCut));
}

HRESULT TCMenuVerb::get_Visible(WordBool* value)
{
    return putOut(value, toWordBool(m_verb.Visible));
}

HRESULT TCMenuVerb::get_ImageIndex(std::int32_t* value)
{
    return putOut(value, std::int32_t(m_verb.ImageIndex));
}

// ---------------------------------------------------------------------------
// Getting twins

ComPtr<IComposition> GetCompositionAutomationObject(TComposition* composition)
{
    if (!composition) {
        return {};
    }
    // This test must come first: a layered composition is also a TComposition and would otherwise
    // get the plain twin, without the layer members.
    if (auto* layered = qobject_cast<TLayeredComposition*>(composition)) {
        return ComPtr<IComposition>(GetLayeredCompositionAutomationObject(layered).get());
    }
    // The cast yields null both when no twin is attached and when the attached one is of another
    // class; either way a new twin is made below.
    if (auto* twin = dynamic_cast<TCComposition*>(FindObjectTwin(composition))) {
        return ComPtr<IComposition>(twin);
    }
    ComPtr<TCComposition> twin = createAutoObject<TCComposition>(composition);
    AttachObjectTwin(composition, twin.get());
    return ComPtr<IComposition>(twin.get());
}

ComPtr<IContainerBookmark> GetBookmarkAutomationObject(TContainerBookmark* bookmark)
{
    if (!bookmark) {
        return {};
    }
    if (auto* twin = dynamic_cast<TCContainerBookmark*>(bookmark->Twin.Twin())) {
        return ComPtr<IContainerBookmark>(twin);
    }
    ComPtr<TCContainerBookmark> twin = createAutoObject<TCContainerBookmark>(bookmark);
    // Attaching lets the next request find this twin, and lets the bookmark's slot reach it
    // through ForgetObject. Without that, its plain pointer would dangle once the bookmark is
    // gone.
    bookmark->Twin.Attach(twin.get());
    return ComPtr<IContainerBookmark>(twin.get());
}

ComPtr<IStandardScale> GetStandardScaleAutomationObject(TStandardScale* scale)
{
    if (!scale) {
        return {};
    }
    if (auto* twin = dynamic_cast<TCStandardScale*>(scale->Twin.Twin())) {
        return ComPtr<IStandardScale>(twin);
    }
    ComPtr<TCStandardScale> twin = createAutoObject<TCStandardScale>(scale);
    scale->Twin.Attach(twin.get());
    return ComPtr<IStandardScale>(twin.get());
}

ComPtr<IMenuVerb> CreateMenuVerbObject(const TMenuVerb& verb)
{
    // Each call makes a new object, even for the same verb, and later changes to the caller's verb
    // do not show in it.
    return ComPtr<IMenuVerb>(createAutoObject<TCMenuVerb>(verb).get());
}

TComposition* CompositionOfInterface(IComposition* composition)
{
    if (!composition) {
        return nullptr;
    }
    // The result code is ignored, so the null start value is what makes a getter that writes
    // nothing come out as no composition.
    void* object = nullptr;
    composition->get_ObjectHandle(&object);
    // A cast from void* checks nothing. It holds only if the getter stored a TComposition pointer,
    // so the interface must belong to one of this library's twins.
    return static_cast<TComposition*>(object);
}

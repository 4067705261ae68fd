#pragma once

// The automation twins of the composition family: the composition, its
// bookmarks and standard scales, and menu verbs. Each twin of a model object
// is made on the object's first request and kept by it; once the object is
// gone the twin answers every member with success and the default of a twin
// without object. A member that fails returns the failure of its exception.
//
// Writing MinScale, MaxScale, a bookmark's or a standard scale's fields stores
// the value directly: no undo, no change report, the document not modified.

#include "sx/base/WinUtils.h"
#include "sx/compositions/CompositionsTLB.h"
#include "sx/base/TwinSlots.h"
#include "sx/figures/AutoObjs.h"

#include <QPointer>

class TComposition;
class TContainerBookmark;
class TStandardScale;

// The twin of a composition; the layered composition's twin extends it
// (LayersAuto.h) and so serves the members of both interfaces.
template<class Derived, class Interface>
class TCCompositionImpl : public TDocObject<Derived, Interface>, public TTwinLink
{
public:
    TComposition* Composition() const { return m_composition; }
    void ForgetObject() override { m_composition = nullptr; }

    HRESULT get_Caption(QString* value) override;
    HRESULT put_Caption(const QString& value) override;
    HRESULT get_DisplayName(QString* value) override;
    HRESULT get_Author(QString* value) override;
    HRESULT put_Author(const QString& value) override;
    HRESULT get_Company(QString* value) override;
    HRESULT put_Company(const QString& value) override;
    HRESULT get_Description(QString* value) override;
    HRESULT put_Description(const QString& value) override;
    HRESULT get_FileName(QString* value) override;
    HRESULT get_SaveDirectory(QString* value) override;
    HRESULT get_Modified(WordBool* value) override;
    HRESULT put_Modified(WordBool value) override;
    HRESULT InvalidateViews() override;
    HRESULT RefreshViews() override;
    HRESULT get_ViewCount(std::int32_t* value) override;
    HRESULT get_Views(std::int32_t index, ICustomContainer** value) override;
    HRESULT get_DistanceUnit(std::int32_t* value) override;
    HRESULT put_DistanceUnit(std::int32_t value) override;
    HRESULT get_SourceUnit(std::int32_t* value) override;
    HRESULT put_SourceUnit(std::int32_t value) override;
    HRESULT get_SystemAxes(std::int32_t* value) override;
    HRESULT put_SystemAxes(std::int32_t value) override;
    HRESULT get_SystemAxesRotation(double* value) override;
    HRESULT put_SystemAxesRotation(double value) override;
    HRESULT get_FirstView(ICustomContainer** value) override;
    HRESULT get_MinScale(double* value) override;
    HRESULT put_MinScale(double value) override;
    HRESULT get_MaxScale(double* value) override;
    HRESULT put_MaxScale(double value) override;
    HRESULT get_ShowScrollBars(WordBool* value) override;
    HRESULT put_ShowScrollBars(WordBool value) override;
    HRESULT get_ObjectHandle(void** value) override;
    HRESULT AddBookmark(ICustomContainer* view, IContainerBookmark** bookmark) override;
    HRESULT DeleteBookmark(std::int32_t index) override;
    HRESULT GoToBookmark(ICustomContainer* view, std::int32_t index) override;
    HRESULT ClearBookmarks() override;
    HRESULT get_BookmarkCount(std::int32_t* value) override;
    HRESULT get_Bookmarks(std::int32_t index, IContainerBookmark** value) override;
    HRESULT get_Depository(IDispatch** value) override;
    HRESULT get_StandardScaleCount(std::int32_t* value) override;
    HRESULT get_StandardScales(std::int32_t index, IStandardScale** value) override;
    HRESULT AddStandardScale(IStandardScale** scale) override;
    HRESULT DeleteStandardScale(std::int32_t index) override;
    HRESULT get_BackColor(std::int32_t* value) override;
    HRESULT put_BackColor(std::int32_t value) override;
    HRESULT get_SquareUnit(std::int32_t* value) override;
    HRESULT put_SquareUnit(std::int32_t value) override;
    HRESULT Print(const QString& title) override;
    HRESULT PrintRect(const QString& title, double left, double right, double bottom, double top) override;
    HRESULT PrintScaled(
        const QString& title, double left, double right, double bottom, double top, double scale) override;

protected:
    explicit TCCompositionImpl(TComposition* composition);
    ~TCCompositionImpl() override;

    template<class T, class Body> HRESULT read(T* out, T dead, Body&& body);
    template<class Body> HRESULT with(Body&& body);

    QPointer<TComposition> m_composition;
};

class TCComposition final : public TCCompositionImpl<TCComposition, IComposition>
{
public:
    explicit TCComposition(TComposition* composition = nullptr)
        : TCCompositionImpl(composition)
    {
    }
    static QString autoClassName() { return QStringLiteral("TCComposition"); }
    static const DispatchTable<TCComposition>& dispatchTable();
};

class TCContainerBookmark final : public TComAutoObject<TCContainerBookmark, IContainerBookmark>, public TTwinLink
{
public:
    explicit TCContainerBookmark(TContainerBookmark* bookmark = nullptr);
    ~TCContainerBookmark() override;

    static QString autoClassName() { return QStringLiteral("TCContainerBookmark"); }
    static const DispatchTable<TCContainerBookmark>& dispatchTable();

    TContainerBookmark* Bookmark() const { return m_bookmark; }
    void ForgetObject() override { m_bookmark = nullptr; }

    HRESULT get_Description(QString* value) override;
    HRESULT put_Description(const QString& value) override;
    HRESULT get_FlatCenter(IModelPoint** value) override;
    HRESULT put_FlatCenter(IModelPoint* value) override;
    HRESULT putref_FlatCenter(IModelPoint* value) override;
    HRESULT get_FlatDeviceScale(double* value) override;
    HRESULT put_FlatDeviceScale(double value) override;
    HRESULT get_Id(std::int32_t* value) override;

private:
    TContainerBookmark* m_bookmark;
};

class TCStandardScale final : public TComAutoObject<TCStandardScale, IStandardScale>, public TTwinLink
{
public:
    explicit TCStandardScale(TStandardScale* scale = nullptr);
    ~TCStandardScale() override;

    static QString autoClassName() { return QStringLiteral("TCStandardScale"); }
    static const DispatchTable<TCStandardScale>& dispatchTable();

    TStandardScale* Scale() const { return m_scale; }
    void ForgetObject() override { m_scale = nullptr; }

    HRESULT get_Scale(double* value) override;
    HRESULT put_Scale(double value) override;
    HRESULT get_KeyIndex(std::int32_t* value) override;
    HRESULT put_KeyIndex(std::int32_t value) override;
    HRESULT get_ShortCut(std::int32_t* value) override;
    HRESULT get_Caption(QString* value) override;

private:
    TStandardScale* m_scale;
};

// A menu verb's twin over its own copy of the verb.
class TCMenuVerb final : public TComAutoObject<TCMenuVerb, IMenuVerb>
{
public:
    explicit TCMenuVerb(const TMenuVerb& verb = {})
        : m_verb(verb)
    {
    }

    static QString autoClassName() { return QStringLiteral("TCMenuVerb"); }
    static const DispatchTable<TCMenuVerb>& dispatchTable();

    HRESULT get_Caption(QString* value) override;
    HRESULT get_Checked(WordBool* value) override;
    HRESULT get_Default(WordBool* value) override;
    HRESULT get_Disabled(WordBool* value) override;
    HRESULT get_RadioItem(WordBool* value) override;
    HRESULT get_ShortCut(std::int16_t* value) override;
    HRESULT get_Visible(WordBool* value) override;
    HRESULT get_ImageIndex(std::int32_t* value) override;

private:
    TMenuVerb m_verb;
};

// The twins, made on the first request and kept by their objects; null for
// null. EOleError when the hosting program registered no factory. A layered
// composition gets the layered composition's twin.
ComPtr<IComposition> GetCompositionAutomationObject(TComposition* composition);
ComPtr<IContainerBookmark> GetBookmarkAutomationObject(TContainerBookmark* bookmark);
ComPtr<IStandardScale> GetStandardScaleAutomationObject(TStandardScale* scale);
ComPtr<IMenuVerb> CreateMenuVerbObject(const TMenuVerb& verb);
// The composition behind a twin of this library; null for null or a twin without composition.
TComposition* CompositionOfInterface(IComposition* composition);

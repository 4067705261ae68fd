/*
 * Exposes the toolbar model to scripts through COM objects, here called twins.
 * GetAutomationObject() gives a model's existing twin or makes one and links the two with plain
 * pointers, neither owning the other. Callers' references keep a twin alive; when it goes it
 * unlinks itself, and when the model goes first its TwinDetach clears the twin's m_model. From
 * then on getters give defaults and setters do nothing, still with S_OK. Calls by number pass
 * through each class's dispatch table, whose ids must match those declared in toolbarTypeLib().
 */
#include "sx/controls/TBarAuto.h"

namespace {

// A pair of coordinates with an optional handler for writes. It holds its own copy, so it does not
// see later moves of whatever it was made from.
class TAutoPoint : public TAutoObject<TAutoPoint, IAutoPoint>
{
public:
    TAutoPoint(const QPoint& point, std::function<void(const QPoint&)> onChange)
        : m_point(point)
        , m_onChange(std::move(onChange))
    {
    }
    static const DispatchTable<TAutoPoint>& dispatchTable()
    {
        // Built once, at the first call, and shared by all points. The ids 1 and 2 are the ones
        // the type library gives to X and Y.
        static const DispatchTable<TAutoPoint> table(toolbarTypeLib(), IAutoPoint::iid(),
            {dispGet(1, &TAutoPoint::get_X), dispPut(1, &TAutoPoint::put_X), dispGet(2, &TAutoPoint::get_Y),
                dispPut(2, &TAutoPoint::put_Y)});
        return table;
    }
    HRESULT get_X(std::int32_t* value) override
    {
        *value = m_point.x();
        return S_OK;
    }
    HRESULT put_X(std::int32_t value) override
    {
        // The handler is foreign code and may throw, so it runs inside safeCall, which supplies
        // the HRESULT. The coordinate is stored first and keeps its new value even if the handler
        // fails.
        return safeCall([&] {
            m_point.setX(value);
            changed();
        });
    }
    HRESULT get_Y(std::int32_t* value) override
    {
        *value = m_point.y();
        return S_OK;
    }
    HRESULT put_Y(std::int32_t value) override
    {
        return safeCall([&] {
            m_point.setY(value);
            changed();
        });
    }

private:
    void changed()
    {
        // Hands over both coordinates though one was written: put_X(30) on (10, 20) reports (30,
        // 20). A point made without a handler is a plain value.
        if (m_onChange) {
            m_onChange(m_point);
        }
    }
    QPoint m_point;
    std::function<void(const QPoint&)> m_onChange;
};

// The link between a model object and its twin: each forgets the other when it goes.
template<class Model, class Twin> void linkTwin(Model* model, Twin* twin)
{
    // Neither pointer counts as a reference, so the model does not keep its twin alive. The lambda
    // may hold the bare twin pointer because unlinkModel() removes it before the twin is gone.
    model->Twin = twin;
    model->TwinDetach = [twin] { twin->m_model = nullptr; };
}

// Called from the twins' destructors. The model is null when it went first; otherwise both fields
// must be cleared, or the model would later hand out or write to a destroyed twin.
template<class Model> void unlinkModel(Model* model)
{
    if (model) {
        model->Twin = nullptr;
        model->TwinDetach = nullptr;
    }
}

// The twin of one toolbar button. It stores nothing but the model pointer, so reads and writes go
// straight to the model and a script sees changes made elsewhere at once.
class TCUserItem : public TAutoObject<TCUserItem, IUserItem>
{
public:
    explicit TCUserItem(TUserItem* model)
        : m_model(model)
    {
    }
    ~TCUserItem() override { unlinkModel(m_model); }
    static const DispatchTable<TCUserItem>& dispatchTable()
    {
        // The ids repeat those of IUserItem in toolbarTypeLib(). A property that can be written
        // needs both a dispGet and a dispPut under one id.
        static const DispatchTable<TCUserItem> table(toolbarTypeLib(), IUserItem::iid(),
            {
                dispGet(1, &TCUserItem::get_Kind),
                dispPut(1, &TCUserItem::put_Kind),
                dispGet(2, &TCUserItem::get_Command),
                dispPut(2, &TCUserItem::put_Command),
                dispGet(3, &TCUserItem::get_Hint),
                dispPut(3, &TCUserItem::put_Hint),
                dispGet(4, &TCUserItem::get_Caption),
                dispPut(4, &TCUserItem::put_Caption),
                dispGet(5, &TCUserItem::get_ImageIndex),
                dispPut(5, &TCUserItem::put_ImageIndex),
                dispGet(6, &TCUserItem::get_Sticky),
                dispPut(6, &TCUserItem::put_Sticky),
                dispGet(7, &TCUserItem::get_Grouped),
                dispPut(7, &TCUserItem::put_Grouped),
            });
        return table;
    }
    HRESULT get_Kind(std::int32_t* value) override
    {
        *value = m_model ? m_model->Kind : 0;
        return S_OK;
    }
    HRESULT put_Kind(std::int32_t value) override
    {
        if (m_model) {
            // Keeps the low 8 bits: 257 becomes 1 and -1 becomes 255.
            m_model->Kind = std::uint8_t(value);
        }
        return S_OK;
    }
    // The text and flag properties differ just in the field they touch, so each passes a pointer
    // to member and shares one body with its null check.
    HRESULT get_Command(QString* value) override { return text(value, &TUserItem::Command); }
    HRESULT put_Command(const QString& value) override { return setText(value, &TUserItem::Command); }
    HRESULT get_Hint(QString* value) override { return text(value, &TUserItem::Hint); }
    HRESULT put_Hint(const QString& value) override { return setText(value, &TUserItem::Hint); }
    HRESULT get_Caption(QString* value) override { return text(value, &TUserItem::Caption); }
    HRESULT put_Caption(const QString& value) override { return setText(value, &TUserItem::Caption); }
    // Without a model the index is -1 and not 0, since 0 is a valid index that would name the
    // first image.
    HRESULT get_ImageIndex(std::int32_t* value) override
    {
        *value = m_model ? m_model->ImageIndex : -1;
        return S_OK;
    }
    HRESULT put_ImageIndex(std::int32_t value) override
    {
        if (m_model) {
            m_model->ImageIndex = value;
        }
        return S_OK;
    }
    HRESULT get_Sticky(bool* value) override { return flag(value, &TUserItem::Sticky); }
    HRESULT put_Sticky(bool value) override { return setFlag(value, &TUserItem::Sticky); }
    HRESULT get_Grouped(bool* value) override { return flag(value, &TUserItem::Grouped); }
    HRESULT put_Grouped(bool value) override { return setFlag(value, &TUserItem::Grouped); }

    // Public because linkTwin() clears it from outside the class when the model goes. It can
    // therefore turn null between two calls of a script, which is why each member tests it.
    TUserItem* m_model;

private:
    HRESULT text(QString* value, QString TUserItem::*field)
    {
        *value = m_model ? m_model->*field : QString();
        return S_OK;
    }
    HRESULT setText(const QString& value, QString TUserItem::*field)
    {
        if (m_model) {
            m_model->*field = value;
        }
        return S_OK;
    }
    HRESULT flag(bool* value, bool TUserItem::*field)
    {
        *value = m_model && m_model->*field;
        return S_OK;
    }
    HRESULT setFlag(bool value, bool TUserItem::*field)
    {
        if (m_model) {
            m_model->*field = value;
        }
        return S_OK;
    }
};

// The members both toolbar twins share.
template<class Self, class Interface> class TCDocToolbarBase : public TAutoObject<Self, Interface>
{
public:
    explicit TCDocToolbarBase(TDocToolbar* model)
        : m_model(model)
    {
    }
    ~TCDocToolbarBase() override { unlinkModel(m_model); }

    HRESULT get_Visible(bool* value) override
    {
        *value = m_model && m_model->Visible;
        return S_OK;
    }
    HRESULT put_Visible(bool value) override
    {
        if (m_model) {
            m_model->Visible = value;
        }
        return S_OK;
    }
    HRESULT get_Position(IAutoPoint** value) override
    {
        // The result is nulled first, so a toolbar without its model yields no point together with
        // S_OK. With a model, the point starts as a copy of Left and Top, and writes to it come
        // back through the handler.
        return this->safeCall([&] {
            *value = nullptr;
            if (!m_model) {
                return;
            }
            // The point follows the description only while it lives: the
            // twin's back reference tells.
            ComPtr<Self> self(static_cast<Self*>(this));
            *value = CreateAutoPoint(QPoint(m_model->Left, m_model->Top), [self](const QPoint& point) {
                // The captured reference keeps the twin alive for as long as the point exists,
                // even if the script has released the toolbar. m_model is read anew at each write,
                // as the model may have gone since. A write sets both fields: had Top moved to 50
                // after the point was taken at (10, 20), writing X = 30 would store 30 and 20.
                if (TDocToolbar* model = self->m_model) {
                    model->Left = point.x();
                    model->Top = point.y();
                }
            }).detach();
        });
    }
    HRESULT put_Position(IAutoPoint* value) override
    {
        return this->safeCall([&] {
            // Read before the model is tested, so a null point is an error even when the toolbar
            // is gone. The coordinates are copied and the point is not kept, so changing it
            // afterwards does not move the toolbar.
            const QPoint point = AutoPointToPoint(value);
            if (m_model) {
                m_model->Left = point.x();
                m_model->Top = point.y();
            }
        });
    }
    // Assigning by reference has the same effect as assigning by value: the coordinates are
    // copied.
    HRESULT putref_Position(IAutoPoint* value) override { return put_Position(value); }
    HRESULT get_Floating(bool* value) override
    {
        *value = m_model && m_model->Floating;
        return S_OK;
    }
    HRESULT put_Floating(bool value) override
    {
        if (m_model) {
            m_model->Floating = value;
        }
        return S_OK;
    }
    HRESULT get_Caption(QString* value) override
    {
        // Goes through the model's own accessors instead of a field, hence safeCall, unlike the
        // plain flags above.
        return this->safeCall([&] { *value = m_model ? m_model->GetCaption() : QString(); });
    }
    HRESULT put_Caption(const QString& value) override
    {
        return this->safeCall([&] {
            if (m_model) {
                m_model->SetCaption(value);
            }
        });
    }
    HRESULT get_Toolbars(IDocToolbars** value) override
    {
        // Asks for the owner's twin, so toolbars of one set give the same object while somebody
        // holds it. An owner of null gives null, and detach() passes the reference on to the
        // caller.
        return this->safeCall([&] { *value = m_model ? GetAutomationObject(m_model->Owner()).detach() : nullptr; });
    }
    HRESULT get_IsUserToolbar(bool* value) override
    {
        *value = m_model && m_model->IsUserToolbar();
        return S_OK;
    }

    TDocToolbar* m_model;
};

// The bindings of the members both toolbar interfaces share.
#define TV_TOOLBAR_MEMBERS(T)                                                                                          \
    dispGet(1, &T::get_Visible), dispPut(1, &T::put_Visible), dispGet(2, &T::get_Position),                            \
        dispPut(2, &T::put_Position), dispGet(3, &T::get_Floating), dispPut(3, &T::put_Floating),                      \
        dispGet(4, &T::get_Caption), dispPut(4, &T::put_Caption), dispGet(5, &T::get_Toolbars),                        \
        dispGet(6, &T::get_IsUserToolbar)

// Twin of a toolbar that is not a user toolbar. It adds no members to the shared ones, just its
// own interface id and table.
class TCDocToolbar : public TCDocToolbarBase<TCDocToolbar, IDocToolbar>
{
public:
    using TCDocToolbarBase::TCDocToolbarBase;
    static const DispatchTable<TCDocToolbar>& dispatchTable()
    {
        static const DispatchTable<TCDocToolbar> table(
            toolbarTypeLib(), IDocToolbar::iid(), {TV_TOOLBAR_MEMBERS(TCDocToolbar)});
        return table;
    }
};

// Twin of a user toolbar. GetAutomationObject() makes this class when IsUserToolbar() is true, and
// the downcast in user() depends on that choice.
class TCUserToolbar : public TCDocToolbarBase<TCUserToolbar, IUserToolbar>
{
public:
    using TCDocToolbarBase::TCDocToolbarBase;
    static const DispatchTable<TCUserToolbar>& dispatchTable()
    {
        // Its interface extends IDocToolbar, so ids 1 to 6 stay those of the shared members and
        // its own start at 7. An id used twice would hide one of the two members.
        static const DispatchTable<TCUserToolbar> table(toolbarTypeLib(), IUserToolbar::iid(),
            {
                TV_TOOLBAR_MEMBERS(TCUserToolbar),
                dispMethod(7, &TCUserToolbar::AddItem),
                dispMethod(8, &TCUserToolbar::MoveItem),
                dispMethod(9, &TCUserToolbar::DeleteItem),
                dispMethod(10, &TCUserToolbar::EditItem),
                dispGet(11, &TCUserToolbar::get_ItemCount),
                dispGet(12, &TCUserToolbar::get_Item),
                dispGet(13, &TCUserToolbar::get_Id),
                dispGet(14, &TCUserToolbar::get_CaptionMode),
                dispPut(14, &TCUserToolbar::put_CaptionMode),
                dispGet(15, &TCUserToolbar::get_PluginName),
                dispPut(15, &TCUserToolbar::put_PluginName),
                dispMethod(16, &TCUserToolbar::Delete),
            });
        return table;
    }

    // A null m_model stays null through the cast, so testing user() also tests whether the model
    // is still there.
    TUserToolbar* user() const { return static_cast<TUserToolbar*>(m_model); }

    HRESULT AddItem(std::int32_t index, std::int32_t kind, const QString& command, const QString& caption,
        const QString& hint, std::int32_t imageIndex, IUserItem** item) override
    {
        // The model returns the new item by reference; its address gets a twin, and the caller
        // receives that twin's reference. Without a model the result stays null.
        return safeCall([&] {
            *item = nullptr;
            if (user()) {
                *item = GetAutomationObject(&user()->AddItem(index, kind, command, caption, hint, imageIndex)).detach();
            }
        });
    }
    HRESULT MoveItem(std::int32_t curIndex, std::int32_t newIndex) override
    {
        return safeCall([&] {
            if (user()) {
                user()->MoveItem(curIndex, newIndex);
            }
        });
    }
    HRESULT DeleteItem(std::int32_t index) override
    {
        return safeCall([&] {
            if (user()) {
                user()->DeleteItem(index);
            }
        });
    }
    HRESULT EditItem(std::int32_t index, bool* confirmed) override
    {
        // Set to false first, so a call that fails or finds no model does not read as confirmed.
        // checkIndex() dereferences user(), so it has to stand after the null test.
        return safeCall([&] {
            *confirmed = false;
            if (user()) {
                checkIndex(index);
                *confirmed = user()->EditItem(index);
            }
        });
    }
    HRESULT get_ItemCount(std::int32_t* value) override
    {
        *value = user() ? user()->ItemCount() : 0;
        return S_OK;
    }
    HRESULT get_Item(std::int32_t index, IUserItem** item) override
    {
        // The item's twin is made at this point and not with the toolbar, so items no script asks
        // for cost nothing.
        return safeCall([&] {
            *item = nullptr;
            if (user()) {
                checkIndex(index);
                *item = GetAutomationObject(&user()->Items(index)).detach();
            }
        });
    }
    HRESULT get_Id(std::int32_t* value) override
    {
        *value = user() ? user()->Id : 0;
        return S_OK;
    }
    HRESULT get_CaptionMode(std::int32_t* value) override
    {
        *value = user() ? user()->CaptionMode : 0;
        return S_OK;
    }
    HRESULT put_CaptionMode(std::int32_t value) override
    {
        if (user()) {
            // Narrowed to 8 bits like an item's Kind: 258 becomes 2.
            user()->CaptionMode = std::uint8_t(value);
        }
        return S_OK;
    }
    HRESULT get_PluginName(QString* value) override
    {
        *value = user() ? user()->PluginName : QString();
        return S_OK;
    }
    HRESULT put_PluginName(const QString& value) override
    {
        if (user()) {
            user()->PluginName = value;
        }
        return S_OK;
    }
    HRESULT Delete() override
    {
        return safeCall([&] {
            // The pointer is taken once and not touched after the call, because a model that is
            // destroyed runs TwinDetach, which sets m_model to null.
            if (TDocToolbar* model = m_model) {
                model->Delete();
            }
        });
    }

private:
    // With 3 items, 0 to 2 pass, and -1 or 3 raises EDocToolbarError with the index in its text.
    // The caller must have made sure that the model exists.
    void checkIndex(std::int32_t index) const
    {
        if (index < 0 || index >= user()->ItemCount()) {
            throw EDocToolbarError(QStringLiteral("Индекс списка вне границ (%1)").arg(index));
        }
    }
};

// Twin of a window's whole set of toolbars. Apart from get_Count(), its members go through run(),
// which joins the null test with the exception handling.
class TCDocToolbars : public TAutoObject<TCDocToolbars, IDocToolbars>
{
public:
    explicit TCDocToolbars(TDocToolbars* model)
        : m_model(model)
    {
    }
    ~TCDocToolbars() override { unlinkModel(m_model); }
    static const DispatchTable<TCDocToolbars>& dispatchTable()
    {
        static const DispatchTable<TCDocToolbars> table(toolbarTypeLib(), IDocToolbars::iid(),
            {
                dispMethod(1, &TCDocToolbars::Apply),
                dispMethod(2, &TCDocToolbars::Update),
                dispMethod(3, &TCDocToolbars::Save),
                dispMethod(4, &TCDocToolbars::Load),
                dispMethod(5, &TCDocToolbars::Reset),
                dispMethod(6, &TCDocToolbars::ShowAll),
                dispGet(7, &TCDocToolbars::get_Count),
                dispGet(8, &TCDocToolbars::get_Item),
                dispMethod(9, &TCDocToolbars::AddUserToolbar),
            });
        return table;
    }

    // A failing apply reports its failure: a script must not take a window
    // left half rebuilt for a success.
    HRESULT Apply() override
    {
        return run([](TDocToolbars& set) { set.ApplyToWindow(); });
    }
    HRESULT Update() override
    {
        return run([](TDocToolbars& set) { set.UpdateFromWindow(); });
    }
    HRESULT Save() override
    {
        return run([](TDocToolbars& set) { set.SaveToRegistry(); });
    }
    HRESULT Load(bool* loaded) override
    {
        *loaded = false;
        // The false set before this line is what the caller reads when there is no model or
        // loading throws.
        return run([&](TDocToolbars& set) { *loaded = set.LoadFromRegistry(); });
    }
    HRESULT Reset() override
    {
        return run([](TDocToolbars& set) { set.ResetToDefault(); });
    }
    HRESULT ShowAll(bool visible) override
    {
        return run([&](TDocToolbars& set) { set.SetAllVisible(visible); });
    }
    HRESULT get_Count(std::int32_t* value) override
    {
        *value = m_model ? m_model->Count() : 0;
        return S_OK;
    }
    HRESULT get_Item(std::int32_t index, IDocToolbar** item) override
    {
        *item = nullptr;
        // The range is tested inside the body, so a set whose model is gone gives null and S_OK
        // for any index, while a live one raises the error.
        return run([&](TDocToolbars& set) {
            if (index < 0 || index >= set.Count()) {
                throw EDocToolbarError(QStringLiteral("Индекс списка вне границ (%1)").arg(index));
            }
            *item = GetAutomationObject(set.Toolbars(index)).detach();
        });
    }
    HRESULT AddUserToolbar(IUserToolbar** toolbar) override
    {
        *toolbar = nullptr;
        // The new toolbar gets the set in its constructor, and nothing here deletes it.
        // GetAutomationObject() returns the general IDocToolbar, so the user interface has to be
        // queried from it; the twin implements it because its class follows IsUserToolbar().
        return run([&](TDocToolbars& set) {
            *toolbar = GetAutomationObject(new TUserToolbar(&set)).query<IUserToolbar>().detach();
        });
    }

    TDocToolbars* m_model;

private:
    // Without a model the body is skipped and the call counts as a success, so output values must
    // be set before run() is called.
    template<class Body> HRESULT run(Body&& body)
    {
        return safeCall([&] {
            if (m_model) {
                body(*m_model);
            }
        });
    }
};

} // namespace

// Built at the first call and then shared; the dispatch tables take it when they are built
// themselves. Names, types and ids must agree with those tables and with the method signatures.
// Compiled clients store the numbers, so a new member should get a new id rather than move an old
// one.
ComPtr<ITypeLib> toolbarTypeLib()
{
    static const ComPtr<ITypeLib> lib = [] {
        const auto s = [](const char16_t* text) { return QString::fromUtf16(text); };
        TypeLibBuilder builder(
            s(u"VelkaToolbars"), QUuid(s(u"{F3CAB09F-34E5-4EAF-A50B-40540000D9E8}")), 1, 0, s(u"Панели инструментов"));
        builder.addInterface(s(u"IAutoPoint"), IAutoPoint::iid(), s(u"Точка"))
            .property(1, s(u"X"), varInteger)
            .property(2, s(u"Y"), varInteger);
        builder.addInterface(s(u"IUserItem"), IUserItem::iid(), s(u"Кнопка панели"))
            .property(1, s(u"Kind"), varInteger)
            .property(2, s(u"Command"), varOleStr)
            .property(3, s(u"Hint"), varOleStr)
            .property(4, s(u"Caption"), varOleStr)
            .property(5, s(u"ImageIndex"), varInteger)
            .property(6, s(u"Sticky"), varBoolean)
            .property(7, s(u"Grouped"), varBoolean);
        // Interfaces refer to one another by name: Toolbars names IDocToolbars, which is added
        // last. Toolbars and IsUserToolbar are declared as read-only, matching the missing dispPut
        // in the shared macro.
        builder.addInterface(s(u"IDocToolbar"), IDocToolbar::iid(), s(u"Панель инструментов"))
            .property(1, s(u"Visible"), varBoolean)
            .property(2, s(u"Position"), TypeDesc::interfaceType(s(u"IAutoPoint")))
            .property(3, s(u"Floating"), varBoolean)
            .property(4, s(u"Caption"), varOleStr)
            .propertyGet(5, s(u"Toolbars"), TypeDesc::interfaceType(s(u"IDocToolbars")))
            .propertyGet(6, s(u"IsUserToolbar"), varBoolean);
        // The last argument names the base interface, whose members take ids 1 to 6. An output
        // parameter of the C++ method, such as AddItem's item, appears here as the return type and
        // not in the parameter list.
        builder.addInterface(s(u"IUserToolbar"), IUserToolbar::iid(), s(u"Панель пользователя"), s(u"IDocToolbar"))
            .method(7, s(u"AddItem"),
                {{s(u"Index"), varInteger}, {s(u"Kind"), varInteger}, {s(u"Command"), varOleStr},
                    {s(u"Caption"), varOleStr}, {s(u"Hint"), varOleStr}, {s(u"ImageIndex"), varInteger}},
                TypeDesc::interfaceType(s(u"IUserItem")))
            .method(8, s(u"MoveItem"), {{s(u"CurIndex"), varInteger}, {s(u"NewIndex"), varInteger}})
            .method(9, s(u"DeleteItem"), {{s(u"Index"), varInteger}})
            .method(10, s(u"EditItem"), {{s(u"Index"), varInteger}}, varBoolean)
            .propertyGet(11, s(u"ItemCount"), varInteger)
            .propertyGet(12, s(u"Item"), TypeDesc::interfaceType(s(u"IUserItem")), {{s(u"Index"), varInteger}})
            .propertyGet(13, s(u"Id"), varInteger)
            .property(14, s(u"CaptionMode"), varInteger)
            .property(15, s(u"PluginName"), varOleStr)
            .method(16, s(u"Delete"));
        builder.addInterface(s(u"IDocToolbars"), IDocToolbars::iid(), s(u"Панели инструментов окна"))
            .method(1, s(u"Apply"))
            .method(2, s(u"Update"))
            .method(3, s(u"Save"))
            .method(4, s(u"Load"), {}, varBoolean)
            .method(5, s(u"Reset"))
            .method(6, s(u"ShowAll"), {{s(u"Visible"), varBoolean}})
            .propertyGet(7, s(u"Count"), varInteger)
            .propertyGet(8, s(u"Item"), TypeDesc::interfaceType(s(u"IDocToolbar")), {{s(u"Index"), varInteger}})
            .method(9, s(u"AddUserToolbar"), {}, TypeDesc::interfaceType(s(u"IUserToolbar")));
        return builder.build();
    }();
    return lib;
}

// While a twin exists, repeated requests give the same object, so scripts can compare references.
// Once the last reference is released the twin unlinks itself, and the next request makes a new
// one.
ComPtr<IDocToolbars> GetAutomationObject(TDocToolbars* set)
{
    if (!set) {
        return {};
    }
    if (set->Twin) {
        return ComPtr<IDocToolbars>(static_cast<TCDocToolbars*>(set->Twin));
    }
    ComPtr<TCDocToolbars> twin = makeComObject<TCDocToolbars>(set);
    // Linked before it is handed out, so that the model can already detach it. The returned
    // pointer takes a reference of its own, which keeps the twin when the local one ends.
    linkTwin(set, twin.get());
    return ComPtr<IDocToolbars>(twin.get());
}

ComPtr<IDocToolbar> GetAutomationObject(TDocToolbar* toolbar)
{
    if (!toolbar) {
        return {};
    }
    // Decides the twin's class both when making it and when casting the stored pointer back. The
    // answer must therefore stay the same while a twin is linked, or the cast would yield the
    // wrong class.
    if (toolbar->IsUserToolbar()) {
        if (toolbar->Twin) {
            return ComPtr<IDocToolbar>(static_cast<TCUserToolbar*>(toolbar->Twin));
        }
        ComPtr<TCUserToolbar> twin = makeComObject<TCUserToolbar>(toolbar);
        linkTwin(toolbar, twin.get());
        return ComPtr<IDocToolbar>(twin.get());
    }
    if (toolbar->Twin) {
        return ComPtr<IDocToolbar>(static_cast<TCDocToolbar*>(toolbar->Twin));
    }
    ComPtr<TCDocToolbar> twin = makeComObject<TCDocToolbar>(toolbar);
    linkTwin(toolbar, twin.get());
    return ComPtr<IDocToolbar>(twin.get());
}

// Same scheme as for toolbars. A null item gives an empty pointer, not an error.
ComPtr<IUserItem> GetAutomationObject(TUserItem* item)
{
    if (!item) {
        return {};
    }
    if (item->Twin) {
        return ComPtr<IUserItem>(static_cast<TCUserItem*>(item->Twin));
    }
    ComPtr<TCUserItem> twin = makeComObject<TCUserItem>(item);
    linkTwin(item, twin.get());
    return ComPtr<IUserItem>(twin.get());
}

// onChange may be empty for a point that nobody needs to follow. It is kept as long as the point,
// along with whatever it has captured.
ComPtr<IAutoPoint> CreateAutoPoint(const QPoint& point, std::function<void(const QPoint&)> onChange)
{
    return ComPtr<IAutoPoint>(makeComObject<TAutoPoint>(point, std::move(onChange)).get());
}

// Reads through the interface alone, so it does not depend on the point being one made here. Null
// raises an error instead of standing for (0, 0), which is a valid position.
QPoint AutoPointToPoint(IAutoPoint* point)
{
    if (!point) {
        throw EOleSysError(QStringLiteral("COM-объект недоступен"), E_POINTER);
    }
    std::int32_t x = 0;
    std::int32_t y = 0;
    OleCheck(point->get_X(&x));
    OleCheck(point->get_Y(&y));
    return {x, y};
}

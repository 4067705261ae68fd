/*
 * Presents the browser configuration models to scripts as automation objects. Each twin class has
 * one member list, built on first use, which feeds both the dispatch table that serves calls and
 * the interface description in the type library, so the two stay in step. The members are small
 * lambdas that work directly on the model, and one that yields another model wraps it in that
 * model's own twin. List positions given by a script are checked before they reach a model. The
 * dialogs for items and for the field selection go through replaceable function objects, while a
 * calculated field opens its own.
 */
#include "sx/databases/BrowserAuto.h"

#include <QRegularExpression>

// The null interface list makes TBrowserItem::Edit fall back on the list of the browser that owns
// the item.
std::function<bool(TBrowserItem& item)> EditBrowserItemDialog = [](TBrowserItem& item) { return item.Edit(nullptr); };
// With a null data set TBrowserItems::Edit skips its synchronizing step, so this way in neither
// adds items for new fields nor drops items whose field is gone.
std::function<bool(TBrowserItems& items)> EditBrowserItemsDialog = [](TBrowserItems& items) {
    return items.Edit(QString(), nullptr, nullptr, nullptr);
};
// SelectFields throws when no data set is attached, when it has no fields or when all of them are
// taken. Nothing is caught here, so the exception reaches whoever called the function object.
std::function<void(TBrowserItems& items)> SelectBrowserFieldsDialog = [](TBrowserItems& items) {
    items.SelectFields();
};

namespace {

// Names are UTF-16 literals, which also carry the Russian interface descriptions unchanged;
// fromUtf16 without a length reads up to the terminating zero.
QString baName(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// Automation types shared by the member lists below; a floating-point property builds its own
// TypeDesc in place.
const TypeDesc baText(varOleStr);
const TypeDesc baInteger(varInteger);
const TypeDesc baBoolean(varBoolean);

// A variant that holds a null object reference instead of being empty. It is handed to each member
// below whose declared result is an interface, so that its fallback result is still of the object
// kind.
OleVariant baNone()
{
    return OleVariant(ComPtr<IDispatch>());
}

} // namespace

// The separator stands only between lines, so "a" and "b" give "a", CR LF, "b" with no break at
// the end. An empty list gives an empty text, which TextLines turns back into an empty list.
QString LinesText(const QStringList& lines)
{
    return lines.join(QStringLiteral("\r\n"));
}

QStringList TextLines(const QString& text)
{
    // Splitting an empty text would give one empty line rather than no lines.
    if (text.isEmpty()) {
        return {};
    }
    // CR LF comes first among the alternatives, so the pair counts as one break; with the single
    // characters first it would split twice and leave an empty line between. A lone CR or LF is
    // accepted too, whichever way a script builds its text.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(breaks);
    // A break at the end leaves an empty piece behind it, which is not a line: "a", CR LF, "b", CR
    // LF splits into three pieces and gives two lines. Only one piece goes, so a text ending in
    // two breaks keeps one empty line.
    if (lines.size() > 1 && lines.back().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// The four overloads let the lambdas below wrap a model by its C++ type alone, without naming the
// twin class.
ComPtr<IDispatch> GetAutomationObject(TBrowserItems& items)
{
    return TCBrowserItems::Of(items);
}

ComPtr<IDispatch> GetAutomationObject(TBrowserItem& item)
{
    return TCBrowserItem::Of(item);
}

ComPtr<IDispatch> GetAutomationObject(TCalcFields& fields)
{
    return TCCalcFields::Of(fields);
}

ComPtr<IDispatch> GetAutomationObject(TCalcField& field)
{
    return TCCalcField::Of(field);
}

// Null can come from either step: the variant holds no twin of this class, or it holds one whose
// model() is null. The pointer is borrowed and the caller must not delete it.
TBrowserItems* BrowserItemsOfInterface(const OleVariant& twin)
{
    TCBrowserItems* items = TwinOfInterface<TCBrowserItems>(twin);
    return items ? items->model() : nullptr;
}

// ---------------------------------------------------------------------------
// TCBrowserItems

namespace {

// Derives from the twin class only to reach its helpers method, get and property by their plain
// names; make is static and no object of this class is created here.
class BrowserItemsMembers : public TCBrowserItems
{
public:
    static TwinMembers<TCBrowserItems> make()
    {
        using M = TBrowserItems;
        TwinMembers<TCBrowserItems> m {
            method(
                u"Add", {}, TwinInterfaceType("IBrowserItem"),
                [](M& items, DispArgs&) { return OleVariant(GetAutomationObject(*items.Add())); }, baNone()),
            method(u"FillFromDataset", {}, {},
                [](M& items, DispArgs&) {
                    // A null data set tells FillFromDataset to use the one of the list's browser.
                    // The items present are cleared first, and the list stays empty when there is
                    // no data set at all.
                    items.FillFromDataset(nullptr);
                    return OleVariant();
                }),
            method(u"SelectFields", {}, {},
                [](M& items, DispArgs&) {
                    // Calling an empty std::function would throw std::bad_function_call, so a
                    // dialog that was taken away is tested for first.
                    if (SelectBrowserFieldsDialog) {
                        SelectBrowserFieldsDialog(items);
                    }
                    return OleVariant();
                }),
            get(u"Count", baInteger, [](M& items, DispArgs&) { return OleVariant(std::int32_t(items.Count())); }),
            get(u"Item", TwinInterfaceType("IBrowserItem"),
                [](M& items, DispArgs& args) {
                    // The index comes from the script and must pass the check before Items uses
                    // it. Positions count from 0, so with three items 0, 1 and 2 name one.
                    const std::int32_t index = args[0].toInt();
                    CheckTwinIndex(index, items.Count());
                    return OleVariant(GetAutomationObject(*items.Items(index)));
                },
                baNone(), {TwinParam(u"Index", baInteger)}),
            method(u"Edit", {}, baBoolean,
                [](M& items, DispArgs&) {
                    // Without a dialog the answer is False, the same as after a cancelled one.
                    return OleVariant(EditBrowserItemsDialog ? EditBrowserItemsDialog(items) : false);
                }),
            get(u"FindByFieldName", TwinInterfaceType("IBrowserItem"),
                [](M& items, DispArgs& args) {
                    // The search gives null when no item has the name, so the pointer goes to
                    // OfOrNone; GetAutomationObject takes a reference and could not express a
                    // missing item.
                    return TCBrowserItem::OfOrNone(items.FindByFieldName(args[0].toString()));
                },
                baNone(), {TwinParam(u"Name", baText)}),
            get(u"FindByDisplayName", TwinInterfaceType("IBrowserItem"),
                [](M& items, DispArgs& args) {
                    return TCBrowserItem::OfOrNone(items.FindByDisplayName(args[0].toString()));
                },
                baNone(), {TwinParam(u"Name", baText)}),
            {InvokeKind::PropertyGet, baName(u"Handle"), baInteger, {},
                [](TCBrowserItems& self, DispArgs&) {
                    // Spelled out as a full entry because the handle belongs to the twin and not
                    // to the model: the lambda receives the twin itself and has to test for a
                    // missing model on its own, answering 0 then.
                    return OleVariant(self.model() ? self.handle() : std::int32_t(0));
                }},
            get(
                u"CalcFields", TwinInterfaceType("ICalcFields"),
                [](M& items, DispArgs&) { return OleVariant(GetAutomationObject(items.CalcFields())); }, baNone()),
        };
        return m;
    }
};

// Built at the first call and kept until the program ends. dispatchTable and Describe both read
// this one list, so a member added in make appears in both without further work.
const TwinMembers<TCBrowserItems>& browserItemsMembers()
{
    static const TwinMembers<TCBrowserItems> members = BrowserItemsMembers::make();
    return members;
}

} // namespace

const DispatchTable<TCBrowserItems>& TCBrowserItems::dispatchTable()
{
    // The lambda runs once, on the first call: it turns the member list into bindings and ties
    // them to the type library and the interface ID. Later calls return the same table.
    static const DispatchTable<TCBrowserItems> table = [] {
        std::vector<DispatchBinding<TCBrowserItems>> bindings;
        BindTwin(bindings, browserItemsMembers());
        return DispatchTable<TCBrowserItems>(databasesTypeLib(), IBrowserItems::iid(), bindings);
    }();
    return table;
}

// The interfaces named as result types in the member list, such as IBrowserItem, are not added
// here; each twin class adds its own in its Describe.
void TCBrowserItems::Describe(TypeLibBuilder& lib)
{
    InterfaceBuilder builder
        = lib.addInterface(baName(u"IBrowserItems"), IBrowserItems::iid(), baName(u"Элементы просмотра"));
    DescribeTwin(builder, browserItemsMembers());
}

// ---------------------------------------------------------------------------
// TCBrowserItem

namespace {

class BrowserItemMembers : public TCBrowserItem
{
public:
    using M = TBrowserItem;

    static TwinMembers<TCBrowserItem> make()
    {
        TwinMembers<TCBrowserItem> m;
        // As with the items dialog, a function object that was emptied gives False instead of an
        // exception.
        m.push_back(method(u"Edit", {}, baBoolean, [](M& item, DispArgs&) {
            return OleVariant(EditBrowserItemDialog ? EditBrowserItemDialog(item) : false);
        }));
        // The conversion of each property follows from the C++ type of the member. DefaultLink,
        // MultiLinks, ButtonData, SubStyle and SubMode are not in this list, so scripts cannot
        // reach them through this interface.
        field(m, u"FieldName", &M::FieldName);
        field(m, u"FieldView", &M::FieldView);
        field(m, u"DisplayName", &M::DisplayName);
        field(m, u"DefaultValue", &M::DefaultValue);
        field(m, u"Required", &M::Required);
        field(m, u"ReadOnly", &M::ReadOnly);
        field(m, u"Visible", &M::Visible);
        field(m, u"ColumnName", &M::ColumnName);
        field(m, u"ControlWidth", &M::ControlWidth);
        field(m, u"ControlHeight", &M::ControlHeight);
        field(m, u"ColumnWidth", &M::ColumnWidth);
        field(m, u"FontName", &M::FontName);
        field(m, u"FontSize", &M::FontSize);
        field(m, u"FontColor", &M::FontColor);
        field(m, u"FontStyle", &M::FontStyle);
        field(m, u"FontCharset", &M::FontCharset);
        field(m, u"ButtonText", &M::ButtonText);
        field(m, u"Alignment", &M::Alignment);
        field(m, u"EditMask", &M::EditMask);
        field(m, u"DisplayFormat", &M::DisplayFormat);
        field(m, u"EditFormat", &M::EditFormat);
        field(m, u"RangeCheck", &M::RangeCheck);
        field(m, u"MaxIntValue", &M::MaxIntValue);
        field(m, u"MinIntValue", &M::MinIntValue);
        field(m, u"MaxFloatValue", &M::MaxFloatValue);
        field(m, u"MinFloatValue", &M::MinFloatValue);
        field(m, u"Precision", &M::Precision);
        field(m, u"DateTimeStyle", &M::DateTimeStyle);
        field(m, u"TimeView", &M::TimeView);
        field(m, u"ValueChecked", &M::ValueChecked);
        field(m, u"ValueUnchecked", &M::ValueUnchecked);
        field(m, u"ComboInterfaceID", &M::ComboInterfaceID);
        field(m, u"ComboDatabaseID", &M::ComboDatabaseID);
        field(m, u"ComboDatasetID", &M::ComboDatasetID);
        field(m, u"ComboField", &M::ComboField);
        field(m, u"ComboItems", &M::ComboItems);
        field(m, u"RadioInterfaceID", &M::RadioInterfaceID);
        field(m, u"RadioDatabaseID", &M::RadioDatabaseID);
        field(m, u"RadioDatasetID", &M::RadioDatasetID);
        field(m, u"RadioItemsField", &M::RadioItemsField);
        field(m, u"RadioValuesField", &M::RadioValuesField);
        field(m, u"RadioItems", &M::RadioItems);
        field(m, u"RadioValues", &M::RadioValues);
        field(m, u"LookupInterfaceID", &M::LookupInterfaceID);
        field(m, u"LookupDatabaseID", &M::LookupDatabaseID);
        field(m, u"LookupDatasetID", &M::LookupDatasetID);
        field(m, u"LookupKeyField", &M::LookupKeyField);
        field(m, u"LookupListField", &M::LookupListField);
        field(m, u"LookupParams", &M::LookupParams);
        field(m, u"DropDownAlign", &M::DropDownAlign);
        field(m, u"DropDownWidth", &M::DropDownWidth);
        field(m, u"ImageCenter", &M::ImageCenter);
        field(m, u"ImageStretch", &M::ImageStretch);
        field(m, u"AutoDisplay", &M::AutoDisplay);
        field(m, u"MemoScrollBars", &M::MemoScrollBars);
        field(m, u"MemoWordWrap", &M::MemoWordWrap);
        field(m, u"RtfPlainText", &M::RtfPlainText);
        field(m, u"RtfHideScrollers", &M::RtfHideScrollers);
        field(m, u"BinaryBytePerRow", &M::BinaryBytePerRow);
        // The three options share the byte BinaryOptions, so the raw byte is not offered as a
        // property of its own.
        binaryOption(m, u"ShowAddress", 1);
        binaryOption(m, u"ShowText", 2);
        binaryOption(m, u"ControlCharsAsDots", 4);
        return m;
    }

private:
    // A get and a put of a stored property, by its type.
    template<class V> static void field(TwinMembers<TCBrowserItem>& m, const char16_t* name, V M::*member)
    {
        // Only the branch that fits V is compiled, so each may use conversions that would not
        // compile for the other types. The lambdas capture the member pointer by value because
        // they live on in the list after this call has returned.
        if constexpr (std::is_same_v<V, QString>) {
            property(
                m, name, baText, [member](M& item) { return item.*member; },
                [member](M& item, const OleVariant& v) { item.*member = v.toString(); });
        } else if constexpr (std::is_same_v<V, bool>) {
            property(
                m, name, baBoolean, [member](M& item) { return item.*member; },
                [member](M& item, const OleVariant& v) { item.*member = v.toBool(); });
        } else if constexpr (std::is_same_v<V, std::uint8_t>) {
            // Coded in a byte and stored as given, without a range check.
            property(
                m, name, baInteger, [member](M& item) { return std::int32_t(item.*member); },
                [member](M& item, const OleVariant& v) { item.*member = static_cast<std::uint8_t>(v.toInt()); });
        } else if constexpr (std::is_same_v<V, std::int32_t>) {
            property(
                m, name, baInteger, [member](M& item) { return item.*member; },
                [member](M& item, const OleVariant& v) { item.*member = v.toInt(); });
        } else if constexpr (std::is_same_v<V, double>) {
            property(
                m, name, TypeDesc(varDouble), [member](M& item) { return item.*member; },
                [member](M& item, const OleVariant& v) { item.*member = v.toDouble(); });
        } else if constexpr (std::is_same_v<V, QUuid>) {
            property(
                m, name, baText, [member](M& item) { return GuidText(item.*member); },
                [member](M& item, const OleVariant& v) { item.*member = GuidOfText(v.toString()); });
        } else {
            // The condition depends on V, so it is checked only when a call gets this far: a
            // member of a type not handled above stops the build here instead of being converted
            // wrongly.
            static_assert(std::is_same_v<V, QStringList>, "browser item twin: unsupported property type");
            // Reading gives a copy as text and assigning replaces the whole list, so a script
            // changes one line by reading the text, altering it and assigning it back.
            property(
                m, name, baText, [member](M& item) { return LinesText(item.*member); },
                [member](M& item, const OleVariant& v) { item.*member = TextLines(v.toString()); });
        }
    }

    // Makes one bit look like a Boolean property and leaves the other bits alone. From 7, setting
    // ShowText (bit 2) to False gives 7 & ~2 = 5, and setting it to True again gives 5 | 2 = 7.
    static void binaryOption(TwinMembers<TCBrowserItem>& m, const char16_t* name, std::uint8_t bit)
    {
        property(
            m, name, baBoolean, [bit](M& item) { return (item.BinaryOptions & bit) != 0; },
            [bit](M& item, const OleVariant& v) {
                // The bit operators widen to int and ~bit is negative there, so the result is cast
                // back to a byte in both arms.
                item.BinaryOptions
                    = v.toBool() ? std::uint8_t(item.BinaryOptions | bit) : std::uint8_t(item.BinaryOptions & ~bit);
            });
    }
};

const TwinMembers<TCBrowserItem>& browserItemMembers()
{
    static const TwinMembers<TCBrowserItem> members = BrowserItemMembers::make();
    return members;
}

} // namespace

const DispatchTable<TCBrowserItem>& TCBrowserItem::dispatchTable()
{
    // The same one-time build as for the list twin, here with the members of a single item.
    static const DispatchTable<TCBrowserItem> table = [] {
        std::vector<DispatchBinding<TCBrowserItem>> bindings;
        BindTwin(bindings, browserItemMembers());
        return DispatchTable<TCBrowserItem>(databasesTypeLib(), IBrowserItem::iid(), bindings);
    }();
    return table;
}

void TCBrowserItem::Describe(TypeLibBuilder& lib)
{
    InterfaceBuilder builder
        = lib.addInterface(baName(u"IBrowserItem"), IBrowserItem::iid(), baName(u"Элемент просмотра"));
    DescribeTwin(builder, browserItemMembers());
}

// ---------------------------------------------------------------------------
// TCCalcFields and TCCalcField

namespace {

// Unlike the item list, this one also lets a script clear it and delete by position.
class CalcFieldsMembers : public TCCalcFields
{
public:
    static TwinMembers<TCCalcFields> make()
    {
        using M = TCalcFields;
        return {
            get(u"Count", baInteger, [](M& fields, DispArgs&) { return OleVariant(std::int32_t(fields.Count())); }),
            get(u"Item", TwinInterfaceType("ICalcField"),
                [](M& fields, DispArgs& args) {
                    // Checked before use, as for the browser items, since Items takes the position
                    // directly.
                    const std::int32_t index = args[0].toInt();
                    CheckTwinIndex(index, fields.Count());
                    return OleVariant(GetAutomationObject(*fields.Items(index)));
                },
                baNone(), {TwinParam(u"Index", baInteger)}),
            method(u"Clear", {}, {},
                [](M& fields, DispArgs&) {
                    fields.Clear();
                    return OleVariant();
                }),
            method(
                u"Add", {}, TwinInterfaceType("ICalcField"),
                [](M& fields, DispArgs&) { return OleVariant(GetAutomationObject(*fields.Add())); }, baNone()),
            method(u"Delete", {TwinParam(u"Index", baInteger)}, {},
                [](M& fields, DispArgs& args) {
                    // The check comes ahead of the deletion, so a position outside the list never
                    // reaches TCalcFields::Delete.
                    const std::int32_t index = args[0].toInt();
                    CheckTwinIndex(index, fields.Count());
                    fields.Delete(index);
                    return OleVariant();
                }),
        };
    }
};

class CalcFieldMembers : public TCCalcField
{
public:
    static TwinMembers<TCCalcField> make()
    {
        using M = TCalcField;
        TwinMembers<TCCalcField> m;
        // Calls the model's own dialog directly; there is no function object to replace for this
        // one.
        m.push_back(method(u"Edit", {}, baBoolean, [](M& field, DispArgs&) { return OleVariant(field.Edit()); }));
        // The properties are written out one by one because the field template that chooses
        // conversions by type belongs to BrowserItemMembers and works on TBrowserItem alone.
        property(
            m, u"FieldName", baText, [](M& f) { return f.FieldName; },
            [](M& f, const OleVariant& v) { f.FieldName = v.toString(); });
        // The type code lives in a byte: reading widens it and assigning keeps the low eight bits,
        // so 258 would be stored as 2.
        property(
            m, u"DataType", baInteger, [](M& f) { return std::int32_t(f.DataType); },
            [](M& f, const OleVariant& v) { f.DataType = static_cast<std::uint8_t>(v.toInt()); });
        property(
            m, u"Expression", baText, [](M& f) { return f.Expression; },
            [](M& f, const OleVariant& v) { f.Expression = v.toString(); });
        property(
            m, u"FieldSize", baInteger, [](M& f) { return f.FieldSize; },
            [](M& f, const OleVariant& v) { f.FieldSize = v.toInt(); });
        return m;
    }
};

// Built once on first use, and shared by the dispatch table and the description of the list.
const TwinMembers<TCCalcFields>& calcFieldsMembers()
{
    static const TwinMembers<TCCalcFields> members = CalcFieldsMembers::make();
    return members;
}

const TwinMembers<TCCalcField>& calcFieldMembers()
{
    static const TwinMembers<TCCalcField> members = CalcFieldMembers::make();
    return members;
}

} // namespace

// Built on the first call from the same members that Describe publishes.
const DispatchTable<TCCalcFields>& TCCalcFields::dispatchTable()
{
    static const DispatchTable<TCCalcFields> table = [] {
        std::vector<DispatchBinding<TCCalcFields>> bindings;
        BindTwin(bindings, calcFieldsMembers());
        return DispatchTable<TCCalcFields>(databasesTypeLib(), ICalcFields::iid(), bindings);
    }();
    return table;
}

void TCCalcFields::Describe(TypeLibBuilder& lib)
{
    InterfaceBuilder builder
        = lib.addInterface(baName(u"ICalcFields"), ICalcFields::iid(), baName(u"Вычисляемые поля"));
    DescribeTwin(builder, calcFieldsMembers());
}

const DispatchTable<TCCalcField>& TCCalcField::dispatchTable()
{
    static const DispatchTable<TCCalcField> table = [] {
        std::vector<DispatchBinding<TCCalcField>> bindings;
        BindTwin(bindings, calcFieldMembers());
        return DispatchTable<TCCalcField>(databasesTypeLib(), ICalcField::iid(), bindings);
    }();
    return table;
}

// The result type ICalcField of Item and Add in the list above refers to the interface added here.
void TCCalcField::Describe(TypeLibBuilder& lib)
{
    InterfaceBuilder builder = lib.addInterface(baName(u"ICalcField"), ICalcField::iid(), baName(u"Вычисляемое поле"));
    DescribeTwin(builder, calcFieldMembers());
}

/*
 * Gives scripts access to data fields and data sets through COM dispatch wrappers. A registry maps
 * each component's address to its one wrapper; a request through GetComponentWrapper finds that
 * wrapper or makes a new one, which registers itself through Attach. When a component dies, the
 * registry clears the wrapper's pointer, so a wrapper still held by a script stays callable and
 * answers with a prepared "gone" value. What a wrapper offers is written once as a member list,
 * and both the dispatch table and the type library description are built from it. The registry
 * must exist before the first wrapper is made.
 */
#include "sx/databases/AutoComp.h"

#include "sx/databases/BDEDatasets.h"
#include "sx/databases/SqlDataSets.h"
#include "sx/figures/Deposits.h"

#include <QDateTime>

#include <optional>

namespace {

// A function-local static, so the slot is constructed at its first use. s_started and initializers
// of other units can reach it whatever order the units start in.
std::unique_ptr<TComponentOwner>& ownerSlot()
{
    static std::unique_ptr<TComponentOwner> owner;
    return owner;
}

// The unit's start-up: the registry lives from the load on.
[[maybe_unused]] const bool s_started = [] {
    InitializeAutoComp();
    return true;
}();

[[noreturn]] void raiseNoInterface()
{
    throw EComponentWrapperError(QStringLiteral("Интерфейс к объекту не может быть получен"));
}

// No length is passed on, so the text must end with a zero character; the u"..." literals used
// here do.
QString acName(const char16_t* text)
{
    return QString::fromUtf16(text);
}

} // namespace

// ---------------------------------------------------------------------------
// Values

OleVariant OleVariantOfValue(const QVariant& value)
{
    // Tested before the type switch: a variant typed as an integer but holding no value must
    // become Null, where the switch would turn it into 0.
    if (value.isNull() || !value.isValid()) {
        return OleVariant::null();
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return OleVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::SChar:
        return OleVariant(std::int32_t(value.toInt()));
    // Unsigned 32-bit values take the 64-bit way together with the long types, because the upper
    // half of their range does not fit std::int32_t: 4294967295 stays 4294967295 and does not turn
    // into -1.
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return OleVariant(std::int64_t(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return OleVariant(value.toDouble());
    case QMetaType::QDate:
        return OleVariant::date(dateTimeToOleDate(value.toDate().startOfDay()));
    case QMetaType::QDateTime:
        return OleVariant::date(dateTimeToOleDate(value.toDateTime()));
    case QMetaType::QTime:
        // 30 December 1899 is day zero of OLE dates. With that day a bare time has only a
        // fraction: 18:00 becomes 0.75.
        return OleVariant::date(dateTimeToOleDate(QDateTime(QDate(1899, 12, 30), value.toTime())));
    case QMetaType::QByteArray: {
        // Bytes go as an array of byte values.
        QList<OleVariant> bytes;
        const QByteArray data = value.toByteArray();
        bytes.reserve(data.size());
        for (const char b : data) {
            // The cast to an unsigned byte matters where char is signed: the byte FF has to arrive
            // as 255, not as -1.
            bytes.append(OleVariant(std::uint8_t(b)));
        }
        return OleVariant(bytes);
    }
    default:
        // Strings end here, and so does every type without a case above; one that Qt cannot
        // convert to text gives an empty string.
        return OleVariant(value.toString());
    }
}

// The way back from OleVariantOfValue, used for values that scripts assign or search for. Empty
// and Null both become an invalid QVariant, so either of them assigned to a field's Value arrives
// as null. Integers up to 32 bits signed come back as int, larger ones as qlonglong.
QVariant ValueOfOleVariant(const OleVariant& variant)
{
    const OleVariant& value = variant.deref();
    // Only the by-reference flag is masked off. The array flag stays, so an array matches no case
    // and is read as text; Locate therefore takes an array apart and passes its items here one at
    // a time.
    switch (value.vt() & ~std::uint16_t(varByRef)) {
    case varEmpty:
    case varNull:
        return QVariant();
    case varBoolean:
        return value.toBool();
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
        return value.toInt();
    // An unsigned 32-bit value is read as 64 bits, since 3000000000 is beyond the range of int.
    case varLongWord:
    case varInt64:
        return qlonglong(value.toInt64());
    case varSingle:
    case varDouble:
    case varCurrency:
        return value.toDouble();
    case varDate:
        return oleDateToDateTime(value.toDouble());
    default:
        return value.toString();
    }
}

// Two upper-case hex digits a byte: the bytes 01 and AF give "01AF". An empty bookmark gives an
// empty text, which SetBookmark takes as "no position".
QString BookmarkText(const TBookmark& bookmark)
{
    return QString::fromLatin1(bookmark.toHex().toUpper());
}

// The inverse of BookmarkText, taking digits of either case. An odd length such as "1AF" is
// refused because it does not divide into bytes. An empty text passes both checks and gives an
// empty bookmark.
TBookmark BookmarkOfText(const QString& text)
{
    // fromHex would skip a character that is no digit and read the rest.
    if (text.size() % 2 != 0) {
        RaiseInvalidBookmark();
    }
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'))) {
            RaiseInvalidBookmark();
        }
    }
    return QByteArray::fromHex(text.toLatin1());
}

// ---------------------------------------------------------------------------
// The registry

TComponentOwner::TComponentOwner() = default;

// Wrappers may outlive the registry, as scripts can still hold references to them; they are
// detached here, not deleted. The loop runs over a copy of the values because Remove erases from
// m_wrappers. The pointer is cleared only after Remove, which needs it as the key.
TComponentOwner::~TComponentOwner()
{
    const QList<TCComponent*> wrappers = m_wrappers.values();
    for (TCComponent* wrapper : wrappers) {
        Remove(wrapper, wrapper->Kind());
        wrapper->m_component = nullptr;
    }
}

// Expects m_component to be set already and the component to have no other entry; Attach sees to
// both. A field reports its end through FreeNotification and FieldDestroyed, a data set through
// its QObject signal.
void TComponentOwner::Add(TCComponent* wrapper, TComponentKind kind)
{
    void* component = wrapper->m_component;
    m_wrappers.insert(component, wrapper);
    if (kind == TComponentKind::Field) {
        static_cast<TField*>(component)->FreeNotification(this);
    } else {
        // The signal comes from the QObject destructor, when the data set part no longer exists.
        // The lambda therefore uses the address only as a key and never looks behind it. The
        // connection is kept so that Remove can cut it.
        m_connections.insert(component,
            connect(static_cast<TDataSet*>(component), &QObject::destroyed, this,
                [this, component] { componentDestroyed(component); }));
    }
}

// Must run while m_component still holds the key. If the entry is absent or belongs to another
// wrapper, nothing happens, so a wrapper that has lost its component cannot unregister its
// successor.
void TComponentOwner::Remove(TCComponent* wrapper, TComponentKind kind)
{
    void* component = wrapper->m_component;
    const auto it = m_wrappers.constFind(component);
    if (it == m_wrappers.cend() || it.value() != wrapper) {
        return;
    }
    m_wrappers.erase(it);
    if (kind == TComponentKind::Field) {
        static_cast<TField*>(component)->FreeNotification(nullptr);
    } else {
        disconnect(m_connections.take(component));
    }
}

// Only forgets the address and clears the wrapper's pointer. It does not go through Remove, which
// would call FreeNotification on a field that is just being destroyed. An unknown address is
// ignored, and for a field the last line finds no connection to remove.
void TComponentOwner::componentDestroyed(const void* component)
{
    if (TCComponent* wrapper = m_wrappers.take(component)) {
        wrapper->m_component = nullptr;
    }
    m_connections.remove(component);
}

void TComponentOwner::FieldDestroyed(TField* field)
{
    componentDestroyed(field);
}

// Null before InitializeAutoComp and after FinalizeAutoComp, so callers have to test the result,
// as Attach and GetComponentWrapper do.
TComponentOwner* ComponentOwner()
{
    return ownerSlot().get();
}

// A repeated call keeps the existing registry; replacing it would detach every wrapper registered
// so far.
void InitializeAutoComp()
{
    if (!ownerSlot()) {
        ownerSlot() = std::make_unique<TComponentOwner>();
    }
}

// Destroying the registry detaches the wrappers still registered. From then on GetComponentWrapper
// raises an error, until InitializeAutoComp is called again.
void FinalizeAutoComp()
{
    ownerSlot().reset();
}

// ---------------------------------------------------------------------------
// Wrappers

void TCComponent::Attach(void* component)
{
    // Moves the wrapper to another component, or to none when given null. The order counts: Remove
    // reads the old pointer, so it runs before the pointer is cleared, and Add reads the new one,
    // so it runs after the pointer is set. Without a registry the wrapper stays empty, because
    // nobody would tell it when the component dies.
    TComponentOwner* owner = ComponentOwner();
    if (m_component && owner) {
        owner->Remove(this, Kind());
    }
    m_component = nullptr;
    if (owner && component) {
        if (TCComponent* previous = owner->Find(component)) {
            // One wrapper a component: the one before lets it go.
            owner->Remove(previous, previous->Kind());
            // The earlier wrapper loses its pointer as well as its entry. It answers with "gone"
            // values from here on and, even if it owned the component, will not delete it.
            previous->m_component = nullptr;
        }
        m_component = component;
        owner->Add(this, Kind());
    }
}

// Does not release the component. That needs Kind and deleteComponent of the derived class, which
// are out of reach once the derived part is destroyed, so TCField and TCDataset call
// releaseComponent in their own destructors.
TCComponent::~TCComponent() = default;

// The address is saved first because Attach(nullptr) clears it. Detaching before deleting keeps
// the component's end from being reported back to this dying wrapper. If the component died
// earlier or went to another wrapper, m_component is already null and nothing is deleted.
void TCComponent::releaseComponent()
{
    void* component = m_component;
    Attach(nullptr);
    if (Owns && component) {
        try {
            deleteComponent(component);
        } catch (...) {
            // The wrapper is dying: nobody is left to tell.
        }
    }
}

// The pointer must have been a TField* or a TDataSet*, matching the kind, before it became void*:
// it is both the registry key and what is cast back below. An existing wrapper is returned as it
// is, and owns then has no effect; it counts only for a wrapper made here. A known address asked
// for as the other kind raises an invalid cast.
ComPtr<IDispatch> GetComponentWrapper(TComponentKind kind, void* component, bool owns)
{
    TComponentOwner* owner = ComponentOwner();
    if (!owner || !component) {
        raiseNoInterface();
    }
    if (TCComponent* wrapper = owner->Find(component)) {
        if (wrapper->Kind() != kind) {
            RaiseInvalidCast();
        }
        return ComPtr<IDispatch>(wrapper->WrapperDispatch());
    }
    if (kind == TComponentKind::Field) {
        // The constructor registers the wrapper through Attach, so the next request for the same
        // field finds this one.
        ComPtr<TCField> made = makeComObject<TCField>(static_cast<TField*>(component));
        made->Owns = owns;
        return ComPtr<IDispatch>(static_cast<IField*>(made.get()));
    }
    ComPtr<TCDataset> made = makeComObject<TCDataset>(static_cast<TDataSet*>(component));
    made->Owns = owns;
    return ComPtr<IDispatch>(static_cast<IDataset*>(made.get()));
}

// Raises an error for a null field. Where "no field" is a valid answer, FieldWrapperOrNone is the
// one to use.
ComPtr<IDispatch> FieldWrapper(TField* field)
{
    return GetComponentWrapper(TComponentKind::Field, field, false);
}

ComPtr<IDispatch> DataSetWrapper(TDataSet* dataSet, bool owns)
{
    return GetComponentWrapper(TComponentKind::DataSet, dataSet, owns);
}

// A null field gives a variant with an empty interface pointer instead of an error, so a script
// calling FindField can test the result.
OleVariant FieldWrapperOrNone(TField* field)
{
    return field ? OleVariant(FieldWrapper(field)) : OleVariant(ComPtr<IDispatch>());
}

// The same for data sets, as for the LookupDataSet of a field that has none. The owns flag matters
// only when a new wrapper is made.
OleVariant DataSetWrapperOrNone(TDataSet* dataSet, bool owns)
{
    return dataSet ? OleVariant(DataSetWrapper(dataSet, owns)) : OleVariant(ComPtr<IDispatch>());
}

// ---------------------------------------------------------------------------
// TCField

TCField::TCField(TField* field)
{
    Attach(field);
}

TCField::~TCField()
{
    // Called here and not in the base destructor, while Kind and deleteComponent still resolve to
    // this class.
    releaseComponent();
}

void TCField::deleteComponent(void*)
{
    // Fields belong to their data set: a field wrapper never owns one.
}

namespace {

using FieldBody = std::function<OleVariant(TField&, DispArgs&)>;

// Makes one entry of the member list. The field is looked up anew at each call; if it has died,
// the body is skipped and the "gone" value returned, so bodies can take a TField reference without
// testing it. A put or a method on a dead field thus does nothing and raises nothing.
TwinMember<TCField> fieldMember(InvokeKind kind, const char16_t* name, TypeDesc type, FieldBody body,
    std::optional<OleVariant> named = std::nullopt, std::vector<ParamDesc> params = {})
{
    // Worked out before the return statement, which moves type away. A value named by the caller
    // wins over the default for the kind and type.
    OleVariant gone = named.value_or(TwinGoneValue(kind, type));
    return {kind, acName(name), std::move(type), std::move(params),
        [body = std::move(body), gone = std::move(gone)](TCField& self, DispArgs& args) {
            TField* field = self.Field();
            return field ? body(*field, args) : gone;
        }};
}

TwinMember<TCField> fieldGet(const char16_t* name, TypeDesc type, std::function<OleVariant(TField&)> read,
    std::optional<OleVariant> gone = std::nullopt)
{
    return fieldMember(
        InvokeKind::PropertyGet, name, std::move(type), [read](TField& f, DispArgs&) { return read(f); },
        std::move(gone));
}

// The assigned value comes from putValue, not from the numbered arguments. The empty variant
// returned only satisfies the common signature.
TwinMember<TCField> fieldPut(const char16_t* name, TypeDesc type, std::function<void(TField&, const OleVariant&)> write)
{
    return fieldMember(InvokeKind::PropertyPut, name, std::move(type), [write](TField& f, DispArgs& args) {
        write(f, args.putValue());
        return OleVariant();
    });
}

TwinMember<TCField> fieldDo(const char16_t* name, std::function<void(TField&)> action)
{
    return fieldMember(InvokeKind::Method, name, {}, [action](TField& f, DispArgs&) {
        action(f);
        return OleVariant();
    });
}

// The width the field is shown with, in characters.
std::int32_t displayWidth(const TField& field)
{
    switch (field.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
        // A text field without a declared size gets 20 characters; one of size 50 gets 50.
        return field.Size() > 0 ? field.Size() : 20;
    case ftBoolean:
        return 5;
    case ftSmallint:
    case ftWord:
        return 6;
    case ftInteger:
    case ftAutoInc:
        // Just enough for the longest 32-bit value, "-2147483648", with its sign.
        return 11;
    case ftLargeint:
        return 20;
    case ftDate:
    case ftTime:
        return 10;
    case ftDateTime:
        return 18;
    default:
        return 10;
    }
}

// The characters a field of the type takes as input.
bool isValidChar(const TField& field, QChar ch)
{
    // Judges a character by itself, without its place in the text, so "-" passes for an integer
    // field wherever it is typed. Both "." and "," pass for fractional types, so either can serve
    // as the decimal separator.
    switch (field.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        return ch.isDigit() || ch == u'+' || ch == u'-';
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return ch.isDigit() || ch == u'+' || ch == u'-' || ch == u'.' || ch == u',' || ch == u'e' || ch == u'E';
    default:
        return true;
    }
}

// Built at the first call and then shared. Entries name a "gone" value where the default would not
// do: a dead field reports ReadOnly and IsNull as true and its Value as Null. A new member needs
// only an entry here to reach both dispatchTable and Describe.
const TwinMembers<TCField>& fieldMembers()
{
    static const TwinMembers<TCField> members = [] {
        const TypeDesc text(varOleStr);
        const TypeDesc integer(varInteger);
        const TypeDesc boolean(varBoolean);
        using K = InvokeKind;
        TwinMembers<TCField> m {
            fieldGet(u"FieldName", text, [](TField& f) { return OleVariant(f.FieldName()); }),
            fieldGet(u"DisplayName", text, [](TField& f) { return OleVariant(f.DisplayLabel()); }),
            fieldGet(u"DataType", integer, [](TField& f) { return OleVariant(std::int32_t(f.DataType())); }),
            fieldGet(u"Alignment", integer, [](TField& f) { return OleVariant(std::int32_t(f.Alignment)); }),
            fieldGet(u"DefaultExpression", text, [](TField& f) { return OleVariant(f.DefaultExpression); }),
            fieldGet(u"DisplayWidth", integer, [](TField& f) { return OleVariant(displayWidth(f)); }),
            fieldGet(
                u"LookupDataSet", TwinInterfaceType("IDataset"),
                [](TField& f) { return DataSetWrapperOrNone(f.LookupDataSet); }, OleVariant(ComPtr<IDispatch>())),
            fieldGet(u"LookupKeyFields", text, [](TField& f) { return OleVariant(f.LookupKeyFields); }),
            fieldGet(u"LookupResultField", text, [](TField& f) { return OleVariant(f.LookupResultField); }),
            fieldGet(u"KeyFields", text, [](TField& f) { return OleVariant(f.KeyFields); }),
            // Lookup fields keep the values they read until the data set opens again.
            fieldGet(u"LookupCache", boolean, [](TField& f) { return OleVariant(f.FieldKind() == fkLookup); }),
            fieldGet(u"Origin", text, [](TField& f) { return OleVariant(f.Origin); }),
            fieldGet(
                u"ReadOnly", boolean, [](TField& f) { return OleVariant(f.ReadOnly()); }, OleVariant(true)),
            fieldGet(
                u"Required", boolean, [](TField& f) { return OleVariant(f.Required); }, OleVariant(true)),
            fieldGet(
                u"Visible", boolean, [](TField& f) { return OleVariant(f.Visible()); }, OleVariant(true)),
            fieldGet(
                u"Value", TypeDesc(varVariant), [](TField& f) { return OleVariantOfValue(f.Value()); },
                OleVariant::null()),
            fieldPut(u"Value", TypeDesc(varVariant),
                [](TField& f, const OleVariant& v) { f.SetValue(ValueOfOleVariant(v)); }),
            fieldGet(u"AsString", text, [](TField& f) { return OleVariant(f.AsString()); }),
            fieldPut(u"AsString", text, [](TField& f, const OleVariant& v) { f.SetValue(v.toString()); }),
            fieldGet(u"AsInteger", integer, [](TField& f) { return OleVariant(f.AsInteger()); }),
            fieldPut(u"AsInteger", integer, [](TField& f, const OleVariant& v) { f.SetValue(v.toInt()); }),
            fieldGet(u"AsFloat", TypeDesc(varDouble), [](TField& f) { return OleVariant(f.AsFloat()); }),
            fieldPut(u"AsFloat", TypeDesc(varDouble), [](TField& f, const OleVariant& v) { f.SetValue(v.toDouble()); }),
            fieldGet(u"AsBoolean", boolean, [](TField& f) { return OleVariant(f.AsBoolean()); }),
            fieldPut(u"AsBoolean", boolean, [](TField& f, const OleVariant& v) { f.SetValue(v.toBool()); }),
            fieldGet(u"AsDateTime", TypeDesc(varDate),
                [](TField& f) {
                    // A null field gives the date 0, since the return type has no way to say null;
                    // scripts tell it from a real date by IsNull.
                    return f.IsNull() ? OleVariant::date(0) : OleVariant::date(dateTimeToOleDate(f.AsDateTime()));
                }),
            fieldPut(u"AsDateTime", TypeDesc(varDate),
                [](TField& f, const OleVariant& v) { f.SetValue(oleDateToDateTime(v.toDouble())); }),
            fieldGet(
                u"IsNull", boolean, [](TField& f) { return OleVariant(f.IsNull()); }, OleVariant(true)),
            fieldGet(u"Lookup", boolean, [](TField& f) { return OleVariant(f.FieldKind() == fkLookup); }),
            fieldGet(u"DisplayText", text, [](TField& f) { return OleVariant(f.AsString()); }),
            fieldGet(u"Calculated", boolean, [](TField& f) { return OleVariant(f.FieldKind() == fkCalculated); }),
            fieldGet(u"CanModify", boolean,
                [](TField& f) {
                    // The tests run from left to right, so a field without a data set answers
                    // false before DataSet() is followed.
                    return OleVariant(f.IsData() && !f.ReadOnly() && f.DataSet() && f.DataSet()->CanModify());
                }),
            fieldGet(u"Size", integer, [](TField& f) { return OleVariant(std::int32_t(f.Size())); }),
            fieldMember(K::Method, u"IsValidChar", boolean,
                [](TField& f, DispArgs& args) {
                    // Only the first character counts: "1x" is judged by "1". An empty text is not
                    // valid, and the test for it keeps front() from being called on an empty
                    // string.
                    const QString ch = args[0].toString();
                    return OleVariant(!ch.isEmpty() && isValidChar(f, ch.front()));
                },
                {}, {TwinParam(u"Ch", text)}),
            fieldDo(u"Clear",
                [](TField& f) {
                    // Only data fields hold a value of their own to clear.
                    if (f.IsData()) {
                        f.Clear();
                    }
                }),
            // Lookup values are read again whenever the data set opens; no list is kept to refresh.
            fieldDo(u"RefreshLookupList", [](TField&) {}),
            // No control of this layer is bound to a field.
            fieldDo(u"FocusControl", [](TField&) {}),
        };
        return m;
    }();
    return members;
}

} // namespace

// One table serves all field wrappers. It is made at the first call, since it needs the type
// library and the member list, and it stays until the program ends.
const DispatchTable<TCField>& TCField::dispatchTable()
{
    static const DispatchTable<TCField> table = [] {
        std::vector<DispatchBinding<TCField>> bindings;
        BindTwin(bindings, fieldMembers());
        return DispatchTable<TCField>(databasesTypeLib(), IField::iid(), bindings);
    }();
    return table;
}

// Uses the same list as dispatchTable, so a member described to a script is one that can be
// called, under the same name and with the same parameters.
void TCField::Describe(TypeLibBuilder& lib)
{
    InterfaceBuilder builder = lib.addInterface(acName(u"IField"), IField::iid(), acName(u"Поле набора данных"));
    DescribeTwin(builder, fieldMembers());
}

// ---------------------------------------------------------------------------
// TCDataset

TCDataset::TCDataset(TDataSet* dataSet)
{
    Attach(dataSet);
}

TCDataset::~TCDataset()
{
    releaseComponent();
}

// Reached only for a wrapper with Owns set, after releaseComponent has detached it. The address
// was stored from a TDataSet*, so casting back to exactly that type is right, and the virtual
// destructor inherited from QObject removes the full object.
void TCDataset::deleteComponent(void* component)
{
    delete static_cast<TDataSet*>(component);
}

// A single key value becomes a list of one, an array a list with its items in order, so a search
// over two key fields takes an array of two values. Without a data set the answer is false.
bool TCDataset::Locate(const QString& keyFields, const OleVariant& keyValues, bool caseInsensitive, bool partialKey)
{
    TDataSet* dataSet = DataSet();
    if (!dataSet) {
        return false;
    }
    QVariantList values;
    const OleVariant& given = keyValues.deref();
    // The flag is tested by its bit, so an array of whatever item type is taken apart. The
    // reference is followed first, so that the test sees the value itself.
    if (given.vt() & varArray) {
        for (const OleVariant& item : given.toArray()) {
            values.append(ValueOfOleVariant(item));
        }
    } else {
        values.append(ValueOfOleVariant(given));
    }
    TLocateOptions options = 0;
    if (caseInsensitive) {
        options |= loCaseInsensitive;
    }
    if (partialKey) {
        options |= loPartialKey;
    }
    // What the data set found is the answer: a record found without regard
    // to case or by the beginning of its key is found all the same.
    return dataSet->Locate(keyFields, values, options);
}

// Empty when there is no position to remember: the data set is gone, closed or without records.
// Assigning that empty text back is ignored by SetBookmark, so a script can save and restore the
// position without testing for these cases.
QString TCDataset::Bookmark() const
{
    TDataSet* dataSet = DataSet();
    if (!dataSet || !dataSet->Active() || dataSet->IsEmpty()) {
        return QString();
    }
    return BookmarkText(dataSet->GetBookmark());
}

void TCDataset::SetBookmark(const QString& text)
{
    TDataSet* dataSet = DataSet();
    if (!dataSet || text.isEmpty()) {
        return;
    }
    // The text is decoded before GotoBookmark is entered, so a malformed one raises its error with
    // the data set still where it was.
    dataSet->GotoBookmark(BookmarkOfText(text));
}

namespace {

using DataSetBody = std::function<OleVariant(TCDataset&, TDataSet&, DispArgs&)>;

// The counterpart of fieldMember for data sets. The body also receives the wrapper, because Locate
// and Bookmark are carried out by TCDataset's own methods and not by the data set directly.
TwinMember<TCDataset> dataSetMember(InvokeKind kind, const char16_t* name, TypeDesc type, DataSetBody body,
    std::optional<OleVariant> named = std::nullopt, std::vector<ParamDesc> params = {})
{
    // As in fieldMember, this has to come before type is moved into the entry.
    OleVariant gone = named.value_or(TwinGoneValue(kind, type));
    return {kind, acName(name), std::move(type), std::move(params),
        [body = std::move(body), gone = std::move(gone)](TCDataset& self, DispArgs& args) {
            TDataSet* dataSet = self.DataSet();
            return dataSet ? body(self, *dataSet, args) : gone;
        }};
}

TwinMember<TCDataset> dataSetGet(const char16_t* name, TypeDesc type, std::function<OleVariant(TDataSet&)> read,
    std::optional<OleVariant> gone = std::nullopt)
{
    return dataSetMember(
        InvokeKind::PropertyGet, name, std::move(type), [read](TCDataset&, TDataSet& d, DispArgs&) { return read(d); },
        std::move(gone));
}

TwinMember<TCDataset> dataSetPut(
    const char16_t* name, TypeDesc type, std::function<void(TCDataset&, TDataSet&, const OleVariant&)> write)
{
    return dataSetMember(
        InvokeKind::PropertyPut, name, std::move(type), [write](TCDataset& w, TDataSet& d, DispArgs& args) {
            write(w, d, args.putValue());
            return OleVariant();
        });
}

// The action gets no arguments and its script call no result. On a data set that is gone, the
// action is not run.
TwinMember<TCDataset> dataSetDo(const char16_t* name, std::function<void(TDataSet&)> action)
{
    return dataSetMember(InvokeKind::Method, name, {}, [action](TCDataset&, TDataSet& d, DispArgs&) {
        action(d);
        return OleVariant();
    });
}

// The table behind a data set; EInvalidCast for any other data set.
TSqlTable& tableOf(TDataSet& dataSet)
{
    // Classes derived from TSqlTable pass as well. The index members go through here, so reading
    // IndexNames of, say, a query raises an error instead of giving an empty list.
    auto* table = dynamic_cast<TSqlTable*>(&dataSet);
    if (!table) {
        RaiseInvalidCast();
    }
    return *table;
}

// Sets every data field of the record being edited to null.
void clearFields(TDataSet& dataSet)
{
    // Checked before the first field is touched, so outside editing the error leaves the record
    // unchanged. The cleared values still have to be posted or cancelled by the caller.
    if (dataSet.State() != dsEdit && dataSet.State() != dsInsert) {
        RaiseNotEditing();
    }
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        TField* field = dataSet.Fields(i);
        if (field->IsData() && !field->ReadOnly()) {
            field->Clear();
        }
    }
}

// The first field whose display name (label, else name) is Name, ignoring ASCII case.
TField* fieldByDisplayName(const TDataSet& dataSet, const QString& name)
{
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        TField* field = dataSet.Fields(i);
        const QString label = field->DisplayLabel();
        // toLower folds Cyrillic letters too, so "Город" finds "город". Comparing the sizes first
        // spares the conversion for labels that cannot match.
        if (label.size() == name.size() && label.toLower() == name.toLower()) {
            return field;
        }
    }
    return nullptr;
}

// Built once, like the list for fields. The "gone" values are chosen for scripts in mid-loop: with
// the data set destroyed, Eof and Bof are true and IsEmpty is true, so a loop running until Eof
// ends instead of going on forever.
const TwinMembers<TCDataset>& dataSetMembers()
{
    static const TwinMembers<TCDataset> members = [] {
        const TypeDesc text(varOleStr);
        const TypeDesc integer(varInteger);
        const TypeDesc boolean(varBoolean);
        const TypeDesc field = TwinInterfaceType("IField");
        const OleVariant none {ComPtr<IDispatch>()};
        using K = InvokeKind;
        TwinMembers<TCDataset> m {
            dataSetGet(u"FieldCount", integer, [](TDataSet& d) { return OleVariant(std::int32_t(d.FieldCount())); }),
            dataSetMember(K::PropertyGet, u"Fields", field,
                [](TCDataset&, TDataSet& d, DispArgs& args) {
                    // Counts from 0: with 3 fields, 0 to 2 are valid, and -1 or 3 raises the list
                    // error. A data set that is gone gives an empty interface before the index is
                    // looked at.
                    const std::int32_t index = args[0].toInt();
                    if (index < 0 || index >= d.FieldCount()) {
                        throw EListError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
                    }
                    return OleVariant(FieldWrapper(d.Fields(index)));
                },
                none, {TwinParam(u"Index", integer)}),
            dataSetDo(u"Append", [](TDataSet& d) { d.Append(); }),
            dataSetDo(u"Cancel", [](TDataSet& d) { d.Cancel(); }),
            dataSetDo(u"CheckBrowseMode", [](TDataSet& d) { d.CheckBrowseMode(); }),
            dataSetDo(u"ClearFields", clearFields),
            dataSetDo(u"Close", [](TDataSet& d) { d.Close(); }),
            dataSetDo(u"Delete", [](TDataSet& d) { d.Delete(); }),
            dataSetDo(u"DisableControls", [](TDataSet& d) { d.DisableControls(); }),
            dataSetDo(u"Edit", [](TDataSet& d) { d.Edit(); }),
            dataSetDo(u"EnableControls", [](TDataSet& d) { d.EnableControls(); }),
            dataSetMember(K::Method, u"FindField", field,
                [](TCDataset&, TDataSet& d, DispArgs& args) {
                    return FieldWrapperOrNone(d.FindField(args[0].toString()));
                },
                none, {TwinParam(u"Name", text)}),
            dataSetDo(u"First", [](TDataSet& d) { d.First(); }),
            dataSetDo(u"Insert", [](TDataSet& d) { d.Insert(); }),
            dataSetGet(
                u"IsEmpty", boolean, [](TDataSet& d) { return OleVariant(d.IsEmpty()); }, OleVariant(true)),
            // Every data set here numbers its records.
            dataSetGet(u"IsSequenced", boolean, [](TDataSet&) { return OleVariant(true); }),
            dataSetDo(u"Last", [](TDataSet& d) { d.Last(); }),
            dataSetMember(K::Method, u"Locate", boolean,
                [](TCDataset& w, TDataSet&, DispArgs& args) {
                    return OleVariant(w.Locate(args[0].toString(), args[1], args[2].toBool(), args[3].toBool()));
                },
                OleVariant(false),
                {TwinParam(u"KeyFields", text), TwinParam(u"KeyValues", TypeDesc(varVariant)),
                    TwinParam(u"CaseInsensitive", boolean), TwinParam(u"PartialKey", boolean)}),
            dataSetMember(K::Method, u"MoveBy", integer,
                [](TCDataset&, TDataSet& d, DispArgs& args) {
                    return OleVariant(std::int32_t(d.MoveBy(args[0].toInt())));
                },
                OleVariant(std::int32_t(0)), {TwinParam(u"Distance", integer)}),
            dataSetDo(u"Next", [](TDataSet& d) { d.Next(); }),
            dataSetDo(u"Open", [](TDataSet& d) { d.Open(); }),
            dataSetDo(u"Post", [](TDataSet& d) { d.Post(); }),
            dataSetDo(u"Prior", [](TDataSet& d) { d.Prior(); }),
            dataSetDo(u"Refresh", [](TDataSet& d) { d.Refresh(); }),
            dataSetGet(
                u"Bof", boolean, [](TDataSet& d) { return OleVariant(d.Bof()); }, OleVariant(true)),
            dataSetMember(K::PropertyGet, u"Bookmark", text,
                [](TCDataset& w, TDataSet&, DispArgs&) { return OleVariant(w.Bookmark()); }),
            dataSetPut(
                u"Bookmark", text, [](TCDataset& w, TDataSet&, const OleVariant& v) { w.SetBookmark(v.toString()); }),
            dataSetGet(u"CanModify", boolean, [](TDataSet& d) { return OleVariant(d.CanModify()); }),
            dataSetGet(
                u"Eof", boolean, [](TDataSet& d) { return OleVariant(d.Eof()); }, OleVariant(true)),
            dataSetGet(u"RecordCount", integer, [](TDataSet& d) { return OleVariant(std::int32_t(d.RecordCount())); }),
            // Record numbers count from 1, as scripts know them; 0 without records.
            dataSetGet(u"RecNo", integer,
                [](TDataSet& d) { return OleVariant(std::int32_t(d.Active() && !d.IsEmpty() ? d.RecNo() + 1 : 0)); }),
            dataSetPut(u"RecNo", integer,
                [](TCDataset&, TDataSet& d, const OleVariant& v) {
                    // Turns the script's number, counted from 1, into the inner one, counted from
                    // 0, and moves by the difference: at record 3 (inner 2), assigning 10 gives
                    // target 9 and a move of 7. The sum is done in 64 bits because the lowest
                    // 32-bit number minus 1 would overflow, and the distance is clamped to what
                    // MoveBy can take.
                    const std::int64_t target = std::int64_t(v.toInt()) - 1;
                    d.MoveBy(int(std::clamp<std::int64_t>(target - d.RecNo(), INT_MIN, INT_MAX)));
                }),
            dataSetGet(u"Filter", text, [](TDataSet& d) { return OleVariant(d.Filter()); }),
            dataSetPut(
                u"Filter", text, [](TCDataset&, TDataSet& d, const OleVariant& v) { d.SetFilter(v.toString()); }),
            dataSetGet(u"Filtered", boolean, [](TDataSet& d) { return OleVariant(d.Filtered()); }),
            dataSetPut(
                u"Filtered", boolean, [](TCDataset&, TDataSet& d, const OleVariant& v) { d.SetFiltered(v.toBool()); }),
            dataSetGet(u"Active", boolean, [](TDataSet& d) { return OleVariant(d.Active()); }),
            dataSetPut(
                u"Active", boolean, [](TCDataset&, TDataSet& d, const OleVariant& v) { d.SetActive(v.toBool()); }),
            dataSetMember(K::Method, u"FieldByDisplayName", field,
                [](TCDataset&, TDataSet& d, DispArgs& args) {
                    return FieldWrapperOrNone(fieldByDisplayName(d, args[0].toString()));
                },
                none, {TwinParam(u"Name", text)}),
            dataSetGet(u"IndexNames", text, [](TDataSet& d) { return OleVariant(tableOf(d).IndexNames().join(u';')); }),
            dataSetGet(u"IndexName", text, [](TDataSet& d) { return OleVariant(tableOf(d).IndexName()); }),
            dataSetPut(u"IndexName", text,
                [](TCDataset&, TDataSet& d, const OleVariant& v) {
                    // Fetched outside the try block, so the error for a data set that is no table
                    // reaches the script.
                    TSqlTable& table = tableOf(d);
                    const QString name = v.toString();
                    try {
                        // The text is first tried as a list of fields and, if the table refuses
                        // it, as the name of an index. A text that would fit both therefore counts
                        // as fields. An error from the second attempt goes on to the caller.
                        table.SetIndexFieldNames(name);
                    } catch (const Exception&) {
                        table.SetIndexName(name);
                    }
                }),
        };
        return m;
    }();
    return members;
}

} // namespace

// Made once at the first call and shared by all data set wrappers, from the same list that
// Describe uses.
const DispatchTable<TCDataset>& TCDataset::dispatchTable()
{
    static const DispatchTable<TCDataset> table = [] {
        std::vector<DispatchBinding<TCDataset>> bindings;
        BindTwin(bindings, dataSetMembers());
        return DispatchTable<TCDataset>(databasesTypeLib(), IDataset::iid(), bindings);
    }();
    return table;
}

// Adds the data set interface to the type library. DescribeTwin takes names, types and parameters
// from dataSetMembers, so a changed entry there changes both the description and the calls.
void TCDataset::Describe(TypeLibBuilder& lib)
{
    InterfaceBuilder builder = lib.addInterface(acName(u"IDataset"), IDataset::iid(), acName(u"Набор данных"));
    DescribeTwin(builder, dataSetMembers());
}

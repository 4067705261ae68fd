#pragma once

// Published-property text storage: chosen published properties (Q_PROPERTYs)
// of the components on a form are saved as text values and read back through
// a pair of callbacks that decide where the text lives; the form-state
// storage puts it in the registry.
//
// A property is chosen by a line "Component.Property" of a stored list; each
// line stays bound to its component (a QObject found by its objectName among
// the form's descendants), so a rename of the component keeps the line valid.
// The value of the line Grid.Color is named Grid_Color; an object property
// Grid.Font stores the object's own properties as Grid_FontName,
// Grid_FontSize, ...
//
// Text forms by kind: integers in decimal, characters as the one character,
// enumerations and Booleans by the value's name ("True"), floats in the
// general format (7 significant digits for float, 15 for double) with the
// library's decimal separator, strings as they are, sets (flags) as
// "[Name1,Name2]". Texts are trimmed of blanks and control characters both
// ways. Loading never raises for a single property.

#include <QList>
#include <QMetaProperty>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// The kinds of published properties, as the run-time type information names them.
enum TTypeKind {
    tkUnknown,
    tkInteger,
    tkChar,
    tkEnumeration,
    tkFloat,
    tkString,
    tkSet,
    tkClass,
    tkMethod,
    tkWChar,
    tkLString,
    tkWString,
    tkVariant,
    tkArray,
    tkRecord,
    tkInterface,
    tkInt64,
    tkDynArray,
    tkUString,
};

// A set of kinds, one bit per kind.
using TTypeKinds = std::uint32_t;
constexpr TTypeKinds typeKind(TTypeKind kind)
{
    return TTypeKinds(1) << kind;
}
// Every kind but method and unknown: what the library always asks for.
inline constexpr TTypeKinds tkProperties
    = ((TTypeKinds(1) << (tkUString + 1)) - 1) & ~typeKind(tkMethod) & ~typeKind(tkUnknown);

// The kind of a property: Booleans and Q_ENUMs are enumerations, Q_FLAGs sets,
// pointers to QObjects classes, qint64 and quint64 64-bit integers, QString
// Unicode strings, QByteArray ANSI strings, QVariant variants, lists dynamic
// arrays, other value types records.
TTypeKind PropertyKind(const QMetaProperty& property);

// The published properties of one object's class restricted to a set of
// kinds, sorted by name.
class TPropInfoList
{
public:
    TPropInfoList(const QObject* object, TTypeKinds kinds);

    int Count() const { return int(m_items.size()); }
    const QMetaProperty& Item(int index) const { return m_items.at(index); }
    // The property with exactly that name (case-sensitive); invalid when none.
    QMetaProperty Find(const QString& name) const;

private:
    QList<QMetaProperty> m_items;
};

// A line "Component.Property" with the component it is bound to.
struct TStoredItem
{
    QString text;
    QPointer<QObject> object;
};
using TStoredList = QList<TStoredItem>;

class TPropsStorage
{
public:
    using TReadStringEvent = std::function<QString(const QString& section, const QString& item, const QString& def)>;
    using TWriteStringEvent = std::function<void(const QString& section, const QString& item, const QString& value)>;

    TPropsStorage();
    virtual ~TPropsStorage();

    QObject* AObject() const { return m_object; }
    void SetAObject(QObject* object) { m_object = object; }
    const QString& Prefix() const { return m_prefix; }
    void SetPrefix(const QString& prefix) { m_prefix = prefix; }
    const QString& Section() const { return m_section; }
    void SetSection(const QString& section) { m_section = section; }
    const TReadStringEvent& OnReadString() const { return m_onReadString; }
    void SetOnReadString(TReadStringEvent handler) { m_onReadString = std::move(handler); }
    const TWriteStringEvent& OnWriteString() const { return m_onWriteString; }
    void SetOnWriteString(TWriteStringEvent handler) { m_onWriteString = std::move(handler); }

    // The caller sets the section and the callbacks first. Both bring the
    // list up to date with the form's component names before they start.
    void LoadProperties(QObject* form, TStoredList& storedList);
    void StoreProperties(QObject* form, TStoredList& storedList);

    // One property of AObject; an invalid property does nothing. Loading
    // swallows every failure and leaves the property as it was; storing
    // raises what the write callback raises.
    void LoadAnyProperty(const QMetaProperty& property);
    void StoreAnyProperty(const QMetaProperty& property);

protected:
    virtual QString ReadString(const QString& section, const QString& item, const QString& def);
    virtual void WriteString(const QString& section, const QString& item, const QString& value);
    virtual QString GetItemName(const QString& propName);
    // A storage for a nested object, with the same callbacks.
    virtual std::unique_ptr<TPropsStorage> CreateStorage();

private:
    std::unique_ptr<TPropsStorage> nestedStorage(QObject* object, const QString& propName);
    template<typename Step> void forEachLine(QObject* form, TStoredList& storedList, Step step);

    QObject* m_object = nullptr;
    QString m_prefix;
    QString m_section;
    TReadStringEvent m_onReadString;
    TWriteStringEvent m_onWriteString;
    // The objects whose properties are being stored above this one, so that
    // an object that refers back to one of them ends the descent.
    QList<const QObject*> m_outer;
};

// From the last line to the first: lines that do not parse go. With fromForm
// each line is bound to the form's component of its name (the form itself
// when it bears that name), and lines whose component is not there go;
// without it each bound line is rewritten with its component's current name,
// and unbound lines go.
void UpdateStoredList(QObject* form, TStoredList& storedList, bool fromForm);

// Splits at the first "."; both parts trimmed and not empty.
bool ParseStoredItem(const QString& item, QString& compName, QString& propName);
// "CompName.PropName"; empty when a part is empty.
QString CreateStoredItem(const QString& compName, const QString& propName);
// The item with another component name; an item that does not parse is kept.
QString ReplaceCompName(const QString& item, const QString& newCompName);

// Words are runs of characters outside the delimiters, counted from 1.
int WordCount(const QString& text, const QString& delimiters);
// The position (from 1) where word n starts; 0 when there is no such word.
int WordPosition(int n, const QString& text, const QString& delimiters);
// Word n; empty beyond the last.
QString ExtractWord(int n, const QString& text, const QString& delimiters);

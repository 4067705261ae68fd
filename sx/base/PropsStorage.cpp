/*
 * Saves chosen properties of a form's components as text and loads them back, through two handlers
 * that read and write a string by section and item name. UpdateStoredList ties
 * "Component.Property" lines to live objects; StoreProperties and LoadProperties then share
 * forEachLine, which sets the current object and prefix and passes on the property found.
 * PropertyKind decides the text form of a value, on which propertyText and setPropertyText have to
 * agree. A property that holds an object is walked by a nested storage with a longer prefix. Lines
 * known only by text need UpdateStoredList with fromForm set first, since lines without an object
 * are dropped.
 */
#include "sx/base/PropsStorage.h"

#include "platform/core/AnsiCodec.h"
#include "sx/base/GeomDefs.h"

#include <QHash>
#include <QMetaEnum>
#include <QMetaObject>
#include <QVariant>

#include <algorithm>
#include <bit>
#include <optional>

namespace {

// Blanks and control characters go at both ends.
QString trimText(const QString& text)
{
    // The limit is code 32, so a no-break space (160) stays. For a text of blanks alone the first
    // loop runs to the end and the result is empty.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 32) {
        ++first;
    }
    while (last > first && text.at(last - 1).unicode() <= 32) {
        --last;
    }
    return text.mid(first, last - first);
}

bool isUnsigned(int typeId)
{
    switch (typeId) {
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

int floatDigits(int typeId)
{
    // Significant decimal digits the type can hold. With 7 a float of 0.1 is written as 0.1; with
    // 15 its widening to double would show as 0.100000001490116.
    return typeId == QMetaType::Float ? 7 : 15;
}

// The members of a set: the keys of single bits, by bit number.
struct SetMember
{
    int ordinal;
    QString name;
    int value;
};

// Keys for zero and for combinations are left out: with A = 1, B = 2 and AB = 3 the members are A
// and B, and a value of 3 is written by these two names.
QList<SetMember> setMembers(const QMetaEnum& enumerator)
{
    QList<SetMember> members;
    for (int i = 0; i < enumerator.keyCount(); ++i) {
        // Unsigned, so that a flag on bit 31, negative as an int, still counts as a single bit.
        const auto value = static_cast<unsigned>(enumerator.value(i));
        if (value == 0 || !std::has_single_bit(value)) {
            continue;
        }
        const int ordinal = std::countr_zero(value);
        // When two keys name the same bit the one declared first stands for it; the other is
        // neither written nor recognised on loading.
        const bool known = std::any_of(
            members.begin(), members.end(), [ordinal](const SetMember& m) { return m.ordinal == ordinal; });
        if (!known) {
            members.append(SetMember {ordinal, QString::fromLatin1(enumerator.key(i)), int(value)});
        }
    }
    std::sort(
        members.begin(), members.end(), [](const SetMember& a, const SetMember& b) { return a.ordinal < b.ordinal; });
    return members;
}

// The text of a property's value; nothing for a kind that is not stored.
std::optional<QString> propertyText(const QObject* object, const QMetaProperty& property, TTypeKind kind)
{
    const QVariant value = property.read(object);
    const int typeId = property.metaType().id();
    switch (kind) {
    case tkInteger:
        return isUnsigned(typeId) ? QString::number(value.toULongLong()) : QString::number(value.toLongLong());
    case tkChar:
        return QString(AnsiCodec::toUnicode(value.value<char>()));
    case tkWChar:
        return QString(value.value<QChar>());
    case tkEnumeration:
        // Asked first because a bool property has no enumerator to take names from.
        if (typeId == QMetaType::Bool) {
            return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        }
        // A value without a key gives an empty text. That matches no key on loading, so the
        // property is then left alone.
        return QString::fromLatin1(property.enumerator().valueToKey(value.toInt()));
    case tkFloat: {
        // QString::number writes a point whatever the locale, which is then exchanged: 2.5 becomes
        // "2,5" where the separator is a comma.
        QString text = QString::number(value.toDouble(), 'g', floatDigits(typeId));
        text.replace(u'.', decimalSeparator());
        return text;
    }
    case tkLString:
        return AnsiCodec::toUnicode(value.toByteArray());
    case tkUString:
        return value.toString();
    case tkSet: {
        // Every member the value can hold, not only the first sixteen, so
        // that what is written can be read back whole.
        const unsigned bits = value.toUInt();
        QStringList names;
        for (const SetMember& member : setMembers(property.enumerator())) {
            if (bits & unsigned(member.value)) {
                names.append(member.name);
            }
        }
        // With members A = 1, B = 2 and C = 4 a value of 5 gives "[A,C]", and 0 gives "[]". Bits
        // without a member are not written.
        return u'[' + names.join(u',') + u']';
    }
    // LongLong values, variants, lists and records end here, and both storing and loading pass
    // over them.
    default:
        return std::nullopt;
    }
}

// Text that can't be understood leaves the property unchanged, with two exceptions: an integer
// becomes 0, and a set is still written from the words that were recognised.
void setPropertyText(QObject* object, const QMetaProperty& property, TTypeKind kind, const QString& text)
{
    const int typeId = property.metaType().id();
    switch (kind) {
    case tkInteger: {
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        property.write(object, QVariant(ok ? number : 0));
        break;
    }
    case tkChar:
        if (!text.isEmpty()) {
            property.write(object, QVariant::fromValue(AnsiCodec::fromUnicode(text.at(0))));
        }
        break;
    case tkWChar:
        if (!text.isEmpty()) {
            property.write(object, QVariant::fromValue(text.at(0)));
        }
        break;
    case tkEnumeration:
        if (typeId == QMetaType::Bool) {
            if (text.compare(u"True", Qt::CaseInsensitive) == 0) {
                property.write(object, true);
            } else if (text.compare(u"False", Qt::CaseInsensitive) == 0) {
                property.write(object, false);
            }
        } else {
            const QMetaEnum enumerator = property.enumerator();
            for (int i = 0; i < enumerator.keyCount(); ++i) {
                if (text.compare(QLatin1String(enumerator.key(i)), Qt::CaseInsensitive) == 0) {
                    property.write(object, enumerator.value(i));
                    break;
                }
            }
        }
        break;
    case tkFloat: {
        // The library's separator only, as the text was written.
        const QChar separator = decimalSeparator();
        // With a comma as separator "2,5" loads as 2.5, while "2.5" is refused here; without this
        // test the replacement below would leave it intact and it would be accepted.
        if (separator != u'.' && text.contains(u'.')) {
            break;
        }
        QString number = text;
        number.replace(separator, u'.');
        bool ok = false;
        const double value = number.toDouble(&ok);
        if (ok) {
            property.write(object, value);
        }
        break;
    }
    case tkLString:
        property.write(object, AnsiCodec::fromUnicode(text));
        break;
    case tkUString:
        property.write(object, text);
        break;
    case tkSet: {
        static const QString delimiters = QStringLiteral(" ,[]");
        const QList<SetMember> members = setMembers(property.enumerator());
        unsigned bits = 0;
        // Brackets, commas and blanks all separate, so "[A, C]" yields the words A and C, whose
        // bits 1 and 4 combine to 5. Unknown words add nothing.
        for (int n = 1, count = WordCount(text, delimiters); n <= count; ++n) {
            const QString word = ExtractWord(n, text, delimiters);
            for (const SetMember& member : members) {
                if (member.ordinal < 32 && word.compare(member.name, Qt::CaseInsensitive) == 0) {
                    bits |= unsigned(member.value);
                    break;
                }
            }
        }
        // Written even when no word matched: "[]" has to clear the set.
        property.write(object, int(bits));
        break;
    }
    default:
        break;
    }
}

QObject* findComponent(QObject* form, const QString& name)
{
    if (form == nullptr) {
        return nullptr;
    }
    // A line may name the form itself, which findChild would miss, as it searches only below the
    // object it is called on.
    if (form->objectName() == name) {
        return form;
    }
    return form->findChild<QObject*>(name);
}

bool isDelimiterOf(QChar c, const QString& delimiters)
{
    return delimiters.contains(c);
}

} // namespace

// ---------------------------------------------------------------------------
// Kinds and property lists

TTypeKind PropertyKind(const QMetaProperty& property)
{
    if (!property.isValid()) {
        return tkUnknown;
    }
    // Has to come before the enumeration test, because a flag property answers true to isEnumType
    // as well.
    if (property.isFlagType()) {
        return tkSet;
    }
    if (property.isEnumType()) {
        return tkEnumeration;
    }
    const QMetaType type = property.metaType();
    if (type.flags() & QMetaType::PointerToQObject) {
        return tkClass;
    }
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return tkInteger;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return tkInt64;
    case QMetaType::Char:
        return tkChar;
    case QMetaType::QChar:
        return tkWChar;
    // Treated as an enumeration whose names are True and False; propertyText and setPropertyText
    // tell it apart by its type id.
    case QMetaType::Bool:
        return tkEnumeration;
    case QMetaType::Float:
    case QMetaType::Double:
        return tkFloat;
    case QMetaType::QString:
        return tkUString;
    case QMetaType::QByteArray:
        return tkLString;
    case QMetaType::QVariant:
        return tkVariant;
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
    case QMetaType::QByteArrayList:
        return tkDynArray;
    case QMetaType::UnknownType:
        return tkUnknown;
    default:
        return tkRecord;
    }
}

// Collects the properties, inherited ones included, whose kind is in the given mask. A null object
// gives an empty list.
TPropInfoList::TPropInfoList(const QObject* object, TTypeKinds kinds)
{
    if (object == nullptr) {
        return;
    }
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (kinds & typeKind(PropertyKind(property))) {
            m_items.append(property);
        }
    }
    // Byte order, so capitals sort before small letters. Stable, so equal names keep the order of
    // the meta-object, where inherited properties come first.
    std::stable_sort(m_items.begin(), m_items.end(),
        [](const QMetaProperty& a, const QMetaProperty& b) { return qstrcmp(a.name(), b.name()) < 0; });
}

// The match is exact, letter case included. When nothing matches the result is an invalid
// property, which StoreAnyProperty and LoadAnyProperty ignore.
QMetaProperty TPropInfoList::Find(const QString& name) const
{
    const QByteArray key = name.toLatin1();
    for (const QMetaProperty& property : m_items) {
        if (key == property.name()) {
            return property;
        }
    }
    return QMetaProperty();
}

// ---------------------------------------------------------------------------
// Storage

TPropsStorage::TPropsStorage() = default;
TPropsStorage::~TPropsStorage() = default;

QString TPropsStorage::ReadString(const QString& section, const QString& item, const QString& def)
{
    // Without a handler the answer is empty, not def. LoadAnyProperty would then work from an
    // empty text, so a handler has to be set before loading.
    return m_onReadString ? m_onReadString(section, item, def) : QString();
}

void TPropsStorage::WriteString(const QString& section, const QString& item, const QString& value)
{
    if (m_onWriteString) {
        m_onWriteString(section, item, value);
    }
}

QString TPropsStorage::GetItemName(const QString& propName)
{
    return m_prefix + propName;
}

// Passes on the two handlers only; nestedStorage fills in the object, prefix, section and chain of
// outer objects.
std::unique_ptr<TPropsStorage> TPropsStorage::CreateStorage()
{
    auto storage = std::make_unique<TPropsStorage>();
    storage->m_onReadString = m_onReadString;
    storage->m_onWriteString = m_onWriteString;
    return storage;
}

// Prepares a storage for an object held by a property. It answers null for no object, and for one
// already being walked, either the current object or one around it: a child whose property points
// back to its owner would otherwise recurse without end.
std::unique_ptr<TPropsStorage> TPropsStorage::nestedStorage(QObject* object, const QString& propName)
{
    if (object == nullptr || object == m_object || m_outer.contains(object)) {
        return nullptr;
    }
    std::unique_ptr<TPropsStorage> storage = CreateStorage();
    storage->m_object = object;
    // No separator is added: prefix "Edit1_" and property Font give "Edit1_Font", so the nested
    // Size is kept under "Edit1_FontSize".
    storage->m_prefix = m_prefix + propName;
    storage->m_section = m_section;
    storage->m_outer = m_outer;
    storage->m_outer.append(m_object);
    return storage;
}

void TPropsStorage::StoreAnyProperty(const QMetaProperty& property)
{
    if (!property.isValid() || m_object == nullptr) {
        return;
    }
    const QString name = QString::fromLatin1(property.name());
    const TTypeKind kind = PropertyKind(property);
    if (kind == tkClass) {
        QObject* child = qvariant_cast<QObject*>(property.read(m_object));
        std::unique_ptr<TPropsStorage> nested = nestedStorage(child, name);
        if (!nested) {
            return;
        }
        const TPropInfoList properties(child, tkProperties);
        for (int i = 0; i < properties.Count(); ++i) {
            nested->StoreAnyProperty(properties.Item(i));
        }
        // The object property also gets an empty item under its own name, after its parts. Loading
        // goes straight to the parts and does not read it.
        WriteString(m_section, GetItemName(name), QString());
        return;
    }
    const std::optional<QString> text = propertyText(m_object, property, kind);
    if (text) {
        WriteString(m_section, GetItemName(name), trimText(*text));
    }
}

void TPropsStorage::LoadAnyProperty(const QMetaProperty& property)
{
    if (!property.isValid() || m_object == nullptr) {
        return;
    }
    try {
        const QString name = QString::fromLatin1(property.name());
        const TTypeKind kind = PropertyKind(property);
        if (kind == tkClass) {
            QObject* child = qvariant_cast<QObject*>(property.read(m_object));
            std::unique_ptr<TPropsStorage> nested = nestedStorage(child, name);
            if (!nested) {
                return;
            }
            const TPropInfoList properties(child, tkProperties);
            for (int i = 0; i < properties.Count(); ++i) {
                nested->LoadAnyProperty(properties.Item(i));
            }
            return;
        }
        // Serves twice: no text means the kind is not stored, and otherwise the present value
        // becomes the default, so an item the handler doesn't find can keep the property as it is.
        const std::optional<QString> current = propertyText(m_object, property, kind);
        if (!current) {
            return;
        }
        const QString text = trimText(ReadString(m_section, GetItemName(name), *current));
        setPropertyText(m_object, property, kind, text);
    } catch (...) {
        // One property that does not load leaves the others to load.
    }
}

// Runs step for each usable line with m_object and m_prefix set to its component, the state that
// the two property methods work from. The list is the caller's own and is changed: names are
// refreshed and lines without an object removed.
template<typename Step> void TPropsStorage::forEachLine(QObject* form, TStoredList& storedList, Step step)
{
    UpdateStoredList(form, storedList, false);
    // The property lists go by class: two components may share a name, never
    // a class's properties with another class.
    QHash<const QMetaObject*, std::shared_ptr<TPropInfoList>> lists;
    try {
        for (const TStoredItem& item : storedList) {
            if (item.object && !lists.contains(item.object->metaObject())) {
                lists.insert(item.object->metaObject(), std::make_shared<TPropInfoList>(item.object, tkProperties));
            }
        }
    } catch (...) {
        // The lists are all built before the first step, so a failure here leaves every property
        // untouched.
        return;
    }
    for (const TStoredItem& item : storedList) {
        QString compName;
        QString propName;
        // A component without a name had its text emptied by the update above, and such a line is
        // skipped here.
        if (!ParseStoredItem(item.text, compName, propName) || !item.object) {
            continue;
        }
        m_object = item.object;
        // Caption of Button1 is thus kept under "Button1_Caption".
        m_prefix = compName + u'_';
        step(lists.value(item.object->metaObject())->Find(propName));
    }
}

void TPropsStorage::LoadProperties(QObject* form, TStoredList& storedList)
{
    forEachLine(form, storedList, [this](const QMetaProperty& property) { LoadAnyProperty(property); });
}

void TPropsStorage::StoreProperties(QObject* form, TStoredList& storedList)
{
    forEachLine(form, storedList, [this](const QMetaProperty& property) { StoreAnyProperty(property); });
}

// ---------------------------------------------------------------------------
// Stored lists

void UpdateStoredList(QObject* form, TStoredList& storedList, bool fromForm)
{
    // Backwards, so that removing a line doesn't shift those still to be visited.
    for (qsizetype i = storedList.size() - 1; i >= 0; --i) {
        TStoredItem& item = storedList[i];
        QString compName;
        QString propName;
        if (!ParseStoredItem(item.text, compName, propName)) {
            storedList.removeAt(i);
            continue;
        }
        if (fromForm) {
            // Here the text leads and the object is looked up; a null form finds nothing and so
            // empties the list.
            QObject* component = findComponent(form, compName);
            if (component == nullptr) {
                storedList.removeAt(i);
            } else {
                item.object = component;
            }
        } else if (item.object) {
            // Here the object leads: if it has been renamed since, the line takes over its present
            // name.
            item.text = ReplaceCompName(item.text, item.object->objectName());
        } else {
            storedList.removeAt(i);
        }
    }
}

bool ParseStoredItem(const QString& item, QString& compName, QString& propName)
{
    // Only the first point splits: "Panel1.Font.Size" gives Panel1 and "Font.Size". Blanks around
    // either part are dropped, and both outputs are set even when an empty part makes the answer
    // false.
    const qsizetype point = item.indexOf(u'.');
    if (point < 0) {
        return false;
    }
    compName = item.left(point).trimmed();
    propName = item.mid(point + 1).trimmed();
    return !compName.isEmpty() && !propName.isEmpty();
}

QString CreateStoredItem(const QString& compName, const QString& propName)
{
    if (compName.isEmpty() || propName.isEmpty()) {
        return QString();
    }
    return compName + u'.' + propName;
}

QString ReplaceCompName(const QString& item, const QString& newCompName)
{
    QString compName;
    QString propName;
    if (!ParseStoredItem(item, compName, propName)) {
        // A line that can't be split comes back unchanged, whereas an empty new name gives an
        // empty result.
        return item;
    }
    return CreateStoredItem(newCompName, propName);
}

// ---------------------------------------------------------------------------
// Words

int WordCount(const QString& text, const QString& delimiters)
{
    int count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        // Runs of delimiters count as one, and those at the ends add nothing: "[A, C]" has two
        // words, "[]" none.
        if (isDelimiterOf(c, delimiters)) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

// Finds where the n-th word starts, counted from 1 so that 0 can mean there is none, as it does
// for n below 1 or above the word count. In "[A,C]" word 2 starts at 4.
int WordPosition(int n, const QString& text, const QString& delimiters)
{
    int count = 0;
    bool inWord = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isDelimiterOf(text.at(i), delimiters)) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            if (++count == n) {
                return int(i + 1);
            }
        }
    }
    return 0;
}

QString ExtractWord(int n, const QString& text, const QString& delimiters)
{
    const int start = WordPosition(n, text, delimiters);
    if (start == 0) {
        return QString();
    }
    // Back to a zero-based index. For word 2 of "[A,C]" the start of 4 becomes 3, the scan stops
    // at the bracket at 4, and one character is taken.
    qsizetype end = start - 1;
    while (end < text.size() && !isDelimiterOf(text.at(end), delimiters)) {
        ++end;
    }
    return text.mid(start - 1, end - (start - 1));
}

/*
 * Keeps a moving window of fetched row pages around a cursor and builds fields, bookmarks,
 * searching, filtering and editing on top of it. A derived source supplies and stores rows through
 * FetchAfter, FetchBefore, SeekKey and the Apply methods, while navigation steps through the pages
 * and fetches more at their edges. Reads go from TField to FieldValue, which picks the edit copy,
 * the window row or the calculated values. Events run from the data set through its sources to
 * their links. Code that moves the cursor must clear m_calcValid, and navigation such as First or
 * MoveBy first posts a pending edit through CheckBrowseMode.
 */
#include "sx/databases/DataSets.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// Messages

void RaiseDataSetClosed()
{
    throw EDatabaseError(QStringLiteral("Операция невозможна: набор данных закрыт"));
}

void RaiseNotEditing()
{
    throw EDatabaseError(QStringLiteral("Набор данных не находится в режиме редактирования или вставки"));
}

void RaiseFieldNotFound(const QString& name)
{
    throw EDatabaseError(QStringLiteral("Поле '%1' не найдено").arg(name));
}

void RaiseReadOnly()
{
    throw EDatabaseError(QStringLiteral("Невозможно изменить набор данных, открытый только для чтения"));
}

void RaiseInvalidBookmark()
{
    throw EDatabaseError(QStringLiteral("Закладка не указывает на запись набора данных"));
}

namespace {

[[noreturn]] void raiseDataSetOpen()
{
    throw EDatabaseError(QStringLiteral("Операция невозможна: набор данных открыт"));
}

// The message quotes the whole filter text and not the place where parsing stopped, so the parser
// can raise it from any depth without passing a position.
[[noreturn]] void raiseFilterError(const QString& text)
{
    throw EDatabaseError(QStringLiteral("Ошибка в выражении фильтра: %1").arg(text));
}

bool isNumeric(const QVariant& value)
{
    // Booleans count as numbers, so true compares equal to 1. Code that must keep them apart, as
    // KeyBookmark does, has to test for Bool before it calls this.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool isText(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

// Three-way comparison of two field values the way Locate and filters see
// them: numbers as numbers, texts as texts (with the case rule), the rest by
// their text.
int compareValues(const QVariant& a, const QVariant& b, Qt::CaseSensitivity cs)
{
    if (isNumeric(a) && isNumeric(b)) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // With one number and one text, the text is tried as a number first: 10 against "9.5" gives 1,
    // although as texts "10" would sort before "9.5". Two texts never come this way, so "10"
    // against "9" is decided by characters. A text that is no number falls through to the text
    // comparison.
    if (isNumeric(a) != isNumeric(b)) {
        bool ok = false;
        const double other = (isNumeric(a) ? b : a).toString().toDouble(&ok);
        if (ok) {
            const double x = isNumeric(a) ? a.toDouble() : other;
            const double y = isNumeric(a) ? other : b.toDouble();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    }
    const int c = QString::compare(a.toString(), b.toString(), cs);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QDateTime textDateTime(const QString& text)
{
    QDateTime value = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!value.isValid()) {
        QString iso = text;
        // The date part "yyyy-MM-dd" fills positions 0 to 9, so a blank at position 10 is the
        // separator before the time and is replaced by the ISO "T". The size check comes first
        // because a bare date of ten characters has no position 10.
        if (iso.size() > 10 && iso.at(10) == QLatin1Char(' ')) {
            iso[10] = QLatin1Char('T');
        }
        value = QDateTime::fromString(iso, Qt::ISODateWithMs);
    }
    return value;
}

// The stored value seen through the field's type: drivers that keep dates
// and Booleans as texts or integers give them back as such.
QVariant typedValue(const QVariant& raw, TFieldType type)
{
    // Typed nulls and invalid values both become one empty QVariant, so nothing below has to
    // convert a null.
    if (raw.isNull()) {
        return QVariant();
    }
    switch (type) {
    case ftDate:
        if (isText(raw)) {
            const QString text = raw.toString();
            // Only the first ten characters are read, so "2024-05-01 10:20:30" still gives the
            // date 2024-05-01. A text that does not parse is handed back unchanged, here and for
            // times, so the user sees what is stored and not a null.
            QDate date = QDate::fromString(text.left(10), Qt::ISODate);
            return date.isValid() ? QVariant(date) : raw;
        }
        if (raw.typeId() == QMetaType::QDateTime) {
            return raw.toDateTime().date();
        }
        return raw;
    case ftTime:
        if (isText(raw)) {
            QTime time = QTime::fromString(raw.toString(), Qt::ISODateWithMs);
            return time.isValid() ? QVariant(time) : raw;
        }
        return raw;
    case ftDateTime:
        if (isText(raw)) {
            const QDateTime value = textDateTime(raw.toString());
            return value.isValid() ? QVariant(value) : raw;
        }
        return raw;
    case ftBoolean:
        return raw.typeId() == QMetaType::Bool ? raw : QVariant(raw.toLongLong() != 0);
    default:
        return raw;
    }
}

// The most key values ReadBookmark accepts, checked before its loop so that a damaged count cannot
// drive it.
constexpr int MaxBookmarkValues = 64;

void appendInt32(QByteArray& bytes, std::int32_t value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 4);
}

// Walks the bytes of a bookmark from front to back. Every read goes through take, so the bounds
// check there covers the number readers too, and running past the end raises the bookmark error.
// It holds a reference, so the bytes must outlive the reader.
class BookmarkReader
{
public:
    explicit BookmarkReader(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }
    const char* take(qsizetype count)
    {
        // The count is compared with what is left rather than added to the offset, so a huge count
        // cannot overflow. A negative count, possible when a stored length is damaged, is refused
        // as well.
        if (count < 0 || count > m_bytes.size() - m_offset) {
            RaiseInvalidBookmark();
        }
        const char* data = m_bytes.constData() + m_offset;
        m_offset += count;
        return data;
    }
    std::uint8_t byte() { return std::uint8_t(*take(1)); }
    std::int32_t int32() { return qFromLittleEndian<std::int32_t>(take(4)); }
    std::int64_t int64() { return qFromLittleEndian<std::int64_t>(take(8)); }
    bool atEnd() const { return m_offset == m_bytes.size(); }

private:
    const QByteArray& m_bytes;
    qsizetype m_offset = 0;
};

} // namespace

// ---------------------------------------------------------------------------
// Bookmarks

TBookmark PositionBookmark(std::int64_t position)
{
    // Layout: the kind byte 1, then the position as eight little-endian bytes, nine bytes in all.
    // ReadBookmark relies on exactly this length.
    QByteArray bytes(1, char(1));
    char buffer[8];
    qToLittleEndian(position, buffer);
    bytes.append(buffer, 8);
    return bytes;
}

// Writes the kind byte 2, the number of values, then for each value a tag byte and its data. A key
// of the single integer 7 takes 14 bytes: 1 for the kind, 4 for the count, 1 for the tag and 8 for
// the number. The tags must stay in step with the switch in ReadBookmark.
TBookmark KeyBookmark(const QList<QVariant>& key)
{
    QByteArray bytes(1, char(2));
    appendInt32(bytes, std::int32_t(key.size()));
    for (const QVariant& value : key) {
        if (value.isNull()) {
            bytes.append(char(0));
        } else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
            bytes.append(char(2));
            char buffer[8];
            qToLittleEndian(value.toDouble(), buffer);
            bytes.append(buffer, 8);
        } else if (value.typeId() == QMetaType::Bool) {
            // Doubles and Booleans are handled ahead of the isNumeric branch because isNumeric
            // accepts them too; behind it they would be written as integers, and 2.5 would lose
            // its fraction.
            bytes.append(char(3));
            bytes.append(char(value.toBool() ? 1 : 0));
        } else if (isNumeric(value)) {
            bytes.append(char(1));
            char buffer[8];
            qToLittleEndian(value.toLongLong(), buffer);
            bytes.append(buffer, 8);
        } else if (value.typeId() == QMetaType::QByteArray) {
            const QByteArray data = value.toByteArray();
            bytes.append(char(5));
            appendInt32(bytes, std::int32_t(data.size()));
            bytes.append(data);
        } else {
            const QString text = value.toString();
            bytes.append(char(4));
            // The length counts UTF-16 units and not bytes, so the reader takes twice as many
            // bytes as this number.
            appendInt32(bytes, std::int32_t(text.size()));
            for (QChar c : text) {
                char buffer[2];
                qToLittleEndian(c.unicode(), buffer);
                bytes.append(buffer, 2);
            }
        }
    }
    return bytes;
}

// Decodes a bookmark and returns its kind: 1 fills position and leaves key empty, 2 fills key and
// leaves position untouched. An empty, cut off or overlong bookmark, an unknown kind or tag, or a
// negative position raises the bookmark error.
int ReadBookmark(const TBookmark& bookmark, std::int64_t& position, QList<QVariant>& key)
{
    BookmarkReader reader(bookmark);
    const std::uint8_t kind = reader.byte();
    key.clear();
    if (kind == 1) {
        position = reader.int64();
        if (position < 0 || !reader.atEnd()) {
            RaiseInvalidBookmark();
        }
        return 1;
    }
    if (kind != 2) {
        RaiseInvalidBookmark();
    }
    const std::int32_t count = reader.int32();
    if (count < 1 || count > MaxBookmarkValues) {
        RaiseInvalidBookmark();
    }
    for (std::int32_t i = 0; i < count; ++i) {
        switch (reader.byte()) {
        case 0:
            key.append(QVariant());
            break;
        case 1:
            key.append(QVariant(qlonglong(reader.int64())));
            break;
        case 2:
            key.append(QVariant(qFromLittleEndian<double>(reader.take(8))));
            break;
        case 3:
            key.append(QVariant(reader.byte() != 0));
            break;
        case 4: {
            const std::int32_t units = reader.int32();
            const char* data = reader.take(qsizetype(units) * 2); // checked before anything is made
            QString text(units, Qt::Uninitialized);
            qFromLittleEndian<char16_t>(data, units, text.data());
            key.append(text);
            break;
        }
        case 5: {
            const std::int32_t size = reader.int32();
            key.append(QByteArray(reader.take(size), size));
            break;
        }
        default:
            RaiseInvalidBookmark();
        }
    }
    // Left-over bytes mean the bookmark was not written by KeyBookmark in this layout, so it is
    // refused rather than read in part.
    if (!reader.atEnd()) {
        RaiseInvalidBookmark();
    }
    return 2;
}

// Blanks around a name and empty parts are dropped: "ID; NAME;" gives ID and NAME, and an empty
// text gives an empty list.
QStringList SplitFieldNames(const QString& names)
{
    QStringList result;
    for (const QString& part : names.split(QLatin1Char(';'))) {
        const QString name = part.trimmed();
        if (!name.isEmpty()) {
            result.append(name);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Filter parser

namespace {

// A recursive-descent parser with one method per level of binding: or binds loosest, then and,
// then not, then a comparison or a parenthesis. "A = 1 or B = 2 and not C = 3" becomes Or(A = 1,
// And(B = 2, Not(C = 3))). Each node owns its children, so an error thrown half way frees what was
// built. The text is held by reference and must outlive the parser.
class FilterParser
{
public:
    explicit FilterParser(const QString& text)
        : m_text(text)
    {
    }

    std::unique_ptr<TFilterNode> parse()
    {
        auto node = parseOr();
        skipBlanks();
        // parseOr stops at the first thing it cannot use, so in "A = 1 B" it returns with B
        // unread. Without this check the rest of the filter would be dropped silently.
        if (m_pos != m_text.size()) {
            raiseFilterError(m_text);
        }
        return node;
    }

private:
    void skipBlanks()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace()) {
            ++m_pos;
        }
    }

    // Consumes the word only when it matches whole, ignoring case; otherwise just the blanks
    // before it are skipped and the caller can try something else.
    bool keyword(QLatin1StringView word)
    {
        skipBlanks();
        const qsizetype end = m_pos + word.size();
        if (end > m_text.size()
            || QStringView(m_text).mid(m_pos, word.size()).compare(word, Qt::CaseInsensitive) != 0) {
            return false;
        }
        // A letter, digit or underscore after the word means it is only the start of a longer
        // name: "or" must not match the first two letters of "Order".
        if (end < m_text.size() && (m_text.at(end).isLetterOrNumber() || m_text.at(end) == QLatin1Char('_'))) {
            return false;
        }
        m_pos = end;
        return true;
    }

    std::unique_ptr<TFilterNode> combine(
        TFilterNode::Kind kind, std::unique_ptr<TFilterNode> left, std::unique_ptr<TFilterNode> right)
    {
        auto node = std::make_unique<TFilterNode>();
        node->kind = kind;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    std::unique_ptr<TFilterNode> parseOr()
    {
        auto left = parseAnd();
        // Each further operand takes the tree so far as its left child, so "a or b or c" becomes
        // Or(Or(a, b), c). parseAnd builds its chains the same way.
        while (keyword(QLatin1StringView("or"))) {
            left = combine(TFilterNode::Or, std::move(left), parseAnd());
        }
        return left;
    }

    std::unique_ptr<TFilterNode> parseAnd()
    {
        auto left = parseNot();
        while (keyword(QLatin1StringView("and"))) {
            left = combine(TFilterNode::And, std::move(left), parseNot());
        }
        return left;
    }

    std::unique_ptr<TFilterNode> parseNot()
    {
        if (keyword(QLatin1StringView("not"))) {
            return combine(TFilterNode::Not, parseNot(), nullptr);
        }
        skipBlanks();
        if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char('(')) {
            // m_depth counts the parentheses open at this moment, because it goes down again on
            // each closing one. The 65th nested parenthesis is an error, while any number of
            // groups side by side is accepted.
            if (++m_depth > 64) {
                raiseFilterError(m_text);
            }
            ++m_pos;
            auto node = parseOr();
            skipBlanks();
            if (m_pos >= m_text.size() || m_text.at(m_pos) != QLatin1Char(')')) {
                raiseFilterError(m_text);
            }
            ++m_pos;
            --m_depth;
            return node;
        }
        return parseComparison();
    }

    QString parseName()
    {
        skipBlanks();
        // Brackets allow names with blanks or names that are also keywords, such as [Unit price]
        // or [or]. What stands between them is taken as it is, blanks included.
        if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char('[')) {
            const qsizetype end = m_text.indexOf(QLatin1Char(']'), m_pos);
            if (end < 0) {
                raiseFilterError(m_text);
            }
            const QString name = m_text.mid(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            return name;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && (m_text.at(m_pos).isLetterOrNumber() || m_text.at(m_pos) == QLatin1Char('_'))) {
            ++m_pos;
        }
        if (start == m_pos) {
            raiseFilterError(m_text);
        }
        return m_text.mid(start, m_pos - start);
    }

    std::unique_ptr<TFilterNode> parseComparison()
    {
        auto node = std::make_unique<TFilterNode>();
        node->field = parseName();
        if (keyword(QLatin1StringView("is"))) {
            // The optional "not" is read before "null" is demanded, so "is not null" and "is null"
            // share the check below and anything else after "is" is an error.
            node->kind = keyword(QLatin1StringView("not")) ? TFilterNode::IsNotNull : TFilterNode::IsNull;
            if (!keyword(QLatin1StringView("null"))) {
                raiseFilterError(m_text);
            }
            return node;
        }
        skipBlanks();
        static const struct
        {
            const char* text;
            // The two-character operators must stay ahead of the one-character ones: were "<"
            // tried first, "A <= 5" would match it and leave "= 5" to be read as the value.
            TFilterNode::Op op;
        } ops[] = {{"<>", TFilterNode::Ne}, {"<=", TFilterNode::Le}, {">=", TFilterNode::Ge}, {"=", TFilterNode::Eq},
            {"<", TFilterNode::Lt}, {">", TFilterNode::Gt}};
        bool found = false;
        for (const auto& op : ops) {
            const QLatin1StringView text(op.text);
            if (QStringView(m_text).mid(m_pos).startsWith(text)) {
                node->op = op.op;
                m_pos += text.size();
                found = true;
                break;
            }
        }
        if (!found) {
            raiseFilterError(m_text);
        }
        parseValue(*node);
        return node;
    }

    void parseValue(TFilterNode& node)
    {
        skipBlanks();
        if (m_pos >= m_text.size()) {
            raiseFilterError(m_text);
        }
        if (m_text.at(m_pos) == QLatin1Char('\'')) {
            QString value;
            ++m_pos;
            for (;;) {
                if (m_pos >= m_text.size()) {
                    raiseFilterError(m_text);
                }
                const QChar c = m_text.at(m_pos++);
                if (c == QLatin1Char('\'')) {
                    // A doubled quote inside the text stands for one quote, so 'It''s' gives It's.
                    // A single quote ends the text, and a text that runs to the end of the filter
                    // without one is an error.
                    if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char('\'')) {
                        value.append(c);
                        ++m_pos;
                        continue;
                    }
                    break;
                }
                value.append(c);
            }
            // A star at the end asks for a match on the beginning: 'Iv*' stores Iv with partial
            // set. A star elsewhere in the text stays an ordinary character.
            if (value.endsWith(QLatin1Char('*'))) {
                node.partial = true;
                value.chop(1);
            }
            node.value = value;
            return;
        }
        if (keyword(QLatin1StringView("null"))) {
            // Turns the comparison into a null test, so "A <> null" means the same as "A is not
            // null". Only the unquoted word comes here, as 'null' in quotes was taken as a text
            // above.
            node.kind = node.op == TFilterNode::Ne ? TFilterNode::IsNotNull : TFilterNode::IsNull;
            return;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_text.size()
            && (m_text.at(m_pos).isDigit() || m_text.at(m_pos) == QLatin1Char('.')
                || m_text.at(m_pos) == QLatin1Char('-') || m_text.at(m_pos) == QLatin1Char('+')
                || m_text.at(m_pos) == QLatin1Char('e') || m_text.at(m_pos) == QLatin1Char('E'))) {
            ++m_pos;
        }
        const QString number = m_text.mid(start, m_pos - start);
        bool ok = false;
        // The integer reading is tried first so that whole numbers stay exact. "42" becomes an
        // integer, "1e3" fails here and becomes the real number 1000, and an empty run or a text
        // like "1-2" fails both readings and raises the error.
        const qlonglong integer = number.toLongLong(&ok);
        if (ok) {
            node.value = integer;
            return;
        }
        const double real = number.toDouble(&ok);
        if (!ok) {
            raiseFilterError(m_text);
        }
        node.value = real;
    }

    const QString& m_text;
    qsizetype m_pos = 0;
    int m_depth = 0;
};

} // namespace

std::unique_ptr<TFilterNode> ParseFilter(const QString& text)
{
    // A blank filter is no error: the null result stands for no condition, so callers must test
    // for it before using the tree.
    if (text.trimmed().isEmpty()) {
        return nullptr;
    }
    return FilterParser(text).parse();
}

// ---------------------------------------------------------------------------
// TField

TField::TField(TDataSet* dataSet, const QString& name, TFieldType type, TFieldKind kind)
    : m_dataSet(dataSet)
    , m_name(name)
    , m_type(type)
    , m_kind(kind)
{
}

TField::~TField()
{
    // Tells whoever holds this field's address that it is about to go. For data fields this
    // happens each time the data set closes or builds its fields anew.
    if (m_freePeer) {
        m_freePeer->FieldDestroyed(this);
    }
}

QVariant TField::Value() const
{
    return typedValue(m_dataSet->FieldValue(*this), m_type);
}

bool TField::IsNull() const
{
    return m_dataSet->FieldValue(*this).isNull();
}

QString TField::AsString() const
{
    const QVariant value = Value();
    switch (value.typeId()) {
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return value.toString();
    }
}

std::int32_t TField::AsInteger() const
{
    return std::int32_t(Value().toLongLong());
}

std::int64_t TField::AsLargeInt() const
{
    return Value().toLongLong();
}

double TField::AsFloat() const
{
    return Value().toDouble();
}

bool TField::AsBoolean() const
{
    const QVariant value = Value();
    // A text is true only when it is the word "true" in any case. QVariant's own conversion would
    // take any non-empty text except "0" and "false" as true.
    return value.typeId() == QMetaType::QString
        ? value.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        : value.toBool();
}

QDateTime TField::AsDateTime() const
{
    const QVariant value = Value();
    if (value.typeId() == QMetaType::QDate) {
        return value.toDate().startOfDay();
    }
    if (value.typeId() == QMetaType::QTime) {
        // A time alone is placed on 30 December 1899, day zero of the Delphi date scale, so that
        // its date part counts as nothing there.
        return QDateTime(QDate(1899, 12, 30), value.toTime());
    }
    return value.toDateTime();
}

void TField::SetValue(const QVariant& value)
{
    m_dataSet->SetFieldValue(*this, value);
}

// ---------------------------------------------------------------------------
// TDataLink and TDataSource

TDataLink::TDataLink() = default;

TDataLink::~TDataLink()
{
    // Removes this link from the source's list so that the source keeps no dangling pointer. The
    // ActiveChanged call made on the way runs the base version, because the derived part is
    // already destroyed.
    SetDataSource(nullptr);
}

void TDataLink::SetDataSource(TDataSource* source)
{
    if (m_source == source) {
        return;
    }
    if (m_source) {
        std::erase(m_source->m_links, this);
    }
    m_source = source;
    if (m_source) {
        m_source->m_links.push_back(this);
    }
    // Sent after both lists are settled, so a handler that asks for DataSet or Active sees the new
    // source.
    ActiveChanged();
}

TDataSet* TDataLink::DataSet() const
{
    return m_source ? m_source->DataSet() : nullptr;
}

bool TDataLink::Active() const
{
    return m_source && m_source->State() != dsInactive;
}

bool TDataLink::Editing() const
{
    const TDataSetState state = m_source ? m_source->State() : dsInactive;
    return state == dsEdit || state == dsInsert;
}

TDataSource::TDataSource(QObject* parent)
    : QObject(parent)
{
}

TDataSource::~TDataSource()
{
    // The data set is detached first, while the links still point here, so they are told that the
    // data went away. Only then are their pointers cleared.
    SetDataSet(nullptr);
    for (TDataLink* link : m_links) {
        link->m_source = nullptr;
    }
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (m_dataSet == dataSet) {
        return;
    }
    if (m_dataSet) {
        std::erase(m_dataSet->m_sources, this);
    }
    m_dataSet = dataSet;
    if (m_dataSet) {
        m_dataSet->m_sources.push_back(this);
    }
    notify(deActive, nullptr, 0);
}

void TDataSource::SetEnabled(bool value)
{
    if (m_enabled != value) {
        m_enabled = value;
        notify(deActive, nullptr, 0);
    }
}

TDataSetState TDataSource::State() const
{
    // A disabled source reports itself inactive although its data set may be open, so Active and
    // Editing of its links turn false as well.
    return m_dataSet && m_enabled ? m_dataSet->State() : dsInactive;
}

void TDataSource::notify(Event event, TField* field, int distance)
{
    // The active event passes even when disabled, because SetEnabled(false) clears the flag before
    // it sends the very event that tells the links about it.
    if (!m_enabled && event != deActive) {
        return;
    }
    // A link may leave the source from inside its handler.
    const std::vector<TDataLink*> links = m_links;
    for (TDataLink* link : links) {
        switch (event) {
        case deActive:
            link->ActiveChanged();
            break;
        case deChange:
            link->DataSetChanged();
            break;
        case deScroll:
            link->DataSetScrolled(distance);
            break;
        case deRecord:
            link->RecordChanged(field);
            break;
        case deState:
            link->EditingChanged();
            break;
        case deUpdate:
            link->UpdateData();
            break;
        case deLayout:
            link->LayoutChanged();
            break;
        }
    }
    switch (event) {
    case deState:
    case deActive:
        Q_EMIT StateChange();
        break;
    case deUpdate:
        Q_EMIT UpdateData();
        break;
    case deLayout:
        break;
    default:
        // Change, scroll and record events share this signal. The field is set only for a record
        // event; null means that the whole record may have changed. Links have already been told
        // by now, so a slot sees them up to date.
        Q_EMIT DataChange(field);
        break;
    }
}

// ---------------------------------------------------------------------------
// TDataSet

TDataSet::TDataSet(QObject* parent)
    : QObject(parent)
{
}

TDataSet::~TDataSet()
{
    // Only the back pointers are cleared; no event goes out, so links are not told here that the
    // data set ended.
    for (TDataSource* source : m_sources) {
        source->m_dataSet = nullptr;
    }
}

void TDataSet::CheckInactive() const
{
    if (Active()) {
        raiseDataSetOpen();
    }
}

void TDataSet::CheckActive() const
{
    if (!Active()) {
        RaiseDataSetClosed();
    }
}

void TDataSet::DataEvent(TDataSource::Event event, TField* field, int distance)
{
    // While controls are disabled, content events are dropped and not queued. Active and state
    // events still pass, since a control must not go on working with a closed set or a wrong
    // state.
    if (m_disableCount > 0 && event != TDataSource::deActive && event != TDataSource::deState) {
        return;
    }
    // The list is copied because a handler may attach or detach a source, which would break the
    // iteration over m_sources.
    const std::vector<TDataSource*> sources = m_sources;
    for (TDataSource* source : sources) {
        source->notify(event, field, distance);
    }
}

void TDataSet::EnableControls()
{
    // Disabling nests: after two calls of DisableControls only the second EnableControls sends the
    // change event, and that one event stands for all that were dropped. A surplus call does
    // nothing.
    if (m_disableCount > 0 && --m_disableCount == 0) {
        DataEvent(TDataSource::deChange);
    }
}

void TDataSet::setState(TDataSetState state)
{
    if (m_state != state) {
        m_state = state;
        DataEvent(TDataSource::deState);
        Q_EMIT StateChanged();
    }
}

const QList<TFieldDef>& TDataSet::FieldDefs()
{
    if (!m_fieldDefsValid) {
        UpdateFieldDefs();
    }
    return m_fieldDefs;
}

void TDataSet::UpdateFieldDefs()
{
    m_fieldDefs.clear();
    InternalInitFieldDefs();
    m_fieldDefsValid = true;
}

TField* TDataSet::AddField(const QString& name, TFieldType type, TFieldKind kind)
{
    // Added fields need their place in m_calcValues, which is sized once during Open, so they may
    // be added only while the set is closed. They survive Close and serve again at the next
    // opening.
    CheckInactive();
    auto field = std::make_unique<TField>(this, name, type, kind);
    m_extraFields.push_back(std::move(field));
    return m_extraFields.back().get();
}

void TDataSet::createFields()
{
    m_fields.clear();
    m_dataFields.clear();
    m_fields.reserve(std::size_t(m_fieldDefs.size()) + m_extraFields.size());
    for (int i = 0; i < m_fieldDefs.size(); ++i) {
        const TFieldDef& def = m_fieldDefs.at(i);
        auto field = std::make_unique<TField>(this, def.Name, def.DataType, fkData);
        // For a data field the index is its column within a row; for an added field, below, it is
        // a place in m_calcValues. The two ranges overlap, so the field kind must be tested before
        // the index is used.
        field->m_index = i;
        field->m_size = def.Size;
        m_fields.push_back(field.get());
        m_dataFields.push_back(std::move(field));
    }
    int calc = 0;
    for (auto& extra : m_extraFields) {
        extra->m_index = calc++;
        m_fields.push_back(extra.get());
    }
    // Lookup keys are found once an opening, not once a record.
    for (auto& extra : m_extraFields) {
        // A second pass is needed because a lookup key may itself be an added field, and fieldList
        // finds it only once every field is in m_fields. An unknown key name raises the field
        // error.
        extra->m_lookupKeys.clear();
        if (extra->m_kind == fkLookup) {
            for (TField* key : fieldList(extra->KeyFields)) {
                extra->m_lookupKeys.push_back(key);
            }
        }
    }
    m_calcValues.assign(std::size_t(calc), QVariant());
    m_calcValid = false;
}

TField* TDataSet::FindField(const QString& name) const
{
    // Case is ignored and the first match wins. Data fields stand before added ones, so a data
    // field hides an added field of the same name.
    for (TField* field : m_fields) {
        if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0) {
            return field;
        }
    }
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) const
{
    TField* field = FindField(name);
    if (!field) {
        RaiseFieldNotFound(name);
    }
    return field;
}

QStringList TDataSet::FieldNames() const
{
    QStringList names;
    for (TField* field : m_fields) {
        names.append(field->FieldName());
    }
    return names;
}

QList<TField*> TDataSet::fieldList(const QString& names) const
{
    QList<TField*> fields;
    for (const QString& name : SplitFieldNames(names)) {
        fields.append(FieldByName(name));
    }
    return fields;
}

void TDataSet::Open()
{
    if (Active()) {
        return;
    }
    UpdateFieldDefs();
    InternalOpen();
    createFields();
    clearWindow();
    // The state changes before the first fetch so that Close, called in the handler below if that
    // fetch fails, does not return at once as for a set already closed.
    m_state = dsBrowse;
    try {
        resetAtFirst();
    } catch (...) {
        Close();
        throw;
    }
    m_bof = true;
    m_eof = m_pages.empty();
    m_empty = m_eof;
    DataEvent(TDataSource::deActive);
    Q_EMIT StateChanged();
    if (AfterOpen) {
        AfterOpen(*this);
    }
}

void TDataSet::Close()
{
    if (!Active()) {
        return;
    }
    if (BeforeClose) {
        BeforeClose(*this);
    }
    // The state goes inactive before anything is freed, so FieldValue answers null from here on. A
    // pending edit is discarded and not posted. Pointers to data fields are dead afterwards, while
    // fields made with AddField live on.
    m_state = dsInactive;
    m_editRow.clear();
    clearWindow();
    InternalClose();
    m_fields.clear();
    m_dataFields.clear();
    m_bof = m_eof = m_empty = true;
    DataEvent(TDataSource::deActive);
    Q_EMIT StateChanged();
}

void TDataSet::Refresh()
{
    CheckActive();
    CheckBrowseMode();
    // The place is remembered as a bookmark because the window it belongs to is thrown away.
    // Controls stay disabled meanwhile and get a single change event when the guard leaves, also
    // after an error.
    const TBookmark bookmark = m_empty ? TBookmark() : GetBookmark();
    DisableControls();
    auto guard = qScopeGuard([this] { EnableControls(); });
    clearWindow();
    resetAtFirst();
    m_bof = true;
    m_eof = m_empty = m_pages.empty();
    // The record may have disappeared from the fresh rows. GotoBookmark would raise an error then,
    // so it is asked first, and otherwise the cursor stays on the first row.
    if (!bookmark.isEmpty() && BookmarkValid(bookmark)) {
        GotoBookmark(bookmark);
    }
}

// --- Window

std::unique_ptr<TDataSet::RowPage> TDataSet::takePage()
{
    std::unique_ptr<RowPage> page;
    if (!m_sparePages.empty()) {
        page = std::move(m_sparePages.back());
        m_sparePages.pop_back();
    } else {
        page = std::make_unique<RowPage>();
    }
    // A reused page still holds old values. The row count and not the size of the vector says what
    // is valid, so nothing beyond rows may be read.
    page->rows = 0;
    // Values are assigned over, so a page keeps its allocation from use to use.
    page->values.resize(std::size_t(PageRows) * std::size_t(std::max(m_rowWidth, 1)));
    return page;
}

void TDataSet::releasePage(std::unique_ptr<RowPage> page)
{
    if (m_sparePages.size() < std::size_t(MaxPages)) {
        m_sparePages.push_back(std::move(page));
    }
}

void TDataSet::clearWindow()
{
    while (!m_pages.empty()) {
        releasePage(std::move(m_pages.back()));
        m_pages.pop_back();
    }
    // The empty window claims to begin at the first row. Callers that go on to read from
    // elsewhere, as gotoKey and resetAtLast do, must clear m_atStart themselves, or fetchBefore
    // would refuse to read backwards. The lookup answers go too, so they are asked again with the
    // new rows.
    m_cursor = {};
    m_windowStart = 0;
    m_atStart = true;
    m_atEnd = false;
    m_calcValid = false;
    for (auto& extra : m_extraFields) {
        extra->m_lookupCache.clear();
        extra->m_lookupByNumber.clear();
    }
}

bool TDataSet::fetchAfter()
{
    if (m_atEnd) {
        return false;
    }
    const QVariant* last = nullptr;
    if (!m_pages.empty()) {
        const RowPage& tail = *m_pages.back();
        // Points at the last valid row of the last page, from which the source continues. It stays
        // null for an empty window, which asks for rows from the source's starting place.
        last = tail.values.data() + std::size_t(tail.rows - 1) * std::size_t(m_rowWidth);
    }
    auto page = takePage();
    const int rows = FetchAfter(last, *page, PageRows);
    page->rows = rows;
    // A short page marks the end without another request. If the last page happens to be full, the
    // end is noticed only by the next fetch, which brings no rows.
    if (rows < PageRows) {
        m_atEnd = true;
    }
    if (rows == 0) {
        releasePage(std::move(page));
        return false;
    }
    m_pages.push_back(std::move(page));
    // The page under the cursor is never dropped, hence the test for a page above 0. The window
    // start grows by the dropped rows and the cursor's page index falls by one, so both still name
    // the same record.
    if ((CanDropRows() || UniDirectional) && int(m_pages.size()) > MaxPages && m_cursor.page > 0) {
        m_windowStart += m_pages.front()->rows;
        releasePage(std::move(m_pages.front()));
        m_pages.pop_front();
        --m_cursor.page;
        m_atStart = false;
    }
    return true;
}

bool TDataSet::fetchBefore()
{
    // A forward source cannot give the rows a one-way walk dropped.
    if (m_atStart || (UniDirectional && !CanDropRows())) {
        return false;
    }
    const QVariant* first = m_pages.empty() ? nullptr : m_pages.front()->values.data();
    auto page = takePage();
    const int rows = FetchBefore(first, *page, PageRows);
    page->rows = rows;
    if (rows < PageRows) {
        m_atStart = true;
    }
    if (rows == 0) {
        releasePage(std::move(page));
        return false;
    }
    m_pages.push_front(std::move(page));
    // The new page pushes the others up by one, so the index follows to stay on the same row. When
    // the window was empty there is no such row, and the caller has to set the cursor.
    ++m_cursor.page;
    m_windowStart -= rows;
    // The last page goes only if the cursor is not on it. m_atEnd is cleared with it, otherwise
    // those rows could not be fetched again.
    if (int(m_pages.size()) > MaxPages && m_cursor.page < int(m_pages.size()) - 1) {
        releasePage(std::move(m_pages.back()));
        m_pages.pop_back();
        m_atEnd = false;
    }
    return true;
}

void TDataSet::resetAtFirst()
{
    // A window that still begins at the first row is reused without a query. Callers who need
    // fresh rows must therefore call clearWindow before, as Refresh and Resync do.
    if (!(m_atStart && !m_pages.empty())) {
        clearWindow();
        fetchAfter();
    }
    m_cursor = {};
    m_calcValid = false;
}

void TDataSet::resetAtLast()
{
    // A source that can fetch by key jumps: with an empty window and m_atStart cleared,
    // fetchBefore gets no first row and reads the last page. Other sources have to read on until
    // nothing more comes.
    if (!m_atEnd && CanDropRows()) {
        clearWindow();
        m_atStart = false;
        if (!fetchBefore()) {
            m_atStart = true;
        }
        m_atEnd = true;
    } else {
        while (fetchAfter()) { }
    }
    if (!m_pages.empty()) {
        m_cursor.page = int(m_pages.size()) - 1;
        m_cursor.row = m_pages.back()->rows - 1;
    }
    m_calcValid = false;
}

bool TDataSet::stepForward()
{
    if (m_pages.empty()) {
        return false;
    }
    if (m_cursor.row + 1 < m_pages[std::size_t(m_cursor.page)]->rows) {
        ++m_cursor.row;
    } else if (m_cursor.page + 1 < int(m_pages.size())) {
        ++m_cursor.page;
        m_cursor.row = 0;
    } else if (fetchAfter()) {
        // The index is taken from the size and not simply raised by one, because the fetch may
        // have dropped the first page and shifted the others.
        m_cursor.page = int(m_pages.size()) - 1;
        m_cursor.row = 0;
    } else {
        return false;
    }
    m_calcValid = false;
    return true;
}

bool TDataSet::stepBack()
{
    if (m_pages.empty()) {
        return false;
    }
    if (m_cursor.row > 0) {
        --m_cursor.row;
    } else if (m_cursor.page > 0) {
        --m_cursor.page;
        m_cursor.row = m_pages[std::size_t(m_cursor.page)]->rows - 1;
    } else if (fetchBefore()) {
        m_cursor.page = 0;
        m_cursor.row = m_pages.front()->rows - 1;
    } else {
        return false;
    }
    m_calcValid = false;
    return true;
}

const QVariant* TDataSet::currentRow() const
{
    if (m_pages.empty()) {
        return nullptr;
    }
    const RowPage& page = *m_pages[std::size_t(m_cursor.page)];
    return page.values.data() + std::size_t(m_cursor.row) * std::size_t(m_rowWidth);
}

QVariant* TDataSet::currentRowMutable()
{
    return const_cast<QVariant*>(currentRow());
}

std::int64_t TDataSet::currentPosition() const
{
    // With a window starting at 0 and pages of 100 rows, page 1 and row 5 give 105. Pages can hold
    // different numbers of rows, so their counts are added up instead of multiplied.
    std::int64_t position = m_windowStart;
    for (int i = 0; i < m_cursor.page; ++i) {
        position += m_pages[std::size_t(i)]->rows;
    }
    return position + m_cursor.row;
}

bool TDataSet::gotoPosition(std::int64_t position)
{
    if (position < m_windowStart) {
        return false;
    }
    std::int64_t start = m_windowStart;
    std::size_t page = 0;
    for (;;) {
        while (page < m_pages.size()) {
            // Pages are passed one by one until the position falls inside one. With pages of 100
            // rows, position 250 passes the starts 0 and 100 and lands at start 200, row 50. When
            // the pages run out, more are fetched; false means that the source ended or the row
            // left the window.
            if (position < start + m_pages[page]->rows) {
                m_cursor.page = int(page);
                m_cursor.row = int(position - start);
                m_calcValid = false;
                return true;
            }
            start += m_pages[page]->rows;
            ++page;
        }
        const std::int64_t windowStart = m_windowStart;
        if (!fetchAfter()) {
            return false;
        }
        if (m_windowStart != windowStart) {
            // The window dropped its first page: count from its new start.
            if (position < m_windowStart) {
                return false;
            }
            start = m_windowStart;
            page = 0;
        }
    }
}

bool TDataSet::findInWindow(const QList<QVariant>& key)
{
    for (std::size_t p = 0; p < m_pages.size(); ++p) {
        const RowPage& page = *m_pages[p];
        for (int r = 0; r < page.rows; ++r) {
            // Compares the whole key of every row held, so it costs no query. On a miss the cursor
            // has not moved.
            if (RowKey(page.values.data() + std::size_t(r) * std::size_t(m_rowWidth)) == key) {
                m_cursor.page = int(p);
                m_cursor.row = r;
                m_calcValid = false;
                return true;
            }
        }
    }
    return false;
}

bool TDataSet::gotoKey(const QList<QVariant>& key, bool searchWindow)
{
    if (searchWindow && findInWindow(key)) {
        return true;
    }
    clearWindow();
    SeekKey(key);
    // Rows may well exist before the key, so the window must not claim to begin at the first one,
    // or stepping back would stop here.
    m_atStart = false;
    fetchAfter();
    if (m_pages.empty()) {
        return false;
    }
    m_cursor = {};
    // The fetch can start at another row when the key is gone, so the row found is compared. On
    // false the old window is already replaced, and a caller that wants its place back must return
    // there itself.
    return RowKey(currentRow()) == key;
}

void TDataSet::recordMoved(int distance)
{
    m_calcValid = false;
    // Disabled controls miss this event, but AfterScroll still runs; VisitRecords therefore takes
    // that handler away during its walk.
    DataEvent(TDataSource::deScroll, nullptr, distance);
    if (AfterScroll) {
        AfterScroll(*this);
    }
}

// --- Navigation

void TDataSet::First()
{
    CheckActive();
    CheckBrowseMode();
    resetAtFirst();
    m_bof = true;
    m_eof = m_pages.empty();
    m_empty = m_eof;
    recordMoved(0);
}

void TDataSet::Last()
{
    CheckActive();
    CheckBrowseMode();
    resetAtLast();
    m_eof = true;
    m_bof = m_pages.empty();
    m_empty = m_bof;
    recordMoved(0);
}

void TDataSet::Next()
{
    MoveBy(1);
}

void TDataSet::Prior()
{
    MoveBy(-1);
}

int TDataSet::MoveBy(int distance)
{
    CheckActive();
    CheckBrowseMode();
    int moved = 0;
    // End of data is known only by trying to pass it: with three rows and the cursor on the
    // second, MoveBy(5) moves one row, returns 1 and sets m_eof. Landing exactly on the last row
    // leaves m_eof false. Moving back mirrors this with m_bof and a negative result.
    if (distance > 0) {
        m_bof = false;
        while (moved < distance) {
            if (!stepForward()) {
                m_eof = true;
                break;
            }
            ++moved;
        }
    } else if (distance < 0) {
        m_eof = false;
        while (moved > distance) {
            if (!stepBack()) {
                m_bof = true;
                break;
            }
            --moved;
        }
    }
    if (moved != 0) {
        recordMoved(moved);
    }
    return moved;
}

bool TDataSet::IsEmpty() const
{
    return !Active() || m_empty;
}

int TDataSet::RecordCount()
{
    CheckActive();
    return CountRecords();
}

// --- Bookmarks

TBookmark TDataSet::GetBookmark() const
{
    const QVariant* row = currentRow();
    if (!Active() || !row) {
        return {};
    }
    // Where rows may be dropped the window can begin anywhere, so only the key names a record for
    // certain. Other sources count from the first row and use the position.
    return CanDropRows() ? KeyBookmark(RowKey(row)) : PositionBookmark(currentPosition());
}

std::int64_t TDataSet::RecNo() const
{
    return m_pages.empty() ? 0 : currentPosition();
}

int TDataSet::VisitRecords(const TBookmark& bookmark, int count, const std::function<void(TDataSet&)>& visit)
{
    CheckActive();
    // The walk calls First, GotoBookmark and Next, each of which would post a pending edit, so it
    // is refused outside browse mode.
    if (m_state != dsBrowse) {
        throw EDatabaseError(QStringLiteral("Набор данных не в режиме просмотра"));
    }
    if (m_empty || count <= 0) {
        return 0;
    }
    const TBookmark home = GetBookmark();
    const bool bof = m_bof;
    const bool eof = m_eof;
    auto afterScroll = std::move(AfterScroll);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly;
    // otherwise the old handler might still run during the walk.
    AfterScroll = nullptr;
    ++m_disableCount;
    auto back = qScopeGuard([&] {
        // An exception must not leave the guard's destructor, as that would end the program, hence
        // the catch. The flags are restored after GotoBookmark because that clears both. The count
        // is lowered directly and not through EnableControls, so the controls get no change event
        // for a walk that ended where it began.
        try {
            GotoBookmark(home);
        } catch (const Exception&) {
            // The home record went away under the reading: stay where the reading ended.
        }
        m_bof = bof;
        m_eof = eof;
        m_calcValid = false;
        --m_disableCount;
        AfterScroll = std::move(afterScroll);
    });
    if (bookmark.isEmpty()) {
        First();
    } else {
        GotoBookmark(bookmark);
    }
    int visited = 0;
    while (visited < count && !m_eof) {
        visit(*this);
        ++visited;
        Next();
    }
    return visited;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    CheckActive();
    CheckBrowseMode();
    std::int64_t position = 0;
    QList<QVariant> key;
    const int kind = ReadBookmark(bookmark, position, key);
    // A bookmark of the other kind comes from a different sort of source and cannot name a record
    // here.
    if ((kind == 2) != CanDropRows()) {
        RaiseInvalidBookmark();
    }
    const bool found = kind == 1 ? gotoPosition(position) : gotoKey(key);
    if (!found) {
        RaiseInvalidBookmark();
    }
    m_bof = m_eof = false;
    recordMoved(0);
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark)
{
    if (!Active()) {
        return false;
    }
    try {
        std::int64_t position = 0;
        QList<QVariant> key;
        const int kind = ReadBookmark(bookmark, position, key);
        if ((kind == 2) != CanDropRows()) {
            return false;
        }
        if (kind == 1) {
            // Positions are kept from the first row on, so reading up to it answers.
            const Cursor saved = m_cursor;
            const bool found = gotoPosition(position);
            m_cursor = saved;
            m_calcValid = false;
            return found;
        }
        const Cursor saved = m_cursor;
        // A key found among the rows held is answered without a query. Otherwise the window really
        // moves to the key and then back to the record it left; no scroll event is sent for this.
        if (findInWindow(key)) {
            m_cursor = saved;
            m_calcValid = false;
            return true;
        }
        const TBookmark here = GetBookmark();
        const bool ok = gotoKey(key);
        if (!here.isEmpty()) {
            QList<QVariant> hereKey;
            ReadBookmark(here, position, hereKey);
            gotoKey(hereKey);
        }
        return ok;
    } catch (const EDatabaseError&) {
        return false;
    }
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b)
{
    // Empty bookmarks are settled first, since ReadBookmark raises an error for them: two empty
    // ones are equal, and an empty one comes before any other.
    if (a.isEmpty() || b.isEmpty()) {
        return a.isEmpty() == b.isEmpty() ? 0 : (a.isEmpty() ? -1 : 1);
    }
    std::int64_t pa = 0;
    std::int64_t pb = 0;
    QList<QVariant> ka;
    QList<QVariant> kb;
    if (ReadBookmark(a, pa, ka) == 1 && ReadBookmark(b, pb, kb) == 1) {
        return pa < pb ? -1 : (pa > pb ? 1 : 0);
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// --- Searching

bool TDataSet::matches(const QList<TField*>& fields, const QVariantList& values, TLocateOptions options) const
{
    const Qt::CaseSensitivity cs = options & loCaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (int i = 0; i < fields.size(); ++i) {
        const QVariant value = fields.at(i)->Value();
        const QVariant& wanted = values.at(i);
        // A null matches only a wanted null. Once both are null the field counts as equal and the
        // next one is checked.
        if (value.isNull() || wanted.isNull()) {
            if (value.isNull() != wanted.isNull()) {
                return false;
            }
            continue;
        }
        // A partial match applies only when the wanted value is a text: "Iv" then matches
        // "Ivanov". A wanted number is compared in full even with loPartialKey set.
        if ((options & loPartialKey) && isText(wanted)) {
            if (!value.toString().startsWith(wanted.toString(), cs)) {
                return false;
            }
        } else if (compareValues(value, wanted, cs) != 0) {
            return false;
        }
    }
    return true;
}

bool TDataSet::Locate(const QString& keyFields, const QVariantList& values, TLocateOptions options)
{
    CheckActive();
    CheckBrowseMode();
    const QList<TField*> fields = fieldList(keyFields);
    if (fields.isEmpty() || fields.size() != values.size()) {
        throw EDatabaseError(QStringLiteral("Число значений не совпадает с числом полей поиска"));
    }
    QList<QVariant> key;
    bool found = false;
    QStringList names;
    bool allData = true;
    for (TField* field : fields) {
        names.append(field->FieldName());
        allData = allData && field->IsData();
    }
    // The source may answer only if every field is one of its own, as it knows nothing of
    // calculated or lookup fields. True from FindKey means that it dealt with the question;
    // whether a record exists is told by found.
    if (allData && FindKey(names, values, options, key, found)) {
        if (!found || !gotoKey(key)) {
            return false;
        }
        m_bof = m_eof = false;
        recordMoved(0);
        return true;
    }
    // Walk from the first row; the cursor comes back when nothing matches.
    const TBookmark here = GetBookmark();
    resetAtFirst();
    bool any = !m_pages.empty();
    while (any) {
        if (matches(fields, values, options)) {
            m_bof = m_eof = false;
            recordMoved(0);
            return true;
        }
        any = stepForward();
    }
    if (!here.isEmpty()) {
        std::int64_t position = 0;
        ReadBookmark(here, position, key);
        CanDropRows() ? gotoKey(key) : gotoPosition(position);
    }
    m_calcValid = false;
    return false;
}

QVariant TDataSet::Lookup(const QString& keyFields, const QVariantList& values, const QString& resultFields)
{
    CheckActive();
    const QList<TField*> fields = fieldList(keyFields);
    const QList<TField*> results = fieldList(resultFields);
    if (fields.isEmpty() || fields.size() != values.size()) {
        throw EDatabaseError(QStringLiteral("Число значений не совпадает с числом полей поиска"));
    }
    QStringList keyNames;
    QStringList resultNames;
    bool allData = true;
    for (TField* field : fields) {
        keyNames.append(field->FieldName());
        allData = allData && field->IsData();
    }
    for (TField* field : results) {
        resultNames.append(field->FieldName());
        allData = allData && field->IsData();
    }
    QVariant result;
    // An answer from the source leaves the cursor alone, so a pending edit need not be posted.
    // Only the walk below, which moves the cursor and later brings it back, calls CheckBrowseMode.
    if (allData && LookupValues(keyNames, values, resultNames, result)) {
        return result;
    }
    CheckBrowseMode();
    const TBookmark here = GetBookmark();
    resetAtFirst();
    bool any = !m_pages.empty();
    while (any) {
        if (matches(fields, values, 0)) {
            // One result field gives its plain value and several give a list in the order they
            // were named. With no matching record the result stays null.
            if (results.size() == 1) {
                result = results.front()->Value();
            } else {
                QVariantList list;
                for (TField* field : results) {
                    list.append(field->Value());
                }
                result = list;
            }
            break;
        }
        any = stepForward();
    }
    if (!here.isEmpty()) {
        std::int64_t position = 0;
        QList<QVariant> key;
        ReadBookmark(here, position, key);
        CanDropRows() ? gotoKey(key) : gotoPosition(position);
    }
    m_calcValid = false;
    return result;
}

// This and the methods below are the defaults for a source that can neither go back, seek nor
// write: nothing is found, and the Apply methods raise the read-only error.
int TDataSet::FetchBefore(const QVariant*, RowPage&, int)
{
    return 0;
}

QList<QVariant> TDataSet::RowKey(const QVariant*) const
{
    return {};
}

void TDataSet::SeekKey(const QList<QVariant>&)
{
}

void TDataSet::ApplyInsert(std::vector<QVariant>&)
{
    RaiseReadOnly();
}

void TDataSet::ApplyUpdate(const QVariant*, std::vector<QVariant>&)
{
    RaiseReadOnly();
}

void TDataSet::ApplyDelete(const QVariant*)
{
    RaiseReadOnly();
}

// False means "not answered here", which sends Locate on its own walk through the rows; it does
// not mean that no record matches.
bool TDataSet::FindKey(const QStringList&, const QVariantList&, TLocateOptions, QList<QVariant>&, bool&)
{
    return false;
}

bool TDataSet::LookupValues(const QStringList&, const QVariantList&, const QStringList&, QVariant&)
{
    return false;
}

// --- Filter

void TDataSet::SetFilter(const QString& text)
{
    if (m_filter == text) {
        return;
    }
    if (m_filtered && Active()) {
        // The tree is thrown away; only the error it may raise matters. While the filter is off or
        // the set is closed, the text is stored without this check.
        ParseFilter(text); // refuse bad text before anything changes
    }
    m_filter = text;
    if (m_filtered && Active()) {
        FilterChanged();
        Resync();
    }
}

void TDataSet::SetFiltered(bool value)
{
    if (m_filtered == value) {
        return;
    }
    m_filtered = value;
    if (Active()) {
        FilterChanged();
        Resync();
    }
}

void TDataSet::SetFilterOptions(TFilterOptions options)
{
    if (m_filterOptions == options) {
        return;
    }
    m_filterOptions = options;
    if (m_filtered && Active()) {
        FilterChanged();
        Resync();
    }
}

void TDataSet::Resync()
{
    CheckActive();
    // Cancel must come before First, which would otherwise post the pending edit. The window must
    // be cleared too, because First reuses one that already begins at the first row.
    Cancel();
    clearWindow();
    First();
}

// --- Values and calculated fields

const QVariant& TDataSet::FieldValue(const TField& field) const
{
    // Null results are returned by reference, so they need an object that outlives the call.
    // References to row values last only until the window or the edit copy changes.
    static const QVariant none;
    if (!Active()) {
        return none;
    }
    if (field.m_kind != fkData) {
        if (!m_calcValid) {
            calculateFields();
        }
        return m_calcValues[std::size_t(field.m_index)];
    }
    // During an edit the data comes from the copy, so controls show the changed values while the
    // window keeps the old row for Cancel and Post.
    if (m_state == dsEdit || m_state == dsInsert) {
        return m_editRow[std::size_t(field.m_index)];
    }
    const QVariant* row = currentRow();
    return row ? row[field.m_index] : none;
}

void TDataSet::calculateFields() const
{
    // Set before the work, because OnCalcFields may read calculated fields; FieldValue would
    // otherwise start this method again without end.
    m_calcValid = true;
    std::fill(m_calcValues.begin(), m_calcValues.end(), QVariant());
    if (!currentRow() && m_state != dsInsert) {
        return;
    }
    for (const auto& extra : m_extraFields) {
        if (extra->m_kind == fkLookup && extra->LookupDataSet && extra->LookupDataSet->Active()) {
            m_calcValues[std::size_t(extra->m_index)] = lookupValue(*extra);
        }
    }
    if (OnCalcFields) {
        auto* self = const_cast<TDataSet*>(this);
        // The flag lets SetFieldValue accept calculated fields outside edit mode. The guard clears
        // it even if the handler throws. Lookups are filled in before, so the handler can use
        // their values.
        self->m_inCalc = true;
        auto guard = qScopeGuard([self] { self->m_inCalc = false; });
        OnCalcFields(*self);
    }
}

namespace {

// The key as a number when it is an integer (or a text of one), the form in
// which lookups keep integer keys.
bool lookupNumber(const QVariant& key, qint64& number)
{
    switch (key.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        number = key.toLongLong();
        return true;
    default:
        return false;
    }
}

// Of a result's key: the number of an integer or of a text of one.
bool resultNumber(const QVariant& key, qint64& number)
{
    if (lookupNumber(key, number)) {
        return true;
    }
    bool ok = false;
    if (key.typeId() == QMetaType::QString || key.typeId() == QMetaType::QByteArray
        || key.typeId() == QMetaType::ULongLong || key.typeId() == QMetaType::Double) {
        // 2.0 is accepted as 2, so a source that returns integer keys as doubles or texts still
        // finds the entry kept under the number.
        number = key.toLongLong(&ok);
        // A fraction is no integer key ("2.5" must not answer 2).
        if (ok && key.typeId() == QMetaType::Double && double(number) != key.toDouble()) {
            ok = false;
        }
    }
    return ok;
}

} // namespace

QVariant TDataSet::lookupValue(TField& field) const
{
    // Only browsing goes this way: during an edit the key comes from the edit copy, which the rows
    // read ahead know nothing about. A null key answers null without any query, and so does any
    // null among several keys below.
    if (field.m_lookupKeys.size() == 1 && m_state == dsBrowse) {
        // The walk's case: one key, answered ahead without a list made per record.
        const QVariant key = field.m_lookupKeys.front()->Value();
        QVariant result;
        if (key.isNull() || lookupAhead(field, key, result)) {
            return result;
        }
    }
    QVariantList keys;
    for (TField* keyField : field.m_lookupKeys) {
        keys.append(keyField->Value());
        if (keys.back().isNull()) {
            return QVariant();
        }
    }
    if (keys.isEmpty()) {
        return QVariant();
    }
    return field.LookupDataSet->Lookup(field.LookupKeyFields, keys, field.LookupResultField);
}

bool TDataSet::lookupAhead(TField& field, const QVariant& key, QVariant& result) const
{
    // An integer key is kept as its number: no text is made per record.
    qint64 number = 0;
    const bool numeric = lookupNumber(key, number);
    const QString text = numeric ? QString() : key.toString();
    if (numeric) {
        if (auto hit = field.m_lookupByNumber.constFind(number); hit != field.m_lookupByNumber.constEnd()) {
            result = *hit;
            return true;
        }
    } else if (auto hit = field.m_lookupCache.constFind(text); hit != field.m_lookupCache.constEnd()) {
        result = *hit;
        return true;
    }
    // One query answers the keys of the rows read ahead of the cursor, so
    // that walking does not cost a query a record. Every key asked is noted
    // (as not found) first, so that one asked again is not asked twice.
    if (field.m_lookupByNumber.size() + field.m_lookupCache.size() > 4 * LookupBatchRows) {
        // Emptied before the new keys are noted, never after, as the entry for the current key is
        // read back at the end. At most four batches remain after this test and one more is added,
        // hence the room for five.
        field.m_lookupByNumber.clear();
        field.m_lookupCache.clear();
    }
    if (numeric && field.m_lookupByNumber.capacity() < 5 * qsizetype(LookupBatchRows)) {
        // Room for the most the cache holds before it starts again: no rehash on the way.
        field.m_lookupByNumber.reserve(5 * LookupBatchRows);
    }
    bool textKeys = false;
    QVariantList batch;
    batch.reserve(LookupBatchRows);
    // Notes each key as not found and adds it to the query once: rows with the keys 7, 7 and 9 put
    // only 7 and 9 in the batch.
    const auto ask = [&](const QVariant& k) {
        qint64 n = 0;
        if (lookupNumber(k, n)) {
            if (!field.m_lookupByNumber.contains(n)) {
                field.m_lookupByNumber.insert(n, QVariant());
                batch.append(k);
            }
        } else {
            const QString t = k.toString();
            if (!field.m_lookupCache.contains(t)) {
                field.m_lookupCache.insert(t, QVariant());
                batch.append(k);
                textKeys = true;
            }
        }
    };
    ask(key);
    // Rows can be read ahead only when the key is a data column. A key that is itself calculated
    // has no value in the pages, so only the current one is asked.
    const int keyIndex = field.m_lookupKeys.front()->IsData() ? field.m_lookupKeys.front()->m_index : -1;
    if (keyIndex >= 0) {
        // A copy of the cursor walks on through the rows already held. It fetches nothing and
        // leaves the real cursor in place.
        Cursor at = m_cursor;
        while (batch.size() < LookupBatchRows && at.page < int(m_pages.size())) {
            const RowPage& page = *m_pages[std::size_t(at.page)];
            if (at.row >= page.rows) {
                ++at.page;
                at.row = 0;
                continue;
            }
            const QVariant& ahead = page.values[std::size_t(at.row) * std::size_t(m_rowWidth) + std::size_t(keyIndex)];
            ++at.row;
            if (!ahead.isNull()) {
                ask(ahead);
            }
        }
    }
    const bool answered = field.LookupDataSet->LookupBatch(field.LookupKeyFields, batch, field.LookupResultField,
        [&field, textKeys](const QVariant& k, const QVariant& value) {
            // The first record of a key answers it; a key noted as asked is
            // there with no value yet.
            qint64 n = 0;
            if (resultNumber(k, n)) {
                if (auto it = field.m_lookupByNumber.find(n); it != field.m_lookupByNumber.end() && it->isNull()) {
                    *it = value;
                }
            }
            // The result's key may come back as another type than was asked, so a key asked as the
            // text "12" is found by the text of an integer 12. Without text keys in the batch no
            // text is made for the results.
            if (textKeys) {
                if (auto it = field.m_lookupCache.find(k.toString()); it != field.m_lookupCache.end() && it->isNull()) {
                    *it = value;
                }
            }
        });
    if (!answered) {
        // The source answers one key at a time: forget what was noted.
        field.m_lookupByNumber.clear();
        field.m_lookupCache.clear();
        return false;
    }
    // The current key was noted before the query, so a null here means that no record has it. That
    // answer is kept as well and is not asked again until the cache is cleared.
    result = numeric ? field.m_lookupByNumber.value(number) : field.m_lookupCache.value(text);
    return true;
}

bool TDataSet::LookupBatch(const QString&, const QVariantList&, const QString&, const LookupFound&)
{
    return false;
}

void TDataSet::SetFieldValue(TField& field, const QVariant& value)
{
    // Checked before the state, because OnCalcFields normally runs while browsing. Outside that
    // handler a calculated field is refused like any other that cannot be changed.
    if (field.m_kind == fkCalculated && m_inCalc) {
        m_calcValues[std::size_t(field.m_index)] = value;
        return;
    }
    if (m_state != dsEdit && m_state != dsInsert) {
        RaiseNotEditing();
    }
    if (field.m_kind != fkData || field.m_readOnly) {
        throw EDatabaseError(QStringLiteral("Поле '%1' не может быть изменено").arg(field.FieldName()));
    }
    m_editRow[std::size_t(field.m_index)] = value;
    // The changed field may be a lookup key or feed a calculation, so these must be stale before
    // the controls react to the event and read them.
    m_calcValid = false;
    DataEvent(TDataSource::deRecord, &field);
}

// --- Editing

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    if (m_state == dsEdit || m_state == dsInsert) {
        // Gives links the chance to hand over what is still in their editors before the record is
        // stored. If Post raises an error, the caller's move does not take place and the record
        // stays in editing.
        DataEvent(TDataSource::deUpdate);
        Post();
    }
}

void TDataSet::Edit()
{
    CheckActive();
    if (m_state == dsEdit || m_state == dsInsert) {
        return;
    }
    if (!CanModify()) {
        RaiseReadOnly();
    }
    const QVariant* row = currentRow();
    // An empty data set has no record to edit, so editing starts a new one instead.
    if (!row) {
        Insert();
        return;
    }
    // The changes go into a copy, and the window row stays as it was until Post. Post needs its
    // old values to tell the source which record to update.
    m_editRow.assign(row, row + m_rowWidth);
    setState(dsEdit);
}

void TDataSet::Insert()
{
    CheckActive();
    CheckBrowseMode();
    if (!CanModify()) {
        RaiseReadOnly();
    }
    // The new record exists only in the edit copy, with every value null. The cursor stays where
    // it was, and so marks the place for a forward-only source.
    m_editRow.assign(std::size_t(m_rowWidth), QVariant());
    m_appending = false;
    m_calcValid = false;
    setState(dsInsert);
    DataEvent(TDataSource::deChange);
}

void TDataSet::Append()
{
    Insert();
    // Must follow Insert, which clears the flag.
    m_appending = true;
}

void TDataSet::Post()
{
    CheckActive();
    if (m_state != dsEdit && m_state != dsInsert) {
        RaiseNotEditing();
    }
    DataEvent(TDataSource::deUpdate);
    if (BeforePost) {
        BeforePost(*this);
    }
    if (m_state == dsEdit) {
        QVariant* row = currentRowMutable();
        // The source comes first: if it raises an error, the window row is unchanged and the state
        // is still editing, so the user can correct the values or cancel.
        ApplyUpdate(row, m_editRow);
        // Taken before the copy below, which overwrites the row and its key. The window is then
        // not searched for the new key, because the row with that key would be found at its old
        // place.
        const QList<QVariant> oldKey = RowKey(row);
        std::copy(m_editRow.begin(), m_editRow.end(), row);
        if (CanDropRows() && RowKey(row) != oldKey) {
            // The record moved in the key order: read around its new place.
            gotoKey(RowKey(row), /*searchWindow=*/false);
        }
    } else {
        // The edit row is passed by reference and the source may fill in values, so its key is
        // read only afterwards. If the new record cannot be reached by that key, the cursor goes
        // to the first row.
        ApplyInsert(m_editRow);
        if (CanDropRows()) {
            if (!gotoKey(RowKey(m_editRow.data()))) {
                resetAtFirst();
            }
        } else {
            // A forward-only source shows the new row where it was inserted.
            if (m_appending) {
                resetAtLast();
            }
            if (m_pages.empty()) {
                m_pages.push_back(takePage());
                m_cursor = {};
            } else if (m_appending) {
                // resetAtLast left the cursor on the last row, and the insertion puts the values
                // before the cursor, so it moves one past the end to make the new row the last
                // one.
                ++m_cursor.row;
            }
            RowPage& page = *m_pages[std::size_t(m_cursor.page)];
            const auto at = page.values.begin() + std::ptrdiff_t(m_cursor.row) * m_rowWidth;
            // The page may now hold more than PageRows rows, so code that walks pages must go by
            // their row counts. takePage brings the vector back to its usual size when the page is
            // reused.
            page.values.insert(at, m_editRow.begin(), m_editRow.end());
            ++page.rows;
        }
    }
    m_editRow.clear();
    m_bof = m_eof = m_empty = false;
    m_calcValid = false;
    setState(dsBrowse);
    DataEvent(TDataSource::deChange);
    if (AfterPost) {
        AfterPost(*this);
    }
}

void TDataSet::Cancel()
{
    if (m_state != dsEdit && m_state != dsInsert) {
        return;
    }
    // The state leaves editing before the event goes out, so controls that react read the window
    // row again and not the emptied copy.
    m_editRow.clear();
    m_calcValid = false;
    setState(dsBrowse);
    DataEvent(TDataSource::deChange);
}

void TDataSet::Delete()
{
    CheckActive();
    // A new record has not reached the source yet, so deleting it only means giving it up.
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (!CanModify()) {
        RaiseReadOnly();
    }
    const QVariant* row = currentRow();
    if (!row) {
        throw EDatabaseError(QStringLiteral("Операция невозможна: набор данных пуст"));
    }
    ApplyDelete(row);
    m_editRow.clear();
    m_state = dsBrowse;
    RowPage& page = *m_pages[std::size_t(m_cursor.page)];
    const auto at = page.values.begin() + std::ptrdiff_t(m_cursor.row) * m_rowWidth;
    page.values.erase(at, at + m_rowWidth);
    --page.rows;
    // An emptied page is taken out, since stepping and fetching rely on every page having a row.
    // The cursor's index then names the page that followed, and row 0 is its first record.
    if (page.rows == 0) {
        releasePage(std::move(m_pages[std::size_t(m_cursor.page)]));
        m_pages.erase(m_pages.begin() + m_cursor.page);
        m_cursor.row = 0;
    }
    // Stay on the row that followed; at the end go back to the one before.
    if (m_cursor.page < int(m_pages.size()) && m_cursor.row >= m_pages[std::size_t(m_cursor.page)]->rows) {
        ++m_cursor.page;
        m_cursor.row = 0;
    }
    if (m_cursor.page >= int(m_pages.size()) && !fetchAfter()) {
        m_cursor.page = int(m_pages.size()) - 1;
        if (m_cursor.page >= 0) {
            m_cursor.row = m_pages.back()->rows - 1;
        } else if (fetchBefore()) {
            m_cursor.page = 0;
            m_cursor.row = m_pages.front()->rows - 1;
        } else {
            m_cursor = {};
        }
        m_eof = true;
    } else if (m_cursor.page >= int(m_pages.size())) {
        m_cursor.page = int(m_pages.size()) - 1;
        m_cursor.row = 0;
    }
    m_empty = m_pages.empty();
    m_bof = m_empty;
    m_eof = m_eof || m_empty;
    m_calcValid = false;
    DataEvent(TDataSource::deChange);
    Q_EMIT StateChanged();
}

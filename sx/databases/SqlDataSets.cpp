/*
 * Runs SQL text, stored functions and tables as data sets over Qt SQL, for SQLite and PostgreSQL.
 * A data set hands its statement and bound values to effectiveStatement, which wraps the filter
 * and row limit around it, and FetchAfter then reads it page by page from one running query or a
 * server-side cursor. A table with a usable key leaves that stream: it asks for each page with a
 * statement of its own that starts from the key of a row already held. Throughout, values are
 * bound by position, so the order in which code appends to a bind list must match the order of the
 * question marks in the text. Connection and table changes close the data set first, because
 * cursors and prepared statements belong to the state they were made in.
 */
#include "sx/databases/SqlDataSets.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlRecord>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

[[noreturn]] void raiseParamNotFound(const QString& name)
{
    throw EDatabaseError(QStringLiteral("Параметр '%1' не найден").arg(name));
}

[[noreturn]] void raiseRecordChanged()
{
    throw EDatabaseError(QStringLiteral("Запись не найдена: она изменена или удалена другим пользователем"));
}

bool isNameStart(QChar c)
{
    // A digit cannot start a name, so the colon in a slice such as [1:2] stays plain text.
    return c.isLetter() || c == QLatin1Char('_');
}

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

QString joined(const QStringList& parts, const char* separator)
{
    return parts.join(QLatin1String(separator));
}

} // namespace

// ---------------------------------------------------------------------------
// TParams

TParam* TParams::FindParam(const QString& name)
{
    // The search ignores case and gives the first match, or null when there is none. The pointer
    // leads into m_items, so it must not be kept across CreateParam or Clear, which can move or
    // remove the items.
    for (TParam& param : m_items) {
        if (param.Name.compare(name, Qt::CaseInsensitive) == 0) {
            return &param;
        }
    }
    return nullptr;
}

TParam& TParams::ParamByName(const QString& name)
{
    // Unlike FindParam this raises an error for an unknown name, so the reference it returns can
    // be used without a test.
    TParam* param = FindParam(name);
    if (!param) {
        raiseParamNotFound(name);
    }
    return *param;
}

TParam& TParams::CreateParam(TFieldType type, const QString& name, TParamType paramType)
{
    // No check for a duplicate name is made here; FindParam would keep returning the earlier one.
    // SetSQL therefore looks for the name before it calls this. The new parameter starts with a
    // null value.
    m_items.append(TParam {name, type, paramType, QVariant()});
    return m_items.back();
}

void TParams::AssignValues(const TParams& source)
{
    // Values are matched by name and only Value is copied: the type and direction of the target
    // stay as they are, and source names that the target lacks are passed over.
    for (const TParam& from : source.m_items) {
        if (TParam* to = FindParam(from.Name)) {
            to->Value = from.Value;
        }
    }
}

namespace {

// The end of the literal, quoted name or comment that starts at I; I when none does.
qsizetype skipQuoted(const QString& sql, qsizetype i)
{
    const qsizetype n = sql.size();
    const QChar c = sql.at(i);
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
        // Doubled quotes stand inside for one.
        for (++i; i < n; ++i) {
            if (sql.at(i) != c) {
                continue;
            }
            if (i + 1 < n && sql.at(i + 1) == c) {
                ++i;
                continue;
            }
            return i + 1;
        }
        return n;
    }
    if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
        const qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
        // The line break itself is not skipped; the caller copies it as an ordinary character, so
        // the comment still ends in the output.
        return end < 0 ? n : end;
    }
    if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
        const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
        return end < 0 ? n : end + 2;
    }
    return i;
}

} // namespace

QString ParseSqlParams(const QString& sql, QStringList& names)
{
    // Turns :name marks into positional ones and lists the names in order of appearance, repeats
    // included. For "a = :id AND b = ':x' AND c::int = :ID" the result is "a = ? AND b = ':x' AND
    // c::int = ?" with the names id and ID. The list must keep its repeats, since boundValues
    // supplies one value for each question mark.
    names.clear();
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (const qsizetype skipped = skipQuoted(sql, i); skipped > i) {
            out.append(QStringView(sql).mid(i, skipped - i));
            i = skipped;
        } else if (c == QLatin1Char(':') && i + 1 < n && sql.at(i + 1) == QLatin1Char(':')) {
            // A double colon is a PostgreSQL cast and is copied as a pair; taken singly, the
            // second colon of c::int would start a parameter called int.
            out.append(QLatin1String("::"));
            i += 2;
        } else if (c == QLatin1Char(':') && i + 1 < n && isNameStart(sql.at(i + 1))) {
            qsizetype end = i + 1;
            while (end < n && isNameChar(sql.at(end))) {
                ++end;
            }
            // The name is stored without its colon: for ":id" at position 4, end is 7 and two
            // characters are taken from position 5.
            names.append(sql.mid(i + 1, end - i - 1));
            out.append(QLatin1Char('?'));
            i = end;
        } else {
            out.append(c);
            ++i;
        }
    }
    return out;
}

QString SqlWithLiterals(const QString& sql, const QVariantList& values, const QSqlDriver& driver)
{
    // Writes the values into the text for statements that are run directly, without a prepare, as
    // fetchThroughCursor does with its DECLARE. With the single value 5, "a = ? AND b = '?'"
    // becomes "a = 5 AND b = '?'", because quoted parts are copied untouched. Question marks
    // beyond the last value stay as they are.
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype next = 0;
    qsizetype i = 0;
    while (i < n) {
        if (const qsizetype skipped = skipQuoted(sql, i); skipped > i) {
            out.append(QStringView(sql).mid(i, skipped - i));
            i = skipped;
            continue;
        }
        if (sql.at(i) == QLatin1Char('?') && next < values.size()) {
            const QVariant& value = values.at(next++);
            // The field exists only to carry the value's type to the driver, which picks the form
            // of the literal by it: quotes and escaping for texts, the word NULL for a null.
            QSqlField field(QString(), value.metaType());
            field.setValue(value);
            out.append(driver.formatValue(field));
        } else {
            out.append(sql.at(i));
        }
        ++i;
    }
    return out;
}

TFieldType FieldTypeOf(int metaType, const QString& declaredType)
{
    // The declared type is tried first and the type of the driver's value decides only when the
    // declaration is empty or matches nothing. The order of the tests matters, because the names
    // contain one another: "timestamp without time zone" must meet TIMESTAMP before TIME, and
    // BIGINT must be caught before the general test for INT.
    const QString declared = declaredType.trimmed().toUpper();
    if (!declared.isEmpty()) {
        if (declared.contains(QLatin1String("DATETIME")) || declared.contains(QLatin1String("TIMESTAMP"))) {
            return ftDateTime;
        }
        if (declared.startsWith(QLatin1String("DATE"))) {
            return ftDate;
        }
        if (declared.startsWith(QLatin1String("TIME"))) {
            return ftTime;
        }
        if (declared.startsWith(QLatin1String("BOOL"))) {
            return ftBoolean;
        }
        if (declared.startsWith(QLatin1String("SMALLINT")) || declared == QLatin1String("INT2")) {
            return ftSmallint;
        }
        if (declared.startsWith(QLatin1String("BIGINT")) || declared == QLatin1String("INT8")) {
            return ftLargeint;
        }
        // SMALLINT and BIGINT have returned by now, so this takes INTEGER, INT4, MEDIUMINT and the
        // like.
        if (declared.contains(QLatin1String("INT"))) {
            return ftInteger;
        }
        if (declared.startsWith(QLatin1String("NUMERIC")) || declared.startsWith(QLatin1String("DECIMAL"))) {
            return ftBCD;
        }
        if (declared.contains(QLatin1String("REAL")) || declared.contains(QLatin1String("FLOA"))
            || declared.contains(QLatin1String("DOUB"))) {
            return ftFloat;
        }
        if (declared.contains(QLatin1String("CHAR")) || declared.contains(QLatin1String("TEXT"))
            || declared.contains(QLatin1String("CLOB"))) {
            return ftString;
        }
        if (declared.contains(QLatin1String("BLOB"))) {
            return ftBlob;
        }
    }
    // Reached for query results, which pass no declared type, and for declarations that none of
    // the tests above know.
    switch (metaType) {
    case QMetaType::Short:
    case QMetaType::UShort:
        return ftSmallint;
    case QMetaType::Int:
    case QMetaType::UInt:
        return ftInteger;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return ftLargeint;
    case QMetaType::Double:
    case QMetaType::Float:
        return ftFloat;
    case QMetaType::Bool:
        return ftBoolean;
    case QMetaType::QDate:
        return ftDate;
    case QMetaType::QTime:
        return ftTime;
    case QMetaType::QDateTime:
        return ftDateTime;
    case QMetaType::QByteArray:
        return ftBlob;
    case QMetaType::QString:
        return ftString;
    default:
        return ftUnknown;
    }
}

// ---------------------------------------------------------------------------
// TSqlDataSet

TSqlDataSet::TSqlDataSet(QObject* parent)
    : TDataSet(parent)
{
}

TSqlDataSet::~TSqlDataSet()
{
    // The connection must still be set while closing, because closeCursor sends its CLOSE through
    // it. Only then is the data set taken off the connection's list.
    Close();
    if (m_connection) {
        m_connection->UnregisterClient(this);
    }
}

void TSqlDataSet::SetConnection(TSqlConnection* connection)
{
    if (m_connection == connection) {
        return;
    }
    // Closing comes before the switch, so that an open cursor is closed on the connection that
    // made it. A null connection is accepted and leaves the data set detached.
    Close();
    if (m_connection) {
        m_connection->UnregisterClient(this);
    }
    m_connection = connection;
    if (m_connection) {
        m_connection->RegisterClient(this);
    }
    // Field definitions were read from the previous database and have to be read anew.
    InvalidateFieldDefs();
}

QSqlDatabase TSqlDataSet::database() const
{
    if (!m_connection) {
        throw EDatabaseError(QStringLiteral("У набора данных не задано соединение"));
    }
    // The connection is opened on demand, so anything that comes through here, even quoting a
    // name, can open it. closeCursor avoids this method for that reason.
    m_connection->Open();
    return m_connection->Database();
}

void TSqlDataSet::raiseQueryError(const QSqlQuery& query) const
{
    throw EDatabaseError(QStringLiteral("Ошибка выполнения запроса: %1").arg(query.lastError().text()));
}

void TSqlDataSet::exec(QSqlQuery& query, const QString& sql, const QVariantList& values) const
{
    // A query that already holds this text keeps its prepared statement and only gets new values,
    // which is what makes the queries from cachedQuery cheap to repeat.
    if (query.lastQuery() != sql) {
        if (!query.prepare(sql)) {
            raiseQueryError(query);
        }
    }
    for (int i = 0; i < values.size(); ++i) {
        // Values go by position: the first in the list to the first question mark, and so on. The
        // list has to be built in the order of the marks.
        query.bindValue(i, values.at(i));
    }
    if (!query.exec()) {
        raiseQueryError(query);
    }
}

QString TSqlDataSet::quoted(const QString& name) const
{
    // The driver chooses the quoting. A quoted name is case-sensitive in PostgreSQL, so callers
    // should pass the spelling of the field definition where they have it.
    return database().driver()->escapeIdentifier(name, QSqlDriver::FieldName);
}

void TSqlDataSet::fieldDefsFromRecord(const QSqlRecord& record, const QHash<QString, QString>& declared)
{
    QList<TFieldDef>& defs = FieldDefsRef();
    defs.clear();
    for (int i = 0; i < record.count(); ++i) {
        const QSqlField field = record.field(i);
        TFieldDef def;
        def.Name = field.name();
        // The hash is keyed by upper-case column names. When it is empty, as for queries and
        // procedures, the lookup gives an empty text and FieldTypeOf goes by the value's type.
        def.DataType = FieldTypeOf(field.metaType().id(), declared.value(field.name().toUpper()));
        // Qt reports an unknown length as a negative number; it is stored as 0.
        def.Size = field.length() > 0 ? field.length() : 0;
        def.Required = field.requiredStatus() == QSqlField::Required;
        defs.append(def);
    }
}

QString TSqlDataSet::filterCondition(QVariantList& binds)
{
    // Turns the filter text into a WHERE condition and appends its values to binds. An empty
    // result means there is nothing to filter by, and callers must then leave the condition out.
    // Values already in binds come first, so the condition has to stand after the text they belong
    // to.
    if (!Filtered()) {
        return {};
    }
    const std::unique_ptr<TFilterNode> root = ParseFilter(Filter());
    if (!root) {
        return {};
    }
    const QList<TFieldDef>& defs = FieldDefs();
    const bool caseInsensitive = FilterOptions() & foCaseInsensitive;
    const bool partialAllowed = !(FilterOptions() & foNoPartialCompare);
    // Only names found among the field definitions get into the SQL. The definition's spelling is
    // used, not the filter's, because quoting makes case count: a filter on NAME finds the column
    // name.
    const auto column = [&](const QString& name) {
        for (const TFieldDef& def : defs) {
            if (def.Name.compare(name, Qt::CaseInsensitive) == 0) {
                return quoted(def.Name);
            }
        }
        RaiseFieldNotFound(name);
    };
    // Walks the tree from left to right and appends each value as its question mark is written.
    // Both sides are built into variables first, since two calls among the arguments of one call
    // would run in an unspecified order and could mix up the values. The brackets keep the tree's
    // grouping, whatever the precedence of AND and OR.
    std::function<QString(const TFilterNode&)> build = [&](const TFilterNode& node) -> QString {
        switch (node.kind) {
        case TFilterNode::And:
        case TFilterNode::Or: {
            // The left side's values are bound first.
            const QString left = build(*node.left);
            const QString right = build(*node.right);
            return QStringLiteral("(%1 %2 %3)")
                .arg(left, QLatin1String(node.kind == TFilterNode::And ? "AND" : "OR"), right);
        }
        case TFilterNode::Not:
            return QStringLiteral("(NOT %1)").arg(build(*node.left));
        case TFilterNode::IsNull:
            return column(node.field) + QLatin1String(" IS NULL");
        case TFilterNode::IsNotNull:
            return column(node.field) + QLatin1String(" IS NOT NULL");
        case TFilterNode::Compare:
            break;
        }
        // node.op is the index into this table, so the operator numbering of the filter parser
        // must run in this order from 0 for "=" to 5 for ">=".
        static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
        const bool text = node.value.typeId() == QMetaType::QString;
        QString left = column(node.field);
        // A partial compare looks only at as many leading characters as the value has: for the
        // value Iv the left side becomes substr(CAST("name" AS TEXT), 1, 2). The cast lets it work
        // on columns that are not texts.
        if (text && node.partial && partialAllowed) {
            left = QStringLiteral("substr(CAST(%1 AS TEXT), 1, %2)").arg(left).arg(node.value.toString().size());
        }
        // Without partial compare the asterisk is a character of the text.
        binds.append(
            text && node.partial && !partialAllowed ? QVariant(node.value.toString() + QLatin1Char('*')) : node.value);
        // Both sides go through the database's UPPER, so they are folded by the same rules. Values
        // that are not texts are compared as they are.
        if (text && caseInsensitive) {
            return QStringLiteral("UPPER(%1) %2 UPPER(?)").arg(left, QLatin1String(ops[node.op]));
        }
        return QStringLiteral("%1 %2 ?").arg(left, QLatin1String(ops[node.op]));
    };
    return build(*root);
}

void TSqlDataSet::effectiveStatement(QString& sql, QVariantList& binds)
{
    // The statement's own values are bound first, and the filter's follow, because the filter
    // stands after the inner statement in the text.
    streamStatement(sql, binds);
    const QString condition = filterCondition(binds);
    if (!condition.isEmpty()) {
        sql = QStringLiteral("SELECT * FROM (%1) AS q WHERE %2").arg(sql, condition);
    }
    // The limit goes around the filter, so it counts rows that pass it. With a filter and
    // MaxRecords of 10 the text is SELECT * FROM (SELECT * FROM (statement) AS q WHERE condition)
    // AS m LIMIT 10. A value of 0 means no limit.
    if (MaxRecords > 0) {
        sql = QStringLiteral("SELECT * FROM (%1) AS m LIMIT %2").arg(sql).arg(MaxRecords);
    }
}

void TSqlDataSet::InternalOpen()
{
    // Nothing is executed yet: the statement runs at the first FetchAfter without a last row.
    // Opening only makes the query object and fixes the width of a row.
    m_stream = QSqlQuery(database());
    // The PostgreSQL driver reads a forward-only result row by row, and then
    // no other statement may run on the connection until it ends; counts,
    // lookups and other data sets must, so there each result is taken whole:
    // the statement's, or one page of a one-way walk's cursor.
    m_stream.setForwardOnly(Connection()->IsSQLite());
    m_streamed = 0;
    SetRowWidth(int(FieldDefsRef().size()));
}

void TSqlDataSet::InternalClose()
{
    // The cursor goes first, while the connection is at hand; replacing m_stream then releases
    // whatever result it still held.
    closeCursor();
    m_stream = QSqlQuery();
}

int TSqlDataSet::readRows(QSqlQuery& query, RowPage& page, int capacity, bool reversed)
{
    // Appends up to capacity rows behind the page.rows already there and returns how many came.
    // The values are written through a plain pointer, so page.values must already have room for
    // page.rows + capacity rows of RowWidth values. The page.rows count is left to the caller.
    const int width = RowWidth();
    int rows = 0;
    QVariant* out = page.values.data() + std::size_t(page.rows) * std::size_t(width);
    // The capacity is tested before next(), so a full page does not use up a row that belongs to
    // the next one.
    while (rows < capacity && query.next()) {
        for (int i = 0; i < width; ++i) {
            *out++ = query.value(i);
        }
        ++rows;
    }
    if (rows < capacity && query.lastError().isValid()) {
        // The end of a result and a server that went away look alike to next().
        raiseQueryError(query);
    }
    if (reversed) {
        for (int a = 0, b = rows - 1; a < b; ++a, --b) {
            std::swap_ranges(page.values.begin() + std::ptrdiff_t(a) * width,
                page.values.begin() + std::ptrdiff_t(a + 1) * width, page.values.begin() + std::ptrdiff_t(b) * width);
        }
    }
    // A short page means the result has ended. Finishing the query makes it inactive, which
    // FetchAfter takes as the sign that there is nothing more to read.
    if (rows < capacity) {
        query.finish();
    }
    return rows;
}

bool TSqlDataSet::readsThroughCursor() const
{
    // Only a one-way walk qualifies, since the cursor is declared NO SCROLL and cannot go back.
    // SQLite needs no cursor, as its forward-only query already reads row by row.
    return UniDirectional && m_connection && !m_connection->IsSQLite();
}

int TSqlDataSet::fetchThroughCursor(const QVariant* last, RowPage& page, int capacity)
{
    // A null last row means "from the start": any earlier cursor is dropped and a new one is
    // declared. With a row given, its content is not looked at; the cursor's own position decides
    // what comes next.
    if (!last) {
        closeCursor();
        QString sql;
        QVariantList binds;
        effectiveStatement(sql, binds);
        // A cursor held past the transaction that made it, so that the walk
        // neither opens a transaction of its own nor ends with the caller's.
        static std::atomic<std::uint64_t> s_cursors {0};
        // The counter is shared by all data sets and is atomic, so two walks on one connection
        // cannot ask for the same cursor name, even when they start from different threads.
        const QString name = QStringLiteral("tv_walk_%1").arg(++s_cursors);
        QSqlQuery declare(database());
        if (!declare.exec(QStringLiteral("DECLARE %1 NO SCROLL CURSOR WITH HOLD FOR %2")
                              .arg(name, SqlWithLiterals(sql, binds, *database().driver())))) {
            raiseQueryError(declare);
        }
        // The name is kept only after DECLARE has succeeded, so closeCursor never tries to close a
        // cursor that was not made.
        m_cursor = name;
        m_streamed = 0;
    } else if (m_cursor.isEmpty()) {
        // An empty name with a last row means the walk has already reached its end.
        return 0;
    }
    // The server keeps the result; each fetch brings one page of it.
    if (!m_stream.exec(QStringLiteral("FETCH FORWARD %1 FROM %2").arg(capacity).arg(m_cursor))) {
        raiseQueryError(m_stream);
    }
    const int rows = readRows(m_stream, page, capacity);
    m_streamed += rows;
    // With 120 rows and a capacity of 50 the pages hold 50, 50 and 20 rows, and the third closes
    // the cursor. With exactly 100 rows, a third fetch brings none and closes it then.
    if (rows < capacity) {
        closeCursor();
    }
    return rows;
}

void TSqlDataSet::closeCursor()
{
    if (m_cursor.isEmpty()) {
        return;
    }
    // The name is cleared before CLOSE is sent, so whatever happens next, a second call returns at
    // once.
    const QString name = std::exchange(m_cursor, QString());
    try {
        // The connection's Database() is taken directly, because database() would open a closed
        // connection again just to close a cursor. The result of CLOSE is not checked.
        QSqlQuery close(m_connection->Database());
        close.exec(QStringLiteral("CLOSE %1").arg(name));
    } catch (const EDatabaseError&) {
        // A closed connection took its cursors with it.
    }
}

int TSqlDataSet::FetchAfter(const QVariant* last, RowPage& page, int capacity)
{
    if (readsThroughCursor()) {
        return fetchThroughCursor(last, page, capacity);
    }
    // As with the cursor, a null last row starts the statement afresh, and any other value just
    // continues m_stream from where it stands.
    if (!last) {
        QString sql;
        QVariantList binds;
        effectiveStatement(sql, binds);
        exec(m_stream, sql, binds);
        m_streamed = 0;
    } else if (!m_stream.isActive()) {
        // readRows has finished the stream on a short page. Without this test the next read would
        // run on a query with no result.
        return 0;
    }
    const int rows = readRows(m_stream, page, capacity);
    m_streamed += rows;
    return rows;
}

int TSqlDataSet::CountRecords()
{
    QString sql;
    QVariantList binds;
    // The count is made on the effective statement, so it takes in the filter and MaxRecords: 500
    // matching rows with a limit of 100 count as 100.
    effectiveStatement(sql, binds);
    QSqlQuery query(database());
    query.setForwardOnly(true);
    exec(query, QStringLiteral("SELECT COUNT(*) FROM (%1) AS c").arg(sql), binds);
    return query.next() ? query.value(0).toInt() : 0;
}

QVariant TSqlDataSet::firstRowValue(QSqlQuery& query, int columns)
{
    // No row gives a null value, one column gives the bare value, and several columns give a list
    // in the order they were selected. A caller cannot tell a missing row from a null in a single
    // column.
    if (!query.next()) {
        return QVariant();
    }
    if (columns == 1) {
        return query.value(0);
    }
    QVariantList list;
    list.reserve(columns);
    for (int i = 0; i < columns; ++i) {
        list.append(query.value(i));
    }
    return list;
}

bool TSqlDataSet::LookupValues(
    const QStringList& keyFields, const QVariantList& values, const QStringList& resultFields, QVariant& result)
{
    QString sql;
    QVariantList binds;
    effectiveStatement(sql, binds);
    QStringList conditions;
    for (int i = 0; i < keyFields.size(); ++i) {
        // In SQL "= NULL" matches no row, so a null key value needs IS NULL and binds nothing.
        if (values.at(i).isNull()) {
            conditions.append(quoted(keyFields.at(i)) + QLatin1String(" IS NULL"));
        } else {
            conditions.append(quoted(keyFields.at(i)) + QLatin1String(" = ?"));
            binds.append(values.at(i));
        }
    }
    QStringList columns;
    for (const QString& name : resultFields) {
        columns.append(quoted(name));
    }
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // The conditions stand after the inner statement, so their values follow those of the
    // statement and its filter in binds.
    exec(query,
        QStringLiteral("SELECT %1 FROM (%2) AS l WHERE %3 LIMIT 1")
            .arg(joined(columns, ", "), sql, joined(conditions, " AND ")),
        binds);
    result = firstRowValue(query, int(resultFields.size()));
    // True says that the question was answered here, even when no row matched and result is null.
    return true;
}

// ---------------------------------------------------------------------------
// TSqlQuery

TSqlQuery::TSqlQuery(QObject* parent)
    : TSqlDataSet(parent)
{
}

void TSqlQuery::SetSQL(const QString& text)
{
    // The data set must be closed before the text changes, as an open one is still reading the old
    // statement.
    Close();
    m_sql = text;
    m_parsed = ParseSqlParams(text, m_paramNames);
    m_params.Clear();
    for (const QString& name : m_paramNames) {
        // A name used twice gets one parameter but keeps both places in m_paramNames: with :id and
        // :ID there is one value to set and two to bind. New text also drops all values set
        // before.
        if (!m_params.FindParam(name)) {
            m_params.CreateParam(ftUnknown, name, ptUnknown);
        }
    }
    InvalidateFieldDefs();
}

QVariantList TSqlQuery::boundValues() const
{
    QVariantList values;
    // Goes through the names in order of appearance, so a parameter used twice yields its value
    // twice, one for each question mark in m_parsed.
    for (const QString& name : m_paramNames) {
        values.append(const_cast<TParams&>(m_params).ParamByName(name).Value);
    }
    return values;
}

void TSqlQuery::Prepare()
{
    // The query object is local, so this only checks that the database accepts the text; later
    // runs prepare it on their own.
    QSqlQuery query(database());
    if (!query.prepare(m_parsed)) {
        raiseQueryError(query);
    }
}

int TSqlQuery::ExecSQL()
{
    QSqlQuery query(database());
    // The statement runs exactly as parsed, without filter or limit, so it may be something other
    // than a SELECT.
    exec(query, m_parsed, boundValues());
    return query.numRowsAffected();
}

void TSqlQuery::InternalInitFieldDefs()
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // LIMIT 0 brings the columns without any rows. The values still have to be bound, because the
    // statement inside has its question marks.
    exec(query, QStringLiteral("SELECT * FROM (%1) AS d LIMIT 0").arg(m_parsed), boundValues());
    fieldDefsFromRecord(query.record(), {});
}

void TSqlQuery::streamStatement(QString& sql, QVariantList& binds)
{
    sql = m_parsed;
    binds = boundValues();
}

// ---------------------------------------------------------------------------
// TSqlStoredProc

TSqlStoredProc::TSqlStoredProc(QObject* parent)
    : TSqlDataSet(parent)
{
}

void TSqlStoredProc::SetStoredProcName(const QString& name)
{
    if (name == m_name) {
        return;
    }
    // Parameters belong to the old procedure, so they are dropped with their values, and
    // m_prepared makes the next use learn the new ones.
    Close();
    m_name = name;
    m_params.Clear();
    m_prepared = false;
    InvalidateFieldDefs();
}

void TSqlStoredProc::Prepare()
{
    if (!Connection()) {
        database(); // raises the missing-connection error
    }
    const QSqlDatabase db = database();
    if (Connection()->IsSQLite()) {
        RaiseNoStoredProcs();
    }
    QSqlQuery exists(db);
    // Only the last part of a dotted name is looked up: for sales.get_total the search is for
    // get_total, in any case of letters. Checking this first gives a clear error, where the
    // parameter query alone would just return no rows for an unknown name.
    exec(exists, QStringLiteral("SELECT 1 FROM information_schema.routines WHERE lower(routine_name) = lower(?)"),
        {m_name.section(QLatin1Char('.'), -1)});
    if (!exists.next()) {
        throw EDatabaseError(QStringLiteral("Процедура '%1' не найдена").arg(m_name));
    }
    exists.finish();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // PostgreSQL allows several routines of one name. The inner query settles on the first
    // specific_name, so that parameters of different overloads are not mixed in one list.
    exec(query,
        QStringLiteral("SELECT p.parameter_name, p.parameter_mode, p.data_type FROM information_schema.parameters p "
                       "WHERE p.specific_name = (SELECT r.specific_name FROM information_schema.routines r "
                       "WHERE lower(r.routine_name) = lower(?) ORDER BY r.specific_name LIMIT 1) "
                       "AND p.parameter_mode IN ('IN', 'INOUT') ORDER BY p.ordinal_position"),
        {m_name.section(QLatin1Char('.'), -1)});
    TParams learnt;
    int unnamed = 0;
    while (query.next()) {
        const QString mode = query.value(1).toString().toUpper();
        const TParamType type = mode == QLatin1String("OUT") ? ptOutput
            : mode == QLatin1String("INOUT")                 ? ptInputOutput
                                                             : ptInput;
        QString name = query.value(0).toString();
        // Parameters without a name are numbered among themselves, $1, $2 and so on, so that each
        // can still be found by name.
        if (name.isEmpty()) {
            name = QStringLiteral("$%1").arg(++unnamed);
        }
        learnt.CreateParam(FieldTypeOf(QMetaType::UnknownType, query.value(2).toString()), name, type);
    }
    // Values that the caller set before preparing are carried over by name, before the learnt list
    // replaces the old one.
    learnt.AssignValues(m_params);
    m_params = learnt;
    m_prepared = true;
}

void TSqlStoredProc::streamStatement(QString& sql, QVariantList& binds)
{
    // The parameter list is needed to write the call, so the first use prepares by itself.
    if (!m_prepared) {
        Prepare();
    }
    QStringList parts;
    for (const QString& part : m_name.split(QLatin1Char('.'))) {
        // Each part is lowered and then quoted, because PostgreSQL stores unquoted names in lower
        // case: Sales.Get_Total is called as "sales"."get_total".
        parts.append(database().driver()->escapeIdentifier(part.toLower(), QSqlDriver::TableName));
    }
    QStringList marks;
    binds.clear();
    for (const TParam& param : m_params.List()) {
        // Parameters that were added by hand with an unknown direction are passed as arguments
        // too.
        if (param.ParamType == ptInput || param.ParamType == ptInputOutput || param.ParamType == ptUnknown) {
            marks.append(QStringLiteral("?"));
            binds.append(param.Value);
        }
    }
    sql = QStringLiteral("SELECT * FROM %1(%2)").arg(joined(parts, "."), joined(marks, ", "));
}

void TSqlStoredProc::InternalInitFieldDefs()
{
    QString sql;
    QVariantList binds;
    streamStatement(sql, binds);
    QSqlQuery query(database());
    query.setForwardOnly(true);
    exec(query, QStringLiteral("SELECT * FROM (%1) AS d LIMIT 0").arg(sql), binds);
    fieldDefsFromRecord(query.record(), {});
}

void TSqlStoredProc::ExecProc()
{
    QString sql;
    QVariantList binds;
    streamStatement(sql, binds);
    QSqlQuery query(database());
    query.setForwardOnly(true);
    exec(query, sql, binds);
    if (query.next()) {
        const QSqlRecord record = query.record();
        // Results come back by name: a parameter that is not plain input takes the value of the
        // column of the same name in the first row, and keeps its old value when there is no such
        // column. Further rows are not read.
        for (int i = 0; i < m_params.Count(); ++i) {
            TParam& param = m_params.Items(i);
            if (param.ParamType == ptInput) {
                continue;
            }
            const int column = record.indexOf(param.Name);
            if (column >= 0) {
                param.Value = query.value(column);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// TSqlTable

class TSqlTable::MasterLink final : public TDataLink
{
public:
    // Passes on the three events by which the current master record can change to the table that
    // owns the link, which reloads its detail rows in masterChanged.
    explicit MasterLink(TSqlTable* table)
        : m_table(table)
    {
    }

protected:
    void ActiveChanged() override { m_table->masterChanged(); }
    void DataSetChanged() override { m_table->masterChanged(); }
    void DataSetScrolled(int) override { m_table->masterChanged(); }

private:
    TSqlTable* m_table;
};

TSqlTable::TSqlTable(QObject* parent)
    : TSqlDataSet(parent)
{
}

TSqlTable::~TSqlTable()
{
    // Closing has to happen here, because once the base destructor runs, virtual calls no longer
    // reach this class and its members are gone.
    Close();
}

void TSqlTable::SetTableName(const QString& name)
{
    if (name == m_tableName) {
        return;
    }
    Close();
    m_tableName = name;
    // m_sqlName is worked out again when the field definitions are read; until then quotedTable
    // uses the plain table name.
    m_sqlName.clear();
    InvalidateFieldDefs();
}

void TSqlTable::SetIndexFieldNames(const QString& names)
{
    if (names == m_indexFieldNames) {
        return;
    }
    const QList<TFieldDef>& defs = FieldDefs();
    // All names are checked before anything changes, so an unknown one leaves the table open and
    // in its old order.
    for (const QString& name : SplitFieldNames(names)) {
        const bool known = std::any_of(defs.begin(), defs.end(),
            [&](const TFieldDef& def) { return def.Name.compare(name, Qt::CaseInsensitive) == 0; });
        if (!known) {
            RaiseFieldNotFound(name);
        }
    }
    // Whether pages go by key is decided in InternalOpen, so a new order takes effect only through
    // closing and opening again.
    const bool wasActive = Active();
    Close();
    m_indexFieldNames = names;
    // The order no longer stands for a named index. SetIndexName sets its name after calling this
    // method, or it would be lost here.
    m_indexName.clear();
    if (wasActive) {
        Open();
    }
}

void TSqlTable::SetIndexName(const QString& name)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (Connection()->IsSQLite()) {
        exec(query, QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"), {name});
    } else {
        // The join yields the index's columns in no set order; array_position puts them in the
        // order in which the index holds them.
        exec(query,
            QStringLiteral("SELECT a.attname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                           "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
                           "WHERE c.relname = ? ORDER BY array_position(i.indkey::int2[], a.attnum)"),
            {name});
    }
    QStringList columns;
    while (query.next()) {
        columns.append(query.value(0).toString());
    }
    if (columns.isEmpty()) {
        throw EDatabaseError(QStringLiteral("Индекс '%1' не найден").arg(name));
    }
    // An index over city and name becomes the field list "city;name", and the shared method checks
    // the fields and reopens the table.
    SetIndexFieldNames(columns.join(QLatin1Char(';')));
    m_indexName = name;
}

QStringList TSqlTable::IndexNames()
{
    const QSqlDatabase db = database();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (Connection()->IsSQLite()) {
        exec(query,
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? ORDER BY name"),
            {m_tableName});
    } else {
        exec(query, QStringLiteral("SELECT indexname FROM pg_indexes WHERE tablename = ? ORDER BY indexname"),
            {m_tableName});
    }
    QStringList names;
    while (query.next()) {
        names.append(query.value(0).toString());
    }
    return names;
}

void TSqlTable::SetMaster(TDataSource* source, const QString& masterFields)
{
    const bool wasActive = Active();
    // The table is closed while the link changes, so if linking sets off masterChanged, that finds
    // an inactive table and does not resync.
    Close();
    m_masterFields = masterFields;
    if (!source) {
        // A null source removes the link, and baseCondition then adds no master condition.
        m_masterLink.reset();
    } else {
        if (!m_masterLink) {
            m_masterLink = std::make_unique<MasterLink>(this);
        }
        m_masterLink->SetDataSource(source);
    }
    if (wasActive) {
        Open();
    }
}

TDataSource* TSqlTable::MasterSource() const
{
    return m_masterLink ? m_masterLink->DataSource() : nullptr;
}

void TSqlTable::masterChanged()
{
    m_lookups.clear(); // their statements hold the master's values
    // Rows are reloaded only in browse state, so that a record being edited is not pulled away.
    // m_queries can stay, as its statements get the master's values bound anew at each run.
    if (Active() && State() == dsBrowse) {
        Resync();
    }
}

QString TSqlTable::wholeTableName() const
{
    // The driver reads a "." as the end of a schema's name; a table whose own
    // name holds one (a local table keeps its file's extension: orders.db) is
    // named whole, in brackets, where the file has a table of that name.
    if (!Connection()->IsSQLite() || !m_tableName.contains(QLatin1Char('.'))
        || m_tableName.contains(QLatin1Char(']'))) {
        // A name with a closing bracket could not be put in brackets, so it is passed on as it is.
        return m_tableName;
    }
    QSqlQuery query(database());
    query.setForwardOnly(true);
    exec(query, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?"),
        {m_tableName});
    // A name such as main.orders that matches no table as a whole is returned unchanged, and its
    // dot then separates the schema.
    return query.next() ? QLatin1Char('[') + m_tableName + QLatin1Char(']') : m_tableName;
}

QString TSqlTable::quotedTable() const
{
    return database().driver()->escapeIdentifier(m_sqlName.isEmpty() ? m_tableName : m_sqlName, QSqlDriver::TableName);
}

void TSqlTable::InternalInitFieldDefs()
{
    if (m_tableName.isEmpty()) {
        throw EDatabaseError(QStringLiteral("Не задано имя таблицы"));
    }
    const QSqlDatabase db = database();
    // This must come before the record and the primary index are read, as both are asked for by
    // this name.
    m_sqlName = wholeTableName();
    const QSqlRecord record = db.record(m_sqlName);
    if (record.isEmpty()) {
        throw EDatabaseError(QStringLiteral("Таблица '%1' не найдена").arg(m_tableName));
    }
    QHash<QString, QString> declared;
    if (Connection()->IsSQLite()) {
        // The driver reports dates and sized integers as texts and plain integers.
        QSqlQuery info(db);
        exec(info, QStringLiteral("SELECT name, type FROM pragma_table_info(?)"), {m_tableName});
        while (info.next()) {
            declared.insert(info.value(0).toString().toUpper(), info.value(1).toString());
        }
    }
    fieldDefsFromRecord(record, declared);
    m_keyColumns.clear();
    const QSqlIndex primary = db.primaryIndex(m_sqlName);
    for (int i = 0; i < primary.count(); ++i) {
        m_keyColumns.append(primary.fieldName(i));
    }
    // A SQLite table without a primary key is addressed by its rowid instead. Elsewhere a table
    // without a key has none, and InternalOpen leaves it to the streaming part.
    m_hiddenRowId = m_keyColumns.isEmpty() && Connection()->IsSQLite();
}

QString TSqlTable::selectList() const
{
    QStringList columns;
    const QList<TFieldDef>& defs = const_cast<TSqlTable*>(this)->FieldDefsRef();
    for (const TFieldDef& def : defs) {
        columns.append(quoted(def.Name));
    }
    if (m_hiddenRowId) {
        // The rowid comes last, after the declared fields, and InternalOpen counts on that: with 5
        // fields it is at index 5 and a row is 6 values wide.
        columns.append(QStringLiteral("rowid"));
    }
    return joined(columns, ", ");
}

QString TSqlTable::keyList() const
{
    if (m_hiddenRowId) {
        // The rowid is not a declared column and is written without quotes. FetchBefore splits
        // this list at the comma and space, so the separator must be the same in both places.
        return QStringLiteral("rowid");
    }
    QStringList columns;
    for (const QString& name : m_keyColumns) {
        columns.append(quoted(name));
    }
    return joined(columns, ", ");
}

void TSqlTable::InternalOpen()
{
    // The base sets the row width to the number of fields, so it has to run before the width is
    // raised for the rowid.
    TSqlDataSet::InternalOpen();
    const QList<TFieldDef>& defs = FieldDefsRef();
    m_keyIndexes.clear();
    if (m_hiddenRowId) {
        SetRowWidth(int(defs.size()) + 1);
        m_keyIndexes.append(int(defs.size()));
    } else {
        // The indexes are collected in the order of the key columns, not of the fields, so that
        // RowKey and keyList match position by position.
        for (const QString& key : m_keyColumns) {
            for (int i = 0; i < defs.size(); ++i) {
                if (defs.at(i).Name.compare(key, Qt::CaseInsensitive) == 0) {
                    m_keyIndexes.append(i);
                }
            }
        }
    }
    // A key counts only when each of its columns was found among the fields; with half a key,
    // several rows could share one position and paging would skip some.
    const bool hasKey = !m_keyIndexes.isEmpty() && (m_hiddenRowId || m_keyIndexes.size() == m_keyColumns.size());
    if (!hasKey) {
        m_keyColumns.clear();
        m_keyIndexes.clear();
    }
    // Paging by key gives rows in key order and sets no total, so a row limit or a chosen order
    // goes to the streaming part. With a master, m_indexFieldNames holds the fields linked to it
    // and does not rule out the key.
    m_keyed = hasKey && MaxRecords == 0 && (m_indexFieldNames.isEmpty() || MasterSource());
    m_seekPending = false;
    m_queries.clear();
}

void TSqlTable::InternalClose()
{
    m_queries.clear();
    m_lookups.clear();
    TSqlDataSet::InternalClose();
}

void TSqlTable::FilterChanged()
{
    m_queries.clear();
}

// Gives the prepared query for a text, making it at first use. It is stored only after prepare has
// succeeded. The reference holds until m_queries is cleared, and callers finish the query when
// done, so that it can be run again.
QSqlQuery& TSqlTable::cachedQuery(const QString& sql)
{
    auto it = m_queries.find(sql);
    if (it == m_queries.end()) {
        auto query = std::make_unique<QSqlQuery>(database());
        query->setForwardOnly(true);
        if (!query->prepare(sql)) {
            raiseQueryError(*query);
        }
        it = m_queries.emplace(sql, std::move(query)).first;
    }
    return *it->second;
}

bool TSqlTable::LookupBatch(
    const QString& keyField, const QVariantList& keys, const QString& resultField, const LookupFound& found)
{
    // False says that no lookup was made. The table needs a name but does not have to be open.
    if (m_tableName.isEmpty() || keys.isEmpty()) {
        return false;
    }
    QVariantList binds;
    QStringList parts;
    const QString base = baseCondition(binds);
    if (!base.isEmpty()) {
        parts.append(base);
    }
    // One question mark is written for each key: three keys give IN (?,?,?). Their values follow
    // those of the base condition, as in the text.
    parts.append(QStringLiteral("%1 IN (%2)")
                     .arg(quoted(keyField), QStringList(keys.size(), QStringLiteral("?")).join(QLatin1Char(','))));
    binds += keys;
    const QString sql = QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4")
                            .arg(quoted(keyField), quoted(resultField), quotedTable(), joined(parts, " AND "));
    // Each size of batch is its own statement; the last few are kept.
    if (m_queries.size() > 64) {
        m_queries.clear();
    }
    // Fetched after the clearing above, which would otherwise destroy the query just returned.
    QSqlQuery& query = cachedQuery(sql);
    exec(query, sql, binds);
    while (query.next()) {
        // Rows come in no set order, so the key is passed along with each value; keys without a
        // row are not reported. The callback must not close this table, because that destroys the
        // query being read here.
        found(query.value(0), query.value(1));
    }
    query.finish();
    return true;
}

QString TSqlTable::baseCondition(QVariantList& binds, bool withFilter)
{
    QStringList parts;
    // The filter's values are bound before the master's, and the parts are joined in the same
    // order. An empty result means there is no condition at all, so callers must not write WHERE
    // for it.
    const QString filter = withFilter ? filterCondition(binds) : QString();
    if (!filter.isEmpty()) {
        parts.append(filter);
    }
    if (TDataSource* source = MasterSource()) {
        const QStringList details = SplitFieldNames(m_indexFieldNames);
        const QStringList masters = SplitFieldNames(m_masterFields);
        TDataSet* master = source->DataSet();
        if (!master || !master->Active() || master->IsEmpty()) {
            // Without a current master record there are no details. A condition that is never true
            // keeps the statement valid and the result empty.
            parts.append(QStringLiteral("1 = 0"));
        } else {
            // Fields are paired by position and surplus ones are ignored: details "order_id;line"
            // with the master field "id" give only a condition on order_id.
            for (int i = 0; i < std::min(details.size(), masters.size()); ++i) {
                const QVariant value = master->FieldByName(masters.at(i))->Value();
                if (value.isNull()) {
                    // A detail row never belongs to a null master value, so this gives an empty
                    // result instead of IS NULL.
                    parts.append(QStringLiteral("1 = 0"));
                } else {
                    parts.append(quoted(details.at(i)) + QLatin1String(" = ?"));
                    binds.append(value);
                }
            }
        }
    }
    return joined(parts, " AND ");
}

QString TSqlTable::keyCompare(const char* op, const QList<QVariant>& key, QVariantList& binds) const
{
    binds += key;
    if (key.size() == 1) {
        return QStringLiteral("%1 %2 ?").arg(keyList(), QLatin1String(op));
    }
    QStringList marks(key.size(), QStringLiteral("?"));
    // Row values are compared column by column from the left: after the key (3, 7) come (3, 8) and
    // (4, 1), which separate comparisons of the columns would get wrong.
    return QStringLiteral("(%1) %2 (%3)").arg(keyList(), QLatin1String(op), joined(marks, ", "));
}

QString TSqlTable::keyWhere(const QVariant* row, QVariantList& binds) const
{
    QStringList parts;
    // Names and m_keyIndexes run in parallel. The row must be laid out as selectList gives it,
    // with the rowid at the end.
    const QStringList names = m_hiddenRowId ? QStringList {QStringLiteral("rowid")} : m_keyColumns;
    for (int i = 0; i < m_keyIndexes.size(); ++i) {
        parts.append((m_hiddenRowId ? names.at(i) : quoted(names.at(i))) + QLatin1String(" = ?"));
        binds.append(row[m_keyIndexes.at(i)]);
    }
    return joined(parts, " AND ");
}

void TSqlTable::streamStatement(QString& sql, QVariantList& binds)
{
    // The filter is added around this by the streaming part.
    QStringList parts;
    if (MasterSource()) {
        // The filter is left out because effectiveStatement adds it; otherwise it would apply
        // twice and bind its values twice.
        parts.append(baseCondition(binds, /*withFilter=*/false));
    }
    QStringList order;
    for (const QString& name : SplitFieldNames(m_indexFieldNames)) {
        order.append(quoted(name));
    }
    const QString keys = keyList();
    // Without a chosen order the rows come by key. A table that has no key either gets no ORDER
    // BY.
    if (order.isEmpty() && !keys.isEmpty()) {
        order.append(keys);
    }
    sql = QStringLiteral("SELECT %1 FROM %2").arg(selectList(), quotedTable());
    // baseCondition can return an empty text when no fields are paired, and that must not leave a
    // bare WHERE.
    parts.removeAll(QString());
    if (!parts.isEmpty()) {
        sql += QLatin1String(" WHERE ") + joined(parts, " AND ");
    }
    if (!order.isEmpty()) {
        sql += QLatin1String(" ORDER BY ") + joined(order, ", ");
    }
}

int TSqlTable::FetchAfter(const QVariant* last, RowPage& page, int capacity)
{
    if (!m_keyed) {
        return TSqlDataSet::FetchAfter(last, page, capacity);
    }
    // Asks for the rows after the last one held: after key 40 with a capacity of 20 the statement
    // ends in "id" > ? ORDER BY "id" LIMIT 20. Since each page is a statement of its own, nothing
    // stays open between pages, and rows added or deleted meanwhile do not shift the position.
    QVariantList binds;
    QStringList parts;
    const QString base = baseCondition(binds);
    if (!base.isEmpty()) {
        parts.append(base);
    }
    if (last) {
        parts.append(keyCompare(">", RowKey(last), binds));
    } else if (m_seekPending) {
        // The sought row itself has to be on the page, hence >= here. The flag is dropped at once,
        // so the next start without a last row begins at the top again.
        parts.append(keyCompare(">=", m_seekKey, binds));
        m_seekPending = false;
    }
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(selectList(), quotedTable());
    if (!parts.isEmpty()) {
        sql += QLatin1String(" WHERE ") + joined(parts, " AND ");
    }
    sql += QStringLiteral(" ORDER BY %1 LIMIT %2").arg(keyList()).arg(capacity);
    QSqlQuery& query = cachedQuery(sql);
    exec(query, sql, binds);
    const int rows = readRows(query, page, capacity);
    // readRows finishes the query only on a short page. A full one leaves it active, so it is
    // ended here.
    query.finish();
    return rows;
}

int TSqlTable::FetchBefore(const QVariant* first, RowPage& page, int capacity)
{
    if (!m_keyed) {
        // A stream cannot go back, so no earlier rows can be had without a key.
        return 0;
    }
    QVariantList binds;
    QStringList parts;
    const QString base = baseCondition(binds);
    if (!base.isEmpty()) {
        parts.append(base);
    }
    // With no first row there is no bound, and the page holds the last rows of the table, which is
    // how its end is reached.
    if (first) {
        parts.append(keyCompare("<", RowKey(first), binds));
    }
    QStringList descending;
    // Each key column needs its own DESC, as "a, b DESC" would still sort a upwards. The
    // descending order makes the limit keep the nearest rows: before key 41 with a capacity of 20
    // it takes 40 down to 21, and readRows is asked to reverse them.
    for (const QString& key : keyList().split(QStringLiteral(", "))) {
        descending.append(key + QLatin1String(" DESC"));
    }
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(selectList(), quotedTable());
    if (!parts.isEmpty()) {
        sql += QLatin1String(" WHERE ") + joined(parts, " AND ");
    }
    sql += QStringLiteral(" ORDER BY %1 LIMIT %2").arg(joined(descending, ", ")).arg(capacity);
    QSqlQuery& query = cachedQuery(sql);
    exec(query, sql, binds);
    const int rows = readRows(query, page, capacity, /*reversed=*/true);
    query.finish();
    return rows;
}

QList<QVariant> TSqlTable::RowKey(const QVariant* row) const
{
    QList<QVariant> key;
    key.reserve(m_keyIndexes.size());
    for (int index : m_keyIndexes) {
        key.append(row[index]);
    }
    return key;
}

void TSqlTable::SeekKey(const QList<QVariant>& key)
{
    // Only notes the position; the next FetchAfter without a last row on a keyed table uses it.
    m_seekKey = key;
    m_seekPending = true;
}

int TSqlTable::CountRecords()
{
    // With a key there is no row limit to respect, so the table is counted directly, without a
    // subquery.
    if (!m_keyed) {
        return TSqlDataSet::CountRecords();
    }
    QVariantList binds;
    const QString base = baseCondition(binds);
    QString sql = QStringLiteral("SELECT COUNT(*) FROM %1").arg(quotedTable());
    if (!base.isEmpty()) {
        sql += QLatin1String(" WHERE ") + base;
    }
    QSqlQuery query(database());
    query.setForwardOnly(true);
    exec(query, sql, binds);
    return query.next() ? query.value(0).toInt() : 0;
}

void TSqlTable::ApplyInsert(std::vector<QVariant>& row)
{
    const QList<TFieldDef>& defs = FieldDefsRef();
    QStringList columns;
    QStringList marks;
    QVariantList binds;
    for (int i = 0; i < defs.size(); ++i) {
        // Null columns are left out, so that defaults and auto-increment keys apply.
        if (!row[std::size_t(i)].isNull()) {
            columns.append(quoted(defs.at(i).Name));
            marks.append(QStringLiteral("?"));
            binds.append(row[std::size_t(i)]);
        }
    }
    const QString table = quotedTable();
    // When all values are null there are no columns to list, and an empty list is not valid SQL,
    // so DEFAULT VALUES stands in for it.
    const QString sql = columns.isEmpty()
        ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2").arg(table, selectList())
        : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
              .arg(table, joined(columns, ", "), joined(marks, ", "), selectList());
    QSqlQuery query(database());
    query.setForwardOnly(true);
    exec(query, sql, binds);
    if (query.next()) {
        // The stored row replaces the given one, so defaults, generated keys and the rowid are
        // known at once. The row must have room for RowWidth values.
        for (int i = 0; i < RowWidth(); ++i) {
            row[std::size_t(i)] = query.value(i);
        }
    }
    query.finish();
}

void TSqlTable::ApplyUpdate(const QVariant* oldRow, std::vector<QVariant>& row)
{
    const QList<TFieldDef>& defs = FieldDefsRef();
    QStringList sets;
    QVariantList binds;
    for (int i = 0; i < defs.size(); ++i) {
        const QVariant& now = row[std::size_t(i)];
        const QVariant& before = oldRow[i];
        // Nulls are compared separately, because a null number can compare equal to 0, and the
        // change from one to the other would be lost. Only changed columns are written, so another
        // user's change to a different column survives.
        if (now.isNull() != before.isNull() || now != before) {
            sets.append(quoted(defs.at(i).Name) + QLatin1String(" = ?"));
            binds.append(now);
        }
    }
    if (sets.isEmpty()) {
        return;
    }
    // The row is found by its old key, so the key itself may change: from 5 to 7 gives SET "id" =
    // 7 WHERE "id" = 5. The key's values are bound after those of SET.
    const QString where = keyWhere(oldRow, binds);
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 RETURNING %4")
                            .arg(quotedTable(), joined(sets, ", "), where, selectList());
    QSqlQuery query(database());
    query.setForwardOnly(true);
    exec(query, sql, binds);
    // RETURNING gives a row only if one was updated; none means that no row has the old key any
    // more.
    if (!query.next()) {
        raiseRecordChanged();
    }
    for (int i = 0; i < RowWidth(); ++i) {
        row[std::size_t(i)] = query.value(i);
    }
    query.finish();
}

void TSqlTable::ApplyDelete(const QVariant* row)
{
    QVariantList binds;
    const QString where = keyWhere(row, binds);
    QSqlQuery query(database());
    exec(query, QStringLiteral("DELETE FROM %1 WHERE %2").arg(quotedTable(), where), binds);
    // A delete that hits nothing is no error to the database, so the count has to be checked to
    // learn that the row was already gone.
    if (query.numRowsAffected() == 0) {
        raiseRecordChanged();
    }
}

bool TSqlTable::FindKey(
    const QStringList& fields, const QVariantList& values, TLocateOptions options, QList<QVariant>& key, bool& found)
{
    // False means "not answered here", and says nothing about whether the row exists: options such
    // as ignoring case are left to the caller's own search. When the result is true, found tells
    // whether there is a match.
    if (!m_keyed || options != 0) {
        return false;
    }
    QVariantList binds;
    QStringList parts;
    const QString base = baseCondition(binds);
    if (!base.isEmpty()) {
        parts.append(base);
    }
    for (int i = 0; i < fields.size(); ++i) {
        if (values.at(i).isNull()) {
            parts.append(quoted(fields.at(i)) + QLatin1String(" IS NULL"));
        } else {
            parts.append(quoted(fields.at(i)) + QLatin1String(" = ?"));
            binds.append(values.at(i));
        }
    }
    // Sorting by key gives the first match in the order the pages use. Only the key is read, in
    // the form SeekKey takes.
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %1 LIMIT 1")
                            .arg(keyList(), quotedTable(), joined(parts, " AND "));
    QSqlQuery& query = cachedQuery(sql);
    exec(query, sql, binds);
    key.clear();
    found = query.next();
    if (found) {
        for (int i = 0; i < m_keyIndexes.size(); ++i) {
            key.append(query.value(i));
        }
    }
    query.finish();
    return true;
}

bool TSqlTable::LookupValues(
    const QStringList& keyFields, const QVariantList& values, const QStringList& resultFields, QVariant& result)
{
    if (!m_keyed) {
        return TSqlDataSet::LookupValues(keyFields, values, resultFields, result);
    }
    // A lookup field asks once a record: the statement is made once for its
    // fields and which of its values are null, and only bound afterwards.
    QString signature = keyFields.join(QLatin1Char(';')) + QLatin1Char('|') + resultFields.join(QLatin1Char(';'));
    // Whether a value is null changes the text of the statement, so it is part of the signature:
    // fields a and b, result c and the values 5 and null give "a;b|c10".
    for (const QVariant& value : values) {
        signature += value.isNull() ? QLatin1Char('0') : QLatin1Char('1');
    }
    auto it = m_lookups.find(signature);
    if (it == m_lookups.end()) {
        QVariantList baseBinds;
        QStringList parts;
        const QString base = baseCondition(baseBinds);
        if (!base.isEmpty()) {
            parts.append(base);
        }
        for (int i = 0; i < keyFields.size(); ++i) {
            parts.append(
                quoted(keyFields.at(i)) + (values.at(i).isNull() ? QLatin1String(" IS NULL") : QLatin1String(" = ?")));
        }
        QStringList columns;
        for (const QString& name : resultFields) {
            columns.append(quoted(name));
        }
        const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 LIMIT 1")
                                .arg(joined(columns, ", "), quotedTable(), joined(parts, " AND "));
        // The base values are stored with the statement, since baseCondition is not called again
        // when a lookup is repeated.
        auto lookup = std::make_unique<PreparedLookup>(PreparedLookup {QSqlQuery(database()), baseBinds});
        lookup->query.setForwardOnly(true);
        if (!lookup->query.prepare(sql)) {
            raiseQueryError(lookup->query);
        }
        it = m_lookups.emplace(signature, std::move(lookup)).first;
    }
    QSqlQuery& query = it->second->query;
    int bind = 0;
    // The base condition stands first in the text, so its values are bound first. Null values are
    // then passed over, because IS NULL has no question mark for them.
    for (const QVariant& value : it->second->baseBinds) {
        query.bindValue(bind++, value);
    }
    for (const QVariant& value : values) {
        if (!value.isNull()) {
            query.bindValue(bind++, value);
        }
    }
    if (!query.exec()) {
        raiseQueryError(query);
    }
    // The values are copied out before finish() ends the result. No match leaves result null, and
    // the method still returns true.
    result = firstRowValue(query, int(resultFields.size()));
    query.finish();
    return true;
}

#include "platform/spreadsheet/XlsxWorkbook.h"

#include "platform/core/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace {

// The spreadsheet's default column width, in characters.
constexpr double DefaultColumnWidth = 8.43;
// The widest column the spreadsheet allows.
constexpr double MaxColumnWidth = 255;
// The most decimals and exponent digits a number format of the spreadsheet shows.
constexpr qsizetype MaxFormatDecimals = 30;
constexpr qsizetype MaxFormatExponentDigits = 4;
// A typed number's format code counts its exponent digits in steps of one
// from 0 (no exponent) up, and its decimals in steps of these.
constexpr int FormatExponentSteps = MaxFormatExponentDigits + 1;
// The texts of a sheet's cells are found by 32-bit places in one buffer.
constexpr qsizetype MaxSheetText = std::numeric_limits<std::uint32_t>::max();
// Overwritten texts are let stand in the buffer until they are most of it and at least this many characters.
constexpr qsizetype MinDeadText = 1 << 16;
// The cells a row has room for when its first cell comes.
constexpr std::size_t MinRowCapacity = 8;
// A typed number read without Qt's conversion: texts of at most this many characters.
constexpr qsizetype MaxQuickNumberText = 64;

void checkPlace(CellPlace place)
{
    if (place.row < 1 || place.row > MaxSheetRow || place.column < 1 || place.column > MaxSheetColumn) {
        throw ESpreadsheetError(QStringLiteral("Ячейка (%1, %2) вне пределов листа.").arg(place.row).arg(place.column));
    }
}

// The width a text needs: its characters at the default font's digit width,
// with a margin as the spreadsheet leaves when it fits a column.
double textWidth(QStringView text)
{
    qsizetype widest = 0;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'\n') {
            widest = std::max(widest, i - lineStart);
            lineStart = i + 1;
        }
    }
    return std::min(MaxColumnWidth, double(widest) * 1.1 + 1.5);
}

// The digits of text from position at on; how many there were.
qsizetype skipDigits(QStringView text, qsizetype& at)
{
    const qsizetype from = at;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
        ++at;
    }
    return at - from;
}

// The value of a text that readTypedNumber found to be a number: read from
// its ASCII copy (the separator as '.', no '+') by std::from_chars, which
// rounds as Qt's conversion does; what could fall outside the normal range
// of doubles, and a long text, through Qt's conversion itself. Nothing for
// a value beyond the doubles.
std::optional<double> typedValue(QStringView text, QChar separator)
{
    if (text.size() <= MaxQuickNumberText) {
        std::array<char, MaxQuickNumberText> ascii;
        std::size_t size = 0;
        bool significant = false;
        bool exponent = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (i == 0 && c == u'+') {
                continue;
            }
            exponent = exponent || c == u'E' || c == u'e';
            significant = significant || (!exponent && c >= u'1' && c <= u'9');
            ascii[size++] = c == separator.unicode() ? '.' : char(c);
        }
        double value = 0;
        const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + size, value);
        if (error == std::errc() && end == ascii.data() + size
            && (std::isnormal(value) || (value == 0 && !significant))) {
            return value;
        }
    }
    QString plain = text.toString();
    plain.replace(separator, u'.');
    bool ok = false;
    const double value = plain.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

QString defaultSheetName(int number)
{
    return QStringLiteral("Лист%1").arg(number);
}

// The formats of a written workbook, one for each pairing of bold and number
// format that its cells use, made as the cells first ask for them.
class FormatCache
{
public:
    explicit FormatCache(lxw_workbook* book)
        : m_book(book)
    {
    }
    lxw_format* format(bool bold, std::uint8_t numberFormat)
    {
        if (!bold && numberFormat == TypedNumber::GeneralFormat) {
            return nullptr;
        }
        lxw_format*& format = m_formats[numberFormat][bold ? 1 : 0];
        if (!format) {
            format = workbook_add_format(m_book);
            if (bold) {
                format_set_bold(format);
            }
            if (numberFormat != TypedNumber::GeneralFormat) {
                format_set_num_format(format, numberFormatCode(numberFormat).toUtf8().constData());
            }
        }
        return format;
    }

private:
    lxw_workbook* m_book;
    std::array<std::array<lxw_format*, 2>, 256> m_formats {};
};

// Owns the libxlsxwriter workbook until it is closed.
struct LxwWorkbook
{
    lxw_workbook* book = nullptr;
    ~LxwWorkbook()
    {
        if (book) {
            // Closing writes the file; here only to free what a failed write left.
            workbook_close(book);
        }
    }
    lxw_error close()
    {
        lxw_workbook* closing = book;
        book = nullptr;
        return workbook_close(closing);
    }
};

[[noreturn]] void failWrite(const QString& path, const QString& reason)
{
    throw ESpreadsheetError(
        QStringLiteral("Не удалось записать книгу «%1»: %2").arg(QDir::toNativeSeparators(path), reason));
}

void writeBook(const XlsxWorkbook& workbook, const QString& path, const QString& finalPath)
{
    LxwWorkbook lxw;
    lxw_workbook_options options {};
    options.constant_memory = LXW_FALSE;
    const QByteArray file = QFile::encodeName(path);
    lxw.book = workbook_new_opt(file.constData(), &options);
    if (!lxw.book) {
        failWrite(finalPath, QStringLiteral("не хватает памяти."));
    }
    const QByteArray title = workbook.title().toUtf8();
    lxw_doc_properties properties {};
    properties.title = const_cast<char*>(title.constData());
    workbook_set_properties(lxw.book, &properties);
    FormatCache formats(lxw.book);

    for (int index = 1; index <= workbook.sheetCount(); ++index) {
        const XlsxSheet& sheet = workbook.sheet(index);
        const QByteArray name = sheet.name().toUtf8();
        lxw_worksheet* worksheet = workbook_add_worksheet(lxw.book, name.constData());
        if (!worksheet) {
            failWrite(finalPath, QStringLiteral("недопустимое имя листа «%1».").arg(sheet.name()));
        }
        for (const auto& [column, width] : sheet.columnWidths()) {
            worksheet_set_column(worksheet, lxw_col_t(column - 1), lxw_col_t(column - 1), width, nullptr);
        }
        sheet.forEachCell([&](const XlsxSheet::CellView& cell) {
            const lxw_row_t row = lxw_row_t(cell.place.row - 1);
            const lxw_col_t column = lxw_col_t(cell.place.column - 1);
            lxw_error error = LXW_NO_ERROR;
            if (cell.number) {
                error = worksheet_write_number(
                    worksheet, row, column, cell.number->value, formats.format(cell.bold, cell.number->format));
            } else if (cell.text.isEmpty()) {
                error = worksheet_write_blank(
                    worksheet, row, column, formats.format(cell.bold, TypedNumber::GeneralFormat));
            } else {
                // Qt's own conversion, which writes a lone surrogate as '?'.
                const QByteArray text = cell.text.toUtf8();
                error = worksheet_write_string(
                    worksheet, row, column, text.constData(), formats.format(cell.bold, TypedNumber::GeneralFormat));
            }
            if (error != LXW_NO_ERROR) {
                failWrite(finalPath, QString::fromUtf8(lxw_strerror(error)));
            }
        });
    }
    if (const lxw_error error = lxw.close(); error != LXW_NO_ERROR) {
        const QString reason = error == LXW_ERROR_CREATING_XLSX_FILE || error == LXW_ERROR_CREATING_TMPFILE
            ? QStringLiteral("нет места на диске или нет права записи.")
            : QString::fromUtf8(lxw_strerror(error));
        failWrite(finalPath, reason);
    }
}

} // namespace

QString numberFormatCode(std::uint8_t format)
{
    if (format == TypedNumber::GeneralFormat) {
        return {};
    }
    const int decimals = (format - 1) / FormatExponentSteps;
    const int exponentDigits = (format - 1) % FormatExponentSteps;
    QString code = decimals > 0 ? QStringLiteral("0.") + QString(decimals, u'0') : QStringLiteral("0");
    if (exponentDigits > 0) {
        // "E-" signs only a negative exponent, as the general format does.
        code += QStringLiteral("E-") + QString(exponentDigits, u'0');
    }
    return code;
}

std::optional<TypedNumber> readTypedNumber(QStringView text, QChar separator)
{
    qsizetype at = 0;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) {
        ++at;
    }
    const qsizetype integerDigits = skipDigits(text, at);
    qsizetype decimals = 0;
    if (at < text.size() && text[at] == separator) {
        ++at;
        decimals = skipDigits(text, at);
    }
    if (integerDigits + decimals == 0) {
        return std::nullopt;
    }
    qsizetype exponentDigits = 0;
    if (at < text.size() && (text[at] == u'E' || text[at] == u'e')) {
        ++at;
        if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) {
            ++at;
        }
        exponentDigits = skipDigits(text, at);
        if (exponentDigits == 0) {
            return std::nullopt;
        }
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    const std::optional<double> value = typedValue(text, separator);
    if (!value) {
        return std::nullopt;
    }
    // Beyond what a number format can say, the general format shows it.
    const bool general = decimals > MaxFormatDecimals || exponentDigits > MaxFormatExponentDigits;
    return TypedNumber {*value,
        general ? TypedNumber::GeneralFormat : std::uint8_t(1 + decimals * FormatExponentSteps + exponentDigits)};
}

XlsxSheet::XlsxSheet(QString name)
    : m_name(std::move(name))
{
}

const XlsxSheet::Cell* XlsxSheet::find(CellPlace place) const
{
    if (place.row < 1 || std::size_t(place.row) > m_rows.size()) {
        return nullptr;
    }
    const Row& row = m_rows[std::size_t(place.row - 1)];
    const auto it = std::lower_bound(
        row.begin(), row.end(), place.column, [](const Cell& cell, int column) { return cell.column < column; });
    return it != row.end() && it->column == place.column ? &*it : nullptr;
}

XlsxSheet::Cell& XlsxSheet::take(CellPlace place)
{
    checkPlace(place);
    if (std::size_t(place.row) > m_rows.size()) {
        m_rows.resize(std::size_t(place.row));
    }
    Row& row = m_rows[std::size_t(place.row - 1)];
    // A table written column by column, or row by row, only appends.
    auto at = row.end();
    if (!row.empty() && row.back().column >= place.column) {
        at = std::lower_bound(
            row.begin(), row.end(), place.column, [](const Cell& cell, int column) { return cell.column < column; });
        if (at->column == place.column) {
            return *at;
        }
    }
    if (row.size() == row.capacity()) {
        // A row written column by column grows a cell at a time: room for
        // a few at once saves its first reallocations, and a row of five
        // cells or more takes no more room than doubling from one gives it.
        const std::ptrdiff_t index = at - row.begin();
        row.reserve(std::max(MinRowCapacity, 2 * row.capacity()));
        at = row.begin() + index;
    }
    Cell fresh;
    fresh.column = std::uint16_t(place.column);
    ++m_cellCount;
    return *row.insert(at, fresh);
}

void XlsxSheet::erase(CellPlace place)
{
    if (Cell* cell = find(place)) {
        Row& row = m_rows[std::size_t(place.row - 1)];
        const auto it = row.begin() + (cell - row.data());
        dropText(*it);
        row.erase(it);
        --m_cellCount;
    }
}

void XlsxSheet::dropText(Cell& cell)
{
    m_deadText += cell.textLength;
    cell.textLength = 0;
}

void XlsxSheet::putText(Cell& cell, QStringView text)
{
    if (text.size() <= qsizetype(cell.textLength)) {
        // In the place of the text it replaces.
        std::copy(text.begin(), text.end(), m_texts.data() + cell.textAt);
        m_deadText += cell.textLength - text.size();
        cell.textLength = std::uint32_t(text.size());
        return;
    }
    dropText(cell);
    if (m_deadText > MinDeadText && m_deadText > m_texts.size() / 2) {
        compactTexts();
    }
    if (m_texts.size() + text.size() > MaxSheetText) {
        throw ESpreadsheetError(QStringLiteral("На листе «%1» слишком много текста.").arg(m_name));
    }
    cell.textAt = std::uint32_t(m_texts.size());
    cell.textLength = std::uint32_t(text.size());
    m_texts.append(text);
}

void XlsxSheet::compactTexts()
{
    QString live;
    live.reserve(m_texts.size() - m_deadText);
    for (Row& row : m_rows) {
        for (Cell& cell : row) {
            const QStringView text = textOf(cell);
            cell.textAt = std::uint32_t(live.size());
            live.append(text);
        }
    }
    m_texts = std::move(live);
    m_deadText = 0;
}

void XlsxSheet::setText(CellPlace place, QStringView text)
{
    checkPlace(place);
    if (text.isEmpty()) {
        if (Cell* cell = find(place)) {
            if (!cell->bold) {
                erase(place);
                return;
            }
            dropText(*cell);
            cell->isNumber = false;
            cell->format = TypedNumber::GeneralFormat;
        }
        return;
    }
    Cell& cell = take(place);
    putText(cell, text);
    cell.isNumber = false;
    cell.format = TypedNumber::GeneralFormat;
    cell.value = 0;
}

void XlsxSheet::setNumber(CellPlace place, const TypedNumber& number, QStringView shown)
{
    Cell& cell = take(place);
    putText(cell, shown);
    cell.isNumber = true;
    cell.value = number.value;
    cell.format = number.format;
}

void XlsxSheet::setTyped(CellPlace place, QStringView text, QChar separator)
{
    if (const std::optional<TypedNumber> number = readTypedNumber(text.trimmed(), separator)) {
        setNumber(place, *number, text);
    } else {
        setText(place, text);
    }
}

std::optional<double> XlsxSheet::number(CellPlace place) const
{
    const Cell* cell = find(place);
    if (!cell || !cell->isNumber) {
        return std::nullopt;
    }
    return cell->value;
}

QString XlsxSheet::text(CellPlace place) const
{
    const Cell* cell = find(place);
    return cell ? textOf(*cell).toString() : QString();
}

void XlsxSheet::setBold(CellPlace place, bool bold)
{
    checkPlace(place);
    if (bold) {
        take(place).bold = true;
        return;
    }
    if (Cell* cell = find(place)) {
        cell->bold = false;
        if (cell->textLength == 0 && !cell->isNumber) {
            erase(place);
        }
    }
}

bool XlsxSheet::isBold(CellPlace place) const
{
    const Cell* cell = find(place);
    return cell && cell->bold;
}

void XlsxSheet::fitColumns(int firstColumn, int lastColumn, int fromRow, int toRow)
{
    checkPlace({fromRow, firstColumn});
    checkPlace({toRow, lastColumn});
    // One pass over the cells that hold something, however many columns there are.
    std::vector<double> widths(std::size_t(std::max(0, lastColumn - firstColumn + 1)), DefaultColumnWidth);
    const int lastRow = std::min(toRow, int(m_rows.size()));
    for (int r = fromRow; r <= lastRow; ++r) {
        const Row& row = m_rows[std::size_t(r - 1)];
        auto it = std::lower_bound(
            row.begin(), row.end(), firstColumn, [](const Cell& cell, int column) { return cell.column < column; });
        for (; it != row.end() && it->column <= lastColumn; ++it) {
            double& width = widths[std::size_t(it->column - firstColumn)];
            width = std::max(width, textWidth(textOf(*it)));
        }
    }
    for (int column = firstColumn; column <= lastColumn; ++column) {
        m_widths[column] = widths[std::size_t(column - firstColumn)];
    }
}

double XlsxSheet::columnWidth(int column) const
{
    auto it = m_widths.find(column);
    return it == m_widths.end() ? 0 : it->second;
}

std::vector<CellPlace> XlsxSheet::usedCells(CellPlace first, CellPlace last) const
{
    std::vector<CellPlace> used;
    const int lastRow = std::min(last.row, int(m_rows.size()));
    for (int r = std::max(1, first.row); r <= lastRow; ++r) {
        for (const Cell& cell : m_rows[std::size_t(r - 1)]) {
            if (cell.column >= first.column && cell.column <= last.column) {
                used.push_back({r, cell.column});
            }
        }
    }
    return used;
}

void XlsxSheet::forEachCell(const std::function<void(const CellView&)>& visit) const
{
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        for (const Cell& cell : m_rows[r]) {
            visit(CellView {CellPlace {int(r + 1), cell.column}, textOf(cell), cell.bold,
                cell.isNumber ? std::optional<TypedNumber>(TypedNumber {cell.value, cell.format}) : std::nullopt});
        }
    }
}

XlsxWorkbook::XlsxWorkbook()
{
    for (int i = 0; i < DefaultSheetCount; ++i) {
        addSheet();
    }
}

XlsxSheet& XlsxWorkbook::sheet(int index)
{
    return const_cast<XlsxSheet&>(std::as_const(*this).sheet(index));
}

const XlsxSheet& XlsxWorkbook::sheet(int index) const
{
    if (index < 1 || index > sheetCount()) {
        throw ESpreadsheetError(QStringLiteral("Листа с номером %1 в книге нет.").arg(index));
    }
    return *m_sheets[std::size_t(index - 1)];
}

XlsxSheet& XlsxWorkbook::addSheet()
{
    // The first free default name, as the spreadsheet numbers new sheets.
    int number = sheetCount() + 1;
    auto taken = [this](const QString& name) {
        return std::any_of(m_sheets.begin(), m_sheets.end(),
            [&](const auto& sheet) { return sheet->name().compare(name, Qt::CaseInsensitive) == 0; });
    };
    while (taken(defaultSheetName(number))) {
        ++number;
    }
    m_sheets.push_back(std::make_unique<XlsxSheet>(defaultSheetName(number)));
    return *m_sheets.back();
}

void XlsxWorkbook::renameSheet(int index, const QString& name)
{
    XlsxSheet& renamed = sheet(index);
    if (name.isEmpty() || name.size() > 31) {
        throw ESpreadsheetError(QStringLiteral("Имя листа должно содержать от 1 до 31 символа: «%1».").arg(name));
    }
    static const QString forbidden = QStringLiteral(":\\/?*[]");
    for (const QChar c : name) {
        if (forbidden.contains(c)) {
            throw ESpreadsheetError(
                QStringLiteral("Имя листа не может содержать символы : \\ / ? * [ ]: «%1».").arg(name));
        }
    }
    for (int other = 1; other <= sheetCount(); ++other) {
        if (other != index && sheet(other).name().compare(name, Qt::CaseInsensitive) == 0) {
            throw ESpreadsheetError(QStringLiteral("Лист с именем «%1» в книге уже есть.").arg(name));
        }
    }
    renamed.setName(name);
}

void XlsxWorkbook::save(const QString& path, bool replace) const
{
    const QFileInfo target(path);
    if (!target.dir().exists()) {
        failWrite(path, QStringLiteral("папка не существует."));
    }
    if (!replace && target.exists()) {
        failWrite(path, QStringLiteral("файл уже существует."));
    }
    // The temporary file is a name beside the target, so that the rename never crosses file systems.
    QTemporaryFile temporary(
        target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temporary.open()) {
        failWrite(path, temporary.errorString());
    }
    const QString temporaryPath = temporary.fileName();
    temporary.close();
    writeBook(*this, temporaryPath, path);

    const QByteArray from = QFile::encodeName(temporaryPath);
    const QByteArray to = QFile::encodeName(target.absoluteFilePath());
    if (replace) {
        // Put in place as every output is: along a chain of links, never over a loop of them.
        QFile written(temporaryPath);
        if (!written.open(QIODevice::ReadOnly)) {
            failWrite(path, written.errorString());
        }
        const QString error = WriteWholeFile(target.absoluteFilePath(), [&](QIODevice& device) {
            char buffer[65536];
            for (qint64 read; (read = written.read(buffer, sizeof buffer)) > 0;) {
                if (device.write(buffer, read) != read) {
                    return false;
                }
            }
            return written.atEnd();
        });
        if (!error.isEmpty()) {
            failWrite(path, error + u'.');
        }
    } else {
        // A hard link fails when the name is taken, where a rename would replace it.
        if (::link(from.constData(), to.constData()) != 0) {
            failWrite(path,
                errno == EEXIST ? QStringLiteral("файл уже существует.")
                                : QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    // Removes the temporary name (after a link) or nothing (after a rename).
    temporary.remove();
}

QString XlsxWorkbook::saveUnique(const QString& folder) const
{
    QString base = m_title.trimmed();
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    for (QChar& c : base) {
        if (forbidden.contains(c) || c.unicode() < 32) {
            c = QLatin1Char('_');
        }
    }
    if (base.isEmpty() || base.startsWith(QLatin1Char('.'))) {
        base.prepend(QStringLiteral("Книга"));
    }
    const QDir dir(folder);
    for (int number = 1;; ++number) {
        const QString name
            = number == 1 ? base + QStringLiteral(".xlsx") : QStringLiteral("%1 (%2).xlsx").arg(base).arg(number);
        const QString path = dir.filePath(name);
        if (QFileInfo::exists(path)) {
            continue;
        }
        try {
            save(path, false);
            return path;
        } catch (const ESpreadsheetError&) {
            // Another writer took the name between the look and the write: try the next one.
            if (!QFileInfo::exists(path)) {
                throw;
            }
        }
    }
}

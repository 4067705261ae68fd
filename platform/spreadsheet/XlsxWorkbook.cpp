#include "platform/spreadsheet/XlsxWorkbook.h"

#include "platform/core/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The spreadsheet's default column width, in characters.
constexpr double DefaultColumnWidth = 8.43;
// The widest column the spreadsheet allows.
constexpr double MaxColumnWidth = 255;
// The most decimals and exponent digits a number format of the spreadsheet shows.
constexpr qsizetype MaxFormatDecimals = 30;
constexpr qsizetype MaxFormatExponentDigits = 4;

void checkPlace(CellPlace place)
{
    if (place.row < 1 || place.row > MaxSheetRow || place.column < 1 || place.column > MaxSheetColumn) {
        throw ESpreadsheetError(QStringLiteral("Ячейка (%1, %2) вне пределов листа.").arg(place.row).arg(place.column));
    }
}

// The width a text needs: its characters at the default font's digit width,
// with a margin as the spreadsheet leaves when it fits a column.
double textWidth(const QString& text)
{
    qsizetype widest = 0;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        widest = std::max(widest, line.size());
    }
    return std::min(MaxColumnWidth, double(widest) * 1.1 + 1.5);
}

// The digits of text from position at on; how many there were.
qsizetype skipDigits(const QString& text, qsizetype& at)
{
    const qsizetype from = at;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
        ++at;
    }
    return at - from;
}

QString defaultSheetName(int number)
{
    return QStringLiteral("Лист%1").arg(number);
}

// The formats of a written workbook, one for each pairing of bold and number
// format that its cells use.
class FormatCache
{
public:
    explicit FormatCache(lxw_workbook* book)
        : m_book(book)
    {
    }
    lxw_format* format(bool bold, const QString& numberFormat)
    {
        if (!bold && numberFormat.isEmpty()) {
            return nullptr;
        }
        lxw_format*& format = m_formats[{bold, numberFormat}];
        if (!format) {
            format = workbook_add_format(m_book);
            if (bold) {
                format_set_bold(format);
            }
            if (!numberFormat.isEmpty()) {
                format_set_num_format(format, numberFormat.toUtf8().constData());
            }
        }
        return format;
    }

private:
    lxw_workbook* m_book;
    std::map<std::pair<bool, QString>, lxw_format*> m_formats;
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
        for (const auto& [place, cell] : sheet.cells()) {
            const lxw_row_t row = lxw_row_t(place.row - 1);
            const lxw_col_t column = lxw_col_t(place.column - 1);
            lxw_error error = LXW_NO_ERROR;
            if (cell.number) {
                error = worksheet_write_number(
                    worksheet, row, column, cell.number->value, formats.format(cell.bold, cell.number->format));
            } else if (cell.text.isEmpty()) {
                error = worksheet_write_blank(worksheet, row, column, formats.format(cell.bold, {}));
            } else {
                const QByteArray text = cell.text.toUtf8();
                error = worksheet_write_string(worksheet, row, column, text.constData(), formats.format(cell.bold, {}));
            }
            if (error != LXW_NO_ERROR) {
                failWrite(finalPath, QString::fromUtf8(lxw_strerror(error)));
            }
        }
    }
    if (const lxw_error error = lxw.close(); error != LXW_NO_ERROR) {
        const QString reason = error == LXW_ERROR_CREATING_XLSX_FILE || error == LXW_ERROR_CREATING_TMPFILE
            ? QStringLiteral("нет места на диске или нет права записи.")
            : QString::fromUtf8(lxw_strerror(error));
        failWrite(finalPath, reason);
    }
}

} // namespace

std::optional<TypedNumber> readTypedNumber(const QString& text, QChar separator)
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
    QString format = decimals > 0 ? QStringLiteral("0.") + QString(decimals, u'0') : QStringLiteral("0");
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
        // "E-" signs only a negative exponent, as the general format does.
        format += QStringLiteral("E-") + QString(exponentDigits, u'0');
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    if (decimals > MaxFormatDecimals || exponentDigits > MaxFormatExponentDigits) {
        // Beyond what a number format can say: the general format shows it.
        format.clear();
    }
    QString plain = text;
    plain.replace(separator, u'.');
    bool ok = false;
    const double value = plain.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return TypedNumber {value, format};
}

XlsxSheet::XlsxSheet(QString name)
    : m_name(std::move(name))
{
}

void XlsxSheet::setText(CellPlace place, const QString& text)
{
    checkPlace(place);
    if (text.isEmpty()) {
        auto it = m_cells.find(place);
        if (it != m_cells.end()) {
            it->second.text.clear();
            it->second.number.reset();
            if (!it->second.bold) {
                m_cells.erase(it);
            }
        }
        return;
    }
    Cell& cell = m_cells[place];
    cell.text = text;
    cell.number.reset();
}

void XlsxSheet::setNumber(CellPlace place, const TypedNumber& number, const QString& shown)
{
    checkPlace(place);
    Cell& cell = m_cells[place];
    cell.text = shown;
    cell.number = number;
}

std::optional<double> XlsxSheet::number(CellPlace place) const
{
    auto it = m_cells.find(place);
    if (it == m_cells.end() || !it->second.number) {
        return std::nullopt;
    }
    return it->second.number->value;
}

QString XlsxSheet::text(CellPlace place) const
{
    auto it = m_cells.find(place);
    return it == m_cells.end() ? QString() : it->second.text;
}

void XlsxSheet::setBold(CellPlace place, bool bold)
{
    checkPlace(place);
    if (bold) {
        m_cells[place].bold = true;
        return;
    }
    auto it = m_cells.find(place);
    if (it != m_cells.end()) {
        it->second.bold = false;
        if (it->second.text.isEmpty() && !it->second.number) {
            m_cells.erase(it);
        }
    }
}

bool XlsxSheet::isBold(CellPlace place) const
{
    auto it = m_cells.find(place);
    return it != m_cells.end() && it->second.bold;
}

void XlsxSheet::fitColumns(int firstColumn, int lastColumn, int fromRow, int toRow)
{
    checkPlace({fromRow, firstColumn});
    checkPlace({toRow, lastColumn});
    // One pass over the cells that hold something, however many columns there are.
    std::map<int, double> widths;
    for (auto it = m_cells.lower_bound({fromRow, 1}); it != m_cells.end() && it->first.row <= toRow; ++it) {
        if (it->first.column >= firstColumn && it->first.column <= lastColumn) {
            double& width = widths.try_emplace(it->first.column, DefaultColumnWidth).first->second;
            width = std::max(width, textWidth(it->second.text));
        }
    }
    for (int column = firstColumn; column <= lastColumn; ++column) {
        const auto fitted = widths.find(column);
        m_widths[column] = fitted == widths.end() ? DefaultColumnWidth : fitted->second;
    }
}

double XlsxSheet::columnWidth(int column) const
{
    auto it = m_widths.find(column);
    return it == m_widths.end() ? 0 : it->second;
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

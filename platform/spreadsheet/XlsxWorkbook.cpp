#include "platform/spreadsheet/XlsxWorkbook.h"

#include "platform/core/FileNameSeries.h"
#include "platform/core/SystemError.h"
#include "platform/core/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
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

QString writeFailure(const QString& path, const QString& reason)
{
    return QStringLiteral("Не удалось записать книгу «%1»: %2").arg(QDir::toNativeSeparators(path), reason);
}

[[noreturn]] void failWrite(const QString& path, const QString& reason)
{
    throw ESpreadsheetError(writeFailure(path, reason));
}

// A system error as the workbook's messages end it.
QString systemReason(int error)
{
    return SystemErrorText(error) + u'.';
}

// What libxlsxwriter's code means, in the user's words; error is the
// system's error number it left behind.
QString libraryReason(lxw_error code, int error)
{
    switch (code) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return QStringLiteral("не хватает памяти.");
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return error != 0 ? systemReason(error) : QStringLiteral("ошибка записи архива книги.");
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE: {
        const QString failed = QStringLiteral("не удалось записать временный файл в папке «%1»")
                                   .arg(QDir::toNativeSeparators(QDir::tempPath()));
        return error != 0 ? QString(failed + QStringLiteral(": ") + systemReason(error)) : QString(failed + u'.');
    }
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
        return QStringLiteral("книга слишком велика для архива.");
    case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
        return QStringLiteral("текст ячейки длиннее 32767 знаков.");
    case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
        return QStringLiteral("ячейка вне пределов листа.");
    case LXW_ERROR_SHEETNAME_LENGTH_EXCEEDED:
    case LXW_ERROR_INVALID_SHEETNAME_CHARACTER:
    case LXW_ERROR_SHEETNAME_START_END_APOSTROPHE:
    case LXW_ERROR_SHEETNAME_ALREADY_USED:
        return QStringLiteral("недопустимое имя листа.");
    default:
        return QStringLiteral("внутренняя ошибка библиотеки записи книг (код %1).").arg(int(code));
    }
}

// The file libxlsxwriter writes, which it opens by a name: the
// /proc/self/fd name of a descriptor of the job's own, which reaches the
// file whatever becomes of the output and its name. It is the output's new
// file, which has no name (or a hidden one) until it is put in place; where
// the output is a device, which the archive (written with seeks back) cannot
// take in place, a file of the temporary folder that has no name, copied to
// it once complete.
class WriterFile
{
public:
    WriterFile(WholeFileOutput& output, const QString& path)
        : m_copied(output.inPlace())
    {
        // dup rather than fcntl's F_DUPFD_CLOEXEC: ThreadSanitizer follows
        // descriptors only through the calls it knows.
        m_fd = m_copied ? openScratch() : ::dup(output.fd());
        if (m_fd < 0) {
            failWrite(path, systemReason(errno));
        }
        ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
        m_name = "/proc/self/fd/" + QByteArray::number(m_fd);
        struct stat status
        {
        };
        if (!m_copied && ::fstat(m_fd, &status) == 0) {
            // The writer opens the file anew, which a mode taken over from a
            // read-only file it replaces would not let it do.
            m_mode = status.st_mode & 07777;
            if ((m_mode & S_IWUSR) == 0) {
                ::fchmod(m_fd, m_mode | S_IWUSR);
            }
        }
    }
    ~WriterFile() { ::close(m_fd); }
    WriterFile(const WriterFile&) = delete;
    WriterFile& operator=(const WriterFile&) = delete;

    int descriptor() const { return m_fd; }
    // The name the writer opens.
    const QByteArray& writerName() const { return m_name; }

    // Hands the complete file to output: copied to a device, else given
    // back the mode the output gave it. 0 or the error number.
    int finishInto(WholeFileOutput& output) const
    {
        if (!m_copied) {
            return ::fchmod(m_fd, m_mode) == 0 ? 0 : errno;
        }
        std::array<char, 1 << 16> buffer;
        for (off_t at = 0;;) {
            const ssize_t read = ::pread(m_fd, buffer.data(), buffer.size(), at);
            if (read < 0 && errno == EINTR) {
                continue;
            }
            if (read <= 0) {
                return read < 0 ? errno : 0;
            }
            for (ssize_t done = 0; done < read;) {
                const ssize_t written = ::write(output.fd(), buffer.data() + done, std::size_t(read - done));
                if (written < 0 && errno != EINTR) {
                    return errno;
                }
                done += std::max<ssize_t>(written, 0);
            }
            at += read;
        }
    }

private:
    // A file of the temporary folder without a name: made so, or named and
    // its name taken away at once.
    static int openScratch()
    {
        const QByteArray folder = QFile::encodeName(QDir::tempPath());
        const int unnamed = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (unnamed >= 0) {
            return unnamed;
        }
        QByteArray name = folder + "/.xlsx-XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            ::unlink(name.constData());
        }
        return fd;
    }

    bool m_copied = false;
    int m_fd = -1;
    QByteArray m_name;
    mode_t m_mode = 0;
};

// A write of a workbook on a thread of its own. While it adds the cells to
// libxlsxwriter it reads the workbook the caller holds, and the caller waits
// for it to leave that stage whatever happens. From then on it works only on
// libxlsxwriter's memory and on the job, which it shares: a caller that
// stops may leave it to finish alone, as libxlsxwriter's close is one call
// that nothing cuts short, into a file that never gets a name.
struct WriteJob
{
    enum class Stage { Adding, Closing, Stopped, Done };
    using Clock = std::chrono::steady_clock;

    WriteJob(WholeFileOutput& output, const QString& path)
        : file(output, path)
    {
    }

    const WriterFile file;
    qint64 cells = 0;
    std::atomic<qint64> added {0};
    std::atomic<bool> stop {false};
    // The worker's thread, whose reads and writes tell how far closing came.
    std::atomic<pid_t> worker {0};
    // The XML of the sheets and shared strings closing will write, as the cells were added.
    std::atomic<qint64> closingBytes {0};

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    Stage stage = Stage::Adding;
    Clock::time_point addingSince = Clock::now();
    Clock::time_point addedAt;
    // Closing waits for its turn (closeTurn): until then it has not begun.
    bool closeBegun = false;
    Clock::time_point closingSince;
    // The worker's bytes read and written when closing began; -1 where the
    // system does not count them.
    qint64 ioAtClose = -1;
    QString failure;
    // The worker has nothing more to do: joining it waits for nothing.
    bool ended = false;
};

// Adding the cells came to an end at the caller's word.
struct WriteStopped
{
};

// Cells added between two looks at the caller's word and two reports of how far adding came.
constexpr qint64 CellsPerLook = 4096;
// How often the caller is told the progress while it waits.
constexpr std::chrono::milliseconds ProgressInterval(40);
constexpr double ClosingPerAdding = XlsxClosingPerAdding;
constexpr double AddingShare = XlsxAddingShare;
// The estimate of closing never says it is done before it is.
constexpr double MostOfClosing = 0.97;
// Closing writes the parts' XML to temporary files, reads it back and
// writes it deflated into the archive (about a tenth of it).
constexpr double ClosingBytesPerXml = 2.1;

// The bytes a thread of this process has read and written (through any
// call, files and archives alike); -1 where the system does not count them.
qint64 threadInputOutput(pid_t thread)
{
    if (thread <= 0) {
        return -1;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/task/%d/io", int(thread));
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::array<char, 512> text {};
    const ssize_t size = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    if (size <= 0) {
        return -1;
    }
    qint64 total = 0;
    int found = 0;
    for (const char* field : {"rchar: ", "wchar: "}) {
        if (const char* at = std::strstr(text.data(), field)) {
            total += std::strtoll(at + std::strlen(field), nullptr, 10);
            ++found;
        }
    }
    return found == 2 ? total : -1;
}

// How much of the write is done; job's mutex held.
double doneShare(const WriteJob& job)
{
    if (job.stage == WriteJob::Stage::Adding) {
        return AddingShare * double(job.added.load(std::memory_order_relaxed)) / double(std::max<qint64>(job.cells, 1));
    }
    if (!job.closeBegun) {
        return AddingShare;
    }
    // libxlsxwriter's close writes each part's XML to a temporary file, reads
    // it back into the archive and writes that: its reads and writes tell how
    // far it came. Its time beside adding's varies with the machine and the
    // cells (4.9 times in PNExportBench, 6.7 in the map window at a million
    // rows under load, where an estimate by time stood at 98 % for 40 s).
    const double expectedBytes = ClosingBytesPerXml * double(job.closingBytes.load(std::memory_order_relaxed));
    double closed = MostOfClosing;
    if (const qint64 io = threadInputOutput(job.worker.load()); io >= 0 && job.ioAtClose >= 0 && expectedBytes > 0) {
        closed = double(io - job.ioAtClose) / expectedBytes;
    } else {
        const std::chrono::duration<double> adding = job.addedAt - job.addingSince;
        const std::chrono::duration<double> closing = WriteJob::Clock::now() - job.closingSince;
        const double expected = ClosingPerAdding * adding.count();
        closed = expected > 0 ? closing.count() / expected : MostOfClosing;
    }
    return AddingShare + (1 - AddingShare) * std::clamp(closed, 0.0, MostOfClosing);
}

// Digits of a positive number.
int digitsOf(qint64 value)
{
    int digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

// The XML libxlsxwriter makes of the cells it is handed in order, summed:
// each row's element (`<row r="12" spans="1:11">`), each cell's
// (`<c r="B2" s="3"><v>1.5</v></c>`, a text's `t="s"` and its index in the
// shared strings) and each text's in the shared strings (`<si><t>...</t></si>`).
// A number's value is written about as long as the text it was typed as; a
// text is counted in the shared strings each time it comes, as the names of
// the tables exported come once each.
class XmlSize
{
public:
    // textBytes is the text's UTF-8 size; styled, whether the cell has a format.
    void add(const XlsxSheet::CellView& cell, qint64 textBytes, bool styled)
    {
        if (cell.place.row != m_row) {
            m_row = cell.place.row;
            m_rowDigits = digitsOf(m_row);
            m_bytes += 30 + m_rowDigits;
        }
        const int reference = (cell.place.column > 26 ? 2 : 1) + m_rowDigits;
        const int style = styled ? 7 : 0;
        if (cell.number) {
            m_bytes += 19 + reference + style + std::min<qint64>(textBytes, 17);
        } else if (cell.text.isEmpty()) {
            m_bytes += 10 + reference + style;
        } else {
            ++m_strings;
            m_bytes += 25 + reference + style + digitsOf(m_strings) + 15 + textBytes;
        }
    }
    // A new sheet's rows begin.
    void nextSheet() { m_row = 0; }
    qint64 bytes() const { return m_bytes; }

private:
    qint64 m_bytes = 0;
    qint64 m_strings = 0;
    int m_row = 0;
    int m_rowDigits = 1;
};

// The UTF-8 size of text, as Qt's conversion writes it (a lone surrogate as one byte).
qint64 utf8Size(QStringView text)
{
    qint64 size = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            size += 1;
        } else if (c < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            size += 4;
            ++i;
        } else if (QChar::isSurrogate(c)) {
            size += 1;
        } else {
            size += 3;
        }
    }
    return size;
}

// The cells of workbook handed to book, a new libxlsxwriter workbook that
// writes to job's file; raises WriteStopped at the caller's word and
// ESpreadsheetError (through failWrite) for what libxlsxwriter refuses.
void addCells(WriteJob& job, lxw_workbook* book, const XlsxWorkbook& workbook, const QString& path)
{
    const QByteArray title = workbook.title().toUtf8();
    lxw_doc_properties properties {};
    properties.title = const_cast<char*>(title.constData());
    workbook_set_properties(book, &properties);
    FormatCache formats(book);

    qint64 added = 0;
    XmlSize xml;
    for (int index = 1; index <= workbook.sheetCount(); ++index) {
        const XlsxSheet& sheet = workbook.sheet(index);
        xml.nextSheet();
        const QByteArray name = sheet.name().toUtf8();
        lxw_worksheet* worksheet = workbook_add_worksheet(book, name.constData());
        if (!worksheet) {
            failWrite(path, QStringLiteral("недопустимое имя листа «%1».").arg(sheet.name()));
        }
        for (const auto& [column, width] : sheet.columnWidths()) {
            worksheet_set_column(worksheet, lxw_col_t(column - 1), lxw_col_t(column - 1), width, nullptr);
        }
        sheet.forEachCell([&](const XlsxSheet::CellView& cell) {
            const lxw_row_t row = lxw_row_t(cell.place.row - 1);
            const lxw_col_t column = lxw_col_t(cell.place.column - 1);
            lxw_error error = LXW_NO_ERROR;
            lxw_format* format = nullptr;
            qint64 textBytes = cell.text.size();
            if (cell.number) {
                format = formats.format(cell.bold, cell.number->format);
                error = worksheet_write_number(worksheet, row, column, cell.number->value, format);
            } else if (cell.text.isEmpty()) {
                format = formats.format(cell.bold, TypedNumber::GeneralFormat);
                error = worksheet_write_blank(worksheet, row, column, format);
            } else {
                // Qt's own conversion, which writes a lone surrogate as '?'.
                const QByteArray text = cell.text.toUtf8();
                textBytes = text.size();
                format = formats.format(cell.bold, TypedNumber::GeneralFormat);
                error = worksheet_write_string(worksheet, row, column, text.constData(), format);
            }
            if (error != LXW_NO_ERROR) {
                failWrite(path, libraryReason(error, 0));
            }
            xml.add(cell, textBytes, format != nullptr);
            if (++added % CellsPerLook == 0) {
                job.closingBytes.store(xml.bytes(), std::memory_order_relaxed);
                job.added.store(added, std::memory_order_relaxed);
                if (job.stop.load(std::memory_order_relaxed)) {
                    throw WriteStopped();
                }
            }
        });
    }
    job.closingBytes.store(xml.bytes(), std::memory_order_relaxed);
}

// libxlsxwriter's close stamps the workbook's times through gmtime, whose
// result is one buffer of the whole process: one workbook of the process is
// closed at a time, a stopped save's close left to finish alone included.
std::mutex& closeTurn()
{
    static std::mutex s_turn;
    return s_turn;
}

// The worker's whole work: the cells added, then libxlsxwriter's close and
// the file's bytes handed to the disk.
void runWrite(const std::shared_ptr<WriteJob>& job, const XlsxWorkbook& workbook, const QString& path)
{
    job->worker = ::gettid();
    lxw_workbook_options options {};
    options.constant_memory = LXW_FALSE;
    // Its parts are made in the temporary folder the messages name.
    QByteArray temporaryFolder = QFile::encodeName(QDir::tempPath());
    options.tmpdir = temporaryFolder.data();
    lxw_workbook* book = workbook_new_opt(job->file.writerName().constData(), &options);
    QString failure = book ? QString() : writeFailure(path, QStringLiteral("не хватает памяти."));
    bool added = false;
    try {
        if (book) {
            addCells(*job, book, workbook, path);
            added = true;
        }
    } catch (const WriteStopped&) {
    } catch (const ESpreadsheetError& error) {
        failure = error.message();
    } catch (const std::bad_alloc&) {
        failure = writeFailure(path, QStringLiteral("не хватает памяти."));
    }
    {
        const std::lock_guard lock(job->mutex);
        job->failure = failure;
        job->stage = added ? WriteJob::Stage::Closing : WriteJob::Stage::Stopped;
        job->addedAt = WriteJob::Clock::now();
    }
    job->changed.notify_all();
    // Freed unwritten, after the caller was let go: a large workbook takes a while.
    const auto dropUnwritten = [&job, book] {
        if (book) {
            lxw_workbook_free(book);
        }
        const std::lock_guard lock(job->mutex);
        job->stage = WriteJob::Stage::Stopped;
        job->ended = true;
    };
    if (!added) {
        dropUnwritten();
        return;
    }
    std::unique_lock turn(closeTurn());
    if (job->stop.load()) {
        // Stopped while it waited for its turn: nothing will read the file.
        turn.unlock();
        dropUnwritten();
        return;
    }
    {
        const qint64 io = threadInputOutput(job->worker.load());
        const std::lock_guard lock(job->mutex);
        job->closeBegun = true;
        job->closingSince = WriteJob::Clock::now();
        job->ioAtClose = io;
    }
    // Closing writes the file and frees the workbook.
    errno = 0;
    const lxw_error error = workbook_close(book);
    const int closeErrno = errno;
    turn.unlock();
    if (error != LXW_NO_ERROR) {
        failure = libraryReason(error, closeErrno);
    } else if (!job->stop.load() && ::fsync(job->file.descriptor()) != 0) {
        failure = systemReason(errno);
    }
    {
        const std::lock_guard lock(job->mutex);
        job->failure = failure.isEmpty() ? QString() : writeFailure(path, failure);
        job->stage = WriteJob::Stage::Done;
        job->ended = true;
    }
    job->changed.notify_all();
}

// Writes that a stopped save left to finish alone, the threads of those
// that ended, and large workbooks being freed: each is waited for once it
// has ended, and all of them when the process ends.
class LeftWrites
{
public:
    ~LeftWrites() { waitAll(); }

    void add(std::thread thread, std::shared_ptr<WriteJob> job)
    {
        add(std::move(thread), [job] {
            const std::lock_guard jobLock(job->mutex);
            return job->ended;
        });
    }
    // Frees sheets on a thread of its own; where none can be started, at once.
    void free(std::vector<std::unique_ptr<XlsxSheet>> sheets)
    {
        const auto done = std::make_shared<std::atomic<bool>>(false);
        auto freeing = [sheets = std::move(sheets), done]() mutable {
            sheets.clear();
            done->store(true);
        };
        try {
            std::thread thread(std::move(freeing));
            // Nothing joined here: a save's thread that has just ended its
            // work may take a second more to end itself at a million rows.
            const std::lock_guard lock(m_mutex);
            m_writes.push_back({std::move(thread), [done] { return done->load(); }});
        } catch (const std::system_error&) {
            // The thread's copy of the sheets went with it.
        }
    }
    void waitAll()
    {
        std::vector<Left> writes;
        {
            const std::lock_guard lock(m_mutex);
            writes.swap(m_writes);
        }
        for (Left& left : writes) {
            left.thread.join();
        }
    }

private:
    struct Left
    {
        std::thread thread;
        // Whether the thread's work is done, so that joining it waits for nothing.
        std::function<bool()> ended;
    };
    void add(std::thread thread, std::function<bool()> ended)
    {
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_writes, [](Left& left) {
            if (!left.ended()) {
                return false;
            }
            left.thread.join();
            return true;
        });
        m_writes.push_back({std::move(thread), std::move(ended)});
    }

    std::mutex m_mutex;
    std::vector<Left> m_writes;
};

LeftWrites& leftWrites()
{
    // Made first, the turn to close outlives the writes waited for at the end.
    closeTurn();
    static LeftWrites s_writes;
    return s_writes;
}

// Waits for job, telling progress; what progress throws goes on. The
// listener hears the start (0) first and the start of the file's writing
// (AddingShare) once the cells are in, however far the worker got before the
// caller looked: a stage is told even when it took less than an interval.
void waitForWrite(WriteJob& job, const XlsxSaveProgress& progress)
{
    std::unique_lock lock(job.mutex);
    const auto running
        = [&job] { return job.stage == WriteJob::Stage::Adding || job.stage == WriteJob::Stage::Closing; };
    if (!progress) {
        job.changed.wait(lock, [&running] { return !running(); });
        return;
    }
    const auto added = [&job] { return job.stage == WriteJob::Stage::Closing || job.stage == WriteJob::Stage::Done; };
    // Never less than told before, whichever way closing's share was reckoned.
    double told = 0;
    const auto tell = [&lock, &progress, &told](double done) {
        told = std::max(told, done);
        lock.unlock();
        progress(told);
        lock.lock();
    };
    tell(0);
    bool addedTold = false;
    for (;;) {
        job.changed.wait_for(lock, ProgressInterval, [&] { return !running() || (!addedTold && added()); });
        if (!addedTold && added()) {
            addedTold = true;
            tell(AddingShare);
        } else if (!running()) {
            return;
        } else {
            tell(doneShare(job));
        }
    }
}

// Ends a write whose caller stopped: its file loses any name at once; the
// worker is waited for while it reads the caller's workbook, and left to
// finish alone after (freeing what it made, or closing the file).
void stopWrite(const std::shared_ptr<WriteJob>& job, std::thread worker, WholeFileOutput& output)
{
    job->stop = true;
    output.abort();
    {
        std::unique_lock lock(job->mutex);
        job->changed.wait(lock, [&job] { return job->stage != WriteJob::Stage::Adding; });
    }
    leftWrites().add(std::move(worker), job);
}

// Writes workbook into output (opened for path, which messages name),
// telling progress; the output is left complete for its caller to put in
// place. Raises ESpreadsheetError, the output then dropped.
void writeWorkbook(
    const XlsxWorkbook& workbook, WholeFileOutput& output, const QString& path, const XlsxSaveProgress& progress)
{
    if (!output.isOpen()) {
        failWrite(path, output.failure().reason + u'.');
    }
    const auto job = std::make_shared<WriteJob>(output, path);
    for (int index = 1; index <= workbook.sheetCount(); ++index) {
        job->cells += workbook.sheet(index).cellCount();
    }
    std::thread worker([job, &workbook, path] { runWrite(job, workbook, path); });
    try {
        waitForWrite(*job, progress);
    } catch (...) {
        stopWrite(job, std::move(worker), output);
        throw;
    }
    // The worker's part is done. Its thread's end (a tenth of a second after
    // a large workbook) is waited for with the writes left to finish alone,
    // not here, where nothing would tell the progress meanwhile.
    QString failure;
    {
        const std::lock_guard lock(job->mutex);
        failure = job->failure;
    }
    leftWrites().add(std::move(worker), job);
    if (!failure.isEmpty()) {
        output.abort();
        throw ESpreadsheetError(failure);
    }
    if (const int error = job->file.finishInto(output); error != 0) {
        output.abort();
        failWrite(path, systemReason(error));
    }
}

bool nameTaken(const QString& path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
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

void XlsxSheet::widen(int column, QStringView text)
{
    if (std::size_t(column) > m_widest.size()) {
        m_widest.resize(std::size_t(column), DefaultColumnWidth);
        m_narrowed.resize(std::size_t(column), false);
    }
    double& widest = m_widest[std::size_t(column - 1)];
    widest = std::max(widest, textWidth(text));
}

void XlsxSheet::narrow(int column)
{
    if (std::size_t(column) <= m_narrowed.size()) {
        m_narrowed[std::size_t(column - 1)] = true;
    }
}

void XlsxSheet::dropText(Cell& cell)
{
    if (cell.textLength > 0) {
        narrow(cell.column);
    }
    m_deadText += cell.textLength;
    cell.textLength = 0;
}

void XlsxSheet::putText(Cell& cell, QStringView text)
{
    if (cell.textLength > 0) {
        narrow(cell.column);
    }
    widen(cell.column, text);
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
    const auto kept
        = [this](int column) { return std::size_t(column) > m_widest.size() || !m_narrowed[std::size_t(column - 1)]; };
    if (fromRow <= 1 && std::size_t(toRow) >= m_rows.size()) {
        bool allKept = true;
        for (int column = firstColumn; column <= lastColumn && allKept; ++column) {
            allKept = kept(column);
        }
        if (allKept) {
            for (int column = firstColumn; column <= lastColumn; ++column) {
                m_widths[column]
                    = std::size_t(column) > m_widest.size() ? DefaultColumnWidth : m_widest[std::size_t(column - 1)];
            }
            return;
        }
    }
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
        // Measured over every row, the column's widest text is known again.
        if (fromRow <= 1 && std::size_t(toRow) >= m_rows.size() && std::size_t(column) <= m_widest.size()) {
            m_widest[std::size_t(column - 1)] = widths[std::size_t(column - firstColumn)];
            m_narrowed[std::size_t(column - 1)] = false;
        }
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

// Cells from which a workbook is freed on a thread of its own.
constexpr qint64 FreedAloneCells = qint64(1) << 20;

XlsxWorkbook::~XlsxWorkbook()
{
    qint64 cells = 0;
    for (const auto& sheet : m_sheets) {
        cells += sheet->cellCount();
    }
    if (cells >= FreedAloneCells) {
        leftWrites().free(std::move(m_sheets));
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

void XlsxWorkbook::save(const QString& path, bool replace, const XlsxSaveProgress& progress) const
{
    // Made absolute as given, not cleaned of "..": after a linked folder the
    // system takes ".." where the link leads.
    const QString absolute = QDir::current().absoluteFilePath(path);
    const qsizetype slash = absolute.lastIndexOf(u'/');
    const QString folder = slash == 0 ? QStringLiteral("/") : absolute.left(slash);
    if (!QFileInfo(folder).isDir()) {
        failWrite(path, QStringLiteral("папка не существует."));
    }
    // Anything under the name is kept, a link that leads nowhere included.
    if (!replace && nameTaken(absolute)) {
        failWrite(path, QStringLiteral("файл уже существует."));
    }
    // Written as every output is: beside the file the name ends at, along a
    // chain of links, and put in place once complete.
    WholeFileOutput output(absolute);
    writeWorkbook(*this, output, path, progress);
    if (replace) {
        if (const QString error = output.commit(); !error.isEmpty()) {
            failWrite(path, error + u'.');
        }
    } else if (const int error = NameWholeFile(output, absolute); error != 0) {
        // Named by a link of its own, which fails when the name is taken,
        // where putting it in place would replace what is there.
        failWrite(path, systemReason(error));
    }
}

qint64 XlsxWorkbook::xmlSizeEstimate() const
{
    XmlSize xml;
    for (int index = 1; index <= sheetCount(); ++index) {
        xml.nextSheet();
        sheet(index).forEachCell([&xml](const XlsxSheet::CellView& cell) {
            const bool styled = cell.bold || (cell.number && cell.number->format != TypedNumber::GeneralFormat);
            xml.add(cell, cell.number ? cell.text.size() : utf8Size(cell.text), styled);
        });
    }
    return xml.bytes();
}

void waitForStoppedSaves()
{
    leftWrites().waitAll();
}

QString XlsxWorkbook::saveUnique(const QString& folder, const XlsxSaveProgress& progress) const
{
    const FileNameSeries series
        = FileNameSeries::titled(folder, m_title, QStringLiteral("Книга"), QStringLiteral(".xlsx"));
    const int number = series.firstFree();
    if (number == 0) {
        failWrite(series.path(1), series.noFreeName() + u'.');
    }
    const QString path = series.path(number);
    WholeFileOutput output(path);
    writeWorkbook(*this, output, path, progress);
    // Another writer may take the name meanwhile: the next free one is taken then.
    const FileNamedInSeries named = NameInSeries(output, series, number);
    if (named.path.isEmpty()) {
        failWrite(path, named.failure + u'.');
    }
    return named.path;
}

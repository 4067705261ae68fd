/*
 * Turns a map into JSON text, a FeatureCollection with extra "layers" and "values" members, and
 * delivers it as a byte array, to an open stdio stream or into a file. One Writer does all the
 * formatting: it collects text in a buffer and hands it to a sink, so the three outputs differ
 * only in their sinks. A sink cannot stop the Writer; it remembers its first error and drops what
 * follows, and the caller looks at the error afterwards. Saving to a regular file goes through a
 * companion file, so a failed write leaves the old file in place.
 */
#include "host/core/MapFile.h"

#include "host/core/NamedValues.h"
#include "host/core/ProjectMap.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/core/SystemError.h"
#include "platform/core/WriteBehind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// The properties of a feature that are no attributes.
bool isReservedProperty(std::string_view name, bool label)
{
    // feature() writes these keys itself, so an attribute of the same name would put a duplicate
    // key into "properties". The label names are reserved on labels only: on other features "text"
    // is an attribute like any other.
    if (name == "layer" || name == "kind") {
        return true;
    }
    return label && (name == "owner" || name == "index" || name == "text");
}

// The map's text, handed to a sink in pieces of about a megabyte: a large map
// is never held whole beside the model.
class Writer
{
public:
    using Sink = std::function<void(const char* data, std::size_t size)>;
    // A threshold, not a limit: it is tested after a whole feature, so a piece may be larger.
    static constexpr std::size_t ChunkSize = std::size_t(1) << 20;

    explicit Writer(Sink sink)
        : m_sink(std::move(sink))
    {
        // The spare room lets the feature that crosses the threshold fit, if it is short, without
        // the buffer growing.
        m_out.reserve(ChunkSize + 4096);
    }

    void write(const QString& caption, const Map& map, const NamedValues* values);

private:
    void put(std::string_view text) { m_out.append(text); }
    void put(char c) { m_out.push_back(c); }
    void flushIfFull()
    {
        if (m_out.size() >= ChunkSize) {
            flush();
        }
    }
    void flush()
    {
        if (!m_out.empty()) {
            m_sink(m_out.data(), m_out.size());
            // Emptied only after the sink returns, since the sink reads straight from this buffer.
            m_out.clear();
        }
    }
    void string(std::string_view utf8);
    void string(const QString& text);
    void number(double value);
    void integer(qint64 value);
    void variant(const OleVariant& value);
    void cell(const FeatureStore& store, const AttributeCell& cell);
    void layer(const MapLayer* layer);
    void feature(const FeatureStore& store, FeatureStore::Row row, std::int32_t layerId);

    Sink m_sink;
    // Text formatted but not yet given to the sink.
    std::string m_out;
};

// Writes a quoted JSON string. For a"b the quote at index 1 sends the run a, then its escape, and
// moves start to 2; the b goes in after the loop. Bytes from 0x80 up pass unchanged, so UTF-8
// stays UTF-8.
void Writer::string(std::string_view utf8)
{
    put('"');
    // Runs of characters that need no escape go in whole.
    std::size_t start = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Unsigned, because where char is signed the bytes of a multi-byte character would be
        // negative and be taken for control characters.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        m_out.append(utf8.data() + start, i - start);
        start = i + 1;
        switch (c) {
        case '"':
            put("\\\"");
            break;
        case '\\':
            put("\\\\");
            break;
        case '\n':
            put("\\n");
            break;
        case '\r':
            put("\\r");
            break;
        case '\t':
            put("\\t");
            break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            put(escape);
        }
        }
    }
    // The run after the last escape, or the whole string if nothing needed one.
    m_out.append(utf8.data() + start, utf8.size() - start);
    put('"');
}

void Writer::string(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    string(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void Writer::integer(qint64 value)
{
    // The longest value, -9223372036854775808, takes 20 characters. to_chars adds no terminator,
    // so the length comes from the pointer it returns.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    m_out.append(text, static_cast<std::size_t>(result.ptr - text));
}

void Writer::number(double value)
{
    if (!std::isfinite(value)) {
        // JSON has no infinities or NaN.
        put("null");
        return;
    }
    // to_chars without a precision gives the shortest text that reads back as the same double, 0.1
    // as 0.1, and uses a point whatever the locale. The longest such text has 24 characters.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    m_out.append(text, static_cast<std::size_t>(result.ptr - text));
}

void Writer::variant(const OleVariant& given)
{
    const OleVariant& value = given.deref();
    const std::uint16_t type = value.vt();
    // varArray is a flag beside the element type, so it is tested before the switch, where an
    // array would match no case and become null. Items come back through this method, which lets
    // arrays nest.
    if (type & varArray) {
        put('[');
        bool first = true;
        for (const OleVariant& item : value.toArray()) {
            if (!first) {
                put(", ");
            }
            first = false;
            variant(item);
        }
        put(']');
        return;
    }
    switch (type) {
    case varBoolean:
        put(value.toBool() ? "true" : "false");
        return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        integer(value.toInt64());
        return;
    case varSingle:
    case varDouble:
    case varCurrency:
        number(value.toDouble());
        return;
    case varOleStr:
    // A date becomes a plain JSON string; nothing in the text tells it from an ordinary one.
    case varDate:
        string(value.toString());
        return;
    default:
        // Empty, null, interfaces and errors keep nothing a file could hold.
        put("null");
    }
}

// The cell holds raw bits whose meaning depends on its type; text and variants are looked up in
// the store, so the cell must come from that same store.
void Writer::cell(const FeatureStore& store, const AttributeCell& cell)
{
    switch (cell.type) {
    case AttributeCell::Boolean:
        put(cell.cell ? "true" : "false");
        return;
    case AttributeCell::Real:
        number(std::bit_cast<double>(cell.cell));
        return;
    case AttributeCell::Integer:
        // Only the low 32 bits count, read as signed: 0xFFFFFFFF is written as -1.
        integer(static_cast<std::int32_t>(static_cast<std::uint32_t>(cell.cell)));
        return;
    case AttributeCell::Text:
        string(store.textOf(cell));
        return;
    case AttributeCell::Variant:
        variant(store.extraOf(cell));
        return;
    default:
        put("null");
    }
}

void Writer::layer(const MapLayer* layer)
{
    put("    {\"id\": ");
    integer(layer->id());
    put(", \"name\": ");
    string(layer->name());
    if (layer->isGroup()) {
        // "kind" is the string "group" for a group but a number for a layer with a theme, so a
        // reader must accept both.
        put(", \"kind\": \"group\"");
    } else {
        put(", \"theme\": ");
        string(layer->themeName());
        put(", \"kind\": ");
        integer(layer->kind());
    }
    put(", \"visible\": ");
    put(layer->isVisible() ? "true" : "false");
    // A parent with id 0 is left out: an entry without "group" stands at the top level.
    if (layer->parent() && layer->parent()->id() != 0) {
        put(", \"group\": ");
        integer(layer->parent()->id());
    }
    put('}');
}

void Writer::feature(const FeatureStore& store, FeatureStore::Row row, std::int32_t layerId)
{
    put("    {\"type\": \"Feature\", \"id\": ");
    integer(store.id(row));
    put(", \"properties\": {\"layer\": ");
    integer(layerId);
    put(", \"kind\": ");
    integer(store.kind(row));
    // Decides both which extra keys are written here and which attribute names are skipped below.
    const bool label = isLabelKind(store.kind(row));
    if (label) {
        put(", \"owner\": ");
        integer(store.captionOwnerId(row));
        put(", \"index\": ");
        integer(store.captionIndex(row));
        put(", \"text\": ");
        string(store.captionTextUtf8(row));
    }
    const int count = store.attributeCount(row);
    for (int k = 0; k < count; ++k) {
        const std::string_view name = store.nameUtf8(store.attributeName(row, k));
        if (isReservedProperty(name, label)) {
            continue;
        }
        put(", ");
        string(name);
        put(": ");
        cell(store, store.attributeCell(row, k));
    }
    put("}, \"geometry\": ");
    auto position = [&](const QPointF& point) {
        put('[');
        number(point.x());
        put(", ");
        number(point.y());
        put(']');
    };
    const PointSpan points = store.points(row);
    switch (store.shape(row)) {
    case FeatureShape::None:
        put("null");
        break;
    case FeatureShape::Point:
        put("{\"type\": \"Point\", \"coordinates\": ");
        // A Point row must have at least one point.
        position(points.first());
        put('}');
        break;
    case FeatureShape::Line: {
        put("{\"type\": \"LineString\", \"coordinates\": [");
        bool first = true;
        for (const QPointF& point : points) {
            if (!first) {
                put(", ");
            }
            first = false;
            position(point);
        }
        put("]}");
        break;
    }
    }
    put('}');
}

void Writer::write(const QString& caption, const Map& map, const NamedValues* values)
{
    // Layers depth first, so that a group comes before what it holds.
    QList<const MapLayer*> layers;
    // A std::function rather than auto, so that the lambda can call itself. The root is not
    // listed: with group A holding B, and C beside A, the list is A, B, C.
    std::function<void(const MapLayer*)> walk = [&](const MapLayer* group) {
        for (const ComPtr<MapLayer>& child : group->children()) {
            layers.append(child.get());
            if (child->isGroup()) {
                walk(child.get());
            }
        }
    };
    walk(map.root());

    put("{\n  \"type\": \"FeatureCollection\",\n  \"name\": ");
    string(caption);
    put(",\n  \"layers\": [");
    for (qsizetype i = 0; i < layers.size(); ++i) {
        // The separator goes before each entry but the first, so no comma is left at the end;
        // values and features do the same with their flags.
        put(i == 0 ? "\n" : ",\n");
        layer(layers.at(i));
    }
    put(layers.isEmpty() ? "],\n" : "\n  ],\n");

    put("  \"values\": {");
    bool firstValue = true;
    // Without values the object is still written, empty.
    if (values) {
        for (const QString& name : values->names()) {
            if (!isSavedValueName(name)) {
                continue;
            }
            put(firstValue ? "\n    " : ",\n    ");
            firstValue = false;
            string(name);
            put(": ");
            variant(values->value(name));
        }
    }
    put(firstValue ? "},\n" : "\n  },\n");

    put("  \"features\": [");
    bool firstFeature = true;
    const FeatureStore& store = map.store();
    // Features are reached through the layers' rows, so they follow the order of the layer list,
    // and a row in no layer is not written.
    for (const MapLayer* layer : std::as_const(layers)) {
        for (const FeatureStore::Row row : layer->rows()) {
            put(firstFeature ? "\n" : ",\n");
            firstFeature = false;
            feature(store, row, layer->id());
            // The only flush before the end: the layers and values wait in the buffer for the
            // first features.
            flushIfFull();
        }
    }
    put(firstFeature ? "]\n}\n" : "\n  ]\n}\n");
    // Hands over the rest; a map smaller than one chunk reaches the sink only here.
    flush();
}

} // namespace

// Names ending in "Cookie", in exactly this case, stay out of the written text: "SessionCookie" is
// dropped, "sessioncookie" is kept.
bool isSavedValueName(const QString& name)
{
    return !name.endsWith(QLatin1String("Cookie"));
}

// Holds the whole text in memory, unlike the stream and file outputs.
QByteArray mapDocumentText(const QString& caption, const Map& map, const NamedValues* values)
{
    QByteArray text;
    Writer([&](const char* data, std::size_t size) {
        text.append(data, static_cast<qsizetype>(size));
    }).write(caption, map, values);
    return text;
}

void writeMapDocument(std::FILE* out, const QString& caption, const Map& map, const NamedValues* values)
{
    int error = 0;
    TWriteBehind behind(out);
    Writer([&](const char* data, std::size_t size) {
        if (error == 0 && std::fwrite(data, 1, size, out) != size) {
            // error doubles as the failed flag, so it must not stay 0 after a failure; EIO stands
            // in when errno gives nothing.
            error = errno != 0 ? errno : EIO;
        }
        behind.Written(size);
    }).write(caption, map, values);
    // fwrite may leave text in the stream's buffer, so a full disk can show only at this flush.
    // The stream stays open for the caller.
    if (error == 0 && std::fflush(out) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (error != 0) {
        throw EMapFileError(QStringLiteral("стандартный вывод: не удаётся записать карту: ") + SystemErrorText(error));
    }
}

namespace {

// Writes all of data to fd; the error number of a failure, else 0.
int writeAll(int fd, const char* data, std::size_t size)
{
    // write may take less than it was given: if 4 of 10 bytes go, data moves on by 4 and the loop
    // tries the other 6. An interrupted call is simply repeated.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// The map's text into fd, stopping at the first failed write; its error number, else 0.
int writeMapTo(int fd, const QString& caption, const Map& map, const NamedValues* values)
{
    int error = 0;
    TWriteBehind behind(fd);
    Writer([&](const char* data, std::size_t size) {
        if (error == 0) {
            error = writeAll(fd, data, size);
            behind.Written(size);
        }
    }).write(caption, map, values);
    return error;
}

} // namespace

void writeMapFile(const QString& fileName, const QString& caption, const Map& map, const NamedValues* values)
{
    // Always throws, so nothing after a call to it runs.
    auto fail = [&](const QString& reason) {
        throw EMapFileError(fileName + QStringLiteral(": не удаётся записать: ") + reason);
    };
    // A link stays a link: the file it names is replaced.
    QString target = fileName;
    const QFileInfo info(fileName);
    if (info.isSymLink()) {
        // canonicalFilePath is empty for a target that does not exist, so a dangling link is
        // resolved by symLinkTarget and its file is created.
        target = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
    }
    const QByteArray path = QFile::encodeName(target);
    struct stat status
    {
    };
    const bool exists = ::stat(path.constData(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) {
        fail(QStringLiteral("это папка"));
    }
    if (exists && !S_ISREG(status.st_mode)) {
        // A device or a pipe takes the text as it comes; it is never replaced by a file.
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            fail(SystemErrorText(errno));
        }
        const int error = writeMapTo(fd, caption, map, values);
        // Closed even after a failed write, and close's errno is saved at once; the write error,
        // being the earlier, is the one reported.
        const int closed = ::close(fd) == 0 ? 0 : errno;
        if (error != 0 || closed != 0) {
            fail(SystemErrorText(error != 0 ? error : closed));
        }
        return;
    }
    // A file is replaced only by a complete new one: the text goes to a
    // companion file beside it, renamed over it at the end. The companion has
    // a fixed name, so that one left by a save that was cut off goes with the
    // next save.
    const QFileInfo targetInfo(target);
    // For /data/town.map this is /data/.town.map.saving. It lies in the target's own folder
    // because rename does not work across file systems.
    const QByteArray temporary = QFile::encodeName(
        targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".saving"));
    ::unlink(temporary.constData());
    // O_EXCL makes the open fail if the name has appeared again since the unlink, so an existing
    // file or link is never written through. The process's umask narrows 0666 for a new file.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(SystemErrorText(errno));
    }
    // Takes the error by value: the unlink may change errno before the message is made.
    auto discard = [&](int error) {
        ::unlink(temporary.constData());
        fail(SystemErrorText(error));
    };
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type;
    // fchmod, unlike open, is not subject to the umask.
    if (exists) {
        // The new file keeps the old one's permissions.
        ::fchmod(fd, status.st_mode & 07777);
    }
    int error = writeMapTo(fd, caption, map, values);
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // The descriptor is closed in every case, but a close error counts only if nothing failed
    // before.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        discard(error);
    }
    // The old file is intact up to this call, and stays so if it fails.
    if (::rename(temporary.constData(), path.constData()) != 0) {
        discard(errno);
    }
}

// The item must have its map: the pointer is dereferenced unchecked.
void writeMapFile(const QString& fileName, const ProjectMap& item)
{
    writeMapFile(fileName, item.caption(), *item.map(), item.namedValues());
}

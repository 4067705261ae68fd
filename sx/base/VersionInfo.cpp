/*
 * Finds a fixed 32-byte version record inside an ELF file and turns it into a TFileVersion; it
 * also answers two names that describe the installation. ReadApplicationVersion picks a path,
 * ReadFileVersion opens it, and ReadVersionRecord walks the section headers until a name matches,
 * then hands the bytes to versionOfRecord. A failure on the way travels up as an empty optional
 * and becomes a default TFileVersion in ReadFileVersion. The user and organisation lookups are
 * separate from this path and share registeredInfo.
 */
#include "sx/base/VersionInfo.h"

#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace {

constexpr char RecordSectionName[] = ".tv.version";
constexpr char RecordMagic[] = "TVVERSN1";
constexpr qint64 RecordSize = 32;

// The ELF64 header fields and section header fields that are read.
constexpr qint64 ElfHeaderSize = 64;
constexpr qint64 SectionHeaderSize = 64;

// The bytes need no particular alignment, so fields can be read straight out of a char buffer.
template<class T> T readLittle(const char* bytes)
{
    return qFromLittleEndian<T>(bytes);
}

// Reads size bytes at offset, only when they lie inside the device.
bool readAt(QIODevice& device, quint64 offset, char* out, qint64 size)
{
    const qint64 total = device.size();
    // Subtracting after the first test cannot wrap, whereas offset + size could with a huge offset
    // from a damaged header. With 100 bytes in total, offset 90 and size 32, 32 > 10 refuses the
    // read.
    if (offset > quint64(total) || quint64(size) > quint64(total) - offset) {
        return false;
    }
    return device.seek(qint64(offset)) && device.read(out, size) == size;
}

struct Section
{
    quint32 name = 0;
    quint64 offset = 0;
    quint64 size = 0;
};

struct ElfSections
{
    quint64 headerOffset = 0;
    quint16 headerSize = 0;
    quint16 count = 0;
    quint16 namesIndex = 0;

    std::optional<Section> section(QIODevice& device, quint16 index) const
    {
        std::array<char, SectionHeaderSize> header;
        // Entries are stepped by the size the file states, though 64 bytes of each are read;
        // readElfHeader has already refused a smaller entry size.
        if (!readAt(device, headerOffset + quint64(index) * headerSize, header.data(), SectionHeaderSize)) {
            return std::nullopt;
        }
        return Section {readLittle<quint32>(header.data()), readLittle<quint64>(header.data() + 0x18),
            readLittle<quint64>(header.data() + 0x20)};
    }
};

std::optional<ElfSections> readElfHeader(QIODevice& device)
{
    std::array<char, ElfHeaderSize> header;
    // The read comes first in the chain, so the uninitialised buffer is not compared after a
    // failed read. The magic is split into two literals because "\x7FELF" would take the E as a
    // further hex digit.
    if (!readAt(device, 0, header.data(), ElfHeaderSize)
        || std::memcmp(header.data(),
               "\x7F"
               "ELF",
               4)
            != 0
        || header[4] != 2 /*64-bit*/ || header[5] != 1 /*little-endian*/) {
        return std::nullopt;
    }
    ElfSections sections;
    sections.headerOffset = readLittle<quint64>(header.data() + 0x28);
    sections.headerSize = readLittle<quint16>(header.data() + 0x3A);
    sections.count = readLittle<quint16>(header.data() + 0x3C);
    sections.namesIndex = readLittle<quint16>(header.data() + 0x3E);
    // The index test also refuses a file without section headers, as 0 >= 0 holds.
    if (sections.headerSize < SectionHeaderSize || sections.namesIndex >= sections.count) {
        return std::nullopt;
    }
    return sections;
}

bool sectionNamed(QIODevice& device, const Section& names, const Section& section)
{
    constexpr qint64 length = sizeof(RecordSectionName); // with its terminating zero
    // The 11 characters and their zero need 12 bytes inside the name table; with 10 left there is
    // no match. Comparing the zero keeps a longer name such as ".tv.version2" from matching.
    if (section.name > names.size || quint64(length) > names.size - section.name) {
        return false;
    }
    std::array<char, length> name;
    return readAt(device, names.offset + section.name, name.data(), length)
        && std::memcmp(name.data(), RecordSectionName, length) == 0;
}

TFileVersion versionOfRecord(const char* record)
{
    TFileVersion version;
    version.Major = readLittle<quint16>(record + 8);
    version.Minor = readLittle<quint16>(record + 10);
    version.Release = readLittle<quint16>(record + 12);
    version.Build = readLittle<quint16>(record + 14);
    const qint64 date = readLittle<qint64>(record + 16);
    // A zero date leaves Date invalid, which is how ReadFileVersion knows to substitute the file
    // time.
    if (date != 0) {
        version.Date = QDateTime::fromSecsSinceEpoch(date).toLocalTime();
    }
    version.BuildType = BuildTypeOfFlags(readLittle<quint32>(record + 24));
    return version;
}

QString registeredInfo(const QString& name)
{
    const QString text
        = Registry::instance().readString(RegistryRoot::LocalMachine, QString::fromUtf16(RegisteredInfoKey), name);
    // Cuts at the first zero character; without one indexOf gives -1, and left(-1) returns the
    // whole text.
    return text.left(text.indexOf(QChar(0)));
}

} // namespace

std::uint8_t BuildTypeOfFlags(std::uint32_t flags)
{
    // The first match wins, so flags 0x0A (private and pre-release) give btPrivate.
    if (flags & VersionFlags::Debug) {
        return btDebug;
    }
    if (flags & VersionFlags::PrivateBuild) {
        return btPrivate;
    }
    if (flags & VersionFlags::SpecialBuild) {
        return btSpecial;
    }
    if (flags & VersionFlags::PreRelease) {
        return btPreRelease;
    }
    return btRelease;
}

std::optional<TFileVersion> ReadVersionRecord(QIODevice& device)
{
    const std::optional<ElfSections> sections = readElfHeader(device);
    if (!sections) {
        return std::nullopt;
    }
    // The name table is needed before the loop, since a section header holds an offset into it
    // instead of the name itself.
    const std::optional<Section> names = sections->section(device, sections->namesIndex);
    if (!names) {
        return std::nullopt;
    }
    for (quint16 index = 0; index < sections->count; ++index) {
        const std::optional<Section> section = sections->section(device, index);
        if (!section) {
            return std::nullopt;
        }
        // A section that is too short is passed over and the search goes on, while a matching name
        // with a wrong magic below ends it.
        if (section->size < quint64(RecordSize) || !sectionNamed(device, *names, *section)) {
            continue;
        }
        std::array<char, RecordSize> record;
        if (!readAt(device, section->offset, record.data(), RecordSize)
            || std::memcmp(record.data(), RecordMagic, 8) != 0) {
            return std::nullopt;
        }
        return versionOfRecord(record.data());
    }
    return std::nullopt;
}

TFileVersion ReadFileVersion(const QString& fileName)
{
    if (fileName.isEmpty()) {
        return {};
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    std::optional<TFileVersion> version = ReadVersionRecord(file);
    if (!version) {
        return {};
    }
    if (!version->Date.isValid()) {
        version->Date = QFileInfo(file).lastModified();
    }
    return *version;
}

TFileVersion ReadApplicationVersion()
{
    // Before the application object exists Qt knows no program path; the system does.
    return ReadFileVersion(QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                        : QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
}

QString GetCurrentUserName()
{
    std::array<char, 1024> buffer;
    passwd entry {};
    passwd* found = nullptr;
    // A user without an entry gives 0 with found left null, hence both tests. pw_name points into
    // buffer, so the text is converted before the function returns.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return registeredInfo(QStringLiteral("RegisteredOwner"));
}

QString GetRegisteredOrganization()
{
    return registeredInfo(QStringLiteral("RegisteredOrganization"));
}

#pragma once

// What describes the running installation: the version of a module or
// executable, the current user and the registered organisation of the computer.
//
// ELF files carry no version resource, so the build gives the host and the
// plug-in a section ".tv.version" (cmake: tv_version_info) of 32 bytes,
// little-endian:
//    0  char[8]  "TVVERSN1"
//    8  uint16   major        10  uint16  minor
//   12  uint16   release      14  uint16  build
//   16  int64    date: seconds since 1970-01-01 UTC, 0 when the build gave none
//   24  uint32   flags: 1 debug, 2 pre-release, 8 private build, 32 special build
//   28  uint32   reserved
// The section is found through the section headers of a 64-bit little-endian
// ELF file; every offset and size is checked against the file before it is read.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

class QIODevice;

enum TBuildType : std::uint8_t {
    btRelease = 0,
    btPreRelease = 1,
    btSpecial = 2,
    btPrivate = 3,
    btDebug = 4,
};

struct TFileVersion
{
    int Major = 0;
    int Minor = 0;
    int Release = 0;
    int Build = 0;
    QDateTime Date; // invalid when unknown
    std::uint8_t BuildType = btRelease;
};

// The build flags of the version record, as the fixed file information has them.
namespace VersionFlags {
inline constexpr std::uint32_t Debug = 0x01;
inline constexpr std::uint32_t PreRelease = 0x02;
inline constexpr std::uint32_t PrivateBuild = 0x08;
inline constexpr std::uint32_t SpecialBuild = 0x20;
} // namespace VersionFlags

// The build type the flags name: debug before private before special before pre-release.
std::uint8_t BuildTypeOfFlags(std::uint32_t flags);

// The version record of an ELF image; none when the device holds no such
// image or the image no record. The date stays unknown when the record has none.
std::optional<TFileVersion> ReadVersionRecord(QIODevice& device);

// The version of a file: zeros for an empty name, a missing file or one
// without a record. A record without a date takes the file's last-write time.
// Never raises.
TFileVersion ReadFileVersion(const QString& fileName);
// ReadFileVersion of the running program.
TFileVersion ReadApplicationVersion();

// The logged-on user's name, else the registered owner of the computer, else empty.
QString GetCurrentUserName();
// The registered organisation of the computer, else empty.
QString GetRegisteredOrganization();

// Where the registered owner and organisation live (local machine).
inline constexpr char16_t RegisteredInfoKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

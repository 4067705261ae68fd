/*
 * Checks reading the version record of an ELF file, the rules for its date and build type, and the
 * lookups of the current user and the registered organization. Most file tests build a synthetic
 * image with the fixture helpers, write it into a temporary directory and read it back through
 * ReadFileVersion. Damaged images must all give the same empty result. One test instead reads the
 * record that the build puts into this executable.
 */
#include "sx/base/VersionInfo.h"

#include "platform/registry/Registry.h"
#include "sx/base/tests/VersionFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using namespace VersionFixture;

namespace {

// 2025-12-12 00:00:00 UTC, the date this test executable's own record carries (sx/base/CMakeLists.txt).
constexpr qint64 RecordDate = 1765497600;

class VersionInfoTest : public ::testing::Test
{
protected:
    // The local QFile closes on return, so the bytes are on disk before a reader opens the path.
    // Writing the same name again truncates the earlier file, which lets loops reuse one name.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
};

// The invalid date matters for files that do exist: the last write time stands in only when a
// record was found but carries no date.
void expectNoVersion(const TFileVersion& version)
{
    EXPECT_EQ(version.Major, 0);
    EXPECT_EQ(version.Minor, 0);
    EXPECT_EQ(version.Release, 0);
    EXPECT_EQ(version.Build, 0);
    EXPECT_FALSE(version.Date.isValid());
    EXPECT_EQ(version.BuildType, btRelease);
}

} // namespace

TEST_F(VersionInfoTest, ReadsTheFourNumbersAndTheDateOfTheRecord)
{
    const QString path = write(QStringLiteral("module.plg"), elfImage(versionRecord(7, 0, 12, 345, RecordDate, 0)));
    const TFileVersion version = ReadFileVersion(path);
    EXPECT_EQ(version.Major, 7);
    EXPECT_EQ(version.Minor, 0);
    EXPECT_EQ(version.Release, 12);
    EXPECT_EQ(version.Build, 345);
    EXPECT_EQ(version.Date, QDateTime::fromSecsSinceEpoch(RecordDate));
    // QDateTime equality compares instants whatever their time spec, so local time needs its own
    // check.
    EXPECT_EQ(version.Date.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(version.BuildType, btRelease);
}

TEST_F(VersionInfoTest, BuildTypeFollowsTheFlagsInTheirOrder)
{
    struct Case
    {
        std::uint32_t flags;
        std::uint8_t expected;
    };
    // Mixed flags pin the precedence debug, private, special, pre-release, release. For example,
    // PreRelease with SpecialBuild gives btSpecial, and adding Debug to any mix gives btDebug.
    const Case cases[] = {
        {0, btRelease},
        {VersionFlags::PreRelease, btPreRelease},
        {VersionFlags::PreRelease | VersionFlags::SpecialBuild, btSpecial},
        {VersionFlags::SpecialBuild | VersionFlags::PrivateBuild, btPrivate},
        {VersionFlags::Debug | VersionFlags::PrivateBuild | VersionFlags::PreRelease, btDebug},
        {0x04 /*patched*/ | 0x10 /*inferred*/, btRelease},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(BuildTypeOfFlags(c.flags), c.expected);
        const QString path
            = write(QStringLiteral("flags.plg"), elfImage(versionRecord(1, 2, 3, 4, RecordDate, c.flags)));
        EXPECT_EQ(ReadFileVersion(path).BuildType, c.expected);
    }
}

TEST_F(VersionInfoTest, ARecordWithoutDateReportsTheLastWriteTime)
{
    const QString path = write(QStringLiteral("undated.plg"), elfImage(versionRecord(7, 0, 12, 0, 0, 0)));
    const QDateTime written(QDate(2024, 3, 5), QTime(10, 20, 30));
    QFile file(path);
    // ReadWrite keeps the contents, where WriteOnly would truncate the image just written. The
    // time is set after that write, which would otherwise replace it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(ReadFileVersion(path).Date, written);
}

TEST_F(VersionInfoTest, FilesWithoutARecordReportZeros)
{
    QByteArray wrongMagic = versionRecord(7, 0, 12, 345, RecordDate, 0);
    wrongMagic[0] = 'X';
    QByteArray bigEndian = elfImage(versionRecord(7, 0, 12, 345, RecordDate, 0));
    // Byte 5 of the ELF identification is the data encoding, and 2 means big-endian.
    bigEndian[5] = 2;
    QByteArray sectionsBeyondTheEnd = elfImage(versionRecord(7, 0, 12, 345, RecordDate, 0));
    // In a 64-bit ELF header offset 0x28 holds the file offset of the section header table. A
    // value of 2^62 also tests that adding to it does not wrap into the file.
    qToLittleEndian<quint64>(quint64(1) << 62, sectionsBeyondTheEnd.data() + 0x28);
    QByteArray recordBeyondTheEnd = elfImage(versionRecord(7, 0, 12, 345, RecordDate, 0));
    recordBeyondTheEnd.chop(1);
    QByteArray nameBeyondItsTable = elfImage(versionRecord(7, 0, 12, 345, RecordDate, 0));
    // 64 + 2 * 64 = 192 skips the ELF header and two section headers. A section header starts with
    // its name offset, so the third one now points far outside the name table.
    qToLittleEndian<quint32>(0xFFFFFFF0u, nameBeyondItsTable.data() + 64 + 2 * 64);

    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"Empty", QByteArray()},
        {"NoElf", QByteArray("#!/bin/sh\necho 7.0.12\n")},
        {"OtherSection", elfImage(versionRecord(7, 0, 12, 345, RecordDate, 0), ".data")},
        {"ShortSection", elfImage(versionRecord(7, 0, 12, 345, RecordDate, 0).left(31))},
        {"WrongMagic", elfImage(wrongMagic)},
        {"BigEndian", bigEndian},
        {"SectionsBeyondTheEnd", sectionsBeyondTheEnd},
        {"RecordBeyondTheEnd", recordBeyondTheEnd},
        {"NameBeyondItsTable", nameBeyondItsTable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectNoVersion(ReadFileVersion(write(QStringLiteral("case.plg"), c.bytes)));
    }
    expectNoVersion(ReadFileVersion(QString()));
    expectNoVersion(ReadFileVersion(m_dir.filePath(QStringLiteral("missing.plg"))));
}

TEST_F(VersionInfoTest, TheBuildGivesAnExecutableItsRecord)
{
    const TFileVersion version = ReadApplicationVersion();
    // These numbers must agree with the record the build configures for this executable, so a
    // change there has to be repeated here.
    EXPECT_EQ(version.Major, 7);
    EXPECT_EQ(version.Minor, 0);
    EXPECT_EQ(version.Release, 12);
    EXPECT_EQ(version.Build, 345);
    EXPECT_EQ(version.Date, QDateTime::fromSecsSinceEpoch(RecordDate));
    EXPECT_EQ(version.BuildType, btPreRelease);
}

TEST(VersionInfoUserTest, CurrentUserIsTheLoggedOnUser)
{
    const passwd* entry = getpwuid(geteuid());
    // getpwuid returns null when the user ID has no passwd entry; stopping here avoids reading
    // pw_name through null.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(GetCurrentUserName(), QString::fromLocal8Bit(entry->pw_name));
}

TEST(VersionInfoUserTest, OrganizationComesFromTheRegistryUpToItsFirstZero)
{
    // The memory store comes first, so neither the read nor the write below touches stored
    // settings. The empty result has to be checked before the value is written.
    Registry::useMemoryStore();
    EXPECT_EQ(GetRegisteredOrganization(), QString());
    // The stored value has 14 characters: nine of the name, a zero and four more. Only the nine
    // before the zero may come back.
    Registry::instance().writeString(RegistryRoot::LocalMachine, QString::fromUtf16(RegisteredInfoKey),
        QStringLiteral("RegisteredOrganization"), QStringLiteral("Теплосеть") + QChar(0) + QStringLiteral("junk"));
    EXPECT_EQ(GetRegisteredOrganization(), QStringLiteral("Теплосеть"));
}

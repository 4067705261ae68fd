/*
 * Checks how a name dictionary is read and how file names become display names through it. Most
 * tests build the dictionary in memory with dictionaryOf, and the encoding test writes real files
 * to a temporary directory. A display name is sought as a whole, then in the singular, then by its
 * core of letters, and a name without a translation is only tidied.
 */
#include "sx/base/NameDicts.h"

#include "platform/core/AnsiCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TNameDictionary dictionaryOf(const QString& text)
{
    TNameDictionary dictionary;
    // The three leading bytes mark the text as UTF-8. Text without a mark is read as ANSI, as the
    // Ansi case of the encoding test shows.
    dictionary.LoadFromData(text.toUtf8().prepend("\xEF\xBB\xBF"));
    return dictionary;
}

struct DisplayCase
{
    const char* dictionary;
    const char* fileName;
    const char* expected;
};

} // namespace

TEST(NameDictsTest, DisplayNamesOfFiles)
{
    // For "C:\Maps\ROADS.shp" the folder and extension are dropped, ROADS is no key, and its
    // singular ROAD gives the translation. CITIES becomes CITY in the same way, by IES turning
    // into Y.
    const DisplayCase cases[] = {
        // Plural forms are looked up in the singular.
        {"road=Автодороги", "C:\\Maps\\ROADS.shp", "Автодороги"},
        {"road=Автодороги", "Road.shp", "Автодороги"},
        {"road=Автодороги", "roads.dat", "Автодороги"},
        {"road=Автодороги", "/data/maps/roads.shp", "Автодороги"},
        {"city=Города", "CITIES.TAB", "Города"},
        // A name shorter than four letters still loses its S; "IES" needs four.
        {"bu=Автобусы", "BUS.shp", "Автобусы"},
        {"y=Игрек", "IES.shp", "Ies"},
        // The whole name fails, its core between non-letters matches.
        {"roads=Автодороги", "_roads_2.shp", "_Автодороги_2"},
        {"road=Автодороги", "12roads.shp", "12Автодороги"},
        // Untranslated names are tidied when they are all of one case.
        {"", "RIVERS.shp", "Rivers"},
        {"", "rivers.shp", "Rivers"},
        {"", "RiverBank.shp", "RiverBank"},
        {"", "2024_01.shp", "2024_01"},
        {"", "РЕКИ.shp", "Реки"},
        {"", "archive.tar.gz", "Archive.tar"},
        {"", "noextension", "Noextension"},
        // Keys are upper-cased up to the first "=", names keep their "=".
        {"Water=Вода=H2O", "WATER.shp", "Вода=H2O"},
        // The first line of a key wins.
        {"lake=Озёра\nLAKE=Пруды", "lakes.shp", "Озёра"},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.fileName);
        const TNameDictionary dictionary = dictionaryOf(QString::fromUtf8(c.dictionary));
        EXPECT_EQ(MakeDisplayName(dictionary, QString::fromUtf8(c.fileName)), QString::fromUtf8(c.expected));
    }
}

TEST(NameDictsTest, TranslateNameKeepsNamesTheDictionaryLacks)
{
    // Only the first line counts: the empty one and the one without "=" are skipped. The carriage
    // return must not end up in the translated name.
    const TNameDictionary dictionary = dictionaryOf(QStringLiteral("road=Автодороги\r\n\r\nnot a line\r\n"));
    EXPECT_EQ(dictionary.Count(), 1);
    EXPECT_EQ(dictionary.TranslateName(QStringLiteral("Roads")), QStringLiteral("Автодороги"));
    EXPECT_EQ(dictionary.TranslateName(QStringLiteral("Rivers")), QStringLiteral("Rivers"));
    // Without a letter there is no core to look up, so the name comes back as it is.
    EXPECT_EQ(dictionary.TranslateName(QStringLiteral("__")), QStringLiteral("__"));
    EXPECT_EQ(dictionary.TranslateName(QString()), QString());
}

TEST(NameDictsTest, FilesInEveryEncodingGiveTheSameDictionary)
{
    const QString text = QStringLiteral("road=Автодороги\r\n");
    // QStringEncoder writes no byte order mark by default, so the marks are put in front by hand.
    // The ANSI bytes carry none.
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"Ansi", AnsiCodec::fromUnicode(text)},
        {"Utf8", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"Utf16LE", QByteArray("\xFF\xFE") + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(text))},
        {"Utf16BE", QByteArray("\xFE\xFF") + QByteArray(QStringEncoder(QStringEncoder::Utf16BE)(text))},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        // Closing writes out the buffered bytes, which LoadFromFile reads through its own handle.
        file.close();
        TNameDictionary dictionary;
        dictionary.LoadFromFile(path);
        EXPECT_EQ(dictionary.DisplayName(QStringLiteral("ROAD")), QStringLiteral("Автодороги"));
    }
}

TEST(NameDictsTest, LongDisplayNamesAreCut)
{
    const TNameDictionary dictionary = dictionaryOf(QStringLiteral("long=") + QString(3000, u'ж'));
    // The translation has 3000 letters of one UTF-16 unit each, so the size is exactly the limit.
    EXPECT_EQ(dictionary.DisplayName(QStringLiteral("LONG")).size(), NameDictionaryMaxDisplayName);
}

TEST(NameDictsTest, AMissingFileGivesAnEmptyDictionary)
{
    // Filled first, so that a count of 0 shows that the failed load dropped the old entries.
    TNameDictionary dictionary = dictionaryOf(QStringLiteral("road=Автодороги"));
    dictionary.LoadFromFile(QStringLiteral("/nonexistent/VelkaDictionary.dic"));
    EXPECT_EQ(dictionary.Count(), 0);
}

TEST(NameDictsTest, WithoutADictionaryBesideTheProgramNamesAreOnlyTidied)
{
    // A dictionary beside the test program would change the names expected below.
    ASSERT_FALSE(QFile::exists(QDir(QCoreApplication::applicationDirPath()).filePath(u"VelkaDictionary.dic"_qs)));
    EXPECT_EQ(MakeDisplayName(QStringLiteral("C:\\Maps\\ROADS.shp")), QStringLiteral("Roads"));
    EXPECT_EQ(TranslateName(QStringLiteral("Roads")), QStringLiteral("Roads"));
}

TEST(NameDictsTest, LatinLetters)
{
    for (QChar c : QStringLiteral("AZaz")) {
        EXPECT_TRUE(IsLatinLetter(c)) << int(c.unicode());
    }
    // The first four are the direct neighbours of A, Z, a and z in code order, where a range check
    // off by one would show.
    for (QChar c : QStringLiteral("@[`{0_ЖжÄ")) {
        EXPECT_FALSE(IsLatinLetter(c)) << int(c.unicode());
    }
}

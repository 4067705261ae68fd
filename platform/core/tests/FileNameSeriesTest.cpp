/*
 * Builds numbered file names from document titles and checks what happens when the names run out.
 * The parameterised rows take a title through FileNameSeries::titled and compare the base and the
 * first two paths. The other test fills a temporary folder, expects the search and NameInSeries to
 * fail, then frees one name and searches again.
 */
#include "platform/core/FileNameSeries.h"

#include "platform/core/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TitleCase
{
    const char* name;
    std::u16string_view title;
    std::u16string_view base;
};

class TitledSeries : public testing::TestWithParam<TitleCase>
{
};

// A title becomes one name of the folder, whatever it holds: a NUL would end
// the name at the system call, a slash would make it a path.
TEST_P(TitledSeries, MakesOneNameOfTheFolderFromAnyTitle)
{
    // The length goes along because a title may hold a NUL, where a conversion without it would
    // stop.
    const QString title = QString::fromUtf16(GetParam().title.data(), GetParam().title.size());
    const FileNameSeries series
        = FileNameSeries::titled(QStringLiteral("/docs"), title, QStringLiteral("Безымянный"), QStringLiteral(".pdf"));
    const QString base = QString::fromUtf16(GetParam().base.data(), GetParam().base.size());
    EXPECT_EQ(series.base, base);
    EXPECT_EQ(series.path(1), QStringLiteral("/docs/") + base + QStringLiteral(".pdf"));
    EXPECT_EQ(series.path(2), QStringLiteral("/docs/") + base + QStringLiteral(" (2).pdf"));
}

// The NUL rows give their length, as a view made from the bare literal would end at the NUL. The
// literals are split so that b and c are not read as further digits of the hex escapes before
// them. Line breaks are replaced one by one: \r\n gives two underscores.
INSTANTIATE_TEST_SUITE_P(FileNameSeries, TitledSeries,
    testing::Values(TitleCase {"Plain", u"Схема", u"Схема"}, TitleCase {"Nul", std::u16string_view(u"a\0b", 3), u"a_b"},
        TitleCase {"NulAtTheEnd", std::u16string_view(u"a\0", 2), u"a_"},
        TitleCase {"LineBreaks", u"две\r\nстроки\tи\x1b", u"две__строки_и_"},
        TitleCase {"DeleteAndC1",
            u"a\x7f"
            u"b\x85"
            u"c\x9f",
            u"a_b_c_"},
        TitleCase {"Separators", u"a/b\\c:d*e?f\"g<h>i|j", u"a_b_c_d_e_f_g_h_i_j"},
        TitleCase {"SpacesAround", u"  Схема 1  ", u"Схема 1"}, TitleCase {"Empty", u"", u"Безымянный"},
        TitleCase {"OnlySpaces", u" \t ", u"Безымянный"}, TitleCase {"Hidden", u".схема", u"Безымянный.схема"},
        TitleCase {"Dots", u"..", u"Безымянный.."}),
    [](const auto& row) { return std::string(row.param.name); });

// A folder that holds every name of a series ends the look with a reason,
// and the complete file gets no name.
TEST(FileNameSeries, ASeriesWithEveryNameTakenEndsWithAReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FileNameSeries series {dir.path(), QStringLiteral("Схема"), QStringLiteral(".pdf")};
    for (int number = 1; number <= FileNameSeries::MaxNumber; ++number) {
        QFile taken(series.path(number));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly)) << number;
    }
    EXPECT_EQ(series.firstFree(), 0);
    // 0 can stand for no free name because the numbers start at 1.
    EXPECT_EQ(series.firstFree(FileNameSeries::MaxNumber), 0);
    const QString reason = QStringLiteral("свободного имени нет: заняты все имена от «%1/Схема.pdf» до «%1/Схема "
                                          "(9999).pdf»")
                               .arg(dir.path());
    EXPECT_EQ(series.noFreeName(), reason);

    WholeFileOutput output(QDir(dir.path()).filePath(QStringLiteral("new")));
    ASSERT_TRUE(output.isOpen());
    ASSERT_TRUE(output.device().write("%PDF-") == 5);
    const FileNamedInSeries named = NameInSeries(output, series, 1);
    EXPECT_EQ(named.path, QString());
    EXPECT_EQ(named.failure, reason);
    // Hidden files are counted too, so a leftover of the unnamed output would raise the count
    // above MaxNumber.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), FileNameSeries::MaxNumber);

    // With only the last name free the search must reach MaxNumber itself, not stop one short.
    ASSERT_TRUE(QFile::remove(series.path(FileNameSeries::MaxNumber)));
    EXPECT_EQ(series.firstFree(), FileNameSeries::MaxNumber);
}

} // namespace

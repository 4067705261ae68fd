#include "platform/core/OpenedPath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// top/x and top/sub/real are folders; top/L leads to sub/real, top/D nowhere.
class OpenedPath : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_top = m_dir.path() + QStringLiteral("/top");
        ASSERT_TRUE(QDir().mkpath(m_top + QStringLiteral("/x")));
        ASSERT_TRUE(QDir().mkpath(m_top + QStringLiteral("/sub/real")));
        ASSERT_TRUE(QFile::link(QStringLiteral("sub/real"), m_top + QStringLiteral("/L")));
        ASSERT_TRUE(QFile::link(QStringLiteral("gone"), m_top + QStringLiteral("/D")));
        // As the working folder gives it, should the temporary folder lie behind a link.
        m_top = QDir(m_top).canonicalPath();
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_top));
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    // Whether the two names open one file: the first is made by the system.
    static testing::AssertionResult opensTheSameFile(const QString& given, const QString& result)
    {
        QFile made(given);
        if (!made.open(QIODevice::WriteOnly)) {
            return testing::AssertionFailure() << "cannot make " << given.toStdString();
        }
        made.close();
        struct stat a = {};
        struct stat b = {};
        const bool same = ::stat(QFile::encodeName(given).constData(), &a) == 0
            && ::stat(QFile::encodeName(result).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        QFile::remove(given);
        if (!same) {
            return testing::AssertionFailure() << given.toStdString() << " and " << result.toStdString() << " differ";
        }
        return testing::AssertionSuccess();
    }

    QTemporaryDir m_dir;
    QString m_top;
    QString m_previous;
};

TEST_F(OpenedPath, DotsGoByTheirTextOnlyWhereTheSystemTakesThemSo)
{
    struct Case
    {
        const char* given; // from top, the working folder
        const char* expected; // from top
        bool opens; // its folder is there: the system makes the file
    };
    const Case cases[] = {
        {"a.gdi", "a.gdi", true},
        {"./x/./a.gdi", "x/a.gdi", true},
        {"x//a.gdi", "x/a.gdi", true},
        {"x/../a.gdi", "a.gdi", true},
        {"sub/real/../../x/a.gdi", "x/a.gdi", true},
        // Up from where the link leads: top/sub, not top.
        {"L/../a.gdi", "L/../a.gdi", true},
        {"L/../real/a.gdi", "L/../real/a.gdi", true},
        {"x/../L/../a.gdi", "x/../L/../a.gdi", true},
        // Folders the system cannot find: nothing is taken away.
        {"gone/../a.gdi", "gone/../a.gdi", false},
        {"D/../a.gdi", "D/../a.gdi", false},
    };
    for (const Case& c : cases) {
        const QString given = QString::fromUtf8(c.given);
        const QString result = AbsoluteAsOpened(given);
        EXPECT_EQ(result, m_top + u'/' + QString::fromUtf8(c.expected)) << c.given;
        EXPECT_EQ(AbsoluteAsOpened(m_top + u'/' + given), result) << c.given;
        if (c.opens) {
            EXPECT_TRUE(opensTheSameFile(given, result)) << c.given;
        }
    }
}

TEST_F(OpenedPath, ANameBesideAFileIsTheOneTheSystemOpensFromItsFolder)
{
    struct Case
    {
        const char* file;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"x/doc.gdi", "db.sqlite", "x/db.sqlite"},
        {"x/doc.gdi", "../db.sqlite", "db.sqlite"},
        {"L/doc.gdi", "db.sqlite", "L/db.sqlite"},
        {"L/doc.gdi", "../db.sqlite", "L/../db.sqlite"},
        {"L/../doc.gdi", "real/db.sqlite", "L/../real/db.sqlite"},
    };
    for (const Case& c : cases) {
        const QString result = AbsoluteBeside(QString::fromUtf8(c.file), QString::fromUtf8(c.name));
        EXPECT_EQ(result, m_top + u'/' + QString::fromUtf8(c.expected)) << c.file << " " << c.name;
        const QString file = QString::fromUtf8(c.file);
        const QString besideByText = file.left(file.lastIndexOf(u'/') + 1) + QString::fromUtf8(c.name);
        EXPECT_TRUE(opensTheSameFile(besideByText, result)) << c.file << " " << c.name;
    }
    EXPECT_EQ(AbsoluteBeside(QStringLiteral("L/doc.gdi"), m_top + QStringLiteral("/x/../db")), m_top + "/db");
}

TEST_F(OpenedPath, TheFolderOfAFileKeepsWhatTheSystemTakesAlong)
{
    EXPECT_EQ(FolderAsOpened(QStringLiteral("x/../m.cmp")), m_top);
    EXPECT_EQ(FolderAsOpened(QStringLiteral("L/../m.cmp")), m_top + QStringLiteral("/L/.."));
    EXPECT_EQ(FolderAsOpened(QStringLiteral("L/m.cmp")), m_top + QStringLiteral("/L"));
    EXPECT_EQ(FolderAsOpened(QStringLiteral("/m.cmp")), QStringLiteral("/"));
}

// Two names of one file, whether it is there or would be made by writing
// either: the system's way of finding it, not the text, decides.
TEST_F(OpenedPath, TwoNamesAreOneFileWhereWritingEitherWritesTheSame)
{
    {
        QFile file(QStringLiteral("x/f"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(QStringLiteral("f"), QStringLiteral("x/toF")));
    ASSERT_EQ(::link("x/f", "x/second"), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("D"), QStringLiteral("toD")));
    struct Case
    {
        const char* a; // from top, the working folder
        const char* b;
        bool one;
    };
    const Case cases[] = {
        {"x/a.gdi", "./x//a.gdi", true},
        {"x/a.gdi", "sub/../x/a.gdi", true},
        {"L/a.gdi", "sub/real/a.gdi", true},
        {"L/../a.gdi", "sub/a.gdi", true},
        {"L/../a.gdi", "a.gdi", false},
        {"x/a.gdi", "x/b.gdi", false},
        // A dangling link and the name it makes, along a chain too.
        {"D", "gone", true},
        {"toD", "gone", true},
        {"toD", "x/gone", false},
        // An existing file under a link and a second name.
        {"x/toF", "x/f", true},
        {"x/second", "L/../../x/f", true},
        {"x/f", "x/new", false},
        {"x/f", "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        const QString a = QString::fromUtf8(c.a);
        const QString b = QString::fromUtf8(c.b);
        EXPECT_EQ(NamesOneFile(a, b), c.one);
        EXPECT_EQ(NamesOneFile(b, a), c.one);
        EXPECT_EQ(NamesOneFile(m_top + u'/' + a, b), c.one);
    }
}

} // namespace

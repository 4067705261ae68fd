#pragma once

// Folders for the tests in which another user takes part. The tests' own
// temporary folder lies in the build tree, which may sit inside a folder only
// its owner enters (a clone under a 0700 folder): another user reaches
// nothing there. ReachableFolder is made under /tmp instead, in a folder of
// its own that others may pass through but not list, and removed with all it
// holds. SharedFolder is such a folder everybody may write in with the sticky
// bit, as /tmp itself, where another user (ForeignUid) leaves links and files
// under the names the writers are about to take.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

// Another user, and one more, neither of them the one who runs the tests.
inline constexpr uid_t ForeignUid = 4321;
inline constexpr uid_t OtherUid = 1234;

class ReachableFolder
{
public:
    // A folder of mode under /tmp that every user may reach.
    explicit ReachableFolder(mode_t mode)
    {
        if (::geteuid() != 0) {
            m_skipReason = QStringLiteral("only root acts as another user");
            return;
        }
        QByteArray outer = "/tmp/torrevane-reachable-XXXXXX";
        if (!::mkdtemp(outer.data())) {
            m_skipReason
                = QStringLiteral("no folder can be made in /tmp: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
            return;
        }
        m_outer = QFile::decodeName(outer);
        for (QByteArray folder = outer; folder.size() > 1;
             folder = folder.left(std::max<qsizetype>(folder.lastIndexOf('/'), 1))) {
            struct stat status
            {
            };
            if (::stat(folder.constData(), &status) == 0 && (status.st_mode & S_IXOTH) == 0 && folder != outer) {
                m_skipReason = QStringLiteral("other users cannot pass %1").arg(QFile::decodeName(folder));
                return;
            }
        }
        const QByteArray inner = outer + "/f";
        if (::chmod(outer.constData(), 0711) != 0 || ::mkdir(inner.constData(), 0700) != 0
            || ::chmod(inner.constData(), mode) != 0) {
            m_skipReason
                = QStringLiteral("the folder cannot be made: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
            return;
        }
        m_path = QFile::decodeName(inner);
    }
    ~ReachableFolder()
    {
        if (!m_outer.isEmpty()) {
            QDir(m_outer).removeRecursively();
        }
    }
    ReachableFolder(const ReachableFolder&) = delete;
    ReachableFolder& operator=(const ReachableFolder&) = delete;

    // Why a test that needs it cannot run; empty when it can.
    const QString& skipReason() const { return m_skipReason; }
    const QString& path() const { return m_path; }
    // The folder it lies in, which only its owner may list.
    const QString& outer() const { return m_outer; }
    // Beside the folder, where only its owner goes.
    QString outside(const QString& name) const { return m_outer + u'/' + name; }

private:
    QString m_outer;
    QString m_path;
    QString m_skipReason;
};

// What another user leaves under an output's name in a shared folder.
enum class Planted {
    // A link to a file of the user who runs the program, in a folder only
    // that user may enter.
    LinkToAPrivateFile,
    // A link to a name in that folder where nothing is yet.
    DanglingLinkIntoAPrivateFolder,
    // A link to that folder itself.
    LinkToAPrivateFolder,
    // A file of their own everybody may write.
    FileOfTheirOwn,
};

struct PlantedCase
{
    const char* name;
    Planted what;
};

inline void PrintTo(const PlantedCase& row, std::ostream* out)
{
    *out << row.name;
}

inline std::string PlantedCaseName(const testing::TestParamInfo<PlantedCase>& row)
{
    return row.param.name;
}

inline const PlantedCase PlantedCases[] = {
    {"LinkToAPrivateFile", Planted::LinkToAPrivateFile},
    {"DanglingLinkIntoAPrivateFolder", Planted::DanglingLinkIntoAPrivateFolder},
    {"FileOfTheirOwn", Planted::FileOfTheirOwn},
};

inline const QByteArray PrivateBytes = "private";
inline const QByteArray PlantedBytes = "planted";

// A shared folder (mode 1777, the test runner's) and, beside it, a private
// folder (0700) holding a file (0600).
class SharedFolder : public ReachableFolder
{
public:
    SharedFolder()
        : ReachableFolder(01777)
    {
        if (!skipReason().isEmpty()) {
            return;
        }
        QDir().mkpath(outside(QStringLiteral("private")));
        QFile file(privateFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(PrivateBytes) != PrivateBytes.size()) {
            ADD_FAILURE() << "no private file";
        }
        file.close();
        ::chmod(QFile::encodeName(outside(QStringLiteral("private"))).constData(), 0700);
        ::chmod(QFile::encodeName(privateFile()).constData(), 0600);
    }

    QString file(const QString& name) const { return path() + u'/' + name; }
    QString privateFile() const { return outside(QStringLiteral("private/file")); }

    // Leaves what under name in the shared folder, as ForeignUid.
    testing::AssertionResult plant(Planted what, const QString& name) const
    {
        const QByteArray planted = QFile::encodeName(file(name));
        const QByteArray target = QFile::encodeName(what == Planted::LinkToAPrivateFile ? privateFile()
                : what == Planted::LinkToAPrivateFolder ? outside(QStringLiteral("private"))
                                                        : outside(QStringLiteral("private/new")));
        if (what == Planted::FileOfTheirOwn) {
            QFile made(file(name));
            if (!made.open(QIODevice::WriteOnly) || made.write(PlantedBytes) != PlantedBytes.size()) {
                return testing::AssertionFailure() << "no file " << planted.constData();
            }
            made.close();
            if (::chmod(planted.constData(), 0666) != 0) {
                return testing::AssertionFailure() << "no mode for " << planted.constData();
            }
        } else if (::symlink(target.constData(), planted.constData()) != 0) {
            return testing::AssertionFailure() << "no link " << planted.constData();
        }
        if (::lchown(planted.constData(), ForeignUid, ForeignUid) != 0) {
            return testing::AssertionFailure() << "cannot give " << planted.constData() << " away";
        }
        return testing::AssertionSuccess();
    }

    // After the writer refused what was planted under name: the private file
    // as it was and nothing beside it, what was planted as it was, and
    // nothing else in the shared folder but the names written (sorted).
    testing::AssertionResult untouched(Planted what, const QString& name, const QStringList& written = {}) const
    {
        QFile secret(privateFile());
        if (!secret.open(QIODevice::ReadOnly) || secret.readAll() != PrivateBytes) {
            return testing::AssertionFailure() << "the private file changed";
        }
        const QStringList inPrivate
            = QDir(outside(QStringLiteral("private")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (inPrivate != QStringList {QStringLiteral("file")}) {
            return testing::AssertionFailure() << "the private folder holds " << inPrivate.join(u' ').toStdString();
        }
        const QStringList inShared
            = QDir(path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QStringList expected = written;
        expected.append(name);
        expected.sort();
        if (inShared != expected) {
            return testing::AssertionFailure() << "the shared folder holds " << inShared.join(u' ').toStdString();
        }
        struct stat status
        {
        };
        const QByteArray planted = QFile::encodeName(file(name));
        if (::lstat(planted.constData(), &status) != 0 || status.st_uid != ForeignUid
            || S_ISLNK(status.st_mode) != (what != Planted::FileOfTheirOwn)) {
            return testing::AssertionFailure() << "what was planted changed";
        }
        if (what == Planted::FileOfTheirOwn) {
            QFile theirs(file(name));
            if (!theirs.open(QIODevice::ReadOnly) || theirs.readAll() != PlantedBytes) {
                return testing::AssertionFailure() << "the planted file's bytes changed";
            }
        }
        return testing::AssertionSuccess();
    }
};

// The words a refusal of what was planted under path names it by.
inline QString PlantedRefusal(Planted what, const QString& path)
{
    return what == Planted::FileOfTheirOwn
        ? QStringLiteral("«%1» — файл другого пользователя в общей папке").arg(path)
        : QStringLiteral("«%1» — символьная ссылка другого пользователя в общей папке").arg(path);
}

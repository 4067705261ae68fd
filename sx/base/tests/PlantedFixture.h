#pragma once

// Shapes that someone who can write a folder plants where the program expects
// a file of its own (a lock companion, a temporary file), and a record of all
// that a careless program could change about one: what stands under the name,
// a link's text, and the kind, mode, content and existence of what it leads to.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

enum class Planted {
    LinkToPrivateFile, // a link to a file of mode 0600 elsewhere
    DanglingLink, // a link to a name nothing holds yet
    UsersOwnFile, // a plain file of the user's own
    Folder,
    Pipe,
};

struct PlantedRow
{
    const char* name;
    Planted shape;
};

inline const PlantedRow kPlantedRows[] = {
    {"LinkToPrivateFile", Planted::LinkToPrivateFile},
    {"DanglingLink", Planted::DanglingLink},
    {"UsersOwnFile", Planted::UsersOwnFile},
    {"Folder", Planted::Folder},
    {"Pipe", Planted::Pipe},
};

inline std::string plantedRowName(const PlantedRow& row)
{
    return row.name;
}

// Plants the shape at path; what a link leads to goes into the folder aside,
// which exists. False when the system refuses.
inline bool plant(Planted shape, const QString& path, const QString& aside)
{
    const QByteArray name = QFile::encodeName(path);
    switch (shape) {
    case Planted::LinkToPrivateFile: {
        const QString secret = QDir(aside).filePath(QStringLiteral("secret.txt"));
        QFile file(secret);
        if (!file.open(QIODevice::WriteOnly) || file.write("the user's secret") != 17) {
            return false;
        }
        file.close();
        return ::chmod(QFile::encodeName(secret).constData(), 0600) == 0
            && ::symlink(QFile::encodeName(secret).constData(), name.constData()) == 0;
    }
    case Planted::DanglingLink:
        return ::symlink(QFile::encodeName(QDir(aside).filePath(QStringLiteral("made-through-link"))).constData(),
                   name.constData())
            == 0;
    case Planted::UsersOwnFile: {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("the user's own notes") != 20) {
            return false;
        }
        file.close();
        return ::chmod(name.constData(), 0640) == 0;
    }
    case Planted::Folder:
        return QDir().mkdir(path)
            && QFile(QDir(path).filePath(QStringLiteral("inside.txt"))).open(QIODevice::WriteOnly);
    case Planted::Pipe:
        return ::mkfifo(name.constData(), 0600) == 0;
    }
    return false;
}

// What stands at path, followed as far as a link leads.
inline QString describeEntry(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) != 0) {
        return QStringLiteral("nothing");
    }
    const QString mode = QString::number(info.st_mode & 07777, 8);
    if (S_ISLNK(info.st_mode)) {
        char text[4096] = {};
        const ssize_t size = ::readlink(name.constData(), text, sizeof text - 1);
        const QString target = QFile::decodeName(QByteArray(text, size < 0 ? 0 : int(size)));
        return QStringLiteral("link to %1 leading to %2").arg(target, describeEntry(target));
    }
    if (S_ISDIR(info.st_mode)) {
        return QStringLiteral("folder holding %1")
            .arg(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u','));
    }
    if (S_ISFIFO(info.st_mode)) {
        return QStringLiteral("pipe of mode %1").arg(mode);
    }
    QFile file(path);
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    return QStringLiteral("file of mode %1 holding '%2'").arg(mode, QString::fromUtf8(content));
}

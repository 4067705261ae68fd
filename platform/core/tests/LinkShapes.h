#pragma once

// The shapes of links a document may be saved through, for the tests of every
// writer that replaces a file whole: each row lays its links out in a folder
// of its own, names the path the document is saved under and the file the
// system opens under that path. A writer passes when it wrote that file, left
// every link a link and put nothing anywhere else but what it owns (a backup
// beside the file written).

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct LinkShape
{
    const char* name;
    // Made first, inside the folder.
    std::vector<const char*> folders;
    // Made in order: the link's path and its text; "@" at the start of a text
    // stands for the folder (an absolute link). "NAME" in any path or text
    // stands for the document's file name.
    std::vector<std::pair<const char*, const char*>> links;
    // The path saved under and the file the system opens under it.
    const char* saveAs;
    const char* endsAt;
    // Whether that file holds an old document before the save.
    bool exists = true;
};

// Links resolved by the text of the path go wrong in the rows through a
// linked folder: ".." and a relative link's text are taken from where the
// linked folder leads.
inline std::vector<LinkShape> LinkShapes()
{
    return {
        {"NoLink", {}, {}, "NAME", "NAME"},
        {"RelativeLink", {"real"}, {{"NAME", "real/NAME"}}, "NAME", "real/NAME"},
        {"AbsoluteLink", {"real"}, {{"NAME", "@/real/NAME"}}, "NAME", "real/NAME"},
        {"ChainFromEachLinksFolder", {"one", "two"}, {{"NAME", "one/NAME"}, {"one/NAME", "../two/NAME"}}, "NAME",
            "two/NAME"},
        {"RelativeLinkInALinkedFolder", {"top/sub/real", "top/sub/other"},
            {{"L", "top/sub/real"}, {"top/sub/real/NAME", "../other/NAME"}}, "L/NAME", "top/sub/other/NAME"},
        {"DotDotAfterALinkedFolder", {"top/sub/real"}, {{"L", "top/sub/real"}}, "L/../NAME", "top/sub/NAME"},
        {"DanglingLink", {"real"}, {{"NAME", "real/NAME"}}, "NAME", "real/NAME", /*exists=*/false},
    };
}

// Failures name the row, not its bytes.
inline void PrintTo(const LinkShape& shape, std::ostream* os)
{
    *os << shape.name;
}

inline std::string LinkShapeName(const testing::TestParamInfo<LinkShape>& row)
{
    return row.param.name;
}

// A path of the shape in folder, NAME replaced by the document's file name.
inline QString LinkShapePath(const QString& folder, const char* path, const QString& fileName)
{
    QString text = QString::fromUtf8(path).replace(QStringLiteral("NAME"), fileName);
    if (text.startsWith(u'@')) {
        return folder + text.mid(1);
    }
    return folder + u'/' + text;
}

// Every entry below folder, links not followed, as paths relative to it.
inline QStringList LinkShapeEntries(const QString& folder)
{
    QStringList entries;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries.append(QDir(folder).relativeFilePath(it.next()));
    }
    entries.sort();
    return entries;
}

// Lays the shape out in folder, the old document written by writeOld into the
// file the shape ends at, and checks that the system opens that file under
// the path saved under.
inline testing::AssertionResult LayOutLinkShape(const QString& folder, const LinkShape& shape, const QString& fileName,
    const std::function<void(const QString& path)>& writeOld)
{
    for (const char* made : shape.folders) {
        if (!QDir().mkpath(LinkShapePath(folder, made, fileName))) {
            return testing::AssertionFailure() << "no folder " << made;
        }
    }
    for (const auto& [where, text] : shape.links) {
        const QString target = text[0] == '@' ? LinkShapePath(folder, text, fileName)
                                              : QString::fromUtf8(text).replace(QStringLiteral("NAME"), fileName);
        if (!QFile::link(target, LinkShapePath(folder, where, fileName))) {
            return testing::AssertionFailure() << "no link " << where;
        }
    }
    const QString endsAt = LinkShapePath(folder, shape.endsAt, fileName);
    if (!shape.exists) {
        return testing::AssertionSuccess();
    }
    writeOld(endsAt);
    const QString opened = QFileInfo(LinkShapePath(folder, shape.saveAs, fileName)).canonicalFilePath();
    if (opened.isEmpty() || opened != QFileInfo(endsAt).canonicalFilePath()) {
        return testing::AssertionFailure()
            << "the system opens " << opened.toStdString() << ", not " << endsAt.toStdString();
    }
    return testing::AssertionSuccess();
}

// After a save through the shape: the links are the links they were, the
// system opens under the path saved under the very bytes of the file the
// shape ends at, and beside what was there before (entriesBefore) stands only
// that file and, when backupSuffix is given and there was an old file, its
// backup beside it.
inline testing::AssertionResult SavedThroughLinkShape(const QString& folder, const LinkShape& shape,
    const QString& fileName, const QStringList& entriesBefore, const QString& backupSuffix = QString())
{
    for (const auto& [where, text] : shape.links) {
        const QFileInfo link(LinkShapePath(folder, where, fileName));
        if (!link.isSymLink()) {
            return testing::AssertionFailure() << where << " is no longer a link";
        }
    }
    const QString endsAt = LinkShapePath(folder, shape.endsAt, fileName);
    QFile opened(LinkShapePath(folder, shape.saveAs, fileName));
    QFile written(endsAt);
    if (!opened.open(QIODevice::ReadOnly) || !written.open(QIODevice::ReadOnly)) {
        return testing::AssertionFailure() << "nothing to open under " << shape.saveAs << " or " << shape.endsAt;
    }
    if (opened.readAll() != written.readAll()) {
        return testing::AssertionFailure() << shape.saveAs << " opens another file than " << shape.endsAt;
    }
    QStringList expected = entriesBefore;
    const QString relative = QDir(folder).relativeFilePath(endsAt);
    if (!shape.exists) {
        expected.append(relative);
    }
    if (!backupSuffix.isEmpty() && shape.exists) {
        expected.append(relative + backupSuffix);
    }
    expected.sort();
    const QStringList found = LinkShapeEntries(folder);
    if (found != expected) {
        return testing::AssertionFailure()
            << "entries " << found.join(u' ').toStdString() << " instead of " << expected.join(u' ').toStdString();
    }
    return testing::AssertionSuccess();
}

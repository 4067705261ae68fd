#pragma once

// The names of outputs that never take the place of anything of the user's
// (the export's workbook, a print without a printer): the first free name of
// a series in one folder, "BASE.EXT", then "BASE (2).EXT", "BASE (3).EXT" and
// so on. A name is taken by anything under it: a file, a folder, a link,
// whether or not it leads anywhere. The file is written whole through a
// WholeFileOutput and named only once complete, by a new name of its own that
// never replaces what another writer put under the name meanwhile.

#include <QString>

class WholeFileOutput;

struct FileNameSeries
{
    // The highest number a series goes to: past it the folder holds no free
    // name of it, rather than a look that never ends.
    static constexpr int MaxNumber = 9999;

    QString folder;
    QString base;
    // With its dot: ".xlsx".
    QString extension;

    // The series of the names made from a document's title: its spaces at
    // either end dropped, a control character (a NUL among them, which would
    // end the name at the system call) or one of / \ : * ? " < > | made
    // "_", and untitled put before a title that would be empty or hidden.
    static FileNameSeries titled(
        const QString& folder, const QString& title, const QString& untitled, const QString& extension);

    // The path of the number'th name, counted from 1.
    QString path(int number) const;
    // The number of the first name from `from` on that nothing takes now; 0
    // when every name up to MaxNumber is taken.
    int firstFree(int from = 1) const;
    // Why a series whose names are all taken got none, in the words the
    // calls answering a text give.
    QString noFreeName() const;
};

// What naming a complete file in a series came to.
struct FileNamedInSeries
{
    // The path it got; empty when none.
    QString path;
    // Why it got none, in the words the calls answering a text give.
    QString failure;
};

// Names the complete file output wrote by path, in the folder output was
// opened for, never over anything under it, its bytes synced first: 0, or
// the error number of why not (EEXIST when the name is taken, or when the
// output is a device). The output stays open: dropping it leaves the file
// under that name.
int NameWholeFile(WholeFileOutput& output, const QString& path);

// Names the complete file output wrote (opened for the series' number'th
// name, the first free one) by the first name of the series from number on
// that nothing takes, its bytes synced first; a name another writer takes
// meanwhile is passed by. The output is dropped either way: what it wrote
// lives on only under the name it got.
FileNamedInSeries NameInSeries(WholeFileOutput& output, const FileNameSeries& series, int number);

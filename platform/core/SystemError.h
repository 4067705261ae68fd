#pragma once

// What a failed system call means, in the words a user is shown: a Russian
// text for every error number, the errors a user can act on (a full disk, a
// file-size limit, no right to read or write) said as such.

#include <QString>

// What a call that failed was doing with the file: a refusal of the right to
// it is told as the right that was missing.
enum class FileAccess {
    Read,
    Write,
};

// The text of the error number errnum ("на диске нет места" for ENOSPC);
// for an error the system has no text of ours for, its number and name
// ("системная ошибка 71 (EPROTO)").
QString SystemErrorText(int errnum, FileAccess access = FileAccess::Write);

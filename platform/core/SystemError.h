#pragma once

// What a failed system call means, in the words a user is shown: a Russian
// text for the errors a user can act on (a full disk, a file-size limit, no
// right to write), the system's own text for the rest.

#include <QString>

// The text of the error number errnum ("на диске нет места" for ENOSPC).
QString SystemErrorText(int errnum);

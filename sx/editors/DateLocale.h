#pragma once

// Where dates are written in a format of the user's: the date pop-up's
// "Сегодня" and the dates of the file dialogs. The date edit's own text
// keeps its fixed "dd-mm-yyyy".

#include <QLocale>

// The process's locale, or the Russian one where the process has none of
// its own (the C locale, as a session without LANG has).
QLocale DateFormatLocale();

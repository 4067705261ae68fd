/*
 * Picks the locale for written dates by testing the default QLocale's language.
 */
#include "sx/editors/DateLocale.h"

QLocale DateFormatLocale()
{
    const QLocale user;
    return user.language() == QLocale::C ? QLocale(QLocale::Russian, QLocale::Russia) : user;
}

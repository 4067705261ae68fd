/*
 * Checks the short date text that DateFormatLocale yields under four default locales, where the C
 * locale is expected to give the same text as the Russian one.
 */
#include "sx/editors/DateLocale.h"

#include <QDate>

#include <gtest/gtest.h>

TEST(DateLocale, TheUsersFormatOrTheRussianOneWithoutALocale)
{
    // QLocale::setDefault changes the whole process, so the default is restored at the end.
    const QLocale previous;
    const struct
    {
        const char* name;
        QLocale locale;
        const char16_t* text;
    } rows[] = {
        {"NoLocaleOfItsOwn", QLocale::c(), u"09.12.2026"},
        {"Russian", QLocale(QLocale::Russian, QLocale::Russia), u"09.12.2026"},
        {"German", QLocale(QLocale::German, QLocale::Germany), u"09.12.26"},
        {"American", QLocale(QLocale::English, QLocale::UnitedStates), u"12/9/26"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QLocale::setDefault(row.locale);
        EXPECT_EQ(DateFormatLocale().toString(QDate(2026, 12, 9), QLocale::ShortFormat), QString::fromUtf16(row.text));
    }
    QLocale::setDefault(previous);
}

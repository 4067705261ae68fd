/*
 * Throws a declared exception type, catches it by its base and compares its message as QString and
 * UTF-8.
 */
#include "platform/core/Exception.h"

#include <gtest/gtest.h>

TV_DECLARE_EXCEPTION(ETestError, Exception);

TEST(Exception, CarriesItsMessageAsTextAndUtf8)
{
    try {
        throw ETestError(QStringLiteral("Ошибка %1").arg(5));
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Ошибка 5"));
        EXPECT_STREQ(e.what(), "Ошибка 5");
    }
}

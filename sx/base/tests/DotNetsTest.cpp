/*
 * Checks that asking for a .NET object raises an exception with the fixed text about the absent
 * framework and leaves the caller's pointer null.
 */
#include "sx/base/DotNets.h"

#include "platform/com/OleAuto.h"

#include <gtest/gtest.h>

TEST(DotNetsTest, TheRuntimeIsReportedMissingAndNothingIsCreated)
{
    ComPtr<IDispatch> object;
    try {
        CreateDotNetObject(QStringLiteral("Velka.Depot.Depot"), QStringLiteral("Velka.Depot, Version=1.0.0.0"),
            IID(QStringLiteral("{00020400-0000-0000-C000-000000000046}")), object);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Отсутствует .NET Framework 2.0"));
    }
    EXPECT_EQ(object, nullptr);
}

/*
 * Checks a store of variants keyed by name: Set writes, Get reads and Exists tells whether a name
 * was ever set. The cases fix what callers rely on, namely that the variant type survives storage,
 * names match exactly, and a missing name is not an error. The helpers below carry the S_OK check,
 * so a test that reads through them also proves that the call succeeded.
 */
#include "host/core/NamedValues.h"

#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

OleVariant get(NamedValues& values, const QString& name)
{
    OleVariant value;
    // An expectation, since the fatal ASSERT macros cannot be used in a function that returns a
    // value. After a failure the caller goes on with whatever the variant holds.
    EXPECT_EQ(values.Get(name, &value), S_OK);
    return value;
}

bool exists(NamedValues& values, const QString& name)
{
    // Starts as false, so a call that fails without writing its result reads as absent.
    bool result = false;
    EXPECT_EQ(values.Exists(name, &result), S_OK);
    return result;
}

} // namespace

TEST(NamedValuesTest, KeepsEachValueWithItsType)
{
    const ComPtr<NamedValues> values = makeComObject<NamedValues>();
    const struct
    {
        QString name;
        OleVariant value;
        // The variant type expected back, checked apart from the value so that a silent
        // conversion, such as an integer turned into a double, is noticed.
        std::uint16_t type;
    } cases[] = {
        {QStringLiteral("FlowGISAdapterCookie"), OleVariant(std::int32_t(17)), varInteger},
        {QStringLiteral("UseTorrevane"), OleVariant(true), varBoolean},
        {QStringLiteral("SubNetX"), OleVariant(6543210.25), varDouble},
        {QStringLiteral("Name"), OleVariant(QStringLiteral("Тепловые сети")), varOleStr},
    };
    // All values are stored before the first is read, so a Set that disturbed another name would
    // show up in the second loop.
    for (const auto& c : cases) {
        ASSERT_EQ(values->Set(c.name, c.value), S_OK) << c.name.toStdString();
    }
    for (const auto& c : cases) {
        const OleVariant value = get(*values, c.name);
        EXPECT_EQ(value.vt(), c.type) << c.name.toStdString();
        EXPECT_TRUE(value == c.value) << c.name.toStdString();
        EXPECT_TRUE(exists(*values, c.name)) << c.name.toStdString();
    }
}

TEST(NamedValuesTest, NameNeverSetIsAbsentAndReadsEmpty)
{
    const ComPtr<NamedValues> values = makeComObject<NamedValues>();
    EXPECT_FALSE(exists(*values, QStringLiteral("UseTorrevane")));
    // Reading an absent name succeeds, as get() expects S_OK, and yields an empty variant.
    EXPECT_TRUE(get(*values, QStringLiteral("UseTorrevane")).isEmpty());
}

TEST(NamedValuesTest, NamesCompareExactly)
{
    const ComPtr<NamedValues> values = makeComObject<NamedValues>();
    values->Set(QStringLiteral("SubNetX"), OleVariant(1.0));
    // Neither letter case nor a trailing space is forgiven.
    EXPECT_FALSE(exists(*values, QStringLiteral("subnetx")));
    EXPECT_FALSE(exists(*values, QStringLiteral("SubNetX ")));
}

TEST(NamedValuesTest, SettingAgainReplacesValueAndType)
{
    const ComPtr<NamedValues> values = makeComObject<NamedValues>();
    values->Set(QStringLiteral("FlowGISAdapterCookie"), OleVariant(std::int32_t(3)));
    values->Set(QStringLiteral("FlowGISAdapterCookie"), OleVariant(QStringLiteral("x")));
    EXPECT_TRUE(get(*values, QStringLiteral("FlowGISAdapterCookie")) == OleVariant(QStringLiteral("x")));
    // The name is listed once although it was set twice; the second Set replaced the integer with
    // a string.
    EXPECT_EQ(values->names(), QStringList {QStringLiteral("FlowGISAdapterCookie")});
}

TEST(NamedValuesTest, EmptyVariantIsAValueThatExists)
{
    const ComPtr<NamedValues> values = makeComObject<NamedValues>();
    values->Set(QStringLiteral("SubNetY"), OleVariant());
    // Get gives an empty variant both here and for a name never set, so only Exists tells the two
    // apart.
    EXPECT_TRUE(exists(*values, QStringLiteral("SubNetY")));
}

TEST(NamedValuesTest, ByReferenceVariantStoresWhatItPointsAt)
{
    const ComPtr<NamedValues> values = makeComObject<NamedValues>();
    OleVariant target(std::int32_t(5));
    // The variant refers to target, which changes from 5 to 7 after the call. Reading 5 back
    // proves that the value was copied during Set, so the store does not depend on the caller's
    // variable staying alive.
    values->Set(QStringLiteral("Cookie"), OleVariant::byRef(&target));
    target = OleVariant(std::int32_t(7));
    const OleVariant stored = get(*values, QStringLiteral("Cookie"));
    EXPECT_FALSE(stored.isByRef());
    EXPECT_EQ(stored.toInt(), 5);
}

TEST(NamedValuesTest, NullResultPointersAreRefused)
{
    const ComPtr<NamedValues> values = makeComObject<NamedValues>();
    EXPECT_EQ(values->Get(QStringLiteral("a"), nullptr), E_POINTER);
    EXPECT_EQ(values->Exists(QStringLiteral("a"), nullptr), E_POINTER);
}

TEST(NamedValuesTest, AnswersItsInterfacesOnly)
{
    const ComPtr<NamedValues> values = makeComObject<NamedValues>();
    EXPECT_TRUE(values.query<INamedValues>());
    EXPECT_TRUE(values.query<IDispatch>());
    EXPECT_TRUE(values.query<IUnknown>());
    EXPECT_FALSE(values.query<IApplication>());
    // Starts non-null so that the check below can see it being cleared: COM requires
    // QueryInterface to null the result when it answers E_NOINTERFACE.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(values->QueryInterface(IApplication::iid(), &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

/*
 * Exercises the error information that a thread keeps between a failing call and the caller who
 * asks about it. The first tests set an object and take it back through the plain COM functions;
 * the later ones run bodies under safeCall, which turns an exception into a status and leaves a
 * matching description behind. Taking the information empties the thread's slot, so the tests
 * depend on how often and in what order it is read.
 */
#include "platform/com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

TV_DECLARE_EXCEPTION(ETestError, Exception);

// Fills in the text and leaves the other fields at their defaults, for tests that merely need to
// recognise one piece of information.
ErrorInfoData described(const QString& description)
{
    ErrorInfoData data;
    data.description = description;
    return data;
}

const QUuid someIid(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));

TEST(ErrorInfo, RoundTripsEveryField)
{
    // Every field gets its own recognisable value, so two fields swapped on the way would show.
    const ErrorInfoData data {someIid, QStringLiteral("Torrevane.PipeNet"), QStringLiteral("Описание ошибки"),
        QStringLiteral("help.chm"), 42, DISP_E_OVERFLOW};
    // The temporary pointer is gone after this statement, and the object is still there to be
    // fetched below: the thread's slot holds a reference of its own.
    ASSERT_EQ(SetErrorInfo(0, createErrorInfo(data).get()), S_OK);

    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    ASSERT_TRUE(info);
    GUID guid;
    QString source, description, helpFile;
    std::uint32_t helpContext = 0;
    HRESULT code = S_OK;
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(info->GetSource(&source), S_OK);
    EXPECT_EQ(info->GetDescription(&description), S_OK);
    EXPECT_EQ(info->GetHelpFile(&helpFile), S_OK);
    EXPECT_EQ(info->GetHelpContext(&helpContext), S_OK);
    EXPECT_EQ(info->GetErrorCode(&code), S_OK);
    EXPECT_EQ(guid, someIid);
    EXPECT_EQ(source, QStringLiteral("Torrevane.PipeNet"));
    EXPECT_EQ(description, QStringLiteral("Описание ошибки"));
    EXPECT_EQ(helpFile, QStringLiteral("help.chm"));
    EXPECT_EQ(helpContext, 42u);
    EXPECT_EQ(code, DISP_E_OVERFLOW);
}

TEST(ErrorInfo, GetTakesTheInformationAway)
{
    setErrorInfo(described(QStringLiteral("x")));
    ComPtr<IErrorInfo> first;
    EXPECT_EQ(GetErrorInfo(0, first.put()), S_OK);
    ComPtr<IErrorInfo> second;
    // An empty slot gives S_FALSE, which is no failure code, so a caller must look at the pointer
    // or compare with S_OK before using it.
    EXPECT_EQ(GetErrorInfo(0, second.put()), S_FALSE);
    EXPECT_FALSE(second);
}

TEST(ErrorInfo, ReservedArgumentMustBeZero)
{
    // The first parameter is reserved in both functions; anything but zero is refused.
    EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
    ComPtr<IErrorInfo> info;
    EXPECT_EQ(GetErrorInfo(1, info.put()), E_INVALIDARG);
}

TEST(ErrorInfo, EachThreadHasItsOwn)
{
    setErrorInfo(described(QStringLiteral("main")));
    // Starts as true so that the false expected later must have been written by the other thread.
    bool otherSawSomething = true;
    std::thread other([&] {
        otherSawSomething = static_cast<bool>(takeErrorInfo());
        setErrorInfo(described(QStringLiteral("other")));
    });
    // The flag is read after the join, which makes the other thread's write visible and avoids a
    // race. The text set there must not have replaced the one set on this thread.
    other.join();
    EXPECT_FALSE(otherSawSomething);
    ComPtr<IErrorInfo> info = takeErrorInfo();
    ASSERT_TRUE(info);
    QString description;
    info->GetDescription(&description);
    EXPECT_EQ(description, QStringLiteral("main"));
}

// The status is expected twice, as the return value of safeCall and as the code inside the
// information. The name merely labels the case when a check fails.
struct SafeCallCase
{
    const char* name;
    std::function<void()> body;
    HRESULT status;
    const char* description;
};

TEST(ErrorInfo, SafeCallTurnsExceptionsIntoStatusAndInformation)
{
    // The cases go from specific to unknown: an exception with its own code keeps it, other
    // exceptions give E_FAIL with their text, and a thrown value that is no exception object gives
    // E_UNEXPECTED with a fixed text.
    const SafeCallCase cases[] = {
        {"Exception", [] { throw ETestError(QStringLiteral("Ошибка сети")); }, E_FAIL, "Ошибка сети"},
        {"OleSysError", [] { throw EOleSysError(QStringLiteral("Нет узла"), DISP_E_BADINDEX); }, DISP_E_BADINDEX,
            "Нет узла"},
        {"StdException", [] { throw std::runtime_error("plain"); }, E_FAIL, "plain"},
        {"Other", [] { throw 5; }, E_UNEXPECTED, "Непредвиденная ошибка"},
    };
    for (const SafeCallCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safeCall(someIid, QStringLiteral("Test.Source"), c.body), c.status);
        // Taking the information also empties the slot, so the next case cannot pass on what this
        // one left.
        ComPtr<IErrorInfo> info = takeErrorInfo();
        ASSERT_TRUE(info);
        QString description, source;
        GUID guid;
        HRESULT code = S_OK;
        info->GetDescription(&description);
        info->GetSource(&source);
        info->GetGUID(&guid);
        info->GetErrorCode(&code);
        // The expected texts are narrow strings holding UTF-8, so they are decoded before the
        // comparison.
        EXPECT_EQ(description, QString::fromUtf8(c.description));
        EXPECT_EQ(source, QStringLiteral("Test.Source"));
        EXPECT_EQ(guid, someIid);
        EXPECT_EQ(code, c.status);
    }
}

TEST(ErrorInfo, SafeCallClearsStaleInformationAndReturnsTheBodysStatus)
{
    setErrorInfo(described(QStringLiteral("old")));
    // A body that returns nothing counts as S_OK. The information set above is gone afterwards, so
    // a caller cannot mistake an old error for one from this call.
    EXPECT_EQ(safeCall(someIid, {}, [] {}), S_OK);
    EXPECT_FALSE(takeErrorInfo());
    // A status the body returns is handed through as it is, whether it reports success, as S_FALSE
    // does, or failure.
    EXPECT_EQ(safeCall(someIid, {}, [] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(safeCall(someIid, {}, [] { return E_INVALIDARG; }), E_INVALIDARG);
}

// A source given as a function is made only when the body fails, and a
// source that cannot be made leaves the failure told without one.
TEST(ErrorInfo, SafeCallMakesASourceGivenAsAFunctionOnlyOnFailure)
{
    // Counts the calls of the source function: still 0 after two successful bodies, and 1 after
    // the one that throws.
    int made = 0;
    const auto source = [&made] {
        ++made;
        return QStringLiteral("Test.Made");
    };
    EXPECT_EQ(safeCall(someIid, source, [] {}), S_OK);
    EXPECT_EQ(safeCall(someIid, source, [] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(made, 0);

    EXPECT_EQ(safeCall(someIid, source, [] { throw ETestError(QStringLiteral("Ошибка")); }), E_FAIL);
    EXPECT_EQ(made, 1);
    ComPtr<IErrorInfo> info = takeErrorInfo();
    ASSERT_TRUE(info);
    QString text;
    info->GetSource(&text);
    EXPECT_EQ(text, QStringLiteral("Test.Made"));

    // This source fails while the first exception is being reported. The description checked below
    // is that of ETestError, so the second failure neither escapes from safeCall nor takes the
    // place of the first.
    const auto unmade = []() -> QString { throw std::bad_alloc(); };
    EXPECT_EQ(safeCall(someIid, unmade, [] { throw ETestError(QStringLiteral("Ошибка")); }), E_FAIL);
    info = takeErrorInfo();
    ASSERT_TRUE(info);
    info->GetDescription(&text);
    EXPECT_EQ(text, QStringLiteral("Ошибка"));
    info->GetSource(&text);
    EXPECT_EQ(text, QString());
}

} // namespace

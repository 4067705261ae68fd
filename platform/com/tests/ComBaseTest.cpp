/*
 * Checks how status codes become messages and exceptions. OleCheck returns success codes and
 * throws on failures, taking its message from pending error information if that belongs to the
 * failure and otherwise from the status text. The pending information is shared between calls, so
 * tests set or clear it first.
 */
#include "platform/com/ComBase.h"
#include "platform/com/ErrorInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(ComBase, StatusWithoutTextShowsItsCodeInCapitals)
{
    EXPECT_EQ(hresultMessage(hresult(0x8004abcd)), QStringLiteral("Ошибка OLE 8004ABCD"));
    // Padded to eight digits: 0x1f becomes 0000001F.
    EXPECT_EQ(hresultMessage(hresult(0x0000001f)), QStringLiteral("Ошибка OLE 0000001F"));
}

TEST(ComBase, KnownStatusesHaveTheirText)
{
    EXPECT_EQ(hresultMessage(REGDB_E_CLASSNOTREG), QStringLiteral("Класс не зарегистрирован"));
    EXPECT_EQ(hresultMessage(DISP_E_TYPEMISMATCH), QStringLiteral("Несоответствие типа"));
    EXPECT_EQ(hresultMessage(E_NOINTERFACE), QStringLiteral("Интерфейс не поддерживается"));
}

TEST(ComBase, OleCheckPassesSuccessThrough)
{
    EXPECT_EQ(OleCheck(S_OK), S_OK);
    // S_FALSE is nonzero but still a success, so it must come back unchanged.
    EXPECT_EQ(OleCheck(S_FALSE), S_FALSE);
}

TEST(ComBase, OleCheckRaisesTheStatusText)
{
    clearErrorInfo();
    try {
        OleCheck(E_NOINTERFACE);
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.errorCode(), E_NOINTERFACE);
        EXPECT_EQ(e.message(), QStringLiteral("Интерфейс не поддерживается"));
    }
}

TEST(ComBase, OleCheckRaisesTheErrorInformationAndTakesIt)
{
    // The last field names the failing status; it equals the one checked below, so this
    // description is used.
    setErrorInfo(
        ErrorInfoData {{}, QStringLiteral("Torrevane.PipeNet"), QStringLiteral("Не задан источник"), {}, 0, E_FAIL});
    try {
        OleCheck(E_FAIL);
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.errorCode(), E_FAIL);
        EXPECT_EQ(e.message(), QStringLiteral("Не задан источник"));
    }
    // Taken by OleCheck, so it cannot colour a later failure.
    EXPECT_FALSE(takeErrorInfo());
}

TEST(ComBase, OleCheckIgnoresErrorInformationOfAnotherFailure)
{
    // Recorded for E_FAIL, so it must not describe E_NOINTERFACE.
    setErrorInfo(ErrorInfoData {{}, {}, QStringLiteral("старая ошибка"), {}, 0, E_FAIL});
    try {
        OleCheck(E_NOINTERFACE);
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Интерфейс не поддерживается"));
    }
}

TEST(ComBase, OleCheckUsesErrorInformationThatNamesNoStatus)
{
    // S_OK here means that no status was named, so the description applies to whichever failure is
    // checked.
    setErrorInfo(ErrorInfoData {{}, {}, QStringLiteral("Описание"), {}, 0, S_OK});
    EXPECT_THROW(
        {
            try {
                OleCheck(E_ACCESSDENIED);
            } catch (const EOleSysError& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Описание"));
                // Rethrown so that EXPECT_THROW sees it.
                throw;
            }
        },
        EOleSysError);
}

} // namespace

/*
 * Pins the wording SystemErrorText gives for errno values, so a change of text or a gap in its
 * table shows up here. One table fixes the exact sentence for errors a user can do something
 * about, one test passes FileAccess to see how refused rights are worded, and a sweep over a range
 * of numbers checks that each answer opens with a Russian letter.
 */
#include "platform/core/SystemError.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>

TEST(SystemError, ErrorsAUserCanActOnAreToldInRussian)
{
    const struct
    {
        int errnum;
        const char16_t* text;
    } cases[] = {
        {ENOSPC, u"на диске нет места"},
        {EDQUOT, u"исчерпана дисковая квота"},
        {EFBIG, u"превышен предельный размер файла"},
        {EROFS, u"диск доступен только для чтения"},
        {EACCES, u"нет права записи"},
        {ENOTDIR, u"часть пути не является папкой"},
        {EISDIR, u"это папка"},
        {ENAMETOOLONG, u"слишком длинное имя файла"},
        {ENOENT, u"такого файла или папки нет"},
        {ETXTBSY, u"файл занят: он выполняется как программа"},
        {ENXIO, u"нет такого устройства или адреса"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.errnum);
        EXPECT_EQ(SystemErrorText(row.errnum), QString::fromUtf16(row.text));
    }
}

// Reading refused is no refusal to write.
TEST(SystemError, ARefusedRightIsTheRightTheCallNeeded)
{
    for (const int errnum : {EACCES, EPERM}) {
        SCOPED_TRACE(errnum);
        EXPECT_EQ(SystemErrorText(errnum, FileAccess::Read), QStringLiteral("нет права чтения"));
        EXPECT_EQ(SystemErrorText(errnum, FileAccess::Write), QStringLiteral("нет права записи"));
        EXPECT_EQ(SystemErrorText(errnum), QStringLiteral("нет права записи"));
    }
    EXPECT_EQ(SystemErrorText(ENOSPC, FileAccess::Read), SystemErrorText(ENOSPC));
}

// No error reaches a user in the system's English: one without a text of
// ours is told by its number and name.
TEST(SystemError, EveryErrorIsToldInRussian)
{
    static const QRegularExpression russian(QStringLiteral("^[а-яё]"));
    // The sweep also crosses numbers Linux leaves unassigned, such as 41 and 58, so a gap in the
    // errno list must get a Russian text too.
    for (int errnum = 1; errnum <= 133; ++errnum) {
        SCOPED_TRACE(errnum);
        const QString text = SystemErrorText(errnum);
        EXPECT_TRUE(russian.match(text).hasMatch()) << text.toStdString();
    }
    // EPROTO is 71 on most Linux machines, which gives "системная ошибка 71 (EPROTO)"; 4000 has no
    // name, so the parentheses are left out.
    EXPECT_EQ(SystemErrorText(EPROTO), QStringLiteral("системная ошибка %1 (EPROTO)").arg(EPROTO));
    EXPECT_EQ(SystemErrorText(4000), QStringLiteral("системная ошибка 4000"));
}

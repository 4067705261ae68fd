#include "platform/core/SystemError.h"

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
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.errnum);
        EXPECT_EQ(SystemErrorText(row.errnum), QString::fromUtf16(row.text));
    }
}

TEST(SystemError, OtherErrorsGiveTheSystemsText)
{
    EXPECT_FALSE(SystemErrorText(EXDEV).isEmpty());
    EXPECT_NE(SystemErrorText(EXDEV), SystemErrorText(ENOSPC));
}

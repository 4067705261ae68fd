#include "platform/core/SystemError.h"

#include <cerrno>
#include <cstring>

QString SystemErrorText(int errnum)
{
    switch (errnum) {
    case ENOSPC:
        return QStringLiteral("на диске нет места");
    case EDQUOT:
        return QStringLiteral("исчерпана дисковая квота");
    case EFBIG:
        return QStringLiteral("превышен предельный размер файла");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет права записи");
    case ENOENT:
        return QStringLiteral("такого файла или папки нет");
    case ENOTDIR:
        return QStringLiteral("часть пути не является папкой");
    case EISDIR:
        return QStringLiteral("это папка");
    case EEXIST:
        return QStringLiteral("файл уже существует");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя файла");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    case ELOOP:
        return QStringLiteral("слишком много уровней символьных ссылок");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case 0:
        return QStringLiteral("неизвестная ошибка");
    default:
        break;
    }
    // strerror_r's GNU form answers a text it may not have written into the buffer.
    char buffer[256] = {};
    return QString::fromLocal8Bit(strerror_r(errnum, buffer, sizeof buffer));
}

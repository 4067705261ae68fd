#include "platform/core/SystemError.h"

#include <cerrno>
#include <cstring>

QString SystemErrorText(int errnum, FileAccess access)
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
        return access == FileAccess::Read ? QStringLiteral("нет права чтения") : QStringLiteral("нет права записи");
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
    case ETXTBSY:
        return QStringLiteral("файл занят: он выполняется как программа");
    case ENXIO:
        return QStringLiteral("нет такого устройства или адреса");
    case ENODEV:
        return QStringLiteral("нет такого устройства");
    case EBUSY:
        return QStringLiteral("устройство или файл заняты");
    case EXDEV:
        return QStringLiteral("файл на другом диске");
    case ENOTEMPTY:
        return QStringLiteral("папка не пуста");
    case EINVAL:
        return QStringLiteral("недопустимый аргумент");
    case EAGAIN:
        return QStringLiteral("ресурс временно недоступен");
    case EINTR:
        return QStringLiteral("вызов прерван сигналом");
    case EBADF:
        return QStringLiteral("неверный дескриптор файла");
    case ENOMEM:
        return QStringLiteral("недостаточно памяти");
    case EPIPE:
        return QStringLiteral("канал закрыт читающей стороной");
    case ENOTSUP:
        return QStringLiteral("операция не поддерживается");
    case EOVERFLOW:
        return QStringLiteral("значение слишком велико");
    case ESTALE:
        return QStringLiteral("устаревший дескриптор сетевого файла");
    case ETIMEDOUT:
        return QStringLiteral("время ожидания истекло");
    case ENOTCONN:
        return QStringLiteral("нет соединения");
    case ECONNREFUSED:
        return QStringLiteral("в соединении отказано");
    case 0:
        return QStringLiteral("неизвестная ошибка");
    default:
        break;
    }
    const char* name = strerrorname_np(errnum);
    return name ? QStringLiteral("системная ошибка %1 (%2)").arg(errnum).arg(QString::fromLatin1(name))
                : QStringLiteral("системная ошибка %1").arg(errnum);
}

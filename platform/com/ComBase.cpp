/*
 * Turns status codes into Russian messages and failed statuses into exceptions. OleCheck passes a
 * success straight through. For a failure it first tries the description in the pending error
 * information, and hresultMessage supplies the text when that yields nothing usable.
 * hresultMessage in turn searches a fixed table and falls back to a hexadecimal form.
 */
#include "platform/com/ComBase.h"

#include "platform/com/ErrorInfo.h"

namespace {

// Pairs a status with its UTF-8 text. The table is searched from the top and the first match wins,
// so a second entry with the same number would never be reached.
struct KnownStatus
{
    HRESULT code;
    const char* text;
};

// The system's texts of the statuses this layer and its callers produce.
const KnownStatus knownStatuses[] = {
    {E_NOTIMPL, "Не реализовано"},
    {E_NOINTERFACE, "Интерфейс не поддерживается"},
    {E_POINTER, "Недопустимый указатель"},
    {E_ABORT, "Операция прервана"},
    {E_FAIL, "Неопознанная ошибка"},
    {E_UNEXPECTED, "Непредвиденная ошибка"},
    {E_ACCESSDENIED, "Отказано в доступе"},
    {E_HANDLE, "Неверный дескриптор"},
    {E_OUTOFMEMORY, "Недостаточно памяти для завершения операции"},
    {E_INVALIDARG, "Параметр задан неверно"},
    {CLASS_E_NOAGGREGATION, "Класс не может быть использован как часть агрегата"},
    {CLASS_E_CLASSNOTAVAILABLE, "Фабрика класса не может предоставить запрошенный класс"},
    {REGDB_E_CLASSNOTREG, "Класс не зарегистрирован"},
    {CO_E_CLASSSTRING, "Недопустимая строка класса"},
    {CO_E_DLLNOTFOUND, "Не найдена библиотека DLL сервера"},
    {CO_E_ERRORINDLL, "Ошибка в файле сервера"},
    {CO_E_OBJNOTCONNECTED, "Объект не подключён к серверу"},
    {TYPE_E_ELEMENTNOTFOUND, "Элемент не найден"},
    {TYPE_E_LIBNOTREGISTERED, "Библиотека не зарегистрирована"},
    {TYPE_E_CANTLOADLIBRARY, "Ошибка при загрузке библиотеки типов или DLL"},
    {DISP_E_UNKNOWNINTERFACE, "Неизвестный интерфейс"},
    {DISP_E_MEMBERNOTFOUND, "Член группы не найден"},
    {DISP_E_PARAMNOTFOUND, "Параметр не найден"},
    {DISP_E_TYPEMISMATCH, "Несоответствие типа"},
    {DISP_E_UNKNOWNNAME, "Неизвестное имя"},
    {DISP_E_NONAMEDARGS, "Именованные аргументы не поддерживаются"},
    {DISP_E_BADVARTYPE, "Недопустимый тип переменной"},
    {DISP_E_EXCEPTION, "Исключение"},
    {DISP_E_OVERFLOW, "Выход за пределы допустимого диапазона"},
    {DISP_E_BADINDEX, "Неверный индекс"},
    {DISP_E_BADPARAMCOUNT, "Неверное число параметров"},
    {DISP_E_PARAMNOTOPTIONAL, "Параметр не является необязательным"},
    {CONNECT_E_NOCONNECTION, "Подключение отсутствует"},
    {CONNECT_E_ADVISELIMIT, "Достигнут предел числа подключений"},
    {CONNECT_E_CANNOTCONNECT, "Невозможно подключиться"},
};

} // namespace

QString hresultMessage(HRESULT hr)
{
    for (const KnownStatus& status : knownStatuses) {
        if (status.code == hr) {
            return QString::fromUtf8(status.text);
        }
    }
    // The cast keeps the bit pattern of a negative status, and the padding keeps eight digits:
    // 0x80070002 gives "80070002", while 1 gives "00000001".
    return QStringLiteral("Ошибка OLE %1")
        .arg(QString::number(static_cast<std::uint32_t>(hr), 16).toUpper(), 8, QLatin1Char('0'));
}

HRESULT OleCheck(HRESULT hr)
{
    // Success statuses other than S_OK, such as S_FALSE, reach the caller unchanged, and pending
    // error information is left untouched.
    if (SUCCEEDED(hr)) {
        return hr;
    }
    QString message;
    if (ComPtr<IErrorInfo> info = takeErrorInfo()) {
        // Stays S_OK unless GetErrorCode writes a status; information without a status of its own
        // is accepted for whatever failure is being checked.
        HRESULT code = S_OK;
        info->GetErrorCode(&code);
        // Information left by an earlier failure with another status says nothing about this one.
        if (code == S_OK || code == hr) {
            info->GetDescription(&message);
        }
    }
    // Covers three cases: no information, information for another status, and an empty
    // description. With hr E_FAIL and information for E_ABORT, the message comes from the table
    // entry for E_FAIL.
    if (message.isEmpty()) {
        message = hresultMessage(hr);
    }
    throw EOleSysError(message, hr);
}

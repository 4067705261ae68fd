#include "platform/com/ComBase.h"

QString hresultMessage(HRESULT hr)
{
    return QStringLiteral("Ошибка OLE %1").arg(static_cast<std::uint32_t>(hr), 8, 16, QLatin1Char('0')).toUpper();
}

HRESULT OleCheck(HRESULT hr)
{
    if (FAILED(hr)) {
        throw EOleSysError(hresultMessage(hr), hr);
    }
    return hr;
}

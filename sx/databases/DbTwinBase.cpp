/*
 * Converts GUIDs to and from their registry text, checks list indexes and numbers the twins; the
 * handle counter is the only state that changes between calls.
 */
#include "sx/databases/DbTwinBase.h"

#include "sx/figures/Deposits.h"

#include <QRegularExpression>

#include <atomic>

QString GuidText(const QUuid& id)
{
    return id.toString(QUuid::WithBraces).toUpper();
}

QUuid GuidOfText(const QString& text)
{
    // Only the registry form: 38 characters, braces, hyphens where they belong.
    static const QRegularExpression form(
        QStringLiteral("^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    if (!form.match(text).hasMatch()) {
        throw EOleSysError(hresultMessage(CO_E_CLASSSTRING), CO_E_CLASSSTRING);
    }
    return QUuid::fromString(text);
}

void CheckTwinIndex(std::int32_t index, int count)
{
    if (index < 0 || index >= count) {
        throw EListError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
    }
}

std::int32_t NextTwinHandle()
{
    static std::atomic<std::int32_t> last {0};
    // The increment comes before the value is returned, so the first handle is 1; being atomic, it
    // gives two threads different numbers.
    return ++last;
}

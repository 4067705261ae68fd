// Texts that scripts assign to spreadsheet cells: whatever they hold, a text
// read as a number has a finite value, the one Qt's conversion reads, and a
// number format that matches it.

#include "platform/spreadsheet/XlsxWorkbook.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        const std::optional<TypedNumber> number = readTypedNumber(text, separator);
        if (!number) {
            continue;
        }
        if (!std::isfinite(number->value)) {
            std::abort();
        }
        // The quick reading of the digits gives what Qt's conversion gives.
        QString plain = text;
        plain.replace(separator, u'.');
        bool ok = false;
        const double value = plain.toDouble(&ok);
        if (!ok || value != number->value || std::signbit(value) != std::signbit(number->value)) {
            std::abort();
        }
        const QString format = numberFormatCode(number->format);
        if (!format.isEmpty() && !format.startsWith(u'0')) {
            std::abort();
        }
    }
    return 0;
}

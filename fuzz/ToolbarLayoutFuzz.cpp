// The reader of toolbar layouts (the registry value "Toolbar_Configuration")
// on arbitrary bytes: every count and length comes from the value. A layout
// that reads whole is written back and must read again to the same bytes; one
// that does not leaves the set it was read into as it was.

#include "sx/controls/DocTBars.h"

#include "platform/core/Exception.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray save(TDocToolbars& set)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    set.SaveToStream(buffer, false, false);
    return bytes;
}

bool load(TDocToolbars& set, QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        set.LoadFromStream(buffer);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TDocToolbars set;
    auto* kept = new TUserToolbar(&set);
    kept->Caption = QStringLiteral("kept");
    kept->AddItem(-1, uiSeparator, {}, {}, {}, -1);
    const QByteArray before = save(set);

    if (!load(set, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)))) {
        if (save(set) != before) {
            std::abort(); // a refused layout changed the set
        }
        return 0;
    }
    const QByteArray written = save(set);
    TDocToolbars again;
    if (!load(again, written) || save(again) != written) {
        std::abort(); // what was written does not read back
    }
    return 0;
}

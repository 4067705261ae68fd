// The browser configuration of a dataset: its older binary form and its
// property-stream form in the binary and XML formats, read and written back.
// Every count it reads must be bounded by the bytes or items present.
//
// The first byte chooses the reader; the rest is its input.

#include "FuzzPropertyStream.h"

#include "sx/databases/BrowserItems.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The formats are registered once: nothing but the input is made per input.
    static const bool ready = (fuzz::initialize(), true);
    (void)ready;
    if (size < 1) {
        return 0;
    }
    const std::uint8_t choice = data[0] % 3;
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TBrowserItems items;
    try {
        if (choice == 0) {
            items.LoadFromStream(buffer, QUuid(), 1);
        } else {
            const TPropertyStreamClass& cls = choice == 1 ? PropertyStreamBinaryClass() : PropertyStreamXMLClass();
            auto ps = OpenPropertyStreamOnStream(buffer, QString(), true, &cls);
            items.LoadFromPropertyStream(*ps);
        }
    } catch (const Exception&) {
        // Refused: what the reader must do with bad bytes.
    }
    // What was read must write out again and copy whole.
    auto out = CreateMemoryPropertyStream(QString(), &PropertyStreamBinaryClass());
    items.SaveToPropertyStream(*out);
    TBrowserItems copy;
    copy.Assign(items);
    return 0;
}

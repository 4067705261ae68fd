// The display-name dictionary on arbitrary files, then a few look-ups.

#include "sx/base/NameDicts.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TNameDictionary dictionary;
    dictionary.LoadFromData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const char* name : {"roads", "_roads_2", "CITIES", "S", ""}) {
        (void)MakeDisplayName(dictionary, QString::fromLatin1(name));
    }
    return 0;
}

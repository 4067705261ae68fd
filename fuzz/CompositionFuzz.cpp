// The reader of composition documents from outside: the first input byte picks the container (its value modulo
// 3: 0 a compound file, 1 the XML form, 2 a SQLite database holding a database depot) and the composition
// (its value divided by 3, modulo 3: 0 the plain composition, 1 the layered one, 2 a layered one of several
// pages), the rest is the container's bytes. The layered compositions know the folder class, as an application
// registers it.
// Whatever the counts and sizes, reading must end in a composition or in the library's own exceptions, and a
// composition read must write its content again.

#include "FuzzCompositions.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredCompositions.h"

#include <cstdint>
#include <memory>

namespace {

class TFuzzMultiPageComposition : public TLayeredComposition
{
public:
    bool MultiPage() const override { return true; }
};

std::unique_ptr<TComposition> makeComposition(std::uint8_t kind)
{
    switch (kind) {
    case 1:
        return std::make_unique<TLayeredComposition>();
    case 2:
        return std::make_unique<TFuzzMultiPageComposition>();
    default:
        return std::make_unique<TComposition>();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitializeFuzzCompositions(argc, argv);
    RegisterLayerClass(TFolderLayer::StaticClass());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::unique_ptr<TComposition> made = makeComposition(std::uint8_t(data[0] / 3 % 3));
    TComposition& composition = *made;
    if (!LoadFuzzComposition(composition, data, size)) {
        return 0;
    }
    SaveFuzzComposition(composition);
    if (composition.StandardScaleCount() > MaxStandardScaleCount) {
        __builtin_trap();
    }
    // A layered composition read keeps at least one page, and its active page is one of them.
    if (auto* layered = dynamic_cast<TLayeredComposition*>(&composition)) {
        if (layered->PageCount() < 1 || !layered->GetActivePage()) {
            __builtin_trap();
        }
    }
    return 0;
}

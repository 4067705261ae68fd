/*
 * Runs the shared property-stream check on input opened in the binary format.
 */
#include "fuzz/FuzzPropertyStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzz::run(data, size, PropertyStreamBinaryClass());
}

// libFuzzer entry for the heading, tuple and relation parsers.
#include <cstddef>
#include <cstdint>

#include "fuzz_parsers.h"
#include "kova_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    KovaFuzzParse(KovaTestInterp(), data, size);
    return 0;
}

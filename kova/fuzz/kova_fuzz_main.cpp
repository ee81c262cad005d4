// libFuzzer entry for the heading, tuple and relation parsers.
#include <cstddef>
#include <cstdint>

#include "fuzz_parsers.h"

Tcl_Interp *KovaFuzzInterp();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    KovaFuzzParse(KovaFuzzInterp(), data, size);
    return 0;
}

// The pattern file reader on arbitrary text: a file is either refused or
// takes one free slot, which frees again.
#include <AR/ar.h>

#include "fuzz_support.h"

using velmora_fuzz::violation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int id = arLoadPatt(velmora_fuzz::scratchFile(data, size));
    if (id < -1 || id >= AR_PATT_NUM_MAX) violation("arLoadPatt returned no slot and no failure");
    if (id >= 0 && arFreePatt(id) != 1) violation("a loaded pattern does not free");
    return 0;
}

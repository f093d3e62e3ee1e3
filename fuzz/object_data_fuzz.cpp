// The object data file reader on arbitrary text: it returns objects whose
// templates are loaded, or null; the templates it loads are freed again,
// those of a failed read too.
#include <AR/ar.h>

#include <cstdlib>

#include "fuzz_support.h"
#include "object.h"

using velmora_fuzz::violation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The pattern file names in the text are relative: run from the checkout top.
    int count = -1;
    ObjectData_T *objects =
        read_ObjData(const_cast<char *>(velmora_fuzz::scratchFile(data, size)), &count);
    if (objects != nullptr) {
        if (count < 0) violation("read_ObjData returned objects with a negative count");
        for (int i = 0; i < count; ++i)
            if (objects[i].id < 0 || objects[i].id >= AR_PATT_NUM_MAX)
                violation("an object without a template");
        std::free(objects);
    }
    for (int slot = 0; slot < AR_PATT_NUM_MAX; ++slot) arFreePatt(slot);
    return 0;
}

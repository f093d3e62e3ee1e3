// The object data file reader on arbitrary text: it returns objects the
// viewer can track (a name, a loaded template, not yet visible, a side that is
// a length and a finite centre), or null; the templates it loads are freed
// again, those of a failed read too.
#include <AR/ar.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "object.h"

using velmora_fuzz::violation;

namespace {

// The first word of a line: at least one character, none of them white space,
// ended within the record.
bool isWord(const char (&name)[sizeof(ObjectData_T::name)])
{
    const size_t length = strnlen(name, sizeof name);
    if (length == 0 || length == sizeof name) return false;
    for (size_t i = 0; i < length; ++i)
        if (std::isspace(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

void checkObject(const ObjectData_T &object)
{
    if (!isWord(object.name)) violation("an object whose name is no word");
    if (object.id < 0 || object.id >= AR_PATT_NUM_MAX) violation("an object without a template");
    if (object.visible != 0) violation("an object visible before any frame");
    if (!std::isfinite(object.marker_width) || !(object.marker_width > 0.0))
        violation("an object whose width is not finite and positive");
    if (!std::isfinite(object.marker_center[0]) || !std::isfinite(object.marker_center[1]))
        violation("an object whose centre is not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The pattern file names in the text are relative: run from the checkout top.
    int count = -1;
    ObjectData_T *objects =
        read_ObjData(const_cast<char *>(velmora_fuzz::scratchFile(data, size)), &count);
    if (objects != nullptr) {
        if (count < 0) violation("read_ObjData returned objects with a negative count");
        for (int i = 0; i < count; ++i) checkObject(objects[i]);
        std::free(objects);
    }
    for (int slot = 0; slot < AR_PATT_NUM_MAX; ++slot) arFreePatt(slot);
    return 0;
}

// Template stores as handles: created empty, loaded from files or memory, and
// shared read-only by the trackers that use them.
#include <AR/tracker.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "arFile.h"
#include "arHandles.h"

namespace velmora {

namespace {

// Shared by the check made before a file is opened and by a load that finds no free slot, so both
// report a full store with the same status and text.
int storeFull(ErrorText &error)
{
    return error.fail(AR_TRACKER_ERROR, "all %d template slots are in use", kMaxPatterns);
}

// The id of a template read from source, or why it was not.
int loaded(const PatternLoad &load, const char *source, ErrorText &error)
{
    // A short read breaks out to the return below. There values counts the numbers read before the
    // gap, so 100 good numbers are reported as number 101 being missing.
    switch (load.status) {
    case PatternLoad::kLoaded: return load.slot;
    case PatternLoad::kFull: return storeFull(error);
    case PatternLoad::kShort: break;
    }
    return error.fail(AR_TRACKER_ERROR_FILE,
                      "%s: number %d of %d is missing or not an integer in -800..800", source,
                      load.values + 1, kFileValues);
}

// AR_TRACKER_OK when store may change, else the status that refuses it.
int refusedChange(ARPatternStore *store, const char *change)
{
    // With no store there is no error text to write to, so the status alone tells the caller.
    if (store == nullptr) return AR_TRACKER_ERROR_ARGUMENT;
    // Read once, so that the test and the number in the message come from the same value.
    const int users = store->attached.load();
    if (users == 0) return AR_TRACKER_OK;
    return store->error.fail(AR_TRACKER_ERROR,
                             "cannot %s: the store is read-only while %d tracker%s use%s it",
                             change, users, users == 1 ? "" : "s", users == 1 ? "s" : "");
}

}  // namespace

int loadPatternFile(PatternStore &store, const char *filename, ErrorText &error)
{
    if (filename == nullptr) return error.fail(AR_TRACKER_ERROR_ARGUMENT, "no pattern file name");
    // Tested before the file is opened: a full store is reported as full even when the file does
    // not exist.
    if (store.full()) return storeFull(error);
    File file(std::fopen(filename, "r"));
    if (!file)
        return error.fail(AR_TRACKER_ERROR_FILE, "cannot open pattern file \"%s\": %s", filename,
                          std::strerror(errno));
    // Serves only as a label in messages; snprintf cuts a longer name to fit, while fopen has
    // already used the whole one.
    char source[200];
    std::snprintf(source, sizeof source, "pattern file \"%s\"", filename);
    return loaded(store.loadFile(file.get()), source, error);
}

int loadPatternText(PatternStore &store, const char *text, std::size_t length, ErrorText &error)
{
    // Null is refused only with a nonzero length; null with length 0 goes on to loadText as empty
    // text.
    if (text == nullptr && length > 0)
        return error.fail(AR_TRACKER_ERROR_ARGUMENT, "pattern text is null with length %zu",
                          length);
    return loaded(store.loadText(text, length), "pattern text", error);
}

int storeChangeable(ARPatternStore *store, const char *change)
{
    return refusedChange(store, change);
}

void releaseStore(ARPatternStore *store)
{
    // fetch_sub returns the count before the subtraction, so 1 means this call gave up the last
    // reference. Exactly one caller sees that value, and it deletes the store.
    if (store != nullptr && store->references.fetch_sub(1) == 1) delete store;
}

}  // namespace velmora

ARPatternStore *arPatternStoreCreate(void)
{
    // Running out of memory becomes a null handle, so callers must check the result before
    // loading.
    try {
        return new ARPatternStore;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void arPatternStoreRelease(ARPatternStore *store)
{
    velmora::releaseStore(store);
}

const char *arPatternStoreLastError(const ARPatternStore *store)
{
    return store == nullptr ? "no pattern store: the handle is null" : store->error.text();
}

int arPatternStoreLoad(ARPatternStore *store, const char *filename)
{
    // Any nonzero status counts as a refusal, which relies on AR_TRACKER_OK being zero.
    if (const int refused = velmora::refusedChange(store, "load a template")) return refused;
    return velmora::loadPatternFile(*store->patterns, filename, store->error);
}

int arPatternStoreLoadMemory(ARPatternStore *store, const char *text, size_t length)
{
    if (const int refused = velmora::refusedChange(store, "load a template")) return refused;
    return velmora::loadPatternText(*store->patterns, text, length, store->error);
}

int arPatternStoreFree(ARPatternStore *store, int id)
{
    if (const int refused = velmora::refusedChange(store, "free a template")) return refused;
    // Asked before freeSlot, so a template that a board uses stays loaded and the store is
    // unchanged.
    if (store->boards.usesTemplate(id))
        return store->error.fail(AR_TRACKER_ERROR, "template %d belongs to a board", id);
    if (store->patterns->freeSlot(id) < 0)
        return store->error.fail(AR_TRACKER_ERROR_ARGUMENT, "template %d is not loaded", id);
    return AR_TRACKER_OK;
}

int arPatternStoreCount(const ARPatternStore *store)
{
    // Counts inactive templates too, and needs no refusedChange check because it only reads.
    return store == nullptr ? AR_TRACKER_ERROR_ARGUMENT : store->patterns->count();
}

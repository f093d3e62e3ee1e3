// The template store: up to 50 templates in four directions each, encoded for
// matching, with the principal axes used by PCA matching. The specified
// functions keep one for the process; a tracker has its own or shares one.
#pragma once

#include <AR/ar.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "arLimits.h"

namespace velmora {

constexpr int kDirections = 4;
constexpr int kGreyValues = kPatternSize * kPatternSize;
constexpr int kFileValues = kDirections * kPatternValues;   // numbers in a pattern file

using SamplePattern = ARUint8[kPatternSize][kPatternSize][3];

// How a sample is compared with the templates: the values of
// arTemplateMatchingMode and arMatchingPCAMode.
struct MatchModes {
    int templateMatching;
    int matchingPCA;
};

struct Match {
    int    id  = -1;
    int    dir = -1;
    double cf  = 0.0;
};

// A sample that cannot be taken or has no contrast: id 0, confidence -1.
constexpr Match kUniform = {0, 0, -1.0};

// Outcome of reading a pattern into the store.
struct PatternLoad {
    enum Status { kLoaded, kFull, kShort } status;
    int slot;     // the new template's id when loaded
    int values;   // numbers read before the first missing one, when short
};

class PatternStore {
public:
    // Template storage is left unset until a load writes it, so an empty
    // store costs no more than the pages it touches.
    PatternStore() {}

    int  count() const { return pattern_num_; }
    bool full() const { return firstFreeSlot() < 0; }

    // Reads a pattern file's 3072 numbers into the lowest free slot.
    PatternLoad loadFile(std::FILE *file);
    PatternLoad loadText(const char *text, std::size_t length);

    // 1, or -1 for a slot that is not loaded.
    int freeSlot(int slot);
    int activate(int slot);
    int deactivate(int slot);

private:
    friend Match matchSample(const PatternStore *store, const SamplePattern sample,
                             MatchModes modes);

    enum State { kFree = 0, kActive = 1, kInactive = 2 };
    using Value = std::int16_t;   // 16 bits, so that the correlation sums vectorise well

    // One loaded template: per direction the mean-free, inverted colour
    // samples and their length, and the same in grey.
    struct Slot {
        std::array<std::array<Value, kPatternValues>, kDirections> colour;
        std::array<double, kDirections>                             colour_norm;
        std::array<std::array<Value, kGreyValues>, kDirections>    grey;
        std::array<double, kDirections>                             grey_norm;
    };
    // Per direction, the unit colour template on the principal axes as of the
    // last rebuild; zero for a slot loaded since and never rebuilt.
    using Projection = std::array<std::array<double, kPcaDimensions>, kDirections>;

    template <class Chars>
    PatternLoad load(Chars &chars);
    int  firstFreeSlot() const;
    bool isLoaded(int slot) const;
    void encodeDirection(const int *file_values, Slot &slot, int h);
    void rebuildPrincipalAxes();
    template <class Visit>
    void forEachActive(Visit visit) const;
    template <int N, class Values, class Norms>
    Match correlate(const Value *input, double datapow, Values values, Norms norms) const;
    Match nearestComponent(const Value *input, double datapow) const;

    int pattern_num_ = 0;   // loaded slots (active or inactive)
    std::array<int, kMaxPatterns>        state_{};
    std::array<Slot, kMaxPatterns>       slots_;
    std::array<Projection, kMaxPatterns> projection_{};
    std::array<std::array<double, kPatternValues>, kPcaDimensions> evec_;
    int evec_dim_ = 0;
    int evecf_    = 0;      // 1 when evec_, evec_dim_ and the projections may be used
};

// The best active template of store for a sampled marker interior; a missing
// store (a tracker that has loaded no template) matches nothing.
Match matchSample(const PatternStore *store, const SamplePattern sample, MatchModes modes);

}  // namespace velmora

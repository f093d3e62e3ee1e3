// The detection drivers and the marker transforms on arbitrary frames. The
// input's header chooses the frame size (up to 1280 x 1024), the threshold or
// the automatic one, every detection and matching setting, the squares and
// region areas kept (out-of-range counts included), the lens distortion, the
// driver and a template to switch off; the rest is a grey picture in square
// cells, enlarged to the frame. Every call and record keeps the contract users
// rely on: a driver fails for a square count out of range and otherwise
// returns at most that many records; a record has id -1 or an active loaded
// template, dir 0..3 when identified, cf at most 1 (0.5 or more when
// identified), an area within the limits, finite lines through its finite
// corners; a transform is the failure value with conv untouched, or finite
// with a rotation in its first three columns.
#include <AR/ar.h>
#include <AR/param.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "detect_input.h"
#include "fuzz_support.h"

using velmora_fuzz::violation;

namespace {

using namespace velmora_fuzz::detect;

constexpr int    kHistoryCalls = 3;      // blank calls that age every history entry out
constexpr int    kBlankSide = 16;
constexpr int    kBlankThreshold = 100;  // any: the blank frame is white
constexpr double kWidth = 80.0;
constexpr int    kSecondThresholdStep = 37;  // the second history call sees the frame darker or lighter
constexpr double kStereoBaseline = 120.0;    // mm from the left camera to the right one
constexpr double kConfidenceLimit = 0.5;     // the drivers unset the id below it
// Rounding allowances: a correlation, a unit normal, a corner on its lines
// (relative to the sizes involved), a rotation's rows.
constexpr double kCfRounding = 1e-9;
constexpr double kUnitRounding = 1e-6;
constexpr double kOnLineRounding = 1e-6;
constexpr double kRotationRounding = 1e-6;
constexpr double kUntouched = 12345.0;       // what conv holds before a transform is asked for
static_assert(velmora_fuzz::kOurPatterns.size() == kTemplates, "the header chooses among our templates");

struct Setup {
    ARParam camera;
    std::array<int, kTemplates> ids{};
    std::array<bool, AR_PATT_NUM_MAX> loaded{};
    // The library's own limits, as it starts, for the calls between inputs.
    int squares = arDetectSquareMax, area_min = arDetectAreaMin, area_max = arDetectAreaMax;
};

Setup &setup()
{
    static Setup s;
    return s;
}

// The frame, RGB with the same grey in each channel; cells beyond the input are white.
std::vector<ARUint8> makeFrame(const Settings &s, const uint8_t *picture, size_t size)
{
    const int columns = (s.width + s.cell - 1) / s.cell;
    std::vector<ARUint8> frame(static_cast<size_t>(s.width) * s.height * 3);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const size_t cell = static_cast<size_t>(y / s.cell) * columns + x / s.cell;
            const ARUint8 grey = cell < size ? picture[cell] : 255;
            ARUint8 *p = &frame[(static_cast<size_t>(y) * s.width + x) * 3];
            p[0] = p[1] = p[2] = grey;
        }
    return frame;
}

// Installs our camera at the frame size, and a stereo pair of it whose right
// camera has no lens distortion, so that the two cameras fit differently.
void useCameras(int width, int height, double distortion)
{
    ARParam camera = setup().camera;
    camera.dist_factor[2] = distortion;
    ARParam sized;
    if (arParamChangeSize(&camera, width, height, &sized) < 0) violation("our camera does not rescale");
    arInitCparam(&sized);

    ARSParam pair = {};
    pair.xsize = sized.xsize;
    pair.ysize = sized.ysize;
    std::memcpy(pair.matL, sized.mat, sizeof pair.matL);
    std::memcpy(pair.matR, sized.mat, sizeof pair.matR);
    for (int j = 0; j < 3; ++j) pair.matL2R[j][j] = 1.0;
    pair.matL2R[0][3] = -kStereoBaseline;
    std::memcpy(pair.dist_factorL, sized.dist_factor, sizeof pair.dist_factorL);
    std::memcpy(pair.dist_factorR, sized.dist_factor, sizeof pair.dist_factorR);
    pair.dist_factorR[2] = 0.0;
    arsInitCparam(&pair);
}

void useDefaultSettings()
{
    arImageProcMode = AR_IMAGE_PROC_FULL_SIZE;
    arTemplateMatchingMode = AR_TEMPLATE_MATCHING_COLOUR;
    arMatchingPCAMode = AR_MATCHING_PCA_OFF;
    arCornerRefineMode = 0;
    arFittingMode = AR_FITTING_IDEAL;
    arDebug = 0;
    arDetectSquareMax = setup().squares;
    arDetectAreaMin = setup().area_min;
    arDetectAreaMax = setup().area_max;
    for (int id : setup().ids) arActivatePatt(id);
}

// Ages out whatever an earlier input left in the drivers' histories, so that
// every input runs the same way alone or after others.
void forgetHistory()
{
    useDefaultSettings();
    useCameras(kBlankSide, kBlankSide, 0.0);
    std::vector<ARUint8> blank(kBlankSide * kBlankSide * 3, 255);
    ARMarkerInfo *markers;
    int num;
    for (int i = 0; i < kHistoryCalls; ++i) arDetectMarker(blank.data(), kBlankThreshold, &markers, &num);
    for (int LorR = 0; LorR < 2; ++LorR) arsDetectMarker(blank.data(), kBlankThreshold, &markers, &num, LorR);
}

void applySettings(const Settings &s)
{
    arImageProcMode = (s.flags & kHalfSize) ? 1 : (s.flags & kOddProcMode) ? 2 : 0;
    arTemplateMatchingMode = (s.flags & kBlackWhite) ? 1 : 0;
    arMatchingPCAMode = (s.flags & kWithPca) ? 1 : 0;
    arCornerRefineMode = (s.flags & kRefineCorners) ? 1 : 0;
    arFittingMode = (s.flags & kObservedFit) ? 1 : 0;
    arDebug = (s.flags & kDebugLabeling) ? 1 : 0;
    arDetectSquareMax = s.squares;
    arDetectAreaMin = s.area_min;
    arDetectAreaMax = s.area_max;
    if (s.template_off != kNoTemplateOff) arDeactivatePatt(setup().ids[s.template_off]);
}

bool squaresInRange(const Settings &s)
{
    return s.squares >= 0 && s.squares <= AR_SQUARE_CAPACITY;
}

bool activeTemplate(const Settings &s, int id)
{
    if (id < 0 || id >= AR_PATT_NUM_MAX || !setup().loaded[id]) return false;
    return s.template_off == kNoTemplateOff || setup().ids[s.template_off] != id;
}

// The areas a record may have: the limits as labeling sees them, in frame pixels.
void areaLimits(const Settings &s, long &lowest, long &highest)
{
    const bool half = arImageProcMode == AR_IMAGE_PROC_HALF_SIZE;
    lowest = half ? 4L * (s.area_min / 4) : s.area_min;
    highest = half ? 4L * (s.area_max / 4) : s.area_max;
}

bool finite(const double *values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// Lines of unit normal, each corner k on lines k and k - 1.
void checkGeometry(const ARMarkerInfo &m)
{
    if (!finite(&m.vertex[0][0], 8)) violation("a corner is not finite");
    if (!finite(&m.line[0][0], 12)) violation("an edge line is not finite");
    if (!finite(m.pos, 2)) violation("a centre is not finite");
    for (int k = 0; k < 4; ++k) {
        const double *l = m.line[k];
        if (std::fabs(l[0] * l[0] + l[1] * l[1] - 1.0) > kUnitRounding)
            violation("an edge line without a unit normal");
        for (int side : {k, (k + 3) % 4}) {
            const double *e = m.line[side];
            const double x = m.vertex[k][0], y = m.vertex[k][1];
            const double scale = 1.0 + std::fabs(x) + std::fabs(y) + std::fabs(e[2]);
            if (std::fabs(e[0] * x + e[1] * y + e[2]) > kOnLineRounding * scale)
                violation("a corner off the edge lines it joins");
        }
    }
}

void checkTransform(double err, const double conv[3][4], const char *what)
{
    if (err == -1.0) {
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i)
                if (conv[j][i] != kUntouched) violation(what);
        return;
    }
    if (!(err >= 0.0) || !std::isfinite(err) || !finite(&conv[0][0], 12)) violation(what);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const double product = conv[a][0] * conv[b][0] + conv[a][1] * conv[b][1] + conv[a][2] * conv[b][2];
            if (std::fabs(product - (a == b ? 1.0 : 0.0)) > kRotationRounding) violation(what);
        }
}

void untouched(double conv[3][4])
{
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) conv[j][i] = kUntouched;
}

// The last transform found for each template during one input.
struct PreviousPoses {
    double conv[AR_PATT_NUM_MAX][3][4];
    std::array<bool, AR_PATT_NUM_MAX> found{};
};

// Fits an identified marker, also continuing from the last transform of its template.
void checkPose(ARMarkerInfo marker, PreviousPoses &previous)
{
    double center[2] = {0.0, 0.0}, conv[3][4];
    untouched(conv);
    const double err = arGetTransMat(&marker, center, kWidth, conv);
    checkTransform(err, conv, "arGetTransMat");
    if (previous.found[marker.id]) {
        double cont[3][4];
        untouched(cont);
        checkTransform(arGetTransMatCont(&marker, previous.conv[marker.id], center, kWidth, cont), cont,
                       "arGetTransMatCont");
    }
    if (err >= 0.0) {
        std::memcpy(previous.conv[marker.id], conv, sizeof conv);
        previous.found[marker.id] = true;
    }
}

// Checks one call's records and fits the identified markers.
void checkRecords(const Settings &s, const ARMarkerInfo *markers, int num, PreviousPoses &previous)
{
    if (num < 0 || num > s.squares) violation("more records than squares asked for");
    if (num > 0 && markers == nullptr) violation("markers without records");
    long lowest, highest;
    areaLimits(s, lowest, highest);
    for (int i = 0; i < num; ++i) {
        const ARMarkerInfo marker = markers[i];
        if (marker.area <= 0 || marker.area < lowest || marker.area > highest)
            violation("a marker area outside the limits");
        checkGeometry(marker);
        if (!(marker.cf >= -1.0 - kCfRounding && marker.cf <= 1.0 + kCfRounding))
            violation("a confidence beyond -1..1");
        if (marker.id == -1) continue;
        if (!activeTemplate(s, marker.id)) violation("an id that names no active loaded template");
        if (marker.dir < 0 || marker.dir > 3) violation("an identified marker without a direction");
        if (marker.cf < kConfidenceLimit) violation("an identified marker below the confidence limit");
        checkPose(marker, previous);
    }
}

// One driver call; false when it failed, which it must for a square count out of range.
bool detect(const Settings &s, ARUint8 *frame, int thresh, ARMarkerInfo **markers, int *num)
{
    *num = -1;
    int status;
    switch (s.driver) {
    case Driver::kFull: status = arDetectMarker(frame, thresh, markers, num); break;
    case Driver::kLite: status = arDetectMarkerLite(frame, thresh, markers, num); break;
    case Driver::kStereo: status = arsDetectMarker(frame, thresh, markers, num, s.LorR); break;
    default: status = arsDetectMarkerLite(frame, thresh, markers, num, s.LorR); break;
    }
    if (status != 0 && status != -1) violation("a driver status other than 0 and -1");
    if (status == -1 && *num != 0) violation("a failed driver left a marker count");
    if (status == 0 && !squaresInRange(s)) violation("a driver accepted a square count out of range");
    return status == 0;
}

bool sameMarker(const ARMarkerInfo &a, const ARMarkerInfo &b)
{
    return a.area == b.area && a.pos[0] == b.pos[0] && a.pos[1] == b.pos[1] &&
           std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0;
}

// Above the default count the drivers keep the largest squares: a call keeps
// what a call that asks for every square keeps, less smaller ones.
void checkLargestKept(const Settings &s, ARUint8 *frame, int thresh, const std::vector<ARMarkerInfo> &kept)
{
    arDetectSquareMax = AR_SQUARE_CAPACITY;
    ARMarkerInfo *all;
    int num;
    if (arDetectMarkerLite(frame, thresh, &all, &num) != 0) violation("asking for every square made detection fail");
    arDetectSquareMax = s.squares;
    int smallest_kept = std::numeric_limits<int>::max();
    for (const ARMarkerInfo &k : kept) {
        smallest_kept = std::min(smallest_kept, k.area);
        if (std::none_of(all, all + num, [&](const ARMarkerInfo &a) { return sameMarker(a, k); }))
            violation("a marker kept among the largest that asking for every square does not keep");
    }
    for (int i = 0; i < num; ++i)
        if (all[i].area > smallest_kept &&
            std::none_of(kept.begin(), kept.end(), [&](const ARMarkerInfo &k) { return sameMarker(all[i], k); }))
            violation("a larger marker left out of the largest kept");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string data = VELMORA_SOURCE_DIR "/Data/";
    if (arParamLoad((data + "camera_para.dat").c_str(), 1, &setup().camera) < 0)
        violation("our camera file does not load");
    for (size_t i = 0; i < setup().ids.size(); ++i) {
        const int id = arLoadPatt((data + velmora_fuzz::kOurPatterns[i] + ".patt").c_str());
        if (id < 0) violation("our pattern files do not load");
        setup().ids[i] = id;
        setup().loaded[id] = true;
    }
    // Freeing a sixth template rebuilds the principal axes of our five, so
    // that PCA matching has them.
    const int spare = arLoadPatt((data + velmora_fuzz::kOurPatterns[0] + ".patt").c_str());
    if (spare < 0 || arFreePatt(spare) != 1) violation("a spare template does not load and free");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHeaderBytes) return 0;
    const Settings s = readHeader(data);
    forgetHistory();
    std::vector<ARUint8> frame = makeFrame(s, data + kHeaderBytes, size - kHeaderBytes);

    useCameras(s.width, s.height, s.distortion);
    applySettings(s);
    int thresh = s.thresh;
    if (s.flags & kAutoThreshold) {
        thresh = arThresholdAuto(frame.data());
        if (thresh < 0 || thresh > 255) violation("arThresholdAuto gave no threshold for a frame");
    }

    PreviousPoses previous;
    ARMarkerInfo *markers = nullptr;
    int num = 0;
    const bool history = s.driver == Driver::kFull || s.driver == Driver::kStereo;
    const int thresholds[] = {thresh, (thresh + kSecondThresholdStep) % 256};
    for (int call = 0; call < (history ? 2 : 1); ++call)
        if (detect(s, frame.data(), thresholds[call], &markers, &num))
            checkRecords(s, markers, num, previous);
    if (s.driver == Driver::kLite && s.squares > AR_SQUARE_MAX)
        checkLargestKept(s, frame.data(), thresh, std::vector<ARMarkerInfo>(markers, markers + num));
    arLabelingCleanup();
    return 0;
}

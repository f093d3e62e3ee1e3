// The detection drivers and the marker transforms on arbitrary frames. The
// input's first bytes choose the frame size (up to 1280 x 1024), threshold,
// settings and lens distortion; the rest is a grey picture in square cells,
// enlarged to the frame. Every record keeps the contract: id -1 or a loaded
// template, dir 0..3 whenever id >= 0, corners finite; a transform is -1 or
// finite.
#include <AR/ar.h>
#include <AR/param.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "fuzz_support.h"

using velmora_fuzz::violation;

namespace {

constexpr int    kMinSide = 16, kMaxWidth = 1280, kMaxHeight = 1024;
constexpr int    kHeaderBytes = 8;
constexpr int    kMaxCell = 8;           // picture cells up to 8 x 8 frame pixels
constexpr double kDistortionStep = 0.25; // the coefficient byte in quarters: 0 to about 64
constexpr int    kHistoryCalls = 3;      // blank calls that age every history entry out
constexpr int    kBlankSide = 16;
constexpr double kWidth = 80.0;
constexpr int    kSecondThresholdStep = 37;  // the second full-driver call sees the frame darker or lighter
const char *const kPatterns[] = {"4x4_95", "4x4_6900", "4x4_7723", "4x4_11143", "4x4_13506"};

enum Flag : uint8_t {
    kHalfSize      = 1 << 0,
    kBlackWhite    = 1 << 1,
    kWithPca       = 1 << 2,
    kLiteDriver    = 1 << 3,
    kRefineCorners = 1 << 4,
    kObservedFit   = 1 << 5,
};

struct Setup {
    ARParam camera;
    std::array<bool, AR_PATT_NUM_MAX> loaded{};
};

Setup &setup()
{
    static Setup s;
    return s;
}

struct Settings {
    int width, height, thresh, cell;
    uint8_t flags;
    double distortion;
};

Settings readHeader(const uint8_t *data)
{
    Settings s;
    s.width = kMinSide + (data[0] | data[1] << 8) % (kMaxWidth - kMinSide + 1);
    s.height = kMinSide + (data[2] | data[3] << 8) % (kMaxHeight - kMinSide + 1);
    s.thresh = data[4];
    s.flags = data[5];
    s.distortion = data[6] * kDistortionStep;
    s.cell = 1 + data[7] % kMaxCell;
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

void useCamera(int width, int height, double distortion)
{
    ARParam camera = setup().camera;
    camera.dist_factor[2] = distortion;
    ARParam sized;
    arParamChangeSize(&camera, width, height, &sized);
    arInitCparam(&sized);
}

// Ages out whatever an earlier input left in the full driver's history.
void forgetHistory()
{
    useCamera(kBlankSide, kBlankSide, 0.0);
    std::vector<ARUint8> blank(kBlankSide * kBlankSide * 3, 255);
    ARMarkerInfo *markers;
    int num;
    arImageProcMode = 0;
    for (int i = 0; i < kHistoryCalls; ++i) arDetectMarker(blank.data(), 100, &markers, &num);
}

void checkTransform(double err, const double conv[3][4], const char *what)
{
    if (err == -1.0) return;
    if (!(err >= 0.0) || !std::isfinite(err)) violation(what);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(conv[j][i])) violation(what);
}

// Checks one call's records and fits the identified markers, continuing from
// the transform of the same template in the previous call.
void checkRecords(const ARMarkerInfo *markers, int num, double previous[][3][4],
                  std::array<bool, AR_PATT_NUM_MAX> &have_previous)
{
    if (num < 0 || num > AR_SQUARE_MAX) violation("marker count out of range");
    if (num > 0 && markers == nullptr) violation("markers without records");
    for (int i = 0; i < num; ++i) {
        ARMarkerInfo marker = markers[i];
        for (int k = 0; k < 4; ++k)
            if (!std::isfinite(marker.vertex[k][0]) || !std::isfinite(marker.vertex[k][1]))
                violation("a corner is not finite");
        if (marker.id == -1) continue;
        if (marker.id < 0 || marker.id >= AR_PATT_NUM_MAX || !setup().loaded[marker.id])
            violation("an id that names no loaded template");
        if (marker.dir < 0 || marker.dir > 3) violation("an identified marker without a direction");

        double center[2] = {0.0, 0.0}, conv[3][4];
        checkTransform(arGetTransMat(&marker, center, kWidth, conv), conv, "arGetTransMat");
        if (have_previous[marker.id]) {
            double cont[3][4];
            checkTransform(arGetTransMatCont(&marker, previous[marker.id], center, kWidth, cont),
                           cont, "arGetTransMatCont");
        }
        if (arGetTransMat(&marker, center, kWidth, previous[marker.id]) >= 0.0)
            have_previous[marker.id] = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string data = VELMORA_SOURCE_DIR "/Data/";
    if (arParamLoad((data + "camera_para.dat").c_str(), 1, &setup().camera) < 0)
        violation("our camera file does not load");
    for (const char *name : kPatterns) {
        const int id = arLoadPatt((data + name + ".patt").c_str());
        if (id < 0) violation("our pattern files do not load");
        setup().loaded[id] = true;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHeaderBytes) return 0;
    const Settings s = readHeader(data);
    forgetHistory();
    std::vector<ARUint8> frame = makeFrame(s, data + kHeaderBytes, size - kHeaderBytes);

    useCamera(s.width, s.height, s.distortion);
    arImageProcMode = (s.flags & kHalfSize) ? 1 : 0;
    arTemplateMatchingMode = (s.flags & kBlackWhite) ? 1 : 0;
    arMatchingPCAMode = (s.flags & kWithPca) ? 1 : 0;
    arCornerRefineMode = (s.flags & kRefineCorners) ? 1 : 0;
    arFittingMode = (s.flags & kObservedFit) ? 1 : 0;

    double previous[AR_PATT_NUM_MAX][3][4];
    std::array<bool, AR_PATT_NUM_MAX> have_previous{};
    ARMarkerInfo *markers = nullptr;
    int num = 0;
    if (s.flags & kLiteDriver) {
        if (arDetectMarkerLite(frame.data(), s.thresh, &markers, &num) == 0)
            checkRecords(markers, num, previous, have_previous);
    } else {
        const int thresholds[] = {s.thresh, (s.thresh + kSecondThresholdStep) % 256};
        for (int t : thresholds)
            if (arDetectMarker(frame.data(), t, &markers, &num) == 0)
                checkRecords(markers, num, previous, have_previous);
    }
    return 0;
}

// Chooses a binarisation threshold from the frame itself: the split of the
// pixel sums (R+G+B) that best separates the frame into a dark and a light
// class (Otsu's method), so that dim or bright frames keep their markers.
#include <AR/ar.h>

#include <array>

#include "arDefaultTracker.h"
#include "arFrame.h"
#include "arTracker.h"

namespace {

using velmora::Frame;
using velmora::WorkingSize;

constexpr int kSums             = 3 * 255 + 1;   // a pixel's R+G+B lies in 0..765
constexpr int kFallbackThresh   = 100;           // the viewers' threshold, for a frame of one shade

using SumHistogram = std::array<long long, kSums>;

// Counts the sums of the pixels labeling reads: every pixel, or every second
// one of every second row in half-size mode.
void countSums(const Frame &frame, WorkingSize size, SumHistogram &histogram)
{
    const int pixel_bytes = 3 * size.step;
    for (int j = 0; j < size.ysize; j++) {
        const ARUint8 *p = frame.row(j * size.step);
        for (int i = 0; i < size.xsize; i++, p += pixel_bytes) histogram[p[0] + p[1] + p[2]]++;
    }
}

// The sum k for which "dark = sum <= k" gives the largest between-class
// variance; the middle between the first and the last k that reach it, since
// a frame of two clean shades leaves every k between them equally good. -1 for
// a single shade.
int otsuSplit(const SumHistogram &histogram)
{
    double total = 0.0, total_sum = 0.0;
    for (int k = 0; k < kSums; k++) {
        total += static_cast<double>(histogram[k]);
        total_sum += static_cast<double>(histogram[k]) * k;
    }
    double dark = 0.0, dark_sum = 0.0, best = 0.0;
    int    first = -1, last = -1;
    for (int k = 0; k + 1 < kSums; k++) {
        dark += static_cast<double>(histogram[k]);
        dark_sum += static_cast<double>(histogram[k]) * k;
        const double light = total - dark;
        if (dark == 0.0 || light == 0.0) continue;
        // Between-class variance times total^2: (total dark_sum - dark total_sum)^2 / (dark light).
        const double spread   = total * dark_sum - dark * total_sum;
        const double variance = spread * spread / (dark * light);
        if (variance > best) {
            best  = variance;
            first = last = k;
        } else if (variance == best && first >= 0) {
            last = k;
        }
    }
    return first < 0 ? -1 : (first + last) / 2;
}

}  // namespace

int velmora::autoThreshold(const Frame &frame, int imageProcMode)
{
    const WorkingSize size = workingSize(frame, imageProcMode);
    SumHistogram histogram{};
    countSums(frame, size, histogram);
    const int split = otsuSplit(histogram);
    // A pixel is dark when its sum is at most 3 * thresh.
    return split < 0 ? kFallbackThresh : split / 3;
}

int arThresholdAuto(ARUint8 *image)
{
    const WorkingSize size = velmora::workingSize(arImXsize, arImYsize, arImageProcMode);
    if (image == nullptr || size.xsize <= 0 || size.ysize <= 0) return -1;
    return velmora::autoThreshold(velmora::defaultFrame(image), arImageProcMode);
}

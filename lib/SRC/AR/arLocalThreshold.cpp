// The local threshold of the fast labeling: box means of R+G+B over a square
// window, kept as column sums that slide down one row at a time, so a frame is
// read about three times and no image-sized table is needed.
#include "arLocalThreshold.h"

#include <algorithm>

int arThresholdMode   = AR_THRESHOLD_GLOBAL;
int arThresholdRadius = 0;

namespace velmora {

namespace {

// Black ink reflects about a tenth of what paper does, whatever the light: a
// ratio to the mean separates ink from paper in sun and shade alike. Near a
// shadow's edge the shaded paper is below the mean too; at 70 % a shadow of a
// third of the light darkened a 40 px band beside it (radius 60) and lost the
// marker it crossed, at 60 % the band is half as wide and the marker found,
// while grey ink up to 60 % of the paper's light is still dark.
constexpr int kDarkPercent = 60;
// Below this difference from the mean (R+G+B, 8 grey levels) a pixel is taken
// as noise on a flat area, which stays light.
constexpr int kMinContrast = 3 * 8;
// The automatic radius: an eighth of the smaller side, so the window (a
// quarter) is wider than the border of a marker half the frame high.
constexpr int kRadiusShare = 8;
constexpr int kMinRadius   = 7;

}  // namespace

int localRadius(int radius, WorkingSize size)
{
    if (radius > 0) return radius;
    return std::max(kMinRadius, std::min(size.xsize, size.ysize) / kRadiusShare);
}

LocalThreshold::LocalThreshold(const Frame &frame, WorkingSize size, int radius,
                               LocalThresholdBuffers &buffers)
    : frame_(frame), size_(size), radius_(localRadius(radius, size)), buffers_(buffers)
{
    const size_t width = static_cast<size_t>(size.xsize);
    ready_ = buffers.columns.reserve(width) && buffers.prefix.reserve(width + 1) &&
             buffers.dark.reserve(width);
    if (ready_) std::fill_n(buffers.columns.data(), width, ARUint32{0});
}

// Adds (sign +1) or removes (-1) the sums of row j to or from the columns.
void LocalThreshold::addRow(int j, int sign)
{
    ARUint32      *columns = buffers_.columns.data();
    const ARUint8 *p       = frame_.row(j * size_.step);
    const int      bytes   = 3 * size_.step;
    if (sign > 0) {
        for (int i = 0; i < size_.xsize; i++, p += bytes) columns[i] += p[0] + p[1] + p[2];
    } else {
        for (int i = 0; i < size_.xsize; i++, p += bytes) columns[i] -= p[0] + p[1] + p[2];
    }
}

void LocalThreshold::moveTo(int j)
{
    const int top = std::max(0, j - radius_), bottom = std::min(size_.ysize - 1, j + radius_);
    while (high_ < bottom) addRow(++high_, +1);
    while (low_ < top) addRow(low_++, -1);

    const ARUint32 *columns = buffers_.columns.data();
    long long      *prefix  = buffers_.prefix.data();
    prefix[0] = 0;
    for (int i = 0; i < size_.xsize; i++) prefix[i + 1] = prefix[i] + columns[i];

    // Dark: sum <= kDarkPercent % of the mean, and sum + kMinContrast <= the
    // mean; both compared as products, without a division per pixel.
    const long long rows  = bottom - top + 1;
    ARUint8        *dark  = buffers_.dark.data();
    const ARUint8  *p     = frame_.at(size_.step, j * size_.step);
    const int       bytes = 3 * size_.step;
    for (int i = 1; i < size_.xsize - 1; i++, p += bytes) {
        const int       left = std::max(0, i - radius_), right = std::min(size_.xsize - 1, i + radius_);
        const long long n    = rows * (right - left + 1);
        const long long box  = prefix[right + 1] - prefix[left];
        const long long sum  = p[0] + p[1] + p[2];
        dark[i] = 100 * sum * n <= kDarkPercent * box && (sum + kMinContrast) * n <= box;
    }
}

}  // namespace velmora

// The local threshold: a pixel is dark when it is clearly darker than the mean
// of the square neighbourhood around it, so that one frame may hold sunlit and
// shaded markers, and flat areas, dark or light, stay light.
#pragma once

#include <AR/ar.h>

#include "arFrame.h"
#include "arGrowingArray.h"

namespace velmora {

// Work rows of the local threshold, grown to the working image's width.
struct LocalThresholdBuffers {
    GrowingArray<ARUint32>  columns;   // per column: sum of R+G+B over the window's rows
    GrowingArray<long long> prefix;    // running sums of columns, one more than the width
    GrowingArray<ARUint8>   dark;      // 1 where a pixel of the current row is dark
};

// Neighbourhood radius (working pixels) that radius asks for: itself when
// positive, else a share of the working image's smaller side, so that the
// border of a marker as large as half the frame is narrower than the window.
int localRadius(int radius, WorkingSize size);

// The largest radius a setting may ask for.
constexpr int kMaxLocalRadius = 1000;

// Walks the rows of a working image downwards from row 1, telling for each
// which of its pixels are dark.
class LocalThreshold {
public:
    LocalThreshold(const Frame &frame, WorkingSize size, int radius, LocalThresholdBuffers &buffers);

    // Room for the work rows; false when memory runs out.
    bool ready() const { return ready_; }

    // Moves to row j (1 <= j < ysize - 1, each row after the one before).
    void moveTo(int j);

    // 1 where pixel i (1 <= i < xsize - 1) of the current row is dark, else 0.
    const ARUint8 *dark() const { return buffers_.dark.data(); }

private:
    void addRow(int j, int sign);

    const Frame            &frame_;
    WorkingSize             size_;
    int                     radius_;
    LocalThresholdBuffers  &buffers_;
    bool                    ready_;
    int                     low_ = 0, high_ = -1;   // rows summed in columns
};

}  // namespace velmora

// Plain RGB frames of dark shapes on white, for the labeling, contour and
// line-fitting tests and the detection benchmarks.
#pragma once

#include <AR/ar.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

constexpr uint8_t kWhite = 255;
constexpr uint8_t kBlack = 0;

struct DarkFrame {
    int width  = 0;
    int height = 0;
    std::vector<ARUint8> rgb;   // width * height * 3 bytes, rows top down

    DarkFrame(int w, int h, uint8_t level = kWhite)
        : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3, level)
    {
    }

    void set(int x, int y, uint8_t level)
    {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        rgb[at] = rgb[at + 1] = rgb[at + 2] = level;
    }

    void dark(int x, int y) { set(x, y, kBlack); }

    // Filled rectangle with top-left (x, y), w x h pixels.
    void rect(int x, int y, int w, int h, uint8_t level = kBlack)
    {
        for (int j = y; j < y + h; j++) {
            for (int i = x; i < x + w; i++) set(i, j, level);
        }
    }

    ARUint8 *data() { return rgb.data(); }

    // Makes this frame the library's current frame size.
    void install() const
    {
        arImXsize = width;
        arImYsize = height;
    }
};

// What one labeling of the library's current frame size returned.
struct Labels {
    ARInt16 *image = nullptr;
    int      num   = 0;
    int     *area = nullptr, *clip = nullptr, *ref = nullptr;
    double  *pos  = nullptr;
};

inline Labels labelImage(ARUint8 *frame, int thresh = 100)
{
    Labels l;
    l.image = arLabeling(frame, thresh, &l.num, &l.area, &l.pos, &l.clip, &l.ref);
    return l;
}

}  // namespace velmora

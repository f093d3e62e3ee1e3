// Writes one frame of our sample scene as a PNG, for the checks that run the
// installed tools on a picture as a user would give them one.
#include <cstdio>
#include <cstdlib>

#include "png_image.h"
#include "sample_scene.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_sample_frame DATA_DIR FRAME OUTPUT.png\n");
        return 2;
    }
    const velmora::SampleScene scene(argv[1]);
    if (!scene.ok()) return 1;
    const int frame = std::atoi(argv[2]);
    if (frame < 0 || frame >= velmora::kSampleFrames) {
        std::fprintf(stderr, "render_sample_frame: frame %s is not in the scene\n", argv[2]);
        return 2;
    }
    return velmora::writePng(argv[3], scene.render(frame).image) ? 0 : 1;
}

// Writes our own camera: 640 x 480, focal length 700 px, principal point at the
// image centre, no lens distortion.
#include <AR/param.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    std::string path = (argc > 1) ? argv[1] : "Data/camera_para.dat";
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: %s [output file]\n", argv[0]);
        return 2;
    }
    ARParam camera = {640, 480,
                      {{700.0, 0.0, 320.0, 0.0}, {0.0, 700.0, 240.0, 0.0}, {0.0, 0.0, 1.0, 0.0}},
                      {320.0, 240.0, 0.0, 1.0}};
    if (arParamSave(&path[0], 1, &camera) < 0) {
        std::fprintf(stderr, "%s: cannot write the camera file\n", path.c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.c_str());
    return 0;
}

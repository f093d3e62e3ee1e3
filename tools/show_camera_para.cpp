// Loads a camera parameter file and prints it, as the viewers do at start-up.
#include <AR/param.h>

#include <cstdio>

int main(int argc, char **argv)
{
    const char *path = (argc > 1) ? argv[1] : "Data/camera_para.dat";
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: %s [camera file]\n", argv[0]);
        return 2;
    }
    ARParam camera;
    if (arParamLoad(path, 1, &camera) < 0) {
        std::fprintf(stderr, "%s: cannot read a camera record\n", path);
        return 1;
    }
    std::printf("*** Camera Parameter ***\n");
    arParamDisp(&camera);
    return 0;
}

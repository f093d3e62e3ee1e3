// Cost of showing a 640 x 480 camera frame, on a private X server with
// software OpenGL (so a relative figure): pixel transfer against the texture
// mesh, with and without row skipping. Run it once more with
// MESA_EXTENSION_OVERRIDE=-GL_NV_texture_rectangle for the two-texture mesh.
#include <AR/gsub.h>
#include <GL/gl.h>
#include <GL/freeglut.h>
#include <benchmark/benchmark.h>

#include <cstdio>

#include "private_display.h"
#include "render.h"

namespace {

using namespace velmora;

RgbImage &sceneFrame()
{
    static RgbImage frame = [] {
        const ARParam camera = ourCamera(20.0);
        PlacedMarker marker;
        marker.design = gridDesign(95);
        buildPose(camera, PoseDescription{400, 30, 20, 10, 40, -20}, marker.pose);
        RenderOptions options;
        options.background = Background::Cluttered;
        options.supersample = 1;
        return renderMarkers(camera, {marker}, options).image;
    }();
    return frame;
}

void showFrames(benchmark::State &state, int draw_mode, int texmap_mode)
{
    argDrawMode = draw_mode;
    argTexmapMode = texmap_mode;
    ARUint8 *pixels = sceneFrame().pixels.data();
    argDrawMode2D();
    argDispImage(pixels, 0, 0);   // builds the mesh
    glFinish();
    for (auto _ : state) {
        argDispImage(pixels, 0, 0);
        glFinish();
    }
}

void BM_PixelTransfer(benchmark::State &state) { showFrames(state, 0, 1); }
void BM_TextureEveryRow(benchmark::State &state) { showFrames(state, 1, 0); }
void BM_TextureEverySecondRow(benchmark::State &state) { showFrames(state, 1, 1); }

BENCHMARK(BM_PixelTransfer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextureEveryRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextureEverySecondRow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    PrivateDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "display_bench: %s\n", display.error().c_str());
        return 1;
    }
    glutInit(&argc, argv);
    ARParam camera = ourCamera(20.0);
    argInit(&camera, 1.0, 0, 0, 0, 0);
    glutDisplayFunc([] {});
    for (int i = 0; i < 5; i++) glutMainLoopEvent();
    std::printf("rectangle texture: %s\n",
                glutExtensionSupported("GL_NV_texture_rectangle") ? "yes" : "no");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    glutExit();   // before the server goes
    return 0;
}

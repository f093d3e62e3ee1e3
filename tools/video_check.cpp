// Checks a capture pipeline: opens the description given as the first argument
// (else VELMORA_CONFIG, else the built-in default), then prints the negotiated
// frame size and how many frames a second reach the caller.
//
//   video_check ["<GStreamer launch description>" [seconds]]
#include <AR/videoGStreamer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr double kDefaultSeconds = 5.0;
constexpr auto   kPollInterval   = std::chrono::milliseconds(1);

double measuring_seconds(int argc, char **argv)
{
    if (argc < 3) return kDefaultSeconds;
    char *end = nullptr;
    const double seconds = std::strtod(argv[2], &end);
    return (*end == '\0' && seconds > 0.0) ? seconds : -1.0;
}

// Counts new frames by the buffer the caller is handed: every newer frame is
// handed over in another buffer than the one before.
int count_frames(double seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const ARUint8 *last = nullptr;
    int frames = 0;
    while (Clock::now() < end) {
        const ARUint8 *frame = arVideoGetImage();
        if (frame != nullptr && frame != last) {
            ++frames;
            last = frame;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return frames;
}

}  // namespace

int main(int argc, char **argv)
{
    const double seconds = measuring_seconds(argc, argv);
    if (argc > 3 || seconds < 0.0 || (argc > 1 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: %s [\"<launch description>\" [seconds]]\n", argv[0]);
        return 2;
    }
    char empty[] = "";
    if (arVideoOpen(argc > 1 ? argv[1] : empty) != 0) return 1;
    arVideoCapStart();
    const int frames = count_frames(seconds);
    int width = 0, height = 0;
    arVideoInqSize(&width, &height);
    std::printf("Negotiated size: %d x %d\n", width, height);
    std::printf("Frames received: %d in %.1f s (%.1f frames/sec)\n", frames, seconds,
                frames / seconds);
    arVideoCapStop();
    arVideoClose();
    return frames > 0 ? 0 : 1;
}

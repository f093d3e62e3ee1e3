// What every fuzz target shares: our pattern files, per-process scratch files
// for the readers that take a file name, and the way a broken contract is
// reported.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora_fuzz {

// Our pattern files in Data, without ".patt".
constexpr std::array<const char *, 5> kOurPatterns = {"4x4_95", "4x4_6900", "4x4_7723", "4x4_11143",
                                                      "4x4_13506"};

// A broken contract ends the process, so that libFuzzer keeps the input that broke it.
[[noreturn]] inline void violation(const char *what)
{
    std::fprintf(stderr, "contract violated: %s\n", what);
    std::abort();
}

// A scratch file of this process, removed when the process ends.
struct ScratchFile {
    std::string path;
    explicit ScratchFile(const char *role)
    {
        const char *dir = std::getenv("TMPDIR");
        path = std::string(dir != nullptr ? dir : "/tmp") + "/velmora-fuzz-" + std::to_string(getpid()) + role;
    }
    ~ScratchFile() { std::remove(path.c_str()); }
};

// Writes the input to the scratch file, for readers that take a file name,
// and returns that name; every call rewrites it.
inline const char *scratchFile(const uint8_t *data, size_t size)
{
    static ScratchFile file("");
    FILE *f = std::fopen(file.path.c_str(), "wb");
    if (f == nullptr) violation("the scratch file cannot be written");
    if (size > 0 && std::fwrite(data, 1, size, f) != size) violation("short write of the scratch file");
    std::fclose(f);
    return file.path.c_str();
}

// A second scratch file's name, for what a target writes and reads back.
inline const char *writtenScratchPath()
{
    static ScratchFile file("-written");
    return file.path.c_str();
}

}  // namespace velmora_fuzz

/*
 * Writes RGB images as PNG files and reads PNG files into 8-bit RGB through libpng. Libpng reports
 * errors by jumping back to a setjmp point, so each direction sets one once its structs exist, and
 * that branch frees them and returns false. Written data goes to a WholeFile that is committed
 * last, and a read image is handed over only when complete.
 */
#include "png_image.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "arFile.h"
#include "whole_file.h"

namespace velmora {
namespace {

bool fail(const std::string &path, const char *what)
{
    std::fprintf(stderr, "%s: %s\n", path.c_str(), what);
    return false;
}

// A failure told to the caller instead of printed.
bool failBecause(std::string &problem, const std::string &what)
{
    problem = what;
    return false;
}

// The same, with the system's reason for the failure.
bool failWithReason(std::string &problem, const char *what)
{
    // errno is overwritten by later calls, so this belongs directly after the one that failed.
    return failBecause(problem, std::string(what) + " (" + std::strerror(errno) + ")");
}

}  // namespace

bool writePng(const std::string &path, const RgbImage &image)
{
    std::string problem;
    if (writePng(path, image, problem)) return true;
    return fail(path, problem.c_str());
}

bool writePng(const std::string &path, const RgbImage &image, std::string &problem, uint32_t pixels_per_metre)
{
    // The row pointers below rely on this check to stay inside pixels. The cast makes the whole
    // product a size_t calculation.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3)
        return failBecause(problem, "image size does not match its pixels");
    WholeFile file(path);
    if (file.stream() == nullptr) return failWithReason(problem, "cannot open for writing");

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // info is null when either creation failed, so one test covers both cases.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return failBecause(problem, "out of memory");
    }
    // Errors in the libpng calls below land here, and returning skips the commit.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return failBecause(problem, "write error");
    }
    png_init_io(png, file.stream());
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (pixels_per_metre != 0)
        png_set_pHYs(png, info, pixels_per_metre, pixels_per_metre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int y = 0; y < image.height; y++)
        png_write_row(png, image.pixels.data() + static_cast<size_t>(y) * image.width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (!file.commit()) return failWithReason(problem, "write error");
    return true;
}

bool readPng(const std::string &path, RgbImage &image)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail(path, "cannot open for reading");
    png_byte signature[8];
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return fail(path, "not a PNG file");

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail(path, "out of memory");
    }
    RgbImage result;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(path, "corrupt PNG data");
    }
    png_init_io(png, file.get());
    // The signature check has already consumed these eight bytes, so libpng must not look for them
    // again.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    // Conversions have to be requested between png_read_info and png_read_update_info, which works
    // out the new row layout. A row of 100 grey pixels at 4 bits grows from 50 bytes to 300.
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_palette_to_rgb(png);
    png_set_gray_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_read_update_info(png, info);
    result.width = static_cast<int>(png_get_image_width(png, info));
    result.height = static_cast<int>(png_get_image_height(png, info));
    // The buffer is sized at three bytes per pixel, and png_read_row would write past it if the
    // rows were longer.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(result.width) * 3) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(path, "unsupported PNG layout");
    }
    result.pixels.resize(static_cast<size_t>(result.width) * result.height * 3);
    for (int y = 0; y < result.height; y++)
        png_read_row(png, result.pixels.data() + static_cast<size_t>(y) * result.width * 3, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // Handed over only here, so a failed read leaves the caller's image as it was.
    image = std::move(result);
    return true;
}

}  // namespace velmora

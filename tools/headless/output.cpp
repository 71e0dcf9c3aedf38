// The last frame of a run as a compressed PNG.
#include <png.h>

#include "core/storage/hostfs.h"
#include "headless.h"

bool png_write_rgba(const char *path, const uint8_t *rgba, uint32_t width, uint32_t height)
{
    // The run's last screen: new content of the user's own, 0666 under the umask.
    FILE *f = hostfs_fopen_output(path, HOSTFS_OWN_CONTENT, false);
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Rows unfiltered: a classic screen's few colours deflate well as
        // they are, and readers of the simplest PNGs take them.
        png_set_filter(png, 0, PNG_FILTER_NONE);
        png_set_compression_level(png, 6);
        png_write_info(png, info);
        for (uint32_t y = 0; y < height; y++)
            png_write_row(png, rgba + (size_t)y * width * 4);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::fclose(f) == 0 && ok;
}

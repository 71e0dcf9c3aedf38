// The last frame of a run as a compressed PNG.
#include <png.h>

#include <cerrno>

#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/output_door.h"
#include "headless.h"

namespace {

// The image as a PNG into f (libpng's errors come back through its jump):
// whether all of it was written.
bool encode(FILE *f, const uint8_t *rgba, uint32_t width, uint32_t height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool written = false;
    if (info && !setjmp(png_jmpbuf(png))) {
        png_set_write_fn(
            png, f,
            [](png_structp p, png_bytep data, png_size_t length) {
                if (hostcall::fwrite(data, 1, length, static_cast<FILE *>(png_get_io_ptr(p))) !=
                    length)
                    png_error(p, "write failed");
            },
            [](png_structp p) { hostcall::fflush(static_cast<FILE *>(png_get_io_ptr(p))); });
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
        written = true;
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return written;
}

}  // namespace

bool png_write_rgba(const char *path, const uint8_t *rgba, uint32_t width, uint32_t height,
                    std::string *why)
{
    // The run's last screen: new content of the user's own, 0666 under the
    // umask (a PNG it replaces keeps its bits), written whole under a
    // temporary before it takes the name, so that a run stopped while
    // writing it leaves the PNG that stood there.
    output_door_t door;
    char message[512] = "";
    FILE *f =
        output_door_fopen(&door, path, HOSTFS_OWN_CONTENT,
                          OUTPUT_DOOR_REPLACE | OUTPUT_DOOR_KEEP_BITS, message, sizeof message);
    if (!f) {
        if (why)
            *why = message;
        return false;
    }
    bool written = encode(f, rgba, width, height);
    int e = errno;
    int rc = output_door_fclose(&door, f, written, message, sizeof message);
    if (rc != 0)
        errno = rc != -ECANCELED ? -rc : (e ? e : EIO);
    // What stood in the way of the name, or the write's failure, as the
    // door says it.
    if (rc != 0 && rc != -ECANCELED && why)
        *why = message;
    return rc == 0;
}

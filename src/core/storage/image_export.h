// Writing the disk in a drive, as the guest sees it now, to a new host file:
// raw sectors, Disk Copy 4.2 with tags, MOOF for GCR floppies or UDIF
// (.dmg), chosen by the destination's extension. While a job exists its
// disk is frozen (the guest's writes are refused), so the file shows one
// moment. A destination is never overwritten, and a failed export leaves no
// file behind.
#pragma once

#include <cstddef>
#include <cstdint>

struct image_t;
struct image_export_t;

enum : uint32_t {
    IMAGE_EXPORT_RAW = 0,
    IMAGE_EXPORT_UDIF = 1,
    IMAGE_EXPORT_DC42 = 2,
    IMAGE_EXPORT_MOOF = 3,
};

// NULL with the reason in message.
image_export_t *image_export_prepare(image_t *image, const char *destination, char *message,
                                     size_t size);
// The bits the new file is made with (before the umask), in place of its
// image file's: for an image read out of a container, which has none.
void image_export_set_mode(image_export_t *job, unsigned mode);
// "zlib" (or "" / NULL) or "xz": 0, or -1 with the reason.
int image_export_set_codec(image_export_t *job, const char *codec, char *message, size_t size);
// 0 or a negative errno (-125 when the background job was cancelled).
int image_export_run(image_export_t *job, char *message, size_t size);
void image_export_free(image_export_t *job);
uint32_t image_export_format(const image_export_t *job);  // IMAGE_EXPORT_*

// Prepare, codec, run and free in one call without messages: 0 or -1.
int image_export(image_t *image, const char *destination, const char *codec);
int image_export_to_path(image_t *image, const char *destination);

// The registry of image container formats and the detection loop that peels
// wrapper layers (Disk Copy 4.2, LisaEm ProFile, raw CD-ROM tracks, BinHex,
// MacBinary, gzip, and the compressed image formats) off a file until the
// disk's own bytes remain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/storage/source.h"

enum : uint32_t {
    IMAGE_FORMAT_WRAPPER = 0,
    IMAGE_FORMAT_CONTAINER = 1,
};

struct image_probe_t {
    source_probe_t window;
    source_t *data;
    source_t *rsrc;  // or NULL
};

struct image_format_t {
    const char *name;
    uint32_t klass;
    const char *description;
    bool (*probe)(const image_probe_t *probe);
    int (*open_wrapper)(const image_probe_t *probe, source_t **data, source_t **rsrc);
    void *(*open_container)(source_t *data, source_t *rsrc);
};

constexpr size_t IMAGE_FORMAT_MAX = 32;

struct image_format_result_t {
    source_t *data;
    source_t *rsrc;
    char encoding[96];
    source_t *dc42;
    source_t *moof;
    source_t *container;
    const char *container_format;
    const char *failed_format;
    int32_t error;
};

typedef void *(*image_member_opener_fn)(source_t *container, const char *format, int flag1,
                                        int flag2);

void image_format_register(const image_format_t *row);
void image_format_set_member_opener(image_member_opener_fn hook);
// The registered rows in probe order.
const image_format_t *const *image_format_rows(size_t *count);
int image_format_detect(source_t *data, source_t *rsrc, image_format_result_t *result);
void image_format_result_free(image_format_result_t *result);
void *image_format_open_image(source_t *data, source_t *rsrc, const char **format, int *error);
bool image_format_is_container(source_t *data, source_t *rsrc);
const image_format_t *image_format_identify(source_t *data, source_t *rsrc);

// The readers of the compressed and captured formats (their own modules).
bool udif_probe(const image_probe_t *probe);
int udif_open_wrapper(const image_probe_t *probe, source_t **data, source_t **rsrc);
bool ndif_probe(const image_probe_t *probe);
int ndif_open_wrapper(const image_probe_t *probe, source_t **data, source_t **rsrc);
int qcow2_open_wrapper(const image_probe_t *probe, source_t **data, source_t **rsrc);
bool moof_has_magic(const uint8_t *head, size_t length);
int moof_open_wrapper(const image_probe_t *probe, source_t **data, source_t **rsrc);

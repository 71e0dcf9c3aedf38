// A disk image read as a byte source, and Apple partition maps loaded from a
// source or an image with the texts their callers show.
#pragma once

struct image_t;
struct source_t;
struct apm_map_t;

// The image stays its opener's; the source holds no reference to it.
source_t *image_source_new(image_t *image);
apm_map_t *apm_load_source(source_t *source, const char **message);
apm_map_t *apm_load_image(image_t *image, const char **message);

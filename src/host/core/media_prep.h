// What a bay's path becomes before it goes into the machine: a disk image
// found inside an archive (its path through the archive, which the file
// layer opens as a folder), or an archive of plain files unpacked into the
// AppleShare folder. Also the classification of images as floppy, hard disk
// or CD-ROM by their bytes and names, and the data file of a CUE sheet.
#pragma once

#include <string>

#include "host/core/core_ops.h"

enum {
    MEDIA_KIND_NONE = 0,
    MEDIA_KIND_FLOPPY = 1,
    MEDIA_KIND_HDD = 2,
    MEDIA_KIND_CDROM = 3,
};

constexpr size_t MEDIA_PATH_MAX = 1536;
constexpr int MEDIA_SCAN_MAX = 32;

struct image_candidate_t {
    char path[MEDIA_PATH_MAX];
    int32_t kind;
    int32_t score;
};

struct archive_pick_t {
    uint8_t found;
    char path[MEDIA_PATH_MAX];
    int32_t kind;
    char second_path[MEDIA_PATH_MAX];
    int32_t has_second;
};

// The path to mount for path; *extracted when the archive was unpacked into
// the instance's AppleShare folder; *kind (MEDIA_KIND_*) and *second (a
// further floppy of the same archive) when known. Either may be NULL.
std::string media_prepare(core_instance_t *inst, const char *path, bool *extracted, int *kind,
                          std::string *second);
int archive_pick_image(const char *path, archive_pick_t *pick);
void image_scan(const char *path, int depth, image_candidate_t *candidates, int *count);
int image_sniff_kind(const char *path, const char *name, bool *sure);
// The file a CUE sheet's line names: blanks, "FILE" in any case, a space or
// tab, blanks, then a quoted name or one up to the next blank. False for any
// other line, a quote that is not closed or an empty name.
bool cue_line_file(const char *line, size_t length, std::string *name);
bool cue_resolve_bin(const char *cue_path, char out[MEDIA_PATH_MAX]);
// Unpacks the archive into folder, each member's data fork and side file
// taking their names together: 0, or -1 where nothing could be read or a
// member could not be written whole (what stood at its names left as it
// was), which why names with the reason.
int archive_extract_to(const char *archive_path, const char *folder, std::string *why = nullptr);

bool ext_is(const char *name, const char *extension);
std::string ext_lower(const char *path);
bool contains_nocase(const char *text, const char *needle);

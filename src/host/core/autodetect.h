// Which core, bay and media kind fit a file, a folder of files or an
// archive: read from the first and last bytes of each file, never the whole
// image, and answered as a JSON document with a confidence, an alternative
// core and ROM or archive details. Builds no machine and keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct source_t;

struct autodetect_result_t {
    bool detected = false;
    const char *core_id = "tq_mac68k";
    const char *display_name = "Apple Macintosh 68k";
    const char *media_bay = "hdd0";
    const char *media_kind = "hdd";
    double confidence = 0;
    std::string suggested_model;
    std::string archive_format;
    uint32_t archive_entries = 0;
    std::string rom_id, rom_name;
    bool rom_supported = false;
    std::string rom_lisa_chip;  // "high", "low" or ""
    std::vector<std::string> rom_models;
};

void autodetect_result_copy(autodetect_result_t *to, const autodetect_result_t *from);
void autodetect_result_move(autodetect_result_t *to, autodetect_result_t *from);
void autodetect_result_free(autodetect_result_t *result);

const char *core_display_name(const char *core_id);

// The document's length; the document is written (cut, terminated) when a
// buffer is given. -1 (as an unsigned number) for a missing path.
uint32_t autodetect_media(const char *path, char *buffer, size_t size);
// The core's autodetect operation (the configuration text is not read).
int autodetect_media_slot(const char *path, const char *config, char *buffer, size_t size);
void autodetect_probe_file(const char *path, autodetect_result_t *result);
bool autodetect_sniff(const uint8_t *head, size_t head_len, const uint8_t *tail, size_t tail_len,
                      uint64_t file_size, const char *ext, bool fallback,
                      autodetect_result_t *result);
bool autodetect_scan_archive(source_t *source, int depth, autodetect_result_t *result);
bool autodetect_read_head_tail(const char *path, std::vector<uint8_t> *head,
                               std::vector<uint8_t> *tail, uint64_t *size);
// The lower-case characters after the last '.' of the last path component.
std::string path_extension_lower(const char *path);
bool ends_with_nocase(const char *text, const char *suffix);
// The document for a result.
std::string autodetect_document(const autodetect_result_t *result);

// FPCatSearch: the objects of a volume that meet a workstation's criteria,
// found by walking the CNID catalog in node-id order. The server keeps no
// search state: the catalog position it answers (generation and the last
// node examined) is all a workstation needs to continue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

struct afp_request_t;
struct afp_volume_t;

constexpr int AFP_CATSEARCH_DEPTH_MAX = 32;
constexpr uint32_t AFP_CATSEARCH_PARTIAL = 0x80000000u;

// One of a search's two bound blocks: the first holds wanted values and
// lower bounds, the second masks and upper bounds.
struct afp_search_bounds_t {
    uint16_t attributes;
    uint32_t parent;
    uint32_t dates[3];  // creation, modification, backup
    uint8_t finder_info[32];
    char name[768];  // UTF-8
    uint32_t size;   // offspring count or data fork length
    uint32_t rsrc_size;
};

// How many entries one registering walk visits at most. A classic Mac volume
// holds at most 65535 files, and a shared folder twice that size is beyond
// what a workstation browses; a maze of links whose paths multiply (each
// folder linking twice to the next: 2^32 paths within the depth limit)
// reaches it within seconds, and the search then covers what was registered
// until then.
constexpr uint32_t AFP_CATSEARCH_VISIT_MAX = 1u << 17;

// Registers every listable object below dir (a relative path) in the catalog,
// as far as the path walk reaches it: never through a link that leads out,
// never into a folder already on the way down. False when it stopped after
// visit_max entries.
bool afp_catsearch_index_tree(afp_volume_t *vol, const char *dir, int depth,
                              uint32_t visit_max = AFP_CATSEARCH_VISIT_MAX);
// Reads a bound block at offset of the request body: false when it or one
// of its parameters runs past the block.
bool afp_catsearch_read_bounds(const uint8_t *body, int32_t body_length, int32_t offset,
                               uint32_t request_bitmap, bool dir_sizes, afp_search_bounds_t *bounds,
                               int which, int32_t *next_out);
bool afp_catsearch_match(afp_volume_t *vol, const char *rel, const char *name, bool is_dir,
                         const struct stat *st, uint32_t request_bitmap,
                         const afp_search_bounds_t *bounds1, const afp_search_bounds_t *bounds2,
                         bool partial);
// qsort order of host names: case-insensitive Mac Roman, then bytes.
int afp_name_order(const void *a, const void *b);

int32_t afp_cmd_cat_search(afp_request_t *request);

// AFP names and paths: how the (volume, directory id, path) of a command
// becomes a path below the volume's host folder, and how host names become
// the Mac Roman names of at most 31 characters a workstation sees. Nothing a
// workstation names may reach outside the volume's folder or a hidden name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

struct afp_volume_t;
struct afp_request_t;
struct afp_cnid_entry_t;

// A path argument as taken from a request.
struct afp_path_arg_t {
    int32_t length;
    uint8_t bytes[255];
};

constexpr size_t AFP_REL_PATH_MAX = 768;
constexpr size_t AFP_HOST_PATH_MAX = 4096;

// Conversions.
int afp_name_from_host(const char *host_name, uint32_t cnid, uint8_t *out, size_t out_size);
int afp_to_macroman(const char *text, uint8_t *out, size_t out_size);
int afp_to_macroman_text(const char *text, uint8_t *out, size_t out_size);
bool afp_host_name_of(const afp_path_arg_t *path, char *out, size_t out_size);
bool afp_name_visible(const char *host_name);

// Case-insensitive comparisons on Mac Roman forms.
int afp_name_compare(const uint8_t *a, size_t a_length, const uint8_t *b, size_t b_length);
int afp_name_casecmp(const char *a, const char *b);
bool afp_name_contains(const char *name, const char *part);
int afp_dir_match_name(afp_volume_t *vol, const char *folder, const uint8_t *mac_name,
                       size_t length, const char *excluded, char *first_out);
bool afp_name_taken(afp_volume_t *vol, const char *folder, const char *new_name,
                    const char *object_path);

// Paths.
int afp_read_path(const uint8_t *block, size_t block_length, int position, afp_path_arg_t *out);
int32_t afp_resolve_path(const uint16_t *session, uint16_t vol_id, uint32_t dir_id,
                         const afp_path_arg_t *path, afp_volume_t **vol_out, char *rel,
                         size_t rel_size);
int32_t afp_resolve_request_path(const afp_request_t *request, int position, afp_volume_t **vol_out,
                                 char *rel, size_t rel_size, int *next_out);
// The path of an object a command creates: -5019 for the volume root or a
// path without a host form, else the resolver's result.
int32_t afp_resolve_new_path(const afp_request_t *request, int position, afp_volume_t **vol_out,
                             char (&rel)[AFP_REL_PATH_MAX], char (&host)[AFP_HOST_PATH_MAX]);
bool afp_path_to_host(afp_volume_t *vol, const char *start, const afp_path_arg_t *path, char *out,
                      size_t out_size);
// Whether a symbolic link at rel (or, with whole, at any of its parents)
// leads to a place inside the volume's folder; a dangling one does not,
// since creating through it would write wherever it points. Every path a
// workstation reaches passes this one rule. real_out, when given, receives
// rel's canonical host path.
bool afp_path_inside(const afp_volume_t *vol, const char *rel, bool whole,
                     std::string *real_out = nullptr);
// The rule for one name: folder holds the canonical host path of a folder
// inside the volume, whose canonical root is root; it becomes the name's
// (the name appended when it is no link or does not exist). False when the
// name is a link that leads out or nowhere.
bool afp_name_inside(const std::string &root, std::string *folder, const char *name, size_t n);
// The canonical host path of the volume's folder (as stored when it has none).
std::string afp_volume_real_path(const afp_volume_t *vol);
bool afp_path_append(const char *folder, const char *name, char *out, size_t out_size);
void afp_path_dirname(const char *rel, char *out, size_t out_size);
const char *afp_path_basename(const char *rel);
bool afp_host_path(const afp_volume_t *vol, const char *rel, char *out, size_t out_size);
bool afp_stat_path(afp_volume_t *vol, const char *rel, struct stat *st);
bool afp_dir_path(afp_volume_t *vol, uint32_t cnid, char *out, size_t out_size);
const afp_cnid_entry_t *afp_entry_of_path(afp_volume_t *vol, const char *rel);
// What a pass over many catalog nodes learns: the canonical host path of
// each folder it checked (empty for one outside), so that every further
// node costs one step from its parent.
struct afp_node_memo_t {
    std::string root;
    std::unordered_map<uint32_t, std::string> real;
};
// The catalog's path of a node, only while the walk would still accept it:
// a link on the way may have changed since the node was registered.
bool afp_node_path(afp_volume_t *vol, uint32_t cnid, char *out, size_t out_size,
                   afp_node_memo_t *memo = nullptr);
// The host path whose AppleDouble companion holds rel's metadata, relative
// to *dir_out: the object itself (AT_FDCWD), but for the volume root a name
// in the side folder (its descriptor, or -1 once it is no longer the
// volume's), since beside the root is outside the volume.
bool afp_meta_path(const afp_volume_t *vol, const char *rel, char *out, size_t out_size,
                   int *dir_out);

uint32_t afp_parent_id(afp_volume_t *vol, const char *rel);
void afp_volume_touch(afp_volume_t *vol);
int afp_move_tree(const char *source, const char *target);

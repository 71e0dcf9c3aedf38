/*
 * Answers a workstation's search by stepping through the catalog from a cursor, turning each node
 * into a path and host status, testing it against two bound blocks and packing the hits into the
 * reply. A new search first sweeps the catalog and walks the host folders so that unregistered
 * objects get entries; a continued one skips both and must present the current catalog generation.
 * The bounds are parsed once per request, and the same request bitmap then decides which of their
 * fields are compared. The reply carries the new cursor, so a request depends on no earlier one
 * except through the catalog.
 */
#include "core/network/afp_catsearch.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <utility>
#include <vector>

#include "core/network/afp_catalog.h"
#include "core/network/afp_log.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_names.h"
#include "core/network/afp_params.h"
#include "core/network/afp_request.h"
#include "core/network/afp_session.h"
#include "core/network/afp_volume.h"
#include "core/object/log.h"
#include "core/storage/macroman.h"

namespace {

// The reply's fixed part: 16 bytes of catalog position, two 2-byte bitmaps and a 4-byte match
// count make 24; packed entries start here.
constexpr int32_t kHeader = 24;
constexpr int32_t kBounds1 = 35;           // body offset of the first bound block
constexpr uint32_t kRefusedBits = 0xF980;  // bits 7, 8, 11 to 15
constexpr size_t kCatalogNameMax = 256;

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// Both ends are included; a low above high matches nothing.
bool within(uint32_t value, uint32_t low, uint32_t high)
{
    return value >= low && value <= high;
}

// What a new search needs of the catalog: stale entries gone, every host
// object registered.
void prepare_new_search(afp_volume_t *vol)
{
    afp_catalog_sweep(vol->catalog);
    afp_catsearch_index_tree(vol, "", 0);
}

}  // namespace

// The arguments point to array elements, which are themselves string pointers, hence the double
// indirection. Names that differ only in case compare equal at first, so strcmp settles them and
// the order doesn't depend on how qsort treats ties.
int afp_name_order(const void *a, const void *b)
{
    const char *x = *static_cast<const char *const *>(a);
    const char *y = *static_cast<const char *const *>(b);
    int d = afp_name_casecmp(x, y);
    return d ? d : std::strcmp(x, y);
}

namespace {

// One registering walk: the folders on its way down (device and inode), so
// that a link back up is never descended into again, and the entries it may
// still visit.
struct index_walk_t {
    afp_volume_t *vol;
    std::string root;  // the volume's canonical host path
    std::vector<std::pair<dev_t, ino_t>> way;
    uint32_t visits_left;
};

bool on_the_way(const index_walk_t &walk, const struct stat &st)
{
    // Inode numbers are unique only within one file system, so the device must match too. The
    // depth limit keeps this list short enough for a linear scan.
    for (const auto &[dev, ino] : walk.way)
        if (dev == st.st_dev && ino == st.st_ino)
            return true;
    return false;
}

// dir is a relative path, real its canonical host path. False once the
// walk has used up its visits.
bool index_folder(index_walk_t &walk, const char *dir, const std::string &real, int depth)
{
    afp_volume_t *vol = walk.vol;
    // A branch that is too deep or can't be read counts as done, not as a failure: true lets the
    // siblings go on, and false is kept for the used-up budget.
    if (depth > AFP_CATSEARCH_DEPTH_MAX)
        return true;
    char host[AFP_HOST_PATH_MAX];
    if (!afp_host_path(vol, dir, host, sizeof host))
        return true;
    DIR *d = opendir(host);
    if (!d)
        return true;
    // The names are collected and the folder closed before any descent, so the recursion never
    // holds more than one directory open.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
            afp_name_visible(e->d_name))
            names.emplace_back(e->d_name);
    closedir(d);
    // These pointers refer into names, which must not change while order is in use. Sorting makes
    // the order of registration, and what a cut-short walk covers, independent of readdir's order.
    std::vector<const char *> order;
    order.reserve(names.size());
    for (const std::string &n : names)
        order.push_back(n.c_str());
    if (!order.empty())
        std::qsort(order.data(), order.size(), sizeof(const char *), afp_name_order);
    for (const char *name : order) {
        // The budget is tested only when there is another name. With 2 visits left, a folder of
        // two plain files finishes with true, while a third name ends the whole walk. Names
        // skipped below have used a visit as well.
        if (walk.visits_left == 0)
            return false;
        walk.visits_left--;
        char rel[AFP_REL_PATH_MAX];
        // A fresh copy for each name, because afp_name_inside may change it and the next sibling
        // has to start from the folder's own path.
        std::string name_real = real;
        struct stat st;
        if (!afp_path_append(dir, name, rel, sizeof rel) ||
            !afp_name_inside(walk.root, &name_real, name, std::strlen(name)) ||
            !afp_stat_path(vol, rel, &st))
            continue;
        bool is_dir = S_ISDIR(st.st_mode);
        // Registration comes before the loop check: a link back to a folder above still gets its
        // entry, it just isn't descended into.
        afp_catalog_resolve(vol->catalog, rel, true, is_dir);
        if (!is_dir || on_the_way(walk, st))
            continue;
        // Only the current descent is recorded, so a folder reached through two sibling links is
        // walked under both paths.
        walk.way.emplace_back(st.st_dev, st.st_ino);
        bool more = index_folder(walk, rel, name_real, depth + 1);
        walk.way.pop_back();
        if (!more)
            return false;
    }
    return true;
}

}  // namespace

// Returns true also when the arguments or the folder can't be used, since nothing was cut short by
// the limit then. The start folder itself is not registered, only what lies below it.
bool afp_catsearch_index_tree(afp_volume_t *vol, const char *dir, int depth, uint32_t visit_max)
{
    struct stat st;
    std::string real;
    if (!vol || !vol->catalog || !dir || !afp_path_inside(vol, dir, true, &real) ||
        !afp_stat_path(vol, dir, &st))
        return true;
    // The way starts with the folder itself, so a link to it from further down is not followed.
    index_walk_t walk{vol, afp_volume_real_path(vol), {{st.st_dev, st.st_ino}}, visit_max};
    if (index_folder(walk, dir, real, depth))
        return true;
    log_printf(afp_cat(), 1,
               "AFP FPCatSearch: '%s' holds more than %u objects; the search covers the first",
               vol->name, visit_max);
    return false;
}

bool afp_catsearch_read_bounds(const uint8_t *body, int32_t body_length, int32_t offset,
                               uint32_t request_bitmap, bool dir_sizes, afp_search_bounds_t *bounds,
                               int which, int32_t *next_out)
{
    if (!body || !bounds || offset < 0 || offset >= body_length)
        return false;
    *bounds = afp_search_bounds_t{};
    // A block is a length byte, one skipped byte and the parameters; the length leaves out those
    // first two. At offset 35 with length 8 the parameters run from 37 up to 45, where the second
    // block begins.
    const int32_t params = offset + 2;
    const int32_t length = body[offset];
    const int32_t end = params + length;
    if (end > body_length)
        return false;
    int32_t at = params;
    // Parameters lie in ascending bit order without markers, so one wrong size would shift all
    // that follow. Bits 16 and up, such as the partial-name flag, have no parameter.
    for (int bit = 0; bit < 16; bit++) {
        int size = afp_param_size(dir_sizes, bit);
        if (!(request_bitmap & (1u << bit)) || size == 0)
            continue;
        if (at + size > end)
            return false;
        const uint8_t *p = body + at;
        at += size;
        switch (bit) {
        case 0:
            bounds->attributes = afp_get_u16(p);
            break;
        case 1:
            if (which == 1)
                bounds->parent = afp_get_u32(p);
            break;
        case 2:
        case 3:
        case 4:
            bounds->dates[bit - 2] = afp_get_u32(p);
            break;
        case 5:
            std::memcpy(bounds->finder_info, p, 32);
            break;
        case 6: {
            // The parameter is only an offset, counted from the start of the parameters, to a
            // length byte and its characters. With parameters at 37, length 20 and offset 8, a
            // five-character name ends at 51, within the block's end of 57. An offset or name that
            // doesn't fit leaves the name empty without failing the block.
            int32_t name_at = afp_get_u16(p);
            if (which != 1 || name_at == 0 || name_at >= length)
                break;
            const uint8_t *name = body + params + name_at;
            if (params + name_at + 1 + name[0] > end)
                break;
            // If the conversion fails, the raw bytes are kept; at most 255 of them and the
            // terminator fit easily.
            if (!macroman_name_to_utf8(name + 1, name[0], bounds->name, sizeof bounds->name)) {
                std::memcpy(bounds->name, name + 1, name[0]);
                bounds->name[name[0]] = 0;
            }
            break;
        }
        case 9:
            bounds->size = size == 2 ? afp_get_u16(p) : afp_get_u32(p);
            break;
        case 10:
            bounds->rsrc_size = afp_get_u32(p);
            break;
        default:
            break;
        }
    }
    // The next block follows the declared length, not the last parameter read, because names lie
    // behind the parameters.
    if (next_out)
        *next_out = end;
    return true;
}

// All requested criteria must hold, and the first that fails ends the test. Both bounds must come
// from afp_catsearch_read_bounds with this same request bitmap, otherwise fields that were never
// read would be compared as zero.
bool afp_catsearch_match(afp_volume_t *vol, const char *rel, const char *name, bool is_dir,
                         const struct stat *st, uint32_t request_bitmap,
                         const afp_search_bounds_t *s1, const afp_search_bounds_t *s2, bool partial)
{
    char host[AFP_HOST_PATH_MAX], meta_host[AFP_HOST_PATH_MAX];
    int meta_dir = -1;
    if (!vol || !st || !afp_host_path(vol, rel, host, sizeof host) ||
        !afp_meta_path(vol, rel, meta_host, sizeof meta_host, &meta_dir))
        return false;
    afp_meta_t meta;
    afp_finder_info_read_at(meta_dir, meta_host, &meta);
    uint32_t mtime = afp_mac_date(st->st_mtime);
    // The XOR leaves the bits that differ and the mask keeps those that matter: attributes 5
    // against wanted 1 pass under mask 1 but fail under mask 4.
    if ((request_bitmap & 0x0001) &&
        ((afp_object_attributes(host, st, &meta) ^ s1->attributes) & s2->attributes))
        return false;
    if ((request_bitmap & 0x0002) && afp_parent_id(vol, rel) != s1->parent)
        return false;
    // Without stored dates the host's modification time stands in for the creation date, and below
    // the no-backup value for the backup date.
    if ((request_bitmap & 0x0004) &&
        !within(meta.dates_valid ? meta.dates[0] : mtime, s1->dates[0], s2->dates[0]))
        return false;
    if ((request_bitmap & 0x0008) && !within(mtime, s1->dates[1], s2->dates[1]))
        return false;
    if ((request_bitmap & 0x0010) &&
        !within(meta.dates_valid ? meta.dates[2] : AFP_NO_BACKUP_DATE, s1->dates[2], s2->dates[2]))
        return false;
    if (request_bitmap & 0x0020)
        for (int i = 0; i < 32; i++) {
            // An object without Finder info is compared as 32 zero bytes, so it can still match
            // where the wanted bits are zero.
            uint8_t mine = meta.finder_valid ? meta.finder_info[i] : 0;
            if ((mine ^ s1->finder_info[i]) & s2->finder_info[i])
                return false;
        }
    if ((request_bitmap & 0x0040) &&
        !(partial ? afp_name_contains(name, s1->name) : afp_name_casecmp(name, s1->name) == 0))
        return false;
    if (request_bitmap & 0x0200) {
        // A size beyond 32 bits matches no range; cut down, a file of 4 GiB plus 10 bytes would
        // pass as 10.
        uint64_t size = is_dir ? afp_offspring_count(host) : uint64_t(st->st_size);
        if (size > 0xFFFFFFFFu || !within(uint32_t(size), s1->size, s2->size))
            return false;
    }
    // Folders are not tested for a resource fork size, so this criterion never excludes them.
    if ((request_bitmap & 0x0400) && !is_dir) {
        uint64_t size = afp_appledouble_read_at(meta_dir, meta_host);
        if (size > 0xFFFFFFFFu || !within(uint32_t(size), s1->rsrc_size, s2->rsrc_size))
            return false;
    }
    return true;
}

int32_t afp_cmd_cat_search(afp_request_t *r)
{
    // At least 35 bytes are needed, which covers the fixed fields up to the request bitmap at 31
    // to 34; the bounds reader checks the rest.
    if (r->body_length + 1 < 36)
        return AFP_ERR_PARAM;
    const uint8_t *b = r->body;
    uint16_t vol_id = afp_get_u16(b + 1);
    afp_volume_t *vol = afp_volume_by_id(r->session, vol_id);
    if (!vol || !vol->catalog)
        return AFP_ERR_PARAM;
    uint32_t wanted = afp_get_u32(b + 3);
    const uint8_t *position = b + 11;
    uint16_t file_bitmap = afp_get_u16(b + 27), dir_bitmap = afp_get_u16(b + 29);
    uint32_t request_bitmap = afp_get_u32(b + 31);
    // Refuses a search that asks for neither files nor folders, uses a refused bit, names no
    // criterion in the low 16 bits, or tests attributes for files and folders together.
    if ((!file_bitmap && !dir_bitmap) || (request_bitmap & kRefusedBits) ||
        !(request_bitmap & 0xFFFF) || ((request_bitmap & 1) && file_bitmap && dir_bitmap))
        return AFP_ERR_BITMAP;

    uint32_t cursor = 0;
    // A nonzero first word marks a position from an earlier reply, which is written with 1 there.
    // Its cursor only has meaning for the generation it was given with.
    if (afp_get_u16(position) != 0) {
        if (afp_get_u32(position + 4) != afp_catalog_generation(vol->catalog))
            return AFP_ERR_CATALOG_CHANGED;
        cursor = afp_get_u32(position + 8);
    } else {
        prepare_new_search(vol);
    }
    afp_search_bounds_t bounds1, bounds2;
    bool dir_sizes = dir_bitmap != 0;
    int32_t next = 0;
    if (!afp_catsearch_read_bounds(b, r->body_length, kBounds1, request_bitmap, dir_sizes, &bounds1,
                                   1, &next) ||
        !afp_catsearch_read_bounds(b, r->body_length, next, request_bitmap, dir_sizes, &bounds2, 2,
                                   nullptr))
        return AFP_ERR_PARAM;
    bool partial = request_bitmap & AFP_CATSEARCH_PARTIAL;

    int32_t at = kHeader;
    uint32_t found = 0;
    bool exhausted = false;
    afp_node_memo_t inside;
    for (;;) {
        const afp_cnid_entry_t *entry = afp_catalog_next(vol->catalog, cursor);
        if (!entry) {
            exhausted = true;
            break;
        }
        // The entry is copied: registering a parent while packing may move it.
        uint32_t cnid = entry->cnid;
        bool is_dir = entry->is_dir;
        char name[kCatalogNameMax + 1];
        std::snprintf(name, sizeof name, "%s", entry->name ? entry->name : "");
        char rel[AFP_REL_PATH_MAX];
        struct stat st;
        uint16_t bitmap = is_dir ? dir_bitmap : file_bitmap;
        // Skipped nodes move the cursor too, so a later request doesn't examine them again. An
        // empty bitmap means this kind wasn't asked for, and it is tested before the match, which
        // has to read metadata.
        if (cnid == AFP_CNID_ROOT || !afp_name_visible(name) ||
            !afp_node_path(vol, cnid, rel, sizeof rel, &inside) || !afp_stat_path(vol, rel, &st) ||
            !bitmap ||
            !afp_catsearch_match(vol, rel, name, is_dir, &st, request_bitmap, &bounds1, &bounds2,
                                 partial)) {
            cursor = cnid;
            continue;
        }
        // When the entry doesn't fit, cursor and length stay as they were, so the next request
        // begins with this same node.
        int end = afp_pack_entry(is_dir, vol, rel, &st, bitmap, r->reply, at, r->reply_capacity);
        if (end < 0)
            break;
        at = end;
        found++;
        cursor = cnid;
        if (wanted && found >= wanted)
            break;
    }
    // Looks one node ahead, so that a search stopped by its count on the last node reports the end
    // now. After an entry that didn't fit, that node is still ahead and the search stays open.
    if (!exhausted && !afp_catalog_next(vol->catalog, cursor))
        exhausted = true;

    std::memset(r->reply, 0, 16);
    afp_put_u16(r->reply, 1);
    // Read after the loop, so the position reflects whatever packing did to the catalog.
    afp_put_u32(r->reply + 4, afp_catalog_generation(vol->catalog));
    afp_put_u32(r->reply + 8, cursor);
    afp_put_u16(r->reply + 16, file_bitmap);
    afp_put_u16(r->reply + 18, dir_bitmap);
    afp_put_u32(r->reply + 20, found);
    r->reply_length = at;
    log_printf(afp_cat(), 10,
               "AFP FPCatSearch: vol=0x%04X requestBm=0x%08X matches=%u cursor=0x%08X%s", vol_id,
               request_bitmap, found, cursor, exhausted ? " (end)" : "");
    // The end is reported together with the matches found: the reply is complete in both cases.
    return exhausted ? AFP_ERR_EOF : AFP_OK;
}

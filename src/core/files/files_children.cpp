// files.mounts and files.cache: the mount table and the two shared caches
// seen and adjusted through the object tree.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/files/files_internal.h"
#include "core/files/files_job.h"
#include "core/files/mount.h"
#include "core/files/vfs.h"
#include "core/object/object.h"
#include "core/storage/chunk_cache.h"
#include "core/storage/source_cache.h"

namespace {

// The mount id is held in the data pointer itself, as files_mounts_get puts it there, so there is
// no allocation behind a node. Id 0 is a null pointer and still a valid id, so the pointer must
// not be tested for null.
int32_t mount_id_of(obj_node_t *node)
{
    return (int32_t)(intptr_t)obj_data(node);
}

// Serves the mount's attributes, told apart by member->user, whose numbers must agree with
// mount_members: 0 is path, and 5, stale, is the default case. The information is fetched on each
// read, so a node that outlives its mount answers with an error instead of old values.
void get_mount(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    mount_info_t info;
    int32_t id = mount_id_of(node);
    if (!mount_info(id, &info)) {
        *out = val_error("mount %d is gone", id);
        return;
    }
    switch (member->user) {
    case 0:
        *out = val_str(info.path);
        break;
    case 1:
        *out = val_str(info.format ? info.format : "");
        break;
    case 2:
        *out = val_uint(4, info.partitions);
        break;
    case 3:
        *out = val_uint(4, (uint32_t)info.refcount);
        break;
    case 4:
        *out = val_bool(info.busy);
        break;
    default:
        *out = val_bool(info.stale);
        break;
    }
}

void method_unmount(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    mount_info_t info;
    int32_t id = mount_id_of(node);
    if (!mount_info(id, &info)) {
        *out = val_error("unmount: mount %d is gone", id);
        return;
    }
    // The answer is true only for a completed unmount. A busy mount and a real failure both give
    // false, and the printed line tells them apart; in the busy case access is already being
    // refused until the handles close.
    int rc = mount_unmount(info.path);
    if (rc == -EBUSY)
        files_printf("image unmount: %s has live handles; refusing new access until they close\n",
                     info.path);
    else if (rc < 0)
        files_printf("image unmount: %s: %s\n", info.path, std::strerror(-rc));
    else
        files_printf("unmounted %s\n", info.path);
    *out = val_bool(rc == 0);
}

constexpr obj_member_t unmount_member()
{
    obj_member_t m =
        obj_method("unmount", "Drop this cached image mount", nullptr, 0, VK_BOOL, method_unmount);
    m.method_flags = OBJ_METHOD_MUTATE;
    return m;
}

constexpr obj_member_t mount_members[] = {
    obj_attr("path", "Canonical host path of the mounted image file", VK_STRING, 0, get_mount,
             nullptr, 0, 0, VF_PATH),
    obj_attr("format", "Container format: APM, HFS, UFS or raw", VK_STRING, 0, get_mount, nullptr,
             1),
    obj_attr("partitions", "Partitions the mount exposes", VK_UINT, 4, get_mount, nullptr, 2),
    obj_attr("refcount", "Open handles into the mount", VK_UINT, 4, get_mount, nullptr, 3),
    obj_attr("busy",
             "True while the mount refuses service (unmount pending, or the image is attached "
             "writable)",
             VK_BOOL, 1, get_mount, nullptr, 4),
    obj_attr("stale",
             "True once the image file changed: a newer mount serves it, this one only its open "
             "handles",
             VK_BOOL, 1, get_mount, nullptr, 5),
    unmount_member(),
};

const obj_class_t mount_class = {.name = "mount",
                                 .members = mount_members,
                                 .count = sizeof mount_members / sizeof mount_members[0],
                                 .doc = "One cached disk-image mount"};

// Holds the element nodes already made, by mount id, so that a repeated lookup gives the same
// node. files_children_register binds it to the collection.
obj_set_t mounts_set = {&mount_class, "mount"};

// Filter test for mounts_set: a node is kept while its id still names a mount.
bool files_mounts_alive(obj_node_t *node, void *)
{
    mount_info_t info;
    return mount_info(mount_id_of(node), &info);
}

// Checks that the mount exists before looking in the set, so a leftover node for a mount that has
// gone is not returned. Nodes of dead mounts are cleared just before a new one is added, which
// keeps the set from growing as mounts come and go.
obj_node_t *files_mounts_get(obj_node_t *, int id)
{
    mount_info_t info;
    if (id < 0 || !mount_info(id, &info))
        return nullptr;
    if (obj_node_t *node = obj_set_find(&mounts_set, id))
        return node;
    obj_set_filter(&mounts_set, files_mounts_alive, nullptr);
    return obj_set_at(&mounts_set, id, (void *)(intptr_t)id);
}

int files_mounts_next(obj_node_t *, int previous)
{
    // A negative previous marks the start of a walk. Filtering is done there and not at each step,
    // so nodes are not dropped halfway through a walk by this function.
    if (previous < 0)
        obj_set_filter(&mounts_set, files_mounts_alive, nullptr);
    return mount_next_id(previous);
}

void method_find(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = argc > 0 && args[0].kind == VK_STRING ? args[0].s : "";
    char absolute[VFS_PATH_MAX];
    // If the path cannot be resolved, the text is looked up as it was given. A missing or
    // non-string argument is treated as "".
    if (vfs_resolve_path(path, absolute, sizeof absolute, nullptr, nullptr, nullptr) == 0)
        path = absolute;
    *out = val_int(mount_find_id(path));
}

constexpr obj_arg_t find_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Image path"},
};
constexpr const char *find_examples[] = {"files.mounts.find \"/opfs/images/hd/system.img\"",
                                         nullptr};
constexpr obj_member_t mounts_extra[] = {
    obj_method("find", "Index of the mount caching an image path, or -1", find_args, 1, VK_INT,
               method_find, nullptr, find_examples),
};

const obj_collection_desc_t mounts_desc = {
    .collection = {.element_class = &mount_class,
                   .by_index = {.get = files_mounts_get, .next = files_mounts_next}},
    .class_name = "mounts",
    .class_doc = "Cached disk-image mounts, by mount serial",
    .entries_doc = "Cached image mounts, by mount serial",
    .extra_members = mounts_extra,
    .extra_count = 1};

// --- files.cache ---

constexpr uint64_t kMiB = 1048576;

// user selects the limit: 0 is chunk memory, 1 is chunk spill and 2 is image cache memory. The
// shift by 20 turns bytes into whole MiB and rounds down, so 1572864 bytes reads as 1.
void get_limit(value_t *out, obj_node_t *, const obj_member_t *member)
{
    uint64_t memory = 0, spill = 0;
    chunk_cache_get_limits(member->user == 2 ? image_cache_shared() : chunk_cache_shared(), &memory,
                           &spill);
    *out = val_uint(8, (member->user == 1 ? spill : memory) >> 20);
}

// Takes a size in MiB for the limit that member->user selects, and writes to out only on an error.
void set_limit(value_t *out, obj_node_t *, const obj_member_t *member, value_t value)
{
    bool ok = true;
    uint64_t mb = value_to_uint(&value, &ok);
    // The value is released as soon as the number is out of it, so the early returns below have
    // nothing left to free.
    value_free(&value);
    struct range_t {
        uint64_t low, high;
        const char *name;
    };
    // Indexed by member->user, so the rows must stay in the order memory, spill, image. The upper
    // bounds also keep the conversion to bytes within 64 bits: 16777216 MiB is 2^44 bytes. Only
    // spill accepts 0.
    static constexpr range_t ranges[] = {
        {1, 1048576, "memory_mb"}, {0, 16777216, "spill_mb"}, {1, 65536, "image_mb"}};
    const range_t &r = ranges[member->user];
    if (!ok || mb < r.low || mb > r.high) {
        *out = val_error("files.cache.%s: %llu out of range (%llu..%llu)", r.name,
                         (unsigned long long)mb, (unsigned long long)r.low,
                         (unsigned long long)r.high);
        return;
    }
    if (member->user == 2) {
        chunk_cache_set_image_budget(image_cache_shared(), mb * kMiB);
        return;
    }
    // chunk_cache_set_limits takes both limits at once, so the current pair is read first and the
    // one not being set is handed back unchanged. Setting memory_mb to 64 passes 67108864 bytes
    // and the old spill limit.
    chunk_cache_t *cache = chunk_cache_shared();
    uint64_t memory = 0, spill = 0;
    chunk_cache_get_limits(cache, &memory, &spill);
    if (member->user == 0)
        chunk_cache_set_limits(cache, mb * kMiB, spill);
    else
        chunk_cache_set_limits(cache, memory, mb * kMiB);
}

void get_budget(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(8, chunk_cache_budget(image_cache_shared()) >> 20);
}

// Picks the counter by the member's name, not by user. An "image_" prefix selects the image cache
// and is then skipped, so "image_hits" and "hits" read the same field of two caches. Hits include
// those served from spill.
void get_counter(value_t *out, obj_node_t *, const obj_member_t *member)
{
    const char *name = member->name;
    bool image = !std::strncmp(name, "image_", 6);
    if (image)
        name += 6;
    chunk_cache_stats_t s = {};
    chunk_cache_stats(image ? image_cache_shared() : chunk_cache_shared(), &s);
    // Evictions are the fallback for a name that matches nothing above, so a new counter needs its
    // own branch here or it will show evictions.
    uint64_t v = !std::strcmp(name, "memory_bytes")  ? s.memory_bytes
                 : !std::strcmp(name, "spill_bytes") ? s.spill_bytes
                 : !std::strcmp(name, "hits")        ? s.hits + s.spill_hits
                 : !std::strcmp(name, "misses")      ? s.misses
                                                     : s.evictions;
    *out = val_uint(8, v);
}

void get_direct(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(8, source_cache_direct_bytes());
}

// The numbers 0, 1 and 2 on the first three rows index the ranges in set_limit. The counter rows
// have none, because get_counter goes by their names, which therefore cannot be changed here
// alone.
constexpr obj_member_t cache_members[] = {
    obj_attr("memory_mb",
             "Memory the chunk cache may hold, in MiB (decoded chunks of compressed images and "
             "archive members)",
             VK_UINT, 8, get_limit, set_limit, 0),
    obj_attr("spill_mb", "Scratch space evicted chunks may spill to, in MiB; 0 is unbounded",
             VK_UINT, 8, get_limit, set_limit, 1),
    obj_attr("image_mb",
             "Memory, in MiB, for the image cache: every disk image's bytes, raw or decoded from "
             "UDIF, NDIF or QCOW2 (a compressed chunk held whole); never spilled",
             VK_UINT, 8, get_limit, set_limit, 2),
    obj_attr("image_budget_mb",
             "The image budget in force, in MiB: image_mb is sized for 64 KiB chunks and is "
             "raised to hold as many chunks of an image whose chunks are larger (up to 256 MiB)",
             VK_UINT, 8, get_budget),
    obj_attr("memory_bytes", "Bytes of chunks held in memory now", VK_UINT, 8, get_counter),
    obj_attr("spill_bytes", "Bytes of chunks in spill files now", VK_UINT, 8, get_counter),
    obj_attr("hits", "Reads served without decoding again (memory or spill)", VK_UINT, 8,
             get_counter),
    obj_attr("misses", "Reads that needed a chunk fetched", VK_UINT, 8, get_counter),
    obj_attr("evictions", "Chunks pushed out of memory", VK_UINT, 8, get_counter),
    obj_attr("image_memory_bytes", "Bytes of disk-image units held now", VK_UINT, 8, get_counter),
    obj_attr("image_hits", "Disk-image units read from the cache", VK_UINT, 8, get_counter),
    obj_attr("image_misses", "Disk-image units read or decoded from the image", VK_UINT, 8,
             get_counter),
    obj_attr("image_evictions", "Disk-image units dropped for room", VK_UINT, 8, get_counter),
    obj_attr("image_direct_bytes",
             "Bytes of disk images read past the image cache: the plain bytes of reads of a "
             "megabyte or more",
             VK_UINT, 8, get_direct),
};

const obj_class_t cache_class = {
    .name = "cache",
    .members = cache_members,
    .count = sizeof cache_members / sizeof cache_members[0],
    .doc = "The chunk cache that decoded image and archive data is served from: its budgets and "
           "counters"};

}  // namespace

// Adds the mounts collection, the archive node and the cache node under files. If the collection
// cannot be made, the other two are still registered. mounts_set is bound once the collection
// exists, since it needs that node as its owner.
void files_children_register(obj_node_t *files)
{
    if (obj_node_t *mounts = obj_new_collection(&mounts_desc, nullptr, "mounts")) {
        obj_set_label(mounts, "Mounts");
        obj_set_order(mounts, 20);
        obj_attach(files, mounts);
        obj_set_bind(&mounts_set, mounts);
    }
    files_archive_register(files);
    obj_new_child(files, &cache_class, nullptr, "cache", "Cache", 40);
}

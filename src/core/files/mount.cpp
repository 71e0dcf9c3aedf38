// The mount table: 16 slots, least recently used replaced first among
// those without open handles.
#include "core/files/mount.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/files/container.h"
#include "core/files/imagefs.h"
#include "core/files/index_print.h"
#include "core/object/obj_ref.h"
#include "core/storage/image.h"
#include "core/storage/image_format.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

mount_t slots[MOUNT_SLOTS];
uint64_t use_clock;
int32_t next_id;
std::mutex table_lock;

const mount_t *mount_of_id(int32_t id)
{
    for (const mount_t &m : slots)
        if (m.used && m.id == id)
            return &m;
    return nullptr;
}

// Whether the mount reads its file as the file is, for a look at look
// inside it (null: at anything): within the call it was last seen so in, as
// it was; in a later one, where what the look rests on reads as its index
// was read from (the records of the member it names, or of what a folder
// lists: a look at one member costs that member; where the file's times are
// whole seconds, which a rewrite in place may keep with its size, every
// record, since any may have taken the name looked at: read again where the
// kernel told of a change since they last were, or cannot tell), else where
// all the bytes its index was read from read the same (on such a file, not
// at all).
// A mount inside another is so seen only while that one is, in this call or
// by its member's record there, and then by its own records, read through
// that member: the outer record tells nothing of the member's bytes.
bool seen_unchanged(mount_t &m, const char *look)
{
    const uint64_t now = obj_call_serial();
    if (m.line == now)
        return true;
    if (m.outer >= 0) {
        const mount_t *up = mount_of_id(m.outer);
        if (!up || up->stale ||
            (up->line != now &&
             (!m.member || container_vouch(up->container, m.member, now, up->coarse) != 1)))
            return false;
    }
    if (int told = look ? container_vouch(m.container, look, now, m.coarse) : -1; told >= 0)
        return told == 1;
    const bool same = !m.coarse && (!m.print || index_print_unchanged(m.print));
    if (same)
        m.line = now;
    return same;
}

// A mount no longer of its file: dropped, or left stale to the handles open
// into it.
void retire(mount_t &m)
{
    if (m.refcount > 0)
        m.stale = 1;
    else
        mount_drop(&m);
}

// The mount of the file named name, of that identity where both are known,
// for a look at look inside it; -EBUSY for one being unmounted or whose
// file a drive holds; 1 for none.
int reuse(const char *name, const char *identity, const char *look, mount_t **out)
{
    // The name carries the file's size and the second it was changed in: a
    // file rewritten within that second, or another renamed into its place,
    // is told apart by its identity where both are known, and one rewritten
    // in place with its times kept by what its index was read from.
    for (mount_t &m : slots) {
        if (m.used && !m.stale && m.name && !std::strcmp(m.name, name) &&
            (!identity || !m.identity || !std::strcmp(identity, m.identity))) {
            if (m.busy || image_source_in_use(name))
                return -EBUSY;
            if (!seen_unchanged(m, look)) {
                retire(m);
                continue;
            }
            m.stamp = ++use_clock;
            *out = &m;
            return 0;
        }
    }
    return 1;
}

int add(const char *path, source_t *data, source_t *rsrc, const char *identity, int32_t outer,
        const char *look, mount_t **out);

// Whether a mount is made of the host file at path as it stands (st, its
// identity): a path that is the mount's own naming the file of the same
// identity.
bool known_file(const char *path, struct stat *st, char identity[128])
{
    if (stat(path, st) != 0 || !S_ISREG(st->st_mode) ||
        !source_host_stat_identity(st, identity, 128))
        return false;
    bool known = false;
    for (const mount_t &m : slots)
        known = known || (m.used && m.path && m.identity && !std::strcmp(m.path, path) &&
                          !std::strcmp(m.identity, identity));
    return known;
}

}  // namespace

bool mount_file_known(const char *path)
{
    struct stat st;
    char identity[128];
    return known_file(path, &st, identity);
}

// Told by one look at the file: a path that is the mount's own (its real
// path, as it was opened by) naming the file of the same name and identity
// the mount reads, held open since it was made. Paths through a container
// are resolved for each look at a member, and an archive's extraction looks
// at each member a few times: reopening it each time would cost more than
// the rest of the extraction.
int mount_path_looking(const char *path, const char *look, mount_t **out)
{
    struct stat st;
    char identity[128];
    if (!known_file(path, &st, identity))
        return 1;
    char *name = source_host_file_name(path, &st);
    int rc = name ? reuse(name, identity, look, out) : 1;
    std::free(name);
    return rc;
}

int mount_path(const char *path, mount_t **out)
{
    return mount_path_at(path, nullptr, out);
}

int mount_path_at(const char *path, const char *look, mount_t **out)
{
    if (!path || !out)
        return -EINVAL;
    if (int rc = mount_path_looking(path, look, out); rc <= 0)
        return rc;
    char *canonical = realpath(path, nullptr);
    if (!canonical) {
        if (errno == ENOENT)
            return -ENOENT;
        canonical = util_strdup(path);
        if (!canonical)
            return -ENOMEM;
    }
    int error = 0;
    source_t *data = source_open_host_file(canonical, &error);
    if (!data) {
        std::free(canonical);
        return error ? error : -ENOENT;
    }
    // The host's side files: resource forks kept beside the file.
    source_t *rsrc = source_open_local(canonical, SOURCE_FORK_RESOURCE, nullptr);
    char identity[128];
    int rc = add(canonical, data, rsrc,
                 source_host_file_identity(data, identity, sizeof identity) ? identity : nullptr,
                 -1, look, out);
    source_release(data);
    source_release(rsrc);
    std::free(canonical);
    return rc;
}

int mount_add(const char *path, source_t *data, source_t *rsrc, mount_t **out)
{
    return mount_add_identified(path, data, rsrc, nullptr, out);
}

int mount_add_identified(const char *path, source_t *data, source_t *rsrc, const char *identity,
                         mount_t **out)
{
    return add(path, data, rsrc, identity, -1, nullptr, out);
}

int mount_add_inside(const char *path, source_t *data, source_t *rsrc, const mount_t *outer,
                     const char *member, const char *look, mount_t **out)
{
    if (!outer)
        return -EINVAL;
    int rc = add(path, data, rsrc, outer->identity, outer->id, look, out);
    // (Without it, the mount is used again only while the whole of the one
    // it is in is seen unchanged.)
    if (rc == 0 && member && !(*out)->member)
        (*out)->member = util_strdup(member);
    return rc;
}

namespace {

int add(const char *path, source_t *data, source_t *rsrc, const char *identity, int32_t outer,
        const char *look, mount_t **out)
{
    if (!data || !path || !out)
        return -EINVAL;
    const char *name = source_name(data);
    if (int rc = reuse(name, identity, look, out); rc <= 0)
        return rc;
    if (image_source_in_use(name))
        return -EBUSY;
    if (mount_t *old = mount_find_by_path(path); old && !old->busy) {
        if (old->refcount > 0)
            old->stale = 1;
        else
            mount_drop(old);
    }
    // A host file, or a member of one mounted already, is opened through a
    // print of what its index is read from, read again before the mount is
    // used in a later call.
    struct stat st;
    const bool host = source_host_file_stat(data, &st);
    const mount_t *up = outer >= 0 ? mount_of_id(outer) : nullptr;
    const bool inside = up != nullptr, up_coarse = up && up->coarse;
    source_t *print = host || inside ? index_print_recorder(data) : nullptr;
    if ((host || inside) && !print)
        return -ENOMEM;
    // (What is inside a file is as coarsely told as the file.)
    const bool coarse = inside ? up_coarse : host && !st.st_mtim.tv_nsec && !st.st_ctim.tv_nsec;
    // Where the times tell nothing, the kernel's word of the file's changes
    // from before its index is read on may.
    if (coarse && inside)
        index_print_watch_as(print, up->print);
    else if (coarse)
        index_print_watch(print);
    const char *format = nullptr;
    int error = 0;
    auto *c = static_cast<container_t *>(
        image_format_open_image(print ? print : data, rsrc, &format, &error));
    index_print_stop(print);
    if (!c) {
        source_release(print);
        return error ? error : -ENOTDIR;
    }
    mount_t *slot = nullptr;
    for (mount_t &m : slots)
        if (!m.used) {
            slot = &m;
            break;
        }
    if (!slot) {
        for (mount_t &m : slots)
            if (m.refcount == 0 && (!slot || m.stamp < slot->stamp))
                slot = &m;
        if (!slot) {
            container_release(c);
            source_release(print);
            return -ENOSPC;
        }
        mount_drop(slot);
    }
    char *name_copy = util_strdup(name), *path_copy = util_strdup(path);
    char *identity_copy = identity ? util_strdup(identity) : nullptr;
    if (!name_copy || !path_copy || (identity && !identity_copy)) {
        std::free(name_copy);
        std::free(path_copy);
        std::free(identity_copy);
        container_release(c);
        source_release(print);
        return -ENOMEM;
    }
    const char *kind = disk_container_format(c);
    if (!kind)
        kind = archive_container_format(c);
    if (!kind)
        kind = format;
    vfs_entry_t *entries = nullptr;
    size_t count = 0;
    if (container_list_all(c, "", &entries, &count) != 0)
        count = 0;
    std::free(entries);
    std::lock_guard<std::mutex> lock(table_lock);
    std::memset(slot, 0, sizeof *slot);
    slot->used = 1;
    slot->name = name_copy;
    slot->path = path_copy;
    slot->identity = identity_copy;
    slot->container = c;
    slot->format = kind;
    slot->partitions = (uint32_t)count;
    slot->id = next_id++;
    slot->stamp = ++use_clock;
    slot->line = obj_call_serial();
    slot->coarse = coarse;
    slot->outer = outer;
    slot->print = print;
    container_set_print(c, print);
    *out = slot;
    return 0;
}

}  // namespace

mount_t *mount_find_by_path(const char *path)
{
    if (!path)
        return nullptr;
    for (mount_t &m : slots)
        if (m.used && !m.stale && m.path && !std::strcmp(m.path, path))
            return &m;
    char *canonical = realpath(path, nullptr);
    mount_t *found = nullptr;
    if (canonical && std::strcmp(canonical, path) != 0)
        for (mount_t &m : slots)
            if (m.used && !m.stale && m.path && !std::strcmp(m.path, canonical)) {
                found = &m;
                break;
            }
    std::free(canonical);
    return found;
}

size_t mount_known_prefix(const char *path)
{
    size_t best = 0;
    for (const mount_t &m : slots) {
        size_t n = m.used && !m.stale && m.path ? std::strlen(m.path) : 0;
        if (n > 1 && (!best || n < best) && !std::strncmp(m.path, path, n) &&
            (path[n] == '/' || !path[n]))
            best = n;
    }
    return best;
}

void mount_drop(mount_t *m)
{
    if (!m || !m->used)
        return;
    rsrc_cache_drop_mount(m);
    container_release(m->container);
    std::lock_guard<std::mutex> lock(table_lock);
    std::free(m->name);
    std::free(m->path);
    std::free(m->identity);
    std::free(m->member);
    source_release(m->print);
    std::memset(m, 0, sizeof *m);
}

int mount_unmount(const char *path)
{
    mount_t *m = mount_find_by_path(path);
    if (!m)
        return -ENOENT;
    if (m->refcount > 0) {
        m->busy = 1;
        return -EBUSY;
    }
    mount_drop(m);
    return 0;
}

int32_t mount_next_id(int32_t after)
{
    std::lock_guard<std::mutex> lock(table_lock);
    int32_t best = -1;
    for (const mount_t &m : slots)
        if (m.used && m.id > after && (best < 0 || m.id < best))
            best = m.id;
    return best;
}

bool mount_info(int32_t id, mount_info_t *info)
{
    char name[1024] = {};
    {
        std::lock_guard<std::mutex> lock(table_lock);
        const mount_t *found = nullptr;
        for (const mount_t &m : slots)
            if (m.used && m.id == id) {
                found = &m;
                break;
            }
        if (!found)
            return false;
        if (!info)
            return true;
        info->id = found->id;
        std::snprintf(info->path, sizeof info->path, "%s", found->path ? found->path : "");
        info->format = found->format;
        info->partitions = found->partitions;
        info->refcount = found->refcount;
        info->unmount_pending = found->busy;
        info->stale = found->stale;
        std::snprintf(name, sizeof name, "%s", found->name ? found->name : "");
    }
    info->busy = info->unmount_pending ? 1 : image_source_in_use(name);
    return true;
}

int32_t mount_find_id(const char *path)
{
    mount_t *m = mount_find_by_path(path);
    return m ? m->id : -1;
}

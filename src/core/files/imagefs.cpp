// The image backend. Handles count on their mount, so that a mount asked
// to go away (or replaced by a newer one) lives until its last handle closes.
#include "core/files/imagefs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/mount.h"
#include "core/storage/image.h"
#include "core/storage/rsrc.h"
#include "core/storage/source.h"

namespace {

// Paths inside a mounted image are served here, including made-up ones below a file: its Finder
// info under "finf" and its resource fork under "rsrc", as raw bytes or as folders of types and
// resources. Each path call starts in enter, which checks the mount and splits the path, and then
// acts on the view found or on the plain container path. Parsed resource forks live in a small
// cache shared by all mounts. An open handle raises its mount's refcount, and a handle that looks
// into a cached fork also raises that slot's users, so closing must undo both.
constexpr int kCacheSlots = 8;
constexpr uint64_t kRsrcMax = 16u << 20;

// A slot is free when its map is null. Its users count covers open handles only; a pointer got
// from rsrc_cache_get without raising it is good only until the cache is next changed.
rsrc_cache_entry_t cache[kCacheSlots];
// Goes up at each hit and each fill, so the slot with the smallest stamp is the one unused
// longest.
uint64_t cache_clock;

// A path as the backend's operations take it: its components, joined again
// with single slashes, and the view they name (view_rc 0) or not (1).
struct split_t {
    // The parts point into this buffer, so a split_t must not be copied or moved by value. It
    // lives on the heap, and whoever called enter frees it.
    char buffer[VFS_PATH_MAX];
    char *parts[VFS_COMPONENTS_MAX];
    int count;
    char joined[VFS_PATH_MAX];
    imagefs_view_t view;
    int view_rc;
};

bool mount_refuses(mount_t *m)
{
    // Asked on entry and again at every read, since a mount can become busy while a file on it is
    // open.
    return m->busy || image_source_in_use(m->name);
}

// The entry checks shared by stat, opendir, open and open_fork.
int enter(mount_t *m, const char *path, const void *result, split_t **out)
{
    // The result pointer is only tested for null, so callers can pass whatever output pointer they
    // have.
    if (!m || !result)
        return -EINVAL;
    if (mount_refuses(m))
        return -EBUSY;
    if (!path)
        return -EINVAL;
    if (std::strlen(path) >= VFS_PATH_MAX)
        return -ENAMETOOLONG;
    auto *s = static_cast<split_t *>(std::malloc(sizeof(split_t)));
    if (!s)
        return -ENOMEM;
    s->count = vfs_split_path(path, s->buffer, sizeof s->buffer, s->parts, VFS_COMPONENTS_MAX);
    if (s->count < 0) {
        std::free(s);
        return -ENAMETOOLONG;
    }
    // The components still sit in the buffer, cut by NULs.
    size_t n = 0;
    s->joined[0] = 0;
    for (int i = 0; i < s->count; i++) {
        size_t len = std::strlen(s->parts[i]);
        // Counts the slash and leaves a byte for the NUL: with 3 bytes joined and a part of 4, the
        // text needs 3 + 1 + 4 + 1 = 9.
        if (n + (i ? 1 : 0) + len >= sizeof s->joined) {
            std::free(s);
            return -ENAMETOOLONG;
        }
        if (i)
            s->joined[n++] = '/';
        std::memcpy(s->joined + n, s->parts[i], len + 1);
        n += len;
    }
    // 1 means a plain path and is no error; only negative results end the call.
    s->view_rc = imagefs_parse_view(m, s->parts, s->count, &s->view);
    if (s->view_rc < 0) {
        int rc = s->view_rc;
        std::free(s);
        return rc;
    }
    *out = s;
    return 0;
}

bool parse_type(const char *text, uint32_t *type)
{
    return rsrc_type_from_utf8(text, type) == 0;
}

int join(char *const *parts, int count, char *out, size_t size)
{
    size_t n = 0;
    out[0] = 0;
    for (int i = 0; i < count; i++) {
        size_t len = std::strlen(parts[i]);
        if (n + (i ? 1 : 0) + len >= size)
            return -ENAMETOOLONG;
        if (i)
            out[n++] = '/';
        std::memcpy(out + n, parts[i], len + 1);
        n += len;
    }
    return 0;
}

bool rsrc_description(rsrc_map_t *map, uint32_t type, int16_t id, char *text, size_t size,
                      int *length)
{
    const uint8_t *data = nullptr;
    size_t len = 0;
    const char *name = nullptr;
    uint8_t attrs = 0;
    // Fails when the resource is missing or the text cannot be made; *length is written only on
    // success.
    if (rsrc_load(map, type, id, &data, &len, &name, &attrs) != 0)
        return false;
    int n = rsrc_info_json(name, attrs, len, text, size);
    if (n < 0)
        return false;
    *length = n;
    return true;
}

// Kind 0 owns entries and has no cache slot. Kinds 1 and 2 hold a slot through its users count and
// read its map as they go.
struct dir_t {
    int kind;  // 0 container listing, 1 resource types, 2 resources of a type
    mount_t *mount;
    vfs_entry_t *entries;
    size_t count, cursor;
    rsrc_cache_entry_t *cache;
    uint32_t type;
    bool info_pending;
    int16_t pending_id;
    int pending_length;
    bool raw_given;
};

// Kind 1 borrows its bytes from the cached fork and so must keep the slot in use. Kind 2 carries
// its text in the handle and needs no slot.
struct file_t {
    mount_t *mount;
    int kind;  // 0 a source, 1 a resource's bytes, 2 a description text
    source_t *source;
    const uint8_t *bytes;
    size_t length;
    rsrc_cache_entry_t *cache;
    char text[512];
    size_t text_length;
};

void unuse(rsrc_cache_entry_t *e)
{
    if (e && e->users > 0)
        e->users--;
}

void release_mount(mount_t *m)
{
    // At zero the mount is dropped only if it is busy or stale; otherwise it stays for the next
    // open. The caller must not touch m afterwards.
    if (--m->refcount <= 0) {
        m->refcount = 0;
        if (m->busy || m->stale)
            mount_drop(m);
    }
}

void free_cache_entry(rsrc_cache_entry_t *e)
{
    rsrc_map_free(e->map);
    std::free(e->bytes);
    std::free(e->path);
    // Zeroing the slot also clears map, which marks it free.
    std::memset(e, 0, sizeof *e);
}

// A free entry, else the least recently used one without handles, emptied.
rsrc_cache_entry_t *rsrc_cache_slot()
{
    rsrc_cache_entry_t *slot = nullptr;
    for (rsrc_cache_entry_t &e : cache)
        if (!e.map)
            return &e;
    // Slots with users are passed over because handles point into them. With every slot in use the
    // result is null and the new fork cannot be cached.
    for (rsrc_cache_entry_t &e : cache)
        if (e.users == 0 && (!slot || e.stamp < slot->stamp))
            slot = &e;
    if (slot)
        free_cache_entry(slot);
    return slot;
}

}  // namespace

int imagefs_parse_view(mount_t *mount, char *const *c, int n, imagefs_view_t *view)
{
    // A view needs at least a file and the word after it, so a lone "rsrc" is an ordinary name.
    if (n < 2)
        return 1;
    // Tries the words from left to right and takes the first that fits. In
    // Folder/App/rsrc/CODE/1.info the word is at k = 2 with two parts after it, which gives the
    // description of CODE 1 with the prefix Folder/App.
    for (int k = 1; k < n; k++) {
        bool finf = !std::strcmp(c[k], "finf"), rsrc = !std::strcmp(c[k], "rsrc");
        if (!finf && !rsrc)
            continue;
        int a = n - 1 - k;
        // A fresh view for each candidate, so a type or id parsed for a rejected one does not leak
        // into the next.
        imagefs_view_t v = {};
        // "_raw" is compared before the type is parsed, so it always means the whole fork and
        // never a resource type.
        if (finf && a == 0)
            v.kind = IMAGEFS_VIEW_FINF;
        else if (rsrc && a == 0)
            v.kind = IMAGEFS_VIEW_RSRC;
        else if (rsrc && a == 1 && !std::strcmp(c[k + 1], "_raw"))
            v.kind = IMAGEFS_VIEW_RAW;
        else if (rsrc && a == 1 && parse_type(c[k + 1], &v.type))
            v.kind = IMAGEFS_VIEW_TYPE;
        else if (rsrc && a == 2 && parse_type(c[k + 1], &v.type)) {
            const char *last = c[k + 2];
            size_t len = std::strlen(last);
            // At least one character must precede the 5 of ".info". Ids longer than 31 characters
            // would not fit the buffer with their NUL and leave the kind unset.
            if (len >= 6 && !std::strcmp(last + len - 5, ".info")) {
                char id[32];
                if (len - 5 <= 31) {
                    std::memcpy(id, last, len - 5);
                    id[len - 5] = 0;
                    if (rsrc_parse_id(id, &v.id) == 0)
                        v.kind = IMAGEFS_VIEW_INFO;
                }
            } else if (rsrc_parse_id(last, &v.id) == 0) {
                v.kind = IMAGEFS_VIEW_RESOURCE;
            }
        }
        if (!v.kind)
            continue;
        if (join(c, k, v.prefix, sizeof v.prefix) != 0)
            return -ENAMETOOLONG;
        // The part before the word must be an existing file. A real folder that contains something
        // named "rsrc" is therefore reached as itself, and the search goes on to later words.
        if (container_stat(mount->container, v.prefix, &v.entry) != 0 || v.entry.is_dir)
            continue;
        *view = v;
        return 0;
    }
    return 1;
}

rsrc_cache_entry_t *rsrc_cache_get(mount_t *mount, const char *path, const vfs_entry_t *entry)
{
    // Null stands for an empty fork as well as for a failure, so callers test rsrc_length first to
    // tell -ENOENT from -EIO.
    if (!entry || entry->rsrc_length == 0)
        return nullptr;
    // A hit is decided by mount and path alone, so a mount's entries must be dropped before its
    // address can serve another mount.
    for (rsrc_cache_entry_t &e : cache)
        if (e.map && e.mount == mount && !std::strcmp(e.path, path)) {
            e.stamp = ++cache_clock;
            return &e;
        }
    // Larger forks are not parsed, but their "_raw" file still opens, as that path does not use
    // the cache.
    if (entry->rsrc_length > kRsrcMax)
        return nullptr;
    source_t *fork = container_open_member(mount->container, path, 1, nullptr);
    uint8_t *bytes = nullptr;
    size_t length = 0;
    int rc = fork ? source_read_all(fork, kRsrcMax, &bytes, &length) : -ENOENT;
    source_release(fork);
    // A fork that yields fewer or more bytes than its entry states is refused instead of being
    // parsed in part.
    if (rc != 0 || length != entry->rsrc_length) {
        std::free(bytes);
        return nullptr;
    }
    rsrc_map_t *map = rsrc_parse(bytes, length, nullptr);
    char *copy = map ? strdup(path) : nullptr;
    rsrc_cache_entry_t *slot = rsrc_cache_slot();
    // The three results are checked together so that one branch frees whatever was made. On
    // success the slot takes over copy, bytes and map.
    if (!map || !copy || !slot) {
        rsrc_map_free(map);
        std::free(bytes);
        std::free(copy);
        return nullptr;
    }
    *slot = {mount, copy, bytes, length, map, ++cache_clock, 0};
    // Handed out with users still 0: a caller that keeps it in a handle must raise the count
    // before the cache is used again.
    return slot;
}

// Users are not looked at, so the mount's handles must be closed before this is called.
void rsrc_cache_drop_mount(mount_t *mount)
{
    for (rsrc_cache_entry_t &e : cache)
        if (e.map && e.mount == mount)
            free_cache_entry(&e);
}

int imagefs_stat(void *context, const char *path, vfs_stat_t *out)
{
    auto *m = static_cast<mount_t *>(context);
    split_t *s = nullptr;
    int rc = enter(m, path, out, &s);
    if (rc < 0)
        return rc;
    std::memset(out, 0, sizeof *out);
    out->in_image = 1;
    imagefs_view_t *v = &s->view;
    if (s->view_rc == 0) {
        out->type = VFS_TYPE_FILE;
        // Raw and Finder info are answered from the entry alone, ahead of the empty-fork test, so
        // "_raw" of a file without resources exists with size 0.
        if (v->kind == IMAGEFS_VIEW_RAW) {
            out->size = v->entry.rsrc_length;
        } else if (v->kind == IMAGEFS_VIEW_FINF) {
            if (v->entry.has_finder_info)
                out->size = 32;
            else
                rc = -ENOENT;
        } else if (!v->entry.rsrc_length) {
            rc = -ENOENT;
        } else if (v->kind == IMAGEFS_VIEW_RSRC) {
            out->type = VFS_TYPE_DIR;
        } else if (rsrc_cache_entry_t *e = rsrc_cache_get(m, v->prefix, &v->entry); !e) {
            // An empty fork was ruled out above, so null here means the fork could not be loaded
            // or parsed.
            rc = -EIO;
        } else if (v->kind == IMAGEFS_VIEW_TYPE) {
            if (rsrc_count_of_type(e->map, v->type))
                out->type = VFS_TYPE_DIR;
            else
                rc = -ENOENT;
        } else {
            const uint8_t *data = nullptr;
            size_t len = 0;
            char text[512];
            int tlen = 0;
            // A description's size is found by making the text, in a buffer as large as the one
            // imagefs_open uses, so both agree on what fits.
            if (rsrc_load(e->map, v->type, v->id, &data, &len, nullptr, nullptr) != 0)
                rc = -ENOENT;
            else if (v->kind == IMAGEFS_VIEW_RESOURCE)
                out->size = len;
            else if (rsrc_description(e->map, v->type, v->id, text, sizeof text, &tlen))
                out->size = (uint64_t)tlen;
            else
                rc = -EIO;
        }
    } else {
        vfs_entry_t e;
        rc = container_stat(m->container, s->joined, &e);
        if (rc == 0) {
            out->type = e.is_dir ? VFS_TYPE_DIR : VFS_TYPE_FILE;
            out->size = e.is_dir ? 0 : e.data_length;
            out->mtime = e.mtime;
        }
    }
    std::free(s);
    return rc;
}

int imagefs_opendir(void *context, const char *path, void **handle)
{
    auto *m = static_cast<mount_t *>(context);
    split_t *s = nullptr;
    int rc = enter(m, path, handle, &s);
    if (rc < 0)
        return rc;
    imagefs_view_t *v = &s->view;
    auto *d = static_cast<dir_t *>(std::calloc(1, sizeof(dir_t)));
    if (!d) {
        rc = -ENOMEM;
    } else if (s->view_rc == 0 && (v->kind == IMAGEFS_VIEW_RSRC || v->kind == IMAGEFS_VIEW_TYPE)) {
        rsrc_cache_entry_t *e = nullptr;
        if (!v->entry.rsrc_length)
            rc = -ENOENT;
        else if (!(e = rsrc_cache_get(m, v->prefix, &v->entry)))
            rc = -EIO;
        else if (v->kind == IMAGEFS_VIEW_TYPE && !rsrc_count_of_type(e->map, v->type))
            rc = -ENOENT;
        if (rc == 0) {
            d->kind = v->kind == IMAGEFS_VIEW_RSRC ? 1 : 2;
            d->cache = e;
            d->type = v->type;
            // Keeps the slot from being reused while the listing is open; imagefs_closedir gives
            // it back.
            e->users++;
        }
    } else {
        rc = container_list_all(m->container, s->joined, &d->entries, &d->count);
    }
    std::free(s);
    if (rc < 0) {
        std::free(d);
        return rc;
    }
    d->mount = m;
    // Counted only once the handle is complete, so the failure path has no count to undo.
    m->refcount++;
    *handle = d;
    return 0;
}

int imagefs_readdir(void *handle, vfs_dirent_t *out)
{
    auto *d = static_cast<dir_t *>(handle);
    if (!d || !out)
        return -EINVAL;
    std::memset(out, 0, sizeof *out);
    out->in_image = 1;
    out->stat_valid = 1;
    // Must return before the map is fetched below, since a container listing has no cache slot.
    if (d->kind == 0) {
        if (d->cursor >= d->count)
            return 0;
        const vfs_entry_t &e = d->entries[d->cursor++];
        std::snprintf(out->name, sizeof out->name, "%s", e.name);
        out->type = e.is_dir ? VFS_TYPE_DIR : VFS_TYPE_FILE;
        out->size = e.is_dir ? 0 : e.data_length;
        out->mtime = e.mtime;
        return 1;
    }
    rsrc_map_t *map = d->cache->map;
    if (d->kind == 1) {
        // All types come first, then "_raw" exactly once, with raw_given remembering that it was
        // listed.
        if (d->cursor < rsrc_type_count(map)) {
            rsrc_type_to_utf8(rsrc_type_at(map, d->cursor++)->code, out->name, sizeof out->name);
            out->type = VFS_TYPE_DIR;
            return 1;
        }
        if (d->raw_given)
            return 0;
        d->raw_given = true;
        std::snprintf(out->name, sizeof out->name, "_raw");
        out->type = VFS_TYPE_FILE;
        return 1;
    }
    if (d->kind != 2)
        return -EINVAL;
    char id[16];
    // Each resource yields two names, such as "128" and then "128.info". The pending one is given
    // before the cursor is tested, or the last resource would lose its description.
    if (d->info_pending) {
        d->info_pending = false;
        rsrc_format_id(d->pending_id, id, sizeof id);
        std::snprintf(out->name, sizeof out->name, "%s.info", id);
        out->type = VFS_TYPE_FILE;
        out->size = (uint64_t)d->pending_length;
        return 1;
    }
    if (d->cursor >= rsrc_count_of_type(map, d->type))
        return 0;
    int16_t rid = rsrc_id_at(map, d->type, d->cursor++);
    const uint8_t *data = nullptr;
    size_t len = 0;
    if (rsrc_load(map, d->type, rid, &data, &len, nullptr, nullptr) != 0)
        return -EIO;
    char text[512];
    int tlen = 0;
    // A description that cannot be made does not stop the listing; its file is shown with size 0.
    if (!rsrc_description(map, d->type, rid, text, sizeof text, &tlen))
        tlen = 0;
    rsrc_format_id(rid, id, sizeof id);
    std::snprintf(out->name, sizeof out->name, "%s", id);
    out->type = VFS_TYPE_FILE;
    out->size = len;
    d->info_pending = true;
    d->pending_id = rid;
    d->pending_length = tlen;
    return 1;
}

void imagefs_closedir(void *handle)
{
    auto *d = static_cast<dir_t *>(handle);
    if (!d)
        return;
    // calloc left whichever of cache and entries this kind does not use null, so both lines suit
    // every kind. The mount goes last because releasing it may drop it.
    unuse(d->cache);
    std::free(d->entries);
    mount_t *m = d->mount;
    std::free(d);
    release_mount(m);
}

int imagefs_open(void *context, const char *path, void **handle)
{
    auto *m = static_cast<mount_t *>(context);
    split_t *s = nullptr;
    int rc = enter(m, path, handle, &s);
    if (rc < 0)
        return rc;
    imagefs_view_t *v = &s->view;
    int view = s->view_rc;
    auto *f = static_cast<file_t *>(std::calloc(1, sizeof(file_t)));
    if (!f)
        rc = -ENOMEM;
    else if (!s->count)
        rc = -EISDIR;
    else if (view == 0 && (v->kind == IMAGEFS_VIEW_RSRC || v->kind == IMAGEFS_VIEW_TYPE))
        rc = -EISDIR;
    else if (view == 0 && (v->kind == IMAGEFS_VIEW_FINF || v->kind == IMAGEFS_VIEW_RAW)) {
        int error = 0;
        // The container's fork numbers are 0 for data, 1 for resources and 2 for Finder info.
        f->source = container_open_member(m->container, v->prefix,
                                          v->kind == IMAGEFS_VIEW_FINF ? 2 : 1, &error);
        // An empty resource fork may have no member to open; an empty memory source keeps "_raw"
        // openable, as imagefs_stat promises with size 0.
        if (!f->source && v->kind == IMAGEFS_VIEW_RAW && !v->entry.rsrc_length)
            f->source = source_new_memory(nullptr, 0, false, "empty");
        if (!f->source)
            rc = error ? error : -ENOENT;
    } else if (view == 0) {
        rsrc_cache_entry_t *e = nullptr;
        const uint8_t *data = nullptr;
        size_t len = 0;
        if (!v->entry.rsrc_length)
            rc = -ENOENT;
        else if (!(e = rsrc_cache_get(m, v->prefix, &v->entry)))
            rc = -EIO;
        else if (rsrc_load(e->map, v->type, v->id, &data, &len, nullptr, nullptr) != 0)
            rc = -ENOENT;
        else if (v->kind == IMAGEFS_VIEW_RESOURCE) {
            f->kind = 1;
            f->bytes = data;
            f->length = len;
            f->cache = e;
            // The bytes belong to the cached fork, so the slot must stay until imagefs_close.
            e->users++;
        } else {
            int tlen = 0;
            if (!rsrc_description(e->map, v->type, v->id, f->text, sizeof f->text, &tlen))
                rc = -EIO;
            // The text now lives in the handle, so the slot's users count is left alone.
            f->kind = 2;
            f->text_length = (size_t)tlen;
        }
    } else {
        int error = 0;
        f->source = container_open_member(m->container, s->joined, 0, &error);
        if (!f->source)
            rc = error ? error : -ENOENT;
    }
    std::free(s);
    if (rc < 0) {
        // f is null when its allocation failed. Otherwise unset fields are still null from calloc
        // and unuse ignores a null slot.
        if (f) {
            unuse(f->cache);
            source_release(f->source);
        }
        std::free(f);
        return rc;
    }
    f->mount = m;
    m->refcount++;
    *handle = f;
    return 0;
}

int imagefs_pread(void *handle, int64_t offset, void *buffer, size_t length, size_t *count)
{
    auto *f = static_cast<file_t *>(handle);
    if (!f || !buffer)
        return -EINVAL;
    if (offset < 0)
        return -EINVAL;
    if (mount_refuses(f->mount))
        return -EBUSY;
    size_t got = 0;
    if (f->kind == 1 || f->kind == 2) {
        const uint8_t *bytes = f->kind == 1 ? f->bytes : reinterpret_cast<uint8_t *>(f->text);
        size_t total = f->kind == 1 ? f->length : f->text_length;
        // At or past the end nothing is copied and the call succeeds with 0 bytes. With 100 bytes
        // in all, asking for 64 at offset 90 gives 10.
        if ((uint64_t)offset < total) {
            got = total - (size_t)offset < length ? total - (size_t)offset : length;
            std::memcpy(buffer, bytes + offset, got);
        }
    } else {
        // One call may return less than asked, so this goes on until the buffer is full or the
        // source reports its end with 0. An error is returned without setting *count, even if some
        // bytes had arrived.
        while (got < length) {
            int64_t n = source_read_some(f->source, (uint64_t)offset + got,
                                         static_cast<uint8_t *>(buffer) + got, length - got);
            if (n < 0)
                return (int)n;
            if (n == 0)
                break;
            got += (size_t)n;
        }
    }
    if (count)
        *count = got;
    return 0;
}

void imagefs_close(void *handle)
{
    auto *f = static_cast<file_t *>(handle);
    if (!f)
        return;
    unuse(f->cache);
    source_release(f->source);
    mount_t *m = f->mount;
    std::free(f);
    // Comes last, after the slot and source are given up, because it may drop the mount.
    release_mount(m);
}

source_t *imagefs_open_fork(mount_t *m, const char *path, int fork, int *error)
{
    int local = 0;
    if (!error)
        error = &local;
    *error = 0;
    split_t *s = nullptr;
    // error doubles as the non-null result pointer that enter insists on; nothing is stored
    // through it there.
    int rc = enter(m, path, error, &s);
    if (rc < 0) {
        *error = rc;
        return nullptr;
    }
    if (!s->count) {
        std::free(s);
        *error = -EISDIR;
        return nullptr;
    }
    imagefs_view_t *v = &s->view;
    source_t *out = nullptr;
    // Only fork 0 of the Finder info and raw views is translated to the file's own member.
    // Everything else, other views included, is opened by its joined path with the fork asked for.
    if (s->view_rc == 0 && fork == 0 &&
        (v->kind == IMAGEFS_VIEW_FINF || v->kind == IMAGEFS_VIEW_RAW))
        out = container_open_member(m->container, v->prefix, v->kind == IMAGEFS_VIEW_FINF ? 2 : 1,
                                    error);
    else
        out = container_open_member(m->container, s->joined, fork, error);
    // Makes sure a null result always comes with an error, even if the container gave none.
    if (!out && !*error)
        *error = -ENOENT;
    std::free(s);
    return out;
}

// The slots are positional and must follow the order of vfs_ops_t; a null one is an operation this
// backend does not supply.
const vfs_ops_t imagefs_ops = {"image",          1,
                               imagefs_stat,     nullptr,
                               imagefs_opendir,  imagefs_readdir,
                               imagefs_closedir, imagefs_open,
                               imagefs_pread,    imagefs_close,
                               nullptr,          nullptr,
                               nullptr};

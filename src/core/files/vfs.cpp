// Shell paths: normalisation against the current directory, and resolution
// through the container files a path runs through.
#include "core/files/vfs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/bgjob.h"
#include "core/files/container.h"
#include "core/files/held_bits.h"
#include "core/files/imagefs.h"
#include "core/files/mount.h"
#include "core/files/vfs_host.h"
#include "core/storage/host_path.h"
#include "core/storage/image.h"
#include "core/storage/image_export.h"
#include "core/storage/image_format.h"
#include "core/storage/output_door.h"
#include "core/storage/source.h"

namespace {

constexpr int kNestMax = 16;
constexpr uint64_t kStreamContainerMax = 64ull << 20;

char cwd[VFS_PATH_MAX];

// Appends the components of text to out (length *n, *parts components).
int normalise_onto(const char *text, char *out, size_t size, size_t *n, int *parts)
{
    const char *p = text;
    while (*p) {
        while (*p == '/')
            p++;
        if (!*p)
            break;
        const char *end = std::strchr(p, '/');
        size_t len = end ? (size_t)(end - p) : std::strlen(p);
        if (len == 1 && p[0] == '.') {
        } else if (len == 2 && p[0] == '.' && p[1] == '.') {
            if (*parts > 0) {
                while (*n > 0 && out[*n - 1] != '/')
                    (*n)--;
                if (*n > 0)
                    (*n)--;
                (*parts)--;
            }
        } else {
            if (*parts >= VFS_COMPONENTS_MAX || *n + 1 + len >= size)
                return -ENAMETOOLONG;
            out[(*n)++] = '/';
            std::memcpy(out + *n, p, len);
            *n += len;
            (*parts)++;
        }
        p += len;
    }
    out[*n] = 0;
    return 0;
}

bool is_view_marker(const char *p, size_t len)
{
    return len == 4 && (!std::strncmp(p, "rsrc", 4) || !std::strncmp(p, "finf", 4));
}

// The component starting at p (after any slashes) is a view marker.
bool next_is_view(const char *p)
{
    while (*p == '/')
        p++;
    const char *end = std::strchr(p, '/');
    return is_view_marker(p, end ? (size_t)(end - p) : std::strlen(p));
}

bool has_view_component(const char *path)
{
    for (const char *p = path; *p;) {
        while (*p == '/')
            p++;
        const char *end = std::strchr(p, '/');
        size_t len = end ? (size_t)(end - p) : std::strlen(p);
        if (is_view_marker(p, len))
            return true;
        p += len;
    }
    return false;
}

// The mount of the file at inner in mount (the shell path's first length
// bytes), for a look at what follows them.
int mount_nested(mount_t *mount, const char *inner, const char *shell, size_t length, mount_t **out)
{
    int error = 0;
    source_t *data = imagefs_open_fork(mount, inner, 0, &error);
    if (!data)
        return error ? error : -ENOENT;
    source_t *rsrc = imagefs_open_fork(mount, inner, 1, nullptr);
    char key[VFS_PATH_MAX];
    std::snprintf(key, sizeof key, "%.*s", (int)length, shell);
    int rc = mount_add_inside(key, data, rsrc, mount, inner, shell + length, out);
    source_release(data);
    source_release(rsrc);
    return rc;
}

}  // namespace

int vfs_make_absolute(const char *path, char *out, size_t size)
{
    if (!out || size < 2)
        return -ENAMETOOLONG;
    if (!path)
        path = "";
    size_t n = 0;
    int parts = 0;
    int rc = 0;
    if (path[0] != '/')
        rc = normalise_onto(vfs_getcwd(), out, size, &n, &parts);
    if (rc == 0)
        rc = normalise_onto(path, out, size, &n, &parts);
    if (rc < 0)
        return rc;
    if (n == 0) {
        out[0] = '/';
        out[1] = 0;
    }
    return 0;
}

int vfs_make_absolute_entry(const char *path, char *out, size_t size)
{
    int rc = vfs_make_absolute(path, out, size);
    if (rc < 0 || !path)
        return rc;
    size_t end = 0, start = host_path::last_name(path, &end);
    size_t last = end - start;
    const char *ending = "";
    if ((last == 1 || last == 2) && !std::strncmp(path + start, "..", last))
        ending = "/.";
    else if (last && path[end])
        ending = "/";
    size_t n = std::strlen(out);
    if (n == 1)
        n = 0;  // the root: "/." or "/"
    if (n + std::strlen(ending) + 1 > size)
        return -ENAMETOOLONG;
    if (*ending)
        std::strcpy(out + n, ending);
    return 0;
}

int vfs_resolve(const char *path, char *out, size_t out_size, const vfs_ops_t **ops_out,
                mount_t **mount_out, const char **inner_out, int want_dir)
{
    if (!path || !out || !out_size)
        return -EINVAL;
    // Paths may be opened before the files object exists (a host's media
    // preparation): the containers must be known by then.
    vfs_init();
    char a[VFS_PATH_MAX];
    int rc = vfs_make_absolute(path, a, sizeof a);
    if (rc < 0)
        return rc;
    size_t len = std::strlen(a);
    if (len >= out_size)
        return -ENAMETOOLONG;
    mount_t *mount = nullptr;
    size_t prefix = 0;
    vfs_stat_t st;
    // A file the path runs through that is mounted already is looked at
    // first: where it is that file still, unchanged, the walk from the root
    // would stop there (the folders above it lead to it), and each member of an
    // archive being extracted is resolved a few times (the archive itself
    // too: the walk finds no file above it). Anything else, the walk meets
    // and tells.
    bool walked = false;
    if (size_t known = mount_known_prefix(a); known && known < VFS_PATH_MAX) {
        char head[VFS_PATH_MAX];
        std::memcpy(head, a, known);
        head[known] = 0;
        // (A look at the file itself needs nothing of what is inside it.)
        mount_t *found = nullptr;
        if (known == len && !want_dir && mount_file_known(head)) {
            walked = true;
        } else if (mount_path_looking(head, a + known, &found) == 0 && known == len) {
            walked = true;
        } else if (found) {
            mount = found;
            prefix = known;
        }
    }
    // Where the kernel reaches the folder the path ends in as a folder,
    // every name above it is one too, and none is a file a mount rests on:
    // one look in place of one a name (a folder's copy resolves each of its
    // entries several times).
    if (!mount && !walked) {
        const char *last = std::strrchr(a, '/');
        size_t end = last ? size_t(last - a) : 0;
        while (end > 0 && a[end - 1] == '/')
            end--;
        if (end > 0 && end < VFS_PATH_MAX) {
            char head[VFS_PATH_MAX];
            std::memcpy(head, a, end);
            head[end] = 0;
            walked = hostfs_stat(nullptr, head, &st) == 0 && st.type == VFS_TYPE_DIR;
        }
    }
    for (size_t i = 1; i < len && !mount && !walked; i++) {
        if (a[i] != '/')
            continue;
        if (i >= VFS_PATH_MAX)
            break;
        char head[VFS_PATH_MAX];
        std::memcpy(head, a, i);
        head[i] = 0;
        rc = hostfs_stat(nullptr, head, &st);
        if (rc == -ENOENT)
            break;
        if (rc == -EINVAL)
            return -ENOTDIR;
        if (rc < 0)
            return rc;
        if (st.type == VFS_TYPE_FILE) {
            rc = mount_path_at(head, a + i, &mount);
            if (rc == -ENOTDIR || rc == -ENOENT)
                return -ENOTDIR;
            if (rc < 0)
                return rc;
            prefix = i;
        }
    }
    if (want_dir && !mount && hostfs_stat(nullptr, a, &st) == 0 && st.type == VFS_TYPE_FILE) {
        rc = mount_path_at(a, "", &mount);
        if (rc == 0)
            prefix = len;
        else if (rc != -ENOTDIR && rc != -ENOENT)
            return rc;
        else
            mount = nullptr;
    }
    for (int level = 0; mount && level < kNestMax; level++) {
        const char *r = a + prefix;
        size_t rlen = len - prefix;
        if (rlen < 2)
            break;
        size_t candidate = 0;
        for (size_t j = 1; j < rlen && !candidate; j++) {
            if (r[j] != '/')
                continue;
            if (j >= VFS_PATH_MAX)
                break;
            char head[VFS_PATH_MAX];
            std::memcpy(head, r, j);
            head[j] = 0;
            if (imagefs_stat(mount, head, &st) == 0 && st.type == VFS_TYPE_FILE)
                candidate = j;
        }
        if (!candidate || next_is_view(r + candidate))
            break;
        char head[VFS_PATH_MAX];
        std::memcpy(head, r, candidate);
        head[candidate] = 0;
        mount_t *inner = nullptr;
        rc = mount_nested(mount, head, a, prefix + candidate, &inner);
        if (rc == -ENOENT)
            return -ENOTDIR;
        if (rc < 0)
            return rc;
        mount = inner;
        prefix += candidate;
    }
    if (want_dir && mount) {
        const char *r = a + prefix;
        if (r[0] == '/' && r[1] && !has_view_component(r) && imagefs_stat(mount, r, &st) == 0 &&
            st.type == VFS_TYPE_FILE) {
            mount_t *inner = nullptr;
            if (mount_nested(mount, r, a, len, &inner) == 0) {
                mount = inner;
                prefix = len;
            }
        }
    }
    std::memcpy(out, a, len + 1);
    if (ops_out)
        *ops_out = mount ? &imagefs_ops : &hostfs_vfs_ops;
    if (mount_out)
        *mount_out = mount;
    if (inner_out)
        *inner_out = mount ? out + prefix : out;
    return 0;
}

int vfs_resolve_path(const char *path, char *out, size_t out_size, const vfs_ops_t **ops,
                     mount_t **mount, const char **inner)
{
    return vfs_resolve(path, out, out_size, ops, mount, inner, 0);
}

namespace {

// A resolved path with its backend, mount and inner path.
struct resolved_t {
    char path[VFS_PATH_MAX];
    const vfs_ops_t *ops;
    mount_t *mount;
    const char *inner;
};

int resolve(const char *path, int want_dir, resolved_t *r)
{
    return vfs_resolve(path, r->path, sizeof r->path, &r->ops, &r->mount, &r->inner, want_dir);
}

// Paths in a container through the image backend, host paths on the host.
source_t *open_fork(resolved_t *r, int fork, int *error)
{
    if (r->mount)
        return imagefs_open_fork(r->mount, r->inner, fork, error);
    return source_open_local(r->path, fork, error);
}

}  // namespace

int vfs_stat(const char *path, vfs_stat_t *out)
{
    resolved_t r;
    int rc = resolve(path, 0, &r);
    return rc < 0 ? rc : r.ops->stat(r.mount, r.inner, out);
}

int vfs_open(const char *path, void **handle, const vfs_ops_t **ops_out)
{
    resolved_t r;
    int rc = resolve(path, 0, &r);
    if (rc == 0)
        rc = r.ops->open(r.mount, r.inner, handle);
    if (rc == 0 && ops_out)
        *ops_out = r.ops;
    return rc;
}

int vfs_opendir(const char *path, void **handle, const vfs_ops_t **ops_out)
{
    resolved_t r;
    int rc = resolve(path, 1, &r);
    if (rc == 0)
        rc = r.ops->opendir(r.mount, r.inner, handle);
    if (rc == 0 && ops_out)
        *ops_out = r.ops;
    return rc;
}

int vfs_mkdir(const char *path)
{
    resolved_t r;
    int rc = resolve(path, 0, &r);
    if (rc < 0)
        return rc;
    if ((r.ops->flags & 1) || !r.ops->mkdir)
        return -EROFS;
    return r.ops->mkdir(r.mount, r.inner);
}

const char *vfs_getcwd(void)
{
    if (!cwd[0] && !getcwd(cwd, sizeof cwd))
        std::snprintf(cwd, sizeof cwd, "/");
    return cwd;
}

int vfs_chdir(const char *path)
{
    if (!path)
        return -EINVAL;
    char a[VFS_PATH_MAX];
    int rc = vfs_make_absolute(path, a, sizeof a);
    if (rc < 0)
        return rc;
    resolved_t r;
    rc = resolve(a, 0, &r);
    if (rc < 0)
        return rc;
    vfs_stat_t st;
    rc = r.ops->stat(r.mount, r.inner, &st);
    if (rc < 0)
        return rc;
    if (!(st.type & VFS_TYPE_DIR))
        return -ENOTDIR;
    std::memcpy(cwd, a, std::strlen(a) + 1);
    return 0;
}

source_t *vfs_open_source(const char *path, int fork, int *error)
{
    int local = 0;
    if (!error)
        error = &local;
    *error = 0;
    resolved_t r;
    int rc = resolve(path, 0, &r);
    if (rc < 0) {
        *error = rc;
        return nullptr;
    }
    return open_fork(&r, fork, error);
}

source_t *vfs_source_opener(const char *path, int fork, int *error)
{
    return vfs_open_source(path, fork, error);
}

void vfs_init(void)
{
    static bool done;
    if (done)
        return;
    done = true;
    vfs_register_formats();
    source_set_open_hook(vfs_source_opener);
}

bool vfs_path_is_container(const char *path)
{
    source_t *data = vfs_open_source(path, 0, nullptr);
    if (!data)
        return false;
    if (source_compression(data) >= 2 && source_size(data) > kStreamContainerMax) {
        source_release(data);
        return false;
    }
    source_t *rsrc = vfs_open_source(path, 1, nullptr);
    bool yes = image_format_is_container(data, rsrc);
    source_release(data);
    source_release(rsrc);
    return yes;
}

bool vfs_path_has_fork_view(const char *path)
{
    return path && has_view_component(path);
}

int vfs_split_path(const char *path, char *buffer, size_t size, char **components, int max)
{
    if (!path || !buffer)
        return -EINVAL;
    size_t n = std::strlen(path);
    if (n >= size)
        return -ENAMETOOLONG;
    std::memcpy(buffer, path, n + 1);
    int count = 0;
    for (char *p = buffer; *p;) {
        while (*p == '/')
            *p++ = 0;
        if (!*p)
            break;
        if (count >= max)
            return -ENAMETOOLONG;
        components[count++] = p;
        while (*p && *p != '/')
            p++;
    }
    return count;
}

int export_raw(const char *src, const char *dst, char *message, size_t message_size)
{
    auto say = [&](const char *text) {
        if (message && message_size)
            std::snprintf(message, message_size, "%s", text);
    };
    if (!src || !dst) {
        say("export_raw: missing src/dst");
        return -EINVAL;
    }
    // The run's own standard output is said to be that, not a file that
    // exists.
    if (int refused = output_door_not_standard_output(dst, message, message_size))
        return refused;
    resolved_t r;
    int rc = resolve(src, 0, &r);
    if (rc < 0) {
        say("export_raw: cannot resolve source path");
        return rc;
    }
    int error = 0;
    source_t *data = open_fork(&r, 0, &error);
    if (!data) {
        say("export_raw: source is not a file");
        return error ? error : -ENOENT;
    }
    source_t *rsrc = open_fork(&r, 1, nullptr);
    image_t *image = image_open_sources(r.path, data, rsrc);
    source_release(data);
    source_release(rsrc);
    if (!image) {
        say("export_raw: source is not a recognised disk image");
        return -EIO;
    }
    image_export_t *exporter = image_export_prepare(image, dst, nullptr, 0);
    image_export_set_mode(exporter, files_held_bits(src, false));
    source_note_failure(nullptr);
    rc = exporter ? image_export_run(exporter, nullptr, 0) : -EIO;
    image_export_free(exporter);
    image_close(image);
    if (const char *stop = bgjob_stop_text(rc)) {
        say(stop);
        return rc;
    }
    // A source that failed a read says why, as an archive member whose
    // bytes fail their check does; the destination is then not to blame.
    if (rc != 0 && source_failure()[0]) {
        if (message && message_size)
            std::snprintf(message, message_size, "export_raw: read of '%s' failed: %s", src,
                          source_failure());
        return -EIO;
    }
    // The reading of the name says why where it refuses the way.
    host_path::way_t way;
    char refused[VFS_MESSAGE_MAX];
    if (rc != 0 && host_path::walk(dst, &way, refused, sizeof refused) < 0) {
        if (message && message_size)
            std::snprintf(message, message_size, "export_raw: %s", refused);
        return -EACCES;
    }
    if (rc != 0) {
        say("export_raw: write failed (destination exists or not writable)");
        return -EIO;
    }
    return 0;
}

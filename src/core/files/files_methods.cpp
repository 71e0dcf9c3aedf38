// The members of `files` that list, navigate, copy and move: the ones that
// move data run as jobs; the others answer inside the call.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/files/copy.h"
#include "core/files/files_internal.h"
#include "core/files/files_job.h"
#include "core/files/image_source.h"
#include "core/files/mount.h"
#include "core/files/vfs.h"
#include "core/media.h"
#include "core/object/object.h"
#include "core/storage/hostfs.h"
#include "core/storage/image.h"
#include "core/storage/source.h"
#include "core/storage/source_cache.h"
#include "core/storage/udif.h"
#include "core/storage/volume.h"
#include "host/platform.h"

namespace {

// A string argument, or NULL when absent or of another kind.
const char *arg_text(int argc, value_t *args, int index)
{
    return index < argc && args[index].kind == VK_STRING ? args[index].s : nullptr;
}

const char *nonempty(const char *text)
{
    return text && *text ? text : nullptr;
}

const char *directory_arg(int argc, value_t *args)
{
    const char *path = nonempty(arg_text(argc, args, 0));
    return path ? path : vfs_getcwd();
}

void method_ls(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *dir = directory_arg(argc, args);
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    int rc = vfs_opendir(dir, &handle, &ops);
    if (rc < 0) {
        *out = val_error("ls: cannot open directory '%s': %s", dir, std::strerror(-rc));
        return;
    }
    vfs_dirent_t entry;
    while ((rc = ops->readdir(handle, &entry)) > 0)
        files_printf("%s\n", entry.name);
    ops->closedir(handle);
    *out =
        rc < 0 ? val_error("ls: readdir error in '%s': %s", dir, std::strerror(-rc)) : val_none();
}

value_t list_entry(const char *dir, const vfs_dirent_t *entry)
{
    uint64_t size = 0, mtime = 0;
    uint32_t type = 0;
    char full[VFS_PATH_MAX];
    int n = std::snprintf(full, sizeof full, "%s/%s", dir, entry->name);
    bool fits = n >= 0 && n < (int)sizeof full;
    if (entry->stat_valid) {
        size = entry->size;
        mtime = entry->mtime;
        type = entry->type;
    } else if (fits) {
        vfs_stat_t st;
        if (vfs_stat(full, &st) == 0) {
            size = st.size;
            mtime = st.mtime;
            type = st.type;
        }
    }
    bool is_dir = type & VFS_TYPE_DIR;
    bool expandable = !is_dir && size && fits && vfs_path_is_container(full);
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "name", val_str(entry->name));
    value_map_builder_put(b, "kind", val_str(is_dir ? "directory" : "file"));
    value_map_builder_put(b, "size", val_int((int64_t)size));
    value_map_builder_put(b, "mtime", val_int((int64_t)mtime));
    value_map_builder_put(b, "expandable", val_bool(expandable));
    return value_map_builder_finish(b);
}

void free_items(value_t *items, size_t count)
{
    for (size_t i = 0; i < count; i++)
        value_free(&items[i]);
    std::free(items);
}

void method_list(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *dir = directory_arg(argc, args);
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    int rc = vfs_opendir(dir, &handle, &ops);
    if (rc < 0) {
        *out = val_error("files.list: cannot open directory '%s': %s", dir, std::strerror(-rc));
        return;
    }
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    vfs_dirent_t entry;
    while ((rc = ops->readdir(handle, &entry)) > 0)
        if (!value_list_append(&items, &count, &capacity, list_entry(dir, &entry))) {
            rc = -12;
            break;
        }
    ops->closedir(handle);
    if (rc < 0) {
        free_items(items, count);
        *out = val_error("files.list: readdir error in '%s': %s", dir, std::strerror(-rc));
        return;
    }
    *out = val_list(items, count);
}

void method_mkdir(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = nonempty(arg_text(argc, args, 0));
    if (!path) {
        *out = val_error("files.mkdir: expected a non-empty path");
        return;
    }
    int rc = vfs_mkdir(path);
    vfs_stat_t st;
    if (rc == -17 && vfs_stat(path, &st) == 0 && (st.type & VFS_TYPE_DIR))
        rc = 0;
    *out = rc < 0 ? val_error("files.mkdir: cannot create directory '%s': %s", path,
                              std::strerror(-rc))
                  : val_none();
}

void method_cat(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = nonempty(arg_text(argc, args, 0));
    if (!path) {
        *out = val_error("files.cat: expected a non-empty path");
        return;
    }
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    int rc = vfs_open(path, &handle, &ops);
    if (rc < 0) {
        *out = val_error("cat: cannot open '%s': %s", path, std::strerror(-rc));
        return;
    }
    auto *buffer = static_cast<char *>(std::malloc(4096));
    if (!buffer) {
        ops->close(handle);
        *out = val_error("cat: out of memory");
        return;
    }
    uint64_t offset = 0;
    for (;;) {
        size_t count = 0;
        rc = ops->pread(handle, (int64_t)offset, buffer, 4096, &count);
        if (rc < 0 || count == 0)
            break;
        files_write_console(buffer, count);
        offset += count;
    }
    std::free(buffer);
    ops->close(handle);
    *out = rc < 0 ? val_error("cat: read error on '%s': %s", path, std::strerror(-rc)) : val_none();
}

void method_cd(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = arg_text(argc, args, 0);
    int rc = vfs_chdir(path);
    if (rc == -20)
        *out = val_error("cd: not a directory '%s'", path);
    else if (rc == -36)
        *out = val_error("cd: path too long");
    else if (rc < 0)
        *out = val_error("cd: no such directory '%s'", path ? path : "");
    else
        *out = val_none();
}

void method_pwd(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    *out = val_str(vfs_getcwd());
}

int files_copy_work(files_job_t *job)
{
    return files_cp(job->path, job->second_path, job->recursive, job->message, sizeof job->message);
}

void import_result(value_t *out, files_job_t *job)
{
    *out = val_str(job->second_path);
}

bool refuse_attached(value_t *out, const char *method, const char *path)
{
    if (!files_path_attached(path))
        return false;
    *out = val_error("%s: '%s' is attached to a device (E_BUSY)", method, path);
    return true;
}

void method_import(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *src = arg_text(argc, args, 0);
    const char *dst = nonempty(arg_text(argc, args, 1));
    if (!dst) {
        *out = val_error("files.import: a destination path is required");
        return;
    }
    if (refuse_attached(out, "files.import", dst))
        return;
    files_job_t *job = files_job_new(src, dst);
    if (!job) {
        *out = val_error("files.import: out of memory");
        return;
    }
    job->work = files_copy_work;
    job->result = import_result;
    files_job_run(out, job);
}

void method_cp(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *src = arg_text(argc, args, 0);
    const char *dst = arg_text(argc, args, 1);
    if (refuse_attached(out, "files.cp", dst))
        return;
    if (dst)
        files_mounts_invalidate(dst);
    files_job_t *job = files_job_new(src, dst);
    if (!job) {
        *out = val_error("files.cp: out of memory");
        return;
    }
    job->recursive = argc > 2 && args[2].kind == VK_BOOL && args[2].b;
    job->work = files_copy_work;
    files_job_run(out, job);
}

void method_list_dir(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    const char *path = arg_text(argc, args, 0);
    if (!path || vfs_opendir(path, &handle, &ops) < 0) {
        *out = val_list(nullptr, 0);
        return;
    }
    vfs_dirent_t entry;
    while (ops->readdir(handle, &entry) > 0) {
        if (!std::strcmp(entry.name, ".") || !std::strcmp(entry.name, ".."))
            continue;
        if (!value_list_append(&items, &count, &capacity, val_str(entry.name))) {
            free_items(items, count);
            ops->closedir(handle);
            *out = val_error("files.list_dir: out of memory");
            return;
        }
    }
    ops->closedir(handle);
    *out = val_list(items, count);
}

// The root and the persistent area itself are never removed or moved away.
bool protected_path(const char *path)
{
    size_t n = std::strlen(path);
    while (n > 1 && path[n - 1] == '/')
        n--;
    return (n == 1 && path[0] == '/') || (n == 5 && !std::strncmp(path, "/opfs", 5));
}

void method_rm(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    ckpt_wait_quick();
    const char *path = arg_text(argc, args, 0);
    if (!path || !*path || protected_path(path)) {
        *out = val_error("files.rm: refusing to remove '%s'", path ? path : "(null)");
        return;
    }
    files_mounts_invalidate(path);
    int rc = hostfs_remove_tree(path);
    *out = rc < 0 ? val_error("files.rm: cannot remove '%s': %s", path, std::strerror(-rc))
                  : val_none();
}

void method_mv(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    ckpt_wait_quick();
    const char *src = nonempty(arg_text(argc, args, 0));
    const char *dst = nonempty(arg_text(argc, args, 1));
    if (!src || !dst) {
        *out = val_error("files.mv: expected (src, dst)");
        return;
    }
    if (protected_path(src) || protected_path(dst)) {
        *out = val_error("files.mv: refusing to move '%s'", src);
        return;
    }
    size_t n = std::strlen(src);
    if (!std::strncmp(dst, src, n) && (dst[n] == '/' || !dst[n])) {
        *out = val_error("files.mv: cannot move '%s' into itself", src);
        return;
    }
    vfs_stat_t st;
    if (vfs_stat(dst, &st) == 0) {
        *out = val_error("files.mv: destination '%s' already exists", dst);
        return;
    }
    files_mounts_invalidate(src);
    *out = val_none();
    if (std::rename(src, dst) == 0)
        return;
    char message[256];
    if (files_cp(src, dst, true, message, sizeof message) < 0) {
        *out = val_error("files.mv: %s", message[0] ? message : "move failed");
        return;
    }
    int rc = hostfs_remove_tree(src);
    if (rc < 0)
        *out = val_error("files.mv: copied, but failed to remove source '%s': %s", src,
                         std::strerror(-rc));
}

void method_path_exists(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    vfs_stat_t st;
    const char *path = arg_text(argc, args, 0);
    *out = val_bool(path && vfs_stat(path, &st) == 0);
}

void method_path_size(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    vfs_stat_t st;
    const char *path = arg_text(argc, args, 0);
    int rc = path ? vfs_stat(path, &st) : -ENOENT;
    if (rc < 0) {
        files_printf("size: cannot stat '%s': %s\n", path ? path : "", std::strerror(-rc));
        st.size = 0;
    }
    *out = val_uint(8, st.size);
}

struct open_file_t {
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    ~open_file_t()
    {
        if (handle)
            ops->close(handle);
    }
};

void method_path_compare(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *paths[2] = {arg_text(argc, args, 0), arg_text(argc, args, 1)};
    open_file_t files[2];
    for (int i = 0; i < 2; i++) {
        int rc = paths[i] ? vfs_open(paths[i], &files[i].handle, &files[i].ops) : -ENOENT;
        if (rc < 0) {
            files[i].handle = nullptr;
            *out = val_error("cannot open '%s': %s", paths[i] ? paths[i] : "", std::strerror(-rc));
            return;
        }
    }
    static uint8_t blocks[2][8192];
    int64_t offset = 0;
    for (;;) {
        size_t counts[2] = {0, 0};
        for (int i = 0; i < 2; i++)
            if (files[i].ops->pread(files[i].handle, offset, blocks[i], sizeof blocks[i],
                                    &counts[i]) < 0) {
                *out = val_int(offset);
                return;
            }
        size_t common = counts[0] < counts[1] ? counts[0] : counts[1];
        for (size_t k = 0; k < common; k++)
            if (blocks[0][k] != blocks[1][k]) {
                *out = val_int(offset + (int64_t)k);
                return;
            }
        if (counts[0] != counts[1]) {
            *out = val_int(offset + (int64_t)common);
            return;
        }
        if (!counts[0]) {
            *out = val_int(-1);
            return;
        }
        offset += (int64_t)counts[0];
    }
}

// The transfer window: the bytes a page uploads or downloads pass through it.
constexpr uint32_t kWindow = 2097152;
uint8_t window[kWindow];

struct xfer_req_t {
    uint64_t offset, length, count;
};

int files_xfer_write_work(files_job_t *job)
{
    auto *r = static_cast<xfer_req_t *>(job->request);
    errno = 0;
    FILE *f = std::fopen(job->path, r->offset ? "r+b" : "wb");
    if (!f) {
        int e = errno ? errno : EIO;
        std::snprintf(job->message, sizeof job->message, "cannot open '%s': %s", job->path,
                      std::strerror(e));
        return -e;
    }
    bool ok = fseeko(f, (off_t)r->offset, SEEK_SET) == 0 &&
              std::fwrite(window, 1, r->length, f) == r->length;
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        return 0;
    std::snprintf(job->message, sizeof job->message, "write to '%s' at %llu failed", job->path,
                  (unsigned long long)r->offset);
    return -5;
}

int files_xfer_read_work(files_job_t *job)
{
    auto *r = static_cast<xfer_req_t *>(job->request);
    errno = 0;
    FILE *f = std::fopen(job->path, "rb");
    if (!f) {
        int e = errno ? errno : EIO;
        std::snprintf(job->message, sizeof job->message, "cannot open '%s': %s", job->path,
                      std::strerror(e));
        return -e;
    }
    r->count = 0;
    if (fseeko(f, (off_t)r->offset, SEEK_SET) == 0)
        r->count = std::fread(window, 1, r->length, f);
    std::fclose(f);
    return 0;
}

// The decoded disk behind an image path: a UDIF through the shared chunk
// cache, anything else through the image layer (then *image is the caller's
// to close after the source is released).
source_t *files_open_as_disk(const char *path, image_t **image, char *message, size_t size)
{
    *image = nullptr;
    int error = 0;
    source_t *raw = source_open(path, 0, &error);
    if (!raw) {
        std::snprintf(message, size, "cannot open '%s': %s", path,
                      std::strerror(error < 0 ? -error : ENOENT));
        return nullptr;
    }
    uint64_t length = source_size(raw);
    uint8_t trailer[512];
    if (length >= 512 && source_read(raw, length - 512, trailer, 512) == 0 &&
        udif_has_koly(trailer, 512)) {
        error = 0;
        source_t *map = udif_open(raw, 64u << 20, &error);
        source_release(raw);
        source_t *cached = map ? source_cache_new(map) : nullptr;
        source_release(map);
        if (!cached)
            std::snprintf(message, size, "'%s' is a UDIF image this emulator cannot decode (%s)",
                          path,
                          error == -95 ? "unsupported compression"
                                       : std::strerror(error < 0 ? -error : EINVAL));
        return cached;
    }
    source_release(raw);
    *image = image_open_readonly(path);
    if (!*image) {
        const char *why = image_last_error();
        if (why && *why)
            std::snprintf(message, size, "'%s' is %s", path, why);
        else
            std::snprintf(message, size, "cannot open '%s' as a disk image", path);
        return nullptr;
    }
    source_t *disk = image_source_new(*image);
    if (!disk) {
        image_close(*image);
        *image = nullptr;
        std::snprintf(message, size, "cannot open '%s' as a disk image", path);
    }
    return disk;
}

// The disk xfer_read_disk keeps open between calls, so that a download
// window by window decodes each chunk once.
struct held_disk_t {
    char *path;
    image_t *image;
    source_t *source;
} held;

void drop_held_disk(void)
{
    source_release(held.source);
    image_close(held.image);
    std::free(held.path);
    held = {};
}

int files_xfer_disk_work(files_job_t *job)
{
    auto *r = static_cast<xfer_req_t *>(job->request);
    if (!held.source || std::strcmp(held.path, job->path) || r->offset == 0) {
        drop_held_disk();
        held.source = files_open_as_disk(job->path, &held.image, job->message, sizeof job->message);
        if (!held.source)
            return -22;
        if (!(held.path = strdup(job->path))) {
            drop_held_disk();
            std::snprintf(job->message, sizeof job->message, "out of memory");
            return -12;
        }
    }
    r->count = 0;
    uint64_t size = source_size(held.source);
    if (r->offset >= size) {
        drop_held_disk();
        return 0;
    }
    uint64_t n = size - r->offset < r->length ? size - r->offset : r->length;
    if (source_read(held.source, r->offset, window, n) != 0) {
        std::snprintf(job->message, sizeof job->message, "read of '%s' at %llu failed", job->path,
                      (unsigned long long)r->offset);
        drop_held_disk();
        return -5;
    }
    r->count = n;
    return 0;
}

void xfer_count_result(value_t *out, files_job_t *job)
{
    *out = val_uint(4, static_cast<xfer_req_t *>(job->request)->count);
}

void free_request(files_job_t *job)
{
    std::free(job->request);
}

void xfer_start(value_t *out, int argc, value_t *args, int (*work)(files_job_t *), const char *name)
{
    bool ok = true;
    uint64_t offset = argc > 1 ? value_to_uint(&args[1], &ok) : 0;
    uint64_t length = argc > 2 ? value_to_uint(&args[2], &ok) : 0;
    bool write = work == files_xfer_write_work;
    if (write && length > kWindow) {
        *out = val_error("%s: %llu bytes is more than the %u-byte window", name,
                         (unsigned long long)length, kWindow);
        return;
    }
    if (length > kWindow)
        length = kWindow;
    const char *path = arg_text(argc, args, 0);
    auto *r = static_cast<xfer_req_t *>(std::calloc(1, sizeof(xfer_req_t)));
    files_job_t *job = r ? files_job_new(path ? path : "", nullptr) : nullptr;
    if (!job) {
        std::free(r);
        *out = val_error("%s: out of memory", name);
        return;
    }
    *r = {offset, length, 0};
    job->request = r;
    job->destroy = free_request;
    job->work = work;
    job->result = write ? nullptr : xfer_count_result;
    files_job_run(out, job);
}

void method_xfer_write(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    xfer_start(out, argc, args, files_xfer_write_work, "files.xfer_write");
}

void method_xfer_read(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    xfer_start(out, argc, args, files_xfer_read_work, "files.xfer_read");
}

void method_xfer_read_disk(value_t *out, obj_node_t *, const obj_member_t *, int argc,
                           value_t *args)
{
    xfer_start(out, argc, args, files_xfer_disk_work, "files.xfer_read_disk");
}

void get_persistent(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(platform_storage_persistent());
}

void get_xfer_buffer(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, (uint32_t)(uintptr_t)window);
}

void get_xfer_size(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, kWindow);
}

void get_max_chunk(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(8, image_chunk_limit() >> 10);
}

void set_max_chunk(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    bool ok = true;
    uint64_t kb = value_to_uint(&value, &ok);
    value_free(&value);
    if (!ok || kb < 64 || kb > 65536) {
        *out = val_error("files.udif_max_chunk_kb: %llu out of range (64..%u)",
                         (unsigned long long)kb, 65536u);
        return;
    }
    image_set_chunk_limit((size_t)kb * 1024);
}

int files_export_raw_work(files_job_t *job)
{
    return export_raw(job->path, job->second_path, job->message, sizeof job->message);
}

void method_export_raw(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *dst = arg_text(argc, args, 1);
    if (refuse_attached(out, "files.export_raw", dst))
        return;
    files_job_t *job = files_job_new(arg_text(argc, args, 0), dst);
    if (!job) {
        *out = val_error("files.export_raw: out of memory");
        return;
    }
    job->work = files_export_raw_work;
    files_job_run(out, job);
}

void method_find_media(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *dir = nonempty(arg_text(argc, args, 0));
    if (!dir) {
        *out = val_error("files.find_media: expected a non-empty directory path");
        return;
    }
    if (system_find_media(dir, nonempty(arg_text(argc, args, 1))) != 0)
        *out = val_error("files.find_media: no recognised media found under '%s'", dir);
    else
        *out = val_bool(1);
}

void method_partmap(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = arg_text(argc, args, 0);
    image_t *image = path ? image_open_readonly(path) : nullptr;
    if (!image) {
        *out = val_error("files.partmap: cannot open image '%s'", path ? path : "");
        return;
    }
    const char *message = nullptr;
    apm_map_t *map = apm_load_image(image, &message);
    if (!map) {
        image_close(image);
        *out = val_error("files.partmap: not an APM image: %s",
                         message && *message ? message : "unknown error");
        return;
    }
    files_printf("format: APM (%uB blocks, %llu total)\n", 512u,
                 (unsigned long long)(image_raw_size(image) / 512));
    int width = 2;
    for (uint32_t i = 0; i < map->count; i++) {
        int digits = std::snprintf(nullptr, 0, "%u", map->entries[i].index);
        if (digits > width)
            width = digits;
    }
    files_printf("  %-*s Name                             Type                        Start        "
                 "Size  FS\n",
                 width, "#");
    for (uint32_t i = 0; i < map->count; i++) {
        const apm_partition_t &e = map->entries[i];
        files_printf("  %-*u %-32s %-24s %10llu  %10llu  %s\n", width, e.index,
                     e.name[0] ? e.name : "(unnamed)", e.type[0] ? e.type : "(unknown)",
                     (unsigned long long)e.start, (unsigned long long)e.count,
                     apm_partition_class_name(e.klass));
    }
    apm_free(map);
    image_close(image);
    *out = val_bool(1);
}

void method_download(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = arg_text(argc, args, 0);
    int rc = platform_download(path ? path : "");
    if (rc == -95)
        *out = val_error("download: not supported on this platform");
    else
        *out = val_bool(rc == 0);
}

constexpr obj_arg_t xfer_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "File path"},
    {.name = "offset", .kind = VK_UINT, .doc = "Byte offset in the file"},
    {.name = "len", .kind = VK_UINT, .doc = "Byte count (at most files.xfer_size)"},
};
constexpr obj_arg_t export_raw_args[] = {
    {.name = "src",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "Source image path (host, or nested inside a mounted image)"},
    {.name = "dst",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "Destination host path for the decoded raw image"},
};
constexpr obj_arg_t find_media_args[] = {
    {.name = "dir", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Directory to scan"},
    {.name = "dst",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_PATH,
     .doc = "Optional path to copy match into"},
};
constexpr obj_arg_t image_path_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Image path"},
};
constexpr const char *export_raw_examples[] = {
    "files.export_raw \"/opfs/images/fd/disk.image\" \"/opfs/raw/disk.raw\"", nullptr};
constexpr const char *find_media_examples[] = {
    "files.find_media \"/opfs/unpacked\"",
    "files.find_media \"/opfs/unpacked\" \"/opfs/images/fd/found.dsk\"", nullptr};
constexpr const char *partmap_examples[] = {"files.partmap \"/opfs/images/hd/system.img\"",
                                            nullptr};
constexpr const char *download_examples[] = {"files.download \"/opfs/images/hd/system.img\"",
                                             nullptr};

constexpr obj_arg_t optional_dir_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_PATH,
     .doc = "Directory path",
     .default_doc = "the current directory"},
};
constexpr obj_arg_t file_or_dir_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "File or directory path"},
};
constexpr obj_arg_t cd_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "Directory, absolute or relative"},
};
constexpr obj_arg_t import_args[] = {
    {.name = "host_path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Host path to read"},
    {.name = "dst_path",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "Destination path (e.g. under /opfs/images/<category>/)"},
};
constexpr obj_arg_t list_dir_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Directory path"},
};
const value_t kFalse = {.kind = VK_BOOL, .width = 1, .flags = 0, .b = 0};
constexpr obj_arg_t cp_args[] = {
    {.name = "src", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Source path (host or VFS)"},
    {.name = "dst", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Destination path"},
    {.name = "recursive",
     .kind = VK_BOOL,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kFalse,
     .doc = "Copy a directory and everything under it"},
};
constexpr obj_arg_t rm_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "Path to remove (recursive)"},
};
constexpr obj_arg_t mv_args[] = {
    {.name = "src", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Source path"},
    {.name = "dst", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Destination path"},
};
constexpr obj_arg_t compare_args[] = {
    {.name = "a", .kind = VK_STRING, .doc = "First path (host or VFS)"},
    {.name = "b", .kind = VK_STRING, .doc = "Second path (host or VFS)"},
};

constexpr const char *import_examples[] = {
    "files.import \"/tmp/upload.img\" \"/opfs/images/hd/upload.img\"", nullptr};
constexpr const char *list_dir_examples[] = {"files.list_dir \"/opfs/images\"", nullptr};
constexpr const char *cp_examples[] = {
    "files.cp \"/opfs/images/fd/tools.dsk\" \"/opfs/backup/tools.dsk\"",
    "files.cp \"/opfs/images\" \"/opfs/backup\" recursive=true", nullptr};
constexpr const char *rm_examples[] = {"files.rm \"/opfs/images/hd/old.img\"", nullptr};
constexpr const char *mv_examples[] = {
    "files.mv \"/opfs/images/hd/new.img\" \"/opfs/images/hd/work.img\"", nullptr};
constexpr const char *exists_examples[] = {"files.path_exists \"/opfs/images/hd/system.img\"",
                                           nullptr};
constexpr const char *size_examples[] = {"files.path_size \"/opfs/images/hd/system.img\"", nullptr};
constexpr const char *ls_examples[] = {"files.ls", "files.ls \"/opfs/images\"", nullptr};
constexpr const char *list_examples[] = {
    "files.list", "files.list \"/opfs/images/hd/system.img/System Folder\"", nullptr};
constexpr const char *mkdir_examples[] = {"files.mkdir \"/opfs/images/cd\"", nullptr};
constexpr const char *cd_examples[] = {"files.cd \"/opfs/images\"", "files.cd ..", nullptr};
constexpr const char *pwd_examples[] = {"files.pwd", nullptr};
constexpr const char *cat_examples[] = {"files.cat \"/opfs/notes.txt\"", nullptr};

constexpr obj_member_t io(obj_member_t m)
{
    m.method_flags |= OBJ_METHOD_IO;
    return m;
}

constexpr obj_member_t internal(obj_member_t m)
{
    m.flags = OBJ_CATEGORY_INTERNAL;
    return m;
}

constexpr obj_member_t files_members[] = {
    obj_attr("persistent",
             "True when files under /opfs outlive the page; false when the browser's storage "
             "could not be opened",
             VK_BOOL, 1, get_persistent),
    obj_attr("xfer_buffer",
             "Address of the file-transfer window in wasm memory (the web page's upload path)",
             VK_UINT, 4, get_xfer_buffer, nullptr, 0, OBJ_CATEGORY_INTERNAL),
    obj_attr("xfer_size", "Size of the file-transfer window in bytes", VK_UINT, 4, get_xfer_size,
             nullptr, 0, OBJ_CATEGORY_INTERNAL),
    internal(io(obj_method("xfer_write",
                           "Write the transfer window's first len bytes to path at offset (offset "
                           "0 creates the file)",
                           xfer_args, 3, VK_BOOL, method_xfer_write))),
    internal(io(obj_method(
        "xfer_read",
        "Read up to len bytes of path at offset into the transfer window; answers the count",
        xfer_args, 3, VK_UINT, method_xfer_read))),
    internal(io(obj_method("xfer_read_disk",
                           "Read up to len bytes of an image's decoded disk at offset into the "
                           "transfer window; answers the count",
                           xfer_args, 3, VK_UINT, method_xfer_read_disk))),
    obj_attr("udif_max_chunk_kb",
             "Largest decoded chunk, in KB, a UDIF from another tool is read in place with "
             "(larger: convert it)",
             VK_UINT, 8, get_max_chunk, set_max_chunk, 0, OBJ_CATEGORY_ADVANCED),
    io(obj_method("import", "Copy a host file to a destination path", import_args, 2, VK_STRING,
                  method_import, "the destination path", import_examples)),
    obj_method("list_dir", "List a directory's entry names", list_dir_args, 1, VK_LIST,
               method_list_dir, "the entry names, as strings", list_dir_examples),
    io(obj_method("cp", "Copy a host or VFS path to another VFS path", cp_args, 3, VK_BOOL,
                  method_cp, nullptr, cp_examples)),
    io(obj_method("export_raw",
                  "Decode a disk image (incl. NDIF nested in a mounted image) to a flat raw image "
                  "on the host",
                  export_raw_args, 2, VK_BOOL, method_export_raw, nullptr, export_raw_examples)),
    obj_method("find_media", "Find a recognised floppy/disk image in a directory", find_media_args,
               2, VK_BOOL, method_find_media, nullptr, find_media_examples),
    io(obj_method("rm", "Recursively remove a file or directory (keeps the worker FS coherent)",
                  rm_args, 1, VK_NONE, method_rm, nullptr, rm_examples)),
    obj_method("mv", "Move/rename a file or directory (keeps the worker FS coherent)", mv_args, 2,
               VK_NONE, method_mv, nullptr, mv_examples),
    obj_method("partmap", "Print the Apple Partition Map of an image", image_path_args, 1, VK_BOOL,
               method_partmap, nullptr, partmap_examples),
    obj_method("path_exists", "True if the path resolves in the shell VFS", file_or_dir_args, 1,
               VK_BOOL, method_path_exists, nullptr, exists_examples),
    obj_method("path_size", "File size in bytes (0 on stat failure)", file_or_dir_args, 1, VK_UINT,
               method_path_size, nullptr, size_examples),
    obj_method(
        "path_compare", "Byte-compare two files: -1 if identical, else the first differing offset",
        compare_args, 2, VK_INT, method_path_compare, nullptr, nullptr, OBJ_CATEGORY_ADVANCED),
    obj_method("ls", "Print a directory listing", optional_dir_args, 1, VK_NONE, method_ls, nullptr,
               ls_examples),
    obj_method("list", "List a directory, descending into disk images and archives",
               optional_dir_args, 1, VK_LIST, method_list,
               "a list of {name, kind, size, expandable} maps", list_examples),
    obj_method("mkdir", "Create a directory (one already there is success)", file_or_dir_args, 1,
               VK_NONE, method_mkdir, nullptr, mkdir_examples),
    obj_method("cd",
               "Make a directory the current one: where relative paths start, and what ls lists "
               "by default",
               cd_args, 1, VK_NONE, method_cd, nullptr, cd_examples),
    obj_method("pwd", "The current directory", nullptr, 0, VK_STRING, method_pwd, nullptr,
               pwd_examples),
    obj_method("cat", "Print the raw bytes of a file (data fork, rsrc, finder_info)",
               file_or_dir_args, 1, VK_NONE, method_cat, nullptr, cat_examples),
    io(obj_method("download", "Trigger a browser file download (WASM-only)", file_or_dir_args, 1,
                  VK_BOOL, method_download, nullptr, download_examples)),
};

}  // namespace

const obj_class_t files_object_class = {.name = "files",
                                        .members = files_members,
                                        .count = sizeof files_members / sizeof files_members[0],
                                        .doc =
                                            "Host files, disk images, image mounts and archives"};

void files_mounts_invalidate(const char *path)
{
    char canonical[PATH_MAX];
    const char *base = realpath(path, canonical) ? canonical : path;
    size_t n = std::strlen(base);
    mount_info_t info;
    for (int32_t id = mount_next_id(-1); id >= 0; id = mount_next_id(id))
        if (mount_info(id, &info) && !std::strncmp(info.path, base, n) &&
            (info.path[n] == '/' || !info.path[n]))
            mount_unmount(info.path);
}

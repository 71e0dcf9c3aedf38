/*
 * Creates, deletes, copies, moves and renames objects on the host for a session's requests. A
 * handler reads its path arguments, resolves them to a volume-relative path and a host path, runs
 * the checks that can refuse the request, and then changes the host. The catalog, and the forks
 * open on a moved object, are updated only after the host change succeeded, so a refused request
 * leaves them as they were. A file's metadata sidecar is handled along with it, and the move
 * helpers try to put the object back when a later step fails.
 */
#include "core/network/afp_file_commands.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/network/afp_catalog.h"
#include "core/network/afp_forks.h"
#include "core/network/afp_log.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_names.h"
#include "core/network/afp_request.h"
#include "core/network/afp_session.h"
#include "core/network/afp_volume.h"
#include "core/object/log.h"
#include "core/storage/hostfs.h"

namespace {

constexpr size_t kCopyBlock = 65536;
constexpr uint16_t kRenameInhibit = 0x0080;
constexpr uint16_t kDeleteInhibit = 0x0100;
constexpr uint8_t kHardCreate = 0x80;
// A copy opens its source for reading and denies writers, so that other sessions' forks cannot
// change the data halfway through.
constexpr uint16_t kCopyMode = AFP_ACCESS_READ | AFP_DENY_WRITE;

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// Counts one byte more than the body, so a minimum of 9 means that body[7], where a path starts,
// exists.
int32_t block_length(const afp_request_t *r)
{
    return r->body_length + 1;
}

// The attributes the object's metadata records (0 when none).
uint16_t stored_attributes(const char *host)
{
    // Without metadata, or with attributes not marked valid, no bit is set and so nothing inhibits
    // a change.
    afp_meta_t meta;
    return afp_finder_info_read(host, &meta) && meta.attrs_valid ? meta.attrs : 0;
}

// The catalog node id of a directory of the volume (the root's when it has
// no entry).
uint32_t dir_cnid(afp_volume_t *vol, const char *dir)
{
    const afp_cnid_entry_t *entry = afp_entry_of_path(vol, dir);
    return entry ? entry->cnid : AFP_CNID_ROOT;
}

// An existing object a command changes: its host path and status, checked
// against the attribute that forbids the change.
struct object_t {
    char host[AFP_HOST_PATH_MAX];
    struct stat st;
    bool is_dir;
};

// root_result lets each command choose its own refusal for the volume's root, which is turned away
// before the host is looked at. o is complete only on AFP_OK, as is_dir is set last.
int32_t examine(afp_volume_t *vol, const char *rel, int32_t root_result, uint16_t inhibit,
                object_t *o)
{
    if (!*rel)
        return root_result;
    if (!afp_host_path(vol, rel, o->host, sizeof o->host))
        return AFP_ERR_PARAM;
    if (!afp_stat_path(vol, rel, &o->st))
        return AFP_ERR_OBJECT_NOT_FOUND;
    if (stored_attributes(o->host) & inhibit)
        return AFP_ERR_OBJECT_LOCKED;
    o->is_dir = S_ISDIR(o->st.st_mode);
    return AFP_OK;
}

// The existing object that a request names by the path at body offset 7.
int32_t request_object(const afp_request_t *r, int32_t root_result, uint16_t inhibit,
                       afp_volume_t **vol, char *rel, object_t *o)
{
    if (int32_t rc = afp_resolve_request_path(r, 7, vol, rel, AFP_REL_PATH_MAX, nullptr);
        rc != AFP_OK)
        return rc;
    return examine(*vol, rel, root_result, inhibit, o);
}

// The three paths of FPCopyFile and FPMoveAndRename: the source, the
// destination directory and the new name (empty when none was given).
struct move_args_t {
    afp_path_arg_t source;
    afp_path_arg_t dest;
    char name[256];
};

// Reads the paths one after another, each from where the last one ended. Source and destination
// must be present. The name may be missing or empty; out->name is then empty and the callers keep
// the source's name. False means a truncated request or a name that cannot be turned into a host
// name.
bool read_move_args(const afp_request_t *r, int position, move_args_t *out)
{
    int at = afp_read_path(r->body, size_t(r->body_length), position, &out->source);
    if (at < 0 || at >= r->body_length)
        return false;
    at = afp_read_path(r->body, size_t(r->body_length), at, &out->dest);
    if (at < 0)
        return false;
    out->name[0] = 0;
    if (at >= r->body_length)
        return true;
    afp_path_arg_t name;
    if (afp_read_path(r->body, size_t(r->body_length), at, &name) < 0)
        return false;
    return name.length == 0 || afp_host_name_of(&name, out->name, sizeof out->name);
}

}  // namespace

// ---- Host helpers --------------------------------------------------------------

int32_t afp_copy_host_file(const char *source, const char *destination)
{
    // The descriptor passes to afp_copy_host_fd, which closes it. A null or unopenable source
    // arrives there as -1 and gives AFP_ERR_OBJECT_NOT_FOUND.
    return afp_copy_host_fd(source ? open(source, O_RDONLY) : -1, destination);
}

// Takes over the descriptor in and closes it whatever the outcome. If the copy fails after the new
// file was created, that file is unlinked, so that no partial copy stays behind.
int32_t afp_copy_host_fd(int in, const char *destination)
{
    if (in < 0)
        return AFP_ERR_OBJECT_NOT_FOUND;
    // A link in the new file's place, dangling or not, is not written through;
    // the copy is a guest's new file, and no more open than its source.
    struct stat source = {};
    mode_t bits = fstat(in, &source) == 0 ? source.st_mode & AFP_GUEST_FILE_BITS : 0600;
    int out = destination ? hostfs_create_fresh(destination, bits) : -EINVAL;
    if (out < 0) {
        // A name or path longer than the host holds is the request's fault.
        bool too_long = out == -ENAMETOOLONG;
        close(in);
        return too_long ? AFP_ERR_PARAM : AFP_ERR_ACCESS_DENIED;
    }
    std::vector<uint8_t> block(kCopyBlock);
    int32_t result = AFP_OK;
    for (;;) {
        ssize_t n = read(in, block.data(), block.size());
        // An interrupted read is no failure and is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = AFP_ERR_MISC;
            break;
        }
        if (n == 0)
            break;
        if (hostfs_write_full(out, block.data(), uint64_t(n)) < 0) {
            result = AFP_ERR_DISK_FULL;
            break;
        }
    }
    close(in);
    // Write errors may show up only when the data is forced to disk, and they must still fail the
    // copy. EINVAL and EOPNOTSUPP are let pass because they say that the file does not support
    // syncing, not that data was lost.
    if (result == AFP_OK && fsync(out) != 0 && errno != EINVAL && errno != EOPNOTSUPP)
        result = AFP_ERR_DISK_FULL;
    // close stands first in the condition so that out is closed even after an earlier failure,
    // whose result is then kept.
    if (close(out) != 0 && result == AFP_OK)
        result = AFP_ERR_DISK_FULL;
    if (result != AFP_OK)
        unlink(destination);
    return result;
}

bool afp_remove_sidecar(const char *host_path)
{
    char companion[AFP_HOST_PATH_MAX];
    if (!host_path || !afp_appledouble_path(host_path, companion, sizeof companion))
        return false;
    // A file that has no sidecar counts as success.
    return unlink(companion) == 0 || errno == ENOENT;
}

// Tries a plain rename first. If that fails for a directory and nothing exists at the new path, it
// creates the new directory, moves the contents across and removes the old one. Files have no such
// second way. Returns 0, or -1 with errno set.
int afp_move_path(const char *old_path, const char *new_path)
{
    if (rename(old_path, new_path) == 0)
        return 0;
    // Saved because the calls below overwrite errno; the caller should see why the rename failed.
    int error = errno;
    struct stat st;
    if (lstat(old_path, &st) != 0 || !S_ISDIR(st.st_mode) || lstat(new_path, &st) == 0 ||
        mkdir(new_path, AFP_GUEST_FOLDER_BITS) != 0) {
        errno = error;
        return -1;
    }
    if (afp_move_tree(old_path, new_path) == 0 && rmdir(old_path) == 0)
        return 0;
    error = errno;
    // Undoes a partial move by taking the contents back. The call still fails after a successful
    // undo; the log entry is for the case where the contents may be left split between both
    // places.
    if (afp_move_tree(new_path, old_path) != 0 || rmdir(new_path) != 0)
        log_printf(afp_cat(), 1,
                   "AFP: moving '%s' to '%s' failed (%s), and moving its contents back failed",
                   old_path, new_path, std::strerror(error));
    errno = error;
    return -1;
}

bool afp_move_with_sidecar(const char *old_path, const char *new_path)
{
    char old_companion[AFP_HOST_PATH_MAX], new_companion[AFP_HOST_PATH_MAX];
    // Both sidecar paths are built before anything moves, so a path too long for either is refused
    // with the host unchanged.
    if (!afp_appledouble_path(old_path, old_companion, sizeof old_companion) ||
        !afp_appledouble_path(new_path, new_companion, sizeof new_companion)) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (afp_move_path(old_path, new_path) != 0)
        return false;
    struct stat st;
    // Without a sidecar the move is already complete.
    if (lstat(old_companion, &st) != 0 || rename(old_companion, new_companion) == 0)
        return true;
    int error = errno;
    // An object parted from its sidecar would lose its metadata, so it goes back to its old path
    // and the caller gets the sidecar's error.
    if (afp_move_path(new_path, old_path) != 0)
        log_printf(afp_cat(), 1,
                   "AFP: '%s' moved to '%s' but its sidecar did not (%s), and moving it back "
                   "failed",
                   old_path, new_path, std::strerror(error));
    errno = error;
    return false;
}

// ---- Files and directories -------------------------------------------------------

int32_t afp_cmd_create_file(afp_request_t *r)
{
    if (block_length(r) < 9)
        return AFP_ERR_PARAM;
    // A hard create empties an existing file; without the bit, an existing file is an error.
    bool hard = r->body[0] & kHardCreate;
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX], host[AFP_HOST_PATH_MAX];
    if (int32_t rc = afp_resolve_new_path(r, 7, &vol, rel, host); rc != AFP_OK)
        return rc;
    struct stat st;
    bool exists = stat(host, &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode))
            return AFP_ERR_OBJECT_TYPE;
        if (!hard)
            return AFP_ERR_OBJECT_EXISTS;
        if (afp_path_has_open_fork(host))
            return AFP_ERR_FILE_BUSY;
        if (stored_attributes(host) & 0x0020)
            return AFP_ERR_OBJECT_LOCKED;
    }
    // An existing file is opened without truncation. Its data is cut only after the old sidecar is
    // gone, so a sidecar that cannot be removed leaves the contents as they were.
    int fd = exists ? open(host, O_WRONLY) : hostfs_create_new(host, AFP_GUEST_FILE_BITS);
    if (fd < 0)
        return errno == EEXIST   ? AFP_ERR_OBJECT_EXISTS
               : errno == ENOSPC ? AFP_ERR_DISK_FULL
                                 : AFP_ERR_ACCESS_DENIED;
    // A leftover sidecar would give the new file the metadata of an earlier one. On failure only a
    // file made by this request is unlinked.
    if (!afp_remove_sidecar(host)) {
        close(fd);
        if (!exists)
            unlink(host);
        return AFP_ERR_ACCESS_DENIED;
    }
    if (exists && ftruncate(fd, 0) != 0) {
        int error = errno;
        close(fd);
        return error == ENOSPC ? AFP_ERR_DISK_FULL : AFP_ERR_ACCESS_DENIED;
    }
    close(fd);
    afp_meta_t meta = {};
    meta.dates_valid = 1;
    meta.dates[0] = meta.dates[1] = meta.dates[3] = afp_mac_date(int64_t(std::time(nullptr)));
    meta.dates[2] = AFP_DATE_UNKNOWN;
    afp_metadata_write(host, &meta, nullptr, nullptr, 0);
    if (vol->catalog)
        afp_catalog_add(vol->catalog, afp_parent_id(vol, rel), afp_path_basename(rel), false);
    afp_volume_touch(vol);
    log_printf(afp_cat(), 10, "AFP FPCreateFile: '%s' hard=%d", rel, hard ? 1 : 0);
    return AFP_OK;
}

int32_t afp_cmd_delete(afp_request_t *r)
{
    if (block_length(r) < 9)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX];
    object_t o;
    if (int32_t rc = request_object(r, AFP_ERR_ACCESS_DENIED, kDeleteInhibit, &vol, rel, &o);
        rc != AFP_OK)
        return rc;
    const char *host = o.host;
    bool is_dir = o.is_dir;
    if (is_dir) {
        DIR *d = opendir(host);
        if (!d)
            return AFP_ERR_ACCESS_DENIED;
        // Hidden names do not count as contents, yet rmdir would fail on them, so they are removed
        // first. Removal waits until the listing is done: a folder with one hidden and one visible
        // name is refused with both still in place.
        std::vector<std::string> hidden;
        bool empty = true;
        while (struct dirent *e = readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                continue;
            if (!afp_hidden_name(e->d_name)) {
                empty = false;
                break;
            }
            hidden.emplace_back(e->d_name);
        }
        closedir(d);
        if (!empty)
            return AFP_ERR_DIR_NOT_EMPTY;
        for (const std::string &name : hidden) {
            char path[AFP_HOST_PATH_MAX];
            // The result can be ignored, since rmdir fails if anything is left.
            if (afp_path_join(host, name.c_str(), path, sizeof path))
                unlink(path);
        }
        if (rmdir(host) != 0)
            return AFP_ERR_ACCESS_DENIED;
    } else {
        if (afp_path_has_open_fork(host))
            return AFP_ERR_FILE_BUSY;
        if (unlink(host) != 0)
            return AFP_ERR_ACCESS_DENIED;
        // The file is already gone, so a sidecar that stays behind is logged and the request still
        // succeeds.
        if (!afp_remove_sidecar(host))
            log_printf(afp_cat(), 1, "AFP FPDelete: '%s' deleted, but not its sidecar (%s)", rel,
                       std::strerror(errno));
    }
    // is_dir was noted before the removal, as the host can no longer tell what the object was.
    if (vol->catalog)
        if (const afp_cnid_entry_t *e = afp_catalog_resolve(vol->catalog, rel, false, is_dir))
            afp_catalog_delete(vol->catalog, e->cnid);
    afp_volume_touch(vol);
    log_printf(afp_cat(), 10, "AFP FPDelete: '%s' (%s)", rel, is_dir ? "dir" : "file");
    return AFP_OK;
}

int32_t afp_cmd_copy_file(afp_request_t *r)
{
    move_args_t args;
    // Paths start at body offset 13 here but at 11 in afp_cmd_move_and_rename, because a copy also
    // names a destination volume, whose 2-byte id sits at offset 7.
    if (block_length(r) < 15 || !read_move_args(r, 13, &args))
        return AFP_ERR_PARAM;
    const uint8_t *b = r->body;
    afp_volume_t *svol = nullptr, *dvol = nullptr;
    char srel[AFP_REL_PATH_MAX], ddir[AFP_REL_PATH_MAX];
    if (int32_t rc = afp_resolve_path(r->session, afp_get_u16(b + 1), afp_get_u32(b + 3),
                                      &args.source, &svol, srel, sizeof srel);
        rc != AFP_OK)
        return rc;
    if (int32_t rc = afp_resolve_path(r->session, afp_get_u16(b + 7), afp_get_u32(b + 9),
                                      &args.dest, &dvol, ddir, sizeof ddir);
        rc != AFP_OK)
        return rc;
    char shost[AFP_HOST_PATH_MAX];
    if (!afp_host_path(svol, srel, shost, sizeof shost))
        return AFP_ERR_PARAM;
    struct stat st;
    if (!afp_stat_path(svol, srel, &st))
        return AFP_ERR_OBJECT_NOT_FOUND;
    if (S_ISDIR(st.st_mode))
        return AFP_ERR_OBJECT_TYPE;
    const char *name = *args.name ? args.name : afp_path_basename(srel);
    char drel[AFP_REL_PATH_MAX], dhost[AFP_HOST_PATH_MAX];
    if (!name)
        return AFP_ERR_PARAM;
    if (!afp_path_append(ddir, name, drel, sizeof drel) ||
        !afp_host_path(dvol, drel, dhost, sizeof dhost))
        return AFP_ERR_PARAM;
    if (afp_name_taken(dvol, ddir, name, nullptr))
        return AFP_ERR_OBJECT_EXISTS;

    afp_fork_t *fork = nullptr;
    // The fork is not what the data is read through; it is held for its access mode, which makes a
    // conflict with other open forks show up first. It stays open until the sidecar is copied too,
    // so every later path must reach afp_fork_close.
    int status =
        afp_fork_open(svol->vol_id, *r->session, shost, srel, AFP_FORK_DATA, kCopyMode, &fork);
    if (status != AFP_FORK_OK)
        return afp_fork_status_result(status);
    int32_t rc = afp_copy_host_file(shost, dhost);
    char dcompanion[AFP_HOST_PATH_MAX];
    int companion = rc == AFP_OK ? afp_companion_open(shost) : -1;
    if (companion >= 0) {
        // afp_copy_host_fd closes the companion descriptor itself, so only the branch that does
        // not call it has to.
        if (afp_appledouble_path(dhost, dcompanion, sizeof dcompanion)) {
            rc = afp_copy_host_fd(companion, dcompanion);
        } else {
            close(companion);
            rc = AFP_ERR_PARAM;
        }
        // Data without its sidecar would be half a copy, so the new file is removed again.
        if (rc != AFP_OK)
            unlink(dhost);
    }
    afp_fork_close(fork);
    if (rc != AFP_OK)
        return rc;
    if (dvol->catalog)
        afp_catalog_add(dvol->catalog, dir_cnid(dvol, ddir), name, false);
    afp_volume_touch(dvol);
    log_printf(afp_cat(), 10, "AFP FPCopyFile: '%s' → '%s'", srel, drel);
    return AFP_OK;
}

int32_t afp_cmd_move_and_rename(afp_request_t *r)
{
    move_args_t args;
    if (block_length(r) < 13 || !read_move_args(r, 11, &args))
        return AFP_ERR_PARAM;
    const uint8_t *b = r->body;
    uint16_t vol_id = afp_get_u16(b + 1);
    afp_volume_t *vol = nullptr, *dvol = nullptr;
    char srel[AFP_REL_PATH_MAX], ddir[AFP_REL_PATH_MAX];
    if (int32_t rc = afp_resolve_path(r->session, vol_id, afp_get_u32(b + 3), &args.source, &vol,
                                      srel, sizeof srel);
        rc != AFP_OK)
        return rc;
    if (!*srel)
        return AFP_ERR_CANT_MOVE;
    if (int32_t rc = afp_resolve_path(r->session, vol_id, afp_get_u32(b + 7), &args.dest, &dvol,
                                      ddir, sizeof ddir);
        rc != AFP_OK)
        return rc;
    object_t o;
    if (int32_t rc = examine(vol, srel, AFP_ERR_CANT_MOVE, kRenameInhibit, &o); rc != AFP_OK)
        return rc;
    const char *shost = o.host;
    bool is_dir = o.is_dir;
    const char *name = *args.name ? args.name : afp_path_basename(srel);
    char drel[AFP_REL_PATH_MAX], dhost[AFP_HOST_PATH_MAX];
    if (!name || !afp_path_append(ddir, name, drel, sizeof drel))
        return AFP_ERR_PARAM;
    size_t n = std::strlen(srel);
    // A directory cannot move into itself. With source "a/b", n is 3: "a/b/c" has '/' at index 3
    // and is refused, while "a/bc" has 'c' there and passes. An unchanged path ends at index 3 and
    // is refused as well.
    if (is_dir && std::strncmp(drel, srel, n) == 0 && (drel[n] == 0 || drel[n] == '/'))
        return AFP_ERR_CANT_MOVE;
    if (!afp_host_path(vol, drel, dhost, sizeof dhost))
        return AFP_ERR_PARAM;
    if (afp_name_taken(vol, ddir, name, srel))
        return AFP_ERR_OBJECT_EXISTS;
    // The entry before the move, while the old path still names it.
    uint32_t cnid = 0;
    if (vol->catalog)
        if (const afp_cnid_entry_t *e = afp_catalog_resolve(vol->catalog, srel, true, is_dir))
            cnid = e->cnid;
    if (!afp_move_with_sidecar(shost, dhost))
        return AFP_ERR_CANT_MOVE;
    // Forks open on the object, or below a moved folder, would otherwise keep the old path. This
    // comes after the host move, so a failed move leaves them alone.
    afp_forks_rename(shost, dhost, drel);
    // The entry is moved under its old id, so references by id stay good. An id of 0 means there
    // was no entry to move.
    if (cnid)
        afp_catalog_move(vol->catalog, cnid, dir_cnid(vol, ddir), name);
    afp_volume_touch(vol);
    log_printf(afp_cat(), 10, "AFP FPMoveAndRename: '%s' → '%s'", srel, drel);
    return AFP_OK;
}

int32_t afp_cmd_rename(afp_request_t *r)
{
    if (block_length(r) < 9)
        return AFP_ERR_PARAM;
    afp_path_arg_t path, new_arg;
    char name[256];
    // This first pass only finds where the new name starts and checks it; request_object reads the
    // path again to resolve it.
    int at = afp_read_path(r->body, size_t(r->body_length), 7, &path);
    if (at < 0 || at >= r->body_length ||
        afp_read_path(r->body, size_t(r->body_length), at, &new_arg) < 0 ||
        !afp_host_name_of(&new_arg, name, sizeof name))
        return AFP_ERR_PARAM;
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX];
    object_t o;
    if (int32_t rc = request_object(r, AFP_ERR_CANT_RENAME, kRenameInhibit, &vol, rel, &o);
        rc != AFP_OK)
        return rc;
    const char *host = o.host;
    char parent[AFP_REL_PATH_MAX], new_rel[AFP_REL_PATH_MAX], new_host[AFP_HOST_PATH_MAX];
    // The object stays in its folder: "a/b" renamed to "c" has the parent "a" and becomes "a/c".
    afp_path_dirname(rel, parent, sizeof parent);
    if (!afp_path_append(parent, name, new_rel, sizeof new_rel) ||
        !afp_host_path(vol, new_rel, new_host, sizeof new_host))
        return AFP_ERR_PARAM;
    // An unchanged name succeeds without touching the host, but only after request_object has
    // checked existence and the rename-inhibit bit.
    if (std::strcmp(new_rel, rel) == 0)
        return AFP_OK;
    if (afp_name_taken(vol, parent, name, rel))
        return AFP_ERR_OBJECT_EXISTS;
    // The id is taken while the old path still names the object, as it is needed once the host
    // rename is done.
    uint32_t cnid = 0;
    if (vol->catalog)
        if (const afp_cnid_entry_t *e = afp_catalog_resolve(vol->catalog, rel, true, o.is_dir))
            cnid = e->cnid;
    if (!afp_move_with_sidecar(host, new_host))
        return AFP_ERR_CANT_RENAME;
    afp_forks_rename(host, new_host, new_rel);
    if (cnid)
        afp_catalog_rename(vol->catalog, cnid, name);
    afp_volume_touch(vol);
    log_printf(afp_cat(), 10, "AFP FPRename: '%s' → '%s'", rel, new_rel);
    return AFP_OK;
}

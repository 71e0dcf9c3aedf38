// The members of `files` that list, navigate, copy and move: the ones that
// move data run as jobs; the others answer inside the call.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bgjob.h"
#include "core/checkpoint.h"
#include "core/codec/archive.h"
#include "core/codec/checksum.h"
#include "core/files/copy.h"
#include "core/files/copy_temps.h"
#include "core/files/files_internal.h"
#include "core/files/files_job.h"
#include "core/files/fs_reader.h"
#include "core/files/held_bits.h"
#include "core/files/image_source.h"
#include "core/files/mount.h"
#include "core/files/vfs.h"
#include "core/media.h"
#include "core/object/object.h"
#include "core/storage/disk_model.h"
#include "core/storage/host_path.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/image.h"
#include "core/storage/image_export.h"
#include "core/storage/image_format.h"
#include "core/storage/output_door.h"
#include "core/storage/source.h"
#include "core/storage/source_cache.h"
#include "core/storage/udif.h"
#include "core/storage/udif_verify.h"
#include "core/storage/udif_writer.h"
#include "core/storage/util.h"
#include "core/storage/volume.h"
#include "host/platform.h"

namespace {

// A string argument, or NULL when absent or of another kind.
const char *arg_text(int argc, value_t *args, int index)
{
    // The index is tested first, so a method may ask for an optional argument that was not given
    // without reading past args.
    return index < argc && args[index].kind == VK_STRING ? args[index].s : nullptr;
}

// Folds an empty text into NULL, so that callers have one case to test where an empty path means
// none was given.
const char *nonempty(const char *text)
{
    return text && *text ? text : nullptr;
}

// A missing argument, one that is not a string and an empty one all mean the shell's current
// folder. The text returned is borrowed, from the arguments or from the VFS, and is not the
// caller's to free.
const char *directory_arg(int argc, value_t *args)
{
    const char *path = nonempty(arg_text(argc, args, 0));
    return path ? path : vfs_getcwd();
}

// Prints the names through files_printf as they are read and answers none, where method_list and
// method_list_dir build a value. A read error in the middle therefore comes after the names
// already printed. The names "." and ".." are printed if the folder's readdir gives them.
void method_ls(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *dir = directory_arg(argc, args);
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    // A copy stopped dead there is made whole (or undone) first, and no
    // copy's temporary of this user's is shown: they are no files of the
    // user's.
    copy_temps_listing_t temps;
    // Opened before the folder itself, so that what it settles there is already reflected in the
    // names read below. It has to be closed on the failing path too.
    copy_temps_listing_open(&temps, dir);
    int rc = vfs_opendir(dir, &handle, &ops);
    if (rc < 0) {
        copy_temps_listing_close(&temps);
        *out = val_error("ls: cannot open directory '%s': %s", dir, std::strerror(-rc));
        return;
    }
    vfs_dirent_t entry;
    // readdir answers a positive number for an entry, 0 at the end and a negative errno on
    // failure. rc keeps the last answer after the loop, and the value in out is chosen by it.
    while ((rc = ops->readdir(handle, &entry)) > 0)
        if (!copy_temps_listing_hides(&temps, entry.name))
            files_printf("%s\n", entry.name);
    ops->closedir(handle);
    copy_temps_listing_close(&temps);
    *out =
        rc < 0 ? val_error("ls: readdir error in '%s': %s", dir, std::strerror(-rc)) : val_none();
}

// Makes the map for one name in dir. Where neither the entry nor a stat gives the facts, size,
// mtime and type stay 0, and the name is listed as a plain file of size 0 instead of being
// dropped.
value_t list_entry(const char *dir, const vfs_dirent_t *entry)
{
    uint64_t size = 0, mtime = 0;
    uint32_t type = 0;
    char full[VFS_PATH_MAX];
    int n = std::snprintf(full, sizeof full, "%s/%s", dir, entry->name);
    // snprintf returns the length it wanted, so a number of sizeof full or more means the path was
    // cut. A cut path could name some other entry; it is neither looked up nor probed.
    bool fits = n >= 0 && n < (int)sizeof full;
    // File systems that already know the facts hand them over with the entry, which saves a lookup
    // for each name of a long listing.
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
    // The order keeps the dear test for last: vfs_path_is_container runs only for a file that has
    // bytes and whose whole path fitted. Folders are reported as not expandable, since their kind
    // already says they can be opened.
    bool expandable = !is_dir && size && fits && vfs_path_is_container(full);
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "name", val_str(entry->name));
    value_map_builder_put(b, "kind", val_str(is_dir ? "directory" : "file"));
    value_map_builder_put(b, "size", val_int((int64_t)size));
    value_map_builder_put(b, "mtime", val_int((int64_t)mtime));
    value_map_builder_put(b, "expandable", val_bool(expandable));
    return value_map_builder_finish(b);
}

// For a list given up half-way: it releases the count values already appended and then the array.
// NULL with a count of 0 is fine, which is the state when the very first read fails.
void free_items(value_t *items, size_t count)
{
    for (size_t i = 0; i < count; i++)
        value_free(&items[i]);
    std::free(items);
}

// Answers a list of maps, one for each name, built by list_entry. The array grows through
// value_list_append, and once it has gone into val_list the value in out owns it; until then
// free_items has to release it on failure.
void method_list(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *dir = directory_arg(argc, args);
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    copy_temps_listing_t temps;
    copy_temps_listing_open(&temps, dir);
    int rc = vfs_opendir(dir, &handle, &ops);
    if (rc < 0) {
        copy_temps_listing_close(&temps);
        *out = val_error("files.list: cannot open directory '%s': %s", dir, std::strerror(-rc));
        return;
    }
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    vfs_dirent_t entry;
    while ((rc = ops->readdir(handle, &entry)) > 0)
        if (!copy_temps_listing_hides(&temps, entry.name) &&
            !value_list_append(&items, &count, &capacity, list_entry(dir, &entry))) {
            // -12 is ENOMEM on Linux. Putting it in rc lets running out of memory leave by the
            // same path as a readdir failure, with the folder closed and the items freed once.
            rc = -12;
            break;
        }
    // Both closes come before rc is looked at, so success and failure release the folder and the
    // listing alike.
    ops->closedir(handle);
    copy_temps_listing_close(&temps);
    if (rc < 0) {
        free_items(items, count);
        *out = val_error("files.list: readdir error in '%s': %s", dir, std::strerror(-rc));
        return;
    }
    *out = val_list(items, count);
}

// Makes a folder through the VFS, and treats one that already stands there as success, so that a
// script may be run twice.
void method_mkdir(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = nonempty(arg_text(argc, args, 0));
    if (!path) {
        *out = val_error("files.mkdir: expected a non-empty path");
        return;
    }
    int rc = vfs_mkdir(path);
    vfs_stat_t st;
    // -17 is EEXIST on Linux. It is forgiven only when a folder holds the name; with a plain file
    // there the error stands, as the caller could put nothing into it.
    if (rc == -17 && vfs_stat(path, &st) == 0 && (st.type & VFS_TYPE_DIR))
        rc = 0;
    *out = rc < 0 ? val_error("files.mkdir: cannot create directory '%s': %s", path,
                              std::strerror(-rc))
                  : val_none();
}

// Copies a file to the console in pieces of 4096 bytes, with no newline added and nothing
// interpreted. It opens through the VFS, so a path inside a mounted image or archive works as a
// host path does.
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
    // Done before the first read, so that the text source_failure_text gives after a failure is
    // about this file and not about an earlier one.
    source_note_failure(nullptr);
    for (;;) {
        size_t count = 0;
        rc = ops->pread(handle, (int64_t)offset, buffer, 4096, &count);
        // The end is a read of no bytes, not a short one: a file of 5000 bytes gives 4096, then
        // 904, then 0. The offset moves by what was read, so short reads in the middle lose
        // nothing.
        if (rc < 0 || count == 0)
            break;
        files_write_console(buffer, count);
        offset += count;
    }
    std::free(buffer);
    ops->close(handle);
    *out = rc < 0 ? val_error("cat: read error on '%s': %s", path, source_failure_text(rc))
                  : val_none();
}

// Turns vfs_chdir's status into the shell's wording. On Linux -20 is ENOTDIR and -36 ENAMETOOLONG;
// other failures read as a missing directory. The path goes in as given, NULL included, and the
// last message guards against printing NULL.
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

// The work of both files.import and files.cp. method_import does not set recursive, so it reaches
// files_cp as the 0 that files_job_new left there.
int files_copy_work(files_job_t *job)
{
    return files_cp(job->path, job->second_path, job->recursive, job->message, sizeof job->message);
}

// Answers the normalised destination, not the text the caller wrote: a relative destination comes
// back absolute.
void import_result(value_t *out, files_job_t *job)
{
    *out = val_str(job->second_path);
}

// True means refused, with the error already in out, so callers just return. A NULL path is never
// attached and passes; methods that need a path have to check that themselves.
bool refuse_attached(value_t *out, const char *method, const char *path)
{
    if (!files_path_attached(path))
        return false;
    *out = val_error("%s: '%s' is attached to a device (E_BUSY)", method, path);
    return true;
}

// Whether the destination given (as written) for a copy of src may be
// written, as files_folder_named has it; else false with method's refusal.
bool folder_named(value_t *out, const char *method, const char *src, const char *given,
                  bool makes_folder)
{
    // The reason is filled by files_folder_named and becomes the end of the message, after the two
    // names as the user knows them.
    char reason[VFS_MESSAGE_MAX];
    if (files_folder_named(given, makes_folder, reason, sizeof reason) == 0)
        return true;
    *out = val_error("%s: cannot copy '%s' to '%s': %s", method, src ? src : "", given, reason);
    return false;
}

// Whether path is a folder of the shell file system.
bool is_folder(const char *path)
{
    // A path that cannot be looked up is no folder here. st is read only after the stat succeeded.
    vfs_stat_t st;
    return path && vfs_stat(path, &st) == 0 && (st.type & VFS_TYPE_DIR);
}

// Copies one host file or folder to a destination as a job that answers the destination path. Both
// paths are normalised by given first; the refusals then come before the job is made, so a refused
// import creates nothing.
void method_import(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "files.import", argc, args, 2))
        return;
    const char *src = given.path[0];
    const char *dst = nonempty(given.path[1]);
    if (!dst) {
        *out = val_error("files.import: a destination path is required");
        return;
    }
    // The attached test takes the normalised path, while folder_named takes the argument as
    // written: normalising would already have removed the ending that tells a folder's name from a
    // file's. A source that is a folder may make its destination, so a missing "new/" is accepted
    // for it.
    if (refuse_attached(out, "files.import", dst) ||
        !folder_named(out, "files.import", src, arg_text(argc, args, 1), is_folder(src)))
        return;
    // given owns the normalised texts and dies with this call, which may be before a queued job
    // runs; files_job_new makes the job's own copies.
    files_job_t *job = files_job_new(src, dst);
    if (!job) {
        *out = val_error("files.import: out of memory");
        return;
    }
    job->work = files_copy_work;
    job->result = import_result;
    files_job_run(out, job);
}

// The general copy, with or without recursion. It differs from method_import in that recursion has
// to be asked for, mounts at the destination are dropped, and success answers true.
void method_cp(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "files.cp", argc, args, 2))
        return;
    const char *src = given.path[0], *dst = given.path[1];
    // Only a real boolean counts; a missing third argument or one of another kind means no
    // recursion.
    const bool recursive = argc > 2 && args[2].kind == VK_BOOL && args[2].b;
    // A destination such as "new/" that does not exist is accepted only when the copy will make it
    // a folder, that is for a recursive copy of a folder. For a plain file the same destination is
    // refused as not a directory.
    if (refuse_attached(out, "files.cp", dst) ||
        !folder_named(out, "files.cp", src, arg_text(argc, args, 1), recursive && is_folder(src)))
        return;
    // Done after the refusals and before the job starts: a mounted image about to be replaced must
    // not go on being served from what the mount knows of the old one, while a refused copy leaves
    // the mounts alone.
    if (dst)
        files_mounts_invalidate(dst);
    files_job_t *job = files_job_new(src, dst);
    if (!job) {
        *out = val_error("files.cp: out of memory");
        return;
    }
    job->recursive = recursive;
    job->work = files_copy_work;
    files_job_run(out, job);
}

// Answers plain names where method_list answers maps, so no entry is looked up or probed and a big
// folder stays cheap.
void method_list_dir(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    // What is not a folder (a missing name, a plain file, a damaged
    // archive) fails as files.ls does: an empty answer would read as an
    // empty folder.
    const char *path = arg_text(argc, args, 0);
    // No fallback to the current folder here, unlike files.ls and files.list: a path that was not
    // given, or is no string, is an error.
    if (!path) {
        *out = val_error("files.list_dir: a directory path is required");
        return;
    }
    copy_temps_listing_t temps;
    copy_temps_listing_open(&temps, path);
    int rc = vfs_opendir(path, &handle, &ops);
    if (rc < 0) {
        copy_temps_listing_close(&temps);
        *out =
            val_error("files.list_dir: cannot open directory '%s': %s", path, std::strerror(-rc));
        return;
    }
    vfs_dirent_t entry;
    while ((rc = ops->readdir(handle, &entry)) > 0) {
        // The two dot names are left out, so an empty folder gives an empty list.
        if (!std::strcmp(entry.name, ".") || !std::strcmp(entry.name, "..") ||
            copy_temps_listing_hides(&temps, entry.name))
            continue;
        if (!value_list_append(&items, &count, &capacity, val_str(entry.name))) {
            // Kept as its own code, since the message below names memory for -12 and the folder
            // for anything else.
            rc = -12;
            break;
        }
    }
    ops->closedir(handle);
    copy_temps_listing_close(&temps);
    if (rc < 0) {
        free_items(items, count);
        *out = rc == -12 ? val_error("files.list_dir: out of memory")
                         : val_error("files.list_dir: readdir error in '%s': %s", path,
                                     std::strerror(-rc));
        return;
    }
    *out = val_list(items, count);
}

// The length of path without its trailing slashes (one character stays).
size_t trimmed_length(const char *path)
{
    // "/a/b//" has 6 characters and gives 4. "/" stays 1, because the loop stops at one character,
    // so the root is not turned into an empty path.
    size_t n = std::strlen(path);
    while (n > 1 && path[n - 1] == '/')
        n--;
    return n;
}

// The folder reached from an absolute folder by one component: "." and ".."
// as the kernel takes them, links followed while the folders exist (a
// resolved folder holds no link, so ".." is its text's parent); below a
// missing folder the text is taken as it is.
void step_into(std::string *folder, bool *existing, const char *name, size_t length)
{
    if (length == 1 && name[0] == '.')
        return;
    if (length == 2 && name[0] == '.' && name[1] == '.') {
        // The folder is absolute, so a slash is found. "/a/b" has its last one at 2 and becomes
        // "/a"; "/a" has it at 0, where the length 1 keeps "/"; and "/" stays itself, as the
        // parent of the root is the root.
        size_t slash = folder->rfind('/');
        folder->resize(slash ? slash : 1);
        return;
    }
    // The root already ends in a slash; adding one more would give "//name", which the text
    // comparison in holds would not match.
    if (folder->size() > 1)
        *folder += '/';
    folder->append(name, length);
    char resolved[PATH_MAX];
    // Once a folder cannot be resolved, existing stays false for the rest of the path: the later
    // components lie below something missing, and are appended as text without asking the file
    // system again.
    if (*existing && realpath(folder->c_str(), resolved))
        *folder = resolved;
    else
        *existing = false;
}

// The absolute location of the entry path names: its folder resolved as the
// kernel resolves it (a relative path starts at the process's working
// folder, as the platform takes the folders it keeps), links followed while
// the folders exist, its last component kept; with follow false, the
// folder's text alone. Empty when the path names no entry of its own.
std::string entry_location(const char *path, bool follow)
{
    // The last name lies from start to end, so trailing slashes are not part of it; what precedes
    // start is the folder walked below.
    size_t end = 0, start = host_path::last_name(path, &end);
    std::string last(path + start, end - start);
    // A name that is empty, "." or ".." stands for a folder reached some other way and not for an
    // entry in one, hence the empty answer.
    if (last.empty() || last == "." || last == "..")
        return "";
    char cwd[PATH_MAX];
    if (path[0] != '/' && !getcwd(cwd, sizeof cwd))
        return "";
    std::string folder = path[0] == '/' ? "/" : cwd;
    // With follow false the walk begins as if the folder were missing, so step_into never calls
    // realpath and works on the text alone.
    bool existing = follow;
    // Walks the components before start. Repeated slashes give empty pieces, skipped by the next >
    // at test: for "/data//x/f" the steps are "data" and "x", and without links the answer is
    // "/data/x/f".
    for (size_t at = 0; at < start;) {
        size_t next = at;
        while (next < start && path[next] != '/')
            next++;
        if (next > at)
            step_into(&folder, &existing, path + at, next - at);
        at = next + 1;
    }
    // A root folder is written as nothing before the slash, so "/" and "f" make "/f".
    return (folder.size() > 1 ? folder : "") + "/" + last;
}

// folder is location itself or one of the folders above it.
bool holds(const std::string &folder, const std::string &location)
{
    // The character after the match has to be a slash or the end. "/a/b" holds "/a/b" and
    // "/a/b/c", but not "/a/bc", which merely begins with the same letters.
    return !location.compare(0, folder.size(), folder) &&
           (location.size() == folder.size() || location[folder.size()] == '/');
}

// An entry of the host decided once, by the one reading of a user-named
// host path (host_path.h): the folder holding it, resolved (no link in it,
// none of another user's followed to it), and its name there. What removes
// or moves it acts on the folder that reading held and on the name, never
// on the path as given, nor on the resolved text, again.
using place_t = host_path::place_t;

// The place an absolute, normalised path (files_host_path) names when it
// may be removed or moved away: 0 with the place, 1 when it is kept, else why
// it cannot be found (-2: it is not there; -EACCES: another user's link on
// the way, the refusal in message). The root, the persistent area (by
// its name, and as the folder the platform keeps it in) and the print folder
// stay, and so does every folder holding one of them, whether a kept folder
// is reached through the links of its spelling or where they lead, and
// whether or not it exists yet.
int removable_place(const char *path, place_t *place, char *message, size_t size)
{
    // -EINVAL marks a path that names no entry that could be taken away; it joins the kept folders
    // as 1, so the caller words it as a refusal. Other errors go back as they are, for the caller
    // to report as failures.
    int rc = host_path::place(path, place, message, size);
    if (rc < 0)
        return rc == -EINVAL ? 1 : rc;
    std::string location = place->location();
    for (const std::string &kept :
         {std::string("/opfs"), platform_file_area(), platform_print_dir()}) {
        // A platform without such a folder reports an empty text, and there is nothing to keep.
        if (kept.empty())
            continue;
        char resolved[PATH_MAX];
        // The question is whether the entry stands at or above a kept folder. With "/opfs" kept,
        // "/opfs" itself is refused, while "/opfs/images" lies below it and may go. Three
        // spellings are tried: the text alone, its folder with links followed, and the place the
        // whole path leads to; a link in the kept path would slip past any single one.
        if (holds(location, entry_location(kept.c_str(), false)) ||
            holds(location, entry_location(kept.c_str(), true)) ||
            (realpath(kept.c_str(), resolved) && holds(location, resolved)))
            return 1;
    }
    return 0;
}

// A folder descriptor closed when it goes out of scope.
struct held_folder_t {
    // -1 means nothing is held, and the destructor then leaves it alone. The descriptor is this
    // struct's own, apart from the one in the place, so each may be closed without harming the
    // other.
    int fd = -1;
    ~held_folder_t()
    {
        if (fd >= 0)
            close(fd);
    }
    // The folder the place's walk held, not its text looked up again.
    int open(const place_t &place)
    {
        if (place.dir.fd < 0)
            return -EBADF;
        // A duplicate refers to the same open folder even if its path has been renamed or replaced
        // since. The close-on-exec form keeps it from leaking into a program started meanwhile.
        fd = fcntl(place.dir.fd, F_DUPFD_CLOEXEC, 0);
        return fd < 0 ? -errno : 0;
    }
};

// Removes an entry and everything under it. The path is turned into a place once; the existence
// test, the check on lost entries and the removal then use that held folder with the bare name, so
// they speak of one entry. rc is 1 for a refusal, negative for a failure and 0 while the way is
// open, and each step runs only at 0.
void method_rm(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    ckpt_wait_quick();
    files_host_args_t given;
    if (!given.take(out, "files.rm", argc, args, 1))
        return;
    // The text as the user wrote it, kept for the messages; the lookup uses the normalised one in
    // given.
    const char *path = arg_text(argc, args, 0);
    place_t place;
    char refused[VFS_MESSAGE_MAX] = "";
    // A missing or empty path becomes a refusal without a lookup.
    int rc = path && *path ? removable_place(given.path[0], &place, refused, sizeof refused) : 1;
    if (rc == 1) {
        *out = val_error("files.rm: refusing to remove '%s'", path ? path : "(null)");
        return;
    }
    held_folder_t folder;
    if (rc == 0)
        rc = folder.open(place);
    // A name that is not there is not removed: the tree removal takes that as
    // done, the line does not.
    struct stat st;
    // The link itself is the entry that would go, so it is not followed: a link that leads nowhere
    // still counts as being there and can be removed.
    if (rc == 0 && fstatat(folder.fd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        rc = -errno;
    // (Where the stick's driver would lose a folder's entries in removing
    // a name, nothing is removed.)
    const char *lost =
        rc == 0 ? copy_temps_why_not_remove_tree(folder.fd, place.name.c_str()) : nullptr;
    if (lost) {
        *out = val_error("files.rm: cannot remove '%s': %s", path, lost);
        return;
    }
    if (rc == 0) {
        // Mounts of the entry, or of files under it, are let go before their files disappear. The
        // place's resolved text is used, since the path as given may lead through links.
        files_mounts_invalidate(place.location().c_str());
        rc = hostfs_remove_tree_at(folder.fd, place.name.c_str());
    }
    *out = rc < 0 ? val_error("files.rm: cannot remove '%s': %s", path,
                              *refused ? refused : std::strerror(-rc))
                  : val_none();
}

// files.mv onto a name that is taken. Only a move's own record there lets
// the line go on: a move across file systems stopped after its copy took
// its name, whose source (that entry, in that folder, under that name) is
// still whole and held by no live run, is finished; one stopped after its
// source left its name is done. Whatever else stands there (the source
// itself through another mount, a copy of the same bytes that no move made)
// is refused.
void mv_onto_recorded(value_t *out, const char *src, const char *dst, const place_t &from,
                      const place_t &to, int from_dir, int to_dir, const struct stat *source,
                      int source_errno)
{
    // record is filled and held set when the ledger knows this destination as coming from this
    // source. The exits after that have to release held; the one right below, where no record was
    // found, has nothing to release.
    temp_ledger_move_t record;
    temp_ledger_held_t *held = nullptr;
    if (files_move_record_at(to_dir, to.name.c_str(), from_dir, from.name.c_str(), &record,
                             &held) != 1) {
        *out = val_error("files.mv: destination '%s' already exists", dst);
        return;
    }
    // ENOENT and nothing else proves that the source has gone. Then the stopped move had finished
    // its last step, and this line merely reports that.
    if (!source && source_errno == ENOENT) {
        // Releasing with the record forgets it, and releasing with NULL lets go of the hold but
        // leaves the record for a later line. The exits below choose between the two by whether
        // the move can still be finished.
        files_move_release(held, &record);
        *out = val_none();
        files_printf("mv: '%s' was moved to '%s' already; the move is done\n", src, dst);
        return;
    }
    // The source still the very entry moved: the same one, not changed since
    // (an entry made later may be given the same number), or what a removal
    // that stopped part-way put back of it. One changed since cannot be
    // finished by this line: it says what is left, and the record goes.
    if (!source) {
        // The source could not be looked at for another reason, so nothing is known about it and
        // the record stays.
        files_move_release(held, nullptr);
        *out = val_error("files.mv: destination '%s' already exists", dst);
        return;
    }
    // What the look finds whole is what goes: an entry written into the
    // source since stays there.
    files_moved_t read;
    // Two questions, the quick one first: is this still the entry that was moved, and does the
    // destination hold what the source holds now. The second fills read, the list the removal
    // works from.
    if (!temp_ledger_move_source_is(record, from_dir, *source) ||
        !files_move_is_whole_at(from_dir, from.name.c_str(), to_dir, to.name.c_str(),
                                record.source_part, &read)) {
        files_move_release(held, &record);
        *out = val_error("files.mv: destination '%s' already exists: a stopped move's copy of '%s' "
                         "that no longer matches it; remove whichever of the two is not wanted",
                         dst, src);
        return;
    }
    // The source is about to go, so a mount of it, or of a file in it, has to let go first.
    files_mounts_invalidate(from.location().c_str());
    bool whole = true;
    std::string stayed;
    int rc = files_move_remove_source_at(from_dir, from.name.c_str(), src, read, &whole, &stayed);
    // A removal that failed half-way may have changed what stands at the source's name. The record
    // is brought up to date while it is still held, so that running the line again can recognise
    // that source.
    if (rc < 0)
        files_move_restate_at(held, record, from_dir, from.name.c_str(), to_dir, to.name.c_str(),
                              whole);
    files_move_release(held, rc == 0 ? &record : nullptr);
    *out = rc < 0 ? val_error("files.mv: '%s' already holds all of '%s', but failed to remove the "
                              "source: %s",
                              dst, src, stayed.empty() ? std::strerror(-rc) : stayed.c_str())
                  : val_none();
    if (rc == 0)
        files_printf("mv: '%s' already held all of '%s'; the source is removed\n", dst, src);
}

// Whether a move whose rename failed with rc is done by a copy instead: one
// across file systems, or of a folder where the host cannot rename one.
bool mv_copies_instead(int rc, const struct stat &moved)
{
    // EXDEV sends files and folders alike to the copy. A host without the call (EOPNOTSUPP,
    // ENOSYS) does so only for a folder; a file failing that way is reported as an error.
    return rc == -EXDEV || (S_ISDIR(moved.st_mode) && (rc == -EOPNOTSUPP || rc == -ENOSYS));
}

// Moves by rename where the host can, else by copy and removal. The order is: refuse names that
// cannot be moved, hold both folders, settle leftovers of stopped runs, answer a taken
// destination, rename without replacing, and only then copy, remove the source, and on failure
// either undo the copy or record how far it got. The source stays in place until its copy is
// whole, so a stop at any point leaves at least one complete entry.
void method_mv(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    ckpt_wait_quick();
    // The names as written serve the messages and the folder-name test; the work goes by the
    // normalised ones in given.
    const char *src = nonempty(arg_text(argc, args, 0));
    const char *dst = nonempty(arg_text(argc, args, 1));
    if (!src || !dst) {
        *out = val_error("files.mv: expected (src, dst)");
        return;
    }
    files_host_args_t given;
    // A name ending as a folder's names one, as the kernel reads it: a file
    // moves onto no such name.
    if (!given.take(out, "files.mv", argc, args, 2))
        return;
    char reason[VFS_MESSAGE_MAX];
    // For the source a missing folder is let through, as the lookup further down reports it with
    // the better message. For the destination a name ending as a folder's is fine only if a folder
    // is being moved there.
    if (files_folder_named(src, true, reason, sizeof reason) < 0 ||
        files_folder_named(dst, is_folder(given.path[0]), reason, sizeof reason) < 0) {
        *out = val_error("files.mv: cannot move '%s' to '%s': %s", src, dst, reason);
        return;
    }
    place_t from, to;
    // Neither name is read through another user's link: refused so, the
    // move makes nothing and the source stays where it was.
    char refusal[2][VFS_MESSAGE_MAX] = {"", ""};
    // Both places are read before either answer is judged, and each has its own text, so the
    // message later can come from the side that failed.
    int from_rc = removable_place(given.path[0], &from, refusal[0], sizeof refusal[0]);
    int to_rc = removable_place(given.path[1], &to, refusal[1], sizeof refusal[1]);
    if (from_rc == 1 || to_rc == 1) {
        *out = val_error("files.mv: refusing to move '%s'", src);
        return;
    }
    // Trailing slashes are cut, because holds compares text: "/a/" would not be found at the front
    // of "/a/b" followed by a slash, while "/a" is.
    std::string from_text(given.path[0], trimmed_length(given.path[0]));
    std::string to_text(given.path[1], trimmed_length(given.path[1]));
    // The first test needs only the normalised texts and works even when a folder on the way is
    // missing. The second uses the resolved locations and catches a destination that leads back
    // into the source through a link. Moving an entry onto itself is caught here as well, since
    // holds is true for equal paths.
    if (holds(from_text, to_text) ||
        (from_rc == 0 && to_rc == 0 && holds(from.location(), to.location()))) {
        *out = val_error("files.mv: cannot move '%s' into itself", src);
        return;
    }
    held_folder_t from_dir, to_dir;
    // The first failure is kept, the source's before the destination's, and the folders are opened
    // only after both places were found.
    int rc = from_rc ? from_rc : to_rc ? to_rc : from_dir.open(from);
    if (rc == 0)
        rc = to_dir.open(to);
    if (rc < 0) {
        // Picks the text of the side that failed. If both places were found and holding a folder
        // failed, the second text is empty and the errno speaks instead.
        const char *said = refusal[from_rc ? 0 : 1];
        *out = val_error("files.mv: cannot move '%s' to '%s': %s", src, dst,
                         *said ? said : std::strerror(-rc));
        return;
    }
    // What a run stopped dead left in the folder moved into goes first (a
    // stopped move's file there may be the one this one makes), and what a
    // stopped move had taken off the source's name. What this line makes is
    // recorded in a ledger of its own until its source is gone.
    temp_ledger_scope ledger;
    copy_temps_settle(to_dir.fd);
    copy_temps_settle(from_dir.fd);
    struct stat st, moved;
    const bool source_there =
        fstatat(from_dir.fd, from.name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0;
    // Saved at once, because the next lookup overwrites errno. It means something only when
    // source_there is false.
    const int source_errno = errno;
    // Whatever holds the name, a link that leads nowhere included, counts as taken.
    // mv_onto_recorded then gives the whole answer, so this function does nothing after it.
    if (fstatat(to_dir.fd, to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        mv_onto_recorded(out, src, dst, from, to, from_dir.fd, to_dir.fd,
                         source_there ? &moved : nullptr, source_errno);
        return;
    }
    if (!source_there) {
        *out = val_error("files.mv: cannot move '%s': %s", src, std::strerror(source_errno));
        return;
    }
    // A destination ending in a slash names a folder, as the kernel takes it.
    if (!S_ISDIR(moved.st_mode) && given.path[1][trimmed_length(given.path[1])]) {
        *out =
            val_error("files.mv: cannot move '%s' to '%s': %s", src, dst, std::strerror(ENOTDIR));
        return;
    }
    files_mounts_invalidate(from.location().c_str());
    *out = val_none();
    // The name was free a moment ago, but something may have taken it since. The no-replace form
    // fails in that case instead of overwriting, which is why the two codes below are worded as an
    // existing destination.
    rc = hostfs_rename_noreplace_at(from_dir.fd, from.name.c_str(), to_dir.fd, to.name.c_str());
    if (rc == 0)
        return;
    if (rc == -EEXIST || rc == -ENOTEMPTY) {
        *out = val_error("files.mv: destination '%s' already exists", dst);
        return;
    }
    // A rename refused (another user's entry in a sticky folder, a folder
    // this user may not change) would refuse the source's removal too: a
    // copy would only leave a second one.
    if (!mv_copies_instead(rc, moved)) {
        *out = val_error("files.mv: cannot move '%s' to '%s': %s", src, dst, std::strerror(-rc));
        return;
    }
    // A source this user could not take off its name (its folder's rules,
    // or a flag that keeps it or an entry in it there) would only leave a
    // second one: refused before anything is copied.
    char message[VFS_MESSAGE_MAX];
    // Asks afresh on each use and rewrites message with the current reason. It is asked before the
    // copy, after it, and once more if the removal failed, since the answer can change during a
    // long copy.
    auto refused = [&] {
        return files_move_removable_at(from_dir.fd, from.name.c_str(), src, from.folder.c_str(),
                                       message, sizeof message) < 0;
    };
    // Said whole: the paths may be long, and the reason comes last.
    auto fail = [&](const std::string &text) {
        *out = val_error_text(("files.mv: " + text).c_str());
    };
    auto cannot_move = [&](const char *why) {
        fail("cannot move '" + std::string(src) + "' to '" + dst + "': " + why);
    };
    if (refused()) {
        cannot_move(message);
        return;
    }
    // Where the rename cannot be done (across file systems, or a host that
    // cannot rename folders): copied as the rename would have carried it,
    // then the source goes while it is still what was copied; a data folder
    // that cannot record that copy refuses it first.
    std::string unkept;
    // Nothing has been copied yet, so a ledger that cannot be written costs nothing. Without a
    // record a stopped move could not be told from two unrelated entries afterwards.
    if ((rc = ledger.ready(&unkept)) < 0) {
        fail("cannot move '" + std::string(src) + "': " + unkept);
        return;
    }
    uint64_t made_device = 0, made_inode = 0;
    files_moved_t copied;
    // copied receives the list of what was read, and the later steps act on that list and not on
    // whatever the folders hold by then. made_inode identifies the new entry for the record.
    if (files_move_copy_at(from_dir.fd, from.name.c_str(), to_dir.fd, to.name.c_str(),
                           from.location().c_str(), to.location().c_str(), message, sizeof message,
                           &made_device, &made_inode, &copied) < 0) {
        // A failure of the ledger during the copy is the underlying cause, so its text is
        // preferred to the copy's own.
        const std::string failed = ledger.failure();
        fail(failed.empty() ? message : failed);
        return;
    }
    // Such a state met only once the copy is whole (set since the look, or
    // as the source goes) takes the copy back, where the source still
    // stands whole. Else, where the source stays, the ledger keeps the
    // move's record, so that the same line run again finishes the move.
    bool whole = true;
    std::string stayed;
    const bool kept = refused();
    // If the source turned out to be unremovable, the removal is not even tried; -EPERM stands in
    // for its result, and whole keeps the true it was given.
    rc = kept ? -EPERM
              : files_move_remove_source_at(from_dir.fd, from.name.c_str(), src, copied, &whole,
                                            &stayed);
    if (rc == 0)
        return;
    // Taken back, only what the copy made goes: what another put into it
    // since stays, and is said.
    if (whole && (kept || refused())) {
        std::string left;
        (void)files_move_take_back_at(to_dir.fd, to.name.c_str(), to.location().c_str(), &copied,
                                      &left);
        // left is filled when something had to stay at the destination, and is then added after
        // the reason.
        cannot_move(left.empty() ? message : (std::string(message) + "; " + left).c_str());
        return;
    }
    // What stands at the source's name again (what the removal put back)
    // is the move's source as recorded now, for the same line to finish.
    temp_ledger_move_t recorded = {};
    // The pair that ties the record to its entries: the inode of the copy and the inode the source
    // had before the move.
    recorded.inode = made_inode;
    recorded.source_inode = uint64_t(moved.st_ino);
    // No hold is passed, unlike in mv_onto_recorded: here the record belongs to this run's own
    // ledger.
    files_move_restate_at(nullptr, recorded, from_dir.fd, from.name.c_str(), to_dir.fd,
                          to.name.c_str(), whole);
    *out = val_error("files.mv: copied, but failed to remove source '%s': %s", src,
                     stayed.empty() ? std::strerror(-rc) : stayed.c_str());
}

// Answers false for a missing argument and for a failed lookup of whatever cause; it raises no
// error, so it can stand in a condition.
void method_path_exists(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    vfs_stat_t st;
    const char *path = arg_text(argc, args, 0);
    *out = val_bool(path && vfs_stat(path, &st) == 0);
}

// A failed lookup prints a line on the console and answers 0, so the value by itself does not tell
// an empty file from a missing one; files.path_exists does.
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

// An open VFS file closed at the end of its scope, so that method_path_compare can return from
// inside its loops. handle and ops are set together by vfs_open; ops is used only while handle is
// set.
struct open_file_t {
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    ~open_file_t()
    {
        if (handle)
            ops->close(handle);
    }
};

// Reads both files side by side in blocks of 8192 bytes and stops at the first difference.
// Identical files, two empty ones included, answer -1.
void method_path_compare(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *paths[2] = {arg_text(argc, args, 0), arg_text(argc, args, 1)};
    open_file_t files[2];
    for (int i = 0; i < 2; i++) {
        int rc = paths[i] ? vfs_open(paths[i], &files[i].handle, &files[i].ops) : -ENOENT;
        if (rc < 0) {
            // The open failed, so there is nothing to close: clearing the handle keeps the
            // destructor from acting on it. The other file, if already open, is still closed.
            files[i].handle = nullptr;
            *out = val_error("cannot open '%s': %s", paths[i] ? paths[i] : "", std::strerror(-rc));
            return;
        }
    }
    // Static to keep 16 KB off the stack. The contents are overwritten by the next block and mean
    // nothing between calls.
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
        // Only the part both blocks have can be compared byte by byte. With files of 5 and 8 bytes
        // whose first 5 agree, common is 5, no byte differs, and the unequal counts below make the
        // answer 5, the first offset one file lacks.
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
        // The counts are equal at this point, so a zero means both files ended together.
        if (!counts[0]) {
            *out = val_int(-1);
            return;
        }
        offset += (int64_t)counts[0];
    }
}

// The transfer window: the bytes a page uploads or downloads pass through it.
constexpr uint32_t kWindow = 2097152;
// One buffer for the whole process, shared by the xfer methods and files.udif_append. The page
// fills it before a write and has to collect it after a read, before another transfer starts. Its
// address and size are given out by the xfer_buffer and xfer_size attributes.
uint8_t window[kWindow];

// offset and length are what was asked for, with length at most kWindow; count is what a read
// brought, and is set by the work.
struct xfer_req_t {
    uint64_t offset, length, count;
};

// Writes the window's first bytes into the file at an offset. A large upload arrives as several
// such calls: offset 0 starts the file, and the following ones need it to exist, so a piece sent
// after the file has vanished fails instead of leaving a file with a hole at its front.
int files_xfer_write_work(files_job_t *job)
{
    auto *r = static_cast<xfer_req_t *>(job->request);
    errno = 0;
    // An upload's first piece makes the file: new content of the user's own,
    // 0666 under the umask. A later piece needs the file the first made, and
    // opens it as the first did (no other user's link followed, nothing a
    // neighbour put there written into), kept whole but for its own bytes.
    FILE *f = nullptr;
    struct stat st;
    // The file is made anew here, so an upload begun again does not keep the tail of a longer
    // earlier one.
    if (!r->offset) {
        f = hostfs_fopen_output(job->path, HOSTFS_OWN_CONTENT, false);
    } else if (stat(job->path, &st) == 0) {
        int fd = output_door_open_in_place(job->path, HOSTFS_OWN_CONTENT, true, job->message,
                                           sizeof job->message);
        if (fd < 0)
            return fd;
        int status = fcntl(fd, F_GETFL);
        // With O_APPEND set, writes would go to the end of the file whatever the seek said. fdopen
        // with "wb" does not truncate, unlike fopen, so the earlier pieces stay.
        f = status >= 0 && fcntl(fd, F_SETFL, status & ~O_APPEND) == 0 ? fdopen(fd, "wb") : nullptr;
        // No stream was made to own the descriptor, so it has to be closed here.
        if (!f)
            close(fd);
    }
    if (!f) {
        // errno was cleared on entry; if it is still 0, no call gave a reason, and EIO is reported
        // instead of a stale or empty one.
        int e = errno ? errno : EIO;
        std::snprintf(job->message, sizeof job->message, "cannot open '%s': %s", job->path,
                      std::strerror(e));
        return -e;
    }
    bool ok = fseeko(f, (off_t)r->offset, SEEK_SET) == 0 &&
              std::fwrite(window, 1, r->length, f) == r->length;
    // fclose stands first so that it runs even after a failed write. Its result counts too,
    // because buffered bytes may reach the disk only now, and a full disk shows up here.
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        return 0;
    std::snprintf(job->message, sizeof job->message, "write to '%s' at %llu failed", job->path,
                  (unsigned long long)r->offset);
    return -5;
}

// Reads the file's own bytes, undecoded; files_xfer_disk_work is its counterpart for the disk
// inside. Fewer bytes than asked for, or none past the end, is no failure: the count tells the
// page when to stop.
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
    // The bytes at the end of the file decide which way is taken, not the name: a UDIF carries its
    // trailer in the last 512 bytes.
    int error = 0;
    source_t *raw = source_open(path, 0, &error);
    if (!raw) {
        std::snprintf(message, size, "cannot open '%s': %s", path,
                      std::strerror(error < 0 ? -error : ENOENT));
        return nullptr;
    }
    uint64_t length = source_size(raw);
    uint8_t trailer[512];
    // The length test comes first, as length - 512 would wrap around for a shorter file.
    if (length >= 512 && source_read(raw, length - 512, trailer, 512) == 0 &&
        udif_has_koly(trailer, 512)) {
        error = 0;
        source_t *map = udif_open(raw, 64u << 20, &error);
        // Each layer is let go once the next one stands on it, so the cache returned is the one
        // thing the caller releases. *image stays NULL on this way.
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
    // The image layer opens the path itself, so the probe's source is not kept beside it.
    source_release(raw);
    *image = image_open_readonly(path);
    // The image layer's own reason is worded to follow "is", and is used when there is one;
    // otherwise the general text names the path.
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
        // Closed and reset to NULL, so a caller that closes *image whenever it is set does not
        // close it twice.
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

// The source reads from the image, so it goes first. Resetting held makes a second call harmless,
// and the calls with nothing held rely on that.
void drop_held_disk(void)
{
    source_release(held.source);
    image_close(held.image);
    std::free(held.path);
    held = {};
}

// Reads decoded bytes of an image into the window. The opened disk stays in held from one call to
// the next and is dropped at the end of the data, on a failure, or when another path is asked for.
int files_xfer_disk_work(files_job_t *job)
{
    auto *r = static_cast<xfer_req_t *>(job->request);
    // Offset 0 opens the file anew even if the same path is held, so that a fresh download does
    // not see an image replaced since. The path is compared only when a source is held, which is
    // when it is set.
    if (!held.source || std::strcmp(held.path, job->path) || r->offset == 0) {
        drop_held_disk();
        held.source = files_open_as_disk(job->path, &held.image, job->message, sizeof job->message);
        if (!held.source)
            return -22;
        // held counts as complete only with its path, because the next call compares it; without a
        // copy the whole disk is dropped.
        if (!(held.path = strdup(job->path))) {
            drop_held_disk();
            std::snprintf(job->message, sizeof job->message, "out of memory");
            return -12;
        }
    }
    r->count = 0;
    uint64_t size = source_size(held.source);
    // At or past the end the count stays 0 and the disk is closed, so a page that reads until it
    // gets nothing leaves no image open.
    if (r->offset >= size) {
        drop_held_disk();
        return 0;
    }
    // Written as a subtraction so that a huge length cannot overflow the sum. A disk of 5000000
    // bytes read by full windows of 2097152 gives two full ones, then 805696 from offset 4194304,
    // and 0 at offset 5000000.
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

// For a queued job this also runs before the work, and answers 0 then; the true count reaches the
// host when the job completes.
void xfer_count_result(value_t *out, files_job_t *job)
{
    *out = val_uint(4, static_cast<xfer_req_t *>(job->request)->count);
}

// Enough for requests that own nothing further, such as xfer_req_t and create_req_t; the UDIF
// requests need free_udif_request for their texts.
void free_request(files_job_t *job)
{
    std::free(job->request);
}

// The common start of the three transfer methods: it reads the arguments, bounds the length, and
// makes the job with the work it was handed. Missing numbers are 0.
void xfer_start(value_t *out, int argc, value_t *args, int (*work)(files_job_t *), const char *name)
{
    bool ok = true;
    uint64_t offset = argc > 1 ? value_to_uint(&args[1], &ok) : 0;
    uint64_t length = argc > 2 ? value_to_uint(&args[2], &ok) : 0;
    bool write = work == files_xfer_write_work;
    // A write beyond the window is refused, because cutting it would drop the caller's bytes
    // silently. A read is merely cut to the window below, since its count tells the caller how
    // much came.
    if (write && length > kWindow) {
        *out = val_error("%s: %llu bytes is more than the %u-byte window", name,
                         (unsigned long long)length, kWindow);
        return;
    }
    if (length > kWindow)
        length = kWindow;
    files_host_args_t given;
    if (!given.take(out, name, argc, args, 1))
        return;
    const char *path = given.path[0];
    auto *r = static_cast<xfer_req_t *>(std::calloc(1, sizeof(xfer_req_t)));
    files_job_t *job = r ? files_job_new(path ? path : "", nullptr) : nullptr;
    if (!job) {
        // Until the job owns the request, it has to be freed by hand; free takes the NULL of a
        // request that could not be made.
        std::free(r);
        *out = val_error("%s: out of memory", name);
        return;
    }
    *r = {offset, length, 0};
    job->request = r;
    job->destroy = free_request;
    job->work = work;
    // A write has no count to give, and a job without a result callback answers true.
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

// Images being written from uploaded bytes; a handle is a slot number.
constexpr int kUdifSlots = 4;
// A slot is in use while writer is set, and that is the test used throughout. path is the slot's
// own copy, as the job that opened it is long gone when the later calls arrive.
struct udif_slot_t {
    udif_writer_t *writer;
    char *path;
};
udif_slot_t files_udif_slots[kUdifSlots];

// One request for the open, append, finish, abort, convert and verify jobs, each using the part it
// needs. handle is the slot number or -1, length is for append, and the two texts are owned and
// may be NULL. stats is the output the result callbacks read.
struct files_udif_req_t {
    int32_t handle;
    uint64_t length;
    uint32_t chunk_kb;
    int32_t level;
    uint32_t codec;
    bool raw, moof;
    char *source_name;
    char *origin;
    udif_writer_stats_t stats;
};

// Also called by files_udif_start with a bare job on the stack, so it may touch nothing of the job
// but its request.
void free_udif_request(files_job_t *job)
{
    auto *r = static_cast<files_udif_req_t *>(job->request);
    if (r) {
        std::free(r->source_name);
        std::free(r->origin);
    }
    std::free(r);
}

// On Linux -28 is ENOSPC and -122 EDQUOT; both are told as missing storage, as the user can act on
// that. verb has to read well in both sentences, as "write" and "finish" do.
void files_storage_error(files_job_t *job, const char *verb, int error)
{
    if (error == -28 || error == -122)
        std::snprintf(job->message, sizeof job->message, "not enough storage to %s '%s'", verb,
                      job->path);
    else
        std::snprintf(job->message, sizeof job->message, "%s '%s' failed: %s", verb, job->path,
                      std::strerror(error < 0 ? -error : EIO));
}

// Shared by finish, convert and verify, so their maps have the same keys. The writer's names
// differ from the keys: bytes_given appears as bytes_in, entries as extents and disk_crc as crc.
void files_udif_stats_result(value_t *out, files_job_t *job)
{
    const udif_writer_stats_t &s = static_cast<files_udif_req_t *>(job->request)->stats;
    value_map_builder_t *b = value_map_builder_new();
    if (!b) {
        *out = val_error("out of memory");
        return;
    }
    value_map_builder_put(b, "sectors", val_uint(8, s.sectors));
    value_map_builder_put(b, "bytes_in", val_uint(8, s.bytes_given));
    value_map_builder_put(b, "stored_bytes", val_uint(8, s.stored_bytes));
    value_map_builder_put(b, "zero_bytes", val_uint(8, s.zero_bytes));
    value_map_builder_put(b, "extents", val_uint(8, s.entries));
    value_map_builder_put(b, "crc", val_uint(4, s.disk_crc));
    *out = value_map_builder_finish(b);
}

// The slot number files_udif_open_work chose. It is still -1 when asked for before the work has
// run.
void udif_handle_result(value_t *out, files_job_t *job)
{
    *out = val_int(static_cast<files_udif_req_t *>(job->request)->handle);
}

void udif_stored_result(value_t *out, files_job_t *job)
{
    *out = val_uint(8, static_cast<files_udif_req_t *>(job->request)->stats.stored_bytes);
}

// Replaces the job's path with a copy of text (kept when out of memory).
void job_set_path(files_job_t *job, const char *text)
{
    // Copied before the old text is freed, so running out of memory leaves the job with a path,
    // and its messages with something to print.
    char *copy = strdup(text);
    if (!copy)
        return;
    std::free(job->path);
    job->path = copy;
}

udif_writer_options_t writer_options(const files_udif_req_t *r, const char *source_name)
{
    // Sectors are 512 bytes, so a KB is two of them: the default of 64 KB becomes 128 sectors. The
    // name is a parameter of its own because a conversion may derive one when the request has
    // none.
    return {.chunk_sectors = r->chunk_kb * 2,
            .codec = r->codec,
            .level = r->level,
            .source_name = source_name,
            .origin = r->origin};
}

// Opens a writer and parks it in a slot whose number is the handle. The image stays under
// construction between calls until files_udif_finish_work or files_udif_abort_work empties the
// slot.
int files_udif_open_work(files_job_t *job)
{
    auto *r = static_cast<files_udif_req_t *>(job->request);
    int slot = 0;
    // Takes the lowest free slot, so a handle is used again once its image is finished or
    // abandoned, and an old handle may then name a newer image.
    while (slot < kUdifSlots && files_udif_slots[slot].writer)
        slot++;
    if (slot == kUdifSlots) {
        std::snprintf(job->message, sizeof job->message,
                      "too many images being written (at most %d)", kUdifSlots);
        return -16;
    }
    hostfs_mkdir_parent(job->path);
    udif_writer_options_t options = writer_options(r, r->source_name);
    // An upload: new content of the user's own, 0666 under the umask.
    udif_writer_t *writer =
        udif_writer_open(job->path, &options, job->message, 256, HOSTFS_OWN_CONTENT);
    if (!writer)
        return -5;
    // Copied before the slot is filled: if memory runs out, the writer is abandoned here, and no
    // slot ever has a writer without a path.
    char *path = strdup(job->path);
    if (!path) {
        udif_writer_abort(writer);
        std::snprintf(job->message, sizeof job->message, "out of memory");
        return -12;
    }
    files_udif_slots[slot] = {writer, path};
    r->handle = slot;
    return 0;
}

// The slot of the request's handle, or NULL with the message written.
udif_slot_t *udif_slot(files_job_t *job)
{
    int32_t handle = static_cast<files_udif_req_t *>(job->request)->handle;
    // The range is tested before the table is read. The -1 that handle_request leaves for a
    // missing or unreadable handle fails here with the same message as a finished one.
    if (handle >= 0 && handle < kUdifSlots && files_udif_slots[handle].writer)
        return &files_udif_slots[handle];
    std::snprintf(job->message, sizeof job->message, "no image is being written under handle %d",
                  handle);
    return nullptr;
}

// Feeds the window's first length bytes to the slot's writer; method_udif_append has already held
// length to the window's size. A failed write leaves the slot in use, so the caller still has to
// finish or abort the handle.
int files_udif_append_work(files_job_t *job)
{
    auto *r = static_cast<files_udif_req_t *>(job->request);
    udif_slot_t *slot = udif_slot(job);
    if (!slot)
        return -9;
    int rc = udif_writer_write(slot->writer, window, r->length);
    if (rc < 0) {
        // The job was made with an empty path, as the caller gave just a handle; the slot's path
        // makes the message name the file.
        job_set_path(job, slot->path);
        files_storage_error(job, "write", rc);
    }
    udif_writer_stats(slot->writer, &r->stats);
    return rc;
}

int files_udif_finish_work(files_job_t *job)
{
    auto *r = static_cast<files_udif_req_t *>(job->request);
    udif_slot_t *slot = udif_slot(job);
    if (!slot)
        return -9;
    udif_writer_t *writer = slot->writer;
    // Copied into the job before the slot's text is freed, since a failure below has to name the
    // file.
    job_set_path(job, slot->path);
    std::free(slot->path);
    *slot = {};
    // The slot is already empty by now, so the handle is spent whether or not this succeeds, and
    // there is nothing left to abort after a failed finish.
    int rc = udif_writer_finish(writer, &r->stats);
    if (rc < 0)
        files_storage_error(job, "finish", rc);
    return rc;
}

int files_udif_abort_work(files_job_t *job)
{
    udif_slot_t *slot = udif_slot(job);
    if (!slot)
        return -9;
    // Taken out before the slot is reset, which would otherwise lose the one pointer to it.
    udif_writer_t *writer = slot->writer;
    std::free(slot->path);
    *slot = {};
    udif_writer_abort(writer);
    return 0;
}

// The decoded image's bytes copied into the door's temporary, raw or as
// UDIF.
int convert_copy(files_job_t *job, files_udif_req_t *r, source_t *disk, output_door_t *door,
                 uint32_t *crc)
{
    // Returns with the checksum of the source's bytes in crc and the figures in r->stats. The
    // door's descriptor passes to the stream or the writer as soon as one is asked for; on the
    // out-of-memory exit below it still belongs to the door.
    uint64_t size = source_size(disk);
    auto *buffer = static_cast<uint8_t *>(std::malloc(1048576));
    if (!buffer) {
        std::snprintf(job->message, sizeof job->message, "out of memory");
        return -12;
    }
    // The door may work without a temporary, and then the final path is the file being written.
    const char *made = door->temp_path.empty() ? door->path.c_str() : door->temp_path.c_str();
    FILE *raw = nullptr;
    udif_writer_t *writer = nullptr;
    int error = 0;
    if (r->raw) {
        // From here the stream closes the descriptor, so the door's copy is set to -1 to prevent a
        // second close. If fdopen fails, the door keeps it and closes it later.
        raw = fdopen(door->fd, "wb");
        if (!raw) {
            error = -12;
            std::snprintf(job->message, sizeof job->message, "cannot create '%s': %s",
                          job->second_path, std::strerror(-error));
        } else {
            door->fd = -1;  // the stream's
        }
    } else {
        // The name recorded in the image: the one given, else the last part of the source path, so
        // "/a/disk.img" records "disk.img".
        const char *slash = std::strrchr(job->path, '/');
        const char *name = r->source_name ? r->source_name : slash ? slash + 1 : job->path;
        udif_writer_options_t options = writer_options(r, name);
        // The writer takes the descriptor even when opening fails, so the door gives it up without
        // looking at the result.
        writer = udif_writer_open_fd(door->fd, made, &options, job->message, 256);
        door->fd = -1;  // the writer's
        if (!writer)
            error = -5;
    }
    uint64_t done = 0;
    *crc = 0;
    source_note_failure(nullptr);
    // An empty disk skips the loop and is still finished below, and an error from opening the
    // output skips it as well.
    while (!error && done < size) {
        // Asked once for each piece, so a stop request waits for at most 1 MB of copying.
        if ((error = bgjob_stopped()) != 0) {
            std::snprintf(job->message, sizeof job->message, "%s", bgjob_stop_text(error));
            break;
        }
        // 64-bit minimum first, then the cast, so a large remainder is not cut on a 32-bit host.
        // 2621440 bytes are copied as 1048576, 1048576 and 524288.
        size_t n = (size_t)std::min<uint64_t>(1048576, size - done);
        int rc = source_read(disk, done, buffer, n);
        if (rc < 0) {
            std::snprintf(job->message, sizeof job->message, "read of '%s' at %llu failed: %s",
                          job->path, (unsigned long long)done, source_failure_text(rc));
            error = rc;
            break;
        }
        *crc = crc32_update(*crc, buffer, n);
        if (raw) {
            // A short write is the failure here. The checksum was taken from the buffer
            // beforehand, so it describes the source and not what reached the disk.
            if (hostcall::fwrite(buffer, 1, n, raw) != n) {
                std::snprintf(job->message, sizeof job->message, "not enough storage to %s '%s'",
                              "write", job->path);
                error = -5;
            }
        } else if ((rc = udif_writer_write(writer, buffer, n)) < 0) {
            files_storage_error(job, "write", rc);
            error = rc;
        }
        done += n;
        bgjob_progress(done, size);
    }
    std::free(buffer);
    if (raw) {
        // After an error there is no point in flushing, so it counts as done.
        bool flushed = error || hostcall::fflush(raw) == 0;
        // fclose is called before the flush result is looked at, so the stream is closed in either
        // case and its own failure counts.
        bool closed = hostcall::fclose(raw) == 0 && flushed;
        // A flat file has no block map, so the figures are derived: what is stored equals what was
        // read, and there are no extents and no zero runs.
        r->stats = {.bytes_given = size,
                    .sectors = size / 512,
                    .stored_bytes = size,
                    .zero_bytes = 0,
                    .entries = 0,
                    .disk_crc = *crc};
        if (!error && !closed)
            error = -5;
        return error;
    }
    if (!writer)
        return error;
    // A writer is ended exactly once, by abort after an error and by finish otherwise. After abort
    // the error from the loop is returned with its message untouched.
    if (error) {
        udif_writer_abort(writer);
        return error;
    }
    error = udif_writer_finish(writer, &r->stats);
    if (error < 0)
        files_storage_error(job, "finish", error);
    return error;
}

// A written UDIF (at made, before it has its name) decoded again and its
// checksum held against the source's.
int convert_check(files_job_t *job, const files_udif_req_t *r, const char *made,
                  uint32_t source_crc, uint64_t size)
{
    // Reads the file back as a fresh host file, so the check covers what was really written, block
    // map and trailer included. It runs on the temporary, which means a bad image never gets the
    // destination's name.
    char reason[200] = "";
    int error = 0;
    source_t *written = source_open_host_file(made, &error);
    udif_verify_report_t report = {};
    int rc = written ? udif_verify(written, &report, reason, sizeof reason) : -5;
    if (written)
        source_release(written);
    // A UDIF counts whole sectors, so a source that does not end on one is filled with zeros. For
    // 1000 bytes in 2 sectors, 2 * 512 - 1000 = 24 zero bytes are added to the source's checksum
    // to make it comparable.
    uint32_t extended = crc32_extend_zeros(source_crc, r->stats.sectors * 512 - size);
    if (!written && !reason[0])
        std::snprintf(reason, sizeof reason, "cannot open it");
    // Two comparisons, because they find different faults: against the writer's own checksum for
    // damage in the stored file, and against the extended one for bytes that differed before they
    // reached the writer.
    if (rc == 0 && (report.crc != r->stats.disk_crc || report.crc != extended)) {
        std::snprintf(reason, sizeof reason, "decoded checksum %08x, the source's is %08x",
                      report.crc, extended);
        rc = -84;
    }
    if (rc == 0)
        return 0;
    std::snprintf(job->message, sizeof job->message, "'%s' did not verify: %s", job->second_path,
                  reason);
    return rc;
}

// A GCR floppy written as MOOF by the exporter, which copies a MOOF
// source's unchanged tracks as they are.
int files_convert_moof(files_job_t *job, udif_writer_stats_t *stats)
{
    // The floppy option makes the image layer read the file as a floppy, whatever else its size or
    // contents might suggest.
    image_t *image = image_open_readonly_opts(job->path, IMAGE_OPT_FLOPPY);
    if (!image) {
        const char *why = image_last_error();
        if (why && *why)
            std::snprintf(job->message, sizeof job->message, "'%s' is %s", job->path, why);
        else
            std::snprintf(job->message, sizeof job->message, "cannot open '%s' as a disk image",
                          job->path);
        return -22;
    }
    hostfs_mkdir_parent(job->second_path);
    image_export_t *exporter =
        image_export_prepare(image, job->second_path, job->message, sizeof job->message);
    if (!exporter) {
        // An exporter that could not be made owns nothing, so the image is closed here.
        image_close(image);
        return -22;
    }
    int rc = image_export_run(exporter, job->message, sizeof job->message);
    // The exporter works on the image, so it is freed before the image is closed. The size is read
    // between the two for the same reason.
    image_export_free(exporter);
    uint64_t bytes = image_byte_size(image);
    *stats = {};
    stats->bytes_given = bytes;
    stats->sectors = bytes / 512;
    image_close(image);
    return rc;
}

// Converts in steps: refuse a taken destination, open the decoded source, write under the output
// door, check a UDIF by decoding it, and let the door give the name. The existence test up front
// saves a long copy; the door decides again at the end.
int files_convert_work(files_job_t *job)
{
    auto *r = static_cast<files_udif_req_t *>(job->request);
    if (int rc = files_job_refuse_existing(job))
        return rc;
    // The MOOF way goes through the exporter, which does its own writing, so neither the door nor
    // the read-back below is used.
    if (r->moof)
        return files_convert_moof(job, &r->stats);
    image_t *image = nullptr;
    source_t *disk = files_open_as_disk(job->path, &image, job->message, sizeof job->message);
    if (!disk) {
        if (image)
            image_close(image);
        return -22;
    }
    // Written under a temporary that takes the name only once whole (and,
    // for UDIF, decoded again), where nothing came to stand meanwhile.
    output_door_t door;
    int rc = output_door_open(&door, job->second_path, files_held_bits(job->path, false),
                              OUTPUT_DOOR_MAKE_FOLDERS, job->message, sizeof job->message);
    // Kept now, because the source is released before the check needs its size.
    uint64_t size = source_size(disk);
    uint32_t crc = 0;
    if (rc == 0)
        rc = convert_copy(job, r, disk, &door, &crc);
    // The source reads from the image under it, so the order of the two releases matters. image is
    // NULL when the source was a UDIF.
    source_release(disk);
    if (image)
        image_close(image);
    // A raw copy has no structure to decode, so its check is the writing itself.
    if (rc == 0 && !r->raw)
        rc = convert_check(
            job, r, door.temp_path.empty() ? door.path.c_str() : door.temp_path.c_str(), crc, size);
    if (rc == 0)
        return output_door_close(&door, true, job->message, sizeof job->message);
    // Abandons the output. No message buffer is passed, so the reason already in job->message is
    // the one the user sees.
    output_door_close(&door, false, nullptr, 0);
    return rc;
}

// Decodes a whole UDIF and checks it without writing anything. The report goes into stats under
// the writer's field names, so that files_udif_stats_result can present it like a conversion: the
// file's size becomes stored_bytes and the chunks become entries.
int files_verify_work(files_job_t *job)
{
    auto *r = static_cast<files_udif_req_t *>(job->request);
    int error = 0;
    source_t *source = source_open(job->path, 0, &error);
    if (!source) {
        std::snprintf(job->message, sizeof job->message, "cannot open '%s': %s", job->path,
                      std::strerror(error < 0 ? -error : ENOENT));
        return -2;
    }
    char reason[200] = "";
    udif_verify_report_t report = {};
    int rc = udif_verify(source, &report, reason, sizeof reason);
    source_release(source);
    if (rc < 0) {
        std::snprintf(job->message, sizeof job->message, "%s: %s", job->path, reason);
        return rc;
    }
    r->stats = {.bytes_given = report.bytes,
                .sectors = report.sectors,
                .stored_bytes = report.file_size,
                .zero_bytes = report.zero_bytes,
                .entries = report.chunks,
                .disk_crc = report.crc};
    return 0;
}

// Builds and runs a job that owns the request r (freed here when the job
// cannot be made).
void files_udif_start(value_t *out, const char *path, const char *dst, files_udif_req_t *r,
                      int (*work)(files_job_t *), void (*result)(value_t *, files_job_t *),
                      const char *name)
{
    // A NULL request means the caller ran out of memory making it; both shortages end in the same
    // message, so callers pass what they got without a test.
    files_job_t *job = r ? files_job_new(path, dst) : nullptr;
    if (!job) {
        if (r) {
            files_job_t holder = {};
            holder.request = r;
            free_udif_request(&holder);
        }
        *out = val_error("%s: out of memory", name);
        return;
    }
    job->request = r;
    job->destroy = free_udif_request;
    job->work = work;
    job->result = result;
    files_job_run(out, job);
}

// An untyped number: false when not given.
bool untyped_number(int argc, value_t *args, int index, int64_t *number)
{
    // On false the number is left as it was, which is how callers keep the default they stored in
    // it beforehand.
    if (index >= argc)
        return false;
    const value_t &v = args[index];
    if (v.kind == VK_INT || v.kind == VK_UINT) {
        bool ok = true;
        *number = v.kind == VK_INT ? value_to_int(&v, &ok) : (int64_t)value_to_uint(&v, &ok);
        return true;
    }
    // Shell words may arrive as strings, so "64" is accepted like 64. An empty string counts as
    // not given.
    if (v.kind == VK_STRING && v.s && *v.s) {
        *number = std::strtoll(v.s, nullptr, 10);
        return true;
    }
    return false;
}

// The copy belongs to the request it is stored in. The text has to outlive the arguments, because
// a queued job runs after the call has returned.
char *copy_nonempty(int argc, value_t *args, int index)
{
    const char *text = nonempty(arg_text(argc, args, index));
    return text ? strdup(text) : nullptr;
}

// chunk_kb, level and codec of udif_open and convert into r; false with the
// error in out.
bool udif_options(value_t *out, int argc, value_t *args, int chunk_at, int level_at,
                  const char *name, files_udif_req_t *r)
{
    // 64 KB is the default chunk. A level of -1 stands for none given and leaves the effort to the
    // codec.
    int64_t chunk = 64, level = -1;
    untyped_number(argc, args, chunk_at, &chunk);
    // A power of two shares no bit with the number below it: 64 & 63 is 0, whereas 96 & 95 is 64
    // and is refused. The range test comes first, so 0 and negative numbers do not get that far.
    if (chunk < 4 || chunk > 1024 || (chunk & (chunk - 1))) {
        *out = val_error("%s: chunk_kb %lld must be a power of two in 4..1024", name,
                         (long long)chunk);
        return false;
    }
    // The unsigned comparison below refuses negative levels together with those over 9: -1 becomes
    // a huge number. So a written -1 is an error, and the -1 in the request comes only from a
    // level that was not given.
    if (!untyped_number(argc, args, level_at, &level) || level == INT64_MIN)
        level = -1;
    else if ((uint64_t)level > 9) {
        *out = val_error("%s: level out of range (0..9)", name);
        return false;
    }
    r->chunk_kb = (uint32_t)chunk;
    r->level = (int32_t)level;
    return true;
}

bool udif_codec(value_t *out, int argc, value_t *args, int codec_at, const char *name,
                files_udif_req_t *r)
{
    // NULL when no codec was given; the parser is asked all the same, and so the default is
    // decided there.
    const char *codec = arg_text(argc, args, codec_at);
    if (udif_codec_parse(codec, &r->codec) == 0)
        return true;
    *out = val_error("%s: codec '%s' is neither zlib nor xz", name, codec ? codec : "");
    return false;
}

// Zeroed, but with handle -1, since 0 would name the first slot. NULL when out of memory, which
// files_udif_start reports.
files_udif_req_t *new_udif_request(void)
{
    auto *r = static_cast<files_udif_req_t *>(std::calloc(1, sizeof(files_udif_req_t)));
    if (r)
        r->handle = -1;
    return r;
}

// Checks the options into a probe on the stack first, so the refusals have nothing to free; the
// real request is made once the arguments hold. The answer is the handle for the append, finish
// and abort calls.
void method_udif_open(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_udif_req_t probe = {};
    files_host_args_t given;
    if (!udif_options(out, argc, args, 1, 2, "files.udif_open", &probe) ||
        !udif_codec(out, argc, args, 5, "files.udif_open", &probe) ||
        !given.take(out, "files.udif_open", argc, args, 1))
        return;
    files_udif_req_t *r = new_udif_request();
    if (r) {
        r->chunk_kb = probe.chunk_kb;
        r->level = probe.level;
        r->codec = probe.codec;
        // Positions 3 and 4 follow udif_open_args, as do 1, 2 and 5 above; changing that table
        // means changing these numbers.
        r->source_name = copy_nonempty(argc, args, 3);
        r->origin = copy_nonempty(argc, args, 4);
    }
    const char *path = given.path[0];
    files_udif_start(out, path ? path : "", nullptr, r, files_udif_open_work, udif_handle_result,
                     "files.udif_open");
}

// The request of the calls that work on an open image. A missing handle, or one that is no number,
// becomes -1, so it is refused by udif_slot when the job runs and not here.
files_udif_req_t *handle_request(int argc, value_t *args)
{
    files_udif_req_t *r = new_udif_request();
    if (r && argc > 0) {
        bool ok = true;
        r->handle = (int32_t)value_to_int(&args[0], &ok);
        if (!ok)
            r->handle = -1;
    }
    return r;
}

void method_udif_append(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    bool ok = true;
    uint64_t length = argc > 1 ? value_to_uint(&args[1], &ok) : 0;
    // The work reads this many bytes from the window, so a larger length would run past its end.
    if (length > kWindow) {
        *out = val_error("files.udif_append: %llu bytes is more than the %u-byte window",
                         (unsigned long long)length, kWindow);
        return;
    }
    files_udif_req_t *r = handle_request(argc, args);
    if (r)
        r->length = length;
    // The empty path is a placeholder; the work puts in the slot's path when it has a message to
    // write.
    files_udif_start(out, "", nullptr, r, files_udif_append_work, udif_stored_result,
                     "files.udif_append");
}

// Ends the image behind the handle and answers its figures; the handle is spent afterwards, also
// when finishing failed.
void method_udif_finish(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_udif_start(out, "", nullptr, handle_request(argc, args), files_udif_finish_work,
                     files_udif_stats_result, "files.udif_finish");
}

// Gives the image up and answers true, as no result callback is passed.
void method_udif_abort(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_udif_start(out, "", nullptr, handle_request(argc, args), files_udif_abort_work, nullptr,
                     "files.udif_abort");
}

// Compares without regard to case, so "DISK.MOOF" counts. The length is tested first, to keep the
// pointer from going in front of a short name, and NULL has length 0.
bool ends_with_moof(const char *path)
{
    size_t n = path ? std::strlen(path) : 0;
    return n >= 5 && !strcasecmp(path + n - 5, ".moof");
}

// Converts an image to UDIF, raw or MOOF as a job. The format is settled first, from the argument
// or the destination's ending, because the checks after it depend on it. Cheap refusals come
// before the heap request, so they have nothing to release.
void method_convert(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *src = arg_text(argc, args, 0);
    const char *dst = arg_text(argc, args, 1);
    const char *format = nonempty(arg_text(argc, args, 4));
    if (!format)
        format = ends_with_moof(dst) ? "moof" : "udif";
    files_udif_req_t probe = {};
    if (!udif_options(out, argc, args, 2, 3, "files.convert", &probe))
        return;
    if (std::strcmp(format, "udif") && std::strcmp(format, "raw") && std::strcmp(format, "moof")) {
        *out = val_error("files.convert: format '%s' is not udif, raw or moof", format);
        return;
    }
    // The ending has to agree even when moof was asked for by name; without an argument the format
    // came from that ending, and this cannot fail.
    if (!std::strcmp(format, "moof") && !ends_with_moof(dst)) {
        *out = val_error("files.convert: a MOOF destination is named .moof ('%s')", dst ? dst : "");
        return;
    }
    files_host_args_t given;
    if (!given.take(out, "files.convert", argc, args, 2))
        return;
    // From here on the normalised paths are used; the tests above needed just the ending and the
    // text for their messages.
    src = given.path[0];
    dst = given.path[1];
    if (!udif_codec(out, argc, args, 7, "files.convert", &probe) ||
        refuse_attached(out, "files.convert", dst))
        return;
    files_udif_req_t *r = new_udif_request();
    if (r) {
        r->chunk_kb = probe.chunk_kb;
        r->level = probe.level;
        r->codec = probe.codec;
        // format points at an argument or a constant and is reduced to two flags here, so the job
        // does not depend on its text. With both false the output is a UDIF.
        r->raw = !std::strcmp(format, "raw");
        r->moof = !std::strcmp(format, "moof");
        r->source_name = copy_nonempty(argc, args, 5);
        r->origin = copy_nonempty(argc, args, 6);
    }
    files_udif_start(out, src ? src : "", dst ? dst : "", r, files_convert_work,
                     files_udif_stats_result, "files.convert");
}

// Runs the check as a job, since decoding a whole image takes time; the request carries no options
// and serves to hold the figures.
void method_verify(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "files.verify", argc, args, 1))
        return;
    const char *path = given.path[0];
    files_udif_start(out, path ? path : "", nullptr, new_udif_request(), files_verify_work,
                     files_udif_stats_result, "files.verify");
}

// Reads what the image says of itself and answers inside the call, as no chunk is decoded. The
// checksum in the answer is therefore the recorded one, not one computed from the data;
// files.verify does that.
void method_udif_info(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "files.udif_info", argc, args, 1))
        return;
    const char *path = given.path[0];
    path = path ? path : "";
    int error = 0;
    source_t *source = source_open(path, 0, &error);
    if (!source) {
        *out = val_error("files.udif_info: cannot open '%s': %s", path,
                         std::strerror(error < 0 ? -error : ENOENT));
        return;
    }
    udif_info_t info = {};
    int rc = udif_read_tq_keys(source, &info);
    // Asked before the release that follows. It is the size of the .dmg file itself and becomes
    // stored_bytes.
    uint64_t file_size = source_size(source);
    source_release(source);
    if (rc < 0) {
        *out = val_error("files.udif_info: '%s' is not a UDIF image this emulator reads", path);
        return;
    }
    value_map_builder_t *b = value_map_builder_new();
    if (!b) {
        *out = val_error("files.udif_info: out of memory");
        return;
    }
    value_map_builder_put(b, "sectors", val_uint(8, info.sectors));
    value_map_builder_put(b, "bytes", val_uint(8, info.bytes));
    value_map_builder_put(b, "stored_bytes", val_uint(8, file_size));
    value_map_builder_put(b, "zero_bytes", val_uint(8, info.zero_bytes));
    value_map_builder_put(b, "extents", val_uint(8, info.chunks));
    value_map_builder_put(b, "tables", val_uint(4, info.tables));
    value_map_builder_put(b, "crc", val_uint(4, info.crc));
    value_map_builder_put(b, "max_chunk_bytes", val_uint(8, info.max_chunk_bytes));
    value_map_builder_put(b, "tq_profile", val_bool(info.tq_profile));
    // Tells whether the image can be used as it stands: either it has the profile flag, or its
    // largest chunk is within the limit set by files.udif_max_chunk_kb. The answer therefore
    // changes with that setting.
    value_map_builder_put(b, "in_place",
                          val_bool(info.tq_profile || info.max_chunk_bytes <= image_chunk_limit()));
    value_map_builder_put(b, "source_name", val_str(info.source_name));
    value_map_builder_put(b, "origin", val_str(info.origin));
    *out = value_map_builder_finish(b);
}

// Holds the image kind; the size travels in the job's own size field.
struct create_req_t {
    int kind;
};

// Looks for a stop request once, before the file is made, and otherwise leaves the whole task to
// image_create_blank_file. A failure there is turned into -5 with the message it wrote.
int files_create_work(files_job_t *job)
{
    auto *r = static_cast<create_req_t *>(job->request);
    // Nothing to stop part-way: a blank image is sized, not written.
    if (int stop = bgjob_stopped()) {
        std::snprintf(job->message, sizeof job->message, "%s", bgjob_stop_text(stop));
        return stop;
    }
    return image_create_blank_file(job->path, r->kind, job->size, job->message, 256) == 0 ? 0 : -5;
}

// Makes a blank image. The kind and size are parsed before the path is looked at, so bad values
// are reported first. Zero serves as the mark for a size that could not be understood, in each of
// the accepted forms.
void method_create(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *kind_text = arg_text(argc, args, 1);
    int kind = image_kind_parse(kind_text);
    if (!kind) {
        *out = val_error("files.create: kind '%s' is not floppy, hd or profile",
                         kind_text ? kind_text : "");
        return;
    }
    uint64_t size = 0;
    const value_t *given = argc > 2 ? &args[2] : nullptr;
    bool ok = true;
    if (given && given->kind == VK_INT) {
        // A negative count becomes 0 and so joins the invalid sizes, instead of turning into an
        // enormous unsigned one.
        int64_t n = value_to_int(given, &ok);
        size = n > 0 ? (uint64_t)n : 0;
    } else if (given && given->kind == VK_UINT) {
        size = value_to_uint(given, &ok);
    } else if (given && given->kind == VK_STRING) {
        // Covers drive models and sizes with a unit, such as "800K"; a NULL text is treated as
        // unreadable.
        size = given->s ? disk_model_size_parse(given->s) : 0;
    } else {
        *out = val_error("files.create: size must be a string or a byte count");
        return;
    }
    if (!size) {
        *out = val_error("files.create: invalid size (a drive model such as HD20SC, a size such "
                         "as 40mb or 800K, or a byte count)");
        return;
    }
    files_host_args_t host;
    if (!host.take(out, "files.create", argc, args, 1))
        return;
    const char *path = host.path[0];
    if (refuse_attached(out, "files.create", path))
        return;
    auto *r = static_cast<create_req_t *>(std::calloc(1, sizeof(create_req_t)));
    files_job_t *job = r ? files_job_new(path ? path : "", nullptr) : nullptr;
    if (!job) {
        std::free(r);
        *out = val_error("files.create: out of memory");
        return;
    }
    // kind and size are set before files_job_run, which may finish and free the job at once.
    r->kind = kind;
    job->size = size;
    job->request = r;
    job->destroy = free_request;
    job->work = files_create_work;
    files_job_run(out, job);
}

// The archive format name of a file, or NULL.
const char *files_archive_kind(const char *path)
{
    // An empty path, one that cannot be opened and one that is no archive all give NULL;
    // files.identify shows these alike as an empty text.
    if (!path || !*path)
        return nullptr;
    int error = 0;
    source_t *source = vfs_open_source(path, 0, &error);
    if (!source)
        return nullptr;
    const char *name = nullptr;
    source_probe_t window = {};
    // The probe is freed only if it was loaded. The name comes from the format's description and
    // not from the probe, so it may be returned after both are gone.
    if (source_probe_load(&window, source) == 0) {
        const archive_format_info_t *format = archive_detect_format(&window);
        name = format ? format->name : nullptr;
        source_probe_free(&window);
    }
    source_release(source);
    return name;
}

const char *floppy_format_name(int format)
{
    static constexpr const char *kNames[] = {"", "gcr400", "gcr800", "mfm720", "mfm1440"};
    // The table is indexed by the format number, so its order has to follow those numbers. Zero
    // and anything outside 1 to 4 give an empty text.
    return format > 0 && format < 5 ? kNames[format] : "";
}

// The Mac OS volumes in an image's partition map (a bare volume is given a
// map in memory first).
value_t identify_volumes(image_t *image)
{
    // Answers a list of maps, one for each partition with a file system that can be named. An
    // image that cannot be given a map, or has none, gives an empty list and no error.
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    if (image_wrap_volume(image) < 0)
        return val_list(nullptr, 0);
    uint64_t size = image_raw_size(image);
    const char *message = nullptr;
    apm_map_t *map = apm_load_image(image, &message);
    for (uint32_t i = 0; map && i < map->count; i++) {
        const apm_partition_t &e = map->entries[i];
        uint64_t start = e.start * 512;
        // The start is compared with the image's size before the subtraction below, which would
        // wrap around for a partition said to begin past the end.
        if (e.klass != 1 || start >= size)
            continue;
        // A map may promise more than the file holds. For an image of 1000000 bytes and a
        // partition of 1000000 bytes starting at 49152, detection looks at the 950848 that are
        // there.
        uint64_t length = std::min(e.count * 512, size - start);
        source_t *source = image_source_new(image);
        if (!source)
            break;
        volume_kind_t kind = volume_detect_source(source, start, length);
        const char *kind_name = volume_kind_name(kind.kind);
        // Leaves out what has no name, and a partition that looks like a partition map itself.
        if (kind.kind != VOLUME_APM && kind_name && *kind_name) {
            void *volume = hfs_mount(source, start, e.count * 512);
            const char *name = volume ? hfs_volume_name(volume) : nullptr;
            value_map_builder_t *b = value_map_builder_new();
            if (b) {
                value_map_builder_put(b, "partition", val_uint(4, e.index));
                // The name given to the volume is what a user knows, so it comes before the name
                // in the map, which serves when the volume cannot be mounted or has no name.
                value_map_builder_put(b, "name", val_str(name && *name ? name : e.name));
                value_map_builder_put(b, "filesystem", val_str(kind_name));
                value_map_builder_put(b, "powerpc_booter",
                                      val_bool(e.boot_size && !strcasecmp(e.processor, "powerpc")));
                value_list_append(&items, &count, &capacity, value_map_builder_finish(b));
            }
            // The volume reads through the source, so it is unmounted before the source is
            // released.
            if (volume)
                hfs_unmount(volume);
        }
        source_release(source);
    }
    if (map)
        apm_free(map);
    return val_list(items, count);
}

// Gathers what can be learned of a file into one map, and treats nothing about the file as an
// error: one that does not open gives opens false and a reason in refusal. It tries the plain open
// first and the ProFile one second, then probes the decoded disk, and lastly asks which kinds of
// drive would take it.
void method_identify(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "files.identify", argc, args, 1))
        return;
    const char *path = given.path[0];
    path = path ? path : "";
    const char *archive = files_archive_kind(path);
    int error = 0;
    uint64_t file_size = 0;
    // The size of the file as stored; it stays 0 when the file cannot be opened, which also rules
    // out the ProFile attempt below.
    if (source_t *data = source_open(path, 0, &error)) {
        file_size = source_size(data);
        source_release(data);
    }
    char refusal[256] = "";
    image_t *image = image_open_readonly(path);
    // ok means the image opened by itself and as_profile that it opened only when told its kind.
    // The floppy layout, the probes and the volumes are asked for only under ok.
    bool ok = image != nullptr, as_profile = false;
    if (!image) {
        const char *why = image_last_error();
        // Copied at once, since the second open may replace the last error. That attempt's own
        // message is thrown away: if it fails too, the first reason is the useful one.
        std::snprintf(refusal, sizeof refusal, "%s", why ? why : "");
        // The size is tested for 0 first, as an empty file would also divide evenly. 5320 bytes
        // pass, being 10 times 532, and 5120 do not.
        if (file_size && file_size % 532 == 0) {
            image_open_spec_t spec = {};
            spec.kind = IMAGE_KIND_PROFILE;
            char ignored[256];
            image = image_open(path, &spec, ignored, sizeof ignored);
            as_profile = image != nullptr;
        }
    }
    const char *encoding = image ? image_encoding_name(image) : "";
    encoding = encoding ? encoding : "";
    uint64_t size = image ? image_raw_size(image) : 0;
    value_map_builder_t *b = value_map_builder_new();
    if (!b) {
        if (image)
            image_close(image);
        *out = val_error("files.identify: out of memory");
        return;
    }
    value_map_builder_put(b, "opens", val_bool(image != nullptr));
    // The reason is left out when the second attempt opened the image, so opens and refusal do not
    // contradict each other.
    value_map_builder_put(b, "refusal", val_str(image ? "" : refusal));
    value_map_builder_put(b, "archive", val_str(archive ? archive : ""));
    value_map_builder_put(b, "encoding", val_str(encoding));
    value_map_builder_put(b, "file_size", val_uint(8, file_size));
    value_map_builder_put(b, "size", val_uint(8, size));
    value_map_builder_put(b, "sectors", val_uint(8, size / 512));
    value_map_builder_put(b, "tags", val_uint(4, image ? image_tag_bytes(image) : 0));
    value_map_builder_put(b, "floppy",
                          val_str(ok ? floppy_format_name(image_floppy_format(image)) : ""));
    bool cd = false, disk = false, apm = false, hybrid = false;
    if (ok) {
        if (source_t *source = image_source_new(image)) {
            volume_kind_t kind = volume_detect_source(source, 0, size);
            // The ISO probe is asked directly, because an image can carry a Mac volume and an ISO
            // one together. hybrid is set when the detected volume has ISO 9660 beside a partition
            // map or HFS.
            cd = iso_probe(source, 0, size) != 0;
            const image_format_t *format = image_format_identify(source, nullptr);
            disk = format && format->name && !std::strcmp(format->name, "disk");
            apm = kind.kind == VOLUME_APM;
            hybrid = kind.iso9660 && (apm || volume_kind_is_hfs(kind.kind));
            source_release(source);
        }
    }
    value_map_builder_put(b, "map", val_str(apm ? "apm" : ""));
    value_map_builder_put(b, "hybrid", val_bool(hybrid));
    // Three signs of a ProFile image: it opened only as one, its wrapper is a lisaem one, or it is
    // raw with a size that divides by 532. The last is a guess from the size, so it adds to what
    // fits and excludes nothing here.
    bool profile_like = as_profile || (ok && std::strstr(encoding, "lisaem")) ||
                        (!std::strcmp(encoding, "raw") && file_size % 532 == 0);
    image_probe_summary_t probe = {
        .opened = ok, .size = size, .iso9660 = cd, .disk = disk, .profile = profile_like};
    value_t *fits = nullptr;
    size_t fit_count = 0, fit_capacity = 0;
    // Indexed by the IMAGE_KIND values themselves, so a new kind with a higher number needs a
    // longer array and a wider loop.
    bool fit[5] = {};
    for (int kind = IMAGE_KIND_FLOPPY; kind <= IMAGE_KIND_PROFILE; kind++)
        if ((fit[kind] = image_kind_fits(kind, &probe)))
            value_list_append(&fits, &fit_count, &fit_capacity, val_str(image_kind_name(kind)));
    value_map_builder_put(b, "fits", val_list(fits, fit_count));
    // One kind out of those that fit, the first in this order: an image that fits both a floppy
    // and a hard disk is called "floppy". A CD has to show an ISO file system as well, as merely
    // fitting the drive says little.
    const char *kind = fit[IMAGE_KIND_CD] && cd  ? "cd"
                       : fit[IMAGE_KIND_FLOPPY]  ? "floppy"
                       : fit[IMAGE_KIND_HD]      ? "hd"
                       : fit[IMAGE_KIND_PROFILE] ? "profile"
                                                 : "";
    value_map_builder_put(b, "kind", val_str(kind));
    value_map_builder_put(b, "volumes", ok ? identify_volumes(image) : val_list(nullptr, 0));
    if (image)
        image_close(image);
    *out = value_map_builder_finish(b);
}

void get_persistent(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(platform_storage_persistent());
}

// The address goes out as a 32-bit number, which holds a wasm32 address in full; the page uses it
// to reach the window in wasm memory.
void get_xfer_buffer(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, (uint32_t)(uintptr_t)window);
}

void get_xfer_size(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, kWindow);
}

// Bytes to KB, the reverse of the multiplication in set_max_chunk, so a value set is read back
// unchanged: 256 KB is kept as 262144 and shown as 256.
void get_max_chunk(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(8, image_chunk_limit() >> 10);
}

// The setter owns the value it is handed and frees it as soon as the number is out, before any
// return. On success nothing is written to out. The range of 64 to 65536 KB is 64 KB to 64 MB.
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

// Hands both paths to export_raw, which writes its reason straight into the job's message.
int files_export_raw_work(files_job_t *job)
{
    return export_raw(job->path, job->second_path, job->message, sizeof job->message);
}

// The source may lie inside a mounted image, so it is not checked here; only the destination is,
// for being attached to a device.
void method_export_raw(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "files.export_raw", argc, args, 2))
        return;
    const char *dst = given.path[1];
    if (refuse_attached(out, "files.export_raw", dst))
        return;
    files_job_t *job = files_job_new(given.path[0], dst);
    if (!job) {
        *out = val_error("files.export_raw: out of memory");
        return;
    }
    job->work = files_export_raw_work;
    files_job_run(out, job);
}

// Searches a folder for an image, inside the call. The second path is optional: left out or empty
// it goes on as NULL, and nothing is said to be copied.
void method_find_media(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "files.find_media", argc, args, 2))
        return;
    const char *dir = nonempty(given.path[0]);
    if (!dir) {
        *out = val_error("files.find_media: expected a non-empty directory path");
        return;
    }
    // Emptied first, because an empty text after a failure means that nothing was found, while a
    // filled one carries the reason of a real error.
    char why[512] = "";
    if (system_find_media(dir, nonempty(given.path[1]), why, sizeof why) != 0)
        *out = why[0] ? val_error("files.find_media: %s", why)
                      : val_error("files.find_media: no recognised media found under '%s'", dir);
    else
        *out = val_bool(1);
}

// Prints the partition map as a table and answers true. The map is read in full before anything is
// printed, so an image without one leaves no half table on the console.
void method_partmap(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "files.partmap", argc, args, 1))
        return;
    const char *path = given.path[0];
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
    // Measured over all entries first, so the columns line up. snprintf with no buffer just
    // returns the length: with entries up to 100 the width becomes 3, and it is at least 2.
    int width = 2;
    for (uint32_t i = 0; i < map->count; i++) {
        int digits = std::snprintf(nullptr, 0, "%u", map->entries[i].index);
        if (digits > width)
            width = digits;
    }
    files_printf("  %-*s Name                             Type                        Start        "
                 "Size  FS\n",
                 width, "#");
    // Start and size are printed in blocks as the map has them, not in bytes. An entry without a
    // name or type gets a text in brackets, so the columns stay readable.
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

// Hands the file to the platform. Only a platform without downloads (-95, EOPNOTSUPP on Linux) is
// an error; any other failure answers false.
void method_download(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "files.download", argc, args, 1))
        return;
    const char *path = given.path[0];
    int rc = platform_download(path ? path : "");
    if (rc == -95)
        *out = val_error("download: not supported on this platform");
    else
        *out = val_bool(rc == 0);
}

// Shared by the three xfer methods, which xfer_start reads by position: path, offset, length.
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

// The order here is what method_udif_open counts on: path, chunk, level, name, origin, codec at 0
// to 5. convert_args borrows the entries 1, 2 and 5 from this table, so moving one changes both
// methods.
constexpr obj_arg_t udif_open_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "The image to create (must not exist)"},
    {.name = "chunk_kb",
     .kind = VK_ANY,
     .flags = OBJ_ARG_OPTIONAL | OBJ_ARG_POLY,
     .doc = "Chunk size in KB, a power of two in 4..1024",
     .default_doc = "64"},
    {.name = "level",
     .kind = VK_ANY,
     .flags = OBJ_ARG_OPTIONAL | OBJ_ARG_POLY,
     .doc = "Compression effort 1..9; 0 stores zero runs and raw chunks only",
     .default_doc = "1 (zlib), 6 (xz)"},
    {.name = "source_name",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "The original file name, recorded in the image",
     .default_doc = "none"},
    {.name = "origin",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Where the bytes came from (e.g. a URL), recorded in the image as is",
     .default_doc = "none"},
    {.name = "codec",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "zlib (UDZO) or xz (ULMO: 14-16% smaller on system disks, decodes ~4x slower)",
     .default_doc = "zlib"},
};
constexpr obj_arg_t udif_append_args[] = {
    {.name = "handle", .kind = VK_INT, .doc = "What udif_open answered"},
    {.name = "len",
     .kind = VK_UINT,
     .doc = "Bytes of the transfer window to append (at most files.xfer_size)"},
};
constexpr obj_arg_t udif_handle_args[] = {
    {.name = "handle", .kind = VK_INT, .doc = "What udif_open answered"},
};
// Read by position in method_convert: source, destination, chunk, level, format, name, origin and
// codec at 0 to 7. The borrowed entries keep the wording of the common options in one place.
constexpr obj_arg_t convert_args[] = {
    {.name = "src",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "Any disk image the emulator reads (raw, DiskCopy, NDIF, UDIF, ...)"},
    {.name = "dst",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "The image to write (must not exist)"},
    udif_open_args[1],
    udif_open_args[2],
    {.name = "format",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "udif, raw for a flat image, or moof for a 400K/800K GCR floppy as a MOOF (a MOOF "
            "source's unchanged tracks copied bit for bit)",
     .default_doc = "moof for a .moof dst, else udif"},
    {.name = "source_name",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "The original file name, recorded in a UDIF",
     .default_doc = "src's own name"},
    {.name = "origin",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Where the image came from (e.g. a URL), recorded in a UDIF as is",
     .default_doc = "none"},
    udif_open_args[5],
};
// The size is declared as any kind, since method_create sorts out counts and texts itself.
constexpr obj_arg_t create_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "New image file (it must not exist; a hard disk named .dmg is stored as UDIF)"},
    {.name = "kind", .kind = VK_STRING, .doc = "floppy, hd or profile"},
    {.name = "size",
     .kind = VK_ANY,
     .flags = OBJ_ARG_POLY,
     .doc = "Data bytes (512 per sector): a count, a drive model (\"HD20SC\"), or a size "
            "(\"800K\", \"40mb\")"},
};
constexpr const char *convert_examples[] = {
    "files.convert \"/opfs/images/hd/system.img\" \"/opfs/images/hd/system.dmg\"",
    "files.convert \"/opfs/images/hd/system.dmg\" \"/opfs/raw/system.img\" format=raw",
    "files.convert \"/opfs/raw/system.img\" \"/opfs/images/hd/system-small.dmg\" codec=xz",
    nullptr};
constexpr const char *verify_examples[] = {"files.verify \"/opfs/images/hd/system.dmg\"", nullptr};
constexpr const char *udif_info_examples[] = {"files.udif_info \"/opfs/images/hd/system.dmg\"",
                                              nullptr};
constexpr const char *identify_examples[] = {"files.identify \"/opfs/upload/disk.img\"", nullptr};
constexpr const char *create_examples[] = {
    "files.create \"/opfs/images/hd/new.dmg\" \"hd\" \"40M\"",
    "files.create \"/opfs/images/fd/blank.dsk\" \"floppy\" \"800K\"",
    "files.create \"/opfs/images/hd/profile.image\" \"profile\" 4980736", nullptr};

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
// A named constant and not a temporary, because cp_args keeps its address for as long as the
// program runs.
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

// Adds its bit to the flags already there, so what obj_method set is kept.
constexpr obj_member_t io(obj_member_t m)
{
    m.method_flags |= OBJ_METHOD_IO;
    return m;
}

// Replaces the flags outright, unlike io, so a flag given to obj_method would be lost under it.
// The two write to different fields and may be nested in either order.
constexpr obj_member_t internal(obj_member_t m)
{
    m.flags = OBJ_CATEGORY_INTERNAL;
    return m;
}

// Ties each name of the files object to its function. The number after an argument table has to
// equal that table's length, such as 8 for convert_args, and the declared kind has to match the
// value the function leaves in out. The members wrapped in internal serve the page's upload and
// download path.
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
    internal(io(obj_method("udif_open",
                           "Start writing a UDIF (.dmg) image from decoded bytes; answers a handle "
                           "for udif_append",
                           udif_open_args, 6, VK_INT, method_udif_open))),
    internal(io(obj_method("udif_append",
                           "Append the transfer window's first len bytes to the image being "
                           "written",
                           udif_append_args, 2, VK_UINT, method_udif_append,
                           "the image's stored (compressed) bytes so far"))),
    internal(
        io(obj_method("udif_finish", "Complete the image being written (block map and trailer)",
                      udif_handle_args, 1, VK_MAP, method_udif_finish,
                      "{sectors, bytes_in, stored_bytes, zero_bytes, extents, crc}"))),
    internal(
        io(obj_method("udif_abort", "Abandon the image being written and remove the partial file",
                      udif_handle_args, 1, VK_BOOL, method_udif_abort))),
    io(obj_method("convert",
                  "Write a disk image as a compact UDIF (.dmg), or as a flat raw image, and check "
                  "it decodes the same",
                  convert_args, 8, VK_MAP, method_convert,
                  "{sectors, bytes_in, stored_bytes, zero_bytes, extents, crc}", convert_examples)),
    io(obj_method("verify", "Decode every chunk of a UDIF (.dmg) image and check its checksums",
                  image_path_args, 1, VK_MAP, method_verify,
                  "{sectors, bytes_in, stored_bytes, zero_bytes, extents, crc}", verify_examples)),
    obj_method("udif_info", "What a UDIF (.dmg) image's block map says, without decoding it",
               image_path_args, 1, VK_MAP, method_udif_info,
               "{sectors, bytes, stored_bytes, zero_bytes, extents, tables, crc, max_chunk_bytes, "
               "tq_profile, in_place, source_name, origin}",
               udif_info_examples),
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
    io(obj_method("create", "Create a blank image file of a kind and size (inserts nothing)",
                  create_args, 3, VK_BOOL, method_create, nullptr, create_examples)),
    obj_method("find_media", "Find a recognised floppy/disk image in a directory", find_media_args,
               2, VK_BOOL, method_find_media, nullptr, find_media_examples),
    io(obj_method("rm", "Recursively remove a file or directory (keeps the worker FS coherent)",
                  rm_args, 1, VK_NONE, method_rm, nullptr, rm_examples)),
    obj_method("mv", "Move/rename a file or directory (keeps the worker FS coherent)", mv_args, 2,
               VK_NONE, method_mv, nullptr, mv_examples),
    obj_method("partmap", "Print the Apple Partition Map of an image", image_path_args, 1, VK_BOOL,
               method_partmap, nullptr, partmap_examples),
    obj_method("identify",
               "What a file is: whether it opens as a disk image (and why not), its archive, "
               "wrapper layers, size, tags, floppy layout, partition map, Mac OS volumes, and "
               "which kinds of drive take it",
               image_path_args, 1, VK_MAP, method_identify,
               "{opens, refusal, archive, encoding, file_size, size, sectors, tags, floppy, map, "
               "hybrid, fits, kind, volumes}",
               identify_examples),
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

// Called before a file is replaced, moved or removed. Unlike the tests on places, it compares with
// the mounts' recorded paths, so it drops a mount of the path itself and of files below it, and
// leaves mounts of anything else in place.
void files_mounts_invalidate(const char *path)
{
    char canonical[PATH_MAX];
    // The mounts are compared with the resolved path, links followed. A path that cannot be
    // resolved, such as a destination not made yet, is compared as it was given.
    const char *base = realpath(path, canonical) ? canonical : path;
    size_t n = std::strlen(base);
    mount_info_t info;
    // The next mount is looked up from the id just handled, and not from a position, so unmounting
    // it inside the loop does not upset the walk.
    for (int32_t id = mount_next_id(-1); id >= 0; id = mount_next_id(id))
        if (mount_info(id, &info) && !std::strncmp(info.path, base, n) &&
            (info.path[n] == '/' || !info.path[n]))
            mount_unmount(info.path);
}

int files_folder_named(const char *given, bool makes_folder, char *reason, size_t size)
{
    // An ordinary name, or none, is not this function's business and passes as 0; it judges only
    // endings that claim a folder.
    if (!given || !*given || !host_path::ends_as_folder(given))
        return 0;
    // Made absolute by joining texts, without normalising: "f/.." has to reach the lookup as
    // written, for the kernel's reading to show whether f is a folder.
    const std::string named =
        given[0] == '/' ? std::string(given) : std::string(vfs_getcwd()) + "/" + given;
    // Emptied so that the test below can tell whether folder_at gave a reason of its own.
    util_message(reason, size, "%s", "");
    int rc = host_path::folder_at(named.c_str(), reason, size);
    if (rc == 0 || (rc == -ENOENT && makes_folder))
        return 0;
    // A missing folder is reported as "Not a directory", since the name claims a folder and the
    // line would not make one.
    rc = rc == -ENOENT ? -ENOTDIR : rc;
    if (!*reason)
        util_message(reason, size, "%s", std::strerror(-rc));
    return rc;
}

// Turns *path into an absolute, normalised path kept in *storage. After success *path may point
// into that string, so it must neither be changed nor go away while the path is in use. NULL and
// empty texts pass unchanged with true; what they mean is for the method to decide.
bool files_host_path(value_t *out, const char *method, const char **path, std::string *storage)
{
    if (!*path || !**path)
        return true;
    char normal[VFS_PATH_MAX];
    if (vfs_make_absolute_entry(*path, normal, sizeof normal) < 0) {
        *out = val_error("%s: %s", method, VFS_TOO_LONG);
        return false;
    }
    *storage = normal;
    *path = storage->c_str();
    return true;
}

// Normalises the first count arguments into path, each backed by the string of the same index in
// held. The object must not be copied or moved afterwards, as the pointers would still refer to
// the old strings. The arguments themselves stay as written, which methods such as files.cp use
// for their folder test.
bool files_host_args_t::take(value_t *out, const char *method, int argc, value_t *args, int count)
{
    for (int i = 0; i < count; i++) {
        // An argument that is missing or no string becomes NULL and is no error here, so each
        // method has to deal with a NULL path itself.
        path[i] = i < argc && args[i].kind == VK_STRING ? args[i].s : nullptr;
        if (!files_host_path(out, method, &path[i], &held[i]))
            return false;
    }
    return true;
}

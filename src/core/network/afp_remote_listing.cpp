// What remote requests carry: the tab-separated listings of folders (read
// into nodes and placeholders, and written for "dir://" folders), files
// copied for "dir://" fetches, and archives unpacked into the folders that
// show them.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/files/copy.h"
#include "core/network/afp_catalog.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_names.h"
#include "core/network/afp_remote.h"
#include "core/network/afp_volume.h"
#include "core/object/log.h"
#include "core/storage/hostfs.h"
#include "core/storage/util.h"

namespace {

// The most bytes asked for when a kept listing is read back: 16 shifted left by 20 is 16777216.
constexpr uint64_t kListingMax = 16u << 20;
constexpr size_t kSafeNameMax = 765;
constexpr size_t kCopyBlock = 65536;
// Counts the unpackings after the first one, so the outer archive and up to three archives nested
// inside it are opened.
constexpr int kInnerRounds = 3;
constexpr int kUnwrapLevels = 2;
constexpr size_t kInnerMessage = 128;
constexpr const char *kDirScheme = "dir://";

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// Each entry holds one dot, at its start, so a name can end with at most one of them and the order
// of the table does not matter. An entry with two dots, such as ".tar.gz", would break that;
// "x.tar.gz" already loses both endings, one per pass of stripped_name.
constexpr const char *kArchiveExtensions[] = {
    ".sit",   ".sitx", ".cpt", ".zip",   ".tar",      ".tgz",  ".gz",
    ".hqx",   ".bin",  ".img", ".image", ".dsk",      ".dc42", ".iso",
    ".toast", ".cdr",  ".dmg", ".smi",   ".diskcopy", ".hfs",  ".sea",
};

// The strings take five bytes, four characters and the terminating zero, but users of a row copy
// just the four.
struct type_row_t {
    const char *extension;
    char type[5];
    char creator[5];
};

constexpr type_row_t kTypes[] = {
    {".sit", "SIT!", "SIT!"},  {".sitx", "SITX", "SIT!"},  {".sea", "APPL", "aust"},
    {".cpt", "PACT", "CPCT"},  {".hqx", "TEXT", "BnHq"},   {".bin", "BINA", "????"},
    {".zip", "ZIP ", "SITx"},  {".gz", "Gzip", "SITx"},    {".tgz", "Gzip", "SITx"},
    {".tar", "TARF", "SITx"},  {".img", "dImg", "dCpy"},   {".image", "dImg", "dCpy"},
    {".dsk", "dImg", "dCpy"},  {".dc42", "dImg", "dCpy"},  {".smi", "APPL", "oneb"},
    {".iso", "rodh", "ddsk"},  {".toast", "CDr3", "Ddsk"}, {".txt", "TEXT", "ttxt"},
    {".text", "TEXT", "ttxt"}, {".me", "TEXT", "ttxt"},    {".doc", "TEXT", "ttxt"},
    {".htm", "TEXT", "MOSS"},  {".html", "TEXT", "MOSS"},  {".pdf", "PDF ", "CARO"},
    {".gif", "GIFf", "ogle"},  {".jpg", "JPEG", "ogle"},   {".jpeg", "JPEG", "ogle"},
    {".png", "PNGf", "ogle"},  {".pict", "PICT", "ogle"},  {".pct", "PICT", "ogle"},
    {".mov", "MooV", "TVOD"},  {".mp3", "MPG3", "TVOD"},   {".aif", "AIFF", "TVOD"},
    {".aiff", "AIFF", "TVOD"}, {".wav", "WAVE", "TVOD"},   {".mid", "Midi", "TVOD"},
};

// Matched against whole names with letter case ignored, after a leading "._" is dropped. The
// AppleDouble companion of an entry is therefore clutter too.
constexpr const char *kClutter[] = {
    "Desktop DB", "Desktop DF",      "Desktop",
    "Trash",      ".DS_Store",       "__MACOSX",
    ".Trashes",   "Temporary Items", "TheVolumeSettingsFolder",
    ".fseventsd", ".Spotlight-V100", "TheFindByContentFolder",
};

// name ends with the extension and is longer than it, letter case ignored.
bool ends_with(const char *name, const char *extension)
{
    // The test n > e keeps a name that is nothing but an extension, such as ".sit", from matching,
    // and so from being stripped to nothing.
    size_t n = std::strlen(name), e = std::strlen(extension);
    return n > e && strcasecmp(name + n - e, extension) == 0;
}

// The result points into the static table and not into name, so stripped_name can still measure it
// while it shortens its own string.
const char *archive_extension(const char *name)
{
    for (const char *e : kArchiveExtensions)
        if (ends_with(name, e))
            return e;
    return nullptr;
}

bool is_clutter(const char *name)
{
    const char *bare = std::strncmp(name, "._", 2) == 0 ? name + 2 : name;
    for (const char *c : kClutter)
        if (strcasecmp(bare, c) == 0)
            return true;
    return false;
}

// The folder name of a container: trailing "_" and archive extensions gone.
std::string stripped_name(const char *file_name)
{
    std::string s = file_name;
    // Each pass removes at least one character, so the loop ends. "Game.sit_" becomes "Game.sit"
    // and then "Game"; "Tool.sea.hqx" becomes "Tool". The result can be empty, as for "_.zip",
    // which the caller has to check.
    for (;;) {
        if (!s.empty() && s.back() == '_') {
            s.pop_back();
            continue;
        }
        const char *e = archive_extension(s.c_str());
        if (!e)
            return s;
        s.resize(s.size() - std::strlen(e));
    }
}

// A listed name made safe as one host name.
std::string safe_name(const std::string &name)
{
    // Replacing separators and control characters keeps a listed name within one path component:
    // "a/b" becomes "a-b". The names "." and ".." pass through unchanged, and
    // afp_remote_read_listing drops them itself.
    std::string s = name.substr(0, kSafeNameMax);
    for (char &c : s)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            c = '-';
    return s;
}

// Empty fields are kept, so a field's index stays the same when one before it is blank: "a", tab,
// tab, "b" gives three strings. An empty line gives one empty string, never an empty vector.
std::vector<std::string> split(const std::string &line, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(separator, start);
        out.push_back(
            line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

// The valid lines of a listing, each as its fields.
std::vector<std::vector<std::string>> listing_lines(const char *text)
{
    std::vector<std::vector<std::string>> out;
    for (std::string line : split(text ? text : "", '\n')) {
        // Listings with CR LF line ends work too; without this the carriage return would stay on
        // the last field, the URI.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields = split(line, '\t');
        // The fields are kind, name, size, modification time, type, creator and URI, at index 0 to
        // 6. Callers index up to 6 without a check of their own, which this test makes possible.
        // Fields past the seventh are ignored.
        if (fields.size() < 7)
            continue;
        out.push_back(std::move(fields));
    }
    return out;
}

// Existing metadata is read first so that just the first eight bytes of the Finder info, type and
// then creator, change. Both arguments must have four readable bytes. A failed update is logged
// and otherwise ignored, because the file is usable without its type.
void write_type(const char *host, const char *type, const char *creator)
{
    afp_meta_t meta;
    afp_finder_info_read(host, &meta);
    std::memcpy(meta.finder_info, type, 4);
    std::memcpy(meta.finder_info + 4, creator, 4);
    meta.finder_valid = 1;
    if (afp_metadata_update(host, &meta) != 0)
        log_printf(afp_cat(), 2, "AFP remote: cannot record the type of '%s'", host);
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// The names of a host folder other than "." and "..".
std::vector<std::string> folder_names(const char *path)
{
    // Names are gathered before anything is done with them, so a caller such as contents_source
    // can delete entries without disturbing a directory scan in progress. A folder that cannot be
    // opened looks the same as an empty one.
    std::vector<std::string> names;
    DIR *d = opendir(path);
    if (!d)
        return names;
    while (struct dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

// Moves a file and its AppleDouble companion, when it has one.
bool move_with_companion(const std::string &from, const std::string &to)
{
    // The main file alone decides the result: if it does not move, the companion stays beside it,
    // and a companion that fails to move is not reported. Like any rename, this replaces a file
    // already at the target.
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return false;
    char a[AFP_HOST_PATH_MAX], b[AFP_HOST_PATH_MAX];
    if (afp_appledouble_path(from.c_str(), a, sizeof a) &&
        afp_appledouble_path(to.c_str(), b, sizeof b) && exists(a))
        std::rename(a, b);
    return true;
}

void remove_with_companion(const std::string &path)
{
    unlink(path.c_str());
    char side[AFP_HOST_PATH_MAX];
    if (afp_appledouble_path(path.c_str(), side, sizeof side))
        unlink(side);
}

// The only archive in an unpack folder that holds nothing else, or "".
std::string lone_archive(const char *folder)
{
    std::string found;
    int count = 0;
    for (const std::string &name : folder_names(folder)) {
        // Companions are not counted, so an archive with its "._" file beside it still counts as
        // alone.
        if (name.compare(0, 2, "..") == 0 || name.compare(0, 2, "._") == 0)
            continue;
        count++;
        std::string path = std::string(folder) + "/" + name;
        struct stat st;
        const char *e = archive_extension(name.c_str());
        // A ".sea" file, an entry that is not a regular file, or an archive above the unpack limit
        // leaves found empty, and the unpacking stops at that level.
        if (e && std::strcmp(e, ".sea") != 0 && lstat(path.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && uint64_t(st.st_size) <= afp_remote_unpack_limit())
            found = name;
    }
    // With two archives found holds the one seen last, so the count must be tested as well.
    return count == 1 ? found : std::string();
}

// The source of unpacked contents after clutter is dropped and lone folders
// are unwrapped.
std::string contents_source(const char *unpack_dir)
{
    std::string source = unpack_dir;
    // At most kUnwrapLevels folders are stepped into. If the unpack folder holds only "Disk", that
    // only "Game" and that only "Data", levels 0 and 1 descend and level 2 returns "Disk/Game".
    // Clutter is removed at each level before the count, so a "__MACOSX" folder beside the real
    // one does not stop the unwrapping.
    for (int level = 0;; level++) {
        std::string only;
        int count = 0;
        for (const std::string &name : folder_names(source.c_str())) {
            std::string path = source + "/" + name;
            if (is_clutter(name.c_str())) {
                hostfs_remove_tree(path.c_str());
                continue;
            }
            if (name.compare(0, 2, "._") == 0)
                continue;
            count++;
            only = path;
        }
        struct stat st;
        // The count is tested before lstat because only is empty when nothing was counted. A lone
        // symbolic link to a folder is not entered, since lstat reports the link itself.
        if (level >= kUnwrapLevels || count != 1 || lstat(only.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            return source;
        source = only;
    }
}

// A new file for a request in the cache folder it holds: never one that
// stands at that name already (the request's start removed its own).
int create_request_file(const afp_remote_request_t *r)
{
    char name[32];
    if (!afp_remote_request_name(r, "req-", name, sizeof name)) {
        // The caller reports failures through errno, and no system call has set it on this path.
        errno = ENAMETOOLONG;
        return -1;
    }
    // The remote volume's cache, as open as the side folder it lies in.
    return hostfs_create_new_at(r->dir, name, 0666, O_WRONLY);
}

// Copies the request's archive out of the cache folder to target.
int copy_archive(const afp_remote_request_t *r, const char *target)
{
    char name[32];
    // O_NOFOLLOW refuses a symbolic link standing at the request's name instead of copying what it
    // points to.
    int in = afp_remote_request_name(r, "req-", name, sizeof name)
                 ? openat(r->dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                 : -1;
    // What the workstation sees in the volume, as a file it made would be.
    int out = in >= 0 ? hostfs_open_output(target, AFP_GUEST_FILE_BITS, false) : -errno;
    int rc = out >= 0 ? afp_remote_copy_fd(in, out) : out;
    // A write error can surface as late as close, so it counts as a failure, but it does not
    // replace an earlier error from the copy.
    if (out >= 0 && close(out) != 0 && rc == 0)
        rc = -errno;
    if (in >= 0)
        close(in);
    return rc;
}

// Shows a container that did not unpack as its archive file in its folder.
void show_as_file(afp_remote_node_t *node, afp_remote_request_t *r, const char *folder)
{
    const char *name = node->archive_name ? node->archive_name : "file";
    char target[AFP_HOST_PATH_MAX];
    if (!afp_path_join(folder, name, target, sizeof target))
        return;
    // Moving is tried first and needs no second copy of the data; the copy runs only when the move
    // fails. If both fail, the folder remains without the file and the log says so.
    if (!afp_remote_move_out(r->dir, r, "req-", AT_FDCWD, target) && copy_archive(r, target) != 0) {
        log_printf(afp_cat(), 1, "AFP remote: cannot show '%s' as its file", node->path);
        return;
    }
    char type[4], creator[4];
    if (afp_remote_type_by_extension(name, type, creator)) {
        char t[5] = {}, c[5] = {};
        std::memcpy(t, type, 4);
        std::memcpy(c, creator, 4);
        write_type(target, t, c);
    }
    // Set after the contents are in place, because a copy gives the file the current time.
    afp_remote_set_mtime(target, node->mtime);
}

}  // namespace

// Judges by the last extension alone. "Tool.sea" is not an archive here, though stripped_name
// would still remove that ending, while "Tool.sea.hqx" is one because of ".hqx".
bool afp_remote_is_archive(const char *name)
{
    const char *e = name ? archive_extension(name) : nullptr;
    return e && std::strcmp(e, ".sea") != 0;
}

// Looser than listing_lines: a line with only a kind and a name already claims that name. Letter
// case is ignored, and the names are compared as listed, before safe_name has changed them.
bool afp_remote_listing_has(const char *text, const char *name)
{
    if (!name)
        return false;
    for (const std::string &line : split(text ? text : "", '\n')) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields = split(line, '\t');
        if (fields.size() >= 2 && strcasecmp(fields[1].c_str(), name) == 0)
            return true;
    }
    return false;
}

// Writes exactly four bytes to each output and no terminating zero, and leaves both untouched when
// it returns false. Callers that need strings pass zeroed arrays of five bytes.
bool afp_remote_type_by_extension(const char *name, char type_out[4], char creator_out[4])
{
    if (!name)
        return false;
    for (const type_row_t &row : kTypes)
        if (ends_with(name, row.extension)) {
            std::memcpy(type_out, row.type, 4);
            std::memcpy(creator_out, row.creator, 4);
            return true;
        }
    return false;
}

int afp_remote_copy_fd(int in, int out)
{
    if (in < 0 || out < 0)
        return -EBADF;
    std::vector<char> block(kCopyBlock);
    // Writing goes by explicit offset, so out is filled from its beginning whatever its file
    // position is. Read in full blocks, 150000 bytes are written as 65536 at 0, 65536 at 65536 and
    // 18928 at 131072. Both descriptors stay open for the caller to close.
    uint64_t at = 0;
    for (;;) {
        ssize_t n = read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            return 0;
        int rc = hostfs_pwrite_full(out, block.data(), uint64_t(n), at);
        if (rc != 0)
            return rc;
        at += uint64_t(n);
    }
}

// ---- Listings -----------------------------------------------------------------------

void afp_remote_read_listing(afp_volume_t *vol, afp_remote_node_t *folder, const char *listing)
{
    // Turns each usable line into a node in the volume's table and a placeholder on the host: a
    // directory for a folder or container, an empty file for a file. If the listing cannot be
    // read, the function returns before it touches the folder's state.
    if (!vol || !folder || !vol->remote)
        return;
    auto *table = static_cast<afp_remote_table_t *>(vol->remote);
    uint8_t *bytes = nullptr;
    size_t length = 0;
    int cache = afp_remote_cache_dir(vol);
    if (cache < 0 || !listing ||
        hostfs_read_file_padded_at(cache, listing, kListingMax, 1, &bytes, &length) != 0) {
        log_printf(afp_cat(), 1, "AFP remote: cannot read the listing of '%s'", folder->path);
        return;
    }
    const char *text = reinterpret_cast<const char *>(bytes);
    unsigned entries = 0;
    for (const std::vector<std::string> &f : listing_lines(text)) {
        char kind = f[0].empty() ? 0 : f[0][0];
        if ((kind != 'd' && kind != 'f') || f[1].empty() || f[6].empty())
            continue;
        std::string name = safe_name(f[1]);
        // Tested after safe_name, on the name that will really be joined to the host path; "." and
        // ".." would lead out of the entry's own place in the tree.
        if (name == "." || name == ".." || afp_hidden_name(name.c_str()))
            continue;
        // An empty or non-numeric size reads as 0. An archive listed that way stays a plain file,
        // because a container needs a size above 0 and within the unpack limit.
        uint64_t size = std::strtoull(f[2].c_str(), nullptr, 10);
        int64_t mtime = std::strtoll(f[3].c_str(), nullptr, 10);
        std::string archive;
        if (kind == 'f' && afp_remote_is_archive(name.c_str()) && size > 0 &&
            size <= afp_remote_unpack_limit()) {
            kind = 'c';
            archive = name;
            // The bare name is taken only if no node and no listed entry has it. With "Game.sit"
            // and "Game" both listed, the container keeps "Game.sit" in either order. With
            // "Game.sit" before "Game.zip", the first becomes "Game" and the second finds that
            // node and keeps its full name.
            std::string bare = stripped_name(name.c_str());
            char bare_path[AFP_REL_PATH_MAX];
            // A stripped name that would be hidden keeps the object in view
            // under its full name.
            if (!bare.empty() && !afp_hidden_name(bare.c_str()) &&
                afp_path_append(folder->path, bare.c_str(), bare_path, sizeof bare_path) &&
                !afp_remote_lookup(table, bare_path) && !afp_remote_listing_has(text, bare.c_str()))
                name = bare;
        }
        char path[AFP_REL_PATH_MAX];
        // The first entry for a path wins, and a node that already exists keeps its state when a
        // listing is read again. This also covers names that become equal in safe_name, such as
        // "a/b" and "a-b".
        if (!afp_path_append(folder->path, name.c_str(), path, sizeof path) ||
            afp_remote_lookup(table, path))
            continue;
        afp_remote_node_t *node = afp_remote_node_add(table, path, f[6].c_str(), uint8_t(kind));
        if (!node)
            break;
        node->size = size;
        node->mtime = mtime;
        if (!archive.empty())
            node->archive_name = util_strdup(archive.c_str());
        entries++;

        char host[AFP_HOST_PATH_MAX];
        // An object already on the host is left alone, so contents cached earlier are not replaced
        // by an empty placeholder.
        if (afp_host_path(vol, path, host, sizeof host) && !exists(host)) {
            if (kind != 'f') {
                if (mkdir(host, AFP_GUEST_FOLDER_BITS) == 0)
                    afp_remote_set_mtime(host, mtime);
            } else if (int placeholder = hostfs_create_new(host, AFP_GUEST_FILE_BITS);
                       placeholder >= 0) {
                close(placeholder);
                char type[5] = {}, creator[5] = {};
                // The type and creator in the listing win over the extension, but only when both
                // are exactly four bytes long; one alone is not used.
                if (f[4].size() == 4 && f[5].size() == 4) {
                    std::memcpy(type, f[4].data(), 4);
                    std::memcpy(creator, f[5].data(), 4);
                    write_type(host, type, creator);
                } else if (afp_remote_type_by_extension(name.c_str(), type, creator)) {
                    write_type(host, type, creator);
                }
                afp_remote_set_mtime(host, mtime);
            }
        }
        char marker[64];
        struct stat st;
        // A fetched object has a 'D' marker in the cache, so a node created anew for it starts as
        // present. An empty file needs no fetch, as its placeholder is already its whole content.
        // Folders are left out because their own listing is still to be read.
        if (kind != 'd' && ((afp_remote_cache_name('D', path, "", marker, sizeof marker) &&
                             fstatat(cache, marker, &st, AT_SYMLINK_NOFOLLOW) == 0) ||
                            (kind == 'f' && size == 0)))
            node->state = AFP_REMOTE_PRESENT;
    }
    std::free(bytes);
    // Set after the loop, so the folder does not count as present before its children have their
    // nodes and placeholders.
    folder->state = AFP_REMOTE_PRESENT;
    folder->request_id = 0;
    afp_volume_touch(vol);
    log_printf(afp_cat(), 3, "AFP remote: '%s' listed, %u entries",
               *folder->path ? folder->path : "<root>", entries);
}

// ---- The "dir://" service ---------------------------------------------------------

int afp_remote_dir_listing(void *argument, char *msg, size_t msg_size)
{
    auto *r = static_cast<afp_remote_request_t *>(argument);
    const char *source = r->uri + std::strlen(kDirScheme);
    // A plain fetch and a fetch to unpack are the same job at this point: the source is copied
    // whole into the request's "req-" file.
    if (r->op != AFP_REMOTE_LIST) {
        int in = open(source, O_RDONLY | O_CLOEXEC);
        int out = in >= 0 ? create_request_file(r) : -1;
        int rc = out >= 0 ? afp_remote_copy_fd(in, out) : -errno;
        if (out >= 0 && close(out) != 0 && rc == 0)
            rc = -errno;
        if (in >= 0)
            close(in);
        if (rc != 0)
            util_message(msg, msg_size, "cannot copy '%s': %s", source, std::strerror(-rc));
        return rc;
    }
    DIR *d = opendir(source);
    if (!d) {
        int error = errno;
        util_message(msg, msg_size, "cannot list '%s': %s", source, std::strerror(error));
        return -error;
    }
    int fd = create_request_file(r);
    FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!out) {
        // Saved at once, because close and closedir may overwrite errno before the message is
        // made. The descriptor is closed by hand only on this path; after a successful fdopen it
        // belongs to the stream, and fclose closes it.
        int error = errno;
        if (fd >= 0)
            close(fd);
        closedir(d);
        util_message(msg, msg_size, "cannot write the listing: %s", std::strerror(error));
        return -error;
    }
    while (struct dirent *e = readdir(d)) {
        // A name holding a tab or a line break cannot be written as one
        // entry: it would split into fields or lines of its own choosing.
        if (e->d_name[0] == '.' || std::strpbrk(e->d_name, "\t\r\n"))
            continue;
        char full[AFP_HOST_PATH_MAX];
        struct stat st;
        int n = std::snprintf(full, sizeof full, "%s/%s", source, e->d_name);
        // stat follows symbolic links, so a link is listed as the file or folder it leads to. A
        // broken link is skipped, as is a path too long for the buffer.
        if (n < 0 || size_t(n) >= sizeof full || stat(full, &st) != 0)
            continue;
        bool is_dir = S_ISDIR(st.st_mode);
        char type[5] = {}, creator[5] = {};
        afp_meta_t meta;
        if (!is_dir && afp_finder_info_read(full, &meta) && meta.finder_valid) {
            std::memcpy(type, meta.finder_info, 4);
            std::memcpy(creator, meta.finder_info + 4, 4);
            // A code with a zero byte in it measures shorter than four, and a tab or line feed
            // would break the line. Either case empties both fields, and the reader then falls
            // back on the extension.
            if (std::strlen(type) != 4 || std::strlen(creator) != 4 || std::strpbrk(type, "\t\n") ||
                std::strpbrk(creator, "\t\n"))
                type[0] = creator[0] = 0;
        }
        // Writes the seven fields that listing_lines expects, with size 0 for a folder. The URI is
        // the entry's full host path behind the scheme, so a later listing or fetch of that entry
        // comes back to this function.
        std::fprintf(out, "%c\t%s\t%llu\t%lld\t%s\t%s\tdir://%s\n", is_dir ? 'd' : 'f', e->d_name,
                     is_dir ? 0ull : static_cast<unsigned long long>(st.st_size),
                     static_cast<long long>(st.st_mtime), type, creator, full);
    }
    closedir(d);
    // fclose writes out what is still buffered, so the listing can fail even at this point.
    if (std::fclose(out) != 0) {
        util_message(msg, msg_size, "cannot write the listing");
        return -5;
    }
    return 0;
}

void afp_remote_dir_done(bool success, const char *msg, afp_remote_request_t *r)
{
    // A slot that is not in use has no request left to finish, so the job's result is dropped.
    if (r && r->used)
        afp_remote_finish(r, success ? 0 : 1, msg);
}

// ---- Archives ------------------------------------------------------------------------

int afp_remote_unpack(void *argument, char *msg, size_t msg_size)
{
    auto *r = static_cast<afp_remote_request_t *>(argument);
    uint64_t files = 0;
    char name[32], archive[AFP_HOST_PATH_MAX];
    if (!afp_remote_request_name(r, "req-", name, sizeof name) ||
        !afp_remote_held_path(r->dir, name, archive, sizeof archive)) {
        util_message(msg, msg_size, "cache path too long");
        return -ENAMETOOLONG;
    }
    int rc = files_copy_tree(archive, r->unpack_dir, &files, nullptr, msg, msg_size);
    if (rc < 0)
        return rc;
    // A copy that succeeds but yields no files is an error here, because a count of zero later
    // means that the archive did not unpack.
    if (files == 0) {
        util_message(msg, msg_size, "nothing in it");
        return -2;
    }
    r->unpacked_files = files;
    // An archive that holds only another archive is unpacked again.
    for (int round = 0; round < kInnerRounds; round++) {
        std::string inner_name = lone_archive(r->unpack_dir);
        if (inner_name.empty())
            break;
        // The inner archive is first moved beside the folder as "<unpack_dir>.inner", since the
        // folder is then removed and filled again from it.
        std::string folder = r->unpack_dir;
        std::string archive = folder + "/" + inner_name, inner = folder + ".inner";
        if (!move_with_companion(archive, inner))
            break;
        hostfs_remove_tree(folder.c_str());
        // The inner attempt gets its own message buffer: its failure is not the job's failure,
        // because the outer archive did unpack.
        char inner_msg[kInnerMessage];
        uint64_t inner_files = 0;
        if (files_copy_tree(inner.c_str(), folder.c_str(), &inner_files, nullptr, inner_msg,
                            sizeof inner_msg) == 0 &&
            inner_files > 0) {
            r->unpacked_files = inner_files;
            // Must be gone before the next round, which uses the same ".inner" name.
            remove_with_companion(inner);
            continue;
        }
        // Undoes a failed round: partial output is removed, the folder is made again and the inner
        // archive returns under its own name, to be shown as a file. The count from the last
        // successful unpacking stands.
        hostfs_remove_tree(folder.c_str());
        mkdir(folder.c_str(), 0755);
        move_with_companion(inner, archive);
        break;
    }
    return 0;
}

void afp_remote_unpack_done(bool success, const char *msg, afp_remote_request_t *r)
{
    if (!r || !r->used)
        return;
    std::snprintf(r->unpack_message, sizeof r->unpack_message, "%s", msg ? msg : "");
    // The count carries the outcome to afp_remote_place_contents: 0 means show the archive itself,
    // anything else means move the unpacked contents. A success without a count is therefore
    // raised to 1.
    if (!success)
        r->unpacked_files = 0;
    else if (r->unpacked_files == 0)
        r->unpacked_files = 1;
    // Status 0 is passed even after a failed unpacking, since the fetch itself worked and the
    // archive can still be shown as a file.
    afp_remote_finish(r, 0, msg);
}

void afp_remote_place_contents(afp_volume_t *vol, afp_remote_node_t *node, afp_remote_request_t *r)
{
    char folder[AFP_HOST_PATH_MAX];
    if (afp_host_path(vol, node->path, folder, sizeof folder)) {
        // The result is ignored because the folder normally stands already, as the placeholder
        // made when the listing was read.
        mkdir(folder, 0755);
        bool placed = false;
        if (r->unpacked_files == 0) {
            log_printf(afp_cat(), 2, "AFP remote: '%s' does not unpack (%s); shown as its file",
                       node->archive_name ? node->archive_name : node->path, r->unpack_message);
        } else {
            std::string source = contents_source(r->unpack_dir);
            placed = afp_move_tree(source.c_str(), folder) == 0;
            if (!placed)
                log_printf(afp_cat(), 1, "AFP remote: cannot move the contents of '%s' into place",
                           node->path);
        }
        // Reached both when nothing was unpacked and when the unpacked contents could not be
        // moved, so the container still gets something to show.
        if (!placed)
            show_as_file(node, r, folder);
        // Comes last, because putting entries into the folder changes its modification time.
        afp_remote_set_mtime(folder, node->mtime);
    }
    // What is left of the request in the cache folder goes when it ends.
}

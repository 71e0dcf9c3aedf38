// Stands in for the shell file layer until the file system exists: host
// paths, and gzip and ZIP archives (nested too) presented as folders of
// their members. No mounts, no caches, no other containers. Decoded members
// spill to temporary files rather than filling memory.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/codec/archive.h"
#include "core/files/vfs.h"
#include "core/storage/source.h"
#include "core/storage/source_cache.h"
#include "core/storage/util.h"

namespace {

// Turns a path into a node on the host or inside an archive, then lists it, stats it or opens its
// bytes. resolve asks the host first; failing that it shortens the path to the longest part that
// exists, opens that file as an archive and hands the remaining names to resolve_in, which goes
// down through nested archives. The public functions start from a node_t on their own stack, and
// that node holds the innermost archive until they return. A listing is a handle plus its
// operations table: entries are read until 0 comes back, then the handle is closed through the
// same table.
enum { NODE_NONE, NODE_HOST_DIR, NODE_HOST_FILE, NODE_ARCHIVE_DIR, NODE_ARCHIVE_FILE };

// The destructor drops the archive reference, so a copied node would drop it twice. Nodes are
// therefore filled through a pointer and not copied.
struct node_t {
    int kind = NODE_NONE;
    std::string host;      // host path (host kinds)
    archive_t *archive{};  // innermost archive (archive kinds), owned
    std::string prefix;    // folder inside the archive ("" at its top)
    int32_t member = 0;    // the file's index
    ~node_t() { archive_release(archive); }
};

// Empty pieces are dropped, so "a//b/" gives "a" and "b", and a path ending right at from gives an
// empty list.
std::vector<std::string> split(const std::string &path, size_t from)
{
    std::vector<std::string> parts;
    size_t at = from;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string> &parts, size_t from, size_t to)
{
    std::string s;
    for (size_t i = from; i < to; i++)
        s += (i > from ? "/" : "") + parts[i];
    return s;
}

// Takes over the reference to a: each return has either released it or moved it into out, so the
// caller must not release it.
bool resolve_in(archive_t *a, const std::vector<std::string> &parts, size_t from, node_t *out,
                int depth)
{
    // Member paths contain slashes, so ever longer names are tried: for x/y.zip/z these are "x",
    // "x/y.zip" and "x/y.zip/z". A file that matches before the last name must itself be an
    // archive, and the search goes on inside it. With no names left the loop is skipped and the
    // archive's top folder results.
    for (size_t j = from + 1; j <= parts.size(); j++) {
        std::string name = join(parts, from, j);
        for (int32_t i = 0; i < archive_entry_count(a); i++) {
            const archive_entry_t *e = archive_entry_at(a, i);
            if (e->is_dir || name != e->path)
                continue;
            if (j == parts.size()) {
                out->kind = NODE_ARCHIVE_FILE;
                out->archive = a;
                out->member = i;
                return true;
            }
            source_t *inner = archive_open_fork(a, i, 0, nullptr);
            // The limit lets eight archives be nested below the host file; at depth 8 nothing
            // further is opened and the path fails.
            archive_t *b = depth < 8 && inner
                               ? archive_open(inner, source_file_sink(), nullptr, nullptr)
                               : nullptr;
            source_release(inner);
            archive_release(a);
            return b && resolve_in(b, parts, j, out, depth + 1);
        }
    }
    // No file matched, so the rest may name a folder. Many archives list only files, so a folder
    // also exists when some member lies under it: "docs" matches "docs/a.txt" or a directory entry
    // "docs", but not "docs2/a.txt".
    std::string name = join(parts, from, parts.size());
    bool folder = name.empty();
    for (int32_t i = 0; !folder && i < archive_entry_count(a); i++) {
        const char *p = archive_entry_at(a, i)->path;
        folder = std::strncmp(p, name.c_str(), name.size()) == 0 &&
                 (p[name.size()] == '/' || (!p[name.size()] && archive_entry_at(a, i)->is_dir));
    }
    if (!folder) {
        archive_release(a);
        return false;
    }
    out->kind = NODE_ARCHIVE_DIR;
    out->archive = a;
    out->prefix = name;
    return true;
}

bool resolve(const char *path, node_t *out)
{
    if (!path || !*path)
        return false;
    struct stat st;
    // A path that exists on the host wins, so an archive named in full is a host file here;
    // vfs_opendir is what turns it into a folder.
    if (::stat(path, &st) == 0) {
        out->kind = S_ISDIR(st.st_mode) ? NODE_HOST_DIR : NODE_HOST_FILE;
        out->host = path;
        return true;
    }
    std::string p = path;
    // For /a/b.zip/c/d this tries /a/b.zip/c, then /a/b.zip. The test cut > 0 stops at a leading
    // slash and keeps cut - 1 from wrapping.
    for (size_t cut = p.rfind('/'); cut != std::string::npos && cut > 0;
         cut = p.rfind('/', cut - 1)) {
        std::string file = p.substr(0, cut);
        if (::stat(file.c_str(), &st) != 0)
            continue;
        // The longest existing part is a directory, so the name after it is simply missing and
        // shorter parts cannot help.
        if (!S_ISREG(st.st_mode))
            return false;
        char *error = nullptr;
        source_t *s = source_open_file(file.c_str(), &error);
        util_free(error);
        archive_t *a = s ? archive_open(s, source_file_sink(), nullptr, nullptr) : nullptr;
        source_release(s);
        return a && resolve_in(a, split(p, cut + 1), 0, out, 0);
    }
    return false;
}

struct dir_handle_t {
    DIR *host = nullptr;
    std::string host_path;
    std::vector<vfs_dirent_t> entries;  // of an archive folder
    size_t next = 0;
};

int read_entry(void *handle, vfs_dirent_t *entry)
{
    dir_handle_t *h = static_cast<dir_handle_t *>(handle);
    // Without a host stream the entries were gathered when the folder was opened, and next walks
    // through them.
    if (!h->host) {
        if (h->next >= h->entries.size())
            return 0;
        *entry = h->entries[h->next++];
        return 1;
    }
    while (struct dirent *d = ::readdir(h->host)) {
        if (!std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, ".."))
            continue;
        *entry = vfs_dirent_t{};
        std::snprintf(entry->name, sizeof entry->name, "%s", d->d_name);
        struct stat st;
        std::string child = h->host_path + "/" + d->d_name;
        // stat follows links, so a link to a folder is listed as a folder. When stat fails, as for
        // a dangling link, the name is still returned with has_attributes at 0.
        if (::stat(child.c_str(), &st) == 0) {
            entry->has_attributes = 1;
            entry->attributes = S_ISDIR(st.st_mode) ? VFS_ATTR_DIRECTORY : 0;
            entry->size = S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0;
        }
        return 1;
    }
    return 0;
}

void close_dir(void *handle)
{
    dir_handle_t *h = static_cast<dir_handle_t *>(handle);
    if (h->host)
        ::closedir(h->host);
    delete h;
}

const vfs_dir_ops_t kDirOps = {read_entry, close_dir};

}  // namespace

int vfs_opendir(const char *path, void **handle, const vfs_dir_ops_t **ops)
{
    node_t n;
    if (!handle || !ops || !resolve(path, &n))
        return -ENOENT;
    if (n.kind == NODE_HOST_FILE || n.kind == NODE_ARCHIVE_FILE) {
        // An archive file opens as the folder of its members.
        source_t *s = n.kind == NODE_HOST_FILE ? source_open_file(n.host.c_str(), nullptr)
                                               : archive_open_fork(n.archive, n.member, 0, nullptr);
        archive_t *a = s ? archive_open(s, source_file_sink(), nullptr, nullptr) : nullptr;
        source_release(s);
        if (!a)
            return -ENOTDIR;
        // The outer archive is let go only after the member has been opened from it. The node then
        // owns the new archive, and the empty prefix means its top folder.
        archive_release(n.archive);
        n.archive = a;
        n.kind = NODE_ARCHIVE_DIR;
        n.prefix.clear();
    }
    dir_handle_t *h = new dir_handle_t;
    if (n.kind == NODE_HOST_DIR) {
        h->host = ::opendir(n.host.c_str());
        h->host_path = n.host;
        if (!h->host) {
            // errno is saved first because delete may change it.
            int e = errno;
            delete h;
            return -e;
        }
    } else {
        // Members sharing a first name below the folder give one entry: with lead "docs/",
        // "docs/a/x" and "docs/a/y" both yield "a", listed once as a directory. The first member
        // met sets the attributes.
        std::set<std::string> seen;
        std::string lead = n.prefix.empty() ? "" : n.prefix + "/";
        for (int32_t i = 0; i < archive_entry_count(n.archive); i++) {
            const archive_entry_t *e = archive_entry_at(n.archive, i);
            if (std::strncmp(e->path, lead.c_str(), lead.size()) != 0)
                continue;
            std::string rest = e->path + lead.size();
            size_t slash = rest.find('/');
            std::string name = rest.substr(0, slash);
            // A directory entry "docs/" leaves an empty name for its own folder and is skipped.
            if (name.empty() || !seen.insert(name).second)
                continue;
            vfs_dirent_t d = {};
            std::snprintf(d.name, sizeof d.name, "%s", name.c_str());
            d.has_attributes = 1;
            bool folder = slash != std::string::npos || e->is_dir;
            d.attributes = folder ? VFS_ATTR_DIRECTORY : 0;
            d.size = folder ? 0 : e->data_length;
            // Entries are full copies, so the archive may go with n while the handle lives on.
            h->entries.push_back(d);
        }
    }
    *handle = h;
    *ops = &kDirOps;
    return 0;
}

int vfs_stat(const char *path, uint32_t *attributes)
{
    node_t n;
    if (!resolve(path, &n))
        return -ENOENT;
    // An archive file reports as a plain file here, although vfs_opendir lists it.
    if (attributes)
        *attributes =
            n.kind == NODE_HOST_DIR || n.kind == NODE_ARCHIVE_DIR ? VFS_ATTR_DIRECTORY : 0;
    return 0;
}

source_t *vfs_open_source(const char *path, int fork, char **error)
{
    if (error)
        *error = nullptr;
    node_t n;
    if (!resolve(path, &n) || n.kind == NODE_HOST_DIR || n.kind == NODE_ARCHIVE_DIR) {
        if (error)
            *error = util_error_printf("cannot open '%s'", path ? path : "");
        return nullptr;
    }
    if (n.kind == NODE_ARCHIVE_FILE)
        return archive_open_fork(n.archive, n.member, fork, error);
    if (fork == 0)
        return source_open_file(n.host.c_str(), error);
    // source_open reports only a code, so the message is made here; the calls above take error
    // themselves.
    int code = 0;
    source_t *s = source_open(n.host.c_str(), fork, &code);
    if (!s && error)
        *error = util_error_printf("cannot open '%s'", path);
    return s;
}

/*
 * Translates between the Mac Roman names and paths of AFP requests and UTF-8 paths on the host,
 * and checks that the result stays inside the volume. A request runs through
 * afp_resolve_request_path and afp_resolve_path to afp_path_to_host, which starts from the catalog
 * path of the folder ID and adds one component at a time, matching it against the host folder and
 * following symbolic links to see where they lead. Paths called rel are relative to the volume,
 * with "" for its root. The catalog gives the IDs, and mangled names are built from them and
 * traced back through them.
 */
#include "core/network/afp_names.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/network/afp_catalog.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_neighbours.h"
#include "core/network/afp_request.h"
#include "core/network/afp_side.h"
#include "core/network/afp_volume.h"
#include "core/storage/macroman.h"

namespace {

constexpr size_t kMacNameMax = 255;
constexpr size_t kAfpNameMax = 31;
// Room for 255 Mac characters at up to three UTF-8 bytes each and a terminator. Buffers that
// receive a found host name must have this size, since the functions filling them are not told it.
constexpr size_t kComponentMax = 766;

// text converted, or its raw bytes cut to the size when it has no form.
int converted_or_raw(int (*convert)(const char *, uint8_t *, size_t), const char *text,
                     uint8_t *out, size_t out_size)
{
    // NULL is treated as empty text. The result is a length; no terminator is added for the raw
    // form.
    if (!text)
        text = "";
    int n = convert(text, out, out_size);
    if (n >= 0)
        return n;
    size_t raw = std::strlen(text);
    if (raw > out_size)
        raw = out_size;
    std::memcpy(out, text, raw);
    return int(raw);
}

// The Mac Roman form of a host name, or its raw bytes when it has none.
size_t mac_form(const char *host, uint8_t *out)
{
    // out must hold kMacNameMax bytes. Because of the raw form every name gets some bytes to
    // compare or show, even one that cannot be converted.
    return size_t(converted_or_raw(utf8_to_macroman_name, host, out, kMacNameMax));
}

bool valid_host_name(const char *name)
{
    return name && afp_name_component_ok(name, std::strlen(name));
}

bool host_object_exists(const afp_volume_t *vol, const char *folder, const char *name)
{
    char rel[AFP_REL_PATH_MAX], host[AFP_HOST_PATH_MAX];
    struct stat st;
    // lstat, so that a link whose target is missing still counts as an object holding the name.
    return afp_path_append(folder, name, rel, sizeof rel) &&
           afp_host_path(vol, rel, host, sizeof host) && lstat(host, &st) == 0;
}

// Whether resolved (a canonical host path) is the root or below it.
bool below_root(const char *root, const char *resolved)
{
    size_t n = std::strlen(root);
    // The root "/" ends in the slash that the test below looks for after the prefix, so it would
    // wrongly turn down "/srv".
    if (n == 1 && root[0] == '/')
        return true;
    // The character after the prefix has to end the path or be a slash; otherwise "/srv/ab" would
    // pass as lying below "/srv/a".
    return std::strncmp(resolved, root, n) == 0 && (resolved[n] == 0 || resolved[n] == '/');
}

// A mangled name ("#" and upper-case hexadecimal at the end) typed back:
// the host name of its catalog entry in folder, if it names one there.
bool unmangle(afp_volume_t *vol, const char *folder, const char *component, char *out)
{
    const char *hash = std::strrchr(component, '#');
    // An ID printed with %X has one to eight digits, so anything longer or empty after the last
    // "#" is an ordinary name.
    if (!vol->catalog || !hash || !hash[1] || std::strlen(hash + 1) > 8)
        return false;
    for (const char *h = hash + 1; *h; h++)
        if (!std::strchr("0123456789ABCDEF", *h))
            return false;
    // A file that really bears the typed name wins over a mangled reading of it.
    if (host_object_exists(vol, folder, component))
        return false;
    uint32_t cnid = uint32_t(std::strtoul(hash + 1, nullptr, 16));
    const afp_cnid_entry_t *dir = *folder ? afp_catalog_resolve(vol->catalog, folder, false, false)
                                          : afp_catalog_by_cnid(vol->catalog, AFP_CNID_ROOT);
    if (!dir)
        return false;
    // Taken out before the next catalog lookup, so that dir is not used after it.
    uint32_t dir_cnid = dir->cnid;
    const afp_cnid_entry_t *entry = afp_catalog_by_cnid(vol->catalog, cnid);
    if (!entry || entry->parent != dir_cnid)
        return false;
    // The mangled form is built again from the entry and compared in full. A matching ID alone is
    // not enough: "Other#1F" must not open the file whose mangled name is "Report of the annual
    // meetin#1F".
    uint8_t mac[kAfpNameMax];
    if (afp_name_from_host(entry->name, cnid, mac, sizeof mac) != int(kAfpNameMax))
        return false;
    // 31 characters at up to three UTF-8 bytes each and a terminator.
    char back[94];
    macroman_to_utf8_name(mac, kAfpNameMax, back, sizeof back);
    if (std::strcmp(back, component) != 0)
        return false;
    std::snprintf(out, kComponentMax, "%s", entry->name);
    return true;
}

}  // namespace

// ---- Conversions -------------------------------------------------------------------

int afp_name_from_host(const char *host_name, uint32_t cnid, uint8_t *out, size_t out_size)
{
    // Names of up to 31 Mac characters go out as they are, cut if out is smaller. A longer one
    // keeps its beginning and ends in its catalog ID: for ID 31 the suffix "#1F" takes three
    // places, so 28 characters of the name stay. This form is never cut, because unmangle needs
    // the whole suffix; too small a buffer gives -1.
    if (!out)
        return -1;
    uint8_t mac[kMacNameMax];
    size_t n = mac_form(host_name, mac);
    if (n <= kAfpNameMax) {
        size_t copy = n < out_size ? n : out_size;
        std::memcpy(out, mac, copy);
        return int(copy);
    }
    if (out_size < kAfpNameMax)
        return -1;
    char suffix[12];
    int k = std::snprintf(suffix, sizeof suffix, "#%X", cnid);
    std::memcpy(out, mac, kAfpNameMax - size_t(k));
    std::memcpy(out + kAfpNameMax - size_t(k), suffix, size_t(k));
    return int(kAfpNameMax);
}

int afp_to_macroman(const char *text, uint8_t *out, size_t out_size)
{
    return converted_or_raw(utf8_to_macroman_name, text, out, out_size);
}

int afp_to_macroman_text(const char *text, uint8_t *out, size_t out_size)
{
    return converted_or_raw(utf8_to_macroman, text, out, out_size);
}

bool afp_host_name_of(const afp_path_arg_t *path, char *out, size_t out_size)
{
    if (!path || path->length <= 0 || !out)
        return false;
    size_t n = size_t(path->length);
    // A zero byte separates components in an AFP path, so it cannot be part of a single name.
    if (std::memchr(path->bytes, 0, n))
        return false;
    if (!macroman_name_to_utf8(path->bytes, n, out, out_size))
        return false;
    return valid_host_name(out) && !afp_hidden_name(out);
}

// No raw form here, unlike mac_form: a name without a Mac Roman form is left out, since path
// components and afp_dir_match_name work only with converted names.
bool afp_name_visible(const char *host_name)
{
    if (!host_name || afp_hidden_name(host_name))
        return false;
    uint8_t mac[kMacNameMax];
    return utf8_to_macroman_name(host_name, mac, sizeof mac) > 0;
}

// ---- Comparisons ---------------------------------------------------------------------

int afp_name_compare(const uint8_t *a, size_t a_length, const uint8_t *b, size_t b_length)
{
    // Orders by the upper-case form of each byte; when one name is the beginning of the other, the
    // shorter comes first.
    size_t n = a_length < b_length ? a_length : b_length;
    for (size_t i = 0; i < n; i++) {
        int d = int(macroman_upper(a[i])) - int(macroman_upper(b[i]));
        if (d)
            return d;
    }
    return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

int afp_name_casecmp(const char *a, const char *b)
{
    uint8_t ma[kMacNameMax], mb[kMacNameMax];
    size_t na = mac_form(a, ma), nb = mac_form(b, mb);
    return afp_name_compare(ma, na, mb, nb);
}

bool afp_name_contains(const char *name, const char *part)
{
    uint8_t mn[kMacNameMax], mp[kMacNameMax];
    size_t nn = mac_form(name, mn), np = mac_form(part, mp);
    // An empty part is found in every name.
    if (np == 0)
        return true;
    // The sum on the left avoids nn - np, which would wrap when the part is longer than the name.
    for (size_t at = 0; at + np <= nn; at++)
        if (afp_name_compare(mn + at, np, mp, np) == 0)
            return true;
    return false;
}

// Counts the names in folder that equal mac_name when case is ignored, and gives the first one the
// host lists. Next to "Notes" and "NOTES", "notes" gives 2, which tells the caller that the match
// is ambiguous. A folder that cannot be opened gives 0, the same as no match. first_out is
// untouched when nothing matches and otherwise needs kComponentMax bytes.
int afp_dir_match_name(afp_volume_t *vol, const char *folder, const uint8_t *mac_name,
                       size_t length, const char *excluded, char *first_out)
{
    char host[AFP_HOST_PATH_MAX];
    if (!vol || length == 0 || !afp_host_path(vol, folder, host, sizeof host))
        return 0;
    DIR *d = opendir(host);
    if (!d)
        return 0;
    int count = 0;
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (!valid_host_name(name) || afp_hidden_name(name))
            continue;
        // Compared byte for byte, so variants of the excluded name in other case still count.
        if (excluded && std::strcmp(name, excluded) == 0)
            continue;
        uint8_t mac[kMacNameMax];
        int n = utf8_to_macroman_name(name, mac, sizeof mac);
        if (n <= 0 || size_t(n) != length || afp_name_compare(mac, size_t(n), mac_name, length))
            continue;
        if (count++ == 0 && first_out)
            std::snprintf(first_out, kComponentMax, "%s", name);
    }
    closedir(d);
    return count;
}

// Tells whether creating, or renaming object_path to, new_name in folder would collide, also with
// a name that differs only in case. A name that cannot form a path counts as taken. Pass NULL as
// object_path when there is no object to exempt.
bool afp_name_taken(afp_volume_t *vol, const char *folder, const char *new_name,
                    const char *object_path)
{
    char candidate[AFP_REL_PATH_MAX];
    if (!afp_path_append(folder, new_name, candidate, sizeof candidate))
        return true;
    struct stat object_st, st;
    bool object_known = object_path && afp_stat_path(vol, object_path, &object_st);
    // The same device and inode mean that the new name already leads to the object being renamed,
    // which is no collision.
    if (afp_stat_path(vol, candidate, &st) &&
        !(object_known && st.st_dev == object_st.st_dev && st.st_ino == object_st.st_ino))
        return true;
    uint8_t mac[kMacNameMax];
    size_t n = mac_form(new_name, mac);
    char first[kComponentMax];
    int count = afp_dir_match_name(vol, folder, mac, n, new_name, first);
    // Renaming "notes" to "Notes" finds one match, the object itself, and is allowed. With two
    // matches at least one is another object, so the name is taken.
    if (count == 1 && object_path) {
        char parent[AFP_REL_PATH_MAX];
        afp_path_dirname(object_path, parent, sizeof parent);
        const char *own = afp_path_basename(object_path);
        if (std::strcmp(parent, folder ? folder : "") == 0 && own && std::strcmp(own, first) == 0)
            return false;
    }
    return count > 0;
}

// ---- Paths -----------------------------------------------------------------------------

int afp_read_path(const uint8_t *block, size_t block_length, int position, afp_path_arg_t *out)
{
    // Reads a type byte (1 or 2), a length byte and that many name bytes, and returns the position
    // after them: a path of 5 bytes at position 8 gives 15. Both the two leading bytes and the
    // name are checked against the block before they are read.
    if (position < 0 || !block || !out || size_t(position) + 2 > block_length)
        return -1;
    uint8_t type = block[position];
    size_t n = block[position + 1];
    if ((type != 1 && type != 2) || size_t(position) + 2 + n > block_length)
        return -1;
    out->length = int32_t(n);
    std::memcpy(out->bytes, block + position + 2, n);
    return position + 2 + int(n);
}

int32_t afp_resolve_path(const uint16_t *session, uint16_t vol_id, uint32_t dir_id,
                         const afp_path_arg_t *path, afp_volume_t **vol_out, char *rel,
                         size_t rel_size)
{
    afp_volume_t *vol = afp_volume_by_id(session, vol_id);
    if (!vol)
        return AFP_ERR_PARAM;
    // Out here because path may point to it until afp_path_to_host has run.
    afp_path_arg_t rest;
    // The ID above the root holds one thing, the volume, so the path has to begin with the
    // volume's name, in any case, after at most one leading zero byte.
    if (dir_id == AFP_CNID_ROOT_PARENT) {
        if (!path || path->length <= 0)
            return AFP_ERR_OBJECT_NOT_FOUND;
        size_t length = size_t(path->length), at = 0;
        if (path->bytes[0] == 0)
            at = 1;
        if (at >= length)
            return AFP_ERR_OBJECT_NOT_FOUND;
        size_t end = at;
        while (end < length && path->bytes[end])
            end++;
        uint8_t mac[kMacNameMax];
        int n = afp_to_macroman(vol->name, mac, sizeof mac);
        if (end == at || afp_name_compare(path->bytes + at, end - at, mac, size_t(n)) != 0)
            return AFP_ERR_OBJECT_NOT_FOUND;
        // The zero byte after the volume name stays: "Vol", 0, "Docs" leaves 0, "Docs", which the
        // walk reads as a plain separator below the root. "Vol" alone leaves an empty path, the
        // root itself.
        rest.length = int32_t(length - end);
        std::memcpy(rest.bytes, path->bytes + end, length - end);
        path = &rest;
        dir_id = AFP_CNID_ROOT;
    }
    char start[AFP_REL_PATH_MAX];
    if (!afp_dir_path(vol, dir_id, start, sizeof start))
        return AFP_ERR_DIR_NOT_FOUND;
    if (!afp_path_to_host(vol, start, path, rel, rel_size))
        return AFP_ERR_PARAM;
    if (vol_out)
        *vol_out = vol;
    return AFP_OK;
}

int32_t afp_resolve_request_path(const afp_request_t *request, int position, afp_volume_t **vol_out,
                                 char *rel, size_t rel_size, int *next_out)
{
    // Volume and folder ID take up bytes 1 to 6, so the body must have at least seven. position
    // tells where the path starts, and next_out is set only on success.
    if (!request || !request->body || request->body_length <= 6)
        return AFP_ERR_PARAM;
    const uint8_t *b = request->body;
    uint16_t vol_id = uint16_t(b[1] << 8 | b[2]);
    uint32_t dir_id = uint32_t(b[3]) << 24 | uint32_t(b[4]) << 16 | uint32_t(b[5]) << 8 | b[6];
    afp_path_arg_t path;
    int next = afp_read_path(b, size_t(request->body_length), position, &path);
    if (next < 0)
        return AFP_ERR_PARAM;
    int32_t rc = afp_resolve_path(request->session, vol_id, dir_id, &path, vol_out, rel, rel_size);
    if (rc == AFP_OK && next_out)
        *next_out = next;
    return rc;
}

int32_t afp_resolve_new_path(const afp_request_t *request, int position, afp_volume_t **vol_out,
                             char (&rel)[AFP_REL_PATH_MAX], char (&host)[AFP_HOST_PATH_MAX])
{
    int32_t rc = afp_resolve_request_path(request, position, vol_out, rel, sizeof rel, nullptr);
    if (rc != AFP_OK)
        return rc;
    // An empty path is the volume root, which already exists and so cannot be a new object.
    // vol_out is read here and must not be NULL.
    return *rel && afp_host_path(*vol_out, rel, host, sizeof host) ? AFP_OK : AFP_ERR_PARAM;
}

std::string afp_volume_real_path(const afp_volume_t *vol)
{
    char root[PATH_MAX];
    if (!vol)
        return "";
    // Falls back to the configured path when it cannot be resolved, for example while the folder
    // is missing.
    return realpath(vol->path, root) ? root : vol->path;
}

// Adds a name to folder, which must already be a canonical path inside root. If the name is a
// link, folder becomes its target, so the next name is judged from where the link really leads.
// After false, folder still has the rejected name on it and must not be used.
bool afp_name_inside(const std::string &root, std::string *folder, const char *name, size_t n)
{
    if (folder->size() != 1 || (*folder)[0] != '/')
        *folder += '/';
    folder->append(name, n);
    struct stat st;
    if (lstat(folder->c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return true;  // nothing below a missing name exists either
    char resolved[PATH_MAX];
    // A link that cannot be resolved, such as one with a missing target, is refused like one that
    // leads outside.
    if (!realpath(folder->c_str(), resolved) || !below_root(root.c_str(), resolved))
        return false;
    *folder = resolved;
    return true;
}

// The walk checks its start whole and then each name as it appends it, so
// that it never looks into a folder outside.
bool afp_path_inside(const afp_volume_t *vol, const char *rel, bool whole, std::string *real_out)
{
    if (!vol || !rel)
        return false;
    const std::string root = afp_volume_real_path(vol);
    std::string real = root;
    const char *p = rel;
    // With whole false only the last name is checked; the caller vouches for the folders before
    // it. For "a/b/c" the folder "a/b" is resolved in one step and the walk begins at "c". A path
    // without a slash is walked from the root either way.
    if (!whole && std::strrchr(rel, '/')) {
        const char *last = std::strrchr(rel, '/');
        std::string host = std::string(vol->path) + "/" + std::string(rel, size_t(last - rel));
        char resolved[PATH_MAX];
        real = realpath(host.c_str(), resolved) ? resolved : host;
        p = last + 1;
    }
    while (*p) {
        const char *slash = std::strchr(p, '/');
        size_t n = slash ? size_t(slash - p) : std::strlen(p);
        if (!afp_name_inside(root, &real, p, n))
            return false;
        if (!slash)
            break;
        p = slash + 1;
    }
    if (real_out)
        *real_out = std::move(real);
    return true;
}

// Builds in out the relative path that path names from the folder start. Components are separated
// by zero bytes, and an absent or empty path gives start itself. The last component need not
// exist, which lets callers resolve the name of an object still to be created. On false, out may
// hold a partial path.
bool afp_path_to_host(afp_volume_t *vol, const char *start, const afp_path_arg_t *path, char *out,
                      size_t out_size)
{
    if (!vol || !out || out_size == 0)
        return false;
    if (!start)
        start = "";
    size_t used = std::strlen(start);
    if (used >= out_size)
        return false;
    std::memcpy(out, start, used + 1);
    if (!afp_path_inside(vol, out, true))
        return false;
    size_t length = path && path->length > 0 ? size_t(path->length) : 0;
    for (size_t i = 0; i < length;) {
        if (path->bytes[i] == 0) {
            size_t run = 0;
            while (i < length && path->bytes[i] == 0) {
                run++;
                i++;
            }
            // The first zero byte of a run only separates; each further one goes up a folder. From
            // "a/b", two zero bytes and "c" give "a/c". Going above the root fails.
            for (size_t level = 1; level < run; level++) {
                if (!*out)
                    return false;
                char *slash = std::strrchr(out, '/');
                *(slash ? slash : out) = 0;
            }
            // The path may have been cut, so its length is measured again before the next
            // component is added.
            used = std::strlen(out);
            continue;
        }
        size_t end = i;
        while (end < length && path->bytes[end])
            end++;
        const uint8_t *mac = path->bytes + i;
        size_t mac_length = end - i;
        i = end;

        char component[kComponentMax];
        if (!macroman_name_to_utf8(mac, mac_length, component, sizeof component) ||
            !valid_host_name(component) || afp_hidden_name(component))
            return false;
        // Comes before the lookups below, which look for the component in this folder on the host.
        if (!afp_remote_ensure_dir(vol, out))
            return false;
        char found[kComponentMax];
        // A mangled name is tried first, then the exact name, then a match that ignores case. That
        // last one counts only if it is unique: with none or several, the component stays as
        // typed, which leaves a new name unchanged and never picks between "Notes" and "NOTES".
        if (unmangle(vol, out, component, found)) {
            std::memcpy(component, found, sizeof component);
        } else if (!host_object_exists(vol, out, component) &&
                   afp_dir_match_name(vol, out, mac, mac_length, nullptr, found) == 1) {
            std::memcpy(component, found, sizeof component);
        }
        // Checked again, as the component may now be a host name from the catalog or the folder.
        // The sum covers a separator, if needed, and the terminator: "abc" and "file" need 3 + 1 +
        // 4 + 1 = 9 bytes.
        size_t n = std::strlen(component);
        if (!valid_host_name(component) || used + (used ? 1 : 0) + n + 1 > out_size)
            return false;
        if (used)
            out[used++] = '/';
        std::memcpy(out + used, component, n + 1);
        used += n;
        // Only the name just added needs the check; start was checked whole and earlier components
        // in their own turn.
        if (!afp_path_inside(vol, out, false))
            return false;
    }
    return true;
}

bool afp_path_append(const char *folder, const char *name, char *out, size_t out_size)
{
    if (!folder)
        folder = "";
    if (!valid_host_name(name) || !out)
        return false;
    size_t f = std::strlen(folder);
    if (f >= out_size)
        return false;
    // In the root no slash is put in front, so relative paths never begin with one here. A result
    // that was cut is reported as false.
    int n = std::snprintf(out, out_size, "%s%s%s", folder, f ? "/" : "", name);
    return n >= 0 && size_t(n) < out_size;
}

void afp_path_dirname(const char *rel, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return;
    const char *slash = rel ? std::strrchr(rel, '/') : nullptr;
    // "a/b/c" gives "a/b", and "a" gives "", the root. A result too long for out is cut without
    // notice.
    size_t n = slash ? size_t(slash - rel) : 0;
    if (n >= out_size)
        n = out_size - 1;
    std::memcpy(out, rel, n);
    out[n] = 0;
}

// The root has no name of its own, so it gives NULL. The result points into rel and lives as long
// as it does.
const char *afp_path_basename(const char *rel)
{
    if (!rel || !*rel)
        return nullptr;
    const char *slash = std::strrchr(rel, '/');
    return slash ? slash + 1 : rel;
}

bool afp_host_path(const afp_volume_t *vol, const char *rel, char *out, size_t out_size)
{
    return vol && afp_path_join(vol->path, rel, out, out_size);
}

bool afp_stat_path(afp_volume_t *vol, const char *rel, struct stat *st)
{
    char host[AFP_HOST_PATH_MAX];
    // stat follows links, so the caller sees the target's type and inode, unlike
    // host_object_exists, which asks about the link itself.
    if (!st || !afp_host_path(vol, rel, host, sizeof host) || stat(host, st) != 0)
        return false;
    afp_remote_stat_fix(vol, rel, st);
    return true;
}

bool afp_dir_path(afp_volume_t *vol, uint32_t cnid, char *out, size_t out_size)
{
    if (!vol || !out || out_size == 0)
        return false;
    // Folder ID 0 is accepted as the root too, and neither form needs a catalog.
    if (cnid == 0 || cnid == AFP_CNID_ROOT) {
        out[0] = 0;
        return true;
    }
    return vol->catalog && afp_catalog_by_cnid(vol->catalog, cnid) &&
           afp_catalog_path(vol->catalog, cnid, out, out_size);
}

const afp_cnid_entry_t *afp_entry_of_path(afp_volume_t *vol, const char *rel)
{
    if (!vol || !vol->catalog)
        return nullptr;
    if (!rel || !*rel)
        return afp_catalog_by_cnid(vol->catalog, AFP_CNID_ROOT);
    struct stat st;
    // The host is asked for the kind first, because it is passed on to the catalog; a path that
    // cannot be examined counts as not a folder.
    bool is_dir = afp_stat_path(vol, rel, &st) && S_ISDIR(st.st_mode);
    return afp_catalog_resolve(vol->catalog, rel, true, is_dir);
}

namespace {

constexpr int kNodeDepthMax = 384;  // as deep as a catalog path goes

// The canonical host path of a node, built from its parent's: false when
// the node, or a folder on its way, lies outside. Folders are remembered
// (with an empty path when outside); each file is asked for once.
bool node_real(afp_volume_t *vol, uint32_t cnid, afp_node_memo_t *memo, int depth,
               std::string *real)
{
    if (cnid == AFP_CNID_ROOT) {
        *real = memo->root;
        return true;
    }
    if (auto known = memo->real.find(cnid); known != memo->real.end()) {
        *real = known->second;
        return !real->empty();
    }
    const afp_cnid_entry_t *entry = afp_catalog_by_cnid(vol->catalog, cnid);
    // The depth limit also ends a chain of parents that runs in a circle.
    if (!entry || depth >= kNodeDepthMax)
        return false;
    // Name and kind are copied because the recursion makes further catalog lookups, after which
    // entry is no longer used.
    const std::string name = entry->name;
    const bool is_dir = entry->is_dir;
    // The recursion leaves the parent's canonical path in real, and this node's name is added to
    // it. Either failure clears real, the mark for outside, so everything below a rejected folder
    // is rejected as well.
    if (!node_real(vol, entry->parent, memo, depth + 1, real) ||
        !afp_name_inside(memo->root, real, name.data(), name.size()))
        real->clear();
    if (is_dir)
        memo->real.emplace(cnid, *real);
    return !real->empty();
}

}  // namespace

// out receives the relative path from the catalog, not the canonical one, which serves only for
// the check. A memo saves checking the same parent folders again for each node of a listing; it
// keeps the root and results of the first volume it is used with, so it must not be shared between
// volumes.
bool afp_node_path(afp_volume_t *vol, uint32_t cnid, char *out, size_t out_size,
                   afp_node_memo_t *memo)
{
    if (!vol || !vol->catalog || !afp_catalog_path(vol->catalog, cnid, out, out_size))
        return false;
    if (!memo)
        return afp_path_inside(vol, out, true);
    if (memo->root.empty())
        memo->root = afp_volume_real_path(vol);
    std::string real;
    return node_real(vol, cnid, memo, 0, &real);
}

// Gives the path and folder to pass to the _at functions of the metadata code: a host path with
// AT_FDCWD for an ordinary object, "root" with the side folder's descriptor for the volume root.
bool afp_meta_path(const afp_volume_t *vol, const char *rel, char *out, size_t out_size,
                   int *dir_out)
{
    if (!vol || !dir_out)
        return false;
    *dir_out = AT_FDCWD;
    if (rel && *rel)
        return afp_host_path(vol, rel, out, out_size);
    int n = std::snprintf(out, out_size, "root");
    if (n < 0 || size_t(n) >= out_size)
        return false;
    *dir_out = afp_side_fd(vol->side);
    return true;
}

// The root's parent is the special ID above it, and an object without a slash in its path lies in
// the root, so neither needs the catalog. A parent the catalog cannot give is reported as the
// root.
uint32_t afp_parent_id(afp_volume_t *vol, const char *rel)
{
    if (!vol || !rel || !*rel)
        return AFP_CNID_ROOT_PARENT;
    if (!std::strchr(rel, '/'))
        return AFP_CNID_ROOT;
    char parent[AFP_REL_PATH_MAX];
    afp_path_dirname(rel, parent, sizeof parent);
    const afp_cnid_entry_t *e = afp_entry_of_path(vol, parent);
    return e ? e->cnid : AFP_CNID_ROOT;
}

void afp_volume_touch(afp_volume_t *vol)
{
    if (vol)
        vol->change_count++;
}

// Moves what is in source into target, merging folders that exist on both sides; source itself
// stays behind, empty, for the caller to remove. It stops at the first failure with -1, and what
// was moved by then stays moved.
int afp_move_tree(const char *source, const char *target)
{
    DIR *d = source ? opendir(source) : nullptr;
    if (!d)
        return -1;
    // The names are collected first, because renaming entries while the folder is being read could
    // skip or repeat some. It also closes the folder before the recursion, so a deep tree does not
    // hold one open per level.
    std::vector<std::string> names;
    names.reserve(16);
    while (struct dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    for (const std::string &name : names) {
        char from[AFP_HOST_PATH_MAX], to[AFP_HOST_PATH_MAX];
        int a = std::snprintf(from, sizeof from, "%s/%s", source, name.c_str());
        int b = std::snprintf(to, sizeof to, "%s/%s", target, name.c_str());
        if (a < 0 || b < 0 || size_t(a) >= sizeof from || size_t(b) >= sizeof to) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // One rename moves a whole subtree when the host allows it. It fails, for example, when
        // target already has a folder of that name with something in it; then the contents are
        // moved one by one.
        if (rename(from, to) == 0)
            continue;
        struct stat st;
        if (lstat(from, &st) != 0 || !S_ISDIR(st.st_mode))
            return -1;
        // A folder that is already there is what a merge expects. If something else has the name,
        // the recursive renames into it fail.
        if (mkdir(to, AFP_GUEST_FOLDER_BITS) != 0 && errno != EEXIST)
            return -1;
        // rmdir takes only an empty folder, so anything that appeared in it meanwhile is kept and
        // reported as a failure.
        if (afp_move_tree(from, to) != 0 || rmdir(from) != 0)
            return -1;
    }
    return 0;
}

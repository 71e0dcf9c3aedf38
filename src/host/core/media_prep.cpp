#include "host/core/media_prep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "core/codec/archive.h"
#include "core/files/copy_aside.h"
#include "core/files/copy_temps.h"
#include "core/files/held_bits.h"
#include "core/files/vfs.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/output_door.h"
#include "core/storage/source.h"
#include "core/storage/source_cache.h"
#include "core/storage/temp_ledger.h"
#include "core/storage/util.h"
#include "core/storage/volume_probe.h"
#include "host/core/host_path.h"

namespace {

constexpr uint64_t kCdSector = 2352;
constexpr uint64_t kCdMinimum = 39984;  // 17 raw sectors

bool starts_nocase(const char *text, const char *word)
{
    for (; *word; text++, word++)
        if (ascii_lower(*text) != *word)
            return false;
    return true;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool floppy_size(uint64_t size)
{
    return size == 409600 || size == 819200 || size == 1474560;
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void copy_path(char *out, const std::string &text)
{
    std::snprintf(out, MEDIA_PATH_MAX, "%s", text.c_str());
}

int candidate_score(const char *name)
{
    int score = 10;
    if (ext_is(name, "cue"))
        score += 2;
    if (contains_nocase(name, "system"))
        score += 50;
    if (contains_nocase(name, "boot"))
        score += 40;
    if (contains_nocase(name, "disk 1") || contains_nocase(name, "disc 1") ||
        contains_nocase(name, "disk1"))
        score += 30;
    if (contains_nocase(name, "program"))
        score += 20;
    if (contains_nocase(name, "ppc"))
        score += 15;
    if (contains_nocase(name, "cd"))
        score += 10;
    if (contains_nocase(name, "patch") || contains_nocase(name, "update"))
        score -= 20;
    return score;
}

bool name_is_image(const char *name)
{
    static const char *const kExtensions[] = {"dsk", "img", "image", "hfv", "dc42",  "moof",
                                              "iso", "cdr", "toast", "dmg", "qcow2", "cue"};
    for (const char *e : kExtensions)
        if (ext_is(name, e))
            return true;
    return false;
}

// A fork appended to f piece by piece, so that no member is held whole in
// memory: 0, the errno of a write that failed, or -1 where it fails to
// decode; *length (when given) is the number of bytes it came to.
int append_fork(archive_t *a, int32_t index, int which, FILE *f, uint64_t *length)
{
    source_t *fork = archive_open_fork(a, index, which, nullptr);
    int rc = fork ? 0 : -1;
    std::vector<uint8_t> piece(1 << 20);
    uint64_t at = 0;
    while (rc == 0) {
        int64_t n = source_read_some(fork, at, piece.data(), piece.size());
        if (n <= 0) {
            rc = n == 0 ? 0 : -1;
            break;
        }
        if (hostcall::fwrite(piece.data(), 1, size_t(n), f) != size_t(n))
            rc = errno ? errno : EIO;
        at += uint64_t(n);
    }
    source_release(fork);
    if (length)
        *length = at;
    return rc;
}

// One file of a member's pair under a temporary of its own in the folder
// dir, named and recorded in the run's ledger as a copy's are (copy_temps.h),
// so that what a run stopped dead left of the pair the next unpacking or
// listing of that folder finishes or takes away as it does a copy's: the
// data, whole, follows its side file where that had taken its name, else
// the earlier side file comes back.
struct pair_file_t {
    char temp[NAME_MAX + 1] = "";
    FILE *f = nullptr;
    uint64_t device = 0, inode = 0;
};

// 0, or the errno of the call that failed.
int pair_open(int dir, const char *label, mode_t bits, pair_file_t *out)
{
    int fd =
        hostfs_create_temp_at(dir, out->temp, copy_temps_room(dir, sizeof out->temp), bits, label);
    if (fd < 0) {
        out->temp[0] = 0;
        return -fd;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !(out->f = hostcall::fdopen(fd, "wb"))) {
        const int e = errno ? errno : EIO;
        close(fd);
        (void)hostcall::unlinkat(dir, out->temp, 0);
        out->temp[0] = 0;
        return e;
    }
    out->device = uint64_t(st.st_dev);
    out->inode = uint64_t(st.st_ino);
    return 0;
}

// Written whole: the bits of what stands at name where a file does, flushed,
// synced and closed. 0, or the errno of the call that failed.
int pair_finish(int dir, const char *name, pair_file_t *out)
{
    struct stat old;
    int e = hostcall::fflush(out->f) != 0 ? errno : 0;
    if (!e && fstatat(dir, name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        hostcall::fchmod(fileno(out->f), old.st_mode & 07777) != 0)
        e = errno;
    if (!e && hostcall::fsync(fileno(out->f)) != 0)
        e = errno;
    if (hostcall::fclose(out->f) != 0 && !e)
        e = errno;
    out->f = nullptr;
    return e;
}

void pair_discard(int dir, pair_file_t *out)
{
    if (out->f)
        std::fclose(out->f);
    out->f = nullptr;
    if (out->temp[0])
        (void)hostfs_remove_made_at(dir, out->temp, out->device, out->inode);
    out->temp[0] = 0;
}

// What failed of a member, for the unpacking's message: its path, what was
// being done, and why (error -1: a fork that does not decode).
std::string member_failed(const archive_entry_t *e, const char *what, int error)
{
    return std::string("'") + e->path + "': " + what + ": " +
           (error < 0 ? "it does not decode as the archive says"
                      : std::strerror(error ? error : EIO));
}

// A member with a side file (its Finder information and resource fork, in
// AppleDouble form) as a pair at name and "._" name in the folder dir: both
// written whole under temporaries, synced, then the side file takes its
// name (the earlier one kept aside) and the data its own, so that a failure
// at any call leaves the earlier pair and a stop the earlier pair or the new
// one once the folder is next settled. A member without one over an earlier
// side file is written so too, with no side file of its own: the earlier one
// is moved aside before the data takes its name, and goes once it has (a
// settle puts it back where the data did not). 0 with nothing to write as a
// pair (no side file, nor an earlier one: *alone), or the errno of the
// failure, said in *why.
int extract_pair(archive_t *a, int32_t index, const archive_entry_t *e, int dir, const char *name,
                 mode_t bits, bool *alone, std::string *why)
{
    archive_extracted_t m = {};
    m.mac_type = e->mac_type;
    m.mac_creator = e->mac_creator;
    m.finder_flags = e->finder_flags;
    uint8_t head[ARCHIVE_APPLEDOUBLE_HEAD];
    const int n = archive_member_appledouble_head(&m, e->rsrc_length, head, sizeof head);
    if (n < 0) {
        *why = member_failed(e, "its side file could not be made", EINVAL);
        return EINVAL;
    }
    const std::string side_name = std::string("._") + name;
    struct stat earlier;
    *alone = n == 0 && (fstatat(dir, side_name.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) != 0 ||
                        S_ISDIR(earlier.st_mode));
    if (*alone)
        return 0;
    char side_label[COPY_TEMP_LABEL_MAX], data_label[COPY_TEMP_LABEL_MAX],
        aside_label[COPY_TEMP_LABEL_MAX];
    copy_temp_label(side_label, sizeof side_label, COPY_TEMP_SIDE, name);
    copy_temp_label(aside_label, sizeof aside_label, COPY_TEMP_OLD_SIDE, name);
    pair_file_t side, data;
    int rc = n ? pair_open(dir, side_label, bits, &side) : 0;
    if (rc == 0 && n && hostcall::fwrite(head, 1, size_t(n), side.f) != size_t(n))
        rc = errno ? errno : EIO;
    uint64_t length = 0;
    if (rc == 0 && n && e->rsrc_length &&
        (rc = append_fork(a, index, ARCHIVE_FORK_RSRC, side.f, &length)) == 0 &&
        length != e->rsrc_length)
        rc = -1;
    if (rc == 0 && n)
        rc = pair_finish(dir, side_name.c_str(), &side);
    if (rc) {
        *why = member_failed(e, "its side file could not be written", rc);
        pair_discard(dir, &side);
        return rc;
    }
    // The data names the side file made and the file it replaces, so that a
    // settle finishes the pair onto that file alone; with no side file, it
    // is new data alone.
    struct stat found;
    const bool was_found = fstatat(dir, name, &found, AT_SYMLINK_NOFOLLOW) == 0;
    if (n)
        copy_temp_label_pair(data_label, sizeof data_label, name, side.inode,
                             was_found ? &found : nullptr);
    else
        copy_temp_label(data_label, sizeof data_label, COPY_TEMP_NEW, name);
    rc = pair_open(dir, data_label, bits, &data);
    if (rc == 0)
        rc = append_fork(a, index, ARCHIVE_FORK_DATA, data.f, nullptr);
    if (rc == 0)
        rc = pair_finish(dir, name, &data);
    if (rc) {
        *why = member_failed(e, "its data could not be written", rc);
        pair_discard(dir, &data);
        pair_discard(dir, &side);
        return rc;
    }
    aside_t aside = {};
    bool side_placed = false;
    if ((rc = -set_aside(dir, side_name.c_str(), &aside, n != 0, aside_label)))
        *why = member_failed(e, "its earlier side file could not be kept aside", rc);
    if (!rc && n) {
        rc = -hostfs_rename_made_at(dir, side.temp, side_name.c_str(), side.device, side.inode);
        if (rc)
            *why = member_failed(e, "its side file could not take its name", rc);
        side_placed = !rc;
    }
    if (!rc) {
        rc = -(was_found ? hostfs_rename_made_at(dir, data.temp, name, data.device, data.inode)
                         : hostfs_rename_made_noreplace_at(dir, data.temp, name, data.device,
                                                           data.inode));
        if (rc)
            *why = member_failed(e, "its data could not take its name", rc);
    }
    bool restored = false;
    if (rc) {
        // The earlier side file back over the new one (or only its second
        // name gone, where the new one never took the name), or the new one
        // gone where there was none.
        if (aside.held)
            (void)put_back(dir, side_name.c_str(), &aside, &restored);
        else if (side_placed)
            (void)hostfs_remove_made_at(dir, side_name.c_str(), side.device, side.inode);
        if (side_placed)
            side.temp[0] = 0;
        pair_discard(dir, &side);
        pair_discard(dir, &data);
        return rc;
    }
    // What was kept aside goes; tried twice before it is left, in the
    // ledger, for the folder's next settle to take away.
    for (int tries = 0; aside.held && tries < 2; tries++)
        aside.held = hostfs_remove_made_at(dir, aside.name, aside.device, aside.inode) != 0;
    // The new pair stands; its names are on the disk or the unpacking says
    // they may not be.
    if (hostcall::fsync(dir) != 0) {
        rc = errno ? errno : EIO;
        *why = member_failed(e, "its names could not reach the disk", rc);
    }
    return rc;
}

// A member alone (no side file), written whole through the output door: 0,
// or the errno of the failure, said in *why.
int extract_alone(archive_t *a, int32_t index, const archive_entry_t *e, const std::string &path,
                  mode_t bits, std::string *why)
{
    output_door_t door;
    char said[512] = "";
    FILE *f = output_door_fopen(&door, path.c_str(), bits,
                                OUTPUT_DOOR_REPLACE | OUTPUT_DOOR_KEEP_BITS, said, sizeof said);
    if (!f) {
        *why = std::string("'") + e->path + "': " + said;
        return EIO;
    }
    const int rc = append_fork(a, index, ARCHIVE_FORK_DATA, f, nullptr);
    if (output_door_fclose(&door, f, rc == 0, said, sizeof said) == 0)
        return 0;
    *why = rc ? member_failed(e, "its data could not be written", rc)
              : std::string("'") + e->path + "': " + said;
    return rc > 0 ? rc : EIO;
}

// A member at path (its folder there), as its pair or alone: 0, or the
// errno of the failure, said in *why, with what stood at both its names
// left as it was. Its folder is settled first, once an unpacking: what an
// unpacking stopped dead left there is finished or taken away.
int extract_member(archive_t *a, int32_t index, const archive_entry_t *e, const std::string &path,
                   mode_t bits, std::set<std::string> *settled, std::string *why)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        const int failed = errno ? errno : EIO;
        *why = member_failed(e, "its folder cannot be opened", failed);
        return failed;
    }
    if (settled->insert(folder).second)
        copy_temps_settle(dir);
    bool alone = false;
    int rc = extract_pair(a, index, e, dir, name.c_str(), bits, &alone, why);
    close(dir);
    return alone ? extract_alone(a, index, e, path, bits, why) : rc;
}

void host_message(core_instance_t *inst, int level, const std::string &text)
{
    if (inst && inst->callbacks.message)
        inst->callbacks.message(inst->callbacks.user, level, inst->ops ? inst->ops->id : "",
                                text.c_str());
}

}  // namespace

bool ext_is(const char *name, const char *extension)
{
    const char *dot = name ? std::strrchr(name, '.') : nullptr;
    if (!dot || !dot[1] || !extension)
        return false;
    return std::strlen(dot + 1) == std::strlen(extension) && starts_nocase(dot + 1, extension);
}

std::string ext_lower(const char *path)
{
    const char *dot = path ? std::strrchr(path, '.') : nullptr;
    std::string e;
    for (const char *p = dot ? dot + 1 : ""; *p; p++)
        e += ascii_lower(*p);
    return e;
}

bool contains_nocase(const char *text, const char *needle)
{
    if (!text || !needle || !*needle)
        return false;
    std::string n;
    for (const char *p = needle; *p; p++)
        n += ascii_lower(*p);
    for (const char *t = text; *t; t++)
        if (starts_nocase(t, n.c_str()))
            return true;
    return false;
}

bool cue_line_file(const char *line, size_t length, std::string *name)
{
    const char *end = line + length;
    while (line < end && is_blank(*line))
        line++;
    if (end - line <= 4 || !starts_nocase(line, "file") || (line[4] != ' ' && line[4] != '\t'))
        return false;
    const char *p = line + 5;
    while (p < end && is_blank(*p))
        p++;
    if (p < end && *p == '"') {
        const char *close =
            static_cast<const char *>(std::memchr(p + 1, '"', (size_t)(end - p - 1)));
        if (!close)
            return false;
        name->assign(p + 1, close);
    } else {
        const char *stop = p;
        while (stop < end && !is_blank(*stop))
            stop++;
        name->assign(p, stop);
    }
    return !name->empty();
}

bool cue_resolve_bin(const char *cue_path, char out[MEDIA_PATH_MAX])
{
    out[0] = 0;
    source_t *s = vfs_open_source(cue_path, 0, nullptr);
    uint64_t size = source_size(s);
    char text[4097] = {};
    size_t n = size > 4096 ? 4096 : (size_t)size;
    bool ok = s && size >= 1 && size <= 65536 && source_read(s, 0, text, n) == 0;
    source_release(s);
    if (!ok)
        return false;
    text[n] = 0;
    for (const char *line = text; *line;) {
        size_t length = std::strcspn(line, "\r\n");
        std::string name;
        if (cue_line_file(line, length, &name)) {
            if (name.size() > 511)
                name.resize(511);
            const char *slash = std::strrchr(cue_path, '/');
            copy_path(out, slash ? std::string(cue_path, slash) + "/" + name : name);
            return true;
        }
        line += length;
        line += std::strspn(line, "\r\n");
    }
    return false;
}

int image_sniff_kind(const char *path, const char *name, bool *sure)
{
    if (sure)
        *sure = false;
    char where[MEDIA_PATH_MAX];
    std::snprintf(where, sizeof where, "%s", path ? path : "");
    bool cue = ext_is(name, "cue");
    if (cue && !cue_resolve_bin(path, where))
        return MEDIA_KIND_NONE;
    source_t *s = vfs_open_source(where, 0, nullptr);
    // The head first, and the size only where it decides: the size of a
    // member decoded from an archive costs decoding all of it.
    uint8_t head[2048] = {};
    size_t n = 0;
    while (s && n < sizeof head) {
        int64_t got = source_read_some(s, n, head + n, sizeof head - n);
        if (got <= 0) {
            n = got < 0 ? 0 : n;
            break;
        }
        n += size_t(got);
    }
    if (n <= 83) {
        source_release(s);
        return MEDIA_KIND_NONE;
    }
    bool sized = false;
    uint64_t size_value = 0;
    auto size = [&]() {
        if (!sized)
            size_value = source_size(s);
        sized = true;
        return size_value;
    };
    int kind = MEDIA_KIND_NONE;
    bool cd = head[0] == 0 && head[1] == 0xFF && head[11] == 0 && head[15] == 1 &&
              ((head[16] == 'E' && head[17] == 'R') ||
               (n >= 530 && head[528] == 'P' && head[529] == 'M') ||
               (n >= 1042 && head[1040] == 'B' && head[1041] == 'D')) &&
              size() >= kCdMinimum && size() % kCdSector == 0;
    static const uint8_t kMoof[8] = {'M', 'O', 'O', 'F', 0xFF, 0x0A, 0x0D, 0x0A};
    uint32_t dc42 = be32(head + 64);
    bool partitioned =
        n >= 514 && ((head[0] == 'E' && head[1] == 'R') || (head[512] == 'P' && head[513] == 'M'));
    bool bare =
        n >= 1536 && (volume_is_bare_hfs(head, n) || (head[1024] == 0xD2 && head[1025] == 0xD7));
    if (cue || cd || ext_is(name, "toast") || ext_is(name, "iso") || ext_is(name, "cdr"))
        kind = MEDIA_KIND_CDROM;
    else if (ext_is(name, "moof") || std::memcmp(head, kMoof, 8) == 0)
        kind = MEDIA_KIND_FLOPPY;
    else if (head[82] == 1 && head[83] == 0 && (head[0] & 0xC0) == 0 && dc42 && dc42 % 512 == 0)
        kind = dc42 <= 1474560 ? MEDIA_KIND_FLOPPY : MEDIA_KIND_HDD;
    else if (partitioned || bare || be32(head) == 0x514649FB)
        kind = bare && floppy_size(size()) ? MEDIA_KIND_FLOPPY : MEDIA_KIND_HDD;
    else if (ext_is(name, "dmg") && size() >= 4096)
        kind = MEDIA_KIND_HDD;
    else if (ext_is(name, "img") || ext_is(name, "image") || ext_is(name, "dsk")) {
        source_t *rsrc = vfs_open_source(where, 1, nullptr);
        if (rsrc && ndif_rsrc_has_block_map(rsrc))
            kind = size() <= 1500000 ? MEDIA_KIND_FLOPPY : MEDIA_KIND_HDD;
        source_release(rsrc);
    }
    source_release(s);
    if (kind && sure)
        *sure = true;
    return kind;
}

void image_scan(const char *path, int depth, image_candidate_t *candidates, int *count)
{
    if (depth > 3 || *count >= MEDIA_SCAN_MAX)
        return;
    void *dir = nullptr;
    const vfs_ops_t *ops = nullptr;
    if (vfs_opendir(path, &dir, &ops) != 0)
        return;
    vfs_dirent_t e;
    while (*count < MEDIA_SCAN_MAX && ops->readdir(dir, &e) > 0) {
        const char *name = e.name;
        if (!name[0] || name[0] == '.' || std::strcmp(name, "__MACOSX") == 0)
            continue;
        char child[MEDIA_PATH_MAX];
        std::snprintf(child, sizeof child, "%s/%s", path, name);
        vfs_stat_t st = {};
        if (e.stat_valid) {
            st.type = e.type;
            st.size = e.size;
        } else if (vfs_stat(child, &st) != 0) {
            st = {};
        }
        if (st.type & VFS_TYPE_DIR) {
            image_scan(child, depth + 1, candidates, count);
            continue;
        }
        bool check = name_is_image(name);
        bool dotless = !std::strchr(name, '.');
        bool archive_test = true;
        if (!check && ((dotless && st.size >= 409600) || ext_is(name, "bin"))) {
            bool sure = false;
            int kind = image_sniff_kind(child, name, &sure);
            if (sure && ext_is(name, "bin"))
                check = kind == MEDIA_KIND_CDROM;
            else if (sure && dotless)
                check = kind > 0;
        }
        if (check) {
            archive_test = false;
            bool sure = false;
            int kind = image_sniff_kind(child, name, &sure);
            if (kind > 0 && sure) {
                image_candidate_t &c = candidates[(*count)++];
                copy_path(c.path, child);
                c.kind = kind;
                c.score = candidate_score(name);
            }
        }
        if (archive_test &&
            (ext_is(name, "sit") || ext_is(name, "cpt") || ext_is(name, "hqx") ||
             ext_is(name, "zip")) &&
            depth != 3 && !contains_nocase(name, "patch") && !contains_nocase(name, "hack"))
            image_scan(child, depth + 1, candidates, count);
    }
    ops->closedir(dir);
}

int archive_pick_image(const char *path, archive_pick_t *pick)
{
    std::memset(pick, 0, sizeof *pick);
    if (!path || !*path)
        return -1;
    std::vector<image_candidate_t> list(MEDIA_SCAN_MAX);
    int count = 0;
    image_scan(path, 0, list.data(), &count);
    if (count == 0)
        return -1;
    int best = 0;
    for (int i = 1; i < count; i++)
        if (list[i].score > list[best].score)
            best = i;
    pick->found = 1;
    copy_path(pick->path, list[best].path);
    pick->kind = list[best].kind;
    if (pick->kind == MEDIA_KIND_FLOPPY) {
        int second = -1;
        for (int i = 0; i < count; i++)
            if (i != best && list[i].kind == MEDIA_KIND_FLOPPY &&
                (second < 0 || list[i].score > list[second].score))
                second = i;
        if (second >= 0) {
            copy_path(pick->second_path, list[second].path);
            pick->has_second = 1;
        }
    }
    return 0;
}

int archive_extract_to(const char *archive_path, const char *folder, std::string *why)
{
    std::string failed;
    if (!why)
        why = &failed;
    why->clear();
    if (!archive_path || !*archive_path || !folder || !*folder || hostfs_mkdir_p(folder) != 0)
        return -1;
    // What comes out of the archive is no more open than the archive, nor
    // than the member's own recorded mode; its owner fills every folder.
    mode_t held = files_held_bits(archive_path, false);
    char *error = nullptr;
    source_t *s = source_open_file(archive_path, &error);
    util_free(error);
    if (!s)
        return -1;
    // Decoded members spill to temporary files rather than filling memory.
    const sink_ops_t *sink = source_file_sink();
    source_t *inner = archive_unwrap_source_into(s, false, sink, nullptr, nullptr);
    archive_t *a = archive_open(inner ? inner : s, sink, nullptr, nullptr);
    source_release(inner);
    source_release(s);
    // One ledger for the unpacking's temporaries.
    temp_ledger_scope scope;
    std::set<std::string> settled;
    int written = 0, failures = 0;
    for (int32_t i = 0; a && i < archive_entry_count(a); i++) {
        const archive_entry_t *e = archive_entry_at(a, i);
        if (!archive_path_is_safe(e))
            continue;
        char target[MEDIA_PATH_MAX];
        std::snprintf(target, sizeof target, "%s/%s", folder, e->path);
        if (e->is_dir) {
            hostfs_mkdir_bits(target, files_member_bits(held, true, e->mode) | S_IRWXU);
            continue;
        }
        mode_t file_bits = files_member_bits(held, false, e->mode);
        if (const char *end = std::strrchr(target, '/'))
            hostfs_mkdir_bits(std::string(target, size_t(end - target)).c_str(),
                              files_member_bits(held, true, 0));
        std::string said;
        if (extract_member(a, i, e, target, file_bits, &settled, &said) == 0)
            written++;
        else if (failures++ == 0)
            *why = said;
    }
    archive_release(a);
    if (failures > 1)
        *why += "; " + std::to_string(failures - 1) + " more member" + (failures > 2 ? "s" : "") +
                " could not be unpacked either";
    return written > 0 && !failures ? 0 : -1;
}

std::string media_prepare(core_instance_t *inst, const char *path, bool *extracted, int *kind,
                          std::string *second)
{
    if (extracted)
        *extracted = false;
    if (kind)
        *kind = MEDIA_KIND_NONE;
    if (second)
        second->clear();
    std::string p = path ? path : "";
    std::string e = ext_lower(p.c_str());
    if (e != "sit" && e != "cpt" && e != "hqx" && e != "bin" && e != "zip" && e != "gz")
        return p;
    uint64_t size = 0;
    if (e == "bin" && host_is_file(p, &size) && size >= kCdMinimum && size % kCdSector == 0) {
        if (kind)
            *kind = MEDIA_KIND_CDROM;
        return p;
    }
    archive_pick_t pick;
    if (archive_pick_image(p.c_str(), &pick) == 0 && pick.found) {
        if (kind)
            *kind = pick.kind;
        if (second && pick.second_path[0])
            *second = pick.second_path;
        return pick.path;
    }
    if (inst && !inst->share_dir.empty()) {
        hostfs_mkdir_private(inst->share_dir.c_str());
        std::string why;
        if (archive_extract_to(p.c_str(), inst->share_dir.c_str(), &why) == 0) {
            if (extracted)
                *extracted = true;
            host_message(inst, 1, "Extracted archive into AppleShare folder: " + p);
        } else if (!why.empty()) {
            host_message(inst, 2,
                         "Failed to extract archive into AppleShare folder: " + p + ": " + why);
        }
    }
    return p;
}

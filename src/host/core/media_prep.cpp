#include "host/core/media_prep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "core/codec/archive.h"
#include "core/files/held_bits.h"
#include "core/files/vfs.h"
#include "core/storage/hostfs.h"
#include "core/storage/output_door.h"
#include "core/storage/source.h"
#include "core/storage/source_cache.h"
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
// memory: false when it fails to decode or to be written; *length (when
// given) is the number of bytes it came to.
bool append_fork(archive_t *a, int32_t index, int which, FILE *f, uint64_t *length)
{
    source_t *fork = archive_open_fork(a, index, which, nullptr);
    bool ok = fork != nullptr;
    std::vector<uint8_t> piece(1 << 20);
    uint64_t at = 0;
    while (ok) {
        int64_t n = source_read_some(fork, at, piece.data(), piece.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = std::fwrite(piece.data(), 1, size_t(n), f) == size_t(n);
        at += uint64_t(n);
    }
    source_release(fork);
    if (length)
        *length = at;
    return ok;
}

// A stream for a whole file at path, under a temporary until it is closed
// (close_whole) whole: what stood there stays until then, and stays where
// the file fails.
FILE *open_whole(output_door_t *door, const std::string &path, mode_t bits)
{
    char ignored[8];
    return output_door_fopen(door, path.c_str(), bits, OUTPUT_DOOR_REPLACE | OUTPUT_DOOR_KEEP_BITS,
                             ignored, sizeof ignored);
}

bool close_whole(output_door_t *door, FILE *f, bool ok)
{
    char ignored[8];
    return f && output_door_fclose(door, f, ok, ignored, sizeof ignored) == 0;
}

// The member's AppleDouble side file, written whole under its temporary and
// left open in *side (door) for close_whole: its Finder information and,
// streamed as the data fork is, its resource fork. *side is null where there
// is nothing to write; false where a fork fails to decode or comes short of
// its length.
bool write_side_file(archive_t *a, int32_t index, const archive_entry_t *e, const std::string &path,
                     mode_t bits, output_door_t *door, FILE **side)
{
    *side = nullptr;
    archive_extracted_t m = {};
    m.mac_type = e->mac_type;
    m.mac_creator = e->mac_creator;
    m.finder_flags = e->finder_flags;
    uint8_t head[ARCHIVE_APPLEDOUBLE_HEAD];
    int n = archive_member_appledouble_head(&m, e->rsrc_length, head, sizeof head);
    if (n <= 0)
        return n == 0;
    FILE *f = *side = open_whole(door, path, bits);
    bool ok = f && std::fwrite(head, 1, size_t(n), f) == size_t(n);
    if (ok && e->rsrc_length) {
        uint64_t length = 0;
        ok = append_fork(a, index, ARCHIVE_FORK_RSRC, f, &length) && length == e->rsrc_length;
    }
    return ok;
}

// A member as its side file and its data fork, which take their names only
// once both are whole: one whose fork fails to decode or comes short of its
// length leaves what stood at both names (nothing, where nothing stood).
bool extract_member(archive_t *a, int32_t index, const archive_entry_t *e, const std::string &path,
                    const std::string &side_path, mode_t bits)
{
    output_door_t side_door, data_door;
    FILE *side = nullptr, *data = nullptr;
    bool ok = write_side_file(a, index, e, side_path, bits, &side_door, &side) &&
              (data = open_whole(&data_door, path, bits)) != nullptr &&
              append_fork(a, index, ARCHIVE_FORK_DATA, data, nullptr);
    ok = (!side || close_whole(&side_door, side, ok)) && ok;
    return close_whole(&data_door, data, ok);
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

int archive_extract_to(const char *archive_path, const char *folder)
{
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
    int written = 0;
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
        const char *slash = std::strrchr(target, '/');
        char side_path[MEDIA_PATH_MAX + 3];
        if (slash)
            std::snprintf(side_path, sizeof side_path, "%.*s/._%s", (int)(slash - target), target,
                          slash + 1);
        else
            std::snprintf(side_path, sizeof side_path, "._%s", target);
        if (extract_member(a, i, e, target, side_path, file_bits))
            written++;
    }
    archive_release(a);
    return written > 0 ? 0 : -1;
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
        if (archive_extract_to(p.c_str(), inst->share_dir.c_str()) == 0) {
            if (extracted)
                *extracted = true;
            host_message(inst, 1, "Extracted archive into AppleShare folder: " + p);
        }
    }
    return p;
}

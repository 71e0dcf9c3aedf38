/*
 * Works out which emulator core, media bay and media kind fit a file or folder, and reports them
 * as a JSON document. autodetect_media is the entry: a folder is walked and its best file kept,
 * while a single file goes straight to autodetect_probe_file. That one tries ROM identification,
 * then a cue sheet, then the file's head and tail, and last its contents as an archive, whose
 * members go through the same sniffing. The finding travels in an autodetect_result_t, which
 * autodetect_document turns into text at the end.
 */
#include "host/core/autodetect.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "core/codec/archive.h"
#include "core/config/rom.h"
#include "core/storage/source.h"
#include "core/storage/util.h"
#include "core/storage/volume_probe.h"
#include "host/core/core_registry.h"
#include "host/core/core_text.h"
#include "host/core/host_path.h"
#include "host/core/media_prep.h"

namespace {

// The head has to reach past the deepest test below, the raw CD descriptor ending at byte 37688.
constexpr size_t kHead = 40960;
constexpr size_t kTail = 1024;
constexpr uint64_t kLarge = 1ull << 27;  // above this an image counts as large
constexpr int kFolderDepth = 4;
constexpr int kArchiveDepth = 2;

// True when text lies at off and wholly within len bytes, so callers may ask about offsets beyond
// a short head.
bool at(const uint8_t *p, size_t len, size_t off, const char *text)
{
    size_t n = std::strlen(text);
    return off + n <= len && std::memcmp(p + off, text, n) == 0;
}

// Big-endian read without a length check: the caller must already know that four bytes are there.
uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

bool one_of(const std::string &s, std::initializer_list<const char *> list)
{
    for (const char *e : list)
        if (s == e)
            return true;
    return false;
}

// Fills the fields common to all findings and leaves the ROM and archive details as they were. The
// texts are kept as pointers, not copied, so callers pass string literals.
void set(autodetect_result_t *r, const char *core, double confidence, const char *bay,
         const char *kind)
{
    r->detected = true;
    r->core_id = core;
    r->display_name = core_display_name(core);
    r->confidence = confidence;
    r->media_bay = bay;
    r->media_kind = kind;
}

const char *by_size(uint64_t size)
{
    return size > kLarge ? "tq_macppc" : "tq_mac68k";
}

// Looks in a raw image for the ISO 9660 primary volume descriptor, which sits in sector 16. With
// 2352-byte sectors and a 16-byte sector header its data starts at 16 * 2352 + 16 = 37648, so
// "CD001" is at 37649. The 32-byte system identifier runs from 37656 to 37687, and the last place
// where five letters still fit is 37683.
bool iso_pvd_has_apple(const uint8_t *head, size_t len)
{
    if (len < 37688 || !at(head, len, 37649, "CD001"))
        return false;
    for (size_t i = 37656; i <= 37683; i++)
        if (at(head, len, i, "APPLE"))
            return true;
    return false;
}

// Cuts after the last slash or backslash, so host paths and archive paths both work. A path ending
// in a separator gives an empty name.
std::string base_name(const char *path)
{
    const char *p = path, *slash = path;
    for (; *p; p++)
        if (*p == '/' || *p == '\\')
            slash = p + 1;
    return slash;
}

bool partial_name(const std::string &name)
{
    return ends_with_nocase(name.c_str(), ".part") || ends_with_nocase(name.c_str(), ".ares.part");
}

void put_json_number(std::string *out, double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    *out += text;
}

// Only the display name is escaped; the core, bay and kind go in raw and must be plain literals.
void put_candidate(std::string *out, const char *core, const char *name, double confidence,
                   const char *bay, const char *kind)
{
    *out += "{\"core_id\":\"";
    *out += core;
    *out += "\",\"display_name\":\"";
    json_escape_text(name, out);
    *out += "\",\"confidence\":";
    put_json_number(out, confidence);
    *out += ",\"media_bay\":\"";
    *out += bay;
    *out += "\",\"media_kind\":\"";
    *out += kind;
    *out += "\"}";
}

// The cue sheet's data file, its head and tail sniffed as a raw CD image.
void probe_cue(const char *path, autodetect_result_t *r)
{
    std::ifstream in(path);
    // Names in the sheet are relative to it, so the folder is kept with its separator, or empty
    // when the path has none.
    std::string folder = path;
    size_t cut = folder.find_last_of("/\\");
    folder = cut == std::string::npos ? "" : folder.substr(0, cut + 1);
    std::string line, track;
    uint64_t total = 0;
    while (std::getline(in, line)) {
        std::string name;
        if (!cue_line_file(line.data(), line.size(), &name))
            continue;
        std::string file = folder + name;
        // The first file named is taken as the data track, but the sizes of all files that exist
        // are summed, since a disc may be split into one file per track.
        if (track.empty())
            track = file;
        uint64_t size = 0;
        if (host_is_file(file, &size))
            total += size;
    }
    std::vector<uint8_t> head, tail;
    uint64_t size = 0;
    if (track.empty() || !host_is_file(track, nullptr) ||
        !autodetect_read_head_tail(track.c_str(), &head, &tail, &size))
        return;
    // The sniff sees only the first file's size. With a 100 MiB data track and 500 MiB of further
    // tracks it answers tq_mac68k, and the 600 MiB total then moves the disc to tq_macppc. No
    // fallback is allowed, so a track without a known signature stays undetected.
    if (autodetect_sniff(head.data(), head.size(), tail.empty() ? nullptr : tail.data(),
                         tail.size(), size, "bin", false, r) &&
        total > kLarge && std::strcmp(r->core_id, "tq_mac68k") == 0) {
        r->core_id = "tq_macppc";
        r->display_name = core_display_name(r->core_id);
    }
}

bool probe_rom(const char *path, autodetect_result_t *r)
{
    rom_file_info_t info;
    // A file that is neither a known ROM nor a single Lisa chip is refused here and goes on to the
    // media tests.
    if (rom_identify_file(path, &info) != 0 || (!info.known && !info.lisa_chip))
        return false;
    bool lisa = info.info.kind == ROM_KIND_LISA || info.lisa_chip;
    const char *core = lisa                             ? "tq_lisa"
                       : info.info.kind == ROM_KIND_PPC ? "tq_macppc"
                                                        : "tq_mac68k";
    set(r, core, 0.99, "", "rom");
    r->rom_id = info.info.id;
    r->rom_name = info.known && info.known->name ? info.known->name : "";
    // The model list ends with a null pointer; for a lone Lisa chip without a known entry the loop
    // does not start.
    for (const char *const *m = info.known ? info.known->models : nullptr; m && *m; m++)
        r->rom_models.push_back(*m);
    r->rom_supported = !r->rom_models.empty() || info.lisa_chip;
    if (info.lisa_chip == ROM_LISA_CHIP_HIGH) {
        r->rom_lisa_chip = "high";
        if (r->rom_name.empty())
            r->rom_name = "Apple Lisa / Macintosh XL Boot ROM (High Chip)";
    } else if (info.lisa_chip == ROM_LISA_CHIP_LOW) {
        r->rom_lisa_chip = "low";
        if (r->rom_name.empty())
            r->rom_name = "Apple Lisa / Macintosh XL Boot ROM (Low Chip)";
    }
    // The first listed model is suggested; without a list the choice falls to one default per
    // core.
    r->suggested_model = !r->rom_models.empty()                ? r->rom_models[0]
                         : lisa                                ? "lisa"
                         : std::strcmp(core, "tq_macppc") == 0 ? "pm8500"
                                                               : "se30";
    return true;
}

// Filters the folder walk only; a file named directly is probed whatever its extension. The
// extension must already be in lower case.
bool probe_extension(const std::string &ext)
{
    return one_of(ext, {"sit", "hqx", "bin", "cpt", "hfv", "moof", "dc42", "dmg", "dsk", "img",
                        "image", "iso", "cdr", "toast", "qcow2", "cue", "zip", "gz", "rom"});
}

// Keeps the highest-scoring file under folder in best. The starting folder has depth 0 and folders
// down to depth 4 are read; as stat follows links, this limit also ends a loop of links.
void walk(const std::string &folder, int depth, autodetect_result_t *best, double *best_score)
{
    DIR *d = ::opendir(folder.c_str());
    if (!d)
        return;
    while (struct dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name[0] == '.' || name == "__MACOSX" ||
            depth > kFolderDepth)
            continue;
        std::string child = folder + "/" + name;
        struct stat st;
        if (::stat(child.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth + 1 <= kFolderDepth)
                walk(child, depth + 1, best, best_score);
            continue;
        }
        if (!S_ISREG(st.st_mode) || partial_name(name) ||
            !probe_extension(path_extension_lower(name.c_str())))
            continue;
        autodetect_result_t r;
        autodetect_probe_file(child.c_str(), &r);
        if (!r.detected)
            continue;
        // A ROM's 0.99 counts as 0.79 here, so a disk image beats it even when recognised by its
        // extension alone at 0.85. The stored confidence is not changed.
        double score = r.confidence - (std::strcmp(r.media_kind, "rom") == 0 ? 0.2 : 0.0);
        // On a tie the earlier file stays, so the order in which the directory is read decides.
        if (score > *best_score) {
            *best_score = score;
            autodetect_result_move(best, &r);
        }
    }
    ::closedir(d);
}

}  // namespace

void autodetect_result_copy(autodetect_result_t *to, const autodetect_result_t *from)
{
    *to = *from;
}

void autodetect_result_move(autodetect_result_t *to, autodetect_result_t *from)
{
    *to = std::move(*from);
}

// Puts the record back to its initial state, ready for reuse; autodetect_probe_file relies on this
// to drop an earlier finding.
void autodetect_result_free(autodetect_result_t *result)
{
    *result = autodetect_result_t{};
}

// A null or unknown id gets the 68k name. The texts are literals, so results can hold the pointer.
const char *core_display_name(const char *core_id)
{
    if (core_id && std::strcmp(core_id, "tq_lisa") == 0)
        return "Apple Lisa 2 / Macintosh XL";
    if (core_id && std::strcmp(core_id, "tq_macppc") == 0)
        return "Apple Power Macintosh";
    return "Apple Macintosh 68k";
}

// Takes what follows the last dot of the file name: "a.b/Disk.tar.GZ" gives "gz", and "a.b/Disk"
// gives an empty string because dots in folders do not count.
std::string path_extension_lower(const char *path)
{
    std::string name = base_name(path ? path : "");
    size_t dot = name.find_last_of('.');
    std::string e;
    if (dot != std::string::npos)
        for (size_t i = dot + 1; i < name.size(); i++)
            e += ascii_lower(name[i]);
    return e;
}

bool ends_with_nocase(const char *text, const char *suffix)
{
    return util_str_ends_with_ci(text, suffix);
}

// Reads the start and end of a file without loading the rest. For a 1474560-byte floppy the head
// is bytes 0 to 40959 and the tail starts at 1473536. An empty or unreadable file fails.
bool autodetect_read_head_tail(const char *path, std::vector<uint8_t> *head,
                               std::vector<uint8_t> *tail, uint64_t *size)
{
    head->clear();
    tail->clear();
    *size = 0;
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long end = ok ? std::ftell(f) : -1;
    if (end <= 0) {
        std::fclose(f);
        return false;
    }
    *size = (uint64_t)end;
    head->resize(*size < kHead ? (size_t)*size : kHead);
    std::rewind(f);
    // A short read shrinks the head to the bytes that arrived, so the sniffer does not see filler.
    head->resize(std::fread(head->data(), 1, head->size(), f));
    if (*size >= 512) {
        size_t n = *size < kTail ? (size_t)*size : kTail;
        tail->resize(n);
        // A tail that cannot be read is only dropped; the head may still identify the file.
        if (std::fseek(f, end - (long)n, SEEK_SET) != 0 || std::fread(tail->data(), 1, n, f) != n)
            tail->clear();
    }
    std::fclose(f);
    return !head->empty();
}

// Recognises a disk image by its signatures, trying the container formats before the bare volumes
// inside them. size is the full length of the image, of which head and tail are only pieces. With
// fallback set, some extensions are enough when no signature matches. On false r is untouched.
bool autodetect_sniff(const uint8_t *head, size_t n, const uint8_t *tail, size_t tail_len,
                      uint64_t size, const char *ext_text, bool fallback, autodetect_result_t *r)
{
    // Sixteen bytes cover the signature, sync and mode tests that have no length check of their
    // own.
    if (!head || n < 16 || size == 0)
        return false;
    std::string ext = ext_text ? ext_text : "";
    bool large = size > kLarge;
    static const uint8_t kMoof[8] = {'M', 'O', 'O', 'F', 0xFF, 0x0A, 0x0D, 0x0A};
    if (std::memcmp(head, kMoof, 8) == 0) {
        set(r, "tq_mac68k", 0.98, "fdd0", "floppy");
        return true;
    }
    // A DiskCopy 4.2 header is 84 bytes: a name length up to 63, data and tag sizes at 64 and 68,
    // and the mark 1, 0 at 82.
    if (n >= 84 && head[82] == 1 && head[83] == 0 && head[0] <= 63) {
        uint64_t data = be32(head + 64), tags = be32(head + 68);
        // The sum is done in 64 bits, so large header values cannot wrap. An 800K disk with tags
        // needs 819200 + 84 + 19200 = 838484 bytes.
        if (data && data % 512 == 0 && data + 84 + tags <= size) {
            // Past the header, 84 is the boot block and 84 + 1024 = 1108 the volume signature of a
            // Macintosh disk.
            bool mac = at(head, n, 84, "LK") ||
                       (n >= 1110 &&
                        ((head[1108] == 0xD2 && head[1109] == 0xD7) || at(head, n, 1108, "BD") ||
                         at(head, n, 1108, "H+") || at(head, n, 1108, "HX")));
            uint8_t format = head[81];
            // Format 0x12 or a name starting with "-not" means Lisa at once, while format 2 does
            // so only without a Macintosh signature.
            bool lisa =
                format == 0x12 || (head[0] >= 4 && at(head, n, 1, "-not")) || (format == 2 && !mac);
            bool floppy = data < 1474561;
            set(r, lisa ? "tq_lisa" : "tq_mac68k", 0.96, floppy ? "fdd0" : "hdd0",
                floppy ? "floppy" : "hdd");
            return true;
        }
    }
    static const uint8_t kSync[12] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    // A raw CD begins with the sync pattern, with the sector mode at byte 15. The minimum of 39984
    // bytes is 17 sectors of 2352, so sector 16 with the volume descriptor exists.
    if (size >= 39984 && size % 2352 == 0 && n >= 1042 && std::memcmp(head, kSync, 12) == 0 &&
        head[15] == 1) {
        // The same marks as on a plain image, moved by the 16-byte sector header: 512 becomes 528
        // and 1024 becomes 1040.
        if (at(head, n, 16, "ER") || at(head, n, 528, "PM") || at(head, n, 1040, "H+") ||
            at(head, n, 1040, "HX") || at(head, n, 1040, "BD") || iso_pvd_has_apple(head, n)) {
            set(r, by_size(size), 0.96, "cd0", "cdrom");
            return true;
        }
    }
    // An Apple driver map at block 0 or partition map at block 1 occurs on hard disks and CDs
    // alike. The extension or an ISO descriptor at 16 * 2048 + 1 = 32769 tells a CD; a hard disk
    // stays with tq_mac68k at any size.
    if (at(head, n, 0, "ER") || (n >= 514 && at(head, n, 512, "PM"))) {
        bool cd =
            one_of(ext, {"iso", "cdr", "toast"}) || (n >= 32776 && at(head, n, 32769, "CD001"));
        set(r, cd && large ? "tq_macppc" : "tq_mac68k", 0.96, cd ? "cd0" : "hdd0",
            cd ? "cdrom" : "hdd");
        return true;
    }
    // An unpartitioned volume has its signature at byte 1024. The CD extensions win over the
    // floppy sizes, and the three exact sizes are 400K, 800K and 1440K disks.
    if (n >= 1536 && (volume_is_bare_hfs(head, n) || (head[1024] == 0xD2 && head[1025] == 0xD7))) {
        bool plus = at(head, n, 1024, "H+") || at(head, n, 1024, "HX");
        bool cd = one_of(ext, {"iso", "toast", "cdr"});
        bool floppy = size == 409600 || size == 819200 || size == 1474560;
        set(r, plus || (cd && large) ? "tq_macppc" : "tq_mac68k", 0.96,
            cd       ? "cd0"
            : floppy ? "fdd0"
                     : "hdd0",
            cd       ? "cdrom"
            : floppy ? "floppy"
                     : "hdd");
        return true;
    }
    // A UDIF disk image carries its "koly" block in the last 512 bytes, which is why callers pass
    // the tail.
    if (tail && tail_len >= 512 && at(tail, tail_len, tail_len - 512, "koly")) {
        set(r, by_size(size), 0.94, "hdd0", "hdd");
        return true;
    }
    if (!fallback)
        return false;
    // Extensions such as img, dsk and iso are not accepted on name alone. The 0.85 ranks these
    // guesses below every signature match.
    if (ext == "moof" || ext == "dc42")
        set(r, "tq_mac68k", 0.85, "fdd0", "floppy");
    else if (ext == "hfv")
        set(r, "tq_mac68k", 0.85, "hdd0", "hdd");
    else if (ext == "dmg")
        set(r, by_size(size), 0.85, "hdd0", "hdd");
    else if (ext == "toast")
        set(r, by_size(size), 0.85, "cd0", "cdrom");
    else
        return false;
    return true;
}

namespace {

// Decoded bytes one scan may cost, nested archives included: unwrapping may
// inflate a wrapped archive of a small disk's size, and reading the heads of
// the members costs little more than the heads, but no bomb inflates whole.
struct scan_budget_t {
    archive_budget_t unwrap{nullptr, nullptr, 32ull << 20, 0};
    archive_budget_t heads{nullptr, nullptr, 16ull << 20, 0};
};

// Scans the members of an archive, or of the archive wrapped inside it, and writes result only
// when it returns true. Nested scans share the one budget, so the limits hold for the whole tree
// and not for each level.
bool scan_archive(source_t *source, int depth, scan_budget_t *budget, autodetect_result_t *result)
{
    const sink_ops_t *sink = archive_budget_sink();
    archive_t *outer = archive_open(source, sink, &budget->heads, nullptr);
    std::string outer_name = outer ? archive_format_name(outer) : "";
    source_t *inner_source =
        archive_unwrap_source_into(source, false, sink, &budget->unwrap, nullptr);
    archive_t *inner =
        inner_source ? archive_open(inner_source, sink, &budget->heads, nullptr) : nullptr;
    // inner is still read after this release, so the code counts on archive_open keeping what it
    // needs of the source.
    source_release(inner_source);
    // A container whose member is no archive is scanned as it is.
    archive_t *a = inner ? inner : outer;
    if (!a) {
        archive_release(outer);
        return false;
    }
    std::string inner_name = inner ? archive_format_name(inner) : outer_name;
    bool metadata = false, ppc = false;
    uint64_t cd_bytes = 0;
    int best_score = -1;
    autodetect_result_t best, secondary;
    bool nested_taken = false;
    for (int32_t i = 0; i < archive_entry_count(a); i++) {
        const archive_entry_t *e = archive_entry_at(a, i);
        std::string name = base_name(e->path);
        if (e->is_dir || name[0] == '.' || std::strstr(e->path, "__MACOSX"))
            continue;
        // Resource forks and type or creator codes show Macintosh origin, which later lets an
        // archive without any disk image count as software.
        if (e->rsrc_length || e->mac_type || e->mac_creator)
            metadata = true;
        std::string path;
        for (const char *p = e->path; *p; p++)
            path += ascii_lower(*p);
        std::string ext = path_extension_lower(path.c_str());
        source_t *fork = nullptr;
        std::vector<uint8_t> head;
        // Opens the fork on first use and leaves it open for the tail read or nested scan. Reads
        // may come back short, hence the loop; an error discards the whole head, while the end of
        // the data keeps what was read.
        auto read_head = [&]() {
            if (!fork)
                fork = archive_open_fork(a, i, 0, nullptr);
            // Only the head is decoded: a decoded fork's size may cost
            // decoding all of it.
            head.resize(kHead);
            size_t got = 0;
            while (fork && got < kHead) {
                int64_t n = source_read_some(fork, got, head.data() + got, kHead - got);
                if (n <= 0) {
                    if (n < 0)
                        got = 0;
                    break;
                }
                got += size_t(n);
            }
            head.resize(got);
        };
        // ppc collects hints from all members. Inside the loop it reflects only those seen so far,
        // so the core is corrected once more after the loop.
        if (path.find("ppc") != std::string::npos || path.find("powerpc") != std::string::npos ||
            path.find("powermac") != std::string::npos || ext == "3dmf" ||
            e->mac_type == 0x33444D46)
            ppc = true;
        else if (e->mac_type == 0x4150504C && e->data_length >= 65536 && e->rsrc_length <= 131071) {
            read_head();
            if (head.size() >= 8 && std::memcmp(head.data(), "Joy!peff", 8) == 0)
                ppc = true;
        }
        bool disk = one_of(ext, {"image", "dc42", "dsk", "img", "hfv", "moof", "iso", "cdr",
                                 "toast", "dmg", "qcow2", "bin"});
        if (one_of(ext, {"toast", "bin", "iso", "cdr"}))
            cd_bytes += e->data_length;
        // Members without an extension are tried from 409600 bytes up, the size of a 400K floppy.
        bool probed = (disk || (ext.empty() && e->data_length > 409599)) && e->data_length >= 512;
        if (probed) {
            if (head.empty())
                read_head();
            std::vector<uint8_t> tail;
            // Compression is tested before the size is asked for, because finding the size of a
            // decoded fork may mean decoding all of it.
            if (ext == "dmg" && fork && source_compression(fork) == 0 && source_size(fork) >= 512) {
                tail.resize(512);
                if (source_read(fork, source_size(fork) - 512, tail.data(), 512) != 0)
                    tail.clear();
            }
            autodetect_result_t r;
            bool fallback = one_of(ext, {"toast", "dmg", "dc42", "moof", "hfv"});
            bool hit =
                !head.empty() &&
                autodetect_sniff(head.data(), head.size(), tail.empty() ? nullptr : tail.data(),
                                 tail.size(), e->data_length, ext.c_str(), fallback, &r);
            // When the contents say nothing, the member's type or creator code is accepted, and
            // its size chooses between floppy and hard disk.
            if (!hit && (e->mac_type == 0x64496D67 || e->mac_type == 0x726F6864 ||
                         e->mac_creator == 0x6464736B || e->mac_creator == 0x64437079)) {
                bool floppy = e->data_length < 1500001;
                set(&r, !floppy && (ppc || e->data_length > kLarge) ? "tq_macppc" : "tq_mac68k",
                    0.95, floppy ? "fdd0" : "hdd0", floppy ? "floppy" : "hdd");
                hit = true;
            }
            if (hit) {
                // A CD is preferred to a floppy and a floppy to a hard disk, but a telling name
                // adds 10: a hard disk image with "system" in its path scores 25 and beats a plain
                // floppy's 20. On a tie the earlier member stays.
                int score = std::strcmp(r.media_bay, "cd0") == 0    ? 30
                            : std::strcmp(r.media_bay, "fdd0") == 0 ? 20
                                                                    : 15;
                if (path.find("system") != std::string::npos ||
                    path.find("disk 1") != std::string::npos)
                    score += 10;
                if (score > best_score) {
                    best_score = score;
                    autodetect_result_move(&best, &r);
                }
            }
        } else if (one_of(ext, {"sit", "cpt", "hqx"}) && depth < kArchiveDepth && !nested_taken &&
                   e->data_length >= 33 && e->data_length <= (16u << 20)) {
            if (!fork)
                fork = archive_open_fork(a, i, 0, nullptr);
            autodetect_result_t r;
            // Only the first nested archive that yields something is used; one that yields nothing
            // leaves the way open for the next.
            if (fork && scan_archive(fork, depth + 1, budget, &r)) {
                autodetect_result_move(&secondary, &r);
                nested_taken = true;
            }
        }
        source_release(fork);
    }
    bool found = true;
    // A disk image found directly wins over a nested archive's finding, and that wins over
    // treating the archive itself as software.
    if (best_score >= 0) {
        autodetect_result_move(result, &best);
        // As with cue sheets, a disc split over several members is judged by their total size.
        bool big_cd = std::strcmp(result->media_bay, "cd0") == 0 && cd_bytes > kLarge;
        if (std::strcmp(result->core_id, "tq_mac68k") == 0 && (ppc || big_cd)) {
            result->core_id = "tq_macppc";
            result->display_name = core_display_name(result->core_id);
        }
    } else if (secondary.detected) {
        autodetect_result_move(result, &secondary);
    } else {
        // Without a disk image, a Macintosh archive format gives 0.96 and other signs of Macintosh
        // origin 0.88. A zip of plain files has neither and is not detected.
        auto mac_format = [](const std::string &f) { return one_of(f, {"sit", "cpt", "hqx"}); };
        if (mac_format(inner_name) || mac_format(outer_name) || inner_name == "bin" ||
            outer_name == "bin" || metadata) {
            set(result, ppc ? "tq_macppc" : "tq_mac68k",
                mac_format(inner_name) || mac_format(outer_name) ? 0.96 : 0.88, "hdd1", "hdd");
        } else {
            found = false;
        }
    }
    // A nested finding already carries its own archive details and keeps them. Otherwise the
    // format names the outer wrapper, while the count is of the archive that was scanned.
    if (found && result->detected && result->archive_format.empty()) {
        result->archive_format = !outer_name.empty() ? outer_name : inner_name;
        result->archive_entries = archive_entry_count(a);
    }
    archive_release(inner);
    archive_release(outer);
    return found && result->detected;
}

}  // namespace

// Each call starts a new budget. A depth of 2 or more keeps nested archives from being opened.
bool autodetect_scan_archive(source_t *source, int depth, autodetect_result_t *result)
{
    scan_budget_t budget;
    return scan_archive(source, depth, &budget, result);
}

// Clears r first, so it ends undetected when nothing matches, when the file cannot be read or when
// its name is skipped.
void autodetect_probe_file(const char *path, autodetect_result_t *r)
{
    autodetect_result_free(r);
    std::string name = base_name(path ? path : "");
    if (name.empty() || name[0] == '.' || partial_name(name))
        return;
    if (probe_rom(path, r))
        return;
    std::string ext = path_extension_lower(path);
    if (ext == "cue") {
        probe_cue(path, r);
        return;
    }
    // Files with archive extensions go straight to the archive scan. Others are sniffed first, and
    // on failure still scanned, so an archive under a different extension is found too.
    if (ext != "sit" && !one_of(ext, {"cpt", "hqx", "zip", "gz"})) {
        std::vector<uint8_t> head, tail;
        uint64_t size = 0;
        if (autodetect_read_head_tail(path, &head, &tail, &size) &&
            autodetect_sniff(head.data(), head.size(), tail.empty() ? nullptr : tail.data(),
                             tail.size(), size, ext.c_str(), true, r))
            return;
    }
    char *error = nullptr;
    source_t *s = source_open_file(path, &error);
    util_free(error);
    if (s) {
        autodetect_result_t a;
        if (autodetect_scan_archive(s, 0, &a))
            autodetect_result_move(r, &a);
        source_release(s);
    }
}

// Builds the JSON text. Strings taken from tables or files are escaped, while the core, bay and
// kind are the fixed literals given to set.
std::string autodetect_document(const autodetect_result_t *r)
{
    std::string d = "{\"detected\":";
    if (!r->detected)
        return d + "false,\"candidates\":[]}";
    d += "true,\"core_id\":\"";
    d += r->core_id;
    d += "\",\"display_name\":\"";
    json_escape_text(r->display_name, &d);
    d += "\",\"confidence\":";
    put_json_number(&d, r->confidence);
    d += ",\"media_bay\":\"";
    d += r->media_bay;
    d += "\",\"media_kind\":\"";
    d += r->media_kind;
    d += "\"";
    if (!r->archive_format.empty()) {
        d += ",\"archive_format\":\"";
        json_escape_text(r->archive_format.c_str(), &d);
        d += "\",\"archive_entries\":" + std::to_string(r->archive_entries);
    }
    bool rom = std::strcmp(r->media_kind, "rom") == 0;
    if (rom) {
        d += ",\"rom_id\":\"";
        json_escape_text(r->rom_id.c_str(), &d);
        d += "\",\"rom_name\":\"";
        json_escape_text(r->rom_name.c_str(), &d);
        d += "\",\"rom_supported\":";
        d += r->rom_supported ? "true" : "false";
        if (!r->rom_lisa_chip.empty()) {
            d += ",\"rom_lisa_chip\":\"";
            json_escape_text(r->rom_lisa_chip.c_str(), &d);
            d += "\"";
        }
        d += ",\"rom_models\":[";
        for (size_t i = 0; i < r->rom_models.size(); i++) {
            d += i ? ",\"" : "\"";
            json_escape_text(r->rom_models[i].c_str(), &d);
            d += "\"";
        }
        d += "]";
    }
    d += ",\"suggested_options\":{";
    if (!r->suggested_model.empty()) {
        d += "\"model\":\"";
        json_escape_text(r->suggested_model.c_str(), &d);
        d += "\"";
    }
    d += "},\"candidates\":[";
    put_candidate(&d, r->core_id, r->display_name, r->confidence, r->media_bay, r->media_kind);
    // Software for one Macintosh core may suit the other, so that one is offered at 0.8 of the
    // confidence: 0.96 gives 0.768. ROMs and Lisa media get a single candidate.
    if (!rom && std::strcmp(r->core_id, "tq_lisa") != 0) {
        bool m68k = std::strcmp(r->core_id, "tq_mac68k") == 0;
        const char *alt = m68k ? "tq_macppc" : "tq_mac68k";
        d += ",";
        put_candidate(&d, alt, core_display_name(alt), r->confidence * 0.8, r->media_bay,
                      r->media_kind);
    }
    return d + "]}";
}

int autodetect_media_slot(const char *path, const char *, char *buffer, size_t size)
{
    return (int)autodetect_media(path, buffer, size);
}

// Returns the full length of the document even when the buffer is too small, so a result of size
// or more means it was cut; a null buffer just measures. A missing path or failed stat gives
// (uint32_t)-1, whereas an unrecognised file still gets a document.
uint32_t autodetect_media(const char *path, char *buffer, size_t size)
{
    if (!path || !*path)
        return (uint32_t)-1;
    (void)core_registry_core(nullptr);  // the registry is built first
    struct stat st;
    if (::stat(path, &st) != 0)
        return (uint32_t)-1;
    autodetect_result_t r;
    if (S_ISDIR(st.st_mode)) {
        // Starts below any possible score, so the first detected file is taken.
        double best = -1;
        walk(path, 0, &r, &best);
    } else {
        autodetect_probe_file(path, &r);
    }
    std::string doc = autodetect_document(&r);
    if (buffer && size)
        std::snprintf(buffer, size, "%s", doc.c_str());
    return (uint32_t)doc.size();
}

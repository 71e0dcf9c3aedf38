/*
 * Validates, recognises, builds and lane-expands declaration ROM images, whose lists are made of
 * four-byte entries: an id byte, then 24 bits that hold either data or a signed offset from the
 * entry itself. Validation starts at the format block at the end of the image, follows its offset
 * to the directory and descends through nested walk_list calls. Recognition looks up the stored
 * checksum in the table and falls back to the vendor string and board id. The builder's setters
 * collect copies of their input; declrom_finalise then lays them out, patches in the checksum and
 * runs the same validator over the result. Setters work until declrom_finalise succeeds, and
 * declrom_free releases the builder with what it owns.
 */
#include "core/peripherals/nubus/declrom.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/object/log.h"
#include "core/storage/hostfs.h"

// declrom_identify takes the first row whose crc equals the image's stored field, so the order
// decides between rows with equal checksums.
const declrom_known_rom_t declrom_known_roms[] = {
    {0xD1629664u, 32768, "mdc_8_24", true},
    {0x4F71FF1Au, 32768, "builtin_se30_video", true},
    {0xD8DAAB87u, 32768, "display_card_24ac", true},
    {0xD722B053u, 65536, "824gc", true},
    {0x9E9857E8u, 32768, "824gc", false},
    {0x4740028Du, 32768, "824gc", false},
    {0x729755F8u, 4096, "mac_ii_video_card", true},
};
// The header declares the array without a length, so other sources need this count to walk it.
const size_t declrom_known_rom_count = sizeof declrom_known_roms / sizeof declrom_known_roms[0];

namespace {

// The category is looked up on the first call and kept for later ones.
log_category_t *nubus_log(void)
{
    static log_category_t *cat = log_category_get("nubus");
    return cat;
}

// Needs four readable bytes at p. The casts come before the shifts because a byte of $80 or more
// shifted by 24 would not fit a signed int.
uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint16_t be16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}

// The 24-bit two's-complement offset of an entry or the directory field.
int32_t offset24(uint32_t entry)
{
    // Bit 23 is the sign and the id byte is masked off: $01FFFFF0 gives $FFFFF0, which becomes
    // -16.
    int32_t v = (int32_t)(entry & 0xFFFFFF);
    return v & 0x800000 ? v - 0x1000000 : v;
}

// The high nibble must be the complement of the low one: $E1 passes since ~1 is $E in four bits,
// and $0F passes with 0 against 0.
bool lanes_ok(uint8_t lanes)
{
    return (lanes >> 4) == (~lanes & 0x0F);
}

// The kind of a list decides which of its ids hold offsets, see carries_offset.
enum list_kind_t { LIST_DIRECTORY, LIST_BOARD, LIST_VIDEO, LIST_MODE, LIST_DRVRDIR };

// Indexed by list_kind_t, so the order must match the enumerators.
constexpr const char *list_names[] = {"directory", "board", "video", "mode", "drvrdir"};

// Tells whether the low 24 bits of an entry are an offset. Ids answered with false are taken as
// plain data and get no range check; a board's $20 entry, for example, holds the board id itself.
bool carries_offset(list_kind_t kind, uint8_t id)
{
    switch (kind) {
    case LIST_BOARD:
        return id == 0x01 || id == 0x02 || id == 0x21 || id == 0x22 || id == 0x24 || id == 0x26;
    case LIST_VIDEO:
        return id == 0x01 || id == 0x02 || id == 0x04 || (id >= 0x0A && id <= 0x0D) ||
               (id >= 0x80 && id <= 0xFE);
    case LIST_MODE:
        return id == 0x01;
    default:
        return true;
    }
}

// The target of an entry at pos carrying an offset, or -1 when it is zero
// or leaves the image.
long entry_target(const uint8_t *bytes, size_t size, size_t pos)
{
    // Needs four readable bytes at pos. The offset counts from the entry, not from the start of
    // its list: an entry at 100 with offset -16 targets 84.
    int32_t off = offset24(be32(bytes + pos));
    long target = (long)pos + off;
    if (off == 0 || target < 0 || (size_t)target >= size)
        return -1;
    return target;
}

// Calls visit(id, pos) for every entry of a list that passes the list rule;
// false (with its message) when the rule fails.
template <typename Visit>
bool walk_list(const uint8_t *bytes, size_t size, size_t start, list_kind_t kind, Visit visit)
{
    const char *name = list_names[kind];
    // Guarantees that the first entry can be read whole; the check at the end of the loop does the
    // same for each following one.
    if (start + 4 > size) {
        log_printf(nubus_log(), 0, "declrom validate: %s list at +$%zX runs off the image", name,
                   start);
        return false;
    }
    // Starting below 0 lets id 0 be the first entry.
    int prev = -1;
    // Ids must strictly ascend, so at most 255 entries can come before the terminator and the loop
    // ends even on garbage.
    for (size_t pos = start;; pos += 4) {
        uint32_t entry = be32(bytes + pos);
        uint8_t id = (uint8_t)(entry >> 24);
        if (id == 0xFF) {
            if (entry != 0xFF000000u) {
                log_printf(nubus_log(), 0, "declrom validate: %s terminator at +$%zX is $%08X",
                           name, pos, entry);
                return false;
            }
            return true;
        }
        // Equal ids fail too, so a list cannot hold duplicates.
        if ((int)id <= prev) {
            log_printf(nubus_log(), 0,
                       "declrom validate: %s ids not ascending at +$%zX (id %u after %d)", name,
                       pos, id, prev);
            return false;
        }
        prev = id;
        // Runs before visit, so a visitor may use entry_target on an offset-carrying entry without
        // testing for -1 again.
        if (carries_offset(kind, id) && entry_target(bytes, size, pos) < 0) {
            log_printf(nubus_log(), 0,
                       "declrom validate: %s entry id %u at +$%zX has a zero/out-of-range "
                       "offset ($%08X)",
                       name, id, pos, entry);
            return false;
        }
        // A visitor that returns false ends the walk and fails the list; this is how an error in a
        // nested list reaches the top.
        if (!visit(id, pos))
            return false;
        // The next entry occupies pos + 4 to pos + 7, hence the 8.
        if (pos + 8 > size) {
            log_printf(nubus_log(), 0, "declrom validate: %s list at +$%zX runs off the image",
                       name, pos + 4);
            return false;
        }
    }
}

// Checks the code block an entry points at. Its first four bytes give its size, counted from the
// block's own start, so it must fit in the size - p bytes that remain.
bool check_sexec(const uint8_t *bytes, size_t size, size_t pos)
{
    long at = entry_target(bytes, size, pos);
    if (at < 0)
        return false;
    size_t p = (size_t)at;
    // A size field cut off by the image end reads as 0 and is rejected by the minimum of 12. That
    // minimum also keeps the revision byte at p + 4 inside the image.
    uint32_t len = p + 4 <= size ? be32(bytes + p) : 0;
    if (len < 12 || len > size - p) {
        log_printf(nubus_log(), 0, "declrom validate: %s sExec at +$%zX has a bad size", "board",
                   p);
        return false;
    }
    if (bytes[p + 4] != 0x02) {
        log_printf(nubus_log(), 0, "declrom validate: %s sExec at +$%zX revision byte $%02X != $02",
                   "board", p, bytes[p + 4]);
        return false;
    }
    return true;
}

// Walks the board list and looks inside the blocks of ids $22 and $26; other entries get the list
// checks alone.
bool check_board(const uint8_t *bytes, size_t size, size_t start)
{
    return walk_list(bytes, size, start, LIST_BOARD, [&](uint8_t id, size_t pos) {
        return (id != 0x22 && id != 0x26) || check_sexec(bytes, size, pos);
    });
}

// Like check_sexec, but with a minimum size of 8 and no revision byte.
bool check_drvr_block(const uint8_t *bytes, size_t size, size_t pos)
{
    long at = entry_target(bytes, size, pos);
    size_t p = (size_t)at;
    // A negative target makes p meaningless, so at is tested before p is used.
    uint32_t len = at >= 0 && p + 4 <= size ? be32(bytes + p) : 0;
    if (at < 0 || len < 8 || len > size - p) {
        log_printf(nubus_log(), 0, "declrom validate: driver sBlock out of range");
        return false;
    }
    return true;
}

// Ids $80 to $FE lead to mode lists and id $04 to a driver directory whose entries each point at a
// size-prefixed block. Both are walked from inside this walk.
bool check_video(const uint8_t *bytes, size_t size, size_t start)
{
    return walk_list(bytes, size, start, LIST_VIDEO, [&](uint8_t id, size_t pos) {
        if (id >= 0x80 && id <= 0xFE)
            return walk_list(bytes, size, (size_t)entry_target(bytes, size, pos), LIST_MODE,
                             [](uint8_t, size_t) { return true; });
        if (id == 0x04)
            return walk_list(bytes, size, (size_t)entry_target(bytes, size, pos), LIST_DRVRDIR,
                             [&](uint8_t, size_t p) { return check_drvr_block(bytes, size, p); });
        return true;
    });
}

// The target of the entry with the id in the list at start, or -1.
long list_find(const uint8_t *bytes, size_t size, size_t start, uint8_t want)
{
    // The result is the position of the entry itself, not of what it points at. Callers pass it to
    // entry_target, or read the data in the entry's low bytes.
    for (size_t pos = start; pos + 4 <= size; pos += 4) {
        uint8_t id = bytes[pos];
        if (id == want)
            return (long)pos;
        // Relies on ascending ids: once a larger id appears the wanted one cannot follow. The loop
        // condition stops an unterminated list at the image end.
        if (id == 0xFF || id > want)
            break;
    }
    return -1;
}

}  // namespace

// Rotates the sum left by one bit, then adds the next byte. The bytes 1, 2, 3 give 1, then 2 + 2 =
// 4, then 8 + 3 = 11. The four checksum bytes add 0 but still rotate the sum, so the result does
// not depend on what is stored there. Input shorter than a format block has no such field and is
// summed whole.
uint32_t declrom_crc(const uint8_t *bytes, size_t size)
{
    uint32_t sum = 0;
    size_t crc_at = size >= DECLROM_FORMAT_BLOCK ? size - 12 : size;
    for (size_t i = 0; i < size; i++) {
        uint8_t b = i >= crc_at && i < crc_at + 4 ? 0 : bytes[i];
        sum = (sum << 1 | sum >> 31) + b;
    }
    return sum;
}

// Checks the format block field by field, then the lists from the directory down, stopping at the
// first failure. Null or fewer than 28 bytes fails without a log line. The offsets used in the
// block are 0 directory, 4 length, 8 checksum, 12 revision, 14 test pattern and 19 byte lanes.
bool declrom_validate(const uint8_t *bytes, size_t size)
{
    if (!bytes || size < 28)
        return false;
    const uint8_t *fb = bytes + size - DECLROM_FORMAT_BLOCK;
    uint32_t pattern = be32(fb + 14);
    if (pattern != DECLROM_TEST_PATTERN) {
        log_printf(nubus_log(), 0, "declrom validate: TestPattern is $%08X, expected $%08X",
                   pattern, DECLROM_TEST_PATTERN);
        return false;
    }
    if (!lanes_ok(fb[19])) {
        log_printf(nubus_log(), 0, "declrom validate: byteLanes $%02X fails the complement rule",
                   fb[19]);
        return false;
    }
    if (fb[12] < 1 || fb[12] > 9) {
        log_printf(nubus_log(), 0, "declrom validate: RevisionLevel %u outside 1..9", fb[12]);
        return false;
    }
    uint32_t length = be32(fb + 4);
    if (length < DECLROM_FORMAT_BLOCK || length > size) {
        log_printf(nubus_log(), 0, "declrom validate: Length $%X vs image size %zu", length, size);
        return false;
    }
    // The checksum runs over all size bytes, so it is compared only when Length covers the whole
    // image. An image with a smaller Length skips this step.
    if (length == size) {
        uint32_t stored = be32(fb + 8), computed = declrom_crc(bytes, size);
        if (stored != computed) {
            log_printf(nubus_log(), 0, "declrom validate: CRC $%08X != computed $%08X", stored,
                       computed);
            return false;
        }
    }
    uint32_t dir_field = be32(fb);
    int32_t dir_off = offset24(dir_field);
    // The directory offset counts from the start of the format block, which is where the field
    // itself sits.
    long dir = (long)(size - DECLROM_FORMAT_BLOCK) + dir_off;
    if (dir_off == 0 || dir < 0 || (size_t)dir >= size) {
        log_printf(nubus_log(), 0,
                   "declrom validate: DirectoryOffset $%08X is zero or out of range", dir_field);
        return false;
    }
    // Id $01 is taken as the board list and each other id as a video list.
    return walk_list(bytes, size, (size_t)dir, LIST_DIRECTORY, [&](uint8_t id, size_t pos) {
        size_t target = (size_t)entry_target(bytes, size, pos);
        return id == 0x01 ? check_board(bytes, size, target) : check_video(bytes, size, target);
    });
}

// Follows directory, board list ($01), vendor list ($24) and vendor string ($01), checking each
// hop itself, so the image need not have passed declrom_validate. *board_id is written only on
// success.
bool declrom_find_vendor_board(const uint8_t *bytes, size_t size, const char *vendor,
                               uint16_t *board_id)
{
    if (!bytes || !vendor || size < 28)
        return false;
    int32_t dir_off = offset24(be32(bytes + size - DECLROM_FORMAT_BLOCK));
    long dir = (long)(size - DECLROM_FORMAT_BLOCK) + dir_off;
    if (dir_off == 0 || dir < 0 || (size_t)dir >= size)
        return false;
    long board_entry = list_find(bytes, size, (size_t)dir, 0x01);
    long board = board_entry < 0 ? -1 : entry_target(bytes, size, (size_t)board_entry);
    if (board < 0)
        return false;
    long id_entry = list_find(bytes, size, (size_t)board, 0x20);
    long vendor_entry = list_find(bytes, size, (size_t)board, 0x24);
    long vendor_list = vendor_entry < 0 ? -1 : entry_target(bytes, size, (size_t)vendor_entry);
    if (id_entry < 0 || vendor_list < 0)
        return false;
    long vid_entry = list_find(bytes, size, (size_t)vendor_list, 0x01);
    long text = vid_entry < 0 ? -1 : entry_target(bytes, size, (size_t)vid_entry);
    if (text < 0)
        return false;
    // The terminating zero is compared as well, so a longer string that merely starts with vendor
    // does not match.
    size_t want = std::strlen(vendor);
    // The string must end inside the image.
    if (want >= size - (size_t)text || std::memcmp(bytes + text, vendor, want) != 0 ||
        bytes[text + want] != 0)
        return false;
    // The id sits in the low 16 bits of its entry, two bytes after the entry's start.
    if (board_id)
        *board_id = be16(bytes + id_entry + 2);
    return true;
}

// Outputs are cleared first, so a failing call leaves no old values behind. card_id points at a
// constant string that the caller must not free.
int declrom_identify(const uint8_t *bytes, size_t size, declrom_known_t *out, uint32_t *crc)
{
    if (out)
        *out = {};
    if (crc)
        *crc = 0;
    if (!bytes || (size != 4096 && size != 32768 && size != 65536))
        return 1;
    // The format block is 20 bytes long, so its checksum at offset 8 lies 12 bytes before the end
    // and the test pattern at offset 14 lies 6 before it. *crc is filled even when the pattern
    // then fails.
    uint32_t field = be32(bytes + size - 12);
    if (crc)
        *crc = field;
    if (be32(bytes + size - 6) != DECLROM_TEST_PATTERN)
        return 2;
    const char *card = nullptr;
    for (size_t i = 0; i < declrom_known_rom_count && !card; i++)
        if (declrom_known_roms[i].crc == field)
            card = declrom_known_roms[i].card_id;
    uint16_t board = 0;
    // An image whose checksum is not in the table can still be recognised by its vendor string and
    // board id. A board id without a case leaves card null and the result is 2.
    if (!card && declrom_find_vendor_board(bytes, size, "tovalune", &board)) {
        switch (board) {
        case 0x0C:
            card = "builtin_se30_video";
            break;
        case 0x27:
            card = "mdc_8_24";
            break;
        case 0x2C:
            card = "824gc";
            break;
        case 0x5FA:
            card = "display_card_24ac";
            break;
        default:
            break;
        }
    }
    if (!card)
        return 2;
    if (out)
        *out = {field, (uint32_t)size, card};
    return 3;
}

// Checks the size before reading the contents, so a file of another size is not loaded. *file_size
// is set as soon as the file opens, also when the result is 1; an empty file gives 0.
int declrom_identify_file(const char *path, declrom_known_t *out, uint64_t *file_size,
                          uint32_t *crc)
{
    if (out)
        *out = {};
    if (file_size)
        *file_size = 0;
    if (crc)
        *crc = 0;
    if (!path || !*path)
        return 0;
    uint64_t size = 0;
    int fd = hostfs_open_regular(path, &size, nullptr);
    if (fd < 0)
        return 0;
    close(fd);
    if (file_size)
        *file_size = size;
    if (size == 0)
        return 0;
    if (size != 4096 && size != 32768 && size != 65536)
        return 1;
    uint8_t *bytes = nullptr;
    size_t length = 0;
    // The file is opened again by path, so its length may have changed since the first look; a
    // mismatch counts as unreadable.
    if (hostfs_read_file(path, size, &bytes, &length) != 0 || length != size) {
        std::free(bytes);
        return 0;
    }
    int code = declrom_identify(bytes, length, out, crc);
    std::free(bytes);
    return code;
}

// Results 0 to 2 all mean false; *known is cleared before the path is looked at.
bool vrom_file_is_declrom(const char *path, declrom_known_t *known)
{
    if (known)
        *known = {};
    return path && *path && declrom_identify_file(path, known, nullptr, nullptr) == 3;
}

// With lanes $0F the bytes are copied unchanged to the end of the window. With a single lane each
// image byte takes one of every four window bytes, and the other three keep their contents.
bool declrom_expand_lanes(const uint8_t *bytes, size_t length, uint8_t *window,
                          size_t window_length, uint8_t byte_lanes)
{
    if (!bytes || !window)
        return false;
    if (byte_lanes == 0x0F) {
        if (window_length < length)
            return false;
        std::memcpy(window + window_length - length, bytes, length);
        return true;
    }
    uint8_t low = byte_lanes & 0x0F;
    if (!lanes_ok(byte_lanes) || (low != 1 && low != 2 && low != 4 && low != 8))
        return false;
    // Dividing the window rather than multiplying length avoids an overflow, and also guards the 4
    // * length below.
    if (length > window_length / 4)
        return false;
    int lane = low == 1 ? 0 : low == 2 ? 1 : low == 4 ? 2 : 3;
    // For 4096 bytes, a 65536-byte window and lanes $78 the lane is 3: byte 0 lands at 49155 and
    // the last one at 65535, the window's final byte.
    uint8_t *top = window + window_length - 4 * length + lane;
    for (size_t i = 0; i < length; i++)
        top[4 * i] = bytes[i];
    return true;
}

// ---- Builder ---------------------------------------------------------------

namespace {

// Null means either that text was null or that memory ran out; a caller that accepts null text
// must tell the two apart.
char *copy_text(const char *text)
{
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    char *c = (char *)std::malloc(n);
    if (c)
        std::memcpy(c, text, n);
    return c;
}

// Shared guard of the setters and declrom_finalise: null and finalised builders are refused, so a
// finished image keeps matching its checksum.
bool open_builder(const declrom_builder_t *b)
{
    return b && !b->finalised;
}

// The one place that stores generated bytes. Once the buffer is full pos stays put and overflow
// stays set, so the writers above it need no checks; declrom_finalise tests the flag once at the
// end.
void put8(declrom_builder_t *b, uint8_t v)
{
    if (b->pos >= b->capacity) {
        b->overflow = true;
        return;
    }
    b->buffer[b->pos++] = v;
}

void put16(declrom_builder_t *b, uint16_t v)
{
    put8(b, (uint8_t)(v >> 8));
    put8(b, (uint8_t)v);
}

void put32(declrom_builder_t *b, uint32_t v)
{
    put16(b, (uint16_t)(v >> 16));
    put16(b, (uint16_t)v);
}

void put_bytes(declrom_builder_t *b, const void *data, size_t n)
{
    const uint8_t *p = (const uint8_t *)data;
    for (size_t i = 0; i < n && !b->overflow; i++)
        put8(b, p[i]);
}

// Keeps blocks and lists on even positions after items of odd length.
void pad_even(declrom_builder_t *b)
{
    if (b->pos & 1)
        put8(b, 0);
}

// Writes the bytes, padded to an even position; their position.
size_t put_item(declrom_builder_t *b, const void *data, size_t n)
{
    size_t at = b->pos;
    put_bytes(b, data, n);
    pad_even(b);
    return at;
}

// The terminating zero is stored too: "ab" takes three bytes plus one of padding. text must not be
// null.
size_t put_string(declrom_builder_t *b, const char *text)
{
    return put_item(b, text, std::strlen(text) + 1);
}

// An entry pointing at target from the current position.
void put_offset_entry(declrom_builder_t *b, uint8_t id, size_t target)
{
    // The inverse of entry_target: pos is read before the entry is written. Target $10 from
    // position $40 gives -$30, and with id $02 the entry is $02FFFFD0. Targets are written before
    // the lists that refer to them, so the offsets are negative.
    int32_t off = (int32_t)((long)target - (long)b->pos);
    put32(b, (uint32_t)id << 24 | ((uint32_t)off & 0xFFFFFF));
}

void put_data_entry(declrom_builder_t *b, uint8_t id, uint16_t value)
{
    put32(b, (uint32_t)id << 24 | value);
}

void put_end(declrom_builder_t *b)
{
    put32(b, 0xFF000000u);
}

// Replaces a fragment with a copy of the caller's bytes. The leading size field may be smaller
// than size, and all size bytes are kept. Too small a field value passes here and is caught by
// declrom_validate during declrom_finalise.
bool set_fragment(declrom_builder_t *b, declrom_fragment_t *f, const char *what,
                  const uint8_t *bytes, size_t size, bool sexec)
{
    if (!open_builder(b))
        return false;
    if (!bytes || size < 8) {
        log_printf(nubus_log(), 0, "declrom: %s fragment missing or too small (%zu bytes)", what,
                   size);
        return false;
    }
    uint32_t field = be32(bytes);
    if (field > size) {
        log_printf(nubus_log(), 0,
                   "declrom: %s fragment size field %u exceeds the %zu supplied bytes", what, field,
                   size);
        return false;
    }
    if (sexec && bytes[4] != 0x02) {
        log_printf(nubus_log(), 0, "declrom: sExec fragment revision byte is $%02X, expected $02",
                   bytes[4]);
        return false;
    }
    uint8_t *copy = (uint8_t *)std::malloc(size);
    if (!copy)
        return false;
    std::memcpy(copy, bytes, size);
    // The old fragment is released only after the new copy exists, so a failed call keeps it.
    std::free(f->bytes);
    *f = {copy, size};
    return true;
}

// Writes a video sResource's blocks, then its list; the list's position.
size_t write_video(declrom_builder_t *b, const declrom_video_t *v, size_t drvr_dir)
{
    // Entries need known targets, so the blocks come first, then the mode lists, and the main list
    // last.
    size_t type = b->pos;
    put16(b, 3);
    put16(b, 1);
    put16(b, 1);
    put16(b, v->hw_id);
    size_t name = put_string(b, v->name);
    // Base and length are full 32-bit values that do not fit an entry, so each gets a block of its
    // own.
    size_t base = b->pos;
    put32(b, v->base);
    size_t length = b->pos;
    put32(b, v->length);
    size_t params[DECLROM_MAX_MODES] = {}, lists[DECLROM_MAX_MODES] = {};
    for (size_t i = 0; i < v->mode_count; i++) {
        const declrom_mode_t *m = &v->modes[i];
        params[i] = b->pos;
        // The size counts itself: the fields from here to the last put32 add up to 46 bytes, so
        // adding or removing one means changing this number.
        put32(b, 46);
        put32(b, (uint32_t)m->base_offset);
        put16(b, m->row_bytes);
        put16(b, 0);
        put16(b, 0);
        // Height goes before width here, the reverse of their order in declrom_mode_t.
        put16(b, m->height);
        put16(b, m->width);
        put16(b, 1);
        put16(b, 0);
        put32(b, 0);
        put32(b, 0x00480000u);
        put32(b, 0x00480000u);
        put16(b, m->pixel_type);
        put16(b, m->pixel_size);
        put16(b, m->component_count);
        put16(b, m->component_size);
        put32(b, 0);
    }
    for (size_t i = 0; i < v->mode_count; i++) {
        lists[i] = b->pos;
        put_offset_entry(b, 0x01, params[i]);
        put_data_entry(b, 0x03, v->modes[i].page_count);
        put_data_entry(b, 0x04, v->modes[i].device_type);
        put_end(b);
    }
    // The entries below must be written in ascending id order, or walk_list rejects the finished
    // image.
    size_t list = b->pos;
    put_offset_entry(b, 0x01, type);
    put_offset_entry(b, 0x02, name);
    // 0 can stand for no driver because a driver directory comes after the driver block and so
    // cannot be at position 0.
    if (drvr_dir)
        put_offset_entry(b, 0x04, drvr_dir);
    if (v->flags)
        put_data_entry(b, 0x07, v->flags);
    put_data_entry(b, 0x08, 1);
    put_offset_entry(b, v->major ? 0x0C : 0x0A, base);
    put_offset_entry(b, v->major ? 0x0D : 0x0B, length);
    // Mode i gets id $80 + i, so the eight allowed modes use $80 to $87.
    for (size_t i = 0; i < v->mode_count; i++)
        put_offset_entry(b, (uint8_t)(0x80 + i), lists[i]);
    put_end(b);
    return list;
}

}  // namespace

// Zeroed memory gives null pointers, clear flags and zero counts, which the setters and
// declrom_free rely on. Returns null when either allocation fails.
declrom_builder_t *declrom_new(size_t capacity)
{
    declrom_builder_t *b = (declrom_builder_t *)std::calloc(1, sizeof *b);
    if (!b)
        return nullptr;
    // At least one byte is requested so that capacity 0 still yields a buffer; capacity itself
    // stays 0, and the first write then sets overflow.
    b->buffer = (uint8_t *)std::calloc(capacity ? capacity : 1, 1);
    if (!b->buffer) {
        std::free(b);
        return nullptr;
    }
    b->capacity = capacity;
    return b;
}

void declrom_free(declrom_builder_t *b)
{
    if (!b)
        return;
    std::free(b->buffer);
    std::free(b->board_name);
    for (char *v : b->vendor)
        std::free(v);
    std::free(b->primary_init.bytes);
    std::free(b->secondary_init.bytes);
    std::free(b->drvr.bytes);
    // The names are the builder's own copies made by declrom_add_video; the cast removes the const
    // they have for callers.
    for (size_t i = 0; i < b->video_count; i++)
        std::free((char *)b->video[i].name);
    std::free(b);
}

// Required before declrom_finalise. A later call replaces the board, and a failed copy leaves the
// earlier one in place.
bool declrom_set_board(declrom_builder_t *b, const char *name, uint16_t board_id)
{
    if (!open_builder(b) || !name)
        return false;
    char *copy = copy_text(name);
    if (!copy)
        return false;
    std::free(b->board_name);
    b->board_name = copy;
    b->board_id = board_id;
    b->has_board = true;
    return true;
}

// A null argument removes that string, and its entry is then left out of the vendor list.
bool declrom_set_vendor(declrom_builder_t *b, const char *vendor_id, const char *revision,
                        const char *part_number)
{
    if (!open_builder(b))
        return false;
    const char *given[3] = {vendor_id, revision, part_number};
    for (int i = 0; i < 3; i++) {
        char *copy = copy_text(given[i]);
        if (given[i] && !copy)
            return false;
        std::free(b->vendor[i]);
        b->vendor[i] = copy;
    }
    return true;
}

bool declrom_set_pram(declrom_builder_t *b, const uint8_t bytes[6])
{
    if (!open_builder(b) || !bytes)
        return false;
    std::memcpy(b->pram, bytes, 6);
    b->has_pram = true;
    return true;
}

// Copies the description, its modes and its name, so the caller may release them afterwards. The
// spid argument takes precedence over desc->spid.
bool declrom_add_video(declrom_builder_t *b, uint8_t spid, const declrom_video_t *desc)
{
    if (!open_builder(b) || !desc)
        return false;
    // Ids share the directory with the board entry $01 and the terminator $FF, and $00 would break
    // the ascending order after $01.
    if (spid == 0x00 || spid == 0x01 || spid == 0xFF) {
        log_printf(nubus_log(), 0,
                   "declrom: video sResource spid $%02X collides with the board id or terminator",
                   spid);
        return false;
    }
    if (b->video_count >= DECLROM_MAX_VIDEO || desc->mode_count < 1 ||
        desc->mode_count > DECLROM_MAX_MODES) {
        log_printf(nubus_log(), 0,
                   "declrom: video sResource $%02X rejected (table full or bad mode count %zu)",
                   spid, desc->mode_count);
        return false;
    }
    for (size_t i = 0; i < b->video_count; i++)
        if (b->video[i].spid == spid) {
            log_printf(nubus_log(), 0, "declrom: duplicate video sResource spid $%02X", spid);
            return false;
        }
    // The name is copied before a slot is taken, so running out of memory leaves video_count
    // unchanged.
    char *name = copy_text(desc->name ? desc->name : "");
    if (!name)
        return false;
    declrom_video_t *v = &b->video[b->video_count++];
    *v = *desc;
    v->spid = spid;
    // Replaces the caller's pointer that the structure copy brought in; declrom_free will free
    // this one.
    v->name = name;
    return true;
}

bool declrom_set_sexec(declrom_builder_t *b, int which, const uint8_t *bytes, size_t size)
{
    if (which != 0 && which != 1)
        return false;
    return set_fragment(b, which ? &b->secondary_init : &b->primary_init, "sExec", bytes, size,
                        true);
}

// The driver has no revision byte to check, hence the false.
bool declrom_set_drvr(declrom_builder_t *b, const uint8_t *bytes, size_t size)
{
    return set_fragment(b, b ? &b->drvr : nullptr, "DRVR", bytes, size, false);
}

// Writes in the order fragments, board blocks and lists, video resources, directory, format block,
// so that targets precede their entries. A failure leaves the builder open, and a corrected
// builder can be finalised again.
bool declrom_finalise(declrom_builder_t *b, uint8_t byte_lanes)
{
    if (!open_builder(b))
        return false;
    if (byte_lanes != 0x0F) {
        log_printf(nubus_log(), 0, "declrom: unsupported byteLanes $%02X (only $0F is generated)",
                   byte_lanes);
        return false;
    }
    if (!b->has_board) {
        log_printf(nubus_log(), 0,
                   "declrom: finalise without a board sResource (declrom_set_board)");
        return false;
    }
    // The directory must list its ids in ascending order, whatever the order in which they were
    // added.
    std::sort(b->video, b->video + b->video_count,
              [](const declrom_video_t &x, const declrom_video_t &y) { return x.spid < y.spid; });
    // Clears what an earlier failed attempt may have left behind.
    std::memset(b->buffer, 0, b->capacity);
    b->pos = 0;
    b->overflow = false;
    size_t primary = 0, secondary = 0, drvr_dir = 0;
    // Presence is tested by the bytes pointer, not by the position, because the first item written
    // really is at position 0.
    if (b->primary_init.bytes)
        primary = put_item(b, b->primary_init.bytes, b->primary_init.size);
    if (b->secondary_init.bytes)
        secondary = put_item(b, b->secondary_init.bytes, b->secondary_init.size);
    if (b->drvr.bytes) {
        size_t drvr = put_item(b, b->drvr.bytes, b->drvr.size);
        drvr_dir = b->pos;
        put_offset_entry(b, 0x02, drvr);
        put_end(b);
    }
    size_t type = b->pos;
    put16(b, 1);
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    size_t name = put_string(b, b->board_name);
    size_t init = 0;
    if (b->has_pram) {
        init = b->pos;
        // The size counts itself: 4 + 2 + 6 = 12.
        put32(b, 12);
        put16(b, 0);
        put_bytes(b, b->pram, 6);
    }
    size_t vendor_text[3] = {};
    bool any_vendor = false;
    for (int i = 0; i < 3; i++)
        if (b->vendor[i]) {
            vendor_text[i] = put_string(b, b->vendor[i]);
            any_vendor = true;
        }
    size_t vendor_list = 0;
    if (any_vendor) {
        static constexpr uint8_t vendor_ids[3] = {0x01, 0x03, 0x04};
        vendor_list = b->pos;
        for (int i = 0; i < 3; i++)
            if (b->vendor[i])
                put_offset_entry(b, vendor_ids[i], vendor_text[i]);
        put_end(b);
    }
    size_t board_list = b->pos;
    put_offset_entry(b, 0x01, type);
    put_offset_entry(b, 0x02, name);
    put_data_entry(b, 0x20, b->board_id);
    if (b->has_pram)
        put_offset_entry(b, 0x21, init);
    if (b->primary_init.bytes)
        put_offset_entry(b, 0x22, primary);
    if (any_vendor)
        put_offset_entry(b, 0x24, vendor_list);
    if (b->secondary_init.bytes)
        put_offset_entry(b, 0x26, secondary);
    put_end(b);
    size_t video_lists[DECLROM_MAX_VIDEO] = {};
    // The video resources all point at the same driver directory.
    for (size_t i = 0; i < b->video_count; i++)
        video_lists[i] = write_video(b, &b->video[i], drvr_dir);
    size_t directory = b->pos;
    put_offset_entry(b, 0x01, board_list);
    for (size_t i = 0; i < b->video_count; i++)
        put_offset_entry(b, b->video[i].spid, video_lists[i]);
    put_end(b);
    size_t block = b->pos;
    // With the directory at $1A0 and the block at $1C0 the offset is -$20, stored as $00FFFFE0.
    put32(b, (uint32_t)((int32_t)((long)directory - (long)block) & 0xFFFFFF));
    // Length equals the final pos, so the validation below also compares the checksum.
    put32(b, (uint32_t)(block + DECLROM_FORMAT_BLOCK));
    // Holds the checksum's place until the rest of the image is written.
    put32(b, 0);
    put8(b, 1);
    put8(b, 1);
    put32(b, DECLROM_TEST_PATTERN);
    put8(b, 0);
    put8(b, byte_lanes);
    // Must come before the checksum: after an overflow pos and the stored offsets are meaningless,
    // and pos may even be below 12.
    if (b->overflow) {
        log_printf(nubus_log(), 0, "declrom: generated image exceeds the %zu-byte builder buffer",
                   b->capacity);
        return false;
    }
    uint32_t crc = declrom_crc(b->buffer, b->pos);
    uint8_t *field = b->buffer + b->pos - 12;
    field[0] = (uint8_t)(crc >> 24);
    field[1] = (uint8_t)(crc >> 16);
    field[2] = (uint8_t)(crc >> 8);
    field[3] = (uint8_t)crc;
    if (!declrom_validate(b->buffer, b->pos)) {
        log_printf(nubus_log(), 0, "declrom: generated image failed structural validation");
        return false;
    }
    // Set last, so that only an image that passed validation locks the builder.
    b->finalised = true;
    return true;
}

// The Open Firmware NVRAM image: formatting, the checksummed variable
// partition, the startup-device record and the Name Registry area.
#include "machines/runtime/ofnvram.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/peripherals/chips/rtc.h"

namespace {

// A name's position is its variable index and fixes where it is stored: 0..7 are bits of the flags
// word, 8..16 are numbers and 17..26 are strings. Reordering the table would make a name read
// another variable's storage. "load-base" is index 12, so it is number 4.
constexpr const char *kNames[OFNVRAM_VARS] = {
    "little-endian?", "real-mode?",     "auto-boot?",    "diag-switch?",   "fcode-debug?",
    "oem-banner?",    "oem-logo?",      "use-nvramrc?",  "real-base",      "real-size",
    "virt-base",      "virt-size",      "load-base",     "pci-probe-list", "screen-#columns",
    "screen-#rows",   "selftest-#megs", "boot-device",   "boot-file",      "diag-device",
    "diag-file",      "input-device",   "output-device", "oem-banner",     "oem-logo",
    "nvramrc",        "boot-command"};

constexpr int kFirstNumber = 8;
constexpr int kFirstString = 17;
// The string descriptors start at partition offset $34 and take 10 * 4 bytes, so the header ends
// at $5C, which is $185C in the image. From there to $2000 lie the 1956 bytes of
// OFNVRAM_STRING_ROOM.
constexpr uint32_t kHeaderEnd = 0x185C;
constexpr uint32_t kImageEnd = 0x2000;
constexpr uint32_t kStartupRecord = OFNVRAM_XPRAM + 0x78;
constexpr uint32_t kEntrySize = 20;
// The area opens with a 16-bit end word; entries follow it directly.
constexpr uint32_t kEntriesStart = OFNVRAM_NAME_REGISTRY + 2;
constexpr uint32_t kNameRegistryEnd = 0x1800;

// These four helpers keep the image big-endian whatever the host's byte order, and they work at
// odd addresses too.
uint16_t get16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}
uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v);
}

// Adds the partition as 1024 big-endian words. The largest sum is 1024 * 65535, so 32 bits can't
// overflow.
uint32_t word_sum(const uint8_t *partition)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < OFNVRAM_PARTITION_SIZE; i += 2)
        sum += get16(partition + i);
    return sum;
}

// Where string i lies, or false when its descriptor leaves the partition.
bool string_at(const uint8_t *image, int i, uint32_t *offset, uint32_t *length)
{
    // A descriptor is a 16-bit offset and a 16-bit length. The offset counts from the start of the
    // image, not of the partition. Both outputs are written even when the result is false, so
    // callers then zero the length themselves.
    const uint8_t *d = image + OFNVRAM_PARTITION + 0x34 + 4 * i;
    *offset = get16(d);
    *length = get16(d + 2);
    return *offset >= OFNVRAM_PARTITION && *offset + *length <= kImageEnd;
}

// Numbers and strings follow the order of kNames: $4000 is load-base, 100 and 40 are the screen
// columns and rows, and "boot" is the last string, boot-command.
const ofnvram_vars_t kTntVars = {
    .flags = 0x20000000,  // auto-boot?
    .numbers = {0xFFFFFFFF, 0x100000, 0xFFFFFFFF, 0x100000, 0x4000, 0xFFFFFFFF, 100, 40, 0},
    .strings = {"/AAPL,ROM", nullptr, "fd:diags", nullptr, "ttya", "ttya", nullptr, nullptr,
                nullptr, "boot"},
};
// Differs from the TNT set in the diag-device path and in using keyboard and screen, not ttya, for
// input and output.
const ofnvram_vars_t kGossamerVars = {
    .flags = 0x20000000,
    .numbers = {0xFFFFFFFF, 0x100000, 0xFFFFFFFF, 0x100000, 0x4000, 0xFFFFFFFF, 100, 40, 0},
    .strings = {"/AAPL,ROM", nullptr, "fd:\\diags", nullptr, "kbd", "screen", nullptr, nullptr,
                nullptr, "boot"},
};

const uint8_t kTntXpram[20] = {0x00, 0x01};
const uint8_t kGossamerXpram[20] = {0x00, 0x01, 0x00, 0x00, 0x66, 0x66};
const uint8_t kTntPairs[] = {0xB1, 0x30};
const uint8_t kGossamerPairs[] = {0xB1, 0x70};
const uint8_t kTntSerial[20] = {0xA8, 0x00, 0x00, 0x00, 0xCC, 0x0A, 0xCC, 0x0A, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x02, 0x63, 0x00, 0x1B, 0x88, 0x03, 0xCC};
const uint8_t kGossamerSerial[20] = {0xA8, 0x00, 0x00, 0x00, 0xCC, 0x0A, 0xCC, 0x0A, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x02, 0x63, 0x00, 0x1B, 0x88, 0x08, 0xCC};

constexpr uint32_t kNuMc = 0x4E754D63;

const rtc_pram_defaults_t kTntPram = {.signature = kNuMc,
                                      .xpram = kTntXpram,
                                      .flags_a = 0x25,
                                      .pairs = kTntPairs,
                                      .pair_count = 1,
                                      .defaults = kTntSerial};
const rtc_pram_defaults_t kGossamerPram = {.signature = kNuMc,
                                           .xpram = kGossamerXpram,
                                           .flags_a = 0x25,
                                           .pairs = kGossamerPairs,
                                           .pair_count = 1,
                                           .defaults = kGossamerSerial};

// Tries the pairs on a throwaway image with the board's defaults, so no live image is touched. The
// pairs accumulate there, which means their combined string size is tested as well. The error
// texts are literals and out_name points into pairs, so both outlive the scratch buffer.
const char *check_against(const ofnvram_defaults_t *defaults, int count, const char *pairs,
                          const char **out_name)
{
    auto *scratch = static_cast<uint8_t *>(std::malloc(OFNVRAM_SIZE));
    if (!scratch)
        return "out of memory";
    ofnvram_format(scratch, defaults);
    const char *error = ofnvram_setenv_list(scratch, count, pairs, out_name);
    std::free(scratch);
    return error;
}

}  // namespace

const ofnvram_defaults_t ofnvram_tnt_defaults = {&kTntPram, &kTntVars, 0};
const ofnvram_defaults_t ofnvram_gossamer_defaults = {&kGossamerPram, &kGossamerVars, 1};

void ofnvram_format(uint8_t *image, const ofnvram_defaults_t *defaults)
{
    // Zeroing comes first because the later steps fill only parts of the image. Without variables
    // the partition stays zero and ofnvram_partition_valid rejects it, since its signature is
    // absent.
    std::memset(image, 0, OFNVRAM_SIZE);
    if (!defaults)
        return;
    rtc_pram_fill_defaults(image + OFNVRAM_XPRAM, defaults->pram);
    if (!defaults->vars)
        return;
    uint32_t lengths[OFNVRAM_STRINGS];
    for (int i = 0; i < OFNVRAM_STRINGS; i++)
        lengths[i] =
            defaults->vars->strings[i] ? (uint32_t)std::strlen(defaults->vars->strings[i]) : 0;
    // The built-in strings total 29 bytes for TNT and 31 for Gossamer, far below the limit at
    // which the pack refuses.
    ofnvram_pack(image + OFNVRAM_PARTITION, defaults->vars->flags, defaults->vars->numbers,
                 defaults->vars->strings, lengths);
}

bool ofnvram_pack(uint8_t *partition, uint32_t flags, const uint32_t *numbers,
                  const char *const *strings, const uint32_t *lengths)
{
    uint32_t total = 0;
    for (int i = 0; i < OFNVRAM_STRINGS; i++)
        total += lengths[i];
    // Checked before anything is laid out: this keeps top from sinking below kHeaderEnd and the
    // strings from running into the header.
    if (total > OFNVRAM_STRING_ROOM)
        return false;
    uint8_t scratch[OFNVRAM_PARTITION_SIZE] = {};
    uint32_t offsets[OFNVRAM_STRINGS];
    // Strings are stacked downward from the end of the image, string 0 highest. With the TNT
    // defaults the 9 bytes of "/AAPL,ROM" go to $1FF7, the empty boot-file also gets $1FF7 with
    // length 0, and the 8 bytes of "fd:diags" go to $1FEF.
    uint32_t top = kImageEnd;
    for (int i = 0; i < OFNVRAM_STRINGS; i++) {
        top -= lengths[i];
        offsets[i] = top;
        // An empty string may come as a null pointer, which memcpy must not be given.
        if (lengths[i])
            std::memcpy(scratch + (top - OFNVRAM_PARTITION), strings[i], lengths[i]);
    }
    put16(scratch, 0x1275);
    scratch[2] = 0x05;
    scratch[3] = 0x08;
    put16(scratch + 0x06, kHeaderEnd);
    // After the loop top is the lowest string offset, so the free gap runs from kHeaderEnd up to
    // it.
    put16(scratch + 0x08, top);
    put32(scratch + 0x0C, flags);
    for (int i = 0; i < OFNVRAM_NUMBERS; i++)
        put32(scratch + 0x10 + 4 * i, numbers[i]);
    for (int i = 0; i < OFNVRAM_STRINGS; i++) {
        put16(scratch + 0x34 + 4 * i, offsets[i]);
        put16(scratch + 0x36 + 4 * i, lengths[i]);
    }
    // Must be the last field written, while its own slot still counts as zero. It makes the whole
    // partition sum to a multiple of 65535. If the other words add up to $12345, the remainder is
    // $2346 and its complement $DCB9; the new sum $1FFFE folds to 1 + $FFFE = $FFFF.
    put16(scratch + 0x04, ~(word_sum(scratch) % 65535));
    std::memcpy(partition, scratch, sizeof scratch);
    return true;
}

// Takes the start of the image, whereas ofnvram_pack takes the start of the partition.
bool ofnvram_partition_valid(const uint8_t *image)
{
    const uint8_t *p = image + OFNVRAM_PARTITION;
    if (p[0] != 0x12 || p[1] != 0x75)
        return false;
    uint32_t t = word_sum(p);
    // Carries above 16 bits are added back in, twice because the first fold can itself carry. A
    // sum matching the checksum of ofnvram_pack ends as $FFFF.
    uint32_t u = (t >> 16) + (t & 0xFFFF);
    return (u >> 16) + (u & 0xFFFF) == 0xFFFF;
}

int ofnvram_var_index(const char *name)
{
    if (!name)
        return -1;
    // The match is exact, including case and the question mark: "oem-banner?" is boolean 5,
    // "oem-banner" is string 6 at index 23.
    for (int i = 0; i < OFNVRAM_VARS; i++)
        if (std::strcmp(name, kNames[i]) == 0)
            return i;
    return -1;
}

int ofnvram_getenv(const uint8_t *image, const char *name, char *buffer, size_t size)
{
    int index = ofnvram_var_index(name);
    if (index < 0 || !buffer || size == 0 || !ofnvram_partition_valid(image))
        return 0;
    const uint8_t *p = image + OFNVRAM_PARTITION;
    if (index < kFirstNumber) {
        // Boolean 0 is the top bit. For auto-boot?, index 2, the shift is 29, which picks out
        // $20000000.
        std::snprintf(buffer, size, "%s", get32(p + 0x0C) >> (31 - index) & 1 ? "true" : "false");
        return 1;
    }
    if (index < kFirstString) {
        // Hex without a prefix, the base ofnvram_setenv parses, so the text can be fed back
        // unchanged.
        std::snprintf(buffer, size, "%x", get32(p + 0x10 + 4 * (index - kFirstNumber)));
        return 2;
    }
    uint32_t offset, length;
    // A descriptor that leaves the partition reads as an empty string and still returns 3.
    if (!string_at(image, index - kFirstString, &offset, &length))
        length = 0;
    // Longer strings are cut to leave room for the terminator. size is at least 1 here, so size -
    // 1 can't wrap.
    if (length > size - 1)
        length = (uint32_t)(size - 1);
    std::memcpy(buffer, image + offset, length);
    buffer[length] = 0;
    return 3;
}

const char *ofnvram_setenv(uint8_t *image, const char *name, const char *value)
{
    int index = ofnvram_var_index(name);
    if (index < 0)
        return "no such Open Firmware variable";
    if (!value)
        return "no value";
    if (!ofnvram_partition_valid(image))
        return "the Open Firmware partition is not valid";
    // Changing one variable means unpacking all of them and packing the partition anew, because a
    // string of another length moves those below it. Bytes outside the known fields don't survive,
    // as the pack starts from zeros.
    const uint8_t *p = image + OFNVRAM_PARTITION;
    uint32_t flags = get32(p + 0x0C);
    uint32_t numbers[OFNVRAM_NUMBERS];
    for (int i = 0; i < OFNVRAM_NUMBERS; i++)
        numbers[i] = get32(p + 0x10 + 4 * i);
    // Copies, since the repack overwrites the strings' old places.
    char *copies[OFNVRAM_STRINGS] = {};
    uint32_t lengths[OFNVRAM_STRINGS] = {};
    const char *error = nullptr;
    for (int i = 0; i < OFNVRAM_STRINGS && !error; i++) {
        uint32_t offset;
        if (!string_at(image, i, &offset, &lengths[i]))
            lengths[i] = 0;
        // The extra byte keeps an empty string from asking for 0 bytes, where malloc may return
        // null and look like a failure. The copies carry no terminator; lengths rules.
        copies[i] = static_cast<char *>(std::malloc(lengths[i] + 1));
        if (!copies[i])
            error = "out of memory";
        else
            std::memcpy(copies[i], image + offset, lengths[i]);
    }
    if (!error) {
        if (index < kFirstNumber) {
            uint32_t bit = 1u << (31 - index);
            if (strcasecmp(value, "true") == 0)
                flags |= bit;
            else if (strcasecmp(value, "false") == 0)
                flags &= ~bit;
            else
                error = "a boolean takes true or false";
        } else if (index < kFirstString) {
            char *end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(value, &end, 16);
            // The first test catches a value without digits, the second trailing text. "10" stores
            // 16, and a leading 0x is accepted.
            if (end == value || *end != 0)
                error = "a number takes a hex value";
            else
                numbers[index - kFirstNumber] = (uint32_t)n;
        } else {
            int s = index - kFirstString;
            std::free(copies[s]);
            size_t length = std::strlen(value);
            copies[s] = static_cast<char *>(std::malloc(length + 1));
            if (!copies[s])
                error = "out of memory";
            else
                std::memcpy(copies[s], value, length);
            lengths[s] = (uint32_t)length;
            if (length > OFNVRAM_STRING_ROOM)
                lengths[s] = OFNVRAM_STRING_ROOM + 1;  // refused by the pack; no wrap
        }
    }
    // The only write to the image, reached with no error pending, so each earlier failure leaves
    // it as it was.
    if (!error && !ofnvram_pack(image + OFNVRAM_PARTITION, flags, numbers, copies, lengths))
        error = "the strings do not fit in the 2 KB partition";
    // Slots not reached are still null from the initialiser, which free accepts.
    for (char *copy : copies)
        std::free(copy);
    return error;
}

const char *ofnvram_setenv_list(uint8_t *image, int count, const char *pairs, const char **out_name)
{
    // Each step skips a name and its value with their terminators: for "load-base" and "4000" the
    // value starts at 10 and the next name at 15. Nothing marks the end, so count must not exceed
    // the pairs present. Pairs set before a failing one stay in the image.
    const char *p = pairs;
    for (int i = 0; i < count && p; i++) {
        const char *name = p;
        const char *value = name + std::strlen(name) + 1;
        p = value + std::strlen(value) + 1;
        if (const char *error = ofnvram_setenv(image, name, value)) {
            if (out_name)
                *out_name = name;
            return error;
        }
    }
    return nullptr;
}

const char *ofnvram_check_tnt(int count, const char *pairs, const char **out_name)
{
    return check_against(&ofnvram_tnt_defaults, count, pairs, out_name);
}

const char *ofnvram_check_gossamer(int count, const char *pairs, const char **out_name)
{
    return check_against(&ofnvram_gossamer_defaults, count, pairs, out_name);
}

int ofnvram_get_startup_device(const uint8_t *image)
{
    // Two forms are understood. FF FF FF followed by DF down to D9 means ID 0 up to 6. Otherwise
    // the first byte holds the ID above three ignored bits, followed by a bus of 0 or 1 and two
    // zeros: 28 01 00 00 is ID 5. An all-zero record therefore reads as ID 0, not as none.
    const uint8_t *b = image + kStartupRecord;
    if (b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] >= 0xD9 && b[3] <= 0xDF)
        return 0xDF - b[3];
    if (b[2] == 0 && b[3] == 0 && b[0] <= 0x37 && b[1] <= 1)
        return b[0] >> 3;
    return -1;
}

void ofnvram_set_startup_device(uint8_t *image, int id, const ofnvram_defaults_t *defaults)
{
    uint8_t *b = image + kStartupRecord;
    if (id >= 0 && id <= 6) {
        // ID 5 with startup bus 1 becomes 28 01 00 00, the second form the getter reads.
        b[0] = (uint8_t)(id << 3);
        b[1] = defaults ? defaults->startup_bus : 0;
        b[2] = b[3] = 0;
    } else {
        // Any other ID clears the choice. The nonzero last bytes matter, since four zeros would
        // read back as ID 0.
        b[0] = b[1] = 0;
        b[2] = b[3] = 0x66;
    }
}

uint8_t *ofnvram_nr_find(uint8_t *image, const char *name4)
{
    // The end word is the image offset just past the last entry. A value outside the area, such as
    // the 0 of a blank image, means there are no entries.
    uint32_t end = get16(image + OFNVRAM_NAME_REGISTRY);
    if (end < kEntriesStart || end > kNameRegistryEnd - 1)
        return nullptr;
    for (uint32_t e = kEntriesStart; e + kEntrySize <= end; e += kEntrySize) {
        uint8_t *entry = image + e;
        // An entry is 6 header bytes, a name length of 4, the name, a value length of 8 and the
        // value at byte 12. The result points into the image, so writing through it changes the
        // entry in place.
        if (entry[6] == 4 && std::memcmp(entry + 7, name4, 4) == 0)
            return entry + 12;
    }
    return nullptr;
}

bool ofnvram_nr_append(uint8_t *image, const uint8_t *header6, const char *name4,
                       const uint8_t *value8)
{
    uint32_t end = get16(image + OFNVRAM_NAME_REGISTRY);
    // An unusable end word starts the list afresh at $1402. Existing names aren't searched: a
    // second entry of the same name is stored, but ofnvram_nr_find keeps returning the first.
    if (end < kEntriesStart || end > kNameRegistryEnd - 1)
        end = kEntriesStart;
    // 1002 + 20 bytes from $1402 end exactly at $1800, so an entry can't reach the Open Firmware
    // partition. From an empty list 51 entries fit, the last ending at $17FE.
    if (end - kEntriesStart > 1002)
        return false;
    uint8_t *entry = image + end;
    std::memcpy(entry, header6, 6);
    entry[6] = 4;
    std::memcpy(entry + 7, name4, 4);
    entry[11] = 8;
    std::memcpy(entry + 12, value8, 8);
    put16(image + OFNVRAM_NAME_REGISTRY, end + kEntrySize);
    return true;
}

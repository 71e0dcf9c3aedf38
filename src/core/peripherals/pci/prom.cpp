// Recognising PCI expansion-ROM files, the registry of offered files,
// loading a card's ROM and the catalog.proms object.
#include "core/peripherals/pci/prom.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/files.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/pci/pci_services.h"
#include "core/peripherals/romreg.h"
#include "core/storage/hostfs.h"

namespace {

// Bounds for a chip image: 256 KiB at most and 2 KiB at least. The upper bound also limits how
// much hostfs_read_file is asked to read.
constexpr uint64_t kMaxRom = 0x40000;
constexpr uint64_t kMinRom = 0x800;

log_category_t *prom_log(void)
{
    static log_category_t *cat = log_category_get("prom");
    return cat;
}

// A ROM is recognised by these three numbers together; the checksum is the one stored in its FCode
// header, not one computed from the file.
struct known_rom_t {
    uint16_t vendor, device, checksum;
    const char *card_id;
    bool preferred;
};

// Rows for one card share vendor and device and differ in checksum. romreg_find_for_card tries
// files matching preferred rows before the others, and takes rows of equal rank in this order.
constexpr known_rom_t kKnown[] = {
    {0x1002, 0x4758, 0xC6E8, "mach64_gx", true},
    {0x1002, 0x4758, 0xD71A, "mach64_gx", false},
    {0x1002, 0x5245, 0xBBB8, "rage128", true},
    {0x1002, 0x5245, 0x7935, "rage128", false},
};

struct foreign_rom_t {
    uint16_t vendor, device, checksum;
    const char *description;
};

// ROMs known by name that serve no card here, kept so that a refusal can say what the file is.
constexpr foreign_rom_t kForeign[] = {
    {0x1002, 0x5046, 0x8B43,
     "an ATI Rage 128 Pro AGP ROM (113-63001-110, FCode 1.70) — not the Rage 128 GL card kind"},
    {0x1002, 0x5046, 0x4F8A,
     "an ATI Rage 128 Pro AGP ROM (113-72701-136) — not the Rage 128 GL card kind"},
};

// Packs the triple into 48 bits: 0x1002, 0x4758, 0xC6E8 gives 0x10024758C6E8. The casts must come
// before the shifts, because a uint16_t promotes to int, which is too narrow for a shift by 32.
constexpr uint64_t key_of(uint16_t vendor, uint16_t device, uint16_t checksum)
{
    return (uint64_t)vendor << 32 | (uint64_t)device << 16 | checksum;
}

void prom_known_rom(size_t index, const char **card_id, uint64_t *key, bool *preferred)
{
    const known_rom_t &k = kKnown[index];
    *card_id = k.card_id;
    *key = key_of(k.vendor, k.device, k.checksum);
    *preferred = k.preferred;
}

// romreg_offer calls back into prom_offer through identify, so each file offered to the registry
// is read, judged and logged there.
romreg_t registry = {.prefix = "prom_offer",
                     .identify = prom_offer,
                     .known_count = sizeof kKnown / sizeof kKnown[0],
                     .known = prom_known_rom};

// The ROM header and the PCIR structure are little-endian, while the FCode header is big-endian;
// hence the two kinds of reader.
uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The size of a file that exists, or 0.
uint64_t file_size(const char *path)
{
    uint64_t size = 0;
    // The file is opened only to learn its size, and the descriptor is closed without reading. An
    // empty file gives 0 just like a missing one.
    int fd = hostfs_open_regular(path, &size, nullptr);
    if (fd < 0)
        return 0;
    close(fd);
    return size;
}

// For PROM_FOREIGN the text comes from the record, so k must be the one filled by the same
// identification. Verdicts without a case here give null.
const char *reason(int verdict, const prom_known_t &k)
{
    switch (verdict) {
    case PROM_BAD_SIZE:
        return "not a plausible expansion-ROM chip size";
    case PROM_NOT_PROM:
        return "not a PCI expansion ROM";
    case PROM_NOT_FCODE:
        return "an expansion ROM, but its code type is not Open Firmware (a PC/x86 option ROM "
               "cannot drive a Macintosh card)";
    case PROM_UNCLAIMED:
        return "a valid Open Firmware expansion ROM, but no catalog row claims it";
    case PROM_DAMAGED:
        return "a known expansion ROM, but its FCode checksum does not verify (the dump is "
               "probably damaged)";
    case PROM_FOREIGN:
        return k.description;
    default:
        return nullptr;
    }
}

// ---- The proms object ----------------------------------------------------

const char *path_arg(int argc, value_t *args)
{
    return argc > 0 && args[0].kind == VK_STRING ? args[0].s : "";
}

void offer_method(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "catalog.proms.offer", argc, args, 1))
        return;
    const char *path = given.path[0] ? given.path[0] : "";
    // Identified once here for the answer, then again inside romreg_offer for a recognised file.
    // Refused files never reach prom_offer, so its refusal messages are not logged on this path.
    bool recognised = prom_identify(path, nullptr, nullptr) == PROM_RECOGNISED;
    if (recognised)
        romreg_offer(&registry, path);
    *out = val_bool(recognised);
}

// Only an unreadable file is an error; every other verdict yields a map. Which optional keys
// appear depends on how far prom_identify_bytes got before it returned.
void identify_method(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "catalog.proms.identify", argc, args, 1))
        return;
    const char *path = given.path[0] ? given.path[0] : "";
    prom_known_t k = {};
    uint64_t size = 0;
    int verdict = prom_identify(path, &k, &size);
    if (verdict == PROM_UNREADABLE) {
        *out = val_error("catalog.proms.identify: cannot read '%s'", path_arg(argc, args));
        return;
    }
    value_map_builder_t *m = value_map_builder_new();
    if (!m) {
        *out = val_error("catalog.proms.identify: out of memory");
        return;
    }
    value_map_builder_put(m, "recognised", val_bool(verdict == PROM_RECOGNISED));
    if (verdict == PROM_RECOGNISED) {
        value_map_builder_put(m, "card_id", val_str(k.card_id));
        value_t *items = static_cast<value_t *>(std::calloc(1, sizeof(value_t)));
        // If the allocation fails, the list is simply empty and the rest of the map is still
        // delivered.
        if (items)
            items[0] = val_str(k.card_id);
        value_map_builder_put(m, "compatible", val_list(items, items ? 1 : 0));
    } else {
        value_map_builder_put(m, "reason", val_str(reason(verdict, k)));
    }
    // The ids stay zero until the header checks have passed, so a file rejected earlier gets no
    // vendor or device entry.
    if (k.vendor_id || k.device_id) {
        value_t vendor = val_uint(2, k.vendor_id);
        value_t device = val_uint(2, k.device_id);
        vendor.flags |= VF_HEX;
        device.flags |= VF_HEX;
        value_map_builder_put(m, "vendor_id", vendor);
        value_map_builder_put(m, "device_id", device);
    }
    // id is written only after the checksum has been computed, so a non-empty id also means that
    // intact holds a real result.
    if (k.id[0]) {
        value_map_builder_put(m, "id", val_str(k.id));
        value_map_builder_put(m, "intact", val_bool(k.intact));
    }
    value_map_builder_put(m, "size", val_uint(8, size));
    *out = value_map_builder_finish(m);
}

constexpr obj_arg_t path_args[] = {{.name = "path",
                                    .kind = VK_STRING,
                                    .presentation = VF_PATH,
                                    .doc = "PCI expansion-ROM file path"}};

constexpr obj_member_t prom_members[] = {
    obj_method("offer", "Offer a candidate expansion ROM; true iff recognised and registered",
               path_args, 1, VK_BOOL, offer_method),
    obj_method("identify",
               "Typed map: {recognised, card_id?, compatible?, vendor_id?, device_id?, id?, "
               "intact?, size, reason?}.",
               path_args, 1, VK_MAP, identify_method),
};

constexpr obj_class_t prom_class = {.name = "prom",
                                    .members = prom_members,
                                    .count = sizeof prom_members / sizeof prom_members[0],
                                    .doc = "Registry of PCI expansion ROM files"};

}  // namespace

// Walks from the ROM header to the PCIR structure, then to the FCode header, checking each offset
// against size before reading through it. The record's fields are filled only after these checks,
// except class_code for a foreign code type. b must hold size bytes.
int prom_identify_bytes(const uint8_t *b, uint64_t size, prom_known_t *k)
{
    prom_known_t scratch;
    if (!k)
        k = &scratch;
    *k = {};
    // The last test accepts powers of two only: 0x10000 & 0xFFFF is 0, but 0x18000 & 0x17FFF is
    // 0x10000. The minimum size also covers the fixed header offsets read below.
    if (size < kMinRom || size > kMaxRom || (size & (size - 1)))
        return PROM_BAD_SIZE;
    if (b[0] != 0x55 || b[1] != 0xAA)
        return PROM_NOT_PROM;
    uint32_t p = le16(b + 0x18);
    // p comes from a 16-bit field, so p + 24 cannot wrap. The 24 bytes cover every PCIR field read
    // below.
    if (p + 24 > size || std::memcmp(b + p, "PCIR", 4) != 0)
        return PROM_NOT_PROM;
    uint8_t code_type = b[p + 0x14];
    if (code_type != 1) {
        // class_code carries the code type here, which prom_offer prints in its message.
        k->class_code = code_type;
        return PROM_NOT_FCODE;
    }
    uint32_t f = le16(b + 2);
    // The program must have room for its 8-byte header and begin with one of the FCode start bytes
    // 0xF0 to 0xF3.
    if (f + 8 > size || b[f] < 0xF0 || b[f] > 0xF3)
        return PROM_NOT_PROM;
    uint32_t length = be32(b + f + 4);
    // length counts from the start of the header, so it cannot be below 8. The sum is made in 64
    // bits because a length near 0xFFFFFFFF would wrap in 32 and pass the test.
    if (length < 8 || (uint64_t)f + length > size)
        return PROM_NOT_PROM;
    k->size = size;
    k->vendor_id = le16(b + p + 4);
    k->device_id = le16(b + p + 6);
    k->class_code =
        (uint32_t)b[p + 0x0D] | (uint32_t)b[p + 0x0E] << 8 | (uint32_t)b[p + 0x0F] << 16;
    k->fcode_offset = f;
    k->checksum = (uint16_t)(b[f + 2] << 8 | b[f + 3]);
    // Adds the bytes after the 8-byte header, modulo 65536; the header holds the checksum itself
    // and is left out.
    uint16_t sum = 0;
    for (uint32_t i = f + 8; i < f + length; i++)
        sum = (uint16_t)(sum + b[i]);
    k->intact = sum == k->checksum;
    k->key = key_of(k->vendor_id, k->device_id, k->checksum);
    std::snprintf(k->id, sizeof k->id, "%04x-%04x-%04x", k->vendor_id, k->device_id, k->checksum);
    // The key uses the stored checksum, so a dump with altered program bytes still finds its row
    // and is reported as PROM_DAMAGED with the card's name.
    for (const known_rom_t &r : kKnown)
        if (key_of(r.vendor, r.device, r.checksum) == k->key) {
            k->card_id = r.card_id;
            return k->intact ? PROM_RECOGNISED : PROM_DAMAGED;
        }
    // A foreign row counts only when the checksum verifies; otherwise the verdict is
    // PROM_UNCLAIMED.
    for (const foreign_rom_t &r : kForeign)
        if (k->intact && key_of(r.vendor, r.device, r.checksum) == k->key) {
            k->description = r.description;
            return PROM_FOREIGN;
        }
    return PROM_UNCLAIMED;
}

int prom_identify(const char *path, prom_known_t *record, uint64_t *size_out)
{
    // Both outputs are cleared before the first return, so a caller never sees values left from an
    // earlier file.
    if (record)
        *record = {};
    if (size_out)
        *size_out = 0;
    if (!path || !*path)
        return PROM_UNREADABLE;
    uint8_t *data = nullptr;
    size_t size = 0;
    // When the read fails, the size on disk decides: a file with a size gets PROM_BAD_SIZE and
    // that size, while an empty or missing one is PROM_UNREADABLE.
    if (hostfs_read_file(path, kMaxRom, &data, &size) != 0 || size == 0) {
        std::free(data);
        uint64_t on_disk = file_size(path);
        if (!on_disk)
            return PROM_UNREADABLE;
        if (size_out)
            *size_out = on_disk;
        return PROM_BAD_SIZE;
    }
    if (size_out)
        *size_out = size;
    int verdict = prom_identify_bytes(data, size, record);
    std::free(data);
    return verdict;
}

bool prom_file_is_prom(const char *path, prom_known_t *known)
{
    return prom_identify(path, known, nullptr) == PROM_RECOGNISED;
}

// Writes the three outputs only when it returns true. card_id points into kKnown, so it stays
// valid for the life of the process.
bool prom_offer(const char *path, uint64_t *key, uint64_t *size, const char **card_id)
{
    prom_known_t k = {};
    uint64_t file = 0;
    int verdict = prom_identify(path, &k, &file);
    const char *p = path ? path : "";
    switch (verdict) {
    case PROM_RECOGNISED:
        *key = k.key;
        *size = file;
        *card_id = k.card_id;
        return true;
    case PROM_NOT_FCODE:
        log_printf(prom_log(), 0,
                   "prom_offer: '%s' is a PCI expansion ROM but its code type is $%02X, not $01 "
                   "(Open Firmware) — a PC/x86 option ROM cannot drive a Macintosh card; ignored",
                   p, k.class_code);
        return false;
    case PROM_UNCLAIMED:
        log_printf(prom_log(), 1,
                   "prom_offer: '%s' is a valid Open Firmware expansion ROM (id %s) but no "
                   "catalog row claims it; ignored",
                   p, k.id);
        return false;
    case PROM_DAMAGED:
        log_printf(prom_log(), 0,
                   "prom_offer: '%s' looks like the %s expansion ROM (id %s), but its FCode "
                   "checksum does not verify; ignored",
                   p, k.card_id, k.id);
        return false;
    case PROM_FOREIGN:
        log_printf(prom_log(), 0, "prom_offer: '%s' is %s (id %s); ignored", p, k.description,
                   k.id);
        return false;
    // Covers unreadable files, bad sizes and files that are no expansion ROM; a folder scan may
    // offer many such files.
    default:
        log_printf(prom_log(), 2,
                   "prom_offer: '%s' is not a recognised PCI expansion ROM — ignored", p);
        return false;
    }
}

bool prom_available_for(const char *card_id, const char *path)
{
    if (!card_id)
        return false;
    // A named file decides alone: if it is not a ROM for this card, the offered files are not
    // consulted. A recognised file always has card_id set, so strcmp gets a real string.
    if (path && *path) {
        prom_known_t k = {};
        return prom_file_is_prom(path, &k) && std::strcmp(k.card_id, card_id) == 0;
    }
    return romreg_has_rom_for(&registry, card_id);
}

// Tries candidates until one can be read: a named path is the only candidate, otherwise n walks
// the registry in its order of preference. On failure the out pointers are left untouched.
bool prom_load_card(const char *card_id, const char *path, uint8_t **data_out, size_t *size_out,
                    char **path_out)
{
    bool explicit_path = path && *path;
    for (size_t n = 0;; n++) {
        const char *candidate = path;
        if (!explicit_path) {
            uint64_t size = 0, key = 0;
            candidate = romreg_find_for_card(&registry, card_id, n, &size, &key);
        } else if (n > 0) {
            // Ends the loop after the named file failed, instead of reading it again forever.
            candidate = nullptr;
        }
        if (!candidate)
            break;
        uint8_t *data = nullptr;
        size_t size = 0;
        if (hostfs_read_file(candidate, kMaxRom, &data, &size) != 0 || size == 0) {
            std::free(data);
            log_printf(prom_log(), 0,
                       "prom_load_card('%s'): '%s' can no longer be read; trying the next "
                       "candidate",
                       card_id ? card_id : "", candidate);
            continue;
        }
        log_printf(prom_log(), 1, "card '%s' takes its expansion ROM from '%s' (%zu bytes)",
                   card_id ? card_id : "", candidate, size);
        // The candidate string belongs to the registry or the caller, so the caller of this
        // function gets a copy of its own to free.
        if (path_out)
            *path_out = strdup(candidate);
        if (size_out)
            *size_out = size;
        if (data_out)
            *data_out = data;
        else
            std::free(data);
        return true;
    }
    log_printf(prom_log(), 0,
               "card '%s' needs a PCI expansion ROM but no offered .prom file provides it",
               card_id ? card_id : "");
    return false;
}

void prom_scan_dir(const char *folder, const char *suffix)
{
    romreg_scan_dir(&registry, folder, suffix);
}

void prom_offer_file(const char *path)
{
    romreg_offer(&registry, path);
}

romreg_t *prom_registry(void)
{
    return &registry;
}

void proms_node_create(obj_node_t *catalog)
{
    static obj_node_t *node;
    // A null catalog leaves node unset, so a later call with a real one can still create it.
    if (node || !catalog)
        return;
    node = obj_new_child(catalog, &prom_class, nullptr, "proms", "PCI expansion ROMs", 21);
    obj_set_category(node, OBJ_CATEGORY_ADVANCED);
}

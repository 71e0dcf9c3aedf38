/*
 * Keeps the process-wide registry of offered declaration ROM files and exposes it as the "vroms"
 * object. The generic romreg code does the bookkeeping and calls back into vrom_offer to identify
 * a file and into known_rom to walk the table of known ROMs. Files enter through the object's
 * offer method, vrom_offer_file or vrom_scan_dir, and leave through vrom_find_for_card. A ROM's
 * CRC, widened to 64 bits, is its key throughout.
 */
#include "core/peripherals/nubus/vrom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/files.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/nubus/vroms_node.h"
#include "core/peripherals/romreg.h"

namespace {

void known_rom(size_t index, const char **card_id, uint64_t *key, bool *preferred)
{
    const declrom_known_rom_t &row = declrom_known_roms[index];
    *card_id = row.card_id;
    *key = row.crc;
    *preferred = row.preferred;
}

// Shared, mutable state: every function here that offers, scans or finds works on this one
// instance.
romreg_t registry = {.prefix = "vrom_offer",
                     .identify = vrom_offer,
                     .known_count = declrom_known_rom_count,
                     .known = known_rom};

// ---- The vrom object ----------------------------------------------------------

void get_size(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, 32768);
}

// The path as the caller typed it, for error messages; the path that is opened comes from
// files_host_args_t instead.
const char *path_arg(int argc, value_t *args)
{
    return argc > 0 && args[0].kind == VK_STRING ? args[0].s : "";
}

void offer_method(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    // Must stay in scope as long as path is used, because path points into it.
    files_host_args_t given;
    if (!given.take(out, "catalog.vroms.offer", argc, args, 1))
        return;
    const char *path = given.path[0] ? given.path[0] : "";
    // The returned flag comes from a separate check of the file, not from romreg_offer.
    romreg_offer(&registry, path);
    *out = val_bool(vrom_file_is_declrom(path, nullptr));
}

void identify_method(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "catalog.vroms.identify", argc, args, 1))
        return;
    const char *path = given.path[0] ? given.path[0] : "";
    declrom_known_t known = {};
    uint64_t size = 0;
    uint32_t crc = 0;
    // The result is graded: 0 is a file that cannot be read, 2 and up have a size and CRC worth
    // reporting, and 3 is a known ROM with its card id.
    int code = declrom_identify_file(path, &known, &size, &crc);
    if (code == 0) {
        *out = val_error("catalog.vroms.identify: cannot read '%s'", path_arg(argc, args));
        return;
    }
    value_map_builder_t *m = value_map_builder_new();
    if (!m) {
        *out = val_error("out of memory");
        return;
    }
    char crc_text[16];
    std::snprintf(crc_text, sizeof crc_text, "0x%08x", crc);
    value_map_builder_put(m, "recognised", val_bool(code == 3));
    if (code == 3) {
        value_t *items = (value_t *)std::calloc(1, sizeof(value_t));
        // If the allocation failed, the map still gets its "compatible" key, with an empty list.
        if (items)
            items[0] = val_str(known.card_id);
        value_map_builder_put(m, "card_id", val_str(known.card_id));
        value_map_builder_put(m, "compatible", val_list(items, items ? 1 : 0));
    }
    if (code >= 2) {
        value_map_builder_put(m, "size", val_uint(8, size));
        value_map_builder_put(m, "crc", val_str(crc_text));
    }
    *out = value_map_builder_finish(m);
}

constexpr obj_arg_t path_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "A file path"}};

constexpr obj_member_t vrom_members[] = {
    obj_attr("size", "Expected VROM size in bytes (32 KB)", VK_UINT, 4, get_size),
    obj_method("offer", "Offer a candidate VROM file; true iff recognised and registered",
               path_args, 1, VK_BOOL, offer_method),
    obj_method("identify", "Identify a declaration ROM file", path_args, 1, VK_MAP,
               identify_method),
};

constexpr obj_class_t vrom_class = {.name = "vrom",
                                    .members = vrom_members,
                                    .count = sizeof vrom_members / sizeof vrom_members[0],
                                    .doc = "Registry of video (NuBus declaration) ROM files"};

}  // namespace

romreg_t *vrom_registry(void)
{
    return &registry;
}

bool vrom_offer(const char *path, uint64_t *key, uint64_t *size, const char **card_id)
{
    declrom_known_t known = {};
    // Only grade 3 counts as recognised. The outputs are written after this test, so a refused
    // file leaves the caller's variables untouched.
    if (declrom_identify_file(path, &known, nullptr, nullptr) != 3) {
        static log_category_t *cat = log_category_get("vrom");
        log_printf(cat, 2, "vrom_offer: '%s' is not a recognised declaration ROM — ignored",
                   path ? path : "");
        return false;
    }
    *key = known.crc;
    *size = known.size;
    *card_id = known.card_id;
    return true;
}

const char *vrom_find_for_card(const char *card_id, size_t n, uint64_t *size, uint32_t *crc)
{
    uint64_t key = 0;
    const char *path = romreg_find_for_card(&registry, card_id, n, size, &key);
    // The registry's key is the CRC widened to 64 bits, so narrowing it loses nothing. Without a
    // match *crc keeps its old value.
    if (path && crc)
        *crc = (uint32_t)key;
    return path;
}

bool vrom_available_for(const char *card_id, const char *path)
{
    if (!card_id)
        return false;
    // An explicit path decides alone: if that file is not a ROM for this card the answer is false,
    // even when the registry holds one. A null or empty path falls through to the registry.
    if (path && *path) {
        declrom_known_t known = {};
        return vrom_file_is_declrom(path, &known) && std::strcmp(known.card_id, card_id) == 0;
    }
    return romreg_has_rom_for(&registry, card_id);
}

void vrom_scan_dir(const char *folder, const char *suffix)
{
    romreg_scan_dir(&registry, folder, suffix);
}

void vrom_offer_file(const char *path)
{
    romreg_offer(&registry, path);
}

void vroms_node_create(obj_node_t *catalog)
{
    // Remembers the node so that later calls do nothing. A call with a null catalog does not use
    // up the one creation.
    static obj_node_t *node;
    if (node || !catalog)
        return;
    node = obj_new_child(catalog, &vrom_class, nullptr, "vroms", "Video ROMs", 20);
    obj_set_category(node, OBJ_CATEGORY_ADVANCED);
}

// The "rom" object: the running machine's ROM as its memory map holds it,
// and identification of ROM files on request.
#include <cstdlib>

#include "core/config/rom.h"
#include "core/memory/memory.h"
#include "core/object/object.h"
#include "core/system.h"

namespace {

// Publishes the ROM in the machine's memory map as a "rom" node and identifies ROM files by path.
// The getters cache nothing: those that need identity go through current_rom and
// rom_memory_identify on each read, so the answer follows the ROM mapped at that moment. The
// identify method works from a file instead and gathers its findings in a map value.
// rom_node_create hangs the node on the machine and keeps it for later calls.
const char *const kind_names[] = {"", "mac68k", "ppc", "lisa"};

// With loaded false, info is all zero and known is null. A mapped ROM need not match a known row,
// so test known separately from loaded.
struct loaded_rom_t {
    bool loaded;
    rom_info_t info;
    const rom_known_t *known;
};

loaded_rom_t current_rom(void)
{
    loaded_rom_t rom = {};
    rom.loaded = rom_memory_identify(system_memory(), &rom.info, &rom.known);
    return rom;
}

void get_path(value_t *out, obj_node_t *, const obj_member_t *)
{
    const char *name = memory_rom_name(system_memory());
    *out = val_str(name ? name : "");
}

void get_loaded(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(current_rom().loaded);
}

void get_id(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_str(current_rom().info.id);
}

void get_intact(value_t *out, obj_node_t *, const obj_member_t *)
{
    loaded_rom_t rom = current_rom();
    *out = val_bool(rom.loaded && rom.info.intact);
}

void get_size(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, memory_rom_size(system_memory()));
}

void get_name(value_t *out, obj_node_t *, const obj_member_t *)
{
    loaded_rom_t rom = current_rom();
    *out = val_str(rom.known ? rom.known->name : "");
}

// Turns a row's null-terminated models array into a list value. A null row or null array gives an
// empty list, and a failed allocation gives an error value that the caller must check for.
value_t model_list(const rom_known_t *row)
{
    size_t count = 0;
    while (row && row->models && row->models[count])
        count++;
    // calloc(0) may return null, which would then be taken for lack of memory.
    if (count == 0)
        return val_list(nullptr, 0);
    value_t *items = (value_t *)std::calloc(count, sizeof(value_t));
    if (!items)
        return val_error("rom.identify: out of memory");
    for (size_t i = 0; i < count; i++)
        items[i] = val_str(row->models[i]);
    return val_list(items, count);
}

void identify(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = argc > 0 ? value_text(&args[0]) : nullptr;
    rom_file_info_t file;
    // Nothing has been allocated yet, so failure only sets the error. path is null when no
    // argument came, hence the fallback text.
    if (rom_identify_file(path, &file) != 0) {
        *out = val_error("rom.identify: cannot read '%s'", path ? path : "");
        return;
    }
    const rom_known_t *row = file.known;
    // Only an unrecognised file gets this lookup, by its id and actual size. For a recognised one
    // expected_name stays empty and expected_size 0.
    const rom_known_t *expected =
        row ? nullptr : rom_known_other_size(file.info.id, file.file_size);
    value_t models = model_list(row);
    if (models.kind == VK_ERROR) {
        *out = models;
        return;
    }
    value_map_builder_t *map = value_map_builder_new();
    if (!map) {
        // models has not been put into the map yet, so it must be released here.
        value_free(&models);
        *out = val_error("rom.identify: out of memory");
        return;
    }
    static const char *const chip_names[] = {"", "high", "low"};
    value_map_builder_put(map, "recognised", val_bool(row != nullptr));
    value_map_builder_put(map, "supported", val_bool(rom_known_has_models(row)));
    value_map_builder_put(map, "compatible", models);
    value_map_builder_put(map, "name", val_str(row ? row->name : ""));
    value_map_builder_put(map, "variant", val_str(row && row->variant ? row->variant : ""));
    value_map_builder_put(map, "size", val_int((int64_t)file.file_size));
    // The mask keeps the index within the four names: kind 2 gives "ppc", and 5 would wrap to 1,
    // "mac68k".
    value_map_builder_put(map, "kind", val_str(kind_names[file.info.kind & 3]));
    value_map_builder_put(map, "id", val_str(file.info.id));
    value_map_builder_put(map, "intact", val_bool(file.info.intact));
    value_map_builder_put(map, "reason", val_str(file.info.reason));
    value_map_builder_put(map, "lisa_chip", val_str(chip_names[file.lisa_chip % 3]));
    value_map_builder_put(map, "expected_name", val_str(expected ? expected->name : ""));
    value_map_builder_put(map, "expected_size", val_int(expected ? (int64_t)expected->size : 0));
    *out = value_map_builder_finish(map);
    // Building errors are looked for once, here. The failed value is freed before out is
    // overwritten.
    if (out->kind == VK_ERROR) {
        value_free(out);
        *out = val_error("rom.identify: out of memory");
    }
}

const obj_arg_t identify_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Path of the ROM file"},
};

const char *const identify_examples[] = {"rom.identify /opfs/roms/mac68k.rom", nullptr};

const obj_member_t rom_members[] = {
    {.kind = OBJ_MEMBER_ATTR,
     .name = "path",
     .doc = "Path of the ROM the machine was built with",
     .value_kind = VK_STRING,
     .presentation = VF_PATH,
     .getter = get_path},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "loaded",
     .doc = "Whether a ROM is loaded",
     .value_kind = VK_BOOL,
     .getter = get_loaded},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "id",
     .doc = "Identity text of the loaded ROM",
     .value_kind = VK_STRING,
     .getter = get_id},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "intact",
     .doc = "Whether the loaded ROM's checksums verify",
     .value_kind = VK_BOOL,
     .getter = get_intact},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "size",
     .doc = "ROM size in bytes",
     .value_kind = VK_UINT,
     .width = 4,
     .getter = get_size},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "name",
     .doc = "Name of the loaded ROM when it is known",
     .value_kind = VK_STRING,
     .getter = get_name},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "identify",
     .doc = "Identify a ROM file: kind, identity, checksums and the models it boots",
     .examples = identify_examples,
     .args = identify_args,
     .nargs = 1,
     .result_kind = VK_MAP,
     .fn = identify,
     .result_doc = "recognised, supported, compatible, name, variant, size, kind, id, intact, "
                   "reason, lisa_chip, expected_name, expected_size"},
};

const obj_class_t rom_class = {.name = "rom",
                               .members = rom_members,
                               .count = sizeof rom_members / sizeof rom_members[0],
                               .doc = "The running machine's boot ROM"};

obj_node_t *rom_node;

}  // namespace

bool rom_memory_identify(memory_t *map, rom_info_t *info, const rom_known_t **known)
{
    *info = {};
    *known = nullptr;
    // The outputs are already cleared here, so a map without ROM data leaves zeroed info and a
    // null row; get_name and get_id rely on that, as they don't test loaded.
    const uint8_t *data = memory_rom_ptr(map);
    uint32_t size = memory_rom_size(map);
    if (!data || size == 0)
        return false;
    *known = rom_lookup_known(data, size, info);
    return true;
}

obj_node_t *rom_node_create(obj_node_t *machine)
{
    // Only the first successful call uses machine; later calls return the same node whatever
    // parent they pass. A failed creation leaves null, so the next call tries again.
    if (!rom_node)
        rom_node = obj_new_child(machine, &rom_class, nullptr, "rom", "ROM", 30);
    return rom_node;
}

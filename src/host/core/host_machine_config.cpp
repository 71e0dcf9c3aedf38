/*
 * Finds a ROM and model for a core's options and turns them into a running machine.
 * core_load_config searches the folders, core_machine_request adds the memory, card and display
 * options, and core_create_machine picks card, mode and monitor before it boots. It tries
 * machine_boot_resolve first and falls back to boot_own_path only when that refuses and the ROM is
 * not a known one. core_display_fault checks the same request with the same card helpers but
 * creates nothing. The active monitor name and sense are shared file state, rewritten by each
 * creation that gets far enough and guarded by no lock here.
 */
#include "host/core/host_machine_config.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/config/card_registry.h"
#include "core/config/machine_boot.h"
#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/config/monitor_table.h"
#include "core/config/rom.h"
#include "core/network/atalk_control.h"
#include "core/object/json.h"
#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/pci/prom.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "host/core/core_av.h"
#include "host/core/core_registry.h"
#include "host/core/core_text.h"
#include "host/core/host_path.h"
#include "host/host_config.h"
#include "host/host_rom_dir.h"

namespace {

// Empty until the first machine is made. core_active_monitor returns this buffer itself, so a
// caller holding the pointer sees the text change at the next creation. Names are cut to 31
// characters.
char active_monitor[32];
// Stays -1 after a boot through machine_boot_resolve; only boot_own_path stores the sense of the
// configuration it built.
int32_t active_sense = -1;

// Both tables are indexed by core index, so their rows must keep the order Lisa, 68k, PowerPC. A
// row of kKnownNames has room for five names, because the loop that reads it stops at the closing
// nullptr.
constexpr int32_t kCoreFamily[CORE_COUNT] = {ROM_FAMILY_LISA, ROM_FAMILY_68K, ROM_FAMILY_PPC};
const char *const kKnownNames[CORE_COUNT][6] = {
    {"lisa2.rom", "macxl.rom", "lisa.rom", nullptr},
    {"mac68k.rom", "mac_se30.rom", "mac_plus.rom", "mac_iici.rom", "mac_quadra.rom", nullptr},
    {"macppc.rom", "pmg3.rom", "pm8500.rom", "pm6100.rom", nullptr},
};
// Upper bound on the names kept in each list for the error text; further finds are left out
// without a mark.
constexpr size_t kListMax = 4;

const char *family_name(int32_t family)
{
    switch (family) {
    case ROM_FAMILY_68K:
        return "Mac 68k";
    case ROM_FAMILY_PPC:
        return "Power Mac";
    case ROM_FAMILY_LISA:
        return "Apple Lisa";
    default:
        return "unknown";
    }
}

bool has(const char *s)
{
    return s && *s;
}

bool is_auto(const std::string &model)
{
    return model.empty() || model == "auto";
}

// Regular files below folder, its own entries at depth 0, at most 3 deep;
// hidden entries and "__MACOSX" are neither visited nor entered.
void walk(const std::string &folder, int depth, const std::function<bool(const std::string &)> &fn,
          bool *stop)
{
    // A folder that cannot be opened counts as empty. Entries come in the order readdir gives
    // them, so with several suitable ROMs in one folder that order decides which is found first.
    DIR *d = ::opendir(folder.c_str());
    if (!d)
        return;
    while (struct dirent *e = ::readdir(d)) {
        // Tested before each entry, so a hit in a subfolder ends the loop at every level above it
        // while each level still reaches its own closedir.
        if (*stop)
            break;
        if (e->d_name[0] == '.' || std::strcmp(e->d_name, "__MACOSX") == 0)
            continue;
        std::string child = host_path_join(folder, e->d_name);
        // The starting folder is depth 0, so root/a/b/c/x.rom is still reached and a file one
        // folder deeper is not.
        if (host_is_dir(child)) {
            if (depth < 3)
                walk(child, depth + 1, fn, stop);
        } else if (host_is_file(child) && fn(child)) {
            *stop = true;
        }
    }
    ::closedir(d);
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = ascii_lower(c);
    return s;
}

bool archive_extension(const std::string &path)
{
    static const char *const kArchives[] = {"7z", "zip", "rar", "tar", "gz",  "tgz", "bz2",
                                            "xz", "lzh", "lha", "sit", "hqx", "cpt", "cab"};
    // A dot before the last slash belongs to a folder name: "/roms.zip/boot" has no extension,
    // while "x.tar.gz" gives "gz".
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string e = lower(path.substr(dot + 1));
    for (const char *a : kArchives)
        if (e == a)
            return true;
    return false;
}

std::string joined_list(const std::vector<std::string> &list)
{
    std::string s;
    for (size_t i = 0; i < list.size(); i++)
        s += (i ? ", " : "") + list[i];
    return s;
}

bool probe_lists(const rom_probe_t &p, const std::string &model)
{
    for (int i = 0; i < p.model_count; i++)
        if (model == p.models[i])
            return true;
    return false;
}

const char *first_valid_model(const rom_probe_t &p, uint32_t core)
{
    // The ROM's own list order decides, and models the core does not offer are passed over.
    for (int i = 0; i < p.model_count; i++)
        if (core_model_is_choice(p.models[i], core))
            return p.models[i];
    return nullptr;
}

// An explicit model when it is one of the core's, else the default.
std::string model_or_default(const std::string &option, uint32_t core)
{
    if (!is_auto(option) && core_model_is_choice(option.c_str(), core))
        return option;
    return core_default_model(core);
}

}  // namespace

// ---- ROM files -------------------------------------------------------------------

void core_offer_rom_dir(const char *folder)
{
    if (!has(folder))
        return;
    // Files ending in .rom go through both scans, since the extension alone does not tell a
    // declaration ROM from a PROM.
    vrom_scan_dir(folder, ".vrom");
    vrom_scan_dir(folder, ".rom");
    prom_scan_dir(folder, ".prom");
    prom_scan_dir(folder, ".rom");
}

int rom_probe(const char *path, rom_probe_t *probe)
{
    // Cleared before anything can fail: the folder walk in core_load_config reads the name even
    // when the probe returned -1, and must find an empty string there.
    std::memset(probe, 0, sizeof *probe);
    rom_file_info_t info;
    if (!has(path) || rom_identify_file(path, &info) != 0)
        return -1;
    // Only kinds 1 to 3 are taken over as a family; for any other kind the family stays 0.
    if (info.info.kind >= 1 && info.info.kind <= 3)
        probe->family = (int32_t)info.info.kind;
    probe->lisa_chip = (int32_t)info.lisa_chip;
    probe->file_size = info.file_size;
    probe->known = info.known != nullptr;
    probe->has_models = info.known && rom_known_has_models(info.known);
    probe->recognised = info.info.kind != ROM_KIND_NONE;
    std::snprintf(probe->id, sizeof probe->id, "%s", info.info.id);
    std::snprintf(probe->name, sizeof probe->name, "%s",
                  info.known && info.known->name ? info.known->name : "");
    // Copies at most 12 model names, each cut to 31 characters, so the result does not depend on
    // the lifetime of the ROM table.
    if (probe->has_models)
        for (const char *const *m = info.known->models; *m && probe->model_count < 12; m++)
            std::snprintf(probe->models[probe->model_count++], 32, "%s", *m);
    if (probe->model_count)
        std::snprintf(probe->first_model, sizeof probe->first_model, "%s", probe->models[0]);
    return 0;
}

// Tries four sources in turn: the rom_file option, a known ROM that suits the model option, a pair
// of Lisa chips, and last the customary file names. The three outputs are cleared first and stay
// empty when the result is false, in which case inst->last_error holds the reason. rom2 is filled
// only for a chip pair.
bool core_load_config(core_instance_t *inst, std::string *model, std::string *rom,
                      std::string *rom2)
{
    model->clear();
    rom->clear();
    rom2->clear();
    // An index out of range is treated as core 1, which keeps the table reads below within bounds.
    uint32_t core = inst->core_index < CORE_COUNT ? inst->core_index : 1;
    // Core 0 falls back to "lisa" instead of "auto", so without a model option it accepts only a
    // known ROM that lists "lisa", and not the first model any Lisa ROM offers.
    std::string option = option_get(inst, "model", core == 0 ? "lisa" : "auto");
    std::string rom_file = option_get(inst, "rom_file", "");
    const char *core_id = inst->ops && inst->ops->id ? inst->ops->id : "vurar_are";

    std::vector<std::string> folders;
    auto add = [&](const std::string &f) {
        if (!f.empty())
            folders.push_back(f);
    };
    // The order of adding is the search priority: the system folder, the shared folder beside it,
    // the extra ROM folder, then the content path when it is a folder.
    add(inst->system_dir);
    if (!inst->system_dir.empty() && !host_path_parent(inst->system_dir).empty())
        add(host_path_join(host_path_parent(inst->system_dir), "tovalune_shared"));
    add(inst->extra_rom_dir);
    if (host_is_dir(inst->content_path))
        add(inst->content_path);

    // An explicit file wins whatever it holds.
    if (!rom_file.empty()) {
        // An absolute name is tried alone, a relative one under each folder in order. When none of
        // the candidates exists, the search goes on with the scan below instead of failing.
        std::vector<std::string> candidates;
        if (rom_file[0] == '/')
            candidates.push_back(rom_file);
        else
            for (const std::string &f : folders)
                candidates.push_back(host_path_join(f, rom_file));
        for (const std::string &c : candidates) {
            if (!host_is_file(c))
                continue;
            rom_probe_t p;
            bool listed = rom_probe(c.c_str(), &p) == 0 && p.known && p.has_models;
            // With a known ROM that has a model list, an explicit option is taken as it stands,
            // even if the ROM does not list it. For any other file the option must be one of the
            // core's choices, or the default model replaces it.
            if (listed && is_auto(option)) {
                const char *first = p.model_count ? p.models[0] : nullptr;
                *model =
                    first && core_model_is_choice(first, core) ? first : core_default_model(core);
            } else if (listed) {
                *model = option;
            } else {
                *model = model_or_default(option, core);
            }
            *rom = c;
            return true;
        }
    }

    std::vector<std::string> incompatible, unsupported, archives, other_family;
    std::string chip[2];
    int scanned = 0;
    bool found = false;
    for (size_t fi = 0; fi < folders.size() && !found; fi++) {
        if (!host_is_dir(folders[fi]))
            continue;
        // Only the first two entries of the folder list feed the file count and the lists of the
        // error text. Later folders can still supply a ROM or a chip.
        bool noted_folder = fi < 2;
        bool stop = false;
        walk(
            folders[fi], 0,
            [&](const std::string &path) {
                size_t slash = path.find_last_of('/');
                if (path[slash == std::string::npos ? 0 : slash + 1] == '.')
                    return false;
                rom_probe_t p;
                bool ok = rom_probe(path.c_str(), &p) == 0;
                if (noted_folder)
                    scanned++;
                // The family must match before models are compared. With "auto" the first listed
                // model the core offers is taken; otherwise the ROM must list the chosen model.
                if (ok && p.known && p.has_models && p.family == kCoreFamily[core]) {
                    if (is_auto(option)) {
                        if (const char *m = first_valid_model(p, core)) {
                            *model = m;
                            *rom = path;
                            // The returned true stops the walk, and found itself ends the loop
                            // over the folders.
                            return found = true;
                        }
                    } else if (probe_lists(p, option)) {
                        *model = option;
                        *rom = path;
                        return found = true;
                    }
                }
                // Remembers the first file of each chip kind across all folders. The pair is
                // judged only after the whole scan, so a complete ROM in a later folder wins over
                // two chips found earlier.
                if (core == 0 && ok && (p.lisa_chip == 1 || p.lisa_chip == 2) &&
                    chip[p.lisa_chip - 1].empty())
                    chip[p.lisa_chip - 1] = path;
                if (!noted_folder)
                    return false;
                auto note = [](std::vector<std::string> &list, const std::string &text) {
                    if (list.size() < kListMax)
                        list.push_back(text);
                };
                std::string name = p.name[0] ? p.name : path;
                // A ROM of the right family gets here only when no model matched. It is noted as
                // incompatible for an explicit model alone, since the message advises switching to
                // Automatic.
                if (ok && p.known && p.has_models && p.family == kCoreFamily[core]) {
                    if (!is_auto(option))
                        note(incompatible, name);
                } else if (ok && p.known && p.has_models) {
                    note(other_family, std::string(p.name) + " [" + family_name(p.family) + "]");
                } else if (ok && p.known) {
                    note(unsupported,
                         p.id[0] ? std::string(p.name) + " (" + p.id + ")" : std::string(p.name));
                } else if (archive_extension(path)) {
                    note(archives, path);
                }
                // False keeps the walk going, as the file was only noted.
                return false;
            },
            &stop);
    }
    if (found)
        return true;
    // The two chips may come from different folders. Chip kind 1 goes to rom and kind 2 to rom2,
    // the order in which core_create_machine passes them to rom_read_lisa_pair.
    if (!chip[0].empty() && !chip[1].empty()) {
        *model = is_auto(option) ? "lisa" : option;
        *rom = chip[0];
        *rom2 = chip[1];
        return true;
    }
    // Last resort: the file name alone decides and the contents are not looked at. Folders form
    // the outer loop, so any customary name in an earlier folder wins over a better placed name in
    // a later one.
    for (const std::string &f : folders)
        for (const char *const *n = kKnownNames[core]; *n; n++)
            if (host_is_file(host_path_join(f, *n))) {
                *model = model_or_default(option, core);
                *rom = host_path_join(f, *n);
                return true;
            }

    std::string detail;
    // The first condition that holds supplies the whole explanation, so a ROM of the right family
    // with the wrong model hides any archives or foreign ROMs that were found as well.
    if (!incompatible.empty())
        detail = "Found " + joined_list(incompatible) +
                 ", which is incompatible with selected model '" + option +
                 "'. Switch Machine Model to Automatic or link a matching ROM.";
    else if (!unsupported.empty())
        detail = "Found unsupported Apple ROM(s): " + joined_list(unsupported) +
                 ". Import a supported model ROM (for Mac 68k color games, Quadra 650/800 "
                 "f1acad13 is recommended).";
    else if (!archives.empty())
        detail = "Found compressed archive(s): " + joined_list(archives) +
                 ". Extract the raw .rom binary or re-import through Emulation Resources.";
    else if (!other_family.empty())
        detail = "Found ROM(s) for a different Apple family: " + joined_list(other_family) + ".";
    else if (core == 0 && (chip[0].empty() != chip[1].empty()))
        detail = "Found only one chip of a 2-chip Lisa/XL boot ROM pair; import both high and "
                 "low chips or a combined 16 KB ROM.";
    else if (scanned == 0)
        detail = "No ROM files are installed in Emulation Resources yet.";
    else
        detail = "Scanned " + std::to_string(scanned) +
                 " file(s) but none matched a supported Apple ROM checksum.";
    inst->last_error =
        std::string("No compatible ROM found in system_dir for ") + core_id + ". " + detail;
    return false;
}

// Gives the size in kilobytes, with 0 meaning no choice: "8M" gives 8192, "4096" and "4096K" give
// 4096, and "auto", "0" or text without leading digits give 0.
uint32_t core_ram_option_kb(const char *text)
{
    if (!has(text) || std::strcmp(text, "auto") == 0)
        return 0;
    std::string s = lower(text);
    char *end = nullptr;
    unsigned long long n = std::strtoull(s.c_str(), &end, 10);
    if (end == s.c_str() || n == 0)
        return 0;
    // Only the character right after the digits counts, already in lower case, so "8m" and "8MB"
    // are equal. Without an m the number is taken as kilobytes.
    if (*end == 'm')
        n *= 1024;
    return n > UINT32_MAX ? 0 : (uint32_t)n;
}

machine_request_t core_machine_request(const core_instance_t *inst, const std::string &model,
                                       const std::string &rom, const std::string &rom2,
                                       bool appletalk)
{
    // The request borrows text: rom2 points into the caller's string, and the card fields point
    // into the instance's options. Both must stay alive and unchanged for as long as the request
    // is used.
    machine_request_t r;
    r.model_id = model;
    r.ram_kb = core_ram_option_kb(option_get(inst, "ram_size", "auto"));
    r.rom = rom;
    r.rom2 = rom2.empty() ? nullptr : rom2.c_str();
    // The same video_card option feeds the NuBus field on core 1 and the PCI field on core 2. Core
    // 0 sets neither, so no card is asked for there.
    if (inst->core_index == 1) {
        r.video_card = option_get(inst, "video_card", "auto");
    } else if (inst->core_index == 2) {
        r.pci_card = option_get(inst, "video_card", "auto");
        r.pci_card2 = option_get(inst, "pci_addon_card", "none");
    }
    r.display_mode = option_get(inst, "display_mode", "auto");
    r.color_depth = option_get(inst, "color_depth", "auto");
    r.appletalk = appletalk ? 1 : 0;
    // A second drive is requested only when something is mounted in bay "fdd1"; otherwise the
    // request keeps its default drive count.
    for (const bay_state_t &b : inst->bays)
        if (b.id == "fdd1" && b.mounted && !b.path.empty())
            r.floppy_drives = 2;
    return r;
}

// ---- Helpers of the machine creation ----------------------------------------------

bool rom_lists_model(const char *path, const char *model)
{
    rom_file_info_t info;
    if (!has(path) || rom_identify_file(path, &info) != 0)
        return false;
    // A readable file that is not in the ROM table counts as suiting every model, while a known
    // ROM without a model list suits none.
    if (!info.known)
        return true;
    for (const char *const *m = info.known->models; m && *m; m++)
        if (model && std::strcmp(*m, model) == 0)
            return true;
    return false;
}

// "builtin" passes this test, so the functions that choose a display card compare for it
// separately.
bool is_real_choice(const char *text)
{
    return has(text) && std::strcmp(text, "auto") != 0 && std::strcmp(text, "none") != 0;
}

namespace {

struct card_alias_t {
    const char *alias, *id;
};

// The id a short name stands for; other names unchanged, NULL for none.
const char *card_alias(const char *id, const card_alias_t *table, size_t count)
{
    // Returns either a table entry or the argument itself, so an unchanged name lives only as long
    // as the caller's text.
    if (!has(id))
        return nullptr;
    for (size_t i = 0; i < count; i++)
        if (std::strcmp(id, table[i].alias) == 0)
            return table[i].id;
    return id;
}

}  // namespace

const char *nubus_card_alias(const char *id)
{
    static const card_alias_t kAliases[] = {
        {"824", "mdc_8_24"}, {"24ac", "display_card_24ac"}, {"toby", "mac_ii_video_card"}};
    // The count is written by hand and must grow with the table, or a new row is never looked at;
    // the same holds for the PCI table below.
    return card_alias(id, kAliases, 3);
}

const char *pci_card_alias(const char *id)
{
    static const card_alias_t kAliases[] = {{"mach64", "mach64_gx"}, {"ragepro", "ati_rage_pro"}};
    return card_alias(id, kAliases, 2);
}

// Applies only to models whose built-in video works like a card. It gives the mode table of the
// first built-in NuBus card that lists modes, then of the first PCI slot that is not open, and
// NULL when neither has one. Slot tables end at slot number 0.
const monitor_info_t *model_card_modes(const machine_model_t *model)
{
    if (!model || !model->video || !model->video->card_style)
        return nullptr;
    for (const model_nubus_slot_t *s = model->nubus_slots; s && s->slot; s++)
        if (s->kind == MODEL_NUBUS_BUILTIN) {
            const monitor_info_t *m =
                nubus_card_mode_table(nubus_card_lookup(s->builtin_card), false);
            if (m && m->id)
                return m;
        }
    for (const model_pci_slot_t *s = model->pci_slots; s && s->slot; s++)
        if (s->kind != MODEL_PCI_OPEN) {
            const pci_card_desc_t *c = pci_card_find(s->builtin_card);
            const monitor_info_t *m = c ? pci_card_monitors(c) : nullptr;
            if (m && m->id)
                return m;
        }
    return nullptr;
}

// Writes a name such as "<id>_8bpp" for the row that fits. With a size, the row must match it
// exactly; with only a depth, the first row of the table is used. False means that no row was
// found and leaves name empty.
bool card_mode_pick(const monitor_info_t *modes, uint32_t width, uint32_t height, int depth,
                    char *name, size_t size)
{
    if (name && size)
        name[0] = 0;
    if (!modes || !name || !size)
        return false;
    const monitor_info_t *row = nullptr;
    if (width && height) {
        for (const monitor_info_t *m = modes; m->id && !row; m++)
            if (m->width == width && m->height == height)
                row = m;
    } else if (depth > 0 && modes->id) {
        row = modes;
    }
    if (!row)
        return false;
    // A row without a depth list still counts as found, but name stays empty, so callers must also
    // cope with true and no mode name.
    if (!row->depths || !row->depths[0])
        return true;
    // An exact depth comes first, then 24 and 32 stand in for each other, then the first depth
    // listed. For a row with depths 1, 8 and 32, asking 24 gives 32, asking 16 gives 1, and no
    // depth (0) also gives 1.
    int chosen = 0;
    for (const uint32_t *d = row->depths; *d && !chosen; d++)
        if ((int)*d == depth)
            chosen = depth;
    for (const uint32_t *d = row->depths; *d && !chosen && (depth == 24 || depth == 32); d++)
        if (*d == 24 || *d == 32)
            chosen = (int)*d;
    if (!chosen)
        chosen = (int)row->depths[0];
    std::snprintf(name, size, "%s_%dbpp", row->id, chosen);
    return true;
}

const char *builtin_monitor_for_size(const machine_model_t *model, uint32_t width, uint32_t height)
{
    // When the model has a card mode table, that table alone decides; a size missing from it gives
    // NULL without trying the enumeration below.
    if (const monitor_info_t *modes = model_card_modes(model)) {
        for (const monitor_info_t *m = modes; m->id; m++)
            if (m->width == width && m->height == height)
                return m->id;
        return nullptr;
    }
    if (!model || !model->video || !model->video->enumerate)
        return nullptr;
    // Enumeration ends when the callback returns false or after 32 entries. An id that
    // monitor_lookup does not know is skipped.
    for (int i = 0; i < 32; i++) {
        const char *id = nullptr;
        uint8_t sense = 0;
        if (!model->video->enumerate(i, &id, &sense))
            break;
        const monitor_record_t *r = monitor_lookup(id);
        if (r && r->width == width && r->height == height)
            return id;
    }
    return nullptr;
}

void builtin_video_set_mode(const model_video_t *video, machine_config_t *config, uint32_t width,
                            uint32_t height, int depth)
{
    // A startup mode already present in the configuration is left alone, as are models without
    // startup modes.
    if (!video || !video->startup_modes || !config || config->startup_mode_slot)
        return;
    for (const model_video_mode_t *m = video->startup_modes; m->monitor; m++) {
        // With no size given every row passes, so the first row that offers the depth is used.
        if ((width || height) && (m->width != width || m->height != height))
            continue;
        for (int i = 0; i < 7 && m->depths[i].depth; i++) {
            int d = m->depths[i].depth;
            bool fits = d == depth || ((depth == 24 || depth == 32) && (d == 24 || d == 32));
            if (!fits)
                continue;
            // The row's parameters are copied first and byte 2 is then replaced by the code of the
            // chosen depth. In the other order the copy would overwrite that code.
            config->startup_mode_slot = video->startup_mode_slot;
            std::memcpy(config->startup_mode, m->slot_params, sizeof config->startup_mode);
            config->startup_mode[2] = m->depths[i].code;
            return;
        }
    }
}

const char *core_active_monitor(void)
{
    return active_monitor;
}

int32_t core_active_monitor_sense(void)
{
    return active_sense;
}

// ---- Machine creation --------------------------------------------------------------

namespace {

// Collects what choose_nubus and choose_pci decide. core_create_machine puts pointers to these
// strings and to the mode buffer into the boot request, so the object must outlive the boot calls.
struct card_choice_t {
    const char *video_card = nullptr;  // the NuBus card asked for
    const char *pci_card = nullptr;    // the `pci_card` argument
    std::string slots;                 // the `slots` argument
    std::string monitor;               // the `monitor` argument
    char mode[64] = "";                // the mode name picked on a card
    // True as soon as a PCI display card is asked for, even when the catalogue has no such card.
    bool pci_counted = false;
    std::string document;  // cards and displays members of the `config` document
};

uint32_t nearest_ram(const machine_model_t *model, uint32_t kb)
{
    // 0 means that the model's default memory applies, either because nothing was asked or because
    // the model lists no sizes.
    if (!kb || !model->ram_choices || !model->ram_choices[0])
        return 0;
    uint32_t best = model->ram_choices[0];
    for (const uint32_t *r = model->ram_choices; *r; r++) {
        if (*r == kb)
            return kb;
        // The subtraction is ordered by size because the values are unsigned. On a tie the larger
        // size wins: with choices 1024, 2048 and 4096, asking 3072 is 1024 away from both upper
        // ones and gives 4096.
        uint32_t d = *r > kb ? *r - kb : kb - *r, db = best > kb ? best - kb : kb - best;
        if (d < db || (d == db && *r > best))
            best = *r;
    }
    return best;
}

// The size and depth the display_mode and color_depth options ask for; 0
// where they ask for none (auto, or what is no size or depth).
void display_asked(const machine_request_t *request, uint32_t *w, uint32_t *h, int *depth)
{
    // Width and height end up both set or both 0, which lets callers test the width alone.
    // "640x480" gives 640 and 480, while "640" reads one number and gives no size.
    unsigned long width = 0, height = 0;
    const std::string &dm = request->display_mode;
    if (!dm.empty() && dm != "auto" && dm != "none" &&
        (std::sscanf(dm.c_str(), "%lux%lu", &width, &height) != 2 || !width || !height ||
         width > UINT32_MAX || height > UINT32_MAX))
        width = height = 0;
    *w = (uint32_t)width;
    *h = (uint32_t)height;
    *depth = 0;
    const std::string &cd = request->color_depth;
    if (!cd.empty() && cd != "auto" && cd != "none") {
        // atoi reads the leading digits only, and a number that is no listed depth, such as 256,
        // leaves the depth at 0.
        int d = std::atoi(cd.c_str());
        if (d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32)
            *depth = d;
    }
}

// The other Lisa, whose own screen the size is, for a Lisa or a Mac XL
// named with it; NULL otherwise.
const char *lisa_of_size(const std::string &model, uint32_t w, uint32_t h)
{
    if (model == "lisa" && w == 608 && h == 431)
        return "macxl";
    if (model == "macxl" && w == 720 && h == 364)
        return "lisa";
    return nullptr;
}

// Whether the built-in video takes a monitor of the size asked for.
bool builtin_takes_sizes(const machine_model_t *model)
{
    return model->video && (model->video->sense_lookup || model_card_modes(model) != nullptr);
}

// The NuBus card that shows the picture: the one asked for (the slots'
// default card where it is none the catalogue knows), or the default card of
// a model without built-in video; NULL for the built-in video. *asked is
// the card asked for (NULL when none is).
const nubus_card_desc_t *nubus_display_card(const machine_model_t *model,
                                            const machine_request_t *req, const char **asked)
{
    *asked = nullptr;
    if (!model->nubus_slots || !model->nubus_slots->slot)
        return nullptr;
    const nubus_card_desc_t *card = nullptr;
    if (is_real_choice(req->video_card) && std::strcmp(req->video_card, "builtin") != 0) {
        *asked = nubus_card_alias(req->video_card);
        card = nubus_card_lookup(*asked);
    }
    // An asked card that the catalogue lacks is replaced by the first slot default only for
    // choosing a mode; *asked keeps the requested name, which is what the boot request receives.
    if ((*asked && !card) || (!*asked && !model->video)) {
        for (const model_nubus_slot_t *s = model->nubus_slots; s->slot; s++)
            if (s->default_card) {
                card = nubus_card_lookup(s->default_card);
                break;
            }
    }
    return card;
}

// The PCI display card asked for; NULL for the built-in video.
const char *pci_display_card(const machine_model_t *model, const machine_request_t *req)
{
    if (!model->pci_slots || !model->pci_slots->slot || !is_real_choice(req->pci_card) ||
        std::strcmp(req->pci_card, "builtin") == 0)
        return nullptr;
    return pci_card_alias(req->pci_card);
}

void choose_nubus(const machine_model_t *model, const machine_request_t *req, bool builtin_usable,
                  uint32_t w, uint32_t h, int depth, card_choice_t *c)
{
    const nubus_card_desc_t *card = nubus_display_card(model, req, &c->video_card);
    // Asking for a card turns the built-in monitor off where the built-in video takes sizes. A
    // default card, which nobody asked for, leaves the monitor choice open.
    if (c->video_card && builtin_usable)
        c->monitor = "none";
    // Without a size or depth the mode stays empty and no mode name is passed on.
    if (card && (depth || (w && h)))
        card_mode_pick(nubus_card_mode_table(card, false), w, h, depth, c->mode, sizeof c->mode);
}

void choose_pci(const machine_model_t *model, const machine_request_t *req, bool builtin_usable,
                uint32_t w, uint32_t h, int depth, card_choice_t *c)
{
    if (!model->pci_slots || !model->pci_slots->slot)
        return;
    const char *card = pci_display_card(model, req), *card2 = nullptr;
    if (is_real_choice(req->pci_card2))
        card2 = pci_card_alias(req->pci_card2);
    c->pci_counted = card != nullptr;
    const monitor_info_t *picked = nullptr;
    if (const pci_card_desc_t *entry = card ? pci_card_find(card) : nullptr) {
        const monitor_info_t *modes = pci_card_monitors(entry);
        // Finds the table row again from the mode name, which is the row id, an underscore and the
        // depth. The underscore is checked so that an id "m1" does not match "m12_8bpp". An empty
        // mode name matches no row and leaves picked NULL.
        if ((depth || (w && h)) && card_mode_pick(modes, w, h, depth, c->mode, sizeof c->mode))
            for (const monitor_info_t *m = modes; m && m->id && !picked; m++)
                if (std::strncmp(c->mode, m->id, std::strlen(m->id)) == 0 &&
                    c->mode[std::strlen(m->id)] == '_')
                    picked = m;
        if (modes && modes->id && builtin_usable)
            c->monitor = "none";
    }
    int first = 0, second = 0;
    for (const model_pci_slot_t *s = model->pci_slots; s->slot; s++)
        if (s->kind == MODEL_PCI_OPEN) {
            if (!first)
                first = (int)s->slot;
            else if (!second)
                second = (int)s->slot;
        }
    // A model without open slots falls back to its first slot number, and with fewer than two open
    // slots the second card gets the number after the first.
    if (!first)
        first = (int)model->pci_slots->slot;
    if (!second)
        second = first + 1;
    char text[256];
    // A PCI display card takes no mode: it senses the monitor it is
    // connected to, so the mode picked is the monitor it gets (the other
    // displays none). Card ids written into the document are the catalogue's.
    if (picked && picked->monitor && (!card2 || pci_card_find(card2))) {
        // The text has no outer braces, since core_create_machine places it inside the document
        // after the options member. With slot 13 it begins with a cards list naming "pci_13" and
        // ends with a displays entry for the same slot.
        std::snprintf(text, sizeof text, "\"cards\":[{\"slot\":\"pci_%d\",\"card\":\"%s\"}", first,
                      card);
        c->document = text;
        if (card2) {
            std::snprintf(text, sizeof text, ",{\"slot\":\"pci_%d\",\"card\":\"%s\"}", second,
                          card2);
            c->document += text;
        }
        std::snprintf(text, sizeof text, "],\"displays\":{\"pci_%d\":{\"monitor\":\"%s\"}}", first,
                      picked->monitor);
        c->document += text;
        // Drops a "none" set above: the document names the monitor now, so no separate monitor
        // argument is passed.
        c->monitor.clear();
    } else if (card && card2) {
        // Two cards need the slots argument, for example "13=a;14=b". A single card, whether
        // display or add-on, goes through the pci_card argument.
        std::snprintf(text, sizeof text, "%d=%s;%d=%s", first, card, second, card2);
        c->slots = text;
    } else if (card) {
        c->pci_card = card;
    } else if (card2) {
        c->pci_card = card2;
    }
}

void set_active_monitor(const char *first, const char *second, const char *third, int32_t sense)
{
    // The first text that is not empty wins, so a monitor name takes precedence over a mode name,
    // and "default" stands when there is neither.
    const char *name = has(first) ? first : has(second) ? second : has(third) ? third : "default";
    std::snprintf(active_monitor, sizeof active_monitor, "%s", name);
    active_sense = sense;
}

// The machine.boot refusal of an unknown ROM: the configuration built the
// same way and the machine created from it directly.
int boot_own_path(const machine_model_t *model, const machine_boot_request_t *req,
                  const machine_request_t *request, bool asked_card, uint32_t w, uint32_t h,
                  int depth, uint8_t *bytes, size_t size, char *message, size_t msize)
{
    // This function owns bytes from the start and frees the buffer on every path, so the caller
    // must not touch it afterwards. The image is fitted to the model's ROM size: a shorter one is
    // padded with zeros at the end, a longer one is cut.
    if (model->rom_size && size != model->rom_size) {
        uint8_t *sized = static_cast<uint8_t *>(std::calloc(1, model->rom_size));
        if (!sized) {
            std::free(bytes);
            std::snprintf(message, msize, "out of memory allocating ROM buffer");
            return -1;
        }
        std::memcpy(sized, bytes, size < model->rom_size ? size : model->rom_size);
        std::free(bytes);
        bytes = sized;
        size = model->rom_size;
    }
    host_offer_rom_dir(request->rom.c_str());
    value_t doc = val_none();
    // The parse result is ignored on purpose of the check below: anything that is not a map is
    // passed as NULL, and the configuration is then built without a document.
    if (has(req->config))
        (void)json_parse(req->config, &doc, nullptr, 0);
    machine_config_t *config = static_cast<machine_config_t *>(std::malloc(sizeof *config));
    if (!config) {
        std::free(bytes);
        value_free(&doc);
        std::snprintf(message, msize, "config resolve failed");
        return -1;
    }
    machine_config_empty(config);
    value_t e = machine_config_build(model, doc.kind == VK_MAP ? &doc : nullptr, req, config);
    value_free(&doc);
    // VK_NONE means success. The error text is copied into message before value_free releases the
    // value it was read from.
    if (e.kind != VK_NONE) {
        const char *text = value_text(&e);
        std::snprintf(message, msize, "%s", has(text) ? text : "config resolve failed");
        value_free(&e);
        std::free(config);
        std::free(bytes);
        return -1;
    }
    // Has to run before system_create, because it only writes into the configuration. With a card
    // asked for, the depth belongs to the card and the built-in video is left as it is.
    if (!asked_card && depth)
        builtin_video_set_mode(model->video, config, w, h, depth);
    set_active_monitor(config->builtin_monitor, req->monitor, req->video_mode,
                       config->builtin_sense);
    // The ROM bytes and the configuration stay alive through system_create and are released right
    // after it, whether or not it succeeded, so nothing further down may use them.
    config->rom.data = bytes;
    config->rom.size = size;
    config->rom.path = request->rom.c_str();
    config_t *machine = system_create(model, config, nullptr);
    std::free(bytes);
    std::free(config);
    if (!machine) {
        std::snprintf(message, msize, "system_create failed for %s", model->id);
        return -1;
    }
    system_boot(machine, false, &host_config()->pacing);
    return 0;
}

}  // namespace

// Returns 0 with an empty message, or -1 with the reason in message. The boot request built here
// points into the caller's request and into local strings, so those locals must keep their
// contents until both boot attempts are over.
int core_create_machine(const machine_request_t *request, char *message, size_t size)
{
    if (!request || request->model_id.empty() || request->rom.empty()) {
        std::snprintf(message, size, "missing model_id or rom_path");
        return -1;
    }
    uint32_t w = 0, h = 0;
    int depth = 0;
    display_asked(request, &w, &h, &depth);
    std::string model_id = request->model_id;
    // The model changes only when the ROM permits it: a known ROM must list the other model, while
    // a readable unknown one passes. A "lisa" asked to show 608x431 thus becomes "macxl", or stays
    // "lisa" when the ROM does not allow the change.
    if (const char *other = lisa_of_size(model_id, w, h)) {
        rom_file_info_t info;
        if (std::strcmp(other, "macxl") == 0
                ? rom_identify_file(request->rom.c_str(), &info) == 0 &&
                      (!info.known || rom_lists_model(request->rom.c_str(), "macxl"))
                : rom_lists_model(request->rom.c_str(), "lisa"))
            model_id = other;
    }
    const machine_model_t *model = machine_model_find(model_id.c_str());
    if (!model) {
        std::snprintf(message, size, "unknown model '%s'", model_id.c_str());
        return -1;
    }
    // Runs only after the model is known to exist, so a request refused above leaves the inputs as
    // they were.
    core_inputs_clear();

    bool builtin_usable = builtin_takes_sizes(model);
    card_choice_t c;
    choose_nubus(model, request, builtin_usable, w, h, depth, &c);
    choose_pci(model, request, builtin_usable, w, h, depth, &c);
    // The size picks a built-in monitor only when no card was asked for and nothing has set the
    // monitor yet. A size that no built-in monitor has leaves it empty.
    if (c.monitor.empty() && !c.video_card && w && h && builtin_usable &&
        !(c.pci_counted && is_real_choice(request->pci_card)))
        if (const char *m = builtin_monitor_for_size(model, w, h))
            c.monitor = m;

    // ram may be 0 and is passed on like that. effective fills in the model's default, converted
    // from bytes to kilobytes, just for the addressing test.
    uint32_t ram = nearest_ram(model, request->ram_kb);
    uint32_t effective = ram ? ram : model->default_ram / 1024;
    // Exactly 4096 KB does not count as wide; a default of 8388608 bytes gives 8192 KB and does,
    // which adds the 32-bit addressing option on models with that kind of PRAM.
    bool wide = model->pram && model->pram->addressing == 1 && effective > 4096;
    const char *at = request->appletalk ? "active" : "inactive";
    char options[192] = "";
    if (model->appletalk && wide)
        std::snprintf(options, sizeof options,
                      "{\"options\":{\"appletalk\":\"%s\",\"addressing\":\"32\"}}", at);
    else if (model->appletalk)
        std::snprintf(options, sizeof options, "{\"options\":{\"appletalk\":\"%s\"}}", at);
    else if (wide)
        std::snprintf(options, sizeof options, "{\"options\":{\"addressing\":\"32\"}}");
    std::string document = options;
    // Cuts the closing brace off the options text, appends the card members and closes it again,
    // so both end up as members of one object. Without options the card members get braces of
    // their own.
    if (!c.document.empty())
        document = document.empty()
                       ? "{" + c.document + "}"
                       : document.substr(0, document.size() - 1) + "," + c.document + "}";

    bool nubus = model->nubus_slots && model->nubus_slots->slot;
    machine_boot_request_t req = {};
    req.model = model->id;
    req.ram_kb = ram;
    req.rom = request->rom.c_str();
    req.rom2 = request->rom2;
    req.video_card = c.video_card;
    req.video_sense = -1;
    // The mode name is passed for an asked NuBus card, or for a NuBus model without a PCI display
    // card. A mode picked for a PCI card is left out, because choose_pci has already turned it
    // into a monitor.
    req.video_mode = c.mode[0] && (c.video_card || (!c.pci_counted && nubus)) ? c.mode : nullptr;
    req.custom_mode = nullptr;  // no card of the catalogue takes custom sizes
    req.monitor = c.monitor.empty() ? nullptr : c.monitor.c_str();
    req.pci_card = c.pci_card;
    req.slots = c.slots.empty() ? nullptr : c.slots.c_str();
    req.config = document.empty() ? nullptr : document.c_str();
    req.floppy_count = (int32_t)request->floppy_drives;

    value_t error = machine_boot_resolve(&req);
    if (error.kind == VK_NONE) {
        set_active_monitor(req.monitor, c.mode, nullptr, -1);
    } else {
        const char *text = value_text(&error);
        // Stored before the fallback is tried, so that the return below for a known or unreadable
        // ROM still reports why the boot was refused.
        std::snprintf(message, size, "%s", has(text) ? text : "machine_boot_apply failed");
        value_free(&error);
        size_t rom_size = 0;
        uint8_t *bytes = request->rom2
                             ? rom_read_lisa_pair(request->rom.c_str(), request->rom2, &rom_size)
                             : rom_read_file(request->rom.c_str(), &rom_size, true);
        // The fallback is for unknown ROMs only: for a known one the refusal stands. Freeing is
        // harmless when the read failed, as free accepts NULL.
        if (!bytes || rom_lookup_known(bytes, rom_size, nullptr)) {
            std::free(bytes);
            return -1;
        }
        bool asked_card = c.video_card || c.pci_counted;
        if (boot_own_path(model, &req, request, asked_card, w, h, depth, bytes, rom_size, message,
                          size) != 0)
            return -1;
    }
    // Done after the machine exists; a model without AppleTalk leaves the network setting
    // untouched.
    if (model->appletalk)
        atalk_set_enabled(request->appletalk != 0, nullptr, 0);
    scheduler_t *s = system_scheduler();
    if (s && !scheduler_is_running(s))
        scheduler_run(s, 0);
    // Needed after a successful fallback, since message then still holds the refusal from the
    // first attempt.
    message[0] = 0;
    return 0;
}

namespace {

bool depth_fits(int offered, int asked)
{
    return offered == asked || ((asked == 24 || asked == 32) && (offered == 24 || offered == 32));
}

// What shows the machine's picture, in the sizes and depths it lists.
struct shown_t {
    std::vector<std::pair<uint32_t, uint32_t>> sizes;  // none: any size (none known)
    std::vector<int> depths;                           // at the size asked; none: any depth
    bool depth_known = false;                          // the depths are listed
    bool size_found = false;                           // the size asked is among the sizes

    // Adds each size once and leaves out sizes with a zero side. size_found stays true once a
    // matching size has been seen.
    void size(uint32_t w, uint32_t h, uint32_t asked_w, uint32_t asked_h)
    {
        bool have = false;
        for (const auto &s : sizes)
            have = have || (s.first == w && s.second == h);
        if (!have && w && h)
            sizes.push_back({w, h});
        size_found = size_found || (w == asked_w && h == asked_h);
    }
    void depth(int d)
    {
        depth_known = true;
        // Folding 24 into 32 also keeps a table that lists both from showing the same choice
        // twice.
        d = d == 24 ? 32 : d;  // millions of colours, as color_depth writes them
        for (int have : depths)
            if (have == d)
                return;
        depths.push_back(d);
    }
};

}  // namespace

// Returns an empty text when the request can be shown or when too little is known to refuse it,
// otherwise one sentence naming the option and what is available. The size is judged before the
// depth, so with both wrong only the size is reported.
std::string core_display_fault(const machine_model_t *model, const machine_request_t *request)
{
    uint32_t w = 0, h = 0;
    int depth = 0;
    display_asked(request, &w, &h, &depth);
    // Of the Lisas, each shows its own screen, and the other's size is
    // shown by the other model (the table keeps one screen for both).
    if (!model || (!w && !depth) || std::strcmp(model->id, "lisa") == 0 ||
        std::strcmp(model->id, "macxl") == 0)
        return "";
    std::string shower = "model " + std::string(model->id);
    const char *asked = nullptr;
    const nubus_card_desc_t *nubus = nubus_display_card(model, request, &asked);
    const char *pci = pci_display_card(model, request);
    const monitor_info_t *table = nullptr;
    if (nubus || pci) {
        const pci_card_desc_t *entry = pci ? pci_card_find(pci) : nullptr;
        // A NuBus card takes precedence over a PCI card, both for the table and for the name in
        // the message.
        table = nubus ? nubus_card_mode_table(nubus, false) : pci_card_monitors(entry);
        if (!table || !table->id)
            return "";  // a card that lists no modes: the start decides
        shower += " with " + std::string(nubus ? nubus->info.id : pci);
    } else if (!model->video) {
        return "";
    } else {
        table = model_card_modes(model);
    }
    shown_t shown;
    if (table) {
        for (const monitor_info_t *m = table; m->id; m++) {
            shown.size(m->width, m->height, w, h);
            // With a size asked, only the depths at that size count; without one, the depths of
            // all rows are gathered.
            if (w && (m->width != w || m->height != h))
                continue;
            if (!m->depths || !m->depths[0])
                return "";  // a mode of no listed depths takes any
            for (const uint32_t *d = m->depths; *d; d++)
                shown.depth((int)*d);
        }
    } else {
        // The built-in video's monitors where it takes the one of a size,
        // else the one it always shows.
        const model_video_t *video = model->video;
        const char *id = nullptr;
        uint8_t sense = 0;
        if (builtin_takes_sizes(model) && video->enumerate)
            for (int i = 0; i < 32 && video->enumerate(i, &id, &sense); i++)
                if (const monitor_record_t *r = monitor_lookup(id))
                    shown.size(r->width, r->height, w, h);
        const monitor_record_t *own = monitor_lookup(video->default_monitor);
        // The default monitor is listed only when the enumeration gave no size, so it never widens
        // a known list.
        if (shown.sizes.empty() && own)
            shown.size(own->width, own->height, w, h);
        for (const model_video_mode_t *m = video->startup_modes; m && m->monitor; m++) {
            if (w && (m->width != w || m->height != h))
                continue;
            for (int i = 0; i < 8 && m->depths[i].depth; i++)
                shown.depth(m->depths[i].depth);
        }
        // A built-in screen of its own that lists no modes: a grayscale one
        // shows one bit, what a colour one shows is the system's to set.
        if (!video->startup_modes && !builtin_takes_sizes(model) && own && own->grayscale)
            shown.depth(1);
    }
    // The order matters only for the message: sizes sort by width, then height, and depths
    // ascending.
    std::sort(shown.sizes.begin(), shown.sizes.end());
    std::sort(shown.depths.begin(), shown.depths.end());
    // An empty list of sizes means that nothing is known, and then no size is refused.
    if (w && !shown.sizes.empty() && !shown.size_found) {
        std::string sizes;
        for (const auto &s : shown.sizes)
            sizes += (sizes.empty() ? "" : ", ") + std::to_string(s.first) + "x" +
                     std::to_string(s.second);
        return "display_mode=" + request->display_mode + ": " + shower + " shows " + sizes;
    }
    // Starts out true when no depth was listed, so an unknown set refuses nothing. Otherwise one
    // fitting depth is enough: 24 asked against 1, 8 and 32 fits through the 32.
    bool fits = !shown.depth_known;
    for (int d : shown.depths)
        fits = fits || depth_fits(d, depth);
    if (depth && !fits) {
        std::string depths;
        for (int d : shown.depths)
            depths += (depths.empty() ? "" : ", ") + std::to_string(d);
        return "color_depth=" + request->color_depth + ": " + shower + " shows depth " + depths +
               (w ? " at " + request->display_mode : std::string());
    }
    return "";
}

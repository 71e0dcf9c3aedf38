// The machine.boot resolution and the ROM compatibility check.
#include "core/config/machine_boot.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/files/files.h"
#include "core/object/json.h"
#include "core/object/log.h"
#include "core/system.h"
#include "host/host_config.h"
#include "host/host_rom_dir.h"

namespace {

constexpr size_t kParseErrorSize = 160;

// The accepted top-level names; a new section must be added here too, or read_document refuses any
// document that has it.
constexpr const char *kDocumentMembers[] = {
    "model", "rom", "options", "floppies", "storage", "startup", "cards", "displays", "nvram",
};

bool has_text(const char *s)
{
    return s && *s;
}

bool known_member(const char *name)
{
    for (const char *m : kDocumentMembers)
        if (std::strcmp(m, name) == 0)
            return true;
    return false;
}

// The document's value for key (model or rom) must be a string that agrees
// with the request's; when the request has none it takes the document's.
value_t reconcile(const value_t *doc, const char *key, const char **field)
{
    // Naming the value in both places is allowed only when the texts are equal. Otherwise *field
    // ends up pointing into the document, so the document must outlive the request that holds it.
    const value_t *v = value_map_get(doc, key);
    if (!v)
        return val_none();
    if (v->kind != VK_STRING)
        return val_error("machine.boot: config: %s must be a string", key);
    if (has_text(*field) && std::strcmp(*field, v->s) != 0)
        return val_error("machine.boot: %s= and config's %s disagree", key, key);
    *field = v->s;
    return val_none();
}

// Parses and checks the document; none, or the first problem.
value_t read_document(machine_boot_request_t *req, value_t *doc)
{
    // Without a config text doc keeps the caller's none value, and the request alone describes the
    // machine.
    if (!has_text(req->config))
        return val_none();
    char why[kParseErrorSize];
    if (!json_parse(req->config, doc, why, sizeof why))
        return val_error("machine.boot: config: %s", why);
    if (doc->kind != VK_MAP)
        return val_error("machine.boot: config must be a JSON object");
    for (uint64_t i = 0; i < doc->map.count; i++)
        if (!known_member(doc->map.entries[i].key))
            return val_error("machine.boot: config: unknown member '%s'", doc->map.entries[i].key);
    value_t e = reconcile(doc, "model", &req->model);
    // Runs only when the model agreed, so the first disagreement is the one returned.
    if (e.kind == VK_NONE)
        e = reconcile(doc, "rom", &req->rom);
    return e;
}

bool lists_model(const rom_known_t *known, const char *id)
{
    for (const char *const *m = known->models; m && *m; m++)
        if (std::strcmp(*m, id) == 0)
            return true;
    return false;
}

log_category_t *system_log(void)
{
    static log_category_t *cat = log_category_get("system");
    return cat;
}

}  // namespace

// On success the caller owns *data and must free it; the image points at the same bytes and
// borrows req->rom as its name. On failure *data is null and the image empty, so nothing is left
// to release.
void machine_boot_check_rom(value_t *error, const machine_boot_request_t *req,
                            const machine_model_t *model, uint8_t **data, memory_rom_image_t *image,
                            rom_info_t *info)
{
    *error = val_none();
    *data = nullptr;
    *image = {};
    *info = {};
    size_t size = 0;
    uint8_t *bytes;
    if (has_text(req->rom2)) {
        bytes = rom_read_lisa_pair(req->rom, req->rom2, &size);
        if (!bytes) {
            *error = val_error("machine.boot: cannot read the ROM chip pair '%s' / '%s'", req->rom,
                               req->rom2);
            return;
        }
    } else {
        bytes = rom_read_file(req->rom, &size, true);
        if (!bytes) {
            *error = val_error("machine.boot: cannot read rom '%s'", req->rom);
            return;
        }
    }
    // The order of these tests matters: known must be non-null before its name and models are
    // read, and the size is compared only once the ROM is known to suit the model.
    const rom_known_t *known = rom_lookup_known(bytes, size, info);
    if (!known)
        *error = val_error("machine.boot: rom '%s' is not a recognised ROM image (id %s)", req->rom,
                           info->id[0] ? info->id : "none");
    else if (!rom_known_has_models(known))
        *error = val_error("machine.boot: rom '%s' is the %s, for a machine Tovalune does not "
                           "emulate",
                           req->rom, known->name);
    else if (!lists_model(known, model->id))
        *error = val_error("machine.boot: rom '%s' (%s) is not compatible with model '%s'",
                           req->rom, known->name, model->id);
    else if (size != model->rom_size)
        *error = val_error("machine.boot: rom '%s' is %zu bytes; %s takes a %u-byte ROM", req->rom,
                           size, model->id, model->rom_size);
    if (error->kind != VK_NONE) {
        std::free(bytes);
        return;
    }
    rom_print("ROM: %s (id %s)\n", known->name, info->id);
    // A damaged dump only causes a warning; it is still handed on for booting.
    if (!info->intact)
        rom_print("Warning: ROM %s \u2014 the dump is probably damaged\n", info->reason);
    *data = bytes;
    *image = {bytes, size, req->rom};
}

value_t machine_boot_resolve(const machine_boot_request_t *request)
{
    if (!request)
        return val_error("machine.boot: model is required (machine.restart power-cycles the "
                         "running machine)");
    // A copy, because the document's model and rom and the resolved paths are written into it
    // while the caller's request stays unchanged.
    machine_boot_request_t req = *request;
    value_t doc = val_none();
    value_t e = read_document(&req, &doc);
    if (e.kind != VK_NONE) {
        value_free(&doc);
        return e;
    }
    const machine_model_t *model = nullptr;
    // The ROM fields are tested only after the model is found. video_sense may be -1 to 14, where
    // -1 means unset.
    if (!has_text(req.model))
        e = val_error("machine.boot: model is required (machine.restart power-cycles the "
                      "running machine)");
    else if (!(model = machine_model_find(req.model)))
        e = val_error("machine.boot: unknown model '%s'", req.model);
    else if (!has_text(req.rom))
        e = val_error("machine.boot: rom is required (machine.restart power-cycles the "
                      "running machine)");
    else if (req.video_sense < -1 || req.video_sense > 14)
        e = val_error("machine.boot: video_sense must be 0..14, or -1 for unset (got %d)",
                      (int)req.video_sense);
    if (e.kind != VK_NONE) {
        value_free(&doc);
        return e;
    }

    // A line's ROM files, where the shell stands; the folder beside the ROM
    // is offered only when the line names one.
    const char *named_rom = req.rom;
    // Lives until the function returns, so paths held in it stay valid through the build and
    // machine creation.
    std::string held[4];
    // The chain stops at the first path that fails, with its error in e.
    if (req.shell_paths && !(files_host_path(&e, "machine.boot", &req.rom, &held[0]) &&
                             files_host_path(&e, "machine.boot", &req.rom2, &held[1]) &&
                             files_host_path(&e, "machine.boot", &req.vrom, &held[2]) &&
                             files_host_path(&e, "machine.boot", &req.prom, &held[3]))) {
        value_free(&doc);
        return e;
    }
    // Uses the name as it was given before the paths were resolved. "roms/a.rom" names a folder,
    // so the resolved path is offered; "a.rom" does not, so the given name is. The search starts
    // at the second character, so a leading slash alone does not count; this needs a non-empty
    // name, which the checks above ensure.
    host_offer_rom_dir(std::strchr(named_rom + 1, '/') ? req.rom : named_rom);
    machine_config_t *config = static_cast<machine_config_t *>(std::malloc(sizeof *config));
    if (!config) {
        value_free(&doc);
        return val_error("machine.boot: out of memory");
    }
    // malloc leaves the record undefined, so it must be emptied before the build fills it.
    machine_config_empty(config);
    // The ROM file is read only if this build succeeds, so a configuration error is reported ahead
    // of a ROM error.
    e = machine_config_build(model, doc.kind == VK_MAP ? &doc : nullptr, &req, config);
    uint8_t *data = nullptr;
    if (e.kind == VK_NONE) {
        memory_rom_image_t image;
        rom_info_t info;
        machine_boot_check_rom(&e, &req, model, &data, &image, &info);
        // These pointers borrow the ROM bytes and the request's path; after a failed ROM check
        // they are empty.
        config->rom.data = image.data;
        config->rom.size = image.size;
        config->rom.path = image.name;
    }
    if (e.kind == VK_NONE) {
        config_t *machine = system_create(model, config, nullptr);
        // The ROM bytes go as soon as creation returns, and config follows at the end, so the
        // machine must not keep pointers into either. Clearing data keeps the shared free below
        // from releasing it twice.
        std::free(data);
        data = nullptr;
        if (!machine) {
            e = val_error("machine.boot: failed to create %s", model->id);
        } else {
            system_boot(machine, false, &host_config()->pacing);
            log_printf(system_log(), 1, "Machine booted: %s (%s), RAM: %u KB", model->name,
                       model->id, config->ram_kb);
        }
    }
    // Reached on success and failure alike; data is null here unless something still has to be
    // freed.
    std::free(data);
    std::free(config);
    value_free(&doc);
    return e;
}

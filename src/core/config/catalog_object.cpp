// The `catalog` object.
#include "core/config/catalog_node.h"

#include <iterator>

#include "core/config/card_registry.h"
#include "core/config/machine_model.h"
#include "core/config/model_profile.h"
#include "core/cpu/cpu.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/nubus/vroms_node.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/pci/pci_services.h"
#include "core/storage/disk_model.h"

namespace {

// A missing argument or one of another kind becomes an empty text, so callers need no check of
// argc or kind themselves.
const char *text_arg(int argc, const value_t *args)
{
    return argc > 0 && args[0].kind == VK_STRING ? args[0].s : "";
}

// A list built item by item; "<context>: out of memory" when it cannot grow.
struct list_builder_t {
    // One failure makes the whole list an error: failed stays set once raised, and the items
    // already stored are kept until finish releases them. add takes over the item passed to it, so
    // callers do not free it.
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    bool failed = false;

    void add(value_t item)
    {
        // An item that is itself an error, such as a map that could not be built, is released here
        // and fails the list instead of becoming one of its entries.
        if (failed || item.kind == VK_ERROR) {
            value_free(&item);
            failed = true;
            return;
        }
        failed = !value_list_append(&items, &count, &capacity, item);
    }
    value_t finish(const char *context)
    {
        value_t list = val_list(items, count);
        if (!failed)
            return list;
        value_free(&list);
        return val_error("%s: out of memory", context);
    }
};

void get_models(value_t *out, obj_node_t *, const obj_member_t *)
{
    list_builder_t list;
    for (size_t i = 0; i < machine_model_count(); i++)
        list.add(val_str(machine_model_at(i)->id));
    *out = list.finish("catalog.models");
}

// Builds the cpu and mmu maps and the aux_cpus list separately and puts each into the result when
// finished. A list that failed goes in as an error value, which method_profile later finds with
// holds_error.
value_t capabilities(const machine_model_t *model)
{
    value_map_builder_t *cpu = value_map_builder_new();
    value_map_builder_put(cpu, "model", val_int(model->cpu));
    value_map_builder_put(cpu, "address_bits", val_int(model->address_bits));
    // Both conditions must hold: a processor that has an FPU still reports false when the model
    // sets no_fpu.
    value_map_builder_put(cpu, "fpu", val_bool(cpu_model_has_fpu(model->cpu) && !model->no_fpu));

    value_map_builder_t *mmu = value_map_builder_new();
    const char *kind = model_mmu_name(model->mmu);
    value_map_builder_put(mmu, "present", val_bool(model->mmu != MODEL_MMU_NONE));
    value_map_builder_put(mmu, "kind", val_str(*kind ? kind : "none"));

    list_builder_t aux;
    for (const model_aux_cpu_t *a = model->aux_cpus; a && a->name; a++) {
        value_map_builder_t *entry = value_map_builder_new();
        value_map_builder_put(entry, "name", val_str(a->name));
        value_map_builder_put(entry, "arch", val_str(a->architecture));
        value_map_builder_put(entry, "freq", val_int(a->clock));
        aux.add(value_map_builder_finish(entry));
    }

    value_map_builder_t *caps = value_map_builder_new();
    value_map_builder_put(caps, "cpu", value_map_builder_finish(cpu));
    value_map_builder_put(caps, "mmu", value_map_builder_finish(mmu));
    // A bus is reported only when the first row of its table has a nonzero slot, so a null table
    // and one without rows both give false.
    value_map_builder_put(caps, "nubus",
                          val_bool(model->nubus_slots && model->nubus_slots[0].slot));
    value_map_builder_put(caps, "pci", val_bool(model->pci_slots && model->pci_slots[0].slot));
    value_map_builder_put(caps, "video_in", val_bool(model->video_in));
    value_map_builder_put(caps, "audio_in", val_bool(model->audio_in));
    value_map_builder_put(caps, "aux_cpus", aux.finish("catalog.profile"));
    value_map_builder_put(caps, "realtime_default", val_bool(model->realtime_default));
    return value_map_builder_finish(caps);
}

// True when a value or one of the maps and lists inside it is an error.
bool holds_error(const value_t &v)
{
    // The search is recursive because an error can lie deep: a failed aux_cpus list sits in
    // capabilities, which sits in the profile, while the outermost value is still a map.
    if (v.kind == VK_ERROR)
        return true;
    if (v.kind == VK_MAP)
        for (uint64_t i = 0; i < v.map.count; i++)
            if (holds_error(v.map.entries[i].value))
                return true;
    if (v.kind == VK_LIST)
        for (uint64_t i = 0; i < v.list.count; i++)
            if (holds_error(v.list.items[i]))
                return true;
    return false;
}

void method_profile(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *id = text_arg(argc, args);
    const machine_model_t *model = machine_model_find(id);
    if (!model) {
        *out = val_error("catalog.profile: unknown model '%s'", id);
        return;
    }
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "id", val_str(model->id));
    value_map_builder_put(b, "name", val_str(model->name));
    value_map_builder_put(b, "freq", val_int(model->clock));
    value_map_builder_put(b, "capabilities", capabilities(model));
    // model_profile_build is skipped when there is no builder to fill; value_map_builder_finish
    // still runs and supplies the result.
    if (b)
        model_profile_build(model, b);
    *out = value_map_builder_finish(b);
    // One failed part rejects the whole profile, so the caller gets either a complete map or a
    // single error. The partial map is released before out is overwritten, as nothing else would
    // free it.
    if (holds_error(*out)) {
        value_free(out);
        *out = val_error("catalog.profile: out of memory");
    }
}

void method_default_config(value_t *out, obj_node_t *, const obj_member_t *, int argc,
                           value_t *args)
{
    const char *id = text_arg(argc, args);
    // An empty id skips the lookup and goes straight to the error. Whatever model_default_config
    // returns is passed on unchanged.
    const machine_model_t *model = *id ? machine_model_find(id) : nullptr;
    *out = model ? model_default_config(model)
                 : val_error("catalog.default_config: unknown model '%s'", id);
}

void get_nubus_cards(value_t *out, obj_node_t *, const obj_member_t *)
{
    // The context text becomes the prefix of the error if the list cannot be allocated; an empty
    // catalogue gives an empty list.
    card_registry_list(out, nubus_card_catalog(), "catalog.nubus_cards");
}

void get_pci_cards(value_t *out, obj_node_t *, const obj_member_t *)
{
    card_registry_list(out, pci_card_registry(), "catalog.pci_cards");
}

void get_hd_models(value_t *out, obj_node_t *, const obj_member_t *)
{
    list_builder_t list;
    // One map is built per disk, in index order, and handed to the list, so nothing is left to
    // free here.
    for (size_t i = 0; i < disk_model_count(); i++) {
        const scsi_disk_model_t *d = disk_model_at(i);
        value_map_builder_t *b = value_map_builder_new();
        value_map_builder_put(b, "label", val_str(d->name));
        value_map_builder_put(b, "vendor", val_str(d->vendor));
        value_map_builder_put(b, "product", val_str(d->product));
        value_map_builder_put(b, "revision", val_str(d->revision));
        value_map_builder_put(b, "size", val_int((int64_t)d->size));
        list.add(value_map_builder_finish(b));
    }
    *out = list.finish("catalog.hd_models");
}

const obj_arg_t kIdArg[] = {
    {.name = "id", .kind = VK_STRING, .doc = "Model id (see catalog.models)"}};

// Attributes are served through getter and methods through fn, so an entry's kind must agree with
// the one it fills in.
const obj_member_t kCatalogMembers[] = {
    {.kind = OBJ_MEMBER_ATTR,
     .name = "models",
     .doc = "Every registered model id, in registry order (no machine needed)",
     .value_kind = VK_LIST,
     .getter = get_models},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "profile",
     .doc = "A model's full configuration shape (typed map, static)",
     .args = kIdArg,
     .nargs = 1,
     .result_kind = VK_MAP,
     .fn = method_profile},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "default_config",
     .doc = "A model's default configuration, as the document machine.boot's config= takes",
     .args = kIdArg,
     .nargs = 1,
     .result_kind = VK_MAP,
     .fn = method_default_config},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "nubus_cards",
     .doc = "The ids of all registered NuBus card drivers",
     .flags = OBJ_CATEGORY_ADVANCED,
     .value_kind = VK_LIST,
     .getter = get_nubus_cards},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "pci_cards",
     .doc = "The ids of all registered PCI card drivers",
     .flags = OBJ_CATEGORY_ADVANCED,
     .value_kind = VK_LIST,
     .getter = get_pci_cards},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "hd_models",
     .doc = "The SCSI hard disk models an attached image is presented as: [{label, vendor, "
            "product, revision, size}]",
     .flags = OBJ_CATEGORY_ADVANCED,
     .value_kind = VK_LIST,
     .getter = get_hd_models},
};

// The count is taken from the array itself, so a new member needs no second edit here.
const obj_class_t kCatalogClass = {
    .name = "catalog",
    .members = kCatalogMembers,
    .count = std::size(kCatalogMembers),
    .doc = "What can be built: models, their profiles and default configurations, card drivers "
           "and hard disk models"};

}  // namespace

obj_node_t *catalog_node_create(void)
{
    // This pointer is what makes repeated calls return one node. A failed creation leaves it null,
    // so the next call tries again.
    static obj_node_t *node;
    if (node)
        return node;
    node = obj_new_child(emu(), &kCatalogClass, nullptr, "catalog", "Catalog", 70);
    // The ROM objects need the node as their parent, and they are attached only on the call that
    // creates it, so later calls do not add them twice.
    if (node) {
        vroms_node_create(node);
        proms_node_create(node);
    }
    return node;
}

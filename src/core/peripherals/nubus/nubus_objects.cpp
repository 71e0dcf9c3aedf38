// The NuBus face of the object tree: machine.nubus, its slot nodes $9..$E
// and, per seated card, the card object with its framebuffer, declrom, clut
// and mode children.
#include <cstdio>
#include <cstring>

#include "core/config/machine_model.h"
#include "core/object/obj_node.h"
#include "core/object/root.h"
#include "core/peripherals/expansion_slots.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/video/display.h"
#include "core/peripherals/video/screen_object.h"
#include "core/system.h"

namespace {

// What the object tree needs for one slot. The framebuffer node gets the address of the
// framebuffer field as its data, so a face must keep its address and contents while its nodes
// exist.
struct face_t {
    slots_face_t head;  // slot number and occupied flag
    obj_node_t *slot_node;
    obj_node_t *card_node;
    obj_node_t *framebuffer_node;
    obj_node_t *declrom_node;
    obj_node_t *clut_node;
    obj_node_t *mode_node;
    char label[96];
    framebuffer_desc_t framebuffer;
};

// Indexed by the slot number itself, so $9 uses faces[9] and $E uses faces[14]; NUBUS_SLOTS must
// be at least 15. Entries of undeclared slots stay zero, which reads as having no nodes.
face_t faces[NUBUS_SLOTS];

// ---- slot ---------------------------------------------------------------------

constexpr obj_member_t slot_members[] = {
    obj_attr("number", "NuBus slot number ($9..$E)", VK_INT, 8, slots_get_number),
    obj_attr("empty", "True when no card is seated in the slot (it then has no `card` child)",
             VK_BOOL, 1, slots_get_empty),
};

constexpr obj_class_t slot_class = {.name = "slot",
                                    .members = slot_members,
                                    .count = sizeof slot_members / sizeof slot_members[0],
                                    .doc = "A NuBus slot"};

// ---- card -----------------------------------------------------------------------

nubus_card_t *card_of(obj_node_t *node)
{
    // The card, declrom, clut and mode nodes all carry the card as their data, so this cast serves
    // all four. The framebuffer node carries a framebuffer_desc_t and must not be passed here.
    return static_cast<nubus_card_t *>(obj_data(node));
}

// Goes from the card to its catalogue entry by way of the bus and slot number, so the answer
// follows what the bus holds for that slot.
const nubus_card_desc_t *entry_of(const nubus_card_t *card)
{
    return card ? nubus_card_desc_at(card->bus, (int)card->slot) : nullptr;
}

const nubus_slot_t *record_of(const nubus_card_t *card)
{
    return card ? nubus_slot_at(card->bus, (int)card->slot) : nullptr;
}

// For mdc_8_24 on the substitute ROM this gives "Macintosh Display Card 8•24 (substitute ROM)". A
// missing entry or label gives "Card", and text longer than the buffer is cut, with its end still
// terminated.
void card_label(const nubus_card_t *card, char *out, size_t size)
{
    const nubus_card_desc_t *e = entry_of(card);
    const char *name = e && e->info.label ? e->info.label : "Card";
    std::snprintf(out, size, "%s%s", name, card && card->substitute ? " (substitute ROM)" : "");
}

void card_id(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const nubus_card_desc_t *e = entry_of(card_of(node));
    *out = val_str(e ? e->info.id : "");
}

void card_name(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // Built anew on each read from the card's current state, not taken from the label that
    // build_card stored in the face.
    char label[96];
    card_label(card_of(node), label, sizeof label);
    *out = val_str(label);
}

void card_substitute(value_t *out, obj_node_t *node, const obj_member_t *)
{
    nubus_card_t *c = card_of(node);
    *out = val_bool(c && c->substitute);
}

void card_monitor(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // Comes from the slot record, so it is the configured row id and not something read back from
    // the display.
    const nubus_slot_t *r = record_of(card_of(node));
    *out = val_str(r ? r->monitor : "");
}

void card_sense(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // Without a record the answer is 7, the code for nothing connected, because 0 is a real sense
    // code (the 21in_rgb row uses it).
    const nubus_slot_t *r = record_of(card_of(node));
    *out = val_uint(1, r ? r->sense : 7);
}

void card_slot(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // -1 stands for no card, as it can never be a slot number.
    nubus_card_t *c = card_of(node);
    *out = val_int(c ? (int64_t)c->slot : -1);
}

constexpr obj_member_t card_members[] = {
    obj_attr("id", "Card kind id (catalog.nubus_cards)", VK_STRING, 0, card_id),
    obj_attr("name", "Card display name", VK_STRING, 0, card_name),
    obj_attr("substitute", "Runs the emulator's substitute declaration ROM instead of Apple's",
             VK_BOOL, 1, card_substitute),
    obj_attr("monitor", "The monitor row the card drives (\"none\": no monitor)", VK_STRING, 0,
             card_monitor),
    obj_attr("sense", "The code the connector's monitor-sense lines read (7: nothing connected)",
             VK_UINT, 1, card_sense),
    obj_attr("slot", "NuBus slot number ($9..$E)", VK_INT, 8, card_slot),
};

constexpr obj_class_t card_class = {.name = "card",
                                    .members = card_members,
                                    .count = sizeof card_members / sizeof card_members[0],
                                    .doc = "A card seated in a NuBus slot"};

// ---- declrom, clut, mode --------------------------------------------------------

void rom_path(value_t *out, obj_node_t *node, const obj_member_t *)
{
    nubus_card_t *c = card_of(node);
    *out = val_str(c && c->rom_path ? c->rom_path : "");
}

void rom_crc(value_t *out, obj_node_t *node, const obj_member_t *)
{
    nubus_card_t *c = card_of(node);
    *out = val_uint(4, c ? c->rom_crc : 0);
}

void rom_size(value_t *out, obj_node_t *node, const obj_member_t *)
{
    nubus_card_t *c = card_of(node);
    *out = val_uint(8, c ? c->rom_size : 0);
}

void rom_present(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // Needs both an image and a size above zero, so an empty image counts as absent.
    nubus_card_t *c = card_of(node);
    *out = val_bool(c && c->rom && c->rom_size);
}

constexpr obj_member_t declrom_members[] = {
    obj_attr("path", "Where the declaration ROM came from (a file, or builtin:<card id>)",
             VK_STRING, 0, rom_path),
    obj_attr("crc", "The declaration ROM's Format-Block CRC: which revision the card runs", VK_UINT,
             4, rom_crc, nullptr, 0, 0, VF_HEX),
    obj_attr("size", "Declaration ROM size in bytes (bus-space, byte-lane expanded)", VK_UINT, 8,
             rom_size),
    obj_attr("present", "True if a declaration ROM is loaded", VK_BOOL, 1, rom_present),
};

constexpr obj_class_t declrom_class = {.name = "declrom",
                                       .members = declrom_members,
                                       .count = sizeof declrom_members / sizeof declrom_members[0],
                                       .doc = "The card's declaration ROM"};

// Shared by the clut and mode getters. A card whose operations offer no get_display yields null,
// which those getters turn into 0 or an empty string, so the nodes stay readable.
display_t *display_of(obj_node_t *node)
{
    nubus_card_t *c = card_of(node);
    return c && c->ops->get_display ? c->ops->get_display(c) : nullptr;
}

void clut_len(value_t *out, obj_node_t *node, const obj_member_t *)
{
    display_t *d = display_of(node);
    *out = val_int(d ? d->clut_len : 0);
}

constexpr obj_member_t clut_members[] = {
    obj_attr("len", "Number of palette entries", VK_INT, 8, clut_len),
};

constexpr obj_class_t clut_class = {
    .name = "clut", .members = clut_members, .count = 1, .doc = "The card's colour table"};

void mode_width(value_t *out, obj_node_t *node, const obj_member_t *)
{
    display_t *d = display_of(node);
    *out = val_int(d ? d->width : 0);
}

void mode_height(value_t *out, obj_node_t *node, const obj_member_t *)
{
    display_t *d = display_of(node);
    *out = val_int(d ? d->height : 0);
}

void mode_depth(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // Derived from the pixel format on each read, so depth and format cannot disagree.
    display_t *d = display_of(node);
    *out = val_int(d ? display_bpp(d->format) : 0);
}

void mode_format(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // Two cases are kept apart: no display gives an empty string, while a display whose format has
    // no name gives "?".
    display_t *d = display_of(node);
    const char *name = d ? display_format_name(d->format) : "";
    *out = val_str(name ? name : "?");
}

constexpr obj_member_t mode_members[] = {
    obj_attr("width", "Current monitor width in pixels", VK_INT, 8, mode_width),
    obj_attr("height", "Current monitor height in pixels", VK_INT, 8, mode_height),
    obj_attr("depth", "Current pixel depth (bpp)", VK_INT, 8, mode_depth),
    obj_attr("format", "Current pixel encoding", VK_STRING, 0, mode_format),
};

constexpr obj_class_t mode_class = {.name = "mode",
                                    .members = mode_members,
                                    .count = sizeof mode_members / sizeof mode_members[0],
                                    .doc = "The card's current video mode"};

// ---- The bus node and its slots ----------------------------------------------------

constexpr obj_class_t nubus_class = {.name = "nubus",
                                     .doc = "The NuBus expansion bus: slots and their cards"};

// The only changeable part of the bus description. Its machine field tells
// nubus_display_video_node which machine the faces belong to.
slots_state_t state = {.set = {.cls = &slot_class, .name = "slot"}, .machine = nullptr};
// Declared ahead because the two tables refer to each other: nubus_slots takes the address of
// nubus_desc as a template argument, and nubus_desc points back at nubus_slots.
extern const slots_bus_desc_t nubus_desc;

const obj_collection_desc_t nubus_slots = {
    .collection = {.element_class = &slot_class,
                   .by_index = {.get = slots_get_at<&nubus_desc, NUBUS_SLOTS - 1>,
                                .next = slots_next_at<&nubus_desc, NUBUS_SLOTS - 1>},
                   .count = NUBUS_SLOTS},
    .class_name = "nubus_slots",
    .class_doc = "NuBus slots, by slot number",
    .entries_doc = "Declared NuBus slots ($9..$E), populated or empty; index by slot number, e.g. "
                   "slot[9].card.framebuffer"};

const slots_bus_desc_t nubus_desc = {.name = "nubus",
                                     .label = "NuBus",
                                     .order = 100,
                                     .bus_class = &nubus_class,
                                     .slots = &nubus_slots,
                                     .slot_class = &slot_class,
                                     .member_name = "slot",
                                     .state = &state};

// Run as a root install hook. It passes on whether the machine has a NuBus at all, and a null
// machine counts as having none.
void attach_bus(config_t *machine)
{
    slots_bus_node_create(&nubus_desc, machine, machine && machine->nubus);
}

// Called through the framebuffer descriptor, whose owner is the card. There is no null check as in
// display_of, because build_card fills the descriptor only for a seated card.
display_t *fb_display(void *owner)
{
    nubus_card_t *c = static_cast<nubus_card_t *>(owner);
    return c->ops->get_display ? c->ops->get_display(c) : nullptr;
}

// 0 means that the card's operations report no base address.
uint64_t fb_base(void *owner)
{
    nubus_card_t *c = static_cast<nubus_card_t *>(owner);
    return c->ops->framebuffer_base ? c->ops->framebuffer_base(c) : 0;
}

// Only forgets the node pointers and frees nothing. Both callers unbind the slots first, since
// framebuffer nodes point into these entries.
void clear_faces(void)
{
    std::memset(faces, 0, sizeof faces);
}

// Hangs the card object and its four standard children below the slot node. Needs f->slot_node and
// a non-null card, both checked by nubus_objects_build; the entry may be null.
void build_card(face_t *f, nubus_card_t *card, const nubus_card_desc_t *entry)
{
    card_label(card, f->label, sizeof f->label);
    // Without a card node there is no parent for the children, so the face keeps null pointers and
    // the slot offers no framebuffer node.
    f->card_node = slots_add_card(f->slot_node, &f->head, &card_class, card, f->label);
    if (!f->card_node)
        return;
    // Filled in before its address is handed to the new node, so the node never sees an empty
    // descriptor.
    f->framebuffer = {card, fb_display, fb_base};
    f->framebuffer_node = obj_new_child(f->card_node, &framebuffer_class, &f->framebuffer,
                                        "framebuffer", "Framebuffer", 10);
    f->declrom_node =
        obj_new_child(f->card_node, &declrom_class, card, "declrom", "Declaration ROM", 20);
    f->clut_node = obj_new_child(f->card_node, &clut_class, card, "clut", "CLUT", 30);
    f->mode_node = obj_new_child(f->card_node, &mode_class, card, "mode", "Mode", 40);
    // Runs last, so a card's own hook finds the standard children already attached to the card
    // node. In the catalogue only the 24AC and the 8•24 GC have one.
    if (entry && entry->object_hook)
        entry->object_hook(card, f->card_node);
}

}  // namespace

// Rebuilds the whole NuBus part of the tree for a machine. The old state is dropped first, so a
// repeated call starts clean, and a null machine leaves nothing bound.
void nubus_objects_build(config_t *machine)
{
    slots_unbind(&nubus_desc);
    clear_faces();
    if (!machine)
        return;
    // Registered even when the machine has no bus; attach_bus then reports that there is none.
    root_add_install_hook(attach_bus, nullptr);
    slots_bind(&nubus_desc, machine);
    nubus_t *bus = machine->nubus;
    // 9 to 14 are slots $9 to $E. A null bus ends the loop before its first pass, leaving the
    // machine bound but without slots.
    for (int slot = 9; bus && slot <= 14; slot++) {
        const model_nubus_slot_t *d = nubus_find_slot_decl(bus, slot);
        if (!d || (d->kind != MODEL_NUBUS_BUILTIN && d->kind != MODEL_NUBUS_OPEN))
            continue;
        // The slot number goes into the head before slots_add_slot is given the head's address.
        face_t *f = &faces[slot];
        f->head.slot = slot;
        f->slot_node = slots_add_slot(&nubus_desc, &f->head, d->label);
        // A declared slot without a card keeps its node and simply gets no card child.
        nubus_card_t *card = nubus_card_at(bus, slot);
        if (card && f->slot_node)
            build_card(f, card, nubus_card_desc_at(bus, slot));
    }
}

// Does nothing unless this very machine is the bound one, so taking down an old machine after a
// newer one was built leaves the newer one's nodes alone.
void nubus_objects_unbind(config_t *machine)
{
    if (!slots_is_bound(&nubus_desc, machine))
        return;
    slots_unbind(&nubus_desc);
    clear_faces();
}

// Finds the framebuffer node of the bound machine's first display card. The result is null when no
// machine is bound, no such card is seated or its node was not created.
obj_node_t *nubus_display_video_node(void)
{
    config_t *machine = state.machine;
    if (!machine)
        return nullptr;
    nubus_card_t *card = nubus_first_display_card(machine->nubus);
    // The range check protects the index into faces.
    return card && card->slot < NUBUS_SLOTS ? faces[card->slot].framebuffer_node : nullptr;
}

// The PCI face of the object tree: machine.pci, its slot nodes and, per
// seated card, the card object with its configuration space, BARs and
// framebuffer.
#include <cstdio>
#include <cstring>

#include "core/config/machine_model.h"
#include "core/object/obj_node.h"
#include "core/object/obj_set.h"
#include "core/object/root.h"
#include "core/peripherals/expansion_slots.h"
#include "core/peripherals/pci/pci.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/pci/pci_services.h"
#include "core/peripherals/video/display.h"
#include "core/peripherals/video/screen_object.h"
#include "core/system.h"

namespace {

// A BAR node carries a single data pointer, so the card and the BAR number are paired here for the
// getters to find.
struct bar_face_t {
    pci_device_t *card;
    int32_t index;
};

extern const obj_class_t bar_class;

// Everything behind the nodes of one slot. The slot helpers are given &f->head while face_of casts
// node data to face_t, so head must stay the first member.
struct face_t {
    slots_face_t head;  // slot number and occupied flag
    obj_node_t *slot_node;
    obj_node_t *card_node;
    obj_node_t *config_node;
    obj_set_t bars;
    bar_face_t bar_faces[PCI_BARS];
    framebuffer_desc_t framebuffer;
    obj_node_t *framebuffer_node;
    pci_device_t *card;
};

// Indexed by slot number; the build starts at 1, so entry 0 stays empty. Nodes hold pointers into
// this array, which is why the entries need fixed addresses and are reset in place.
face_t faces[PCI_SLOTS];

const model_pci_slot_t *decl_of(const face_t *f);

// ---- slot ---------------------------------------------------------------------

const face_t *face_of(obj_node_t *node)
{
    // Serves slot nodes and the config node, both of which carry the face. Card nodes carry the
    // device instead and go through card_of.
    return static_cast<const face_t *>(obj_data(node));
}

void slot_label(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const model_pci_slot_t *d = decl_of(face_of(node));
    *out = val_str(d && d->label ? d->label : "");
}

void slot_firmware_name(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const model_pci_slot_t *d = decl_of(face_of(node));
    *out = val_str(d && d->short_name ? d->short_name : "");
}

void slot_bus(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // -1 marks a slot with no declaration, or no bound machine, and so stays distinct from bus 0.
    // The device and irq getters follow the same rule.
    const model_pci_slot_t *d = decl_of(face_of(node));
    *out = val_int(d ? (int64_t)d->bus : -1);
}

void slot_device(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const model_pci_slot_t *d = decl_of(face_of(node));
    *out = val_int(d ? (int64_t)d->device : -1);
}

void slot_irq(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const model_pci_slot_t *d = decl_of(face_of(node));
    *out = val_int(d ? (int64_t)d->irq : -1);
}

constexpr obj_member_t slot_members[] = {
    obj_attr("number", "Logical slot number (1-based, in the machine's declared order)", VK_INT, 8,
             slots_get_number),
    obj_attr("empty", "True when no card is seated in the slot (it then has no `card` child)",
             VK_BOOL, 1, slots_get_empty),
    obj_attr("label", "The slot's name as Apple's documentation gives it (e.g. \"PCI slot A1\")",
             VK_STRING, 0, slot_label),
    obj_attr("firmware_name",
             "The firmware's own name for the slot (e.g. \"A1\", \"SLOT1_PCI0\", \"VCI\")",
             VK_STRING, 0, slot_firmware_name),
    obj_attr("bus", "Host-bridge bus index this slot sits on", VK_INT, 8, slot_bus),
    obj_attr("device", "PCI device number (IDSEL AD line) on that bus", VK_INT, 8, slot_device),
    obj_attr("irq", "Interrupt-controller line the slot's strapped INTA-D reaches", VK_INT, 8,
             slot_irq),
};

constexpr obj_class_t slot_class = {.name = "slot",
                                    .members = slot_members,
                                    .count = sizeof slot_members / sizeof slot_members[0],
                                    .doc = "A PCI slot"};

// ---- card -----------------------------------------------------------------------

pci_device_t *card_of(obj_node_t *node)
{
    // The data of a card node is the device itself, so this cast is wrong for slot, config and BAR
    // nodes.
    return static_cast<pci_device_t *>(obj_data(node));
}

const char *name_of(pci_device_t *card)
{
    // Null means the card offers no name. Each caller picks its own fallback: card_name reports an
    // empty string, build_card labels the node "Card".
    return card && card->ops && card->ops->name ? card->ops->name(card) : nullptr;
}

const pci_card_desc_t *entry_of(pci_device_t *card)
{
    // The entry is looked up again on each read, from the owner of the card's bus and the slot
    // number, so no pointer to it has to be kept in the face.
    pci_t *pci = card && card->bus ? card->bus->owner : nullptr;
    return pci_card_desc_at(pci, (int)(card ? card->slot : 0));
}

void card_id(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const pci_card_desc_t *e = entry_of(card_of(node));
    *out = val_str(e ? e->info.id : "");
}

void card_name(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const char *name = name_of(card_of(node));
    *out = val_str(name ? name : "");
}

value_t hex(uint32_t width, uint64_t value)
{
    // The width is in bytes: 2 for the 16-bit ids and registers, 4 for the 24-bit class code and
    // the ROM BAR. The flag changes how the value is shown, not the value.
    value_t v = val_uint(width, value);
    v.flags |= VF_HEX;
    return v;
}

void card_vendor(value_t *out, obj_node_t *node, const obj_member_t *)
{
    pci_device_t *c = card_of(node);
    *out = hex(2, c && c->id ? c->id->vendor : 0);
}

void card_device(value_t *out, obj_node_t *node, const obj_member_t *)
{
    pci_device_t *c = card_of(node);
    *out = hex(2, c && c->id ? c->id->device : 0);
}

void card_class_code(value_t *out, obj_node_t *node, const obj_member_t *)
{
    pci_device_t *c = card_of(node);
    *out = hex(4, c && c->id ? c->id->class_code : 0);
}

constexpr obj_member_t card_members[] = {
    obj_attr("id", "Card kind id (catalog.pci_cards)", VK_STRING, 0, card_id),
    obj_attr("name", "Device display name", VK_STRING, 0, card_name),
    obj_attr("vendor_id", "PCI vendor id (config $00)", VK_UINT, 2, card_vendor, nullptr, 0, 0,
             VF_HEX),
    obj_attr("device_id", "PCI device id (config $02)", VK_UINT, 2, card_device, nullptr, 0, 0,
             VF_HEX),
    obj_attr("class_code", "24-bit class / subclass / prog-if (config $09..$0B)", VK_UINT, 4,
             card_class_code, nullptr, 0, 0, VF_HEX),
};

constexpr obj_class_t card_class = {.name = "card",
                                    .members = card_members,
                                    .count = sizeof card_members / sizeof card_members[0],
                                    .doc = "A card seated in a PCI slot"};

// ---- config ---------------------------------------------------------------------

pci_device_t *config_card(obj_node_t *node)
{
    const face_t *f = face_of(node);
    // The card is null for an empty or cleared face; the getters below then report 0.
    return f ? f->card : nullptr;
}

void cfg_command(value_t *out, obj_node_t *node, const obj_member_t *)
{
    pci_device_t *c = config_card(node);
    *out = hex(2, c ? c->cfg.command : 0);
}

void cfg_status(value_t *out, obj_node_t *node, const obj_member_t *)
{
    pci_device_t *c = config_card(node);
    *out = hex(2, c ? c->cfg.status : 0);
}

void cfg_cache_line(value_t *out, obj_node_t *node, const obj_member_t *)
{
    pci_device_t *c = config_card(node);
    *out = val_uint(1, c ? c->cfg.cache_line : 0);
}

void cfg_interrupt_line(value_t *out, obj_node_t *node, const obj_member_t *)
{
    pci_device_t *c = config_card(node);
    *out = val_int(c ? c->cfg.interrupt_line : 0);
}

void cfg_rom_bar(value_t *out, obj_node_t *node, const obj_member_t *)
{
    pci_device_t *c = config_card(node);
    *out = hex(4, c ? c->cfg.rom_bar : 0);
}

void cfg_rom_size(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // This is the size of the loaded image. The size of the region the ROM BAR decodes comes from
    // the card's id through pci_bar_size, and the two can differ.
    pci_device_t *c = config_card(node);
    *out = val_uint(4, c && c->rom ? (uint32_t)c->rom_size : 0);
}

// ---- bar --------------------------------------------------------------------------

const bar_face_t *bar_of(obj_node_t *node)
{
    return static_cast<const bar_face_t *>(obj_data(node));
}

void bar_index(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const bar_face_t *b = bar_of(node);
    *out = val_int(b ? b->index : -1);
}

void bar_base(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const bar_face_t *b = bar_of(node);
    *out = hex(4, b ? pci_bar_base(b->card, b->index) : 0);
}

void bar_size(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const bar_face_t *b = bar_of(node);
    *out = val_uint(4, b ? pci_bar_size(b->card, b->index) : 0);
}

void bar_kind(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const bar_face_t *b = bar_of(node);
    const char *kind = "";
    // The ROM BAR has to be tested before bars[] is indexed, since its description is held in the
    // id's rom_size and not in that array.
    if (b && b->index == PCI_ROM_BAR)
        kind = "rom";
    else if (b && b->card && b->card->id) {
        uint32_t k = b->card->id->bars[b->index].kind;
        kind = k == PCI_BAR_MEMORY         ? "mem"
               : k == PCI_BAR_PREFETCHABLE ? "mem_prefetch"
               : k == PCI_BAR_IO           ? "io"
                                           : "";
    }
    *out = val_str(kind);
}

void bar_mapped(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // Follows the live registers, so it turns false as soon as the guest clears the matching
    // enable bit in the command register or sets the base to 0.
    const bar_face_t *b = bar_of(node);
    *out = val_bool(b && pci_bar_decodes(b->card, b->index));
}

constexpr obj_member_t bar_members[] = {
    obj_attr("index", "BAR number (6 = the expansion-ROM BAR at config $30)", VK_INT, 8, bar_index),
    obj_attr("base", "Decoded base address assigned by the guest's firmware", VK_UINT, 4, bar_base,
             nullptr, 0, 0, VF_HEX),
    obj_attr("size", "Region size in bytes (what the $FFFFFFFF sizing probe reports)", VK_UINT, 4,
             bar_size),
    obj_attr("kind", "Space this BAR decodes: mem / mem_prefetch / io / rom", VK_STRING, 0,
             bar_kind),
    obj_attr("mapped", "True while the device actually decodes this region", VK_BOOL, 1,
             bar_mapped),
};

constexpr obj_class_t bar_class = {.name = "bar",
                                   .members = bar_members,
                                   .count = sizeof bar_members / sizeof bar_members[0],
                                   .doc = "A base address register"};

// The collection node also carries the face, here without const because bar_get fills in bar_faces
// and the set.
face_t *bars_face(obj_node_t *node)
{
    return static_cast<face_t *>(obj_data(node));
}

obj_node_t *bar_get(obj_node_t *node, int index)
{
    face_t *f = bars_face(node);
    // A BAR the card does not implement has size 0 and yields no node, the same as an index out of
    // range.
    if (!f || index < 0 || index >= PCI_BARS || !pci_bar_size(f->card, index))
        return nullptr;
    // The payload is written before its address goes to the set, so a getter on the node finds a
    // valid card and index. Repeating the call for an index stores the same pair again.
    f->bar_faces[index] = {f->card, index};
    obj_node_t *bar = obj_set_at(&f->bars, index, &f->bar_faces[index]);
    if (bar) {
        obj_set_label(bar, "BAR");
        obj_set_order(bar, index);
    }
    return bar;
}

int bar_next(obj_node_t *node, int index)
{
    face_t *f = bars_face(node);
    // Finds the next implemented BAR after index, so passing -1 finds the first. With BARs 0, 2
    // and 6 present, 0 leads to 2, 2 to 6, and 6 to -1. A null face ends the loop at once.
    for (int i = index + 1; f && i < PCI_BARS; i++)
        if (pci_bar_size(f->card, i))
            return i;
    return -1;
}

// The count is an upper bound that includes the ROM BAR; the get and next hooks leave out the BARs
// a card lacks.
const obj_collection_desc_t bars_desc = {
    .collection = {.element_class = &bar_class,
                   .by_index = {.get = bar_get, .next = bar_next},
                   .count = PCI_BARS},
    .class_name = "pci_bars",
    .class_doc = "Base address registers; index 0..5, plus 6 for the expansion ROM",
    .entries_doc = "Base address registers; index 0..5, plus 6 for the expansion ROM"};

constexpr obj_member_t config_members[] = {
    obj_attr("command", "Config $04 command register (bit 0 = I/O, 1 = memory, 2 = bus master)",
             VK_UINT, 2, cfg_command, nullptr, 0, 0, VF_HEX),
    obj_attr("status", "Config $06 status register", VK_UINT, 2, cfg_status, nullptr, 0, 0, VF_HEX),
    obj_attr("cache_line", "Config $0C cache line size, in longwords", VK_UINT, 1, cfg_cache_line),
    obj_attr("interrupt_line",
             "Config $3C interrupt line — the controller line number the OS stored", VK_INT, 8,
             cfg_interrupt_line),
    obj_attr("rom_bar", "Config $30 expansion-ROM BAR (bit 0 = decode enable)", VK_UINT, 4,
             cfg_rom_bar, nullptr, 0, 0, VF_HEX),
    obj_attr("rom_size", "Expansion-ROM image size in bytes (0 = no ROM)", VK_UINT, 4,
             cfg_rom_size),
};

constexpr obj_class_t config_class = {.name = "config",
                                      .members = config_members,
                                      .count = sizeof config_members / sizeof config_members[0],
                                      .doc = "The card's configuration space"};

// ---- The bus node and its slots ----------------------------------------------------

constexpr obj_class_t pci_class = {.name = "pci",
                                   .doc = "The PCI expansion bus: slots and their cards"};

// Shared with the slot helpers through pci_desc. Its machine is null while nothing is bound, which
// decl_of and pci_display_video_node check before use.
slots_state_t state = {.set = {.cls = &slot_class, .name = "slot"}, .machine = nullptr};
// Declared ahead of its definition because the two tables refer to each other: pci_slots takes
// this address as a template argument, and pci_desc points back at pci_slots.
extern const slots_bus_desc_t pci_desc;

// The template argument PCI_SLOTS - 1 is the highest slot number, matching the range 1 to
// PCI_SLOTS - 1 that the build loop covers.
const obj_collection_desc_t pci_slots = {
    .collection = {.element_class = &slot_class,
                   .by_index = {.get = slots_get_at<&pci_desc, PCI_SLOTS - 1>,
                                .next = slots_next_at<&pci_desc, PCI_SLOTS - 1>},
                   .count = PCI_SLOTS},
    .class_name = "pci_slots",
    .class_doc = "PCI slots, by slot number",
    .entries_doc =
        "Declared PCI slots, populated or empty; index by slot number, e.g. slot[1].card.config"};

const slots_bus_desc_t pci_desc = {.name = "pci",
                                   .label = "PCI",
                                   .order = 101,
                                   .bus_class = &pci_class,
                                   .slots = &pci_slots,
                                   .slot_class = &slot_class,
                                   .member_name = "slot",
                                   .state = &state};

const model_pci_slot_t *decl_of(const face_t *f)
{
    config_t *machine = state.machine;
    // Looks the declaration up by slot number in the bound machine. head.slot must therefore be
    // set, and the bus bound, before a slot getter can report anything useful.
    return f && machine ? pci_find_slot_decl(machine->pci, f->head.slot) : nullptr;
}

void pci_node_install(config_t *machine)
{
    // The last argument tells the helper whether this machine has a PCI bus at all; a null machine
    // counts as having none.
    slots_bus_node_create(&pci_desc, machine, machine && machine->pci);
}

display_t *fb_display(void *owner)
{
    auto *c = static_cast<pci_device_t *>(owner);
    // The owner is the card stored in the framebuffer descriptor. The display is asked for on each
    // call, so the descriptor holds no display pointer that could go out of date.
    return c->ops && c->ops->get_display ? c->ops->get_display(c) : nullptr;
}

uint64_t fb_base(void *owner)
{
    auto *c = static_cast<pci_device_t *>(owner);
    return c->ops && c->ops->framebuffer_base ? c->ops->framebuffer_base(c) : 0;
}

// The order matters: the BAR sets are cleared while their contents are still intact, then the bus
// is unbound, and only then are the faces wiped. Wiping first would lose the sets and empty the
// data that nodes still point to.
void clear_faces(void)
{
    for (face_t &f : faces)
        obj_set_clear(&f.bars);
    slots_unbind(&pci_desc);
    for (face_t &f : faces)
        f = face_t{};
}

// Builds the card node first, since config space, framebuffer and the card's own members all hang
// below it; if that node cannot be made, nothing else is attempted. The slot node must already
// exist.
void build_card(face_t *f, pci_device_t *card, const pci_card_desc_t *entry)
{
    const char *name = name_of(card);
    f->card_node = slots_add_card(f->slot_node, &f->head, &card_class, card, name ? name : "Card");
    if (!f->card_node)
        return;
    // The face is passed as data, not the card, because config_card and the BAR collection both
    // start from it.
    f->config_node = obj_new_child(f->card_node, &config_class, f, "config", "Config space", 10);
    if (f->config_node) {
        obj_set_category(f->config_node, OBJ_CATEGORY_ADVANCED);
        // The set needs its class and name before it is bound, and it must be bound before bar_get
        // puts nodes into it.
        f->bars = obj_set_t{.cls = &bar_class, .name = "bar"};
        if (obj_node_t *bars = obj_new_collection(&bars_desc, f, "bar")) {
            obj_attach(f->config_node, bars);
            obj_set_label(bars, "BARs");
            obj_set_order(bars, 10);
            obj_set_bind(&f->bars, bars);
            // Creates the BAR nodes up front. bar_get returns null for BARs the card lacks, so the
            // result needs no check here.
            for (int i = 0; i < PCI_BARS; i++)
                bar_get(bars, i);
        }
    }
    // The presence of the hook decides whether there is a framebuffer node, not whether a display
    // exists yet. The descriptor lives in the face, so its address holds for as long as the node
    // uses it.
    if (card->ops && card->ops->get_display) {
        f->framebuffer = {card, fb_display, fb_base};
        f->framebuffer_node = obj_new_child(f->card_node, &framebuffer_class, &f->framebuffer,
                                            "framebuffer", "Framebuffer", 10);
    }
    // Runs last, so a card's hook finds the standard children already in place. The entry can be
    // null, and kinds without members of their own leave the hook unset.
    if (entry && entry->attach)
        entry->attach(card, f->card_node);
}

}  // namespace

void pci_objects_build(pci_t *pci)
{
    // Runs before the null test, so building with no PCI bus still removes what an earlier build
    // left behind.
    clear_faces();
    if (!pci)
        return;
    root_add_install_hook(pci_node_install, nullptr);
    // Binding comes before the loop because slots are added to a bound bus and their getters read
    // the bound machine.
    slots_bind(&pci_desc, pci->machine);
    // Slot numbers start at 1 and may have gaps; a number without a declaration gets no node, and
    // its face stays empty.
    for (int slot = 1; slot < PCI_SLOTS; slot++) {
        const model_pci_slot_t *d = pci_find_slot_decl(pci, slot);
        if (!d)
            continue;
        face_t *f = &faces[slot];
        f->head.slot = slot;
        f->card = pci_card_at(pci, slot);
        // A declared slot gets its node even when no card is seated. The slot number is stored
        // first because the helper receives the head that holds it.
        f->slot_node = slots_add_slot(&pci_desc, &f->head, d->label);
        if (f->card && f->slot_node)
            build_card(f, f->card, pci_card_desc_at(pci, slot));
    }
}

void pci_objects_unbind(pci_t *pci)
{
    // Acts only if this bus's machine is the one bound. Tearing down an old machine after a new
    // one has been built therefore leaves the new machine's nodes alone.
    if (!pci || !slots_is_bound(&pci_desc, pci->machine))
        return;
    clear_faces();
}

obj_node_t *pci_display_video_node(void)
{
    config_t *machine = state.machine;
    if (!machine)
        return nullptr;
    pci_device_t *card = pci_first_display_card(machine->pci);
    // The test for a null card is needed because empty slots hold a null card too and would
    // otherwise match. The result can still be null when the card has no display hook or its node
    // could not be made.
    for (const face_t &f : faces)
        if (card && f.card == card)
            return f.framebuffer_node;
    return nullptr;
}

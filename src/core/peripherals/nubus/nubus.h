// The NuBus of a machine: seats the cards the configuration puts in the
// model's slots, one card instance per slot, and forwards the machine's
// events to them (vertical blank, /RESET, power-on, checkpoints). It also
// answers which card drives the main display, lets cards raise their slot
// interrupt through the board and supply their slot parameter memory.
//
// Built-in video of some boards is seated the same way, as a card in a
// built-in slot. Log category and checkpoint part "nubus".
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/config/slot_config.h"

struct checkpoint_t;
struct config_t;
struct display_t;
struct model_nubus_slot_t;
struct nubus_card_desc_t;
struct nubus_card_t;
struct nubus_t;
typedef struct obj_node_t obj_node_t;

// The slot record of one NuBus slot (the configuration's slot record).
typedef slot_config_t nubus_slot_t;

enum { NUBUS_SLOTS = 16 };

// A card's operations; any may be NULL except init.
struct nubus_card_ops_t {
    // Builds the private state from the slot record and maps the card's
    // windows; 0 on success. The card's own checkpoint blocks are read later
    // by checkpoint_load.
    int (*init)(nubus_card_t *card, config_t *machine, checkpoint_t *stream,
                const nubus_slot_t *record) = {};
    void (*teardown)(nubus_card_t *card, config_t *machine) = {};
    void (*reset)(nubus_card_t *card, config_t *machine) = {};
    void (*cold_start)(nubus_card_t *card, config_t *machine) = {};
    // Bytes of VRAM (0 for none); *out its first byte.
    size_t (*get_vram)(nubus_card_t *card, uint8_t **out) = {};
    void (*vbl)(nubus_card_t *card, config_t *machine) = {};
    display_t *(*get_display)(nubus_card_t *card) = {};
    // Guest physical address of the first displayed byte, 0 when not in
    // guest memory.
    uint64_t (*framebuffer_base)(nubus_card_t *card) = {};
    void (*checkpoint_save)(nubus_card_t *card, checkpoint_t *stream) = {};
    void (*checkpoint_load)(nubus_card_t *card, checkpoint_t *stream) = {};
};

struct nubus_card_t {
    const nubus_card_ops_t *ops;
    uint32_t slot;
    nubus_t *bus;
    void *priv;         // the card's own state
    uint8_t *rom;       // declaration ROM window as the bus shows it
    size_t rom_size;    // the window size once an image is installed, else 0
    char *rom_path;     // file path, "builtin:<id>" or the checkpoint's path
    uint32_t rom_crc;   // from the image's format block
    uint8_t *rom_file;  // the raw file image; NULL for generated images
    size_t rom_file_size;
    uint8_t *ckpt_rom;  // held only while the card is being seated
    size_t ckpt_rom_size;
    char *ckpt_rom_path;
    uint8_t substitute;  // runs the substitute declaration ROM
};

struct nubus_t {
    config_t *machine;
    const model_nubus_slot_t *decls;
    nubus_card_t *cards[NUBUS_SLOTS];
    const nubus_card_desc_t *descs[NUBUS_SLOTS];
    nubus_slot_t slots[NUBUS_SLOTS];
};

// Creates the bus (fresh with a NULL stream, else restored from it) and
// seats its cards; NULL without memory.
nubus_t *nubus_init(config_t *machine, const model_nubus_slot_t *decls, checkpoint_t *stream);
// Unbinds the bus's objects, tears the cards down in slot order and frees
// everything.
void nubus_free(nubus_t *nubus);

const model_nubus_slot_t *nubus_find_slot_decl(const nubus_t *nubus, int slot);
nubus_card_t *nubus_card_at(const nubus_t *nubus, int slot);
const nubus_card_desc_t *nubus_card_desc_at(const nubus_t *nubus, int slot);
nubus_slot_t *nubus_slot_at(nubus_t *nubus, int slot);

// The first seated card whose record has display set and which has
// get_display.
nubus_card_t *nubus_first_display_card(const nubus_t *nubus);
// That card's display, or NULL.
display_t *nubus_display(nubus_t *nubus);
void nubus_vbl(nubus_t *nubus);
void nubus_reset(nubus_t *nubus);
void nubus_cold_start(nubus_t *nubus);
void nubus_assert_irq(nubus_card_t *card);
void nubus_deassert_irq(nubus_card_t *card);
// The card in the slot fills its 8 parameter-memory bytes; false when it
// does not.
bool nubus_slot_pram_defaults(nubus_t *nubus, int slot, uint8_t out[8]);

// ---- Objects ---------------------------------------------------------------

// Builds the NuBus face of the machine's object tree at boot.
void nubus_objects_build(config_t *machine);
// Unbinds the face when it shows that machine.
void nubus_objects_unbind(config_t *machine);
// The framebuffer node of the card that drives the main display, or NULL.
obj_node_t *nubus_display_video_node(void);

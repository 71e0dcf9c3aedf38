/*
 * Holds the fixed catalogue of NuBus cards and the lookups over it. Each card is one constant
 * descriptor that ties an id to its mode tables, ROM needs, operations and hooks, and the
 * catalogue lists the descriptors by the address of their first member. A lookup by id casts that
 * address back to the whole descriptor. From the descriptor, callers pick the mode table that
 * suits the ROM in use, then the row a slot record names. The catalogue is constant data, so the
 * lookups can be called in any order.
 */
#include "core/peripherals/nubus/nubus_card.h"

#include <cstring>
#include <type_traits>

#include "core/config/machine_model.h"
#include "core/peripherals/nubus/cards/display_card_24ac.h"
#include "core/peripherals/nubus/cards/display_card_824gc.h"
#include "core/peripherals/nubus/cards/jmfb.h"
#include "core/peripherals/nubus/cards/mac_ii_video_card.h"

namespace {

// nubus_card_lookup casts a card_info_t pointer back to the descriptor around it. That is valid
// only while the type is standard layout and info stays its first member.
static_assert(std::is_standard_layout_v<nubus_card_desc_t>,
              "the catalogue reaches entries through their first member");

// Depth lists end at 0, the value depth_listed stops on, so a list without it would be read past
// its end.
constexpr uint32_t depths_1[] = {1, 0};
constexpr uint32_t depths_1_8[] = {1, 2, 4, 8, 0};
constexpr uint32_t depths_1_4[] = {1, 2, 4, 0};
// There is no 2 here, so a mode such as rgb_640x480_2bpp is refused while rgb_640x480_4bpp is
// found.
constexpr uint32_t depths_24ac[] = {1, 4, 8, 16, 32, 0};

// Rows: {row id, monitor, width, height, depths, sense, sResource id}.
constexpr monitor_info_t se30_modes[] = {
    {"se30_internal", "compact_9in", 512, 342, depths_1, 0, 0x80, 0, 0, nullptr}, {}};
// The 21-inch row's gamma table comes with the card.
constexpr monitor_info_t mdc_8_24_modes[] = {
    {"13in_rgb", "13in_rgb", 640, 480, depths_1_8, 6, 0xA6, 0, 0, nullptr},
    {"12in_rgb", "12in_rgb", 512, 384, depths_1_8, 2, 0xA2, 0, 0, nullptr},
    {"15in_bw", "15in_portrait", 640, 870, depths_1_8, 1, 0xA1, 0, 0, nullptr},
    {"21in_rgb", "21in_rgb", 1152, 870, depths_1_8, 0, 0xA7, 0, 0, nullptr},
    {}};
// The portrait row stops at 4 bpp, so 15in_portrait_4bpp is a mode of this table and
// 15in_portrait_8bpp is not. The empty last row, with its null id, ends the table for every loop
// over it.
constexpr monitor_info_t rbv_modes[] = {
    {"13in_rgb", "13in_rgb", 640, 480, depths_1_8, 6, 0, 0, 0, nullptr},
    {"15in_portrait", "15in_portrait", 640, 870, depths_1_4, 1, 0, 0, 0, nullptr},
    {}};
// The same rows as rbv_modes plus the 12-inch one. The 13-inch row must stay first if it is to
// remain the default, since nubus_card_default_mode falls back to the first row.
constexpr monitor_info_t rbv_iisi_modes[] = {
    {"13in_rgb", "13in_rgb", 640, 480, depths_1_8, 6, 0, 0, 0, nullptr},
    {"15in_portrait", "15in_portrait", 640, 870, depths_1_4, 1, 0, 0, 0, nullptr},
    {"12in_rgb", "12in_rgb", 512, 384, depths_1_8, 2, 0, 0, 0, nullptr},
    {}};
// Row id and monitor differ here, and slot records are matched on the row id: rgb_832x624 is
// found, 16in_rgb is not. All three rows share sense 6, so the sense code alone cannot tell them
// apart.
constexpr monitor_info_t display_card_24ac_modes[] = {
    {"rgb_640x480", "13in_rgb", 640, 480, depths_24ac, 6, 0x6B, 0, 0, nullptr},
    {"rgb_832x624", "16in_rgb", 832, 624, depths_24ac, 6, 0x6C, 0, 0, nullptr},
    {"rgb_1152x870", "21in_rgb", 1152, 870, depths_24ac, 6, 0x6D, 0, 0, nullptr},
    {}};
constexpr monitor_info_t gc_modes[] = {
    {"gc_640x480", "13in_rgb", 640, 480, depths_1_8, 6, 0x80, 0, 0, nullptr},
    {"gc_832x624", "16in_rgb", 832, 624, depths_1_8, 6, 0x81, 0, 0, nullptr},
    {}};
// Used in place of gc_modes when the card runs the substitute ROM, so gc_832x624 is on offer only
// with the card's own ROM.
constexpr monitor_info_t gc_substitute_modes[] = {
    {"gc_640x480", "13in_rgb", 640, 480, depths_1_8, 6, 0x80, 0, 0, nullptr}, {}};
constexpr monitor_info_t mac_ii_video_modes[] = {
    {"13in_rgb", "13in_rgb", 640, 480, depths_1_8, 6, 0, 0, 0, nullptr}, {}};

// With substitute_fallback set, a real ROM that cannot be loaded leads to the substitute ROM
// instead.
constexpr nubus_card_desc_t builtin_se30_video = {.info = {"builtin_se30_video", "Built-in video"},
                                                  .kind = NUBUS_CARD_BUILTIN,
                                                  .needs_rom = 1,
                                                  .has_substitute = 1,
                                                  .modes = se30_modes,
                                                  .rom_window = 32768,
                                                  .personality = 3,
                                                  .substitute_fallback = 1,
                                                  .ops = &builtin_se30_video_ops};
// The one entry with a custom geometry hook, so nubus_configure_slots accepts a custom_mode for
// this card alone. It names no personality and so uses 0.
constexpr nubus_card_desc_t mdc_8_24 = {
    .info = {"mdc_8_24", "Macintosh Display Card 8•24"},
    .kind = NUBUS_CARD_DISPLAY,
    .needs_rom = 1,
    .has_substitute = 1,
    .modes = mdc_8_24_modes,
    .rom_window = 131072,
    .ops = &mdc_8_24_ops,
    .substitute_mode_hook = jmfb_custom_monitors,
    .custom_geometry_hook = jmfb_custom_mode_check,
    .pram_hook = [](const nubus_slot_t *record, uint8_t out[8]) {
        // The comparison turns the call's result into the bool that pram_hook returns. The lambda
        // must stay without captures, or it would not convert to a plain function pointer.
        return jmfb_pram_defaults(record, out) != 0;
    }};
constexpr nubus_card_desc_t builtin_rbv_video = {.info = {"builtin_rbv_video", "Built-in video"},
                                                 .kind = NUBUS_CARD_BUILTIN,
                                                 .modes = rbv_modes,
                                                 .ops = &builtin_rbv_video_ops};
// Differs from builtin_rbv_video in id and mode table only; both run on the same operations table.
constexpr nubus_card_desc_t builtin_rbv_iisi_video = {
    .info = {"builtin_rbv_iisi_video", "Built-in video"},
    .kind = NUBUS_CARD_BUILTIN,
    .modes = rbv_iisi_modes,
    .ops = &builtin_rbv_video_ops};
constexpr nubus_card_desc_t display_card_24ac = {
    .info = {"display_card_24ac", "Macintosh Display Card 24AC"},
    .kind = NUBUS_CARD_DISPLAY,
    .needs_rom = 1,
    .has_substitute = 1,
    .modes = display_card_24ac_modes,
    .rom_window = 131072,
    .personality = 1,
    .ops = &display_card_24ac_ops,
    .pram_hook = display_card_24ac_pram_defaults,
    .object_hook = display_card_24ac_object_node};
constexpr nubus_card_desc_t card_824gc = {.info = {"824gc", "Macintosh Display Card 8•24 GC"},
                                          .kind = NUBUS_CARD_DISPLAY,
                                          .needs_rom = 1,
                                          .has_substitute = 1,
                                          .modes = gc_modes,
                                          .substitute_modes = gc_substitute_modes,
                                          .rom_window = 262144,
                                          .personality = 2,
                                          .ops = &card_824gc_ops,
                                          .pram_hook = gc824_slot_pram,
                                          .object_hook = gc824_attach_object};
// Needs a ROM but has no substitute, so nubus_configure_slots refuses it in its final pass when it
// was chosen for an open slot and no ROM is available.
constexpr nubus_card_desc_t mac_ii_video_card = {
    .info = {"mac_ii_video_card", "Macintosh II Video Card"},
    .kind = NUBUS_CARD_DISPLAY,
    .needs_rom = 1,
    .modes = mac_ii_video_modes,
    .rom_window = 16384,
    .ops = &mac_ii_video_card_ops,
    .pram_hook = toby_pram_defaults};

// A descriptor can be found by id only if it is listed here. The closing null ends the walk in
// nubus_mode_known.
constexpr const card_info_t *catalog[] = {
    &builtin_se30_video.info, &mdc_8_24.info,
    &builtin_rbv_video.info,  &builtin_rbv_iisi_video.info,
    &display_card_24ac.info,  &card_824gc.info,
    &mac_ii_video_card.info,  nullptr,
};

}  // namespace

card_registry_t nubus_card_catalog(void)
{
    return catalog;
}

const nubus_card_desc_t *nubus_card_lookup(const char *id)
{
    // Every catalogue entry is a nubus_card_desc_t whose first member is the head.
    return reinterpret_cast<const nubus_card_desc_t *>(card_registry_find(catalog, id));
}

// A built-in slot gives false whatever the entry is, and so does a null slot or entry.
bool nubus_card_is_display(const model_nubus_slot_t *slot, const nubus_card_desc_t *entry)
{
    return slot && entry && slot->kind == MODEL_NUBUS_OPEN && entry->kind == NUBUS_CARD_DISPLAY;
}

const monitor_info_t *nubus_card_mode_table(const nubus_card_desc_t *entry, bool substitute)
{
    if (!entry)
        return nullptr;
    // Falls back to the normal table when substitute is set but the card has no separate one, as
    // with mdc_8_24.
    return substitute && entry->substitute_modes ? entry->substitute_modes : entry->modes;
}

const monitor_info_t *nubus_monitor_row(const nubus_card_desc_t *entry, const nubus_slot_t *record)
{
    if (!entry || !record)
        return nullptr;
    // The loop condition also covers a card without a table. The substitute flag must be settled
    // in the record before this call, as it decides which table is searched.
    for (const monitor_info_t *r = nubus_card_mode_table(entry, record->substitute); r && r->id;
         r++)
        if (std::strcmp(r->id, record->monitor) == 0)
            return r;
    return nullptr;
}

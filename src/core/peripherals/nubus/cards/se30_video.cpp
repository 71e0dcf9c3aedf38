/*
 * Keeps a fixed-size screen in one 64 KB allocation and shows either half by moving the display's
 * pixel pointer. The page number decides where that pointer goes, so init, a page change and a
 * checkpoint load set the page first and then call page_pixels. The allocation stays in place from
 * init to teardown, which lets a cold start refill it without touching the pointer.
 */
#include "core/peripherals/nubus/cards/se30_video.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/peripherals/nubus/cards/video_card_common.h"
#include "core/peripherals/nubus/nubus_card.h"

namespace {

se30_priv_t *state(nubus_card_t *card)
{
    return card ? static_cast<se30_priv_t *>(card->priv) : nullptr;
}

// Page 0 starts at $40 and page 1 at $8040. The page must be 0 or 1, as a larger one would point
// past the 64 KB. A screen takes 342 x 64 = 21888 bytes and so fits its 32 KB page.
uint8_t *page_pixels(se30_priv_t *p)
{
    return p->vram + p->page * SE30_PAGE_SIZE + SE30_SCREEN_OFFSET;
}

// Blackens both screens, not just the visible one. A set bit is black in the 1-bit format, so the
// display's format must be set before this call.
void fill_screens(se30_priv_t *p)
{
    uint8_t fill = p->display.format == DISPLAY_1BPP ? 0xFF : 0x00;
    std::memset(p->vram + SE30_SCREEN_OFFSET, fill, SE30_SCREEN_BYTES);
    std::memset(p->vram + SE30_PAGE_SIZE + SE30_SCREEN_OFFSET, fill, SE30_SCREEN_BYTES);
}

int se30_video_init(nubus_card_t *card, config_t *, checkpoint_t *, const nubus_slot_t *)
{
    auto *p = static_cast<se30_priv_t *>(std::calloc(1, sizeof(se30_priv_t)));
    if (p)
        p->vram = static_cast<uint8_t *>(std::calloc(1, SE30_VRAM_SIZE));
    if (!p || !p->vram) {
        std::free(p);
        return -1;
    }
    p->page = 1;
    p->display.width = 512;
    p->display.height = 342;
    p->display.stride = 64;
    p->display.format = DISPLAY_1BPP;
    fill_screens(p);
    p->display.pixels = page_pixels(p);
    p->display.dirty[DISPLAY_DIRTY_FRAME] = p->display.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    // Stored last, so a failed init leaves the card without state.
    card->priv = p;
    return 0;
}

void se30_video_free(nubus_card_t *card, config_t *)
{
    se30_priv_t *p = state(card);
    if (!p)
        return;
    std::free(p->vram);
    std::free(p);
    card->priv = nullptr;
}

// The selected page is kept; only the memory contents change.
void se30_video_cold_start(nubus_card_t *card, config_t *)
{
    se30_priv_t *p = state(card);
    std::memset(p->vram, 0, SE30_VRAM_SIZE);
    fill_screens(p);
    p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

display_t *se30_video_display(nubus_card_t *card)
{
    return &state(card)->display;
}

uint64_t se30_video_base(nubus_card_t *card)
{
    se30_priv_t *p = state(card);
    return video_card_framebuffer_base(video_card_slot_base(card->slot), p->vram, SE30_VRAM_SIZE,
                                       &p->display);
}

void se30_video_save(nubus_card_t *card, checkpoint_t *stream)
{
    se30_priv_t *p = state(card);
    ckpt_write(stream, p->vram, SE30_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    // The page byte is followed by seven zero bytes, which the load reads and ignores.
    uint8_t head[8] = {p->page};
    ckpt_write(stream, head, sizeof head, "se30_priv_t", __FILE__, __LINE__);
    display_checkpoint_save(stream, &p->display);
}

void se30_video_load(nubus_card_t *card, checkpoint_t *stream)
{
    se30_priv_t *p = state(card);
    ckpt_read(stream, p->vram, SE30_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    uint8_t head[8] = {};
    ckpt_read(stream, head, sizeof head, "se30_priv_t", __FILE__, __LINE__);
    // Masked to 0 or 1 so that no saved value can move the pixel pointer outside VRAM.
    p->page = head[0] & 1;
    display_checkpoint_load(stream, &p->display);
    // Must follow the display load, so that the pointer refers to this card's own buffer whatever
    // the record held.
    p->display.pixels = page_pixels(p);
    for (uint8_t &flag : p->display.dirty)
        flag = 1;
}

}  // namespace

nubus_card_ops_t builtin_se30_video_ops = {
    .init = se30_video_init,
    .teardown = se30_video_free,
    .cold_start = se30_video_cold_start,
    .get_display = se30_video_display,
    .framebuffer_base = se30_video_base,
    .checkpoint_save = se30_video_save,
    .checkpoint_load = se30_video_load,
};

// Any non-zero page counts as 1. Selecting the current page again returns early and causes no
// redraw, and a card without state is ignored.
void se30_video_set_page(nubus_card_t *card, int page)
{
    se30_priv_t *p = state(card);
    if (!p || p->page == (page ? 1 : 0))
        return;
    p->page = page ? 1 : 0;
    p->display.pixels = page_pixels(p);
    p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

// Null before init and after teardown; a pointer obtained earlier is invalid once the card is torn
// down.
uint8_t *se30_video_vram(nubus_card_t *card)
{
    se30_priv_t *p = state(card);
    return p ? p->vram : nullptr;
}

uint8_t *se30_video_vrom(nubus_card_t *card)
{
    return card && card->rom_size ? card->rom : nullptr;
}

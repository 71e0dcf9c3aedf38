/*
 * Keeps sixteen register bytes and puts a live DMA request into bit 0 of VIA2's interrupt flags.
 * Bus accesses arrive through two handler sets: the one from iosb_ops takes the iosb_t as its
 * data, the one from iosb_ifr_ops a record pairing it with VIA2. Only the register bytes are
 * checkpointed, so the owner must install the request callback on a restored machine too.
 */
#include "machines/memc/iosb.h"

#include <cstring>

#include "core/checkpoint.h"
#include "core/object/log.h"
#include "core/peripherals/chips/via.h"
#include "machines/m68k/quadra040.h"

namespace {

constexpr uint32_t kViaIfr = 0x1A00;  // VIA2's handler offset of register 13

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

// Offset bits 1-7 and 11-12 are not decoded.
uint32_t index_of(uint32_t offset)
{
    // Bits 8-10 pick the register and bit 0 its byte: offset $601 gives 6 * 2 + 1 = 13. The result
    // stays within 0-15, the bounds of regs.
    return ((offset >> 8) & 7) * 2 + (offset & 1);
}

uint8_t reg_read(void *data, uint32_t offset)
{
    return iosb_read(static_cast<const iosb_t *>(data), offset);
}

void reg_write(void *data, uint32_t offset, uint8_t value)
{
    iosb_write(static_cast<iosb_t *>(data), offset, value);
}

uint8_t ifr_read(void *data, uint32_t)
{
    auto *w = static_cast<iosb_ifr_window_t *>(data);
    return iosb_filter_ifr(w->iosb, via_memory_ops()->read8(w->via2, kViaIfr));
}

uint8_t ifr_peek(void *data, uint32_t)
{
    auto *w = static_cast<iosb_ifr_window_t *>(data);
    return iosb_filter_ifr(w->iosb, via_get_ifr(w->via2));
}

void ifr_write(void *data, uint32_t, uint8_t value)
{
    auto *w = static_cast<iosb_ifr_window_t *>(data);
    via_memory_ops()->write8(w->via2, kViaIfr, value);
}

}  // namespace

void iosb_init(iosb_t *iosb, bool fast)
{
    std::memset(iosb->regs, 0, sizeof iosb->regs);
    iosb->regs[0] = fast ? 0 : 1;
    iosb->regs[6] = 0x20;
}

void iosb_set_drq_source(iosb_t *iosb, iosb_drq_fn drq, void *user)
{
    iosb->drq = drq;
    iosb->drq_user = user;
}

uint8_t iosb_read(const iosb_t *iosb, uint32_t offset)
{
    uint32_t i = index_of(offset);
    uint8_t value = iosb->regs[i];
    // The top three bits of byte 6 read as 001 whatever was stored: after $FF it reads $3F, after
    // $00 it reads $20.
    return i == 6 ? (uint8_t)((value & 0x1F) | 0x20) : value;
}

void iosb_write(iosb_t *iosb, uint32_t offset, uint8_t value)
{
    iosb->regs[index_of(offset)] = value;
    log_printf(board_log(), 2, "IOSB $%03X = $%02X", offset & 0x7FF, value);
}

uint8_t iosb_filter_ifr(const iosb_t *iosb, uint8_t flags)
{
    // With no callback installed bit 0 reads as 0. The other seven bits, bit 7 included, pass as
    // VIA2 gave them.
    bool request = iosb->drq && iosb->drq(iosb->drq_user);
    return (uint8_t)((flags & 0xFE) | (request ? 1 : 0));
}

void iosb_save(const iosb_t *iosb, checkpoint_t *stream)
{
    ckpt_write(stream, iosb->regs, sizeof iosb->regs, "iosb.regs", __FILE__, __LINE__);
}

void iosb_restore(iosb_t *iosb, checkpoint_t *stream)
{
    ckpt_read(stream, iosb->regs, sizeof iosb->regs, "iosb.regs", __FILE__, __LINE__);
}

const memory_ops_t *iosb_ops(void)
{
    static const memory_ops_t ops = quadra040_byte_ops(reg_read, reg_write, reg_read);
    return &ops;
}

const memory_ops_t *iosb_ifr_ops(void)
{
    static const memory_ops_t ops = quadra040_byte_ops(ifr_read, ifr_write, ifr_peek);
    return &ops;
}

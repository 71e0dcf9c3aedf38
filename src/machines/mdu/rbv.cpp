/*
 * Keeps the RBV's byte registers and interrupt inputs and turns them into one output level. Device
 * and slot setters change an input, register accesses through rbv_read and rbv_write change the
 * enables or the video latch, and both end in recompute, which calls the interrupt callback only
 * when the level changes. Depth, video off, soft power and the two plain output registers go to
 * the board through their own callbacks, each of which may be left NULL. The first RBV_SAVED bytes
 * of rbv_t are the checkpoint block; a restore overwrites just those, so the handlers and
 * callbacks stay outside it.
 */
#include "machines/mdu/rbv.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/config/machine_node.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "machines/m68k/irqctl.h"

// The saved block is written and read as raw bytes. It must end exactly after power_armed, and the
// host pointers from handlers on must lie beyond it, since a pointer from another run means
// nothing after a restore.
static_assert(offsetof(rbv_t, handlers) >= RBV_SAVED);
static_assert(offsetof(rbv_t, power_armed) == RBV_SAVED - 1);

namespace {

constexpr uint8_t kDataBReset = 0x4C;
constexpr uint8_t kSenseBits = 0x38;
constexpr uint8_t kVideoSlot = 0x40;

log_category_t *rbv_log(void)
{
    static log_category_t *cat = log_category_get("rbv");
    return cat;
}

// Builds the flags afresh from the inputs, so no flag is stored that could disagree with its
// source. The slots share bit 1, and only those enabled in senb count: slot_pending 0x41 with senb
// 0x40 gives 0x02, with senb 0x00 it gives 0. Bit 7 is left to rbv_ifr.
uint8_t raw_ifr(const rbv_t *r)
{
    uint8_t ifr = 0;
    if (r->scsi_drq)
        ifr |= 0x01;
    if (r->slot_pending & r->senb & 0x7F)
        ifr |= 0x02;
    if (r->scsi_irq)
        ifr |= 0x08;
    if (r->sound_irq)
        ifr |= 0x10;
    return ifr;
}

// Must follow each change to an input, to ier or to senb. The callback sees edges only: a second
// source that rises while the output is already high changes nothing. The flags it receives are
// the raw ones, without bit 7.
void recompute(rbv_t *r)
{
    uint8_t ifr = raw_ifr(r);
    uint8_t level = (ifr & r->ier) ? 1 : 0;
    if (level == r->irq_out)
        return;
    r->irq_out = level;
    if (r->irq)
        r->irq(r->irq_user, level, ifr);
}

// Bit 7 set: OR the other bits in; clear: clear them.
uint8_t set_clear(uint8_t reg, uint8_t value)
{
    // With reg 0x01, writing 0x82 gives 0x03, and writing 0x02 after that gives 0x01 again. Bit 7
    // selects the operation and is never stored.
    return (value & 0x80) ? (uint8_t)(reg | (value & 0x7F)) : (uint8_t)(reg & ~value & 0x7F);
}

// The flag must be a field of the same r, because recompute reads it back through raw_ifr. Any
// nonzero level is stored as 1.
void set_flag(rbv_t *r, uint8_t *flag, int level)
{
    *flag = level ? 1 : 0;
    recompute(r);
}

// An index outside 0 to 6 is ignored, as is a request for the state the bit already has.
void slot_bit(rbv_t *r, int index, bool on)
{
    if (index < 0 || index > 6)
        return;
    // Index 0 maps to 0x40, index 1 to 0x01 and index 6 to 0x20.
    uint8_t bit = index == 0 ? kVideoSlot : (uint8_t)(1u << (index - 1));
    if (((r->slot_pending & bit) != 0) == on)
        return;
    r->slot_pending = on ? (uint8_t)(r->slot_pending | bit) : (uint8_t)(r->slot_pending & ~bit);
    recompute(r);
}

rbv_t *self(void *data)
{
    return static_cast<rbv_t *>(data);
}
uint8_t h_read8(void *d, uint32_t o)
{
    return rbv_read(self(d), o, false);
}
uint8_t h_peek8(void *d, uint32_t o)
{
    return rbv_read(self(d), o, true);
}
void h_write8(void *d, uint32_t o, uint8_t v)
{
    rbv_write(self(d), o, v);
}

// ---- The node "rbv" -----------------------------------------------------------

uint32_t ops_pending(void *chip)
{
    // The mask drops the summary bit 7, leaving the five source bits.
    return rbv_ifr(self(chip)) & 0x1F;
}

uint32_t ops_enabled(void *chip)
{
    return self(chip)->ier;
}

int ops_ipl(void *chip)
{
    // The chip has one output, so it reports level 2 while that is driven and 0 otherwise.
    return self(chip)->irq_out ? 2 : 0;
}

constexpr irqctl_ops_t kIrqOps = {"RBV",   ops_pending, ops_enabled, nullptr,
                                  ops_ipl, nullptr,     nullptr,     2};

// One getter serves every byte register: the field is a template argument, so each instance reads
// its own member and marks it for hexadecimal display.
template <uint8_t rbv_t::*Field>
void get_byte(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(1, self(obj_data(node))->*Field);
    out->flags |= VF_HEX;
}

void get_variant(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_str(rbv_variant_name(self(obj_data(node))->variant));
}

constexpr obj_member_t kOwn[] = {
    obj_attr("variant", "RBV silicon variant", VK_STRING, 0, get_variant),
    obj_attr("slot_pending", "Raw slot IRQ requests, active-high (before RvSEnb)", VK_UINT, 1,
             get_byte<&rbv_t::slot_pending>, nullptr, 0, 0, VF_HEX),
    obj_attr("slot_enable", "RvSEnb: which slots may raise RvAnySlot", VK_UINT, 1,
             get_byte<&rbv_t::senb>, nullptr, 0, 0, VF_HEX),
    obj_attr("monp", "RvMonP: depth, monitor sense and video bits", VK_UINT, 1,
             get_byte<&rbv_t::monp>, nullptr, 0, 0, VF_HEX),
    obj_attr("datab", "RvDataB: latched control bits (cache, soft power, sound path)", VK_UINT, 1,
             get_byte<&rbv_t::datab>, nullptr, 0, 0, VF_HEX),
};

// Must stay defined before kRbvClass, which takes its data pointer and size, and must live as long
// as that class does.
const auto kMembers = irqctl_table(&kIrqOps, kOwn);

const obj_class_t kRbvClass = {
    .name = "irq_controller",
    .members = kMembers.data(),
    .count = kMembers.size(),
    .doc = "RBV, the IIci/IIsi RAM-based video and interrupt chip",
};

}  // namespace

const char *rbv_variant_name(uint32_t variant)
{
    static const char *const names[] = {"RBV/IIci", "V8/IIsi", "V8"};
    // The bound also covers variants read from a checkpoint, which can hold any number.
    return variant < 3 ? names[variant] : "?";
}

namespace {

// The saved block of an RBV just built.
void fresh_block(rbv_t *r, uint32_t variant, int monitor_sense)
{
    // Clears only the saved block, so the handlers and callbacks survive when this runs on a live
    // chip.
    std::memset(r, 0, RBV_SAVED);
    r->variant = variant;
    r->datab = kDataBReset;
    // The sense code sits in bits 3 to 5: sense 6 becomes 0x30. Higher bits of the argument are
    // cut off.
    r->monp = (uint8_t)((monitor_sense << 3) & kSenseBits);
}

}  // namespace

// Builds a fresh chip first and then lets the stream overwrite the saved block. No callback is set
// yet, so restoring drives nothing; irq_out comes back as the level that was last driven.
rbv_t *rbv_init(uint32_t variant, int monitor_sense, checkpoint_t *stream)
{
    auto *r = static_cast<rbv_t *>(std::calloc(1, sizeof(rbv_t)));
    if (!r)
        return nullptr;
    fresh_block(r, variant, monitor_sense);
    log_printf(rbv_log(), 1, "RBV init (variant=%s)", rbv_variant_name(variant));
    if (stream) {
        ckpt_read(stream, r, RBV_SAVED, "rbv_t", __FILE__, __LINE__);
        // The silicon is the board's: a block of another variant is another
        // machine's.
        if (!ckpt_failed(stream) && r->variant != variant) {
            log_printf(rbv_log(), 0,
                       "Error: the checkpoint's RBV is variant %u, the board's is %u; refusing "
                       "the restore",
                       r->variant, variant);
            ckpt_fail(stream);
            // Puts a valid block of the board's own variant back in place of the foreign one.
            fresh_block(r, variant, monitor_sense);
        }
    }
    r->handlers.read8 = h_read8;
    r->handlers.write8 = h_write8;
    r->handlers.peek8 = h_peek8;
    // Without a machine tree the node stays NULL from calloc.
    if (machine_node())
        r->node = obj_new_child(machine_node(), &kRbvClass, r, "rbv", nullptr, 45);
    return r;
}

void rbv_free(rbv_t *r)
{
    // The node holds r as its data, so it goes before the chip's memory.
    if (r)
        obj_free(r->node);
    std::free(r);
}

void rbv_save(void *rbv, checkpoint_t *stream)
{
    ckpt_write(stream, rbv, RBV_SAVED, "rbv_t", __FILE__, __LINE__);
}

void rbv_reset(rbv_t *r)
{
    // The old depth and video-off bits are kept here because monp is cleared before the callbacks
    // that depend on them.
    uint8_t depth = r->monp & 7;
    bool off = r->monp & 0x40;
    r->datab = kDataBReset;
    // The sense lines describe the attached monitor, so they survive a reset.
    r->monp &= kSenseBits;
    r->chpt = r->ier = r->senb = 0;
    r->power_armed = 0;
    // Only the video latch is dropped. Bits 0 to 5 and the SCSI and sound flags are levels that
    // their devices hold, and they stay as driven.
    r->slot_pending &= (uint8_t)~kVideoSlot;
    if (depth && r->depth)
        r->depth(r->depth_user, 0);
    if (off && r->video_off)
        r->video_off(r->video_off_user, 0);
    // With ier now 0 the output falls, and the callback reports it if it was high.
    recompute(r);
    log_printf(rbv_log(), 1, "RBV reset");
}

void rbv_set_irq_callback(rbv_t *r, rbv_irq_fn fn, void *user)
{
    r->irq = fn;
    r->irq_user = user;
}
void rbv_set_power_callback(rbv_t *r, rbv_event_fn fn, void *user)
{
    r->power_off = fn;
    r->power_user = user;
}
void rbv_set_depth_callback(rbv_t *r, rbv_value_fn fn, void *user)
{
    r->depth = fn;
    r->depth_user = user;
}
void rbv_set_video_off_callback(rbv_t *r, rbv_value_fn fn, void *user)
{
    r->video_off = fn;
    r->video_off_user = user;
}
void rbv_set_exp_callback(rbv_t *r, rbv_value_fn fn, void *user)
{
    r->exp_written = fn;
    r->exp_user = user;
}
void rbv_set_datab_callback(rbv_t *r, rbv_value_fn fn, void *user)
{
    r->datab_written = fn;
    r->datab_user = user;
}

void rbv_slot_irq_assert(rbv_t *r, int index)
{
    slot_bit(r, index, true);
}
void rbv_slot_irq_release(rbv_t *r, int index)
{
    slot_bit(r, index, false);
}
void rbv_set_scsi_irq(rbv_t *r, int level)
{
    set_flag(r, &r->scsi_irq, level);
}
void rbv_set_scsi_drq(rbv_t *r, int level)
{
    set_flag(r, &r->scsi_drq, level);
}
void rbv_set_sound_irq(rbv_t *r, int level)
{
    set_flag(r, &r->sound_irq, level);
}
uint8_t rbv_get_exp(const rbv_t *r)
{
    return r->exp;
}
uint8_t rbv_get_datab(const rbv_t *r)
{
    return r->datab;
}

uint8_t rbv_ifr(const rbv_t *r)
{
    uint8_t ifr = raw_ifr(r);
    // Bit 7 is worked out on each read: a SCSI interrupt reads as 0x88 with ier 0x08, but as 0x08
    // with ier 0.
    return (ifr & r->ier) ? (uint8_t)(ifr | 0x80) : ifr;
}

// With peek set, nothing changes and nothing is logged, so a debugger can look without
// acknowledging an interrupt. The second offset in a pair of case labels reaches the same
// register.
uint8_t rbv_read(rbv_t *r, uint32_t offset, bool peek)
{
    switch (offset) {
    case 0x00:
        return r->datab;
    case 0x01:
        return r->exp;
    case 0x02:
    case 0x1E02: {
        // The register is active low and ignores senb. With slot_pending 0x41 the read returns
        // 0x3E.
        uint8_t value = (uint8_t)(~r->slot_pending & 0x7F);
        if (!peek) {
            log_printf(rbv_log(), 4, "read RvSInt = $%02X", value);
            // Reading acknowledges the video interrupt, after the value has been taken, so the
            // reader still sees it pending once. Card slots stay pending until they are released.
            if (r->slot_pending & kVideoSlot) {
                r->slot_pending &= (uint8_t)~kVideoSlot;
                recompute(r);
            }
        }
        return value;
    }
    case 0x03:
    case 0x1A03: {
        uint8_t value = rbv_ifr(r);
        if (!peek)
            log_printf(rbv_log(), 4, "read RvIFR = $%02X", value);
        return value;
    }
    case 0x10:
        if (!peek)
            log_printf(rbv_log(), 4, "read RvMonP = $%02X", r->monp);
        return r->monp;
    case 0x11:
        return r->chpt;
    case 0x12:
        return r->senb;
    case 0x13:
    case 0x1C13:
        return r->ier & 0x7F;
    default:
        if (!peek)
            log_printf(rbv_log(), 2, "read unmapped RBV offset $%04X", offset);
        return 0xFF;
    }
}

void rbv_write(rbv_t *r, uint32_t offset, uint8_t value)
{
    switch (offset) {
    case 0x00:
        if (r->variant != RBV_VARIANT_V8) {
            // Power goes off only when bit 2 is written as 0 after having been written as 1. Reset
            // leaves datab with that bit set but power_armed at 0, so a first write of 0x00 does
            // nothing, while 0x04 followed by 0x00 calls power_off.
            if (value & 0x04) {
                r->power_armed = 1;
            } else if (r->power_armed) {
                log_printf(rbv_log(), 1, "RBV soft power-off (RvPowerOff = 0)");
                if (r->power_off)
                    r->power_off(r->power_user);
            }
        }
        r->datab = value;
        if (r->datab_written)
            r->datab_written(r->datab_user, value);
        return;
    case 0x01:
        r->exp = value;
        if (r->exp_written)
            r->exp_written(r->exp_user, value);
        return;
    case 0x02:
    case 0x1E02:
        // The V8 variant acknowledges the video interrupt by a write with bit 6 set and bit 7
        // clear. The other variants only log the write.
        if (r->variant == RBV_VARIANT_V8 && value >= 0x40 && value <= 0x7F) {
            r->slot_pending &= (uint8_t)~kVideoSlot;
            recompute(r);
        } else {
            log_printf(rbv_log(), 3, "write RvSInt = $%02X (accept-and-log)", value);
        }
        return;
    case 0x03:
    case 0x1A03:
        log_printf(rbv_log(), 3, "write RvIFR = $%02X (set/clr=%d)", value, value >> 7);
        // A write with bit 7 clear and bit 1 set drops the video latch. An enabled card slot still
        // pending keeps the flag up, and the other sources are not touched.
        if ((value & 0x02) && !(value & 0x80)) {
            r->slot_pending &= (uint8_t)~kVideoSlot;
            log_printf(rbv_log(), 4, "  RvIRQ0 latch cleared by RvIFR write");
        }
        recompute(r);
        return;
    case 0x10: {
        uint8_t before = r->monp;
        // The sense bits are read-only and come from the old value. With monp 0x30, writing 0x41
        // stores 0x71 and calls depth with 1 and video_off with 1.
        r->monp = (uint8_t)((value & 0xC7) | (r->monp & kSenseBits));
        log_printf(rbv_log(), 3, "write RvMonP = $%02X (depth=%d vidoff=%d)", value, value & 7,
                   (value >> 6) & 1);
        // Comparing with the old value keeps a rewrite of the same bits from reaching the video
        // again.
        if (((before ^ r->monp) & 7) && r->depth)
            r->depth(r->depth_user, value & 7);
        if (((before ^ r->monp) & 0x40) && r->video_off)
            r->video_off(r->video_off_user, (r->monp >> 6) & 1);
        return;
    }
    case 0x11:
        r->chpt = value;
        return;
    case 0x12:
        r->senb = set_clear(r->senb, value);
        log_printf(rbv_log(), 3, "write RvSEnb = $%02X -> $%02X", value, r->senb);
        // The output can change at once, because a slot already pending may have just been enabled
        // or masked.
        recompute(r);
        return;
    case 0x13:
    case 0x1C13:
        r->ier = set_clear(r->ier, value);
        log_printf(rbv_log(), 3, "write RvIER = $%02X -> $%02X", value, r->ier);
        recompute(r);
        return;
    default:
        log_printf(rbv_log(), 2, "write unmapped RBV offset $%04X = $%02X", offset, value);
        return;
    }
}

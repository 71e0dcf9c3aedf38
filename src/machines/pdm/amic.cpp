/*
 * Routes byte accesses in the PDM register island to the chips behind it and reduces their
 * requests to the one external interrupt line of the PowerPC. The window table pairs address
 * ranges with handlers that decode the offset and then touch a chip or the state in the board
 * record. Writes that can affect interrupts end in amic_update_irq, which folds slot, device and
 * DMA state into the source byte, sets the latch when that byte changed and drives the CPU line.
 * Chips report their levels through small entry points that edit one bit and run the same
 * evaluation. The video tick reschedules itself once amic_start_vbl has armed it.
 */
#include "machines/pdm/amic.h"

#include <cmath>
#include <cstring>

#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/cpu/ppc/ppc_exception.h"
#include "core/object/log.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/floppy/swim3.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "core/peripherals/serial/scc.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/pdm/pdm_board.h"

namespace {

log_category_t *amic_log(void)
{
    static log_category_t *cat = log_category_get("amic");
    return cat;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

// The island's device routes; every other window has its own routines.
enum : uint8_t {
    // These values index island->devices, which amic_build_island fills, so a new route needs an
    // entry there as well.
    R_VIA1 = 0,
    R_SCC = 2,
};

// ---- Unwired windows ----------------------------------------------------------------

void unwired_write_at(uint32_t base, uint32_t offset, uint8_t value)
{
    // Adding the window base makes the log show the island offset: offset $10 in the eprom window
    // appears as $08010.
    log_printf(amic_log(), 2, "write of unwired island offset $%05X = $%02X", base + offset, value);
}

uint8_t unwired_read(void *, uint32_t)
{
    return 0;
}
// Writes that store nothing still end, as every register write does, with
// the interrupt evaluation.
void eprom_write(void *u, uint32_t o, uint8_t v)
{
    unwired_write_at(0x08000, o, v);
    amic_update_irq(machine_of(u));
}
void mace_write(void *u, uint32_t o, uint8_t v)
{
    unwired_write_at(0x0A000, o, v);
    amic_update_irq(machine_of(u));
}
uint8_t diag_read(void *, uint32_t)
{
    return 1;
}
void diag_write(void *u, uint32_t, uint8_t)
{
    amic_update_irq(machine_of(u));
}

// ---- SCSI windows -------------------------------------------------------------------

template <int Chip>
uint8_t scsi_access(void *user, uint32_t o, bool peek)
{
    config_t *m = machine_of(user);
    pdm_board_t *b = pdm_board_of(m);
    // A machine without a board record takes the same path as an absent chip: reads give 0 and
    // writes are dropped.
    scsi_53c96_t *c = b ? b->scsi96[Chip] : nullptr;
    if (!c) {
        if (!peek)
            log_printf(amic_log(), 2, "read of absent SCSI chip %d at +$%03X", Chip, o);
        return 0;
    }
    // Chip registers lie 16 bytes apart, so offset $35 selects register 3, as does any other
    // offset from $30 to $3F. Peeks go to the chip's peek calls and log nothing.
    if (o < 0x100)
        return peek ? scsi_53c96_peek(c, o >> 4) : scsi_53c96_read(c, o >> 4);
    // The whole range $100-$1FF is the pseudo-DMA port; the position inside it is ignored.
    if (o < 0x200)
        return peek ? scsi_53c96_pdma_peek(c) : scsi_53c96_pdma_read(c);
    if (!peek)
        log_printf(amic_log(), 2, "read of undecoded SCSI space chip %d +$%03X", Chip, o);
    return 0;
}
template <int Chip>
uint8_t scsi_read(void *u, uint32_t o)
{
    return scsi_access<Chip>(u, o, false);
}
template <int Chip>
uint8_t scsi_peek(void *u, uint32_t o)
{
    return scsi_access<Chip>(u, o, true);
}
template <int Chip>
void scsi_write(void *user, uint32_t o, uint8_t v)
{
    config_t *m = machine_of(user);
    pdm_board_t *b = pdm_board_of(m);
    scsi_53c96_t *c = b ? b->scsi96[Chip] : nullptr;
    if (!c) {
        log_printf(amic_log(), 2, "write of absent SCSI chip %d at +$%03X = $%02X", Chip, o, v);
    } else if (o < 0x100) {
        scsi_53c96_write(c, o >> 4, v);
        // A register write can change the chip's DREQ, which amic_device_view samples live, so the
        // source byte has to be recomputed here.
        amic_update_irq(m);
    } else if (o < 0x200) {
        scsi_53c96_pdma_write(c, v);
    } else {
        log_printf(amic_log(), 2, "write of undecoded SCSI space chip %d +$%03X", Chip, o);
    }
}

// ---- SWIM3, sound, video, CLUT and DMA windows ---------------------------------------

uint8_t swim3_window_read(void *u, uint32_t o)
{
    pdm_board_t *b = pdm_board_of(machine_of(u));
    // The 8 KB window holds sixteen registers spaced 512 bytes apart: offset $0A00 gives 5.
    return b ? swim3_read(&b->swim3, (int)((o >> 9) & 15)) : 0;
}
uint8_t swim3_window_peek(void *u, uint32_t o)
{
    pdm_board_t *b = pdm_board_of(machine_of(u));
    return b ? swim3_peek(&b->swim3, (int)((o >> 9) & 15)) : 0;
}
void swim3_window_write(void *u, uint32_t o, uint8_t v)
{
    if (pdm_board_t *b = pdm_board_of(machine_of(u)))
        swim3_write(&b->swim3, (int)((o >> 9) & 15), v);
}
uint8_t clut_window_read(void *u, uint32_t o)
{
    return ariel_clut_read(machine_of(u), o, false);
}
uint8_t clut_window_peek(void *u, uint32_t o)
{
    return ariel_clut_read(machine_of(u), o, true);
}

// ---- ICR ------------------------------------------------------------------------------

uint8_t icr_read(void *u, uint32_t o)
{
    config_t *m = machine_of(u);
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return 0;
    const amic_t *a = &b->amic;
    switch (o) {
    case 0:
        // Sources are cut to six bits because bits 6 and 7 carry the mode and the latch. With
        // latch 1, mode 1 and sources $12 the byte is $D2.
        return (uint8_t)(a->latch << 7 | a->intmode << 6 | (b->sources & 0x3F));
    case 8:
        return amic_dma_flags(a);
    case 0xA:
        return amic_sound_flags(a);
    default:
        return 0;
    }
}

// Only offset 0 acts; every write still evaluates.
void icr_write(void *u, uint32_t o, uint8_t v)
{
    config_t *m = machine_of(u);
    pdm_board_t *b = pdm_board_of(m);
    if (b && o == 0) {
        amic_t *a = &b->amic;
        uint8_t mode = (v >> 6) & 1;
        // A mode change drops the latch, so a request latched under the old mode does not carry
        // over into the new one.
        if (mode != a->intmode)
            a->latch = 0;
        a->intmode = mode;
        if (v & 0x80) {
            // The latch is cleared before the evaluation below, so it stays clear unless the
            // recomputed source byte differs from last_sources.
            a->latch = 0;
            log_printf(amic_log(), 3, "ICR ack (sources=$%02X)", b->sources);
        }
    }
    amic_update_irq(m);
}

// ---- Pseudo-VIA2 ----------------------------------------------------------------------

uint8_t slot_mask(const config_t *m)
{
    // Bits 0-5 stand for slots $9-$E and bit 6 for the video tick, which is always included. A
    // first slot of $B shifts $3F by 2, giving $3C, and the result is $7C.
    const pdm_board_desc_t *d = pdm_desc_of(m);
    int first = d ? d->first_slot : 0xB;
    return (uint8_t)(((0x3F << (first - 9)) & 0x3F) | 0x40);
}

// Device level bit 1 from the enabled slot requests.
void store_slot_request(config_t *m, amic_t *a)
{
    // The flags are active low, hence the inversion. With flags $3F (tick asserted) and enables
    // $40, the result is $40 and the request is raised.
    bool request = (uint8_t)(~a->slot_flags & a->slot_enables & slot_mask(m)) != 0;
    a->device_levels =
        (uint8_t)((a->device_levels & ~AMIC_DEV_SLOT) | (request ? AMIC_DEV_SLOT : 0));
}

// Registers 0-7 other than the slot flags and the device view are storage.
bool via2_stored(uint32_t r)
{
    return r <= 7 && r != 2 && r != 3;
}

uint8_t via2_access(void *u, uint32_t o, bool peek)
{
    config_t *m = machine_of(u);
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return 0;
    amic_t *a = &b->amic;
    // Five address bits are decoded, so the registers repeat every 32 bytes through the window.
    uint32_t r = o & 0x1F;
    switch (r) {
    case 0x02:
        return a->slot_flags;
    case 0x03: {
        // A real read refreshes the slot bit in device_levels first. A peek must not change state,
        // so it shows the bit as the last evaluation left it.
        if (!peek)
            store_slot_request(m, a);
        uint8_t v = amic_device_view(m);
        // Bit 7 summarises the enabled device bits; the view leaves it free. A view of $08 with
        // enables $08 reads as $88.
        return (uint8_t)(v | ((v & a->device_enables) ? 0x80 : 0));
    }
    case 0x12:
        return a->slot_enables;
    case 0x13:
        return a->device_enables;
    default:
        return via2_stored(r) ? a->via2_regs[r] : 0;
    }
}
uint8_t via2_read(void *u, uint32_t o)
{
    return via2_access(u, o, false);
}
uint8_t via2_peek(void *u, uint32_t o)
{
    return via2_access(u, o, true);
}

// Bit 7 of the value chooses between setting and clearing the bits written as 1; bits written as 0
// keep their state. With mask $78, writing $C8 sets $48 and writing $48 clears the same two bits.
void set_clear(uint8_t *reg, uint8_t value, uint8_t mask)
{
    if (value & 0x80)
        *reg |= value & mask;
    else
        *reg &= (uint8_t) ~(value & mask);
}

void via2_write(void *u, uint32_t o, uint8_t v)
{
    config_t *m = machine_of(u);
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    amic_t *a = &b->amic;
    uint32_t r = o & 0x1F;
    switch (r) {
    case 0x02:
        // Writing 1 to bit 6 releases the tick flag, since a set bit means no request. The slot
        // bits are left alone because they follow the lines reported to amic_slot_irq.
        if (v & 0x40)
            a->slot_flags |= 0x40;
        break;
    case 0x12:
        set_clear(&a->slot_enables, v, 0x78);
        break;
    case 0x13:
        set_clear(&a->device_enables, v, 0x7B);
        break;
    default:
        if (via2_stored(r))
            a->via2_regs[r] = v;
        break;
    }
    amic_update_irq(m);
}

// A window's own routines over the handlers above, which take the machine
// and the offset inside the window.
template <uint8_t (*Read)(void *, uint32_t)>
uint8_t own_read(config_t *m, uint32_t reg, uint32_t)
{
    // Taking the handler as a template argument turns it into a plain function pointer of the
    // window's type, with no state to store. The third argument is not needed.
    return Read(m, reg);
}
template <void (*Write)(void *, uint32_t, uint8_t)>
void own_write(config_t *m, uint32_t reg, uint32_t, uint8_t v)
{
    Write(m, reg, v);
}
template <uint8_t (*Read)(config_t *, uint32_t)>
uint8_t machine_read(config_t *m, uint32_t reg, uint32_t)
{
    return Read(m, reg);
}
template <void (*Write)(config_t *, uint32_t, uint8_t)>
void machine_write(config_t *m, uint32_t reg, uint32_t, uint8_t v)
{
    Write(m, reg, v);
}

constexpr io_island_window_t routed(uint32_t start, uint32_t end, uint8_t route, const char *name)
{
    return {start, end, route, 0, IO_ISLAND_OFFSET, 0, name, 0};
}

// A row with its own routines; without a peek routine its reads have no
// side effects and serve peeks too.
constexpr io_island_window_t own(uint32_t start, uint32_t end, const char *name,
                                 io_island_read_fn read, io_island_write_fn write,
                                 io_island_read_fn peek = nullptr)
{
    io_island_window_t w = {start, end, 0, 0, IO_ISLAND_OFFSET, 0, name, 0};
    w.read_fn = read;
    w.write_fn = write;
    w.peek_fn = peek;
    return w;
}

// Both bounds are inclusive. The table is handed over without a length, so the empty row has to
// remain the last one.
constexpr io_island_window_t kWindows[] = {
    routed(0x00000, 0x01FFF, R_VIA1, "via1"),
    routed(0x04000, 0x04FFF, R_SCC, "scc"),
    own(0x08000, 0x08FFF, "eprom", own_read<unwired_read>, own_write<eprom_write>),
    own(0x0A000, 0x0AFFF, "mace", own_read<unwired_read>, own_write<mace_write>),
    own(0x10000, 0x10FFF, "scsi_a", own_read<scsi_read<0>>, own_write<scsi_write<0>>,
        own_read<scsi_peek<0>>),
    own(0x11000, 0x11FFF, "scsi_b", own_read<scsi_read<1>>, own_write<scsi_write<1>>,
        own_read<scsi_peek<1>>),
    own(0x14000, 0x14FFF, "sound", machine_read<amic_sound_read>, machine_write<amic_sound_write>),
    own(0x16000, 0x17FFF, "swim3", own_read<swim3_window_read>, own_write<swim3_window_write>,
        own_read<swim3_window_peek>),
    own(0x24000, 0x24FFF, "ariel", own_read<clut_window_read>, machine_write<ariel_clut_write>,
        own_read<clut_window_peek>),
    own(0x26000, 0x27FFF, "via2", own_read<via2_read>, own_write<via2_write>, own_read<via2_peek>),
    own(0x28000, 0x28FFF, "video", machine_read<ariel_video_read>,
        machine_write<ariel_video_write>),
    own(0x2A000, 0x2AFFF, "icr", own_read<icr_read>, own_write<icr_write>),
    own(0x2C000, 0x2CFFF, "diag", own_read<diag_read>, own_write<diag_write>),
    own(0x31000, 0x32FFF, "dma", machine_read<amic_dma_read>, machine_write<amic_dma_write>),
    {},
};

}  // namespace

// ---- Interrupt controller ----------------------------------------------------------------

void amic_reset(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    amic_t *a = &b->amic;
    // This clears the sound, video and DMA state too, as it all lives in amic_t. The source byte
    // belongs to the board record and is not touched, nor is the CPU line.
    std::memset(a, 0, sizeof *a);
    // Active low: $7F means that no slot and no tick is requesting, whereas 0 would mean that all
    // of them are.
    a->slot_flags = 0x7F;
    a->video_mode = 0x9F;
    a->floppy_address = AMIC_FLOPPY_RESET_ADDRESS;
}

void amic_build_island(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    io_island_t *island = &b->island;
    io_island_build(island, m, kWindows, 0x3FFFF, 0x00);
    island->io_base = AMIC_IO_BASE;
    io_island_finalize(island);
    // The device pointers are copied at this moment, so the VIA and the SCC must exist before the
    // island is built.
    island->devices[R_VIA1] = {via_memory_ops(), m->via1};
    island->devices[R_SCC] = {scc_memory_ops(), m->scc};
    io_island_check_windows(island, m->model ? m->model->id : "pdm");
}

uint8_t amic_device_view(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return 0;
    uint8_t v = b->amic.device_levels & 0x7F;
    // DREQ is asked of the chip on every call instead of being stored in device_levels, so the
    // view is current even when no event announced the change.
    if (b->scsi96[0] && scsi_53c96_drq(b->scsi96[0]))
        v |= AMIC_DEV_SCSI_DRQ;
    if (b->scsi96[1] && scsi_53c96_drq(b->scsi96[1]))
        v |= AMIC_DEV_SCSI2_DRQ;
    return v;
}

uint8_t amic_dma_flags(const amic_t *a)
{
    // The order fixes the bit numbers: B receive is bit 0, B transmit 1, A receive 2, A transmit
    // 3, then $1028, $C20 and the floppy as bit 6.
    const uint8_t controls[7] = {a->scc[3].control, a->scc[2].control, a->scc[1].control,
                                 a->scc[0].control, a->ch1028_control, a->chc20_control,
                                 a->floppy_control};
    uint8_t flags = 0;
    // A channel reports when its done flag (bit 7) and bit 3 are both set. A floppy control of $88
    // yields $40, while $80 yields nothing.
    for (int i = 0; i < 7; i++)
        if ((controls[i] & 0x88) == 0x88)
            flags |= (uint8_t)(1 << i);
    return flags;
}

uint8_t amic_sound_flags(const amic_t *a)
{
    uint8_t flags = 0;
    // The two nibbles of the register are matched bit by bit: $11 raises the flag, $12 does not
    // because $1 and $2 share no bit.
    if ((a->sound[0x14] >> 4) & a->sound[0x14] & 0x0F)
        flags |= 1;
    if ((a->sound[0x18] >> 4) & a->sound[0x18] & 0x0F)
        flags |= 2;
    return flags;
}

bool amic_irq_line(const config_t *m)
{
    const pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return false;
    // In latch mode a source that stays up does not hold the line after an acknowledge; a further
    // change of the source byte is needed.
    return b->amic.intmode ? b->amic.latch != 0 : b->sources != 0;
}

void amic_update_irq(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    amic_t *a = &b->amic;
    // The slot bit has to be settled first, because the device view read next includes it and the
    // VIA2 summary is derived from that view.
    store_slot_request(m, a);
    uint8_t v = amic_device_view(m);
    uint8_t sources = b->sources;
    sources = (uint8_t)((sources & ~AMIC_SRC_VIA2) | ((v & a->device_enables) ? AMIC_SRC_VIA2 : 0));
    bool dma = amic_dma_flags(a) || amic_sound_flags(a);
    sources = (uint8_t)((sources & ~AMIC_SRC_DMA) | (dma ? AMIC_SRC_DMA : 0));
    b->sources = sources;
    // Any difference sets the latch, a falling source included: going from $04 to $00 latches just
    // as $00 to $04 does.
    if (sources != a->last_sources)
        a->latch = 1;
    a->last_sources = sources;
    if (m->ppc)
        ext_irq(m->ppc, amic_irq_line(m) ? 1 : 0);
}

void amic_set_source(config_t *m, int bit, int level)
{
    pdm_board_t *b = pdm_board_of(m);
    // Bits 1 and 4 are recomputed by each evaluation, so a level given here for either of them
    // does not last.
    if (!b || bit < 0 || bit > 7)
        return;
    uint8_t s = level ? (uint8_t)(b->sources | 1 << bit) : (uint8_t)(b->sources & ~(1 << bit));
    if (s == b->sources)
        return;
    b->sources = s;
    amic_update_irq(m);
}

namespace {

void set_device_level(config_t *m, uint8_t bit, int level)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    amic_t *a = &b->amic;
    // Unlike amic_set_source there is no early exit for an unchanged level, so each report also
    // picks up DREQ changes.
    a->device_levels =
        level ? (uint8_t)(a->device_levels | bit) : (uint8_t)(a->device_levels & ~bit);
    amic_update_irq(m);
}

}  // namespace

void amic_scsi_irq(config_t *m, int chip, int level)
{
    set_device_level(m, chip ? AMIC_DEV_SCSI2 : AMIC_DEV_SCSI, level);
}

void amic_swim3_irq(config_t *m, int level)
{
    set_device_level(m, AMIC_DEV_SWIM3, level);
}

void amic_slot_irq(config_t *m, int slot, int asserted)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b || slot < 9 || slot > 0xE)
        return;
    uint8_t bit = (uint8_t)(1 << (slot - 9));
    amic_t *a = &b->amic;
    // An asserted slot pulls its bit low: slot $C is bit 3, so $7F becomes $77.
    a->slot_flags = asserted ? (uint8_t)(a->slot_flags & ~bit) : (uint8_t)(a->slot_flags | bit);
    amic_update_irq(m);
}

// ---- Video tick and events -----------------------------------------------------------------

uint64_t amic_vbl_cycles(const config_t *m)
{
    // Multiplying before dividing keeps the precision, and the cast makes the product 64 bits
    // wide. A clock of 60,000,000 gives 900,000 cycles, or 15 ms. Without a model the period is 0.
    return m && m->model ? (uint64_t)m->model->clock * 3 / 200 : 0;
}

void amic_vbl_event(void *user, uint64_t)
{
    config_t *m = machine_of(user);
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    // The tick flag stays asserted until the guest writes bit 6 to pseudo-VIA2 register 2.
    b->amic.slot_flags &= (uint8_t)~0x40;
    amic_update_irq(m);
    ariel_vbl(m);
    scheduler_schedule(m->scheduler, amic_vbl_event, m, 0, amic_vbl_cycles(m), 0, false);
}

void amic_start_vbl(config_t *m)
{
    if (!m->scheduler)
        return;
    // Cancelling first keeps a repeated start from leaving two self-renewing ticks in the queue.
    scheduler_cancel(m->scheduler, amic_vbl_event, m);
    scheduler_schedule(m->scheduler, amic_vbl_event, m, 0, amic_vbl_cycles(m), 0, false);
}

void amic_register_events(config_t *m)
{
    if (!m->scheduler)
        return;
    // The sound event is absent here because it has its own registration,
    // amic_sound_register_event.
    const std::pair<const char *, scheduler_callback_fn> events[] = {
        {"vbl", amic_vbl_event},           {"scsi_pump", amic_scsi_pump_event},
        {"scc_tx_a", amic_scc_tx_a_event}, {"scc_tx_b", amic_scc_tx_b_event},
        {"scc_rx_a", amic_scc_rx_a_event}, {"scc_rx_b", amic_scc_rx_b_event},
    };
    for (const auto &[name, fn] : events)
        scheduler_register_event_type(m->scheduler, "amic", m, name, fn);
}

// ---- Checkpoint ------------------------------------------------------------------------------

void amic_checkpoint(const amic_t *amic, checkpoint_t *stream)
{
    // The struct is written as raw memory, so its field order and padding are the saved format.
    ckpt_write(stream, amic, sizeof *amic, nullptr, __FILE__, __LINE__);
}

void amic_restore(amic_t *amic, checkpoint_t *stream)
{
    // Reading into a copy keeps the live state intact if the stream fails or a value is refused.
    amic_t in = *amic;
    ckpt_read(stream, &in, sizeof in, nullptr, __FILE__, __LINE__);
    if (ckpt_failed(stream))
        return;
    // Here sound means valid. The checks keep flags to 0 or 1 and the start time finite and not
    // negative.
    bool sound = in.intmode <= 1 && in.latch <= 1 && in.sound_half <= 1 && in.dac.component < 4 &&
                 std::isfinite(in.sound_start_ns) && in.sound_start_ns >= 0;
    // Count and offset are 13-bit quantities, matching the 8 KB ring and the masks used by the DMA
    // code.
    for (const amic_scc_dma_t &c : in.scc)
        sound = sound && c.count <= 0x1FFF && c.offset <= 0x1FFF;
    if (!sound) {
        log_printf(amic_log(), 0,
                   "Error: the checkpoint's AMIC block is out of range; refusing the restore");
        ckpt_fail(stream);
        return;
    }
    *amic = in;
}

// Platinum: RAM banks, the VRAM aperture, the DACula DAC and the display.
#include "machines/tnt/platinum.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/cpu/ppc/ppc.h"
#include "core/memory/memory.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/tnt/grand_central.h"
#include "machines/tnt/tnt_board.h"

namespace {

// Turns guest writes to the Platinum registers and its DAC into page mappings and a description of
// the picture. A register acts when its last byte arrives: bank registers rebuild the RAM map,
// register 20 the VRAM map, and the timing registers go through platinum_mode_set. The state lives
// in the board's platinum_state_t, beside the tnt_video_out_t that holds the VRAM and the display
// head. A self-renewing retrace event raises an interrupt, which reading register 35 clears.
// Creation must size the banks before platinum_reset maps them, and platinum_load must be followed
// by platinum_after_restore, which rebuilds the maps and picture from the registers.
constexpr uint32_t MB = 1024 * 1024;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kFileSize = 0x800;
// Upper end of the 1 GB in which banks may appear; platinum_bank_remap clears this whole range and
// clips every bank to it.
constexpr uint64_t kLowLimit = 0x40000000;

log_category_t *plat_log()
{
    static log_category_t *cat = log_category_get("platinum");
    return cat;
}

platinum_state_t *plat(config_t *machine)
{
    return &tnt_board(machine)->platinum;
}

tnt_video_out_t *vout(config_t *machine)
{
    return &tnt_board(machine)->video;
}

uint32_t pc_of(config_t *machine)
{
    return machine->ppc ? machine->ppc->pc : 0;
}

uint32_t frame_offset(const platinum_state_t *p)
{
    // The picture starts 16 bytes past the address in register 16, wrapped to 24 bits: 0 gives 16
    // and $FFFFF0 gives 0.
    return (p->regs[16] + 16) & 0xFFFFFF;
}

uint32_t cursor_pos(const platinum_state_t *p)
{
    // Register $10 is the high byte and $11 the low one, so 1 and 2 give position 258.
    return uint32_t(p->dacula[0x10]) * 256 + p->dacula[0x11];
}

bool vram_size_valid(config_t *machine)
{
    uint32_t kb = tnt_desc(machine)->vram_kb;
    // A size of zero or above 4096 KB is refused, and platinum_vram_size then falls back to 1 MB.
    return kb != 0 && kb <= 4096;
}

uint32_t pixels_per_clock(const platinum_state_t *p)
{
    const uint32_t *r = p->regs;
    uint32_t bpp = tnt_video_depth_bpp(p->dacula[0x20]);
    if (r[18] == 0 || r[48] >= r[49])
        return 2;
    // b is the number of bytes a line would need at one pixel per clock; the stride in register 18
    // then selects 1, 2 or 4. With 160 active clocks at 8 bits b is 160, so a stride of 300 gives
    // 1, 400 gives 2 and 640 gives 4. Registers that describe no active line give 2.
    uint64_t b = uint64_t(r[49] - r[48]) * bpp / 8;
    if (r[18] < 2 * b)
        return 1;
    if (r[18] < 4 * b)
        return 2;
    return 4;
}

// Per-machine data for the VRAM handlers: the machine itself.
uint8_t interleave_read8(void *data, uint32_t offset)
{
    config_t *machine = static_cast<config_t *>(data);
    // Bit 2 of the offset marks the empty half of each 8 bytes: offsets 0-3 reach VRAM, 4-7 read
    // zero and drop writes, 8-11 reach VRAM again.
    if (offset & 4)
        return 0;
    uint8_t *vram = vout(machine)->vram;
    return vram && offset < TNT_VRAM_SIZE ? vram[offset] : 0;
}

void interleave_write8(void *data, uint32_t offset, uint8_t value)
{
    config_t *machine = static_cast<config_t *>(data);
    uint8_t *vram = vout(machine)->vram;
    if (!(offset & 4) && vram && offset < TNT_VRAM_SIZE)
        vram[offset] = value;
}

uint16_t interleave_read16(void *data, uint32_t offset)
{
    // The wider accesses are built from bytes, most significant first, so each byte gets the lane
    // and range tests of its own offset.
    return uint16_t(interleave_read8(data, offset) << 8 | interleave_read8(data, offset + 1));
}

uint32_t interleave_read32(void *data, uint32_t offset)
{
    return uint32_t(interleave_read16(data, offset)) << 16 | interleave_read16(data, offset + 2);
}

void interleave_write16(void *data, uint32_t offset, uint16_t value)
{
    interleave_write8(data, offset, uint8_t(value >> 8));
    interleave_write8(data, offset + 1, uint8_t(value));
}

void interleave_write32(void *data, uint32_t offset, uint32_t value)
{
    interleave_write16(data, offset, uint16_t(value >> 16));
    interleave_write16(data, offset + 2, uint16_t(value));
}

// These reads have no side effects, so the same functions also fill the slots for which empty_ops
// has its separate peek functions.
constexpr memory_ops_t interleave_ops = {
    interleave_read8,   interleave_read16, interleave_read32, interleave_write8, interleave_write16,
    interleave_write32, interleave_read8,  interleave_read16, interleave_read32, nullptr,
};

// The aperture past the fitted VRAM; offsets are from the empty region's
// base, the log gives them from the aperture's.
uint32_t empty_base(config_t *machine)
{
    return platinum_vram_size(machine);
}

void empty_log(config_t *machine, uint32_t offset, const char *what, uint32_t value)
{
    log_printf(plat_log(), 2, "VRAM aperture +$%06X past the fitted VRAM: %s $%X pc=$%08X",
               offset + empty_base(machine), what, value, pc_of(machine));
}

uint8_t empty_read8(void *data, uint32_t offset)
{
    empty_log(static_cast<config_t *>(data), offset, "read", 0);
    return 0;
}

uint16_t empty_read16(void *data, uint32_t offset)
{
    empty_log(static_cast<config_t *>(data), offset, "read", 0);
    return 0;
}

uint32_t empty_read32(void *data, uint32_t offset)
{
    empty_log(static_cast<config_t *>(data), offset, "read", 0);
    return 0;
}

void empty_write8(void *data, uint32_t offset, uint8_t value)
{
    empty_log(static_cast<config_t *>(data), offset, "write", value);
}

void empty_write16(void *data, uint32_t offset, uint16_t value)
{
    empty_log(static_cast<config_t *>(data), offset, "write", value);
}

void empty_write32(void *data, uint32_t offset, uint32_t value)
{
    empty_log(static_cast<config_t *>(data), offset, "write", value);
}

// The peeks give the same zero as the reads but leave no log line.
uint8_t empty_peek8(void *, uint32_t)
{
    return 0;
}

uint16_t empty_peek16(void *, uint32_t)
{
    return 0;
}

uint32_t empty_peek32(void *, uint32_t)
{
    return 0;
}

constexpr memory_ops_t empty_ops = {
    empty_read8,   empty_read16, empty_read32, empty_write8, empty_write16,
    empty_write32, empty_peek8,  empty_peek16, empty_peek32, nullptr,
};

uint32_t reg_value(config_t *machine, int i)
{
    platinum_state_t *p = plat(machine);
    uint32_t r = p->regs[i];
    // The low three bits read as the complement of the stored ones, ORed with the inverted sense
    // code. With sense code 6, sense_inv is 1, so the stored reset value 7 reads back as 1 in
    // these bits.
    if (i == 23)
        return (r & ~7u) | ((~r | p->sense_inv) & 7);
    if (i == 34) {
        // The registers count half lines, hence the divisions: 1050, 90 and 1050 give 525 lines
        // with 45 to 524 active. Values that describe no sensible frame are replaced by those same
        // numbers, so the blanking bit keeps changing for a guest that polls it early.
        uint32_t lines = p->regs[51] / 2, s = p->regs[55] / 2, e = p->regs[56] / 2;
        if (e <= s || p->regs[51] < 2 || p->regs[51] > 8193 || e > lines) {
            lines = 525;
            s = 45;
            e = 525;
        }
        uint32_t line = 0;
        // Bit 2 is set only when a beam line could be found and it lies outside the active lines.
        bool blanking = tnt_video_beam_line(machine, platinum_retrace_ns(machine), lines, &line) &&
                        (line < s || line >= e);
        return (r & ~4u) | (blanking ? 4u : 0u);
    }
    // Reading register 35 acknowledges the retrace interrupt. Since platinum_reg_read comes here
    // for every byte, the first byte read already does so, and the pending test spares the others
    // the call.
    if (i == 35 && p->irq_pending) {
        p->irq_pending = 0;
        gc_set_source(machine, PLATINUM_VBL_SOURCE, 0);
    }
    return r;
}

void schedule_vbl(config_t *machine)
{
    platinum_state_t *p = plat(machine);
    // Set even without a scheduler. platinum_reset tests this flag, so that it never starts a
    // second chain of events beside a running one.
    p->vbl_running = 1;
    if (machine->scheduler)
        scheduler_schedule(machine->scheduler, platinum_vbl, machine, 0, 0,
                           platinum_retrace_ns(machine), false);
}

uint8_t dac_read(config_t *machine, uint32_t offset, bool peek)
{
    platinum_state_t *p = plat(machine);
    // Offset bits 4 and 5 equal to 2 select the DACula register numbered by the DAC's write index;
    // index $40 reads a constant instead of stored data. Such a read changes nothing, so peek
    // matters only for the shared DAC code.
    if (((offset >> 4) & 3) == 2)
        return p->dac.write_index == 0x40 ? 0x84 : p->dacula[p->dac.write_index];
    return tnt_video_dac_read(&p->dac, &p->palette, offset, peek);
}

}  // namespace

uint32_t platinum_vram_size(config_t *machine)
{
    return vram_size_valid(machine) ? tnt_desc(machine)->vram_kb * 1024 : MB;
}

uint8_t platinum_reg_read(config_t *machine, uint32_t offset)
{
    if (offset >= kFileSize) {
        log_printf(plat_log(), 2, "read beyond the register file: +$%03X", offset);
        return 0;
    }
    // A register fills the first 4 bytes of its 16-byte slot, and the other 12 read as zero.
    if (offset & 0xC)
        return 0;
    uint32_t reg = reg_value(machine, int(offset / 16));
    // Offset 0 within the slot is the most significant byte. $101 is register 16 with a shift of
    // 16, which yields bits 23-16.
    uint8_t value = uint8_t(reg >> (24 - 8 * (offset & 3)));
    log_printf(plat_log(), 4, "read  +$%03X -> $%02X (reg $%08X) pc=$%08X", offset, value, reg,
               pc_of(machine));
    return value;
}

void platinum_reg_write(config_t *machine, uint32_t offset, uint8_t value)
{
    if (offset >= kFileSize || (offset & 0xC)) {
        log_printf(plat_log(), 2, "write outside the register lanes: +$%03X = $%02X", offset,
                   value);
        return;
    }
    platinum_state_t *p = plat(machine);
    int i = int(offset / 16);
    uint32_t shift = 24 - 8 * (offset & 3);
    p->regs[i] = (p->regs[i] & ~(0xFFu << shift)) | uint32_t(value) << shift;
    // The identity is put back after every write, so a guest write to register 0 does not stick.
    p->regs[0] = PLATINUM_ID;
    log_printf(plat_log(), 3, "write +$%03X = $%02X (reg now $%08X) pc=$%08X", offset, value,
               p->regs[i], pc_of(machine));
    // Earlier bytes are only stored. Acting on the fourth keeps a half-written address from moving
    // a bank or the picture.
    if ((offset & 3) != 3)
        return;
    switch (i) {
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
        platinum_bank_remap(machine);
        break;
    // Registers 44 and 51 need no action here: platinum_retrace_ns reads them afresh each time the
    // next retrace is scheduled.
    case 16:
    case 18:
    case 24:
    case 48:
    case 49:
    case 55:
    case 56:
        platinum_mode_set(machine);
        break;
    case 20:
        platinum_vram_remap(machine);
        break;
    default:
        break;
    }
}

void platinum_vram_remap(config_t *machine)
{
    platinum_state_t *p = plat(machine);
    uint8_t *vram = vout(machine)->vram;
    if (!vram)
        return;
    uint32_t v = platinum_vram_size(machine);
    uint32_t first = PLATINUM_VRAM_BASE / kPage;
    // Only a 1 MB configuration with bit 12 of register 20 set goes through the interleave
    // handlers, for 256 pages. In all other cases the guest reaches the VRAM pages directly,
    // without a handler call.
    if (v == MB && (p->regs[20] & 0x1000)) {
        for (uint32_t k = 0; k < 256; k++)
            memory_map_device_page(first + k, &interleave_ops, machine, PLATINUM_VRAM_BASE);
    } else {
        for (uint32_t k = 0; k < v / kPage; k++)
            memory_map_host_page(first + k, vram + k * kPage, true);
    }
    if (machine->ppc)
        ppc_iface_flush();
}

void platinum_bank_remap(config_t *machine)
{
    // The VRAM map is renewed here as well, even without guest memory, so reset and restore need
    // just this one call for both maps.
    platinum_vram_remap(machine);
    if (!machine->memory)
        return;
    platinum_state_t *p = plat(machine);
    // Everything below 1 GB is unmapped first; otherwise a bank that moved would still answer at
    // its old address.
    for (uint32_t page = 0; page < kLowLimit / kPage; page++)
        memory_unmap_page(page);
    uint8_t *ram = memory_buffer_ptr(machine->memory, 0);
    for (int i = 0; i < PLATINUM_BANKS; i++) {
        uint32_t size = p->bank_size[i];
        if (!size)
            continue;
        // Bases are taken in steps of 4 MB. A bank placed at or above 1 GB is not mapped at all.
        uint64_t a = p->regs[6 + i] & 0xFFC00000;
        if (a >= kLowLimit)
            continue;
        // A bank repeats until the next higher base, for at most 128 MB. A 16 MB bank at 0 with
        // the next base at 64 MB appears four times. The bases of empty banks count too, which
        // after a reset stops the last fitted bank at the end of RAM.
        uint64_t window = 128ull * MB;
        for (int j = 0; j < PLATINUM_BANKS; j++) {
            uint64_t b = p->regs[6 + j] & 0xFFC00000;
            if (j != i && b > a)
                window = std::min(window, b - a);
        }
        // Another base inside the bank must not cut it short, so the window covers at least the
        // whole bank; the test below then clips it at 1 GB.
        window = std::max<uint64_t>(window, size);
        if (a + window > kLowLimit)
            window = kLowLimit - a;
        if (ram)
            for (uint64_t k = 0; k < window / kPage; k++)
                memory_map_host_page(uint32_t(a / kPage + k),
                                     ram + p->bank_offset[i] + (k * kPage) % size, true);
        log_printf(plat_log(), 3, "bank %u: $%X bytes at $%08X", unsigned(i), size, uint32_t(a));
    }
}

uint64_t platinum_retrace_ns(config_t *machine)
{
    platinum_state_t *p = plat(machine);
    // The value 3 in DACula register $23 selects the clock values at $27 and $28 instead of those
    // at $24 and $25.
    bool second = p->dacula[0x23] == 3;
    uint32_t n = p->dacula[second ? 0x27 : 0x24];
    uint32_t mp = p->dacula[second ? 0x28 : 0x25];
    // Without a multiplier, a line length or at least one full line there is no period to compute,
    // and a nonzero register 24 counts as stopped timing. The fixed period keeps the retrace event
    // going meanwhile.
    if (!n || !p->regs[44] || p->regs[51] < 2 || p->regs[24])
        return TNT_VIDEO_FALLBACK_NS;
    // The low five bits of mp plus 2 divide and the top three halve repeatedly. With n = 20 and mp
    // = $23, 300000000 / 5 is 60000000, halved once to 30000000. Since n is at most 255, the
    // product still fits in 32 bits.
    uint32_t dot = (n * 15000000u / ((mp & 0x1F) + 2)) >> (mp >> 5);
    return tnt_video_retrace_ns(uint64_t(pixels_per_clock(p)) * (uint64_t(p->regs[44]) + 1),
                                p->regs[51] / 2, dot);
}

void platinum_mode_set(config_t *machine)
{
    platinum_state_t *p = plat(machine);
    tnt_video_out_t *out = vout(machine);
    // Nothing can be described before the video buffers exist; platinum_frame and
    // platinum_builtin_display use the same test.
    if (!out->blank)
        return;
    display_t *head = &out->head;
    const uint32_t *r = p->regs;
    uint8_t ctrl = p->dacula[0x20];
    uint32_t bpp = tnt_video_depth_bpp(ctrl);
    uint32_t v = platinum_vram_size(machine);
    // Active clocks times pixels per clock: 160 clocks at 4 give 640. An empty or reversed range,
    // like a width above 2048, falls back to 640.
    uint32_t width = r[48] < r[49] ? pixels_per_clock(p) * (r[49] - r[48]) : 640;
    if (width < 1 || width > 2048)
        width = 640;
    // Vertical positions are in half lines, so 90 to 1050 gives 480 lines.
    uint32_t height = r[55] < r[56] ? (r[56] - r[55]) / 2 : 480;
    if (height < 1 || height > 1536)
        height = 480;
    head->format = tnt_video_depth_format(ctrl);
    head->transfer = nullptr;
    // A zero stride register still gets a usable stride for the geometry, though the picture is
    // not shown in that case.
    uint32_t stride = r[18] ? r[18] : width * bpp / 8;
    uint32_t o = frame_offset(p);
    // The picture is shown only if the stride is set, register 24 is zero and the whole frame lies
    // within the fitted VRAM. A 640x480 frame with stride 640 at offset 16 ends at 307216, inside
    // 1 MB. The 64-bit product keeps a huge stride from wrapping round and passing the test.
    bool shows = r[18] && !r[24] && stride && height && out->vram &&
                 uint64_t(o) + uint64_t(height) * stride <= v;
    tnt_video_place(out, shows, width, height, stride, o);
    tnt_video_palette_apply(out, p->palette.clut, ctrl);
    head->dirty[0] = head->dirty[1] = head->dirty[2] = 1;
    // The cursor comes last because it is drawn for the picture that tnt_video_place has just set.
    tnt_video_cursor_composite(out, &p->palette, ctrl, cursor_pos(p), o, v);
    log_printf(plat_log(), 2, "mode: %ux%u %ubpp stride=%u base=+$%X dac_ctrl=$%02X%s", width,
               height, bpp, stride, o, ctrl, head->pixels == out->blank ? " BLANKED" : "");
}

void platinum_vbl(void *owner, uint64_t)
{
    config_t *machine = static_cast<config_t *>(owner);
    platinum_state_t *p = plat(machine);
    // A nonzero register 24 holds back the interrupt but not the event, so retraces are signalled
    // again as soon as the guest clears it. Each new event takes its period from the current
    // registers.
    if (!p->regs[24]) {
        p->irq_pending = 1;
        gc_set_source(machine, PLATINUM_VBL_SOURCE, 1);
    }
    schedule_vbl(machine);
}

void platinum_create_hook(config_t *machine)
{
    if (machine->scheduler)
        scheduler_register_event_type(machine->scheduler, "platinum", machine, "vbl", platinum_vbl);
}

int platinum_create(config_t *machine, checkpoint_t *stream)
{
    platinum_state_t *p = plat(machine);
    std::memset(p->bank_size, 0, sizeof p->bank_size);
    std::memset(p->bank_offset, 0, sizeof p->bank_offset);
    uint32_t ram = machine->memory ? memory_ram_size(machine->memory) : 0;
    uint32_t left = ram, offset = 0;
    // Each bank takes the largest power of two up to 128 MB that still fits: 24 MB becomes 16 and
    // 8. No bank is smaller than 4 MB, the step of the base registers, so 6 MB gives one bank of 4
    // and leaves 2 MB unmapped.
    for (int i = 0; i < PLATINUM_BANKS && left >= 4 * MB; i++) {
        uint32_t size = 128 * MB;
        while (size > left)
            size >>= 1;
        p->bank_size[i] = size;
        p->bank_offset[i] = offset;
        offset += size;
        left -= size;
    }
    if (left)
        log_printf(plat_log(), 0, "RAM size $%X does not decompose into banks; $%X unmapped", ram,
                   left);
    // Stored inverted and cut to three bits, ready for reg_value to OR into register 23.
    p->sense_inv = uint8_t(~machine->configuration.builtin_sense & 7);
    if (tnt_video_alloc(machine, "Platinum") != 0)
        return -1;
    uint32_t v = platinum_vram_size(machine);
    // The rest of the 16 MB aperture, from the end of the fitted VRAM, gets handlers that read
    // zero and log the access.
    if (machine->memory && v < 0x1000000)
        memory_map_add(machine->memory, PLATINUM_VRAM_BASE + v, 0x1000000 - v,
                       "Platinum VRAM (empty)", &empty_ops, machine);
    vout(machine)->head.dirty[DISPLAY_DIRTY_GAMMA] = 1;
    // With a checkpoint stream the flag is set in advance, so that platinum_reset schedules no
    // retrace event of its own.
    if (stream)
        p->vbl_running = 1;
    // Must follow the bank sizing and the video allocation, because it maps both the RAM and the
    // VRAM.
    platinum_reset(machine);
    return 0;
}

void platinum_reset(config_t *machine)
{
    platinum_state_t *p = plat(machine);
    // The bank layout, the sense code and the running flag describe the fitted hardware and the
    // scheduler, so they survive; all guest-visible state starts from zero.
    platinum_state_t keep = *p;
    *p = {};
    p->sense_inv = keep.sense_inv;
    p->vbl_running = keep.vbl_running;
    std::memcpy(p->bank_size, keep.bank_size, sizeof p->bank_size);
    std::memcpy(p->bank_offset, keep.bank_offset, sizeof p->bank_offset);
    p->regs[0] = PLATINUM_ID;
    p->regs[23] = 7;
    // A nonzero value here starts the display blanked and holds back retrace interrupts until the
    // guest programs a mode.
    p->regs[24] = 7;
    uint32_t sum = 0;
    for (int k = 0; k < PLATINUM_BANKS; k++) {
        // Banks are laid end to end. With 16 and 8 MB the bases are 0 and 16 MB, and every empty
        // bank gets 24 MB, the end of RAM.
        p->regs[6 + k] = sum;
        sum += p->bank_size[k];
    }
    if (!p->vbl_running)
        schedule_vbl(machine);
    platinum_bank_remap(machine);
    platinum_mode_set(machine);
}

uint8_t platinum_dac_read(config_t *machine, uint32_t offset)
{
    return dac_read(machine, offset, false);
}

uint8_t platinum_dac_peek(config_t *machine, uint32_t offset)
{
    return dac_read(machine, offset, true);
}

void platinum_dac_write(config_t *machine, uint32_t offset, uint8_t value)
{
    platinum_state_t *p = plat(machine);
    if (((offset >> 4) & 3) == 2) {
        uint8_t index = p->dac.write_index;
        log_printf(plat_log(), 2, "DACula reg[$%02X] = $%02X", index, value);
        p->dacula[index] = value;
        // The cursor position and the depth show at once. The clock values wait until the next
        // retrace is scheduled.
        if (index == 0x10 || index == 0x11 || index == 0x20)
            platinum_mode_set(machine);
        return;
    }
    uint8_t index = 0;
    if (tnt_video_dac_write(&p->dac, &p->palette, offset, value, &index)) {
        const uint8_t *e = p->palette.clut[index];
        log_printf(plat_log(), 3, "CLUT[$%02X] = %02X %02X %02X pc=$%08X", index, e[0], e[1], e[2],
                   pc_of(machine));
        tnt_video_palette_apply(vout(machine), p->palette.clut, p->dacula[0x20]);
    }
}

void platinum_state_encode(const platinum_state_t *p, uint8_t *out)
{
    // Clears the gaps as well: the palette ends at 1578 and the bank tables start at 1580, so the
    // bytes between are saved as zero. Any offset changed here must change in
    // platinum_state_decode too.
    std::memset(out, 0, PLATINUM_STATE_SIZE);
    for (int i = 0; i < 128; i++)
        for (int k = 0; k < 4; k++)
            out[i * 4 + k] = uint8_t(p->regs[i] >> (24 - 8 * k));
    out[512] = p->irq_pending;
    out[513] = p->vbl_running;
    std::memcpy(out + 514, &p->dac, 8);
    std::memcpy(out + 522, p->dacula, 256);
    std::memcpy(out + 778, &p->palette, 800);
    // The bank tables are stored least significant byte first, unlike the registers above.
    for (int i = 0; i < PLATINUM_BANKS; i++)
        for (int k = 0; k < 4; k++) {
            out[1580 + i * 4 + k] = uint8_t(p->bank_size[i] >> (8 * k));
            out[1612 + i * 4 + k] = uint8_t(p->bank_offset[i] >> (8 * k));
        }
    out[1644] = p->sense_inv;
}

void platinum_state_decode(platinum_state_t *p, const uint8_t *in)
{
    for (int i = 0; i < 128; i++) {
        p->regs[i] = 0;
        for (int k = 0; k < 4; k++)
            p->regs[i] |= uint32_t(in[i * 4 + k]) << (24 - 8 * k);
    }
    // The bank tables and the sense code in the block are not read back, so the values
    // platinum_create derived from the current configuration stay in force.
    p->irq_pending = in[512];
    p->vbl_running = in[513];
    std::memcpy(&p->dac, in + 514, 8);
    std::memcpy(p->dacula, in + 522, 256);
    std::memcpy(&p->palette, in + 778, 800);
}

void platinum_save(config_t *machine, checkpoint_t *stream)
{
    uint8_t block[PLATINUM_STATE_SIZE];
    platinum_state_encode(plat(machine), block);
    ckpt_write(stream, block, sizeof block, nullptr, __FILE__, __LINE__);
}

bool platinum_load(config_t *machine, checkpoint_t *stream)
{
    uint8_t block[PLATINUM_STATE_SIZE];
    ckpt_read(stream, block, sizeof block, nullptr, __FILE__, __LINE__);
    // Checked before decoding, so a failed read leaves the machine's state as it was.
    if (ckpt_failed(stream))
        return false;
    platinum_state_decode(plat(machine), block);
    return true;
}

void platinum_after_restore(config_t *machine)
{
    // Decoding only fills in the registers; mappings and picture still follow the old values until
    // both calls have run.
    platinum_bank_remap(machine);
    platinum_mode_set(machine);
}

void platinum_teardown(config_t *machine)
{
    tnt_video_free(machine);
}

void platinum_frame(config_t *machine)
{
    platinum_state_t *p = plat(machine);
    tnt_video_out_t *out = vout(machine);
    if (!out->blank)
        return;
    uint32_t o = frame_offset(p);
    // Compositing can leave the head pointing at the cursor buffer, a copy of the picture. It is
    // turned back to VRAM first, so that the next composition starts from what the guest has drawn
    // since.
    if (out->head.pixels == out->cursor_buf && out->vram)
        out->head.pixels = out->vram + o;
    tnt_video_cursor_composite(out, &p->palette, p->dacula[0x20], cursor_pos(p), o,
                               platinum_vram_size(machine));
    out->head.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

display_t *platinum_builtin_display(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    return board && board->video.blank ? &board->video.head : nullptr;
}

uint32_t platinum_fb_address(config_t *machine)
{
    tnt_video_out_t *out = vout(machine);
    uint32_t v = platinum_vram_size(machine);
    // An address exists only while the head points into the fitted VRAM; with the blank or the
    // cursor buffer on show the answer is 0.
    if (out->vram && out->head.pixels >= out->vram && out->head.pixels < out->vram + v)
        return PLATINUM_VRAM_BASE + uint32_t(out->head.pixels - out->vram);
    return 0;
}

namespace {

// Ties a mode name and a monitor name to the three-bit sense code that the lookups below hand out.
struct builtin_monitor {
    const char *mode, *monitor;
    uint8_t sense;
};

// The row order is the index order that platinum_monitor_at and platinum_monitor_enum expose, so
// moving a row renumbers the entries for their callers.
constexpr builtin_monitor kMonitors[] = {
    {"hires", "13in_rgb", 6},
    {"twopage", "21in_rgb", 0},
    {"portrait", "15in_portrait", 1},
    {"rubik", "12in_rgb", 2},
};

}  // namespace

bool platinum_monitor_at(int index, const char **mode, const char **monitor)
{
    // A caller can count up from 0 until false comes back; the outputs are not written in that
    // case.
    if (index < 0 || index >= int(std::size(kMonitors)))
        return false;
    *mode = kMonitors[index].mode;
    *monitor = kMonitors[index].monitor;
    return true;
}

bool platinum_monitor_sense(const char *mode, uint8_t *sense)
{
    // Matches the mode name exactly. A null or unknown name returns false and leaves *sense as it
    // was.
    for (const builtin_monitor &m : kMonitors)
        if (mode && std::strcmp(mode, m.mode) == 0) {
            *sense = m.sense;
            return true;
        }
    return false;
}

bool platinum_monitor_enum(int index, const char **monitor, uint8_t *sense)
{
    if (index < 0 || index >= int(std::size(kMonitors)))
        return false;
    *monitor = kMonitors[index].monitor;
    *sense = kMonitors[index].sense;
    return true;
}

bool platinum_monitor_lookup(const char *monitor, uint8_t *sense)
{
    // Works like platinum_monitor_sense, but compares the monitor name: "13in_rgb" gives 6, as
    // "hires" does there.
    for (const builtin_monitor &m : kMonitors)
        if (monitor && std::strcmp(monitor, m.monitor) == 0) {
            *sense = m.sense;
            return true;
        }
    return false;
}

const tnt_memctl_ops_t platinum_memctl_ops = {
    "Platinum", platinum_reg_read, platinum_reg_write, platinum_create, nullptr, platinum_reset,
};

const tnt_video_ops_t platinum_video_ops = {
    platinum_create_hook,
    platinum_dac_read,
    platinum_dac_peek,
    platinum_dac_write,
    nullptr,
    platinum_save,
    platinum_load,
    platinum_after_restore,
    platinum_teardown,
    platinum_frame,
    platinum_builtin_display,
};

// The Voodoo2 register file: chip masks, floating-point register forms,
// init-register gating, live read-only registers and the register commands
// (triangles, the setup engine, fills, swaps, stipple, FIFO bump, 2D fill).
#include <cmath>
#include <cstring>

#include "core/config/machine_model.h"
#include "core/object/log.h"
#include "core/peripherals/pci/cards/voodoo2.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"

namespace {

// Bits of the chip-select field of a register address. The TMU loops form their bit as CHIP_TMU0
// << t, so the two TMU bits must stay adjacent and in this order.
enum : uint32_t { CHIP_FBI = 1, CHIP_TMU0 = 2, CHIP_TMU1 = 4 };

// Takes a byte address, the form of the V2_ constants, while the functions below mostly pass word
// indices: R(c, 0x104) and c->regs[65] name the same register.
inline uint32_t &R(voodoo2_t *c, uint32_t address)
{
    return c->regs[address >> 2];
}

inline float as_float(uint32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// A chip field of 0 broadcasts to all three units. Bit 3 has no unit behind it, so a field of 8
// yields a mask under which nothing is stored.
inline uint32_t mask_of(uint32_t chip)
{
    return chip ? chip : 7;
}

// Indices whose write makes voodoo2_reg_write notify the rasterizer, whatever the chip mask. Index
// 80, the stipple, is not in the set because its value travels as a command of its own.
bool raises_state_change(uint32_t i)
{
    return (i >= 65 && i <= 71) || (i >= 74 && i <= 78) || i == 81 || i == 82 ||
           (i >= 88 && i <= 119) || i == 131 || (i >= 133 && i <= 135) || i == 145 || i == 146 ||
           i >= 192;
}

// Indices 2..31 per chip: FBI file, TMU0 copy, TMU1 copy.
void store_vertex_reg(voodoo2_t *c, uint32_t index, uint32_t mask, uint32_t value)
{
    // The three copies are independent, so a broadcast fills them all, while a write to one TMU
    // leaves the FBI parameters alone. Reads see the FBI copy, since that is the one kept in regs.
    if (mask & CHIP_FBI)
        c->regs[index] = value;
    if (mask & CHIP_TMU0)
        c->tmu_vertex_regs[0][index] = value;
    if (mask & CHIP_TMU1)
        c->tmu_vertex_regs[1][index] = value;
}

// The fixed-point form of a floating-point register (index 34..63).
uint32_t float_to_fixed(uint32_t index, uint32_t value)
{
    // The scale follows the parameter. Indices up to 39 are coordinates with 4 fraction bits; in
    // the later groups of eight, slots 5 and 6 (S, T) have 18 bits, slot 7 (W) has 30 and the rest
    // have 12. So 1.5 becomes 24 at index 34 but 6144 at index 40.
    const double f = (double)as_float(value);
    double scale;
    if (index <= 39)
        scale = 16.0;
    else if ((index & 7) == 5 || (index & 7) == 6)
        scale = 262144.0;
    else if ((index & 7) == 7)
        scale = 1073741824.0;
    else
        scale = 4096.0;
    const double v = std::trunc(f * scale);
    // Out-of-range values saturate at the 64-bit limits; the low 32 bits are
    // kept, which is what a register of 32 bits holds.
    if (!(v == v))
        return 0;
    // 9.2e18 lies just under 2^63, so the cast at the end stays in range. The two constants
    // returned are the low words of the largest and smallest 64-bit integers.
    if (v >= 9.2e18)
        return 0xFFFFFFFFu;
    if (v <= -9.2e18)
        return 0;
    // Goes through the signed type first because converting a negative double straight to an
    // unsigned one is undefined. -1.0 at scale 4096 gives 0xFFFFF000.
    return (uint32_t)(uint64_t)(int64_t)v;
}

inline int32_t sx16(uint32_t v)
{
    return (int32_t)(int16_t)(uint16_t)v;
}
// Drops the top byte and copies bit 23 into it: 0x00800000 becomes -8388608.
inline int32_t sx24(uint32_t v)
{
    return (int32_t)(v << 8) >> 8;
}

// For commands that carry at most one value. Sending them through the rasterizer's queue keeps
// them in order with the triangles submitted before and after.
void submit_simple(voodoo2_t *c, uint8_t kind, uint32_t value = 0)
{
    voodoo2_raster_cmd_t cmd{};
    cmd.kind = kind;
    cmd.value = value;
    voodoo2_raster_submit(c->raster, &cmd);
}

// Indices 201 to 212 are the twelve words of lookup table 0 and 213 to 224 those of table 1. In
// table 0, words 4 to 11 double as the palette port: bit 31 of the value chooses the palette.
// Nothing is kept in tmu_regs; the rasterizer gets one command for each selected TMU.
void ncc_write(voodoo2_t *c, uint32_t index, uint32_t mask, uint32_t value)
{
    for (int t = 0; t < 2; t++) {
        if (!(mask & (CHIP_TMU0 << t)))
            continue;
        voodoo2_raster_cmd_t cmd{};
        if (index >= 213) {
            cmd.kind = VOODOO2_CMD_NCC;
            cmd.ncc = {(uint8_t)t, 1, (uint8_t)(index - 213), value};
        } else {
            const uint32_t e = index - 201;
            if (e <= 3 || !(value & 0x80000000u)) {
                cmd.kind = VOODOO2_CMD_NCC;
                cmd.ncc = {(uint8_t)t, 0, (uint8_t)e, value};
            } else {
                cmd.kind = VOODOO2_CMD_PALETTE;
                cmd.palette.tmu = (uint8_t)t;
                // The palette index takes bits 7 to 1 from value bits 30 to 24 and bit 0 from the
                // register's parity. A value of 0x85123456 at index 206 has e = 5, so it sets
                // entry 0x0A | 1 = 11 to 0x123456.
                cmd.palette.index = (uint16_t)(((value >> 23) & 0xFE) | (e & 1));
                cmd.palette.value = value & 0xFFFFFF;
            }
        }
        voodoo2_raster_submit(c->raster, &cmd);
    }
}

// The setup engine's vertex field of sVx..sT/Wtmu1 (index 153..167), or -1
// for sARGB.
constexpr int8_t kSetupField[15] = {0, 1, -1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// Current scan line and whether it is outside vertical retrace.
bool scan_line(voodoo2_t *c, uint32_t *line_out)
{
    const uint64_t clock = c->machine && c->machine->model ? c->machine->model->clock : 0;
    if (clock < 60) {
        *line_out = 0;
        return false;
    }
    // The beam position is derived from scheduler time at a fixed 60 frames a second, whatever the
    // programmed mode.
    const uint64_t frame = clock / 60;
    const uint32_t vs = R(c, V2_VSYNC);
    uint64_t vtotal = vs >> 16 & 0x1FFF;
    // Values outside a plausible range, such as the zero of an unprogrammed register, fall back to
    // 525 lines with 2 of sync.
    if (vtotal < 2 || vtotal > 4096)
        vtotal = 525;
    uint64_t sync = vs & 0x1FFF;
    if (sync < 1 || sync > 64)
        sync = 2;
    const uint64_t now = c->machine->scheduler ? scheduler_now(c->machine->scheduler) : 0;
    const uint64_t line = (now % frame) * vtotal / frame;
    *line_out = (uint32_t)line;
    // Retrace sits at the start of the frame: the first sync lines count as inside it.
    return line >= sync;
}

// The register index of a face address; the alternate mapping groups each
// parameter's start, X gradient and Y gradient.
uint32_t alternate_index(uint32_t address, bool alternate)
{
    // In the alternate mapping indices 8, 9 and 10 are one parameter's start, X and Y gradient,
    // and go to 8, 16 and 24; index 11 starts the next parameter at 9. The floating-point group
    // from 40 is permuted the same way. Other indices are unchanged.
    const uint32_t index = address >> 2 & 0xFF;
    if (alternate && index >= 8 && index <= 31)
        return 8 + (index - 8) / 3 + ((index - 8) % 3) * 8;
    if (alternate && index >= 40 && index <= 63)
        return 40 + (index - 40) / 3 + ((index - 40) % 3) * 8;
    return index;
}

}  // namespace

uint32_t voodoo2_status(voodoo2_t *c)
{
    uint32_t line;
    const bool outside = scan_line(c, &line);
    // Bit 10 shows the displayed buffer and bit 6 is set outside retrace. The other bits are
    // constant, so a status read neither waits for the rasterizer nor tells how much work it has
    // queued.
    return 0x0FFFF03Fu | ((c->displayed_buffer << 10) & 0xFFFF) | (outside ? 0x40u : 0u);
}

// Entry for writes by address: it undoes byte order and mapping, applies the CMDFIFO gate and
// hands index, chip and value to voodoo2_reg_write, which has no such gate.
void voodoo2_reg_write_direct(voodoo2_t *c, uint32_t address, uint32_t value)
{
    if ((address & 0x100000) && (R(c, V2_FBIINIT0) & 8))
        value = __builtin_bswap32(value);
    // The mapping needs both the address bit and the enable bit in FBIINIT3. Under it index 1 has
    // no register: writes are discarded here and voodoo2_reg_face_read returns 0.
    const bool alternate = (address & 0x200000) && (R(c, V2_FBIINIT3) & 1);
    const uint32_t index = alternate_index(address, alternate);
    if (alternate && index == 1)
        return;
    const uint32_t chip = address >> 10 & 15;
    log_printf(voodoo2_log(), index >= 120 && index <= 191 ? 4 : 5, "wr $%03X = %08X (chip %X)",
               index * 4, value, chip);
    // With bit 8 of FBIINIT7 set, drawing registers are closed to direct writes. Indices from 120
    // up must stay open, as 121 is the bump that makes the CMDFIFO run.
    if (index == 1 || index >= 120 || !(R(c, V2_FBIINIT7) & (1u << 8))) {
        voodoo2_reg_write(c, index, chip, value);
    } else if (!c->warned_dropped) {
        // The flag limits the warning to one, because a program in this state can repeat such
        // writes at a high rate.
        c->warned_dropped = 1;
        log_printf(voodoo2_log(), 2,
                   "direct register write $%03X dropped while CMDFIFO mode is enabled", index * 4);
    }
}

// The checks go from shared to narrow ranges: vertex parameters, their floating-point forms and
// TMU registers honour the chip mask each in their own way, and what remains belongs to the FBI. A
// new register must be placed with this order in mind.
void voodoo2_reg_write(voodoo2_t *c, uint32_t index, uint32_t chip, uint32_t value)
{
    index &= 0xFF;
    const uint32_t mask = mask_of(chip & 15);
    const bool fbi = mask & CHIP_FBI;
    // The notice comes before the value is stored, while the register file still holds the old
    // state.
    if (raises_state_change(index))
        voodoo2_raster_state_changed(c->raster);
    if (index >= 2 && index <= 31) {
        store_vertex_reg(c, index, mask, value);
        return;
    }
    // Floating-point writes are converted and land 32 indices lower, in the same storage as the
    // integer forms, so a triangle can mix both. Indices 32 and 64 are commands and stay out of
    // the range.
    if (index >= 34 && index <= 63) {
        store_vertex_reg(c, index - 32, mask, float_to_fixed(index, value));
        return;
    }
    if (index >= 192) {
        if (index >= 201 && index <= 224) {
            ncc_write(c, index, mask, value);
            return;
        }
        // TMU registers live in tmu_regs alone, based at index 192; voodoo2_reg_read returns 0 for
        // them.
        for (int t = 0; t < 2; t++)
            if (mask & (CHIP_TMU0 << t))
                c->tmu_regs[t][index - 192] = value;
        return;
    }
    // From here on a write not addressed to the FBI has no effect, commands included: a triangle
    // command with chip field 2 draws nothing.
    if (!fbi)
        return;
    // Bit 0 of init_enable unlocks the init registers; while it is clear their writes are dropped
    // without a message.
    const bool init_open = c->init_enable & 1;
    switch (index) {
    case 0:
    case 83:
    case 84:
    case 85:
    case 86:
    case 87:
    case 129:
    case 144:
    case 150:
    case 151:
        return;  // read-only
    case 32:
    case 64:
        // Bit 31 is the sign in the integer and the floating-point form alike, so both commands
        // share this path without converting the value.
        voodoo2_triangle_cmd(c, value >> 31);
        return;
    case 72:
        // The pixel counters belong to the rasterizer and are reset in queue order. The triangle
        // count is kept on this side, at submission, so it is cleared at once.
        if (value & 1)
            submit_simple(c, VOODOO2_CMD_RESET_COUNTERS);
        if (value & 2)
            R(c, V2_TRIANGLES_OUT) = 0;
        return;
    case 73:
        submit_simple(c, VOODOO2_CMD_FASTFILL);
        return;
    case 74:
        // Bit 9 suppresses the swap. Otherwise the buffers flip immediately and the history gains
        // a nibble of 1: 0x11 becomes 0x111.
        if (!(value & (1u << 9))) {
            c->displayed_buffer ^= 1;
            c->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
            R(c, V2_SWAPHISTORY) = R(c, V2_SWAPHISTORY) << 4 | 1;
        }
        return;
    case 80:
        submit_simple(c, VOODOO2_CMD_STIPPLE, value);
        c->regs[index] = value;
        return;
    case 120:
        // Stored first, since the overlap check receives just the card and has to find the new
        // value there.
        c->regs[index] = value;
        voodoo2_cmdfifo_check_overlap(c);
        return;
    case 121:
        // The depth is raised before the run, so the words just announced are counted. Bumps
        // accumulate, at most 65535 words each.
        R(c, V2_FIFO_DEPTH) += value & 0xFFFF;
        voodoo2_cmdfifo_run(c);
        return;
    case 128:
        if (init_open)
            c->regs[index] = value;
        return;
    case 131:
        // Stored without the init_open test that guards its neighbours from 132 on.
        c->regs[index] = value;
        voodoo2_cmdfifo_check_overlap(c);
        return;
    case 132:
    case 133:
    case 134:
    case 135:
    case 145:
    case 146:
    case 147:
        if (!init_open)
            return;
        c->regs[index] = value;
        if (index == 133 || index == 134 || index >= 145)
            voodoo2_cmdfifo_check_overlap(c);
        return;
    case 138:
        voodoo2_clut_write(c, value);
        return;
    case 139:
        voodoo2_dac_write(c, value);
        return;
    case 168:
        voodoo2_setup_draw(c);
        return;
    case 169:
        // Begins a new strip or fan with the current vertex in slot 0. The next two draw commands
        // fill slots 1 and 2, and the second of them produces the first triangle.
        std::memcpy(c->setup_slots[0], c->setup_vertex, sizeof c->setup_vertex);
        c->setup_count = 1;
        c->setup_parity = 0;
        return;
    case 190:
        // Stored before the launch because voodoo2_blit takes its parameters from the registers.
        c->regs[index] = value;
        if (value & 0x80000000u)
            voodoo2_blit(c);
        return;
    default:
        break;
    }
    if (index >= 153 && index <= 167) {
        // Fields keep their values from one vertex to the next, as a draw copies setup_vertex
        // without clearing it.
        const int field = kSetupField[index - 153];
        if (field >= 0) {
            c->setup_vertex[field] = as_float(value);
        } else {
            // Packed colour is spread over the same four fields the separate colour registers use,
            // on a 0 to 255 scale: 0x80FF4020 gives red 255, green 64, blue 32, alpha 128.
            c->setup_vertex[2] = (float)(value >> 16 & 0xFF);
            c->setup_vertex[3] = (float)(value >> 8 & 0xFF);
            c->setup_vertex[4] = (float)(value & 0xFF);
            c->setup_vertex[5] = (float)(value >> 24);
        }
        return;
    }
    c->regs[index] = value;
}

uint32_t voodoo2_reg_read(voodoo2_t *c, uint32_t index)
{
    index &= 0xFF;
    if (index >= 192)
        return 0;
    switch (index) {
    case 0:
        return voodoo2_status(c);
    case 80:
    case 83:
    case 84:
    case 85:
    case 86:
    case 87:
        // The rasterizer must finish its queue before the copy, or the counters would miss
        // commands already submitted.
        voodoo2_raster_sync(c->raster);
        for (int i = 0; i < 4; i++)
            c->regs[83 + i] = c->raster_target.counters[i];
        c->regs[87] = c->raster_target.counters[VOODOO2_CNT_PIXELS_OUT];
        c->regs[80] = c->raster_target.stipple;
        return c->regs[index];
    case 129: {
        uint32_t line;
        // Index 129 reads 0 during retrace, while index 144 below reports the line in either case.
        return scan_line(c, &line) ? line : 0;
    }
    case 134:
        // With bit 2 of init_enable set, this index returns the DAC's read result instead of its
        // own register.
        return (c->init_enable & 4) ? c->dac_read_latch : c->regs[index];
    case 144: {
        uint32_t line;
        scan_line(c, &line);
        const uint64_t now =
            c->machine && c->machine->scheduler ? scheduler_now(c->machine->scheduler) : 0;
        const uint64_t clock = c->machine && c->machine->model ? c->machine->model->clock : 0;
        if (clock < 60)
            return (uint32_t)(now & 0x1FF);
        // The low half is the scheduler time modulo 512, a value that moves between reads and is
        // not tied to the position within the line.
        return line << 16 | (uint32_t)(now & 0x1FF);
    }
    default:
        return c->regs[index];
    }
}

// The peek flag suppresses just the log line; the read itself is the same, including the wait for
// the rasterizer on counter reads.
uint32_t voodoo2_reg_face_read(voodoo2_t *c, uint32_t offset, bool peek)
{
    const bool alternate = (offset & 0x200000) && (R(c, V2_FBIINIT3) & 1);
    const uint32_t index = alternate_index(offset, alternate);
    const uint32_t value = alternate && index == 1 ? 0 : voodoo2_reg_read(c, index);
    if (!peek)
        log_printf(voodoo2_log(), 6, "rd $%03X -> %08X", index * 4, value);
    // A plain read returns the register byte-reversed, 0x12345678 as 0x78563412, and the swizzled
    // one returns it as is. The write path is the opposite: it reverses in the swizzled case.
    if ((offset & 0x100000) && (R(c, V2_FBIINIT0) & 8))
        return value;
    return __builtin_bswap32(value);
}

void voodoo2_triangle_cmd(voodoo2_t *c, uint32_t sign)
{
    uint32_t *r = c->regs;
    // Subpixel correction. The start values belong to vertex A, so when A has a fraction of a
    // pixel they are moved back to the pixel's corner along both gradients. With A at x = 1.5, dx
    // is 8 sixteenths, and an X gradient of 32 takes 16 off the start. The results go back into
    // the register files.
    if ((R(c, V2_FBZCOLORPATH) & (1u << 26)) && ((r[2] & 15) || (r[3] & 15))) {
        const int64_t dx = r[2] & 15, dy = r[3] & 15;
        auto fix24 = [&](uint32_t *file, int i) {
            // A parameter's X gradient lies 8 indices and its Y gradient 16 indices after the
            // start. The 64-bit sums keep 15 times a gradient from overflowing.
            int64_t p = sx24(file[i]), ddx = sx24(file[i + 8]), ddy = sx24(file[i + 16]);
            file[i] = (uint32_t)(p - ((dx * ddx + dy * ddy) >> 4));
        };
        auto fix32 = [&](uint32_t *file, int i) {
            int64_t p = (int32_t)file[i], ddx = (int32_t)file[i + 8], ddy = (int32_t)file[i + 16];
            file[i] = (uint32_t)(p - ((dx * ddx + dy * ddy) >> 4));
        };
        for (int i : {8, 9, 10, 11, 12})
            fix24(r, i);
        for (int i : {13, 14, 15})
            fix32(r, i);
        // Each TMU has its own S, T and W with gradients, so its copies are corrected separately
        // from the FBI's.
        for (int t = 0; t < 2; t++)
            for (int i : {13, 14, 15})
                fix32(c->tmu_vertex_regs[t], i);
    }
    voodoo2_raster_cmd_t cmd{};
    cmd.kind = VOODOO2_CMD_TRIANGLE;
    voodoo2_triangle_t &t = cmd.tri;
    // Coordinates are 16 bits with 4 of fraction; the upper half of the register is ignored.
    // Colours below use 24 bits, depth and W the full word.
    t.xa = sx16(r[2]);
    t.ya = sx16(r[3]);
    t.xb = sx16(r[4]);
    t.yb = sx16(r[5]);
    t.xc = sx16(r[6]);
    t.yc = sx16(r[7]);
    t.r = sx24(r[8]);
    t.g = sx24(r[9]);
    t.b = sx24(r[10]);
    t.a = sx24(r[12]);
    t.dr_dx = sx24(r[16]);
    t.dg_dx = sx24(r[17]);
    t.db_dx = sx24(r[18]);
    t.da_dx = sx24(r[20]);
    t.dr_dy = sx24(r[24]);
    t.dg_dy = sx24(r[25]);
    t.db_dy = sx24(r[26]);
    t.da_dy = sx24(r[28]);
    t.z = (int32_t)r[11];
    t.dz_dx = (int32_t)r[19];
    t.dz_dy = (int32_t)r[27];
    t.w = (int32_t)r[15];
    t.dw_dx = (int32_t)r[23];
    t.dw_dy = (int32_t)r[31];
    for (int u = 0; u < 2; u++) {
        // Taken from the TMU's own copy, which differs from the FBI's after writes aimed at one
        // chip.
        const uint32_t *v = c->tmu_vertex_regs[u];
        voodoo2_tmu_iter_t &it = t.tmu[u];
        it.s = (int32_t)v[13];
        it.ds_dx = (int32_t)v[21];
        it.ds_dy = (int32_t)v[29];
        it.t = (int32_t)v[14];
        it.dt_dx = (int32_t)v[22];
        it.dt_dy = (int32_t)v[30];
        it.w = (int32_t)v[15];
        it.dw_dx = (int32_t)v[23];
        it.dw_dy = (int32_t)v[31];
    }
    t.sign = (uint8_t)(sign & 1);
    voodoo2_submit_triangle(c, &cmd);
}

// Common end of register triangles and the setup engine, so both are logged and counted alike. The
// count wraps at 24 bits.
void voodoo2_submit_triangle(voodoo2_t *c, voodoo2_raster_cmd_t *cmd)
{
    const voodoo2_triangle_t &t = cmd->tri;
    log_printf(voodoo2_log(), 5,
               "tri (%d,%d)(%d,%d)(%d,%d) fbzcp=%08X fbz=%08X alpha=%08X t0mode=%08X t0lod=%08X "
               "t0base=%08X",
               t.xa >> 4, t.ya >> 4, t.xb >> 4, t.yb >> 4, t.xc >> 4, t.yc >> 4,
               R(c, V2_FBZCOLORPATH), R(c, V2_FBZMODE), R(c, V2_ALPHAMODE),
               c->tmu_regs[0][(V2_TEXTUREMODE >> 2) - 192], c->tmu_regs[0][(V2_TLOD >> 2) - 192],
               c->tmu_regs[0][(V2_TEXBASE >> 2) - 192]);
    voodoo2_raster_submit(c->raster, cmd);
    R(c, V2_TRIANGLES_OUT) = (R(c, V2_TRIANGLES_OUT) + 1) & 0xFFFFFF;
}

// Adds the current vertex to the strip or fan and, from the third vertex on, computes the
// triangle's gradients and submits it.
void voodoo2_setup_draw(voodoo2_t *c)
{
    if (c->setup_count < 3) {
        std::memcpy(c->setup_slots[c->setup_count], c->setup_vertex, sizeof c->setup_vertex);
        c->setup_count++;
        if (c->setup_count < 3)
            return;
        c->setup_parity = 0;
    } else {
        const uint32_t mode = R(c, V2_SSETUPMODE);
        // A fan keeps slot 0 and a strip drops it: after A, B, C, vertex D gives A, C, D in a fan
        // and B, C, D in a strip. Slot 1 must be copied down before slot 2 overwrites it.
        if (mode & (1u << 16)) {
            std::memcpy(c->setup_slots[1], c->setup_slots[2], sizeof c->setup_vertex);
        } else {
            std::memcpy(c->setup_slots[0], c->setup_slots[1], sizeof c->setup_vertex);
            std::memcpy(c->setup_slots[1], c->setup_slots[2], sizeof c->setup_vertex);
            c->setup_parity ^= 1;
        }
        std::memcpy(c->setup_slots[2], c->setup_vertex, sizeof c->setup_vertex);
    }
    const uint64_t start = c->stats_on ? voodoo2_cycles() : 0;
    const uint32_t mode = R(c, V2_SSETUPMODE);
    const float *v0 = c->setup_slots[0], *v1 = c->setup_slots[1], *v2 = c->setup_slots[2];
    const float dx1 = v1[0] - v0[0], dy1 = v1[1] - v0[1];
    const float dx2 = v2[0] - v0[0], dy2 = v2[1] - v0[1];
    // Twice the signed area: (0,0), (10,0), (0,10) gives 100, and swapping the last two vertices
    // gives -100.
    const float area = dx1 * dy2 - dx2 * dy1;
    const bool parity_applies = !(mode & (1u << 16)) && !(mode & (1u << 19));
    // Each further strip triangle turns its winding around. The parity bit cancels this, so a
    // strip of uniform facing keeps one sign; bit 19 of the mode switches the correction off.
    const uint32_t sign = (uint32_t)(area < 0) ^ (parity_applies ? c->setup_parity : 0u);
    // Bit 17 enables culling and bit 18 names the sign to discard.
    const bool culled = (mode & (1u << 17)) && sign == (mode >> 18 & 1);
    // A zero area must be kept out, as its reciprocal below would be infinite.
    if (!culled && area != 0) {
        voodoo2_raster_cmd_t cmd{};
        cmd.kind = VOODOO2_CMD_TRIANGLE;
        voodoo2_triangle_t &t = cmd.tri;
        // Casting a NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and
        // the rest saturates.
        auto fixed64 = [](float f, double scale) -> int64_t {
            const double s = (double)f * scale;
            if (!(s == s))
                return 0;
            if (s >= 9.2e18)
                return INT64_MAX;
            if (s <= -9.2e18)
                return INT64_MIN;
            return (int64_t)s;
        };
        auto coord = [&](float f) { return (int32_t)(int16_t)fixed64(f, 16.0); };
        t.xa = coord(v0[0]);
        t.ya = coord(v0[1]);
        t.xb = coord(v1[0]);
        t.yb = coord(v1[1]);
        t.xc = coord(v2[0]);
        t.yc = coord(v2[1]);
        const float w = 1.0f / area;
        struct Grad {
            float start, ddx, ddy;
        };
        // Gradients of the plane through the three vertex values. For the triangle (0,0), (10,0),
        // (0,10) with values 0, 100, 0, ddx is (100 * 10 - 0) / 100 = 10 and ddy is 0.
        auto grad = [&](int f) {
            const float p0 = v0[f], p1 = v1[f], p2 = v2[f];
            return Grad{p0, ((p1 - p0) * dy2 - dy1 * (p2 - p0)) * w,
                        ((p2 - p0) * dx1 - dx2 * (p1 - p0)) * w};
        };
        // Scaling by a power of two is exact, so the double product equals
        // the single-precision one wherever that one is finite.
        auto fixed32 = [&](float f) { return (int32_t)(uint32_t)(uint64_t)fixed64(f, 4096.0); };
        // The low mode bits tell which parameters the vertices carry. A parameter left out stays
        // zero with its gradients, from the cleared command.
        if (mode & 1) {
            Grad r = grad(2), g = grad(3), b = grad(4);
            t.r = fixed32(r.start), t.dr_dx = fixed32(r.ddx), t.dr_dy = fixed32(r.ddy);
            t.g = fixed32(g.start), t.dg_dx = fixed32(g.ddx), t.dg_dy = fixed32(g.ddy);
            t.b = fixed32(b.start), t.db_dx = fixed32(b.ddx), t.db_dy = fixed32(b.ddy);
        }
        if (mode & 2) {
            Grad a = grad(5);
            t.a = fixed32(a.start), t.da_dx = fixed32(a.ddx), t.da_dy = fixed32(a.ddy);
        }
        if (mode & 4) {
            Grad z = grad(6);
            t.z = fixed32(z.start), t.dz_dx = fixed32(z.ddx), t.dz_dy = fixed32(z.ddy);
        }
        // The scales float_to_fixed uses for W and for S and T; here the results are not cut to 32
        // bits as fixed32 does.
        constexpr double W = 1073741824.0, ST = 262144.0;
        if (mode & 8) {
            Grad g = grad(7);
            t.w = fixed64(g.start, W), t.dw_dx = fixed64(g.ddx, W), t.dw_dy = fixed64(g.ddy, W);
        }
        for (int u = 0; u < 2; u++) {
            voodoo2_tmu_iter_t &it = t.tmu[u];
            const int wf = u ? 11 : 8, sf = u ? 12 : 9;
            if (mode & (u ? 0x40u : 0x10u)) {
                Grad g = grad(wf);
                it.w = fixed64(g.start, W), it.dw_dx = fixed64(g.ddx, W);
                it.dw_dy = fixed64(g.ddy, W);
            } else {
                // A TMU without a W of its own uses the FBI's, so the block for mode bit 8 has to
                // run before this loop.
                it.w = t.w, it.dw_dx = t.dw_dx, it.dw_dy = t.dw_dy;
            }
            if (mode & (u ? 0x80u : 0x20u)) {
                Grad s = grad(sf), tt = grad(sf + 1);
                it.s = fixed64(s.start, ST), it.ds_dx = fixed64(s.ddx, ST);
                it.ds_dy = fixed64(s.ddy, ST);
                it.t = fixed64(tt.start, ST), it.dt_dx = fixed64(tt.ddx, ST);
                it.dt_dy = fixed64(tt.ddy, ST);
            }
        }
        // The parity-corrected sign decides culling; the walker needs the
        // triangle's own orientation, or every second strip triangle would
        // be walked inside out and vanish.
        t.sign = (uint8_t)(area < 0);
        voodoo2_submit_triangle(c, &cmd);
    }
    if (c->stats_on)
        c->t_setup += voodoo2_cycles() - start;
}

void voodoo2_blit(voodoo2_t *c)
{
    const uint32_t command = R(c, V2_BLTCOMMAND) & 7;
    if (command != 3) {
        log_printf(voodoo2_log(), 2, "unimplemented 2D blit command %u ignored", command);
        return;
    }
    const uint32_t size = R(c, V2_BLTSIZE), xy = R(c, V2_BLTDSTXY);
    voodoo2_raster_cmd_t cmd{};
    cmd.kind = VOODOO2_CMD_FILL2D;
    voodoo2_fill2d_t &f = cmd.fill2d;
    // Both sizes are stored less one, so 0 means a single row or unit: 0x000F00FF fills 16 rows of
    // 256 units.
    f.rows = (size >> 16 & 0xFFF) + 1;
    f.units = (size & 0xFFF) + 1;
    f.page = xy >> 16 & 0x1FFF;
    f.x = xy & 0x1FFF;
    f.offset = R(c, V2_BLTDSTBASE) & 0x3FFFFF;
    f.value = (uint16_t)R(c, V2_BLTCOLOR);
    log_printf(voodoo2_log(), 5,
               "sgram fill: %u page-rows at page %u, %u units from x %u, color %04X", f.rows,
               f.page, f.units, f.x, f.value);
    voodoo2_raster_submit(c->raster, &cmd);
    // The fill bypasses the buffer swap that otherwise marks the frame, so the display is told
    // here.
    c->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

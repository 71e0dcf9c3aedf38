// The command FIFO: packets the guest writes into a ring of 4 KB pages of
// frame-buffer memory, the fill bookkeeping of the FIFO window, the parser
// and the fence that keeps the rasteriser out of FIFO pages. Every memory
// access of the parser is taken modulo the 4 MB frame buffer, and every
// texture or frame-buffer packet goes through the masked paths of the
// apertures, so no packet reaches outside card memory.
#include "core/object/log.h"
#include "core/peripherals/pci/cards/voodoo2.h"

namespace {

// One call parses packets while fewer than this many words are behind it:
// as many as the largest FIFO (all 4 MB of frame-buffer memory) holds, so
// a real FIFO's contents still parse in one call. Every packet is at least
// one word, so this also cuts a runaway FIFO (a jump loop) after 2^20
// packets, and a packet of up to 2^19 words or a depth the guest set
// itself cannot keep the call going either. The rest waits for the next
// store or bump.
constexpr uint32_t kMaxWords = VOODOO2_FB_SIZE / 4;

inline uint32_t &R(voodoo2_t *c, uint32_t address)
{
    return c->regs[address >> 2];
}

void fifo_bounds(const voodoo2_t *c, uint32_t *start, uint32_t *end)
{
    const uint32_t base = c->regs[V2_FIFO_BASE >> 2];
    *start = (base & 0x3FF) * 4096;
    *end = (base >> 16 & 0x3FF) * 4096 + 4096;
}

inline uint32_t word_at(const voodoo2_t *c, uint32_t address)
{
    const uint8_t *fb = c->framebuffer;
    return (uint32_t)fb[address & VOODOO2_FB_MASK] |
           (uint32_t)fb[(address + 1) & VOODOO2_FB_MASK] << 8 |
           (uint32_t)fb[(address + 2) & VOODOO2_FB_MASK] << 16 |
           (uint32_t)fb[(address + 3) & VOODOO2_FB_MASK] << 24;
}

// Words per vertex of a type-3 packet.
uint32_t vertex_words(uint32_t h)
{
    uint32_t n = 2;
    if (h & (1u << 10))
        n += (h & (1u << 28)) ? 1 : 3;
    if ((h & (1u << 11)) && !(h & (1u << 28)))
        n += 1;
    n += (h >> 12 & 1) + (h >> 13 & 1) + (h >> 14 & 1) + (h >> 16 & 1);
    n += 2 * ((h >> 15 & 1) + (h >> 17 & 1));
    return n;
}

uint32_t packet_length(uint32_t h)
{
    switch (h & 7) {
    case 0:
        return (h >> 3 & 7) == 4 ? 2 : 1;
    case 1:
        return (h >> 16) + 1;
    case 2:
        return (uint32_t)__builtin_popcount(h >> 3) + 1;
    case 3:
        return (h >> 6 & 15) * vertex_words(h) + (h >> 29) + 1;
    case 4:
        return (uint32_t)__builtin_popcount(h >> 15 & 0x3FFF) + (h >> 29) + 1;
    default:
        return (h >> 3 & 0x7FFFF) + 2;
    }
}

// The packet's data words, read one after the other from the FIFO.
struct Reader {
    const voodoo2_t *card;
    uint32_t at;
    uint32_t next()
    {
        at += 4;
        return word_at(card, at);
    }
};

void fifo_reg_write(voodoo2_t *c, uint32_t index, uint32_t chip, uint32_t value)
{
    log_printf(voodoo2_log(), 5, "fifo wr $%03X = %08X (chip %X)", (index & 0xFF) * 4, value, chip);
    voodoo2_reg_write(c, index, chip, value);
}

void run_vertices(voodoo2_t *c, uint32_t h, Reader &in)
{
    const uint32_t mode = (h >> 22 & 15) << 16 | (h >> 10 & 0xFFF);
    log_printf(voodoo2_log(), 5, "fifo wr $%03X = %08X (chip %X)", V2_SSETUPMODE, mode, 1u);
    R(c, V2_SSETUPMODE) = mode;
    const uint32_t count = h >> 6 & 15, strip = h >> 3 & 7;
    float *v = c->setup_vertex;
    auto f = [&]() {
        uint32_t w = in.next();
        float x;
        __builtin_memcpy(&x, &w, 4);
        return x;
    };
    for (uint32_t k = 0; k < count; k++) {
        v[0] = f();
        v[1] = f();
        if (h & (1u << 10)) {
            if (h & (1u << 28)) {
                const uint32_t argb = in.next();
                v[2] = (float)(argb >> 16 & 0xFF);
                v[3] = (float)(argb >> 8 & 0xFF);
                v[4] = (float)(argb & 0xFF);
                v[5] = (float)(argb >> 24);
            } else {
                v[2] = f();
                v[3] = f();
                v[4] = f();
            }
        }
        if ((h & (1u << 11)) && !(h & (1u << 28)))
            v[5] = f();
        if (h & (1u << 12))
            v[6] = f();
        if (h & (1u << 13))
            v[7] = f();
        if (h & (1u << 14))
            v[8] = f();
        if (h & (1u << 15)) {
            v[9] = f();
            v[10] = f();
        }
        if (h & (1u << 16))
            v[11] = f();
        if (h & (1u << 17)) {
            v[12] = f();
            v[13] = f();
        }
        bool begin = strip == 1 ? k == 0 : strip == 0 ? k % 3 == 0 : false;
        fifo_reg_write(c, begin ? V2_SBEGINTRI >> 2 : V2_SDRAWTRI >> 2, 1, 1);
    }
}

void run_space(voodoo2_t *c, uint32_t h, Reader &in)
{
    const uint32_t count = h >> 3 & 0x7FFFF;
    const uint32_t address = in.next() & 0xFFFFFF;
    const uint32_t space = h >> 30;
    if (space == 2) {
        for (uint32_t k = 0; k < count; k++)
            voodoo2_lfb_write32(c, 0x400000 + ((address + 4 * k) & 0x3FFFFF), in.next());
        return;
    }
    if (space != 3) {
        in.at += 4 * count;
        return;
    }
    const uint64_t start = c->stats_on ? voodoo2_cycles() : 0;
    for (uint32_t sent = 0; sent < count;) {
        voodoo2_raster_cmd_t cmd{};
        cmd.kind = VOODOO2_CMD_TEXWRITE;
        cmd.texwrite.address = (address + 4 * sent) & 0x7FFFFF;
        uint32_t n = count - sent < (uint32_t)VOODOO2_TEXWRITE_MAX ? count - sent
                                                                   : (uint32_t)VOODOO2_TEXWRITE_MAX;
        cmd.texwrite.count = n;
        for (uint32_t i = 0; i < n; i++)
            cmd.texwrite.data[i] = in.next();
        voodoo2_raster_submit(c->raster, &cmd);
        sent += n;
    }
    if (c->stats_on)
        c->t_tex += voodoo2_cycles() - start;
}

void execute(voodoo2_t *c, uint32_t at, uint32_t h)
{
    Reader in{c, at};
    const uint32_t chip = h >> 11 & 15;
    switch (h & 7) {
    case 1: {
        const uint32_t n = h >> 16, index = h >> 3 & 0xFF;
        for (uint32_t k = 0; k < n; k++)
            fifo_reg_write(c, (h & (1u << 15)) ? (index + k) & 0xFF : index, chip, in.next());
        break;
    }
    case 2:
        for (uint32_t k = 0; k <= 28; k++)
            if (h >> (k + 3) & 1)
                fifo_reg_write(c, 176 + k, 1, in.next());
        break;
    case 3:
        run_vertices(c, h, in);
        break;
    case 4: {
        const uint32_t base = h >> 3 & 0xFF;
        for (uint32_t j = 0; j < 14; j++)
            if (h >> (15 + j) & 1)
                fifo_reg_write(c, (base + j) & 0xFF, chip, in.next());
        break;
    }
    case 5:
        run_space(c, h, in);
        break;
    default:
        break;
    }
}

}  // namespace

void voodoo2_cmdfifo_store(voodoo2_t *c, uint32_t offset, uint32_t value)
{
    if (c->fifo_fences)
        voodoo2_raster_sync(c->raster);
    uint32_t start, end;
    fifo_bounds(c, &start, &end);
    const uint32_t position = (start + (offset & 0x3FFFC)) & 0x3FFFFC;
    if (offset & 0x40000)
        value = __builtin_bswap32(value);
    for (int i = 0; i < 4; i++)
        c->framebuffer[position + (uint32_t)i] = (uint8_t)(value >> 8 * i);
    if (R(c, V2_FBIINIT7) & (1u << 10))
        return;
    uint32_t &amin = R(c, V2_FIFO_AMIN), &amax = R(c, V2_FIFO_AMAX);
    uint32_t &depth = R(c, V2_FIFO_DEPTH), &holes = R(c, V2_FIFO_HOLES);
    if (position == amax + 4 || position == start) {
        amin = amax = position;
        depth += 1;
    } else if (position > amax + 4) {
        holes += (position - amax - 4) / 4;
        amax = position;
    } else {
        if (holes > 0)
            holes -= 1;
        if (holes == 0 && amax > amin) {
            depth += (amax - amin) / 4;
            amin = amax;
        }
    }
    voodoo2_cmdfifo_run(c);
}

void voodoo2_cmdfifo_run(voodoo2_t *c)
{
    // A packet that bumps the FIFO only adds depth: the parse under way
    // takes the words, so the same packet is never executed again from
    // within itself.
    if (c->fifo_parsing)
        return;
    c->fifo_parsing = 1;
    const uint64_t start = c->stats_on ? voodoo2_cycles() : 0;
    voodoo2_cmdfifo_parse(c);
    c->fifo_parsing = 0;
    if (c->stats_on)
        c->t_fifo += voodoo2_cycles() - start;
}

void voodoo2_cmdfifo_parse(voodoo2_t *c)
{
    uint32_t start, end;
    for (uint64_t words = 0; R(c, V2_FIFO_DEPTH) > 0 && words < kMaxWords;) {
        const uint32_t at = R(c, V2_FIFO_RDPTR) & VOODOO2_FB_MASK;
        const uint32_t h = word_at(c, at);
        const uint32_t type = h & 7;
        if (type >= 6)
            return;
        const uint32_t length = packet_length(h);
        if (R(c, V2_FIFO_DEPTH) < length)
            return;
        log_printf(voodoo2_log(), 5, "fifo pkt @%06X type %u hdr %08X len %u", at, type, h, length);
        execute(c, at, h);
        R(c, V2_FIFO_DEPTH) -= length;
        words += length;
        if (type == 0 && (h >> 3 & 7) == 3) {
            R(c, V2_FIFO_RDPTR) = h >> 4 & 0x1FFFFFC;
            continue;
        }
        // The packet may have moved the FIFO itself.
        fifo_bounds(c, &start, &end);
        uint32_t next = R(c, V2_FIFO_RDPTR) + 4 * length;
        if (next >= end)
            next = start;
        R(c, V2_FIFO_RDPTR) = next;
    }
}

void voodoo2_cmdfifo_check_overlap(voodoo2_t *c)
{
    if (!(R(c, V2_FBIINIT7) & (1u << 8))) {
        c->fifo_fences = 0;
        return;
    }
    uint32_t start, end;
    fifo_bounds(c, &start, &end);
    const uint32_t b = voodoo2_buffer_offset(c);
    const uint32_t span = voodoo2_row_pitch(c) * voodoo2_screen_height(c);
    uint32_t buffers[4] = {(b * c->displayed_buffer) & 0x3FF000,
                           (b * (c->displayed_buffer ^ 1)) & 0x3FF000, (2 * b) & 0x3FF000,
                           (3 * b) & 0x3FF000};
    const int count = (R(c, V2_FBIINIT5) >> 9 & 3) ? 4 : 3;
    bool overlap = false;
    for (int i = 0; i < count; i++)
        overlap = overlap || (buffers[i] < end && start < buffers[i] + span);
    if (overlap && !c->fifo_fences)
        log_printf(voodoo2_log(), 0,
                   "cmdFifo pages [%06X,%06X) overlap a render buffer — every fifo write now "
                   "fences the rasteriser",
                   start, end);
    c->fifo_fences = overlap;
}

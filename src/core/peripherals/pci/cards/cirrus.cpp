// The 54M30 card: VGA port decoding, the DAC with its hidden register, the
// memory aperture (linear VRAM, banked window, memory-mapped BLT block), the
// packed-pixel mode set behind the display head, and the stored state.
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/config/card_registry.h"
#include "core/config/machine_model.h"
#include "core/object/log.h"
#include "core/peripherals/pci/cards/cirrus.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"

namespace {

// The last 128 KB of the 16 MB aperture stand for the legacy window at $A0000-$BFFFF.
constexpr uint32_t kWindowBase = 0xFE0000;
// This many window accesses are logged at level 1, later ones at level 3, so a busy guest does not
// flood the log.
constexpr uint32_t kWindowLogFirst = 512;

// ---- Ports --------------------------------------------------------------------

uint8_t input_status(const cirrus_state_t *s)
{
    // Derives the status from the machine clock instead of keeping a raster counter. Bits 0 and 3
    // are set in the last fourteenth of each 1/60 s frame: at 840000 Hz a frame is 14000 ticks and
    // the result is 9 from tick 13000 on. Without a clock or scheduler it is 0.
    const config_t *m = s->machine;
    if (!m || !m->scheduler || !m->model || !m->model->clock)
        return 0;
    const uint64_t hz = m->model->clock;
    // Keeps the modulo below from dividing by zero when the clock is under 60.
    const uint64_t frame = hz < 60 ? 1 : hz / 60;
    return scheduler_now(m->scheduler) % frame >= hz / 60 - hz / 840 ? 9 : 0;
}

// Derives the displayed colour from the raw DAC bytes in clut, which stay as written, so a change
// of width can be recomputed without loss. A 6-bit value gets its top two bits repeated at the
// bottom: 0x3F becomes 0xFF and 0x20 becomes 0x82.
void palette_entry(cirrus_state_t *s, int index)
{
    for (int c = 0; c < 3; c++) {
        uint8_t v = s->clut[index * 3 + c];
        s->palette[index * 4 + c] = s->dac8 ? v : (uint8_t)(v << 2 | (v >> 4 & 3));
    }
    s->palette[index * 4 + 3] = 255;
}

void palette_rebuild(cirrus_state_t *s)
{
    for (int i = 0; i < 256; i++)
        palette_entry(s, i);
    s->head.dirty[DISPLAY_DIRTY_CLUT] = 1;
}

// Port $3C6 has two targets. After four reads in a row the write goes to the hidden DAC register,
// otherwise to the pixel mask. Either way the count starts again.
void pixel_mask_write(cirrus_state_t *s, uint8_t value)
{
    if (s->hidden_count >= 4) {
        s->hidden_dac = value;
        CIRRUS_LOG(1, "hidden DAC register = $%02X (%d-bit palette)", value, value & 2 ? 8 : 6);
        uint8_t dac8 = value >> 1 & 1;
        // Only a change of width needs all 256 entries converted again.
        if (dac8 != s->dac8) {
            s->dac8 = dac8;
            palette_rebuild(s);
        }
    } else {
        s->ports[0xC6] = value;
    }
    s->hidden_count = 0;
}

// Collects red, green and blue and commits them together on the third byte, so no half-written
// colour is shown. The 8-bit index then moves on and wraps from 255 to 0. dac_count is shared with
// the read side.
void dac_data_write(cirrus_state_t *s, uint8_t value)
{
    s->dac_buf[s->dac_count++] = value;
    if (s->dac_count < 3)
        return;
    std::memcpy(&s->clut[s->dac_write * 3], s->dac_buf, 3);
    palette_entry(s, s->dac_write);
    s->dac_write++;
    s->dac_count = 0;
    s->head.dirty[DISPLAY_DIRTY_CLUT] = 1;
}

uint8_t dac_data_read(cirrus_state_t *s, bool peek)
{
    uint8_t v = s->clut[s->dac_read * 3 + s->dac_count];
    if (!s->dac8)
        v &= 0x3F;
    // A peek must not move the guest's position within the triplet or the index.
    if (!peek && ++s->dac_count >= 3) {
        s->dac_count = 0;
        s->dac_read++;
    }
    return v;
}

const char *sr17_place(uint8_t value, uint8_t sr07)
{
    if (!(value & 4))
        return "disabled";
    return (value & 0x40) && sr07 > 0x0F ? "at the top of the linear aperture" : "at $B8000";
}

void sequencer_write(cirrus_state_t *s, uint8_t value)
{
    const uint8_t index = s->sr_index & 0x1F;
    // The register can hold just two values: 0x12 when exactly that is written, 0x0F for anything
    // else. It has no part in the mode, so cirrus_mode_set is skipped.
    if (index == 0x06) {
        s->sr[6] = value == 0x12 ? 0x12 : 0x0F;
        return;
    }
    s->sr[index] = value;
    if (index == 0x17)
        CIRRUS_LOG(
            1, "SR17 = $%02X: memory-mapped BLT registers %s%s", value, sr17_place(value, s->sr[7]),
            (value & 0x40) && s->sr[7] < 0x10 ? " (bit 6 set but linear addressing off: ignored)"
                                              : "");
    if (index == 0x07)
        CIRRUS_LOG(1, "SR07 = $%02X: %s, linear addressing %s", value,
                   value & 1 ? "packed pixel" : "VGA planar", value >= 0x10 ? "on" : "off");
    cirrus_mode_set(s);
}

// ---- The aperture ---------------------------------------------------------------

bool in_blt_block(const cirrus_state_t *s, uint32_t a)
{
    // SR17 bit 2 enables the block. With bit 6 and linear addressing on it is the last 256 bytes
    // of the aperture; otherwise it starts at 0xFF8000, which is $B8000 in window terms (0xFE0000
    // + 0x18000). Callers pass on the low address byte only, so there the registers repeat every
    // 256 bytes.
    if (!(s->sr[0x17] & 4))
        return false;
    const bool top = (s->sr[0x17] & 0x40) && s->sr[7] >= 0x10;
    return a >= (top ? 0xFFFF00u : 0xFF8000u) && a <= 0xFFFFFF;
}

// The VRAM address of a byte of the aperture outside the BLT block; an
// address past the VRAM for bytes the window map leaves out.
uint32_t vram_address(const cirrus_state_t *s, uint32_t a)
{
    if (a < kWindowBase || a > 0xFFFFFF)
        return a;
    uint32_t d = a - kWindowBase;
    // GR6 bits 2-3 choose which part of the window responds: 0 all 128 KB, 1 the first 64 KB, 2
    // the 32 KB at +0x10000, 3 the 32 KB at +0x18000. d is rebased to the start of that part.
    switch (s->gr[6] >> 2 & 3) {
    case 1:
        if (d > 0xFFFF)
            return CIRRUS_VRAM_SIZE;
        break;
    case 2:
        if ((a & 0x18000) != 0x10000)
            return CIRRUS_VRAM_SIZE;
        d -= 0x10000;
        break;
    case 3:
        if (d < 0x18000)
            return CIRRUS_VRAM_SIZE;
        d -= 0x18000;
        break;
    default:
        break;
    }
    // With GR0B bit 0 set, bit 15 of the offset chooses between two banks, GR0A for the upper and
    // GR09 for the lower, and is then removed from the offset.
    const bool dual = s->gr[0x0B] & 1;
    const uint32_t offset = dual && (d & 0x8000) ? s->gr[0x0A] : s->gr[0x09];
    const uint32_t f = dual ? d & 0x17FFF : d & 0x1FFFF;
    // GR0B bit 5 makes bank steps 16 KB instead of 4 KB. With dual banks, d = 0x9234 and GR0A =
    // 0x10, f is 0x1234: the result is 0x41234 with 16 KB steps and 0x11234 with 4 KB steps. The
    // masks alone do not keep the result inside the VRAM, so callers compare it with
    // CIRRUS_VRAM_SIZE.
    if (s->gr[0x0B] & 0x20)
        return (d & 0xFFF) | ((f + offset * 0x4000) & 0x3FF000);
    return ((((f >> 12) + offset) & 0xFF) << 12) | (d & 0xFFF);
}

uint8_t aperture_read8(const cirrus_state_t *s, uint32_t a)
{
    if (in_blt_block(s, a))
        return cirrus_blt_mmio_read(s, (uint8_t)a);
    uint32_t v = vram_address(s, a);
    return v < CIRRUS_VRAM_SIZE ? s->vram[v] : 0;
}

void aperture_write8(cirrus_state_t *s, uint32_t a, uint8_t value)
{
    // The order matters: the BLT registers stay reachable during a transfer, while a byte written
    // anywhere else in the aperture feeds the active transfer and never reaches VRAM directly.
    if (in_blt_block(s, a)) {
        cirrus_blt_mmio_write(s, (uint8_t)a, value);
        return;
    }
    if (s->blt.active) {
        cirrus_blt_source_byte(s, value);
        return;
    }
    uint32_t v = vram_address(s, a);
    if (v < CIRRUS_VRAM_SIZE) {
        s->vram[v] = value;
        s->head.dirty[DISPLAY_DIRTY_FRAME] = 1;
    }
}

void window_log(cirrus_state_t *s, uint32_t a, int size, uint32_t value, bool write)
{
    // Counts accesses to the banked window only; linear VRAM accesses are neither logged nor
    // counted here.
    if (a < kWindowBase || a > 0xFFFFFF)
        return;
    int level = s->window_count < kWindowLogFirst ? 1 : 3;
    s->window_count++;
    CIRRUS_LOG(level, "window %s +$%05X.%u = $%X", write ? "write" : "read", a - kWindowBase,
               (unsigned)size, value);
}

template <int Size>
uint32_t mem_read(void *data, uint32_t offset, bool peek)
{
    auto *s = static_cast<cirrus_state_t *>(data);
    uint32_t v = 0;
    // Big-endian: the byte at the lowest offset ends up most significant. Each byte is decoded on
    // its own, so an access may straddle the edge of the window or of the BLT block.
    for (int i = 0; i < Size; i++)
        v = v << 8 | aperture_read8(s, offset + (uint32_t)i);
    if (!peek)
        window_log(s, offset, Size, v, false);
    return v;
}

template <int Size>
void mem_write(void *data, uint32_t offset, uint32_t value)
{
    auto *s = static_cast<cirrus_state_t *>(data);
    window_log(s, offset, Size, value, true);
    for (int i = 0; i < Size; i++)
        aperture_write8(s, offset + (uint32_t)i, (uint8_t)(value >> 8 * (Size - 1 - i)));
}

// Port handlers: Base is added to the offset to give the port's low byte.
template <uint32_t Base, int Size>
uint32_t port_read(void *data, uint32_t offset, bool peek)
{
    auto *s = static_cast<cirrus_state_t *>(data);
    uint32_t v = 0;
    // Ports are read in ascending order, each with its own side effects, so a wide read acts like
    // successive byte reads.
    for (int i = 0; i < Size; i++)
        v = v << 8 | cirrus_io_read8(s, (uint8_t)(Base + offset + (uint32_t)i), peek);
    return v;
}

template <uint32_t Base, int Size>
void port_write(void *data, uint32_t offset, uint32_t value)
{
    auto *s = static_cast<cirrus_state_t *>(data);
    // The most significant byte goes first to the lowest port. A 16-bit write of 0x1704 at $3C4
    // therefore selects SR17 and then stores 0x04 in it.
    for (int i = 0; i < Size; i++)
        cirrus_io_write8(s, (uint8_t)(Base + offset + (uint32_t)i),
                         (uint8_t)(value >> 8 * (Size - 1 - i)));
}

// A handler set from a read (with its peek flag) and a write of 1, 2 and 4 bytes.
template <template <int> class H>
constexpr memory_ops_t handler_set()
{
    // The order has to follow the fields of memory_ops_t. The lambdas capture nothing, so they
    // convert to plain function pointers, and the last three reads pass peek as true so that
    // looking at a register does not change it.
    return {[](void *d, uint32_t o) { return (uint8_t)H<1>::read(d, o, false); },
            [](void *d, uint32_t o) { return (uint16_t)H<2>::read(d, o, false); },
            [](void *d, uint32_t o) { return H<4>::read(d, o, false); },
            [](void *d, uint32_t o, uint8_t v) { H<1>::write(d, o, v); },
            [](void *d, uint32_t o, uint16_t v) { H<2>::write(d, o, v); },
            [](void *d, uint32_t o, uint32_t v) { H<4>::write(d, o, v); },
            [](void *d, uint32_t o) { return (uint8_t)H<1>::read(d, o, true); },
            [](void *d, uint32_t o) { return (uint16_t)H<2>::read(d, o, true); },
            [](void *d, uint32_t o) { return H<4>::read(d, o, true); },
            nullptr};
}

template <int Size>
struct aperture {
    static uint32_t read(void *d, uint32_t o, bool peek) { return mem_read<Size>(d, o, peek); }
    static void write(void *d, uint32_t o, uint32_t v) { mem_write<Size>(d, o, v); }
};
// BAR 1: the offset modulo 256 is the port's low byte.
template <int Size>
struct bar_ports {
    static uint32_t read(void *d, uint32_t o, bool peek)
    {
        // BAR 1 spans 512 bytes, so the 256 ports appear in it twice.
        return port_read<0, Size>(d, o & 0xFF, peek);
    }
    static void write(void *d, uint32_t o, uint32_t v) { port_write<0, Size>(d, o & 0xFF, v); }
};
// The legacy $3B0-$3DF region: offsets from $3B0.
template <int Size>
struct legacy_ports {
    static uint32_t read(void *d, uint32_t o, bool peek)
    {
        // $3C4 arrives as offset 0x14, and 0xB0 + 0x14 gives port byte 0xC4.
        return port_read<0xB0, Size>(d, o, peek);
    }
    static void write(void *d, uint32_t o, uint32_t v) { port_write<0xB0, Size>(d, o, v); }
};

constexpr memory_ops_t kApertureOps = handler_set<aperture>();
constexpr memory_ops_t kBarPortOps = handler_set<bar_ports>();
constexpr memory_ops_t kLegacyPortOps = handler_set<legacy_ports>();

size_t card_get_vram(pci_device_t *card, uint8_t **vram)
{
    // The buffer stays the card's property until card_destroy. A null vram pointer asks for the
    // size only.
    cirrus_state_t *s = cirrus_from_card(card);
    if (!s || !s->vram)
        return 0;
    if (vram)
        *vram = s->vram;
    return CIRRUS_VRAM_SIZE;
}

display_t *card_get_display(pci_device_t *card)
{
    cirrus_state_t *s = cirrus_from_card(card);
    // There is no display until a mode has given the head both a width and a height.
    return s && s->head.width && s->head.height ? &s->head : nullptr;
}

void card_destroy(pci_device_t *card, config_t *)
{
    // Frees just the VRAM; the state block in card->priv is not released here. Clearing the
    // pointer makes the VRAM and checkpoint functions treat the card as having none.
    if (cirrus_state_t *s = cirrus_from_card(card)) {
        std::free(s->vram);
        s->vram = nullptr;
    }
}

const char *card_name(pci_device_t *)
{
    return "Cirrus 54M30";
}

constexpr uint32_t kDepths[] = {8, 16, 0};

// The block of indices and counters as stored.
struct indices_t {
    uint8_t sr, cr, gr, ar, flipflop, dac_write, dac_read, dac_count;
};
// The struct goes to the checkpoint as raw bytes, so padding or a changed field order would change
// the stored format.
static_assert(sizeof(indices_t) == 8);

}  // namespace

// The empty row ends the table, as the 0 in kDepths ends the depth list.
const monitor_info_t cirrus_monitors[] = {{"vga", "vga", 640, 480, kDepths, 6, 0, 0, 0, nullptr},
                                          {}};

// The address of this table also identifies the card type: cirrus_from_card accepts a device only
// if its ops point here, which is what makes the cast of priv valid.
const pci_card_ops_t cirrus_ops = {
    .destroy = card_destroy,
    .reset = cirrus_reset,
    .get_vram = card_get_vram,
    .get_display = card_get_display,
    .framebuffer_base = cirrus_fb_address,
    .checkpoint_save = cirrus_save,
    .checkpoint_load = cirrus_load,
    .name = card_name,
};

const pci_id_t cirrus_id = {
    .vendor = 0x1013,
    .device = 0x00A0,
    .revision = 0,
    .class_code = 0x030000,
    .header_type = 0,
    .interrupt_pin = 0,
    .writable_command = 0x0007,
    .fixed_command = 0,
    .status = 0,
    .capabilities = 0,
    .bars = {{0x1000000, PCI_BAR_PREFETCHABLE}, {512, PCI_BAR_IO}},
    .rom_size = 0,
};

cirrus_state_t *cirrus_from_card(pci_device_t *card)
{
    if (!card || card->ops != &cirrus_ops)
        return nullptr;
    return static_cast<cirrus_state_t *>(card->priv);
}

void cirrus_io_write8(cirrus_state_t *s, uint8_t port, uint8_t value)
{
    // The monochrome CRTC ports $3B4/$3B5 are folded onto $3D4/$3D5, so both pairs share one index
    // and one register set.
    if (port == 0xB4 || port == 0xB5)
        port = (uint8_t)(port + 0x20);
    CIRRUS_LOG(5, "54M30: VGA I/O +$%03X = $%02X", port, value);
    // Handled before the general store, because a write meant for the hidden DAC register must
    // leave the pixel mask alone. A write to any other port breaks the run of reads.
    if (port == 0xC6) {
        pixel_mask_write(s, value);
        return;
    }
    s->hidden_count = 0;
    s->ports[port] = value;
    switch (port) {
    case 0xC0:
        // One port takes index and data in turn, and the flip-flop says which is next. The index
        // is masked when stored because the data write uses it unmasked.
        if (s->ar_flipflop)
            s->ar[s->ar_index] = value;
        else
            s->ar_index = value & 0x1F;
        s->ar_flipflop ^= 1;
        break;
    case 0xC4:
        s->sr_index = value;
        break;
    case 0xC5:
        sequencer_write(s, value);
        break;
    case 0xC7:
        s->dac_read = value;
        s->dac_count = 0;
        break;
    case 0xC8:
        s->dac_write = value;
        s->dac_count = 0;
        break;
    case 0xC9:
        dac_data_write(s, value);
        break;
    case 0xCE:
        s->gr_index = value;
        break;
    case 0xCF:
        cirrus_gr_write(s, s->gr_index, value);
        cirrus_mode_set(s);
        break;
    case 0xD4:
        s->cr_index = value;
        break;
    case 0xD5:
        // CR27 is read-only: writes are dropped and reads give 0xA0.
        if ((s->cr_index & 0x3F) != 0x27) {
            s->cr[s->cr_index & 0x3F] = value;
            cirrus_mode_set(s);
        }
        break;
    default:
        break;
    }
}

uint8_t cirrus_io_read8(cirrus_state_t *s, uint8_t port, bool peek)
{
    if (port == 0xC6) {
        if (peek)
            return s->hidden_count >= 4 ? s->hidden_dac : s->ports[0xC6];
        // Four reads return the pixel mask and arm the hidden register; the fifth returns that
        // register and disarms it. A peek shows what the next read would return without counting.
        if (s->hidden_count >= 4) {
            s->hidden_count = 0;
            return s->hidden_dac;
        }
        s->hidden_count++;
        return s->ports[0xC6];
    }
    if (!peek)
        s->hidden_count = 0;
    switch (port) {
    case 0xB4:
        return s->ports[0xD4];
    case 0xB5:
    case 0xD5:
        return (s->cr_index & 0x3F) == 0x27 ? 0xA0 : s->cr[s->cr_index & 0x3F];
    case 0xBA:
    case 0xDA:
        // Reading the status port makes the next write to $3C0 an index again.
        if (!peek)
            s->ar_flipflop = 0;
        return input_status(s);
    case 0xC1:
        return s->ar[s->ar_index & 0x1F];
    case 0xC5:
        return s->sr[s->sr_index & 0x1F];
    case 0xC9:
        return dac_data_read(s, peek);
    case 0xCC:
        // The miscellaneous output register is written at $3C2 but read back at $3CC.
        return s->ports[0xC2];
    case 0xCF:
        return s->gr[s->gr_index & 0x3F];
    default:
        return s->ports[port];
    }
}

void cirrus_mode_set(cirrus_state_t *s)
{
    // Only the packed-pixel mode of SR7 is shown. In any other mode the head keeps its last
    // picture.
    if (!s->vram || (s->sr[7] & 0x0F) != 1)
        return;
    // CR01 holds the character count less one, and SR1 bit 0 makes a character 8 pixels wide
    // instead of 9: 79 gives 80 * 8 = 640. CR13 counts in 8 bytes, so 80 gives a stride of 640.
    const uint32_t width = (s->cr[0x01] + 1u) * (s->sr[1] & 1 ? 8 : 9);
    const uint32_t stride = s->cr[0x13] * 8u;
    // This runs after nearly every register write, so half-programmed values are normal;
    // implausible ones leave the previous mode in place.
    if (width > 2048 || stride < width)
        return;
    // The height less one is spread over CR12 and bits 1 and 6 of CR07: 480 lines are CR12 = 0xDF
    // with bit 1 set, 223 + 256 + 1.
    const uint32_t height =
        s->cr[0x12] + 256u * (s->cr[7] >> 1 & 1) + 512u * (s->cr[7] >> 6 & 1) + 1;
    uint32_t start =
        4 * (s->cr[0x0D] | (uint32_t)s->cr[0x0C] << 8 | (uint32_t)(s->cr[0x1B] & 1) << 16 |
             (uint32_t)(s->cr[0x1B] >> 2 & 3) << 17);
    const uint64_t frame = (uint64_t)height * stride;
    // A start address that pushes the frame past the VRAM falls back to 0. If the frame still does
    // not fit, the head is blanked below, so pixels never covers memory outside the buffer.
    if (frame + start > CIRRUS_VRAM_SIZE)
        start = 0;
    s->start = start;
    display_t &h = s->head;
    h.format = DISPLAY_8BPP_CLUT;
    if (frame + start > CIRRUS_VRAM_SIZE) {
        if (!h.height && !h.stride && !h.pixels)
            return;
        h.height = 0;
        h.stride = 0;
        h.pixels = nullptr;
    } else {
        uint8_t *pixels = s->vram + start;
        // An unchanged mode returns before the geometry is marked dirty, so unrelated register
        // writes cause no display update.
        if (h.width == width && h.height == height && h.stride == stride && h.pixels == pixels)
            return;
        h.width = width;
        h.height = height;
        h.stride = stride;
        h.pixels = pixels;
    }
    h.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    CIRRUS_LOG(2, "54M30: mode set: %ux%u 8 bpp, stride %u, start $%05X", h.width, h.height,
               h.stride, start);
}

uint64_t cirrus_fb_address(pci_device_t *card)
{
    cirrus_state_t *s = cirrus_from_card(card);
    if (!s || !s->head.pixels || !pci_bar_decodes(card, 0))
        return 0;
    return (uint64_t)pci_bar_decoded_base(card, 0) + s->start;
}

void cirrus_reset(pci_device_t *card, config_t *)
{
    cirrus_state_t *s = cirrus_from_card(card);
    if (!s)
        return;
    // Registers, palette and any running BLT are cleared, but the VRAM contents survive a reset.
    std::memset(s->ports, 0, sizeof s->ports);
    std::memset(s->sr, 0, sizeof s->sr);
    std::memset(s->cr, 0, sizeof s->cr);
    std::memset(s->gr, 0, sizeof s->gr);
    std::memset(s->ar, 0, sizeof s->ar);
    s->sr_index = s->cr_index = s->gr_index = s->ar_index = 0;
    s->ar_flipflop = 0;
    s->dac_write = s->dac_read = s->dac_count = 0;
    std::memset(s->dac_buf, 0, sizeof s->dac_buf);
    std::memset(s->clut, 0, sizeof s->clut);
    s->hidden_count = s->hidden_dac = s->dac8 = 0;
    s->blt = {};
    s->window_count = 0;
    s->sr[6] = 0x0F;
    s->dac_flags = 1;
    for (int i = 0; i < 256; i++) {
        s->palette[i * 4 + 0] = s->palette[i * 4 + 1] = s->palette[i * 4 + 2] = 0;
        s->palette[i * 4 + 3] = 255;
    }
    display_t &h = s->head;
    h.clut = s->palette;
    h.clut_len = 256;
    h.format = DISPLAY_8BPP_CLUT;
    h.width = h.height = 0;
    h.pixels = nullptr;
    s->start = 0;
    h.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    h.dirty[DISPLAY_DIRTY_CLUT] = 1;
}

int cirrus_init(pci_device_t *card, config_t *machine, const pci_rom_t *, const slot_config_t *)
{
    if (!card || !card->priv)
        return -1;
    auto *s = static_cast<cirrus_state_t *>(card->priv);
    s->vram = static_cast<uint8_t *>(std::calloc(CIRRUS_VRAM_SIZE, 1));
    if (!s->vram)
        return -1;
    s->card = card;
    s->machine = machine;
    // Reset also points the head at the palette, so it comes before the regions are mapped and the
    // guest can reach the card.
    cirrus_reset(card, machine);
    pci_map_bar(card, 0, &kApertureOps, s);
    pci_map_bar(card, 1, &kBarPortOps, s);
    pci_claim_fixed_region(card, PCI_SPACE_IO, 0x3B0, 48, 0, 0, &kLegacyPortOps, s);
    CIRRUS_LOG(1, "54M30: seated in slot %d: %u KB display memory, no interrupt line", card->slot,
               1024u);
    return 0;
}

void cirrus_save(pci_device_t *card, checkpoint_t *stream)
{
    cirrus_state_t *s = cirrus_from_card(card);
    if (!s || !stream || !s->vram)
        return;
    // Sizes and order must match cirrus_load exactly, since the fields are written one after
    // another without tags.
    ckpt_write(stream, s->ports, sizeof s->ports, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, s->sr, sizeof s->sr, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, s->cr, sizeof s->cr, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, s->gr, sizeof s->gr, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, s->ar, sizeof s->ar, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, s->clut, sizeof s->clut, nullptr, __FILE__, __LINE__);
    const indices_t idx = {s->sr_index,    s->cr_index,  s->gr_index, s->ar_index,
                           s->ar_flipflop, s->dac_write, s->dac_read, s->dac_count};
    ckpt_write(stream, &idx, sizeof idx, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, s->dac_buf, sizeof s->dac_buf, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, s->vram, CIRRUS_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &s->blt, sizeof s->blt, nullptr, __FILE__, __LINE__);
}

void cirrus_load(pci_device_t *card, checkpoint_t *stream)
{
    cirrus_state_t *s = cirrus_from_card(card);
    if (!s || !stream || !s->vram)
        return;
    // Everything is read aside first, so a refused or short stream leaves
    // the card as it was.
    cirrus_state_t staged;
    // Starts from the live state so that fields the stream does not carry hold defined values.
    std::memcpy(&staged, s, sizeof staged);
    uint8_t *vram = static_cast<uint8_t *>(std::malloc(CIRRUS_VRAM_SIZE));
    if (!vram) {
        // Marks the stream as failed, so that a restore without memory is not taken for a success.
        ckpt_fail(stream);
        return;
    }
    indices_t idx = {};
    ckpt_read(stream, staged.ports, sizeof staged.ports, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, staged.sr, sizeof staged.sr, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, staged.cr, sizeof staged.cr, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, staged.gr, sizeof staged.gr, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, staged.ar, sizeof staged.ar, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, staged.clut, sizeof staged.clut, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &idx, sizeof idx, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, staged.dac_buf, sizeof staged.dac_buf, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, vram, CIRRUS_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &staged.blt, sizeof staged.blt, nullptr, __FILE__, __LINE__);
    // The stored transfer is checked before it is adopted, because later aperture writes would
    // continue it with its stored values.
    if (!ckpt_failed(stream) && !cirrus_blt_valid(&staged.blt)) {
        log_printf(cirrus_log(), 0,
                   "Error: 54M30 checkpoint holds a BLT transfer out of range; refusing the "
                   "restore");
        ckpt_fail(stream);
    }
    if (ckpt_failed(stream)) {
        std::free(vram);
        return;
    }
    std::memcpy(s->ports, staged.ports, sizeof s->ports);
    std::memcpy(s->sr, staged.sr, sizeof s->sr);
    std::memcpy(s->cr, staged.cr, sizeof s->cr);
    std::memcpy(s->gr, staged.gr, sizeof s->gr);
    std::memcpy(s->ar, staged.ar, sizeof s->ar);
    std::memcpy(s->clut, staged.clut, sizeof s->clut);
    std::memcpy(s->dac_buf, staged.dac_buf, sizeof s->dac_buf);
    std::memcpy(s->vram, vram, CIRRUS_VRAM_SIZE);
    std::free(vram);
    s->blt = staged.blt;
    s->sr_index = idx.sr;
    s->cr_index = idx.cr;
    s->gr_index = idx.gr;
    // The attribute data write uses this index unmasked, so a stored value has to be cut to the
    // same 5 bits as a guest write.
    s->ar_index = idx.ar & 0x1F;
    s->ar_flipflop = idx.flipflop ? 1 : 0;
    s->dac_write = idx.dac_write;
    s->dac_read = idx.dac_read;
    // dac_data_write stores into the three-byte buffer before it tests the count, so a count of 3
    // or more must not get in.
    s->dac_count = idx.dac_count >= 3 ? 0 : idx.dac_count;
    s->dac_flags = 1;
    // The hidden register is not part of the stream, so the card returns with a 6-bit palette, and
    // palette_rebuild must follow to convert the loaded colours that way.
    s->hidden_count = 0;
    s->hidden_dac = 0;
    s->dac8 = 0;
    palette_rebuild(s);
    // Forces cirrus_mode_set past its test for an unchanged mode. If the loaded registers give no
    // valid mode, the zero width leaves the card without a display.
    s->head.width = 0;
    s->head.pixels = nullptr;
    cirrus_mode_set(s);
    s->head.dirty[DISPLAY_DIRTY_FRAME] = 1;
    s->head.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    s->head.dirty[DISPLAY_DIRTY_CLUT] = 1;
}

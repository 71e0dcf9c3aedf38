/*
 * Emulates the card's device windows, memories and lifecycle, from power-on through checkpoints to
 * teardown. Guest accesses to the three windows arrive through the handler templates at card_read
 * or card_write, which turn the absolute address into a JMFB register, bytes of DRAM or SRAM, or a
 * register-space access with side effects. Writes that land in DRAM also run gc824_cb_poll,
 * because the command block lies there and can be reached through two windows. State hangs off
 * card->priv, which gc824_init sets just before it maps the windows. Checkpoint load must read its
 * blocks in the order that save writes them.
 */
#include "core/peripherals/nubus/cards/display_card_824gc.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "core/checkpoint.h"
#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/peripherals/nubus/cards/video_card_common.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/nubus/nubus_slot_settings.h"

namespace {

using priv_t = display_card_824gc_priv_t;

// Offsets from the slot base, except kSuperSize, which is the length of the card's separate 256 MB
// super space.
constexpr uint32_t kRegWindow = 0x200000;
constexpr uint32_t kRegWindowSize = 0x400;
constexpr uint32_t kVramAlias = 0x900000;
constexpr uint32_t kRomWindow = 0xFC0000;
constexpr uint32_t kRomSize = 0x40000;
constexpr uint32_t kGcpSize = 0x2000;
constexpr uint32_t kSuperSize = 0x10000000;
// Fields laid out before card are saved as one raw block, so that part of the struct is a file
// format. Pointers and other state that must not come from a file belong at card or after it.
constexpr uint32_t kSavedSize = offsetof(priv_t, card);

// The block after the card's own state blocks: where the display was shown from
// (the registers cannot say when it is DRAM or the blanked shadow) and the
// geometry of each PixPat entry, which its pixels alone do not give.
constexpr const char *kViewBlock = "display_card_824gc_view";
enum : uint32_t { kShownByRegisters = 0, kShownFromDram = 1, kShownBlank = 2 };
// Written to the checkpoint as raw bytes, so a change to its size or field order changes the file
// format.
struct view_t {
    uint32_t source;
    uint32_t offset;  // into DRAM
    struct {
        uint32_t width, height, format;
    } pixpat[4];
};

// The view read back agrees with the display head and the cache entries
// already restored.
bool view_fits(const priv_t *p, const view_t &v)
{
    const display_t &d = p->display;
    // Widened to 64 bits before multiplying, so a huge stride and height from a file cannot wrap
    // to a small size and pass the tests below.
    uint64_t bytes = (uint64_t)d.stride * d.height;
    // The drawing and the host's rows reach width pixels into each row: a
    // head whose rows are wider than its stride runs past its memory.
    if (v.source != kShownByRegisters &&
        (uint64_t)d.width * (uint32_t)display_bpp(d.format) > (uint64_t)d.stride * 8)
        return false;
    // With a stride of 1024 and 480 rows the picture takes 491520 bytes, and the offset plus that
    // must still fit in DRAM.
    if (v.source == kShownFromDram && (!d.stride || v.offset + bytes > GC824_DRAM_SIZE))
        return false;
    // A blanked view is later filled with black in the shadow buffer, which is as large as VRAM,
    // so the whole head must fit there.
    if (v.source == kShownBlank && bytes > GC824_VRAM_SIZE)
        return false;
    if (v.source > kShownBlank)
        return false;
    for (int i = 0; i < 4; i++) {
        const gc824_cache_t &c = p->cache[i];
        const auto &e = v.pixpat[i];
        // Only live entries are checked. The limit of 64 comes first so that the casts to int and
        // the 32-bit product stay small: the largest pattern is 64 * 64 * 4 = 16384 bytes, which
        // must equal the size of the restored blob.
        if (c.key && c.data &&
            (e.width > 64 || e.height > 64 || !gc824_pixpat_side((int)e.width) ||
             !gc824_pixpat_side((int)e.height) || c.size != e.width * e.height * 4 ||
             !display_format_name(e.format)))
            return false;
    }
    return true;
}

// The rows shown end inside the memory they start in: the restored head
// is the file's, and with the registers leaving the display alone it is
// shown where the card put it at power-on.
bool shown_inside(const priv_t *p)
{
    const display_t &d = p->display;
    if (!d.pixels || !d.height)
        return true;
    // Bits are rounded up to whole bytes: 641 pixels at 1 bit need 81 bytes.
    const uint64_t row = ((uint64_t)d.width * (uint32_t)display_bpp(d.format) + 7) / 8;
    // The last row counts only its visible bytes, not a full stride, so a picture may end flush
    // with the end of its memory.
    const uint64_t end = (uint64_t)d.stride * (d.height - 1) + row;
    // The pointer must start in one of the three buffers, and its extent is measured against that
    // buffer alone. A pointer into none of them is refused.
    for (const auto &[base, size] : {std::pair<const uint8_t *, uint32_t>{p->dram, GC824_DRAM_SIZE},
                                     {p->vram, GC824_VRAM_SIZE},
                                     {p->shadow, GC824_VRAM_SIZE}})
        if (d.pixels >= base && d.pixels < base + size)
            return (uint64_t)(d.pixels - base) + end <= size;
    return false;
}

priv_t *state(nubus_card_t *card)
{
    // Null before init has succeeded and after teardown.
    return card ? static_cast<priv_t *>(card->priv) : nullptr;
}

uint32_t ones(uint32_t w)
{
    // Width 4 is apart because shifting a 32-bit value by 32 is undefined. Otherwise width 1 gives
    // 0xFF and width 2 gives 0xFFFF.
    return w == 4 ? 0xFFFFFFFFu : (1u << (8 * w)) - 1;
}

uint32_t load_be(const uint8_t *mem, size_t size, uint32_t at, uint32_t w)
{
    // The sum is taken in 64 bits so that an offset near the top of the 32-bit range cannot wrap.
    // An access that only partly fits counts as outside and reads as all ones.
    if ((uint64_t)at + w > size)
        return ones(w);
    uint32_t v = 0;
    for (uint32_t i = 0; i < w; i++)
        v = v << 8 | mem[at + i];
    return v;
}

void store_be(uint8_t *mem, size_t size, uint32_t at, uint32_t w, uint32_t v)
{
    // A write that does not fit entirely is dropped, with no partial store.
    if ((uint64_t)at + w > size)
        return;
    // The most significant byte goes first: a 2-byte store of 0x1234 puts 0x12 at the offset and
    // 0x34 after it.
    for (uint32_t i = 0; i < w; i++)
        mem[at + i] = (uint8_t)(v >> (8 * (w - 1 - i)));
}

// The slot's mode string names a row of the card's own table with that
// depth; 0 otherwise.
int mode_depth(const nubus_slot_t *record, const monitor_info_t **row)
{
    const nubus_card_desc_t *entry = nubus_card_lookup("824gc");
    int depth = 0;
    // The row pointer is passed straight on, and gc824_init passes null because it wants only the
    // depth.
    if (!record || !entry || !nubus_mode_lookup(entry->modes, record->mode, row, &depth))
        return 0;
    return depth;
}

void power_on(priv_t *p)
{
    // Shared by init and reset. It relies on depth, mode_width and regs.rows being set already,
    // and it leaves the contents of VRAM, DRAM, SRAM and the register space as they were.
    jmfb_regs_t *r = &p->regs;
    r->csr = 0;
    r->base = 80;
    r->row_longs = (uint16_t)(p->display.width ? p->display.width / 32 : 20);
    // Bit 1 set keeps gc824_vbl from raising the slot interrupt until the guest clears it or the
    // serial run command sets vbl_on.
    r->swic = 2;
    r->clut_ctrl = r->clut_latch = 0;
    r->write_index = r->read_index = r->counter = r->flags = 0;
    std::memset(r->components, 0, sizeof r->components);

    p->dac_write = p->dac_read = p->dac_counter = p->dac_mode = 0;
    std::memset(p->dac_latch, 0, sizeof p->dac_latch);
    p->state = GC824_RESET;
    p->booted = p->armed = p->attached = p->on = 0;
    p->mailbox = p->cb_address = p->expected_seq = p->last_func = 0;
    p->consumed = 0;
    p->error = 0;
    p->vbl_on = 0;
    p->objects = 0;
    p->port_accepted = 0;

    display_t *d = &p->display;
    d->format = gc824_format_of_depth(p->depth);
    d->width = p->mode_width ? p->mode_width : 640;
    d->height = r->rows ? r->rows : 480;
    d->stride = 1024;
    // The screen starts in DRAM, not in VRAM. The JMFB registers cannot express that, which is why
    // checkpoints carry a view block.
    d->pixels = p->dram + GC824_SCREEN;
    d->clut = p->clut;
    d->clut_len = 256;
    d->gamma = nullptr;
    std::memset(d->dirty, 1, sizeof d->dirty);

    video_card_grey_ramp(p->clut);
    // The grey ramp is then overridden so that entry 0 is white and entry 1 is black, the two
    // entries a 1-bit screen uses. The fourth byte of each entry is left alone.
    std::memset(p->clut, 255, 3);
    std::memset(p->clut + 4, 0, 3);
}

// ---- Registers -------------------------------------------------------------

bool idle(const priv_t *p)
{
    // Offsets into the register space. The card counts as idle only while all six words are zero,
    // so a nonzero guest write to one of them holds it busy until that word is zeroed again.
    static constexpr uint32_t words[] = {0x2C, 0x30, 0x34, 0x44, 0x48, 0x4C};
    for (uint32_t at : words)
        if (load_be(p->regspace, GC824_REGS_SIZE, at, 4))
            return false;
    return true;
}

uint32_t regspace_read(priv_t *p, uint32_t r, uint32_t w, bool peek)
{
    uint32_t off = r - 0x4000000;
    // These reads ignore the stored word and report idleness in the top bit of the access:
    // 0x80000000 for a long, 0x80 for a byte.
    if (r == 0x4000044 || r == 0x4000048 || r == 0x400004C)
        return idle(p) ? 1u << (8 * w - 1) : 0;
    if (r == 0x44001C0 && w == 4) {
        // Bit 31 flips on each long read and the flipped word is stored back, so a guest waiting
        // for a change sees one. A peek returns what the next real read would give but stores
        // nothing.
        uint32_t v = load_be(p->regspace, GC824_REGS_SIZE, off, 4) ^ 0x80000000u;
        if (!peek)
            store_be(p->regspace, GC824_REGS_SIZE, off, 4, v);
        return v;
    }
    if (r == 0x4C00000 && w == 4) {
        uint32_t v = load_be(p->regspace, GC824_REGS_SIZE, off, 4) & 0x7FFFFFFFu;
        // Bit 31 follows bit 4 of the read counter, so it changes every 16 real reads: clear for
        // counts 0 to 15, set for 16 to 31. The other bits come from the stored word.
        v |= (p->serial_reads >> 4 & 1) << 31;
        if (!peek)
            p->serial_reads++;
        return v;
    }
    // A fixed value, cut to the leading bytes for narrow reads: 0x06000000, 0x0600 or 0x06.
    if (r == 0x6C00008)
        return 0x06000000u >> (8 * (4 - w));
    return load_be(p->regspace, GC824_REGS_SIZE, off, w);
}

void serial_command(priv_t *p, uint32_t value)
{
    // One bit arrives per write, in bit 31, most significant first. Command 3 is therefore ten
    // writes with the bit clear and then two with it set, and nothing happens until the twelfth.
    p->serial_shift = (uint16_t)(p->serial_shift * 2 + (value >> 31));
    if (++p->serial_bits < 12)
        return;
    uint32_t command = p->serial_shift & 0xFFF;
    p->serial_shift = 0;
    p->serial_bits = 0;
    if (command == 3) {
        // Stop also drops an interrupt that is already raised. Run only sets the flag, and the
        // next VBL raises the line.
        p->vbl_on = 0;
        nubus_deassert_irq(p->card);
        log_printf(video_card_log(), 1, "8*24 GC: RISC serial command 3 (stop) -> slot VBL off");
    } else if (command == 1) {
        p->vbl_on = 1;
        log_printf(video_card_log(), 1, "8*24 GC: RISC serial command 1 (run) -> slot VBL on");
    } else {
        log_printf(video_card_log(), 2, "8*24 GC: RISC serial command $%03x (ignored)", command);
    }
}

void dac_data(priv_t *p, uint8_t value)
{
    // The modulo keeps the index within four bytes whatever the counter holds.
    p->dac_latch[p->dac_counter % 4] = value;
    // The first two bytes only wait in the latch. The third commits the whole entry, so a
    // half-written colour never reaches the table.
    if (++p->dac_counter < 3)
        return;
    uint8_t *e = p->clut + 4 * p->dac_write;
    e[0] = p->dac_latch[0];
    e[1] = p->dac_latch[1];
    e[2] = p->dac_latch[2];
    e[3] = 255;
    // Both indexes move to the next entry, so a guest can load a run of colours after setting the
    // index once.
    p->dac_read = ++p->dac_write;
    p->dac_counter = 0;
    p->display.dirty[DISPLAY_DIRTY_CLUT] = 1;
}

void regspace_write(priv_t *p, uint32_t r, uint32_t w, uint32_t value)
{
    // The value is stored before any side effect. Registers without a case below are plain
    // storage, and idle() and the toggling reads work from these stored bytes.
    store_be(p->regspace, GC824_REGS_SIZE, r - 0x4000000, w, value);
    switch (r) {
    case 0x4C00000:
        // Narrow writes are moved up so that their top bit lands in bit 31, where serial_command
        // looks: a byte 0x80 becomes 0x80000000.
        serial_command(p, value << (8 * (4 - w)));
        return;
    case 0x4400048:
        nubus_deassert_irq(p->card);
        return;
    case 0x4000028:
        // Only zero and a full 32-bit write of all ones change the attachment. Any other value,
        // including a byte write of 0xFF, is just stored.
        if (value == 0) {
            p->attached = 0;
        } else if (value == 0xFFFFFFFFu) {
            p->attached = 1;
            log_printf(video_card_log(), 1, "8*24 GC: attach ($04000028 = -1)");
        }
        return;
    case 0x4000050:
        if (value == 0xFFFFFFFFu) {
            p->on = 1;
            // A state beyond GC824_ARMED is kept, while the on flag is set in either case.
            if (p->state <= GC824_ARMED)
                p->state = GC824_ON;
            log_printf(video_card_log(), 1, "8*24 GC: firmware kick ($04000050 = -1) -> GC ON");
        }
        return;
    case 0x6C00000:
        p->dac_write = p->dac_read = (uint8_t)value;
        p->dac_counter = 0;
        return;
    case 0x6C00004:
        dac_data(p, (uint8_t)value);
        return;
    }
}

// ---- Address decoding --------------------------------------------------------

uint16_t jmfb_read16(priv_t *p, uint32_t offset, bool peek)
{
    // The register file is addressed by 256-byte block and byte within it: offset 0x204 is block
    // 2, byte 4.
    uint32_t block = offset >> 8, byte = offset & 255;
    // Debugger-style peeks take the separate entry point so that looking at a register does not
    // count as a guest read.
    return peek ? jmfb_reg_peek(&p->regs, &p->host, block, byte)
                : jmfb_reg_read(&p->regs, &p->host, block, byte);
}

uint32_t jmfb_read(priv_t *p, uint32_t offset, uint32_t w, bool peek)
{
    if (w == 4)
        return (uint32_t)jmfb_read16(p, offset, peek) << 16 | jmfb_read16(p, offset + 2, peek);
    if (w == 2)
        return jmfb_read16(p, offset, peek);
    // A byte read performs the access to the whole 16-bit register and then picks a half: offset
    // 0x203 reads register 0x202 and returns its low byte.
    uint16_t v = jmfb_read16(p, offset & ~1u, peek);
    return (offset & 1) ? (uint8_t)v : v >> 8;
}

void jmfb_write(priv_t *p, uint32_t offset, uint32_t w, uint32_t value)
{
    auto put = [p](uint32_t at, uint16_t v) {
        jmfb_reg_write(&p->regs, &p->host, at >> 8, at & 255, v);
    };
    // The high half goes to the lower offset and is written first.
    if (w == 4) {
        put(offset, (uint16_t)(value >> 16));
        put(offset + 2, (uint16_t)value);
    } else if (w == 2) {
        put(offset, (uint16_t)value);
    } else {
        // A byte is copied into both halves of the register, so 0xAB is written as 0xABAB at the
        // even offset, whichever half was addressed.
        put(offset & ~1u, (uint16_t)((value & 0xFF) * 0x0101u));
    }
}

enum class Where { Dram, Sram, Regs, Unmapped };

// The memory behind card-local offset r of the super space, and the offset
// in it.
Where locate(uint32_t r, uint32_t *at)
{
    // SRAM is 128 KB and appears twice, at 0 and at 0x2000000. The mask folds both onto one
    // offset.
    if (r < 0x20000 || (r >= 0x2000000 && r < 0x2020000)) {
        *at = r & 0x1FFFF;
        return Where::Sram;
    }
    if (r >= 0x4000000 && r < 0x8000000) {
        *at = r;
        return Where::Regs;
    }
    // DRAM also appears twice, 2 MB each time: 0xC000010 and 0xD000010 both become offset 0x10.
    if ((r >= 0xC000000 && r < 0xC200000) || (r >= 0xD000000 && r < 0xD200000)) {
        *at = r & 0x1FFFFF;
        return Where::Dram;
    }
    return Where::Unmapped;
}

uint32_t card_read(priv_t *p, uint32_t a, uint32_t w, bool peek)
{
    // The subtraction is unsigned, so an address below the window wraps to a huge number and one
    // comparison tests both ends. This window is a view of DRAM starting at GC824_CB.
    if (a - p->gcp_base < kGcpSize)
        return load_be(p->dram, GC824_DRAM_SIZE, a - p->gcp_base + GC824_CB, w);
    if (a - (p->base + kRegWindow) < kRegWindowSize)
        return jmfb_read(p, a - (p->base + kRegWindow), w, peek);
    uint32_t r = a - p->super_base, at = 0;
    switch (locate(r, &at)) {
    case Where::Sram:
        return load_be(p->sram, GC824_SRAM_SIZE, at, w);
    case Where::Dram:
        return load_be(p->dram, GC824_DRAM_SIZE, at, w);
    case Where::Regs:
        return regspace_read(p, r, w, peek);
    case Where::Unmapped:
        break;
    }
    // Peeks stay out of the log. The read itself returns all ones.
    if (!peek)
        log_printf(video_card_log(), 3, "8*24 GC: read card-local $%07x (unmapped) w%u", r, w);
    return ones(w);
}

void card_write(priv_t *p, uint32_t a, uint32_t w, uint32_t value)
{
    // The store must come before the poll, which can then see the word just written.
    if (a - p->gcp_base < kGcpSize) {
        store_be(p->dram, GC824_DRAM_SIZE, a - p->gcp_base + GC824_CB, w, value);
        gc824_cb_poll(p);
        return;
    }
    if (a - (p->base + kRegWindow) < kRegWindowSize) {
        jmfb_write(p, a - (p->base + kRegWindow), w, value);
        return;
    }
    uint32_t r = a - p->super_base, at = 0;
    switch (locate(r, &at)) {
    case Where::Sram:
        store_be(p->sram, GC824_SRAM_SIZE, at, w, value);
        return;
    case Where::Dram:
        store_be(p->dram, GC824_DRAM_SIZE, at, w, value);
        // A write through the super space may hit the command block too, so each DRAM write polls,
        // whatever its offset.
        gc824_cb_poll(p);
        return;
    case Where::Regs:
        regspace_write(p, r, w, value);
        return;
    case Where::Unmapped:
        log_printf(video_card_log(), 3, "8*24 GC: write card-local $%07x = $%08x (unmapped) w%u", r,
                   value, w);
    }
}

gc824_window_t *win(void *data)
{
    return static_cast<gc824_window_t *>(data);
}
template <uint32_t W, bool Peek>
auto read_handler(void *data, uint32_t offset)
{
    using T = std::conditional_t<W == 1, uint8_t, std::conditional_t<W == 2, uint16_t, uint32_t>>;
    // Each window carries its own base, so the sum is the absolute address that card_read decodes.
    // One set of handlers can then serve all three windows.
    return (T)card_read(win(data)->card, win(data)->base + offset, W, Peek);
}
template <uint32_t W, typename T>
void write_handler(void *data, uint32_t offset, T value)
{
    card_write(win(data)->card, win(data)->base + offset, W, value);
}

// Reads, writes and peeks for 1, 2 and 4 bytes. The peek entries instantiate the same template
// with Peek set, so both kinds share one decoder.
constexpr memory_ops_t kWindow = {read_handler<1, false>,     read_handler<2, false>,
                                  read_handler<4, false>,     write_handler<1, uint8_t>,
                                  write_handler<2, uint16_t>, write_handler<4, uint32_t>,
                                  read_handler<1, true>,      read_handler<2, true>,
                                  read_handler<4, true>,      nullptr};

// ---- Operations --------------------------------------------------------------

void priv_free(priv_t *p)
{
    if (!p)
        return;
    // Must run while the struct still exists, since the cache entries live inside it.
    gc824_cache_free(p);
    // Also used when init fails halfway: buffers that were never allocated are null, and free
    // ignores those.
    for (uint8_t *b : {p->vram, p->shadow, p->sram, p->dram, p->regspace, p->draw_mask,
                       p->blit_mask, p->region[0], p->region[1]})
        std::free(b);
    std::free(p);
}

uint8_t *zeroed(size_t size, bool *ok)
{
    uint8_t *b = static_cast<uint8_t *>(std::calloc(1, size));
    // The flag is only ever cleared here, so init can make all its allocations in a row and test
    // once.
    if (!b)
        *ok = false;
    return b;
}

int gc824_init(nubus_card_t *card, config_t *, checkpoint_t *, const nubus_slot_t *record)
{
    priv_t *p = static_cast<priv_t *>(std::calloc(1, sizeof(priv_t)));
    if (!p)
        return -1;
    p->card = card;
    p->base = video_card_slot_base(card->slot);
    p->super_base = card->slot << 28;
    // The command block window moves with the slot number: slot 9 puts it at offset 0x908C00 from
    // the slot base.
    p->gcp_base = p->base + card->slot * 0x100000 + 0x8C00;
    int depth = mode_depth(record, nullptr);
    // A mode string that gives no depth falls back to 1 bit per pixel.
    p->depth = depth > 0 ? (uint32_t)depth : 1;

    bool ok = true;
    p->vram = zeroed(GC824_VRAM_SIZE, &ok);
    p->sram = zeroed(GC824_SRAM_SIZE, &ok);
    p->dram = zeroed(GC824_DRAM_SIZE, &ok);
    p->shadow = zeroed(GC824_VRAM_SIZE, &ok);
    p->regspace = zeroed(GC824_REGS_SIZE, &ok);
    p->draw_mask = zeroed(GC824_MASK_SIZE, &ok);
    p->blit_mask = zeroed(GC824_MASK_SIZE, &ok);
    p->region[0] = zeroed(GC824_REGION_SIZE, &ok);
    p->region[1] = zeroed(GC824_REGION_SIZE, &ok);
    // Nothing is mapped and card->priv is still unset here, so freeing the state undoes
    // everything.
    if (!ok) {
        priv_free(p);
        return -1;
    }

    // The host block borrows pointers to the display, VRAM and colour table, so it can only be
    // filled once VRAM is allocated.
    p->host = {&p->display, p->vram, GC824_VRAM_SIZE, nullptr, 0, p->clut, card, "8*24 GC"};
    const nubus_card_desc_t *entry = nubus_card_lookup("824gc");
    const monitor_info_t *row = nullptr;
    int row_depth = 0;
    nubus_mode_lookup(nubus_card_mode_table(entry, record->substitute), record->mode, &row,
                      &row_depth);
    // Without a matching row the screen is 640 by 480.
    uint32_t width = row ? row->width : 640, height = row ? row->height : 480;
    p->mode_width = p->display.width = width;
    p->regs.rows = p->display.height = height;
    p->regs.sense = record->sense;

    // Comes after the geometry and depth are set, because the power-on display is derived from
    // them.
    power_on(p);
    card->priv = p;
    memory_t *map = video_card_memory(card);
    memory_map_host_region(map, "gc824_vram", p->vram, p->base, GC824_VRAM_SIZE, 1);
    memory_map_host_region_alias(map, p->base + kVramAlias, p->base);
    video_card_map_rom(card, "gc824_declrom", p->base + kRomWindow);
    static constexpr const char *names[3] = {"gc824_jmfb_regs", "gc824_gcp", "gc824_super"};
    const uint32_t bases[3] = {p->base + kRegWindow, p->gcp_base, p->super_base};
    const uint32_t sizes[3] = {kRegWindowSize, kGcpSize, kSuperSize};
    for (int i = 0; i < 3; i++) {
        // The map receives the address of this array element as handler data, so the state must
        // stay where it is until teardown removes the windows using the same addresses.
        p->windows[i] = {p, bases[i]};
        memory_map_add(map, bases[i], sizes[i], names[i], &kWindow, &p->windows[i]);
    }
    return 0;
}

void gc824_teardown(nubus_card_t *card, config_t *)
{
    priv_t *p = state(card);
    if (!p)
        return;
    // The windows hold the state as their data: they must not outlive it.
    memory_t *map = video_card_memory(card);
    for (gc824_window_t &w : p->windows)
        memory_map_remove(map, w.base, &w);
    priv_free(p);
    card->priv = nullptr;
}

void gc824_reset(nubus_card_t *card, config_t *)
{
    priv_t *p = state(card);
    // The line is lowered first, so an interrupt raised before the reset does not stay up.
    nubus_deassert_irq(card);
    power_on(p);
    log_printf(video_card_log(), 2, "8*24 GC: /RESET -> power-on state");
}

size_t gc824_get_vram(nubus_card_t *card, uint8_t **out)
{
    priv_t *p = state(card);
    *out = p ? p->vram : nullptr;
    return p ? GC824_VRAM_SIZE : 0;
}

void gc824_vbl(nubus_card_t *card, config_t *)
{
    priv_t *p = state(card);
    // Two ways to enable the interrupt: bit 1 of swic clear, or the serial run command given.
    // Either is enough.
    if (!(p->regs.swic & 2) || p->vbl_on)
        nubus_assert_irq(card);
    // Once booted, two counters in DRAM advance per VBL, one by 1 and the other by 16. They are
    // stored without running gc824_cb_poll, unlike guest writes.
    if (p->booted) {
        gc824_set_dram32(p, GC824_CB + 0x1C4, gc824_dram32(p, GC824_CB + 0x1C4) + 1);
        gc824_set_dram32(p, 0x6830, gc824_dram32(p, 0x6830) + 16);
    }
    p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

display_t *gc824_get_display(nubus_card_t *card)
{
    priv_t *p = state(card);
    return p ? &p->display : nullptr;
}

uint64_t gc824_framebuffer_base(nubus_card_t *card)
{
    priv_t *p = state(card);
    const uint8_t *px = p->display.pixels;
    // A screen in DRAM is reported at its super-space address: slot 9 gives 0x9C000000 plus the
    // offset into DRAM. Otherwise the common helper works from VRAM.
    if (px >= p->dram && px < p->dram + GC824_DRAM_SIZE)
        return p->super_base + 0xC000000u + (uint64_t)(px - p->dram);
    return video_card_framebuffer_base(p->base, p->vram, GC824_VRAM_SIZE, &p->display);
}

void gc824_checkpoint_save(nubus_card_t *card, checkpoint_t *stream)
{
    priv_t *p = state(card);
    ckpt_write(stream, p, kSavedSize, "display_card_824gc_priv_t", __FILE__, __LINE__);
    display_checkpoint_save(stream, &p->display);
    ckpt_write(stream, p->vram, GC824_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, p->sram, GC824_SRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, p->dram, GC824_DRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_write_sparse(stream, p->regspace, GC824_REGS_SIZE, 4096);
    for (int i = 0; i < 16; i++) {
        const gc824_cache_t &c = p->cache[i];
        ckpt_write(stream, &c.key, 4, nullptr, __FILE__, __LINE__);
        // Entries 0 to 3 are the PixPats, whose byte count is computed from their sides at 4 bytes
        // a pixel; the others carry their own size. An entry without data is written as an empty
        // blob, which keeps the sequence of blocks fixed.
        size_t size = i < 4 ? (c.key ? (size_t)c.width * c.height * 4 : 0) : c.size;
        ckpt_write_blob(stream, c.data, c.data ? size : 0, nullptr);
    }
    ckpt_write(stream, p->region[0], GC824_REGION_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, p->region[1], GC824_REGION_SIZE, nullptr, __FILE__, __LINE__);
    view_t view = {};
    const uint8_t *px = p->display.pixels;
    // The pixel pointer itself means nothing in another run, so it is turned into a source and an
    // offset.
    if (px && px >= p->dram && px < p->dram + GC824_DRAM_SIZE) {
        view.source = kShownFromDram;
        view.offset = (uint32_t)(px - p->dram);
    } else if (px && px == p->shadow) {
        view.source = kShownBlank;
    }
    for (int i = 0; i < 4; i++)
        view.pixpat[i] = {p->cache[i].width, p->cache[i].height, p->cache[i].format};
    ckpt_write(stream, &view, sizeof view, kViewBlock, __FILE__, __LINE__);
}

void gc824_checkpoint_load(nubus_card_t *card, checkpoint_t *stream)
{
    priv_t *p = state(card);
    ckpt_read(stream, p, kSavedSize, "display_card_824gc_priv_t", __FILE__, __LINE__);
    display_checkpoint_load(stream, &p->display);
    ckpt_read(stream, p->vram, GC824_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, p->sram, GC824_SRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, p->dram, GC824_DRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_read_sparse(stream, p->regspace, GC824_REGS_SIZE, 4096);
    for (int i = 0; i < 16; i++) {
        gc824_cache_t &c = p->cache[i];
        // Load runs on a live card, so the data an entry already owns is released before the
        // file's bytes replace it.
        std::free(c.data);
        c.data = nullptr;
        c.size = 0;
        ckpt_read(stream, &c.key, 4, nullptr, __FILE__, __LINE__);
        size_t size = 0;
        c.data = static_cast<uint8_t *>(
            ckpt_read_blob(stream, GC824_DRAM_SIZE, &size, "8*24 GC cache bytes"));
        // Keeps the rule that a nonzero key has data behind it, so an entry that came back empty
        // cannot match a lookup.
        if (!c.data)
            c.key = 0;
        c.size = (uint32_t)size;
    }
    ckpt_read(stream, p->region[0], GC824_REGION_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, p->region[1], GC824_REGION_SIZE, nullptr, __FILE__, __LINE__);
    // Checkpoints from before the view block lack it: the registers then say
    // what is shown, and restored PixPats cannot be selected.
    view_t view = {};
    bool has_view = !ckpt_failed(stream) && ckpt_peek_tag(stream) == ckpt_tag(kViewBlock);
    if (has_view) {
        ckpt_read(stream, &view, sizeof view, kViewBlock, __FILE__, __LINE__);
        if (!view_fits(p, view)) {
            log_printf(video_card_log(), 0,
                       "Error: 8*24 GC: checkpoint display view out of range; refusing the "
                       "restore");
            ckpt_fail(stream);
            // Nothing of a refused view is shown: the registers choose.
            view = {};
            has_view = false;
        }
    }
    // Only a view that passed view_fits may set the geometry, because the sides must match the
    // size of the restored bytes.
    if (has_view)
        for (int i = 0; i < 4; i++) {
            gc824_cache_t &c = p->cache[i];
            if (c.key && c.data) {
                c.width = view.pixpat[i].width;
                c.height = view.pixpat[i].height;
                c.format = (uint8_t)view.pixpat[i].format;
            }
        }
    // These point into the cache array, so they are found again from the restored entries. With 5
    // and 6 valid, widths ends on entry 6, the last match; with 9 and 12 valid, strike stops at
    // entry 9, the first.
    p->widths = p->strike = nullptr;
    for (int i = 4; i < 8; i++)
        if (p->cache[i].key && p->cache[i].data)
            p->widths = &p->cache[i];
    for (int i = 8; i < 16 && !p->strike; i++)
        if (p->cache[i].key && p->cache[i].data)
            p->strike = &p->cache[i];
    display_t *d = &p->display;
    if (view.source == kShownFromDram) {
        d->pixels = p->dram + view.offset;
    } else if (view.source == kShownBlank) {
        d->pixels = p->shadow;
        // The shadow buffer is not in the checkpoint, so its black picture is painted anew in the
        // restored format and stride.
        video_card_fill_black(p->shadow, GC824_VRAM_SIZE, d->format, d->stride, d->height);
    } else {
        jmfb_update_display(&p->regs, &p->host);
    }
    // A final check on whichever pointer was chosen above, including one the registers left
    // untouched.
    if (!ckpt_failed(stream) && !shown_inside(p)) {
        log_printf(video_card_log(), 0,
                   "Error: 8*24 GC: the checkpoint's display runs past the memory it is shown "
                   "from; refusing the restore");
        ckpt_fail(stream);
        // Besides failing the stream, the head is emptied so that nothing is drawn from the
        // rejected range.
        d->pixels = nullptr;
        d->height = 0;
    }
    // Waits until both regions have been read back. Afterwards every dirty flag is set so that the
    // whole restored picture is redrawn.
    gc824_rebuild_clip(p);
    std::memset(p->display.dirty, 1, sizeof p->display.dirty);
}

// ---- The accelerator's object node -------------------------------------------

priv_t *gc_state(obj_node_t *node)
{
    nubus_card_t *card = static_cast<nubus_card_t *>(obj_data(node));
    // Comparing the operations table proves that priv has this card's layout before it is cast.
    // For anything else the getters fall back to zero, false or an empty string.
    return card && card->ops == &card_824gc_ops ? state(card) : nullptr;
}

// Indexes into the values array in gc_get, passed through each member's user field, so both lists
// must keep the same order.
enum : uint64_t { kCb, kSeq, kLastFunc, kRpcCount, kQueueBytes };

void gc_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const priv_t *p = gc_state(node);
    if (!p) {
        *out = val_uint(member->width, 0);
        return;
    }
    const uint64_t values[] = {p->cb_address, p->expected_seq, p->last_func, p->rpc_count,
                               p->drained};
    *out = val_uint(member->width, values[member->user]);
}

void state_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // Indexed by the state number, so the order must follow the state constants. Numbers from 5 up
    // show as "?".
    static constexpr const char *names[] = {"reset", "booted", "armed", "gc-on", "error"};
    const priv_t *p = gc_state(node);
    *out = val_str(!p ? "" : p->state < 5 ? names[p->state] : "?");
}

void on_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const priv_t *p = gc_state(node);
    *out = val_bool(p && p->on);
}

void error_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const priv_t *p = gc_state(node);
    *out = val_int(p ? p->error : 0);
    out->width = 4;  // as the attribute is declared
}

void decline_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const priv_t *p = gc_state(node);
    *out = val_bool(p && p->force_decline);
}

void decline_set(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    // The kind and the boolean are copied out first, because this function releases the value
    // before it acts on them.
    bool ok = value.kind == VK_BOOL;
    bool on = ok && value.b;
    value_free(&value);
    if (!ok) {
        *out = val_error("gc.force_decline: expected a boolean");
        return;
    }
    if (priv_t *p = gc_state(node))
        p->force_decline = on ? 1 : 0;
}

constexpr obj_member_t gc_members[] = {
    obj_attr("state", "Bring-up state: reset / booted / armed / gc-on / error", VK_STRING, 0,
             state_get, nullptr),
    obj_attr("cb", "Published NuBus address of the command block (0 until booted)", VK_UINT, 4,
             gc_get, nullptr, kCb),
    obj_attr("seq", "Next expected RPC sequence word", VK_UINT, 4, gc_get, nullptr, kSeq),
    obj_attr("lastfunc", "Last dispatched RPC func code", VK_UINT, 4, gc_get, nullptr, kLastFunc),
    obj_attr("rpc_count", "Total RPCs (Transport A doorbell) serviced", VK_UINT, 8, gc_get, nullptr,
             kRpcCount),
    obj_attr("queue_bytes", "Total Transport-B (DrawMultiObject queue) bytes drained", VK_UINT, 8,
             gc_get, nullptr, kQueueBytes),
    obj_attr("on", "Acceleration turned ON (Control $0D firmware kick observed)", VK_BOOL, 1,
             on_get, nullptr),
    obj_attr("error", "Last posted accelerator error code (0 = none)", VK_INT, 4, error_get,
             nullptr),
    obj_attr("force_decline",
             "Decline the drawing funcs ($2D/$15/$30) so the ROM path renders everything (the "
             "differential oracle)",
             VK_BOOL, 1, decline_get, decline_set),
};

constexpr obj_class_t gc_class = {.name = "gc",
                                  .members = gc_members,
                                  .count = sizeof gc_members / sizeof gc_members[0],
                                  .doc = "The 8*24 GC card's accelerator: RPC state and queue"};

}  // namespace

// Hooks not named here are null. The address of this table also identifies the card type in
// gc_state.
nubus_card_ops_t card_824gc_ops = {
    .init = gc824_init,
    .teardown = gc824_teardown,
    .reset = gc824_reset,
    .get_vram = gc824_get_vram,
    .vbl = gc824_vbl,
    .get_display = gc824_get_display,
    .framebuffer_base = gc824_framebuffer_base,
    .checkpoint_save = gc824_checkpoint_save,
    .checkpoint_load = gc824_checkpoint_load,
};

uint32_t gc824_format_of_depth(uint32_t depth)
{
    switch (depth) {
    case 1:
        return DISPLAY_1BPP;
    case 2:
        return DISPLAY_2BPP;
    case 4:
        return DISPLAY_4BPP;
    case 16:
        return DISPLAY_16BPP_555;
    case 32:
        return DISPLAY_32BPP_XRGB;
    default:
        // Covers 8 bits per pixel and any depth not listed.
        return DISPLAY_8BPP_CLUT;
    }
}

uint32_t gc824_dram32(const display_card_824gc_priv_t *p, uint32_t offset)
{
    // Reads a big-endian word; an offset that does not fit in DRAM gives 0xFFFFFFFF.
    return load_be(p->dram, GC824_DRAM_SIZE, offset, 4);
}

void gc824_set_dram32(display_card_824gc_priv_t *p, uint32_t offset, uint32_t value)
{
    // Stores without polling the command block, so card code can update DRAM without setting off
    // the command handling that a guest write would.
    store_be(p->dram, GC824_DRAM_SIZE, offset, 4, value);
}

void gc824_cache_free(display_card_824gc_priv_t *p)
{
    gc824_font_cache_free(p);
    gc824_pixpat_dispose(p, 0);
}

bool gc824_slot_pram(const nubus_slot_t *record, uint8_t out[8])
{
    const monitor_info_t *row = nullptr;
    int depth = mode_depth(record, &row);
    // On failure the output bytes are left untouched.
    if (!depth || !row)
        return false;
    uint8_t id = depth == 1    ? 0x80
                 : depth == 2  ? 0x81
                 : depth == 4  ? 0x82
                 : depth == 16 ? 0x84
                 : depth == 32 ? 0x85
                               : 0x83;
    // Packed as one big-endian 8-byte value. A resource number of 1 at 8 bits per pixel gives 00
    // 00 00 01 01 83 2C 00.
    uint64_t value =
        (uint64_t)row->resource << 32 | (uint64_t)row->resource << 24 | (uint64_t)id << 16 | 0x2C00;
    for (int i = 0; i < 8; i++)
        out[i] = (uint8_t)(value >> (8 * (7 - i)));
    return true;
}

void gc824_attach_object(nubus_card_t *card, obj_node_t *card_node)
{
    // The node's data is the card, not its state, so gc_state looks the state up at each access.
    obj_node_t *node = obj_new_child(card_node, &gc_class, card, "gc", "GC Accelerator", 50);
    if (node)
        obj_set_category(node, OBJ_CATEGORY_ADVANCED);
}

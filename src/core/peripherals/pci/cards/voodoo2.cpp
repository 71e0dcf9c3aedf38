// The Voodoo2 card shell: catalogue pieces and options, creation and
// teardown, the configuration-space extension, the decoding of the one
// 16 MB memory BAR into register face, command FIFO, linear frame buffer and
// texture aperture, reset, checkpoint and the producer statistics.
#include "core/peripherals/pci/cards/voodoo2.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/config/card_registry.h"
#include "core/config/slot_config.h"
#include "core/object/log.h"
#include "host/platform.h"

namespace {

// Runs the card's shell around a raster backend that works on the same buffers. Guest accesses
// enter through the memory handlers, are wrapped to 16 MB and are sent by offset to registers,
// command FIFO, frame buffer or textures. The backend holds copies of the buffer pointers and may
// still have work queued, so reset, save and restore synchronise with it before touching shared
// state, and teardown frees it before the memory. The layout helpers at the end derive buffer
// positions, pitch and screen size from register values on each call.
inline uint32_t bswap(uint32_t v)
{
    return __builtin_bswap32(v);
}

// Clearing the pointers makes a second call harmless, since free accepts null. The copies in
// raster_target are not cleared, so the backend must already be gone or never have been created,
// as is the case at both call sites.
void free_memories(voodoo2_t *c)
{
    std::free(c->framebuffer);
    std::free(c->scanout);
    std::free(c->texture[0]);
    std::free(c->texture[1]);
    c->framebuffer = c->scanout = c->texture[0] = c->texture[1] = nullptr;
}

// The raster target holds plain copies of the pointers, so this must follow each replacement of a
// buffer; voodoo2_init and resize_texture do so.
void point_target(voodoo2_t *c)
{
    c->raster_target.fb = c->framebuffer;
    c->raster_target.texram[0] = c->texture[0];
    c->raster_target.texram[1] = c->texture[1];
}

// Accounts the outermost timed handler's cycles when statistics are kept.
struct HandlerTimer {
    voodoo2_t *card;
    uint64_t start = 0;
    explicit HandlerTimer(voodoo2_t *c) : card(c)
    {
        // The depth changes only while statistics are on. For nested handlers it goes 0, 1, 2, 1,
        // 0: the outer one takes the start time and adds the span, so inner time is not counted
        // twice. stats_on must therefore not change while a handler is active.
        if (card->stats_on && card->handler_depth++ == 0)
            start = voodoo2_cycles();
    }
    ~HandlerTimer()
    {
        if (card->stats_on && --card->handler_depth == 0)
            card->t_handlers += voodoo2_cycles() - start;
    }
};

void warn_narrow(voodoo2_t *c, uint32_t offset, bool peek)
{
    // A peek neither logs nor uses up the single warning, so inspecting memory leaves no trace.
    // voodoo2_reset_card does not rearm the flag.
    if (peek || c->warned_narrow)
        return;
    c->warned_narrow = 1;
    log_printf(voodoo2_log(), 3,
               "narrow access to the register face at +$%06X — registers are 32-bit only", offset);
}

void warn_texread(voodoo2_t *c, uint32_t offset, bool peek)
{
    if (peek || c->warned_texread)
        return;
    c->warned_texread = 1;
    log_printf(voodoo2_log(), 3, "read from write-only texture aperture at +$%06X", offset);
}

bool fifo_window(const voodoo2_t *c, uint32_t offset)
{
    // The window is the upper 2 MB of the register face and exists only while bit 8 of fbiInit7 is
    // set. The reset value 0xA0 has that bit clear, so after reset these offsets are ordinary
    // register space.
    return offset >= 0x200000 && offset < 0x400000 && (c->regs[V2_FBIINIT7 >> 2] & (1u << 8));
}

template <int Size>
uint32_t bar_read(voodoo2_t *c, uint32_t offset, bool peek)
{
    offset &= 0xFFFFFF;
    // All ones in the access width: 0xFF, 0xFFFF or 0xFFFFFFFF. Four bytes are handled apart
    // because shifting a 32-bit value by 32 is undefined.
    const uint32_t all = Size == 4 ? 0xFFFFFFFFu : (1u << (8 * Size)) - 1;
    if (offset < 0x400000) {
        // Tested before the width, so a narrow read of the FIFO window returns ones without the
        // register warning.
        if (fifo_window(c, offset))
            return all;
        if (Size != 4) {
            warn_narrow(c, offset, peek);
            return all;
        }
        return voodoo2_reg_face_read(c, offset, peek);
    }
    if (offset < 0x800000)
        return voodoo2_lfb_read(c, offset, Size, peek);
    // Byte reads of the texture aperture return 0xFF silently; only wider ones are logged.
    if (Size != 1)
        warn_texread(c, offset, peek);
    return all;
}

template <int Size>
void bar_write(voodoo2_t *c, uint32_t offset, uint32_t value)
{
    // Instantiated for one and two bytes only. Four-byte writes go through write32, which has the
    // FIFO route and the byte swap that this path lacks.
    offset &= 0xFFFFFF;
    if (offset < 0x400000) {
        // Narrow writes below 0x400000 are dropped, including those inside an open FIFO window.
        warn_narrow(c, offset, false);
    } else if (offset < 0x800000) {
        if (Size == 2)
            voodoo2_lfb_write16(c, offset, (uint16_t)value);
        else
            voodoo2_lfb_write8(c, offset, (uint8_t)value);
    } else {
        voodoo2_tex_write_narrow(c, offset, value, Size);
    }
}

uint8_t read8(void *d, uint32_t o)
{
    return (uint8_t)bar_read<1>(static_cast<voodoo2_t *>(d), o, false);
}
uint16_t read16(void *d, uint32_t o)
{
    return (uint16_t)bar_read<2>(static_cast<voodoo2_t *>(d), o, false);
}
uint32_t read32(void *d, uint32_t o)
{
    return bar_read<4>(static_cast<voodoo2_t *>(d), o, false);
}
// The peek handlers use the same decoder as the reads and differ only in the flag, which is passed
// on to the register and frame-buffer readers.
uint8_t peek8(void *d, uint32_t o)
{
    return (uint8_t)bar_read<1>(static_cast<voodoo2_t *>(d), o, true);
}
uint16_t peek16(void *d, uint32_t o)
{
    return (uint16_t)bar_read<2>(static_cast<voodoo2_t *>(d), o, true);
}
uint32_t peek32(void *d, uint32_t o)
{
    return bar_read<4>(static_cast<voodoo2_t *>(d), o, true);
}
void write8(void *d, uint32_t o, uint8_t v)
{
    bar_write<1>(static_cast<voodoo2_t *>(d), o, v);
}
void write16(void *d, uint32_t o, uint16_t v)
{
    bar_write<2>(static_cast<voodoo2_t *>(d), o, v);
}

void write32(void *d, uint32_t offset, uint32_t bus_value)
{
    voodoo2_t *c = static_cast<voodoo2_t *>(d);
    HandlerTimer timer(c);
    offset &= 0xFFFFFF;
    // Swapped once here, so FIFO, register, frame-buffer and texture code all receive the same
    // order: a bus value of 0x11223344 arrives as 0x44332211.
    const uint32_t value = bswap(bus_value);
    if (offset < 0x400000) {
        if (fifo_window(c, offset))
            voodoo2_cmdfifo_store(c, offset - 0x200000, value);
        else
            voodoo2_reg_write_direct(c, offset, value);
    } else if (offset < 0x800000) {
        voodoo2_lfb_write32(c, offset, value);
    } else {
        voodoo2_tex_write32(c, offset, value);
    }
}

// Positional table: three reads, three writes, three peeks, each from narrow to wide.
constexpr memory_ops_t kBarOps = {read8,   read16, read32, write8, write16,
                                  write32, peek8,  peek16, peek32, nullptr};

void card_destroy(pci_device_t *device, config_t *)
{
    voodoo2_t *c = voodoo2_from_device(device);
    if (!c)
        return;
    obj_set_clear(&c->watch_nodes);
    if (c->stats_on) {
        double run = (double)(voodoo2_cycles() - c->stats_start);
        // Keeps the divisions below defined when no time has passed on the clock.
        if (run <= 0)
            run = 1;
        log_printf(voodoo2_log(), 1,
                   "producer stats: card handlers %.1f%% of the run (fifo parse %.1f%%, setup "
                   "engine %.1f%%, lfb %.1f%%, tex %.1f%%)",
                   100.0 * (double)c->t_handlers / run, 100.0 * (double)c->t_fifo / run,
                   100.0 * (double)c->t_setup / run, 100.0 * (double)c->t_lfb / run,
                   100.0 * (double)c->t_tex / run);
    }
    // The backend goes first because its target still points into the buffers freed two lines
    // further on.
    voodoo2_raster_free(c->raster);
    c->raster = nullptr;
    free_memories(c);
}

const char *card_name(pci_device_t *)
{
    return "3dfx Voodoo2";
}

// ---- Checkpoint ----

struct Block {
    // Zeroed at the start, so the gaps passed over by skip are saved as zeros and equal states
    // give equal blocks.
    uint8_t bytes[V2_STATE_BLOCK] = {};
    size_t at = 0;
    void put(const void *p, size_t n)
    {
        // There is no bounds check here or in get: the fields, gaps and tail must add up to at
        // most V2_STATE_BLOCK.
        std::memcpy(bytes + at, p, n);
        at += n;
    }
    void get(void *p, size_t n)
    {
        std::memcpy(p, bytes + at, n);
        at += n;
    }
    void skip(size_t n) { at += n; }
};

// The state block in field order; little-endian hosts store the words as
// they are (the build asserts a little-endian host below).
template <typename Op>
void state_fields(voodoo2_t *c, Block &b, Op op)
{
    // Local copies in the order parity, pass-through, CLUT. Saving writes them out, but on loading
    // the values read end up in this array and vanish with the call.
    uint8_t flags[3] = {c->setup_parity, c->pass_through, c->clut_programmed};
    // Save and load share this one sequence, so they cannot drift apart. Sizes are literal byte
    // counts, for example 256 registers * 4 = 1024; changing an array or the order changes the
    // saved format.
    op(b, c->regs, 1024);
    op(b, c->tmu_regs, 512);
    op(b, c->tmu_vertex_regs, 256);
    op(b, c->raster_target.ncc, 192);
    op(b, c->raster_target.palette, 2048);
    op(b, c->setup_vertex, 56);
    op(b, c->setup_slots, 168);
    op(b, &c->setup_count, 4);
    op(b, &flags[0], 1);
    // The flag sits at 4260, and three bytes of gap bring the next word to 4264.
    b.skip(3);
    op(b, &c->init_enable, 4);
    op(b, &c->cfg44, 4);
    op(b, &c->cfg48, 4);
    op(b, &c->cfg50, 4);
    op(b, &c->cfg54, 4);
    op(b, c->dac_regs, 8);
    op(b, c->dac_pll, 32);
    op(b, &c->pll_write_index, 1);
    op(b, &c->pll_read_index, 1);
    op(b, &c->pll_write_half, 1);
    op(b, &c->pll_read_half, 1);
    op(b, &c->dac_read_latch, 1);
    b.skip(3);
    op(b, &c->swaps_pending, 4);
    op(b, &c->spare, 8);
    op(b, &c->displayed_buffer, 4);
    op(b, &flags[1], 1);
    op(b, &flags[2], 1);
    // Ends the shared part at 4352. The texture size and the 132 bytes of the CLUT follow, which
    // fills the block to 4488.
    b.skip(2);
}
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the state block is stored as is");

void card_save(pci_device_t *device, checkpoint_t *stream)
{
    voodoo2_t *c = voodoo2_from_device(device);
    if (!c)
        return;
    // Queued drawing must finish first, or the counters and the pixels saved below could belong to
    // different moments.
    voodoo2_raster_sync(c->raster);
    // The live counters and stipple are kept in the raster target, which the block stores only in
    // part. They are copied into their registers so that they travel with regs; card_restore
    // copies them back.
    for (int i = 0; i < 4; i++)
        c->regs[(V2_PIXELS_IN >> 2) + i] = c->raster_target.counters[i];
    c->regs[V2_PIXELS_OUT >> 2] = c->raster_target.counters[VOODOO2_CNT_PIXELS_OUT];
    c->regs[V2_STIPPLE >> 2] = c->raster_target.stipple;
    // Comes before the frame buffer is written to the stream, so that the saved bytes include
    // whatever the readback delivers.
    voodoo2_raster_gpu_readback(c->raster, 0, VOODOO2_FB_SIZE, 0);
    Block b;
    state_fields(c, b, [](Block &blk, const void *p, size_t n) { blk.put(p, n); });
    // Saved ahead of the texture data, because the loader needs the size before it can read the
    // two memories.
    b.put(&c->texture_size, 4);
    b.put(c->clut, 132);
    ckpt_write(stream, b.bytes, sizeof b.bytes, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, c->framebuffer, VOODOO2_FB_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, c->texture[0], c->texture_size, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, c->texture[1], c->texture_size, nullptr, __FILE__, __LINE__);
}

void resize_texture(voodoo2_t *c, uint32_t saved)
{
    if (saved == c->texture_size)
        return;
    // Both new buffers are obtained before the old ones are released. A size other than 2 MB or 4
    // MB, or a failed allocation, thus leaves the card with its old memory and old size.
    uint8_t *t0 = nullptr, *t1 = nullptr;
    if (saved == V2_TEX_4M || saved == V2_TEX_2M) {
        t0 = static_cast<uint8_t *>(std::calloc(1, saved));
        t1 = static_cast<uint8_t *>(std::calloc(1, saved));
    }
    if (!t0 || !t1) {
        // Only one of the two may have been allocated; freeing the null one does nothing.
        std::free(t0);
        std::free(t1);
        log_printf(voodoo2_log(), 0,
                   "Voodoo2: restore: cannot resize texture RAM %u -> %u bytes; the restore will "
                   "fail",
                   c->texture_size, saved);
        return;
    }
    std::free(c->texture[0]);
    std::free(c->texture[1]);
    c->texture[0] = t0;
    c->texture[1] = t1;
    c->texture_size = saved;
    point_target(c);
}

void card_restore(pci_device_t *device, checkpoint_t *stream)
{
    voodoo2_t *c = voodoo2_from_device(device);
    if (!c)
        return;
    // Display output and queued work are stopped before the state and buffers they use are
    // overwritten.
    voodoo2_raster_gpu_display(c->raster, 0, 1);
    voodoo2_raster_sync(c->raster);
    Block b;
    ckpt_read(stream, b.bytes, sizeof b.bytes, nullptr, __FILE__, __LINE__);
    uint8_t flags[3] = {};
    state_fields(c, b, [](Block &blk, void *p, size_t n) { blk.get(p, n); });
    // The three flag bytes were read into the lambda's copies above: take
    // them again from their fixed places.
    flags[0] = b.bytes[4260];
    flags[1] = b.bytes[4348];
    flags[2] = b.bytes[4349];
    c->setup_parity = flags[0] != 0;
    c->pass_through = flags[1] != 0;
    c->clut_programmed = flags[2] != 0;
    // setup_slots has three rows, so a larger count from the stream is cut to 3. The masks below
    // likewise keep the loaded values inside their arrays: 0 or 1 for buffer and halves, 0 to 15
    // for the PLL pairs.
    c->setup_count = c->setup_count > 3 ? 3 : c->setup_count;
    c->displayed_buffer &= 1;
    c->pll_write_index &= 15;
    c->pll_read_index &= 15;
    c->pll_write_half &= 1;
    c->pll_read_half &= 1;
    uint32_t saved_size;
    // The cursor stands at 4352 here, directly behind the shared fields.
    b.get(&saved_size, 4);
    b.get(c->clut, 132);
    for (int i = 0; i < 4; i++)
        c->raster_target.counters[i] = c->regs[(V2_PIXELS_IN >> 2) + i];
    c->raster_target.counters[VOODOO2_CNT_PIXELS_OUT] = c->regs[V2_PIXELS_OUT >> 2];
    c->raster_target.stipple = c->regs[V2_STIPPLE >> 2];
    // The load has replaced the palettes and NCC tables, so both generation counters advance, as
    // they do on reset, before the backend is told of the change.
    c->raster_target.generation[0]++;
    c->raster_target.generation[1]++;
    voodoo2_raster_state_changed(c->raster);
    // Must precede the texture reads, which take their length from c->texture_size and their
    // destination from the new pointers.
    resize_texture(c, saved_size);
    c->gamma_stale = 1;
    ckpt_read(stream, c->framebuffer, VOODOO2_FB_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, c->texture[0], c->texture_size, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, c->texture[1], c->texture_size, nullptr, __FILE__, __LINE__);
    c->display.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    // Output resumes only after the frame buffer and textures are loaded. gamma_stale was set
    // above, so the gamma update sees the restored CLUT as new.
    if (c->pass_through) {
        voodoo2_raster_gpu_display(c->raster, 1, 0);
        voodoo2_gamma_update(c);
        voodoo2_display_refresh(c);
    }
}

// Values and labels are matched by index and both lists end in null, so an entry has to be added
// to both.
const char *const kRasterValues[] = {"thread", "webgpu", nullptr};
const char *const kRasterLabels[] = {"Software", "WebGPU", nullptr};

}  // namespace

// The empty entry closes the list.
const card_option_t voodoo2_options[] = {
    {"raster", "Rendering", kRasterValues, kRasterLabels, nullptr, "thread",
     voodoo2_raster_choice_available},
    {},
};

// Its address identifies the card type in voodoo2_from_device.
const pci_card_ops_t voodoo2_ops = {
    .destroy = card_destroy,
    .reset = voodoo2_reset,
    .config_read = voodoo2_config_read,
    .config_write = voodoo2_config_write,
    .frame_tick = voodoo2_frame_tick,
    .get_display = voodoo2_get_display,
    .checkpoint_save = card_save,
    .checkpoint_load = card_restore,
    .name = card_name,
};

const pci_id_t voodoo2_id = {
    .vendor = 0x121A,
    .device = 0x0002,
    .revision = 2,
    .class_code = 0x038000,
    .header_type = 0,
    .interrupt_pin = 1,
    .writable_command = 0x0002,
    .fixed_command = 0,
    .status = 0x0200,
    .capabilities = 0,
    .bars = {{16u << 20, PCI_BAR_PREFETCHABLE}},
    .rom_size = 0,
};

log_category_t *voodoo2_log(void)
{
    // Looked up on the first call and then kept for the life of the process.
    static log_category_t *cat = log_category_get("voodoo2");
    return cat;
}

// The unit is nanoseconds of a steady clock, not processor cycles. The statistics divide one span
// by another, so the unit cancels out.
uint64_t voodoo2_cycles(void)
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

voodoo2_t *voodoo2_from_device(pci_device_t *device)
{
    // Guards the cast: priv is untyped, and the record is returned only for a card with this
    // operations table.
    if (!device || device->ops != &voodoo2_ops)
        return nullptr;
    return static_cast<voodoo2_t *>(device->priv);
}

bool voodoo2_raster_choice_available(const char *value)
{
    // Only "webgpu" depends on the host. A null or any other value counts as available, which says
    // nothing about whether it is a known name.
    return !value || std::strcmp(value, "webgpu") != 0 || platform_gpu_available();
}

bool voodoo2_option_valid(const char *name, const char *value)
{
    // A null name or value and an unknown option name are all invalid.
    if (!name || !value)
        return false;
    if (!std::strcmp(name, "memory"))
        return !std::strcmp(value, "8m") || !std::strcmp(value, "12m");
    if (!std::strcmp(name, "raster"))
        return !std::strcmp(value, "thread") || !std::strcmp(value, "sw") ||
               !std::strcmp(value, "null");
    if (!std::strcmp(name, "xcheck"))
        return !std::strcmp(value, "on") || !std::strcmp(value, "off");
    return false;
}

int voodoo2_init(pci_device_t *device, config_t *machine, const pci_rom_t *,
                 const slot_config_t *options)
{
    // The state record must already be in device->priv; this function fills it but does not
    // allocate it, and returns -1 when it is absent.
    voodoo2_t *c = device ? static_cast<voodoo2_t *>(device->priv) : nullptr;
    if (!c)
        return -1;
    c->device = device;
    c->machine = machine;
    const char *memory = card_option_text(options, "memory");
    // The option names the whole board: 4 MB of frame buffer plus 2 * 2 MB makes "8m", plus 2 * 4
    // MB makes 12 MB. Everything except "8m", including no option, gives the larger one.
    c->texture_size = memory && !std::strcmp(memory, "8m") ? V2_TEX_2M : V2_TEX_4M;
    c->framebuffer = static_cast<uint8_t *>(std::calloc(1, VOODOO2_FB_SIZE));
    c->scanout = static_cast<uint8_t *>(std::calloc(1, VOODOO2_FB_SIZE));
    c->texture[0] = static_cast<uint8_t *>(std::calloc(1, c->texture_size));
    c->texture[1] = static_cast<uint8_t *>(std::calloc(1, c->texture_size));
    point_target(c);
    const char *xcheck = card_option_text(options, "xcheck");
    c->raster_target.xcheck = xcheck && !std::strcmp(xcheck, "on");
    c->watch_nodes = obj_set_t{};
    voodoo2_watch_set_init(c);
    log_category_t *cat = log_category_find("voodoo2");
    // Decided once at creation: raising the log level later does not start the statistics.
    c->stats_on = cat && log_level(cat) >= 1;
    c->stats_start = voodoo2_cycles();
    const char *raster = card_option_text(options, "raster");
    // A single failed allocation skips the backend, so the null test below covers both kinds of
    // failure. This relies on raster being null in the record beforehand.
    if (c->framebuffer && c->scanout && c->texture[0] && c->texture[1])
        c->raster = voodoo2_raster_create(raster ? raster : "thread", &c->raster_target,
                                          voodoo2_fill_state_cb, c);
    if (!c->raster) {
        free_memories(c);
        return -1;
    }
    // Needs the backend, so it cannot run earlier. Mapping the BAR afterwards means the first
    // guest access finds initialised registers.
    voodoo2_reset_card(c);
    pci_map_bar(device, 0, &kBarOps, c);
    log_printf(voodoo2_log(), 1,
               "seated in slot %d: 4 MB framebuffer + 2 x %u MB texture (%u MB board), raster "
               "backend %s",
               (int)device->slot, c->texture_size >> 20, (2 * c->texture_size + (4u << 20)) >> 20,
               voodoo2_raster_backend_name(c->raster));
    return 0;
}

void voodoo2_reset(pci_device_t *device, config_t *)
{
    if (voodoo2_t *c = voodoo2_from_device(device))
        voodoo2_reset_card(c);
}

// Restores registers, tables, DAC and counters to their starting values. The contents of the frame
// buffer and texture memory are kept, as are the one-time warning flags and the statistics.
void voodoo2_reset_card(voodoo2_t *c)
{
    voodoo2_raster_gpu_display(c->raster, 0, 1);
    voodoo2_raster_sync(c->raster);
    voodoo2_raster_target_t &t = c->raster_target;
    // Cleared as a whole first; the non-zero defaults set further down would be lost if this came
    // after them.
    std::memset(c->regs, 0, sizeof c->regs);
    std::memset(c->tmu_regs, 0, sizeof c->tmu_regs);
    std::memset(c->tmu_vertex_regs, 0, sizeof c->tmu_vertex_regs);
    std::memset(t.palette, 0, sizeof t.palette);
    std::memset(t.ncc, 0, sizeof t.ncc);
    std::memset(t.counters, 0, sizeof t.counters);
    t.stipple = 0;
    t.generation[0]++;
    t.generation[1]++;
    voodoo2_raster_state_changed(c->raster);
    std::memset(c->setup_vertex, 0, sizeof c->setup_vertex);
    std::memset(c->setup_slots, 0, sizeof c->setup_slots);
    c->setup_count = 0;
    c->setup_parity = 0;
    // With these values the layout helpers fall back on their defaults: the page field of fbiInit2
    // and the tile fields of fbiInit1 are zero, which gives 614400 bytes per buffer and a pitch of
    // 1280.
    c->regs[V2_FBIINIT4 >> 2] = 1;
    c->regs[V2_FBIINIT0 >> 2] = 0x00000410;
    c->regs[V2_FBIINIT1 >> 2] = 0x00201102;
    c->regs[V2_FBIINIT2 >> 2] = 0x80000040;
    c->regs[V2_FBIINIT3 >> 2] = 0x001E4000;
    c->regs[V2_FBIINIT7 >> 2] = 0xA0;
    c->init_enable = c->cfg44 = c->cfg48 = c->cfg50 = c->cfg54 = 0;
    // Builds a linear ramp with 8 per step in each channel: entry 1 is 0x080808 and entry 31 is
    // 0xF8F8F8. Entry 32 is set apart to 0xFFFFFF, since another step would overflow the channels.
    for (uint32_t k = 0; k < 32; k++)
        c->clut[k] = k * 0x080808;
    c->clut[32] = 0xFFFFFF;
    c->clut_programmed = 0;
    c->gamma_stale = 1;
    c->swaps_pending = 0;
    c->spare = 0;
    c->displayed_buffer = 0;
    c->pass_through = 0;
    c->display.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    std::memset(c->dac_regs, 0, sizeof c->dac_regs);
    c->dac_regs[2] = 0xFF;
    std::memset(c->dac_pll, 0, sizeof c->dac_pll);
    // Indexed by pair and then by half, the same split as pll_write_index and pll_write_half.
    c->dac_pll[1][0] = 0x55;
    c->dac_pll[1][1] = 0x24;
    c->dac_pll[7][0] = 0x71;
    c->dac_pll[7][1] = 0x24;
    c->dac_pll[11][0] = 0x79;
    c->dac_pll[11][1] = 0x43;
    c->dac_pll[14][0] = 0x10;
    c->pll_write_index = c->pll_read_index = 0;
    c->pll_write_half = c->pll_read_half = 0;
    c->dac_read_latch = 0;
    c->fifo_fences = 0;
}

bool voodoo2_config_read(pci_device_t *device, int offset, uint32_t *out)
{
    voodoo2_t *c = voodoo2_from_device(device);
    // False means the access is not handled here. That covers unaligned offsets and those outside
    // $40 to $54; offsets inside without a case of their own, $44 and $48, read as zero.
    if (!c || (offset & 3) || offset < 0x40 || offset > 0x54)
        return false;
    switch (offset) {
    // Bits 12 to 19 are replaced by a fixed 0x14 whatever was written: a stored 0x000FF003 reads
    // back as 0x00014003.
    case 0x40:
        *out = (c->init_enable & 0xFFF00FFF) | 0x14000;
        break;
    case 0x4C:
        *out = voodoo2_status(c);
        break;
    case 0x50:
        *out = c->cfg50;
        break;
    // With bit 28 set, the top four bits stay, bit 29 is repeated at bit 10 and 0x1900 is added:
    // 0x30000000 reads as 0x30001D00. With it clear, the lower 16 bits read as zero.
    case 0x54:
        *out = (c->cfg54 & (1u << 28))
                   ? (c->cfg54 & 0xF0000000) + ((c->cfg54 >> 29 & 1) << 10) + 0x1900
                   : c->cfg54 & 0xEFFF0000;
        break;
    default:
        *out = 0;
        break;
    }
    return true;
}

// Takes one byte at a time: offset names the aligned word and lane the byte in it. True means the
// write was consumed, even where it has no effect, as at $4C.
bool voodoo2_config_write(pci_device_t *device, int offset, int lane, uint8_t byte)
{
    voodoo2_t *c = voodoo2_from_device(device);
    if (!c || (offset & 3) || offset < 0x40)
        return false;
    if (offset >= 0x58) {
        if (!c->warned_config) {
            c->warned_config = 1;
            log_printf(voodoo2_log(), 4,
                       "write to reserved config offset $%02X ignored (sstfb pokes $C0/$E0)",
                       offset);
        }
        return false;
    }
    uint32_t *reg = nullptr;
    switch (offset) {
    case 0x40:
        reg = &c->init_enable;
        break;
    case 0x44:
        reg = &c->cfg44;
        break;
    case 0x48:
        reg = &c->cfg48;
        break;
    case 0x50:
        reg = &c->cfg50;
        break;
    case 0x54:
        reg = &c->cfg54;
        break;
    default:
        return true;  // $4C, the status mirror
    }
    // Only the chosen byte changes: lane 2 shifts by 16, so writing 0xAB into 0x11223344 gives
    // 0x11AB3344.
    const int shift = 8 * (lane & 3);
    *reg = (*reg & ~(0xFFu << shift)) | (uint32_t)byte << shift;
    return true;
}

uint32_t voodoo2_buffer_offset(const voodoo2_t *c)
{
    // A nine-bit count of 4096-byte pages. Zero stands for 614400 bytes, which is 640 * 480 pixels
    // of two bytes, or 150 pages.
    uint32_t pages = c->regs[V2_FBIINIT2 >> 2] >> 11 & 0x1FF;
    return pages ? pages * 4096 : 614400;
}

uint32_t voodoo2_buffer_start(const voodoo2_t *c, uint32_t n)
{
    // The mask wraps the address within 4 MB and keeps it on a page boundary. With the default
    // spacing, buffer 2 starts at 0x12C000.
    return (n * voodoo2_buffer_offset(c)) & 0x3FF000;
}

uint32_t voodoo2_aux_buffer(const voodoo2_t *c)
{
    // Any non-zero value in bits 9 and 10 of fbiInit5 moves the auxiliary buffer from position 2
    // to position 3.
    return (c->regs[V2_FBIINIT5 >> 2] >> 9 & 3) ? 3 : 2;
}

uint32_t voodoo2_row_pitch(const voodoo2_t *c)
{
    const uint32_t i1 = c->regs[V2_FBIINIT1 >> 2], i6 = c->regs[V2_FBIINIT6 >> 2];
    // The tile count is spread over three fields weighing 2, 32 and 1, with 64 bytes per tile. A
    // field value of 12 plus the low bit from fbiInit6 gives 25 tiles, or 1600 bytes.
    uint32_t tiles = (i1 >> 4 & 15) * 2 + (i1 >> 24 & 1) * 32 + (i6 >> 30 & 1);
    return tiles ? tiles * 64 : 1280;
}

uint32_t voodoo2_screen_width(const voodoo2_t *c)
{
    // The register holds the width minus one: 799 means 800. Zero and values above 1023 give 640.
    uint32_t w = c->regs[V2_VIDEODIM >> 2] & 0x7FF;
    return w >= 1 && w <= 1023 ? w + 1 : 640;
}

uint32_t voodoo2_screen_height(const voodoo2_t *c)
{
    // Unlike the width, the height is stored as it is, so 600 means 600; zero or more than 1024
    // gives 480.
    uint32_t h = c->regs[V2_VIDEODIM >> 2] >> 16 & 0x7FF;
    return h >= 1 && h <= 1024 ? h : 480;
}

uint32_t voodoo2_tex_mask(const voodoo2_t *c, int tmu)
{
    // tmu_regs starts at register index 192, so trexInit0 at 0x31C, index 199, is entry 7.
    bool big = c->tmu_regs[tmu & 1][(V2_TREXINIT0 >> 2) - 192] & (1u << 14);
    // Both sizes are powers of two, so size minus one works as a wrap mask. A board with 2 MB per
    // TMU gets the 2 MB mask even with the bit set.
    return (big ? c->texture_size : std::min(c->texture_size, V2_TEX_2M)) - 1;
}

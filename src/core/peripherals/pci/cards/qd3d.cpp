// The QuickDraw 3D Accelerator card shell: creation and teardown, the BAR 0
// port and DMACONTROL, the internal address space, the control program
// reader that turns object records and control blocks into renderer
// commands, the output channel that writes finished lines to guest RAM,
// reset and checkpoint.
#include "core/peripherals/pci/cards/qd3d.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/checkpoint.h"
#include "core/config/card_registry.h"
#include "core/config/slot_config.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"

// Guest words reach port_write, whose small state machine turns them into qd3d_internal_write
// calls on registers, RAM or texels. Storing the program register makes run_program walk the whole
// record chain at once, queueing renderer commands, and then schedule a completion event. When
// that event fires, or earlier if a new program or a DMACONTROL write forces it, qd3d_finish_frame
// copies the collected output through the descriptors. The renderer shares the texels and the
// output store with the card, so code that touches either calls qd3d_raster_sync first. Changes to
// settings that qd3d_fill_slot reads must be announced with qd3d_raster_state_changed.
static_assert(offsetof(qd3d_t, ram) == 76 * 4, "76 words precede the internal RAM");
static_assert(offsetof(qd3d_t, texture) + QD3D_TEXELS * 4 == QD3D_SAVED_BYTES,
              "the saved block ends with the texture memory");
// card_load copies this block over the start of qd3d_t in one piece, so a field added or moved
// before the end of the texels changes the checkpoint format.
static_assert(QD3D_SAVED_BYTES == 1179952, "the checkpoint block's size is fixed");

namespace {

// Bounds a record chain that links back on itself, which would otherwise never reach a zero link.
constexpr uint32_t kMaxRecords = 4000000;
// Does the same for a descriptor list made of zero-length entries; the count starts again on each
// call of qd3d_next_descriptor.
constexpr uint32_t kEmptyDescriptorRun = 65536;
constexpr uint32_t kOutputPiece = 4096;

scheduler_t *scheduler_of(const qd3d_t *c)
{
    return c->machine ? c->machine->scheduler : nullptr;
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

float as_float(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Reads n big-endian words of guest RAM.
void dma_words(qd3d_t *c, uint32_t address, uint32_t *words, uint32_t n)
{
    // Room for the longest record, so n must not exceed 17.
    uint8_t bytes[17 * 4];
    pci_dma_read(c->device, address, bytes, n * 4);
    for (uint32_t i = 0; i < n; i++)
        words[i] = be32(bytes + 4 * i);
}

// A number from 0 to 3 that selects both the link word this card follows and the line register it
// obeys.
uint32_t card_index(const qd3d_t *c)
{
    return c->registers[QD3D_REG_MODE] >> 8 & 3;
}

// These must cover the registers qd3d_fill_slot reads. The page map and page table are absent
// because object_record resolves them while parsing and passes the result inside the command.
bool changes_state(uint32_t index)
{
    return index == QD3D_REG_MODE || index == QD3D_REG_BACKGROUND || index == QD3D_REG_GROUPS ||
           (index >= QD3D_REG_MIP_BASE && index < QD3D_REG_MIP_BASE + 9);
}

void register_write(qd3d_t *c, uint32_t index, uint32_t value)
{
    c->registers[index] = value;
    if (changes_state(index))
        qd3d_raster_state_changed(c->raster);
}

void cancel_frame_done(qd3d_t *c)
{
    if (scheduler_t *s = scheduler_of(c))
        scheduler_cancel(s, qd3d_frame_done, c);
}

// The flag mirrors the interrupt line, so repeated calls deassert it once only.
void release_irq(qd3d_t *c)
{
    if (c->irq_asserted) {
        c->irq_asserted = 0;
        pci_irq_deassert(c->device);
    }
}

void submit(qd3d_t *c, qd3d_raster_cmd_t *cmd)
{
    qd3d_raster_submit(c->raster, cmd);
}

// ---- Object records ----

// Gradients of the eight lanes from the three vertices' values.
void set_gradients(qd3d_object_t *o, const float v[3][8])
{
    // Coordinates are 13.3 fixed point, so 0.125 turns them into pixels. For vertices (0,0),
    // (80,0), (0,80) the edges are 10 pixels long and d is 100; a lane with values 0, 1, 0 gets
    // ddx = 1 * 10 / 100 = 0.1 and ddy = 0.
    const float dx1 = (float)((int32_t)o->x[1] - o->x[0]) * 0.125f;
    const float dy1 = (float)((int32_t)o->y[1] - o->y[0]) * 0.125f;
    const float dx2 = (float)((int32_t)o->x[2] - o->x[0]) * 0.125f;
    const float dy2 = (float)((int32_t)o->y[2] - o->y[0]) * 0.125f;
    // Twice the signed area, so both windings work. object_record drops triangles whose integer
    // area is zero before calling, which keeps them from this division.
    const float d = dx1 * dy2 - dx2 * dy1;
    o->origin_x = (float)o->x[0] * 0.125f;
    o->origin_y = (float)o->y[0] * 0.125f;
    for (int a = 0; a < 8; a++) {
        const float da1 = v[1][a] - v[0][a], da2 = v[2][a] - v[0][a];
        o->value[a] = v[0][a];
        o->ddx[a] = (da1 * dy2 - da2 * dy1) / d;
        o->ddy[a] = (da2 * dx1 - da1 * dx2) / d;
    }
}

void object_record(qd3d_t *c, uint32_t address, const uint32_t *w)
{
    if (log_level(qd3d_log()) >= 6) {
        // Each piece is eight digits and a space; its terminator is overwritten by the next piece,
        // leaving one at the end.
        char words[17 * 9 + 1] = {};
        for (int i = 0; i < 17; i++)
            std::snprintf(words + 9 * i, 10, "%08X ", w[i]);
        log_printf(qd3d_log(), 6, "record at $%08X: %s", address, words);
    }
    qd3d_raster_cmd_t cmd{};
    cmd.head.kind = QD3D_CMD_OBJECT;
    qd3d_object_t &o = cmd.object;
    o.flags = w[0];
    // Tested before the texture bit, so a record with both bits set is a mask.
    if (w[0] & (1u << 23)) {
        o.type = QD3D_OBJ_MASK;
        o.value[QD3D_A_DEPTH] = as_float(w[1]);
        o.mask_left = (int32_t)(w[2] >> 19);
        o.mask_first = (int32_t)(w[2] >> 3 & 0x1FFF);
        o.first_line = o.mask_first;
        o.last_line = o.mask_first + 11;
        o.mask_colour = w[3];
        std::memcpy(o.masks, w + 5, sizeof o.masks);
        submit(c, &cmd);
        c->frame_objects++;
        return;
    }
    for (int i = 0; i < 3; i++) {
        o.x[i] = (uint16_t)(w[1 + i] >> 16);
        o.y[i] = (uint16_t)w[1 + i];
    }
    log_printf(qd3d_log(), 5, "triangle $%08X: (%u,%u) (%u,%u) (%u,%u) in 13.3", address, o.x[0],
               o.y[0], o.x[1], o.y[1], o.x[2], o.y[2]);
    int32_t ymin = o.y[0], ymax = o.y[0];
    for (int i = 1; i < 3; i++) {
        ymin = std::min<int32_t>(ymin, o.y[i]);
        ymax = std::max<int32_t>(ymax, o.y[i]);
    }
    o.first_line = (ymin + 4) >> 3;
    o.last_line = (ymax - 4) >> 3;
    // Coordinate differences reach 65535, so their products need 64 bits.
    const int64_t area = (int64_t)((int32_t)o.x[1] - o.x[0]) * ((int32_t)o.y[2] - o.y[0]) -
                         (int64_t)((int32_t)o.x[2] - o.x[0]) * ((int32_t)o.y[1] - o.y[0]);
    // Objects dropped here or for an unloaded page are neither submitted nor counted, so they add
    // nothing to the frame's delay.
    if (o.last_line < o.first_line || area == 0)
        return;
    // Lanes the object type does not fill stay zero and so get zero gradients.
    float v[3][8] = {};
    for (int i = 0; i < 3; i++)
        v[i][QD3D_A_DEPTH] = as_float(w[4 + i]);
    if (w[0] & (1u << 25)) {
        // Pages at or above the map's second byte are moved down by its low byte: with threshold 8
        // and offset 4, page 10 becomes 6. An offset larger than the page wraps, as 10 - 12
        // becomes 254, which the range check below treats as unloaded.
        const uint32_t map = c->registers[QD3D_REG_PAGE_MAP];
        uint32_t page = w[0] >> 4 & 15;
        if (page >= (map >> 8 & 0xFF))
            page = (uint8_t)(page - (map & 0xFF));
        const uint32_t entry = page <= 15 ? c->registers[QD3D_REG_PAGE_TABLE + page] & 3 : 0;
        if (entry < 2) {
            log_printf(qd3d_log(), 2, "textured object on unloaded page %u: dropped", page);
            return;
        }
        o.type = QD3D_OBJ_TEXTURED;
        o.page = page;
        // Entry 2 is a 128-texel page with 8 levels, entry 3 a 256-texel page with 9, each halving
        // down to a single texel.
        o.page_size = entry == 3 ? 256 : 128;
        o.levels = entry == 3 ? 9 : 8;
        for (int i = 0; i < 3; i++) {
            const uint32_t lo = w[7 + i], hi = w[10 + i], lv = w[13 + i];
            v[i][QD3D_A_ALPHA] = (float)(lo >> 24) / 255.0f;
            // Row and column are floats cut to their top 20 bits: 16 come from the second word and
            // 4 more mantissa bits from a nibble of the first. Halves of $3F80 with nibble 8 make
            // $3F808000, or 1.00390625. The footprint keeps only its top 16 bits.
            v[i][QD3D_A_ROW] = as_float((hi >> 16) << 16 | (lo >> 20 & 15) << 12);
            v[i][QD3D_A_COLUMN] = as_float((hi & 0xFFFF) << 16 | (lo >> 16 & 15) << 12);
            v[i][QD3D_A_FOOTPRINT] = as_float((lo & 0xFFFF) << 16);
            // The multiplier is scaled so that $80 means 1.0, and $FF nearly doubles the texel.
            v[i][QD3D_A_MULT] = (float)(lv >> 8 & 0xFF) / 128.0f;
            v[i][QD3D_A_ADDED] = (float)(lv & 0xFF) / 255.0f;
        }
    } else {
        o.type = QD3D_OBJ_TRIANGLE;
        for (int i = 0; i < 3; i++) {
            const uint32_t argb = w[7 + i];
            v[i][QD3D_A_ALPHA] = (float)(argb >> 24) / 255.0f;
            v[i][QD3D_A_RED] = (float)(argb >> 16 & 0xFF) / 255.0f;
            v[i][QD3D_A_GREEN] = (float)(argb >> 8 & 0xFF) / 255.0f;
            v[i][QD3D_A_BLUE] = (float)(argb & 0xFF) / 255.0f;
        }
    }
    set_gradients(&o, v);
    submit(c, &cmd);
    c->frame_objects++;
}

// ---- Control blocks ----

struct Frame {
    // This state lasts from block to block within one program. A line of -1 means no scanline is
    // selected, and scanline requests are then skipped.
    int32_t line = -1;
    uint32_t width = 1;
};

void control_block(qd3d_t *c, Frame &f, const uint32_t *w)
{
    for (int i = 0; i < 7; i++) {
        const uint32_t g = w[i];
        // Words with zero in the top three bits are padding and take no operand.
        if (g < 0x20000000u)
            continue;
        if (g >> 29 != 1) {
            log_printf(qd3d_log(), 2, "control block $%08X word %d: opcode %u ($%08X) ignored",
                       w[0], i, g >> 29, g);
            continue;
        }
        const uint32_t r = g & 0xFF;
        // Registers $2C and $28 have no operand word; the word after them is the next header.
        if (r == 0x2C)
            continue;
        if (r == 0x28) {
            if (f.line != -1) {
                qd3d_raster_cmd_t cmd{};
                cmd.head.kind = QD3D_CMD_SCANLINE;
                cmd.scan.line = (uint32_t)(f.line >> 3) & 0x1FFF;
                cmd.scan.width = f.width;
                submit(c, &cmd);
                c->frame_lines++;
                c->frame_pixels += f.width;
            }
            continue;
        }
        // A header in the last word has no room for its operand, so the block ends there.
        if (i == 6)
            return;
        const uint32_t operand = w[++i];
        // The low two bits name the card the line is meant for, so several cards can share one
        // program. Words for another card still consume their operand.
        if ((r & 0xFC) == 0x04) {
            if ((g & 3) == card_index(c))
                f.line = (int32_t)operand;
        } else if (r == 0x30) {
            // The operand holds the width minus one: $27F means 640 pixels.
            f.width = std::min<uint32_t>((operand & 0xFFFF) + 1, QD3D_MAX_WIDTH);
        } else {
            // This stores without the side effect in qd3d_internal_write, so a program that writes
            // the program register does not start a nested run.
            register_write(c, (r & 0xFC) / 4, operand);
        }
    }
}

void run_program(qd3d_t *c)
{
    // The earlier frame's output must go out before the cursor and counters below are reset, since
    // qd3d_finish_frame still uses them. Cancelling its event also means that frame raises no
    // interrupt.
    if (c->frame_in_progress) {
        cancel_frame_done(c);
        c->frame_in_progress = 0;
        qd3d_finish_frame(c);
    }
    if (!(c->dma_control & 0x8000))
        log_printf(qd3d_log(), 2,
                   "frame started with the output channel not running (DMACONTROL $%04X)",
                   c->dma_control);
    c->descriptor_cursor = c->descriptor_list;
    c->frame_pixels = c->frame_objects = 0;
    c->frame_lines = c->frame_records = 0;
    qd3d_raster_cmd_t begin{};
    begin.head.kind = QD3D_CMD_BEGIN_FRAME;
    submit(c, &begin);
    // A record begins with one link word per card. Position $F4 gives 4 + 4 = 8 bytes, two links,
    // and the card with index 1 reads the second.
    const uint32_t header = (c->position & 0xF0) == 0xF0 ? (c->position & 0x0C) + 4 : 4;
    // Fixed for the whole run, even if a control block changes the mode register; the line
    // selection in control_block follows the live value.
    const uint32_t link_offset = card_index(c) * 4;
    Frame f;
    uint32_t record = c->registers[QD3D_REG_PROGRAM];
    while (record) {
        if (c->frame_records >= kMaxRecords) {
            log_printf(qd3d_log(), 1, "control program runs past %u records: frame abandoned",
                       kMaxRecords);
            // Lines already queued are still delivered, because the code after the loop runs as
            // usual.
            break;
        }
        c->frame_records++;
        uint32_t link;
        dma_words(c, record + link_offset, &link, 1);
        const uint32_t body = record + header;
        uint32_t w[17];
        // The first word alone decides the record's length: 17 words for an object, 7 for a
        // control block.
        dma_words(c, body, w, 1);
        if (w[0] >> 29 == 3) {
            dma_words(c, body, w, 17);
            object_record(c, record, w);
        } else {
            dma_words(c, body, w, 7);
            control_block(c, f, w);
        }
        record = link;
    }
    c->frames++;
    c->objects = (uint32_t)c->frame_objects;
    c->lines = c->frame_lines;
    c->frame_in_progress = 1;
    // The drawing work is already queued; the delay only models the card's speed. 1000 objects and
    // 307200 pixels give 20000 + 100000 + 15360000 = 15480000.
    if (scheduler_t *s = scheduler_of(c))
        scheduler_schedule(s, qd3d_frame_done, c, 0, 0,
                           20000 + 100 * c->frame_objects + 50 * c->frame_pixels, false);
}

// ---- BAR 0 ----

void port_write(qd3d_t *c, uint32_t word)
{
    switch (c->port_state) {
    case 1:
        c->port_state = 0;
        qd3d_internal_write(c, c->port_address, word);
        break;
    case 2:
        // The count word is one less than the number of data words. Header $40400000 followed by 2
        // sends the next three words to $400000, $400004 and $400008.
        c->port_count = word + 1;
        c->port_state = 3;
        break;
    case 3:
        qd3d_internal_write(c, c->port_address, word);
        c->port_address += 4;
        if (--c->port_count == 0)
            c->port_state = 0;
        break;
    default: {
        const uint32_t kind = word >> 29, address = word & 0x1FFFFFFF;
        if (kind == 2) {
            c->port_address = address;
            c->port_state = 2;
        } else if (kind == 1) {
            // These two carry no data word, so entering state 1 would swallow the next header as
            // data.
            if (address != 0x28 && address != 0x2C) {
                c->port_address = address;
                c->port_state = 1;
            }
        } else if (word != 0) {
            log_printf(qd3d_log(), 2, "port: unexpected header $%08X ignored", word);
        }
        break;
    }
    }
}

void dma_control_write(qd3d_t *c, uint32_t value)
{
    log_printf(qd3d_log(), 4, "DMACONTROL = $%04X", value);
    // Ends a pending frame early: its output is written now, without an interrupt, and the port
    // goes back to expecting a header.
    if (value & 0x1000) {
        if (c->frame_in_progress) {
            cancel_frame_done(c);
            c->frame_in_progress = 0;
            qd3d_finish_frame(c);
        }
        c->port_state = 0;
        release_irq(c);
    }
    if (value & 0x2000)
        release_irq(c);
    // Bits 12 and 13 are commands that act once, so they are not stored and read back as zero.
    c->dma_control = value & ~0x3000u;
    // The output format depends partly on this register, as qd3d_fill_slot shows.
    qd3d_raster_state_changed(c->raster);
}

uint32_t bar_word(const qd3d_t *c, uint32_t offset)
{
    switch (offset & 0xFFC) {
    case 0x40:
        return c->dma_control;
    case 0x4C:
        return c->descriptor_list;
    default:
        return 0;
    }
}

// ---- Checkpoint ----

void card_save(pci_device_t *device, checkpoint_t *stream)
{
    qd3d_t *c = qd3d_from_device(device);
    if (!c)
        return;
    // Queued drawing must finish first, or the output saved below would be incomplete.
    qd3d_raster_sync(c->raster);
    ckpt_write(stream, c, QD3D_SAVED_BYTES, "qd3d_t", __FILE__, __LINE__);
    const uint32_t length = c->frame_in_progress ? c->store.output_length : 0;
    ckpt_write(stream, &length, 4, nullptr, __FILE__, __LINE__);
    for (uint32_t at = 0; at < length; at += kOutputPiece)
        ckpt_write(stream, c->store.output + at, std::min(kOutputPiece, length - at), nullptr,
                   __FILE__, __LINE__);
}

// The saved words a restore can trust (indices into the block's words).
bool saved_words_valid(const uint32_t *w)
{
    // Port states above 3 have no meaning, and a block transfer with no words left would wrap its
    // counter on the next word.
    constexpr size_t port_state = offsetof(qd3d_t, port_state) / 4;
    constexpr size_t port_count = offsetof(qd3d_t, port_count) / 4;
    constexpr size_t irq = offsetof(qd3d_t, irq_asserted) / 4;
    constexpr size_t frame = offsetof(qd3d_t, frame_in_progress) / 4;
    return w[port_state] <= 3 && w[irq] <= 1 && w[frame] <= 1 &&
           (w[port_state] != 3 || w[port_count] != 0);
}

void card_load(pci_device_t *device, checkpoint_t *stream)
{
    qd3d_t *c = qd3d_from_device(device);
    if (!c)
        return;
    qd3d_raster_sync(c->raster);
    // Everything is read into a scratch copy first, so a damaged block leaves the running card
    // untouched.
    std::unique_ptr<uint8_t[]> saved(new (std::nothrow) uint8_t[QD3D_SAVED_BYTES]);
    if (!saved) {
        ckpt_fail(stream);
        return;
    }
    ckpt_read(stream, saved.get(), QD3D_SAVED_BYTES, "qd3d_t", __FILE__, __LINE__);
    uint32_t length = 0;
    ckpt_read(stream, &length, 4, nullptr, __FILE__, __LINE__);
    uint32_t words[76];
    std::memcpy(words, saved.get(), sizeof words);
    // Pending output makes sense only with a frame in progress, matching what card_save writes.
    if (ckpt_failed(stream) || !saved_words_valid(words) ||
        (length && !words[offsetof(qd3d_t, frame_in_progress) / 4])) {
        log_printf(qd3d_log(), 0, "checkpoint: the card's block is damaged: card left as it was");
        ckpt_fail(stream);
        return;
    }
    // This must come before the copy: release_irq relies on the old irq_asserted, and a lost flag
    // would leave the line asserted.
    cancel_frame_done(c);
    release_irq(c);
    // Only the saved part is replaced; the device, store and renderer pointers behind it stay
    // valid.
    std::memcpy(c, saved.get(), QD3D_SAVED_BYTES);
    c->store.output_length = 0;
    c->store.output_lost = 0;
    const bool room = qd3d_output_reserve(&c->store, length);
    // Without memory for the output the bytes are still read and discarded, so the stream stays in
    // step for whatever follows.
    uint8_t piece[kOutputPiece];
    for (uint32_t at = 0; at < length; at += kOutputPiece) {
        const uint32_t n = std::min(kOutputPiece, length - at);
        ckpt_read(stream, room ? c->store.output + at : piece, n, nullptr, __FILE__, __LINE__);
    }
    if (room)
        c->store.output_length = length;
    else
        c->store.output_lost = 1;
    qd3d_raster_state_changed(c->raster);
    // The restored flag is only a word in memory; the line itself has to be driven again.
    if (c->irq_asserted)
        pci_irq_assert(c->device);
}

void card_destroy_op(pci_device_t *device, config_t *machine)
{
    qd3d_destroy(device, machine);
}

const char *const kRasterValues[] = {"thread", "sw", "null", nullptr};

}  // namespace

const card_option_t qd3d_options[] = {
    {"raster", "Rendering", kRasterValues, nullptr, nullptr, "thread", nullptr},
    {},
};

// The address of this table also identifies the card: qd3d_from_device compares against it.
const pci_card_ops_t qd3d_ops = {
    .destroy = card_destroy_op,
    .reset = qd3d_reset,
    .config_read = qd3d_config_read,
    .config_write = qd3d_config_write,
    .checkpoint_save = card_save,
    .checkpoint_load = card_load,
    .name = qd3d_name,
};

const pci_id_t qd3d_id = {
    .vendor = 0x106B,
    .device = 0x0009,
    .revision = 2,
    .class_code = 0x0B4000,
    .header_type = 0,
    .interrupt_pin = 1,
    .writable_command = 0x0016,
    .fixed_command = 0,
    .status = 0,
    .capabilities = 0,
    .bars = {{4096, PCI_BAR_MEMORY}},
    .rom_size = 0,
};

namespace {

constexpr memory_ops_t kBarOps = {
    qd3d_bar_read8,   qd3d_bar_read16, qd3d_bar_read32, qd3d_bar_write8, qd3d_bar_write16,
    qd3d_bar_write32, qd3d_bar_read8,  qd3d_bar_read16, qd3d_bar_read32, nullptr};

}  // namespace

log_category_t *qd3d_log(void)
{
    static log_category_t *cat = log_category_get("qd3d");
    return cat;
}

qd3d_t *qd3d_from_device(pci_device_t *device)
{
    // Rejects other cards' devices, whose priv would point to a different type.
    if (!device || device->ops != &qd3d_ops)
        return nullptr;
    return static_cast<qd3d_t *>(device->priv);
}

const char *qd3d_name(pci_device_t *)
{
    return "QuickDraw 3D Accelerator";
}

bool qd3d_option_ok(const char *name, const char *value)
{
    if (!name || !value || std::strcmp(name, "raster") != 0)
        return false;
    // Keep these names in step with kRasterValues.
    return !std::strcmp(value, "thread") || !std::strcmp(value, "sw") ||
           !std::strcmp(value, "null");
}

int qd3d_create(pci_device_t *device, config_t *machine, const pci_rom_t *,
                const slot_config_t *options)
{
    // The card's memory must already hang on device->priv; it is not allocated here.
    qd3d_t *c = device ? static_cast<qd3d_t *>(device->priv) : nullptr;
    if (!c)
        return -1;
    c->device = device;
    c->machine = machine;
    if (!qd3d_store_init(&c->store, c->texture))
        return -1;
    const char *raster = card_option_text(options, "raster");
    c->raster = qd3d_raster_create(raster ? raster : "thread", &c->store, qd3d_fill_slot, c);
    if (!c->raster) {
        qd3d_store_free(&c->store);
        return -1;
    }
    // Mapping and event registration come after the last step that can fail, so the error paths
    // only have the store to free.
    pci_map_bar(device, 0, &kBarOps, c);
    if (scheduler_t *s = scheduler_of(c))
        scheduler_register_event_type(s, "qd3d", c, "frame-done", qd3d_frame_done);
    c->irq_asserted = 0;
    log_printf(qd3d_log(), 1, "seated in slot %d (revision %u, %u texels), raster backend %s",
               (int)device->slot, 2u, QD3D_TEXELS, qd3d_raster_backend_name(c->raster));
    return 0;
}

void qd3d_destroy(pci_device_t *device, config_t *)
{
    qd3d_t *c = qd3d_from_device(device);
    if (!c)
        return;
    // Pending events go first, since they would call into a freed renderer, and the renderer goes
    // before the store it was given.
    if (scheduler_t *s = scheduler_of(c))
        scheduler_forget_source(s, c);
    qd3d_raster_free(c->raster);
    c->raster = nullptr;
    qd3d_store_free(&c->store);
}

void qd3d_reset(pci_device_t *device, config_t *)
{
    qd3d_t *c = qd3d_from_device(device);
    if (!c)
        return;
    cancel_frame_done(c);
    // Waits for queued drawing, so that it cannot add output after the length is cleared. The
    // pending frame is dropped, not written; internal RAM and texels survive a reset.
    qd3d_raster_sync(c->raster);
    c->store.output_length = 0;
    c->store.output_lost = 0;
    release_irq(c);
    std::memset(c->registers, 0, sizeof c->registers);
    c->dma_control = c->descriptor_list = c->position = 0;
    c->port_state = c->port_address = c->port_count = 0;
    c->frame_in_progress = 0;
    qd3d_raster_state_changed(c->raster);
}

bool qd3d_config_read(pci_device_t *device, int offset, uint32_t *out)
{
    qd3d_t *c = qd3d_from_device(device);
    if (!c || offset != 0x40)
        return false;
    *out = c->position;
    return true;
}

bool qd3d_config_write(pci_device_t *device, int offset, int lane, uint8_t byte)
{
    qd3d_t *c = qd3d_from_device(device);
    if (!c || offset != 0x40)
        return false;
    // Lane 0 is the lowest byte, the one that sets the link header size in run_program.
    const int shift = 8 * (lane & 3);
    c->position = (c->position & ~(0xFFu << shift)) | (uint32_t)byte << shift;
    log_printf(qd3d_log(), 3, "position register = $%08X", c->position);
    return true;
}

uint8_t qd3d_bar_read8(void *card, uint32_t offset)
{
    const uint32_t word = bar_word(static_cast<qd3d_t *>(card), offset);
    // Bytes are numbered big-endian within the word: offset $43 returns bits 0 to 7 of DMACONTROL.
    return (uint8_t)(word >> (8 * (3 - (offset & 3))));
}

uint16_t qd3d_bar_read16(void *card, uint32_t offset)
{
    const uint32_t word = bar_word(static_cast<qd3d_t *>(card), offset);
    return (uint16_t)(word >> (offset & 2 ? 0 : 16));
}

uint32_t qd3d_bar_read32(void *card, uint32_t offset)
{
    return bar_word(static_cast<qd3d_t *>(card), offset);
}

void qd3d_bar_write8(void *, uint32_t offset, uint8_t value)
{
    log_printf(qd3d_log(), 2, "byte write to BAR +$%02X = $%02X ignored", offset & 0xFFF, value);
}

void qd3d_bar_write16(void *, uint32_t offset, uint16_t value)
{
    log_printf(qd3d_log(), 2, "halfword write to BAR +$%02X = $%04X ignored", offset & 0xFFF,
               value);
}

void qd3d_bar_write32(void *card, uint32_t offset, uint32_t value)
{
    qd3d_t *c = static_cast<qd3d_t *>(card);
    switch (offset & 0xFFC) {
    case 0x00:
        port_write(c, value);
        break;
    case 0x40:
        dma_control_write(c, value);
        break;
    case 0x4C:
        c->descriptor_list = value;
        break;
    default:
        log_printf(qd3d_log(), 2, "write to unused BAR offset +$%02X = $%08X ignored",
                   offset & 0xFFF, value);
        break;
    }
}

void qd3d_internal_write(qd3d_t *c, uint32_t address, uint32_t value)
{
    if (address <= 0xFF) {
        const uint32_t index = address / 4;
        register_write(c, index, value);
        log_printf(qd3d_log(), 4, "reg $%02X = $%08X", index * 4, value);
        // The register is stored before the run, because run_program takes its first record
        // address from it.
        if (index == QD3D_REG_PROGRAM)
            run_program(c);
    } else if (address >= 0x400000 && address <= 0x41FFFF) {
        c->ram[(address & 0x1FFFC) / 4] = __builtin_bswap32(value);
    } else if (address >= 0x800000 && address <= 0x8FFFFF) {
        // Objects already queued must be drawn with the old texels.
        qd3d_raster_sync(c->raster);
        const uint32_t r = value >> 19 & 0x1F, g = value >> 10 & 0x3F, b = value >> 3 & 0x1F;
        // The top bits are repeated in the low ones so that full scale stays full: a 5-bit 31
        // becomes 248 + 7 = 255, and 16 becomes 132.
        c->texture[(address - 0x800000) / 4] =
            (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    } else {
        log_printf(qd3d_log(), 2, "write to unmapped internal address $%06X = $%08X", address,
                   value);
    }
}

void qd3d_fill_slot(void *card, qd3d_raster_state_t *slot)
{
    // Each value taken here needs a matching entry in changes_state or an explicit state-changed
    // call.
    const qd3d_t *c = static_cast<const qd3d_t *>(card);
    slot->background = c->registers[QD3D_REG_BACKGROUND];
    slot->group_table = c->registers[QD3D_REG_GROUPS];
    std::memcpy(slot->mip_base, c->registers + QD3D_REG_MIP_BASE, sizeof slot->mip_base);
    slot->depth_sense = c->registers[QD3D_REG_MODE] >> 11 & 1;
    slot->out16 = (c->registers[QD3D_REG_MODE] & 8) || (c->dma_control & 0x0C00);
}

bool qd3d_next_descriptor(qd3d_t *c)
{
    uint32_t empty = 0;
    while (!c->channel.stopped && !c->channel.active) {
        uint8_t d[16];
        const uint32_t at = c->descriptor_cursor;
        pci_dma_read(c->device, at, d, sizeof d);
        // Advances even past a stop entry, and only the first 8 of the 16 bytes are used.
        c->descriptor_cursor += 16;
        const uint32_t command = d[0] & 15, count = (uint32_t)d[2] << 8 | d[3];
        const uint32_t address = be32(d + 4);
        // Command 8 stops the channel, 0 writes its bytes and 1 skips them; anything else is
        // treated as an error and also stops it.
        if (command == 8) {
            c->channel.stopped = 1;
        } else if (command > 1) {
            log_printf(qd3d_log(), 1, "bad output descriptor $%08X at $%08X: channel stopped",
                       be32(d), at);
            c->channel.stopped = 1;
        } else {
            log_printf(qd3d_log(), 5, "descriptor $%08X: cmd %u, %u bytes at $%08X", at, command,
                       count, address);
            if (count) {
                c->channel = {command, count, address, 1, 0};
            } else if (++empty >= kEmptyDescriptorRun) {
                log_printf(qd3d_log(), 1,
                           "%u empty output descriptors in a row at $%08X: channel stopped", empty,
                           at);
                c->channel.stopped = 1;
            }
        }
    }
    return c->channel.active;
}

void qd3d_finish_frame(qd3d_t *c)
{
    qd3d_raster_sync(c->raster);
    qd3d_store_t &st = c->store;
    if (st.output_lost)
        log_printf(qd3d_log(), 1, "frame %u: no memory for its output: its last scanlines are lost",
                   c->frames);
    // Each frame starts with a fresh channel, so a partly used descriptor is not continued by the
    // next one.
    c->channel.active = c->channel.stopped = 0;
    uint32_t done = 0;
    // Output can span descriptors: 2000 bytes over two of 1280 use 1280 and then 720, leaving 560
    // to be reported below. If the channel stops first, the rest is discarded.
    while (done < st.output_length && qd3d_next_descriptor(c)) {
        const uint32_t n = std::min(st.output_length - done, c->channel.left);
        // Command 1 moves past the output without touching guest RAM.
        if (c->channel.command == 0)
            pci_dma_write(c->device, c->channel.address, st.output + done, n);
        done += n;
        c->channel.address += n;
        c->channel.left -= n;
        if (c->channel.left == 0)
            c->channel.active = 0;
    }
    if (c->channel.active && c->channel.left)
        log_printf(qd3d_log(), 1,
                   "frame %u: control program ended with output descriptors left ($%08X)",
                   c->frames, c->channel.address);
    if (log_level(qd3d_log()) >= 3) {
        // An FNV-1a hash, computed only when it will be logged, for comparing frames.
        uint32_t hash = 2166136261u;
        for (uint32_t i = 0; i < st.output_length; i++)
            hash = (hash ^ st.output[i]) * 16777619u;
        log_printf(qd3d_log(), 3, "frame %u: %u records, %llu objects, %llu pixels, hash %08X",
                   c->frames, c->frame_records, (unsigned long long)c->frame_objects,
                   (unsigned long long)c->frame_pixels, hash);
    }
    st.output_length = 0;
}

void qd3d_frame_done(void *card, uint64_t)
{
    qd3d_t *c = static_cast<qd3d_t *>(card);
    c->frame_in_progress = 0;
    // The lines are in guest RAM before the interrupt is raised, so its handler can use them at
    // once.
    qd3d_finish_frame(c);
    if ((c->dma_control & 0x4000) && !c->irq_asserted) {
        c->irq_asserted = 1;
        pci_irq_assert(c->device);
    }
}

bool qd3d_swap_raster(qd3d_t *c, const char *name)
{
    // The old renderer finishes its work into the shared store, and it is freed only once the new
    // one exists, so a failure leaves the card usable.
    qd3d_raster_sync(c->raster);
    qd3d_raster_t *fresh = qd3d_raster_create(name, &c->store, qd3d_fill_slot, c);
    if (!fresh)
        return false;
    qd3d_raster_free(c->raster);
    c->raster = fresh;
    qd3d_raster_state_changed(c->raster);
    return true;
}

// The Lisa segment MMU: translation, the read and write dispatch of the slow
// paths, the control latches and status registers of the I/O space, the
// debugger's reads and the guest views.

#include "core/memory/lisa_mmu.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_internal.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"

namespace {

constexpr uint32_t PHYS_SPACE = 0x200000;  // 2 MB of physical space
// Wraps ROM offsets at 16 KB, so offset $4000 is offset 0 again.
constexpr uint32_t ROM_MASK = 0x3FFF;
constexpr uint32_t ADDRESS_MASK = 0xFFFFFF;
// status_read divides the scheduler's clock by this for the frame number; the first RETRACE_CYCLES
// cycles of a frame count as vertical retrace.
constexpr uint64_t FRAME_CYCLES = 84896;
constexpr uint64_t RETRACE_CYCLES = 458;

// Shared by the whole process, not kept per MMU: neither lisa_mmu_reset nor a checkpoint touches
// it.
int debug_context = -1;

log_category_t *memory_log()
{
    static log_category_t *cat = log_category_get("memory");
    return cat;
}

// NULL without a current map or when that map holds no Lisa MMU; the access functions below test
// for it before doing anything else.
lisa_mmu_t *current()
{
    return memory_current ? memory_current->lisa : nullptr;
}

// SEG2 is the high bit: seg1 = 1, seg2 = 0 gives context 1, and seg1 = 0, seg2 = 1 gives 2. With
// both latches clear, user accesses share context 0 with supervisor ones.
uint32_t seg_context(const lisa_mmu_t *mmu)
{
    return (uint32_t)(mmu->seg2 * 2 + mmu->seg1) & 3;
}

// Stack segments grow down, so translate_in turns the limit test round for them.
bool is_stack(uint32_t type)
{
    return type == LISA_SEG_RAM_RO_STACK || type == LISA_SEG_RAM_RW_STACK;
}

bool is_read_only(uint32_t type)
{
    return type == LISA_SEG_RAM_RO_STACK || type == LISA_SEG_RAM_RO;
}

const lisa_io_device_t *device_at(const lisa_mmu_t *mmu, uint32_t offset)
{
    // One unsigned comparison covers both ends: an offset below base wraps to a huge number and
    // fails. With base $100, offset $FF gives $FFFFFFFF. Where ranges overlap, the device added
    // first wins.
    for (int i = 0; i < mmu->io_count; i++)
        if (offset - mmu->io[i].base < mmu->io[i].size)
            return &mmu->io[i];
    return nullptr;
}

// Translation with the segment context given (the registers of setup mode
// belong to reg_context).
lisa_translation_t translate_in(const lisa_mmu_t *mmu, uint32_t address, uint32_t context,
                                uint32_t reg_context, bool write)
{
    // Starts as LISA_KIND_NONE; each early return below that leaves t untouched reports a bus
    // error to the CPU paths.
    lisa_translation_t t{};
    address &= ADDRESS_MASK;
    // 128 segments of 128 KB, each of 256 pages of 512 bytes: $FE8000 is segment $7F, page $40.
    uint32_t segment = (address >> 17) & 0x7F;
    uint32_t page = (address >> 9) & 0xFF;
    // Even in setup mode, addresses with bit 14 set go through the segment tables; that is how
    // setup code reaches RAM and I/O. With bit 14 clear, bit 15 picks registers over ROM, the
    // segment is the one the address lies in, and bit 3 picks SOR over SLR: $028008 is the SOR of
    // segment 1.
    if (mmu->setup && !(address & 0x4000)) {
        if (address & 0x8000)
            t = {LISA_KIND_MMUREG, address, segment, reg_context, (address >> 3) & 1};
        else
            t = {LISA_KIND_ROM, address & ROM_MASK, 0, 0, 0};
        return t;
    }
    uint32_t slr = mmu->slr[context][segment];
    uint32_t type = (slr >> 8) & 0xF;
    // Types 8, 10, 11, 13 and 14 pass this test but match no branch at the end, so they stay
    // LISA_KIND_NONE too.
    if (type < 4 || type == 12)
        return t;
    // The limit byte is an offset added to the page. In a normal segment limit $F0 admits pages 0
    // to 15 (240 + 15 = 255) and limit 0 all 256. In a stack segment limit 15 admits pages 240 to
    // 255 (240 + 15 = 255) and limit $FF all of them.
    uint32_t end = (slr & 0xFF) + page;
    bool in_limit = is_stack(type) ? end > 254 : end < 256;
    if (!in_limit || (write && is_read_only(type)))
        return t;
    // The origin counts 512-byte pages and the sum wraps at 2 MB: SOR $400, page 3, byte $10 gives
    // $80610.
    uint32_t physical =
        (((page + mmu->sor[context][segment]) * 512) & 0x1FFE00) | (address & 0x1FF);
    // An I/O offset up to $BFFF that no device claims stays LISA_KIND_NONE and faults; above that
    // the access is let through, and io_read or io_write deals with unclaimed offsets.
    if (type >= 4 && type <= 7)
        t = {LISA_KIND_RAM, physical, 0, 0, 0};
    else if (type == LISA_SEG_SPECIAL)
        t = {LISA_KIND_ROM, physical & ROM_MASK, 0, 0, 0};
    else if (type == LISA_SEG_IO && (physical > 0xBFFF || device_at(mmu, physical)))
        t = {LISA_KIND_IO, physical, 0, 0, 0};
    return t;
}

// Big-endian bytes of the RAM window, all ones outside it.
uint32_t ram_read(const lisa_mmu_t *mmu, uint32_t physical, int size)
{
    uint32_t v = 0;
    for (int i = 0; i < size; i++) {
        uint32_t p = physical + (uint32_t)i;
        // Tested byte by byte, so an access running over the end of RAM gets its real bytes first
        // and $FF for the rest.
        uint8_t b = 0xFF;
        if (p >= mmu->ram_base && p < mmu->ram_end)
            b = mmu->ram[p - mmu->ram_base];
        v = v << 8 | b;
    }
    return v;
}

// Big-endian, wrapping from $3FFF to 0 within one access; without a ROM, or past rom_size, bytes
// read $FF.
uint32_t rom_read(const lisa_mmu_t *mmu, uint32_t offset, int size)
{
    uint32_t v = 0;
    for (int i = 0; i < size; i++) {
        uint32_t o = (offset + (uint32_t)i) & ROM_MASK;
        v = v << 8 | (mmu->rom && o < mmu->rom_size ? mmu->rom[o] : 0xFF);
    }
    return v;
}

// Registers hold 12 bits, and the access size plays no part in which one is read or how: a long
// read gets the 12 bits in its low word.
uint32_t register_value(const lisa_mmu_t *mmu, const lisa_translation_t &t)
{
    const uint16_t(*table)[LISA_MMU_SEGMENTS] = t.reg_select ? mmu->sor : mmu->slr;
    return table[t.context][t.segment] & 0xFFF;
}

// A CPU write into RAM: the bad-parity latch marks the row, any other write
// into the marked row clears the mark.
bool ram_write(lisa_mmu_t *mmu, uint32_t physical, int size, uint32_t value)
{
    // A row is 32 bytes, and the row of the first byte stands for the whole access.
    // lisa_mmu_debug_write comes through here too, so a debugger write moves or clears the mark as
    // well.
    if (mmu->bad_parity_write)
        mmu->marked_row = physical / 32;
    else if (physical / 32 == mmu->marked_row)
        mmu->marked_row = LISA_NO_ROW;
    bool wrote = false;
    for (int i = 0; i < size; i++) {
        uint32_t p = physical + (uint32_t)i;
        // Bytes outside the installed RAM are dropped one at a time; a physical address below
        // ram_base wraps to a large number and fails the same test.
        if (p - mmu->ram_base >= mmu->ram_size)
            continue;
        uint8_t *host = mmu->ram + (p - mmu->ram_base);
        // The code-page check gets each host byte before its new value is stored. The value goes
        // out high byte first: for a word, byte 0 is value >> 8.
        memory_code_write_check(host, 1);
        *host = (uint8_t)(value >> (8 * (size - 1 - i)));
        wrote = true;
    }
    return wrote;
}

// A CPU read of RAM: a marked row reports a parity error while detection
// is on.
void parity_check(lisa_mmu_t *mmu, uint32_t physical)
{
    // No parity is computed; the mark left by ram_write stands in for it. The read itself still
    // returns the stored data, and error_row keeps the row for later reads at $F000-$F7FF, even
    // after detection is switched off.
    if (!mmu->parity_detect || physical / 32 != mmu->marked_row)
        return;
    mmu->error_row = mmu->marked_row;
    // Called on each read of the marked row, not just the first; the level goes back to 0 when the
    // guest switches detection off.
    if (mmu->row_watch)
        mmu->row_watch(mmu->row_watch_user, 1);
}

// The offset alone operates a latch: the data is ignored, and io_read calls this as well, so a
// read switches a latch just as a write does. Bit 0 of the offset does not count.
void control_latch(lisa_mmu_t *mmu, uint32_t offset)
{
    switch (offset & 0x1E) {
    case 0x04:
        mmu->bad_parity_write = 0;
        break;
    case 0x06:
        mmu->bad_parity_write = 1;
        break;
    case 0x08:
        mmu->seg1 = 0;
        break;
    case 0x0A:
        mmu->seg1 = 1;
        break;
    case 0x0C:
        mmu->seg2 = 0;
        break;
    case 0x0E:
        mmu->seg2 = 1;
        break;
    case 0x10:
        // This pair runs opposite to the others: the lower offset sets the latch and the higher
        // one clears it.
        mmu->setup = 1;
        break;
    case 0x12:
        mmu->setup = 0;
        break;
    case 0x14:
        mmu->soft_error = 0;
        break;
    case 0x16:
        mmu->soft_error = 1;
        break;
    case 0x18:
        // retrace_frame is kept, so a retrace already reported in this frame is not raised again
        // by status_read before the next frame. A pending retrace is left alone too.
        mmu->vretrace_enable = 0;
        mmu->in_retrace = 0;
        break;
    case 0x1A:
        mmu->vretrace_enable = 1;
        break;
    case 0x1C:
        mmu->parity_detect = 0;
        if (mmu->row_watch)
            mmu->row_watch(mmu->row_watch_user, 0);
        break;
    case 0x1E:
        mmu->parity_detect = 1;
        break;
    default:
        break;  // $E000, $E002
    }
}

void control_access(lisa_mmu_t *mmu, uint32_t offset, int size)
{
    control_latch(mmu, offset);
    // A long access is two word accesses to the bus, so it works two latches in turn: a long at
    // $E008 clears SEG1 and then sets it through $E00A.
    if (size == 4)
        control_latch(mmu, offset + 2);
}

// Reading has side effects: it brings in_retrace up to date with the clock and consumes a pending
// retrace. Without a scheduler in_retrace is left as it was.
uint32_t status_read(lisa_mmu_t *mmu)
{
    if (mmu->scheduler) {
        uint64_t now = scheduler_now(mmu->scheduler);
        uint64_t frame = now / FRAME_CYCLES;
        // With the clock at 169900 the frame is 2 and the remainder 108, inside the 458 retrace
        // cycles, so the first status read there sets in_retrace. It then holds until a status
        // read after the window or until the $E018 latch clears it.
        if (now % FRAME_CYCLES >= RETRACE_CYCLES) {
            mmu->in_retrace = 0;
        } else if (frame != mmu->retrace_frame) {
            mmu->in_retrace = 1;
            mmu->retrace_frame = frame;
        }
    }
    bool pending = mmu->vretrace_pending != 0;
    // The hook runs after the flag is cleared, so it sees no retrace pending.
    if (pending) {
        mmu->vretrace_pending = 0;
        if (mmu->vretrace_ack)
            mmu->vretrace_ack(mmu->vretrace_ack_user);
    }
    // Bit 2 is active low: 0 during retrace, and also for the one read that finds and clears a
    // pending retrace; otherwise 4.
    return (!mmu->in_retrace && !pending) ? 4 : 0;
}

// The offset is relative to the device's base. Without a handler of the access's own width the
// access is split into bytes, high byte first; a long is not split into words, and without read8
// the result is all ones.
uint32_t device_read(const lisa_io_device_t *d, uint32_t offset, int size)
{
    const memory_ops_t &h = d->handlers;
    if (size == 4 && h.read32)
        return h.read32(d->user, offset);
    if (size == 2 && h.read16)
        return h.read16(d->user, offset);
    uint32_t v = 0;
    for (int i = 0; i < size; i++)
        v = v << 8 | (h.read8 ? h.read8(d->user, offset + (uint32_t)i) : 0xFF);
    return v;
}

// Same choice of handler as device_read; with none that fits, the write is dropped.
void device_write(const lisa_io_device_t *d, uint32_t offset, int size, uint32_t value)
{
    const memory_ops_t &h = d->handlers;
    if (size == 4 && h.write32) {
        h.write32(d->user, offset, value);
    } else if (size == 2 && h.write16) {
        h.write16(d->user, offset, (uint16_t)value);
    } else if (h.write8) {
        for (int i = 0; i < size; i++)
            h.write8(d->user, offset + (uint32_t)i, (uint8_t)(value >> (8 * (size - 1 - i))));
    }
}

uint32_t io_read(lisa_mmu_t *mmu, uint32_t offset, int size)
{
    uint32_t ones = memory_all_ones(size);
    // Devices are looked up below $E000 only; one registered higher is not reached, since that
    // range belongs to the MMU's own latches and registers. Unclaimed offsets that arrive here are
    // $C000-$DFFF, as lower ones have already faulted in translate_in.
    if (offset < 0xE000) {
        if (const lisa_io_device_t *d = device_at(mmu, offset))
            return device_read(d, offset - d->base, size);
        log_printf(memory_log(), 3, "unclaimed I/O read $%04X size=%u", offset, (unsigned)size);
        return ones;
    }
    if (offset <= 0xE01F) {
        // The read works the latch like a write; its data is all ones.
        control_access(mmu, offset, size);
        return ones;
    }
    if (offset >= 0xF800 && offset <= 0xFFFF)
        return status_read(mmu) & ones;
    if (offset >= 0xF000 && offset <= 0xF7FF)
        return mmu->error_row & ones;
    return ones;
}

void io_write(lisa_mmu_t *mmu, uint32_t offset, int size, uint32_t value)
{
    if (offset >= 0xE000) {
        // A write to $E800-$EFFF loads the video page from the low byte of the value, which
        // lisa_mmu_video_offset turns into a RAM offset. Other offsets from $E020 up ignore
        // writes, the status and error-row registers included.
        if (offset <= 0xE01F)
            control_access(mmu, offset, size);
        else if (offset >= 0xE800 && offset <= 0xEFFF)
            mmu->video_page = (uint8_t)value;
        return;
    }
    if (const lisa_io_device_t *d = device_at(mmu, offset))
        device_write(d, offset - d->base, size, value);
    else
        log_printf(memory_log(), 3, "unclaimed I/O write $%04X size=%u value=$%X", offset,
                   (unsigned)size, value);
}

void bus_error(uint32_t address, bool write, bool supervisor)
{
    // The first fault stands: a second one before it is taken must not replace its address and
    // direction.
    if (memory_fault_pending)
        return;
    memory_bus_error(address, write);
    // The 68000's function codes for supervisor data and user data.
    memory_fault_fc = supervisor ? 5 : 1;
}

void notify_watch(uint32_t address, const lisa_translation_t &t, int size, uint32_t value,
                  bool write)
{
    const memory_t *m = memory_current;
    if (!memory_watch_hook || !m)
        return;
    // Matching is by the page of the first byte, so the hook also gets accesses to other addresses
    // in a watched page. The physical page counts for RAM alone, because for I/O and ROM
    // t.physical is an offset in another space.
    uint32_t page = address >> MEMORY_PAGE_SHIFT;
    uint32_t ppage = t.physical >> MEMORY_PAGE_SHIFT;
    bool watched = (page < m->page_count && m->watch_logical[page]) ||
                   (t.kind == LISA_KIND_RAM && ppage < m->page_count && m->watch_physical[ppage]);
    if (watched)
        memory_watch_hook(address, size, value, write);
}

// The synthetic signal the boot ROM polls at $FE8000 outside setup mode: 8
// of every 56 counts read as set.
uint32_t sync_bit(uint32_t count)
{
    // Set for 0-7 and 56-63: count 7 gives 63, below 64, while count 8 gives 64 and reads clear;
    // 60 stays 60 and reads set.
    uint32_t c = count % 112;
    return (c + (c < 56 ? 56 : 0)) < 64 ? 1 : 0;
}

// The context a debugger access uses.
uint32_t debug_context_for(const lisa_mmu_t *mmu, bool supervisor)
{
    // Context 4, physical RAM, is dealt with by the callers before this; other values out of range
    // fall back to the CPU's rule, supervisor in context 0 and user in the latches' context.
    if (debug_context >= 0 && debug_context < LISA_MMU_CONTEXTS)
        return (uint32_t)debug_context;
    return supervisor ? 0 : seg_context(mmu);
}

// Filled by position, so the order has to follow the members of memory_lisa_ops_t.
const memory_lisa_ops_t lisa_ops = {
    lisa_mmu_read, lisa_mmu_write, lisa_mmu_debug_read, lisa_mmu_debug_write, lisa_mmu_peek_phys,
};

// Indexed by lisa_kind_t; keep the two in the same order.
const char *const kind_names[] = {"none", "ram", "io", "rom", "mmureg"};

// The saved fields after the two tables, in their order.
struct saved_field_t {
    size_t offset;
    size_t size;
};

// Order and sizes are the checkpoint's layout: changing either, or dropping a spare, shifts all
// that is read after it. Pointers, hooks, the RAM window and the device table are not saved and
// come from whoever builds the machine.
constexpr saved_field_t saved_fields[] = {
    {offsetof(lisa_mmu_t, setup), 1},
    {offsetof(lisa_mmu_t, seg1), 1},
    {offsetof(lisa_mmu_t, seg2), 1},
    {offsetof(lisa_mmu_t, video_page), 1},
    {offsetof(lisa_mmu_t, vretrace_enable), 1},
    {offsetof(lisa_mmu_t, soft_error), 1},
    {offsetof(lisa_mmu_t, spare1), 1},
    {offsetof(lisa_mmu_t, vretrace_pending), 1},
    {offsetof(lisa_mmu_t, spare2), 1},
    {offsetof(lisa_mmu_t, in_retrace), 1},
    {offsetof(lisa_mmu_t, retrace_frame), 8},
    {offsetof(lisa_mmu_t, sync_counter), 4},
    {offsetof(lisa_mmu_t, bad_parity_write), 1},
    {offsetof(lisa_mmu_t, parity_detect), 1},
    {offsetof(lisa_mmu_t, marked_row), 4},
    {offsetof(lisa_mmu_t, error_row), 4},
};

}  // namespace

// ---- Life cycle -------------------------------------------------------------------

lisa_mmu_t *lisa_mmu_new(uint8_t *ram, uint32_t ram_size, const uint8_t *rom, uint32_t rom_size,
                         bool ram_at_512k, checkpoint_t *stream)
{
    // Zeroed memory means no hooks, no devices and segments of type 0, which are invalid.
    lisa_mmu_t *mmu = (lisa_mmu_t *)std::calloc(1, sizeof(lisa_mmu_t));
    if (!mmu) {
        log_printf(memory_log(), 0, "Error: out of memory constructing the Lisa MMU");
        return nullptr;
    }
    mmu->ram = ram;
    mmu->ram_size = ram_size;
    mmu->ram_base = (ram_at_512k && ram_size < PHYS_SPACE) ? 0x80000 : 0;
    // 64-bit sum, then clipped to the physical space: 1 MB at $80000 ends at $180000, while 1.75
    // MB would end at $240000 and is cut to $200000.
    uint64_t end = (uint64_t)mmu->ram_base + ram_size;
    mmu->ram_end = (uint32_t)(end < PHYS_SPACE ? end : PHYS_SPACE);
    mmu->rom = rom;
    mmu->rom_size = rom_size;
    // With empty tables nothing else would translate; setup mode makes the boot ROM reachable from
    // the first fetch.
    mmu->setup = 1;
    // Row 0 is a real row, so the zero left by calloc would count as a mark.
    mmu->marked_row = LISA_NO_ROW;
    if (stream)
        lisa_mmu_restore(mmu, stream);
    // Installs the access functions only. They act on memory_current->lisa, which is not set here.
    memory_set_lisa_ops(&lisa_ops);
    return mmu;
}

void lisa_mmu_restore(lisa_mmu_t *mmu, checkpoint_t *stream)
{
    // Fields outside the checkpoint keep their values, and no hook is called for the restored
    // state.
    if (!mmu || !stream)
        return;
    ckpt_read(stream, mmu->sor, sizeof mmu->sor, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, mmu->slr, sizeof mmu->slr, nullptr, __FILE__, __LINE__);
    char *base = (char *)mmu;
    for (const saved_field_t &f : saved_fields)
        ckpt_read(stream, base + f.offset, f.size, nullptr, __FILE__, __LINE__);
}

void lisa_mmu_checkpoint_save(const lisa_mmu_t *mmu, checkpoint_t *stream)
{
    if (!mmu || !stream)
        return;
    ckpt_write(stream, mmu->sor, sizeof mmu->sor, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, mmu->slr, sizeof mmu->slr, nullptr, __FILE__, __LINE__);
    const char *base = (const char *)mmu;
    for (const saved_field_t &f : saved_fields)
        ckpt_write(stream, base + f.offset, f.size, nullptr, __FILE__, __LINE__);
}

void lisa_mmu_reset(lisa_mmu_t *mmu)
{
    if (!mmu)
        return;
    // RAM, ROM, devices, hooks, the scheduler and the two spares survive a reset; no hook is
    // called.
    std::memset(mmu->sor, 0, sizeof mmu->sor);
    std::memset(mmu->slr, 0, sizeof mmu->slr);
    mmu->setup = 1;
    mmu->seg1 = mmu->seg2 = 0;
    mmu->video_page = 0;
    mmu->vretrace_enable = 0;
    mmu->soft_error = 0;
    mmu->vretrace_pending = 0;
    mmu->in_retrace = 0;
    mmu->retrace_frame = 0;
    mmu->sync_counter = 0;
    mmu->bad_parity_write = 0;
    mmu->parity_detect = 0;
    mmu->marked_row = LISA_NO_ROW;
    mmu->error_row = 0;
}

void lisa_mmu_free(lisa_mmu_t *mmu)
{
    if (!mmu)
        return;
    // Without this the access functions would go on using freed memory. The RAM and ROM buffers
    // belong to the caller and are not freed.
    if (memory_current && memory_current->lisa == mmu)
        memory_current->lisa = nullptr;
    std::free(mmu);
}

void lisa_mmu_add_io_device(lisa_mmu_t *mmu, uint32_t base, uint32_t size,
                            const memory_ops_t *handlers, void *user)
{
    if (!mmu || mmu->io_count >= LISA_IO_DEVICES)
        return;
    lisa_io_device_t &d = mmu->io[mmu->io_count++];
    d.base = base;
    d.size = size;
    // The handlers are copied, so the caller's table need not outlive the call; user is kept as a
    // pointer. Without handlers the device reads all ones and drops writes.
    d.handlers = handlers ? *handlers : memory_ops_t{};
    d.user = user;
}

// ---- Board accessors ----------------------------------------------------------------

uint32_t lisa_mmu_video_offset(const lisa_mmu_t *mmu)
{
    if (!mmu)
        return 0;
    // Latch $2F is physical $178000; with RAM at $80000 that is RAM offset $F8000.
    uint32_t p = (uint32_t)mmu->video_page * 0x8000;
    if (p >= mmu->ram_base && p < mmu->ram_end)
        return p - mmu->ram_base;
    // A page outside the RAM window is folded into it by the mask, which acts as a modulo for
    // power-of-two RAM sizes.
    return mmu->ram_size ? p & (mmu->ram_size - 1) : p;
}

bool lisa_mmu_vretrace_enabled(const lisa_mmu_t *mmu)
{
    return mmu && mmu->vretrace_enable;
}

void lisa_mmu_set_vretrace(lisa_mmu_t *mmu, bool pending)
{
    // Clearing the flag here does not call the acknowledge hook; only a status-register read does.
    if (mmu)
        mmu->vretrace_pending = pending ? 1 : 0;
}

bool lisa_mmu_vretrace(const lisa_mmu_t *mmu)
{
    return mmu && mmu->vretrace_pending;
}

void lisa_mmu_set_vretrace_ack_hook(lisa_mmu_t *mmu, lisa_vretrace_ack_fn fn, void *user)
{
    if (mmu) {
        mmu->vretrace_ack = fn;
        mmu->vretrace_ack_user = user;
    }
}

void lisa_mmu_set_scheduler(lisa_mmu_t *mmu, scheduler_t *scheduler)
{
    if (mmu)
        mmu->scheduler = scheduler;
}

void lisa_mmu_set_row_watch_hook(lisa_mmu_t *mmu, lisa_row_watch_fn fn, void *user)
{
    if (mmu) {
        mmu->row_watch = fn;
        mmu->row_watch_user = user;
    }
}

// ---- Translation and access -------------------------------------------------------------

lisa_translation_t lisa_mmu_translate(const lisa_mmu_t *mmu, uint32_t address, bool supervisor,
                                      bool write)
{
    if (!mmu)
        return lisa_translation_t{};
    uint32_t seg = seg_context(mmu);
    // Supervisor accesses translate in context 0, but the setup-mode registers they reach are
    // those of the latches' context. That lets supervisor code fill the tables of contexts 1 to 3
    // by setting SEG1 and SEG2 first.
    return translate_in(mmu, address, supervisor ? 0 : seg, seg, write);
}

uint32_t lisa_mmu_read(uint32_t address, int size, bool supervisor)
{
    uint32_t ones = memory_all_ones(size);
    lisa_mmu_t *mmu = current();
    if (!mmu)
        return ones;
    address &= ADDRESS_MASK;
    // Tested before translation and outside setup mode only, because in setup mode the same
    // address is a register of segment 127. These reads raise no watch notification.
    if ((address & 0xFFFFF0) == 0xFE8000 && !mmu->setup) {
        uint32_t c = mmu->sync_counter;
        // A long read is two word reads: two counts, with each bit at the top of its word.
        if (size == 4) {
            mmu->sync_counter += 2;
            return sync_bit(c) << 31 | sync_bit(c + 1) << 15;
        }
        mmu->sync_counter += 1;
        return (sync_bit(c) << 15) & ones;
    }
    lisa_translation_t t = lisa_mmu_translate(mmu, address, supervisor, false);
    uint32_t v = ones;
    switch (t.kind) {
    case LISA_KIND_RAM:
        // Before the data is fetched, so error_row and the hook are up to date when the read
        // returns.
        parity_check(mmu, t.physical);
        v = ram_read(mmu, t.physical, size);
        break;
    case LISA_KIND_IO:
        v = io_read(mmu, t.physical, size);
        break;
    case LISA_KIND_ROM:
        v = rom_read(mmu, t.physical, size);
        break;
    case LISA_KIND_MMUREG:
        v = register_value(mmu, t);
        break;
    default:
        // The fault is recorded for the CPU, the caller gets all ones, and watchpoints are not
        // told.
        bus_error(address, false, supervisor);
        return ones;
    }
    // Reads pass 0 as the value, not the data read.
    notify_watch(address, t, size, 0, false);
    return v;
}

void lisa_mmu_write(uint32_t address, int size, bool supervisor, uint32_t value)
{
    lisa_mmu_t *mmu = current();
    if (!mmu)
        return;
    address &= ADDRESS_MASK;
    // Translated as a write, so the read-only segment types end in a bus error below.
    lisa_translation_t t = lisa_mmu_translate(mmu, address, supervisor, true);
    switch (t.kind) {
    case LISA_KIND_RAM:
        ram_write(mmu, t.physical, size, value);
        break;
    case LISA_KIND_IO:
        io_write(mmu, t.physical, size, value);
        break;
    // Keeps 12 bits whatever the access size. The new mapping holds from the next translation, and
    // the watch hook is skipped.
    case LISA_KIND_MMUREG:
        (t.reg_select ? mmu->sor : mmu->slr)[t.context][t.segment] = (uint16_t)(value & 0xFFF);
        return;
    // Writes to ROM vanish without a bus error.
    case LISA_KIND_ROM:
        return;
    default:
        bus_error(address, true, supervisor);
        return;
    }
    notify_watch(address, t, size, value, true);
}

uint8_t lisa_mmu_read8(uint32_t address, bool supervisor)
{
    return (uint8_t)lisa_mmu_read(address, 1, supervisor);
}

uint16_t lisa_mmu_read16(uint32_t address, bool supervisor)
{
    return (uint16_t)lisa_mmu_read(address, 2, supervisor);
}

uint32_t lisa_mmu_read32(uint32_t address, bool supervisor)
{
    return lisa_mmu_read(address, 4, supervisor);
}

void lisa_mmu_write8(uint32_t address, bool supervisor, uint8_t value)
{
    lisa_mmu_write(address, 1, supervisor, value);
}

void lisa_mmu_write16(uint32_t address, bool supervisor, uint16_t value)
{
    lisa_mmu_write(address, 2, supervisor, value);
}

void lisa_mmu_write32(uint32_t address, bool supervisor, uint32_t value)
{
    lisa_mmu_write(address, 4, supervisor, value);
}

// ---- Debugger ----------------------------------------------------------------------------

bool lisa_mmu_translate_query(const lisa_mmu_t *mmu, uint32_t address, bool supervisor,
                              uint32_t *physical, const char **kind)
{
    // Asked as a read, so an address in a read-only segment translates too.
    lisa_translation_t t = lisa_mmu_translate(mmu, address, supervisor, false);
    if (t.kind == LISA_KIND_NONE)
        return false;
    if (physical)
        *physical = t.kind == LISA_KIND_MMUREG ? (address & ADDRESS_MASK) : t.physical;
    if (kind)
        *kind = kind_names[t.kind];
    return true;
}

int lisa_mmu_set_debug_context(int context)
{
    int previous = debug_context;
    // Stored unchecked; handing back the old value lets a caller switch for one access and then
    // restore it.
    debug_context = context;
    return previous;
}

uint32_t lisa_mmu_debug_read(uint32_t address, int size, bool supervisor)
{
    uint32_t ones = memory_all_ones(size);
    lisa_mmu_t *mmu = current();
    if (!mmu)
        return ones;
    // The address is taken as physical and the tables are bypassed; outside installed RAM it reads
    // all ones.
    if (debug_context == 4)
        return ram_read(mmu, address & ADDRESS_MASK, size);
    uint32_t ctx = debug_context_for(mmu, supervisor);
    // One context serves both translation and setup-mode registers. No parity check, watch
    // notification, bus error or sync count happens on this path; I/O and untranslated addresses
    // read all ones.
    lisa_translation_t t = translate_in(mmu, address, ctx, ctx, false);
    switch (t.kind) {
    case LISA_KIND_RAM:
        return ram_read(mmu, t.physical, size);
    case LISA_KIND_ROM:
        return rom_read(mmu, t.physical, size);
    case LISA_KIND_MMUREG:
        return register_value(mmu, t);
    default:
        return ones;
    }
}

bool lisa_mmu_debug_write(uint32_t address, int size, bool supervisor, uint32_t value)
{
    lisa_mmu_t *mmu = current();
    if (!mmu)
        return false;
    uint32_t physical;
    if (debug_context == 4) {
        physical = address & ADDRESS_MASK;
    } else {
        uint32_t ctx = debug_context_for(mmu, supervisor);
        // Translated as a read on purpose of the result: read-only RAM segments can be written by
        // the debugger.
        lisa_translation_t t = translate_in(mmu, address, ctx, ctx, false);
        if (t.kind != LISA_KIND_RAM)
            return false;
        physical = t.physical;
    }
    return ram_write(mmu, physical, size, value);
}

uint32_t lisa_mmu_peek_phys(uint32_t address, int size, bool *ok)
{
    lisa_mmu_t *mmu = current();
    // The whole access has to fit, unlike ram_read, which pads with $FF; the 64-bit sum cannot
    // wrap.
    bool inside = mmu && address >= mmu->ram_base && address < mmu->ram_end &&
                  (uint64_t)address + (uint64_t)size <= mmu->ram_end;
    if (ok)
        *ok = inside;
    return inside ? ram_read(mmu, address, size) : memory_all_ones(size);
}

// ---- Guest views -------------------------------------------------------------------------

bool lisa_mmu_mac_env(void)
{
    lisa_mmu_t *mmu = current();
    if (!mmu || mmu->setup)
        return false;
    // Macintosh low memory is at logical 0, so segment 0 of the supervisor context has to be RAM.
    // A stack segment qualifies with limit $FF only, as a smaller one leaves out page 0 and the
    // vector at $28.
    uint32_t slr = mmu->slr[0][0];
    uint32_t type = (slr >> 8) & 0xF;
    bool ram = type == LISA_SEG_RAM_RO || type == LISA_SEG_RAM_RW ||
               (is_stack(type) && (slr & 0xFF) == 0xFF);
    if (!ram)
        return false;
    lisa_translation_t r = translate_in(mmu, 0x2AE, 0, 0, false);
    lisa_translation_t v = translate_in(mmu, 0x28, 0, 0, false);
    if (r.kind != LISA_KIND_RAM || v.kind != LISA_KIND_RAM)
        return false;
    // $2AE is the Macintosh global ROMBase and $28 the 68000's line-A vector, which the Macintosh
    // uses for its system traps.
    uint32_t rom_base = ram_read(mmu, r.physical, 4) & ADDRESS_MASK;
    uint32_t line_a = ram_read(mmu, v.physical, 4) & ADDRESS_MASK;
    // The line-A handler must lie within 512 KB above the ROM base; a handler below the base wraps
    // in the unsigned subtraction and fails.
    return rom_base >= 0x400000 && rom_base <= 0xEFFFFF && line_a - rom_base < 0x80000;
}

uint32_t lisa_mmu_read_mouse_globals(uint16_t *h, uint16_t *v)
{
    lisa_mmu_t *mmu = current();
    if (!mmu)
        return 0;
    bool mac = lisa_mmu_mac_env();
    uint32_t base = mac ? 0x800 : 0xCC0000;
    uint32_t h_at = mac ? 0x832 : 0xCC00F0;
    uint32_t v_at = mac ? 0x830 : 0xCC00F2;
    // Both words are looked up in context 0, whatever mode the CPU is in.
    lisa_translation_t th = translate_in(mmu, h_at, 0, 0, false);
    lisa_translation_t tv = translate_in(mmu, v_at, 0, 0, false);
    if (th.kind != LISA_KIND_RAM || tv.kind != LISA_KIND_RAM)
        return base;  // which globals apply, even when they cannot be read
    // Read as the CPU reads them, parity check included.
    parity_check(mmu, th.physical);
    uint32_t hv = ram_read(mmu, th.physical, 2);
    parity_check(mmu, tv.physical);
    uint32_t vv = ram_read(mmu, tv.physical, 2);
    if (h)
        *h = (uint16_t)hv;
    if (v)
        *v = (uint16_t)vv;
    // Both bases are even, which leaves bit 0 free as the success flag: $801 means Macintosh
    // globals, read.
    return base | 1;
}

lisa_translation_t lisa_mmu_translate_in(const lisa_mmu_t *mmu, uint32_t address, uint32_t context,
                                         bool write)
{
    if (!mmu)
        return lisa_translation_t{};
    // The context wraps to 0-3: 5 acts as 1.
    return translate_in(mmu, address, context & 3, context & 3, write);
}

uint32_t lisa_mmu_context(const lisa_mmu_t *mmu)
{
    return mmu ? seg_context(mmu) : 0;
}

const char *lisa_mmu_kind_name(lisa_kind_t kind)
{
    // The bound keeps a value cast from outside the enum from indexing past the table.
    return kind <= LISA_KIND_MMUREG ? kind_names[kind] : "none";
}

lisa_mmu_t *lisa_mmu_current(void)
{
    return current();
}

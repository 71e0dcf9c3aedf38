/*
 * Maps the machine's RAM into the guest's first gigabyte as a serially loaded configuration
 * register directs. hmc_init_banks splits the RAM into banks once, and hmc_apply_map turns banks
 * and register into page mappings. hmc_write then changes one register bit at a time and redoes
 * just the part of the mapping that the bit affects. All state is in the hmc_t of the board
 * record, and the bank fields must be filled before the map is applied. A restore replaces only
 * the record, so its caller has to apply the map afterwards.
 */
#include "machines/pdm/hmc.h"

#include <cstring>

#include "core/checkpoint.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/system.h"
#include "machines/pdm/pdm_board.h"

namespace {

constexpr uint32_t kMB = 1024 * 1024;
constexpr uint32_t kPage = MEMORY_PAGE_SIZE;
constexpr uint32_t kRamTop = 0x40000000;   // the guest's first gigabyte
constexpr uint32_t kTimingMask = 0xFFFC;   // bits 2-15
constexpr uint32_t kMapBits = 0xE0000000;  // bits 29-31

log_category_t *hmc_log(void)
{
    static log_category_t *cat = log_category_get("hmc");
    return cat;
}

// Maps span bytes at guest base, page k showing RAM offset + (k x 4096
// modulo size), so a small bank repeats through its window.
void map_bank(config_t *m, uint32_t base, uint32_t span, uint32_t offset, uint32_t size)
{
    // An absent bank has size 0, which would also make the modulo below divide by zero. A 2 MB
    // bank in a 32 MB window shows up 16 times.
    if (!size)
        return;
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    for (uint32_t k = 0; k < span / kPage; k++)
        memory_map_host_page((base >> MEMORY_PAGE_SHIFT) + k, ram + offset + (k * kPage) % size,
                             true);
}

// Every access to guest page 0 while the wait state is on: the wait cycles
// first, then RAM at the page offset. The memory layer composes every
// access that would run past the page from narrower ones; should one reach
// a handler all the same, it stops at the page end.
template <typename T>
T wait_peek(void *data, uint32_t offset)
{
    offset &= kPage - 1;
    const uint8_t *p = static_cast<const hmc_wait_page_t *>(data)->ram + offset;
    // The whole value lies inside the page: for a 32-bit access the last such offset is $FFC.
    if (offset <= kPage - sizeof(T))
        return memory_load_be<T>(p);
    uint32_t v = 0;
    for (uint32_t i = 0; offset + i < kPage; i++)
        v = v << 8 | p[i];
    return (T)v;
}

// Charges the cycles and leaves the load to wait_peek, so a peek sees the same bytes without
// costing the guest time.
template <typename T>
T wait_read(void *data, uint32_t offset)
{
    memory_io_penalty(static_cast<const hmc_wait_page_t *>(data)->cycles);
    return wait_peek<T>(data, offset);
}

template <typename T>
void wait_write(void *data, uint32_t offset, T value)
{
    const auto *w = static_cast<const hmc_wait_page_t *>(data);
    memory_io_penalty(w->cycles);
    offset &= kPage - 1;
    uint8_t *p = w->ram + offset;
    if (offset <= kPage - sizeof(T)) {
        memory_store_be<T>(p, value);
        return;
    }
    for (uint32_t i = 0; offset + i < kPage; i++)
        p[i] = (uint8_t)(value >> (8 * (sizeof(T) - 1 - i)));
}

constexpr memory_ops_t kWaitOps = {
    wait_read<uint8_t>,   wait_read<uint16_t>,
    wait_read<uint32_t>,  wait_write<uint8_t>,
    wait_write<uint16_t>, wait_write<uint32_t>,
    wait_peek<uint8_t>,   wait_peek<uint16_t>,
    wait_peek<uint32_t>,  nullptr,
};

// Translations cached by the MMU may still lead to the old pages, so every change to the page map
// here ends with this. It does nothing while the machine has no PowerPC core.
void flush_translations(config_t *m)
{
    if (m->ppc)
        ppc_mmu_flush();
}

// Guest page 0 as the wait-state flag has it.
void map_page0(config_t *m, pdm_board_t *b)
{
    if (b->hmc.wait_state) {
        memory_unmap_page(0);
        const pdm_board_desc_t *d = pdm_desc_of(m);
        // The handlers and their data live in the board record because the page keeps using both
        // after this returns.
        b->wait_handlers = kWaitOps;
        b->wait_page = {memory_buffer_ptr(m->memory, 0), d ? (int32_t)d->wait_cycles : 0};
        memory_map_device_page(0, &b->wait_handlers, &b->wait_page, 0);
    } else {
        memory_map_host_page(0, memory_buffer_ptr(m->memory, 0), true);
    }
}

// The banks n bytes of RAM make on a board with bank_count banks; what is
// left over (no bank fits less than 2 MB).
uint32_t decompose(uint32_t n, uint32_t bank_count, hmc_t *h)
{
    // Takes the largest size that fits for each bank in turn, packing them behind the on-board
    // RAM. With 72 MB, 8 MB is on board and two 32 MB banks follow at offsets 8 MB and 40 MB. With
    // 9 MB the last 1 MB fits no bank and is returned. Unfilled banks are not written, so the
    // caller must pass a zeroed record.
    h->onboard_size = n < 8 * kMB ? n : 8 * kMB;
    n -= h->onboard_size;
    uint32_t offset = h->onboard_size;
    for (uint32_t i = 0; i < bank_count && i < 8 && n; i++) {
        uint32_t size = n >= 32 * kMB  ? 32 * kMB
                        : n >= 8 * kMB ? 8 * kMB
                        : n >= 2 * kMB ? 2 * kMB
                                       : 0;
        if (!size)
            continue;
        h->bank_size[i] = size;
        h->bank_offset[i] = offset;
        offset += size;
        n -= size;
    }
    return n;
}

}  // namespace

uint32_t hmc_video_base(const hmc_t *hmc)
{
    return hmc->config_high >> HMC_VIDEO_BASE_BIT & 1 ? 0 : 0x100000;
}

void hmc_init_banks(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    const pdm_board_desc_t *d = pdm_desc_of(m);
    if (!b || !d)
        return;
    hmc_t *h = &b->hmc;
    std::memset(h, 0, sizeof *h);
    // Matches the zeroed register: hmc_write turns the wait state on whenever the timing field is
    // zero.
    h->wait_state = 1;
    uint32_t left = decompose(m->ram_size, d->bank_count, h);
    if (left)
        log_printf(hmc_log(), 0, "RAM size $%X does not decompose into PDM banks; $%X unmapped",
                   m->ram_size, left);
}

void hmc_apply_map(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    const pdm_board_desc_t *d = pdm_desc_of(m);
    if (!b || !d || !m->memory)
        return;
    hmc_t *h = &b->hmc;
    // Clearing everything first keeps pages of a larger earlier window from surviving a change to
    // a smaller one.
    for (uint32_t page = 0; page < kRamTop >> MEMORY_PAGE_SHIFT; page++)
        memory_unmap_page(page);
    if (h->onboard_size) {
        // With bit 31 set only the first 4 MB of the on-board bank are used, and they appear twice
        // in the 8 MB window.
        uint32_t limit = h->config_low >> 31 ? 4 * kMB : 8 * kMB;
        map_bank(m, 0, 8 * kMB, 0, h->onboard_size < limit ? h->onboard_size : limit);
    }
    if (d->map_kind == 1) {
        // Bank 0 starts at $01000000, bank 1 at $05000000 and so on; each window is 32 MB wide and
        // the space up to the next stays unmapped.
        for (uint32_t i = 0; i < d->bank_count && i < 8; i++)
            map_bank(m, 0x01000000 + i * 0x04000000, 32 * kMB, h->bank_offset[i], h->bank_size[i]);
    } else {
        h->window_mode = (h->config_low >> 29) & 3;
        if (h->window_mode) {
            // Modes 1, 2 and 3 give windows of 2, 8 and 32 MB, with bank 1 directly behind bank
            // 0's window.
            uint32_t w = 0x80000u << (2 * h->window_mode);
            map_bank(m, 0x00800000, w, h->bank_offset[0], h->bank_size[0]);
            map_bank(m, 0x00800000 + w, w, h->bank_offset[1], h->bank_size[1]);
        } else {
            map_bank(m, 0x00800000, 0x07800000, h->bank_offset[0], h->bank_size[0]);
            map_bank(m, 0x10000000, 0x08000000, h->bank_offset[0], h->bank_size[0]);
            map_bank(m, 0x08000000, 0x08000000, h->bank_offset[1], h->bank_size[1]);
        }
    }
    // Has to follow the banks, since mapping the on-board bank has just made page 0 plain RAM
    // again.
    if (h->wait_state)
        map_page0(m, b);
    flush_translations(m);
}

uint8_t hmc_peek(config_t *m, uint32_t offset)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b || (offset & 0xF) || b->hmc.bit_pointer >= HMC_BIT_COUNT)
        return 0;
    uint32_t p = b->hmc.bit_pointer;
    // Bits 0 and 1 read as zero whatever was written to them.
    if (p < 2)
        return 0;
    return (uint8_t)(p < 32 ? b->hmc.config_low >> p & 1 : b->hmc.config_high >> (p - 32) & 1);
}

// Reads and writes share one bit pointer, so a read moves the position of the next write too. The
// pointer stops at 35, after which reads give 0 until it is reset.
uint8_t hmc_read(config_t *m, uint32_t offset)
{
    uint8_t v = hmc_peek(m, offset);
    pdm_board_t *b = pdm_board_of(m);
    if (b && !(offset & 0xF) && b->hmc.bit_pointer < HMC_BIT_COUNT)
        b->hmc.bit_pointer++;
    return v;
}

void hmc_write(config_t *m, uint32_t offset, uint8_t value)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    hmc_t *h = &b->hmc;
    // Any write with address bit 3 set rewinds the pointer; the value is ignored.
    if (offset & 8) {
        h->bit_pointer = 0;
        log_printf(hmc_log(), 3, "bit pointer reset");
        return;
    }
    if (h->bit_pointer >= HMC_BIT_COUNT)
        return;
    uint32_t p = h->bit_pointer++;
    uint32_t bit = value & 1;
    uint32_t old_low = h->config_low;
    if (p < 32)
        h->config_low = (h->config_low & ~(1u << p)) | bit << p;
    else
        h->config_high = (h->config_high & ~(1u << (p - 32))) | bit << (p - 32);
    if (p == 32 + HMC_VIDEO_BASE_BIT) {
        log_printf(hmc_log(), 1, "video base bit <- %u (scan from $%X)", bit, hmc_video_base(h));
        ariel_update_mode(m);
    }
    // Each bit takes effect as it arrives, so loading bits 29 to 31 can rebuild the map up to
    // three times. Comparing old and new values skips the rebuild when the bit did not change.
    if ((old_low ^ h->config_low) & kMapBits) {
        log_printf(hmc_log(), 1, "config remap: lo=$%08X hi=$%X", h->config_low, h->config_high);
        hmc_apply_map(m);
    }
    // The timing field is bits 2 to 15. One set bit among them is enough to end the wait state,
    // and clearing the last one brings it back.
    uint8_t wait = (h->config_low & kTimingMask) == 0;
    if (wait != h->wait_state) {
        log_printf(hmc_log(), 2, "wait state %d (timing field $%04X)", wait,
                   h->config_low & kTimingMask);
        h->wait_state = wait;
        map_page0(m, b);
        flush_translations(m);
    }
}

void hmc_checkpoint(const hmc_t *hmc, checkpoint_t *stream)
{
    ckpt_write(stream, hmc, sizeof *hmc, nullptr, __FILE__, __LINE__);
}

void hmc_restore(config_t *m, hmc_t *hmc, checkpoint_t *stream)
{
    // Reading into a copy leaves the live record untouched if the stream fails or the block is
    // refused.
    hmc_t in = *hmc;
    ckpt_read(stream, &in, sizeof in, nullptr, __FILE__, __LINE__);
    if (ckpt_failed(stream))
        return;
    // The banks are host offsets into this machine's RAM: only the layout its
    // own RAM makes can be trusted.
    hmc_t banks = {};
    const pdm_board_desc_t *d = pdm_desc_of(m);
    decompose(m->ram_size, d ? d->bank_count : 0, &banks);
    // A pointer of 35 is valid and means the register is full; config_high can be at most 7
    // because it holds just three bits.
    bool sound = in.bit_pointer <= HMC_BIT_COUNT && in.config_high <= 7 && in.window_mode <= 3 &&
                 in.wait_state <= 1 && in.onboard_size == banks.onboard_size &&
                 std::memcmp(in.bank_size, banks.bank_size, sizeof banks.bank_size) == 0 &&
                 std::memcmp(in.bank_offset, banks.bank_offset, sizeof banks.bank_offset) == 0;
    if (!sound) {
        log_printf(hmc_log(), 0,
                   "Error: the checkpoint's HMC block does not fit this machine's RAM; refusing "
                   "the restore");
        ckpt_fail(stream);
        return;
    }
    *hmc = in;
}

// Hammerhead: bank layout from the RAM size, the register file, and the RAM
// mapping the bank registers describe.
#include "machines/tnt/hammerhead.h"

#include <cstring>

#include "core/checkpoint.h"
#include "core/cpu/ppc/ppc.h"
#include "core/memory/memory.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "machines/tnt/tnt_board.h"

namespace {

log_category_t *hh_log()
{
    static log_category_t *cat = log_category_get("hammerhead");
    return cat;
}

constexpr uint32_t MB = 1024 * 1024;
// One 32-bit register sits at the start of every 16 bytes, so the file has $800 / 16 = 128
// registers, indexed by offset / 16.
constexpr uint32_t kFileSize = 0x800;
constexpr uint32_t kCacheReg = 0x0E0;
// Each bank has two registers in a $20 step, and ($500 - $1C0) / $20 = 26 banks. The end is
// exclusive.
constexpr uint32_t kBankFirst = 0x1C0;
constexpr uint32_t kBankEnd = 0x500;
constexpr uint64_t kLowLimit = 0x80000000ull;
constexpr uint32_t kPage = 4096;
// First bank of each pair; hammerhead_init fills the next one alike. Four pairs of at most 2 * 64
// MB cover 512 MB.
constexpr int kPairs[4] = {2, 6, 10, 14};

struct CacheCode {
    uint32_t kb;
    uint8_t code;
};
constexpr CacheCode kCacheCodes[] = {
    {0, 0x00}, {256, 0x81}, {512, 0x80}, {1024, 0x82}, {4096, 0x83}};

uint8_t cache_code(const tnt_board_desc_t *desc)
{
    uint8_t code;
    if (hammerhead_l2_code(desc->l2_kb, &code))
        return code;
    log_printf(hh_log(), 0,
               "board declares an L2 size of %u KB, which has no +$E0 size code; reporting no "
               "cache",
               desc->l2_kb);
    return 0;
}

// The second register's top byte counts steps of 4 MB and bit 24 of the first adds 1 GB: $10 with
// the bit set gives $44000000. The highest base is 255 * 4 + 1024 = 2044 MB, below kLowLimit.
uint64_t bank_base(const hammerhead_t *hh, int i)
{
    uint32_t base_reg = hh->regs[(kBankFirst + 0x20 * i) / 16];
    uint32_t addr_reg = hh->regs[(kBankFirst + 0x10 + 0x20 * i) / 16];
    return (uint64_t)(addr_reg >> 24) * 4 * MB + (uint64_t)(base_reg >> 24 & 1) * 0x40000000ull;
}

bool interleaves(const hammerhead_t *hh, int i)
{
    return hh->regs[(kBankFirst + 0x20 * i) / 16] >> 26 & 1;
}

// Bank i + 1 continues bank i in the buffer with the same size.
bool paired(const hammerhead_t *hh, int i)
{
    // Looks at bank i + 1, so callers must keep i below HAMMERHEAD_BANKS - 1.
    return hh->bank_size[i + 1] == hh->bank_size[i] &&
           hh->bank_offset[i + 1] == hh->bank_offset[i] + hh->bank_size[i];
}

}  // namespace

// An unknown size leaves *code unwritten, so the result must be tested first. 0 KB is a known size
// with code 0.
bool hammerhead_l2_code(uint32_t kb, uint8_t *code)
{
    for (const CacheCode &c : kCacheCodes)
        if (c.kb == kb) {
            *code = c.code;
            return true;
        }
    return false;
}

void hammerhead_init(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board)
        return;
    hammerhead_t *hh = &board->hammerhead;
    const tnt_board_desc_t *desc = tnt_desc(machine);
    std::memset(hh, 0, sizeof *hh);
    uint32_t ram = memory_ram_size(machine->memory);
    uint32_t left = ram;
    uint32_t offset = 0;
    for (int first : kPairs) {
        if (left < 2 * MB)
            break;
        // Finds the largest power of two, up to 64 MB, that fits twice. 24 MB gives 8 MB twice in
        // banks 2 and 3, then 4 MB twice in banks 6 and 7, with nothing left.
        uint32_t size = 64 * MB;
        while (size > left / 2)
            size >>= 1;
        hh->bank_size[first] = hh->bank_size[first + 1] = size;
        hh->bank_offset[first] = offset;
        hh->bank_offset[first + 1] = offset + size;
        offset += 2 * size;
        left -= 2 * size;
    }
    if (left)
        log_printf(hh_log(), 0, "RAM size $%X does not decompose into DIMM pairs; $%X unmapped",
                   ram, left);
    hh->regs[0x000 / 16] = desc->hammerhead_id;
    hh->regs[0x020 / 16] = desc->hammerhead_config;
    hh->regs[0x0B0 / 16] = 0x10000000;
    hh->regs[kCacheReg / 16] = (uint32_t)cache_code(desc) << 24;
}

uint8_t hammerhead_read8(config_t *machine, uint32_t a)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board)
        return 0;
    if (a >= kFileSize) {
        log_printf(hh_log(), 2, "read beyond the register file: +$%03X", a);
        return 0;
    }
    uint32_t reg = board->hammerhead.regs[a / 16];
    // Only the first four bytes of each 16 carry the register, highest byte first; the other
    // twelve read 0.
    uint8_t value = (a & 0xC) ? 0 : (uint8_t)(reg >> (24 - 8 * (a % 4)));
    log_printf(hh_log(), 2, "read  +$%03X -> $%02X (reg $%08X) r24=$%08X", a, value, reg,
               machine->ppc ? ppc_get_gpr(machine->ppc, 24) : 0u);
    return value;
}

void hammerhead_write8(config_t *machine, uint32_t a, uint8_t b)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board)
        return;
    if (a >= kFileSize) {
        log_printf(hh_log(), 2, "write beyond the register file: +$%03X = $%02X", a, b);
        return;
    }
    if (a % 16 >= 4) {
        log_printf(hh_log(), 2, "write to dead lane +$%03X = $%02X", a, b);
        return;
    }
    const tnt_board_desc_t *desc = tnt_desc(machine);
    // The size code belongs to the board and the guest can change only bits 2-6. With 512 KB (code
    // $80), writing $FF stores $FC.
    if (a == kCacheReg)
        b = (uint8_t)(cache_code(desc) | (b & 0x7C));
    uint32_t &reg = board->hammerhead.regs[a / 16];
    uint32_t shift = 24 - 8 * (a % 4);
    reg = (reg & ~(0xFFu << shift)) | (uint32_t)b << shift;
    log_printf(hh_log(), 2, "write +$%03X = $%02X (reg now $%08X)", a, b, reg);
    // The upper half of register 0 identifies the chip, so it is put back after each write. A
    // remap is needed only for the first byte of a bank register, which holds the base and
    // interleave bits, and it must follow the store because it reads the registers.
    if (a <= 0x00F)
        reg = (reg & 0x0000FFFF) | (desc->hammerhead_id & 0xFFFF0000);
    else if (a % 16 == 0 && a >= kBankFirst && a < kBankEnd)
        hammerhead_remap(machine);
}

void hammerhead_remap(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board || !machine->memory)
        return;
    const hammerhead_t *hh = &board->hammerhead;
    // Rebuilds the map from nothing, so that no page of the previous layout stays behind.
    for (uint32_t page = 0; page < kLowLimit / kPage; page++)
        memory_unmap_page(page);
    uint8_t *ram = memory_buffer_ptr(machine->memory, 0);
    for (int i = 0; i < HAMMERHEAD_BANKS; i++) {
        uint32_t size = hh->bank_size[i];
        // This bank was already mapped as the second half of the one before it.
        if (i > 0 && interleaves(hh, i - 1) && paired(hh, i - 1))
            continue;
        bool wide = i < HAMMERHEAD_BANKS - 1 && interleaves(hh, i) && paired(hh, i);
        // Paired banks are adjacent in the buffer, so two of 8 MB can be treated as a single run
        // of 16 MB.
        uint64_t effective = wide ? 2ull * size : size;
        if (effective == 0)
            continue;
        uint64_t base = bank_base(hh, i);
        // A window is cut short at the next higher base of any bank, populated or not. Banks with
        // equal bases do not shorten each other.
        uint64_t window = wide ? 128ull * MB : 64ull * MB;
        for (int j = 0; j < HAMMERHEAD_BANKS; j++) {
            uint64_t other = bank_base(hh, j);
            if (j != i && other > base && other - base < window)
                window = other - base;
        }
        // A base of $7FC00000 leaves room for only 4 MB below the limit.
        if (base + window > kLowLimit)
            window = base < kLowLimit ? kLowLimit - base : 0;
        // The modulo repeats a small bank through its window: 8 MB appears eight times in 64 MB.
        if (window >= kPage && ram) {
            for (uint64_t at = 0; at + kPage <= window; at += kPage)
                memory_map_host_page((uint32_t)((base + at) / kPage),
                                     ram + hh->bank_offset[i] + at % effective, true);
        }
        log_printf(hh_log(), 3, "bank %u: $%X bytes at $%08X (window $%X)", (unsigned)i,
                   (uint32_t)effective, (uint32_t)base, (uint32_t)window);
    }
}

void hammerhead_checkpoint_save(config_t *machine, checkpoint_t *stream)
{
    tnt_board_t *board = tnt_board(machine);
    if (board)
        ckpt_write(stream, &board->hammerhead, sizeof board->hammerhead, nullptr, __FILE__,
                   __LINE__);
}

// Reads into a local copy, so a failed stream leaves the board as it was. Only the registers are
// taken over; bank sizes and offsets stay as hammerhead_init derived them from this machine's RAM.
bool hammerhead_checkpoint_restore(config_t *machine, checkpoint_t *stream)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board)
        return false;
    hammerhead_t saved;
    ckpt_read(stream, &saved, sizeof saved, nullptr, __FILE__, __LINE__);
    if (ckpt_failed(stream))
        return false;
    std::memcpy(board->hammerhead.regs, saved.regs, sizeof saved.regs);
    return true;
}

// Maps from the bank sizes that hammerhead_init stored, so that has to run first.
int hammerhead_create(config_t *machine, checkpoint_t *)
{
    hammerhead_remap(machine);
    return 0;
}

// A restore changes the registers but not the page map, so after_restore has to remap.
const tnt_memctl_ops_t hammerhead_memctl_ops = {
    .name = "Hammerhead",
    .read = hammerhead_read8,
    .write = hammerhead_write8,
    .create = hammerhead_create,
    .after_restore = hammerhead_remap,
    .reset = nullptr,
};

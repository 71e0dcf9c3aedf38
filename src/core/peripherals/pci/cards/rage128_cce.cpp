// The Rage 128 command processor (CCE): its registers, the ring buffer the
// card fetches by bus mastering, indirect buffers, the PIO FIFO, the packet
// assembler with its type-0 and type-1 register writes, the microcode upload
// (identified, never run), and the card-address fetch path with the GART.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint_fields.h"
#include "core/codec/checksum.h"
#include "core/object/log.h"
#include "core/peripherals/pci/cards/rage128_cce_block.h"
#include "core/peripherals/pci/cards/rage128_internal.h"
#include "core/peripherals/pci/pci_bus.h"

namespace {

using namespace rage128_cce_block;

// Byte offsets; reg divides them by four to index the register array.
enum : uint32_t {
    PM4_BUFFER_OFFSET = 0x0700,
    PM4_BUFFER_CNTL = 0x0704,
    PM4_RPTR_ADDR = 0x070C,
    PM4_RPTR = 0x0710,
    PM4_WPTR = 0x0714,
    PM4_IB_OFFSET = 0x0738,
    PM4_IB_SIZE = 0x073C,
    PM4_FIFO_STAT = 0x07B8,
    PM4_MICRO_WADDR = 0x07D4,
    PM4_MICRO_RADDR = 0x07D8,
    PM4_MICRO_DATAH = 0x07DC,
    PM4_MICRO_DATAL = 0x07E0,
    PM4_BUFFER_ADDR = 0x07F0,
    PM4_MICRO_CNTL = 0x07FC,
    PM4_FIFO_EVEN = 0x1000,
    PM4_FIFO_ODD = 0x1004,
    AGP_BASE = 0x0170,
    AGP_CNTL = 0x017C,
};

constexpr uint32_t kKnownMicrocodeCrc = 0xFB2E59A2;
// Dwords fetched at a time by the ring and the indirect buffer, and so the size of their stack
// buffers.
constexpr uint32_t kChunk = 256;

// Returns the stored dword itself, so assigning through it bypasses the side effects of
// rage128_cce_write.
uint32_t &reg(rage128_t *s, uint32_t offset)
{
    return s->regs[offset / 4];
}

// Four bits, so the result can index a table of 16 without a check.
uint32_t mode(rage128_t *s)
{
    return reg(s, PM4_BUFFER_CNTL) >> 28;
}

bool mode_bus_master(uint32_t m)
{
    return m == 2 || m == 4 || m == 6 || m == 8;
}

bool mode_pio(uint32_t m)
{
    return m == 1 || m == 3 || m == 5 || m == 7 || m == 15;
}

const char *mode_name(uint32_t m)
{
    // Mode 0 and modes 9 to 14 belong to neither group and count as off.
    return mode_bus_master(m) ? "bus master" : mode_pio(m) ? "PIO" : "CCE off";
}

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)ckpt_get_le(p, 4);
}

bool bus_master_off(rage128_t *s)
{
    return reg(s, R128_BUS_CNTL) & 0x40;
}

// ---- microcode ----

void microcode_entry(rage128_t *s, uint32_t index, int word, uint32_t value)
{
    // An entry takes eight bytes, the high word first. Callers keep index below 256, which bounds
    // the image to 2048 bytes.
    put32(s->cce, MICROCODE + 8 * index + 4 * word, value);
}

uint32_t microcode_word(const rage128_t *s, uint32_t index, int word)
{
    return get32(s->cce, MICROCODE + 8 * index + 4 * word);
}

void microcode_identify(rage128_t *s)
{
    uint8_t image[2048];
    for (uint32_t i = 0; i < 512; i++) {
        uint32_t w = get32(s->cce, MICROCODE + 4 * i);
        // The checksum is taken over the words with their most significant byte first, so the
        // result does not depend on the host's byte order.
        for (int k = 0; k < 4; k++)
            image[4 * i + k] = (uint8_t)(w >> (24 - 8 * k));
    }
    uint32_t crc = crc32_update(0, image, sizeof image);
    bool known = crc == kKnownMicrocodeCrc;
    // 0 remains the state before any complete upload. The result feeds the log and
    // rage128_microcode_state_name; packets are handled the same way in either case.
    s->cce[MICRO_STATE] = known ? 1 : 2;
    if (known)
        log_printf(rage128_log(), 1,
                   "Rage 128 CCE: microcode uploaded — ATI's published Rage 128 image (CRC $%08X)",
                   crc);
    else
        log_printf(rage128_log(), 1,
                   "Rage 128 CCE: microcode uploaded — not the known image (CRC $%08X); packets "
                   "still run natively",
                   crc);
}

// ---- packets ----

void assembler_clear(rage128_t *s, size_t assembler)
{
    // An expected length of zero is what marks the assembler as idle; the collected dwords can
    // stay, because the next header starts over them.
    put32(s->cce, assembler + ASM_COUNT, 0);
    put32(s->cce, assembler + ASM_EXPECTED, 0);
}

void type0(rage128_t *s, uint32_t header, const uint32_t *body, uint32_t n)
{
    // The header holds a dword index: 0x1C5 addresses register $0714.
    uint32_t r0 = (header & 0x7FF) * 4;
    bool one = header & 0x8000;
    log_printf(rage128_log(), 4, "Rage 128 CCE: type 0: %u dword(s) to $%04X%s", n, r0,
               one ? " (one register)" : "");
    for (uint32_t i = 0; i < n; i++) {
        // Either the whole body goes to one register, or the target advances by one register per
        // dword and wraps within 8 KB.
        uint32_t target = one ? r0 : (r0 + 4 * i) & 0x1FFC;
        // A FIFO write from here would feed packet data back into the assembler. Only the
        // offending dword is skipped; later ones still reach their registers.
        if (target >= 0x1000 && target <= 0x13FF) {
            log_printf(rage128_log(), 2,
                       "Rage 128 CCE: a packet writes the CCE FIFO ($%04X) — dropped", target);
            continue;
        }
        rage128_reg_write_all(s, target, body[i]);
    }
}

void execute(rage128_t *s, uint32_t header, const uint32_t *body, uint32_t n)
{
    switch (header >> 30) {
    case 0:
        type0(s, header, body, n);
        break;
    case 1: {
        uint32_t a = (header & 0x7FF) * 4, b = ((header >> 11) & 0x7FF) * 4;
        log_printf(rage128_log(), 4, "Rage 128 CCE: type 1: $%04X, $%04X", a, b);
        // rage128_cce_packet collects exactly three dwords for type 1, so both body entries exist.
        // The registers are written in header order, which matters when the first write affects
        // the second.
        rage128_reg_write_all(s, a, body[0]);
        rage128_reg_write_all(s, b, body[1]);
        break;
    }
    default:
        // Only type 3 gets here in practice, since rage128_cce_packet discards type 2 before
        // assembling.
        rage128_cce_type3(s, header, body, n);
        break;
    }
}

}  // namespace

void rage128_cce_packet(rage128_t *s, size_t assembler, uint32_t d)
{
    // assembler is the byte offset of one of two independent states in the cce block. A packet may
    // therefore arrive over many calls, and ring and indirect data do not mix.
    uint8_t *a = s->cce + assembler;
    uint32_t expected = get32(a, ASM_EXPECTED);
    // Nothing expected means that d is a header.
    if (!expected) {
        uint32_t type = d >> 30;
        // Type 2 is a lone filler dword: it has no body and is not counted as a packet.
        if (type == 2)
            return;
        // The total includes the header, and the count field holds the body length minus one, so a
        // field of 0 means two dwords.
        expected = type == 1 ? 3 : ((d >> 16) & 0x3FFF) + 2;
        put32(a, ASM_EXPECTED, expected);
        put32(a, ASM_COUNT, 0);
    }
    uint32_t count = get32(a, ASM_COUNT);
    put32(a, ASM_DATA + 4 * count, d);
    put32(a, ASM_COUNT, ++count);
    if (count < expected)
        return;
    // The assembler is made idle before the packet runs, so that a dword fed in by the packet
    // itself is taken as a new header and not appended to the finished one.
    put32(a, ASM_EXPECTED, 0);
    put32(a, ASM_COUNT, 0);
    put64(s->cce, PACKETS, get64(s->cce, PACKETS) + 1);
    // The packet runs from a copy: a register it writes may feed this
    // assembler again (a type-1 write of the FIFO, say).
    uint32_t n = count - 1;
    auto *body = static_cast<uint32_t *>(std::malloc(4 * (size_t)n));
    if (!body)
        return;
    uint32_t header = get32(a, ASM_DATA);
    std::memcpy(body, a + ASM_DATA + 4, 4 * (size_t)n);
    execute(s, header, body, n);
    std::free(body);
}

// ---- card-address fetch ----

bool rage128_fetch_dwords_cached(rage128_t *s, uint32_t address, uint32_t *out, uint32_t n,
                                 rage128_gart_cache_t *cache)
{
    // Room for the longest chunk, a full page of 1024 dwords.
    uint8_t bytes[4096 + 4];
    while (n) {
        uint32_t o = address & 0x1FFFFFF;
        // Bit 25 clear means VRAM. It is read one dword at a time, so each is checked against the
        // size of VRAM and a run can cross into AGP space.
        if (!(address & 0x2000000)) {
            if ((uint64_t)o + 4 > s->vram_size)
                return false;
            rage128_vram_sync(s, o, 4, false);
            *out++ = le32(s->vram + o);
            address += 4;
            n--;
            continue;
        }
        if (bus_master_off(s))
            return false;
        // At least one dword, so that an address in a page's last three
        // bytes still moves on.
        uint32_t chunk = std::min(n, std::max(1u, (4096 - (address & 0xFFF)) / 4));
        uint32_t guest;
        // With bit 0 set AGP space maps linearly from a base aligned to 4 MB; otherwise each page
        // is looked up in the GART table.
        if (reg(s, AGP_CNTL) & 1) {
            guest = (reg(s, AGP_BASE) & 0xFFC00000) + o;
        } else {
            // The low bit makes every key nonzero, so a zeroed cache cannot match, not even for
            // page 0.
            uint32_t key = (address & 0x1FFF000) | 1, page;
            if (cache && cache->key == key) {
                page = cache->page;
            } else {
                uint8_t e[4];
                // One four-byte entry per 4 KB page: offset 0x3000 uses entry 3, 12 bytes into the
                // table.
                uint32_t at = (reg(s, AGP_CNTL) & 0xFFFFF000) + 4 * (o >> 12);
                if (pci_dma_read(s->device, at, e, 4) != 4)
                    return false;
                page = le32(e) & 0xFFFFF000;
                // The cache remembers a single page and belongs to the caller. An entry changed in
                // host memory is not noticed while its key still matches.
                if (cache)
                    *cache = {key, page};
                log_printf(rage128_log(), 5,
                           "Rage 128 CCE: GART: AGP $%07X -> host $%08X (entry %u)", o,
                           page + (address & 0xFFF), o >> 12);
            }
            guest = page + (address & 0xFFF);
        }
        // A short read fails the whole call, though earlier chunks are already in out; callers
        // must not use the buffer after false.
        if (pci_dma_read(s->device, guest, bytes, 4 * chunk) != 4 * chunk)
            return false;
        for (uint32_t i = 0; i < chunk; i++)
            *out++ = le32(bytes + 4 * i);
        address += 4 * chunk;
        n -= chunk;
    }
    return true;
}

bool rage128_fetch_dwords(rage128_t *s, uint32_t address, uint32_t *out, uint32_t n)
{
    // Without a cache the GART entry is read again for each chunk, so table changes take effect at
    // once.
    return rage128_fetch_dwords_cached(s, address, out, n, nullptr);
}

// ---- ring and indirect buffers ----

void rage128_cce_ring_drain(rage128_t *s)
{
    // A packet may write PM4_WPTR, whose handler calls this function again. The flag turns that
    // inner call away, and the loop below picks up the new pointer itself.
    if (s->cce[DRAIN_RUNNING] || !mode_bus_master(mode(s)) ||
        !(reg(s, PM4_MICRO_CNTL) & 0x40000000))
        return;
    uint32_t cntl = reg(s, PM4_BUFFER_CNTL);
    // The size is a power of two in dwords, as the mask requires: a field of 9 gives 1024 dwords
    // and mask 1023. The shift is done in 64 bits because a field of 31 would overflow 32.
    uint32_t size = (uint32_t)std::min<uint64_t>(2ull << (cntl & 31), 0x800000);
    uint32_t mask = size - 1;
    uint32_t r = reg(s, PM4_RPTR) & mask, w = reg(s, PM4_WPTR) & mask;
    uint64_t total = 0;
    s->cce[DRAIN_RUNNING] = 1;
    uint32_t buffer[kChunk];
    while (r != w) {
        // When the write pointer has wrapped, the tail of the ring is read first. With size 1024,
        // r = 1000 and w = 10, the fetches are 24 and then 10 dwords.
        uint32_t end = w > r ? w : size;
        uint32_t n = std::min(end - r, kChunk);
        uint32_t at = reg(s, PM4_BUFFER_OFFSET) + 4 * r;
        if (!rage128_fetch_dwords(s, at, buffer, n)) {
            log_printf(rage128_log(), 1,
                       "Rage 128 CCE: ring fetch at card address $%08X failed (bus mastering %s) — "
                       "the ring stalls",
                       at, bus_master_off(s) ? "disabled by BUS_CNTL" : "on");
            // r still points at the chunk that failed, so the next drain tries it again.
            break;
        }
        for (uint32_t i = 0; i < n; i++)
            rage128_cce_packet(s, RING_ASSEMBLER, buffer[i]);
        r = (r + n) & mask;
        total += n;
        // Packets that keep moving the write pointer could hold this loop forever; it gives up
        // after more than four times the ring's size.
        if (total > 4ull * size) {
            log_printf(rage128_log(), 1, "Rage 128 CCE: the ring will not drain — stopped");
            break;
        }
        w = reg(s, PM4_WPTR) & mask;
    }
    s->cce[DRAIN_RUNNING] = 0;
    // The register is brought up to date once per drain, after the flag is cleared, and not chunk
    // by chunk.
    reg(s, PM4_RPTR) = r;
    uint32_t writeback = reg(s, PM4_RPTR_ADDR);
    // The host's copy of the read pointer is written only if something was consumed, an address is
    // set, bit 27 does not forbid it and bus mastering is on.
    if (total && writeback && !(cntl & (1u << 27)) && !bus_master_off(s)) {
        uint8_t le[4];
        ckpt_put_le(le, r, 4);
        pci_dma_write(s->device, writeback & ~3u, le, 4);
    }
    log_printf(rage128_log(), 4, "Rage 128 CCE: ring drained %u dwords, RPTR %u", (unsigned)total,
               r);
}

namespace {

void indirect_buffer(rage128_t *s, uint32_t value)
{
    // There is one indirect assembler, and a nested buffer would overwrite the packet being
    // collected in it.
    if (s->cce[INSIDE_INDIRECT]) {
        log_printf(rage128_log(), 1, "Rage 128 CCE: the indirect buffer calls itself — ignored");
        return;
    }
    uint32_t n = value & 0x7FFFFF;
    // Bit 25 is forced on, so indirect buffers are always fetched from AGP space.
    uint32_t address = (reg(s, PM4_IB_OFFSET) & 0x1FFFFFF) | 0x2000000;
    log_printf(rage128_log(), 4, "Rage 128 CCE: indirect buffer, %u dwords at $%08X", n, address);
    s->cce[INSIDE_INDIRECT] = 1;
    // Leftovers from elsewhere must not be joined to the first dword, which has to be a header.
    assembler_clear(s, IB_ASSEMBLER);
    uint32_t buffer[kChunk];
    for (uint32_t done = 0; done < n;) {
        uint32_t k = std::min(n - done, kChunk);
        uint32_t at = address + 4 * done;
        if (!rage128_fetch_dwords(s, at, buffer, k)) {
            log_printf(rage128_log(), 1,
                       "Rage 128 CCE: indirect-buffer fetch at card address $%08X failed", at);
            break;
        }
        for (uint32_t i = 0; i < k; i++)
            rage128_cce_packet(s, IB_ASSEMBLER, buffer[i]);
        done += k;
    }
    // A packet cut off by the end of the buffer is logged and dropped, not continued by the next
    // buffer.
    uint32_t expected = get32(s->cce, IB_ASSEMBLER + ASM_EXPECTED);
    if (expected)
        log_printf(rage128_log(), 2,
                   "Rage 128 CCE: the indirect buffer ends inside a packet (%u of %u dwords)",
                   get32(s->cce, IB_ASSEMBLER + ASM_COUNT), expected);
    assembler_clear(s, IB_ASSEMBLER);
    s->cce[INSIDE_INDIRECT] = 0;
}

}  // namespace

// ---- registers ----

void rage128_cce_write(rage128_t *s, uint32_t offset, uint32_t value, uint32_t mask)
{
    uint32_t &r = reg(s, offset);
    // Bits outside the mask keep their stored value, so narrow writes change only their own part
    // of the register.
    uint32_t v = (r & ~mask) | (value & mask);
    switch (offset) {
    case PM4_FIFO_EVEN:
    case PM4_FIFO_ODD:
        // PIO data shares the ring's assembler and is not stored in the register. Bits outside the
        // mask enter the packet as zero.
        if (mode_pio(mode(s))) {
            rage128_cce_packet(s, RING_ASSEMBLER, value & mask);
        } else if (!(s->cce[WARNED] & 1)) {
            // Logged once, until rage128_cce_clear resets the flag, so a driver that keeps writing
            // does not flood the log.
            s->cce[WARNED] |= 1;
            log_printf(rage128_log(), 1, "Rage 128 CCE: PIO FIFO write in PM4 mode %u — dropped",
                       mode(s));
        }
        return;
    case PM4_BUFFER_CNTL:
        if (v >> 28 != r >> 28)
            log_printf(rage128_log(), 2,
                       "Rage 128 CCE: PM4_BUFFER_CNTL mode %u (%s), ring %u dwords", v >> 28,
                       mode_name(v >> 28), (unsigned)(2ull << (v & 31)));
        r = v;
        return;
    case PM4_WPTR:
    case PM4_MICRO_CNTL:
        // The value must be stored first, because the drain reads both the pointer and the enable
        // bit back from the registers.
        r = v;
        rage128_cce_ring_drain(s);
        return;
    case PM4_IB_SIZE:
        // Writing the size starts the buffer at once, so PM4_IB_OFFSET has to be set beforehand.
        r = v;
        indirect_buffer(s, v);
        return;
    case PM4_MICRO_WADDR:
        r = v;
        put32(s->cce, MICRO_WADDR, v & 0xFF);
        return;
    case PM4_MICRO_RADDR:
        r = v;
        put32(s->cce, MICRO_RADDR, v & 0xFF);
        return;
    case PM4_MICRO_DATAH:
        r = v;
        // The high word leaves the write address alone; the low word that follows completes the
        // entry and advances it.
        microcode_entry(s, get32(s->cce, MICRO_WADDR), 0, v);
        return;
    case PM4_MICRO_DATAL: {
        r = v;
        uint32_t at = get32(s->cce, MICRO_WADDR);
        microcode_entry(s, at, 1, v);
        at = (at + 1) & 0xFF;
        put32(s->cce, MICRO_WADDR, at);
        // Wrapping from entry 255 to 0 is taken as the end of the upload. An upload that stops
        // earlier leaves the state as it was.
        if (at == 0)
            microcode_identify(s);
        return;
    }
    default:
        r = v;
        return;
    }
}

uint32_t rage128_cce_read(rage128_t *s, uint32_t offset, bool peek)
{
    static constexpr uint8_t kFree[16] = {192, 192, 192, 128, 128, 64,  64,  64,
                                          64,  192, 192, 192, 192, 192, 192, 64};
    switch (offset) {
    case PM4_FIFO_STAT:
        // Packets run as soon as their last dword arrives, so the reported space depends on the
        // mode alone and not on any fill level.
        return kFree[mode(s)];
    case PM4_MICRO_WADDR:
        return get32(s->cce, MICRO_WADDR);
    case PM4_MICRO_RADDR:
        return get32(s->cce, MICRO_RADDR);
    case PM4_MICRO_DATAH:
        return microcode_word(s, get32(s->cce, MICRO_RADDR), 0);
    case PM4_MICRO_DATAL: {
        uint32_t at = get32(s->cce, MICRO_RADDR);
        // Reading the low word advances the read address, so the high word must be read first. A
        // peek returns the same word without the advance.
        if (!peek)
            put32(s->cce, MICRO_RADDR, (at + 1) & 0xFF);
        return microcode_word(s, at, 1);
    }
    case PM4_BUFFER_ADDR: {
        // For a field of 31 the size truncates to 0 and the mask becomes all ones. The result is
        // the card address of the read pointer: RPTR 5 lies 20 bytes past the ring's start.
        uint32_t ring = (uint32_t)(2ull << (reg(s, PM4_BUFFER_CNTL) & 31)) - 1;
        return (ring & reg(s, PM4_RPTR)) * 4 + reg(s, PM4_BUFFER_OFFSET);
    }
    default:
        return reg(s, offset);
    }
}

void rage128_soft_reset_gui(rage128_t *s)
{
    // The check comes before the clearing, which would erase what it looks for. Registers,
    // microcode and the packet count survive this reset.
    if (get32(s->cce, RING_ASSEMBLER + ASM_EXPECTED) ||
        get32(s->cce, IB_ASSEMBLER + ASM_EXPECTED) || rage128_hostdata_pending(s))
        log_printf(rage128_log(), 2,
                   "Rage 128 CCE: SOFT_RESET_GUI drops a packet or host-data operation in flight");
    assembler_clear(s, RING_ASSEMBLER);
    assembler_clear(s, IB_ASSEMBLER);
    rage128_hostdata_cancel(s);
}

void rage128_cce_clear(rage128_t *s)
{
    // Unlike the soft reset, this also wipes the microcode image and its state, the packet count
    // and the once-only warning flag.
    std::memset(s->cce, 0, sizeof s->cce);
}

bool rage128_cce_restorable(const rage128_t *s)
{
    // A checkpoint's block is trusted only as far as its indexes stay in it.
    if (get32(s->cce, MICRO_WADDR) > 0xFF || get32(s->cce, MICRO_RADDR) > 0xFF)
        return false;
    for (size_t assembler : {size_t(RING_ASSEMBLER), size_t(IB_ASSEMBLER)}) {
        uint32_t expected = get32(s->cce + assembler, ASM_EXPECTED);
        // The expected length must fit the data area, and the count must be below it, since the
        // next dword is stored at index count before any comparison. With nothing expected the
        // count does not matter, as the next header resets it.
        if (expected && (expected > (ASM_SIZE - ASM_DATA) / 4 ||
                         get32(s->cce + assembler, ASM_COUNT) >= expected))
            return false;
    }
    return true;
}

const char *rage128_microcode_state_name(const rage128_t *s)
{
    switch (s->cce[MICRO_STATE]) {
    case 1:
        return "known";
    case 2:
        return "unknown";
    default:
        return "none";
    }
}

uint64_t rage128_cce_packets(const rage128_t *s)
{
    return get64(s->cce, PACKETS);
}

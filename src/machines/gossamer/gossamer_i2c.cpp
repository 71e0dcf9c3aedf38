// The I2C bus Cuda carries on the Gossamer board: the SPD EEPROMs of the
// three DIMM sockets (and the RAM split that fills them), the board's own
// EEPROM at $53 and the TDA7433 audio processor.
#include <cmath>
#include <cstring>

#include "core/config/machine_model.h"
#include "core/object/log.h"
#include "core/system.h"
#include "machines/gossamer/gossamer_board.h"

namespace {

// Turns the RAM size into a DIMM layout and EEPROM images once, then answers Cuda's transfers from
// that state. Writing an EEPROM only moves the shared pointer, from which a later read without a
// sub-address starts. TDA7433 writes are merely stored and take effect when AWACS calls the volume
// hook. gossamer_spd_init must run before any transfer, since an EEPROM answers only if its DIMM
// is in the layout.
log_category_t *i2c_log()
{
    static log_category_t *cat = log_category_get("i2c");
    return cat;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

// The size is that of the whole DIMM and must equal sides times the side_bytes that set_kind
// computes.
struct dimm_kind_t {
    uint32_t mb;
    uint8_t sides, rows, cols;
};
// Largest first, because the layout takes the first kind that fits.
constexpr dimm_kind_t kKinds[] = {
    {256, 2, 12, 10}, {128, 2, 12, 9}, {64, 1, 12, 9}, {32, 1, 12, 8}};
constexpr uint8_t kEeprom53 = 3;
constexpr uint8_t kTda7433 = 0x8A;

void set_kind(gossamer_dimm_t *d, const dimm_kind_t &k)
{
    d->sides = k.sides;
    d->row_bits = k.rows;
    d->col_bits = k.cols;
    // Ten column bits give 128 MB a side, nine give 64 MB. Rows do not enter, so this holds only
    // while every kind has 12.
    d->side_bytes = 0x20000u << k.cols;
}

void fill_spd(uint8_t *spd, const gossamer_dimm_t &d)
{
    std::memset(spd, 0, 128);
    std::memset(spd + 128, 0xFF, 128);
    static constexpr uint8_t kFixed[] = {0x80, 0x08, 0x04, 0,    0,    0,    0x40, 0x00, 0x01,
                                         0xA0, 0x60, 0x00, 0x80, 0x08, 0x00, 0x01, 0x8F, 0x04,
                                         0x06, 0x01, 0x01, 0x00, 0x0E, 0xA0, 0x60, 0x00, 0x00,
                                         0x14, 0x10, 0x14, 0x32, 0,    0x20, 0x10, 0x20, 0x10};
    std::memcpy(spd, kFixed, sizeof kFixed);
    spd[3] = d.row_bits;
    spd[4] = d.col_bits;
    spd[5] = d.sides;
    uint32_t mb = d.side_bytes >> 20;
    // The side's size in units of 4 MB, so 128 MB gives 32. A size that is no power of two from 4
    // to 512 gives 0.
    spd[31] = (mb >= 4 && mb <= 512 && !(mb & (mb - 1))) ? (uint8_t)(mb / 4) : 0;
    spd[62] = 0x12;
    uint8_t sum = 0;
    // The checksum covers bytes 0 to 62 modulo 256, so they must be final before this loop.
    for (int i = 0; i < 63; i++)
        sum = (uint8_t)(sum + spd[i]);
    spd[63] = sum;
    std::memcpy(spd + 73, "TQ-SDRAM-PC66", 13);
}

// The EEPROM an address byte selects; -1 for none.
int select_eeprom(const gossamer_t *b, uint8_t address)
{
    if (address >= 0xA0 && address <= 0xA5) {
        // Bit 0 is the transfer direction and is shifted out: $A2 and $A3 both select DIMM 1. An
        // empty socket does not acknowledge.
        int dimm = (address >> 1) & 3;
        return b->dimms[dimm].sides ? dimm : -1;
    }
    if ((address & 0xFE) == 0xA6 && b->i2c.eeprom53_present)
        return kEeprom53;
    return -1;
}

}  // namespace

void gossamer_dimm_layout(uint32_t ram_bytes, gossamer_dimm_t dimms[GOSSAMER_DIMMS])
{
    std::memset(dimms, 0, sizeof(gossamer_dimm_t) * GOSSAMER_DIMMS);
    uint32_t m = ram_bytes >> 20;
    const uint32_t total = m;
    if (!m)
        return;
    // The first DIMM may leave at most 512 MB, what two 256 MB DIMMs can hold. For 448 MB it takes
    // 256, the second 128 and the third 64.
    for (const dimm_kind_t &k : kKinds)
        if (m >= k.mb && m - k.mb <= 512) {
            set_kind(&dimms[0], k);
            m -= k.mb;
            break;
        }
    // The rest after this one must fit a single DIMM of up to 256 MB.
    if (m > 0)
        for (const dimm_kind_t &k : kKinds)
            if (k.mb <= m && m <= k.mb + 256) {
                set_kind(&dimms[1], k);
                m -= k.mb;
                break;
            }
    // The last socket needs an exact match; 48 MB, for example, ends with 16 MB left over.
    if (m > 0)
        for (const dimm_kind_t &k : kKinds)
            if (k.mb == m) {
                set_kind(&dimms[2], k);
                m = 0;
                break;
            }
    if (m)
        log_printf(i2c_log(), 0,
                   "RAM size %u MB does not decompose into three SDRAM DIMMs; %u MB is not "
                   "presented",
                   total, m);
}

void gossamer_spd_init(config_t *machine)
{
    gossamer_t *b = gossamer_board(machine);
    if (!b)
        return;
    gossamer_dimm_layout(memory_ram_size(machine->memory), b->dimms);
    b->i2c = {};
    for (int i = 0; i < GOSSAMER_DIMMS; i++) {
        const gossamer_dimm_t &d = b->dimms[i];
        if (d.sides)
            fill_spd(b->i2c.eeprom[i], d);
        log_printf(i2c_log(), 2, "DIMM %u: %u side(s) of %u MB (rows %u cols %u)", i, d.sides,
                   d.side_bytes >> 20, d.row_bits, d.col_bits);
    }
    // A value of $20 makes the base gain in tda7433_volume_hook 0 dB.
    b->i2c.tda[1] = 0x20;
    b->i2c.tda[2] = 0xFF;
    uint8_t *e53 = b->i2c.eeprom[kEeprom53];
    std::memset(e53, 0xFF, 256);
    const gossamer_board_desc_t *desc = gossamer_desc(machine);
    if (desc && desc->eeprom53) {
        std::memset(e53, 0, 32);
        std::memcpy(e53, desc->eeprom53, 16);
        b->i2c.eeprom53_present = 1;
    }
}

int gossamer_i2c_read(void *user, uint8_t address, bool has_sub, uint8_t sub, uint8_t *buffer,
                      int length)
{
    gossamer_t *b = gossamer_board(machine_of(user));
    int which = b ? select_eeprom(b, address) : -1;
    if (which < 0) {
        log_printf(i2c_log(), 3, "read $%02X: no device (NAK)", address);
        return -1;
    }
    // The sub-address stays set for later reads, and reading does not advance it.
    if (has_sub)
        b->i2c.pointer = sub;
    int n = length < 256 ? (length > 0 ? length : 0) : 256;
    const uint8_t *image = b->i2c.eeprom[which];
    // Wraps within the 256 bytes: four bytes from $FE come from $FE, $FF, $00 and $01.
    for (int i = 0; i < n; i++)
        buffer[i] = image[(b->i2c.pointer + i) & 0xFF];
    auto shown = [&](int i) { return i < n ? buffer[i] : 0; };
    log_printf(i2c_log(), 3, "read $%02X sub $%02X -> $%02X $%02X $%02X $%02X", address,
               b->i2c.pointer, shown(0), shown(1), shown(2), shown(3));
    return n;
}

bool gossamer_i2c_write(void *user, uint8_t address, const uint8_t *bytes, int count)
{
    gossamer_t *b = gossamer_board(machine_of(user));
    if (!b)
        return false;
    if ((address & 0xFE) == kTda7433) {
        if (count < 2) {
            log_printf(i2c_log(), 3, "TDA7433 write (%d bytes)", count);
        } else {
            // Only the first data byte is stored; the register number is taken modulo 8.
            b->i2c.tda[bytes[0] & 7] = bytes[1];
            log_printf(i2c_log(), 3, "TDA7433 reg %u = $%02X%s", bytes[0] & 7, bytes[1],
                       count == 2 ? "" : " (+more)");
        }
        return true;
    }
    if (select_eeprom(b, address) >= 0) {
        // The first byte sets the pointer; data bytes after it are acknowledged but dropped.
        if (count > 0)
            b->i2c.pointer = bytes[0];
        log_printf(i2c_log(), 2, "write $%02X sub $%02X (%d data bytes ignored: write-protected)",
                   address, count > 0 ? bytes[0] : 0, count > 0 ? count - 1 : 0);
        return true;
    }
    log_printf(i2c_log(), 3, "write $%02X: no device (NAK)", address);
    return false;
}

void tda7433_volume_hook(void *user, uint32_t *left, uint32_t *right, bool *muted)
{
    gossamer_t *b = gossamer_board(machine_of(user));
    if (!b)
        return;
    const uint8_t *r = b->i2c.tda;
    // Muting both sides, registers 3 and 5, counts as a full mute, and the gains are then left
    // alone.
    if ((r[0] & 3) == 3 || ((r[3] & 0x20) && (r[5] & 0x20))) {
        *muted = true;
        return;
    }
    if (*muted)
        return;
    // The base is in decibels, and each step of a side's low five bits takes off 1.5. With a base
    // of 0 and 4 steps, a gain of 256 becomes 128.
    double base = 32.0 - (r[1] & 0x7F);
    auto factor = [base](uint8_t reg) {
        return (reg & 0x20) ? 0.0 : std::pow(10.0, (base - 1.5 * (reg & 0x1F)) / 20.0);
    };
    *left = (uint32_t)(*left * factor(r[3]) + 0.5);
    *right = (uint32_t)(*right * factor(r[5]) + 0.5);
}

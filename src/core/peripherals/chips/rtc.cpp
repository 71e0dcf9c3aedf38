/*
 * Keeps a seconds counter and 256 bytes of PRAM and answers the guest's bit-serial commands. Bits
 * enter through rtc_set_lines, which shifts them in on rising clock edges; a full unit goes to
 * unit_received, which stores data, waits for more, or loads an answer that later edges shift out.
 * A periodic scheduler event advances the counter and pulses the VIA. Guest-visible state sits in
 * regs, which is saved and restored as one block. Attach the VIA before any serial traffic, since
 * the data line goes out through it.
 */
#include "core/peripherals/chips/rtc.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/checkpoint.h"
#include "core/checkpoint_record.h"
#include "core/config/machine_model.h"
#include "core/object/log.h"
#include "core/peripherals/chips/rtc_internal.h"
#include "core/peripherals/chips/via.h"
#include "core/scheduler/scheduler.h"

namespace {

constexpr const char *kBlockType = "rtc_t";
constexpr uint64_t kSecondNs = 1000000000ull;

log_category_t *rtc_log(void)
{
    static log_category_t *cat = log_category_get("rtc");
    return cat;
}

#define RTC_LOG(level, ...)                                                                        \
    do {                                                                                           \
        if (log_level(rtc_log()) >= (level))                                                       \
            log_printf(rtc_log(), (level), __VA_ARGS__);                                           \
    } while (0)

// The host's local wall time as Mac-epoch seconds.
uint32_t host_local_seconds(void)
{
    time_t now = std::time(nullptr);
    struct tm local = {};
    // If the local time cannot be worked out the offset is 0, and the clock starts at UTC.
    long offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    // The sum is made in 64 bits and then cut to 32. Unix time 0 in a zone one hour ahead gives
    // 3600 + 2082844800 = 2082848400.
    return (uint32_t)((int64_t)now + offset + RTC_MAC_EPOCH_OFFSET);
}

void one_second_interrupt(void *owner, uint64_t)
{
    rtc_t *rtc = static_cast<rtc_t *>(owner);
    // Unsigned, so the counter wraps from 0xFFFFFFFF to 0.
    rtc->regs.seconds++;
    RTC_LOG(1, "one_second_interrupt: seconds=%u", rtc->regs.seconds);
    if (rtc->via) {
        // Low and then high within one event: the VIA gets both edges and the line rests high
        // until the next second.
        via_set_control_line(rtc->via, 0, 1, 0);
        via_set_control_line(rtc->via, 0, 1, 1);
    }
}

void set_data_line(rtc_t *rtc, int level)
{
    via_set_input_pin(rtc->via, 1, 0, level);
}

// Back to waiting for the 8 bits of a command. last_clock is left alone, because the clock line
// itself has not moved and the next edge must still be judged against its real level.
void serial_idle(rtc_t *rtc)
{
    rtc_regs_t &r = rtc->regs;
    r.pending = 0;
    r.bits_to_send = 0;
    r.bits_to_receive = 8;
    r.shift = 0;
}

// ---- One-byte commands --------------------------------------------------------

enum command_target_t {
    TARGET_SECONDS,
    TARGET_TEST,
    TARGET_WRITE_PROTECT,
    TARGET_PRAM,
    TARGET_NONE
};

struct command_decode_t {
    command_target_t target;
    int index;  // seconds byte or XPRAM address
};

// Bit 7, the read flag, plays no part in the target, so a read and a write of the same register
// decode alike. Example: 0x8D & 0x63 is 0x01, and bits 2-3 are 3, which selects the top byte of
// the seconds. 0xA5 falls in the 0x20 group with bits 2-3 equal to 1, which selects PRAM 0x09.
command_decode_t decode(uint8_t command)
{
    uint8_t c = command & 0x7F;
    int r = command >> 2;
    if ((command & 0x63) == 0x01)
        return {TARGET_SECONDS, r & 3};
    if (c == 0x31)
        return {TARGET_TEST, 0};
    if (c == 0x35)
        return {TARGET_WRITE_PROTECT, 0};
    if ((c & 0x70) == 0x20)
        return {TARGET_PRAM, 0x08 + (r & 3)};
    // Sixteen addresses from bits 2-5: 0x41 selects 0x10 and 0x7D selects 0x1F.
    if (c & 0x40)
        return {TARGET_PRAM, 0x10 + (r & 0xF)};
    return {TARGET_NONE, 0};
}

uint8_t read_command(rtc_t *rtc, uint8_t command)
{
    command_decode_t d = decode(command);
    switch (d.target) {
    case TARGET_SECONDS:
        return (uint8_t)(rtc->regs.seconds >> (8 * d.index));
    case TARGET_TEST:
        RTC_LOG(2, "Unexpected read from write-only TEST register");
        return 0;
    case TARGET_WRITE_PROTECT:
        RTC_LOG(2, "Unexpected read from write-only WRITE_PROTECT register");
        return 0;
    case TARGET_PRAM:
        return rtc->regs.pram[d.index];
    default:
        RTC_LOG(1, "Unknown read command: 0x%02X", command);
        return 0;
    }
}

void write_command(rtc_t *rtc, uint8_t command, uint8_t data)
{
    command_decode_t d = decode(command);
    // The protect register stays writable, or a guest could never lift the protection through this
    // interface.
    if (rtc->regs.write_protect && d.target != TARGET_WRITE_PROTECT) {
        RTC_LOG(2, "Write attempt while write-protected: cmd=0x%02X data=0x%02X", command, data);
        return;
    }
    switch (d.target) {
    case TARGET_SECONDS: {
        uint32_t shift = 8 * (uint32_t)d.index;
        // Replaces one byte and keeps the other three: 0x11223344 with index 1 and data 0xAA
        // becomes 0x1122AA44.
        rtc->regs.seconds = (rtc->regs.seconds & ~(0xFFu << shift)) | (uint32_t)data << shift;
        return;
    }
    case TARGET_TEST:
        RTC_LOG(3, "Write to TEST register: value=0x%02X", data);
        return;
    case TARGET_WRITE_PROTECT:
        // Bit 7 alone decides: 0x80 protects, 0x55 does not.
        rtc->regs.write_protect = data >> 7;
        RTC_LOG(3, "Write protection %s", rtc->regs.write_protect ? "enabled" : "disabled");
        return;
    case TARGET_PRAM:
        rtc->regs.pram[d.index] = data;
        return;
    default:
        RTC_LOG(1, "Unknown write command: 0x%02X data=0x%02X", command, data);
        return;
    }
}

// Matches 0x38-0x3F for writes and 0xB8-0xBF for reads. decode has no target for these values, so
// they must be told apart before it is called.
bool is_extended(uint8_t command)
{
    return (command & 0x78) == 0x38;
}

int extended_address(uint8_t command, uint8_t address_byte)
{
    // The command's low three bits are the top of the address, and bits 2-6 of the second byte are
    // the rest. 0xBB followed by 0x58 gives 0x60 | 0x16 = 0x76. The result cannot exceed 0xFF, so
    // it stays inside pram.
    return ((command & 7) << 5) | ((address_byte >> 2) & 0x1F);
}

// Relies on bits_to_receive having just counted down to 0; that is what makes rtc_set_lines take
// its sending branch on the next rising edge.
void start_answer(rtc_t *rtc, uint8_t byte)
{
    rtc->regs.shift = byte;
    rtc->regs.bits_to_send = 8;
}

// A whole unit (command, address or data) has arrived in the shift register.
void unit_received(rtc_t *rtc)
{
    rtc_regs_t &r = rtc->regs;
    uint8_t pending = r.pending;
    if (!pending) {
        uint8_t c = (uint8_t)r.shift;
        // A plain read is complete after its command byte. Everything else needs at least one more
        // byte and is kept in pending.
        if ((c & 0x80) && !is_extended(c)) {
            start_answer(rtc, read_command(rtc, c));
            return;
        }
        r.pending = c;
        // An extended write collects address and data as one 16-bit unit, while an extended read
        // needs its address byte and a plain write its data byte.
        r.bits_to_receive = (!(c & 0x80) && is_extended(c)) ? 16 : 8;
        r.shift = 0;
        return;
    }
    r.pending = 0;
    if (is_extended(pending)) {
        bool read = pending & 0x80;
        // In an extended write the address arrived first and sits in the high byte: 0x3B, 0x58,
        // 0x12 leaves shift at 0x5812, which stores 0x12 at 0x76.
        uint8_t a = (uint8_t)(read ? r.shift : r.shift >> 8);
        int address = extended_address(pending, a);
        if (read) {
            RTC_LOG(3, "Extended read: cmd1=0x%02X cmd2=0x%02X addr=0x%02X", pending, a, address);
            RTC_LOG(3, "Extended PRAM read: addr=0x%02X value=0x%02X", address, r.pram[address]);
            start_answer(rtc, r.pram[address]);
            return;
        }
        uint8_t value = (uint8_t)r.shift;
        if (r.write_protect)
            RTC_LOG(1, "Extended write refused while write-protected: addr=0x%02X value=0x%02X",
                    address, value);
        else {
            r.pram[address] = value;
            RTC_LOG(3, "Extended write: cmd1=0x%02X cmd2=0x%02X addr=0x%02X value=0x%02X", pending,
                    a, address, value);
        }
    } else {
        // Plain reads were answered at once, so a plain command still pending here is a write.
        write_command(rtc, pending, (uint8_t)r.shift);
    }
    // Ready for another command without a deselect in between. The read paths return earlier,
    // because their answer must still go out.
    r.bits_to_receive = 8;
    r.shift = 0;
}

}  // namespace

// ---- Life cycle -------------------------------------------------------------------

rtc_t *rtc_init(scheduler_t *scheduler, checkpoint_t *stream, const rtc_pram_defaults_t *defaults)
{
    rtc_t *rtc = static_cast<rtc_t *>(std::calloc(1, sizeof(rtc_t)));
    if (!rtc) {
        RTC_LOG(0, "Error: out of memory constructing the RTC");
        return nullptr;
    }
    rtc->scheduler = scheduler;
    rtc->defaults = defaults;
    // Defaults and host time are filled in before the stream is looked at, so a restored block
    // replaces them.
    rtc_pram_fill_defaults(rtc->regs.pram, defaults);
    rtc->regs.seconds = host_local_seconds();
    rtc->regs.bits_to_receive = 8;
    RTC_LOG(1, "rtc_init: seconds=%u", rtc->regs.seconds);
    scheduler_register_event_type(scheduler, "rtc", rtc, "one_second", one_second_interrupt);
    if (stream) {
        // The bit counts walk the 16-bit shift register.
        auto fits = [](const rtc_regs_t &saved) {
            // 8 and 16 are the largest counts that start_answer and unit_received ever set.
            if (saved.bits_to_send >= 0 && saved.bits_to_send <= 8 && saved.bits_to_receive >= 0 &&
                saved.bits_to_receive <= 16)
                return true;
            RTC_LOG(0,
                    "Error: RTC checkpoint holds %d bits to send and %d to receive; refusing "
                    "the restore",
                    saved.bits_to_send, saved.bits_to_receive);
            return false;
        };
        if (ckpt_restore_record(stream, &rtc->regs, sizeof rtc->regs, kBlockType, fits, __FILE__,
                                __LINE__))
            RTC_LOG(1, "rtc_init: restored from checkpoint");
    } else {
        // A new clock starts its own periodic event; with a stream nothing is scheduled here.
        scheduler_schedule(scheduler, one_second_interrupt, rtc, 0, 0, kSecondNs, true);
        RTC_LOG(1, "rtc_init: scheduled one-second interrupt");
    }
    rtc_node_create(rtc);
    return rtc;
}

void rtc_reset(rtc_t *rtc)
{
    if (!rtc)
        return;
    serial_idle(rtc);
    // If the clock line is already high at the next rtc_set_lines call, that call counts as a
    // rising edge.
    rtc->regs.last_clock = 0;
    set_data_line(rtc, 1);
}

void rtc_delete(rtc_t *rtc)
{
    if (!rtc)
        return;
    // Done before the memory goes, so that no later event is delivered to a freed clock. The nodes
    // hold the same pointer and are freed before it too.
    scheduler_forget_source(rtc->scheduler, rtc);
    RTC_LOG(1, "rtc_delete: freeing rtc seconds=%u", rtc->regs.seconds);
    rtc_node_free(rtc);
    std::free(rtc);
}

void rtc_checkpoint_save(rtc_t *rtc, checkpoint_t *stream)
{
    if (rtc)
        ckpt_write(stream, &rtc->regs, sizeof rtc->regs, kBlockType, __FILE__, __LINE__);
}

// ---- Serial protocol ---------------------------------------------------------------

void rtc_attach_via(rtc_t *rtc, via_t *via)
{
    if (rtc)
        rtc->via = via;
}

void rtc_set_lines(rtc_t *rtc, uint8_t port_b)
{
    if (!rtc)
        return;
    rtc_regs_t &r = rtc->regs;
    uint8_t clock = (port_b >> 1) & 1;
    bool deselected = port_b & 0x04;
    // Deselecting abandons a command half way through, whether or not the
    // clock moves while /enable is high.
    if (deselected)
        serial_idle(rtc);
    if (clock == r.last_clock)
        return;
    // Recorded for falling edges and while deselected as well; otherwise a later call would see an
    // edge that did not happen.
    r.last_clock = clock;
    if (!clock || deselected)
        return;
    if (r.bits_to_receive > 0) {
        // Most significant bit first: 1,0,0,0,1,1,0,1 builds the command 0x8D.
        r.shift = (uint16_t)(r.shift << 1 | (port_b & 1));
        if (--r.bits_to_receive == 0)
            unit_received(rtc);
        return;
    }
    // The answer also leaves from bit 7 downwards, one bit per rising edge, starting with the edge
    // after the one that completed the request.
    set_data_line(rtc, (r.shift >> 7) & 1);
    if (--r.bits_to_send > 0) {
        r.shift = (uint16_t)(r.shift << 1);
        return;
    }
    // After the eighth bit the interface waits for a new command, and the data line keeps the last
    // bit sent.
    r.pending = 0;
    r.bits_to_receive = 8;
    r.shift = 0;
}

// ---- Time and PRAM ----------------------------------------------------------------

uint32_t rtc_get_seconds(const rtc_t *rtc)
{
    return rtc ? rtc->regs.seconds : 0;
}

void rtc_set_seconds(rtc_t *rtc, uint32_t seconds)
{
    if (!rtc)
        return;
    // Not subject to write protection, unlike the serial seconds commands.
    rtc->regs.seconds = seconds;
    RTC_LOG(1, "rtc_set_seconds: seconds=%u", seconds);
}

bool rtc_write_protected(const rtc_t *rtc)
{
    return rtc && rtc->regs.write_protect;
}

uint8_t rtc_pram_read(const rtc_t *rtc, int address)
{
    // The mask wraps any address into the array: 0x100 reads byte 0 and -1 reads byte 0xFF.
    return rtc ? rtc->regs.pram[address & 0xFF] : 0;
}

bool rtc_pram_write(rtc_t *rtc, int address, uint8_t value)
{
    if (!rtc)
        return false;
    if (rtc->regs.write_protect) {
        RTC_LOG(1, "PRAM write refused while write-protected: addr=0x%02X value=0x%02X",
                address & 0xFF, value);
        return false;
    }
    rtc->regs.pram[address & 0xFF] = value;
    return true;
}

void rtc_pram_reset(rtc_t *rtc)
{
    if (!rtc)
        return;
    // Cleared first because the defaults cover just some of the bytes. Without defaults PRAM stays
    // all zero. The protect bit is neither checked nor changed.
    std::memset(rtc->regs.pram, 0, sizeof rtc->regs.pram);
    rtc_pram_fill_defaults(rtc->regs.pram, rtc->defaults);
    RTC_LOG(1, "PRAM reset to its defaults");
}

void rtc_pram_fill_defaults(uint8_t *image, const rtc_pram_defaults_t *d)
{
    if (!image || !d)
        return;
    for (int i = 0; i < 4; i++)
        image[0x0C + i] = (uint8_t)(d->signature >> (24 - 8 * i));
    if (d->xpram)
        std::memcpy(image + 0x76, d->xpram, 20);
    image[0x8A] = (uint8_t)(d->flags_a | d->flags_b);
    // Entries are address, then value, and pair_count counts pairs. They run after the fixed
    // fields, so a pair can override one of them.
    for (int i = 0; d->pairs && i < d->pair_count; i++)
        image[d->pairs[2 * i]] = d->pairs[2 * i + 1];
    // Comes last and uses OR, so bit 7 is set whatever a pair wrote to 0x01, and the other bits of
    // that byte survive.
    image[0x01] |= 0x80;
}

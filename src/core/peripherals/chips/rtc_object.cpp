// The `rtc` node (time and write protection) and its `pram` child (the
// byte-store methods over the 256 PRAM bytes, the validity token and the
// startup device).

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/config/machine_model.h"
#include "core/config/machine_node.h"
#include "core/object/object.h"
#include "core/peripherals/chips/bytestore.h"
#include "core/peripherals/chips/rtc_internal.h"

namespace {

// The token method_validate stamps when the model's defaults give no signature.
constexpr uint32_t kNuMc = 0x4E754D63;
// 0xFFFFFFFF - 2082844800: one second more would overflow the 32-bit counter once the epoch offset
// is added.
constexpr uint64_t kLastUnixSecond = 2212122495ull;  // Mac-epoch $FFFFFFFF
constexpr const char *kUnavailable = "rtc not available";

// Both the rtc node and its pram child carry the same rtc_t as data, so this works for either.
rtc_t *node_rtc(const obj_node_t *node)
{
    return static_cast<rtc_t *>(obj_data(node));
}

// ---- `rtc` ---------------------------------------------------------------------

void get_time(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(4, rtc_get_seconds(node_rtc(node)));
}

// A complete decimal integer (optionally signed).
bool is_decimal_integer(const char *text)
{
    // Steps over one sign at most. An empty text, or a sign with nothing after it, is refused by
    // the check that follows.
    const char *p = text + (*text == '-' || *text == '+');
    if (!*p)
        return false;
    for (; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// Its value as Unix seconds; negative numbers and numbers beyond 64 bits
// come out as the largest value, which the range check refuses.
uint64_t unix_integer(const char *text)
{
    if (*text == '-')
        return UINT64_MAX;
    // strtoull reports overflow through errno but never clears it, so a stale ERANGE would
    // otherwise turn a good number into the largest value.
    errno = 0;
    unsigned long long v = std::strtoull(text, nullptr, 10);
    return errno == ERANGE ? UINT64_MAX : (uint64_t)v;
}

// Unix seconds from "%Y-%m-%dT%H:%M:%S" in UTC; false when it does not parse.
bool parse_utc_text(const char *text, int64_t *out)
{
    struct tm t = {};
    const char *end = strptime(text, "%Y-%m-%dT%H:%M:%S", &t);
    // The whole text must be used up: "2000-01-01T00:00:00Z" is refused because of the trailing Z.
    if (!end || *end)
        return false;
    *out = (int64_t)timegm(&t);
    return true;
}

// Text is taken as Unix time and shifted to the Mac epoch, while numbers are taken as Mac seconds
// already. The text "0" thus sets 2082844800, and the number 0 sets 0. Errors clear ok instead of
// returning, so that each path reaches the value_free at the end and a bad value leaves the clock
// unchanged.
void set_time(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    rtc_t *rtc = node_rtc(node);
    uint32_t seconds = 0;
    bool ok = true;
    if (!rtc) {
        *out = val_error("%s", kUnavailable);
        ok = false;
    } else if (value.kind == VK_STRING) {
        uint64_t unix_seconds = 0;
        int64_t parsed = 0;
        // Integers are tried first; any other text has to be a complete date within the counter's
        // range, so dates before 1970 are refused.
        if (is_decimal_integer(value.s)) {
            unix_seconds = unix_integer(value.s);
            if (unix_seconds > kLastUnixSecond) {
                *out = val_error("rtc.time: epoch out of range (0 \u2264 unix < 2040)");
                ok = false;
            }
        } else if (parse_utc_text(value.s, &parsed) && parsed >= 0 &&
                   (uint64_t)parsed <= kLastUnixSecond) {
            unix_seconds = (uint64_t)parsed;
        } else {
            *out = val_error("rtc.time: expected unix-epoch integer or YYYY-MM-DDTHH:MM:SS");
            ok = false;
        }
        // Also runs after an error, when ok keeps the result from being used. At the upper limit
        // the sum is exactly 0xFFFFFFFF.
        seconds = (uint32_t)(unix_seconds + RTC_MAC_EPOCH_OFFSET);
    } else if (value.kind == VK_INT) {
        // Keeps the low 32 bits, without a range check.
        seconds = (uint32_t)value.i;
    } else {
        bool numeric = false;
        seconds = (uint32_t)value_to_uint(&value, &numeric);
        if (!numeric) {
            *out = val_error("rtc.time: value is not numeric");
            ok = false;
        }
    }
    if (ok)
        rtc_set_seconds(rtc, seconds);
    value_free(&value);
}

void get_read_only(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_bool(rtc_write_protected(node_rtc(node)));
}

constexpr obj_member_t rtc_members[] = {
    {.kind = OBJ_MEMBER_ATTR,
     .name = "time",
     .doc = "Mac-epoch seconds (1904-based); writable",
     // Untyped: a text (Unix seconds or a UTC date) reaches the setter as typed.
     .value_kind = VK_NONE,
     .value_flags = OBJ_ARG_POLY,
     .getter = get_time,
     .setter = set_time},
    obj_attr("read_only", "Write-protect bit", VK_BOOL, 1, get_read_only),
};

const obj_class_t rtc_class = {
    .name = "rtc",
    .members = rtc_members,
    .count = sizeof rtc_members / sizeof rtc_members[0],
    .doc = "The real-time clock: its time and write-protect bit",
};

// ---- `pram` ----------------------------------------------------------------------

uint8_t *pram_buffer(obj_node_t *node)
{
    rtc_t *rtc = node_rtc(node);
    // Hands out the live array, not a copy.
    return rtc ? rtc->regs.pram : nullptr;
}

bool pram_write_byte(obj_node_t *node, size_t offset, uint8_t byte)
{
    // Goes through rtc_pram_write instead of the buffer, so that write protection holds for the
    // byte-store methods; false means the byte was not stored.
    return rtc_pram_write(node_rtc(node), (int)offset, byte);
}

// Used as a template argument in pram_members, so it has to stay a compile-time constant with
// static storage.
constexpr bytestore_desc_t kPramStore = {
    .buffer = pram_buffer,
    .write_byte = pram_write_byte,
    .size = RTC_PRAM_SIZE,
    .name = "rtc.pram",
    .unavailable = kUnavailable,
};

void method_validate(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    rtc_t *rtc = node_rtc(node);
    if (!rtc) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    // A signature of 0 counts as none and selects the fallback.
    uint32_t token = rtc->defaults && rtc->defaults->signature ? rtc->defaults->signature : kNuMc;
    for (int i = 0; i < 4; i++) {
        // Protection cannot change during the loop, so a refusal comes at the first byte and
        // leaves the old token whole.
        if (!rtc_pram_write(rtc, 0x0C + i, (uint8_t)(token >> (24 - 8 * i)))) {
            *out = val_error("rtc.pram.validate: PRAM is write-protected");
            return;
        }
    }
}

// The four bytes at 0x78 form a signed big-endian number, and SCSI id n is stored as -33 - n. FF
// FF FF DF is -33, id 0; FF FF FF D8 is -40, id 7. Anything outside that range reads as -1.
void get_boot_device(value_t *out, obj_node_t *node, const obj_member_t *)
{
    rtc_t *rtc = node_rtc(node);
    if (!rtc) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    uint32_t u = 0;
    for (int i = 0; i < 4; i++)
        u = u << 8 | rtc->regs.pram[0x78 + i];
    int32_t v = (int32_t)u;
    *out = val_int(v >= -40 && v <= -33 ? -v - 33 : -1);
}

void set_boot_device(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    rtc_t *rtc = node_rtc(node);
    // The number is copied out first, so the value can be freed once, ahead of all the returns.
    long long id = value.kind == VK_INT ? (long long)value.i : (long long)value.u;
    value_free(&value);
    if (!rtc) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    // The unsigned comparison refuses negative ids too, so the -1 that the getter reports for no
    // device cannot be written back.
    if ((unsigned long long)id > 7) {
        *out = val_error("rtc.pram.boot_device: SCSI id %lld is not 0..7", id);
        return;
    }
    // This first write doubles as the protection test: when it succeeds, the four that follow
    // succeed as well, and a refusal leaves the old device untouched.
    if (!rtc_pram_write(rtc, 0x77, 1)) {
        *out = val_error("rtc.pram.boot_device: PRAM is write-protected");
        return;
    }
    // Ids 0 to 7 give -33 to -40, so the upper three bytes are always the sign extension 0xFF. Id
    // 3 gives -36, stored as 0xDC.
    const uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, (uint8_t)(-id - 33)};
    for (int i = 0; i < 4; i++)
        rtc_pram_write(rtc, 0x78 + i, bytes[i]);
}

constexpr const char *kAddrDoc = "PRAM offset (0..255)";

constexpr obj_arg_t peek_args[] = {
    {.name = "addr", .kind = VK_UINT, .width = 1, .doc = kAddrDoc},
};
constexpr obj_arg_t poke_args[] = {
    {.name = "addr", .kind = VK_UINT, .width = 1, .doc = kAddrDoc},
    {.name = "bytes",
     .kind = VK_BYTES,
     .doc = "1..N bytes to write (use the :N integer-width suffix)"},
};
constexpr obj_arg_t dump_args[] = {
    {.name = "addr", .kind = VK_UINT, .width = 1, .doc = kAddrDoc},
    {.name = "n", .kind = VK_UINT, .width = 4, .doc = "byte count"},
};
constexpr obj_arg_t restore_args[] = {
    {.name = "bytes",
     .kind = VK_BYTES,
     .doc = "256-byte buffer (typically from rtc.pram.snapshot)"},
};

constexpr obj_member_t pram_members[] = {
    obj_method("peek", "Read one PRAM byte", peek_args, 1, VK_UINT,
               bytestore_method<kPramStore, bytestore_peek>),
    obj_method("poke", "Write 1..N PRAM bytes (honours write-protect)", poke_args, 2, VK_NONE,
               bytestore_method<kPramStore, bytestore_poke>),
    obj_method("dump", "Read N PRAM bytes starting at addr", dump_args, 2, VK_BYTES,
               bytestore_method<kPramStore, bytestore_dump>),
    obj_method("snapshot", "Read all 256 PRAM bytes", nullptr, 0, VK_BYTES,
               bytestore_method<kPramStore, bytestore_snapshot>),
    obj_method("restore", "Write all 256 PRAM bytes from a snapshot", restore_args, 1, VK_NONE,
               bytestore_method<kPramStore, bytestore_restore>),
    obj_method("validate", "Stamp the XPRAM validity token ($0C-$0F: 'NuMc', or the Plus's 'Bugs')",
               nullptr, 0, VK_NONE, method_validate),
    obj_attr("boot_device",
             "Start Manager default startup device, as a SCSI id (writes $77..$7B; -1 = none)",
             VK_INT, 8, get_boot_device, set_boot_device),
};

const obj_class_t pram_class = {
    .name = "pram",
    .members = pram_members,
    .count = sizeof pram_members / sizeof pram_members[0],
    .doc = nullptr,
};

}  // namespace

void rtc_node_create(rtc_t *rtc)
{
    rtc->node = obj_new_child(machine_node(), &rtc_class, rtc, "rtc", "RTC", 60);
    // Without the rtc node there is no parent for pram, so both pointers stay null and the clock
    // runs without nodes.
    if (!rtc->node)
        return;
    rtc->pram_node = obj_new_child(rtc->node, &pram_class, rtc, "pram", nullptr, 0);
    obj_set_category(rtc->pram_node, OBJ_CATEGORY_ADVANCED);
}

void rtc_node_free(rtc_t *rtc)
{
    // The child is freed before its parent, and both pointers are then cleared so that neither is
    // left dangling.
    obj_free(rtc->pram_node);
    obj_free(rtc->node);
    rtc->pram_node = rtc->node = nullptr;
}

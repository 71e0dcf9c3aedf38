// The `scc` node under `machine` and its channel children "a" and "b": the
// chip's clocks and external loopback, and per channel the modem lines,
// the queued output and the input a script sends on the cable.

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config/machine_node.h"
#include "core/files/files.h"
#include "core/object/obj_node.h"
#include "core/object/object.h"
#include "core/peripherals/serial/scc_internal.h"
#include "core/peripherals/serial/scc_ports.h"

namespace {

// Exposes the chip and its two channels to scripts as object nodes, whose getters, setters and
// methods find their C structure through obj_data. The member tables bind names to these
// functions, and a number in an attribute's user field lets one getter serve several attributes.
// Results and errors go out through the value_t the caller passes, and setters free the value they
// receive. The nodes point into the scc_t, so scc_objects_free has to run before that memory goes
// away.
constexpr const char *kUnavailable = "scc not available";

scc_t *node_scc(const obj_node_t *node)
{
    return static_cast<scc_t *>(obj_data(node));
}

// A channel without a back pointer to its chip counts as unavailable, because callers go on to
// reach the port and capture arrays through c->scc.
scc_channel_t *node_channel(const obj_node_t *node)
{
    auto *c = static_cast<scc_channel_t *>(obj_data(node));
    return c && c->scc ? c : nullptr;
}

// ---- `scc` ---------------------------------------------------------------------

void get_loopback(value_t *out, obj_node_t *node, const obj_member_t *)
{
    scc_t *scc = node_scc(node);
    *out = scc ? val_bool(scc->external_loopback) : val_error("%s", kUnavailable);
}

void set_loopback(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    scc_t *scc = node_scc(node);
    // The flag is read before value_free, and a value that is not a bool turns loopback off.
    bool on = value.kind == VK_BOOL ? value.b : false;
    value_free(&value);
    if (!scc) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    scc->external_loopback = on ? 1 : 0;
    SCC_LOG(2, "external loopback %s", on ? "enabled" : "disabled");
    // Both channels record their current DTR bit (WR5 bit 7) before the first evaluation, so
    // neither call works with a dtr_passed left from the previous setting.
    for (scc_channel_t &c : scc->ch)
        c.dtr_passed = (c.wr[5] >> 7) & 1;
    scc_loopback_evaluate(scc, SCC_CHANNEL_A);
    scc_loopback_evaluate(scc, SCC_CHANNEL_B);
}

// user: 0 PCLK, 1 RTxC.
void get_clock(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    scc_t *scc = node_scc(node);
    if (!scc)
        *out = val_error("%s", kUnavailable);
    else
        *out = val_uint(4, m->user ? scc->rtxc_hz : scc->pclk_hz);
}

// On success *out stays as the caller passed it, which goes with the VK_NONE result in the table.
void method_reset(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    scc_t *scc = node_scc(node);
    if (!scc)
        *out = val_error("%s", kUnavailable);
    else
        scc_reset(scc);
}

// The trailing 0 and 1 of the two clock attributes arrive in get_clock as m->user.
constexpr obj_member_t scc_members[] = {
    obj_attr("loopback", "External loopback (port A TX → port B RX, port B TX → port A RX)",
             VK_BOOL, 1, get_loopback, set_loopback),
    obj_attr("pclk_hz", "PCLK source frequency (Hz)", VK_UINT, 4, get_clock, nullptr, 0),
    obj_attr("rtxc_hz", "RTxC source frequency (Hz)", VK_UINT, 4, get_clock, nullptr, 1),
    obj_method("reset", "Reset the SCC (both channels)", nullptr, 0, VK_NONE, method_reset, nullptr,
               nullptr, OBJ_CATEGORY_ADVANCED),
};

const obj_class_t scc_class = {
    .name = "scc",
    .members = scc_members,
    .count = sizeof scc_members / sizeof scc_members[0],
    .doc = "The Z8530 SCC serial controller: channels a and b",
};

// ---- `scc_channel` ------------------------------------------------------------------

// What a getter reads of a live channel.
enum ChannelField { INDEX, DCD, TX_EMPTY, RX_PENDING, SENT_PENDING, SENT_DROPPED };

// m->user holds a ChannelField. SENT_DROPPED is served by the default case, so a new enumerator
// needs a case of its own or it would report the dropped count.
void get_field(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    scc_channel_t *c = node_channel(node);
    if (!c) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    const scc_t *scc = c->scc;
    const scc_capture_t *cap = &scc->capture[c->index];
    // RX_PENDING adds the unread bytes of the receive buffer to those still on the line: 2 unread
    // and 5 on the line give 7. Frames waiting in the LocalTalk queue are not part of the sum.
    switch (m->user) {
    case INDEX:
        *out = val_int(c->index);
        break;
    case DCD:
        *out = val_bool(c->rr[0] & SCC_RR0_DCD);
        break;
    case TX_EMPTY:
        *out = val_bool(c->tx_count == 0);
        break;
    case RX_PENDING:
        *out = val_uint(4, (c->rx_fill - c->rx_pos) + scc->port[c->index].line_in.count);
        break;
    case SENT_PENDING:
        *out = val_uint(8, cap->length);
        break;
    default:
        *out = val_uint(8, cap->dropped);
        break;
    }
}

void get_output(value_t *out, obj_node_t *node, const obj_member_t *)
{
    scc_channel_t *c = node_channel(node);
    if (!c) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    // scc_set_output replaces the file and the path together, so a null path means that no file is
    // open.
    const char *path = c->scc->port[c->index].output_path;
    *out = path ? val_str(path) : val_none();
}

// None closes the file, an empty string is an error, and a path goes through files_host_path
// before scc_set_output opens it. When the opening fails, the earlier file stays in use.
void set_output(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    scc_channel_t *c = node_channel(node);
    const char *path = value.kind == VK_STRING ? value.s : nullptr;
    // Lives until the function ends, so a path that points into it is still valid when
    // scc_set_output copies it.
    std::string held;
    if (!c)
        *out = val_error("%s", kUnavailable);
    else if (value.kind == VK_NONE)
        scc_set_output(c->scc, (int)c->index, nullptr);
    else if (value.kind != VK_STRING || !*value.s)
        *out = val_error("output: expected a file path or none");
    else if (files_host_path(out, "output", &path, &held) &&
             !scc_set_output(c->scc, (int)c->index, path))
        *out = val_error("output: cannot open '%s' for writing", value.s);
    // Freed last, because path and the error text may refer to value.s until here.
    value_free(&value);
}

void get_device(value_t *out, obj_node_t *node, const obj_member_t *)
{
    scc_channel_t *c = node_channel(node);
    if (!c) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    // A device that has no name reads as none, just like an empty port.
    const scc_device_t *device = c->scc->port[c->index].device;
    *out = device && device->name ? val_str(device->name) : val_none();
}

void method_receive(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    scc_channel_t *c = node_channel(node);
    if (!c) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    if (argc != 1 || args[0].kind == VK_NONE) {
        *out = val_error("receive: expected one argument");
        return;
    }
    const value_t *v = &args[0];
    uint8_t byte = 0;
    // bytes starts out pointing at the single byte, so the integer branches fill in byte and keep
    // the length of 1. Integers are cut to their low 8 bits: 321 is sent as 65, the letter A.
    const uint8_t *bytes = &byte;
    size_t length = 1;
    if (v->kind == VK_STRING) {
        // strlen ends the data at the first NUL, so a zero byte has to be sent as the integer 0.
        bytes = reinterpret_cast<const uint8_t *>(v->s);
        length = std::strlen(v->s);
    } else if (v->kind == VK_INT) {
        byte = (uint8_t)v->i;
    } else if (v->kind == VK_UINT) {
        byte = (uint8_t)v->u;
    } else {
        *out = val_error("receive: expected a string or a byte value");
        return;
    }
    // The caller gets the count that scc_line_in_queue returns rather than the length asked for.
    size_t queued = scc_line_in_queue(c->scc, (int)c->index, bytes, length);
    if (queued)
        SCC_LOG(3, "receive: ch=%d queued %zu byte(s)", (int)c->index, queued);
    *out = val_uint(4, queued);
}

// The drained capture as text: tab, line feed and carriage return kept, a
// backslash doubled, other control and non-ASCII bytes as \xNN.
void method_sent(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    scc_channel_t *c = node_channel(node);
    if (!c) {
        *out = val_error("%s", kUnavailable);
        return;
    }
    scc_capture_t *cap = &c->scc->capture[c->index];
    size_t n = (size_t)cap->length;
    // The longest form of a byte is four characters, and the final NUL needs one more: three
    // captured bytes reserve 13.
    char *text = static_cast<char *>(std::malloc(n * 4 + 1));
    if (!text) {
        *out = val_error("sent: out of memory");
        return;
    }
    static const char hex[] = "0123456789ABCDEF";
    size_t at = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = cap->data[i];
        // Doubling keeps the text unambiguous: a transmitted backslash followed by x41 cannot be
        // taken for an escaped byte.
        if (b == '\\') {
            text[at++] = '\\';
            text[at++] = '\\';
        } else if (b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b <= 0x7E)) {
            text[at++] = (char)b;
        } else {
            text[at++] = '\\';
            text[at++] = 'x';
            // The high digit comes first, so 0x9F ends in 9F and 0x07 in 07.
            text[at++] = hex[b >> 4];
            text[at++] = hex[b & 15];
        }
    }
    // A captured NUL was escaped above, so this is the one terminator. value_take_string then
    // receives the buffer, which is not freed here.
    text[at] = 0;
    // The capture is emptied after the allocation has succeeded, so a call that runs out of memory
    // loses no text. The dropped count is left alone.
    cap->length = 0;
    if (n)
        SCC_LOG(3, "sent: ch=%u drained %zu byte(s)", c->index, n);
    *out = value_take_string(text);
}

// The argument is flagged optional, so method_receive itself checks argc and reports a missing
// one.
constexpr obj_arg_t receive_args[] = {
    {.name = "data",
     .kind = VK_ANY,
     .flags = OBJ_ARG_OPTIONAL | OBJ_ARG_POLY,
     .doc = "String to deliver, or a single byte value"},
};

// The ChannelField constants become m->user in get_field, so an entry here and its case in that
// switch must change together.
constexpr obj_member_t channel_members[] = {
    obj_attr("index", "Channel number: 0 = channel A (modem port), 1 = channel B (printer port)",
             VK_INT, 8, get_field, nullptr, INDEX),
    obj_attr("dcd",
             "State of this channel's DCD input — on a Mac it is wired to the mouse/disk "
             "interrupt, not a modem",
             VK_BOOL, 1, get_field, nullptr, DCD),
    obj_attr("tx_empty",
             "True when the transmit buffer has drained and the guest may write the "
             "next byte",
             VK_BOOL, 1, get_field, nullptr, TX_EMPTY),
    obj_attr("rx_pending",
             "Bytes `receive` sent that the guest has not read yet: still on the line, or in the "
             "receive FIFO",
             VK_UINT, 4, get_field, nullptr, RX_PENDING),
    obj_attr("sent_pending",
             "Bytes the guest has transmitted that are waiting in the host-side capture buffer",
             VK_UINT, 8, get_field, nullptr, SENT_PENDING, OBJ_CATEGORY_ADVANCED),
    obj_attr("sent_dropped",
             "Transmitted bytes lost because the capture buffer overflowed; nonzero means a "
             "script drained too late, so an assertion on the text is reading an incomplete "
             "stream",
             VK_UINT, 8, get_field, nullptr, SENT_DROPPED, OBJ_CATEGORY_ADVANCED),
    {.kind = OBJ_MEMBER_ATTR,
     .name = "output",
     .doc = "Host file the channel's transmitted bytes stream into (asynchronous mode), or none; "
            "setting it stands for a ready device on the cable",
     .value_kind = VK_STRING,
     .value_flags = OBJ_ARG_NULLABLE,
     .presentation = VF_PATH,
     .getter = get_output,
     .setter = set_output},
    obj_attr("device", "The device plugged into this port (a printer), or none", VK_STRING, 0,
             get_device),
    obj_method("receive",
               "Send bytes to this channel's receiver as a terminal on the cable would: one "
               "character time apart at the programmed rate.  Returns the count queued; "
               "`rx_pending` is zero once the guest read them",
               receive_args, 1, VK_UINT, method_receive),
    obj_method("sent", "Drain and return the text this channel has transmitted since the last call",
               nullptr, 0, VK_STRING, method_sent),
};

// Nodes a and b share this class; the scc_channel_t behind a node tells them apart.
const obj_class_t channel_class = {
    .name = "scc_channel",
    .members = channel_members,
    .count = sizeof channel_members / sizeof channel_members[0],
    .doc = "One SCC serial channel: queued output, injected input",
};

}  // namespace

// The chip's node has to exist first, as the parent of both channel nodes. If it cannot be
// created, no channel nodes are made either.
void scc_objects_create(scc_t *scc)
{
    scc->node = obj_new_child(machine_node(), &scc_class, scc, "scc", "SCC", 50);
    if (!scc->node)
        return;
    scc->node_a =
        obj_new_child(scc->node, &channel_class, &scc->ch[SCC_CHANNEL_A], "a", nullptr, 0);
    scc->node_b =
        obj_new_child(scc->node, &channel_class, &scc->ch[SCC_CHANNEL_B], "b", nullptr, 0);
}

// The children go before their parent, and the pointers are cleared so that no stale node remains
// in the scc_t.
void scc_objects_free(scc_t *scc)
{
    obj_free(scc->node_a);
    obj_free(scc->node_b);
    obj_free(scc->node);
    scc->node = scc->node_a = scc->node_b = nullptr;
}

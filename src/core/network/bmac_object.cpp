// The node `bmac` under `machine`: the cell's station address, link state,
// frame counters, last transmitted frame, and frames delivered to its
// receiver as if from the wire.
#include <charconv>
#include <cstdio>

#include "core/config/machine_node.h"
#include "core/network/bmac.h"
#include "core/object/obj_node.h"
#include "core/object/object.h"

namespace {

obj_node_t *g_node;

constexpr size_t kReceiveMax = 1600;

bmac_t *cell_of(obj_node_t *node)
{
    return static_cast<bmac_t *>(obj_data(node));
}

enum : uint64_t { F_MAC, F_LINK, F_TX, F_RX, F_LAST };

void get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    bmac_t *b = cell_of(node);
    switch (member->user) {
    case F_MAC: {
        if (!b) {
            *out = val_error("bmac: no cell");
            return;
        }
        uint8_t a[6];
        bmac_srom_station(b, a);
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3],
                      a[4], a[5]);
        *out = val_str(text);
        return;
    }
    case F_LINK:
        *out = val_bool(b && b->transceiver == 0);
        return;
    case F_TX:
        *out = val_int(b ? b->tx_frames : 0);
        return;
    case F_RX:
        *out = val_int(b ? b->rx_frames : 0);
        return;
    default: {
        static const char digits[] = "0123456789abcdef";
        uint32_t n = b ? b->last_tx_length : 0;
        char text[2 * BMAC_FRAME_MAX + 1];
        for (uint32_t i = 0; i < n; i++) {
            text[2 * i] = digits[b->last_tx[i] >> 4];
            text[2 * i + 1] = digits[b->last_tx[i] & 15];
        }
        text[2 * n] = 0;
        *out = val_str(text);
        return;
    }
    }
}

void set_link(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    bmac_t *b = cell_of(node);
    bool up = value.kind == VK_BOOL ? value.b : value_to_uint(&value, nullptr) != 0;
    value_free(&value);
    if (!b) {
        *out = val_error("bmac: no cell");
        return;
    }
    b->transceiver = up ? 0 : 1;
}

void receive(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    const char *text = argc > 0 && args[0].kind == VK_STRING ? args[0].s : "";
    uint8_t frame[kReceiveMax];
    size_t length = 0;
    for (const char *p = text; *p;) {
        if (*p == ':' || *p == ' ') {
            p++;
            continue;
        }
        unsigned byte = 0;
        auto [end, error] = std::from_chars(p, p + 2, byte, 16);
        if (error != std::errc() || end != p + 2) {
            *out = val_error("bmac.receive: '%s' is not hex bytes", text);
            return;
        }
        if (length == kReceiveMax) {
            *out = val_error("bmac.receive: frame longer than %d bytes", (int)kReceiveMax);
            return;
        }
        frame[length++] = (uint8_t)byte;
        p += 2;
    }
    bmac_t *b = cell_of(node);
    *out = val_bool(b && bmac_receive(b, frame, length) == 1);
}

const obj_arg_t receive_args[] = {
    {.name = "frame",
     .kind = VK_STRING,
     .doc = "the frame as hex bytes, destination address first, no FCS"},
};

const obj_member_t members[] = {
    obj_attr("mac", "Station address in the cell's serial EEPROM", VK_STRING, 0, get, nullptr,
             F_MAC),
    obj_attr("link", "Link state the transceiver reports (XCVRIF bit 8)", VK_BOOL, 1, get, set_link,
             F_LINK),
    obj_attr("tx_frames", "Frames the transmitter has sent", VK_INT, 8, get, nullptr, F_TX),
    obj_attr("rx_frames", "Frames the receiver has handed to DMA", VK_INT, 8, get, nullptr, F_RX),
    obj_attr("last_tx", "The last frame transmitted (padded, no FCS), as hex", VK_STRING, 0, get,
             nullptr, F_LAST),
    obj_method("receive",
               "Deliver a frame to the receiver as if from the wire; true when the address "
               "filter queued it",
               receive_args, 1, VK_BOOL, receive),
};

const obj_class_t bmac_class = {
    .name = "bmac",
    .members = members,
    .count = sizeof members / sizeof members[0],
    .doc = "The BMAC Ethernet cell of Heathrow",
};

}  // namespace

void bmac_register_object(bmac_t *bmac)
{
    if (!g_node)
        g_node = obj_new_child(machine_node(), &bmac_class, bmac, "bmac", "BMAC Ethernet", 94);
    else
        g_node->data = bmac;
}

void bmac_unregister_object(void)
{
    obj_free_treep(&g_node);
}

/*
 * Publishes the VIA's registers as read-only bytes in the object tree. One getter serves all the
 * members: it adds the offset stored in the member to the data pointer of the node. The chip node
 * therefore carries the whole via_t, while each port node carries its own via_port_state_t inside
 * it. Values are read live from the record, so the record must stay in place from via_node_create
 * until via_node_free.
 */
#include "core/peripherals/chips/via_object.h"

#include <cstddef>

#include "core/config/machine_node.h"
#include "core/object/object.h"
#include "core/peripherals/chips/via_internal.h"

namespace {

// Every member is one byte of the node's data, at the member's user offset.
void get_byte(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    // The offset is only meaningful against the struct the node was created with; a node without
    // data reads as 0.
    const auto *base = static_cast<const uint8_t *>(obj_data(node));
    *out = val_uint(1, base ? base[member->user] : 0);
}

constexpr uint16_t ADVANCED = OBJ_CATEGORY_ADVANCED;

// The null argument after get_byte leaves the attribute without a setter.
constexpr obj_member_t byte_attr(const char *name, const char *doc, size_t offset, bool hex = true)
{
    return obj_attr(name, doc, VK_UINT, 1, get_byte, nullptr, offset, ADVANCED,
                    hex ? VF_HEX : VF_DEC);
}

constexpr obj_member_t via_members[] = {
    byte_attr("ifr", "Interrupt flag register; bit 7 is the OR of the enabled sources below it",
              offsetof(via_t, regs.ifr)),
    byte_attr("ier",
              "Interrupt enable register; a 1 bit lets the matching IFR bit raise the VIA's IRQ "
              "line",
              offsetof(via_t, regs.ier)),
    byte_attr("acr",
              "Auxiliary control register: timer 1/2 modes, shift-register mode, and port input "
              "latching",
              offsetof(via_t, regs.acr)),
    byte_attr("pcr",
              "Peripheral control register: the edge and handshake behaviour of CA1/CA2 and "
              "CB1/CB2",
              offsetof(via_t, regs.pcr)),
    byte_attr("sr",
              "Shift register \u2014 the byte in flight on CB2, which is how the Mac talks to the "
              "keyboard and RTC",
              offsetof(via_t, regs.sr)),
    byte_attr("freq_factor",
              "CPU cycles per VIA cycle on this machine; the timers count in VIA cycles",
              offsetof(via_t, ratio), false),
};

// These offsets count from a port record, not from via_t, so one table serves both ports. For
// port_b the base is 40 + 6 = 46 bytes into via_t, and "direction" at offset 2 reads byte 48.
constexpr obj_member_t port_members[] = {
    byte_attr("output",
              "ORA/ORB \u2014 the byte the VIA drives onto the pins that `direction` marks as "
              "outputs",
              offsetof(via_port_state_t, out)),
    byte_attr("input",
              "IRA/IRB \u2014 the level attached hardware presents on the pins that `direction` "
              "marks as inputs",
              offsetof(via_port_state_t, pins)),
    byte_attr("direction",
              "DDRA/DDRB \u2014 per-pin data direction; a 1 bit is an output, a 0 bit an input",
              offsetof(via_port_state_t, ddr)),
};

const obj_class_t via_class = {
    .name = "via",
    .members = via_members,
    .count = sizeof via_members / sizeof via_members[0],
    .doc = "A 6522 VIA: timers, shift register, interrupt flags, ports a and b",
};

const obj_class_t via_port_class = {
    .name = "via_port",
    .members = port_members,
    .count = sizeof port_members / sizeof port_members[0],
    .doc = nullptr,
};

constexpr const char *kPortNames[2] = {"port_a", "port_b"};
constexpr const char *kPortDocs[2] = {"VIA port A: output, input and direction registers",
                                      "VIA port B: output, input and direction registers"};

}  // namespace

void via_node_create(via_t *v)
{
    // Without the chip node there is no parent for the ports, so creation ends there and the
    // emulated chip itself is untouched.
    v->node = obj_new_child(machine_node(), &via_class, v, v->name, nullptr, 40);
    if (!v->node)
        return;
    for (int i = 0; i < 2; i++) {
        obj_node_t *port =
            obj_new_child(v->node, &via_port_class, &v->regs.port[i], kPortNames[i], nullptr, i);
        obj_set_doc(port, kPortDocs[i]);
        v->port_nodes[i] = port;
    }
}

void via_node_free(via_t *v)
{
    // Children go before their parent, and the pointers are then cleared so that no freed node
    // stays reachable through the record.
    obj_free(v->port_nodes[1]);
    obj_free(v->port_nodes[0]);
    obj_free(v->node);
    v->port_nodes[0] = v->port_nodes[1] = v->node = nullptr;
}

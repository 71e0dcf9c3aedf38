// machine.board of the Network Servers.
#include "machines/tnt/ns_board.h"

#include <cstring>

#include "core/config/machine_node.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/chips/rtc.h"
#include "core/system.h"
#include "machines/tnt/grand_central.h"
#include "machines/tnt/tnt_board.h"

namespace {

// Backs the machine.board node, through which the host reads and changes the board state of a
// Network Server. Each accessor gets the machine from the node's data pointer, and those for
// switches, faults and the doorbell work on the gbus_state_t inside the board. The GBUS register
// handlers read the same structure, so a fault set here shows in the guest's next read of Board
// Register 2. Without a board those getters answer a fixed value, while the setters and methods
// answer an error. ns_board_attach applies the configuration's options before it creates the node,
// and ns_board_detach frees it.
constexpr const char *kPositions[] = {"locked", "service", "normal", nullptr};
// Serves both as the default position and as the highest valid index into kPositions. A further
// position would also need the count of 3 in get_keyswitch changed.
constexpr uint8_t kNormal = 2;

log_category_t *gbus_log()
{
    static log_category_t *cat = log_category_get("gbus");
    return cat;
}

config_t *node_machine(obj_node_t *node)
{
    return static_cast<config_t *>(obj_data(node));
}

gbus_state_t *node_gbus(obj_node_t *node)
{
    tnt_board_t *b = tnt_board(node_machine(node));
    return b ? &b->gbus : nullptr;
}

void get_keyswitch(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // The range check keeps a stored value above 2 from being used as an index into the three
    // names. Such a value, like a missing board, reads as index 0, "locked".
    gbus_state_t *g = node_gbus(node);
    *out = val_enum(g && g->keyswitch <= kNormal ? g->keyswitch : 0, kPositions, 3);
}

void set_keyswitch(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    gbus_state_t *g = node_gbus(node);
    // Stays -1 until an enum index from 0 to 2 or an exact, case-sensitive name is recognised. Any
    // other kind of value ends in the error below and leaves the switch as it was.
    int position = -1;
    if (value.kind == VK_ENUM && value.en.index >= 0 && value.en.index <= kNormal)
        position = value.en.index;
    else if (value.kind == VK_STRING)
        for (int i = 0; i <= kNormal; i++)
            if (std::strcmp(value.s, kPositions[i]) == 0)
                position = i;
    // Released only after the last comparison with value.s; from here on position alone carries
    // the result, so the error and success paths need no release of their own.
    value_free(&value);
    if (!g)
        *out = val_error("keyswitch: no machine");
    else if (position < 0)
        *out = val_error("keyswitch: want one of locked, service, normal");
    else
        g->keyswitch = (uint8_t)position;
}

void get_rear_key(value_t *out, obj_node_t *node, const obj_member_t *)
{
    gbus_state_t *g = node_gbus(node);
    *out = val_bool(g ? g->rear_key_locked : 1);
}

void set_rear_key(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    gbus_state_t *g = node_gbus(node);
    // The truth value is taken before the release, since value may not be used after it.
    bool locked = value_truthy(&value);
    value_free(&value);
    if (!g) {
        *out = val_error("rear_key_locked: no machine");
        return;
    }
    // A false value is only logged and the stored flag is left alone, so the attribute goes on
    // reading as it did before the write.
    if (!locked)
        log_printf(gbus_log(), 1,
                   "rear keyswitch UNLOCKED — a real Network Server powers down; the model keeps "
                   "running");
    else
        g->rear_key_locked = 1;
}

void get_register1(value_t *out, obj_node_t *node, const obj_member_t *)
{
    config_t *m = node_machine(node);
    *out = val_uint(4, tnt_board(m) ? gc_boxid(m) : 0);
    out->flags |= VF_HEX;
}

void get_register2(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // breg2 holds asserted faults as ones and the register is active low, hence the complement:
    // $0100 reads as $FEFF. The cast drops the ones that integer promotion sets above bit 15.
    // Without a board the value is $FFFF, which means no fault.
    gbus_state_t *g = node_gbus(node);
    *out = val_uint(2, g ? (uint16_t)~g->breg2 : 0xFFFF);
    out->flags |= VF_HEX;
}

// The fault inputs: member user = the bit of Board Register 2.
void get_fault(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    // The shift binds tighter than the mask, so this yields the single bit numbered by the
    // member's user field.
    gbus_state_t *g = node_gbus(node);
    *out = val_bool(g ? g->breg2 >> member->user & 1 : 0);
}

void set_fault(value_t *out, obj_node_t *node, const obj_member_t *member, value_t value)
{
    gbus_state_t *g = node_gbus(node);
    bool on = value_truthy(&value);
    value_free(&value);
    if (!g) {
        *out = val_error("%s: no machine", member->name);
        return;
    }
    // Only this member's bit changes, so several faults can be asserted together. For temp_fail,
    // user is 10 and the bit $0400; with no other fault set, the register then reads $FBFF.
    uint16_t bit = (uint16_t)(1u << member->user);
    g->breg2 = on ? g->breg2 | bit : g->breg2 & ~bit;
    log_printf(gbus_log(), 1, "%s = %d (Board Register 2 now $%04X)", member->name, on ? 1 : 0,
               (uint16_t)~g->breg2);
}

void get_two_supplies(value_t *out, obj_node_t *node, const obj_member_t *)
{
    gbus_state_t *g = node_gbus(node);
    *out = val_bool(g ? g->two_supplies : 0);
}

void get_parity(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_bool(tnt_desc(node_machine(node))->parity);
}

void get_l2(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(4, tnt_desc(node_machine(node))->l2_kb);
}

void get_bus_hz(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(4, tnt_desc(node_machine(node))->bus_hz);
}

void get_doorbell(value_t *out, obj_node_t *node, const obj_member_t *)
{
    gbus_state_t *g = node_gbus(node);
    *out = val_uint(4, g ? g->doorbell : 0);
}

void method_clear_nvram(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    config_t *m = node_machine(node);
    if (!tnt_board(m)) {
        *out = val_error("clear_nvram: no machine");
        return;
    }
    gc_nvram_clear(m);
    *out = val_bool(1);
}

void method_reset_button(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    config_t *m = node_machine(node);
    if (!tnt_board(m)) {
        *out = val_error("reset_button: no machine");
        return;
    }
    // Parameter RAM is put back before the reset, so that the machine starts up again with the
    // defaults already in place. A machine without a clock chip is simply reset.
    if (m->rtc)
        rtc_pram_reset(m->rtc);
    system_reset();
    *out = val_bool(1);
}

constexpr obj_member_t fault(const char *name, int bit, const char *doc)
{
    // The bit number travels in the member's user field, which lets one getter and one setter
    // serve all the fault inputs. The table uses bits 8 to 15, the high byte of Board Register 2.
    return obj_attr(name, doc, VK_BOOL, 1, get_fault, set_fault, (uint64_t)bit);
}

constexpr obj_member_t kMembers[] = {
    obj_attr("keyswitch", "Front three-position keyswitch: locked | service | normal", VK_ENUM, 0,
             get_keyswitch, set_keyswitch, 0, 0, 0, kPositions),
    obj_attr("rear_key_locked",
             "Rear keyswitch locked — a power-on precondition, not software-visible", VK_BOOL, 1,
             get_rear_key, set_rear_key),
    obj_attr("register1", "Board Register 1 ($F301A000) as software reads it", VK_UINT, 4,
             get_register1, nullptr, 0, 0, VF_HEX),
    obj_attr("register2", "Board Register 2 ($F301E000) — the environmental halfword, active low",
             VK_UINT, 2, get_register2, nullptr, 0, 0, VF_HEX),
    fault("fan_fail_drive", 8, "Inject FanFailDrive (POST: 'Drive Fan Failed!')"),
    fault("fan_fail_processor", 9, "Inject FanFailProcessor (POST: 'Processor Fan Failed')"),
    fault("temp_fail", 10, "Inject TempFailProcessor (POST: 'Temperature Too Hot!')"),
    fault("temp_warn", 11, "Inject TempWarnProcessor (POST: 'Temperature Warning!')"),
    fault("psu_left_fail", 12, "Inject FailPowSupplyLeft (POST: 'Left Power Fail!')"),
    fault("psu_right_fail", 13, "Inject FailPowSupplyRight (POST: 'Right Power Fail!')"),
    fault("psu_left_hot", 14, "Inject powSupplyHotLeft (POST: 'Left Power Hot!')"),
    fault("psu_right_hot", 15, "Inject powSupplyHotRight (POST: 'Right Power Hot!')"),
    obj_attr("two_supplies", "TwoSuppliesH — redundant power supplies fitted (the 700)", VK_BOOL, 1,
             get_two_supplies),
    obj_attr("parity", "Parity DRAM fitted (selects 60 ns rather than 70 ns timing)", VK_BOOL, 1,
             get_parity),
    obj_attr("l2_kb", "L2 cache DIMM size in KB (0 = no cache DIMM)", VK_UINT, 4, get_l2),
    obj_attr("bus_hz", "Processor bus clock, sourced from the CPU card", VK_UINT, 4, get_bus_hz),
    obj_method("clear_nvram",
               "Deprecated alias of machine.nvram.clear(): blank the store — what removing the "
               "board battery does",
               nullptr, 0, VK_BOOL, method_clear_nvram),
    obj_method("reset_button",
               "Press the fail-safe red button: parameter RAM back to its defaults, then a machine "
               "reset; NVRAM is kept",
               nullptr, 0, VK_BOOL, method_reset_button),
    obj_attr("doorbell", "Accesses to the Ethernet PROM space — the SecToPri_Int doorbell", VK_UINT,
             4, get_doorbell),
};

const obj_class_t kBoardClass = {
    .name = "board",
    .members = kMembers,
    .count = sizeof kMembers / sizeof kMembers[0],
    .doc = "The logic board's system registers: keyswitch, bus clock, NVRAM clear",
};

}  // namespace

void ns_board_attach(config_t *machine)
{
    tnt_board_t *b = tnt_board(machine);
    if (!b)
        return;
    gbus_state_t *g = &b->gbus;
    const machine_config_t &c = machine->configuration;
    const char *key = nullptr, *supplies = nullptr;
    // The first option of a given name wins, because a later one is skipped once the pointer is
    // set. The index is held below both the stored count and the array's capacity.
    for (int i = 0; i < c.option_count && i < CONFIG_OPTIONS; i++) {
        if (!key && std::strcmp(c.options[i].name, "keyswitch") == 0)
            key = c.options[i].value;
        if (!supplies && std::strcmp(c.options[i].name, "power_supplies") == 0)
            supplies = c.options[i].value;
    }
    // Normal is the default, so a missing option or an unrecognised text leaves the key there.
    g->keyswitch = kNormal;
    if (key && std::strcmp(key, "locked") == 0)
        g->keyswitch = 0;
    else if (key && std::strcmp(key, "service") == 0)
        g->keyswitch = 1;
    // Only the exact text "two" fits the second supply; any other value or no option means one.
    g->two_supplies = supplies && std::strcmp(supplies, "two") == 0;
    g->rear_key_locked = 1;
    // Clears the fault inputs and the doorbell count and reloads the PROM cells, but leaves the
    // keyswitch, supplies and rear key set above untouched.
    gbus_reset(machine);
    // A second attach keeps the existing node and only reapplies the options. The machine passed
    // here is what node_machine later gets back.
    if (!b->board_node)
        b->board_node = obj_new_child(machine_node(), &kBoardClass, machine, "board", "Board", 121);
}

void ns_board_detach(config_t *machine)
{
    if (tnt_board_t *b = tnt_board(machine))
        obj_free_treep(&b->board_node);
}

// Stand-in for the debugger's frame builder until the debugger exists: the
// frame without rows before the start address. The debugger replaces this
// file.
#include <cstdio>
#include <cstring>

#include "core/cpu/cpu_debug_ops.h"
#include "core/shell/debug_frame.h"
#include "core/system.h"

namespace {

constexpr int DEFAULT_ROWS = 32;
constexpr int MAX_ROWS = 256;

// On failure *out is left alone, so a caller can preset it with the default.
bool int_arg(int argc, const value_t *args, int i, int64_t *out)
{
    if (i >= argc || !args || (args[i].kind != VK_INT && args[i].kind != VK_UINT))
        return false;
    *out = args[i].kind == VK_INT ? args[i].i : (int64_t)args[i].u;
    return true;
}

// Builds the map for one instruction: address, physical address, validity, mnemonic and operands.
// The instruction's length comes back through *length so the caller can find the next row.
value_t row(const cpu_debug_ops_t *ops, uint32_t address, int *length)
{
    value_map_builder_t *map = value_map_builder_new();
    char text[128] = "";
    *length = ops->disassemble(ops->cpu, address, text, sizeof text);
    // Tested after the disassembly, so *length is set even when there is no map and the caller can
    // still move on.
    if (!map)
        return val_error("out of memory");
    value_map_builder_put(map, "addr", val_int(address));
    // Instructions are looked up through the fetch translation where the CPU has one, else through
    // the general one. With neither, the physical address equals the logical one.
    auto translate = ops->translate_fetch ? ops->translate_fetch : ops->translate;
    int valid = 1;
    uint32_t phys = translate ? translate(ops->cpu, address, &valid) : address;
    value_map_builder_put(map, "phys", valid ? val_int(phys) : val_none());
    value_map_builder_put(map, "valid", val_bool(valid != 0));
    // Taken before the tab is overwritten: text that begins with a tab would look empty
    // afterwards.
    bool empty = text[0] == 0;
    // The first tab separates mnemonic from operands. Ending the string there lets the two halves
    // be copied separately; without a tab the operands are empty.
    char *tab = std::strchr(text, '\t');
    if (tab)
        *tab = 0;
    // Each part is cut to 99 characters.
    char mnem[100], ops_text[100];
    std::snprintf(mnem, sizeof mnem, "%.99s", empty ? "ILLEGAL" : text);
    std::snprintf(ops_text, sizeof ops_text, "%.99s", tab ? tab + 1 : "");
    value_map_builder_put(map, "mnem", val_str(mnem));
    value_map_builder_put(map, "ops", val_str(ops_text));
    return value_map_builder_finish(map);
}

}  // namespace

void debug_frame_build(value_t *result, const cpu_debug_ops_t *ops, const char *name, int argc,
                       const value_t *args)
{
    // Only these three callbacks are required. The translations, the FPU registers and the CPU's
    // name are optional and are tested where they are used.
    if (!ops || !ops->get_pc || !ops->registers || !ops->disassemble) {
        *result = val_error("%s: CPU not initialised", name);
        return;
    }
    uint32_t pc = ops->get_pc(ops->cpu);
    int64_t start = pc, count = 0;
    // start already holds the PC, which stands when the argument is absent or not an integer.
    int_arg(argc, args, 0, &start);
    // Zero, a negative count or none at all gives 32 rows; 1000 gives 256.
    int rows = int_arg(argc, args, 1, &count) && count > 0
                   ? (count > MAX_ROWS ? MAX_ROWS : (int)count)
                   : DEFAULT_ROWS;
    value_map_builder_t *frame = value_map_builder_new();
    value_map_builder_t *regs = value_map_builder_new();
    value_map_builder_t *fpu = value_map_builder_new();
    if (!frame || !regs || !fpu) {
        value_t parts[3] = {value_map_builder_finish(frame), value_map_builder_finish(regs),
                            value_map_builder_finish(fpu)};
        for (value_t &part : parts)
            value_free(&part);
        *result = val_error("%s: out of memory", name);
        return;
    }
    value_map_builder_put(frame, "arch", val_str(ops->name ? ops->name : "unknown"));
    value_map_builder_put(frame, "pc", val_int(pc));
    ops->registers(ops->cpu, regs);
    value_map_builder_put(frame, "regs", value_map_builder_finish(regs));
    value_t *items = nullptr;
    size_t n = 0, capacity = 0;
    uint32_t address = (uint32_t)start;
    for (int i = 0; i < rows; i++) {
        int length = 0;
        value_list_append(&items, &n, &capacity, row(ops, address, &length));
        // A length of zero or less moves on by 2 bytes, so an undecodable word cannot hold the
        // loop at one address.
        address += length > 0 ? (uint32_t)length : 2;
    }
    value_map_builder_put(frame, "rows", val_list(items, n));
    // The frame has an "fpu" key only when the callback exists and reports success.
    if (ops->fpu_registers && ops->fpu_registers(ops->cpu, fpu)) {
        value_map_builder_put(frame, "fpu", value_map_builder_finish(fpu));
    } else {
        // The builder was allocated up front and nothing has taken it over, so it is finished into
        // a value just to be freed.
        value_t unused = value_map_builder_finish(fpu);
        value_free(&unused);
    }
    *result = value_map_builder_finish(frame);
}

bool debug_cpu_supervisor(void)
{
    const cpu_debug_ops_t *ops = system_cpu_debug();
    // A CPU without the privilege callback also counts as supervisor.
    if (!ops || !ops->is_supervisor)
        return true;
    return ops->is_supervisor(ops->cpu);
}

// The disassembly line of the debugger's listings and the CPU debug frame
// the CPU objects answer.
#include <cstdio>
#include <cstring>

#include "core/cpu/cpu_debug_ops.h"
#include "core/memory/memory_debug.h"
#include "core/object/obj_class.h"
#include "core/shell/debug_frame.h"
#include "core/shell/debug_parse.h"
#include "core/system.h"

namespace {

constexpr int DEFAULT_ROWS = 32;
constexpr int MAX_ROWS = 256;
// How far back, per requested row, the frame looks for a decoding that
// lands on the PC (68K instructions are at most 22 bytes; most are short).
constexpr int BACK_BYTES_PER_ROW = 20;

// Leaves *out untouched when the argument is absent or not an integer, so callers preset their
// default there. A VK_UINT above the signed range comes out negative.
bool int_arg(int argc, const value_t *args, int i, int64_t *out)
{
    if (i >= argc || !args || (args[i].kind != VK_INT && args[i].kind != VK_UINT))
        return false;
    *out = args[i].kind == VK_INT ? args[i].i : (int64_t)args[i].u;
    return true;
}

// The disassembler's text split at its first tab into mnemonic and operands.
void split(char *text, const char **mnemonic, const char **operands)
{
    // The text is cut in place, so both results point into the caller's buffer or at literals and
    // last no longer than that buffer. Empty text gives "ILLEGAL" with no operands.
    char *tab = std::strchr(text, '\t');
    if (tab)
        *tab = 0;
    *mnemonic = text[0] ? text : "ILLEGAL";
    *operands = tab ? tab + 1 : "";
}

value_t row(const cpu_debug_ops_t *ops, uint32_t address, int *length)
{
    // Starts empty so that a disassembler that writes nothing still yields the "ILLEGAL" mnemonic.
    char text[128] = "";
    *length = ops->disassemble(ops->cpu, address, text, sizeof text);
    value_map_builder_t *map = value_map_builder_new();
    if (!map)
        return val_error("out of memory");
    value_map_builder_put(map, "addr", val_int(address));
    // The fetch translation is preferred because these are instruction addresses. With neither
    // callback, phys equals addr and valid stays 1.
    auto translate = ops->translate_fetch ? ops->translate_fetch : ops->translate;
    int valid = 1;
    uint32_t phys = translate ? translate(ops->cpu, address, &valid) : address;
    value_map_builder_put(map, "phys", valid ? val_int(phys) : val_none());
    value_map_builder_put(map, "valid", val_bool(valid != 0));
    const char *mnemonic, *operands;
    split(text, &mnemonic, &operands);
    char mnem[100], ops_text[100];
    std::snprintf(mnem, sizeof mnem, "%.99s", mnemonic);
    std::snprintf(ops_text, sizeof ops_text, "%.99s", operands);
    value_map_builder_put(map, "mnem", val_str(mnem));
    value_map_builder_put(map, "ops", val_str(ops_text));
    return value_map_builder_finish(map);
}

// The fallback of 2 keeps back_start's loop moving when nothing decodes. It matches the step
// debug_frame_build takes, so both walk the same instruction boundaries.
int step_length(const cpu_debug_ops_t *ops, uint32_t address)
{
    char text[128];
    int length = ops->disassemble(ops->cpu, address, text, sizeof text);
    return length > 0 ? length : 2;
}

// Where to start so that `before` instructions precede the PC: the nearest
// distance whose forward decoding lands exactly on the PC after `before`
// instructions; failing that, the landing with the most instructions; the
// PC itself when nothing lands.
uint32_t back_start(const cpu_debug_ops_t *ops, uint32_t pc, int before)
{
    // Example with pc 0x1000 and before 2: 0xFFE decodes as 2 bytes and lands after one
    // instruction, so it becomes best. 0xFFC decodes as 4 bytes and also lands after one, which is
    // no improvement. 0xFFA decodes as 2 bytes, then 4, landing after two, so 0xFFA is returned.
    uint32_t best = pc;
    int best_count = 0;
    for (uint32_t d = 2; d <= (uint32_t)(BACK_BYTES_PER_ROW * before); d += 2) {
        // Stops before pc - d would wrap below address 0.
        if (pc < d)
            break;
        uint32_t address = pc - d;
        int count = 0;
        // One instruction more than wanted is allowed, which bounds the work per distance; a
        // landing with before + 1 instructions is then rejected below.
        while (address < pc && count < before + 1) {
            address += (uint32_t)step_length(ops, address);
            count++;
        }
        if (address != pc)
            continue;
        if (count == before)
            return pc - d;
        // The strict comparison keeps the nearest distance when two landings have equal counts.
        if (count < before && count > best_count) {
            best_count = count;
            best = pc - d;
        }
    }
    return best;
}

}  // namespace

// The length is returned even when buf is NULL or size is 0, so a caller can step without text.
// With no CPU the line reads "ILLEGAL" and the length is 2.
int debug_disasm_line(uint32_t address, char *buf, size_t size)
{
    const cpu_debug_ops_t *ops = system_cpu_debug();
    char text[100] = "";
    int length = 2;
    if (ops && ops->disassemble)
        length = ops->disassemble(ops->cpu, address, text, sizeof text);
    const char *mnemonic, *operands;
    split(text, &mnemonic, &operands);
    char column[40];
    debug_format_addr(column, sizeof column, address);
    char opcode[8] = "????";
    const config_t *m = system_config_peek();
    if (m && m->memory)
        std::snprintf(opcode, sizeof opcode, "%04x", memory_peek_16(address));
    if (buf && size > 0) {
        if (operands[0])
            std::snprintf(buf, size, "%s  %s  %-9.47s %.79s", column, opcode, mnemonic, operands);
        else
            std::snprintf(buf, size, "%s  %s  %.47s", column, opcode, mnemonic);
    }
    return length;
}

namespace {

// Keep this equal to DEFAULT_ROWS, which debug_frame_build uses when count is zero or negative.
const value_t kFrameRows = val_int(32);
const value_t kNoRows = val_int(0);

}  // namespace

// The order matters: debug_frame_build reads these by position 0, 1 and 2.
const obj_arg_t debug_frame_args[3] = {
    {.name = "addr",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Start address",
     .default_doc = "the PC"},
    {.name = "count",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kFrameRows,
     .doc = "Number of rows"},
    {.name = "before",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kNoRows,
     .doc = "Rows to show ahead of the PC when addr is omitted"},
};

void debug_frame_build(value_t *result, const cpu_debug_ops_t *ops, const char *name, int argc,
                       const value_t *args)
{
    // Only these three callbacks are required; the translation and FPU callbacks are tested where
    // they are used.
    if (!ops || !ops->get_pc || !ops->registers || !ops->disassemble) {
        *result = val_error("%s: CPU not initialised", name);
        return;
    }
    uint32_t pc = ops->get_pc(ops->cpu);
    // start is preset to the PC, which int_arg leaves in place when no address is given.
    int64_t start = pc, count = 0, before = 0;
    bool start_given = int_arg(argc, args, 0, &start);
    if (argc >= 2) {
        int_arg(argc, args, 1, &count);
        int_arg(argc, args, 2, &before);
    }
    if (before < 0)
        before = 0;
    // A count of 0 gives 32 rows and a count of 1000 gives 256.
    int rows = DEFAULT_ROWS;
    if (count > 0)
        rows = count > MAX_ROWS ? MAX_ROWS : (int)count;
    // Leaves room for the PC's own row: with 10 rows, a before of 40 becomes 9.
    if (before >= rows)
        before = rows - 1;
    // An explicit address wins, and before is then ignored.
    uint32_t address = start_given  ? (uint32_t)start
                       : before > 0 ? back_start(ops, pc, (int)before)
                                    : pc;

    value_map_builder_t *frame = value_map_builder_new();
    value_map_builder_t *regs = value_map_builder_new();
    value_map_builder_t *fpu = value_map_builder_new();
    if (!frame || !regs || !fpu) {
        // Any of the three may have been created, so each is finished and its value freed before
        // the error is returned.
        value_t parts[3] = {value_map_builder_finish(frame), value_map_builder_finish(regs),
                            value_map_builder_finish(fpu)};
        for (value_t &part : parts)
            value_free(&part);
        *result = val_error("%s: out of memory", name);
        return;
    }
    value_map_builder_put(frame, "arch", val_str(ops->name ? ops->name : "unknown"));
    value_map_builder_put(frame, "pc", val_int(pc));
    // The registers must be filled in before the builder is finished into the frame.
    ops->registers(ops->cpu, regs);
    value_map_builder_put(frame, "regs", value_map_builder_finish(regs));
    value_t *items = nullptr;
    size_t n = 0, capacity = 0;
    for (int i = 0; i < rows; i++) {
        int length = 0;
        value_list_append(&items, &n, &capacity, row(ops, address, &length));
        // An undecodable row advances by 2, and the unsigned address wraps to 0 past the top of
        // the 32-bit space.
        address += length > 0 ? (uint32_t)length : 2;
    }
    value_map_builder_put(frame, "rows", val_list(items, n));
    // The "fpu" key appears only when the CPU reports FPU registers; otherwise the builder is
    // still finished and its value freed.
    if (ops->fpu_registers && ops->fpu_registers(ops->cpu, fpu)) {
        value_map_builder_put(frame, "fpu", value_map_builder_finish(fpu));
    } else {
        value_t unused = value_map_builder_finish(fpu);
        value_free(&unused);
    }
    *result = value_map_builder_finish(frame);
}

// The `memory` object and its `peek` and `poke` children.
#include "core/memory/memory_object.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "core/config/machine_node.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/mmu.h"
#include "core/memory/lisa_mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_debug.h"
#include "core/memory/memory_internal.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/shell/debug_parse.h"
#include "core/shell/debug_services.h"
#include "core/system.h"

namespace {

constexpr int64_t kDumpDefault = 64;
constexpr int64_t kDumpMax = 512;
constexpr uint64_t kBytesMax = 4096;
constexpr int64_t kCstringDefault = 96;
constexpr int64_t kCstringMax = 4096;
constexpr uint32_t kDumpColumns = 16;
constexpr size_t kLineSize = 256;
// Holds the longest histogram: 32 buckets of at most 25 characters (a blank, "$1F:" and 20 digits)
// come to 800.
constexpr size_t kHistSize = 1024;
constexpr int kHistBuckets = 32;

const char *const kSpaceLabels[] = {"logical", "physical", nullptr};

// How a read names its address: no space argument, or an explicit one.
enum class space_t { unspecified, logical, physical };

// One byte for dump and peek.bytes.
uint8_t read_byte(uint32_t address, space_t space)
{
    // A physical byte that is not memory reads as 0xFF, the same filler a failed translation gives
    // below, so a dump goes on across holes.
    if (space == space_t::physical) {
        bool ok = false;
        uint32_t value = memory_peek_phys(address, 1, &ok);
        return ok ? (uint8_t)value : 0xFF;
    }
    // Only an explicit "logical" comes here. With no space argument the address goes straight to
    // memory_peek_8, which is why the PowerPC's default is physical.
    if (space == space_t::logical && !memory_mmu_current() && !lisa_mmu_current()) {
        // A CPU that translates outside the memory map (the PowerPC) is read
        // through its own translation.
        const cpu_debug_ops_t *cpu = system_cpu_debug();
        if (cpu && cpu->translate && cpu->translate_data_forced) {
            int valid = 1;
            uint32_t physical = cpu->translate(cpu->cpu, address, &valid);
            return valid ? memory_peek_8(physical) : 0xFF;
        }
    }
    return memory_peek_8(address);
}

// The space and context arguments at 2 and 3. On success the Lisa MMU may
// have been switched: the caller ends with end_read(*saved).
bool begin_read(value_t *out, const char *path, int argc, const value_t *args, space_t *space,
                int *saved)
{
    *saved = -1;
    bool physical = false;
    // Parsed before the context, so a bad space argument returns with nothing switched. Only an
    // argument of kind VK_ENUM counts as explicit; otherwise the space stays unspecified, which
    // read_byte treats differently from logical.
    if (!debug_parse_space(argc, args, 2, &physical)) {
        *out = val_error("%s: space must be \"logical\" or \"physical\"", path);
        return false;
    }
    *space = argc > 2 && args[2].kind == VK_ENUM ? (physical ? space_t::physical : space_t::logical)
                                                 : space_t::unspecified;
    // The last step that can fail: callers run end_read only after a true result.
    value_t error = val_none();
    if (!debug_parse_context(argc, args, 3, *space == space_t::physical, saved, &error)) {
        *out = error;
        return false;
    }
    return true;
}

void end_read(int saved)
{
    debug_lisa_context_swap(saved);
}

uint32_t address_arg(int argc, const value_t *args)
{
    // A missing address becomes 0, and a wider number keeps its low 32 bits.
    return argc > 0 ? (uint32_t)value_to_uint(&args[0], nullptr) : 0;
}

// An optional integer argument; fallback when absent or none.
int64_t int_arg(int argc, const value_t *args, int index, int64_t fallback)
{
    // An argument that is present but does not convert to an integer gives the fallback as well,
    // not an error.
    if (index >= argc || args[index].kind == VK_NONE)
        return fallback;
    bool ok = false;
    int64_t v = value_to_int(&args[index], &ok);
    return ok ? v : fallback;
}

// Names what the current map has behind a physical address. The page number is checked against
// page_count before it indexes the table, and a host pointer takes precedence over a handler set.
const char *backing(uint32_t physical)
{
    const memory_t *map = memory_current;
    uint32_t page = physical >> MEMORY_PAGE_SHIFT;
    if (!map || !map->pages || page >= map->page_count)
        return "unmapped";
    const memory_page_t &entry = map->pages[page];
    return entry.host ? "ram/rom" : entry.ops ? "device" : "unmapped";
}

const char *validity(bool valid)
{
    return valid ? "valid" : "INVALID";
}

// ---- memory ----

memory_t *node_map(obj_node_t *node)
{
    // The map is the data memory_node_create gives the memory node. The peek and poke nodes are
    // made with null instead, so only members of kMemoryClass may use this.
    return static_cast<memory_t *>(obj_data(node));
}

// The two size getters ask the node's own map, whereas peeks, dumps and translate work on whatever
// is current.
void get_ram_size(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(4, memory_ram_size(node_map(node)));
}

void get_rom_size(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(4, memory_rom_size(node_map(node)));
}

void get_slowpath_count(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(8, memory_slowpath_count);
}

void get_slowpath_hist(value_t *out, obj_node_t *, const obj_member_t *)
{
    char text[kHistSize];
    size_t length = 0;
    // snprintf returns the length it wanted, which may exceed the room left. Testing length
    // against the buffer before each round keeps the subtraction below from wrapping.
    for (int i = 0; i < kHistBuckets && length < sizeof text; i++) {
        int n = std::snprintf(text + length, sizeof text - length, "%s$%02X:%llu", i ? " " : "", i,
                              (unsigned long long)memory_slowpath_hist[i]);
        if (n < 0)
            break;
        length += (size_t)n;
    }
    *out = val_str(text);
}

void method_read_cstring(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    uint32_t address = address_arg(argc, args);
    int64_t max = int_arg(argc, args, 1, kCstringDefault);
    // Out of range falls back to the default instead of being clamped: 5000 reads at most 96
    // bytes, not 4096.
    if (max < 1 || max > kCstringMax)
        max = kCstringDefault;
    // The worst case is four characters for each byte (\xNN), plus two quotes and the terminator:
    // 96 bytes need 387.
    char *text = static_cast<char *>(std::malloc((size_t)max * 4 + 3));
    if (!text) {
        *out = val_error("memory.read_cstring: out of memory");
        return;
    }
    size_t length = 0;
    text[length++] = '"';
    for (int64_t i = 0; i < max; i++) {
        // The sum is 32 bits wide, so a string running past 0xFFFFFFFF goes on at 0. Without a
        // zero byte the loop ends after max bytes, and the result looks the same as a complete
        // string.
        uint8_t byte = memory_peek_8(address + (uint32_t)i);
        if (byte == 0)
            break;
        // An escape takes four characters, so 0x0D becomes \x0D. The limit of 5 leaves room for
        // snprintf's terminator, which the next character or the closing quote overwrites.
        if (byte >= 32 && byte <= 126)
            text[length++] = (char)byte;
        else
            length += (size_t)std::snprintf(text + length, 5, "\\x%02X", byte);
    }
    text[length++] = '"';
    text[length] = '\0';
    *out = val_str(text);
    std::free(text);
}

// The dump's address: a number, else a debugger address text.
bool dump_address(value_t *out, const value_t &arg, uint32_t *address)
{
    bool ok = false;
    // The number is tried first, so only a value that does not convert is looked up as a symbol or
    // other debugger address. A number wider than 32 bits is cut.
    uint64_t value = value_to_uint(&arg, &ok);
    if (ok) {
        *address = (uint32_t)value;
        return true;
    }
    if (arg.kind == VK_STRING) {
        bool physical = false;
        if (debug_parse_address(arg.s, address, &physical))
            return true;
        *out = val_error("memory.dump: cannot resolve address '%s'", arg.s);
        return false;
    }
    *out = val_error("memory.dump: addr must be an integer or a symbol name");
    return false;
}

void print_dump_line(uint32_t address, const uint8_t *bytes, uint32_t count)
{
    // A full line takes 77 characters and a terminator: 11 for the address, 48 for the hex
    // columns, a blank, 16 for the text and a newline.
    char line[kLineSize];
    int length = std::snprintf(line, sizeof line, "$%08X  ", address);
    // Absent bytes are padded with three blanks each, so the text column of a short last line
    // stays aligned: with 4 bytes, 12 columns or 36 blanks are filled in.
    for (uint32_t i = 0; i < kDumpColumns; i++)
        length += i < count ? std::snprintf(line + length, 4, "%02x ", bytes[i])
                            : std::snprintf(line + length, 4, "   ");
    line[length++] = ' ';
    for (uint32_t i = 0; i < count; i++)
        line[length++] = bytes[i] >= 32 && bytes[i] <= 126 ? (char)bytes[i] : '.';
    line[length++] = '\n';
    line[length] = '\0';
    system_printf("%s", line);
}

void method_dump(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    uint32_t address = 0;
    // On failure the error is already in out, so returning is enough.
    if (!dump_address(out, argc > 0 ? args[0] : val_none(), &address))
        return;
    int64_t count = int_arg(argc, args, 1, kDumpDefault);
    // Too small a count is an error, while too large a one is quietly cut: 0 fails and 5000 dumps
    // 512 bytes.
    if (count < 1) {
        *out = val_error("memory.dump: byte count must be > 0");
        return;
    }
    if (count > kDumpMax)
        count = kDumpMax;
    space_t space;
    int saved;
    // Comes after the address and count checks so that their early returns need no end_read. From
    // here to end_read there must be no return, or the Lisa MMU could stay in the borrowed
    // context.
    if (!begin_read(out, "memory.dump", argc, args, &space, &saved))
        return;
    for (uint32_t offset = 0; offset < (uint32_t)count; offset += kDumpColumns) {
        uint8_t bytes[kDumpColumns];
        // The last line takes what is left: a count of 40 gives lines of 16, 16 and 8 bytes.
        uint32_t n =
            (uint32_t)count - offset < kDumpColumns ? (uint32_t)count - offset : kDumpColumns;
        // Bytes are fetched one at a time, each with its own translation, so a line may cross from
        // one page into another that maps elsewhere or nowhere.
        for (uint32_t i = 0; i < n; i++)
            bytes[i] = read_byte(address + offset + i, space);
        print_dump_line(address + offset, bytes, n);
    }
    end_read(saved);
    *out = val_none();
}

void method_translate(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    // Bits outside the address mask are dropped before any look-up: under a mask of 0x00FFFFFF,
    // 0xFF400000 is translated as 0x00400000.
    uint32_t address = address_arg(argc, args) & memory_address_mask;
    mmu_t *mmu = memory_mmu_current();
    const cpu_debug_ops_t *cpu = system_cpu_debug();
    char line[kLineSize];
    // Taken when the map has no MMU context of its own but the CPU can translate: with a Lisa MMU,
    // or for a CPU that sets translate_data_forced. The 68K cases follow, so a map with a context
    // never gets here.
    if (!mmu && cpu && cpu->translate && (lisa_mmu_current() || cpu->translate_data_forced)) {
        int valid = 1;
        uint32_t physical = cpu->translate(cpu->cpu, address, &valid);
        std::snprintf(line, sizeof line,
                      "mmu=%s phys=0x%08x %s (machine.cpu.mmu.translate gives the typed form)",
                      cpu->name ? cpu->name : "cpu", physical, validity(valid != 0));
    } else if (mmu && mmu->enabled) {
        // The two walks are separate because supervisor and user may map one address differently.
        // Both results start as the address itself, so the line below has a value to print
        // whatever the walk does.
        uint32_t super = address, user = address;
        bool super_ok = mmu_translate_debug(mmu, address, true, &super);
        bool user_ok = mmu_translate_debug(mmu, address, false, &user);
        // Only the supervisor's page has its backing looked up, and only after a valid walk; a
        // failed one is reported as unmapped, since its physical address means nothing.
        std::snprintf(line, sizeof line,
                      "mmu=on super=%s phys_s=0x%08x user=%s phys_u=0x%08x backing_s=%s",
                      validity(super_ok), super, validity(user_ok), user,
                      super_ok ? backing(super) : "unmapped");
    } else {
        // Without translation the masked address is already the physical one, so it serves for
        // both fields. A 68K context that exists but is switched off lands here too.
        std::snprintf(line, sizeof line, "mmu=off phys=0x%08x backing=%s", address,
                      backing(address));
    }
    *out = val_str(line);
}

// ---- peek and poke ----

template <int Size>
void method_peek(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    // These reads take no space or context argument, so nothing is switched and no end_read is
    // needed. A Size other than 1 or 2 is read as a long.
    uint32_t address = address_arg(argc, args);
    uint32_t value = Size == 1   ? memory_peek_8(address)
                     : Size == 2 ? memory_peek_16(address)
                                 : memory_peek_32(address);
    *out = val_uint(Size, value);
    // Asks for the value to be shown in hexadecimal; the number itself is unchanged.
    out->flags |= VF_HEX;
}

void method_peek_bytes(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    uint32_t address = address_arg(argc, args);
    // A missing count is 0 and yields an empty result further down, not an error.
    uint64_t count = argc > 1 ? value_to_uint(&args[1], nullptr) : 0;
    space_t space;
    int saved;
    // Once this succeeds, every way out must pass through end_read, as the empty and out-of-memory
    // returns below do.
    if (!begin_read(out, "memory.peek.bytes", argc, args, &space, &saved))
        return;
    if (count > kBytesMax)
        count = kBytesMax;
    // Handled apart because malloc(0) may return null, which would be mistaken for a lack of
    // memory.
    if (count == 0) {
        end_read(saved);
        *out = val_bytes(nullptr, 0);
        return;
    }
    uint8_t *bytes = static_cast<uint8_t *>(std::malloc(count));
    if (!bytes) {
        end_read(saved);
        *out = val_error("memory.peek.bytes: out of memory");
        return;
    }
    for (uint64_t i = 0; i < count; i++)
        bytes[i] = read_byte(address + (uint32_t)i, space);
    // The context is given back as soon as the last byte is read, so what follows can fail without
    // having to restore it.
    end_read(saved);
    *out = val_bytes(bytes, count);
    std::free(bytes);
    // A result of the wrong length is taken for a failed allocation inside val_bytes. The value is
    // freed before the error replaces it, or whatever it holds would be lost.
    if (out->kind == VK_BYTES && out->bytes.len != count) {
        value_free(out);
        *out = val_error("memory.peek.bytes: out of memory");
    }
}

// Cuts the value to the access width before writing: poking 0x1234 with Size 1 writes 0x34, with
// Size 2 all of it. Missing arguments count as 0.
template <int Size>
void method_poke(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    uint32_t address = address_arg(argc, args);
    uint64_t value = argc > 1 ? value_to_uint(&args[1], nullptr) : 0;
    if (Size == 1)
        memory_poke_8(address, (uint8_t)value);
    else if (Size == 2)
        memory_poke_16(address, (uint16_t)value);
    else
        memory_poke_32(address, (uint32_t)value);
    *out = val_none();
}

// ---- Descriptors ----

constexpr obj_arg_t kAddrArg = {
    .name = "addr", .kind = VK_UINT, .width = 4, .presentation = VF_HEX, .doc = "Guest address"};
// begin_read looks for this argument at index 2 and for the context at index 3, so every table
// that uses them must keep both in those places, after two others.
constexpr obj_arg_t kSpaceArg = {
    .name = "space",
    .kind = VK_ENUM,
    .flags = OBJ_ARG_OPTIONAL,
    .enum_values = kSpaceLabels,
    .doc = "\"logical\" (through the CPU's translation) or \"physical\" (on the Lisa: main memory)",
    .default_doc = "68K logical, PowerPC physical"};
constexpr obj_arg_t kContextArg = {
    .name = "context",
    .kind = VK_UINT,
    .width = 4,
    .flags = OBJ_ARG_OPTIONAL,
    .doc = "Lisa only: read through this MMU context's segments (0-3; 0 is the operating "
           "system's)",
    .default_doc = "the CPU's current context"};

// The limits and defaults in these texts are plain strings; they have to be changed together with
// the constants the methods use, such as kCstringDefault for "96".
const obj_arg_t kReadCstringArgs[] = {
    kAddrArg,
    {.name = "max_chars",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Most bytes to read (1-4096)",
     .default_doc = "96"},
};
// The address accepts any kind of value, so that both numbers and names reach dump_address, which
// sorts them out and reports the rest.
const obj_arg_t kDumpArgs[] = {
    {.name = "addr",
     .kind = VK_ANY,
     .flags = OBJ_ARG_POLY,
     .doc = "Guest address: a number, or a symbol or alias name"},
    {.name = "count",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Bytes to dump (at most 512)",
     .default_doc = "64"},
    kSpaceArg,
    kContextArg,
};
// Shared by translate and the three sized peeks, which give its length as a literal 1.
const obj_arg_t kAddrOnly[] = {kAddrArg};
const obj_arg_t kBytesArgs[] = {
    kAddrArg,
    {.name = "count", .kind = VK_UINT, .doc = "Bytes to read (at most 4096)"},
    kSpaceArg,
    kContextArg,
};
const obj_arg_t kPokeArgs[] = {
    kAddrArg,
    {.name = "value", .kind = VK_UINT, .doc = "Value to write; cut to the access width"},
};

// Example lists carry no count and end with a null pointer, which must stay last when one is
// added.
const char *const kReadCstringExamples[] = {"machine.memory.read_cstring 0x910", nullptr};
const char *const kDumpExamples[] = {
    "machine.memory.dump 0x400",
    "machine.memory.dump $pc 32",
    "machine.memory.dump 0x20000 32 context=1",
    "machine.memory.dump 0x1c0a00 32 physical",
    nullptr,
};

// Ties the names users type to the functions above. A method's nargs has to match its argument
// table, hence std::size wherever the table may grow.
const obj_member_t kMemoryMembers[] = {
    {.kind = OBJ_MEMBER_ATTR,
     .name = "ram_size",
     .doc = "Installed RAM in bytes, as the machine's memory map reports it",
     .value_kind = VK_UINT,
     .width = 4,
     .getter = get_ram_size},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "slowpath_count",
     .doc = "CPU memory accesses taken through the slow path since process start (diagnostic)",
     .flags = OBJ_CATEGORY_ADVANCED,
     .value_kind = VK_UINT,
     .width = 8,
     .getter = get_slowpath_count},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "slowpath_hist",
     .doc = "Slow-path accesses bucketed by MB of (masked) address (diagnostic)",
     .flags = OBJ_CATEGORY_ADVANCED,
     .value_kind = VK_STRING,
     .getter = get_slowpath_hist},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "rom_size",
     .doc = "Size in bytes of the loaded ROM image",
     .value_kind = VK_UINT,
     .width = 4,
     .getter = get_rom_size},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "read_cstring",
     .doc = "Read a quoted, escape-encoded C string at addr",
     .examples = kReadCstringExamples,
     .args = kReadCstringArgs,
     .nargs = (uint32_t)std::size(kReadCstringArgs),
     .result_kind = VK_STRING,
     .fn = method_read_cstring,
     .result_doc = "the string, quoted, with non-printable bytes escaped as \\xNN"},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "dump",
     .doc = "Hex-dump count bytes at addr",
     .examples = kDumpExamples,
     .args = kDumpArgs,
     .nargs = (uint32_t)std::size(kDumpArgs),
     .result_kind = VK_NONE,
     .fn = method_dump},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "translate",
     .doc = "Show the debug-path MMU translation of a logical address",
     .args = kAddrOnly,
     .nargs = 1,
     .result_kind = VK_STRING,
     .fn = method_translate,
     .result_doc = "one line: MMU state, the supervisor and user walks, and the physical "
                   "page's backing"},
};

// The three sized reads are one template, so the number in angle brackets has to agree with the
// width the text promises. Bulk reads have a function of their own because they take a space and a
// context.
const obj_member_t kPeekMembers[] = {
    {.kind = OBJ_MEMBER_METHOD,
     .name = "b",
     .doc = "Read 1 byte at addr",
     .args = kAddrOnly,
     .nargs = 1,
     .result_kind = VK_UINT,
     .fn = method_peek<1>},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "w",
     .doc = "Read 2 bytes (big-endian word) at addr",
     .args = kAddrOnly,
     .nargs = 1,
     .result_kind = VK_UINT,
     .fn = method_peek<2>},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "l",
     .doc = "Read 4 bytes (big-endian long) at addr",
     .args = kAddrOnly,
     .nargs = 1,
     .result_kind = VK_UINT,
     .fn = method_peek<4>},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "bytes",
     .doc = "Read count bytes at addr (bulk; max 4096 bytes per call)",
     .args = kBytesArgs,
     .nargs = (uint32_t)std::size(kBytesArgs),
     .result_kind = VK_BYTES,
     .fn = method_peek_bytes},
};

// Laid out like the sized reads, with the value as a second argument; there is no bulk write.
const obj_member_t kPokeMembers[] = {
    {.kind = OBJ_MEMBER_METHOD,
     .name = "b",
     .doc = "Write 1 byte at addr",
     .args = kPokeArgs,
     .nargs = 2,
     .result_kind = VK_NONE,
     .fn = method_poke<1>},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "w",
     .doc = "Write 2 bytes (big-endian word) at addr",
     .args = kPokeArgs,
     .nargs = 2,
     .result_kind = VK_NONE,
     .fn = method_poke<2>},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "l",
     .doc = "Write 4 bytes (big-endian long) at addr",
     .args = kPokeArgs,
     .nargs = 2,
     .result_kind = VK_NONE,
     .fn = method_poke<4>},
};

// The count follows from the table, so a new member needs only its entry there.
const obj_class_t kMemoryClass = {
    .name = "memory",
    .members = kMemoryMembers,
    .count = std::size(kMemoryMembers),
    .doc = "The machine's guest memory: side-effect-free reads, debugger writes, dumps and "
           "translation"};
const obj_class_t kPeekClass = {.name = "peek",
                                .members = kPeekMembers,
                                .count = std::size(kPeekMembers),
                                .doc = "Reads of guest memory that trigger no device"};
const obj_class_t kPokeClass = {.name = "poke",
                                .members = kPokeMembers,
                                .count = std::size(kPokeMembers),
                                .doc = "Writes to guest memory on the user's behalf"};

}  // namespace

// Makes all three nodes or none. Both outputs are cleared first, so a caller never sees an
// indeterminate pointer, even when the memory node itself cannot be made.
obj_node_t *memory_node_create(memory_t *map, obj_node_t **peek, obj_node_t **poke)
{
    *peek = nullptr;
    *poke = nullptr;
    // The map goes in as the node's data for the size getters. The children get null, since their
    // methods reach the current map through the peek and poke functions.
    obj_node_t *memory = obj_new_child(machine_node(), &kMemoryClass, map, "memory", "Memory", 20);
    if (!memory)
        return nullptr;
    *peek = obj_new_child(memory, &kPeekClass, nullptr, "peek", nullptr, 0);
    *poke = obj_new_child(memory, &kPokeClass, nullptr, "poke", nullptr, 0);
    if (!*peek || !*poke) {
        // One child may exist while the other is null; memory_node_free accepts that mix. The
        // outputs are then cleared so that they do not point at freed nodes.
        memory_node_free(memory, *peek, *poke);
        *peek = nullptr;
        *poke = nullptr;
        return nullptr;
    }
    return memory;
}

// Frees the children before the parent they hang under. Each pointer may be null.
void memory_node_free(obj_node_t *memory, obj_node_t *peek, obj_node_t *poke)
{
    if (peek)
        obj_free(peek);
    if (poke)
        obj_free(poke);
    if (memory)
        obj_free(memory);
}

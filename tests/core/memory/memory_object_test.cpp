/*
 * Drives a memory map through its nodes in the object tree and compares the returned values, error
 * texts and console output with bytes placed directly in RAM. Most tests share a fixture with a
 * 24-bit map holding RAM, one copy of a ROM and a device page that counts its reads. Calls
 * normally go through path lookup and argument coercion, while a second helper enters the member
 * function directly to reach its own refusals. The last two tests boot a whole machine, because
 * there the CPU or a Lisa MMU takes part in translating addresses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/config/machine_node.h"
#include "core/cpu/mmu.h"
#include "core/machine/test_board.h"
#include "core/memory/lisa_mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_internal.h"
#include "core/memory/memory_page.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/scheduler/pacing.h"
#include "support/console_capture.h"
#include "support/object_checks.h"

namespace {

// RAM ends at 0x100000, the ROM starts at 0x400000 and the device has one page at 0xF00000.
// Address 0x800000 is covered by none of them and serves as the unmapped case.
constexpr uint32_t kRam = 0x100000;
constexpr uint32_t kRomBase = 0x400000;
constexpr uint32_t kDeviceBase = 0xF00000;

// A device window whose reads count and whose peeks do not.
struct CountingDevice {
    // A read returns 0x11 and is counted, while a peek returns 0x22 and is not. The value tells
    // which handler answered, and a count of 0 proves that no real read took place.
    int reads = 0;
    memory_ops_t ops{};
    CountingDevice()
    {
        ops.read8 = [](void *d, uint32_t) -> uint8_t {
            static_cast<CountingDevice *>(d)->reads++;
            return 0x11;
        };
        ops.peek8 = [](void *, uint32_t) -> uint8_t { return 0x22; };
    }
};

// Resolves the member from the node and calls it, so arguments pass the declared types first. The
// arguments are freed here after the call, so a caller must not use them again, and the caller
// owns the returned value.
value_t call(obj_node_t *node, const char *member, std::vector<value_t> args = {})
{
    value_t out = obj_call(obj_resolve_path(node, member), (int)args.size(), args.data());
    for (value_t &a : args)
        value_free(&a);
    return out;
}

// The member's function called directly, bypassing argument coercion.
value_t call_raw(obj_node_t *node, const char *member, std::vector<value_t> args)
{
    const obj_member_t *m = obj_class_find_member(obj_class(node), member);
    value_t out = val_none();
    m->fn(&out, node, m, (int)args.size(), args.data());
    for (value_t &a : args)
        value_free(&a);
    return out;
}

// Takes over the value: the text is copied into a string and the value is freed, so the caller
// must not use or free it afterwards. A value without text gives its kind's name in angle
// brackets, so a failed comparison still says what came back.
std::string text_of(value_t v)
{
    std::string s =
        value_text(&v) ? value_text(&v) : std::string("<") + value_kind_name(v.kind) + ">";
    value_free(&v);
    return s;
}

// Index 0 is logical and 1 is physical. The label array is static, so it outlives this call and
// the enum value can refer to it.
value_t space(int index)
{
    static const char *const labels[] = {"logical", "physical", nullptr};
    return val_enum(index, labels, 2);
}

// Each test gets a fresh map. The raw RAM pointer lets a test prepare and inspect bytes without
// going through the members it is testing.
class MemoryObject : public ::testing::Test {
protected:
    memory_t *map = nullptr;
    uint8_t *ram = nullptr;
    obj_node_t *node = nullptr, *peek = nullptr, *poke = nullptr;
    CountingDevice device;
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0xA5);

    void SetUp() override
    {
        memory_rom_image_t image = {rom.data(), rom.size(), "test.rom"};
        map =
            memory_new(24, kRam, (uint32_t)rom.size(), MEMORY_NO_BUS_ERROR_WINDOW, &image, nullptr);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // pointers without checking them.
        ASSERT_NE(map, nullptr);
        // The end of the ROM range is its start plus the ROM size, so exactly one copy is mapped
        // and the addresses above it stay free.
        memory_map_ram_default(map, kRomBase, kRomBase + (uint32_t)rom.size());
        memory_map_add(map, kDeviceBase, MEMORY_PAGE_SIZE, "counter", &device.ops, &device);
        ram = memory_buffer_ptr(map, 0);
        node = map->node;
        peek = map->peek_node;
        poke = map->poke_node;
        ASSERT_NE(node, nullptr);
        // Drops whatever was printed while the map was built, so that console checks see just the
        // output of the test.
        tqtest::console_clear();
    }
    void TearDown() override
    {
        memory_free(map);
        memory_set_active(nullptr);
    }
};

TEST_F(MemoryObject, NodesHangUnderTheMachineWithValidClasses)
{
    for (obj_node_t *n : {node, peek, poke})
        tqtest::expect_class_clean(obj_class(n));
    EXPECT_EQ(obj_parent(node), machine_node());
    EXPECT_STREQ(obj_label(node), "Memory");
    char path[64];
    obj_path(poke, path, sizeof path);
    // The path has memory between machine and poke, so the poke node hangs below the map's node
    // and not directly under the machine.
    EXPECT_STREQ(path, "machine.memory.poke");

    value_t ram_size = obj_ref_get(obj_resolve_path(node, "ram_size"));
    EXPECT_EQ(ram_size.u, kRam);
    value_t rom_size = obj_ref_get(obj_resolve_path(node, "rom_size"));
    EXPECT_EQ(rom_size.u, 0x10000u);
}

TEST_F(MemoryObject, PeekAndPokeAtEachWidth)
{
    // The value has more than 16 bits: 0x12345 is cut to 0x2345 and stored as 23 45. The byte at
    // 0x290 must stay 0, which shows that two bytes were written and not four.
    value_t none = call(poke, "w", {val_uint(4, 0x28E), val_uint(4, 0x12345)});
    EXPECT_EQ(none.kind, VK_NONE) << text_of(none);
    EXPECT_EQ(ram[0x28E], 0x23);  // the low 16 bits, big-endian
    EXPECT_EQ(ram[0x28F], 0x45);
    EXPECT_EQ(ram[0x290], 0x00);

    value_t w = call(peek, "w", {val_uint(4, 0x28E)});
    EXPECT_EQ(w.kind, VK_UINT);
    // The result carries the width of the access and a hex flag, so it keeps its size when it is
    // formatted.
    EXPECT_EQ(w.width, 2);
    EXPECT_EQ(w.u, 0x2345u);
    EXPECT_TRUE(w.flags & VF_HEX);

    value_free(&none);
    none = call(poke, "l", {val_uint(4, 0x1000), val_uint(4, 0xCAFEF00D)});
    // The byte poke keeps 0xAB of 0x1AB and replaces the last byte of the long, so CA FE F0 0D
    // becomes CA FE F0 AB. The byte at 0x1001 is then 0xFE.
    none = call(poke, "b", {val_uint(4, 0x1003), val_uint(4, 0x1AB)});
    value_t l = call(peek, "l", {val_uint(4, 0x1000)});
    EXPECT_EQ(l.width, 4);
    EXPECT_EQ(l.u, 0xCAFEF0ABu);
    value_t b = call(peek, "b", {val_uint(4, 0x1001)});
    EXPECT_EQ(b.width, 1);
    EXPECT_EQ(b.u, 0xFEu);

    // Unmapped memory reads as all ones; a device answers through its peek.
    EXPECT_EQ(call(peek, "l", {val_uint(4, 0x800000)}).u, 0xFFFFFFFFu);
    EXPECT_EQ(call(peek, "b", {val_uint(4, kDeviceBase)}).u, 0x22u);
    EXPECT_EQ(device.reads, 0);
}

TEST_F(MemoryObject, ReadCstringEscapesAndBoundsItsLength)
{
    // The bell character is not printable and comes out as \x07, the zero byte ends the string,
    // and the quotes are part of the returned text.
    const uint8_t text[] = {'A', 'B', 0x07, 0};
    std::memcpy(ram + 0x910, text, sizeof text);
    EXPECT_EQ(text_of(call(node, "read_cstring", {val_uint(4, 0x910)})), "\"AB\\x07\"");

    // The RAM after these 200 characters is still zero, which ends the string when the limit is
    // larger than 200.
    std::memset(ram + 0x2000, 'z', 200);
    // Limits of 1, 150 and 4096 are honoured, while none, 0, -3 and 5000 fall back to 96. So 5000
    // is not clamped to 4096, which would have given all 200 characters.
    struct {
        value_t max;
        size_t expected;
    } cases[] = {
        {val_none(), 96}, {val_int(5000), 96}, {val_int(0), 96},     {val_int(-3), 96},
        {val_int(1), 1},  {val_int(150), 150}, {val_int(4096), 200},
    };
    for (auto &c : cases) {
        std::string s = text_of(call(node, "read_cstring", {val_uint(4, 0x2000), c.max}));
        EXPECT_EQ(s, std::string("\"").append(c.expected, 'z').append("\""));
    }
    ram[0x3000] = 0;
    EXPECT_EQ(text_of(call(node, "read_cstring", {val_uint(4, 0x3000)})), "\"\"");
}

TEST_F(MemoryObject, DumpPrintsSixteenBytesALine)
{
    for (int i = 0; i < 20; i++)
        ram[0x400 + i] = (uint8_t)(0x41 + i);
    // A newline must appear as a dot in the text column, or it would break the line in two.
    ram[0x401] = 0x0A;
    value_t r = call(node, "dump", {val_uint(4, 0x400), val_int(20)});
    EXPECT_EQ(r.kind, VK_NONE) << text_of(r);
    EXPECT_EQ(tqtest::console_text(),
              "$00000400  41 0a 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  A.CDEFGHIJKLMNOP\n"
              "$00000410  51 52 53 54                                      QRST\n");

    // Counts above 512 are cut; the default is 64; addresses wrap at 32 bits.
    tqtest::console_clear();
    // 1000 is cut to 512 bytes, which is 512 / 16 = 32 lines. The default of 64 bytes below gives
    // 4.
    call(node, "dump", {val_uint(4, 0), val_int(1000)});
    // This is a reference to the live console text, so after a clear and another dump it shows the
    // new output without being fetched again.
    const std::string &text = tqtest::console_text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
    tqtest::console_clear();
    call(node, "dump", {val_uint(4, 0)});
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    tqtest::console_clear();
    // The first 16 bytes reach the top of the 32-bit space, so the seventeenth starts a new line
    // at address 0.
    call(node, "dump", {val_uint(4, 0xFFFFFFF0), val_int(17)});
    EXPECT_NE(text.find("\n$00000000  "), std::string::npos) << text;

    // A text address is a debugger address.
    tqtest::console_clear();
    call(node, "dump", {val_str("$400"), val_int(1)});
    EXPECT_EQ(text.substr(0, 14), "$00000400  41 ");
}

TEST_F(MemoryObject, DumpRefusals)
{
    // Refusals come back as the text of the returned value and not as output, so the console must
    // still be empty at the end.
    EXPECT_EQ(text_of(call(node, "dump", {val_str("no_such_symbol")})),
              "memory.dump: cannot resolve address 'no_such_symbol'");
    EXPECT_EQ(text_of(call(node, "dump", {val_bytes("ab", 2)})),
              "memory.dump: addr must be an integer or a symbol name");
    EXPECT_EQ(text_of(call(node, "dump", {val_uint(4, 0), val_int(0)})),
              "memory.dump: byte count must be > 0");
    // The direct call reaches the function's own check of the space, which still has to hold for
    // callers that skip coercion.
    EXPECT_EQ(text_of(call_raw(node, "dump", {val_uint(4, 0), val_none(), val_str("virtual")})),
              "memory.dump: space must be \"logical\" or \"physical\"");
    // Through the tree the declared enum refuses it first.
    value_t r = call(node, "dump", {val_uint(4, 0), val_none(), val_str("virtual")});
    EXPECT_EQ(r.kind, VK_ERROR);
    value_free(&r);
    EXPECT_EQ(text_of(call(node, "dump", {val_uint(4, 0), val_none(), val_none(), val_uint(4, 1)})),
              "context: only the Lisa's segment MMU has contexts");
    EXPECT_EQ(tqtest::console_text(), "");
}

TEST_F(MemoryObject, PeekBytesBySpace)
{
    for (int i = 0; i < 8; i++)
        ram[0x500 + i] = (uint8_t)i;
    // A length of zero is a valid request that gives an empty byte value, not an error.
    value_t empty = call(peek, "bytes", {val_uint(4, 0x500), val_uint(4, 0)});
    EXPECT_EQ(empty.kind, VK_BYTES);
    EXPECT_EQ(empty.bytes.len, 0u);

    // Lengths above 4096 are cut without an error, so a caller has to look at the returned length.
    value_t big = call(peek, "bytes", {val_uint(4, 0), val_uint(4, 5000)});
    EXPECT_EQ(big.bytes.len, 4096u);
    value_free(&big);

    value_t logical = call(peek, "bytes", {val_uint(4, 0x500), val_uint(4, 8), space(0)});
    ASSERT_EQ(logical.bytes.len, 8u);
    EXPECT_EQ(logical.bytes.data[7], 7);
    value_free(&logical);

    // A physical read of something that is not memory gives $FF.
    value_t physical = call(peek, "bytes", {val_uint(4, 0x800000), val_uint(4, 2), space(1)});
    ASSERT_EQ(physical.bytes.len, 2u);
    EXPECT_EQ(physical.bytes.data[0], 0xFF);
    value_free(&physical);

    // An integer is no valid space and a string is no valid context. Both are passed directly so
    // that the function itself refuses them.
    EXPECT_EQ(text_of(call_raw(peek, "bytes", {val_uint(4, 0), val_uint(4, 1), val_int(7)})),
              "memory.peek.bytes: space must be \"logical\" or \"physical\"");
    EXPECT_EQ(text_of(call_raw(peek, "bytes",
                               {val_uint(4, 0), val_uint(4, 1), val_none(), val_str("x")})),
              "context must be a number, 0-3");
}

TEST_F(MemoryObject, SlowPathCountersListEveryBucket)
{
    // The counters are shared by the whole process, so they are saved here and put back at the end
    // to leave other tests undisturbed.
    uint64_t saved[32];
    std::memcpy(saved, memory_slowpath_hist, sizeof saved);
    uint64_t saved_count = memory_slowpath_count;
    std::memset(memory_slowpath_hist, 0, sizeof memory_slowpath_hist);
    memory_slowpath_hist[1] = 5;
    // The largest 64-bit value shows that the counter is printed unsigned and in full. It has 20
    // digits, and with "$1F:" in front makes the 24 characters compared below.
    memory_slowpath_hist[31] = 18446744073709551615ull;
    memory_slowpath_count = 42;

    std::string hist = text_of(obj_ref_get(obj_resolve_path(node, "slowpath_hist")));
    EXPECT_EQ(hist.substr(0, 15), "$00:0 $01:5 $02");
    EXPECT_EQ(hist.substr(hist.size() - 24), "$1F:18446744073709551615");
    // Each bucket has one dollar sign, so 32 of them mean that buckets holding zero are listed
    // too.
    EXPECT_EQ(std::count(hist.begin(), hist.end(), '$'), 32);
    EXPECT_EQ(obj_ref_get(obj_resolve_path(node, "slowpath_count")).u, 42u);

    std::memcpy(memory_slowpath_hist, saved, sizeof saved);
    memory_slowpath_count = saved_count;
}

TEST_F(MemoryObject, TranslateWithoutAnMmuShowsTheBacking)
{
    // Without an MMU the physical address is the masked address itself, and the backing says what
    // the page holds.
    struct {
        uint32_t address;
        const char *line;
    } cases[] = {
        {0x1000, "mmu=off phys=0x00001000 backing=ram/rom"},
        {0xFF001000, "mmu=off phys=0x00001000 backing=ram/rom"},  // masked to 24 bits
        {kRomBase + 4, "mmu=off phys=0x00400004 backing=ram/rom"},
        {kDeviceBase, "mmu=off phys=0x00f00000 backing=device"},
        {0x800000, "mmu=off phys=0x00800000 backing=unmapped"},
    };
    for (auto &c : cases)
        EXPECT_EQ(text_of(call(node, "translate", {val_uint(4, c.address)})), c.line);
}

TEST_F(MemoryObject, TranslateWalksAnEnabledMmuForBothModes)
{
    mmu_t *ctx = mmu_create(ram, kRam, kRam, nullptr, 0, 0x40000000, 0x50000000);
    ASSERT_NE(ctx, nullptr);
    memory_set_mmu(map, ctx);
    // TT0 passes supervisor accesses (function codes 4-7) untranslated; user
    // accesses find no valid root pointer.
    ctx->tt0 = 0x00FF8000u | 0x100u | 4u << 4 | 3u;  // any address, read or write
    ctx->tc = 0x80000000u;
    // The test writes the MMU's fields directly, so it sets this flag along with the enable bit in
    // the translation control value.
    ctx->enabled = 1;
    EXPECT_EQ(text_of(call(node, "translate", {val_uint(4, 0x2000)})),
              "mmu=on super=valid phys_s=0x00002000 user=INVALID phys_u=0x00002000 "
              "backing_s=ram/rom");
    // The map must let go of the context before it is freed, because the map lives on until
    // TearDown.
    memory_set_mmu(map, nullptr);
    mmu_free(ctx);
}

// A CPU that translates outside the memory map (the PowerPC's forced data
// translation): logical reads and the translation report go through it.
uint32_t shifted(void *, uint32_t address, int *valid)
{
    *valid = address < 0x10000;
    // The shifted address is returned even when the translation is invalid, which is why the
    // report for 0x20000 shows 0x00021000 next to INVALID.
    return address + 0x1000;
}

// Replaces the booted machine's CPU translation with one that adds 0x1000, then checks which kinds
// of access go through it.
TEST(MemoryObjectMachine, CpuThatTranslatesItself)
{
    root_init_class();
    machine_model_t model = machine_test::test_model("memobj");
    machine_config_t c = machine_test::test_config(256);
    config_t *m = system_create(&model, &c, nullptr);
    ASSERT_NE(m, nullptr);
    system_boot(m, false, &PACING_DEFAULTS);
    m->cpu_debug.translate = shifted;
    // Both hooks get the same function, so the translation report and logical reads are expected
    // to shift alike.
    m->cpu_debug.translate_data_forced = shifted;
    m->cpu_debug.name = "ppc";
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    // The two bytes tell the paths apart: address 0x100 gives 0x11 when read as it is, and 0x22
    // when the CPU moves it to 0x1100.
    ram[0x100] = 0x11;
    ram[0x1100] = 0x22;
    value_t path = val_str("machine.memory");
    obj_node_t *node = root_resolve_node(&path);
    value_free(&path);
    ASSERT_EQ(node, m->memory->node) << "the booted machine publishes its map";
    obj_node_t *peek = m->memory->peek_node;

    EXPECT_EQ(text_of(call(node, "translate", {val_uint(4, 0x100)})),
              "mmu=ppc phys=0x00001100 valid (machine.cpu.mmu.translate gives the typed form)");
    EXPECT_EQ(text_of(call(node, "translate", {val_uint(4, 0x20000)})),
              "mmu=ppc phys=0x00021000 INVALID (machine.cpu.mmu.translate gives the typed form)");
    // Leaving the space out is not the same as asking for logical: the first reads the map
    // directly, while the second translates. An invalid translation gives 0xFF and no error.
    struct {
        value_t space;
        uint32_t address;
        uint8_t expected;
    } cases[] = {
        {val_none(), 0x100, 0x11},  // no space: the map's own peek
        {space(0), 0x100, 0x22},    // logical: through the CPU
        {space(0), 0x20000, 0xFF},  // an invalid translation
        {space(1), 0x100, 0x11},    // physical
    };
    for (auto &k : cases) {
        value_t b = call(peek, "bytes", {val_uint(4, k.address), val_uint(4, 1), k.space});
        ASSERT_EQ(b.bytes.len, 1u);
        EXPECT_EQ(b.bytes.data[0], k.expected) << std::hex << k.address;
        value_free(&b);
    }

    // Shutting the machine down frees its map, and the node has to leave the tree with it.
    system_shutdown();
    EXPECT_EQ(obj_child_by_name(machine_node(), "memory"), nullptr) << "freed with the map";
}

// On a running machine with a Lisa MMU the CPU's interface translates, and
// the context argument switches the MMU only for the read.
TEST(MemoryObjectLisa, CpuFormAndContextArgument)
{
    root_init_class();
    machine_model_t model = machine_test::test_model("memobj");
    machine_config_t c = machine_test::test_config(1024);
    config_t *m = system_create(&model, &c, nullptr);
    ASSERT_NE(m, nullptr);
    system_boot(m, false, &PACING_DEFAULTS);
    std::vector<uint8_t> lisa_rom(0x4000, 0);
    lisa_mmu_t *lisa = lisa_mmu_new(memory_buffer_ptr(m->memory, 0), m->ram_size, lisa_rom.data(),
                                    (uint32_t)lisa_rom.size(), false, nullptr);
    ASSERT_NE(lisa, nullptr);
    memory_set_lisa_mmu(m->memory, lisa);
    obj_node_t *node = m->memory->node, *peek = m->memory->peek_node;

    std::string line = text_of(call(node, "translate", {val_uint(4, 0x1000)}));
    EXPECT_EQ(line.substr(0, 9), "mmu=m68k ") << line;
    EXPECT_NE(line.find("(machine.cpu.mmu.translate gives the typed form)"), std::string::npos);

    value_t read =
        call(peek, "bytes", {val_uint(4, 0), val_uint(4, 4), val_none(), val_uint(4, 2)});
    EXPECT_EQ(read.kind, VK_BYTES);
    value_free(&read);
    // The call returns the setting it replaces, so -1 means that the read in context 2 did not
    // leave its context selected.
    EXPECT_EQ(lisa_mmu_set_debug_context(-1), -1);  // put back after the read
    EXPECT_EQ(
        text_of(call(peek, "bytes", {val_uint(4, 0), val_uint(4, 4), val_none(), val_uint(4, 4)})),
        "context must be 0-3 (0 is the operating system's)");
    // Contexts select a translation and a physical read uses none, so the combination is refused
    // instead of ignoring the context.
    EXPECT_EQ(
        text_of(call(peek, "bytes", {val_uint(4, 0), val_uint(4, 4), space(1), val_uint(4, 1)})),
        "a physical read takes no context");
    EXPECT_EQ(lisa_mmu_set_debug_context(-1), -1);

    // The MMU is detached before it is freed, as the map outlives it until the shutdown below.
    memory_set_lisa_mmu(m->memory, nullptr);
    lisa_mmu_free(lisa);
    system_shutdown();
}

}  // namespace

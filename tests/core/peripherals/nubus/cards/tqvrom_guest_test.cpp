// The substitute declaration ROMs' guest code run on the 68020 against a
// seated card, taken from the card's own ROM as the Slot Manager finds it:
// PrimaryInit senses the monitor, prunes the other video sResources, shows
// the first mode grey and mends the slot's parameter memory; the video
// driver opens, sets modes and colours through the card's registers,
// answers its Status calls, runs its interrupt routine and closes. The
// guest's traps are answered by this test (tqvrom_host.68020.s sends them
// here): a Slot Manager that walks the card's ROM, and the least of the
// Memory Manager, slot interrupts and Gestalt.
#include <gtest/gtest.h>

#include <set>

#include "core/memory/memory_access.h"
#include "core/peripherals/nubus/cards/jmfb.h"
#include "core/peripherals/nubus/cards/se30_video.h"
#include "core/peripherals/nubus/tqvrom.h"
#include "video_card_fixture.h"

namespace {

using namespace video_card_test;

constexpr uint32_t kCall = 0x7000, kResult = 0x700C, kVbls = 0x7010, kVblSlot = 0x7012,
                   kIoDones = 0x7014, kRegs = 0x7100, kPort = 0xF00000;
constexpr uint32_t kPrimary = 0x9000, kDriver = 0xA000, kHeap = 0xB000;
constexpr uint32_t kPb = 0xE000, kDce = 0xE100, kParam = 0xE200, kTable = 0xE300, kGamma = 0xE400,
                   kSe = 0xE800;

int32_t signed24(uint32_t v)
{
    return (int32_t)(v << 8) >> 8;
}

class TqvromGuest : public GuestCardTest {
protected:
    // Seats the card and loads the host, the card's PrimaryInit and the
    // driver of its sResource id from its ROM.
    nubus_card_t *seat_card(const char *id, uint8_t sense)
    {
        slot().sense = sense;
        card = seat(id);
        if (!card)
            return nullptr;
        // The SE/30's board maps its built-in video's memories; here the
        // test does, where the board puts them in the slot's space.
        if (std::string(id) == "builtin_se30_video") {
            memory_map_host_region(map, "se30_vram", se30_video_vram(card), 0xF9E00000,
                                   SE30_VRAM_SIZE, 1);
            memory_map_host_region(map, "se30_vrom", se30_video_vrom(card),
                                   0xFA000000u - (uint32_t)card->rom_size, (uint32_t)card->rom_size,
                                   0);
        }
        static constexpr memory_ops_t port = {nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              [](void *data, uint32_t, uint16_t trap) {
                                                  static_cast<TqvromGuest *>(data)->serve(trap);
                                              },
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr};
        memory_map_add(map, kPort, 0x1000, "host traps", &port, this);
        std::vector<uint8_t> host = tqtest::read_file(tqtest::guest_path("tqvrom_host.bin"));
        EXPECT_FALSE(host.empty());
        std::copy(host.begin(), host.end(), ram(0));
        // PrimaryInit: the board sResource's entry $22.
        uint32_t primary = find(find(directory(), 1), 0x22);
        EXPECT_NE(primary, 0u);
        copy_block(primary, kPrimary);
        return card;
    }
    // The driver of video sResource id: its entry 4 (the driver directory),
    // then the 68020 driver's block.
    void load_driver(uint8_t id)
    {
        uint32_t drvr = find(find(find(directory(), id), 4), 2);
        ASSERT_NE(drvr, 0u);
        copy_block(drvr, kDriver);
    }
    // A fresh control entry for the driver of sResource id in slot $9.
    void control_entry(uint8_t id)
    {
        put32(kDce + 20, 0);
        ram(kDce)[40] = 9;
        ram(kDce)[41] = id;
        put32(kDce + 42, 0xF9000000);
    }
    // Colour table entries from start: red, green, blue for each, at kTable
    // and named by the parameter record.
    void entries(uint16_t start, std::initializer_list<uint16_t> rgb)
    {
        uint32_t at = kTable;
        for (auto c = rgb.begin(); c != rgb.end(); c += 3, at += 8) {
            put16(at, 0);
            put16(at + 2, c[0]);
            put16(at + 4, c[1]);
            put16(at + 6, c[2]);
        }
        put32(kParam, kTable);
        put16(kParam + 4, start);
        put16(kParam + 6, (uint16_t)(rgb.size() / 3 - 1));
    }
    void copy_block(uint32_t from, uint32_t to)
    {
        uint32_t length = memory_read_32(from);
        ASSERT_LT(length, 0x1000u);
        for (uint32_t i = 0; i < length; i++)
            ram(to)[i] = memory_read_8(from + i);
    }
    uint32_t directory()
    {
        uint32_t format = 0xF9FFFFEC;
        return format + (uint32_t)signed24(memory_read_32(format));
    }
    // Entry id of the list at list: where its offset points; 0 when absent.
    uint32_t find(uint32_t list, uint8_t id)
    {
        for (uint32_t a = list, n = 0; list && n < 256; a += 4, n++) {
            uint32_t e = memory_read_32(a);
            if (e >> 24 == 0xFF)
                return 0;
            if (e >> 24 == id)
                return a + (uint32_t)signed24(e);
        }
        return 0;
    }

    uint16_t get16(uint32_t a) { return memory_load_be<uint16_t>(ram(a)); }
    void put16(uint32_t a, uint16_t v) { memory_store_be<uint16_t>(ram(a), v); }
    uint32_t reg(int n) { return get32(kRegs + 4 * (uint32_t)n); }  // d0..d7, a0..a6
    void set_reg(int n, uint32_t v) { put32(kRegs + 4 * (uint32_t)n, v); }

    // The traps the guest code makes.
    void serve(uint16_t trap)
    {
        switch (trap) {
        case 0xA06E:
            set_reg(0, (uint32_t)(int32_t)slot_manager(reg(0) & 0xFFFF, reg(8)));
            return;
        case 0xA05D:  // SwapMMUMode
            set_reg(0, (reg(0) & ~0xFFu) | mmu);
            mmu = reg(0) & 1;
            return;
        case 0xA722: {  // NewHandle,SYS,CLEAR
            uint32_t size = reg(0), master = heap;
            heap += 4;
            std::fill(ram(heap), ram(heap) + size, 0);
            put32(master, heap);
            heap += (size + 3) & ~3u;
            set_reg(8, master);
            set_reg(0, 0);
            return;
        }
        case 0xA023:  // DisposHandle
            disposed++;
            [[fallthrough]];
        case 0xA029:  // HLock
            set_reg(0, 0);
            return;
        case 0xA075:  // SIntInstall
            installed = reg(8);
            installed_slot = reg(0);
            set_reg(0, 0);
            return;
        case 0xA076:  // SIntRemove
            removed = reg(8);
            set_reg(0, 0);
            return;
        case 0xA1AD:  // Gestalt
            EXPECT_EQ(reg(0), 0x71642020u) << "'qd  '";
            set_reg(8, qd_version);
            set_reg(0, 0);
            return;
        default:
            ADD_FAILURE() << "trap $" << std::hex << trap;
        }
    }
    int16_t slot_manager(uint32_t selector, uint32_t spb)
    {
        uint8_t id = ram(spb)[50];
        EXPECT_EQ(ram(spb)[49], 9) << "selector " << selector;
        switch (selector) {
        case 0x16: {  // sRsrcInfo
            uint32_t at = deleted.count(id) ? 0 : find(directory(), id);
            if (!at)
                return -330;
            put32(spb + 4, at);
            put16(spb + 38, driver_ref);
            return 0;
        }
        case 0x06: {  // sFindStruct
            uint32_t at = find(get32(spb + 4), id);
            if (!at)
                return -330;
            put32(spb + 4, at);
            return 0;
        }
        case 0x07: {  // sReadStruct
            uint32_t from = get32(spb + 4), to = get32(spb + 0), size = get32(spb + 8);
            for (uint32_t i = 0; i < size; i++)
                ram(to)[i] = memory_read_8(from + i);
            return 0;
        }
        case 0x11:
            std::copy(pram, pram + 8, ram(get32(spb + 0)));
            return 0;
        case 0x12:
            std::copy(ram(get32(spb + 4)), ram(get32(spb + 4)) + 8, pram);
            pram_writes++;
            return 0;
        case 0x31:
            deleted.insert(id);
            return 0;
        case 0x0A:
            inserted.push_back({id, get16(spb + 38)});
            return 0;
        }
        ADD_FAILURE() << "Slot Manager selector $" << std::hex << selector;
        return -1;
    }

    // Runs the sExec block at kPrimary for slot $9; its status word.
    uint16_t sexec()
    {
        put16(kSe + 2, 0xFFFF);
        ram(kSe)[0] = 9;
        call(kPrimary + 12, kSe, 0);
        return get16(kSe + 2);
    }
    // Runs the routine at entry with a0 and a1; the d0 it returns.
    int16_t call(uint32_t entry, uint32_t a0, uint32_t a1)
    {
        put32(kCall, entry);
        put32(kCall + 4, a0);
        put32(kCall + 8, a1);
        put16(kResult, 0x7777);
        cpu_free(cpu);
        cpu = cpu_create(CPU_68020, nullptr);
        EXPECT_NE(cpu, nullptr);
        cpu->reset_pending = 1;
        for (int slices = 0; slices < 2000 && !cpu->stopped; slices++) {
            int budget = 10000;
            cpu_slice_skipped = 0;
            cpu_run(cpu, &budget);
        }
        EXPECT_TRUE(cpu->stopped) << "pc $" << std::hex << cpu_get_pc(cpu);
        return (int16_t)get16(kResult);
    }
    // A driver routine (0 open, 2 control, 3 status, 4 close) with the
    // parameter block at kPb; Control and Status with code and csParam.
    int16_t driver(int routine, uint16_t code = 0, uint16_t trap = 0xA200)
    {
        put16(kPb + 6, trap);
        put16(kPb + 26, code);
        put32(kPb + 28, kParam);
        uint32_t header = kDriver + 4;
        return call(header + get16(header + 8 + 2 * (uint32_t)routine), kPb, kDce);
    }
    uint32_t storage() { return get32(get32(kDce + 20)); }
    const display_t *display() { return card->ops->get_display(card); }
    std::vector<uint8_t> clut(int entry)
    {
        const uint8_t *c = display()->clut + 4 * entry;
        return {c[0], c[1], c[2]};
    }

    nubus_card_t *card = nullptr;
    uint8_t pram[8] = {0, 0x27, 0x99, 0, 0, 0, 0, 0};
    std::set<uint8_t> deleted;
    std::vector<std::pair<uint8_t, uint16_t>> inserted;
    uint32_t heap = kHeap, mmu = 0, qd_version = 0x100, installed = 0, installed_slot = 0,
             removed = 0;
    int disposed = 0, pram_writes = 0;
    uint16_t driver_ref = 0;
};

TEST_F(TqvromGuest, The824PrimaryInitAndDriverDriveTheCard)
{
    ASSERT_NE(seat_card("mdc_8_24", 6), nullptr);
    // PrimaryInit with the slot's sExec block.
    EXPECT_EQ(sexec(), 0) << "status";
    EXPECT_EQ(deleted, (std::set<uint8_t>{0xA2, 0xA1, 0xA7})) << "sense 6 is sResource $A6";
    EXPECT_EQ(pram_writes, 1);
    EXPECT_EQ(pram[2], 0x80) << "a mode of the card";
    EXPECT_EQ(pram[3], 0xA6);
    EXPECT_EQ(pram[4], 0xA6);
    EXPECT_EQ(mmu, 0u) << "the addressing mode is put back";
    // Mode $80 (one bit) shown from $A00, grey: black where x + y is even.
    const display_t *d = display();
    ASSERT_EQ(d->format, (uint32_t)DISPLAY_1BPP);
    ASSERT_EQ(d->width, 640u);
    std::vector<uint8_t> row(640 * 4);
    for (uint32_t y : {0u, 1u, 479u}) {
        display_row_rgba(d, y, row.data());
        for (uint32_t x = 0; x < 640; x++)
            ASSERT_EQ(row[x * 4], (x + y) % 2 ? 255 : 0) << x << ", " << y;
    }

    // Open: storage, the slot interrupt, the card's VBL interrupt on.
    load_driver(0xA6);
    control_entry(0xA6);
    jmfb_priv_t *jmfb = static_cast<jmfb_priv_t *>(card->priv);
    jmfb->regs.swic = 2;
    EXPECT_EQ(driver(0), 0);
    ASSERT_NE(get32(kDce + 20), 0u);
    const uint32_t s = storage();
    EXPECT_EQ(installed, s + 20);
    EXPECT_EQ(installed_slot, 9u);
    EXPECT_EQ(get16(installed + 4), 6) << "a slot interrupt element";
    EXPECT_EQ(get32(installed + 12), s) << "with the storage";
    EXPECT_EQ(jmfb->regs.swic, 5) << "VBL interrupts on";
    EXPECT_EQ(driver(0), 0) << "a second open keeps the storage";
    EXPECT_EQ(storage(), s);

    // Set mode: 8 bits, the base address answered.
    put16(kParam, 0x83);
    put16(kParam + 6, 0);
    EXPECT_EQ(driver(2, 2), 0);
    EXPECT_EQ(get32(kParam + 8), 0xF9000A00u);
    EXPECT_EQ(d->format, (uint32_t)DISPLAY_8BPP_CLUT);
    EXPECT_EQ(d->width, 640u);

    // Set entries 5 and 6, queued: through IODone.
    entries(5, {0x1234, 0x5678, 0x9ABC, 0xFF00, 0x0000, 0x8000});
    EXPECT_EQ(driver(2, 3, 0xA004), 0);
    EXPECT_EQ(get16(kIoDones), 1);
    EXPECT_EQ(clut(5), (std::vector<uint8_t>{0x12, 0x56, 0x9A}));
    EXPECT_EQ(clut(6), (std::vector<uint8_t>{0xFF, 0x00, 0x80}));
    // Get entries answers the shadow, each byte doubled.
    entries(5, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(driver(3, 3), 0);
    EXPECT_EQ(get16(kTable + 2), 0x1212);
    EXPECT_EQ(get16(kTable + 14), 0x8080);

    // An inverting gamma table maps what is set next; Status 8 answers it.
    put16(kGamma + 6, 1);
    put16(kGamma + 8, 256);
    put16(kGamma + 10, 8);
    for (int i = 0; i < 256; i++)
        ram(kGamma + 12)[i] = (uint8_t)(255 - i);
    put32(kParam, kGamma);
    EXPECT_EQ(driver(2, 4), 0);
    entries(5, {0x1234, 0x5678, 0x9ABC});
    EXPECT_EQ(driver(2, 3), 0);
    EXPECT_EQ(clut(5), (std::vector<uint8_t>{0xED, 0xA9, 0x65}));
    EXPECT_EQ(driver(3, 8), 0);
    EXPECT_EQ(get32(kParam), s + 1572);
    EXPECT_EQ(ram(get32(kParam) + 12)[0], 255);
    put16(kGamma + 10, 7);
    put32(kParam, kGamma);
    EXPECT_EQ(driver(2, 4), -50) << "data width 7";
    // Luminance mapping: ((r + g + b) x $55) >> 8 = $55, through the gamma.
    ram(kParam)[0] = 1;
    EXPECT_EQ(driver(2, 6), 0);
    entries(5, {0x1234, 0x5678, 0x9ABC});
    EXPECT_EQ(driver(2, 3), 0);
    EXPECT_EQ(clut(5), (std::vector<uint8_t>{0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(driver(3, 6), 0);
    EXPECT_EQ(ram(kParam)[0], 1);

    // Status 2 and 4; refusals.
    EXPECT_EQ(driver(3, 2), 0);
    EXPECT_EQ(get16(kParam), 0x83);
    EXPECT_EQ(get16(kParam + 6), 0);
    EXPECT_EQ(get32(kParam + 8), 0xF9000A00u);
    EXPECT_EQ(driver(3, 4), 0);
    EXPECT_EQ(get16(kParam + 6), 1) << "one page";
    put16(kParam, 0x90);
    EXPECT_EQ(driver(2, 2), -17) << "no such mode";
    EXPECT_EQ(driver(2, 12), -17);
    EXPECT_EQ(driver(3, 1), -18);
    put16(kParam + 6, 1);
    EXPECT_EQ(driver(3, 5), -18) << "no page 1";

    // VBL interrupts off; the default mode in parameter memory.
    ram(kParam)[0] = 1;
    EXPECT_EQ(driver(2, 7), 0);
    EXPECT_EQ(jmfb->regs.swic, 7);
    EXPECT_EQ(driver(3, 7), 0);
    EXPECT_EQ(ram(kParam)[0], 1);
    ram(kParam)[0] = 0x82;
    EXPECT_EQ(driver(2, 9), 0);
    EXPECT_EQ(pram[2], 0x82);
    ram(kParam)[0] = 0;
    EXPECT_EQ(driver(3, 9), 0);
    EXPECT_EQ(ram(kParam)[0], 0x82);

    // The interrupt routine runs the slot's VBL tasks and answers handled.
    EXPECT_EQ(call(get32(installed + 8), 0, s), 1);
    EXPECT_EQ(get16(kVbls), 1);
    EXPECT_EQ(get16(kVblSlot), 9);

    // Close gives everything back.
    EXPECT_EQ(driver(4), 0);
    EXPECT_EQ(removed, installed);
    EXPECT_EQ(get32(kDce + 20), 0u);
    EXPECT_EQ(disposed, 1);
}

// The 24AC's extended sense: each monitor's code selects its sResource;
// the others are deleted.
TEST_F(TqvromGuest, The24acPrimaryInitReadsTheExtendedSense)
{
    const struct {
        const char *monitor;
        uint8_t id;
    } cases[] = {{"rgb_640x480", 0x6B}, {"rgb_832x624", 0x6C}, {"rgb_1152x870", 0x6D}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.monitor);
        machine.reset();
        std::snprintf(slot().monitor, sizeof slot().monitor, "%s", c.monitor);
        ASSERT_NE(seat_card("display_card_24ac", 6), nullptr);
        deleted.clear();
        EXPECT_EQ(sexec(), 0);
        EXPECT_EQ(pram[3], c.id);
        std::set<uint8_t> others = {0x6B, 0x6C, 0x6D};
        others.erase(c.id);
        EXPECT_EQ(deleted, others);
    }
}

// The 24AC's driver: its colour registers take inverted index and
// components; set entries only in the indexed modes, direct set entries
// only in the direct ones.
TEST_F(TqvromGuest, The24acDriverKeepsIndexedAndDirectEntriesApart)
{
    std::snprintf(slot().monitor, sizeof slot().monitor, "%s", "rgb_640x480");
    ASSERT_NE(seat_card("display_card_24ac", 6), nullptr);
    load_driver(0x6B);
    control_entry(0x6B);
    ASSERT_EQ(driver(0), 0);
    put16(kParam, 0x82);
    put16(kParam + 6, 0);
    EXPECT_EQ(driver(2, 2), 0);
    EXPECT_EQ(get32(kParam + 8), 0xF9000000u) << "the device base";
    EXPECT_EQ(display()->format, (uint32_t)DISPLAY_8BPP_CLUT);
    entries(7, {0x1100, 0x2200, 0x3300});
    EXPECT_EQ(driver(2, 3), 0);
    EXPECT_EQ(clut(7), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    entries(7, {0x4400, 0x5500, 0x6600});
    EXPECT_EQ(driver(2, 8), -17) << "direct set entries in an indexed mode";
    EXPECT_EQ(clut(7), (std::vector<uint8_t>{0x11, 0x22, 0x33}));

    put16(kParam, 0x84);
    put16(kParam + 6, 0);
    EXPECT_EQ(driver(2, 2), 0);
    EXPECT_EQ(display()->format, (uint32_t)DISPLAY_32BPP_XRGB);
    entries(7, {0x4400, 0x5500, 0x6600});
    EXPECT_EQ(driver(2, 3), -17) << "set entries in a direct mode";
    EXPECT_EQ(driver(2, 8), 0);
    EXPECT_EQ(clut(7), (std::vector<uint8_t>{0x44, 0x55, 0x66}));
}

// The SE/30's PrimaryInit paints page 0 grey.
TEST_F(TqvromGuest, TheSe30PrimaryInitPaintsItsFirstPage)
{
    ASSERT_NE(seat_card("builtin_se30_video", 6), nullptr);
    EXPECT_EQ(sexec(), 0);
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(pram[3], 0x80);
    const display_t *d = display();
    ASSERT_EQ(d->format, (uint32_t)DISPLAY_1BPP);
    std::vector<uint8_t> row(d->width * 4);
    for (uint32_t y : {0u, 1u, d->height - 1}) {
        display_row_rgba(d, y, row.data());
        for (uint32_t x = 0; x < d->width; x++)
            ASSERT_EQ(row[x * 4], (x + y) % 2 ? 255 : 0) << x << ", " << y;
    }
}

// The 8*24 GC's SecondaryInit moves the screen to the super slot space
// once QuickDraw 2.0 runs: sResource $80 gives way to $A0 with its driver,
// whose control entry, storage and main screen take the new base.
TEST_F(TqvromGuest, The824gcSecondaryInitMovesTheScreenWithQuickDraw2)
{
    ASSERT_NE(seat_card("824gc", 6), nullptr);
    EXPECT_EQ(sexec(), 0);
    EXPECT_TRUE(deleted.empty()) << "$80 is always sensed";
    EXPECT_EQ(pram[3], 0x80);
    uint32_t secondary = find(find(directory(), 1), 0x26);
    ASSERT_NE(secondary, 0u);
    copy_block(secondary, kPrimary);

    // Without QuickDraw 2.0 nothing moves.
    EXPECT_EQ(sexec(), 0);
    EXPECT_TRUE(deleted.empty());

    // The driver of unit 48 with its storage; the main screen uses it.
    constexpr uint32_t kUnits = 0xE900, kDceHandle = 0xEA00, kStorage = 0xEA10,
                       kStorageHandle = 0xEA04, kDevice = 0xEB00, kDeviceHandle = 0xEA08,
                       kPixMap = 0xEC00, kPixMapHandle = 0xEA0C;
    driver_ref = (uint16_t)-49;
    put32(0x11C, kUnits);
    put32(kUnits + 48 * 4, kDceHandle);
    put32(kDceHandle, kDce);
    put32(kDce + 20, kStorageHandle);
    put32(kStorageHandle, kStorage);
    put32(0x8A4, kDeviceHandle);
    put32(kDeviceHandle, kDevice);
    put16(kDevice, driver_ref);
    put32(kDevice + 22, kPixMapHandle);
    put32(kPixMapHandle, kPixMap);
    qd_version = 0x230;
    EXPECT_EQ(sexec(), 0);
    EXPECT_EQ(deleted, (std::set<uint8_t>{0x80}));
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0].first, 0xA0);
    EXPECT_EQ(inserted[0].second, driver_ref);
    const uint32_t moved = 0x9C011400;
    EXPECT_EQ(get32(kDce + 42), moved);
    EXPECT_EQ(get32(kStorage), moved);
    EXPECT_EQ(get32(kPixMap), moved);
    EXPECT_EQ(get32(0x824), moved) << "ScrnBase";
}

}  // namespace

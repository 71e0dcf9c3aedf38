// A machine from host options and a ROM folder: the ROM search, its failure
// messages, the RAM option, and an end-to-end boot of the compact Macintosh
// whose frame, sound and input are then read and sent through the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/config/card_registry.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/memory/memory.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/pci/pci.h"
#include "core/peripherals/pci/pci_fixture.h"
#include "core/peripherals/pci/prom.h"
#include "core/peripherals/romreg.h"
#include "core/peripherals/video/display.h"
#include "host/core/core_av.h"
#include "host/host_audio.h"
#include "host_core_fixture.h"
#include "support/board_boot.h"
#include "support/glue_rom.h"

namespace {

using hostcoretest::BootedCore;
using hostcoretest::Instance;

TEST_F(BootedCore, AutoModelFromTheSystemFolderBootsAndIsSeenHeardAndTouched)
{
    Instance i;
    i.inst.system_dir = dir.file("system");
    put_rom(i.inst.system_dir + "/roms/deeper");  // found two folders down
    i.set("model", "auto");
    i.set("ram_size", "1M");
    ASSERT_TRUE(boot_instance(&i.inst));
    EXPECT_EQ(i.inst.model_id, "plus");
    config_t *m = system_config();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ram_size, 1024u * 1024u);

    host_audio_configure(44100, false, 1.0f);
    run_frames(30);
    core_frame_refresh(&i.inst);
    core_video_frame_t frame;
    ASSERT_EQ(core_video(&i.inst, &frame), 0);
    EXPECT_EQ(frame.width, 512u);
    EXPECT_EQ(frame.height, 342u);
    EXPECT_EQ(frame.stride, 512u * 4);
    EXPECT_EQ(frame.pixel_format, 1u);
    EXPECT_DOUBLE_EQ(frame.aspect, 512.0 / 342.0);
    EXPECT_EQ(frame.serial, 1u);
    // The RGBA frame is the screen's bits: set bits black, clear bits white.
    display_t *d = system_screen_display();
    ASSERT_NE(d, nullptr);
    for (uint32_t y : {0u, 100u, 341u})
        for (uint32_t x : {0u, 7u, 200u, 511u}) {
            bool set = (d->pixels[y * d->stride + x / 8] >> (7 - x % 8)) & 1;
            const uint8_t *px = frame.pixels + (y * 512 + x) * 4;
            EXPECT_EQ(px[0], set ? 0 : 255) << x << "," << y;
            EXPECT_EQ(px[3], 255);
        }
    i.set("aspect_mode", "stretch");
    ASSERT_EQ(core_video(&i.inst, &frame), 0);
    EXPECT_EQ(frame.aspect, 0.0);

    // 16-bit stereo: the guest's sound went into the ring and comes out at
    // the requested count.
    EXPECT_GT(host_audio_pushed_frames(), 0u);
    core_audio_format_t fmt;
    ASSERT_EQ(core_audio_format(&i.inst, &fmt), 0);
    EXPECT_EQ(fmt.channels, 2u);
    EXPECT_EQ(fmt.sample_format, 1u);
    EXPECT_EQ(fmt.frames_per_video, 733u);
    std::vector<int16_t> pcm(2 * 512, 0x5555);
    EXPECT_EQ(core_audio_pull(&i.inst, pcm.data(), 512), 512);
    bool heard = false, mono = true;
    for (size_t k = 0; k < pcm.size(); k += 2) {
        heard = heard || pcm[k] != 0;
        mono = mono && pcm[k] == pcm[k + 1];
    }
    EXPECT_TRUE(heard) << "the ROM's tone";
    EXPECT_TRUE(mono) << "one channel on both sides";
    i.inst.paused = 1;
    EXPECT_EQ(core_audio_pull(&i.inst, pcm.data(), 512), 512);
    EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), (long)pcm.size()) << "paused is silent";
    i.inst.paused = 0;

    // Keys, the pointer and the button reach the machine's devices, but
    // only from the instance that owns it.
    // The test ROM counts the key bytes it reads in the long at $20C.
    const uint8_t *ram = memory_buffer_ptr(system_memory(), 0);
    auto key_bytes = [ram] {
        return (uint32_t)ram[0x20C] << 24 | (uint32_t)ram[0x20D] << 16 | ram[0x20E] << 8 |
               ram[0x20F];
    };
    EXPECT_FALSE(system_keys_pending());
    EXPECT_FALSE(system_mouse_pending());
    uint32_t seen = key_bytes();
    core_input_event_t key = {CORE_INPUT_HOST_KEY, 0, 4 /* A */, 1, 0, 0, 0};
    Instance other;
    other.inst.started = 1;
    core_input(&other.inst, &key);
    run_frames(4);
    EXPECT_FALSE(system_keys_pending());
    EXPECT_EQ(key_bytes(), seen);
    core_input(&i.inst, &key);
    run_frames(4);
    EXPECT_GT(key_bytes(), seen);
    core_input_event_t move = {CORE_INPUT_POINTER_REL, 0, 0, 0, 5.4f, -2.5f, 0};
    core_input(&i.inst, &move);
    EXPECT_TRUE(system_mouse_pending());
    core_input_event_t button = {CORE_INPUT_BUTTON, 0, 0, 1, 0, 0, 0};
    core_input(&i.inst, &button);
    core_release_inputs(&i.inst);
    run_frames(2);

    // The interrupt switch: pressed, the CPU takes the level-7 interrupt at
    // once; released, nothing happens.
    uint8_t *low = memory_buffer_ptr(system_memory(), 0);
    const uint8_t handler[4] = {0, 0, 0x10, 0};  // $1000
    std::memcpy(low + 0x7C, handler, 4);
    core_input_event_t nmi = {CORE_INPUT_MAC_KEY, 0, 784, 0, 0, 0, 0};
    uint32_t pc = cpu_get_pc(system_cpu());
    core_input(&i.inst, &nmi);
    EXPECT_EQ(cpu_get_pc(system_cpu()), pc);
    nmi.pressed = 1;
    core_input(&i.inst, &nmi);
    EXPECT_EQ(cpu_get_pc(system_cpu()), 0x1000u);
}

TEST_F(BootedCore, ExplicitRomFileIsTakenWhateverItHolds)
{
    Instance i;
    i.inst.system_dir = dir.path();
    std::vector<uint8_t> junk(1000, 0x42);
    ASSERT_TRUE(tqtest::write_file(dir.file("notes.txt"), junk));
    put_rom(dir.path());
    struct Case {
        const char *rom_file, *model, *want_model, *want_rom;
    } cases[] = {
        {"notes.txt", "auto", "se30", "notes.txt"},
        {"notes.txt", "classic", "classic", "notes.txt"},
        {"notes.txt", "bogus", "se30", "notes.txt"},
        {"plus.rom", "auto", "plus", "plus.rom"},
        {"plus.rom", "bogus", "bogus", "plus.rom"},  // a listed ROM keeps the option unchecked
    };
    for (const Case &c : cases) {
        i.inst.options = {{"rom_file", c.rom_file}, {"model", c.model}};
        std::string model, rom, rom2;
        ASSERT_TRUE(core_load_config(&i.inst, &model, &rom, &rom2)) << c.rom_file;
        EXPECT_EQ(model, c.want_model) << c.rom_file << " " << c.model;
        EXPECT_EQ(rom, dir.file(c.want_rom));
    }
}

TEST_F(BootedCore, FolderWithoutUsableRomSaysWhatWasFound)
{
    struct Case {
        const char *name;
        uint32_t core;
        const char *model;
        std::vector<std::string> files;  // "rom:<name>" is the Plus ROM
        std::string detail;
    } cases[] = {
        {"empty", 1, "auto", {}, "No ROM files are installed in Emulation Resources yet."},
        {"junk",
         1,
         "auto",
         {"a.bin", "b.txt"},
         "Scanned 2 file(s) but none matched a supported Apple ROM checksum."},
        {"archive",
         1,
         "auto",
         {"roms.zip"},
         "Found compressed archive(s): @/roms.zip. Extract the raw .rom binary or re-import "
         "through Emulation Resources."},
        {"incompatible",
         1,
         "se30",
         {"rom:plus.rom"},
         "Found Macintosh Plus (Rev 2, Lonely Heifers), which is incompatible with selected "
         "model 'se30'. Switch Machine Model to Automatic or link a matching ROM."},
        {"other family",
         2,
         "auto",
         {"rom:plus.rom"},
         "Found ROM(s) for a different Apple family: Macintosh Plus (Rev 2, Lonely Heifers) "
         "[Mac 68k]."},
    };
    for (const Case &c : cases) {
        tqtest::TempDir folder;
        Instance i(c.core);
        i.inst.system_dir = folder.file("system");
        std::string out;
        tqtest::run("mkdir -p '" + i.inst.system_dir + "'", &out);
        for (const std::string &f : c.files) {
            if (f.rfind("rom:", 0) == 0)
                put_rom(i.inst.system_dir, f.substr(4));
            else
                ASSERT_TRUE(
                    tqtest::write_file(i.inst.system_dir + "/" + f, std::vector<uint8_t>(600, 7)));
        }
        i.set("model", c.model);
        std::string model, rom, rom2, detail = c.detail;
        size_t at = detail.find('@');
        if (at != std::string::npos)
            detail.replace(at, 1, i.inst.system_dir);
        EXPECT_FALSE(core_load_config(&i.inst, &model, &rom, &rom2)) << c.name;
        EXPECT_EQ(i.inst.last_error, std::string("No compatible ROM found in system_dir for ") +
                                         i.inst.ops->id + ". " + detail)
            << c.name;
    }
}

TEST_F(BootedCore, RomSearchDepthAndKnownNames)
{
    // Entries of the folder are depth 0: three folders down is found, four is not.
    tqtest::TempDir folder;
    Instance i;
    i.inst.system_dir = folder.file("sys");
    put_rom(i.inst.system_dir + "/a/b/c/d");
    std::string model, rom, rom2;
    EXPECT_FALSE(core_load_config(&i.inst, &model, &rom, &rom2));
    put_rom(i.inst.system_dir + "/a/b/c");
    EXPECT_TRUE(core_load_config(&i.inst, &model, &rom, &rom2));
    EXPECT_EQ(rom, i.inst.system_dir + "/a/b/c/plus.rom");

    // A file of a known name in the shared folder beside the system folder
    // is taken even when it is no ROM.
    tqtest::TempDir other;
    Instance j;
    j.inst.system_dir = other.file("sys");
    std::string out;
    tqtest::run("mkdir -p '" + j.inst.system_dir + "' '" + other.file("tovalune_shared") + "'",
                &out);
    ASSERT_TRUE(tqtest::write_file(other.file("tovalune_shared/mac_plus.rom"), {1, 2, 3}));
    EXPECT_TRUE(core_load_config(&j.inst, &model, &rom, &rom2));
    EXPECT_EQ(model, "se30");
    EXPECT_EQ(rom, other.file("tovalune_shared/mac_plus.rom"));
}

// A RAM size between two of the model's sizes takes the nearer one, and the
// larger of two equally near ones (the Plus offers 1024, 2048, 2560 and
// 4096 KB; 2304 KB lies halfway between 2048 and 2560).
TEST_F(BootedCore, RamBetweenTheModelsSizesTakesTheNearerOrTheLarger)
{
    const struct {
        const char *option;
        uint32_t kb;
    } cases[] = {{"2304K", 2560}, {"2200K", 2048}, {"3400K", 4096}, {"2560K", 2560}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        Instance i;
        i.inst.system_dir = dir.file("system");
        put_rom(i.inst.system_dir);
        i.set("model", "plus");
        i.set("ram_size", c.option);
        ASSERT_TRUE(boot_instance(&i.inst));
        config_t *m = system_config();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->ram_size, c.kb * 1024u);
        system_shutdown();
    }
}

// A display size asked for on a model whose screen is a card starts the
// card in the mode of that size: a size the card lists other than its first
// one, so that a card left in its default mode shows. A NuBus card (a
// Display Card 8-24 in a Macintosh II) takes it as its mode; a PCI card (an
// accelerated PCI card in a Power Macintosh), which takes no mode but senses
// its monitor, as the monitor of that size connected to it.
TEST_F(BootedCore, ADisplaySizeAskedForStartsTheCardInThatMode)
{
    const struct Case {
        const char *model;
        uint32_t core;
        const char *card;  // the video_card option
        const char *card_id;
        bool pci;
    } cases[] = {
        {"macii", 1, "824", "mdc_8_24", false},
        {"pm7500", 2, "mach64", "mach64_gx", true},
    };
    // The PCI card's expansion ROM, which it needs to be seated.
    const std::string prom = dir.file("mach64.prom");
    ASSERT_TRUE(tqtest::write_file(prom, pci_test::prom_image(0x1002, 0x4758, 0xC6E8)));
    prom_offer_file(prom.c_str());
    struct Offered {
        ~Offered() { romreg_clear(prom_registry()); }
    } offered;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        const monitor_info_t *modes =
            c.pci ? pci_card_monitors(pci_card_find(c.card_id))
                  : nubus_card_mode_table(nubus_card_lookup(c.card_id), false);
        ASSERT_TRUE(modes && modes->id);
        const monitor_info_t *row = modes + 1;
        while (row->id && row->width == modes->width && row->height == modes->height)
            row++;
        ASSERT_TRUE(row->id) << "the card lists one size";
        const std::vector<uint8_t> rom =
            c.pci ? tqtest::ppc_test_rom("tnt_rom.bin", "Power Macintosh 7500/8500/9500 ROM (v2)")
                  : tqtest::glue_test_rom(c.model);
        ASSERT_FALSE(rom.empty());
        Instance i(c.core);
        i.inst.system_dir = dir.path();
        const std::string path = dir.file(std::string(c.model) + ".rom");
        ASSERT_TRUE(tqtest::write_file(path, rom));
        const std::string size = std::to_string(row->width) + "x" + std::to_string(row->height);
        i.set("model", c.model);
        i.set("rom_file", path.c_str());
        i.set("video_card", c.card);
        i.set("display_mode", size.c_str());
        ASSERT_TRUE(boot_instance(&i.inst));
        config_t *m = system_config();
        ASSERT_NE(m, nullptr);
        const slot_config_t *slots = c.pci ? m->pci->slots : m->nubus->slots;
        const slot_config_t *seated = nullptr;
        for (int n = 0; n < 16; n++)
            if (std::strcmp(slots[n].card, c.card_id) == 0)
                seated = &slots[n];
        ASSERT_NE(seated, nullptr) << "no slot holds " << c.card_id;
        // The row the slot's mode (NuBus) or monitor (PCI) names.
        const monitor_info_t *named = nullptr;
        for (const monitor_info_t *r = modes; r->id && !named; r++) {
            const std::string id = r->id;
            if (c.pci ? id == seated->monitor : std::string(seated->mode).rfind(id + "_", 0) == 0)
                named = r;
        }
        const std::string got =
            named ? std::to_string(named->width) + "x" + std::to_string(named->height) : "none";
        EXPECT_EQ(got, size) << "mode '" << seated->mode << "', monitor '" << seated->monitor
                             << "'";
        EXPECT_EQ(seated->connected, 1) << "the card drives the screen";
        system_shutdown();
    }
}

TEST(HostMachineConfig, RamOptionAndHelpers)
{
    struct Case {
        const char *text;
        uint32_t kb;
    } cases[] = {{"auto", 0},      {"", 0},  {"8M", 8192}, {"8mb", 8192}, {"8192", 8192},
                 {"8192kb", 8192}, {"0", 0}, {"x", 0},     {"2m", 2048}};
    for (const Case &c : cases)
        EXPECT_EQ(core_ram_option_kb(c.text), c.kb) << c.text;
    EXPECT_STREQ(nubus_card_alias("824"), "mdc_8_24");
    EXPECT_STREQ(nubus_card_alias("toby"), "mac_ii_video_card");
    EXPECT_EQ(nubus_card_alias(""), nullptr);
    EXPECT_STREQ(pci_card_alias("ragepro"), "ati_rage_pro");
    EXPECT_STREQ(pci_card_alias("other"), "other");
    EXPECT_FALSE(is_real_choice("auto"));
    EXPECT_FALSE(is_real_choice("none"));
    EXPECT_TRUE(is_real_choice("builtin"));
    char msg[64];
    machine_request_t req;
    EXPECT_EQ(core_create_machine(&req, msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "missing model_id or rom_path");
    req.model_id = "nosuch";
    req.rom = "/x.rom";
    EXPECT_EQ(core_create_machine(&req, msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "unknown model 'nosuch'");
}

// A display size or depth is refused where what shows the picture (the
// card named, the slots' default card, or the built-in video) cannot show
// it, with what it shows; each size and depth that a card or a built-in
// video sensing its monitor lists is taken, and so is auto. Where nothing
// says what the model shows, the start decides.
TEST(HostMachineConfig, ADisplaySizeOrDepthTheModelCannotShowIsNamed)
{
    const struct Case {
        const char *model, *card, *size, *depth, *fault;
    } cases[] = {
        {"plus", "auto", "640x480", "auto", "display_mode=640x480: model plus shows 512x342"},
        {"plus", "auto", "auto", "8", "color_depth=8: model plus shows depth 1"},
        {"plus", "auto", "512x342", "1", ""},
        {"plus", "auto", "auto", "auto", ""},
        {"se30", "auto", "640x480", "auto", "display_mode=640x480: model se30 shows 512x342"},
        {"macii", "auto", "832x624", "auto",
         "display_mode=832x624: model macii with mac_ii_video_card shows 640x480"},
        {"macii", "824", "1152x870", "8", ""},
        {"macii", "824", "auto", "16",
         "color_depth=16: model macii with mdc_8_24 shows depth 1, 2, 4, 8"},
        {"macii", "824", "832x624", "auto",
         "display_mode=832x624: model macii with mdc_8_24 shows 512x384, 640x480, 640x870, "
         "1152x870"},
        {"iici", "auto", "640x480", "8", ""},
        {"q700", "auto", "832x624", "32", ""},
        {"q700", "auto", "832x624", "24", ""},  // millions of colours, however written
        {"q700", "auto", "1152x870", "32",
         "color_depth=32: model q700 shows depth 1, 2, 4, 8 at 1152x870"},
        {"pm7500", "mach64", "1024x768", "16", ""},
        {"pm7500", "mach64", "auto", "1",
         "color_depth=1: model pm7500 with mach64_gx shows depth 8, 16, 32"},
        {"pm7500", "auto", "640x480", "8", ""},
        // Each Lisa shows the other's screen as the other model.
        {"lisa", "auto", "608x431", "auto", ""},
        {"macxl", "auto", "608x431", "auto", ""},
        {"macxl", "auto", "720x364", "auto", ""},
        // A colour screen of its own, at a depth its system sets; a model
        // without built-in video and no card named.
        {"colorclassic", "auto", "auto", "8", ""},
        {"pm9500", "auto", "800x600", "auto", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.card + " " + c.size + " " + c.depth);
        const machine_model_t *model = machine_model_find(c.model);
        ASSERT_NE(model, nullptr);
        machine_request_t r;
        (model->pci_slots ? r.pci_card : r.video_card) = c.card;
        r.display_mode = c.size;
        r.color_depth = c.depth;
        EXPECT_EQ(core_display_fault(model, &r), c.fault);
    }
}

}  // namespace

// The expansion-ROM catalogue: identifying files (every verdict, never
// reading past the file), the registry of offered files, loading a card's
// ROM, and the catalog.proms object.
#include "core/peripherals/pci/prom.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/config/catalog_node.h"
#include "core/peripherals/pci/pci_fixture.h"
#include "core/peripherals/romreg.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace pci_test {
namespace {

// The registry of offered files is shared by the whole process, so it is emptied before and after
// a test; a file offered by one test would otherwise answer availability questions in the next.
// Files written with put live in the fixture's temporary directory and are addressed by the
// returned path.
class Prom : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    void SetUp() override { romreg_clear(prom_registry()); }
    void TearDown() override { romreg_clear(prom_registry()); }
    std::string put(const char *name, const std::vector<uint8_t> &bytes)
    {
        std::string path = dir.file(name);
        write_file(path, bytes);
        return path;
    }
};

TEST_F(Prom, VerdictsOfEveryKindOfFile)
{
    std::vector<uint8_t> damaged = prom_image(0x1002, 0x4758, 0xC6E8);
    // One flipped bit in the FCode body, which starts at $40. The checksum stored in the FCode
    // header is untouched, so the file still matches the mach64_gx identity and is reported as
    // damaged rather than unclaimed.
    damaged[0x50] ^= 1;
    std::vector<uint8_t> pc = prom_image(0x8086, 0x1234, 0x100, 0x10000, 0);
    std::vector<uint8_t> no_pcir = prom_image(0x1002, 0x4758, 0xC6E8);
    // Offset $20 is where the image keeps its PCI data structure, so this spoils the first letter
    // of the "PCIR" signature.
    no_pcir[0x20] = 'X';
    std::vector<uint8_t> pcir_past_end = prom_image(0x1002, 0x4758, 0xC6E8, 0x800);
    // The pointer at $18 is little-endian: $F0 and $07 give $07F0, and $7F0 + 24 = $808 lies past
    // the $800 bytes of the file.
    pcir_past_end[0x18] = 0xF0;  // P + 24 > size
    pcir_past_end[0x19] = 0x07;
    std::vector<uint8_t> fcode_past_end = prom_image(0x1002, 0x4758, 0xC6E8, 0x800);
    // $44 is the most significant byte of the big-endian FCode length, so a 1 here claims at least
    // 16 MiB of program in a 2 KiB file.
    fcode_past_end[0x44] = 0x01;  // length $01000xxx runs past the file
    std::vector<uint8_t> bad_token = prom_image(0x1002, 0x4758, 0xC6E8);
    bad_token[0x40] = 0xB7;
    std::vector<uint8_t> bad_signature = prom_image(0x1002, 0x4758, 0xC6E8);
    // A PCI expansion ROM opens with $55 $AA; the second byte is spoiled here.
    bad_signature[1] = 0xAB;
    // A null card means that no card kind may be named. The damaged image still names one, because
    // its identity is taken from the header and not from the verdict.
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int verdict;
        const char *card;
    };
    // The rows also bracket the size check: $800 and $40000 bytes get past it, while $400, $80000
    // and the uneven 3000 do not. Each of the two card kinds is reached through two different
    // checksums.
    const Case cases[] = {
        {"mach64.prom", prom_image(0x1002, 0x4758, 0xC6E8), PROM_RECOGNISED, "mach64_gx"},
        {"mach64b.prom", prom_image(0x1002, 0x4758, 0xD71A, 0x10000), PROM_RECOGNISED, "mach64_gx"},
        {"r128.prom", prom_image(0x1002, 0x5245, 0xBBB8, 0x20000), PROM_RECOGNISED, "rage128"},
        {"r128b.prom", prom_image(0x1002, 0x5245, 0x7935, 0x40000), PROM_RECOGNISED, "rage128"},
        {"damaged.prom", damaged, PROM_DAMAGED, "mach64_gx"},
        {"agp.prom", prom_image(0x1002, 0x5046, 0x8B43), PROM_FOREIGN, nullptr},
        {"other.prom", prom_image(0x10DE, 0x0020, 0x1234), PROM_UNCLAIMED, nullptr},
        {"pc.rom", pc, PROM_NOT_FCODE, nullptr},
        {"nopcir.rom", no_pcir, PROM_NOT_PROM, nullptr},
        {"pcirend.rom", pcir_past_end, PROM_NOT_PROM, nullptr},
        {"fcodeend.rom", fcode_past_end, PROM_NOT_PROM, nullptr},
        {"token.rom", bad_token, PROM_NOT_PROM, nullptr},
        {"signature.rom", bad_signature, PROM_NOT_PROM, nullptr},
        {"odd.rom", std::vector<uint8_t>(3000, 0x55), PROM_BAD_SIZE, nullptr},
        {"tiny.rom", std::vector<uint8_t>(0x400, 0x55), PROM_BAD_SIZE, nullptr},
        {"huge.rom", std::vector<uint8_t>(0x80000, 0), PROM_BAD_SIZE, nullptr},
        {"empty.rom", {}, PROM_UNREADABLE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = put(c.name, c.bytes);
        prom_known_t k = {};
        uint64_t size = 0;
        EXPECT_EQ(prom_identify(path.c_str(), &k, &size), c.verdict);
        // The size is reported for refused files too; an empty file counts as unreadable and gives
        // 0.
        EXPECT_EQ(size, c.verdict == PROM_UNREADABLE ? 0 : c.bytes.size());
        if (c.card)
            EXPECT_STREQ(k.card_id, c.card);
        else
            EXPECT_EQ(k.card_id, nullptr);
        // The yes/no form accepts nothing but a recognised file: damaged, foreign and unclaimed
        // ROMs all answer false.
        EXPECT_EQ(prom_file_is_prom(path.c_str(), nullptr), c.verdict == PROM_RECOGNISED);
    }
    // Both output pointers may be null when only the verdict is wanted.
    EXPECT_EQ(prom_identify(dir.file("missing").c_str(), nullptr, nullptr), PROM_UNREADABLE);
    EXPECT_EQ(prom_identify("", nullptr, nullptr), PROM_UNREADABLE);

    // The record of a recognised file.
    prom_known_t k = {};
    prom_identify(dir.file("r128.prom").c_str(), &k, nullptr);
    // The key packs vendor, device and FCode checksum into 16-bit fields: $1002 << 32 | $5245 <<
    // 16 | $BBB8. The id below is the same three numbers in lower-case hex.
    EXPECT_EQ(k.key, 0x10025245BBB8ull);
    EXPECT_STREQ(k.id, "1002-5245-bbb8");
    EXPECT_EQ(k.intact, 1);
    EXPECT_EQ(k.vendor_id, 0x1002);
    EXPECT_EQ(k.device_id, 0x5245);
    EXPECT_EQ(k.class_code, 0x030000u);
    EXPECT_EQ(k.fcode_offset, 0x40u);
    // An option ROM of another code type reports that type.
    prom_identify(dir.file("pc.rom").c_str(), &k, nullptr);
    // The record still held class $030000 from the file before, so a 0 here also shows that the
    // call overwrites what it was given.
    EXPECT_EQ(k.class_code, 0u);
}

TEST_F(Prom, AnEightByteFCodeProgramSumsToZero)
{
    // A program of 8 bytes is all header, so there is nothing left to add up and the sum is 0. A
    // stored checksum of 0 therefore verifies and 1 does not. The verdict is unclaimed both times:
    // intact is reported separately when no catalogue row matches.
    for (uint16_t field : {0, 1}) {
        std::vector<uint8_t> b = prom_image(0x1234, 0x0001, 0);
        // The checksum field at $42 is big-endian, as is the length whose low byte is at $47.
        b[0x42] = (uint8_t)(field >> 8);
        b[0x43] = (uint8_t)field;
        b[0x47] = 8;
        prom_known_t k = {};
        EXPECT_EQ(prom_identify_bytes(b.data(), b.size(), &k), PROM_UNCLAIMED);
        EXPECT_EQ(k.intact, field == 0);
    }
}

TEST_F(Prom, OfferingLogsTheVerdict)
{
    tqtest::LogCapture log({"prom", "rom"}, 2);
    prom_offer_file(put("pc.rom", prom_image(0x8086, 0x1234, 0x100, 0x10000, 0)).c_str());
    EXPECT_TRUE(log.contains("' is a PCI expansion ROM but its code type is $00, not $01 (Open "
                             "Firmware) — a PC/x86 option ROM cannot drive a Macintosh card; "
                             "ignored"));
    std::vector<uint8_t> damaged = prom_image(0x1002, 0x4758, 0xC6E8);
    damaged[0x60] ^= 4;
    prom_offer_file(put("damaged.prom", damaged).c_str());
    EXPECT_TRUE(log.contains("' looks like the mach64_gx expansion ROM (id 1002-4758-c6e8), but "
                             "its FCode checksum does not verify; ignored"));
    // This id is known by name but belongs to no card kind, so the message can say which ROM it is
    // instead of calling it unclaimed.
    prom_offer_file(put("agp.prom", prom_image(0x1002, 0x5046, 0x4F8A)).c_str());
    EXPECT_TRUE(log.contains("' is an ATI Rage 128 Pro AGP ROM (113-72701-136) — not the Rage "
                             "128 GL card kind (id 1002-5046-4f8a); ignored"));
    prom_offer_file(put("other.prom", prom_image(0x10DE, 0x20, 0x99)).c_str());
    EXPECT_TRUE(log.contains("' is a valid Open Firmware expansion ROM (id 10de-0020-0099) but no "
                             "catalog row claims it; ignored"));
    // A path that cannot be read gets the general refusal, with no separate message about the
    // missing file.
    prom_offer_file(dir.file("nothing").c_str());
    EXPECT_TRUE(log.contains("' is not a recognised PCI expansion ROM — ignored"));
    // None of the five refusals above may leave an entry behind.
    EXPECT_EQ(prom_registry()->count, 0u);
    prom_offer_file(put("mach64.prom", prom_image(0x1002, 0x4758, 0xC6E8)).c_str());
    EXPECT_EQ(prom_registry()->count, 1u);
    // With a null path the question is put to the registry of offered files.
    EXPECT_TRUE(prom_available_for("mach64_gx", nullptr));
    EXPECT_FALSE(prom_available_for("rage128", nullptr));
}

TEST_F(Prom, AvailabilityOfANamedFileNeedsTheSameCard)
{
    // Nothing is offered here, so the answers come from identifying the named file itself. A null
    // card id matches no file, not even a valid one.
    std::string mach64 = put("m.prom", prom_image(0x1002, 0x4758, 0xC6E8));
    EXPECT_TRUE(prom_available_for("mach64_gx", mach64.c_str()));
    EXPECT_FALSE(prom_available_for("rage128", mach64.c_str()));
    EXPECT_FALSE(prom_available_for(nullptr, mach64.c_str()));
}

TEST_F(Prom, LoadingPrefersThePreferredRomAndSkipsVanishedFiles)
{
    tqtest::LogCapture log({"prom"}, 1);
    // The two images differ in size, $8000 against $10000, so the size alone tells which of them
    // was loaded.
    std::string other = put("b.prom", prom_image(0x1002, 0x5245, 0x7935));
    std::string preferred = put("a.prom", prom_image(0x1002, 0x5245, 0xBBB8, 0x10000));
    prom_scan_dir(dir.path().c_str(), ".prom");
    uint8_t *data = nullptr;
    size_t size = 0;
    char *path = nullptr;
    // The data and the path are handed over to the caller, who releases both with free.
    ASSERT_TRUE(prom_load_card("rage128", nullptr, &data, &size, &path));
    EXPECT_EQ(size, 0x10000u);
    EXPECT_EQ(std::string(path), preferred);
    EXPECT_EQ(data[0], 0x55);
    std::free(data);
    std::free(path);
    EXPECT_TRUE(log.contains("card 'rage128' takes its expansion ROM from '" + preferred +
                             "' (65536 bytes)"));

    // The registry remembers paths, and the file is read when a card is loaded. Deleting it after
    // the scan leaves an entry that fails at that point, and the loader moves on to the $8000-byte
    // ROM.
    std::remove(preferred.c_str());
    ASSERT_TRUE(prom_load_card("rage128", nullptr, nullptr, &size, nullptr));
    EXPECT_EQ(size, 0x8000u);
    EXPECT_TRUE(log.contains("prom_load_card('rage128'): '" + preferred +
                             "' can no longer be read; trying the next candidate"));
    std::remove(other.c_str());
    EXPECT_FALSE(prom_load_card("rage128", nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains(
        "card 'rage128' needs a PCI expansion ROM but no offered .prom file provides it"));
    // A named file is the only candidate, and it is not identified again.
    std::string named = put("named.bin", std::vector<uint8_t>(100, 1));
    // These 100 bytes would be refused for their size if they were identified; they load as they
    // are, even though the registry's own candidates are gone.
    ASSERT_TRUE(prom_load_card("rage128", named.c_str(), nullptr, &size, nullptr));
    EXPECT_EQ(size, 100u);
}

class PromObject : public Prom {
protected:
    void SetUp() override
    {
        // The base set-up has to be called by hand because this override replaces it. The
        // catalogue node must exist before a catalog.proms path can be called.
        Prom::SetUp();
        catalog_node_create();
    }
};

TEST_F(PromObject, IdentifyAndOffer)
{
    std::string good = put("m.prom", prom_image(0x1002, 0x4758, 0xD71A));
    std::string pc = put("pc.rom", prom_image(0x8086, 0x1234, 0x100, 0x10000, 0));
    std::string odd = put("odd.rom", std::vector<uint8_t>(3000, 0));

    value_t r = tqtest::path_call("catalog.proms.identify", {val_str(good.c_str())});
    ASSERT_EQ(r.kind, VK_MAP) << tqtest::error_text(r);
    EXPECT_TRUE(value_map_get(&r, "recognised")->b);
    EXPECT_STREQ(value_map_get(&r, "card_id")->s, "mach64_gx");
    EXPECT_STREQ(value_map_get(&r, "compatible")->list.items[0].s, "mach64_gx");
    EXPECT_EQ(value_map_get(&r, "vendor_id")->u, 0x1002u);
    EXPECT_STREQ(value_map_get(&r, "id")->s, "1002-4758-d71a");
    EXPECT_TRUE(value_map_get(&r, "intact")->b);
    EXPECT_EQ(value_map_get(&r, "size")->u, 0x8000u);
    // A recognised file has no reason key at all, and a refused one lacks the identity keys
    // instead. Callers must test for a missing key, not for an empty value.
    EXPECT_EQ(value_map_get(&r, "reason"), nullptr);
    value_free(&r);

    // A PC option ROM: the code-type reason, no identity.
    r = tqtest::path_call("catalog.proms.identify", {val_str(pc.c_str())});
    ASSERT_EQ(r.kind, VK_MAP);
    EXPECT_FALSE(value_map_get(&r, "recognised")->b);
    EXPECT_STREQ(value_map_get(&r, "reason")->s,
                 "an expansion ROM, but its code type is not Open Firmware (a PC/x86 option ROM "
                 "cannot drive a Macintosh card)");
    EXPECT_EQ(value_map_get(&r, "vendor_id"), nullptr);
    EXPECT_EQ(value_map_get(&r, "id"), nullptr);
    value_free(&r);

    r = tqtest::path_call("catalog.proms.identify", {val_str(odd.c_str())});
    EXPECT_STREQ(value_map_get(&r, "reason")->s, "not a plausible expansion-ROM chip size");
    EXPECT_EQ(value_map_get(&r, "size")->u, 3000u);
    value_free(&r);
    // An unreadable path yields an error value, not a map with a reason, so a script can tell a
    // wrong path from a wrong file.
    EXPECT_EQ(tqtest::error_text(
                  tqtest::path_call("catalog.proms.identify", {val_str(dir.file("none").c_str())})),
              "catalog.proms.identify: cannot read '" + dir.file("none") + "'");

    value_t offered = tqtest::path_call("catalog.proms.offer", {val_str(good.c_str())});
    EXPECT_TRUE(offered.b);
    // Refusing a file is an ordinary false result and not an error; the good ROM offered before it
    // stays registered.
    value_t refused = tqtest::path_call("catalog.proms.offer", {val_str(pc.c_str())});
    EXPECT_FALSE(refused.b);
    EXPECT_TRUE(prom_available_for("mach64_gx", nullptr));
}

}  // namespace
}  // namespace pci_test

// Declaration ROMs: the validator's refusals, recognition of files, the
// byte-lane expansion, the builder's checks and the substitute generator's
// images for every card of the catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config/card_registry.h"
#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/nubus/tqvrom.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

// Builds declaration ROM images, alters chosen bytes and checks how the validator, file
// recognition, lane expansion, builder and substitute generator answer. Multi-byte fields are
// big-endian, and the format block is found by counting back from the image's end: directory
// offset at -20, length at -16, CRC at -12, revision at -8, test pattern at -6 and byteLanes in
// the last byte. substitute_image supplies the starting images, in_file pads them to file size,
// and directory_of, find and follow walk their lists. A test that edits bytes covered by the CRC
// and wants a later check to answer calls fix_crc after its last edit.
typedef std::vector<uint8_t> Bytes;

// Callers keep at + 3 inside the vector, since the indexing is unchecked. The cast comes before
// the shift so that a top byte of $80 or more does not shift into the sign of an int.
uint32_t get32(const Bytes &b, size_t at)
{
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

void put32(Bytes &b, size_t at, uint32_t v)
{
    b[at] = (uint8_t)(v >> 24);
    b[at + 1] = (uint8_t)(v >> 16);
    b[at + 2] = (uint8_t)(v >> 8);
    b[at + 3] = (uint8_t)v;
}

// Stores a checksum taken over the buffer as it stands, so it has to follow every other change; a
// later edit would make the stored value stale again.
void fix_crc(Bytes &b)
{
    put32(b, b.size() - 12, declrom_crc(b.data(), b.size()));
}

// The substitute image of a catalogue card.
Bytes substitute_image(const char *card_id)
{
    // An unknown id, like a generator failure further down, ends in an empty vector, which is why
    // callers assert that the image is not empty before taking offsets from its end.
    const nubus_card_desc_t *card = nubus_card_lookup(card_id);
    if (!card)
        return {};
    declrom_builder_t *b = tqvrom((int)card->personality, nubus_card_mode_table(card, true));
    Bytes image;
    // The bytes written so far run from buffer to pos. They are copied before the builder that
    // holds them is freed.
    if (b)
        image.assign(b->buffer, b->buffer + b->pos);
    declrom_free(b);
    return image;
}

// The image at the end of a zeroed file of the given size.
Bytes in_file(const Bytes &image, size_t size)
{
    // The image is right-aligned because its format block is located from the end of the file. The
    // size must be at least the image's, or the destination would fall before the buffer.
    Bytes file(size, 0);
    std::memcpy(file.data() + size - image.size(), image.data(), image.size());
    return file;
}

size_t directory_of(const Bytes &b)
{
    // Drops the top byte and sign-extends the low 24 bits: $00FFFF00 becomes $FFFF0000 and then
    // $FFFFFF00, or -256. The offset counts from its own field, so in a 1000-byte image that field
    // is at 980 and the directory at 724.
    int32_t off = (int32_t)(get32(b, b.size() - 20) << 8) >> 8;
    return b.size() - 20 + off;
}

// An entry is an id byte and a signed 24-bit offset counted from the entry itself. An entry at 200
// holding $80FFFFF0 leads to 200 - 16 = 184; the negative value wraps in size_t and the sum still
// comes out right.
size_t follow(const Bytes &b, size_t entry)
{
    return entry + (size_t)((int32_t)(get32(b, entry) << 8) >> 8);
}

// Returns the first entry with the id, or 0 for none, so an entry at offset 0 could not be told
// from a miss. The walk stops only at an $FF id and has no bound of its own, so the list must be
// terminated.
size_t find(const Bytes &b, size_t list, uint8_t id)
{
    for (size_t p = list; b[p] != 0xFF; p += 4)
        if (b[p] == id)
            return p;
    return 0;
}

// One way to spoil a valid image. The message is the start of the expected log text after the
// validator's prefix, cut short where an offset or checksum would follow.
struct Damage {
    const char *what;
    void (*apply)(Bytes &b);
    const char *message;
};

TEST(DeclromValidate, RefusesDamagedImagesWithTheirReason)
{
    // The first rows leave the checksum as it was and still expect a message about their own
    // field. The later rows reach into the directory and the sExec block, where a stale CRC would
    // be refused in place of the intended damage, so each of them ends with fix_crc.
    const Damage cases[] = {
        {"test pattern", [](Bytes &b) { put32(b, b.size() - 6, 0x12345678); },
         "TestPattern is $12345678, expected $5A932BC7"},
        {"byte lanes", [](Bytes &b) { b.back() = 0x1F; },
         "byteLanes $1F fails the complement rule"},
        {"revision", [](Bytes &b) { b[b.size() - 8] = 10; }, "RevisionLevel 10 outside 1..9"},
        {"length", [](Bytes &b) { put32(b, b.size() - 16, (uint32_t)b.size() + 1); }, "Length $"},
        {"crc", [](Bytes &b) { b[40] ^= 0x55; }, "CRC $"},
        {"zero directory",
         [](Bytes &b) {
             put32(b, b.size() - 20, 0);
             fix_crc(b);
         },
         "DirectoryOffset $00000000 is zero or out of range"},
        {"directory past the end",
         [](Bytes &b) {
             // The field lies 20 bytes before the end, so an offset of 256 lands 236 bytes beyond
             // it.
             put32(b, b.size() - 20, 0x00000100);
             fix_crc(b);
         },
         "DirectoryOffset $00000100 is zero or out of range"},
        {"directory terminator",
         [](Bytes &b) {
             size_t p = directory_of(b);
             // Stops at the exact terminator word, then changes only its low byte. The id stays
             // $FF, so a walk by id still ends here and only a check of the whole word can object.
             while (get32(b, p) != 0xFF000000u)
                 p += 4;
             put32(b, p, 0xFF000001u);
             fix_crc(b);
         },
         "directory terminator at +$"},
        {"directory order",
         [](Bytes &b) {
             // Gives the second entry an id of 0, below the board's id 1 in the entry before it.
             b[directory_of(b) + 4] = 0x00;
             fix_crc(b);
         },
         "directory ids not ascending at +$"},
        {"entry offset out of range",
         [](Bytes &b) {
             size_t p = directory_of(b) + 4;
             // Keeps the id and sets the offset to the largest positive 24-bit value, 8388607, far
             // beyond the image.
             put32(b, p, (get32(b, p) & 0xFF000000u) | 0x7FFFFF);
             fix_crc(b);
         },
         "directory entry id"},
        {"sExec revision",
         [](Bytes &b) {
             // The block opens with a four-byte size, which puts the revision at byte 4.
             b[4] = 0x03;  // PrimaryInit comes first in a built image
             fix_crc(b);
         },
         "board sExec at +$0 revision byte $03 != $02"},
        {"sExec size",
         [](Bytes &b) {
             // A huge size that is still positive when read as a signed number, so a test for
             // negative sizes alone would let it through.
             put32(b, 0, 0x7FFFFFF0);
             fix_crc(b);
         },
         "board sExec at +$0 has a bad size"},
    };
    const Bytes good = substitute_image("mdc_8_24");
    ASSERT_FALSE(good.empty());
    // The undamaged image has to pass first, otherwise the refusals below would say nothing about
    // the damage.
    ASSERT_TRUE(declrom_validate(good.data(), good.size()));
    for (const Damage &c : cases) {
        Bytes b = good;
        c.apply(b);
        // A capture made anew for each row keeps an earlier row's message from satisfying this
        // one.
        tqtest::LogCapture log({"nubus"});
        // An exact-size copy lets the sanitizer see any read past the image.
        std::vector<uint8_t> exact(b);
        EXPECT_FALSE(declrom_validate(exact.data(), exact.size())) << c.what;
        EXPECT_TRUE(log.contains(std::string("declrom validate: ") + c.message))
            << c.what << ": " << log.text();
    }
}

TEST(DeclromValidate, ListsPointingBackOrPastTheEndStayInsideTheImage)
{
    const Bytes good = substitute_image("builtin_se30_video");
    ASSERT_FALSE(good.empty());
    size_t dir = directory_of(good);
    // The directory's first entry is the board, so the one four bytes on is the first video
    // sResource. Its modes are listed from id $80 upwards.
    size_t video = follow(good, dir + 4);
    size_t mode = find(good, video, 0x80);
    ASSERT_NE(mode, 0u);
    tqtest::LogCapture log({"nubus"});
    // The mode entry points back at the sResource's own list: the walk ends,
    // reading that list once as a mode list.
    Bytes loop = good;
    // The distance is negative here and is cut to its low 24 bits. With the list at 300 and the
    // entry at 320 it is -20, stored as $80FFFFEC.
    put32(loop, mode, 0x80000000u | ((uint32_t)(video - mode) & 0xFFFFFF));
    fix_crc(loop);
    EXPECT_TRUE(declrom_validate(loop.data(), loop.size())) << log.text();
    // The directory's last entry points at the format block's final bytes:
    // the mode list found there runs off the image.
    Bytes past = good;
    // The last four bytes start inside the test pattern, with $2B. That is no $FF terminator, so
    // the next entry would begin exactly at the image's end.
    size_t target = past.size() - 4;
    put32(past, mode, 0x80000000u | ((uint32_t)(target - mode) & 0xFFFFFF));
    fix_crc(past);
    EXPECT_FALSE(declrom_validate(past.data(), past.size()));
    EXPECT_TRUE(log.contains("declrom validate: mode ")) << log.text();
    EXPECT_FALSE(declrom_validate(good.data(), 27)) << "too short for a format block";
}

TEST(DeclromIdentify, RecognisesKnownAndOwnImagesBySize)
{
    tqtest::TempDir dir;
    Bytes pattern_only(32768, 0);
    put32(pattern_only, 32768 - 6, DECLROM_TEST_PATTERN);
    Bytes gc = pattern_only;
    // Only the CRC field differs from the pattern-only file, so this single value moves the answer
    // from 2 to 3.
    put32(gc, 32768 - 12, 0xD722B053);
    // The expected code is 0 for an empty file, 1 for a size that is not accepted, 2 for an
    // accepted size whose content is not recognised and 3 for a known image. A card is named only
    // with code 3.
    struct Case {
        const char *name;
        Bytes bytes;
        int code;
        const char *card;
    } cases[] = {
        {"empty", {}, 0, nullptr},
        {"odd size", Bytes(5000, 0), 1, nullptr},
        {"no pattern", Bytes(4096, 0), 2, nullptr},
        {"unknown crc", pattern_only, 2, nullptr},
        {"65536-byte revision's crc in 32768 bytes", gc, 3, "824gc"},
        {"own 8*24", in_file(substitute_image("mdc_8_24"), 32768), 3, "mdc_8_24"},
        {"own 24AC", in_file(substitute_image("display_card_24ac"), 32768), 3, "display_card_24ac"},
        {"own GC", in_file(substitute_image("824gc"), 65536), 3, "824gc"},
        {"own SE30", in_file(substitute_image("builtin_se30_video"), 32768), 3,
         "builtin_se30_video"},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.name);
        ASSERT_TRUE(tqtest::write_file(path, c.bytes));
        // Cleared for each case, so a card id left by the previous one cannot pass the comparison.
        declrom_known_t known = {};
        uint64_t size = 0;
        uint32_t crc = 0;
        EXPECT_EQ(declrom_identify_file(path.c_str(), &known, &size, &crc), c.code) << c.name;
        EXPECT_EQ(size, c.bytes.size()) << c.name;
        EXPECT_EQ(vrom_file_is_declrom(path.c_str(), nullptr), c.code == 3) << c.name;
        if (c.card) {
            EXPECT_STREQ(known.card_id, c.card) << c.name;
        }
        // The CRC is compared only for files of an accepted size. For the empty case the
        // subtraction of 12 would wrap around.
        if (c.code >= 2) {
            EXPECT_EQ(crc, get32(c.bytes, c.bytes.size() - 12)) << c.name;
        }
    }
    // A file that is not there gives the same 0 as an empty one, and all three outputs may be
    // null.
    EXPECT_EQ(declrom_identify_file(dir.file("missing").c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(vrom_file_is_declrom("", nullptr));
}

TEST(DeclromIdentify, OwnImageWithAnotherBoardIdIsNotACard)
{
    declrom_builder_t *b = declrom_new(4096);
    ASSERT_TRUE(declrom_set_board(b, "Other", 0x99));
    ASSERT_TRUE(declrom_set_vendor(b, "tovalune", nullptr, nullptr));
    ASSERT_TRUE(declrom_finalise(b, 0x0F));
    Bytes file = in_file(Bytes(b->buffer, b->buffer + b->pos), 4096);
    uint16_t board = 0;
    EXPECT_TRUE(declrom_find_vendor_board(file.data(), file.size(), "tovalune", &board));
    EXPECT_EQ(board, 0x99);
    // One letter short of the stored vendor: the name has to match whole, not as a prefix.
    EXPECT_FALSE(declrom_find_vendor_board(file.data(), file.size(), "tovalun", nullptr));
    // The vendor is found, but board id $99 belongs to no card, so the result stays at 2, as for
    // an unknown CRC.
    EXPECT_EQ(declrom_identify(file.data(), file.size(), nullptr, nullptr), 2);
    declrom_free(b);
}

TEST(DeclromLanes, PlacesImagesAtTheWindowTop)
{
    Bytes image(100);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (uint8_t)(i + 1);
    Bytes window(1024, 0);
    ASSERT_TRUE(declrom_expand_lanes(image.data(), 100, window.data(), 1024, 0xE1));
    // With $E1 each image byte takes lane 0 of a four-byte group, so 100 bytes cover 400 and start
    // at 1024 - 400 = 624. Byte i lands at 624 + 4i; the other lanes and everything below 624 stay
    // zero.
    for (size_t i = 0; i < 100; i++)
        EXPECT_EQ(window[1024 - 400 + 4 * i], image[i]);
    EXPECT_EQ(window[1024 - 400 + 1], 0);
    EXPECT_EQ(window[1024 - 401], 0);

    Bytes lane3(1024, 0);
    // The low nibble 8 selects lane 3, so the first byte is at 627 and the last, at 624 + 396 + 3,
    // fills the window's final byte.
    ASSERT_TRUE(declrom_expand_lanes(image.data(), 100, lane3.data(), 1024, 0x78));
    EXPECT_EQ(lane3[1024 - 400 + 3], 1);
    EXPECT_EQ(lane3[1023], 100);

    Bytes all(128, 0);
    // All four lanes are in use, so the image is copied without gaps into bytes 28 to 127.
    ASSERT_TRUE(declrom_expand_lanes(image.data(), 100, all.data(), 128, 0x0F));
    EXPECT_EQ(all[28], 1);
    EXPECT_EQ(all[127], 100);
    EXPECT_EQ(all[27], 0);

    Bytes untouched(1024, 0);
    // The high nibble must be the complement of the low one, which $0E, $00 and $FF break. $C3
    // obeys that rule but names two lanes, and it is refused as well.
    for (uint8_t lanes : {0x0E, 0xC3, 0x00, 0xFF})
        EXPECT_FALSE(declrom_expand_lanes(image.data(), 100, untouched.data(), 1024, lanes))
            << (int)lanes;
    // One byte too few in both calls: a single lane needs 400 bytes and all lanes need 100. The
    // comparison after them shows that a refusal writes nothing.
    EXPECT_FALSE(declrom_expand_lanes(image.data(), 100, untouched.data(), 399, 0xE1));
    EXPECT_FALSE(declrom_expand_lanes(image.data(), 100, untouched.data(), 99, 0x0F));
    EXPECT_EQ(untouched, Bytes(1024, 0));
}

TEST(DeclromBuilder, RefusesBadSResourcesAndFragments)
{
    tqtest::LogCapture log({"nubus"});
    declrom_builder_t *b = declrom_new(32768);
    declrom_video_t v = {};
    v.name = "V";
    v.mode_count = 1;
    // A row of 640 pixels at one bit each takes 80 bytes.
    v.modes[0] = {0, 80, 640, 480, 0, 1, 1, 1, 0, 1};
    for (uint8_t spid : {0x00, 0x01, 0xFF}) {
        EXPECT_FALSE(declrom_add_video(b, spid, &v));
        EXPECT_TRUE(log.contains("declrom: video sResource spid $" +
                                 std::string(spid == 0   ? "00"
                                             : spid == 1 ? "01"
                                                         : "FF") +
                                 " collides with the board id or terminator"));
    }
    EXPECT_TRUE(declrom_add_video(b, 0xA0, &v));
    EXPECT_FALSE(declrom_add_video(b, 0xA0, &v));
    EXPECT_TRUE(log.contains("declrom: duplicate video sResource spid $A0"));
    // Seven more ids join $A0 and fill the table at eight. The refused duplicate took no place, or
    // the last of these would fail.
    for (uint8_t spid = 0xA1; spid < 0xA8; spid++)
        EXPECT_TRUE(declrom_add_video(b, spid, &v));
    EXPECT_FALSE(declrom_add_video(b, 0xB0, &v));
    // One message serves two causes. The mode count of 1 is valid, so here it is the full table
    // that refuses; the empty builder below brings out the other cause with a count of 0.
    EXPECT_TRUE(
        log.contains("declrom: video sResource $B0 rejected (table full or bad mode count 1)"));
    declrom_video_t none = v;
    none.mode_count = 0;
    declrom_builder_t *c = declrom_new(32768);
    EXPECT_FALSE(declrom_add_video(c, 0x80, &none));
    EXPECT_TRUE(log.contains("rejected (table full or bad mode count 0)"));

    // The size field agrees with the four bytes supplied, but they hold nothing beyond that field.
    const uint8_t small[4] = {0, 0, 0, 4};
    EXPECT_FALSE(declrom_set_drvr(c, small, 4));
    EXPECT_TRUE(log.contains("declrom: DRVR fragment missing or too small (4 bytes)"));
    const uint8_t big[8] = {0, 0, 0, 9, 2, 2, 0, 0};
    EXPECT_FALSE(declrom_set_sexec(c, 0, big, 8));
    EXPECT_TRUE(log.contains("declrom: sExec fragment size field 9 exceeds the 8 supplied bytes"));
    const uint8_t rev[8] = {0, 0, 0, 8, 1, 2, 0, 0};
    EXPECT_FALSE(declrom_set_sexec(c, 1, rev, 8));
    EXPECT_TRUE(log.contains("declrom: sExec fragment revision byte is $01, expected $02"));

    // A refused finalise leaves the builder usable: the same one is given a board, refuses $E1,
    // then accepts $0F. After that success it takes no more changes.
    EXPECT_FALSE(declrom_finalise(c, 0x0F));
    EXPECT_TRUE(log.contains("declrom: finalise without a board sResource (declrom_set_board)"));
    EXPECT_TRUE(declrom_set_board(c, "B", 1));
    EXPECT_FALSE(declrom_finalise(c, 0xE1));
    EXPECT_TRUE(log.contains("declrom: unsupported byteLanes $E1 (only $0F is generated)"));
    ASSERT_TRUE(declrom_finalise(c, 0x0F));
    EXPECT_FALSE(declrom_set_board(c, "again", 2)) << "nothing changes after finalising";
    EXPECT_FALSE(declrom_add_video(c, 0x80, &v));
    declrom_free(c);

    declrom_builder_t *tiny = declrom_new(64);
    ASSERT_TRUE(declrom_set_board(tiny, "A board name long enough to overflow", 1));
    // Filling in the builder succeeds although the result cannot fit in 64 bytes; the overflow is
    // reported only by finalise.
    ASSERT_TRUE(declrom_add_video(tiny, 0x80, &v));
    EXPECT_FALSE(declrom_finalise(tiny, 0x0F));
    EXPECT_TRUE(log.contains("declrom: generated image exceeds the 64-byte builder buffer"));
    declrom_free(tiny);
    declrom_free(b);
    EXPECT_FALSE(declrom_set_board(nullptr, "x", 1));
}

// Reads a mode's video parameter block through the image's lists.
struct ModeView {
    // mode_of fills this by position, so the order of the fields here must match its initialiser.
    uint16_t row_bytes, width, height, pixel_type, pixel_size, components, component_size;
    uint16_t device_type;
};

std::vector<uint8_t> video_ids(const Bytes &b)
{
    std::vector<uint8_t> ids;
    for (size_t p = directory_of(b); b[p] != 0xFF; p += 4)
        if (b[p] != 0x01)
            ids.push_back(b[p]);
    return ids;
}

ModeView mode_of(const Bytes &b, uint8_t spid, int mode)
{
    // Three hops lead to the block: directory to sResource, sResource to the mode's list under $80
    // plus the mode number, and that list to its entry 1. A missing id makes find return 0 and the
    // next hop start from the wrong place, so the spid and mode must exist; the size check of 46
    // helps to catch a slip.
    size_t video = follow(b, find(b, directory_of(b), spid));
    size_t list = follow(b, find(b, video, (uint8_t)(0x80 + mode)));
    size_t block = follow(b, find(b, list, 0x01));
    auto w16 = [&](size_t at) { return (uint16_t)(b[at] << 8 | b[at + 1]); };
    EXPECT_EQ(get32(b, block), 46u);
    // Width and height are the right and bottom edges of the bounds, at 16 and 14, which equal the
    // size when the rectangle starts at 0,0. The device type is no offset: its value sits in the
    // last byte of the entry itself.
    return {
        w16(block + 8),  w16(block + 16), w16(block + 14), w16(block + 34),
        w16(block + 36), w16(block + 38), w16(block + 40), (uint16_t)(b[find(b, list, 0x04) + 3])};
}

TEST(Tqvrom, EveryCatalogueCardWithASubstituteGetsAValidImage)
{
    int built = 0;
    // The catalogue is an array of pointers that ends with a null one.
    for (card_registry_t e = nubus_card_catalog(); *e; e++) {
        const nubus_card_desc_t *card = nubus_card_lookup((*e)->id);
        if (!card->has_substitute)
            continue;
        Bytes image = substitute_image(card->info.id);
        ASSERT_FALSE(image.empty()) << card->info.id;
        EXPECT_LE(image.size(), (size_t)TQVROM_CAPACITY);
        EXPECT_TRUE(declrom_validate(image.data(), image.size())) << card->info.id;
        Bytes file = in_file(image, 32768);
        declrom_known_t known = {};
        // The 824gc image is recognised here in 32768 bytes and above in 65536, so the card found
        // does not depend on the file's size.
        EXPECT_EQ(declrom_identify(file.data(), file.size(), &known, nullptr), 3);
        EXPECT_STREQ(known.card_id, card->info.id);
        built++;
    }
    // The fixed count keeps the test from passing when the loop skips cards. Personalities run
    // from 0 to 3, so the 4 below is one past the last.
    EXPECT_EQ(built, 4);
    EXPECT_EQ(tqvrom(4, nubus_card_lookup("mdc_8_24")->modes), nullptr);
    EXPECT_EQ(tqvrom(0, nullptr), nullptr);
}

TEST(Tqvrom, PersonalitiesShapeTheirModes)
{
    Bytes mdc = substitute_image("mdc_8_24");
    EXPECT_EQ(video_ids(mdc), (std::vector<uint8_t>{0xA1, 0xA2, 0xA6, 0xA7}));
    // 640 pixels at 1, 2, 4 and 8 bits give 80, 160, 320 and 640 bytes, with the depth being 1 <<
    // m.
    const uint16_t rows[] = {80, 160, 320, 640};
    for (int m = 0; m < 4; m++) {
        ModeView v = mode_of(mdc, 0xA6, m);
        EXPECT_EQ(v.row_bytes, rows[m]);
        EXPECT_EQ(v.width, 640);
        EXPECT_EQ(v.height, 480);
        EXPECT_EQ(v.pixel_size, 1 << m);
    }
    Bytes ac = substitute_image("display_card_24ac");
    // The fifth mode holds direct colour, three components of 8 bits, where pixel type 16 and
    // device type 2 replace the indexed values.
    ModeView direct = mode_of(ac, 0x6B, 4);
    EXPECT_EQ(direct.row_bytes, 2560);
    EXPECT_EQ(direct.pixel_type, 16);
    EXPECT_EQ(direct.components, 3);
    EXPECT_EQ(direct.component_size, 8);
    EXPECT_EQ(direct.device_type, 2);
    Bytes gc = substitute_image("824gc");
    EXPECT_EQ(video_ids(gc), (std::vector<uint8_t>{0x80, 0xA0}));
    EXPECT_EQ(mode_of(gc, 0xA0, 0).row_bytes, 1024);
    // Two rows each asking for the $A0 sResource collide.
    tqtest::LogCapture log({"nubus"});
    // The card's own table goes in as it is, whereas substitute_image passes the result of
    // nubus_card_mode_table, which does build.
    EXPECT_EQ(tqvrom(2, nubus_card_lookup("824gc")->modes), nullptr);
    EXPECT_TRUE(log.contains("tqvrom: generation failed for personality 2"));
}

// Every video sResource names the card's driver directory (id 4), whose
// 68020 entry is the personality's driver block itself.
TEST(Tqvrom, VideoSResourcesPointAtTheDriverDirectory)
{
    for (const char *id : {"mdc_8_24", "display_card_24ac", "824gc"}) {
        SCOPED_TRACE(id);
        Bytes b = substitute_image(id);
        ASSERT_FALSE(b.empty());
        tqvrom_code_t code = tqvrom_code((int)nubus_card_lookup(id)->personality);
        ASSERT_NE(code.drvr, nullptr);
        std::vector<uint8_t> ids = video_ids(b);
        ASSERT_FALSE(ids.empty());
        for (uint8_t spid : ids) {
            size_t video = follow(b, find(b, directory_of(b), spid));
            size_t entry = find(b, video, 0x04);
            ASSERT_NE(entry, 0u) << "sResource " << int(spid) << " has no driver directory";
            size_t directory = follow(b, entry);
            size_t drvr = find(b, directory, 0x02);
            ASSERT_NE(drvr, 0u);
            size_t block = follow(b, drvr);
            // Checked before the iterators below are formed, since a range beyond the end would be
            // undefined.
            ASSERT_LE(block + code.drvr_size, b.size());
            EXPECT_EQ(Bytes(b.begin() + (long)block, b.begin() + (long)(block + code.drvr_size)),
                      Bytes(code.drvr, code.drvr + code.drvr_size));
        }
    }
}

// Each personality's blocks are the assembled ones, each carries its own
// length, the sExec blocks their header and the drivers theirs with the
// personality's name.
TEST(Tqvrom, GuestCodeIsTheAssembledBlocks)
{
    // The file opens with twelve pairs of offset and length, eight bytes each, for three blocks of
    // four personalities. That makes 96 bytes of table, so anything useful is longer.
    Bytes image = tqtest::read_file(tqtest::guest_path("tqvrom_code.bin"));
    ASSERT_GT(image.size(), 96u);
    auto be = [&](const uint8_t *p) {
        return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    };
    const char *names[] = {".Display_Video_Apple_MDC", ".Display_Video_Apple_Boogie",
                           ".Display_Video_Apple_MDCGC", ".Display_Video_Apple_SE30"};
    for (int p = 0; p < TQVROM_PERSONALITIES; p++) {
        SCOPED_TRACE(p);
        tqvrom_code_t code = tqvrom_code(p);
        const uint8_t *blocks[3] = {code.primary, code.secondary, code.drvr};
        const size_t sizes[3] = {code.primary_size, code.secondary_size, code.drvr_size};
        for (int n = 0; n < 3; n++) {
            // Pairs are ordered by personality and then by block: personality 2, block 1 is pair
            // 7, at byte 56.
            uint32_t offset = be(&image[(size_t)(p * 3 + n) * 8]);
            uint32_t length = be(&image[(size_t)(p * 3 + n) * 8 + 4]);
            // Only personality 2 has a secondary block. The others show a null pointer and a
            // length of 0.
            if (n == 1 && p != 2) {
                EXPECT_EQ(blocks[n], nullptr);
                EXPECT_EQ(length, 0u);
                continue;
            }
            ASSERT_NE(blocks[n], nullptr) << n;
            ASSERT_LE((size_t)offset + length, image.size());
            EXPECT_EQ(Bytes(blocks[n], blocks[n] + sizes[n]),
                      Bytes(image.begin() + offset, image.begin() + offset + length));
            EXPECT_EQ(be(blocks[n]), sizes[n]) << "the block's own length";
            if (n < 2) {
                EXPECT_EQ(blocks[n][4], 0x02);
                EXPECT_EQ(blocks[n][5], 0x02) << "68020";
                // The offset counts from its own field, so 4 at byte 8 puts the code at byte 12,
                // right after the header.
                EXPECT_EQ(be(blocks[n] + 8), 4u);
            }
        }
        // Skips the block's length to reach the driver header. The name at 18 is a Pascal string,
        // a length byte followed by the characters, so it is built from an explicit length and not
        // read up to a zero.
        const uint8_t *d = code.drvr + 4;
        EXPECT_EQ(d[0] << 8 | d[1], 0x4C00);
        EXPECT_EQ(std::string((const char *)d + 19, d[18]), names[p]);
    }
}

}  // namespace

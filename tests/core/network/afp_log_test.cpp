/*
 * Exercises an append-only record log by writing it through the afp_log calls, then checking both
 * the raw bytes on disk and what a reopen replays. A Seen object is the owner passed to the
 * callbacks: replay collects the records found on open, and emit supplies the live state that
 * compaction writes in place of the old records. Tests therefore close the log before they read
 * the file or open it again. Most of them capture the "afp" log lines too, because whether a
 * repair or failure is reported is part of the checked behaviour.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/network/afp_log.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/zlib_oracle.h"

namespace {

// Stored high byte first, so a log file begins with these four characters and its first record
// starts at offset 4.
constexpr uint32_t kMagic = 0x54514332;  // "TQC2"

// A null owner can replace this only where neither callback runs, as with a missing file that has
// nothing to replay.
struct Seen {
    std::vector<std::pair<uint8_t, std::string>> records;
    // The live state compaction rewrites: one record per entry.
    std::vector<std::string> live;
};

// Copies the payload with its explicit length, so zero bytes survive and the record does not
// depend on the caller's buffer after the callback returns.
void replay(void *owner, uint8_t type, const uint8_t *payload, uint16_t length)
{
    static_cast<Seen *>(owner)->records.emplace_back(
        type, std::string(reinterpret_cast<const char *>(payload), length));
}

// Called during compaction. It writes each live string as a type 1 record and stops at the first
// failure, so that a partial rewrite is reported as failed.
bool emit(void *owner, afp_log_t *log)
{
    for (const std::string &s : static_cast<Seen *>(owner)->live)
        if (!afp_log_emit(log, 1, s.data(), uint16_t(s.size())))
            return false;
    return true;
}

// A log of three records with payloads of 0, 5 and 300 bytes; the file
// offsets where each record ends.
std::vector<long> write_three(const std::string &path)
{
    Seen seen;
    afp_log_t *log = afp_log_open(path.c_str(), kMagic, replay, nullptr, &seen, nullptr);
    EXPECT_NE(log, nullptr);
    std::string big(300, 'x');
    // The last argument is the number of live entries. With 100 the compaction threshold is 4 x
    // 100 + 4 = 404 records, so these three stay exactly as written.
    EXPECT_TRUE(afp_log_write(log, 7, nullptr, 0, 100));
    EXPECT_TRUE(afp_log_write(log, 1, "hello", 5, 100));
    EXPECT_TRUE(afp_log_write(log, 2, big.data(), uint16_t(big.size()), 100));
    afp_log_close(log, 100);
    // Four bytes of magic, then seven bytes of framing per record (one type, two length, four CRC)
    // plus the payload: the ends are 11, 23 and 330.
    return {4 + 7, 4 + 7 + 12, 4 + 7 + 12 + 307};
}

TEST(AfpLog, RecordLayoutIsTypeLengthPayloadAndCrc32)
{
    tqtest::TempDir dir;
    std::string path = dir.file("catalog.tqc");
    write_three(path);
    std::vector<uint8_t> bytes = tqtest::read_file(path);
    ASSERT_EQ(bytes.size(), 330u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "TQC2");
    // Second record: type 1, length 5, "hello", then the CRC-32 of the eight
    // bytes before it (the standard CRC of 01 00 05 'hello', worked out apart).
    const uint8_t *r = bytes.data() + 11;
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + 3), 5), "hello");
    // Computes the CRC bit by bit, apart from the code under test: all ones to start, the
    // reflected polynomial, complemented at the end. It covers type, length and payload, 1 + 2 + 5
    // = 8 bytes, so the stored value follows at offset 8.
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 8; i++) {
        crc ^= r[i];
        for (int b = 0; b < 8; b++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    EXPECT_EQ(afp_get_u32(r + 8), crc);
}

TEST(AfpLog, EveryRecordCarriesTheCrcThatPythonsZlibComputes)
{
    if (!tqtest::ZlibOracle::available())
        GTEST_SKIP() << "no python3";
    tqtest::TempDir dir;
    std::string path = dir.file("log");
    write_three(path);
    std::vector<uint8_t> bytes = tqtest::read_file(path);
    tqtest::ZlibOracle oracle;
    std::vector<uint32_t> stored;
    // Seven bytes is the smallest record, so the condition keeps the length field in range. The
    // offsets visited are 4, 11 and 23, and the walk ends at 330.
    for (size_t at = 4; at + 7 <= bytes.size();) {
        size_t length = size_t(bytes[at + 1]) << 8 | bytes[at + 2];
        // The checksum input includes the three header bytes, so a damaged type or length is
        // caught as well as a damaged payload.
        oracle.add("checksums", std::vector<uint8_t>(bytes.begin() + long(at),
                                                     bytes.begin() + long(at + 3 + length)));
        stored.push_back(afp_get_u32(&bytes[at + 3 + length]));
        at += length + 7;
    }
    ASSERT_EQ(stored.size(), 3u);
    std::string error;
    ASSERT_TRUE(oracle.run(&error)) << error;
    for (size_t i = 0; i < stored.size(); i++) {
        // An answer is the word "ok" followed by the checksum in hexadecimal, hence base 16 below.
        std::istringstream answer(oracle.answer(i));
        std::string ok, crc;
        answer >> ok >> crc;
        ASSERT_EQ(ok, "ok") << oracle.answer(i);
        EXPECT_EQ(std::stoul(crc, nullptr, 16), stored[i]) << i;
    }
}

TEST(AfpLog, ALogCutAtEveryByteReopensToItsLastCompleteRecord)
{
    tqtest::TempDir dir;
    std::string path = dir.file("log");
    std::vector<long> ends = write_three(path);
    const std::vector<uint8_t> whole = tqtest::read_file(path);
    tqtest::LogCapture quiet({"afp"}, 1);
    for (size_t cut = 0; cut <= whole.size(); cut++) {
        tqtest::write_file(path, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
        Seen seen;
        bool fresh = false;
        afp_log_t *log = afp_log_open(path.c_str(), kMagic, replay, nullptr, &seen, &fresh);
        ASSERT_NE(log, nullptr);
        // Works out what must survive this cut. At 22 bytes only the first record is whole, so one
        // is replayed and 11 bytes remain; at 23 the second counts too.
        size_t complete = 0;
        long good = 4;
        for (long e : ends)
            if (long(cut) >= e) {
                complete++;
                good = e;
            }
        // With less than the whole magic the log starts anew, and the file grows back to the four
        // magic bytes.
        if (cut < 4) {
            EXPECT_TRUE(fresh) << cut;
            good = 4;
        } else {
            EXPECT_FALSE(fresh) << cut;
        }
        EXPECT_EQ(seen.records.size(), complete) << cut;
        EXPECT_EQ(log->count, complete) << cut;
        afp_log_close(log, 100);
        // Opening removes the torn tail from the file itself. Otherwise the next append would land
        // behind the damage and be lost on the following replay.
        EXPECT_EQ(tqtest::read_file(path).size(), size_t(good)) << cut;
        // The cut log takes new records after its last good one.
        log = afp_log_open(path.c_str(), kMagic, replay, nullptr, &seen, nullptr);
        EXPECT_TRUE(afp_log_write(log, 9, "z", 1, 100));
        afp_log_close(log, 100);
        // A separate collector is needed because seen has by now been given the records of two
        // opens.
        Seen again;
        log = afp_log_open(path.c_str(), kMagic, replay, nullptr, &again, nullptr);
        ASSERT_EQ(again.records.size(), complete + 1) << cut;
        EXPECT_EQ(again.records.back().first, 9);
        afp_log_close(log, 100);
    }
}

TEST(AfpLog, ADamagedRecordEndsTheReplayAndIsCutWithEverythingAfterIt)
{
    tqtest::TempDir dir;
    std::string path = dir.file("log");
    write_three(path);
    std::vector<uint8_t> bytes = tqtest::read_file(path);
    // Offset 15 is the 'e' of "hello"; the flipped bit leaves the length intact, so only the CRC
    // can reveal the damage.
    bytes[11 + 4] ^= 0x20;  // a payload byte of the second record
    tqtest::write_file(path, bytes);
    tqtest::LogCapture log_lines({"afp"}, 1);
    Seen seen;
    afp_log_t *log = afp_log_open(path.c_str(), kMagic, replay, nullptr, &seen, nullptr);
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0].first, 7);
    // 330 - 11 = 319: the third record is dropped too although its own bytes are sound, since
    // replay does not go on past a bad record.
    EXPECT_TRUE(log_lines.contains("ends in a torn record -- dropping 319 bytes"))
        << log_lines.text();
    afp_log_close(log, 100);
    EXPECT_EQ(tqtest::read_file(path).size(), 11u);
}

TEST(AfpLog, ForeignEmptyAndMagicOnlyFiles)
{
    tqtest::TempDir dir;
    std::string path = dir.file("log");
    struct Case {
        std::vector<uint8_t> bytes;
        bool fresh;
        bool message;
    } cases[] = {
        {{}, true, true},
        {{'T', 'Q', 'I', '2', 1, 0, 0}, true, true},
        {{'T', 'Q', 'C', '2'}, false, false},
    };
    for (const Case &c : cases) {
        tqtest::write_file(path, c.bytes);
        tqtest::LogCapture lines({"afp"}, 1);
        Seen seen;
        // Starts as the opposite of the expected value, so the check passes only if the open call
        // really sets the flag.
        bool fresh = !c.fresh;
        afp_log_t *log = afp_log_open(path.c_str(), kMagic, replay, nullptr, &seen, &fresh);
        EXPECT_EQ(fresh, c.fresh);
        EXPECT_EQ(lines.contains("is not a log this server reads -- starting it afresh"),
                  c.message);
        EXPECT_FALSE(lines.contains("torn"));
        EXPECT_TRUE(seen.records.empty());
        afp_log_close(log, 0);
        EXPECT_EQ(tqtest::read_file(path), (std::vector<uint8_t>{'T', 'Q', 'C', '2'}));
    }
    // A missing file starts fresh without a message.
    unlink(path.c_str());
    tqtest::LogCapture lines({"afp"}, 1);
    bool fresh = false;
    afp_log_close(afp_log_open(path.c_str(), kMagic, replay, nullptr, nullptr, &fresh), 0);
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(lines.lines().empty()) << lines.text();
}

TEST(AfpLog, CompactsOnTheWriteThatPassesFourTimesTheLiveStatePlusFour)
{
    tqtest::TempDir dir;
    std::string path = dir.file("log");
    Seen seen;
    for (int i = 0; i < 10; i++)
        seen.live.push_back("live" + std::to_string(i));
    afp_log_t *log = afp_log_open(path.c_str(), kMagic, replay, emit, &seen, nullptr);
    // Ten live entries put the threshold at 44 records, and reaching it is not yet passing it. At
    // 7 + 3 bytes each, the file holds 4 + 440 bytes here.
    for (int i = 0; i < 44; i++)
        ASSERT_TRUE(afp_log_write(log, 3, "old", 3, 10));
    EXPECT_EQ(log->count, 44u);
    EXPECT_EQ(tqtest::read_file(path).size(), 4u + 44 * 10);
    // The 45th record triggers compaction and is itself replaced by what emit writes. An owner
    // must therefore update its live state before it logs a change, or that change is lost.
    ASSERT_TRUE(afp_log_write(log, 3, "old", 3, 10));
    EXPECT_EQ(log->count, 10u);
    // The compacted file holds the live records only and takes appends.
    ASSERT_TRUE(afp_log_write(log, 4, "new", 3, 10));
    afp_log_close(log, 10);
    Seen back;
    afp_log_close(afp_log_open(path.c_str(), kMagic, replay, nullptr, &back, nullptr), 10);
    ASSERT_EQ(back.records.size(), 11u);
    EXPECT_EQ(back.records[0].second, "live0");
    EXPECT_EQ(back.records[9].second, "live9");
    EXPECT_EQ(back.records[10].second, "new");
    struct stat st;
    // The temporary file beside the log must not outlive the compaction.
    EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0);
}

// Closing compacts a log whose live state shrank under a quarter of its
// records, without another write: nine records against one live entry are
// due (more than 4 x 1 + 4), against two they are not.
TEST(AfpLog, ClosingCompactsWhenDue)
{
    struct Case {
        uint64_t live;
        size_t records;
    };
    for (Case c : {Case{1, 1}, Case{2, 9}}) {
        tqtest::TempDir dir;
        std::string path = dir.file("log");
        Seen seen;
        seen.live = {"kept"};
        afp_log_t *log = afp_log_open(path.c_str(), kMagic, replay, emit, &seen, nullptr);
        // These writes claim ten live entries, so none of them compacts and the count given to the
        // close alone decides. Emit would write one record in either case, so a wrong compaction
        // would show as 1 instead of 9.
        for (int i = 0; i < 9; i++)
            ASSERT_TRUE(afp_log_write(log, 3, "old", 3, 10));
        afp_log_close(log, c.live);
        Seen back;
        afp_log_close(afp_log_open(path.c_str(), kMagic, replay, nullptr, &back, nullptr), 0);
        EXPECT_EQ(back.records.size(), c.records) << c.live;
    }
}

TEST(AfpLog, AFailedWriteStopsPersistingWithOneMessage)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    tqtest::TempDir dir;
    afp_log_t *log =
        afp_log_open(dir.file("log").c_str(), kMagic, replay, nullptr, nullptr, nullptr);
    ASSERT_NE(log->stream, nullptr);
    // Swaps the stream for a device on which writes fail for lack of space. The eight bytes of the
    // record would fit in a stdio buffer, so the failure can surface in this call only if they are
    // pushed out at once.
    std::fclose(log->stream);
    log->stream = std::fopen("/dev/full", "wb");
    tqtest::LogCapture lines({"afp"}, 1);
    EXPECT_FALSE(afp_log_write(log, 1, "x", 1, 0));
    EXPECT_TRUE(lines.contains("-- it no longer persists")) << lines.text();
    // A null stream marks the log as no longer persisting: later writes fail quietly, and closing
    // must still work.
    EXPECT_EQ(log->stream, nullptr);
    lines.clear();
    EXPECT_FALSE(afp_log_write(log, 1, "x", 1, 0));
    EXPECT_TRUE(lines.lines().empty());
    afp_log_close(log, 0);
}

TEST(AfpLog, AFailedCompactionKeepsTheOldLog)
{
    tqtest::TempDir dir;
    std::string path = dir.file("log");
    Seen seen;
    afp_log_t *log = afp_log_open(
        path.c_str(), kMagic, replay, [](void *, afp_log_t *) { return false; }, &seen, nullptr);
    tqtest::LogCapture lines({"afp"}, 1);
    // With no live entries the threshold is four, so the fifth write attempts a compaction that
    // fails. The write still succeeds, because its record is already in the old log.
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(afp_log_write(log, 3, "keep", 4, 0));
    EXPECT_TRUE(lines.contains("AFP: cannot compact")) << lines.text();
    EXPECT_EQ(log->count, 5u);
    // Claiming ten live entries raises the threshold to 44, so neither this write nor the close
    // tries to compact again.
    ASSERT_TRUE(afp_log_write(log, 3, "more", 4, 10));
    afp_log_close(log, 10);
    Seen back;
    afp_log_close(afp_log_open(path.c_str(), kMagic, replay, nullptr, &back, nullptr), 0);
    EXPECT_EQ(back.records.size(), 6u);
}

}  // namespace

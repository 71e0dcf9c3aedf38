// Open forks as the fork commands use them: access and deny modes, shared
// host handles, byte-range locks and their conflicts, resource forks written
// back to the AppleDouble companion, and what a stack's deactivation closes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/network/afp_fixture.h"
#include "core/network/afp_forks.h"
#include "core/network/afp_listing.h"
#include "core/network/afp_meta.h"

namespace {

using namespace afptest;

class AfpForks : public AfpVolumeFixture {
protected:
    std::string file = dir.file("Doc");
    // The base must run first, since it creates the state and volume that open uses. Each digit in
    // "Doc" equals its own offset, which makes expected reads easy to check.
    void SetUp() override
    {
        AfpVolumeFixture::SetUp();
        put("Doc", "0123456789");
    }
    // Returns null when the open is refused; pass status to learn why. The session number goes
    // straight to the fork code, so tests may use 1 or 2 without logging in.
    afp_fork_t *open(uint16_t session, uint16_t mode, int kind = AFP_FORK_DATA,
                     int *status = nullptr)
    {
        afp_fork_t *fork = nullptr;
        int s = afp_fork_open(vol->vol_id, session, file.c_str(), "Doc", kind, mode, &fork);
        if (status)
            *status = s;
        return fork;
    }
};

// In these modes 0x01 is read, 0x02 write, 0x10 deny read and 0x20 deny write. A conflict arises
// in either order: the second open may want what the first denies, or deny what the first already
// has. Two 0x21 opens coexist because neither writes.
TEST_F(AfpForks, AccessAndDenyModesConflictAsTheyShould)
{
    struct Case {
        uint16_t first, second;
        int status;
    };
    for (const Case &c : {
             Case{0x21, 0x02, AFP_FORK_DENY_CONFLICT},  // read, deny write; then write
             Case{0x21, 0x21, AFP_FORK_OK},
             Case{0x02, 0x21, AFP_FORK_DENY_CONFLICT},  // a writer; then deny write
             Case{0x11, 0x01, AFP_FORK_DENY_CONFLICT},  // deny read; then read
             Case{0x03, 0x03, AFP_FORK_OK},
         }) {
        afp_fork_t *a = open(1, c.first);
        ASSERT_NE(a, nullptr);
        int status = -1;
        afp_fork_t *b = open(2, c.second, AFP_FORK_DATA, &status);
        EXPECT_EQ(status, c.status) << std::hex << c.first << " " << c.second;
        EXPECT_EQ(b == nullptr, c.status != AFP_FORK_OK);
        // In the conflict cases b is null, so this also passes null to close. Both forks go before
        // the next case, or their modes would affect it.
        afp_fork_close(b);
        afp_fork_close(a);
    }
    // The other fork kind of the same file does not conflict.
    afp_fork_t *a = open(1, 0x33);
    // 0x33 reads, writes and denies both, so a second such open on the same fork kind would be
    // refused.
    afp_fork_t *b = open(2, 0x33, AFP_FORK_RSRC);
    EXPECT_NE(b, nullptr);
    // With both kinds open, two bits are set: 0x0008 and 0x0010.
    EXPECT_EQ(afp_open_fork_attributes(file.c_str()), 0x0018);
    afp_fork_close(a);
    afp_fork_close(b);
    EXPECT_EQ(afp_open_fork_count(), 0u);
}

TEST_F(AfpForks, TwoSessionsShareOneHandleAndSeeEachOthersWrites)
{
    afp_fork_t *reader = open(1, AFP_ACCESS_READ);
    afp_fork_t *writer = open(2, AFP_ACCESS_READ | AFP_ACCESS_WRITE);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(afp_fork_refnum(reader), AFP_FORK_FIRST_REF);
    EXPECT_EQ(afp_fork_refnum(writer), AFP_FORK_FIRST_REF + 1);
    // The lookup takes a session as well as a number: session 2 opened the writer, so session 1
    // gets null.
    EXPECT_EQ(afp_fork_find(afp_fork_refnum(writer), 1), nullptr);  // not the caller's
    // Three bytes at offset 8 replace "8" and "9" and add one more, so the file grows from 10 to
    // 11 bytes.
    EXPECT_EQ(afp_fork_write(writer, 8, (const uint8_t *)"XYZ", 3, nullptr), AFP_FORK_OK);
    uint8_t buf[16] = {};
    uint32_t got = 0;
    // Only 11 - 6 = 5 bytes remain, so a request for 16 succeeds with got at 5.
    EXPECT_EQ(afp_fork_read(reader, 6, 16, buf, &got), AFP_FORK_OK);
    EXPECT_EQ(std::string((char *)buf, got), "67XYZ");
    EXPECT_EQ(afp_fork_write(reader, 0, buf, 1, nullptr), AFP_FORK_ACCESS_DENIED);
    afp_fork_close(writer);
    // Closing one fork must leave the host handle usable for the other.
    EXPECT_EQ(afp_fork_read(reader, 0, 4, buf, &got), AFP_FORK_OK);
    EXPECT_EQ(std::string((char *)buf, got), "0123");
    afp_fork_close(reader);
    EXPECT_EQ(host("Doc"), "01234567XYZ");
}

TEST_F(AfpForks, ByteRangeLocksAndTheirConflicts)
{
    afp_fork_t *a = open(1, 0x03);
    afp_fork_t *b = open(1, 0x03);  // same session, another fork
    ASSERT_NE(b, nullptr);
    uint32_t start = 0;
    struct Case {
        afp_fork_t *fork;
        bool unlock, from_end;
        int32_t offset;
        uint32_t length;
        int status;
    };
    // The cases run in order and build on each other. First a holds 100 to 149, so a range
    // starting at 149 is an overlap for a but locked for b, while 150 merely adjoins it. Unlocking
    // needs the exact range: 49 bytes don't release a lock of 50. An offset of -11 from the end of
    // 10 bytes gives -1. Once a gives up 100 to 149, b can lock 120.
    for (const Case &c : {
             Case{a, false, false, 100, 50, AFP_FORK_OK},
             Case{a, false, false, 149, 51, AFP_FORK_OVERLAP},
             Case{b, false, false, 149, 51, AFP_FORK_LOCKED},
             Case{b, false, false, 150, 50, AFP_FORK_OK},
             Case{a, true, false, 100, 49, AFP_FORK_NOT_LOCKED},
             Case{b, false, true, -11, 4, AFP_FORK_NEGATIVE},  // the fork holds 10 bytes
             Case{b, false, false, 1000, 0, AFP_FORK_OK},      // to the end of all offsets
             Case{a, false, false, 0x7FFFFFF0, 5, AFP_FORK_LOCKED},
             Case{a, false, false, 990, 10, AFP_FORK_OK},
             Case{a, true, false, 100, 50, AFP_FORK_OK},
             Case{b, false, false, 120, 1, AFP_FORK_OK},
         })
        EXPECT_EQ(afp_byte_range_lock(c.fork, c.unlock, c.from_end, c.offset, c.length, &start),
                  c.status)
            << c.offset << "+" << c.length;
    // From the end, 10 - 2 = 8, and start reports that absolute offset.
    EXPECT_EQ(afp_byte_range_lock(a, false, true, -2, 1, &start), AFP_FORK_OK);
    EXPECT_EQ(start, 8u);

    // Reads and writes meet another fork's locks, never their own.
    uint8_t buf[8];
    uint32_t got = 0;
    // Offset 150 lies past the 10 bytes of data, yet the lock is still checked: b holds 150 to
    // 199, so only a is turned away.
    EXPECT_EQ(afp_fork_read(b, 150, 8, buf, &got), AFP_FORK_OK);
    EXPECT_EQ(afp_fork_read(a, 150, 8, buf, &got), AFP_FORK_LOCKED);
    EXPECT_EQ(afp_fork_write(a, 5000, buf, 1, nullptr), AFP_FORK_LOCKED);
    EXPECT_EQ(afp_fork_write(b, 5000, buf, 1, nullptr), AFP_FORK_OK);
    // This offset is inside b's own open-ended lock, so the refusal comes from the size limit
    // rather than a lock.
    EXPECT_EQ(afp_fork_write(b, 0x7FFFFC00, buf, 1, nullptr), AFP_FORK_TOO_LONG);

    // 256 locks per fork; closing a fork drops its locks.
    afp_fork_t *c = open(2, 0x01);
    int status = AFP_FORK_OK;
    // The locks are one byte each at 200, 202 and so on up to 710, with gaps so that none overlap,
    // and clear of the ranges a and b hold. Offset 800 is free too, which leaves the count as the
    // only reason for the next refusal.
    for (uint32_t i = 0; i < 256 && status == AFP_FORK_OK; i++)
        status = afp_byte_range_lock(c, false, false, int32_t(200 + i * 2), 1, nullptr);
    EXPECT_EQ(status, AFP_FORK_OK);
    EXPECT_EQ(afp_byte_range_lock(c, false, false, 800, 1, nullptr), AFP_FORK_NO_MORE_LOCKS);
    afp_fork_close(b);
    // Offset 1000 belonged to b's lock until b was closed.
    EXPECT_EQ(afp_byte_range_lock(a, false, false, 1000, 1, nullptr), AFP_FORK_OK);
    afp_fork_close(a);
    afp_fork_close(c);
}

TEST_F(AfpForks, FiveHundredTwelveForksAtMostAndNumbersWrap)
{
    std::vector<afp_fork_t *> forks;
    int status = AFP_FORK_OK;
    // The loop ends at the first refused open, so forks then holds exactly those that succeeded.
    while (status == AFP_FORK_OK) {
        afp_fork_t *f = open(1, AFP_ACCESS_READ, AFP_FORK_DATA, &status);
        if (f)
            forks.push_back(f);
    }
    EXPECT_EQ(status, AFP_FORK_TOO_MANY);
    EXPECT_EQ(forks.size(), AFP_FORK_MAX);
    for (afp_fork_t *f : forks)
        afp_fork_close(f);
    // Setting the counter directly avoids tens of thousands of opens. After 65535 comes 1, not 0;
    // with the earlier forks closed, 1 is not in use.
    state->forks.next_ref = 65535;
    afp_fork_t *last = open(1, AFP_ACCESS_READ);
    afp_fork_t *wrapped = open(1, AFP_ACCESS_READ);
    EXPECT_EQ(afp_fork_refnum(last), 65535);
    EXPECT_EQ(afp_fork_refnum(wrapped), 1);
    afp_fork_close(last);
    afp_fork_close(wrapped);
}

TEST_F(AfpForks, AResourceForkLandsInTheCompanionWithItsMetadataKept)
{
    afp_meta_t meta = {};
    meta.finder_valid = 1;
    // Only 8 of the 32 bytes are set; the rest stay zero from the initialiser, and the comparison
    // below covers all 32.
    std::memcpy(meta.finder_info, "TEXTttxt", 8);
    meta.dates_valid = 1;
    meta.dates[0] = afp_time_to_mac(1700000000);
    ASSERT_EQ(afp_metadata_write(file.c_str(), &meta, nullptr, nullptr, 0), 0);
    afp_fork_t *r = open(1, 0x03, AFP_FORK_RSRC);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(afp_fork_write(r, 0, (const uint8_t *)"resource", 8, nullptr), AFP_FORK_OK);
    uint64_t length = 0;
    // While the fork is open its length comes from the open fork, since the companion still
    // reports 0. Closing is what writes the 8 bytes back, and that must not lose the Finder info
    // or dates already there.
    EXPECT_TRUE(afp_open_fork_length(file.c_str(), AFP_FORK_RSRC, &length));
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(afp_appledouble_read(file.c_str()), 0u);  // not yet written back
    afp_fork_close(r);
    EXPECT_EQ(afp_appledouble_read(file.c_str()), 8u);
    afp_meta_t after;
    ASSERT_TRUE(afp_finder_info_read(file.c_str(), &after));
    EXPECT_EQ(std::memcmp(after.finder_info, meta.finder_info, 32), 0);
    EXPECT_EQ(after.dates[0], afp_time_to_mac(1700000000));
    EXPECT_EQ(host("Doc"), "0123456789");
}

TEST_F(AfpForks, DeactivatingTheStackClosesEverything)
{
    uint16_t ref = session();
    // Opened under the logged-in reference, so the session's own fork count includes it.
    afp_fork_t *r = open(ref, 0x03, AFP_FORK_RSRC);
    ASSERT_EQ(afp_fork_write(r, 0, (const uint8_t *)"kept", 4, nullptr), AFP_FORK_OK);
    EXPECT_EQ(afp_session_open_forks(ref), 1);
    EXPECT_TRUE(afp_refset_has(&vol->open_sessions, ref));
    // This closes r, so the pointer must not be used or closed afterwards.
    afp_set_stack(nullptr);
    EXPECT_EQ(afp_open_fork_count(), 0u);
    EXPECT_EQ(afp_session_find(ref), nullptr);
    EXPECT_FALSE(afp_session_known(ref));
    EXPECT_EQ(vol->open_sessions.count, 0u);
    EXPECT_EQ(afp_listing_cache_current(), nullptr);
    EXPECT_EQ(afp_appledouble_read(file.c_str()), 4u);  // written back on the way
    EXPECT_EQ(open(ref, AFP_ACCESS_READ), nullptr);     // nothing opens without a stack
    // A new stack starts afresh: no session slot comes back.
    afp_set_stack(state);
    EXPECT_EQ(afp_session_find(ref), nullptr);
    // The numbering lives in the state and carries on across deactivation: r took the first
    // number, and the refused open used none.
    EXPECT_EQ(afp_fork_refnum(open(ref, AFP_ACCESS_READ)), AFP_FORK_FIRST_REF + 1);

    // Deleting the state that is current leaves none current.
    afp_stack_state_t *other = afp_stack_state_create();
    ASSERT_NE(other, nullptr);
    afp_set_stack(other);
    afp_stack_state_delete(other);
    EXPECT_EQ(afp_session_slot(0), nullptr);
    EXPECT_EQ(afp_listing_cache_current(), nullptr);
    // Makes the fixture's own state current again for TearDown, as other has been deleted.
    afp_set_stack(state);
}

}  // namespace

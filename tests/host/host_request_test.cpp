/*
 * Checks the request layer between the host and the program, first with no channel attached and
 * then with one whose header, ring and current request belong to the fixture. A test begins a
 * request, finishes or fails it, and reads the answer back as a raw ring record, so the byte
 * layout is checked too. Other tests post to the ring directly, queue events on the current
 * request, or run local operations whose outcome is taken in the process instead of from the ring.
 * The attached channel and current request are global, so the fixture must detach them before it
 * frees the channel.
 */
#include "host/host_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/object/json.h"

namespace {

TEST(HostRequestIdle, NothingAttachedGivesTheIdleAnswers)
{
    value_t fields = val_str("x");
    // Starts as true so that the check below proves the call cleared it.
    bool truncated = true;
    EXPECT_FALSE(host_event_emit("value", &fields, &fields, &truncated));
    EXPECT_FALSE(truncated);
    value_free(&fields);
    EXPECT_FALSE(host_request_cancelled());
    EXPECT_FALSE(host_request_active());
    uint64_t saved = host_request_scope_enter(true);
    EXPECT_EQ(saved & (1ull << 40), 0u);
    EXPECT_FALSE(host_request_scope_leave(saved));
    EXPECT_EQ(host_request_new_local_id(), 0u);
    EXPECT_EQ(host_request_begin(), 0u);
    char buf[16] = "x";
    EXPECT_FALSE(host_request_take_error(buf, sizeof buf));
    value_t out = {};
    EXPECT_FALSE(host_request_take_result(&out));
    // No request 5 exists; these calls must return without touching a channel.
    host_request_set_job(5, 1);
    host_request_progress(5, 1, 2);
    host_request_finish(5, true, "{}");
    host_request_fail(5, "x");
    EXPECT_EQ(host_request_cancel_client(0), 0);
    EXPECT_FALSE(host_request_run_active(0));
    EXPECT_FALSE(host_request_stop_run(0));
}

// A host side attached by the test: a process/serving channel with a ring
// of 1 MiB and a current request.
class HostChannel : public ::testing::Test {
protected:
    // The HOST_HDR_ offsets count bytes and the header is an array of words, hence the division by
    // 4 wherever it is indexed.
    uint32_t header[HOST_HDR_BYTES / 4] = {};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1u << 20);
    host_channel_t *ch = new host_channel_t;
    host_request_t req = {};

    void SetUp() override
    {
        host_channel_init(ch, header, buffer.data(), (uint32_t)buffer.size());
        ch->connected = 1;
        // The id the host gave its request; finish_text expects it back in each result record.
        ch->overflow.host_id = 77;
        host_request_attach(ch, ch);
        req.id = 9;
        req.client = 3;
        host_request_set_current(&req);
    }
    void TearDown() override
    {
        host_request_set_current(nullptr);
        // Detach before the delete below, or the request layer would keep a pointer to a freed
        // channel.
        host_request_attach(nullptr, nullptr);
        host_request_free_events(&req);
        value_t v;
        // Results and errors not yet taken are dropped here, so the next test does not find them.
        while (host_request_take_result(&v))
            value_free(&v);
        host_request_take_error(nullptr, 0);
        delete ch;
    }
    // The next result record's fields: host id, ok, text.
    bool next_result(uint32_t *host_id, uint32_t *ok, std::string *text)
    {
        ring_record_t rec;
        // An empty ring (0) and a corrupt one (-1) both end here, with the outputs left unset.
        if (ring_peek(&ch->ring, ring_load_word(&ch->ring, 0), &rec) != 1)
            return false;
        // Past the 8-byte record header come the host id at 0, ok at 4 and the text length at 8;
        // the text starts at 16. It is not read as a terminated string.
        const uint8_t *p = buffer.data() + rec.offset + 8;
        uint32_t n;
        std::memcpy(host_id, p, 4);
        std::memcpy(ok, p + 4, 4);
        std::memcpy(&n, p + 8, 4);
        text->assign((const char *)p + 16, n);
        EXPECT_EQ(rec.type, HOST_RECORD_RESULT);
        // Consuming gives the space back to the writer, so the text is copied out first.
        ring_consume(&ch->ring, &rec);
        return true;
    }
    std::string finish_text(const std::string &text, uint32_t *ok)
    {
        // Cleared before each begin, so that one channel can start several requests in a test.
        ch->begun = 0;
        uint32_t id = host_request_begin();
        EXPECT_NE(id, 0u);
        // Ids with the top bit set are for local operations, which start at 0x80000001.
        EXPECT_LT(id, 0x80000000u);
        host_request_finish(id, true, text.c_str());
        uint32_t host_id = 0;
        std::string got;
        EXPECT_TRUE(next_result(&host_id, ok, &got));
        EXPECT_EQ(host_id, 77u);
        return got;
    }
};

TEST_F(HostChannel, ResultsAtTheLimitPassAndLargerOnesBecomeAnError)
{
    uint32_t ok = 0;
    // The longest text that passes is one byte under the limit: 262143 characters go through
    // unchanged, while 262144 are replaced by the error and ok turns 0, although the request was
    // finished as a success.
    std::string fits(HOST_RESULT_LIMIT - 1, 'a');
    EXPECT_EQ(finish_text(fits, &ok), fits);
    EXPECT_EQ(ok, 1u);
    std::string over(HOST_RESULT_LIMIT, 'a');
    EXPECT_EQ(finish_text(over, &ok),
              "{\"error\":\"result is 262144 bytes, over the 262144-byte result limit\"}");
    EXPECT_EQ(ok, 0u);
    // The replacement error is posted to the ring like any other result, so both calls count.
    EXPECT_EQ(header[HOST_HDR_POSTED / 4], 2u);
}

TEST_F(HostChannel, FailTextsAreEscapedAndCutWellFormed)
{
    for (const char *text : {(const char *)nullptr, "", "bad \"thing\"\n\x01", "LONG"}) {
        // LONG stands for 1000 quotes. Each needs a backslash, so the escaped text is about 2000
        // bytes and must be cut to 511 without splitting an escape or losing the closing quote and
        // brace; the parse below would fail otherwise.
        std::string input =
            text && std::strcmp(text, "LONG") == 0 ? std::string(1000, '"') : (text ? text : "");
        ch->begun = 0;
        uint32_t id = host_request_begin();
        // A null text is passed on as null, not as the empty input; both must give "failed".
        host_request_fail(id, text && std::strcmp(text, "LONG") == 0 ? input.c_str() : text);
        uint32_t host_id, ok;
        std::string got;
        ASSERT_TRUE(next_result(&host_id, &ok, &got));
        EXPECT_EQ(ok, 0u);
        EXPECT_LE(got.size(), 511u);
        value_t doc = {};
        char err[128];
        ASSERT_TRUE(json_parse(got.c_str(), &doc, err, sizeof err)) << err << ": " << got;
        const char *message = value_text(value_map_get(&doc, "error"));
        ASSERT_NE(message, nullptr);
        if (input.empty())
            EXPECT_STREQ(message, "failed");
        else if (input.size() == 1000)
            EXPECT_EQ(std::string(message), std::string(std::strlen(message), '"'));
        else
            EXPECT_EQ(std::string(message), input);
        value_free(&doc);
    }
}

TEST_F(HostChannel, BeginRefusesASeventeenthPendingEntry)
{
    for (int i = 0; i < HOST_PENDING_MAX; i++) {
        ch->begun = 0;
        EXPECT_NE(host_request_begin(), 0u) << i;
    }
    // With begun cleared, the refusal can only come from the pending entries, none of which was
    // finished.
    ch->begun = 0;
    EXPECT_EQ(host_request_begin(), 0u);
}

TEST_F(HostChannel, OverflowSlotTakesAResultTheRingCannot)
{
    // The record would need 8 + 16 + 48 = 72 bytes, more than the whole ring, so waiting for the
    // reader could not help.
    std::vector<uint8_t> small(64);
    host_channel_init(ch, header, small.data(), (uint32_t)small.size());
    ch->connected = 1;
    // Set after the init, and different from the fixture's 77, to show that parking the result
    // keeps the host's id.
    ch->overflow.host_id = 5;
    uint32_t id = host_request_begin();
    host_request_finish(id, true, "{\"a\":\"a long result that does not fit the ring\"}");
    EXPECT_EQ(ch->overflow.ready, 1);
    EXPECT_EQ(ch->overflow.host_id, 5u);
    EXPECT_STREQ(ch->overflow.text, "{\"a\":\"a long result that does not fit the ring\"}");
    EXPECT_EQ(header[HOST_HDR_PARKED / 4], 1u);
}

TEST_F(HostChannel, EventTextsLeaveHalfTheRingAndClosedChannelsTakeNothing)
{
    std::vector<uint8_t> small(256);
    host_channel_init(ch, header, small.data(), (uint32_t)small.size());
    // Half of this ring is 128 bytes. The first event takes at least 112 with its header and
    // rounding, so a second of at least 32 is dropped, while a progress record of the same length
    // may use the other half.
    EXPECT_TRUE(host_ring_post(ch, HOST_RECORD_EVENT, std::string(100, 'e').c_str()));
    EXPECT_FALSE(host_ring_post(ch, HOST_RECORD_EVENT, std::string(20, 'e').c_str()));
    EXPECT_TRUE(host_ring_post(ch, HOST_RECORD_PROGRESS, std::string(20, 'p').c_str()));
    EXPECT_EQ(header[HOST_HDR_DROPPED / 4], 1u);
    header[HOST_HDR_STATE / 4] = HOST_CHANNEL_CLOSED;
    EXPECT_FALSE(host_ring_post(ch, HOST_RECORD_PROGRESS, "p"));
    // A post to a closed channel fails without counting as dropped.
    EXPECT_EQ(header[HOST_HDR_DROPPED / 4], 1u);
}

TEST_F(HostChannel, EventsAreQueuedWithTheirFallbackWhenTooLong)
{
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "json", val_str("1"));
    value_t fields = value_map_builder_finish(b);
    bool truncated = true;
    ASSERT_TRUE(host_event_emit("value", &fields, nullptr, &truncated));
    EXPECT_FALSE(truncated);
    ASSERT_NE(req.events_head, nullptr);
    std::string text = req.events_head->text;
    // rfind from position 0 can match only at the start, so this is a prefix test; 9 and 3 come
    // from the fixture's request.
    EXPECT_EQ(text.rfind("{\"event\":\"value\",\"id\":9,\"client\":3,", 0), 0u) << text;
    value_t doc = {};
    EXPECT_TRUE(json_parse(text.c_str(), &doc, nullptr, 0)) << text;
    value_free(&doc);

    b = value_map_builder_new();
    value_map_builder_put(b, "json", val_str(std::string(20000, 'x').c_str()));
    value_t big = value_map_builder_finish(b);
    b = value_map_builder_new();
    value_map_builder_put(b, "truncated", val_bool(true));
    value_t fallback = value_map_builder_finish(b);
    // Without a fallback an oversized event is refused; with one, the fallback is queued in its
    // place and truncated is set.
    EXPECT_FALSE(host_event_emit("value", &big, nullptr, &truncated));
    ASSERT_TRUE(host_event_emit("value", &big, &fallback, &truncated));
    EXPECT_TRUE(truncated);
    EXPECT_NE(std::string(req.events_tail->text).find("truncated"), std::string::npos);
    req.closed = 1;
    EXPECT_FALSE(host_event_emit("value", &fields, nullptr, &truncated));
    // The caller still owns the values after an emit, whether it succeeded or not.
    value_free(&fields);
    value_free(&big);
    value_free(&fallback);
}

TEST_F(HostChannel, LocalOperationsCarryErrorsAndResults)
{
    uint64_t saved = host_request_scope_enter(true);
    uint32_t first = host_request_new_local_id();
    EXPECT_EQ(first, 0x80000001u);               // no other test makes local ids
    EXPECT_EQ(host_request_new_local_id(), 0u);  // one at a time
    EXPECT_EQ(host_request_local_parent(first), 9u);
    // Only the text of the "error" member is kept, not the JSON around it.
    host_request_finish(first, false, "{\"error\":\"disk full\"}");
    char err[64];
    ASSERT_TRUE(host_request_take_error(err, sizeof err));
    EXPECT_STREQ(err, "disk full");
    EXPECT_FALSE(host_request_take_error(err, sizeof err));

    uint32_t second = host_request_new_local_id();
    // The refused attempt above used up no id, and finishing the first operation made room for
    // this one.
    EXPECT_EQ(second, first + 1);
    value_t v = val_str("done");
    EXPECT_TRUE(host_request_set_result(second, &v));
    // Freed before the result is taken, so the stored result must not depend on v.
    value_free(&v);
    value_t out = {};
    ASSERT_TRUE(host_request_take_result(&out));
    EXPECT_STREQ(value_text(&out), "done");
    value_free(&out);
    // 7 is not the id of a local operation.
    EXPECT_FALSE(host_request_set_result(7, nullptr));

    EXPECT_FALSE(host_request_scope_leave(saved));
}

}  // namespace

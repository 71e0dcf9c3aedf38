// Checks shared by the codec tests: a stream decoded three ways, and the
// damage sweep every decoder goes through.
#pragma once

#include "support/codec_streams.h"
#include "support/zlib_oracle.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tqtest {

// The stream decodes to plain from memory, through small refills into small
// pieces, and with its size known.
inline void expect_decodes(uint32_t method, const Bytes &stream, const Bytes &plain,
                           std::mt19937 &rng)
{
    Decoded whole = decode(method, stream);
    ASSERT_EQ(whole.status, CODEC_END) << whole.message;
    ASSERT_EQ(whole.out, plain);
    // Input in small refills and output in small pieces cross every token
    // and block boundary somewhere.
    Decoded pieces = decode(method, stream, 1 + rng() % 700, 1 + rng() % 5000);
    ASSERT_EQ(pieces.status, CODEC_END) << pieces.message;
    ASSERT_EQ(pieces.out, plain);
    // A known size sizes the window to it.
    Decoded sized = decode(method, stream, 0, 65536, plain.size());
    ASSERT_EQ(sized.status, CODEC_END) << sized.message;
    ASSERT_EQ(sized.out, plain);
}

struct SweepCounts {
    int failed = 0;
    int ended = 0;
};

// Damaged copies of the seeds ({method, stream}, taken in turn): each decode
// ends, normally or with a status and words beginning with one of prefixes,
// alike from memory and through small refills, and never reads outside the
// exact-size input (the sanitizers watch). A small known size shrinks the
// window; the decode stays inside it. expected is the decoded size the
// decoders are told (all ones: none).
inline SweepCounts damage_sweep(const std::vector<std::pair<uint32_t, Bytes>> &seeds, int rounds,
                                std::mt19937 &rng, std::initializer_list<const char *> prefixes,
                                uint64_t expected = ~uint64_t(0))
{
    SweepCounts counts;
    for (int round = 0; round < rounds; round++) {
        const auto &seed = seeds[size_t(round) % seeds.size()];
        Bytes m = seed.second;
        damage(m, rng);
        SCOPED_TRACE("round " + std::to_string(round));
        Decoded a = decode(seed.first, m, 0, 65536, expected);
        Decoded b = decode(seed.first, m, 1 + rng() % 64, 1 + rng() % 3000, expected);
        EXPECT_TRUE(a.status == CODEC_END || a.status < 0);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.message, b.message);
        if (a.status < 0) {
            counts.failed++;
            bool known = false;
            for (const char *prefix : prefixes)
                known = known || a.message.rfind(prefix, 0) == 0;
            EXPECT_TRUE(known) << a.message;
        } else {
            counts.ended++;
        }
        uint64_t limit = 1 + rng() % 2000;
        Decoded c = decode(seed.first, m, 0, 1 + rng() % 500, limit);
        EXPECT_LE(c.out.size(), limit);
        EXPECT_TRUE(c.status == CODEC_END || c.status < 0);
        if (::testing::Test::HasFailure())
            break;
    }
    return counts;
}

// Streams made by independent tools, each checked to decode to its plain
// bytes with expect_decodes: Python requests through the oracle, and shell
// filters run at once.
class ToolStreams {
public:
    // The index of the stream.
    size_t python(uint32_t method, const std::string &request, const Bytes &plain)
    {
        jobs_.push_back({method, request, &plain, oracle_.add(request, plain), {}});
        return jobs_.size() - 1;
    }
    size_t filter(uint32_t method, const std::string &command, const Bytes &plain)
    {
        jobs_.push_back({method, command, &plain, SIZE_MAX, {}});
        EXPECT_EQ(tool_filter(command, plain, &jobs_.back().stream), 0) << command;
        return jobs_.size() - 1;
    }
    // Runs the oracle and checks every stream.
    void expect_all_decode(std::mt19937 &rng)
    {
        std::string error;
        ASSERT_TRUE(oracle_.run(&error)) << error;
        for (Job &j : jobs_) {
            SCOPED_TRACE(j.what);
            if (j.request != SIZE_MAX) {
                ASSERT_TRUE(oracle_.ok(j.request)) << oracle_.answer(j.request);
                j.stream = oracle_.output(j.request);
            }
            expect_decodes(j.method, j.stream, *j.plain, rng);
        }
    }
    const Bytes &stream(size_t index) const { return jobs_[index].stream; }

private:
    struct Job {
        uint32_t method;
        std::string what;
        const Bytes *plain;
        size_t request;
        Bytes stream;
    };
    ZlibOracle oracle_;
    std::vector<Job> jobs_;
};

}  // namespace tqtest

// A stack's AFP state with the first server, a volume over a temporary host
// folder and logged-in sessions, for tests that call AFP commands as ASP
// hands them to the dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "core/network/afp_neighbours.h"
#include "core/network/afp_session.h"
#include "core/network/afp_volume.h"
#include "support/test_support.h"

namespace afptest {

using Bytes = std::vector<uint8_t>;

// The count is a single byte, so a string must stay within 255 characters to be described
// correctly. "Files" becomes 05 followed by its five letters.
inline Bytes pstring(const std::string &s)
{
    Bytes b = {uint8_t(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// High byte first: 0x1234 becomes 12 34, and bits above the low 16 are dropped.
inline Bytes u16(uint32_t v)
{
    return {uint8_t(v >> 8), uint8_t(v)};
}

inline Bytes u32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A long-name AFP path; '/' separates components (a zero byte on the wire).
inline Bytes path(const std::string &p)
{
    Bytes b = {2, uint8_t(p.size())};
    for (char c : p)
        b.push_back(c == '/' ? 0 : uint8_t(c));
    return b;
}

inline std::string slurp(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AfpVolumeFixture : public ::testing::Test {
protected:
    afp_server_t *server = afp_server_create();
    // Copied while the fixture is constructed, before SetUp zeroes the counters. It must be
    // declared after server, because members initialise in declaration order.
    afp_stats_t saved = server->stats;
    afp_stack_state_t *state = nullptr;
    tqtest::TempDir dir;
    std::vector<uint16_t> refs;
    afp_volume_t *vol = nullptr;
    Bytes vid;
    Bytes reply;

    void SetUp() override
    {
        std::memset(&server->stats, 0, sizeof server->stats);
        state = afp_stack_state_create();
        ASSERT_NE(state, nullptr);
        afp_set_stack(state);
        char msg[192];
        ASSERT_GE(afp_volume_add("Files", dir.path().c_str(), msg, sizeof msg), 0) << msg;
        vol = afp_volume_by_name("Files");
        vid = u16(vol->vol_id);
    }
    void TearDown() override
    {
        // Deactivating comes first, so forks and sessions a test left open are closed while their
        // state and volume still exist.
        afp_set_stack(nullptr);
        afp_stack_state_delete(state);
        afp_volume_remove("Files", nullptr, 0);
        server->stats = saved;
    }

    // A session logged in with AFP 2.1 that has the volume open.
    uint16_t session()
    {
        // The first session gets 0x5000, the next 0x5001, so references stay distinct within a
        // test.
        uint16_t ref = uint16_t(0x5000 + refs.size());
        EXPECT_TRUE(afp_session_known(ref));
        refs.push_back(ref);
        EXPECT_EQ(call(ref, 18, cat({pstring("AFPVersion 2.1"), pstring("No User Authent")})), 0);
        // {0} is one zero byte, so this body is 00, 00 20, then the length byte and "Files": nine
        // bytes.
        EXPECT_EQ(call(ref, 24, cat({{0}, u16(0x20), pstring("Files")})), 0);
        return ref;
    }
    // The buffer is filled with 0xEE so that bytes a command leaves unwritten don't pass for
    // zeros, then reply is cut to the reported length. Each call overwrites the previous reply,
    // and an empty body is passed as null.
    int32_t call(uint16_t ref, uint8_t code, const Bytes &body, size_t capacity = 578)
    {
        reply.assign(capacity, 0xEE);
        size_t length = 0;
        int32_t result = afp_dispatch(ref, code, body.empty() ? nullptr : body.data(), body.size(),
                                      reply.data(), capacity, &length);
        EXPECT_LE(length, capacity);
        reply.resize(length);
        return result;
    }
    void put(const std::string &name, const std::string &content)
    {
        // The stream is a temporary, so the file is flushed and closed before put returns.
        std::ofstream(dir.file(name), std::ios::binary) << content;
    }
    std::string host(const std::string &name) const { return slurp(dir.file(name)); }
};

}  // namespace afptest

// What a guest machine sends a program-linking port: name records, port
// lists, session requests and message blocks, for the tests that play the
// guest's part.
#pragma once

#include <algorithm>
#include <string>

#include "core/network/adsp_guest.h"
#include "core/network/atalk_fixture.h"

namespace atalktest {

inline void put_name32(Bytes &b, const std::string &name, size_t field)
{
    size_t n = std::min<size_t>(name.size(), 32);
    b.push_back((uint8_t)n);
    b.insert(b.end(), name.begin(), name.begin() + (long)n);
    b.insert(b.end(), field - 1 - n, 0);
}

// A port name record named by a type string.
inline Bytes port_rec(const std::string &name, const std::string &type)
{
    Bytes b = {0, 0};
    put_name32(b, name, 33);
    b.push_back(0);
    put16(b, 2);
    put_name32(b, type, 34);
    return b;
}

inline Bytes port_info(const std::string &name, const std::string &type, bool auth = false)
{
    Bytes b = {0, (uint8_t)auth};
    Bytes r = port_rec(name, type);
    b.insert(b.end(), r.begin(), r.end());
    return b;
}

inline Bytes sreq(const std::string &from, const std::string &target, const std::string &user = "")
{
    Bytes b = {'S', 'R', 'E', 'Q', 0, 0, 0, 0};
    for (const Bytes &r : {port_rec(from, "Guest App"), port_rec(target, "PPCToolBox")})
        b.insert(b.end(), r.begin(), r.end());
    put16(b, 1);
    put_name32(b, "Guest Mac", 34);
    put_name32(b, "PPCToolBox", 34);
    put_name32(b, "*", 34);
    put_name32(b, user, 34);
    return b;
}

inline Bytes tagged(const char *tag, uint32_t code)
{
    Bytes b(tag, tag + 4);
    put32(b, code);
    return b;
}

inline Bytes block(uint32_t w1, uint32_t w2, uint32_t w3, const Bytes &body)
{
    Bytes b;
    put32(b, w1);
    put32(b, w2);
    put32(b, w3);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

}  // namespace atalktest

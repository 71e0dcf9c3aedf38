// The bits of what a workstation makes in a shared folder, as the
// dispatcher hands the commands to their handlers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "core/network/afp_fixture.h"
#include "core/network/afp_meta.h"

namespace {

using namespace afptest;

constexpr uint8_t kCreateDir = 6, kCreateFile = 7, kCopy = 5;

class AfpBits : public AfpVolumeFixture {
protected:
    uint16_t s1 = 0;
    void SetUp() override
    {
        AfpVolumeFixture::SetUp();
        s1 = session();
    }
};

// What a workstation makes in a shared folder takes the bits a program of
// the host's user gives its new files and folders, and a copy, with its
// companion, is no more open than the file it copies. Under an open umask
// (0, or 002 with a group per user) nothing made for a guest may come out
// writable by every host user, not even from a file that is.
TEST_F(AfpBits, NewFilesTakeOrdinaryBitsAndACopyNoMoreThanItsSource)
{
    auto bits = [&](const std::string &name) {
        struct stat st;
        return lstat(dir.file(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    for (mode_t mask : {mode_t(0), mode_t(002), mode_t(022)}) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%03o", unsigned(mask));
        const std::string m = octal;
        SCOPED_TRACE("umask " + m);
        struct Umask {
            mode_t old;
            ~Umask() { umask(old); }
        } restore{umask(mask)};
        const std::string dest = "Dest" + m;
        EXPECT_EQ(call(s1, kCreateFile, cat({{0}, cat({vid, u32(2), path("New" + m)})})), 0);
        EXPECT_EQ(call(s1, kCreateDir, cat({{0}, cat({vid, u32(2), path(dest)})})), 0);
        EXPECT_EQ(bits("New" + m), 0644u & ~mask);
        EXPECT_EQ(bits(dest), 0755u & ~mask);
        for (mode_t source : {mode_t(0600), mode_t(0640), mode_t(0755), mode_t(0666)}) {
            std::string name = "Doc" + std::to_string(source) + "-" + m;
            put(name, "private");
            ASSERT_EQ(chmod(dir.file(name).c_str(), source), 0);
            afp_meta_t meta = {};
            meta.finder_valid = 1;
            std::memcpy(meta.finder_info, "TEXTttxt", 8);
            ASSERT_EQ(afp_metadata_write(dir.file(name).c_str(), &meta, "rsrc", nullptr, 4), 0);
            mode_t want = source & 0644 & ~mask;
            EXPECT_EQ(bits("._" + name), want) << name;
            EXPECT_EQ(call(s1, kCopy,
                           cat({{0}, vid, u32(2), vid, u32(2), path(name), path(dest), path("")})),
                      0);
            EXPECT_EQ(bits(dest + "/" + name), want) << name;
            EXPECT_EQ(bits(dest + "/._" + name), want) << name;
        }
    }
}

}  // namespace

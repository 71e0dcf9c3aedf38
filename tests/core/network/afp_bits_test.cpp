// The bits of what a workstation makes in a shared folder, as the
// dispatcher hands the commands to their handlers.
#include <gtest/gtest.h>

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
// companion, is no more open than the file it copies.
TEST_F(AfpBits, NewFilesTakeOrdinaryBitsAndACopyNoMoreThanItsSource)
{
    mode_t old_mask = umask(022);
    auto bits = [&](const std::string &name) {
        struct stat st;
        return lstat(dir.file(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    EXPECT_EQ(call(s1, kCreateFile, cat({{0}, cat({vid, u32(2), path("New")})})), 0);
    EXPECT_EQ(call(s1, kCreateDir, cat({{0}, cat({vid, u32(2), path("Dest")})})), 0);
    EXPECT_EQ(bits("New"), 0644u);
    EXPECT_EQ(bits("Dest"), 0755u);
    for (mode_t source : {mode_t(0600), mode_t(0640), mode_t(0755)}) {
        std::string name = "Doc" + std::to_string(source);
        put(name, "private");
        ASSERT_EQ(chmod(dir.file(name).c_str(), source), 0);
        afp_meta_t meta = {};
        meta.finder_valid = 1;
        std::memcpy(meta.finder_info, "TEXTttxt", 8);
        ASSERT_EQ(afp_metadata_write(dir.file(name).c_str(), &meta, "rsrc", nullptr, 4), 0);
        mode_t want = source & 0644;
        EXPECT_EQ(bits("._" + name), want) << name;
        EXPECT_EQ(call(s1, kCopy,
                       cat({{0}, vid, u32(2), vid, u32(2), path(name), path("Dest"), path("")})),
                  0);
        EXPECT_EQ(bits("Dest/" + name), want) << name;
        EXPECT_EQ(bits("Dest/._" + name), want) << name;
    }
    umask(old_mask);
}

}  // namespace

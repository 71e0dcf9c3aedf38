// The MFS reader, on volumes built here after the published layout (no
// tool of today writes MFS).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/files_fixture.h"
#include "core/files/fs_reader.h"
#include "core/files/vfs.h"
#include "core/storage/source.h"

using filestest::list;
using filestest::pattern;
using filestest::read_fork;
using tqtest::TempDir;

namespace {

constexpr uint32_t kAlloc = 1024, kAllocStart = 16, kDirStart = 4;

struct MfsFile {
    std::string name;  // Mac Roman
    std::vector<uint16_t> data_chain, rsrc_chain;
    uint32_t data_length, rsrc_length;
};

// A volume of blocks allocation blocks; map entries default to free and the
// chains given set theirs (the last one 1 unless end_value says otherwise).
struct MfsVolume {
    uint32_t blocks;
    uint32_t dir_blocks;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> map;

    explicit MfsVolume(uint32_t block_count = 391, uint32_t directory_blocks = 12)
        : blocks(block_count), dir_blocks(directory_blocks),
          bytes((kAllocStart + 0) * 512 + (size_t)block_count * kAlloc, 0), map(block_count + 2, 0)
    {
        uint8_t *m = bytes.data() + 1024;
        m[0] = 0xD2;
        m[1] = 0xD7;
        put16(1024 + 14, kDirStart);
        put16(1024 + 16, dir_blocks);
        put16(1024 + 18, blocks);
        put32(1024 + 20, kAlloc);
        put16(1024 + 28, kAllocStart);
    }
    void put16(size_t at, uint32_t v)
    {
        bytes[at] = (uint8_t)(v >> 8);
        bytes[at + 1] = (uint8_t)v;
    }
    void put32(size_t at, uint32_t v)
    {
        put16(at, v >> 16);
        put16(at + 2, v & 0xFFFF);
    }
    uint8_t *block(uint16_t b)
    {
        return bytes.data() + kAllocStart * 512 + (size_t)(b - 2) * kAlloc;
    }
    void chain(const std::vector<uint16_t> &c, const std::vector<uint8_t> &data, uint16_t end = 1)
    {
        for (size_t i = 0; i < c.size(); i++) {
            map[c[i]] = i + 1 < c.size() ? c[i + 1] : end;
            size_t from = i * kAlloc;
            if (from < data.size())
                std::memcpy(block(c[i]), data.data() + from,
                            std::min<size_t>(kAlloc, data.size() - from));
        }
    }
    // Directory entries packed as the format lays them, across blocks.
    void directory(const std::vector<MfsFile> &files, uint32_t first_number = 1)
    {
        size_t b = 0, at = 0;
        uint32_t number = first_number;
        for (const MfsFile &f : files) {
            if (at >= 462 || at + 51 + f.name.size() > 512) {
                b++;
                at = 0;
            }
            size_t e = (kDirStart + b) * 512 + at;
            bytes[e] = 0x80;
            std::memcpy(&bytes[e + 2], "TEXTmfst", 8);
            put32(e + 18, number++);
            put16(e + 22, f.data_chain.empty() ? 0 : f.data_chain[0]);
            put32(e + 24, f.data_length);
            put16(e + 32, f.rsrc_chain.empty() ? 0 : f.rsrc_chain[0]);
            put32(e + 34, f.rsrc_length);
            put32(e + 46, 2082844800u + 500000000u);
            bytes[e + 50] = (uint8_t)f.name.size();
            std::memcpy(&bytes[e + 51], f.name.data(), f.name.size());
            at = (at + f.name.size() + 52) & ~size_t(1);
        }
        put16(1024 + 12, (uint32_t)files.size());
    }
    void finish()
    {
        for (uint32_t i = 0; i < blocks; i++) {
            uint16_t v = map[i + 2];
            size_t at = 1088 + i * 3 / 2;
            if (i % 2 == 0) {
                bytes[at] = (uint8_t)(v >> 4);
                bytes[at + 1] = (uint8_t)((bytes[at + 1] & 0x0F) | (v & 0xF) << 4);
            } else {
                bytes[at] = (uint8_t)((bytes[at] & 0xF0) | v >> 8);
                bytes[at + 1] = (uint8_t)v;
            }
        }
    }
};

TEST(Mfs, ListsAndReadsChainsThroughTheShellFileSystem)
{
    TempDir dir;
    MfsVolume v;
    std::vector<uint8_t> data = pattern(3 * kAlloc + 100, 1), rsrc = pattern(600, 2);
    v.chain({5, 9, 3, 7}, data);
    v.chain({4}, rsrc);
    v.directory({{"Read\x8E Me", {5, 9, 3, 7}, {4}, (uint32_t)data.size(), (uint32_t)rsrc.size()},
                 {"a/b", {}, {}, 0, 0}});
    v.finish();
    std::string image = dir.file("mfs.dsk");
    ASSERT_TRUE(tqtest::write_file(image, v.bytes));
    std::string root = image + "/partition1";
    EXPECT_EQ(list(root), (std::vector<std::string>{"Read\xC3\xA9 Me", "a:b"}));
    EXPECT_EQ(read_fork(root + "/Read\xC3\xA9 Me", 0), data);
    EXPECT_EQ(read_fork(root + "/READ\xC3\x89 ME", 1), rsrc);
    std::vector<uint8_t> finf = read_fork(root + "/a:b/finf", 0);
    ASSERT_EQ(finf.size(), 32u);
    EXPECT_EQ(std::string(finf.begin(), finf.begin() + 8), "TEXTmfst");
    vfs_stat_t st;
    EXPECT_EQ(vfs_stat((root + "/a:b/x").c_str(), &st), -ENOTDIR);
    ASSERT_EQ(vfs_stat((root + "/Read\xC3\xA9 Me").c_str(), &st), 0);
    EXPECT_EQ(st.mtime, 500000000u);
}

TEST(Mfs, ChainsThatBreakOrLoopStopWithAnError)
{
    MfsVolume v;
    std::vector<uint8_t> data = pattern(3 * kAlloc, 3);
    v.chain({2, 3, 4}, data);
    v.chain({10, 11}, data, 1);  // ends after two of three blocks
    v.chain({20, 21, 22}, data);
    v.map[22] = 20;  // back to the first
    v.directory({{"Whole", {2, 3, 4}, {}, (uint32_t)data.size(), 0},
                 {"Short", {10, 11}, {}, (uint32_t)data.size(), 0},
                 {"Loop", {20, 21, 22}, {}, (uint32_t)data.size() + 10, 0},
                 {"Outside", {900}, {}, 10, 0}});
    v.finish();
    source_t *s = source_new_memory(v.bytes.data(), v.bytes.size(), false, "mfs");
    void *volume = mfs_mount(s, 0, v.bytes.size());
    ASSERT_NE(volume, nullptr);
    struct Case {
        const char *name;
        uint64_t offset;
        int rc;
        size_t done;
    };
    const Case cases[] = {{"Whole", 0, 0, 3 * kAlloc},
                          {"Whole", 2 * kAlloc + 5, 0, kAlloc - 5},  // inside the third block
                          {"Short", 0, -EIO, 2 * kAlloc},
                          {"Loop", 0, -EIO, 3 * kAlloc},
                          {"Outside", 0, -EIO, 0}};
    for (const Case &c : cases) {
        fs_entry_t e;
        const char *path[] = {c.name};
        ASSERT_EQ(mfs_reader.stat(volume, path, 1, &e), 0) << c.name;
        std::vector<uint8_t> out(4 * kAlloc);
        size_t done = 99;
        EXPECT_EQ(mfs_reader.read(volume, &e, 0, c.offset, out.data(), out.size(), &done), c.rc)
            << c.name;
        EXPECT_EQ(done, c.done) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(0, std::memcmp(out.data(), data.data() + c.offset, done)) << c.name;
        }
    }
    const char *two[] = {"Whole", "x"};
    fs_entry_t e;
    EXPECT_EQ(mfs_reader.stat(volume, two, 2, &e), -ENOTDIR);
    mfs_unmount(volume);
    source_release(s);
}

TEST(Mfs, DirectoryLimitsAndRefusals)
{
    auto mounts = [](MfsVolume &v) {
        v.finish();
        source_t *s = source_new_memory(v.bytes.data(), v.bytes.size(), false, "mfs");
        void *volume = mfs_mount(s, 0, v.bytes.size());
        size_t count = 0;
        if (volume) {
            void *d = mfs_reader.opendir(volume, 0);
            fs_entry_t e;
            while (mfs_reader.readdir(d, &e) > 0)
                count++;
            mfs_reader.closedir(d);
        }
        mfs_unmount(volume);
        source_release(s);
        return volume ? (int)count : -1;
    };
    for (size_t n : {4096u, 4097u}) {
        MfsVolume v(300, 456);
        std::vector<MfsFile> files(n);
        for (size_t i = 0; i < n; i++)
            files[i].name = "f" + std::to_string(i);
        v.directory(files);
        EXPECT_EQ(mounts(v), n == 4096 ? 4096 : -1) << n;
    }
    MfsVolume none;
    none.directory({});
    EXPECT_EQ(mounts(none), 0);
    struct Case {
        size_t at;
        uint32_t value;
        int width;
    };
    const Case refusals[] = {{1024 + 20, 1000, 4},
                             {1024 + 20, 256, 4},
                             {1024 + 18, 0, 2},
                             {1024 + 18, 60000, 2},
                             {1024 + 16, 0, 2}};
    for (const Case &c : refusals) {
        MfsVolume v;
        v.directory({{"x", {}, {}, 0, 0}});
        if (c.width == 4)
            v.put32(c.at, c.value);
        else
            v.put16(c.at, c.value);
        v.blocks = std::min<uint32_t>(v.blocks, 391);
        EXPECT_EQ(mounts(v), -1) << c.at << " " << c.value;
    }
}

}  // namespace

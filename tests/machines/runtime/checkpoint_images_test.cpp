#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/checkpoint.h"
#include "core/media.h"
#include "core/storage/image.h"
#include "machines/runtime/checkpoint_images.h"
#include "runtime_fixture.h"
#include "support/log_capture.h"

namespace {

using namespace rttest;
using tqtest::console_contains;

constexpr uint64_t kDiskSize = 2 * 1024 * 1024;

struct Ref {
    const char *path;
    uint8_t flags;
    uint8_t kind;
    uint64_t size;
    const char *instance;
    const char *key;
};

void write_ref(checkpoint_t *s, const Ref &r)
{
    ckpt_write_string(s, r.path);
    ckpt_write(s, &r.flags, 1, nullptr, __FILE__, __LINE__);
    ckpt_write(s, &r.kind, 1, nullptr, __FILE__, __LINE__);
    ckpt_write(s, &r.size, 8, nullptr, __FILE__, __LINE__);
    ckpt_write_string(s, r.instance);
    ckpt_write_string(s, r.key);
}

// A quick (in-memory) or file-backed stream holding what write put in it,
// reopened for reading.
template <typename Fn>
checkpoint_t *stream_of(const std::string &path, bool file_backed, Fn write)
{
    checkpoint_t *w = ckpt_open_write(path.c_str(), file_backed ? 1 : 0);
    if (!w)
        return nullptr;
    write(w);
    ckpt_close(w);
    return ckpt_open_read(path.c_str());
}

class CheckpointImages : public Runtime {
protected:
    tqtest::TempDir files;
    std::string disk = files.file("hd.img");
    std::string stream_path = files.file("s.tqcp");
    void SetUp() override
    {
        Runtime::SetUp();
        make_file(disk, kDiskSize);
    }
    int insert_disk(config_t *m)
    {
        media_bay_t bay = {MEDIA_BAY_SCSI1, 0, "hdd0"};
        char message[256];
        return system_media_insert(m, &bay, false, disk.c_str(), message, sizeof message);
    }
};

TEST_F(CheckpointImages, RefusedReferences)
{
    std::string dmg = files.file("gone.dmg");
    std::string missing = files.file("missing.img");
    struct Case {
        const char *name;
        bool file_backed;
        Ref ref;
        std::string message;
    };
    const Case cases[] = {
        {"kind 7",
         true,
         {"x", 0, 7, 512, nullptr, nullptr},
         "Error: image kind 7 in the checkpoint is not one this build knows\n"},
        {"blank of a partial sector",
         true,
         {nullptr, 1, IMAGE_KIND_HD, 1000, nullptr, nullptr},
         "Error: cannot recreate a blank hd image while restoring checkpoint\n"},
        {"blank of no kind",
         true,
         {nullptr, 1, IMAGE_KIND_NONE, 512, nullptr, nullptr},
         "Error: cannot recreate a blank none image while restoring checkpoint\n"},
        {"base that cannot be made again",
         true,
         {dmg.c_str(), 1, IMAGE_KIND_HD, 4096, nullptr, nullptr},
         "Error: cannot recreate the missing base " + dmg + " while restoring checkpoint\n"},
        {"missing base of a quick checkpoint",
         false,
         {missing.c_str(), 0, IMAGE_KIND_HD, 4096, nullptr, nullptr},
         "Error: image_open failed for " + missing + " while restoring checkpoint\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tqtest::console_clear();
        checkpoint_t *r =
            stream_of(stream_path, c.file_backed, [&](checkpoint_t *w) { write_ref(w, c.ref); });
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(checkpoint_images_read_one(r), nullptr);
        EXPECT_TRUE(ckpt_failed(r));
        EXPECT_EQ(tqtest::console_text(), c.message);
        ckpt_close(r);
        EXPECT_FALSE(exists(dmg));
    }
}

TEST_F(CheckpointImages, DeltaShorterThanTheCheckpointIsRefused)
{
    std::string delta = dir_file("short.delta");
    checkpoint_t *r = stream_of(stream_path, false, [&](checkpoint_t *w) {
        write_ref(w, {disk.c_str(), 1, IMAGE_KIND_HD, kDiskSize, delta.c_str(), nullptr});
        uint64_t records = 5;  // the new, empty delta holds none
        ckpt_write(w, &records, sizeof records, nullptr, __FILE__, __LINE__);
    });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(checkpoint_images_read_one(r), nullptr);
    EXPECT_TRUE(
        console_contains("Error: storage_restore_from_checkpoint failed for " + disk + "\n"));
    ckpt_close(r);
}

TEST_F(CheckpointImages, CountAboveTheTableIsRefused)
{
    checkpoint_t *r = stream_of(stream_path, false, [](checkpoint_t *w) {
        uint32_t count = 11;
        ckpt_write(w, &count, sizeof count, nullptr, __FILE__, __LINE__);
    });
    ASSERT_NE(r, nullptr);
    config_t *m = rtboard::create();
    ASSERT_NE(m, nullptr);
    tqtest::LogCapture log({"ckpt"}, 0);
    checkpoint_images_restore(m, r);
    EXPECT_TRUE(ckpt_failed(r));
    EXPECT_TRUE(log.contains("Error: checkpoint claims 11 images (cap 10); refusing the restore"));
    EXPECT_EQ(config_image_count(m), 0);
    ckpt_close(r);
    system_free(m);
}

TEST_F(CheckpointImages, FileCheckpointRecreatesAMissingBaseAndRefillsIt)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert_disk(m), 0);
    ASSERT_EQ(image_write_data(config_image_at(m, 0), 10 * 512, "payload", 7), 7u);
    // A blank image travels as its size and content.
    image_t *blank = image_new_blank(IMAGE_KIND_HD, 64, nullptr);
    ASSERT_EQ(image_write_data(blank, 512, "blank", 5), 5u);
    config_add_image(m, blank);
    std::string path = files.file("full.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    system_shutdown();
    unlink(disk.c_str());

    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr) << tqtest::console_text();
    struct stat st = {};
    ASSERT_EQ(stat(disk.c_str(), &st), 0);
    EXPECT_EQ((uint64_t)st.st_size, kDiskSize);
    ASSERT_EQ(config_image_count(restored), 2);
    char text[8] = {};
    image_read_data(config_image_at(restored, 0), 10 * 512, text, 7);
    EXPECT_STREQ(text, "payload");
    EXPECT_EQ(image_path(config_image_at(restored, 1)), nullptr);
    std::memset(text, 0, sizeof text);
    image_read_data(config_image_at(restored, 1), 512, text, 5);
    EXPECT_STREQ(text, "blank");
    system_free(restored);
}

TEST_F(CheckpointImages, QuickRestoreRefusesAReplacedFile)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert_disk(m), 0);
    rtboard::run(m, 100);
    ASSERT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
    std::string saved_key = image_source_key(config_image_at(m, 0));

    unlink(disk.c_str());
    make_file(disk, kDiskSize);  // another file at the same path
    // The key tells files apart by path, size and modification second.
    struct timeval later[2] = {{time(nullptr) + 100, 0}, {time(nullptr) + 100, 0}};
    ASSERT_EQ(utimes(disk.c_str(), later), 0);
    EXPECT_EQ(system_autoload_checkpoint(nullptr), -1);
    EXPECT_TRUE(console_contains("Error: " + disk +
                                 " is not the image the checkpoint was saved with (it was " +
                                 saved_key + ", it is now "));
    EXPECT_EQ(system_config_peek(), m);
}

}  // namespace

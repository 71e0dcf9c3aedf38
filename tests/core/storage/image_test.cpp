#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/storage/disk_model.h"
#include "core/storage/image.h"
#include "support/test_support.h"

namespace {

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = uint8_t(i * 13 + 1);
    return data;
}

class Image : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    std::string base = dir.file("base.img");
    std::vector<uint8_t> original = pattern(8192);
    void SetUp() override { ASSERT_TRUE(tqtest::write_file(base, original)); }

    image_t *open(bool writable, const char *delta_base = nullptr, const char *delta_dir = nullptr,
                  int kind = IMAGE_KIND_HD)
    {
        image_open_spec_t spec = {};
        spec.kind = kind;
        spec.writable = writable;
        spec.delta_base = delta_base;
        spec.delta_dir = delta_dir;
        return image_open(base.c_str(), &spec, error, sizeof error);
    }
    char error[256] = "";
};

TEST_F(Image, DeltaKeepsTheBaseFileAsItWas)
{
    image_t *im = open(true, nullptr, dir.path().c_str());
    ASSERT_NE(im, nullptr) << error;
    ASSERT_NE(image_delta_file(im), nullptr);
    std::string delta = image_delta_file(im);
    EXPECT_EQ(delta.rfind(dir.path() + "/base.img-", 0), 0u);
    // Across a sector boundary, then over it again.
    EXPECT_EQ(image_write_data(im, 510, "abcd", 4), 4u);
    EXPECT_EQ(image_write_data(im, 511, "X", 1), 1u);
    char got[5] = {};
    image_read_data(im, 510, got, 4);
    EXPECT_STREQ(got, "aXcd");
    image_close(im);
    EXPECT_EQ(tqtest::read_file(base), original);

    im = open(true, delta.c_str());
    ASSERT_NE(im, nullptr) << error;
    std::vector<uint8_t> data(8192);
    image_read_data(im, 0, data.data(), data.size());
    std::vector<uint8_t> expected = original;
    std::memcpy(expected.data() + 510, "aXcd", 4);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(image_read_count(im), 1u);
    image_close(im);
}

TEST_F(Image, WriteThroughReadOnlyAndBlank)
{
    image_t *im = open(true);
    ASSERT_NE(im, nullptr) << error;
    EXPECT_EQ(image_delta_file(im), nullptr);
    EXPECT_EQ(image_write_data(im, 8190, "xyz", 3), 2u);  // stops at the end
    uint8_t past[4] = {1, 1, 1, 1};
    EXPECT_EQ(image_read_data(im, 8190, past, 4), 4u);
    EXPECT_EQ(past[0], 'x');
    EXPECT_EQ(past[2], 0);  // zeros past the end
    image_close(im);
    EXPECT_EQ(tqtest::read_file(base)[8191], 'y');

    im = open(true, nullptr, nullptr, IMAGE_KIND_CD);  // a CD-ROM never writes
    ASSERT_NE(im, nullptr);
    EXPECT_FALSE(image_writable(im));
    EXPECT_EQ(image_write_data(im, 0, "x", 1), 0u);
    image_close(im);

    EXPECT_EQ(open(false, nullptr, nullptr, IMAGE_KIND_FLOPPY), nullptr);
    EXPECT_EQ(std::string(error), "'" + base + "' is not a floppy image (8192 bytes)");
    EXPECT_EQ(image_open_readonly(dir.path().c_str()), nullptr);

    image_t *blank = image_new_blank(IMAGE_KIND_PROFILE, 4, nullptr);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(image_raw_size(blank), 2048u);
    EXPECT_EQ(image_path(blank), nullptr);
    EXPECT_EQ(image_write_data(blank, 1000, "q", 1), 1u);
    char q = 0;
    image_read_data(blank, 1000, &q, 1);
    EXPECT_EQ(q, 'q');
    image_close(blank);
    EXPECT_EQ(image_new_blank(IMAGE_KIND_NONE, 4, nullptr), nullptr);
}

TEST(DiskModel, SmallestModelThatHoldsTheSize)
{
    EXPECT_EQ(disk_model_for_size(1), disk_model_at(0));
    EXPECT_EQ(disk_model_for_size(disk_model_at(0)->size), disk_model_at(0));
    EXPECT_EQ(disk_model_for_size(disk_model_at(0)->size + 1), disk_model_at(1));
    EXPECT_EQ(disk_model_for_size(disk_model_at(7)->size + 1), nullptr);
}

}  // namespace

/*
 * Exercises the object node for a drive's image by reading attributes and calling methods through
 * text paths such as drive_image.kind. The fixture builds one node over a binding, which pairs a
 * Drive with callbacks that fetch or eject its image. Tests change what the node shows by
 * assigning drive.image, and the node is never rebuilt. Two helpers turn a path's value into a
 * string or a number and free it, so the checks hold no values of their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/object/object.h"
#include "core/storage/image.h"
#include "core/storage/image_object.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

using tqtest::error_text;
using tqtest::path_call;
using tqtest::path_get;

// A drive as the node sees it: one image or none, maybe locked by the guest.
struct Drive {
    image_t *image = nullptr;
    bool locked = false;
};

image_t *drive_image(void *drive, void *, int)
{
    return static_cast<Drive *>(drive)->image;
}

// The lock is tested first, so a locked drive answers -2 even when it is empty. The node turns -2
// and -1 into the two different messages checked below.
int drive_eject(void *drive, void *, int)
{
    auto *d = static_cast<Drive *>(drive);
    if (d->locked)
        return -2;
    if (!d->image)
        return -1;
    image_close(d->image);
    // Cleared so that drive_image does not hand out the closed image and TearDown does not close
    // it a second time.
    d->image = nullptr;
    return 0;
}

const image_binding_ops_t drive_ops = {drive_image, drive_eject};
const image_binding_ops_t list_ops = {drive_image, nullptr};

std::string text_of(const char *path)
{
    value_t v = path_get(path);
    // The text is copied into out before value_free, so the result does not depend on v. An error
    // gets a prefix, which keeps a failing path from matching an expected text.
    std::string out = v.kind == VK_ENUM     ? v.en.labels[v.en.index]
                      : v.kind == VK_STRING ? v.s
                      : v.kind == VK_ERROR  ? std::string("error: ") + v.err
                                            : "?";
    value_free(&v);
    return out;
}

uint64_t number_of(const char *path)
{
    value_t v = path_get(path);
    // Any other kind, an error included, gives all ones, so a failed read cannot pass for the 0
    // that an empty drive reports.
    uint64_t out = v.kind == VK_UINT ? v.u : v.kind == VK_BOOL ? v.b : ~0ull;
    value_free(&v);
    return out;
}

class ImageObject : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    Drive drive;
    image_binding_t binding = {&drive_ops, &drive, nullptr, 0};
    obj_node_t *node = nullptr;
    void SetUp() override
    {
        node = image_node_new(emu(), &binding, "drive_image", 0);
        ASSERT_NE(node, nullptr);
    }
    void TearDown() override
    {
        // The node goes before the image that its binding leads to.
        obj_free(node);
        image_close(drive.image);
    }
};

TEST_F(ImageObject, FollowsTheDrivesPresentImage)
{
    tqtest::expect_class_clean(&image_class);
    // Empty: every attribute reads as its kind's zero.
    EXPECT_EQ(text_of("drive_image.kind"), "none");
    EXPECT_EQ(text_of("drive_image.source"), "");
    EXPECT_EQ(text_of("drive_image.delta"), "");
    EXPECT_EQ(number_of("drive_image.size"), 0u);
    EXPECT_EQ(number_of("drive_image.writable"), 0u);
    EXPECT_EQ(error_text(path_call("drive_image.export", {val_str(dir.file("x.img").c_str())})),
              "image.export: no image");
    EXPECT_EQ(error_text(path_call("drive_image.eject")), "image.eject: no image to eject");

    // A read-only 400K floppy.
    std::string raw = dir.file("disk.img");
    ASSERT_TRUE(tqtest::write_file(raw, std::vector<uint8_t>(409600, 0x11)));
    // Zeroed, so writable stays false and the node reports 0 for it below.
    image_open_spec_t spec = {};
    spec.kind = IMAGE_KIND_FLOPPY;
    char error[256];
    drive.image = image_open(raw.c_str(), &spec, error, sizeof error);
    ASSERT_NE(drive.image, nullptr) << error;
    EXPECT_EQ(text_of("drive_image.kind"), "floppy");
    EXPECT_EQ(text_of("drive_image.source"), raw);
    EXPECT_EQ(text_of("drive_image.encoding"), "raw");
    EXPECT_EQ(number_of("drive_image.size"), 409600u);
    // 409600 / 512 = 800. The 12 tag bytes checked next are not counted in the size.
    EXPECT_EQ(number_of("drive_image.sectors"), 800u);
    EXPECT_EQ(number_of("drive_image.tag_bytes"), 12u);
    EXPECT_EQ(number_of("drive_image.writable"), 0u);
    EXPECT_EQ(number_of("drive_image.capture"), 0u);
    uint8_t sector[512];
    image_read_data(drive.image, 0, sector, sizeof sector);
    EXPECT_EQ(number_of("drive_image.reads"), 1u);
    EXPECT_EQ(number_of("drive_image.read_errors"), 0u);

    // The guest's lock keeps it in; then it goes and the node reads empty.
    drive.locked = true;
    EXPECT_EQ(error_text(path_call("drive_image.eject")),
              "image.eject: the guest has locked the drive (PREVENT MEDIUM REMOVAL)");
    drive.locked = false;
    value_t done = path_call("drive_image.eject");
    EXPECT_EQ(done.kind, (uint32_t)VK_NONE);
    value_free(&done);
    EXPECT_EQ(text_of("drive_image.kind"), "none");

    // Another image inserted: the same node shows it.
    drive.image = image_new_blank(IMAGE_KIND_HD, 64, nullptr);
    ASSERT_NE(drive.image, nullptr);
    EXPECT_EQ(text_of("drive_image.kind"), "hd");
    EXPECT_EQ(text_of("drive_image.source"), "");
    EXPECT_EQ(number_of("drive_image.sectors"), 64u);
    EXPECT_EQ(number_of("drive_image.writable"), 1u);
    // A blank image has no source file, yet it has a delta.
    EXPECT_NE(text_of("drive_image.delta"), "");
    image_write_data(drive.image, 0, sector, sizeof sector);
    EXPECT_EQ(number_of("drive_image.writes"), 1u);
}

TEST_F(ImageObject, AListEntryCannotBeEjected)
{
    // The node was made with a pointer to this binding, so the change must reach it without a new
    // node.
    binding.ops = &list_ops;
    drive.image = image_new_blank(IMAGE_KIND_HD, 8, nullptr);
    EXPECT_EQ(error_text(path_call("drive_image.eject")),
              "image.eject: eject it from its drive (machine.eject_media)");
    // The refused call leaves the image in the drive, where TearDown closes it.
    EXPECT_NE(drive.image, nullptr);
}

}  // namespace

// HFS volumes made and read back by hfsutils for the SCSI controllers'
// copy tests: a source volume holding one file, an empty target, the disk
// images over them, and the check that a copy mounts with the file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/storage/image.h"
#include "support/test_support.h"

namespace hfstest {

// hfsutils with its state in dir.
inline int hfs(const tqtest::TempDir &dir, const std::string &args, std::string *out = nullptr)
{
    std::string ignored;
    return tqtest::run("HOME=" + dir.path() + " " + args, out ? out : &ignored);
}

// A fresh volume file of bytes named label.
inline std::string volume(const tqtest::TempDir &dir, const std::string &name,
                          const std::string &label, size_t bytes)
{
    std::string path = dir.file(name);
    tqtest::write_file(path, std::vector<uint8_t>(bytes));
    EXPECT_EQ(hfs(dir, "hformat -l " + label + " " + path), 0);
    return path;
}

// "Source" with note.txt holding text, and an empty "Target".
struct Volumes {
    std::string source, target;
};
inline Volumes source_and_target(const tqtest::TempDir &dir, const std::string &text, size_t bytes)
{
    Volumes v = {volume(dir, "source.hfs", "Source", bytes), ""};
    std::string note = dir.file("note.txt");
    tqtest::write_file(note, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(hfs(dir, "hmount " + v.source), 0);
    EXPECT_EQ(hfs(dir, "hcopy -r " + note + " :note.txt"), 0);
    EXPECT_EQ(hfs(dir, "humount"), 0);
    v.target = volume(dir, "target.hfs", "Target", bytes);
    return v;
}

// A hard-disk image over path; a writable one writes into a delta in dir.
inline image_t *open_disk(const tqtest::TempDir &dir, const std::string &path, bool writable)
{
    image_open_spec_t spec = {};
    spec.kind = IMAGE_KIND_HD;
    spec.writable = writable;
    std::string deltas = dir.file("deltas");
    hfs(dir, "mkdir -p " + deltas);
    spec.delta_dir = writable ? deltas.c_str() : nullptr;
    char error[256] = "";
    image_t *image = image_open(path.c_str(), &spec, error, sizeof error);
    EXPECT_NE(image, nullptr) << error;
    return image;
}

// hfsutils mounts bytes as the source volume, its note.txt holding text.
inline void expect_source_volume(const tqtest::TempDir &dir, const std::vector<uint8_t> &bytes,
                                 const std::string &text)
{
    std::string dump = dir.file("copy.hfs");
    ASSERT_TRUE(tqtest::write_file(dump, bytes));
    std::string listing, content;
    ASSERT_EQ(hfs(dir, "hmount " + dump, &listing), 0);
    EXPECT_NE(listing.find("Source"), std::string::npos) << listing;
    EXPECT_EQ(hfs(dir, "hcopy -r :note.txt -", &content), 0);
    EXPECT_EQ(content, text);
    hfs(dir, "humount");
}

}  // namespace hfstest

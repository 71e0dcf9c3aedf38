// A 68000 driver copies an HFS volume made by hfsutils from one SCSI disk to
// another through the NCR 5380 (arbitration, selection, CDB by handshake,
// data by pseudo-DMA and by programmed I/O, status and message). The bytes
// it read are checked against the volume file, the copy is checked to have
// gone into the target image's delta only, and hfsutils reads the copy back
// as a volume holding the file that was put on the original.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/image.h"
#include "scsi_board_fixture.h"

namespace {

constexpr uint32_t kVolumeBytes = 1600 * 512;
constexpr uint32_t kLog = 0x0A00;
constexpr uint32_t kDone = 0x0AFE;
constexpr uint32_t kMdb = 0x0C00;
constexpr uint32_t kBuf = 0x10000;
constexpr int kCommands = 16 + 16 + 2;

class ScsiGuest : public scsitest::Scsi5380Board {
protected:
    image_t *attach(int id, const std::string &path, bool writable)
    {
        image_t *image = hfstest::open_disk(dir, path, writable);
        Scsi5380Board::attach(id, image, writable);
        return image;
    }
};

TEST_F(ScsiGuest, CopiesAnHfsVolumeThroughThe5380)
{
    if (!tqtest::have("/usr/bin/hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    std::string text = "Bytes that crossed the SCSI bus twice.\n";
    hfstest::Volumes volumes = hfstest::source_and_target(dir, text, kVolumeBytes);
    const std::string &source = volumes.source, &target = volumes.target;
    std::vector<uint8_t> source_bytes = tqtest::read_file(source);
    std::vector<uint8_t> target_bytes = tqtest::read_file(target);
    ASSERT_EQ(source_bytes.size(), kVolumeBytes);

    ASSERT_TRUE(load("scsi_hfs"));
    ASSERT_NO_FATAL_FAILURE(build_bus());
    image_t *copy = attach(0, target, true);
    attach(1, source, false);
    ASSERT_NO_FATAL_FAILURE(run_guest());
    ASSERT_EQ(get16(kDone), 1);
    for (int i = 0; i < kCommands; i++) {
        EXPECT_EQ(get8(kLog + 2 * i), 0) << "status of command " << i;
        EXPECT_EQ(get8(kLog + 2 * i + 1), 0) << "message of command " << i;
    }
    EXPECT_EQ(get8(kLog + 2 * kCommands), 0xFF);  // ID 5 did not answer

    EXPECT_EQ(std::vector<uint8_t>(ram(kBuf), ram(kBuf) + kVolumeBytes), source_bytes);
    EXPECT_EQ(std::vector<uint8_t>(ram(kMdb), ram(kMdb) + 512),
              std::vector<uint8_t>(source_bytes.begin() + 1024, source_bytes.begin() + 1536));
    EXPECT_EQ(get8(kMdb), 'B');  // the master directory block's signature
    EXPECT_EQ(get8(kMdb + 1), 'D');

    // The writes went to the delta: the file is as hformat left it, the
    // image reads as the source.
    EXPECT_NE(image_delta_file(copy), nullptr);
    EXPECT_EQ(tqtest::read_file(target), target_bytes);
    std::vector<uint8_t> written(kVolumeBytes);
    ASSERT_EQ(image_read_data(copy, 0, written.data(), written.size()), written.size());
    EXPECT_EQ(written, source_bytes);

    // hfsutils reads the copy as the source volume with its file.
    hfstest::expect_source_volume(dir, written, text);
}

}  // namespace

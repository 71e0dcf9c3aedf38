/*
 * Measures a running machine by its sound, its picture and its saved state. The WAV that
 * capture_sound writes goes on to left_frequency, while the checkpoint checks save to a file in
 * dir and either run on from it or walk its blocks. All but left_frequency work on the current
 * machine, so one has to be booted first. An ASSERT in the void checks leaves only the check
 * itself, and the calling test goes on.
 */
#include "support/board_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/checkpoint.h"
#include "core/machine_parts.h"
#include "core/peripherals/sound/sound_fixture.h"
#include "core/system.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/board_boot.h"

namespace tqtest {

std::string capture_sound(const std::string &dir, const std::string &name, int frames)
{
    using soundtest::Owned;
    Owned started{soundtest::call("machine.sound.capture.start")};
    if (started.v.kind != VK_NONE) {
        ADD_FAILURE() << "capture.start: " << soundtest::error_of(started.v);
        return "";
    }
    run_frames(frames);
    std::string wav = dir + "/" + name;
    // The file is named only now, after the frames have run. Success answers with an unsigned
    // value here, where start answers with none.
    Owned stopped{soundtest::call("machine.sound.capture.stop", {val_str(wav.c_str())})};
    if (stopped.v.kind != VK_UINT) {
        ADD_FAILURE() << "capture.stop: " << soundtest::error_of(stopped.v);
        return "";
    }
    return wav;
}

double left_frequency(const std::string &dir, const std::string &wav)
{
    std::string left = dir + "/left.wav", out;
    if (soundtest::run(std::string(soundtest::kSox) + " " + wav + " " + left + " remix 1", &out) !=
        0) {
        ADD_FAILURE() << "sox: " << out;
        return -1;
    }
    std::string freq = soundtest::oracle("freq " + left);
    // rfind at position 0 matches only a prefix: an answer beginning with "failed" is an error
    // text in place of a number.
    if (freq.rfind("failed", 0) == 0) {
        ADD_FAILURE() << freq;
        return -1;
    }
    return std::atof(freq.c_str());
}

void expect_ramp_picture()
{
    std::vector<uint8_t> screen = screen_rgba();
    ASSERT_EQ(screen.size(), 640u * 480 * 4);
    int bad = 0;
    // Samples 69 rows of 214 pixels and counts the wrong ones, so a broken picture gives one
    // failure instead of thousands.
    for (uint32_t y = 0; y < 480; y += 7)
        for (uint32_t x = 0; x < 640; x += 3) {
            // The cast keeps the low 8 bits: at (300, 7) the sum 314 becomes 58, so the pixel must
            // be 58, 197, 96.
            uint8_t i = (uint8_t)(x + 2 * y);
            const uint8_t *px = screen.data() + 4 * ((size_t)y * 640 + x);
            bad += px[0] != i || px[1] != (uint8_t)(255 - i) || px[2] != (i ^ 0x5A);
        }
    EXPECT_EQ(bad, 0);
}

void expect_checkpoint_continues(const std::string &dir, int frames,
                                 void (*restored)(config_t *machine))
{
    std::string path = dir + "/board.checkpoint";
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    // These frames run after the save, so the restored machine still has the same stretch ahead of
    // it and the two runs can be compared at their ends.
    run_frames(frames);
    std::vector<uint8_t> straight = ram_copy();
    std::vector<uint8_t> straight_screen = screen_rgba();
    config_t *back = system_restore(path.c_str());
    ASSERT_NE(back, nullptr);
    system_boot(back, true, nullptr);
    // The hook comes after the boot and before the first frame, so what it sets up holds for the
    // whole second run.
    if (restored)
        restored(back);
    run_frames(frames);
    EXPECT_TRUE(ram_copy() == straight);
    EXPECT_TRUE(screen_rgba() == straight_screen);
}

std::string part_layout(const std::string &dir, const char *name,
                        const std::vector<PartBlock> &blocks, bool whole)
{
    const config_t *m = system_config();
    const machine_part_t *part = nullptr;
    for (int i = 0; m && i < m->parts.count; i++)
        if (std::string(m->parts.parts[i].name) == name)
            part = &m->parts.parts[i];
    if (!part)
        return std::string("no part ") + name;
    const std::string path = dir + "/part.ckpt";
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    if (!out)
        return "cannot write " + path;
    part->save(part->object, out);
    // Closing reports whether the writes worked, so the file is read back only after a good save.
    if (!ckpt_close(out))
        return "the part's save failed";
    checkpoint_t *in = ckpt_open_read(path.c_str());
    if (!in)
        return "cannot read " + path;
    // The callback returns false to stop at the first block, whose size it has stored by then;
    // nothing is read past.
    auto next_size = [in](uint64_t *size) {
        return ckpt_peek_blocks(
            in,
            [](void *user, uint64_t bytes) {
                *static_cast<uint64_t *>(user) = bytes;
                return false;
            },
            size);
    };
    std::string wrong;
    for (size_t i = 0; i < blocks.size() && wrong.empty(); i++) {
        const std::string at = "block " + std::to_string(i + 1) + ": ";
        uint64_t size = 0;
        if (!next_size(&size)) {
            wrong = at + "missing";
        } else if (size != blocks[i].size) {
            wrong = at + std::to_string(size) + " bytes, not " + std::to_string(blocks[i].size);
        } else if (ckpt_peek_tag(in) != ckpt_tag(blocks[i].type)) {
            wrong = at + (blocks[i].type ? "not typed " + std::string(blocks[i].type)
                                         : std::string("typed, not untyped"));
        } else {
            std::vector<uint8_t> payload(size);
            // Reading moves the stream on, so the next peek sees the block after this one.
            ckpt_read(in, payload.data(), size, blocks[i].type, __FILE__, __LINE__);
        }
    }
    uint64_t more = 0;
    // Looked at only when every listed block matched: a part that saved 4 and 8 bytes, checked
    // against a list of just the 4, gives "a block of 8 bytes follows". Without whole, the list
    // need only be a prefix.
    if (wrong.empty() && whole && next_size(&more))
        wrong = "a block of " + std::to_string(more) + " bytes follows";
    ckpt_close(in);
    return wrong;
}

}  // namespace tqtest

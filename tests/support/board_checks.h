// What the board boot tests check of a running machine with outside tools
// and with a checkpoint: the sound it plays, captured as a WAV and measured
// by sox and an independent reader, and a checkpoint that continues to the
// same RAM and screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct config_t;

namespace tqtest {

// Captures the current machine's sound over frames frames into dir/name
// (a WAV); the path, or "" with a test failure.
std::string capture_sound(const std::string &dir, const std::string &name, int frames);
// The frequency of a WAV's left channel: sox takes the channel out and the
// independent reader counts the square wave's periods; -1 with a test
// failure.
double left_frequency(const std::string &dir, const std::string &wav);
// Checkpoints the current machine into dir, runs frames frames, restores
// the checkpoint, boots it, calls restored (when given) and runs the same
// frames again: the RAM and the screen must come out the same.
// The PowerPC test ROMs' picture on the current screen, 640 x 480 through
// the CLUT: pixel (x, y) = (x + 2y) & 255, entry i = (i, 255 - i, i ^ $5A).
void expect_ramp_picture();
void expect_checkpoint_continues(const std::string &dir, int frames,
                                 void (*restored)(config_t *machine) = nullptr);

// One block of a checkpoint part: its payload size and type name (NULL:
// untyped).
struct PartBlock {
    uint64_t size;
    const char *type;
};
// Saves the current machine's part name alone into dir and walks what it
// wrote: the first blocks must be blocks, in order, and with whole nothing may
// follow them. "" when they are, else what differs first.
std::string part_layout(const std::string &dir, const char *name,
                        const std::vector<PartBlock> &blocks, bool whole = true);

}  // namespace tqtest

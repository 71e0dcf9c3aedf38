// What the board boot tests do around a machine booted with a test ROM: a
// SCSI disk of known bytes at id 0, frames run, and the screen and RAM
// taken for comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct config_t;
struct display_t;
struct machine_config_t;

namespace tqtest {

// A 64-block disk whose byte i is byte(i), written into dir and attached
// read-only at SCSI id 0 of the current machine (writable: the guest's
// writes kept in a delta in dir, and read back); false (with a test
// failure) when that fails.
bool attach_test_disk(const std::string &dir, uint8_t (*byte)(size_t), bool writable = false);
void run_frames(int frames);
// The screen as the host sees it, red, green, blue and 255 a pixel; empty
// without one.
std::vector<uint8_t> screen_rgba();
std::vector<uint8_t> ram_copy();
// What a card's display shows, prepared as the host prepares it before a
// frame; empty when it shows nothing.
std::vector<uint8_t> display_rgba(const display_t *display);
// Creates and boots the model row id with the configuration c; null (with a
// test failure) when the row or the machine is missing.
config_t *boot_model(const char *id, machine_config_t *c);
// Checkpoints the current machine into path, restores the checkpoint and
// boots it; the restored machine, or null with a test failure.
config_t *checkpoint_round_trip(const std::string &path);
// A 4 MB PowerPC ROM whose every word is "b .": the CPU spins while a test
// drives the board's chips.
const std::vector<uint8_t> &ppc_spin_rom();
// A PowerPC ROM image that ROM identification takes for the known row
// named known: the assembled guest code (a file of TQ_GUEST_DIR) at ROM
// offset 0x300000, where the CPU finds its reset vector (0xFFF00100), the
// checksums fixed up around it. Empty when the code or row is missing.
std::vector<uint8_t> ppc_test_rom(const char *code_file, const char *known);
// Boots the model id with ram_mb of RAM from ppc_test_rom(code_file, known)
// through machine.boot; false (with a test failure) when that fails.
bool boot_ppc_test_rom(const char *code_file, const char *known, const char *id, uint32_t ram_mb,
                       const std::string &dir);

}  // namespace tqtest

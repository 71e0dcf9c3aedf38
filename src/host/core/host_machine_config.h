// From a core instance's host options and folders to a booted machine: the
// ROM files offered to the card ROM registries, the ROM image and model
// chosen from the system folders, and the machine request built into a
// machine through machine.boot, or through the configuration build directly
// for a ROM that machine.boot does not know. Runs under core_mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/core/core_ops.h"

struct machine_model_t;
struct machine_config_t;
struct model_video_t;
struct monitor_info_t;

enum : int32_t { ROM_FAMILY_NONE = 0, ROM_FAMILY_68K = 1, ROM_FAMILY_PPC = 2, ROM_FAMILY_LISA = 3 };

struct rom_probe_t {
    int32_t family;     // ROM_FAMILY_*
    int32_t lisa_chip;  // 1 or 2 for half of a two-chip Lisa boot ROM, else 0
    uint64_t file_size;
    uint8_t known, has_models, recognised;
    char id[32];
    char name[128];
    char first_model[32];
    int32_t model_count;  // 0..12
    char models[12][32];
};

struct machine_request_t {
    std::string model_id;
    uint32_t ram_kb = 0;  // 0: the model's default
    std::string rom;
    const char *rom2 = nullptr;
    const char *video_card = nullptr;  // NuBus
    const char *pci_card = nullptr;
    const char *pci_card2 = nullptr;
    std::string display_mode;
    std::string color_depth;
    uint8_t appletalk = 0;
    uint32_t floppy_drives = 0;  // 2 when fdd1 holds a medium
};

void core_offer_rom_dir(const char *folder);
int rom_probe(const char *path, rom_probe_t *probe);
// The model and ROM (and second Lisa chip) for the instance; false with the
// instance's last error set.
bool core_load_config(core_instance_t *inst, std::string *model, std::string *rom,
                      std::string *rom2);
// The `ram_size` option in KB; 0 for "auto", "" or no number.
uint32_t core_ram_option_kb(const char *text);
// The request for the chosen model and ROMs: the RAM, cards, display mode
// and colour depth options of the instance's core, the AppleTalk choice of
// start, and two floppy drives when fdd1 holds a medium. rom2 points into
// the given text (NULL when it is empty), and the card texts into the
// instance's options, so both must outlive the request.
machine_request_t core_machine_request(const core_instance_t *inst, const std::string &model,
                                       const std::string &rom, const std::string &rom2,
                                       bool appletalk);
// 0 with the machine booted and current, or -1 with a message.
int core_create_machine(const machine_request_t *request, char *message, size_t size);
// Why the model, with the display card the request names, cannot show the
// display size or colour depth the request asks for, as "display_mode=SIZE:
// model M shows SIZES" or "color_depth=D: ..."; "" when it shows them, when
// they are auto, or where nothing says what it shows (the start decides).
std::string core_display_fault(const machine_model_t *model, const machine_request_t *request);

// The monitor the booted machine shows on ("" and -1 before a boot).
const char *core_active_monitor(void);
int32_t core_active_monitor_sense(void);

bool rom_lists_model(const char *path, const char *model);
const monitor_info_t *model_card_modes(const machine_model_t *model);
bool is_real_choice(const char *text);
const char *nubus_card_alias(const char *id);
const char *pci_card_alias(const char *id);
bool card_mode_pick(const monitor_info_t *modes, uint32_t width, uint32_t height, int depth,
                    char *name, size_t size);
const char *builtin_monitor_for_size(const machine_model_t *model, uint32_t width, uint32_t height);
void builtin_video_set_mode(const model_video_t *video, machine_config_t *config, uint32_t width,
                            uint32_t height, int depth);

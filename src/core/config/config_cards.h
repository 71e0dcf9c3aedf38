// Cards, displays and monitors of a configuration: the cards and displays
// sections, the default display list, the slot text the document's cards
// become, the one connected monitor with its sense code, and the request's
// monitor and video_sense arguments.
//
// The steps that can fail answer true, or false with *result set to the
// build's error value ("machine.boot: ...").
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/config/config_work.h"

struct machine_model_t;
struct machine_boot_request_t;
struct monitor_info_t;

enum {
    CONFIG_SLOT_ENTRY = 512,  // one entry of slot text
    CONFIG_SLOT_TEXT = 4096,  // the whole slot text
};

// Replaces the working cards with the section's list.
bool config_parse_cards(value_t *result, const machine_model_t *model, const value_t *list,
                        config_work_t *work);
// The display list of the built-in video and the working cards, with the
// monitor on the first device that has one.
void config_default_displays(const machine_model_t *model, config_work_t *work);
bool config_parse_displays(value_t *result, const machine_model_t *model, const value_t *value,
                           config_work_t *work);

// One slot entry for a working card ("%d=%s" and its settings) into a
// 512-byte buffer.
bool slot_text_for_card(value_t *result, const config_card_t *card, const config_display_t *display,
                        char buf[CONFIG_SLOT_ENTRY]);
// The slot text of every card slot of the model from the working cards and
// displays ("%d=none" for a slot without a card).
bool config_slot_text(value_t *result, const machine_model_t *model, const config_work_t *work,
                      char *buf, size_t size);

// The working display list onto the record: the built-in port's and the
// slots' monitors and the connected display.
bool config_apply_displays(value_t *result, const machine_model_t *model, const config_work_t *work,
                           machine_config_t *config);
// The built-in port's monitor from the request's monitor, or its default.
bool config_builtin_monitor(value_t *result, const machine_model_t *model,
                            const machine_boot_request_t *request, machine_config_t *config);
// Connects the built-in port, or else the first display card.
void config_connect_default_display(const machine_model_t *model,
                                    const machine_boot_request_t *request,
                                    machine_config_t *config);
// The request's video_sense (0..14) onto the connected display.
bool config_apply_video_sense(value_t *result, const machine_model_t *model, int sense,
                              machine_config_t *config);

// The row of a monitor in a card's table: with a mode "WxHxD" the first row
// of that monitor id and size whose depths hold D (*depth = D); without one
// the first row of that monitor id (*depth = 0); NULL otherwise.
const monitor_info_t *monitor_mode_resolve(const monitor_info_t *table, const char *monitor,
                                           const char *mode, int *depth);
// The sense code the built-in video reads for a monitor id; 7 for none.
uint8_t builtin_monitor_sense(const machine_model_t *model, const char *monitor);
// The monitor table of a card on a bus (NuBus: the substitute ROM's when
// asked for and present); NULL for an unknown card or one without a table.
const monitor_info_t *config_card_monitors(uint8_t bus, const char *card, bool substitute);

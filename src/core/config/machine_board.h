// Machine services the board families and the frame driver call.
#pragma once

struct config_t;

// Calls the board's per-frame hook (vertical blanking, NuBus VBL, PCI frame
// tick) when the machine has a model and its board has the hook.
void machine_board_frame(config_t *machine);

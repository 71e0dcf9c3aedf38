// The Network Servers' board controls: the keyswitches and power supplies
// the configuration sets, the environmental fault inputs, and the node
// machine.board that shows and changes them.
#pragma once

struct config_t;

// Sets the keyswitches and supplies from the configuration's options,
// resets the GBUS state and creates machine.board.
void ns_board_attach(config_t *machine);
void ns_board_detach(config_t *machine);

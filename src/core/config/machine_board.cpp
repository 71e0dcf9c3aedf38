#include "core/config/machine_board.h"

// No machine record can carry a model yet, so there is no board to call.
void machine_board_frame(config_t *machine) { (void)machine; }

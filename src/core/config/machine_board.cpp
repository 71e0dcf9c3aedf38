/*
 * Passes a frame tick to the board, doing nothing when machine, model, ops or hook is null.
 */
#include "core/config/machine_board.h"

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/system.h"

void machine_board_frame(config_t *machine)
{
    if (machine && machine->model && machine->model->ops && machine->model->ops->frame_hook)
        machine->model->ops->frame_hook(machine);
}

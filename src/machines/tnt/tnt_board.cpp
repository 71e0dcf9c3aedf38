// The TNT board's descriptor lookup shared by its chips.
#include "machines/tnt/tnt_board.h"

#include "core/config/machine_model.h"

const tnt_board_desc_t *tnt_desc(const config_t *machine)
{
    static const tnt_board_desc_t blank = {};
    if (machine && machine->model && machine->model->board)
        return static_cast<const tnt_board_desc_t *>(machine->model->board);
    return &blank;
}

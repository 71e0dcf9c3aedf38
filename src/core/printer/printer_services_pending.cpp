// Stand-ins for the calls of printer_services.h. Whoever builds the printer
// removes its lines here.
#include "core/printer/printer_services.h"

const iw_printer_desc_t iw_printer_desc_mac = {"Macintosh"};
const iw_printer_desc_t iw_printer_desc_lisa = {"Lisa"};

iw_printer_t *imagewriter_create_serial(scheduler_t *, scc_t *, const iw_printer_desc_t *,
                                        checkpoint_t *)
{
    return nullptr;
}
iw_printer_t *imagewriter_create_localtalk(scheduler_t *, checkpoint_t *)
{
    return nullptr;
}
void imagewriter_connect(iw_printer_t *, int, int) {}
void imagewriter_set_job_name_hook(iw_printer_t *, imagewriter_job_name_fn) {}
void imagewriter_checkpoint_save(iw_printer_t *, checkpoint_t *) {}

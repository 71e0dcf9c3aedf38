// The calls the machine layer's printer builder makes on the ImageWriter
// beyond what iw_printer.h offers yet.
//
// Stand-ins until the printer exists (printer_services_pending.cpp): no
// printer can be made yet.
#pragma once

#include <cstddef>

struct checkpoint_t;
struct iw_printer_t;
struct scc_t;
struct scheduler_t;

// Which computer the printer is described for.
struct iw_printer_desc_t {
    const char *host;  // "Macintosh", "Lisa"
};
extern const iw_printer_desc_t iw_printer_desc_mac;
extern const iw_printer_desc_t iw_printer_desc_lisa;

typedef bool (*imagewriter_job_name_fn)(char *buffer, size_t size);

iw_printer_t *imagewriter_create_serial(scheduler_t *scheduler, scc_t *scc,
                                        const iw_printer_desc_t *desc, checkpoint_t *stream);
iw_printer_t *imagewriter_create_localtalk(scheduler_t *scheduler, checkpoint_t *stream);
// model 0 ImageWriter, 1 ImageWriter II; connection 0 none, 1 serial-a, 2 serial-b.
void imagewriter_connect(iw_printer_t *printer, int model, int connection);
void imagewriter_set_job_name_hook(iw_printer_t *printer, imagewriter_job_name_fn hook);
void imagewriter_checkpoint_save(iw_printer_t *printer, checkpoint_t *stream);

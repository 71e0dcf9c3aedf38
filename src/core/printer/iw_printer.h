// The ImageWriter as the machine layer meets it. Stand-in until the printer
// exists: no board builds one yet.
#pragma once

struct iw_printer_t;

void imagewriter_free(iw_printer_t *printer);

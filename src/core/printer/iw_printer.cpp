#include "core/printer/iw_printer.h"

void imagewriter_free(iw_printer_t *) {}

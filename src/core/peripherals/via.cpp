/*
 * Both calls ignore their argument and do nothing, even for NULL.
 */
#include "core/peripherals/via.h"

void via_reset(via_t *) {}
void via_delete(via_t *) {}

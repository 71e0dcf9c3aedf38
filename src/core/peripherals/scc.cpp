/*
 * Both calls do nothing, whatever pointer they are given.
 */
#include "core/peripherals/scc.h"

void scc_reset(scc_t *) {}
void scc_free(scc_t *) {}

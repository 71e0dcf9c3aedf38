// The Z8530 SCC as the machine layer meets it. Stand-in until the SCC
// exists: no board builds one yet, so nothing here is reached with a device.
#pragma once

struct scc_t;

// Hardware reset of both channels.
void scc_reset(scc_t *scc);
void scc_free(scc_t *scc);

// A port's host side: the file its transmitted bytes stream into and the
// bytes other components transmit on the guest's behalf.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/peripherals/serial/scc_internal.h"
#include "core/peripherals/serial/scc_ports.h"
#include "core/storage/hostfs.h"

namespace {

char channel_letter(int channel)
{
    return channel == SCC_CHANNEL_A ? 'A' : 'B';
}

bool valid(int channel)
{
    return channel == SCC_CHANNEL_A || channel == SCC_CHANNEL_B;
}

}  // namespace

int scc_set_output(scc_t *scc, int channel, const char *path)
{
    if (!scc || !valid(channel))
        return 0;
    scc_port_t *p = &scc->port[channel];
    FILE *file = nullptr;
    char *copy = nullptr;
    if (path) {
        // What the guest sends: new content of the user's own.
        file = hostfs_fopen_output(path, HOSTFS_OWN_CONTENT, false);
        copy = file ? strdup(path) : nullptr;
        if (!copy) {
            if (file)
                std::fclose(file);
            SCC_LOG(1, "scc: cannot open output %s for channel %c", path, channel_letter(channel));
            return 0;
        }
    }
    if (p->output)
        std::fclose(p->output);
    std::free(p->output_path);
    p->output = file;
    p->output_path = copy;
    SCC_LOG(2, "scc: channel %c output %s", channel_letter(channel), path ? path : "closed");
    scc_apply_lines(scc, channel);
    return 1;
}

void scc_tx_capture(scc_t *scc, int channel, const uint8_t *bytes, size_t length)
{
    if (!scc || !bytes || !valid(channel))
        return;
    for (size_t i = 0; i < length; i++)
        scc_port_output(scc, channel, bytes[i]);
}

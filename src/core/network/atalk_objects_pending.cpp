// Stand-ins for the modules the Apple events service and the AppleTalk
// object tree reach that are not built yet (atalk_objects_pending.h):
// program linking publishes nothing and discovers no port, ADSP shows no
// node, the LaserWriter is a disabled printer without jobs, and there are
// no remote volumes or requests. Whoever builds a module removes its lines.
#include "core/network/atalk_objects_pending.h"

#include <cstdio>
#include <cstring>

namespace {

ppc_module_t ppc_module = {"tq-host", 0};
const pap_printer_stats_t printer_stats{};
uint64_t unpack_limit;

void say(char *message, size_t size, const char *text)
{
    if (message && size)
        std::snprintf(message, size, "%s", text);
}

}  // namespace

void ppctoolbox_set_owner(const ppc_owner_ops_t *, void *) {}

int ppctoolbox_set_port_name(const char *name, int enable, char *, size_t)
{
    if (name && *name)
        std::snprintf(ppc_module.host_port_name, sizeof ppc_module.host_port_name, "%.32s", name);
    ppc_module.enabled = enable ? 1 : 0;
    return 0;
}

ppc_module_t *ppctoolbox_module(void)
{
    return &ppc_module;
}

bool ppctoolbox_port_enabled(void)
{
    return ppc_module.enabled != 0;
}

ppc_session_t *ppctoolbox_open_session(const char *name, const ppc_owner_ops_t *, void *,
                                       char *message, size_t size)
{
    if (!name || !*name) {
        say(message, size, "no target port was named");
    } else if (message && size) {
        std::snprintf(message, size, "no program-linking port named '%s' has been discovered",
                      name);
    }
    return nullptr;
}

int ppctoolbox_write(ppc_session_t *, uint32_t, uint32_t, uint32_t, const uint8_t *, int)
{
    return -1;
}

void ppctoolbox_session_close(ppc_session_t *, const char *) {}

int ppctoolbox_session_state(const ppc_session_t *)
{
    return 0;
}

const char *ppctoolbox_session_port(const ppc_session_t *)
{
    return "";
}

void ppctoolbox_register_objects(obj_node_t *) {}

void adsp_register_objects(obj_node_t *) {}

bool pap_printer_enabled(void)
{
    return false;
}

int pap_printer_set_enabled(int, char *message, size_t size)
{
    say(message, size, "the LaserWriter is not built yet");
    return -1;
}

const char *pap_printer_name(void)
{
    return "";
}

int pap_printer_rename(const char *, char *message, size_t size)
{
    say(message, size, "the LaserWriter is not built yet");
    return -1;
}

const char *pap_printer_status(void)
{
    return "";
}

bool pap_printer_has_interpreter(void)
{
    return false;
}

const pap_printer_stats_t *pap_printer_stats(void)
{
    return &printer_stats;
}

bool pap_printer_capture(void)
{
    return false;
}

void pap_printer_set_capture(int) {}

uint64_t pap_printer_documents(void)
{
    return 0;
}

uint64_t pap_printer_last_pages(void)
{
    return 0;
}

const char *pap_printer_last_outcome(void)
{
    return "";
}

uint64_t pap_printer_jobs(void)
{
    return 0;
}

uint64_t pap_printer_permanent_jobs(void)
{
    return 0;
}

int pap_printer_restart(char *message, size_t size)
{
    say(message, size, "this build has no PostScript interpreter (KORVEN=0)");
    return -1;
}

int afp_remote_add_volume(const char *, const char *, const char *, const char *, char *message,
                          size_t size)
{
    say(message, size, "remote volumes are not built yet");
    return -1;
}

int afp_remote_remove_volume(const char *, const char *, char *message, size_t size)
{
    say(message, size, "remote volumes are not built yet");
    return -1;
}

bool afp_remote_volume_at(int, int, const char **, const char **, const char **)
{
    return false;
}

bool afp_remote_request_at(int, uint32_t *, const char **, const char **, const char **)
{
    return false;
}

int afp_remote_complete(uint32_t, int, const char *)
{
    return -1;
}

uint64_t afp_remote_unpack_limit(void)
{
    return unpack_limit;
}

void afp_remote_set_unpack_limit(uint64_t bytes)
{
    unpack_limit = bytes;
}

uint32_t afp_remote_issued(void)
{
    return 0;
}

uint32_t afp_remote_failed(void)
{
    return 0;
}

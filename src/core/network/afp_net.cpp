// The AFP servers on the AppleTalk stack: names go to the host's NBP
// registry as object:AFPServer@*, and each server's socket goes to ASP with
// the AFP operations, the server record as their context.
#include "core/network/afp_net.h"

#include "core/network/afp_volume.h"
#include "core/network/asp.h"
#include "core/network/nbp.h"

namespace {

constexpr const char *kType = "AFPServer";

constexpr afp_asp_ops_t kOps = {afp_asp_open,   afp_asp_close,         afp_asp_command,
                                afp_asp_status, afp_asp_session_forks, afp_asp_session};

// The server record keeps its registry entry as an opaque pointer.
struct Handle {
    explicit Handle(void **slot)
        : slot(slot), nbp(slot ? static_cast<nbp_handle_t>(*slot) : nullptr)
    {}
    ~Handle()
    {
        if (slot)
            *slot = nbp;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    void **slot;
    nbp_handle_t nbp;
};

}  // namespace

int afp_net_name_check(const char *label, const char *name, char *msg, size_t size)
{
    return atalk_name_check(label, name, msg, size);
}

int afp_net_register(void **handle, const char *object, uint8_t socket)
{
    if (!handle)
        return -1;
    Handle h(handle);
    return nbp_register(&h.nbp, object, kType, socket) < 0 ? -1 : 0;
}

int afp_net_register_checked(void **handle, const char *label, const char *object, uint8_t socket,
                             bool publish, char *msg, size_t size)
{
    Handle h(handle);
    return nbp_register_checked(handle ? &h.nbp : nullptr, label, object, kType, socket, publish,
                                msg, size) < 0
               ? -1
               : 0;
}

void afp_net_unregister(void **handle)
{
    Handle h(handle);
    nbp_unregister(handle ? &h.nbp : nullptr);
}

// The ASP server table is made on first need, so that a server made before
// the network record still gets its socket.
void afp_net_set_first_server(afp_server_t *server)
{
    asp_create();
    asp_set_first_server(&kOps, server);
}

int afp_net_server_add(uint8_t socket, afp_server_t *server)
{
    asp_create();
    return asp_server_add(socket, &kOps, server);
}

void afp_net_server_remove(int index)
{
    asp_server_remove(index);
}

void afp_net_server_close_sessions(int index)
{
    asp_server_close_sessions(index);
}

void afp_net_server_attention(int index, uint16_t code)
{
    asp_server_attention(index, code);
}

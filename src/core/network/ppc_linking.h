// Program linking on the host node (the network side of the Macintosh's
// program-to-program communication): one host port published through NBP
// as type "PPCToolBox" on socket 130 that accepts guest sessions over ADSP,
// a browse that asks every machine answering an NBP lookup for its port
// list, and sessions the host opens to a discovered guest port. Only guest
// links exist: a request naming a user is refused, and a port that needs an
// authenticated link cannot be reached.
//
// An open session carries message blocks: three 32-bit words and a body of
// up to 32756 bytes, each block one ADSP message. The Apple events service
// owns every session through its callback table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/atalk_modules.h"
#include "core/network/nbp.h"
#include "core/object/obj_set.h"

struct adsp_conn_t;
struct ddp_addr_t;
struct obj_node_t;

constexpr uint8_t PPC_HOST_SOCKET = 130;
constexpr uint8_t PPC_FIRST_SOCKET = 131;
constexpr uint8_t PPC_LAST_SOCKET = 146;
constexpr int PPC_SESSIONS = 8;
constexpr int PPC_PORTS = 32;
constexpr int PPC_BROWSE_HOSTS = 8;
constexpr int PPC_MESSAGE_MAX = 32768;
constexpr int PPC_BLOCK_HEADER = 12;
constexpr int PPC_BODY_MAX = PPC_MESSAGE_MAX - PPC_BLOCK_HEADER;
constexpr int PPC_PORT_REC = 72;
constexpr int PPC_PORT_INFO = 74;
constexpr int PPC_SREQ_LENGTH = 290;

enum ppc_session_state_t : int32_t {
    PPC_FREE = 0,
    PPC_CONNECTING = 1,
    PPC_REQUESTED = 2,
    PPC_SESSION_OPEN = 3,
};

// The statistics, in the order the object tree shows them.
enum ppc_stat_t {
    PPC_STAT_SESSIONS_OPENED,
    PPC_STAT_SESSIONS_REJECTED,
    PPC_STAT_SESSIONS_REFUSED,
    PPC_STAT_BLOCKS_IN,
    PPC_STAT_BLOCKS_OUT,
    PPC_STAT_BROWSES,
    PPC_STAT_MALFORMED,
    PPC_STATS,
};

struct ppc_session_t;

// The owner's callbacks; a null slot is skipped.
struct ppc_owner_ops_t {
    void (*opened)(void *user, ppc_session_t *session);
    void (*failed)(void *user, ppc_session_t *session, const char *reason);
    void (*message)(void *user, ppc_session_t *session, uint32_t word1, uint32_t word2,
                    uint32_t word3, const uint8_t *body, int length);
    void (*closed)(void *user, ppc_session_t *session);
};

struct ppc_session_t {
    uint8_t used;
    uint32_t slot;
    int32_t id;
    int32_t state;
    int32_t list;
    uint8_t initiator;
    adsp_conn_t *conn;
    char port_name[33];
    char machine_name[33];
    uint8_t peer_node;
    uint8_t peer_socket;
    uint8_t local_socket;
    const ppc_owner_ops_t *ops;
    void *user;
    uint8_t *buffer;
    int32_t length;
    int32_t ports_listed;
    uint64_t bytes_in;
    uint64_t bytes_out;
};

struct ppc_port_t {
    char name[33];
    char type[33];
    char machine[97];
    uint8_t node;
    uint8_t socket;
    uint8_t auth_required;
};

struct ppc_browse_host_t {
    char name[97];
    uint8_t node;
    uint8_t socket;
};

struct ppc_state_t {
    uint64_t stats[PPC_STATS];
    ppc_session_t sessions[PPC_SESSIONS];
    int32_t next_session_id;
    ppc_port_t ports[PPC_PORTS];
    int32_t port_count;
    ppc_browse_host_t browse_hosts[PPC_BROWSE_HOSTS];
    int32_t browse_host_count;
    uint8_t browsing;
};

struct ppc_module_t {
    char host_port_name[97];
    uint8_t enabled;
    nbp_handle_t registration;
    const ppc_owner_ops_t *owner_ops;
    void *owner_user;
    obj_set_t port_nodes;
    obj_set_t session_nodes;
};

// ---- Owner calls ---------------------------------------------------------------------
void ppctoolbox_set_owner(const ppc_owner_ops_t *ops, void *user);
// Publishes (enable 1), renames or withdraws (enable 0) the host port: 0,
// or -1 with the reason in message.
int ppctoolbox_set_port_name(const char *name, int enable, char *message, size_t size);
ppc_module_t *ppctoolbox_module(void);
bool ppctoolbox_port_enabled(void);
// A session toward a discovered port (the outcome follows through the
// opened or failed callback), or NULL with the reason in message.
ppc_session_t *ppctoolbox_open_session(const char *name, const ppc_owner_ops_t *ops, void *user,
                                       char *message, size_t size);
int ppctoolbox_write(ppc_session_t *session, uint32_t word1, uint32_t word2, uint32_t word3,
                     const uint8_t *body, int length);
void ppctoolbox_session_close(ppc_session_t *session, const char *reason);
int ppctoolbox_session_state(const ppc_session_t *session);
const char *ppctoolbox_session_port(const ppc_session_t *session);

// ---- Browsing and views ----------------------------------------------------------------
// Starts a browse: 0, or -1 with the reason in message.
int ppctoolbox_browse(char *message, size_t size);
// The active state (all zero when no stack is active).
ppc_state_t *ppctoolbox_active(void);
void ppctoolbox_register_objects(obj_node_t *parent);

// ---- Internals, also for tests ----------------------------------------------------------
void ppctoolbox_session_end(ppc_session_t *session, const char *reason, bool tell);
int ppctoolbox_listen(void);
uint8_t ppctoolbox_pick_socket(void);
void ppctoolbox_port_rec(uint8_t *record, const char *name, const char *type);
void ppctoolbox_browse_found(void *user, const nbp_entry_info_t *entity);

// The Apple events service: the host's end of inter-application messaging
// with guest programs over program-linking sessions. It sends events written
// in the text form and matches their replies by return ID, keeps the events
// guests send to the host's port in an inbox and answers each with an
// automatic reply, and publishes all of it as appletalk.aevt.
//
// Module life (aevt_create, aevt_state_create/delete, aevt_set_stack) is
// declared with the other service modules in atalk_modules.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/ppc_linking.h"

typedef struct obj_node_t obj_node_t;

constexpr int AEVT_EVENTS = 256;
constexpr int AEVT_INBOX = 32;
constexpr int AEVT_STREAM_MAX = 32768;
constexpr int AEVT_HEADER = 36;
constexpr uint64_t AEVT_DEFAULT_BUDGET = 20000000;

// What the service uses of program linking and of the machine's instruction
// clock. The default table calls the PPC Toolbox and the current machine's
// scheduler; tests put a table of their own in its place.
struct aevt_link_t {
    void (*set_owner)(const ppc_owner_ops_t *ops, void *user);
    int (*set_port_name)(const char *name, bool enable, char *message, size_t size);
    const char *(*port_name)(void);
    bool (*port_enabled)(void);
    ppc_session_t *(*open_session)(const char *port, const ppc_owner_ops_t *ops, void *user,
                                   char *message, size_t size);
    int (*session_state)(ppc_session_t *session);
    // The identity of the session in its slot, 0 once the slot is free:
    // program linking reuses its slots, and may end a session without
    // telling its owner (when the stack leaves the link).
    int32_t (*session_id)(ppc_session_t *session);
    const char *(*session_port)(ppc_session_t *session);
    int (*write)(ppc_session_t *session, uint32_t word1, uint32_t word2, uint32_t word3,
                 const uint8_t *body, int length);
    void (*session_close)(ppc_session_t *session, const char *reason);
    uint64_t (*instr_count)(void);
};

// NULL brings back the default table.
void aevt_set_link(const aevt_link_t *link);

// The callbacks the service gives every program-linking session it owns.
const ppc_owner_ops_t *aevt_owner_ops(void);

// Creates appletalk.aevt with its events, inbox and stats under parent.
void aevt_register_objects(obj_node_t *parent);

// The AFP dispatcher and its sessions: the command table every AFP command
// goes through, the login state of each ASP session, and the server-level
// commands (login, logout, server parameters and messages, user and ID
// mapping). Handlers of the volume, file, fork and desktop commands are
// reached through the same table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/afp_forks.h"
#include "core/network/afp_request.h"

struct afp_listing_cache_t;

constexpr int AFP_SESSION_SLOTS = 8;
constexpr int AFP_COMMAND_COUNT = 51;
constexpr int32_t AFP_DEFERRED = 0x7FFFFFFF;
constexpr size_t AFP_REPLY_MIN = 578;

enum : uint32_t { AFP_CMD_BEFORE_LOGIN = 1, AFP_CMD_V21 = 2 };

typedef int32_t (*afp_handler_fn)(afp_request_t *request);

struct afp_command_t {
    uint32_t code;
    const char *name;
    afp_handler_fn handler;
    uint32_t flags;
};

extern const afp_command_t afp_commands[AFP_COMMAND_COUNT];

// The login state of one ASP session.
struct afp_session_t {
    uint8_t used;
    uint16_t ref;
    uint32_t logged_in;
    char version[24];
};
static_assert(sizeof(afp_session_t) == 32);

// What the AFP servers keep per AppleTalk stack; only the active stack's
// state is current.
struct afp_stack_state_t {
    afp_session_t sessions[AFP_SESSION_SLOTS];
    afp_fork_table_t forks;
    afp_listing_cache_t *listings;
};

afp_stack_state_t *afp_stack_state_create(void);
void afp_stack_state_delete(afp_stack_state_t *state);
// NULL (the stack goes down) closes every session, fork and listing.
void afp_set_stack(afp_stack_state_t *state);

// The slot of an index 0..7, or NULL.
const afp_session_t *afp_session_slot(int index);
// Gives back every slot as a stack's deactivation does.
void afp_sessions_close_all(void);

// Releases what a session holds: its forks, its cached listings and its
// memberships of volumes and desktop databases.
void afp_session_logout(uint16_t session_ref);
bool afp_session_is_v21(const uint16_t *session_ref);

// The position after a length-prefixed string copied NUL-terminated into
// out, or -1.
int afp_read_pstring(const uint8_t *block, int32_t length, int32_t position, char *out,
                     size_t out_size);
uint32_t afp_mac_date(int64_t host_seconds);
int32_t afp_fork_status_result(int status);
// The n-th command of the table with a nonzero NoErr count: 0 or -1.
int afp_stats_ok_at(int n, const char **name_out, uint64_t *count_out);

// The server-level commands.
int32_t afp_cmd_login(afp_request_t *request);
int32_t afp_cmd_login_cont(afp_request_t *request);
int32_t afp_cmd_logout(afp_request_t *request);
int32_t afp_cmd_get_srvr_parms(afp_request_t *request);
int32_t afp_cmd_get_srvr_msg(afp_request_t *request);
int32_t afp_cmd_get_user_info(afp_request_t *request);
int32_t afp_cmd_map_id(afp_request_t *request);
int32_t afp_cmd_map_name(afp_request_t *request);
int32_t afp_cmd_change_password(afp_request_t *request);

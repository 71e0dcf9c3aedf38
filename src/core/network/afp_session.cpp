/*
 * Tracks the AFP sessions of the active AppleTalk stack, checks and runs their commands, and
 * answers the server-level ones such as login. Control enters at afp_dispatch, which finds the
 * command's table row, tests session, login, version and read-only volumes, and then calls the
 * handler. A session must have a slot from afp_session_known before its commands are accepted, and
 * FPLogin then marks that slot as logged in. Slots, fork table and listing cache belong to one
 * stack state, and afp_set_stack switches all three together.
 */
#include "core/network/afp_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/network/afp_file_commands.h"
#include "core/network/afp_forks.h"
#include "core/network/afp_listing.h"
#include "core/network/afp_log.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_names.h"
#include "core/network/afp_neighbours.h"
#include "core/network/afp_vol_commands.h"
#include "core/network/afp_volume.h"
#include "core/object/log.h"

namespace {

constexpr const char *kGuestUam = "No User Authent";
constexpr const char *kVersion21 = "AFPVersion 2.1";
// The login buffers have one byte more for the terminating zero. A longer version or method string
// makes afp_read_pstring fail, so the login ends with a parameter error.
constexpr int32_t kLoginStringMax = 63;
constexpr size_t kMessageMax = 199;
constexpr size_t kVolumeNameMax = 31;

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// The state of the active AppleTalk stack, NULL while none is active.
afp_stack_state_t *current_state;

// Returns NULL both for an unknown reference and while no stack is active, so callers need just
// one test.
afp_session_t *slot_of(uint16_t ref)
{
    if (!current_state)
        return nullptr;
    for (afp_session_t &s : current_state->sessions)
        if (s.used && s.ref == ref)
            return &s;
    return nullptr;
}

const afp_command_t *command_of(uint8_t code)
{
    // Turns a command code into its row by skipping the gaps in the numbering: 16 gives row 12, 43
    // gives 39, 48 gives 40, 58 gives 49 and 192 gives 50. Codes between the ranges, such as 12 or
    // 50, are unknown. The arithmetic relies on the row order of afp_commands, so a new row means
    // adjusting the offsets after it.
    switch (code) {
    case 1 ... 11:
        return &afp_commands[code - 1];
    case 14:
        return &afp_commands[11];
    case 16 ... 43:
        return &afp_commands[code - 16 + 12];
    case 48:
    case 49:
        return &afp_commands[code - 48 + 40];
    case 51 ... 58:
        return &afp_commands[code - 51 + 42];
    case 192:
        return &afp_commands[50];
    default:
        return nullptr;
    }
}

// Commands that change their volume, and where the volume id sits.
bool changes_volume(uint8_t code)
{
    // FPSetForkParms (31) and FPWrite (33) are not listed because they name an open fork rather
    // than a volume. For those, the write request is tested when the fork is opened, in
    // read_only_refusal.
    switch (code) {
    case 6:
    case 7:
    case 8:
    case 23:
    case 28:
    case 29:
    case 30:
    case 32:
    case 35:
    case 40:
    case 42:
        return true;
    default:
        return false;
    }
}

// A volume that is not found counts as writable here, which leaves the error to the command's
// handler. The caller must make sure that the two bytes at the offset exist.
bool volume_read_only(uint16_t ref, const uint8_t *block, int32_t at)
{
    const afp_volume_t *v = afp_volume_by_id(&ref, afp_get_u16(block + at));
    return v && v->read_only;
}

// The result of the read-only test for a command block (wire offsets).
int32_t read_only_refusal(uint16_t ref, uint8_t code, const uint8_t *block, int32_t length)
{
    // The length includes the command byte; 4 means that the volume id at bytes 2 and 3 is
    // complete. A shorter block is let through, so the handler judges it.
    if (changes_volume(code) && length >= 4 && volume_read_only(ref, block, 2))
        return AFP_ERR_VOLUME_LOCKED;
    // FPCopyFile has its source volume at offset 2 and its destination at 8. Only the destination
    // is tested, so copying from a read-only volume is allowed.
    if (code == 5 && length >= 10 && volume_read_only(ref, block, 8))
        return AFP_ERR_VOLUME_LOCKED;
    // Byte 11 is the low byte of the access mode, and its bit 0x02 asks for writing. Opening a
    // fork just to read passes, and a refusal gives "access denied" instead of "volume locked".
    if (code == 26 && length >= 12 && (block[11] & 0x02) && volume_read_only(ref, block, 2))
        return AFP_ERR_ACCESS_DENIED;
    return AFP_OK;
}

int32_t counted(uint8_t code, int32_t result)
{
    afp_stats_count(code, result);
    return result;
}

}  // namespace

// Rows must stay in ascending order of code without extra entries, because command_of computes the
// index. The dispatcher compares the flags for equality, so a row can carry one flag but not a
// combination.
const afp_command_t afp_commands[AFP_COMMAND_COUNT] = {
    {1, "FPByteRangeLock", afp_cmd_byte_range_lock, 0},
    {2, "FPCloseVol", afp_cmd_close_vol, 0},
    {3, "FPCloseDir", afp_cmd_close_dir, 0},
    {4, "FPCloseFork", afp_cmd_close_fork, 0},
    {5, "FPCopyFile", afp_cmd_copy_file, 0},
    {6, "FPCreateDir", afp_cmd_create_dir, 0},
    {7, "FPCreateFile", afp_cmd_create_file, 0},
    {8, "FPDelete", afp_cmd_delete, 0},
    {9, "FPEnumerate", afp_cmd_enumerate, 0},
    {10, "FPFlush", afp_cmd_flush, 0},
    {11, "FPFlushFork", afp_cmd_flush_fork, 0},
    {14, "FPGetForkParms", afp_cmd_get_fork_parms, 0},
    {16, "FPGetSrvrParms", afp_cmd_get_srvr_parms, 0},
    {17, "FPGetVolParms", afp_cmd_get_vol_parms, 0},
    {18, "FPLogin", afp_cmd_login, AFP_CMD_BEFORE_LOGIN},
    {19, "FPLoginCont", afp_cmd_login_cont, AFP_CMD_BEFORE_LOGIN},
    {20, "FPLogout", afp_cmd_logout, 0},
    {21, "FPMapID", afp_cmd_map_id, 0},
    {22, "FPMapName", afp_cmd_map_name, 0},
    {23, "FPMoveAndRename", afp_cmd_move_and_rename, 0},
    {24, "FPOpenVol", afp_cmd_open_vol, 0},
    {25, "FPOpenDir", afp_cmd_open_dir, 0},
    {26, "FPOpenFork", afp_cmd_open_fork, 0},
    {27, "FPRead", afp_cmd_read, 0},
    {28, "FPRename", afp_cmd_rename, 0},
    {29, "FPSetDirParms", afp_set_params, 0},
    {30, "FPSetFileParms", afp_set_params, 0},
    {31, "FPSetForkParms", afp_cmd_set_fork_parms, 0},
    {32, "FPSetVolParms", afp_cmd_set_vol_parms, 0},
    {33, "FPWrite", afp_cmd_write, 0},
    {34, "FPGetFileDirParms", afp_cmd_get_file_dir_parms, 0},
    {35, "FPSetFileDirParms", afp_set_params, 0},
    {36, "FPChangePassword", afp_cmd_change_password, 0},
    {37, "FPGetUserInfo", afp_cmd_get_user_info, 0},
    {38, "FPGetSrvrMsg", afp_cmd_get_srvr_msg, AFP_CMD_V21},
    {39, "FPCreateID", afp_cmd_unbuilt, AFP_CMD_V21},
    {40, "FPDeleteID", afp_cmd_unbuilt, AFP_CMD_V21},
    {41, "FPResolveID", afp_cmd_unbuilt, AFP_CMD_V21},
    {42, "FPExchangeFiles", afp_cmd_unbuilt, AFP_CMD_V21},
    {43, "FPCatSearch", afp_cmd_unbuilt, AFP_CMD_V21},
    {48, "FPOpenDT", afp_cmd_unbuilt, 0},
    {49, "FPCloseDT", afp_cmd_unbuilt, 0},
    {51, "FPGetIcon", afp_cmd_unbuilt, 0},
    {52, "FPGetIconInfo", afp_cmd_unbuilt, 0},
    {53, "FPAddAPPL", afp_cmd_unbuilt, 0},
    {54, "FPRemoveAPPL", afp_cmd_unbuilt, 0},
    {55, "FPGetAPPL", afp_cmd_unbuilt, 0},
    {56, "FPAddComment", afp_cmd_unbuilt, 0},
    {57, "FPRemoveComment", afp_cmd_unbuilt, 0},
    {58, "FPGetComment", afp_cmd_unbuilt, 0},
    {192, "FPAddIcon", afp_cmd_unbuilt, 0},
};

// ---- Per-stack state -------------------------------------------------------------

afp_stack_state_t *afp_stack_state_create(void)
{
    // calloc leaves the session slots zeroed, which means unused.
    auto *state = static_cast<afp_stack_state_t *>(std::calloc(1, sizeof(afp_stack_state_t)));
    if (!state)
        return nullptr;
    afp_fork_table_init(&state->forks);
    state->listings = afp_listing_cache_create();
    if (!state->listings) {
        std::free(state);
        return nullptr;
    }
    return state;
}

void afp_stack_state_delete(afp_stack_state_t *state)
{
    if (!state)
        return;
    // Deselecting the state first closes its sessions and forks while its memory is still valid,
    // and leaves no pointer to it behind.
    if (state == current_state)
        afp_set_stack(nullptr);
    afp_listing_cache_free(state->listings);
    std::free(state);
}

void afp_set_stack(afp_stack_state_t *state)
{
    // Selecting a state does not close the sessions of the one selected before; they stay in their
    // own state.
    if (state) {
        current_state = state;
        afp_fork_table_select(&state->forks);
        afp_listing_cache_set(state->listings);
        return;
    }
    // Sessions are closed while the state, its fork table and its listing cache are still
    // selected, since the closing works through them. Only then are the three pointers cleared.
    if (current_state)
        afp_sessions_close_all();
    current_state = nullptr;
    afp_fork_table_select(nullptr);
    afp_listing_cache_set(nullptr);
}

// ---- Session slots -------------------------------------------------------------

bool afp_session_known(uint16_t session_ref)
{
    if (!current_state || !afp_enabled())
        return false;
    // More than a query: a reference seen for the first time claims the first free slot, not yet
    // logged in and with an empty version. The result is false when no slot is free, no stack is
    // active or the server is disabled.
    if (slot_of(session_ref))
        return true;
    for (afp_session_t &s : current_state->sessions)
        if (!s.used) {
            s = afp_session_t{};
            s.used = 1;
            s.ref = session_ref;
            return true;
        }
    return false;
}

const char *afp_session_find(uint16_t session_ref)
{
    afp_session_t *s = slot_of(session_ref);
    // The version is an empty string before login and after logout, and NULL only when the session
    // has no slot. The pointer leads into the slot, so closing the session empties the string.
    return s ? s->version : nullptr;
}

const afp_session_t *afp_session_slot(int index)
{
    // The slot returned may be unused, so a caller that walks the indexes has to look at its used
    // field.
    if (!current_state || index < 0 || index >= AFP_SESSION_SLOTS)
        return nullptr;
    return &current_state->sessions[index];
}

void afp_session_logout(uint16_t session_ref)
{
    // Gives back what the session holds, namely forks, cached listings and its place in each
    // volume's reference sets, but leaves the slot alone. FPLogout needs it that way, because the
    // same session may log in again; afp_session_close clears the slot afterwards.
    afp_forks_close_session(session_ref);
    afp_listing_cache_drop(session_ref, -1);
    for (int i = 0; i < AFP_SERVERS; i++) {
        afp_server_t *server = afp_server_at(i);
        if (!server)
            continue;
        for (afp_volume_t &v : server->volumes)
            if (v.used) {
                afp_refset_remove(&v.open_sessions, session_ref);
                afp_refset_remove(&v.dt_sessions, session_ref);
            }
    }
}

void afp_session_close(uint16_t session_ref)
{
    afp_session_t *s = slot_of(session_ref);
    if (!s)
        return;
    afp_session_logout(session_ref);
    *s = afp_session_t{};
}

void afp_sessions_close_all(void)
{
    // Sessions with a slot are closed one by one, and the calls below then clear whatever forks,
    // listings and volume references remain. That part runs even when no stack is active.
    if (current_state)
        for (afp_session_t &s : current_state->sessions)
            if (s.used)
                afp_session_close(s.ref);
    afp_forks_close_all();
    afp_listing_cache_drop(-1, -1);
    for (int i = 0; i < AFP_SERVERS; i++)
        if (afp_server_t *server = afp_server_at(i))
            for (afp_volume_t &v : server->volumes) {
                v.open_sessions.count = 0;
                v.dt_sessions.count = 0;
            }
}

int afp_session_open_forks(uint16_t session_ref)
{
    return afp_session_fork_count(session_ref);
}

bool afp_session_is_v21(const uint16_t *session_ref)
{
    const afp_session_t *s = session_ref ? slot_of(*session_ref) : nullptr;
    // The login test matters along with the version: a session that is not logged in never counts
    // as version 2.1.
    return s && s->logged_in && std::strcmp(s->version, kVersion21) == 0;
}

// ---- Shared routines -------------------------------------------------------------

int afp_read_pstring(const uint8_t *block, int32_t length, int32_t position, char *out,
                     size_t out_size)
{
    // Reads a length byte and that many characters, and returns the position after them, so that
    // strings in a row can be read by passing the result on. The bytes 3, "a", "b", "c" at
    // position 0 give "abc" and 4. A string that runs past the block, or does not fit in out with
    // its terminating zero, gives -1.
    if (!block || !out || position < 0 || position >= length)
        return -1;
    int32_t n = block[position];
    if (position + 1 + n > length || size_t(n) >= out_size)
        return -1;
    std::memcpy(out, block + position + 1, size_t(n));
    out[n] = 0;
    return position + 1 + n;
}

uint32_t afp_mac_date(int64_t host_seconds)
{
    return afp_time_to_mac(host_seconds);
}

int32_t afp_fork_status_result(int status)
{
    // Indexed by status minus 1: status 1 gives -5006 and status 9 gives -5008, disk full.
    // Anything outside 0 to 10 becomes the general error.
    static constexpr int32_t results[] = {-5006, -5000, -5026, -5015, -5013,
                                          -5021, -5020, -5014, -5008, -5019};
    if (status == 0)
        return AFP_OK;
    if (status >= 1 && status <= 10)
        return results[status - 1];
    return AFP_ERR_MISC;
}

int afp_stats_ok_at(int n, const char **name_out, uint64_t *count_out)
{
    if (n < 0)
        return -1;
    for (const afp_command_t &c : afp_commands) {
        uint64_t count = afp_stats_ok_count(int(c.code));
        // n is counted down only at commands with a count, as the second test is skipped for the
        // others. With counts 0, 5, 0, 7 and n = 1, the row with 5 brings n to 0 and the row with
        // 7 is returned.
        if (!count || n-- > 0)
            continue;
        if (name_out)
            *name_out = c.name;
        if (count_out)
            *count_out = count;
        return 0;
    }
    return -1;
}

// ---- Dispatch ----------------------------------------------------------------------

int32_t afp_dispatch(uint16_t session_ref, uint8_t code, const uint8_t *body, size_t length,
                     uint8_t *reply, size_t capacity, size_t *reply_length)
{
    // Cleared first, so that each refusal below, and a deferred command, reports an empty reply.
    if (reply_length)
        *reply_length = 0;
    int32_t body_length = length > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(length);
    if (!body)
        body_length = 0;
    // Handlers write their short replies without testing the capacity, so a buffer below the
    // minimum must not reach them.
    if (!reply || capacity < AFP_REPLY_MIN) {
        log_printf(afp_cat(), 1, "AFP: command 0x%02X refused — reply buffer of %d bytes", code,
                   reply ? int(capacity > 0x7FFFFFFF ? 0x7FFFFFFF : capacity) : 0);
        return counted(code, AFP_ERR_PARAM);
    }
    if (!afp_enabled()) {
        log_printf(afp_cat(), 2, "AFP: command 0x%02X refused — the server is disabled", code);
        return AFP_ERR_SERVER_GOING_DOWN;
    }
    const afp_command_t *command = command_of(code);
    if (!command) {
        log_printf(afp_cat(), 1, "AFP unknown opcode 0x%02X (len=%d)", code, body_length);
        return counted(code, AFP_ERR_CALL_NOT_SUPPORTED);
    }
    const afp_session_t *slot = slot_of(session_ref);
    int32_t refusal = AFP_OK;
    // The order sets which error a client sees: no slot, then not logged in, then wrong version.
    // Commands flagged for version 2.1 need a login as well, since only AFP_CMD_BEFORE_LOGIN lifts
    // that test.
    if (!slot)
        refusal = AFP_ERR_SESSION_CLOSED;
    else if (command->flags != AFP_CMD_BEFORE_LOGIN && !slot->logged_in)
        refusal = AFP_ERR_USER_NOT_AUTH;
    else if (command->flags == AFP_CMD_V21 && std::strcmp(slot->version, kVersion21) != 0)
        refusal = AFP_ERR_CALL_NOT_SUPPORTED;
    if (refusal != AFP_OK) {
        log_printf(afp_cat(), 2, "AFP %s from session 0x%04X refused (0x%08X)", command->name,
                   session_ref, uint32_t(refusal));
        return counted(code, refusal);
    }
    // The volume id offsets count from the command byte, which the body lacks.
    uint8_t block[12] = {code};
    int32_t head = body_length < 11 ? body_length : 11;
    if (head > 0)
        std::memcpy(block + 1, body, size_t(head));
    refusal = read_only_refusal(session_ref, code, block, body_length + 1);
    if (refusal != AFP_OK) {
        log_printf(afp_cat(), 3, "AFP %s refused: read-only volume", command->name);
        return counted(code, refusal);
    }
    log_printf(afp_cat(), 10, "AFP >> %s (0x%02X) in_len=%d session=0x%04X", command->name, code,
               body_length, session_ref);

    // The flags describe a single command, so what the previous one left must be gone before the
    // handler runs.
    afp_remote_flags_clear();
    afp_request_t request = {&session_ref,
                             body,
                             body_length,
                             reply,
                             int32_t(capacity > 0x7FFFFFFF ? 0x7FFFFFFF : capacity),
                             0};
    int32_t result = command->handler(&request);
    // The handler's result and reply are dropped and nothing is counted, because the command will
    // be dispatched again from its start. The statistics thus see it once, when it completes.
    if (afp_remote_pending()) {
        log_printf(afp_cat(), 3, "AFP << %s deferred: waiting for remote data", command->name);
        return AFP_DEFERRED;
    }
    if (afp_remote_failed_only()) {
        request.reply_length = 0;
        result = AFP_ERR_MISC;
    }
    afp_stats_count(code, result);
    // The length set by the handler is brought into the range 0 to capacity before the caller
    // relies on it.
    int32_t out = request.reply_length < 0 ? 0 : request.reply_length;
    if (out > request.reply_capacity)
        out = request.reply_capacity;
    if (reply_length)
        *reply_length = size_t(out);
    if (result != AFP_OK)
        log_printf(afp_cat(), 3, "AFP << %s ERR=0x%08X reply=%d", command->name, uint32_t(result),
                   out);
    else
        log_printf(afp_cat(), 3, "AFP << %s OK reply=%d", command->name, out);
    return result;
}

// ---- Server-level commands ----------------------------------------------------------

int32_t afp_cmd_login(afp_request_t *r)
{
    char version[kLoginStringMax + 1], uam[kLoginStringMax + 1];
    // Lengths are compared with the command byte included, as the wire format counts it, hence the
    // added 1 here and in the handlers below.
    if (r->body_length + 1 < 3)
        return AFP_ERR_PARAM;
    // The two strings follow each other: the position returned for the version is where the method
    // name starts.
    int at = afp_read_pstring(r->body, r->body_length, 0, version, sizeof version);
    if (at < 0 || afp_read_pstring(r->body, r->body_length, at, uam, sizeof uam) < 0)
        return AFP_ERR_PARAM;
    log_printf(afp_cat(), 10, "AFP FPLogin: version='%s' uam='%s'", version, uam);
    uint16_t ref = *r->session;
    int count = 0;
    const char *const *versions = afp_versions(&count);
    bool known = false;
    for (int i = 0; i < count; i++)
        known |= std::strcmp(versions[i], version) == 0;
    if (!known) {
        log_printf(afp_cat(), 2,
                   "AFP login refused: session 0x%04X version '%s' uam '%s': BadVersNum", ref,
                   version, uam);
        return AFP_ERR_BAD_VERSION;
    }
    if (std::strcmp(uam, kGuestUam) != 0) {
        log_printf(afp_cat(), 2, "AFP login refused: session 0x%04X version '%s' uam '%s': BadUAM",
                   ref, version, uam);
        return AFP_ERR_BAD_UAM;
    }
    afp_session_t *s = slot_of(ref);
    if (!s)
        return AFP_ERR_SESSION_CLOSED;
    log_printf(afp_cat(), 2, "AFP login: session 0x%04X version '%s' as guest", ref, version);
    // The slot changes only after version and method are accepted, so a refused login leaves it as
    // it was. The stored version later decides which commands the dispatcher admits.
    s->logged_in = 1;
    size_t n = std::strlen(version);
    if (n >= sizeof s->version)
        n = sizeof s->version - 1;
    std::memcpy(s->version, version, n);
    s->version[n] = 0;
    r->reply[0] = 0;
    r->reply[1] = 0;
    r->reply_length = 2;
    return AFP_OK;
}

int32_t afp_cmd_login_cont(afp_request_t *)
{
    log_printf(afp_cat(), 10, "AFP FPLoginCont: rejected (no multi-step UAM)");
    return AFP_ERR_PARAM;
}

int32_t afp_cmd_logout(afp_request_t *r)
{
    uint16_t ref = *r->session;
    afp_session_logout(ref);
    // The slot stays in use, so the session can log in again without being set up anew. Until
    // then, commands that need a login are refused.
    if (afp_session_t *s = slot_of(ref)) {
        s->logged_in = 0;
        s->version[0] = 0;
    }
    log_printf(afp_cat(), 2, "AFP FPLogout: session 0x%04X", ref);
    return AFP_OK;
}

int32_t afp_cmd_get_srvr_parms(afp_request_t *r)
{
    afp_put_u32(r->reply, afp_mac_date(int64_t(std::time(nullptr))));
    // The date fills bytes 0 to 3 and the volume count belongs at byte 4, so entries start at 5.
    // Each takes a flag byte, a length byte and the name: "Disk" moves the position from 5 to 11.
    // The count is stored after the loop, when it is known.
    int32_t at = 5;
    int volumes = 0;
    bool full = false;
    for (int i = 0; i < AFP_VOLUME_SLOTS; i++) {
        if (!afp_volume_used(i))
            continue;
        volumes++;
        uint8_t name[256];
        int n = afp_to_macroman(afp_volume_name(i), name, sizeof name);
        // A name that cannot be converted is sent as an empty one, so the volume still has its
        // entry.
        if (n < 0)
            n = 0;
        if (size_t(n) > kVolumeNameMax)
            n = int(kVolumeNameMax);
        if (full || at + 2 + n > r->reply_capacity) {
            full = true;
            continue;
        }
        r->reply[at] = 0;
        r->reply[at + 1] = uint8_t(n);
        std::memcpy(r->reply + at + 2, name, size_t(n));
        at += 2 + n;
    }
    r->reply[4] = uint8_t(volumes);
    r->reply_length = at;
    log_printf(afp_cat(), 10, "AFP FPGetSrvrParms: numvols=%d reply=%d", volumes, at);
    return AFP_OK;
}

int32_t afp_cmd_get_srvr_msg(afp_request_t *r)
{
    if (r->body_length + 1 < 6)
        return AFP_ERR_PARAM;
    uint16_t type = afp_get_u16(r->body + 1);
    uint16_t bitmap = afp_get_u16(r->body + 3);
    // Bit 0 is the only one accepted, and the types accepted are 0 and 1. Both values are echoed
    // at the start of the reply.
    if (bitmap & ~1u)
        return AFP_ERR_BITMAP;
    if (type > 1)
        return AFP_ERR_PARAM;
    // Limits the reply to 5 + 199 = 204 bytes, well below the least reply size a handler is given.
    uint8_t text[kMessageMax];
    int n = afp_to_macroman_text(afp_server_message(), text, sizeof text);
    if (n < 0)
        n = 0;
    afp_put_u16(r->reply, type);
    afp_put_u16(r->reply + 2, bitmap);
    r->reply[4] = uint8_t(n);
    std::memcpy(r->reply + 5, text, size_t(n));
    r->reply_length = 5 + n;
    log_printf(afp_cat(), 10, "AFP FPGetSrvrMsg: type=%u len=%zu", unsigned(type), size_t(n));
    return AFP_OK;
}

int32_t afp_cmd_get_user_info(afp_request_t *r)
{
    if (r->body_length + 1 < 6)
        return AFP_ERR_PARAM;
    // A request that ends before its bitmap is answered as if it asked for both fields. Each bit
    // set adds a four-byte zero, so a bitmap of 3 gives a reply of 2 + 4 + 4 = 10 bytes.
    uint16_t bitmap = r->body_length + 1 < 8 ? 3 : afp_get_u16(r->body + 5);
    if (bitmap > 3)
        return AFP_ERR_BITMAP;
    afp_put_u16(r->reply, bitmap);
    int32_t at = 2;
    for (uint16_t bit = 1; bit <= 2; bit <<= 1)
        if (bitmap & bit) {
            afp_put_u32(r->reply + at, 0);
            at += 4;
        }
    r->reply_length = at;
    return AFP_OK;
}

int32_t afp_cmd_map_id(afp_request_t *r)
{
    if (r->body_length + 1 < 6)
        return AFP_ERR_PARAM;
    uint8_t subfunction = r->body[0];
    // ID 0 has no name whatever the subfunction. Any other ID maps to "guest" for subfunction 1
    // and to "staff" otherwise; "guest" is sent as a length byte of 5 and five characters, 6 bytes
    // in all.
    const char *name = afp_get_u32(r->body + 1) == 0 ? "" : subfunction == 1 ? "guest" : "staff";
    size_t n = std::strlen(name);
    r->reply[0] = uint8_t(n);
    std::memcpy(r->reply + 1, name, n);
    r->reply_length = int32_t(n + 1);
    return AFP_OK;
}

int32_t afp_cmd_map_name(afp_request_t *r)
{
    if (r->body_length + 1 < 2)
        return AFP_ERR_PARAM;
    // Every name maps to ID 0 without being read, which agrees with afp_cmd_get_user_info, where
    // both IDs are 0 too.
    afp_put_u32(r->reply, 0);
    r->reply_length = 4;
    return AFP_OK;
}

int32_t afp_cmd_change_password(afp_request_t *)
{
    return AFP_ERR_CALL_NOT_SUPPORTED;
}

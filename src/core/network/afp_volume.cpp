/*
 * Keeps the table of AFP servers and the volumes each one publishes, and answers the ASP layer's
 * calls on their behalf. Most functions take no server argument and work through a single
 * current-server pointer, which is filled on first use and switched for the length of a call by
 * the ASP entry points. A volume slot counts only once its used flag is set, which happens after
 * its side folder and catalog have opened. Volume ids come from one counter in server 0, so they
 * are unique across all servers. The pointers and tables are plain globals with no locking here,
 * so callers must not enter from several threads at once.
 */
#include "core/network/afp_volume.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/network/afp_catalog.h"
#include "core/network/afp_desktop.h"
#include "core/network/afp_log.h"
#include "core/network/afp_names.h"
#include "core/network/afp_neighbours.h"
#include "core/network/afp_net.h"
#include "core/network/afp_side.h"
#include "core/object/log.h"
#include "core/storage/hostfs.h"
#include "core/storage/macroman.h"

namespace {

constexpr uint16_t kAttnShutdown = 0x8000;
constexpr uint16_t kAttnMessage = 0x2000;
// Counted in bytes; with the terminator it exactly fills the 200-byte message field of the server
// record.
constexpr size_t kMessageMax = 199;
constexpr const char *kVolumeFile = "volume";

// Index 0 is the permanent server. The others hold null while free, so each walk over the table
// must test the entry first.
afp_server_t *servers[AFP_SERVERS];
// Must never be left pointing at a freed record: removal of a server moves it back to server 0
// when needed.
afp_server_t *current;

// The status block reserves exactly 14 bytes for each of these strings, and afp_versions reports a
// count of 2, so a change here has to be carried into both.
const char *const versions[] = {"AFPVersion 2.0", "AFPVersion 2.1"};

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// The current server; server 0 is made on first need, so that the host can
// publish its folder before the network record exists.
afp_server_t *cur()
{
    if (!current)
        afp_server_create();
    return current;
}

// The gate for the accessors that take a slot index. An index of -1 from a failed lookup, one past
// the end and an empty slot all give null, so callers can pass a lookup result straight in.
afp_volume_t *slot_at(int i)
{
    afp_server_t *s = cur();
    if (!s || i < 0 || i >= AFP_VOLUME_SLOTS || !s->volumes[i].used)
        return nullptr;
    return &s->volumes[i];
}

// Always terminates the copy and cuts it to size - 1 bytes; a null source gives an empty string.
void copy_text(char *dst, size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

// What a volume holds open, given back; the slot is zeroed.
void close_volume(afp_volume_t *v)
{
    // Forks go first, while the volume's catalog and side folder are still open. The side folder
    // goes last because the catalog and the desktop database were both opened through it. The
    // final zeroing clears the used flag, which frees the slot and its id.
    afp_forks_close_volume(v->vol_id);
    afp_remote_table_free(v);
    afp_listing_cache_drop(-1, v->vol_id);
    afp_catalog_close(v->catalog);
    afp_desktop_close(v->desktop);
    afp_side_close(v->side);
    std::memset(v, 0, sizeof *v);
}

// Runs with the server current and restores the previous one.
struct Selected {
    // A null server leaves the current one in place, so the guarded call then runs on whichever
    // server was current before.
    explicit Selected(afp_server_t *s) : previous(afp_server_select(s)) {}
    ~Selected() { current = previous; }
    // A copy would restore the old server a second time, at the wrong moment, so copying is ruled
    // out.
    Selected(const Selected &) = delete;
    Selected &operator=(const Selected &) = delete;
    afp_server_t *previous;
};

}  // namespace

// ---- Session sets ----------------------------------------------------------------

void afp_refset_add(afp_refset_t *set, uint16_t ref)
{
    // Adding a ref twice keeps one entry, so a single remove is enough to drop it. When all eight
    // places are taken the new ref is dropped without a report; a caller that must know can ask
    // afp_refset_has afterwards.
    if (!set || afp_refset_has(set, ref) || set->count >= AFP_REFSET_MAX)
        return;
    set->refs[set->count++] = ref;
}

void afp_refset_remove(afp_refset_t *set, uint16_t ref)
{
    if (!set)
        return;
    for (uint32_t i = 0; i < set->count; i++)
        if (set->refs[i] == ref) {
            // The last entry fills the gap, so order is not kept: removing 3 from {3, 5, 9} leaves
            // {9, 5}.
            set->refs[i] = set->refs[--set->count];
            return;
        }
}

bool afp_refset_has(const afp_refset_t *set, uint16_t ref)
{
    if (!set)
        return false;
    for (uint32_t i = 0; i < set->count && i < AFP_REFSET_MAX; i++)
        if (set->refs[i] == ref)
            return true;
    return false;
}

// ---- Servers ---------------------------------------------------------------------

afp_server_t *afp_server_create(void)
{
    if (servers[0])
        return servers[0];
    // Zeroed memory makes each volume slot unused and each statistic zero from the start.
    afp_server_t *s = static_cast<afp_server_t *>(std::calloc(1, sizeof(afp_server_t)));
    if (!s)
        return nullptr;
    s->next_volume_id = 1;
    copy_text(s->name, sizeof s->name, "Shared Folders");
    s->enabled = 1;
    s->asp_socket = 8;
    s->asp_index = 0;
    // Both pointers are set before the network calls, so that a call to cur() from below finds
    // this record instead of trying to make another.
    servers[0] = s;
    current = s;
    afp_net_set_first_server(s);
    // A failed registration is only logged. The server still exists, and volumes can be added to
    // it.
    if (afp_net_register(&s->nbp_handle, s->name, s->asp_socket) != 0)
        log_printf(afp_cat(), 1, "AFP: failed to register NBP advertisement");
    return s;
}

int afp_server_add(const char *name, char *msg, size_t msg_size)
{
    // Makes sure server 0 exists first: it owns the volume id counter and must stay the default
    // current server.
    cur();
    if (afp_net_name_check("server name", name, msg, msg_size) != 0)
        return -1;
    if (afp_server_lookup(name) >= 0) {
        afp_volume_error(msg, msg_size, "a server named '%s' already exists", name);
        return -1;
    }
    int index = -1;
    // The search starts at 1 because slot 0 is reserved for the permanent server.
    for (int i = 1; i < AFP_SERVERS && index < 0; i++)
        if (!servers[i])
            index = i;
    if (index < 0) {
        afp_volume_error(msg, msg_size, "server table full (max %d)", AFP_SERVERS);
        return -1;
    }
    afp_server_t *s = static_cast<afp_server_t *>(std::calloc(1, sizeof(afp_server_t)));
    if (!s) {
        afp_volume_error(msg, msg_size, "out of memory");
        return -1;
    }
    copy_text(s->name, sizeof s->name, name);
    // Server 0 sits on socket 8 and the slots 1 to 3 get 10 to 12, so the socket follows from the
    // slot and two servers never ask for the same one.
    s->asp_socket = uint8_t(9 + index);
    s->enabled = 1;
    int asp = afp_net_server_add(s->asp_socket, s);
    if (asp < 0) {
        std::free(s);
        afp_volume_error(msg, msg_size, "ASP socket %u is not free", unsigned(9 + index));
        return -1;
    }
    s->asp_index = uint32_t(asp);
    servers[index] = s;
    int rc;
    {
        // The inner block ends the selection before the failure path below frees the record;
        // otherwise the current pointer would still refer to it at that point.
        Selected with(s);
        rc = afp_net_register(&s->nbp_handle, s->name, s->asp_socket);
    }
    if (rc != 0) {
        // Undoes the steps in reverse: the ASP entry, which holds the record as its context, goes
        // before the record is freed.
        afp_net_server_remove(asp);
        servers[index] = nullptr;
        std::free(s);
        afp_volume_error(msg, msg_size, "the name '%s' is already taken on the network", name);
        return -1;
    }
    log_printf(afp_cat(), 1, "AFP: server '%s' added on socket %u", s->name,
               unsigned(s->asp_socket));
    return index;
}

int afp_server_remove(const char *name, char *msg, size_t msg_size)
{
    cur();
    if (!name) {
        afp_volume_error(msg, msg_size, "no such server '%s'", "");
        return -1;
    }
    // Checked apart from the lookup so that the caller gets a message that says what to do
    // instead, not that the name is unknown.
    if (servers[0] && std::strcmp(servers[0]->name, name) == 0) {
        afp_volume_error(msg, msg_size, "the first server cannot be removed (disable it instead)");
        return -1;
    }
    int index = afp_server_lookup(name);
    if (index <= 0) {
        afp_volume_error(msg, msg_size, "no such server '%s'", name);
        return -1;
    }
    afp_server_t *s = servers[index];
    // A scope guard does not fit here, since the previous server may be the very one being
    // removed, and restoring it would leave a dangling pointer.
    afp_server_t *previous = afp_server_select(s);
    // Sessions are told of the shutdown while the ASP entry still exists. The record stays
    // allocated and current until the network side and all its volumes have been closed.
    afp_net_server_attention(int(s->asp_index), kAttnShutdown);
    afp_net_server_remove(int(s->asp_index));
    afp_net_unregister(&s->nbp_handle);
    for (afp_volume_t &v : s->volumes)
        if (v.used)
            close_volume(&v);
    current = previous == s ? servers[0] : previous;
    servers[index] = nullptr;
    // The name is kept for the log line, as the record is gone by then.
    char removed[97];
    copy_text(removed, sizeof removed, s->name);
    std::free(s);
    log_printf(afp_cat(), 1, "AFP: server '%s' removed", removed);
    return 0;
}

int afp_server_max(void)
{
    return AFP_SERVERS;
}

// Compares bytes exactly, so names that differ only in case are different servers. The result is a
// table index, with 0 meaning the permanent server and -1 no match.
int afp_server_lookup(const char *name)
{
    if (!name)
        return -1;
    for (int i = 0; i < AFP_SERVERS; i++)
        if (servers[i] && std::strcmp(servers[i]->name, name) == 0)
            return i;
    return -1;
}

const char *afp_server_name_at(int i)
{
    afp_server_t *s = afp_server_at(i);
    return s ? s->name : nullptr;
}

afp_server_t *afp_server_at(int i)
{
    return i >= 0 && i < AFP_SERVERS ? servers[i] : nullptr;
}

// Unlike cur(), this makes no server, so the returned pointer is null if none has been made yet.
afp_server_t *afp_server_select(afp_server_t *server)
{
    afp_server_t *previous = current;
    if (server)
        current = server;
    return previous;
}

const char *afp_server_name(void)
{
    afp_server_t *s = cur();
    return s ? s->name : "";
}

const char *afp_server_message(void)
{
    afp_server_t *s = cur();
    return s ? s->message : "";
}

bool afp_enabled(void)
{
    afp_server_t *s = cur();
    return s && s->enabled;
}

const char *const *afp_versions(int *count_out)
{
    if (count_out)
        *count_out = 2;
    return versions;
}

int afp_set_server_name(const char *name, char *msg, size_t msg_size)
{
    afp_server_t *s = cur();
    if (!s)
        return -1;
    // The network has to accept the new name before it is stored, so a refusal leaves the record
    // with its old name.
    if (afp_net_register_checked(&s->nbp_handle, "server name", name, s->asp_socket, s->enabled,
                                 msg, msg_size) != 0)
        return -1;
    copy_text(s->name, sizeof s->name, name);
    log_printf(afp_cat(), 1, "AFP: server name is now '%s'", s->name);
    return 0;
}

int afp_set_enabled(bool on, char *msg, size_t msg_size)
{
    afp_server_t *s = cur();
    if (!s)
        return -1;
    // Repeating the present state succeeds without a second registration or a second shutdown
    // notice.
    if (bool(s->enabled) == on)
        return 0;
    if (on) {
        // Set before registering and taken back on failure, so the flag never stays on for a
        // server that failed to register.
        s->enabled = 1;
        if (afp_net_register(&s->nbp_handle, s->name, s->asp_socket) != 0) {
            s->enabled = 0;
            afp_volume_error(msg, msg_size, "NBP registration failed");
            return -1;
        }
        log_printf(afp_cat(), 1, "AFP: server enabled");
        return 0;
    }
    // The order matters: clients are warned while their sessions still exist, the name is
    // withdrawn, and forks are closed before the sessions that opened them.
    s->enabled = 0;
    afp_net_server_attention(int(s->asp_index), kAttnShutdown);
    afp_net_unregister(&s->nbp_handle);
    for (afp_volume_t &v : s->volumes)
        if (v.used)
            afp_forks_close_volume(v.vol_id);
    afp_net_server_close_sessions(int(s->asp_index));
    // Only the session sets are emptied. The volumes keep their slots, ids, catalogs and desktop
    // databases, so enabling the server again needs no reload.
    for (afp_volume_t &v : s->volumes) {
        v.open_sessions.count = 0;
        v.dt_sessions.count = 0;
    }
    log_printf(afp_cat(), 1, "AFP: server disabled");
    return 0;
}

int afp_set_server_message(const char *text, char *msg, size_t msg_size)
{
    afp_server_t *s = cur();
    if (!s)
        return -1;
    if (!text)
        text = "";
    // The length is in bytes of the given text, so an accented character in UTF-8 uses up more
    // than one of the 199.
    if (std::strlen(text) > kMessageMax) {
        afp_volume_error(msg, msg_size, "server message max %d chars", int(kMessageMax));
        return -1;
    }
    copy_text(s->message, sizeof s->message, text);
    // An empty text clears the stored message without alerting the sessions.
    if (*text)
        afp_net_server_attention(int(s->asp_index), kAttnMessage);
    return 0;
}

// ---- ASP operations ----------------------------------------------------------------

bool afp_asp_open(void *server, uint16_t session_ref)
{
    Selected with(static_cast<afp_server_t *>(server));
    return afp_session_known(session_ref);
}

void afp_asp_close(void *server, uint16_t session_ref)
{
    Selected with(static_cast<afp_server_t *>(server));
    afp_session_close(session_ref);
}

// The server passed in is current for the whole dispatch, so volume lookups and statistics made
// through cur() apply to the server the session belongs to, even when another was selected
// outside.
int32_t afp_asp_command(void *server, uint16_t session_ref, uint8_t command, const uint8_t *body,
                        size_t length, uint8_t *reply, size_t capacity, size_t *reply_length)
{
    Selected with(static_cast<afp_server_t *>(server));
    return afp_dispatch(session_ref, command, body, length, reply, capacity, reply_length);
}

int afp_asp_status(void *server, uint8_t **block, size_t *size)
{
    // Only the name is read, so no selection is needed; a null context falls back to the current
    // server.
    afp_server_t *s = server ? static_cast<afp_server_t *>(server) : cur();
    return afp_status_block(s ? s->name : "", "Macintosh", block, size);
}

int afp_asp_session_forks(void *, uint16_t session_ref)
{
    return afp_session_open_forks(session_ref);
}

const char *afp_asp_session(void *, uint16_t session_ref)
{
    return afp_session_find(session_ref);
}

// Builds the block with four 16-bit offsets and a flags word up front, then the strings in
// fixed-width fields. With the 14-byte name "Shared Folders" and "Macintosh", n is 14 and m is 10:
// the machine type is at 25, the versions at 35, the login methods at 66, and the block is 83
// bytes. On success the caller owns the memory and releases it with free.
int afp_status_block(const char *server_name, const char *machine_type, uint8_t **block_out,
                     size_t *size_out)
{
    if (!block_out || !size_out)
        return -1;
    uint8_t name[32];
    int n = server_name ? utf8_to_macroman(server_name, name, sizeof name) : 0;
    // A name that cannot be converted or does not fit in 32 bytes is sent as an empty one, rather
    // than failing the whole status reply.
    if (n < 0)
        n = 0;
    // Counts the length byte as well, so m is 1 for a missing machine type. The cap of 256 leaves
    // at most 255 characters, the most a length byte can state.
    size_t m = machine_type ? std::strlen(machine_type) + 1 : 1;
    if (m > 256)
        m = 256;
    // The 59 is 11 bytes up to the name text, 31 for the version count and two 15-byte fields, and
    // 17 for the method count and one 16-byte field.
    size_t size = size_t(n) + m + 59;
    uint8_t *b = static_cast<uint8_t *>(std::calloc(1, size));
    if (!b)
        return -2;
    afp_put_u16(b, uint16_t(n + 11));
    afp_put_u16(b + 2, uint16_t(n + m + 11));
    afp_put_u16(b + 4, uint16_t(n + m + 42));
    afp_put_u16(b + 6, 0);
    afp_put_u16(b + 8, 0x000D);
    b[10] = uint8_t(n);
    std::memcpy(b + 11, name, size_t(n));
    size_t at = size_t(n) + 11;
    // Length-prefixed Mac Roman strings of at most max bytes.
    auto put_string = [&](const char *text, size_t max) {
        uint8_t mac[255];
        int len = afp_to_macroman(text, mac, max);
        if (len < 0)
            len = 0;
        b[at] = uint8_t(len);
        std::memcpy(b + at + 1, mac, size_t(len));
        // Moves on by the full field width even if the converted text is shorter. The offsets
        // written above were computed from these widths, so moving by the actual length would make
        // them wrong.
        at += 1 + max;
    };
    if (machine_type)
        put_string(machine_type, m - 1);
    else
        at += 1;
    b[at++] = 2;
    put_string(versions[0], 14);
    put_string(versions[1], 14);
    b[at++] = 1;
    put_string("No User Authent", 15);
    *block_out = b;
    *size_out = size;
    return 0;
}

// ---- Volumes -----------------------------------------------------------------------

void afp_volume_error(char *msg, size_t msg_size, const char *format, ...)
{
    // Texts over 191 bytes are cut, which long host paths can reach. The message is logged even
    // when the caller passes no buffer.
    char text[192];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (msg && msg_size)
        copy_text(msg, msg_size, text);
    log_printf(afp_cat(), 2, "AFP volume: %s", text);
}

// Looks through the slots of all servers, not just the current one. A slot being filled has no
// used flag yet, so its id does not count as taken.
bool afp_volume_id_used(uint16_t vol_id)
{
    for (afp_server_t *s : servers)
        if (s)
            for (const afp_volume_t &v : s->volumes)
                if (v.used && v.vol_id == vol_id)
                    return true;
    return false;
}

bool afp_volume_id_alloc(int32_t *counter, uint16_t *id_out)
{
    if (!counter)
        return false;
    // Ids run from 1 to 65535; 0 is left out because afp_volume_id returns it for an empty slot. A
    // counter outside the range starts again at 1.
    int32_t candidate = *counter >= 1 && *counter <= 65535 ? *counter : 1;
    // As many tries as there are ids, so each is tested once before giving up. The counter moves
    // past the id handed out: from 65535 it gives 65535 and goes to 1, so a freed id is not reused
    // until the counter comes round. Nothing is reserved here; the id is taken once the caller
    // marks its slot used.
    for (int tries = 0; tries < 65535; tries++) {
        if (!afp_volume_id_used(uint16_t(candidate))) {
            if (id_out)
                *id_out = uint16_t(candidate);
            *counter = candidate == 65535 ? 1 : candidate + 1;
            return true;
        }
        candidate = candidate == 65535 ? 1 : candidate + 1;
    }
    return false;
}

int afp_volume_add(const char *name, const char *host_path, char *msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    afp_server_t *s = cur();
    if (!s) {
        afp_volume_error(msg, msg_size, "out of memory");
        return -1;
    }
    if (!name || !*name) {
        afp_volume_error(msg, msg_size, "volume name is required");
        return -1;
    }
    if (!host_path || !*host_path) {
        afp_volume_error(msg, msg_size, "volume path is required");
        return -1;
    }
    // The buffer is much larger than the limit of 32, so that a name somewhat too long gets the
    // message with its real length and not the one about the character set.
    uint8_t mac[128];
    int n = utf8_to_macroman(name, mac, sizeof mac);
    if (n < 0) {
        afp_volume_error(msg, msg_size,
                         "volume name '%s' cannot be written in MacRoman, the Mac's character set",
                         name);
        return -1;
    }
    // The limit applies to Mac Roman bytes, one for each character: an "é" takes two bytes in
    // UTF-8 but counts as one here.
    if (n > 32) {
        afp_volume_error(msg, msg_size, "volume name max 32 chars ('%s' is %d)", name, n);
        return -1;
    }
    if (std::strpbrk(name, ":/")) {
        afp_volume_error(msg, msg_size, "volume name may not contain ':' or '/'");
        return -1;
    }
    struct stat st;
    if (stat(host_path, &st) != 0) {
        afp_volume_error(msg, msg_size, "path '%s' does not exist (%s)", host_path,
                         std::strerror(errno));
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        afp_volume_error(msg, msg_size, "path '%s' is not a directory", host_path);
        return -1;
    }
    if (afp_volume_lookup(name) >= 0) {
        afp_volume_error(msg, msg_size, "volume '%s' already exists", name);
        return -1;
    }
    int index = -1;
    for (int i = 0; i < AFP_VOLUME_SLOTS && index < 0; i++)
        if (!s->volumes[i].used)
            index = i;
    if (index < 0) {
        afp_volume_error(msg, msg_size, "volume table full (max %d)", AFP_VOLUME_SLOTS);
        return -1;
    }
    afp_volume_t *v = &s->volumes[index];
    // Until the used flag is set at the end, lookups pass over this slot, and each failure below
    // zeroes it again.
    std::memset(v, 0, sizeof *v);
    copy_text(v->name, sizeof v->name, name);
    char resolved[PATH_MAX];
    // Stores the resolved absolute path, so a later change of working directory does not affect
    // the volume. If resolving fails, the path is kept as given.
    copy_text(v->path, sizeof v->path, realpath(host_path, resolved) ? resolved : host_path);
    // Draws on server 0's counter whichever server is current, which lets afp_volume_by_id_all
    // find a volume from its id alone.
    if (!afp_volume_id_alloc(&servers[0]->next_volume_id, &v->vol_id)) {
        std::memset(v, 0, sizeof *v);
        afp_volume_error(msg, msg_size, "no volume id is free");
        return -1;
    }
    // Every side file is reached through the folder opened here, so that a
    // link put in its place later cannot lead the server's writes elsewhere.
    v->side = afp_side_open(v->path);
    v->catalog = v->side ? afp_catalog_open(v->path, v->side) : nullptr;
    if (!v->catalog) {
        afp_side_close(v->side);
        std::memset(v, 0, sizeof *v);
        afp_volume_error(msg, msg_size, "cannot open the CNID catalog under '%s'", host_path);
        return -1;
    }
    v->desktop = afp_desktop_open(v->path, v->side);
    // Needs the side folder open and the slot already zeroed, since a missing file leaves the date
    // as it was, here 0.
    afp_volume_read_backup_date(v);
    v->used = 1;
    log_printf(afp_cat(), 1, "AFP: added volume '%s' -> '%s' (vol %u, %u catalog entries)", v->name,
               v->path, unsigned(v->vol_id), afp_catalog_count(v->catalog));
    return index;
}

int afp_volume_remove(const char *name, char *msg, size_t msg_size)
{
    int index = afp_volume_lookup(name);
    if (index < 0) {
        afp_volume_error(msg, msg_size, "no such volume '%s'", name ? name : "");
        return -1;
    }
    // The lookup that gave this index went through the same current server, so the slot belongs to
    // it.
    afp_volume_t *v = &cur()->volumes[index];
    char removed[97];
    copy_text(removed, sizeof removed, v->name);
    close_volume(v);
    log_printf(afp_cat(), 1, "AFP: removed volume '%s'", removed);
    return 0;
}

int afp_volume_lookup(const char *name)
{
    afp_server_t *s = cur();
    if (!name || !s)
        return -1;
    for (int i = 0; i < AFP_VOLUME_SLOTS; i++)
        if (s->volumes[i].used && std::strcmp(s->volumes[i].name, name) == 0)
            return i;
    return -1;
}

int afp_volume_find(const char *name)
{
    return afp_volume_lookup(name);
}

afp_volume_t *afp_volume_by_name(const char *name)
{
    return slot_at(afp_volume_lookup(name));
}

int afp_volume_max(void)
{
    return AFP_VOLUME_SLOTS;
}

afp_volume_t *afp_volume_find_id(uint16_t vol_id)
{
    afp_server_t *s = cur();
    if (!s)
        return nullptr;
    for (afp_volume_t &v : s->volumes)
        if (v.used && v.vol_id == vol_id)
            return &v;
    return nullptr;
}

// Gives null both for an unknown id and for a volume that exists but that this session has not
// opened, so a caller cannot tell the two apart.
afp_volume_t *afp_volume_by_id(const uint16_t *session_ref, uint16_t vol_id)
{
    if (!session_ref)
        return nullptr;
    afp_volume_t *v = afp_volume_find_id(vol_id);
    return v && afp_refset_has(&v->open_sessions, *session_ref) ? v : nullptr;
}

// Searches all servers and can report the owner. The first match is the only one, because ids are
// not shared between servers.
afp_volume_t *afp_volume_by_id_all(uint16_t vol_id, afp_server_t **server_out)
{
    cur();
    for (afp_server_t *s : servers)
        if (s)
            for (afp_volume_t &v : s->volumes)
                if (v.used && v.vol_id == vol_id) {
                    if (server_out)
                        *server_out = s;
                    return &v;
                }
    return nullptr;
}

bool afp_volume_used(int i)
{
    return slot_at(i) != nullptr;
}

const char *afp_volume_name(int i)
{
    afp_volume_t *v = slot_at(i);
    return v ? v->name : nullptr;
}

const char *afp_volume_path(int i)
{
    afp_volume_t *v = slot_at(i);
    return v ? v->path : nullptr;
}

uint16_t afp_volume_id(int i)
{
    afp_volume_t *v = slot_at(i);
    return v ? v->vol_id : 0;
}

uint32_t afp_volume_open_forks(int i)
{
    afp_volume_t *v = slot_at(i);
    return v ? afp_volume_fork_count(v->vol_id) : 0;
}

// Counts the sessions that have the volume open; those that only have its desktop database open
// are in a separate set.
uint32_t afp_volume_sessions_using(int i)
{
    afp_volume_t *v = slot_at(i);
    return v ? v->open_sessions.count : 0;
}

uint32_t afp_volume_catalog_generation(int i)
{
    afp_volume_t *v = slot_at(i);
    return v ? afp_catalog_generation(v->catalog) : 0;
}

uint32_t afp_volume_cnid_count(int i)
{
    afp_volume_t *v = slot_at(i);
    return v ? afp_catalog_count(v->catalog) : 0;
}

void afp_volume_set_backup_date(afp_volume_t *vol)
{
    if (!vol)
        return;
    // The file is eight bytes: a four-byte tag, then the date as afp_put_u32 lays it out. The
    // reader checks the same tag and size, so both must change together.
    uint8_t bytes[8] = {'T', 'Q', 'V', '1'};
    afp_put_u32(bytes + 4, vol->backup_date);
    int dir = afp_side_fd(vol->side);
    // A missing folder handle and a failed write end alike, in a log line. The date in memory
    // remains set, but will not be there when the volume is next added.
    if (dir < 0 ||
        hostfs_write_file_atomic_at(dir, kVolumeFile, bytes, sizeof bytes, HOSTFS_OWN_CONTENT) != 0)
        log_printf(afp_cat(), 1, "AFP: cannot record the backup date of '%s'", vol->name);
}

void afp_volume_read_backup_date(afp_volume_t *vol)
{
    if (!vol)
        return;
    int dir = afp_side_fd(vol->side);
    int fd = dir >= 0 ? hostfs_open_regular_nofollow_at(dir, kVolumeFile, nullptr, nullptr) : -1;
    FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        // When fdopen fails the descriptor still belongs to this function. When it succeeds the
        // stream owns it, and fclose closes both.
        if (fd >= 0)
            close(fd);
        return;
    }
    uint8_t bytes[8];
    // A short file or a different tag leaves the date in memory unchanged.
    if (std::fread(bytes, 1, 8, f) == 8 && std::memcmp(bytes, "TQV1", 4) == 0)
        vol->backup_date = afp_get_u32(bytes + 4);
    std::fclose(f);
}

// ---- Statistics ----------------------------------------------------------------------

void afp_stats_count(uint8_t command_code, int32_t result)
{
    afp_server_t *s = cur();
    if (!s)
        return;
    s->stats.commands_served++;
    if (result != 0) {
        s->stats.errors++;
        // Only results from -5000 down to -5047 have their own counter: -5019 goes to index 19.
        // Other failures add to the total alone.
        if (result <= -5000 && result >= -5047)
            s->stats.errors_by_code[-5000 - result]++;
    } else {
        // The code is eight bits wide and the table has 256 entries, so no range check is needed.
        s->stats.ok_by_command[command_code]++;
    }
}

const afp_stats_t *afp_stats(void)
{
    afp_server_t *s = cur();
    if (!s)
        return nullptr;
    // This field is refreshed at each call, not kept up to date in between. The pointer leads to
    // the live record, so the other counts go on changing after the return.
    s->stats.open_forks = afp_open_fork_count();
    return &s->stats;
}

uint64_t afp_stats_ok_count(int code)
{
    afp_server_t *s = cur();
    return s && code >= 0 && code <= 255 ? s->stats.ok_by_command[code] : 0;
}

// Lists the error codes that have occurred, for a caller that counts n up from 0 until it gets -1.
int afp_stats_error_at(int n, int32_t *code_out, uint64_t *count_out)
{
    afp_server_t *s = cur();
    if (!s || n < 0)
        return -1;
    for (int i = 0; i < 48; i++) {
        if (!s->stats.errors_by_code[i])
            continue;
        // Only codes with a count use up a step of n. With counts just at indexes 0 and 19, n = 1
        // passes over the first and reports -5019.
        if (n-- == 0) {
            if (code_out)
                *code_out = -5000 - i;
            if (count_out)
                *count_out = s->stats.errors_by_code[i];
            return 0;
        }
    }
    return -1;
}

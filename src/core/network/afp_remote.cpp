#include "core/network/afp_remote.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/bgjob.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_names.h"
#include "core/network/afp_side.h"
#include "core/network/afp_volume.h"
#include "core/network/asp.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/hostfs.h"
#include "core/storage/util.h"
#include "host/host_bridge.h"

namespace {

// Must be a power of two: the probes wrap with capacity - 1 as a mask, and doubling keeps that
// true.
constexpr uint64_t kFirstCapacity = 64;
constexpr size_t kJobMessage = 256;
constexpr const char *kDirScheme = "dir://";

// A fixed pool, so a slot's address stays valid while a job holds it as its user pointer. A zero
// used field marks a free slot.
afp_remote_request_t requests[AFP_REMOTE_REQUESTS];
uint64_t unpack_limit = AFP_REMOTE_UNPACK_LIMIT;
uint32_t issued_count, failed_count;
// Zero is reserved: in a node's request_id it means that no request is running.
uint32_t next_request_id = 1;
// Set by afp_remote_ensure and kept until afp_remote_flags_clear, so they sum up all the nodes
// asked for in between.
bool flag_pending, flag_failed;

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

double now_ms()
{
    return scheduler_host_seconds() * 1000.0;
}

// Tells the two ways of answering apart: these URIs are served by a job here, any other by the
// provider that receives the event.
bool is_dir_uri(const char *uri)
{
    return uri && std::strncmp(uri, kDirScheme, std::strlen(kDirScheme)) == 0;
}

afp_remote_table_t *table_of(const afp_volume_t *vol)
{
    return vol ? static_cast<afp_remote_table_t *>(vol->remote) : nullptr;
}

void node_free(afp_remote_node_t *node)
{
    if (!node)
        return;
    std::free(node->path);
    std::free(node->uri);
    std::free(node->archive_name);
    std::free(node);
}

// Places a node without growing the table.
void table_put(afp_remote_node_t **slots, uint64_t capacity, afp_remote_node_t *node)
{
    // The search for a gap has no other end, so the table must have a free slot;
    // afp_remote_node_add sees to that by growing it early.
    uint64_t i = afp_remote_hash(node->path) & (capacity - 1);
    while (slots[i])
        i = (i + 1) & (capacity - 1);
    slots[i] = node;
}

// Only the slot array is replaced. The nodes stay where they are, so pointers to them survive
// growth, and a failed allocation leaves the old table as it was.
bool table_grow(afp_remote_table_t *table)
{
    uint64_t capacity = table->capacity ? table->capacity * 2 : kFirstCapacity;
    auto **slots = static_cast<afp_remote_node_t **>(std::calloc(capacity, sizeof(void *)));
    if (!slots)
        return false;
    for (uint64_t i = 0; i < table->capacity; i++)
        if (table->slots[i])
            table_put(slots, capacity, table->slots[i]);
    std::free(table->slots);
    table->slots = slots;
    table->capacity = capacity;
    return true;
}

afp_remote_table_t *table_create(void)
{
    auto *table = static_cast<afp_remote_table_t *>(std::calloc(1, sizeof(afp_remote_table_t)));
    // The zero from calloc would be a valid descriptor, and freeing the table would then close
    // descriptor 0.
    if (table)
        table->dir = -1;
    if (table && !table_grow(table)) {
        std::free(table);
        return nullptr;
    }
    return table;
}

// The used test matters as much as the descriptor's: a slot never filled still has dir 0 from
// static storage, which must not be closed. Call discard first when files may remain, since it
// needs the descriptor closed here.
void slot_clear(afp_remote_request_t *r)
{
    if (r->used && r->dir >= 0)
        close(r->dir);
    std::memset(r, 0, sizeof *r);
    r->dir = -1;
}

// A missing file is the usual case, so the result of the removal is ignored.
void remove_named(int dir, const afp_remote_request_t *r, const char *prefix)
{
    char name[32];
    if (dir >= 0 && afp_remote_request_name(r, prefix, name, sizeof name))
        unlinkat(dir, name, 0);
}

// Whatever the request left in the cache folder it holds, which is the
// server's own even when the side folder's name leads elsewhere by now.
void discard(const afp_remote_request_t *r)
{
    remove_named(r->dir, r, "req-");
    remove_named(r->dir, r, "._req-");
    char name[32];
    // unpack_dir is filled only once unpacking starts, so other requests skip the tree removal.
    if (r->unpack_dir[0] && r->dir >= 0 && afp_remote_request_name(r, "unpack-", name, sizeof name))
        hostfs_remove_tree_at(r->dir, name);
}

// Leaves an empty file, named after the path's hash, that records the node's contents as fetched.
// A marker that already exists is simply opened and counts as success; a link in its place is not
// followed.
bool touch_marker(afp_volume_t *vol, const afp_remote_node_t *node)
{
    char marker[64];
    int dir = afp_remote_cache_dir(vol);
    if (dir < 0 || !afp_remote_cache_name('D', node->path, "", marker, sizeof marker))
        return false;
    // The remote volume's cache, as open as the side folder it lies in.
    int fd = hostfs_create_new_at(dir, marker, 0666, O_WRONLY);
    if (fd == -EEXIST)
        fd = openat(dir, marker, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 && close(fd) == 0;
}

// A regular file (no link) of that name in dir.
bool regular_at(int dir, const char *name)
{
    struct stat st;
    return dir >= 0 && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Both strings are escaped because they go inside JSON quotes. An archive is announced as a plain
// "fetch", since its unpacking happens here afterwards. If memory runs out nothing is posted, and
// the node waits until afp_remote_ensure gives it up.
void post_request(const afp_remote_request_t *r)
{
    char *uri = util_json_escape_dup(r->uri);
    char *dest = util_json_escape_dup(r->dest);
    char *text = uri && dest
                     ? util_asprintf("{\"event\":\"afp_remote_request\",\"id\":%u,"
                                     "\"op\":\"%s\",\"uri\":\"%s\",\"dest\":\"%s\"}",
                                     r->id, r->op == AFP_REMOTE_LIST ? "list" : "fetch", uri, dest)
                     : nullptr;
    if (text)
        host_event_post(2, text);
    std::free(text);
    std::free(uri);
    std::free(dest);
}

// The two jobs' completions as the job queue delivers them.
void dir_job_done(bool success, const char *error, void *user, const char *result, double)
{
    afp_remote_dir_done(success, success ? result : error,
                        static_cast<afp_remote_request_t *>(user));
}

void unpack_job_done(bool success, const char *error, void *user, const char *result, double)
{
    afp_remote_unpack_done(success, success ? result : error,
                           static_cast<afp_remote_request_t *>(user));
}

// Hands a job to the queue, or runs it here when the queue takes none.
void run_job(bgjob_fn fn, afp_remote_request_t *r,
             void (*done)(bool, const char *, afp_remote_request_t *),
             bgjob_complete_fn queued_done)
{
    if (bgjob_submit(fn, r, queued_done, r) != 0)
        return;
    char message[kJobMessage] = "";
    bgjob_task_t task = {fn, r, nullptr, nullptr, nullptr, nullptr, nullptr};
    int rc = bgjob_run_inline(&task, message, sizeof message);
    // The completion runs before run_job returns, so the slot may be cleared by then and the node
    // settled. Callers must not use the request afterwards.
    done(rc == 0, message, r);
}

// A free slot filled for the node, or NULL (all in use, or the node failed).
afp_remote_request_t *issue(afp_volume_t *vol, afp_remote_node_t *node)
{
    afp_remote_request_t *r = nullptr;
    for (afp_remote_request_t &slot : requests)
        if (!slot.used) {
            r = &slot;
            break;
        }
    // The node is left unchanged here, so a later afp_remote_ensure tries again once a slot is
    // free.
    if (!r)
        return nullptr;
    slot_clear(r);
    r->used = 1;
    r->id = next_request_id;
    // Wraps past zero: after 4294967295 comes 1.
    next_request_id = next_request_id == 0xFFFFFFFFu ? 1 : next_request_id + 1;
    r->op = node->kind == 'd'   ? AFP_REMOTE_LIST
            : node->kind == 'f' ? AFP_REMOTE_FETCH
                                : AFP_REMOTE_FETCH_UNPACK;
    r->vol_id = vol->vol_id;
    std::snprintf(r->node_path, sizeof r->node_path, "%s", node->path);
    std::snprintf(r->uri, sizeof r->uri, "%s", node->uri);
    // The slot holds the cache folder itself: its jobs and its end reach the
    // request's files there, whatever the side folder's name leads to then.
    int cache = afp_remote_cache_dir(vol);
    // The duplicate belongs to the slot and outlives the volume's own descriptor, so a request can
    // still clean up after the volume's table is freed.
    r->dir = cache >= 0 ? fcntl(cache, F_DUPFD_CLOEXEC, 0) : -1;
    if (r->dir < 0) {
        slot_clear(r);
        afp_remote_node_fail(node, "cannot reach the cache");
        return nullptr;
    }
    char remote[AFP_HOST_PATH_MAX];
    // Stays -1 when the side folder has no path, so that case and a truncated destination share
    // one failure branch.
    int n = -1;
    if (afp_side_path(vol->side, "remote", remote, sizeof remote))
        n = std::snprintf(r->dest, sizeof r->dest, "%s/req-%u", remote, r->id);
    if (n < 0 || size_t(n) >= sizeof r->dest) {
        slot_clear(r);
        afp_remote_node_fail(node, "cache path too long");
        return nullptr;
    }
    // A stale file (or companion) of an earlier run with the same ID would
    // pass for this request's answer.
    discard(r);
    // Set before any job runs: an inline completion compares request_id with the slot's ID and
    // would otherwise drop the answer as stale.
    node->state = AFP_REMOTE_WAITING;
    node->request_id = r->id;
    node->request_time = now_ms();
    issued_count++;
    log_printf(afp_cat(), 3, "AFP remote: request %u: %s %s", r->id,
               r->op == AFP_REMOTE_LIST ? "list" : "fetch", r->uri);
    return r;
}

// Where a node's contents go in the cache folder.
bool node_host(afp_volume_t *vol, const afp_remote_node_t *node, char *out, size_t size)
{
    return afp_host_path(vol, node->path, out, size);
}

// The data file decides success: if it is missing, is not a regular file or cannot be renamed to
// its host path, the node fails. The companion is optional, so the result of its move is ignored.
// The node becomes present only after everything is in place.
void finish_fetch(afp_volume_t *vol, int dir, afp_remote_node_t *node, afp_remote_request_t *r)
{
    char host[AFP_HOST_PATH_MAX];
    if (!node_host(vol, node, host, sizeof host) ||
        !afp_remote_move_out(dir, r, "req-", AT_FDCWD, host)) {
        afp_remote_node_fail(node, "cannot put the file in place");
        return;
    }
    // The provider may give the file's Finder info and resource fork in a
    // companion beside the destination.
    char to[AFP_HOST_PATH_MAX];
    if (afp_appledouble_path(host, to, sizeof to))
        afp_remote_move_out(dir, r, "._req-", AT_FDCWD, to);
    afp_remote_set_mtime(host, node->mtime);
    touch_marker(vol, node);
    node->state = AFP_REMOTE_PRESENT;
    node->request_id = 0;
    afp_volume_touch(vol);
}

// True when the request goes on (the unpacking was handed over).
bool finish_unpack_start(afp_remote_node_t *node, afp_remote_request_t *r)
{
    char name[32];
    // A non-empty unpack_dir makes discard remove the tree later, so it is emptied again when the
    // path does not fit.
    if (!afp_remote_request_name(r, "unpack-", name, sizeof name) ||
        !afp_remote_held_path(r->dir, name, r->unpack_dir, sizeof r->unpack_dir)) {
        r->unpack_dir[0] = 0;
        afp_remote_node_fail(node, "cache path too long");
        return false;
    }
    // Clears what an earlier run may have left under the same ID, so old files do not mix with the
    // new contents.
    hostfs_remove_tree_at(r->dir, name);
    // Changed before the job starts: the next afp_remote_finish then takes the branch that places
    // the contents, the provider can no longer complete this ID, and the answer timeout leaves it
    // alone.
    r->op = AFP_REMOTE_UNPACKING;
    run_job(afp_remote_unpack, r, afp_remote_unpack_done, unpack_job_done);
    return true;
}

// The server of that name, or NULL with the message; the message is
// cleared first.
afp_server_t *named_server(const char *server, char *msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    afp_server_t *s = afp_server_at(afp_server_lookup(server));
    if (!s)
        afp_volume_error(msg, msg_size, "no server named '%s'", server ? server : "");
    return s;
}

}  // namespace

// Takes a request's file out of the cache folder under a new name, replacing a file already there.
// It returns false when the file is absent or is a link or folder. Being a rename, it needs both
// places on the same file system.
bool afp_remote_move_out(int dir, const afp_remote_request_t *r, const char *prefix, int to_dir,
                         const char *to)
{
    char name[32];
    return afp_remote_request_name(r, prefix, name, sizeof name) && regular_at(dir, name) &&
           renameat(dir, name, to_dir, to) == 0;
}

// ---- Table -------------------------------------------------------------------------

uint64_t afp_remote_hash(const char *path)
{
    // The result also names the listings and markers on disk, so a change to this function makes
    // an existing cache unfindable. NULL hashes like the empty path.
    uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path ? path : ""); *p;
         p++) {
        h ^= *p;
        h *= 0x100000001b3ull;
    }
    return h;
}

afp_remote_node_t *afp_remote_lookup(afp_remote_table_t *table, const char *path)
{
    if (!table || !table->capacity || !path)
        return nullptr;
    uint64_t mask = table->capacity - 1;
    for (uint64_t i = afp_remote_hash(path) & mask, n = 0; n < table->capacity;
         i = (i + 1) & mask, n++) {
        afp_remote_node_t *node = table->slots[i];
        // An empty slot ends the search because nodes are never taken out one by one; removing a
        // single node would cut the probe chains of others.
        if (!node)
            return nullptr;
        if (std::strcmp(node->path, path) == 0)
            return node;
    }
    return nullptr;
}

// Copies both strings. It does not notice a path that is already in the table, so look it up
// first.
afp_remote_node_t *afp_remote_node_add(afp_remote_table_t *table, const char *path, const char *uri,
                                       uint8_t kind)
{
    if (!table || !path || !uri)
        return nullptr;
    // Keeps the table under half full. With 64 slots, the 31st node gives 31 * 2 + 2 = 64 and
    // fits; the 32nd gives 66 and doubles the table to 128 first.
    if ((table->count + 1) * 2 + 2 > table->capacity && !table_grow(table))
        return nullptr;
    auto *node = static_cast<afp_remote_node_t *>(std::calloc(1, sizeof(afp_remote_node_t)));
    if (!node)
        return nullptr;
    node->path = util_strdup(path);
    node->uri = util_strdup(uri);
    node->kind = kind;
    if (!node->path || !node->uri) {
        node_free(node);
        return nullptr;
    }
    table_put(table->slots, table->capacity, node);
    table->count++;
    return node;
}

// Requests still running are left alone. They hold their own descriptor and find their node by
// path, so on finishing they meet no node and are discarded. Clearing vol->remote makes a second
// call harmless.
void afp_remote_table_free(afp_volume_t *vol)
{
    afp_remote_table_t *table = table_of(vol);
    if (!table)
        return;
    for (uint64_t i = 0; i < table->capacity; i++)
        node_free(table->slots[i]);
    if (table->dir >= 0)
        close(table->dir);
    std::free(table->slots);
    std::free(table);
    vol->remote = nullptr;
}

// The descriptor is lent, so the caller must not close it. It is withheld when the volume's side
// folder can no longer be reached, even though the cache folder is still open.
int afp_remote_cache_dir(afp_volume_t *vol)
{
    afp_remote_table_t *table = table_of(vol);
    if (!table || table->dir < 0 || afp_side_fd(vol->side) < 0)
        return -1;
    return table->dir;
}

bool afp_remote_cache_name(char letter, const char *path, const char *suffix, char *out,
                           size_t out_size)
{
    if (!out)
        return false;
    // The letter keeps a node's files apart: the root's listing, with letter L, the empty path and
    // suffix .tsv, becomes Lcbf29ce484222325.tsv. A name that does not fit returns false rather
    // than being used cut short.
    int n = std::snprintf(out, out_size, "%c%016lx%s", letter,
                          static_cast<unsigned long>(afp_remote_hash(path)), suffix ? suffix : "");
    return n >= 0 && size_t(n) < out_size;
}

bool afp_remote_request_name(const afp_remote_request_t *r, const char *prefix, char *out,
                             size_t out_size)
{
    if (!r || !prefix || !out)
        return false;
    // Prefix and ID make the name, as in req-7. The longest used here, unpack-4294967295, has 17
    // characters and fits the callers' 32-byte buffers.
    int n = std::snprintf(out, out_size, "%s%u", prefix, r->id);
    return n >= 0 && size_t(n) < out_size;
}

bool afp_remote_held_path(int dir, const char *name, char *out, size_t out_size)
{
    if (dir < 0 || !name || !out)
        return false;
    // The process's own entry for the descriptor leads to the folder it
    // holds, not to whatever now carries the folder's old name.
    int n = std::snprintf(out, out_size, "/proc/self/fd/%d/%s", dir, name);
    return n >= 0 && size_t(n) < out_size;
}

// Looks beyond the nodes in memory by reading listings kept on disk, from the top down. For "a/b"
// with only the root known, it recurses to the root, reads the root's listing to learn "a", then
// the listing of "a" to learn "a/b". It starts no request. The empty path ends the recursion.
afp_remote_node_t *afp_remote_find(afp_volume_t *vol, const char *path)
{
    afp_remote_table_t *table = table_of(vol);
    if (!table || !path)
        return nullptr;
    afp_remote_node_t *node = afp_remote_lookup(table, path);
    if (node || !*path)
        return node;
    char parent_path[AFP_REL_PATH_MAX];
    afp_path_dirname(path, parent_path, sizeof parent_path);
    afp_remote_node_t *parent = afp_remote_find(vol, parent_path);
    char listing[64];
    // A parent already present has had its listing read, so a child missing from it does not exist
    // and reading again is pointless.
    if (!parent || parent->kind != 'd' || parent->state == AFP_REMOTE_PRESENT ||
        !afp_remote_cache_name('L', parent->path, ".tsv", listing, sizeof listing) ||
        !regular_at(afp_remote_cache_dir(vol), listing))
        return nullptr;
    afp_remote_read_listing(vol, parent, listing);
    return afp_remote_lookup(table, path);
}

// ---- Requests ----------------------------------------------------------------------

afp_remote_request_t *afp_remote_request_by_id(uint32_t id)
{
    if (id == 0)
        return nullptr;
    for (afp_remote_request_t &r : requests)
        if (r.used && r.id == id)
            return &r;
    return nullptr;
}

// Clearing request_id makes a late answer fail the ID comparison in afp_remote_finish, so it is
// thrown away. The failed state stays until afp_remote_ensure reports it.
void afp_remote_node_fail(afp_remote_node_t *node, const char *message)
{
    if (!node)
        return;
    node->state = AFP_REMOTE_FAILED;
    node->request_id = 0;
    std::snprintf(node->message, sizeof node->message, "%s",
                  message && *message ? message : "failed");
    failed_count++;
    log_printf(afp_cat(), 1, "AFP remote: '%s' failed: %s", *node->path ? node->path : "<root>",
               node->message);
}

void afp_remote_set_mtime(const char *host_path, int64_t mtime)
{
    // A time of zero or less counts as unknown and leaves the file's own time. Otherwise access
    // and modification time are both set.
    if (!host_path || mtime <= 0)
        return;
    struct timeval times[2] = {};
    times[0].tv_sec = times[1].tv_sec = time_t(mtime);
    utimes(host_path, times);
}

// True means the caller may go on. False means the contents are not there, with one of the flags
// saying why. The steps run in order: give up an overdue request, start a new one if needed, then
// judge the state that results.
bool afp_remote_ensure(afp_volume_t *vol, afp_remote_node_t *node)
{
    if (!vol || !node)
        return true;
    // The timeout is checked only when somebody asks for the node again; no timer runs. A node
    // whose request slot no longer exists is failed the same way.
    if (node->state == AFP_REMOTE_WAITING && now_ms() - node->request_time > AFP_REMOTE_ANSWER_MS) {
        afp_remote_request_t *r = afp_remote_request_by_id(node->request_id);
        // The engine's own jobs always answer; only a provider can fall silent.
        if (!r || (!is_dir_uri(r->uri) && r->op != AFP_REMOTE_UNPACKING)) {
            if (r)
                slot_clear(r);
            afp_remote_node_fail(node, "no answer");
        }
    }
    if (node->state == AFP_REMOTE_NOT_FETCHED) {
        char listing[64];
        // A listing kept from earlier answers at once, without using a request slot.
        if (node->kind == 'd' &&
            afp_remote_cache_name('L', node->path, ".tsv", listing, sizeof listing) &&
            regular_at(afp_remote_cache_dir(vol), listing)) {
            afp_remote_read_listing(vol, node, listing);
            return true;
        }
        if (afp_remote_request_t *r = issue(vol, node)) {
            if (!is_dir_uri(r->uri))
                post_request(r);
            else
                run_job(afp_remote_dir_listing, r, afp_remote_dir_done, dir_job_done);
        }
    }
    // The state is read afresh, because an inline job may have settled the node already and issue
    // may have failed it.
    switch (node->state) {
    case AFP_REMOTE_PRESENT:
        return true;
    case AFP_REMOTE_FAILED:
        flag_failed = true;
        // A failure is reported once; the next call starts a new request.
        node->state = AFP_REMOTE_NOT_FETCHED;
        return false;
    default:  // waiting, or no slot was free
        flag_pending = true;
        return false;
    }
}

void afp_remote_finish(afp_remote_request_t *r, int status, const char *message)
{
    if (!r || !r->used)
        return;
    // Volume and node are looked up anew instead of being held by the slot, since the volume may
    // have been removed in the meantime. An ID that differs means the node has given this request
    // up, so its answer is dropped.
    afp_volume_t *vol = afp_volume_by_id_all(r->vol_id, nullptr);
    afp_remote_node_t *node = afp_remote_lookup(table_of(vol), r->node_path);
    if (!node || node->request_id != r->id) {
        discard(r);
        slot_clear(r);
        return;
    }
    // Nothing is taken from a side folder that is no longer the volume's.
    int dir = status == 0 ? afp_remote_cache_dir(vol) : -1;
    if (status != 0) {
        afp_remote_node_fail(node, message && *message ? message : "the request failed");
    } else if (dir < 0) {
        afp_remote_node_fail(node, "cannot reach the cache");
    } else {
        switch (r->op) {
        case AFP_REMOTE_LIST: {
            char listing[64];
            if (!afp_remote_cache_name('L', node->path, ".tsv", listing, sizeof listing) ||
                !afp_remote_move_out(dir, r, "req-", dir, listing))
                afp_remote_node_fail(node, "cannot keep the listing");
            else
                afp_remote_read_listing(vol, node, listing);
            break;
        }
        case AFP_REMOTE_FETCH:
            finish_fetch(vol, dir, node, r);
            break;
        case AFP_REMOTE_FETCH_UNPACK:
            if (finish_unpack_start(node, r))
                return;
            break;
        default:
            // Reached by a request whose operation is unpacking, when the contents are ready to be
            // moved out of its temporary folder.
            afp_remote_place_contents(vol, node, r);
            touch_marker(vol, node);
            node->state = AFP_REMOTE_PRESENT;
            node->request_id = 0;
            afp_volume_touch(vol);
            break;
        }
    }
    // Catches a branch that left the node unsettled, such as a listing that could not be read;
    // otherwise it would keep waiting for a request that is over.
    if (node->state == AFP_REMOTE_WAITING && node->request_id == r->id)
        afp_remote_node_fail(node, nullptr);
    // The order matters: discard works through the slot's descriptor, which slot_clear closes.
    // Deferred work runs last, so it sees the settled node and the free slot.
    discard(r);
    slot_clear(r);
    asp_run_deferred();
}

// ---- Flags -------------------------------------------------------------------------

void afp_remote_flags_clear(void)
{
    // Call this before a group of afp_remote_ensure calls, or the flags will still speak for
    // earlier ones.
    flag_pending = flag_failed = false;
}

bool afp_remote_pending(void)
{
    return flag_pending;
}

bool afp_remote_failed_only(void)
{
    // Waiting outranks failure: while one node is still on its way, a failure of another is not
    // reported here.
    return flag_failed && !flag_pending;
}

// ---- The path walk -----------------------------------------------------------------

bool afp_remote_ensure_dir(afp_volume_t *vol, const char *rel)
{
    afp_remote_node_t *node = afp_remote_find(vol, rel ? rel : "");
    // A path without a node passes, so volumes with no table are unaffected. Kinds other than 'f'
    // count as folders, including archives that are unpacked on arrival.
    return !node || node->kind == 'f' || afp_remote_ensure(vol, node);
}

bool afp_remote_ensure_file(afp_volume_t *vol, const char *rel)
{
    afp_remote_node_t *node = afp_remote_find(vol, rel ? rel : "");
    return !node || node->kind != 'f' || afp_remote_ensure(vol, node);
}

bool afp_remote_unlisted(afp_volume_t *vol, const char *rel)
{
    afp_remote_node_t *node = afp_remote_find(vol, rel ? rel : "");
    return node && node->kind != 'f' && node->state != AFP_REMOTE_PRESENT;
}

void afp_remote_stat_fix(afp_volume_t *vol, const char *rel, struct stat *st)
{
    if (!st || !S_ISREG(st->st_mode) || !table_of(vol))
        return;
    afp_remote_node_t *node = afp_remote_find(vol, rel ? rel : "");
    // Until the file is fetched, its size comes from the node; once it is present, the host's own
    // size stands.
    if (node && node->kind == 'f' && node->state != AFP_REMOTE_PRESENT)
        st->st_size = off_t(node->size);
}

// ---- The object tree's operations ----------------------------------------------

int afp_remote_add_volume(const char *server, const char *name, const char *uri, const char *cache,
                          char *msg, size_t msg_size)
{
    afp_server_t *s = named_server(server, msg, msg_size);
    if (!s)
        return -1;
    if (!uri || !*uri) {
        afp_volume_error(msg, msg_size, "a remote volume needs a URI");
        return -1;
    }
    if (!cache || !*cache || hostfs_mkdir_p(cache) != 0) {
        afp_volume_error(msg, msg_size, "cannot create the cache folder '%s'", cache ? cache : "");
        return -1;
    }
    // The volume calls below work on the selected server, so the previous one is put back before
    // returning, on failure too.
    afp_server_t *previous = afp_server_select(s);
    int slot = afp_volume_add(name, cache, msg, msg_size);
    afp_volume_t *vol = slot >= 0 ? afp_volume_by_name(name) : nullptr;
    if (vol) {
        vol->read_only = 1;
        afp_remote_table_t *table = table_create();
        vol->remote = table;
        int side = afp_side_fd(vol->side);
        // An existing folder is accepted so that the cache of an earlier run can be used again. A
        // link under that name makes the open fail.
        if (table && side >= 0 && (mkdirat(side, "remote", 0777) == 0 || errno == EEXIST))
            table->dir = openat(side, "remote", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (!table || !afp_remote_node_add(table, "", uri, 'd') || table->dir < 0) {
            // Removal gets no message buffer, so the error that follows is the one the caller
            // reads.
            afp_volume_remove(name, nullptr, 0);
            afp_volume_error(msg, msg_size, "cannot set up the cache under '%s'", cache);
            slot = -1;
        } else {
            log_printf(afp_cat(), 1, "AFP: remote volume '%s' on '%s' -> %s (cache %s)", name,
                       server, uri, cache);
        }
    }
    afp_server_select(previous);
    return slot;
}

int afp_remote_remove_volume(const char *server, const char *name, char *msg, size_t msg_size)
{
    afp_server_t *s = named_server(server, msg, msg_size);
    if (!s)
        return -1;
    afp_server_t *previous = afp_server_select(s);
    int rc = afp_volume_remove(name, msg, msg_size);
    afp_server_select(previous);
    return rc;
}

bool afp_remote_volume_at(int server_index, int slot, const char **name_out, const char **uri_out,
                          const char **cache_out)
{
    afp_server_t *s = afp_server_at(server_index);
    if (!s || slot < 0 || slot >= AFP_VOLUME_SLOTS || !s->volumes[slot].used)
        return false;
    afp_volume_t *vol = &s->volumes[slot];
    // A volume without a table has no root node and is reported with an empty URI. The strings
    // handed out belong to the volume and its node, not to the caller.
    afp_remote_node_t *root = afp_remote_lookup(table_of(vol), "");
    if (name_out)
        *name_out = vol->name;
    if (uri_out)
        *uri_out = root ? root->uri : "";
    if (cache_out)
        *cache_out = vol->path;
    return true;
}

bool afp_remote_request_at(int n, uint32_t *id_out, const char **op_out, const char **uri_out,
                           const char **dest_out)
{
    for (const afp_remote_request_t &r : requests) {
        if (!r.used || r.op == AFP_REMOTE_UNPACKING || is_dir_uri(r.uri) || n-- > 0)
            continue;
        if (id_out)
            *id_out = r.id;
        if (op_out)
            *op_out = r.op == AFP_REMOTE_LIST ? "list" : "fetch";
        if (uri_out)
            *uri_out = r.uri;
        if (dest_out)
            *dest_out = r.dest;
        return true;
    }
    return false;
}

int afp_remote_complete(uint32_t id, int status, const char *message)
{
    afp_remote_request_t *r = afp_remote_request_by_id(id);
    // Only requests handed to the provider can be completed from outside; the jobs here report
    // through their own completions. A return of 0 means the answer was accepted, not that the
    // node succeeded.
    if (!r || r->op == AFP_REMOTE_UNPACKING || is_dir_uri(r->uri))
        return -1;
    afp_remote_finish(r, status, message);
    return 0;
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
    return issued_count;
}

uint32_t afp_remote_failed(void)
{
    // Counts failed nodes, not failed requests, so it can exceed the issued count: a node that
    // fails while its slot is being prepared is counted here but not there.
    return failed_count;
}

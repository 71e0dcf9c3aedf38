// Machine checkpoints: whole-machine save and restore, quick checkpoints,
// the machine checkpoint directory and its manifest.
#include "machines/runtime/machine_checkpoint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/bgjob.h"
#include "core/checkpoint.h"
#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/event.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/object/json.h"
#include "core/object/log.h"
#include "core/object/number_text.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/image.h"
#include "core/storage/run_lock.h"
#include "core/storage/storage.h"
#include "core/storage/util.h"
#include "core/system.h"
#include "host/host_config.h"
#include "host/host_refresh.h"
#include "host/platform.h"
#include "machines/runtime/checkpoint_images.h"

namespace {

constexpr size_t kQuickPathSize = 512;
constexpr double kThrottleMs = 750.0;
constexpr size_t kEventTextSize = 256;
constexpr const char *kStateFile = "state.checkpoint";
constexpr const char *kManifestFile = "manifest.json";

// The machine checkpoint directory, chosen once per process.
struct machine_dir_t {
    std::string root = "/opfs/checkpoints";
    std::string machine_id;  // empty until checkpoint_machine_set chose one
    std::string created;
    std::string path;  // empty while none is chosen
    int fd = -1;       // the folder at path as it was checked, held for the process
};
machine_dir_t machine_dir;

// Quick checkpoint bookkeeping for the throttle and the completion report.
struct quick_state_t {
    double last_success_ms;  // 0 before the first
    bool verbose;
    char path[kQuickPathSize];
    uint64_t failures;
    uint64_t write_failures;
    bool commit_failed;  // the last file was written, its disks not committed
};
quick_state_t quick;

const machine_model_t *(*model_lookup)(const char *id) = machine_model_find;

log_category_t *ckpt_cat(void)
{
    static log_category_t *cat = log_category_get("ckpt");
    return cat;
}

log_category_t *system_cat(void)
{
    static log_category_t *cat = log_category_get("system");
    return cat;
}

double now_ms(void)
{
    return scheduler_host_seconds() * 1000.0;
}

// "%s/<name>" of the machine directory in a buffer of size; false when it
// does not fit or no directory is chosen.
bool dir_file(char *out, size_t size, const char *name)
{
    if (machine_dir.path.empty())
        return false;
    int n = std::snprintf(out, size, "%s/%s", machine_dir.path.c_str(), name);
    return n >= 0 && (size_t)n < size;
}

// Whether the directory's name still leads to the folder that was checked
// when it was chosen, so that what is kept or read there by name is in no
// folder put in its place since.
bool dir_intact(void)
{
    struct stat named = {}, held = {};
    return machine_dir.fd >= 0 && stat(machine_dir.path.c_str(), &named) == 0 &&
           fstat(machine_dir.fd, &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

std::string escaped(const char *text)
{
    textbuf_t tb = {};
    json_escape(&tb, text ? text : "", text ? std::strlen(text) : 0);
    std::string out = tb.buf && !tb.failed ? tb.buf : "";
    textbuf_free(&tb);
    return out;
}

struct machine_block_t {
    char model[40];
    uint32_t ram_kb;
};
static_assert(sizeof(machine_block_t) == 44, "the machine part is one 44-byte block");

bool ram_offered(const machine_model_t *model, uint32_t kb)
{
    for (const uint32_t *c = model->ram_choices; c && *c; c++)
        if (*c == kb)
            return true;
    return false;
}

// Takes the machine folder open as fd for this run: two runs of one machine
// would each write the one state file and remove the other's. The lock lasts
// as long as the folder's descriptor, the process; a file system without
// locks leaves the folder unlocked. False, with why, while another run has it.
bool folder_taken(int fd, const std::string &path, std::string *why)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK) {
        log_printf(ckpt_cat(), 1, "cannot lock the machine folder %s (%s); not locked",
                   path.c_str(), std::strerror(errno));
        return true;
    }
    struct stat st = {};
    fstat(fd, &st);
    *why = run_lock_refusal("the machine folder " + path, st, "one machine has one run");
    return false;
}

bool is_clear_candidate(const char *name)
{
    if (name[0] == '.')
        return false;
    auto ends = [name](const char *tail) { return util_str_ends_with(name, tail); };
    return std::strcmp(name, kStateFile) == 0 || ends(".tmp") || ends(".checkpoint") ||
           ends(".delta") || ends(".journal") || std::strstr(name, ".complete") ||
           std::strstr(name, ".pending");
}

// The files the current machine's images still use (as device and inode).
std::vector<std::pair<dev_t, ino_t>> files_in_use(void)
{
    std::vector<std::pair<dev_t, ino_t>> used;
    config_t *m = system_config_peek();
    for (int i = 0; i < config_image_count(m); i++) {
        image_t *image = config_image_at(m, i);
        for (const char *f : {image_delta_file(image), image_journal_file(image)}) {
            struct stat st = {};
            if (f && stat(f, &st) == 0)
                used.emplace_back(st.st_dev, st.st_ino);
        }
    }
    return used;
}

// A disk whose file's time holds whole seconds (exFAT, FAT) cannot show a
// change made within its second, so its quick checkpoint restores only when
// taken after that second (as the restore checks). FAT keeps its times in
// two-second steps, rounded down to an even second, so the second passed
// is the current one rounded down to even: a time not before it is waited
// out, at most two seconds; one ahead of the clock would never restore:
// false, with why. A clock set back during the wait would make it last as
// long as it was set back: the wait is bounded on the monotonic clock, and
// past the bound the checkpoint is not taken either.
bool whole_seconds_passed(const config_t *m, std::string *why)
{
    constexpr int64_t kWaitBoundSeconds = 3;
    struct timespec began = {};
    image_monotonic_now(&began);
    for (int i = 0; i < config_image_count(m); i++) {
        const image_t *image = config_image_at(m, i);
        const image_modified_t modified = image_modified(image);
        if (!image || !modified.known || modified.nanoseconds != 0)
            continue;
        struct timespec now = {};
        image_clock_now(&now);
        if (modified.seconds > int64_t(now.tv_sec)) {
            *why = std::string(image_path(image)) + " was last changed at " +
                   std::to_string(modified.seconds) + ", after the host's clock (" +
                   std::to_string(int64_t(now.tv_sec)) +
                   "), and its time holds whole seconds: a quick checkpoint could never tell a "
                   "change since from a change made in that second; save a checkpoint to a file";
            return false;
        }
        while (modified.seconds >= image_even_second(int64_t(now.tv_sec))) {
            struct timespec waited = {};
            image_monotonic_now(&waited);
            const int64_t waited_ns =
                (int64_t(waited.tv_sec) - int64_t(began.tv_sec)) * 1000000000 +
                (waited.tv_nsec - began.tv_nsec);
            if (waited_ns > kWaitBoundSeconds * 1000000000) {
                *why = std::string(image_path(image)) + " was last changed at " +
                       std::to_string(modified.seconds) +
                       " and its time holds whole seconds: a quick checkpoint waits for the "
                       "host's clock to pass that second, and after " +
                       std::to_string(kWaitBoundSeconds) + " seconds the clock reads " +
                       std::to_string(int64_t(now.tv_sec)) +
                       " (it was set back); save a checkpoint to a file";
                return false;
            }
            struct timespec rest = {0, std::min(999999999L, 1000000000L - long(now.tv_nsec))};
            nanosleep(&rest, nullptr);
            image_clock_now(&now);
        }
    }
    return true;
}

}  // namespace

// ---- Saving -------------------------------------------------------------------

int system_checkpoint(const char *path, int full)
{
    double start = now_ms();
    config_t *m = system_config();
    if (!m) {
        log_printf(ckpt_cat(), 0, "Error: no emulator instance to checkpoint");
        return -2;
    }
    checkpoint_t *stream =
        path && *path ? ckpt_open_write(path, full ? 1 : 0, checkpoint_images_mode(m)) : nullptr;
    if (!stream) {
        log_printf(ckpt_cat(), 0, "Error: failed to open checkpoint file for writing: %s",
                   path ? path : "");
        return -5;
    }
    quick.commit_failed = false;
    machine_parts_save(&m->parts, stream);
    bool written = !ckpt_failed(stream);
    bool stopped = ckpt_stopped(stream);
    // The disks commit once the checkpoint's file is in place: a file
    // checkpoint's as it closes, a quick one's as its write completes
    // (system_checkpoint_done); a checkpoint that was not written leaves
    // them at the one before it. A file checkpoint holds its disks whole, so
    // one whose disks cannot commit is still the checkpoint it saved.
    bool closed = ckpt_close(stream);
    if (!ckpt_quick_pending())
        storage_snapshots_done(full && written && closed);
    if (!written) {
        // A stop the user asked for is said once, by the line.
        if (!stopped)
            log_printf(ckpt_cat(), 0, "Error: failed to write checkpoint");
        return -5;
    }
    if (!closed) {
        log_printf(ckpt_cat(), 0, "Error: failed to finish checkpoint %s", path);
        return -5;
    }
    if (quick.commit_failed) {
        log_printf(ckpt_cat(), 0, "Error: the disks could not be committed to checkpoint %s", path);
        return -5;
    }
    log_printf(ckpt_cat(), 1, "Checkpoint saved to %s (%s ms)", path,
               number_fixed(now_ms() - start, 2).text);
    return 0;
}

int system_quick_checkpoint(const char *reason, bool verbose, bool throttle)
{
    config_t *m = system_config();  // also ends the construction mute
    scheduler_t *s = m ? m->scheduler : nullptr;
    if (!s) {
        if (verbose)
            system_printf("[checkpoint] no machine, nothing to save\n");
        return 0;
    }
    if (!scheduler_is_running(s) && scheduler_instr_count(s) == 0)
        return 0;  // nothing happened since boot
    if (machine_dir.path.empty()) {
        if (verbose)
            system_printf("[checkpoint] no machine directory set, skipping quick checkpoint\n");
        return 0;
    }
    double now = now_ms();
    if (throttle && quick.last_success_ms > 0 && quick.last_success_ms <= now &&
        now - quick.last_success_ms < kThrottleMs)
        return 0;

    char final_path[kQuickPathSize];
    if (!dir_file(final_path, sizeof final_path, kStateFile))
        return -34;
    if (!dir_intact())
        return -2;

    scheduler_end_slice(s);
    if (ckpt_quick_pending())
        return 0;

    quick.verbose = verbose;
    std::snprintf(quick.path, sizeof quick.path, "%s", final_path);
    std::string unrestorable;
    int rc = -22;
    if (whole_seconds_passed(m, &unrestorable)) {
        ckpt_set_quick_final(final_path);
        rc = system_checkpoint(final_path, 0);
    } else {
        quick.commit_failed = false;
        log_printf(ckpt_cat(), 0, "Error: %s", unrestorable.c_str());
    }
    if (rc == 0) {
        quick.last_success_ms = now_ms();
        return 0;
    }

    quick.failures++;
    const char *why = reason ? reason : "background";
    const char *cause = !unrestorable.empty() ? unrestorable.c_str()
                        : quick.commit_failed ? "the disks could not be committed"
                        : rc == -5            ? "the file could not be written"
                                              : "the state could not be saved";
    if (log_alert_due(quick.failures))
        log_alert(__FILE__ ":" LOG_ALERT_STR_(__LINE__), (unsigned)quick.failures,
                  "checkpoint (%s) failed: %s (status %d, %s)", why, cause, rc, final_path);
    // The write removes the temporary file it made; whatever else stands at
    // that name is not this save's to remove.
    ckpt_set_quick_final(nullptr);
    if (verbose)
        system_printf("[checkpoint] quick checkpoint failed (%s)\n", why);
    else
        system_checkpoint_failed_event(cause);
    return rc;
}

int system_manual_checkpoint(const char *reason)
{
    ckpt_wait_quick();
    int rc = system_quick_checkpoint(reason ? reason : "manual", true, false);
    ckpt_wait_quick();
    return rc == 0 ? 0 : -1;
}

void system_checkpoint_done(bool success, const char *error, double elapsed_ms)
{
    // The file naming the snapshots' commits is in place: only now do the
    // disks commit what they named, so that until then the checkpoint before
    // it stays the one they roll back to. A disk that cannot commit leaves a
    // file whose restore is refused, as it names a commit the disk is not at.
    if (storage_snapshots_done(success) != 0) {
        success = false;
        error = "the disks could not be committed";
        quick.commit_failed = true;
    }
    if (success) {
        event_emit(2, "{\"event\":\"checkpoint_saved\",\"elapsed_ms\":%s}",
                   number_fixed(elapsed_ms, 2).text);
        if (quick.verbose)
            system_printf("Checkpoint saved to %s (%s ms)\n", quick.path,
                          number_fixed(elapsed_ms, 2).text);
        return;
    }
    quick.write_failures++;
    if (log_alert_due(quick.write_failures))
        log_alert(__FILE__ ":" LOG_ALERT_STR_(__LINE__), (unsigned)quick.write_failures,
                  "checkpoint write failed: %s (%s)", error ? error : "?", quick.path);
    system_printf("[checkpoint] quick checkpoint write failed: %s\n", error ? error : "?");
    system_checkpoint_failed_event(error);
}

void system_checkpoint_failed_event(const char *text)
{
    std::string e = escaped(text ? text : "the file could not be written");
    if (e.size() >= kEventTextSize)
        e = "the checkpoint could not be written";
    event_emit(2, "{\"event\":\"checkpoint_failed\",\"error\":\"%s\"}", e.c_str());
}

// ---- Restoring ------------------------------------------------------------------

namespace {

// The machine the checkpoint at path holds, built with every check a load
// makes. With accept, the disks are rolled back to it and it is returned;
// without (a probe), it is discarded before anything is settled, so that
// nothing changes, and *loads tells whether the load would take it.
config_t *restore_from(const char *path, bool accept, bool *loads)
{
    *loads = false;
    if (!path || !*path) {
        log_printf(ckpt_cat(), 0, "Error: no checkpoint file to restore");
        return nullptr;
    }
    // The reader has said why when it gives none: the file did not open, or
    // what is wrong with one that is not a checkpoint.
    checkpoint_t *stream = ckpt_open_read(path);
    if (!stream)
        return nullptr;
    machine_block_t block = {};
    machine_parts_check(stream, "machine", 0);
    ckpt_read(stream, &block, sizeof block, "machine", __FILE__, __LINE__);
    block.model[sizeof block.model - 1] = '\0';
    const machine_model_t *model = ckpt_failed(stream) ? nullptr : model_lookup(block.model);
    if (!model) {
        log_printf(ckpt_cat(), 0, "Error: checkpoint %s names no model this build has ('%s')", path,
                   block.model);
        ckpt_close(stream);
        return nullptr;
    }
    if (!ram_offered(model, block.ram_kb)) {
        log_printf(ckpt_cat(), 0, "Error: checkpoint RAM %u KB is not a size %s offers",
                   block.ram_kb, model->name ? model->name : model->id);
        ckpt_close(stream);
        return nullptr;
    }
    machine_config_t c;
    machine_config_empty(&c);
    c.ram_kb = block.ram_kb;
    checkpoint_images_keep_created();
    config_t *m = system_create(model, &c, stream);
    *loads = m && !ckpt_failed(stream);
    // A refusal by any part leaves the running machine's disk files as they
    // were; only an accepted restore rolls them back to the checkpoint.
    if (*loads && accept && checkpoint_images_settle(m) == 0) {
        ckpt_close(stream);
        checkpoint_images_keep_created();
        log_printf(ckpt_cat(), 1, "Checkpoint restored from %s", path);
        return m;
    }
    // A stop, or a refusal whose reason the line relays, is said once, by
    // the line; a probe's is only answered.
    if (accept && !ckpt_stopped(stream) && !(ckpt_refusals_relayed() && *ckpt_read_failure()))
        log_printf(system_cat(), 0, "Error: Failed to read checkpoint");
    *loads = *loads && !accept;
    ckpt_close(stream);
    // Whatever it restored (a floppy's modified tracks) is not written back.
    system_discard(m);
    // What this load made (recreated bases, new deltas) goes again.
    checkpoint_images_remove_created();
    return nullptr;
}

}  // namespace

config_t *system_restore(const char *path)
{
    bool loads = false;
    return restore_from(path, true, &loads);
}

void system_restore_set_model_lookup(const machine_model_t *(*lookup)(const char *id))
{
    model_lookup = lookup ? lookup : machine_model_find;
}

int system_autoload_checkpoint(const char *path)
{
    char state[kQuickPathSize];
    if (!path) {
        // Another build's quick checkpoint is one all the same: its restore
        // says whose it is rather than that there is none.
        if (!dir_file(state, sizeof state, kStateFile) || !dir_intact() ||
            ckpt_probe_file(state) == 2) {
            log_printf(system_cat(), 0, "No valid checkpoint found");
            return 1;
        }
        path = state;
    }
    log_printf(ckpt_cat(), 1, "Auto-loading checkpoint: %s", path);
    config_t *m = system_restore(path);
    if (!m)
        return -1;
    system_boot(m, true, &host_config()->pacing);
    if (m->cpu)
        cpu_select_page_tables(m->cpu);
    host_force_refresh_boot();
    if (scheduler_is_running(m->scheduler))
        log_printf(ckpt_cat(), 1,
                   "Checkpoint was saved while running - the scheduler is restored running");
    return 0;
}

bool system_has_autoload_checkpoint(void)
{
    char state[kQuickPathSize];
    struct stat st = {};
    return dir_file(state, sizeof state, kStateFile) && dir_intact() && stat(state, &st) == 0 &&
           ckpt_file_valid(state);
}

bool system_probe_checkpoint(void)
{
    char state[kQuickPathSize];
    if (!system_has_autoload_checkpoint() || !dir_file(state, sizeof state, kStateFile))
        return false;
    // The load's own checks, its refusals kept from the console: answered,
    // not said.
    const bool relayed = ckpt_refusals_relayed();
    ckpt_refusals_relay(true);
    // A look writes nothing: the disks' files are read as the load finds
    // them, not cut to their commits nor made where they are missing.
    const bool looked = storage_look_only(true);
    bool loads = false;
    restore_from(state, false, &loads);
    storage_look_only(looked);
    ckpt_refusals_relay(relayed);
    return loads;
}

namespace {

using file_ids = std::vector<std::pair<dev_t, ino_t>>;

bool listed(const file_ids &ids, const struct stat &st)
{
    for (const auto &id : ids)
        if (id.first == st.st_dev && id.second == st.st_ino)
            return true;
    return false;
}

// The names in the open folder dir (read through a descriptor of its own).
std::vector<std::string> names_in(int dir)
{
    std::vector<std::string> names;
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = fd < 0 ? nullptr : fdopendir(fd);
    if (!listing && fd >= 0)
        close(fd);
    if (!listing)
        return names;
    while (struct dirent *e = readdir(listing))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(listing);
    return names;
}

// Adds the delta stems the quick checkpoints in the open folder dir (named
// path) continue: each "*.checkpoint" that is a regular file there, never
// what a link leads to. False when there is one but path no longer leads to
// dir, so that what would be read by name is not the folder's.
bool continued_in(int dir, const std::string &path, std::vector<std::string> *stems)
{
    std::vector<std::string> checkpoints;
    for (const std::string &name : names_in(dir)) {
        struct stat st = {};
        if (name[0] != '.' && util_str_ends_with(name.c_str(), ".checkpoint") &&
            fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            checkpoints.push_back(name);
    }
    struct stat named = {}, held = {};
    if (!checkpoints.empty() && (stat(path.c_str(), &named) != 0 || fstat(dir, &held) != 0 ||
                                 named.st_dev != held.st_dev || named.st_ino != held.st_ino))
        return false;
    for (const std::string &name : checkpoints)
        checkpoint_images_continued((path + "/" + name).c_str(), stems);
    return true;
}

// The deltas and journals the checkpoints left in the data folder continue:
// those of this machine folder and, when it was chosen under the root, of
// every machine folder in the root and of the root itself (never through a
// link), since another machine may have loaded this one's quick checkpoint
// and taken its own on the same delta. False when a checkpoint there cannot
// be read as the folder it is in; then nothing counts as unneeded.
bool still_continued(file_ids *needed)
{
    std::vector<std::string> stems;
    bool read = continued_in(machine_dir.fd, machine_dir.path, &stems);
    int root =
        machine_dir.machine_id.empty()
            ? -1
            : open(machine_dir.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root >= 0) {
        read = continued_in(root, machine_dir.root, &stems) && read;
        struct stat own = {}, st = {};
        fstat(machine_dir.fd, &own);
        for (const std::string &name : names_in(root)) {
            int folder =
                openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder < 0)
                continue;
            if (fstat(folder, &st) == 0 && (st.st_dev != own.st_dev || st.st_ino != own.st_ino))
                read = continued_in(folder, machine_dir.root + "/" + name, &stems) && read;
            close(folder);
        }
        close(root);
    }
    if (!read)
        return false;
    for (const std::string &stem : stems)
        for (const char *suffix : {".delta", ".journal"}) {
            struct stat st = {};
            if (stat((stem + suffix).c_str(), &st) == 0)
                needed->emplace_back(st.st_dev, st.st_ino);
        }
    return true;
}

// Removes the deltas and journals of the stems, the machine folder's own
// (named there) and those the cleared checkpoints continued (in the storage
// cache folder), that no checkpoint left continues and no run holds: the
// number of files removed.
int remove_unneeded(std::vector<std::string> own, std::vector<std::string> continued)
{
    file_ids needed;
    if ((own.empty() && continued.empty()) || !still_continued(&needed))
        return 0;
    int removed = 0;
    for (auto *stems : {&own, &continued}) {
        std::sort(stems->begin(), stems->end());
        stems->erase(std::unique(stems->begin(), stems->end()), stems->end());
    }
    // The pair stays when either file (not what a link at its name leads to)
    // is one a checkpoint left continues.
    auto needed_pair = [&needed](int dir, const std::string &stem) {
        struct stat st = {};
        for (const char *suffix : {".delta", ".journal"})
            if (fstatat(dir, (stem + suffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                listed(needed, st))
                return true;
        return false;
    };
    for (const std::string &stem : own)
        if (!needed_pair(machine_dir.fd, stem))
            removed += storage_remove_unheld_at(machine_dir.fd, (stem + ".delta").c_str(),
                                                (stem + ".journal").c_str());
    for (const std::string &stem : continued)
        if (!needed_pair(AT_FDCWD, stem))
            removed +=
                storage_remove_unheld((stem + ".delta").c_str(), (stem + ".journal").c_str());
    return removed;
}

}  // namespace

int system_clear_checkpoints(void)
{
    int deleted = 0;
    // Through the folder that was checked, whatever its name leads to now.
    int fd = machine_dir.fd;
    std::vector<std::string> own, continued;
    const file_ids used = fd < 0 ? file_ids() : files_in_use();
    for (const std::string &name : fd < 0 ? std::vector<std::string>() : names_in(fd)) {
        if (!is_clear_candidate(name.c_str()))
            continue;
        struct stat st = {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A link is removed itself: what it leads to (another machine's
        // checkpoint, say) is none of this folder's.
        if (S_ISLNK(st.st_mode)) {
            deleted += hostcall::unlinkat(fd, name.c_str(), 0) == 0;
            continue;
        }
        if (!S_ISREG(st.st_mode) || listed(used, st))
            continue;
        // Deltas and journals go last, and only those nothing needs.
        if (util_str_ends_with(name.c_str(), ".delta") ||
            util_str_ends_with(name.c_str(), ".journal")) {
            own.push_back(name.substr(0, name.rfind('.')));
            continue;
        }
        // A quick checkpoint's deltas go with it where nothing else needs
        // them. It is read by its name only while that name still leads to
        // the held folder.
        char file[kQuickPathSize];
        if (util_str_ends_with(name.c_str(), ".checkpoint") &&
            dir_file(file, sizeof file, name.c_str()) && dir_intact())
            checkpoint_images_continued(file, &continued);
        deleted += hostcall::unlinkat(fd, name.c_str(), 0) == 0;
    }
    deleted += remove_unneeded(std::move(own), std::move(continued));
    system_printf("Cleared %d checkpoint file(s)\n", deleted);
    return 0;
}

// ---- The machine checkpoint directory -------------------------------------------

int register_machine(const char *machine_id, const char *created, std::string *why)
{
    if (checkpoint_machine_set(machine_id, created, why) == 0)
        return 0;
    system_printf("register_machine: failed to set %s-%s\n", machine_id ? machine_id : "",
                  created ? created : "");
    return -1;
}

int checkpoint_machine_set_root(const char *root)
{
    if (!machine_dir.path.empty()) {
        log_printf(ckpt_cat(), 1,
                   "checkpoint_machine_set_root: refused, the machine directory %s is in use",
                   machine_dir.path.c_str());
        return -1;
    }
    if (!root || !*root)
        return -1;
    machine_dir.root = root;
    return 0;
}

int checkpoint_machine_set(const char *machine_id, const char *created, std::string *why)
{
    // Each refusal is said where it always was (the console, or the log) and
    // handed to a caller that asked for it.
    auto refuse = [why](bool console, std::string text) {
        if (console)
            system_printf("checkpoint_machine_set: %s\n", text.c_str());
        else
            log_printf(ckpt_cat(), 1, "checkpoint_machine_set: %s", text.c_str());
        if (why)
            *why = std::move(text);
        return -1;
    };
    if (!machine_id || !*machine_id || !created || !*created)
        return refuse(true, "the machine id and the creation text must not be empty");
    // The pair names one folder directly under the root: a '/' would reach
    // another folder, above the root or beside it, and a '..' is refused with
    // it, so that no name reads as a way out of the root.
    for (const char *part : {machine_id, created}) {
        const char *what = std::strchr(part, '/')    ? "a '/'"
                           : std::strstr(part, "..") ? "'..'"
                                                     : nullptr;
        if (what)
            return refuse(true, std::string("'") + part + "' holds " + what +
                                    "; the machine id and the creation text make one folder name");
    }
    // A directory set directly by the host counts as chosen too.
    if (!machine_dir.path.empty()) {
        if (machine_dir.machine_id == machine_id && machine_dir.created == created)
            return 0;
        return refuse(false, "refusing to rotate id mid-process (had " + machine_dir.machine_id +
                                 "-" + machine_dir.created + ", asked " + machine_id + "-" +
                                 created + ")");
    }
    std::string path = machine_dir.root + "/" + machine_id + "-" + created;
    // The root in the host's data folder is made with that folder, when the
    // first machine registers.
    std::string area_why;
    if (platform_file_area_make(path.c_str(), &area_why) != 0)
        return refuse(true, area_why);
    if (hostfs_mkdir_private(machine_dir.root.c_str()) != 0)
        return refuse(false, "cannot create root " + machine_dir.root);
    if (hostfs_mkdir_private(path.c_str()) != 0)
        return refuse(false, "cannot create machine dir " + path);
    // Held from here on, so that what is written or removed in it later goes
    // to the folder that was checked, whatever its name comes to lead to.
    int fd = platform_own_folder_open(path.c_str(), &area_why);
    if (fd < 0)
        return refuse(true, area_why);
    if (!folder_taken(fd, path, &area_why)) {
        close(fd);
        return refuse(false, area_why);
    }
    machine_dir.fd = fd;
    machine_dir.machine_id = machine_id;
    machine_dir.created = created;
    machine_dir.path = path;
    return 0;
}

int checkpoint_machine_set_dir(const char *path)
{
    if (!path || !*path || hostfs_mkdir_private(path) != 0)
        return -1;
    // The host's own folder, as it named it: held, so that what is cleared
    // and kept there stays in the folder it named.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The folder held already (the host sets it again) is let go first: a
    // second descriptor's lock would wait on this run's own.
    struct stat held = {}, named = {};
    if (machine_dir.fd >= 0 && fstat(machine_dir.fd, &held) == 0 && fstat(fd, &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        close(machine_dir.fd);
        machine_dir.fd = -1;
    }
    std::string why;
    if (!folder_taken(fd, path, &why)) {
        log_printf(ckpt_cat(), 0, "checkpoint_machine_set_dir: %s", why.c_str());
        close(fd);
        return -1;
    }
    if (machine_dir.fd >= 0)
        close(machine_dir.fd);
    machine_dir.fd = fd;
    machine_dir.path = path;
    return 0;
}

const char *checkpoint_machine_dir(void)
{
    return machine_dir.path.empty() ? nullptr : machine_dir.path.c_str();
}

int checkpoint_machine(const config_t *record)
{
    char path[kQuickPathSize];
    if (!dir_file(path, sizeof path, kManifestFile) || !dir_intact())
        return -1;

    textbuf_t tb = {};
    textbuf_printf(&tb,
                   "{\n  \"schema\": 1,\n  \"machine_id\": \"%s\",\n  \"created\": \"%s\",\n"
                   "  \"build\": { \"id\": \"%s\" },\n",
                   escaped(machine_dir.machine_id.c_str()).c_str(),
                   escaped(machine_dir.created.c_str()).c_str(), system_build_date());
    const char *model = record && record->model && record->model->id ? record->model->id : "";
    textbuf_printf(&tb, "  \"machine\": { \"model\": \"%s\", \"ram_bytes\": %u },\n",
                   escaped(model).c_str(), record ? record->ram_size : 0u);
    textbuf_append_str(&tb, "  \"images\": [");
    bool any = false;
    for (int i = 0; record && i < config_image_count(record); i++) {
        image_t *image = config_image_at(record, i);
        if (!image)
            continue;
        const char *delta = image_delta_file(image);
        textbuf_printf(&tb,
                       "%s\n    { \"index\": %d, \"base_path\": \"%s\", \"size\": %llu, "
                       "\"instance_path\": \"%s\" }",
                       any ? "," : "", i, escaped(image_path(image)).c_str(),
                       (unsigned long long)image_raw_size(image),
                       escaped(delta ? delta : "").c_str());
        any = true;
    }
    textbuf_append_str(&tb, any ? "\n  ]\n}\n" : "]\n}\n");
    char error[BGJOB_RESULT_SIZE] = "";
    // It names the disks and where their writes are kept: no more open than
    // they are, as the state file beside it.
    int rc = tb.failed ? -12
                       : bgjob_write_file(tb.buf, tb.len, path, checkpoint_images_mode(record),
                                          error, sizeof error);
    textbuf_free(&tb);
    if (rc != 0) {
        log_printf(ckpt_cat(), 1, "checkpoint_machine: failed to write manifest");
        return -1;
    }
    return 0;
}

/*
 * Keeps the table of open forks and does their reading, writing, locking and closing. Each fork
 * record points to a file record shared by the forks of one host path and kind, which counts them
 * and holds the handle, the paths and a changed mark. A data fork works on the host file itself, a
 * resource fork on a temporary copy that afp_rsrc_persist writes back at a flush or when its last
 * fork closes. Opens and lookups use the table last given to afp_fork_table_select, so a table
 * must be selected before anything can be opened.
 */
#include "core/network/afp_forks.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/network/afp_meta.h"
#include "core/object/log.h"

namespace {

constexpr uint32_t kLocksFirst = 8;
// References are 16 bits wide and 0 stands for none, so 65535 is both the largest value and the
// number of usable ones.
constexpr uint32_t kRefMax = 65535;
constexpr uint32_t kUnbounded = 0xFFFFFFFFu;

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// With no stack active nothing can be opened.
afp_fork_table_t empty_table = {nullptr, nullptr, AFP_FORK_FIRST_REF, 0};
// Never null: the empty table stands in when nothing is selected, so the list walks below need no
// check.
afp_fork_table_t *current = &empty_table;

// Null is copied as an empty string, and text too long for the buffer is cut but still terminated.
void copy_text(char *out, size_t size, const char *text)
{
    std::snprintf(out, size, "%s", text ? text : "");
}

// The end of a lock; both 0 and $FFFFFFFF reach the largest offset.
uint32_t lock_end(uint32_t start, uint32_t length)
{
    if (length == 0 || length == kUnbounded)
        return kUnbounded;
    // The sum is made in 64 bits so that it clamps instead of wrapping: start 0xFFFFFF00 with
    // length 0x200 ends at 0xFFFFFFFF, not at 0x100.
    uint64_t end = uint64_t(start) + length;
    return end > kUnbounded ? kUnbounded : uint32_t(end);
}

// Ranges are half-open, so a lock on [0, 10) does not meet one that starts at 10.
bool overlaps(const afp_range_lock_t &held, uint32_t start, uint32_t end)
{
    return start < lock_end(held.start, held.length) && held.start < end;
}

// Another fork of the same host file holds a lock meeting [start, end).
bool locked_by_other(const afp_fork_t *fork, uint32_t start, uint32_t end)
{
    for (const afp_fork_t *f = current->forks; f; f = f->next) {
        // A fork's own locks never stop its own reads and writes. Comparing pointers is enough
        // because forks of one path and kind share one file record, and it keeps locks on a data
        // fork from touching the resource fork.
        if (f == fork || f->file != fork->file)
            continue;
        for (uint32_t i = 0; i < f->lock_count; i++)
            if (overlaps(f->locks[i], start, end))
                return true;
    }
    return false;
}

// Unlike in lock_end, a count of 0 does not stretch the range to the largest offset.
uint32_t range_end(uint32_t offset, uint32_t count)
{
    uint64_t end = uint64_t(offset) + count;
    return end > kUnbounded ? kUnbounded : uint32_t(end);
}

// Forks read and write their handle's descriptor at explicit offsets, so
// the stream buffers never hold stale bytes of a file that two sessions
// share. -1 when the length is unknown.
int64_t handle_length(FILE *handle)
{
    struct stat st;
    if (!handle || fstat(fileno(handle), &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

// The kind is part of the key: the data and resource forks of one path have separate records, each
// with its own handle, deny modes and locks.
afp_open_file_t *file_of(const char *host_path, int kind)
{
    for (afp_open_file_t *f = current->files; f; f = f->next)
        if (f->kind == kind && std::strcmp(f->host_path, host_path) == 0)
            return f;
    return nullptr;
}

FILE *open_resource_copy(const char *host_path)
{
    FILE *handle = std::tmpfile();
    if (!handle)
        return nullptr;
    afp_appledouble_entry(host_path, handle);
    // The copy is filled through the stream but read later through its descriptor, which does not
    // see buffered bytes, so it must be flushed before use.
    if (std::fflush(handle) != 0) {
        std::fclose(handle);
        return nullptr;
    }
    std::rewind(handle);
    return handle;
}

void release_file(afp_open_file_t *file)
{
    // Only the last holder goes on. The write-back reads from the handle, so it must come before
    // the close.
    if (--file->refs > 0)
        return;
    afp_rsrc_persist(file);
    if (file->handle)
        std::fclose(file->handle);
    for (afp_open_file_t **p = &current->files; *p; p = &(*p)->next)
        if (*p == file) {
            *p = file->next;
            break;
        }
    std::free(file);
}

bool ref_in_use(uint32_t ref)
{
    for (const afp_fork_t *f = current->forks; f; f = f->next)
        if (f->refnum == ref)
            return true;
    return false;
}

// The next free reference number, or 0 when every one is taken.
uint16_t take_ref(void)
{
    // Numbers are handed out in a circle, 65535 being followed by 1, and those still open are
    // skipped. A number just closed is thus not reused until the counter comes round. The loop
    // tries each value once before giving up.
    for (uint32_t tries = 0; tries < kRefMax; tries++) {
        uint32_t candidate =
            current->next_ref >= 1 && current->next_ref <= kRefMax ? current->next_ref : 1;
        current->next_ref = candidate >= kRefMax ? 1 : candidate + 1;
        if (!ref_in_use(candidate))
            return uint16_t(candidate);
    }
    return 0;
}

template <typename Match>
void close_matching(Match match)
{
    afp_fork_t *f = current->forks;
    while (f) {
        // The successor is saved first because afp_fork_close frees f.
        afp_fork_t *next = f->next;
        if (match(f))
            afp_fork_close(f);
        f = next;
    }
}

}  // namespace

// The lists are overwritten, not freed, so forks held in the table must be closed before it is set
// up again.
void afp_fork_table_init(afp_fork_table_t *table)
{
    if (table)
        *table = afp_fork_table_t{nullptr, nullptr, AFP_FORK_FIRST_REF, 0};
}

void afp_fork_table_select(afp_fork_table_t *table)
{
    current = table ? table : &empty_table;
}

int afp_fork_open(uint16_t vol_id, uint16_t session, const char *host_path, const char *rel_path,
                  int kind, uint16_t mode, afp_fork_t **fork_out)
{
    if (fork_out)
        *fork_out = nullptr;
    // Refusing here keeps the shared empty table empty.
    if (current == &empty_table || !host_path)
        return AFP_FORK_FAILED;
    if (current->count >= AFP_FORK_MAX)
        return AFP_FORK_TOO_MANY;
    kind = kind == AFP_FORK_RSRC ? AFP_FORK_RSRC : AFP_FORK_DATA;
    bool wants_write = mode & AFP_ACCESS_WRITE;

    afp_open_file_t *file = file_of(host_path, kind);
    if (file) {
        // The modes of all forks on this file are merged. Bits 0-1 are the access and bits 4-5 the
        // denied access, and a conflict in either direction refuses the open. With 0x0021 held,
        // the denied part is 2: a new open with 0x0003 conflicts (2 & 3), one with 0x0001 does
        // not.
        uint16_t held = 0;
        for (const afp_fork_t *f = current->forks; f; f = f->next)
            if (f->file == file)
                held |= f->mode;
        uint16_t held_deny = (held >> 4) & 3, held_access = held & 3;
        uint16_t want_deny = (mode >> 4) & 3, want_access = mode & 3;
        if ((held_deny & want_access) || (want_deny & held_access))
            return AFP_FORK_DENY_CONFLICT;
        // The file was opened for reading only and a writer now joins. The new handle is opened
        // before the old one is closed, so a failure leaves the present forks working; they pick
        // up the new one through the shared record.
        if (wants_write && kind == AFP_FORK_DATA && !file->writable) {
            FILE *handle = std::fopen(host_path, "r+b");
            if (!handle)
                return AFP_FORK_FAILED;
            std::fclose(file->handle);
            file->handle = handle;
            file->writable = 1;
        }
        // Counted before the fork exists, so each later failure must undo it with release_file.
        file->refs++;
    } else {
        file = static_cast<afp_open_file_t *>(std::calloc(1, sizeof(afp_open_file_t)));
        if (!file)
            return AFP_FORK_FAILED;
        file->vol_id = vol_id;
        file->kind = uint8_t(kind);
        copy_text(file->host_path, sizeof file->host_path, host_path);
        copy_text(file->rel_path, sizeof file->rel_path, rel_path);
        if (kind == AFP_FORK_RSRC) {
            file->handle = open_resource_copy(host_path);
            // The temporary copy can always be written, whatever the host file allows.
            file->writable = 1;
        } else {
            // A file that can only be read still gets a handle here, which lets the check below
            // answer access denied, while a file that cannot be opened at all is a plain failure.
            if (wants_write)
                file->handle = std::fopen(host_path, "r+b");
            file->writable = file->handle != nullptr;
            if (!file->handle)
                file->handle = std::fopen(host_path, "rb");
        }
        if (!file->handle) {
            std::free(file);
            return AFP_FORK_FAILED;
        }
        file->refs = 1;
        file->next = current->files;
        current->files = file;
    }
    // For a new record the count is 1, so the release also closes the handle and frees it; for a
    // shared one it only takes back the count.
    if (wants_write && !file->writable) {
        release_file(file);
        return AFP_FORK_ACCESS_DENIED;
    }

    afp_fork_t *fork = static_cast<afp_fork_t *>(std::calloc(1, sizeof(afp_fork_t)));
    if (!fork) {
        release_file(file);
        return AFP_FORK_FAILED;
    }
    uint16_t ref = take_ref();
    if (!ref) {
        std::free(fork);
        release_file(file);
        return AFP_FORK_TOO_MANY;
    }
    fork->file = file;
    fork->refnum = ref;
    fork->vol_id = vol_id;
    fork->session = session;
    fork->mode = mode;
    fork->next = current->forks;
    current->forks = fork;
    current->count++;
    log_printf(afp_cat(), 7, "AFP fork open: ref=0x%04X vol=%u %s mode=0x%04X path='%s'", ref,
               unsigned(vol_id), kind == AFP_FORK_RSRC ? "rsrc" : "data", mode, file->rel_path);
    if (fork_out)
        *fork_out = fork;
    return AFP_FORK_OK;
}

// The path is logged first because releasing the file may free the record that holds it. The
// fork's locks go with it, so nothing has to be unlocked beforehand.
void afp_fork_close(afp_fork_t *fork)
{
    if (!fork)
        return;
    log_printf(afp_cat(), 7, "AFP fork close: ref=0x%04X path='%s'", fork->refnum,
               fork->file->rel_path);
    for (afp_fork_t **p = &current->forks; *p; p = &(*p)->next)
        if (*p == fork) {
            *p = fork->next;
            break;
        }
    if (current->count > 0)
        current->count--;
    release_file(fork->file);
    std::free(fork->locks);
    std::free(fork);
}

void afp_forks_close_volume(uint16_t vol_id)
{
    close_matching([vol_id](const afp_fork_t *f) { return f->vol_id == vol_id; });
}

void afp_forks_close_session(uint16_t session_ref)
{
    close_matching([session_ref](const afp_fork_t *f) { return f->session == session_ref; });
}

void afp_forks_close_all(void)
{
    close_matching([](const afp_fork_t *) { return true; });
}

afp_fork_t *afp_fork_find(uint16_t refnum, uint16_t session)
{
    // References are unique within the table, so the first match settles it. A fork of another
    // session is answered like an unknown one.
    for (afp_fork_t *f = current->forks; f; f = f->next)
        if (f->refnum == refnum)
            return f->session == session ? f : nullptr;
    return nullptr;
}

uint16_t afp_fork_refnum(const afp_fork_t *fork)
{
    return fork ? fork->refnum : 0;
}

uint16_t afp_fork_volume(const afp_fork_t *fork)
{
    return fork ? fork->vol_id : 0;
}

// The pointer leads into the shared file record: it is valid until the last fork on that file
// closes, and its text changes when afp_forks_rename moves the file.
const char *afp_fork_path(const afp_fork_t *fork)
{
    return fork ? fork->file->rel_path : "";
}

const char *afp_fork_host_path(const afp_fork_t *fork)
{
    return fork ? fork->file->host_path : "";
}

int afp_fork_kind(const afp_fork_t *fork)
{
    return fork ? fork->file->kind : 0;
}

uint16_t afp_fork_mode(const afp_fork_t *fork)
{
    return fork ? fork->mode : 0;
}

// ---- Data ----------------------------------------------------------------------

int afp_fork_read(afp_fork_t *fork, uint32_t offset, uint32_t count, uint8_t *buf,
                  uint32_t *count_out)
{
    if (count_out)
        *count_out = 0;
    if (!fork || !fork->file->handle || !buf)
        return AFP_FORK_FAILED;
    // The whole requested range is tested, even the part past the end of the file, and one locked
    // byte refuses the entire read.
    if (locked_by_other(fork, offset, range_end(offset, count)))
        return AFP_FORK_LOCKED;
    int fd = fileno(fork->file->handle);
    uint32_t got = 0;
    // pread may return less than asked or be interrupted, so the loop goes on until the count is
    // met or the file ends. Reaching the end is a success with a smaller count; an error after
    // some bytes still reports 0.
    while (got < count) {
        ssize_t n = pread(fd, buf + got, count - got, off_t(offset) + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AFP_FORK_FAILED;
        if (n == 0)
            break;
        got += uint32_t(n);
    }
    if (count_out)
        *count_out = got;
    return AFP_FORK_OK;
}

int afp_fork_write(afp_fork_t *fork, uint32_t offset, const uint8_t *data, uint32_t count,
                   uint32_t *count_out)
{
    if (count_out)
        *count_out = 0;
    if (!fork || !fork->file->handle)
        return AFP_FORK_FAILED;
    if (!(fork->mode & AFP_ACCESS_WRITE))
        return AFP_FORK_ACCESS_DENIED;
    if (uint64_t(offset) + count > AFP_FORK_LENGTH_MAX)
        return AFP_FORK_TOO_LONG;
    if (locked_by_other(fork, offset, range_end(offset, count)))
        return AFP_FORK_LOCKED;
    // An empty write stops here, after the access, limit and lock checks, and does not mark the
    // file as changed.
    if (!count)
        return AFP_FORK_OK;
    if (!data)
        return AFP_FORK_FAILED;
    int fd = fileno(fork->file->handle);
    int64_t old_length = handle_length(fork->file->handle);
    if (old_length < 0)
        return AFP_FORK_FAILED;
    // What the write covers of the old contents, so that a write the host
    // refuses half-way (a full disk, a quota) leaves the fork as it was.
    std::vector<uint8_t> before;
    // Only the overlap with the old contents is saved: 20 bytes at offset 90 of a 100-byte fork
    // keep 10. A write starting at or past the end has nothing to save, and cutting the file back
    // undoes it.
    if (int64_t(offset) < old_length) {
        before.resize(size_t(std::min<int64_t>(count, old_length - offset)));
        if (pread(fd, before.data(), before.size(), off_t(offset)) != ssize_t(before.size()))
            return AFP_FORK_FAILED;
    }
    uint32_t wrote = 0;
    int error = 0;
    while (wrote < count) {
        ssize_t n = pwrite(fd, data + wrote, count - wrote, off_t(offset) + wrote);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as a full disk, since retrying it could loop forever.
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        wrote += uint32_t(n);
    }
    if (wrote < count) {
        // Just the bytes that were overwritten go back, then the file is cut to its old length. If
        // 15 of those 20 bytes were written, 10 are restored and the length returns to 100.
        if (wrote && !before.empty())
            (void)!pwrite(fd, before.data(), std::min<size_t>(before.size(), wrote), off_t(offset));
        (void)!ftruncate(fd, off_t(old_length));
        // Running out of space, quota or allowed file size is reported like a fork that is too
        // long; other errors are general failures.
        return error == ENOSPC || error == EDQUOT || error == EFBIG ? AFP_FORK_TOO_LONG
                                                                    : AFP_FORK_FAILED;
    }
    fork->file->changed = 1;
    if (count_out)
        *count_out = wrote;
    return AFP_FORK_OK;
}

int afp_fork_set_length(afp_fork_t *fork, uint64_t length)
{
    if (!fork || !fork->file->handle)
        return AFP_FORK_FAILED;
    if (!(fork->mode & AFP_ACCESS_WRITE))
        return AFP_FORK_ACCESS_DENIED;
    if (length > AFP_FORK_LENGTH_MAX)
        return AFP_FORK_TOO_LONG;
    FILE *handle = fork->file->handle;
    std::fflush(handle);
    // This both shortens and extends; bytes added by extending read as zeros.
    if (ftruncate(fileno(handle), off_t(length)) != 0)
        return AFP_FORK_FAILED;
    fork->file->changed = 1;
    return AFP_FORK_OK;
}

bool afp_fork_file_stat(const afp_fork_t *fork, struct stat *st)
{
    // A resource fork is left out because its handle is the temporary copy, whose status says
    // nothing of the host file.
    return fork && st && fork->file->kind == AFP_FORK_DATA && fork->file->handle &&
           fstat(fileno(fork->file->handle), st) == 0;
}

// An unknown length counts as 0, so a read command then finds every offset at the end.
uint64_t afp_fork_length(const afp_fork_t *fork)
{
    int64_t length = fork ? handle_length(fork->file->handle) : -1;
    return length < 0 ? 0 : uint64_t(length);
}

int afp_byte_range_lock(afp_fork_t *fork, bool unlock, bool from_end, int32_t offset,
                        uint32_t length, uint32_t *start_out)
{
    if (!fork)
        return AFP_FORK_LOCKED;
    int64_t end_of_fork = handle_length(fork->file->handle);
    if (end_of_fork < 0)
        end_of_fork = 0;
    // An offset of -4 from the end of a 100-byte fork gives 96. The 64-bit sum lets a start below
    // zero or above the largest offset be seen before it is narrowed.
    int64_t start = int64_t(offset) + (from_end ? end_of_fork : 0);
    if (start < 0)
        return AFP_FORK_NEGATIVE;
    if (start > int64_t(kUnbounded))
        return AFP_FORK_LOCKED;
    uint32_t s = uint32_t(start);
    if (start_out)
        *start_out = s;
    if (unlock) {
        // A lock is released only by its exact start and length: one taken with length 0 is not
        // found under 0xFFFFFFFF, though both reach equally far.
        for (uint32_t i = 0; i < fork->lock_count; i++)
            if (fork->locks[i].start == s && fork->locks[i].length == length) {
                // The last lock moves into the gap, so the array stays dense but keeps no order.
                fork->locks[i] = fork->locks[--fork->lock_count];
                return AFP_FORK_OK;
            }
        return AFP_FORK_NOT_LOCKED;
    }
    uint32_t e = lock_end(s, length);
    // The fork's own locks are tested before those of others, so a range that meets both is
    // reported as an overlap, not as locked.
    for (uint32_t i = 0; i < fork->lock_count; i++)
        if (overlaps(fork->locks[i], s, e))
            return AFP_FORK_OVERLAP;
    if (locked_by_other(fork, s, e))
        return AFP_FORK_LOCKED;
    if (fork->lock_count >= AFP_FORK_LOCK_MAX)
        return AFP_FORK_NO_MORE_LOCKS;
    // Room starts at 8 entries and doubles when full. The result goes to a separate pointer so
    // that a failed realloc leaves the existing locks in place.
    if (fork->lock_count == fork->lock_capacity) {
        uint32_t capacity = fork->lock_capacity ? fork->lock_capacity * 2 : kLocksFirst;
        auto *grown = static_cast<afp_range_lock_t *>(
            std::realloc(fork->locks, capacity * sizeof(afp_range_lock_t)));
        if (!grown)
            return AFP_FORK_NO_MORE_LOCKS;
        fork->locks = grown;
        fork->lock_capacity = capacity;
    }
    // The length is stored as given, not as a computed end, because unlocking compares it
    // unchanged.
    fork->locks[fork->lock_count++] = {s, length};
    return AFP_FORK_OK;
}

void afp_fork_flush(afp_fork_t *fork)
{
    if (!fork)
        return;
    if (fork->file->handle)
        std::fflush(fork->file->handle);
    afp_rsrc_persist(fork->file);
}

void afp_forks_flush_volume(uint16_t vol_id)
{
    // Walking the files rather than the forks handles a file once, however many forks share it.
    for (afp_open_file_t *f = current->files; f; f = f->next)
        if (f->vol_id == vol_id) {
            if (f->handle)
                std::fflush(f->handle);
            afp_rsrc_persist(f);
        }
}

void afp_rsrc_persist(afp_open_file_t *file)
{
    // Data forks return here because their writes went straight to the host file, and an unchanged
    // copy is not written again.
    if (!file || file->kind != AFP_FORK_RSRC || !file->handle || !file->changed)
        return;
    int64_t length = handle_length(file->handle);
    if (length < 0)
        return;
    // The stream is put back to its start before it is handed over with the length. The Finder
    // info is read now, so that the current values are passed along with the fork.
    std::rewind(file->handle);
    afp_meta_t meta;
    afp_finder_info_read(file->host_path, &meta);
    // On failure the changed mark stays set, so a later flush or the last close tries again.
    if (afp_metadata_write_rsrc(file->host_path, &meta, file->handle, uint64_t(length)) != 0) {
        log_printf(afp_cat(), 1, "AFP: failed to persist resource fork for '%s'", file->rel_path);
        return;
    }
    file->changed = 0;
}

// ---- Questions of other layers -------------------------------------------------

uint32_t afp_volume_fork_count(uint16_t vol_id)
{
    uint32_t n = 0;
    for (const afp_fork_t *f = current->forks; f; f = f->next)
        n += f->vol_id == vol_id;
    return n;
}

int afp_session_fork_count(uint16_t session_ref)
{
    int n = 0;
    for (const afp_fork_t *f = current->forks; f; f = f->next)
        n += f->session == session_ref;
    return n;
}

uint64_t afp_open_fork_count(void)
{
    return current->count;
}

bool afp_path_has_open_fork(const char *host_path)
{
    return host_path && (file_of(host_path, AFP_FORK_DATA) || file_of(host_path, AFP_FORK_RSRC));
}

// Bit 0x0008 stands for an open data fork and 0x0010 for an open resource fork, so both together
// give 0x0018.
uint16_t afp_open_fork_attributes(const char *host_path)
{
    if (!host_path)
        return 0;
    return uint16_t((file_of(host_path, AFP_FORK_DATA) ? 0x0008 : 0) |
                    (file_of(host_path, AFP_FORK_RSRC) ? 0x0010 : 0));
}

// The length comes from the live handle. For a resource fork that is the temporary copy, which can
// differ from what is stored until it is written back. False means only that the fork is not open;
// an unreadable length gives true with 0.
bool afp_open_fork_length(const char *host_path, int kind, uint64_t *length)
{
    afp_open_file_t *file = host_path ? file_of(host_path, kind) : nullptr;
    if (!file)
        return false;
    if (length) {
        int64_t n = handle_length(file->handle);
        *length = n < 0 ? 0 : uint64_t(n);
    }
    return true;
}

void afp_forks_rename(const char *old_host_path, const char *new_host_path,
                      const char *new_rel_path)
{
    if (!old_host_path || !new_host_path)
        return;
    // The old path must be followed by the end of the string or a slash: moving /v/a takes along
    // /v/a/x but leaves /v/ab alone.
    size_t n = std::strlen(old_host_path);
    for (afp_open_file_t *f = current->files; f; f = f->next) {
        // Files inside a moved folder follow it too, so that a resource fork
        // open there is written back to its companion's new place.
        if (std::strncmp(f->host_path, old_host_path, n) != 0 ||
            (f->host_path[n] != 0 && f->host_path[n] != '/'))
            continue;
        // The tail is copied out first because the buffer it lies in is about to be overwritten.
        // Moving /v/a to /v/b turns /v/a/x into /v/b/x, and the file itself keeps an empty tail.
        std::string suffix = f->host_path + n;
        copy_text(f->host_path, sizeof f->host_path, (new_host_path + suffix).c_str());
        // Without a new relative path only the host path changes.
        if (new_rel_path)
            copy_text(f->rel_path, sizeof f->rel_path, (new_rel_path + suffix).c_str());
    }
}

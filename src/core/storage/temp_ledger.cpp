#include "core/storage/temp_ledger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/storage/hostcall.h"
#include "core/storage/temp_ledger_internal.h"
#include "host/platform.h"

// The ledger's own calls are hostcall::own's, never failed on purpose: a
// ledger is the program's own record in its own folder, not a file of the
// user's that a copy or a save makes, and a record that cannot be written
// fails what it was to record. (A test's disk still loses of them what a
// power cut would.)
bool temp_ledger_unnamed_refused = false;

using namespace temp_ledger_detail;

namespace {

constexpr char kFolder[] = "temps";
constexpr char kSuffix[] = ".temps";

// The user's own folder of ledgers, made where missing: -1 where the run has
// none (the host named no data folder, or the one it named is refused).
std::mutex folder_lock;
std::string folder_named;

}  // namespace

namespace temp_ledger_detail {

// With why, a folder that is named but refused says so there (a run with
// none leaves it empty), and shown gets the folder a message names: the
// data folder, or the folder named instead.
int open_ledgers_folder(std::string *why, std::string *shown)
{
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(folder_lock);
        folder = folder_named;
    }
    if (shown)
        *shown = "the folder of ledgers " + folder;
    const bool in_area = folder.empty();
    if (in_area) {
        const std::string area = platform_file_area();
        if (area.empty() || area == "/opfs")
            return -1;
        folder = area + "/" + kFolder;
        if (shown)
            *shown = "the data folder " + area;
    }
    std::string refused;
    int fd = platform_own_folder_open(folder.c_str(), &refused);
    // A data folder that is not there and cannot be made (a home with no
    // room for it) is none: the run goes on as without one.
    struct stat area_st;
    if (fd < 0 && in_area &&
        lstat(folder.substr(0, folder.size() - sizeof kFolder).c_str(), &area_st) != 0)
        return -1;
    if (fd < 0 && why)
        *why = refused.empty() ? std::string("cannot open ") + folder : refused;
    // Made under a umask that leaves its owner no way in (0277), the
    // program's own folder is of no use to it: it takes its own bits.
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700)
        (void)fchmod(fd, (st.st_mode & 07777) | 0700);
    return fd;
}

bool ledger_name(const char *name)
{
    size_t length = std::strlen(name), suffix = sizeof kSuffix - 1;
    return length > suffix && !std::strcmp(name + length - suffix, kSuffix);
}

int negative_errno()
{
    return errno > 0 ? -errno : -EIO;
}

// Lets a ledger go (over: its operation ended); where nothing it records
// stands any more, it goes first (under its lock, so that no settle reads it
// meanwhile).
void let_go(held_t &held, bool over, const std::vector<std::string> &seen)
{
    std::string text;
    ledger_records_t records;
    if (held.fd >= 0 && read_all(held.fd, &text) == 0) {
        parse_ledger(text, &records);
        if (!anything_stands(records, over, seen)) {
            (void)hostcall::own::unlinkat(held.folder, held.name.c_str(), 0);
        } else {  // the room its run took ahead of its lines goes back
            (void)!::ftruncate(held.fd, off_t(text.size()));
            const std::string done = over ? done_at_end(records) : std::string();
            if (!done.empty())
                append_held(held.fd, done);
        }
    }
    if (held.fd >= 0)
        close(held.fd);
    held.fd = -1;
}

}  // namespace temp_ledger_detail

namespace {

bool folder_identity(int dir, struct stat *st)
{
    return fstat(dir, st) == 0 && S_ISDIR(st->st_mode);
}

thread_local int scope_depth = 0;
thread_local temp_ledger_t *scope_ledger = nullptr;

}  // namespace

void temp_ledger_folder_set(const char *folder)
{
    std::lock_guard<std::mutex> guard(folder_lock);
    folder_named = folder ? folder : "";
}

namespace {

// A new ledger file, locked, its first line on the disk: unnamed until then
// where the file system makes such files (so that nothing, a settle
// included, ever sees it before it is locked), else made under its name
// and checked still to have it once locked (a settle that found it empty
// and unlocked in between takes it away). 0 with the descriptor, or a
// negative errno.
int make_ledger(int folder, const char *name, int *fd)
{
    const std::string header(kHeader);
    auto written = [&](int to) {
        return hostcall::own::write(to, header.data(), header.size()) == ssize_t(header.size()) &&
               hostcall::own::fdatasync(to) == 0;
    };
    *fd = temp_ledger_unnamed_refused
              ? -1
              : hostcall::own::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (*fd >= 0) {
        char unnamed[40];
        std::snprintf(unnamed, sizeof unnamed, "/proc/self/fd/%d", *fd);
        // (A plain link: what a file system of the user's gives its files is
        // nothing to this folder of the program's own.)
        if (flock(*fd, LOCK_EX) == 0 && written(*fd) &&
            hostcall::own::linkat(AT_FDCWD, unnamed, folder, name, AT_SYMLINK_FOLLOW) == 0)
            return 0;
        int rc = negative_errno();
        close(*fd);
        *fd = -1;
        return rc;
    }
    *fd = hostcall::own::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
    if (*fd < 0)
        return negative_errno();
    struct stat mine, named;
    if (flock(*fd, LOCK_EX | LOCK_NB) != 0 || fstat(*fd, &mine) != 0 ||
        fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || mine.st_ino != named.st_ino ||
        mine.st_dev != named.st_dev) {
        close(*fd);
        *fd = -1;
        return -EEXIST;
    }
    if (written(*fd))
        return 0;
    int rc = negative_errno();
    (void)hostcall::own::unlinkat(folder, name, 0);
    close(*fd);
    *fd = -1;
    return rc;
}

}  // namespace

temp_ledger_t *temp_ledger_open(int *error, std::string *why)
{
    if (error)
        *error = 0;
    if (why)
        why->clear();
    std::string refused, shown;
    int folder = open_ledgers_folder(&refused, &shown);
    const int open_errno = errno;
    if (folder < 0) {
        // A data folder the user has but that refuses its ledgers (its
        // temps a file or a link, another user's): never as none.
        if (!refused.empty()) {
            const bool full = open_errno == ENOSPC || open_errno == EDQUOT;
            if (error)
                *error = full ? -open_errno : -EACCES;
            if (why)
                *why = full ? cannot_keep(shown, -open_errno, "nothing is written")
                            : shown + " cannot keep the record of this line's temporaries (" +
                                  refused + "), so nothing is written; move that away, or name " +
                                  "another data folder";
        }
        return nullptr;
    }
    int rc = -EEXIST;
    bool given_back = false;
    for (int attempt = 0; attempt < 16 && rc == -EEXIST; attempt++) {
        unsigned char bytes[8];
        if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
            rc = negative_errno();
            break;
        }
        char name[40];
        int n = 0;
        for (unsigned char b : bytes)
            n += std::snprintf(name + n, sizeof name - size_t(n), "%02x", b);
        std::snprintf(name + n, sizeof name - size_t(n), "%s", kSuffix);
        int fd = -1;
        if (is_full(rc = make_ledger(folder, name, &fd)) && !given_back) {
            give_back_room(folder);
            given_back = true;
            rc = -EEXIST;  // once more
        }
        if (rc < 0)
            continue;
        // Its name on the disk before anything it records.
        if (hostcall::own::fsync(folder) != 0) {
            rc = negative_errno();
            (void)hostcall::own::unlinkat(folder, name, 0);
            close(fd);
            break;
        }
        auto *ledger = new temp_ledger_t;
        ledger->folder = folder;
        ledger->fd = fd;
        ledger->name = name;
        ledger->shown = shown;
        ledger->end = sizeof kHeader - 1;
        // A ledger with no room for its first lines is refused here, where
        // the operation has written nothing; what runs that are gone took
        // ahead of theirs goes back first.
        if (is_full(rc = reserve_to(ledger, kRoom)) && !given_back) {
            give_back_room(folder);
            rc = reserve_to(ledger, kRoom);
        }
        if (rc == 0)
            return ledger;
        (void)hostcall::own::unlinkat(folder, name, 0);
        close(fd);
        delete ledger;
        break;
    }
    // A data folder that cannot take a ledger now refuses the operation:
    // what it made would be proven by nothing.
    if (error)
        *error = rc;
    if (why)
        *why = cannot_keep(shown, rc, "nothing is written");
    close(folder);
    return nullptr;
}

void temp_ledger_close(temp_ledger_t *ledger)
{
    if (!ledger)
        return;
    held_t held;
    held.folder = ledger->folder;
    held.fd = ledger->fd;
    held.name = ledger->name;
    let_go(held, true);
    if (ledger->folder >= 0)
        close(ledger->folder);
    delete ledger;
}

temp_ledger_scope::temp_ledger_scope() : outermost_(scope_depth++ == 0) {}

temp_ledger_scope::~temp_ledger_scope()
{
    scope_depth--;
    if (outermost_) {
        temp_ledger_close(scope_ledger);
        scope_ledger = nullptr;
    }
}

temp_ledger_t *temp_ledger_current()
{
    if (scope_depth > 0 && !scope_ledger) {
        int error = 0;
        std::string why;
        scope_ledger = temp_ledger_open(&error, &why);
        // A data folder that cannot take it: a ledger that fails every
        // record, so that nothing of the operation is made unrecorded.
        if (!scope_ledger && error) {
            scope_ledger = new temp_ledger_t;
            scope_ledger->error = error;
            scope_ledger->failure = why;
        }
    }
    return scope_ledger;
}

int temp_ledger_scope::ready(std::string *why)
{
    temp_ledger_t *ledger = temp_ledger_current();
    if (!ledger || ledger->fd >= 0)
        return 0;
    if (why)
        *why = ledger->failure;
    return ledger->error;
}

std::string temp_ledger_failure(const temp_ledger_t *ledger)
{
    return ledger && ledger->error ? ledger->failure : std::string();
}

std::string temp_ledger_scope::failure() const
{
    return temp_ledger_failure(scope_ledger);
}

int temp_ledger_intend(temp_ledger_t *ledger, int dir, const char *name, const char *label,
                       const char *known)
{
    if (!name || !*name || std::strchr(name, '/') || !std::strcmp(name, ".") ||
        !std::strcmp(name, ".."))
        return -EINVAL;
    const size_t length = label ? std::strlen(label) : 0;
    if (length > TEMP_LEDGER_LABEL_MAX)
        return -ENAMETOOLONG;
    if (!ledger)
        return 0;
    struct stat folder, file = {};
    if (!folder_identity(dir, &folder) ||
        (known && fstatat(dir, known, &file, AT_SYMLINK_NOFOLLOW) != 0))
        return negative_errno();
    const place_t place = place_of(dir, folder);
    std::string line = "T";
    put_number(&line, uint64_t(folder.st_dev));
    put_number(&line, uint64_t(folder.st_ino));
    put_text(&line, path_of(dir));
    put_text(&line, name);
    put_text(&line, std::string(label ? label : "", length));
    put_number(&line, known ? uint64_t(file.st_dev) : 0);
    put_number(&line, known ? uint64_t(file.st_ino) : 0);
    put_number(&line, known ? birth_of(dir, known) : 0);
    put_volume(&line, place.volume, place.birth);
    return append(ledger, line, true);
}

int temp_ledger_made(temp_ledger_t *ledger, int dir, const char *name, int fd)
{
    if (!ledger)
        return 0;
    struct stat folder, made;
    if (!folder_identity(dir, &folder) ||
        (fd >= 0 ? fstat(fd, &made) : fstatat(dir, name, &made, AT_SYMLINK_NOFOLLOW)) != 0)
        return negative_errno();
    std::string line = "I";
    put_number(&line, uint64_t(folder.st_dev));
    put_number(&line, uint64_t(folder.st_ino));
    put_text(&line, name);
    put_number(&line, uint64_t(made.st_dev));
    put_number(&line, uint64_t(made.st_ino));
    put_number(&line, birth_of(dir, name, fd));
    const place_t place = place_of(dir, folder);
    put_volume(&line, place.volume, place.birth);
    // On the disk before anything is written into what was made: until
    // then a later look takes the name for the run's only where what stands
    // there holds nothing, so that no one can have a listing take away or
    // put in place what someone else put at the name (a team member may
    // rename the user's own folder there) as this run's.
    return append(ledger, line, true);
}

void temp_ledger_drop(temp_ledger_t *ledger, int dir, const char *name)
{
    struct stat folder;
    if (!ledger || !folder_identity(dir, &folder))
        return;
    name_record_t record;
    record.folder = place_of(dir, folder);
    record.name = name;
    (void)append(ledger, struck_line(record), true);
}

void temp_ledger_folder_gone(temp_ledger_t *ledger, uint64_t device, uint64_t inode)
{
    if (!ledger)
        return;
    std::string text;
    {
        std::lock_guard<std::mutex> guard(ledger->lock);
        if (ledger->fd < 0 || read_all(ledger->fd, &text) != 0)
            return;
    }
    ledger_records_t records;
    parse_ledger(text, &records);
    std::vector<const name_record_t *> struck;
    for (const name_record_t &r : records.names)
        if (r.folder.device == device && r.folder.inode == inode && (!r.known.empty() || r.pending))
            struck.push_back(&r);
    for (size_t i = 0; i < struck.size(); i++)
        (void)append(ledger, struck_line(*struck[i]), i + 1 == struck.size());
}

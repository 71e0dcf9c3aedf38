/*
 * Forks a child to run an operation, counts its calls to the host file layer and ends it with
 * _exit at the chosen one; a pipe brings the outcome to the parent. stop_dead_at sets the globals
 * and the fault hook in the child, and body must then call stop_dead_arm, which starts the power
 * record and the count. PowerLoss listens on the watch hook and keeps, per file, the last synced
 * bytes and the changes since, which revert replays. A torn write needs both hooks: the fault hook
 * picks the call, and the watch, which has the bytes, writes half and stops.
 */
#include "support/stop_dead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/storage/hostcall.h"
#include "support/test_support.h"

namespace tqtest {

namespace {

// The exit status of a child stopped at its call; no body answers it.
constexpr int kStoppedStatus = 213;

std::atomic<int> g_calls{0};
std::atomic<bool> g_armed{false};
int g_stop_at = 0;
int g_report = -1;
std::string g_power_folder;
PowerCut g_cut;
// The record stop_here reverts. g_watching is the one that gets the events: the PowerLoss made
// last, which a test may also have made directly.
PowerLoss *g_power = nullptr;
// Guards g_watching and the records. It is not recursive: watch, landed and revert take it, and
// the private members they call count on its being held.
std::mutex g_power_lock;
PowerLoss *g_watching = nullptr;
// The call stopped at is a write to be torn, once its watch tells its bytes.
std::atomic<bool> g_tearing{false};
// Whether the name an open about to be made acts on stands yet.
thread_local bool name_absent = false;
void (*g_next_watch)(const hostcall_event &) = nullptr;

void report(int calls, bool stopped, bool torn)
{
    // Three ints are far below PIPE_BUF, so the pipe takes them in one piece and the parent reads
    // a whole message or none.
    int message[3] = {calls, stopped ? 1 : 0, torn ? 1 : 0};
    if (g_report >= 0)
        (void)!::write(g_report, message, sizeof message);
}

[[noreturn]] void stop_here(bool torn)
{
    // Files are put back before the exit, since the parent looks at them once the child is gone.
    if (g_power)
        g_power->revert(g_cut.seed);
    // The call stopped at is not counted, as it was never made: a stop at call 3 reports 2, torn
    // or not.
    report(g_stop_at - 1, true, torn);
    _exit(kStoppedStatus);
}

// Answers 0 to let a call go ahead. With n = 3 the first two calls pass and the third ends the
// process; with n = 0 the count runs on and nothing stops.
int stop_hook(hostcall_kind kind)
{
    if (!g_armed)
        return 0;
    int n = ++g_calls;
    if (g_tearing)  // the write stopped at was failed before its watch, by a hook over this one
        stop_here(false);
    if (g_stop_at > 0 && n == g_stop_at) {
        // The hook knows only the kind of call, not its bytes, so a write to be torn is let
        // through as far as its watch, where tear_watch finishes the stop.
        if (g_cut.torn && kind == hostcall_kind::write) {
            g_tearing = true;
            return 0;
        }
        stop_here(false);
    }
    return 0;
}

// Puts the chosen half of the write about to be made in its file; false
// when it cannot be torn.
bool tear(const hostcall_event &write)
{
    // A stream's write gives no bytes here, and a single byte has no two halves.
    if (!write.data || write.size < 2 || write.offset < 0)
        return false;
    int flags = ::fcntl(write.fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return false;
    // Sector-sized halves where the write is long enough to have them.
    size_t part = write.size / 2;
    // 1000 bytes split into 500 and 500. For 1500, half is 750, cut back to 512, which leaves 988
    // for the second half. From 1024 bytes on the first part is at least one sector.
    if (write.size >= 1024)
        part -= part % 512;
    const bool second = g_cut.torn == 2;
    const size_t from = second ? part : 0, length = second ? write.size - part : part;
    // For an appending descriptor the truncation below sets the file's end to this position; for
    // the second half that leaves zeros where the first half would have been.
    const long long at = write.offset + (long long)from;
    // An appending descriptor writes at the end whatever the position asked.
    if ((flags & O_APPEND) && ::ftruncate(write.fd, off_t(at)) != 0)
        return false;
    const char *bytes = static_cast<const char *>(write.data) + from;
    ssize_t put = ::pwrite(write.fd, bytes, length, off_t(at));
    if (put <= 0)
        return false;
    // The pwrite above goes past the host file layer, so no event reports it; without this record
    // revert would take the torn half away again.
    if (g_power)
        g_power->landed(write.fd, bytes, size_t(put), at);
    return true;
}

void tear_watch(const hostcall_event &event)
{
    // The tear happens while the argument is worked out, before stop_here reverts, so the half
    // that landed is already on record by then.
    if (g_tearing && !event.done)
        stop_here(event.kind == hostcall_kind::write && tear(event));
    if (auto next = g_next_watch)
        next(event);
}

// Mixes all bits of x, so that neighbouring serials draw independently of each other; the unsigned
// arithmetic wraps by design.
unsigned long long splitmix64(unsigned long long x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

bool lands(unsigned seed, unsigned long long serial)
{
    // The top bit decides, so about half the writes land. The seed is mixed on its own first: with
    // a plain seed ^ serial, seed 1 with write 2 and seed 2 with write 1 would both give 3 and
    // share a draw.
    return seed != 0 && (splitmix64(splitmix64(seed) ^ serial) >> 63) != 0;
}

// Writes bytes at offset, the file growing with zeros up to it as needed.
void put(std::string &file, long long offset, const std::string &bytes)
{
    // Two bytes put at 5 in a file of 3 make it 7 long, with zeros at 3 and 4.
    const size_t at = size_t(offset);
    if (file.size() < at + bytes.size())
        file.resize(at + bytes.size(), '\0');
    file.replace(at, bytes.size(), bytes);
}

bool read_file(int fd, std::string &out)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    out.assign(size_t(st.st_size), '\0');
    size_t done = 0;
    while (done < out.size()) {
        ssize_t got = ::pread(fd, out.data() + done, out.size() - done, off_t(done));
        if (got <= 0)
            break;
        done += size_t(got);
    }
    // A file that ended sooner than its size said keeps just the bytes read, not the zeros it was
    // filled with.
    out.resize(done);
    return true;
}

// The descriptor may be open for writing only: read its file afresh.
bool read_afresh(int fd, std::string &out)
{
    char path[64];
    // Opening the descriptor's entry in /proc reaches the same file even after its name was
    // changed or removed, and leaves the descriptor's own position alone.
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int reader = ::open(path, O_RDONLY | O_CLOEXEC);
    if (reader < 0)
        return false;
    bool read = read_file(reader, out);
    ::close(reader);
    return read;
}

// Calls visit for each regular file below folder. lstat keeps it from following links, so nothing
// outside the tree is reached. visit is copied at each level down, so what it gathers must be held
// by reference.
template <typename Visit>
void each_file(const std::string &folder, Visit visit)
{
    DIR *d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        std::string path = folder + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            each_file(path, visit);
        else if (S_ISREG(st.st_mode))
            visit(path, st);
    }
    closedir(d);
}

// The path fd is open on (AT_FDCWD: the working folder's), or "".
std::string path_of(int fd)
{
    char link[64], target[4096];
    if (fd == AT_FDCWD)
        return getcwd(target, sizeof target) ? target : "";
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink puts no end mark after the path, hence the length taken from n.
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : "";
}

std::string name_of(int fd)
{
    const std::string path = path_of(fd);
    // A descriptor on a pipe or socket has no slash in its path: npos + 1 is 0, and the whole text
    // is kept.
    return path.empty() ? "?" : path.substr(path.rfind('/') + 1);
}

}  // namespace

StopDead stop_dead_at(int n, const std::function<int()> &body, const std::string &power,
                      PowerCut cut)
{
    StopDead result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return result;
    // Text still buffered at the fork would be in both processes and come out twice, since the
    // child flushes too.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        g_report = pipe_fds[1];
        g_stop_at = n;
        g_calls = 0;
        // Until body arms it, the hook lets set-up calls pass uncounted.
        g_armed = false;
        g_tearing = false;
        g_power_folder = power;
        g_cut = cut;
        hostcall_fault_hook = stop_hook;
        int status = body();
        hostcall_fault_hook = nullptr;
        report(g_calls, false, false);
        std::fflush(nullptr);
        // Only the low eight bits reach the parent, and kStoppedStatus is taken, so body's answers
        // should keep to the others.
        _exit(status & 0xff);
    }
    ::close(pipe_fds[1]);
    int message[3] = {0, 0, 0};
    // The parent's copy of the write end is closed by now, so a child that dies without a report
    // ends this read with 0 bytes instead of leaving it waiting.
    ssize_t got = child > 0 ? ::read(pipe_fds[0], message, sizeof message) : -1;
    ::close(pipe_fds[0]);
    int wait_status = 0;
    if (child > 0)
        waitpid(child, &wait_status, 0);
    if (got == sizeof message) {
        result.calls = message[0];
        result.stopped = message[1] != 0;
        result.torn = message[2] != 0;
    }
    // A child killed by a signal has no exit status, and its result keeps -1.
    if (!result.stopped && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != kStoppedStatus)
        result.status = WEXITSTATUS(wait_status);
    return result;
}

std::vector<PowerCut> power_cuts()
{
    return {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {0, 2}};
}

std::string describe(const PowerCut &cut)
{
    std::string out = cut.seed ? "seed " + std::to_string(cut.seed) : "";
    if (cut.torn)
        out += std::string(out.empty() ? "" : ", ") +
               (cut.torn == 2 ? "torn second half" : "torn first half");
    return out.empty() ? "plain power loss" : out;
}

void stop_dead_arm()
{
    // Made before tear_watch goes in, because the constructor sets the watch hook itself and would
    // push tear_watch out.
    if (!g_power_folder.empty() && !g_power)
        g_power = new PowerLoss(g_power_folder);  // the child ends with it alive
    // Arming twice must not make tear_watch its own next watch, which would recurse without end.
    if (g_cut.torn && hostcall_watch_hook != tear_watch) {
        g_next_watch = hostcall_watch_hook;
        hostcall_watch_hook = tear_watch;
    }
    g_calls = 0;
    g_armed = true;
}

int in_fresh_process(const std::function<int()> &body)
{
    // Calls count from 1, so a stop at 0 is never reached.
    return stop_dead_at(0,
                        [&] {
                            stop_dead_arm();
                            return body();
                        })
        .status;
}

PowerLoss::PowerLoss(std::string folder) : folders_{std::move(folder)}
{
    unordered_ = own_ledger_folder();
    // A ledgers' folder at or below the first is covered by that one's walk. The added slash keeps
    // /tmp/ab from passing for a folder under /tmp/a.
    if (unordered_ != folders_[0] && unordered_.rfind(folders_[0] + "/", 0) != 0)
        folders_.push_back(unordered_);
    for (const std::string &under : folders_)
        each_file(under, [&](const std::string &path, const struct stat &st) {
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            // Keyed by device and inode, so hard links share one record and a rename does not lose
            // it.
            Durable &d = files_[{st.st_dev, st.st_ino}];
            d.known = read_file(fd, d.bytes);
            d.seen = d.bytes;
            ::close(fd);
        });
    std::lock_guard<std::mutex> hold(g_power_lock);
    g_watching = this;
    hostcall_watch_hook = watch;
}

PowerLoss::~PowerLoss()
{
    std::lock_guard<std::mutex> hold(g_power_lock);
    // A PowerLoss made later has taken the hook over, and an older one going away must not switch
    // it off.
    if (g_watching == this) {
        hostcall_watch_hook = nullptr;
        g_watching = nullptr;
    }
}

// Sees a call before it is made and after. What the call destroys is looked at before: the file
// behind a name to be removed or replaced, and a stream's descriptor while still open. Its effects
// are recorded after.
void PowerLoss::watch(const hostcall_event &event)
{
    std::lock_guard<std::mutex> hold(g_power_lock);
    PowerLoss *self = g_watching;
    if (!self)
        return;
    if (!event.done) {
        if (event.kind == hostcall_kind::unlink || event.kind == hostcall_kind::rename)
            self->given_up(event.dir, event.name);
        if (event.kind == hostcall_kind::unlink)
            self->named(event.dir, event.name, false);
        if (event.kind == hostcall_kind::open) {
            struct stat st;
            // Once the open is done, a file it created looks like one that stood there, so the
            // name is looked up now and the answer kept, per thread, for the done event.
            name_absent =
                event.name && fstatat(event.dir, event.name, &st, AT_SYMLINK_NOFOLLOW) != 0;
        } else if (event.kind == hostcall_kind::close) {  // a stream's, its buffer flushed
            self->note(event);
            self->streamed(event.fd);
        }
        return;
    }
    self->note(event);
    switch (event.kind) {
    case hostcall_kind::fsync:
        // Both are called, and each passes over the other's kind: synced takes regular files,
        // folder_synced folders.
        self->synced(event.fd);
        self->folder_synced(event.fd);
        break;
    case hostcall_kind::link:
        self->named(event.dir, event.name, true);
        break;
    case hostcall_kind::truncate:
        self->truncated(event.fd, event.length);
        break;
    case hostcall_kind::open:
        if (event.length == 0)
            self->truncated(event.fd, 0);
        if (name_absent)
            self->named(event.dir, event.name, true);
        break;
    case hostcall_kind::write:
        if (!event.data)
            self->streamed(event.fd);
        else if (Durable *file = self->file_of(event.fd))
            self->wrote(*file, event.data, event.size, event.offset, false);
        break;
    case hostcall_kind::flush:
        self->streamed(event.fd);
        break;
    default:
        break;
    }
}

void PowerLoss::note(const hostcall_event &event)
{
    // Indexed by hostcall_kind, so the order must follow that enum, and a new kind needs its word
    // at the same place.
    static const char *const kinds[] = {"open",  "write",    "fsync",  "close", "rename", "chmod",
                                        "chown", "truncate", "unlink", "mkdir", "link",   "flush"};
    std::string name = event.name ? event.name : event.fd >= 0 ? name_of(event.fd) : "?";
    const char *slash = std::strrchr(name.c_str(), '/');
    calls_.push_back(std::string(kinds[int(event.kind)]) + " " + (slash ? slash + 1 : name));
}

PowerLoss::Durable *PowerLoss::file_of(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    // A file not met before gets an empty record here, not known, so revert starts it from
    // nothing.
    return &files_[{st.st_dev, st.st_ino}];
}

void PowerLoss::synced(int fd)
{
    Durable *d = file_of(fd);
    if (!d)
        return;
    // Read back from the file rather than replayed from the changes, which are all contained in it
    // and can go.
    d->known = read_afresh(fd, d->bytes);
    d->seen = d->bytes;
    d->changes.clear();
}

void PowerLoss::truncated(int fd, long long length)
{
    Durable *d = file_of(fd);
    if (!d || length < 0)
        return;
    Change cut;
    cut.length = length;
    d->changes.push_back(cut);
    // seen follows each recorded change, or streamed would find the same difference again and
    // record it twice.
    d->seen.resize(size_t(length), '\0');
}

void PowerLoss::wrote(Durable &file, const void *data, size_t size, long long offset, bool sure)
{
    if (offset < 0 || size == 0)
        return;
    Change write;
    write.offset = offset;
    write.bytes.assign(static_cast<const char *>(data), size);
    write.serial = ++serial_;
    write.sure = sure;
    // Must come before the move below, which empties write.
    put(file.seen, offset, write.bytes);
    file.changes.push_back(std::move(write));
}

void PowerLoss::landed(int fd, const void *data, size_t size, long long offset)
{
    std::lock_guard<std::mutex> hold(g_power_lock);
    if (Durable *d = file_of(fd))
        wrote(*d, data, size, offset, true);
}

// What a stream put in fd's file since the last look, each changed stretch
// as one write: libc chose when and how much to write.
void PowerLoss::streamed(int fd)
{
    Durable *d = file_of(fd);
    std::string now;
    if (!d || !read_afresh(fd, now))
        return;
    // A shorter file is recorded as a truncation first, so that the comparison below has only
    // bytes of the present file to explain.
    if (now.size() < d->seen.size()) {
        Change cut;
        cut.length = (long long)now.size();
        d->changes.push_back(cut);
        d->seen.resize(now.size());
    }
    // With "abcd" seen and "aXYdZ" now, this records "XY" at 1 and "Z" at 4. Bytes rewritten with
    // the same value leave no trace.
    for (size_t at = 0; at < now.size();) {
        auto differs = [&](size_t i) { return i >= d->seen.size() || now[i] != d->seen[i]; };
        if (!differs(at)) {
            at++;
            continue;
        }
        size_t end = at;
        while (end < now.size() && differs(end))
            end++;
        wrote(*d, now.data() + at, end - at, (long long)at, false);
        at = end;
    }
}

// A name about to be removed or replaced: its file's blocks are free again
// once no other name holds it, and a new file may get its inode number.
void PowerLoss::given_up(int dir, const char *name)
{
    struct stat st;
    // Where another name holds the file, its record stays. Otherwise it goes, or a new file given
    // the same inode would come back with the old one's bytes.
    if (!name || fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink > 1)
        return;
    files_.erase({st.st_dev, st.st_ino});
}

// A name made in dir (made) or taken away there: where dir is the folder
// that keeps no names in order, it is lost with the power until that folder
// is synced.
void PowerLoss::named(int dir, const char *name, bool made)
{
    if (!name || !*name)
        return;
    // An absolute name stands by itself, whatever dir is.
    const std::string path = name[0] == '/' ? name : path_of(dir) + "/" + name;
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash), entry = path.substr(slash + 1);
    if (folder != unordered_)
        return;
    if (made)
        unsynced_names_[folder].insert(entry);
    else
        unsynced_names_[folder].erase(entry);
}

void PowerLoss::folder_synced(int fd)
{
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        unsynced_names_.erase(path_of(fd));
}

int PowerLoss::revert(unsigned seed)
{
    std::lock_guard<std::mutex> hold(g_power_lock);
    int changed = 0;
    // Lost names go first, so the walk below does not restore files that would no longer be there.
    for (const auto &[folder, names] : unsynced_names_)
        for (const std::string &name : names)
            changed += ::unlink((folder + "/" + name).c_str()) == 0;
    for (const std::string &folder : folders_)
        each_file(folder, [&](const std::string &path, const struct stat &st) {
            std::string want;
            auto found = files_.find({st.st_dev, st.st_ino});
            if (found != files_.end()) {
                if (found->second.known)
                    want = found->second.bytes;
                // Replayed in order, on the synced bytes. With "abcd" synced, a cut to 2 and then
                // "XY" written at 4, the file becomes "ab" if the write is lost, and "ab", two
                // zeros, "XY" if it lands.
                for (const Change &change : found->second.changes) {
                    if (change.offset < 0)
                        want.resize(size_t(change.length), '\0');
                    else if (change.sure || lands(seed, change.serial))
                        put(want, change.offset, change.bytes);
                }
            }
            int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            // A file its mode closes to us is opened up just for the open; the descriptor keeps
            // its access once the mode is put back.
            if (fd < 0) {
                ::chmod(path.c_str(), (st.st_mode & 07777) | 0600);
                fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                ::chmod(path.c_str(), st.st_mode & 07777);
            }
            if (fd < 0)
                return;
            std::string now;
            read_file(fd, now);
            if (now != want) {
                (void)!::ftruncate(fd, 0);
                (void)!::pwrite(fd, want.data(), want.size(), 0);
                ++changed;
            }
            // Access and modification times are put back, so that the revert's own reads and
            // writes do not show in them.
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            futimens(fd, times);
            ::close(fd);
        });
    return changed;
}

}  // namespace tqtest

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

namespace tqtest {

namespace {

// The exit status of a child stopped at its call; no body answers it.
constexpr int kStoppedStatus = 213;

std::atomic<int> g_calls{0};
std::atomic<bool> g_armed{false};
int g_stop_at = 0;
int g_report = -1;
std::string g_power_folder;
PowerLoss *g_power = nullptr;
std::mutex g_power_lock;
PowerLoss *g_watching = nullptr;

void report(int calls, bool stopped)
{
    int message[2] = {calls, stopped ? 1 : 0};
    if (g_report >= 0)
        (void)!::write(g_report, message, sizeof message);
}

int stop_hook(hostcall_kind)
{
    if (!g_armed)
        return 0;
    int n = ++g_calls;
    if (g_stop_at > 0 && n == g_stop_at) {
        if (g_power)
            g_power->revert();
        report(n - 1, true);
        _exit(kStoppedStatus);
    }
    return 0;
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
    out.resize(done);
    return true;
}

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

std::string name_of(int fd)
{
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return "?";
    target[n] = '\0';
    const char *slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

}  // namespace

StopDead stop_dead_at(int n, const std::function<int()> &body, const std::string &power)
{
    StopDead result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return result;
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        g_report = pipe_fds[1];
        g_stop_at = n;
        g_calls = 0;
        g_armed = false;
        g_power_folder = power;
        hostcall_fault_hook = stop_hook;
        int status = body();
        hostcall_fault_hook = nullptr;
        report(g_calls, false);
        std::fflush(nullptr);
        _exit(status & 0xff);
    }
    ::close(pipe_fds[1]);
    int message[2] = {0, 0};
    ssize_t got = child > 0 ? ::read(pipe_fds[0], message, sizeof message) : -1;
    ::close(pipe_fds[0]);
    int wait_status = 0;
    if (child > 0)
        waitpid(child, &wait_status, 0);
    if (got == sizeof message) {
        result.calls = message[0];
        result.stopped = message[1] != 0;
    }
    if (!result.stopped && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != kStoppedStatus)
        result.status = WEXITSTATUS(wait_status);
    return result;
}

void stop_dead_arm()
{
    if (!g_power_folder.empty() && !g_power)
        g_power = new PowerLoss(g_power_folder);  // the child ends with it alive
    g_calls = 0;
    g_armed = true;
}

int in_fresh_process(const std::function<int()> &body)
{
    return stop_dead_at(0,
                        [&] {
                            stop_dead_arm();
                            return body();
                        })
        .status;
}

PowerLoss::PowerLoss(std::string folder) : folder_(std::move(folder))
{
    each_file(folder_, [&](const std::string &path, const struct stat &st) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        Durable &d = files_[{st.st_dev, st.st_ino}];
        d.known = read_file(fd, d.bytes);
        ::close(fd);
    });
    std::lock_guard<std::mutex> hold(g_power_lock);
    g_watching = this;
    hostcall_watch_hook = watch;
}

PowerLoss::~PowerLoss()
{
    std::lock_guard<std::mutex> hold(g_power_lock);
    if (g_watching == this) {
        hostcall_watch_hook = nullptr;
        g_watching = nullptr;
    }
}

void PowerLoss::watch(const hostcall_event &event)
{
    std::lock_guard<std::mutex> hold(g_power_lock);
    PowerLoss *self = g_watching;
    if (!self)
        return;
    if (!event.done && (event.kind == hostcall_kind::unlink || event.kind == hostcall_kind::rename))
        self->given_up(event.dir, event.name);
    if (!event.done)
        return;
    self->note(event);
    if (event.kind == hostcall_kind::fsync)
        self->synced(event.fd);
    else if (event.kind == hostcall_kind::truncate && event.fd >= 0)
        self->truncated(event.fd, event.length);
    else if (event.kind == hostcall_kind::open && event.length == 0)
        self->truncated(event.fd, 0);
}

void PowerLoss::note(const hostcall_event &event)
{
    static const char *const kinds[] = {"open",  "write",    "fsync",  "close", "rename", "chmod",
                                        "chown", "truncate", "unlink", "mkdir", "link",   "flush"};
    std::string name = event.name ? event.name : event.fd >= 0 ? name_of(event.fd) : "?";
    const char *slash = std::strrchr(name.c_str(), '/');
    calls_.push_back(std::string(kinds[int(event.kind)]) + " " + (slash ? slash + 1 : name));
}

void PowerLoss::synced(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // The descriptor may be open for writing only: read the file afresh.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int reader = ::open(path, O_RDONLY | O_CLOEXEC);
    if (reader < 0)
        return;
    Durable &d = files_[{st.st_dev, st.st_ino}];
    d.known = read_file(reader, d.bytes);
    d.truncations.clear();
    ::close(reader);
}

void PowerLoss::truncated(int fd, long long length)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    files_[{st.st_dev, st.st_ino}].truncations.push_back(length);
}

// A name about to be removed or replaced: its file's blocks are free again
// once no other name holds it, and a new file may get its inode number.
void PowerLoss::given_up(int dir, const char *name)
{
    struct stat st;
    if (!name || fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink > 1)
        return;
    files_.erase({st.st_dev, st.st_ino});
}

int PowerLoss::revert()
{
    std::lock_guard<std::mutex> hold(g_power_lock);
    int changed = 0;
    each_file(folder_, [&](const std::string &path, const struct stat &st) {
        std::string want;
        auto found = files_.find({st.st_dev, st.st_ino});
        if (found != files_.end()) {
            if (found->second.known)
                want = found->second.bytes;
            for (long long length : found->second.truncations)
                want.resize(size_t(length), '\0');
        }
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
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
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(fd, times);
        ::close(fd);
    });
    return changed;
}

}  // namespace tqtest

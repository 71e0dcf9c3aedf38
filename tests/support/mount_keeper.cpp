#include "support/mount_keeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/test_support.h"

// The id the kernel gives a mount namespace, never another's in one boot.
#ifndef NS_GET_MNTNS_ID
#define NS_GET_MNTNS_ID _IOR(0xb7, 0x5, unsigned long long)
#endif

namespace tqtest {

namespace {

// The first of these that is a folder of this user's alone holds the
// records; /run goes with the machine's boot, as what they name does.
const char *const kRecordFolders[] = {"/run/tq-test-mounts", "/tmp/tq-test-mounts"};

// How long a daemon whose mount is gone has to end by itself, and how long
// any process has to end once killed (bounds, not waits: each ends on the
// event of the last process's end).
constexpr int kOwnEndMs = 10000;
constexpr int kKilledEndMs = 30000;

struct Mount {
    int id = 0;
    std::string point, type;
};

// The namespace own_mounts made last (its inode), and its keeper's socket;
// a child of the process that made it has them too, and tells that keeper.
unsigned long long g_kept_ino = 0;
int g_keeper = -1;

std::string record_folder()
{
    for (const char *folder : kRecordFolders) {
        (void)mkdir(folder, 0700);
        struct stat st;
        if (lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & 077) == 0)
            return folder;
    }
    return "";
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A process's start time, the same for as long as that pid is that process;
// 0 when there is none by that pid, or only its zombie.
unsigned long long start_of(pid_t pid)
{
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(") ");
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; i++) {
        if (i == 3 && field == "Z")
            return 0;
        if (i == 22)
            return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

// The kernel's boot, which namespace ids, pids and loop devices are of: a
// record of another boot names none of this one's, though the same numbers
// may be in use again ("" where the kernel does not say).
std::string this_boot()
{
    std::string boot = slurp("/proc/sys/kernel/random/boot_id");
    return boot.substr(0, boot.find('\n'));
}

bool alive(pid_t pid, unsigned long long start)
{
    return pid > 0 && start != 0 && start_of(pid) == start;
}

std::vector<pid_t> pids()
{
    std::vector<pid_t> out;
    for (const std::string &name : names_in("/proc"))
        if (name.find_first_not_of("0123456789") == std::string::npos)
            out.push_back(pid_t(std::atoi(name.c_str())));
    return out;
}

unsigned long long space_of(int fd)
{
    unsigned long long id = 0;
    return fd >= 0 && ioctl(fd, NS_GET_MNTNS_ID, &id) == 0 ? id : 0;
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        const std::string digits = text.substr(i + 1, 3);
        if (text[i] == '\\' && digits.size() == 3 &&
            digits.find_first_not_of("01234567") == std::string::npos) {
            out += char(std::strtol(digits.c_str(), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<Mount> mounts_of(const std::string &mountinfo)
{
    std::vector<Mount> out;
    std::istringstream in(slurp(mountinfo));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Mount m;
        std::string parent, numbers, root, point, field;
        if (!(fields >> m.id >> parent >> numbers >> root >> point))
            continue;
        m.point = unescape(point);
        while (fields >> field && field != "-") {
        }
        fields >> m.type;
        out.push_back(m);
    }
    return out;
}

int pidfd_of(pid_t pid)
{
    return int(syscall(SYS_pidfd_open, pid, 0));
}

// Waits until the process of each pidfd has ended, ms at most; whether all
// did. The descriptors of those that ended are closed (-1 in fds).
bool ended(std::vector<int> &fds, int ms)
{
    timespec from;
    clock_gettime(CLOCK_MONOTONIC, &from);
    for (;;) {
        std::vector<pollfd> waiting;
        for (int fd : fds)
            if (fd >= 0)
                waiting.push_back({fd, POLLIN, 0});
        if (waiting.empty())
            return true;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long left =
            ms - ((now.tv_sec - from.tv_sec) * 1000 + (now.tv_nsec - from.tv_nsec) / 1000000);
        if (left <= 0)
            return false;
        if (poll(waiting.data(), waiting.size(), int(left)) < 0 && errno != EINTR)
            return false;
        for (const pollfd &p : waiting)
            if (p.revents)
                for (int &fd : fds)
                    if (fd == p.fd) {
                        close(fd);
                        fd = -1;
                    }
    }
}

// The other processes of this process's mount namespace, each as a pidfd
// taken while it was there: the test's, as nobody else's can be here.
std::vector<int> others_here()
{
    std::vector<int> out;
    struct stat own;
    if (stat("/proc/self/ns/mnt", &own) != 0)
        return out;
    auto here = [&](pid_t pid) {
        struct stat st;
        return stat(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), &st) == 0 &&
               st.st_dev == own.st_dev && st.st_ino == own.st_ino;
    };
    for (pid_t pid : pids()) {
        if (pid == getpid() || !here(pid))
            continue;
        int fd = pidfd_of(pid);
        if (fd >= 0 && here(pid))
            out.push_back(fd);
        else if (fd >= 0)
            close(fd);
    }
    return out;
}

// The loop devices bound to the image (by its path, then its device and
// inode as the device holds them), each detached with detach: at once where
// nothing holds it, else as soon as the last holder lets it go.
std::vector<std::string> loops_of(const KeptMounts::Image &image, bool detach)
{
    std::vector<std::string> out;
    for (const std::string &name : names_in("/sys/block")) {
        if (name.rfind("loop", 0) != 0)
            continue;
        std::string backing = slurp("/sys/block/" + name + "/loop/backing_file");
        if (backing.rfind(image.path, 0) != 0)
            continue;
        const std::string device = "/dev/" + name;
        int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
        loop_info64 info{};
        if (fd >= 0 && ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && info.lo_device == image.dev &&
            info.lo_inode == image.ino) {
            out.push_back(device);
            if (detach)
                (void)ioctl(fd, LOOP_CLR_FD, 0);
        }
        if (fd >= 0)
            close(fd);
    }
    return out;
}

void detach_loops(const KeptMounts &kept)
{
    for (const KeptMounts::Image &image : kept.images)
        (void)loops_of(image, true);
}

bool made_since(const KeptMounts &kept, const Mount &m)
{
    return std::find(kept.before.begin(), kept.before.end(), m.id) == kept.before.end();
}

// What the test left in this mount namespace, taken away from within it:
// every other process here ended, what was mounted since own_mounts made it
// unmounted (its FUSE connections aborted first), and the loop devices of
// its images detached. Whether no process was left.
bool settle_here(const KeptMounts &kept)
{
    // Where a FUSE mount is still in, its daemon serves it for good; where
    // none is, a daemon still here is one whose stick the test took out,
    // which ends by itself once its last writes are done.
    bool served = false;
    for (const Mount &m : mounts_of("/proc/self/mountinfo"))
        served =
            served || (made_since(kept, m) && m.type.rfind("fuse", 0) == 0 && m.type != "fusectl");
    bool alone = false;
    for (int pass = 0; pass < 3 && !alone; pass++) {
        std::vector<int> others = others_here();
        alone = others.empty();
        if (!alone && (served || !ended(others, kOwnEndMs))) {
            for (int fd : others)
                if (fd >= 0)
                    (void)syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
            (void)ended(others, kKilledEndMs);
        }
        for (int fd : others)
            if (fd >= 0)
                close(fd);
        served = true;
    }
    // Innermost first; a mount below one that cannot be reached any more
    // goes with the one it is in.
    for (int pass = 0; pass < 8; pass++) {
        std::vector<Mount> left;
        for (const Mount &m : mounts_of("/proc/self/mountinfo"))
            if (made_since(kept, m))
                left.push_back(m);
        if (left.empty())
            break;
        for (auto m = left.rbegin(); m != left.rend(); ++m)
            (void)umount2(m->point.c_str(), MNT_FORCE | MNT_DETACH | UMOUNT_NOFOLLOW);
    }
    detach_loops(kept);
    return alone;
}

bool read_record(const std::string &path, KeptMounts *kept)
{
    *kept = KeptMounts{};
    kept->record = path;
    std::istringstream in(slurp(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string what;
        fields >> what;
        if (what == "owner")
            fields >> kept->owner >> kept->owner_start;
        else if (what == "keeper")
            fields >> kept->keeper >> kept->keeper_start;
        else if (what == "space")
            fields >> kept->space;
        else if (what == "boot")
            fields >> kept->boot;
        else if (what == "before")
            for (int id; fields >> id;)
                kept->before.push_back(id);
        else if (what == "image") {
            KeptMounts::Image image;
            if (fields >> image.dev >> image.ino && fields.get() == ' ' &&
                std::getline(fields, image.path) && !image.path.empty())
                kept->images.push_back(image);
        }
    }
    return kept->owner > 0 && kept->keeper > 0;
}

bool put_line(int fd, const std::string &line)
{
    return write(fd, line.data(), line.size()) == ssize_t(line.size());
}

// The keeper: what the test tells it goes in its record, until the test is
// gone (its socket ends); then it settles what the test left, from within
// the namespace, and goes.
[[noreturn]] void keeper(int sock, KeptMounts kept, const std::string &folder)
{
    // Nothing of the test's but the socket held: not the pipes its parent
    // waits on, nor terminals.
    if (sock != 3 && (dup2(sock, 3) != 3))
        _exit(1);
    sock = 3;
    (void)syscall(SYS_close_range, 4u, ~0u, 0u);
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++)
        (void)dup2(null, fd);
    if (null > 2)
        close(null);
    // Nor a folder a mount of the test's might be over.
    if (chdir("/") != 0)
        _exit(1);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    (void)prctl(PR_SET_NAME, "tq-mount-keeper");

    kept.keeper = getpid();
    kept.keeper_start = start_of(kept.keeper);
    kept.record = folder + "/" + std::to_string(kept.space) + "-" + std::to_string(kept.keeper);
    // Made whole and locked under a name no settler reads, then given its
    // own: a record is never seen empty or unlocked while its keeper lives.
    const std::string making = folder + "/." + std::to_string(kept.keeper);
    int record = open(making.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    std::string head =
        "owner " + std::to_string(kept.owner) + " " + std::to_string(kept.owner_start) +
        "\nkeeper " + std::to_string(kept.keeper) + " " + std::to_string(kept.keeper_start) +
        "\nspace " + std::to_string(kept.space) + "\nboot " + this_boot() + "\nbefore";
    for (int id : kept.before)
        head += " " + std::to_string(id);
    if (record < 0 || flock(record, LOCK_EX) != 0 || !put_line(record, head + "\n") ||
        rename(making.c_str(), kept.record.c_str()) != 0) {
        unlink(making.c_str());
        _exit(1);
    }
    if (send(sock, "r", 1, MSG_NOSIGNAL) != 1) {
        unlink(kept.record.c_str());
        _exit(1);
    }
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(sock, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, size_t(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            std::istringstream fields(line);
            std::string what;
            KeptMounts::Image image;
            fields >> what >> image.dev >> image.ino;
            fields.get();
            std::getline(fields, image.path);
            const bool known = std::any_of(kept.images.begin(), kept.images.end(),
                                           [&](const KeptMounts::Image &i) {
                                               return i.dev == image.dev && i.ino == image.ino;
                                           });
            if (what == "image" && !image.path.empty() && !known && put_line(record, line))
                kept.images.push_back(image);
            (void)send(sock, "k", 1, MSG_NOSIGNAL);
        }
    }
    if (settle_here(kept))
        unlink(kept.record.c_str());
    _exit(0);
}

// The keeper's socket, or -1 where none started; before: the mounts there
// already.
int start_keeper(const std::vector<int> &before)
{
    settle_stopped_mounts();
    const std::string folder = record_folder();
    if (folder.empty())
        return -1;
    KeptMounts kept;
    kept.owner = getpid();
    kept.owner_start = start_of(kept.owner);
    kept.space = own_mount_space();
    kept.before = before;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    std::fflush(nullptr);
    // Out of the test's process group and session, and no child of it.
    pid_t between = fork();
    if (between == 0) {
        close(pair[0]);
        setsid();
        pid_t kept_by = fork();
        if (kept_by == 0)
            keeper(pair[1], kept, folder);
        _exit(kept_by > 0 ? 0 : 1);
    }
    close(pair[1]);
    int status = 0;
    char ready = 0;
    if (between < 0 || waitpid(between, &status, 0) != between || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || read(pair[0], &ready, 1) != 1 || ready != 'r') {
        close(pair[0]);
        return -1;
    }
    return pair[0];
}

// A descriptor of the mount namespace of that id, held by some process still.
int open_space(unsigned long long space)
{
    for (pid_t pid : pids()) {
        int fd = open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && space_of(fd) == space)
            return fd;
        if (fd >= 0)
            close(fd);
    }
    return -1;
}

// A record whose keeper and test are gone: settled from within its
// namespace by a deputy where a process holds it still (the daemons, which
// keep it), and its images' loop devices detached in any case.
bool settle_from_outside(const KeptMounts &kept)
{
    int space = kept.space ? open_space(kept.space) : -1;
    if (space >= 0) {
        std::fflush(nullptr);
        pid_t deputy = fork();
        if (deputy == 0)
            _exit(setns(space, CLONE_NEWNS) == 0 && own_mount_space() == kept.space &&
                          settle_here(kept)
                      ? 0
                      : 1);
        close(space);
        int status = 0;
        if (deputy < 0 || waitpid(deputy, &status, 0) != deputy || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return false;
    }
    detach_loops(kept);
    return true;
}

}  // namespace

unsigned long long own_mount_space()
{
    int fd = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    unsigned long long id = space_of(fd);
    if (fd >= 0)
        close(fd);
    return id;
}

bool keep_own_mounts()
{
    struct stat here;
    if (stat("/proc/self/ns/mnt", &here) != 0)
        return false;
    std::vector<int> before;
    for (const Mount &m : mounts_of("/proc/self/mountinfo"))
        before.push_back(m.id);
    // (An earlier namespace's keeper goes on: its socket stays open.)
    int sock = start_keeper(before);
    if (sock < 0) {
        // (Said, as the mounts of the tests that need them are refused.)
        std::fprintf(stderr,
                     "no keeper of this test's own mounts could be started (its records "
                     "are kept in %s or %s)\n",
                     kRecordFolders[0], kRecordFolders[1]);
        return false;
    }
    g_keeper = sock;
    g_kept_ino = here.st_ino;
    return true;
}

bool keep_mounts(const std::string &image)
{
    struct stat here, st;
    char real[PATH_MAX];
    if (stat("/proc/self/ns/mnt", &here) != 0 || g_keeper < 0 || here.st_ino != g_kept_ino ||
        stat(image.c_str(), &st) != 0 || !realpath(image.c_str(), real) || std::strchr(real, '\n'))
        return false;
    const std::string line =
        "image " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + real + "\n";
    char told = 0;
    return send(g_keeper, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size()) &&
           read(g_keeper, &told, 1) == 1 && told == 'k';
}

void settle_stopped_mounts()
{
    const std::string folder = record_folder(), boot = this_boot();
    if (folder.empty())
        return;
    for (const std::string &name : names_in(folder)) {
        const std::string path = folder + "/" + name;
        int fd = name[0] == '.' ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A live keeper holds its record's lock; a record already settled
        // has no name any more.
        // A record of an earlier boot (its folder outlived it) is let go
        // unsettled: what it kept went with that boot, and its namespace's
        // number may be another's now, the host's services' included.
        struct stat st;
        KeptMounts kept;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0 &&
            read_record(path, &kept) &&
            ((!kept.boot.empty() && !boot.empty() && kept.boot != boot) ||
             (!alive(kept.owner, kept.owner_start) && !alive(kept.keeper, kept.keeper_start) &&
              settle_from_outside(kept))))
            unlink(path.c_str());
        close(fd);
    }
}

std::vector<KeptMounts> kept_mounts()
{
    std::vector<KeptMounts> out;
    const std::string folder = record_folder();
    for (const std::string &name : folder.empty() ? std::vector<std::string>{} : names_in(folder)) {
        KeptMounts kept;
        if (name[0] != '.' && read_record(folder + "/" + name, &kept))
            out.push_back(kept);
    }
    return out;
}

std::string kept_mounts_folder()
{
    return record_folder();
}

std::string kept_mounts_boot()
{
    return this_boot();
}

std::vector<std::string> loop_devices_of(const KeptMounts::Image &image)
{
    return loops_of(image, false);
}

std::vector<pid_t> processes_in(unsigned long long space)
{
    std::vector<pid_t> out;
    for (pid_t pid : pids()) {
        int fd = open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && space && space_of(fd) == space)
            out.push_back(pid);
        if (fd >= 0)
            close(fd);
    }
    return out;
}

std::vector<std::string> mount_points_under(const std::string &folder)
{
    std::vector<std::string> out;
    std::vector<std::pair<unsigned long long, unsigned long long>> seen;
    for (pid_t pid : pids()) {
        const std::string proc = "/proc/" + std::to_string(pid);
        struct stat st;
        if (stat((proc + "/ns/mnt").c_str(), &st) != 0)
            continue;
        const std::pair<unsigned long long, unsigned long long> space{st.st_dev, st.st_ino};
        if (std::find(seen.begin(), seen.end(), space) != seen.end())
            continue;
        seen.push_back(space);
        for (const Mount &m : mounts_of(proc + "/mountinfo"))
            if (m.point == folder || m.point.rfind(folder + "/", 0) == 0)
                out.push_back(m.point);
    }
    return out;
}

}  // namespace tqtest

// What tests of the writers that make a named file whole at once share: the
// temporaries standing beside a file, a body run as another user, and a
// neighbour reading a FIFO.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tqtest {

// The names in path's folder that start as its temporaries do
// (path's name + ".run-"), full paths, in no order.
inline std::vector<std::string> run_temps_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string stem = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".run-";
    std::vector<std::string> found;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(stem, 0) == 0)
                found.push_back(folder + "/" + e->d_name);
        closedir(d);
    }
    return found;
}

// The code a child's planned stop (an _exit at the call planned) ends it
// with, which its caller claims: so that no other end, 0 least of all, is
// taken for the stop.
constexpr int kPlannedStop = 78;

// "" when a child ended at its planned stop (it said nothing, and *status
// came back kPlannedStop); else not_stopped (what was not stopped where)
// and how the child ended instead.
inline std::string stop_missed(const std::string &not_stopped, const std::string &said, int status)
{
    if (said.empty() && status == kPlannedStop)
        return "";
    return not_stopped + ": " + (said.empty() ? std::string("it finished") : said);
}

// Runs body in a child process; what it says comes back ("" meaning all
// went well). A body may end itself with _exit: with 0 for all well, or with
// one of the codes the caller claims as its own (a skip's, say), which comes
// back in *status (0 otherwise); a planned stop takes a code of its own, so
// that an end with 0 from elsewhere is not taken for it. Any other end
// (another status, as a sanitizer's report or an early exit gives, or a
// signal) is a failure, said with how the child ended.
[[nodiscard]] inline std::string said_in_child(const std::function<std::string()> &body,
                                               const std::vector<int> &claimed, int *status)
{
    *status = 0;
    // (Not handed on to what the child starts: a daemon it leaves, such as
    // a FUSE file system's, would keep the pipe from ever ending.)
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string said = body();
        (void)!write(fds[1], said.data(), said.size());
        _exit(0);
    }
    close(fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, size_t(n));
    close(fds[0]);
    int raw = 0;
    const std::string then = said.empty() ? "" : said + "; then ";
    if (waitpid(pid, &raw, 0) != pid)
        return then + "the child was lost";
    if (WIFSIGNALED(raw))
        return then + "the child was killed by signal " + std::to_string(WTERMSIG(raw)) + " (" +
               strsignal(WTERMSIG(raw)) + ")";
    if (!WIFEXITED(raw))
        return then + "the child did not finish";
    const int code = WEXITSTATUS(raw);
    if (code == 0)
        return said;
    for (int mine : claimed)
        if (code == mine) {
            *status = code;
            return said;
        }
    return then + "the child exited with status " + std::to_string(code);
}

// What the host's sysctls say of links, FIFOs and files in sticky folders,
// for a trace: the program applies its rules itself, whatever they are.
inline std::string sticky_sysctls()
{
    std::string found = "found";
    for (const char *name : {"protected_symlinks", "protected_fifos", "protected_regular"}) {
        std::vector<uint8_t> value = read_file(std::string("/proc/sys/fs/") + name);
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        found += std::string(" fs.") + name + "=" +
                 (value.empty() ? "?" : std::string(value.begin(), value.end()));
    }
    return found;
}

// Runs body in a child process as uid with gid and the extra groups; what
// it says comes back ("" meaning all went well), or "cannot become uid"
// where the test may not change users. As said_in_child, body may end
// itself with one of the codes claimed, which comes back in *status.
[[nodiscard]] inline std::string as_user(uid_t uid, gid_t gid, const std::vector<gid_t> &groups,
                                         const std::function<std::string()> &body,
                                         const std::vector<int> &claimed, int *status)
{
    std::vector<int> codes = claimed;
    codes.push_back(125);
    std::string said = said_in_child(
        [&] {
            if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(uid, uid, uid) != 0)
                _exit(125);
            use_own_ledger_folder();
            return body();
        },
        codes, status);
    if (*status != 125)
        return said;
    *status = 0;
    return "cannot become " + std::to_string(uid);
}

[[nodiscard]] inline std::string as_user(uid_t uid, gid_t gid, const std::vector<gid_t> &groups,
                                         const std::function<std::string()> &body)
{
    int status = 0;
    return as_user(uid, gid, groups, body, {}, &status);
}

// A neighbour's reader of the FIFO at path, in a child process as uid: a
// reader from the moment it is made for as long as it lives (it holds the
// FIFO open for reading and writing, so that no writer waits for it and it
// never sees an end), it takes all that writers send, and bytes() says how
// much that was. No test waits on it: bytes() tells it to stop.
class FifoReader {
public:
    FifoReader(const std::string &path, uid_t uid)
    {
        // Kept from what the test runs meanwhile, so that the reader stops
        // when told, whatever still runs.
        int said[2];
        if (pipe2(said, O_CLOEXEC) != 0 || pipe2(stop_, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(said[0]);
            close(stop_[1]);
            if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                setresuid(uid, uid, uid) != 0)
                _exit(125);
            int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            (void)!write(said[1], fd >= 0 ? "r" : "x", 1);
            long long got = 0;
            char buffer[65536];
            pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            bool stopping = false;
            while (fd >= 0) {
                if (!stopping && poll(p, 2, -1) < 0 && errno != EINTR)
                    break;
                stopping = stopping || p[1].revents;
                ssize_t n = read(fd, buffer, sizeof buffer);
                if (n > 0)
                    got += n;
                else if (n == 0 || (errno != EAGAIN && errno != EINTR) || stopping)
                    break;
            }
            std::string count = std::to_string(fd >= 0 ? got : -1);
            (void)!write(said[1], count.data(), count.size());
            _exit(0);
        }
        close(said[1]);
        close(stop_[0]);
        said_ = said[0];
        char ready = 0;
        ready_ = pid_ > 0 && read(said_, &ready, 1) == 1 && ready == 'r';
    }
    ~FifoReader() { (void)bytes(); }
    FifoReader(const FifoReader &) = delete;
    FifoReader &operator=(const FifoReader &) = delete;

    // Whether it is reading (its open worked).
    bool ready() const { return ready_; }
    // What came; -1 when the reader could not read. It reads no more.
    long long bytes()
    {
        if (pid_ <= 0)
            return bytes_;
        close(stop_[1]);
        std::string count;
        char buffer[64];
        for (ssize_t n; (n = read(said_, buffer, sizeof buffer)) > 0;)
            count.append(buffer, size_t(n));
        close(said_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        bytes_ = count.empty() ? -1 : std::stoll(count);
        return bytes_;
    }

private:
    int stop_[2] = {-1, -1};
    int said_ = -1;
    pid_t pid_ = -1;
    bool ready_ = false;
    long long bytes_ = -1;
};

}  // namespace tqtest

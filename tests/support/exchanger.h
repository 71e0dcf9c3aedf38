// A member of a team, in a process of his own (his user and the team's
// group), exchanging two names (renameat2's RENAME_EXCHANGE) again and
// again until the test is done with him: a folder on a line's way swapped
// with his link while the line runs. The loop is bounded; it ends when the
// object stops it or goes out of scope.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tqtest {

class Exchanger {
public:
    Exchanger(const std::string &a, const std::string &b, uid_t member, gid_t team)
    {
        int ends[2];
        if (pipe(ends) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ends[1]);
            (void)fcntl(ends[0], F_SETFL, O_NONBLOCK);
            if (setgroups(1, &team) != 0 || setresgid(team, team, team) != 0 ||
                setresuid(member, member, member) != 0)
                _exit(2);
            char byte;
            // Until the test closes its end (or a bound well past any test).
            for (long i = 0; i < 100000000L && read(ends[0], &byte, 1) < 0; i++)
                (void)renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
            _exit(0);
        }
        close(ends[0]);
        stop_ = ends[1];
    }
    Exchanger(const Exchanger &) = delete;
    Exchanger &operator=(const Exchanger &) = delete;
    ~Exchanger() { stop(); }
    bool started() const { return pid_ > 0; }
    void stop()
    {
        if (stop_ >= 0)
            close(stop_);
        stop_ = -1;
        if (pid_ > 0)
            (void)waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
};

}  // namespace tqtest

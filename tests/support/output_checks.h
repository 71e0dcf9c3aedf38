// What tests of the writers that make a named file whole at once share: the
// temporaries standing beside a file, and a body run as another user.
#pragma once

#include <dirent.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs body in a child process as uid with gid and the extra groups; what
// it says comes back ("" meaning all went well), or "cannot become uid"
// where the test may not change users.
inline std::string as_user(uid_t uid, gid_t gid, const std::vector<gid_t> &groups,
                           const std::function<std::string()> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            _exit(125);
        use_own_ledger_folder();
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
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return said + "the child did not finish";
    if (WEXITSTATUS(status) == 125)
        return "cannot become " + std::to_string(uid);
    return said;
}

}  // namespace tqtest

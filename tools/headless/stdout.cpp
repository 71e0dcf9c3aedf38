// Standard output that may be gone: a pipe whose reader left (`| head -1`),
// or a descriptor closed before the program started. The run goes on and
// writes its files; what it would print there is dropped, and standard error
// says so once.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "headless.h"

namespace {

bool g_noted = false;

// error is the errno of the write that failed, or 0 when it is not known.
void note_gone(int error)
{
    if (g_noted)
        return;
    g_noted = true;
    std::string why = error ? std::string(" (") + std::strerror(error) + ")" : "";
    std::fprintf(stderr,
                 "tovalune-headless: standard output is gone%s; the run goes on without it\n",
                 why.c_str());
}

}  // namespace

void stdout_guard(void)
{
    // A write to a pipe whose reader left fails with EPIPE instead of
    // ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    // A closed standard descriptor would be taken by the next file opened
    // (the WAV, a print), and what is printed would go into that file.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
        if (fd == STDOUT_FILENO)
            note_gone(EBADF);
    }
}

void flush_output(FILE *out)
{
    errno = 0;
    int flushed = std::fflush(out);
    // A line written out as it was printed may have failed before: its
    // reason is no longer known.
    if (flushed != 0 || std::ferror(out))
        note_gone(flushed != 0 ? errno : 0);
}

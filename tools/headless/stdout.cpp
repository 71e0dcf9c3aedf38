// Standard output that may be gone: a pipe whose reader left (`| head -1`),
// or a descriptor closed before the program started. The run goes on and
// writes its files; what it would print there is dropped, and standard error
// says so once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "headless.h"

namespace {

bool g_noted = false;

// What descriptor 1 was as the program started, before anything was put
// on it.
struct stat g_start_stdout = {};
bool g_start_open = false;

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
    g_start_open = fstat(STDOUT_FILENO, &g_start_stdout) == 0;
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

bool names_standard_output(const std::string &path)
{
    struct stat named = {}, null_device = {};
    if (!g_start_open || stat(path.c_str(), &named) != 0 || named.st_dev != g_start_stdout.st_dev ||
        named.st_ino != g_start_stdout.st_ino)
        return false;
    // What goes to the null device is lost whoever else writes there.
    return stat("/dev/null", &null_device) != 0 || null_device.st_dev != named.st_dev ||
           null_device.st_ino != named.st_ino;
}

std::string standard_output_identity(void)
{
    if (!g_start_open)
        return "";
    return std::to_string(uint64_t(g_start_stdout.st_dev)) + ":" +
           std::to_string(uint64_t(g_start_stdout.st_ino));
}

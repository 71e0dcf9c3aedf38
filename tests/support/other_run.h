// Another run of the program, as a child process the test steers step by
// step through a pipe (no waiting on time): on each word it takes the files
// (open) or lets them go (close), and answers whether it could. It is forked
// when made, so it starts with what this process holds then; make it before
// this process opens the files it is to contend for. Whatever it still holds
// goes with it when the object goes out of scope.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace tqtest {

class OtherRun {
public:
    OtherRun(std::function<bool()> open, std::function<void()> close)
    {
        if (pipe(to_) != 0 || pipe(from_) != 0)
            return;
        pid_ = fork();
        if (pid_ != 0) {
            ::close(to_[0]);
            ::close(from_[1]);
            return;
        }
        ::close(to_[1]);
        ::close(from_[0]);
        char word = 0;
        while (read(to_[0], &word, 1) == 1) {
            char answer = 1;
            if (word == 'o')
                answer = open() ? 1 : 0;
            else
                close();
            if (write(from_[1], &answer, 1) != 1)
                break;
        }
        _exit(0);
    }
    ~OtherRun()
    {
        if (pid_ <= 0)
            return;
        ::close(to_[1]);
        ::close(from_[0]);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    OtherRun(const OtherRun &) = delete;
    OtherRun &operator=(const OtherRun &) = delete;

    pid_t pid() const { return pid_; }
    // The ways a refusal may name this run: by its process where the host's
    // table of locks shows the file as the file system does (an overlay may
    // not), else as another run.
    std::vector<std::string> names() const
    {
        return {"another run (process " + std::to_string(pid_) + ")", "another run"};
    }
    // True when the other run took the files.
    bool open() { return ask('o'); }
    void close() { ask('c'); }

private:
    bool ask(char word)
    {
        char answer = 0;
        return pid_ > 0 && write(to_[1], &word, 1) == 1 && read(from_[0], &answer, 1) == 1 &&
               answer == 1;
    }

    int to_[2] = {-1, -1};
    int from_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace tqtest

// A process stopped dead, and a machine that loses its power, at any host
// file call of an operation.
//
// stop_dead_at(n, body) runs body in a child process and ends that process
// with _exit just before its n-th call through the host file layer (1 is the
// first call body makes): no destructor, no clean-up, no store closed, as
// SIGKILL or the OOM killer leave it. n = 0 only counts the calls. With a
// power folder given, the child first puts every regular file under that
// folder back to what had reached the disk (PowerLoss below), as a machine
// that lost its power there would find it at the next start.
//
// body runs in the child only: it must set up everything it uses itself
// (nothing the parent opened, no thread the parent started), and its checks
// do not reach the parent; it answers 0 when the operation did what it
// should and anything else when not, and the parent reads that answer.
// The parent then looks at the files as a fresh process would.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct hostcall_event;

namespace tqtest {

struct StopDead {
    int calls = 0;         // host file calls body made before it ended or was stopped
    bool stopped = false;  // stopped dead at call n (rather than body returning)
    int status = -1;       // body's answer when it returned; -1 when stopped or crashed
};

StopDead stop_dead_at(int n, const std::function<int()> &body, const std::string &power = "");

// Called by body in the child once its set-up is done: calls are counted
// (and the power folder's record taken) from here on. A body that never
// calls it is never stopped.
void stop_dead_arm();

// Runs body in a child process to its end (nothing stopped) and answers
// body's answer: a fresh process for what a stopped one left behind.
int in_fresh_process(const std::function<int()> &body);

// A test double of the disk under one folder: from its construction every
// regular file there is as it stood then, and again after each fsync or
// fdatasync through the host file layer that returned; writes since are
// lost and names and truncations kept (a file system with delayed
// allocation that keeps its metadata in order). revert() puts the files
// back to that. A file made since and never synced comes back empty.
struct PowerLoss {
    explicit PowerLoss(std::string folder);
    ~PowerLoss();
    PowerLoss(const PowerLoss &) = delete;
    PowerLoss &operator=(const PowerLoss &) = delete;

    // Puts every regular file under the folder back to what reached the disk;
    // the number of files changed.
    int revert();

    // The calls seen, each as "kind name" (the name of the file acted on, or
    // of the file a descriptor is open on), for a check of their order.
    const std::vector<std::string> &calls() const { return calls_; }

private:
    struct Durable {
        std::string bytes;
        bool known = false;                  // synced once, or there at the start
        std::vector<long long> truncations;  // since the last sync, in order
    };
    static void watch(const hostcall_event &event);
    void synced(int fd);
    void truncated(int fd, long long length);
    void given_up(int dir, const char *name);
    void note(const hostcall_event &event);

    std::string folder_;
    std::map<std::pair<unsigned long long, unsigned long long>, Durable> files_;
    std::vector<std::string> calls_;
};

}  // namespace tqtest

// A process stopped dead, and a machine that loses its power, at any host
// file call of an operation.
//
// stop_dead_at(n, body) runs body in a child process and ends that process
// with _exit just before its n-th call through the host file layer (1 is the
// first call body makes): no destructor, no clean-up, no store closed, as
// SIGKILL or the OOM killer leave it. n = 0 only counts the calls (the
// ledger's own calls, hostcall::own, are not among them). With a power
// folder given, the child first puts every regular file under that folder
// and the ledgers' folder back to what had reached the disk (PowerLoss
// below), as a machine that lost its power there would find it at the next
// start.
//
// body runs in the child only: it must set up everything it uses itself
// (nothing the parent opened, no thread the parent started), and its checks
// do not reach the parent; it answers 0 when the operation did what it
// should and anything else when not, and the parent reads that answer.
// The parent then looks at the files as a fresh process would.
//
// A PowerCut makes the loss worse, as real disks do: with a seed, each write
// made since its file's last sync lands or not as drawn from the seed (a
// disk cache writes back any subset, in any order); with torn, the write the
// child is stopped at reaches its file in part first (a torn write).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct hostcall_event;

namespace tqtest {

struct StopDead {
    int calls = 0;         // host file calls body made before it ended or was stopped
    bool stopped = false;  // stopped dead at call n (rather than body returning)
    int status = -1;       // body's answer when it returned; -1 when stopped or crashed
    bool torn = false;     // the call stopped at was a write, and it landed torn
};

// How the power goes, with a power folder. Without one, only torn counts.
struct PowerCut {
    // 0: no unsynced write lands (the plain power loss); else each lands or
    // not as drawn from it, the same for the same seed. A write that did not
    // land leaves zeros where it would have grown the file, when a later one
    // that landed (or a truncation) grew it past them.
    unsigned seed = 0;
    // 1 or 2: the write or pwrite stopped at reaches the file in its first or
    // second half (a multiple of 512 bytes from 1024 bytes on) before the
    // stop: with a power folder as an unsynced write that landed whatever the
    // seed, without one as the page cache would hold it. No effect when the
    // call stopped at is another (a stream's fwrite too) or writes one byte.
    int torn = 0;
};

StopDead stop_dead_at(int n, const std::function<int()> &body, const std::string &power = "",
                      PowerCut cut = {});

// A standard set for tables: the plain loss, three seeds, and each torn half.
std::vector<PowerCut> power_cuts();
// For SCOPED_TRACE: "plain power loss", "seed 2", "torn first half" ...
std::string describe(const PowerCut &cut);

// Called by body in the child once its set-up is done: calls are counted
// (and the power folder's record taken) from here on. A body that never
// calls it is never stopped.
void stop_dead_arm();

// Runs body in a child process to its end (nothing stopped) and answers
// body's answer: a fresh process for what a stopped one left behind.
int in_fresh_process(const std::function<int()> &body);

// A test double of the disk under one folder, and under the folder of this
// user's ledgers of temporaries (own_ledger_folder): from its construction
// every regular file there is as it stood then, and again after each fsync
// or fdatasync through the host file layer that returned; writes since are
// lost and names and truncations kept (a file system with delayed
// allocation that keeps its metadata in order). revert() puts the files
// back to that. A file made since and never synced comes back empty.
//
// The ledgers' folder is taken to be on a file system that keeps no names
// in order: a name made there (a file created, a link) since that folder's
// last fsync is lost too.
//
// The writes it knows of are those through the host file layer: a write's
// or pwrite's bytes, and what a stream (fwrite, fflush, fclose) put in the
// file since it last looked, each changed stretch counted as one write.
struct PowerLoss {
    explicit PowerLoss(std::string folder);
    ~PowerLoss();
    PowerLoss(const PowerLoss &) = delete;
    PowerLoss &operator=(const PowerLoss &) = delete;

    // Puts every regular file under the folder back to what reached the disk,
    // with the unsynced writes that seed lets land (PowerCut::seed); the
    // number of files changed.
    int revert(unsigned seed = 0);

    // A write that reached fd's file whatever the seed (the torn one).
    void landed(int fd, const void *data, size_t size, long long offset);

    // The calls seen, each as "kind name" (the name of the file acted on, or
    // of the file a descriptor is open on), for a check of their order.
    const std::vector<std::string> &calls() const { return calls_; }

private:
    // A write (offset >= 0) or a truncation to length, since the last sync.
    struct Change {
        long long offset = -1;
        long long length = 0;
        std::string bytes;
        unsigned long long serial = 0;  // what the seed's draw is made for
        bool sure = false;              // landed whatever the draw
    };
    struct Durable {
        std::string bytes;
        bool known = false;           // synced once, or there at the start
        std::string seen;             // as the calls left it, for what a stream wrote
        std::vector<Change> changes;  // in order
    };
    static void watch(const hostcall_event &event);
    Durable *file_of(int fd);
    void synced(int fd);
    void truncated(int fd, long long length);
    void wrote(Durable &file, const void *data, size_t size, long long offset, bool sure);
    void streamed(int fd);
    void given_up(int dir, const char *name);
    void note(const hostcall_event &event);
    void named(int dir, const char *name, bool made);
    void folder_synced(int fd);

    std::vector<std::string> folders_;
    std::string unordered_;  // where names made since the folder's sync are lost
    std::map<std::string, std::set<std::string>> unsynced_names_;  // by their folder's path
    std::map<std::pair<unsigned long long, unsigned long long>, Durable> files_;
    std::vector<std::string> calls_;
    unsigned long long serial_ = 0;
};

}  // namespace tqtest

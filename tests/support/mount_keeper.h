// What a test mounts in a mount namespace of its own (own_mounts), the
// FUSE daemons that serve it and the loop devices of its images, gone with
// the test however it ends: a crash, ctest's time limit or ^C included,
// which end its whole process group with SIGKILL and run none of its own
// clean-up.
//
// A FUSE daemon leaves the test's process group, so it outlives the test,
// and the test's mount namespace with it; and a fuseblk daemon that ends as
// the last process of that namespace waits on its own mount's teardown for
// good, and every sync on the machine behind it. So each namespace
// own_mounts makes has a keeper: a process of that namespace, in a session
// of its own, that holds one end of a socket whose other end only the test
// holds. When the test is gone (the socket ends), the keeper, still in the
// namespace, ends every other process there (the test's: nobody else's can
// be there), unmounts what was mounted there since own_mounts made it (a
// FUSE mount's connection aborted with it), and detaches each loop device
// of the images it was told of; then it goes, and the namespace with it.
//
// Each keeper keeps a record of what it keeps (a file in a folder of
// records, locked while it lives). A keeper stopped itself leaves its
// record: the next keeper started on the machine settles each record whose
// keeper and test are both gone, from within that namespace where a process
// still holds it. Nothing a record does not name is touched: not another
// test's namespace, nor a loop device of another image.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tqtest {

// Called by own_mounts in the namespace it just made: starts the keeper of
// what is mounted there from now on (what is there already is nobody's to
// take away). False where none could be started.
bool keep_own_mounts();

// Tells the keeper of this mount namespace of an image, whose loop devices
// it detaches when the test is gone: to be called before the image is put
// on a loop device or mounted. False where it cannot be kept: in a
// namespace own_mounts did not make (every process of the machine's would
// be the keeper's), or by a keeper that is gone.
bool keep_mounts(const std::string &image);

// Settles what keepers that were stopped themselves left of tests that are
// gone (each keeper does before it starts).
void settle_stopped_mounts();

// A keeper's record, as the checks read it.
struct KeptMounts {
    struct Image {
        unsigned long long dev = 0, ino = 0;
        std::string path;
    };
    std::string record;  // its file
    pid_t owner = 0, keeper = 0;
    unsigned long long owner_start = 0, keeper_start = 0;  // as /proc/PID/stat gives them
    unsigned long long space = 0;  // the namespace's id (0 where the kernel gives none)
    std::string boot;              // the kernel's boot it was made in ("" unknown)
    std::vector<int> before;       // the mounts there when own_mounts made it
    std::vector<Image> images;
};
std::vector<KeptMounts> kept_mounts();
// The folder of the records, and this boot as they name it.
std::string kept_mounts_folder();
std::string kept_mounts_boot();

// The loop devices whose backing file is that image ("/dev/loop3" ...).
std::vector<std::string> loop_devices_of(const KeptMounts::Image &image);
// The processes in the mount namespace of that id.
std::vector<pid_t> processes_in(unsigned long long space);
// The mount points at or under folder in every mount namespace a process
// of the machine is in.
std::vector<std::string> mount_points_under(const std::string &folder);
// The id of this process's mount namespace (0 where the kernel gives none).
unsigned long long own_mount_space();

}  // namespace tqtest

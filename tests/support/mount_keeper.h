// What a test mounts in a mount namespace of its own, the FUSE daemons that
// serve it and the loop devices of its images, gone with the test however
// it ends: a crash, ctest's time limit or ^C included, which end its whole
// process group with SIGKILL and run no clean-up of its own.
//
// A daemon outlives the test that started it (it leaves the test's process
// group), and with it the test's mount namespace; and a fuseblk daemon that
// ends as the last process of that namespace waits on its own mount's
// teardown for good, and every sync on the machine behind it. So the first
// stick a process puts in starts a keeper: a process of the test's mount
// namespace in a session of its own, which holds one end of a socket whose
// other end only the test holds. When the test is gone (the socket ends),
// the keeper, still in the namespace, ends every other process there (the
// test's daemons: nobody else's can be there), unmounts what was mounted
// there since own_mounts made it, and detaches each loop device of the
// images it was told of; then it goes, and the namespace with it.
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

// Starts, once for the mount namespace own_mounts gave this process, the
// keeper of what is mounted there from then on, and tells it of image
// (none with ""), whose loop devices it detaches when the test is gone; to
// be called before the image is put on a loop device or mounted. False
// where it cannot be kept: not in a namespace own_mounts made (every
// process of the machine's would be the keeper's), or no keeper started.
bool keep_mounts(const std::string &image);

// Settles what keepers that were stopped themselves left of tests that are
// gone (keep_mounts calls it before it starts a keeper).
void settle_stopped_mounts();

// Called by own_mounts: the namespace just made, and the mounts it holds
// already, which are nobody's to take away.
void note_own_mounts();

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
    std::vector<int> before;       // the mounts there when own_mounts made it
    std::vector<Image> images;
};
std::vector<KeptMounts> kept_mounts();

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

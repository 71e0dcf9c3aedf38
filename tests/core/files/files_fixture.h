// Volumes, sticks and archives for the file system tests, made by the real
// tools (hfsutils, genisoimage, xorriso, zip, mkfs) in a temporary directory.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "core/codec/checksum.h"
#include "core/files/mount.h"
#include "core/files/vfs.h"
#include "core/object/value.h"
#include "core/storage/hostcall.h"
#include "core/storage/source.h"
#include "support/mount_keeper.h"
#include "support/output_checks.h"
#include "support/test_support.h"

namespace filestest {

// Where *links is false, a file system that gives a file one name only:
// each link is refused, after whatever the hook in place (a stop's) says.
inline void one_name_only_unless(const bool *links)
{
    static int (*before)(hostcall_kind);
    static const bool *allowed;
    before = hostcall_fault_hook;
    allowed = links;
    hostcall_fault_hook = [](hostcall_kind kind) {
        if (int e = before ? before(kind) : 0)
            return e;
        return kind == hostcall_kind::link && !*allowed ? EPERM : 0;
    };
}

// A file x with its side file "._x" in a to be copied over the older pair
// in b (the older side file only with old_side), both folders made afresh.
inline void lay_pairs(const std::string &a, const std::string &b, const std::vector<uint8_t> &fresh,
                      bool old_side = true)
{
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
    bool laid =
        mkdir(a.c_str(), 0755) == 0 && mkdir(b.c_str(), 0755) == 0 &&
        tqtest::write_file(a + "/x", fresh) &&
        tqtest::write_file(a + "/._x", {'n', 'e', 'w', ' ', 'f', 'o', 'r', 'k'}) &&
        tqtest::write_file(b + "/x", {'o', 'l', 'd', ' ', 'd', 'a', 't', 'a'}) &&
        (!old_side || tqtest::write_file(b + "/._x", {'o', 'l', 'd', ' ', 'f', 'o', 'r', 'k'}));
    if (!laid)
        ADD_FAILURE() << "cannot lay the pairs in " << a << " and " << b;
}

// Runs a program with exact argument bytes (Mac Roman names pass through a
// shell badly), with HOME set to home so that hfsutils keeps its state there.
inline int exec(const std::string &home, const std::vector<std::string> &argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool tool(const char *name)
{
    std::string out;
    return tqtest::run(std::string("command -v ") + name + " >/dev/null 2>&1", &out) == 0;
}

// A MacBinary II file holding both forks.
inline std::vector<uint8_t> macbinary(const std::string &name, const char type[4],
                                      const char creator[4], uint16_t flags,
                                      const std::vector<uint8_t> &data,
                                      const std::vector<uint8_t> &rsrc)
{
    std::vector<uint8_t> out(128, 0);
    out[1] = (uint8_t)name.size();
    for (size_t i = 0; i < name.size(); i++)
        out[2 + i] = (uint8_t)name[i];
    for (int i = 0; i < 4; i++) {
        out[65 + i] = (uint8_t)type[i];
        out[69 + i] = (uint8_t)creator[i];
    }
    out[73] = (uint8_t)(flags >> 8);
    out[101] = (uint8_t)flags;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            out[at + i] = (uint8_t)(v >> (24 - 8 * i));
    };
    put32(83, (uint32_t)data.size());
    put32(87, (uint32_t)rsrc.size());
    out[122] = 129;
    out[123] = 129;
    uint16_t crc = crc16_ccitt_update(0, out.data(), 124);
    out[124] = (uint8_t)(crc >> 8);
    out[125] = (uint8_t)crc;
    auto pad = [&](const std::vector<uint8_t> &fork) {
        out.insert(out.end(), fork.begin(), fork.end());
        out.resize((out.size() + 127) / 128 * 128, 0);
    };
    pad(data);
    pad(rsrc);
    return out;
}

// The bytes of a text, without its terminating zero.
inline std::vector<uint8_t> bytes(const char *text)
{
    return std::vector<uint8_t>(text, text + std::strlen(text));
}
inline std::vector<uint8_t> bytes(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        v[i] = (uint8_t)(x >> 16);
    }
    return v;
}

// A fork read whole through the shell file system's path opener.
inline std::vector<uint8_t> read_fork(const std::string &path, int fork, int *error = nullptr)
{
    int local = 0;
    source_t *s = vfs_open_source(path.c_str(), fork, error ? error : &local);
    std::vector<uint8_t> out;
    if (!s)
        return out;
    out.resize((size_t)source_size(s));
    if (!out.empty() && source_read(s, 0, out.data(), out.size()) != 0)
        out.clear();
    source_release(s);
    return out;
}

// The names of a directory, in listing order; empty with *error on failure.
inline std::vector<std::string> list(const std::string &path, int *error = nullptr)
{
    std::vector<std::string> names;
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    int rc = vfs_opendir(path.c_str(), &handle, &ops);
    if (error)
        *error = rc;
    if (rc < 0)
        return names;
    vfs_dirent_t e;
    while ((rc = ops->readdir(handle, &e)) > 0)
        names.push_back(e.name);
    if (error && rc < 0)
        *error = rc;
    ops->closedir(handle);
    return names;
}

inline value_t str(const std::string &s)
{
    return val_str(s.c_str());
}

// The names in a host folder, sorted (none when it cannot be read).
inline std::vector<std::string> names_in(const std::string &folder)
{
    return tqtest::names_in(folder);
}

// What a folder holds, as lstat sees it and as its owner would check it:
// each name with its device, inode, mode, owner and group, and its bytes (a
// link's text, a folder's "<folder>").
inline std::vector<std::string> folder_state(const std::string &folder)
{
    std::vector<std::string> out;
    for (const std::string &name : names_in(folder)) {
        std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            out.push_back(name + " gone");
            continue;
        }
        std::vector<uint8_t> bytes =
            S_ISREG(st.st_mode) ? tqtest::read_file(path) : std::vector<uint8_t>{};
        std::string what = S_ISLNK(st.st_mode)   ? std::filesystem::read_symlink(path).string()
                           : S_ISDIR(st.st_mode) ? "<folder>"
                                                 : std::string(bytes.begin(), bytes.end());
        out.push_back(name + " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
                      " mode " + std::to_string(st.st_mode & 07777) + " owner " +
                      std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + what);
    }
    return out;
}

// Runs body in a child process as uid (the test's own group kept where uid
// is the test's own user, else the group of the same number) under the
// umask; what it says comes back, "" meaning all went well.
[[nodiscard]] inline std::string in_child(uid_t uid, mode_t mask,
                                          const std::function<std::string()> &body)
{
    return tqtest::as_user(uid, uid == geteuid() ? getegid() : gid_t(uid), {}, [&] {
        umask(mask);
        return body();
    });
}

// Runs check in a child process as a user whom permissions bind: uid and gid
// 4242 when run as root, else the user running. False when that user cannot
// reach folder (the test has nothing to say then); else true, with what the
// check reported ("" when all held) in *report.
inline bool as_ordinary_user(const std::string &folder, const std::function<std::string()> &check,
                             std::string *report)
{
    report->clear();
    int fds[2];
    if (pipe(fds) != 0) {
        *report = "no pipe";
        return true;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(4242, 4242, 4242) != 0 ||
                               setresuid(4242, 4242, 4242) != 0))
            _exit(125);
        tqtest::use_own_ledger_folder();
        if (access(folder.c_str(), X_OK) != 0)
            _exit(126);
        std::string said = check();
        (void)!write(fds[1], said.data(), said.size());
        _exit(0);
    }
    close(fds[1]);
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        report->append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFEXITED(status) && (WEXITSTATUS(status) == 125 || WEXITSTATUS(status) == 126))
            return false;
        *report += "the check did not finish";
    }
    return true;
}

// A kind of stick: how its image is made, whether it goes in through a
// loop device, and how it is mounted ($D: the device or the image, $W: the
// mount point) and taken out.
struct StickKind {
    const char *name;
    const char *make;
    bool loop;
    const char *mount;
    const char *unmount;
};
inline const StickKind kStickKinds[] = {
    {"exFAT", "truncate -s 64M \"$I\" && mkfs.exfat \"$I\"", true, "mount.exfat-fuse \"$D\" \"$W\"",
     "umount \"$W\""},
    {"FAT", "truncate -s 16M \"$I\" && mkfs.vfat \"$I\"", false, "fusefat -o rw+ \"$D\" \"$W\"",
     "fusermount -u \"$W\""},
    {"ext4", "truncate -s 32M \"$I\" && mkfs.ext4 -q \"$I\"", true, "mount \"$D\" \"$W\"",
     "umount \"$W\""},
};

// More sticks, for what room they give: disks that give a file more than
// the unit they count their room in (ext4 of 64 KiB clusters of 4 KiB
// blocks, and FAT16 of 16 KiB clusters through fusefat, which counts its
// room in KiB), and an exFAT stick a data folder may be kept on.
inline const StickKind kMoreStickKinds[] = {
    {"ext4 of 64 KiB clusters",
     "truncate -s 64M \"$I\" && mkfs.ext4 -q -b 4096 -O bigalloc -C 65536 \"$I\"", true,
     "mount \"$D\" \"$W\"", "umount \"$W\""},
    {"FAT16 of 16 KiB clusters", "truncate -s 80M \"$I\" && mkfs.vfat -F 16 -s 32 \"$I\"", false,
     "fusefat -o rw+ \"$D\" \"$W\"", "fusermount -u \"$W\""},
    // (That a data folder may be kept on it: only its owner may write there.)
    {"exFAT, its owner's alone", "truncate -s 64M \"$I\" && mkfs.exfat \"$I\"", true,
     "mount.exfat-fuse -o umask=077 \"$D\" \"$W\"", "umount \"$W\""},
    // A FAT stick mounted as one types it, from the folder its image and
    // mount point share, by their names there; one whose root folder holds
    // 4,096 entries; an ext4 disk of 4 KiB blocks.
    {"FAT, mounted by relative names", "truncate -s 16M \"$I\" && mkfs.vfat \"$I\"", false,
     "cd \"${D%/*}\" && fusefat -o rw+ \"${D##*/}\" \"${W##*/}\"", "fusermount -u \"$W\""},
    {"FAT16 of 4,096 root entries", "truncate -s 16M \"$I\" && mkfs.vfat -F 16 -r 4096 \"$I\"",
     false, "fusefat -o rw+ \"$D\" \"$W\"", "fusermount -u \"$W\""},
    {"ext4 of 4 KiB blocks", "truncate -s 64M \"$I\" && mkfs.ext4 -q -b 4096 \"$I\"", true,
     "mount \"$D\" \"$W\"", "umount \"$W\""},
    // FAT through fusefat whose folders grow by small clusters: FAT16 of
    // 2 KiB (64 entries), and a 1.44 MB floppy's FAT12 of 512 bytes (16).
    {"FAT16 of 2 KiB clusters", "truncate -s 32M \"$I\" && mkfs.vfat -F 16 -s 4 \"$I\"", false,
     "fusefat -o rw+ \"$D\" \"$W\"", "fusermount -u \"$W\""},
    {"FAT12 of a 1.44 MB floppy", "truncate -s 1440K \"$I\" && mkfs.vfat -F 12 \"$I\"", false,
     "fusefat -o rw+ \"$D\" \"$W\"", "fusermount -u \"$W\""},
    // A FAT16 stick seen through a view of its fusefat mount (at "$W.fat") that gives its
    // files to a member; ext4 of 64 KiB clusters whose small folders keep
    // their entries in their inodes.
    {"FAT16 through a bindfs view", "truncate -s 16M \"$I\" && mkfs.vfat -F 16 \"$I\"", false,
     "mkdir -p \"$W.fat\" && fusefat -o rw+ \"$D\" \"$W.fat\" && "
     "{ bindfs -u 4242 \"$W.fat\" \"$W\" || { fusermount -u \"$W.fat\"; false; }; }",
     "(fusermount -u \"$W\"; r=$?; fusermount -u \"$W.fat\" || umount -l \"$W.fat\"; exit $r)"},
    {"ext4 of 64 KiB clusters and inline data",
     "truncate -s 64M \"$I\" && mkfs.ext4 -q -b 4096 -O bigalloc,inline_data -C 65536 \"$I\"", true,
     "mount \"$D\" \"$W\"", "umount \"$W\""},
};

// The kind of that name (one of the two lists' above).
inline const StickKind &stick_kind(const std::string &name)
{
    for (const StickKind &kind : kStickKinds)
        if (name == kind.name)
            return kind;
    for (const StickKind &kind : kMoreStickKinds)
        if (name == kind.name)
            return kind;
    ADD_FAILURE() << "no stick of kind " << name;
    return kStickKinds[0];
}

// One stick of a kind at where: its image made, put in on a loop device of
// its own (the one named, where free, else the first free one), mounted
// again on the device it holds, taken out again.
struct Stick {
    const StickKind &kind;
    std::string image, where;
    std::string device = "";

    bool run(const char *command)
    {
        std::string out;
        return tqtest::run("I='" + image + "' D='" + (kind.loop ? device : image) + "' W='" +
                               where + "'; " + command + " > /dev/null 2>&1",
                           &out) == 0;
    }
    bool make() { return run(kind.make); }
    bool mount() { return run(kind.mount); }
    bool unmount() { return run(kind.unmount); }
    // (In a mount namespace own_mounts made, whose keeper takes away its
    // loop devices, its mounts and the daemons they start when the test is
    // gone, however it ends.)
    bool put_in(const std::string &wanted = "")
    {
        std::string out;
        if (!tqtest::keep_mounts(image))
            return false;
        if (kind.loop) {
            if (wanted.empty() ||
                tqtest::run("losetup '" + wanted + "' '" + image + "' 2>/dev/null", &out) != 0) {
                if (tqtest::run("losetup -f --show '" + image + "' 2>/dev/null", &out) != 0)
                    return false;
                device = out.substr(0, out.find('\n'));
            } else {
                device = wanted;
            }
        }
        return mount();
    }
    // Out of its slot; with keep_device, its loop device still held (so
    // that the next stick put in gets another, or this one comes back on
    // the same).
    bool take_out(bool keep_device = false)
    {
        bool out_ok = unmount();
        if (kind.loop && !keep_device)
            release();
        return out_ok;
    }
    void release()
    {
        std::string out;
        if (kind.loop && !device.empty())
            tqtest::run("losetup -d '" + device + "' 2>/dev/null", &out);
        device.clear();
    }

    // Made afresh and put in at where (made), in this process's own mount
    // namespace: false where this host cannot, its loop device let go of
    // then. Whatever is still in when the process ends, or is stopped, goes
    // with it (put_in).
    bool make_and_put_in()
    {
        if (tqtest::own_mounts() && mkdir(where.c_str(), 0755) == 0 && make() && put_in())
            return true;
        release();
        return false;
    }
    // Taken away at the end, the run's mounts of files on it first; lazily
    // where something else still holds it. Its loop device is let go of.
    void take_away()
    {
        for (int32_t id = mount_next_id(-1); id >= 0; id = mount_next_id(id)) {
            mount_info_t info;
            if (mount_info(id, &info) && !std::strncmp(info.path, where.c_str(), where.size()))
                mount_unmount(info.path);
        }
        if (!unmount())
            run("umount -l \"$W\"");
        release();
    }
};

struct SitFile {
    std::string name;
    std::vector<uint8_t> data, rsrc;
};

// A classic StuffIt archive of files whose forks are stored as they are,
// each with its CRC-16, as is each entry header.
inline std::vector<uint8_t> stored_sit_files(const std::vector<SitFile> &files)
{
    std::vector<uint8_t> b = {'S', 'I', 'T', '!', 0, uint8_t(files.size()), 0, 0, 0, 0,
                              'r', 'L', 'a', 'u', 1};
    b.resize(22, 0);
    for (const SitFile &f : files) {
        std::vector<uint8_t> h(112, 0);
        auto be = [&h](size_t at, uint32_t v, int n) {
            for (int i = 0; i < n; i++)
                h[at + i] = uint8_t(v >> (8 * (n - 1 - i)));
        };
        h[2] = uint8_t(f.name.size());
        std::memcpy(&h[3], f.name.data(), f.name.size());
        be(84, uint32_t(f.rsrc.size()), 4);
        be(88, uint32_t(f.data.size()), 4);
        be(92, uint32_t(f.rsrc.size()), 4);
        be(96, uint32_t(f.data.size()), 4);
        be(100, crc16_arc_update(0, f.rsrc.data(), f.rsrc.size()), 2);
        be(102, crc16_arc_update(0, f.data.data(), f.data.size()), 2);
        be(110, crc16_arc_update(0, h.data(), 110), 2);
        b.insert(b.end(), h.begin(), h.end());
        b.insert(b.end(), f.rsrc.begin(), f.rsrc.end());
        b.insert(b.end(), f.data.begin(), f.data.end());
    }
    uint32_t total = uint32_t(b.size());
    for (int i = 0; i < 4; i++)
        b[6 + i] = uint8_t(total >> (24 - 8 * i));
    return b;
}

// Whether shm (a folder on the host's memory file system) was made on a file
// system other than here's, so that a move between them is no rename.
inline bool apart(const tqtest::TempDir &shm, const tqtest::TempDir &here)
{
    struct stat a, b;
    return !shm.path().empty() && stat(here.path().c_str(), &a) == 0 &&
           stat(shm.path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

}  // namespace filestest

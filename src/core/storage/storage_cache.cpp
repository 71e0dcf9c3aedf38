#include "core/storage/storage_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"

namespace {

constexpr const char *kDefault = "/tmp/tq-image-ro";
constexpr const char *kHint = " (TQ_STORAGE_CACHE)";

std::mutex cache_lock;
std::string host_folder;
std::string host_fault;
// Every folder checked, by the name it was asked for: held open for the
// process, since stores and sinks made in it keep using it.
std::map<std::string, int> opened;

constexpr const char *kWhat = "storage cache folder";

// Makes the folder where it is missing and opens it: the descriptor, or -1
// with why (without the hint).
int open_folder(const std::string &dir, std::string *why)
{
    int rc = hostfs_mkdir_parent(dir.c_str());
    if (rc == 0 && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        rc = -errno;
    if (rc != 0) {
        *why = std::string("cannot create the ") + kWhat + " " + dir + ": " + std::strerror(-rc);
        return -1;
    }
    return storage_own_folder_open_at(AT_FDCWD, dir.c_str(), kWhat, dir, why);
}

// The folder's name as the files in it are named: without a trailing slash,
// which would have a link at the name followed.
std::string folder_name(void)
{
    std::string name = storage_cache_dir();
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return name;
}

}  // namespace

std::string storage_cache_dir(void)
{
    const char *env = getenv("TQ_STORAGE_CACHE");
    if (env && *env) {
        // A relative name is taken from the working folder when it is chosen:
        // the deltas a checkpoint names must be found again from any other.
        char cwd[PATH_MAX];
        if (env[0] == '/' || !getcwd(cwd, sizeof cwd))
            return env;
        return std::string(cwd) + (cwd[1] ? "/" : "") + env;
    }
    std::lock_guard<std::mutex> guard(cache_lock);
    if (!host_fault.empty())
        return "";
    return host_folder.empty() ? kDefault : host_folder;
}

void storage_cache_dir_set(const char *folder, const char *fault)
{
    std::lock_guard<std::mutex> guard(cache_lock);
    host_folder = folder ? folder : "";
    host_fault = fault ? fault : "";
}

int storage_cache_open(std::string *dir, std::string *why)
{
    std::string name = folder_name(), fault;
    if (dir)
        *dir = name;
    std::lock_guard<std::mutex> guard(cache_lock);
    if (name.empty()) {
        fault = host_fault;
    } else {
        auto known = opened.find(name);
        if (known != opened.end())
            return known->second;
        int fd = open_folder(name, &fault);
        if (fd >= 0)
            return opened[name] = fd;
    }
    if (why)
        *why = fault + kHint;
    return -1;
}

int storage_cache_create_at(int dir, const char *name)
{
    return hostfs_create_new_at(dir, name, HOSTFS_PRIVATE, O_RDWR);
}

int storage_own_folder_open_at(int at, const char *name, const char *what, const std::string &shown,
                               std::string *why)
{
    std::string folder = std::string("the ") + what + " " + shown;
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        struct stat st = {};
        if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            *why = folder + " is a link";
        else if (error == ENOTDIR)
            *why = folder + " is not a folder";
        else
            *why =
                std::string("cannot open the ") + what + " " + shown + ": " + std::strerror(error);
        return -1;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0)
        *why = std::string("cannot open the ") + what + " " + shown + ": " + std::strerror(errno);
    else if (st.st_uid != geteuid())
        *why = folder + " belongs to another user";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        *why = std::string("other users may write into the ") + what + " " + shown;
    else
        return fd;
    close(fd);
    return -1;
}

const char *storage_cache_name_in(const char *path)
{
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    if (!slash || !slash[1])
        return nullptr;
    std::string name = folder_name();
    size_t length = size_t(slash - path);
    return !name.empty() && name.size() == length && name.compare(0, length, path, length) == 0
               ? slash + 1
               : nullptr;
}

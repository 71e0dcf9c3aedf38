#include "core/storage/run_lock.h"

#include <cstdio>
#include <cstring>
#include <sys/sysmacros.h>

long run_lock_holder(const struct stat &file)
{
    FILE *table = std::fopen("/proc/locks", "re");
    if (!table)
        return 0;
    char line[256];
    long exact = 0, by_inode = 0;
    int inode_matches = 0;
    while (!exact && std::fgets(line, sizeof line, table)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; "->" marks a waiter.
        char kind[16] = "";
        long pid = 0;
        unsigned major_id = 0, minor_id = 0;
        unsigned long inode = 0;
        if (std::strstr(line, "->") ||
            std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major_id, &minor_id,
                        &inode) != 5 ||
            std::strcmp(kind, "FLOCK") != 0 || inode != (unsigned long)file.st_ino)
            continue;
        if (major_id == major(file.st_dev) && minor_id == minor(file.st_dev))
            exact = pid;
        by_inode = pid;
        inode_matches++;
    }
    std::fclose(table);
    return exact ? exact : inode_matches == 1 ? by_inode : 0;
}

std::string run_lock_refusal(const std::string &what, const struct stat &file, const char *why)
{
    long pid = run_lock_holder(file);
    return what + " is in use by another run" +
           (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()) + ": " + why +
           "; end that run, or save a checkpoint there (checkpoint.save) and load that file in "
           "this one";
}

// The mount table: up to 16 opened containers kept so that paths running
// through a container file are served without reopening it. A mount is
// keyed by its data source's name, which for a host file carries its size
// and modification time, and by the file's identity; into a later call it
// is used again only where the bytes what a look at it rests on was read
// from read the same (a member's record, or all its index), so a changed
// file gets a fresh mount while the old one keeps serving the handles
// already open into it.
#pragma once

#include <cstddef>
#include <cstdint>

struct container_t;
struct source_t;

constexpr int MOUNT_SLOTS = 16;

struct mount_t {
    uint8_t used;
    char *name;
    char *path;
    container_t *container;
    const char *format;
    uint32_t partitions;
    int32_t refcount;
    uint8_t busy;
    uint8_t stale;
    int32_t id;
    uint64_t stamp;
    // The file's identity finer than the name (source_host_file_identity),
    // inherited by the mounts inside it; NULL when not known.
    char *identity;
    // The outer call (obj_call_serial) in which the mount was last seen to
    // be of the file as it is: reused within that call as it is, in a later
    // one only once seen so again (a mount inside another, while that one
    // is so seen in the same call, or its member there is).
    uint64_t line;
    // The times of the host file are whole seconds (an exFAT or FAT stick,
    // which may keep them through a rewrite in place): into a later call
    // only the records a look rests on, read again, tell the file
    // unchanged (all of them, read again once a run and after each change
    // the kernel tells of, where it tells); a look that rests on all the
    // index mounts it again.
    uint8_t coarse;
    int32_t outer;    // the id of the mount it is inside, -1 for none
    char *member;     // inside another: its member's path there, or NULL
    source_t *print;  // what its index was read from (index_print.h), or NULL
};

struct mount_info_t {
    int32_t id;
    char path[4096];
    const char *format;
    uint32_t partitions;
    int32_t refcount;
    uint8_t unmount_pending;
    uint8_t busy;
    uint8_t stale;
};

int mount_path(const char *path, mount_t **out);
// The same for a look at look inside the file (its inner path; null for
// anything in it): a mount made in an earlier call is used again where what
// that look rests on reads as the index was read (container_vouch), not
// all of the index.
int mount_path_at(const char *path, const char *look, mount_t **out);
// The mount mount_path_at finds for the host file at path, for a look at
// look inside it, where one is made already and the file is unchanged
// since: 0, -EBUSY as mount_path, or 1 where no mount is found so
// (mount_path_at then looks further).
int mount_path_looking(const char *path, const char *look, mount_t **out);
// Whether a mount is made of the host file at path as it is now (its real
// path and identity, one look at it), whatever it reads.
bool mount_file_known(const char *path);
int mount_add(const char *path, source_t *data, source_t *rsrc, mount_t **out);
// The same for a source whose file is known by its identity (NULL: not
// known): a mount of the same name but of another identity is not reused.
int mount_add_identified(const char *path, source_t *data, source_t *rsrc, const char *identity,
                         mount_t **out);
// The same for the member of the mount outer at member (its inner path),
// the file it is inside, for a look at look inside it (as mount_path_at):
// used again in a later call where what a look at that member rests on
// reads as outer's index was read, and what the look rests on reads so
// through it.
int mount_add_inside(const char *path, source_t *data, source_t *rsrc, const mount_t *outer,
                     const char *member, const char *look, mount_t **out);
mount_t *mount_find_by_path(const char *path);
// The length of the shortest path of a mount that path is or runs through
// (the mount's path, alone or then a slash), 0 for none: where a host file
// mounted already may be, looked at before the folders above it are walked.
size_t mount_known_prefix(const char *path);
void mount_drop(mount_t *mount);
int mount_unmount(const char *path);
int32_t mount_next_id(int32_t after);
bool mount_info(int32_t id, mount_info_t *info);
int32_t mount_find_id(const char *path);

// The one way a file made whole at once comes to stand under a name a user
// chose (a checkpoint, an export, a conversion, a screenshot, a print): it
// is written under a temporary beside its name, recorded as this run's in
// its ledger of temporaries before it has that name, synced, and
// given the name only once whole, so that a run stopped at any point leaves
// what stood there before or the whole new file, never a cut one. (In a
// folder of a FAT12 or FAT16 stick through fusefat, its root's aside, whose
// driver cannot be trusted with the rename of a longer name, the
// temporary's name is of two entries, and where even that would cross into
// another of the folder's clusters, a new name is made as it stands,
// synced, and taken away again where it is not written whole:
// copy_temps_way.) Before
// anything is written, what stands at the name is looked at: nothing, or a
// regular file this user may write (another's, which this user could not
// write, is refused, naming whose it is).
//
// A symbolic link at the name (this user's or root's) is followed to its
// final target, and the file is made beside that, so that the link stays a
// link. A target that is not
// a regular file (a pipe, a device, a terminal), and a name of a descriptor
// a process holds open (/dev/stdout, /dev/fd/N), are written in place, as a
// shell's redirection writes them. A name that ends as a folder's does ("/",
// "." or "..") gets no file, -ENOTDIR or -EISDIR as the kernel would answer.
//
// The name is read once, as host_path.h reads every user-named host path:
// no link another user owns (neither this user nor root) is followed, at
// the name or on the way to it, wherever it lies, nor a link with other
// names where its folder is not this user's alone: the refusal says whose
// it is and where it leads, so that the user may name that place itself.
// What a file replacing another keeps of it, the file judged, and the
// folder the file is written into are what that reading reached and held.
// In a folder others than its owner may write into (a team's, everyone's),
// what another user put at the name (a FIFO, a device, a file) is refused, sticky folder or not, and a file of this user's there
// that has other names is replaced by a whole file, never written in place;
// what is written in place (a FIFO, a device, a recording) refuses the same
// wherever anyone else can change the folder's entries, in a folder another
// user owns too.
// All of it is looked at before anything is opened. Nor is the run's
// standard output, however it is named, written as a file, once the host
// has said which file that is.

// Recordings, which run for as long as the user lets them, are written in
// place; output_door_check is their look at what stands at the name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

enum : unsigned {
    // What stands at the name is replaced (else anything there, a link too,
    // refuses the output, and the name is taken only where nothing came
    // meanwhile).
    OUTPUT_DOOR_REPLACE = 1u << 0,
    // The folders above the name are made where missing.
    OUTPUT_DOOR_MAKE_FOLDERS = 1u << 1,
    // A file replaced keeps its permission bits (else the new file has the
    // bits of mode under the umask).
    OUTPUT_DOOR_KEEP_BITS = 1u << 2,
    // Without REPLACE, for a writer that passes over a taken name to the
    // next: whatever stands at the name (anyone's file, FIFO, link or
    // folder) answers -EEXIST as a taken name, before it is judged, so that
    // what a neighbour keeps there is neither looked into nor advised away.
    OUTPUT_DOOR_NEXT_NAME = 1u << 3,
};

struct output_door_t {
    int fd = -1;            // where to write (the caller may take it, and close it itself)
    std::string path;       // the file's path, the final target of any link at the name
    std::string temp_path;  // the temporary's path; empty when written in place
    // The rest belongs to the door.
    int dir = -1;
    int held = -1;                           // the temporary again, to sync it whoever closes fd
    struct temp_ledger_t *ledger = nullptr;  // where the temporary is recorded
    std::string name, temp;
    bool direct = false;  // made under its own name (copy_temps_way)
    uint64_t device = 0, inode = 0;
    unsigned flags = 0;
};

// Opens the way to path for a new file with the bits of mode under the
// umask; the temporaries runs stopped dead left there go first. 0, or a
// negative errno with the reason, naming the path, in message.
int output_door_open(output_door_t *door, const char *path, mode_t mode, unsigned flags,
                     char *message, size_t size);
// With ok, the file (its descriptor closed by the caller, or still open) is
// synced and takes its name, and the name's folder is synced: 0. Without ok,
// or when any of that fails, the temporary is removed and the name left as
// it was: a negative errno (-ECANCELED without ok), with the reason in
// message. The door is closed either way.
int output_door_close(output_door_t *door, bool ok, char *message, size_t size);
// What output_door_open would answer before it makes anything (what stands
// at the name and on the way, and whether this user may make the
// temporary in the folder it goes in, or where MAKE_FOLDERS would make
// folders): 0, or a negative errno with the reason in message.
int output_door_ask(const char *path, unsigned flags, char *message, size_t size);
// A whole file written as a stream: output_door_open, the stream taking
// the descriptor. The stream, or null with the reason in message.
FILE *output_door_fopen(output_door_t *door, const char *path, mode_t mode, unsigned flags,
                        char *message, size_t size);
// Flushes and closes f, then output_door_close with ok (a stream that
// could not be flushed or closed is not ok, and says so in message).
int output_door_fclose(output_door_t *door, FILE *f, bool ok, char *message, size_t size);
// What stands at path, for a writer that writes in place: nothing, a file
// this user may write, or something other than a regular file: 0; else a
// negative errno with the reason in message (-EEXIST for anything at all
// without OUTPUT_DOOR_REPLACE; -EACCES for another's link, a neighbour's
// FIFO, device or file in a shared folder, or a file with other names
// there; -EINVAL for standard output), found without opening anything
// there.
int output_door_check(const char *path, unsigned flags, char *message, size_t size);
// The neighbours' part of the look (another's link, a neighbour's entry,
// a file with other names in a shared folder), for writers that open their
// name themselves, in place (logs, serial output): 0, or -EACCES with the
// refusal in message, found without opening anything there.
int output_door_look(const char *path, char *message, size_t size);
// The same for a writer that appends (a log): its refusal never advises
// removing what stands there, whose lines would be lost.
int output_door_look_append(const char *path, char *message, size_t size);
// Opens path for a writer in place (hostfs_open_output's way) once the
// neighbours' part of the look lets it through, opening only what was
// looked at, in the folder the look held (whatever took that folder's name
// since): no link followed that the look did not follow, no FIFO that came
// since waited for; what changed at the name is looked at again. A writer
// that appends is refused as one (output_door_look_append). A descriptor,
// or a negative errno with the reason in message.
int output_door_open_in_place(const char *path, mode_t mode, bool append, char *message,
                              size_t size);
// The file the run's standard output was as its host started it (with
// known; a host that says nothing leaves it unknown): a name of that file,
// or of this process's descriptor 1 whatever the host put there since, is
// then refused by every output. The null device is never standard output.
void output_door_standard_output_set(bool known, uint64_t device, uint64_t inode);
// 0, or -EINVAL when path names the run's standard output, the refusal in
// message; for writers that look at the name themselves.
int output_door_not_standard_output(const char *path, char *message, size_t size);
// The same for the entry name in the folder held as dir, which path names.
int output_door_not_standard_output_at(int dir, const char *name, const char *path, char *message,
                                       size_t size);

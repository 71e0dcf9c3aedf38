// What a host path a user names leads to, decided in one place for every
// writer, mover and remover: the name is read once, link by link as the
// kernel follows it, no link another user owns (neither this user nor
// root) followed at the name or on the way, this user's and root's
// followed, but a link with other names (a hard link of it, which anyone
// who may write its folder can have made) only where its folder is this
// user's alone; a name that ends as a folder's does ("/", "." or "..")
// names a folder. It is read by the folders it reaches, each held open
// from the one before with no link followed, never by its text again: what
// acts on what it found acts on the folder it holds (a descriptor's entry
// in /proc alone is left to the kernel, which alone knows where it leads).
// What stands at its end is then judged by who else can change that
// folder's entries: the output door (output_door.h) and the copies, moves,
// removals and extractions of the files layer ask here, and keep no
// resolution of their own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct hostfs_made_t;

namespace host_path {

// A descriptor closed when it goes out of scope (moved, never copied).
struct held_t {
    int fd = -1;
    held_t() = default;
    explicit held_t(int held) : fd(held) {}
    held_t(held_t &&other) noexcept : fd(other.fd) { other.fd = -1; }
    held_t &operator=(held_t &&other) noexcept;
    held_t(const held_t &) = delete;
    held_t &operator=(const held_t &) = delete;
    ~held_t() { reset(); }
    void reset(int held = -1);
    int release()
    {
        const int held = fd;
        fd = -1;
        return held;
    }
};

// Where a name leads, read link by link as the kernel follows it.
struct way_t {
    std::string path;         // the entry at its end, every link on the way read
    bool found = false;       // something other than a link stands there: entry, in folder
    bool descriptor = false;  // the end is a descriptor's entry in /proc (path names it)
    bool is_folder = false;   // the name ends as a folder's, and a folder stands there
    bool link = false;        // a link stands at the name (followed to what path names)
    int error = 0;            // why it could not be read to its end (a negative errno)
    struct stat entry = {}, folder = {};
    // The folder the way ends in (O_PATH), held from the walk on: the one
    // holding entry (folder), the folder named itself, or where the names
    // not found would be made; -1 for a descriptor's entry and where the
    // walk stopped short. name is the entry's name there ("" for a folder
    // named as one), missing the folders before it that are not there.
    held_t dir;
    std::string name;
    std::vector<std::string> missing;
    std::string at;  // dir's path where names are missing
};

// Reads the way to named, link by link: one another user owns, wherever it
// lies, is refused (-EACCES, the message says whose it is and where it
// leads), not followed. 0 with what was found in *way (way->error says why
// it ends short of an entry).
int walk(const char *named, way_t *way, char *message, size_t size);
// The same for named read as a folder ("named/."), its refusals naming it.
int walk_folder(const char *named, way_t *way, char *message, size_t size);

// What the way to named ends at, as a writer may meet it: a neighbour's
// FIFO, device or file where others may write, and for a writer in place
// (in_place) anything of another's, or a file of this user's that has other
// names, wherever anyone else can change the folder's entries. 0, or the
// refusal (-EACCES). A writer that appends (appends) is advised as one: to
// write it as its owner, never to remove it.
int judge_end(const char *named, const way_t &way, bool in_place, char *message, size_t size,
              bool appends = false);

// Makes the folders missing on way, each by mkdirat in the one held before
// it and held from there with no link followed (one that came at its name
// meanwhile: -ELOOP), with the bits of mode under the umask; way->dir then
// holds the last. Each it made is recorded in made, when given, as it is
// made (one that cannot be recorded is taken back at once). 0, or a
// negative errno.
int make_way(way_t *way, mode_t mode, hostfs_made_t *made);
// A descriptor of the folder held, to read and sync (O_PATH serves only to
// name things by), or a negative errno.
int readable(int held);

// An entry a line moves or takes away: the folder holding it, every link on
// the way to it read (so that its text holds none), held in dir, and its
// own name there, a link at that name being the link itself unless a
// trailing slash names the folder it leads to.
struct place_t {
    std::string folder, name;
    held_t dir;
    std::string location() const { return (folder.size() > 1 ? folder : "") + "/" + name; }
};
// The place an absolute path names, read as walk reads it: 0; -EINVAL
// when it names no entry of its own (the root, a path that ends in "." or
// ".."); -EACCES for another's link on the way, with the refusal in
// message; else why the folder cannot be found.
int place(const char *named, place_t *place, char *message, size_t size);

// Opens the folder that holds what named names (its last component, which
// starts at *name_at), the one the walk held at the end of its way. A
// descriptor, or a negative errno: -EACCES for another's link on the way,
// the refusal in message.
int open_folder(const char *named, size_t *name_at, char *message, size_t size);

// Reaches again a folder that a record names by its path (as the kernel
// had it then, no link on it: path_of), the way the walk reads a name but
// following no link at all, the user's own included: from the root where
// path is absolute, else from the open folder from (AT_FDCWD: the working
// folder), one name at a time, each opened from the one held before it.
// A link where a folder stood is a folder no longer where the record made
// it, not entered: whatever it leads to (another's mount, whose server may
// never answer) is never reached. The folder (O_PATH, the caller closes
// it), or a negative errno: -ELOOP where a link stands on the way or at its
// end, -ENOENT where nothing does, -ENOTDIR where a file does.
int reach_folder(int from, const char *path);
// The path the kernel has for the open folder dir, every link on its way
// read ("" where it has none that starts at the root).
std::string path_of(int dir);

// Whether text ends as a folder's name does ("/", "." or "..").
bool ends_as_folder(const char *text);
// Where text's last name starts; *end is where it ends, the slashes after
// it left out (a first "/" stays, so that "/" has an empty last name).
size_t last_name(const char *text, size_t *end);
// A name that ends as a folder's, read as the kernel reads it (a file
// before "..", as in "f/..", is no folder): 0 where a folder stands there;
// -ENOENT where nothing does; -ENOTDIR where a file does or a name on the
// way is none; -EACCES for another's link, the refusal in message.
int folder_at(const char *named, char *message, size_t size);

// Whether entry (as lstat has it, no folder) in folder is a neighbour's
// where others may write into the folder (for in_place: wherever anyone
// else can change its entries); then why, in reason, with the advice the
// user can follow.
bool neighbours(const struct stat &folder, const struct stat &entry, bool in_place);
// Whether a writer (in place, or of a whole file) takes no entry (as lstat
// has it) in folder: a neighbour's, or for a writer in place a file of
// this user's with other names where the folder is not this user's alone.
// Then why, in reason.
bool refused(const struct stat &folder, const struct stat &entry, bool in_place, char *reason,
             size_t size, bool appends = false);
void neighbours_reason(const struct stat &folder, const struct stat &entry, char *reason,
                       size_t size, bool appends = false);
// The refusal of reason at shown on the way from named: -EACCES.
int refuse_at(const char *named, const std::string &shown, const char *reason, char *message,
              size_t size);
// Who owns a file, for a refusal: "root's", "alice's", "your own".
std::string whose(uid_t owner);
// The folder above at, which holds no link (".." is what it says).
std::string parent_of(const std::string &at);

}  // namespace host_path

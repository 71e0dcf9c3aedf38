// What a host path a user names leads to, decided in one place for every
// writer, mover and remover: the name is read once, link by link as the
// kernel follows it, no link another user owns (neither this user nor
// root) followed at the name or on the way, this user's and root's
// followed; a name that ends as a folder's does ("/", "." or "..") names a
// folder. What stands at its end is then judged by who else can change
// that folder's entries: the output door (output_door.h) and the copies,
// moves, removals and extractions of the files layer ask here, and keep no
// resolution of their own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace host_path {

// Where a name leads, read link by link as the kernel follows it.
struct way_t {
    std::string path;         // the entry at its end, every link on the way read
    bool found = false;       // something other than a link stands there: entry, in folder
    bool descriptor = false;  // the end is a descriptor's entry in /proc (path names it)
    bool is_folder = false;   // the name ends as a folder's, and a folder stands there
    int error = 0;            // why it could not be read to its end (a negative errno)
    struct stat entry = {}, folder = {};
};

// Reads the way to named, link by link: one another user owns, wherever it
// lies, is refused (-EACCES, the message says whose it is and where it
// leads), not followed. 0 with what was found in *way (way->error says why
// it ends short of an entry).
int walk(const char *named, way_t *way, char *message, size_t size);

// What the way to named ends at, as a writer may meet it: a neighbour's
// FIFO, device or file where others may write, and for a writer in place
// (in_place) anything of another's, or a file of this user's that has other
// names, wherever anyone else can change the folder's entries. 0, or the
// refusal (-EACCES).
int judge_end(const char *named, const way_t &way, bool in_place, char *message, size_t size);

// An entry a line moves or takes away: the folder holding it, every link on
// the way to it read (so that its text holds none), and its own name there,
// a link at that name being the link itself unless a trailing slash names
// the folder it leads to.
struct place_t {
    std::string folder, name;
    std::string location() const { return (folder.size() > 1 ? folder : "") + "/" + name; }
};
// The place an absolute path names, read as walk reads it: 0; -EINVAL
// when it names no entry of its own (the root, a path that ends in "." or
// ".."); -EACCES for another's link on the way, with the refusal in
// message; else why the folder cannot be found.
int place(const char *named, place_t *place, char *message, size_t size);

// Opens the folder that holds what named names (its last component, which
// starts at *name_at), read as walk reads it and opened along the way it
// read, no link on it followed (one put there since fails the open,
// -ELOOP). A descriptor, or a negative errno: -EACCES for another's link
// on the way, the refusal in message.
int open_folder(const char *named, size_t *name_at, char *message, size_t size);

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
             size_t size);
void neighbours_reason(const struct stat &folder, const struct stat &entry, char *reason,
                       size_t size);
// The refusal of reason at shown on the way from named: -EACCES.
int refuse_at(const char *named, const std::string &shown, const char *reason, char *message,
              size_t size);
// Who owns a file, for a refusal: "root's", "alice's", "your own".
std::string whose(uid_t owner);
// The folder above at, which holds no link (".." is what it says).
std::string parent_of(const std::string &at);

}  // namespace host_path

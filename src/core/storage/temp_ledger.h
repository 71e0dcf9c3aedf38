// A run's record of the temporaries it makes, and the proof by which a later
// run tells what a run that is gone left behind.
//
// Each operation that makes temporaries (a copy, a move, an extraction, a
// file written whole through the output door) keeps a ledger: a file of its
// own in the user's data folder ("temps"), which no other user can write,
// held locked (flock) for as long as the operation lasts. Before a temporary
// has its name, the ledger holds on the disk that it is about to be made
// there: its folder, its name, what it is for and, where an existing file is
// to take that name (a second name, a file moved there), which file. Once
// made, the ledger records what was made. What a later run acts on is thus
// what this user's own ledgers name and what stands there as it was made:
// never a mark on the file, which anyone who may write it could forge, nor a
// name, which anyone may give; and it does not depend on the file system
// keeping anything beyond names.
//
// A ledger whose lock is free belongs to a run that is gone: what it records
// that still stands, as it was made, is that run's leftover, for the next
// settle of that folder to finish or take away. Where the program has no
// data folder of its own (the host named none, or it is refused), nothing is
// recorded, and what such a run leaves is proven by nothing: only the run
// itself takes it away.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct temp_ledger_t;

// Where the ledgers are kept: the folder "temps" in the data folder the host
// named (none where it named none), or the folder named here instead (made
// where missing, and like every folder of the program's own data refused
// where it is not the user's own); NULL or "" goes back to the data folder.
void temp_ledger_folder_set(const char *folder);

// Set only by tests: the ledgers' folder refuses unnamed files, as a file
// system without them does, and each ledger is made under its name.
extern bool temp_ledger_unnamed_refused;

// The longest "what it is for" a ledger records of one temporary.
constexpr size_t TEMP_LEDGER_LABEL_MAX = 1024;

// A new ledger for one operation of this run, locked until it is closed, with
// room on the disk for its first lines. NULL where the run has no data
// folder to keep one in: then every call below taking it records nothing and
// answers 0, and the operation goes on, what it makes proven by nothing.
// NULL too where the run has one that cannot take a ledger now (its file
// system full, its temps a file or a link): then with the negative errno in
// *error and, in *why, which folder and what to do, for the operation to be
// refused before it makes anything. A ledger that fails part-way fails the
// record asked for.
temp_ledger_t *temp_ledger_open(int *error = nullptr, std::string *why = nullptr);
// Why the ledger failed a record, naming the folder it is kept in, or "".
std::string temp_ledger_failure(const temp_ledger_t *ledger);
// The operation is over: where nothing the ledger records still stands as
// recorded (every temporary took its name or went, every move's source is
// gone), the ledger goes; else it stays, unlocked, for the next settle of
// those folders.
void temp_ledger_close(temp_ledger_t *ledger);

// The ledger of the operation running on this thread: a scope asks for one
// (opened when the first temporary is recorded, closed when the outermost
// scope ends); an inner scope keeps the outer one's.
class temp_ledger_scope {
public:
    temp_ledger_scope();
    ~temp_ledger_scope();
    // This thread's ledger opened now, before the operation writes anything:
    // 0 (a ledger, or none for a run without a data folder), or the negative
    // errno of a data folder that cannot take one, with why. (Left unasked,
    // such a folder fails the operation's first record.)
    int ready(std::string *why);
    // Why this thread's ledger failed, naming the folder, or "": the words
    // for an operation stopped by a record its ledger could not keep.
    std::string failure() const;
    temp_ledger_scope(const temp_ledger_scope &) = delete;
    temp_ledger_scope &operator=(const temp_ledger_scope &) = delete;

private:
    bool outermost_;
};
// This thread's ledger, opened where a scope asked for one and none is open
// yet; NULL without a scope or a data folder.
temp_ledger_t *temp_ledger_current();

// Where an operation writes besides its ledger: the folder it writes into
// (or, not made yet, the one it is to be made in), held open, as its
// messages name it, and what its files take on that folder's disk beyond
// what they replace: bytes, and the names they make there.
struct temp_ledger_beside_t {
    int dir;
    const char *shown;
    uint64_t bytes, names;
};
// Room on the disk for bytes more of the ledger's lines, taken before an
// operation that records many (a folder's copy) writes anything: 0, or a
// negative errno with why (the folder full). What runs that are gone took
// ahead of their lines is given back first where the room is short. With
// beside, the operation's files must fit where they go, bytes and names,
// or it is refused, saying what is short, wherever the data folder is and
// where there is none; on the data folder's own disk (or where the two
// cannot be told apart: a FUSE view), its files and its record together,
// or it is refused, saying how much it needs. A file system that takes no
// claim of room (a FUSE view) is judged by the room it has free.
int temp_ledger_reserve(temp_ledger_t *ledger, uint64_t bytes, std::string *why,
                        const temp_ledger_beside_t *beside = nullptr);
// At most what recording one temporary labelled label (its name holds the
// label) in the folder at folder (folder_length bytes; its device and number,
// 0 where not known yet) takes in a ledger; known: it is recorded with the
// file that is to take its name.
uint64_t temp_ledger_room_for(const char *folder, size_t folder_length, uint64_t device,
                              uint64_t inode, const char *label, bool known);

// Records, on the disk before it returns, that a temporary for label (NULL
// or "" for one that says nothing) is about to be made at name in the open
// folder dir; known: the name in dir of the file that is to take that name,
// where it exists already (a second name of it, or it moved there), else
// NULL. 0, or a negative errno with nothing recorded (-ENAMETOOLONG for a
// label longer than TEMP_LEDGER_LABEL_MAX, -EINVAL for a name that is none).
int temp_ledger_intend(temp_ledger_t *ledger, int dir, const char *name, const char *label,
                       const char *known);
// What was made at name in dir as recorded by the last intend (open at fd,
// or -1 to be looked at by its name): its device, its number and, where the
// file system keeps it, when it was made, so that a file given that number
// again later is not taken for it. On the disk before it returns: until it
// is, only an empty file or folder at the name counts as the run's, so it
// comes before anything is written into what was made.
int temp_ledger_made(temp_ledger_t *ledger, int dir, const char *name, int fd);
// Nothing at name in dir is the operation's after all (the name was taken
// first, or what was made there is gone): a later settle leaves whatever
// comes to stand there.
void temp_ledger_drop(temp_ledger_t *ledger, int dir, const char *name);

// The folder of that device and number, which this operation made, is gone
// (taken back, holding nothing): nothing the ledger records in it stands,
// and a ledger that records nothing else goes when it is closed, as no
// look can reach that folder to tell.
void temp_ledger_folder_gone(temp_ledger_t *ledger, uint64_t device, uint64_t inode);

// A move across file systems: the entry made at to in the folder to_dir
// (its device and inode) holds what stood at from in from_dir (the source,
// its device, inode, change time and size), whose removal is all that is
// left to do.
struct temp_ledger_move_t {
    uint64_t to_folder_device, to_folder_inode;
    std::string to_folder_path, to;
    uint64_t device, inode;
    uint64_t from_folder_device, from_folder_inode;
    std::string from_folder_path, from;
    uint64_t source_device, source_inode, source_ctime, source_size;
    // The folders' volumes (0 where their file systems tell one from no
    // other) and when they were made, where the record says (a run before
    // these were kept told only device numbers).
    bool volume_known = false;
    uint64_t to_volume = 0, to_folder_birth = 0, from_volume = 0, from_folder_birth = 0;
    // The source is what a removal that stopped part-way put back under
    // its name: all of it still in the entry made, which holds more.
    bool source_part = false;
};
// Records the move, on the disk before it returns, before the entry takes
// its name: 0 or a negative errno with nothing recorded. Once its operation
// is over, it stands while its source does; left by a run that is gone, for
// as long as the entry it made does, until a line finds it and tells it
// done (temp_ledger_move_release).
int temp_ledger_record_move(temp_ledger_t *ledger, const temp_ledger_move_t &move);
// The fields of a move of from_st (what stands at from in from_dir) onto
// the entry made_st that is to stand at to in to_dir.
temp_ledger_move_t temp_ledger_move_of(int from_dir, const char *from, const struct stat &from_st,
                                       int to_dir, const char *to, const struct stat &made_st);

// The record of a move of this user's onto what stands at to in to_dir from
// the name from in from_dir, in a ledger of a run that is gone: 1 with the
// record in *move and that ledger held until temp_ledger_move_release (with
// *held), 0 where there is none, -EBUSY where a live run's ledger holds it
// (that move is still going).
struct temp_ledger_held_t;
int temp_ledger_find_move(int to_dir, const char *to, int from_dir, const char *from,
                          temp_ledger_move_t *move, temp_ledger_held_t **held);
// Whether source, standing at the name a move's record names in from_dir,
// is the very entry the move was of: its device and number (where the file
// system keeps numbers), its change time and its size, so that a file made
// there since, even under the same number, is not taken for it.
bool temp_ledger_move_source_is(const temp_ledger_move_t &move, int from_dir,
                                const struct stat &source);
// Whether the file system of the folder dir may number its files afresh
// (at each mount, or as it reads them): FAT, exFAT, FUSE. There a file is
// known by its folder's path and its name, not by its number.
bool temp_ledger_numbers_unstable(int dir);
// Says on standard error that a look finished what a stopped run left at
// file in the folder dir (done: "finished", or "undone"), where a byte copy
// of the folder's volume would be taken for it: it is known there by its
// path and names (numbers that are not kept), or by an identity that its
// file system takes from the volume's own bytes (a copy made with dd shares
// it, and the folders' numbers and times), so that a user with two copies
// of a stick knows which one got it.
void temp_ledger_tell_finished(int dir, const char *file, const char *done);
// The move found told again, as it stands now (what its source is, after a
// removal that stopped part-way), in the ledger that holds it.
void temp_ledger_move_restate(temp_ledger_held_t *held, const temp_ledger_move_t &move);
// The ledger of the move found let go; with done (that move's record: its
// source is gone, the line that finished it said so), the move is struck
// out first. The ledger goes where nothing it records stands any more.
void temp_ledger_move_release(temp_ledger_held_t *held, const temp_ledger_move_t *done);

// What this user's runs recorded in one folder, each matched with what
// stands at its name: a claim is made only where the entry there is what was
// made (the file recorded, or, where the identity was never recorded, an
// empty file of one name or an empty folder of this user's).
struct temp_ledger_claim_t {
    std::string name;
    std::string label;
    struct stat st;  // what stands at the name
    bool live;       // its run is still going (a run that is gone: false)
    int run;         // whose: claims of one run share it
};
struct temp_ledger_view_t {
    std::vector<temp_ledger_claim_t> claims;
    // The rest belongs to the view.
    struct run_t;
    std::vector<run_t> *runs = nullptr;
    int dir = -1;
    int folder = -1;
};
// The claims in the open folder dir (the ledgers of runs that are gone held
// until the view is closed, so that no other settle acts on them meanwhile).
// With live false, the ledgers of live runs are not read (a settle acts on
// gone runs' only).
void temp_ledger_view_open(temp_ledger_view_t *view, int dir, bool live);
// Done with it: what a gone run's ledger records there, or in another folder
// reached now, that a look sees done or never made is struck out, and a
// ledger that records nothing standing any more goes. A record of a folder
// that cannot be reached now (a stick taken out, a folder renamed) is kept,
// and so is its ledger: that folder's next look finds it, by its file
// system's own identity, its number and when it was made (on whatever
// device, under its new name too), or where the file system tells one
// volume from no other (FUSE), by its path. A name found missing strikes
// nothing by itself (a byte copy of the volume has the same identity and
// none of the run's names): only a look that sees the run's own names in
// that folder, or what the run made under the name it was for, lets it go;
// a record of what was about to be made and never told made goes where the
// folder is met as itself, as its ledger shows it was never made (where only
// its path tells, it may have been made on another stick at that place).
void temp_ledger_view_close(temp_ledger_view_t *view);

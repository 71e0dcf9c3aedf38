// Machine parts: the ordered registry of named checkpoint parts of a machine.
//
// A machine's checkpoint is its parts in construction order, each a 32-byte
// "part" block holding the part's name followed by the blocks its save
// function writes. Restoring runs the same constructors in the same order and
// each one begins by checking that the stream holds its part next, so a file
// of another machine configuration is refused at the first part that differs.
//
// Every device constructor follows one pattern:
//     machine_parts_begin(&machine->parts, stream, "via1");
//     via_t *via = via_create(..., stream);          // NULL stream: fresh
//     machine_parts_register(&machine->parts, stream, "via1", via_save, via);
#pragma once

#include <cstdint>

struct checkpoint_t;

constexpr int MACHINE_PART_NAME_SIZE = 32;

typedef void (*machine_part_save_fn)(void *object, checkpoint_t *stream);

struct machine_part_t {
    char name[MACHINE_PART_NAME_SIZE];  // NUL-terminated, zero-padded
    machine_part_save_fn save;
    void *object;
};

// The registry kept inside the machine record; zero-initialised is empty.
struct machine_parts_t {
    machine_part_t *parts;
    int count;
    int capacity;
    bool open;  // a part has been begun and not yet registered or cancelled
};

// Opens the part name (at most 31 characters are significant). With a stream
// (restoring) checks that the stream's next part is this one, at the index of
// the parts registered so far.
void machine_parts_begin(machine_parts_t *parts, checkpoint_t *stream, const char *name);
// Reads the next "part" block and compares it with name; a mismatch logs both
// names, fails the stream and returns false. False at once on a failed stream.
bool machine_parts_check(checkpoint_t *stream, const char *name, int index);
// Moves an in-memory reading stream (a quick checkpoint) past the first
// "part" block of name, without restoring the parts before it: false when
// there is none. The blocks read next must be checked (ckpt_find_block).
bool machine_parts_find(checkpoint_t *stream, const char *name);
// Closes the open part and appends it. 0, or non-zero when the registry
// cannot grow (the stream, when given, is then failed).
int machine_parts_register(machine_parts_t *parts, checkpoint_t *stream, const char *name,
                           machine_part_save_fn save, void *object);
// Closes a begun part that registers nothing; nothing is saved for it.
void machine_parts_cancel(machine_parts_t *parts);
// Writes every part in registration order, stopping once the stream fails.
void machine_parts_save(const machine_parts_t *parts, checkpoint_t *stream);
// Frees the registry; count and capacity become 0.
void machine_parts_free(machine_parts_t *parts);

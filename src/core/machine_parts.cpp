// Machine parts: named pieces of a machine saved in construction order, each
// checked by name when the machine is rebuilt from a checkpoint.
#include "core/machine_parts.h"

#include "core/checkpoint.h"
#include "core/object/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps a growing array of parts and uses its order for both saving and restoring. On a restore,
// beginning a part checks its name in the stream before the constructor reads its own blocks, and
// registering then appends it, so count is also the index of the part being checked. Errors travel
// in the stream's failed state, which stops later checks and the save loop.
constexpr int INITIAL_CAPACITY = 32;
constexpr const char *PART_TYPE = "part";

log_category_t *log_cat()
{
    static log_category_t *cat = log_category_get("ckpt");
    return cat;
}

// The name field as stored: at most 31 characters, zero-padded.
void name_field(char field[MACHINE_PART_NAME_SIZE], const char *name)
{
    memset(field, 0, MACHINE_PART_NAME_SIZE);
    if (name)
        strncpy(field, name, MACHINE_PART_NAME_SIZE - 1);
}

}  // namespace

// The result of the check is not returned; a caller learns of a mismatch from the failed stream.
void machine_parts_begin(machine_parts_t *parts, checkpoint_t *stream, const char *name)
{
    parts->open = true;
    if (stream)
        machine_parts_check(stream, name, parts->count);
}

bool machine_parts_check(checkpoint_t *stream, const char *name, int index)
{
    if (ckpt_failed(stream))
        return false;
    char expected[MACHINE_PART_NAME_SIZE], stored[MACHINE_PART_NAME_SIZE];
    name_field(expected, name);
    ckpt_read(stream, stored, sizeof stored, PART_TYPE, __FILE__, __LINE__);
    bool readable = !ckpt_failed(stream);
    // A failed read may leave the buffer unfilled and a stored name may lack its end, so the
    // terminator is set before the name is compared or logged.
    stored[MACHINE_PART_NAME_SIZE - 1] = '\0';
    if (readable && strncmp(stored, expected, MACHINE_PART_NAME_SIZE) == 0)
        return true;
    log_printf(
        log_cat(), 0,
        "Error: checkpoint does not match the machine: part %d is '%s' here, '%s' in the file",
        index, expected, readable ? stored : "(unreadable)");
    ckpt_fail(stream);
    return false;
}

bool machine_parts_find(checkpoint_t *stream, const char *name)
{
    char field[MACHINE_PART_NAME_SIZE];
    name_field(field, name);
    return ckpt_find_block(stream, field, sizeof field, PART_TYPE);
}

int machine_parts_register(machine_parts_t *parts, checkpoint_t *stream, const char *name,
                           machine_part_save_fn save, void *object)
{
    // Cleared before the array grows, so the part is closed even when memory runs out.
    parts->open = false;
    if (parts->count == parts->capacity) {
        int capacity = parts->capacity ? parts->capacity * 2 : INITIAL_CAPACITY;
        // The result goes to a separate pointer because a failed realloc leaves the old array
        // valid; the parts registered so far are kept. Capacity runs 32, 64, 128.
        auto *grown = static_cast<machine_part_t *>(
            realloc(parts->parts, size_t(capacity) * sizeof(machine_part_t)));
        if (!grown) {
            log_printf(log_cat(), 0, "Error: out of memory registering checkpoint part '%s'",
                       name ? name : "");
            ckpt_fail(stream);
            return -ENOMEM;
        }
        parts->parts = grown;
        parts->capacity = capacity;
    }
    machine_part_t *part = &parts->parts[parts->count++];
    memset(part, 0, sizeof *part);
    name_field(part->name, name);
    part->save = save;
    // Only the pointer is kept: the object must stay valid for as long as the parts may be saved,
    // and machine_parts_free does not free it.
    part->object = object;
    return 0;
}

void machine_parts_cancel(machine_parts_t *parts)
{
    parts->open = false;
}

void machine_parts_save(const machine_parts_t *parts, checkpoint_t *stream)
{
    for (int i = 0; i < parts->count && !ckpt_failed(stream); i++) {
        const machine_part_t *part = &parts->parts[i];
        ckpt_write(stream, part->name, MACHINE_PART_NAME_SIZE, PART_TYPE, __FILE__, __LINE__);
        // A part without a save function still writes its name, so its place is checked on
        // restore.
        if (part->save)
            part->save(part->object, stream);
    }
}

void machine_parts_free(machine_parts_t *parts)
{
    free(parts->parts);
    parts->parts = nullptr;
    parts->count = 0;
    parts->capacity = 0;
    parts->open = false;
}

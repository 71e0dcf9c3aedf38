// Machine checkpoints: saving the current machine to a checkpoint file (full
// and self-contained) or as a quick checkpoint into the machine's checkpoint
// directory, restoring a machine from a file, loading the latest quick
// checkpoint, clearing a machine's checkpoint files, the machine checkpoint
// directory with its "manifest.json", and the `checkpoint` object.
//
// The machine checkpoint directory is chosen once per process
// ("<root>/<machine id>-<creation text>"); it holds "state.checkpoint", the
// delta files of the machine's writable images and the manifest.
//
// Engine thread only.
#pragma once

#include <string>

struct config_t;
struct machine_model_t;

// ---- Saving -------------------------------------------------------------------

// Saves every part of the current machine: full 1 a file checkpoint with the
// disk contents, 0 a quick one. 0, -2 without a machine, -5 when the file
// could not be opened or written.
int system_checkpoint(const char *path, int full);
// A quick checkpoint into the machine directory's "state.checkpoint"; with
// throttle at most one per 750 ms. Does nothing (0) before the machine ran,
// without a directory or while the previous write is pending. 0 or the
// failing status.
int system_quick_checkpoint(const char *reason, bool verbose, bool throttle);
// A verbose, unthrottled quick checkpoint (reason NULL: "manual"), waiting
// for the write on both sides. 0 or -1.
int system_manual_checkpoint(const char *reason);
// The completion report of a quick checkpoint's file write.
void system_checkpoint_done(bool success, const char *error, double elapsed_ms);
// Emits {"event":"checkpoint_failed","error":...} (NULL: "the file could
// not be written").
void system_checkpoint_failed_event(const char *text);

// ---- Restoring ------------------------------------------------------------------

// A machine created (not booted) from the checkpoint file, or NULL with the
// reason logged; the current machine is untouched either way.
config_t *system_restore(const char *path);
// The model lookup restoring uses (machine_model_find); tests install their
// own rows. NULL puts the model table back.
void system_restore_set_model_lookup(const machine_model_t *(*lookup)(const char *id));
// Restores and boots path (NULL: the machine directory's quick checkpoint).
// 0 loaded, 1 nothing to load, -1 failed.
int system_autoload_checkpoint(const char *path);
// A valid quick checkpoint exists in the machine directory.
bool system_has_autoload_checkpoint(void);
// The machine directory's quick checkpoint would load: it is read with every
// check a load makes (its disks' files included), and nothing is changed,
// printed or loaded.
bool system_probe_checkpoint(void);
// Deletes the directory's checkpoint, temporary, delta and journal files
// that no image of the current machine uses; prints the count. 0.
int system_clear_checkpoints(void);

// ---- The machine checkpoint directory -------------------------------------------

// Chooses the directory for a machine id and its creation text; 0 or -1
// with the reason in *why when given.
int register_machine(const char *machine_id, const char *created, std::string *why = nullptr);
// Replaces the root folder ("/opfs/checkpoints"); refused once a directory
// is chosen. 0 or -1.
int checkpoint_machine_set_root(const char *root);
// Chooses and creates "<root>/<id>-<created>". The same pair again is 0;
// another pair is refused for the rest of the process. 0 or -1 with the
// reason in *why when given.
int checkpoint_machine_set(const char *machine_id, const char *created, std::string *why = nullptr);
// Sets the directory path directly and creates it; 0 or -1.
int checkpoint_machine_set_dir(const char *path);
const char *checkpoint_machine_dir(void);  // NULL while none is chosen
// Writes the directory's "manifest.json" for record (NULL: no machine); 0 or -1.
int checkpoint_machine(const config_t *record);

// ---- The `checkpoint` object ----------------------------------------------------

// Makes the `checkpoint` node under the root once; later calls do nothing.
void checkpoint_node_create(void);

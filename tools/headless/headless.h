// What the parts of the headless host share: the loaded plug-in instance,
// the host's side of its callbacks, the object tree reached through the
// plug-in's string commands, and the outputs of a run.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/object/json.h"
#include "core/object/value.h"
#include "host/plugin/plugin.h"

// A parsed JSON document, freed with its holder.
struct json_doc_t {
    value_t root = {};
    bool ok = false;
    explicit json_doc_t(const std::string &text);
    ~json_doc_t();
    json_doc_t(const json_doc_t &) = delete;
    json_doc_t &operator=(const json_doc_t &) = delete;
    const value_t *get(void) const { return ok ? &root : nullptr; }
};

// The text of map member key; "" when there is none.
std::string text_of(const value_t *map, const char *key);
std::vector<const value_t *> items_of(const value_t *map, const char *key);
void json_text(std::string *out, const std::string &text);

struct host_t {
    bool quiet = false;
    bool holding = false;              // keep the core's messages back for now
    std::vector<std::string> held;     // lines kept back
    std::vector<std::string> refused;  // media the core would not take
    std::string schema;                // the last options schema the core sent
    std::string media;                 // the last media-state document
    std::string shell;                 // the answer to the last object-tree call
    std::vector<std::string> prints;   // each print output, a JSON object
    std::string print_failure;         // the first output the library could not write
};

struct engine_t {
    const engine_plugin_t *t = nullptr;
    plugin_ctx_t *ctx = nullptr;
    host_t *host = nullptr;
};

// The answer of one object-tree call.
struct tree_answer_t {
    bool ok = false;
    bool quit = false;  // the call asked the program to end
    std::string error;
    std::string reason;  // why a shell line or script failed, when the engine said
    std::string value;   // the result as JSON
};

// Calls the method at path with the arguments, each already JSON text; with
// no arguments an attribute's path reads it.
tree_answer_t tree_call(const engine_t &e, const std::string &path,
                        const std::vector<std::string> &json_args = {});
// The JSON text of a string.
std::string json_string(const std::string &text);

// Set by SIGHUP, SIGINT and SIGTERM: the signal that asked the run to end,
// else 0.
extern volatile std::sig_atomic_t g_stop_signal;
// Set by SIGINT while the interactive shell owns the terminal.
extern volatile std::sig_atomic_t g_interrupt;

// Runs a shell line or script through the object tree (shell.run,
// shell.script_run) so that SIGHUP, SIGINT and SIGTERM can end it: while it runs the
// signals interrupt it, and a signal that came before it ends it at once.
tree_answer_t engine_run(const engine_t &e, const std::string &path, const std::string &json_arg);
// The signals' side of it (async-signal-safe): interrupts what engine_run
// is running, if anything.
void engine_run_interrupt(void);

// Runs the interactive shell until quit, end of input, SIGHUP or SIGTERM; frames run
// at the emulated rate whenever the guest runs. on_frame is called after
// every frame that ran. The result is false when the terminal failed.
typedef void (*frame_fn)(void *user);
bool terminal_run(const engine_t &e, frame_fn on_frame, void *user);

// Made once at the start: a standard output that goes away (a closed pipe) or
// was closed does not end the run, and a closed standard descriptor is never
// taken by a file the run writes.
void stdout_guard(void);
// Whether path names the file that standard output was at the start (the
// same file, however it is named: /dev/stdout, /dev/fd/1, its own path),
// other than the null device.
bool names_standard_output(const std::string &path);
// "<device>:<inode>" of that file, as the engine's "emu.standard_output"
// takes it; "" when standard output was closed at the start.
std::string standard_output_identity(void);
// Flushes out (standard output, or the quiet document's copy of it): a
// failure is said once on standard error, and the run goes on.
void flush_output(FILE *out);

// A compressed 8-bit RGBA PNG; false with errno set, and, where a refusal
// says more than errno (whose file stands at the name), its words in why.
bool png_write_rgba(const char *path, const uint8_t *rgba, uint32_t width, uint32_t height,
                    std::string *why = nullptr);

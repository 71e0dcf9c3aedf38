// Platform services the engine asks of its host, as the Android host answers
// them. Each hook keeps no state, never blocks and fails only with its fixed
// answer; PLATFORM_NOT_SUPPORTED is the refusal the callers test for. A port
// to another host replaces these functions one by one. The folders below are
// the exception: a host that keeps files of its own names them before it
// starts a machine, and until it does every answer is the Android one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int PLATFORM_NOT_SUPPORTED = -95;

// Host memory statistics as the status line reads them.
struct platform_mem_stats_t {
    uint64_t counters[4];
};

// A finished ImageWriter job rendered as a PDF document.
struct platform_print_doc_t {
    const char *printer_name;  // "ImageWriter", "ImageWriter II"
    const char *printer_id;    // "imagewriter", "imagewriter2"
    uint32_t job;
    const char *job_name;  // "Print" or the document's own name
    const uint8_t *pdf;
    size_t pdf_len;
    uint32_t pages;
    bool final;
    const char *message;
};

// A complete raw print capture (ImageWriter stream or LaserWriter job).
struct platform_capture_t {
    const char *printer_name;
    const char *printer_id;
    uint32_t job;
    const char *format;  // "iw" for the ImageWriter's stream
    const uint8_t *data;
    size_t len;
    bool final;
};

// Files and storage.
bool platform_path_is_tmp(const char *path);  // begins with "/tmp/"
bool platform_storage_persistent(void);       // true
int platform_download(const char *path);      // -95

// The persistent file area, the folder the help texts call "/opfs": "/opfs"
// itself unless the host named its own (NULL or "" names "/opfs" again).
void platform_file_area_set(const char *folder);
std::string platform_file_area(void);
// path with its leading component "/opfs" standing for the file area's
// folder ("/opfs/a" is "<folder>/a"), in *out. Where it lies is decided on
// the path normalised as the shell file system takes it
// (vfs_make_absolute_entry), and the normalised path is what is mapped: so
// "/opfs/x/../y" is "<folder>/y" wherever x leads, "//opfs/y" is in the area
// too, and "/opfs/../y" is "/y", never a place beside the folder. Every other
// path comes back as it is. 0, or -36 when a path that begins with "/opfs"
// is too long to be normalised.
int platform_file_area_path(const char *path, std::string *out);
// The area a host named is made when something is first kept in it. What
// the host puts in parentheses after the reason it could not be (how its
// user names another folder, "--data-dir"); NULL or "" puts nothing.
void platform_file_area_hint_set(const char *hint);
std::string platform_file_area_hint(void);
// A host that has no folder for the area (no home folder) says why instead
// of naming one: then the area keeps its name "/opfs" and every file kept in
// it fails with that reason and the hint. NULL or "" clears it.
void platform_file_area_fault_set(const char *why);
// Makes what a file at path (a host path) needs of the area a host named,
// where it is missing: the area's folder and, for a path in one of its own
// folders ("checkpoints", "recordings", "prints"), that folder. A path
// outside the area, and any path while the area is "/opfs" itself, needs
// nothing, unless the host said why it has no folder for it. 0, or -1 with
// why in *why.
// The area and the folder of its own it makes or finds must be the user's
// own: not a link, owned by this user, not writable by group or others;
// another is refused, naming it.
int platform_file_area_make(const char *path, std::string *why);
// A folder the program keeps its own data in (a machine's checkpoint
// folder), made where missing (0700) and opened checked as above: in the
// area, every folder from the area down to it is, each opened through the
// one above without following a link, and why carries the host's hint;
// elsewhere the folder itself is. A descriptor to act through, or -1 with
// why.
int platform_own_folder_open(const char *path, std::string *why);

// Leaving the program: -95, the host does not let the engine end it, except
// while a host that ends itself on request has armed it (the shell calls of
// the plug-in table do): then 0, and the request is remembered until disarmed.
int platform_quit(void);
void platform_quit_arm(bool on);
bool platform_quit_asked(void);
// Fills the counters with zeros: the host reports none.
void platform_mem_stats(platform_mem_stats_t *out);

// Automatic background checkpoints: none (false; setting answers -95).
bool platform_checkpoint_auto(void);
int platform_checkpoint_auto_set(bool on);

// Host camera: never connected; a frame request answers -1 (frame left alone).
bool platform_camera_connected(void);
int platform_camera_frame(uint8_t *frame_640x480x4);
void platform_camera_open(bool host_camera);

// Waking and waiting on shared 32-bit words; waiting is refused (-1).
void platform_notify(uint32_t *word);
int platform_wait(uint32_t *word);
void platform_yield(void);

// Host GPU worker for the 3D cards: not available, never started.
bool platform_gpu_available(void);
bool platform_gpu_start(void *shared, size_t size);
void platform_gpu_stop(void *shared);

// A host that does run a GPU worker (the tests run one of their own) answers
// the worker hooks and the word waits itself; NULL, or a NULL slot, keeps the
// answers above.
struct platform_gpu_hooks_t {
    bool (*available)(void);
    bool (*start)(void *shared, size_t size);
    void (*stop)(void *shared);
    void (*notify)(uint32_t *word);
    int (*wait)(uint32_t *word);
    void (*yield)(void);
};
void platform_gpu_set_hooks(const platform_gpu_hooks_t *hooks);

// Host microphone: never connected; reads nothing (0).
bool platform_mic_connected(void);
int platform_mic_read(int16_t *buffer, int frames);  // stereo frames
void platform_mic_enable(bool on);
void platform_audioin_injected(const char *path);
// Fills nothing and answers false; the caller then shows an empty status.
bool platform_audioin_status(char *text, size_t size);

// Printer output: the host keeps nothing, unless it named a print folder
// (NULL or "" names none). Then each finished document becomes
// "<folder>/<printer>-<job>.pdf" and each capture "<folder>/<printer>-<job>.<format>"
// (a name already taken gets "-2", "-3" ... before its extension), and the
// host is told through its event sink (level 3) with
// {"event":"print_output","printer":...,"job":...,"kind":...,"path":...,"bytes":...}
// and, when the file could not be written, an "error" member saying why.
void platform_print_dir_set(const char *folder);
std::string platform_print_dir(void);  // "" for none
void platform_print_done(const platform_print_doc_t *doc);
void platform_file_ready(const platform_capture_t *capture);
void platform_printer_identity(const char *printer_name, const char *status);

// The emulation stopped on a failure report.
void platform_failure_notify(void);

// Host clients: one client, 0, always present.
bool platform_client_alive(uint32_t client);
uint32_t platform_current_client(void);

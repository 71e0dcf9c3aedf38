// The ImageWriter as a machine component: the serial printer on an SCC
// channel, or the one behind the LocalTalk Option card. It owns the settings,
// the job life cycle (a job opens with its first byte and ends on an idle
// time-out, an eject, a run of 16 CAN bytes or the end of a LocalTalk job),
// the input buffer with its simulated capacity and print speed, the serial
// handshake, and hands each finished job to the platform as one PDF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/printer/iw_engine.h"

struct checkpoint_t;
struct obj_node_t;
struct scc_t;
struct scheduler_t;

// How the printer's cable drives each SCC channel's modem-control inputs.
struct iw_serial_wiring_t {
    struct {
        bool drives;    // the printer holds an input of this channel
        uint32_t line;  // 0 DCD, 1 SYNC/HUNT, 2 CTS
        uint8_t level;
    } channel[2];
};
extern const iw_serial_wiring_t iw_wiring_mac;   // CTS of both channels, level 0
extern const iw_serial_wiring_t iw_wiring_lisa;  // no input driven

// The job record; checkpoint section "iwjob", little-endian.
struct iw_job_t {
    uint8_t busy;
    uint8_t pad0[3];
    uint32_t number;
    uint32_t jobs;
    uint32_t pages;
    uint64_t bytes;
    uint32_t last_job_pages;
    uint32_t last_pdf_crc;
    uint32_t last_pdf_bytes;
    char last_outcome[64];
    uint8_t pad1[4];
    double last_input_ns;
    uint32_t can_run;
    uint8_t reply[16];
    uint8_t reply_len;
    uint8_t reply_index;
    uint8_t xoff_sent;
    uint8_t buffer_full;
    uint32_t buffer_waits;
    uint8_t pad2[4];
    uint64_t dropped;
    uint32_t buffer_peak;
    char name[64];
    uint8_t pad3[4];
    int64_t budget_ns;
    double last_process_ns;
};
static_assert(sizeof(iw_job_t) == 240, "the job block is 240 bytes");

typedef bool (*imagewriter_job_name_fn)(char *buffer, size_t size);

struct imagewriter_t {
    scheduler_t *scheduler;
    scc_t *scc;
    iw_serial_wiring_t wiring;
    bool input_driven[2];
    iw_settings_t settings;
    iw_job_t job;
    iw_engine_t engine;
    struct {
        uint8_t *data;
        size_t read;
        size_t count;
        size_t capacity;
    } in;
    struct {
        uint8_t *data;
        size_t offset;
        size_t count;
        size_t capacity;
    } cap;
    struct pdf_writer_t *pdf;
    char status[128];
    imagewriter_job_name_fn job_name_hook;
    bool localtalk;
    bool drop_logged;
    obj_node_t *node;
    // The LocalTalk printer this one took the card from when it attached
    // (another machine's, while a restore builds this one): it gets the card
    // back when this one goes first.
    imagewriter_t *displaced;
};

struct iw_paper_t {
    const char *name;
    double width, height, printable, left;
};
extern const iw_paper_t iw_papers[5];
struct iw_buffer_model_t {
    const char *name;
    uint32_t capacity;  // 0: unlimited
};
extern const iw_buffer_model_t iw_buffer_models[3];

// Board builders.
imagewriter_t *imagewriter_create_serial(scheduler_t *scheduler, scc_t *scc,
                                         const iw_serial_wiring_t *wiring, checkpoint_t *stream);
imagewriter_t *imagewriter_create_localtalk(scheduler_t *scheduler, checkpoint_t *stream);
bool imagewriter_connect(imagewriter_t *device, int model, int connection);
void imagewriter_set_job_name_hook(imagewriter_t *device, imagewriter_job_name_fn hook);
void imagewriter_free(imagewriter_t *device);
void imagewriter_checkpoint_save(imagewriter_t *device, checkpoint_t *stream);

// The SCC's receiver for the guest's bytes.
void imagewriter_serial_rx(void *device, uint8_t byte);

// The LocalTalk Option card and the object members.
imagewriter_t *imagewriter_localtalk_device(void);
void imagewriter_feed_bytes(imagewriter_t *device, const uint8_t *bytes, size_t n);
void imagewriter_pap_job_end(imagewriter_t *device, bool aborted);
bool imagewriter_selected(const imagewriter_t *device);
void imagewriter_eject(imagewriter_t *device);
// At the end of a run: the open job ends as an eject ends it when it holds
// printed content, so nothing printed is lost; a job with nothing printed
// stays as it is and writes nothing.
void imagewriter_finish_job(imagewriter_t *device);
bool imagewriter_set_connection(imagewriter_t *device, int connection);
void imagewriter_attach(imagewriter_t *device);
void imagewriter_detach(imagewriter_t *device);
void imagewriter_update_buffer_state(imagewriter_t *device);
void imagewriter_update_ready(imagewriter_t *device);
void imagewriter_update_status(imagewriter_t *device);
// Starts the "process" event when the printer can print and input waits.
void imagewriter_kick(imagewriter_t *device);
const char *imagewriter_display_name(const imagewriter_t *device);

// The `imagewriter` node's class.
extern const struct obj_class_t imagewriter_class;

// The LocalTalk Option card's side (its PAP server).
int iwpap_publish(bool on);
const char *iwpap_name(void);
int iwpap_set_name(const char *name, char *error, size_t size);

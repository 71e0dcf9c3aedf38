// The ProFile hard disk on the Lisa's parallel port, at the level of its
// byte protocol: VIA2 port A is the data bus, PB4 the host's command strobe
// (CMD, active low) and the busy line (BSY) goes to PB1 and CA1 through the
// board's busy callback. A handshake shows a state byte that the host
// confirms with $55; a 6-byte command follows; blocks of 532 bytes (tags and
// data) move one byte per handshaking port A access, reads with 4 status
// bytes in front.
//
// Engine thread only; every call accepts a NULL drive.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct config_image_table_t;
struct image_t;
struct scheduler_t;

constexpr uint32_t PROFILE_INFO_BLOCK = 0xFFFFFF;
constexpr int PROFILE_BLOCK_BYTES = 532;
constexpr int PROFILE_STATUS_BYTES = 4;

// Protocol states.
enum : uint8_t {
    PROFILE_IDLE = 0,
    PROFILE_HANDSHAKE = 1,
    PROFILE_COMMAND = 2,
    PROFILE_COMMAND_TAKEN = 3,
    PROFILE_SEND_READ = 4,
    PROFILE_RECEIVE_WRITE = 5,
    PROFILE_WRITE_DONE = 6,
    PROFILE_SEND_WRITE_STATUS = 7,
};

// busy 1: BSY asserted.
typedef void (*lisa_profile_busy_fn)(void *user, int busy);

struct lisa_profile_t {
    lisa_profile_busy_fn busy;
    void *busy_user;
    scheduler_t *scheduler;
    image_t *image;  // NULL: no disk; owned by the machine's image table
    uint32_t blocks;
    uint8_t state;
    uint8_t strobe_wait;  // the CMD level the drive reacts to next
    uint8_t present;      // shown during a handshake
    uint8_t next_state;   // entered when the handshake is confirmed
    uint8_t reply;        // the host's last byte outside a transfer
    uint8_t command[6];
    int command_count;
    uint8_t buffer[PROFILE_STATUS_BYTES + PROFILE_BLOCK_BYTES];
    int length;
    int position;
    uint8_t busy_level;  // BSY as last driven
};

// A drive without a disk; with a stream, the image the checkpoint names is
// looked up in images and attached, and the protocol continues where it was.
// NULL when memory runs out.
lisa_profile_t *lisa_profile_create(scheduler_t *scheduler, lisa_profile_busy_fn busy, void *user,
                                    checkpoint_t *stream, const config_image_table_t *images);
// The checkpoint part: the image reference, then the protocol state (so a
// transfer under way continues; its pending completion comes back with the
// scheduler's events).
void lisa_profile_save(lisa_profile_t *drive, checkpoint_t *stream);
// Drives BSY again at its current level (after a restore).
void lisa_profile_redrive(lisa_profile_t *drive);
void lisa_profile_free(lisa_profile_t *drive);

// False when a disk is attached already or either argument is NULL.
bool lisa_profile_attach(lisa_profile_t *drive, image_t *image);
// The disk, handed back to the caller (NULL when none).
image_t *lisa_profile_detach(lisa_profile_t *drive);
bool lisa_profile_present(const lisa_profile_t *drive);
image_t *lisa_profile_image(const lisa_profile_t *drive);
// The parallel-port reset: the protocol back to idle, BSY released.
void lisa_profile_reset(lisa_profile_t *drive);

// VIA2 port B as the drive sees it: (~DDRB) | ORB.
void lisa_profile_strobe(lisa_profile_t *drive, uint8_t port_b);
// VIA2's port A sampler and output hook (handshake 1: register 1).
uint8_t lisa_profile_port_in(lisa_profile_t *drive, int handshake);
void lisa_profile_port_out(lisa_profile_t *drive, uint8_t byte, int handshake);

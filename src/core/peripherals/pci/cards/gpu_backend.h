// What the 3D cards' host-GPU backends share: the block shared with the host
// GPU worker (a 128-byte header of 32-bit words, a 16 MB op ring of typed
// records, a readback area), the attach handshake, record reservation with
// bounded waits, fences, and the sticky loss after which the card's own
// renderer draws again. Each backend embeds a gpu_backend_t and describes
// itself (signature, sizes, time-outs, messages) in a gpu_backend_kind_t.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/msg_ring.h"

// Header words.
enum : int32_t {
    GPU_HDR_MAGIC = 0,
    GPU_HDR_VERSION = 1,
    GPU_HDR_RING_OFFSET = 2,
    GPU_HDR_RING_SIZE = 3,
    GPU_HDR_READBACK_OFFSET = 4,
    GPU_HDR_READBACK_SIZE = 5,
    GPU_HDR_RING_HEAD = 6,
    GPU_HDR_RING_TAIL = 7,
    GPU_HDR_FENCE_REQUESTED = 8,
    GPU_HDR_FENCE_DONE = 9,
    GPU_HDR_WORKER_STATE = 10,
    GPU_HDR_GPU_FRAMES = 11,
    GPU_HDR_GPU_DRAWS = 12,
    GPU_HDR_GPU_FLUSHES = 13,
    GPU_HDR_GPU_PIPELINES = 14,
    GPU_HDR_GPU_READBACKS = 15,
    GPU_HDR_PRESENT_DONE = 16,
    GPU_HDR_WORDS = 32,
};

constexpr uint32_t GPU_HEADER_BYTES = 128;
constexpr uint32_t GPU_RING_SIZE = 0x1000000;
constexpr uint32_t GPU_RING_OFFSET = GPU_HEADER_BYTES;
constexpr uint32_t GPU_READBACK_OFFSET = GPU_RING_OFFSET + GPU_RING_SIZE;
constexpr uint32_t GPU_VERSION = 2;

// worker_state values the backend tells apart; any other value is a detach.
constexpr uint32_t GPU_WORKER_NONE = 0;
constexpr uint32_t GPU_WORKER_HEALTHY = 1;
constexpr uint32_t GPU_WORKER_DEVICE_LOST = 2;

struct gpu_backend_t;

// One backend's constants and the places where it differs from the others.
struct gpu_backend_kind_t {
    uint32_t magic;
    uint32_t readback_size;
    uint32_t attach_timeout_ms;
    uint32_t room_timeout_ms;
    uint32_t fence_timeout_ms;
    // "... GPU worker attached (op ring %u KB)", logged at level 1.
    const char *attached_format;
    const char *log_category;
    // The failure reports: no transport (before anything is allocated), the
    // host refusing the worker, the worker not attaching within ms, and the
    // first loss of one backend with its reason.
    void (*no_transport)(void);
    void (*refused)(void);
    void (*no_attach)(uint32_t ms);
    void (*lost)(const char *reason);
    // Drops the backend's surfaces, cached textures and open batch without
    // writing records: the worker is gone. May be NULL.
    void (*forget)(gpu_backend_t *backend);
    // Around every wait of a phase (GPU_PHASE_*): begin when it starts, end
    // with its length, whether it reached its goal and the number waited
    // for. Both may be NULL.
    void (*wait_begin)(gpu_backend_t *backend, int phase);
    void (*wait_end)(gpu_backend_t *backend, int phase, double ms, bool ok, uint32_t target);
};

// The waits a backend reports to its kind.
enum : int {
    GPU_PHASE_RING = 6,
    GPU_PHASE_FENCE = 7,
    GPU_PHASE_PRESENT = 8,
};

struct gpu_backend_t {
    const gpu_backend_kind_t *kind;
    void *block;       // the allocation; the header is its first 64-byte boundary
    uint32_t *header;  // GPU_HDR_WORDS little-endian words
    msg_ring_t ring;
    uint8_t *readback;
    bool attached;
    bool lost;
    bool lost_message_given;
    uint32_t engaged;  // read from other threads; written with atomic exchange
    uint32_t fence;    // the last fence number taken
};

// Attach, step 1: false (with the kind's transport message) when this host
// has no GPU worker, in which case the caller allocates nothing.
bool gpu_backend_available(const gpu_backend_kind_t *kind);
// Attach, steps 2-7, into a zeroed backend: allocates and initialises the
// shared block, starts the worker and waits for it. On failure everything
// this call allocated is freed again and false is answered.
bool gpu_backend_open(gpu_backend_t *backend, const gpu_backend_kind_t *kind);
// Free: when attached and not lost, takes a fence, writes the final-fence
// record of final_type carrying it, waits for it and stops the worker; when
// lost, only stops it. The caller closes its open batch first. Frees the block.
void gpu_backend_close(gpu_backend_t *backend, int32_t final_type);

// A record of payload bytes: its offset in the ring buffer (payload at +8),
// or RING_NO_SPACE when the backend is, or became, lost while waiting.
uint32_t gpu_backend_reserve(gpu_backend_t *backend, int32_t type, uint32_t payload);
// The payload of the record at a ring offset, and the record itself.
uint8_t *gpu_backend_payload(gpu_backend_t *backend, uint32_t offset);
uint8_t *gpu_backend_record(gpu_backend_t *backend, uint32_t offset);
// A record of n payload words; false when it could not be reserved.
bool gpu_backend_put(gpu_backend_t *backend, int32_t type, const uint32_t *words, uint32_t n);
// Publishes what is reserved but not yet visible to the worker.
void gpu_backend_publish(gpu_backend_t *backend);
// Takes the next fence number and announces it in fence_requested; the caller
// then writes the record that carries it and waits with gpu_backend_wait_fence.
uint32_t gpu_backend_fence(gpu_backend_t *backend);
// true once the worker completed fence n; false when the backend is or
// becomes lost.
bool gpu_backend_wait_fence(gpu_backend_t *backend, uint32_t n);
// Waits until the worker's word at index reaches target (signed comparison
// modulo 2^32) within timeout_ms; a failure loses the backend with the
// worker state's reason or with timeout_reason. Used for presents.
bool gpu_backend_wait_word(gpu_backend_t *backend, int32_t index, uint32_t target,
                           uint32_t timeout_ms, const char *timeout_reason, int phase);
// Sticky: logs the loss once, clears engaged and forgets every GPU-side object.
void gpu_backend_lose(gpu_backend_t *backend, const char *reason);
// The backend's engaged flag, safe to read from any thread.
bool gpu_backend_engaged(const gpu_backend_t *backend);
void gpu_backend_set_engaged(gpu_backend_t *backend, bool on);
// A header word, read once (0 without a block).
uint32_t gpu_backend_word(const gpu_backend_t *backend, int32_t index);

// Little-endian words and floats into a record (the host is little-endian;
// the copies keep unaligned payload offsets safe).
static inline void gpu_put32(uint8_t *p, uint32_t v)
{
    __builtin_memcpy(p, &v, 4);
}
static inline void gpu_putf(uint8_t *p, float v)
{
    __builtin_memcpy(p, &v, 4);
}

// A draw batch, the one record both backends grow in place: reserved at room
// for GPU_BATCH_MAX_VERTICES when opened, with its pipeline state at +52;
// closed by writing its key (+8), vertex count (+44) and shrinking it to the
// vertices it holds. Nothing else may be reserved while one is open.
constexpr uint32_t GPU_BATCH_KEY_WORDS = 9;
constexpr uint32_t GPU_BATCH_STATE_BYTES = 512;
constexpr uint32_t GPU_BATCH_VERTICES_AT = 564;
constexpr uint32_t GPU_BATCH_MAX_VERTICES = 3072;

struct gpu_batch_t {
    bool open;
    uint32_t offset;  // in the ring buffer
    uint32_t key[GPU_BATCH_KEY_WORDS];
    uint32_t count;
    uint32_t vertex_bytes;
    uint8_t state[GPU_BATCH_STATE_BYTES];
};

// Reserves a batch record of type (the caller closed what was open); false
// when the reservation failed, which may have lost the backend.
bool gpu_batch_open(gpu_backend_t *backend, gpu_batch_t *batch, int32_t type, uint32_t vertex_bytes,
                    const uint32_t key[GPU_BATCH_KEY_WORDS],
                    const uint8_t state[GPU_BATCH_STATE_BYTES]);
// The open batch has this key and state and room for add more vertices.
bool gpu_batch_matches(const gpu_batch_t *batch, const uint32_t key[GPU_BATCH_KEY_WORDS],
                       const uint8_t state[GPU_BATCH_STATE_BYTES], uint32_t add);
// Room for n vertices at the end of the open batch; the count advances.
uint8_t *gpu_batch_append(gpu_backend_t *backend, gpu_batch_t *batch, uint32_t n);
// Writes the head words and shrinks the record; true when a batch was open.
bool gpu_batch_close(gpu_backend_t *backend, gpu_batch_t *batch);

// The process-wide wait-phase record: what the emulation thread is waiting
// for, kept where a debugger or a crash dump finds it. Nothing reads it.
struct gpu_phase_record_t {
    uint32_t magic;  // "TQDB"
    uint32_t version;
    uint32_t changes;
    uint32_t phase;
    uint32_t since_ms;
    uint32_t previous;
    uint32_t reserved[13];
    uint32_t waits;
    uint32_t wait_ms;
};
extern gpu_phase_record_t gpu_phase_record;
// Enters phase and answers the phase it replaced.
uint32_t gpu_phase_enter(uint32_t phase);
// Returns to phase (the one enter answered).
void gpu_phase_leave(uint32_t phase);
void gpu_phase_add_wait(double ms);

// The monotonic clock the time-outs use, in milliseconds. A test replaces it
// (NULL restores the real one) so that no test waits on wall-clock time.
double gpu_backend_now_ms(void);
void gpu_backend_set_clock(double (*clock_ms)(void));

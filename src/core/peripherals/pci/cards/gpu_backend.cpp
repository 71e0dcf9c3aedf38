/*
 * Carries typed records from the emulator to a host GPU worker through a shared memory block, and
 * waits for the worker's answers with time-outs. A record is reserved in the ring, filled in
 * place, and becomes visible to the worker at the next publish, which the waiting functions do
 * themselves. Draw batches are reserved at full size and shrunk when closed. A worker that stops
 * or falls silent marks the backend lost, after which reservations and waits fail at once. A
 * separate process-wide record notes the current wait phase and the total time waited.
 */
#include "core/peripherals/pci/cards/gpu_backend.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/object/log.h"
#include "host/platform.h"

namespace {

double monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

// Every time-out and phase time in this file reads the clock through this pointer, so a
// replacement governs them all.
double (*g_clock)(void) = monotonic_ms;

// Acquire order keeps reads of other shared data from moving ahead of the word that announces it.
uint32_t load(const uint32_t *word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

void exchange(uint32_t *word, uint32_t value)
{
    (void)__atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}

// The reason a worker state other than healthy gives.
const char *state_reason(uint32_t state)
{
    return state == GPU_WORKER_DEVICE_LOST ? "the GPU device was lost" : "the GPU worker detached";
}

// Signed distance modulo 2^32: fence and present numbers may wrap.
bool reached(uint32_t value, uint32_t target)
{
    // With value 2 and target 0xFFFFFFFE the difference is 4, so the target counts as reached
    // across the wrap; the other way round it is -4 and does not.
    return (int32_t)(value - target) >= 0;
}

// Clearing header matters beyond tidiness: reserve, publish, fence, wait_word and word test it
// before touching the block.
void free_block(gpu_backend_t *b)
{
    std::free(b->block);
    b->block = nullptr;
    b->header = nullptr;
    b->readback = nullptr;
}

}  // namespace

double gpu_backend_now_ms(void)
{
    return g_clock();
}

void gpu_backend_set_clock(double (*clock_ms)(void))
{
    g_clock = clock_ms ? clock_ms : monotonic_ms;
}

bool gpu_backend_available(const gpu_backend_kind_t *kind)
{
    if (platform_gpu_available())
        return true;
    if (kind->no_transport)
        kind->no_transport();
    return false;
}

bool gpu_backend_open(gpu_backend_t *b, const gpu_backend_kind_t *kind)
{
    b->kind = kind;
    size_t bytes = (size_t)GPU_HEADER_BYTES + GPU_RING_SIZE + kind->readback_size + 64;
    b->block = std::calloc(1, bytes);
    if (!b->block)
        return false;
    // Rounds up to a 64-byte boundary, for which 64 spare bytes were allocated: 0x1010 becomes
    // 0x1040. The original pointer stays in block because free needs it.
    uintptr_t at = ((uintptr_t)b->block + 63u) & ~(uintptr_t)63u;
    b->header = reinterpret_cast<uint32_t *>(at);
    uint8_t *base = reinterpret_cast<uint8_t *>(at);
    ring_init(&b->ring, b->header, GPU_HDR_RING_HEAD, GPU_HDR_RING_TAIL, base + GPU_RING_OFFSET,
              GPU_RING_SIZE);
    b->readback = base + GPU_READBACK_OFFSET;

    for (int i = 0; i < GPU_HDR_WORDS; i++)
        __atomic_store_n(&b->header[i], 0u, __ATOMIC_RELEASE);
    // The order must match header words 0 to 5, GPU_HDR_MAGIC to GPU_HDR_READBACK_SIZE, since the
    // loop uses the array index as the word index.
    const uint32_t init[] = {kind->magic,   GPU_VERSION,         GPU_RING_OFFSET,
                             GPU_RING_SIZE, GPU_READBACK_OFFSET, kind->readback_size};
    for (int i = 0; i < 6; i++)
        __atomic_store_n(&b->header[i], init[i], __ATOMIC_RELEASE);
    // The header is complete before the worker is started and can look at it.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);

    if (!platform_gpu_start(b->header, (size_t)GPU_READBACK_OFFSET + kind->readback_size)) {
        if (kind->refused)
            kind->refused();
        free_block(b);
        return false;
    }
    double start = g_clock();
    // Only the healthy state ends this wait; any other value, a lost device included, runs into
    // the attach time-out.
    while (load(&b->header[GPU_HDR_WORKER_STATE]) != GPU_WORKER_HEALTHY) {
        if (g_clock() - start >= (double)kind->attach_timeout_ms) {
            if (kind->no_attach)
                kind->no_attach(kind->attach_timeout_ms);
            // The worker is stopped before the block it was given is freed.
            platform_gpu_stop(b->header);
            free_block(b);
            return false;
        }
        platform_wait(&b->header[GPU_HDR_WORKER_STATE]);
        platform_yield();
    }
    b->attached = true;
    log_printf(log_category_get(kind->log_category), 1, kind->attached_format,
               GPU_RING_SIZE / 1024u);
    return true;
}

// Harmless on a backend that was never opened or is already closed: the header test skips the
// worker and free accepts a null pointer.
void gpu_backend_close(gpu_backend_t *b, int32_t final_type)
{
    if (b->header && b->attached) {
        if (!b->lost) {
            // The number is taken first because the record must carry it. The reservation can
            // itself lose the backend, and the worker is stopped whatever the outcome of the wait.
            uint32_t n = gpu_backend_fence(b);
            uint32_t off = gpu_backend_reserve(b, final_type, 4);
            if (off != RING_NO_SPACE) {
                uint8_t *p = gpu_backend_payload(b, off);
                std::memcpy(p, &n, 4);  // the host is little-endian
                (void)gpu_backend_wait_fence(b, n);
            }
        }
        platform_gpu_stop(b->header);
    }
    free_block(b);
    b->attached = false;
}

void gpu_backend_lose(gpu_backend_t *b, const char *reason)
{
    // Set before the callbacks run, so a reservation made from forget is refused instead of
    // waiting for a dead worker. The message is given once, while the rest is repeated on each
    // call.
    b->lost = true;
    if (!b->lost_message_given) {
        b->lost_message_given = true;
        if (b->kind->lost)
            b->kind->lost(reason);
    }
    exchange(&b->engaged, 0);
    if (b->kind->forget)
        b->kind->forget(b);
}

void gpu_backend_publish(gpu_backend_t *b)
{
    if (!b->header)
        return;
    if (b->ring.write_pos != load(&b->header[GPU_HDR_RING_HEAD])) {
        ring_commit(&b->ring);
        platform_notify(&b->header[GPU_HDR_RING_HEAD]);
    }
}

// While waiting for room this publishes everything reserved earlier, so a caller must have
// finished writing one record before it reserves the next.
uint32_t gpu_backend_reserve(gpu_backend_t *b, int32_t type, uint32_t payload)
{
    if (b->lost || !b->header)
        return RING_NO_SPACE;
    uint32_t off = ring_reserve(&b->ring, type, payload + 8u);
    if (off != RING_NO_SPACE)
        return off;
    // A record larger than the whole ring would never fit: nothing to wait for.
    if ((uint64_t)payload + 8u > GPU_RING_SIZE)
        return RING_NO_SPACE;
    double start = g_clock();
    if (b->kind->wait_begin)
        b->kind->wait_begin(b, GPU_PHASE_RING);
    for (;;) {
        uint32_t state = load(&b->header[GPU_HDR_WORKER_STATE]);
        if (state != GPU_WORKER_HEALTHY) {
            gpu_backend_lose(b, state_reason(state));
            break;
        }
        // The worker can only free space held by records it can see; without this the wait could
        // not end while unpublished records fill the ring.
        gpu_backend_publish(b);
        platform_wait(&b->header[GPU_HDR_RING_TAIL]);
        platform_yield();
        off = ring_reserve(&b->ring, type, payload + 8u);
        if (off != RING_NO_SPACE)
            break;
        if (g_clock() - start >= (double)b->kind->room_timeout_ms) {
            gpu_backend_lose(b, "the GPU worker stopped consuming the op ring");
            break;
        }
    }
    if (b->kind->wait_end)
        b->kind->wait_end(b, GPU_PHASE_RING, g_clock() - start, off != RING_NO_SPACE, 0);
    return off;
}

uint8_t *gpu_backend_payload(gpu_backend_t *b, uint32_t offset)
{
    return b->ring.buffer + offset + 8u;
}

uint8_t *gpu_backend_record(gpu_backend_t *b, uint32_t offset)
{
    return b->ring.buffer + offset;
}

// The record is written but not published; it goes out with the next publish or wait.
bool gpu_backend_put(gpu_backend_t *b, int32_t type, const uint32_t *words, uint32_t n)
{
    uint32_t off = gpu_backend_reserve(b, type, 4 * n);
    if (off == RING_NO_SPACE)
        return false;
    uint8_t *p = gpu_backend_payload(b, off);
    for (uint32_t i = 0; i < n; i++)
        gpu_put32(p + 4 * i, words[i]);
    return true;
}

uint32_t gpu_backend_fence(gpu_backend_t *b)
{
    // In a zeroed backend the first fence is 1, and open clears the done word to 0, so that fence
    // does not look complete in advance.
    uint32_t n = ++b->fence;
    if (b->header)
        exchange(&b->header[GPU_HDR_FENCE_REQUESTED], n);
    return n;
}

namespace {

bool wait_loop(gpu_backend_t *b, int32_t index, uint32_t target, uint32_t timeout_ms,
               const char *timeout_reason, double start)
{
    for (;;) {
        if (b->lost)
            return false;
        // Tested before the worker state, so a target that was reached still counts if the worker
        // has stopped since.
        if (reached(load(&b->header[index]), target))
            return true;
        uint32_t state = load(&b->header[GPU_HDR_WORKER_STATE]);
        if (state != GPU_WORKER_HEALTHY) {
            gpu_backend_lose(b, state_reason(state));
            return false;
        }
        platform_wait(&b->header[index]);
        platform_yield();
        if (g_clock() - start >= (double)timeout_ms) {
            gpu_backend_lose(b, timeout_reason);
            return false;
        }
    }
}

}  // namespace

bool gpu_backend_wait_word(gpu_backend_t *b, int32_t index, uint32_t target, uint32_t timeout_ms,
                           const char *timeout_reason, int phase)
{
    if (!b->header)
        return false;
    // The awaited answer may depend on a record that is still unpublished, and waiting without
    // this would end in a time-out and a lost backend.
    gpu_backend_publish(b);
    double start = g_clock();
    if (b->kind->wait_begin)
        b->kind->wait_begin(b, phase);
    bool ok = wait_loop(b, index, target, timeout_ms, timeout_reason, start);
    if (b->kind->wait_end)
        b->kind->wait_end(b, phase, g_clock() - start, ok, target);
    return ok;
}

bool gpu_backend_wait_fence(gpu_backend_t *b, uint32_t n)
{
    return gpu_backend_wait_word(b, GPU_HDR_FENCE_DONE, n, b->kind->fence_timeout_ms,
                                 "the GPU worker stopped answering", GPU_PHASE_FENCE);
}

bool gpu_backend_engaged(const gpu_backend_t *b)
{
    // Relaxed order suffices for the flag itself, but reading it gives no ordering for other data.
    return __atomic_load_n(&b->engaged, __ATOMIC_RELAXED) != 0;
}

void gpu_backend_set_engaged(gpu_backend_t *b, bool on)
{
    exchange(&b->engaged, on ? 1u : 0u);
}

uint32_t gpu_backend_word(const gpu_backend_t *b, int32_t index)
{
    return b->header ? load(&b->header[index]) : 0u;
}

bool gpu_batch_open(gpu_backend_t *b, gpu_batch_t *batch, int32_t type, uint32_t vertex_bytes,
                    const uint32_t key[GPU_BATCH_KEY_WORDS],
                    const uint8_t state[GPU_BATCH_STATE_BYTES])
{
    // GPU_BATCH_VERTICES_AT counts from the start of the record, while reserve adds the 8 head
    // bytes itself. For 32-byte vertices the payload is 556 + 98304 = 98860 bytes.
    uint32_t off = gpu_backend_reserve(
        b, type, GPU_BATCH_VERTICES_AT - 8u + vertex_bytes * GPU_BATCH_MAX_VERTICES);
    if (off == RING_NO_SPACE)
        return false;
    batch->open = true;
    batch->offset = off;
    batch->count = 0;
    batch->vertex_bytes = vertex_bytes;
    // The size comes from the member because the parameter key is really a pointer, whose sizeof
    // would be that of a pointer.
    std::memcpy(batch->key, key, sizeof batch->key);
    std::memcpy(batch->state, state, GPU_BATCH_STATE_BYTES);
    std::memcpy(b->ring.buffer + off + 52, state, GPU_BATCH_STATE_BYTES);
    return true;
}

// Key and state are compared byte for byte. A batch of 3070 vertices accepts 2 more but not 3, so
// the caller has to close it and open another.
bool gpu_batch_matches(const gpu_batch_t *batch, const uint32_t key[GPU_BATCH_KEY_WORDS],
                       const uint8_t state[GPU_BATCH_STATE_BYTES], uint32_t add)
{
    return batch->open && batch->count + add <= GPU_BATCH_MAX_VERTICES &&
           std::memcmp(batch->key, key, sizeof batch->key) == 0 &&
           std::memcmp(batch->state, state, GPU_BATCH_STATE_BYTES) == 0;
}

// Does no check of its own: the batch must be open with room for n, which gpu_batch_matches
// establishes. The pointer is taken before the count advances and so addresses the first new
// vertex.
uint8_t *gpu_batch_append(gpu_backend_t *b, gpu_batch_t *batch, uint32_t n)
{
    uint8_t *p = b->ring.buffer + batch->offset + GPU_BATCH_VERTICES_AT +
                 (size_t)batch->count * batch->vertex_bytes;
    batch->count += n;
    return p;
}

bool gpu_batch_close(gpu_backend_t *b, gpu_batch_t *batch)
{
    if (!batch->open)
        return false;
    // Closed even when the backend is lost, but then nothing is written and the answer is false.
    batch->open = false;
    if (b->lost)
        return false;
    // Layout of the record: 8 head bytes, nine key words from 8 to 43, the count at 44, a zero
    // word at 48, the state from 52 to 563, then the vertices.
    uint8_t *p = b->ring.buffer + batch->offset;
    for (uint32_t i = 0; i < GPU_BATCH_KEY_WORDS; i++)
        gpu_put32(p + 8 + 4 * i, batch->key[i]);
    gpu_put32(p + 44, batch->count);
    gpu_put32(p + 48, 0);
    // Gives the unused room back: 6 vertices of 32 bytes leave 564 + 192 = 756 bytes. It acts on
    // the last record, hence no other may be reserved while a batch is open.
    ring_shrink_last(&b->ring, GPU_BATCH_VERTICES_AT + batch->count * batch->vertex_bytes);
    return true;
}

gpu_phase_record_t gpu_phase_record = {0x54514442u, 1, 0, 0, 0, 0, {}, 0, 0};

namespace {

// Kept as a double so that short waits add up: four of 0.4 ms make 1.6 and show as 1, where
// truncating each would show 0.
double g_phase_wait_total = 0;

void phase_set(uint32_t phase)
{
    // Converting through 64 bits makes the value wrap modulo 2^32, after about 49 days, where a
    // direct conversion of a larger double would be undefined.
    gpu_phase_record.since_ms = (uint32_t)(uint64_t)g_clock();
    gpu_phase_record.phase = phase;
    gpu_phase_record.changes++;
}

}  // namespace

// Phases nest through the returned value: entering 6 from 0 answers 0, entering 7 then answers 6,
// and the caller leaves with 6 and later with 0.
uint32_t gpu_phase_enter(uint32_t phase)
{
    uint32_t old = gpu_phase_record.phase;
    gpu_phase_record.previous = old;
    phase_set(phase);
    return old;
}

void gpu_phase_leave(uint32_t phase)
{
    gpu_phase_record.previous = 0;
    phase_set(phase);
}

void gpu_phase_add_wait(double ms)
{
    gpu_phase_record.waits++;
    g_phase_wait_total += ms;
    gpu_phase_record.wait_ms = (uint32_t)(uint64_t)g_phase_wait_total;
}

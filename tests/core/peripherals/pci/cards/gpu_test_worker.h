// A host GPU worker of the tests' own: installed through the platform's GPU
// hooks, it consumes a backend's op ring, checks every record's framing,
// keeps a copy of each and answers fences. It runs either on its own thread
// or in step with the backend (one pass each time the backend waits), which
// lets a test script the worker's answers without any timing.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/peripherals/pci/cards/gpu_backend.h"
#include "host/platform.h"

struct gpu_test_record_t {
    int32_t type;
    uint32_t offset;             // in the ring buffer
    std::vector<uint8_t> bytes;  // the whole record, head included

    uint32_t word(uint32_t at) const
    {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

class GpuTestWorker {
public:
    // What the worker does when the backend starts it.
    bool available = true;
    bool accept = true;
    uint32_t state_on_start = GPU_WORKER_HEALTHY;  // 0: never attaches
    bool answer_fences = true;
    bool consume = true;
    // Returns the fence a record carries (0 for none); by default type 13 and
    // the readback kinds of both backends are asked of the test.
    std::function<uint32_t(const gpu_test_record_t &)> fence_of;
    // Called for every record after the framing checks, on the worker's thread.
    std::function<void(const gpu_test_record_t &, uint32_t *header, uint8_t *readback)> on_record;

    int starts = 0, stops = 0, waits = 0;
    std::vector<std::string> faults;  // framing errors seen

    explicit GpuTestWorker(bool threaded) : threaded_(threaded)
    {
        active_ = this;
        static const platform_gpu_hooks_t hooks = {
            [] { return active_->available; },
            [](void *shared, size_t size) { return active_->start(shared, size); },
            [](void *shared) { active_->stop(shared); },
            [](uint32_t *) {},
            [](uint32_t *) {
                active_->waits++;
                if (!active_->threaded_)
                    active_->pass();
                return 0;
            },
            [] { std::this_thread::yield(); },
        };
        platform_gpu_set_hooks(&hooks);
    }

    ~GpuTestWorker()
    {
        halt();
        platform_gpu_set_hooks(nullptr);
        active_ = nullptr;
    }

    std::vector<gpu_test_record_t> records()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

    void set_state(uint32_t state)
    {
        if (header_)
            __atomic_store_n(&header_[GPU_HDR_WORKER_STATE], state, __ATOMIC_RELEASE);
    }

    uint32_t *header() { return header_; }

    // One pass over what the backend has published.
    void pass()
    {
        if (!header_ || !consume)
            return;
        uint32_t head = ring_load_word(&ring_, GPU_HDR_RING_HEAD);
        ring_record_t r;
        int got;
        while ((got = ring_peek(&ring_, head, &r)) == 1) {
            gpu_test_record_t rec;
            rec.type = r.type;
            rec.offset = r.offset;
            rec.bytes.assign(ring_.buffer + r.offset, ring_.buffer + r.offset + r.size);
            if (r.offset % 8 || r.size % 8 || r.size < 8)
                fault("misaligned record");
            if (r.type != RING_TYPE_PAD) {
                if (on_record)
                    on_record(rec, header_, readback_);
                uint32_t fence = fence_of ? fence_of(rec) : 0;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    records_.push_back(rec);
                }
                ring_consume(&ring_, &r);
                if (fence && answer_fences)
                    __atomic_exchange_n(&header_[GPU_HDR_FENCE_DONE], fence, __ATOMIC_SEQ_CST);
            } else {
                if (r.offset + r.size != ring_.size)
                    fault("padding that does not reach the end of the ring");
                ring_consume(&ring_, &r);
            }
        }
        if (got < 0)
            fault("corrupt record head");
    }

private:
    bool start(void *shared, size_t size)
    {
        starts++;
        if (!accept)
            return false;
        header_ = static_cast<uint32_t *>(shared);
        if (header_[GPU_HDR_RING_OFFSET] != GPU_RING_OFFSET ||
            header_[GPU_HDR_RING_SIZE] != GPU_RING_SIZE ||
            size != (size_t)GPU_READBACK_OFFSET + header_[GPU_HDR_READBACK_SIZE] ||
            header_[GPU_HDR_VERSION] != GPU_VERSION)
            fault("header");
        uint8_t *base = reinterpret_cast<uint8_t *>(shared);
        ring_init(&ring_, header_, GPU_HDR_RING_HEAD, GPU_HDR_RING_TAIL, base + GPU_RING_OFFSET,
                  GPU_RING_SIZE);
        readback_ = base + GPU_READBACK_OFFSET;
        if (state_on_start)
            set_state(state_on_start);
        if (threaded_) {
            quit_ = false;
            thread_ = std::thread([this] {
                while (!quit_.load()) {
                    pass();
                    std::this_thread::yield();
                }
            });
        }
        return true;
    }

    void stop(void *)
    {
        stops++;
        halt();
        header_ = nullptr;
    }

    void halt()
    {
        if (thread_.joinable()) {
            quit_ = true;
            thread_.join();
        }
    }

    void fault(const char *what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults.push_back(what);
    }

    static inline GpuTestWorker *active_;
    bool threaded_;
    uint32_t *header_ = nullptr;
    uint8_t *readback_ = nullptr;
    msg_ring_t ring_{};
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    std::vector<gpu_test_record_t> records_;
};

// A clock that advances one millisecond each time it is read, so time-outs
// come after a known number of polls and no test waits on the wall clock.
struct GpuTestClock {
    static inline double now = 0;
    GpuTestClock()
    {
        now = 0;
        gpu_backend_set_clock([] { return now += 1.0; });
    }
    ~GpuTestClock() { gpu_backend_set_clock(nullptr); }
};

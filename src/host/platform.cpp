/*
 * Answers with fixed refusals or empty results for services this host lacks, and keeps two things:
 * the quit state and a pointer to the GPU hooks. The quit state is armed by platform_quit_arm,
 * moved on by platform_quit and read by platform_quit_asked. Worker and word calls go through the
 * hook table when both it and the slot are set.
 */
#include "host/platform.h"

#include <atomic>
#include <cstring>

bool platform_path_is_tmp(const char *path)
{
    return path && std::strncmp(path, "/tmp/", 5) == 0;
}

bool platform_storage_persistent(void)
{
    return true;
}

int platform_download(const char *)
{
    return PLATFORM_NOT_SUPPORTED;
}

namespace {

// 0: quit is refused; 1: a host that ends the program on request is calling
// in; 2: asked to quit during that call.
std::atomic<int> quit_state{0};

}  // namespace

int platform_quit(void)
{
    int armed = 1;
    // A failed exchange loads the current state into armed: a second request finds 2 and gets 0
    // again, while state 0 is refused.
    if (quit_state.compare_exchange_strong(armed, 2) || armed == 2)
        return 0;
    return PLATFORM_NOT_SUPPORTED;
}

void platform_quit_arm(bool on)
{
    // Either value drops a remembered request, so platform_quit_asked has to be read before this.
    quit_state = on ? 1 : 0;
}

bool platform_quit_asked(void)
{
    return quit_state == 2;
}

void platform_mem_stats(platform_mem_stats_t *out)
{
    if (out)
        std::memset(out, 0, sizeof *out);
}

bool platform_checkpoint_auto(void)
{
    return false;
}

int platform_checkpoint_auto_set(bool)
{
    return PLATFORM_NOT_SUPPORTED;
}

bool platform_camera_connected(void)
{
    return false;
}

int platform_camera_frame(uint8_t *)
{
    return -1;
}

void platform_camera_open(bool) {}

namespace {
const platform_gpu_hooks_t *g_gpu_hooks;
}

void platform_gpu_set_hooks(const platform_gpu_hooks_t *hooks)
{
    // Only the pointer is kept: the table must stay alive until another, or NULL, replaces it.
    g_gpu_hooks = hooks;
}

void platform_notify(uint32_t *word)
{
    if (g_gpu_hooks && g_gpu_hooks->notify)
        g_gpu_hooks->notify(word);
}

int platform_wait(uint32_t *word)
{
    return g_gpu_hooks && g_gpu_hooks->wait ? g_gpu_hooks->wait(word) : -1;
}

void platform_yield(void)
{
    if (g_gpu_hooks && g_gpu_hooks->yield)
        g_gpu_hooks->yield();
}

bool platform_gpu_available(void)
{
    return g_gpu_hooks && g_gpu_hooks->available && g_gpu_hooks->available();
}

bool platform_gpu_start(void *shared, size_t size)
{
    return g_gpu_hooks && g_gpu_hooks->start && g_gpu_hooks->start(shared, size);
}

void platform_gpu_stop(void *shared)
{
    if (g_gpu_hooks && g_gpu_hooks->stop)
        g_gpu_hooks->stop(shared);
}

bool platform_mic_connected(void)
{
    return false;
}

int platform_mic_read(int16_t *, int)
{
    return 0;
}

void platform_mic_enable(bool) {}

void platform_audioin_injected(const char *) {}

bool platform_audioin_status(char *, size_t)
{
    return false;
}

void platform_printer_identity(const char *, const char *) {}

void platform_failure_notify(void) {}

bool platform_client_alive(uint32_t)
{
    return true;
}

uint32_t platform_current_client(void)
{
    return 0;
}

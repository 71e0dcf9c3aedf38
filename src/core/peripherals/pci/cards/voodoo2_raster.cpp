// The Voodoo2 rasteriser context: backend choice, submission through the
// raster ring, the worker callbacks and the host-GPU operations.
#include "core/peripherals/pci/cards/voodoo2_raster.h"

#include <cstdlib>
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/voodoo2_gpu.h"

namespace {

log_category_t *raster_log()
{
    static log_category_t *cat = log_category_get("voodoo2");
    return cat;
}

// The walker is picked once from xcheck as it stands now; a later change of xcheck does not reach
// a running worker.
bool start_worker(voodoo2_raster_t *ctx)
{
    raster_ring_run_fn run = ctx->target->xcheck ? voodoo2_raster_run_ref : voodoo2_raster_run;
    return raster_thread_start(&ctx->ring, sizeof(voodoo2_raster_cmd_t), VOODOO2_RASTER_QUEUE, run,
                               voodoo2_raster_idle, ctx);
}

// The context arrives zeroed, so mode is VOODOO2_RASTER_SW until a branch succeeds. A refused or
// failed backend just leaves it there, and the last step settles between the two synchronous
// walkers.
void choose_backend(voodoo2_raster_t *ctx, const char *name)
{
    log_category_t *cat = raster_log();
    bool watched = voodoo2_is_watch_armed(ctx->target);
    if (!strcmp(name, "null")) {
        ctx->mode = VOODOO2_RASTER_NULL;
    } else if (!strcmp(name, "thread")) {
        if (watched)
            log_printf(cat, 0,
                       "raster=thread refused while the pixel-provenance watch is armed — "
                       "using the synchronous walker");
        else if (start_worker(ctx))
            ctx->mode = VOODOO2_RASTER_THREAD;
        else
            log_printf(cat, 0,
                       "raster=thread: could not start the worker thread — using the "
                       "synchronous walker");
    } else if (!strcmp(name, "webgpu")) {
        if (watched) {
            log_printf(cat, 0,
                       "raster=webgpu refused while the pixel-provenance watch is armed — "
                       "using the synchronous walker");
        } else {
            // Attached before the worker starts, because the worker's callbacks read ctx->gpu. If
            // attaching yields nothing, the worker still runs and the mode becomes plain thread.
            ctx->gpu = voodoo2_gpu_attach(ctx->target);
            if (start_worker(ctx)) {
                ctx->mode = ctx->gpu ? VOODOO2_RASTER_WEBGPU : VOODOO2_RASTER_THREAD;
            } else {
                log_printf(cat, 0,
                           "raster=webgpu: could not start the worker thread — using the "
                           "synchronous walker");
                voodoo2_gpu_free(ctx->gpu);
                ctx->gpu = nullptr;
            }
        }
    } else if (strcmp(name, "sw") != 0) {
        log_printf(cat, 0, "unknown raster backend '%s' — using the synchronous walker", name);
    }
    if (ctx->mode < VOODOO2_RASTER_NULL)
        voodoo2_raster_refresh_mode(ctx);
}

// A worker's command: to the host-GPU backend when one is attached, else to
// the walker the worker was started with.
void run_command(voodoo2_raster_t *ctx, const voodoo2_raster_cmd_t *cmd,
                 void (*walk)(const voodoo2_raster_state_t *, voodoo2_raster_target_t *,
                              const voodoo2_raster_cmd_t *))
{
    // The state comes from the ring slot tied to the command, not from the card's present
    // registers, which may have moved on since the submit.
    const voodoo2_raster_state_t *state =
        (const voodoo2_raster_state_t *)raster_ring_slot_of(&ctx->ring, cmd);
    if (ctx->gpu)
        voodoo2_gpu_execute(ctx->gpu, state, ctx->target, cmd);
    else
        walk(state, ctx->target, cmd);
}

}  // namespace

voodoo2_raster_t *voodoo2_raster_create(const char *name, voodoo2_raster_target_t *target,
                                        voodoo2_fill_fn fill, void *fill_user)
{
    // Zeroed memory matters: choose_backend relies on mode and gpu starting at 0.
    voodoo2_raster_t *ctx = (voodoo2_raster_t *)calloc(1, sizeof(voodoo2_raster_t));
    if (!ctx)
        return nullptr;
    if (!raster_ring_init(&ctx->ring, sizeof(voodoo2_raster_state_t), VOODOO2_RASTER_SLOTS,
                          voodoo2_raster_fill_slot, ctx)) {
        free(ctx);
        return nullptr;
    }
    // These fields must be set before choose_backend, which reads the target and may start a
    // worker that uses the context.
    ctx->target = target;
    ctx->fill = fill;
    ctx->fill_user = fill_user;
    choose_backend(ctx, name ? name : "thread");
    return ctx;
}

void voodoo2_raster_free(voodoo2_raster_t *ctx)
{
    if (!ctx)
        return;
    // Read before the stop, so the choice to log does not depend on what the stop leaves in the
    // ring.
    bool threaded = ctx->ring.threaded;
    raster_ring_stats_t st;
    raster_thread_stop(&ctx->ring, &st);
    log_category_t *cat = raster_log();
    if (threaded && log_level(cat) > 0)
        raster_ring_log_stats(cat, &st);
    // Freed after the worker has stopped, since run_command and voodoo2_raster_idle use it on that
    // thread. The target belongs to the card and is left alone.
    if (ctx->gpu)
        voodoo2_gpu_free(ctx->gpu);
    free(ctx);
}

void voodoo2_raster_submit(voodoo2_raster_t *ctx, voodoo2_raster_cmd_t *cmd)
{
    // Done in every mode: the synchronous walkers need the returned snapshot as much as the worker
    // needs the slot.
    const voodoo2_raster_state_t *state =
        (const voodoo2_raster_state_t *)raster_ring_prepare(&ctx->ring, (raster_cmd_header_t *)cmd);
    switch (ctx->mode) {
    case VOODOO2_RASTER_SW:
        voodoo2_raster_walk(state, ctx->target, cmd);
        break;
    case VOODOO2_RASTER_REF:
        voodoo2_raster_walk_ref(state, ctx->target, cmd);
        break;
    case VOODOO2_RASTER_NULL:
        // The null backend drops triangles alone; fills, texture writes and direct pixel writes
        // still reach card memory.
        if (cmd->kind != VOODOO2_CMD_TRIANGLE)
            voodoo2_raster_walk(state, ctx->target, cmd);
        break;
    default:
        raster_ring_push(&ctx->ring, cmd);
        break;
    }
}

void voodoo2_raster_sync(voodoo2_raster_t *ctx)
{
    raster_ring_sync(&ctx->ring);
}

void voodoo2_raster_state_changed(voodoo2_raster_t *ctx)
{
    // Just raises the flag; no slot is filled here and commands already queued are not touched.
    ctx->ring.state_dirty = 1;
}

// To be called when xcheck or the watch list changes. Null and the threaded modes return early and
// keep their mode for the life of the context.
void voodoo2_raster_refresh_mode(voodoo2_raster_t *ctx)
{
    if (ctx->mode > VOODOO2_RASTER_REF)
        return;
    ctx->mode = (ctx->target->xcheck || voodoo2_is_watch_armed(ctx->target)) ? VOODOO2_RASTER_REF
                                                                             : VOODOO2_RASTER_SW;
}

bool voodoo2_raster_is_sync(const voodoo2_raster_t *ctx)
{
    // True for the two walker modes; null answers false although its commands also run inside the
    // submit.
    return ctx->mode < VOODOO2_RASTER_NULL;
}

bool voodoo2_is_watch_armed(const voodoo2_raster_target_t *target)
{
    // watch_count is the size of the watch list, whereas the watched flag concerns the pixel being
    // drawn.
    return target->watch_count > 0;
}

const char *voodoo2_raster_backend_name(const voodoo2_raster_t *ctx)
{
    switch (ctx->mode) {
    case VOODOO2_RASTER_NULL:
        return "null";
    case VOODOO2_RASTER_THREAD:
        return "thread";
    case VOODOO2_RASTER_WEBGPU:
        return "webgpu";
    // The reference walker also reports "sw", so callers cannot tell the two synchronous modes
    // apart by name.
    default:
        return "sw";
    }
}

void voodoo2_raster_gpu_readback(voodoo2_raster_t *ctx, uint32_t start, uint32_t length,
                                 uint32_t flag)
{
    // The readback is queued behind earlier drawing and the sync below waits for it; syncing first
    // would return before the copy was made.
    if (ctx->mode == VOODOO2_RASTER_WEBGPU && voodoo2_gpu_engaged(ctx->gpu)) {
        voodoo2_raster_cmd_t cmd{};
        cmd.kind = VOODOO2_CMD_READBACK;
        cmd.readback = {flag, start, length};
        voodoo2_raster_submit(ctx, &cmd);
    }
    voodoo2_raster_sync(ctx);
}

void voodoo2_raster_gpu_display(voodoo2_raster_t *ctx, int present, int reset)
{
    if (ctx->mode != VOODOO2_RASTER_WEBGPU)
        return;
    voodoo2_raster_cmd_t cmd{};
    cmd.kind = VOODOO2_CMD_PRESENT_REQUEST;
    // Bit 0 is present and bit 1 is the inverse of reset, so both arguments must be 0 or 1:
    // present 1 with reset 0 gives 3, with reset 1 gives 1.
    cmd.value = (uint32_t)(present + 2 * (1 - reset));
    voodoo2_raster_submit(ctx, &cmd);
}

void voodoo2_raster_gpu_present(voodoo2_raster_t *ctx, uint32_t offset)
{
    if (ctx->mode != VOODOO2_RASTER_WEBGPU)
        return;
    voodoo2_raster_cmd_t cmd{};
    cmd.kind = VOODOO2_CMD_PRESENT;
    cmd.present[0] = 0;
    cmd.present[1] = offset;
    voodoo2_raster_submit(ctx, &cmd);
}

void voodoo2_raster_gpu_gamma(voodoo2_raster_t *ctx, const uint8_t table[768])
{
    if (ctx->mode != VOODOO2_RASTER_WEBGPU)
        return;
    // The 768 bytes go out as four commands of 192 bytes to fit the command's payload; count 48 is
    // that size in 4-byte units. Chunk 3 covers bytes 576 to 767.
    for (uint32_t chunk = 0; chunk < 4; chunk++) {
        voodoo2_raster_cmd_t cmd{};
        cmd.kind = VOODOO2_CMD_GAMMA;
        cmd.gamma.chunk = chunk;
        cmd.gamma.count = 48;
        memcpy(cmd.gamma.bytes, table + chunk * 192, 192);
        voodoo2_raster_submit(ctx, &cmd);
    }
}

bool voodoo2_raster_gpu_engaged(voodoo2_raster_t *ctx)
{
    return ctx->mode == VOODOO2_RASTER_WEBGPU && voodoo2_gpu_engaged(ctx->gpu) != 0;
}

bool voodoo2_raster_gpu_stats(voodoo2_raster_t *ctx, char *buffer, size_t size)
{
    if (ctx->mode == VOODOO2_RASTER_WEBGPU && ctx->gpu) {
        voodoo2_gpu_stats_line(ctx->gpu, buffer, size);
        return true;
    }
    // Without a GPU backend the caller gets an empty string; a null buffer or zero size is
    // accepted on this path.
    if (buffer && size)
        buffer[0] = 0;
    return false;
}

void voodoo2_raster_fill_slot(void *owner, void *slot)
{
    voodoo2_raster_t *ctx = (voodoo2_raster_t *)owner;
    // Without a fill function the slot keeps whatever it held.
    if (ctx->fill)
        ctx->fill(ctx->fill_user, (voodoo2_raster_state_t *)slot);
}

void voodoo2_raster_run(void *owner, void *c)
{
    run_command((voodoo2_raster_t *)owner, (const voodoo2_raster_cmd_t *)c, voodoo2_raster_walk);
}

// Differs from voodoo2_raster_run when no GPU backend is attached; with one, run_command ignores
// the walker.
void voodoo2_raster_run_ref(void *owner, void *c)
{
    run_command((voodoo2_raster_t *)owner, (const voodoo2_raster_cmd_t *)c,
                voodoo2_raster_walk_ref);
}

void voodoo2_raster_idle(void *owner)
{
    voodoo2_raster_t *ctx = (voodoo2_raster_t *)owner;
    if (ctx->gpu)
        voodoo2_gpu_idle(ctx->gpu);
}

/*
 * Constructs a machine's devices one part at a time and stores them in the config, so that later
 * devices can be handed pointers to earlier ones. Memory comes first, then the CPU, then the
 * scheduler that drives it; the I/O builder needs that scheduler, and the ADB builder needs the
 * VIA1 and RTC the I/O builder stored. A fresh build and a restore take the same path and differ
 * mainly in whether a stream is passed. The core builders stop with -1 on failure, while the
 * printers and the Cuda leave an empty part and let the build go on. The job-name hook works
 * later, on the running machine's memory.
 */
#include "machines/runtime/machine_build.h"

#include <cstdlib>
#include <cstring>

#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_exception.h"
#include "core/machine_parts.h"
#include "core/memory/memory_debug.h"
#include "core/network/appletalk.h"
#include "core/network/network_services.h"
#include "core/object/log.h"
#include "core/peripherals/chips/cuda.h"
#include "core/peripherals/chips/rtc.h"
#include "core/printer/iw_printer.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/macroman.h"
#include "core/system.h"
#include "machines/runtime/machine_save.h"

namespace {

constexpr uint32_t kSccPclkHz = 15667200;
constexpr uint32_t kViaClockHz = 783360;
constexpr uint32_t kCurApName = 0x910;
// One length byte and up to 31 characters, a Pascal string.
constexpr int kCurApNameBytes = 32;

log_category_t *board_log(void)
{
    static log_category_t *cat = log_category_get("board");
    return cat;
}

// Reads CurApName without side effects, through the CPU's data translation
// when it has one.
bool read_cur_ap_name(uint8_t *bytes)
{
    // The hook is given no machine, so the name comes from the system's current one. If there is
    // none, or its CPU has no translate, the addresses are used as physical ones.
    config_t *m = system_config_peek();
    const cpu_debug_ops_t *dbg = m && m->cpu_debug.cpu ? &m->cpu_debug : nullptr;
    for (int i = 0; i < kCurApNameBytes; i++) {
        uint32_t address = kCurApName + (uint32_t)i;
        if (dbg && dbg->translate) {
            int valid = 1;
            address = dbg->translate(dbg->cpu, address, &valid);
            // One unmapped or unreadable byte fails the whole read and leaves the buffer partly
            // filled, so callers must not use it after false.
            if (!valid)
                return false;
        }
        bool ok = false;
        bytes[i] = (uint8_t)memory_peek_phys(address, 1, &ok);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

int machine_via_divider(uint32_t clock_hz)
{
    // Adding half the VIA clock before dividing rounds to nearest: 25,000,000 Hz gives 25,391,680
    // / 783,360 = 32, where plain division would give 31. The sum is 64-bit so that a clock near
    // the top of uint32_t cannot wrap.
    uint64_t divider = ((uint64_t)clock_hz + kViaClockHz / 2) / kViaClockHz;
    // Clocks under 391,680 Hz round to 0 and are raised to 1; those from 200,148,480 Hz up would
    // reach 256 and are held at 255, which keeps the uint8_t cast at via_init lossless.
    return divider < 1 ? 1 : divider > 255 ? 255 : (int)divider;
}

bool machine_alloc_board(config_t *m, size_t size)
{
    // calloc runs no constructors, so the board's type must be valid as all-zero bytes, and the
    // block has to be released with free.
    m->board = std::calloc(1, size);
    if (!m->board)
        log_printf(board_log(), 0, "Error: out of memory allocating the machine state for %s",
                   m->model->name);
    return m->board != nullptr;
}

int machine_build_memory(config_t *m, checkpoint_t *stream, uint64_t bus_error_window)
{
    const machine_model_t *model = m->model;
    const machine_config_t &c = m->configuration;
    machine_parts_begin(&m->parts, stream, "memory");
    // Only borrows the configuration's bytes and path, and is itself a local, so the pointer given
    // to memory_new is good only until this function returns. Without ROM data a null pointer is
    // passed instead.
    memory_rom_image_t rom = {c.rom.data, c.rom.size, c.rom.path};
    m->memory = memory_new((int)model->address_bits, m->ram_size, model->rom_size, bus_error_window,
                           c.rom.data ? &rom : nullptr, stream);
    if (!m->memory) {
        machine_parts_cancel(&m->parts);
        return -1;
    }
    machine_parts_register(&m->parts, stream, "memory", machine_save_memory, m->memory);
    return 0;
}

int machine_build_scheduler(config_t *m, checkpoint_t *stream, const cpu_ops_t *ops, int32_t cpi)
{
    machine_parts_begin(&m->parts, stream, "scheduler");
    m->scheduler = scheduler_new(ops, stream);
    if (!m->scheduler) {
        machine_parts_cancel(&m->parts);
        return -1;
    }
    machine_parts_register(&m->parts, stream, "scheduler", machine_save_scheduler, m->scheduler);
    // Set after the constructor has had the stream, so the model's clock and the caller's cpi are
    // applied to a restored scheduler too.
    scheduler_set_frequency(m->scheduler, m->model->clock);
    scheduler_set_cpi(m->scheduler, cpi);
    return 0;
}

int machine_build_ppc_core(config_t *m, checkpoint_t *stream,
                           const machine_ppc_core_params_t *params)
{
    const machine_model_t *model = m->model;

    if (machine_build_memory(m, stream, MEMORY_NO_BUS_ERROR_WINDOW) < 0)
        return -1;
    memory_set_host_page_hook(m->memory, params->host_page_hook);

    machine_parts_begin(&m->parts, stream, "cpu");
    m->ppc = ppc_create(stream, model->cpu);
    if (!m->ppc) {
        log_printf(board_log(), 0, "Error: out of memory constructing the PowerPC core");
        machine_parts_cancel(&m->parts);
        return -1;
    }
    // Ties the two together: the hooks are built from the CPU and installed in the map, so both
    // must exist by now.
    memory_cpu_hooks_t hooks;
    ppc_memory_iface_build(&hooks, m->ppc);
    memory_set_cpu_iface(m->memory, &hooks);
    machine_parts_register(&m->parts, stream, "cpu", machine_save_ppc, m->ppc);
    if (params->board_config)
        ppc_set_board_config(m->ppc, params->pvr, params->hid1);

    // The scheduler is made over operations bound to the CPU, and the timebase needs both CPU and
    // scheduler, which fixes this order and puts ppc_timebase_init last.
    cpu_ops_t ops;
    ppc_cpu_ops_build(&ops, m->ppc);
    if (machine_build_scheduler(m, stream, &ops, params->cpi) < 0)
        return -1;
    ppc_timebase_init(m->ppc, m->scheduler, model->clock, params->timebase);
    return 0;
}

void machine_build_ppc_io(config_t *m, checkpoint_t *stream, const machine_ppc_io_params_t *params)
{
    const machine_model_t *model = m->model;

    machine_parts_begin(&m->parts, stream, "rtc");
    m->rtc = rtc_init(m->scheduler, stream, model->pram);
    machine_parts_register(&m->parts, stream, "rtc", machine_save_rtc, m->rtc);

    machine_parts_begin(&m->parts, stream, "scc");
    m->scc = scc_init(nullptr, m->scheduler, params->scc_irq, m, stream);
    machine_parts_register(&m->parts, stream, "scc", machine_save_scc, m->scc);
    scc_set_clocks(m->scc, kSccPclkHz, params->rtxc_hz);

    machine_parts_begin(&m->parts, stream, "appletalk");
    m->atalk = atalk_stack_init(atalk_network_create(), m->scheduler, m->scc, stream);
    machine_parts_register(&m->parts, stream, "appletalk", machine_save_appletalk, m->atalk);

    // Has to follow the SCC, which the serial printer is attached to, and AppleTalk, since
    // m->atalk decides whether a LocalTalk printer is made.
    machine_build_printers(m, stream, false);

    machine_parts_begin(&m->parts, stream, "via1");
    m->via1 = via_init(nullptr, m->scheduler, (uint8_t)machine_via_divider(model->clock), "via1",
                       params->via_port_out, params->via_shift_out, params->via_irq, m, stream);
    machine_parts_register(&m->parts, stream, "via1", machine_save_via, m->via1);
    via_set_cpu_clock(m->via1, model->clock);
    via_set_input_pin(m->via1, 1, 3, 1);
    via_set_control_line(m->via1, 0, 0, 1);
    via_set_control_line(m->via1, 1, 0, 1);
    via_set_control_line(m->via1, 1, 1, 1);
}

cuda_t *machine_build_ppc_adb(config_t *m, checkpoint_t *stream)
{
    machine_parts_begin(&m->parts, stream, "adb");
    m->adb = adb_init(m->via1, m->scheduler, stream);
    machine_parts_register(&m->parts, stream, "adb", machine_save_adb, m->adb);

    machine_parts_begin(&m->parts, stream, "cuda");
    cuda_t *cuda = cuda_init(m->via1, m->rtc, m->adb, m->scheduler, stream, 1);
    if (!cuda)
        log_printf(board_log(), 0, "Error: out of memory constructing the Cuda");
    // Registered even without a Cuda, so that a restore, which checks for the
    // part before it builds the device, finds it.
    machine_parts_register(&m->parts, stream, "cuda", machine_save_cuda, cuda);
    // The pointer is not stored in the config here, so the caller must keep it.
    return cuda;
}

void machine_build_printers(config_t *m, checkpoint_t *stream, bool lisa)
{
    machine_parts_begin(&m->parts, stream, "imagewriter");
    imagewriter_t *serial = imagewriter_create_serial(
        m->scheduler, m->scc, lisa ? &iw_wiring_lisa : &iw_wiring_mac, stream);
    if (!serial) {
        // The part stays, empty: a restore checks for it before it tries to
        // make the printer, so a cancelled part would refuse this machine's
        // own checkpoints.
        machine_parts_register(&m->parts, stream, "imagewriter", machine_save_imagewriter, nullptr);
        return;
    }
    // The hook reads a Mac global, which a Lisa does not have.
    if (!lisa)
        imagewriter_set_job_name_hook(serial, machine_printer_job_name);
    const char *printer = machine_config_option(&m->configuration, "imagewriter");
    // The options count only for a fresh machine; a restored printer is left as its constructor
    // made it from the stream. A missing option or "none" leaves the printer unconnected.
    if (!stream && printer && std::strcmp(printer, "none") != 0) {
        const char *talk = machine_config_option(&m->configuration, "appletalk");
        // The connection is 2 only on a non-Lisa machine whose "appletalk" option is exactly
        // "inactive"; a missing option gives 1.
        int connection = lisa || !talk || std::strcmp(talk, "inactive") != 0 ? 1 : 2;
        imagewriter_connect(serial, std::strcmp(printer, "imagewriter") == 0 ? 0 : 1, connection);
    }
    m->iw_serial = serial;
    machine_parts_register(&m->parts, stream, "imagewriter", machine_save_imagewriter, serial);

    if (!m->atalk)
        return;
    machine_parts_begin(&m->parts, stream, "atalk_imagewriter");
    imagewriter_t *localtalk = imagewriter_create_localtalk(m->scheduler, stream);
    if (!localtalk) {
        machine_parts_register(&m->parts, stream, "atalk_imagewriter", machine_save_imagewriter,
                               nullptr);
        return;
    }
    if (!lisa)
        imagewriter_set_job_name_hook(localtalk, machine_printer_job_name);
    m->iw_localtalk = localtalk;
    machine_parts_register(&m->parts, stream, "atalk_imagewriter", machine_save_imagewriter,
                           localtalk);
}

bool machine_printer_job_name(char *buffer, size_t size)
{
    uint8_t bytes[kCurApNameBytes];
    if (!buffer || !size || !read_cur_ap_name(bytes))
        return false;
    int length = bytes[0];
    // Rejects an empty name and a length that would run past the 32 bytes read: 31 ends at the
    // last index, 32 would be one beyond.
    if (length < 1 || length > kCurApNameBytes - 1)
        return false;
    // Control characters mean the memory holds no real name. Bytes from 128 up pass, as they are
    // MacRoman letters and symbols.
    for (int i = 1; i <= length; i++)
        if (bytes[i] < 32 || bytes[i] == 127)
            return false;
    // Skips the length byte. A MacRoman character can take up to three bytes in UTF-8, so 31
    // characters may need 93 bytes plus the terminator.
    macroman_to_utf8(bytes + 1, (size_t)length, buffer, size);
    return true;
}

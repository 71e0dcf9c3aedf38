/*
 * Couples the DSP3210 core to the machine: it gives the core instructions to run, a physical bus,
 * a reset line and interrupts, and shows it to the debugger. Releasing the reset starts a chain of
 * scheduler events; each burst turns the 68040 cycles since the last one into instructions and
 * books the next while the core is busy. When the core goes idle the chain stops, and an interrupt
 * from the 68040 side starts it again. The core reaches memory through callbacks that translate
 * its addresses, and changes of its BIO pins come back the same way to latch an interrupt in the
 * PSC.
 */
#include "core/peripherals/dsp/av_dsp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/config/machine_model.h"
#include "core/config/machine_node.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/mmu.h"
#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/peripherals/chips/psc.h"
#include "core/peripherals/dsp/dsp3210_disasm.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_frame.h"
#include "core/shell/debug_services.h"
#include "core/system.h"
#include "machines/av/av_board.h"

namespace {

// Bytes of av_dsp_t that go into a checkpoint: four flag bytes, three 32-bit words and the 64-bit
// last, 4 + 12 + 8 = 24. The pointers after them must stay out, so a new saved field has to go
// before machine and change this number.
constexpr size_t kDeviceSaved = 24;  // held .. last
constexpr const char *kSavedType = "av_dsp_t";
constexpr int kMaxDisasm = 256;

log_category_t *category()
{
    static log_category_t *cat = log_category_get("dsp3210");
    return cat;
}

uint32_t model_clock(const config_t *machine)
{
    const machine_model_t *model = machine ? machine->model : nullptr;
    // The table ends at an entry with a null name. An entry called "dsp" with clock 0 is passed
    // over, which leaves the default clock.
    if (model && model->aux_cpus)
        for (const model_aux_cpu_t *a = model->aux_cpus; a->name; a++)
            if (std::strcmp(a->name, "dsp") == 0 && a->clock)
                return a->clock;
    return AV_DSP_DEFAULT_CLOCK;
}

scheduler_t *scheduler_of(const av_dsp_t *d)
{
    return d->machine ? d->machine->scheduler : nullptr;
}

void burst(void *owner, uint64_t);

void schedule_burst(av_dsp_t *d, uint64_t cycles)
{
    scheduler_t *s = scheduler_of(d);
    if (!s)
        return;
    // Set only once an event is really going to be queued. The callers outside burst test it
    // first, so that no second chain of bursts starts beside the first.
    d->burst_pending = 1;
    scheduler_schedule(s, burst, d, 0, cycles, 0, false);
}

// Checks the restored cycle accounting before burst can use it. The ratio must equal the one
// computed from the model, the remainder must be a fraction below 256, and last may not lie in the
// future, where now - last would wrap to a huge count. Without a scheduler there is no time to
// compare with.
bool accounting_sound(const av_dsp_t *d, uint32_t model_ratio)
{
    const scheduler_t *s = scheduler_of(d);
    return d->ratio_x256 == model_ratio && d->remainder < 256 &&
           (!s || d->last <= scheduler_now(s));
}

void burst(void *owner, uint64_t)
{
    auto *d = static_cast<av_dsp_t *>(owner);
    scheduler_t *s = scheduler_of(d);
    uint64_t now = s ? scheduler_now(s) : d->last;
    d->burst_pending = 0;
    // Time spent in reset is dropped by moving last forward, and no new burst is booked.
    // dsp_reset_line starts the chain again on release.
    if (d->held || !d->started) {
        d->last = now;
        return;
    }
    // Fixed point with 8 fraction bits. At ratio 107, 100 cycles give 10700: 41 instructions run
    // and 204 stays in remainder for the next burst, so rounding doesn't add up over time.
    uint64_t b = (now - d->last) * d->ratio_x256 + d->remainder;
    uint64_t n = b >> 8;
    d->remainder = (uint32_t)(b & 255);
    d->last = now;
    if (n > 0)
        dsp3210_run(d->core, n);
    // A sleeping, crashed or halted core gets no further burst. dsp_kick_irq books one when there
    // is work again.
    if (!dsp3210_is_idle(d->core))
        schedule_burst(d, AV_DSP_BURST_CYCLES);
}

// Bridges the core's convention, true for success, to the fault flag of dsp_bus_read. A false
// return makes the core raise its bus exception.
bool core_read(void *user, uint32_t address, int size, uint32_t *value)
{
    bool fault = false;
    *value = dsp_bus_read(static_cast<av_dsp_t *>(user), address, size, &fault);
    return !fault;
}

bool core_write(void *user, uint32_t address, int size, uint32_t value)
{
    bool fault = false;
    dsp_bus_write(static_cast<av_dsp_t *>(user), address, value, size, &fault);
    return !fault;
}

void core_bio(void *user, uint8_t old_pins, uint8_t new_pins)
{
    dsp_bio_changed(static_cast<av_dsp_t *>(user), old_pins, new_pins);
}

// Must run after every dsp3210_init, which clears the whole core structure, these pointers
// included.
void install_callbacks(av_dsp_t *d)
{
    d->core->bus_read = core_read;
    d->core->bus_write = core_write;
    d->core->bio_changed = core_bio;
    d->core->bus_user = d;
}

// The $F0000000 alias onto the 68040's I/O space; false for the addresses the
// DSP cannot reach.
bool bus_address(uint32_t *address)
{
    // $F0012345 becomes $50812345. The result lies above the limit tested below, so the DSP can
    // name that space only through the alias; $50812345 itself is refused.
    if (*address >= 0xF0000000u && *address <= 0xF07FFFFFu) {
        *address = 0x50800000u | (*address & 0x7FFFFF);
        return true;
    }
    return *address <= 0x3FFFFFFFu;
}

uint32_t fault_pc(const av_dsp_t *d)
{
    return d && d->core ? d->core->insn_addr : 0;
}

// A word as the debugger sees it: internal memory in the core's byte order,
// else physical memory; false above $3FFFFFFF.
bool debug_word(const av_dsp_t *d, uint32_t address, uint32_t *word)
{
    // The peek reads internal memory without running register reads or bus callbacks, so looking
    // at code changes nothing in the core. It is tried first because internal memory hides the bus
    // at the same addresses.
    if (dsp3210_peek(d->core, address, 4, word))
        return true;
    if (address > 0x3FFFFFFFu)
        return false;
    mmu_t *mmu = memory_mmu_current();
    *word = mmu ? mmu_phys_read32(mmu, address) : 0;
    return true;
}

// ---- the node ----------------------------------------------------------------

av_dsp_t *self(obj_node_t *node)
{
    return static_cast<av_dsp_t *>(obj_data(node));
}

void get_state(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const av_dsp_t *d = self(node);
    const char *state = "reset";
    if (dsp_running(d)) {
        // Both ends of execution show as "crashed": a bkpt sets the crashed flag, and a second
        // fatal exception halts the core. They must be tested before idle, because dsp3210_is_idle
        // is also true for them.
        if (d->core->crashed || d->core->state == DSP3210_STATE_HALTED)
            state = "crashed";
        else if (dsp3210_is_idle(d->core))
            state = "idle";
        else
            state = "running";
    }
    *out = val_str(state);
}

enum Field { F_PC, F_PS, F_EMR, F_PCW, F_SP, F_EVTP, F_COUNT };

void get_field(value_t *out, obj_node_t *node, const obj_member_t *m)
{
    const av_dsp_t *d = self(node);
    const dsp3210_t *c = d ? d->core : nullptr;
    uint64_t v = 0;
    uint8_t width = 4;
    switch (m->user) {
    case F_PC:
        v = c ? c->pc : 0;
        break;
    case F_PS:
        v = c ? c->ps : 0;
        width = 2;
        break;
    case F_EMR:
        v = c ? c->emr : 0;
        width = 2;
        break;
    case F_PCW:
        v = c ? c->pcw : 0;
        width = 2;
        break;
    case F_SP:
        // r[] is indexed by register number, not by the 5-bit code used in instructions, so 21 is
        // r21.
        v = c ? c->r[21] : 0;
        break;
    case F_EVTP:
        v = c ? c->r[22] : 0;
        break;
    default:
        v = c ? c->count : 0;
        width = 8;
        break;
    }
    *out = val_uint(width, v);
}

uint64_t uint_arg(int argc, value_t *args, int i, uint64_t fallback)
{
    // A missing argument, an explicit none and a value that doesn't convert all give the fallback.
    if (i >= argc || args[i].kind == VK_NONE)
        return fallback;
    bool ok = true;
    uint64_t v = value_to_uint(&args[i], &ok);
    return ok ? v : fallback;
}

void method_step(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    av_dsp_t *d = self(node);
    if (!d) {
        *out = val_error("dsp not available");
        return;
    }
    if (!dsp_running(d)) {
        *out = val_error("dsp is held in reset");
        return;
    }
    uint64_t count = uint_arg(argc, args, 0, 1), done = 0;
    // Only a step that returns 0 counts. A sleeping, crashed or halted core ends the loop early,
    // and so does the step that merely wakes a sleeping core. last and remainder are not touched,
    // so these instructions come on top of what the bursts run.
    while (done < count && dsp3210_step(d->core) == 0)
        done++;
    *out = val_uint(8, done);
}

void method_disasm(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    av_dsp_t *d = self(node);
    if (!d) {
        *out = val_error("dsp not available");
        return;
    }
    // Instructions are words, so the address is rounded down: $1003 lists from $1000.
    uint32_t address = (uint32_t)uint_arg(argc, args, 0, d->core->pc) & ~3u;
    uint64_t count = uint_arg(argc, args, 1, 16);
    if (count > kMaxDisasm)
        count = kMaxDisasm;
    for (uint64_t i = 0; i < count; i++, address += 4) {
        uint32_t word;
        if (!debug_word(d, address, &word)) {
            debug_printf("%08x: <bus error>\n", address);
            break;
        }
        dsp3210_disasm_t rec;
        dsp3210_disassemble(word, address, &rec);
        debug_printf("%08x: %08x  %s\n", address, word, rec.text);
    }
    *out = val_bool(1);
}

// The frame builder's view of the DSP.
uint32_t ops_pc(void *cpu)
{
    return static_cast<av_dsp_t *>(cpu)->core->pc;
}

int ops_disassemble(void *cpu, uint32_t address, char *text, size_t size)
{
    uint32_t word;
    // Always reports a length of 4, even for an address that can't be read, so the caller can go
    // on to the next word.
    if (!debug_word(static_cast<av_dsp_t *>(cpu), address & ~3u, &word)) {
        std::snprintf(text, size, "<bus error>");
        return 4;
    }
    dsp3210_disasm_t rec;
    dsp3210_disassemble(word, address & ~3u, &rec);
    std::snprintf(text, size, "%s", rec.text);
    return 4;
}

void ops_registers(void *cpu, value_map_builder_t *map)
{
    const dsp3210_t *c = static_cast<av_dsp_t *>(cpu)->core;
    // r0 is left out because it always reads as zero in instructions.
    for (int i = 1; i <= 22; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "r%d", i);
        value_map_builder_put(map, name, val_uint(4, c->r[i]));
    }
    value_map_builder_put(map, "pc", val_uint(4, c->pc));
    value_map_builder_put(map, "ps", val_uint(4, c->ps));
    value_map_builder_put(map, "emr", val_uint(4, c->emr));
    value_map_builder_put(map, "pcw", val_uint(4, c->pcw));
    value_map_builder_put(map, "dauc", val_uint(4, c->dauc));
    value_map_builder_put(map, "ctr", val_uint(4, c->ctr));
}

bool ops_fpu(void *cpu, value_map_builder_t *map)
{
    const dsp3210_t *c = static_cast<av_dsp_t *>(cpu)->core;
    // One list entry for each accumulator. If a map can't be allocated, its entry becomes none and
    // the list keeps its four places, so the index still names the accumulator.
    auto *items = static_cast<value_t *>(std::calloc(4, sizeof(value_t)));
    if (!items)
        return false;
    for (int n = 0; n < 4; n++) {
        uint32_t mantissa, exponent;
        dsp3210_acc_word(c, n, &mantissa, &exponent);
        char hex[32], val[48];
        // hex shows the full 32-bit mantissa and the exponent, including the low 8 mantissa bits
        // that a store to memory drops.
        std::snprintf(hex, sizeof hex, "%08x_%02x", mantissa, c->a[n].e & 0xFF);
        std::snprintf(val, sizeof val, "%.9g", dsp3210_acc_double(c, n));
        value_map_builder_t *acc = value_map_builder_new();
        if (!acc) {
            items[n] = val_none();
            continue;
        }
        value_map_builder_put(acc, "hex", val_str(hex));
        value_map_builder_put(acc, "val", val_str(val));
        items[n] = value_map_builder_finish(acc);
    }
    value_map_builder_put(map, "a", val_list(items, 4));
    return true;
}

void method_frame(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    av_dsp_t *d = self(node);
    if (!d) {
        *out = val_error("dsp not available");
        return;
    }
    // The table lives on the stack and is only for this call. Its cpu pointer is the device, and
    // the ops_ functions above reach the core through it.
    cpu_debug_ops_t ops{};
    ops.cpu = d;
    ops.get_pc = ops_pc;
    ops.disassemble = ops_disassemble;
    ops.name = "dsp3210";
    ops.registers = ops_registers;
    ops.fpu_registers = ops_fpu;
    debug_frame_build(out, &ops, "machine.dsp.frame", argc, args);
}

const obj_arg_t step_args[] = {
    {.name = "count",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "instructions to execute",
     .default_doc = "1"},
};

const obj_arg_t disasm_args[] = {
    {.name = "addr",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "start address",
     .default_doc = "the current PC"},
    {.name = "count",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "instructions (max 256)",
     .default_doc = "16"},
};

constexpr obj_member_t dsp_members[] = {
    obj_attr("state", "reset | running | idle | crashed", VK_STRING, 0, get_state),
    obj_attr("pc", "Program counter (next instruction)", VK_UINT, 4, get_field, nullptr, F_PC),
    obj_attr("ps", "Processor status flags", VK_UINT, 2, get_field, nullptr, F_PS),
    obj_attr("emr", "Exception mask register", VK_UINT, 2, get_field, nullptr, F_EMR),
    obj_attr("pcw", "Processor control word", VK_UINT, 2, get_field, nullptr, F_PCW),
    obj_attr("sp", "Stack pointer (r21)", VK_UINT, 4, get_field, nullptr, F_SP),
    obj_attr("evtp", "Exception vector table pointer (r22)", VK_UINT, 4, get_field, nullptr,
             F_EVTP),
    obj_attr("instr_count", "DSP instructions executed since power-on", VK_UINT, 8, get_field,
             nullptr, F_COUNT),
    obj_method("step", "Execute up to N instructions; returns the number executed", step_args, 1,
               VK_UINT, method_step),
    obj_method("disasm", "Print a disassembly of N instructions through the DSP's own bus view",
               disasm_args, 2, VK_BOOL, method_disasm),
    obj_method("frame",
               "Debug frame, the same shape as machine.cpu.frame: {arch, pc, regs, rows, fpu}",
               debug_frame_args, 3, VK_MAP, method_frame),
};

const obj_class_t dsp_class = {
    .name = "dsp",
    .members = dsp_members,
    .count = sizeof dsp_members / sizeof dsp_members[0],
    .doc = "The AT&T DSP3210 on the AV Macs: registers, step, disassembly",
};

}  // namespace

uint32_t av_dsp_ratio_x256(uint32_t dsp_hz, uint32_t cpu_hz)
{
    // An unknown CPU clock gives ratio 0, with which bursts run no instructions, and avoids the
    // division by zero.
    if (cpu_hz == 0)
        return 0;
    // Adding half the divisor rounds to nearest. 66666667 Hz beside a 40000000 Hz CPU gives
    // 17146666752 / 160000000, which truncates to 107, or about 0.42 instructions per cycle. The
    // 64-bit casts are needed because the products exceed 32 bits.
    return (uint32_t)(((uint64_t)dsp_hz * 256 + (uint64_t)cpu_hz * 2) / ((uint64_t)cpu_hz * 4));
}

av_dsp_t *dsp_create(config_t *machine, checkpoint_t *stream)
{
    auto *d = static_cast<av_dsp_t *>(std::calloc(1, sizeof(av_dsp_t)));
    if (!d)
        return nullptr;
    d->core = static_cast<dsp3210_t *>(std::calloc(1, sizeof(dsp3210_t)));
    if (!d->core) {
        std::free(d);
        return nullptr;
    }
    d->machine = machine;
    uint32_t clock = model_clock(machine);
    uint32_t cpu_hz = machine && machine->model ? machine->model->clock : 0;
    d->ratio_x256 = av_dsp_ratio_x256(clock, cpu_hz);
    dsp3210_init(d->core, nullptr, 0);
    dsp3210_reset(d->core, 0);
    if (stream) {
        // Kept aside because the read below overwrites ratio_x256 with the saved value, which is
        // then compared with this one.
        const uint32_t ratio = d->ratio_x256;
        ckpt_read(stream, d, kDeviceSaved, kSavedType, __FILE__, __LINE__);
        // A burst runs the cycles since the last one at the model's ratio:
        // a last burst after now, or another ratio, would run the core for
        // ages in one go.
        if (!ckpt_failed(stream) && !accounting_sound(d, ratio)) {
            log_printf(category(), 0,
                       "Error: DSP3210 checkpoint accounts cycles no run reaches (last %llu, "
                       "ratio %u, remainder %u); refusing the restore",
                       (unsigned long long)d->last, d->ratio_x256, d->remainder);
            ckpt_fail(stream);
        }
        ckpt_read(stream, d->core, DSP3210_SAVED, nullptr, __FILE__, __LINE__);
        // A corrupt block must not reach the arithmetic or the store ring.
        if (!ckpt_failed(stream) && !dsp3210_state_valid(d->core)) {
            log_printf(category(), 0,
                       "Error: DSP3210 checkpoint holds an impossible core state; refusing the "
                       "restore");
            ckpt_fail(stream);
        }
        if (ckpt_failed(stream)) {
            // A refused restore leaves a device as after power-on: not started, no burst pending,
            // the model's ratio and a cleared core. The creation still finishes, and the caller
            // learns of the failure from the stream.
            std::memset(d, 0, kDeviceSaved);
            d->ratio_x256 = ratio;
            dsp3210_init(d->core, nullptr, 0);
        }
    }
    install_callbacks(d);
    if (scheduler_t *s = scheduler_of(d))
        scheduler_register_event_type(s, "dsp", d, "burst", burst);
    if (obj_node_t *parent = machine_node()) {
        d->node = obj_new_child(parent, &dsp_class, d, "dsp", "DSP3210", 15);
    }
    log_printf(category(), 1, "DSP3210 init (%u Hz, ratio_x256=%u)", clock, d->ratio_x256);
    return d;
}

void dsp_free(av_dsp_t *d)
{
    if (!d)
        return;
    // The node and the scheduler's events both hold d, so they go before the memory does.
    obj_free(d->node);
    if (scheduler_t *s = scheduler_of(d))
        scheduler_forget_source(s, d);
    std::free(d->core);
    std::free(d);
}

void dsp_checkpoint_save(const av_dsp_t *d, checkpoint_t *stream)
{
    if (!d)
        return;
    ckpt_write(stream, d, kDeviceSaved, kSavedType, __FILE__, __LINE__);
    ckpt_write(stream, d->core, DSP3210_SAVED, nullptr, __FILE__, __LINE__);
}

void dsp_reset_line(av_dsp_t *d, uint8_t dsp_overrun, uint8_t written)
{
    if (!d)
        return;
    // The register value is kept for every write, also for one that leaves the reset bit alone.
    d->overrun = dsp_overrun;
    // Bit 0 of the written value says whether this write concerns the reset bit; bit 0 of the new
    // register value is the level it now has, 1 for held. Writes that don't concern it must not
    // restart a running DSP.
    if (!(written & 1))
        return;
    if (dsp_overrun & 1) {
        if (!d->held) {
            log_printf(category(), 1, "reset asserted (dspOverRun=$%02X)", dsp_overrun);
            d->held = 1;
            dsp3210_reset(d->core, 0);
        }
        return;
    }
    // A second release while running is ignored. The first release after power-on passes although
    // held is 0, because started is still 0.
    if (!d->held && d->started)
        return;
    log_printf(category(), 1, "reset released \u2014 DSP running (bootstrap at physical 0)");
    d->held = 0;
    dsp3210_reset(d->core, 0);
    d->started = 1;
    // Counting starts at this moment. Otherwise the first burst would also run the cycles that
    // passed while the DSP was held.
    d->remainder = 0;
    scheduler_t *s = scheduler_of(d);
    d->last = s ? scheduler_now(s) : 0;
    if (!d->burst_pending)
        schedule_burst(d, 1);
    // Ends the 68040's current slice, so that the burst booked for the next cycle isn't kept
    // waiting until a long slice is over.
    if (s)
        scheduler_end_slice(s);
}

void dsp_kick_irq(av_dsp_t *d)
{
    // An interrupt sent to a DSP in reset is lost, not remembered.
    if (!d || !d->started || d->held)
        return;
    dsp3210_raise(d->core, 15, 4);
    if (!d->burst_pending)
        schedule_burst(d, 1);
    if (scheduler_t *s = scheduler_of(d))
        scheduler_end_slice(s);
}

int dsp_irq15_active(const av_dsp_t *d)
{
    if (!d)
        return 0;
    // True while interrupt 15 is both pending and enabled, so not yet taken. Entering the handler
    // clears the pending bit.
    return (d->core->pending & 0x8000) && (d->core->emr & 0x8000) ? 1 : 0;
}

bool dsp_running(const av_dsp_t *d)
{
    return d && d->started && !d->held;
}

uint32_t dsp_bus_read(av_dsp_t *d, uint32_t address, int size, bool *fault)
{
    uint32_t a = address;
    if (!bus_address(&a)) {
        log_printf(category(), 1, "bus read FAULT addr=%08X size=%d pc=%08X", address, size,
                   fault_pc(d));
        *fault = true;
        return 0;
    }
    mmu_t *mmu = memory_mmu_current();
    // Without an MMU reads give 0 and writes vanish, but neither counts as a fault, so the core
    // takes no bus exception.
    if (!mmu)
        return 0;
    switch (size) {
    case 1:
        return mmu_phys_read8(mmu, a);
    case 2:
        return mmu_phys_read16(mmu, a);
    default:
        return mmu_phys_read32(mmu, a);
    }
}

void dsp_bus_write(av_dsp_t *d, uint32_t address, uint32_t value, int size, bool *fault)
{
    uint32_t a = address;
    if (!bus_address(&a)) {
        // The log shows the address the DSP used, not the translated one, with the PC of the
        // instruction that caused the access.
        log_printf(category(), 1, "bus write FAULT addr=%08X val=%08X size=%d pc=%08X", address,
                   value, size, fault_pc(d));
        *fault = true;
        return;
    }
    if (mmu_t *mmu = memory_mmu_current())
        mmu_phys_write(mmu, a, value, size);
}

void dsp_bio_changed(av_dsp_t *d, uint8_t old_pins, uint8_t new_pins)
{
    // Both edges of BIO0 ring the doorbell, and changes of the other pins are ignored. DSP code
    // can therefore signal by toggling the pin, without setting it back.
    if (!d || ((old_pins ^ new_pins) & 1) == 0)
        return;
    log_printf(category(), 3, "BIO0 %d->%d: L5 bit 0 latched (doorbell)", old_pins & 1,
               new_pins & 1);
    av_board_t *board = av_board_of(d->machine);
    psc_level_latch(board ? board->psc : nullptr, 2, 0);
}

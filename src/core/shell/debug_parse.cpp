/*
 * Turns debugger input into guest addresses and address spaces, and logical addresses into
 * physical ones. Text goes through debug_parse_address, which tries a register name before a
 * hexadecimal number; optional arguments go through debug_parse_space and then
 * debug_parse_context, which needs the space already decided. debug_translate asks the Lisa MMU
 * before the 68K one, and debug_format_addr builds its column from that answer. The state to look
 * after is the Lisa MMU's debugger context: a successful debug_parse_context is paired with a
 * later debug_lisa_context_swap.
 */
#include "core/shell/debug_parse.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cpu/cpu.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/mmu.h"
#include "core/memory/lisa_mmu.h"
#include "core/memory/memory.h"
#include "core/shell/debug_frame.h"
#include "core/system.h"

bool debug_parse_space(int argc, const value_t *args, int index, bool *physical)
{
    *physical = false;
    if (index < 0 || index >= argc || !args || args[index].kind == VK_NONE)
        return true;
    const value_t &v = args[index];
    if (v.kind == VK_ENUM && (v.en.index == 0 || v.en.index == 1)) {
        *physical = v.en.index == 1;
        return true;
    }
    if (v.kind != VK_STRING || !v.s)
        return false;
    if (std::strcmp(v.s, "physical") == 0)
        *physical = true;
    else if (std::strcmp(v.s, "logical") != 0)
        return false;
    return true;
}

bool debug_parse_context(int argc, const value_t *args, int index, bool physical, int *saved,
                         value_t *error)
{
    *saved = -1;
    int requested = -1;
    lisa_mmu_t *lisa = lisa_mmu_current();
    if (index >= 0 && index < argc && args && args[index].kind != VK_NONE) {
        const value_t &v = args[index];
        if (v.kind != VK_INT && v.kind != VK_UINT) {
            *error = val_error("context must be a number, 0-3");
            return false;
        }
        if (!lisa) {
            *error = val_error("context: only the Lisa's segment MMU has contexts");
            return false;
        }
        // The sign is tested first, so -1 is refused here and the range test and the cast below
        // need only v.u.
        bool negative = v.kind == VK_INT && v.i < 0;
        if (negative || v.u >= (uint64_t)LISA_MMU_CONTEXTS) {
            *error = val_error("context must be 0-3 (0 is the operating system's)");
            return false;
        }
        if (physical) {
            *error = val_error("a physical read takes no context");
            return false;
        }
        requested = (int)v.u;
    }
    // Every refusal has returned by now, so a failed call leaves the debugger context as it was.
    // Without an argument requested is still -1, which selects the CPU's own context.
    if (lisa)
        *saved = lisa_mmu_set_debug_context(physical ? LISA_MMU_CONTEXTS : requested);
    return true;
}

int debug_lisa_context_swap(int context)
{
    // -1 (the CPU's context) is set like any other: it is what a read that
    // selected a context puts back.
    if (!lisa_mmu_current())
        return -1;
    return lisa_mmu_set_debug_context(context);
}

bool debug_reg_value(const char *name, uint32_t *value)
{
    const config_t *m = system_config_peek();
    const cpu_t *cpu = m ? m->cpu : nullptr;
    if (!cpu || !name)
        return false;
    if (strcasecmp(name, "pc") == 0)
        *value = cpu_get_pc(cpu);
    else if (strcasecmp(name, "sp") == 0)
        *value = cpu_get_areg(cpu, 7);
    else if (strcasecmp(name, "ssp") == 0)
        *value = cpu_get_isp(cpu);
    else if (strcasecmp(name, "usp") == 0)
        *value = cpu_get_usp(cpu);
    else if ((name[0] == 'a' || name[0] == 'A' || name[0] == 'd' || name[0] == 'D') &&
             name[1] >= '0' && name[1] <= '7' && name[2] == '\0') {
        // The terminator test above keeps the number to one digit: "d7" gives 7, while "d10" is no
        // register.
        int n = name[1] - '0';
        *value = (name[0] == 'a' || name[0] == 'A') ? cpu_get_areg(cpu, n) : cpu_get_dreg(cpu, n);
    } else
        return false;
    return true;
}

bool debug_parse_address(const char *text, uint32_t *address, bool *physical)
{
    if (!text || !address || !physical)
        return false;
    *physical = false;
    if ((text[0] == 'L' || text[0] == 'l') && text[1] == ':') {
        text += 2;
    } else if ((text[0] == 'P' || text[0] == 'p') && text[1] == ':') {
        *physical = true;
        text += 2;
    }
    while (*text == ' ' || *text == '\t')
        text++;
    if (!*text)
        return false;
    if (*text == '$') {
        text++;
        if (!*text)
            return false;
        // On a miss the same text is read as hexadecimal below, so "$d0" is register D0 but "$d00"
        // is the number 0xD00.
        if (debug_reg_value(text, address))
            return true;
    } else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char *end = nullptr;
    unsigned long long n = std::strtoull(text, &end, 16);
    // Refuses text without digits, trailing characters as in "12G", and values above 32 bits:
    // "100000000" parses but exceeds 0xFFFFFFFF.
    if (errno == ERANGE || end == text || *end != '\0' || n > 0xFFFFFFFFull)
        return false;
    *address = (uint32_t)n;
    return true;
}

bool debug_pmmu_enabled(void)
{
    const mmu_t *mmu = memory_mmu_current();
    return mmu && mmu->enabled;
}

// When nothing maps the address the result is the address itself, so a caller that must tell this
// from a real mapping has to ask for *valid.
uint32_t debug_translate(uint32_t address, bool *identity, bool *transparent, bool *valid)
{
    bool same = true, window = false, mapped = true;
    uint32_t physical = address;
    bool supervisor = debug_cpu_supervisor();
    if (const lisa_mmu_t *lisa = lisa_mmu_current()) {
        const char *kind = nullptr;
        uint32_t out = 0;
        mapped = lisa_mmu_translate_query(lisa, address, supervisor, &out, &kind);
        if (mapped)
            physical = out;
        same = mapped && physical == address;
    } else if (debug_pmmu_enabled()) {
        mmu_t *mmu = memory_mmu_current();
        // A transparent window bypasses the page tables, so the defaults stand: the physical
        // address equals the logical one and counts as mapped.
        if (mmu_transparent_match(mmu, address, false, supervisor)) {
            window = true;
        } else {
            uint32_t out = 0;
            mapped = mmu_translate_debug(mmu, address, supervisor, &out);
            if (mapped)
                physical = out;
            same = !mapped || physical == address;
        }
    }
    if (identity)
        *identity = same;
    if (transparent)
        *transparent = window;
    if (valid)
        *valid = mapped;
    return physical;
}

void debug_format_addr(char *buf, size_t size, uint32_t address)
{
    if (!buf || size == 0)
        return;
    if (!debug_pmmu_enabled()) {
        snprintf(buf, size, "$%08X", address);
        return;
    }
    bool valid = true;
    uint32_t physical = debug_translate(address, nullptr, nullptr, &valid);
    if (valid)
        snprintf(buf, size, "L:$%08X P:$%08X", address, physical);
    else
        snprintf(buf, size, "L:$%08X P:????????", address);
}

bool debug_cpu_supervisor(void)
{
    const cpu_debug_ops_t *ops = system_cpu_debug();
    // A CPU that cannot report its privilege mode is treated as being in supervisor mode.
    if (!ops || !ops->is_supervisor)
        return true;
    return ops->is_supervisor(ops->cpu);
}

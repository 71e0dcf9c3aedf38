// Stand-ins for the debugger services of debug_services.h, as far as the
// machine layer needs them before the debugger exists.
#include "core/shell/debug_services.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "core/cpu/cpu.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/memory/lisa_mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_debug.h"
#include "core/system.h"

namespace {

// The 68K register a "$name" names; false for any other name or without a
// 68K CPU.
bool register_value(const char *name, uint32_t *value)
{
    const config_t *m = system_config_peek();
    const cpu_t *cpu = m ? m->cpu : nullptr;
    if (!cpu)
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
        int n = name[1] - '0';
        *value = (name[0] == 'a' || name[0] == 'A') ? cpu_get_areg(cpu, n) : cpu_get_dreg(cpu, n);
    } else
        return false;
    return true;
}

uint32_t peek_global(uint32_t address)
{
    return memory_peek_32(debug_phys_addr(address));
}

}  // namespace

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
        if (register_value(text, address))
            return true;
    } else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long n = std::strtoull(text, &end, 16);
    if (errno == ERANGE || end == text || *end != '\0' || n > 0xFFFFFFFFull)
        return false;
    *address = (uint32_t)n;
    return true;
}

uint32_t debug_phys_addr(uint32_t address)
{
    const cpu_debug_ops_t *ops = system_cpu_debug();
    if (!ops || !ops->translate_data_forced)
        return address;
    int valid = 1;
    uint32_t physical = ops->translate_data_forced(ops->cpu, address, &valid);
    return valid ? physical : address;
}

bool debug_mac_active(void)
{
    if (lisa_mmu_current())
        return lisa_mmu_mac_env();
    config_t *m = system_config_peek();
    memory_t *map = m ? m->memory : nullptr;
    const uint8_t *rom = memory_rom_ptr(map);
    uint32_t rom_size = memory_rom_size(map);
    if (!rom || rom_size < 4)
        return false;
    uint32_t rom_base = peek_global(0x2AE);
    uint32_t rom_first = (uint32_t)rom[0] << 24 | (uint32_t)rom[1] << 16 | rom[2] << 8 | rom[3];
    if (rom_base == 0 || peek_global(rom_base) != rom_first)
        return false;
    if (m->is_ppc)
        return true;
    uint32_t mask = rom_base < 0x1000000 ? 0xFFFFFFu : 0xFFFFFFFFu;
    uint32_t vector = peek_global(0x28) & mask;
    uint32_t sys_zone = peek_global(0x2A6) & mask;
    uint32_t appl_zone = peek_global(0x2AA) & mask;
    if (sys_zone < appl_zone && vector >= sys_zone && vector < appl_zone)
        return true;
    return vector - (rom_base & mask) < rom_size;
}

void debug_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stdout, format, ap);
    va_end(ap);
    std::fflush(stdout);
}

void debug_unimplemented(const char *file, int line, const char *function, const char *format, ...)
{
    std::fputs("============= UNIMPLEMENTED =============\n", stderr);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fprintf(stderr, "\n  at %s:%d in %s()\n", file ? file : "?", line,
                 function ? function : "?");
}

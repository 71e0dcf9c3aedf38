#include "core/shell/debug_atrap.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

struct atrap_name_t {
    const char *name;
    uint16_t word;
};

// Sorted by word, at most one row per word. Only the best-known rows are
// here so far; the rest of the published names join them with the
// debugger's Macintosh helpers.
constexpr atrap_name_t atrap_names[] = {
    {"_Open", 0xA000},        {"_Read", 0xA002},          {"_PBReadImmed", 0xA202},
    {"_PBReadAsync", 0xA402}, {"_SoundDispatch", 0xA800}, {"_InitGraf", 0xA86E},
    {"_GetResource", 0xA9A0}, {"_ExitToShell", 0xA9F4},   {"_Debugger", 0xA9FF},
    {"_DebugStr", 0xABFF},
};

static_assert(std::is_sorted(std::begin(atrap_names), std::end(atrap_names),
                             [](const atrap_name_t &a, const atrap_name_t &b) {
                                 return a.word < b.word;
                             }));

const char *find(uint16_t word)
{
    const atrap_name_t *end = std::end(atrap_names);
    const atrap_name_t *row =
        std::lower_bound(std::begin(atrap_names), end, word,
                         [](const atrap_name_t &r, uint16_t w) { return r.word < w; });
    return row != end && row->word == word ? row->name : nullptr;
}

}  // namespace

debug_mac_views_check_t debug_mac_views_check = nullptr;

bool debug_mac_views(void)
{
    return debug_mac_views_check ? debug_mac_views_check() : true;
}

const char *debug_atrap_name(uint16_t word, char *buf, size_t size)
{
    if (const char *name = find(word))
        return name;
    // A word without a row of its own may carry flag bits: bits 9 and 10 of
    // an Operating System trap, bit 10 (auto-pop) of a Toolbox trap.
    const uint16_t masked =
        (word & 0x0800) ? (uint16_t)(word & ~0x0400) : (uint16_t)(word & ~0x0600);
    if (masked != word)
        if (const char *name = find(masked))
            return name;
    if (!buf || size == 0)
        return "_????";
    snprintf(buf, size, "_%04X", word);
    return buf;
}

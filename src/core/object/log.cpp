// Logging by category: the fixed vocabulary, the category table, line
// assembly and delivery, hex dumps, alert banners and status lines.
#include "core/object/log.h"
#include "core/storage/hostfs.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct vocabulary_entry_t {
    const char *name;
    const char *description;
};

// Only these names can become categories, since log_category_get looks here first.
// log_category_names keeps this order.
constexpr vocabulary_entry_t k_vocabulary[] = {
    {"cpu", "68K instruction execution and exceptions"},
    {"fpu", "68881/68882 floating point"},
    {"mmu", "68030/68040 MMU translation and ATC"},
    {"memory", "Address decode and the SoA fast path"},
    {"ppc", "PowerPC execution"},
    {"ppcmmu", "PowerPC BAT/segment translation"},
    {"dsp3210", "AT&T DSP3210 on the AV machines"},
    {"scheduler", "Event queue and pacing"},
    {"floppy", "IWM/SWIM/SWIM3 controllers and disk images"},
    {"scsi", "SCSI bus and devices"},
    {"53c96", "NCR 53C96 controller"},
    {"53c825", "Symbios 53C825 PCI controller"},
    {"mesh", "MESH SCSI controller"},
    {"ata", "ATA / ATAPI channel"},
    {"scripts", "53C8xx SCRIPTS engine"},
    {"image", "Disk image open/close and geometry"},
    {"storage", "Delta/journal storage engine"},
    {"profile", "Lisa ProFile hard disk"},
    {"adb", "Apple Desktop Bus transactions"},
    {"keyboard", "Keyboard input and key mapping"},
    {"mouse", "Mouse input"},
    {"cops", "Lisa COPS keyboard/mouse controller"},
    {"cuda", "Cuda companion MCU"},
    {"egret", "Egret companion MCU"},
    {"rtc", "Real-time clock and PRAM"},
    {"via", "VIA 6522 ports, timers and shift register"},
    {"scc", "Z8530 serial controller"},
    {"appletalk", "AppleTalk stack: DDP, NBP, configuration"},
    {"llap", "AppleTalk LLAP link and node address"},
    {"atp", "AppleTalk ATP transactions"},
    {"asp", "AppleTalk ASP sessions"},
    {"afp", "AFP file server"},
    {"pap", "AppleTalk PAP printer server"},
    {"laserwriter", "LaserWriter interpreter bridge"},
    {"imagewriter", "ImageWriter dot-matrix printer"},
    {"adsp", "AppleTalk ADSP connections"},
    {"ppctoolbox", "AppleTalk PPC Toolbox program linking"},
    {"aevt", "Apple events over PPC"},
    {"sonic", "SONIC Ethernet controller"},
    {"bmac", "BMAC Ethernet cell (Heathrow)"},
    {"mace", "MACE Ethernet controller"},
    {"sound", "Sound output path"},
    {"asc", "Apple Sound Chip"},
    {"audio", "Host audio output and capture"},
    {"awacs", "AWACS audio codec"},
    {"singer", "Singer audio codec on the AV machines"},
    {"video", "Display models, framebuffers and scanout"},
    {"recorder", "Screen recorder: capture, segments and the recorder thread"},
    {"voodoo2", "3dfx Voodoo2 accelerator"},
    {"qd3d", "QuickDraw 3D Accelerator Card"},
    {"vdc", "AV video display controller"},
    {"lcd", "PowerBook/ANS LCD panel"},
    {"nubus", "NuBus slots and declaration ROMs"},
    {"pci", "PCI configuration and BAR decode"},
    {"bandit", "Bandit PCI bridge"},
    {"gc", "Grand Central I/O controller"},
    {"hammerhead", "Hammerhead memory controller"},
    {"platinum", "Platinum memory and video controller (Power Macintosh 7200)"},
    {"grackle", "Grackle (MPC106) PCI bridge and memory controller"},
    {"heathrow", "Heathrow I/O controller"},
    {"i2c", "Cuda I2C bus devices (SPD, PERCH)"},
    {"hmc", "HMC memory controller"},
    {"bart", "BART DMA/bus controller"},
    {"amic", "AMIC I/O controller"},
    {"dbdma", "Descriptor-based DMA"},
    {"gbus", "ANS GBus"},
    {"new_age", "New Age floppy/IO controller"},
    {"psc", "PSC DMA controller"},
    {"rbv", "RBV video/interrupt controller"},
    {"iop", "I/O Processor core"},
    {"iop_scc", "SCC I/O Processor firmware"},
    {"iop_swim", "SWIM I/O Processor firmware"},
    {"rom", "ROM identification and loading"},
    {"vrom", "Video declaration ROMs"},
    {"prom", "Boot/parameter ROM"},
    {"board", "Machine construction and teardown"},
    {"system", "System setup and media attachment"},
    {"ckpt", "Checkpoint save and restore"},
    {"alias", "Shell alias table"},
    {"logpoint", "Memory and PC logpoints"},
    {"exceptions", "Guest exception tracing"},
};

constexpr size_t k_vocabulary_count = sizeof k_vocabulary / sizeof k_vocabulary[0];
// Stops the build when the table changes size, as the bound given below for the slot table rests
// on this number.
static_assert(k_vocabulary_count == 81);

// Open addressing over 256 slots: at most 81 names can ever be stored, so a
// probe always meets an empty slot.
constexpr size_t k_slot_count = 256;
// Nothing here removes a category, so a pointer handed out stays valid and no probe chain gets a
// hole.
log_category_t *g_slots[k_slot_count];
// Head of the list linked through next; the category made last comes first.
log_category_t *g_newest;
// The caller's structure, not a copy, so it must live as long as it is installed. NULL means no
// hooks, and single hooks may be NULL too.
const log_hooks_t *g_hooks;
// log_indent keeps this between 0 and k_max_indent, so the cast to size_t in log_vprintf never
// sees a negative number.
int g_indent;
std::atomic<uint64_t> g_alert_count;  // alerts may come from any thread

constexpr int k_max_indent = 64;
constexpr size_t k_pc_text_size = 48;

// FNV-1a's multiplier on an 8-bit state.
size_t slot_hash(const char *name)
{
    // The mask at each step makes the result a slot index from 0 to 255; it has to change together
    // with k_slot_count.
    uint32_t h = 197;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
        h = ((h ^ *p) * 16777619u) & 0xFF;
    return h;
}

// The slot holding name, or the empty slot where it belongs.
size_t slot_of(const char *name)
{
    // Linear probing from the hashed slot, wrapping from 255 to 0. The name must not be NULL; both
    // callers rule that out first.
    size_t i = slot_hash(name);
    while (g_slots[i] && std::strcmp(g_slots[i]->name, name) != 0)
        i = (i + 1) % k_slot_count;
    return i;
}

// File and path are set and cleared as a pair. Both are NULL afterwards, so a second call does
// nothing.
void close_file(log_category_t *cat)
{
    if (cat->file) {
        std::fflush(cat->file);
        std::fclose(cat->file);
        cat->file = nullptr;
    }
    std::free(cat->file_path);
    cat->file_path = nullptr;
}

// The member pointer picks the flag, so the three setters share one lookup. That lookup makes a
// known category that does not exist yet.
int set_flag(const char *name, int on, uint32_t log_category_t::*field)
{
    log_category_t *cat = log_category_get(name);
    if (!cat)
        return -1;
    cat->*field = static_cast<uint8_t>(on);
    return 0;
}

// A text that lives in a caller's stack buffer until it outgrows it. When
// memory runs out the text is cut and marked truncated, never lost.
class line_buffer_t {
public:
    // The local buffer stays the caller's and must outlive this object. Its size must be at least
    // 1, as the first byte is written at once.
    line_buffer_t(char *local, size_t size) : data_(local), cap_(size) { data_[0] = '\0'; }
    ~line_buffer_t()
    {
        if (heap_)
            std::free(data_);
    }
    // A copy would free the same heap block a second time.
    line_buffer_t(const line_buffer_t &) = delete;
    line_buffer_t &operator=(const line_buffer_t &) = delete;

    void append(const char *text, size_t n)
    {
        // Once cut, the text takes nothing more, so it stays a true beginning of the full text
        // with no gap in it.
        if (truncated_)
            return;
        if (!reserve(n)) {
            // Fills the room that is left and keeps a byte for the NUL: with cap_ 768 and len_
            // 760, 7 bytes still go in.
            n = cap_ - 1 - len_;
            truncated_ = true;
        }
        std::memcpy(data_ + len_, text, n);
        len_ += n;
        data_[len_] = '\0';
    }
    void append(const char *text) { append(text, std::strlen(text)); }
    void append_repeat(char c, size_t n)
    {
        for (size_t i = 0; i < n; i++)
            append(&c, 1);
    }
    // False when the format cannot be expanded.
    bool vappendf(const char *fmt, va_list ap)
    {
        if (!fmt)
            return false;
        va_list again;
        // The first vsnprintf uses up ap, so a second try after growing needs its own copy.
        va_copy(again, ap);
        size_t room = cap_ - len_;
        // Writes straight into the free room, yet returns the length the full text would have. A
        // buffer already cut counts as success with nothing added.
        int n = truncated_ ? 0 : std::vsnprintf(data_ + len_, room, fmt, ap);
        bool ok = n >= 0;
        if (ok && !truncated_) {
            size_t need = static_cast<size_t>(n);
            // Strictly less, because the NUL needs a byte too: 8 characters do not fit a room of
            // 8.
            if (need < room) {
                len_ += need;
            } else if (reserve(need)) {
                // len_ has not moved since the first try, so this writes over its cut text.
                std::vsnprintf(data_ + len_, cap_ - len_, fmt, again);
                len_ += need;
            } else {
                len_ = cap_ - 1;  // vsnprintf already wrote what fits
                truncated_ = true;
            }
        }
        va_end(again);
        return ok;
    }
    // The format is argument 2 because the implicit this counts as argument 1. The compiler checks
    // the arguments against it.
    bool appendf(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        bool ok = vappendf(fmt, ap);
        va_end(ap);
        return ok;
    }
    const char *text() const { return data_; }
    // The finished line: a cut line ends in "...\n" so the cut shows.
    const char *finish_line()
    {
        // A cut leaves len_ at cap_ - 1, so the mark replaces the last four characters and the NUL
        // stays. With cap_ 768 it covers bytes 763 to 766, and the length does not change.
        if (truncated_ && cap_ >= 5)
            std::memcpy(data_ + len_ - 4, "...\n", 4);
        return data_;
    }
    size_t length() const { return len_; }

private:
    // Room for n more characters and the NUL; doubles the capacity.
    bool reserve(size_t n)
    {
        if (len_ + n < cap_)
            return true;
        size_t cap = cap_;
        // Doubles until text and NUL fit: 700 characters plus 100 more outgrow 768 and get 1536.
        while (len_ + n >= cap)
            cap *= 2;
        char *p;
        // The caller's stack buffer cannot go to realloc, so the first growth allocates and
        // copies; later ones resize the heap block.
        if (heap_) {
            p = static_cast<char *>(std::realloc(data_, cap));
        } else {
            p = static_cast<char *>(std::malloc(cap));
            if (p)
                std::memcpy(p, data_, len_ + 1);
        }
        // data_ and cap_ are unchanged on failure, so the callers can still use the room that is
        // left.
        if (!p)
            return false;
        data_ = p;
        cap_ = cap;
        heap_ = true;
        return true;
    }

    char *data_;
    size_t cap_;
    size_t len_ = 0;
    bool heap_ = false;
    bool truncated_ = false;
};

unsigned long long instruction_count(void)
{
    return g_hooks && g_hooks->counter ? g_hooks->counter() : 0;
}

// The guest PC text, starting from fallback when no hook writes it.
void pc_text(char (&buf)[k_pc_text_size], const char *fallback)
{
    std::snprintf(buf, sizeof buf, "%s", fallback);
    if (g_hooks && g_hooks->pc_format) {
        g_hooks->pc_format(buf, sizeof buf);
        // Ends the text inside the buffer whatever the hook wrote.
        buf[sizeof buf - 1] = '\0';
    }
}

// Flushing each time hands the line to the system at once, so it is not left in the stdio buffer
// if the program dies next.
void write_flush(FILE *f, const char *text, size_t length)
{
    std::fwrite(text, 1, length, f);
    std::fflush(f);
}

}  // namespace

// Finds the category or makes it on first request, so a known name gives the same pointer each
// time. NULL means an unknown name or no memory.
log_category_t *log_category_get(const char *name)
{
    if (!log_category_known(name))
        return nullptr;
    // When the name is not stored yet, this is already the empty slot for it, and no second probe
    // is needed.
    size_t slot = slot_of(name);
    if (g_slots[slot])
        return g_slots[slot];
    auto *cat = static_cast<log_category_t *>(std::calloc(1, sizeof(log_category_t)));
    if (!cat)
        return nullptr;
    cat->name = strdup(name);
    // Nothing is linked into the list or the table until both allocations have succeeded, so a
    // failure leaves them as they were.
    if (!cat->name) {
        std::free(cat);
        return nullptr;
    }
    // calloc left the rest at zero: level 0, no stamp, no PC, no file.
    cat->console = 1;
    cat->next = g_newest;
    g_newest = cat;
    g_slots[slot] = cat;
    return cat;
}

// Makes nothing, unlike log_category_get: a known name that was not asked for yet still gives
// NULL.
log_category_t *log_category_find(const char *name)
{
    if (!name || !*name)
        return nullptr;
    return g_slots[slot_of(name)];
}

bool log_category_known(const char *name)
{
    return log_category_description(name) != nullptr;
}

const char *log_category_description(const char *name)
{
    if (!name)
        return nullptr;
    for (const vocabulary_entry_t &entry : k_vocabulary)
        if (std::strcmp(entry.name, name) == 0)
            return entry.description;
    return nullptr;
}

const char *const *log_category_names(void)
{
    // One element more than the table. Static storage starts as NULL and the loop never fills that
    // last element, so it ends the list.
    static const char *names[sizeof k_vocabulary / sizeof k_vocabulary[0] + 1];
    if (!names[0])
        for (size_t i = 0; i < sizeof k_vocabulary / sizeof k_vocabulary[0]; i++)
            names[i] = k_vocabulary[i].name;
    return names;
}

// Afterwards log_category_find and log_foreach_category see the whole vocabulary. A category that
// memory did not allow is simply missing, and the next log_category_get tries it again.
void log_init_categories(void)
{
    for (const vocabulary_entry_t &entry : k_vocabulary)
        log_category_get(entry.name);
}

void log_foreach_category(void (*fn)(log_category_t *cat, void *user), void *user)
{
    if (!fn)
        return;
    // next is read after fn returns, so fn must not free the category. One that fn creates goes in
    // front of the head and is not visited in this walk.
    for (log_category_t *cat = g_newest; cat; cat = cat->next)
        fn(cat, user);
}

int log_set_level(const char *name, int level)
{
    // Refused before the lookup, so a bad level does not create a category.
    if (level < 0)
        return -1;
    log_category_t *cat = log_category_get(name);
    if (!cat)
        return -1;
    cat->level = level;
    return 0;
}

int log_set_console(const char *name, int on)
{
    return set_flag(name, on, &log_category_t::console);
}

int log_set_stamp(const char *name, int on)
{
    return set_flag(name, on, &log_category_t::stamp);
}

int log_set_pc(const char *name, int on)
{
    return set_flag(name, on, &log_category_t::pc);
}

int log_set_file(const char *name, const char *path)
{
    log_category_t *cat = log_category_get(name);
    if (!cat) {
        // The lookup gives NULL for two reasons; a name that is in the vocabulary can only have
        // failed for lack of memory.
        errno = log_category_known(name) ? ENOMEM : EINVAL;
        return -1;
    }
    // Detaches the file; this succeeds even when none was open.
    if (!path || !*path || std::strcmp(path, "off") == 0) {
        close_file(cat);
        return 0;
    }
    // A log: new content of the user's own, 0666 under the umask; one that
    // is there is added to and keeps its bits.
    FILE *f = hostfs_fopen_output(path, HOSTFS_OWN_CONTENT, true);
    // The old file is still attached at this point and stays in use.
    if (!f)
        return -1;
    // Copy the path before letting go of the old file, so that a failure
    // leaves the category as it was.
    char *copy = strdup(path);
    if (!copy) {
        std::fclose(f);
        // Set after fclose, which may change errno itself.
        errno = ENOMEM;
        return -1;
    }
    // Nothing from here on can fail, so the old pair is replaced as a whole.
    close_file(cat);
    cat->file = f;
    cat->file_path = copy;
    return 0;
}

// This and the accessors that follow accept a NULL category and answer NULL or false for it.
const char *log_category_name(const log_category_t *cat)
{
    return cat ? cat->name : nullptr;
}

bool log_category_console(const log_category_t *cat)
{
    return cat && cat->console != 0;
}

bool log_category_stamp(const log_category_t *cat)
{
    return cat && cat->stamp != 0;
}

bool log_category_pc(const log_category_t *cat)
{
    return cat && cat->pc != 0;
}

const char *log_category_file(const log_category_t *cat)
{
    return cat ? cat->file_path : nullptr;
}

void log_vprintf(const log_category_t *cat, int level, const char *fmt, va_list ap)
{
    // A message passes when the category's level is at least its own, so a new category at level 0
    // lets level 0 through and holds back level 1.
    if (!cat || cat->level < level)
        return;
    char local[768];
    line_buffer_t line(local, sizeof local);
    // With stamp and PC on, a counter at 1500 and no pc_format hook, a line for scsi at level 2
    // begins "[scsi] 2 @1500 PC=00000000 ".
    line.appendf("[%s] %d", cat->name, level);
    if (cat->stamp)
        line.appendf(" @%llu", instruction_count());
    if (cat->pc) {
        char pc[k_pc_text_size];
        pc_text(pc, "PC=00000000");
        line.appendf(" %s", pc);
    }
    line.append(" ", 1);
    line.append_repeat(' ', static_cast<size_t>(g_indent));
    // Nothing has been written yet, so a format that cannot be expanded drops the line as a whole.
    if (!line.vappendf(fmt, ap))
        return;
    line.append("\n", 1);
    const char *text = line.finish_line();
    if (cat->console)
        write_flush(stdout, text, line.length());
    if (cat->file)
        write_flush(cat->file, text, line.length());
    // The text lives in this call's buffer, so a sink that wants to keep it must copy it.
    if (g_hooks && g_hooks->line_sink)
        g_hooks->line_sink(text);
}

void log_printf(const log_category_t *cat, int level, const char *fmt, ...)
{
    if (!cat || cat->level < level)
        return;
    va_list ap;
    va_start(ap, fmt);
    log_vprintf(cat, level, fmt, ap);
    va_end(ap);
}

void log_indent(int delta)
{
    if (delta == 0)
        return;
    // Added in 64 bits, so a large delta cannot overflow. The clamp is not undone by the opposite
    // call: from 60, +10 gives 64, and -10 then gives 54.
    int64_t indent = static_cast<int64_t>(g_indent) + delta;
    g_indent = static_cast<int>(indent < 0 ? 0 : indent > k_max_indent ? k_max_indent : indent);
}

void log_hexdump(const log_category_t *cat, int level, const char *label, const void *bytes,
                 size_t length, size_t limit)
{
    if (!cat || cat->level < level)
        return;
    if (!label)
        label = "HEX";
    const auto *b = static_cast<const uint8_t *>(bytes);
    if (!b || length == 0) {
        log_printf(cat, level, "%s: <empty>", label);
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    // A limit above 0 gives a single line with at most that many bytes; 0 gives a full dump of 16
    // bytes a line.
    if (limit > 0) {
        size_t shown = length < limit ? length : limit;
        // n bytes take 3n - 1 characters with the blanks between them; the mark adds 4 and the NUL
        // 1, so 3n + 4 are needed at most.
        char *hex = static_cast<char *>(std::malloc(3 * shown + 8));
        if (!hex)
            return;
        char *q = hex;
        for (size_t i = 0; i < shown; i++) {
            if (i)
                *q++ = ' ';
            *q++ = digits[b[i] >> 4];
            *q++ = digits[b[i] & 15];
        }
        if (length > limit) {
            // A blank and the three UTF-8 bytes of the ellipsis; the NUL is not copied and is
            // added below.
            std::memcpy(q, " \xE2\x80\xA6", 4);  // " …"
            q += 4;
        }
        *q = '\0';
        // Prints the full length even when the bytes are cut: 20 bytes under a limit of 16 give
        // "(20 bytes)", sixteen pairs and the mark.
        log_printf(cat, level, "%s (%zu bytes): %s", label, length, hex);
        std::free(hex);
        return;
    }
    for (size_t offset = 0; offset < length; offset += 16) {
        // 48 characters for 16 bytes, one for the gap in the middle and one for the NUL.
        char hex[16 * 3 + 2];
        char text[17];
        char *h = hex, *t = text;
        for (size_t i = 0; i < 16; i++) {
            size_t at = offset + i;
            if (at < length) {
                *h++ = digits[b[at] >> 4];
                *h++ = digits[b[at] & 15];
                *t++ = b[at] >= 0x20 && b[at] <= 0x7E ? static_cast<char>(b[at]) : '.';
            } else {
                *h++ = ' ';
                *h++ = ' ';
            }
            *h++ = ' ';
            if (i == 7)
                *h++ = ' ';
        }
        *h = '\0';
        *t = '\0';
        log_printf(cat, level, "%04zx: %s | %s", offset, hex, text);
    }
}

void log_alert(const char *site, unsigned seen, const char *fmt, ...)
{
    // Counted first, so an alert whose format cannot be expanded counts too. Relaxed order is
    // enough because no other data depends on the counter.
    g_alert_count.fetch_add(1, std::memory_order_relaxed);

    char message_local[512];
    line_buffer_t message(message_local, sizeof message_local);
    va_list ap;
    va_start(ap, fmt);
    bool formatted = message.vappendf(fmt, ap);
    va_end(ap);
    const char *text = formatted ? message.text() : "(unformattable alert)";

    unsigned long long count = instruction_count();
    char pc[k_pc_text_size];
    pc_text(pc, "PC=?");
    const char *where = "?";
    if (site) {
        // Drops the directories: a/b/c.cpp becomes c.cpp.
        const char *slash = std::strrchr(site, '/');
        where = slash ? slash + 1 : site;
    }
    // Without the hook the caller is taken to be on the engine thread.
    bool engine_thread = g_hooks && g_hooks->on_engine_thread ? g_hooks->on_engine_thread() : true;

    char banner_local[1024];
    line_buffer_t banner(banner_local, sizeof banner_local);
    banner.append_repeat('!', 72);
    banner.appendf("\n!!! ALERT: %s\n", text);
    banner.appendf("!!!   at %s, %s, instr %llu", where, pc, count);
    // 0 and 1 both print no count, so a first alert stays short.
    if (seen > 1)
        banner.appendf(" (seen %u times at this site)", seen);
    banner.append("\n");
    banner.append_repeat('!', 72);
    banner.append("\n");
    const char *out = banner.finish_line();
    write_flush(stderr, out, banner.length());

    // The banner goes out from every thread, the one-line form for the sink only from the engine
    // thread.
    if (engine_thread && g_hooks && g_hooks->line_sink) {
        char line_local[768];
        line_buffer_t line(line_local, sizeof line_local);
        line.appendf("[alert] 0 %s (at %s, %s, instr %llu", text, where, pc, count);
        if (seen > 1)
            line.appendf(", seen %u times", seen);
        line.append(")\n");
        g_hooks->line_sink(line.finish_line());
    }
}

uint64_t log_alert_count(void)
{
    return g_alert_count.load(std::memory_order_relaxed);
}

void log_status(const char *fmt, ...)
{
    char local[768];
    line_buffer_t line(local, sizeof local);
    // Shaped like a log line at level 0, but there is no category behind it: no level can silence
    // it, and it goes to standard output without passing the line sink.
    line.append("[status] 0 ");
    va_list ap;
    va_start(ap, fmt);
    bool formatted = line.vappendf(fmt, ap);
    va_end(ap);
    if (!formatted)
        return;
    line.append("\n", 1);
    const char *text = line.finish_line();
    write_flush(stdout, text, line.length());
}

void log_set_hooks(const log_hooks_t *hooks)
{
    g_hooks = hooks;
}

const log_hooks_t *log_get_hooks(void)
{
    return g_hooks;
}

/*
 * Holds the constant descriptor tables of the three cores and turns them, on first use, into one
 * operations record and one JSON schema text per core. The lookup functions by id or index trigger
 * that build through core_registry_build, which runs once per process. Each record points straight
 * into the tables, and the schema is generated from the finished record, so host structures and
 * JSON describe the same bays, files and options. The tables and entries have static storage, so
 * the pointers handed out stay valid while the process runs normally. The model helpers at the end
 * read the tables directly and need no build.
 */
#include "host/core/core_registry.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/core/core_av.h"
#include "host/core/core_text.h"
#include "host/core/media_bays.h"

namespace {

// Works on real arrays only; given a pointer it would divide the pointer's size and yield a wrong
// count.
#define COUNT_OF(a) ((uint32_t)(sizeof(a) / sizeof((a)[0])))

// Extensions are written without dots and separated by "|", the form bay_desc_t expects; the
// schema passes the string on unsplit.
const char kFloppyExt[] = "dsk|img|image|dc42|moof|sit|hqx|bin|cpt|zip|gz";
const char kDiskExt[] = "dsk|img|image|hfv|hda|hdv|dmg|qcow2|sit|hqx|bin|cpt|zip|gz";
const char kCdExt[] = "iso|cdr|toast|img|dmg|bin|cue|zip|sit|hqx|cpt|gz";

// The fields after the media kind are hot swap and write protect. Here the floppy can be changed
// while running and the hard disks cannot. Row order matters, because a created core keeps its bay
// states in the order of these descriptors.
const bay_desc_t lisa_bays[] = {
    {"fdd0", "Floppy Drive (400K Sony)", CORE_MEDIA_FLOPPY, 1, 1, kFloppyExt},
    {"hdd0", "ProFile / Widget Hard Disk", CORE_MEDIA_HDD, 0, 1, kDiskExt},
    {"hdd1", "Secondary ProFile Disk", CORE_MEDIA_HDD, 0, 1, kDiskExt},
};

// Both Macintosh cores share this table, so a change to a bay shows up in both schemas. The CD-ROM
// bay is hot-swappable but offers no write-protect switch, the reverse of the hard disks.
const bay_desc_t mac_bays[] = {
    {"fdd0", "Internal Floppy Drive 1", CORE_MEDIA_FLOPPY, 1, 1, kFloppyExt},
    {"fdd1", "External Floppy Drive 2", CORE_MEDIA_FLOPPY, 1, 1, kFloppyExt},
    {"hdd0", "Primary Hard Disk (Boot)", CORE_MEDIA_SCSI_HDD, 0, 1, kDiskExt},
    {"hdd1", "Secondary Hard Disk", CORE_MEDIA_SCSI_HDD, 0, 1, kDiskExt},
    {"cd0", "CD-ROM Drive", CORE_MEDIA_CDROM, 1, 0, kCdExt},
};

// The last field is the required flag: 1 for the ROM the core asks for, 0 for an optional one.
const system_file_desc_t lisa_files[] = {
    {"lisa2.rom", "Apple Lisa 2 Boot ROM (rev H)",
     "Required 16 KB interleaved Lisa 2 boot ROM (or paired 8 KB hi/lo chip dumps).", "bios", 1},
    {"macxl.rom", "Macintosh XL Boot ROM (3A)",
     "Optional 16 KB Macintosh XL 3A square-pixel boot ROM.", "bios", 0},
};

// Only the first row is marked required; the model-specific ROMs below it are optional.
const system_file_desc_t mac68k_files[] = {
    {"mac68k.rom", "Macintosh 68k System ROM",
     "Required Apple 68k ROM (64 KB-2 MB; auto-identified by checksum regardless of filename).",
     "bios", 1},
    {"mac_plus.rom", "Macintosh Plus ROM (128 KB)", "Optional Macintosh Plus / 512Ke ROM.", "bios",
     0},
    {"mac_se30.rom", "Universal IIx/IIcx/SE/30 ROM",
     "Optional 256 KB Universal 68030 ROM (SE/30, IIcx, IIx, II FDHD).", "bios", 0},
    {"mac_iici.rom", "Macintosh IIci ROM (512 KB)", "Optional 512 KB Macintosh IIci ROM.", "bios",
     0},
    {"mac_quadra.rom", "Quadra / Centris ROM (1-2 MB)", "Optional 68040 Quadra/Centris/AV ROM.",
     "bios", 0},
};

// As in the 68K table, one general ROM is required and the others are optional, so a host that
// checks the flag asks for a single file.
const system_file_desc_t macppc_files[] = {
    {"macppc.rom", "Power Macintosh Old World ROM (4 MB)",
     "Required 4 MB Old World PowerPC ROM (auto-identified by checksum regardless of filename).",
     "bios", 1},
    {"pmg3.rom", "Power Macintosh G3 Beige ROM (4 MB)",
     "Optional Beige Power Mac G3 (Gossamer) Open Firmware 2.0/2.4 ROM.", "bios", 0},
    {"pm8500.rom", "Power Macintosh 7500/8500/9500 ROM",
     "Optional TNT PCI Power Macintosh 4 MB ROM.", "bios", 0},
    {"pm6100.rom", "Power Macintosh 6100/7100/8100 ROM",
     "Optional PDM NuBus Power Macintosh 4 MB ROM.", "bios", 0},
};

// ---- Choices -----------------------------------------------------------------

const option_choice_t lisa_models[] = {
    {"lisa", "Apple Lisa 2 (68000, 720x364)"},
    {"macxl", "Macintosh XL (68000, 608x431 Square Pixels)"},
};

// The value on the left is the id that core_model_is_choice compares exactly, and the label is
// text for display. There are 38 models besides "auto", a number that the option's description
// repeats as text, so adding or removing a row means changing that description too.
const option_choice_t mac68k_models[] = {
    {"auto", "Auto (Match System ROM)"},
    {"mac128k", "Macintosh 128K (68000, 128 KB)"},
    {"mac512k", "Macintosh 512K (68000, 512 KB)"},
    {"mac512ke", "Macintosh 512Ke (68000, 512 KB)"},
    {"plus", "Macintosh Plus (68000, 4 MB)"},
    {"se", "Macintosh SE (68000, 4 MB)"},
    {"sefdhd", "Macintosh SE FDHD (68000, 4 MB)"},
    {"classic", "Macintosh Classic (68000, 4 MB)"},
    {"se30", "Macintosh SE/30 (68030, Universal ROM)"},
    {"macii", "Macintosh II (68020, NuBus)"},
    {"macii_pmmu", "Macintosh II + 68851 PMMU (68020, NuBus)"},
    {"maciifdhd", "Macintosh II FDHD (68020, NuBus)"},
    {"iix", "Macintosh IIx (68030, NuBus)"},
    {"iicx", "Macintosh IIcx (68030, NuBus)"},
    {"iici", "Macintosh IIci (68030, Built-in Video + NuBus)"},
    {"iisi", "Macintosh IIsi (68030, Built-in Video)"},
    {"iifx", "Macintosh IIfx (68030 40 MHz, NuBus)"},
    {"lc", "Macintosh LC (68020)"},
    {"lcii", "Macintosh LC II (68030)"},
    {"classicii", "Macintosh Classic II (68030)"},
    {"colorclassic", "Macintosh Color Classic (68030)"},
    {"lciii", "Macintosh LC III (68030 25 MHz)"},
    {"lciiip", "Macintosh LC III+ (68030 33 MHz)"},
    {"lc520", "Macintosh LC 520 (68030)"},
    {"lc550", "Macintosh LC 550 (68030)"},
    {"colorclassicii", "Macintosh Color Classic II (68030)"},
    {"lc475", "Macintosh LC 475 (68LC040)"},
    {"lc575", "Macintosh LC 575 (68LC040)"},
    {"q605", "Macintosh Quadra 605 (68040)"},
    {"c610", "Macintosh Centris 610 (68LC040)"},
    {"c650", "Macintosh Centris 650 (68040)"},
    {"q610", "Macintosh Quadra 610 (68040)"},
    {"q650", "Macintosh Quadra 650 (68040)"},
    {"q700", "Macintosh Quadra 700 (68040, NuBus)"},
    {"q800", "Macintosh Quadra 800 (68040, NuBus)"},
    {"q900", "Macintosh Quadra 900 (68040, NuBus)"},
    {"q950", "Macintosh Quadra 950 (68040, NuBus)"},
    {"q660av", "Macintosh Centris/Quadra 660AV (68040 + DSP3210)"},
    {"q840av", "Macintosh Quadra 840AV (68040 40 MHz + DSP3210)"},
};

// Holds 17 models besides "auto", and the description of the PowerPC model option states that
// number as well.
const option_choice_t macppc_models[] = {
    {"auto", "Auto (Match System ROM)"},
    {"pm6100", "Power Macintosh 6100 (PPC 601)"},
    {"pm7100", "Power Macintosh 7100 (PPC 601)"},
    {"pm8100", "Power Macintosh 8100 (PPC 601)"},
    {"wgs9150", "Workgroup Server 9150/80 (PPC 601)"},
    {"wgs9150_120", "Workgroup Server 9150/120 (PPC 601)"},
    {"pm7200", "Power Macintosh 7200 (PPC 601, PCI)"},
    {"pm7300", "Power Macintosh 7300 (PPC 604e, PCI)"},
    {"pm7500", "Power Macintosh 7500 (PPC 601, PCI)"},
    {"pm7600", "Power Macintosh 7600 (PPC 604/604e, PCI)"},
    {"pm8500", "Power Macintosh 8500 (PPC 604, PCI)"},
    {"pm8600", "Power Macintosh 8600 (PPC 604e, PCI)"},
    {"pm9500", "Power Macintosh 9500 (PPC 604, PCI)"},
    {"pm9600", "Power Macintosh 9600 (PPC 604e, PCI)"},
    {"ans500", "Apple Network Server 500 (PPC 604, PCI)"},
    {"ans700", "Apple Network Server 700 (PPC 604e, PCI)"},
    {"pmg3dt", "Power Macintosh G3 Desktop (Beige Gossamer, PPC 750)"},
    {"pmg3mt", "Power Macintosh G3 Minitower (Beige Gossamer, PPC 750)"},
};

// Sizes are short texts rather than numbers, so "512k" and "1m" carry their unit in the value.
// Each RAM list starts with "auto", which the option tables use as the default.
const option_choice_t lisa_ram[] = {
    {"auto", "Auto (Model Default)"}, {"512k", "512 KB"}, {"1m", "1 MB"}, {"2m", "2 MB"}};
const option_choice_t mac68k_ram[] = {{"auto", "Auto (Model Default)"},
                                      {"1m", "1 MB"},
                                      {"2m", "2 MB"},
                                      {"4m", "4 MB"},
                                      {"8m", "8 MB"},
                                      {"16m", "16 MB"},
                                      {"32m", "32 MB"},
                                      {"64m", "64 MB"},
                                      {"128m", "128 MB"}};
// The list begins at 16 MB, while the 68K list goes down to 1 MB and stops at 128 MB.
const option_choice_t macppc_ram[] = {{"auto", "Auto (Model Default)"},
                                      {"16m", "16 MB"},
                                      {"32m", "32 MB"},
                                      {"64m", "64 MB"},
                                      {"128m", "128 MB"},
                                      {"256m", "256 MB"},
                                      {"512m", "512 MB"}};

// The ids name NuBus cards and differ from the PCI ids of the next table, so a card value is
// meaningful only together with its core.
const option_choice_t mac68k_video[] = {
    {"auto", "Auto (Model Default)"},
    {"builtin", "Built-in Video Only"},
    {"mdc_8_24", "Apple Display Card 8*24 (JMFB NuBus)"},
    {"display_card_24ac", "Apple Display Card 24AC (NuBus)"},
    {"824gc", "Apple Display Card 8*24 GC (Accelerated NuBus)"},
    {"mac_ii_video_card", "Macintosh II Video Card (Toby NuBus)"},
};
const option_choice_t macppc_video[] = {
    {"auto", "Auto (Model Default)"},     {"builtin", "Built-in Video Only"},
    {"mach64_gx", "ATI Mach64 GX (PCI)"}, {"ati_rage_pro", "ATI Rage Pro (PCI)"},
    {"rage128", "ATI Rage 128 (PCI)"},    {"cirrus_54m30", "Cirrus Logic 54M30 (PCI)"},
    {"voodoo2", "3dfx Voodoo2 (PCI)"},    {"qd3d", "Apple QuickDraw 3D Accelerator (PCI)"},
};
// Starts with "none" instead of "auto", because the add-on slot is empty by default. "voodoo2" and
// "qd3d" also appear in the primary card list, under the separate key video_card.
const option_choice_t pci_addon[] = {
    {"none", "None"},
    {"voodoo2", "3dfx Voodoo2 3D Accelerator (PCI Slot)"},
    {"qd3d", "Apple QuickDraw 3D Accelerator (PCI Slot)"},
};

const option_choice_t lisa_display[] = {
    {"auto", "Auto (Model Native)"},
    {"720x364", "Lisa 2 Native (720x364)"},
    {"608x431", "Macintosh XL Square Pixels (608x431)"},
};
// Shared by both Macintosh cores; the Lisa core has its own list with its two native rasters.
const option_choice_t mac_display[] = {
    {"auto", "Auto (Monitor Default)"}, {"512x342", "512x342 (Compact Classic)"},
    {"512x384", "512x384 (12\" RGB)"},  {"640x480", "640x480 (13\"/14\" RGB)"},
    {"800x600", "800x600 (SVGA)"},      {"832x624", "832x624 (16\"/17\" RGB)"},
    {"1024x768", "1024x768 (XGA)"},     {"1152x870", "1152x870 (21\" Two-Page RGB)"},
};

// The values are bits per pixel written as text, so "8" stands for 256 colors and "16" for
// thousands.
const option_choice_t color_depths[] = {
    {"auto", "Auto (Card Default)"},       {"1", "1-bit (Black & White)"},
    {"2", "2-bit (4 Greys/Colors)"},       {"4", "4-bit (16 Colors)"},
    {"8", "8-bit (256 Colors)"},           {"16", "16-bit (Thousands of Colors)"},
    {"32", "32-bit (Millions of Colors)"},
};
const option_choice_t aspect_modes[] = {
    {"auto", "Auto (System DAR / PAR)"},
    {"4:3", "4:3 CRT"},
    {"1:1", "1:1 Square Pixels"},
    {"stretch", "Stretch to Fill"},
};
// The values are plain decimal rates in hertz. This option decides only when the create parameters
// give an output_rate below 1.
const option_choice_t sample_rates[] = {
    {"22050", "22050 Hz (Classic Mac Rate)"},
    {"44100", "44100 Hz (CD Quality)"},
    {"48000", "48000 Hz"},
};
// set_option hands the chosen value to host_set_speed_mode while the core is current, which is why
// speed_mode is marked as needing no reset.
const option_choice_t speed_modes[] = {
    {"paced", "Paced (Authentic 1x Real-Time)"},
    {"accelerated", "Accelerated (Faster CPU, Real-Time Clock)"},
    {"turbo", "Turbo (Unthrottled)"},
};
// A single choice, so a host that draws a list from the schema shows just this backend.
const option_choice_t backends[] = {
    {"native_predecoded", "Native Pre-decoded CPU Interpreter"},
};
const option_choice_t launch_modes[] = {
    {"game", "Per-Program / Disk Boot (Default)"},
    {"desktop", "Persistent Desktop Mode (Reserved / Future)"},
};

// ---- Options -----------------------------------------------------------------

#define CHOICES(list) list, COUNT_OF(list)
// Fills option_desc_t by position, so the order here must follow the structure. The range fields
// are 0 because they apply to integer options only. The list must be an array in scope, since
// CHOICES takes its size, and the default should be one of its values; nothing checks that.
#define ENUM_OPTION(key, label, doc, cat, def, reset, list)                                        \
    {                                                                                              \
        key, label, doc, cat, CORE_OPT_ENUM, def, 0, 0, 0, reset, CHOICES(list)                    \
    }
// For options without a choice list. The type is a parameter because appletalk, a boolean, uses it
// as well as the string options. The 1 after the three range zeros marks the option as needing a
// reset, so one that acts at once cannot use this macro.
#define TEXT_OPTION(key, label, doc, cat, type, def)                                               \
    {                                                                                              \
        key, label, doc, cat, type, def, 0, 0, 0, 1, nullptr, 0                                    \
    }

// Options every core shares, after its own hardware and video options.
#define COMMON_TAIL                                                                                \
    ENUM_OPTION("sample_rate", "Audio Sample Rate", "Host audio resampler output rate.", "Audio",  \
                "44100", 1, sample_rates),                                                         \
        {"audio_volume",                                                                           \
         "Audio Volume",                                                                           \
         "Output volume percentage (0-100%).",                                                     \
         "Audio",                                                                                  \
         CORE_OPT_INT,                                                                             \
         "100",                                                                                    \
         0,                                                                                        \
         100,                                                                                      \
         5,                                                                                        \
         0,                                                                                        \
         nullptr,                                                                                  \
         0},                                                                                       \
        ENUM_OPTION("speed_mode", "Execution Pacing",                                              \
                    "Real-time paced, accelerated CPU, or unthrottled turbo.", "Runtime", "paced", \
                    0, speed_modes),                                                               \
        ENUM_OPTION("execution_backend", "Execution Backend",                                      \
                    "CPU execution tier (native pre-decoded; wasm_jit reserved).", "Runtime",      \
                    "native_predecoded", 1, backends),                                             \
        ENUM_OPTION("launch_mode", "Launch Mode",                                                  \
                    "Per-program disk boot (default) or future desktop workflow.", "Runtime",      \
                    "game", 1, launch_modes),                                                      \
        TEXT_OPTION("system_disk", "Shared System Disk",                                           \
                    "Optional OS boot volume image auto-mounted on primary HDD.", "Storage",       \
                    CORE_OPT_STRING, "")

// Ends without a comma, as the table that uses it adds one. The reset flag is 0, so a host may
// change the aspect without restarting the machine.
#define ASPECT_OPTION                                                                              \
    ENUM_OPTION("aspect_mode", "Aspect Ratio", "Presentation aspect ratio override.", "Video",     \
                "auto", 0, aspect_modes)

// The model option has to stay first in each of the three option tables, because
// core_model_is_choice takes element 0 as the list of models. COMMON_TAIL expands to several
// descriptors, so COUNT_OF gives more than the number of lines written here.
const option_desc_t lisa_options[] = {
    ENUM_OPTION("model", "Lisa Model", "Apple Lisa 2 or Macintosh XL hardware profile.", "Hardware",
                "lisa", 1, lisa_models),
    ENUM_OPTION("ram_size", "RAM Size", "Installed memory capacity.", "Hardware", "auto", 1,
                lisa_ram),
    TEXT_OPTION("rom_file", "ROM Filename", "Optional explicit ROM file inside system_dir.",
                "Hardware", CORE_OPT_STRING, ""),
    ENUM_OPTION("display_mode", "Display Mode", "Lisa 2 (720x364) or Mac XL (608x431) raster.",
                "Video", "auto", 1, lisa_display),
    ASPECT_OPTION,
    COMMON_TAIL,
};

// Compared with the Lisa table this adds a video card, a color depth and AppleTalk. Defaults are
// texts even for a boolean, hence "false" in quotes.
const option_desc_t mac68k_options[] = {
    ENUM_OPTION("model", "Macintosh 68k Model",
                "Select any of 38 68k Macintosh models or auto-match ROM.", "Hardware", "auto", 1,
                mac68k_models),
    ENUM_OPTION("ram_size", "RAM Size", "Installed system memory.", "Hardware", "auto", 1,
                mac68k_ram),
    TEXT_OPTION("rom_file", "ROM Filename", "Optional explicit ROM file inside system_dir.",
                "Hardware", CORE_OPT_STRING, ""),
    ENUM_OPTION("video_card", "NuBus Video Card",
                "Primary NuBus video card (for NuBus-equipped models).", "Video", "auto", 1,
                mac68k_video),
    ENUM_OPTION("display_mode", "Display Resolution", "Target monitor resolution / sense preset.",
                "Video", "auto", 1, mac_display),
    ENUM_OPTION("color_depth", "Color Depth",
                "Initial QuickDraw color depth (when supported by card).", "Video", "auto", 1,
                color_depths),
    TEXT_OPTION("appletalk", "AppleTalk / Share",
                "Enable virtual LocalTalk/AppleShare host folder sharing.", "Network",
                CORE_OPT_BOOL, "false"),
    ASPECT_OPTION,
    COMMON_TAIL,
};

// Has the options of the 68K table plus pci_addon_card, which no other core offers.
const option_desc_t macppc_options[] = {
    ENUM_OPTION("model", "Power Macintosh Model",
                "Select any of 17 PowerPC models or auto-match ROM.", "Hardware", "auto", 1,
                macppc_models),
    ENUM_OPTION("ram_size", "RAM Size", "Installed system memory.", "Hardware", "auto", 1,
                macppc_ram),
    TEXT_OPTION("rom_file", "ROM Filename", "Optional explicit 4 MB ROM file inside system_dir.",
                "Hardware", CORE_OPT_STRING, ""),
    ENUM_OPTION("video_card", "Primary PCI Video Card",
                "Primary PCI graphics card (Mach64, Rage Pro, Rage 128).", "Video", "auto", 1,
                macppc_video),
    ENUM_OPTION("pci_addon_card", "3D PCI Add-on Card",
                "Optional secondary 3D accelerator (Voodoo2 / QD3D).", "Video", "none", 1,
                pci_addon),
    ENUM_OPTION("display_mode", "Display Resolution", "Target monitor resolution / sense preset.",
                "Video", "auto", 1, mac_display),
    ENUM_OPTION("color_depth", "Color Depth", "Initial QuickDraw color depth.", "Video", "auto", 1,
                color_depths),
    TEXT_OPTION("appletalk", "AppleTalk / Share",
                "Enable virtual LocalTalk/AppleShare host folder.", "Network", CORE_OPT_BOOL,
                "false"),
    ASPECT_OPTION,
    COMMON_TAIL,
};

// ---- Entries -------------------------------------------------------------------

// Bits 0-4 and 8-11 for every core; 5 for both Macintosh cores; 6 for the
// 68K core only; 7 for the PowerPC core only.
constexpr uint32_t kCapsCommon = 0x1Fu | 0xF00u;

// The position in this array is the core index used by core_entry_init, schema_slot and the model
// helpers, so the rows must not be reordered alone. The masks work out as 0xF1F for the Lisa core,
// 0xF7F for the 68K core and 0xFBF for the PowerPC core. The two empty braces are the operations
// record and the schema text, filled by the build.
core_entry_t entries[CORE_COUNT] = {
    {"tq_lisa", 0, kCapsCommon, {}, {}},
    {"tq_mac68k", 1, kCapsCommon | 0x20u | 0x40u, {}, {}},
    {"tq_macppc", 2, kCapsCommon | 0x20u | 0x80u, {}, {}},
};

// Guards the single build; threads that arrive while it runs wait until the entries are complete.
std::once_flag built;

// The names follow the CORE_MEDIA_ values, which start at 1: CORE_MEDIA_SCSI_HDD is 4 and picks
// names[3], "scsi_hdd". A new media kind needs a name at the matching place and a higher upper
// bound, or it is reported as "hdd".
const char *kind_name(int32_t kind)
{
    static const char *const names[] = {"floppy",    "hdd",  "cdrom",    "scsi_hdd",
                                        "cartridge", "tape", "host_dir", "memory_card"};
    return kind >= 1 && kind <= 8 ? names[kind - 1] : "hdd";
}

// Same scheme for the CORE_OPT_ values: 3 picks names[2], "int". Anything outside 1 to 4 is
// reported as "string".
const char *type_name(int32_t type)
{
    static const char *const names[] = {"bool", "enum", "int", "string"};
    return type >= 1 && type <= 4 ? names[type - 1] : "string";
}

// Appends one string member such as ,"label":"RAM Size". The first member of an object must pass
// comma = false, or the object would start with a comma. Only the text is escaped, so the key has
// to be a plain literal; a null text becomes an empty string.
void put_text(std::string &out, const char *key, const char *text, bool comma = true)
{
    if (comma)
        out += ',';
    out += '"';
    out += key;
    out += "\":\"";
    json_escape_text(text ? text : "", &out);
    out += '"';
}

// Writes its comma unconditionally, so it can never be the first member of an object. The int32_t
// flags of the descriptors convert to bool here, so any nonzero value becomes true.
void put_bool(std::string &out, const char *key, bool flag)
{
    out += ",\"";
    out += key;
    out += flag ? "\":true" : "\":false";
}

// The format must take one double. With "%g" the frame rate is written as 60.15 and the aspect 4/3
// as 1.33333, since six significant digits are kept.
void put_number(std::string &out, const char *key, const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    out += ",\"";
    out += key;
    out += "\":";
    out += text;
}

// Takes long long so that the unsigned 32-bit capability mask and the signed range fields both fit
// without changing value. Like put_bool it starts with a comma.
void put_int(std::string &out, const char *key, long long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld", value);
    out += ",\"";
    out += key;
    out += "\":";
    out += text;
}

// Builds the text by appending in a fixed order, with each object opened by a member that has no
// comma. It reads the operations record, so that record must be filled before the call.
std::string schema_document(const core_entry_t &e)
{
    const core_ops_t &ops = e.ops;
    std::string out = "{";
    put_text(out, "core_id", e.id, false);
    put_text(out, "display_name", ops.display_name);
    put_text(out, "core_version", ops.runtime_version);
    // The mask is written in decimal, so 0xF1F appears as 3871.
    put_int(out, "capabilities", e.capabilities);
    put_number(out, "default_fps", "%g", ops.default_fps);
    put_number(out, "default_aspect_ratio", "%g", ops.default_aspect);

    out += ",\"media_bays\":[";
    for (uint32_t i = 0; i < ops.bay_count; i++) {
        const bay_desc_t &b = ops.bays[i];
        // The separator goes before every element but the first, which leaves no trailing comma;
        // an empty list comes out as [].
        out += i ? ",{" : "{";
        put_text(out, "bay_id", b.id, false);
        put_text(out, "display_name", b.display_name);
        put_text(out, "media_kind", kind_name(b.media_kind));
        put_bool(out, "supports_hot_swap", b.hot_swap);
        put_bool(out, "supports_write_protect", b.write_protect);
        put_text(out, "supported_extensions", b.extensions);
        out += '}';
    }
    out += "],\"system_files\":[";
    for (uint32_t i = 0; i < ops.system_file_count; i++) {
        const system_file_desc_t &f = ops.system_files[i];
        out += i ? ",{" : "{";
        put_text(out, "filename", f.filename, false);
        put_text(out, "display_name", f.display_name);
        put_text(out, "description", f.description);
        put_text(out, "category", f.category);
        put_bool(out, "required", f.required);
        out += '}';
    }
    out += "],\"options\":[";
    for (uint32_t i = 0; i < ops.option_count; i++) {
        const option_desc_t &o = ops.options[i];
        out += i ? ",{" : "{";
        put_text(out, "key", o.key, false);
        put_text(out, "label", o.label);
        put_text(out, "description", o.description);
        put_text(out, "category", o.category);
        put_text(out, "type", type_name(o.type));
        // The default is always a JSON string, even for integer and boolean options, so
        // audio_volume has "100" here beside the numeric limits below.
        put_text(out, "default_value", o.default_value);
        put_bool(out, "requires_reset", o.requires_reset);
        // Other types hold zeros in these fields, and writing them would suggest a range. For
        // audio_volume the members are 0, 100 and 5.
        if (o.type == CORE_OPT_INT) {
            put_int(out, "int_min", o.min);
            put_int(out, "int_max", o.max);
            put_int(out, "int_step", o.step);
        }
        // Options without a list, such as rom_file, get no choices member at all rather than an
        // empty array.
        if (o.choices && o.choice_count) {
            out += ",\"choices\":[";
            for (uint32_t c = 0; c < o.choice_count; c++) {
                out += c ? ",{" : "{";
                put_text(out, "value", o.choices[c].value, false);
                put_text(out, "label", o.choices[c].label);
                out += '}';
            }
            out += ']';
        }
        out += '}';
    }
    out += "]}";
    return out;
}

// The options-schema slot answers the document of its own core.
template <uint32_t Index>
int schema_slot(char *buffer, size_t size)
{
    // The slot's signature carries no core or instance, so the index is fixed at compile time and
    // each core gets its own function.
    const std::string &doc = entries[Index].schema;
    // An empty text means the registry has not been built yet.
    if (doc.empty())
        return -1;
    if (buffer && size)
        std::snprintf(buffer, size, "%s", doc.c_str());
    // The full length without the terminator, also when the copy was cut or no buffer was given; a
    // host therefore needs a buffer of this size plus one.
    return (int)doc.size();
}

// Has no texts to offer: whatever is asked for, the answer is an empty string of length 0. The
// buffer is still terminated so that the caller can read it.
int extension_text_slot(core_instance_t *, const char *, char *buffer, size_t size)
{
    if (buffer && size)
        buffer[0] = '\0';
    return 0;
}

// The slots that differ per core are chosen by index; the life-cycle, media,
// video and option operations join these as they are built.
void fill_slots(core_ops_t *ops, uint32_t index)
{
    // One instantiation per core, in index order. The template argument has to match the position,
    // or a core would answer with another core's schema.
    static int (*const schema_slots[CORE_COUNT])(char *, size_t) = {schema_slot<0>, schema_slot<1>,
                                                                    schema_slot<2>};
    ops->options_schema = schema_slots[index];
    ops->extension_text = extension_text_slot;
    core_fill_av_slots(ops);
    core_fill_media_slots(ops);
}

// Fills one entry from its tables. The table pointers are stored, not copied, so the arrays must
// outlive the record, and each count must belong to the array passed just before it.
void core_entry_init(uint32_t index, const char *display_name, const bay_desc_t *bays,
                     uint32_t bay_count, const system_file_desc_t *files, uint32_t file_count,
                     const option_desc_t *options, uint32_t option_count)
{
    core_entry_t &e = entries[index];
    core_ops_t &ops = e.ops;
    // Clears the function pointers as well, so a slot that none of the fill functions sets reads
    // as null. It must come before the assignments below, which it would otherwise wipe.
    std::memset(&ops, 0, sizeof ops);
    ops.abi_version = 1;
    ops.id = e.id;
    ops.display_name = display_name;
    ops.runtime_version = CORE_RUNTIME_VERSION;
    ops.default_fps = 60.15;
    ops.default_aspect = 4.0 / 3.0;
    ops.bays = bays;
    ops.bay_count = bay_count;
    ops.system_files = files;
    ops.system_file_count = file_count;
    ops.options = options;
    ops.option_count = option_count;
    fill_slots(&ops, index);
    // Comes last because the document is made from the names, counts and table pointers set above;
    // made earlier, it would describe an empty core.
    e.schema = schema_document(e);
}

// Has to run before anything reads the ops or schema of an entry. The public lookups do this
// themselves, directly or through core_registry_entry, and calls after the first cost only the
// check of the flag.
void core_registry_build(void)
{
    std::call_once(built, [] {
        core_entry_init(0, "Apple Lisa 2 / Macintosh XL", lisa_bays, COUNT_OF(lisa_bays),
                        lisa_files, COUNT_OF(lisa_files), lisa_options, COUNT_OF(lisa_options));
        core_entry_init(1, "Apple Macintosh 68k", mac_bays, COUNT_OF(mac_bays), mac68k_files,
                        COUNT_OF(mac68k_files), mac68k_options, COUNT_OF(mac68k_options));
        core_entry_init(2, "Apple Power Macintosh", mac_bays, COUNT_OF(mac_bays), macppc_files,
                        COUNT_OF(macppc_files), macppc_options, COUNT_OF(macppc_options));
    });
}

}  // namespace

// The id must match exactly, including case. A null or empty id gives null here; falling back to a
// default core is left to core_registry_core.
const core_entry_t *core_registry_entry(const char *id)
{
    if (!id || !*id)
        return nullptr;
    core_registry_build();
    for (const core_entry_t &e : entries)
        if (std::strcmp(e.id, id) == 0)
            return &e;
    return nullptr;
}

const core_ops_t *core_registry_core(const char *id)
{
    // Only a missing id selects the 68K core. An unknown one, say "tq_other", still gives null, so
    // a misspelt id does not silently start a different core.
    const core_entry_t *e = core_registry_entry(id && *id ? id : "tq_mac68k");
    return e ? &e->ops : nullptr;
}

const core_ops_t *core_registry_core_at(uint32_t index)
{
    core_registry_build();
    // An index past the end gives null, so a host can list the cores by counting up from 0 until
    // that happens.
    return index < CORE_COUNT ? &entries[index].ops : nullptr;
}

uint32_t core_registry_capabilities(const char *id)
{
    const core_entry_t *e = core_registry_entry(id);
    // 0 stands for an unknown, null or empty id. It cannot be mistaken for a real core, because
    // every entry has at least the common bits set.
    return e ? e->capabilities : 0;
}

const char *core_registry_schema(const char *id)
{
    const core_entry_t *e = core_registry_entry(id);
    // The pointer refers to the string inside the entry, which the single build wrote; the caller
    // must not free it.
    return e ? e->schema.c_str() : nullptr;
}

// Tells whether a text names a concrete model of the given core. "se30" is accepted for index 1
// and refused for index 2, where the list has no such value. "auto" is refused although two of the
// lists contain it, because it asks for a match and names no machine.
bool core_model_is_choice(const char *model_id, uint32_t core_index)
{
    if (!model_id || !*model_id || core_index >= CORE_COUNT || std::strcmp(model_id, "auto") == 0)
        return false;
    // Relies on the model option being the first descriptor of each table, in core index order.
    static const option_desc_t *const model_options[CORE_COUNT] = {
        &lisa_options[0], &mac68k_options[0], &macppc_options[0]};
    const option_desc_t *o = model_options[core_index];
    for (uint32_t i = 0; i < o->choice_count; i++)
        if (std::strcmp(o->choices[i].value, model_id) == 0)
            return true;
    return false;
}

// Each id is a concrete model from that core's own list, never "auto", so core_model_is_choice
// accepts it for the same index. An index out of range falls back to the 68K default.
const char *core_default_model(uint32_t core_index)
{
    static const char *const models[CORE_COUNT] = {"lisa", "se30", "pm8500"};
    return core_index < CORE_COUNT ? models[core_index] : "se30";
}

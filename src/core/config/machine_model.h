// The model table: one constant row per machine the engine can build, with
// everything that tells one model from another before a machine exists
// (processor, memory, ROM size, floppies, storage buses and their bays,
// expansion slots, built-in video, parameter-memory defaults and the board
// family that builds it). Nothing writes the rows; the sub-records they point
// to are part of the table. Lists end with a zero or NULL entry as noted.
#pragma once

#include <cstddef>
#include <cstdint>

struct board_ops_t;
struct scsi_cdrom_model_t;

// MMU kinds (machine_model_t.mmu); model_mmu_name gives the catalogue names.
enum : uint32_t {
    MODEL_MMU_NONE = 0,
    MODEL_MMU_68030 = 1,   // "68030_pmmu"
    MODEL_MMU_LISA = 2,    // "lisa_segment"
    MODEL_MMU_68040 = 3,   // "68040"
    MODEL_MMU_PPC601 = 4,  // "ppc_601"
    MODEL_MMU_PPC604 = 5,  // "ppc_604"
    MODEL_MMU_68851 = 6,   // "68851"
};

// Floppy drive kinds (model_floppy_t.kind).
enum : uint32_t {
    MODEL_FLOPPY_400K = 0,
    MODEL_FLOPPY_800K = 1,
    MODEL_FLOPPY_HD = 2,
};

// NuBus slot kinds (model_nubus_slot_t.kind).
enum : uint32_t {
    MODEL_NUBUS_DECLARED = 1,  // processor-direct position that takes no card
    MODEL_NUBUS_BUILTIN = 2,   // holds the built-in card named by the row
    MODEL_NUBUS_OPEN = 3,
};

// PCI slot kinds (model_pci_slot_t.kind).
enum : uint32_t {
    MODEL_PCI_BUILTIN = 1,
    MODEL_PCI_OPEN = 2,
    MODEL_PCI_UNFITTED = 3,  // built-in device declared but not fitted
};

// Storage bus kinds (model_bus_t.kind).
enum : uint32_t {
    MODEL_BUS_SCSI = 0,     // units are SCSI IDs
    MODEL_BUS_ATA = 1,      // unit 0 master, 1 slave
    MODEL_BUS_PROFILE = 2,  // one unit
};

// Media-bay kinds (model_bus_t.bay_kind, model_bay_t.kind); 0 is the floppy bays.
enum : uint32_t {
    MODEL_BAY_FLOPPY = 0,
    MODEL_BAY_SCSI = 1,
    MODEL_BAY_SCSI2 = 2,
    MODEL_BAY_PROFILE = 3,
    MODEL_BAY_ATA = 4,
    MODEL_BAY_PCI_SCSI = 5,
};

// Device types (model_device_t.type); also the bits of model_bus_t.accepts
// (bit type - 1).
enum : uint32_t {
    MODEL_DEVICE_HD = 1,
    MODEL_DEVICE_CDROM = 2,
};

struct model_floppy_t {
    const char *label = {};         // NULL ends the list
    uint32_t kind = {};             // MODEL_FLOPPY_*
    uint8_t accepts_none = {};      // the position may be left without a drive
    uint8_t defaults_to_none = {};  // empty unless configured
};

struct model_aux_cpu_t {
    const char *name = {};  // NULL ends the list
    const char *architecture = {};
    uint32_t clock = {};  // Hz
};

struct model_nubus_slot_t {
    uint32_t slot = {};  // $9-$E; 0 ends the list
    uint32_t kind = {};  // MODEL_NUBUS_*
    const char *builtin_card = {};
    const char *default_card = {};  // installed unless configured otherwise
    const char *reserved = {};      // always NULL
    const char *label = {};
    int32_t fill_order = {};  // order in which cards fill open slots, 1 first; 0 otherwise
    int32_t excluded_slot = {};
};

struct model_pci_slot_t {
    uint32_t slot = {};  // 1-15; 0 ends the list
    uint32_t kind = {};  // MODEL_PCI_*
    const char *label = {};
    const char *short_name = {};  // the slot's name in the PCI device tree
    uint32_t bus = {};
    uint32_t device = {};
    uint32_t irq = {};  // interrupt source
    const char *builtin_card = {};
    const char *default_card = {};
    uint32_t fill_order = {};
};

struct model_video_mode_t {
    const char *monitor = {};  // NULL ends the list
    uint16_t width = {};
    uint16_t height = {};
    uint8_t slot_params[8] = {};  // slot parameter bytes for this mode
    struct {
        uint8_t depth = {};  // bits; 0 ends the pairs
        uint8_t code = {};
    } depths[8] = {};
};

// A built-in video's monitor enumerator: the index-th monitor id and its sense
// code; false past the end.
typedef bool (*model_monitor_enum_fn)(int index, const char **monitor, uint8_t *sense);
// The sense code a built-in video reads for a monitor; false when unsupported.
typedef bool (*model_monitor_sense_fn)(const char *monitor, uint8_t *sense);

struct model_video_t {
    const char *description = {};
    model_monitor_enum_fn enumerate = {};      // supplied by the board family
    model_monitor_sense_fn sense_lookup = {};  // supplied by the board family
    const char *default_monitor = {};          // a monitor table id
    uint8_t extended_sense = {};               // the video reads the extended sense lines
    uint32_t startup_mode_slot = {};           // slot keeping the startup mode in PRAM; 0 none
    const model_video_mode_t *startup_modes = {};
    uint8_t card_style = {};  // monitors and modes come from the built-in card's slot
};

struct model_option_value_t {
    const char *id = {};  // NULL ends the list
    const char *label = {};
    const char *detail = {};
};

// A model option: a choice among values, shown with a label.
struct model_option_t {
    const char *name = {};  // NULL ends the list
    const char *label = {};
    const char *detail = {};
    const model_option_value_t *values = {};
    const char *default_value = {};
    // The "requires" rule: value may not be chosen while option has forbidden.
    struct {
        const char *value = {};  // NULL: no rule
        const char *option = {};
        const char *forbidden = {};
    } rule = {};
};

struct model_bus_position_t {
    uint32_t unit = {};
    const char *label = {};  // NULL ends the list
};

struct model_bus_t {
    const char *id = {};  // NULL ends the list
    const char *label = {};
    const char *detail = {};
    uint32_t kind = {};      // MODEL_BUS_*
    uint8_t wide = {};       // 16 units instead of 8
    uint32_t bay_kind = {};  // MODEL_BAY_*
    int32_t unit_base = {};  // added to a unit to form the bay index
    uint32_t units = {};     // units a device may use (bit mask)
    uint32_t reserved = {};  // units the controller takes itself
    const char *shares_units_with = {};
    uint8_t external_connector = {};
    const model_bus_position_t *bays = {};
    uint32_t accepts = {};  // bit 0 hard disks, bit 1 CD-ROM drives
    uint8_t startup = {};   // may hold the startup device
};

struct model_device_t {
    const char *bus = {};  // NULL ends the list
    uint32_t unit = {};
    uint32_t type = {};  // MODEL_DEVICE_*
};

// A model's parameter-memory defaults (the RTC fills its PRAM from them).
struct rtc_pram_defaults_t {
    uint32_t signature = {};    // validity token "Bugs" or "NuMc", big-endian at $0C-$0F
    const uint8_t *xpram = {};  // 20 bytes for $76-$89, or NULL: no startup device is written
    uint8_t flags_a = {};       // ORed with flags_b into $8A; bit 0: 32-bit addressing default
    uint8_t flags_b = {};
    const uint8_t *pairs = {};  // pair_count (address, value) byte pairs, applied in order
    uint8_t pair_count = {};
    const uint8_t *defaults = {};  // 20 bytes: parameter bytes 16-31, then 8-11
    uint32_t addressing = {};      // 0 no choice, 1 32-bit clean ROM, 2 not clean
};

// Open Firmware NVRAM check: applies count name/value pairs (NUL-terminated
// texts, one after the other) to a scratch copy of the default NVRAM. NULL
// when every one is accepted, else the first refusal's text with the
// variable's name in *name.
typedef const char *(*model_nvram_check_fn)(int count, const char *block, const char **name);

struct machine_model_t {
    const char *name = {};  // display name
    const char *id = {};    // unique; the key of every lookup
    uint32_t cpu = {};      // 68000, 68020, 68030, 68040, 601, 604 or 750
    uint32_t clock = {};    // Hz
    uint32_t mmu = {};      // MODEL_MMU_*
    uint8_t no_fpu = {};    // the processor comes without its FPU
    uint32_t address_bits = {};
    uint32_t default_ram = {};         // bytes
    uint32_t max_ram = {};             // bytes
    uint32_t rom_size = {};            // bytes
    const uint32_t *ram_choices = {};  // KB, ending with 0
    const model_floppy_t *floppies = {};
    const scsi_cdrom_model_t *cdrom = {};  // default CD-ROM drive model
    uint8_t video_in = {};
    uint8_t audio_in = {};
    uint8_t realtime_default = {};
    const model_aux_cpu_t *aux_cpus = {};
    const model_nubus_slot_t *nubus_slots = {};
    const model_pci_slot_t *pci_slots = {};
    const model_video_t *video = {};
    const model_option_t *options = {};
    const model_bus_t *buses = {};
    const model_device_t *devices = {};
    uint8_t appletalk = {};  // the AppleTalk serial ports exist
    const rtc_pram_defaults_t *pram = {};
    model_nvram_check_fn nvram_check = {};  // supplied by the board family
    const board_ops_t *ops = {};
    const void *board = {};  // the family's own descriptor, read only by the family
};

// A resolved media bay: kind, index within the kind, and the bus's label.
struct model_bay_t {
    uint32_t kind = {};  // MODEL_BAY_*
    int32_t index = {};
    const char *label = {};
};

// The rows in table order (57 of them).
size_t machine_model_count(void);
const machine_model_t *machine_model_at(size_t index);  // NULL past the end

// The row whose id equals id exactly; NULL for NULL or an unknown id.
const machine_model_t *machine_model_find(const char *id);
// "68030_pmmu" ... for the MODEL_MMU_* codes, "none" for 0, "" otherwise.
const char *model_mmu_name(uint32_t kind);

int machine_model_floppy_count(const machine_model_t *model);  // 0 for NULL
// "400k", "800k", "hd", or "" for any other kind.
const char *machine_floppy_kind_name(uint32_t kind);

// The bays of the first n default hard disks, in device order; the count
// written (0 for NULL, no devices or n <= 0).
int machine_model_disks(const machine_model_t *model, model_bay_t *bays, int n);
// The bay of the first default CD-ROM drive.
bool machine_model_cdroms(const machine_model_t *model, model_bay_t *bay);

// The row's bus with that id, else the SCSI bus of a card in an open PCI
// slot ("pci_N"); NULL otherwise.
const model_bus_t *model_bus_find(const machine_model_t *model, const char *bus_id);
bool model_bus_bay(const machine_model_t *model, const char *bus_id, uint32_t unit,
                   model_bay_t *bay);
// The text naming a unit's position ("ID 0 · Internal hard disk bay",
// "Slave", "External" ...); false when the bus is unknown.
bool model_bus_position_text(const machine_model_t *model, const char *bus_id, uint32_t unit,
                             char *buf, size_t size);

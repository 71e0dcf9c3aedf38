// The rows of the model table and every sub-record they point to.
//
// Still empty here, to be supplied with the board families: the built-in
// videos' monitor enumerators and sense lookups, the Open Firmware NVRAM
// checks of the PCI Power Macintosh rows and the families' board descriptors.
#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "machines/av/av_board.h"
#include "machines/compact/compact.h"
#include "machines/glue/glue.h"
#include "machines/gossamer/gossamer_board.h"
#include "machines/lisa/lisa_board.h"
#include "machines/mcu/mcu.h"
#include "machines/mdu/mdu.h"
#include "machines/memc/memc.h"
#include "machines/pdm/pdm_board.h"
#include "machines/tnt/tnt_board.h"
#include "machines/v8/v8.h"

namespace {

// Byte factors for the RAM and ROM sizes in the rows. The choice lists below count in KB instead,
// so a default_ram of 8 * MB corresponds to the entry 8192. Keep the two units apart when editing
// a row together with its list.
constexpr uint32_t KB = 1024;
// The largest size in the rows, 1536 * MB = 1610612736, fits in the 32-bit fields. A size of 4096
// * MB would wrap to 0.
constexpr uint32_t MB = 1024 * 1024;

// ---- RAM choices (KB, ending with 0) ------------------------------------------------------

constexpr uint32_t ram_r1[] = {  // 4 sizes
    1024, 2048, 2560, 4096, 0};
// For se30. Each entry doubles the one before, from 1 MB up to 131072 KB, which equals the row's
// max_ram of 128 MB. The row's default_ram, 8 MB, is the entry 8192; the other rows keep the same
// rule that the default is one of the listed sizes.
constexpr uint32_t ram_r2[] = {  // 8 sizes
    1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 0};
// The doubling list plus 5120, which is 4096 + 1024. Shared by iicx, iix and the three Macintosh
// II rows, so a change here reaches all five models.
constexpr uint32_t ram_r3[] = {  // 9 sizes
    1024, 2048, 4096, 5120, 8192, 16384, 32768, 65536, 131072, 0};
// For iifx. The same doubling steps, but starting at 4 MB, so 1 MB and 2 MB cannot be chosen
// there.
constexpr uint32_t ram_r4[] = {  // 6 sizes
    4096, 8192, 16384, 32768, 65536, 131072, 0};
// For iici. Beside the powers of two and 5120 it holds sums of two sizes: 17408 = 16384 + 1024,
// 66560 = 65536 + 1024, 69632 = 65536 + 4096 and 81920 = 65536 + 16384.
constexpr uint32_t ram_r5[] = {  // 14 sizes
    1024,  2048,  4096,  5120,  8192,  16384,  17408, 20480,
    32768, 65536, 66560, 69632, 81920, 131072, 0};
// For iisi. The first entry is 1024 and each later one is 1024 plus a power of two: 9216 = 1024 +
// 8192 is the default of 9 MB, and 66560 = 1024 + 65536 is the maximum of 65 MB. That is why round
// sizes such as 8192 are absent.
constexpr uint32_t ram_r6[] = {  // 7 sizes
    1024, 2048, 3072, 5120, 9216, 17408, 66560, 0};
// For q700, built on a fixed 4096: 20480 = 4096 + 16384 is the default of 20 MB and 69632 = 4096 +
// 65536 the maximum of 68 MB.
constexpr uint32_t ram_r7[] = {  // 5 sizes
    4096, 8192, 20480, 36864, 69632, 0};
// Shared by q900 and q950. The steps are uneven: 40960 is followed by 49152, so a size such as
// 45056 is not offered. The last entry, 262144, is the 256 MB of max_ram.
constexpr uint32_t ram_r8[] = {  // 16 sizes
    4096,  8192,  12288, 16384, 20480,  24576,  28672,  32768, 36864,
    40960, 49152, 53248, 65536, 131072, 196608, 262144, 0};
// For q840av. Plain doubling from 8 MB to the row's maximum of 128 MB.
constexpr uint32_t ram_r9[] = {  // 5 sizes
    8192, 16384, 32768, 65536, 131072, 0};
// For q660av. The steps of 4096 break after 28672: the next entry is 36864, so 32768 cannot be
// chosen although it lies within the range. The end, 69632, is 68 MB.
constexpr uint32_t ram_r10[] = {  // 12 sizes
    4096, 8192, 12288, 16384, 20480, 24576, 28672, 36864, 40960, 45056, 53248, 69632, 0};
// For pm6100. The first entry, 8192, is the base of all the others: 10240 = 8192 + 2048, and so on
// up to 73728 = 8192 + 65536, the row's 72 MB.
constexpr uint32_t ram_r11[] = {  // 7 sizes
    8192, 10240, 12288, 16384, 24576, 40960, 73728, 0};
// For pm7100. Sizes thin out toward the end: after 106496 comes 139264, the 136 MB maximum, with
// nothing between, so 131072 is no valid choice. The default, 24 MB, is the entry 24576.
constexpr uint32_t ram_r12[] = {  // 23 sizes
    8192,  10240, 12288, 14336, 16384, 18432, 20480, 24576, 26624, 28672,  32768,  40960,
    43008, 45056, 49152, 57344, 73728, 75776, 77824, 81920, 90112, 106496, 139264, 0};
// Shared by pm8100 and both wgs9150 rows. It looks like a range in steps of 2048 but has gaps, for
// example between 69632 and 73728, so it cannot be replaced by a minimum, a maximum and a step.
// The end, 270336, is 264 MB.
constexpr uint32_t ram_r13[] = {  // 80 sizes
    8192,   10240,  12288,  14336,  16384,  18432,  20480,  22528,  24576,  26624,  28672,  30720,
    32768,  34816,  36864,  38912,  40960,  43008,  45056,  47104,  49152,  51200,  53248,  55296,
    57344,  59392,  61440,  63488,  65536,  67584,  69632,  73728,  75776,  77824,  79872,  81920,
    83968,  86016,  88064,  90112,  92160,  94208,  96256,  98304,  100352, 102400, 106496, 108544,
    110592, 112640, 114688, 116736, 118784, 122880, 124928, 126976, 131072, 139264, 141312, 143360,
    145408, 147456, 149504, 151552, 155648, 157696, 159744, 163840, 172032, 174080, 176128, 180224,
    188416, 204800, 206848, 208896, 212992, 221184, 237568, 270336, 0};
// For pm7500. Every entry is a multiple of 8192. The list ends at 524288 (512 MB) while the row's
// max_ram is 1024 MB, so the largest choice and max_ram are separate values and neither can be
// derived from the other.
constexpr uint32_t ram_r14[] = {  // 47 sizes
    8192,   16384,  24576,  32768,  40960,  49152,  57344,  65536,  73728,  81920,  90112,  98304,
    106496, 114688, 122880, 131072, 139264, 147456, 155648, 163840, 172032, 180224, 188416, 196608,
    204800, 212992, 221184, 229376, 237568, 245760, 262144, 270336, 278528, 286720, 294912, 303104,
    311296, 327680, 335872, 344064, 360448, 393216, 401408, 409600, 425984, 458752, 524288, 0};
// The pm7500 list without its first entry, 8192, so the smallest choice is 16 MB. Shared by
// pm7300, pm7600, pm8500, pm8600, pm9500 and pm9600, whose max_ram values differ (1024 MB or 1536
// MB) although the choices are the same.
constexpr uint32_t ram_r15[] = {  // 46 sizes
    16384,  24576,  32768,  40960,  49152,  57344,  65536,  73728,  81920,  90112,  98304,  106496,
    114688, 122880, 131072, 139264, 147456, 155648, 163840, 172032, 180224, 188416, 196608, 204800,
    212992, 221184, 229376, 237568, 245760, 262144, 270336, 278528, 286720, 294912, 303104, 311296,
    327680, 335872, 344064, 360448, 393216, 401408, 409600, 425984, 458752, 524288, 0};
// Shared by ans500 and ans700. Every entry is a multiple of 16384, but not every multiple is
// present: 360448 is followed by 393216. Here the last entry equals max_ram, 512 MB.
constexpr uint32_t ram_r16[] = {  // 27 sizes
    16384,  32768,  49152,  65536,  81920,  98304,  114688, 131072, 147456, 163840,
    180224, 196608, 212992, 229376, 245760, 262144, 278528, 294912, 311296, 327680,
    344064, 360448, 393216, 409600, 425984, 458752, 524288, 0};
// Shared by pmg3dt and pmg3mt. Multiples of 32768, with gaps near the top: 458752 is followed by
// 524288. The last entry, 786432, is the 768 MB of max_ram.
constexpr uint32_t ram_r17[] = {  // 19 sizes
    32768,  65536,  98304,  131072, 163840, 196608, 229376, 262144, 294912, 327680,
    360448, 393216, 425984, 458752, 524288, 557056, 589824, 655360, 786432, 0};
// Shared by lisa and macxl, in even steps of 512 KB. The default of 1 MB is the second entry, not
// the first, so a reader must take it from default_ram and not from the list's position.
constexpr uint32_t ram_r18[] = {  // 4 sizes
    512, 1024, 1536, 2048, 0};
// For mac128k. One size and the end mark: default, maximum and only choice are the same 128 KB.
// The closing 0 is still needed, since readers have no other length.
constexpr uint32_t ram_r19[] = {  // 1 sizes
    128, 0};
// Shared by mac512k and mac512ke, again a single fixed size equal to both default_ram and max_ram.
constexpr uint32_t ram_r20[] = {  // 1 sizes
    512, 0};
// Shared by lcii and colorclassic. Steps of 2048 from 4 MB to 10 MB; the largest entry, 10240, is
// both the default and the maximum of these rows.
constexpr uint32_t ram_r21[] = {  // 4 sizes
    4096, 6144, 8192, 10240, 0};
// Shared by classicii and lc. It starts at 2048 and goes from 6144 straight to 10240, so 8192 is
// not offered here although the list above has it.
constexpr uint32_t ram_r22[] = {  // 4 sizes
    2048, 4096, 6144, 10240, 0};
// Shared by eight rows: lciii, lciiip, lc520, lc550, colorclassicii, lc475, lc575 and q605. After
// the first entry each is 4096 plus a power of two: 5120 = 4096 + 1024, up to 36864 = 4096 +
// 32768, the 36 MB maximum.
constexpr uint32_t ram_r24[] = {  // 7 sizes
    4096, 5120, 6144, 8192, 12288, 20480, 36864, 0};
// Shared by c610 and q610. It ends at 69632 = 4096 + 65536, which is 68 MB. The default of 8 MB is
// the second entry.
constexpr uint32_t ram_r25[] = {  // 7 sizes
    4096, 8192, 12288, 16384, 20480, 36864, 69632, 0};
// Shared by c650, q650 and q800. The last entry is 139264 = 8192 + 131072, the 136 MB of max_ram;
// 65536 and 131072 themselves are not offered.
constexpr uint32_t ram_r26[] = {  // 8 sizes
    8192, 12288, 16384, 24576, 32768, 40960, 73728, 139264, 0};
// For pm7200. All entries are multiples of 8192 up to 262144, the row's 256 MB.
constexpr uint32_t ram_r27[] = {  // 13 sizes
    8192,  16384, 24576,  32768,  40960,  49152,  65536,
    81920, 98304, 131072, 163840, 196608, 262144, 0};

// ---- Floppy positions ---------------------------------------------------------------------

constexpr const char *internal_fd = "Internal floppy drive";
// The position names are shared constants, so the same position reads alike in each model. Any
// non-null label counts as a position in machine_model_floppy_count.
constexpr const char *external_fd = "External floppy drive";
// Used in place of the external position by models whose second drive sits inside the case. The
// two names never occur together in one list below.
constexpr const char *second_fd = "Second internal floppy drive";

// For plus. The two trailing numbers are accepts_none and defaults_to_none: the internal drive
// must be present (0, 0), and the external one may be removed but is fitted by default (1, 0). The
// closing {} has a null label, which ends the walk in machine_model_floppy_count.
constexpr model_floppy_t floppy_f1[] = {
    {internal_fd, MODEL_FLOPPY_800K, 0, 0}, {external_fd, MODEL_FLOPPY_800K, 1, 0}, {}};
// For se30. The same rules as the list above with high-density drives: both positions filled by
// default, the external one optional.
constexpr model_floppy_t floppy_f2[] = {
    {internal_fd, MODEL_FLOPPY_HD, 0, 0}, {external_fd, MODEL_FLOPPY_HD, 1, 0}, {}};
// Here the external position has 1, 1 and so stays empty until configured.
// machine_model_floppy_count still returns 2, because it counts positions and not fitted drives.
// Shared by iicx, iici, iisi, classic and classicii.
constexpr model_floppy_t floppy_f3[] = {
    {internal_fd, MODEL_FLOPPY_HD, 0, 0}, {external_fd, MODEL_FLOPPY_HD, 1, 1}, {}};
// The same two-position rule with an internal second bay that starts empty. Shared by iix, iifx
// and maciifdhd.
constexpr model_floppy_t floppy_f4[] = {
    {internal_fd, MODEL_FLOPPY_HD, 0, 0}, {second_fd, MODEL_FLOPPY_HD, 1, 1}, {}};
// A single drive that cannot be left out. Most of the later rows use this list, so changing it
// changes many models at once.
constexpr model_floppy_t floppy_f5[] = {{internal_fd, MODEL_FLOPPY_HD, 0, 0}, {}};
// One fixed 800K drive, for the lisa and macxl rows.
constexpr model_floppy_t floppy_f6[] = {{internal_fd, MODEL_FLOPPY_800K, 0, 0}, {}};
// For mac128k and mac512k: both positions take 400K drives, and the external one is empty by
// default.
constexpr model_floppy_t floppy_f7[] = {
    {internal_fd, MODEL_FLOPPY_400K, 0, 0}, {external_fd, MODEL_FLOPPY_400K, 1, 1}, {}};
// For mac512ke: the same layout as the list above with 800K drives.
constexpr model_floppy_t floppy_f8[] = {
    {internal_fd, MODEL_FLOPPY_800K, 0, 0}, {external_fd, MODEL_FLOPPY_800K, 1, 1}, {}};
// For se. The second internal drive is optional but present by default (1, 0), unlike floppy_f11,
// where the same position starts empty (1, 1).
constexpr model_floppy_t floppy_f9[] = {
    {internal_fd, MODEL_FLOPPY_800K, 0, 0}, {second_fd, MODEL_FLOPPY_800K, 1, 0}, {}};
// For sefdhd. It repeats the se layout with high-density drives in both positions.
constexpr model_floppy_t floppy_f10[] = {
    {internal_fd, MODEL_FLOPPY_HD, 0, 0}, {second_fd, MODEL_FLOPPY_HD, 1, 0}, {}};
// For macii and macii_pmmu, which share all of their drive setup. The second bay starts empty.
constexpr model_floppy_t floppy_f11[] = {
    {internal_fd, MODEL_FLOPPY_800K, 0, 0}, {second_fd, MODEL_FLOPPY_800K, 1, 1}, {}};

// ---- Default CD-ROM drives ----------------------------------------------------------------

constexpr const scsi_cdrom_model_t *cd_applecd = &scsi_cdrom_models[SCSI_CDROM_APPLECD];
// These pointers hold the address of an entry in scsi_cdrom_models, picked by its index constant.
// Taking an address does not read the entry, so the rows can stay compile-time constants while the
// drive data lives elsewhere.
constexpr const scsi_cdrom_model_t *cd_applecd300i = &scsi_cdrom_models[SCSI_CDROM_APPLECD300I];
constexpr const scsi_cdrom_model_t *cd_applecd300iplus =
    &scsi_cdrom_models[SCSI_CDROM_APPLECD300IPLUS];
// The default drive of pm7200, pm7500, pm8500, pm9500 and the two Network Server rows.
constexpr const scsi_cdrom_model_t *cd_applecd600i = &scsi_cdrom_models[SCSI_CDROM_APPLECD600I];
// The default drive of pm7300, pm7600, pm8600 and pm9600. Rows without a SCSI bus leave their
// cdrom pointer null instead.
constexpr const scsi_cdrom_model_t *cd_applecd1600i = &scsi_cdrom_models[SCSI_CDROM_APPLECD1600I];

// ---- Secondary processors -----------------------------------------------------------------

constexpr model_aux_cpu_t aux_q840av[] = {{"dsp", "dsp3210", 66666667}, {}};
// Differs from the q840av list in its clock alone, 55.5 MHz against about 66.7 MHz. Neither equals
// the main processor's clock (25 MHz and 40 MHz), so it must be given separately. The empty second
// entry ends the list.
constexpr model_aux_cpu_t aux_q660av[] = {{"dsp", "dsp3210", 55500000}, {}};

// ---- NuBus slots --------------------------------------------------------------------------

constexpr model_nubus_slot_t declared(uint32_t slot)
{
    // The values follow the member order of model_nubus_slot_t: slot, kind, built-in card, default
    // card, reserved, label, fill order, excluded slot. A declared position has neither a card nor
    // a label, and a fill order of 0 keeps it out of card placement.
    return {slot, MODEL_NUBUS_DECLARED, nullptr, nullptr, nullptr, nullptr, 0, 0};
}
// A slot that the model's own card occupies. The card name is the one field it adds to what
// declared sets.
constexpr model_nubus_slot_t builtin(uint32_t slot, const char *card)
{
    // The third value is builtin_card and the fourth default_card. Both are plain strings, so
    // swapping them would still compile but describe a replaceable card instead of a fixed one.
    return {slot, MODEL_NUBUS_BUILTIN, card, nullptr, nullptr, nullptr, 0, 0};
}
// A slot that takes cards. The default card comes last because most open slots have none; a call
// without it leaves the slot empty until configured.
constexpr model_nubus_slot_t open_slot(uint32_t slot, const char *label, int32_t order,
                                       const char *default_card = nullptr)
{
    // default_card and label reach the record in another order than they reach this function, and
    // with several nullptr values between them, so count the members when changing the struct.
    return {slot, MODEL_NUBUS_OPEN, nullptr, default_card, nullptr, label, order, 0};
}

// For se30. Slots $9 to $B are declared but take no card, and $E holds the built-in video that
// video_v2 describes. No entry is open, so no card can be placed.
constexpr model_nubus_slot_t nubus_n1[] = {
    declared(0x9), declared(0xA), declared(0xB), builtin(0xE, "builtin_se30_video"), {}};
// For iicx. The row has no built-in video (its video is null), so slot $9 comes with a default
// display card; the other two slots start empty.
constexpr model_nubus_slot_t nubus_n2[] = {open_slot(0x9, "NuBus slot 1", 1, "mdc_8_24"),
                                           open_slot(0xA, "NuBus slot 2", 2),
                                           open_slot(0xB, "NuBus slot 3", 3),
                                           {}};
// For iix. Six open slots, $9 to $E, where the label number is the slot number minus 8: $C - 8
// gives slot 4. The fill order follows the same count, with the default card in the first slot.
constexpr model_nubus_slot_t nubus_n3[] = {open_slot(0x9, "NuBus slot 1", 1, "mdc_8_24"),
                                           open_slot(0xA, "NuBus slot 2", 2),
                                           open_slot(0xB, "NuBus slot 3", 3),
                                           open_slot(0xC, "NuBus slot 4", 4),
                                           open_slot(0xD, "NuBus slot 5", 5),
                                           open_slot(0xE, "NuBus slot 6", 6),
                                           {}};
// For iifx. Its entries equal those of the iix list but are kept separately, so one model can be
// changed without the other.
constexpr model_nubus_slot_t nubus_n4[] = {open_slot(0x9, "NuBus slot 1", 1, "mdc_8_24"),
                                           open_slot(0xA, "NuBus slot 2", 2),
                                           open_slot(0xB, "NuBus slot 3", 3),
                                           open_slot(0xC, "NuBus slot 4", 4),
                                           open_slot(0xD, "NuBus slot 5", 5),
                                           open_slot(0xE, "NuBus slot 6", 6),
                                           {}};
// For iici. The built-in video sits at $B, and the open slots begin at $C with fill order 4,
// matching their labels. Fill order gives a ranking and need not start at 1: here the slot with 4
// is filled first.
constexpr model_nubus_slot_t nubus_n5[] = {builtin(0xB, "builtin_rbv_video"),
                                           open_slot(0xC, "NuBus slot 4", 4),
                                           open_slot(0xD, "NuBus slot 5", 5),
                                           open_slot(0xE, "NuBus slot 6", 6),
                                           {}};
// For iisi. Its single entry is the built-in video at $E, and no open slot follows, so the model
// takes no NuBus card.
constexpr model_nubus_slot_t nubus_n6[] = {builtin(0xE, "builtin_rbv_iisi_video"), {}};
// For q700. The labels use the slot's own hexadecimal letter, where the earlier lists number the
// slots from 1. No default card is needed because the row has built-in video.
constexpr model_nubus_slot_t nubus_n7[] = {
    open_slot(0xD, "NuBus slot D", 1), open_slot(0xE, "NuBus slot E", 2), {}};
// Shared by q900 and q950. Five open slots, $A to $E, filled in that order.
constexpr model_nubus_slot_t nubus_n8[] = {
    open_slot(0xA, "NuBus slot A", 1), open_slot(0xB, "NuBus slot B", 2),
    open_slot(0xC, "NuBus slot C", 3), open_slot(0xD, "NuBus slot D", 4),
    open_slot(0xE, "NuBus slot E", 5), {}};
// Shared by pm7100 and pm8100. The labels run one letter behind the slot numbers: the slot shown
// as "B" is $C, "C" is $D and "D" is $E. Use the slot field for lookups and the label for display
// only.
constexpr model_nubus_slot_t nubus_n9[] = {open_slot(0xC, "NuBus slot B", 1),
                                           open_slot(0xD, "NuBus slot C", 2),
                                           open_slot(0xE, "NuBus slot D", 3),
                                           {}};
// Shared by both wgs9150 rows. The list runs by slot number, but $A has fill order 4 and is filled
// last, after $C, $D and $E. A reader that took list order as fill order would put the first card
// in the wrong slot.
constexpr model_nubus_slot_t nubus_n10[] = {open_slot(0xA, "NuBus slot A", 4),
                                            open_slot(0xC, "NuBus slot B", 1),
                                            open_slot(0xD, "NuBus slot C", 2),
                                            open_slot(0xE, "NuBus slot D", 3),
                                            {}};
// Shared by c610 and q610. There is one expansion position, at $E, with a label that names the
// adapter it needs.
constexpr model_nubus_slot_t nubus_n11[] = {open_slot(0xE, "Expansion slot E (NuBus adapter)", 1),
                                            {}};
// Shared by c650, q650 and q800. Unlike nubus_n9, the label letters match the slot numbers here,
// so $C is shown as "C".
constexpr model_nubus_slot_t nubus_n12[] = {open_slot(0xC, "NuBus slot C", 1),
                                            open_slot(0xD, "NuBus slot D", 2),
                                            open_slot(0xE, "NuBus slot E", 3),
                                            {}};
// Shared by the three Macintosh II rows. The slots equal those of the iix list, but the default
// card in the first slot is another one. As there, the card supplies the picture because the rows
// have no built-in video.
constexpr model_nubus_slot_t nubus_n13[] = {open_slot(0x9, "NuBus slot 1", 1, "mac_ii_video_card"),
                                            open_slot(0xA, "NuBus slot 2", 2),
                                            open_slot(0xB, "NuBus slot 3", 3),
                                            open_slot(0xC, "NuBus slot 4", 4),
                                            open_slot(0xD, "NuBus slot 5", 5),
                                            open_slot(0xE, "NuBus slot 6", 6),
                                            {}};

// ---- PCI slots ----------------------------------------------------------------------------

struct pci_place_t {
    // The name and the three numbers travel together, so a slot entry can give its position in one
    // pair of braces.
    const char *short_name;
    // Three values of one type in the order bus, device, interrupt source: {"A1", 0, 0xd, 0x17}
    // means bus 0, device 0xd, source 0x17. The compiler cannot notice two of them being
    // exchanged.
    uint32_t bus, device, irq;
};

// An open slot. It is the kind that model_has_open_pci_slot looks for, so each slot made here also
// makes the bus id "pci_N" resolvable for its model.
constexpr model_pci_slot_t pci_open(uint32_t slot, const char *label, pci_place_t at,
                                    uint32_t order, const char *default_card = nullptr)
{
    // Ten values in the member order of model_pci_slot_t. The built-in card is null, and the order
    // passed fourth lands in the last member, fill_order, after the default card.
    return {slot,      MODEL_PCI_OPEN, label,   at.short_name, at.bus,
            at.device, at.irq,         nullptr, default_card,  order};
}
// A position held by a built-in device. The kind is a parameter because the same entry is needed
// for a fitted device and for one that is declared but not fitted.
constexpr model_pci_slot_t pci_builtin(uint32_t slot, uint32_t kind, const char *label,
                                       pci_place_t at, const char *card)
{
    // No default card and a fill order of 0, so card placement has nothing to use here.
    // model_bus_find refuses a "pci_N" id for this slot, since its kind is not MODEL_PCI_OPEN.
    return {slot, kind, label, at.short_name, at.bus, at.device, at.irq, card, nullptr, 0};
}

// Shared by pm7300, pm7500, pm7600, pm8500 and pm8600. "pci_2" names the bus of a SCSI card here
// because slot 2 is open, while "pci_4" gives NULL because slot 4 holds the built-in video.
constexpr model_pci_slot_t pci_c1[] = {
    pci_open(1, "PCI slot A1", {"A1", 0, 0xd, 0x17}, 1),
    pci_open(2, "PCI slot B1", {"B1", 0, 0xe, 0x18}, 2),
    pci_open(3, "PCI slot C1", {"C1", 0, 0xf, 0x19}, 3),
    pci_builtin(4, MODEL_PCI_BUILTIN, "Built-in video", {"VCI", 2, 0xb, 0x1a}, "tnt_control"),
    {}};
// Shared by pm9500 and pm9600. The video position is declared but unfitted and the rows' video is
// null, so slot 1 comes with a default display card. Slots 4 to 6 are on bus 1 and reuse device
// numbers 0xd to 0xf, which is valid because a device number counts within its bus.
constexpr model_pci_slot_t pci_c2[] = {
    pci_open(1, "PCI slot A1", {"A1", 0, 0xd, 0x17}, 1, "mach64_gx"),
    pci_open(2, "PCI slot B1", {"B1", 0, 0xe, 0x18}, 2),
    pci_open(3, "PCI slot C1", {"C1", 0, 0xf, 0x19}, 3),
    pci_open(4, "PCI slot D2", {"D2", 1, 0xd, 0x1b}, 4),
    pci_open(5, "PCI slot E2", {"E2", 1, 0xe, 0x1c}, 5),
    pci_open(6, "PCI slot F2", {"F2", 1, 0xf, 0x1d}, 6),
    pci_builtin(7, MODEL_PCI_UNFITTED, "Built-in video", {"VCI", 2, 0xb, 0x1a}, "tnt_control"),
    {}};
// Shared by ans500 and ans700. The fill order runs backward: slot 6 has 1 and is used first, slot
// 1 has 6 and is used last. Slot 5 and the built-in video both have device 0xf, on buses 1 and 0.
// The two SCSI controllers appear as built-in devices, while the storage side of them is described
// in buses_b8 and buses_b9.
constexpr model_pci_slot_t pci_c3[] = {
    pci_open(1, "PCI slot 1", {"SLOT1_PCI0", 0, 0xd, 0x17}, 6),
    pci_open(2, "PCI slot 2", {"SLOT2_PCI0", 0, 0xe, 0x18}, 5),
    pci_open(3, "PCI slot 3", {"SLOT3_PCI1", 1, 0xd, 0x19}, 4),
    pci_open(4, "PCI slot 4", {"SLOT4_PCI1", 1, 0xe, 0x1b}, 3),
    pci_open(5, "PCI slot 5", {"SLOT5_PCI1", 1, 0xf, 0x1c}, 2),
    pci_open(6, "PCI slot 6", {"SLOT6_PCI1", 1, 0x10, 0x1d}, 1),
    pci_builtin(7, MODEL_PCI_BUILTIN, "Built-in video", {"VIDEO", 0, 0xf, 0x0}, "cirrus_54m30"),
    pci_builtin(8, MODEL_PCI_BUILTIN, "Fast and wide SCSI-2 controller (channel 0)",
                {"FWSCSI0", 0, 0x11, 0x16}, "sym53c825_0"),
    pci_builtin(9, MODEL_PCI_BUILTIN, "Fast and wide SCSI-2 controller (channel 1)",
                {"FWSCSI1", 0, 0x12, 0x1a}, "sym53c825_1"),
    {}};
// Shared by pmg3dt and pmg3mt. The three open slots equal those of pci_c1; the built-in video
// differs in card, bus, device and interrupt source.
constexpr model_pci_slot_t pci_c4[] = {
    pci_open(1, "PCI slot A1", {"A1", 0, 0xd, 0x17}, 1),
    pci_open(2, "PCI slot B1", {"B1", 0, 0xe, 0x18}, 2),
    pci_open(3, "PCI slot C1", {"C1", 0, 0xf, 0x19}, 3),
    pci_builtin(4, MODEL_PCI_BUILTIN, "Built-in video", {"F1", 0, 0x12, 0x16}, "ati_rage_pro"),
    {}};
// For pm7200. There is no entry for built-in video, because the row's video (video_v22) is not
// treated as a card in a slot.
constexpr model_pci_slot_t pci_c5[] = {pci_open(1, "PCI slot A1", {"A1", 0, 0xd, 0x17}, 1),
                                       pci_open(2, "PCI slot B1", {"B1", 0, 0xe, 0x18}, 2),
                                       pci_open(3, "PCI slot C1", {"C1", 0, 0xf, 0x19}, 3),
                                       {}};

// ---- Built-in video -----------------------------------------------------------------------

constexpr model_video_mode_t modes_m3[] = {
    {"13in_rgb", 640, 480, {0x00, 0x1F, 0x80, 0x86}, {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}}},
    {"15in_portrait", 640, 870, {0x00, 0x1F, 0x80, 0x81}, {{1, 0x80}, {2, 0x81}, {4, 0x82}}},
    {}};
// Equal to modes_m3 except for the second slot parameter byte, 0x28 in place of 0x1F. Both lists
// give the portrait monitor three depths, up to 4 bits; the unused pairs stay zero, and a depth of
// 0 ends them.
constexpr model_video_mode_t modes_m4[] = {
    {"13in_rgb", 640, 480, {0x00, 0x28, 0x80, 0x86}, {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}}},
    {"15in_portrait", 640, 870, {0x00, 0x28, 0x80, 0x81}, {{1, 0x80}, {2, 0x81}, {4, 0x82}}},
    {}};
// For q700. The pairs go from 8 bits to 32 bits, and 32 has code 0x84. The code is therefore a
// position in the monitor's own sequence and cannot be worked out from the depth: in modes_m7 the
// same 0x84 stands for 16 bits and 32 has 0x85. Portrait and 21-inch monitors stop at 8 bits.
constexpr model_video_mode_t modes_m5[] = {
    {"13in_rgb",
     640,
     480,
     {0x00, 0x33, 0x80, 0xC9, 0xC9, 0x06, 0x01, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}, {32, 0x84}}},
    {"12in_rgb",
     512,
     384,
     {0x00, 0x33, 0x80, 0xC3, 0xC3, 0x02, 0x00, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}, {32, 0x84}}},
    {"15in_portrait",
     640,
     870,
     {0x00, 0x33, 0x80, 0xC1, 0xC1, 0x01, 0x01, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}}},
    {"15in_portrait_color",
     640,
     870,
     {0x00, 0x33, 0x80, 0xCD, 0xCD, 0x05, 0x01, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}}},
    {"16in_rgb",
     832,
     624,
     {0x00, 0x33, 0x80, 0xC7, 0xC7, 0x2D, 0x01, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}, {32, 0x84}}},
    {"21in_rgb",
     1152,
     870,
     {0x00, 0x33, 0x80, 0xCF, 0xCF, 0x00, 0x01, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}}},
    {"21in_mono",
     1152,
     870,
     {0x00, 0x33, 0x80, 0xC5, 0xC5, 0x03, 0x01, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}}},
    {}};
// For q900. The same monitors, sizes and depths as modes_m5; just the second parameter byte
// differs, 0x2B in place of 0x33. A correction to the shared values has to be made in both lists.
constexpr model_video_mode_t modes_m6[] = {
    {"13in_rgb",
     640,
     480,
     {0x00, 0x2B, 0x80, 0xC9, 0xC9, 0x06, 0x01, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}, {32, 0x84}}},
    {"12in_rgb",
     512,
     384,
     {0x00, 0x2B, 0x80, 0xC3, 0xC3, 0x02, 0x00, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}, {32, 0x84}}},
    {"15in_portrait",
     640,
     870,
     {0x00, 0x2B, 0x80, 0xC1, 0xC1, 0x01, 0x01, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}}},
    {"15in_portrait_color",
     640,
     870,
     {0x00, 0x2B, 0x80, 0xCD, 0xCD, 0x05, 0x01, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}}},
    {"16in_rgb",
     832,
     624,
     {0x00, 0x2B, 0x80, 0xC7, 0xC7, 0x2D, 0x01, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}, {32, 0x84}}},
    {"21in_rgb",
     1152,
     870,
     {0x00, 0x2B, 0x80, 0xCF, 0xCF, 0x00, 0x01, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}}},
    {"21in_mono",
     1152,
     870,
     {0x00, 0x2B, 0x80, 0xC5, 0xC5, 0x03, 0x01, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}}},
    {}};
// For q950. It adds a 16-bit depth and has no "16in_rgb" entry, which agrees with video_v7 passing
// false for with16. The deepest mode varies by monitor: 32 bits for the 13-inch and 12-inch ones,
// 16 for the color portrait and 21-inch RGB, 8 for the two that remain.
constexpr model_video_mode_t modes_m7[] = {
    {"13in_rgb",
     640,
     480,
     {0x00, 0x36, 0x80, 0xE3, 0xE3, 0x06, 0x17, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}, {16, 0x84}, {32, 0x85}}},
    {"12in_rgb",
     512,
     384,
     {0x00, 0x36, 0x80, 0xEC, 0xEC, 0x02, 0x16, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}, {16, 0x84}, {32, 0x85}}},
    {"15in_portrait",
     640,
     870,
     {0x00, 0x36, 0x80, 0xC1, 0xC1, 0x01, 0x07, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}}},
    {"15in_portrait_color",
     640,
     870,
     {0x00, 0x36, 0x80, 0xED, 0xED, 0x05, 0x17, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}, {16, 0x84}}},
    {"21in_rgb",
     1152,
     870,
     {0x00, 0x36, 0x80, 0xEF, 0xEF, 0x00, 0x17, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}, {16, 0x84}}},
    {"21in_mono",
     1152,
     870,
     {0x00, 0x36, 0x80, 0xC5, 0xC5, 0x03, 0x07, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}}},
    {}};
// For q840av. One monitor is listed, with six depths. The pairs array has eight places, so two
// zero pairs remain to end it.
constexpr model_video_mode_t modes_m8[] = {
    {"13in_rgb",
     640,
     480,
     {0x00, 0x3D, 0x80, 0xB1, 0xB1, 0x06, 0x00, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}, {16, 0x84}, {32, 0x85}}},
    {}};
// For q660av. Equal to modes_m8 except for the second parameter byte, 0x50 in place of 0x3D.
constexpr model_video_mode_t modes_m9[] = {
    {"13in_rgb",
     640,
     480,
     {0x00, 0x50, 0x80, 0xB1, 0xB1, 0x06, 0x00, 0x00},
     {{1, 0x80}, {2, 0x81}, {4, 0x82}, {8, 0x83}, {16, 0x84}, {32, 0x85}}},
    {}};

// Built-in video whose monitors the board enumerates (the enumerator, and the
// sense lookup where the video has one, come with the board family).
constexpr model_video_t board_video(const char *description, const char *monitor,
                                    uint8_t extended_sense = 0, uint32_t startup_slot = 0,
                                    const model_video_mode_t *modes = nullptr)
{
    // Both function pointers are null, so code that uses such a video must test them before
    // calling. The last value, card_style, is 0, which tells it apart from card_video.
    return {description, nullptr, nullptr, monitor, extended_sense, startup_slot, modes, 0};
}
// Built-in video that is a built-in card: monitors and modes come from the card.
constexpr model_video_t card_video(const char *description, const char *monitor = nullptr,
                                   uint32_t startup_slot = 0,
                                   const model_video_mode_t *modes = nullptr)
{
    // Here card_style is 1 and the extended sense flag is fixed at 0. When the caller gives no
    // monitor, default_monitor stays null, as it does for video_v2, video_v3 and video_v4.
    return {description, nullptr, nullptr, monitor, 0, startup_slot, modes, 1};
}

// Shared by the compact models with a 68000: plus, mac128k, mac512k, mac512ke, se, sefdhd and
// classic. It keeps no startup mode, so the slot is 0 and the mode list null.
constexpr model_video_t video_v1 = board_video("512 × 342, 1-bit", "compact_9in");
// For se30. The card behind it is the built-in entry at $E in nubus_n1.
constexpr model_video_t video_v2 = card_video("SE/30 video, slot $E");
// For iici. The startup slot 0xB must match the built-in video's slot in nubus_n5, and modes_m3
// gives the parameter bytes for that slot.
constexpr model_video_t video_v3 = card_video("RBV", nullptr, 0xB, modes_m3);
// For iisi. The same description as video_v3, but the built-in card is at 0xE in nubus_n6, so both
// the startup slot and the mode list change with it.
constexpr model_video_t video_v4 = card_video("RBV", nullptr, 0xE, modes_m4);
// The DAFB models: the monitors of the Quadra 040 built-in video.
constexpr model_video_t dafb_video(const char *description, uint32_t startup_slot = 0,
                                   const model_video_mode_t *modes = nullptr, bool with16 = true)
{
    // The monitor enumerator and the sense lookup are chosen by the same flag, so the two stay a
    // matching pair. Picking one from each set could list a monitor that the lookup refuses, or
    // the reverse. The 1 after the default monitor turns on extended sense, and the final 0 means
    // it is not a card-style video.
    return {description,
            with16 ? quadra040_monitor_enum : quadra040_monitor_enum_no16,
            with16 ? quadra040_monitor_sense : quadra040_monitor_sense_no16,
            "13in_rgb",
            1,
            startup_slot,
            modes,
            0};
}
// For q700. The startup mode is kept under slot 0x9, which is not among the row's NuBus slots ($D
// and $E), so it cannot clash with an installed card.
constexpr model_video_t video_v5 = dafb_video("DAFB", 0x9, modes_m5);
// For q900. It differs from video_v5 in the mode list, whose second parameter byte is another
// value.
constexpr model_video_t video_v6 = dafb_video("DAFB", 0x9, modes_m6);
// For q950. Passing false selects the "no16" functions and goes with modes_m7, which has no
// 16-inch entry. Change the flag and the list together.
constexpr model_video_t video_v7 = dafb_video("DAFB", 0x9, modes_m7, false);
// The CIVIC models: the AV boards' built-in video.
constexpr model_video_t civic_video(const model_video_mode_t *modes)
{
    // The default monitor, "13in_rgb", is the one monitor that modes_m8 and modes_m9 contain. The
    // startup mode uses slot 0x9, although the AV rows have no NuBus list at all.
    return {"CIVIC", av_monitor_enum, av_monitor_sense, "13in_rgb", 0, 0x9, modes, 0};
}
// For q840av.
constexpr model_video_t video_v8 = civic_video(modes_m8);
// For q660av. The two AV videos differ in their startup mode list alone.
constexpr model_video_t video_v9 = civic_video(modes_m9);
// Shared by the pm6100, pm7100, pm8100 and wgs9150 rows. The members left out take their default
// values: no extended sense, no startup slot, no mode list and card_style 0.
constexpr model_video_t video_v10 = {"Ariel II", ariel_monitor_enum, ariel_monitor_sense,
                                     "13in_rgb"};
// For the rows that use pci_c1. The card is "tnt_control" in slot 4 of that list. The default
// monitor is named here although the video is card-style.
constexpr model_video_t video_v11 = card_video("Control", "13in_rgb");
// For ans500 and ans700, with the card in slot 7 of pci_c3. The default monitor is "vga", where
// most other rows start with "13in_rgb".
constexpr model_video_t video_v12 = card_video("Cirrus Logic 54M30", "vga");
// For pmg3dt and pmg3mt, with the card in slot 4 of pci_c4.
constexpr model_video_t video_v13 = card_video("ATI Rage Pro", "13in_rgb");
// Shared by lisa and macxl. There is neither a card nor a startup mode.
constexpr model_video_t video_v14 = board_video("frame buffer in main RAM", "lisa_12in");
// Shared by lcii and lc. The monitor can be changed, so both an enumerator and a sense lookup are
// given.
constexpr model_video_t video_v15 = {"V8", v8_monitor_at, v8_monitor_sense, "13in_rgb"};
// For classicii. The sense lookup is null while the enumerator is set, so the two pointers must be
// tested one by one. The description equals that of video_v1, but the enumerator differs.
constexpr model_video_t video_v16 = {"512 × 342, 1-bit", v8_compact9_at, nullptr, "compact_9in"};
// For colorclassic. A built-in screen again, with an enumerator and no sense lookup.
constexpr model_video_t video_v17 = {"Spice, 512 × 384", v8_compact10_at, nullptr,
                                     "compact_10in_color"};
// Shared by lciii and lciiip. It uses the same monitor functions as video_v15 under another
// description.
constexpr model_video_t video_v18 = {"Sonora", v8_monitor_at, v8_monitor_sense, "13in_rgb"};
// Shared by lc520 and lc550, whose screen is built in, hence the null sense lookup.
constexpr model_video_t video_v19 = {"Ardbeg, 640 × 480", v8_color14_at, nullptr,
                                     "builtin_14in_color"};
// For colorclassicii. Its enumerator and default monitor are those of video_v17; the description
// is what differs.
constexpr model_video_t video_v20 = {"Sonora, 512 × 384", v8_compact10_at, nullptr,
                                     "compact_10in_color"};
// Shared by c610, c650, q610, q650 and q800. The defaults of dafb_video apply: monitors including
// the 16-inch one, extended sense on, and no slot that keeps a startup mode.
constexpr model_video_t video_v21 = dafb_video("MEMC (DAFB-compatible) + Antelope");
// For pm7200. A board video, which fits pci_c5 having no built-in video entry.
constexpr model_video_t video_v22 = board_video("Platinum", "13in_rgb");
// Shared by lc475 and q605. Apart from the description it equals video_v21.
constexpr model_video_t video_v23 = dafb_video("MEMCjr (DAFB-compatible) + Antelope");
// For lc575. The screen is built in, so it uses board_video with a fixed default monitor in place
// of dafb_video and its choice of monitors. As a result the extended sense flag is 0 here.
constexpr model_video_t video_v24 =
    board_video("MEMCjr (DAFB-compatible) + Antelope, 640 × 480", "builtin_14in_color");

// ---- Model options ------------------------------------------------------------------------

constexpr model_option_value_t keyswitch_values[] = {{"unlocked", "Unlocked", nullptr},
                                                     {"service", "Service", nullptr},
                                                     {"locked", "Locked", nullptr},
                                                     {}};
// The ids are what a configuration stores and the labels are what is shown. An id has to stay
// stable, while a label may be reworded.
constexpr model_option_value_t power_supply_values[] = {
    {"one", "One", nullptr}, {"two", "Two", nullptr}, {}};

constexpr model_option_t keyswitch = {"keyswitch",      "Keyswitch", nullptr,
                                      keyswitch_values, "unlocked",  {}};
// Built like keyswitch, with "one" as the default and no rule.
constexpr model_option_t power_supplies = {
    "power_supplies", "Power supplies", nullptr, power_supply_values, "one", {}};

// For ans500. The option is copied into the list, so the keyswitch definition above is shared by
// both lists and has to be edited in one place.
constexpr model_option_t options_o1[] = {keyswitch, {}};
// For ans700, which also lets the number of power supplies be chosen. That option comes first in
// the list. Rows without options have a null pointer and no empty list.
constexpr model_option_t options_o2[] = {power_supplies, keyswitch, {}};

// ---- Storage buses ------------------------------------------------------------------------

constexpr uint32_t ACCEPTS_HD = 1;
// Each device type sets bit type - 1: a hard disk (1) gives 1 and a CD-ROM drive (2) gives 2,
// together 3. pci_card_bus writes the same 3 as a plain number, so a new device type has to be
// added there as well.
constexpr uint32_t ACCEPTS_ALL = 3;  // hard disks and CD-ROM drives

// bay_label finds a name by comparing units. Unit 0 gives "ID 0 · Internal hard disk bay"; any
// other unit finds no label and is shown as external or as a bare ID, depending on the bus.
constexpr model_bus_position_t bays_hd[] = {{0, "Internal hard disk bay"}, {}};
// For the internal bus of q900 and q950. With devices_d1 the default CD-ROM drive at unit 3 lands
// in "Lower front bay".
constexpr model_bus_position_t bays_hd_lower[] = {
    {0, "Internal hard disk bay"}, {3, "Lower front bay"}, {}};
// Unit 3 has a bay of its own here, so the default CD-ROM drive of devices_d1 is shown as
// internal. With bays_hd the same drive would read "ID 3 · External".
constexpr model_bus_position_t bays_hd_cd[] = {
    {0, "Internal hard disk bay"}, {3, "CD-ROM bay"}, {}};
// For pm7100, which has one more hard disk bay, at unit 1.
constexpr model_bus_position_t bays_two_hd_cd[] = {
    {0, "Internal hard disk bay"}, {1, "Second hard disk bay"}, {3, "CD-ROM bay"}, {}};
// For the internal bus of pm7300, pm7500 and pm7600. The CD-ROM bay is not listed because it
// belongs to the second bus.
constexpr model_bus_position_t bays_hd_35[] = {{0, "Internal hard disk bay"}, {1, "3.5″ bay"}, {}};
// The same bus in pm8500, pm8600, pm9500 and pm9600, with a third bay at unit 2.
constexpr model_bus_position_t bays_hd_two_35[] = {
    {0, "Internal hard disk bay"}, {1, "3.5″ bay"}, {2, "Second 3.5″ bay"}, {}};
// For the second bus of those models. Units other than 3 have no bay and count as external, since
// that bus has the connector.
constexpr model_bus_position_t bays_cd[] = {{3, "CD-ROM bay"}, {}};
// The first bus of both Network Server models. Each label repeats the SCSI ID, and units 4 to 6
// have no bay on this bus.
constexpr model_bus_position_t bays_front_0_3[] = {
    {0, "Front bay 0"}, {1, "Front bay 1"}, {2, "Front bay 2"}, {3, "Front bay 3"}, {}};
// The second bus of ans500 continues the bay numbers where the first one stops.
constexpr model_bus_position_t bays_front_4_6[] = {
    {4, "Front bay 4"}, {5, "Front bay 5"}, {6, "Front bay 6"}, {}};
// The second bus of ans700. Units 0 and 1 come after 6, which is fine because the lookup compares
// units and does not use the position in the list. They name rear brackets here, while units 0 and
// 1 of the first bus are front bays.
constexpr model_bus_position_t bays_front_4_6_rear[] = {
    {4, "Front bay 4"},       {5, "Front bay 5"},          {6, "Front bay 6"},
    {0, "Rear bracket, top"}, {1, "Rear bracket, bottom"}, {}};

// A narrow SCSI bus with IDs 0-6 and the controller at ID 7; each set below
// adjusts what differs.
constexpr model_bus_t scsi_bus(const char *id, const char *label, uint32_t bay_kind,
                               const model_bus_position_t *bays, uint8_t external, uint8_t startup)
{
    // The masks do not overlap: 0x7f covers bits 0 to 6 and 0x80 is bit 7. With unit_base 0 the
    // bay index equals the SCSI ID, so two buses of one model need different bay kinds, or unit 3
    // of each would resolve to the same bay. The designators must follow the member order of
    // model_bus_t.
    return {.id = id,
            .label = label,
            .detail = nullptr,
            .kind = MODEL_BUS_SCSI,
            .wide = 0,
            .bay_kind = bay_kind,
            .unit_base = 0,
            .units = 0x7f,
            .reserved = 0x80,
            .shares_units_with = nullptr,
            .external_connector = external,
            .bays = bays,
            .accepts = ACCEPTS_ALL,
            .startup = startup};
}
// Marks a bus whose unit numbers are also used by another bus of the model. It takes the record by
// value and returns the changed copy, so calls can be nested inside an array initializer.
constexpr model_bus_t sharing(model_bus_t bus, const char *other)
{
    // The link goes one way. To state it for both buses, each needs its own call naming the other,
    // as buses_b3 does.
    bus.shares_units_with = other;
    return bus;
}
// Turns a plain SCSI bus into one of the Network Server's internal buses, changing two members of
// the copy.
constexpr model_bus_t symbios(model_bus_t bus)
{
    bus.detail = "Fast and wide SCSI-2 · Symbios 53C825A";
    // Sets the flag alone. The units and reserved masks keep the values from scsi_bus, IDs 0 to 6
    // for devices and 7 for the controller.
    bus.wide = 1;
    return bus;
}
// An ATA bus holds two units. The base is a parameter because a model may have several such buses,
// all with the one bay kind MODEL_BAY_ATA.
constexpr model_bus_t ata_bus(const char *id, const char *label, int32_t unit_base)
{
    // The mask 0x03 allows units 0 and 1, and nothing is reserved because the controller takes no
    // unit number. No bays are named, so model_bus_position_text gives plain "Master" or "Slave".
    return {.id = id,
            .label = label,
            .detail = nullptr,
            .kind = MODEL_BUS_ATA,
            .wide = 0,
            .bay_kind = MODEL_BAY_ATA,
            .unit_base = unit_base,
            .units = 0x03,
            .reserved = 0,
            .shares_units_with = nullptr,
            .external_connector = 0,
            .bays = nullptr,
            .accepts = ACCEPTS_ALL,
            .startup = 1};
}
// The parallel port of the Lisa rows. The bays and the connector flag are parameters because the
// disk is outside in one model and inside in the other.
constexpr model_bus_t profile_bus(const model_bus_position_t *bays, uint8_t external)
{
    // One unit, and hard disks alone: accepts is ACCEPTS_HD, so a CD-ROM drive has no place on
    // this bus. Its position text is the bay label, or "External" when there is none, whatever the
    // connector flag says.
    return {.id = "profile",
            .label = "ProFile port",
            .detail = nullptr,
            .kind = MODEL_BUS_PROFILE,
            .wide = 0,
            .bay_kind = MODEL_BAY_PROFILE,
            .unit_base = 0,
            .units = 0x01,
            .reserved = 0,
            .shares_units_with = nullptr,
            .external_connector = external,
            .bays = bays,
            .accepts = ACCEPTS_HD,
            .startup = 1};
}

// For plus. There is no internal bay, so unit 0 reads "ID 0 · External". It is the one SCSI bus
// that is alone in its row and yet has startup 0.
constexpr model_bus_t buses_b1[] = {scsi_bus("scsi", "SCSI", MODEL_BAY_SCSI, nullptr, 1, 0), {}};
// The common single bus, used by most of the 68000, 68020 and 68030 rows and by q700, lc475 and
// q605: one internal disk bay, an outside connector, and able to hold the startup device.
constexpr model_bus_t buses_b2[] = {scsi_bus("scsi", "SCSI", MODEL_BAY_SCSI, bays_hd, 1, 1), {}};
// For q900 and q950. The two buses name each other because a unit used on one is taken on the
// other as well. Internal and external bays keep separate bay kinds, and the internal bus alone
// may hold the startup device.
constexpr model_bus_t buses_b3[] = {
    sharing(scsi_bus("scsi", "Internal SCSI", MODEL_BAY_SCSI, bays_hd_lower, 0, 1), "scsi2"),
    sharing(scsi_bus("scsi2", "External SCSI", MODEL_BAY_SCSI2, nullptr, 1, 0), "scsi"),
    {}};
// Adds the CD-ROM bay at unit 3. Shared by the AV, pm6100, pm8100, wgs9150, c610, c650, q610,
// q650, q800 and lc575 rows.
constexpr model_bus_t buses_b4[] = {scsi_bus("scsi", "SCSI", MODEL_BAY_SCSI, bays_hd_cd, 1, 1), {}};
// For pm7100, with the second hard disk bay.
constexpr model_bus_t buses_b5[] = {scsi_bus("scsi", "SCSI", MODEL_BAY_SCSI, bays_two_hd_cd, 1, 1),
                                    {}};
// For pm7300, pm7500 and pm7600. The buses are not linked by sharing, so the same ID may be used
// on both. The CD-ROM drive belongs to "scsi2", which is why these rows use devices_d2.
constexpr model_bus_t buses_b6[] = {
    scsi_bus("scsi", "Internal fast SCSI", MODEL_BAY_SCSI, bays_hd_35, 0, 1),
    scsi_bus("scsi2", "SCSI", MODEL_BAY_SCSI2, bays_cd, 1, 0),
    {}};
// For pm8500, pm8600, pm9500 and pm9600. It differs from buses_b6 in the bays of the internal bus.
constexpr model_bus_t buses_b7[] = {
    scsi_bus("scsi", "Internal fast SCSI", MODEL_BAY_SCSI, bays_hd_two_35, 0, 1),
    scsi_bus("scsi2", "SCSI", MODEL_BAY_SCSI2, bays_cd, 1, 0),
    {}};
// For ans500. Neither bus has an external connector, so a unit without a bay is shown as a bare
// ID: unit 5 on "scsi" gives "ID 5".
constexpr model_bus_t buses_b8[] = {
    symbios(scsi_bus("scsi", "Internal SCSI bus 0", MODEL_BAY_SCSI, bays_front_0_3, 0, 1)),
    symbios(scsi_bus("scsi2", "Internal SCSI bus 1", MODEL_BAY_SCSI2, bays_front_4_6, 0, 0)),
    {}};
// For ans700. It differs from buses_b8 in the second bus, which also has the two rear brackets.
constexpr model_bus_t buses_b9[] = {
    symbios(scsi_bus("scsi", "Internal SCSI bus 0", MODEL_BAY_SCSI, bays_front_0_3, 0, 1)),
    symbios(scsi_bus("scsi2", "Internal SCSI bus 1", MODEL_BAY_SCSI2, bays_front_4_6_rear, 0, 0)),
    {}};
// The SCSI bus of the G3 rows. It has no named bays but does have a connector, so its units are
// shown as external.
constexpr model_bus_t mesh_bus()
{
    // The function starts from the usual record and sets the detail text on its own copy, so
    // scsi_bus needs no extra parameter.
    model_bus_t bus = scsi_bus("scsi", "SCSI", MODEL_BAY_SCSI, nullptr, 1, 1);
    bus.detail = "MESH";
    return bus;
}
// For pmg3dt and pmg3mt. Both ATA buses share one bay kind, so their bases keep the indices apart:
// "ata0" gives 0 and 1, "ata1" gives 2 + 0 = 2 and 2 + 1 = 3.
constexpr model_bus_t buses_b10[] = {
    mesh_bus(), ata_bus("ata0", "Primary ATA bus", 0), ata_bus("ata1", "Secondary ATA bus", 2), {}};
// For lisa. Without a bay list, the disk on the port is shown as "External".
constexpr model_bus_t buses_b11[] = {profile_bus(nullptr, 1), {}};
// For macxl. The disk is inside, so unit 0 is shown as "Internal hard disk bay".
constexpr model_bus_t buses_b12[] = {profile_bus(bays_hd, 0), {}};
// For pm7200. The contents equal buses_b4; it is kept as a list of its own for this row.
constexpr model_bus_t buses_b13[] = {scsi_bus("scsi", "SCSI", MODEL_BAY_SCSI, bays_hd_cd, 1, 1),
                                     {}};

// ---- Default storage devices --------------------------------------------------------------

constexpr model_device_t devices_d1[] = {
    {"scsi", 0, MODEL_DEVICE_HD}, {"scsi", 3, MODEL_DEVICE_CDROM}, {}};
// The CD-ROM drive is on the second bus. A device's bus name must be the id of a bus in the same
// row: default_device_bay skips a device whose bus is not found, so a wrong name makes the drive
// disappear without an error.
constexpr model_device_t devices_d2[] = {
    {"scsi", 0, MODEL_DEVICE_HD}, {"scsi2", 3, MODEL_DEVICE_CDROM}, {}};
// For ans500 and ans700. The CD-ROM drive is at unit 0 and the hard disk at unit 2.
// machine_model_disks picks by type, so it passes over the first entry and reports "scsi" unit 2
// as the first disk.
constexpr model_device_t devices_d3[] = {
    {"scsi", 0, MODEL_DEVICE_CDROM}, {"scsi", 2, MODEL_DEVICE_HD}, {}};
// For the G3 rows. Both devices are on the SCSI bus, so the two ATA buses start empty. The
// contents equal devices_d1.
constexpr model_device_t devices_d4[] = {
    {"scsi", 0, MODEL_DEVICE_HD}, {"scsi", 3, MODEL_DEVICE_CDROM}, {}};
// For lisa and macxl: one disk and no CD-ROM drive, so machine_model_cdroms returns false for
// these rows.
constexpr model_device_t devices_d5[] = {{"profile", 0, MODEL_DEVICE_HD}, {}};
// For pm7200. Equal to devices_d1, with its own list for this row.
constexpr model_device_t devices_d6[] = {
    {"scsi", 0, MODEL_DEVICE_HD}, {"scsi", 3, MODEL_DEVICE_CDROM}, {}};

// ---- Parameter-memory defaults ------------------------------------------------------------

constexpr uint32_t PRAM_BUGS = 0x42756773;  // "Bugs"
// Every defaults record below uses this token except pram_p1. Stored big-endian, its bytes 4E 75
// 4D 63 read as the text at $0C to $0F.
constexpr uint32_t PRAM_NUMC = 0x4E754D63;  // "NuMc"

// The extended block at $76-$89: startup device SCSI 0 ($77 = 1, $78-$7B = -33).
constexpr uint8_t xpram_standard[20] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xDF};
// The same as xpram_standard apart from the twelfth byte. The block starts at $76, so index 11 is
// address $76 + $0B = $81. The bytes not written out are zero.
constexpr uint8_t xpram_p4[20] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xDF,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x80};

// The first 16 bytes are parameter bytes 16 to 31 and the last four are 8 to 11, so index 16 holds
// parameter byte 8. The four arrays share their first 16 bytes and differ in the last four alone;
// the name gives the value of parameter byte 8, here 0x03.
constexpr uint8_t pram_defaults_03[20] = {0xA8, 0x00, 0x00, 0x00, 0xCC, 0x0A, 0xCC,
                                          0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                                          0x63, 0x00, 0x03, 0x88, 0x00, 0x4C};
// Parameter byte 8 is 0x13 in place of 0x03; the rest equals the array above.
constexpr uint8_t pram_defaults_13[20] = {0xA8, 0x00, 0x00, 0x00, 0xCC, 0x0A, 0xCC,
                                          0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                                          0x63, 0x00, 0x13, 0x88, 0x00, 0x4C};
// As pram_defaults_13, but with parameter byte 11 (index 19) at 0xCC in place of 0x4C.
constexpr uint8_t pram_defaults_13cc[20] = {0xA8, 0x00, 0x00, 0x00, 0xCC, 0x0A, 0xCC,
                                            0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                                            0x63, 0x00, 0x13, 0x88, 0x00, 0xCC};
// For the rows that use pram_p7. Compared with the array above, parameter byte 8 is 0x1B and byte
// 10 (index 18) is 0x03.
constexpr uint8_t pram_defaults_1b[20] = {0xA8, 0x00, 0x00, 0x00, 0xCC, 0x0A, 0xCC,
                                          0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                                          0x63, 0x00, 0x1B, 0x88, 0x03, 0xCC};

// For the compact models with a 68000. The xpram pointer is left null, so no startup device is
// written, and addressing stays 0, meaning no choice. In this and the following records the pairs
// list stays null with a count of 0.
constexpr rtc_pram_defaults_t pram_p1 = {.signature = PRAM_BUGS, .defaults = pram_defaults_03};
// For se30, iicx, iix and the three Macintosh II rows. The addressing value 2 marks their ROM as
// not 32-bit clean.
constexpr rtc_pram_defaults_t pram_p2 = {
    .signature = PRAM_NUMC, .xpram = xpram_standard, .defaults = pram_defaults_03, .addressing = 2};
// Used by iifx, q700, q900 and the rows with memc_board_ops. Here addressing is 1, a 32-bit clean
// ROM, but both flag members stay 0, so 32-bit addressing is not the default.
constexpr rtc_pram_defaults_t pram_p3 = {
    .signature = PRAM_NUMC, .xpram = xpram_standard, .defaults = pram_defaults_13, .addressing = 1};
// Used by iici, iisi and the rows with v8_board_ops. It differs from pram_p3 in the xpram block.
constexpr rtc_pram_defaults_t pram_p4 = {
    .signature = PRAM_NUMC, .xpram = xpram_p4, .defaults = pram_defaults_13, .addressing = 1};
// For q950. It differs from pram_p3 in the defaults array, that is, in parameter byte 11.
constexpr rtc_pram_defaults_t pram_p5 = {.signature = PRAM_NUMC,
                                         .xpram = xpram_standard,
                                         .defaults = pram_defaults_13cc,
                                         .addressing = 1};
// For q840av and q660av. The value 0x05 has bit 0 set, so these models start with 32-bit
// addressing on; otherwise the record equals pram_p5.
constexpr rtc_pram_defaults_t pram_p6 = {.signature = PRAM_NUMC,
                                         .xpram = xpram_standard,
                                         .flags_a = 0x05,
                                         .defaults = pram_defaults_13cc,
                                         .addressing = 1};
// For the rows with pdm_board_ops. The two flag members are combined into one byte at $8A: 0x05 |
// 0x20 = 0x25, with bit 0 set for 32-bit addressing. The addressing member is left at 0, so these
// models offer no choice.
constexpr rtc_pram_defaults_t pram_p7 = {.signature = PRAM_NUMC,
                                         .xpram = xpram_standard,
                                         .flags_a = 0x05,
                                         .flags_b = 0x20,
                                         .defaults = pram_defaults_1b};

// ---- The rows -----------------------------------------------------------------------------

constexpr machine_model_t model_rows[] = {
    {.name = "Macintosh Plus",
     .id = "plus",  // 0
     .cpu = 68000,
     .clock = 7833600,
     .mmu = MODEL_MMU_NONE,
     .no_fpu = 0,
     .address_bits = 24,
     .default_ram = 4 * MB,
     .max_ram = 4 * MB,
     .rom_size = 128 * KB,
     .ram_choices = ram_r1,
     .floppies = floppy_f1,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v1,
     .options = nullptr,
     .buses = buses_b1,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p1,
     .ops = &compact_board_ops,
     .board = &compact_desc_plus},
    {.name = "Macintosh SE/30",
     .id = "se30",  // 1
     .cpu = 68030,
     .clock = 15667200,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 128 * MB,
     .rom_size = 256 * KB,
     .ram_choices = ram_r2,
     .floppies = floppy_f2,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n1,
     .pci_slots = nullptr,
     .video = &video_v2,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p2,
     .ops = &glue_board_ops,
     .board = &glue_desc_se30},
    {.name = "Macintosh IIcx",
     .id = "iicx",  // 2
     .cpu = 68030,
     .clock = 15667200,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 128 * MB,
     .rom_size = 256 * KB,
     .ram_choices = ram_r3,
     .floppies = floppy_f3,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n2,
     .pci_slots = nullptr,
     .video = nullptr,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p2,
     .ops = &glue_board_ops,
     .board = &glue_desc_iicx},
    {.name = "Macintosh IIx",
     .id = "iix",  // 3
     .cpu = 68030,
     .clock = 15667200,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 128 * MB,
     .rom_size = 256 * KB,
     .ram_choices = ram_r3,
     .floppies = floppy_f4,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n3,
     .pci_slots = nullptr,
     .video = nullptr,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p2,
     .ops = &glue_board_ops,
     .board = &glue_desc_iix},
    {.name = "Macintosh IIfx",
     .id = "iifx",  // 4
     .cpu = 68030,
     .clock = 40000000,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 128 * MB,
     .rom_size = 512 * KB,
     .ram_choices = ram_r4,
     .floppies = floppy_f4,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n4,
     .pci_slots = nullptr,
     .video = nullptr,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p3,
     .ops = &oss_board_ops},
    {.name = "Macintosh IIci",
     .id = "iici",  // 5
     .cpu = 68030,
     .clock = 25000000,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 128 * MB,
     .rom_size = 512 * KB,
     .ram_choices = ram_r5,
     .floppies = floppy_f3,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n5,
     .pci_slots = nullptr,
     .video = &video_v3,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p4,
     .ops = &mdu_board_ops,
     .board = &mdu_desc_iici},
    {.name = "Macintosh IIsi",
     .id = "iisi",  // 6
     .cpu = 68030,
     .clock = 20000000,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 9 * MB,
     .max_ram = 65 * MB,
     .rom_size = 512 * KB,
     .ram_choices = ram_r6,
     .floppies = floppy_f3,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n6,
     .pci_slots = nullptr,
     .video = &video_v4,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p4,
     .ops = &mdu_board_ops,
     .board = &mdu_desc_iisi},
    {.name = "Macintosh Quadra 700",
     .id = "q700",  // 7
     .cpu = 68040,
     .clock = 25000000,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 20 * MB,
     .max_ram = 68 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r7,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n7,
     .pci_slots = nullptr,
     .video = &video_v5,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p3,
     .ops = &mcu_board_ops,
     .board = &mcu_desc_q700},
    {.name = "Macintosh Quadra 900",
     .id = "q900",  // 8
     .cpu = 68040,
     .clock = 25000000,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 16 * MB,
     .max_ram = 256 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r8,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n8,
     .pci_slots = nullptr,
     .video = &video_v6,
     .options = nullptr,
     .buses = buses_b3,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p3,
     .ops = &mcu_board_ops,
     .board = &mcu_desc_q900},
    {.name = "Macintosh Quadra 950",
     .id = "q950",  // 9
     .cpu = 68040,
     .clock = 33333333,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 16 * MB,
     .max_ram = 256 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r8,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n8,
     .pci_slots = nullptr,
     .video = &video_v7,
     .options = nullptr,
     .buses = buses_b3,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p5,
     .ops = &mcu_board_ops,
     .board = &mcu_desc_q950},
    {.name = "Macintosh Quadra 840AV",
     .id = "q840av",  // 10
     .cpu = 68040,
     .clock = 40000000,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 16 * MB,
     .max_ram = 128 * MB,
     .rom_size = 2 * MB,
     .ram_choices = ram_r9,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300i,
     .video_in = 1,
     .audio_in = 1,
     .realtime_default = 0,
     .aux_cpus = aux_q840av,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v8,
     .options = nullptr,
     .buses = buses_b4,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p6,
     .ops = &av_board_ops,
     .board = &av_desc_q840av},
    {.name = "Macintosh Centris 660AV / Quadra 660AV",
     .id = "q660av",  // 11
     .cpu = 68040,
     .clock = 25000000,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 16 * MB,
     .max_ram = 68 * MB,
     .rom_size = 2 * MB,
     .ram_choices = ram_r10,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300i,
     .video_in = 1,
     .audio_in = 1,
     .realtime_default = 0,
     .aux_cpus = aux_q660av,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v9,
     .options = nullptr,
     .buses = buses_b4,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p6,
     .ops = &av_board_ops,
     .board = &av_desc_q660av},
    {.name = "Power Macintosh 6100",
     .id = "pm6100",  // 12
     .cpu = 601,
     .clock = 60000000,
     .mmu = MODEL_MMU_PPC601,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 16 * MB,
     .max_ram = 72 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r11,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300iplus,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v10,
     .options = nullptr,
     .buses = buses_b4,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p7,
     .ops = &pdm_board_ops,
     .board = &pdm_desc_pm6100},
    {.name = "Power Macintosh 7100",
     .id = "pm7100",  // 13
     .cpu = 601,
     .clock = 66000000,
     .mmu = MODEL_MMU_PPC601,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 24 * MB,
     .max_ram = 136 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r12,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300iplus,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n9,
     .pci_slots = nullptr,
     .video = &video_v10,
     .options = nullptr,
     .buses = buses_b5,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p7,
     .ops = &pdm_board_ops,
     .board = &pdm_desc_pm7100},
    {.name = "Power Macintosh 8100",
     .id = "pm8100",  // 14
     .cpu = 601,
     .clock = 80000000,
     .mmu = MODEL_MMU_PPC601,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 32 * MB,
     .max_ram = 264 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r13,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300iplus,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n9,
     .pci_slots = nullptr,
     .video = &video_v10,
     .options = nullptr,
     .buses = buses_b4,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p7,
     .ops = &pdm_board_ops,
     .board = &pdm_desc_pm8100},
    {.name = "Power Macintosh 7500",
     .id = "pm7500",  // 15
     .cpu = 601,
     .clock = 100000000,
     .mmu = MODEL_MMU_PPC601,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 32 * MB,
     .max_ram = 1024 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r14,
     .floppies = floppy_f5,
     .cdrom = cd_applecd600i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = pci_c1,
     .video = &video_v11,
     .options = nullptr,
     .buses = buses_b6,
     .devices = devices_d2,
     .appletalk = 1,
     .pram = nullptr,
     .ops = &tnt_board_ops,
     .board = &tnt_desc_pm7500},
    {.name = "Power Macintosh 8500",
     .id = "pm8500",  // 16
     .cpu = 604,
     .clock = 120000000,
     .mmu = MODEL_MMU_PPC604,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 32 * MB,
     .max_ram = 1024 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r15,
     .floppies = floppy_f5,
     .cdrom = cd_applecd600i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = pci_c1,
     .video = &video_v11,
     .options = nullptr,
     .buses = buses_b7,
     .devices = devices_d2,
     .appletalk = 1,
     .pram = nullptr,
     .ops = &tnt_board_ops,
     .board = &tnt_desc_pm8500},
    {.name = "Power Macintosh 9500",
     .id = "pm9500",  // 17
     .cpu = 604,
     .clock = 132000000,
     .mmu = MODEL_MMU_PPC604,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 64 * MB,
     .max_ram = 1536 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r15,
     .floppies = floppy_f5,
     .cdrom = cd_applecd600i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = pci_c2,
     .video = nullptr,
     .options = nullptr,
     .buses = buses_b7,
     .devices = devices_d2,
     .appletalk = 1,
     .pram = nullptr,
     .ops = &tnt_board_ops,
     .board = &tnt_desc_pm9500},
    {.name = "Apple Network Server 500",
     .id = "ans500",  // 18
     .cpu = 604,
     .clock = 132000000,
     .mmu = MODEL_MMU_PPC604,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 64 * MB,
     .max_ram = 512 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r16,
     .floppies = floppy_f5,
     .cdrom = cd_applecd600i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = pci_c3,
     .video = &video_v12,
     .options = options_o1,
     .buses = buses_b8,
     .devices = devices_d3,
     .appletalk = 1,
     .pram = nullptr,
     .ops = &tnt_board_ops,
     .board = &tnt_desc_ans500},
    {.name = "Apple Network Server 700",
     .id = "ans700",  // 19
     .cpu = 604,
     .clock = 150000000,
     .mmu = MODEL_MMU_PPC604,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 64 * MB,
     .max_ram = 512 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r16,
     .floppies = floppy_f5,
     .cdrom = cd_applecd600i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = pci_c3,
     .video = &video_v12,
     .options = options_o2,
     .buses = buses_b9,
     .devices = devices_d3,
     .appletalk = 1,
     .pram = nullptr,
     .ops = &tnt_board_ops,
     .board = &tnt_desc_ans700},
    {.name = "Power Macintosh G3 Desktop",
     .id = "pmg3dt",  // 20
     .cpu = 750,
     .clock = 267280000,
     .mmu = MODEL_MMU_PPC604,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 64 * MB,
     .max_ram = 768 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r17,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = pci_c4,
     .video = &video_v13,
     .options = nullptr,
     .buses = buses_b10,
     .devices = devices_d4,
     .appletalk = 1,
     .pram = nullptr,
     .ops = &gossamer_board_ops,
     .board = &gossamer_desc_pmg3dt},
    {.name = "Power Macintosh G3 Minitower",
     .id = "pmg3mt",  // 21
     .cpu = 750,
     .clock = 300690000,
     .mmu = MODEL_MMU_PPC604,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 64 * MB,
     .max_ram = 768 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r17,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = pci_c4,
     .video = &video_v13,
     .options = nullptr,
     .buses = buses_b10,
     .devices = devices_d4,
     .appletalk = 1,
     .pram = nullptr,
     .ops = &gossamer_board_ops,
     .board = &gossamer_desc_pmg3mt},
    {.name = "Lisa 2",
     .id = "lisa",  // 22
     .cpu = 68000,
     .clock = 5093750,
     .mmu = MODEL_MMU_LISA,
     .no_fpu = 0,
     .address_bits = 24,
     .default_ram = 1 * MB,
     .max_ram = 2 * MB,
     .rom_size = 16 * KB,
     .ram_choices = ram_r18,
     .floppies = floppy_f6,
     .cdrom = nullptr,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 1,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v14,
     .options = nullptr,
     .buses = buses_b11,
     .devices = devices_d5,
     .appletalk = 0,
     .pram = nullptr,
     .ops = &lisa_board_ops,
     .board = &lisa_desc_lisa2},
    {.name = "Macintosh XL",
     .id = "macxl",  // 23
     .cpu = 68000,
     .clock = 5093750,
     .mmu = MODEL_MMU_LISA,
     .no_fpu = 0,
     .address_bits = 24,
     .default_ram = 1 * MB,
     .max_ram = 2 * MB,
     .rom_size = 16 * KB,
     .ram_choices = ram_r18,
     .floppies = floppy_f6,
     .cdrom = nullptr,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 1,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v14,
     .options = nullptr,
     .buses = buses_b12,
     .devices = devices_d5,
     .appletalk = 0,
     .pram = nullptr,
     .ops = &lisa_board_ops,
     .board = &lisa_desc_macxl},
    {.name = "Macintosh 128K",
     .id = "mac128k",  // 24
     .cpu = 68000,
     .clock = 7833600,
     .mmu = MODEL_MMU_NONE,
     .no_fpu = 0,
     .address_bits = 24,
     .default_ram = 128 * KB,
     .max_ram = 128 * KB,
     .rom_size = 64 * KB,
     .ram_choices = ram_r19,
     .floppies = floppy_f7,
     .cdrom = nullptr,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v1,
     .options = nullptr,
     .buses = nullptr,
     .devices = nullptr,
     .appletalk = 1,
     .pram = &pram_p1,
     .ops = &compact_board_ops,
     .board = &compact_desc_mac128k},
    {.name = "Macintosh 512K",
     .id = "mac512k",  // 25
     .cpu = 68000,
     .clock = 7833600,
     .mmu = MODEL_MMU_NONE,
     .no_fpu = 0,
     .address_bits = 24,
     .default_ram = 512 * KB,
     .max_ram = 512 * KB,
     .rom_size = 64 * KB,
     .ram_choices = ram_r20,
     .floppies = floppy_f7,
     .cdrom = nullptr,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v1,
     .options = nullptr,
     .buses = nullptr,
     .devices = nullptr,
     .appletalk = 1,
     .pram = &pram_p1,
     .ops = &compact_board_ops,
     .board = &compact_desc_mac512k},
    {.name = "Macintosh 512K enhanced",
     .id = "mac512ke",  // 26
     .cpu = 68000,
     .clock = 7833600,
     .mmu = MODEL_MMU_NONE,
     .no_fpu = 0,
     .address_bits = 24,
     .default_ram = 512 * KB,
     .max_ram = 512 * KB,
     .rom_size = 128 * KB,
     .ram_choices = ram_r20,
     .floppies = floppy_f8,
     .cdrom = nullptr,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v1,
     .options = nullptr,
     .buses = nullptr,
     .devices = nullptr,
     .appletalk = 1,
     .pram = &pram_p1,
     .ops = &compact_board_ops,
     .board = &compact_desc_mac512ke},
    {.name = "Macintosh SE",
     .id = "se",  // 27
     .cpu = 68000,
     .clock = 7833600,
     .mmu = MODEL_MMU_NONE,
     .no_fpu = 0,
     .address_bits = 24,
     .default_ram = 4 * MB,
     .max_ram = 4 * MB,
     .rom_size = 256 * KB,
     .ram_choices = ram_r1,
     .floppies = floppy_f9,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v1,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p1,
     .ops = &compact_board_ops,
     .board = &compact_desc_se},
    {.name = "Macintosh SE FDHD",
     .id = "sefdhd",  // 28
     .cpu = 68000,
     .clock = 7833600,
     .mmu = MODEL_MMU_NONE,
     .no_fpu = 0,
     .address_bits = 24,
     .default_ram = 4 * MB,
     .max_ram = 4 * MB,
     .rom_size = 256 * KB,
     .ram_choices = ram_r1,
     .floppies = floppy_f10,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v1,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p1,
     .ops = &compact_board_ops,
     .board = &compact_desc_sefdhd},
    {.name = "Macintosh Classic",
     .id = "classic",  // 29
     .cpu = 68000,
     .clock = 7833600,
     .mmu = MODEL_MMU_NONE,
     .no_fpu = 0,
     .address_bits = 24,
     .default_ram = 4 * MB,
     .max_ram = 4 * MB,
     .rom_size = 512 * KB,
     .ram_choices = ram_r1,
     .floppies = floppy_f3,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v1,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p1,
     .ops = &compact_board_ops,
     .board = &compact_desc_classic},
    {.name = "Macintosh LC II",
     .id = "lcii",  // 30
     .cpu = 68030,
     .clock = 15667200,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 10 * MB,
     .max_ram = 10 * MB,
     .rom_size = 512 * KB,
     .ram_choices = ram_r21,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v15,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p4,
     .ops = &v8_board_ops,
     .board = &v8_desc_lcii},
    {.name = "Macintosh Classic II",
     .id = "classicii",  // 31
     .cpu = 68030,
     .clock = 15667200,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 10 * MB,
     .max_ram = 10 * MB,
     .rom_size = 512 * KB,
     .ram_choices = ram_r22,
     .floppies = floppy_f3,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v16,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p4,
     .ops = &v8_board_ops,
     .board = &v8_desc_classicii},
    {.name = "Macintosh Color Classic",
     .id = "colorclassic",  // 32
     .cpu = 68030,
     .clock = 15667200,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 10 * MB,
     .max_ram = 10 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r21,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v17,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p4,
     .ops = &v8_board_ops,
     .board = &v8_desc_colorclassic},
    {.name = "Power Macintosh 7300",
     .id = "pm7300",  // 33
     .cpu = 604,
     .clock = 200000000,
     .mmu = MODEL_MMU_PPC604,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 32 * MB,
     .max_ram = 1024 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r15,
     .floppies = floppy_f5,
     .cdrom = cd_applecd1600i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = pci_c1,
     .video = &video_v11,
     .options = nullptr,
     .buses = buses_b6,
     .devices = devices_d2,
     .appletalk = 1,
     .pram = nullptr,
     .ops = &tnt_board_ops,
     .board = &tnt_desc_pm7300},
    {.name = "Power Macintosh 7600",
     .id = "pm7600",  // 34
     .cpu = 604,
     .clock = 200000000,
     .mmu = MODEL_MMU_PPC604,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 32 * MB,
     .max_ram = 1024 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r15,
     .floppies = floppy_f5,
     .cdrom = cd_applecd1600i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = pci_c1,
     .video = &video_v11,
     .options = nullptr,
     .buses = buses_b6,
     .devices = devices_d2,
     .appletalk = 1,
     .pram = nullptr,
     .ops = &tnt_board_ops,
     .board = &tnt_desc_pm7600},
    {.name = "Power Macintosh 8600",
     .id = "pm8600",  // 35
     .cpu = 604,
     .clock = 200000000,
     .mmu = MODEL_MMU_PPC604,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 32 * MB,
     .max_ram = 1024 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r15,
     .floppies = floppy_f5,
     .cdrom = cd_applecd1600i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = pci_c1,
     .video = &video_v11,
     .options = nullptr,
     .buses = buses_b7,
     .devices = devices_d2,
     .appletalk = 1,
     .pram = nullptr,
     .ops = &tnt_board_ops,
     .board = &tnt_desc_pm8600},
    {.name = "Power Macintosh 9600",
     .id = "pm9600",  // 36
     .cpu = 604,
     .clock = 200000000,
     .mmu = MODEL_MMU_PPC604,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 64 * MB,
     .max_ram = 1536 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r15,
     .floppies = floppy_f5,
     .cdrom = cd_applecd1600i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = pci_c2,
     .video = nullptr,
     .options = nullptr,
     .buses = buses_b7,
     .devices = devices_d2,
     .appletalk = 1,
     .pram = nullptr,
     .ops = &tnt_board_ops,
     .board = &tnt_desc_pm9600},
    {.name = "Workgroup Server 9150/80",
     .id = "wgs9150",  // 37
     .cpu = 601,
     .clock = 80000000,
     .mmu = MODEL_MMU_PPC601,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 32 * MB,
     .max_ram = 264 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r13,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300iplus,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n10,
     .pci_slots = nullptr,
     .video = &video_v10,
     .options = nullptr,
     .buses = buses_b4,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p7,
     .ops = &pdm_board_ops,
     .board = &pdm_desc_wgs9150},
    {.name = "Workgroup Server 9150/120",
     .id = "wgs9150_120",  // 38
     .cpu = 601,
     .clock = 120000000,
     .mmu = MODEL_MMU_PPC601,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 32 * MB,
     .max_ram = 264 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r13,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300iplus,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n10,
     .pci_slots = nullptr,
     .video = &video_v10,
     .options = nullptr,
     .buses = buses_b4,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p7,
     .ops = &pdm_board_ops,
     .board = &pdm_desc_wgs9150_120},
    {.name = "Macintosh LC III",
     .id = "lciii",  // 39
     .cpu = 68030,
     .clock = 25000000,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 36 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r24,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v18,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p4,
     .ops = &v8_board_ops,
     .board = &v8_desc_lciii},
    {.name = "Macintosh LC III+",
     .id = "lciiip",  // 40
     .cpu = 68030,
     .clock = 33000000,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 36 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r24,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v18,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p4,
     .ops = &v8_board_ops,
     .board = &v8_desc_lciiip},
    {.name = "Macintosh LC 520",
     .id = "lc520",  // 41
     .cpu = 68030,
     .clock = 25000000,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 36 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r24,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v19,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p4,
     .ops = &v8_board_ops,
     .board = &v8_desc_lc520},
    {.name = "Macintosh LC 550",
     .id = "lc550",  // 42
     .cpu = 68030,
     .clock = 33000000,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 36 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r24,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v19,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p4,
     .ops = &v8_board_ops,
     .board = &v8_desc_lc550},
    {.name = "Macintosh Color Classic II",
     .id = "colorclassicii",  // 43
     .cpu = 68030,
     .clock = 33000000,
     .mmu = MODEL_MMU_68030,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 36 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r24,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v20,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p4,
     .ops = &v8_board_ops,
     .board = &v8_desc_colorclassicii},
    {.name = "Macintosh Centris 610",
     .id = "c610",  // 44
     .cpu = 68040,
     .clock = 20000000,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 68 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r25,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n11,
     .pci_slots = nullptr,
     .video = &video_v21,
     .options = nullptr,
     .buses = buses_b4,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p3,
     .ops = &memc_board_ops,
     .board = &memc_desc_c610},
    {.name = "Macintosh Centris 650",
     .id = "c650",  // 45
     .cpu = 68040,
     .clock = 25000000,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 16 * MB,
     .max_ram = 136 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r26,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n12,
     .pci_slots = nullptr,
     .video = &video_v21,
     .options = nullptr,
     .buses = buses_b4,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p3,
     .ops = &memc_board_ops,
     .board = &memc_desc_c650},
    {.name = "Macintosh Quadra 610",
     .id = "q610",  // 46
     .cpu = 68040,
     .clock = 25000000,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 68 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r25,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n11,
     .pci_slots = nullptr,
     .video = &video_v21,
     .options = nullptr,
     .buses = buses_b4,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p3,
     .ops = &memc_board_ops,
     .board = &memc_desc_q610},
    {.name = "Macintosh Quadra 650",
     .id = "q650",  // 47
     .cpu = 68040,
     .clock = 33333333,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 16 * MB,
     .max_ram = 136 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r26,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n12,
     .pci_slots = nullptr,
     .video = &video_v21,
     .options = nullptr,
     .buses = buses_b4,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p3,
     .ops = &memc_board_ops,
     .board = &memc_desc_q650},
    {.name = "Macintosh Quadra 800",
     .id = "q800",  // 48
     .cpu = 68040,
     .clock = 33333333,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 16 * MB,
     .max_ram = 136 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r26,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n12,
     .pci_slots = nullptr,
     .video = &video_v21,
     .options = nullptr,
     .buses = buses_b4,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p3,
     .ops = &memc_board_ops,
     .board = &memc_desc_q800},
    {.name = "Power Macintosh 7200",
     .id = "pm7200",  // 49
     .cpu = 601,
     .clock = 90000000,
     .mmu = MODEL_MMU_PPC601,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 16 * MB,
     .max_ram = 256 * MB,
     .rom_size = 4 * MB,
     .ram_choices = ram_r27,
     .floppies = floppy_f5,
     .cdrom = cd_applecd600i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = pci_c5,
     .video = &video_v22,
     .options = nullptr,
     .buses = buses_b13,
     .devices = devices_d6,
     .appletalk = 1,
     .pram = nullptr,
     .ops = &tnt_board_ops,
     .board = &tnt_desc_pm7200},
    {.name = "Macintosh LC 475",
     .id = "lc475",  // 50
     .cpu = 68040,
     .clock = 25000000,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 36 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r24,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v23,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p3,
     .ops = &memc_board_ops,
     .board = &memc_desc_lc475},
    {.name = "Macintosh LC 575",
     .id = "lc575",  // 51
     .cpu = 68040,
     .clock = 33333333,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 36 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r24,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v24,
     .options = nullptr,
     .buses = buses_b4,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p3,
     .ops = &memc_board_ops,
     .board = &memc_desc_lc575},
    {.name = "Macintosh Quadra 605",
     .id = "q605",  // 52
     .cpu = 68040,
     .clock = 25000000,
     .mmu = MODEL_MMU_68040,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 36 * MB,
     .rom_size = 1 * MB,
     .ram_choices = ram_r24,
     .floppies = floppy_f5,
     .cdrom = cd_applecd300i,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v23,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p3,
     .ops = &memc_board_ops,
     .board = &memc_desc_q605},
    {.name = "Macintosh II",
     .id = "macii",  // 53
     .cpu = 68020,
     .clock = 15667200,
     .mmu = MODEL_MMU_NONE,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 128 * MB,
     .rom_size = 256 * KB,
     .ram_choices = ram_r3,
     .floppies = floppy_f11,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n13,
     .pci_slots = nullptr,
     .video = nullptr,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p2,
     .ops = &glue_board_ops,
     .board = &glue_desc_macii},
    {.name = "Macintosh II (68851 PMMU)",
     .id = "macii_pmmu",  // 54
     .cpu = 68020,
     .clock = 15667200,
     .mmu = MODEL_MMU_68851,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 128 * MB,
     .rom_size = 256 * KB,
     .ram_choices = ram_r3,
     .floppies = floppy_f11,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n13,
     .pci_slots = nullptr,
     .video = nullptr,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p2,
     .ops = &glue_board_ops,
     .board = &glue_desc_macii},
    {.name = "Macintosh II FDHD",
     .id = "maciifdhd",  // 55
     .cpu = 68020,
     .clock = 15667200,
     .mmu = MODEL_MMU_NONE,
     .no_fpu = 0,
     .address_bits = 32,
     .default_ram = 8 * MB,
     .max_ram = 128 * MB,
     .rom_size = 256 * KB,
     .ram_choices = ram_r3,
     .floppies = floppy_f4,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nubus_n13,
     .pci_slots = nullptr,
     .video = nullptr,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p2,
     .ops = &glue_board_ops,
     .board = &glue_desc_maciifdhd},
    {.name = "Macintosh LC",
     .id = "lc",  // 56
     .cpu = 68020,
     .clock = 15667200,
     .mmu = MODEL_MMU_NONE,
     .no_fpu = 1,
     .address_bits = 32,
     .default_ram = 10 * MB,
     .max_ram = 10 * MB,
     .rom_size = 512 * KB,
     .ram_choices = ram_r22,
     .floppies = floppy_f5,
     .cdrom = cd_applecd,
     .video_in = 0,
     .audio_in = 0,
     .realtime_default = 0,
     .aux_cpus = nullptr,
     .nubus_slots = nullptr,
     .pci_slots = nullptr,
     .video = &video_v15,
     .options = nullptr,
     .buses = buses_b2,
     .devices = devices_d1,
     .appletalk = 1,
     .pram = &pram_p4,
     .ops = &v8_board_ops,
     .board = &v8_desc_lc},
};

}  // namespace

// The number of rows, which machine_model_find uses as its loop limit.
size_t machine_model_count(void)
{
    // Taken from the array itself, so a row added or removed above is counted at once. The row
    // numbers written beside the ids and the total in the header are kept by hand.
    return sizeof model_rows / sizeof model_rows[0];
}

// Gives access to a row by position. The rows have static storage, so the pointer stays valid for
// the whole run and must not be freed.
const machine_model_t *machine_model_at(size_t index)
{
    // Valid indices run from 0 to the count minus 1: with 57 rows, 56 gives the last one and 57
    // gives NULL. The index is unsigned, so a negative number passed by mistake becomes a very
    // large one and also gives NULL.
    return index < machine_model_count() ? &model_rows[index] : nullptr;
}

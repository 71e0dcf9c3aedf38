// ROM identification: classifying an image as a 68K Macintosh, PowerPC
// Macintosh or Lisa boot ROM, verifying its own checksums, forming its
// identity text and finding it in the table of known ROMs below.
#include <cstdio>
#include <cstring>

#include "core/config/rom.h"

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * 1024;

constexpr size_t PPC_SIZE = 0x400000;
constexpr size_t PPC_CONFIG_POINTER = 0x300080;  // offset of ConfigInfo from 0x300000
constexpr size_t PPC_CONFIG_BASE = 0x300000;
// Exclusive bound. The largest multiple of 8 below it is 0xFFFD8, which puts ConfigInfo at
// 0x3FFFD8; its 40 bytes then end exactly at 0x400000, the image size.
constexpr uint32_t PPC_CONFIG_LIMIT = 0xFFFD9;  // ConfigInfo must fit in the image
constexpr size_t PPC_CONFIG_SIZE = 40;          // 8 lane sums and the 64-bit checksum
// The first four bytes are left out of the sum because they hold the stored checksum it is
// compared with.
constexpr size_t PPC_68K_END = 0x300000;        // the 68K checksum covers 4 .. here

// ---- Known ROMs ---------------------------------------------------------------------------

constexpr const char *boots_mac512k_mac128k[] = {"mac512k", "mac128k", nullptr};
// Each of these lists ends in a null pointer, the sole mark of its length. A ROM that boots no
// model has a null list pointer in its table row instead of an empty list.
constexpr const char *boots_mac128k_mac512k[] = {"mac128k", "mac512k", nullptr};
constexpr const char *boots_plus_mac512ke[] = {"plus", "mac512ke", nullptr};
constexpr const char *boots_se30_iicx[] = {"se30", "iicx", "iix", "maciifdhd", nullptr};
constexpr const char *boots_macii_macii_pmmu[] = {"macii", "macii_pmmu", nullptr};
constexpr const char *boots_se[] = {"se", nullptr};
constexpr const char *boots_sefdhd[] = {"sefdhd", nullptr};
constexpr const char *boots_classicii[] = {"classicii", nullptr};
constexpr const char *boots_lc[] = {"lc", nullptr};
constexpr const char *boots_lcii[] = {"lcii", nullptr};
constexpr const char *boots_iici[] = {"iici", nullptr};
constexpr const char *boots_iisi[] = {"iisi", nullptr};
constexpr const char *boots_iifx[] = {"iifx", nullptr};
constexpr const char *boots_classic[] = {"classic", nullptr};
constexpr const char *boots_q950[] = {"q950", nullptr};
constexpr const char *boots_q700_q900[] = {"q700", "q900", nullptr};
constexpr const char *boots_lciii_lciiip[] = {"lciii", "lciiip", nullptr};
constexpr const char *boots_colorclassic[] = {"colorclassic", nullptr};
constexpr const char *boots_lc550_colorclassicii[] = {"lc550", "colorclassicii", "lc520", nullptr};
constexpr const char *boots_c650_c610[] = {"c650", "c610", "q800", "q610", "q650", nullptr};
constexpr const char *boots_q800_q650[] = {"q800", "q650", "q610", "c650", "c610", nullptr};
constexpr const char *boots_q605_lc475[] = {"q605", "lc475", "lc575", nullptr};
constexpr const char *boots_q840av_q660av[] = {"q840av", "q660av", nullptr};
constexpr const char *boots_ans500_ans700[] = {"ans500", "ans700", nullptr};
constexpr const char *boots_pmg3dt_pmg3mt[] = {"pmg3dt", "pmg3mt", nullptr};
constexpr const char *boots_pm7300_pm7600[] = {"pm7300", "pm7600", "pm8600", "pm9600", nullptr};
constexpr const char *boots_pm8600_pm9600[] = {"pm8600", "pm9600", nullptr};
constexpr const char *boots_pm7500_pm8500[] = {"pm7500", "pm8500", "pm9500",
                                               "pm7600", "pm7200", nullptr};
constexpr const char *boots_wgs9150_120[] = {"wgs9150_120", nullptr};
constexpr const char *boots_pm7100[] = {"pm7100", nullptr};
constexpr const char *boots_wgs9150[] = {"wgs9150", nullptr};
constexpr const char *boots_pm6100_pm7100[] = {"pm6100", "pm7100", "pm8100", nullptr};
constexpr const char *boots_lisa[] = {"lisa", nullptr};
constexpr const char *boots_macxl[] = {"macxl", nullptr};

// Rows are matched by exact text, so an id must be written as the identify functions print it:
// lower-case hex, 4 digits for a Lisa, 8 for a 68K image, 8-16 for a PowerPC one. The second half
// matters: three rows begin with 962f6c13 and differ only after the dash. The order of rows is
// visible through rom_known_at, and a nonzero span or flag makes rom_lookup_known verify the image
// a second time.
constexpr rom_known_t known_roms[] = {
    {"Macintosh-512k ROM", boots_mac512k_mac128k, "28ba4e50", 64 * KB, 0, 0, "Rev 2"},
    {"Macintosh-128k ROM", boots_mac128k_mac512k, "28ba61ce", 64 * KB, 0, 0, "Rev 1"},
    {"Macintosh Plus (Rev 2, Lonely Heifers)", boots_plus_mac512ke, "4d1eeae1", 128 * KB, 0, 0,
     "Rev 2"},
    {"Macintosh Plus (Rev 1, Lonely Hearts)", boots_plus_mac512ke, "4d1eeee1", 128 * KB, 0, 0,
     "Rev 1"},
    {"Macintosh Plus (Rev 3, Loud Harmonicas)", boots_plus_mac512ke, "4d1f8172", 128 * KB, 0, 0,
     "Rev 3"},
    {"PowerBook 100 ROM", nullptr, "96645f9c", 256 * KB, 0, 0, nullptr},
    {"Mac Portable ROM", nullptr, "96ca3846", 256 * KB, 0, 0, nullptr},
    {"Universal IIx/IIcx/SE/30 ROM", boots_se30_iicx, "97221136", 256 * KB, 0, 0, nullptr},
    {"MacII (800k v2) ROM", boots_macii_macii_pmmu, "9779d2c4", 256 * KB, 0, 0, "v2"},
    {"MacII (800k v1) ROM", boots_macii_macii_pmmu, "97851db6", 256 * KB, 0, 0, "v1"},
    {"Mac SE ROM", boots_se, "b2e362a8", 256 * KB, 0, 0, nullptr},
    {"Mac SE FDHD ROM", boots_sefdhd, "b306e171", 256 * KB, 0, 0, nullptr},
    {"Classic II ROM", boots_classicii, "3193670e", 512 * KB, 0, 0, nullptr},
    {"Mac LC ROM", boots_lc, "350eacf0", 512 * KB, 0, 0, nullptr},
    {"Mac LCII ROM", boots_lcii, "35c28f5f", 512 * KB, 0, 0, nullptr},
    {"Macintosh IIci ROM", boots_iici, "368cadfe", 512 * KB, 0, 0, nullptr},
    {"Macintosh IIsi ROM", boots_iisi, "36b7fb6c", 512 * KB, 0, 0, nullptr},
    {"Macintosh IIfx ROM", boots_iifx, "4147dd77", 512 * KB, 0, 0, nullptr},
    {"Macintosh Classic ROM", boots_classic, "a49f9914", 512 * KB, 256 * KB, 0, nullptr},
    {"Powerbook Duo 270 ROM", nullptr, "0024d346", 1 * MB, 0, 0, nullptr},
    {"Powerbook 280&280c ROM", nullptr, "015621d7", 1 * MB, 0, 0, nullptr},
    {"Performa 580 & 588 ROM", nullptr, "064dc91d", 1 * MB, 0, 0, nullptr},
    {"Quadra 630 ROM", nullptr, "06684214", 1 * MB, 0, 0, nullptr},
    {"Quadra 950 ROM", boots_q950, "3dc27823", 1 * MB, 0, 0, nullptr},
    {"Quadra 700/900 ROM", boots_q700_q900, "420dbff3", 1 * MB, 0, 0, nullptr},
    {"MacIIvx & IIvi ROM", nullptr, "4957eb49", 1 * MB, 0, 0, nullptr},
    {"Powerbook 160 & 165c & 180 & 180c ROM", nullptr, "e33b2724", 1 * MB, 0, 0, nullptr},
    {"LCIII (older) ROM", boots_lciii_lciiip, "ec904829", 1 * MB, 0, 0, "early"},
    {"Mac LCIII ROM", boots_lciii_lciiip, "ecbbc41c", 1 * MB, 0, 0, "later"},
    {"Color Classic ROM", boots_colorclassic, "ecd99dc0", 1 * MB, 0, 0, nullptr},
    {"Powerbook 210,230,250 ROM", nullptr, "ecfa989b", 1 * MB, 0, 0, nullptr},
    {"Color Classic II & LC 550 & Performa 275,550,560 & Macintosh TV ROM",
     boots_lc550_colorclassicii, "ede66cbd", 1 * MB, 0, 0, nullptr},
    {"Centris 610,650 ROM", boots_c650_c610, "f1a6f343", 1 * MB, 0, 0, "early"},
    {"Quadra 610,650,800 ROM", boots_q800_q650, "f1acad13", 1 * MB, 0, 0, "later"},
    {"Powerbook 150 ROM", nullptr, "fda22562", 1 * MB, 0, 0, nullptr},
    {"Quadra 605 ROM", boots_q605_lc475, "ff7439ee", 1 * MB, 0, 0, nullptr},
    {"Powerbook 190cs ROM", nullptr, "4d27039c", 2 * MB, 0, 0, nullptr},
    {"Quadra 840AV/660AV ROM", boots_q840av_q660av, "5bf10fd1", 2 * MB, 0, 0, nullptr},
    {"PowerBook 520&520c&540&540c ROM", nullptr, "b6909089", 2 * MB, 0, 0, nullptr},
    {"Unitron Mac 512 (clone) ROM", nullptr, "2882f5fa", 64 * KB, 0, 0, nullptr},
    {"Macintosh prototype (Twiggy) ROM", nullptr, "2884371d", 64 * KB, 0, 0, nullptr},
    {"PowerBook 550c (Japan) ROM", nullptr, "b57687a5", 2 * MB, 0, 0, nullptr},
    {"Bandai Pippin (Kinka 1.0) ROM", nullptr, "2bef21b7-0bf68e274dc0720d", 4 * MB, 0,
     ROM_FLAG_PPC_UNCHECKED, nullptr},
    {"Bandai Pippin (Kinka Dev) ROM", nullptr, "2bf65931-2b807a9748e78318", 4 * MB, 0,
     ROM_FLAG_PPC_UNCHECKED, nullptr},
    {"Apple Network Server 500/700 ROM (2.0 prototype, Mac OS)", boots_ans500_ans700,
     "49b2be8f-5f2aeeb25507b2cb", 4 * MB, 0, 0, "2.0 proto"},
    {"Power Mac & Performa 5200,5300,6200,6300 ROM", nullptr, "63abfd3f-c5421fbaff3c5a9d", 4 * MB,
     0, 0, nullptr},
    {"Power Mac 6500 ROM", nullptr, "6e92fe08-c784f8035da2d93a", 4 * MB, 0, 0, nullptr},
    {"Performa 6400 ROM", nullptr, "6f5724c0-6703442013f443d8", 4 * MB, 0, 0, nullptr},
    {"Power Macintosh G3 ROM (Rev C, 077D.45F2, Open Firmware 2.4)", boots_pmg3dt_pmg3mt,
     "78f57389-7b8375af2e19914d", 4 * MB, 0, 0, "Rev C"},
    {"Power Macintosh G3 ROM (Rev A, 077D.40F2, Open Firmware 2.0f1)", boots_pmg3dt_pmg3mt,
     "79d68d63-32d284c61fd4f342", 4 * MB, 0, 0, "Rev A"},
    {"PowerBook 1400cs ROM", nullptr, "83a21950-b470fc5d287e39c1", 4 * MB, 0, 0, nullptr},
    {"Powerbook 2300 & PB5x0 PPC Upgrade ROM", nullptr, "83c54f75-c8b9658674ebb5ba", 4 * MB, 0, 0,
     nullptr},
    {"Power Mac 7300 & 7600 & 8600 & 9600 (v1) ROM", boots_pm7300_pm7600,
     "960e4be9-949c2c56d07516b7", 4 * MB, 0, 0, "1997 v1"},
    {"Power Mac 8600 & 9600 (v2) ROM", boots_pm8600_pm9600, "960fc647-013bb98cd4ad16c4", 4 * MB, 0,
     0, "1997 v2"},
    {"Apple Network Server 500/700 ROM (Open Firmware 2.26NT, Windows NT)", boots_ans500_ans700,
     "962f6c13-50348b3d0126096b", 4 * MB, 0, 0, "Win NT"},
    {"Apple Network Server 500/700 ROM (Open Firmware 1.1.20.1)", boots_ans500_ans700,
     "962f6c13-c60da96de537f08a", 4 * MB, 0, 0, "1.1.20.1"},
    {"Apple Network Server 500/700 ROM (Open Firmware 1.1.22)", boots_ans500_ans700,
     "962f6c13-d540b3dd5bcf9caa", 4 * MB, 0, 0, "1.1.22"},
    {"Power Macintosh 7500/8500/9500 ROM (v2)", boots_pm7500_pm8500, "9630c68b-4db4a42fea3b53b3",
     4 * MB, 0, 0, "v2"},
    {"Apple Network Server 500/700 ROM (Open Firmware 2.26B6)", boots_ans500_ans700,
     "9630c68b-a71fb907dd180b8a", 4 * MB, 0, 0, "2.26B6"},
    {"Power Macintosh 7500/8500/9500 ROM (v1)", boots_pm7500_pm8500, "96cd923d-c241cd82bf90797a",
     4 * MB, 0, 0, "v1"},
    {"Workgroup Server 9150-120 ROM", boots_wgs9150_120, "9b037f6f-d20052bd25d88bd6", 4 * MB, 0, 0,
     nullptr},
    {"Power Macintosh 7100 ROM (newer, Boot PDM 601 1.1)", boots_pm7100,
     "9b7a3aad-ed510ac937721e25", 4 * MB, 0, 0, "v1.1"},
    {"Workgroup Server 9150-80 ROM", boots_wgs9150, "9c7c98f7-e9220fe5992ffdf2", 4 * MB, 0, 0,
     nullptr},
    {"Power Macintosh 6100/7100/8100 ROM", boots_pm6100_pm7100, "9feb69b3-dedc602cfc3b9221", 4 * MB,
     0, 0, "v1.0"},
    {"PowerBook G3 Wallstreet PDQ ROM", nullptr, "b46ffb63-69e8e6201908f35f", 4 * MB, 0, 0,
     nullptr},
    {"PowerBook G3 Wallstreet ROM", nullptr, "cbb01212-833504c219032ad5", 4 * MB, 0, 0, nullptr},
    {"PowerBook G3 (Kanga) ROM", nullptr, "2560f229-afabd023ad5fc165", 4 * MB, 0, 0, nullptr},
    {"PowerBook 3400c ROM", nullptr, "276ec1f1-05f6c10c61a3760d", 4 * MB, 0, 0, nullptr},
    {"Bandai Pippin (Kinka 1.2) ROM", nullptr, "3e10e14c-dced07b8dfabe232", 4 * MB, 0,
     ROM_FLAG_PPC_UNCHECKED, nullptr},
    {"Bandai Pippin (Kinka 1.3) ROM", nullptr, "3e6b3ee4-f1c39bbb1627982b", 4 * MB, 0,
     ROM_FLAG_PPC_UNCHECKED, nullptr},
    {"CHRP Mac OS ROM 3.3b4", nullptr, "4266511f-03134cffc7c9fc7e", 4 * MB, 0, 0, nullptr},
    {"Power Express (TriPEx) ROM", nullptr, "4604518f-efbc0e0922ebe984", 4 * MB, 0, 0, nullptr},
    {"Power Mac 4400, Motorola StarMax 4400/7220 ROM", nullptr, "58f03416-5208e606711dd704", 4 * MB,
     0, 0, nullptr},
    {"TNT development ROM (A5c1)", nullptr, "67a1aa96-48877909cdce7677", 4 * MB, 0, 0, nullptr},
    {"Power Mac G3 (Beige), rev D ROM", nullptr, "78e842a8-7ce12c8aef3312fe", 4 * MB, 0, 0,
     nullptr},
    {"Power Mac G3 (Beige), rev B ROM", nullptr, "78fdb784-e8cd35c33d1c0b0b", 4 * MB, 0, 0,
     nullptr},
    {"PowerBook 1400 ROM", nullptr, "838c0831-b99cdb0cd1d6e068", 4 * MB, 0, 0, nullptr},
    {"Old World Power Macintosh ROM (no dump held)", nullptr, "852cfbdf-811cb90fcd4cac65", 4 * MB,
     0, 0, nullptr},
    {"Apple Lisa 2 Boot ROM (rev H)", boots_lisa, "3f7b", 16 * KB, 0, 0, nullptr},
    {"Macintosh XL Boot ROM (\"3A\")", boots_macxl, "d905", 16 * KB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "3b6531e1-e18f29e5880b3862",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "3b712c0f-80b7b413a86fb9f6",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "b8b2c971-3c28e7cb0cdf7247",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "b8bea8b3-1f3fed032df9277a",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "b8c832f3-68991dd330bdbf29",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "b8d0b672-8918fbc074ab83d4",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "b9eb8c3d-37ff1fc591c27899",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "c753c667-5716eaf58bd3dda1",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "c75c6aab-d9d8584aebaed648",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "c7cb0323-fd4d237a53b399ad",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "c804f7f4-c456af44bf15c59a",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "c8e1be97-d666e7791a0313b8",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "c90b6289-a63fc25ec62408b0",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "c92f71d3-f71fd99f08063d40",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "cdb5d438-c75bbac00ffa2957",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "cde9cda4-e672c2885b5af6d0",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ce144c14-aa0a81552ece4ed0",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ce1b9fd2-613a847c5a93f1f7",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ce1cf7f7-6a8d3345ced59eef",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ce1fd217-6e49bdb3f55e4583",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ce2a2a5b-64278ec15492fff5",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ce8a3b5c-f0d9214daef11693",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "d36ba902-5cba340b0eeb2a67",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "d377adb7-1051c5a4583a46b2",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "e20aa0d0-19846d88d890eafe",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "e561e1f6-fc1c89dafc8510fd",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ea00f1b7-794eda200c4ee2c9",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "eabc97ef-ead67f526c472d8b",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "eacb3ca4-8e6380cf499094b3",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ec849611-7840123158b8943c",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ec86128e-380ad7bdcaa89dc7",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ec93ab73-995426703e59abff",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ec96aeb6-5c3097a900eebbe5",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecaf0460-22cde263f891fa1b",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecb73ad5-e8bf5f2e952e87c0",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecb7c4f9-0e6d36f70dba2607",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecb8e951-618a1da98364bf3f",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecb96443-1de4e772a4c70d9e",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecbd9bd2-ec3ca440cd55c910",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecc44a65-bed3a4b747213d92",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecc53d80-2714526e8d671114",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecc53d80-3b686b2094293982",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecc53d80-5d961b568bf847ea",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecc6f29a-abd8266a6d349401",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecce15c2-e6b8f27f97a78911",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecd3453f-cdf9eb8fe542da0e",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ecef6af1-cf149c7394b8c437",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ed26a1ef-a2a603b52bf6017b",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ed7f9fc2-27ab69c9f21df9d1",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "ee6bc7d9-71ea5cd85625c3a2",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "eece7cd0-bf44006b576a9770",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "eed28047-ac8a8f4cec6d8d3b",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "fcaad843-9525d4d735b28e12",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "fd12b69e-d3df605d1d1c72c3",
     4 * MB, 0, 0, nullptr},
    {"Mac OS ROM file (New World System Folder image)", nullptr, "fd86d120-465bf79ac11efadb",
     4 * MB, 0, 0, nullptr},
};

// ---- Checksums ----------------------------------------------------------------------------

uint16_t be16(const uint8_t *p)
{
    // Reading byte by byte gives the same value on a host of either byte order and needs no
    // alignment: 12 34 reads as 0x1234.
    return (uint16_t)(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t *p)
{
    // The cast has to come before the shift. A uint16_t is promoted to signed int, and a high half
    // such as 0x9779 shifted left by 16 would not fit in one.
    return (uint32_t)be16(p) << 16 | be16(p + 2);
}
uint64_t be64(const uint8_t *p)
{
    // Widened first for the same reason: shifting a 32-bit value by 32 is undefined.
    return (uint64_t)be32(p) << 32 | be32(p + 4);
}

// The 32-bit sum of the big-endian words in [begin, end).
uint32_t sum_words(const uint8_t *data, size_t begin, size_t end)
{
    // Unsigned, so the sum wraps modulo 2^32, the width of the stored checksum it is compared
    // with.
    uint32_t sum = 0;
    // A word is added only when both of its bytes lie before end. For the smallest accepted image,
    // 8 bytes with begin 4, that is the words at 4 and 6.
    for (size_t off = begin; off + 2 <= end; off += 2)
        sum += be16(data + off);
    return sum;
}

void set_reason(rom_info_t *out, const char *reason)
{
    // The text goes through "%s" so that a percent sign in it stays plain text, and snprintf cuts
    // it to the 79 characters the field can hold.
    std::snprintf(out->reason, sizeof out->reason, "%s", reason);
}

// Needs a full ROM_LISA_SIZE buffer, which rom_identify has checked. The last 16-bit word serves
// both as the identity, such as "3f7b", and as the value that makes the checksum come out at zero.
void identify_lisa(const uint8_t *data, rom_info_t *out)
{
    out->kind = ROM_KIND_LISA;
    uint16_t last = be16(data + ROM_LISA_SIZE - 2);
    std::snprintf(out->id, sizeof out->id, "%04x", last);
    uint16_t s = 0;
    // The bound leaves out the last word: the loop ends with off = 16380, and the word at 16382 is
    // the stored checksum added afterwards.
    for (size_t off = 0; off + 2 < ROM_LISA_SIZE; off += 2) {
        s = (uint16_t)(s + be16(data + off));
        // Rotates the running sum left by one bit after each word, carrying bit 15 round to bit 0.
        // This makes the result depend on the position of a word, not just its value. After the
        // signature words 0x0000 and 0x0480 the sum is 0x0900; a sum of 0x8001 would become
        // 0x0003.
        s = (uint16_t)(s << 1 | s >> 15);
    }
    // The cast is needed because the addition is done in int: with last = 0x3f7b a good image
    // leaves s = 0xc085, and their sum 0x10000 is zero only once cut to 16 bits.
    if ((uint16_t)(s + last) == 0)
        out->intact = 1;
    else
        set_reason(out, "checksum does not verify (check the chip pair)");
}

// The PowerPC checksum (the 64-bit sum of the image's big-endian 64-bit
// words outside ConfigInfo) and, when lanes is given, the 32-bit byte sums
// of each of the eight byte lanes outside ConfigInfo.
uint64_t ppc_sum(const uint8_t *data, size_t config, uint32_t *lanes)
{
    uint64_t sum = 0;
    // The fixed upper bound means the caller must hold a full 4 MB image; rom_identify calls
    // identify_ppc for that size alone.
    for (size_t off = 0; off < PPC_SIZE; off += 8) {
        // ConfigInfo holds the stored sums, so it cannot be part of them. As config is a multiple
        // of 8, this skips exactly five whole 8-byte steps and never part of one.
        if (off >= config && off < config + PPC_CONFIG_SIZE)
            continue;
        sum += be64(data + off);
        // Adds onto what the array already holds, so the caller must pass it zeroed. Lane k takes
        // the bytes whose offset is k modulo 8. At most 524288 bytes of value 255 fall in a lane,
        // about 134 million, so a 32-bit sum cannot overflow.
        if (lanes)
            for (int k = 0; k < 8; k++)
                lanes[k] += data[off + k];
    }
    return sum;
}

void identify_ppc(const uint8_t *data, const rom_known_t *known, rom_info_t *out)
{
    out->kind = ROM_KIND_PPC;
    // This word does double duty: it is the stored checksum of the 68K section and the first half
    // of the identity.
    uint32_t first = be32(data);
    uint32_t e = be32(data + PPC_CONFIG_POINTER);
    // The offset comes from the image itself, so it is tested before anything is read through it.
    // A misaligned or too large value leaves an identity of the first word alone, with no dash
    // part, and intact stays 0.
    if (e % 8 != 0 || e >= PPC_CONFIG_LIMIT) {
        std::snprintf(out->id, sizeof out->id, "%08x", first);
        set_reason(out, "no ConfigInfo");
        return;
    }
    size_t config = PPC_CONFIG_BASE + e;
    // The 64-bit checksum follows the eight 4-byte lane sums, hence offset 32.
    uint64_t stored = be64(data + config + 32);
    // At most 8 + 1 + 16 = 25 characters, which fits the 32-byte id. It is formed before any
    // verification, so a damaged image can still be matched to its row as long as these two stored
    // values are unharmed.
    std::snprintf(out->id, sizeof out->id, "%08x-%016llx", first, (unsigned long long)stored);

    bool m68k_ok = sum_words(data, 4, PPC_68K_END) == first;
    // For a flagged row the verdict rests on the 68K section alone, and the PowerPC sum is not
    // even computed.
    if (known && (known->flags & ROM_FLAG_PPC_UNCHECKED)) {
        if (m68k_ok)
            out->intact = 1;
        else
            set_reason(out, "68k section does not verify");
        return;
    }
    // No lanes are asked for here; the byte sums are worth their cost only when a failure has to
    // be explained.
    bool ppc_ok = ppc_sum(data, config, nullptr) == stored;
    if (m68k_ok && ppc_ok) {
        out->intact = 1;
        return;
    }
    // A bad 68K section is reported first and alone, even when the PowerPC sum is wrong too.
    if (!m68k_ok) {
        set_reason(out, "68k section does not verify");
        return;
    }
    // Reached only when the 68K section is good and the PowerPC sum is not. The image is summed
    // again, this time by byte lane, to tell which lanes disagree with the sums stored in
    // ConfigInfo. The array starts at zero because ppc_sum adds to it.
    uint32_t lanes[8] = {};
    ppc_sum(data, config, lanes);
    // The worst case, all eight lanes, is "0, 1, 2, 3, 4, 5, 6, 7": 22 characters and the
    // terminator. Nothing is cut, so used stays below the buffer size and the remaining-space
    // subtraction below cannot wrap.
    char failing[25] = "";
    size_t used = 0;
    for (int k = 0; k < 8; k++) {
        if (lanes[k] == be32(data + config + 4 * k))
            continue;
        // used is both the write position and the test for a separator. If lanes 2 and 5 fail, the
        // first pass writes "2" and the next ", 5", giving "2, 5" with used = 4.
        int n = std::snprintf(failing + used, sizeof failing - used, "%s%d", used ? ", " : "", k);
        if (n > 0)
            used += (size_t)n;
    }
    // The 64-bit sum follows entirely from the eight lane sums. If every lane matches and the sum
    // does not, the stored checksum disagrees with the stored lane sums, and there is no lane to
    // name.
    if (used)
        std::snprintf(out->reason, sizeof out->reason,
                      "PowerPC section does not verify (byte lanes %s)", failing);
    else
        set_reason(out, "PowerPC section does not verify");
}

// Also the fallback for an image that is neither a Lisa nor a 4 MB one, so the kind alone does not
// show that the data is a ROM; intact is what tells.
void identify_68k(const uint8_t *data, size_t size, const rom_known_t *known, rom_info_t *out)
{
    out->kind = ROM_KIND_MAC68K;
    uint32_t first = be32(data);
    std::snprintf(out->id, sizeof out->id, "%08x", first);
    size_t span = size;
    // A span is used only when it is shorter than the image, so the sum cannot run past the
    // buffer. The Macintosh Classic row has a span of 256 KB in a 512 KB image: the words from
    // offset 4 up to 262144 are summed and the upper half is ignored.
    if (known && known->checksum_span > 0 && known->checksum_span < size)
        span = (size_t)known->checksum_span;
    if (sum_words(data, 4, span) == first)
        out->intact = 1;
    else
        set_reason(out, "checksum does not verify");
}

// Identity and size must both match. An image whose identity is known but whose length differs
// gives null here; rom_known_other_size covers that case.
const rom_known_t *find_known(const char *id, uint64_t size)
{
    for (const rom_known_t &row : known_roms)
        if (row.size == size && std::strcmp(row.id, id) == 0)
            return &row;
    return nullptr;
}

}  // namespace

void rom_identify(const uint8_t *data, size_t size, const rom_known_t *known, rom_info_t *out)
{
    if (!out)
        return;
    *out = {};
    // Eight bytes are enough for the leading checksum word and some data after it, and an even
    // size is required because the checksums add 16-bit words. A rejected image keeps kind
    // ROM_KIND_NONE and an empty id, which rom_lookup_known tests for.
    if (!data || size < 8 || size % 2 != 0) {
        set_reason(out, "not a ROM image");
        return;
    }
    static const uint8_t lisa_signature[4] = {0x00, 0x00, 0x04, 0x80};
    // Size and signature must both fit: a 16 KB image that starts differently goes on to the 68K
    // check. The exact size tests also justify the fixed offsets used by identify_lisa and
    // identify_ppc, which take no size of their own.
    if (size == ROM_LISA_SIZE && std::memcmp(data, lisa_signature, 4) == 0)
        identify_lisa(data, out);
    else if (size == PPC_SIZE)
        identify_ppc(data, known, out);
    else
        identify_68k(data, size, known, out);
}

// Without a row the checksum of a 68K image spans the whole of it and the PowerPC section is
// checked whatever the table says. The verdict can therefore differ from that of rom_lookup_known.
void rom_identify_image(const uint8_t *data, size_t size, rom_info_t *out)
{
    rom_identify(data, size, nullptr, out);
}

const rom_known_t *rom_lookup_known(const uint8_t *data, size_t size, rom_info_t *out)
{
    rom_info_t local;
    // A caller that wants only the row passes null; the local record then takes the result, as the
    // identity is needed for the search anyway.
    if (!out)
        out = &local;
    // The first pass has to run without a row, since the row is found by the identity this pass
    // forms. That works because the identity does not depend on the row, just the checksum verdict
    // does.
    rom_identify(data, size, nullptr, out);
    if (!out->id[0])
        return nullptr;
    const rom_known_t *row = find_known(out->id, size);
    // The second pass clears out and fills it again under the row's rules. For the Macintosh
    // Classic the first pass sums all 512 KB and finds a49f9914, and the second sums the first 256
    // KB, which decides intact. Rows with neither span nor flags keep the first verdict.
    if (row && (row->checksum_span || row->flags))
        rom_identify(data, size, row, out);
    return row;
}

// Accepts null, so the result of rom_lookup_known can be passed straight in. A recognised ROM may
// still give false: the PowerBook 100 row has no model list.
bool rom_known_has_models(const rom_known_t *row)
{
    return row && row->models && row->models[0];
}

size_t rom_known_count(void)
{
    // Taken from the array itself, so a row added to the table is counted without a change here.
    // Unlike the monitor table, this one has no closing null row.
    return sizeof known_roms / sizeof known_roms[0];
}

const rom_known_t *rom_known_at(size_t index)
{
    return index < rom_known_count() ? &known_roms[index] : nullptr;
}

// Works for a cut 68K image because its identity is its first four bytes. A Macintosh Plus ROM cut
// to 64 KB still reads "4d1eeae1"; find_known rejects it for its size, and this finds the 128 KB
// row.
const rom_known_t *rom_known_other_size(const char *id, uint64_t size)
{
    // An image that rom_identify rejected has an empty id and stops here.
    if (!id || !*id)
        return nullptr;
    for (const rom_known_t &row : known_roms)
        if (row.size != size && std::strcmp(row.id, id) == 0)
            return &row;
    return nullptr;
}

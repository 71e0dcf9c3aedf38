// Media bays and media preparation: placement at create, the bay operations
// and the media-state document, images picked from archives (made by
// Python's zipfile and gzip), archives of plain files unpacked into the
// AppleShare folder, CUE sheets, and insertion into a running machine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/codec/archive.h"
#include "core/codec/checksum.h"
#include "core/files/copy_temps.h"
#include "core/media.h"
#include "core/storage/applesingle.h"
#include "core/storage/image.h"
#include "host/core/autodetect.h"
#include "host/core/media_bays.h"
#include "host/core/media_prep.h"
#include "host_core_fixture.h"
#include "support/fault_at.h"
#include "support/stop_dead.h"

namespace {

using hostcoretest::BootedCore;
using hostcoretest::Instance;

// A bare HFS volume header of size bytes (zeros but the signature).
std::vector<uint8_t> hfs_bytes(size_t size)
{
    std::vector<uint8_t> b(size, 0);
    b[1024] = 'B';
    b[1025] = 'D';
    return b;
}

std::string state(Instance &i)
{
    int n = core_media_state_json(&i.inst, nullptr, 0);
    std::vector<char> buf(n + 1);
    core_media_state_json(&i.inst, buf.data(), buf.size());
    return buf.data();
}

// Runs a Python snippet that builds an archive with the standard library.
bool python(const std::string &code)
{
    std::string out;
    int rc = tqtest::run("python3 -c \"" + code + "\"", &out);
    if (rc != 0)
        ADD_FAILURE() << out;
    return rc == 0;
}

TEST(MediaBays, FreshStateAndDocument)
{
    Instance i;
    core_bays_init(&i.inst, nullptr);
    EXPECT_EQ(state(i),
              "{\"bays\":[{\"bay\":\"fdd0\",\"path\":\"\",\"mounted\":false,\"read_only\":false,"
              "\"led\":false,\"kind\":\"floppy\"},{\"bay\":\"fdd1\",\"path\":\"\",\"mounted\":"
              "false,\"read_only\":false,\"led\":false,\"kind\":\"floppy\"},{\"bay\":\"hdd0\","
              "\"path\":\"\",\"mounted\":false,\"read_only\":false,\"led\":false,\"kind\":"
              "\"hdd\"},{\"bay\":\"hdd1\",\"path\":\"\",\"mounted\":false,\"read_only\":false,"
              "\"led\":false,\"kind\":\"hdd\"},{\"bay\":\"cd0\",\"path\":\"\",\"mounted\":false,"
              "\"read_only\":false,\"led\":false,\"kind\":\"cdrom\"}]}");
    EXPECT_EQ(core_mount(&i.inst, "hdd1", "/x/a\"b\tc.img", 1), 0) << "waits for start";
    EXPECT_NE(state(i).find("{\"bay\":\"hdd1\",\"path\":\"/x/a\\\"b\\tc.img\",\"mounted\":true,"
                            "\"read_only\":true"),
              std::string::npos);
    char cut[12];
    EXPECT_EQ(core_media_state_json(&i.inst, cut, sizeof cut), (int)state(i).size());
    EXPECT_STREQ(cut, "{\"bays\":[{\"");

    bay_info_t info[8];
    EXPECT_EQ(core_bay_list(&i.inst, info, 8), 5);
    EXPECT_STREQ(info[3].bay_id, "hdd1");
    EXPECT_STREQ(info[3].path, "/x/a\"b\tc.img");
    EXPECT_EQ(info[3].mounted, 1);
    EXPECT_EQ(info[3].media_kind, CORE_MEDIA_SCSI_HDD);
    EXPECT_EQ(core_bay_list(&i.inst, info, 2), 2);
    EXPECT_EQ(core_bay_list(&i.inst, info, 0), -1);

    EXPECT_EQ(core_write_protect(&i.inst, "fdd0", 5), 0);
    EXPECT_EQ(core_write_protect(&i.inst, "zip0", 1), -1);
    EXPECT_EQ(core_eject(&i.inst, "hdd1"), 0);
    EXPECT_NE(state(i).find("{\"bay\":\"hdd1\",\"path\":\"\",\"mounted\":false"),
              std::string::npos);
    EXPECT_EQ(core_mount(&i.inst, "hdd0", "", 0), -1);

    Instance lisa(0);
    core_bays_init(&lisa.inst, nullptr);
    EXPECT_EQ(core_mount(&lisa.inst, "cd0", "/a.iso", 0), -1);
    EXPECT_EQ(lisa.inst.last_error, "Unknown media bay: cd0");
}

TEST(MediaBays, PlacementAtCreate)
{
    tqtest::TempDir dir;
    auto file = [&](const char *name, size_t size) {
        std::string p = dir.file(name);
        EXPECT_TRUE(tqtest::write_file(p, std::vector<uint8_t>(size, 1)));
        return p;
    };
    struct Case {
        const char *name;
        size_t size;
        const char *bay;
    } cases[] = {
        {"a.toast", 10, "cd0"},      {"b.img", 819200, "fdd0"},    {"c.img", 20 << 20, "hdd0"},
        {"d.bin", 2352 * 17, "cd0"}, {"e.bin", 2352 * 16, "hdd0"}, {"f.moof", 10, "fdd0"},
        {"g.hfv", 10, "hdd0"},
    };
    for (const Case &c : cases) {
        Instance i;
        i.inst.content_path = file(c.name, c.size);
        core_bays_init(&i.inst, nullptr);
        bay_state_t *b = core_bay_find(&i.inst, c.bay);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->path, i.inst.content_path) << c.name;
        EXPECT_TRUE(b->mounted) << c.name;
    }

    // The media document wins over the content path; unknown keys are ignored.
    Instance j;
    j.inst.content_path = dir.file("a.toast");
    core_bays_init(&j.inst, "{\"hdd0\":\"/disk.img\",\"zip9\":\"/x\"}");
    EXPECT_EQ(core_bay_find(&j.inst, "hdd0")->path, "/disk.img");
    EXPECT_FALSE(core_bay_find(&j.inst, "cd0")->mounted);

    // A system disk already mounted changes nothing; a floppy system disk
    // pushes the floppy there to fdd1.
    std::string sys = file("System.dsk", 819200), game = file("Game.dsk", 819200);
    Instance k;
    k.set("system_disk", sys.c_str());
    core_bays_init(&k.inst, ("{\"fdd0\":\"" + sys + "\"}").c_str());
    EXPECT_TRUE(core_bay_find(&k.inst, "fdd1")->path.empty());
    Instance m;
    m.inst.system_dir = dir.path();
    m.set("system_disk", "System.dsk");  // found in the system folder
    core_bays_init(&m.inst, ("{\"fdd0\":\"" + game + "\"}").c_str());
    EXPECT_EQ(core_bay_find(&m.inst, "fdd0")->path, sys);
    EXPECT_EQ(core_bay_find(&m.inst, "fdd1")->path, game);
    EXPECT_TRUE(core_bay_find(&m.inst, "fdd1")->mounted);
}

TEST(MediaPrep, ImagesPickedFromArchivesByScore)
{
    tqtest::TempDir dir;
    std::vector<uint8_t> floppy = hfs_bytes(819200);
    ASSERT_TRUE(tqtest::write_file(dir.file("floppy.raw"), floppy));
    std::string f = dir.file("floppy.raw"), z = dir.file("set.zip"), p = dir.file("patch.zip");
    ASSERT_TRUE(python("import zipfile; z=zipfile.ZipFile('" + z +
                       "','w',zipfile.ZIP_DEFLATED); z.write('" + f +
                       "','Utilities.dsk'); z.write('" + f + "','System Disk.dsk'); z.write('" + f +
                       "','__MACOSX/System Boot.dsk'); z.write('" + f +
                       "','a/b/c/d/Deep System.dsk'); z.writestr('readme.txt','hi'); z.close()"));
    ASSERT_TRUE(python("import zipfile; z=zipfile.ZipFile('" + p + "','w'); z.write('" + f +
                       "','Patch.img'); z.write('" + f + "','Game.img'); z.close()"));
    archive_pick_t pick;
    ASSERT_EQ(archive_pick_image(z.c_str(), &pick), 0);
    EXPECT_EQ(std::string(pick.path), z + "/System Disk.dsk");
    EXPECT_EQ(pick.kind, MEDIA_KIND_FLOPPY);
    EXPECT_EQ(std::string(pick.second_path), z + "/Utilities.dsk");
    ASSERT_EQ(archive_pick_image(p.c_str(), &pick), 0);
    EXPECT_EQ(std::string(pick.path), p + "/Game.img");

    // An archive inside an archive is searched.
    std::string outer = dir.file("outer.zip");
    ASSERT_TRUE(python("import zipfile; z=zipfile.ZipFile('" + outer + "','w'); z.write('" + p +
                       "','inner.zip'); z.close()"));
    bool extracted = true;
    int kind = 0;
    std::string second = "x";
    EXPECT_EQ(media_prepare(nullptr, outer.c_str(), &extracted, &kind, &second),
              outer + "/inner.zip/Game.img");
    EXPECT_FALSE(extracted);
    EXPECT_EQ(kind, MEDIA_KIND_FLOPPY);
    EXPECT_EQ(second, outer + "/inner.zip/Patch.img");
    std::string gz = dir.file("game.dsk.gz"), out;
    ASSERT_TRUE(python("import gzip,shutil; shutil.copyfileobj(open('" + f +
                       "','rb'), gzip.GzipFile('game.dsk','wb',9,open('" + gz + "','wb')))"));
    // A gzipped disk image is the disk itself to the shell file layer (its
    // volume, not a member named after it): it is inserted as it is.
    EXPECT_EQ(media_prepare(nullptr, gz.c_str(), nullptr, &kind, nullptr), gz);

    // Anything else is passed through unchanged.
    EXPECT_EQ(media_prepare(nullptr, f.c_str(), &extracted, &kind, nullptr), f);
    EXPECT_EQ(kind, MEDIA_KIND_NONE);
}

TEST(MediaPrep, PlainArchiveUnpacksIntoTheShareFolder)
{
    tqtest::TempDir dir;
    std::string z = dir.file("docs.zip");
    ASSERT_TRUE(python("import zipfile; z=zipfile.ZipFile('" + z +
                       "','w',zipfile.ZIP_DEFLATED); z.writestr('Docs/Read Me','hello'); "
                       "z.writestr('../evil','x'); z.writestr('notes.txt','n'*5000); z.close()"));
    Instance i;
    i.inst.share_dir = dir.file("share/appleshare");
    std::vector<std::string> messages;
    i.inst.callbacks.user = &messages;
    i.inst.callbacks.message = [](void *user, int level, const char *tag, const char *text) {
        static_cast<std::vector<std::string> *>(user)->push_back(std::to_string(level) + " " + tag +
                                                                 " " + text);
    };
    core_bays_init(&i.inst, ("{\"hdd1\":\"" + z + "\"}").c_str());
    bool appletalk = false;
    std::vector<media_insert_t> list = core_media_prepare_all(&i.inst, &appletalk);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(appletalk);
    EXPECT_FALSE(core_bay_find(&i.inst, "hdd1")->mounted);
    EXPECT_EQ(tqtest::read_file(i.inst.share_dir + "/Docs/Read Me"),
              std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(tqtest::read_file(i.inst.share_dir + "/notes.txt").size(), 5000u);
    EXPECT_FALSE(tqtest::have(dir.file("share/evil")));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "1 tq_mac68k Extracted archive into AppleShare folder: " + z);
}

// The process's peak resident memory since the last reset, in bytes; 0
// where the system does not say.
uint64_t peak_resident()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

bool reset_peak_resident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

void put_be(std::vector<uint8_t> &b, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// A classic StuffIt archive of one member, name (its type TEXT, its creator
// ttxt): its resource fork as stored holds it (in run-length code where
// rle; rsrc_length bytes once decoded, of CRC rsrc_crc), its data fork
// stored.
std::vector<uint8_t> sit_member(const std::string &name, const std::vector<uint8_t> &stored,
                                bool rle, uint32_t rsrc_length, uint16_t rsrc_crc,
                                const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> b(22 + 112, 0);
    std::memcpy(&b[0], "SIT!", 4);
    put_be(b, 4, 1, 2);
    std::memcpy(&b[10], "rLau", 4);
    b[14] = 1;
    uint8_t *h = &b[22];
    h[0] = rle ? 1 : 0;  // the data fork stored
    h[2] = uint8_t(name.size());
    std::memcpy(h + 3, name.data(), name.size());
    put_be(b, 22 + 66, 0x54455854, 4);
    put_be(b, 22 + 70, 0x74747874, 4);
    put_be(b, 22 + 84, rsrc_length, 4);
    put_be(b, 22 + 88, uint32_t(data.size()), 4);
    put_be(b, 22 + 92, uint32_t(stored.size()), 4);
    put_be(b, 22 + 96, uint32_t(data.size()), 4);
    put_be(b, 22 + 100, rsrc_crc, 2);
    put_be(b, 22 + 102, crc16_arc_update(0, data.data(), data.size()), 2);
    put_be(b, 22 + 110, crc16_arc_update(0, &b[22], 110), 2);
    b.insert(b.end(), stored.begin(), stored.end());
    b.insert(b.end(), data.begin(), data.end());
    put_be(b, 6, uint32_t(b.size()), 4);
    return b;
}

// One whose member has a resource fork of about 97 MiB of zeros in
// run-length code, and a short data fork.
std::vector<uint8_t> rsrc_bomb(uint32_t *rsrc_length)
{
    std::vector<uint8_t> runs = {0x00};
    for (int k = 0; k < 400000; k++)
        runs.insert(runs.end(), {0x90, 0xFF});  // 254 more of the last byte
    *rsrc_length = 1 + 254u * 400000;
    // (The CRC of zeros is 0.)
    return sit_member("Bomb", runs, true, *rsrc_length, 0, {'d', 'a', 't', 'a'});
}

// One whose member's forks are both stored.
std::vector<uint8_t> sit_pair(const std::string &name, const std::vector<uint8_t> &rsrc,
                              const std::vector<uint8_t> &data)
{
    return sit_member(name, rsrc, false, uint32_t(rsrc.size()),
                      crc16_arc_update(0, rsrc.data(), rsrc.size()), data);
}

// What the host unpacks out of a user's archive is no more open than the
// archive, nor than the mode the archive records for each member: a
// private zip gives private files, an ordinary one keeps a 0700 folder.
TEST(MediaPrep, UnpackedMembersAreNoMoreOpenThanTheArchive)
{
    tqtest::TempDir dir;
    std::string src = dir.file("src"), zip = dir.file("k.zip"), out;
    mode_t old_mask = umask(022);
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((src + "/pdir").c_str(), 0700), 0);
    ASSERT_TRUE(tqtest::write_file(src + "/open", {'o'}));
    ASSERT_TRUE(tqtest::write_file(src + "/pdir/f", {'f'}));
    ASSERT_EQ(chmod((src + "/pdir/f").c_str(), 0600), 0);
    std::string said;
    if (tqtest::run("command -v zip >/dev/null", &said) != 0)
        GTEST_SKIP() << "zip is not installed";
    ASSERT_EQ(tqtest::run("cd '" + src + "' && zip -qr '" + zip + "' open pdir", &said), 0);
    auto bits = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    const struct {
        mode_t archive, open, pdir, f;
    } cases[] = {{0644, 0644, 0700, 0600}, {0600, 0600, 0700, 0600}, {0640, 0640, 0700, 0600}};
    for (const auto &c : cases) {
        out = dir.file("out" + std::to_string(c.archive));
        ASSERT_EQ(chmod(zip.c_str(), c.archive), 0);
        ASSERT_EQ(archive_extract_to(zip.c_str(), out.c_str()), 0);
        EXPECT_EQ(bits(out + "/open"), c.open) << std::oct << c.archive;
        EXPECT_EQ(bits(out + "/pdir"), c.pdir) << std::oct << c.archive;
        EXPECT_EQ(bits(out + "/pdir/f"), c.f) << std::oct << c.archive;
    }
    umask(old_mask);
}

// A member whose data fails to decode leaves what stood at its name and at
// its side file's, both whole, and nothing of its own beside them; the
// other members are unpacked, and the unpacking fails, naming the member.
TEST(MediaPrep, AMemberThatFailsToDecodeLeavesWhatStoodAtBothItsNames)
{
    tqtest::TempDir dir;
    std::string src = dir.file("src"), zip = dir.file("k.zip"), out = dir.file("out"), said;
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(src + "/good.txt", {'g'}));
    std::string notes;
    for (int i = 0; notes.size() < 200000; i++)
        notes += "line " + std::to_string(i * 7919 % 100003) + "\n";
    ASSERT_TRUE(
        tqtest::write_file(src + "/notes.txt", std::vector<uint8_t>(notes.begin(), notes.end())));
    if (tqtest::run("command -v zip >/dev/null", &said) != 0)
        GTEST_SKIP() << "zip is not installed";
    ASSERT_EQ(tqtest::run("cd '" + src + "' && zip -q '" + zip + "' good.txt notes.txt", &said), 0);
    // The middle of the notes' compressed data made garbage.
    std::vector<uint8_t> bytes = tqtest::read_file(zip);
    ASSERT_GT(bytes.size(), 4096u);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; i++)
        bytes[i] = 0xFF;
    ASSERT_TRUE(tqtest::write_file(zip, bytes));
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'},
                               side = {'s', 'i', 'd', 'e'};
    ASSERT_TRUE(tqtest::write_file(out + "/notes.txt", earlier));
    ASSERT_TRUE(tqtest::write_file(out + "/._notes.txt", side));
    std::string why;
    EXPECT_EQ(archive_extract_to(zip.c_str(), out.c_str(), &why), -1);
    EXPECT_EQ(why,
              "'notes.txt': its data could not be written: it does not decode as the archive says");
    EXPECT_EQ(tqtest::read_file(out + "/good.txt"), std::vector<uint8_t>{'g'});
    EXPECT_EQ(tqtest::read_file(out + "/notes.txt"), earlier);
    EXPECT_EQ(tqtest::read_file(out + "/._notes.txt"), side);
    EXPECT_EQ(tqtest::names_in(out),
              (std::vector<std::string>{"._notes.txt", "good.txt", "notes.txt"}));
    // Given as a medium, the archive's unpacking says so, naming the member.
    Instance i;
    i.inst.share_dir = out;
    std::vector<std::string> messages;
    i.inst.callbacks.user = &messages;
    i.inst.callbacks.message = [](void *user, int level, const char *, const char *text) {
        static_cast<std::vector<std::string> *>(user)->push_back(std::to_string(level) + " " +
                                                                 text);
    };
    bool extracted = true;
    media_prepare(&i.inst, zip.c_str(), &extracted, nullptr, nullptr);
    EXPECT_FALSE(extracted);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("2 Failed to extract archive into AppleShare folder: " + zip +
                                    ": 'notes.txt': ",
                                0),
              0u)
        << messages[0];
    EXPECT_EQ(tqtest::read_file(out + "/notes.txt"), earlier);
}

// What a folder holds, name by name: a link and what it says, or a file's
// bits and bytes (a folder's names within it).
std::string holding(const std::string &folder)
{
    std::string all;
    for (const std::string &n : tqtest::names_in(folder)) {
        const std::string path = folder + "/" + n;
        struct stat st;
        char said[256] = "";
        if (lstat(path.c_str(), &st) != 0) {
            all += n + ": gone; ";
        } else if (S_ISLNK(st.st_mode)) {
            const ssize_t k = readlink(path.c_str(), said, sizeof said - 1);
            all += n + " -> " + std::string(said, k > 0 ? size_t(k) : 0) + "; ";
        } else if (S_ISDIR(st.st_mode)) {
            all += n + "/ [" + holding(path) + "]; ";
        } else {
            const std::vector<uint8_t> bytes = tqtest::read_file(path);
            std::snprintf(said, sizeof said, " %04o %zu bytes, crc %08x; ",
                          unsigned(st.st_mode & 07777), bytes.size(),
                          unsigned(crc32_update(0, bytes.data(), bytes.size())));
            all += n + said;
        }
    }
    return all;
}

// A member unpacked over an earlier unpacking's pair: its own pair, data
// alone (the earlier side file goes), or its pair over a link that stands
// at one of its names (to a file open to all, or to a set-id one, which
// keeps its bits and bytes; the new files take the member's bits, as an
// unpacking into an empty folder gives them). Each host file call from the first temporary
// to the folder's sync failed in turn (a full disk), then the unpacking
// stopped dead at each call, and then the power lost there, the folder
// settled as its next listing or unpacking settles it: the folder holds
// what stood before or the member as an unpacking into an empty folder
// gives it, of one version, and nothing else; an unpacking that left the
// earlier version failed, naming the member. The new names reach the disk
// by the folder's sync, after they are taken.
TEST(MediaPrep, AnUnpackedPairIsOneVersionWhereverItFailsOrStops)
{
    tqtest::TempDir dir;
    const std::string old_sit = dir.file("old.sit"), new_sit = dir.file("new.sit"),
                      new_tar = dir.file("new.tar"), out = dir.file("out"),
                      fresh_out = dir.file("fresh"), targets = dir.file("targets");
    std::vector<uint8_t> fresh(300000);
    for (size_t i = 0; i < fresh.size(); i++)
        fresh[i] = uint8_t(i * 131 + 7);
    ASSERT_TRUE(tqtest::write_file(old_sit, sit_pair("Doc", {'o', 'l', 'd'}, {'o', 'l', 'd'})));
    ASSERT_TRUE(
        tqtest::write_file(new_sit, sit_pair("Doc", std::vector<uint8_t>(5000, 'r'), fresh)));
    std::string said;
    ASSERT_EQ(mkdir(dir.file("src").c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(dir.file("src/Doc"), fresh));
    ASSERT_EQ(tqtest::run("tar --owner=0 --group=0 -cf '" + new_tar + "' -C '" + dir.file("src") +
                              "' Doc",
                          &said),
              0)
        << said;
    ASSERT_EQ(mkdir(targets.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(targets + "/open", {'o', 'p', 'e', 'n'}));
    ASSERT_TRUE(tqtest::write_file(targets + "/setid", {'s', 'e', 't'}));
    ASSERT_EQ(chmod((targets + "/open").c_str(), 0666), 0);
    ASSERT_EQ(chmod((targets + "/setid").c_str(), 04755), 0);
    // (A link set aside is no temporary a settle can prove its run made,
    // and stays under its reserved name: the stops are not run over one.)
    const struct {
        const char *what;
        const std::string &archive;
        const char *link, *to;  // a link laid at that name, to that target
        bool stops;
    } rows[] = {{"a pair over a pair", new_sit, nullptr, nullptr, true},
                {"a member without a side file over a pair", new_tar, nullptr, nullptr, true},
                {"a pair over a link at its data's name", new_sit, "Doc", "open", true},
                {"a pair over a link at its side file's name", new_sit, "._Doc", "setid", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        auto lay = [&]() {
            tqtest::run("rm -rf '" + out + "'", &said);
            if (archive_extract_to(old_sit.c_str(), out.c_str()) != 0)
                return false;
            const std::string at = out + "/" + (row.link ? row.link : "");
            return !row.link || (unlink(at.c_str()) == 0 &&
                                 symlink((targets + "/" + row.to).c_str(), at.c_str()) == 0);
        };
        const std::string kept = holding(targets);
        tqtest::run("rm -rf '" + fresh_out + "'", &said);
        ASSERT_EQ(archive_extract_to(row.archive.c_str(), fresh_out.c_str()), 0);
        const std::string now = holding(fresh_out);
        ASSERT_TRUE(lay());
        const std::string before = holding(out);
        // Which version the folder holds: "before", "now", or what it holds.
        auto holds = [&]() -> std::string {
            const std::string all = holding(out);
            if (holding(targets) != kept)
                return "the links' files changed: " + holding(targets);
            return all == before ? "before" : all == now ? "now" : all;
        };
        ASSERT_EQ(archive_extract_to(row.archive.c_str(), out.c_str()), 0);
        EXPECT_EQ(holds(), "now") << "now: " << now;
        ASSERT_TRUE(lay());
        int calls = 0;
        {
            tqtest::FaultAt count(0);
            ASSERT_EQ(archive_extract_to(row.archive.c_str(), out.c_str()), 0);
            calls = tqtest::FaultAt::count();
        }
        ASSERT_GT(calls, 4);
        for (int n = 1; n <= calls; n++) {
            SCOPED_TRACE("call " + std::to_string(n));
            ASSERT_TRUE(lay());
            std::string why;
            int rc;
            {
                tqtest::FaultAt fail(n, ENOSPC);
                rc = archive_extract_to(row.archive.c_str(), out.c_str(), &why);
            }
            const std::string found = holds();
            EXPECT_TRUE(found == "before" || found == "now") << found << " (" << why << ")";
            if (found != "now" || rc != 0) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(why.rfind("'Doc': ", 0), 0u) << why;
            }
        }
        for (bool power : {false, true}) {
            if (!row.stops)
                break;
            int stops = 0;
            for (int n = 1;; n++) {
                SCOPED_TRACE((power ? "power lost at call " : "stopped at call ") +
                             std::to_string(n));
                ASSERT_TRUE(lay());
                const tqtest::StopDead run = tqtest::stop_dead_at(
                    n,
                    [&] {
                        tqtest::stop_dead_arm();
                        return archive_extract_to(row.archive.c_str(), out.c_str()) == 0 ? 0 : 1;
                    },
                    power ? out : "");
                if (!run.stopped) {
                    EXPECT_EQ(run.status, 0);
                    break;
                }
                stops++;
                EXPECT_EQ(tqtest::in_fresh_process([&] {
                              copy_temps_settle_path(out.c_str());
                              return 0;
                          }),
                          0);
                const std::string found = holds();
                EXPECT_TRUE(found == "before" || found == "now") << found;
            }
            EXPECT_GT(stops, 4);
        }
        // (Names a power loss here keeps whatever is synced.)
        ASSERT_TRUE(lay());
        std::vector<std::string> seen;
        {
            tqtest::PowerLoss power(out);
            ASSERT_EQ(archive_extract_to(row.archive.c_str(), out.c_str()), 0);
            seen = power.calls();
        }
        int last_rename = -1, folder_synced = -1;
        for (int i = 0; i < int(seen.size()); i++) {
            if (seen[i].rfind("rename ", 0) == 0)
                last_rename = i;
            if (seen[i] == "fsync out")
                folder_synced = i;
        }
        std::string all;
        for (const std::string &c : seen)
            all += c + "; ";
        EXPECT_GT(last_rename, 0) << all;
        EXPECT_GT(folder_synced, last_rename) << all;
    }
}

// A member with no side file, unpacked where the user's own link stands at
// its name, is written through the link as any output is: the name stays
// the link, and the file it leads to holds the member.
TEST(MediaPrep, ALoneMemberIsWrittenThroughTheUsersLink)
{
    tqtest::TempDir dir;
    const std::string zip = dir.file("notes.zip"), targets = dir.file("targets");
    ASSERT_TRUE(python("import zipfile; z=zipfile.ZipFile('" + zip +
                       "','w'); z.writestr('notes.txt','the member'); z.close()"));
    ASSERT_EQ(mkdir(targets.c_str(), 0755), 0);
    const std::vector<uint8_t> member = {'t', 'h', 'e', ' ', 'm', 'e', 'm', 'b', 'e', 'r'};
    for (const std::string &to : {targets + "/real.txt", std::string("../targets/real.txt")}) {
        SCOPED_TRACE(to);
        const std::string out = dir.file("out"), at = out + "/notes.txt";
        std::string said;
        tqtest::run("rm -rf '" + out + "'", &said);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_TRUE(tqtest::write_file(targets + "/real.txt", {'o', 'l', 'd'}));
        ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0);
        ASSERT_EQ(archive_extract_to(zip.c_str(), out.c_str(), &said), 0) << said;
        char text[256] = "";
        const ssize_t n = readlink(at.c_str(), text, sizeof text - 1);
        EXPECT_EQ(std::string(text, n > 0 ? size_t(n) : 0), to) << "the name is still the link";
        EXPECT_EQ(tqtest::read_file(targets + "/real.txt"), member);
        EXPECT_EQ(tqtest::names_in(out), std::vector<std::string>{"notes.txt"});
        EXPECT_EQ(tqtest::names_in(targets), std::vector<std::string>{"real.txt"});
    }
}

// A member's resource fork goes into its AppleDouble side file piece by
// piece, as its data fork does, not decoded whole and copied again.
TEST(MediaPrep, AResourceForkStreamsIntoTheSideFile)
{
    tqtest::TempDir dir;
    uint32_t length = 0;
    std::string sit = dir.file("bomb.sit");
    ASSERT_TRUE(tqtest::write_file(sit, rsrc_bomb(&length)));
    if (!reset_peak_resident() || peak_resident() == 0)
        GTEST_SKIP() << "the peak resident memory cannot be measured here";
    uint64_t before = peak_resident();
    ASSERT_EQ(archive_extract_to(sit.c_str(), dir.file("out").c_str()), 0);
    uint64_t grown = peak_resident() - before;
    EXPECT_LT(grown, uint64_t(64) << 20) << "peak grew by " << (grown >> 20) << " MiB";
    EXPECT_EQ(tqtest::read_file(dir.file("out/Bomb")), std::vector<uint8_t>({'d', 'a', 't', 'a'}));

    std::ifstream side(dir.file("out/._Bomb"), std::ios::binary);
    std::vector<uint8_t> head(82);
    ASSERT_TRUE(side.read(reinterpret_cast<char *>(head.data()), 82));
    auto be32 = [&](size_t at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 |
               uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    EXPECT_EQ(be32(0), APPLEDOUBLE_MAGIC);
    EXPECT_EQ(head[25], 2);  // entries: the Finder information, then the fork
    EXPECT_EQ(be32(26), APPLESINGLE_ID_FINDER_INFO);
    EXPECT_EQ(be32(38), APPLESINGLE_ID_RESOURCE_FORK);
    EXPECT_EQ(be32(42), 82u);
    EXPECT_EQ(be32(46), length);
    EXPECT_EQ(std::vector<uint8_t>(head.begin() + 50, head.begin() + 58),
              std::vector<uint8_t>({'T', 'E', 'X', 'T', 't', 't', 'x', 't'}));
    side.seekg(0, std::ios::end);
    EXPECT_EQ(uint64_t(side.tellg()), 82 + uint64_t(length));
}

TEST(MediaPrep, SniffKindsCueSheetsAndHardDiskBaysThatHoldCds)
{
    tqtest::TempDir dir;
    std::vector<uint8_t> dc = std::vector<uint8_t>(2048, 0);
    dc[66] = 0x0C;  // 819200 data bytes
    dc[82] = 1;
    ASSERT_TRUE(tqtest::write_file(dir.file("a.image"), dc));
    dc[65] = 0x40;  // above 1.44 MB
    ASSERT_TRUE(tqtest::write_file(dir.file("b.image"), dc));
    std::vector<uint8_t> cd(2352 * 17, 0);
    std::memset(&cd[1], 0xFF, 10);
    cd[15] = 1;
    cd[16] = 'E';
    cd[17] = 'R';
    ASSERT_TRUE(tqtest::write_file(dir.file("Game Data.bin"), cd));
    std::vector<uint8_t> sheet;
    std::string text = "REM x\r\n  file \"Game Data.bin\" BINARY\r\nFILE other.bin BINARY\r\n";
    sheet.assign(text.begin(), text.end());
    ASSERT_TRUE(tqtest::write_file(dir.file("game.cue"), sheet));
    ASSERT_TRUE(tqtest::write_file(dir.file("junk.dsk"), std::vector<uint8_t>(4000, 9)));
    struct Case {
        const char *name;
        int kind;
    } cases[] = {
        {"a.image", 1}, {"b.image", 2}, {"Game Data.bin", 3}, {"game.cue", 3}, {"junk.dsk", 0}};
    for (const Case &c : cases) {
        bool sure = false;
        EXPECT_EQ(image_sniff_kind(dir.file(c.name).c_str(), c.name, &sure), c.kind) << c.name;
        EXPECT_EQ(sure, c.kind != 0);
    }
    char bin[MEDIA_PATH_MAX];
    ASSERT_TRUE(cue_resolve_bin(dir.file("game.cue").c_str(), bin));
    EXPECT_EQ(std::string(bin), dir.file("Game Data.bin"));
    EXPECT_FALSE(cue_resolve_bin(dir.file("a.image").c_str(), bin));
    autodetect_result_t r;
    autodetect_probe_file(dir.file("game.cue").c_str(), &r);
    EXPECT_TRUE(r.detected);
    EXPECT_STREQ(r.media_bay, "cd0");

    // A raw CD named .bin in a hard-disk bay moves to cd0.
    Instance i;
    core_bays_init(&i.inst, ("{\"hdd0\":\"" + dir.file("Game Data.bin") + "\"}").c_str());
    std::vector<media_insert_t> list = core_media_prepare_all(&i.inst, nullptr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].bay, "cd0");
    EXPECT_FALSE(core_bay_find(&i.inst, "hdd0")->mounted);
    EXPECT_TRUE(core_bay_find(&i.inst, "cd0")->mounted);

    EXPECT_TRUE(ext_is("A.DSK", "dsk"));
    EXPECT_FALSE(ext_is("dsk", "dsk"));
    EXPECT_FALSE(ext_is("a.", ""));
    EXPECT_EQ(ext_lower("/x.y/Disk.IMG"), "img");
    EXPECT_TRUE(contains_nocase("My System Disk", "SYSTEM"));
    EXPECT_FALSE(contains_nocase("abc", ""));
}

TEST_F(BootedCore, PreparedAtStartAndInsertedAfterBoot)
{
    std::string disk = dir.file("disk.dsk");
    ASSERT_TRUE(tqtest::write_file(disk, hfs_bytes(819200)));
    Instance i;
    i.inst.system_dir = dir.file("system");
    put_rom(i.inst.system_dir);
    std::vector<std::string> messages;
    i.inst.callbacks.user = &messages;
    i.inst.callbacks.message = [](void *user, int level, const char *, const char *text) {
        static_cast<std::vector<std::string> *>(user)->push_back(std::to_string(level) + " " +
                                                                 text);
    };
    core_bays_init(&i.inst, ("{\"fdd0\":\"" + disk + "\",\"hdd1\":\"" + disk + "\"}").c_str());
    std::vector<media_insert_t> list = core_media_prepare_all(&i.inst, nullptr);
    ASSERT_EQ(list.size(), 2u);
    ASSERT_TRUE(boot_instance(&i.inst));
    EXPECT_EQ(system_floppy_state(0), 0);
    core_media_insert_all(&i.inst, list);
    EXPECT_NE(system_floppy_state(0), 0);
    model_bay_t disks[14];
    if (machine_model_disks(system_config()->model, disks, 14) == 1) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "2 Failed to mount hdd1: model plus has 1 HD bay(s)");
        EXPECT_FALSE(core_bay_find(&i.inst, "hdd1")->mounted);
    }
    EXPECT_TRUE(core_bay_find(&i.inst, "fdd0")->mounted);
}

TEST_F(BootedCore, MountIntoTheRunningMachine)
{
    Instance i;
    ASSERT_TRUE(boot_empty(&i));
    std::string disk = dir.file("disk.dsk");
    ASSERT_TRUE(tqtest::write_file(disk, hfs_bytes(819200)));
    EXPECT_EQ(core_mount(&i.inst, "fdd0", disk.c_str(), 1), 0) << i.inst.last_error;
    EXPECT_NE(system_floppy_state(0), 0);

    model_bay_t disks[14];
    int count = machine_model_disks(system_config()->model, disks, 14);
    if (count < 2) {
        EXPECT_EQ(core_mount(&i.inst, "hdd1", disk.c_str(), 0), -1);
        EXPECT_EQ(i.inst.last_error, "model plus has " + std::to_string(count) + " HD bay(s)");
        EXPECT_FALSE(core_bay_find(&i.inst, "hdd1")->mounted);
    }
    model_bay_t cd;
    if (!machine_model_cdroms(system_config()->model, &cd)) {
        EXPECT_EQ(core_mount(&i.inst, "cd0", disk.c_str(), 0), -1);
        EXPECT_EQ(i.inst.last_error, "model plus has no CD-ROM bay");
    } else {
        // A CUE sheet goes in as the data file its first FILE line names.
        std::string cue = dir.file("disc.cue"), text = "FILE \"disk.dsk\" BINARY\n";
        ASSERT_TRUE(tqtest::write_file(cue, std::vector<uint8_t>(text.begin(), text.end())));
        EXPECT_EQ(core_mount(&i.inst, "cd0", cue.c_str(), 0), 0) << i.inst.last_error;
        image_t *image = system_bay_device(system_config(), (int32_t)cd.kind, cd.index);
        ASSERT_NE(image, nullptr);
        EXPECT_STREQ(image_path(image), disk.c_str());
        std::string bad = dir.file("bad.cue");
        ASSERT_TRUE(tqtest::write_file(bad, {'R', 'E', 'M', '\n'}));
        EXPECT_EQ(core_eject(&i.inst, "cd0"), 0);
        EXPECT_EQ(core_mount(&i.inst, "cd0", bad.c_str(), 0), -1);
        EXPECT_EQ(i.inst.last_error, "failed to resolve BIN from CUE sheet: " + bad);
    }

    // Ejecting a hard-disk bay forgets it here and leaves the machine alone;
    // a started instance that does not own the machine is refused.
    EXPECT_EQ(core_eject(&i.inst, "hdd0"), 0);
    EXPECT_EQ(core_eject(&i.inst, "fdd0"), 0);
    Instance other;
    other.inst.started = 1;
    core_bays_init(&other.inst, nullptr);
    EXPECT_EQ(core_mount(&other.inst, "fdd0", disk.c_str(), 0), -1);
    EXPECT_TRUE(core_bay_find(&other.inst, "fdd0")->mounted) << "the bay keeps its new state";

    char message[128];
    EXPECT_EQ(core_media_insert("zip0", disk.c_str(), 0, message, sizeof message), -1);
    EXPECT_STREQ(message, "unknown media bay 'zip0'");
    EXPECT_EQ(core_media_insert("fdd0", "", 0, message, sizeof message), -1);
    EXPECT_STREQ(message, "no active machine or invalid media path");
}

TEST_F(BootedCore, AHardDiskThatCannotBeAttachedSaysWhy)
{
    // Mounted into the running machine's hard-disk bay, files that are no
    // disk the machine can take: the mount failure carries the reason,
    // and the bay stays empty.
    Instance i;
    ASSERT_TRUE(boot_empty(&i));
    model_bay_t disks[14];
    ASSERT_GE(machine_model_disks(system_config()->model, disks, 14), 1) << "hdd0 exists";

    const std::string missing = dir.file("missing.img"), empty = dir.file("empty.img"),
                      text = dir.file("notes.img"), overlay = dir.file("overlay.qcow2");
    ASSERT_TRUE(tqtest::write_file(empty, {}));
    ASSERT_TRUE(tqtest::write_file(text, std::vector<uint8_t>(100, 'x')));
    // A QCOW2 overlay: its header names a backing file.
    std::vector<uint8_t> q(3 * 512, 0);
    std::memcpy(q.data(), "QFI\xFB", 4);
    put_be(q, 4, 2, 4);      // version
    put_be(q, 12, 4096, 4);  // the backing file name's offset
    put_be(q, 20, 9, 4);     // 512-byte clusters
    put_be(q, 28, 4096, 4);  // the disk's size
    put_be(q, 36, 1, 4);     // one L1 entry
    put_be(q, 44, 512, 4);   // in cluster 1
    ASSERT_TRUE(tqtest::write_file(overlay, q));
    struct Case {
        std::string path, error;
    } cases[] = {
        {missing, "cannot open '" + missing + "': " + std::strerror(ENOENT)},
        {empty, "'" + empty + "' is empty"},
        {text, "'" + text + "' is 100 bytes, not a disk image"},
        {overlay, "'" + overlay +
                      "' is a QCOW2 image that cannot be read in place (it uses a backing file, "
                      "encryption, an external data file or zstd compression)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(core_mount(&i.inst, "hdd0", c.path.c_str(), 0), -1);
        EXPECT_EQ(i.inst.last_error, c.error);
        EXPECT_FALSE(core_bay_find(&i.inst, "hdd0")->mounted);
        EXPECT_EQ(system_bay_device(system_config(), (int32_t)disks[0].kind, disks[0].index),
                  nullptr);
    }
}

}  // namespace

#include "host/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/storage/hostcall.h"
#include "support/event_capture.h"
#include "support/output_checks.h"
#include "support/test_support.h"

namespace {

TEST(Platform, HooksAnswerAsOnTheAndroidHost)
{
    EXPECT_TRUE(platform_path_is_tmp("/tmp/disk.img"));
    EXPECT_FALSE(platform_path_is_tmp("/tmp"));
    EXPECT_FALSE(platform_path_is_tmp("/TMP/disk.img"));
    EXPECT_FALSE(platform_path_is_tmp("/var/tmp/disk.img"));
    EXPECT_FALSE(platform_path_is_tmp(nullptr));

    EXPECT_TRUE(platform_storage_persistent());
    EXPECT_EQ(platform_download("/sdcard/x"), PLATFORM_NOT_SUPPORTED);
    EXPECT_EQ(platform_quit(), PLATFORM_NOT_SUPPORTED);
    EXPECT_FALSE(platform_checkpoint_auto());
    EXPECT_EQ(platform_checkpoint_auto_set(true), PLATFORM_NOT_SUPPORTED);
    EXPECT_EQ(platform_checkpoint_auto_set(false), PLATFORM_NOT_SUPPORTED);

    EXPECT_FALSE(platform_camera_connected());
    static uint8_t frame[640 * 480 * 4];
    frame[0] = 0xAB;
    EXPECT_EQ(platform_camera_frame(frame), -1);
    EXPECT_EQ(frame[0], 0xAB);
    platform_camera_open(true);

    uint32_t word = 7;
    platform_notify(&word);
    EXPECT_EQ(platform_wait(&word), -1);
    EXPECT_EQ(word, 7u);
    platform_yield();

    EXPECT_FALSE(platform_gpu_available());
    EXPECT_FALSE(platform_gpu_start(&word, sizeof word));
    platform_gpu_stop(&word);

    EXPECT_FALSE(platform_mic_connected());
    int16_t capture[64] = {};
    EXPECT_EQ(platform_mic_read(capture, 32), 0);
    platform_mic_enable(true);
    platform_audioin_injected("/x.wav");
    char status[192] = "unchanged";
    EXPECT_FALSE(platform_audioin_status(status, sizeof status));

    platform_print_done(nullptr);
    platform_file_ready(nullptr);
    platform_printer_identity("ImageWriter", "status: idle");
    platform_failure_notify();

    EXPECT_TRUE(platform_client_alive(0));
    EXPECT_TRUE(platform_client_alive(42));
    EXPECT_EQ(platform_current_client(), 0u);

    platform_mem_stats_t stats;
    std::memset(&stats, 0xFF, sizeof stats);
    platform_mem_stats(&stats);
    for (uint64_t c : stats.counters)
        EXPECT_EQ(c, 0u);
}

// Where platform_file_area_path puts path, or "(too long)".
std::string area_path(const char *path)
{
    std::string out = "untouched";
    return platform_file_area_path(path, &out) == 0 ? out : "(too long)";
}

// "/opfs" names the host's own folder once it named one, and itself before.
// A spelling is placed by its normalised text, as the shell file system reads
// it: ".." never leads from the area's name to the folder beside the area.
TEST(Platform, TheFileAreaIsTheFolderTheHostNames)
{
    EXPECT_EQ(platform_file_area(), "/opfs");
    EXPECT_EQ(area_path("/opfs/images/a.img"), "/opfs/images/a.img");
    EXPECT_EQ(area_path("/opfs/images/../a.img"), "/opfs/a.img");
    EXPECT_EQ(area_path("/opfs/../tmp/a.img"), "/tmp/a.img");
    platform_file_area_set("/home/u/.local/share/tovalune");
    const char *const cases[][2] = {
        {"/opfs", "/home/u/.local/share/tovalune"},
        {"/opfs/", "/home/u/.local/share/tovalune/"},
        {"/opfs/checkpoints/x.tqcp", "/home/u/.local/share/tovalune/checkpoints/x.tqcp"},
        {"/opfsx/a", "/opfsx/a"},
        {"/tmp/opfs/a", "/tmp/opfs/a"},
        {"opfs/a", "opfs/a"},
        {"", ""},
        {"/opfs/images/../a.img", "/home/u/.local/share/tovalune/a.img"},
        {"/opfs/./images//hd/", "/home/u/.local/share/tovalune/images/hd/"},
        {"/opfs/images/hd/..", "/home/u/.local/share/tovalune/images/."},
        {"/opfs/../opfs/a", "/home/u/.local/share/tovalune/a"},
        {"//opfs/a", "/home/u/.local/share/tovalune/a"},
        {"/tmp/../opfs/a", "/home/u/.local/share/tovalune/a"},
        {"/opfs/..", "/."},
        {"/opfs/../../etc/x", "/etc/x"},
        {"/opfs/../tmp/", "/tmp/"},
        {"/tmp/a/../b", "/tmp/a/../b"},  // not the area's: as it is
    };
    for (const auto &c : cases)
        EXPECT_EQ(area_path(c[0]), c[1]) << c[0];
    EXPECT_EQ(area_path(nullptr), "");
    // A path in the area too long to normalise is refused, never cut short.
    std::string deep(1100, 'a');
    EXPECT_EQ(area_path(("/opfs/" + deep).c_str()), "(too long)");
    EXPECT_EQ(area_path(("/opfs/" + deep + "/../../x").c_str()), "(too long)");
    EXPECT_EQ(area_path(("/opfs/" + deep.substr(0, 1000) + "/..").c_str()),
              "/home/u/.local/share/tovalune/.");
    EXPECT_EQ(area_path(("/tmp/" + deep).c_str()), "/tmp/" + deep);
    platform_file_area_set("");
    EXPECT_EQ(platform_file_area(), "/opfs");
}

// Every folder and file under dir, as paths relative to it.
std::set<std::string> contents(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        names.insert(e.path().string().substr(dir.size() + 1));
    return names;
}

// The area a host named is made when something is first kept in it: the
// area itself, and the one of its own folders the file goes into.
TEST(Platform, TheFileAreaIsMadeWhenAFileIsFirstKeptThere)
{
    struct Case {
        const char *path;  // under the area; NULL: outside it
        std::set<std::string> made;
    } const cases[] = {
        {nullptr, {}},
        {"", {"data"}},
        {"/notes.txt", {"data"}},
        {"/checkpoints/x.tqcp", {"data", "data/checkpoints"}},
        {"//recordings//session.mkv", {"data", "data/recordings"}},
        {"/prints/imagewriter2-1.pdf", {"data", "data/prints"}},
        {"/checkpoints", {"data"}},         // a file of that name, or the folder itself
        {"/images/hd/disk.img", {"data"}},  // the caller makes a folder of its own
        {"-old/checkpoints/x.tqcp", {}},    // beside it, under a name it begins
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(outside)");
        tqtest::TempDir dir;
        std::string area = dir.file("data");
        platform_file_area_set((area + "/").c_str());
        std::string why = "untouched";
        std::string path = c.path ? area + c.path : dir.file("elsewhere/x");
        mode_t mask = umask(022);
        EXPECT_EQ(platform_file_area_make(path.c_str(), &why), 0);
        umask(mask);
        EXPECT_EQ(why, "untouched");
        EXPECT_EQ(contents(dir.path()), c.made);
        // The program's own data is the user's alone, whatever the umask.
        for (const std::string &made : c.made) {
            struct stat st = {};
            ASSERT_EQ(stat(dir.file(made).c_str(), &st), 0) << made;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
        }
        EXPECT_EQ(platform_file_area_make(path.c_str(), &why), 0);  // and again: there
    }

    // What cannot be made says why, with the host's hint when it gave one.
    tqtest::TempDir dir;
    std::string file = dir.file("file");
    ASSERT_TRUE(tqtest::write_file(file, {1}));
    ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(dir.file("data/checkpoints"), {1}));
    struct Refusal {
        std::string area, path, hint, why;
    } const refusals[] = {
        {file + "/data", "/checkpoints/x.tqcp", "--data-dir",
         "cannot create the data folder " + file + "/data: " + std::strerror(ENOTDIR) +
             " (--data-dir)"},
        {file, "/x", "", "the data folder " + file + " is not a folder"},
        {dir.file("data"), "/checkpoints/x.tqcp", "--data-dir",
         "the folder " + dir.file("data/checkpoints") + " is not a folder (--data-dir)"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.area + r.path);
        platform_file_area_set(r.area.c_str());
        platform_file_area_hint_set(r.hint.c_str());
        std::string why;
        EXPECT_EQ(platform_file_area_make((r.area + r.path).c_str(), &why), -1);
        EXPECT_EQ(why, r.why);
    }
    platform_file_area_hint_set(nullptr);

    // An own folder that is a link leading nowhere is not made where it
    // leads: the area's folders are made in the area or not at all.
    tqtest::TempDir linked;
    std::string area = linked.file("data"), outside = linked.file("outside/recordings");
    ASSERT_EQ(mkdir(area.c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (area + "/recordings").c_str()), 0);
    platform_file_area_set(area.c_str());
    std::string why;
    EXPECT_EQ(platform_file_area_make((area + "/recordings/s.mkv").c_str(), &why), -1);
    EXPECT_EQ(why, "the folder " + area + "/recordings is a link");
    EXPECT_FALSE(std::filesystem::exists(linked.file("outside")));

    // "/opfs" itself is the Android host's, there already: nothing is made.
    platform_file_area_set(nullptr);
    bool before = std::filesystem::exists("/opfs");
    EXPECT_EQ(platform_file_area_make("/opfs/checkpoints/x.tqcp", &why), 0);
    EXPECT_EQ(std::filesystem::exists("/opfs"), before);
}

// How a folder is planted where the program keeps its data.
enum class Planted { link, theirs, group_writable, world_writable };

struct Refusal {
    const char *folder;  // planted, beneath the area ("" the area itself)
    Planted how;
    const char *path;  // asked for, beneath the area
    bool own_open;     // platform_own_folder_open, else platform_file_area_make
};

// A link to mine, or a folder as how says: true when it is there.
bool plant(const std::string &planted, Planted how, const std::string &mine)
{
    if (how == Planted::link)
        return symlink(mine.c_str(), planted.c_str()) == 0;
    if (mkdir(planted.c_str(), 0700) != 0)
        return false;
    if (how == Planted::theirs)
        return chown(planted.c_str(), 4242, 4242) == 0;
    return chmod(planted.c_str(), how == Planted::group_writable ? 0770 : 0777) == 0;
}

// Plants each case's folder (a link leads to a folder of the user's own
// holding a file) and finds the call refused, naming the folder and the
// hint, with nothing made in it or through it.
void expect_refusals(const std::vector<Refusal> &refusals)
{
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(std::string(r.folder) + " " + r.path);
        tqtest::TempDir dir;
        std::string area = dir.file("data"), mine = dir.file("mine");
        std::string planted = std::string(r.folder).empty() ? area : area + "/" + r.folder;
        ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
        ASSERT_TRUE(tqtest::write_file(mine + "/state.checkpoint", {1}));
        bool beneath = planted != area,
             deeper = std::string(r.folder).find('/') != std::string::npos;
        ASSERT_TRUE(!beneath || mkdir(area.c_str(), 0700) == 0);
        ASSERT_TRUE(!deeper || mkdir((area + "/checkpoints").c_str(), 0700) == 0);
        ASSERT_TRUE(plant(planted, r.how, mine)) << std::strerror(errno);
        platform_file_area_set(area.c_str());
        platform_file_area_hint_set("--data-dir or XDG_DATA_HOME");
        std::string path = area + "/" + r.path, why;
        int rc = -1;
        if (r.own_open) {
            int fd = platform_own_folder_open(path.c_str(), &why);
            if (fd >= 0)
                close(fd);
            rc = fd < 0 ? -1 : 0;
        } else {
            rc = platform_file_area_make(path.c_str(), &why);
        }
        EXPECT_EQ(rc, -1);
        std::string folder = (planted == area ? "data folder " : "folder ") + planted;
        EXPECT_EQ(why, (r.how == Planted::link     ? "the " + folder + " is a link"
                        : r.how == Planted::theirs ? "the " + folder + " belongs to another user"
                                                   : "other users may write into the " + folder) +
                           " (--data-dir or XDG_DATA_HOME)");
        EXPECT_EQ(contents(mine), (std::set<std::string>{"state.checkpoint"}));
        if (r.how != Planted::link) {
            EXPECT_TRUE(contents(planted).empty());
        }
    }
    platform_file_area_set(nullptr);
    platform_file_area_hint_set(nullptr);
}

// The area and the folders the program keeps in it are the user's own, as
// the storage cache folder is: a link in a folder's place, or a folder
// others may write into, is refused.
TEST(Platform, TheFileAreasFoldersAreNeitherLinksNorOpenToOthers)
{
    expect_refusals({
        {"", Planted::link, "checkpoints/x.tqcp", false},
        {"", Planted::group_writable, "x.txt", false},
        {"", Planted::world_writable, "recordings/s.mkv", false},
        {"checkpoints", Planted::link, "checkpoints/x.tqcp", false},
        {"checkpoints", Planted::world_writable, "checkpoints/x.tqcp", false},
        {"recordings", Planted::link, "recordings/s.mkv", false},
        {"prints", Planted::group_writable, "prints/iw-1.pdf", false},
        {"checkpoints/qm-1", Planted::link, "checkpoints/qm-1", true},
        {"checkpoints/qm-1", Planted::group_writable, "checkpoints/qm-1/", true},
        {"checkpoints", Planted::link, "checkpoints/qm-1", true},
        {"", Planted::link, "checkpoints/qm-1", true},
    });
}

// The data folder, as the storage cache folder, is refused for the group's
// or others' write bits alone, not for their read or search bits.
TEST(Platform, OnlyTheGroupsAndOthersWriteBitsRefuseTheDataFolder)
{
    for (const tqtest::FolderMode &m : tqtest::kOwnFolderModes) {
        SCOPED_TRACE(::testing::Message() << std::oct << m.mode);
        tqtest::TempDir dir;
        std::string area = dir.file("data");
        ASSERT_EQ(mkdir(area.c_str(), 0700), 0);
        ASSERT_EQ(chmod(area.c_str(), m.mode), 0);
        platform_file_area_set(area.c_str());
        std::string why = "untouched";
        EXPECT_EQ(platform_file_area_make((area + "/checkpoints/x.tqcp").c_str(), &why),
                  m.taken ? 0 : -1);
        EXPECT_EQ(why,
                  m.taken ? "untouched" : "other users may write into the data folder " + area);
        EXPECT_EQ(contents(area),
                  m.taken ? std::set<std::string>{"checkpoints"} : std::set<std::string>{});
    }
    platform_file_area_set(nullptr);
}

// A folder of another user there is refused too (only root can plant one).
TEST(Platform, TheFileAreasFoldersAreNotAnotherUsers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder another user owns";
    expect_refusals({
        {"", Planted::theirs, "checkpoints/x.tqcp", false},
        {"checkpoints", Planted::theirs, "checkpoints/x.tqcp", false},
        {"recordings", Planted::theirs, "recordings/s.mkv", false},
        {"checkpoints", Planted::theirs, "checkpoints/qm-1", true},
        {"checkpoints/qm-1", Planted::theirs, "checkpoints/qm-1", true},
    });
}

// Documents and captures become new files in the print folder, and the host
// hears of each; without a folder nothing is kept.
TEST(Platform, PrintOutputGoesToThePrintFolder)
{
    tqtest::TempDir dir;
    tqtest::EventCapture events;
    const uint8_t pdf[] = "%PDF-1.4 a document";
    const uint8_t ps[] = "%!PS job";
    platform_print_doc_t doc = {
        "ImageWriter II", "imagewriter2", 3, "Print", pdf, sizeof pdf - 1, 1, true, ""};
    platform_capture_t capture = {"LaserWriter", nullptr, 7, "ps", ps, sizeof ps - 1, true};
    platform_print_done(&doc);
    platform_file_ready(&capture);
    EXPECT_TRUE(events.events().empty()) << events.text();

    std::string folder = dir.file("prints");
    platform_print_dir_set(folder.c_str());
    platform_print_done(&doc);
    platform_print_done(&doc);  // the same name again: the first stays
    platform_file_ready(&capture);
    auto text = [](const std::string &path) {
        std::vector<uint8_t> bytes = tqtest::read_file(path);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(text(folder + "/imagewriter2-3.pdf"), "%PDF-1.4 a document");
    EXPECT_EQ(text(folder + "/imagewriter2-3-2.pdf"), "%PDF-1.4 a document");
    EXPECT_EQ(text(folder + "/laserwriter-7.ps"), "%!PS job");
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{
                  "3 {\"event\":\"print_output\",\"printer\":\"ImageWriter II\",\"job\":3,"
                  "\"kind\":\"pdf\",\"path\":\"" +
                      folder + "/imagewriter2-3.pdf\",\"bytes\":19}",
                  "3 {\"event\":\"print_output\",\"printer\":\"ImageWriter II\",\"job\":3,"
                  "\"kind\":\"pdf\",\"path\":\"" +
                      folder + "/imagewriter2-3-2.pdf\",\"bytes\":19}",
                  "3 {\"event\":\"print_output\",\"printer\":\"LaserWriter\",\"job\":7,"
                  "\"kind\":\"ps\",\"path\":\"" +
                      folder + "/laserwriter-7.ps\",\"bytes\":8}"}));

    // A folder that cannot be made: the host hears why, nothing is written.
    // When it is the default one in the host's file area, the reason is the
    // area's, with the host's hint.
    std::string blocked = dir.file("file");
    ASSERT_TRUE(tqtest::write_file(blocked, {1}));
    const std::string not_dir = std::strerror(ENOTDIR);
    struct Blocked {
        std::string area, folder, why;
    } const blocks[] = {
        {"", blocked + "/prints", not_dir},
        {blocked + "/data", blocked + "/data/prints",
         "cannot create the data folder " + blocked + "/data: " + not_dir + " (--data-dir)"},
    };
    for (const Blocked &b : blocks) {
        events.clear();
        platform_file_area_set(b.area.c_str());
        platform_file_area_hint_set("--data-dir");
        platform_print_dir_set(b.folder.c_str());
        platform_file_ready(&capture);
        EXPECT_EQ(events.lines(),
                  (std::vector<std::string>{
                      "3 {\"event\":\"print_output\",\"printer\":\"LaserWriter\",\"job\":7,"
                      "\"kind\":\"ps\",\"path\":\"" +
                      b.folder + "/laserwriter-7.ps\",\"bytes\":0,\"error\":\"" + b.why + "\"}"}));
    }
    platform_file_area_set(nullptr);
    platform_file_area_hint_set(nullptr);
    platform_print_dir_set(nullptr);

    // In a team's folder (2775) or everyone's (1777), whatever another member
    // put at a print's name is passed over as a taken name is, by a member
    // and by root, and left as it was, with no advice to remove it: a print's
    // name is no one's to choose. What is about the folder or the disk, not
    // the name, still ends the print, saying why.
    if (geteuid() != 0)
        GTEST_SKIP() << "the neighbours need a second uid";
    constexpr uid_t kMember = 4242, kColleague = 4245;
    constexpr gid_t kTeam = 4243;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    struct Neighbour {
        mode_t folder;
        uid_t printer;
        std::vector<mode_t> planted;  // the member's, at the first names in turn
        bool disk_full;
        std::string why;  // the print's refusal ('@' its path), "" where it is written
    } const neighbours[] = {
        {02775, 0, {S_IFREG}, false, ""},
        {02775, kColleague, {S_IFREG, S_IFLNK}, false, ""},
        {01777, 0, {S_IFIFO}, false, ""},
        {01777, kColleague, {S_IFLNK, S_IFREG, S_IFIFO}, false, ""},
        {0755,
         kColleague,
         {},
         false,
         "cannot write '@': its folder is root's, and this user may not make files in it; "
         "choose another folder"},
        {02775, 0, {S_IFREG}, true, std::strerror(ENOSPC)},
    };
    int row = 0;
    for (const Neighbour &n : neighbours) {
        SCOPED_TRACE("row " + std::to_string(row));
        const std::string team = dir.file("team-" + std::to_string(row++));
        ASSERT_EQ(mkdir(team.c_str(), 0700), 0);
        ASSERT_EQ(chown(team.c_str(), 0, kTeam), 0);
        ASSERT_EQ(chmod(team.c_str(), n.folder), 0);
        auto name = [](size_t i) {
            return "imagewriter2-3" + (i ? "-" + std::to_string(i + 1) : std::string()) + ".pdf";
        };
        // A link leads to the member's notes, which no print may touch.
        std::vector<std::string> there;
        for (size_t i = 0; i < n.planted.size(); i++)
            there.push_back(name(i));
        if (!n.planted.empty())
            there.push_back("notes.txt");
        ASSERT_EQ(tqtest::as_user(kMember, kMember, {kTeam},
                                  [&] {
                                      bool made = n.planted.empty() ||
                                                  tqtest::write_file(team + "/notes.txt", {'n'});
                                      for (size_t i = 0; made && i < n.planted.size(); i++) {
                                          const std::string at = team + "/" + name(i);
                                          made = n.planted[i] == S_IFREG
                                                     ? tqtest::write_file(at, {'m'})
                                                 : n.planted[i] == S_IFIFO
                                                     ? mkfifo(at.c_str(), 0644) == 0
                                                     : symlink("notes.txt", at.c_str()) == 0;
                                      }
                                      return made ? std::string() : "cannot plant";
                                  }),
                  "");
        platform_print_dir_set(team.c_str());
        const std::string page = team + "/" + name(n.planted.size());
        std::string why = n.why;
        if (size_t at = why.find('@'); at != std::string::npos)
            why.replace(at, 1, page);
        const std::string heard =
            "3 {\"event\":\"print_output\",\"printer\":\"ImageWriter II\",\"job\":3,"
            "\"kind\":\"pdf\",\"path\":\"" +
            page + "\",\"bytes\":" + (why.empty() ? "19}" : "0,\"error\":\"" + why + "\"}");
        auto print = [&] {
            events.clear();
            platform_print_done(&doc);
            return events.lines() == std::vector<std::string>{heard} ? std::string()
                                                                     : "heard " + events.text();
        };
        if (n.disk_full)
            hostcall_fault_hook = [](hostcall_kind kind) {
                return kind == hostcall_kind::write ? ENOSPC : 0;
            };
        EXPECT_EQ(n.printer ? tqtest::as_user(n.printer, n.printer, {kTeam}, print) : print(), "");
        hostcall_fault_hook = nullptr;
        if (n.why.empty()) {
            there.push_back(name(n.planted.size()));
            EXPECT_EQ(text(page), "%PDF-1.4 a document");
        }
        std::sort(there.begin(), there.end());
        EXPECT_EQ(tqtest::names_in(team), there);
        for (size_t i = 0; i < n.planted.size(); i++) {
            struct stat st = {};
            const std::string at = team + "/" + name(i);
            EXPECT_EQ(lstat(at.c_str(), &st), 0) << at;
            EXPECT_EQ(st.st_uid, kMember) << at;
            EXPECT_EQ(st.st_mode & S_IFMT, n.planted[i]) << at;
            if (n.planted[i] == S_IFREG) {
                EXPECT_EQ(text(at), "m") << at;
            }
        }
        if (!n.planted.empty()) {
            EXPECT_EQ(text(team + "/notes.txt"), "n");
        }
    }
    platform_print_dir_set(nullptr);
}

}  // namespace

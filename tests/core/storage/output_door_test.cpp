// The way every file made whole at once comes to its name: what stands at
// the name decides whether it may be replaced (never another's file this
// user could not write), its temporary takes a name nobody can make first,
// and what a stopped run left goes at the next write there.
#include "core/storage/output_door.h"
#include "core/storage/temp_ledger.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bgjob.h"
#include "core/checkpoint.h"
#include "core/files/copy.h"
#include "core/files/files.h"
#include "core/media.h"
#include "core/peripherals/sound/wav.h"
#include "core/peripherals/video/display_png.h"
#include "core/recorder/mkv_writer.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/image.h"
#include "core/storage/run_lock.h"
#include "machines/lisa/lisa_fdc.h"
#include "support/console_capture.h"
#include "support/exchanger.h"
#include "support/object_checks.h"
#include "support/other_run.h"
#include "support/output_checks.h"
#include "support/stop_dead.h"
#include "support/test_support.h"

namespace {

constexpr uid_t kMember = 4242;    // a member of the team's group
constexpr gid_t kTeam = 4243;      // the group a team's folder is shared with
constexpr uid_t kOutsider = 4244;  // someone else on the machine

std::vector<uint8_t> bytes(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A write through bgjob_write_file: "" or its error.
std::string write_named(const std::string &path, const std::string &text)
{
    char error[BGJOB_RESULT_SIZE] = "";
    int rc = bgjob_write_file(text.data(), text.size(), path.c_str(), 0644, error, sizeof error);
    return rc == 0 ? std::string() : std::string(error);
}

// How a neighbour's entry of kind in a shared folder of mode is refused,
// after its path (a link as a writer that follows no link refuses it); a
// writer who may not remove it there (a sticky folder not theirs) is told
// to ask its owner.
std::string shared_rule(const std::string &kind, const std::string &mode = "1777",
                        bool removable = true)
{
    return "user 4244's " + kind + " in a shared folder (mode " + mode + ")" +
           (kind == "link" ? ", not followed" : "") + "; choose another name, " +
           (removable ? "or remove it first" : "or ask its owner (user 4244) to remove it");
}

// How another's link onto to is refused wherever it lies, after its path.
std::string link_rule(const std::string &to, const std::string &owner = "user 4244")
{
    return owner + "'s link onto '" + to +
           "', not followed; name that place itself, or choose another name";
}

// Whether answer says words, or, cut short as a background job's result
// is, ends with the start of them.
bool says(const std::string &answer, const std::string &words)
{
    if (answer.find(words) != std::string::npos)
        return true;
    if (answer.size() < BGJOB_RESULT_SIZE - 1)
        return false;
    for (size_t k = std::min(words.size(), answer.size()); k >= 20; k--)
        if (answer.compare(answer.size() - k, k, words, 0, k) == 0)
            return true;
    return false;
}

// Every writer that takes a name, each writing to the path it is given
// (a copy copies notes there, a move moves a copy of notes there).
struct Writer {
    const char *what;
    std::function<std::string(const std::string &)> write;  // "" or what it said
    bool says_whose;        // its refusal names whose the entry is (else EACCES)
    bool copy;              // a copy or an extraction: follows no link at the name
    bool in_place = false;  // it writes into what stands at the name
    bool moves = false;     // it takes no name that is taken, whatever stands there
    bool extracts = false;  // the name is the folder it writes its member into
};

std::vector<Writer> every_writer(const std::string &notes)
{
    static const mkv_video_params_t video = {64, 48, 0, 0, 16666667, 32};
    return {
        {"a checkpoint save",
         [](const std::string &path) {
             checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
             if (!s)
                 return std::string(ckpt_write_failure());
             return ckpt_close(s) ? std::string()
                                  : "the close failed: " + std::string(ckpt_write_failure());
         },
         true, false},
        {"a file made whole (a screenshot, a print)",
         [](const std::string &path) { return write_named(path, "A's"); }, true, false},
        {"a screen save",
         [](const std::string &path) {
             tqtest::console_clear();
             const int rc = png_save_rows(
                 path.c_str(), 0666, 4, 4,
                 [](void *, uint32_t, uint8_t *rgba) { std::memset(rgba, 0x5a, 16); }, nullptr);
             return rc == 0 ? std::string() : tqtest::console_text();
         },
         true, false},
        {"a sound capture",
         [](const std::string &path) {
             char said[512] = "";
             wav_writer_t *w = wav_writer_open(path.c_str(), 44100, 2, 0666, said, sizeof said);
             return w ? (wav_writer_close(w), std::string()) : std::string(said);
         },
         true, false, true},
        {"a recording",
         [](const std::string &path) {
             int error = 0;
             mkv_writer_t *w = mkv_open(path.c_str(), &video, nullptr, &error);
             return w ? (mkv_close(w), std::string()) : std::string(std::strerror(-error));
         },
         false, false, true},
        {"a file written in place (a log, serial output)",
         [](const std::string &path) {
             int fd = hostfs_open_output(path.c_str(), 0666, true);
             if (fd < 0)
                 return std::string(std::strerror(-fd));
             bool wrote = write(fd, "A's", 3) == 3;
             close(fd);
             return wrote ? std::string() : std::string("the write failed");
         },
         false, false, true},
        {"a copy",
         [notes](const std::string &path) {
             return tqtest::error_text(
                 tqtest::path_call("files.cp", {val_str(notes.c_str()), val_str(path.c_str())}));
         },
         true, true},
        {"an extraction",
         [notes](const std::string &path) {
             // An archive whose one member has the name's last part.
             const size_t slash = path.rfind('/');
             const std::string into = path.substr(0, slash), name = path.substr(slash + 1);
             char stage[] = "/tmp/tqtest-tar-XXXXXX";
             if (!mkdtemp(stage))
                 return std::string("no folder for the archive");
             const std::string tar = std::string(stage) + ".tar";
             std::string out;
             const bool made =
                 tqtest::write_file(std::string(stage) + "/" + name, tqtest::read_file(notes)) &&
                 tqtest::run("tar cf '" + tar + "' -C '" + stage + "' '" + name + "'", &out) == 0;
             const std::string said =
                 made ? tqtest::error_text(tqtest::path_call(
                            "files.archive.extract", {val_str(tar.c_str()), val_str(into.c_str())}))
                      : "cannot make the archive: " + out;
             tqtest::run("rm -rf '" + std::string(stage) + "' '" + tar + "'", &out);
             return said;
         },
         true, true, false, false, true},
        {"a move",
         [notes](const std::string &path) {
             char stage[] = "/tmp/tqtest-mv-XXXXXX";
             if (!mkdtemp(stage))
                 return std::string("no folder to move from");
             const std::string from = std::string(stage) + "/notes";
             const std::string said =
                 tqtest::write_file(from, tqtest::read_file(notes))
                     ? tqtest::error_text(tqtest::path_call(
                           "files.mv", {val_str(from.c_str()), val_str(path.c_str())}))
                     : "cannot make the file to move";
             std::string out;
             tqtest::run("rm -rf '" + std::string(stage) + "'", &out);
             return said;
         },
         true, true, false, true},
    };
}

// A name that ends as a folder's does ("/", "." or "..") is written by no
// writer, whatever stands at it or its link leads to: the file there, the
// link's target and a new name stay as they were, and a refusal says what
// the kernel would (a file is no folder; a folder, or a new name that would
// have to be one, takes no file). A copy and a move are handed the name as
// written, not as the shell's normalising leaves it ("f/.." is no folder).
TEST(OutputDoor, ANameEndingAsAFoldersIsNoFile)
{
    files_register();
    tqtest::TempDir dir;
    ASSERT_TRUE(tqtest::write_file(dir.file("f"), bytes("old")));
    ASSERT_EQ(symlink("f", dir.file("flink").c_str()), 0);
    ASSERT_EQ(symlink("nothere", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    const std::vector<std::string> names = tqtest::names_in(dir.path());
    const std::string file = std::strerror(ENOTDIR), folder = std::strerror(EISDIR);
    const struct {
        const char *name;
        std::string said;
    } cases[] = {
        {"f/", file},     {"flink/", file},      {"f/.", file},     {"f/..", file},
        {"new/", folder}, {"dangling/", folder}, {"new/.", folder}, {"d/", "it is a folder"},
    };
    for (const Writer &w : every_writer(dir.file("f"))) {
        if (w.extracts)
            continue;  // its name is the folder it writes into
        for (const auto &c : cases) {
            // A copy to a folder's name copies into it; a move onto a taken
            // name is refused as any.
            if (w.copy && std::string(c.name) == "d/")
                continue;
            SCOPED_TRACE(std::string(w.what) + " to " + c.name);
            const std::string said = w.write(dir.file(c.name));
            // (A checkpoint save says only some refusals; its log says all.)
            // A copy or a move of a file says what a shell's cp or mv says:
            // a file is no folder, nor is a name where nothing stands.
            if (w.copy) {
                EXPECT_NE(said.find(file), std::string::npos) << said;
            } else if (w.says_whose && !said.empty()) {
                EXPECT_NE(said.find(c.said), std::string::npos) << said;
            }
            EXPECT_EQ(tqtest::read_file(dir.file("f")), bytes("old"));
            EXPECT_EQ(tqtest::names_in(dir.path()), names);
        }
    }
}

// A folder everyone may write into, owned by owner, at path.
bool make_shared(const std::string &path, uid_t owner)
{
    return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), owner, owner) == 0 &&
           chmod(path.c_str(), 01777) == 0;
}

// A team's folder of mode at path, root's, shared with the team's group.
bool make_team(const std::string &path, mode_t mode)
{
    return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), 0, kTeam) == 0 &&
           chmod(path.c_str(), mode) == 0;
}

// A team's folder (group-writable, no sticky bit), where a member saves
// over what stands there: a file it may not write is refused naming whose
// it is, and stays as it was with nothing beside it; one it may write (the
// group's) is replaced. A checkpoint save says the same.
TEST(OutputDoor, NeverReplacesAFileThisUserCouldNotWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the team's members";
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string team = dir.file("team");
    ASSERT_TRUE(make_team(team, 02775));
    struct Case {
        const char *what;
        uid_t owner;
        gid_t group;
        mode_t bits;
        const char *refusal;  // NULL: replaced
    } cases[] = {
        {"root's private file", 0, 0, 0600, "is root's file, which this user may not write"},
        {"an outsider's file", kOutsider, kOutsider, 0644,
         "is user 4244's file in a shared folder (mode 2775)"},
        {"the group's file", 0, kTeam, 0660, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = team + "/x.tqcp";
        ASSERT_TRUE(tqtest::write_file(path, bytes("mine")));
        ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(path.c_str(), c.bits), 0);
        std::string said = tqtest::as_user(kMember, kMember, {kTeam}, [&] {
            std::string error = write_named(path, "theirs");
            if (!c.refusal)
                return error;
            if (error.find("'" + path + "' " + c.refusal) == std::string::npos)
                return "the write said: " + error;
            checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
            if (s) {
                ckpt_close(s);
                return std::string("the checkpoint save was let through");
            }
            if (std::string(ckpt_write_failure()).find(c.refusal) == std::string::npos)
                return "the checkpoint save said: " + std::string(ckpt_write_failure());
            return std::string();
        });
        EXPECT_EQ(said, "");
        EXPECT_EQ(tqtest::read_file(path), bytes(c.refusal ? "mine" : "theirs"));
        EXPECT_EQ(tqtest::names_in(team), std::vector<std::string>({"x.tqcp"}));
        unlink(path.c_str());
    }
    // A folder the member may not make files in says whose it is.
    ASSERT_EQ(chmod(team.c_str(), 02755), 0);
    EXPECT_EQ(tqtest::as_user(kMember, kMember, {kTeam},
                              [&] {
                                  std::string error = write_named(team + "/y.tqcp", "theirs");
                                  return error.find("its folder is root's") == std::string::npos
                                             ? "the write said: " + error
                                             : std::string();
                              }),
              "");
    EXPECT_TRUE(tqtest::names_in(team).empty());
}

// In a folder everyone may write into (sticky), another user who makes
// files under the names a member's temporaries were once given (its process
// number and the next few hundred), or a link there, stops neither that
// member's save nor this run's; what they made is left to them. A run of the same user writing the same
// file at once keeps its own temporary, and each run's file takes the name
// whole.
TEST(OutputDoor, NoNeighbourCanTakeATemporarysNameFirst)
{
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string path = shared + "/x.tqcp";
    size_t planted = 0;
    if (geteuid() == 0) {
        // A member saving there, whose process number the outsider knows.
        tqtest::OtherRun saver(
            [&] {
                if (setgroups(0, nullptr) != 0 || setresgid(kMember, kMember, kMember) != 0 ||
                    setresuid(kMember, kMember, kMember) != 0)
                    return false;
                tqtest::use_own_ledger_folder();
                return write_named(path, "the member's").empty() &&
                       tqtest::read_file(path) == bytes("the member's");
            },
            [] {});
        const pid_t at = saver.pid();
        EXPECT_EQ(tqtest::as_user(
                      kOutsider, kOutsider, {},
                      [&] {
                          for (pid_t p = at; p < at + 300; p++) {
                              std::string name = path + ".run-" + std::to_string(p) + ".tmp";
                              int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
                              if (fd < 0)
                                  return "cannot plant " + name;
                              close(fd);
                          }
                          std::string link = path + ".run-" + std::to_string(at + 300) + ".tmp";
                          return symlink("/etc/passwd", link.c_str()) == 0 ? std::string()
                                                                           : "cannot plant " + link;
                      }),
                  "");
        planted = 301;
        EXPECT_TRUE(saver.open()) << "the member's save was stopped";
        EXPECT_EQ(tqtest::read_file(path), bytes("the member's"));
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    EXPECT_EQ(write_named(path, "saved"), "");
    EXPECT_EQ(tqtest::read_file(path), bytes("saved"));
    checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(s, nullptr) << ckpt_write_failure();
    EXPECT_TRUE(ckpt_close(s));
    EXPECT_TRUE(ckpt_file_valid(path.c_str()));
    EXPECT_EQ(tqtest::run_temps_of(path).size(), planted);

    // Another run writing the same file at once, its temporary held.
    const int folder = open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    output_door_t other;
    tqtest::OtherRun run(
        [&] {
            return output_door_open(&other, path.c_str(), 0644, OUTPUT_DOOR_REPLACE, nullptr, 0) ==
                       0 &&
                   write(other.fd, "other", 5) == 5;
        },
        [&] { output_door_close(&other, true, nullptr, 0); });
    ASSERT_TRUE(run.open());
    EXPECT_EQ(tqtest::run_temps_of(path).size(), planted + 1);
    EXPECT_EQ(write_named(path, "this run"), "");
    EXPECT_EQ(tqtest::read_file(path), bytes("this run"));
    EXPECT_EQ(tqtest::run_temps_of(path).size(), planted + 1) << "the live run's is left";
    run.close();
    EXPECT_EQ(tqtest::read_file(path), bytes("other"));
    EXPECT_EQ(tqtest::run_temps_of(path).size(), planted);
    close(folder);
}

// A link at the name is followed to its final target, the file made beside
// that, so that the link stays a link; a target that is no regular file is
// written in place; a name as long as a name may be gets a temporary that
// fits, and what a stopped run left of it goes at the next write.
TEST(OutputDoor, LinksDevicesAndLongNames)
{
    tqtest::TempDir dir;
    const std::string target = dir.file("real.png"), link = dir.file("shot.png");
    const std::string chain = dir.file("chain.png"), dangling = dir.file("later.png");
    ASSERT_TRUE(tqtest::write_file(target, bytes("old")));
    ASSERT_EQ(symlink("real.png", link.c_str()), 0);
    ASSERT_EQ(symlink(link.c_str(), chain.c_str()), 0);
    ASSERT_EQ(symlink("made.png", dangling.c_str()), 0);
    for (const std::string &name : {link, chain}) {
        EXPECT_EQ(write_named(name, "new " + name), "");
        EXPECT_EQ(tqtest::read_file(target), bytes("new " + name));
        struct stat st;
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(write_named(dangling, "made"), "");
    EXPECT_EQ(tqtest::read_file(dir.file("made.png")), bytes("made"));
    const std::string device = dir.file("null");
    ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
    EXPECT_EQ(write_named(device, "gone"), "");
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(tqtest::run_temps_of("/dev/null").empty());
    EXPECT_EQ(tqtest::names_in(dir.path()).size(), 6u);

    // A name of a descriptor this process holds (standard output named as
    // a file): the file it holds is the one written.
    const std::string opened = dir.file("held.out");
    const int out = open(opened.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    struct stat before;
    ASSERT_EQ(fstat(out, &before), 0);
    const std::string fd_link = dir.file("held-link");
    ASSERT_EQ(symlink(("/dev/fd/" + std::to_string(out)).c_str(), fd_link.c_str()), 0);
    for (const std::string &name :
         {"/proc/self/fd/" + std::to_string(out), "/dev/fd/" + std::to_string(out), fd_link}) {
        EXPECT_EQ(write_named(name, "through " + name), "");
        struct stat after;
        ASSERT_EQ(stat(opened.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
        EXPECT_EQ(tqtest::read_file(opened), bytes("through " + name));
    }
    // Standard error named as a file, where it holds one.
    EXPECT_EQ(tqtest::as_user(geteuid(), getegid(), {},
                              [&] {
                                  if (dup2(out, STDERR_FILENO) < 0)
                                      return std::string("no standard error of its own");
                                  return write_named("/dev/stderr", "through /dev/stderr");
                              }),
              "");
    struct stat after;
    ASSERT_EQ(stat(opened.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "/dev/stderr";
    EXPECT_EQ(tqtest::read_file(opened), bytes("through /dev/stderr"));
    close(out);
    EXPECT_TRUE(tqtest::run_temps_of(opened).empty());

    tqtest::TempDir longer;
    const std::string name(NAME_MAX, 'n'), path = longer.file(name);
    const int folder = open(longer.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string left;
    temp_ledger_t *ledger = temp_ledger_open();
    ASSERT_NE(ledger, nullptr);
    int fd = run_temp_create_at(ledger, folder, name.c_str(), 0600, &left);
    ASSERT_GE(fd, 0);
    EXPECT_LE(left.size(), size_t(NAME_MAX));
    close(fd);
    temp_ledger_close(ledger);  // as a run stopped dead leaves it
    EXPECT_EQ(write_named(path, "long"), "");
    EXPECT_EQ(tqtest::read_file(path), bytes("long"));
    EXPECT_EQ(tqtest::names_in(longer.path()), std::vector<std::string>({name}));
    close(folder);
}

// In a folder everyone may write into (sticky, as the system's temporary
// folder), what a neighbour put at the name or on the way there (a FIFO, a
// file anyone may write, a link to this user's own file or folder) gets
// nothing and is not followed, whether the output is made whole under a
// temporary (a save) or written in place (output_door_check, a recording's
// look), and the refusal names whose it is; the folder's owner, where it is
// not root, is a neighbour like any other. This user's own FIFO there
// passes the look, and outside such a folder another's link is not
// followed either.
TEST(OutputDoor, ANeighboursFifoFileOrLinkInASharedFolderGetsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a neighbour's files";
    SCOPED_TRACE(tqtest::sticky_sysctls());
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared"), theirs = dir.file("theirs");
    const std::string thesis = dir.file("thesis.txt"), other = dir.file("other.txt");
    ASSERT_TRUE(make_shared(shared, 0));
    ASSERT_TRUE(make_shared(theirs, kOutsider));
    ASSERT_TRUE(tqtest::write_file(thesis, bytes("my thesis")));
    ASSERT_TRUE(tqtest::write_file(other, bytes("other")));
    ASSERT_EQ(tqtest::as_user(kOutsider, kOutsider, {},
                              [&] {
                                  bool planted =
                                      mkfifo((shared + "/fifo").c_str(), 0666) == 0 &&
                                      tqtest::write_file(shared + "/file", bytes("theirs")) &&
                                      chmod((shared + "/file").c_str(), 0666) == 0 &&
                                      symlink(thesis.c_str(), (shared + "/link").c_str()) == 0 &&
                                      symlink(dir.path().c_str(), (shared + "/up").c_str()) == 0 &&
                                      mkfifo((theirs + "/fifo").c_str(), 0666) == 0;
                                  return planted ? std::string() : "cannot plant";
                              }),
              "");
    // This user's own: links to the neighbour's FIFO and link, and a FIFO.
    ASSERT_EQ(symlink("fifo", (shared + "/to-fifo").c_str()), 0);
    ASSERT_EQ(symlink((shared + "/link").c_str(), dir.file("mine").c_str()), 0);
    ASSERT_EQ(mkfifo((shared + "/own-fifo").c_str(), 0600), 0);
    // Another's link where only root makes entries.
    ASSERT_EQ(symlink(other.c_str(), dir.file("their-link").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("their-link").c_str(), kOutsider, kOutsider), 0);
    // A reader on the FIFO, so that an output let through reaches it
    // rather than waiting for one.
    tqtest::FifoReader reader(shared + "/fifo", kOutsider);
    ASSERT_TRUE(reader.ready());
    struct Case {
        const char *what;
        std::string path, refusal;
    } const refused[] = {
        {"their FIFO", shared + "/fifo", "is " + shared_rule("FIFO")},
        {"their file anyone may write", shared + "/file", "is " + shared_rule("file")},
        {"their link to this user's file", shared + "/link", "is " + link_rule(thesis)},
        {"their link on the way", shared + "/up/thesis.txt",
         "leads to '" + shared + "/up', " + link_rule(dir.path())},
        {"this user's link to their FIFO", shared + "/to-fifo",
         "leads to '" + shared + "/fifo', " + shared_rule("FIFO")},
        {"this user's link to their link", dir.file("mine"),
         "leads to '" + shared + "/link', " + link_rule(thesis)},
        {"their link where only root makes entries", dir.file("their-link"),
         "is " + link_rule(other)},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        const std::string want = "'" + c.path + "' " + c.refusal;
        char said[512] = "";
        EXPECT_EQ(output_door_check(c.path.c_str(), OUTPUT_DOOR_REPLACE, said, sizeof said),
                  -EACCES);
        EXPECT_EQ(said, want);
        EXPECT_EQ(write_named(c.path, "new"), want.substr(0, BGJOB_RESULT_SIZE - 1));
        checkpoint_t *s = ckpt_open_write(c.path.c_str(), 1);
        EXPECT_EQ(s, nullptr);
        if (s)
            ckpt_close(s);
        EXPECT_EQ(ckpt_write_failure(), want);
        EXPECT_TRUE(tqtest::run_temps_of(c.path).empty());
    }
    EXPECT_EQ(reader.bytes(), 0);
    EXPECT_EQ(tqtest::read_file(thesis), bytes("my thesis"));
    EXPECT_EQ(tqtest::read_file(shared + "/file"), bytes("theirs"));
    struct stat st;
    ASSERT_EQ(lstat((shared + "/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOutsider);

    // This user's own FIFO there passes the look, the FIFO of the user who
    // made the folder does not; a new name there is written, and so is the
    // place another's link led to, named itself.
    EXPECT_EQ(output_door_check((shared + "/own-fifo").c_str(), OUTPUT_DOOR_REPLACE, nullptr, 0),
              0);
    char said[512] = "";
    EXPECT_EQ(output_door_check((theirs + "/fifo").c_str(), OUTPUT_DOOR_REPLACE, said, sizeof said),
              -EACCES);
    EXPECT_EQ(said, "'" + theirs + "/fifo' is " + shared_rule("FIFO"));
    EXPECT_EQ(write_named(shared + "/new", "new"), "");
    EXPECT_EQ(tqtest::read_file(shared + "/new"), bytes("new"));
    EXPECT_EQ(tqtest::read_file(other), bytes("other"));
    EXPECT_EQ(write_named(other, "named"), "");
    EXPECT_EQ(tqtest::read_file(other), bytes("named"));
}

// What a hook on every host open of a child process watches for: an open of
// the FIFO, which is given a reader first (so that it cannot wait for one)
// and then ends the child, saying so on report.
struct FifoGuard {
    static inline dev_t device;
    static inline ino_t inode;
    static inline const char *path;
    static inline int report = -1, reader = -1;

    static bool is_fifo(const struct stat &st) { return st.st_dev == device && st.st_ino == inode; }
    static void watch(const hostcall_event &e)
    {
        struct stat st;
        if (e.kind != hostcall_kind::open)
            return;
        if (!e.done && e.name && fstatat(e.dir, e.name, &st, 0) == 0 && is_fifo(st) && reader < 0)
            reader = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (e.done && fstat(e.fd, &st) == 0 && is_fifo(st)) {
            (void)!write(report, "opened the FIFO", 15);
            _exit(0);
        }
    }
};

// The same neighbour's FIFO with no reader at all, in every folder others
// than its owner may write into (everyone's, sticky or not, and a team's):
// every writer that takes a name refuses it before it opens anything there,
// an open that would wait for a reader that never comes. Each runs in a
// child process whose host opens are watched (FifoGuard), so that a writer
// that opened the FIFO is told, not left waiting.
TEST(OutputDoor, ANeighboursFifoWithoutAReaderIsRefusedBeforeAnyOpen)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a neighbour's FIFO";
    SCOPED_TRACE(tqtest::sticky_sysctls());
    files_register();
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // This user's private notes, copied and extracted from a tar (GNU tar
    // makes it) into the shared folder.
    const std::string notes = dir.file("private/notes.txt"), tar = dir.file("notes.tar");
    ASSERT_EQ(mkdir(dir.file("private").c_str(), 0700), 0);
    ASSERT_TRUE(tqtest::write_file(notes, bytes("private notes")));
    ASSERT_EQ(chmod(notes.c_str(), 0600), 0);
    std::string out;
    const bool have_tar =
        tqtest::run("tar cf '" + tar + "' -C '" + dir.file("private") + "' notes.txt", &out) == 0;
    const mkv_video_params_t video = {64, 48, 0, 0, 16666667, 32};
    for (const char *mode : {"1777", "2775", "3775", "1770", "0777"}) {
        SCOPED_TRACE(std::string("a folder of mode ") + mode);
        const std::string shared = dir.file(std::string("shared-") + mode),
                          fifo = shared + "/notes.txt";
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chown(shared.c_str(), 0, kTeam), 0);
        ASSERT_EQ(chmod(shared.c_str(), mode_t(std::stoul(mode, nullptr, 8))), 0);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(chown(fifo.c_str(), kOutsider, kOutsider), 0);
        struct stat planted;
        ASSERT_EQ(stat(fifo.c_str(), &planted), 0);
        const std::string refusal = "is " + shared_rule("FIFO", mode);
        struct Case {
            const char *what;
            std::function<std::string()> write;  // what the writer said
            std::string said;                    // what it must say
        } const cases[] = {
            {"a checkpoint save",
             [&] {
                 checkpoint_t *s = ckpt_open_write(fifo.c_str(), 1);
                 return s ? (ckpt_close(s), std::string("saved")) : ckpt_write_failure();
             },
             "'" + fifo + "' " + refusal},
            {"a file made whole (a screenshot, a print)", [&] { return write_named(fifo, "shot"); },
             ("'" + fifo + "' " + refusal).substr(0, BGJOB_RESULT_SIZE - 1)},
            {"a sound capture",
             [&] {
                 char said[512] = "";
                 wav_writer_t *w = wav_writer_open(fifo.c_str(), 44100, 2, 0666, said, sizeof said);
                 return w ? (wav_writer_close(w), std::string("captured")) : std::string(said);
             },
             "'" + fifo + "' " + refusal},
            {"a recording",
             [&] {
                 int error = 0;
                 mkv_writer_t *w = mkv_open(fifo.c_str(), &video, nullptr, &error);
                 return w ? (mkv_close(w), std::string("recorded")) : std::strerror(-error);
             },
             std::strerror(EACCES)},
            {"a log or serial output (a file written in place)",
             [&] {
                 int fd = hostfs_open_output(fifo.c_str(), 0666, true);
                 return fd >= 0 ? (close(fd), std::string("opened")) : std::strerror(-fd);
             },
             std::strerror(EACCES)},
            {"a copy",
             [&] {
                 return tqtest::error_text(tqtest::path_call(
                     "files.cp", {val_str(notes.c_str()), val_str(fifo.c_str())}));
             },
             "cannot replace '" + fifo + "': it " + refusal},
            {"an extraction",
             [&] {
                 return tqtest::error_text(tqtest::path_call(
                     "files.archive.extract", {val_str(tar.c_str()), val_str(shared.c_str())}));
             },
             "cannot replace '" + fifo + "': it " + refusal},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            if (!have_tar && std::string(c.what) == "an extraction")
                continue;
            int report[2];
            ASSERT_EQ(pipe(report), 0);
            std::string said = tqtest::as_user(0, 0, {}, [&] {
                close(report[0]);
                FifoGuard::device = planted.st_dev;
                FifoGuard::inode = planted.st_ino;
                FifoGuard::path = fifo.c_str();
                FifoGuard::report = report[1];
                hostcall_watch_hook = FifoGuard::watch;
                std::string answer = c.write();
                hostcall_watch_hook = nullptr;
                return answer;
            });
            close(report[1]);
            char opened[64] = "";
            ssize_t n = read(report[0], opened, sizeof opened - 1);
            close(report[0]);
            EXPECT_EQ(std::string(opened, n > 0 ? size_t(n) : 0), "");
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
        struct stat after;
        ASSERT_EQ(lstat(fifo.c_str(), &after), 0);
        EXPECT_TRUE(S_ISFIFO(after.st_mode));
        EXPECT_EQ(after.st_uid, kOutsider);
        EXPECT_EQ(tqtest::names_in(shared), std::vector<std::string>({"notes.txt"}));
    }
}

// In every folder others than its owner may write into (a team's, sticky
// or not, and one everyone may write into without the sticky bit), for
// every writer, what a member B put at the name or on the way gets nothing:
// B's links, whatever they lead to (this user's own file or folder, B's own
// file, a shared "current" onto B's release), B's FIFO (its reader gets
// nothing) and B's file, sticky folder or not. The links and FIFOs of this
// user and of root are written as before, and so is a new name in B's
// release, named itself. The same holds where B made the team's folder
// itself: its owner is trusted no more than any member.
// A copy follows no link at the name (its own rule) and replaces no file
// it could not give its owner back; those are left to its own tests.
TEST(OutputDoor, AMembersLinkOrFifoGetsNothingInEveryFolderOthersMayWriteInto)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the team's members";
    SCOPED_TRACE(tqtest::sticky_sysctls());
    files_register();
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // This user's (A's) home, with its thesis and the files its own links
    // and the folder owner's lead to.
    const std::string home = dir.file("home-a"), thesis = home + "/thesis.txt";
    const std::string notes = home + "/notes.txt";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    for (const char *name : {"thesis.txt", "mine.txt", "owners.txt", "notes.txt"}) {
        const std::string path = home + "/" + name;
        ASSERT_TRUE(tqtest::write_file(path, bytes(name)));
        ASSERT_EQ(chown(path.c_str(), kMember, kMember), 0);
    }
    ASSERT_EQ(chmod(notes.c_str(), 0600), 0);
    ASSERT_EQ(chown(home.c_str(), kMember, kMember), 0);
    const std::vector<Writer> writers = every_writer(notes);
    enum Fate { Written, Refused, CopysOwnRule, Taken };
    struct Entry {
        const char *name;  // what the writers are given, in the folder
        const char *kind;  // the neighbour's entry refused, for its words
        Fate fate;
        const char *in = "";  // the folder it lies in, for the folder's rule, when not the team's
    } const entries[] = {
        {"x-link", "link", Refused},
        {"x-up/thesis.txt", "link", Refused},
        // B's link onto A's home, at the name: no copy is told by it to
        // copy into the folder it leads to.
        {"x-up", "link", Refused},
        {"x-fifo", "FIFO", Refused},
        {"x-file", "file", Refused},
        {"b-link", "link", Refused},
        {"current/new.out", "link", Refused},
        {"current/to-thesis", "link", Refused},
        // B's link onto a name in this user's home where nothing stands yet.
        {"x-dangling", "link", Refused},
        // B's own file in B's release, and a new name there.
        {"releases/b.txt", "file", Refused, "2775"},
        {"releases/new.out", "", Written},
        {"a-link", "", Written},
        {"a-fifo", "", Written},
        {"r-link", "", Written},
        {"r-fifo", "", Written},
    };
    struct Folder {
        uid_t maker;  // who made the team's folder
        const char *mode;
    };
    std::vector<Folder> folders;
    for (uid_t maker : {uid_t(0), kOutsider})
        for (const char *mode : {"2775", "3775", "1770", "0777"})
            folders.push_back({maker, mode});
    for (const auto &[maker, mode] : folders)
        for (const Writer &w : writers) {
            SCOPED_TRACE(std::string(w.what) + " in a folder of mode " + mode + " made by " +
                         std::to_string(maker));
            const std::string x =
                dir.file(std::string("team-") + mode + "-" + std::to_string(maker) + "-" +
                         std::to_string(&w - writers.data()));
            const std::string releases = x + "/releases";
            ASSERT_TRUE(tqtest::write_file(home + "/mine.txt", bytes("mine.txt")));
            ASSERT_EQ(chown((home + "/mine.txt").c_str(), kMember, kMember), 0);
            ASSERT_EQ(mkdir(x.c_str(), 0700), 0);
            ASSERT_EQ(chown(x.c_str(), maker, kTeam), 0);
            ASSERT_EQ(chmod(x.c_str(), mode_t(std::stoul(mode, nullptr, 8))), 0);
            ASSERT_EQ(mkdir(releases.c_str(), 0700), 0);
            ASSERT_EQ(chown(releases.c_str(), kOutsider, kTeam), 0);
            ASSERT_EQ(chmod(releases.c_str(), 02775), 0);
            ASSERT_TRUE(tqtest::write_file(releases + "/b.txt", bytes("B's own")));
            ASSERT_EQ(chown((releases + "/b.txt").c_str(), kOutsider, kTeam), 0);
            ASSERT_EQ(chmod((releases + "/b.txt").c_str(), 0666), 0);
            ASSERT_TRUE(tqtest::write_file(x + "/x-file", bytes("theirs")));
            ASSERT_EQ(chmod((x + "/x-file").c_str(), 0666), 0);
            ASSERT_EQ(mkfifo((x + "/x-fifo").c_str(), 0666), 0);
            ASSERT_EQ(mkfifo((x + "/a-fifo").c_str(), 0600), 0);
            ASSERT_EQ(mkfifo((x + "/r-fifo").c_str(), 0666), 0);
            for (const char *fifo : {"/x-fifo", "/r-fifo"})
                ASSERT_EQ(chmod((x + fifo).c_str(), 0666), 0);
            struct Link {
                const char *name;
                std::string to;
            } const links[] = {
                {"x-link", thesis},
                {"x-up", home},
                {"x-dangling", home + "/new.txt"},
                {"releases/to-thesis", thesis},
                {"b-link", "releases/b.txt"},
                {"current", "releases"},
                {"a-link", home + "/mine.txt"},
                {"r-link", home + "/owners.txt"},
            };
            for (const Link &l : links)
                ASSERT_EQ(symlink(l.to.c_str(), (x + "/" + l.name).c_str()), 0) << l.name;
            for (const char *name : {"x-link", "x-up", "x-dangling", "releases/to-thesis", "x-file",
                                     "x-fifo", "b-link", "current"})
                ASSERT_EQ(lchown((x + "/" + name).c_str(), kOutsider, kTeam), 0) << name;
            for (const char *name : {"a-link", "a-fifo"})
                ASSERT_EQ(lchown((x + "/" + name).c_str(), kMember, kMember), 0) << name;
            tqtest::FifoReader theirs(x + "/x-fifo", 0), own(x + "/a-fifo", 0),
                owners(x + "/r-fifo", 0);
            ASSERT_TRUE(theirs.ready() && own.ready() && owners.ready());
            // Where the link a name starts with leads, as it reads.
            auto onto = [&](const std::string &name) {
                const std::string first = name.substr(0, name.find('/'));
                for (const Link &l : links)
                    if (first == l.name)
                        return l.to[0] == '/' ? l.to : x + "/" + l.to;
                return std::string();
            };
            std::string said = tqtest::as_user(kMember, kMember, {kTeam}, [&] {
                std::string wrong;
                for (const Entry &e : entries) {
                    Fate fate = e.fate;
                    const std::string name = e.name;
                    const std::string path = x + "/" + name;
                    struct stat standing;
                    if (w.copy && !w.moves && (name == "a-link" || name == "r-link"))
                        fate = CopysOwnRule;
                    // A move takes no name where anything stands, link or
                    // not; through a link on the way it is refused as any.
                    const std::string first = x + "/" + name.substr(0, name.find('/'));
                    const bool on_the_way = name.find('/') != std::string::npos &&
                                            lstat(first.c_str(), &standing) == 0 &&
                                            S_ISLNK(standing.st_mode);
                    if (w.moves && !on_the_way && lstat(path.c_str(), &standing) == 0)
                        fate = Taken;
                    if (fate == CopysOwnRule)
                        continue;
                    const std::string answer = w.write(path);
                    if (fate == Taken) {
                        if (answer.find("already exists") == std::string::npos)
                            wrong += name + " was not refused as taken: " + answer + "\n";
                        continue;
                    }
                    // A copy judges the link at the name as one it does not
                    // follow, whatever it leads to; every other link is
                    // refused saying where it leads.
                    const bool at_name = w.copy && name.find('/') == std::string::npos;
                    const std::string kind = e.kind;
                    const std::string words = !w.says_whose ? std::strerror(EACCES)
                                              : kind == "link" && !at_name
                                                  ? link_rule(onto(name))
                                                  : "user 4244's " + kind +
                                                        " in a shared folder (mode " +
                                                        (*e.in ? e.in : mode) + ")" +
                                                        (kind == "link" ? ", not followed" : "");
                    if (fate == Written && !answer.empty())
                        wrong += name + " was not written: " + answer + "\n";
                    // A background job's words may be cut short; whose it
                    // is comes first.
                    const size_t whose_at = answer.find(words.substr(0, 20));
                    const bool cut = answer.size() >= BGJOB_RESULT_SIZE - 1;
                    if (fate == Refused && answer.find(words) == std::string::npos &&
                        !(cut && whose_at != std::string::npos))
                        wrong += name + " was not refused as " + words + ": " + answer + "\n";
                }
                return wrong;
            });
            EXPECT_EQ(said, "");
            // The last reader first: each holds the ones before it open.
            const long long to_owner = owners.bytes(), to_own = own.bytes();
            EXPECT_EQ(theirs.bytes(), 0);
            EXPECT_EQ(to_own > 0, !w.moves);
            EXPECT_EQ(to_owner > 0, !w.moves);
            EXPECT_EQ(tqtest::read_file(thesis), bytes("thesis.txt"));
            EXPECT_NE(access((home + "/new.txt").c_str(), F_OK), 0);
            // Written where it was let through (a copy goes through no link).
            EXPECT_EQ(tqtest::read_file(x + "/x-file"), bytes("theirs"));
            EXPECT_EQ(tqtest::read_file(releases + "/b.txt"), bytes("B's own"));
            EXPECT_FALSE(tqtest::read_file(releases + "/new.out").empty());
            EXPECT_EQ(tqtest::read_file(home + "/mine.txt") == bytes("mine.txt"), w.copy);
            EXPECT_EQ(tqtest::read_file(home + "/notes.txt"), bytes("notes.txt"));
            EXPECT_TRUE(tqtest::run_temps_of(x + "/x-file").empty());
        }
}

// A member's hard link at a name in a team's folder onto this user's (A's)
// own file (made while the member could write it, or wherever the host lets
// anyone link any file) is A's file to look at, but one with another name:
// every writer that writes in place refuses it, naming it, and every writer
// of a whole file replaces the name; A's file stays whole either way.
TEST(OutputDoor, AFileWithAnotherNameInATeamsFolderIsReplacedNotWrittenInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the team's members";
    files_register();
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir.file("home-a"), x = dir.file("team");
    const std::string thesis = home + "/thesis.txt", name = x + "/out.wav";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(thesis, bytes("A's thesis")));
    ASSERT_EQ(chown(thesis.c_str(), kMember, kMember), 0);
    ASSERT_EQ(chown(home.c_str(), kMember, kMember), 0);
    ASSERT_TRUE(make_team(x, 02775));
    for (const Writer &w : every_writer(thesis)) {
        if (w.copy)
            continue;
        SCOPED_TRACE(w.what);
        unlink(name.c_str());
        // Root links it for the member: the kernel may keep the member from
        // linking a file it does not own (fs.protected_hardlinks).
        if (link(thesis.c_str(), name.c_str()) != 0)
            GTEST_SKIP() << "this host makes no hard link in the team's folder: "
                         << std::strerror(errno);
        const bool in_place = w.in_place;
        const std::string said =
            tqtest::as_user(kMember, kMember, {kTeam}, [&] { return w.write(name); });
        if (!in_place)
            EXPECT_EQ(said, "");
        else if (w.says_whose)
            EXPECT_NE(said.find("'" + name +
                                "' is your own file with 2 names in a shared folder "
                                "(mode 2775), which is not written in place"),
                      std::string::npos)
                << said;
        else
            EXPECT_EQ(said, std::strerror(EACCES));
        EXPECT_EQ(tqtest::read_file(thesis), bytes("A's thesis"));
        struct stat st;
        ASSERT_EQ(stat(thesis.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, in_place ? 2u : 1u);
    }
}

// A team's folder (root's, 2775) beside this user's (A's) home, for tests
// that act as the team's members.
class OutputDoorTeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to act as the team's members";
        files_register();
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_TRUE(make_team(team, 02775));
    }
    // The home's files as A's (kMember's).
    void own_home()
    {
        std::string out;
        ASSERT_EQ(tqtest::run("chown -R 4242:4242 '" + home + "'", &out), 0) << out;
    }
    tqtest::TempDir dir;
    const std::string home = dir.file("home-a"), team = dir.file("team");
};

// In a team's folder a member renames this user's (A's) folder away and
// puts a folder of his own (0755, which A may not write) at its name,
// holding hard links to A's notes made while he could still write them,
// and a FIFO of his with a reader (the folder takes the team's set-group-ID
// bit). A names that folder: no writer writes
// into A's notes or hands anything to the FIFO; a writer in place and a
// copy say whose folder it is, as another user's folder is no place A's
// alone, whatever its bits.
TEST_F(OutputDoorTeam, AMembersFolderInPlaceOfTheUsersTakesNothingOfTheirs)
{
    const std::string notes = home + "/notes.txt", theirs = team + "/u";
    ASSERT_TRUE(tqtest::write_file(notes, bytes("A's notes")));
    ASSERT_TRUE(tqtest::write_file(home + "/new.txt", bytes("A's new")));
    own_home();
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), kOutsider, kTeam), 0);
    if (link(notes.c_str(), (theirs + "/rec.out").c_str()) != 0)
        GTEST_SKIP() << "this host makes no hard link there: " << std::strerror(errno);
    ASSERT_EQ(mkfifo((theirs + "/pipe.out").c_str(), 0666), 0);
    ASSERT_EQ(chmod((theirs + "/pipe.out").c_str(), 0666), 0);
    ASSERT_EQ(lchown((theirs + "/pipe.out").c_str(), kOutsider, kTeam), 0);
    tqtest::FifoReader reader(theirs + "/pipe.out", 0);
    ASSERT_TRUE(reader.ready());
    for (const Writer &w : every_writer(home + "/new.txt")) {
        SCOPED_TRACE(w.what);
        const std::string said = tqtest::as_user(kMember, kMember, {kTeam}, [&] {
            std::string wrong;
            // A may remove neither: A's own file is the folder's owner's to
            // take away, B's FIFO its owner's.
            for (const auto &[name, asks] :
                 {std::pair{"rec.out", "the folder's owner"}, std::pair{"pipe.out", "its owner"}}) {
                const std::string answer = w.write(theirs + "/" + name);
                const bool judged = w.says_whose && (w.in_place || (w.copy && !w.moves));
                if (answer.empty() ||
                    (judged &&
                     (answer.find("in user 4244's folder (mode 2755)") == std::string::npos ||
                      !says(answer, std::string("ask ") + asks + " (user 4244) to remove it"))))
                    wrong += std::string(name) + " was not refused so: " + answer + "\n";
            }
            return wrong;
        });
        EXPECT_EQ(said, "");
        EXPECT_EQ(tqtest::read_file(notes), bytes("A's notes"));
        struct stat st;
        ASSERT_EQ(stat(notes.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 2u);
    }
    EXPECT_EQ(reader.bytes(), 0);
}

// What a member B plants in a folder's copy or an extraction's destination
// tree (this user A's own shared folder dest/tree, which B may write),
// before the line or while it runs.
struct TreePlant {
    const char *what;
    std::function<void(const std::string &tree, const std::string &notes)> plant;
    std::string words;  // what the refusal says, after the name refused
    bool held = false;  // or the line writes on into the tree it holds, put aside
};

// Swapped in when the line makes its first file (files_copy_fault): what
// A's tree is then moved to, and B's link put at its name.
std::string swap_tree, swap_link;
int swap_at_first_file(int step)
{
    if (step != COPY_STEP_CREATE || swap_link.empty())
        return 0;
    if (rename(swap_tree.c_str(), (swap_tree + ".gone").c_str()) == 0)
        (void)rename(swap_link.c_str(), swap_tree.c_str());
    swap_link.clear();
    return 0;
}

// A folder's copy and an extraction write A's tree (tree/a/notes.txt,
// tree/b/notes.txt) into A's folder in a team's folder, where a member B
// has planted, one level down, his link onto his own open folder; his own
// folder holding his hard link to A's notes, or his FIFO with a reader; or
// where, once the line has made its first file, the tree itself is put
// aside and B's link put on the way in its place. Nothing of A's reaches
// B's folder, A's notes or the FIFO, and the refusal says whose the entry
// is in the door's words; a tree put aside is written on where it is held.
TEST_F(OutputDoorTeam, WhatAMemberPutsInsideADestinationTreeTakesNothingOfTheUsers)
{
    const std::string notes = home + "/notes.txt", source = dir.file("src"), theirs = team + "/m",
                      dest = team + "/u", tar = dir.file("tree.tar");
    ASSERT_TRUE(tqtest::write_file(notes, bytes("A's notes")));
    for (const char *sub : {"", "/tree", "/tree/a", "/tree/b"})
        ASSERT_EQ(mkdir((source + sub).c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(source + "/tree/a/notes.txt", bytes("new notes")));
    ASSERT_TRUE(tqtest::write_file(source + "/tree/b/notes.txt", bytes("new notes")));
    std::string out;
    if (tqtest::run("tar cf '" + tar + "' -C '" + source + "' tree", &out) != 0)
        GTEST_SKIP() << "GNU tar makes the archive";
    ASSERT_EQ(tqtest::run("chown -R 4242:4242 '" + source + "' '" + tar + "'", &out), 0) << out;
    own_home();
    ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(chown(theirs.c_str(), kOutsider, kOutsider), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0777), 0);
    // B's own entry at path, made for him.
    auto his = [](const std::string &path) {
        ASSERT_EQ(lchown(path.c_str(), kOutsider, kTeam), 0);
    };
    std::unique_ptr<tqtest::FifoReader> reader;
    const TreePlant plants[] = {
        {"his link one level down",
         [&](const std::string &tree, const std::string &) {
             ASSERT_EQ(symlink(theirs.c_str(), (tree + "/a").c_str()), 0);
             his(tree + "/a");
         },
         link_rule(theirs)},
        {"his folder one level down, holding his hard link to A's notes",
         [&](const std::string &tree, const std::string &notes) {
             ASSERT_EQ(mkdir((tree + "/a").c_str(), 0755), 0);
             his(tree + "/a");
             ASSERT_EQ(link(notes.c_str(), (tree + "/a/notes.txt").c_str()), 0);
         },
         "is your own file with 2 names in user 4244's folder"},
        {"his folder one level down, holding his FIFO",
         [&](const std::string &tree, const std::string &) {
             ASSERT_EQ(mkdir((tree + "/a").c_str(), 0755), 0);
             his(tree + "/a");
             ASSERT_EQ(mkfifo((tree + "/a/notes.txt").c_str(), 0666), 0);
             ASSERT_EQ(chmod((tree + "/a/notes.txt").c_str(), 0666), 0);
             his(tree + "/a/notes.txt");
             reader = std::make_unique<tqtest::FifoReader>(tree + "/a/notes.txt", kOutsider);
             ASSERT_TRUE(reader->ready());
         },
         "is user 4244's FIFO in user 4244's folder"},
        {"his link put on the way while the line runs",
         [&](const std::string &tree, const std::string &) {
             ASSERT_EQ(symlink(theirs.c_str(), (team + "/spare").c_str()), 0);
             his(team + "/spare");
             swap_tree = tree;
             swap_link = team + "/spare";
         },
         link_rule(theirs), true},
    };
    struct Line {
        const char *what;
        value_t (*run)(const std::string &source, const std::string &tar, const std::string &to);
    } const lines[] = {
        {"a folder's copy",
         [](const std::string &source, const std::string &, const std::string &to) {
             return tqtest::path_call("files.cp", {val_str((source + "/tree").c_str()),
                                                   val_str(to.c_str()), val_bool(true)});
         }},
        {"an extraction",
         [](const std::string &, const std::string &tar, const std::string &to) {
             return tqtest::path_call("files.archive.extract",
                                      {val_str(tar.c_str()), val_str(to.c_str())});
         }},
    };
    for (const Line &line : lines)
        for (const TreePlant &p : plants) {
            SCOPED_TRACE(std::string(line.what) + ", " + p.what);
            ASSERT_EQ(tqtest::run("rm -rf '" + dest + "' '" + team + "/spare'", &out), 0) << out;
            ASSERT_EQ(mkdir(dest.c_str(), 0775), 0);
            ASSERT_EQ(mkdir((dest + "/tree").c_str(), 0775), 0);
            ASSERT_EQ(tqtest::run("chown -R 4242:4243 '" + dest + "' && chmod 2775 '" + dest +
                                      "' '" + dest + "/tree'",
                                  &out),
                      0)
                << out;
            p.plant(dest + "/tree", notes);
            const std::string said = tqtest::as_user(kMember, kMember, {kTeam}, [&] {
                files_copy_fault = swap_at_first_file;
                return tqtest::error_text(line.run(source, tar, dest));
            });
            swap_link.clear();
            if (p.held && said.empty())
                EXPECT_EQ(tqtest::names_in(dest + "/tree.gone"),
                          (std::vector<std::string>{"a", "b"}));
            else
                EXPECT_TRUE(says(said, p.words)) << said;
            EXPECT_EQ(tqtest::names_in(theirs), std::vector<std::string>{});
            EXPECT_EQ(tqtest::read_file(notes), bytes("A's notes"));
            if (reader) {
                EXPECT_EQ(reader->bytes(), 0);
            }
            reader.reset();
        }
}

// Member B exchanging two names of a team's folder while a line runs.
class Exchanger : public tqtest::Exchanger {
public:
    Exchanger(const std::string &a, const std::string &b)
        : tqtest::Exchanger(a, b, kOutsider, kTeam)
    {}
};

// This user's (A's) own link in a team's folder onto A's screenshot (0644),
// exchanged by a member B again and again with B's link onto B's own file
// (0666) while every writer saves at the link's name, time after time: each
// save writes A's screenshot through A's link, a whole file keeping its
// bits, or is refused at B's link; no save takes the bits of the file B's
// link leads to, nor writes B's file.
TEST_F(OutputDoorTeam, ANameExchangedWithAMembersLinkWhileItIsSavedKeepsWhatTheWalkFound)
{
    const std::string shots = home + "/shots", shot = shots + "/out.png", theirs = team + "/m";
    const std::string mine = team + "/out.png", his = team + "/.b";
    ASSERT_EQ(mkdir(shots.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(shot, bytes("A's earlier")));
    ASSERT_EQ(chmod(shot.c_str(), 0644), 0);
    own_home();
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(theirs + "/b.png", bytes("B's")));
    ASSERT_EQ(chmod((theirs + "/b.png").c_str(), 0666), 0);
    std::string out;
    ASSERT_EQ(tqtest::run("chown -R 4244:4244 '" + theirs + "'", &out), 0) << out;
    ASSERT_EQ(symlink(shot.c_str(), mine.c_str()), 0);
    ASSERT_EQ(lchown(mine.c_str(), kMember, kMember), 0);
    ASSERT_EQ(symlink((theirs + "/b.png").c_str(), his.c_str()), 0);
    ASSERT_EQ(lchown(his.c_str(), kOutsider, kTeam), 0);
    Exchanger b(mine, his);
    ASSERT_TRUE(b.started());
    for (const Writer &w : every_writer(shot)) {
        if (w.copy)
            continue;
        SCOPED_TRACE(w.what);
        const std::string said = tqtest::as_user(kMember, kMember, {kTeam}, [&] {
            std::string wrong;
            // Whichever of the two the name is, it is that one throughout.
            const std::string name = team + "/out.png";
            for (int i = 0; i < 100 && wrong.empty(); i++) {
                const std::string answer = w.write(name);
                struct stat st;
                if (stat(shot.c_str(), &st) != 0 || (st.st_mode & 07777) != 0644)
                    wrong += "A's screenshot took other bits: " + answer + "\n";
                if (!answer.empty() && !(w.says_whose ? says(answer, "user 4244's link onto")
                                                      : answer == std::strerror(EACCES)))
                    wrong += "refused otherwise than at B's link: " + answer + "\n";
            }
            return wrong;
        });
        EXPECT_EQ(said, "");
        EXPECT_EQ(tqtest::read_file(theirs + "/b.png"), bytes("B's"));
    }
    b.stop();
    struct stat st;
    ASSERT_EQ(stat((theirs + "/b.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_TRUE(tqtest::run_temps_of(shot).empty());
}

// A member B's own folder u in a team's folder (2775, the team's), holding
// his hard link rec.wav to this user's (A's) notes in A's own home,
// exchanged by B again and again with his link .l onto that home while
// every writer writes u/rec.wav, time after time: each writes into the
// folder its walk held (what stands there then is judged there) or is
// refused at B's link, in the door's words; none writes A's notes or puts
// anything in A's home.
TEST_F(OutputDoorTeam, AFolderOnTheWayExchangedWithAMembersLinkLeadsNoWriterIntoTheUsersHome)
{
    const std::string notes = home + "/rec.wav";
    ASSERT_TRUE(tqtest::write_file(notes, bytes("A's notes")));
    ASSERT_EQ(chmod(notes.c_str(), 0644), 0);
    own_home();
    struct stat before;
    ASSERT_EQ(stat(notes.c_str(), &before), 0);
    const std::vector<std::string> names = tqtest::names_in(home);
    const std::string copied = dir.file("copied.txt");
    ASSERT_TRUE(tqtest::write_file(copied, bytes("A's copy")));
    ASSERT_EQ(chmod(copied.c_str(), 0644), 0);
    int n = 0;
    for (const Writer &w : every_writer(copied)) {
        SCOPED_TRACE(w.what);
        const std::string theirs = team + "/u" + std::to_string(n);
        const std::string his = team + "/.l" + std::to_string(n++);
        ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(chown(theirs.c_str(), kOutsider, kTeam), 0);
        ASSERT_EQ(chmod(theirs.c_str(), 02775), 0);
        if (link(notes.c_str(), (theirs + "/rec.wav").c_str()) != 0)
            GTEST_SKIP() << "this host makes no hard link there: " << std::strerror(errno);
        ASSERT_EQ(symlink(home.c_str(), his.c_str()), 0);
        ASSERT_EQ(lchown(his.c_str(), kOutsider, kTeam), 0);
        Exchanger b(theirs, his);
        ASSERT_TRUE(b.started());
        const std::string said = tqtest::as_user(kMember, kMember, {kTeam}, [&] {
            std::string wrong;
            const std::string name = theirs + "/rec.wav";
            for (int i = 0; i < (w.copy ? 10 : 30) && wrong.empty(); i++) {
                const std::string answer = w.write(name);
                if (!answer.empty() &&
                    !(w.says_whose ? says(answer, link_rule(home)) ||
                                         says(answer, "file with 2 names in a shared folder") ||
                                         (w.moves && says(answer, "already exists"))
                                   : answer == std::strerror(EACCES)))
                    wrong += "refused otherwise than in the door's words: " + answer + "\n";
            }
            return wrong;
        });
        b.stop();
        EXPECT_EQ(said, "");
        EXPECT_EQ(tqtest::read_file(notes), bytes("A's notes"));
        struct stat st;
        ASSERT_EQ(stat(notes.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, before.st_ino);
        EXPECT_EQ(tqtest::names_in(home), names);
    }
}

// A second name of this user's (A's) own link, which a member could have
// given it in a team's folder (a hard link of the link itself): at the
// name, onto A's private thesis, and on the way, onto A's private folder.
// No writer follows it there, each refusing it as a member's link is
// refused, saying how many names it has; where the folder is A's alone,
// the same second name is followed as A's own link.
TEST_F(OutputDoorTeam, ALinkWithASecondNameIsFollowedOnlyInAFolderOfTheUsersAlone)
{
    const std::string priv = home + "/private", thesis = priv + "/thesis.tex";
    ASSERT_EQ(mkdir(priv.c_str(), 0700), 0);
    ASSERT_TRUE(tqtest::write_file(thesis, bytes("A's thesis")));
    ASSERT_EQ(symlink(thesis.c_str(), (home + "/thesis-link").c_str()), 0);
    ASSERT_EQ(symlink(priv.c_str(), (home + "/private-link").c_str()), 0);
    own_home();
    for (const char *link_name : {"thesis-link", "private-link"})
        ASSERT_EQ(lchown((home + "/" + link_name).c_str(), kMember, kMember), 0);
    for (const auto &[link_name, at] :
         {std::pair{"thesis-link", team + "/out.png"}, std::pair{"private-link", team + "/desk"}}) {
        if (::link((home + "/" + link_name).c_str(), at.c_str()) != 0)
            GTEST_SKIP() << "this host makes no hard link of a link: " << std::strerror(errno);
    }
    for (const Writer &w : every_writer(home + "/thesis-link")) {
        SCOPED_TRACE(w.what);
        for (const std::string &name : {team + "/out.png", team + "/desk/thesis.tex"}) {
            SCOPED_TRACE(name);
            const std::string said =
                tqtest::as_user(kMember, kMember, {kTeam}, [&] { return w.write(name); });
            // A copy follows no link at the name, whoever's it is.
            const bool at_name = name == team + "/out.png";
            if (w.says_whose && !(w.copy && at_name))
                EXPECT_TRUE(says(said, "your own link with 2 names in a shared folder (mode "
                                       "2775), onto '" +
                                           (at_name ? thesis : priv) +
                                           "', not followed; name that place itself, or "
                                           "choose another name"))
                    << said;
            else
                EXPECT_NE(said, "");
            EXPECT_EQ(tqtest::read_file(thesis), bytes("A's thesis"));
            EXPECT_EQ(tqtest::names_in(priv), std::vector<std::string>{"thesis.tex"});
        }
    }
    // In A's own home the second name is A's choice as the first is.
    ASSERT_EQ(::link((home + "/private-link").c_str(), (home + "/desk-link").c_str()), 0);
    ASSERT_EQ(lchown((home + "/desk-link").c_str(), kMember, kMember), 0);
    EXPECT_EQ(tqtest::as_user(kMember, kMember, {kTeam},
                              [&] { return write_named(home + "/desk-link/new.txt", "A's new"); }),
              "");
    EXPECT_EQ(tqtest::read_file(priv + "/new.txt"), bytes("A's new"));
}

// A member B's folder x in a team's folder (2775), exchanged by B again and
// again with his link onto this user's (A's) home while A's jobs that make
// the folders above their file (a blank image, an extraction into a folder
// not there yet) name x/new/...: each folder is made in the one the walk
// held before it, so none is ever made in A's home.
TEST_F(OutputDoorTeam, FoldersAreMadeWhereTheWalkStands)
{
    own_home();
    const std::string theirs = team + "/x", his = team + "/.x";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), kOutsider, kTeam), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 02775), 0);
    ASSERT_EQ(symlink(home.c_str(), his.c_str()), 0);
    ASSERT_EQ(lchown(his.c_str(), kOutsider, kTeam), 0);
    char stage[] = "/tmp/tqtest-tar-XXXXXX";
    ASSERT_NE(mkdtemp(stage), nullptr);
    const std::string tar = std::string(stage) + ".tar";
    std::string out;
    ASSERT_TRUE(tqtest::write_file(std::string(stage) + "/a.txt", bytes("a")));
    if (tqtest::run("tar cf '" + tar + "' -C '" + stage + "' a.txt && chmod a+r '" + tar + "'",
                    &out) != 0)
        GTEST_SKIP() << "GNU tar makes the archive";
    Exchanger b(theirs, his);
    ASSERT_TRUE(b.started());
    const std::string said = tqtest::as_user(kMember, kMember, {kTeam}, [&] {
        for (int i = 0; i < 40; i++) {
            const std::string n = std::to_string(i);
            (void)tqtest::path_call("files.create",
                                    {val_str((theirs + "/new" + n + "/deep/x.img").c_str()),
                                     val_str("floppy"), val_str("800K")});
            (void)tqtest::path_call(
                "files.archive.extract",
                {val_str(tar.c_str()), val_str((theirs + "/out" + n + "/deep").c_str())});
        }
        return std::string();
    });
    b.stop();
    EXPECT_EQ(said, "");
    EXPECT_EQ(tqtest::names_in(home), std::vector<std::string>{});
    tqtest::run("rm -rf '" + std::string(stage) + "' '" + tar + "'", &out);
}

// A writer that appends (a log) refused at another's log is never advised
// to remove it, which would lose its lines: root at a service user's log in
// that user's own folder, and a member at another member's log in a team's
// folder, are told to write it as its owner. A writer that replaces what
// it writes keeps its advice.
TEST_F(OutputDoorTeam, AWriterThatAppendsIsToldToWriteTheLogAsItsOwner)
{
    const std::string service = dir.file("svc");
    ASSERT_EQ(mkdir(service.c_str(), 0755), 0);
    ASSERT_EQ(chown(service.c_str(), kOutsider, kOutsider), 0);
    for (const std::string &log : {service + "/app.log", team + "/app.log"}) {
        ASSERT_TRUE(tqtest::write_file(log, bytes("their lines\n")));
        ASSERT_EQ(chown(log.c_str(), kOutsider, kTeam), 0);
        ASSERT_EQ(chmod(log.c_str(), 0664), 0);
    }
    const struct {
        std::string log;
        bool root;
    } cases[] = {{service + "/app.log", true}, {team + "/app.log", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        auto open_as = [&](bool append) {
            auto body = [&] {
                char said[512] = "";
                const int fd =
                    output_door_open_in_place(c.log.c_str(), 0666, append, said, sizeof said);
                if (fd >= 0)
                    close(fd);
                // A log's own look at its name, for its words, says the same.
                char looked[512] = "";
                if (append &&
                    (output_door_look_append(c.log.c_str(), looked, sizeof looked) != -EACCES ||
                     std::strcmp(looked, said) != 0))
                    return "the look said otherwise: " + std::string(looked);
                return fd >= 0 ? std::string("opened") : std::string(said);
            };
            int status = 0;
            return c.root ? tqtest::said_in_child(body, {}, &status)
                          : tqtest::as_user(kMember, kMember, {kTeam}, body);
        };
        const std::string appending = open_as(true);
        EXPECT_TRUE(says(appending, "choose another name, or write it as its owner (user 4244)"))
            << appending;
        EXPECT_EQ(appending.find("remove"), std::string::npos) << appending;
        EXPECT_TRUE(says(open_as(false), "choose another name, or remove it first"));
        EXPECT_EQ(tqtest::read_file(c.log), bytes("their lines\n"));
    }
}

// A data job that makes the folders above its file (a blank image, a
// conversion, an export) named through a member's link onto this user's
// (A's) home makes no folder there: it is refused, saying whose the link
// is, and A's home stays as it was.
TEST_F(OutputDoorTeam, NoFolderIsMadeThroughAMembersLink)
{
    const std::string disk = home + "/disk.img";
    ASSERT_TRUE(tqtest::write_file(disk, std::vector<uint8_t>(819200, 0xA5)));
    own_home();
    ASSERT_EQ(symlink(home.c_str(), (team + "/up").c_str()), 0);
    ASSERT_EQ(lchown((team + "/up").c_str(), kOutsider, kTeam), 0);
    const std::string to = team + "/up/new/x.img";
    const struct {
        const char *what;
        value_t (*call)(const std::string &disk, const std::string &to);
    } jobs[] = {
        {"a blank image",
         [](const std::string &, const std::string &to) {
             return tqtest::path_call("files.create",
                                      {val_str(to.c_str()), val_str("floppy"), val_str("800K")});
         }},
        {"a conversion",
         [](const std::string &disk, const std::string &to) {
             return tqtest::path_call("files.convert",
                                      {val_str(disk.c_str()), val_str(to.c_str())});
         }},
        {"an export",
         [](const std::string &disk, const std::string &to) {
             return tqtest::path_call("files.export_raw",
                                      {val_str(disk.c_str()), val_str(to.c_str())});
         }},
    };
    const std::vector<std::string> before = tqtest::names_in(home);
    for (const auto &job : jobs) {
        SCOPED_TRACE(job.what);
        const std::string said = tqtest::as_user(
            kMember, kMember, {kTeam}, [&] { return tqtest::error_text(job.call(disk, to)); });
        EXPECT_TRUE(says(said, link_rule(home))) << said;
        EXPECT_EQ(tqtest::names_in(home), before);
    }
}

// Where no one else may write, a file of this user's with two names is
// written in place by every writer that writes in place, as a shell's
// redirection writes it: the other name sees what was written.
TEST(OutputDoor, AFileWithAnotherNameInAPrivateFolderIsWrittenInPlace)
{
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    const std::string name = dir.file("out.wav"), other = dir.file("other.wav");
    for (const Writer &w : every_writer(name)) {
        if (!w.in_place)
            continue;
        SCOPED_TRACE(w.what);
        unlink(name.c_str());
        unlink(other.c_str());
        ASSERT_TRUE(tqtest::write_file(name, bytes("earlier")));
        ASSERT_EQ(link(name.c_str(), other.c_str()), 0);
        EXPECT_EQ(w.write(name), "");
        EXPECT_NE(tqtest::read_file(name), bytes("earlier"));
        EXPECT_EQ(tqtest::read_file(other), tqtest::read_file(name));
    }
}

// An extraction and a folder's copy into a team's folder through a member's
// link on the way, onto this user's own home or onto the member's own
// release, are refused before anything is written there, saying whose the
// link is and where it leads; into the release, named itself, they are
// written.
TEST(OutputDoor, AnExtractionOrAFolderCopyGoesThroughNoMembersLink)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the team's members";
    files_register();
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir.file("home-a"), team = dir.file("team");
    const std::string tree = dir.file("tree"), tar = home + "/notes.tar";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(home + "/notes.txt", bytes("A's notes")));
    ASSERT_TRUE(tqtest::write_file(tree + "/notes.txt", bytes("new notes")));
    std::string out;
    if (tqtest::run("tar cf '" + tar + "' -C '" + tree + "' notes.txt", &out) != 0)
        GTEST_SKIP() << "GNU tar makes the archive";
    ASSERT_EQ(tqtest::run("chown -R 4242:4242 '" + home + "'", &out), 0) << out;
    ASSERT_TRUE(make_team(team, 02775));
    ASSERT_EQ(mkdir((team + "/releases").c_str(), 0700), 0);
    ASSERT_EQ(chown((team + "/releases").c_str(), kOutsider, kTeam), 0);
    ASSERT_EQ(chmod((team + "/releases").c_str(), 02775), 0);
    for (const auto &[name, to] :
         {std::pair<std::string, std::string>{"up", home}, {"current", team + "/releases"}}) {
        ASSERT_EQ(symlink(to.c_str(), (team + "/" + name).c_str()), 0);
        ASSERT_EQ(lchown((team + "/" + name).c_str(), kOutsider, kTeam), 0);
    }

    struct Case {
        const char *what, *method;
        std::string from;
        bool copy;         // recursive=true
        const char *name;  // what it makes in the folder it is given
    } const cases[] = {
        {"an extraction", "files.archive.extract", tar, false, ""},
        {"a folder's copy", "files.cp", tree, true, "/tree"},
    };
    // A folder made there and taken away again would change it too.
    struct stat before;
    ASSERT_EQ(stat(home.c_str(), &before), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string said = tqtest::as_user(kMember, kMember, {kTeam}, [&] {
            auto into = [&](const std::string &folder) {
                return tqtest::error_text(
                    c.copy ? tqtest::path_call(c.method, {val_str(c.from.c_str()),
                                                          val_str(folder.c_str()), val_bool(true)})
                           : tqtest::path_call(c.method,
                                               {val_str(c.from.c_str()), val_str(folder.c_str())}));
            };
            std::string refused = into(team + "/up" + c.name);
            if (refused.find(link_rule(home)) == std::string::npos)
                return "into the link onto this user's home: " + refused;
            // Nor is a folder made there for a name below it.
            refused = into(team + "/up/new" + c.name);
            if (refused.find(link_rule(home)) == std::string::npos)
                return "below the link onto this user's home: " + refused;
            refused = into(team + "/current" + c.name);
            if (refused.find(link_rule(team + "/releases")) == std::string::npos)
                return "into the link onto the release: " + refused;
            std::string written = into(team + "/releases" + c.name);
            return written.empty() ? std::string() : "into the release: " + written;
        });
        EXPECT_EQ(said, "");
        EXPECT_EQ(tqtest::read_file(home + "/notes.txt"), bytes("A's notes"));
        EXPECT_EQ(tqtest::read_file(team + "/releases" + c.name + "/notes.txt"),
                  bytes("new notes"));
        unlink((team + "/releases" + c.name + "/notes.txt").c_str());
    }
    EXPECT_EQ(tqtest::names_in(home), (std::vector<std::string>{"notes.tar", "notes.txt"}));
    struct stat after;
    ASSERT_EQ(stat(home.c_str(), &after), 0);
    EXPECT_TRUE(after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                after.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
        << "this user's home was written";
}

// A POSIX ACL on path with an entry for user with bits (r=4, w=2, x=1),
// set through its attribute: false where the file system takes none.
bool set_user_acl(const std::string &path, uid_t user, uint16_t bits)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    const uint16_t owner = (st.st_mode >> 6) & 7, group = (st.st_mode >> 3) & 7,
                   other = st.st_mode & 7;
    // Version 2, then (tag, bits, id) entries in the order the kernel wants:
    // the owner, named users, the owning group, the mask, others.
    const uint32_t undefined = 0xffffffffu;
    const struct {
        uint16_t tag, bits;
        uint32_t id;
    } entries[] = {{0x01, owner, undefined},
                   {0x02, bits, uint32_t(user)},
                   {0x04, group, undefined},
                   {0x10, uint16_t(group | bits), undefined},
                   {0x20, other, undefined}};
    std::vector<uint8_t> value = {2, 0, 0, 0};
    for (const auto &e : entries)
        for (uint32_t field : {uint32_t(e.tag), uint32_t(e.bits), e.id})
            for (int b = 0; b < (field == e.id ? 4 : 2); b++)
                value.push_back(uint8_t(field >> (8 * b)));
    return setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// A member B's link in a team's folder is followed by no writer, whatever
// it leads to and whoever runs (A as root, or as itself): onto this user's
// (A's) files, which the group's bits would let B write but B cannot reach
// (they lie in A's 0700 folder) or an ACL denies B; onto the run's own
// working folder or descriptors through /proc/self, which are the run's and
// not B's; B's link in B's own folder inside the team's; and B's link onto
// B's own release. Each refusal names B and where the link leads; so does
// a folder's copy's or an extraction's through B's link onto A's folder;
// the release named itself is written.
TEST(OutputDoor, AMembersLinkIsFollowedByNoWriterWhateverItLeadsTo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the team's members";
    // B is a user the system knows, so that its groups are those of its
    // login.
    const passwd *known = getpwnam("nobody");
    if (!known || known->pw_uid == 0)
        GTEST_SKIP() << "needs the system's user 'nobody' to act as a member";
    const uid_t b = known->pw_uid;
    const gid_t team = known->pw_gid;
    const std::string whose = known->pw_name;
    files_register();
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir.file("home-a"), readable = dir.file("open-a");
    const std::string x = dir.file("team");
    const std::string tree = dir.file("src/tree"), tar = dir.file("tree.tar");
    std::string out;
    ASSERT_EQ(tqtest::run("mkdir -p '" + tree + "'", &out), 0);
    ASSERT_TRUE(tqtest::write_file(tree + "/report.txt", bytes("new report")));
    if (tqtest::run("tar cf '" + tar + "' -C '" + dir.file("src") + "' tree", &out) != 0)
        GTEST_SKIP() << "GNU tar makes the archive";
    ASSERT_EQ(tqtest::run("chmod -R a+rX '" + dir.file("src") + "' '" + tar + "'", &out), 0);
    // A's: a thesis the team's group may write in A's 0700 home, another in
    // a folder anyone may search with an ACL entry that lets B only read it,
    // and a team's working folder in the home.
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(readable.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/desk").c_str(), 0700), 0);
    ASSERT_EQ(chmod((home + "/desk").c_str(), 02775), 0);
    ASSERT_EQ(mkdir((home + "/desk/tree").c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(home + "/desk/tree/report.txt", bytes("A's report")));
    ASSERT_TRUE(tqtest::write_file(home + "/thesis.tex", bytes("A's thesis")));
    ASSERT_TRUE(tqtest::write_file(readable + "/thesis.tex", bytes("A's thesis")));
    for (const std::string &thesis : {home + "/thesis.tex", readable + "/thesis.tex"})
        ASSERT_EQ(chmod(thesis.c_str(), 0664), 0);
    const bool acl = set_user_acl(readable + "/thesis.tex", b, 4);
    ASSERT_EQ(
        tqtest::run("chown -R 4242:" + std::to_string(team) + " '" + home + "' '" + readable + "'",
                    &out),
        0)
        << out;
    // The team's folder, root's, with B's release in it.
    ASSERT_EQ(mkdir(x.c_str(), 0700), 0);
    ASSERT_EQ(chown(x.c_str(), 0, team), 0);
    ASSERT_EQ(chmod(x.c_str(), 02775), 0);
    ASSERT_EQ(mkdir((x + "/releases").c_str(), 0700), 0);
    ASSERT_EQ(chown((x + "/releases").c_str(), b, team), 0);
    ASSERT_EQ(chmod((x + "/releases").c_str(), 02775), 0);
    ASSERT_EQ(mkdir((x + "/bob").c_str(), 0755), 0);
    ASSERT_EQ(chown((x + "/bob").c_str(), b, team), 0);
    // A floppy image the run holds open, as a machine's bay does.
    const std::string disk = home + "/disk.img";
    ASSERT_TRUE(tqtest::write_file(disk, std::vector<uint8_t>(819200, 0xA5)));
    const int held = open(disk.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    const std::string by_fd = "/proc/self/fd/" + std::to_string(held);
    struct Link {
        const char *name;
        std::string to;
    } const links[] = {
        {"shot.png", home + "/thesis.tex"},
        {"acl.png", readable + "/thesis.tex"},
        {"proj", home + "/desk"},
        {"own.png", x + "/releases/own.png"},
        {"cwd.png", "/proc/self/cwd/thesis.tex"},
        {"disk.png", by_fd},
        {"bob/out.png", home + "/thesis.tex"},
    };
    for (const Link &l : links) {
        ASSERT_EQ(symlink(l.to.c_str(), (x + "/" + l.name).c_str()), 0);
        ASSERT_EQ(lchown((x + "/" + l.name).c_str(), b, team), 0);
    }
    // B itself may not write the thesis (it cannot reach it), nor the one
    // its ACL entry lets it only read.
    EXPECT_EQ(tqtest::as_user(b, team, {team},
                              [&] {
                                  std::string said;
                                  for (const char *name : {"shot.png", "acl.png"})
                                      if (open((x + "/" + name).c_str(), O_WRONLY) >= 0 ||
                                          (errno != EACCES && acl))
                                          said += std::string(name) + " opens for B\n";
                                  return said;
                              }),
              "");
    const std::vector<Writer> writers = every_writer(home + "/thesis.tex");
    for (bool root : {true, false}) {
        SCOPED_TRACE(root ? "A runs as root" : "A runs as itself");
        auto as_a = [&](const std::function<std::string()> &body) {
            int status = 0;
            return root ? tqtest::said_in_child(body, {}, &status)
                        : tqtest::as_user(kMember, team, {team}, body);
        };
        for (const Writer &w : writers) {
            if (w.copy)
                continue;
            SCOPED_TRACE(w.what);
            for (const Link &l : links) {
                if (std::string(l.name) == "proj")
                    continue;
                const std::string said = as_a([&] {
                    // The run stands in A's home, as a run started there does.
                    return chdir(home.c_str()) == 0 ? w.write(x + "/" + l.name)
                                                    : std::string("cannot stand in the home");
                });
                if (w.says_whose)
                    EXPECT_TRUE(says(said, link_rule(l.to, whose))) << l.name << ": " << said;
                else
                    EXPECT_EQ(said, std::strerror(EACCES)) << l.name;
            }
            EXPECT_EQ(as_a([&] { return w.write(x + "/releases/own.png"); }), "");
            EXPECT_EQ(tqtest::read_file(home + "/thesis.tex"), bytes("A's thesis"));
            EXPECT_EQ(tqtest::read_file(readable + "/thesis.tex"), bytes("A's thesis"));
            EXPECT_EQ(tqtest::read_file(disk), std::vector<uint8_t>(819200, 0xA5));
            unlink((x + "/releases/own.png").c_str());
        }
        // A folder's copy and an extraction through B's link onto A's
        // working folder.
        const std::string refused = as_a([&] {
            std::string said;
            const value_t answers[] = {
                tqtest::path_call("files.cp", {val_str(tree.c_str()),
                                               val_str((x + "/proj").c_str()), val_bool(true)}),
                tqtest::path_call("files.archive.extract",
                                  {val_str(tar.c_str()), val_str((x + "/proj").c_str())})};
            for (const value_t &answer : answers) {
                const std::string text = tqtest::error_text(answer);
                if (text.find(link_rule(home + "/desk", whose)) == std::string::npos)
                    said += "not refused as B's link: " + text + "\n";
            }
            return said;
        });
        EXPECT_EQ(refused, "");
        EXPECT_EQ(tqtest::read_file(home + "/desk/tree/report.txt"), bytes("A's report"));
    }
    close(held);
    if (!acl)
        GTEST_SKIP() << "the ACL case needs a file system that takes POSIX ACLs";
}

// Plants a member's entry at the name, or its link in place of a folder,
// just before the open a writer makes there.
struct Planter {
    static inline std::string path, thesis, folder;
    static inline int kind = 0;  // 0: nothing; 1: a link; 2: a FIFO; 3: the folder a link
    static inline int reader = -1;

    static void plant()
    {
        const int what = kind;
        kind = 0;
        if (what == 3) {
            rename(folder.c_str(), (folder + "-was").c_str());
            symlink(thesis.substr(0, thesis.rfind('/')).c_str(), folder.c_str());
            lchown(folder.c_str(), kOutsider, kTeam);
            return;
        }
        unlink(path.c_str());
        if (what == 1)
            symlink(thesis.c_str(), path.c_str());
        else
            mkfifo(path.c_str(), 0666);
        lchown(path.c_str(), kOutsider, kTeam);
        if (what == 2)
            reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    static void watch(const hostcall_event &e)
    {
        const std::string name = e.name ? e.name : "";
        if (kind == 3 || (kind && e.kind == hostcall_kind::open && !e.done &&
                          name.substr(name.rfind('/') + 1) == "rec.out"))
            plant();
    }
};

// What an in-place writer opens is what its look found: a member's link
// onto this user's 0600 thesis, or the member's FIFO (with a reader), put
// at the name between the look and the open (a hook on the host's opens
// plants it just before the open), whether nothing or this user's own file
// stood there, gets nothing, and the thesis stays whole; the look taken
// again says whose the entry is. A file made whole is written into the
// folder the look held, not through a member's link that took that
// folder's name meanwhile.
TEST(OutputDoor, WhatAWriterOpensIsWhatItsLookFound)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a member's entries";
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir.file("home"), x = dir.file("team");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_TRUE(make_team(x, 02775));
    Planter::thesis = home + "/thesis.tex";
    Planter::path = x + "/rec.out";
    ASSERT_TRUE(tqtest::write_file(Planter::thesis, bytes("A's thesis")));
    ASSERT_EQ(chmod(Planter::thesis.c_str(), 0600), 0);
    static const mkv_video_params_t video = {64, 48, 0, 0, 16666667, 32};
    struct InPlace {
        const char *what;
        std::function<bool(const std::string &)> opens;  // whether it wrote
    } const writers[] = {{"a sound capture",
                          [](const std::string &path) {
                              wav_writer_t *w =
                                  wav_writer_open(path.c_str(), 44100, 2, 0666, nullptr, 0);
                              return w && (wav_writer_close(w), true);
                          }},
                         {"a recording",
                          [](const std::string &path) {
                              int error = 0;
                              mkv_writer_t *w = mkv_open(path.c_str(), &video, nullptr, &error);
                              return w && (mkv_close(w), true);
                          }},
                         {"a log or serial file",
                          [](const std::string &path) {
                              FILE *f = hostfs_fopen_output(path.c_str(), 0666, true);
                              return f && (std::fputs("A's line\n", f), std::fclose(f) == 0);
                          }},
                         {"a raw image", [](const std::string &path) {
                              return image_create_raw_file(path.c_str(), 4096) == 0;
                          }}};
    hostcall_watch_hook = Planter::watch;
    for (const InPlace &w : writers)
        for (int kind : {1, 2})
            for (bool stood : {false, true}) {
                SCOPED_TRACE(std::string(w.what) + (kind == 1 ? ", a link" : ", a FIFO") +
                             (stood ? " where this user's file stood" : " where nothing stood"));
                unlink(Planter::path.c_str());
                if (stood) {
                    ASSERT_TRUE(tqtest::write_file(Planter::path, bytes("A's own")));
                }
                Planter::kind = kind;
                EXPECT_FALSE(w.opens(Planter::path));
                EXPECT_EQ(Planter::kind, 0) << "nothing was planted";
                EXPECT_EQ(tqtest::read_file(Planter::thesis), bytes("A's thesis"));
                if (Planter::reader >= 0) {
                    char got[16];
                    EXPECT_LT(read(Planter::reader, got, sizeof got), 1);
                    close(Planter::reader);
                    Planter::reader = -1;
                }
            }
    // The words are the look's, naming whose the entry is (a sound
    // capture's too).
    for (bool capture : {false, true}) {
        unlink(Planter::path.c_str());
        Planter::kind = 1;
        char said[512] = "";
        if (capture)
            EXPECT_EQ(wav_writer_open(Planter::path.c_str(), 44100, 2, 0666, said, sizeof said),
                      nullptr);
        else
            EXPECT_EQ(
                output_door_open_in_place(Planter::path.c_str(), 0666, false, said, sizeof said),
                -EACCES);
        EXPECT_NE(std::string(said).find(link_rule(Planter::thesis)), std::string::npos) << said;
    }
    // A file made whole: its folder turned into B's link onto the home.
    Planter::folder = x + "/sub";
    for (const char *what : {"a checkpoint save", "a screenshot", "a screen save"}) {
        SCOPED_TRACE(what);
        unlink((Planter::folder + "-was/shot.out").c_str());
        rmdir((Planter::folder + "-was").c_str());
        unlink(Planter::folder.c_str());
        ASSERT_EQ(mkdir(Planter::folder.c_str(), 0755), 0);
        const std::string path = Planter::folder + "/shot.out";
        Planter::kind = 3;
        std::string answer;
        if (what[2] == 'c') {
            checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
            answer = s ? (ckpt_close(s) ? "" : ckpt_write_failure()) : ckpt_write_failure();
        } else if (std::string(what) == "a screen save") {
            tqtest::console_clear();
            const int rc = png_save_rows(
                path.c_str(), 0666, 4, 4,
                [](void *, uint32_t, uint8_t *rgba) { std::memset(rgba, 0x5a, 16); }, nullptr);
            answer = rc == 0 ? "" : tqtest::console_text();
        } else {
            answer = write_named(path, "A's shot");
        }
        EXPECT_EQ(Planter::kind, 0) << "nothing was planted";
        EXPECT_EQ(answer, "");
        EXPECT_EQ(tqtest::names_in(Planter::folder + "-was"), std::vector<std::string>{"shot.out"});
        EXPECT_EQ(tqtest::names_in(home), std::vector<std::string>{"thesis.tex"});
    }
    hostcall_watch_hook = nullptr;
}

// A save whose name another member takes while it is written, in a team's
// sticky folder (where only a file's owner may replace it), is refused as it
// closes saying whose the file is, and errno after it says the same, not
// whatever a later call left there; the member's file stays as it was and
// nothing of the save is left beside it.
TEST(OutputDoor, ANameAMemberTakesWhileASaveIsWrittenIsRefusedSayingWhoseItIs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the team's members";
    SCOPED_TRACE(tqtest::sticky_sysctls());
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string team = dir.file("team"), path = team + "/x.tqcp";
    ASSERT_TRUE(make_team(team, 03775));
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    checkpoint_t *save = nullptr;
    tqtest::OtherRun member(
        [&] {
            const gid_t groups[] = {kTeam};
            if (setgroups(1, groups) != 0 || setresgid(kMember, kMember, kMember) != 0 ||
                setresuid(kMember, kMember, kMember) != 0)
                return false;
            tqtest::use_own_ledger_folder();
            return (save = ckpt_open_write(path.c_str(), 1)) != nullptr;
        },
        [&] {
            errno = 0;
            const bool saved = ckpt_close(save);
            const std::string text =
                saved ? "saved" : std::string(ckpt_write_failure()) + " | " + std::strerror(errno);
            (void)!write(said[1], text.data(), text.size());
            close(said[1]);
        });
    close(said[1]);
    ASSERT_TRUE(member.open());
    ASSERT_TRUE(tqtest::write_file(path, bytes("theirs")));
    ASSERT_EQ(chown(path.c_str(), kOutsider, kTeam), 0);
    ASSERT_EQ(chmod(path.c_str(), 0664), 0);
    member.close();
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(said[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(said[0]);
    EXPECT_EQ(text, "'" + path + "' is " + shared_rule("file", "3775", false) + " | " +
                        std::strerror(EACCES));
    EXPECT_EQ(tqtest::read_file(path), bytes("theirs"));
    EXPECT_EQ(tqtest::names_in(team), std::vector<std::string>({"x.tqcp"}));
}

// The run's standard output, once its host said which file that is, is no
// file to write, however it is named (/dev/stdout, /dev/fd/1, a link to it,
// the file's own path), by a save or an export alike, and still not once
// the host put the null device on descriptor 1 (as a quiet run does).
// Another descriptor's file and the null device are written, and so is
// everything where the host said nothing or named the null device.
TEST(OutputDoor, TheRunsStandardOutputIsNoFileToWrite)
{
    tqtest::TempDir dir;
    const std::string held = dir.file("out.txt"), other = dir.file("other.txt");
    const std::string link = dir.file("to-stdout");
    ASSERT_EQ(symlink("/dev/stdout", link.c_str()), 0);
    std::string said = tqtest::as_user(geteuid(), getegid(), {}, [&]() -> std::string {
        int out = open(held.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        int more = open(other.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
        struct stat st, null_st;
        if (out < 0 || more < 0 || null_device < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            fstat(out, &st) != 0 || fstat(null_device, &null_st) != 0)
            return "no standard output of the test's own";
        std::string wrong;
        // rc, and the refusal when it is one, of a save and an export.
        auto expect = [&](const std::string &name, bool refused) {
            const std::string want = "cannot write '" + name +
                                     "': it is standard output, which carries the run's lines "
                                     "and status document; name a file, a FIFO or a process "
                                     "substitution instead (>(command))";
            std::string save = write_named(name, "saved");
            std::string cut = want.substr(0, BGJOB_RESULT_SIZE - 1);
            output_door_t door;
            char message[512] = "";
            int rc = output_door_open(&door, name.c_str(), 0644, 0, message, sizeof message);
            if (rc == 0)
                output_door_close(&door, false, nullptr, 0);
            if (refused && (save != cut || rc != -EINVAL || message != want))
                wrong +=
                    name + " was not refused as standard output: " + save + " / " + message + "\n";
            if (!refused && !save.empty())
                wrong += name + " was refused: " + save + "\n";
        };
        const std::string names[] = {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", held, link};
        output_door_standard_output_set(true, st.st_dev, st.st_ino);
        for (const std::string &name : names)
            expect(name, true);
        if (!tqtest::read_file(held).empty())
            wrong += "standard output was written\n";
        dup2(null_device, STDOUT_FILENO);
        for (const std::string &name : names)
            expect(name, true);
        expect("/dev/fd/" + std::to_string(more), false);
        if (tqtest::read_file(other) != bytes("saved"))
            wrong += "another descriptor's file was not written\n";
        expect("/dev/null", false);
        // A host that named the null device, or said nothing.
        output_door_standard_output_set(true, null_st.st_dev, null_st.st_ino);
        expect("/dev/stdout", false);
        dup2(out, STDOUT_FILENO);
        output_door_standard_output_set(false, 0, 0);
        expect("/dev/stdout", false);
        if (tqtest::read_file(held) != bytes("saved"))
            wrong += "without a word from the host, /dev/stdout was not its file\n";
        return wrong;
    });
    if (said.rfind("cannot become", 0) == 0)
        GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
}

// A name that comes to stand at an export's destination while it is written
// (after the door looked) is not replaced: the close refuses it, naming the
// file, leaves it as it is and takes its own temporary away.
TEST(OutputDoor, ANameMadeWhileAnExportIsWrittenIsNotReplaced)
{
    tqtest::TempDir dir;
    const std::string path = dir.file("disk.img");
    output_door_t door;
    char message[512] = "";
    ASSERT_EQ(output_door_open(&door, path.c_str(), 0644, 0, message, sizeof message), 0)
        << message;
    ASSERT_EQ(write(door.fd, "export", 6), 6);
    ASSERT_TRUE(tqtest::write_file(path, bytes("made meanwhile")));
    EXPECT_EQ(output_door_close(&door, true, message, sizeof message), -EEXIST);
    EXPECT_STREQ(message, ("'" + path + "' exists (refuses to overwrite)").c_str());
    EXPECT_EQ(tqtest::read_file(path), bytes("made meanwhile"));
    EXPECT_TRUE(tqtest::run_temps_of(path).empty());
    EXPECT_EQ(tqtest::names_in(dir.path()), std::vector<std::string>({"disk.img"}));
}

}  // namespace

namespace {

// The names of the extended attributes path carries (a link's own).
std::vector<std::string> attributes_of(const std::string &path)
{
    char list[4096];
    ssize_t n = llistxattr(path.c_str(), list, sizeof list);
    std::vector<std::string> names;
    for (ssize_t at = 0; n > 0 && at < n; at += ssize_t(std::strlen(list + at)) + 1)
        names.push_back(list + at);
    return names;
}

}  // namespace

// What took its name is the user's: nothing of its temporary stays on it,
// and a file the user named as a temporary is named is never taken for one,
// neither by the next write of the name it looks like a temporary of nor by
// a stopped run's leftovers going.
TEST(OutputDoor, WhatTookItsNameIsTheUsersWhateverItIsCalled)
{
    tqtest::TempDir dir;
    const std::string a = dir.file("a"), like_temporary = dir.file("a.run-1234.tmp"),
                      like_copy = dir.file(".tq1-2.new.x.part");
    for (const std::string &path : {a, like_temporary, like_copy}) {
        ASSERT_EQ(write_named(path, "the user's " + path), "");
        EXPECT_EQ(attributes_of(path), std::vector<std::string>()) << path;
    }
    // Another write of a, and of a over a stopped one's leftover.
    ASSERT_EQ(write_named(a, "again"), "");
    temp_ledger_t *stopped = temp_ledger_open();
    ASSERT_NE(stopped, nullptr);
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string left;
    const int fd = run_temp_create_at(stopped, folder, "a", 0600, &left);
    ASSERT_GE(fd, 0);
    close(fd);
    temp_ledger_close(stopped);
    ASSERT_EQ(write_named(a, "once more"), "");
    close(folder);
    EXPECT_EQ(tqtest::read_file(a), bytes("once more"));
    EXPECT_EQ(tqtest::read_file(like_temporary), bytes("the user's " + like_temporary));
    EXPECT_EQ(tqtest::read_file(like_copy), bytes("the user's " + like_copy));
    EXPECT_EQ(tqtest::names_in(dir.path()),
              (std::vector<std::string>{".tq1-2.new.x.part", "a", "a.run-1234.tmp"}));
}

// A file system that keeps no bits (a FAT stick through FUSE, whose chmod
// answers ENOSYS or EOPNOTSUPP) takes a whole file over an earlier one all
// the same; where the chmod fails otherwise, the earlier file stays and
// nothing of the new one is left beside it.
TEST(OutputDoor, AWholeFileOnAFileSystemThatKeepsNoBits)
{
    tqtest::TempDir dir;
    const std::string path = dir.file("shot.png");
    static int refused;
    hostcall_fault_hook = [](hostcall_kind kind) {
        return kind == hostcall_kind::chmod ? refused : 0;
    };
    for (int e : {ENOSYS, EOPNOTSUPP, EPERM}) {
        SCOPED_TRACE(std::strerror(e));
        refused = e;
        ASSERT_TRUE(tqtest::write_file(path, bytes("earlier")));
        const int rc = png_save_rows(
            path.c_str(), 0666, 4, 4,
            [](void *, uint32_t, uint8_t *rgba) { std::memset(rgba, 0x5a, 16); }, nullptr);
        EXPECT_EQ(rc == 0, e != EPERM);
        EXPECT_EQ(tqtest::read_file(path) == bytes("earlier"), e == EPERM);
        EXPECT_EQ(tqtest::names_in(dir.path()), std::vector<std::string>{"shot.png"});
    }
    hostcall_fault_hook = nullptr;
}

// Runs write in a child process ended dead (_exit, nothing cleaned up)
// just after its n-th host file call has been made: whether it was ended
// so (else write ran to its end first).
bool stopped_after(int n, const std::function<bool()> &write)
{
    pid_t pid = fork();
    if (pid == 0) {
        static int left;
        left = n;
        hostcall_watch_hook = [](const hostcall_event &e) {
            if (e.done && --left == 0)
                _exit(99);
        };
        _exit(write() ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 99;
}

// Each writer of a whole file that once opened its name and cut it, over an
// earlier file, stopped dead at each of its host file calls, and just after
// each: the name holds the earlier file or the whole new one, and the next
// write there takes away what the stopped one left.
TEST(OutputDoor, AWholeFileWriterStoppedAtAnyCallLeavesTheEarlierFileOrTheNew)
{
    tqtest::TempDir dir;
    const std::string media = dir.file("media"), path = dir.file("out");
    ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
    std::vector<uint8_t> floppy(819200);
    for (size_t i = 0; i < floppy.size(); i++)
        floppy[i] = uint8_t(i * 2654435761u >> 13);
    ASSERT_TRUE(tqtest::write_file(media + "/pick.img", floppy));
    struct Whole {
        const char *what;
        std::function<bool()> write;  // into path
    } const writers[] = {
        {"a screen save",
         [&] {
             return png_save_rows(
                        path.c_str(), 0666, 256, 192,
                        [](void *, uint32_t y, uint8_t *rgba) {
                            for (uint32_t i = 0; i < 256 * 4; i++)
                                rgba[i] = uint8_t(i * 7 + y);
                        },
                        nullptr) == 0;
         }},
        {"find-media's copy", [&] { return system_find_media(media.c_str(), path.c_str()) == 0; }},
        {"the Lisa's parameter memory",
         [&] {
             lisa_fdc_t *fdc = lisa_fdc_create(nullptr, nullptr, nullptr, nullptr, nullptr);
             const bool saved = fdc && lisa_fdc_pram_save(fdc, path.c_str());
             lisa_fdc_free(fdc);
             return saved;
         }},
    };
    const std::vector<uint8_t> earlier(std::begin("the earlier file"),
                                       std::end("the earlier file"));
    for (const Whole &w : writers) {
        SCOPED_TRACE(w.what);
        auto body = [&] {
            tqtest::stop_dead_arm();
            return w.write() ? 0 : 1;
        };
        ASSERT_TRUE(tqtest::write_file(path, earlier));
        const tqtest::StopDead counted = tqtest::stop_dead_at(0, body);
        ASSERT_EQ(counted.status, 0);
        const std::vector<uint8_t> whole_new = tqtest::read_file(path);
        ASSERT_NE(whole_new, earlier);
        ASSERT_GE(counted.calls, 2);
        // Just after each call, the ledger's own among them, until the
        // write runs to its end.
        int kept = 0;
        bool stopped = true;
        for (int n = 1; stopped; n++)
            for (bool after : {false, true}) {
                if (!after && n > counted.calls)
                    continue;
                SCOPED_TRACE(std::string(after ? "stopped after call " : "stopped at call ") +
                             std::to_string(n) + " of " + std::to_string(counted.calls));
                ASSERT_TRUE(tqtest::write_file(path, earlier));
                stopped = after ? stopped_after(n, w.write) : tqtest::stop_dead_at(n, body).stopped;
                ASSERT_TRUE(stopped || after);
                const std::vector<uint8_t> found = tqtest::read_file(path);
                EXPECT_TRUE(found == earlier || found == whole_new) << found.size() << " bytes";
                kept += found == earlier;
                ASSERT_TRUE(w.write());
                EXPECT_TRUE(tqtest::run_temps_of(path).empty());
            }
        EXPECT_GT(kept, 0);
    }
}

// What the machine checkpoints do before a machine directory is chosen
// (nothing in this program chooses one).
#include <gtest/gtest.h>

#include "core/config/machine_node.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/system.h"
#include "host/platform.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/console_capture.h"
#include "support/log_capture.h"
#include "support/other_run.h"
#include "support/runtime_board.h"
#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

TEST(QuickCheckpointWithoutDirectory, SkipsWithANote)
{
    root_init_class();
    rtboard::options = {};
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    rtboard::run(m, 100);
    tqtest::console_clear();
    ASSERT_EQ(checkpoint_machine_dir(), nullptr);
    EXPECT_EQ(system_quick_checkpoint("test", true, false), 0);
    EXPECT_EQ(tqtest::console_text(),
              "[checkpoint] no machine directory set, skipping quick checkpoint\n");
    EXPECT_FALSE(system_has_autoload_checkpoint());
    tqtest::LogCapture log({"system"}, 0);
    EXPECT_EQ(system_autoload_checkpoint(nullptr), 1);
    EXPECT_TRUE(log.contains("No valid checkpoint found"));
    EXPECT_EQ(checkpoint_machine(m), -1);
    tqtest::console_clear();
    EXPECT_EQ(system_clear_checkpoints(), 0);
    EXPECT_EQ(tqtest::console_text(), "Cleared 0 checkpoint file(s)\n");
    // The root can still change while no directory is chosen.
    EXPECT_EQ(checkpoint_machine_set_root("/tmp/elsewhere"), 0);
    system_shutdown();
}

// A snapshot that has nowhere to go, or no machine to save, fails the line
// with why instead of answering true for a checkpoint that was not taken.
TEST(QuickCheckpointWithoutDirectory, ASnapshotThatSavesNothingFailsWithWhy)
{
    root_init_class();
    checkpoint_node_create();
    auto snapshot = [] {
        value_t name = val_str("s");
        value_t r = obj_call(obj_resolve_path(emu(), "checkpoint.snapshot"), 1, &name);
        value_free(&name);
        std::string text = r.kind == VK_ERROR ? r.err : r.kind == VK_BOOL ? "bool" : "other";
        value_free(&r);
        return text;
    };
    EXPECT_EQ(snapshot(), "checkpoint.snapshot: no machine to save");
    rtboard::options = {};
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    rtboard::run(m, 100);
    ASSERT_EQ(checkpoint_machine_dir(), nullptr);
    EXPECT_EQ(snapshot(), "checkpoint.snapshot: no machine directory set (machine.register "
                          "chooses one); nothing was saved");
    system_shutdown();
}

// Checked in a child process, so that this program keeps no directory.
TEST(QuickCheckpointWithoutDirectory, ADirectorySetDirectlyCannotBeRotated)
{
    tqtest::TempDir dir;
    std::string path = dir.path() + "/machine";
    EXPECT_EXIT(
        {
            bool chosen = checkpoint_machine_set_dir(path.c_str()) == 0;
            // Set again by the host, the folder this run holds is its own still.
            bool again = checkpoint_machine_set_dir(path.c_str()) == 0;
            bool refused = checkpoint_machine_set("other", "x") == -1;
            bool kept = checkpoint_machine_dir() && path == checkpoint_machine_dir();
            std::exit(chosen && again && refused && kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Every path beneath folder, relative to it.
void walk(const std::string &folder, const std::string &prefix, std::set<std::string> *out)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        out->insert(prefix + name);
        struct stat st = {};
        if (lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            walk(folder + "/" + name, prefix + name + "/", out);
    }
    closedir(dir);
}

// machine.register through the object tree: "true" accepted, else the
// error it failed with.
std::string register_through_object(const char *id, const char *created)
{
    value_t args[2] = {val_str(id), val_str(created)};
    value_t r = obj_call(obj_resolve_path(emu(), "machine.register"), 2, args);
    std::string answer = r.kind == VK_ERROR         ? std::string(r.err)
                         : r.kind == VK_BOOL && r.b ? "true"
                                                    : "not an answer";
    value_free(&r);
    value_free(&args[0]);
    value_free(&args[1]);
    return answer;
}

struct IdentityCase {
    const char *id;
    const char *created;
    const char *reason;
};

const IdentityCase kRefusedIdentities[] = {
    {"../../escape", "x", "'../../escape' holds a '/'"},
    {"x", "../../escape", "'../../escape' holds a '/'"},
    {"/tmp", "x", "'/tmp' holds a '/'"},
    {"a/b", "c", "'a/b' holds a '/'"},
    {"box", "made/", "'made/' holds a '/'"},
    {"..", "x", "'..' holds '..'"},
    {"x", "v1..2", "'v1..2' holds '..'"},
    {"", "x", "the machine id and the creation text must not be empty"},
    {"x", "", "the machine id and the creation text must not be empty"},
};

// Registers every refused identity, then one with a dot in each name; true
// when each answered as it should.
bool register_identities(const std::string &root)
{
    root_init_class();
    bool good = machine_node_create() && checkpoint_machine_set_root(root.c_str()) == 0;
    for (const IdentityCase &c : kRefusedIdentities) {
        tqtest::console_clear();
        // The refusal fails the call with its reason, and is said as before.
        std::string r = register_through_object(c.id, c.created);
        bool said = tqtest::console_contains(std::string("checkpoint_machine_set: ") + c.reason);
        if (r.rfind(std::string("machine.register: ") + c.reason, 0) != 0 || !said ||
            checkpoint_machine_dir()) {
            std::fprintf(stderr, "not refused as it should be: '%s' '%s': %s %s\n", c.id, c.created,
                         r.c_str(), tqtest::console_text().c_str());
            good = false;
        }
    }
    // A dot makes no other folder inside one name.
    return good && register_through_object(".", ".x") == "true";
}

// A machine identity names one folder directly under the root; one that
// would reach any other folder is refused with its reason and makes nothing.
// Checked in a child process, so that this program keeps no directory.
TEST(QuickCheckpointWithoutDirectory, AnIdentityNamesOneFolderUnderTheRoot)
{
    tqtest::TempDir top;
    ASSERT_EQ(mkdir((top.path() + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top.path() + "/a/b").c_str(), 0755), 0);
    std::string root = top.path() + "/a/b/ckpts";
    EXPECT_EXIT(std::exit(register_identities(root) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    std::set<std::string> made;
    walk(top.path(), "", &made);
    EXPECT_EQ(made, (std::set<std::string>{"a", "a/b", "a/b/ckpts", "a/b/ckpts/.-.x"}));
}

// Calls a method of no arguments: 1 true, 0 false, -1 anything else.
int call_bool(const char *path)
{
    value_t r = obj_call(obj_resolve_path(emu(), path), 0, nullptr);
    int answer = r.kind != VK_BOOL ? -1 : r.b ? 1 : 0;
    value_free(&r);
    return answer;
}

// The engine's checkpoint root in a host's data folder, as the host names
// it, with the checkpoint and machine objects.
void use_data_folder(const std::string &area)
{
    root_init_class();
    machine_node_create();
    checkpoint_node_create();
    platform_file_area_set(area.c_str());
    platform_file_area_hint_set("--data-dir");
    checkpoint_machine_set_root((area + "/checkpoints").c_str());
}

// A folder holding what checkpoint.clear would remove, and a file it keeps.
const std::set<std::string> kClearable = {"state.checkpoint", "hd.delta", "hd.journal",
                                          "notes.txt"};
bool fill(const std::string &folder)
{
    bool good = true;
    for (const std::string &name : kClearable)
        good = good && tqtest::write_file(folder + "/" + name, {1});
    return good;
}

// A machine's checkpoint folder planted in the data folder as a link to a
// folder of the user's own is refused, and clearing then removes nothing
// there. Checked in a child process, so that this program keeps no
// directory.
TEST(QuickCheckpointWithoutDirectory, AMachineFolderThatIsALinkIsRefused)
{
    tqtest::TempDir top;
    std::string area = top.file("data"), mine = top.file("mine");
    ASSERT_EQ(mkdir(area.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((area + "/checkpoints").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    ASSERT_TRUE(fill(mine));
    ASSERT_EQ(symlink(mine.c_str(), (area + "/checkpoints/qm-1").c_str()), 0);
    EXPECT_EXIT(
        {
            use_data_folder(area);
            tqtest::console_clear();
            std::string why = "the folder " + area + "/checkpoints/qm-1 is a link (--data-dir)";
            bool refused = register_through_object("qm", "1") == "machine.register: " + why &&
                           !checkpoint_machine_dir() &&
                           tqtest::console_contains("checkpoint_machine_set: " + why);
            tqtest::console_clear();
            bool cleared = call_bool("checkpoint.clear") == 1 &&
                           tqtest::console_text() == "Cleared 0 checkpoint file(s)\n";
            if (!refused || !cleared)
                std::fprintf(stderr, "%s\n", tqtest::console_text().c_str());
            std::exit(refused && cleared ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::set<std::string> left;
    walk(mine, "", &left);
    EXPECT_EQ(left, kClearable);
}

// Registers qm-1 in the data folder area while another run holds it: true
// when the second run is refused at once, naming the first and saying what
// to do, and chooses no folder, and once the first has ended it registers.
bool second_run_refused(const std::string &area)
{
    const std::string folder = area + "/checkpoints/qm-1";
    use_data_folder(area);
    bool took = false, refused = false;
    std::string answer;
    {
        tqtest::OtherRun first([] { return register_through_object("qm", "1") == "true"; }, [] {});
        took = first.open();
        answer = register_through_object("qm", "1");
        for (const std::string &name : first.names())
            refused = refused || answer == "machine.register: the machine folder " + folder +
                                               " is in use by " + name +
                                               ": one machine has one run; end that run, or save "
                                               "a checkpoint there (checkpoint.save) and load "
                                               "that file in this one";
        refused = refused && !checkpoint_machine_dir();
    }
    bool registered = register_through_object("qm", "1") == "true" && checkpoint_machine_dir() &&
                      folder == checkpoint_machine_dir();
    if (!took || !refused || !registered)
        std::fprintf(stderr, "%d %d %d: %s\n", took, refused, registered, answer.c_str());
    return took && refused && registered;
}

// One machine has one run: the folder a run registered is held by it, so
// that two runs never write its state file over each other. Checked in a
// child process, so that this program keeps no directory.
TEST(QuickCheckpointWithoutDirectory, AMachineFolderIsHeldByTheRunThatRegisteredIt)
{
    tqtest::TempDir top;
    EXPECT_EXIT(std::exit(second_run_refused(top.file("data")) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

// A method call: 1 true, 0 false, -1 anything else.
int call_bool(const char *path, const char *arg)
{
    value_t v = val_str(arg);
    value_t r = obj_call(obj_resolve_path(emu(), path), 1, &v);
    int answer = r.kind != VK_BOOL ? -1 : r.b ? 1 : 0;
    value_free(&r);
    value_free(&v);
    return answer;
}

// The inode number of path's file, 0 when there is none.
ino_t inode(const std::string &path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The machine's checkpoint folder, once chosen, is the folder that was
// checked: with a link to another folder put at its name, quick checkpoints
// neither land nor are found there, and clearing goes through the folder
// that was checked. Checked in a child process, so that this program keeps
// no directory.
TEST(QuickCheckpointWithoutDirectory, NothingGoesThroughALinkPutInTheFoldersPlace)
{
    tqtest::TempDir top;
    std::string area = top.file("data"), mine = top.file("mine"), moved = top.file("moved");
    std::string folder = area + "/checkpoints/qm-1";
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    ASSERT_TRUE(fill(mine));
    EXPECT_EXIT(
        {
            use_data_folder(area);
            rtboard::options = {};
            // The probe reads the checkpoint as a load would: with this
            // program's board among the models.
            system_restore_set_model_lookup(rtboard::lookup);
            config_t *m = register_through_object("qm", "1") == "true" && fill(folder)
                              ? rtboard::boot()
                              : nullptr;
            if (m)
                rtboard::run(m, 100);
            // A valid quick checkpoint of the user's own is in the other folder.
            bool ready = m && call_bool("checkpoint.snapshot", "before") == 1 &&
                         call_bool("checkpoint.probe") == 1 &&
                         tqtest::write_file(mine + "/state.checkpoint",
                                            tqtest::read_file(folder + "/state.checkpoint")) &&
                         rename(folder.c_str(), moved.c_str()) == 0 &&
                         symlink(mine.c_str(), folder.c_str()) == 0;
            ino_t before = inode(mine + "/state.checkpoint");
            bool not_found = ready && call_bool("checkpoint.probe") == 0;
            bool not_saved = ready && call_bool("checkpoint.snapshot", "after") == -1 &&
                             inode(mine + "/state.checkpoint") == before;
            tqtest::console_clear();
            bool cleared = ready && call_bool("checkpoint.clear") == 1 &&
                           tqtest::console_text() == "Cleared 3 checkpoint file(s)\n";
            if (!ready || !not_found || !not_saved || !cleared)
                std::fprintf(stderr, "%d %d %d %d: %s\n", ready, not_found, not_saved, cleared,
                             tqtest::console_text().c_str());
            std::exit(ready && not_found && not_saved && cleared ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::set<std::string> left;
    walk(mine, "", &left);
    EXPECT_EQ(left, kClearable);
    left.clear();
    walk(moved, "", &left);
    EXPECT_EQ(left.count("state.checkpoint") + left.count("hd.delta") + left.count("hd.journal"),
              0u);
    EXPECT_EQ(left.count("notes.txt"), 1u);
}

}  // namespace

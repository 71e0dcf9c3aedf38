/*
 * Saves machines to checkpoint files, restores them, and checks that the state, the bytes, the
 * messages and the files left on disk are right. A restore builds a second machine beside the
 * running one, and system_boot makes it current; the autoload and checkpoint.load paths do both.
 * Full checkpoints go to a path the test picks, while quick ones go to state.checkpoint in the
 * machine directory, which is fixed once for the whole process by the environment below. That
 * directory, the umask, the clock source and rtboard::options are shared state, so tests that
 * change them mid-way depend on the order of their steps.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bgjob.h"
#include "core/bgjob_internal.h"
#include "core/checkpoint.h"
#include "core/config/machine_node.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory.h"
#include "core/object/json.h"
#include "core/object/log.h"
#include "core/object/object.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/tq_lua.h"
#include "core/storage/image.h"
#include "core/storage/image_export.h"
#include "runtime_fixture.h"
#include "support/interrupt_at.h"
#include "support/log_capture.h"
#include "support/output_checks.h"

namespace {

using namespace rttest;
using tqtest::console_contains;
using tqtest::read_file;

// The machine directory is chosen once per process, as the engine does.
class MachineDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root_ = std::make_unique<tqtest::TempDir>();
        // The root has to be set before a machine is registered: once the directory is in use, a
        // change of root is refused.
        ASSERT_EQ(checkpoint_machine_set_root((root_->path() + "/ckpts").c_str()), 0);
        // Registering creates the machine's directory under the root.
        ASSERT_EQ(register_machine("rtbox", "test"), 0);
        struct stat st;
        ASSERT_EQ(stat((root_->path() + "/ckpts/rtbox-test").c_str(), &st), 0);
        ASSERT_TRUE(S_ISDIR(st.st_mode));
    }
    // Dropping the folder here, and not in a test, keeps the machine directory in place for all
    // tests of the process.
    void TearDown() override { root_.reset(); }

private:
    std::unique_ptr<tqtest::TempDir> root_;
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new MachineDirEnvironment);

// Puts a file into a bay and returns 0 on success. The message buffer is needed by the call, but
// its text is dropped, so a failed insert shows up as a bare result code.
int insert(config_t *m, int32_t kind, int32_t unit, const std::string &path, bool cd = false)
{
    media_bay_t bay = {kind, unit, "bay"};
    char message[256];
    return system_media_insert(m, &bay, cd, path.c_str(), message, sizeof message);
}

// Puts a recognisable state into the machine: RAM, the IRQ word, and time.
void exercise(config_t *m)
{
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    // The pattern is the low byte of the address times 7. At 0x30001 that is 0x150007, so the byte
    // is 7, which the test of refused restores looks for later.
    for (uint32_t i = 0x30000; i < 0x32000; i++)
        ram[i] = uint8_t(i * 7);
    m->irq_pending = 0x5;
    // Running lets the counter's event fire, so that the device and the scheduler hold something
    // other than their starting state.
    rtboard::run(m, 5000);
}

// Calls an object method by its path. The arguments are handed over to this function, which frees
// them after the call; the result belongs to the caller, who usually wraps it in Owned.
value_t call(const char *path, std::vector<value_t> args = {})
{
    value_t result = obj_call(obj_resolve_path(emu(), path), (int)args.size(), args.data());
    for (value_t &v : args)
        value_free(&v);
    return result;
}

// An owned value that frees itself.
struct Owned {
    // Hold it in place and do not copy it: a copy would share the value, and both destructors
    // would free it.
    value_t v;
    ~Owned() { value_free(&v); }
};

class MachineCheckpoint : public Runtime {
protected:
    // Declared before the two paths because their initialisers call it, and members are
    // initialised in the order of declaration.
    tqtest::TempDir files;
    std::string cd = files.file("cd.iso");
    std::string disk = files.file("hd.img");
    void SetUp() override
    {
        // The base set-up comes first, then the two image files that the tests insert as media.
        Runtime::SetUp();
        make_file(cd, 1024 * 1024);
        make_file(disk, 2 * 1024 * 1024);
    }
};

TEST_F(MachineCheckpoint, FileCheckpointRestoresAndSavesTheSameBytes)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert(m, MEDIA_BAY_SCSI1, rtboard::kCdromId, cd, true), 0);
    exercise(m);
    uint32_t ticks = rtboard::state(m)->counter.value;
    // A count of 0 would make the comparison after the restore pass for a machine whose counter
    // was not restored at all.
    ASSERT_GT(ticks, 0u);

    std::string first = files.file("first.tqcp");
    {
        tqtest::LogCapture log({"ckpt"}, 1);
        ASSERT_EQ(system_checkpoint(first.c_str(), 1), 0);
        EXPECT_TRUE(log.contains("Checkpoint saved to " + first + " ("));
    }

    config_t *restored = system_restore(first.c_str());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(system_config_peek(), m);  // created, not booted
    EXPECT_EQ(rtboard::state(restored)->counter.value, ticks);
    EXPECT_EQ(restored->irq_pending, 0x5u);
    EXPECT_EQ(std::memcmp(memory_buffer_ptr(restored->memory, 0), memory_buffer_ptr(m->memory, 0),
                          restored->ram_size),
              0);
    ASSERT_EQ(config_image_count(restored), 1);
    image_t *image = config_image_at(restored, 0);
    EXPECT_STREQ(image_path(image), cd.c_str());
    // The SCSI device must refer to the restored machine's own image object, so the pointers are
    // compared and not just the paths.
    EXPECT_EQ(scsi_device_image(restored->scsi1, rtboard::kCdromId), image);

    // system_checkpoint saves the current machine, so the restored one has to be booted before it
    // can be saved again.
    system_boot(restored, true, nullptr);
    std::string second = files.file("second.tqcp");
    ASSERT_EQ(system_checkpoint(second.c_str(), 1), 0);
    // Nothing has run since the restore, so any difference between the files is state that was
    // lost or altered on the way through.
    EXPECT_EQ(read_file(first), read_file(second));

    // The counter's event came back with the machine.
    rtboard::run(restored, 10 * rtboard::kCounterPeriod);
    EXPECT_GT(rtboard::state(restored)->counter.value, ticks);
}

TEST_F(MachineCheckpoint, QuickCheckpointRestoresTheDiskAsItWas)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert(m, MEDIA_BAY_SCSI1, 0, disk), 0);
    image_t *image = config_image_at(m, 0);
    ASSERT_NE(image_delta_file(image), nullptr);  // in the machine directory
    // rfind with position 0 matches at the very start or not at all, so a result of 0 means that
    // the path begins with the machine directory.
    EXPECT_EQ(std::string(image_delta_file(image)).rfind(machine_dir() + "/", 0), 0u);
    ASSERT_EQ(image_write_data(image, 4096, "hello", 5), 5u);
    exercise(m);
    // Leaves the scheduler running, so that the checkpoint records it so and the autoload below
    // has a running state to bring back.
    ASSERT_EQ(scheduler_run(m->scheduler, 0), true);  // saved while running

    ASSERT_EQ(system_quick_checkpoint("test", false, false), 0);
    std::string state = dir_file("state.checkpoint");
    std::vector<uint8_t> saved = read_file(state);
    ASSERT_FALSE(saved.empty());
    EXPECT_FALSE(exists(run_temp(state)));
    bool reported = false;
    // The elapsed time differs from run to run, so only the start of the event line is compared.
    for (const std::string &e : events.lines())
        reported = reported || e.rfind("2 {\"event\":\"checkpoint_saved\",\"elapsed_ms\":", 0) == 0;
    EXPECT_TRUE(reported);

    // This write has to be undone by the load. The delta file lives on in the machine directory,
    // so a load that merely reopened it would show "later" at this offset.
    ASSERT_EQ(image_write_data(image, 4096, "later", 5), 5u);  // after the checkpoint
    tqtest::LogCapture log({"ckpt"}, 1);
    ASSERT_EQ(system_autoload_checkpoint(nullptr), 0);
    EXPECT_TRUE(log.contains("Auto-loading checkpoint: " + state));
    EXPECT_TRUE(
        log.contains("Checkpoint was saved while running - the scheduler is restored running"));
    config_t *now = system_config_peek();
    ASSERT_NE(now, m);
    // Six zeroed bytes for a five byte read leave the terminator that the string comparison needs.
    char text[6] = {};
    image_read_data(config_image_at(now, 0), 4096, text, 5);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(read_file(disk), std::vector<uint8_t>(2 * 1024 * 1024));  // the base is untouched

    // Saving straight after the load gives the same file, although the reason passed in is another
    // one: the reason is not part of what is saved.
    ASSERT_EQ(system_quick_checkpoint("again", false, false), 0);
    EXPECT_EQ(read_file(state), saved);
}

TEST_F(MachineCheckpoint, RestoreRefusesADivergentStreamAtItsFirstWrongBlock)
{
    struct Case {
        const char *name;
        rtboard::Options options;
        const char *message;
    };
    // The first variant has a part more than the saved machine, so the part names stop matching;
    // the second has the same parts, but its counter reads a block by a name that the file does
    // not hold.
    rtboard::Options extra;
    extra.extra_part = true;
    rtboard::Options misread;
    misread.counter_misread = true;
    const Case cases[] = {
        {"part", extra,
         "Error: checkpoint does not match the machine: part 10 is 'extra' here, 'events' in the file"},
        {"block", misread, "Error: checkpoint block order diverges -- reading 'counter_v2'"},
    };
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    exercise(m);
    std::string path = files.file("c.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Changed after the save, so the file comes from the plain board and only the machine
        // built by the restore differs from it.
        rtboard::options = c.options;
        tqtest::LogCapture log({"ckpt", "system"}, 0);
        EXPECT_EQ(system_restore(path.c_str()), nullptr);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_TRUE(log.contains("Error: Failed to read checkpoint"));
        // A refused restore leaves the old machine current, and its memory too: the byte at
        // 0x30001 still has the 7 that exercise put there.
        EXPECT_EQ(system_config_peek(), m);
        EXPECT_EQ(memory_buffer_ptr(m->memory, 0)[0x30001], 7);
    }
}

// The engine's blocks name their source files relative to the source root,
// so a file (and any message quoting it) does not depend on where the engine
// was built.
TEST_F(MachineCheckpoint, BlocksNameSourcesRelativeToTheSourceRoot)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    std::string path = files.file("c.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    std::vector<uint8_t> bytes = read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    // Finding the relative name first shows that the file does carry source names, without which
    // the absence checked next would prove nothing.
    EXPECT_NE(text.find("src/core/machine_parts.cpp"), std::string::npos);
    EXPECT_EQ(text.find(std::string(TQ_SOURCE_DIR) + "/src/"), std::string::npos);

    // A block of another type where the engine reads its part name: the
    // message quotes the reader's place the same way.
    checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(w, nullptr);
    char name[32] = {};
    // The block is as long as a name but has another type, so the reader stops on the type and not
    // on the length.
    ckpt_write(w, name, sizeof name, "not a part", "elsewhere.cpp", 1);
    ASSERT_TRUE(ckpt_close(w));
    checkpoint_t *r = ckpt_open_read(path.c_str());
    ASSERT_NE(r, nullptr);
    tqtest::LogCapture log({"ckpt"}, 0);
    // The check has to fail, since the place it quotes is part of the message tested below.
    EXPECT_FALSE(machine_parts_check(r, "machine", 0));
    ckpt_close(r);
    EXPECT_TRUE(log.contains(" at src/core/machine_parts.cpp:")) << log.text();
    EXPECT_FALSE(log.contains(TQ_SOURCE_DIR)) << log.text();
}

TEST_F(MachineCheckpoint, RestoreRefusesUnknownModelsAndRamSizes)
{
    // The test board boots with this size regardless; the RAM choices are checked when the
    // checkpoint is restored.
    config_t *m = rtboard::boot(384);  // not one of the model's RAM choices
    ASSERT_NE(m, nullptr);
    std::string path = files.file("c.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    tqtest::LogCapture log({"ckpt"}, 0);
    EXPECT_EQ(system_restore(path.c_str()), nullptr);
    EXPECT_TRUE(log.contains("Error: checkpoint RAM 384 KB is not a size Runtime Test Box offers"));

    // The same file is now refused for its model. The model is looked up before the RAM size can
    // matter, so the earlier complaint is not the one expected here.
    system_restore_set_model_lookup(nullptr);  // the engine's own table has no such model
    EXPECT_EQ(system_restore(path.c_str()), nullptr);
    EXPECT_TRUE(
        log.contains("Error: checkpoint " + path + " names no model this build has ('rtbox')"));

    EXPECT_EQ(system_restore(files.file("absent").c_str()), nullptr);
    EXPECT_TRUE(
        log.contains("Error: failed to open checkpoint file for reading: " + files.file("absent")));
    EXPECT_EQ(system_config_peek(), m);
}

// Only a file that does not open is said not to open, with the system's
// reason; one that opens but is no checkpoint is said to be none.
TEST_F(MachineCheckpoint, RestoreSaysWhatIsWrongWithTheFile)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    std::string absent = files.file("absent"), small = files.file("small.tqcp"),
                other = files.file("other.tqcp");
    // Four bytes are too few for a header, while the hundred below are enough to get as far as the
    // signature.
    ASSERT_TRUE(tqtest::write_file(small, {'n', 'o', 't', '\n'}));
    ASSERT_TRUE(tqtest::write_file(other, std::vector<uint8_t>(100, 'x')));
    const std::pair<std::string, std::string> cases[] = {
        {absent, "Error: failed to open checkpoint file for reading: " + absent + ": " +
                     std::strerror(ENOENT)},
        {small, "Error: " + small + " is not a valid checkpoint (too short)"},
        {other, "Error: " + other + " is not a valid Tovalune checkpoint (bad signature)"},
    };
    for (const auto &[path, reason] : cases) {
        SCOPED_TRACE(path);
        tqtest::LogCapture log({"ckpt", "system"}, 0);
        EXPECT_EQ(system_restore(path.c_str()), nullptr);
        // One line for one cause: a second, more general error after the specific one would fail
        // here.
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_TRUE(log.contains(reason)) << log.text();
    }
    EXPECT_EQ(system_config_peek(), m);
}

TEST_F(MachineCheckpoint, SavingNeedsAMachineAndAWritablePlace)
{
    tqtest::LogCapture log({"ckpt"}, 0);
    // No machine has been booted yet, which gives -2; a path that cannot be opened gives -5
    // instead.
    EXPECT_EQ(system_checkpoint(files.file("x").c_str(), 1), -2);
    EXPECT_TRUE(log.contains("Error: no emulator instance to checkpoint"));
    ASSERT_NE(rtboard::boot(), nullptr);
    // The folder in this path does not exist, so the open fails before anything is written.
    std::string bad = files.file("missing/x.tqcp");
    EXPECT_EQ(system_checkpoint(bad.c_str(), 1), -5);
    EXPECT_TRUE(log.contains("Error: failed to open checkpoint file for writing: " + bad));
}

// An interrupt stops a full save between its chunks: the line fails saying
// once, on the console and in its answer, that it was interrupted and what
// was kept, and nothing else is said (no internal status, no log line); the
// temporary file it made is gone, and a checkpoint saved earlier under that
// name, like the file beside it, is left as it was. Without an interrupt the
// same save is written whole.
TEST_F(MachineCheckpoint, AnInterruptedSaveLeavesNothingBehind)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    std::string big = files.file("big.img");
    // A disk of 6 MB makes the save long enough to have several chunks, and so several points at
    // which an interrupt can stop it.
    make_file(big, 6 * 1024 * 1024);
    ASSERT_EQ(insert(m, MEDIA_BAY_SCSI1, 0, big), 0);
    exercise(m);
    const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
    std::string beside = files.file("x.tqcp.tm");
    ASSERT_TRUE(tqtest::write_file(beside, kept));
    // The first pass saves to a name that is free, the second over a file that must survive each
    // interrupted try.
    for (bool earlier : {false, true}) {
        std::string path = files.file(earlier ? "old.tqcp" : "new.tqcp");
        if (earlier) {
            ASSERT_TRUE(tqtest::write_file(path, kept));
        }
        // The interrupt comes at the outset, early and further into the save, so stopping is tried
        // both before and after data has been written.
        for (int at : {0, 1, 3}) {
            SCOPED_TRACE(path + " " + std::to_string(at));
            tqtest::InterruptAt interrupt(at);
            tqtest::LogCapture log({"ckpt", "image", "storage", "system"}, 0);
            tqtest::console_clear();
            Owned saved{call("checkpoint.save", {val_str(path.c_str())})};
            ASSERT_EQ(saved.v.kind, VK_ERROR);
            const std::string said = "checkpoint.save: interrupted; no file was written, and the "
                                     "running machine goes on as it was";
            EXPECT_EQ(saved.v.err, said);
            EXPECT_EQ(tqtest::console_text(), said + "\n");
            EXPECT_EQ(log.text(), "");
            // The save has taken the interrupt as its own and nothing is left pending, so the next
            // line typed would not be stopped by it.
            EXPECT_TRUE(bgjob_interrupt_claimed());
            EXPECT_FALSE(tq_lua_interrupt_pending());
            // Shows that the save did get as far as the chosen point and did not fail earlier for
            // another reason.
            EXPECT_GE(tqtest::InterruptAt::reports, at);
            if (earlier) {
                EXPECT_EQ(read_file(path), kept);
            } else {
                EXPECT_FALSE(exists(path));
            }
            EXPECT_FALSE(exists(run_temp(path)));
            EXPECT_EQ(read_file(beside), kept);
        }
        // The interrupt went out of scope with the inner loop, so this save runs to its end and,
        // on the second pass, replaces the earlier file.
        Owned saved{call("checkpoint.save", {val_str(path.c_str())})};
        ASSERT_EQ(saved.v.kind, VK_BOOL) << (saved.v.kind == VK_ERROR ? saved.v.err : "");
        EXPECT_TRUE(ckpt_file_valid(path.c_str()));
        EXPECT_FALSE(exists(run_temp(path)));
    }
}

// A save onto a disk with no room for it: the line says why as the call
// that failed said it ("No space left on device"), not what the clean-up
// after it left in errno; the file saved there earlier is left whole and
// nothing of the save stays.
TEST_F(MachineCheckpoint, ASaveOntoAFullDiskSaysWhy)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    exercise(m);
    const std::string small = files.file("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    int status = 0;
    // The work is done in a child process, so that the mount and the full disk stay out of the
    // test process. The child answers with a text that is empty when all went well.
    const std::string said = tqtest::said_in_child(
        [&] {
            std::string out;
            // Status 77 stands for a system where nothing can be mounted, and is turned into a
            // skip below. _exit leaves without running exit handlers or the destructors that the
            // child inherited.
            if (!tqtest::own_mounts() ||
                tqtest::run("mount -t tmpfs -o size=256k tmpfs '" + small + "'", &out) != 0)
                _exit(77);
            // The earlier file is laid down while there is still room; about 100 KB of the 256 KB
            // go to it, and the filler takes what is left.
            const std::string path = small + "/old.tqcp";
            const std::vector<uint8_t> kept(100000, 'k');
            if (!tqtest::write_file(path, kept))
                return std::string("cannot lay the earlier file");
            // The rest of the disk taken.
            tqtest::run("cat /dev/zero > '" + small + "/filler' 2>/dev/null", &out);
            Owned saved{call("checkpoint.save", {val_str(path.c_str())})};
            std::string failures;
            if (saved.v.kind != VK_ERROR || !std::strstr(saved.v.err, ": No space left on device"))
                failures += std::string("the save said '") +
                            (saved.v.kind == VK_ERROR ? saved.v.err : "true") + "'; ";
            // Two names are expected, old.tqcp and filler; a third would be a temporary left by
            // the failed save.
            if (read_file(path) != kept || tqtest::names_in(small).size() != 2)
                failures += "the disk changed; ";
            return failures;
        },
        {77}, &status);
    // Looked at before the text, because a child that exits this way has not reported anything.
    if (status == 77)
        GTEST_SKIP() << "no tmpfs can be mounted here (root and a mount namespace are needed)";
    EXPECT_EQ(said, "");
}

// Whatever someone put at a name a temporary could be thought to take
// beforehand (a link to a file of someone else's, a folder, under this run's
// process number) is never written through nor taken away, and does not stop
// the save: its temporary takes a name nobody could make first.
TEST_F(MachineCheckpoint, SavingNeverWritesThroughWhatStandsAtTheTemporaryName)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    exercise(m);
    const std::vector<uint8_t> precious = {'m', 'i', 'n', 'e'};
    std::string outside = files.file("outside");
    std::string path = files.file("here.tqcp");
    // The name is built from this process's own number, the one that could be predicted for a
    // temporary of this run.
    std::string temp = path + ".run-" + std::to_string(getpid()) + ".tmp";
    enum Plant { SYMLINK, HARDLINK, DANGLING, FOLDER };
    struct Case {
        Plant plant;
        bool saves;
    } cases[] = {{SYMLINK, true}, {HARDLINK, true}, {DANGLING, true}, {FOLDER, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.plant));
        // Clears what the previous pass left. The dangling case then leaves outside absent, so its
        // link points at nothing, and a save that followed the link would give itself away by
        // creating the file.
        unlink(outside.c_str());
        unlink(path.c_str());
        if (c.plant != DANGLING) {
            ASSERT_TRUE(tqtest::write_file(outside, precious));
            ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
        }
        // The conditional picks one call, and all three return 0 on success. A hard link shares
        // the contents of outside, so writing through it would change that file just as following
        // a symbolic link would.
        int planted = c.plant == FOLDER     ? mkdir(temp.c_str(), 0755)
                      : c.plant == HARDLINK ? link(outside.c_str(), temp.c_str())
                                            : symlink(outside.c_str(), temp.c_str());
        ASSERT_EQ(planted, 0);

        tqtest::LogCapture log({"ckpt"}, 0);
        Owned saved{call("checkpoint.save", {val_str(path.c_str())})};
        if (c.plant == DANGLING) {
            EXPECT_FALSE(exists(outside)) << "the link was followed";
        } else {
            EXPECT_EQ(read_file(outside), precious);
        }
        struct stat st = {};
        if (!c.saves) {
            ASSERT_EQ(saved.v.kind, VK_ERROR);
            EXPECT_EQ(std::string(saved.v.err).rfind("checkpoint.save: cannot write " + path, 0),
                      0u)
                << saved.v.err;
            EXPECT_TRUE(log.contains("cannot create " + temp + ": " + std::strerror(EEXIST)));
            EXPECT_FALSE(exists(path));
            ASSERT_EQ(lstat(temp.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the folder is left where it was";
            rmdir(temp.c_str());
            continue;
        }
        ASSERT_EQ(saved.v.kind, VK_BOOL) << (saved.v.kind == VK_ERROR ? saved.v.err : "");
        EXPECT_EQ(saved.v.b, 1);
        // lstat looks at the name itself, so a dangling link still counts as present.
        EXPECT_EQ(lstat(temp.c_str(), &st), 0) << "the planted name is left";
        EXPECT_EQ(c.plant == FOLDER ? rmdir(temp.c_str()) : unlink(temp.c_str()), 0);
        EXPECT_EQ(run_temp(path), path + ".run-none.tmp");
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        // A regular file with one link shows that the saved path is neither a symbolic link nor a
        // second name for outside.
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        // The load makes another machine current, so m is not used again; the passes that follow
        // save whichever machine is current by then.
        Owned loaded{call("checkpoint.load", {val_str(path.c_str())})};
        ASSERT_EQ(loaded.v.kind, VK_BOOL) << (loaded.v.kind == VK_ERROR ? loaded.v.err : "");
        EXPECT_EQ(loaded.v.b, 1);
    }
}

// The permission bits of the file at path.
unsigned mode_of(const std::string &path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 07777;
}

// A checkpoint file holds the disks' contents, and an export its image's:
// neither is more open than the files they came from. A checkpoint takes the
// narrowest of its disks' bits (0644 at most), an export its image's as a
// copy does, both under the umask. The quick checkpoint's state file (the
// machine's RAM) takes the checkpoint's bits too, in a machine folder open
// to others as the user or the host may have made it, and over an earlier
// file more open than that.
TEST_F(MachineCheckpoint, ACheckpointFileAndAnExportAreNoMoreOpenThanTheirDisks)
{
    const std::string state = dir_file("state.checkpoint");
    // An open folder takes away the protection that 0700 would give, so the mode of the state file
    // itself is what counts.
    ASSERT_EQ(chmod(machine_dir().c_str(), 0755), 0);
    // Puts the folder's mode back however the test ends, including an ASSERT that returns early,
    // because other tests share the folder.
    struct FolderBack {
        ~FolderBack() { chmod(machine_dir().c_str(), 0700); }
    } folder_back;
    struct Case {
        const char *name;
        std::vector<unsigned> disks;  // the bits of each disk's file
        mode_t mask;
        unsigned checkpoint, exported;  // of the first disk
    };
    // A checkpoint's mode is 0644 narrowed by the bits of each disk and by the umask. For 0644
    // beside 0600 that leaves 0600, while the export of the first disk stays 0644. A 0664 disk
    // under umask 002 gives a 0644 checkpoint, because of the upper limit, but a 0664 export.
    const Case cases[] = {
        {"a 0600 disk", {0600}, 022, 0600, 0600},
        {"a 0644 disk", {0644}, 022, 0644, 0644},
        {"a 0644 disk under umask 077", {0644}, 077, 0600, 0600},
        {"a 0640 disk under umask 002", {0640}, 002, 0640, 0640},
        {"a 0664 disk under umask 002", {0664}, 002, 0644, 0664},
        {"a 0644 disk beside a 0600 one", {0644, 0600}, 022, 0600, 0644},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        config_t *m = rtboard::boot();
        ASSERT_NE(m, nullptr);
        for (size_t unit = 0; unit < c.disks.size(); unit++) {
            // The loop index serves as file number and as SCSI unit, so each disk of a case has
            // its own file and place on the bus.
            const std::string path = files.file("hd" + std::to_string(unit) + ".img");
            make_file(path, 1024 * 1024);
            ASSERT_EQ(chmod(path.c_str(), c.disks[unit]), 0);
            ASSERT_EQ(insert(m, MEDIA_BAY_SCSI1, int32_t(unit), path), 0);
        }
        image_t *first = config_image_at(m, 0);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(image_write_data(first, 4096, "A SECRET", 8), 8u);
        const std::string saved = files.file("here.tqcp"), raw = files.file("export.img"),
                          dmg = files.file("export.dmg");
        // Files of an earlier case would bring their modes along, so these three start out absent.
        // The state file below is instead made beforehand with 0644, to test that an open one is
        // replaced.
        for (const std::string &f : {saved, raw, dmg})
            unlink(f.c_str());
        make_file(state, 16);
        ASSERT_EQ(chmod(state.c_str(), 0644), 0);
        rtboard::run(m, 100);
        // The umask belongs to the process. Results are only collected while it is changed and are
        // judged after it is put back, so a failing ASSERT cannot leave it behind for other tests.
        const mode_t was = umask(c.mask);
        Owned save{call("checkpoint.save", {val_str(saved.c_str())})};
        const int raw_rc = image_export(first, raw.c_str(), nullptr);
        const int dmg_rc = image_export(first, dmg.c_str(), nullptr);
        const int quick_rc = system_quick_checkpoint("test", false, false);
        // Waits for the quick save to finish before the umask goes back, so that the state file is
        // made under the mask of the case.
        ckpt_wait_quick();
        umask(was);
        ASSERT_EQ(save.v.kind, VK_BOOL) << (save.v.kind == VK_ERROR ? save.v.err : "");
        ASSERT_EQ(raw_rc, 0);
        ASSERT_EQ(dmg_rc, 0);
        EXPECT_EQ(mode_of(saved), c.checkpoint);
        ASSERT_EQ(quick_rc, 0);
        ASSERT_TRUE(ckpt_file_valid(state.c_str()));
        EXPECT_EQ(mode_of(state), c.checkpoint);
        EXPECT_EQ(mode_of(raw), c.exported);
        EXPECT_EQ(mode_of(dmg), c.exported);
        // The next case boots a new machine, and its disks are then the only ones whose modes
        // count.
        system_shutdown();
    }
}

// The quick checkpoint's temporary file in the machine folder is made
// afresh the same way.
TEST_F(MachineCheckpoint, QuickCheckpointNeverWritesThroughALinkAtItsTemporaryName)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    rtboard::run(m, 100);
    const std::vector<uint8_t> precious = {'m', 'i', 'n', 'e'};
    std::string outside = files.file("outside");
    // The same predictable name as in the test of full saves, here beside the state file in the
    // machine folder.
    std::string temp = dir_file("state.checkpoint") + ".run-" + std::to_string(getpid()) + ".tmp";
    ASSERT_TRUE(tqtest::write_file(outside, precious));
    for (bool hard : {false, true}) {
        // The first pass plants a symbolic link and the second a hard link. Either call fails if
        // the name is taken, hence the removal at the end of the pass.
        ASSERT_EQ(
            hard ? link(outside.c_str(), temp.c_str()) : symlink(outside.c_str(), temp.c_str()), 0);
        ASSERT_EQ(system_quick_checkpoint("test", false, false), 0);
        EXPECT_EQ(read_file(outside), precious) << hard;
        struct stat st;
        EXPECT_EQ(lstat(temp.c_str(), &st), 0) << "what was planted is left";
        EXPECT_EQ(unlink(temp.c_str()), 0);
        // The save has to succeed as well: leaving the link alone by giving up would not be
        // enough.
        EXPECT_TRUE(ckpt_file_valid(dir_file("state.checkpoint").c_str()));
    }
}

TEST_F(MachineCheckpoint, QuickCheckpointSkipsAndThrottles)
{
    // Static, so that the lambda can read it without a capture and still be passed as a plain
    // function.
    static double fake_now = 100.0;
    scheduler_set_clock_source([] { return fake_now; });
    std::string state = dir_file("state.checkpoint");

    // With no machine there is nothing to save, and that counts as success; the second argument
    // asks for the console line.
    EXPECT_EQ(system_quick_checkpoint(nullptr, true, false), 0);
    EXPECT_TRUE(console_contains("[checkpoint] no machine, nothing to save\n"));

    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    // The third argument lets the call skip a save that is not worth making, here because the
    // machine has not run since it was booted. A skip also returns 0, so the presence of the file
    // is what tells the two apart.
    EXPECT_EQ(system_quick_checkpoint(nullptr, false, true), 0);  // nothing ran yet
    EXPECT_FALSE(exists(state));

    rtboard::run(m, 100);
    ASSERT_EQ(system_quick_checkpoint(nullptr, false, true), 0);
    ASSERT_TRUE(exists(state));
    // Removing the file after a save makes its later presence proof of a new write.
    unlink(state.c_str());
    // At 100.5, half a second after the save at 100.0, a call that may skip does so, while the
    // same call with the third argument false still writes.
    fake_now += 0.5;
    EXPECT_EQ(system_quick_checkpoint(nullptr, false, true), 0);
    EXPECT_FALSE(exists(state));  // throttled
    EXPECT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
    EXPECT_TRUE(exists(state));
    unlink(state.c_str());
    // The clock is now at 101.25, which is 1.25 seconds after the first save and 0.75 after the
    // forced one, and the call that may skip writes again.
    fake_now += 0.75;
    EXPECT_EQ(system_quick_checkpoint(nullptr, false, true), 0);
    EXPECT_TRUE(exists(state));
    // Gives the scheduler its own clock back, since the source is shared by the tests that follow.
    scheduler_set_clock_source(nullptr);
}

TEST_F(MachineCheckpoint, QuickCheckpointFailuresAreReported)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    rtboard::run(m, 100);
    // A folder at the state file's name makes the write fail.
    std::string temp = dir_file("state.checkpoint");
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    // The folder is also given a file, because an empty one would be easier to clear out of the
    // way.
    make_file(temp + "/blocker", 1);

    // The count is read before the failing save, so the check below depends on the change and not
    // on alerts raised by earlier tests.
    uint64_t alerts = log_alert_count();
    EXPECT_EQ(system_quick_checkpoint("unit", false, false), -5);
    EXPECT_GT(log_alert_count(), alerts);
    EXPECT_TRUE(console_contains("[checkpoint] quick checkpoint write failed: "));
    EXPECT_TRUE(
        emitted("2 {\"event\":\"checkpoint_failed\",\"error\":\"the file could not be written\"}"));
    // The failure must also clean up after itself: no temporary for the state file may stay in the
    // folder.
    EXPECT_TRUE(tqtest::run_temps_of(dir_file("state.checkpoint")).empty());

    // With the second argument true, the failure is also put on the console along with the reason
    // that was passed in.
    EXPECT_EQ(system_quick_checkpoint("unit", true, false), -5);
    EXPECT_TRUE(console_contains("[checkpoint] quick checkpoint failed (unit)\n"));
    // The file goes first because rmdir takes only empty folders. Both have to go, as the machine
    // directory is shared by the whole process.
    unlink((temp + "/blocker").c_str());
    rmdir(temp.c_str());
}

TEST_F(MachineCheckpoint, ManualCheckpointReportsWhereItSaved)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    rtboard::run(m, 100);
    // Asked before and after, so the answer is shown to change with the save and not to be true
    // from the start.
    EXPECT_FALSE(system_has_autoload_checkpoint());
    EXPECT_EQ(system_manual_checkpoint(nullptr), 0);
    EXPECT_TRUE(console_contains("Checkpoint saved to " + dir_file("state.checkpoint") + " ("));
    EXPECT_TRUE(system_has_autoload_checkpoint());
}

TEST_F(MachineCheckpoint, CompletionReport)
{
    // The report is called directly, with no save behind it, so the exact time can be checked: 1.5
    // is written with two decimals as 1.50.
    system_checkpoint_done(true, nullptr, 1.5);
    EXPECT_TRUE(emitted("2 {\"event\":\"checkpoint_saved\",\"elapsed_ms\":1.50}"));
    // The quotes are escaped in the JSON event but appear as they are in the console line.
    system_checkpoint_done(false, "disk \"full\"", 2.0);
    EXPECT_TRUE(emitted("2 {\"event\":\"checkpoint_failed\",\"error\":\"disk \\\"full\\\"\"}"));
    EXPECT_TRUE(console_contains("[checkpoint] quick checkpoint write failed: disk \"full\"\n"));
    // A text of 300 characters is not cut short but replaced by a fixed one, which keeps the event
    // valid JSON; a null text gets a fixed wording of its own.
    system_checkpoint_failed_event(std::string(300, 'x').c_str());
    EXPECT_TRUE(emitted(
        "2 {\"event\":\"checkpoint_failed\",\"error\":\"the checkpoint could not be written\"}"));
    system_checkpoint_failed_event(nullptr);
    EXPECT_TRUE(
        emitted("2 {\"event\":\"checkpoint_failed\",\"error\":\"the file could not be written\"}"));
}

TEST_F(MachineCheckpoint, ManifestListsTheImages)
{
    // Without a machine the manifest is still written, with an empty model, 0 bytes of RAM and an
    // empty list of images.
    EXPECT_EQ(checkpoint_machine(nullptr), 0);
    std::string manifest = dir_file("manifest.json");
    std::vector<uint8_t> bytes = read_file(manifest);
    std::string build = system_build_date();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "{\n  \"schema\": 1,\n  \"machine_id\": \"rtbox\",\n  \"created\": \"test\",\n"
              "  \"build\": { \"id\": \"" +
                  build +
                  "\" },\n"
                  "  \"machine\": { \"model\": \"\", \"ram_bytes\": 0 },\n"
                  "  \"images\": []\n}\n");

    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert(m, MEDIA_BAY_SCSI1, 0, disk), 0);
    ASSERT_EQ(insert(m, MEDIA_BAY_SCSI1, rtboard::kCdromId, cd, true), 0);
    ASSERT_EQ(checkpoint_machine(m), 0);
    bytes = read_file(manifest);
    // Read from the image, because the name of the delta file is chosen by the engine and cannot
    // be written into the expected text.
    std::string delta = image_delta_file(config_image_at(m, 0));
    // The sizes are in bytes: 262144 is the board's 256 KB of RAM, 2097152 the 2 MB disk and
    // 1048576 the 1 MB CD. The CD was inserted as read-only media and has no delta file, so its
    // instance path is empty.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "{\n  \"schema\": 1,\n  \"machine_id\": \"rtbox\",\n  \"created\": \"test\",\n"
              "  \"build\": { \"id\": \"" +
                  build +
                  "\" },\n"
                  "  \"machine\": { \"model\": \"rtbox\", \"ram_bytes\": 262144 },\n"
                  "  \"images\": [\n"
                  "    { \"index\": 0, \"base_path\": \"" +
                  disk + "\", \"size\": 2097152, \"instance_path\": \"" + delta +
                  "\" },\n"
                  "    { \"index\": 1, \"base_path\": \"" +
                  cd +
                  "\", \"size\": 1048576, \"instance_path\": \"\" }\n"
                  "  ]\n}\n");
    EXPECT_FALSE(exists(run_temp(manifest)));
}

TEST_F(MachineCheckpoint, FreshBootWritesTheManifestARestoreDoesNot)
{
    std::string manifest = dir_file("manifest.json");
    ASSERT_FALSE(exists(manifest));
    ASSERT_NE(rtboard::boot(), nullptr);
    // The booted machine writes the manifest by itself; the test makes no call for it.
    std::vector<uint8_t> bytes = read_file(manifest);
    EXPECT_NE(std::string(bytes.begin(), bytes.end())
                  .find("\"machine\": { \"model\": \"rtbox\", \"ram_bytes\": 262144 }"),
              std::string::npos);

    std::string path = files.file("booted.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    // Removed after the save, so that if the file is there at the end, the restore must have
    // written it.
    ASSERT_EQ(unlink(manifest.c_str()), 0);
    ASSERT_EQ(system_autoload_checkpoint(path.c_str()), 0);
    EXPECT_FALSE(exists(manifest));
}

TEST_F(MachineCheckpoint, ClearingKeepsWhatImagesUse)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert(m, MEDIA_BAY_SCSI1, 0, disk), 0);
    // The delta of the inserted disk lies in the same folder as the files to be cleared, and is
    // spared because an image of the running machine uses it.
    std::string in_use = image_delta_file(config_image_at(m, 0));
    // The temporaries of an earlier build and of another run that ended
    // part-way are as much the folder's as this run's own.
    const char *doomed[] = {"state.checkpoint",
                            "state.checkpoint.tmp",
                            "state.checkpoint.run-4321.tmp",
                            "old.delta",
                            "x.journal",
                            "a.checkpoint",
                            "job.complete.1",
                            "w.pending"};
    // These stay for different reasons: the first begins with a dot although its ending matches,
    // and the other two are not checkpoint files by name.
    const char *kept[] = {".hidden.delta", "notes.txt", "manifest.json"};
    for (const char *f : doomed)
        make_file(dir_file(f), 1);
    for (const char *f : kept)
        make_file(dir_file(f), 1);
    EXPECT_EQ(system_clear_checkpoints(), 0);
    // The count is that of the doomed list, so neither the kept files nor the delta in use were
    // counted.
    EXPECT_TRUE(console_contains("Cleared 8 checkpoint file(s)\n"));
    for (const char *f : doomed)
        EXPECT_FALSE(exists(dir_file(f))) << f;
    for (const char *f : kept)
        EXPECT_TRUE(exists(dir_file(f))) << f;
    EXPECT_TRUE(exists(in_use));
}

TEST_F(MachineCheckpoint, MachineDirectoryIsChosenOnce)
{
    // Noted before the refused changes, to show at the end that none of them moved the directory.
    std::string dir = machine_dir();
    // Asking again for the identity already in use is accepted; only a different one is refused.
    EXPECT_EQ(checkpoint_machine_set("rtbox", "test"), 0);
    tqtest::LogCapture log({"ckpt"}, 1);
    EXPECT_EQ(checkpoint_machine_set("other", "x"), -1);
    EXPECT_TRUE(log.contains(
        "checkpoint_machine_set: refusing to rotate id mid-process (had rtbox-test, asked other-x)"));
    EXPECT_EQ(register_machine("other", "x"), -1);
    EXPECT_TRUE(console_contains("register_machine: failed to set other-x\n"));
    // The object method: the identity in use registers again, another is refused.
    tqtest::console_clear();
    // No machine is booted in this test, so the machine object has to be made before its path can
    // be resolved.
    ASSERT_NE(machine_node_create(), nullptr);
    Owned same{call("machine.register", {val_str("rtbox"), val_str("test")})};
    ASSERT_EQ(same.v.kind, VK_BOOL);
    EXPECT_EQ(same.v.b, 1);
    EXPECT_EQ(tqtest::console_text(), "");
    Owned other{call("machine.register", {val_str("other"), val_str("x")})};
    ASSERT_EQ(other.v.kind, VK_ERROR);
    EXPECT_STREQ(other.v.err, "machine.register: refusing to rotate id mid-process (had "
                              "rtbox-test, asked other-x)");
    EXPECT_TRUE(console_contains("register_machine: failed to set other-x\n"));
    EXPECT_EQ(checkpoint_machine_set("", "x"), -1);
    EXPECT_EQ(checkpoint_machine_set_root("/tmp/elsewhere"), -1);
    EXPECT_TRUE(log.contains("checkpoint_machine_set_root: refused, the machine directory " + dir +
                             " is in use"));
    EXPECT_EQ(machine_dir(), dir);
    // "/rtbox-test" has 11 characters, so this compares the last part of the path with the machine
    // id and the creation name joined by a hyphen.
    EXPECT_EQ(dir.substr(dir.size() - 11), "/rtbox-test");
}

TEST_F(MachineCheckpoint, AutoloadWithNothingToLoad)
{
    tqtest::LogCapture log({"system"}, 0);
    // 1 means that there was nothing to load, which is not a failure; a file asked for by name
    // that cannot be loaded gives -1, as the last call shows.
    EXPECT_EQ(system_autoload_checkpoint(nullptr), 1);
    EXPECT_TRUE(log.contains("No valid checkpoint found"));
    make_file(dir_file("state.checkpoint"), 64);  // not a checkpoint
    // A file under the right name is not enough: its contents are checked too, and 64 bytes that
    // are no checkpoint count as none.
    EXPECT_FALSE(system_has_autoload_checkpoint());
    EXPECT_EQ(system_autoload_checkpoint(nullptr), 1);
    EXPECT_EQ(system_autoload_checkpoint(files.file("absent").c_str()), -1);
}

// A checkpoint another build saved is a checkpoint all the same: the quick
// one's load is refused naming that build and what becomes of the disk
// writes it holds, rather than saying there is none, and nothing is
// touched; the probe answers as the load does.
TEST_F(MachineCheckpoint, AnotherBuildsQuickCheckpointIsRefusedNamingThatBuild)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert(m, MEDIA_BAY_SCSI1, 0, disk), 0);
    // The save then holds a disk write that is not in the base image, which is what the refusal's
    // words about disk writes refer to.
    ASSERT_EQ(image_write_data(config_image_at(m, 0), 4096, "saved", 5), 5u);
    rtboard::run(m, 100);
    ASSERT_EQ(system_manual_checkpoint("test"), 0);
    const std::string state = dir_file("state.checkpoint");
    std::vector<uint8_t> bytes = read_file(state);
    // The build date takes up the 20 bytes from offset 8 to 27, so the file has to be longer than
    // 28 bytes for the overwrite to stay inside it.
    ASSERT_GT(bytes.size(), 28u);
    // Replaces the date by one of the same length, without a terminator, and leaves the rest of
    // the file intact, so the build is the sole reason to refuse it.
    std::memcpy(bytes.data() + 8, "Jan  1 2000 00:00:00", 20);
    ASSERT_TRUE(tqtest::write_file(state, bytes));

    Owned probe{call("checkpoint.probe")};
    EXPECT_EQ(probe.v.b, 0);
    Owned loaded{call("checkpoint.load")};
    ASSERT_EQ(loaded.v.kind, VK_ERROR);
    EXPECT_EQ(std::string(loaded.v.err),
              "checkpoint.load: the quick checkpoint could not be restored: " + state +
                  " was saved by another build (Jan  1 2000 00:00:00); only that build can "
                  "restore it. The disk writes it holds stay with it until a quick checkpoint of "
                  "this machine replaces it; the build that made it can still restore it, or "
                  "export its disks");
    // The refusal comes before anything is replaced: the same machine is current and the file
    // still has the bytes written above.
    EXPECT_EQ(system_config_peek(), m);
    EXPECT_EQ(read_file(state), bytes);
}

TEST_F(MachineCheckpoint, CheckpointObject)
{
    obj_node_t *node = obj_resolve_path(emu(), "checkpoint").node;
    ASSERT_NE(node, nullptr);
    char why[256] = "";
    EXPECT_EQ(obj_class_validate(obj_class(node), why, sizeof why), 0) << why;

    // No machine is booted yet; the empty path is refused on its own account, before the lack of a
    // machine is mentioned.
    Owned save_empty{call("checkpoint.save", {val_str("")})};
    ASSERT_EQ(save_empty.v.kind, VK_ERROR);
    EXPECT_STREQ(save_empty.v.err, "checkpoint.save: path is required");
    Owned auto_value{obj_ref_get(obj_resolve_path(emu(), "checkpoint.auto"))};
    EXPECT_EQ(auto_value.v.kind, VK_BOOL);
    EXPECT_EQ(auto_value.v.b, 0);
    // Reading the attribute works here and gives false, but setting it is an error and not a
    // silent no-op.
    Owned auto_set{obj_ref_set(obj_resolve_path(emu(), "checkpoint.auto"), val_bool(1))};
    ASSERT_EQ(auto_set.v.kind, VK_ERROR);
    EXPECT_STREQ(auto_set.v.err, "checkpoint.auto: not supported on this platform");

    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    rtboard::run(m, 100);
    // The probe says no until a quick checkpoint exists, and the snapshot is what makes it say
    // yes.
    Owned probe{call("checkpoint.probe")};
    EXPECT_EQ(probe.v.b, 0);
    Owned snapshot{call("checkpoint.snapshot", {val_str("before")})};
    EXPECT_EQ(snapshot.v.b, 1);
    Owned probe_again{call("checkpoint.probe")};
    EXPECT_EQ(probe_again.v.b, 1);

    std::string path = files.file("obj.tqcp");
    Owned saved{call("checkpoint.save", {val_str(path.c_str())})};
    EXPECT_EQ(saved.v.b, 1);
    Owned loaded{call("checkpoint.load", {val_str(path.c_str())})};
    EXPECT_EQ(loaded.v.b, 1);
    EXPECT_NE(system_config_peek(), m);
    // Without a path the load takes the quick checkpoint, here the one made by the snapshot.
    Owned latest{call("checkpoint.load")};
    EXPECT_EQ(latest.v.b, 1);

    // A file of another build is refused before anything is touched.
    std::vector<uint8_t> other = read_file(path);
    // Again the 20 bytes of the build date at offset 8. For a file given by name the wording
    // differs from that for the quick checkpoint, and it also names the present build.
    std::memcpy(other.data() + 8, "Jan  1 2000 00:00:00", 20);
    std::string foreign = files.file("foreign.tqcp");
    ASSERT_TRUE(tqtest::write_file(foreign, other));
    // The loads above have replaced the machine, so the current one is looked up again and not
    // taken from m.
    config_t *before = system_config_peek();
    Owned refused{call("checkpoint.load", {val_str(foreign.c_str())})};
    ASSERT_EQ(refused.v.kind, VK_ERROR);
    EXPECT_EQ(std::string(refused.v.err),
              "checkpoint.load: this state was saved by another version of the emulator; only "
              "the version that made it can restore it (saved by another build (Jan  1 2000 "
              "00:00:00); this is the build of " +
                  std::string(system_build_date()) + ")");
    EXPECT_EQ(system_config_peek(), before);

    // Clearing takes away the quick checkpoint that the snapshot left in the machine directory.
    Owned cleared{call("checkpoint.clear")};
    EXPECT_EQ(cleared.v.b, 1);
    EXPECT_FALSE(exists(dir_file("state.checkpoint")));
}

}  // namespace

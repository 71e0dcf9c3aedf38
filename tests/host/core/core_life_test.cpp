// The life cycle and pacing of a core instance, its options, checkpoints and
// status document, on a compact Macintosh booted from the tests' own ROM.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/network/afp_volume.h"
#include "core/object/json.h"
#include "core/object/value.h"
#include "core/system.h"
#include "host/core/core_life.h"
#include "host/core/core_ops.h"
#include "host/core/core_registry.h"
#include "host/host_audio.h"
#include "host/host_config.h"
#include "support/compact_rom.h"
#include "support/test_support.h"

namespace {

// The length of one emulated frame in seconds, the unit for both the time given to run_frame and
// the accumulator it is credited to.
constexpr double F = CORE_FRAME_SECONDS;

// What the core told its host, as level and text in order of arrival. The tests see level 1 for a
// boot, 2 for a bay that failed to mount and 3 for a failed start.
struct messages_t {
    std::vector<std::pair<int, std::string>> lines;
};

// user is the first member of the callbacks given to create, here the fixture's messages. The text
// goes into a string of its own, so it outlives the call.
void on_message(void *user, int level, const char *, const char *text)
{
    ((messages_t *)user)->lines.push_back({level, text});
}

class CoreLife : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    const core_ops_t *ops = core_registry_core("tq_mac68k");
    messages_t messages;
    // The instances TearDown destroys. A test that destroys one itself must take it out of here
    // first, or it would be destroyed twice.
    std::vector<core_instance_t *> made;

    void SetUp() override
    {
        // The tests' folder doubles as the system folder, so a start without a rom_file option
        // finds this ROM by searching it.
        ASSERT_TRUE(tqtest::write_compact_test_rom("plus", dir.file("mac_plus.rom")));
    }
    void TearDown() override
    {
        // Runs before the fixture's members go, so the folder and the message list still exist
        // while the instances are destroyed.
        for (core_instance_t *i : made)
            ops->destroy(i);
    }

    // Creates an instance on the tests' folder unless given another, and records it for TearDown.
    // A refused create comes back as null and is not recorded, so the caller asserts on it.
    core_instance_t *create(const char *options = nullptr, const char *system_dir = nullptr,
                            const char *media = nullptr)
    {
        std::string sys = system_dir ? system_dir : dir.path();
        // Zeroed first, so that members not set here read as null; size tells the core how large
        // the caller's structure is.
        core_create_params_t p = {};
        p.size = sizeof p;
        p.system_dir = sys.c_str();
        p.options_json = options;
        p.media_json = media;
        core_host_callbacks_t cb = {&messages, on_message, nullptr};
        core_instance_t *inst = ops->create(&p, &cb);
        if (inst)
            made.push_back(inst);
        return inst;
    }

    std::string status(core_instance_t *inst)
    {
        // A null buffer asks for the length alone, without the terminator. The second call needs
        // one byte more for it and must answer the same length, and the resize then drops that
        // byte.
        int n = ops->status_json(inst, nullptr, 0);
        std::string doc((size_t)n + 1, '\0');
        EXPECT_EQ(ops->status_json(inst, &doc[0], doc.size()), n);
        doc.resize((size_t)n);
        return doc;
    }
};

TEST_F(CoreLife, StartsRunsPacedFramesAndStops)
{
    core_instance_t *a = create();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(ops->start(a), 0) << ops->last_error(a);
    ASSERT_FALSE(messages.lines.empty());
    EXPECT_EQ(messages.lines.back().first, 1);
    EXPECT_EQ(messages.lines.back().second.rfind("Booted ", 0), 0u);

    // 0.1 s at 1x: three frames (the limit), the rest above 2F becomes F.
    EXPECT_EQ(ops->run_frame(a, 0.1), 3);
    // 0.1 s is about six frames. Three run and about three are left, which is over two, so the
    // debt is cut to one.
    EXPECT_DOUBLE_EQ(a->accumulator, F);
    // A long stall credits 0.1 s only.
    EXPECT_EQ(ops->run_frame(a, 1.0), 3);
    EXPECT_DOUBLE_EQ(a->accumulator, F);
    // One frame is still owed here, yet a time that is zero, negative or not a number runs
    // nothing. The answer is 0 and not -1, which stands for no machine.
    EXPECT_EQ(ops->run_frame(a, 0.0), 0);
    EXPECT_EQ(ops->run_frame(a, -1.0), 0);
    EXPECT_EQ(ops->run_frame(a, NAN), 0);

    // Turbo credits four times the time and allows four frames.
    ops->set_speed(a, 0.0f);
    EXPECT_EQ(host_config()->pacing.mode, (uint32_t)PACING_TURBO);
    EXPECT_EQ(ops->run_frame(a, 0.1), 4);
    // The multiplier is clamped to 0.25 .. 8.
    ops->set_speed(a, 0.1f);
    a->accumulator = 0;
    // The accumulator starts from zero so that it shows the credit alone: 0.1 is raised to 0.25,
    // and a quarter of a frame is not enough to run one.
    EXPECT_EQ(ops->run_frame(a, F), 0);
    EXPECT_DOUBLE_EQ(a->accumulator, 0.25 * F);
    ops->set_speed(a, 20.0f);
    EXPECT_EQ(host_config()->pacing.mode, (uint32_t)PACING_ACCELERATED);
    a->accumulator = 0;
    // Held at 8x, 0.05 s is worth 0.4 s, about 24 frames, but the limit of three a call applies
    // outside turbo.
    EXPECT_EQ(ops->run_frame(a, 0.05), 3);
    ops->set_speed(a, 1.05f);
    // The change from paced to accelerated lies just above 1.05, so a multiplier a little over 1
    // still counts as paced.
    EXPECT_EQ(host_config()->pacing.mode, (uint32_t)PACING_PACED);
    ops->set_speed(a, 1.06f);
    EXPECT_EQ(host_config()->pacing.mode, (uint32_t)PACING_ACCELERATED);
    ops->set_speed(a, 1.0f);

    // Paused: nothing runs and nothing is credited; a step still runs.
    ops->pause(a, 1);
    a->accumulator = 0;
    EXPECT_EQ(ops->run_frame(a, 0.1), 0);
    EXPECT_EQ(a->accumulator, 0.0);
    uint64_t stepped = a->frames_stepped;
    // A step answers 0 for success, not a count of frames; the counter shows that one ran.
    EXPECT_EQ(ops->step_frame(a), 0);
    EXPECT_EQ(a->frames_stepped, stepped + 1);
    ops->pause(a, 0);

    EXPECT_EQ(ops->reset(a, 3), 0);
    EXPECT_EQ(ops->reset(a, 1), 0);
    EXPECT_EQ(ops->reset(a, 2), 0);
    // The machine outlives all three kinds of reset and still runs a frame for a frame's time.
    EXPECT_EQ(ops->run_frame(a, F), 1);

    ops->stop(a);
    EXPECT_FALSE(system_exists());
    // With the machine gone these answer -1, which a host can tell from the 0 of a paused machine
    // or of no frame being due.
    EXPECT_EQ(ops->run_frame(a, F), -1);
    EXPECT_EQ(ops->step_frame(a), -1);
    EXPECT_EQ(ops->reset(a, 0), -1);
    ops->stop(a);  // again: nothing more
    // A second start builds a new machine from the same options.
    ASSERT_EQ(ops->start(a), 0);
    EXPECT_EQ(ops->run_frame(a, F), 1);
}

TEST_F(CoreLife, CallsInAnyOrderAnswerWithoutAMachine)
{
    core_instance_t *a = create();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ops->run_frame(a, F), -1);
    EXPECT_EQ(ops->step_frame(a), -1);
    EXPECT_EQ(ops->reset(a, 0), -1);
    EXPECT_EQ(ops->save_checkpoint(a, dir.file("x.ckpt").c_str()), -1);
    // Being refused for want of a machine is no error with a text, so last_error stays empty.
    EXPECT_STREQ(ops->last_error(a), "");
    ops->stop(a);
    ops->pause(a, 1);
    ops->set_speed(a, 2.0f);
    // A speed set before any start is kept in the instance.
    EXPECT_EQ(a->speed, 2.0f);
    int w, h;
    EXPECT_EQ(ops->screenshot(a, nullptr, 0, &w, &h), -1);
    // Every NULL instance is refused or ignored.
    EXPECT_EQ(ops->start(nullptr), -1);
    EXPECT_EQ(ops->run_frame(nullptr, F), -1);
    EXPECT_EQ(ops->step_frame(nullptr), -1);
    EXPECT_EQ(ops->reset(nullptr, 1), -1);
    EXPECT_EQ(ops->status_json(nullptr, nullptr, 0), -1);
    // An empty string and not null, so a host can print the answer without a test.
    EXPECT_STREQ(ops->last_error(nullptr), "");
    EXPECT_EQ(ops->create(nullptr, nullptr), nullptr);
    ops->stop(nullptr);
    ops->destroy(nullptr);
    ops->pause(nullptr, 1);
    ops->set_speed(nullptr, 1.0f);

    // A start that finds no ROM fails with its reason and changes nothing.
    tqtest::TempDir empty;
    // This instance looks in a folder without files, while the fixture's ROM stays where a start
    // would find it.
    core_instance_t *b = create(nullptr, empty.path().c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ops->start(b), -1);
    EXPECT_NE(
        std::strstr(ops->last_error(b), "No compatible ROM found in system_dir for tq_mac68k"),
        nullptr);
    EXPECT_EQ(messages.lines.back().first, 3);
    EXPECT_EQ(b->started, 0);
}

TEST_F(CoreLife, OnlyTheCurrentInstanceOwnsTheMachine)
{
    core_instance_t *a = create(), *b = create();
    ASSERT_EQ(ops->start(a), 0);
    // The second start takes the machine over: b becomes the current instance, and a is refused
    // from here on although it was never stopped.
    ASSERT_EQ(ops->start(b), 0);
    EXPECT_EQ(ops->run_frame(a, 0.05), -1);
    EXPECT_GT(a->accumulator, 0.0);  // credited before the ownership test
    EXPECT_EQ(ops->step_frame(a), -1);
    EXPECT_EQ(ops->reset(a, 0), -1);
    EXPECT_EQ(ops->save_checkpoint(a, dir.file("a.ckpt").c_str()), -1);
    ops->stop(a);  // leaves b's machine alone
    EXPECT_TRUE(system_exists());
    EXPECT_EQ(ops->run_frame(b, F), 1);
    // Destroying the current instance also shuts its machine down, with no stop before it. b was
    // created last, so pop_back takes it off the list TearDown goes through.
    ops->destroy(b);
    made.pop_back();
    EXPECT_FALSE(system_exists());
}

TEST_F(CoreLife, OptionsChangeAtRunTime)
{
    // ram_size is a bare word with a space before the comma, not strict JSON; the option reader
    // still takes it as 16M. The volume is a percentage.
    core_instance_t *a = create("{\"model\":\"q800\",\"ram_size\":16M , \"audio_volume\":\"50\"}");
    char value[32];
    // The answer is the length of the value without its terminator, and -1 when the key is unknown
    // or empty.
    EXPECT_EQ(ops->get_option(a, "ram_size", value, sizeof value), 3);
    EXPECT_STREQ(value, "16M");
    EXPECT_EQ(ops->get_option(a, "speed_mode", value, sizeof value), 5);  // a default
    EXPECT_STREQ(value, "paced");
    EXPECT_EQ(ops->get_option(a, "no_such_key", value, sizeof value), -1);
    EXPECT_EQ(ops->get_option(a, "", value, sizeof value), -1);
    EXPECT_FLOAT_EQ(a->volume, 0.5f);
    // A percentage above 100 is held at full volume, and text that is no number counts as 0, which
    // is silence; neither is refused.
    EXPECT_EQ(ops->set_option(a, "audio_volume", "150"), 0);
    EXPECT_FLOAT_EQ(a->volume, 1.0f);
    EXPECT_EQ(ops->set_option(a, "audio_volume", "abc"), 0);
    EXPECT_FLOAT_EQ(a->volume, 0.0f);
    EXPECT_EQ(ops->set_option(a, "", "x"), -1);
    // A null value is stored as an empty one, so reading it back answers length 0 and not the -1
    // of an unknown key.
    EXPECT_EQ(ops->set_option(a, "anything", nullptr), 0);
    EXPECT_EQ(ops->get_option(a, "anything", nullptr, 0), 0);
    // This key also changes the instance's own field, beside the option list.
    EXPECT_EQ(ops->set_option(a, "emu.system_dir", "/elsewhere"), 0);
    EXPECT_EQ(a->system_dir, "/elsewhere");

    // speed_mode acts at once on the current instance only.
    host_set_speed_mode("paced", 1.0f);
    EXPECT_EQ(ops->set_option(a, "speed_mode", "turbo"), 0);
    EXPECT_EQ(host_config()->pacing.mode, (uint32_t)PACING_PACED);
    core_instance_t *b = create();
    ASSERT_EQ(ops->start(b), 0);
    EXPECT_EQ(ops->set_option(b, "speed_mode", "turbo"), 0);
    EXPECT_EQ(host_config()->pacing.mode, (uint32_t)PACING_TURBO);
    ops->set_volume(b, 2.0f);
    EXPECT_FLOAT_EQ(b->volume, 1.0f);
    // Any nonzero value is stored as 1.
    ops->set_mute(b, 5);
    EXPECT_EQ(b->muted, 1);
}

// The bays placed at create go into the machine at start; one that cannot is
// told to the host and left unmounted while the machine boots.
TEST_F(CoreLife, StartInsertsTheBaysMediaAndReportsThoseThatFail)
{
    std::string disk = dir.file("blank.dsk");
    // 409600 bytes is the size of a 400 KB floppy disk, so the image is accepted by its length
    // though it holds only zeros.
    ASSERT_TRUE(tqtest::write_file(disk, std::vector<uint8_t>(409600, 0)));
    std::string media = "{\"fdd0\":\"" + disk + "\",\"fdd1\":\"" + dir.file("gone.dsk") + "\"}";
    core_instance_t *a = create(nullptr, nullptr, media.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->bays.size(), 5u);
    // Both bays count as mounted after create, even the one whose file does not exist; the file is
    // first needed at start, which then clears the mark.
    EXPECT_TRUE(a->bays[0].mounted && a->bays[1].mounted);
    ASSERT_EQ(ops->start(a), 0) << ops->last_error(a);
    EXPECT_EQ(a->bays[0].mounted, 1);
    EXPECT_EQ(a->bays[1].mounted, 0);
    int failures = 0;
    // Other messages arrive as well, the boot's among them, so the failure is picked out by its
    // text and must come exactly once, at level 2.
    for (const auto &[level, text] : messages.lines)
        if (text.rfind("Failed to mount fdd1: ", 0) == 0) {
            EXPECT_EQ(level, 2);
            failures++;
        }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(ops->run_frame(a, 0.05), 3);
}

TEST_F(CoreLife, StatusDocumentIsValidJson)
{
    // The launch mode holds an escaped quote, d"q once read, so the document parses only if the
    // quote is escaped again on the way out.
    core_instance_t *a = create("{\"execution_backend\":\"wasm_jit\",\"launch_mode\":\"d\\\"q\"}");
    std::string before = status(a);
    value_t doc = {};
    char error[128];
    ASSERT_TRUE(json_parse(before.c_str(), &doc, error, sizeof error)) << error << before;
    EXPECT_STREQ(value_text(value_map_get(&doc, "model")), "");
    EXPECT_STREQ(value_text(value_map_get(&doc, "launch_mode")), "d\"q");
    // The parsed tree is released before doc is filled again below.
    value_free(&doc);
    EXPECT_NE(before.find("\"started\":false"), std::string::npos);
    // The comma after the 0 pins the whole number, since the key and first digit alone could match
    // a longer one.
    EXPECT_NE(before.find("\"cpu_instructions\":0,"), std::string::npos);
    EXPECT_NE(before.find("\"active_monitor_sense\":0}"), std::string::npos);

    ASSERT_EQ(ops->start(a), 0);
    EXPECT_EQ(ops->run_frame(a, 0.05), 3);
    std::string after = status(a);
    ASSERT_TRUE(json_parse(after.c_str(), &doc, error, sizeof error)) << error << after;
    EXPECT_STREQ(value_text(value_map_get(&doc, "core_id")), "tq_mac68k");
    // The backend in use and the one asked for are separate entries: the option is reported as
    // given even where another backend runs.
    EXPECT_STREQ(value_text(value_map_get(&doc, "execution_backend")), "native_predecoded");
    EXPECT_STREQ(value_text(value_map_get(&doc, "execution_backend_requested")), "wasm_jit");
    EXPECT_STRNE(value_text(value_map_get(&doc, "model")), "");
    value_free(&doc);
    EXPECT_NE(after.find("\"started\":true"), std::string::npos);
    EXPECT_EQ(after.find("\"cpu_instructions\":0,"), std::string::npos);
    EXPECT_NE(after.find("\"frames_stepped\":3,"), std::string::npos);

    // Cut to the buffer, full length answered.
    char small[10];
    EXPECT_EQ(ops->status_json(a, small, sizeof small), (int)after.size());
    EXPECT_EQ(std::string(small), after.substr(0, 9));
}

TEST_F(CoreLife, CheckpointsAndScreenshotsGoThroughTheCore)
{
    core_instance_t *a = create();
    ASSERT_EQ(ops->start(a), 0);
    for (int i = 0; i < 20; i++)
        ops->run_frame(a, F);
    std::string path = dir.file("state.ckpt");
    ASSERT_EQ(ops->save_checkpoint(a, path.c_str()), 0) << ops->last_error(a);
    EXPECT_EQ(ops->save_checkpoint(a, ""), -1);
    int w = 0, h = 0;
    // A null buffer asks for the size, four bytes a pixel; width and height may be null in turn,
    // as in the call that fetches the picture.
    int bytes = ops->screenshot(a, nullptr, 0, &w, &h);
    ASSERT_GT(bytes, 0);
    EXPECT_EQ(bytes, w * h * 4);
    std::vector<uint8_t> saved((size_t)bytes);
    EXPECT_EQ(ops->screenshot(a, saved.data(), saved.size(), nullptr, nullptr), bytes);
    // Carries the machine on past the saved state, so that the load has something to undo.
    for (int i = 0; i < 30; i++)
        ops->run_frame(a, F);

    // Sound still queued from before the load is dropped with the machine it
    // came from; the restored picture is a new frame.
    const std::vector<int16_t> queued(2 * 256, 3000);
    // Puts sound into the host's queue by hand. If the load kept it, the pull below would give
    // 3000s instead of zeros.
    host_audio_write(queued.data(), 256, 7);
    uint64_t serial = a->frame_serial;
    ASSERT_EQ(ops->load_checkpoint(a, path.c_str()), 0) << ops->last_error(a);
    EXPECT_GT(a->frame_serial, serial);
    // Filled with 1 so that the silence has to be written over it.
    std::vector<int16_t> pulled(2 * 256, 1);
    EXPECT_EQ(host_audio_pull(pulled.data(), 256), 256);
    EXPECT_EQ(pulled, std::vector<int16_t>(2 * 256, 0));
    std::vector<uint8_t> shot((size_t)bytes, 0xEE), small((size_t)bytes - 1, 0xEE);
    EXPECT_EQ(ops->screenshot(a, shot.data(), shot.size(), &w, &h), bytes);
    // The picture is back without a frame having run since the load, so the load itself refreshes
    // it.
    EXPECT_EQ(shot, saved);
    // A buffer one byte short still gets the full size as its answer, and its filler stays
    // untouched.
    EXPECT_EQ(ops->screenshot(a, small.data(), small.size(), &w, &h), bytes);
    EXPECT_EQ(small, std::vector<uint8_t>((size_t)bytes - 1, 0xEE));  // nothing copied

    std::string missing = dir.file("missing.ckpt");
    EXPECT_EQ(ops->load_checkpoint(a, missing.c_str()), -1);
    EXPECT_EQ(std::string(ops->last_error(a)), "system_restore failed for '" + missing + "'");
    EXPECT_EQ(ops->run_frame(a, F), 1);  // the machine still runs
}

}  // namespace

namespace {

TEST_F(CoreLife, AppleShareFolderIsSharedWhileTheMachineRuns)
{
    std::string data = dir.file("data");
    core_create_params_t p = {};
    p.size = sizeof p;
    p.system_dir = dir.path().c_str();
    p.data_dir = data.c_str();
    p.options_json = "{\"appletalk\":\"yes\"}";
    // No callbacks are given: an instance works without a host to tell. This bypasses the
    // fixture's create, so the instance is added to made by hand.
    core_instance_t *a = ops->create(&p, nullptr);
    ASSERT_NE(a, nullptr);
    made.push_back(a);
    // The share's path is worked out from data_dir at create; the folder itself is looked for
    // after the start.
    EXPECT_EQ(a->share_dir, data + "/appleshare");
    ASSERT_EQ(ops->start(a), 0);
    EXPECT_TRUE(tqtest::have(data + "/appleshare"));
    int slot = afp_volume_find("Shared");
    ASSERT_GE(slot, 0);
    EXPECT_STREQ(afp_volume_path(slot), a->share_dir.c_str());
    EXPECT_NE(status(a).find("\"afp_share_path\":\"" + a->share_dir + "\""), std::string::npos);
    ops->stop(a);
    // The share lasts as long as the machine: stop takes the volume out of the table.
    EXPECT_EQ(afp_volume_find("Shared"), -1);
}

// A bay's archive that holds no disk image is unpacked into the AppleShare
// folder of a fresh data folder; that folder is private before anything goes
// into it, so other users read none of it whatever the umask would allow.
TEST_F(CoreLife, TheAppleShareFolderAnArchiveIsUnpackedIntoIsPrivate)
{
    std::string data = dir.file("data"), zip = dir.file("notes.zip"), out;
    ASSERT_TRUE(tqtest::write_file(dir.file("notes.txt"), {'h', 'i', '\n'}));
    // Zipping from inside the folder stores the bare name, so the file lands at the top of the
    // share.
    ASSERT_EQ(tqtest::run("cd '" + dir.path() + "' && zip -q notes.zip notes.txt", &out), 0) << out;
    // A mask of 022 would leave a new folder at 0755, so 0700 can only come from the core. The
    // destructor puts the old mask back even when an ASSERT returns early, since the mask belongs
    // to the whole process.
    struct Umask {
        mode_t old = umask(022);
        ~Umask() { umask(old); }
    } open_umask;
    std::string media = "{\"hdd0\":\"" + zip + "\"}";
    core_create_params_t p = {};
    p.size = sizeof p;
    p.system_dir = dir.path().c_str();
    p.data_dir = data.c_str();
    p.media_json = media.c_str();
    core_instance_t *a = ops->create(&p, nullptr);
    ASSERT_NE(a, nullptr);
    made.push_back(a);
    ASSERT_EQ(ops->start(a), 0) << ops->last_error(a);
    EXPECT_EQ(tqtest::read_file(a->share_dir + "/notes.txt"),
              std::vector<uint8_t>({'h', 'i', '\n'}));
    struct stat st = {};
    ASSERT_EQ(lstat(a->share_dir.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ops->stop(a);
}

}  // namespace

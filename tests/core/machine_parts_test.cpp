/*
 * Checks how a machine's parts are recorded, saved and matched again, using small devices that
 * hold one counter each. The build helper begins and registers parts in list order, either reading
 * each counter from an open checkpoint or saving the whole list to a file afterwards. Tests call
 * it twice on the same path, with equal or different lists, and then look at the result, the
 * counters and the captured log. The remaining tests drive the registry directly to reach name
 * cutting, failed saves, searching and growth.
 */
#include "core/machine_parts.h"

#include "core/checkpoint.h"

#include "support/log_capture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tqtest::LogCapture;

// A device whose state is one counter and which records its saves.
struct Device {
    uint32_t state;
    // Counts the calls of device_save, so a test can tell which parts the registry reached.
    int saves;
    bool fail_save;
};

void device_save(void *object, checkpoint_t *stream)
{
    auto *d = static_cast<Device *>(object);
    d->saves++;
    ckpt_write(stream, &d->state, sizeof d->state, "device_t", __FILE__, __LINE__);
    // The failure is raised after the block is written, so the registry learns of it only when the
    // callback has returned.
    if (d->fail_save)
        ckpt_fail(stream);
}

class MachineParts : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    LogCapture log{{"ckpt"}};
    std::string path = dir.file("parts.checkpoint");

    // Builds a "machine" of the named devices, restoring it from the saved
    // file when restore is set; returns whether the stream stayed good.
    bool build(const std::vector<std::string> &names, bool restore, std::vector<Device> &devices)
    {
        // A null stream means a fresh build; the same pointer goes to begin, read and register.
        checkpoint_t *in = restore ? ckpt_open_read(path.c_str()) : nullptr;
        machine_parts_t parts{};
        // The vector gets its full size before the loop, because the registry keeps the address of
        // each element and a later growth would move them.
        devices.assign(names.size(), Device{});
        for (size_t i = 0; i < names.size(); i++) {
            machine_parts_begin(&parts, in, names[i].c_str());
            devices[i].state = 100 + uint32_t(i);
            if (in)
                ckpt_read(in, &devices[i].state, sizeof devices[i].state, "device_t", __FILE__,
                          __LINE__);
            EXPECT_EQ(
                machine_parts_register(&parts, in, names[i].c_str(), device_save, &devices[i]), 0);
        }
        bool good = true;
        if (in) {
            // The failed state has to be asked for before the close, which ends the stream.
            good = !ckpt_failed(in);
            ckpt_close(in);
        } else {
            checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
            machine_parts_save(&parts, out);
            // When writing, the verdict comes from the close itself.
            good = ckpt_close(out);
        }
        machine_parts_free(&parts);
        EXPECT_EQ(parts.count, 0);
        EXPECT_EQ(parts.capacity, 0);
        return good;
    }
};

TEST_F(MachineParts, RestoreFollowsTheSavedOrder)
{
    std::vector<Device> saved, restored;
    ASSERT_TRUE(build({"machine", "memory", "cpu", "via1", "events"}, false, saved));
    ASSERT_TRUE(build({"machine", "memory", "cpu", "via1", "events"}, true, restored));
    for (size_t i = 0; i < restored.size(); i++)
        EXPECT_EQ(restored[i].state, 100 + i);
}

TEST_F(MachineParts, AnotherConfigurationFailsAtTheFirstDifferingPart)
{
    std::vector<Device> devices;
    ASSERT_TRUE(build({"machine", "memory", "nubus.slot9", "via1"}, false, devices));
    // Parts 0 and 1 match, so the mismatch is reported at index 2, counted from 0, with the
    // expected name first and the stored one second.
    EXPECT_FALSE(build({"machine", "memory", "via1"}, true, devices));
    EXPECT_TRUE(log.contains(
        "Error: checkpoint does not match the machine: part 2 is 'via1' here, 'nubus.slot9' in the file"))
        << log.text();

    // A machine with more parts than the file runs out of blocks.
    ASSERT_TRUE(build({"machine"}, false, devices));
    // Drops the messages of the earlier mismatch, so the next check sees this build alone.
    log.clear();
    EXPECT_FALSE(build({"machine", "memory"}, true, devices));
    EXPECT_TRUE(log.contains("part 1 is 'memory' here, '(unreadable)' in the file")) << log.text();
}

TEST_F(MachineParts, LongNamesAreStoredCutTo31Characters)
{
    // Of the 40 characters 31 are kept, and index 31 holds the terminator.
    std::string longer(40, 'p');
    machine_parts_t parts{};
    machine_parts_begin(&parts, nullptr, longer.c_str());
    Device d{};
    ASSERT_EQ(machine_parts_register(&parts, nullptr, longer.c_str(), device_save, &d), 0);
    EXPECT_EQ(std::string(parts.parts[0].name), longer.substr(0, 31));
    EXPECT_EQ(parts.parts[0].name[31], '\0');
    machine_parts_free(&parts);

    std::vector<Device> devices;
    ASSERT_TRUE(build({longer}, false, devices));
    EXPECT_TRUE(build({longer}, true, devices));
    // The file holds the cut name, so the 31-character form matches as well. Part names must
    // therefore differ within their first 31 characters to be told apart.
    EXPECT_TRUE(build({longer.substr(0, 31)}, true, devices));
}

TEST_F(MachineParts, SavingStopsAtTheFirstFailedPart)
{
    machine_parts_t parts{};
    // Only b fails its save; the fields are state, saves and fail_save.
    Device a{1, 0, false}, b{2, 0, true}, c{3, 0, false};
    machine_parts_register(&parts, nullptr, "a", device_save, &a);
    machine_parts_register(&parts, nullptr, "b", device_save, &b);
    machine_parts_register(&parts, nullptr, "c", device_save, &c);
    checkpoint_t *out = ckpt_open_write(path.c_str(), 0);
    machine_parts_save(&parts, out);
    EXPECT_FALSE(ckpt_close(out));
    EXPECT_EQ(a.saves, 1);
    // b counts as saved once because its callback ran before the stream went bad; c is not
    // reached.
    EXPECT_EQ(b.saves, 1);
    EXPECT_EQ(c.saves, 0);
    machine_parts_free(&parts);
}

// A quick checkpoint's part is found by its block, past the parts before it;
// a part it lacks leaves the stream where it was, and a file stream is not
// searched.
TEST_F(MachineParts, APartIsFoundInAQuickCheckpointWithoutRestoringThoseBefore)
{
    // 0 writes a quick checkpoint and 1 a file-backed one; both are read back through the same
    // open call.
    for (int file_backed : {0, 1}) {
        SCOPED_TRACE(file_backed);
        machine_parts_t parts{};
        std::vector<Device> devices(4, Device{});
        const char *names[] = {"machine", "memory", "images", "scsi"};
        for (int i = 0; i < 4; i++) {
            devices[i].state = 100 + uint32_t(i);
            machine_parts_begin(&parts, nullptr, names[i]);
            ASSERT_EQ(machine_parts_register(&parts, nullptr, names[i], device_save, &devices[i]),
                      0);
        }
        checkpoint_t *out = ckpt_open_write(path.c_str(), file_backed);
        machine_parts_save(&parts, out);
        ASSERT_TRUE(ckpt_close(out));
        machine_parts_free(&parts);

        checkpoint_t *in = ckpt_open_read(path.c_str());
        ASSERT_NE(in, nullptr);
        // A search that finds nothing must not move the stream: the find or check that follows
        // depends on the old position.
        EXPECT_FALSE(machine_parts_find(in, "printer"));
        if (!file_backed) {
            ASSERT_TRUE(machine_parts_find(in, "images"));
            uint32_t state = 0;
            ckpt_read(in, &state, sizeof state, "device_t", __FILE__, __LINE__);
            // "images" is part 2 and was given 100 + 2, so reading 102 shows that the stream stood
            // at that part's own data.
            EXPECT_EQ(state, 102u);
            EXPECT_FALSE(machine_parts_find(in, "memory"));  // only from here on
            // Reading the counter of "images" left the stream at the next block, part 3, and the
            // failed search for "memory" did not move it.
            EXPECT_TRUE(machine_parts_check(in, "scsi", 3));
        } else {
            EXPECT_FALSE(machine_parts_find(in, "images"));
            EXPECT_TRUE(machine_parts_check(in, "machine", 0));
        }
        EXPECT_FALSE(ckpt_failed(in));
        ckpt_close(in);
    }
}

TEST_F(MachineParts, TheRegistryGrowsByDoubling)
{
    machine_parts_t parts{};
    Device d{};
    // 33 parts are one more than the first capacity: part 31 fills the 32 entries, and part 32
    // makes the table grow to 64.
    for (int i = 0; i < 33; i++) {
        std::string name = "part" + std::to_string(i);
        machine_parts_begin(&parts, nullptr, name.c_str());
        EXPECT_TRUE(parts.open);
        ASSERT_EQ(machine_parts_register(&parts, nullptr, name.c_str(), device_save, &d), 0);
        EXPECT_FALSE(parts.open);
        EXPECT_EQ(parts.capacity, i < 32 ? 32 : 64);
    }
    EXPECT_STREQ(parts.parts[32].name, "part32");
    machine_parts_begin(&parts, nullptr, "printer");
    // Cancelling closes the part begun just before without adding an entry, so the count stays at
    // 33.
    machine_parts_cancel(&parts);
    EXPECT_FALSE(parts.open);
    EXPECT_EQ(parts.count, 33);
    machine_parts_free(&parts);
}

}  // namespace

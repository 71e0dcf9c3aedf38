/*
 * Pins the registry's three cores to exact values, through the C tables and lookup functions and
 * again through the schema text the registry returns. Two parsers read that text: json_parse for
 * the media bays, and Python's json module for member names, order and option rules. The tests
 * share no state and can run in any order. A deliberate change to a core's bays, files or options
 * must be carried into the case table, the bay lists and the script's counts together.
 */
#include "host/core/core_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/object/json.h"
#include "core/object/value.h"

namespace {

TEST(CoreRegistry, LooksUpCoresByIdAndIndex)
{
    const core_ops_t *mac = core_registry_core("tq_mac68k");
    ASSERT_NE(mac, nullptr);
    // An empty or null id selects the 68k core, while an unknown one gives null. The trailing
    // space in the literal two lines down shows that ids are matched without trimming.
    EXPECT_EQ(core_registry_core(""), mac);
    EXPECT_EQ(core_registry_core(nullptr), mac);
    EXPECT_EQ(core_registry_core("tq_macppc "), nullptr);
    // Valid indexes are 0 to 2, so 3 is the first past the end. The rows of cases follow the same
    // index order.
    EXPECT_EQ(core_registry_core_at(3), nullptr);
    struct Case {
        const char *id, *name;
        uint32_t caps, bays, files, options;
        size_t schema_len;
    } cases[] = {
        {"tq_lisa", "Apple Lisa 2 / Macintosh XL", 3871, 3, 2, 11, 4598},
        {"tq_mac68k", "Apple Macintosh 68k", 3967, 5, 5, 14, 9513},
        {"tq_macppc", "Apple Power Macintosh", 4031, 5, 4, 15, 8562},
    };
    for (uint32_t i = 0; i < 3; i++) {
        const Case &c = cases[i];
        const core_ops_t *ops = core_registry_core_at(i);
        ASSERT_NE(ops, nullptr);
        // Comparing pointers proves that both lookups reach the same table, not two tables with
        // equal contents.
        EXPECT_EQ(ops, core_registry_core(c.id));
        EXPECT_EQ(ops->abi_version, 1u);
        EXPECT_STREQ(ops->id, c.id);
        EXPECT_STREQ(ops->display_name, c.name);
        EXPECT_STREQ(ops->runtime_version, "VurarAre-51fcafe4 (v1)");
        EXPECT_DOUBLE_EQ(ops->default_fps, 60.15);
        // The table holds 4/3 at double precision; the schema text carries it rounded to 1.33333,
        // which the Python script checks.
        EXPECT_DOUBLE_EQ(ops->default_aspect, 4.0 / 3.0);
        EXPECT_EQ(core_registry_capabilities(c.id), c.caps);
        EXPECT_EQ(ops->bay_count, c.bays);
        EXPECT_EQ(ops->system_file_count, c.files);
        EXPECT_EQ(ops->option_count, c.options);
        EXPECT_EQ(ops->system_files[0].required, 1);
        EXPECT_EQ(std::strcmp(ops->options[0].key, "model"), 0);
        EXPECT_EQ(std::strlen(core_registry_schema(c.id)), c.schema_len);

        const char *schema = core_registry_schema(c.id);
        ASSERT_NE(schema, nullptr);
        char small[16];
        // The return value is the full schema length even when the buffer is too small. For
        // tq_lisa the call returns 4598 but stores only 15 characters and a terminator.
        EXPECT_EQ(ops->options_schema(small, sizeof small), (int)std::strlen(schema));
        EXPECT_EQ(std::strncmp(small, schema, sizeof small - 1), 0);
        EXPECT_EQ(small[sizeof small - 1], '\0');
        // The buffer starts as "xyz" so that an empty result can only come from the call writing a
        // terminator.
        char ext[4] = "xyz";
        EXPECT_EQ(ops->extension_text(nullptr, nullptr, ext, sizeof ext), 0);
        EXPECT_EQ(ext[0], '\0');
    }
    // These two lookups have no default core: an empty id gives 0 capabilities here, although
    // core_registry_core maps it to the 68k core.
    EXPECT_EQ(core_registry_capabilities("tq_amiga"), 0u);
    EXPECT_EQ(core_registry_capabilities(""), 0u);
    EXPECT_EQ(core_registry_schema(nullptr), nullptr);
    EXPECT_EQ(core_registry_schema("nope"), nullptr);
}

// Each bay's flags and kind as the schema gives them to the host.
TEST(CoreRegistry, SchemaCarriesEachBaysFlags)
{
    struct Bay {
        const char *id, *kind;
        bool hot_swap, write_protect;
    };
    const std::vector<Bay> lisa = {
        {"fdd0", "floppy", true, true}, {"hdd0", "hdd", false, true}, {"hdd1", "hdd", false, true}};
    // The 68k and PowerPC cores share this list. Its order counts, because bays are compared
    // position by position.
    const std::vector<Bay> mac = {{"fdd0", "floppy", true, true},
                                  {"fdd1", "floppy", true, true},
                                  {"hdd0", "scsi_hdd", false, true},
                                  {"hdd1", "scsi_hdd", false, true},
                                  {"cd0", "cdrom", true, false}};
    const std::pair<const char *, const std::vector<Bay> *> cores[] = {
        {"tq_lisa", &lisa}, {"tq_mac68k", &mac}, {"tq_macppc", &mac}};
    for (const auto &[id, bays] : cores) {
        SCOPED_TRACE(id);
        value_t doc;
        char error[128] = "";
        ASSERT_TRUE(json_parse(core_registry_schema(id), &doc, error, sizeof error)) << error;
        const value_t *list = value_map_get(&doc, "media_bays");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->kind, (uint32_t)VK_LIST);
        // This has to be fatal: the loop below indexes items up to the expected size and would run
        // past a shorter list.
        ASSERT_EQ(list->list.count, bays->size());
        for (size_t i = 0; i < bays->size(); i++) {
            const Bay &want = (*bays)[i];
            const value_t *bay = &list->list.items[i];
            SCOPED_TRACE(want.id);
            EXPECT_STREQ(value_text(value_map_get(bay, "bay_id")), want.id);
            EXPECT_STREQ(value_text(value_map_get(bay, "media_kind")), want.kind);
            const value_t *hot = value_map_get(bay, "supports_hot_swap");
            const value_t *wp = value_map_get(bay, "supports_write_protect");
            // Checking the kind before reading b makes a missing flag, or one written as a number
            // or string, fail instead of being read as a boolean.
            ASSERT_TRUE(hot && hot->kind == VK_BOOL && wp && wp->kind == VK_BOOL);
            EXPECT_EQ(hot->b != 0, want.hot_swap);
            EXPECT_EQ(wp->b != 0, want.write_protect);
        }
        value_free(&doc);
    }
}

TEST(CoreRegistry, ModelChoicesAndDefaults)
{
    EXPECT_TRUE(core_model_is_choice("macxl", 0));
    EXPECT_TRUE(core_model_is_choice("q840av", 1));
    EXPECT_TRUE(core_model_is_choice("pmg3mt", 2));
    // Choices belong to one core: pmg3mt is accepted for index 2 and refused for 1. "auto" is not
    // a model choice, and index 3 refuses even se30.
    EXPECT_FALSE(core_model_is_choice("auto", 1));
    EXPECT_FALSE(core_model_is_choice("pmg3mt", 1));
    EXPECT_FALSE(core_model_is_choice("", 1));
    EXPECT_FALSE(core_model_is_choice(nullptr, 1));
    EXPECT_FALSE(core_model_is_choice("se30", 3));
    EXPECT_STREQ(core_default_model(0), "lisa");
    EXPECT_STREQ(core_default_model(1), "se30");
    EXPECT_STREQ(core_default_model(2), "pm8500");
    // An out-of-range index falls back to the default of index 1, where core_model_is_choice would
    // refuse it.
    EXPECT_STREQ(core_default_model(9), "se30");
}

// Python's json module reads each schema document; the script checks the
// members, their order and the option rules the host relies on.
TEST(CoreRegistry, SchemaDocumentsAreValidJsonWithTheExactKeys)
{
    // mkdtemp replaces the six X characters in place, so this must be a writable array; afterwards
    // it holds the real path.
    char dir[] = "/tmp/tq_schema_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const char *ids[] = {"tq_lisa", "tq_mac68k", "tq_macppc"};
    for (const char *id : ids) {
        std::string path = std::string(dir) + "/" + id + ".json";
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(core_registry_schema(id), f);
        std::fclose(f);
    }
    std::string script = std::string(dir) + "/check.py";
    FILE *f = std::fopen(script.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Python dicts keep insertion order, so comparing list(doc) with the expected names catches
    // reordered members as well as missing or extra ones. An option has seven base keys:
    // audio_volume, the one int option, adds three range keys for ten, and an option with choices
    // has eight.
    std::fputs(R"PY(
import json, sys
d = sys.argv[1]
top = ["core_id", "display_name", "core_version", "capabilities", "default_fps",
       "default_aspect_ratio", "media_bays", "system_files", "options"]
bay = ["bay_id", "display_name", "media_kind", "supports_hot_swap", "supports_write_protect",
       "supported_extensions"]
sysf = ["filename", "display_name", "description", "category", "required"]
opt = ["key", "label", "description", "category", "type", "default_value", "requires_reset"]
counts = {"tq_lisa": (3, 2, 11), "tq_mac68k": (5, 5, 14), "tq_macppc": (5, 4, 15)}
for cid, (nb, nf, no) in counts.items():
    text = open(f"{d}/{cid}.json", encoding="utf-8").read()
    doc = json.loads(text)
    assert list(doc) == top, list(doc)
    assert doc["core_id"] == cid and doc["core_version"] == "VurarAre-51fcafe4 (v1)"
    assert doc["default_fps"] == 60.15 and doc["default_aspect_ratio"] == 1.33333
    assert len(doc["media_bays"]) == nb and len(doc["system_files"]) == nf
    assert len(doc["options"]) == no
    for b in doc["media_bays"]:
        assert list(b) == bay, list(b)
    for s in doc["system_files"]:
        assert list(s) == sysf and s["category"] == "bios"
    keys = [o["key"] for o in doc["options"]]
    for o in doc["options"]:
        want = list(opt)
        if o["type"] == "int":
            want += ["int_min", "int_max", "int_step"]
        if "choices" in o:
            want += ["choices"]
            assert all(list(c) == ["value", "label"] for c in o["choices"])
        assert list(o) == want, (cid, list(o))
        assert ("int_min" in o) == (o["key"] == "audio_volume")
        assert ("choices" in o) == (o["key"] not in ("rom_file", "system_disk", "appletalk", "audio_volume"))
    if cid == "tq_lisa":
        assert not {"video_card", "pci_addon_card", "color_depth", "appletalk"} & set(keys)
    if cid == "tq_mac68k":
        assert "pci_addon_card" not in keys
        model = next(o for o in doc["options"] if o["key"] == "model")
        assert len(model["choices"]) == 39
    if cid != "tq_lisa":
        disp = next(o for o in doc["options"] if o["key"] == "display_mode")
        assert disp["choices"][2]["label"] == '512x384 (12" RGB)'
print("ok")
)PY",
               f);
    // Closing flushes the buffered script to disk before python3 opens it.
    std::fclose(f);
    // Merging stderr into the pipe puts a Python traceback in out, where the rc check prints it.
    // Any warning would also break the exact "ok" comparison.
    std::string cmd = "python3 " + script + " " + dir + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    // pclose waits for the command and returns its wait status; a failed Python assert makes that
    // non-zero.
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "ok\n");
    // rmdir removes only an empty directory, so the files go first.
    for (const char *id : ids)
        unlink((std::string(dir) + "/" + id + ".json").c_str());
    unlink(script.c_str());
    rmdir(dir);
}

}  // namespace

// The appletalk object tree: its shape, and members that read and change
// the state of the modules that own it.

#include "core/network/atalk_objects.h"

#include <string>

#include "core/network/afp_volume.h"
#include "core/network/atalk_fixture.h"
#include "core/network/nbp.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/value_format.h"
#include "support/object_checks.h"

namespace {

using namespace atalktest;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::path_get;
using tqtest::path_number;
using tqtest::path_present;
using tqtest::path_set;
using tqtest::path_text;

// Reads the value at an object path and returns it as JSON text, so a test can compare a whole
// list with one string. The text is built in a 2048-byte buffer, and the value is freed before
// that buffer is copied into the returned string.
std::string json(const char *path)
{
    value_t v = path_get(path);
    char buf[2048];
    value_format(&v, VALUE_STYLE_JSON, buf, sizeof buf);
    value_free(&v);
    return buf;
}

// Adds nothing to Stack. The name groups these tests, and each one starts with the network created
// and a stack activated by SetUp, which the node and counter checks rely on.
class AtalkObjects : public Stack {};

TEST_F(AtalkObjects, TreeShapeAndClasses)
{
    const struct {
        const char *path, *cls;
    } nodes[] = {
        {"appletalk", "appletalk"},
        {"appletalk.stats", "atalk_stats"},
        {"appletalk.nbp", "atalk_nbp"},
        {"appletalk.afp", "atalk_afp"},
        {"appletalk.afp.volumes", "atalk_volumes"},
        {"appletalk.afp.sessions", "atalk_sessions"},
        {"appletalk.afp.stats", "atalk_afp_stats"},
        {"appletalk.printer", "atalk_printer"},
        {"appletalk.printer.stats", "atalk_printer_stats"},
        {"appletalk.remote", "atalk_remote"},
        {"appletalk.aevt", "aevt"},
        {"appletalk.aevt.events", "aevt_events"},
        {"appletalk.aevt.inbox", "aevt_inbox"},
        {"appletalk.aevt.stats", "aevt_stats"},
    };
    // The kind is asserted, not just expected, because the lines after it use v.obj, which only
    // means something for an object value. The value is freed last, once its object is no longer
    // used.
    for (const auto &n : nodes) {
        value_t v = path_get(n.path);
        ASSERT_EQ(v.kind, VK_OBJECT) << n.path;
        EXPECT_STREQ(obj_class(v.obj)->name, n.cls) << n.path;
        tqtest::expect_class_clean(obj_class(v.obj));
        value_free(&v);
    }
    value_t root = path_get("appletalk");
    EXPECT_EQ(obj_domain(root.obj), OBJ_DOMAIN_NETWORK);
    EXPECT_STREQ(obj_doc(root.obj),
                 "Simulated AppleTalk network: file server, printer, program linking");
    value_t afp = path_get("appletalk.afp");
    EXPECT_STREQ(obj_label(afp.obj), "File Server");
    value_t stats = path_get("appletalk.stats");
    EXPECT_EQ(obj_category(stats.obj), OBJ_CATEGORY_ADVANCED);
    // Looks the method up on the printer's class without calling it. The flags are compared as a
    // whole, so an additional flag would fail the test just as a lost one would.
    const obj_member_t *restart =
        obj_class_find_member(obj_class(path_get("appletalk.printer").obj), "restart");
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart->method_flags, OBJ_METHOD_DESTRUCTIVE | OBJ_METHOD_MUTATE);
}

TEST_F(AtalkObjects, LinkSwitchAndCounters)
{
    EXPECT_EQ(path_number("appletalk.enabled"), 1);
    EXPECT_EQ(path_number("appletalk.node_id"), 0x21);
    // A lookup from the guest's socket 0xFD to the host's names socket 2, asking for any object of
    // type AFPServer. Function 2 with one tuple makes the first NBP byte 0x21 (2 << 4 | 1).
    guest(ddp_frame(kHost, kGuest, 2, 0xFD, 2,
                    nbp_packet(2, 9, {{"=", "AFPServer", "*", kGuest, 0xFD}})));
    advance_ns(1e6);
    // At least one packet must be counted first; otherwise the comparison with the stats block
    // could pass as 0 == 0.
    EXPECT_GE(path_number("appletalk.stats.nbp_packets"), 1);
    EXPECT_EQ(path_number("appletalk.stats.nbp_packets"),
              (int64_t)atalk_stats_block()->nbp_packets);
    EXPECT_EQ(path_number("appletalk.stats.llap_rx"), (int64_t)atalk_stats_block()->llap_rx);

    // Detaches the link while the machine's stack stays active: the node number reads 0, and
    // switching back on succeeds. An empty string from path_set means the value was accepted.
    EXPECT_EQ(path_set("appletalk.enabled", val_bool(false)), "");
    EXPECT_EQ(path_number("appletalk.node_id"), 0);
    EXPECT_EQ(path_set("appletalk.enabled", val_bool(true)), "");

    // Here the stack itself goes away. The counters that had just counted the lookup read 0, and
    // enabling the link is refused with a message, unlike after the plain detach above.
    atalk_stack_deactivate(stack);
    EXPECT_EQ(path_number("appletalk.enabled"), 0);
    EXPECT_EQ(path_number("appletalk.node_id"), 0);
    EXPECT_EQ(path_number("appletalk.stats.llap_rx"), 0);
    EXPECT_EQ(path_number("appletalk.stats.nbp_packets"), 0);
    EXPECT_EQ(path_set("appletalk.enabled", val_bool(true)),
              "no machine is connected to the network");
    // Puts the stack back in the state SetUp left it in, before TearDown deletes it.
    atalk_stack_activate(stack);
}

TEST_F(AtalkObjects, NbpEntries)
{
    // Two entries share an object name and differ in type and socket, so the checks below can tell
    // which of them a lookup by name returned.
    nbp_handle_t a = nullptr, b = nullptr;
    ASSERT_EQ(nbp_register(&a, "Spooler", "LaserWriter", 6), 0);
    ASSERT_EQ(nbp_register(&b, "Spooler", "Other", 7), 0);
    value_t found = path_get("appletalk.nbp[\"Spooler\"]");
    ASSERT_EQ(found.kind, VK_OBJECT);
    // The index is taken from the object found, not assumed to be 0, as other names may already be
    // registered.
    int index = obj_index(found.obj);
    std::string at = "appletalk.nbp[" + std::to_string(index) + "]";
    EXPECT_EQ(path_text((at + ".type").c_str()), "LaserWriter");  // the first of that name
    EXPECT_EQ(path_text((at + ".zone").c_str()), "*");
    EXPECT_EQ(path_number((at + ".socket").c_str()), 6);
    EXPECT_EQ(path_number((at + ".node").c_str()), 0x21);
    EXPECT_FALSE(path_present("appletalk.nbp[\"spooler\"]"));  // exact names only
    // With the first entry gone, its index no longer resolves, while the same name now leads to
    // the second entry.
    nbp_unregister(&a);
    EXPECT_FALSE(path_present(at.c_str()));  // a free index is absent
    EXPECT_EQ(path_text("appletalk.nbp[\"Spooler\"].type"), "Other");
    nbp_unregister(&b);
}

TEST_F(AtalkObjects, FileServerAndVolumes)
{
    EXPECT_EQ(json("appletalk.afp.versions"), "[\"AFPVersion 2.0\",\"AFPVersion 2.1\"]");
    // The message is kept and written back at the end of this step, so the test leaves the
    // server's setting as it found it.
    std::string old_message = path_text("appletalk.afp.message");
    EXPECT_EQ(path_set("appletalk.afp.message", val_str("Back at five")), "");
    EXPECT_EQ(path_text("appletalk.afp.message"), "Back at five");
    path_set("appletalk.afp.message", val_str(old_message.c_str()));

    // 33 characters is one more than the limit of 32, and the error must quote both the name and
    // its length.
    std::string long_name(33, 'v');
    EXPECT_EQ(error_text(path_call("appletalk.afp.volumes.add",
                                   {val_str(long_name.c_str()), val_str(dir.path().c_str())})),
              "volume name max 32 chars ('" + long_name + "' is 33)");

    // A successful add returns the new volume as an object. Its index then gives the path for the
    // checks by position, and the equal vol_id shows that name and index reach the same volume.
    value_t added =
        path_call("appletalk.afp.volumes.add", {val_str("Tree Test"), val_str(dir.path().c_str())});
    ASSERT_EQ(added.kind, VK_OBJECT) << error_text(added);
    int slot = obj_index(added.obj);
    std::string at = "appletalk.afp.volumes[" + std::to_string(slot) + "]";
    EXPECT_EQ(path_text((at + ".name").c_str()), "Tree Test");
    EXPECT_EQ(path_text((at + ".path").c_str()).empty(), false);
    EXPECT_EQ(path_number("appletalk.afp.volumes[\"Tree Test\"].vol_id"),
              path_number((at + ".vol_id").c_str()));
    EXPECT_EQ(error_text(path_call((at + ".remove").c_str())), "");
    // The object returned by add is still held after its volume was removed. Calling remove
    // through it must report an error, not remove something else.
    EXPECT_EQ(error_text(obj_call(obj_resolve_path(added.obj, "remove"), 0, nullptr)),
              "volume already removed");
    EXPECT_FALSE(path_present(at.c_str()));
    EXPECT_NE(error_text(path_call("appletalk.afp.volumes.remove", {val_str("Tree Test")})), "");
}

TEST_F(AtalkObjects, StatisticsMaps)
{
    // Counts the same result code twice. The map is keyed by the code as decimal text, here
    // "-5019", and the checks ask for at least 2 because earlier counts may be included.
    afp_stats_count(0x10, -5019);
    afp_stats_count(0x10, -5019);
    value_t codes = path_get("appletalk.afp.stats.errors_by_code");
    ASSERT_EQ(codes.kind, VK_MAP);
    const value_t *count = value_map_get(&codes, "-5019");
    ASSERT_NE(count, nullptr);
    EXPECT_GE(count->u, 2u);
    // Freed only after the last use of count, which points into this map.
    value_free(&codes);
    EXPECT_GE(path_number("appletalk.afp.stats.errors"), 2);
    EXPECT_EQ(path_number("appletalk.afp.stats.commands_served"),
              (int64_t)afp_stats()->commands_served);
    EXPECT_EQ(path_number("appletalk.printer.stats.jobs"), 0);
}

TEST_F(AtalkObjects, RemoteServers)
{
    EXPECT_EQ(json("appletalk.remote.servers"), "[]");
    EXPECT_EQ(path_call("appletalk.remote.add_server", {val_str("Archive")}).b, 1);
    EXPECT_EQ(json("appletalk.remote.servers"), "[\"Archive\"]");
    EXPECT_EQ(error_text(path_call("appletalk.remote.remove_server", {val_str("Archive")})), "");
    EXPECT_EQ(json("appletalk.remote.servers"), "[]");
    // Removing the same server a second time must fail; the test accepts any error text.
    EXPECT_NE(error_text(path_call("appletalk.remote.remove_server", {val_str("Archive")})), "");
    // No request was made, so completing number 77 is refused and the error names that number.
    EXPECT_EQ(error_text(path_call("appletalk.remote.complete", {val_uint(4, 77), val_int(0)})),
              "no request 77 is waiting");
    EXPECT_EQ(json("appletalk.remote.requests"), "[]");
    EXPECT_EQ(json("appletalk.remote.volumes"), "[]");
}

TEST_F(AtalkObjects, PrinterRestartWithoutInterpreter)
{
    // Expects a build without the interpreter: the property reads 0, and restart explains why it
    // can't run instead of returning quietly.
    EXPECT_EQ(path_number("appletalk.printer.interpreter"), 0);
    EXPECT_EQ(error_text(path_call("appletalk.printer.restart")),
              "this build has no PostScript interpreter (KORVEN=0)");
}

}  // namespace

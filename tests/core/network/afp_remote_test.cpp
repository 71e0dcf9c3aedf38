// Remote volumes as a workstation sees them through the AFP commands: a
// provider's listings and files arriving through requests, host folders
// behind "dir://" URIs, archives shown as folders, failures, time-outs and
// a volume that comes back from its cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/network/afp_fixture.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_remote.h"
#include "core/scheduler/scheduler.h"
#include "host/host_bridge.h"
#include "support/log_capture.h"

namespace {

using namespace afptest;

constexpr uint8_t kEnumerate = 9, kOpenFork = 26, kRead = 27, kCloseFork = 4, kGetFileDirParms = 34,
                  kCreateFile = 7, kOpenVol = 24;
constexpr int32_t kDeferred = 0x7FFFFFFF;
using Names = std::set<std::string>;

std::vector<std::string> events;
double fake_ms;

void write_text(const std::string &file, const std::string &text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// Every file and folder below root with its size, for before-and-after views.
std::set<std::string> tree(const std::string &root, const std::string &rel = "")
{
    std::set<std::string> out;
    std::string here = rel.empty() ? root : root + "/" + rel;
    DIR *d = opendir(here.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        lstat((root + "/" + r).c_str(), &st);
        out.insert(r + ":" + std::to_string(S_ISDIR(st.st_mode) ? -1 : st.st_size));
        if (S_ISDIR(st.st_mode))
            for (const std::string &s : tree(root, r))
                out.insert(s);
    }
    closedir(d);
    return out;
}

class AfpRemote : public ::testing::Test {
protected:
    afp_server_t *server = afp_server_create();
    afp_stack_state_t *state = nullptr;
    tqtest::TempDir work;
    const uint16_t ref = 0x5300;
    afp_volume_t *vol = nullptr;
    Bytes vid, reply;

    void SetUp() override
    {
        events.clear();
        host_event_set_tap([](int level, const char *text) {
            if (level == 2)
                events.emplace_back(text);
        });
        state = afp_stack_state_create();
        ASSERT_NE(state, nullptr);
        afp_set_stack(state);
        ASSERT_TRUE(afp_session_known(ref));
        ASSERT_EQ(call(18, cat({pstring("AFPVersion 2.1"), pstring("No User Authent")})), 0);
    }
    void TearDown() override
    {
        afp_set_stack(nullptr);
        afp_stack_state_delete(state);
        afp_volume_remove("Remote", nullptr, 0);
        afp_volume_remove("Again", nullptr, 0);
        // Requests of a removed volume go when they are answered.
        uint32_t id = 0;
        while (afp_remote_request_at(0, &id, nullptr, nullptr, nullptr))
            afp_remote_complete(id, 1, "test over");
        host_event_set_tap(nullptr);
        afp_remote_set_unpack_limit(AFP_REMOTE_UNPACK_LIMIT);
        scheduler_set_clock_source(nullptr);
    }

    std::string cache() const { return work.file("cache"); }
    void add(const std::string &uri, const std::string &name = "Remote")
    {
        char msg[192] = "";
        ASSERT_GE(afp_remote_add_volume("Shared Folders", name.c_str(), uri.c_str(),
                                        (work.path() + "/cache-" + name).c_str(), msg, sizeof msg),
                  0)
            << msg;
        vol = afp_volume_by_name(name.c_str());
        ASSERT_NE(vol, nullptr);
        vid = u16(vol->vol_id);
        ASSERT_EQ(call(kOpenVol, cat({{0}, u16(0x20), pstring(name)})), 0);
    }
    // A provider's volume whose root the provider has listed.
    void add_listed(const std::string &listing)
    {
        add("prov://root");
        ASSERT_EQ(names(""), Names{std::to_string(kDeferred)});
        Request list = request();
        write_text(list.dest, listing);
        ASSERT_EQ(afp_remote_complete(list.id, 0, ""), 0);
    }
    int32_t call(uint8_t code, const Bytes &body)
    {
        reply.assign(578, 0xEE);
        size_t length = 0;
        int32_t rc = afp_dispatch(ref, code, body.data(), body.size(), reply.data(), 578, &length);
        reply.resize(length);
        return rc;
    }
    // The names FPEnumerate answers for a folder (directories with a slash),
    // or the result as text when it fails.
    Names names(const std::string &where)
    {
        int32_t rc = call(kEnumerate, cat({{0},
                                           vid,
                                           u32(2),
                                           u16(0x40),
                                           u16(0x40),
                                           u16(200),
                                           u16(1),
                                           u16(4000),
                                           path(where)}));
        if (rc != 0)
            return {std::to_string(rc)};
        Names out;
        size_t at = 6;
        for (int i = 0; i < (reply[4] << 8 | reply[5]); i++) {
            size_t base = at + 2;
            size_t name_at = base + (reply[base] << 8 | reply[base + 1]);
            out.insert(std::string(reply.begin() + long(name_at) + 1,
                                   reply.begin() + long(name_at) + 1 + reply[name_at]) +
                       (reply[at + 1] == 0x80 ? "/" : ""));
            at += reply[at];
        }
        return out;
    }
    int32_t open_fork(const std::string &p)
    {
        int32_t rc = call(kOpenFork, cat({{0}, vid, u32(2), u16(0), u16(1), path(p)}));
        return rc == 0 ? (reply[2] << 8 | reply[3]) : rc;
    }
    // The data fork's bytes through a fork, or the failing result.
    std::string read_file(const std::string &p)
    {
        int32_t f = open_fork(p);
        if (f < 0 || f == kDeferred)
            return "error " + std::to_string(f);
        Bytes fork = u16(uint32_t(f));
        int32_t rc = call(kRead, cat({{0}, fork, u32(0), u32(400)}));
        std::string out(reply.begin(), reply.end());
        EXPECT_TRUE(rc == 0 || rc == -5009) << rc;
        EXPECT_EQ(call(kCloseFork, cat({{0}, fork})), 0);
        return out;
    }
    // One file or directory parameter of an object (4 bytes, or 2 for a
    // directory's offspring count), read from FPGetFileDirParms.
    Bytes param(const std::string &p, uint16_t bitmap, size_t size)
    {
        EXPECT_EQ(
            call(kGetFileDirParms, cat({{0}, vid, u32(2), u16(bitmap), u16(bitmap), path(p)})), 0);
        return reply.size() >= 6 + size ? Bytes(reply.begin() + 6, reply.begin() + 6 + long(size))
                                        : Bytes{};
    }
    struct Request {
        uint32_t id = 0;
        std::string op, uri, dest;
    };
    Request request(int n = 0)
    {
        Request r;
        const char *op = nullptr, *uri = nullptr, *dest = nullptr;
        if (afp_remote_request_at(n, &r.id, &op, &uri, &dest)) {
            r.op = op;
            r.uri = uri;
            r.dest = dest;
        }
        return r;
    }
    Request request_for(const std::string &uri)
    {
        for (int n = 0; n < AFP_REMOTE_REQUESTS; n++)
            if (Request r = request(n); r.uri == uri)
                return r;
        return {};
    }
};

TEST_F(AfpRemote, AProviderFillsFoldersAndFilesThroughRequests)
{
    add("prov://root");
    uint32_t issued = afp_remote_issued();
    EXPECT_EQ(names(""), Names{std::to_string(kDeferred)});
    EXPECT_EQ(afp_remote_issued(), issued + 1);
    Request list = request();
    ASSERT_NE(list.id, 0u);
    EXPECT_EQ(list.op, "list");
    EXPECT_EQ(list.uri, "prov://root");
    EXPECT_EQ(request(1).id, 0u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "{\"event\":\"afp_remote_request\",\"id\":" + std::to_string(list.id) +
                             ",\"op\":\"list\",\"uri\":\"prov://root\",\"dest\":\"" + list.dest +
                             "\"}");
    // Asking again while the request is out issues nothing more.
    EXPECT_EQ(names(""), Names{std::to_string(kDeferred)});
    EXPECT_EQ(afp_remote_issued(), issued + 1);

    write_text(list.dest, "# a provider's listing\n"
                          "d\tDocs\t0\t1500000000\t\t\tprov://docs\n"
                          "f\tRead Me.txt\t5\t1500000000\t\t\tprov://readme\n"
                          "f\tTyped\t3\t0\tAPPL\tabcd\tprov://typed\n"
                          "f\tHalfTyped\t3\t0\tAPP\tabcd\tprov://half\n"
                          "f\tEmpty\t0\t0\t\t\tprov://empty\n"
                          "f\ta/b\t1\t0\t\t\tprov://ab\n"
                          "f\tsix fields\t1\t0\t\t\n"
                          "x\tOdd kind\t1\t0\t\t\tprov://odd\n"
                          "f\t._hidden\t1\t0\t\t\tprov://hidden\n"
                          "f\tNo URI\t1\t0\t\t\t\n"
                          "\n"
                          "f\tStuff.zip\t100\t0\t\t\tprov://stuff\r\n"
                          "f\tsetup.sea\t100\t0\t\t\tprov://sea\n"
                          "f\tdocs.sit\t100\t0\t\t\tprov://docs-sit\n");
    EXPECT_EQ(afp_remote_complete(list.id, 0, ""), 0);
    EXPECT_EQ(afp_remote_complete(list.id, 0, ""), -1);  // already finished
    EXPECT_EQ(afp_remote_complete(0x7777, 0, ""), -1);
    EXPECT_EQ(names(""), (Names{"Docs/", "Read Me.txt", "Typed", "HalfTyped", "Empty", "a-b",
                                "Stuff/", "setup.sea", "docs.sit/"}));

    // Placeholders report the remote size; folders not yet listed report
    // one offspring; types come from the listing or from the extension.
    EXPECT_EQ(param("Read Me.txt", 0x0200, 4), u32(5));
    EXPECT_EQ(param("Docs", 0x0200, 2), u16(1));
    EXPECT_EQ(param("Read Me.txt", 0x0020, 8), Bytes({'T', 'E', 'X', 'T', 't', 't', 'x', 't'}));
    EXPECT_EQ(param("Typed", 0x0020, 8), Bytes({'A', 'P', 'P', 'L', 'a', 'b', 'c', 'd'}));
    EXPECT_EQ(param("HalfTyped", 0x0020, 8), Bytes(8, 0));
    EXPECT_EQ(call(kGetFileDirParms, cat({{0}, vid, u32(2), u16(0), u16(0x40), path("Stuff.zip")})),
              -5018);  // shown as the folder "Stuff"

    // A file is fetched when its fork opens, with the provider's companion.
    EXPECT_EQ(open_fork("Read Me.txt"), kDeferred);
    Request fetch = request();
    EXPECT_EQ(fetch.op, "fetch");
    EXPECT_EQ(fetch.uri, "prov://readme");
    EXPECT_EQ(fetch.id, list.id + 1);
    write_text(fetch.dest, "hello");
    afp_meta_t meta{};
    meta.finder_valid = 1;
    std::copy_n("TEXTR*ch", 8, meta.finder_info);
    ASSERT_EQ(afp_metadata_write(fetch.dest.c_str(), &meta, nullptr, nullptr, 0), 0);
    ASSERT_EQ(afp_remote_complete(fetch.id, 0, nullptr), 0);
    EXPECT_EQ(read_file("Read Me.txt"), "hello");
    EXPECT_EQ(param("Read Me.txt", 0x0020, 8), Bytes({'T', 'E', 'X', 'T', 'R', '*', 'c', 'h'}));
    struct stat st;
    ASSERT_EQ(stat((vol->path + std::string("/Read Me.txt")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
    EXPECT_EQ(read_file("Empty"), "");  // a file of size 0 is never fetched
    EXPECT_EQ(request().id, 0u);

    // A failed request costs the waiting command -5014; the next one asks
    // again with a new request, and the rest of the volume stays usable.
    EXPECT_EQ(names("Docs"), Names{std::to_string(kDeferred)});
    Request docs = request();
    uint32_t failed = afp_remote_failed();
    {
        tqtest::LogCapture log({"afp"}, 1);
        ASSERT_EQ(afp_remote_complete(docs.id, 1, "gone away"), 0);
        EXPECT_TRUE(log.contains("AFP remote: 'Docs' failed: gone away")) << log.text();
    }
    EXPECT_EQ(afp_remote_failed(), failed + 1);
    EXPECT_EQ(names("Docs"), Names{"-5014"});
    EXPECT_EQ(names("Read Me.txt"), Names{"-5025"});
    EXPECT_EQ(names("Docs"), Names{std::to_string(kDeferred)});
    Request again = request();
    EXPECT_EQ(again.id, docs.id + 1);
    write_text(again.dest, "f\tinner\t2\t0\t\t\tprov://inner\n");
    ASSERT_EQ(afp_remote_complete(again.id, 0, ""), 0);
    EXPECT_EQ(names("Docs"), Names{"inner"});

    // A container whose archive never arrived becomes an empty folder.
    EXPECT_EQ(names("docs.sit"), Names{std::to_string(kDeferred)});
    Request missing = request();
    EXPECT_EQ(missing.op, "fetch");  // a container is fetched, then unpacked
    ASSERT_EQ(afp_remote_complete(missing.id, 0, ""), 0);
    EXPECT_EQ(names("docs.sit"), Names{"-5018"});

    // The volume is read-only.
    EXPECT_EQ(call(kCreateFile, cat({{0}, vid, u32(2), path("New")})), -5031);
}

TEST_F(AfpRemote, AHostFolderAndItsArchivesAreServedInline)
{
    for (const char *tool : {"/usr/bin/zip", "/usr/bin/bsdtar", "/usr/bin/unar"})
        if (!tqtest::have(tool))
            GTEST_SKIP() << tool << " is not installed";
    tqtest::TempDir src, stage;
    std::string out;
    write_text(src.file("top.txt"), "top");
    mkdir(src.file("Folder").c_str(), 0755);
    write_text(src.file("Folder/inner"), "inner");
    write_text(src.file(".hidden"), "never listed");
    write_text(src.file("Typed"), "typed");
    afp_meta_t meta{};
    meta.finder_valid = 1;
    std::copy_n("APPLabcd", 8, meta.finder_info);
    ASSERT_EQ(afp_metadata_update(src.file("Typed").c_str(), &meta), 0);
    // A zip whose single folder comes with clutter beside it.
    ASSERT_EQ(tqtest::run("cd '" + stage.path() +
                              "' && mkdir -p Archive/sub __MACOSX && echo alpha > Archive/a.txt"
                              " && echo beta > Archive/sub/b.txt && echo x > __MACOSX/._a.txt"
                              " && echo y > Archive/.DS_Store && zip -qr '" +
                              src.file("Archive.zip") + "' Archive __MACOSX",
                          &out),
              0)
        << out;
    // Three nested folders: two are unwrapped, the third stays.
    ASSERT_EQ(tqtest::run("cd '" + stage.path() + "' && mkdir -p A/B/C && echo deep > A/B/C/d" +
                              " && zip -qr '" + src.file("Deep.zip") + "' A",
                          &out),
              0)
        << out;
    ASSERT_EQ(tqtest::run("cd '" + stage.path() + "' && mkdir pack && echo one > pack/1 && " +
                              "echo two > pack/2 && bsdtar -czf '" + src.file("pack.tar.gz") +
                              "' -C pack 1 2",
                          &out),
              0)
        << out;
    // An archive holding only another archive is unpacked twice.
    ASSERT_EQ(tqtest::run("cd '" + stage.path() +
                              "' && echo nested > n.txt && zip -q in.zip n.txt" + " && zip -q '" +
                              src.file("Nested.zip") + "' in.zip",
                          &out),
              0)
        << out;
    // A name that would break a listing line into lines and fields of its own.
    write_text(src.file("top.txt\nf\tfake"), "would show as 'fake', served from top.txt");
    write_text(src.file("Fork.rsrc.zip"), "an archive whose bare name is hidden");
    write_text(src.file("bad.zip"), "this is not an archive at all");
    write_text(src.file("setup.sea"), "self-extracting");
    std::set<std::string> before = tree(src.path());

    add("dir://" + src.path());
    EXPECT_EQ(names(""), (Names{"top.txt", "Folder/", "Typed", "Archive/", "Deep/", "pack/",
                                "Nested/", "Fork.rsrc.zip/", "bad/", "setup.sea"}));
    EXPECT_EQ(param("Typed", 0x0020, 8), Bytes({'A', 'P', 'P', 'L', 'a', 'b', 'c', 'd'}));
    EXPECT_EQ(param("Folder", 0x0200, 2), u16(1));
    EXPECT_EQ(request().id, 0u);  // the engine served it: no provider request waits
    EXPECT_EQ(read_file("top.txt"), "top");
    EXPECT_EQ(names("Folder"), Names{"inner"});
    EXPECT_EQ(read_file("Folder/inner"), "inner");

    // The independent extractor's view of the zip is what the folder shows,
    // without the clutter and the lone top folder.
    ASSERT_EQ(tqtest::run("cd '" + stage.path() + "' && mkdir x && unar -q -D -o x '" +
                              src.file("Archive.zip") + "'",
                          &out),
              0)
        << out;
    std::set<std::string> extracted = tree(stage.file("x/Archive"));
    extracted.erase(".DS_Store:2");
    EXPECT_EQ(names("Archive"), (Names{"a.txt", "sub/"}));
    EXPECT_EQ(tree(std::string(vol->path) + "/Archive"), extracted);
    EXPECT_EQ(read_file("Archive/sub/b.txt"), "beta\n");
    EXPECT_EQ(names("Deep"), Names{"C/"});
    EXPECT_EQ(names("Deep/C"), Names{"d"});
    EXPECT_EQ(names("pack"), (Names{"1", "2"}));
    EXPECT_EQ(read_file("pack/2"), "two\n");
    EXPECT_EQ(names("Nested"), Names{"n.txt"});
    EXPECT_EQ(read_file("Nested/n.txt"), "nested\n");
    // An archive that does not unpack is shown as its file.
    EXPECT_EQ(names("bad"), Names{"bad.zip"});
    EXPECT_EQ(param("bad/bad.zip", 0x0020, 8), Bytes({'Z', 'I', 'P', ' ', 'S', 'I', 'T', 'x'}));
    EXPECT_EQ(read_file("bad/bad.zip"), "this is not an archive at all");
    EXPECT_EQ(read_file("setup.sea"), "self-extracting");

    // Nothing was written into the served folder, and nothing is left in
    // the cache's request area.
    EXPECT_EQ(tree(src.path()), before);
    for (const std::string &entry : tree(std::string(vol->path) + "/.tq-afp/remote"))
        EXPECT_TRUE(entry[0] == 'L' || entry[0] == 'D') << entry;
}

TEST_F(AfpRemote, TheUnpackLimitDecidesWhatIsShownAsAFolder)
{
    tqtest::TempDir src;
    write_text(src.file("x.zip"), std::string(1000, 'z'));
    afp_remote_set_unpack_limit(1000);
    add("dir://" + src.path());
    EXPECT_EQ(names(""), Names{"x/"});
    afp_remote_set_unpack_limit(999);
    add("dir://" + src.path(), "Again");
    EXPECT_EQ(names(""), Names{"x.zip"});
}

TEST_F(AfpRemote, AVolumeAddedAgainComesBackFromItsCache)
{
    add_listed("f\tdoc\t4\t0\t\t\tprov://doc\nd\tsub\t0\t0\t\t\tprov://sub\n");
    ASSERT_EQ(open_fork("doc"), kDeferred);
    Request fetch = request();
    write_text(fetch.dest, "data");
    ASSERT_EQ(afp_remote_complete(fetch.id, 0, ""), 0);
    ASSERT_EQ(names("sub"), Names{std::to_string(kDeferred)});
    Request sub = request();
    write_text(sub.dest, "f\tdeep\t1\t0\t\t\tprov://deep\n");
    ASSERT_EQ(afp_remote_complete(sub.id, 0, ""), 0);

    char msg[192];
    ASSERT_EQ(afp_remote_remove_volume("Shared Folders", "Remote", msg, sizeof msg), 0) << msg;
    uint32_t issued = afp_remote_issued();
    add("prov://root");
    EXPECT_EQ(param("sub/deep", 0x0200, 4), u32(1));  // found through the kept listings
    EXPECT_EQ(names(""), (Names{"doc", "sub/"}));
    EXPECT_EQ(read_file("doc"), "data");
    EXPECT_EQ(names("sub"), Names{"deep"});
    EXPECT_EQ(afp_remote_issued(), issued);
    EXPECT_EQ(open_fork("sub/deep"), kDeferred);  // never fetched
}

TEST_F(AfpRemote, ThirtyTwoOutstandingRequestsDeferTheNextCommandWithoutARequest)
{
    add("prov://root");
    ASSERT_EQ(names(""), Names{std::to_string(kDeferred)});
    Request list = request();
    std::string listing;
    for (int i = 0; i < 33; i++)
        listing += "f\tf" + std::to_string(i) + "\t1\t0\t\t\tprov://f" + std::to_string(i) + "\n";
    write_text(list.dest, listing);
    ASSERT_EQ(afp_remote_complete(list.id, 0, ""), 0);
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(open_fork("f" + std::to_string(i)), kDeferred) << i;
    uint32_t issued = afp_remote_issued();
    EXPECT_EQ(open_fork("f32"), kDeferred);
    EXPECT_EQ(afp_remote_issued(), issued);
    EXPECT_EQ(request(32).id, 0u);
    Request first = request_for("prov://f0");
    ASSERT_EQ(afp_remote_complete(first.id, 1, "no"), 0);
    EXPECT_EQ(open_fork("f32"), kDeferred);
    EXPECT_EQ(afp_remote_issued(), issued + 1);
    EXPECT_NE(request_for("prov://f32").id, 0u);
}

TEST_F(AfpRemote, AProviderThatNeverAnswersTimesOut)
{
    fake_ms = 1000;
    scheduler_set_clock_source([] { return fake_ms / 1000.0; });
    add("prov://root");
    ASSERT_EQ(names(""), Names{std::to_string(kDeferred)});
    Request list = request();
    fake_ms += 600000;
    EXPECT_EQ(names(""), Names{std::to_string(kDeferred)});  // not yet ten minutes
    fake_ms += 1;
    {
        tqtest::LogCapture log({"afp"}, 1);
        EXPECT_EQ(names(""), Names{"-5014"});
        EXPECT_TRUE(log.contains("AFP remote: '<root>' failed: no answer")) << log.text();
    }
    EXPECT_EQ(request().id, 0u);
    EXPECT_EQ(afp_remote_complete(list.id, 0, ""), -1);  // the late answer finds nothing
    EXPECT_EQ(names(""), Names{std::to_string(kDeferred)});
    EXPECT_EQ(request().id, list.id + 1);
}

// The host puts a link to a folder of its own in place of the side folder
// while a request is out; the provider, writing to the destination it was
// given, then writes into that folder. Whatever becomes of the request,
// nothing there is deleted, moved into the volume or read as a listing.
TEST_F(AfpRemote, ASideFolderSwappedForALinkWhileARequestIsOutIsNeverReached)
{
    struct Case {
        const char *what;  // the object whose request is out
        bool is_file;
        int status;  // the provider's answer
    };
    for (const Case &c : {Case{"doc", true, 1}, Case{"doc", true, 0}, Case{"sub", false, 0},
                          Case{"Stuff", false, 0}}) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.status));
        // What a workstation gets for the object: a fork's result, or the
        // names of a folder.
        auto ask = [&] {
            return c.is_file ? Names{std::to_string(open_fork(c.what))} : names(c.what);
        };
        add_listed("f\tdoc\t4\t0\t\t\tprov://doc\nd\tsub\t0\t0\t\t\tprov://sub\n"
                   "f\tStuff.zip\t100\t0\t\t\tprov://stuff\n");
        ASSERT_EQ(ask(), Names{std::to_string(kDeferred)});
        Request out = request();
        ASSERT_NE(out.id, 0u);

        tqtest::TempDir elsewhere, detached;
        const std::string side = std::string(vol->path) + "/.tq-afp";
        ASSERT_EQ(mkdir(elsewhere.file("remote").c_str(), 0755), 0);
        ASSERT_EQ(rename(side.c_str(), detached.file("old").c_str()), 0);
        ASSERT_EQ(symlink(elsewhere.path().c_str(), side.c_str()), 0);
        // What the provider writes now lands beside the user's own file.
        write_text(elsewhere.file("remote/keep"), "the user's");
        write_text(out.dest, c.is_file ? "not ours" : "f\toutsider\t1\t0\t\t\tprov://x\n");
        afp_meta_t meta{};
        meta.finder_valid = 1;
        std::copy_n("TEXTttxt", 8, meta.finder_info);
        ASSERT_EQ(afp_metadata_write(out.dest.c_str(), &meta, nullptr, nullptr, 0), 0);
        const std::set<std::string> theirs = tree(elsewhere.path());
        std::set<std::string> shown = tree(vol->path);

        tqtest::LogCapture log({"afp"}, 1);
        ASSERT_EQ(afp_remote_complete(out.id, c.status, "given up"), 0);
        EXPECT_EQ(tree(elsewhere.path()), theirs);
        EXPECT_EQ(tree(vol->path), shown);
        EXPECT_EQ(log.contains("failed: cannot reach the cache"), c.status == 0) << log.text();
        // The workstation hears of the failure; asking again asks nobody.
        EXPECT_EQ(ask(), Names{"-5014"});
        EXPECT_EQ(ask(), Names{"-5014"});
        EXPECT_EQ(request().id, 0u);
        EXPECT_EQ(tree(elsewhere.path()), theirs);
        afp_volume_remove("Remote", nullptr, 0);
        ASSERT_EQ(unlink(side.c_str()), 0);
    }
}

// Only a file is a fetch's answer: a link at the destination, which could
// lead anywhere, is not moved into the volume.
TEST_F(AfpRemote, ALinkAtTheDestinationIsNoAnswer)
{
    add_listed("f\tdoc\t4\t0\t\t\tprov://doc\n");
    ASSERT_EQ(open_fork("doc"), kDeferred);
    Request fetch = request();
    tqtest::TempDir elsewhere;
    write_text(elsewhere.file("mine"), "the user's");
    ASSERT_EQ(symlink(elsewhere.file("mine").c_str(), fetch.dest.c_str()), 0);
    tqtest::LogCapture log({"afp"}, 1);
    ASSERT_EQ(afp_remote_complete(fetch.id, 0, ""), 0);
    EXPECT_TRUE(log.contains("AFP remote: 'doc' failed: cannot put the file in place"))
        << log.text();
    struct stat st;
    ASSERT_EQ(lstat((std::string(vol->path) + "/doc").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_NE(lstat(fetch.dest.c_str(), &st), 0);  // nothing of the request is left
    EXPECT_EQ(slurp(elsewhere.file("mine")), "the user's");
}

TEST_F(AfpRemote, AddingAndRemovingVolumes)
{
    char msg[192];
    struct Case {
        const char *server, *uri, *cache, *message;
    };
    std::string empty_cache;
    for (const Case &c : {
             Case{"Nobody", "prov://x", "c", "no server named 'Nobody'"},
             Case{"Shared Folders", "", "c", "a remote volume needs a URI"},
             Case{"Shared Folders", "prov://x", "", "cannot create the cache folder ''"},
         }) {
        std::string cache_path = *c.cache ? work.file(c.cache) : "";
        EXPECT_EQ(
            afp_remote_add_volume(c.server, "Remote", c.uri, cache_path.c_str(), msg, sizeof msg),
            -1);
        EXPECT_STREQ(msg, c.message);
    }
    write_text(work.file("plain"), "a file");
    EXPECT_EQ(afp_remote_add_volume("Shared Folders", "Remote", "prov://x",
                                    (work.file("plain") + "/sub").c_str(), msg, sizeof msg),
              -1);
    EXPECT_STREQ(msg, ("cannot create the cache folder '" + work.file("plain") + "/sub'").c_str());

    add("prov://x");
    const char *name = nullptr, *uri = nullptr, *cache_out = nullptr;
    int slot = afp_volume_find("Remote");
    ASSERT_TRUE(afp_remote_volume_at(0, slot, &name, &uri, &cache_out));
    EXPECT_STREQ(name, "Remote");
    EXPECT_STREQ(uri, "prov://x");
    EXPECT_EQ(std::string(cache_out), work.path() + "/cache-Remote");
    EXPECT_TRUE(vol->read_only);
    EXPECT_FALSE(afp_remote_volume_at(0, AFP_VOLUME_SLOTS, &name, &uri, &cache_out));
    EXPECT_FALSE(afp_remote_volume_at(5, 0, &name, &uri, &cache_out));

    EXPECT_EQ(afp_remote_remove_volume("Nobody", "Remote", msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "no server named 'Nobody'");
    EXPECT_EQ(afp_remote_remove_volume("Shared Folders", "Remote", msg, sizeof msg), 0);
    EXPECT_EQ(afp_remote_remove_volume("Shared Folders", "Remote", msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "no such volume 'Remote'");
}

}  // namespace

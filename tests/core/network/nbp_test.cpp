// The host's name registry, the guest's lookups against it, the host's own
// lookups and the name check.

#include <cstring>

#include "core/network/atalk_fixture.h"
#include "core/network/laserwriter.h"

namespace {

using namespace atalktest;

// Drives the host's name registry from three sides: direct registration calls, lookup packets
// injected as if a guest had sent them, and lookups the host sends itself. Names go in through
// reg, which keeps each non-null handle so that TearDown can unregister it before the stack goes
// down. A guest's lookup goes through lookup, which broadcasts one tuple to socket 2, drains the
// frames the host sent and decodes them into strings. Those strings hold raw Mac Roman bytes,
// whereas the registration calls and host callbacks use UTF-8. The NbpNames tests at the end call
// the name check and the matcher without the Stack fixture.
class Nbp : public Stack {
protected:
    std::vector<nbp_handle_t> handles;

    void TearDown() override
    {
        for (nbp_handle_t &h : handles)
            nbp_unregister(&h);
        Stack::TearDown();
    }
    int reg(const char *object, const char *type, uint8_t socket, const char *zone = "*")
    {
        nbp_handle_t h = nullptr;
        const nbp_entity_t e = {object, type, zone, socket, 0, 0};
        // A failed registration is expected to leave the handle null, so the null check below
        // keeps refused names out of the cleanup list.
        int rc = nbp_register_entity(&h, &e);
        if (h)
            handles.push_back(h);
        return rc;
    }
    // The tuples of every reply to one lookup tuple, each reply a vector of
    // "object:type@zone/socket".
    std::vector<std::vector<std::string>> lookup(const Tuple &t, uint8_t id = 9)
    {
        guest(ddp_frame(0xFF, kGuest, 2, 0xFD, DDP_TYPE_NBP, nbp_packet(NBP_LOOKUP, id, {t})));
        std::vector<std::vector<std::string>> replies;
        for (const Bytes &f : take_data()) {
            Datagram d = parse(f);
            EXPECT_EQ(d.type, DDP_TYPE_NBP);
            EXPECT_EQ(d.dst_socket, 0xFD);
            EXPECT_EQ(d.src_socket, 2);
            EXPECT_EQ(d.data[0] >> 4, NBP_LOOKUP_REPLY);
            EXPECT_EQ(d.data[1], id);
            std::vector<std::string> tuples;
            // Tuples start after two header bytes, the function and count nibbles followed by the
            // id. In each tuple the socket is byte 3 of a 5-byte address part (network, node,
            // socket, enumerator), and three length-prefixed strings follow it. For "=",
            // "LaserWriter", "*" that makes 5 + 2 + 12 + 2 = 21 bytes.
            size_t at = 2;
            for (int i = 0; i < (d.data[0] & 15); i++) {
                uint8_t socket = d.data[at + 3];
                at += 5;
                std::string names[3];
                for (std::string &n : names) {
                    n.assign(d.data.begin() + (long)at + 1,
                             d.data.begin() + (long)at + 1 + d.data[at]);
                    at += 1 + d.data[at];
                }
                tuples.push_back(names[0] + ":" + names[1] + "@" + names[2] + "/" +
                                 std::to_string(socket));
            }
            replies.push_back(tuples);
        }
        return replies;
    }
};

TEST_F(Nbp, NamesConflictWithoutRegardToCaseWithinAZone)
{
    ASSERT_EQ(reg("Shared", "AFPServer", 8), 0);
    EXPECT_EQ(reg("SHARED", "afpserver", 10), -1);
    EXPECT_TRUE(log.contains("NBP: name conflict for 'SHARED:afpserver@*'"));
    // The same object and type in zone "Lab" do not collide with the entry in "*", because the
    // zone is part of what must match.
    EXPECT_EQ(reg("Shared", "AFPServer", 10, "Lab"), 0);
}

TEST_F(Nbp, EnumeratorsPerSocketAndReregistration)
{
    nbp_handle_t a = nullptr, b = nullptr, c = nullptr;
    ASSERT_EQ(nbp_register(&a, "One", "Thing", 20), 0);
    ASSERT_EQ(nbp_register(&b, "Two", "Thing", 20), 0);
    ASSERT_EQ(nbp_register(&c, "Three", "Thing", 21), 0);
    // Two names on one socket need different enumerators, since the enumerator is what tells them
    // apart at the same address.
    EXPECT_NE(a->enumerator, b->enumerator);
    // In place with the same socket: the enumerator stays.
    uint8_t before = a->enumerator;
    nbp_handle_t kept = a;
    const nbp_entity_t renamed = {"Uno", "Thing", nullptr, 20, 0, 0};
    // Passing a handle that is already set updates that entry instead of adding another, so the
    // pointer kept from before must still be the same.
    ASSERT_EQ(nbp_register_entity(&a, &renamed), 0);
    EXPECT_EQ(a, kept);
    EXPECT_EQ(a->enumerator, before);
    EXPECT_STREQ(a->object, "Uno");
    // Onto another socket: a fresh one that socket does not hold.
    const nbp_entity_t moved = {"Uno", "Thing", nullptr, 21, 0, 0};
    ASSERT_EQ(nbp_register_entity(&a, &moved), 0);
    // Here c already sits on socket 21, so the moved entry cannot share its enumerator.
    EXPECT_NE(a->enumerator, c->enumerator);
    // Renaming onto a name another entry holds fails and keeps the entry.
    const nbp_entity_t clash = {"two", "thing", nullptr, 21, 0, 0};
    // "two:thing" differs from b's "Two:Thing" only in case, and a different socket does not lift
    // the conflict. The failed call must leave a's old name intact, not half changed.
    EXPECT_EQ(nbp_register_entity(&a, &clash), -1);
    EXPECT_STREQ(a->object, "Uno");
    // These handles were not made through reg, so TearDown does not know them and they are
    // released by hand. Unregistering also sets the caller's handle to null, which makes the
    // repeated call harmless.
    nbp_unregister(&a);
    nbp_unregister(&b);
    nbp_unregister(&c);
    EXPECT_EQ(a, nullptr);
    nbp_unregister(&a);  // a null handle is accepted
}

TEST_F(Nbp, RegistryHoldsSixteen)
{
    char name[16];
    // The running stack may have registered names of its own. Counting the used slots first lets
    // the loop fill exactly what is left, so the next registration is the one that must fail.
    int taken = 0;
    for (int i = 0; i < NBP_REGISTRY; i++)
        taken += nbp_entry_used(i);
    for (int i = 0; i < NBP_REGISTRY - taken; i++) {
        std::snprintf(name, sizeof name, "Entry %d", i);
        ASSERT_EQ(reg(name, "Filler", 30), 0) << i;
    }
    EXPECT_EQ(reg("One Too Many", "Filler", 30), -1);
    EXPECT_TRUE(log.contains("NBP: registry full, cannot register 'One Too Many:Filler'"));
    nbp_entry_info_t info;
    EXPECT_TRUE(nbp_entry_get(0, &info));
    // Valid indexes run from 0 to 15, so 16 is the first one out of range.
    EXPECT_FALSE(nbp_entry_get(16, &info));
    EXPECT_EQ(nbp_registry_size(), 16);
}

TEST_F(Nbp, LookupsWithWildcards)
{
    ASSERT_EQ(pap_set_name(nullptr), 0);  // the LaserWriter advertises itself
    ASSERT_EQ(reg("Desk ImageWriter", "ImageWriter", 9), 0);
    ASSERT_EQ(reg("Caf\xC3\xA9", "AFPServer", 8), 0);  // é: $8E in Mac Roman
    using R = std::vector<std::vector<std::string>>;
    // A lone "=" matches any name. The byte $C5 in the following lookups is the Mac Roman "≈"
    // sign, which stands for any run of characters inside a name.
    EXPECT_EQ(lookup({"=", "LaserWriter", "*"}), (R{{"Virtual LaserWriter:LaserWriter@*/6"}}));
    // An empty zone is accepted like "*". Both entries come back as two tuples of a single reply,
    // with the LaserWriter, registered first, in front.
    EXPECT_EQ(lookup({"=", "\xC5Writer", ""}),
              (R{{"Virtual LaserWriter:LaserWriter@*/6", "Desk ImageWriter:ImageWriter@*/9"}}));
    EXPECT_EQ(lookup({"=", "laser\xC5", "*"}), (R{{"Virtual LaserWriter:LaserWriter@*/6"}}));
    // The registered zone is "*", yet a lookup for zone "Anywhere" still finds the entry; the
    // object name is compared without regard to case.
    EXPECT_EQ(lookup({"virtual laserwriter", "=", "Anywhere"}),
              (R{{"Virtual LaserWriter:LaserWriter@*/6"}}));
    // The name was registered in UTF-8 but is matched and returned as Mac Roman, with é as the
    // single byte $8E.
    EXPECT_EQ(lookup({"CAF\x8E", "AFPServer", "*"}), (R{{"Caf\x8E:AFPServer@*/8"}}));
    // The literal is split after the escape because D and e are hex digits, and a joined
    // "\xC5Desk" would be read as one oversized escape.
    EXPECT_EQ(lookup({"\xC5"
                      "Desk\xC5",
                      "=", "*"}),
              (R{{"Desk ImageWriter:ImageWriter@*/9"}}));
    EXPECT_TRUE(lookup({"=", "Nothing", "*"}).empty());
    EXPECT_TRUE(lookup({"=", "", "*"}).empty());  // an empty type matches only an empty one
}

TEST_F(Nbp, TenMatchesComeInTwoReplies)
{
    char name[16];
    for (int i = 0; i < 10; i++) {
        std::snprintf(name, sizeof name, "Node %d", i);
        ASSERT_EQ(reg(name, "Many", 40), 0);
    }
    std::vector<std::vector<std::string>> replies = lookup({"=", "Many", "*"});
    ASSERT_EQ(replies.size(), 2u);
    // All ten tuples would fit one datagram: each takes 5 + 7 + 5 + 2 = 19 bytes, so the packet
    // would be 192 bytes, and the count nibble reaches 15. The split into 8 and 2 therefore comes
    // from a limit of eight tuples per reply.
    EXPECT_EQ(replies[0].size(), 8u);
    EXPECT_EQ(replies[1].size(), 2u);
}

TEST_F(Nbp, MalformedLookupsAreDropped)
{
    ASSERT_EQ(pap_set_name(nullptr), 0);  // the LaserWriter advertises itself
    struct Case {
        Bytes packet;
        bool malformed;
        const char *message;
    };
    // Dropping the last byte removes the "*" of the zone while its length byte still promises one
    // character, so the tuple runs past the end.
    Bytes cut = nbp_packet(NBP_LOOKUP, 1, {{"=", "LaserWriter", "*"}});
    cut.pop_back();
    Bytes long_name = nbp_packet(NBP_LOOKUP, 1, {{"=", "LaserWriter", "*"}});
    // Offset 7 is the object's length byte, after 2 header and 5 address bytes. A length of 33 is
    // over the 32-character limit and also reaches beyond this 23-byte packet.
    long_name[7] = 33;
    const Case cases[] = {
        {{0x21}, true, "NBP packet of 1 bytes"},
        {nbp_packet(NBP_LOOKUP, 1, {{"=", "LaserWriter", "*"}}, 2), true,
         "NBP packet claims 2 tuples, 1 parse"},
        {cut, true, "NBP packet claims 1 tuples, 0 parse"},
        {long_name, true, "NBP packet claims 1 tuples, 0 parse"},
        {nbp_packet(6, 1, {{"=", "LaserWriter", "*"}}), false, "NBP function 6"},
    };
    for (const Case &c : cases) {
        log.clear();
        // A packet that cannot be parsed counts as malformed, while a well-formed one with an
        // unknown function counts as unhandled. The counter is read before each packet so that
        // every case must raise its own counter by exactly one.
        uint64_t before = c.malformed ? stats().malformed : stats().unhandled;
        guest(ddp_frame(0xFF, kGuest, 2, 0xFD, DDP_TYPE_NBP, c.packet));
        EXPECT_EQ(c.malformed ? stats().malformed : stats().unhandled, before + 1) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.text();
    }
    EXPECT_TRUE(take_data().empty());
    // Dropped packets are still included in the total of NBP packets received.
    EXPECT_EQ(stats().nbp_packets, std::size(cases));
}

struct Found {
    std::vector<std::string> names;
    // The user pointer carries the Found object through the C callback. Copying the strings into
    // names means nothing from info is needed after the callback returns.
    static void on_reply(void *user, const nbp_entry_info_t *info)
    {
        static_cast<Found *>(user)->names.push_back(
            std::string(info->object) + ":" + info->type + "@" + info->zone + "/" +
            std::to_string(info->node) + "." + std::to_string(info->socket));
    }
};

TEST_F(Nbp, HostLookupTakesRepliesWithItsId)
{
    Found found;
    ASSERT_EQ(nbp_lookup("=", "Mac\xC3\xA9", nullptr, 250, Found::on_reply, &found), 0);
    std::vector<Bytes> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    Datagram d = parse(sent[0]);
    EXPECT_EQ(d.dst_node, 0xFF);
    EXPECT_EQ(d.dst_socket, 2);
    EXPECT_EQ(d.src_socket, 250);
    // The type is sent in Mac Roman and the null zone as "*". The tuple carries the host's node
    // and socket 250, which tells the answering machine where to send its reply.
    EXPECT_EQ(d.data, nbp_packet(NBP_LOOKUP, 2, {{"=", "Mac\x8E", "*", kHost, 250}}));

    auto reply = [&](uint8_t id, const char *object) {
        guest(
            ddp_frame(kHost, kGuest, 250, 0xFD, DDP_TYPE_NBP,
                      nbp_packet(NBP_LOOKUP_REPLY, id, {{object, "Mac\x8E", "*", kGuest, 0xFD}})));
    };
    // Id 3 does not belong to the pending lookup and is ignored. Both replies with id 2 are
    // delivered, so the first answer does not end the lookup.
    reply(3, "Stray");
    reply(2, "First");
    reply(2, "Second");
    EXPECT_EQ(found.names, (std::vector<std::string>{"First:Mac\xC3\xA9@*/5.253",
                                                     "Second:Mac\xC3\xA9@*/5.253"}));
    // Detaching or switching the stack off ends the lookup.
    uint8_t id = 2;
    for (const LetGo &w : {kDetached, kSwitchedOff}) {
        SCOPED_TRACE(w.how);
        w.off(stack);
        w.on(stack);
        reply(id, "Late");
        EXPECT_EQ(found.names.size(), 2u);
        // The new lookup gives the next round something to end, and its id is read back from the
        // wire. Without that, a late reply would be ignored merely for carrying a wrong id, and
        // the round would prove nothing.
        ASSERT_EQ(nbp_lookup("=", "Mac\xC3\xA9", nullptr, 250, Found::on_reply, &found), 0);
        id = parse(take().at(0)).data[1];
    }
    // Socket 0 is refused.
    EXPECT_EQ(nbp_lookup("=", "Mac", "*", 0, Found::on_reply, &found), -1);
}

TEST(NbpNames, CheckGivesTheReason)
{
    struct Case {
        const char *name;
        int result;
        const char *message;
    };
    const Case cases[] = {
        {"", -1, "server name is required"},
        {nullptr, -1, "server name is required"},
        {"Fine Name", 0, ""},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG", -1,
         "server name max 32 characters ('ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG' is 33)"},
        {"Snow \xE2\x98\x83", -1,
         "server name 'Snow \xE2\x98\x83': '\xE2\x98\x83' cannot be written in MacRoman, the "
         "Mac's character set"},
    };
    for (const Case &c : cases) {
        // The buffer starts empty for every case, so the accepted name also shows that success
        // writes no text into it.
        char message[200] = "";
        EXPECT_EQ(atalk_name_check("server name", c.name, message, sizeof message), c.result);
        EXPECT_STREQ(message, c.message);
    }
    char message[160];
    nbp_handle_t h = nullptr;
    EXPECT_EQ(nbp_register_checked(&h, "printer name", "", "LaserWriter", 6, true, message,
                                   sizeof message),
              -1);
    EXPECT_STREQ(message, "printer name is required");
    // With the flag false a good name is reported as success but nothing enters the registry, so
    // there is no handle to release.
    EXPECT_EQ(nbp_register_checked(&h, "printer name", "Checked", "LaserWriter", 6, false, message,
                                   sizeof message),
              0);
    EXPECT_EQ(h, nullptr);  // not published
}

TEST(NbpNames, GlobMatch)
{
    // Lengths are passed explicitly because the matcher takes byte ranges, not terminated strings.
    auto m = [](const char *name, const char *pattern) {
        return nbp_name_match((const uint8_t *)name, std::strlen(name), (const uint8_t *)pattern,
                              std::strlen(pattern));
    };
    EXPECT_TRUE(m("", ""));
    EXPECT_FALSE(m("a", ""));
    EXPECT_TRUE(m("anything", "="));
    EXPECT_TRUE(m("LaserWriter", "\xC5writer"));
    // The matcher has to retry: "ab" at the start fits, then c fails against d, and only the
    // second "ab" leads to a match.
    EXPECT_TRUE(m("abcabd", "\xC5"
                            "abd"));
    // A "≈" may stand for nothing at all, even twice in a row.
    EXPECT_TRUE(m("abc", "abc\xC5\xC5"));
    EXPECT_FALSE(m("abc", "ab"));
    EXPECT_FALSE(m("ab", "abc"));
    // An "=" is a wildcard only when it is the whole pattern; inside a longer one it is an
    // ordinary character.
    EXPECT_TRUE(m("a=b", "a=b"));
}

}  // namespace

/*
 * Exercises the tagged value type from construction to release: copying, conversion, truth, map
 * and list building, and parsing text into values. Results that hold allocated storage mostly sit
 * in owned_value, which frees them at scope end, while scalars stay plain value_t. Ownership moves
 * inwards through the calls: items go into a list, the list into a map builder, and finishing the
 * builder yields one value that a single value_free releases. The parser tests are tables of text
 * and expected outcome; check compares one value with its row, and check_cursor_parse adds the
 * return value and the cursor's movement.
 */
#include "core/object/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Frees the value at the end of the scope.
struct owned_value {
    value_t v;
    owned_value(value_t value) : v(value) {}
    ~owned_value() { value_free(&v); }
    // A second holder of the same value_t would free the same storage twice, so copying is ruled
    // out.
    owned_value(const owned_value &) = delete;
    owned_value &operator=(const owned_value &) = delete;
    value_t *operator->() { return &v; }
    value_t *get() { return &v; }
};

// The err member is read only when the kind says it is set. Any other kind gives a text naming
// that kind, so a failed comparison shows what arrived instead of an error.
std::string error_text(const value_t &v)
{
    return v.kind == VK_ERROR ? std::string(v.err)
                              : std::string("<not an error: ") + value_kind_name(v.kind) + ">";
}

// The caller must pass a VK_BYTES value, since the kind is not checked. An empty one has null data
// and zero length, which makes an empty range and so an empty vector.
std::vector<uint8_t> bytes_of(const value_t &v)
{
    return std::vector<uint8_t>(v.bytes.data, v.bytes.data + v.bytes.len);
}

// Enum values keep a pointer to their label table instead of copying it, so the table has to
// outlive them. Several tests compare that pointer with this array.
const char *const k_labels[] = {"off", "on"};

}  // namespace

TEST(Value, ConstructorsSetKindWidthAndPayload)
{
    // Any nonzero argument is stored as 1, so 7 comes back as 1. The scalar kinds assigned to v
    // below own no allocation, which is why it can be overwritten without value_free.
    value_t v = val_bool(7);
    EXPECT_EQ(v.kind, VK_BOOL);
    EXPECT_EQ(v.width, 1);
    EXPECT_EQ(v.b, 1);
    v = val_int(-5);
    EXPECT_EQ(v.kind, VK_INT);
    EXPECT_EQ(v.width, 8);
    EXPECT_EQ(v.i, -5);
    v = val_uint(2, 0xBEEF);
    EXPECT_EQ(v.kind, VK_UINT);
    EXPECT_EQ(v.width, 2);
    EXPECT_EQ(v.u, 0xBEEFu);
    v = val_float(0.25);
    EXPECT_EQ(v.width, 8);
    EXPECT_EQ(v.f, 0.25);
    v = val_enum(1, k_labels, 2);
    EXPECT_EQ(v.kind, VK_ENUM);
    EXPECT_EQ(v.width, 0);
    EXPECT_EQ(v.en.labels, k_labels);
    v = val_none();
    EXPECT_EQ(v.kind, VK_NONE);
    EXPECT_EQ(v.flags, 0);

    // A null source for a string counts as an empty string, not as an error.
    owned_value s(val_str(nullptr));
    ASSERT_EQ(s->kind, VK_STRING);
    EXPECT_STREQ(value_text(s.get()), "");
    // A length of zero leaves data null even though the source pointer is valid.
    owned_value empty(val_bytes("abc", 0));
    EXPECT_EQ(empty->kind, VK_BYTES);
    EXPECT_EQ(empty->bytes.data, nullptr);
    EXPECT_EQ(empty->bytes.len, 0u);
    // A null source is an error only together with a nonzero length. The failure comes back as a
    // VK_ERROR value, so callers have to look at the kind.
    owned_value bad(val_bytes(nullptr, 5));
    EXPECT_EQ(error_text(bad.v), "val_bytes: NULL source for 5 bytes");
    owned_value copy(val_bytes("\x01\x02\x03", 3));
    EXPECT_EQ(bytes_of(copy.v), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(Value, ErrorMessagesAreCutAt511Characters)
{
    // A cut message keeps 508 characters and ends in three dots, 508 + 3 = 511 in all, so the
    // reader can tell that text was lost.
    std::string long_text(600, 'x');
    owned_value e(val_error("%s", long_text.c_str()));
    ASSERT_EQ(e->kind, VK_ERROR);
    EXPECT_EQ(std::string(e->err), std::string(508, 'x') + "...");

    // Exactly 511 characters are kept whole; the 512th, added for g below, is what triggers the
    // cut.
    std::string just_fits(511, 'y');
    owned_value f(val_error("%s", just_fits.c_str()));
    EXPECT_EQ(std::string(f->err), just_fits);
    owned_value g(val_error("%s", (just_fits + "y").c_str()));
    EXPECT_EQ(std::string(g->err), std::string(508, 'y') + "...");

    const char *no_format = nullptr;
    // A null format still produces an error value, with an empty text.
    owned_value n(val_error(no_format));
    EXPECT_STREQ(value_text(n.get()), "");
    owned_value m(val_error("%s: %d", "machine.boot", 3));
    EXPECT_STREQ(value_text(m.get()), "machine.boot: 3");
}

TEST(Value, FreeReleasesNestedValuesAndLeavesNone)
{
    value_map_builder_t *b = value_map_builder_new();
    value_t *items = nullptr;
    size_t count = 0, cap = 0;
    // The append takes over the value passed to it and updates the array pointer, count and
    // capacity together. The three start as null, 0 and 0.
    ASSERT_TRUE(value_list_append(&items, &count, &cap, val_str("one")));
    ASSERT_TRUE(value_list_append(&items, &count, &cap, val_bytes("xy", 2)));
    ASSERT_TRUE(value_list_append(&items, &count, &cap, val_error("bad")));
    // The list takes over the items array and the map takes over the list, so neither is freed on
    // its own here.
    value_map_builder_put(b, "list", val_list(items, count));
    value_map_builder_put(b, "s", val_str("text"));
    // Finishing consumes the builder; b must not be used afterwards.
    value_t v = value_map_builder_finish(b);
    v.flags = VF_HEX | VF_PATH;
    ASSERT_EQ(v.kind, VK_MAP);
    value_free(&v);  // AddressSanitizer reports whatever this misses
    EXPECT_EQ(v.kind, VK_NONE);
    EXPECT_EQ(v.width, 0);
    EXPECT_EQ(v.flags, 0);
    // The first call left VK_NONE behind, so a second one finds nothing to release. A null pointer
    // is accepted too.
    value_free(&v);
    value_free(nullptr);

    // The reset also applies to kinds without storage: the width goes from 4 to 0.
    value_t u = val_uint(4, 9);
    value_free(&u);
    EXPECT_EQ(u.width, 0);
}

TEST(Value, MapBuilderKeepsFirstPlaceAndLastValue)
{
    value_map_builder_t *b = value_map_builder_new();
    ASSERT_NE(b, nullptr);
    value_map_builder_put(b, "a", val_int(1));
    value_map_builder_put(b, "b", val_int(2));
    // Putting an existing key replaces its value where it stands, even with another kind. Four
    // puts therefore leave three entries, in the order "a", "b", "".
    value_map_builder_put(b, "a", val_str("three"));
    // The builder stores a null key as the empty string.
    value_map_builder_put(b, nullptr, val_int(4));
    owned_value m(value_map_builder_finish(b));
    ASSERT_EQ(m->kind, VK_MAP);
    ASSERT_EQ(m->map.count, 3u);
    EXPECT_STREQ(m->map.entries[0].key, "a");
    EXPECT_STREQ(value_text(&m->map.entries[0].value), "three");
    EXPECT_STREQ(m->map.entries[1].key, "b");
    EXPECT_STREQ(m->map.entries[2].key, "");

    // The lookup returns a pointer into the map's own entry, not a copy, so it is good only while
    // the map lives and stays unchanged.
    EXPECT_EQ(value_map_get(m.get(), "b"), &m->map.entries[1].value);
    EXPECT_EQ(value_map_get(m.get(), ""), &m->map.entries[2].value);
    EXPECT_EQ(value_map_get(m.get(), "c"), nullptr);
    // Unlike the builder, the lookup does not take null for "": it finds nothing although an entry
    // with the empty key exists.
    EXPECT_EQ(value_map_get(m.get(), nullptr), nullptr);
    EXPECT_EQ(value_map_get(nullptr, "a"), nullptr);
    // Looking up a key in a value that is not a map gives null as well.
    value_t i = val_int(1);
    EXPECT_EQ(value_map_get(&i, "a"), nullptr);

    // A missing builder (allocation failed) still consumes and reports.
    value_map_builder_put(nullptr, "k", val_str("consumed"));
    owned_value e(value_map_builder_finish(nullptr));
    EXPECT_EQ(error_text(e.v), "map builder: out of memory");

    // A builder without any puts finishes as a map of zero entries, not as VK_NONE.
    owned_value empty(value_map_builder_finish(value_map_builder_new()));
    EXPECT_EQ(empty->kind, VK_MAP);
    EXPECT_EQ(empty->map.count, 0u);
}

// Past a few keys the builder finds them through its index: every key, new
// or repeated, must still be found whatever the index has grown to.
TEST(Value, LargeMapBuilderFindsEveryKey)
{
    constexpr int kKeys = 20000;
    value_map_builder_t *b = value_map_builder_new();
    ASSERT_NE(b, nullptr);
    // Every seventh step also rewrites the key at half the position: at i = 3, k1 becomes -3, and
    // at i = 10, k5 becomes -10. Since i / 2 is below i in those steps, the key is already there
    // and the count must not rise.
    for (int i = 0; i < kKeys; i++) {
        value_map_builder_put(b, ("k" + std::to_string(i)).c_str(), val_int(i));
        // Each earlier key is seen again while the index grows.
        if (i % 7 == 3)
            value_map_builder_put(b, ("k" + std::to_string(i / 2)).c_str(), val_int(-i));
    }
    value_map_builder_put(b, "", val_int(kKeys));
    EXPECT_TRUE(value_map_builder_has(b, "k0"));
    EXPECT_TRUE(value_map_builder_has(b, "k19999"));
    // Null is looked up as the empty key here, which was put just above; value_map_get treats null
    // differently.
    EXPECT_TRUE(value_map_builder_has(b, nullptr));  // ""
    EXPECT_FALSE(value_map_builder_has(b, "k20000"));
    // "k" is a prefix of the stored keys, so this shows that whole keys are compared.
    EXPECT_FALSE(value_map_builder_has(b, "k"));
    EXPECT_FALSE(value_map_builder_has(nullptr, "k0"));

    // The queries above must come first, because finishing takes the builder away.
    owned_value m(value_map_builder_finish(b));
    ASSERT_EQ(m->kind, VK_MAP);
    // The 20000 numbered keys plus the empty one; the repeated puts add nothing.
    ASSERT_EQ(m->map.count, (uint64_t)kKeys + 1);
    // Replays the same puts on a plain array. Setting expected[i] before any later step overwrites
    // it mirrors the rule that the last value wins, so expected[1] ends as -3.
    std::vector<int64_t> expected(kKeys);
    for (int i = 0; i < kKeys; i++) {
        expected[i] = i;
        if (i % 7 == 3)
            expected[i / 2] = -i;
    }
    for (int i = 0; i < kKeys; i++) {
        // The entry position equals i because a rewritten key keeps its first place.
        ASSERT_EQ(std::string(m->map.entries[i].key), "k" + std::to_string(i));
        ASSERT_EQ(m->map.entries[i].value.i, expected[i]) << i;
    }
    EXPECT_STREQ(m->map.entries[kKeys].key, "");
}

TEST(Value, ListAppendGrowsFromEightByDoubling)
{
    value_t *items = nullptr;
    size_t count = 0, cap = 0;
    std::vector<size_t> caps;
    // The first append allocates room for 8. The ninth, at index 8, finds it full and moves to 16,
    // and the seventeenth, at index 16, moves to 32.
    for (int i = 0; i < 17; i++) {
        ASSERT_TRUE(value_list_append(&items, &count, &cap, val_int(i)));
        caps.push_back(cap);
    }
    EXPECT_EQ(caps[0], 8u);
    EXPECT_EQ(caps[8], 16u);
    EXPECT_EQ(caps[16], 32u);
    // The list is given the count, 17, and not the capacity of 32; the spare slots are not part of
    // it.
    owned_value list(val_list(items, count));
    ASSERT_EQ(list->list.count, 17u);
    EXPECT_EQ(list->list.items[16].i, 16);
}

TEST(Value, DupIsDeepAndKeepsWidthAndFlags)
{
    value_t *items = nullptr;
    size_t count = 0, cap = 0;
    value_list_append(&items, &count, &cap, val_str("alpha"));
    value_list_append(&items, &count, &cap, val_str("beta"));
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "names", val_list(items, count));
    value_map_builder_put(b, "raw", val_bytes("\xAA\xBB", 2));
    value_map_builder_put(b, "mode", val_enum(1, k_labels, 2));
    value_t original = value_map_builder_finish(b);
    original.flags = VF_SENSITIVE;

    owned_value copy(value_dup(&original));
    value_free(&original);  // the copy must not share anything that was freed
    ASSERT_EQ(copy->kind, VK_MAP);
    EXPECT_EQ(copy->flags, VF_SENSITIVE);
    value_t *names = value_map_get(copy.get(), "names");
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->list.count, 2u);
    EXPECT_STREQ(value_text(&names->list.items[1]), "beta");
    EXPECT_EQ(bytes_of(*value_map_get(copy.get(), "raw")), (std::vector<uint8_t>{0xAA, 0xBB}));
    // The label table is the exception to the deep copy: the copied enum points to the same array,
    // which stays valid because it is static.
    EXPECT_EQ(value_map_get(copy.get(), "mode")->en.labels, k_labels);

    value_t u = val_uint(2, 0x1234);
    u.flags = VF_HEX;
    // A copied uint owns no storage, so ucopy needs no owned_value.
    value_t ucopy = value_dup(&u);
    EXPECT_EQ(ucopy.width, 2);
    EXPECT_EQ(ucopy.flags, VF_HEX);
    EXPECT_EQ(ucopy.u, 0x1234u);

    owned_value err(val_error("boom"));
    owned_value errcopy(value_dup(err.get()));
    // Each error has its own message buffer; a shared one would be freed twice when both owners go
    // out of scope.
    EXPECT_NE(errcopy->err, err->err);
    EXPECT_STREQ(errcopy->err, "boom");

    // Copying null gives VK_NONE.
    owned_value none(value_dup(nullptr));
    EXPECT_EQ(none->kind, VK_NONE);
    value_t empty_list = val_list(nullptr, 0);
    owned_value empty_copy(value_dup(&empty_list));
    EXPECT_EQ(empty_copy->kind, VK_LIST);
    EXPECT_EQ(empty_copy->list.count, 0u);
}

TEST(Value, Conversions)
{
    // Pairs one value with the result and success flag expected from each of the three
    // conversions.
    struct row {
        value_t v;
        bool uint_ok;
        uint64_t as_uint;
        bool int_ok;
        int64_t as_int;
        bool double_ok;
        double as_double;
    };
    // Integers convert by bit pattern: -2 becomes 2^64 - 2 and UINT64_MAX becomes -1, both
    // reported as successful. Floats are cut towards zero and then checked for range: -1.9 gives
    // -1, 9.3e18 fits uint but exceeds the int maximum of about 9.22e18, and 2^64 fits neither. A
    // failed conversion returns 0.
    const row rows[] = {
        {val_bool(1), true, 1, true, 1, true, 1.0},
        {val_int(-2), true, UINT64_MAX - 1, true, -2, true, -2.0},
        {val_uint(8, UINT64_MAX), true, UINT64_MAX, true, -1, true, 18446744073709551615.0},
        {val_float(9.3e18), true, 9300000000000000000u, false, 0, true, 9.3e18},
        {val_float(-1.9), true, UINT64_MAX, true, -1, true, -1.9},
        {val_float(-9223372036854775808.0), true, UINT64_C(1) << 63, true, INT64_MIN, true,
         -9223372036854775808.0},
        {val_float(18446744073709551616.0), false, 0, false, 0, true, 18446744073709551616.0},
        {val_float(NAN), false, 0, false, 0, true, NAN},
        {val_enum(-1, k_labels, 2), true, UINT64_MAX, true, -1, true, -1.0},
        {val_none(), false, 0, false, 0, false, 0.0},
        {val_object(nullptr), false, 0, false, 0, false, 0.0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(value_kind_name(r.v.kind));
        // The flag starts as the opposite of what is expected, so a conversion that forgets to
        // write it fails the test.
        bool ok = !r.uint_ok;
        EXPECT_EQ(value_to_uint(&r.v, &ok), r.as_uint);
        EXPECT_EQ(ok, r.uint_ok);
        ok = !r.int_ok;
        EXPECT_EQ(value_to_int(&r.v, &ok), r.as_int);
        EXPECT_EQ(ok, r.int_ok);
        ok = !r.double_ok;
        double d = value_to_double(&r.v, &ok);
        // NaN is not equal to itself, so it needs its own check.
        if (std::isnan(r.as_double))
            EXPECT_TRUE(std::isnan(d));
        else
            EXPECT_EQ(d, r.as_double);
        EXPECT_EQ(ok, r.double_ok);
    }
    // A string is not parsed for its digits: "12" fails and gives 0.
    owned_value s(val_str("12"));
    bool ok = true;
    EXPECT_EQ(value_to_int(s.get(), &ok), 0);
    EXPECT_FALSE(ok);
    // The flag pointer may be null when the caller does not need it.
    EXPECT_EQ(value_to_uint(nullptr, nullptr), 0u);
    ok = true;
    EXPECT_EQ(value_to_double(nullptr, &ok), 0.0);
    EXPECT_FALSE(ok);
}

TEST(Value, Truth)
{
    // Only the address matters: the object rows test a null pointer against a non-null one, and
    // this int is not a real node.
    int node_stand_in = 0;
    owned_value empty_str(val_str(""));
    owned_value str(val_str("x"));
    owned_value bytes(val_bytes("x", 1));
    owned_value err(val_error("x"));
    value_t empty_list = val_list(nullptr, 0);
    struct row {
        const value_t *v;
        bool truth;
    };
    value_t values[] = {val_bool(0),
                        val_bool(1),
                        val_int(0),
                        val_int(-1),
                        val_uint(1, 0),
                        val_float(0.0),
                        val_float(NAN),
                        val_float(0.5),
                        val_enum(0, k_labels, 2),
                        val_enum(1, k_labels, 2),
                        val_object(nullptr),
                        val_object(reinterpret_cast<obj_node_t *>(&node_stand_in)),
                        val_none(),
                        empty_list};
    // Matched to values by position, so the two arrays must be edited together. NaN counts as
    // false like 0.0, and an enum is judged by its index, so the first label, "off", is false.
    const bool truths[] = {false, true,  false, true,  false, false, false,
                           true,  false, true,  false, true,  false, false};
    for (size_t i = 0; i < std::size(values); i++)
        EXPECT_EQ(value_truthy(&values[i]), truths[i]) << "row " << i;
    EXPECT_FALSE(value_truthy(empty_str.get()));
    EXPECT_TRUE(value_truthy(str.get()));
    EXPECT_TRUE(value_truthy(bytes.get()));
    // An error is false even though its message is not empty.
    EXPECT_FALSE(value_truthy(err.get()));
    EXPECT_FALSE(value_truthy(nullptr));
}

TEST(Value, KindNamesAndText)
{
    EXPECT_STREQ(value_kind_name(VK_NONE), "none");
    EXPECT_STREQ(value_kind_name(VK_MAP), "map");
    EXPECT_STREQ(value_kind_name(VK_ERROR), "error");
    EXPECT_STREQ(value_kind_name(VK_ANY), "any");
    // A number that names no kind gives "?" instead of null, so the result can go straight into a
    // message.
    EXPECT_STREQ(value_kind_name(12), "?");
    EXPECT_STREQ(value_kind_name(0xFFFFFFFF), "?");
    value_t i = val_int(3);
    // An int has no text of its own and gives null, whereas an empty string gives "".
    EXPECT_EQ(value_text(&i), nullptr);
    EXPECT_EQ(value_text(nullptr), nullptr);
}

TEST(Value, BooleanWords)
{
    // Words must match exactly, in lower case and without surrounding blanks: "Yes", "TRUE" and "
    // on" are all refused.
    const struct {
        const char *text;
        bool ok;
        bool value;
    } rows[] = {{"true", true, true},   {"on", true, true},     {"yes", true, true},
                {"1", true, true},      {"false", true, false}, {"off", true, false},
                {"no", true, false},    {"0", true, false},     {"Yes", false, false},
                {"TRUE", false, false}, {"", false, false},     {" on", false, false}};
    for (const auto &r : rows) {
        // Starting from the opposite value proves that success writes the output. In the refused
        // rows out starts as true and must still be true afterwards.
        bool out = !r.value;
        bool sentinel = out;
        EXPECT_EQ(value_parse_bool(r.text, &out), r.ok) << r.text;
        EXPECT_EQ(out, r.ok ? r.value : sentinel) << r.text;
    }
    bool out = true;
    EXPECT_FALSE(value_parse_bool(nullptr, &out));
    // Even a valid word is reported as a failure when there is nowhere to store the result.
    EXPECT_FALSE(value_parse_bool("on", nullptr));
}

namespace {

// Expected outcome of a literal parse: a kind with its payload, or an error.
struct expect_t {
    uint32_t kind;
    // Also holds the truth of a bool and the index of an enum.
    uint64_t bits;     // int and uint payload
    double f;          // float payload
    const char *text;  // error message, string text
    std::vector<uint8_t> bytes;
};

// Signed payloads are kept as their 64-bit pattern, because check reads v.u for both integer
// kinds; -16 is held as 2^64 - 16.
expect_t I(int64_t x)
{
    return {VK_INT, static_cast<uint64_t>(x), 0, nullptr, {}};
}
expect_t U(uint64_t x)
{
    return {VK_UINT, x, 0, nullptr, {}};
}
expect_t F(double x)
{
    return {VK_FLOAT, 0, x, nullptr, {}};
}
expect_t E(const char *message)
{
    return {VK_ERROR, 0, 0, message, {}};
}
expect_t S(const char *text)
{
    return {VK_STRING, 0, 0, text, {}};
}
expect_t B(std::vector<uint8_t> b)
{
    return {VK_BYTES, 0, 0, nullptr, std::move(b)};
}
// For kinds that need no more than a small number, or nothing at all, as with VK_NONE.
expect_t K(uint32_t kind, uint64_t bits = 0)
{
    return {kind, bits, 0, nullptr, {}};
}

void check(const value_t &v, const expect_t &want, const std::string &what)
{
    SCOPED_TRACE(what);
    // A wrong kind ends check at once, so the code below does not read a payload member that was
    // never set. Only check returns; the caller's loop goes on and still frees the value.
    ASSERT_EQ(v.kind, want.kind) << (v.kind == VK_ERROR ? v.err : value_kind_name(v.kind));
    switch (v.kind) {
    case VK_INT:
    case VK_UINT:
        // Parsed integers are 8 bytes wide, however small the number.
        EXPECT_EQ(v.width, 8);
        EXPECT_EQ(v.u, want.bits);
        break;
    case VK_FLOAT:
        EXPECT_EQ(v.f, want.f);
        break;
    case VK_ERROR:
    case VK_STRING:
        EXPECT_STREQ(value_text(&v), want.text);
        break;
    case VK_BYTES:
        EXPECT_EQ(bytes_of(v), want.bytes);
        break;
    case VK_BOOL:
    case VK_ENUM:
        EXPECT_EQ(v.kind == VK_BOOL ? v.b : static_cast<uint64_t>(v.en.index), want.bits);
        break;
    default:
        break;
    }
}

// A parse at a cursor: its outcome and how far the cursor moved.
struct cursor_row_t {
    const char *text;
    expect_t want;
    size_t consumed;
};

// Taking the rows by reference to an array lets N be deduced, and the function pointer type fits
// both value_parse_int and value_parse_float.
template <size_t N>
void check_cursor_parse(bool (*parse)(value_t *, const char **), const cursor_row_t (&rows)[N])
{
    for (const cursor_row_t &r : rows) {
        value_t v;
        const char *cursor = r.text;
        bool ok = parse(&v, &cursor);
        // The return value and the kind must agree: false goes with an error value, true with a
        // number.
        EXPECT_EQ(ok, r.want.kind != VK_ERROR) << r.text;
        // Failed rows have consumed set to 0, which means the cursor must stay at the start of the
        // text.
        EXPECT_EQ(cursor, r.text + r.consumed) << r.text;
        check(v, r.want, r.text);
        // Needed for the failed rows too, as the error left in v has storage of its own.
        value_free(&v);
    }
}

}  // namespace

TEST(ValueLiteral, IntegerParse)
{
    // A minus sign or the suffix i makes the result signed; otherwise it is unsigned, even after a
    // plus. A leading zero does not mean octal: "012" is 12, while "0o17" is 15. Parsing stops at
    // a blank or a dot, so "12.5" yields 12 after 2 characters, but a stray letter or digit such
    // as the 2 in "0b102" makes the literal malformed. Leading zeros count towards the length
    // limit: 79 characters pass and the longer row fails.
    const cursor_row_t rows[] = {
        {"0b1010", U(10), 6},
        {"-0x10", I(-16), 5},
        {"7i", I(7), 2},
        {"$ff rest", U(255), 3},
        {"0o17", U(15), 4},
        {"0D99", U(99), 4},
        {"012", U(12), 3},
        {"+5", U(5), 2},
        {"1_000_000", U(1000000), 9},
        {"_1_", U(1), 3},
        {"0x_ff_u", U(255), 7},
        {"-9223372036854775808", I(INT64_MIN), 20},
        {"18446744073709551615", U(UINT64_MAX), 20},
        {"-5i", I(-5), 3},
        {"0b102", E("malformed integer literal"), 0},
        {"0x12g", E("malformed integer literal"), 0},
        {"5u8", E("malformed integer literal"), 0},
        {"12.5", U(12), 2},
        {"0x8000000000000000i", E("integer literal out of range"), 0},
        {"0x7fffffffffffffffi", I(INT64_MAX), 19},
        {"-9223372036854775809", E("integer literal out of range"), 0},
        {"18446744073709551616", E("integer literal out of range"), 0},
        {"-3u", E("integer literal out of range"), 0},
        {"", E("expected integer literal"), 0},
        {"0x", E("expected integer literal"), 0},
        {"-", E("expected integer literal"), 0},
        {"abc", E("expected integer literal"), 0},
        {"0000000000000000000000000000000000000000000000000000000000000000000000000000001", U(1),
         79},
        {"00000000000000000000000000000000000000000000000000000000000000000000000000000001",
         E("integer literal too long"), 0},
    };
    check_cursor_parse(value_parse_int, rows);
    value_t v;
    // Without a cursor there is no text to read, yet an error is still stored in v and has to be
    // freed.
    EXPECT_FALSE(value_parse_int(&v, nullptr));
    check(v, E("expected integer literal"), "NULL cursor");
    value_free(&v);
}

TEST(ValueLiteral, FloatParse)
{
    // A decimal float needs a dot or an exponent, so "15" is refused, and a hexadecimal one needs
    // a p exponent, so "0x1.8" is refused too. Underscores are dropped: "1_0.2_5e+1x" reads as
    // 10.25e1 = 102.5 and stops before the x, after 10 characters.
    const cursor_row_t rows[] = {
        {"1.5", F(1.5), 3},
        {"1e3", F(1000.0), 3},
        {".5", F(0.5), 2},
        {"-2.", F(-2.0), 3},
        {"1_0.2_5e+1x", F(102.5), 10},
        {"0x1.8p1", F(3.0), 7},
        {"0X_1P-2", F(0.25), 7},
        {"1..5", E("not a float"), 0},
        {"15", E("not a float"), 0},
        {"1e", E("not a float"), 0},
        {"0x1.8", E("not a float"), 0},
        {".", E("not a float"), 0},
        {"_.e1", E("not a float"), 0},
        {"1234567890123456789012345678901234567890.1234567890123456789012345678901234567890",
         E("float literal too long"), 0},
    };
    check_cursor_parse(value_parse_float, rows);
}

TEST(ValueLiteral, WholeLiteral)
{
    // A colon and a width from 1 to 16 turn an integer into that many bytes, high byte first:
    // "0x1234:4" gives 00 00 12 34, and "0x1234:1" keeps just 34. The width may itself be
    // hexadecimal, so 0x0a means ten bytes. Widths 0 and 17 leave the colon part as trailing
    // garbage. Blanks around a literal are skipped, and a bare word becomes a string unless it is
    // a keyword or reserved.
    const struct {
        const char *text;
        expect_t want;
    } rows[] = {
        {nullptr, E("null literal string")},
        {" \t\r\n", E("empty literal")},
        {"0x80:1", B({0x80})},
        {"0x1234:4", B({0x00, 0x00, 0x12, 0x34})},
        {"0x1234:1", B({0x34})},
        {"-1:2", B({0xFF, 0xFF})},
        {"1:0x0a", B({0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"0x0102030405060708:16", B({0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"5:0", E("trailing garbage after literal: ':0'")},
        {"5:17", E("trailing garbage after literal: ':17'")},
        {"1.5:2", E("trailing garbage after literal: ':2'")},
        {"1.5", F(1.5)},
        {" 1e3 ", F(1000.0)},
        {".5", F(0.5)},
        {"0x1.8p1", F(3.0)},
        // The float test looks at the hexadecimal digits alone, without underscores.
        {"0x1_0p1", E("expected literal")},
        {"0x1_0.8", E("trailing garbage after literal: '.8'")},
        {"1..5", E("trailing garbage after literal: '..5'")},
        {"1.5e", E("trailing garbage after literal: '.5e'")},
        {"0x12g", E("expected literal")},
        {"-", E("expected literal")},
        {".", E("expected literal")},
        {"42", U(42)},
        {"-42", I(-42)},
        {"$10\n", U(16)},
        {"true", K(VK_BOOL, 1)},
        {" false ", K(VK_BOOL, 0)},
        {"none", K(VK_NONE)},
        {"truex", S("truex")},
        {"none_", S("none_")},
        {"abc", S("abc")},
        {"_x9", S("_x9")},
        {"end", E("'end' is a reserved word")},
        {"nil", E("'nil' is a reserved word")},
        {"a b", E("trailing garbage after literal: 'b'")},
        {"@", E("unexpected character '@'")},
        {"  \"a\\x41b\"  ", S("aAb")},
        {"\"q\\\"\\'\\\\\\n\\r\\t\"", S("q\"'\\\n\r\t")},
        {"\"ab\\x00cd\"", S("ab")},
        {"\"ab\\0cd\"", S("ab")},
        {"\"\"", S("")},
        {"\"abc", E("unterminated string literal")},
        {"\"abc\\", E("unterminated string literal")},
        {"\"a\\q\"", E("bad string escape")},
        {"\"a\\x4g\"", E("bad string escape")},
        {"\"a\" b", E("trailing garbage after literal: 'b'")},
    };
    for (const auto &r : rows) {
        owned_value v(value_parse_literal(r.text, nullptr, 0));
        // A null text needs a substitute label, since std::string cannot be built from a null
        // pointer.
        check(v.v, r.want, r.text ? r.text : "NULL");
    }

    // Strings longer than the parser's first buffer.
    std::string long_text(100, 'z');
    // The temporary input is gone once this statement ends, so the check that follows also shows
    // that the result holds its own copy of the text.
    owned_value long_str(value_parse_literal(("\"" + long_text + "\"").c_str(), nullptr, 0));
    check(long_str.v, S(long_text.c_str()), "long string");

    // Sits on the limit: 63 characters pass, and the one added below makes 64 and fails.
    std::string ident(63, 'a');
    owned_value ok_ident(value_parse_literal(ident.c_str(), nullptr, 0));
    check(ok_ident.v, S(ident.c_str()), "63-character identifier");
    owned_value long_ident(value_parse_literal((ident + "a").c_str(), nullptr, 0));
    check(long_ident.v, E("identifier too long (max 63)"), "64-character identifier");
}

TEST(ValueLiteral, EnumLabels)
{
    // A null label is passed over but still takes up a position, so "on" has index 2 here and
    // index 1 in k_labels.
    const char *const labels[] = {nullptr, "off", "on"};
    owned_value on(value_parse_literal("on", labels, 3));
    ASSERT_EQ(on->kind, VK_ENUM);
    EXPECT_EQ(on->en.index, 2);
    EXPECT_EQ(on->en.labels, labels);
    EXPECT_EQ(on->en.count, 3u);
    owned_value on2(value_parse_literal("on", k_labels, 2));
    EXPECT_EQ(on2->en.index, 1);
    // Once labels are given, an unknown word is an error; without them it would become a string.
    owned_value missing(value_parse_literal("maybe", labels, 3));
    check(missing.v, E("'maybe' is not in the enum table"), "maybe");
    // The word is missing from the labels as well, but the reserved-word error is the one
    // reported.
    owned_value reserved(value_parse_literal("while", labels, 3));
    check(reserved.v, E("'while' is a reserved word"), "while");
    // Labels affect words alone; a number still parses as a uint and is not taken as an index.
    owned_value number(value_parse_literal("1", labels, 3));
    check(number.v, U(1), "number with labels");
}

TEST(Value, ReservedWords)
{
    // The valid positions are therefore 0 to 22; the checks at 23 below cover the first one past
    // the end.
    ASSERT_EQ(value_reserved_count(), 23u);
    std::vector<std::string> completion;
    for (size_t i = 0; i < value_reserved_count(); i++) {
        ASSERT_NE(value_reserved_doc(i), nullptr);
        EXPECT_TRUE(value_is_reserved(value_reserved_word(i)));
        // Collects the flagged words in table order, so the comparison below fixes both which
        // words carry the flag and how they are ordered.
        if (value_reserved_flag(i))
            completion.push_back(value_reserved_word(i));
    }
    EXPECT_EQ(completion, (std::vector<std::string>{"local", "function", "if", "while", "do", "for",
                                                    "repeat", "break", "goto", "return"}));
    EXPECT_STREQ(value_reserved_word(0), "true");
    EXPECT_STREQ(value_reserved_word(22), "not");
    EXPECT_STREQ(value_reserved_doc(10), "… end — closes a block");
    EXPECT_EQ(value_reserved_word(23), nullptr);
    EXPECT_EQ(value_reserved_doc(23), nullptr);
    EXPECT_FALSE(value_reserved_flag(23));
    // Matching is by exact case and whole word: "end" is reserved, but "End" and "ends" are not.
    EXPECT_FALSE(value_is_reserved("End"));
    EXPECT_FALSE(value_is_reserved("ends"));
    EXPECT_FALSE(value_is_reserved(""));
    EXPECT_FALSE(value_is_reserved(nullptr));
}

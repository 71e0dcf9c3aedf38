// Python's json module as an independent second reader: the documents it
// accepts are accepted here with the same data (unless this reader differs
// on purpose, see json_parse_test.cpp), what it rejects is rejected, and the
// JSON styles of the value printer read back in Python as the data printed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "json_test_util.h"
#include "support/test_support.h"

namespace {

using jsontest::generator;
using jsontest::hex_of;

// Both tests check this path with access() and skip when it can't be run, so a machine without
// Python reports a skip and not a failure.
const char python[] = "/usr/bin/python3";

// Runs the oracle over docs and returns its answer line for each.
std::vector<std::string> ask_python(const std::vector<std::string> &docs)
{
    // Holds the input and answer files. It is declared before the streams, so it outlives both of
    // them, and the answers are copied into strings before it goes.
    tqtest::TempDir dir;
    {
        // The inner block closes the stream, and so flushes it, before Python starts; otherwise
        // the script could read a file cut short. Hex keeps a document that contains line breaks
        // or control bytes on one line, and an empty document still takes up a line of its own.
        std::ofstream in(dir.file("in.txt"));
        for (const std::string &d : docs)
            in << hex_of(d.data(), d.size()) << "\n";
    }
    // The literals on both sides of TQ_SOURCE_DIR are joined at compile time, so the macro has to
    // be a string literal.
    std::string cmd = std::string(python) + " " TQ_SOURCE_DIR "/tests/core/object/json_oracle.py " +
                      dir.file("in.txt") + " " + dir.file("out.txt");
    std::vector<std::string> answers;
    // An oracle that fails gives an empty list. Callers must compare the number of answers with
    // the number of documents before they index, and that check is what reports the failure.
    if (std::system(cmd.c_str()) != 0)
        return answers;
    std::ifstream out(dir.file("out.txt"));
    // Answers are matched to documents by position alone, so the script has to write one line for
    // each input line, in the same order.
    for (std::string line; std::getline(out, line);)
        answers.push_back(line);
    return answers;
}

// nest(2, "1") gives [[1]], and an empty inner leaves the innermost list empty.
std::string nest(int depth, const std::string &inner)
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The two groups below are for the human reader: no expected verdict is stored, because the test
// takes it from Python. A document can be added in either group without other changes, as long as
// it holds no NUL.
std::vector<std::string> corpus()
{
    std::vector<std::string> docs = {
        // Accepted by RFC 8259.
        "[]",
        "{}",
        "0",
        "-0",
        "0.0",
        "-0.0",
        "1",
        "-1",
        "123456789",
        "1.5",
        "-1.5",
        "1e5",
        "1E5",
        "1e+5",
        "1e-5",
        "1.5e10",
        "0e0",
        "0E-0",
        "-0e+0",
        "123.456e-78",
        "1.7976931348623157e308",
        "2.2250738585072014e-308",
        "4.9e-324",
        "1e-320",
        "9007199254740993",
        "-9223372036854775808",
        "9223372036854775807",
        "9223372036854775808",
        "100000000000000000000",
        "1e400",
        "-1e400",
        "[1e1, 0.1e1, 1e-1, 1e00, 2e+00, 2e-00]",
        "\"\"",
        "\"a\"",
        "\" \"",
        "\"\\\"\"",
        "\"\\\\\"",
        "\"\\/\"",
        "\"\\b\\f\\n\\r\\t\"",
        "\"\\u0041\"",
        "\"\\u00e9\"",
        "\"\\u20AC\"",
        "\"\\uffff\"",
        "\"\\uFFFE\"",
        "\"\\ud834\\udd1e\"",
        "\"\\uDBFF\\uDFFF\"",
        "\"\\ud800\"",
        "\"\\udfff\"",
        "\"\\ud800\\ud800\"",
        "\"\\ud800x\"",
        "\"\\u0000\"",
        "\"a\\u0000b\"",
        "\"\x7f\"",
        "\"\xc3\xa9\"",
        "\"\xf0\x9f\x98\x80\"",
        "\"\xe2\x80\xa8\"",
        "[\"\\u0060\\u012a\\u12AB\"]",
        "true",
        "false",
        "null",
        " [ 1 , 2 ] ",
        "\t\n\r 1 \t\n\r",
        "[1,[2,[3,[4]]]]",
        "{\"a\":{\"b\":{\"c\":[]}}}",
        "{\"\":0}",
        "{\"a\":1,\"A\":2}",
        "{\"a\":1,\"a\":2}",
        "[null,true,false,\"x\",1,1.5,[],{}]",
        "{\"\\u0061\":1,\"a\":2}",
        nest(32, "1"),
        nest(33, "1"),
        nest(33, ""),
        nest(34, "[]"),
        nest(100, "0"),
        nest(500, ""),
        // Rejected by RFC 8259.
        "",
        " ",
        "[",
        "]",
        "{",
        "}",
        "[1,]",
        "[,1]",
        "[1,,2]",
        "{\"a\":1,}",
        "{,}",
        "{\"a\"}",
        "{\"a\":}",
        "{:1}",
        "{1:1}",
        "{null:1}",
        "{'a':1}",
        "['a']",
        "[1 2]",
        "{\"a\":1 \"b\":2}",
        "01",
        "-01",
        "00",
        "1.",
        "-1.",
        ".1",
        "-.1",
        "+1",
        "1.e1",
        "1e",
        "1e+",
        "1e-",
        "1ee1",
        "1.1.1",
        "--1",
        "-",
        "0x1",
        "0X1",
        "1_000",
        "Infinity",
        "-Infinity",
        "NaN",
        "[NaN]",
        "nan",
        "inf",
        "tru",
        "nul",
        "fals",
        "True",
        "NULL",
        "truefalse",
        "[true false]",
        "\"",
        "\"abc",
        "\"\\\"",
        "\"\\",
        "\"\\x00\"",
        "\"\\a\"",
        "\"\\U0041\"",
        "\"\\u004\"",
        "\"\\u00G1\"",
        "\"\\u\"",
        "\"\t\"",
        "\"\n\"",
        "\"\x01\"",
        "\"\x1f\"",
        "\xef\xbb\xbf[]",
        "[]\xef\xbb\xbf",
        "1 1",
        "[] []",
        "{}x",
        "[]]",
        "\"a\"\"b\"",
        "\xff",
        "\"\xff\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        "[1]\f",
        "\f[1]",
        "\v1",
        "/* c */ 1",
        "1 // c",
        "[\"a\",]",
        "{\"a\" \"b\"}",
        "[-]",
        "[- 1]",
        "-1e",
        "2.e3",
        "1e1.5",
        "\xc2\xa0 1",
        "[\"a\"\n,\"b\"]",
        "{\"a\":[1,{\"b\":}]}",
    };
    return docs;
}

// RFC 8259's number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool rfc_number(const std::string &s)
{
    size_t i = 0;
    // Moves i past a run of digits and returns how many there were, so that 0 means a required
    // digit is missing.
    auto digits = [&]() {
        size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            i++;
        return i - from;
    };
    if (i < s.size() && s[i] == '-')
        i++;
    // A leading zero has to stand alone. For "01" i stops at 1, nothing below takes the second
    // digit, and the final comparison of 1 with length 2 returns false.
    if (i < s.size() && s[i] == '0')
        i++;
    else if (digits() == 0)
        return false;
    if (i < s.size() && s[i] == '.') {
        i++;
        if (digits() == 0)
            return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            i++;
        // Zeros may lead in an exponent, so "1e00" passes, but at least one digit is needed, so
        // "1e+" does not.
        if (digits() == 0)
            return false;
    }
    // The whole span must be used up: "1.1.1" matches as far as the second dot, where i is 3 and
    // the size 5.
    return i == s.size();
}

// Number spans (outside strings) that RFC 8259 does not allow, in a document
// this reader accepted: leading zeros, a dot without digits after it.
bool has_non_rfc_number(const std::string &doc)
{
    // For [7,007] the first span "7" passes and the second, "007", makes the answer true. Each
    // branch moves i forward, so the scan ends on any input.
    for (size_t i = 0; i < doc.size();) {
        char c = doc[i];
        if (c == '"') {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and digits inside strings are not taken for numbers.
            for (i++; i < doc.size() && doc[i] != '"'; i++)
                if (doc[i] == '\\')
                    i++;
            i++;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t j = i;
            // strchr also finds the terminator of its own string, so without the test of doc[j] a
            // NUL would count as part of the number. The span is greedy and may hold nonsense such
            // as "1-2", which rfc_number then judges as a whole.
            while (j < doc.size() && doc[j] && std::strchr("0123456789+-.eE", doc[j]))
                j++;
            if (!rfc_number(doc.substr(i, j - i)))
                return true;
            i = j;
        } else {
            i++;
        }
    }
    return false;
}

// Turns "ERR:JSON: bad number at offset 4" into "bad number"; 10 is the length of "ERR:JSON: ".
// The canonical form of an accepted document gives an empty string, which equals none of the
// reasons compared later.
std::string reason_of(const std::string &ours)
{
    size_t at = ours.rfind(" at offset ");
    return ours.rfind("ERR:JSON: ", 0) == 0 ? ours.substr(10, at - 10) : "";
}

// Who accepts a document decides which of four branches settles it. A disagreement passes if it
// matches one of the differences listed in its branch, and otherwise fails the test. ADD_FAILURE
// lets the loop go on, so one run shows all such documents.
TEST(JsonOracle, AcceptsAndReadsWhatPythonDoes)
{
    if (access(python, X_OK) != 0)
        GTEST_SKIP() << python << " is not installed";
    std::vector<std::string> docs = corpus();
    // Marks where the hand-written documents end; the loop below uses it to tell them from
    // generated ones.
    const size_t fixed = docs.size();
    generator gen(77);
    for (int i = 0; i < 300; i++) {
        value_t v = gen.any(4);
        std::string text = jsontest::render(v, VALUE_STYLE_JSON);
        value_free(&v);
        docs.push_back(gen.space() + text + gen.space());
    }
    // Small mutations of all of them; a NUL would end the text here but not
    // in Python, so none is made.
    const size_t base = docs.size();
    // base was taken before this loop, so each mutation starts from an original document and not
    // from an earlier mutation. d is a copy, which also keeps it valid when push_back moves the
    // vector's storage.
    for (int i = 0; i < 3000; i++) {
        std::string d = docs[gen.below(base)];
        size_t pos = gen.below(d.size() + 1);
        static const char pieces[] = "[]{}\",:-+.eE01 \\u\x01\x80";
        switch (gen.below(3)) {
        case 0:
            // sizeof pieces counts the terminator, so 1 is taken off; otherwise a NUL could be
            // inserted.
            d.insert(pos, 1, pieces[gen.below(sizeof pieces - 1)]);
            break;
        case 1:
            d.erase(pos, 1 + gen.below(3));
            break;
        default:
            d.resize(pos);
            break;
        }
        docs.push_back(d);
    }

    std::vector<std::string> answers = ask_python(docs);
    ASSERT_EQ(answers.size(), docs.size()) << "the oracle did not run";

    std::map<std::string, int> tally;  // how each document was settled
    for (size_t i = 0; i < docs.size(); i++) {
        const std::string &doc = docs[i];
        // Gives either the canonical data or "ERR:" with the error text. The script's "ok " lines
        // carry data in the same notation, so equal data means equal strings once those three
        // characters are cut off.
        std::string ours = jsontest::parse_canon(doc.c_str());
        const std::string &theirs = answers[i];
        bool we_accept = ours.rfind("ERR:", 0) != 0;
        bool they_accept = theirs.rfind("ok ", 0) == 0;
        std::string reason = reason_of(ours);
        if (we_accept && they_accept) {
            if (ours == theirs.substr(3))
                tally["same data"]++;
            else if (doc.find("\\u0000") != std::string::npos)
                tally["differs: \\u0000 ends a string"]++;
            else
                ADD_FAILURE() << "data differs for " << doc << "\n ours:   " << ours
                              << "\n python: " << theirs;
        } else if (!we_accept && !they_accept) {
            tally["both reject"]++;
        } else if (they_accept) {
            // These limits are this reader's own. For example 1e400 is valid JSON but does not fit
            // a double, and nest(33, "1") puts a value inside more than 32 containers.
            if (reason == "number out of range" || reason == "nested too deeply" ||
                reason == "key given twice")
                tally["differs: " + reason]++;
            else if (doc.find("NaN") != std::string::npos ||
                     doc.find("Infinity") != std::string::npos)
                tally["differs: Python reads NaN and Infinity"]++;
            else
                ADD_FAILURE() << "Python accepts, we reject: " << doc << "\n ours: " << ours;
        } else {
            // The UTF-8 answer must match exactly, so any other refusal by Python has to be
            // explained by a number such as 01 or 1. in the document.
            if (theirs == "err utf8")
                tally["differs: bytes are not checked for UTF-8"]++;
            else if (has_non_rfc_number(doc))
                tally["differs: leading zeros, bare trailing dot"]++;
            else
                ADD_FAILURE() << "we accept, Python rejects: " << doc << "\n ours: " << ours;
        }
        // i < fixed picks out the hand-written documents, so a failure reported here names one
        // that can be looked up in corpus().
        if (i < fixed && ours.rfind("ERR:", 0) != 0 && !they_accept && theirs != "err utf8" &&
            !has_non_rfc_number(doc))
            ADD_FAILURE() << "corpus document accepted only here: " << doc;
    }
    for (const auto &t : tally)
        std::printf("  %-48s %d\n", t.first.c_str(), t.second);
    // Without these minimums the test would also pass if nearly all documents fell under the
    // tolerated differences. A label that was never counted reads as 0 through operator[], so it
    // fails the comparison.
    EXPECT_GT(tally["same data"], 1000);
    EXPECT_GT(tally["both reject"], 1000);
}

// The data a JSON reader should get from value_style's JSON text of v.
std::string expected_reading(const value_t &v, int style);

// Builds the notation that canon uses for a string, the bytes in hex between "s" and ";", so
// "idle" becomes s69646c65; and any byte can be compared as plain text.
std::string string_reading(const std::string &s)
{
    return std::string("s") + hex_of(s.data(), s.size()) + ";";
}

// Keys are written in hex without the "s", and a comma follows each member, the last one too:
// index with i2 gives {696e646578:i2,}. Members are not sorted, so callers must list them in the
// order in which the printer writes them.
std::string map_reading(const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string out = "{";
    for (const auto &m : members)
        out += hex_of(m.first.data(), m.first.size()) + ":" + m.second + ",";
    return out + "}";
}

// States the printer's JSON rules a second time, independently of its code, so a deliberate change
// to either JSON style has to be made here as well. style is passed on unchanged to the items of
// lists and maps.
std::string expected_reading(const value_t &v, int style)
{
    bool typed = style == VALUE_STYLE_JSON_TYPED;
    switch (v.kind) {
    case VK_UINT:
        // JSON has no hex numbers, so a uint flagged VF_HEX is expected as a string: 255 reads
        // back as the text 0xff.
        if (v.flags & VF_HEX) {
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(v.u));
            return string_reading(hex);
        }
        return "i" + std::to_string(v.u);
    case VK_FLOAT: {
        // JSON has no NaN or infinity, so these are expected as null.
        if (!std::isfinite(v.f))
            return "n";
        // Six significant digits; an integral text reads back as an int.
        char g[40];
        // 1234567.0 becomes "1.23457e+06" and is expected as the double 1234570, while 3.0 becomes
        // "3" and is expected as i3. Negative zero becomes "-0", which strtoll turns into i0, just
        // as the reader does.
        std::snprintf(g, sizeof g, "%g", v.f);
        if (!std::strpbrk(g, ".eE"))
            return "i" + std::to_string(std::strtoll(g, nullptr, 10));
        return jsontest::number_text("d", "%.17g", std::strtod(g, nullptr));
    }
    case VK_BYTES: {
        // The hex is applied twice: the byte ab is printed as the text 0xab, whose canonical form
        // is s30786162;.
        std::string digits = hex_of(reinterpret_cast<const char *>(v.bytes.data), v.bytes.len);
        return string_reading("0x" + digits);
    }
    case VK_ENUM: {
        // An index outside the table has no label. The typed style then has null beside the index,
        // and the plain style falls back to the bare number.
        const char *label = v.en.index >= 0 && static_cast<uint64_t>(v.en.index) < v.en.count
                                ? v.en.labels[v.en.index]
                                : nullptr;
        if (typed)
            return map_reading({{"enum", label ? string_reading(label) : "n"},
                                {"index", "i" + std::to_string(v.en.index)}});
        return label ? string_reading(label) : "i" + std::to_string(v.en.index);
    }
    // The styles treat an empty message differently: typed gives "unknown", plain gives "<error:
    // >".
    case VK_ERROR:
        if (typed)
            return map_reading({{"error", string_reading(*v.err ? v.err : "unknown")}});
        return string_reading(std::string("<error: ") + v.err + ">");
    case VK_OBJECT: {
        if (!typed)
            return string_reading("<object>");
        // The path starts out empty, so the array is a valid string whatever obj_path does with
        // it.
        char path[512] = "";
        obj_path(v.obj, path, sizeof path);
        return map_reading({{"object", string_reading(obj_class(v.obj)->name)},
                            {"name", string_reading(obj_name(v.obj))},
                            {"path", string_reading(path)}});
    }
    case VK_LIST: {
        std::string out = "[";
        for (uint64_t i = 0; i < v.list.count; i++)
            out += expected_reading(v.list.items[i], style) + ",";
        return out + "]";
    }
    case VK_MAP: {
        std::vector<std::pair<std::string, std::string>> members;
        for (uint64_t i = 0; i < v.map.count; i++)
            members.push_back(
                {v.map.entries[i].key, expected_reading(v.map.entries[i].value, style)});
        return map_reading(members);
    }
    // The remaining kinds are expected to read back as the value itself, an int flagged VF_HEX
    // among them.
    default:
        return jsontest::canon(v);
    }
}

// Quotes, a tab and UTF-8 make the printer escape or pass on special bytes in labels. printable()
// gives the count as a literal 3, which has to follow this array.
const char *const printed_labels[] = {"idle", "a \"quoted\"\tlabel", "\xc3\xa9t\xc3\xa9"};

// Random values of every kind the printer knows, objects among them.
value_t printable(generator &gen, int depth, obj_node_t *node)
{
    // Cases 11 to 13 build containers and can't be drawn at depth 0, which ends the recursion.
    // With the depth of 4 used below, the values stay far from the reader's nesting limit. Cases 8
    // to 10 fall to the default.
    switch (gen.below(depth > 0 ? 14 : 11)) {
    case 0: {
        value_t v = val_uint(8, gen.rng());
        v.flags = VF_HEX;
        return v;
    }
    case 1:
        return val_uint(4, gen.below(UINT32_MAX));
    case 2:
        return val_float(gen.below(2) ? NAN : -INFINITY);
    case 3: {
        std::string raw = gen.text(10);
        return val_bytes(raw.data(), raw.size());
    }
    case 4:
        // Gives indexes from -1 to 3 for three labels, so both ends fall outside the table.
        return val_enum(static_cast<int32_t>(gen.below(5)) - 1, printed_labels, 3);
    case 5:
        // The "%s" keeps percent signs in the random text from being taken as format directives.
        return val_error("%s", gen.below(4) ? gen.text(10).c_str() : "");
    case 6:
        return val_object(node);
    case 7: {
        value_t v = val_int(static_cast<int64_t>(gen.rng()));
        v.flags = VF_HEX;  // JSON keeps the number
        v.width = 2;
        return v;
    }
    case 11:
    case 12: {
        // The same three variables must go into each append, which updates them as the list grows.
        // An empty list stays at a null pointer with count 0.
        value_t *items = nullptr;
        size_t count = 0, cap = 0;
        for (size_t n = gen.below(5); n; n--)
            value_list_append(&items, &count, &cap, printable(gen, depth - 1, node));
        return val_list(items, count);
    }
    case 13: {
        value_map_builder_t *b = value_map_builder_new();
        // i runs from at most 4 down to 1, so each key ends in a different digit. Equal keys would
        // make the reader refuse the printed text.
        for (size_t i = gen.below(5); i; i--)
            value_map_builder_put(b, (gen.text(5) + std::to_string(i)).c_str(),
                                  printable(gen, depth - 1, node));
        return value_map_builder_finish(b);
    }
    default:
        return gen.scalar();
    }
}

TEST(JsonOracle, PrintedJsonReadsBackAsThePrintedData)
{
    if (access(python, X_OK) != 0)
        GTEST_SKIP() << python << " is not installed";
    static const obj_class_t probe_class = {.name = "probe"};
    obj_node_t *top = obj_new_child(emu(), &probe_class, nullptr, "bench", nullptr, 0);
    obj_node_t *node = obj_new(&probe_class, nullptr, "unit");
    ASSERT_TRUE(top && node);
    obj_link(node, top, nullptr, -1, "slot-1");  // path bench["slot-1"]

    generator gen(4242);
    std::vector<std::string> texts, expected;
    for (int i = 0; i < 400; i++) {
        value_t v = printable(gen, 4, node);
        // Both vectors grow together, so text and expectation share an index. Both must be built
        // before value_free, as they are read from v.
        for (int style : {VALUE_STYLE_JSON, VALUE_STYLE_JSON_TYPED}) {
            texts.push_back(jsontest::render(v, style));
            expected.push_back(expected_reading(v, style));
        }
        value_free(&v);
    }
    std::vector<std::string> answers = ask_python(texts);
    ASSERT_EQ(answers.size(), texts.size()) << "the oracle did not run";
    for (size_t i = 0; i < texts.size(); i++) {
        // Both readers are held to the same expectation: if both miss it, the printer or
        // expected_reading is the likely cause; if one does, that reader is.
        EXPECT_EQ(answers[i], "ok " + expected[i]) << "python reading " << texts[i];
        EXPECT_EQ(jsontest::parse_canon(texts[i].c_str()), expected[i]) << "reading " << texts[i];
    }
    // Values of kind VK_OBJECT refer to node, so it has to live until the last one is printed. It
    // is freed before the tree it was linked into.
    obj_free(node);
    obj_free_tree(top);
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The shared library offers the host its entry points by name and nothing
// else: every defined dynamic symbol is one of the kv_ entries.
TEST(Exports, SharedLibraryExportsOnlyTheEntryPoints)
{
    std::string cmd = std::string("nm -D --defined-only '") + TQ_PLUGIN_LIBRARY + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string others;
    int entries = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        std::string name = s.substr(s.rfind(' ') + 1);
        name.erase(name.find_last_not_of("\n") + 1);
        if (name.rfind("kv_tovalune_", 0) == 0)
            entries++;
        else
            others += name + "\n";
    }
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(entries, 7);
    EXPECT_EQ(others, "");
}

}  // namespace

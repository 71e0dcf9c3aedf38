// The main of every test program: gtest's, with the engine's storage cache
// folder made private to this run. Left to its default the folder is one
// fixed name under /tmp shared by every user, and once another user's run
// made it, every disk this user's tests mount would be refused. Tests that
// look at the default change TQ_STORAGE_CACHE for themselves only
// (tqtest::SavedEnv).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/test_support.h"

int main(int argc, char **argv)
{
    // A death test's child run again from the start keeps its parent's
    // folder, which the parent removes.
    bool child = false;
    for (int i = 1; i < argc; i++)
        child = child || std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0;
    std::unique_ptr<tqtest::TempDir> cache;
    if (!child) {
        cache = std::make_unique<tqtest::TempDir>();
        if (cache->path().empty() || setenv("TQ_STORAGE_CACHE", cache->path().c_str(), 1) != 0) {
            std::fprintf(stderr, "cannot make a private storage cache folder for the tests\n");
            return 1;
        }
    }
    // The ledgers of the temporaries a copy or a save makes are kept in a
    // folder of the test run's own, never in the user's data folder.
    tqtest::use_own_ledger_folder();
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    tqtest::ledger_folders_remove();
    return status;
}

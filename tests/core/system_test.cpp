/*
 * Checks the build date's length before indexing the separators of its Mmm dd yyyy hh:mm:ss
 * layout.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/system.h"

TEST(SystemBuildDate, IsTwentyCharactersOfDateAndTime)
{
    const char *d = system_build_date();
    ASSERT_EQ(std::strlen(d), 20u);
    EXPECT_EQ(d[3], ' ');
    EXPECT_EQ(d[6], ' ');
    EXPECT_EQ(d[11], ' ');
    EXPECT_EQ(d[14], ':');
    EXPECT_EQ(d[17], ':');
}

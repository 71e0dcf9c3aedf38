// The SCC's channel objects as a user drives them from shell lines: a
// terminal's input in, the guest's output drained, the port's file set.

#include <gtest/gtest.h>

#include <string>

#include "core/peripherals/serial/scc.h"
#include "shell_probe.h"
#include "support/test_support.h"

namespace {

class SccShell : public shelltest::Fixture {
protected:
    scc_t *scc = nullptr;
    void SetUp() override
    {
        Fixture::SetUp();
        scc = scc_init(nullptr, nullptr, nullptr, nullptr,
                       nullptr);  // no scheduler: input lands at once
        ASSERT_NE(scc, nullptr);
        scc_set_clocks(scc, 3672000, 3672000);
    }
    void TearDown() override { scc_free(scc); }
};

TEST_F(SccShell, TerminalInOutputDrainedAndFileSet)
{
    EXPECT_EQ(line("machine.scc.b.receive \"ok\""), "2\n");
    EXPECT_EQ(line("machine.scc.b.rx_pending"), "2\n");
    EXPECT_EQ(scc_read(scc, 4), 'o');
    EXPECT_EQ(line("machine.scc.b.rx_pending"), "1\n");
    EXPECT_EQ(line("machine.scc.b.receive"), "ERR:receive: expected one argument");

    scc_write(scc, 0, 4);  // WR4: asynchronous
    scc_write(scc, 0, 0x44);
    for (char c : std::string("hi\\\x07"))
        scc_write(scc, 4, (uint8_t)c);
    EXPECT_EQ(line("machine.scc.b.sent_pending"), "4\n");
    EXPECT_EQ(line("machine.scc.b.sent"), "hi\\\\\\x07\n");
    EXPECT_EQ(line("machine.scc.b.sent_pending"), "0\n");

    tqtest::TempDir dir;
    std::string path = dir.file("modem.out");
    EXPECT_EQ(line("machine.scc.a.output = \"" + path + "\""), "");
    EXPECT_EQ(line("machine.scc.a.output"), path + "\n");
    // nil closes the file; a bare word would be a file name.
    EXPECT_EQ(line("machine.scc.a.output = nil"), "");
    EXPECT_EQ(scc->port[SCC_CHANNEL_A].output_path, nullptr);
    EXPECT_EQ(line("machine.scc.pclk_hz"), "3672000\n");
    EXPECT_EQ(line("machine.scc.loopback = true"), "");
    EXPECT_EQ(line("machine.scc.loopback"), "true\n");
}

}  // namespace

// Trap names of line-A words: the table, the flag bits, and the "_%04X"
// form of a word without a name.
#include <gtest/gtest.h>

#include <string>

#include "core/shell/debug_atrap.h"

namespace {

TEST(DebugAtrap, NamesWordsAndTheirFlagVariants)
{
    struct {
        uint16_t word;
        const char *name;
    } cases[] = {
        {0xA000, "_Open"},
        {0xA002, "_Read"},
        {0xA202, "_PBReadImmed"},  // a flag variant with its own row keeps it
        {0xA402, "_PBReadAsync"},
        {0xA9A0, "_GetResource"},
        {0xADA0, "_GetResource"},  // Toolbox auto-pop bit cleared
        {0xABFF, "_DebugStr"},
        {0xA11E, "_NewPtr"},
        {0xA31E, "_NewPtrClear"},  // clear, sys and both each have a row
        {0xA51E, "_NewPtrSys"},
        {0xA71E, "_NewPtrSysClear"},
        {0xA239, "_ReadDateTime"},  // OS flag bit 9 cleared
        {0xA3AD, "_NewGestalt"},
        {0xA5AD, "_ReplaceGestalt"},
        {0xA600, "_PBHOpenAsync"},
        {0xA800, "_SoundDispatch"},
        {0xA86E, "_InitGraf"},
        {0xAA00, "_OpenCPort"},
        {0xAE00, "_OpenCPort"},   // auto-pop variant of a Color QuickDraw trap
        {0xA12F, "_PPostEvent"},  // bit 8 is no flag the lookup clears
        {0xA32F, "_PPostEvent"},  // ... but bit 9 on top of it is
        {0xA097, "_FPPriv"},
        {0xA0EC, "_DispatchHelper"},
        {0xAADB, "_CursorDeviceDispatch"},
        {0xAAF2, "_ControlStripDispatch"},
        {0xA01E, "_A01E"},  // no row, and no flag bits to clear
        {0xA857, "_A857"},  // a Toolbox word without a name
    };
    char buf[8];
    for (const auto &c : cases)
        EXPECT_STREQ(debug_atrap_name(c.word, buf, sizeof buf), c.name) << std::hex << c.word;
}

TEST(DebugAtrap, UnnamedWordsAreFormattedIntoTheBuffer)
{
    // Words outside $A000-$ABFF never have a name, even with flag bits cleared.
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(debug_atrap_name(0xFFFF, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "_FFFF");
    EXPECT_STREQ(debug_atrap_name(0x4E71, buf, 3), "_4");
    EXPECT_STREQ(debug_atrap_name(0x4E71, nullptr, 8), "_????");
    EXPECT_STREQ(debug_atrap_name(0x4E71, buf, 0), "_????");
}

}  // namespace

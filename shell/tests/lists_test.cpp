// Unit tests of the list operations of the debugger engine.
#include <gtest/gtest.h>

#include "alloc.h"
#include "debug_engine.h"

#include <tcl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

// Each test gets a fresh debug_engine; names() renders breakpoints as name:line in list order, so
// the expectations check order as well as content.
class Lists : public testing::Test
{
protected:
    void SetUp() override { Tcl_FindExecutable(nullptr); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        // This uses name, the spelling as received, not normalised_name.
        for (const breakpoint &b : engine.breakpoints())
            out.push_back(b.name + ":" + std::to_string(b.line));
        return out;
    }
    std::vector<std::string> watches() const { return engine.watches(); }
    bool find_breakpoint(const char *file, int line) const
    {
        return engine.has_breakpoint(file, line);
    }

    debug_engine engine;
};

TEST_F(Lists, ToggleTwiceRemovesAgain)
{
    engine.toggle_breakpoint("/p/m.tcl", 3);
    EXPECT_EQ(names(), (std::vector<std::string>{"/p/m.tcl:3"}));
    engine.toggle_breakpoint("/p/m.tcl", 3);
    EXPECT_TRUE(names().empty());
    EXPECT_FALSE(engine.has_breakpoint_file("/p/m.tcl"));
}

TEST_F(Lists, ToggleComparesNamesAsReceived)
{
    engine.toggle_breakpoint("/p/m.tcl", 3);
    // Toggle matches on the received name, so this spelling adds a second entry even though both
    // normalise alike, as the next check shows.
    engine.toggle_breakpoint("/p/./m.tcl", 3); // another spelling: a second breakpoint
    EXPECT_EQ(names(), (std::vector<std::string>{"/p/m.tcl:3", "/p/./m.tcl:3"}));
    EXPECT_EQ(engine.breakpoints().front().normalised_name,
              engine.breakpoints().back().normalised_name);
    engine.toggle_breakpoint("/p/m.tcl", 4); // another line: added
    // The list is [/p/m.tcl:3, /p/./m.tcl:3, /p/m.tcl:4]; toggling removes the first entry and
    // keeps the order of the rest.
    engine.toggle_breakpoint("/p/m.tcl", 3); // removes the first one
    EXPECT_EQ(names(), (std::vector<std::string>{"/p/./m.tcl:3", "/p/m.tcl:4"}));
}

TEST_F(Lists, ToggleRemovesOnlyTheFirstDuplicate)
{
    engine.add_breakpoint("/a.tcl", 1);
    engine.add_breakpoint("/b.tcl", 2);
    engine.add_breakpoint("/a.tcl", 1);
    // From [a:1, b:2, a:1], only the first a:1 goes, leaving [b:2, a:1]; the next toggle removes
    // the last entry, so c:9 must land right after b:2.
    engine.toggle_breakpoint("/a.tcl", 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"/b.tcl:2", "/a.tcl:1"}));
    engine.toggle_breakpoint("/a.tcl", 1);
    engine.toggle_breakpoint("/c.tcl", 9); // the tail pointer stays right
    EXPECT_EQ(names(), (std::vector<std::string>{"/b.tcl:2", "/c.tcl:9"}));
}

TEST_F(Lists, FindBreakpointUsesNormalisedNames)
{
    // has_breakpoint compares the query with the stored normalised name, so /p/m.tcl matches while
    // the unnormalised spelling does not.
    engine.add_breakpoint("/p/x/../m.tcl", 5);
    EXPECT_TRUE(find_breakpoint("/p/m.tcl", 5));
    EXPECT_FALSE(find_breakpoint("/p/m.tcl", 6));
    EXPECT_FALSE(find_breakpoint("/p/x/../m.tcl", 5));
    EXPECT_TRUE(engine.has_breakpoint_file("/p/m.tcl"));
}

TEST_F(Lists, ClearBreakpoints)
{
    engine.add_breakpoint("/a.tcl", 1);
    engine.add_breakpoint("/b.tcl", 2);
    engine.clear_breakpoints();
    EXPECT_TRUE(names().empty());
    // After a clear, adding starts again from an empty list.
    engine.add_breakpoint("/c.tcl", 3);
    EXPECT_EQ(names(), (std::vector<std::string>{"/c.tcl:3"}));
}

TEST_F(Lists, Watches)
{
    engine.add_watch("a");
    engine.add_watch("b");
    // Watches keep duplicates; remove_watch drops only the first match, and a missing name changes
    // nothing.
    engine.add_watch("a");
    engine.remove_watch("a");
    EXPECT_EQ(watches(), (std::vector<std::string>{"b", "a"}));
    engine.remove_watch("missing");
    EXPECT_EQ(watches(), (std::vector<std::string>{"b", "a"}));
    engine.remove_watch("a");
    engine.remove_watch("b");
    EXPECT_TRUE(watches().empty());
    engine.add_watch("c");
    EXPECT_EQ(watches(), (std::vector<std::string>{"c"}));
}

TEST_F(Lists, Sources)
{
    engine.add_source("/a.tcl");
    engine.add_source("/b.tcl");
    EXPECT_TRUE(engine.is_source("/b.tcl"));
    // Source names are compared case-sensitively.
    EXPECT_FALSE(engine.is_source("/B.tcl"));
    EXPECT_EQ(engine.sources().size(), 2u);
}

#if defined(__SANITIZE_ADDRESS__)
// LUMO_ASAN is set for either the GCC macro or Clang's __has_feature test.
#define LUMO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO_ASAN 1
#endif
#endif

TEST(AllocDeathTest, OutOfMemoryExitsWithOne)
{
#ifdef LUMO_ASAN
    GTEST_SKIP() << "AddressSanitizer refuses the huge allocation itself";
#endif
    // Half of SIZE_MAX cannot be allocated, so shell_alloc must end the process with status 1 and
    // write the byte count to stderr.
    EXPECT_EXIT(shell_alloc(static_cast<size_t>(-1) / 2), testing::ExitedWithCode(1),
                "\nout of memory allocating [0-9]+ bytes\n");
}

} // namespace

// Unit tests of the list operations of the debugger.
#include <gtest/gtest.h>

#include "alloc.h"
#include "lists.h"

#include <tcl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

class Lists : public testing::Test
{
protected:
    void SetUp() override
    {
        Tcl_FindExecutable(nullptr);
        clear_all_lists();
    }
    void TearDown() override { clear_all_lists(); }
    static std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (breakpoint_record *b = breakpoint_list.first; b; b = b->next)
            out.push_back(std::string(b->name) + ":" + std::to_string(b->line));
        return out;
    }
    static std::vector<std::string> watches()
    {
        std::vector<std::string> out;
        for (string_record *r = watch_list.first; r; r = r->next)
            out.push_back(r->text);
        return out;
    }
};

TEST_F(Lists, ToggleTwiceRemovesAgain)
{
    toggle_breakpoint("/p/m.tcl", 3);
    EXPECT_EQ(names(), (std::vector<std::string>{"/p/m.tcl:3"}));
    toggle_breakpoint("/p/m.tcl", 3);
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(breakpoint_list.first, nullptr);
    EXPECT_EQ(breakpoint_list.last, nullptr);
    EXPECT_EQ(breakpoint_list.count, 0);
}

TEST_F(Lists, ToggleComparesNamesAsReceived)
{
    toggle_breakpoint("/p/m.tcl", 3);
    toggle_breakpoint("/p/./m.tcl", 3); // another spelling: a second breakpoint
    EXPECT_EQ(names(), (std::vector<std::string>{"/p/m.tcl:3", "/p/./m.tcl:3"}));
    EXPECT_STREQ(breakpoint_list.first->normalised_name, breakpoint_list.last->normalised_name);
    toggle_breakpoint("/p/m.tcl", 4); // another line: added
    toggle_breakpoint("/p/m.tcl", 3); // removes the first one
    EXPECT_EQ(names(), (std::vector<std::string>{"/p/./m.tcl:3", "/p/m.tcl:4"}));
}

TEST_F(Lists, ToggleRemovesOnlyTheFirstDuplicate)
{
    add_breakpoint("/a.tcl", 1);
    add_breakpoint("/b.tcl", 2);
    add_breakpoint("/a.tcl", 1);
    toggle_breakpoint("/a.tcl", 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"/b.tcl:2", "/a.tcl:1"}));
    toggle_breakpoint("/a.tcl", 1);
    toggle_breakpoint("/c.tcl", 9); // the tail pointer stays right
    EXPECT_EQ(names(), (std::vector<std::string>{"/b.tcl:2", "/c.tcl:9"}));
}

TEST_F(Lists, FindBreakpointUsesNormalisedNames)
{
    add_breakpoint("/p/x/../m.tcl", 5);
    EXPECT_NE(find_breakpoint("/p/m.tcl", 5), nullptr);
    EXPECT_EQ(find_breakpoint("/p/m.tcl", 6), nullptr);
    EXPECT_EQ(find_breakpoint("/p/x/../m.tcl", 5), nullptr);
}

TEST_F(Lists, ClearBreakpoints)
{
    add_breakpoint("/a.tcl", 1);
    add_breakpoint("/b.tcl", 2);
    clear_breakpoints();
    EXPECT_TRUE(names().empty());
    add_breakpoint("/c.tcl", 3);
    EXPECT_EQ(names(), (std::vector<std::string>{"/c.tcl:3"}));
}

TEST_F(Lists, Watches)
{
    add_watch("a");
    add_watch("b");
    add_watch("a");
    remove_watch("a");
    EXPECT_EQ(watches(), (std::vector<std::string>{"b", "a"}));
    remove_watch("missing");
    EXPECT_EQ(watches(), (std::vector<std::string>{"b", "a"}));
    remove_watch("a");
    remove_watch("b");
    EXPECT_TRUE(watches().empty());
    EXPECT_EQ(watch_list.last, nullptr);
    add_watch("c");
    EXPECT_EQ(watches(), (std::vector<std::string>{"c"}));
}

TEST_F(Lists, Sources)
{
    add_source("/a.tcl");
    add_source("/b.tcl");
    EXPECT_TRUE(string_list_contains(&source_list, "/b.tcl"));
    EXPECT_FALSE(string_list_contains(&source_list, "/B.tcl"));
    EXPECT_EQ(source_list.count, 2);
}

#if defined(__SANITIZE_ADDRESS__)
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
    EXPECT_EXIT(shell_alloc(static_cast<size_t>(-1) / 2), testing::ExitedWithCode(1),
                "\nout of memory allocating [0-9]+ bytes\n");
}

} // namespace

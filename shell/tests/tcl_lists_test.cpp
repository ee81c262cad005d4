// The Tcl list helpers that the shell and the IDE side share: each end must
// read exactly the words the other wrote, whatever the words hold.
#include <gtest/gtest.h>

#include "tcl_words.h"

#include <lumo/tcl_lists.h>

#include <string>
#include <vector>

namespace
{

class TclLists : public testing::Test
{
protected:
    void SetUp() override { lumo_ide::init_tcl(); }
};

TEST_F(TclLists, WordsComeBackAsWritten)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"plain", "two words", ""},
        {"{", "}", "a{b", "{unbalanced", "x}y"},
        {"back\\slash", "trailing\\", "\\{"},
        {"$var", "[cmd arg]", "\"quoted\"", "#not a comment", ";"},
        {"line\nbreak", "tab\there", " lead", "trail "},
        {"caf\xC3\xA9", "\xE2\x82\xAC"},
    };
    for (const std::vector<std::string> &words : cases) {
        std::string text = lumo::list_text(words);
        std::vector<std::string> back;
        EXPECT_TRUE(lumo::list_words(text, back)) << text;
        EXPECT_EQ(back, words) << text;
        // The IDE side's names are the same quoting and parser.
        EXPECT_EQ(lumo_ide::list_of(words), text);
        back.clear();
        EXPECT_TRUE(lumo_ide::split_list(text, back)) << text;
        EXPECT_EQ(back, words) << text;
    }
    EXPECT_EQ(lumo::list_text({"a b", "c"}), "{a b} c");
}

TEST_F(TclLists, HandWrittenListsReadAsTclReadsThem)
{
    std::vector<std::string> words;
    ASSERT_TRUE(lumo::list_words(" a {b c}\t\"d e\" f\\ g\n{} ", words));
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b c", "d e", "f g", ""}));
}

TEST_F(TclLists, TextThatIsNoListIsRefusedAndLeavesNoWords)
{
    for (const char *text : {"{a", "a {b}c", "\"a\"b", "\"open"}) {
        std::vector<std::string> words = {"stale"};
        EXPECT_FALSE(lumo::list_words(text, words)) << text;
        EXPECT_TRUE(words.empty()) << text;
        words = {"stale"};
        EXPECT_FALSE(lumo_ide::split_list(text, words)) << text;
        EXPECT_TRUE(words.empty()) << text;
    }
}

} // namespace

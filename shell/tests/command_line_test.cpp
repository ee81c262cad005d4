// Unit tests of the command-line split and of the rebuilt command
// line that stands for GetCommandLineA.
#include <gtest/gtest.h>

#include "main.h"
#include "platform.h"

#include <tcl.h>

#include <string>
#include <vector>

namespace
{

// Calls split_command_line_text, copies its count words into a vector, checks that a null pointer
// follows the last word as in an argv vector, then frees the result with one Tcl_Free.
std::vector<std::string> split(const std::string &line)
{
    int count = -1;
    char **words = split_command_line_text(line.c_str(), &count);
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i)
        result.push_back(words[i]);
    EXPECT_EQ(words[count], nullptr);
    // One free releases both the pointer vector and the word texts, because they share a single
    // block, as OneBlockInTclAllocator checks.
    Tcl_Free(reinterpret_cast<char *>(words));
    return result;
}

using Words = std::vector<std::string>;

// One input line and the exact words that splitting it must yield, in order; an empty vector means
// no words at all.
struct SplitCase {
    const char *line;
    Words words;
};

// The expected words follow the four rules of the split.
const SplitCase split_table[] = {
    {"", {}},
    {" \t  ", {}},
    {"a b c", {"a", "b", "c"}},
    {"  a\t\tb  ", {"a", "b"}},
    {"prog\tscript", {"prog", "script"}},
    {"\"a b\" c", {"a b", "c"}},
    {"\"a\tb\"", {"a\tb"}},
    {"a\"b c\"d", {"ab cd"}},
    {"\"\"", {""}},
    {"a \"\" b", {"a", "", "b"}},
    {"a \"\"", {"a", ""}},
    {"a\"\"b", {"ab"}},             // outside quotes: on, then off
    {"\"a\"\"b\"", {"a\"b"}},       // doubled quote inside quotes
    {"\"a\"\"\"\"b\"", {"a\"\"b"}}, // two doubled quotes
    {"\"a\"\" b\"", {"a\" b"}},     // quoting stays on after ""
    {"\"a\"\"\"", {"a\""}},
    {"\"unterminated quote", {"unterminated quote"}},
    {"a\\b", {"a\\b"}}, // backslashes copied as they are
    {"a\\\\b", {"a\\\\b"}},
    {"a\\", {"a\\"}},
    {"a\\\\ b", {"a\\\\", "b"}},
    {"a\\\"b", {"a\"b"}},             // 1 backslash: literal quote
    {"a\\\\\"b c\"", {"a\\b c"}},     // 2: one backslash, quote toggles
    {"a\\\\\\\"b", {"a\\\"b"}},       // 3: one backslash and a literal quote
    {"\\\\\\\\\"x y\"", {"\\\\x y"}}, // 4: two backslashes, quote toggles
    {"\\\\\\\\\\\"", {"\\\\\""}},     // 5: two backslashes and a quote
    {"\"c:\\dir\\\\\" x", {"c:\\dir\\", "x"}},
    {"\"a \\\" b\"", {"a \" b"}}, // escaped quote inside quotes
    {"\"\\\\\"", {"\\"}},
    {"x\ny", {"x\ny"}}, // only blanks and tabs separate
};

TEST(SplitCommandLine, Table)
{
    for (const SplitCase &c : split_table) {
        // The trace labels each failure with the line that produced it, since the loop alone would
        // not show which table row failed.
        SCOPED_TRACE(std::string("line: ") + c.line);
        EXPECT_EQ(split(c.line), c.words);
    }
}

TEST(SplitCommandLine, OneBlockInTclAllocator)
{
    int count = 0;
    char **words = split_command_line_text("one \"two three\" four", &count);
    ASSERT_EQ(count, 3);
    // The texts lie in the same block, right after the pointer vector.
    char *block_start = reinterpret_cast<char *>(words);
    // Three words need four pointers, the three words plus the terminating null, so the first text
    // starts 4 * sizeof(char *) bytes into the block.
    char *texts = block_start + 4 * sizeof(char *);
    EXPECT_EQ(words[0], texts);
    EXPECT_STREQ(words[1], "two three");
    EXPECT_EQ(words[3], nullptr);
    Tcl_Free(block_start);
}

// Words with blanks, tabs, quotes, backslash runs, a newline, braces, dollar signs and an empty
// word, each of which join_command_line must quote or escape so that the split returns it
// unchanged.
const Words awkward_words = {
    "",          " ",         "a b",       "\t",
    "\"",        "\"\"",      "\\",        "\\\\",
    "a\\",       "a\\\\ b\\", "\\\"",      "c:\\dir\\",
    "x\"y\\\"z", "tab\tin",   "new\nline", "\xc3\xbc\xc3\xa9",
    "{braces}",  "$v [cmd]",  "\\\\\\\"",  "\" \"",
    "a\"\"b",    "  lead",    "trail  ",   "-",
};

TEST(SplitCommandLine, RoundTripOfAwkwardWords)
{
    for (const std::string &w : awkward_words) {
        SCOPED_TRACE("word: [" + w + "]");
        // The word sits between two plain words, so quoting that spills into or merges with a
        // neighbour shows up as a wrong count.
        std::vector<char *> argv = {const_cast<char *>("prog"), const_cast<char *>(w.c_str()),
                                    const_cast<char *>("end")};
        char *line = join_command_line(3, argv.data());
        EXPECT_EQ(split(line), (Words{"prog", w, "end"})) << "line: " << line;
        // The joined line is released with free, unlike the split result, which goes back to the
        // Tcl allocator.
        free(line);
    }
    // All the words in one line, so awkward neighbours, such as a word ending in a backslash next
    // to a quoted word, must still come apart.
    std::vector<char *> argv;
    for (const std::string &w : awkward_words)
        argv.push_back(const_cast<char *>(w.c_str()));
    char *line = join_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(split(line), awkward_words) << "line: " << line;
    free(line);
}

TEST(SplitCommandLine, EmptyWordsAreQuoted)
{
    std::vector<char *> argv = {const_cast<char *>("lumocon"), const_cast<char *>("s.tcl"),
                                const_cast<char *>(""), const_cast<char *>("0")};
    char *line = join_command_line(4, argv.data());
    // The empty word must appear as a quoted pair in the joined line; otherwise the split would
    // drop it and shift the words that follow.
    EXPECT_STREQ(line, "lumocon s.tcl \"\" 0");
    free(line);
}

TEST(SplitCommandLine, ProcessCommandLine)
{
    std::vector<char *> argv = {const_cast<char *>("/bin/x"), const_cast<char *>("y z")};
    // The stored arguments are rebuilt into the process command line with the same quoting, which
    // split_command_line then splits back into two words.
    platform_set_arguments(2, argv.data());
    EXPECT_STREQ(platform_command_line(), "/bin/x \"y z\"");
    int count = 0;
    char **words = split_command_line(&count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(words[1], "y z");
    Tcl_Free(reinterpret_cast<char *>(words));
}

TEST(Platform, ExeDirectoryEndsWithSlash)
{
    char directory[EXE_DIRECTORY_SIZE];
    exe_directory(directory);
    std::string d = directory;
    // The directory must be a non-empty absolute path ending in a slash.
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.front(), '/');
    EXPECT_EQ(d.back(), '/');
}

TEST(Platform, MessageBoxGoesToStderr)
{
    testing::internal::CaptureStderr();
    message_box("Error", "Invalid message socket number!");
    message_box("Lumo Error", "two\nlines\n");
    // Each call writes the title, a colon and the text; a newline is added only when the text
    // lacks one, so the second text ends with a single newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Invalid message socket number!\nLumo Error: two\nlines\n");
}

// The Tcl requirement accepts every 8.6.x and nothing of another series.
TEST(StartUp, TclRequirementAcceptsAny86)
{
    // Initialises the Tcl library before an interpreter is created.
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *interp = Tcl_CreateInterp();
    // Evaluates package vsatisfies against LUMO_TCL_REQUIREMENT, requires the evaluation to
    // succeed, and reports whether the result is 1.
    auto satisfies = [&](const char *version) {
        std::string script =
            std::string("package vsatisfies ") + version + " " + LUMO_TCL_REQUIREMENT;
        EXPECT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK);
        return std::string(Tcl_GetStringResult(interp)) == "1";
    };
    EXPECT_TRUE(satisfies("8.6"));
    EXPECT_TRUE(satisfies("8.6.0"));
    EXPECT_TRUE(satisfies("8.6.13"));
    EXPECT_TRUE(satisfies("8.6.99"));
    EXPECT_FALSE(satisfies("8.5.19"));
    // A beta release such as 8.6b2 sorts before 8.6.0, so the requirement rejects it.
    EXPECT_FALSE(satisfies("8.6b2"));
    EXPECT_FALSE(satisfies("8.7a5"));
    EXPECT_FALSE(satisfies("8.7"));
    EXPECT_FALSE(satisfies("9.0"));
    // The requirement is passed as a Tcl object whose reference is held across the call; the call
    // then checks that the linked Tcl itself meets it.
    Tcl_Obj *requirement = Tcl_NewStringObj(LUMO_TCL_REQUIREMENT, -1);
    Tcl_IncrRefCount(requirement);
    EXPECT_EQ(Tcl_PkgRequireProc(interp, "Tcl", 1, &requirement, nullptr), TCL_OK);
    Tcl_DecrRefCount(requirement);
    Tcl_DeleteInterp(interp);
}

} // namespace

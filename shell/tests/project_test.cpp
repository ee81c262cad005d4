// Unit tests that call load_project_file directly.
#include <gtest/gtest.h>

#include "debug_engine.h"
#include "peer.h"
#include "project.h"

#include <tcl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

// Each test gets a fresh debug_engine, a temporary directory for its project files and the current
// directory at start, which normal() uses to build expected names; TearDown deletes whatever is
// listed in files_.
class ProjectFile : public testing::Test
{
protected:
    void SetUp() override
    {
        // Initialises Tcl's library state before the loader creates the interpreter it normalises
        // names with.
        Tcl_FindExecutable(nullptr);
        // mkdtemp rewrites the six X's in place, so the pattern must be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/lumo-project-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Captured once; normal() assumes the current directory does not change during the test.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
    }
    void TearDown() override
    {
        for (const std::string &f : files_)
            unlink(f.c_str());
        // rmdir only removes an empty directory, so every file a test creates must be listed in
        // files_ or removed by the test itself.
        rmdir(dir_.c_str());
    }
    std::string write(const std::string &text)
    {
        // Names come from the count of listed files, p0.xml, p1.xml and so on, so several writes
        // in one test never collide.
        std::string path = dir_ + "/p" + std::to_string(files_.size()) + ".xml";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        files_.push_back(path);
        return path;
    }
    // Relative names are normalised against the current directory.
    std::string normal(const std::string &name) const
    {
        // A name not starting with '/' is expected under the current directory; "C:/p/m.tcl" is
        // therefore expected as cwd + "/C:/p/m.tcl".
        return name[0] == '/' ? name : cwd_ + "/" + name;
    }
    // Copies the engine's list into a std::vector<std::string> so EXPECT_EQ can compare it with a
    // braced vector.
    static std::vector<std::string> texts(const std::vector<std::string> &list) { return list; }
    // A breakpoint reduced to the three fields the tests check, with == so whole vectors compare
    // in EXPECT_EQ.
    struct Bp {
        std::string name, normalised;
        int line;
        bool operator==(const Bp &o) const
        {
            return name == o.name && normalised == o.normalised && line == o.line;
        }
    };
    std::vector<Bp> breakpoints() const
    {
        std::vector<Bp> out;
        // Kept in the engine's order, so comparisons also check the order in which breakpoints
        // were added.
        for (const breakpoint &b : engine.breakpoints())
            out.push_back({b.name, b.normalised_name, b.line});
        return out;
    }
    // Shadows the global function and always passes this fixture's engine; nonzero means success
    // and 0 failure.
    int load_project_file(const char *path) { return ::load_project_file(engine, path); }

    debug_engine engine;

    std::string dir_, cwd_;
    std::vector<std::string> files_;
};

TEST_F(ProjectFile, SourcesSkipEmptyPieces)
{
    // "a.tcl;;b.tcl;" splits into "a.tcl", "", "b.tcl", ""; the empty pieces are dropped, leaving
    // two normalised names.
    ASSERT_NE(load_project_file(write("<P><SOURCES value=\"a.tcl;;b.tcl;\"/></P>").c_str()), 0);
    EXPECT_EQ(texts(engine.sources()),
              (std::vector<std::string>{normal("a.tcl"), normal("b.tcl")}));
    EXPECT_EQ(static_cast<int>(engine.sources().size()), 2);
}

TEST_F(ProjectFile, LeadingSeparatorsAndUntrimmedPieces)
{
    // The leading ";;" adds nothing, and pieces are not trimmed: " x " keeps both spaces. Watch
    // names are not normalised.
    ASSERT_NE(load_project_file(write("<P><WATCHVARIABLE value=\";; x ;y\"/></P>").c_str()), 0);
    EXPECT_EQ(texts(engine.watches()), (std::vector<std::string>{" x ", "y"}));
}

TEST_F(ProjectFile, SourcesAreNormalised)
{
    // "." and ".." are resolved: /x/./y/../m.tcl becomes /x/m.tcl.
    ASSERT_NE(load_project_file(write("<P><SOURCES value=\"/x/./y/../m.tcl\"/></P>").c_str()), 0);
    EXPECT_EQ(texts(engine.sources()), (std::vector<std::string>{"/x/m.tcl"}));
}

TEST_F(ProjectFile, BreakpointPairs)
{
    // Pieces alternate between name and line; the same file twice gives two breakpoints, both
    // kept.
    ASSERT_NE(load_project_file(
                  write("<P><BREAKPOINTS value=\"C:/p/m.tcl,12;C:/p/m.tcl,30\"/></P>").c_str()),
              0);
    EXPECT_EQ(breakpoints(), (std::vector<Bp>{{"C:/p/m.tcl", normal("C:/p/m.tcl"), 12},
                                              {"C:/p/m.tcl", normal("C:/p/m.tcl"), 30}}));
}

TEST_F(ProjectFile, BothSeparatorsAlike)
{
    // ',' and ';' both separate pieces, so the value pairs as (m.tcl, 12) and (u.tcl, 40).
    ASSERT_NE(load_project_file(
                  write("<P><BREAKPOINTS value=\"C:/p/m.tcl,12,C:/p/u.tcl;40\"/></P>").c_str()),
              0);
    EXPECT_EQ(breakpoints(), (std::vector<Bp>{{"C:/p/m.tcl", normal("C:/p/m.tcl"), 12},
                                              {"C:/p/u.tcl", normal("C:/p/u.tcl"), 40}}));
}

TEST_F(ProjectFile, OddLastPieceIgnored)
{
    // A trailing name with no line is dropped, and pairing does not carry across elements:
    // "/b.tcl" is not matched with "/only.tcl".
    ASSERT_NE(load_project_file(write("<P><BREAKPOINTS value=\"/a.tcl,3;/b.tcl\"/>"
                                      "<BREAKPOINTS value=\"/only.tcl\"/></P>")
                                    .c_str()),
              0);
    EXPECT_EQ(breakpoints(), (std::vector<Bp>{{"/a.tcl", "/a.tcl", 3}}));
}

TEST_F(ProjectFile, LineConvertedWithAtoi)
{
    // Lines go through atoi: "7x" gives 7, "abc" gives 0 yet still adds a breakpoint, and " 9"
    // gives 9 because leading blanks are skipped.
    ASSERT_NE(load_project_file(
                  write("<P><BREAKPOINTS value=\"/a.tcl,7x;/b.tcl,abc;/c.tcl, 9\"/></P>").c_str()),
              0);
    EXPECT_EQ(breakpoints(),
              (std::vector<Bp>{
                  {"/a.tcl", "/a.tcl", 7}, {"/b.tcl", "/b.tcl", 0}, {"/c.tcl", "/c.tcl", 9}}));
}

TEST_F(ProjectFile, SeveralElementsInDocumentOrder)
{
    // Elements count at any depth (SOURCES inside group), other attributes and element text are
    // ignored, and each kind accumulates in document order.
    std::string xml = "<?xml version=\"1.0\"?>\n"
                      "<PROJECT name=\"demo\">\n"
                      "  <WATCHVARIABLE value=\"a;b\"/>\n"
                      "  <group><SOURCES other=\"x\" value=\"/s/one.tcl\"/></group>\n"
                      "  <BREAKPOINTS value=\"/s/one.tcl,1\">text is ignored</BREAKPOINTS>\n"
                      "  <WATCHVARIABLE value=\"c\"/>\n"
                      "  <SOURCES value=\"/s/two.tcl\"/>\n"
                      "  <BREAKPOINTS value=\"/s/two.tcl,2\"/>\n"
                      "</PROJECT>\n";
    ASSERT_NE(load_project_file(write(xml).c_str()), 0);
    EXPECT_EQ(texts(engine.watches()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(texts(engine.sources()), (std::vector<std::string>{"/s/one.tcl", "/s/two.tcl"}));
    EXPECT_EQ(breakpoints(),
              (std::vector<Bp>{{"/s/one.tcl", "/s/one.tcl", 1}, {"/s/two.tcl", "/s/two.tcl", 2}}));
}

TEST_F(ProjectFile, NameListedTwiceIsKeptTwice)
{
    // Duplicates are not removed: v is watched twice.
    ASSERT_NE(
        load_project_file(
            write("<P><WATCHVARIABLE value=\"v\"/><WATCHVARIABLE value=\"w;v\"/></P>").c_str()),
        0);
    EXPECT_EQ(texts(engine.watches()), (std::vector<std::string>{"v", "w", "v"}));
}

TEST_F(ProjectFile, LowerCaseNamesIgnored)
{
    // Element and attribute names match case-sensitively, so none of these four adds anything,
    // VALUE included.
    ASSERT_NE(
        load_project_file(write("<P><sources value=\"/a.tcl\"/><Watchvariable value=\"x\"/>"
                                "<breakpoints value=\"/a.tcl,1\"/><SOURCES VALUE=\"/b.tcl\"/></P>")
                              .c_str()),
        0);
    EXPECT_EQ(static_cast<int>(engine.sources().size()), 0);
    EXPECT_EQ(static_cast<int>(engine.watches().size()), 0);
    EXPECT_EQ(static_cast<int>(engine.breakpoints().size()), 0);
}

TEST_F(ProjectFile, UnterminatedDocumentStillLoads)
{
    // The text stops inside an attribute value; the elements completed before the cut are kept and
    // the load still succeeds.
    ASSERT_NE(load_project_file(
                  write("<PROJECT>\n<SOURCES value=\"/a.tcl\"/>\n<WATCHVARIABLE value=\"x\"/>\n"
                        "<BREAKPOINTS value=\"/a.tcl,4\"/>\n<SOURCES value=\"/b.t")
                      .c_str()),
              0);
    EXPECT_EQ(texts(engine.sources()), (std::vector<std::string>{"/a.tcl"}));
    EXPECT_EQ(texts(engine.watches()), (std::vector<std::string>{"x"}));
    EXPECT_EQ(breakpoints(), (std::vector<Bp>{{"/a.tcl", "/a.tcl", 4}}));
}

TEST_F(ProjectFile, EmptyFileLoads)
{
    // An empty file is a success with all three lists empty.
    ASSERT_NE(load_project_file(write("").c_str()), 0);
    EXPECT_EQ(static_cast<int>(engine.sources().size()) +
                  static_cast<int>(engine.watches().size()) +
                  static_cast<int>(engine.breakpoints().size()),
              0);
}

TEST_F(ProjectFile, StartsFromEmptyLists)
{
    // A left-over watch does not survive the load: the lists are cleared before the file is read.
    engine.add_watch("left over");
    ASSERT_NE(load_project_file(write("<P><WATCHVARIABLE value=\"x\"/></P>").c_str()), 0);
    EXPECT_EQ(texts(engine.watches()), (std::vector<std::string>{"x"}));
}

TEST_F(ProjectFile, FailuresAndTheirMessages)
{
    // A parse error names expat's line and text; a missing file says nothing.
    struct Case {
        const char *xml; // nullptr: no such file
        const char *message;
    };
    const Case cases[] = {
        {"<PROJECT>\n<SOURCES value=\"/a.tcl\">\n</PROJECT>\n",
         "Error: Project file parse error.\nParse error at line 3 mismatched tag\n"},
        {"<P>\n\n<SOURCES value=\"a<b\"/></P>",
         "Error: Project file parse error.\nParse error at line 3 not well-formed (invalid token)\n"},
        {nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml ? c.xml : "no file");
        // The missing-file case points inside the test's own directory, so no real file can match
        // it.
        std::string path = c.xml ? write(c.xml) : dir_ + "/no-such.xml";
        // The loader reports on stderr; a missing file must fail without printing anything.
        testing::internal::CaptureStderr();
        int ok = load_project_file(path.c_str());
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

// File names are normalised as one word: braces and brackets in a name are
// characters of the name, never script (once, "a} [exec touch X] {.tcl" ran
// the exec).
TEST_F(ProjectFile, NamesAreNormalisedAsOneWord)
{
    // Created only if part of the name were run as Tcl script through exec.
    std::string marker = dir_ + "/ran";
    std::string hostile = "a} [exec touch " + marker + "] {.tcl";
    std::string xml = "<P><SOURCES value=\"" + hostile +
                      ";plain.tcl\"/>"
                      "<BREAKPOINTS value=\"b}.tcl,3;x[set y].tcl,4\"/></P>";
    ASSERT_NE(load_project_file(write(xml).c_str()), 0);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the name was run as script";
    EXPECT_EQ(texts(engine.sources()),
              (std::vector<std::string>{normal(hostile), normal("plain.tcl")}));
    // A breakpoint keeps the name as written and, separately, its normalised form.
    EXPECT_EQ(breakpoints(), (std::vector<Bp>{{"b}.tcl", normal("b}.tcl"), 3},
                                              {"x[set y].tcl", normal("x[set y].tcl"), 4}}));
    unlink(marker.c_str());
}

// Only a regular file of at most 64 MiB is read; anything else is refused
// with a box, as a parse error is, and never blocks or reads without bound.
TEST_F(ProjectFile, OnlyARegularFileOfSaneSizeIsRead)
{
    std::string fifo = dir_ + "/fifo";
    // Opening a FIFO for reading would wait for a writer, so it has to be refused from its type
    // before it is read.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    files_.push_back(fifo);
    std::string big = dir_ + "/big.xml";
    files_.push_back(big);
    {
        std::ofstream(big) << "<P/>";
        // One byte over the limit as a sparse file: the size alone must trigger the refusal, and
        // it takes no real disk space.
        ASSERT_EQ(truncate(big.c_str(), PROJECT_FILE_MAX_BYTES + 1), 0); // sparse
    }
    std::string at_limit = write("<P><SOURCES value=\"/a.tcl\"/></P>");
    struct Case {
        std::string path, message;
    };
    const std::string not_regular = "Error: Project file error.\nIt is not a regular file.\n";
    // A directory, a FIFO and a character device all get the same message; reading /dev/zero would
    // never end.
    const Case cases[] = {
        {dir_, not_regular},
        {fifo, not_regular},
        {"/dev/zero", not_regular},
        {big, "Error: Project file error.\nIt is larger than 64 MiB.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_project_file(c.path.c_str()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    testing::internal::CaptureStderr();
    // After the refused loads, a small regular file still loads silently, and its single source is
    // the only one.
    EXPECT_NE(load_project_file(at_limit.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(texts(engine.sources()), std::vector<std::string>{"/a.tcl"});
}

TEST_F(ProjectFile, NormalizeInterpKept)
{
    ASSERT_NE(load_project_file(write("<P/>").c_str()), 0);
    // The interpreter is made by the first load and must be reused by the second rather than
    // created again.
    Tcl_Interp *first = engine.normaliser.interp();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(load_project_file(write("<P/>").c_str()), 0);
    EXPECT_EQ(engine.normaliser.interp(), first);
}

} // namespace

// The peer library writes what the shell reads back: every character XML
// gives a meaning to survives in a source, a breakpoint's file and a watch.
TEST_F(ProjectFile, WrittenByThePeerReadsBackWhole)
{
    // Each name holds a character that XML escapes or that attribute-value normalisation would
    // turn into a space (newline, tab, CR), or a multi-byte UTF-8 sequence.
    const std::vector<std::string> names = {
        "/d/quote\"d.tcl",  "/d/amp&.tcl",  "/d/<angle>.tcl", "/d/apos'.tcl",
        "/d/new\nline.tcl", "/d/tab\t.tcl", "/d/cr\r.tcl",    "/d/caf\xc3\xa9.tcl",
    };
    std::vector<lumo_ide::Breakpoint> bps;
    for (size_t i = 0; i < names.size(); ++i)
        bps.push_back({names[i], static_cast<int>(i + 1)});
    std::vector<std::string> watches = {"a\"b", "c&d", "e<f>", "g'h", "i\nj"};
    // An empty path means the write failed; the returned file is added to files_ so TearDown
    // deletes it.
    std::string path = lumo_ide::write_project_file(names, bps, watches);
    ASSERT_FALSE(path.empty());
    files_.push_back(path);
    ASSERT_NE(load_project_file(path.c_str()), 0);
    EXPECT_EQ(texts(engine.sources()), names);
    std::vector<Bp> expected;
    // These names are absolute and already normal, so the name and its normalised form are
    // expected to be equal.
    for (size_t i = 0; i < names.size(); ++i)
        expected.push_back({names[i], names[i], static_cast<int>(i + 1)});
    EXPECT_EQ(breakpoints(), expected);
    EXPECT_EQ(texts(engine.watches()), watches);
}

// Replays the fuzz seed corpus and every input that once broke a parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_parsers.h"
#include "kova_test_support.h"

namespace
{

// Lists the entries of dir, skipping names that start with '.' (which covers "." and "..") and the
// README. A directory that cannot be opened gives an empty list rather than a failure. The order
// is whatever readdir returns.
std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name[0] != '.' && name != "README") {
                files.push_back(dir + "/" + name);
            }
        }
        closedir(d);
    }
    return files;
}

// KOVA_FUZZ_DIR must be set. Both subdirectories are replayed through the same parser entry.
TEST(FuzzRegressions, EveryKeptInputParsesOrFailsCleanly)
{
    const char *root = getenv("KOVA_FUZZ_DIR");
    ASSERT_NE(root, nullptr);
    Tcl_Interp *interp = KovaTestInterp();
    int parsed = 0, total = 0;
    for (const char *sub : {"/corpus", "/regressions"}) {
        for (const std::string &file : filesIn(std::string(root) + sub)) {
            // Opened in binary so each byte reaches the parser exactly as stored.
            std::ifstream in(file, std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            parsed +=
                KovaFuzzParse(interp, reinterpret_cast<const uint8_t *>(data.data()), data.size());
            ++total;
        }
    }
    // The total must be at least 10, and the accepted count must fall strictly between 0 and that
    // total. So at least one input must parse and at least one must be refused.
    EXPECT_GE(total, 10);
    EXPECT_GT(parsed, 0);
    EXPECT_LT(parsed, total); // the corpus holds refused inputs too
}

} // namespace

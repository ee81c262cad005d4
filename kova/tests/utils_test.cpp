// Error records and their report as the interpreter result and error code.
#include <gtest/gtest.h>

#include <string>

#include "kova_raii.h"
#include "kova_relationobj.h"
#include "kova_tupleobj.h"
#include "kova_test_support.h"

namespace
{

// Tests the error-reporting helpers and a byte hash. The helpers are name and message tables
// indexed by command, subcommand and error code, and an error record that collects a command,
// option, code and parameter. A record is filled with Kova_ErrorInfoSetCmd and
// Kova_ErrorInfoSetError, then reported with Kova_InterpSetError, which sets the interpreter's
// result and error code. Kova_InterpErrorInfo does all three steps in one call.
TEST(ErrorInfoTest, TablesHoldEveryNameInOrder)
{
    // Called only to set up the interpreter; the returned pointer is not needed here.
    KovaTestInterp();
    EXPECT_STREQ(Kova_ErrorCmdName(KOVA_CMD_SETFROMANY), "setfromany");
    EXPECT_STREQ(Kova_ErrorCmdName(KOVA_CMD_UPDATEFROMOBJ), "updatefromobj");
    // KOVA_OP_LAST is the bound for subcommand indices, so the valid indices run below 69.
    EXPECT_EQ(int(KOVA_OP_LAST), 69);
    EXPECT_STREQ(Kova_ErrorOpName(KOVA_OP_NONE), "NONE");
    EXPECT_STREQ(Kova_ErrorOpName(KOVA_OP_JOIN), "join");
    EXPECT_STREQ(Kova_ErrorOpName(KOVA_OP_WRAP), "wrap");
    EXPECT_EQ(int(KOVA_ERR_LAST_ERRORCODE), 49);
    EXPECT_STREQ(Kova_ErrorCodeName(KOVA_ERR_INTERNAL_ERROR), "INTERNAL_ERROR");
    EXPECT_STREQ(Kova_ErrorCodeMessage(KOVA_ERR_WITHIN_NOT_SUBSET),
                 "\"-within\" option attributes are not the subset of any identifier");
    // The subcommand names are sorted, so each index is its name's rank.
    for (int op = 2; op < KOVA_OP_LAST; ++op) {
        // The loop starts at 2, so index 0, the NONE entry, is left out of the order check.
        EXPECT_LT(std::string(Kova_ErrorOpName(op - 1)), std::string(Kova_ErrorOpName(op))) << op;
    }
}

TEST(ErrorInfoTest, ReportsTheLastErrorRecorded)
{
    Tcl_Interp *interp = KovaTestInterp();
    Kova_ErrorInfo info;
    Kova_ErrorInfoSetCmd(&info, KOVA_CMD_RELATION, KOVA_OP_JOIN);
    std::string longText(1000, 'x');
    Kova_ErrorInfoSetError(&info, KOVA_ERR_DUPLICATE_TUPLE, longText.c_str());
    // The second call replaces the first, so only UNKNOWN_ATTR with "Name" is reported, and the
    // 1000-character parameter is simply overwritten.
    Kova_ErrorInfoSetError(&info, KOVA_ERR_UNKNOWN_ATTR, "Name");
    EXPECT_STREQ(Kova_ErrorInfoGetCommand(&info), "relation");
    EXPECT_STREQ(Kova_ErrorInfoGetOption(&info), "join");
    Kova_InterpSetError(interp, &info);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "unknown attribute name, \"Name\"");
    // The error code is a list: KOVA, command, option, error code name, parameter.
    EXPECT_EQ(KovaErrorCode(interp), "KOVA relation join UNKNOWN_ATTR Name");
    EXPECT_STREQ(Tcl_DStringValue(&info.param), ""); // freed by the report

    Kova_InterpErrorInfo(interp, KOVA_CMD_TUPLE, KOVA_OP_DEGREE, KOVA_ERR_FORMAT_ERR, "");
    EXPECT_STREQ(Tcl_GetStringResult(interp), "bad value format, \"\"");
    // An empty parameter shows as "" in the result and as {} in the list-form error code.
    EXPECT_EQ(KovaErrorCode(interp), "KOVA tuple degree FORMAT_ERR {}");

    // Null records and interpreters are accepted.
    Kova_ErrorInfoSetCmd(nullptr, 0, 0);
    // Each call with a null record or interpreter returns without effect, so the test passes by
    // not crashing.
    Kova_ErrorInfoSetError(nullptr, KOVA_ERR_BAD_TYPE, "x");
    Kova_InterpSetError(interp, nullptr);
    Kova_ErrorInfoSetError(&info, KOVA_ERR_BAD_TYPE, "x");
    // Even with a null interpreter, the record's parameter is emptied, as the next check shows.
    Kova_InterpSetError(nullptr, &info);
    EXPECT_STREQ(Tcl_DStringValue(&info.param), "");
}

TEST(ErrorInfoTest, HashOfBytes)
{
    EXPECT_EQ(Kova_HashBytes("", 0), 0u);
    EXPECT_NE(Kova_HashBytes("a", 1), Kova_HashBytes("b", 1));
    // The same bytes in a different order hash differently, so the hash depends on byte positions.
    EXPECT_NE(Kova_HashBytes("ab", 2), Kova_HashBytes("ba", 2));
    EXPECT_EQ(Kova_HashBytes("hello", 5), Kova_HashBytes("hello", 5));
}

} // namespace

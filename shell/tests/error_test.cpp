// Unit tests of the error report and message-box texts.
#include <gtest/gtest.h>

#include "debug_engine.h"
#include "error.h"

#include <tcl.h>

#include <string>

namespace
{

// Each test gets a fresh interpreter, deleted in TearDown, so errorInfo, errorCode and the engine
// position never carry over from one test to the next.
class ErrorTexts : public testing::Test
{
protected:
    void SetUp() override
    {
        // Tcl's library must be initialised before the first Tcl_CreateInterp.
        Tcl_FindExecutable(nullptr);
        interp_ = Tcl_CreateInterp();
    }
    void TearDown() override { Tcl_DeleteInterp(interp_); }
    // build_error_report hands back Tcl-allocated text that the caller owns, so it is copied into
    // a std::string and freed here.
    std::string report()
    {
        char *text = build_error_report(interp_);
        std::string s = text;
        Tcl_Free(text);
        return s;
    }
    Tcl_Interp *interp_ = nullptr;
};

TEST_F(ErrorTexts, ReportWithoutPosition)
{
    // With no position set, the WHERE part stays empty, and errorInfo names only the failing
    // command.
    ASSERT_EQ(Tcl_Eval(interp_, "set x 1\nerror boom"), TCL_ERROR);
    EXPECT_EQ(
        report(),
        "[WHERE][/WHERE][MESSAGE]----- Error Message -----\nboom\n    while executing\n\"error boom\""
        "\n\n----- Error Code -----\nNONE\n[/MESSAGE]");
}

TEST_F(ErrorTexts, ReportWithPosition)
{
    Tcl_Obj *where = Tcl_NewStringObj("type source line 3 file /p/m.tcl cmd {error x} level 1", -1);
    Tcl_IncrRefCount(where);
    // The reference count is raised before the object goes to the engine; its string appears
    // verbatim between the WHERE tags.
    engine_of(interp_).set_where(where);
    // The third argument of error becomes errorCode, shown as "A B" under Error Code.
    ASSERT_EQ(Tcl_Eval(interp_, "error x {} {A B}"), TCL_ERROR);
    EXPECT_EQ(report(),
              "[WHERE]type source line 3 file /p/m.tcl cmd {error x} level 1[/WHERE]"
              "[MESSAGE]----- Error Message -----\nx\n    while executing\n\"error x {} {A B}\""
              "\n\n----- Error Code -----\nA B\n[/MESSAGE]");
}

TEST_F(ErrorTexts, UnsetVariablesCountAsEmpty)
{
    // With both globals unset, the report still has every section, each left empty.
    Tcl_Eval(interp_, "unset -nocomplain ::errorInfo ::errorCode");
    EXPECT_EQ(
        report(),
        "[WHERE][/WHERE][MESSAGE]----- Error Message -----\n\n\n----- Error Code -----\n\n[/MESSAGE]");
}

TEST_F(ErrorTexts, ErrorInfoBoxShowsTheErrorLine)
{
    // The blank line puts the error on line three, which the box prints as errorLine 3.
    ASSERT_EQ(Tcl_Eval(interp_, "set a 1\n\nerror {in line three}"), TCL_ERROR);
    testing::internal::CaptureStderr();
    show_error_info_box(interp_);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "Lumo Error: >>> errorInfo <<<\nin line three\n    while executing\n\"error {in line three}\""
        "\n\n>>> errorLine <<<\n3\n");
}

TEST_F(ErrorTexts, Boxes)
{
    testing::internal::CaptureStderr();
    error_box("Invalid message socket number!");
    info_box("Usage:\nx\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Invalid message socket number!\nInformation: Usage:\nx\n");
}

} // namespace

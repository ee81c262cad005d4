// libFuzzer entry: the input as an image file for the three image loads of
// a document and as a font file for the two TrueType loads (a font drawn
// with), the document then written to its memory stream.
#include <tcl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

Tcl_Interp *VellumFuzzInterp();

namespace
{

const char kScript[] = R"(
    set d [::hpdf::new]
    set p [$d addPage]
    foreach sub {loadPngImageFromFile loadPngImageFromFile2 loadJpegImageFromFile} {
        if {![catch {$d $sub $::fuzzFile} image]} {
            $p drawImage $image 10 10 20 20
        }
    }
    $d useUTFEncodings
    foreach load {{loadTTFontFromFile $::fuzzFile 1} {loadTTFontFromFile2 $::fuzzFile 0 1}} {
        if {![catch {$d {*}[subst $load]} name] && ![catch {$d getFont $name UTF-8} font]} {
            $p beginText
            $p setFontAndSize $font 12
            catch {$p textOut 10 10 "A \u00e9\u03b1"}
            $p endText
        }
    }
    catch {$d saveToStream}
    ::hpdf::free $d
)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/vellum-fuzz-" + std::to_string(getpid()) + ".img";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    Tcl_Interp *interp = VellumFuzzInterp();
    Tcl_SetVar(interp, "fuzzFile", path.c_str(), TCL_GLOBAL_ONLY);
    const int code = Tcl_Eval(interp, kScript);
    unlink(path.c_str());
    if (code != TCL_OK) {
        // Only the loads may fail, and they are caught.
        std::fprintf(stderr, "script failed: %s\n", Tcl_GetStringResult(interp));
        std::abort();
    }
    return 0;
}

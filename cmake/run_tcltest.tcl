# Runs one tcltest file: run_tcltest.tcl FILE ?tcltest options?
# Exits 1 when a test failed, when sourcing the file raised an error, or when
# the file ran no test.
package require tcltest 2.5

set testFile [file normalize [lindex $argv 0]]
set options [lrange $argv 1 end]
set argv {}
set argc 0

array set lumoCounts {Total 0 Failed 0 Passed 0 Skipped 0}
rename ::tcltest::cleanupTests ::tcltest::LumoCleanupTests
proc ::tcltest::cleanupTests {args} {
    foreach key {Total Failed Passed Skipped} {
        incr ::lumoCounts($key) $::tcltest::numTests($key)
    }
    uplevel 1 [list ::tcltest::LumoCleanupTests {*}$args]
}

if {[dict exists $options -tmpdir]} {
    file mkdir [dict get $options -tmpdir]
}
tcltest::configure -testdir [file dirname $testFile] -singleproc 1 -verbose {body error} {*}$options
cd [tcltest::configure -tmpdir]

if {[catch {uplevel #0 [list source $testFile]} msg]} {
    puts stderr "error while running $testFile:\n$::errorInfo"
    exit 1
}
if {$lumoCounts(Total) == 0} {
    puts stderr "$testFile ran no test (did it call cleanupTests?)"
    exit 1
}
puts "$lumoCounts(Passed) passed, $lumoCounts(Failed) failed, $lumoCounts(Skipped) skipped"
exit [expr {$lumoCounts(Failed) > 0}]

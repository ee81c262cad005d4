# Shared set-up of the kova tcltest files: the package, its commands
# imported, and a helper that captures an error's result and code.
package require tcltest 2.5
namespace import ::tcltest::*
package require kova
namespace import ::kova::*

# {result errorCode} of a script that must fail.
proc failure {script} {
    if {![catch {uplevel 1 $script} result options]} {
        return -code error "script did not fail: $result"
    }
    list $result [dict get $options -errorcode]
}

# Removes every constraint and relvar, so that each relvar test starts from
# an empty registry.
proc resetRelvars {} {
    foreach c [::kova::relvar constraint names] { ::kova::relvar constraint delete $c }
    foreach r [::kova::relvar names] { ::kova::relvar unset $r }
}

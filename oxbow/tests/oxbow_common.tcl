# Shared set-up of the oxbow suites: the package from the build tree and a
# few helpers for database files in the test's temporary directory.
package require tcltest 2.5
namespace import ::tcltest::*

package require oxbow

set ::oxbowLibrary [file join $::env(LUMO_LIB_DIR) oxbow liboxbow.so]

# A fresh database file name; any earlier file of that name is removed.
proc dbfile {name} {
    set path [file join [temporaryDirectory] $name]
    file delete -force $path
    return $path
}

# Creates a database holding the given key/value pairs and closes it.
proc makedb {name pairs args} {
    set path [dbfile $name]
    set h [gdbm_open -wrcreat {*}$args $path]
    foreach {k v} $pairs {
        $h -insert store $k $v
    }
    $h close
    return $path
}

# The open handles' names, sorted.
proc handles {} {
    lsort [gdbm_open]
}

# Runs a script and returns {code result GDBM_ERRNO}.
proc outcome {script} {
    set code [catch {uplevel 1 $script} result]
    list $code $result $::GDBM_ERRNO
}

# The usage text of gdbm_open.
proc usageText {} {
    gdbm_open -help
}

# Closes whatever handles a failed test left open, so that they do not lock
# later tests out of their files.
proc closeAll {} {
    foreach h [gdbm_open] {
        if {[info commands $h] ne ""} {
            catch {$h close}
        }
    }
}

# Runs a script in a child tclsh with the given arguments, so that a crash
# cannot take the suite down; returns {exit-status output}, the output with
# standard error merged in. A death by signal shows as "signal NAME".
proc inChild {script args} {
    set file [makeFile "package require oxbow\n$script" child[incr ::childCount].tcl]
    set code [catch {exec $::env(LUMO_TCLSH) $file {*}$args 2>@1} output options]
    set status 0
    if {$code} {
        set errorCode [dict get $options -errorcode]
        switch -- [lindex $errorCode 0] {
            CHILDSTATUS {set status [lindex $errorCode 2]}
            CHILDKILLED {set status "signal [lindex $errorCode 2]"}
            default {set status $errorCode}
        }
    }
    regsub {\n?child process exited abnormally$} $output {} output
    list $status [string trim $output]
}

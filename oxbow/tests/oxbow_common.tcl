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

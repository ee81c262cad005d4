# Helpers of the lumodbg tests: script files in the temporary directory and
# lumodbg run as a person runs it, with its status and both output streams.

set lumodbg [file join $env(LUMO_BIN_DIR) lumodbg]

# Writes a file in the temporary directory; returns its path.
proc script {name text} {
    set path [file join [temporaryDirectory] $name]
    set f [open $path w]
    puts -nonewline $f $text
    close $f
    return $path
}

# Runs lumodbg with stdin from a string; returns {status stdout stderr}.
proc lumodbg {stdin args} {
    set out [file join [temporaryDirectory] out.txt]
    set err [file join [temporaryDirectory] err.txt]
    set status 0
    if {[catch {exec $::lumodbg {*}$args << $stdin > $out 2> $err} msg opts]} {
        set code [dict get $opts -errorcode]
        if {[lindex $code 0] ne "CHILDSTATUS"} {
            return -options $opts $msg
        }
        set status [lindex $code 2]
    }
    set f [open $out]; set o [read $f]; close $f
    set f [open $err]; set e [read $f]; close $f
    return [list $status $o $e]
}

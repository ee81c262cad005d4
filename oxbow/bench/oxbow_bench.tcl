# oxbow benchmark: store, fetch (of present and of absent keys) and delete
# through a handle command and through a tied array, side by side with a C
# program calling gdbm directly, with Python's dbm.gnu, with a plain Tcl
# command over gdbm (the "bare" command of -bare LIBRARY) and with Tcl's call
# of a command that does nothing (the "call" command of the same library),
# over a matrix of key sizes, value sizes and key counts. Prints the times
# per operation and the ratios.
#
# The floor of a cell is the C program's time plus the call's: the least any
# Tcl command over gdbm could take. Its ratio to the target's peer (Python
# for fetches, C for stores and deletes) is the best ratio a handle command
# could show there.
#
#   tclsh oxbow_bench.tcl -direct PROGRAM ?-python PYTHON? ?-clock LIBRARY? ?-bare LIBRARY?
#                         ?-runs R? ?-dir DIR? ?-counts {N ...}? ?-keys {BYTES ...}?
#                         ?-values {BYTES ...}?
#
# Every contender gets the same keys ("k" and the number, zero-padded to the
# key size; the misses "m" and the number) made before the clock starts, the
# same value, the same bytes in the file (terminating NULs included), the
# same open flags and gdbm's default settings, and a loop inside a procedure
# or function. A miss is the lookup's error, caught (catch in Tcl, except
# KeyError in Python). Each figure is the median of R runs; the contenders
# take turns, run after run, so that a busy moment of the machine does not
# fall on one of them only. Without -python (or when its dbm.gnu is missing)
# or -bare those columns are left out.
package require oxbow

# Worker mode: one contender's run in a process of its own, as the C and
# Python peers get theirs, so that no contender inherits another's heap.
#   tclsh oxbow_bench.tcl -worker handle|tied|bare|call FILE COUNT KEYSIZE VALUESIZE
#                         ?-clock LIBRARY? ?-bare LIBRARY?
if {[lindex $argv 0] eq "-worker"} {
    set worker [lrange $argv 1 5]
    set argv [lrange $argv 6 end]
}

array set opt {
    -counts {1000 10000 100000} -keys {8 64} -values {10 100 1000 10000}
    -runs 5 -dir {} -direct {} -python {} -clock {} -bare {}
}
array set opt $argv
if {![info exists worker] && $opt(-direct) eq ""} {
    puts stderr "usage: oxbow_bench.tcl -direct PROGRAM ?-python PYTHON? ?-clock LIBRARY? ?-bare LIBRARY?\
                 ?-runs R? ?-dir DIR? ?-counts {N ...}? ?-keys {BYTES ...}? ?-values {BYTES ...}?"
    exit 2
}
if {$opt(-dir) eq ""} {
    # Memory, where there is a file system in it: the figures are then the
    # contenders' own, not the disk's.
    set base [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
    if {[file isdirectory /dev/shm] && [file writable /dev/shm]} {
        set base /dev/shm
    }
    set opt(-dir) [file join $base oxbow-bench-[pid]]
}
set file [file join $opt(-dir) bench.db]
set benchScript [file normalize [info script]]
set pythonScript [file join [file dirname $benchScript] oxbow_python.py]

# Cells whose file would pass this size are left out: they measure the disk.
set maxBytes [expr {40 * 1024 * 1024}]

proc handleStore {h keys value} {
    foreach k $keys {
        $h -replace store $k $value
    }
}
proc handleFetch {h keys} {
    foreach k $keys {
        $h fetch $k
    }
}
proc handleMiss {h keys} {
    foreach k $keys {
        catch {$h fetch $k}
    }
}
proc handleDelete {h keys} {
    foreach k $keys {
        $h delete $k
    }
}

# CPU seconds this thread has used (the -clock library's command), else
# wall-clock seconds. On a busy machine the time spent waiting for a
# processor would otherwise swamp the differences measured; the C and Python
# peers measure their threads' CPU time too.
if {$opt(-clock) ne ""} {
    load $opt(-clock) Oxbow_benchclock
    interp alias {} now {} oxbow_benchclock
} else {
    proc now {} {
        expr {[clock microseconds] / 1e6}
    }
}

# Seconds one run of a command takes.
proc seconds {args} {
    set start [now]
    uplevel 1 $args
    expr {[now] - $start}
}

proc handleRun {file keys misses value} {
    set h [gdbm_open -newdb -nolock $file]
    set t(store) [seconds handleStore $h $keys $value]
    set t(fetch) [seconds handleFetch $h $keys]
    set t(miss) [seconds handleMiss $h $misses]
    set t(delete) [seconds handleDelete $h $keys]
    if {[$h count] != 0} {
        error "handle run left [$h count] keys behind"
    }
    $h close
    array get t
}

# The array is this procedure's local. Fetches run on a fresh tie, so that
# every read goes to the database rather than to elements already cached.
proc tiedRun {file keys misses value} {
    gdbm_open -newdb -nolock -array db $file
    set start [now]
    foreach k $keys {
        set db($k) $value
    }
    set t(store) [expr {[now] - $start}]
    db detach_array
    db attach_array
    set start [now]
    foreach k $keys {
        set db($k)
    }
    set t(fetch) [expr {[now] - $start}]
    set start [now]
    foreach k $misses {
        catch {set db($k)}
    }
    set t(miss) [expr {[now] - $start}]
    set start [now]
    foreach k $keys {
        unset db($k)
    }
    set t(delete) [expr {[now] - $start}]
    if {[db count] != 0} {
        error "tied array run left [db count] keys behind"
    }
    db close
    array get t
}

# The same loops over the bare command (or the call command), called as the
# handle is, through a variable holding its name.
proc bareRun {file keys misses value {b oxbow_bare}} {
    $b open $file
    set t(store) [seconds handleStore $b $keys $value]
    set t(fetch) [seconds handleFetch $b $keys]
    set t(miss) [seconds handleMiss $b $misses]
    set t(delete) [seconds handleDelete $b $keys]
    $b close
    array get t
}

proc callRun {file keys misses value} {
    bareRun $file $keys $misses $value oxbow_call
}

proc programRun {command} {
    set t {}
    foreach line [split [string trim [exec {*}$command]] \n] {
        lappend t {*}$line
    }
    return $t
}

proc makeKeys {count size {prefix k}} {
    set keys {}
    set width [expr {$size - 1}]
    for {set i 0} {$i < $count} {incr i} {
        lappend keys [format $prefix%0*d $width $i]
    }
    return $keys
}

if {[info exists worker]} {
    lassign $worker contender file count keySize valueSize
    if {$contender in {bare call}} {
        load $opt(-bare) Oxbow_benchbare
    }
    set keys [makeKeys $count $keySize]
    set misses [makeKeys $count $keySize m]
    set value [string repeat v $valueSize]
    foreach {phase secs} [${contender}Run $file $keys $misses $value] {
        puts "$phase $secs"
    }
    exit 0
}
file mkdir $opt(-dir)

set contenders {direct}
if {$opt(-python) ne ""} {
    if {[catch {exec $opt(-python) -c {import dbm.gnu}} problem]} {
        puts "no python column: $problem"
    } else {
        lappend contenders python
    }
}
if {$opt(-bare) ne ""} {
    lappend contenders bare call
}
lappend contenders handle tied
set phases {store fetch miss delete}

proc loadAverage {} {
    if {[catch {open /proc/loadavg} f]} {
        return unknown
    }
    set text [lrange [read $f] 0 2]
    close $f
    return $text
}
set loadBefore [loadAverage]

# times(cell,contender,phase) -> seconds of each run
proc measure {cell count keySize valueSize} {
    global opt file contenders pythonScript benchScript times
    for {set r 0} {$r < $opt(-runs)} {incr r} {
        foreach contender $contenders {
            switch $contender {
                direct {set result [programRun [list $opt(-direct) $file $count $keySize $valueSize]]}
                python {set result [programRun [list $opt(-python) $pythonScript $file $count \
                                                   $keySize $valueSize]]}
                handle - tied - bare - call {
                    set result [programRun [list [info nameofexecutable] $benchScript \
                                               -worker $contender $file $count $keySize \
                                               $valueSize -clock $opt(-clock) -bare $opt(-bare)]]
                }
            }
            file delete $file
            foreach {phase secs} $result {
                lappend times($cell,$contender,$phase) $secs
            }
        }
    }
}

set cells {}
foreach count $opt(-counts) {
    foreach keySize $opt(-keys) {
        foreach valueSize $opt(-values) {
            if {$count * ($keySize + $valueSize) > $maxBytes} {
                continue
            }
            set cell [list $count $keySize $valueSize]
            lappend cells $cell
            measure $cell $count $keySize $valueSize
        }
    }
}
file delete -force $opt(-dir)

proc median {values} {
    set values [lsort -real $values]
    set n [llength $values]
    set middle [expr {$n / 2}]
    expr {$n % 2 ? [lindex $values $middle]
          : ([lindex $values $middle-1] + [lindex $values $middle]) / 2.0}
}

# Microseconds per operation: the median run's.
proc us {cell contender phase} {
    global times
    expr {[median $times($cell,$contender,$phase)] * 1e6 / [lindex $cell 0]}
}

set python [expr {"python" in $contenders}]
set bare [expr {"bare" in $contenders}]
puts "oxbow benchmark: median of $opt(-runs) runs, CPU microseconds per operation; ratios are\
      the handle's (or the tied array's) time over the peer's, below 1.00 is faster"
puts "load average before: $loadBefore, after: [loadAverage]"
if {$bare} {
    puts "call: Tcl's call of a command that does nothing, in the same loop; fl/tg: the floor\
          (C + call) over the target's peer (Python for fetch and miss, C for store and delete)"
}
set head [format "%7s %4s %5s %-6s %8s" keys key value phase C]
if {$python} {
    append head [format " %8s" python]
}
if {$bare} {
    append head [format " %8s %8s" bare call]
}
append head [format " %8s %7s" handle h/C]
if {$python} {
    append head [format " %7s" h/py]
}
if {$bare} {
    append head [format " %7s %7s" h/bare fl/tg]
}
append head [format " %8s %7s" tied t/C]
puts $head

# Targets: fetch through the handle no slower than Python's lookup; store
# and delete within 10% of direct C. Misses are shown, not targeted.
foreach phase $phases {
    set worst($phase) 0
}
foreach cell $cells {
    lassign $cell count keySize valueSize
    foreach phase $phases {
        set c [us $cell direct $phase]
        set hd [us $cell handle $phase]
        set td [us $cell tied $phase]
        set line [format "%7d %4d %5d %-6s %8.3f" $count $keySize $valueSize $phase $c]
        if {$python} {
            set py [us $cell python $phase]
            append line [format " %8.3f" $py]
        }
        if {$bare} {
            set br [us $cell bare $phase]
            set call [us $cell call $phase]
            append line [format " %8.3f %8.3f" $br $call]
            # the target's peer
            set tg [expr {$phase in {fetch miss} && $python ? $py : $c}]
            set floor [expr {($c + $call) / $tg}]
            lappend ratios($phase,floor) $floor
            lappend ratios($phase,call-ns) [expr {$call * 1000}]
            lappend ratios($phase,own-ns) [expr {($hd - $c - $call) * 1000}]
        }
        append line [format " %8.3f %6.2fx" $hd [expr {$hd / $c}]]
        lappend ratios($phase,C) [expr {$hd / $c}]
        if {$python} {
            append line [format " %6.2fx" [expr {$hd / $py}]]
            lappend ratios($phase,python) [expr {$hd / $py}]
        }
        if {$bare} {
            append line [format " %6.2fx %6.2fx" [expr {$hd / $br}] $floor]
            lappend ratios($phase,bare) [expr {$hd / $br}]
        }
        append line [format " %8.3f %6.2fx" $td [expr {$td / $c}]]
        puts $line
        set ratio [expr {$phase in {fetch miss} ? ($python ? $hd / $py : 0) : $hd / $c}]
        if {$ratio > $worst($phase)} {
            set worst($phase) $ratio
        }
    }
}
# The handle's ratios per phase over the whole matrix: median, lowest and
# highest.
foreach phase $phases {
    set line [format "handle %-6s over" $phase]
    foreach peer {C python bare} {
        if {[info exists ratios($phase,$peer)]} {
            set values [lsort -real $ratios($phase,$peer)]
            append line [format "  %s: median %.2fx (%.2fx-%.2fx)" $peer [median $values] \
                             [lindex $values 0] [lindex $values end]]
        }
    }
    puts $line
}
# Where the handle's time goes beyond the C program's: Tcl's call, and what
# is left (the handle's own work and the values it makes), median and range
# over the matrix in nanoseconds; and the floor's ratio to the target's peer.
if {$bare} {
    foreach phase $phases {
        set line [format "handle %-6s beyond C" $phase]
        foreach {part label} {call-ns "Tcl's call" own-ns "the rest"} {
            set values [lsort -real $ratios($phase,$part)]
            append line [format "  %s: median %.0f ns (%.0f-%.0f)" $label [median $values] \
                             [lindex $values 0] [lindex $values end]]
        }
        set values [lsort -real $ratios($phase,floor)]
        append line [format "  floor/target peer: median %.2fx (%.2fx-%.2fx)" [median $values] \
                         [lindex $values 0] [lindex $values end]]
        puts $line
    }
}
if {$python} {
    puts [format "worst handle fetch over Python's dbm.gnu: %.2fx (target 1.00x or less);\
                  miss: %.2fx" $worst(fetch) $worst(miss)]
}
puts [format "worst handle store over direct C: %.2fx, delete: %.2fx (target 1.10x or less)" \
          $worst(store) $worst(delete)]

# oxbow benchmark: store, fetch and delete COUNT keys through a handle
# command, through a tied array, and through a C program calling gdbm
# directly; prints the times per operation and the ratios to direct C.
#
#   tclsh oxbow_bench.tcl -direct PROGRAM ?-count N? ?-runs R? ?-dir DIR?
#
# Each figure is the best of R runs. The Tcl loops are procedures, so they
# run as bytecode, as a script's own loops would.
package require oxbow

array set opt {-count 100000 -runs 3 -dir {} -direct {}}
array set opt $argv
if {$opt(-direct) eq ""} {
    puts stderr "usage: oxbow_bench.tcl -direct PROGRAM ?-count N? ?-runs R? ?-dir DIR?"
    exit 2
}
if {$opt(-dir) eq ""} {
    set opt(-dir) [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] \
                       oxbow-bench-[pid]]
}
file mkdir $opt(-dir)
set file [file join $opt(-dir) bench.db]

proc seconds {script} {
    set start [clock microseconds]
    uplevel 1 $script
    expr {([clock microseconds] - $start) / 1e6}
}

proc handleRun {file n} {
    set h [gdbm_open -newdb -nolock $file]
    set t(store) [seconds {
        for {set i 0} {$i < $n} {incr i} {
            $h -insert store key$i value$i
        }
    }]
    set t(fetch) [seconds {
        for {set i 0} {$i < $n} {incr i} {
            $h fetch key$i
        }
    }]
    set t(delete) [seconds {
        for {set i 0} {$i < $n} {incr i} {
            $h delete key$i
        }
    }]
    # What a script pays for the loop and a call that does no gdbm work.
    set t(call) [seconds {
        for {set i 0} {$i < $n} {incr i} {
            $h has_array
        }
    }]
    $h close
    array get t
}

# The array is this procedure's local. Fetches run on a fresh tie, so that
# every read goes to the database rather than to elements already cached.
proc tiedRun {file n} {
    gdbm_open -newdb -nolock -array db $file
    set t(store) [seconds {
        for {set i 0} {$i < $n} {incr i} {
            set db(key$i) value$i
        }
    }]
    db detach_array
    db attach_array
    set t(fetch) [seconds {
        for {set i 0} {$i < $n} {incr i} {
            set db(key$i)
        }
    }]
    set t(delete) [seconds {
        for {set i 0} {$i < $n} {incr i} {
            unset db(key$i)
        }
    }]
    if {[db count] != 0} {
        error "tied array run left [db count] keys behind"
    }
    array get t
}

proc directRun {program file n} {
    set t {}
    foreach line [split [string trim [exec $program $file $n]] \n] {
        lappend t {*}$line
    }
    return $t
}

# The three contenders take turns, run after run, so that a busy moment of
# the machine does not fall on one of them only; each keeps its best time.
proc bestOf {runs file n program} {
    upvar 1 direct direct handle handle tied tied
    for {set r 0} {$r < $runs} {incr r} {
        foreach contender {direct handle tied} {
            switch $contender {
                direct {set times [directRun $program $file $n]}
                handle {set times [handleRun $file $n]}
                tied {set times [tiedRun $file $n]}
            }
            file delete $file
            foreach {phase secs} $times {
                upvar 0 ${contender}($phase) best
                if {![info exists best] || $secs < $best} {
                    set best $secs
                }
            }
        }
    }
}

set n $opt(-count)
bestOf $opt(-runs) $file $n $opt(-direct)
file delete -force $opt(-dir)

puts [format "oxbow benchmark: %d keys, best of %d runs (microseconds per operation)" $n $opt(-runs)]
puts [format "%-8s %10s %10s %8s %10s %8s" phase direct-C handle ratio tied ratio]
set pass 1
foreach phase {store fetch delete} {
    set c [expr {$direct($phase) * 1e6 / $n}]
    set hd [expr {$handle($phase) * 1e6 / $n}]
    set td [expr {$tied($phase) * 1e6 / $n}]
    set hr [expr {$hd / $c}]
    puts [format "%-8s %10.3f %10.3f %7.2fx %10.3f %7.2fx" $phase $c $hd $hr $td [expr {$td / $c}]]
    if {$phase ne "delete" && $hr > 2.0} {
        set pass 0
    }
}
puts [format "the loop and a handle call doing no gdbm work (has_array): %.3f" \
          [expr {$handle(call) * 1e6 / $n}]]
puts "target (handle command within 2x of direct C for store and fetch): [expr {$pass ? "met" : "missed"}]"

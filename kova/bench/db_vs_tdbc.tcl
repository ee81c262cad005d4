# Times kovadb against the plain TDBC idioms it replaces, on SQLite, over
# kova's matrix of key types and sizes:
#   load: ::kova::db query ... -heading   against   $db allrows -as lists
#         plus relation table over the lists;
#   save: ::kova::db write                against   a prepared INSERT
#         executed per row (the rows as dictionaries) in one transaction.
#
#   TCLLIBPATH=<build>/lib tclsh8.6 db_vs_tdbc.tcl ?-sizes {10000 100000 1000000}?
#       ?-types {int wideInt double string mix}? ?-repeat k?
#
# KOVA_BENCH_QUICK=1 runs 10k and 100k only. The rounds of the sides are
# interleaved so that load on the machine hits them alike; each figure is
# the best round in milliseconds. The ratio is the idiom's time divided by
# kovadb's (above 1: kovadb is faster). "noise" is the ratio of the idiom's
# two best rounds against each other, run as a third side: unchanged code
# timed twice, the spread a ratio must clear to mean anything. "same" says
# whether both sides made the same relation (load) or table (save).

package require kovadb
package require tdbc::sqlite3

set SIZES {10000 100000 1000000}
if {[info exists env(KOVA_BENCH_QUICK)] && $env(KOVA_BENCH_QUICK)} {
    set SIZES {10000 100000}
}
set TYPES {int wideInt double string mix}
set REPEAT {}
foreach {opt value} $argv {
    switch -- $opt {
        -sizes { set SIZES $value }
        -types { set TYPES $value }
        -repeat { set REPEAT $value }
        default {
            puts stderr "usage: db_vs_tdbc.tcl ?-sizes list? ?-types list? ?-repeat k?"
            exit 2
        }
    }
}

namespace import ::kova::relation

# Each type: the key columns' kova heading and SQL types, and the key's
# values for row number $k (two for mix), as in relation_vs_sqlite.tcl.
set typeDefs {
    int     {{K int}           {K INTEGER}           {[expr {$k + 0}]}}
    wideInt {{K wideInt}       {K BIGINT}            {[expr {$k + 10000000000}]}}
    double  {{K double}        {K REAL}              {[expr {$k + 0.5}]}}
    string  {{K string}        {K TEXT}              {key$k}}
    mix     {{K int K2 string} {K INTEGER, K2 TEXT}  {[expr {$k + 0}] key$k}}
}

set dir [file join [pwd] db-bench-[pid]]
file mkdir $dir
tdbc::sqlite3::connection create db [file join $dir bench.sqlite]

# The rows of one cell: key values and a payload, as dictionaries.
proc makeRows {type n} {
    lassign [dict get $::typeDefs $type] keyHead keySql keyWords
    set names [concat [dict keys $keyHead] Payload]
    set rows {}
    for {set k 0} {$k < $n} {incr k} {
        set values [subst $keyWords]
        lappend values [expr {$k * 7 % 1000}]
        set row {}
        foreach name $names value $values {
            lappend row $name $value
        }
        lappend rows $row
    }
    return $rows
}

proc freshTable {table type} {
    lassign [dict get $::typeDefs $type] keyHead keySql
    db allrows "DROP TABLE IF EXISTS $table"
    db allrows "CREATE TABLE $table ($keySql, Payload INTEGER)"
}

proc ms {script} {
    set t [clock microseconds]
    uplevel 1 $script
    expr {([clock microseconds] - $t) / 1000.0}
}

# The sides of each question, timed in interleaved rounds.
proc loadIdiom {heading} {
    set rows [db allrows -as lists {SELECT * FROM src}]
    relation table $heading {*}$rows
}
proc loadKovadb {heading} {
    ::kova::db query db {SELECT * FROM src} -heading $heading
}
proc saveIdiom {rows names} {
    db allrows {DELETE FROM dst}
    set stmt [db prepare "INSERT INTO dst ([join $names {, }]) VALUES ([join [lmap n $names {string cat : $n}] {, }])"]
    db transaction {
        foreach row $rows {
            [$stmt execute $row] close
        }
    }
    $stmt close
}
proc saveKovadb {rel} {
    ::kova::db write db $rel dst -replace
}

puts [format "%-5s %-8s %8s | %10s %10s %6s %6s %5s" question type size idiom kovadb ratio noise same]
foreach n $SIZES {
    set repeat [expr {$REPEAT ne "" ? $REPEAT : ($n >= 1000000 ? 2 : 5)}]
    foreach type $TYPES {
        set keyHead [lindex [dict get $typeDefs $type] 0]
        set heading [concat $keyHead Payload int]
        set rows [makeRows $type $n]
        set rel [relation create $heading {*}$rows]
        freshTable src $type
        ::kova::db write db $rel src
        freshTable dst $type

        foreach question {load save} {
            set best {idiom Inf kovadb Inf again Inf}
            for {set round 0} {$round < $repeat} {incr round} {
                foreach side {idiom kovadb again} {
                    switch $question/$side {
                        load/idiom - load/again { set t [ms {set result($side) [loadIdiom $heading]}] }
                        load/kovadb { set t [ms {set result($side) [loadKovadb $heading]}] }
                        save/idiom - save/again { set t [ms {saveIdiom $rows [dict keys $heading]}] }
                        save/kovadb { set t [ms {saveKovadb $rel}] }
                    }
                    if {$question eq "save"} {
                        set result($side) [::kova::db query db {SELECT * FROM dst} -heading $heading]
                    }
                    if {$t < [dict get $best $side]} {
                        dict set best $side $t
                    }
                }
            }
            set idiom [dict get $best idiom]
            set kovadb [dict get $best kovadb]
            set again [dict get $best again]
            # Both sides must have made the same relation (or table).
            set same [expr {[relation is $result(idiom) == $result(kovadb)]
                            && [relation is $result(kovadb) == $rel] ? "yes" : "NO"}]
            array unset result
            puts [format "%-5s %-8s %8d | %10.1f %10.1f %6.2f %6.2f %5s" $question $type $n \
                      $idiom $kovadb [expr {$idiom / $kovadb}] [expr {$idiom / $again}] $same]
            flush stdout
        }
        unset rows rel
    }
}
db close
file delete -force $dir

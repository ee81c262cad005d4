# Times the relational operators of the kova package against an in-memory
# SQLite database holding the same data, in one Tcl process.
#
#   TCLLIBPATH=<build>/lib tclsh8.6 relation_vs_sqlite.tcl ?-n tuples? ?-repeat k?
#
# Every question is timed twice per side: building the data from Tcl lists
# plus the operation, and the operation alone on data already built. Each
# figure is the best of -repeat runs, in milliseconds; the ratio is
# SQLite's time divided by kova's (above 1 means kova is faster).

package require kova 0.10.0
package require sqlite3

set N 100000
set REPEAT 3
foreach {opt value} $argv {
    switch -- $opt {
        -n { set N $value }
        -repeat { set REPEAT $value }
        default { puts stderr "usage: relation_vs_sqlite.tcl ?-n tuples? ?-repeat k?"; exit 2 }
    }
}

namespace import ::kova::relation

# Best wall-clock time of REPEAT runs of a script, in milliseconds; the
# script's last result is kept in ::lastResult so that the work is not dead.
# The previous result is released before the clock starts: freeing it is
# not part of the next operation.
proc best {script} {
    set best {}
    for {set i 0} {$i < $::REPEAT} {incr i} {
        set ::lastResult {}
        set t0 [clock microseconds]
        set ::lastResult [uplevel #0 $script]
        set t [expr {([clock microseconds] - $t0) / 1000.0}]
        if {$best eq {} || $t < $best} { set best $t }
    }
    return $best
}

# ---------------------------------------------------------------- the data
# Join: K is a key on both sides. Set operations: two relations over A B
# overlapping by half. Projection and summary: G holds N/100 distinct values.
set half [expr {$N / 2}]
set groups [expr {max(1, $N / 100)}]
set joinL {}; set joinR {}; set setL {}; set setR {}; set grp {}
for {set i 0} {$i < $N} {incr i} {
    lappend joinL [list $i [expr {$i * 3}]]
    lappend joinR [list [expr {$N - 1 - $i}] [expr {$i * 7}]]
    lappend setL [list $i [expr {$i % 97}]]
    lappend setR [list [expr {$i + $half}] [expr {($i + $half) % 97}]]
    lappend grp [list $i [expr {$i % $groups}] [expr {$i % 13}]]
}

sqlite3 db :memory:
proc sqlLoad {table columns rows} {
    db eval "DROP TABLE IF EXISTS $table"
    db eval "CREATE TABLE $table ([join [lmap c $columns {string cat $c { INTEGER}}] ,])"
    set params [join [lmap c $columns {string cat {$} $c}] ,]
    db transaction {
        foreach row $rows {
            lassign $row {*}$columns
            db eval "INSERT INTO $table VALUES ($params)"
        }
    }
}
proc kovaLoad {heading rows} {
    return [relation table $heading {*}$rows]
}

# ---------------------------------------------------------------- questions
# name, kova build+op, kova op, sqlite build+op, sqlite op, check
set questions {
    {natural join}
    {relation join [kovaLoad {K int X int} $joinL] [kovaLoad {K int Y int} $joinR]}
    {relation join $kJL $kJR}
    {sqlLoad jl {k x} $joinL; sqlLoad jr {k y} $joinR
     db eval {SELECT jl.k, jl.x, jr.y FROM jl JOIN jr USING (k)}}
    {db eval {SELECT jl.k, jl.x, jr.y FROM jl JOIN jr USING (k)}}
    {expr {[relation cardinality $lastResult]}}

    union
    {relation union [kovaLoad {A int B int} $setL] [kovaLoad {A int B int} $setR]}
    {relation union $kSL $kSR}
    {sqlLoad sl {a b} $setL; sqlLoad sr {a b} $setR
     db eval {SELECT a, b FROM sl UNION SELECT a, b FROM sr}}
    {db eval {SELECT a, b FROM sl UNION SELECT a, b FROM sr}}
    {expr {[relation cardinality $lastResult]}}

    minus
    {relation minus [kovaLoad {A int B int} $setL] [kovaLoad {A int B int} $setR]}
    {relation minus $kSL $kSR}
    {sqlLoad sl {a b} $setL; sqlLoad sr {a b} $setR
     db eval {SELECT a, b FROM sl EXCEPT SELECT a, b FROM sr}}
    {db eval {SELECT a, b FROM sl EXCEPT SELECT a, b FROM sr}}
    {expr {[relation cardinality $lastResult]}}

    intersect
    {relation intersect [kovaLoad {A int B int} $setL] [kovaLoad {A int B int} $setR]}
    {relation intersect $kSL $kSR}
    {sqlLoad sl {a b} $setL; sqlLoad sr {a b} $setR
     db eval {SELECT a, b FROM sl INTERSECT SELECT a, b FROM sr}}
    {db eval {SELECT a, b FROM sl INTERSECT SELECT a, b FROM sr}}
    {expr {[relation cardinality $lastResult]}}

    {project distinct}
    {relation project [kovaLoad {I int G int H int} $grp] G H}
    {relation project $kG G H}
    {sqlLoad g {i g h} $grp; db eval {SELECT DISTINCT g, h FROM g}}
    {db eval {SELECT DISTINCT g, h FROM g}}
    {expr {[relation cardinality $lastResult]}}

    {summarize by G}
    {relation summarizeby [kovaLoad {I int G int H int} $grp] G s C int {[relation cardinality $s]}}
    {relation summarizeby $kG G s C int {[relation cardinality $s]}}
    {sqlLoad g {i g h} $grp; db eval {SELECT g, count(*) FROM g GROUP BY g}}
    {db eval {SELECT g, count(*) FROM g GROUP BY g}}
    {expr {[relation cardinality $lastResult]}}
}

# The data already built, for the operation-alone figures.
set kJL [kovaLoad {K int X int} $joinL]
set kJR [kovaLoad {K int Y int} $joinR]
set kSL [kovaLoad {A int B int} $setL]
set kSR [kovaLoad {A int B int} $setR]
set kG [kovaLoad {I int G int H int} $grp]
relation cardinality $kJL; relation cardinality $kJR
relation cardinality $kSL; relation cardinality $kSR; relation cardinality $kG
sqlLoad jl {k x} $joinL; sqlLoad jr {k y} $joinR
sqlLoad sl {a b} $setL; sqlLoad sr {a b} $setR
sqlLoad g {i g h} $grp

puts [format "kova %s vs SQLite %s, %d tuples per relation, best of %d (ms)" \
    [package require kova] [db version] $N $REPEAT]
puts [format "%-18s %12s %12s %7s   %12s %12s %7s   %s" question \
    "kova b+op" "sqlite b+op" ratio "kova op" "sqlite op" ratio "rows (kova/sqlite)"]
set slower 0
foreach {name kBuild kOp sBuild sOp check} $questions {
    set tkb [best $kBuild]
    set tko [best $kOp]
    set kRows [uplevel #0 $check]
    set tsb [best $sBuild]
    set tso [best $sOp]
    set sCols [expr {$name eq "natural join" ? 3 : 2}]
    set sRows [expr {[llength $lastResult] / $sCols}]
    set r1 [expr {$tsb / max($tkb, 0.001)}]
    set r2 [expr {$tso / max($tko, 0.001)}]
    if {$r1 < 1 || $r2 < 1} { incr slower }
    puts [format "%-18s %12.1f %12.1f %7.2f   %12.1f %12.1f %7.2f   %d/%d" \
        $name $tkb $tsb $r1 $tko $tso $r2 $kRows $sRows]
    if {$kRows != $sRows} {
        puts stderr "result sizes differ for $name"
        exit 1
    }
}
db close
puts [expr {$slower ? "kova slower than SQLite on $slower question(s)" : "kova faster than SQLite on every question"}]

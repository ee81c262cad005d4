# Times the relational operators of the kova package against an in-memory
# SQLite database holding the same data, in one Tcl process, over a matrix
# of key types, data shapes and sizes.
#
#   TCLLIBPATH=<build>/lib tclsh8.6 relation_vs_sqlite.tcl ?option value ...?
#
#   -sizes {10000 100000 1000000}   tuples per relation (also -n N for one size)
#   -types {int wideInt double string mix}
#   -only pattern                   glob over question names (default *); the relvar
#                                   rows are insert1tx, inserteach, updateone, deleteone
#   -repeat k                       best of k rounds (default 3; 1 at 1M and above;
#                                   short operations alone get more, up to 15)
#   -memory 0|1                     peak resident size per tuple at the largest size
#   -fitfrom {file ...}             print the fit of rows saved from earlier runs
#   -buildonce 0|1                  build+op as the data set's build, timed once, plus
#                                   the op alone (default 1 at 1M and above, 0 below)
#
# The environment variable KOVA_BENCH_QUICK=1 runs 10k and 100k only;
# KOVA_BENCH_RELVAR=only runs just the relvar rows (at 10k and 100k unless
# -sizes says otherwise), =0 leaves them out.
# Every question is timed twice per side: building the data from Tcl lists
# plus the operation, and the operation alone on data already built. The
# rounds of the two sides are interleaved, so that load on the machine hits
# both alike; each figure is the best round, in milliseconds. The ratio is
# SQLite's time divided by kova's (above 1 means kova is faster), given for
# wall-clock and for CPU time where that is long enough to read. The type
# names the key attributes (join keys, set-operation keys, projection and
# grouping attributes); "mix" is a key of an int and a string attribute.

package require kova 0.10.0
package require sqlite3

set SIZES {10000 100000 1000000}
if {[info exists env(KOVA_BENCH_QUICK)] && $env(KOVA_BENCH_QUICK)} {
    set SIZES {10000 100000}
}
set TYPES {int wideInt double string mix}
set ONLY *
set REPEAT {}
set MEMORY 1
set MEMCHILD {}
set BUILDONCE {}
set FITFROM {}
foreach {opt value} $argv {
    switch -- $opt {
        -n { set SIZES [list $value] }
        -sizes { set SIZES $value }
        -types { set TYPES $value }
        -only { set ONLY $value }
        -repeat { set REPEAT $value }
        -memory { set MEMORY $value }
        -memchild { set MEMCHILD $value }
        -buildonce { set BUILDONCE $value }
        -fitfrom { set FITFROM $value }
        default {
            puts stderr "usage: relation_vs_sqlite.tcl ?-sizes list? ?-n tuples? ?-types list?\
                ?-only pattern? ?-repeat k? ?-memory 0|1?"
            exit 2
        }
    }
}

namespace import ::kova::relation ::kova::tuple

# KOVA_BENCH_RELVAR=0 leaves out the relvar rows; =only runs just them.
set RELVAR [expr {[info exists env(KOVA_BENCH_RELVAR)] ? $env(KOVA_BENCH_RELVAR) : 1}]
set RVSIZES [expr {"-sizes" in $argv || "-n" in $argv ? $SIZES : {}}]
if {$RELVAR eq "only"} { set SIZES {} }

# ---------------------------------------------------------------- key types
# Each key type gives the kova heading of a key attribute, the SQL columns
# it becomes and a fresh Tcl value (or two, for mix) per key number $k.
# Values are made anew for every row, as data read from outside would be.
set typeDefs {
    int     {{@ int}           {@ INTEGER}            {[expr {$k + 0}]}}
    wideInt {{@ wideInt}       {@ INTEGER}            {[expr {$k + 10000000000}]}}
    double  {{@ double}        {@ REAL}               {[expr {$k + 0.5}]}}
    string  {{@ string}        {@ TEXT}               {key$k}}
    mix     {{@ int @2 string} {@ INTEGER, @2 TEXT}  {[expr {$k + 0}] key$k}}
}

# The kova heading part and SQL column names of key attribute `name`.
proc keyHead {name} { string map [list @ $name] [lindex [dict get $::typeDefs $::TYPE] 0] }
proc keyCols {name} {
    string map [list @ [string tolower $name]] \
        [lindex [dict get $::typeDefs $::TYPE] 1]
}
proc keyNames {name} {
    join [lmap {c t} [string map {, {}} [keyCols $name]] {set c}] {, }
}
# Runs a generator loop with @KEY(expr)@ replaced by the key value words.
proc gen {body} {
    set keyWords [lindex [dict get $::typeDefs $::TYPE] 2]
    regsub -all {@KEY\((.*?)\)@} $body "\[set k \[expr {\\1}\]; list $keyWords\]" body
    uplevel 1 $body
}

# ---------------------------------------------------------------- helpers
proc peakKiB {} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    regexp {VmHWM:\s+(\d+)} $text -> kib
    return $kib
}

# Loads rows into a fresh SQLite table; `columns` is the column list with types.
proc sqlLoad {table columns rows} {
    db eval "DROP TABLE IF EXISTS $table"
    db eval "CREATE TABLE $table ($columns)"
    set names [lmap c [split $columns ,] {lindex $c 0}]
    set params [join [lmap c $names {string cat {$} $c}] ,]
    db transaction {
        foreach row $rows {
            lassign $row {*}$names
            db eval "INSERT INTO $table VALUES ($params)"
        }
    }
}
proc kovaLoad {heading rows} {
    return [relation table $heading {*}$rows]
}

# ---------------------------------------------------------------- data sets
# Each data set is made for one size and key type: a script that fills the
# lists it names (in ::D) from N. Key numbers k become key values through the
# type; the other attributes are ints.
set dataSets {
    join11 {
        # one-to-one: every key once on each side
        for {set i 0} {$i < $N} {incr i} {
            lappend D(L) [list {*}@KEY($i)@ [expr {$i * 3}]]
            lappend D(R) [list {*}@KEY($N - 1 - $i)@ [expr {$i * 7}]]
        }
    }
    join1n {
        # one-to-many: N/10 keys on the left, each ten times on the right
        set m [expr {max(1, $N / 10)}]
        for {set i 0} {$i < $m} {incr i} { lappend D(L) [list {*}@KEY($i)@ [expr {$i * 3}]] }
        for {set i 0} {$i < $N} {incr i} { lappend D(R) [list {*}@KEY($i % $m)@ $i] }
    }
    joinnm {
        # many-to-many: every key twice on each side, so 2N results
        set m [expr {max(1, $N / 2)}]
        for {set i 0} {$i < $N} {incr i} {
            lappend D(L) [list {*}@KEY($i % $m)@ $i]
            lappend D(R) [list {*}@KEY(($N - 1 - $i) % $m)@ $i]
        }
    }
    setLittle {
        # two relations of N tuples sharing a tenth of them
        set off [expr {$N - $N / 10}]
        for {set i 0} {$i < $N} {incr i} {
            lappend D(L) [list {*}@KEY($i)@ [expr {$i % 97}]]
            lappend D(R) [list {*}@KEY($i + $off)@ [expr {($i + $off) % 97}]]
        }
    }
    setMuch {
        # two relations of N tuples sharing nine tenths of them
        set off [expr {$N / 10}]
        for {set i 0} {$i < $N} {incr i} {
            lappend D(L) [list {*}@KEY($i)@ [expr {$i % 97}]]
            lappend D(R) [list {*}@KEY($i + $off)@ [expr {($i + $off) % 97}]]
        }
    }
    grp10 {
        for {set i 0} {$i < $N} {incr i} { lappend D(T) [list $i {*}@KEY($i % 10)@ [expr {$i % 13}]] }
    }
    grp333 {
        for {set i 0} {$i < $N} {incr i} { lappend D(T) [list $i {*}@KEY($i % 333)@ [expr {$i % 13}]] }
    }
    grpHalf {
        set m [expr {max(1, $N / 2)}]
        for {set i 0} {$i < $N} {incr i} { lappend D(T) [list $i {*}@KEY($i % $m)@ [expr {$i % 13}]] }
    }
    semi {
        # every other key of the N tuples' is in the filter
        for {set i 0} {$i < $N} {incr i 2} { lappend D(S) [list {*}@KEY($i)@] }
        for {set i 0} {$i < $N} {incr i} { lappend D(T) [list {*}@KEY($i)@ $i] }
    }
    divide {
        # N/4 candidates; the even ones are paired with all four divisor values
        set m [expr {max(1, $N / 4)}]
        for {set i 0} {$i < $m} {incr i} {
            lappend D(D) [list {*}@KEY($i)@]
            foreach p {0 1 2 3} {
                if {$p < 3 || $i % 2 == 0} { lappend D(M) [list {*}@KEY($i)@ $p] }
            }
        }
        set D(S) {0 1 2 3}
    }
}

# Headings and SQL tables of the data sets' lists, by list name.
proc kHead {list} {
    switch -- $list {
        L { return "[keyHead K] X int" }
        R { return "[keyHead K] [expr {[string match set* $::SET] ? "X" : "Y"}] int" }
        T { return [expr {$::SET eq "semi" ? "[keyHead K] X int" : "I int [keyHead G] H int"}] }
        S { return [expr {$::SET eq "semi" ? [keyHead K] : "P int"}] }
        D { return [keyHead K] }
        M { return "[keyHead K] P int" }
    }
}
proc sCols {list} {
    switch -- $list {
        L { return "[keyCols K], x INTEGER" }
        R { return "[keyCols K], [expr {[string match set* $::SET] ? "x" : "y"}] INTEGER" }
        T { return [expr {$::SET eq "semi" ? "[keyCols K], x INTEGER" : "i INTEGER, [keyCols G], h INTEGER"}] }
        S { return [expr {$::SET eq "semi" ? [keyCols K] : "p INTEGER"}] }
        D { return [keyCols K] }
        M { return "[keyCols K], p INTEGER" }
    }
}
# kova relation and SQL table of one list, from the lists.
proc K {list} { kovaLoad [kHead $list] $::D($list) }
proc S {list} {
    set rows $::D($list)
    if {$list eq "S" && $::SET eq "divide"} { set rows [lmap p $rows {list $p}] }
    sqlLoad [string tolower $list]tab [sCols $list] $rows
}

# ---------------------------------------------------------------- questions
# Per data set: name, kova op (on relations $kL, $kR, $kT, ... already built),
# SQL op (on tables ltab, rtab, ...), the lists the question uses, and the
# number of SQL result columns ("k" stands for the key column count). The
# build+op figures load the lists first (kova: [K list]; SQL: [S list]).
set questions {
    join11 {
        {join 1:1}      {relation join $kL $kR}      {SELECT * FROM ltab JOIN rtab USING (@K)}  {L R} k+2
    }
    join1n {
        {join 1:n}      {relation join $kL $kR}      {SELECT * FROM ltab JOIN rtab USING (@K)}  {L R} k+2
    }
    joinnm {
        {join n:m}      {relation join $kL $kR}      {SELECT * FROM ltab JOIN rtab USING (@K)}  {L R} k+2
    }
    setLittle {
        {union 10%}     {relation union $kL $kR}     {SELECT * FROM ltab UNION SELECT * FROM rtab}     {L R} k+1
        {minus 10%}     {relation minus $kL $kR}     {SELECT * FROM ltab EXCEPT SELECT * FROM rtab}    {L R} k+1
        {intersect 10%} {relation intersect $kL $kR} {SELECT * FROM ltab INTERSECT SELECT * FROM rtab} {L R} k+1
    }
    setMuch {
        {union 90%}     {relation union $kL $kR}     {SELECT * FROM ltab UNION SELECT * FROM rtab}     {L R} k+1
        {minus 90%}     {relation minus $kL $kR}     {SELECT * FROM ltab EXCEPT SELECT * FROM rtab}    {L R} k+1
        {intersect 90%} {relation intersect $kL $kR} {SELECT * FROM ltab INTERSECT SELECT * FROM rtab} {L R} k+1
    }
    grp10 {
        {project 10}    {relation project $kT @G}    {SELECT DISTINCT @G FROM ttab} T k
        {summarize 10}  {relation summarizeby $kT {@G} s C int {[relation cardinality $s]} S wideInt {[::tcl::mathop::+ {*}[relation list $s I]]}}
                        {SELECT @G, count(*), sum(i) FROM ttab GROUP BY @G} T k+2
        {group 10}      {relation group $kT R I H}
                        {SELECT @G, json_group_array(json_array(i, h)) FROM ttab GROUP BY @G} T k+1
    }
    grp333 {
        {project 333}   {relation project $kT @G}    {SELECT DISTINCT @G FROM ttab} T k
        {summarize 333} {relation summarizeby $kT {@G} s C int {[relation cardinality $s]} S wideInt {[::tcl::mathop::+ {*}[relation list $s I]]}}
                        {SELECT @G, count(*), sum(i) FROM ttab GROUP BY @G} T k+2
        {group 333}     {relation group $kT R I H}
                        {SELECT @G, json_group_array(json_array(i, h)) FROM ttab GROUP BY @G} T k+1
        {ungroup 333}   {relation ungroup $kU R}
                        {SELECT @G, json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM utab, json_each(utab.r)} U k+2
        {extend}        {relation extend $kT t E int {[tuple extract $t I] * 2}}
                        {SELECT *, i * 2 FROM ttab} T k+3
        {restrictwith}  {relation restrictwith $kT {$I % 3 == 0}}
                        {SELECT * FROM ttab WHERE i % 3 = 0} T k+2
    }
    grpHalf {
        {project N/2}   {relation project $kT @G}    {SELECT DISTINCT @G FROM ttab} T k
        {summarize N/2} {relation summarizeby $kT {@G} s C int {[relation cardinality $s]} S wideInt {[::tcl::mathop::+ {*}[relation list $s I]]}}
                        {SELECT @G, count(*), sum(i) FROM ttab GROUP BY @G} T k+2
        {group N/2}     {relation group $kT R I H}
                        {SELECT @G, json_group_array(json_array(i, h)) FROM ttab GROUP BY @G} T k+1
    }
    semi {
        {semijoin}      {relation semijoin $kS $kT}  {SELECT * FROM ttab WHERE (@K) IN (SELECT @K FROM stab)} {S T} k+1
        {semiminus}     {relation semiminus $kS $kT} {SELECT ttab.* FROM ttab LEFT JOIN stab USING (@K) WHERE stab.k IS NULL} {S T} k+1
    }
    divide {
        {divide}        {relation divide $kD $kS $kM}
                        {SELECT @K FROM dtab WHERE (@K) IN (SELECT @K FROM mtab WHERE p IN (SELECT p FROM stab)
                         GROUP BY @K HAVING count(*) = (SELECT count(*) FROM stab))} {D S M} k
    }
}

# The ungrouped question's argument is the grouped T (kova) or a table of
# JSON arrays (SQL); its build+op figures build that from the lists too.
proc kovaGrouped {} { relation group [K T] R I H }
proc sqlGrouped {} {
    set g [keyNames G]
    db eval "DROP TABLE IF EXISTS utab"
    db eval "CREATE TABLE utab AS SELECT $g, json_group_array(json_array(i, h)) AS r FROM ttab GROUP BY $g"
}

# ---------------------------------------------------------------- timing
proc kovaBuildScript {lists op} {
    set s {}
    foreach l $lists {
        if {$l eq "U"} { append s "set kU \[kovaGrouped\]; " } else { append s "set k$l \[K $l\]; " }
    }
    return "$s$op"
}
proc sqlBuildScript {lists op} {
    set s {}
    foreach l $lists {
        if {$l eq "U"} { append s "S T; sqlGrouped; " } else { append s "S $l; " }
    }
    return "${s}db eval [list $op]"
}
# Time this thread spent on a CPU, in nanoseconds (the scheduler's own
# account, brought up to date only at its ticks: a few milliseconds), or 0
# where the system does not give it.
proc cpuNanoseconds {} {
    if {[catch {
        set f [open /proc/thread-self/schedstat]
        set ns [lindex [read $f] 0]
        close $f
    }]} {
        return 0
    }
    return $ns
}
# Wall-clock and CPU milliseconds of one run of a script.
proc timeOnce {script} {
    set ::lastResult {}
    set c0 [cpuNanoseconds]
    set t0 [clock microseconds]
    set ::lastResult [uplevel #0 $script]
    set t [expr {([clock microseconds] - $t0) / 1000.0}]
    return [list $t [expr {([cpuNanoseconds] - $c0) / 1e6}]]
}

# Runs one question: four best-of-REPEAT wall-clock figures and the same
# four of CPU time, with interleaved rounds.
proc runQuestion {name kOp sOp lists cols} {
    set nk [expr {$::TYPE eq "mix" ? 2 : 1}]
    set ncols [expr [string map [list k $nk] $cols]]
    set sOp [string map [list @K [keyNames K] @G [keyNames G]] $sOp]
    set kOp [string map [list @G [expr {$::TYPE eq "mix" ? "G G2" : "G"}]] $kOp]
    set kb [kovaBuildScript $lists $kOp]
    set sb [sqlBuildScript $lists $sOp]
    set so [list db eval $sOp]
    set best {{} {} {} {} {} {} {} {}}
    set kRows 0; set sRows 0
    # The build+op pair runs REPEAT rounds; the op-alone pair at least as
    # many, and more (up to 15) while the pair has run under 300 ms in all,
    # so that the best of a short operation shows through load on the machine.
    set pairs [list 0 [list $kb $sb] 2 [list $kOp $so]]
    if {$::buildOnce} {
        set pairs [lrange $pairs 2 end]
    }
    foreach {first scripts} $pairs {
        set spent 0.0
        for {set r 0} {$r < $::repeat || ($first == 2 && $r < 15 && $spent < 300)} {incr r} {
            set i $first
            foreach script $scripts {
                lassign [timeOnce $script] t c
                set spent [expr {$spent + $t}]
                if {$i == 2} { set kRows [relation cardinality $::lastResult] }
                if {$i == 3} { set sRows [expr {[llength $::lastResult] / $ncols}] }
                if {[lindex $best $i] eq {} || $t < [lindex $best $i]} { lset best $i $t }
                if {[lindex $best $i+4] eq {} || $c < [lindex $best $i+4]} { lset best $i+4 $c }
                incr i
            }
            set ::lastResult {}
        }
    }
    if {$::buildOnce} {
        # The build figures of the question's lists, timed once per data set.
        foreach {i j b} {0 2 0  1 3 1  4 6 2  5 7 3} {
            set sum [lindex $best $j]
            foreach l $lists { set sum [expr {$sum + [lindex $::buildTimes($l) $b]}] }
            lset best $i $sum
        }
    }
    return [list {*}$best $kRows $sRows]
}

# ---------------------------------------------------------------- the fit
# The exponent b of time ~ N^b by least squares over the sizes (linear is
# b = 1), per question and type, for the operation alone and with the build.
proc slope {points} {
    set n [expr {[llength $points] / 2}]
    set sx 0; set sy 0; set sxx 0; set sxy 0
    foreach {x y} $points {
        set x [expr {log($x)}]; set y [expr {log(max($y, 0.001))}]
        set sx [expr {$sx + $x}]; set sy [expr {$sy + $y}]
        set sxx [expr {$sxx + $x * $x}]; set sxy [expr {$sxy + $x * $y}]
    }
    return [expr {($n * $sxy - $sx * $sy) / ($n * $sxx - $sx * $sx)}]
}
# `times`: question -> type -> size -> {kova build+op, kova op, SQLite op} in ms.
proc printFit {times sizes types} {
    puts "\ncomplexity fit: exponent b of time ~ N^b over sizes $sizes\
        (kova op alone / kova build+op / SQLite op alone)"
    puts [format "%-14s %s" question [join [lmap t $types {format %-19s $t}] ""]]
    set worst 0
    dict for {name byType} $times {
        set line [format "%-14s " $name]
        foreach t $types {
            if {![dict exists $byType $t] || [dict size [dict get $byType $t]] < 2} {
                append line [format %-19s -]
                continue
            }
            set op {}; set bop {}; set sop {}
            dict for {n figures} [dict get $byType $t] {
                lassign $figures kb ko so
                lappend op $n $ko
                lappend bop $n $kb
                lappend sop $n $so
            }
            set b1 [slope $op]; set b2 [slope $bop]; set b3 [slope $sop]
            set worst [expr {max($worst, $b1, $b2)}]
            append line [format "%-19s" [format "%.2f/%.2f/%.2f" $b1 $b2 $b3]]
        }
        puts $line
    }
    puts [format "largest exponent of kova %.2f" $worst]
}
# -fitfrom: the fit of the rows printed by earlier runs (for sizes run apart).
if {$FITFROM ne {}} {
    set times [dict create]
    set sizes {}
    foreach file $FITFROM {
        set f [open $file]
        foreach line [split [read $f] \n] {
            # Rows are in fixed columns: size, type, question, then the figures.
            set n [string trim [string range $line 0 7]]
            if {![string is digit -strict $n] || [llength [string range $line 32 end]] != 9} {
                continue
            }
            set t [string trim [string range $line 9 16]]
            set q [string trim [string range $line 18 31]]
            lassign [string range $line 32 end] kb sb r1 ko so
            dict set times $q $t $n [list $kb $ko $so]
            lappend sizes $n
        }
        close $f
    }
    printFit $times [lsort -integer -unique $sizes] $TYPES
    exit 0
}

# ---------------------------------------------------------------- memory
# A child process reports the peak resident size of holding one data set
# (grp333's T at the size given) in kova or in SQLite, after the lists.
if {$MEMCHILD ne {}} {
    lassign $MEMCHILD engine TYPE N
    set SET grp333
    gen [dict get $dataSets grp333]
    set before [peakKiB]
    if {$engine eq "kova"} {
        set kT [K T]
        relation cardinality $kT
        set x [relation project $kT G]
    } else {
        sqlite3 db :memory:
        S T
        set x [db eval {SELECT count(*) FROM ttab}]
    }
    puts [list $before [peakKiB]]
    exit 0
}

# ---------------------------------------------------------------- the run
sqlite3 db :memory:
set cpuFloor 40.0
proc loadAverage {} {
    if {[catch {set f [open /proc/loadavg]; set l [lrange [read $f] 0 2]; close $f}]} {
        return ?
    }
    return $l
}
puts [format "kova %s vs SQLite %s; sizes %s; key types %s; load average %s" \
    [package require kova] [db version] $SIZES $TYPES [loadAverage]]
if {[llength $SIZES]} {
    puts "wall-clock ms (best round) and ratios; then the ratios of CPU time (the\
        scheduler's account of this thread, which load on the machine disturbs less;\
        \"-\" where a figure is under $cpuFloor ms, too near the scheduler's tick)"
    puts [format "%-8s %-8s %-14s %10s %10s %6s  %10s %10s %6s  %6s %6s  %s" size type question \
        "kova b+op" "sql b+op" ratio "kova op" "sql op" ratio "cpu b" "cpu op" "rows kova/sql"]
}
set slower {}
set slowerCpu {}
proc cpuRatio {r} { expr {$r eq "-" ? "-" : [format %.2f $r]} }
set times [dict create]
foreach N $SIZES {
    set repeat [expr {$REPEAT ne {} ? $REPEAT : ($N >= 1000000 ? 1 : 3)}]
    set buildOnce [expr {$BUILDONCE ne {} ? $BUILDONCE : $N >= 1000000}]
    foreach TYPE $TYPES {
        foreach {SET qs} $questions {
            set wanted [lmap {name kOp sOp lists cols} $qs {
                if {![string match $ONLY $name]} continue
                list $name $kOp $sOp $lists $cols
            }]
            if {![llength $wanted]} continue
            array unset D
            gen [dict get $dataSets $SET]
            # The data built once, for the operation-alone figures.
            foreach l [array names D] {
                set k$l [K $l]
                relation cardinality [set k$l]
                S $l
            }
            if {$SET eq "grp333"} {
                set kU [kovaGrouped]
                sqlGrouped
            }
            # With -buildonce, each list's build is timed here (best rounds,
            # interleaved), for the build+op figures: kova wall, SQL wall,
            # kova CPU, SQL CPU.
            array unset buildTimes
            if {$buildOnce} {
                foreach l [concat [array names D] [expr {$SET eq "grp333" ? "U" : ""}]] {
                    set kb [expr {$l eq "U" ? "kovaGrouped" : "K $l"}]
                    set sb [expr {$l eq "U" ? "S T; sqlGrouped" : "S $l"}]
                    set bt {{} {} {} {}}
                    for {set r 0} {$r < $repeat} {incr r} {
                        foreach i {0 1} script [list $kb $sb] {
                            lassign [timeOnce $script] t c
                            if {[lindex $bt $i] eq {} || $t < [lindex $bt $i]} { lset bt $i $t }
                            if {[lindex $bt $i+2] eq {} || $c < [lindex $bt $i+2]} { lset bt $i+2 $c }
                        }
                        set ::lastResult {}
                    }
                    set buildTimes($l) $bt
                }
                # The lists' SQL tables were made again; the grouped one
                # was made from the last T.
            }
            foreach q $wanted {
                lassign $q name kOp sOp lists cols
                lassign [runQuestion $name $kOp $sOp $lists $cols] \
                    tkb tsb tko tso ckb csb cko cso kRows sRows
                set r1 [expr {$tsb / max($tkb, 0.001)}]
                set r2 [expr {$tso / max($tko, 0.001)}]
                # CPU ratios only where both figures are well above the
                # scheduler's tick.
                set c1 [expr {min($csb, $ckb) >= $::cpuFloor ? $csb / $ckb : "-"}]
                set c2 [expr {min($cso, $cko) >= $::cpuFloor ? $cso / $cko : "-"}]
                if {$r1 < 1 || $r2 < 1} { lappend slower "$N $TYPE $name" }
                if {($c1 ne "-" && $c1 < 1) || ($c2 ne "-" && $c2 < 1)} {
                    lappend slowerCpu "$N $TYPE $name"
                }
                dict set times $name $TYPE $N [list $tkb $tko $tso]
                puts [format "%-8d %-8s %-14s %10.1f %10.1f %6.2f  %10.1f %10.1f %6.2f  %6s %6s  %d/%d" \
                    $N $TYPE $name $tkb $tsb $r1 $tko $tso $r2 [cpuRatio $c1] [cpuRatio $c2] \
                    $kRows $sRows]
                flush stdout
                if {$kRows != $sRows} {
                    puts stderr "result sizes differ for $name ($TYPE, $N)"
                    exit 1
                }
            }
            foreach l [array names D] { unset k$l }
            unset -nocomplain kU
            array unset D
        }
    }
}

# The complexity fit: the exponent b of time ~ N^b by least squares over the
# sizes (linear is b = 1), per question and type, for the operation alone
# and with the build.
if {[llength $SIZES] > 1} {
    printFit $times $SIZES $TYPES
}

if {$MEMORY && [lindex $SIZES end] >= 100000} {
    set N [lindex $SIZES end]
    puts "\npeak resident size per tuple, data set \"group 333\" (I int, G key, H int) of $N tuples:"
    puts "  key type  kova B/tuple  sqlite B/tuple  (peak after the op minus peak after the lists)"
    foreach TYPE $TYPES {
        set per {}
        foreach engine {kova sqlite} {
            set out [exec [info nameofexecutable] [info script] -memchild [list $engine $TYPE $N]]
            lassign $out before after
            lappend per [expr {($after - $before) * 1024.0 / $N}]
        }
        puts [format "  %-8s  %12.0f  %14.0f" $TYPE {*}$per]
    }
}

# ---------------------------------------------------------------- relvars
# Changes one at a time to a relvar with one identifier against the same
# changes to an SQLite table with a primary key: N inserts in one
# transaction and one per command (each its own implicit transaction in
# kova, each its own autocommit in SQLite), N/10 updateone and N/100
# deleteone on a relvar of N tuples. The key types are those of -types: the
# identifier is one attribute of that type, or for "mix" two (int and
# string, against a two-column primary key). -only matches the short names
# insert1tx, inserteach, updateone and deleteone; -sizes gives the sizes
# (default 10k and 100k). Each round prepares the data for both sides once
# and times the two one after the other, in alternating order; each figure
# is the best round (more rounds, up to 15, for changes that take under
# 300 ms in all), the ratio SQLite's time divided by kova's, for wall-clock
# and, where long enough to read, for CPU time.
if {$RELVAR ne "0"} {
    namespace import ::kova::relvar
    proc rvKey {type i} {
        switch -- $type {
            int { expr {$i + 0} }
            wideInt { expr {$i + 10000000000} }
            double { expr {$i + 0.5} }
            default { return key$i }
        }
    }
    proc rvReset {type} {
        foreach r [relvar names] { relvar unset $r }
        db eval {DROP TABLE IF EXISTS rv}
        if {$type eq "mix"} {
            relvar create ::RV {K int L string V int} {K L}
            db eval {CREATE TABLE rv (k INTEGER, l TEXT, v INTEGER, PRIMARY KEY (k, l))}
            return
        }
        relvar create ::RV [list K $type V int] K
        set col [dict get {int INTEGER wideInt INTEGER double REAL string TEXT} $type]
        db eval "CREATE TABLE rv (k $col PRIMARY KEY, v INTEGER)"
    }
    # The mix key of tuple i: ten L values under each K.
    proc pairK {i} { expr {$i / 10} }
    proc pairL {i} { return l[expr {$i % 10}] }
    proc kInsertEach {type n} {
        if {$type eq "mix"} {
            for {set i 0} {$i < $n} {incr i} { relvar insert ::RV [list K [pairK $i] L [pairL $i] V $i] }
            return
        }
        for {set i 0} {$i < $n} {incr i} { relvar insert ::RV [list K [rvKey $type $i] V $i] }
    }
    proc kInsertOne {type n} { relvar eval [list kInsertEach $type $n] }
    proc sInsertEach {type n} {
        if {$type eq "mix"} {
            for {set i 0} {$i < $n} {incr i} {
                set k [pairK $i]; set l [pairL $i]; db eval {INSERT INTO rv VALUES ($k, $l, $i)}
            }
            return
        }
        for {set i 0} {$i < $n} {incr i} { set k [rvKey $type $i]; db eval {INSERT INTO rv VALUES ($k, $i)} }
    }
    proc sInsertOne {type n} { db transaction [list sInsertEach $type $n] }
    # Updates and deletes touch keys spread over the whole relvar.
    proc kUpdate {type n m} {
        if {$type eq "mix"} {
            for {set j 0} {$j < $m} {incr j} {
                set i [expr {($j * 7919) % $n}]
                relvar updateone ::RV t [list K [pairK $i] L [pairL $i]] {tuple update $t V $j}
            }
            return
        }
        for {set j 0} {$j < $m} {incr j} {
            set k [rvKey $type [expr {($j * 7919) % $n}]]
            relvar updateone ::RV t [list K $k] {tuple update $t V $j}
        }
    }
    proc sUpdate {type n m} {
        if {$type eq "mix"} {
            for {set j 0} {$j < $m} {incr j} {
                set i [expr {($j * 7919) % $n}]
                set k [pairK $i]; set l [pairL $i]
                db eval {UPDATE rv SET v = $j WHERE k = $k AND l = $l}
            }
            return
        }
        for {set j 0} {$j < $m} {incr j} {
            set k [rvKey $type [expr {($j * 7919) % $n}]]
            db eval {UPDATE rv SET v = $j WHERE k = $k}
        }
    }
    proc kDelete {type n m} {
        if {$type eq "mix"} {
            for {set j 0} {$j < $m} {incr j} {
                set i [expr {($j * 7919) % $n}]
                relvar deleteone ::RV K [pairK $i] L [pairL $i]
            }
            return
        }
        for {set j 0} {$j < $m} {incr j} { relvar deleteone ::RV K [rvKey $type [expr {($j * 7919) % $n}]] }
    }
    proc sDelete {type n m} {
        if {$type eq "mix"} {
            for {set j 0} {$j < $m} {incr j} {
                set i [expr {($j * 7919) % $n}]
                set k [pairK $i]; set l [pairL $i]
                db eval {DELETE FROM rv WHERE k = $k AND l = $l}
            }
            return
        }
        for {set j 0} {$j < $m} {incr j} {
            set k [rvKey $type [expr {($j * 7919) % $n}]]
            db eval {DELETE FROM rv WHERE k = $k}
        }
    }
    proc rvFilled {type n} { rvReset $type; kInsertOne $type $n; sInsertOne $type $n }
    # Best wall-clock and CPU ms of each side: each round runs `prepare`
    # once and then both sides, the first side alternating.
    proc rvBest {rounds prepare kWork sWork} {
        set best {{} {} {} {}}
        set spent 0.0
        for {set r 0} {$r < $rounds || ($r < 15 && $spent < 300)} {incr r} {
            uplevel #0 $prepare
            set order [expr {$r % 2 ? {1 0} : {0 1}}]
            foreach i $order {
                lassign [timeOnce [lindex [list $kWork $sWork] $i]] t c
                set spent [expr {$spent + $t}]
                if {[lindex $best $i] eq {} || $t < [lindex $best $i]} { lset best $i $t }
                if {[lindex $best $i+2] eq {} || $c < [lindex $best $i+2]} { lset best $i+2 $c }
            }
        }
        return $best
    }
    set rvSizes [expr {$RVSIZES ne {} ? $RVSIZES : {10000 100000}}]
    set rvRounds [expr {$REPEAT ne {} ? $REPEAT : 3}]
    puts "\nrelvar changes vs an SQLite table with a primary key (ms, best of $rvRounds or more;\
        load average [loadAverage])"
    puts [format "%-8s %-8s %-28s %10s %10s %6s %6s" size type question kova sqlite ratio "cpu"]
    set rvSlower {}
    foreach n $rvSizes {
        set m10 [expr {$n / 10}]
        set m100 [expr {$n / 100}]
        foreach type $TYPES {
            set rows [list \
                insert1tx "$n inserts, one transaction" \
                    [list rvReset $type] [list kInsertOne $type $n] [list sInsertOne $type $n] \
                inserteach "$n inserts, one per command" \
                    [list rvReset $type] [list kInsertEach $type $n] [list sInsertEach $type $n] \
                updateone "$m10 updateone of $n" \
                    [list rvFilled $type $n] [list kUpdate $type $n $m10] [list sUpdate $type $n $m10] \
                deleteone "$m100 deleteone of $n" \
                    [list rvFilled $type $n] [list kDelete $type $n $m100] [list sDelete $type $n $m100]]
            foreach {short name prepare kWork sWork} $rows {
                if {![string match $ONLY $short]} continue
                lassign [rvBest $rvRounds $prepare $kWork $sWork] tk ts ck cs
                set ratio [expr {$ts / max($tk, 0.001)}]
                set cpu [expr {min($ck, $cs) < $cpuFloor ? "-" : [format %.2f [expr {$cs / $ck}]]}]
                if {$ratio < 1} { lappend rvSlower "$type $name" }
                puts [format "%-8d %-8s %-28s %10.1f %10.1f %6.2f %6s" $n $type $name $tk $ts $ratio $cpu]
                flush stdout
            }
        }
    }
    foreach r [relvar names] { relvar unset $r }
    if {[llength $rvSlower]} {
        puts "relvar: kova slower than SQLite in [llength $rvSlower] row(s): [join $rvSlower {; }]"
    } else {
        puts "relvar: kova faster than SQLite on every row"
    }
}

db close
puts "load average at the end: [loadAverage]"
foreach {what rows} [list "wall-clock" $slower "CPU time" $slowerCpu] {
    if {[llength $rows]} {
        puts "kova slower than SQLite by $what in [llength $rows] row(s): [join $rows {; }]"
    } else {
        puts "kova faster than SQLite by $what on every question"
    }
}

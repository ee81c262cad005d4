# The kovadb cases every database runs. The file sourcing this one sets
#   dbKind           sqlite or postgres (test names start with it)
#   proc dbConnect   a new connection to the test database
#   proc dbEmpty     the test database emptied of every table
# and the cases then open ::db themselves.
source [file join [file dirname [info script]] common.tcl]
package require kovadb

# A fresh database with ::db connected to it, and no relvars.
proc freshDb {} {
    catch {::db close}
    dbEmpty
    dbConnect ::db
    resetRelvars
}

proc endDb {} {
    catch {::db close}
    resetRelvars
}

# The declared types both databases know, and the heading the documented
# rule gives each (SQLite keeps every integer in 64 bits).
set intType [expr {$dbKind eq "sqlite" ? "wideInt" : "int"}]

# Values each type must keep exactly through a database and back.
set exactValues {
    int      {0 1 -1 2147483647 -2147483648 42}
    wideInt  {9223372036854775807 -9223372036854775808 9007199254740993 -9007199254740993 4294967296}
    double   {0.1 1e300 -1e-300 5e-324 1.7976931348623157e308 0.30000000000000004 3.141592653589793 2.5}
    string   {{} Grüße 日本語 {naïve "quoted" 'single'} "line\nbreak" {'; DROP TABLE t; --} { lead and trail }}
    boolean  {1 0}
}
dict set exactValues bignum {123456789012345678901234567890 -98765432109876543210 0}
dict set exactValues bytearray [list [binary format c* {0 1 65 92 120 -1 -128}] abc]
dict set exactValues {Relation {A int B string}} {{} {{A 1 B x} {A 2 B {y z}}}}
# SQLite keeps a real without a fraction as an integer on disk, so -0.0
# comes back as 0.0 there (the manual says so).
if {$dbKind ne "sqlite"} {
    dict lappend exactValues double -0.0
}

# ------------------------------------------------------------------ reading

test $dbKind-query-1.1 {a query with the heading given; duplicate rows removed} -setup freshDb -body {
    db allrows {CREATE TABLE t (a INTEGER, b TEXT)}
    db allrows {INSERT INTO t VALUES (1, 'x'), (1, 'x'), (2, 'y')}
    set r [::kova::db query db {SELECT a AS "A", b AS "B" FROM t ORDER BY a} -heading {A int B string}]
    list $r [relation cardinality $r]
} -cleanup endDb -result {{{A int B string} {{A 1 B x} {A 2 B y}}} 2}

test $dbKind-query-1.2 {bound values go through -params; the query text is never substituted} -setup freshDb -body {
    db allrows {CREATE TABLE t (a INTEGER, b TEXT)}
    db allrows {INSERT INTO t VALUES (1, 'x'), (2, 'it''s')}
    set b "it's"
    ::kova::db query db {SELECT a FROM t WHERE b = :b} -params [dict create b $b] -heading {a int}
} -cleanup endDb -result {{a int} {{a 2}}}

test $dbKind-query-1.3 {the heading from the table's declared types} -setup freshDb -body {
    db allrows {CREATE TABLE t (i INTEGER, s SMALLINT, b BIGINT, d DOUBLE PRECISION, r REAL,
                                t TEXT, v VARCHAR(20), f BOOLEAN, n NUMERIC(10, 2))}
    db allrows {INSERT INTO t VALUES (1, 2, 3, 0.5, 1.5, 'x', 'y', TRUE, 1.25)}
    relation heading [::kova::db query db {SELECT i, s, b, d, r, t, v, f, n FROM t} -table t]
} -cleanup endDb -result [list i $intType s $intType b wideInt d double r double t string v string \
                              f boolean n string]

test $dbKind-query-1.4 {the heading inferred from the values} -setup freshDb -body {
    relation heading [::kova::db query db {
        SELECT 1 AS small, 3000000000 AS wide, 1.5 AS real, 'x' AS text, '007' AS padded,
               2 AS mixed UNION ALL
        SELECT -2, -9223372036854775807, 2, 'y', '8', 2.5}]
} -cleanup endDb -result {small int wide wideInt real double text string padded string mixed double}

test $dbKind-query-1.5 {NULL: refused naming the column and row, or the value -null gives} -setup freshDb -body {
    db allrows {CREATE TABLE t (k INTEGER, v INTEGER)}
    db allrows {INSERT INTO t VALUES (1, 10), (2, NULL), (3, NULL)}
    set sql {SELECT k, v FROM t ORDER BY k}
    list [failure {::kova::db query db $sql -table t}] \
        [::kova::db query db $sql -table t -null {}] \
        [::kova::db query db $sql -heading {k int v int} -null -1]
} -cleanup endDb -result [list \
    {{column "v" is NULL in row 2: give -null with the value a NULL stands for} {KOVA db query NULL_VALUE v}} \
    [list [list k $intType v $intType] {{k 1 v 10} {k 2 v {}} {k 3 v {}}}] \
    {{k int v int} {{k 1 v 10} {k 2 v -1} {k 3 v -1}}}]

test $dbKind-query-1.5b {a NULL in a text column is refused too, not read as text} -setup freshDb -body {
    db allrows {CREATE TABLE t (s TEXT)}
    db allrows {INSERT INTO t VALUES ('a'), (NULL)}
    list [failure {::kova::db query db {SELECT s FROM t ORDER BY s NULLS LAST} -heading {s string}}] \
        [::kova::db query db {SELECT s FROM t ORDER BY s NULLS LAST} -heading {s string} -null none]
} -cleanup endDb -result {{{column "s" is NULL in row 2: give -null with the value a NULL stands for} {KOVA db query NULL_VALUE s}} {{s string} {{s a} {s none}}}}

test $dbKind-query-1.6 {NULLs that become duplicates collapse into one tuple} -setup freshDb -body {
    db allrows {CREATE TABLE t (v INTEGER)}
    db allrows {INSERT INTO t VALUES (NULL), (NULL), (0)}
    ::kova::db query db {SELECT v FROM t ORDER BY v} -heading {v int} -null 0
} -cleanup endDb -result {{v int} {{v 0}}}

test $dbKind-query-1.7 {errors: a type with no kova type, a heading that does not fit, bad options} -setup freshDb -body {
    db allrows {CREATE TABLE t (k INTEGER, d DATE)}
    db allrows {INSERT INTO t VALUES (1, '2020-01-02')}
    list [failure {::kova::db query db {SELECT k, d FROM t} -table t}] \
        [failure {::kova::db query db {SELECT k, d FROM t} -heading {k int}}] \
        [failure {::kova::db query db {SELECT k, d FROM t} -heading {k int d int}}] \
        [failure {::kova::db query db {SELECT k FROM t} -heading {k nosuch}}] \
        [failure {::kova::db query db {SELECT k FROM t} -bogus 1}] \
        [failure {::kova::db query db {SELECT k FROM t} -table nosuch}] \
        [::kova::db query db {SELECT k, d FROM t} -heading {k int d string}]
} -cleanup endDb -result {{{column "d" of table "t" has the type "date", which has no kova type: give -heading} {KOVA db query NO_KOVA_TYPE d}} {{the heading names "k", the result has the columns "k", "d"} {KOVA db query COLUMNS_MISMATCH {k int}}} {{row 1 does not fit the heading k int d int: bad value type for value, "2020-01-02"} {KOVA db query BAD_ROW {k 1 d 2020-01-02}}} {{bad heading: unknown data type, "nosuch"} {KOVA db query BAD_HEADING {k nosuch}}} {{bad option "-bogus": must be -heading, -table, -null, or -params} {KOVA db query BAD_OPTION -bogus}} {{no table "nosuch" (or it has no columns)} {KOVA db query NO_TABLE nosuch}} {{k int d string} {{k 1 d 2020-01-02}}}}

test $dbKind-query-1.8 {a prepared statement, and a result set left open by the caller} -setup freshDb -body {
    db allrows {CREATE TABLE t (a INTEGER, b TEXT)}
    db allrows {INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'x')}
    set stmt [db prepare {SELECT a FROM t WHERE b = :b ORDER BY a}]
    set fromStatement [::kova::db statement $stmt -params {b x} -heading {a int}]
    set rs [$stmt execute {b y}]
    set fromResultSet [::kova::db resultset $rs -table t -connection db]
    $rs close
    $stmt close
    list $fromStatement [relation list $fromResultSet a] \
        [failure {::kova::db resultset nothing -table t}]
} -cleanup endDb -result {{{a int} {{a 1} {a 3}}} 2 {{-table needs -connection: the connection to ask for the table's columns} {KOVA db resultset BAD_OPTION -table}}}

# ------------------------------------------------------------------ writing

test $dbKind-write-2.1 {every value of each type comes back exactly (write -create, query -table)} -setup freshDb -body {
    set problems {}
    dict for {type values} $exactValues {
        set k 0
        set rel [relation table [list k int v $type] {*}[lmap v $values {list [incr k] $v}]]
        ::kova::db write db $rel "t_$type" -create
        set back [::kova::db query db "SELECT k, v FROM \"t_$type\"" -heading [list k int v $type] -null {}]
        if {![relation is $back == $rel]} {
            lappend problems $type [relation minus $rel $back]
        }
    }
    # Doubles keep their bits, not only a value that compares equal.
    set doubles [::kova::db query db {SELECT v FROM "t_double"} -heading {v double}]
    set bits [lmap v [relation list $doubles v] {binary scan [binary format d $v] w w; set w}]
    set want [lmap v [dict get $exactValues double] {binary scan [binary format d $v] w w; set w}]
    list $problems [expr {[lsort $bits] eq [lsort $want]}]
} -cleanup endDb -result {{} 1}

test $dbKind-write-2.2 {into an existing table with the same columns (case aside); -replace empties it first} -setup freshDb -body {
    db allrows {CREATE TABLE t (id INTEGER, name TEXT)}
    db allrows {INSERT INTO t VALUES (9, 'old')}
    set rel [relation create {Name string Id int} {Name Ann Id 1} {Name Bob Id 2}]
    set n1 [::kova::db write db $rel t]
    set all [db allrows -as lists {SELECT id, name FROM t ORDER BY id}]
    set n2 [::kova::db write db $rel t -replace]
    list $n1 $all $n2 [db allrows -as lists {SELECT id, name FROM t ORDER BY id}]
} -cleanup endDb -result {2 {{1 Ann} {2 Bob} {9 old}} 2 {{1 Ann} {2 Bob}}}

test $dbKind-write-2.3 {names SQL would misread are quoted; empty values of number types are NULL} -setup freshDb -body {
    set rel [relation create {select int {a "b} string {two words} double}  \
                 {select 1 {a "b} x {two words} {}} {select {} {a "b} {} {two words} 2.5}]
    ::kova::db write db $rel {odd "table"} -create
    list [db allrows -as lists {SELECT COUNT(*) FROM "odd ""table""" WHERE "select" IS NULL}] \
        [relation is [::kova::db query db {SELECT * FROM "odd ""table"""} \
                          -heading [relation heading $rel] -null {}] == $rel]
} -cleanup endDb -result {1 1}

test $dbKind-write-2.4 {refused: no table without -create, other columns, not a relation, bad option} -setup freshDb -body {
    db allrows {CREATE TABLE t (a INTEGER, b TEXT)}
    set rel [relation create {a int c string} {a 1 c x}]
    list [failure {::kova::db write db $rel nosuch}] [failure {::kova::db write db $rel t}] \
        [failure {::kova::db write db $rel t -create}] [failure {::kova::db write db notarelation t}] \
        [failure {::kova::db write db $rel t -append}] \
        [db allrows {SELECT COUNT(*) AS n FROM t}]
} -cleanup endDb -result {{{no table "nosuch": give -create to create it} {KOVA db write NO_TABLE nosuch}} {{table "t" has the columns "a", "b", the relation the attributes "a", "c"} {KOVA db write COLUMNS_MISMATCH t}} {{table "t" has the columns "a", "b", the relation the attributes "a", "c"} {KOVA db write COLUMNS_MISMATCH t}} {{not a relation: bad value format, "notarelation"} {KOVA db write BAD_RELATION notarelation}} {{bad option "-append": must be -create or -replace} {KOVA db write BAD_OPTION -append}} {{n 0}}}

test $dbKind-write-2.5 {a row the database refuses rolls the whole write back, -replace's delete included} -setup freshDb -body {
    db allrows {CREATE TABLE t (a INTEGER CHECK (a < 100))}
    db allrows {INSERT INTO t VALUES (7)}
    set rel [relation table {a int} {1} {2} {3} {500}]
    list [catch {::kova::db write db $rel t -replace}] \
        [db allrows -as lists {SELECT a FROM t}]
} -cleanup endDb -result {1 7}

# ------------------------------------------------------------------ relvars

# Departments, employees in them, a partition of people into staff and
# contractors, and a correlation: the relvars every save and load case uses.
proc makeRelvars {} {
    relvar create Dept {Dept string Floor int} Dept
    relvar create Emp {Name string Dept string Salary double Badge wideInt} Name Badge
    relvar insert Dept {Dept Sales Floor 1} {Dept Dev Floor {}}
    relvar insert Emp {Name Ann Dept Sales Salary 0.1 Badge 9223372036854775807} \
        {Name Jürgen Dept Dev Salary 1e300 Badge -5}
    relvar association WorksIn Emp Dept * Dept Dept 1
    relvar create Person {Id int Kind string} Id
    relvar create Staff {Id int Grade int} Id
    relvar create Contractor {Id int Firm string} Id
    relvar insert Person {Id 1 Kind s} {Id 2 Kind c}
    relvar insert Staff {Id 1 Grade 3}
    relvar insert Contractor {Id 2 Firm Acme}
    relvar partition Kinds Person Id Staff Id Contractor Id
    relvar create Mentor {Name string Dept string} {Name Dept}
    relvar insert Mentor {Name Ann Dept Dev}
    relvar correlation Mentoring Mentor Name * Emp Name Dept * Dept Dept
    namespace eval ::app {
        ::kova::relvar create Log {Seq int Text string} Seq
        ::kova::relvar insert Log {Seq 1 Text {it's "here"}}
    }
}

# The state of every relvar: names, values, identifiers and constraints.
# Values compare under their types (a double read back as 1e+300 is the
# 1e300 that was saved), through sameState.
proc relvarState {} {
    set state {}
    foreach r [lsort [relvar names]] {
        dict set state $r [list [relvar identifiers $r] [relvar set $r]]
    }
    foreach c [lsort [relvar constraint names]] {
        dict set state $c [relvar constraint info $c]
    }
    return $state
}

proc sameState {a b} {
    if {[dict keys $a] ne [dict keys $b]} {
        return 0
    }
    dict for {name item} $a {
        set other [dict get $b $name]
        if {[relvar exists $name]} {
            if {[lindex $item 0] ne [lindex $other 0]
                || ![relation is [lindex $item 1] == [lindex $other 1]]} {
                return 0
            }
        } elseif {$item ne $other} {
            return 0
        }
    }
    return 1
}

test $dbKind-relvars-3.1 {saved and loaded back: values, identifiers and constraints as they were} -setup freshDb -body {
    makeRelvars
    set before [relvarState]
    set saved [::kova::db save db Dept Emp Person Staff Contractor Mentor ::app::Log]
    resetRelvars
    set loaded [::kova::db load db]
    list $saved [lsort $loaded] [sameState [relvarState] $before]
} -cleanup endDb -result {{::Dept ::Emp ::Person ::Staff ::Contractor ::Mentor ::app::Log} {::Contractor ::Dept ::Emp ::Mentor ::Person ::Staff ::app::Log} 1}

test $dbKind-relvars-3.2 {identifiers are primary and unique keys; constraints foreign keys} -setup freshDb -body {
    makeRelvars
    ::kova::db save db Dept Emp Person Staff Contractor Mentor
    set keys {}
    foreach row [db foreignkeys] {
        lappend keys [string tolower [list [dict get $row foreignTable] [dict get $row foreignColumn] \
                                          [dict get $row primaryTable] [dict get $row primaryColumn]]]
    }
    list [lsort $keys] \
        [catch {db allrows {INSERT INTO "Emp" VALUES ('Ann', 'Dev', 1, 7)}}] \
        [catch {db allrows {INSERT INTO "Emp" VALUES ('Cy', 'Dev', 1, -5)}}] \
        [catch {db allrows {INSERT INTO "Emp" VALUES ('Cy', 'Dev', 1, 8)}}]
} -cleanup endDb -result {{{contractor id person id} {emp dept dept dept} {mentor dept dept dept} {mentor name emp name} {staff id person id}} 1 1 0}

test $dbKind-relvars-3.3 {loading over relvars that exist: refused, or replaced with -replace} -setup freshDb -body {
    makeRelvars
    ::kova::db save db Dept Emp
    relvar insert Dept {Dept Ops Floor 9}
    set before [relvarState]
    set refused [failure {::kova::db load db}]
    set unchanged [sameState [relvarState] $before]
    ::kova::db load db -replace ::Dept
    list $refused $unchanged [relation list $::Dept Dept] [lsort [relvar constraint names]]
} -cleanup endDb -result {{{relvar "::Dept" exists: give -replace to replace it} {KOVA db load EXISTS ::Dept}} 1 {Sales Dev} {::Kinds ::Mentoring ::WorksIn}}

test $dbKind-relvars-3.4 {a save over saved relvars: refused, or replaced with -replace} -setup freshDb -body {
    makeRelvars
    ::kova::db save db Dept Emp
    relvar insert Dept {Dept Ops Floor 9}
    set refused [failure {::kova::db save db Dept}]
    ::kova::db save db -replace Dept Emp
    resetRelvars
    ::kova::db load db
    list $refused [relation list $::Dept Dept] [relvar constraint names]
} -cleanup endDb -result {{{the database already holds relvar "::Dept" (or a table "Dept"): give -replace to replace it} {KOVA db save EXISTS ::Dept}} {Sales Dev Ops} ::WorksIn}

test $dbKind-relvars-3.5 {stored data that breaks a constraint: the load fails and changes nothing} -setup freshDb -body {
    makeRelvars
    ::kova::db save db Dept Emp
    # A constraint the stored rows break: every department has a manager.
    db allrows {INSERT INTO kova_constraint (name, definition)
                VALUES ('::Managed', 'association ::Managed ::Dept Dept * ::Emp Name 1')}
    set before [relvarState]
    set message [lindex [failure {::kova::db load db -replace}] 0]
    list [string match "loading the relvars failed, nothing changed: *references no tuple*" $message] \
        [sameState [relvarState] $before]
} -cleanup endDb -result {1 1}

test $dbKind-relvars-3.6 {bad input: unknown relvars, no relvar named} -setup freshDb -body {
    makeRelvars
    ::kova::db save db Dept
    list [failure {::kova::db save db Nosuch}] [failure {::kova::db save db}] \
        [failure {::kova::db load db ::Nosuch}]
} -cleanup endDb -result {{{no relvar "Nosuch"} {KOVA db save UNKNOWN_RELVAR Nosuch}} {{wrong # args: should be "::kova::db save db ?-replace? relvarName ?relvarName ...?"} {KOVA db save WRONG_ARGS {}}} {{the database holds no relvar "::Nosuch"} {KOVA db load UNKNOWN_RELVAR ::Nosuch}}}

test $dbKind-relvars-3.7 {names resolve as kova resolves them; a relative recorded name is global} -setup freshDb -body {
    makeRelvars
    # From another namespace: Dept is the global relvar, Log the one there.
    set saved [namespace eval ::app {::kova::db save ::db Dept Log}]
    db allrows {UPDATE kova_relvar SET relvar = 'Dept' WHERE relvar = '::Dept'}
    resetRelvars
    set loaded [namespace eval ::app {::kova::db load ::db}]
    list $saved [lsort $loaded] [lsort [relvar names]] [namespace exists ::kova::db::app]
} -cleanup endDb -result {{::Dept ::app::Log} {::Dept ::app::Log} {::Dept ::app::Log} 0}

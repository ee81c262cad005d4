# kovadb: kova relations and relvars in and out of TDBC databases.
#
#   ::kova::db query db sql ?option ...?          a relation from a query
#   ::kova::db statement stmt ?option ...?        ... from a prepared statement
#   ::kova::db resultset rs ?option ...?          ... from an open result set
#   ::kova::db write db relation table ?option ...?   a relation into a table
#   ::kova::db save db ?-replace? relvar ...      relvars into the database
#   ::kova::db load db ?-replace? ?relvar ...?    relvars back from it
#
# Every value reaches SQL through a bound parameter; table and column names
# are quoted as identifiers. A change to the database runs in one
# transaction, rolled back on any error; a load changes no relvar until the
# whole of it has been read and checked.

package require Tcl 8.6
package require kova 0.10
package require tdbc 1.1
package provide kovadb 0.1

namespace eval ::kova::db {
    namespace export query statement resultset write save load
    namespace ensemble create -command ::kova::db -parameters {} \
        -map {query Query statement Statement resultset Resultset write Write
            save Save load Load}

    # The catalogue tables a save writes beside the relvars' own tables.
    variable relvarTable kova_relvar
    variable constraintTable kova_constraint
}

# Errors carry {KOVA db OPERATION CODE VALUE}, like kova's own.
proc ::kova::db::Fail {op code value message} {
    return -code error -errorcode [list KOVA db $op $code $value] $message
}

# An SQL identifier, quoted: "name" with inner quotes doubled.
proc ::kova::db::Quote {name} {
    return "\"[string map {\" \"\"} $name]\""
}

# Which database a connection talks to: sqlite, postgres or other.
proc ::kova::db::Driver {db} {
    switch -glob -- [info object class $db] {
        *sqlite3* { return sqlite }
        *postgres* { return postgres }
        default { return other }
    }
}

# Options of the reading commands, with their defaults.
proc ::kova::db::ReadOptions {op words allowed} {
    set opts [dict create -params {} -heading {} -table {} -connection {}]
    foreach {name value} $words {
        if {$name ni $allowed} {
            Fail $op BAD_OPTION $name \
                "bad option \"$name\": must be [join [lrange $allowed 0 end-1] {, }], or [lindex $allowed end]"
        }
        dict set opts $name $value
    }
    if {[llength $words] % 2} {
        Fail $op BAD_OPTION [lindex $words end] "option \"[lindex $words end]\" has no value"
    }
    return $opts
}

# ---------------------------------------------------------------------------
# Reading

proc ::kova::db::Query {db sql args} {
    QueryAs query $db $sql {*}$args
}

# query, with the subcommand errors are reported under.
proc ::kova::db::QueryAs {op db sql args} {
    set opts [ReadOptions $op $args {-heading -table -null -params}]
    dict set opts -connection $db
    set h [SqliteHandle $db]
    if {$h ne "" && [PlainNames [dict keys [dict get $opts -params]]] && [SingleQuery $sql]} {
        lassign [SqliteRows $h $sql [dict get $opts -params]] columns flat
        if {[llength $columns] > 0 || [dict get $opts -heading] ne ""} {
            return [FromFlat $op $columns $flat $opts]
        }
        # No row and no heading: TDBC's result set knows the columns.
    }
    set stmt [$db prepare $sql]
    try {
        # Always a dictionary: without one TDBC would read the SQL's
        # variables from whatever frame executes the statement.
        set rs [$stmt execute [dict get $opts -params]]
        return [FromResultSet $op $rs $opts]
    } finally {
        $stmt close
    }
}

proc ::kova::db::Statement {stmt args} {
    set opts [ReadOptions statement $args {-heading -table -connection -null -params}]
    set rs [$stmt execute [dict get $opts -params]]
    try {
        return [FromResultSet statement $rs $opts]
    } finally {
        $rs close
    }
}

proc ::kova::db::Resultset {rs args} {
    set opts [ReadOptions resultset $args {-heading -table -connection -null}]
    return [FromResultSet resultset $rs $opts]
}

# The relation of the rows left in a result set, over the heading the
# options give (or the one inferred from the rows).
proc ::kova::db::FromResultSet {op rs opts} {
    if {[dict get $opts -heading] eq "" && [dict get $opts -table] ne ""
        && [dict get $opts -connection] eq ""} {
        Fail $op BAD_OPTION -table "-table needs -connection: the connection to ask for the table's columns"
    }
    set columns [$rs columns]
    set rows [$rs allrows -as dicts]
    if {[dict get $opts -heading] ne ""} {
        set heading [GivenHeading $op [dict get $opts -heading] $columns]
    } elseif {[dict get $opts -table] ne ""} {
        set heading [DeclaredHeading $op [dict get $opts -connection] [dict get $opts -table] $columns]
    } else {
        set heading [InferredHeading $columns $rows]
    }
    if {[dict exists $opts -null]} {
        set result [Build $op $heading $columns $rows [list [dict get $opts -null]]]
    } else {
        set result [Build $op $heading $columns $rows {}]
    }
    return [SignedZero [Driver $rs] $result]
}

# PostgreSQL writes the double -0.0 as "-0", which Tcl reads as the integer
# 0: such values become "-0.0" again.
proc ::kova::db::SignedZero {driver relation} {
    if {$driver ne "postgres"} {
        return $relation
    }
    dict for {name type} [::kova::relation heading $relation] {
        if {$type eq "double" && "-0" in [::kova::relation list $relation $name]} {
            set relation [::kova::relation update $relation t \
                              {[::kova::tuple extract $t $name] eq "-0"} \
                              {::kova::tuple update $t $name -0.0}]
        }
    }
    return $relation
}

# ---------------------------------------------------------------------------
# SQLite read and written through the connection's own SQLite handle: the
# rows come as one flat list, and a statement runs without a result set
# object per row. The transaction is the connection's, as the handle is.

# The handle of a tdbc::sqlite3 connection, or "" for any other.
proc ::kova::db::SqliteHandle {db} {
    if {[Driver $db] ne "sqlite" || [catch {$db getDBhandle} h]} {
        return ""
    }
    return $h
}

# Whether each name is one a statement's bound variable can have.
proc ::kova::db::PlainNames {names} {
    foreach name $names {
        if {![regexp {^[A-Za-z_][A-Za-z0-9_]*$} $name]} {
            return 0
        }
    }
    return 1
}

# {columns values} of a query: the values of all rows in one list, NULL as
# the handle's null value (TDBC's U+FFFD). The first row, read alone, gives
# the column names, so this is only for a single SELECT or VALUES, which
# can run twice; columns are empty when there is no row. The frame's own
# variables start with "-", which no bound variable can, so the statement
# sees only the parameters.
proc ::kova::db::SqliteRows {h sql params} {
    apply {{-h -sql -params} {
        dict with -params {}
        set -columns {}
        ${-h} eval ${-sql} -row {
            set -columns ${-row(*)}
            break
        }
        if {[llength ${-columns}] == 0} {
            return {}
        }
        list ${-columns} [${-h} eval ${-sql}]
    }} $h $sql $params
}

# Whether the SQL is one SELECT or VALUES statement (nothing that changes
# the database when it runs twice).
proc ::kova::db::SingleQuery {sql} {
    set tokens [::tdbc::tokenize $sql]
    if {";" in $tokens} {
        return 0
    }
    set first [string trimleft [lindex $tokens 0]]
    # Leading comments are tokens of their own text: skip them.
    regsub -all {^(\s*(--[^\n]*\n|/\*.*?\*/))*\s*} $first {} first
    return [regexp -nocase {^(select|values)\M} $first]
}

# The relation of a flat list of rows; rows with NULLs, duplicates or bad
# values go the way of dictionaries (Build), which says what is wrong.
proc ::kova::db::FromFlat {op columns flat opts} {
    if {[llength $columns] == 0} {
        set columns [dict keys [dict get $opts -heading]]
    }
    if {[dict get $opts -heading] ne ""} {
        set heading [GivenHeading $op [dict get $opts -heading] $columns]
    } elseif {[dict get $opts -table] ne ""} {
        set heading [DeclaredHeading $op [dict get $opts -connection] [dict get $opts -table] $columns]
    } else {
        set heading [InferredHeading $columns [FlatDicts $columns $flat]]
    }
    set vars [lmap c $columns {format v%d [incr i]}]
    set byColumn [dict create {*}[join [lmap c $columns v $vars {list $c $v}]]]
    # A NULL in a column of a type that takes any text would pass unseen:
    # those columns are searched (a number column refuses it anyway, and
    # searching it would make every number's text).
    set nulls 0
    dict for {name type} $heading {
        if {$type ni {int wideInt long double boolean bignum}} {
            set values [apply [list flat "lmap [list $vars] \$flat {set [dict get $byColumn $name]}"] $flat]
            if {"\ufffd" in $values} {
                set nulls 1
            }
        }
    }
    if {!$nulls} {
        # The values of each row in heading order, by a procedure body (so
        # that it is compiled with its variables).
        set body "list [join [lmap a [dict keys $heading] {string cat $ [dict get $byColumn $a]}]]"
        set rows [apply [list flat "lmap [list $vars] \$flat [list $body]"] $flat]
        if {![catch {::kova::relation table $heading {*}$rows} result]} {
            return $result
        }
    }
    set rows [FlatDicts $columns $flat]
    if {[dict exists $opts -null]} {
        return [Build $op $heading $columns $rows [list [dict get $opts -null]]]
    }
    return [Build $op $heading $columns $rows {}]
}

# The rows of a flat list as dictionaries, NULLs left out.
proc ::kova::db::FlatDicts {columns flat} {
    set rows {}
    set width [llength $columns]
    for {set i 0} {$i < [llength $flat]} {incr i $width} {
        set row {}
        foreach column $columns value [lrange $flat $i [expr {$i + $width - 1}]] {
            if {$value ne "\ufffd"} {
                lappend row $column $value
            }
        }
        lappend rows $row
    }
    return $rows
}

# A heading the caller gave: valid, and naming exactly the result's columns.
proc ::kova::db::GivenHeading {op heading columns} {
    if {[catch {::kova::relation create $heading} message]} {
        Fail $op BAD_HEADING $heading "bad heading: $message"
    }
    set names [dict keys $heading]
    if {[lsort $names] ne [lsort $columns]} {
        Fail $op COLUMNS_MISMATCH $heading \
            "the heading names [ListText $names], the result has the columns [ListText $columns]"
    }
    return $heading
}

proc ::kova::db::ListText {names} {
    if {[llength $names] == 0} {
        return "none"
    }
    return [join [lmap name $names {format {"%s"} $name}] {, }]
}

# The heading from a table's declared column types. TDBC gives column names
# in lower case on SQLite, so a result column matches a table column
# regardless of case there.
proc ::kova::db::DeclaredHeading {op db table columns} {
    set driver [Driver $db]
    set byName {}
    foreach {name type} [DeclaredColumns $db $table] {
        dict set byName [string tolower $name] $type
    }
    if {[dict size $byName] == 0} {
        Fail $op NO_TABLE $table "no table \"$table\" (or it has no columns)"
    }
    set heading {}
    foreach column $columns {
        set key [string tolower $column]
        if {![dict exists $byName $key]} {
            Fail $op COLUMNS_MISMATCH $column \
                "the result's column \"$column\" is not a column of table \"$table\": give -heading"
        }
        set sqlType [dict get $byName $key]
        set type [KovaTypeOf $driver $sqlType]
        if {$type eq ""} {
            Fail $op NO_KOVA_TYPE $column \
                "column \"$column\" of table \"$table\" has the type \"$sqlType\", which has no kova type: give -heading"
        }
        lappend heading $column $type
    }
    return $heading
}

# The documented mapping of SQL type names to kova types; "" for none.
proc ::kova::db::KovaTypeOf {driver sqlType} {
    set t [string tolower [string trim [regsub {\s*\(.*$} $sqlType {}]]]
    switch -exact -- $t {
        smallint - int2 - tinyint - mediumint - int4 - integer - int - serial - serial4 - smallserial {
            # SQLite keeps every integer in 64 bits, whatever the name.
            if {$driver eq "sqlite"} {
                return wideInt
            }
            return int
        }
        bigint - int8 - bigserial - serial8 {
            return wideInt
        }
        real - float - float4 - float8 - double - {double precision} {
            return double
        }
        boolean - bool {
            return boolean
        }
        text - varchar - char - character - {character varying} - nvarchar - nchar - clob - name
        - citext - numeric - decimal {
            # numeric and decimal keep their digits as text.
            return string
        }
        blob - bytea - varbinary {
            return bytearray
        }
    }
    return ""
}

# The kova types a value can have, for inference: canonical decimal integers
# (no sign but a minus, no leading zero) within 32 or 64 bits, numbers as
# SQL writes reals, and anything else as text.
proc ::kova::db::InferredHeading {columns rows} {
    set heading {}
    foreach column $columns {
        # int < wideInt < double < string: a column takes the widest its
        # values need.
        set rank 0
        foreach row $rows {
            if {![dict exists $row $column]} {
                continue
            }
            set v [dict get $row $column]
            if {[regexp {^-?(?:0|[1-9][0-9]{0,18})$} $v]} {
                if {$v >= -0x80000000 && $v <= 0x7fffffff} {
                    continue
                }
                if {$v >= -0x8000000000000000 && $v <= 0x7fffffffffffffff} {
                    set rank [expr {max($rank, 1)}]
                    continue
                }
            }
            if {[regexp {^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][-+]?[0-9]+)?$} $v]
                && [string is double -strict $v]} {
                set rank [expr {max($rank, 2)}]
                continue
            }
            set rank 3
            break
        }
        if {[llength $rows] == 0} {
            set rank 3
        }
        lappend heading $column [lindex {int wideInt double string} $rank]
    }
    return $heading
}

# The relation over heading of the rows (dictionaries missing the keys of
# NULL columns). nullRule is {} (NULL refused) or {value}. Duplicate rows
# are removed.
proc ::kova::db::Build {op heading columns rows nullRule} {
    if {![catch {::kova::relation create $heading {*}$rows} result]} {
        return $result
    }
    set width [llength $columns]
    set i -1
    foreach row $rows {
        incr i
        if {[dict size $row] == $width} {
            continue
        }
        if {[llength $nullRule] == 0} {
            foreach column $columns {
                if {![dict exists $row $column]} {
                    Fail $op NULL_VALUE $column \
                        "column \"$column\" is NULL in row [expr {$i + 1}]: give -null with the value a NULL stands for"
                }
            }
        }
        set full {}
        foreach column $columns {
            if {[dict exists $row $column]} {
                lappend full $column [dict get $row $column]
            } else {
                lappend full $column [lindex $nullRule 0]
            }
        }
        lset rows $i $full
    }
    if {![catch {::kova::relation create $heading {*}$rows} result opts]} {
        return $result
    }
    if {[lindex [dict get $opts -errorcode] 3] eq "DUPLICATE_TUPLE"} {
        return [Unique $op $heading $rows]
    }
    BadRow $op $heading $rows
    return -options $opts $result
}

# Duplicates removed, every row checked first (uinsert would skip a bad
# row as quietly as a duplicate).
proc ::kova::db::Unique {op heading rows} {
    BadRow $op $heading $rows
    return [::kova::relation uinsert [::kova::relation create $heading] {*}$rows]
}

# Fails naming the first row that is no tuple of heading, if there is one.
proc ::kova::db::BadRow {op heading rows} {
    set i 0
    foreach row $rows {
        incr i
        if {[catch {::kova::tuple create $heading $row} message opts]} {
            Fail $op BAD_ROW $row "row $i does not fit the heading $heading: $message"
        }
    }
}

# ---------------------------------------------------------------------------
# Writing

proc ::kova::db::Write {db relation table args} {
    set create 0
    set replace 0
    foreach word $args {
        switch -exact -- $word {
            -create { set create 1 }
            -replace { set replace 1 }
            default {
                Fail write BAD_OPTION $word "bad option \"$word\": must be -create or -replace"
            }
        }
    }
    if {[catch {::kova::relation heading $relation} heading]} {
        Fail write BAD_RELATION $relation "not a relation: $heading"
    }
    set driver [Driver $db]
    InTransaction $db {
        set columns [TableColumns $db $table]
        if {[llength $columns] == 0} {
            if {!$create} {
                Fail write NO_TABLE $table "no table \"$table\": give -create to create it"
            }
            $db allrows "CREATE TABLE [Quote $table] ([ColumnDefinitions $driver $heading])"
            set columns [dict keys $heading]
        } else {
            set columns [MatchColumns write $table $columns [dict keys $heading]]
        }
        if {$replace} {
            $db allrows "DELETE FROM [Quote $table]"
        }
        InsertRows $db $driver $table $heading $columns $relation
    }
    return [::kova::relation cardinality $relation]
}

# name type name type ... of a table's columns in their order, empty when
# there is no such table. PostgreSQL's TDBC driver leaves some types out
# (boolean), so there the catalogue is asked; its names are case-sensitive.
proc ::kova::db::DeclaredColumns {db table} {
    if {[Driver $db] eq "postgres"} {
        set result {}
        foreach row [$db allrows -as lists {
            SELECT column_name, data_type FROM information_schema.columns
            WHERE table_schema = current_schema() AND table_name = :table
            ORDER BY ordinal_position
        } [dict create table $table]] {
            lappend result {*}$row
        }
        return $result
    }
    set result {}
    dict for {name info} [$db columns $table] {
        lappend result [dict get $info name] [expr {[dict exists $info type] ? [dict get $info type] : ""}]
    }
    return $result
}

# The column names of a table, empty when there is no such table.
proc ::kova::db::TableColumns {db table} {
    return [dict keys [DeclaredColumns $db $table]]
}

# The table's column for each attribute, in heading order; the names must
# be the same set (compared without case, as SQL does for plain names).
proc ::kova::db::MatchColumns {op table columns attributes} {
    set byName {}
    foreach column $columns {
        dict set byName [string tolower $column] $column
    }
    set matched {}
    foreach attribute $attributes {
        set key [string tolower $attribute]
        if {![dict exists $byName $key]} {
            break
        }
        lappend matched [dict get $byName $key]
    }
    if {[llength $matched] != [llength $attributes] || [llength $columns] != [llength $attributes]} {
        Fail $op COLUMNS_MISMATCH $table \
            "table \"$table\" has the columns [ListText $columns], the relation the attributes [ListText $attributes]"
    }
    return $matched
}

# The SQL type kova's types are written as.
proc ::kova::db::SqlTypeOf {driver type} {
    switch -exact -- $type {
        int { return INTEGER }
        wideInt - long { return BIGINT }
        double { return "DOUBLE PRECISION" }
        boolean { return BOOLEAN }
        bignum {
            # SQLite's NUMERIC would turn big integers into reals.
            return [expr {$driver eq "sqlite" ? "TEXT" : "NUMERIC"}]
        }
        bytearray { return [expr {$driver eq "postgres" ? "BYTEA" : "BLOB"}] }
        default { return TEXT }
    }
}

proc ::kova::db::ColumnDefinitions {driver heading} {
    set definitions {}
    dict for {name type} $heading {
        lappend definitions "[Quote $name] [SqlTypeOf $driver $type]"
    }
    return [join $definitions {, }]
}

# Inserts the tuples through one prepared statement. An empty value of a
# type other than string is written as NULL (a column of a number type has
# no empty value).
proc ::kova::db::InsertRows {db driver table heading columns relation} {
    set attributes [dict keys $heading]
    # Parameters are named after the attributes when those are plain names,
    # so each tuple is already the dictionary the statement takes.
    set plain 1
    foreach attribute $attributes {
        if {![regexp {^[A-Za-z_][A-Za-z0-9_]*$} $attribute]} {
            set plain 0
        }
    }
    set params [expr {$plain ? $attributes : [lmap a $attributes {format p%d [incr n]}]}]
    set nullable {}
    dict for {name type} $heading {
        if {$type ne "string" && "" in [::kova::relation list $relation $name]} {
            lappend nullable $name
        }
    }
    set sql "INSERT INTO [Quote $table] ([join [lmap c $columns {Quote $c}] {, }])\
        VALUES ([join [lmap p $params {string cat : $p}] {, }])"
    set h [SqliteHandle $db]
    if {$h ne ""} {
        SqliteInsert $h $sql $params $nullable $attributes $relation
        return
    }
    set stmt [$db prepare $sql]
    try {
        if {$plain && [llength $nullable] == 0} {
            foreach tuple [::kova::relation body $relation] {
                [$stmt execute $tuple] close
            }
        } else {
            foreach tuple [::kova::relation body $relation] {
                set row {}
                foreach param $params attribute $attributes {
                    set value [dict get $tuple $attribute]
                    if {$value ne "" || $attribute ni $nullable} {
                        dict set row $param $value
                    }
                }
                [$stmt execute $row] close
            }
        }
    } finally {
        $stmt close
    }
}

# Runs script in the caller's frame inside one database transaction. On an
# error the transaction is rolled back and the first error reported (a
# rollback over a dropped connection fails too, and says less).
proc ::kova::db::InTransaction {db script} {
    $db begintransaction
    if {[catch {uplevel 1 $script} result opts]} {
        catch {$db rollback}
        return -options $opts $result
    }
    if {[catch {$db commit} result opts]} {
        catch {$db rollback}
        return -options $opts $result
    }
    return
}

# ---------------------------------------------------------------------------
# Relvars

# The fully qualified name of a relvar named in the caller of save (two
# levels up), resolved as kova resolves it; "" for no such relvar.
proc ::kova::db::Qualified {name} {
    if {[catch {uplevel 2 [list ::kova::relvar path $name]} path]} {
        return ""
    }
    return $path
}

# Whether a database keeps a constraint (the words of constraint info) with
# the relvars of `relvars` (a dictionary keyed by relvar): one of the kinds it
# keeps (procedural ones hold scripts, which it does not keep to run later),
# and every relvar it involves among them.
proc ::kova::db::Keepable {info relvars} {
    if {[lindex $info 0] ni {association partition correlation}} {
        return 0
    }
    foreach member [ConstraintRelvars $info] {
        if {![dict exists $relvars $member]} {
            return 0
        }
    }
    return 1
}

# The relvars a constraint involves, by kind (the words of constraint info).
proc ::kova::db::ConstraintRelvars {info} {
    set words [lrange $info 1 end]
    if {[lindex $words 0] eq "-complete"} {
        set words [lrange $words 1 end]
    }
    switch -exact -- [lindex $info 0] {
        association {
            # name refrng attrs spec refTo attrs spec
            return [list [lindex $words 1] [lindex $words 4]]
        }
        partition {
            # name super attrs sub attrs ?sub attrs ...?
            return [lmap {relvar attrs} [lrange $words 1 end] {set relvar}]
        }
        correlation {
            # name corr attrs1 spec1 relvar1 attrs1 attrs2 spec2 relvar2 attrs2
            return [list [lindex $words 1] [lindex $words 4] [lindex $words 8]]
        }
        procedural {
            # name relvar ?relvar ...? script
            return [lrange $words 1 end-1]
        }
    }
    return {}
}

# The foreign keys SQL can state for a constraint: {relvar columns
# refRelvar refColumns} each. An association whose referring tuples may
# refer to nothing (refrngSpec ?) has none.
proc ::kova::db::ForeignKeys {info} {
    set words [lrange $info 1 end]
    if {[lindex $words 0] eq "-complete"} {
        set words [lrange $words 1 end]
    }
    set keys {}
    switch -exact -- [lindex $info 0] {
        association {
            lassign $words name refrng refrngAttrs refToSpec refTo refToAttrs refrngSpec
            if {$refrngSpec eq "1"} {
                lappend keys [list $refrng $refrngAttrs $refTo $refToAttrs]
            }
        }
        partition {
            set super [lindex $words 1]
            set superAttrs [lindex $words 2]
            foreach {sub subAttrs} [lrange $words 3 end] {
                lappend keys [list $sub $subAttrs $super $superAttrs]
            }
        }
        correlation {
            lassign $words name corr attrs1 spec1 relvar1 refAttrs1 attrs2 spec2 relvar2 refAttrs2
            lappend keys [list $corr $attrs1 $relvar1 $refAttrs1] [list $corr $attrs2 $relvar2 $refAttrs2]
        }
    }
    return $keys
}

# The table of a relvar: its name without the leading "::".
proc ::kova::db::TableOf {relvar} {
    return [string range $relvar 2 end]
}

proc ::kova::db::Save {db args} {
    set replace 0
    if {[lindex $args 0] eq "-replace"} {
        set replace 1
        set args [lrange $args 1 end]
    }
    if {[llength $args] == 0} {
        Fail save WRONG_ARGS {} "wrong # args: should be \"::kova::db save db ?-replace? relvarName ?relvarName ...?\""
    }
    # What to write, taken before the database is touched.
    set relvars {}
    foreach name $args {
        set relvar [Qualified $name]
        if {$relvar eq ""} {
            Fail save UNKNOWN_RELVAR $name "no relvar \"$name\""
        }
        if {[dict exists $relvars $relvar]} {
            continue
        }
        set value [::kova::relvar set $relvar]
        dict set relvars $relvar [list [::kova::relation heading $value] \
                                      [::kova::relvar identifiers $relvar] $value]
    }
    # Constraints among the relvars saved.
    set constraints {}
    dict for {relvar record} $relvars {
        foreach name [::kova::relvar constraint member $relvar] {
            set info [::kova::relvar constraint info $name]
            if {[Keepable $info $relvars]} {
                dict set constraints [lindex $info 1] $info
            }
        }
    }
    variable relvarTable
    variable constraintTable
    set driver [Driver $db]
    InTransaction $db {
        CreateCatalogue $db
        set recorded [RecordedRelvars $db]
        dict for {relvar record} $relvars {
            set table [TableOf $relvar]
            set known [expr {[dict exists $recorded $relvar] || [llength [TableColumns $db $table]] > 0}]
            if {$known && !$replace} {
                Fail save EXISTS $relvar \
                    "the database already holds relvar \"$relvar\" (or a table \"$table\"): give -replace to replace it"
            }
            if {$known} {
                DropSaved $db $driver $relvar $table
            }
        }
        # Keys, and foreign keys (SQLite takes them only in CREATE TABLE).
        set foreign {}
        dict for {name info} $constraints {
            foreach key [ForeignKeys $info] {
                dict lappend foreign [lindex $key 0] [lrange $key 1 end]
            }
        }
        dict for {relvar record} $relvars {
            lassign $record heading ids
            set parts [list [ColumnDefinitions $driver $heading]]
            set first 1
            foreach id $ids {
                set kind [expr {$first ? "PRIMARY KEY" : "UNIQUE"}]
                set first 0
                lappend parts "$kind ([join [lmap a $id {Quote $a}] {, }])"
            }
            if {$driver eq "sqlite" && [dict exists $foreign $relvar]} {
                foreach key [dict get $foreign $relvar] {
                    lappend parts [ForeignKeyClause {*}$key]
                }
            }
            $db allrows "CREATE TABLE [Quote [TableOf $relvar]] ([join $parts {, }])"
        }
        if {$driver ne "sqlite"} {
            dict for {relvar keys} $foreign {
                foreach key $keys {
                    $db allrows "ALTER TABLE [Quote [TableOf $relvar]] ADD [ForeignKeyClause {*}$key]"
                }
            }
        }
        dict for {relvar record} $relvars {
            lassign $record heading ids value
            InsertRows $db $driver [TableOf $relvar] $heading [dict keys $heading] $value
            $db allrows "INSERT INTO [Quote $relvarTable] (relvar, tablename, heading, identifiers)\
                VALUES (:relvar, :tablename, :heading, :identifiers)" \
                [dict create relvar $relvar tablename [TableOf $relvar] heading $heading identifiers $ids]
        }
        dict for {name info} $constraints {
            $db allrows "DELETE FROM [Quote $constraintTable] WHERE name = :name" [dict create name $name]
            $db allrows "INSERT INTO [Quote $constraintTable] (name, definition) VALUES (:name, :definition)" \
                [dict create name $name definition $info]
        }
    }
    return [dict keys $relvars]
}

proc ::kova::db::ForeignKeyClause {columns refRelvar refColumns} {
    return "FOREIGN KEY ([join [lmap a $columns {Quote $a}] {, }]) REFERENCES\
        [Quote [TableOf $refRelvar]] ([join [lmap a $refColumns {Quote $a}] {, }])\
        DEFERRABLE INITIALLY DEFERRED"
}

proc ::kova::db::CreateCatalogue {db} {
    variable relvarTable
    variable constraintTable
    if {[llength [TableColumns $db $relvarTable]] == 0} {
        $db allrows "CREATE TABLE [Quote $relvarTable] (relvar TEXT PRIMARY KEY,\
            tablename TEXT NOT NULL, heading TEXT NOT NULL, identifiers TEXT NOT NULL)"
    }
    if {[llength [TableColumns $db $constraintTable]] == 0} {
        $db allrows "CREATE TABLE [Quote $constraintTable] (name TEXT PRIMARY KEY,\
            definition TEXT NOT NULL)"
    }
}

# relvar -> {table heading identifiers} of the catalogue.
proc ::kova::db::RecordedRelvars {db} {
    variable relvarTable
    set recorded {}
    if {[llength [TableColumns $db $relvarTable]] == 0} {
        return {}
    }
    foreach row [$db allrows -as lists "SELECT relvar, tablename, heading, identifiers FROM [Quote $relvarTable]"] {
        lassign $row relvar table heading ids
        if {![string match ::* $relvar]} {
            set relvar ::$relvar
        }
        dict set recorded $relvar [list $table $heading $ids]
    }
    return $recorded
}

# name -> definition of the recorded constraints.
proc ::kova::db::RecordedConstraints {db} {
    variable constraintTable
    set recorded {}
    if {[llength [TableColumns $db $constraintTable]] == 0} {
        return {}
    }
    foreach row [$db allrows -as lists "SELECT name, definition FROM [Quote $constraintTable]"] {
        dict set recorded {*}$row
    }
    return $recorded
}

# Removes a saved relvar: its table, its catalogue row and the recorded
# constraints that involve it.
proc ::kova::db::DropSaved {db driver relvar table} {
    variable relvarTable
    variable constraintTable
    if {[llength [TableColumns $db $table]] > 0} {
        # PostgreSQL refuses to drop a table others refer to; CASCADE drops
        # those foreign keys (not the tables).
        set cascade [expr {$driver eq "postgres" ? " CASCADE" : ""}]
        $db allrows "DROP TABLE [Quote $table]$cascade"
    }
    $db allrows "DELETE FROM [Quote $relvarTable] WHERE relvar = :relvar" [dict create relvar $relvar]
    dict for {name info} [RecordedConstraints $db] {
        if {$relvar in [ConstraintRelvars $info]} {
            $db allrows "DELETE FROM [Quote $constraintTable] WHERE name = :name" [dict create name $name]
        }
    }
}

proc ::kova::db::Load {db args} {
    set replace 0
    if {[lindex $args 0] eq "-replace"} {
        set replace 1
        set args [lrange $args 1 end]
    }
    # Everything is read, and every value checked, before a relvar changes.
    set records {}
    set constraints {}
    InTransaction $db {
        set recorded [RecordedRelvars $db]
        if {[llength $args] == 0} {
            set wanted [dict keys $recorded]
        } else {
            set wanted [lmap name $args {expr {[string match ::* $name] ? $name : "::$name"}}]
        }
        foreach relvar $wanted {
            if {![dict exists $recorded $relvar]} {
                Fail load UNKNOWN_RELVAR $relvar "the database holds no relvar \"$relvar\""
            }
            lassign [dict get $recorded $relvar] table heading ids
            set columns [dict keys $heading]
            set sql "SELECT [join [lmap c $columns {Quote $c}] {, }] FROM [Quote $table]"
            # Saving wrote the empty values of non-string types as NULL.
            set value [QueryAs load $db $sql -heading $heading -null {}]
            dict set records $relvar [list $heading $ids $value]
        }
        dict for {name info} [RecordedConstraints $db] {
            if {[Keepable $info $records]} {
                dict set constraints $name $info
            }
        }
    }
    Install $records $constraints $replace
    return [dict keys $records]
}

# Creates the relvars and constraints; on any failure, removes what it made
# and puts back the relvars (and their constraints) it replaced.
proc ::kova::db::Install {records constraints replace} {
    set existing [lmap relvar [dict keys $records] {
        if {![::kova::relvar exists $relvar]} continue
        set relvar
    }]
    if {[llength $existing] > 0 && !$replace} {
        Fail load EXISTS [lindex $existing 0] \
            "relvar \"[lindex $existing 0]\" exists: give -replace to replace it"
    }
    set saved [Snapshot $existing]
    # The constraints that tie a replaced relvar to one not loaded stay;
    # those among loaded relvars come from the database.
    set kept {}
    dict for {name info} [lindex $saved 1] {
        foreach member [ConstraintRelvars $info] {
            if {![dict exists $records $member]} {
                dict set kept $name $info
            }
        }
    }
    try {
        Remove $saved
        Create $records [dict merge $kept $constraints]
    } on error {message opts} {
        Remove [list $records $constraints]
        Create {*}$saved
        return -options $opts "loading the relvars failed, nothing changed: $message"
    }
}

# The records and constraints of live relvars, in the form Create takes.
proc ::kova::db::Snapshot {relvars} {
    set records {}
    set constraints {}
    foreach relvar $relvars {
        set value [::kova::relvar set $relvar]
        dict set records $relvar [list [::kova::relation heading $value] \
                                      [::kova::relvar identifiers $relvar] $value]
        foreach name [::kova::relvar constraint member $relvar] {
            dict set constraints $name [::kova::relvar constraint info $name]
        }
    }
    return [list $records $constraints]
}

proc ::kova::db::Remove {what} {
    lassign $what records constraints
    dict for {relvar record} $records {
        if {[::kova::relvar exists $relvar]} {
            foreach name [::kova::relvar constraint member $relvar] {
                ::kova::relvar constraint delete $name
            }
            ::kova::relvar unset $relvar
        }
    }
}

proc ::kova::db::Create {records constraints} {
    dict for {relvar record} $records {
        lassign $record heading ids value
        EnsureNamespace $relvar
        # In the global namespace: a name read from a database that is not
        # fully qualified is global, not one of this package's.
        namespace eval :: [list ::kova::relvar create $relvar $heading {*}$ids]
        ::kova::relvar set $relvar $value
    }
    dict for {name info} $constraints {
        EnsureNamespace $name
        namespace eval :: [list ::kova::relvar {*}$info]
    }
}

proc ::kova::db::EnsureNamespace {name} {
    set ns [namespace qualifiers $name]
    if {$ns ne ""} {
        namespace eval :: [list namespace eval $ns {}]
    }
}

# The insert of every tuple through the handle: each tuple's values set the
# statement's variables (p1 ... or the attribute names) in a frame of their
# own; an empty value of a nullable attribute is unset, which binds NULL.
proc ::kova::db::SqliteInsert {h sql params nullable attributes relation} {
    set names [join [lmap p $params {list - $p}]]
    set unsets [join [lmap p $params a $attributes {
        if {$a ni $nullable} continue
        format {if {$%s eq ""} {unset %s}} $p $p
    }] \n]
    apply [list {-h -sql -body} "
        foreach -tuple \${-body} {
            lassign \${-tuple} $names
            $unsets
            \${-h} eval \${-sql}
        }
    "] $h $sql [::kova::relation body $relation]
}

# kova's layering (README "Layout"): each folder is a layer and a file
# includes only from its own layer and the layers below it; the modules (a
# header and its source, by file name) include each other in no circle.
#
#   tclsh check_layers.tcl <source>/kova
#
# The one circle allowed: an attribute's type may be a heading, and a
# heading is a list of attributes, so kova_attribute and kova_tupleheading
# are one recursive definition and count as one module here.

set kovaDir [lindex $argv 0]
set layers {base records values commands relvars}
set merged {kova_tupleheading kova_attribute}

# Every header and source with the rank of its layer; the package entry in
# kova/ itself ranks above every layer.
set rank 0
foreach layer [concat $layers [list {}]] {
    foreach path [glob -nocomplain -directory [file join $kovaDir $layer] *.h *.cpp] {
        set name [file tail $path]
        dict set files $name [list $rank [file join $layer $name] $path]
    }
    incr rank
}

proc moduleOf {name} {
    set stem [file rootname $name]
    return [expr {[dict exists $::merged $stem] ? [dict get $::merged $stem] : $stem}]
}

set failures {}
set edges {}
dict for {name info} $files {
    lassign $info rank rel path
    set from [moduleOf $name]
    dict lappend edges $from
    set f [open $path]
    set text [read $f]
    close $f
    foreach {- target} [regexp -all -inline -line {^\s*#\s*include\s*"([^"]+)"} $text] {
        if {![dict exists $files $target]} {
            continue
        }
        lassign [dict get $files $target] targetRank targetRel
        if {$targetRank > $rank} {
            lappend failures "$rel includes $targetRel from a layer above it"
        }
        set to [moduleOf $target]
        if {$to ne $from} {
            dict lappend edges $from $to
        }
    }
}

# Peel off the modules whose includes all lead to modules already peeled;
# what is left lies on a circle or leads into one.
set left [dict keys $edges]
while 1 {
    set next {}
    foreach m $left {
        foreach to [dict get $edges $m] {
            if {$to in $left} {
                lappend next $m
                break
            }
        }
    }
    if {[llength $next] == [llength $left]} {
        break
    }
    set left $next
}
if {[llength $left]} {
    lappend failures "modules on or into an include circle: [join [lsort $left] {, }]"
}

if {[llength $failures]} {
    puts stderr "kova layering:\n  [join $failures "\n  "]"
    exit 1
}
puts "kova layering: [dict size $files] files, no include upward, no circle"

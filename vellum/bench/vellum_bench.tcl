# Writes a document of text, lines and an image on every page through the
# Hpdf commands and through vellum_bench_direct (libharu called from C), and
# prints both times (medians) and their ratio.
#
#   lumotclsh vellum_bench.tcl path/to/vellum_bench_direct ?pages? ?repeats?
package require Hpdf

lassign $argv direct pages repeats
if {$direct eq ""} {
    puts stderr "usage: vellum_bench.tcl vellum_bench_direct ?pages? ?repeats?"
    exit 2
}
if {$pages eq ""} {set pages 500}
if {$repeats eq ""} {set repeats 20}
set side 32

proc pixels {side} {
    set data ""
    for {set i 0} {$i < $side * $side * 3} {incr i} {
        append data [binary format c [expr {($i * 37) % 256}]]
    }
    return $data
}

proc writeDocument {pages pixels side path} {
    set doc [::hpdf::new]
    set font [$doc getFont Helvetica]
    set image [$doc loadRawImageFromMem $pixels $side $side rgb 8]
    for {set i 1} {$i <= $pages} {incr i} {
        set page [$doc addPage]
        $page setSize a4 portrait
        $page setFontAndSize $font 12
        $page beginText
        for {set j 1} {$j <= 3} {incr j} {
            $page textOut 50 [expr {800 - 20 * $j}] "Page $i, line $j of the benchmark"
        }
        $page endText
        $page setLineWidth 1
        for {set j 0} {$j < 10} {incr j} {
            set y [expr {100 + 10 * $j}]
            $page moveTo 50 $y
            $page lineTo 500 $y
        }
        $page stroke
        $page drawImage $image 300 500 100 100
    }
    $doc saveToFile $path
    ::hpdf::free $doc
}

proc median {values} {
    set sorted [lsort -real $values]
    return [lindex $sorted [expr {[llength $sorted] / 2}]]
}

set dir [file join [pwd] vellum-bench-out]
file mkdir $dir
set pixels [pixels $side]
# Alternate the two sides so that both see the same machine load; report
# the median of each.
set tclTimes {}
set cTimes {}
for {set r 0} {$r < $repeats} {incr r} {
    # Three runs a round on each side, the median of each round kept, as the
    # C program does in its process: a single run straight after the other
    # side's would start with caches the other side filled.
    set round {}
    foreach run {1 2 3} {
        set start [clock microseconds]
        writeDocument $pages $pixels $side [file join $dir tcl.pdf]
        lappend round [expr {([clock microseconds] - $start) / 1e6}]
    }
    lappend tclTimes [median $round]
    lappend cTimes [string trim [exec $direct $pages 3 [file join $dir c.pdf]]]
}
set tcl [median $tclTimes]
set c [median $cTimes]
puts [format "pages %d, median of %d: Tcl commands %.4f s, direct C %.4f s, ratio %.2f" \
          $pages $repeats $tcl $c [expr {$tcl / $c}]]

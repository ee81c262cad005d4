# Shared helpers of the Hpdf test suites: loading the package, temporary
# paths, image and font fixtures, and the independent PDF checkers (qpdf,
# pdftotext, pdfinfo). A missing checker or font is an error, never a skip.
#
#   source [file join [file dirname [info script]] helpers.tcl]
#
# Procedures (namespace ::vtest):
#   tmpPath name              a path in this test file's temporary directory
#   newDoc                    a fresh document command (freed by freeAll)
#   freeAll                   frees every document that newDoc made
#   save doc name ?pass?      saves doc to tmpPath name, checks it with qpdf;
#                             returns the path
#   qpdfCheck path ?pass?     runs qpdf --check; returns "ok" or the output
#   pdfText path ?page?       text of the whole file or of one page (1-based)
#   pdfInfo path ?pass?       pdfinfo fields as a dict (Title, Pages, ...)
#   pageSize path ?page?      {width height} in points, from pdfinfo
#   qpdfJson path ?pass?      qpdf --json output as a string
#   writeBinary path bytes    writes bytes to path unchanged; returns path
#   writePng path w h         an 8-bit RGB PNG with a colour gradient
#   writeGrayPng path w h     an 8-bit grayscale PNG
#   writeJpeg path            an 8x8 grayscale baseline JPEG (mid gray)
#   rawBytes w h components   w*h*components bytes of raw image data
#   child name script         runs script in a child of this tclsh (Hpdf
#                             found the same way); returns {status output},
#                             status being the exit code or the signal name
#   ttfPath                   DejaVu Sans (TrueType)
#   type1Paths                {afm fontfile} of a URW Type 1 font

package require tcltest 2.5
namespace import -force ::tcltest::*
package require Hpdf

namespace eval ::vtest {
    variable docs {}

    proc tmpPath {name} {
        return [file join [::tcltest::temporaryDirectory] $name]
    }

    # Made in the caller's namespace, as ::hpdf::new itself does.
    proc newDoc {} {
        variable docs
        set doc [uplevel 1 ::hpdf::new]
        lappend docs [uplevel 1 [list namespace which -command $doc]]
        return $doc
    }

    proc freeAll {} {
        variable docs
        foreach doc $docs {
            if {[llength [info commands $doc]]} {
                ::hpdf::free $doc
            }
        }
        set docs {}
    }

    # Every document saved here must pass qpdf --check (with the user
    # password for an encrypted one); a failure is an error of the test.
    proc save {doc name {password ""}} {
        set path [tmpPath $name]
        file delete $path
        $doc saveToFile $path
        set check [qpdfCheck $path $password]
        if {$check ne "ok"} {
            error "$name fails qpdf --check: $check"
        }
        return $path
    }

    proc tool {name} {
        set path [auto_execok $name]
        if {$path eq ""} {
            error "the checker \"$name\" is not installed (see scripts/setup)"
        }
        return $path
    }

    # Runs a checker; returns {exitcode output}.
    proc run {args} {
        set cmd [list {*}[tool [lindex $args 0]] {*}[lrange $args 1 end]]
        set code [catch {exec {*}$cmd 2>@1} out opts]
        if {!$code} {
            return [list 0 $out]
        }
        set status [lindex [dict get $opts -errorcode] 0]
        if {$status eq "CHILDSTATUS"} {
            return [list [lindex [dict get $opts -errorcode] 2] $out]
        }
        return [list 255 $out]
    }

    proc qpdfCheck {path {password ""}} {
        set args [list qpdf --check]
        if {$password ne ""} {
            lappend args --password=$password
        }
        lassign [run {*}$args $path] code out
        # Exit 0: no problems; 3: warnings only. Both are reported.
        if {$code == 0 && [string match {*No syntax or stream encoding errors*} $out]} {
            return ok
        }
        return "qpdf exit $code: $out"
    }

    proc pdfText {path {page ""} {password ""}} {
        set args [list pdftotext -q -enc UTF-8]
        if {$page ne ""} {
            lappend args -f $page -l $page
        }
        if {$password ne ""} {
            lappend args -upw $password
        }
        lassign [run {*}$args $path -] code out
        if {$code != 0} {
            error "pdftotext failed ($code): $out"
        }
        return $out
    }

    # pdfinfo as a dict; "error" holds pdfinfo's complaint when it fails.
    proc pdfInfo {path {password ""}} {
        set args [list pdfinfo]
        if {$password ne ""} {
            lappend args -upw $password
        }
        lassign [run {*}$args $path] code out
        if {$code != 0} {
            return [dict create error [string trim $out] exitcode $code]
        }
        set info {}
        foreach line [split $out \n] {
            if {[regexp {^([^:]+):\s*(.*)$} $line -> key value]} {
                dict set info $key [string trim $value]
            }
        }
        return $info
    }

    proc pageSize {path {page 1}} {
        lassign [run pdfinfo -f $page -l $page $path] code out
        if {$code != 0} {
            error "pdfinfo failed ($code): $out"
        }
        if {![regexp "Page +$page size: +(\[0-9.\]+) x (\[0-9.\]+) pts" $out -> w h]} {
            error "no size of page $page in: $out"
        }
        return [list [expr {round($w)}] [expr {round($h)}]]
    }

    proc qpdfJson {path {password ""}} {
        set args [list qpdf --json]
        if {$password ne ""} {
            lappend args --password=$password
        }
        lassign [run {*}$args $path] code out
        if {$code != 0 && $code != 3} {
            error "qpdf --json failed ($code): $out"
        }
        return $out
    }

    # Writes bytes to path unchanged; returns the path.
    proc writeBinary {path bytes} {
        set f [open $path wb]
        puts -nonewline $f $bytes
        close $f
        return $path
    }

    proc pngChunk {type data} {
        set body $type$data
        return [binary format I [string length $data]]$body[binary format I [zlib crc32 $body]]
    }

    # colorType 2 = RGB, 0 = gray; 8 bits per sample, filter 0 on every row.
    proc writePngData {path w h colorType rowProc} {
        set raw ""
        for {set y 0} {$y < $h} {incr y} {
            append raw \x00 [$rowProc $y $w $h]
        }
        set png "\x89PNG\r\n\x1a\n"
        append png [pngChunk IHDR [binary format IIccccc $w $h 8 $colorType 0 0 0]]
        append png [pngChunk IDAT [zlib compress $raw]]
        append png [pngChunk IEND ""]
        return [writeBinary $path $png]
    }

    proc rgbRow {y w h} {
        set row ""
        for {set x 0} {$x < $w} {incr x} {
            append row [binary format ccc [expr {$x * 255 / max(1, $w - 1)}] \
                [expr {$y * 255 / max(1, $h - 1)}] 128]
        }
        return $row
    }

    proc grayRow {y w h} {
        set row ""
        for {set x 0} {$x < $w} {incr x} {
            append row [binary format c [expr {($x + $y) * 255 / max(1, $w + $h - 2)}]]
        }
        return $row
    }

    proc writePng {path w h} {
        return [writePngData $path $w $h 2 ::vtest::rgbRow]
    }

    proc writeGrayPng {path w h} {
        return [writePngData $path $w $h 0 ::vtest::grayRow]
    }

    # A one-block baseline JPEG: every sample 128, so the only coefficient
    # (DC) is 0. One-symbol Huffman tables code the DC category 0 and the
    # end-of-block as single 0 bits.
    proc writeJpeg {path} {
        set seg {{marker data} {
            return [binary format cS $marker [expr {[string length $data] + 2}]]$data
        }}
        set jpg \xff\xd8
        append jpg \xff[apply $seg 0xe0 "JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"]
        append jpg \xff[apply $seg 0xdb \x00[string repeat \x01 64]]
        append jpg \xff[apply $seg 0xc0 [binary format cSScccc 8 8 8 1 1 0x11 0]]
        # DC table 0 and AC table 0: one code of length 1 for symbol 0.
        set counts \x01[string repeat \x00 15]
        append jpg \xff[apply $seg 0xc4 \x00$counts\x00]
        append jpg \xff[apply $seg 0xc4 \x10$counts\x00]
        append jpg \xff[apply $seg 0xda [binary format ccccc 1 1 0x00 0 63]\x00]
        # Bits 0 (DC diff category 0) and 0 (EOB), padded with ones.
        append jpg \x3f \xff\xd9
        return [writeBinary $path $jpg]
    }

    # A crash (abort, segfault) in the child is its status, not ours.
    proc child {name script} {
        set path [tmpPath $name.tcl]
        set f [open $path w]
        fconfigure $f -encoding utf-8
        puts $f "package require Hpdf"
        puts $f $script
        close $f
        set code [catch {exec [info nameofexecutable] $path 2>@1} out opts]
        if {!$code} {
            return [list 0 $out]
        }
        set ec [dict get $opts -errorcode]
        switch -- [lindex $ec 0] {
            CHILDSTATUS {return [list [lindex $ec 2] $out]}
            CHILDKILLED {return [list [lindex $ec 2] $out]}
        }
        return [list error $out]
    }

    proc rawBytes {w h components} {
        set data ""
        for {set i 0} {$i < $w * $h * $components} {incr i} {
            append data [binary format c [expr {($i * 37) % 256}]]
        }
        return $data
    }

    proc ttfPath {} {
        set path /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
        if {![file exists $path]} {
            error "$path missing (package fonts-dejavu-core)"
        }
        return $path
    }

    # A TrueType font from its tables' tags and contents, the
    # directory in the order given.
    proc sfnt {tables} {
        set n [expr {[llength $tables] / 2}]
        set out [binary format ISSSS 0x00010000 $n 16 0 [expr {$n * 16 - 16}]]
        set offset [expr {12 + 16 * $n}]
        set body ""
        foreach {tag data} $tables {
            append out [binary format a4III $tag 0 $offset [string length $data]]
            while {[string length $data] % 4} {
                append data \0
            }
            append body $data
            incr offset [string length $data]
        }
        return $out$body
    }

    # The smallest font libharu loads: family "Tiny", style "Book", glyph 0
    # and glyph 1 for "A", both without outlines.
    proc tinyFont {} {
        set head [binary format IIIISSx16SSSSSSSSS 0x00010000 0x00010000 0 0x5F0F3CF5 0 1000 \
                      0 -200 500 800 0 8 2 0 0]
        set hhea [binary format ISSSSSSSSSSSSSSSS 0x00010000 800 -200 0 500 0 0 500 1 0 0 \
                      0 0 0 0 0 2]
        # Format 4: "A" (delta to glyph 1) and the closing segment.
        set sub [binary format SSSSSSS 4 32 0 4 4 1 0]
        append sub [binary format SSSSSSSSS 0x41 0xFFFF 0 0x41 0xFFFF [expr {1 - 0x41}] 1 0 0]
        set name [binary format SSS 0 3 42]
        foreach {id offset} {1 0 2 8 6 0} {
            append name [binary format SSSSSS 3 1 0x409 $id 8 $offset]
        }
        append name "\0T\0i\0n\0y\0B\0o\0o\0k"
        return [sfnt [list \
            OS/2 [binary format Sx76 0] \
            cmap [binary format SSSSI 0 1 3 1 12]$sub \
            glyf "" \
            head $head \
            hhea $hhea \
            hmtx [binary format SSSS 500 0 600 0] \
            loca [binary format SSS 0 0 0] \
            maxp [binary format IS 0x00005000 2] \
            name $name \
            post [binary format IIssIIIII 0x00030000 0 0 0 0 0 0 0 0]]]
    }

    proc type1Paths {} {
        set dir /usr/share/fonts/type1/urw-base35
        set afm [file join $dir NimbusRoman-Regular.afm]
        set font [file join $dir NimbusRoman-Regular.t1]
        foreach path [list $afm $font] {
            if {![file exists $path]} {
                error "$path missing (package fonts-urw-base35)"
            }
        }
        return [list $afm $font]
    }
}

# Reading the manual pages: their synopsis lines and their examples as
# plain text, and running the examples.
#
# An example is a .CS/.CE block in the EXAMPLES section. In a command page
# (.n) it is a Tcl script; a comment line shows what the commands before it
# give, and the test checks it:
#     # -> RESULT           the result (several such lines: a multi-line result)
#     # error -> MESSAGE    the commands fail with this message
#     # errorCode -> CODE   the error code of the failure (after an error line,
#                           or alone: the commands fail with this code)
# (written \(-> in the page, which shows as an arrow). The examples of one
# page run in order in one interpreter, in a directory of their own.
#
# In a program page (.1) a line "$ COMMAND" is a shell command and the lines
# after it, up to the next "$ " line, are its output (standard output and
# standard error together). A command ending in <<'EOF' takes the lines up
# to EOF as its here-document. Commands run with the build's bin directory
# first in PATH.
namespace eval manpage {}

# The text of a page line as it shows, without fonts and escapes.
proc manpage::plain {line} {
    set escapes {
        \\fB "" \\fI "" \\fR "" \\fP "" \\f(CW ""
        \\e \\ \\- - \\& "" \\| "" \\^ "" "\\ " " "
        \\(-> -> \\(em -- \\(aq ' \\(dq \" \\(lq \" \\(rq \" \\(bu *
    }
    # Every escape must be one of these: others would show differently.
    set rest [string map [concat {*}[lmap {from to} $escapes {list $from ""}]] $line]
    if {[string first \\ $rest] >= 0} {
        error "unknown escape in: $line"
    }
    return [string map $escapes $line]
}

proc manpage::read {path} {
    set f [open $path r]
    fconfigure $f -encoding utf-8
    set lines [split [::read $f] \n]
    close $f
    return $lines
}

# The source lines of section NAME (a .SH or .SS heading) up to the next
# heading of either kind.
proc manpage::section {path name} {
    set in 0
    set result {}
    foreach line [manpage::read $path] {
        if {[regexp {^\.S[HS]\s+"?([^"]*)"?\s*$} $line -> title]} {
            set in [expr {$title eq $name}]
            continue
        }
        if {$in} {lappend result $line}
    }
    return $result
}

# The SYNOPSIS lines, each as its list of words.
proc manpage::synopsisLines {path} {
    set result {}
    foreach line [manpage::section $path SYNOPSIS] {
        if {[string match {[.']*} $line] || [string trim $line] eq ""} continue
        lappend result [regexp -all -inline {\S+} [manpage::plain $line]]
    }
    return $result
}

# Does a synopsis line start with the words given?
proc manpage::hasLine {lines words} {
    set n [expr {[llength $words] - 1}]
    foreach line $lines {
        if {[lrange $line 0 $n] eq $words} {return 1}
    }
    return 0
}

# The examples of the EXAMPLES section: one list of plain lines per block.
proc manpage::examples {path} {
    set result {}
    set block {}
    set in 0
    foreach line [manpage::section $path EXAMPLES] {
        if {$line eq ".CS"} {
            set in 1
            set block {}
        } elseif {$line eq ".CE"} {
            set in 0
            lappend result $block
        } elseif {$in} {
            lappend block [manpage::plain $line]
        }
    }
    return $result
}

# A script example as steps {script kind expected}; kind is result, error,
# errorCode or none (the rest of the block, which must run without error).
proc manpage::scriptSteps {lines} {
    set steps {}
    set script {}
    set last {}
    foreach line $lines {
        if {[regexp {^\s*#\s*(error|errorCode)?\s*->\s?(.*)$} $line -> kind value]} {
            if {$kind eq ""} {set kind result}
            if {$kind eq "result" && $last eq "result" && [string trim $script] eq ""} {
                # a further line of a multi-line result
                lset steps end 2 "[lindex $steps end 2]\n$value"
                continue
            }
            if {$kind eq "errorCode" && $last eq "error" && [string trim $script] eq ""} {
                lappend steps [list {set ::errorCode} result $value]
            } else {
                lappend steps [list $script $kind $value]
            }
            set script {}
            set last $kind
        } else {
            append script $line \n
            if {[string trim $line] ne ""} {set last {}}
        }
    }
    if {[string trim $script] ne ""} {
        lappend steps [list $script none {}]
    }
    return $steps
}

# Runs one step in interp i with dir as the working directory.
proc manpage::runScriptStep {i dir script kind} {
    set here [pwd]
    cd $dir
    try {
        set failed [catch {$i eval $script} result options]
    } finally {
        cd $here
    }
    switch -- $kind {
        result {
            if {$failed} {return "error: $result"}
            return $result
        }
        none {
            if {$failed} {return "error: $result"}
            return {}
        }
        error {
            if {!$failed} {return "no error; result: $result"}
            return $result
        }
        errorCode {
            if {!$failed} {return "no error; result: $result"}
            return [dict get $options -errorcode]
        }
    }
}

# A shell example as steps {command expected-output}.
proc manpage::shellSteps {lines} {
    set steps {}
    set heredoc {}
    foreach line $lines {
        if {$heredoc ne ""} {
            lset steps end 0 "[lindex $steps end 0]\n$line"
            if {$line eq $heredoc} {set heredoc {}}
        } elseif {[string match {$ *} $line]} {
            set command [string range $line 2 end]
            lappend steps [list $command {}]
            regexp {<<'?([A-Z]+)'?$} $command -> heredoc
        } elseif {[llength $steps]} {
            set output [lindex $steps end 1]
            lset steps end 1 [expr {$output eq "" ? $line : "$output\n$line"}]
        }
    }
    return $steps
}

proc manpage::runShellStep {dir command} {
    set path "$::env(LUMO_BIN_DIR):$::env(PATH)"
    set here [pwd]
    cd $dir
    try {
        # The shell's own exit status is always 0: a page shows a failing
        # command by its output (or with "; echo $?").
        catch {exec env PATH=$path sh -c "exec 2>&1\n$command\nexit 0"} output
    } finally {
        cd $here
    }
    return $output
}

# The words listed for one table in the WORD TABLES section: the paragraph
# after ".TP" and the table's name.
proc manpage::tableWords {path table} {
    set lines [manpage::section $path "WORD TABLES"]
    set i [lsearch -exact $lines "\\fB$table\\fR"]
    if {$i < 0} {return {}}
    set words {}
    foreach word [split [manpage::plain [lindex $lines [expr {$i + 1}]]] ,] {
        lappend words [string trim $word]
    }
    return $words
}

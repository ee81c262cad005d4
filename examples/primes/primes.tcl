# Counts the primes below a limit, with a table of what it found.
source [file join [file dirname [info script]] sieve.tcl]

proc report {limit} {
    set found [sieve::primes $limit]
    set stats [dict create count [llength $found] largest [lindex $found end]]
    puts "primes below $limit: [dict get $stats count]"
    return $stats
}

set limits {10 30}
foreach limit $limits {
    set result($limit) [report $limit]
}
puts "done"

namespace eval sieve {}
proc sieve::primes {limit} {
    set found {}
    for {set n 2} {$n < $limit} {incr n} {
        if {[is_prime $n $found]} {
            lappend found $n
        }
    }
    return $found
}
proc sieve::is_prime {n found} {
    foreach p $found {
        if {$n % $p == 0} {return 0}
    }
    return 1
}

# A private PostgreSQL server for the tests: a new cluster in a temporary
# directory, listening on a Unix socket in that directory only (no TCP), run
# as the postgres user when the tests run as root. pgserver::start returns
# the options of a tdbc::postgres connection, or fails with the reason it
# cannot start; pgserver::stop removes it all.
namespace eval pgserver {
    variable dir {}
    variable bin {}
    variable runAs {}
}

# Debian keeps the server programs out of PATH: pg_config says where.
proc pgserver::bindir {} {
    if {![catch {exec pg_config --bindir} dir] && [file executable [file join $dir initdb]]} {
        return $dir
    }
    set found [lsort -dictionary [glob -nocomplain /usr/lib/postgresql/*/bin/initdb]]
    if {[llength $found] == 0} {
        error "no initdb: the postgresql package is not installed"
    }
    return [file dirname [lindex $found end]]
}

proc pgserver::run {args} {
    variable runAs
    exec {*}$runAs {*}$args 2>@1
}

proc pgserver::start {} {
    variable dir
    variable bin
    variable runAs
    set bin [bindir]
    if {[exec id -u] == 0} {
        # The server refuses to run as root.
        if {[catch {exec id -u postgres}]} {
            error "no postgres user to run the server as"
        }
        set runAs [list runuser -u postgres --]
    }
    set dir [exec mktemp -d /tmp/kova-pg-XXXXXX]
    if {$runAs ne ""} {
        exec chown postgres: $dir
    }
    file attributes $dir -permissions 0700
    set port 55432
    try {
        run [file join $bin initdb] -D $dir/data -U postgres -A trust -E UTF8 --locale=C --no-sync
        run [file join $bin pg_ctl] -D $dir/data -l $dir/server.log -w -t 60 -o \
            "-c listen_addresses='' -k $dir -p $port -c fsync=off -c full_page_writes=off" start
    } on error {message} {
        set log ""
        catch {set log [exec cat $dir/server.log]}
        stop
        error "the server did not start: $message $log"
    }
    return [list -host $dir -port $port -user postgres -database postgres]
}

proc pgserver::stop {} {
    variable dir
    variable bin
    if {$dir eq ""} return
    catch {run [file join $bin pg_ctl] -D $dir/data -m immediate -w stop}
    file delete -force $dir
    set dir {}
}

#!/usr/bin/env bash
# Installs the build with the prefixes /usr and /usr/local (under DESTDIR)
# and checks that a plain tclsh8.6 finds every package there: the install
# directory is one that tclsh searches by default, and the package loads from
# it and works.   check_install.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1 work=$2
status=0
for prefix in /usr /usr/local; do
  dest="$work$prefix-root"
  rm -rf "$dest"
  DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" >"$work.log" 2>&1 ||
    { cat "$work.log"; exit 1; }
  # The same tclsh, with its default auto_path moved under DESTDIR.
  out=$(env -u TCLLIBPATH tclsh8.6 <<TCL 2>&1
set dest [list $dest]
set searched [expr {"$prefix/lib/tcltk" in \$auto_path}]
set auto_path [lmap dir \$auto_path {string cat \$dest \$dir}]
# kovadb needs TDBC, which the system has (tcl8.6-tdbc), not the install.
lappend auto_path {*}[glob -nocomplain /usr/lib/tcltk/tdbc1*]
puts "searched \$searched"
puts "kova [package require kova] [::kova::tuple degree {{A int} {A 1}}]"
puts "Hpdf [package require Hpdf] [string is list [::hpdf::getVersion]]"
puts "oxbow [package require oxbow] [llength [info commands gdbm_open]]"
puts "kovadb [package require kovadb] [namespace ensemble exists ::kova::db]"
foreach p {kova Hpdf oxbow kovadb} {
  puts "\$p from [string match "\$dest$prefix/lib/tcltk/*" [lindex [package ifneeded \$p [package present \$p]] 1]]"
}
TCL
)
  want="searched 1
kova 0.10.0 1
Hpdf 0.1 1
oxbow 0.5 1
kovadb 0.1 1
kova from 1
Hpdf from 1
oxbow from 1
kovadb from 1"
  if [ "$out" != "$want" ]; then
    echo "prefix $prefix:"; echo "$out"; status=1
  fi
  for page in man3/tuple.3tcl.gz; do
    [ -f "$dest$prefix/share/man/$page" ] || { echo "prefix $prefix: no $page"; status=1; }
  done
done
[ $status -eq 0 ] && echo "installs to /usr and /usr/local are found by tclsh8.6"
exit $status

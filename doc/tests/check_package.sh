#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks what it holds:
# the programs, each extension with its pkgIndex.tcl in /usr/lib/tcltk, the
# manual pages of doc/ in their sections, the Depends line, and no lintian
# error.   check_package.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
shopt -s nullglob
src=$1 build=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/lumo_*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"

expected=(
  /usr/bin/lumocon /usr/bin/lumodbg /usr/bin/injector-send
  /usr/bin/lumowin /usr/share/applications/lumowin.desktop
  /usr/share/icons/hicolor/scalable/apps/lumowin.svg
  /usr/lib/tcltk/kova/libkova0100.so /usr/lib/tcltk/kova/pkgIndex.tcl
  /usr/lib/tcltk/vellum/libvellum01.so /usr/lib/tcltk/vellum/pkgIndex.tcl
  /usr/lib/tcltk/oxbow/liboxbow.so /usr/lib/tcltk/oxbow/pkgIndex.tcl
  /usr/lib/tcltk/kovadb/kovadb.tcl /usr/lib/tcltk/kovadb/pkgIndex.tcl
  /usr/share/doc/lumo/copyright /usr/share/doc/lumo/changelog.gz
)
for page in "$src"/doc/*.n; do
  expected+=("/usr/share/man/man3/$(basename "$page" .n).3tcl.gz")
done
for page in "$src"/doc/*.1; do
  expected+=("/usr/share/man/man1/$(basename "$page").gz")
done
status=0
for file in "${expected[@]}"; do
  grep -qx -- "$file" "$work/contents" || { echo "missing from the package: $file"; status=1; }
done
grep -q '^/usr/lib/[^/]*-linux-gnu/lumo/libinjector.so$' "$work/contents" ||
  { echo "missing from the package: libinjector.so"; status=1; }
# Nothing of the build or the tests: only the install tree.
if grep -v '^/usr/\(bin\|lib\|share/man\|share/doc\|share/applications\|share/icons\)\(/\|$\)' "$work/contents" | grep -v '^/$\|^/usr/$\|^/usr/share/$'; then
  echo "unexpected files above"; status=1
fi

depends=$(dpkg-deb -f "$deb" Depends)
for dep in tcl8.6 tk8.6 libtcl8.6 libgdbm6 libhpdf-2.3.0 libexpat1 libc6; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || { echo "Depends lacks $dep: $depends"; status=1; }
done

# Every page inside is a page man can read, in the section it is filed in.
mkdir -p "$work/root" && dpkg-deb -x "$deb" "$work/root"
for page in "$work"/root/usr/share/man/man*/*.gz; do
  section=$(basename "$page" .gz); section=${section##*.}
  # grep reads all of its input: an early exit would cut zcat off (SIGPIPE),
  # which pipefail reports as a failure.
  zcat "$page" | grep "^\.TH [^ ]* $section " >/dev/null || { echo "$page: .TH does not say section $section"; status=1; }
done

# A package without maintainer scripts removes without leaving config-files.
for script in preinst postinst prerm postrm; do
  dpkg-deb --info "$deb" "$script" >/dev/null 2>&1 && { echo "unexpected maintainer script: $script"; status=1; }
done

if command -v lintian >/dev/null; then
  rc=0
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || rc=$?
  grep -v '^running with root privileges' "$work/lintian.log" || true
  [ $rc -eq 0 ] || { echo "lintian reports errors"; status=1; }
else
  echo "lintian is not installed (see scripts/setup)"; status=1
fi
[ $status -eq 0 ] && echo "package $(basename "$deb") checked"
exit $status

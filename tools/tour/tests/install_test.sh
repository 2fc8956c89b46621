#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: the program folder lands there complete, and its
# programs find their libraries beside them ($ORIGIN), not in the build tree.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/install_test.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "install_test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

for file in Norvik libTamblo.so libQuenda.so libHolvex.so libHolvexDemo.so libPlatformUi.so \
            hostsim norvik-index recinfo demo-recorder norvik-tour \
            Norvik.ini Norvikskin.ini Holvex.ini skin/panel.bmp skin/play.bmp; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done

for program in Norvik norvik-tour demo-recorder; do
  runpath=$(readelf -d "$prefix/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN' ] || fail "$program has the run path '$runpath', not \$ORIGIN"
  # Every library of our own resolves inside the prefix.
  if ldd "$prefix/$program" | grep -q "not found"; then
    fail "$program misses libraries: $(ldd "$prefix/$program" | grep 'not found')"
  fi
  if ldd "$prefix/$program" | grep -E 'lib(Tamblo|Quenda|Holvex|PlatformUi)' | grep -vq "$prefix/"; then
    fail "$program takes a library from outside the prefix: $(ldd "$prefix/$program")"
  fi
done

# The programs start from the installed folder (norvik-tour loads every viewer library).
"$prefix/norvik-index" --help >/dev/null || fail "norvik-index --help failed"
"$prefix/norvik-tour" --help >/dev/null || fail "norvik-tour --help failed"
"$prefix/demo-recorder" --help >/dev/null || fail "demo-recorder --help failed"
echo "install_test: the program folder installs into $prefix and runs from there"

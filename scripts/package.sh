#!/usr/bin/env bash
# Builds the Debian package: the engine for AVX2 and for plain x86-64, the launcher that
# picks between them, libquorix.so with its header and the manual page.
#   bash scripts/package.sh [build-dir] [--engines AVX2_TREE PORTABLE_TREE]
# With --engines the package takes both engine builds (and the library) from those release
# build trees, already built, instead of compiling them again (scripts/test.sh packages
# the builds it has just tested). Prints the path of the .deb it made. Install it with
# `apt install ./quorix_*.deb`.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=$src/build/package
if [ $# -gt 0 ] && [ "$1" != --engines ]; then out=$1; shift; fi
avx2_tree= portable_tree=
if [ $# -gt 0 ]; then
  [ "$1" = --engines ] && [ $# -eq 3 ] || { echo "usage: package.sh [build-dir] [--engines AVX2_TREE PORTABLE_TREE]" >&2; exit 2; }
  avx2_tree=$(realpath "$2") portable_tree=$(realpath "$3")
fi
jobs=${QUORIX_JOBS:-$(nproc)}
# The portable sub-build runs its own build tool; this sets its job count.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=Release -DQUORIX_PACKAGE=ON -DQUORIX_TESTS=OFF \
  -DQUORIX_TOOLS=OFF -DQUORIX_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
  "-DQUORIX_PACKAGE_AVX2_TREE=$avx2_tree" "-DQUORIX_PACKAGE_PORTABLE_TREE=$portable_tree" >/dev/null
targets=(quorix_launcher quorix_man_page)
[ -z "$avx2_tree" ] && targets+=(quorix quorix_portable)
cmake --build "$out" -j"$jobs" --target "${targets[@]}" >/dev/null
rm -f "$out"/quorix_*.deb
(cd "$out" && cpack -G DEB >/dev/null)
ls "$out"/quorix_*.deb

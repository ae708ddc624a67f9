#!/usr/bin/env bash
# Builds the Debian package: the engine for AVX2 and for plain x86-64, the launcher that
# picks between them, libquorix.so with its header and the manual page.
#   bash scripts/package.sh [build-dir]      (default build/package)
# Prints the path of the .deb it made. Install it with `apt install ./quorix_*.deb`.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$src/build/package}
jobs=${QUORIX_JOBS:-$(nproc)}
# The portable sub-build runs its own build tool; this sets its job count.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=Release -DQUORIX_PACKAGE=ON -DQUORIX_TESTS=OFF \
  -DQUORIX_TOOLS=OFF -DQUORIX_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$out" -j"$jobs" --target quorix quorix_launcher quorix_portable quorix_man_page >/dev/null
rm -f "$out"/quorix_*.deb
(cd "$out" && cpack -G DEB >/dev/null)
ls "$out"/quorix_*.deb

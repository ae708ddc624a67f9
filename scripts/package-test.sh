#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and checks what it installs:
# the launcher runs a search through each engine build the CPU can execute (same nodes
# and move from both), the C header and libquorix.so work together, the manual page is
# there.   bash scripts/package-test.sh [build-dir] [--engines AVX2_TREE PORTABLE_TREE]
# (the arguments of scripts/package.sh).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$(bash "$src/scripts/package.sh" "$@" | tail -1)
[ -f "$deb" ] || fail "no package built"
out=$(dirname "$deb")
root="$out/root"
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
libdir=$(cd "$root" && dirname "$(find usr -name libquorix.so | head -1)")
for f in usr/games/quorix usr/lib/quorix/quorix-avx2 usr/lib/quorix/quorix-portable \
         usr/include/quorix/supp_info.h usr/share/man/man6/quorix.6.gz "$libdir/libquorix.so"; do
  [ -e "$root/$f" ] || fail "package lacks /$f"
done
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "package names no dependencies"
zcat "$root/usr/share/man/man6/quorix.6.gz" | grep -q '^\.TH QUORIX 6' || fail "manual page unreadable"

# One UCI session through the installed launcher; prints the engine's output.
session() {
  local variant=$1
  coproc ENGINE { QUORIX_VARIANT=$variant exec "$root/usr/games/quorix"; }
  printf 'uci\nsetoption name Hash value 16\nsetoption name OwnBook value false\nisready\nposition startpos moves e2e4 c7c5\ngo depth 5\n' >&"${ENGINE[1]}"
  local line text=""
  while IFS= read -r -t 60 line <&"${ENGINE[0]}"; do
    text+="$line"$'\n'
    [[ $line == bestmove* ]] && break
  done
  printf 'quit\n' >&"${ENGINE[1]}" 2>/dev/null || true
  wait "$ENGINE_PID" 2>/dev/null || true
  printf '%s' "$text"
}
variants=(portable)
grep -qw avx2 /proc/cpuinfo && grep -qw bmi2 /proc/cpuinfo && variants+=(avx2)
declare -A answer
for v in "" "${variants[@]}"; do
  text=$(session "$v")
  grep -q '^uciok$' <<<"$text" || fail "variant '${v:-chosen}': no uciok"
  best=$(grep '^bestmove ' <<<"$text" | awk '{print $2}')
  [[ $best =~ ^[a-h][1-8][a-h][1-8][qrbn]?$ ]] || fail "variant '${v:-chosen}': no bestmove"
  nodes=$(grep ' depth 5 ' <<<"$text" | grep -o ' nodes [0-9]*' | tail -1)
  answer[${v:-chosen}]="$best$nodes"
  echo "variant ${v:-chosen}: bestmove $best,$nodes"
done
for v in "${variants[@]}"; do
  [ "${answer[$v]}" = "${answer[portable]}" ] || fail "builds differ: $v '${answer[$v]}' portable '${answer[portable]}'"
done
QUORIX_VARIANT=bogus "$root/usr/games/quorix" </dev/null 2>/dev/null && fail "unknown variant accepted"

# A C program against the installed header and library.
cat >"$out/supp_info_check.c" <<'C'
#include <stdio.h>
#include <string.h>
#include <quorix/supp_info.h>
int main(void) {
  /* The text is overwritten by the next call: keep what is checked. */
  char ok[64];
  snprintf(ok, sizeof ok, "%s", supp_info("position startpos moves e2e4"));
  const char* bad = supp_info("position fen nonsense");
  printf("%s\n", ok);
  return strncmp(bad, "error", 5) == 0 && ok[0] >= '0' && ok[0] <= '9' ? 0 : 1;
}
C
cc -o "$out/supp_info_check" "$out/supp_info_check.c" -I"$root/usr/include" -L"$root/$libdir" -lquorix
LD_LIBRARY_PATH="$root/$libdir" "$out/supp_info_check" >/dev/null 2>&1 || fail "supp_info through the installed library"
echo "package test passed: $(basename "$deb")"

#!/usr/bin/env bash
# Speed report of this host for comparing host kinds (AMD, Intel): CPU, perft 6 with the
# compact PEXT slider table and with the magic table, the copy-make micro-benchmarks (fresh
# against settled parents), a perf profile of perft 6 when perf works here, and the search
# against glaurung (scripts/peer-speed.sh). Builds what it needs in build/host-pext and
# build/host-magics. Run it on an otherwise idle machine; it takes about fifteen minutes.
# perf and glaurung come from Debian (linux-perf, glaurung); a part whose tool is missing is
# skipped with a note.
#
# Usage: scripts/host-report.sh [--rounds N]   (rounds of each comparison, default 3)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=3
if [ "${1:-}" = "--rounds" ]; then rounds=$2; fi
jobs=$(nproc 2>/dev/null || echo 2)

build() {  # dir, cmake options...
  local dir=$1; shift
  cmake -S . -B "build/$dir" -DCMAKE_BUILD_TYPE=Release -DQUORIX_TESTS=OFF -DQUORIX_TOOLS=OFF "$@" >/dev/null
  cmake --build "build/$dir" -j"$jobs" >/dev/null
}
echo "== building (PEXT table with the micro-benchmarks, magic table)"
build host-pext -DQUORIX_BENCH=ON
build host-magics -DQUORIX_MAGICS=ON
pext=build/host-pext/quorix magics=build/host-magics/quorix

perft6() { printf 'position startpos\nperft 6\nquit\n' | "$1" | sed -n 's/.*MNPS=\([0-9.]*\).*/\1/p'; }

echo "== host"
grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs
echo "$(grep -m1 '^vendor_id' /proc/cpuinfo | cut -d: -f2 | xargs), family $(grep -m1 '^cpu family' /proc/cpuinfo | cut -d: -f2 | xargs), model $(grep -m1 '^model[[:space:]]*:' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "$(nproc) logical processors; flags: $(grep -m1 '^flags' /proc/cpuinfo | grep -o -w -E 'avx2|bmi2|avx512f' | sort -u | xargs)"
lscpu 2>/dev/null | grep -E '^(L1d|L2|L3)' || true
echo "commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"

echo "== perft 6 from the start position, M leaves/s (PEXT table / magic table), $rounds rounds"
for r in $(seq "$rounds"); do
  echo "round $r: $(perft6 $pext) / $(perft6 $magics)"
done

echo "== copy-make and perft micro-benchmarks (medians)"
build/host-pext/quorix_bench --benchmark_filter='MakeMove|Perft' --benchmark_repetitions="$rounds" \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep median || true

echo "== perf profile of perft 6 (top functions)"
if command -v perf >/dev/null 2>&1; then
  data=$(mktemp)
  if printf 'position startpos\nperft 6\nquit\n' | perf record -q -o "$data" "$pext" >/dev/null 2>&1; then
    perf report -i "$data" --no-children --stdio 2>/dev/null | grep -E '^ +[0-9]' | head -n 12 || true
  else
    echo "perf record does not work here"
  fi
  rm -f "$data"
else
  echo "perf not installed (apt-get install linux-perf)"
fi

echo "== search against glaurung"
if [ -x /usr/games/glaurung ]; then
  bash scripts/peer-speed.sh --rounds "$rounds" --engine "$pext" | grep -E '^#|^median'
else
  echo "glaurung not installed (apt-get install glaurung)"
fi

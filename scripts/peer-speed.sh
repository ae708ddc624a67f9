#!/usr/bin/env bash
# Nodes per second of quorix (classical evaluation, one thread, Hash 16) against a peer
# engine (default glaurung, Threads 1, Hash 16, book off) at the start position and at bench
# position 13. The host is a shared virtual machine whose speed drifts by 10-20 % over tens
# of seconds, so single runs say little: the engines take turns, round after round, and the
# medians over all rounds are compared.
#
# Usage: scripts/peer-speed.sh [--rounds N] [--movetime MS | --nodes N] [--engine PATH] [--peer PATH]
#                              [--network-vs-classical]
# Defaults: 6 rounds, go movetime 3000, build/release/quorix, /usr/games/glaurung.
# --network-vs-classical: quorix with its embedded network against the same binary with the
# classical evaluation ("Use Regular Eval" true) in the peer's place.
# Needs an otherwise idle machine; a figure taken while something else runs is not comparable.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=6 limit="movetime 3000" engine=build/release/quorix peer=/usr/games/glaurung self=0
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --movetime) limit="movetime $2"; shift 2 ;;
    --nodes) limit="nodes $2"; shift 2 ;;
    --engine) engine=$2; shift 2 ;;
    --peer) peer=$2; shift 2 ;;
    --network-vs-classical) self=1; shift ;;
    *) echo "peer-speed: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ "$self" = 1 ] && peer=$engine
for b in "$engine" "$peer"; do
  [ -x "$b" ] || { echo "peer-speed: no executable at $b" >&2; exit 2; }
done

declare -A POSITIONS=(
  [start]="startpos"
  [p13]="fen r1bqr1k1/1p3pbp/2pp1np1/p1nPp3/2P1P3/2N2N2/PP3PPP/1RBQRBK1 w - -"
)

# nps BINARY OPTIONS POSITION: the last "nps" figure the engine reports for one search.
nps() {
  local out
  out=$(mktemp)
  {
    printf 'uci\n%b\nisready\nposition %s\ngo %s\n' "$2" "$3" "$limit"
    # Quit only after the search has answered (a limit of seconds or nodes, never a hang).
    for _ in $(seq 1200); do grep -q '^bestmove' "$out" && break; sleep 0.05; done
    echo quit
  } | "$1" >"$out" 2>/dev/null
  grep -o 'nps [0-9]*' "$out" | tail -n 1 | cut -d' ' -f2
  rm -f "$out"
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }

one_thread='setoption name Threads value 1\nsetoption name Hash value 16'
classical="setoption name Use Regular Eval value true\n$one_thread"
if [ "$self" = 1 ]; then
  own_opts=$one_thread peer_opts=$classical
  echo "# quorix with the network against itself with the classical evaluation (\"peer\")"
else
  own_opts=$classical peer_opts="$one_thread\nsetoption name OwnBook value false"
fi
declare -A ours theirs
echo "# $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), go $limit, $rounds rounds"
for r in $(seq "$rounds"); do
  for k in start p13; do
    t=$(nps "$peer" "$peer_opts" "${POSITIONS[$k]}")
    q=$(nps "$engine" "$own_opts" "${POSITIONS[$k]}")
    theirs[$k]+=" $t"; ours[$k]+=" $q"
    echo "round $r $k: quorix $q peer $t ratio $(awk -v a="$q" -v b="$t" 'BEGIN {printf "%.3f", a / b}')"
  done
done
for k in start p13; do
  q=$(echo "${ours[$k]}" | median); t=$(echo "${theirs[$k]}" | median)
  echo "median $k: quorix $q peer $t ratio $(awk -v a="$q" -v b="$t" 'BEGIN {printf "%.3f", a / b}')"
done

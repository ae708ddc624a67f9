#!/usr/bin/env bash
# Layering check: lower layers never include higher ones (the table in docs/architecture.md).
#   src/util       includes nothing of the engine's other folders
#   src/board      includes board/, util/ and the network piece state (xnnue/state.h) only
#   src/xnnue      includes xnnue/, board/, util/
#   src/syzygy     includes syzygy/, board/, util/
#   src/eval       includes eval/, board/, xnnue/, util/
#   src/search     includes everything but interface/ (syzygy/ for the probes inside the search)
#   tools/<name>   includes the engine's folders and its own files, not another tool's
# Prints every offending line and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
check() {  # folder, forbidden-include pattern (extended regex), explanation
  local dir=$1 pattern=$2 why=$3 hits
  [ -d "$dir" ] || return 0
  hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($pattern)" "$dir" || true)
  if [ -n "$hits" ]; then
    echo "check-includes: $why:"
    echo "$hits"
    status=1
  fi
}
check src/util 'board/|search/|interface/|eval/|xnnue/|syzygy/' "src/util must not include engine folders"
check src/board 'search/|interface/|eval/|syzygy/|xnnue/[^s]|xnnue/s[^t]' "src/board may include only board/, util/ and xnnue/state.h"
check src/xnnue 'eval/|search/|syzygy/|interface/' "src/xnnue may include only xnnue/, board/ and util/"
check src/syzygy 'xnnue/|eval/|search/|interface/' "src/syzygy may include only syzygy/, board/ and util/"
check src/eval 'search/|syzygy/|interface/' "src/eval may include only eval/, board/, xnnue/ and util/"
check src/search 'interface/' "src/search must not include interface/"
# A tool includes the engine's folders and its own files, never another tool's.
for d in tools/*/; do
  d=${d%/}
  check "$d" '\.\./|tools/' "$d must not include another tool's files"
done
[ $status -eq 0 ] && echo "check-includes: layering ok"
exit $status

#!/usr/bin/env bash
# Self-containment check: nothing in the repository may read the sibling folder that once
# held the test data (a path of the form <dots>/shared next to the checkout). Everything the
# tests, tools, benches and docs need lives in the repository (tests/data/). The one
# exception: a Markdown document may name the external match runner by its path
# (shared/tools/match), as a tool the project does not ship.
# Prints every offending line and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='[.][.]/shared|/work/[s]hared'
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  hits=$(git grep -I -n -E "$pattern" -- . || true)
else
  hits=$(grep -rInE "$pattern" --exclude-dir=build --exclude-dir=.git . | sed 's|^\./||' || true)
fi
bad=$(printf '%s\n' "$hits" | grep -v -E '^[^:]+\.md:[0-9]+:.*shared/tools/match' | grep -v '^$' || true)
if [ -n "$bad" ]; then
  echo "check-no-shared: these lines reach outside the repository (use tests/data/ instead):"
  echo "$bad"
  exit 1
fi
echo "check-no-shared: no path outside the repository"

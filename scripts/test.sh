#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs the tests:
#   release  (AVX2, LTO)          all unit tests and the tools' tests (label "tools")
#   portable (no AVX2)            all unit tests
#   asan     (Address+UB sanitizers) all unit tests
#   tsan     (ThreadSanitizer)      the threaded tests (only their files are built) and the
#                                   random-command client
# and last the Debian package, made from the release and portable engines tested here.
# The release and portable builds also compare their bench signature with the last
# "Bench:" line of the commit history (scripts/check-bench.sh).
# Set QUORIX_TEST_CONFIGS to a subset (e.g. "release") to run fewer. A configuration whose
# ctest run finds no test fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/datagen/setup.sh  # the build dependencies and the cluster test's Dask
bash tools/train/setup.sh    # torch, for the trainer's test
bash scripts/check-includes.sh
bash scripts/check-no-shared.sh
jobs=$(nproc)
configs=${QUORIX_TEST_CONFIGS:-"release portable asan tsan"}
status=0
for cfg in $configs; do
  # The thread-sanitizer run builds and runs only the tests whose names match this.
  subset=
  [ "$cfg" = tsan ] && subset=Thread
  case $cfg in
    release)  flags=(-DCMAKE_BUILD_TYPE=Release -DQUORIX_PORTABLE=OFF -DQUORIX_SANITIZE=) ;;
    portable) flags=(-DCMAKE_BUILD_TYPE=Release -DQUORIX_PORTABLE=ON -DQUORIX_SANITIZE=) ;;
    asan)     flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_PORTABLE=OFF "-DQUORIX_SANITIZE=address,undefined") ;;
    tsan)     flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_PORTABLE=OFF -DQUORIX_SANITIZE=thread) ;;
    *) echo "unknown configuration $cfg" >&2; exit 2 ;;
  esac
  # Every option is named, so a folder configured earlier with other values (start.sh
  # builds build/release without the tests) is set back to what this run tests.
  flags+=(-DQUORIX_WERROR=ON -DQUORIX_TESTS=ON -DQUORIX_TOOLS=ON -DQUORIX_BENCH=OFF -DQUORIX_FUZZ=OFF -DQUORIX_MAGICS=OFF
          -DQUORIX_EVAL_STATS=OFF -DQUORIX_NETWORK= "-DQUORIX_TEST_SUBSET=$subset")
  echo "=== $cfg: build"
  cmake -S . -B "build/$cfg" "${flags[@]}" >/dev/null
  targets=()
  # The tools are built (and so compiled warning-free) once, in the release configuration;
  # the others build the engine and what the unit tests run.
  [ "$cfg" != release ] && targets=(--target quorix quorix_tests)
  cmake --build "build/$cfg" -j"$jobs" "${targets[@]}"
  echo "=== $cfg: test"
  # Label "tools": tests of the helper programs, built in the release configuration only.
  # Label "package": its CTest form compiles both engines once more; the package is tested
  # below from the builds tested here.
  select=(-LE "full|tools")
  [ "$cfg" = release ] && select=(-LE "full|package")
  [ -n "$subset" ] && select=(-LE "full|tools" -R "$subset")
  # The random-command client gets longer sessions under the sanitizers.
  random_s=4
  case $cfg in asan|tsan) random_s=45 ;; esac
  if ! (cd "build/$cfg" && QUORIX_RANDOM_SECONDS=$random_s ctest "${select[@]}" --no-tests=error --output-on-failure -j"$jobs" --timeout 600); then
    status=1
  fi
  if [ "$cfg" = release ] || [ "$cfg" = portable ]; then
    echo "=== $cfg: bench signature"
    bash scripts/check-bench.sh "build/$cfg/quorix" || status=1
  fi
done
if [[ " $configs " == *" release "* && " $configs " == *" portable "* ]]; then
  echo "=== package: from the release and portable builds"
  bash scripts/package-test.sh build/package --engines build/release build/portable || status=1
fi
exit $status

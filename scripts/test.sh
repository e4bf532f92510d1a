#!/usr/bin/env bash
# Sets up the machine, checks that every C++ file is formatted, starts
# private MariaDB and Firebird servers in a fresh temporary folder, builds and
# runs every test, and stops the servers again.
#   bash scripts/test.sh [--sanitize]
# With --sanitize, or when CI=true, the tests also run in a second build with
# address and undefined-behaviour sanitizers (build-asan/), before the
# ordinary run (build/). Builds and tests run TABRINO_JOBS at a time (default
# 2). Exits non-zero on any failure; the last line printed is ctest's summary,
# or what stopped the run before the tests.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
REPO=$(pwd)

sanitize=0
[[ ${CI:-} == true ]] && sanitize=1
for arg in "$@"; do
  case $arg in
    --sanitize) sanitize=1 ;;
    --no-sanitize) sanitize=0 ;;
    *) echo "usage: $0 [--sanitize|--no-sanitize]" >&2; exit 2 ;;
  esac
done

JOBS=${TABRINO_JOBS:-2}

step() { printf '\n==== %s\n' "$*"; }

step "set-up"
bash scripts/setup.sh

step "format"
# Every tracked C++ file exactly as clang-format writes it (.clang-format).
mapfile -d '' sources < <(git ls-files -z '*.cpp' '*.h')
if ((${#sources[@]} == 0)); then
  echo "FAILED: git lists no C++ file (run from a git checkout)"
  exit 1
fi
if ! format_out=$(clang-format --dry-run -Werror "${sources[@]}" 2>&1); then
  # One "FILE:LINE:COL: error: ..." per difference; the files, once each.
  mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' <<<"$format_out" | sort -u)
  if ((${#unformatted[@]})); then
    echo "clang-format would change these files (clang-format -i FILE):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    printf 'FAILED: %d file(s) not formatted\n' "${#unformatted[@]}"
  else
    printf '%s\n' "$format_out" >&2
    echo "FAILED: clang-format could not check the sources"
  fi
  exit 1
fi
echo "${#sources[@]} C++ files, all formatted"

# A port that nothing on 127.0.0.1 listens on, starting from the preferred
# one: a developer's own servers may already hold the usual ports.
free_port() {
  local p=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; do
    p=$((p + 1))
  done
  printf '%s\n' "$p"
}

step "servers"
SERVERS=$(mktemp -d "${TMPDIR:-/tmp}/tabrino-test.XXXXXX")
cleanup() {
  local rc=$?
  bash "$REPO/scripts/test-servers-stop.sh" "$SERVERS" >/dev/null 2>&1 || true
  rm -rf "$SERVERS"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM
TABRINO_MYSQL_PORT=$(free_port 3307)
TABRINO_FB_PORT=$(free_port 3051)
[[ $TABRINO_FB_PORT == "$TABRINO_MYSQL_PORT" ]] && TABRINO_FB_PORT=$(free_port $((TABRINO_FB_PORT + 1)))
TABRINO_TDS_PORT=$(free_port 14330)
export TABRINO_MYSQL_PORT TABRINO_FB_PORT TABRINO_TDS_PORT
bash scripts/test-servers-start.sh "$SERVERS"
# shellcheck source=/dev/null
source "$SERVERS/env.sh"

export QT_QPA_PLATFORM=offscreen

# build_and_test DIR SUMMARY_FILE CMAKE_ARGS...
# Configures and builds DIR with Ninja, runs ctest, and writes ctest's
# summary line to SUMMARY_FILE. Returns ctest's status.
build_and_test() {
  local dir=$1 summary=$2
  shift 2
  rm -f "$summary"
  # A folder configured with another generator cannot be reused by Ninja.
  if [[ -f $dir/CMakeCache.txt ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  if ! cmake -S "$REPO" -B "$dir" -G Ninja "$@"; then
    echo "configuring $dir failed" >"$summary"
    return 1
  fi
  if ! cmake --build "$dir" -j "$JOBS"; then
    echo "building $dir failed" >"$summary"
    return 1
  fi
  local log=$dir/ctest.log rc
  rm -f "$dir/ctest.rc"
  # Each test makes its own databases and folders (tests/common), so tests
  # run side by side.
  { ctest --test-dir "$dir" --output-on-failure --timeout 1200 -j "$JOBS"; echo $? >"$dir/ctest.rc"; } 2>&1 | tee "$log"
  rc=$(cat "$dir/ctest.rc" 2>/dev/null || echo 1)
  grep -E 'tests passed|tests failed|No tests were found' "$log" | tail -n 1 >"$summary" || true
  if [[ ! -s $summary ]]; then
    echo "ctest printed no summary (status $rc)" >"$summary"
    [[ $rc -ne 0 ]] || rc=1
  fi
  return "$rc"
}

summaries=$(mktemp)
failed=0

if ((sanitize)); then
  step "sanitizer build (build-asan)"
  (
    # intercept_tls_get_addr=0: with the drivers' libraries loaded, the leak
    # checker's own thread otherwise crashes at exit on a bogus dynamic-TLS
    # range ("Tracer caught signal 11"), failing tests that passed.
    export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:intercept_tls_get_addr=0
    export LSAN_OPTIONS=suppressions=$REPO/scripts/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    build_and_test "$REPO/build-asan" "$summaries.asan" \
      -DCMAKE_BUILD_TYPE=Debug -DTABRINO_SANITIZE=ON
  ) || failed=1
fi

step "build (build)"
build_and_test "$REPO/build" "$summaries.main" -DCMAKE_BUILD_TYPE=RelWithDebInfo || failed=1

step "summary"
asan_failed=0
if ((sanitize)); then
  asan_summary=$(cat "$summaries.asan" 2>/dev/null || echo 'did not run')
  [[ $asan_summary == *"100% tests passed"* || $asan_summary == *"No tests were found"* ]] || asan_failed=1
  printf 'sanitizers (build-asan): %s\n' "$asan_summary"
fi
main_summary=$(cat "$summaries.main" 2>/dev/null || echo 'did not run')
rm -f "$summaries" "$summaries.asan" "$summaries.main"
if ((failed)); then
  # The failing run's summary goes last.
  if ((asan_failed)); then
    printf '%s\n' "$main_summary"
    printf 'FAILED under sanitizers: %s\n' "$asan_summary"
  else
    printf 'FAILED: %s\n' "$main_summary"
  fi
  exit 1
fi
printf '%s\n' "$main_summary"

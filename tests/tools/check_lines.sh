#!/usr/bin/env bash
# Runs the real-code test of clift-build's lines on every .c and .h file under DIR: each is
# translated as it stands and compiled with gcc and with clang (-c -g -Wall -Wextra, -I its own
# folder, a header as C with -D for every NAME_IMPLEMENTATION macro it tests, then the FLAGs
# given), and the diagnostics, the DWARF line table and the code must be those of the original.
# Files that do not compile on their own, and those whose text clift changes as a language
# (a comment marker in a string literal, "{("), are told and left out.
#
#   tests/tools/check_lines.sh [-B BUILD_DIR] DIR [FLAG...]
#
# BUILD_DIR is the build of this tree (build/ by default), with its tests built. The exit status is
# 1 when a file failed.
set -euo pipefail

usage() {
  echo "usage: $0 [-B BUILD_DIR] DIR [FLAG...]" >&2
  exit 2
}
build="$(cd "$(dirname "$0")/../.." && pwd)/build"
while getopts B: option; do
  case $option in
  B) build=$OPTARG ;;
  *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || usage
dir=$(cd "$1" && pwd)
shift
tests=$build/tests/clift_integration_tests
[ -x "$tests" ] || {
  echo "$0: $tests not found: build the tests first" >&2
  exit 2
}
extra=""
for flag in "$@"; do
  extra+=" $(printf '%q' "$flag")"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
list=$work/files
(cd "$dir" && find . -type f \( -name '*.c' -o -name '*.h' \) | sed 's|^\./||' | LC_ALL=C sort) |
  while IFS= read -r file; do
    flags=""
    if [ "${file%.h}" != "$file" ]; then
      for macro in $(grep -hE '^[[:space:]]*#[[:space:]]*(ifdef|if[[:space:]]*(!?[[:space:]]*)defined)' \
        "$dir/$file" | grep -oE '[A-Za-z_0-9]*_IMPLEMENTATION\b' | LC_ALL=C sort -u); do
        flags+=" -D$macro"
      done
    fi
    printf '%s\t%s\n' "$file" "${flags# }$extra"
  done >"$list"
[ -s "$list" ] || {
  echo "$0: no .c or .h file under $dir" >&2
  exit 2
}

# One run of the test program per case, as many at once as there are processors.
export CLIFT_REAL_CODE_LIST=$list CLIFT_REAL_CODE_DIR=$dir
"$tests" --gtest_list_tests --gtest_filter='RealCode/*' |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' >"$work/cases"
mkdir "$work/logs"
xargs -P "$(nproc)" -I{} sh -c '"$1" --gtest_filter="$2" >"$3/$(printf %s "$2" | tr / _).log" 2>&1 || true' \
  sh "$tests" {} "$work/logs" <"$work/cases"

passed=0 failed=0 skipped=0
for log in "$work"/logs/*.log; do
  if grep -q '^\[  FAILED  \]' "$log"; then
    failed=$((failed + 1))
    sed -n '/^\[ RUN      \]/,/^\[  FAILED  \]/p' "$log"
  elif grep -q '^\[  SKIPPED \]' "$log"; then
    skipped=$((skipped + 1))
    sed -n '/^\[ RUN      \]/,/^\[  SKIPPED \]/p' "$log" | grep -v '^\[\|: Skipped$'
  else
    passed=$((passed + 1))
  fi
done
echo "$(wc -l <"$list") files, $((passed + failed + skipped)) cases: $passed passed, $failed failed, $skipped left out"
[ "$failed" -eq 0 ]

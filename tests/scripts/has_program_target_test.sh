#!/usr/bin/env bash
# The check with which scripts/run decides whether the user interface is built: real
# build directories with and without the program's target, a missing one, and a target
# list long enough that a search stopping at the first line would cut cmake off.
set -uo pipefail
check=${1:?usage: has_program_target_test.sh PATH/TO/has-program-target}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() {  # expect <wanted exit status> <case name> <command...>
  local want=$1 name=$2; shift 2
  "$@" >"$work/out" 2>&1
  local got=$?
  if [[ $got -ne $want ]]; then
    echo "FAIL $name: exit $got, wanted $want"; cat "$work/out"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# Two tiny projects that need no compiler.
for kind in with without; do
  mkdir -p "$work/$kind"
  {
    echo 'cmake_minimum_required(VERSION 3.22)'
    echo 'project(probe NONE)'
    echo 'add_custom_target(other)'
    [[ $kind == with ]] && echo 'add_custom_target(quelvar)'
  } >"$work/$kind/CMakeLists.txt"
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$work/$kind" -B "$work/$kind/build" "${generator[@]}" >/dev/null || {
    echo "FAIL cannot configure the $kind project"; exit 1; }
done
expect 0 "build directory with the program target" "$check" "$work/with/build"
expect 1 "build directory without the program target" "$check" "$work/without/build"
expect 1 "missing build directory" "$check" "$work/none"

# A cmake that lists the program first and then far more than a pipe holds: cmake must
# not be cut off by the search, nor its fate decide the answer.
mkdir -p "$work/bin"
cat >"$work/bin/cmake" <<'FAKE'
#!/usr/bin/env bash
echo "quelvar: phony"
for ((i = 0; i < 200000; ++i)); do echo "target_number_$i: phony"; done
FAKE
chmod +x "$work/bin/cmake"
expect 0 "long target list with the program first" env PATH="$work/bin:$PATH" "$check" "$work/with/build"

exit $((failures > 0))

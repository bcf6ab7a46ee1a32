#!/bin/sh
# Runs a Windows program of the build under Wine, headless: no display, no
# debugging channels, no Mono or Gecko to offer.
#
#   wine-run.sh PREFIX PROGRAM [ARGUMENT...]
#   wine-run.sh PREFIX                         makes the prefix, runs nothing
#
# TORSK_WINE, where set, names the wine64 to run (else the one on PATH, or
# Debian's /usr/lib/wine/wine64).
#
# PREFIX is the Wine prefix, made by the first start (under a lock, while
# any other start waits for it) and used by every start after it.
#
# Wine's own processes (its server, services.exe and the rest) start with
# the first program of a session, outlive it and keep its standard error:
# a caller that reads it to its end (ctest, ninja) would wait for the
# session to end. So the program's standard error goes to a file, copied
# to the caller's once the program has ended.
set -eu
prefix=$1
shift
case $prefix in
  /?*/?*) ;;
  *) echo "wine-run.sh: the prefix must be an absolute path of a directory below another: $prefix" >&2; exit 2 ;;
esac
wine=${TORSK_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/.made" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.made" ]; then
    rm -rf "$prefix"
    if ! "$wine" wineboot --init >"$prefix.log" 2>&1 </dev/null; then
      cat "$prefix.log" >&2
      exit 1
    fi
    touch "$prefix/.made"
  fi
  exec 9>&-
fi
[ $# -gt 0 ] || exit 0
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
"$wine" "$@" 2>"$errors" || status=$?
cat "$errors" >&2
# A fault in the program, also in a static destructor, is a Windows
# exception: Wine prints its backtrace and the program ends with the
# exception's code. Ended by SIGSEGV itself (status 139) is the Wine loader's
# own fault on the Unix side, which Wine 8 shows about once in two thousand
# starts as a process ends: that start is made once more, and said so.
if [ "$status" -eq 139 ]; then
  echo "wine-run.sh: Wine itself ended by SIGSEGV (status 139); running the program once more" >&2
  status=0
  "$wine" "$@" 2>"$errors" || status=$?
  cat "$errors" >&2
fi
# Wine ends a program whose static destructor faulted with status 0, after
# its backtrace: the line it starts that with fails the run.
if [ "$status" -eq 0 ] && grep -q '^wine: Unhandled' "$errors"; then
  echo "wine-run.sh: the program faulted (see Wine's backtrace above) yet ended with status 0" >&2
  status=1
fi
exit "$status"

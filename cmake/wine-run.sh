#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under Wine in the
# Wine prefix PREFIX (made on first use), without a display and without Wine's
# own messages. The program's exit status is passed on. A prefix is made for
# WINEARCH when it is set (win64 runs 32-bit programs beside 64-bit ones),
# otherwise for the first program's own kind: win32 for a 32-bit program, so
# that it runs under 32-bit Wine alone.
set -euo pipefail
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs when the prefix is made; the caller's own
# overrides come after these.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY
# win32 or win64: the kind of Windows program a file is (the optional
# header's magic number, 0x10b for 32 bits).
program_arch() {
  local header magic
  header=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ') || return 0
  [ -n "$header" ] || return 0
  magic=$(od -An -tx2 -j$((header + 24)) -N2 "$1" 2>/dev/null | tr -d ' ') || return 0
  if [ "$magic" = 010b ]; then echo win32; else echo win64; fi
}

# Written last, once the prefix is whole.
ready="$prefix/quenlar-prefix-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$prefix"
  # Several tests may start at once: one of them makes the prefix.
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    # A prefix that could not be made whole is removed, so that no program
    # runs in it and the next run makes it afresh.
    log="$prefix.log"
    arch=${WINEARCH:-$(program_arch "$1")}
    if ! WINEARCH=${arch:-win64} wineboot --init >"$log" 2>&1 ||
      # Windows are made by Wine's null display driver: the window's tests
      # open it with no display at all.
      ! wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$log" 2>&1 ||
      ! wineserver --wait >>"$log" 2>&1 || [ ! -f "$prefix/system.reg" ]; then
      echo "wine-run.sh: could not make the Wine prefix $prefix:" >&2
      tail -n 20 "$log" >&2
      wineserver -k >/dev/null 2>&1 || true
      rm -rf "$prefix"
      exit 1
    fi
    rm -f "$log"
    touch "$ready"
  fi
  flock -u 9
fi
exec wine "$@"

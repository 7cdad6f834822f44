#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under Wine in the
# Wine prefix PREFIX (made on first use), without a display and without Wine's
# own messages. The program's exit status is passed on. PROGRAM may also be
# one of Wine's own programs (winepath, reg, explorer), which runs in the
# prefix's kind.
#
# A 64-bit program runs under the 64-bit loader and server, never through
# Debian's wine command, which starts the 32-bit loader first: so 64-bit runs
# need no 32-bit code on the machine. A 32-bit program runs under the 32-bit
# loader.
#
# A prefix is made for WINEARCH when it is set (win64 runs 32-bit programs
# beside 64-bit ones), otherwise for the program's own kind: win32 for a
# 32-bit program, so that it runs under 32-bit Wine alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-loader.sh
. "$here/wine-loader.sh"

prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs when the prefix is made; the caller's own
# overrides come after these.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY

program_kind=$(wine_program_arch "$1")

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
    arch=${WINEARCH:-${program_kind:-win64}}
    wine_select "$arch"
    if ! WINEARCH=$arch "$WINELOADER" wineboot --init >"$log" 2>&1 ||
      # Windows are made by Wine's null display driver: the window's tests
      # open it with no display at all.
      ! "$WINELOADER" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$log" 2>&1 ||
      ! "${WINESERVER:-wineserver}" --wait >>"$log" 2>&1 || [ ! -f "$prefix/system.reg" ]; then
      echo "wine-run.sh: could not make the Wine prefix $prefix:" >&2
      tail -n 20 "$log" >&2
      "${WINESERVER:-wineserver}" -k >/dev/null 2>&1 || true
      rm -rf "$prefix"
      exit 1
    fi
    rm -f "$log"
    touch "$ready"
  fi
  flock -u 9
fi
wine_select "${program_kind:-$(wine_prefix_arch "$prefix")}"
exec "$WINELOADER" "$@"

# Sourced, never run: which Wine loader and server run a Windows program of
# one kind, and whether this machine runs 32-bit code at all.
#
# Debian's `wine` command starts the 32-bit loader first whenever wine32 is
# installed, even for a 64-bit program; on a kernel that runs no 32-bit Linux
# programs (IA-32 emulation off, or booted with ia32_emulation=0) that fails
# with "Exec format error". The 64-bit programs never need it: they run under
# the 64-bit loader and server, in a 64-bit prefix.
#
# The paths can be replaced (the tests put stand-ins there):
#   QUENLAR_WINE32_LOADER                         (/usr/lib/wine/wine)
#   QUENLAR_WINE64_LOADER  QUENLAR_WINE64_SERVER  (/usr/lib/wine/wine64, wineserver64)

# win32 or win64: the kind of Windows program a file is (the optional
# header's magic number, 0x10b for 32 bits); nothing for a file that is not one.
wine_program_arch() {  # file
  local header magic
  header=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ') || return 0
  [ -n "$header" ] || return 0
  magic=$(od -An -tx2 -j$((header + 24)) -N2 "$1" 2>/dev/null | tr -d ' ') || return 0
  case "$magic" in
    010b) echo win32 ;;
    020b) echo win64 ;;
  esac
}

# The kind a made prefix was made for, from the line Wine writes at the top of
# its system.reg ("#arch=win64"); nothing before the prefix is made.
wine_prefix_arch() {  # prefix
  sed -n 's/^#arch=\(win32\|win64\)$/\1/p' "$1/system.reg" 2>/dev/null | head -n 1
}

# Sets and exports WINELOADER (and, for 64 bits, WINESERVER) for a program of
# that kind: the loader that starts it, and the one Wine starts its own helper
# programs with. A 32-bit program keeps the server that Debian's wineserver
# command picks, as it always has.
wine_select() {  # win32|win64
  case "$1" in
    win32)
      WINELOADER=${QUENLAR_WINE32_LOADER:-/usr/lib/wine/wine}
      export WINELOADER
      ;;
    *)
      WINELOADER=${QUENLAR_WINE64_LOADER:-/usr/lib/wine/wine64}
      WINESERVER=${QUENLAR_WINE64_SERVER:-/usr/lib/wine/wineserver64}
      export WINELOADER WINESERVER
      ;;
  esac
}

# Whether 32-bit Windows programs can run here: status 0 when the 32-bit
# loader prints its version; otherwise status 1 and, on standard output, the
# reason in one line (the kernel's own word where it gave one).
wine32_probe() {
  local loader=${QUENLAR_WINE32_LOADER:-/usr/lib/wine/wine} out status=0
  if [ ! -e "$loader" ]; then
    echo "the 32-bit Wine loader $loader is not installed (Debian's wine32:i386)"
    return 1
  fi
  out=$("$loader" --version 2>&1) || status=$?
  if [ "$status" -eq 0 ] && [[ "$out" == wine-* ]]; then
    return 0
  fi
  if [[ "$out" == *"Exec format error"* ]] || [ "$status" -eq 126 ]; then
    local why="this kernel runs no 32-bit programs ($loader: Exec format error"
    if grep -qw 'ia32_emulation=0' /proc/cmdline 2>/dev/null; then
      why+=", booted with ia32_emulation=0"
    fi
    echo "$why)"
    return 1
  fi
  echo "the 32-bit Wine loader $loader failed (status $status): $(head -n 1 <<<"$out")"
  return 1
}

# Makes the prefix in WINEPREFIX for a window under Xvfb, with the loader and
# server that wine_select chose: Wine's own fonts (MS Sans Serif, and Marlett
# for the title bar's buttons) in it, and Liberation Sans standing in for
# Arial, which Wine does not have.
wine_desktop_prefix() {
  local fonts=$WINEPREFIX/drive_c/windows/Fonts font
  "$WINELOADER" wineboot --init >/dev/null 2>&1 || true
  "${WINESERVER:-wineserver}" --wait || true
  mkdir -p "$fonts"
  for font in ms_sans_serif.ttf marlett.ttf tahoma.ttf tahomabd.ttf; do
    [ -f "/usr/share/wine/fonts/$font" ] && cp "/usr/share/wine/fonts/$font" "$fonts/"
  done
  "$WINELOADER" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
    /v Arial /d 'Liberation Sans' /f >/dev/null 2>&1
  "${WINESERVER:-wineserver}" --wait || true
}

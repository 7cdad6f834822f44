#!/usr/bin/env bash
# The choice of Wine loader and the probe for 32-bit code, with stand-in
# loaders, so that both roads are taken on any machine:
#  - a stand-in 32-bit loader that the kernel refuses ("Exec format error", an
#    ELF file for a machine no kernel runs), then one that prints a version;
#  - wine-run.sh starts a 64-bit program, its prefix included, through the
#    64-bit loader and server alone, even where the 32-bit loader cannot run,
#    and a 32-bit program through the 32-bit loader.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$here/../..

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-wine-loader.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# An ELF header for machine 0xbeef: every kernel answers ENOEXEC, as one
# without IA-32 emulation answers for the real 32-bit loader.
printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\002\000\357\276\001\000\000\000' \
  >"$work/refused-loader"
head -c 40 /dev/zero >>"$work/refused-loader"
chmod +x "$work/refused-loader"

# A stand-in loader or server: says which one it is, with its arguments, in the
# calls file; makes the prefix's registry on wineboot, as Wine does; prints
# a version when asked.
stand_in() {  # name
  cat >"$work/$1" <<EOF
#!/usr/bin/env bash
echo "$1 \$*" >>"$work/calls"
case "\${1:-}" in
  --version) echo wine-8.0 ;;
  wineboot) mkdir -p "\$WINEPREFIX" && echo "#arch=\${WINEARCH:-win64}" >"\$WINEPREFIX/system.reg" ;;
esac
exit 0
EOF
  chmod +x "$work/$1"
}
stand_in working32
stand_in loader64
stand_in server64
# Debian's wineserver command, which a 32-bit prefix keeps.
mkdir "$work/bin"
stand_in wineserver
mv "$work/wineserver" "$work/bin/"
export PATH="$work/bin:$PATH"

# A Windows program's headers, as far as the kind is read: the offset of the
# PE header at 60, and the optional header's magic 24 bytes after it.
fake_program() {  # file magic-bytes
  head -c 128 /dev/zero >"$1"
  printf '\100' | dd of="$1" bs=1 seek=60 conv=notrunc status=none
  printf "$2" | dd of="$1" bs=1 seek=$((64 + 24)) conv=notrunc status=none
}
fake_program "$work/prog64.exe" '\013\002'
fake_program "$work/prog32.exe" '\013\001'

# shellcheck source=../../cmake/wine-loader.sh
. "$top/cmake/wine-loader.sh"

# The probe, both ways.
if reason=$(QUENLAR_WINE32_LOADER=$work/refused-loader wine32_probe); then
  fail "the probe took a loader the kernel refuses for a working one"
elif [[ "$reason" != "this kernel runs no 32-bit programs ($work/refused-loader: Exec format error"* ]]; then
  fail "the probe's reason does not name the kernel's refusal: $reason"
else
  echo "ok: a refused 32-bit loader: $reason"
fi
if ! reason=$(QUENLAR_WINE32_LOADER=$work/working32 wine32_probe); then
  fail "the probe refused a 32-bit loader that prints its version: $reason"
else
  echo "ok: a working 32-bit loader is taken"
fi
if reason=$(QUENLAR_WINE32_LOADER=$work/absent wine32_probe) || [[ "$reason" != *"not installed"* ]]; then
  fail "a missing 32-bit loader: '$reason'"
else
  echo "ok: a missing 32-bit loader: $reason"
fi

# The kinds of programs and prefixes.
for row in "prog64.exe win64" "prog32.exe win32" "refused-loader "; do
  read -r file expected <<<"$row"
  got=$(wine_program_arch "$work/$file")
  [ "$got" = "${expected:-}" ] || fail "the kind of $file is '$got', not '${expected:-}'"
done

# wine-run.sh, with the 32-bit loader refused by the kernel: a 64-bit program
# and its new prefix go through the 64-bit loader and server alone.
export QUENLAR_WINE32_LOADER=$work/refused-loader QUENLAR_WINE64_LOADER=$work/loader64
export QUENLAR_WINE64_SERVER=$work/server64
rm -f "$work/calls"
if ! out=$("$top/cmake/wine-run.sh" "$work/prefix64" "$work/prog64.exe" --flag 2>&1); then
  fail "wine-run.sh could not run a 64-bit program without 32-bit code: $out"
fi
if grep -qv '^\(loader64\|server64\) ' "$work/calls"; then
  fail "a 64-bit run started something other than the 64-bit loader and server: $(cat "$work/calls")"
fi
grep -qx "loader64 wineboot --init" "$work/calls" || fail "the 64-bit prefix was not made by the 64-bit loader"
grep -qx "loader64 $work/prog64.exe --flag" "$work/calls" ||
  fail "the 64-bit program was not started by the 64-bit loader: $(cat "$work/calls")"
grep -qx '#arch=win64' "$work/prefix64/system.reg" 2>/dev/null || fail "the prefix is not a 64-bit one"
# Wine's own programs run in the prefix's kind.
rm -f "$work/calls"
"$top/cmake/wine-run.sh" "$work/prefix64" winepath -w /tmp >/dev/null
grep -qx "loader64 winepath -w /tmp" "$work/calls" || fail "winepath in a 64-bit prefix: $(cat "$work/calls")"
echo "ok: a 64-bit program and its prefix need no 32-bit loader"

# A 32-bit program goes through the 32-bit loader, in a 32-bit prefix.
export QUENLAR_WINE32_LOADER=$work/working32
rm -f "$work/calls"
"$top/cmake/wine-run.sh" "$work/prefix32" "$work/prog32.exe" >/dev/null
grep -qx "working32 wineboot --init" "$work/calls" || fail "the 32-bit prefix: $(cat "$work/calls")"
grep -qx "working32 $work/prog32.exe" "$work/calls" || fail "the 32-bit program: $(cat "$work/calls")"
grep -q '^\(loader64\|server64\) ' "$work/calls" && fail "a 32-bit run started the 64-bit loader"
grep -qx '#arch=win32' "$work/prefix32/system.reg" 2>/dev/null || fail "the prefix is not a 32-bit one"
echo "ok: a 32-bit program runs under the 32-bit loader"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "all passed"

#!/usr/bin/env bash
# make_debian_root.sh CACHE
# Makes a minimal Debian 12 root under CACHE/base with debootstrap, once per
# machine (CACHE/base/.complete marks it done; a lock keeps two runs from
# making it at once), for the package check to copy. The mirrors come from
# QUENLAR_DEBIAN_MIRROR and QUENLAR_DEBIAN_SECURITY_MIRROR (Debian's own by
# default). Needs root.
set -euo pipefail
cache=$1
mirror=${QUENLAR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${QUENLAR_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
mkdir -p "$cache/archives"
exec 9>"$cache/lock"
flock 9
[ -f "$cache/base/.complete" ] && exit 0
rm -rf --one-file-system "$cache/base"
debootstrap --variant=minbase --include=adduser,init-system-helpers,ca-certificates,systemd \
  bookworm "$cache/base" "$mirror"
cat >"$cache/base/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
SOURCES
cp /etc/resolv.conf "$cache/base/etc/resolv.conf"
chroot "$cache/base" apt-get update -q
chroot "$cache/base" apt-get clean
touch "$cache/base/.complete"

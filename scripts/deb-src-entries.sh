#!/usr/bin/env bash
# Prints one-line deb-src entries for Debian's source packages, taken from what
# apt itself reports (apt-get indextargets), whatever files and formats the
# machine's entries sit in: one deb-src line for every Debian archive,
# suite and component that the machine has a deb or a deb-src entry for.
# Entries whose archive is known not to be Debian's (its Release file names
# another origin) are left out. apt's own settings apply, APT_CONFIG included.
set -euo pipefail

# Without release information: the entries as written, whether or not their
# lists have been fetched. With it: each archive's origin.
targets=$(apt-get indextargets --no-release-info \
  --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(TARGET_OF)')
origins=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(ORIGIN)' 2>/dev/null || true)

while read -r uri release component target_of; do
  [ -n "$uri" ] || continue
  case "$target_of" in deb | deb-src) ;; *) continue ;; esac
  # A flat archive ("deb URI path/") has no components.
  [ "$component" = '$(COMPONENT)' ] && component=""
  origin=$(awk -v u="$uri" -v r="$release" '$1 == u && $2 == r { $1 = ""; $2 = ""; sub(/^ +/, ""); print; exit }' \
    <<<"$origins")
  case "$origin" in
    "" | '$(ORIGIN)' | Debian) ;;
    *) continue ;;
  esac
  echo "deb-src $uri $release${component:+ $component}"
done <<<"$targets" | awk '!seen[$0]++'

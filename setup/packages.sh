#!/usr/bin/env bash
# packages.sh PART...: makes sure the Debian packages of the named parts of setup/packages.txt
# (build, test) are installed. As root it installs what is missing with apt-get. As another user
# a missing build package ends it with the apt-get line that installs everything missing and
# status 2; missing test packages are named, with that line, and the tests that need them skip.
# With SETTLE_NO_INSTALL set, root too only says what is missing, as another user would (for a
# machine without a network, or where apt-get is not to run). Without dpkg (not a Debian system)
# it checks nothing. `packages.sh --list PART` prints the packages of a part, one a line.
set -euo pipefail
list="$(dirname "$0")/packages.txt"
[ $# -gt 0 ] || { echo "usage: setup/packages.sh build|test..." >&2; exit 2; }

# The packages of one part, in the file's order.
part() {
  awk -v want="[$1]" '{ sub(/#.*/, ""); gsub(/[ \t]+/, "") }
    /^\[/ { in_part = ($0 == want); next }
    in_part && $0 != "" { print }' "$list"
}

if [ "$1" = --list ] && [ $# = 2 ]; then
  part "$2"
  exit 0
fi
command -v dpkg-query > /dev/null || exit 0

installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2> /dev/null | grep -q "install ok installed"
}

missing=()
missing_build=0
for name in "$@"; do
  case $name in build | test) ;; *) echo "setup/packages.sh: no part named $name" >&2; exit 2 ;; esac
  for package in $(part "$name"); do
    if ! installed "$package"; then
      missing+=("$package")
      [ "$name" = build ] && missing_build=1
    fi
  done
done
[ ${#missing[@]} -gt 0 ] || exit 0

line="apt-get install ${missing[*]}"
if [ "$(id -u)" = 0 ] && [ -z "${SETTLE_NO_INSTALL:-}" ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get=(apt-get -o DPkg::Lock::Timeout=300 -q)
  "${apt_get[@]}" update > /dev/null
  "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
elif [ $missing_build = 1 ]; then
  echo "setup: the build needs Debian packages that are not installed; as root, run:" >&2
  echo "  $line" >&2
  exit 2
else
  echo "setup: the tests that need ${missing[*]} will be skipped; to run them, as root: $line" >&2
fi

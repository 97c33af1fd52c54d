#!/usr/bin/env bash
# Builds the Debian package from a finished build directory, unpacks it into
# a scratch root as dpkg would install it, and checks what a user gets: a
# program that runs and a manual page that man finds and renders without a
# warning.
# Usage: package-check.sh BUILD_DIR VERSION WITH_ISAL (ON when built with ISA-L)
set -euo pipefail
build=$1
version=$2
with_isal=${3:-OFF}

# A machine without Debian's package tools or man cannot run this check; the
# test is then skipped (CTest's skip code), not failed.
for tool in cpack dpkg-deb groff man; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/maxusers-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = maxusers ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "the maxusers authors" ] || fail "maintainer: $(dpkg-deb -f "$deb" Maintainer)"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"
depends=$(dpkg-deb -f "$deb" Depends)
[[ ",$depends" =~ ,\ *zlib1g([ ,]|$) ]] || fail "Depends lacks zlib1g: $depends"
[[ ",$depends" =~ ,\ *libfmt9([ ,]|$) ]] || fail "Depends lacks libfmt9: $depends"
[[ ",$depends" =~ ,\ *libcpp-httplib0\.11([ ,]|$) ]] || fail "Depends lacks libcpp-httplib0.11: $depends"
[[ ",$depends" =~ ,\ *libsqlite3-0([ ,]|$) ]] || fail "Depends lacks libsqlite3-0: $depends"
if [ "$with_isal" = ON ]; then
  [[ ",$depends" =~ ,\ *libisal2([ ,]|$) ]] || fail "Depends lacks libisal2: $depends"
fi

root="$scratch/root"
dpkg -x "$deb" "$root"
# Only the two programs, their pages, the copyright file and the files to
# copy into place, under /usr.
files=$(cd "$root" && find . -type f | LC_ALL=C sort)
expected=$(printf '%s\n' ./usr/bin/maxusers ./usr/bin/maxusers-chart \
  ./usr/lib/systemd/system/maxusers-chart-follow.service \
  ./usr/share/doc/maxusers/copyright \
  ./usr/share/doc/maxusers/examples/maxusers-alerts.yml \
  ./usr/share/doc/maxusers/examples/maxusers-chart.service \
  ./usr/share/doc/maxusers/examples/maxusers-chart.timer \
  ./usr/share/doc/maxusers/examples/maxusers.cron \
  ./usr/share/man/man1/maxusers-chart.1.gz ./usr/share/man/man1/maxusers.1.gz)
[ "$files" = "$expected" ] || fail "unexpected contents:"$'\n'"$files"

# The files to copy are the project's own, byte for byte.
for f in maxusers-alerts.yml maxusers-chart.service maxusers-chart.timer maxusers.cron; do
  cmp -s "$root/usr/share/doc/maxusers/examples/$f" "$(dirname "$0")/../examples/$f" || fail "examples/$f differs in the package"
done
unit="$root/usr/lib/systemd/system/maxusers-chart-follow.service"
cmp -s "$unit" "$(dirname "$0")/../examples/maxusers-chart-follow.service" || fail "the follow service differs in the package"
# Shipped disabled: nothing links it into a target, and no script of the
# package enables it.
[ -z "$(cd "$root" && find . -path '*.wants/*')" ] || fail "the package enables a unit"
[ -z "$(dpkg-deb -e "$deb" "$scratch/control" && ls "$scratch/control" | grep -E '^(postinst|prerm|postrm)$')" ] || fail "the package has maintainer scripts"
for line in DynamicUser=yes SupplementaryGroups=adm ReadOnlyPaths=/var/log/mail NoNewPrivileges=yes \
            ProtectSystem=strict PrivateTmp=yes; do
  grep -qx "$line" "$unit" || fail "the follow service lacks $line"
done

# The copyright file in Debian's machine-readable format: the MIT licence
# (Expat) with the whole text of LICENSE after its copyright line.
copyright="$root/usr/share/doc/maxusers/copyright"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "copyright: no Format line"
grep -qx 'Copyright: 2026 the maxusers authors' "$copyright" || fail "copyright: no Copyright line"
grep -qx 'License: Expat' "$copyright" || fail "copyright: no License line"
grant=$(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
[ "$grant" = "$(sed -n '/^Permission is hereby granted/,$p' "$(dirname "$0")/../LICENSE")" ] \
  || fail "copyright: the licence text differs from LICENSE"

out=$("$root/usr/bin/maxusers" --version)
[ "$out" = "maxusers $version"$'\r' ] || fail "--version printed: $out"
"$root/usr/bin/maxusers" --help | grep -q '^Usage: maxusers' || fail "--help"

out=$("$root/usr/bin/maxusers-chart" --version)
[ "$out" = "maxusers-chart $version" ] || fail "maxusers-chart --version printed: $out"

# check_page NAME TEXT: the page renders without a warning and shows TEXT.
check_page() {
  local page="$root/usr/share/man/man1/$1.1.gz"
  gzip -t "$page" || fail "manual page $1 is not a valid gzip file"
  warnings=$(zcat "$page" | groff -man -ww -z 2>&1) || fail "groff failed on $1"
  [ -z "$warnings" ] || fail "groff warnings in $1:"$'\n'"$warnings"
  if command -v mandoc >/dev/null; then
    lint=$(zcat "$page" | mandoc -T lint 2>&1) || fail "mandoc lint of $1:"$'\n'"$lint"
  fi
  rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>"$scratch/man.err") || fail "man -l $1 failed"
  [ ! -s "$scratch/man.err" ] || fail "man -l warnings in $1:"$'\n'"$(cat "$scratch/man.err")"
  grep -q '^SYNOPSIS' <<<"$rendered" || fail "rendered page $1 has no SYNOPSIS"
  grep -q "$2" <<<"$rendered" || fail "rendered page $1 lacks: $2"
}
check_page maxusers 'Recommended max users'
check_page maxusers-chart 'Erlang B'
echo "package check passed: $(basename "$deb")"

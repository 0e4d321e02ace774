#!/usr/bin/env bash
# The Debian version comes from the source (cmake/deb/build.sh --version),
# tried on a scratch clone: an untagged commit gets a version that sorts
# after the last release and names the commit; a tag on a commit whose
# CHANGELOG.md still has an Unreleased section, a tag that is not the
# newest debian/changelog entry, and a CHANGELOG.md whose newest release
# debian/changelog does not have are refused; a release commit tagged
# vX.Y.Z gets X.Y.Z-R, and the next commit sorts after it.  A few seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "deb version: $*" >&2; exit 1; }
git clone -q . "$work/src"
cd "$work/src"
git config user.name "Version check"
git config user.email "version-check@localhost"
version() { sh cmake/deb/build.sh --version 2>"$work/err"; }
refused() {  # refused WHY: the version is refused, naming WHY
  local why=$1 message
  if version >/dev/null; then fail "a version was given although $why"; fi
  message=$(cat "$work/err")
  [[ $message == *"$2"* ]] || fail "refused with \"$message\", not for: $why"
}

release=$(dpkg-parsechangelog -S Version)
short=$(git rev-parse --short=7 HEAD)
day=$(date -u -d "@$(git log -1 --format=%ct)" +%Y%m%d)
snapshot=$(version) || fail "no version for the untagged HEAD: $(cat "$work/err")"
[[ $snapshot == "${release%-*}+git$day."[0-9][0-9][0-9][0-9]".$short-${release##*-}" ]] ||
  fail "the untagged HEAD gets $snapshot, not ${release%-*}+git$day.HHMM.$short-${release##*-}"
dpkg --compare-versions "$snapshot" gt "$release" || fail "$snapshot does not sort after $release"

if grep -q '^## Unreleased' CHANGELOG.md; then
  git tag "v${release%-*}"
  refused "the tagged commit has an Unreleased section" "still has an Unreleased section"
  git tag -d "v${release%-*}" >/dev/null
fi

# A release X.Y.(Z+1): CHANGELOG.md, CMakeLists.txt and debian/changelog.
upstream=${release%-*}
next=${upstream%.*}.$(( ${upstream##*.} + 1 ))
today=$(date -u +%Y-%m-%d)
awk -v h="## $next ($today)" '/^## Unreleased$/ { print h; done = 1; next }
  /^## [0-9]/ && !done { print h; print ""; print "- The next release."; print ""; done = 1 } { print }' \
  CHANGELOG.md >CHANGELOG.new
mv CHANGELOG.new CHANGELOG.md
sed -i "s/^project(VelmarIO VERSION $upstream /project(VelmarIO VERSION $next /" CMakeLists.txt
git commit -qam "CHANGELOG.md names $next"
refused "CHANGELOG.md's newest release is not in debian/changelog" "must agree"
{
  printf 'velmario (%s-%s) unstable; urgency=medium\n\n  * The %s release.\n\n' "$next" "${release##*-}" "$next"
  printf ' -- %s  %s\n\n' "$(dpkg-parsechangelog -S Maintainer)" "$(date -u -R)"
  cat debian/changelog
} >changelog.new
mv changelog.new debian/changelog
git commit -qam "Release $next"
git tag "v$next.1"
refused "the tag is not debian/changelog's newest version" "is tagged v$next.1"
git tag -d "v$next.1" >/dev/null
git tag "v$next"
tagged=$(version) || fail "no version for the release tagged v$next: $(cat "$work/err")"
[ "$tagged" = "$next-${release##*-}" ] || fail "the release tagged v$next gets $tagged, not $next-${release##*-}"
git commit -q --allow-empty -m "After the release"
after=$(version) || fail "no version after the release: $(cat "$work/err")"
dpkg --compare-versions "$after" gt "$tagged" || fail "$after does not sort after $tagged"
echo "deb version: $snapshot for this commit; a release gets $tagged, the commit after it $after; disagreements refused"

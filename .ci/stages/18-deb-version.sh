#!/usr/bin/env bash
# The Debian version comes from the commit alone (cmake/deb/build.sh
# --version), tried on a scratch clone: an untagged commit names its commit
# (after the release once work after it has begun in CHANGELOG.md's
# Unreleased section), and of two commits in the same minute the child sorts
# after its parent whatever their hashes; SOURCE_DATE_EPOCH does not change
# it; a shallow clone is refused; a tag on a commit whose CHANGELOG.md still
# has an Unreleased section, a tag that is not the newest debian/changelog
# entry, and a CHANGELOG.md whose newest release debian/changelog does not
# have are refused.  The release flow: the release commit before its tag
# sorts after the commits before it and below the release, tagged vX.Y.Z it
# gets X.Y.Z-R, and the next commit sorts after it.  A few seconds.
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

sorts() {  # sorts A B WHY: A sorts below B
  dpkg --compare-versions "$1" lt "$2" || fail "$2 does not sort after $1: $3"
}
release=$(dpkg-parsechangelog -S Version)
upstream=${release%-*}
count=$(git rev-list --count HEAD)
short=$(git rev-parse --short=7 HEAD)
snapshot=$(version) || fail "no version for the untagged HEAD: $(cat "$work/err")"
if grep -q '^## Unreleased' CHANGELOG.md || git merge-base --is-ancestor "v$upstream" HEAD 2>/dev/null; then
  [ "$snapshot" = "$upstream+git$count.$short-${release##*-}" ] ||
    fail "the untagged HEAD after v$upstream gets $snapshot, not $upstream+git$count.$short-${release##*-}"
  sorts "$release" "$snapshot" "a commit after the release"
else
  [ "$snapshot" = "$upstream~git$count.$short-${release##*-}" ] ||
    fail "the untagged HEAD before v$upstream gets $snapshot, not $upstream~git$count.$short-${release##*-}"
  sorts "$snapshot" "$release" "a commit before the release"
fi
[ "$(SOURCE_DATE_EPOCH=1700000000 version)" = "$snapshot" ] || fail "SOURCE_DATE_EPOCH changes the version"

# Two commits in the same minute, the child's hash below its parent's: the
# child still sorts after.  Half of all children have the lower hash.
GIT_COMMITTER_DATE=$(git log -1 --format=%cI)
GIT_AUTHOR_DATE=$(git log -1 --format=%aI)
export GIT_COMMITTER_DATE GIT_AUTHOR_DATE
git commit -q --allow-empty -m "The parent"
parent=$(version)
for try in $(seq 1 64); do
  git commit -q --allow-empty -m "The child ($try)"
  [[ $(git rev-parse --short=7 HEAD) < $(git rev-parse --short=7 HEAD~1) ]] && break
  git reset -q --hard HEAD~1
done
[[ $(git rev-parse --short=7 HEAD) < $(git rev-parse --short=7 HEAD~1) ]] || fail "no child with a lower hash in 64 tries"
unset GIT_COMMITTER_DATE GIT_AUTHOR_DATE
child=$(version)
sorts "$parent" "$child" "the child of the same minute with the lower hash"

git clone -q --depth 1 "file://$work/src" "$work/shallow"
(cd "$work/shallow" && refused "the clone is shallow" "shallow clone")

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
before=$(version) || fail "no version for the release commit before its tag: $(cat "$work/err")"
[[ $before == "$next~git"* ]] || fail "the release commit before its tag gets $before, not $next~git..."
sorts "$child" "$before" "the release commit after the commits before it"
git tag "v$next.1"
refused "the tag is not debian/changelog's newest version" "is tagged v$next.1"
git tag -d "v$next.1" >/dev/null
git tag "v$next"
tagged=$(version) || fail "no version for the release tagged v$next: $(cat "$work/err")"
[ "$tagged" = "$next-${release##*-}" ] || fail "the release tagged v$next gets $tagged, not $next-${release##*-}"
sorts "$before" "$tagged" "the tagged release after its commit built before the tag"
git commit -q --allow-empty -m "After the release"
after=$(version) || fail "no version after the release: $(cat "$work/err")"
[[ $after == "$next+git"* ]] || fail "the commit after v$next gets $after, not $next+git..."
sorts "$tagged" "$after" "the commit after the release"
echo "deb version: $snapshot for this commit; a release commit gets $before, tagged $tagged," \
  "the commit after it $after; disagreements and shallow clones refused"

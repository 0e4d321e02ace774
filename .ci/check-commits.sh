#!/usr/bin/env bash
# Commit subjects of at most 72 characters, so that `git log --oneline`
# reads: what changed goes in the subject, the why in the body.  Commits
# from before the rule (up to and with 70baf12) are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
limit=72
since=70baf12298b2898cc0fea6c3dad30db1ef4fc228
if ! git cat-file -e "$since^{commit}" 2>/dev/null; then
  echo "check-commits: history without $since (a shallow clone): not checked"
  exit 0
fi
long=$(git log --format='%h %s' "$since..HEAD" | awk -v limit="$limit" 'length($0) - index($0, " ") > limit')
if [ -n "$long" ]; then
  echo "check-commits: subjects longer than $limit characters:"
  printf '%s\n' "$long"
  exit 1
fi
echo "check-commits: $(git rev-list --count "$since..HEAD") commits since the rule, every subject within $limit characters"

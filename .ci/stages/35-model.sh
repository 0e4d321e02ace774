#!/usr/bin/env bash
# The serial counter's protocol, checked with SPIN: the draw verifies clean
# against the documented replacements of the counter file and a fork, and
# the old draw and the forbidden replacements each give their
# counterexample (model/README.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
sh cmake/install-deps.sh model/packages.list
model/check.sh

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The contract test's validating proxy comes from the npm registry (tests/contract/package.json).
contract=tests/contract
if [ ! -x $contract/node_modules/.bin/prism ] || [ $contract/package-lock.json -nt $contract/node_modules/.package-lock.json ]; then
  (cd $contract && npm ci --ignore-scripts --no-audit --no-fund)
fi
# Every test talks to servers on loopback, never through a proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
# The test preset runs the windows offscreen, two at a time, each bounded to 300 s.
ctest --preset "${CORVALEN_PRESET:-default}" "$@"

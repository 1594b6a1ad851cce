#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/) and runs every test
# that does not start the browser engine under them. Expects what scripts/setup.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize "$@"

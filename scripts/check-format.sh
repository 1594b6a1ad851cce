#!/usr/bin/env bash
# Fails when a C++ source or header of the repository is not as clang-format (the repo's
# .clang-format) would write it, or a CMakeLists.txt not as cmake-format (.cmake-format.yaml) would,
# and names the files.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "Not formatted: run clang-format -i on the files above." >&2
  exit 1
fi
echo "clang-format: ${#files[@]} files as they should be."
mapfile -t cmake_files < <(git ls-files 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake')
unformatted=()
for file in "${cmake_files[@]}"; do
  cmake-format --check "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if ((${#unformatted[@]})); then
  printf '%s\n' "${unformatted[@]}" >&2
  echo "Not formatted: run cmake-format -i on the files above (never clang-format)." >&2
  exit 1
fi
echo "cmake-format: ${#cmake_files[@]} files as they should be."

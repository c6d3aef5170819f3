#!/usr/bin/env bash
# Every C++ file of the project is as the project's .clang-format writes it.
set -euo pipefail
root=${1:?source root}
cd "$root"
format=$(command -v clang-format || command -v clang-format-14 || true)
[ -n "$format" ] || { echo "clang-format is not installed" >&2; exit 1; }
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' 2>/dev/null ||
                       find base show osc mail ui web app tests bench fuzz tools -name '*.cpp' -o -name '*.h')
[ ${#files[@]} -gt 0 ] || { echo "no sources found" >&2; exit 1; }
"$format" --dry-run --Werror --style=file "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"

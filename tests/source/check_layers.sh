#!/usr/bin/env bash
# The libraries depend one way: base <- show, osc, mail, ui, web, history,
# report, history_ui, clock <- app (web, history and report also use show;
# history_ui uses show and ui; tracking uses show and web; plan uses show;
# plan_ui uses show, ui and plan; clock uses show). Fails on
# any #include of our own headers that points elsewhere.
set -euo pipefail
root=${1:?source root}
declare -A allowed=(
  [base]="base"
  [show]="base show"
  [osc]="base osc"
  [mail]="base mail"
  [ui]="base ui"
  [web]="base show web"
  [tracking]="base show web tracking"
  [history]="base show history"
  [report]="base show report"
  [history_ui]="base show ui history_ui"
  [plan]="base show plan"
  [plan_ui]="base show ui plan plan_ui"
  [clock]="base show clock"
  [app]="base show osc mail ui web tracking history report history_ui plan plan_ui clock app"
)
status=0
for lib in "${!allowed[@]}"; do
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$line")
    if ! grep -qw -- "$target" <<<"${allowed[$lib]}"; then
      echo "$file includes $target/, which $lib/ may not use: $line" >&2
      status=1
    fi
  done < <(grep -rnE '^\s*#\s*include "[a-z_]+/' "$root/$lib" --include='*.h' --include='*.cpp' --include='*.in' || true)
done
[ $status -eq 0 ] && echo "every include points down or across its own library"
exit $status

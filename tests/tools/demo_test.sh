#!/usr/bin/env bash
# The demo's start-up path, headless and short: the simulator, today's day log
# filled up to now, the window on Xvfb measuring with the day's curves drawn,
# a screenshot, and every process it started gone when it stops.
# Usage: demo_test.sh REPO BUILD_DIR WORK_DIR
set -euo pipefail
repo=$1
build=$2
work=$3

rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

status=0
bash "$repo/scripts/demo" --no-build --build "$build" --dir "$work" --headless --for 6 \
  --start-now >"$work/demo.out" 2>&1 || status=$?
cat "$work/demo.out"
[ "$status" = 0 ] || fail "the demo ended with status $status"

grep -q "screenshot every minute goes to $work/screenshots/" "$work/demo.out" ||
  fail "the demo did not say where its screenshots go"
shot="$work/screenshots/latest.png"
[ -s "$shot" ] || fail "no screenshot at $shot"
[ "$(identify -format '%w x %h' "$shot")" = "766 x 506" ] || fail "the screenshot is not the window"

# Today's day log, one record a minute from 00:00 up to now.
log="$work/$(date +%Y%m%d).log"
[ -s "$log" ] || fail "no day log of today in $work"
head -n 1 "$log" | grep -Eq '^([ 0-9-][ 0-9.]{3},){9}00:00'$'\r''$' ||
  fail "the day log does not start with a 00:00 record: $(head -n 1 "$log")"

# The curves are on the chart: the colours of T1 (red 192) and T5 (green and
# blue 192) inside the chart frame (pixels 47-579 across, 67-333 down).
colours=$(convert "$shot" -crop 532x266+47+67 +repage -format %c histogram:info:-)
for c in '#C00000' '#00C0C0'; do
  grep -qi "$c" <<<"$colours" || fail "no curve in colour $c on the chart"
done

# Every process the demo started has ended.
[ -s "$work/demo.pids" ] || fail "the demo kept no list of what it started"
while read -r pid; do
  if kill -0 "$pid" 2>/dev/null; then
    fail "process $pid ($(tr '\0' ' ' </proc/"$pid"/cmdline)) is still running"
  fi
done <"$work/demo.pids"
[ ! -e "$work/com1" ] || fail "the simulator's link was left behind"
echo PASS

#!/usr/bin/env bash
# The demo's start-up as a new user sees it, headless: the simulator, today's
# day log filled before the window starts, the day's curves on the chart
# within 10 s of the window appearing, measurement switched on at a second
# that gives a whole first record and the curves drawn again after it, and
# every process it started gone when it stops.
# Usage: demo_test.sh REPO BUILD_DIR WORK_DIR
set -euo pipefail
repo=$1
build=$2
work=$3

rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; [ ! -f "$work/demo.out" ] || cat "$work/demo.out" >&2; exit 1; }
now() { date +%s.%N; }

# The demo draws today from 00:00 up to now on the real clock: in a day's
# first minutes there is hardly a curve to see, and a run across midnight
# would look for the records in the next day's log. Near midnight the test
# waits until five minutes past it.
since=$(($(date +%s) - $(date -d 'today 00:00' +%s)))
if [ "$since" -lt 300 ]; then
  wait_s=$((300 - since))
elif [ "$since" -gt $((24 * 3600 - 180)) ]; then
  wait_s=$((24 * 3600 - since + 300))
else
  wait_s=0
fi
if [ "$wait_s" -gt 0 ]; then
  echo "waiting $wait_s s to be clear of midnight"
  sleep "$wait_s"
fi

bash "$repo/scripts/demo" --no-build --build "$build" --dir "$work" --headless --for 3 \
  >"$work/demo.out" 2>&1 &
demo=$!
trap 'kill "$demo" 2>/dev/null || true' EXIT

# The moment the demo sees the window, then its first screenshot.
wait_for() {  # seconds, condition...
  local deadline
  deadline=$(awk -v t="$(now)" -v s="$1" 'BEGIN { printf "%.3f", t + s }')
  shift
  until "$@"; do
    kill -0 "$demo" 2>/dev/null || return 1
    awk -v t="$(now)" -v d="$deadline" 'BEGIN { exit !(t > d) }' && return 1
    sleep 0.05
  done
}
window_up() { grep -q "kalmo's window is up" "$work/demo.out"; }
first_shot() { compgen -G "$work/screenshots/kalmo-????????-??????.png" >/dev/null; }
wait_for 60 window_up || fail "the window did not come up"
t_window=$(now)
wait_for 30 first_shot || fail "no screenshot after the window came up"
t_shot=$(now)
first=$(compgen -G "$work/screenshots/kalmo-????????-??????.png" | head -n 1)
took=$(awk -v a="$t_window" -v b="$t_shot" 'BEGIN { printf "%.1f", b - a }')
echo "first screenshot $took s after the window came up: $first"
awk -v t="$took" 'BEGIN { exit !(t <= 10) }' || fail "the first screenshot took $took s"

status=0
wait "$demo" || status=$?
trap - EXIT
cat "$work/demo.out"
[ "$status" = 0 ] || fail "the demo ended with status $status"
[ "$(identify -format '%w x %h' "$first")" = "766 x 506" ] || fail "the screenshot is not the window"

# The curves are on the chart: the colours of T1 (red 192) and T5 (green and
# blue 192) inside the chart frame (pixels 47-579 across, 67-333 down).
has_curves() {
  local colours
  colours=$(convert "$1" -crop 532x266+47+67 +repage -format %c histogram:info:-)
  grep -qi '#C00000' <<<"$colours" && grep -qi '#00C0C0' <<<"$colours"
}
has_curves "$first" || fail "no curves on the chart in the first screenshot $first"

# Measurement went on at a second from 16 to 57, and the screenshot taken
# after it still shows the curves, with the switch's caption changed.
on=$(sed -n 's/.*switched measurement on .* at \([0-9:]*\) and redrew.*/\1/p' "$work/demo.out")
[ -n "$on" ] || fail "the demo did not say when it switched measurement on"
s=$((10#${on##*:}))
[ "$s" -ge 16 ] && [ "$s" -le 57 ] || fail "measurement went on at second $s"
shot="$work/screenshots/latest.png"
[ -s "$shot" ] && [ "$shot" -nt "$first" ] || fail "no screenshot after measurement went on"
has_curves "$shot" || fail "no curves on the chart after measurement went on ($shot)"
button() { convert "$1" -crop 105x41+168+448 +repage -format %# info:; }
[ "$(button "$first")" != "$(button "$shot")" ] ||
  fail "the measurement switch looks the same before and after the click"

# Today's day log, one record a minute from 00:00 up to the minute in which
# measurement went on, filled before the window started.
log="$work/$(date +%Y%m%d).log"
[ -s "$log" ] || fail "no day log of today in $work"
head -n 1 "$log" | grep -Eq '^([ 0-9-][ 0-9.]{3},){9}00:00'$'\r''$' ||
  fail "the day log does not start with a 00:00 record: $(head -n 1 "$log")"
tail -n 1 "$log" | grep -q ",${on%:*}"$'\r''$' ||
  fail "the day log does not reach $on: $(tail -n 1 "$log")"

# Every process the demo started has ended.
[ -s "$work/demo.pids" ] || fail "the demo kept no list of what it started"
while read -r pid; do
  if kill -0 "$pid" 2>/dev/null; then
    fail "process $pid ($(tr '\0' ' ' </proc/"$pid"/cmdline)) is still running"
  fi
done <"$work/demo.pids"
[ ! -e "$work/com1" ] || fail "the simulator's link was left behind"
echo PASS

#!/usr/bin/env bash
# The catalogue of legitimate loads: every load that a guard of the bridge or
# its companion must keep serving as the build before it did, run on this
# build (its build/bin, or BUILD_DIR's) beside a reference build's bin folder,
# at the programs' defaults (never a longer time-out) and on the real servers
# the tests start (the PostgreSQL and MariaDB fixtures' scripts). Each load is
# one of the bench scripts beside this one; the two builds take turns round
# by round (this build first in odd rounds, the reference in even ones).
#
#   bench/legitimate-loads.sh [--loads a,b] [--rounds N] [--quick] [--log FILE] [REFERENCE_BIN]
#
# REFERENCE_BIN (or the variable of that name) is the reference build's bin
# folder (platewise and platewise-database). The scripts' own lines go to the
# log (FILE, or a file in /tmp named on standard error, kept after the run,
# beside it the figures as JSON lines, FILE.jsonl); standard output gets one
# table: per load and figure, what this build and the reference answered of
# what was asked and what they lost (summed over the rounds; a rate's median),
# the median and the last times (median of the rounds' medians, the latest
# last), and a flag, LESS, where this build answered fewer than the reference
# or lost where the reference lost nothing (where both lost: a tenth more); a
# rate is flagged below (1 - RATE_MARGIN) of the reference's (RATE_MARGIN 0.3:
# one 10 s measurement of a build beside itself on a shared machine was off by
# up to 0.27; --rounds 3 takes the median), and a count that a fixed time let
# through (large-values) compares its losses only. A figure that one build
# did not give is flagged MISSING, and a script that failed is named below the
# table. The exit status is 1 when a row is flagged or a script failed (a word
# for the reader: CTest does not run this), 2 for a wrong command line.
#
# The loads (--loads takes these names; all by default):
#   road.slow4 road.slow5 road.slow6n4  16 sessions x 8 database services of 4, 5 and 6 s over 4
#                       connection names (bench/database-turns.py slow4, slow5, slow6n4)
#   road.fast           50 sessions x 8 services of 0.5 s (fast)
#   road.fast200        200 sessions x 8 services of 0.2 s (fast200)
#   road.beside road.beside2  one session's 64 services of 6 s, and 50 other sessions' look-ups
#                       from the same address and from another one (beside, beside2)
#   road.besidepair     two sessions of one address with 32 services of 6 s each on one name, and
#                       50 look-ups from another address (besidepair)
#   road.twoways        beside2 with the companion spelled 127.0.0.1 and localhost in turn (twoways)
#   road.slowname road.slownames8  the companion by a host name whose resolver answers in 5 s:
#                       20 sessions x 4 services of 0.5 s beside 20 at 127.0.0.1, and one read of
#                       8 services at 8 such names (slowname, slownames8; root, for the resolver's
#                       mount namespace: skipped with the reason otherwise)
#   sessions.site       the README's site (100 operators, streams, refreshing and posting every
#                       2 s) under log-in floods from 50 and 300 addresses (bench/session-room.py site)
#   sessions.idle       the site's operators refreshing every 10 s under the same floods (idle)
#   sessions.restart    a site of 100 logging in at once, and again after a restart (restart)
#   sessions.hold       one address holding every session in use (1,000 and 10,000) while
#                       others log in (hold)
#   cap.events cap.slow cap.hello  250 operators' streams at MaxConnections=400 with 3 events
#                       each; beside 600 slow bodies; beside 600 stalled TLS hellos
#                       (bench/operator-streams.py)
#   companion.query     QueryLPR of one row over kept-alive TLS connections, 1 and 16, on
#                       PostgreSQL and MariaDB (bench/database-load.sh)
#   companion.query50   the same answering the first of 51 rows
#   companion.large     large rows from 12 and 20 clients beside another address's look-ups
#                       (bench/large-values.py)
#   companion.sleeping  another address's large rows beside large rows whose statements sleep
#                       (bench/sleeping-large-rows.py)
# --quick runs each load once, the session loads at the defaults only (300
# addresses, 10,000 sessions held) and the measured windows shorter where a script takes a length
# (database-load 5 s, large-values 8 s, the outsiders 15 s); --rounds N (1)
# repeats the catalogue.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
this="${BUILD_DIR:-$root/build}/bin"
all_loads="road.slow4,road.slow5,road.slow6n4,road.fast,road.fast200,road.beside,road.beside2,road.besidepair,road.twoways,\
road.slowname,road.slownames8,sessions.site,sessions.idle,sessions.restart,sessions.hold,cap.events,cap.slow,\
cap.hello,companion.query,companion.query50,companion.large,companion.sleeping"
loads="$all_loads"
rounds=1
quick=0
log=""
reference="${REFERENCE_BIN:-}"
usage() {
  echo "usage: bench/legitimate-loads.sh [--loads a,b] [--rounds N] [--quick] [--log FILE] [REFERENCE_BIN]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --loads) [ $# -ge 2 ] || usage; loads="$2"; shift 2 ;;
    --rounds) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage; rounds="$2"; shift 2 ;;
    --quick) quick=1; shift ;;
    --log) [ $# -ge 2 ] || usage; log="$2"; shift 2 ;;
    -*) usage ;;
    *) reference="$1"; shift ;;
  esac
done
[ -n "$reference" ] || usage
for load in ${loads//,/ }; do
  [[ ",$all_loads," == *",$load,"* ]] || { echo "unknown load $load (known: $all_loads)" >&2; exit 2; }
done
for folder in "$this" "$reference"; do
  for program in platewise platewise-database; do
    [ -x "$folder/$program" ] || { echo "no $program in $folder (build it first: scripts/build.sh)" >&2; exit 2; }
  done
done
[ "$(readlink -f "$this")" != "$(readlink -f "$reference")" ] || { echo "the reference is this build" >&2; exit 2; }
log="${log:-/tmp/legitimate-loads-$(date +%Y%m%d-%H%M%S).log}"
: >"$log"
export BENCH_RECORD="$log.jsonl"
: >"$BENCH_RECORD"
echo "legitimate loads: this $this beside $reference; the scripts' lines in $log" >&2

chosen() { [[ ",$loads," == *",$1,"* ]]; }
# The loads of a group that were chosen, their prefix taken off, joined by commas.
chosen_of() {
  local group="$1" load picked=()
  for load in ${loads//,/ }; do
    [[ "$load" == "$group".* ]] && picked+=("${load#"$group".}")
  done
  (IFS=,; echo "${picked[*]}")
}
# step NAME COMMAND...: runs a bench script into the log; a failure is noted
# there and on standard error, and the catalogue goes on (its rows show MISSING).
step() {
  local name="$1" status=0
  shift
  echo "$(date +%T) $name" >&2
  echo "=== $(date +%T) $name: $*" >>"$log"
  "$@" >>"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "    $name ended with $status (see $log)" | tee -a "$log" >&2
  fi
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
started="$(date +%s)"
py=/usr/bin/python3
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then builds=("$this" "$reference"); else builds=("$reference" "$this"); fi
  road="$(chosen_of road)"
  [ -z "$road" ] || step "round $round, the road: $road" \
    "$py" "$root/bench/database-turns.py" --rounds 1 --loads "$road" "${builds[@]}"
  modes=()
  for mode in site idle restart hold; do chosen "sessions.$mode" && modes+=("$mode"); done
  if [ "${#modes[@]}" -gt 0 ]; then
    step "round $round, sessions: ${modes[*]}" "$py" "$root/bench/session-room.py" \
      --modes "$(IFS=,; echo "${modes[*]}")" --loads "$([ "$quick" -eq 1 ] && echo 300 || echo 50,300)" \
      "${builds[@]}"
  fi
  outsider_seconds="$([ "$quick" -eq 1 ] && echo 15 || echo 30)"
  chosen cap.events && step "round $round, the cap: events" \
    "$py" "$root/bench/operator-streams.py" --rounds 1 "${builds[@]}"
  for kind in slow hello; do
    chosen "cap.$kind" && step "round $round, the cap: $kind" "$py" "$root/bench/operator-streams.py" --rounds 1 \
      --outsiders "$kind" --outsider-seconds "$outsider_seconds" "${builds[@]}"
  done
  seconds="$([ "$quick" -eq 1 ] && echo 5 || echo 10)"
  chosen companion.query && step "round $round, the companion: QueryLPR one row" \
    env ROUNDS=1 KINDS="postgres mariadb" bash "$root/bench/database-load.sh" "$seconds" 1,16 "$reference"
  if chosen companion.query50; then
    step "round $round, the companion: QueryLPR the first of 51 rows, PostgreSQL" \
      env ROUNDS=1 KINDS=postgres QUERY_LABEL="first of 51 rows" \
      QUERY="SELECT plate, seen, note FROM plates, generate_series(1, 17) g" \
      bash "$root/bench/database-load.sh" "$seconds" 1,16 "$reference"
    step "round $round, the companion: QueryLPR the first of 51 rows, MariaDB" \
      env ROUNDS=1 KINDS=mariadb QUERY_LABEL="first of 51 rows" \
      QUERY="SELECT plate, seen, note FROM plates, seq_1_to_17" \
      bash "$root/bench/database-load.sh" "$seconds" 1,16 "$reference"
  fi
  chosen companion.large && step "round $round, the companion: large rows" "$py" "$root/bench/large-values.py" \
    --seconds "$([ "$quick" -eq 1 ] && echo 8 || echo 15)" "${builds[@]}"
  chosen companion.sleeping && step "round $round, the companion: large rows beside sleeping ones" \
    "$py" "$root/bench/sleeping-large-rows.py" "${builds[@]}"
done
took=$(($(date +%s) - started))

"$py" - "$BENCH_RECORD" "$this" "$reference" "$took" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" \
  "$rounds" "$log" <<'PY'
import json
import os
import statistics
import sys

records, this, reference, took, load_before, load_after, rounds, log = sys.argv[1:]
this, reference = os.path.realpath(this), os.path.realpath(reference)
margin = float(os.environ.get("RATE_MARGIN", "0.3"))
rows = {}
for line in open(records):
    figure = json.loads(line)
    rows.setdefault(figure["load"], {"this": [], "reference": []})
    side = "this" if figure["bin"] == this else "reference" if figure["bin"] == reference else None
    if side:
        rows[figure["load"]][side].append(figure)


def number(value):
    return f"{value:,.0f}" if value == int(value) else f"{value:,.1f}"


def seconds(values, pick):
    values = [v for v in values if v is not None]
    return f"{pick(values):.2f}" if values else "-"


def summary(figures):
    """answered text, lost text, the compared value, lost, median, last."""
    if not figures:
        return None
    rate = figures[0]["unit"].endswith("/s")
    lost = sum(f["lost"] or 0 for f in figures)
    if rate:
        value = statistics.median(f["answered"] for f in figures)
        answered = number(value)
    else:
        value = sum(f["answered"] for f in figures)
        of = [f["of"] for f in figures if f["of"] is not None]
        answered = number(value) + (f"/{number(sum(of))}" if len(of) == len(figures) else "")
    return answered, number(lost), value, lost, seconds([f["median"] for f in figures], statistics.median), \
        seconds([f["last"] for f in figures], max)


table = [("load", "unit", "this", "lost", "median s", "last s", "reference", "lost", "median s", "last s", "flag")]
flagged = 0
for load, sides in rows.items():
    mine, theirs = summary(sides["this"]), summary(sides["reference"])
    unit = (sides["this"] or sides["reference"])[0]["unit"]
    counted = (sides["this"] or sides["reference"])[0]["counted"]
    if mine is None or theirs is None:
        flag = "MISSING"
    else:
        if unit.endswith("/s"):
            less = mine[2] < (1 - margin) * theirs[2]
        else:
            less = counted and mine[2] < theirs[2]
        # A loss where the reference lost nothing is what the catalogue is
        # for; where both lost, a tenth more than the reference's.
        lost, reference_lost = mine[3], theirs[3]
        more_lost = lost > 0 if reference_lost == 0 else lost > 1.1 * reference_lost
        flag = "LESS" if less or more_lost else ""
    flagged += bool(flag)
    empty = ("-", "-", None, None, "-", "-")
    mine, theirs = mine or empty, theirs or empty
    table.append((load, unit, mine[0], mine[1], mine[4], mine[5], theirs[0], theirs[1], theirs[4], theirs[5], flag))

widths = [max(len(row[i]) for row in table) for i in range(len(table[0]))]
print(f"Legitimate loads, {rounds} round(s): this {this} beside the reference {reference}; "
      f"{int(took) // 60} min {int(took) % 60} s; load average {load_before} at the start, {load_after} at the end "
      f"({os.cpu_count()} cores)")
for index, row in enumerate(table):
    print(" | ".join(cell.ljust(widths[i]) if i < 2 else cell.rjust(widths[i]) for i, cell in enumerate(row)).rstrip())
    if index == 0:
        print("-+-".join("-" * width for width in widths))
notes = [line.strip() for line in open(log) if " skipped: " in line or " ended with " in line]
for note in notes:
    print("note: " + note)
failed = sum(" ended with " in note for note in notes)
print((f"{flagged} row(s) flagged" if flagged else "no row answers less than the reference") +
      (f"; {failed} script(s) failed, their rows are missing" if failed else ""))
sys.exit(1 if flagged or failed else 0)
PY

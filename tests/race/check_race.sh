#!/usr/bin/env bash
# A short run of the race harness over torsk, for the test suite: every
# scenario but the command-line control S3l, the torsk tools only, and a
# failure on any change outside the tree. The full comparison with the
# other deletion tools is race.py itself (see README.md).
#
#   check_race.sh TORSK_BINARY        (RACE_ATTEMPTS attempts per cell, 5 by default)
set -euo pipefail
torsk=$1
attempts=${RACE_ATTEMPTS:-5}
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the race harness runs the attacker as nobody and torsk as root"
  exit 0
fi
for tool in setpriv cc python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool not found"; exit 0; }
done
results=$(mktemp)
trap 'rm -f "$results"' EXIT
python3 "$(dirname "$0")/race.py" "$torsk" -n "$attempts" --tools T,TO,TM,TOM \
  --only S1,S1x20,S1p,S2,S2p,S3i,S4,S5h0,S5h1,S6h0,S6h1,S7a,S8a,S10 --jobs 4 --out "$results"
python3 - "$results" <<'CHECK'
import json, sys
cells = json.load(open(sys.argv[1]))
hits = [c for c in cells if c["hits"]]
errors = [c for c in cells if c["errors"]]
for c in hits + errors:
    print(f"{c['scenario']} {c['tool']}: {c['hits']} hits, {c['errors']} broken attempts, {c['changes']}")
sys.exit(1 if hits or errors else 0)
CHECK

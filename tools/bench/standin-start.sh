#!/bin/sh
# Start-up of the stand-in services on a state file, from exec until both services listen, beside
# the floor of the same start without a state file, run side by side by hyperfine. The files: a
# kept state of a busy local run (500 artworks, 2,000 uploads), 64 MiB of nested arrays, 64 MiB of
# empty objects and a state holding one string of nearly 64 MiB (the largest the stand-in parses
# whole). The unusable ones are moved aside at each start, so each run gets a fresh copy. The
# target: no start takes more than 20 times the floor (about a node start and a file read).
#
#   tools/bench/standin-start.sh [build folder]
set -eu

# shellcheck source=tools/bench/common.sh
. "$(dirname "$0")/common.sh"
target=20

bench_require hyperfine node
bench_work
standin=$root/tools/standin/standin.mjs

# Each file, made by node: "kept", "nested", "objects", "string".
node --input-type=module - "$work" "$standin" <<'JS'
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
const [work, standin] = process.argv.slice(2);
const { startStandin } = await import(standin);
const mib = 64 * 1024 * 1024;
const file = join(work, 'kept.json');
const s = await startStandin({ sitePort: 0, authPort: 0, stateFile: file, log: () => {} });
const token = (await (await fetch(`${s.authUrl}/auth/v1/token?grant_type=password`, {
  method: 'POST',
  headers: { apikey: s.authKey, 'content-type': 'application/json' },
  body: JSON.stringify({ email: 'artist@tavrin.test', password: 'tavrin-artist' }),
})).json()).access_token;
for (let i = 0; i < 500; i += 1) {
  await fetch(`${s.siteUrl}/api/artworks`, {
    method: 'POST',
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ title: `Artwork ${i}` }),
  });
}
const state = s.state;
for (let i = 0; i < 2000; i += 1) state.received.push({ segmentId: `${i}`, manifest: { aiUse: 'clear', recordedDuration: 63, takes: [1, 2, 3] }, outcome: 'accepted', bytes: 1e6 });
await fetch(`${s.siteUrl}/api/artworks`, { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body: '{"title":"last"}' });
await s.close();
writeFileSync(join(work, 'nested.json'), '['.repeat(mib / 2) + ']'.repeat(mib / 2));
writeFileSync(join(work, 'objects.json'), `[${'{},'.repeat(mib / 3 - 1)}{}]`);
const kept = JSON.parse((await import('node:fs')).readFileSync(file, 'utf8'));
kept.uploads.push({ note: 'x'.repeat(mib - 1024 * 1024) });
writeFileSync(join(work, 'string.json'), JSON.stringify(kept));
JS

# Starts the stand-in on the state file given (or none), and ends it once both services listen.
cat >"$work/start.mjs" <<JS
const { startStandin } = await import('$standin');
const s = await startStandin({ sitePort: 0, authPort: 0, stateFile: process.argv[2] || null, log: () => {} });
await s.close();
JS

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
set -- --command-name "floor (no state file)" "node $work/start.mjs"
for name in kept nested objects string; do
  set -- "$@" --command-name "$name" "node $work/start.mjs $work/$name-run.json"
done
# Every run starts from a fresh copy of its file (an unusable one is moved aside when it starts).
hyperfine --shell=sh --warmup 1 --runs 7 --export-csv "$work/times.csv" \
  --prepare "for f in kept nested objects string; do cp $work/\$f.json $work/\$f-run.json; rm -f $work/\$f-run.json.*; done" \
  "$@" >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# CSV columns: command,mean,stddev,median,user,system,min,max (seconds).
awk -F, -v target="$target" '
  NR == 2 { floor = $4 }
  NR > 1 { name[NR] = $1; median[NR] = $4; last = NR }
  END {
    met = 1
    for (i = 2; i <= last; i++) {
      ratio = median[i] / floor
      printf "%-22s %6.2f s (median)  %5.1f x the floor\n", name[i], median[i], ratio
      if (ratio > target) met = 0
    }
    printf "every start within %d x the floor: %s\n", target, (met ? "met" : "NOT met")
    exit (met ? 0 : 1)
  }' "$work/times.csv"

#!/bin/sh
# Throughput of the seal's file digest (1 MiB reads, OpenSSL SHA-256) against sha256sum and
# `openssl dgst -sha256`, run side by side by hyperfine on the same file, warm in the page cache.
# The target is at least 0.9 times the speed of openssl.
#
#   tools/bench/seal-digest.sh [build folder]      (SIZE_MB=200 by default)
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
size_mb=${SIZE_MB:-200}
target=0.9

for program in hyperfine sha256sum openssl; do
  command -v "$program" >/dev/null || { echo "seal-digest: $program is missing" >&2; exit 2; }
done
cmake --build "$build" --target seal-digest >/dev/null
tool=$build/bench/seal-digest

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
file=$work/take.mp4
openssl rand -out "$file" $((size_mb * 1048576))

# The three must agree before their speed means anything.
ours=$("$tool" "$file" | cut -d' ' -f1)
theirs=$(sha256sum "$file" | cut -d' ' -f1)
[ "$ours" = "$theirs" ] || { echo "seal-digest: digest differs from sha256sum" >&2; exit 1; }

hyperfine --shell=none --warmup 3 --min-runs 15 --export-csv "$work/times.csv" \
  --command-name "seal digest" "$tool $file" \
  --command-name "sha256sum" "sha256sum $file" \
  --command-name "openssl dgst" "openssl dgst -sha256 $file"

# CSV columns: command,mean,stddev,median,user,system,min,max (seconds).
awk -F, -v size="$size_mb" -v target="$target" '
  NR > 1 { median[$1] = $4 }
  END {
    ours = median["seal digest"]; openssl = median["openssl dgst"]; sum = median["sha256sum"]
    printf "seal digest  %7.0f MB/s\n", size / ours
    printf "sha256sum    %7.0f MB/s\n", size / sum
    printf "openssl dgst %7.0f MB/s\n", size / openssl
    ratio = openssl / ours
    met = (ratio >= target)
    printf "seal digest speed = %.2f x openssl (target >= %.2f): %s\n", ratio, target,
           (met ? "met" : "NOT met")
    exit (met ? 0 : 1)
  }' "$work/times.csv"

#!/bin/sh
# Throughput of the seal's file digest (1 MiB reads on a reader thread, OpenSSL SHA-256 on the
# caller's) against sha256sum and `openssl dgst -sha256`, run side by side by hyperfine on the
# same file, warm in the page cache; and against the core's limit, OpenSSL's own SHA-256 speed
# on 1 MiB blocks in memory (`openssl speed`), measured in the same run before and after the
# programs (the better of the two counts). The target is at least 0.9 times the core's limit.
#
#   tools/bench/seal-digest.sh [build folder]      (SIZE_MB=1024 by default)
set -eu

# shellcheck source=tools/bench/common.sh
. "$(dirname "$0")/common.sh"
size_mb=${SIZE_MB:-1024}
target=0.9

bench_require hyperfine sha256sum openssl
bench_build seal-digest
tool=$build/bench/seal-digest

bench_work
file=$work/take.mp4
openssl rand -out "$file" $((size_mb * 1048576))

# The three must agree before their speed means anything.
ours=$("$tool" "$file" | cut -d' ' -f1)
theirs=$(sha256sum "$file" | cut -d' ' -f1)
[ "$ours" = "$theirs" ] || { echo "seal-digest: digest differs from sha256sum" >&2; exit 1; }

# SHA-256 of 1 MiB blocks in memory, bytes a second ("+F:n:sha256:bytes/s" in machine form).
core_speed() {
  openssl speed -evp sha256 -bytes 1048576 -seconds 3 -mr 2>/dev/null |
    awk -F: '$1 == "+F" { print $4 }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
core_before=$(core_speed)
hyperfine --shell=none --warmup 3 --min-runs 15 --export-csv "$work/times.csv" \
  --command-name "seal digest" "$tool $file" \
  --command-name "sha256sum" "sha256sum $file" \
  --command-name "openssl dgst" "openssl dgst -sha256 $file"
core_after=$(core_speed)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# CSV columns: command,mean,stddev,median,user,system,min,max (seconds).
awk -F, -v size="$size_mb" -v target="$target" -v before="$core_before" -v after="$core_after" '
  NR > 1 { median[$1] = $4 }
  END {
    mib = 1048576
    core = (before > after ? before : after) / mib
    ours = size / median["seal digest"]; openssl = size / median["openssl dgst"]
    printf "seal digest  %7.0f MiB/s (median)\n", ours
    printf "sha256sum    %7.0f MiB/s\n", size / median["sha256sum"]
    printf "openssl dgst %7.0f MiB/s\n", openssl
    printf "core limit   %7.0f MiB/s (openssl speed, 1 MiB blocks in memory)\n", core
    printf "seal digest = %.2f x openssl dgst\n", ours / openssl
    ratio = ours / core
    met = (ratio >= target)
    printf "seal digest = %.2f x the core limit (target >= %.2f): %s\n", ratio, target,
           (met ? "met" : "NOT met")
    exit (met ? 0 : 1)
  }' "$work/times.csv"

#!/usr/bin/env bash
# Writes the seed inputs of the fuzz targets: small damaged logs from the
# generator's hostile mode, a few hand-made logs aimed at single rules, and
# float bit patterns for the real field.
#   fuzz/make-seeds.sh LOGGEN OUTDIR
# makes OUTDIR/analysis and OUTDIR/realformat. Nothing here is kept in the
# repository; the seeds are made afresh for every run.
set -euo pipefail
loggen=$1
out=$2
rm -rf "$out"
mkdir -p "$out/analysis" "$out/realformat" "$out/chart"
a=$out/analysis

# Generated logs of a few KB each, CR LF and LF, damaged and clean.
for seed in 1 2 3 4 5 6 7 8; do
  "$loggen" --seed "$seed" --lines 150 --hostile --out "$a/hostile-$seed.log"
  "$loggen" --seed "$seed" --lines 150 --hostile --lf --eof-byte --out "$a/hostile-lf-$seed.log"
done
"$loggen" --seed 9 --lines 200 --out "$a/clean.log"
"$loggen" --seed 10 --lines 200 --unique-numbers --lf --out "$a/unique.log"
"$loggen" --seed 11 --lines 120 --hostile | gzip -9 > "$a/hostile.log.gz"

# Hand-made: one session of each kind, with every kind's end texts.
printf '%s\r\n' \
  '2023-12-31 23:59:58 M000001  New client from 192.0.2.1' \
  '2023-12-31 23:59:59 P000002  New client from 192.0.2.2' \
  '2024-01-01 00:00:00 S000003  New client from 192.0.2.3' \
  '2024-01-01 00:00:01 Send_07  Attempting to send message 1' \
  '2024-01-01 00:00:05 M000001  > 421 Temporarily unavailable' \
  '2024-01-01 00:00:06 P000002  > -ERR User limit reached' \
  '2024-01-01 00:00:07 S000003  Client rejected' \
  '2024-01-01 00:00:09 Send_07  Delivered to example.org' \
  > "$a/one-each.log"
# Reused numbers, an end without start, a clock set back, bad timestamps.
printf '%s\n' \
  '2024-02-29 10:00:00 S000005  New client from 192.0.2.5' \
  '2024-02-29 10:00:02 S000005  New client from 192.0.2.6' \
  '2024-02-29 10:00:04 S000005  End of session' \
  '2024-02-29 10:00:09 S000005  End of session' \
  '2024-02-29 10:00:10 S000006  End of session' \
  '2024-02-29 10:00:20 P000001  New client from 192.0.2.7' \
  '2024-02-29 09:00:00 P000001  End of session' \
  '2024-13-01 10:00:00 P000002  New client from 192.0.2.8' \
  '2024-01-01 10:00:60 P000002  End of session' \
  '2019-02-29 10:00:00 Send_01  Attempting to deliver' \
  '99999999999-01-01 10:00:00 Send_01  Failed' \
  > "$a/pairing.log"
# CR inside lines, NULs, byte 26 inside and at the start of a line.
printf '2024-01-01 10:00:00 M000001  New\r client\r\n2024-01-01 10:00:01 M000001  End of session\r\n' > "$a/cr.log"
printf '2024-01-01 10:00:00 P000001  New client\0x\n2024-01-01 10:00:01 P00\0001  End of session\n' > "$a/nul.log"
printf '2024-01-01 10:00:00 P000001  New client \032\n\032 later\n2024-01-01 10:00:01 P000001  End of session\n' > "$a/eof.log"
printf '2024-01-01 10:00:00 S000001  New client\r2024-01-01 10:00:01 S000001  End of session\r' > "$a/cr-only.log"
# A line far beyond 512 characters between a start and its end.
{
  printf '2024-01-01 10:00:00 S000009  New client\n'
  head -c 3000 /dev/zero | tr '\0' 'x'
  printf '\n2024-01-01 10:00:30 S000009  End of session\n'
} > "$a/long-line.log"

# Float bit patterns (little-endian): 0, 0.5, 1, just above 1, 999.9995,
# 1234.5, 0.0263889, 1e-6, the largest float, infinity, NaN, -1.5.
for bits in 00000000 3f000000 3f800000 3f800001 4479fffe 449a5000 3cd82d82 358637bd \
            7f7fffff 7f800000 7fc00000 bfc00000; do
  printf "\\x${bits:6:2}\\x${bits:4:2}\\x${bits:2:2}\\x${bits:0:2}" > "$out/realformat/$bits"
done

# CSV directories for the chart: four setting bytes (busy period, width,
# limit, which files get their title and header), then the files split at
# NUL bytes.
c=$out/chart
printf '\x09\x07\x03\x0f100,1,10,+1,=E2+D3\r\n102,2,4,+1,=E3+D4\r\n106,2,,-1,=E4+D5\r\n110,1,,-1,=E5+D6\r\n' > "$c/one-kind"
printf '\x04\x1f\x00\x0f5,1,0,+1,x\r\n5,1,,-1,x\r\n\x0050,1,10,+1,x\n20,2,5,+1,x\n22,3,10,+1,x\n\x00\x0086399,1,3,+1,x\r\n' > "$c/all-kinds"
printf '\xff\x00\x01\x00SMTP\ntime,session #,duration,start/end,in progress\n4294967290,1,5,+1,x\n' > "$c/edges"

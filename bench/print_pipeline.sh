#!/usr/bin/env bash
# Whole-process timing of the print path on a real PDF (the bzip2 manual of
# bzip2-doc), one-bit A4/Letter pages of text at 600 dpi:
#   1. Ghostscript rasterising the pages (to /dev/null);
#   2. rastertodrvfb turning the same pages, as CUPS raster, into the
#      printer stream;
# and the filter's peak memory for the document once and three times over
# (which must not grow with the page count).
#   bench/print_pipeline.sh [BUILD_DIR]   (default build/default)
set -euo pipefail
build=${1:-build/default}
filter=$build/filter/rastertodrvfb
work=$(mktemp -d /tmp/drvfb-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
gzip -dc /usr/share/doc/bzip2/manual.pdf.gz > "$work/manual.pdf"
gsargs=(-q -dSAFER -dBATCH -dNOPAUSE -r600 -dDEVICEWIDTHPOINTS=612 -dDEVICEHEIGHTPOINTS=792 -dFIXEDMEDIA -dFitPage)
now() { date +%s.%N; }
pages=$(gs -q -dNODISPLAY -dNOSAFER -c "($work/manual.pdf) (r) file runpdfbegin pdfpagecount = quit")

t0=$(now)
gs "${gsargs[@]}" -sDEVICE=pgmraw -sOutputFile=/dev/null "$work/manual.pdf"
t1=$(now)
# CUPS raster of the pages: one-bit black (what a one-bit page is), and
# eight-bit grey (what the PPD's Grayscale model sends).
cupsgs() { gs "${gsargs[@]}" -sDEVICE=cups "$@" 2> /dev/null; }
cupsgs -dcupsColorSpace=3 -dcupsBitsPerColor=1 -sOutputFile="$work/manual.ras" "$work/manual.pdf"
cupsgs -dcupsColorSpace=18 -dcupsBitsPerColor=8 -sOutputFile="$work/grey.ras" "$work/manual.pdf"
cupsgs -dcupsColorSpace=3 -dcupsBitsPerColor=1 -sOutputFile="$work/triple.ras" \
  "$work/manual.pdf" "$work/manual.pdf" "$work/manual.pdf"
t2=$(now)
/usr/bin/time -f %M -o "$work/rss1" "$filter" 1 bench bench 1 '' "$work/manual.ras" > "$work/manual.prn" 2> /dev/null
t3=$(now)
/usr/bin/time -f %M -o "$work/rss3" "$filter" 1 bench bench 1 '' "$work/triple.ras" > "$work/triple.prn" 2> /dev/null
t4=$(now)
"$filter" 1 bench bench 1 '' "$work/grey.ras" > "$work/grey.prn" 2> /dev/null
t5=$(now)

awk -v p="$pages" -v g="$(echo "$t1 - $t0" | bc)" -v f="$(echo "$t3 - $t2" | bc)" -v f8="$(echo "$t5 - $t4" | bc)" \
    -v r1="$(cat "$work/rss1")" -v r3="$(cat "$work/rss3")" 'BEGIN {
  printf "pages: %d (Letter, 600 dpi, one-bit text)\n", p
  printf "Ghostscript rasterising:            %6.3f s  (%5.1f ms/page)\n", g, 1000 * g / p
  printf "rastertodrvfb, 1-bit raster:        %6.3f s  (%5.1f ms/page)\n", f, 1000 * f / p
  printf "rastertodrvfb, 8-bit grey raster:   %6.3f s  (%5.1f ms/page)\n", f8, 1000 * f8 / p
  printf "rastertodrvfb peak memory: %d pages %d KiB, %d pages %d KiB\n", p, r1, 3 * p, r3
}'

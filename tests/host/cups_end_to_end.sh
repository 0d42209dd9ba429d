#!/usr/bin/env bash
# End to end through CUPS: a private cupsd on loopback, with its own
# configuration, spool and log directories, gets the printer with the PPD and
# a file: device, prints pages of the bzip2 manual with lp, and the file it
# writes is checked with drvfb inspect. The server is stopped however the test
# ends.
#
#   cups_end_to_end.sh FILTER PPD DRVFB
# Exit status 77 (skipped) when CUPS, Ghostscript or the manual is missing.
set -euo pipefail
filter=$1 ppd=$2 drvfb=$3
manual=/usr/share/doc/bzip2/manual.pdf.gz
for tool in cupsd lp lpadmin lpstat gs; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/ensure-deps)"; exit 77; }
done
[ -e "$manual" ] || { echo "skipped: $manual is missing (bzip2-doc)"; exit 77; }
[ -d /usr/lib/cups/filter ] || { echo "skipped: no CUPS filters"; exit 77; }

dir=$(mktemp -d /tmp/drvfb-cups.XXXXXX)
pid=
stop() {
  status=$?
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [ $status -ne 0 ] && [ -f "$dir/log/error_log" ]; then
    echo "--- cupsd error_log (last lines)"
    grep -E 'E \[|rastertodrvfb|ERROR' "$dir/log/error_log" | tail -40 || true
  fi
  rm -rf "$dir"
  exit $status
}
trap stop EXIT
trap 'exit 1' INT TERM

mkdir -p "$dir"/{conf,spool,tmp,cache,state,log,out,serverbin/filter}
chmod 755 "$dir"
chmod 1777 "$dir/out" "$dir/tmp"
# The server's own program directory: the distribution's, with the filter
# under test beside its filters.
for entry in /usr/lib/cups/*; do
  [ "$(basename "$entry")" = filter ] || ln -s "$entry" "$dir/serverbin/"
done
for entry in /usr/lib/cups/filter/*; do ln -s "$entry" "$dir/serverbin/filter/"; done
# The filter runs as the server's unprivileged user, which may not reach
# the build tree: it and its library are copied, and a wrapper finds them.
mkdir -p "$dir/prog"
cp "$filter" "$dir/prog/rastertodrvfb"
library=$(ldd "$filter" | awk '/libdrvfb/ { print $3 }')
if [ -n "$library" ]; then cp "$library" "$dir/prog/"; fi
cat > "$dir/serverbin/filter/rastertodrvfb" <<WRAPPER
#!/bin/sh
LD_LIBRARY_PATH="$dir/prog" exec "$dir/prog/rastertodrvfb" "\$@"
WRAPPER
chmod 755 "$dir/prog" "$dir/prog/"* "$dir/serverbin/filter/rastertodrvfb"
gzip -dc "$manual" > "$dir/manual.pdf"
chmod 644 "$dir/manual.pdf"

# A free port on loopback.
port=$(( 20000 + RANDOM % 20000 ))
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$(( port + 1 )); done
server=127.0.0.1:$port

cat > "$dir/conf/cupsd.conf" <<EOF
Listen $server
LogLevel debug
MaxLogSize 0
Browsing Off
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
cat > "$dir/conf/cups-files.conf" <<EOF
FileDevice Yes
ServerRoot $dir/conf
ServerBin $dir/serverbin
DataDir /usr/share/cups
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
Sandboxing Relaxed
EOF

cupsd -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" &
pid=$!
export CUPS_SERVER=$server
# lpstat -r exits 0 either way; its text tells (at most 30 seconds).
for _ in $(seq 300); do
  lpstat -r 2>/dev/null | grep -q '^scheduler is running' && break
  kill -0 "$pid" 2>/dev/null || { echo "cupsd did not start"; exit 1; }
  sleep 0.1
done
lpstat -r | grep '^scheduler is running' || { echo "cupsd does not answer"; exit 1; }

lpadmin -p drvfb -E -v "file:$dir/out/manual.prn" -P "$ppd"
job=$(lp -d drvfb -o PageSize=Letter -o page-ranges=5-7 -t manual "$dir/manual.pdf")
echo "$job"
id=$(echo "$job" | sed -n 's/.*is drvfb-\([0-9]*\).*/\1/p')
[ -n "$id" ] || { echo "no job id in: $job"; exit 1; }

# Wait for the job to leave the queue (at most two minutes).
for _ in $(seq 1200); do
  lpstat -o drvfb 2>/dev/null | grep -q "drvfb-$id " || break
  sleep 0.1
done
if lpstat -o drvfb 2>/dev/null | grep -q "drvfb-$id "; then echo "the job did not finish"; exit 1; fi
state=$(lpstat -W completed -o drvfb 2>/dev/null | grep -c "drvfb-$id " || true)
[ "$state" = 1 ] || { echo "the job did not complete"; exit 1; }

out="$dir/out/manual.prn"
[ -s "$out" ] || { echo "no printer stream written"; exit 1; }
"$drvfb" inspect "$out" > "$dir/inspect.txt"
cat "$dir/inspect.txt" | grep -E '^ *page [0-9]+ at' || true
pages=$(grep -cE '^ *page [0-9]+ at' "$dir/inspect.txt")
[ "$pages" = 3 ] || { echo "expected 3 pages, found $pages"; exit 1; }
grep -q 'LETTER' "$dir/inspect.txt" || { echo "not printed on Letter"; exit 1; }
# The same pages through drvfb print: the one-bit pages (manual pages 5 and
# 6) are the same printer pages, bit for bit (drvfb print's match
# Ghostscript's raster, tested in host_tests). Page 7 has grey, which
# Ghostscript's CUPS raster and its PGM render one level apart.
"$drvfb" print "$dir/manual.pdf" --media letter --pages 5-7 -q -o "$dir/direct.prn" > /dev/null
mkdir "$dir/cups-pages" "$dir/direct-pages"
"$drvfb" inspect "$out" --pbm "$dir/cups-pages" > /dev/null
"$drvfb" inspect "$dir/direct.prn" --pbm "$dir/direct-pages" > /dev/null
for page in 1 2; do
  cmp "$dir/cups-pages/manual-page-$page-K.pbm" "$dir/direct-pages/direct-page-$page-K.pbm" ||
    { echo "page $page differs from drvfb print's"; exit 1; }
done

# N-up, page borders and output order are CUPS's own: its PDF stage imposes
# them before the pages are rasterised. Four pages two-up are two sheets.
printf '%%!PS\n1 1 4 { 100 100 moveto /Helvetica findfont 72 scalefont setfont 3 string cvs show showpage } for\n' |
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=letter -sOutputFile="$dir/four.pdf" -
lpadmin -p drvfb2 -E -v "file:$dir/out/nup.prn" -P "$ppd"
job=$(lp -d drvfb2 -o PageSize=Letter -o number-up=2 -o page-border=single -o outputorder=reverse "$dir/four.pdf")
id=$(echo "$job" | sed -n 's/.*is drvfb2-\([0-9]*\).*/\1/p')
[ -n "$id" ] || { echo "no job id in: $job"; exit 1; }
for _ in $(seq 1200); do
  lpstat -o drvfb2 2>/dev/null | grep -q "drvfb2-$id " || break
  sleep 0.1
done
[ -s "$dir/out/nup.prn" ] || { echo "no two-up printer stream written"; exit 1; }
pages=$("$drvfb" inspect "$dir/out/nup.prn" | grep -cE '^ *page [0-9]+ at')
[ "$pages" = 2 ] || { echo "two-up: expected 2 sheets, found $pages"; exit 1; }
echo "cups end to end: 3 pages printed through cupsd, as drvfb print prints them; 4 pages two-up on 2 sheets"

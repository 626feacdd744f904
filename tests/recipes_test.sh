#!/usr/bin/env bash
# Runs the manual's recipes (docs/*.md) as a reader would copy them.
#   recipes_test.sh awk|radsec SOURCE_DIR BINARY_DIR PROGRAM
# A recipe is the indented block after "<!-- recipe: NAME -->" in its page.
# Exit status 77 marks a check that cannot run here (CTest SKIP_RETURN_CODE).
set -euo pipefail

case_name=$1
src=$2
build=$3
program=$4

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  [ ${#pids[@]} -gt 0 ] || { rm -rf "$work"; return; }
  for pid in "${pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The code block that follows the marker of recipe $1 in the page $2 (a path
# in the source tree), its indentation removed.
recipe() {
  awk -v marker="<!-- recipe: $1 -->" '
    function indent(line) { match(line, /^ */); return RLENGTH }
    index($0, marker) { found = 1; next }
    found && !width && /^[[:space:]]*$/ { next }
    found && !width { width = indent($0); if (width < 4) exit }
    found && /^[[:space:]]*$/ { blank = blank "\n"; next }
    found && indent($0) < width { exit }
    found { printf "%s%s\n", blank, substr($0, width + 1); blank = "" }
    END { if (!found || !width) exit 1 }' "$src/$2"
}

# One day-file line for the header in $work/header: NAME=VALUE pairs in the
# columns that the header names, the rest empty, TAB-separated, CR LF.
record() {
  printf '%s\n' "$@" | awk -F '\t' -v header="$(cat "$work/header")" '
    BEGIN { n = split(header, names, "\t") }
    { at = index($0, "="); value[substr($0, 1, at - 1)] = substr($0, at + 1) }
    END { for (i = 1; i <= n; i++) printf "%s%s", (i > 1 ? "\t" : ""), value[names[i]]; printf "\r\n" }'
}

check_awk() {
  mkdir -p "$work/bin" "$work/log"
  sed "s|@KORVALIS_CONFIG_DIR@|$src/config|" "$src/scripts/korvalis-columns.in" >"$work/bin/korvalis-columns"
  chmod 755 "$work/bin/korvalis-columns"
  PATH=$work/bin:$PATH korvalis-columns rad >"$work/header"

  local nas1=NAS-IP-Address=192.0.2.1 nas2=NAS-IP-Address=192.0.2.2
  local quoted='User-Name=a"b' backslash='User-Name=back\slash'
  {
    record "$nas1" "$quoted" Acct-Status-Type=Start Acct-Session-Id=s1
    record "$nas1" "$quoted" Acct-Status-Type=Interim-Update Acct-Session-Id=s1 \
        Acct-Input-Octets=100 Acct-Output-Octets=200 Acct-Session-Time=30
    record "$nas1" "$backslash" Acct-Status-Type=Start Acct-Session-Id=s2
    # Its Stop never came: the interim counts.
    record "$nas1" "$quoted" Acct-Status-Type=Interim-Update Acct-Session-Id=s3 \
        Acct-Input-Octets=7 Acct-Output-Octets=3 Acct-Session-Time=30
    record "$nas1" Acct-Status-Type=Accounting-On
  } >"$work/log/20261201.rad"
  {
    record "$nas1" "$quoted" Acct-Status-Type=Stop Acct-Session-Id=s1 Acct-Input-Octets=1000 \
        Acct-Output-Octets=2000 Acct-Output-Gigawords=1 Acct-Session-Time=60
    # The same Stop recorded twice (a retransmission on a new connection).
    record "$nas1" "$quoted" Acct-Status-Type=Stop Acct-Session-Id=s1 Acct-Input-Octets=1000 \
        Acct-Output-Octets=2000 Acct-Output-Gigawords=1 Acct-Session-Time=60
    record "$nas1" "$backslash" Acct-Status-Type=Stop Acct-Session-Id=s2 Acct-Input-Octets=5 \
        Acct-Output-Octets=5 Acct-Input-Gigawords=2 Acct-Output-Gigawords=3 Acct-Session-Time=120
    # Another access server's session of the same id is another session.
    record "$nas2" "$quoted" Acct-Status-Type=Stop Acct-Session-Id=s1 Acct-Input-Octets=1 \
        Acct-Output-Octets=1 Acct-Session-Time=10
  } >"$work/log/20261202.rad"
  printf 'kep\tfile\t4294967296\r\n' >"$work/log/20261202.kep"

  recipe awk-traffic docs/log-files.md >"$work/recipe" || fail "docs/log-files.md has no recipe awk-traffic"
  grep -q 'korvalis-columns rad' "$work/recipe" || fail "the recipe read: $(cat "$work/recipe")"
  sed -i "s|/var/log/korvalis/|$work/log/|g" "$work/recipe"

  # a"b: s1 at its Stop 2^32 + 3000 octets and 60 s, s3 10 and 30, s1 of the
  # other server 2 and 10; back\slash: 5 * 2^32 + 10 octets and 120 s.
  printf '%s\t%s\t%s\n' 'a"b' 100 4294970308 'back\slash' 120 21474836490 >"$work/expected"
  local awk_program runs=0
  for awk_program in mawk gawk original-awk busybox; do
    command -v "$awk_program" >/dev/null || continue
    runs=$((runs + 1))
    rm -rf "$work/awk-bin"
    mkdir "$work/awk-bin"
    if [ "$awk_program" = busybox ]; then
      printf '#!/bin/sh\nexec busybox awk "$@"\n' >"$work/awk-bin/awk"
      chmod 755 "$work/awk-bin/awk"
    else
      ln -s "$(command -v "$awk_program")" "$work/awk-bin/awk"
    fi
    local run
    for run in first again; do
      PATH=$work/awk-bin:$work/bin:$PATH bash "$work/recipe" >"$work/out" 2>"$work/err" ||
        fail "$awk_program, $run run: $(cat "$work/err")"
      cmp -s "$work/expected" "$work/out" ||
        fail "$awk_program, $run run: $(cat "$work/out") instead of $(cat "$work/expected")"
    done
  done
  [ "$runs" -gt 0 ] || { echo "no awk found"; exit 77; }

  # The manual page of korvalis-columns shows the same recipe.
  if command -v man >/dev/null; then
    MANWIDTH=200 man -l "$src/docs/korvalis-columns.1" 2>/dev/null | sed 's/^ *//; s/ *$//' >"$work/page"
    local line
    while IFS= read -r line; do
      line=$(sed 's/^ *//; s/ *$//' <<<"$line")
      [ -z "$line" ] && continue
      grep -qxF -- "$line" "$work/page" || fail "korvalis-columns(1) lacks the recipe line: $line"
    done < <(recipe awk-traffic docs/log-files.md)
  fi
}

# Waits at most 10 s for file $1 to hold the text $2.
wait_for_text() {
  local i
  for i in $(seq 100); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The certificates made as docs/radsec.md says, the collector on them with
# its settings, and radsecproxy and radclient configured and run as it
# says: on loopback, with nothing but the paths and ports put in.
check_radsec() {
  local tool
  for tool in openssl radsecproxy radclient; do
    command -v "$tool" >/dev/null || { echo "$tool not found"; exit 77; }
  done
  local tls=$work/tls
  mkdir -p "$tls" "$work/log" "$work/state"
  recipe radsec-certificates docs/radsec.md >"$work/certificates.sh" || fail "docs/radsec.md has no recipe radsec-certificates"
  (cd "$tls" && bash -e "$work/certificates.sh") >"$work/openssl.log" 2>&1 ||
    fail "the certificate recipe: $(cat "$work/openssl.log")"

  cp "$src/config/acctdict.dat" "$src/config/outdef.dat" "$src/config/clients.dat" "$tls/"
  chmod 600 "$tls/clients.dat"
  printf 'RADSEC_CA ca.pem\nRADSEC_CERT server.pem\nRADSEC_KEY server.key\n' >>"$tls/outdef.dat"
  echo nas1.example.net >"$tls/radsec.dat"
  local status=0
  (cd "$work/log" && KORVALIS_HOME=$tls STATE_DIRECTORY=$work/state "$program" --check \
      --radsec-listen=127.0.0.1) >"$work/check.log" 2>&1 || status=$?
  [ "$status" = 0 ] && [ ! -s "$work/check.log" ] || fail "korvalis --check: $status $(cat "$work/check.log")"

  local udp attempt tls_port=
  for attempt in 1 2 3 4 5; do
    udp=$((20000 + RANDOM % 40000))
    (cd "$work/log" && exec env KORVALIS_HOME="$tls" STATE_DIRECTORY="$work/state" "$program" -v \
        "-p$udp" --radsec-listen=127.0.0.1:0 >"$work/collector.out" 2>&1 </dev/null) &
    pids+=($!)
    if wait_for_text "$work/collector.out" "RadSec listening on 127.0.0.1:"; then
      tls_port=$(sed -n 's/^RadSec listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/collector.out")
      break
    fi
    kill -KILL "${pids[-1]}" 2>/dev/null || true
  done
  [ -n "$tls_port" ] || fail "the collector did not listen: $(cat "$work/collector.out")"

  if command -v gnutls-cli >/dev/null; then
    # The name a local client checks is in the certificate.
    timeout 20 gnutls-cli --x509cafile "$tls/ca.pem" --x509certfile "$tls/nas1.pem" \
        --x509keyfile "$tls/nas1.key" -p "$tls_port" localhost </dev/null >"$work/gnutls.log" 2>&1 || true
    grep -q 'Handshake was completed' "$work/gnutls.log" ||
      fail "gnutls-cli to localhost: $(cat "$work/gnutls.log")"
  fi

  local proxy_port=$((20000 + RANDOM % 40000))
  recipe radsecproxy-conf docs/radsec.md >"$work/radsecproxy.conf" || fail "docs/radsec.md has no recipe radsecproxy-conf"
  grep -q 'StatusServer on' "$work/radsecproxy.conf" || fail "the recipe sends no Status-Server"
  sed -i -e "s|/path/|$tls/|g" -e "s|\b2083\b|$tls_port|" -e "s|11812|$proxy_port|" "$work/radsecproxy.conf"
  recipe radsecproxy-run docs/radsec.md >"$work/run.sh" || fail "docs/radsec.md has no recipe radsecproxy-run"
  sed -i "s|11812|$proxy_port|" "$work/run.sh"
  [ "$(wc -l <"$work/run.sh")" = 2 ] || fail "the run recipe: $(cat "$work/run.sh")"
  (cd "$work" && exec bash -c "$(head -n 1 "$work/run.sh")" >"$work/proxy.log" 2>&1) &
  pids+=($!)
  wait_for_text "$work/proxy.log" "listening for udp on" || fail "radsecproxy: $(cat "$work/proxy.log")"
  (cd "$work" && timeout 60 bash -e -c "$(tail -n 1 "$work/run.sh")") >"$work/radclient.log" 2>&1 ||
    fail "radclient through radsecproxy: $(cat "$work/radclient.log" "$work/proxy.log")"
  grep -q 'Accounting-Response' "$work/radclient.log" || fail "no answer: $(cat "$work/radclient.log")"
  local days=("$work"/log/[0-9]*.rad)
  grep -qP '\ttest\t' "${days[0]}" || fail "no record: $(ls "$work/log") $(cat "$work/collector.out")"
  grep -q '(nas1.example.net) opened' "$work/collector.out" ||
    fail "the connection was not admitted by its name: $(cat "$work/collector.out")"
}

case "$case_name" in
  awk) check_awk ;;
  radsec) check_radsec ;;
  *) fail "unknown case $case_name" ;;
esac
echo "ok: $case_name"

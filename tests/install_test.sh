#!/usr/bin/env bash
# Checks the installed layout, the Debian package and the manual page.
#   install_test.sh tree|package|manpage SOURCE_DIR BINARY_DIR PROGRAM
# Exit status 77 marks a check that cannot run here (CTest SKIP_RETURN_CODE).
set -euo pipefail

case_name=$1
src=$2
build=$3
program=$4

work=$(mktemp -d)
collector_pid=
cleanup() {
  if [ -n "$collector_pid" ] && kill -0 "$collector_pid" 2>/dev/null; then
    kill -KILL "$collector_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

expect_file() {  # path mode
  [ -f "$1" ] || fail "$1 is not installed"
  local mode
  mode=$(stat -c %a "$1")
  [ "$mode" = "$2" ] || fail "$1 has mode $mode, expected $2"
}

# Waits until a UDP socket is bound to port $1 while process $2 lives.
# Status 1 when the process ended first, 2 when it never bound in time.
wait_for_udp_port() {
  local hex i
  hex=$(printf ':%04X ' "$1")
  for i in $(seq 100); do
    kill -0 "$2" 2>/dev/null || return 1
    grep -q "$hex" /proc/net/udp && return 0
    sleep 0.1
  done
  return 2
}

# Waits for process $1, a child of this shell, to end; its status goes to
# exit_status (a command substitution would run in a subshell that cannot wait).
wait_for_exit() {
  local i
  for i in $(seq 100); do
    if ! kill -0 "$1" 2>/dev/null; then
      exit_status=0
      wait "$1" || exit_status=$?
      return 0
    fi
    sleep 0.1
  done
  fail "the collector did not stop within 10 s of SIGTERM"
}

# Starts the collector installed under $1 the way the unit does: headless,
# KORVALIS_HOME on the configuration, the log directory as working directory.
start_installed_collector() {
  local root=$1 logdir=$2 attempt status=0
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    (cd "$logdir" && exec env KORVALIS_HOME="$root/etc/korvalis" \
        "$root/usr/bin/korvalis" "-p$port" >"$work/stdout" 2>"$work/stderr" </dev/null) &
    collector_pid=$!
    wait_for_udp_port "$port" "$collector_pid" && return 0 || status=$?
    [ "$status" = 2 ] && fail "the installed collector did not open port $port within 10 s"
    wait "$collector_pid" || true
    collector_pid=
    # Another program may own the port; any other start-up failure is final.
    grep -q 'Unable to initialize winsock' "$work/stderr" ||
      fail "the installed collector did not start: $(cat "$work/stderr")"
  done
  fail "no free UDP port found in 5 attempts"
}

check_tree() {
  local root=$work/root
  DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" ||
    fail "cmake --install failed: $(cat "$work/install.log")"

  expect_file "$root/usr/bin/korvalis" 755
  expect_file "$root/usr/share/man/man8/korvalis.8" 644
  expect_file "$root/usr/lib/systemd/system/korvalis.service" 644
  local name
  for name in acctdict.dat outdef.dat; do
    expect_file "$root/etc/korvalis/$name" 644
    cmp -s "$src/config/$name" "$root/etc/korvalis/$name" || fail "etc/korvalis/$name differs from config/$name"
  done
  expect_file "$root/etc/korvalis/clients.dat" 600

  local unit=$root/usr/lib/systemd/system/korvalis.service
  grep -qx 'ExecStart=/usr/bin/korvalis' "$unit" || fail "unit does not start /usr/bin/korvalis"
  grep -qx 'LoadCredential=clients.dat:/etc/korvalis/clients.dat' "$unit" ||
    fail "unit does not load /etc/korvalis/clients.dat"
  ! grep -q "$root" "$unit" || fail "unit names the DESTDIR"

  # A second install keeps what an operator changed and restores what is missing.
  echo '# changed by the operator' >>"$root/etc/korvalis/outdef.dat"
  echo '# changed by the operator' >>"$root/etc/korvalis/clients.dat"
  rm "$root/etc/korvalis/acctdict.dat"
  DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" ||
    fail "second cmake --install failed: $(cat "$work/install.log")"
  for name in outdef.dat clients.dat; do
    tail -n 1 "$root/etc/korvalis/$name" | grep -q 'changed by the operator' ||
      fail "a second install replaced the operator's $name"
  done
  expect_file "$root/etc/korvalis/clients.dat" 600
  cmp -s "$src/config/acctdict.dat" "$root/etc/korvalis/acctdict.dat" ||
    fail "a second install did not restore the missing acctdict.dat"

  check_record "$root"
  check_unit_verifies
}

check_record() {
  local root=$1
  if ! command -v radclient >/dev/null; then
    echo "radclient not found (package freeradius-utils): the test record is skipped"
    return 0
  fi
  local logdir=$root/var/log/korvalis secret
  mkdir -p "$logdir"
  secret=$(awk '!/^#/ && $1 ~ /^127\./ { print $2; exit }' "$root/etc/korvalis/clients.dat")
  [ -n "$secret" ] || fail "the installed clients.dat has no line for 127.0.0.1"

  start_installed_collector "$root" "$logdir"
  printf '%s\n' 'User-Name = "install-check"' 'Acct-Status-Type = Start' \
      'Acct-Session-Id = "inst-0001"' 'NAS-IP-Address = 127.0.0.1' >"$work/request"
  timeout 30 radclient -q -r 3 -t 2 -f "$work/request" "127.0.0.1:$port" acct "$secret" \
      >"$work/radclient.log" 2>&1 || fail "no Accounting-Response: $(cat "$work/radclient.log")"

  kill -TERM "$collector_pid"
  wait_for_exit "$collector_pid"
  collector_pid=
  [ "$exit_status" = 0 ] || fail "the collector exited with $exit_status after SIGTERM"
  [ ! -s "$work/stdout" ] && [ ! -s "$work/stderr" ] ||
    fail "the headless collector wrote output: $(cat "$work/stdout" "$work/stderr")"

  local days=("$logdir"/[0-9]*.rad)
  [ -f "${days[0]}" ] || fail "no day file *.rad in the log directory: $(ls -A "$logdir")"
  grep -q 'install-check' "${days[@]}" || fail "the record is not in ${days[*]}"
}

check_unit_verifies() {
  if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze not found: the unit check is skipped"
    return 0
  fi
  # Where systemd-analyze cannot run at all, even a trivial unit fails.
  mkdir -p "$work/probe"
  printf '[Service]\nExecStart=/bin/true\n' >"$work/probe/probe.service"
  if ! timeout 60 systemd-analyze verify --man=no "$work/probe/probe.service" >/dev/null 2>&1; then
    echo "systemd-analyze verify does not run here: the unit check is skipped"
    return 0
  fi
  # Installed under a real prefix, the unit's program and manual page exist.
  local prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    fail "cmake --install --prefix failed: $(cat "$work/install.log")"
  grep -qx "LoadCredential=outdef.dat:$prefix/etc/korvalis/outdef.dat" \
      "$prefix/lib/systemd/system/korvalis.service" || fail "unit does not name $prefix/etc/korvalis"
  local status=0
  MANPATH=$prefix/share/man timeout 60 systemd-analyze verify \
      "$prefix/lib/systemd/system/korvalis.service" >"$work/verify.log" 2>&1 || status=$?
  # Complaints about other units of this machine are not ours.
  if [ "$status" != 0 ] || grep -q korvalis "$work/verify.log"; then
    fail "systemd-analyze verify: $(cat "$work/verify.log")"
  fi
}

check_package() {
  # cpack's dependency list needs dpkg-shlibdeps and file(1).
  local tool
  for tool in dpkg-deb dpkg-shlibdeps file; do
    command -v "$tool" >/dev/null || { echo "$tool not found (packages dpkg-dev, file)"; exit 77; }
  done
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
  local debs=("$work"/pkg/korvalis_*.deb)
  [ -f "${debs[0]}" ] || fail "cpack made no korvalis_*.deb: $(cat "$work/cpack.log")"
  local deb=${debs[0]}

  dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$work/contents"
  local want
  for want in \
      '-rwxr-xr-x root/root ./usr/bin/korvalis' \
      '-rw-r--r-- root/root ./usr/lib/systemd/system/korvalis.service' \
      '-rw-r--r-- root/root ./usr/share/man/man8/korvalis.8' \
      '-rw-r--r-- root/root ./etc/korvalis/acctdict.dat' \
      '-rw-r--r-- root/root ./etc/korvalis/outdef.dat' \
      '-rw------- root/root ./etc/korvalis/clients.dat'; do
    grep -qxF -- "$want" "$work/contents" || fail "package lacks '$want': $(cat "$work/contents")"
  done
  ! awk '$1 !~ /^d/ { print $3 }' "$work/contents" | grep -v '^\./usr/\|^\./etc/korvalis/' ||
    fail "package holds files outside /usr and /etc/korvalis: $(cat "$work/contents")"

  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  case "$depends" in *libc6*) ;; *) fail "Depends lacks the shared libraries: $depends" ;; esac
  case "$depends" in *netbase*) ;; *) fail "Depends lacks netbase: $depends" ;; esac

  mkdir "$work/control" "$work/data"
  dpkg-deb -e "$deb" "$work/control"
  local name
  for name in acctdict.dat outdef.dat clients.dat; do
    grep -qx "/etc/korvalis/$name" "$work/control/conffiles" || fail "/etc/korvalis/$name is no conffile"
  done
  for name in postinst prerm postrm; do
    [ -x "$work/control/$name" ] || fail "maintainer script $name is not executable"
    sh -n "$work/control/$name" || fail "maintainer script $name does not parse"
  done
  dpkg-deb -x "$deb" "$work/data"
  grep -qx 'ExecStart=/usr/bin/korvalis' "$work/data/usr/lib/systemd/system/korvalis.service" ||
    fail "the packaged unit does not start /usr/bin/korvalis"
  ! grep -q "$work\|_CPack_Packages" "$work/data/usr/lib/systemd/system/korvalis.service" ||
    fail "the packaged unit names the staging directory"

  check_package_keeps_conffiles "$deb"
}

# Installs the package into an empty root, reinstalls it over an operator's
# change and purges it.
check_package_keeps_conffiles() {
  if [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null; then
    echo "not root or no dpkg: the install into a dpkg root is skipped"
    return 0
  fi
  local root=$work/dpkg-root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  # Chrootless, the maintainer scripts run here with DPKG_ROOT naming the root.
  local dpkg_cmd=(dpkg "--root=$root" --force-depends --force-script-chrootless
                  --force-confold)
  "${dpkg_cmd[@]}" -i "$1" >"$work/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg.log")"
  expect_file "$root/etc/korvalis/clients.dat" 600
  echo '# changed by the operator' >>"$root/etc/korvalis/outdef.dat"
  "${dpkg_cmd[@]}" -i "$1" >"$work/dpkg.log" 2>&1 || fail "dpkg -i again: $(cat "$work/dpkg.log")"
  tail -n 1 "$root/etc/korvalis/outdef.dat" | grep -q 'changed by the operator' ||
    fail "reinstalling the package replaced the operator's outdef.dat"
  "${dpkg_cmd[@]}" --purge korvalis >"$work/dpkg.log" 2>&1 || fail "dpkg --purge: $(cat "$work/dpkg.log")"
  [ ! -e "$root/etc/korvalis" ] && [ ! -e "$root/usr/bin/korvalis" ] ||
    fail "purging the package left files: $(find "$root/etc" "$root/usr" -type f)"
}

check_manpage() {
  command -v man >/dev/null || { echo "man not found (package man-db)"; exit 77; }
  MANWIDTH=80 man --warnings -l "$src/docs/korvalis.8" >"$work/page" 2>"$work/warnings" ||
    fail "man -l failed: $(cat "$work/warnings")"
  [ ! -s "$work/warnings" ] || fail "man --warnings: $(cat "$work/warnings")"
  # Every option of the usage text has an entry of its own in OPTIONS.
  local option
  for option in $("$program" --help | grep -o '^ *-[-a-zA-Z]*' | tr -d ' '); do
    grep -qE "^ {7}${option}[A-Z]*([ =]|$)" "$work/page" || fail "the manual page does not describe $option"
  done
}

case "$case_name" in
  tree) check_tree ;;
  package) check_package ;;
  manpage) check_manpage ;;
  *) fail "unknown case $case_name" ;;
esac
echo "ok: $case_name"

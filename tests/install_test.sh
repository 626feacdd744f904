#!/usr/bin/env bash
# Checks the installed layout, the Debian package, the manual pages and the
# package's two scripts.
#   install_test.sh tree|package|manpage|compress|columns SOURCE_DIR BINARY_DIR PROGRAM [SHIP_PROGRAM]
# SHIP_PROGRAM is the built korvalis-ship, when this build has it.
# Exit status 77 marks a check that cannot run here (CTest SKIP_RETURN_CODE).
set -euo pipefail

case_name=$1
src=$2
build=$3
program=$4
ship_program=${5:-}

work=$(mktemp -d)
collector_pid=
held_fd=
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

expect_owner() {  # path uid gid
  local owner
  owner=$(stat -c %u:%g "$1")
  [ "$owner" = "$2:$3" ] || fail "$1 belongs to $owner, expected $2:$3"
}

edition=$(sed -n 's/^KORVALIS_EDITION:[A-Z]*=//p' "$build/CMakeCache.txt")

# A local time zone in which it is about noon, so that "today" in the test
# and in the program under test is the same day even near midnight.
utc_hour=$(date -u +%H)
export TZ="KVT$((10#$utc_hour - 12))"

# Waits until process $2 says in its headless trace ($work/stderr) that it
# receives on port $1; another program's socket on that number does not count.
# Status 1 when the process ended first, 2 when it never bound in time.
wait_for_udp_port() {
  local i
  for i in $(seq 100); do
    kill -0 "$2" 2>/dev/null || return 1
    grep -qF "Socket created ($1)" "$work/stderr" 2>/dev/null && return 0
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

# Starts program $1 the way the unit does: headless, KORVALIS_HOME on the
# configuration directory $2, the log directory $3 as working directory, and
# the file mode mask $4 (default this shell's).
# The array collector_as, when set, is the command the program runs under
# (setpriv to another user), and collector_state its STATE_DIRECTORY.
collector_as=()
collector_state=
start_collector() {
  local binary=$1 confdir=$2 logdir=$3 mask=${4:-$(umask)} attempt status=0
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    (cd "$logdir" && umask "$mask" && exec env KORVALIS_HOME="$confdir" \
        ${collector_state:+STATE_DIRECTORY="$collector_state"} ${collector_as[@]+"${collector_as[@]}"} \
        "$binary" "-p$port" >"$work/stdout" 2>"$work/stderr" </dev/null) &
    collector_pid=$!
    wait_for_udp_port "$port" "$collector_pid" && return 0 || status=$?
    [ "$status" = 2 ] && fail "the collector did not open port $port within 10 s"
    wait "$collector_pid" || true
    collector_pid=
    # Another program may own the port; any other start-up failure is final.
    grep -q 'Unable to initialize winsock' "$work/stderr" ||
      fail "the collector did not start: $(cat "$work/stderr")"
  done
  fail "no free UDP port found in 5 attempts"
}

stop_collector() {
  kill -TERM "$collector_pid"
  wait_for_exit "$collector_pid"
  collector_pid=
  [ "$exit_status" = 0 ] || fail "the collector exited with $exit_status after SIGTERM"
}

# Sends the attribute lines $3... as one Accounting-Request with secret $2 to
# the collector on $port; it must be answered.
send_record() {
  local secret=$1
  shift
  printf '%s\n' "$@" >"$work/request"
  timeout 30 radclient -q -r 3 -t 2 -f "$work/request" "127.0.0.1:$port" acct "$secret" \
      >"$work/radclient.log" 2>&1 || fail "no Accounting-Response: $(cat "$work/radclient.log")"
}

# The record line holding $2 in the day files $3... must have as many fields
# as the header line $1, and each NAME=VALUE of the array expected must sit
# in the column that the header names NAME.
check_record_columns() {
  local header_line=$1 marker=$2
  shift 2
  printf '%s\n' "$header_line" >"$work/header"
  grep -h -- "$marker" "$@" | tr -d '\r' >"$work/record" || fail "no record with $marker in $*"
  local header_fields record_fields
  read -r header_fields record_fields < <(awk -F '\t' '{ printf "%d ", NF } END { print "" }' "$work/header" "$work/record")
  [ "$header_fields" = "$record_fields" ] ||
    fail "the header has $header_fields columns, the record $record_fields: $(cat "$work/header" "$work/record")"
  local pair name value
  for pair in "${expected[@]}"; do
    name=${pair%%=*}
    value=$(awk -F '\t' -v want="$name" '
        NR == FNR { for (i = 1; i <= NF; i++) if ($i == want) column = i; next }
        column { print $column }' "$work/header" "$work/record")
    [ "$value" = "${pair#*=}" ] || fail "column $name holds '$value': $(cat "$work/record")"
  done
}

check_tree() {
  local root=$work/root
  DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" ||
    fail "cmake --install failed: $(cat "$work/install.log")"

  local entry
  for entry in \
      'usr/bin/korvalis 755' \
      'usr/bin/korvalis-columns 755' \
      'usr/lib/korvalis/compress-previous-day 755' \
      'usr/lib/systemd/system/korvalis.service 644' \
      'usr/lib/sysusers.d/korvalis.conf 644' \
      'usr/lib/tmpfiles.d/korvalis.conf 644' \
      'usr/share/man/man8/korvalis.8.gz 644' \
      'usr/share/man/man1/korvalis-columns.1.gz 644' \
      'usr/share/doc/korvalis/copyright 644' \
      'usr/share/doc/korvalis/changelog.gz 644' \
      'usr/share/lintian/overrides/korvalis 644' \
      'etc/korvalis/acctdict.dat 644' \
      'etc/korvalis/outdef.dat 644' \
      'etc/korvalis/clients.dat 640'; do
    expect_file "$root/${entry% *}" "${entry#* }"
  done
  local name
  for name in acctdict.dat outdef.dat; do
    cmp -s "$src/config/$name" "$root/etc/korvalis/$name" || fail "etc/korvalis/$name differs from config/$name"
  done
  zcat "$root/usr/share/man/man8/korvalis.8.gz" | cmp -s - "$src/docs/korvalis.8" ||
    fail "the compressed manual page is not docs/korvalis.8"
  zcat "$root/usr/share/doc/korvalis/changelog.gz" | head -n 1 | grep -q "^korvalis ($edition) " ||
    fail "the changelog does not start with version $edition"
  check_shipper_tree "$root"

  local unit=$root/usr/lib/systemd/system/korvalis.service
  local want
  for want in 'ExecStart=/usr/bin/korvalis' 'ExecStartPre=/usr/bin/korvalis --check' \
      'Environment=KORVALIS_HOME=/etc/korvalis' \
      'User=korvalis' 'RestartPreventExitStatus=3' \
      'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX'; do
    grep -qxF "$want" "$unit" || fail "the unit lacks $want"
  done
  ! grep -q "$root" "$unit" "$root/usr/bin/korvalis-columns" || fail "an installed file names the DESTDIR"
  grep -qF 'KORVALIS_HOME:-/etc/korvalis}' "$root/usr/bin/korvalis-columns" ||
    fail "korvalis-columns does not default to /etc/korvalis"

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
  expect_file "$root/etc/korvalis/clients.dat" 640
  cmp -s "$src/config/acctdict.dat" "$root/etc/korvalis/acctdict.dat" ||
    fail "a second install did not restore the missing acctdict.dat"

  check_first_run "$root"
  check_record "$root"
  check_unit_verifies
}

# The shipper comes with its unit, user and manual page, or not at all.
check_shipper_tree() {
  local root=$1 entry
  local files=('usr/bin/korvalis-ship 755' 'usr/lib/systemd/system/korvalis-ship.service 644'
               'usr/lib/sysusers.d/korvalis-ship.conf 644' 'usr/share/man/man1/korvalis-ship.1.gz 644')
  if [ -z "$ship_program" ]; then
    for entry in "${files[@]}"; do
      [ ! -e "$root/${entry% *}" ] || fail "${entry% *} is installed, but this build has no korvalis-ship"
    done
    return 0
  fi
  for entry in "${files[@]}"; do
    expect_file "$root/${entry% *}" "${entry#* }"
  done
  zcat "$root/usr/share/man/man1/korvalis-ship.1.gz" | cmp -s - "$src/docs/korvalis-ship.1" ||
    fail "the compressed manual page is not docs/korvalis-ship.1"
  local unit=$root/usr/lib/systemd/system/korvalis-ship.service want
  for want in 'ExecStart=/usr/bin/korvalis-ship' 'Environment=KORVALIS_HOME=/etc/korvalis' \
      'User=korvalis-ship' 'SupplementaryGroups=korvalis-log' 'StateDirectory=korvalis-ship' \
      'WorkingDirectory=%L/korvalis' 'InaccessiblePaths=-/etc/korvalis/clients.dat' \
      'InaccessiblePaths=-/var/lib/korvalis'; do
    grep -qxF "$want" "$unit" || fail "the shipper's unit lacks $want"
  done
  grep -qE '^After=(.* )?korvalis\.service( |$)' "$unit" || fail "the shipper's unit is not ordered after korvalis.service"
  ! grep -qE '^(User|Group|SupplementaryGroups)=(.* )?korvalis( |$)' "$unit" ||
    fail "the shipper runs with the collector's user or group, which reads the secrets"
  ! grep -q "$root" "$unit" || fail "the shipper's unit names the DESTDIR"
}

# Run by hand without KORVALIS_HOME, the program looks beside itself and says so.
check_first_run() {
  local root=$1 status=0
  (cd "$work" && exec env -u KORVALIS_HOME "$root/usr/bin/korvalis" >"$work/stdout" 2>"$work/stderr" </dev/null) ||
    status=$?
  [ "$status" = 1 ] || fail "a start without configuration ended with $status"
  printf '%s\n' \
      "can't open $root/usr/bin/acctdict.dat for reading" \
      "Korvalis: no acctdict.dat in $root/usr/bin (the program's directory); set KORVALIS_HOME to the directory of acctdict.dat, outdef.dat and clients.dat" \
      'Korvalis: Unable to create dictionary class. Application will terminate.' >"$work/expected"
  cmp -s "$work/expected" "$work/stderr" || fail "first run: $(cat "$work/stderr")"
}

check_record() {
  local root=$1
  if ! command -v radclient >/dev/null; then
    echo "radclient not found (package freeradius-utils): the test record is skipped"
    return 0
  fi
  local logdir=$root/var/log/korvalis secret mask
  # The log directory as the tmpfiles entry makes it: setgid, so that day
  # files take its group (here another group than the collector's, when root).
  mkdir -p "$logdir"
  chmod 2750 "$logdir"
  [ "$(id -u)" != 0 ] || chgrp 65534 "$logdir"
  mask=$(sed -n 's/^UMask=//p' "$root/usr/lib/systemd/system/korvalis.service")
  [ -n "$mask" ] || fail "the unit sets no UMask: the day files would be readable by everyone"
  secret=$(awk '!/^#/ && $1 ~ /^127\./ { print $2; exit }' "$root/etc/korvalis/clients.dat")
  [ -n "$secret" ] || fail "the installed clients.dat has no line for 127.0.0.1"

  start_collector "$root/usr/bin/korvalis" "$root/etc/korvalis" "$logdir" "$mask"
  send_record "$secret" 'User-Name = "install-check"' 'Acct-Status-Type = Start' \
      'Acct-Session-Id = "inst-0001"' 'NAS-IP-Address = 127.0.0.1' \
      'NAS-Identifier = "inst-nas"' 'Class = 0x41000a0d0942ff' 'Acct-Multi-Session-Id = "inst-m"'
  stop_collector
  # Headless, the trace goes to standard error only, and it had no problem to report.
  [ ! -s "$work/stdout" ] || fail "the headless collector wrote to standard output: $(cat "$work/stdout")"
  grep -q '^Socket created (' "$work/stderr" && ! grep -q '^Korvalis: ' "$work/stderr" ||
    fail "the headless collector's trace on standard error: $(cat "$work/stderr")"

  local days=("$logdir"/[0-9]*.rad)
  [ -f "${days[0]}" ] || fail "no day file *.rad in the log directory: $(ls -A "$logdir")"
  # What a member of the group needs to read it, and no more.
  expect_file "${days[0]}" 640
  [ "$(stat -c %g "${days[0]}")" = "$(stat -c %g "$logdir")" ] ||
    fail "the day file's group is not the log directory's: $(stat -c %G "${days[0]}")"
  # The header that korvalis-columns gives the sample configuration fits the
  # record the collector wrote with it.
  local expected=('User-Name=install-check' 'Acct-Session-Id=inst-0001' 'NAS-IP-Address=127.0.0.1'
    'NAS-Identifier=inst-nas' 'Class=0x41000a0d0942ff' 'Acct-Multi-Session-Id=inst-m'
    'Client_Address=127.0.0.1' 'Client_Name=')
  check_record_columns "$(KORVALIS_HOME=$root/etc/korvalis "$root/usr/bin/korvalis-columns" rad)" \
      install-check "${days[@]}"
}

# systemd-analyze verify finds nothing wrong with unit $1, and its exposure
# is at most $2 tenths.
verify_unit() {
  local unit=$1 status=0
  MANPATH=$prefix/share/man timeout 60 systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 ||
    status=$?
  # Complaints about other units of this machine are not ours.
  if [ "$status" != 0 ] || grep -q korvalis "$work/verify.log"; then
    fail "systemd-analyze verify ${unit##*/}: $(cat "$work/verify.log")"
  fi
  timeout 60 systemd-analyze security --offline=true "--threshold=$2" "$unit" >"$work/security.log" 2>&1 ||
    fail "systemd-analyze security ${unit##*/}: $(tail -n 1 "$work/security.log")"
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
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    fail "cmake --install --prefix failed: $(cat "$work/install.log")"
  local unit=$prefix/lib/systemd/system/korvalis.service
  grep -qx "Environment=KORVALIS_HOME=$prefix/etc/korvalis" "$unit" ||
    fail "unit does not name $prefix/etc/korvalis"
  # The sandbox must not get weaker: 1.2 is its exposure today (3.7 as a
  # dynamic user without a system call filter).
  verify_unit "$unit" 12

  [ -n "$ship_program" ] || return 0
  unit=$prefix/lib/systemd/system/korvalis-ship.service
  grep -qx "ExecStart=$prefix/bin/korvalis-ship" "$unit" &&
    grep -qx "InaccessiblePaths=-$prefix/etc/korvalis/clients.dat" "$unit" ||
    fail "the shipper's unit does not name the paths under $prefix"
  # The collector's sandbox, plus 0.1 for the supplementary group that reads the day files.
  verify_unit "$unit" 13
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
  local want wanted=(
      '-rwxr-xr-x root/root ./usr/bin/korvalis'
      '-rwxr-xr-x root/root ./usr/bin/korvalis-columns'
      '-rwxr-xr-x root/root ./usr/lib/korvalis/compress-previous-day'
      '-rw-r--r-- root/root ./usr/lib/systemd/system/korvalis.service'
      '-rw-r--r-- root/root ./usr/lib/sysusers.d/korvalis.conf'
      '-rw-r--r-- root/root ./usr/lib/tmpfiles.d/korvalis.conf'
      '-rw-r--r-- root/root ./usr/share/man/man8/korvalis.8.gz'
      '-rw-r--r-- root/root ./usr/share/man/man1/korvalis-columns.1.gz'
      '-rw-r--r-- root/root ./usr/share/doc/korvalis/copyright'
      '-rw-r--r-- root/root ./usr/share/doc/korvalis/changelog.gz'
      '-rw-r--r-- root/root ./etc/korvalis/acctdict.dat'
      '-rw-r--r-- root/root ./etc/korvalis/outdef.dat'
      '-rw-r----- root/root ./etc/korvalis/clients.dat')
  [ -z "$ship_program" ] || wanted+=(
      '-rwxr-xr-x root/root ./usr/bin/korvalis-ship'
      '-rw-r--r-- root/root ./usr/lib/systemd/system/korvalis-ship.service'
      '-rw-r--r-- root/root ./usr/lib/sysusers.d/korvalis-ship.conf'
      '-rw-r--r-- root/root ./usr/share/man/man1/korvalis-ship.1.gz')
  for want in "${wanted[@]}"; do
    grep -qxF -- "$want" "$work/contents" || fail "package lacks '$want': $(cat "$work/contents")"
  done
  ! awk '$1 !~ /^d/ { print $3 }' "$work/contents" | grep -v '^\./usr/\|^\./etc/korvalis/' ||
    fail "package holds files outside /usr and /etc/korvalis: $(cat "$work/contents")"

  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  local needed=(libc6 netbase adduser)
  [ -z "$ship_program" ] || needed+=(libpq5 libsqlite3-0 libzstd1 zlib1g)
  for want in "${needed[@]}"; do
    case "$depends" in *"$want"*) ;; *) fail "Depends lacks $want: $depends" ;; esac
  done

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
  ! grep -rq "$work\|_CPack_Packages" "$work/data/usr/lib/systemd/system/korvalis.service" \
      "$work/data/usr/bin/korvalis-columns" || fail "a packaged file names the staging directory"

  if command -v lintian >/dev/null; then
    # Info and pedantic tags are advice; an error or a warning fails.
    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
      fail "lintian: $(grep -v 'running with root privileges' "$work/lintian.log")"
  else
    echo "lintian not found (package lintian): the lint check is skipped"
  fi

  check_package_install "$deb"
}

# Installs the package into empty roots, once with the systemd tools and once
# with the maintainer scripts' fallbacks, reinstalls it over an operator's
# change and purges it.
check_package_install() {
  if [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null; then
    echo "not root or no dpkg: the install into a dpkg root is skipped"
    return 0
  fi
  local host_users
  host_users=$(grep -c '^korvalis\(-ship\|-log\)\?:' /etc/passwd /etc/group || true)
  local variant
  for variant in systemd fallback; do
    install_into_root "$1" "$variant"
  done
  [ "$(grep -c '^korvalis\(-ship\|-log\)\?:' /etc/passwd /etc/group || true)" = "$host_users" ] ||
    fail "installing into a dpkg root changed this machine's users"
  [ ! -e /etc/systemd/system/korvalis.service ] &&
    [ ! -e /var/lib/systemd/deb-systemd-helper-enabled/korvalis.service.dsh-also ] ||
    fail "installing into a dpkg root changed this machine's systemd state"
}

# A PATH like this machine's without systemd-sysusers and systemd-tmpfiles.
path_without_systemd_tools() {
  local bin=$work/bin-without-systemd dir file
  mkdir -p "$bin"
  for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
    [ -d "$dir" ] || continue
    for file in "$dir"/*; do
      case "${file##*/}" in systemd-sysusers | systemd-tmpfiles) continue ;; esac
      [ -e "$bin/${file##*/}" ] || ln -s "$file" "$bin/${file##*/}"
    done
  done
  echo "$bin"
}

install_into_root() {
  local deb=$1 variant=$2 path=$PATH
  if [ "$variant" = fallback ]; then
    if ! command -v useradd >/dev/null || ! command -v groupadd >/dev/null; then
      echo "no useradd: the install without systemd tools is skipped"
      return 0
    fi
    path=$(path_without_systemd_tools)
  elif ! command -v systemd-sysusers >/dev/null || ! command -v systemd-tmpfiles >/dev/null; then
    echo "no systemd-sysusers or systemd-tmpfiles: the install with them is skipped"
    return 0
  fi
  local root=$work/dpkg-root-$variant
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  if [ "$variant" = systemd ]; then
    # The day files of the former unit, which ran as a dynamic user.
    mkdir -p -m 0700 "$root/var/log/private"
    mkdir -m 0755 "$root/var/log/private/korvalis"
    echo record >"$root/var/log/private/korvalis/20261222.rad"
    chown -R 61184:61184 "$root/var/log/private/korvalis"
    ln -s private/korvalis "$root/var/log/korvalis"
  fi
  # Chrootless, the maintainer scripts run here with DPKG_ROOT naming the root.
  local dpkg_cmd=(env "PATH=$path" dpkg "--root=$root" --force-depends --force-script-chrootless
                  --force-confold)
  "${dpkg_cmd[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || fail "$variant: dpkg -i: $(cat "$work/dpkg.log")"

  local user group
  user=$(grep '^korvalis:' "$root/etc/passwd") || fail "$variant: no user korvalis"
  group=$(grep '^korvalis:' "$root/etc/group") || fail "$variant: no group korvalis"
  local uid gid home shell
  IFS=: read -r _ _ uid gid _ home shell <<<"$user"
  [ "$gid" = "$(cut -d: -f3 <<<"$group")" ] || fail "$variant: korvalis is not in its own group: $user / $group"
  [ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || fail "$variant: korvalis is no system user: $user"
  [ "$home" = /var/lib/korvalis ] && [ "${shell##*/}" = nologin ] || fail "$variant: $user"

  # The readers of the records: a group of their own, not the one that reads the secrets.
  local log_gid
  log_gid=$(awk -F: '$1 == "korvalis-log" { print $3 }' "$root/etc/group")
  [ -n "$log_gid" ] && [ "$log_gid" != "$gid" ] && [ "$log_gid" -lt 1000 ] ||
    fail "$variant: no system group korvalis-log: $(cat "$root/etc/group")"
  expect_file "$root/etc/korvalis/clients.dat" 640
  expect_owner "$root/etc/korvalis/clients.dat" 0 "$gid"
  [ -z "$ship_program" ] || check_shipper_user "$root" "$variant" "$uid"
  [ "$(stat -c %a "$root/var/log/korvalis")" = 2750 ] ||
    fail "$variant: /var/log/korvalis has mode $(stat -c %a "$root/var/log/korvalis")"
  expect_owner "$root/var/log/korvalis" "$uid" "$log_gid"
  if [ "$variant" = systemd ]; then
    [ ! -L "$root/var/log/korvalis" ] && [ ! -e "$root/var/log/private/korvalis" ] ||
      fail "the former day files were not moved back from /var/log/private"
    expect_owner "$root/var/log/korvalis/20261222.rad" "$uid" "$log_gid"
  fi
  local tmpfiles=$root/usr/lib/tmpfiles.d/korvalis.conf
  grep -qx 'd /var/log/korvalis 2750 korvalis korvalis-log -' "$tmpfiles" &&
    grep -qx '#d /var/log/korvalis 2750 korvalis korvalis-log m:400d' "$tmpfiles" ||
    fail "$variant: the tmpfiles entry: $(cat "$tmpfiles")"

  # The first install gave the local clients a secret of their own and said where.
  local secret
  secret=$(awk '$1 == "127.0.0.1" { print $2 }' "$root/etc/korvalis/clients.dat")
  [ ${#secret} -ge 32 ] && [ "$secret" != testing123 ] &&
    [ "$(awk '$1 == "::1" { print $2 }' "$root/etc/korvalis/clients.dat")" = "$secret" ] ||
    fail "$variant: the local clients' secret after a first install: $(grep -v '^#' "$root/etc/korvalis/clients.dat")"
  ! grep -q testing123 "$root/etc/korvalis/clients.dat" || fail "$variant: testing123 is still in clients.dat"
  grep -q 'new random secret, in /etc/korvalis/clients.dat' "$work/dpkg.log" ||
    fail "$variant: the install did not say where the secret is: $(cat "$work/dpkg.log")"
  # Another install into a fresh root draws another secret.
  if [ -n "${first_secret:-}" ] && [ "$first_secret" = "$secret" ]; then
    fail "two first installs drew the same secret"
  fi
  first_secret=$secret

  echo '# changed by the operator' >>"$root/etc/korvalis/outdef.dat"
  echo '192.0.2.0/24 operator-secret' >>"$root/etc/korvalis/clients.dat"
  cp "$root/etc/korvalis/clients.dat" "$work/clients.before"
  "${dpkg_cmd[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || fail "$variant: dpkg -i again: $(cat "$work/dpkg.log")"
  tail -n 1 "$root/etc/korvalis/outdef.dat" | grep -q 'changed by the operator' ||
    fail "$variant: reinstalling the package replaced the operator's outdef.dat"
  cmp -s "$work/clients.before" "$root/etc/korvalis/clients.dat" ||
    fail "$variant: reinstalling the package changed clients.dat"
  expect_owner "$root/etc/korvalis/clients.dat" 0 "$gid"
  check_client_list_guards "$root" "$variant" "$gid"
  # An upgrade from a version whose day files were of group korvalis.
  : >"$root/var/log/korvalis/20261221.rad"
  chown "$uid:$gid" "$root/var/log/korvalis/20261221.rad"
  "${dpkg_cmd[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || fail "$variant: dpkg -i again: $(cat "$work/dpkg.log")"
  expect_owner "$root/var/log/korvalis/20261221.rad" "$uid" "$log_gid"
  rm "$root/var/log/korvalis/20261221.rad"

  if [ "$variant" = systemd ]; then
    check_readers "$root" "$uid" "$gid" "$log_gid" "$secret"
  fi

  if [ "$variant" = systemd ]; then
    check_compression "$root/usr/lib/korvalis/compress-previous-day" "$work/compress-installed"
    check_retention "$root" "$tmpfiles"
  fi

  if [ -n "$ship_program" ]; then
    mkdir -p "$root/var/lib/korvalis-ship"
    echo records >"$root/var/lib/korvalis-ship/korvalis.db"
  fi
  "${dpkg_cmd[@]}" --purge korvalis >"$work/dpkg.log" 2>&1 || fail "$variant: dpkg --purge: $(cat "$work/dpkg.log")"
  if [ -n "$ship_program" ]; then
    [ -f "$root/var/lib/korvalis-ship/korvalis.db" ] &&
      grep -q 'database in /var/lib/korvalis-ship is kept' "$work/dpkg.log" ||
      fail "$variant: purging removed the shipper's database, or did not say it kept it: $(cat "$work/dpkg.log")"
    rm -r "$root/var/lib/korvalis-ship"
  fi
  [ ! -e "$root/etc/korvalis" ] && [ ! -e "$root/usr/bin/korvalis" ] && [ ! -e "$root/var/lib/korvalis" ] ||
    fail "$variant: purging the package left files: $(find "$root/etc" "$root/usr" "$root/var/lib" -type f)"
  if [ "$variant" = systemd ]; then
    [ -f "$root/var/log/korvalis/20261222.rad" ] || fail "purging removed the day files"
    grep -q 'day files in /var/log/korvalis are kept' "$work/dpkg.log" ||
      fail "the purge did not say that it kept the day files: $(cat "$work/dpkg.log")"
  else
    [ ! -e "$root/var/log/korvalis" ] || fail "$variant: purging left the empty log directory"
  fi
  grep -q '^korvalis:' "$root/etc/passwd" || fail "$variant: purging removed the system user"
}

# A configure run leaves alone what an operator made of clients.dat: a link
# keeps the file it leads to (any file of the system, a secret of another
# program say) from going to the group korvalis, and a dpkg-statoverride
# stays in force. Runs inside install_into_root, whose deb and dpkg_cmd it uses.
check_client_list_guards() {  # root variant gid
  local root=$1 variant=$2 gid=$3
  local conf=$root/etc/korvalis/clients.dat victim=$root/etc/other-secret kind
  cp -p "$conf" "$work/clients.dat.saved"
  for kind in symlink hardlink; do
    printf 'secret of another program\n' >"$victim"
    chown 4242:4243 "$victim"
    chmod 0604 "$victim"
    rm "$conf"
    if [ "$kind" = symlink ]; then ln -s ../other-secret "$conf"; else ln "$victim" "$conf"; fi
    "${dpkg_cmd[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 ||
      fail "$variant, $kind clients.dat: dpkg -i: $(cat "$work/dpkg.log")"
    [ "$(stat -c %u:%g:%a "$victim")" = 4242:4243:604 ] ||
      fail "$variant: configuring with a $kind clients.dat changed the file it leads to to $(stat -c %u:%g:%a "$victim")"
    rm -f "$conf" "$victim"
    cp -p "$work/clients.dat.saved" "$conf"
  done

  dpkg-statoverride --root "$root" --update --add '#0' '#0' 0600 /etc/korvalis/clients.dat ||
    fail "$variant: dpkg-statoverride --add failed"
  "${dpkg_cmd[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 ||
    fail "$variant, statoverride: dpkg -i: $(cat "$work/dpkg.log")"
  [ "$(stat -c %u:%g:%a "$conf")" = 0:0:600 ] ||
    fail "$variant: configuring replaced the statoverride 0:0 600 of clients.dat by $(stat -c %u:%g:%a "$conf")"
  dpkg-statoverride --root "$root" --remove /etc/korvalis/clients.dat ||
    fail "$variant: dpkg-statoverride --remove failed"
  "${dpkg_cmd[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 ||
    fail "$variant, statoverride removed: dpkg -i: $(cat "$work/dpkg.log")"
  expect_file "$conf" 640
  expect_owner "$conf" 0 "$gid"
}

# The installed collector, run as its user with the unit's umask, a
# STATS_FILE and a state directory as systemd makes it, writes a record;
# then a member of korvalis-log (and of no other group) reads the day file
# but neither the secrets nor the duplicate cache, and anyone reads the
# counters.
check_readers() {
  local root=$1 uid=$2 gid=$3 log_gid=$4 secret=$5
  if ! command -v radclient >/dev/null || ! command -v setpriv >/dev/null; then
    echo "radclient or setpriv not found: the readers' check is skipped"
    return 0
  fi
  local logdir=$root/var/log/korvalis state=$root/var/lib/korvalis stats=$root/var/lib/prometheus/node-exporter
  # The collector's user must reach its files below the scratch directory.
  chmod 0755 "$work"
  mkdir -p -m 0700 "$state"
  chown "$uid:$gid" "$state"
  mkdir -p "$stats"
  chown "$uid" "$stats"
  cp "$root/etc/korvalis/outdef.dat" "$work/outdef.saved"
  echo "STATS_FILE $stats/korvalis.prom" >>"$root/etc/korvalis/outdef.dat"
  local mask
  mask=$(sed -n 's/^UMask=//p' "$root/usr/lib/systemd/system/korvalis.service")
  collector_as=(setpriv "--reuid=$uid" "--regid=$gid" --clear-groups)
  collector_state=$state
  start_collector "$root/usr/bin/korvalis" "$root/etc/korvalis" "$logdir" "$mask"
  send_record "$secret" 'User-Name = "reader-check"' 'Acct-Status-Type = Stop'
  local i
  for i in $(seq 150); do
    [ -s "$stats/korvalis.prom" ] && break
    sleep 0.1
  done
  stop_collector
  collector_as=()
  collector_state=
  cp "$work/outdef.saved" "$root/etc/korvalis/outdef.dat"

  local days=("$logdir"/[0-9]*.rad) day
  for day in "${days[@]}"; do grep -q reader-check "$day" && break; done
  grep -q reader-check "$day" || fail "no record of the readers' check: $(cat "$work/stderr")"
  expect_file "$day" 640
  expect_owner "$day" "$uid" "$log_gid"
  expect_file "$stats/korvalis.prom" 644
  grep -q '^korvalis_requests_total{status="Stop"} 1$' "$stats/korvalis.prom" ||
    fail "the stats file does not count the Stop: $(cat "$stats/korvalis.prom")"
  [ -f "$state/korvalis.dup" ] || fail "the collector made no duplicate cache in $state: $(ls -A "$state")"

  local reader=(setpriv --reuid=65534 --regid=65534 "--groups=$log_gid")
  "${reader[@]}" cat "$day" | grep -q reader-check || fail "a member of korvalis-log cannot read $day"
  local secret_file
  for secret_file in "$root/etc/korvalis/clients.dat" "$state/korvalis.dup"; do
    ! "${reader[@]}" cat "$secret_file" >/dev/null 2>&1 || fail "a member of korvalis-log reads $secret_file"
  done
  rm -rf "$state" "$root/var/lib/prometheus" "$day"
}

# The ids of the groups that user $2 of root $1 is in, comma-separated, as
# systemd gives them to a unit of that user with SupplementaryGroups=$3.
groups_in_root() {
  awk -F: -v user="$2" -v extra=" $3 " '
      { n = split($4, members, ","); for (i = 1; i <= n; i++) if (members[i] == user) ids[$3] = 1
        if (index(extra, " " $1 " ")) ids[$3] = 1 }
      END { sep = ""; for (id in ids) { printf "%s%s", sep, id; sep = "," } }' "$1/etc/group"
}

# The shipper's own system user reads a day file as the collector leaves it,
# but neither the client list nor the collector's state (the duplicate cache).
check_shipper_user() {
  local root=$1 variant=$2 collector_uid=$3 user
  user=$(grep '^korvalis-ship:' "$root/etc/passwd") || fail "$variant: no user korvalis-ship"
  local uid gid home shell
  IFS=: read -r _ _ uid gid _ home shell <<<"$user"
  [ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] && [ "$uid" != "$collector_uid" ] ||
    fail "$variant: korvalis-ship is no system user of its own: $user"
  [ "$home" = /var/lib/korvalis-ship ] && [ "${shell##*/}" = nologin ] || fail "$variant: $user"
  local unit=$root/usr/lib/systemd/system/korvalis-ship.service
  local extra groups log_gid collector_gid
  extra=$(sed -n 's/^SupplementaryGroups=//p' "$unit")
  groups=$(groups_in_root "$root" korvalis-ship "$extra"),$gid
  log_gid=$(awk -F: '$1 == "korvalis-log" { print $3 }' "$root/etc/group")
  collector_gid=$(awk -F: '$1 == "korvalis" { print $3 }' "$root/etc/group")
  [ -n "$log_gid" ] || fail "$variant: no group korvalis-log"
  case ",$(groups_in_root "$root" korvalis-ship ""),$gid," in
    *",$log_gid,"*) ;;
    *) fail "$variant: korvalis-ship is not a member of korvalis-log: $(grep korvalis "$root/etc/group")" ;;
  esac
  case ",$groups," in
    *",$collector_gid,"*) fail "$variant: korvalis-ship is in the group korvalis, which reads the secrets" ;;
  esac

  # The day file and the collector's state as the collector's unit leaves them.
  local logdir=$root/var/log/korvalis statedir=$root/var/lib/korvalis state_mode
  state_mode=$(sed -n 's/^StateDirectoryMode=//p' "$root/usr/lib/systemd/system/korvalis.service")
  install -d -o "$collector_uid" -g "$collector_gid" -m "${state_mode:-0755}" "$statedir"
  install -o "$collector_uid" -g "$collector_gid" -m 0600 /dev/null "$statedir/korvalis.dup"
  echo record >"$work/record"
  install -o "$collector_uid" -g "$(stat -c %g "$logdir")" -m 0640 "$work/record" "$logdir/20261231.rad"
  chmod 0711 "$work"
  local as_shipper=(setpriv "--reuid=$uid" "--regid=$gid" "--groups=$groups" --)
  "${as_shipper[@]}" cat "$root/etc/korvalis/outdef.dat" >/dev/null 2>&1 ||
    fail "$variant: the shipper cannot read outdef.dat"
  ! "${as_shipper[@]}" cat "$root/etc/korvalis/clients.dat" >/dev/null 2>&1 ||
    fail "$variant: the shipper can read clients.dat"
  ! "${as_shipper[@]}" cat "$statedir/korvalis.dup" >/dev/null 2>&1 ||
    fail "$variant: the shipper can read the duplicate cache"
  if [ "$(stat -c %g "$logdir")" = "$log_gid" ]; then
    "${as_shipper[@]}" cat "$logdir/20261231.rad" >/dev/null 2>&1 ||
      fail "$variant: the shipper cannot read a day file: $(ls -ln "$logdir")"
  else
    echo "$variant: the log directory is not of group korvalis-log: the shipper's reading of day files is not checked"
  fi
  rm "$logdir/20261231.rad"
  chmod 0700 "$work"
}

# The commented retention line, once in force, removes what was last changed
# 400 days ago, also when a billing job has read it since.
check_retention() {
  local root=$1 logdir=$1/var/log/korvalis
  sed 's/^#d /d /; /^d .* -$/d' "$2" >"$work/retention.conf"
  touch -d '401 days ago' "$logdir/old.rad" "$logdir/old.rad.gz" "$logdir/old.rad.columns"
  touch -m -d '401 days ago' "$logdir/read.rad"
  touch -a "$logdir/read.rad"
  touch -d '399 days ago' "$logdir/young.rad.gz" "$logdir/young.rad.columns"
  systemd-tmpfiles "--root=$root" --clean "$work/retention.conf" >"$work/tmpfiles.log" 2>&1 ||
    fail "systemd-tmpfiles --clean: $(cat "$work/tmpfiles.log")"
  [ ! -e "$logdir/old.rad" ] && [ ! -e "$logdir/old.rad.gz" ] && [ ! -e "$logdir/read.rad" ] &&
    [ ! -e "$logdir/old.rad.columns" ] && [ -e "$logdir/young.rad.gz" ] &&
    [ -e "$logdir/young.rad.columns" ] || fail "retention left: $(ls "$logdir")"
  rm "$logdir/young.rad.gz" "$logdir/young.rad.columns"
}

# Runs compress-previous-day $1 on a fixture directory $2, with zstd ($3
# zst) or with a PATH without zstd ($3 gz): the earlier days' files are
# compressed and keep mode and times; today's, later ones, an open one and
# other names stay as they are. Side files (NAME.columns) stay uncompressed,
# and that of a compressed day file takes its time, for retention.
check_compression() {
  local script=$1 dir=$2 ext=${3:-}
  if [ -z "$ext" ]; then
    ext=gz
    command -v zstd >/dev/null && ext=zst
  fi
  local path=$PATH
  if [ "$ext" = gz ]; then
    path=$work/bin-without-zstd
    mkdir -p "$path"
    local tool
    for tool in date find gzip touch; do ln -sf "$(command -v "$tool")" "$path/$tool"; done
  fi
  mkdir -p "$dir"
  local y8 y6 o8 t8 f8
  y8=$(date -d yesterday +%Y%m%d) y6=$(date -d yesterday +%y%m%d) o8=$(date -d '3 days ago' +%Y%m%d)
  t8=$(date +%Y%m%d) f8=$(date -d tomorrow +%Y%m%d)
  local compressed=("$y8.rad" "$y8.kep" "$o8.con" "$y6.rad")
  local kept=("$t8.rad" "$f8.rad" "$y8.con" "$y8.rad.bak" notes.txt)
  local name
  for name in "${compressed[@]}" "${kept[@]}"; do
    printf 'record of %s\r\n' "$name" >"$dir/$name"
    chmod 640 "$dir/$name"
    touch -d 'yesterday 12:00' "$dir/$name"
  done
  ln -s notes.txt "$dir/$o8.kep"
  kept+=("$o8.kep")
  # Written when the collector opened each day file, before its last record.
  local sides=("$y8.rad.columns" "$y6.rad.columns" "$y8.con.columns" "$t8.rad.columns")
  for name in "${sides[@]}"; do
    printf '0\tServer_Time\tUser-Name\n' >"$dir/$name"
    touch -d 'yesterday 00:00' "$dir/$name"
  done
  ln -s "$t8.rad.columns" "$dir/$o8.con.columns"

  local status=0
  exec {held_fd}>>"$dir/$y8.con"
  env "PATH=$path" "$script" "$dir" >"$work/compress.out" 2>"$work/compress.err" || status=$?
  exec {held_fd}>&-
  [ "$status" = 0 ] || fail "$ext: compress-previous-day ended with $status: $(cat "$work/compress.err")"
  grep -qF "$dir/$y8.con is still open" "$work/compress.err" ||
    fail "$ext: the open file was not reported: $(cat "$work/compress.err")"

  local decompress=(zstd -q -d -c)
  [ "$ext" = gz ] && decompress=(gzip -d -c)
  for name in "${compressed[@]}"; do
    [ ! -e "$dir/$name" ] || fail "$ext: $name was not compressed: $(ls "$dir")"
    expect_file "$dir/$name.$ext" 640
    [ "$("${decompress[@]}" "$dir/$name.$ext")" = "$(printf 'record of %s\r\n' "$name")" ] ||
      fail "$ext: $name.$ext does not hold the records"
    [ "$(stat -c %Y "$dir/$name.$ext")" = "$(date -d 'yesterday 12:00' +%s)" ] ||
      fail "$ext: $name.$ext lost the time of its last record"
  done
  for name in "${kept[@]}"; do
    [ -e "$dir/$name" ] && [ ! -e "$dir/$name.$ext" ] || fail "$ext: $name was compressed: $(ls "$dir")"
  done
  [ -L "$dir/$o8.kep" ] && [ "$(cat "$dir/notes.txt")" = "$(printf 'record of notes.txt\r\n')" ] ||
    fail "$ext: the symbolic link or its target changed"
  local want
  for name in "${sides[@]}"; do
    [ "$(cat "$dir/$name")" = "$(printf '0\tServer_Time\tUser-Name')" ] && [ ! -e "$dir/$name.$ext" ] ||
      fail "$ext: the side file $name changed: $(ls "$dir")"
    want='yesterday 00:00'
    case "$name" in "$y8.rad.columns" | "$y6.rad.columns") want='yesterday 12:00' ;; esac
    [ "$(stat -c %Y "$dir/$name")" = "$(date -d "$want" +%s)" ] ||
      fail "$ext: the side file $name has the time $(date -d "@$(stat -c %Y "$dir/$name")"), not of $want"
  done
  [ -L "$dir/$o8.con.columns" ] && [ "$(stat -c %Y "$dir/$t8.rad.columns")" = "$(date -d 'yesterday 00:00' +%s)" ] ||
    fail "$ext: a side file's symbolic link was followed"
}

check_compress_script() {
  local script=$src/scripts/compress-previous-day status=0
  if command -v zstd >/dev/null; then
    check_compression "$script" "$work/with-zstd" zst
  else
    echo "zstd not found (package zstd): only gzip is tried"
  fi
  check_compression "$script" "$work/with-gzip" gz
  "$script" >/dev/null 2>&1 || status=$?
  [ "$status" = 2 ] || fail "without a directory compress-previous-day ended with $status"
  status=0
  "$script" "$work/no-such-directory" >/dev/null 2>&1 || status=$?
  [ "$status" = 1 ] || fail "with a missing directory compress-previous-day ended with $status"
}

# korvalis-columns on a configuration that exercises the collector's rules;
# with radclient the collector then writes a record of the same shape.
check_columns() {
  local conf=$work/conf script=$work/korvalis-columns
  mkdir -p "$conf" "$work/log"
  sed "s|@KORVALIS_CONFIG_DIR@|$conf|" "$src/scripts/korvalis-columns.in" >"$script"
  chmod 755 "$script"
  {
    grep -E '^ATTRIB_KEP[[:space:]]+(Server_Time|Event_Id)[[:space:]]' "$src/config/acctdict.dat"
    printf 'ATTRIBUTE\tUser-Name\t1\tstring\r\n'
    printf '# ATTRIBUTE Commented-Out 2 string\n'
    printf 'ATTRIBUTE Bad-Number 4x4 integer\n'
    printf 'ATTRIBUTE NAS-Port 5 integer\n'
    printf 'ATTRIBUTE Acct-Session-Id 0x2c string\n'
    printf 'ATTRIBUTE Bad-Type 6 blob\n'
    printf 'ATTRIBUTE Class 25 octets\n'
  } >"$conf/acctdict.dat"
  printf '%s\n' \
      '# the columns of the record' \
      'Stray-Column' \
      'FILE GENERIC_RADIUS radius' \
      'Server_Time date1' \
      $'User-Name\r' \
      'Unknown-Attribute' \
      'Bad-Number' \
      'Commented-Out' \
      '  # not a comment' \
      '  Acct-Session-Id' \
      'TIME GMT' \
      'NAS-Port' \
      'Bad-Type' \
      'Class' \
      'FILE NO_SUCH_KIND' \
      'User-Name' \
      'FILE KEP_EVENTLOG evt' \
      'Server_Time' \
      'Event_Id' \
      'FILE GENERIC_RADIUS acc' \
      'User-Name' >"$conf/outdef.dat"
  printf '127.0.0.1\tcolumns-secret\n' >"$conf/clients.dat"
  chmod 600 "$conf/clients.dat"

  local radius=$'Server_Time\tUser-Name\tAcct-Session-Id\tNAS-Port\tClass'
  local eventlog=$'Server_Time\tEvent_Id\tMessage'
  local status
  local run
  for run in \
      "0|$radius|acc" \
      "0|$radius|GENERIC_RADIUS" \
      "0|$eventlog|evt" \
      "0|$radius"$'\n'"$eventlog|acc KEP_EVENTLOG" \
      "0|GENERIC_RADIUS"$'\t'"$radius"$'\n'"KEP_EVENTLOG"$'\t'"$eventlog|" \
      "2||rad" \
      "2||NO_SUCH_KIND" \
      "1||KEP_CONNECTIVITY"; do
    local want_status=${run%%|*} rest=${run#*|}
    local want_out=${rest%|*} args=${rest##*|}
    status=0
    # shellcheck disable=SC2086
    env -u KORVALIS_HOME "$script" $args >"$work/columns.out" 2>"$work/columns.err" || status=$?
    [ "$status" = "$want_status" ] && [ "$(cat "$work/columns.out")" = "$want_out" ] ||
      fail "korvalis-columns $args: status $status, '$(cat "$work/columns.out" "$work/columns.err")'"
  done
  status=0
  KORVALIS_HOME=$work/log "$script" acc >/dev/null 2>&1 || status=$?
  [ "$status" = 1 ] || fail "korvalis-columns read another directory than KORVALIS_HOME"
  [ "$("$script" -d "$conf" evt)" = "$eventlog" ] || fail "korvalis-columns -d"

  if ! command -v radclient >/dev/null; then
    echo "radclient not found (package freeradius-utils): the record check is skipped"
    return 0
  fi
  start_collector "$program" "$conf" "$work/log"
  send_record columns-secret 'User-Name = "columns-check"' 'Acct-Session-Id = "col-1"' 'NAS-Port = 7' \
      'Class = 0x00ff'
  stop_collector
  local expected=('User-Name=columns-check' 'Acct-Session-Id=col-1' 'NAS-Port=7' 'Class=0x00ff')
  check_record_columns "$("$script" acc)" columns-check "$work"/log/[0-9]*.acc
}

check_manpage() {
  command -v man >/dev/null || { echo "man not found (package man-db)"; exit 77; }
  local page
  for page in korvalis.8 korvalis-columns.1 korvalis-ship.1; do
    MANWIDTH=80 man --warnings -l "$src/docs/$page" >"$work/$page.txt" 2>"$work/warnings" ||
      fail "man -l $page failed: $(cat "$work/warnings")"
    [ ! -s "$work/warnings" ] || fail "man --warnings $page: $(cat "$work/warnings")"
  done
  # Every option of the usage text has an entry of its own in OPTIONS.
  local option pair
  for pair in "$program korvalis.8" "$ship_program korvalis-ship.1"; do
    [ -n "${pair% *}" ] || continue
    for option in $("${pair% *}" --help | grep -o '^ *-[-a-zA-Z]*' | tr -d ' '); do
      grep -qE "^ {7}${option}[A-Z]*([ =]|$)" "$work/${pair#* }.txt" ||
        fail "the manual page ${pair#* } does not describe $option"
    done
  done
}

case "$case_name" in
  tree) check_tree ;;
  package) check_package ;;
  manpage) check_manpage ;;
  compress) check_compress_script ;;
  columns) check_columns ;;
  *) fail "unknown case $case_name" ;;
esac
echo "ok: $case_name"

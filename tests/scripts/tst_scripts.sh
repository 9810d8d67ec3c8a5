#!/usr/bin/env bash
# The set-up functions of scripts/deps.sh and scripts/pg-server.sh, each in a
# shell of its own under the options the scripts run with.
#   tst_scripts.sh <checkout> <build folder>
set -uo pipefail
top=$1
build=$2
passed=0
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

check() { # name, expected exit code, expected text in the output, script
    local out status
    out=$(bash -c "set -euo pipefail; . '$top/scripts/deps.sh'; . '$top/scripts/pg-server.sh'; $4" 2>&1)
    status=$?
    if [ "$status" -eq "$2" ] && [[ $out == *"$3"* ]]; then
        echo "PASS   : $1"
        passed=$((passed + 1))
    else
        echo "FAIL!  : $1 (exit code $status, expected $2; output:)"
        echo "$out" | sed 's/^/    /'
        failed=$((failed + 1))
    fi
}

# Without the server programs the tests on a server go on without them, and
# the run says so.
mkdir -p "$work/no-server"
check "no server: skipped with a word" 0 "the tests on a server library are skipped" \
    "LESARIE_PG_LIB='$work/no-server' lesarie_pg_start; echo \"bindir=[\$(lesarie_pg_bindir)]\""
check "no server: nothing exported" 0 "PGHOST=[]" \
    "unset PGHOST; LESARIE_PG_LIB='$work/no-server' lesarie_pg_start; echo \"PGHOST=[\${PGHOST:-}]\""
# The newest of several versions.
for v in 9.6 15 17; do
    mkdir -p "$work/versions/$v/bin"
    printf '#!/bin/sh\n' >"$work/versions/$v/bin/initdb"
    chmod 755 "$work/versions/$v/bin/initdb"
done
check "the newest server version" 0 "[$work/versions/17/bin]" \
    "LESARIE_PG_LIB='$work/versions' echo \"[\$(LESARIE_PG_LIB='$work/versions' lesarie_pg_bindir)]\""

# The message for a user without root names su (minimal Debian has no sudo)
# and the optional and server packages too.
check "packages missing: su and every package named" 1 "su -c 'apt-get install --no-install-recommends no-such-package-lesarie'" \
    "LESARIE_PACKAGES=no-such-package-lesarie; LESARIE_OPTIONAL=no-such-optional-lesarie; LESARIE_PG_LIB='$work/no-server'; id() { [ \"\$1\" = -u ] && echo 1000 || command id \"\$@\"; }; lesarie_ensure_packages"
check "packages missing: optional and server packages named" 1 "no-such-optional-lesarie postgresql postgresql-client" \
    "LESARIE_PACKAGES=no-such-package-lesarie; LESARIE_OPTIONAL=no-such-optional-lesarie; LESARIE_PG_LIB='$work/no-server'; id() { [ \"\$1\" = -u ] && echo 1000 || command id \"\$@\"; }; lesarie_ensure_packages"

if [ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null; then
    # Called through sudo by a user for that user's checkout, a script goes
    # on as that user after the installation.
    mkdir -p "$work/theirs"
    printf 'id -u\n' >"$work/theirs/probe"
    chown -R nobody "$work/theirs"
    check "sudo: goes on as the calling user" 0 "$(id -u nobody)" \
        "SUDO_USER=nobody; lesarie_as_calling_user '$work/theirs' '$work/theirs/probe'"
    check "sudo by root: stays root" 0 "after" \
        "SUDO_USER=root; lesarie_as_calling_user '$work/theirs' '$work/theirs/probe'; echo after"
    # A build folder that an earlier run as root left is named, with what to do.
    # (The user reads a copy of the functions: the checkout may be closed to it.)
    mkdir -p "$work/theirs/build"
    chown root "$work/theirs/build"
    install -m 644 "$top/scripts/deps.sh" "$work/deps.sh"
    check "a build folder of root: named" 1 "belongs to root" \
        "runuser -u nobody -- bash -c \". '$work/deps.sh'; lesarie_build '$work/theirs'\""
else
    echo "SKIP   : sudo cases (need root and runuser)"
fi

# The README's recipe for a generated library works in a fresh account: no
# ~/.config, no /tmp/demo yet (both moved into this test's folder).
if [ -x "$build/bench/lesarie-generate" ]; then
    recipe=$(awk '/^To try the program on a generated library:/ { f = 1; next }
                  f && /^```$/ { if (b) exit; b = 1; next }
                  b { print }' "$top/README.md" | grep -v '^APPDATA=' |
        sed "s#/tmp/demo#$work/demo#g; s#build/#$build/#g")
    mkdir -p "$work/fresh-home"
    check "README: the demo recipe in a fresh account" 0 "" \
        "export HOME='$work/fresh-home'; unset XDG_CONFIG_HOME APPDATA; $recipe
         test -s '$work/demo/Lesarie_DB.mdb'; grep -qx 'Pfad=$work/demo/' '$work/demo/DieLesarie/Lesarie.ini'"
    [[ $recipe == *lesarie-generate* ]] || { echo "FAIL!  : README: no demo recipe found"; failed=$((failed + 1)); }
fi

echo "Totals: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

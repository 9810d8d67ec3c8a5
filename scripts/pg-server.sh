# Sourced by the test scripts: a throw-away PostgreSQL server for the tests
# that run on a server library. Its data folder lies in a temporary folder;
# it listens only on 127.0.0.1, at a free port, and runs as an unprivileged
# user (as root: the "postgres" user of the Debian package, else "nobody"),
# since the server refuses to run as root. Its one user "lesarie" logs in with
# a password of this run, which libpq reads from a password file (PGPASSFILE),
# as a library's desks do.
#
#   lesarie_pg_start   starts it and exports PGHOST, PGPORT, PGUSER and
#                      PGPASSFILE; without the server programs it says so
#                      and exports nothing (the tests on it are skipped)
#   lesarie_pg_stop    stops it and removes its folder

LESARIE_PG_DIR=""
LESARIE_PG_RUN=""

# lesarie_pg_bindir (scripts/deps.sh) finds the newest installed server.
declare -F lesarie_pg_bindir >/dev/null || . "$(dirname "${BASH_SOURCE[0]}")/deps.sh"

lesarie_pg_start() {
    local bindir
    bindir=$(lesarie_pg_bindir)
    if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
        echo "No PostgreSQL server programs: the tests on a server library are skipped" >&2
        echo "(as root, scripts/test installs them: $LESARIE_SERVER_PACKAGES)." >&2
        return 0
    fi
    LESARIE_PG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/lesarie-pg.XXXXXX")
    LESARIE_PG_RUN=""
    if [ "$(id -u)" -eq 0 ]; then
        local owner=postgres
        id "$owner" >/dev/null 2>&1 || owner=nobody
        chown "$owner" "$LESARIE_PG_DIR"
        LESARIE_PG_RUN="runuser -u $owner --"
    fi
    local password
    password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
    # The password reaches initdb through a file only the server's user reads.
    $LESARIE_PG_RUN sh -c "umask 077; cat > '$LESARIE_PG_DIR/pw'" <<<"$password"
    if ! $LESARIE_PG_RUN "$bindir/initdb" -D "$LESARIE_PG_DIR/data" -U lesarie \
            --pwfile="$LESARIE_PG_DIR/pw" --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
            >"$LESARIE_PG_DIR/initdb.log" 2>&1; then
        cat "$LESARIE_PG_DIR/initdb.log" >&2
        echo "The test server could not be set up." >&2
        return 1
    fi
    $LESARIE_PG_RUN rm -f "$LESARIE_PG_DIR/pw"
    local port started=0
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        port=$((20000 + RANDOM % 20000))
        if $LESARIE_PG_RUN "$bindir/pg_ctl" -D "$LESARIE_PG_DIR/data" -l "$LESARIE_PG_DIR/server.log" \
                -w -t 60 -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories=$LESARIE_PG_DIR -c max_connections=300 -c fsync=off -c synchronous_commit=off" \
                start >/dev/null 2>&1; then
            started=1
            break
        fi
    done
    if [ "$started" -ne 1 ]; then
        cat "$LESARIE_PG_DIR/server.log" >&2 2>/dev/null
        echo "The test server did not start." >&2
        return 1
    fi
    (umask 077; printf '127.0.0.1:%s:*:lesarie:%s\n' "$port" "$password" >"$LESARIE_PG_DIR/pgpass")
    export PGHOST=127.0.0.1 PGPORT=$port PGUSER=lesarie PGPASSFILE="$LESARIE_PG_DIR/pgpass"
    echo "PostgreSQL test server on 127.0.0.1:$port ($("$bindir/postgres" --version))"
}

lesarie_pg_stop() {
    [ -n "$LESARIE_PG_DIR" ] || return 0
    local bindir
    bindir=$(lesarie_pg_bindir)
    $LESARIE_PG_RUN "$bindir/pg_ctl" -D "$LESARIE_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$LESARIE_PG_DIR"
    LESARIE_PG_DIR=""
    unset PGHOST PGPORT PGUSER PGPASSFILE
}

#!/bin/sh
# Runs one test executable with its libraries on the PostgreSQL server of
# this test run (scripts/pg-server.sh exports where it listens). Without
# one, the run is skipped (exit code 77).
if [ -z "${PGHOST:-}" ] || [ -z "${PGPORT:-}" ]; then
    echo "No PostgreSQL server for the tests (PGHOST/PGPORT unset): skipped."
    exit 77
fi
exec "$@"

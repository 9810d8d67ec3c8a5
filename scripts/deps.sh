# Sourced by the run and test scripts: makes sure the build tools and the Qt 6
# development packages are on this Debian machine (Debian 12 "bookworm" or
# Debian 13 "trixie"; every name below is one both releases have). As root the
# missing ones are installed; otherwise the script names them and stops.

LESARIE_PACKAGES="g++ cmake ninja-build qt6-base-dev libqt6sql6-sqlite libsqlite3-dev qt6-translations-l10n"
# A library on a PostgreSQL server: Qt's driver and libpq's headers.
LESARIE_PACKAGES="$LESARIE_PACKAGES libqt6sql6-psql libpq-dev"
# Barcodes of the labels and reader cards.
LESARIE_PACKAGES="$LESARIE_PACKAGES libzint-dev"
# The reminders by e-mail: libcurl's SMTP client.
LESARIE_PACKAGES="$LESARIE_PACKAGES libcurl4-openssl-dev"
# The takeover of the Windows program's library file (a Jet 4 database): libmdb
# of mdbtools, and pkg-config, which finds it.
LESARIE_PACKAGES="$LESARIE_PACKAGES mdbtools-dev pkg-config"
# The Debian package (cpack with dpkg-shlibdeps and file) and the checks of its
# desktop entry and AppStream data.
LESARIE_PACKAGES="$LESARIE_PACKAGES dpkg-dev file desktop-file-utils appstream"
# Optional: fast rebuilds, a virtual display for the program without a desktop,
# and pdftotext/pdfinfo, with which the tests read printed reports back (the
# print tests are skipped without them).
LESARIE_OPTIONAL="ccache xvfb xauth poppler-utils"
# zbarimg, with which the label tests read the printed barcodes back.
LESARIE_OPTIONAL="$LESARIE_OPTIONAL zbar-tools"
# The throw-away PostgreSQL server of the tests (scripts/pg-server.sh) and its
# client psql, in the release's own version; without it the tests on a server
# library are skipped.
LESARIE_SERVER_PACKAGES="postgresql postgresql-client"
# The fuzz targets of the readers (fuzz/run.sh, run by CI): clang, the
# libFuzzer and sanitizer runtimes, which clang only recommends, and (in llvm)
# llvm-symbolizer, which puts the stack of a crash into its report.
LESARIE_FUZZ_PACKAGES="clang libclang-rt-dev llvm"

lesarie_missing_packages() {
    local missing=""
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $p"
        fi
    done
    echo "$missing"
}

# What a user without root is told: the command for root (minimal Debian has
# no sudo, so su is named first).
lesarie_tell_install() {
    echo "  su -c 'apt-get install --no-install-recommends$1'    (or: sudo apt-get install ...)"
}

# Installs the given packages as root, without a word from apt but its errors.
lesarie_apt_install() {
    echo "Installing:$*"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# Without arguments: the build's packages and the optional ones; with
# arguments: those packages (all of them required).
lesarie_ensure_packages() {
    local missing
    if [ $# -gt 0 ]; then
        missing=$(lesarie_missing_packages "$@")
        [ -z "$missing" ] && return 0
        if [ "$(id -u)" -ne 0 ]; then
            echo "These packages are missing; install them as root and run this again:" >&2
            lesarie_tell_install "$missing" >&2
            exit 1
        fi
        # shellcheck disable=SC2086
        lesarie_apt_install $missing
        return 0
    fi
    missing=$(lesarie_missing_packages $LESARIE_PACKAGES $LESARIE_OPTIONAL)
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        # shellcheck disable=SC2086
        lesarie_apt_install $missing
    else
        local required optional server=""
        required=$(lesarie_missing_packages $LESARIE_PACKAGES)
        optional=$(lesarie_missing_packages $LESARIE_OPTIONAL)
        lesarie_pg_server_present || server=" $LESARIE_SERVER_PACKAGES"
        if [ -n "$required" ]; then
            echo "These packages are missing; install them as root and run this again:" >&2
            lesarie_tell_install "$required" >&2
            if [ -n "$optional$server" ]; then
                echo "Optional (faster rebuilds, a virtual display, the print tests, the tests on" >&2
                echo "a PostgreSQL server):$optional$server" >&2
            fi
            exit 1
        fi
        echo "Optional packages not installed:$optional" >&2
    fi
}

# Whether the programs of a PostgreSQL server (any version) are installed.
# (LESARIE_PG_LIB: where the versions' folders lie, for the scripts' own test.)
lesarie_pg_server_present() {
    local d
    for d in "${LESARIE_PG_LIB:-/usr/lib/postgresql}"/*/bin; do
        [ -x "$d/initdb" ] && return 0
    done
    return 1
}

# As root: the server for the tests, unless one is installed already. The
# Debian package makes and starts a cluster "main" of its own at installation;
# the tests need none (they start their own server), so the installation skips
# it, and the setting that says so is removed again right afterwards.
lesarie_ensure_server() {
    [ "$(id -u)" -eq 0 ] || return 0
    # The setting is this file of ours alone (also one that older versions of
    # these scripts left behind).
    local conf=/etc/postgresql-common/createcluster.d/lesarie-tests.conf
    rm -f "$conf"
    lesarie_pg_server_present && return 0
    local made_dir=""
    [ -d "${conf%/*}" ] || made_dir=${conf%/*}
    mkdir -p "${conf%/*}"
    echo "create_main_cluster = false" >"$conf"
    local status=0
    # shellcheck disable=SC2086
    lesarie_apt_install $LESARIE_SERVER_PACKAGES || status=$?
    rm -f "$conf"
    [ -z "$made_dir" ] || rmdir "$made_dir" 2>/dev/null || true
    [ "$status" -eq 0 ] || return "$status"
    local v
    v=$(lesarie_pg_bindir)
    v=${v%/bin}
    v=${v##*/}
    echo "PostgreSQL $v is installed for the tests without a cluster of its own; for a library"
    echo "server on this machine make one with: pg_createcluster $v main --start"
}

# The bin folder of the newest installed PostgreSQL server, or nothing.
lesarie_pg_bindir() {
    local d best=""
    for d in "${LESARIE_PG_LIB:-/usr/lib/postgresql}"/*/bin; do
        [ -x "$d/initdb" ] || continue
        if [ -z "$best" ] || [ "$(printf '%s\n%s\n' "$best" "$d" | sort -V | tail -1)" = "$d" ]; then
            best=$d
        fi
    done
    echo "$best"
}

# Run with sudo, a script installs as root and then goes on as the user who
# called it, so the build and the test files belong to that user:
#   lesarie_as_calling_user "$top" "$0" "$@"   (after the installation)
lesarie_as_calling_user() {
    local top="$1"
    shift
    [ "$(id -u)" -eq 0 ] || return 0
    [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] || return 0
    id -u "$SUDO_USER" >/dev/null 2>&1 || return 0
    # Only a checkout of that user; root's own checkout is built by root.
    [ "$(stat -c %U "$top")" = "$SUDO_USER" ] || return 0
    echo "Packages are in place; building as $SUDO_USER, who called sudo."
    exec runuser -u "$SUDO_USER" -- bash "$@"
}

lesarie_build() {
    local top="$1"
    # A build folder of another user (from an earlier run with sudo) cannot be
    # written; CMake would only fail on it.
    if [ -e "$top/build" ] && [ ! -O "$top/build" ] && [ "$(id -u)" -ne 0 ]; then
        echo "$top/build belongs to $(stat -c %U "$top/build") (an earlier run as root, e.g. with sudo)." >&2
        echo "Remove it as root and run this again:" >&2
        echo "  su -c 'rm -rf $top/build'    (or: sudo rm -rf $top/build)" >&2
        exit 1
    fi
    cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$top/build" -j "$(nproc)"
}

# Sourced by the run and test scripts: makes sure the build tools and the Qt 6
# development packages are on this Debian machine. As root the missing ones
# are installed; otherwise the script names them and stops.

LESARIE_PACKAGES="g++ cmake ninja-build qt6-base-dev libqt6sql6-sqlite libsqlite3-dev qt6-translations-l10n"
# A library on a PostgreSQL server: Qt's driver and libpq's headers.
LESARIE_PACKAGES="$LESARIE_PACKAGES libqt6sql6-psql libpq-dev"
# Barcodes of the labels and reader cards.
LESARIE_PACKAGES="$LESARIE_PACKAGES libzint-dev"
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
# client psql; without it the tests on a server library are skipped.
LESARIE_SERVER_PACKAGES="postgresql-15 postgresql-client-15"
# The fuzz targets of the readers (fuzz/run.sh, run by CI): clang and the
# libFuzzer and sanitizer runtimes, which clang only recommends.
LESARIE_FUZZ_PACKAGES="clang libclang-rt-14-dev"

lesarie_missing_packages() {
    local missing=""
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $p"
        fi
    done
    echo "$missing"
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
            echo "  sudo apt-get install --no-install-recommends$missing" >&2
            exit 1
        fi
        echo "Installing:$missing"
        lesarie_no_main_cluster
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends $missing >/dev/null
        return 0
    fi
    missing=$(lesarie_missing_packages $LESARIE_PACKAGES $LESARIE_OPTIONAL)
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends $missing >/dev/null
    else
        local required
        required=$(lesarie_missing_packages $LESARIE_PACKAGES)
        if [ -n "$required" ]; then
            echo "These packages are missing; install them as root and run this again:" >&2
            echo "  sudo apt-get install --no-install-recommends$required" >&2
            exit 1
        fi
        echo "Optional packages not installed:$missing" >&2
    fi
}

# The Debian server package makes and starts a cluster "main" of its own at
# installation; the tests need none (they start their own server).
lesarie_no_main_cluster() {
    if [ "$(id -u)" -eq 0 ] && [ ! -e /etc/postgresql-common/createcluster.conf ]; then
        mkdir -p /etc/postgresql-common/createcluster.d
        echo "create_main_cluster = false" >/etc/postgresql-common/createcluster.d/lesarie-tests.conf
    fi
}

lesarie_build() {
    local top="$1"
    cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$top/build" -j "$(nproc)"
}

# Shared by ./run, ./test, ./benchmark, ./package and bench/e2e: install what is missing, then
# build.
# Sourced, not run; expects VESK_ROOT to be set.

# libqcustomplot-dev brings the chart library's Qt 6 build, libqcustomplot2.1-qt6, with it.
# libxcb1-dev: the program asks libxcb, as Qt's own xcb platform does, whether a named X display
# opens before Qt would end the process on one that does not.
# lld: every tree links with it.
VESK_PACKAGES=(g++ cmake ninja-build lld qt6-base-dev libqcustomplot-dev libxcb1-dev libgtest-dev
    libgmock-dev libbenchmark-dev help2man libhdf5-dev libtomlplusplus-dev libfftw3-dev
    libmosquitto-dev libseccomp-dev libmuparser-dev)
# Only for the main stage of ./test: the netCDF tools that open recordings in an end-to-end test
# (ncdump, xarray with its two netCDF engines and dask for open_mfdataset, Octave's netcdf
# package), the MQTT broker the publishing tests start, and InfluxDB 1.x, the store at the end
# of the dashboard's road.
VESK_TEST_PACKAGES=(netcdf-bin python3-xarray python3-netcdf4 python3-h5netcdf python3-h5py
    python3-dask octave-netcdf mosquitto influxdb)
# Only for bench/e2e, which runs the live view on a virtual X server and starts a broker of its
# own for the publishing part, and mosquitto_pub to send junk commands.
VESK_E2E_PACKAGES=(xvfb xauth mosquitto mosquitto-clients)
# For ./package and the package stage of ./test: the Debian package and its checks.
VESK_PACKAGING_PACKAGES=(dpkg-dev file desktop-file-utils lintian)
# Only for bench/convert, which times pandas.read_csv beside vesk-convert and reads the tables
# back with it.
VESK_CONVERT_BENCH_PACKAGES=(python3-pandas)
# Only for the sanitizer and fuzz stages of ./test: clang and its runtime libraries (libFuzzer
# and the sanitizers), which libclang-rt-dev brings in the version of the default clang.
VESK_CLANG_PACKAGES=(clang libclang-rt-dev cmake ninja-build lld)

vesk_missing_packages() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || echo "$pkg"
    done
}

# Asks apt only when something is missing, so a second call costs nothing.
vesk_ensure_packages() {
    local missing
    missing=$(vesk_missing_packages "$@")
    [ -z "$missing" ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: $missing" >&2
    "${sudo[@]}" apt-get update -qq >&2 || return 1
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends $missing >&2
}

# vesk_configure DIR [cmake options...]: configure once; later builds reconfigure by themselves.
vesk_configure() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$VESK_ROOT" -B "$dir" -G Ninja "$@" >&2 || return 1
    fi
}

# vesk_build DIR [cmake options...]: configure once, then build incrementally.
vesk_build() {
    vesk_configure "$@" || return 1
    cmake --build "$1" >&2
}

# vesk_package DIR OUT: the Debian package of the built tree DIR, written into OUT.
vesk_package() {
    mkdir -p "$2" &&
        (cd "$1" && cpack -G DEB -B "$2/cpack") >&2 &&
        mv "$2"/cpack/vesk_*.deb "$2"/ &&
        rm -rf "$2/cpack"
}


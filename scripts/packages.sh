# The Debian and npm packages that each job needs, and their installation. Sourced by ./dev.

BUILD_PACKAGES=(cmake ninja-build ccache mold pkg-config g++ libboost1.81-dev nlohmann-json3-dev)
# jackd2 conflicts with the other JACK, which librtmidi-dev pulls in unless its own is named first.
LINUX_PACKAGES=(libgtest-dev libpulse-dev libjack-jackd2-dev librtmidi-dev libcurl4-openssl-dev
    libavformat-dev libavcodec-dev libavutil-dev)
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix googletest nsis)
SOUND_PACKAGES=(pulseaudio pulseaudio-utils)
# The tests make Vorbis files with both encoders and decode the sound theme that desktops ship.
TEST_PACKAGES=("${SOUND_PACKAGES[@]}" jackd2 ffmpeg vorbis-tools sound-theme-freedesktop chromium)
WINE_PACKAGES=(wine wine64 xvfb xdotool locales)
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev)
BENCH_PACKAGES=(csound ffmpeg "${SOUND_PACKAGES[@]}")
FORMAT_PACKAGES=(clang-format-14)
LINT_PACKAGES=(clang-tidy-16)

need_packages() {
    local package missing=()
    for package in "$@"; do
        if [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) != installed ]]; then
            missing+=("$package")
        fi
    done
    ((${#missing[@]})) || return 0

    say "installing Debian packages: ${missing[*]}"
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -qq -o DPkg::Lock::Timeout=600)
    ((EUID == 0)) || apt=(sudo "${apt[@]}")
    "${apt[@]}" update
    "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null
}

need_node_packages() {
    command -v npm >/dev/null || need_packages nodejs npm
    if [[ ! node_modules/.package-lock.json -nt package-lock.json ]]; then
        say "installing npm packages"
        npm ci --no-audit --no-fund --loglevel=error
    fi
}

# Shared by scripts/run and scripts/test: Debian packages, configure and build.
# shellcheck shell=bash

QUILLOTRON_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

QUILLOTRON_PACKAGES=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source patch libasound2-dev libjack-jackd2-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxcomposite-dev libxext-dev libfreetype-dev libpng-dev libjpeg-dev libcairo2-dev
    googletest libgtest-dev libbenchmark-dev
    jackd2 pipewire pipewire-bin pipewire-jack pipewire-alsa wireplumber dbus-daemon
    xvfb xauth x11-utils xdotool imagemagick libxml2-utils openbox socat stress-ng xsettingsd jq
    desktop-file-utils appstream
    liblo-dev python3-liblo
    clang libclang-rt-14-dev
)

quillotron_install_packages() {
    local missing=()
    local pkg
    for pkg in "${QUILLOTRON_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Run as root:" >&2
        echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi

    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Lets ccache reuse JUCE's objects across clones and build folders of the project.
export CCACHE_BASEDIR="$QUILLOTRON_ROOT"
export CCACHE_NOHASHDIR=true

# quillotron_build <build-dir> [extra cmake args...] -- builds everything into the folder.
quillotron_build() {
    local dir="$1"; shift
    cmake -S "$QUILLOTRON_ROOT" -B "$QUILLOTRON_ROOT/$dir" -G Ninja "$@" >/dev/null
    ninja -C "$QUILLOTRON_ROOT/$dir" -j"$(nproc)"
}

# The one sanitizer build that the tests and the fuzzers share, so that JUCE is compiled once for
# both: clang, debug (JUCE's assertions on) but at -O1, which the sanitizers are made for and which
# the fuzzers need for speed, AddressSanitizer and UndefinedBehaviorSanitizer, and libFuzzer's
# coverage instrumentation everywhere, JUCE too.
QUILLOTRON_ASAN_BUILD=build-asan
quillotron_configure_asan() {
    cmake -S "$QUILLOTRON_ROOT" -B "$QUILLOTRON_ROOT/$QUILLOTRON_ASAN_BUILD" -G Ninja \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
        -DQUILLOTRON_SANITIZE=fuzzer-no-link,address,undefined -DQUILLOTRON_FUZZ=ON >/dev/null
}

# Leak checking is off: X11, fontconfig, JACK and JUCE's singletons keep allocations for the life
# of the process, which it would report at every exit. Heap overflows and use-after-free are still
# reported.
export QUILLOTRON_ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export QUILLOTRON_UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

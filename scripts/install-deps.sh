#!/usr/bin/env bash
# Installs everything the suite needs to build and test on Debian 12.
# Runs as root, or through sudo when it is available.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
        echo "install-deps: run as root or install sudo" >&2; exit 1
    fi
fi

PACKAGES=(
    build-essential cmake pkg-config ninja-build patch
    juce-modules-source lv2-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
    libxrandr-dev libxrender-dev libgl-dev
    libboost-math-dev libmysofa-dev libhidapi-dev libqhull-dev libfftw3-dev zlib1g-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev libnetcdf-dev
    xvfb xauth liblo-tools fonts-liberation fonts-dejavu-core python3
    qemu-user
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# One step from a fresh Debian 12 machine to installed plug-ins: installs the packages
# (through sudo when not root), builds everything in Release, then installs
#   VST3 bundles  -> ~/.vst3
#   LV2 bundles   -> ~/.lv2
#   Standalones   -> ~/.local/bin
# Safe to run again: it rebuilds what changed and replaces the installed copies.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh

BUILD_DIR=${QOR_BUILD_DIR:-build}
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.local/bin"

shopt -s nullglob
for artefacts in "$BUILD_DIR"/*_artefacts/Release; do
    for bundle in "$artefacts"/VST3/*.vst3; do
        rm -rf "$HOME/.vst3/$(basename "$bundle")"
        cp -r "$bundle" "$HOME/.vst3/"
        echo "installed $HOME/.vst3/$(basename "$bundle")"
    done
    for bundle in "$artefacts"/LV2/*.lv2; do
        rm -rf "$HOME/.lv2/$(basename "$bundle")"
        cp -r "$bundle" "$HOME/.lv2/"
        echo "installed $HOME/.lv2/$(basename "$bundle")"
    done
    for app in "$artefacts"/Standalone/*; do
        [ -f "$app" ] && [ -x "$app" ] || continue
        install -m 755 "$app" "$HOME/.local/bin/"
        echo "installed $HOME/.local/bin/$(basename "$app")"
    done
done

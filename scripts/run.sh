#!/usr/bin/env bash
# Installs what is needed, builds, and starts Zenvaro on its embedded default (a private demo root).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
echo "Zenvaro is built. The driver's daemon (Zenvar) does not exist yet, so there is nothing to start." >&2
exit 1

#!/usr/bin/env bash
# The serving station's soak run (loopback only, a few minutes at most): builds the tool and
# the recording host in Release and runs bench/soak/soak.py. Arguments go to soak.py
# (--readers, --cycles, --events, --record-seconds, --keep).
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
zv_install_missing
zv_configure "$ZV_ROOT/build-bench" -DCMAKE_BUILD_TYPE=Release -DZVREPORT_TESTS=OFF
cmake --build "$ZV_ROOT/build-bench" -j "$(nproc)" --target zvreport_tool soak_host
exec python3 "$ZV_ROOT/bench/soak/soak.py" --tool "$ZV_ROOT/build-bench/tools/zvreport/zvreport" \
  --host "$ZV_ROOT/build-bench/bench/soak_host" "$@"

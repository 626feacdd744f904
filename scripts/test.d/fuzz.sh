#!/usr/bin/env bash
# Runs every fuzz target for a minute (four minutes in all).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/fuzz "${FUZZ_SECONDS:-60}"

#!/usr/bin/env bash
# Interoperability with other .dbf programs, both directions: tables written or
# sorted here read back value for value by python3-dbfread, python3-dbf,
# shapelib's dbfdump, GDAL's ogrinfo and LibreOffice Calc; tables written by
# shapelib's dbfcreate/dbfadd, python3-dbf, GDAL's ogr2ogr and LibreOffice
# Calc opened, sorted and read here (the system's python3, where the Debian
# packages put their modules). Every peer must be present (they come
# from scripts/install-deps.sh): a missing one fails here instead of skipping.
# The second pass (tests/interop/defaults.py) does the same as a new user
# would: lower-case file names, Hungarian text in character and memo fields,
# no reader options and every peer's default settings, and the date of the
# last update as the peers read it (shapelib's through a small C program the
# pass builds against libshp with cc); each failing check names the fault it
# shows.
#   check-interop.sh <build dir>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" -j"$(nproc)" --target tabulo tabulo_table_tool
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
started=$(date +%s)
mkdir "$scratch/peers" "$scratch/writers" "$scratch/defaults" "$scratch/dialects"
/usr/bin/python3 tests/interop/peers.py "$build/tabulo" "$scratch/peers"
/usr/bin/python3 tests/interop/writers.py "$build/tabulo_table_tool" "$scratch/writers" "$build/tabulo"
/usr/bin/python3 tests/interop/defaults.py "$build/tabulo_table_tool" "$scratch/defaults" "$build/tabulo"
/usr/bin/python3 tests/interop/dialects.py "$build/tabulo_table_tool" "$scratch/dialects" "$build/tabulo"
echo "interop: all peers agree ($(( $(date +%s) - started )) s)"

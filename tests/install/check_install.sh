#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then builds and runs a tiny host against it
# twice: found with pkg-config, and found with CMake's find_package(Pulsor).
set -euo pipefail
build=$1 host=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" > /dev/null
libdir=$(dirname "$(find "$prefix" -name 'libpulsor.so' | head -n 1)")
test -f "$prefix/include/pulsor/pulsor.h"
readelf -d "$libdir/libpulsor.so" | grep -q 'SONAME.*libpulsor\.so\.[0-9]'

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Wextra -Werror "$host/main.cpp" -o "$work/host-pkgconfig" $(pkg-config --cflags --libs pulsor)
LD_LIBRARY_PATH="$libdir" "$work/host-pkgconfig"

cmake -S "$host" -B "$work/host-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" > /dev/null
cmake --build "$work/host-build" > /dev/null
LD_LIBRARY_PATH="$libdir" "$work/host-build/host"
echo "installed library: pkg-config and find_package hosts ran"

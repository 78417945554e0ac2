#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then builds and runs tiny hosts against it,
# found with pkg-config and with CMake's find_package(Pulsor): one of the library
# (pulsor/pulsor.h), one of the engine (pulsor/engine.h, shared and C++) and one of its C
# interface (pulsor/engine_c.h: shared through pkg-config, static through CMake).
set -euo pipefail
build=$1 host=$2 cxx=$3 engine_host=$4 cc=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" > /dev/null
libdir=$(dirname "$(find "$prefix" -name 'libpulsor.so' | head -n 1)")
for header in pulsor.h engine.h engine_c.h engine_export.h result_json.h text.h; do test -f "$prefix/include/pulsor/$header"; done
readelf -d "$libdir/libpulsor.so" | grep -q 'SONAME.*libpulsor\.so\.[0-9]'
readelf -d "$libdir/libpulsor-engine.so" | grep -q 'SONAME.*libpulsor-engine\.so\.1'
test -f "$libdir/libpulsor-engine.a"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Wextra -Werror "$host/main.cpp" -o "$work/host-pkgconfig" $(pkg-config --cflags --libs pulsor)
LD_LIBRARY_PATH="$libdir" "$work/host-pkgconfig"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Wextra -Werror "$engine_host/main.cpp" -o "$work/engine-pkgconfig" \
  $(pkg-config --cflags --libs pulsor-engine)
LD_LIBRARY_PATH="$libdir" "$work/engine-pkgconfig"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror "$engine_host/main.c" -o "$work/c-pkgconfig" \
  $(pkg-config --cflags --libs pulsor-engine)
LD_LIBRARY_PATH="$libdir" "$work/c-pkgconfig"

cmake -S "$host" -B "$work/host-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" > /dev/null
cmake --build "$work/host-build" > /dev/null
LD_LIBRARY_PATH="$libdir" "$work/host-build/host"
cmake -S "$engine_host" -B "$work/engine-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_COMPILER="$cc" > /dev/null
cmake --build "$work/engine-build" > /dev/null
LD_LIBRARY_PATH="$libdir" "$work/engine-build/engine_host"
"$work/engine-build/c_host_static"  # needs no library path: the engine is inside
echo "installed library and engine: pkg-config and find_package hosts ran"

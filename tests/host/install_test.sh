#!/usr/bin/env bash
# cmake --install into a staging directory, then programs built against the
# staged package: with pkg-config and with find_package.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
stage=$(mktemp -d /tmp/drvfb-install.XXXXXX)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage/root" cmake --install "$build" > "$stage/install.log"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
root="$stage/root$prefix"
serverbin=$(sed -n 's/^DRV_CUPS_SERVERBIN:PATH=//p' "$build/CMakeCache.txt")
datadir=$(sed -n 's/^DRV_CUPS_DATADIR:PATH=//p' "$build/CMakeCache.txt")
case $serverbin in /*) ;; *) serverbin=$prefix/$serverbin ;; esac
case $datadir in /*) ;; *) datadir=$prefix/$datadir ;; esac
for f in "$root/bin/drvfb" "$root/include/drvfb/drvfb.h" "$root/include/drvfb/host.h" \
         "$root/$libdir/pkgconfig/drvfb.pc" "$root/$libdir/cmake/drvfb/drvfbConfig.cmake" \
         "$stage/root$serverbin/filter/rastertodrvfb" "$stage/root$datadir/model/drvfb/drvfb.ppd" \
         "$root/share/man/man1/drvfb.1" "$root/share/man/man8/rastertodrvfb.8"; do
  [ -e "$f" ] || { echo "missing: $f"; exit 1; }
done
lib=$(ls "$root/$libdir"/libdrvfb.so.*.* | head -1)
soname=$(objdump -p "$lib" | sed -n 's/ *SONAME *//p')
[ "$soname" = libdrvfb.so.0 ] || { echo "SONAME is '$soname'"; exit 1; }
[ -L "$root/$libdir/libdrvfb.so.0" ] && [ -L "$root/$libdir/libdrvfb.so" ] || { echo "library links missing"; exit 1; }

export LD_LIBRARY_PATH="$root/$libdir"
# A sanitized library needs its runtimes in the programs that load it.
sanitize=
if grep -q '^DRV_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then sanitize="-fsanitize=address,undefined"; fi
# pkg-config: the staged .pc names the final prefix; the sysroot maps it.
cflags=$(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$stage/root" pkg-config --cflags drvfb)
libs=$(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$stage/root" pkg-config --libs drvfb)
cc $sanitize $cflags -o "$stage/blank_pc" "$source/examples/blank_job.c" $libs
"$stage/blank_pc" "$stage/pc.prn" > /dev/null
[ -s "$stage/pc.prn" ] || { echo "the pkg-config program wrote nothing"; exit 1; }

# find_package, in a project of its own.
mkdir -p "$stage/consumer"
cat > "$stage/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(drvfb 0.1 REQUIRED)
add_executable(blank_cmake $source/examples/blank_job.c)
target_link_libraries(blank_cmake PRIVATE drvfb::drvfb)
CMAKE
cmake -S "$stage/consumer" -B "$stage/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$root" \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" > "$stage/consumer.log"
cmake --build "$stage/consumer/build" >> "$stage/consumer.log"
"$stage/consumer/build/blank_cmake" "$stage/cmake.prn" > /dev/null
cmp -s "$stage/pc.prn" "$stage/cmake.prn" || { echo "the two programs printed differently"; exit 1; }
"$root/bin/drvfb" --version > /dev/null
echo "install: library, headers, package files, command, filter, PPD and man pages staged; both consumers ran"

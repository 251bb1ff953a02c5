#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the README's first program, verbatim, against an installed library as a user would:
# the library is built static and shared and each is installed into a temporary prefix with
# `cmake --install --prefix`; the program is then built with find_package(Coffer) in a CMake
# project of its own (which sets no C++ standard: the package must bring C++20) and with
# `pkg-config --cflags --libs coffer` alone (`--static` for the static library), and each build
# runs and must print what the program prints. examples/ is built the same two ways (as the
# project it is, and each program with pkg-config alone) and every example must run and exit 0.
# Each install tree is moved before it is used, so both package files must find their prefix
# wherever the tree lies.
#
# Then the Debian packages: a shared build for the prefix /usr with the tool and the Python
# module is packed by cpack into libcoffer0.2, libcoffer-dev, coffer and python3-coffer, which
# must each depend on what they need and pass lintian without errors; they are installed with
# `dpkg -i` into an empty root with a dpkg database of its own and checked there: their files
# lie where the system, the shells and python3 look, each has its copyright and changelog, the
# packages they depend on are installed on this machine, `coffer --version` runs, the module
# imports, and the README's first program builds against them with find_package and pkg-config
# and runs.
#
# Usage: tools/test-install.sh [BUILD_DIR]   (default build/test-install)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${COFFER_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=${1:-build/test-install}
work=$(mktemp -d "${TMPDIR:-/tmp}/coffer-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "test-install: $*" >&2
  exit 1
}

# The first ```cpp block under "## A first program", as the README shows it.
awk '/^## A first program/ { section = 1; next }
     section && /^## / { exit }
     section && !code && /^```cpp/ { code = 1; next }
     code && /^```/ { exit }
     code { print }' README.md >"$work/first.cpp"
[ -s "$work/first.cpp" ] || fail "README.md has no \`\`\`cpp block under \"## A first program\""
expected=$'Blue Train, 1957, 4.5\n1 album(s) before 1960'

mkdir -p "$work/consumer"
cp "$work/first.cpp" "$work/consumer/first.cpp"
cat >"$work/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(first LANGUAGES CXX)
find_package(Coffer REQUIRED)
if(NOT Coffer_VERSION STREQUAL COFFER_EXPECTED_VERSION)
  message(FATAL_ERROR "the package says ${Coffer_VERSION}, the headers ${COFFER_EXPECTED_VERSION}")
endif()
add_executable(app first.cpp)
target_link_libraries(app Coffer::coffer)
EOF

# Builds one source file with pkg-config alone against the install whose coffer.pc
# PKG_CONFIG_PATH finds: kind is static or shared. The standard is the user's to choose (C++20
# or newer), so coffer.pc must not name one. A shared library carries zlib and ISA-L, so its
# coffer.pc must work where only it is found: a machine with the run-time packages of those
# has no zlib.pc or libisal.pc.
build_with_pkg_config() {
  local source=$1 program=$2 kind=$3 flags
  if [ "$kind" = static ]; then
    flags=$(pkg-config --static --cflags --libs coffer)
  else
    flags=$(PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH pkg-config --cflags --libs coffer) ||
      fail "pkg-config --cflags --libs coffer needs more than coffer.pc for a shared library"
    flags+=" -Wl,-rpath,$(pkg-config --variable=libdir coffer)"
  fi
  case " $flags " in *" -std="*) fail "coffer.pc names a C++ standard: $flags" ;; esac
  # shellcheck disable=SC2086  # the flags are words
  g++ -std=c++20 -Wall -Wextra -Werror -o "$program" "$source" $flags
  check_link "$program" "$kind"
}

# Runs program in a folder of its own and compares what it prints.
run() {
  local program=$1 where=$2 out
  mkdir -p "$where"
  out=$(cd "$where" && "$program") || fail "$program failed"
  [ "$out" = "$expected" ] || fail "$program printed:"$'\n'"$out"$'\n'"instead of:"$'\n'"$expected"
}

# A program built against the shared library must load it; one built against the static one
# must not need it.
check_link() {
  local program=$1 kind=$2
  if readelf -d "$program" | grep -q 'NEEDED.*libcoffer'; then
    [ "$kind" = shared ] || fail "$program needs libcoffer, built against the static library"
  else
    [ "$kind" = static ] || fail "$program does not load libcoffer, built against the shared one"
  fi
}

for kind in static shared; do
  echo "-- $kind library"
  shared=OFF
  [ "$kind" = shared ] && shared=ON
  rm -rf "${build:?}/$kind"
  # The default install prefix stays: the tree goes elsewhere with --prefix, as a packager does.
  # Debug compiles fastest; what is tested here is the package, not the code.
  cmake -S . -B "$build/$kind" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=$shared \
    -DCOFFER_BUILD_TESTS=OFF -DCOFFER_BUILD_CLI=OFF -DCOFFER_BUILD_EXAMPLES=OFF \
    -DCOFFER_WERROR=ON >/dev/null
  cmake --build "$build/$kind" -j"$jobs" --target coffer
  cmake --install "$build/$kind" --prefix "$work/$kind/installed" >/dev/null
  version=$(sed -n 's/^#define COFFER_VERSION_STRING "\(.*\)"$/\1/p' \
    "$work/$kind/installed/include/coffer/Version.h")
  [ -n "$version" ] || fail "the installed coffer/Version.h names no version"
  [ -f "$work/$kind/installed/share/doc/Coffer/LICENSE" ] || fail "LICENSE is not installed"
  prefix=$work/$kind/moved
  mv "$work/$kind/installed" "$prefix"

  cmake -S "$work/consumer" -B "$work/$kind/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCOFFER_EXPECTED_VERSION="$version" >/dev/null
  cmake --build "$work/$kind/cmake" >/dev/null
  check_link "$work/$kind/cmake/app" "$kind"
  run "$work/$kind/cmake/app" "$work/$kind/run-cmake"
  echo "find_package(Coffer): built and ran"

  pc=$(find "$prefix" -name coffer.pc)
  [ -n "$pc" ] || fail "coffer.pc is not installed"
  export PKG_CONFIG_PATH
  PKG_CONFIG_PATH=$(dirname "$pc")
  [ "$(pkg-config --modversion coffer)" = "$version" ] ||
    fail "coffer.pc says $(pkg-config --modversion coffer), the headers $version"
  build_with_pkg_config "$work/first.cpp" "$work/$kind/pkg-config-app" "$kind"
  run "$work/$kind/pkg-config-app" "$work/$kind/run-pkg-config"
  echo "pkg-config$([ "$kind" = static ] && echo " --static") coffer: built and ran"

  # The examples: their own project, then each program alone; each checks what it shows.
  cmake -S examples -B "$work/$kind/examples" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS=-Werror >/dev/null
  cmake --build "$work/$kind/examples" -j"$jobs" >/dev/null
  check_link "$work/$kind/examples/quickstart" "$kind"
  ctest --test-dir "$work/$kind/examples" --output-on-failure -j"$jobs" >"$work/$kind/ctest.log" ||
    { cat "$work/$kind/ctest.log" >&2; fail "an example failed against the $kind library"; }
  count=0
  for source in examples/*.cpp; do
    name=$(basename "$source" .cpp)
    build_with_pkg_config "$source" "$work/$kind/pkg-config-$name" "$kind"
    (cd "$work" && "$work/$kind/pkg-config-$name" >"$work/$kind/$name.out") ||
      { cat "$work/$kind/$name.out" >&2; fail "examples/$name.cpp built with pkg-config failed"; }
    count=$((count + 1))
  done
  [ "$count" -ge 6 ] || fail "only $count examples found"
  echo "examples/ ($count programs): built and ran with find_package(Coffer) and pkg-config"
done
echo "The README's first program and the examples build and run against both installed libraries."

echo "-- Debian packages"
rm -rf "${build:?}/deb"
# The prefix /usr, as a distribution's: the library goes to its multiarch folder and the Python
# module where Debian's python3 looks.
cmake -S . -B "$build/deb" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DCOFFER_BUILD_PYTHON=ON \
  -DCOFFER_BUILD_TESTS=OFF -DCOFFER_BUILD_EXAMPLES=OFF -DCOFFER_WERROR=ON >/dev/null
cmake --build "$build/deb" -j"$jobs"
(cd "$build/deb" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
soversion=$(echo "$version" | cut -d. -f1-2)
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/deb/CMakeCache.txt")
[ -n "$libdir" ] || fail "the package build names no CMAKE_INSTALL_LIBDIR"
packages=("libcoffer$soversion" libcoffer-dev coffer python3-coffer)
debs=()
for package in "${packages[@]}"; do
  deb=$(ls "$build/deb/${package}_${version}_"*.deb 2>/dev/null) || fail "cpack made no $package package"
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb is not the $package package"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb has version $(dpkg-deb -f "$deb" Version)"
  for field in Maintainer Description Section Depends; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$deb has no $field"
  done
  debs+=("$deb")
done
made=$(find "$build/deb" -maxdepth 1 -name '*.deb' | wc -l)
[ "$made" = "${#packages[@]}" ] || fail "cpack made $made packages, not ${#packages[@]}"
# What each package must depend on: this very version of the library for those that use it, the
# -dev packages coffer.pc and the CMake package name, and libssl3 for the tool's default cipher
# (loaded at run time, so dpkg-shlibdeps cannot see it).
while read -r package dependency; do
  dpkg-deb -f "$build/deb/${package}_${version}_"*.deb Depends | tr ',' '\n' | sed 's/^ *//' |
    grep -qxF "$dependency" || fail "$package does not depend on $dependency"
done <<END
libcoffer-dev libcoffer$soversion (= $version)
libcoffer-dev zlib1g-dev
libcoffer-dev libisal-dev
coffer libcoffer$soversion (= $version)
coffer libssl3
python3-coffer libcoffer$soversion (= $version)
END

# Debian's own checks of the packages: an error fails, the warnings are shown.
lintian --fail-on error "${debs[@]}" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian found errors in the packages"; }
if [ -s "$work/lintian.log" ]; then
  echo "lintian's warnings:"
  grep -v "root privileges" "$work/lintian.log" | sed 's/^/  /'
fi

# An empty root with a database of its own: nothing but the packages is installed there. The
# packages they depend on are not, so the dependencies are checked against this machine instead.
root_dir=$work/root
mkdir -p "$root_dir/var/lib/dpkg/info" "$root_dir/var/lib/dpkg/updates" "$root_dir/var/log"
touch "$root_dir/var/lib/dpkg/status"
dpkg --root="$root_dir" --force-script-chrootless --force-depends -i "${debs[@]}" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
for package in "${packages[@]}"; do
  dpkg --root="$root_dir" -s "$package" | grep -q '^Status: install ok installed' ||
    fail "dpkg does not record $package as installed"
  depends=$(dpkg --root="$root_dir" -s "$package" | sed -n 's/^Depends: //p' |
    tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/ //g')
  for dependency in $depends; do
    case " ${packages[*]} " in *" $dependency "*) continue ;; esac
    dpkg-query -W -f='${Status}' "$dependency" 2>/dev/null | grep -q "install ok installed" ||
      fail "$package depends on $dependency, which this machine does not have"
  done
  for file in copyright changelog.gz; do
    [ -f "$root_dir/usr/share/doc/$package/$file" ] || fail "$package has no /usr/share/doc/$package/$file"
  done
done
[ ! -e "$root_dir/usr/share/doc/Coffer" ] || fail "a package installs /usr/share/doc/Coffer"
python_dir=usr/lib/python3/dist-packages/coffer
while read -r package file; do
  [ -e "$root_dir/$file" ] || fail "$package does not install /$file"
  dpkg --root="$root_dir" -L "$package" | grep -qx "/$file" || fail "dpkg does not list /$file in $package"
done <<END
libcoffer$soversion usr/$libdir/libcoffer.so.$soversion
libcoffer-dev usr/$libdir/libcoffer.so
libcoffer-dev usr/include/coffer/Coffer.h
libcoffer-dev usr/include/coffer/Version.h
libcoffer-dev usr/$libdir/pkgconfig/coffer.pc
libcoffer-dev usr/$libdir/cmake/Coffer/CofferConfig.cmake
coffer usr/bin/coffer
coffer usr/share/coffer/coffer-dump.schema.json
coffer usr/share/man/man1/coffer.1.gz
coffer usr/share/bash-completion/completions/coffer
coffer usr/share/zsh/site-functions/_coffer
coffer usr/share/fish/vendor_completions.d/coffer.fish
python3-coffer $python_dir/__init__.py
END
compgen -G "$root_dir/$python_dir/_coffer*.so" >/dev/null || fail "python3-coffer does not install _coffer"
said=$(LD_LIBRARY_PATH="$root_dir/usr/$libdir" "$root_dir/usr/bin/coffer" --version)
[ "$said" = "coffer $version" ] || fail "the installed coffer --version says: $said"
echo "dpkg -i ${packages[*]}: installed; coffer --version: $said"
said=$(cd "$work" && LD_LIBRARY_PATH="$root_dir/usr/$libdir" PYTHONDONTWRITEBYTECODE=1 \
  PYTHONPATH="$root_dir/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
  'import coffer; print(coffer.__version__)') || fail "the installed Python module does not import"
[ "$said" = "$version" ] || fail "the installed Python module says version $said"
echo "python3 -c 'import coffer': version $said"

cmake -S "$work/consumer" -B "$work/deb/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$root_dir/usr" -DCOFFER_EXPECTED_VERSION="$version" >/dev/null
cmake --build "$work/deb/cmake" >/dev/null
check_link "$work/deb/cmake/app" shared
run "$work/deb/cmake/app" "$work/deb/run-cmake"
PKG_CONFIG_PATH=$root_dir/usr/$libdir/pkgconfig
build_with_pkg_config "$work/first.cpp" "$work/deb/pkg-config-app" shared
run "$work/deb/pkg-config-app" "$work/deb/run-pkg-config"
echo "The README's first program builds and runs against the installed packages."

#!/usr/bin/env bash
# Sets Keyrain up on a Debian 12 machine: installs the missing Debian packages, configures and
# builds, then either starts the game or runs every test.
#
#   ./setup.sh run     build and start the game
#   ./setup.sh test    build and run every test (ends with CTest's summary)
set -euo pipefail

mode=${1:-run}
case "$mode" in
  run|test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$top"

# What the game needs to build and run, and what only the tests need beside it.
game_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-translations-l10n libsdl2-dev libsoxr-dev libpulse-dev libxcb1-dev
  fonts-wqy-zenhei fonts-arphic-uming fonttools
)
test_packages=()
if [ "$mode" = test ]; then
  test_packages=(libgtest-dev libgmock-dev clang libclang-rt-14-dev desktop-file-utils appstream dpkg-dev file
                 xvfb xauth libx11-dev libxtst-dev xdotool imagemagick
                 openbox dbus-x11 pulseaudio weston qt6-wayland lintian devscripts man-db
                 g++-mingw-w64-x86-64-posix wine64 nsis locales)
fi

missing_of() {  # package... -> those not installed, one a line
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}
mapfile -t missing_game < <(missing_of "${game_packages[@]}")
mapfile -t missing_tests < <(missing_of "${test_packages[@]}")
missing=("${missing_game[@]}" "${missing_tests[@]}")

if [ ${#missing[@]} -gt 0 ]; then
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "This machine has no apt-get. Please install these packages (Debian names) by hand:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
  fi
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Not root, and this machine has no sudo: run $0 as root, or install these packages as root:" >&2
      printf '  %s\n' "${missing[@]}" >&2
      exit 1
    fi
    sudo="sudo"
  fi
  # A lock held by another apt (one running beside this, unattended-upgrades) is waited for up to
  # this many seconds rather than failing.
  lock_wait=600
  apt_get() {
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"
  }
  # apt-get update does not wait for the package lists' lock (its lock timeout is dpkg's): while
  # another apt holds that lock, the update is tried again every 5 seconds, up to the same wait.
  update_package_lists() {
    local start=$SECONDS errors status said=""
    errors=$(mktemp)
    while :; do
      status=0
      apt_get update 2>"$errors" || status=$?
      if [ $status -ne 0 ] && grep -q 'Could not get lock' "$errors" && [ $((SECONDS - start)) -lt $lock_wait ]; then
        if [ -z "$said" ]; then
          echo "Waiting (up to $lock_wait s) for another apt to finish: $(grep -m1 'Could not get lock' "$errors" | sed 's/^E: //')"
          said=yes
        fi
        sleep 5
        continue
      fi
      cat "$errors" >&2
      break
    done
    rm -f "$errors"
    return $status
  }
  echo "Installing the missing Debian packages with apt-get${sudo:+ (through sudo)}:"
  if [ ${#missing_game[@]} -gt 0 ]; then echo "  to build and run the game: ${missing_game[*]}"; fi
  if [ ${#missing_tests[@]} -gt 0 ]; then echo "  for the tests: ${missing_tests[*]}"; fi
  echo "== apt-get update"
  update_package_lists
  echo "== apt-get install (those packages and what they depend on)"
  apt_get install -y --no-install-recommends -o Dpkg::Progress-Fancy=0 -o Dpkg::Use-Pty=0 "${missing[@]}"
fi

# The desktop tests run the Windows build under Wine as on a Chinese Windows (tests/game/
# wine-desktop.sh), which needs the Chinese UTF-8 locale generated.
if [ "$mode" = test ] && ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf-\?8'; then
  echo "Generating the zh_CN.UTF-8 locale"
  $(if [ "$(id -u)" -ne 0 ]; then echo sudo; fi) localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

jobs=$(nproc)
configure_and_build() {  # build-folder [cmake options...]
  local dir=$1; shift
  cmake -S "$top" -B "$top/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$top/$dir" -j "$jobs"
}

if [ "$mode" = run ]; then
  # Only the game: the program, the mixer and the music (no tests, benchmarks or art generator).
  configure_and_build build -DKEYRAIN_TESTS=OFF -DKEYRAIN_EXTRAS=OFF
  exec "$top/build/keyrain/keyrain"
fi

export QT_QPA_PLATFORM=offscreen
export SDL_AUDIODRIVER=dummy
# intercept_tls_get_addr=0: the sanitizer runtime of clang 14 takes a dynamic TLS block that a
# malloc happens to place at a page offset of 16 for the header glibc 2.19 had, and LeakSanitizer's
# tracer then dies at a program's exit ("Tracer caught signal 11"), reporting no leak.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export LSAN_OPTIONS="suppressions=$top/tests/sound/lsan.supp:print_suppressions=0"

echo "== Every test under AddressSanitizer and UndefinedBehaviorSanitizer (built with Clang)"
configure_and_build build-asan -DKEYRAIN_TESTS=ON -DKEYRAIN_EXTRAS=ON -DKEYRAIN_SANITIZE=address \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ctest --test-dir "$top/build-asan" -j "$jobs" --output-on-failure -E '^install\.'

echo "== The sound tests under ThreadSanitizer"
configure_and_build build-tsan -DKEYRAIN_TESTS=ON -DKEYRAIN_SANITIZE=thread -DKEYRAIN_SOUND_ONLY=ON
ctest --test-dir "$top/build-tsan" -j "$jobs" --output-on-failure

echo "== Fuzzing the mixer"
FUZZ_SECONDS=${FUZZ_SECONDS:-60} sh "$top/fuzz/run_fuzz.sh" "$top/build-fuzz"

echo "== The Windows build (keyrain.exe, mixer.dll) and its tests, under Wine"
configure_and_build build-windows -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake"
ctest --test-dir "$top/build-windows" -j 4 --output-on-failure --no-tests=error

echo "== Every test (the desktop tests run the Windows build's program under Wine too)"
configure_and_build build -DKEYRAIN_TESTS=ON -DKEYRAIN_EXTRAS=ON -DKEYRAIN_WINDOWS_BUILD="$top/build-windows"
echo "== Each sound test program whole in one process, its tests in a random order"
for t in "$top"/build/tests/sound_*_test; do
  "$t" --gtest_shuffle --gtest_brief=1
done
ctest --test-dir "$top/build" -j "$jobs" --output-on-failure --no-tests=error

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test headless:
#   1. all tests under AddressSanitizer + UndefinedBehaviorSanitizer (unit, widget, whole program)
#   2. the threaded tests under ThreadSanitizer
#   3. the fuzz targets (protocol, WebSocket sessions, HTTP sessions, document readers) for a bounded time each
#   4. the browser tests (Chromium driven by playwright-core)
#   5. the Debian package: built, checked, installed, run as a normal user, purged (needs root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" test
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
fuzz_seconds=${TAVIMO_FUZZ_SECONDS:-40} # per target

asan=${TAVIMO_BUILD:-$root/build-asan}
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIMO_ASAN=ON >/dev/null
cmake --build "$asan" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A test that times out runs again (at most three times in all); a failure never does. SANE's
# test backend ends its reader thread with an asynchronous pthread_cancel, which now and then
# lands inside the sanitizer's allocator while it holds its lock: the next thread to free memory
# then waits forever. We have seen it under the sanitizers only, in tests that end a batch with a
# device error.
(cd "$asan" && ctest --output-on-failure -j 1 --timeout 600 --repeat after-timeout:3)

tsan=$root/build-tsan
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIMO_TSAN=ON >/dev/null
cmake --build "$tsan" -j "$jobs" --target tavimo_threaded_tests
# Left out here (they run in the other builds): tests whose work goes through Qt's thread pools
# (page thumbnails, the page pipeline, the scan session's hand-offs — its own test and the page
# cleaning's, which scans through it —, and the page codec's test
# images, which QImage converts on its own pool); Qt's own locking is not instrumented, so every
# hand-off through a pool reads as a race. The codec itself runs on one thread, and the page
# store's tests run it here on the store's writer. Timeouts run again, as above.
(cd "$tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp \
    ctest --output-on-failure -L threaded -E '^(PageCache|PagePipeline|PageCodec)\.|^test_scan_(session|cleaning)$' --timeout 600 \
    --repeat after-timeout:3)

fuzz=$root/build-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVIMO_FUZZ=ON -DTAVIMO_TESTS=OFF >/dev/null
cmake --build "$fuzz" -j "$jobs" --target fuzz_dispatch fuzz_ws_session fuzz_http_session fuzz_readers
bash "$root/fuzz/run.sh" "$fuzz/fuzz/fuzz_dispatch" "$fuzz_seconds"
bash "$root/fuzz/run.sh" "$fuzz/fuzz/fuzz_ws_session" "$fuzz_seconds" corpus-ws
bash "$root/fuzz/run.sh" "$fuzz/fuzz/fuzz_http_session" "$fuzz_seconds" corpus-http
bash "$root/fuzz/run.sh" "$fuzz/fuzz/fuzz_readers" "$fuzz_seconds" corpus-readers

TAVIMO_BIN="$asan/src/shell/tavimo" bash "$root/tests/e2e/run.sh"

bash "$root/tests/package/test_package.sh"

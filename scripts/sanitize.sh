#!/usr/bin/env bash
# Builds the suite with sanitizers in a build folder of its own and runs the tests.
#
#   ./scripts/sanitize.sh            AddressSanitizer + UndefinedBehaviorSanitizer,
#                                    every test (build-asan/)
#   ./scripts/sanitize.sh --thread   ThreadSanitizer, the tests that exercise several
#                                    threads: those with "Thread" or "Stress" in their
#                                    name (build-tsan/)
#
# Extra arguments go to ctest (e.g. -R FieldTurn). Suppressions live in
# tests/sanitizers/, each with the reason it is there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=address
if [ "${1:-}" = "--thread" ]; then
    mode=thread
    shift
fi

JOBS=${QOR_JOBS:-$(nproc)}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

if [ "$mode" = address ]; then
    BUILD_DIR=${QOR_BUILD_DIR:-build-asan}
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
    select=()
    # intercept_tls_get_addr=0: the leak check's own record of thread-local blocks that
    # glibc allocates for libraries loaded at run time (libudev, which FieldTurn's binaries
    # pull in through hidapi) reads a block's bounds from allocator internals; depending on
    # the heap's layout it reads garbage ("DTLS 8 at 0x92c-0x100001a2e") and the check
    # crashes at exit ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal
    # error") after the tests passed. Without that record those blocks are not scanned for
    # pointers; nothing of ours is held only there.
    export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:intercept_tls_get_addr=0"
    export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
else
    BUILD_DIR=${QOR_BUILD_DIR:-build-tsan}
    flags="-fsanitize=thread -fno-omit-frame-pointer -g"
    select=(-R "Thread|Stress")
    export TSAN_OPTIONS="suppressions=$root/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
fi

cmake -S . -B "$BUILD_DIR" "${generator[@]}" "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQOR_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$flags"
cmake --build "$BUILD_DIR" --parallel "$JOBS"

cd "$BUILD_DIR"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure --parallel "$JOBS" --timeout 1200 "${select[@]}" "$@"

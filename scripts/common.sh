# shellcheck shell=bash disable=SC2034
# Shared by scripts/run, scripts/test and scripts/bench (sourced, not run).

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"

# ccache keys on paths relative to the project, so a clone in another folder
# on the same machine reuses the cache.
export CCACHE_BASEDIR="$root"

# BRINDLEX_JOBS caps parallel builds and tests on a shared machine.
jobs="${BRINDLEX_JOBS:-$(nproc)}"

# Compiler flags of the test build: optimised, assertions on (see scripts/test).
BRINDLEX_TEST_FLAGS="-O2 -UNDEBUG -U_NDEBUG -D_DEBUG=1"

# configure BUILD_DIR [cmake arguments...]
configure() {
    local dir="$1"
    shift
    cmake -S "$root" -B "$root/$dir" -G Ninja -Wno-dev "$@"
}

# Runs a command with a display: the current one, or a virtual one from Xvfb.
# -noreset: by default the server resets whenever its last client leaves, and a
# test process connecting just then has its connection dropped (SIGPIPE).
with_display() {
    if [[ -n "${DISPLAY:-}" ]]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" "$@"
    fi
}

# Sourced by the manager's benchmarks: `manager` is the program named first on their command
# line, else a release build in build/bench-mgr; `work` is the folder named second, else a new
# one under TMPDIR (prefix: $1). On exit the manager started as `pid` is stopped and the work
# folder removed.
here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
manager=${bench_args[0]:-}
if [[ -z $manager ]]; then
    cmake --preset release -B "$repo/build/bench-mgr" >/dev/null
    cmake --build "$repo/build/bench-mgr" --target kestrum-manager >/dev/null
    manager=$repo/build/bench-mgr/crates/kestrum-manager/kestrum-manager
fi
work=${bench_args[1]:-$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")}
pid=""
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

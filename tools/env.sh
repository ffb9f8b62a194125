# Sourced by the tools: how each interpreter finds the packages tools/deps.sh
# installed for it, and where builds go.

# run_python TAG INTERPRETER ARGS...: runs that interpreter with its packages
# after whatever PYTHONPATH the caller set.
run_python() {
    local tag=$1 py=$2
    shift 2
    case $tag in
    py3) .venv/py3/bin/python "$@" ;;
    py27) PYTHONPATH="${PYTHONPATH:+$PYTHONPATH:}$PWD/.deps/py27" "$py" "$@" ;;
    *) "$py" "$@" ;;
    esac
}

# PLOXEN_BUILD moves the builds elsewhere (e.g. to keep a second tree apart).
BUILD=${PLOXEN_BUILD:-$PWD/build}

# find_python X.Y: the interpreter of that version (pyenv's, else on PATH).
find_python() {
    local v=$1 cand
    for cand in "$HOME"/.pyenv/versions/"$v".*/bin/python"$v" "$(command -v python"$v" 2>/dev/null)"; do
        [ -n "$cand" ] && [ -x "$cand" ] && { echo "$cand"; return 0; }
    done
    return 1
}

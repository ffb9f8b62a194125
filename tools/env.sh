# Sourced by the tools: how each interpreter finds the packages tools/deps.sh
# installed for it.
# with_python_env TAG INTERPRETER ARRAYNAME: sets ARRAYNAME to the command that
# runs that interpreter with its packages.
with_python_env() {
    local tag=$1 py=$2
    local -n out=$3
    case $tag in
    py3) out=(.venv/py3/bin/python) ;;
    py27) out=(env "PYTHONPATH=$PWD/.deps/py27${PYTHONPATH:+:$PYTHONPATH}" "$py") ;;
    *) out=("$py") ;;
    esac
}

#!/usr/bin/env bash
# Lists the interpreters ploxen is built and tested for, one "tag interpreter"
# line each: the machine's default Python 3 and, where the machine has it,
# Python 2.7.  Interpreters that are absent go to stderr with the reason.
set -u

py3=$(command -v python3 || true)
if [ -n "$py3" ] && "$py3" -c 'import sys; sys.exit(sys.version_info[0] != 3)' 2>/dev/null; then
    echo "py3 $py3"
else
    echo "skipped py3: no python3 on PATH" >&2
fi

py27=""
for cand in "$(command -v python2.7 2>/dev/null)" /usr/bin/python2.7 /usr/local/bin/python2.7 \
    "$(pyenv root 2>/dev/null)"/versions/2.7*/bin/python2.7 "$HOME"/.pyenv/versions/2.7*/bin/python2.7; do
    [ -n "$cand" ] && [ -x "$cand" ] || continue
    if "$cand" -c 'import sys; sys.exit(sys.version_info[:2] != (2, 7))' 2>/dev/null; then
        py27=$cand
        break
    fi
done
if [ -n "$py27" ]; then
    echo "py27 $py27"
else
    echo "skipped py27: no Python 2.7 interpreter on this machine" >&2
fi

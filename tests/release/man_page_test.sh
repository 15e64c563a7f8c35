#!/bin/bash
# The manual pages render without roff warnings and show every line of the program's
# --help as it is, including the characters roff treats specially.
# Usage: man_page_test.sh MAN_PAGE_SH PROGRAM PAGE.1.gz [PROGRAM PAGE.1.gz]...
set -uo pipefail
converter=$1; shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

render() {  # PAGE.1.gz -> plain text; roff warnings go to $work/warnings
    zcat "$1" | groff -man -Tascii -ww -P-cbou 2>"$work/warnings"
}

# Every --help line must come out of the rendered page unchanged (indented by the page).
check_page() {  # NAME PROGRAM PAGE
    local name=$1 program=$2 page=$3
    if ! render "$page" >"$work/rendered"; then
        echo "FAIL $name: groff failed"; failures=$((failures + 1)); return
    fi
    if [ -s "$work/warnings" ]; then
        echo "FAIL $name: roff warnings:"; cat "$work/warnings"; failures=$((failures + 1))
    fi
    sed 's/^ *//' "$work/rendered" >"$work/trimmed"
    local line missing=0
    while IFS= read -r line; do
        line=${line#"${line%%[! ]*}"}
        [ -z "$line" ] && continue
        if ! grep -qxF -- "$line" "$work/trimmed"; then
            echo "FAIL $name: help line not in the page: got no line '$line'"
            missing=1
        fi
    done < <(exec -a "$name" "$program" --help)
    [ $missing -eq 0 ] || failures=$((failures + 1))
    if ! grep -q "^NAME" "$work/rendered" || ! grep -qE "^ *$name +- " "$work/rendered"; then
        echo "FAIL $name: no NAME section with '$name - ...'"; failures=$((failures + 1))
    fi
}

# A program whose help holds what roff would otherwise eat or change.
cat >"$work/tricky" <<'HELP'
#!/bin/sh
cat <<'TEXT'
Usage: tricky [OPTIONS]
.SH a line that looks like a request
'br and one that looks like a control line
  -x, --extra\n   a backslash and hyphens -- kept
\fB not a font change
TEXT
HELP
chmod +x "$work/tricky"
echo ".SH SEE ALSO" >"$work/extra"
if "$converter" "$work/tricky" tricky "a fixture" 0.0.0 "$work/extra" "$work/tricky.1.gz"; then
    check_page tricky "$work/tricky" "$work/tricky.1.gz"
else
    echo "FAIL tricky: the converter failed"; failures=$((failures + 1))
fi

while [ $# -ge 2 ]; do
    check_page "$(basename "$1")" "$1" "$2"
    shift 2
done

[ $failures -eq 0 ] && echo "manual pages: all good"
exit $((failures > 0))

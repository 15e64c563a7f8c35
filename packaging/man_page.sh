#!/bin/bash
# Writes the gzipped manual page of a program: its --help as the description, then the
# sections in EXTRA (roff).
# Usage: man_page.sh PROGRAM NAME SUMMARY VERSION EXTRA OUT.1.gz
set -euo pipefail
program=$1 name=$2 summary=$3 version=$4 extra=$5 out=$6

# The usage line names the program as a user types it, not by its build path.
help=$(exec -a "$name" "$program" --help)

{
    printf '.TH %s 1 "" "vmr410 %s" "User Commands"\n' "${name^^}" "$version"
    printf '.SH NAME\n%s \\- %s\n' "$name" "$summary"
    printf '.SH DESCRIPTION\n.nf\n'
    # Backslashes and hyphens as roff wants them; a line starting with . or ' would be a
    # request.
    printf '%s\n' "$help" | sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e 's/^[.'\'']/\\\&&/'
    printf '.fi\n'
    cat "$extra"
} | gzip -9n > "$out.tmp"
mv "$out.tmp" "$out"

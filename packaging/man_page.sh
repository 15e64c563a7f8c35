#!/bin/sh
# Writes a gzipped manual page from its source, with the project's version filled in.
# Usage: man_page.sh PAGE.1 VERSION OUT.1.gz
set -eu
page=$1 version=$2 out=$3
sed "s/@VERSION@/$version/g" "$page" | gzip -9n > "$out.tmp"
mv "$out.tmp" "$out"

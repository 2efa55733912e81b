#!/bin/sh
# Each manual page renders without a warning (groff -ww), and tavo(1) lists the exit codes of
# the README's table, code for code and status for status.
#   man_test.sh SOURCE_DIR
set -u
src=$1
if ! command -v groff >/dev/null 2>&1; then
    echo "groff not installed: the manual pages are not rendered"
    exit 77
fi
failed=0
for page in "$src"/doc/man/*.1; do
    warnings=$(LC_ALL=C.UTF-8 groff -man -t -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "FAIL: $(basename "$page"): $warnings"
        failed=1
    fi
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
        grep -q "^\.SH \"*$section" "$page" || { echo "FAIL: $(basename "$page") has no $section"; failed=1; }
    done
done

# "| 24, 27 to 29 | 24, 27 to 29 | ..." in the manual, "24, 27 to 29<tab>24, 27 to 29<tab>..." in the page.
manual=$(sed -n '/^## Exit codes/,/^## /p' "$src/README.md" | grep '^| [0-9]' | cut -d'|' -f2,3 |
         sed 's/ *| */|/; s/^ *//; s/ *$//; s/`//g')
page=$(sed -n '/^\.SH "*EXIT STATUS/,/^\.SH/p' "$src/doc/man/tavo.1" | sed -n '/^\.TS/,/^\.TE/p' | grep '^[0-9]' |
       cut -f1,2 | sed 's/\t/|/; s/\\-/-/g; s/\\(->/→/g')
if [ -z "$manual" ] || [ "$manual" != "$page" ]; then
    echo "FAIL: the exit codes of tavo.1 and of the README differ:"
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavo-man-XXXXXX")
    printf '%s\n' "$manual" >"$scratch/README.md"; printf '%s\n' "$page" >"$scratch/tavo.1"
    diff "$scratch/README.md" "$scratch/tavo.1"; rm -rf "$scratch"
    failed=1
fi
exit $failed

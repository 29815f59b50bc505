#!/usr/bin/env bash
# library_abi.sh LIBRARY...: each shared library that hosts link has a versioned SONAME (which
# lintian's shared-library-lacks-version asks for) and exports its API only: no symbol of
# sorvik::detail, sorvik::common or an anonymous namespace, which may change in any release.
set -euo pipefail

failed=0
for library in "$@"; do
    soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
    if ! [[ $soname =~ \.so\.[0-9]+(\.[0-9]+)*$ ]]; then
        echo "library abi: $library has the SONAME '$soname', without a version" >&2
        failed=1
    fi
    internal=$(nm -DC --defined-only "$library" |
        sed -E 's/^[0-9a-f]+ [A-Za-z] //; s/^(typeinfo name|typeinfo|vtable|VTT|guard variable) for //' |
        grep -E '^(sorvik::(detail|common)::|\(anonymous namespace\)::)' | head -5 || true)
    if [ -n "$internal" ]; then
        echo "library abi: $library exports internals, e.g.:" >&2
        echo "$internal" >&2
        failed=1
    fi
done
exit $failed

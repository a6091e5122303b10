# Checks built Windows files without running them (the 32-bit ones cannot run here): the
# architecture, a GUI subsystem for programs, a version resource with the expected file
# version (and a manifest for programs), no debug sections, and no MinGW runtime DLL among
# the imports (the files are linked statically against it).
# Usage: check-pe.sh OBJDUMP FORMAT VERSION FILE...
#   FORMAT: pei-i386 or pei-x86-64; VERSION: a.b.c.d. A name ending in .dll is a library.
set -euo pipefail
objdump=$1 format=$2 version=$3
shift 3

status=0
problem() {
    echo "FAILED: $file: $*" >&2
    status=1
}

# The file version a.b.c.d of the fixed version record (signature FEEF04BD, then the
# record's own version word, then the two words of the file version), from a hex dump of
# the resource section; empty when there is none.
fixed_file_version() {
    local hex
    hex=$("$objdump" -s -j .rsrc "$1" 2>/dev/null |
        sed -n 's/^ [0-9a-f]\{1,\} \(\([0-9a-f]\{2,8\} \)\{1,4\}\).*/\1/p' | tr -d ' \n')
    local at=0 rest=$hex
    while [[ $rest == *bd04effe* ]]; do
        local before=${rest%%bd04effe*}
        at=$((at + ${#before}))
        # Only a signature on a word boundary counts.
        if ((at % 8 == 0)); then
            local words=${hex:at+16:16}
            # Little-endian words: MS = major << 16 | minor, LS = build << 16 | revision.
            local ms=${words:6:2}${words:4:2}${words:2:2}${words:0:2}
            local ls=${words:14:2}${words:12:2}${words:10:2}${words:8:2}
            echo "$((16#${ms:0:4})).$((16#${ms:4:4})).$((16#${ls:0:4})).$((16#${ls:4:4}))"
            return
        fi
        at=$((at + 8))
        rest=${hex:at}
    done
}

for file in "$@"; do
    if [[ ! -f "$file" ]]; then
        problem "missing"
        continue
    fi
    headers=$("$objdump" -p "$file") || {
        problem "not readable by $objdump"
        continue
    }
    grep -q "file format $format\$" <<<"$headers" ||
        problem "not $format: $(grep -m1 'file format' <<<"$headers")"

    is_dll=0
    [[ ${file,,} == *.dll ]] && is_dll=1
    if ((is_dll == 0)); then
        grep -Eq '^Subsystem[[:space:]]+00000002[[:space:]]' <<<"$headers" ||
            problem "not a GUI program: $(grep -m1 '^Subsystem' <<<"$headers")"
    fi

    # The resource types are the entries of the resource directory's first level.
    types=$(sed -n '/^The .rsrc Resource Directory section:/,/^Resources start/p' <<<"$headers" |
        sed -n 's/^[0-9a-f]\{3\}   Entry: ID: 0x\([0-9a-f]*\),.*/\1/p')
    grep -qx 000010 <<<"$types" || problem "no version resource"
    if ((is_dll == 0)); then
        grep -qx 000018 <<<"$types" || problem "no manifest resource"
    fi
    found=$(fixed_file_version "$file")
    [[ "$found" == "$version" ]] || problem "file version '${found}', expected $version"

    imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
    grep -qix kernel32.dll <<<"$imports" || problem "no import of KERNEL32.dll: $imports"
    runtime=$(grep -Ei '^(libgcc|libstdc\+\+|libwinpthread)' <<<"$imports" || true)
    [[ -z "$runtime" ]] || problem "imports the MinGW runtime: $runtime"

    debug=$("$objdump" -h "$file" | awk '$2 ~ /^\.debug/ {print $2}')
    [[ -z "$debug" ]] || problem "not stripped: $(tr '\n' ' ' <<<"$debug")"
done
exit $status

#!/usr/bin/env bash
# Fails when a platform stand-in exports a symbol of the utility library.
#
# The utility's names are the classes, structs, unions, enums and file-scope
# functions that the utility's headers declare (public/plin1), together with those
# that the platform headers declare on its behalf because the platform and the
# module share them (the reference counting and jobs of plin0/refcount.h and
# plin0/job.h, the character conversions of plin0/charconversion.h), less every
# name that the platform's own headers declare. A stand-in fails when the
# demangled form of any symbol it exports (nm -D --defined-only) contains one of
# those names as a whole identifier: as the symbol itself, its class, a template
# argument or a parameter type.
#
# usage: check_standin_exports.sh <source top> <library>...
set -euo pipefail
top=$1
shift
libs=()
for lib in "$@"; do libs+=("$(realpath "$lib")"); done

shared="public/plin0/refcount.h public/plin0/job.h public/plin0/charconversion.h"

# declared_names: the type names and file-scope function names declared at the start
# of a line of the text on standard input (class members are indented).
declared_names() {
  local text
  text=$(cat)
  sed -n -E 's/^(template[[:space:]]*<.*>[[:space:]]*)?(class|struct|union|enum)([[:space:]]+class)?[[:space:]]+(PLIN0_API[[:space:]]+)?([A-Za-z_][A-Za-z0-9_]*).*/\5/p' <<<"$text"
  grep -E '^[A-Za-z_][^;{}()#=]*[[:space:]*&]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\(' <<<"$text" |
    grep -vE '^(typedef|return|using|#)' |
    sed -E 's/^[^(]*[[:space:]*&]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\(.*/\1/'
}

cd "$top"
platform_headers=$(ls public/plin0/*.h platform/testing/*.h | grep -vxF -f <(tr ' ' '\n' <<<"$shared"))
utility=$(mktemp)
trap 'rm -f "$utility"' EXIT
# Words that the patterns above take for names.
noise='^(alignas|__attribute__|operator|const|final)$'
# A platform header that only names a shared class (class CJob;) does not declare it.
comm -23 <(cat public/plin1/*.h $shared | declared_names | grep -vE "$noise" | sort -u) \
  <(cat $platform_headers | grep -vE '^(class|struct|union)[[:space:]]+[A-Za-z_][A-Za-z0-9_]*;' | declared_names | sort -u) >"$utility"

# The rule must see the names it is there for.
for must in CUtlBuffer CUtlCharConversion KeyValues CJob CFunctor CFunctorJob IRefCounted CRefCounted1 CreateFunctor GetCStringCharConversion; do
  grep -qx "$must" "$utility" || { echo "the utility's names do not include $must"; exit 1; }
done

bad=0
for lib in "${libs[@]}"; do
  found=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3- | grep -wF -f "$utility" || true)
  if [ -n "$found" ]; then
    echo "$(basename "$lib") exports utility symbols:"; echo "$found"; bad=1
  else
    echo "$(basename "$lib"): $(nm -D --defined-only "$lib" | wc -l) exports, none of the utility's $(wc -l <"$utility") names"
  fi
done
exit $bad

#!/usr/bin/env bash
# The include convention of the tree: a quoted include is either a header beside
# the including file (a directory's private header) or a path from one of the
# include roots (public/ or the top of the tree) whose first part is a library
# the including directory may use. Layers point down: the platform stand-ins see
# only the platform's headers, the utility library only the platform's and its own.
set -uo pipefail
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$top"

# allowed <dir>: the libraries that files under <dir> may include (besides their own dir).
allowed() {
  case "$1" in
    public/plin0*|platform/testing*)          echo "plin0" ;;
    platform/*)                               echo "plin0 platform/testing" ;;
    public/plin1*|utility*)                   echo "plin0 plin1" ;;
    math*)                                    echo "plin0 plin1 math" ;;
    soa*)                                     echo "plin0 plin1 math soa" ;;
    image*)                                   echo "plin0 plin1 math soa image resourcefile" ;;
    public/resourcefile*|resourcefile*)       echo "plin0 plin1 math resourcefile" ;;
    kfx*)                                     echo "plin0 plin1 resourcefile kfx" ;;
    rendercore*)                              echo "plin0 plin1 math image resourcefile rendercore" ;;
    gl/mobl*)                                 echo "plin0 plin1 math image rendercore gl/mobl" ;;
    gl*)                                      echo "plin0 plin1 math image resourcefile kfx rendercore gl/mobl gl" ;;
    host*)                                    echo "plin0 plin1 math image resourcefile kfx rendercore host" ;;
    tests*|bench*)                            echo "plin0 plin1 math soa image resourcefile kfx rendercore gl/mobl gl host platform/testing tests/common" ;;
    *)                                        echo "" ;;
  esac
}

if [ -d .git ]; then
  files=$(git ls-files -co --exclude-standard -- '*.h' '*.cpp' '*.c' '*.hpp')
else
  files=$(find . -path ./build\* -prune -o \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print | sed 's|^\./||')
fi

bad=0
for f in $files; do
  [ -f "$f" ] || continue
  dir=$(dirname "$f")
  libs=$(allowed "$f")
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    if [[ "$inc" != */* ]]; then
      if [ ! -f "$dir/$inc" ]; then
        echo "$f: \"$inc\" is a bare name that is not beside the file"; bad=1
      fi
      continue
    fi
    if [ ! -f "public/$inc" ] && [ ! -f "$inc" ]; then
      echo "$f: \"$inc\" is not under an include root"; bad=1; continue
    fi
    ok=0
    for l in $libs; do
      case "$inc" in "$l"/*) ok=1 ;; esac
    done
    # A path that leads back into the file's own directory is allowed as well.
    case "$inc" in "$dir"/*) ok=1 ;; esac
    if [ $ok -eq 0 ]; then
      echo "$f: \"$inc\" is not a library that $dir may include"; bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
done
[ $bad -eq 0 ] && echo "includes follow the convention"
exit $bad

#!/bin/sh
# Prepares an unpacked kernel source tree for the walk and search benchmarks:
# makes it a git repository (so .gitignore files apply) and removes the block
# that Debian's packaging appends to the root .gitignore, which ignores the
# whole top level once the tree is a repository (it ends with "!/debian/").
#
#   bench/setup_linux_tree.sh TREE       (bench/common.py runs it on its tree)
set -eu
[ $# -eq 1 ] || { echo "usage: $0 TREE" >&2; exit 2; }
tree=$1
[ -d "$tree" ] || { echo "no such directory: $tree" >&2; exit 1; }
[ -e "$tree/.git" ] || git -C "$tree" init -q
gi="$tree/.gitignore"
if [ -f "$gi" ] && grep -qx '!/debian/' "$gi"; then
  # Drop from the comment block that introduces the Debian rules to the end.
  start=$(grep -n '^# Debian packaging' "$gi" | head -n 1 | cut -d: -f1)
  if [ -n "$start" ]; then
    # Also drop the "#" line and blank line just above the heading.
    keep=$((start - 1))
    while [ "$keep" -gt 0 ] && sed -n "${keep}p" "$gi" | grep -qE '^#?[[:space:]]*$'; do
      keep=$((keep - 1))
    done
  else
    keep=$(($(grep -nx '/\*' "$gi" | tail -n 1 | cut -d: -f1) - 1))
  fi
  head -n "$keep" "$gi" > "$gi.tmp" && mv "$gi.tmp" "$gi"
  echo "removed the Debian block from $gi"
fi
echo "ready: $tree ($(git -C "$tree" ls-files --others --exclude-standard | wc -l) files not ignored)"

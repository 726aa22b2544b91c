#!/bin/sh
# Every window text of the code has its English translation, and the
# translation names no text the code no longer has: lupdate run over the
# sources into a copy of the .ts file finds nothing new and nothing gone.
set -eu
source_dir=$1
lupdate=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/translations/tellarion_en.ts" "$work/tellarion_en.ts"
"$lupdate" -silent -locations none -source-language zh_CN "$source_dir/src" -ts "$work/tellarion_en.ts"
status=0
if grep -n 'type="unfinished"' "$work/tellarion_en.ts"; then
    echo "check-translations: texts above have no English translation" >&2
    status=1
fi
if grep -n 'type="vanished"\|type="obsolete"' "$work/tellarion_en.ts"; then
    echo "check-translations: translations above belong to no text of the code" >&2
    status=1
fi
exit $status

#!/usr/bin/env bash
# Translates real HTML pages with qingjian-cli against the loopback service and checks with tag_sequence.py
# that their markup comes back as it was: in normal mode (from the page's language into Chinese, Chinese pages
# into English), in professional mode from English, and bilingual, where every tag of the page must still be
# there in order and the copies are added around them.
#
#     real_pages_test.sh --cli PROGRAM --service-tool PROGRAM --list FILE [--source-dir DIR] [--keep DIR]
#
# --list names the pages (see real_pages.txt); relative paths there are read from --source-dir. --keep keeps
# the results in DIR instead of a temporary folder. Prints one line per page and mode (markup tokens of the
# page and of the result, how many changed, seconds) with the first differences of a page that fails, then the
# totals per mode. Exit status 0 when every page keeps its markup, 1 when one does not, 77 when no listed page
# is on the machine (ctest reports the test skipped), 2 on a usage error.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cli= service_tool= list= source_dir=. keep=
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli=$2; shift 2 ;;
        --service-tool) service_tool=$2; shift 2 ;;
        --list) list=$2; shift 2 ;;
        --source-dir) source_dir=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        *) echo "real_pages_test: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$cli" ] || [ -z "$service_tool" ] || [ -z "$list" ]; then
    echo "usage: real_pages_test.sh --cli PROGRAM --service-tool PROGRAM --list FILE" \
        "[--source-dir DIR] [--keep DIR]" >&2
    exit 2
fi

pages=() languages=()
while read -r path language _; do
    case "$path" in '' | '#'*) continue ;; esac
    [ "${path#/}" = "$path" ] && path=$source_dir/$path
    if [ -f "$path" ]; then
        pages+=("$path")
        languages+=("$language")
    else
        echo "not installed, left out: $path"
    fi
done <"$list"
if [ ${#pages[@]} -eq 0 ]; then
    echo "none of the pages in $list is on this machine (scripts/setup installs their packages)"
    exit 77
fi

if [ -n "$keep" ]; then
    work=$keep
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/qj-pages-XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
# No settings file, proxy or memory of the person running the test takes part.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY

# One service per mapping for the whole run; each ends when this script ends and its standard input closes.
# FullWidth turns English letters into full-width ones; Rotate turns Chinese characters too, for Chinese pages.
# start_service MAPPING FD VARIABLE: the service's standard input is the pipe written through FD, its origin goes
# into VARIABLE.
start_service() {
    local origin_file=$work/$1.origin found=
    : >"$origin_file"
    eval "exec $2> >(exec \"\$service_tool\" $1 >\"\$origin_file\")"
    for _ in $(seq 200); do
        [ -s "$origin_file" ] && break
        sleep 0.05
    done
    read -r found <"$origin_file"
    if [ -z "$found" ]; then
        echo "real_pages_test: $service_tool $1 did not start" >&2
        exit 1
    fi
    printf -v "$3" '%s' "$found"
}
start_service FullWidth 3 full_width_origin
start_service Rotate 4 rotate_origin

switches=(--proxy "" --max-wait 0 --retries 0 --no-memory --jobs 1 -q)
# Passed where the program knows it, so that the text of code elements is translated too.
if "$cli" --help | grep -q -- --translate-code; then
    switches+=(--translate-code)
fi
echo "switches: ${switches[*]@Q}"

# The comparator's first line: "first: N tokens; second: M tokens; C of the first's ...".
summary="^first: \\([0-9]*\\) tokens; second: \\([0-9]*\\) tokens; \\([0-9]*\\) of .*"
declare -A tokens_total changed_total kept_total runs_total
failed=0
printf '%-12s %-6s %7s %7s %7s %6s  %-4s %s\n' mode from tokens result changed s "" page
for index in "${!pages[@]}"; do
    page=${pages[$index]}
    language=${languages[$index]}
    case "$language" in
        zh-*) target=en origin=$rotate_origin ;;
        *) target=zh-CN origin=$full_width_origin ;;
    esac
    for mode in normal professional bilingual; do
        case "$mode" in
            normal) arguments=(-f "$language" -t "$target") service=$origin compare=() ;;
            professional) arguments=(-p en-zh-CN) service=$full_width_origin compare=() ;;
            bilingual) arguments=(-f "$language" -t "$target" --bilingual) service=$origin compare=(--subsequence) ;;
        esac
        out=$work/$index-$mode
        mkdir -p "$out"
        started=$EPOCHREALTIME
        timeout 600 "$cli" --service "$service" "${switches[@]}" "${arguments[@]}" -o "$out" "$page" \
            >"$out/stdout" 2>"$out/stderr"
        status=$?
        seconds=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
        result=$out/$(basename "$page")
        problems=()
        [ "$status" -eq 0 ] || problems+=("qingjian-cli ended with status $status")
        if grep -q "does not line up" "$out/stderr"; then
            problems+=("the bilingual output fell back to the translation alone")
        fi
        if [ -f "$result" ]; then
            report=$("${PYTHON:-python3}" "$here/tag_sequence.py" --show 3 "${compare[@]}" "$page" "$result")
            compared=$?
            [ "$compared" -eq 0 ] || problems+=("markup changed")
            read -r first second changed <<<"$(sed -n "1s/$summary/\\1 \\2 \\3/p" <<<"$report")"
        else
            problems+=("no result written")
            report="" first=0 second=0 changed=0
        fi
        verdict=ok
        [ ${#problems[@]} -eq 0 ] || verdict=FAIL
        printf '%-12s %-6s %7d %7d %7d %6s  %-4s %s\n' "$mode" "$language" "$first" "$second" "$changed" \
            "$seconds" "$verdict" "$page"
        tokens_total[$mode]=$((${tokens_total[$mode]:-0} + first))
        changed_total[$mode]=$((${changed_total[$mode]:-0} + changed))
        runs_total[$mode]=$((${runs_total[$mode]:-0} + 1))
        if [ "$verdict" = ok ]; then
            kept_total[$mode]=$((${kept_total[$mode]:-0} + 1))
        else
            failed=1
            for problem in "${problems[@]}"; do echo "    $problem"; done
            sed -n '2,$s/^/  /p' <<<"$report"
            sed -n '1,3s/^/    stderr: /p' "$out/stderr"
        fi
    done
done

echo
for mode in normal professional bilingual; do
    tokens=${tokens_total[$mode]:-0} changed=${changed_total[$mode]:-0}
    percent=$(awk -v c="$changed" -v t="$tokens" 'BEGIN { printf "%.2f", t ? 100 * c / t : 0 }')
    echo "$mode: ${kept_total[$mode]:-0} of ${runs_total[$mode]} pages keep their markup;" \
        "$changed of $tokens tokens changed ($percent%)"
done
exit $failed

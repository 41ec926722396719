# bash completion for qingjian-cli. The option names come from `qingjian-cli --help`, so they follow the
# program; the values of the options that take one are completed here.

_qingjian_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -f | --from | -t | --to)
            COMPREPLY=($(compgen -W 'zh-CN zh-TW en ja fr ru de it' -- "$cur"))
            return
            ;;
        -p | --phrases)
            COMPREPLY=($(compgen -W 'zh-en zh-en-joined en-zh-CN en-zh-TW' -- "$cur"))
            return
            ;;
        -o | --output)
            _filedir -d
            return
            ;;
        --memory)
            _filedir
            return
            ;;
        --encoding)
            COMPREPLY=($(compgen -W "$(iconv -l 2>/dev/null | sed -e 's/,/ /g' -e 's|//||g')" -- "$cur"))
            return
            ;;
        -c | --cycles | -m | --min-length | --service | --proxy | --timeout | --pause | --retries | --max-wait | \
            --jobs)
            return
            ;;
        -h | --help | --version)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
} &&
    complete -F _qingjian_cli qingjian-cli

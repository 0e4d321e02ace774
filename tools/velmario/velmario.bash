# bash completion for velmario: commands, options, their values and files.
# Installed as share/bash-completion/completions/velmario; also works when
# sourced by hand (it needs nothing of the bash-completion package).

# COMPREPLY from compgen's answer, one word a line (file names may hold spaces).
_velmario_reply() {
    local IFS=$'\n'
    COMPREPLY=($(IFS=$' \t\n'; compgen "$@"))
}

_velmario() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command="" sub="" word i

    # The command and, for the families, its subcommand: the first words
    # that are no options (the levels above a command take only flags).
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == -* ]] && continue
        if [[ -z $command ]]; then
            command=$word
        elif [[ -z $sub && $command =~ ^(serial|record|hex)$ ]]; then
            sub=$word
        fi
    done

    case $prev in
        --lang) _velmario_reply -W "en ko" -- "$cur"; return ;;
        --bytes) _velmario_reply -W "4 8 12 16 20 24 28 32 36" -- "$cur"; return ;;
        --file) _velmario_reply -f -- "$cur"; compopt -o filenames 2>/dev/null; return ;;
        --host) _velmario_reply -A hostname -- "$cur"; return ;;
        --print-bytes) _velmario_reply -W "all" -- "$cur"; return ;;
        --port | --count | --timeout | --type | --cols | --connections | --text | --hex)
            COMPREPLY=(); return ;;
    esac

    local options="--help" files="" positional=""
    case $command in
        "") options="--help --version"
            positional="demo serial record hex time errors explain version" ;;
        serial)
            case $sub in
                "") positional="init next show set" ;;
                init) options+=" --bytes --force"; files=1 ;;
                next) options+=" --bytes --count --json"; files=1 ;;
                show) options+=" --bytes --json"; files=1 ;;
                set) options+=" --force"; files=1 ;;
            esac ;;
        record)
            case $sub in
                "") positional="listen send" ;;
                listen) options+=" --host --port --echo --count --timeout --connections --json --print-bytes" ;;
                send) options+=" --type --text --hex --file --timeout --no-reply --print-bytes"
                    positional=$(compgen -A hostname -- "$cur") ;;
            esac ;;
        hex)
            case $sub in
                "") positional="encode decode" ;;
                encode) options+=" --upper --cols"; files=1 ;;
                decode) files=1 ;;
            esac ;;
        time | errors) options+=" --lang --json"
            # The names of the codes, as the tool itself lists them.
            [[ $command == errors ]] &&
                positional=$("${COMP_WORDS[0]}" errors 2>/dev/null | while read -r _ name _; do echo "$name"; done) ;;
        version | explain) options+=" --json" ;;
    esac

    if [[ $cur == -* ]]; then
        _velmario_reply -W "$options" -- "$cur"
    elif [[ -n $files ]]; then
        _velmario_reply -f -- "$cur"
        compopt -o filenames 2>/dev/null
    else
        _velmario_reply -W "$positional" -- "$cur"
    fi
}

complete -F _velmario velmario

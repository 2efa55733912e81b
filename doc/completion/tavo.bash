# bash completion for tavo, xbitool, tracedump and phonesim.

_tavo() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    if [[ $cur == [-/]* && $cur != /*/* ]]; then
        COMPREPLY=($(compgen -W '/i /h /syntax /nocheck /nopatch --help --version --list-ports --' -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -X '!*.@(XBI|xbi)' -- "$cur") $(compgen -d -- "$cur"))
}

_xbitool() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W 'build info pack records compare --help --version' -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}

_tracedump() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--serial --help --version' -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -X '!*.@(trc|TRC)' -- "$cur") $(compgen -d -- "$cur"))
}

_phonesim() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    if [[ $cur == -* ]]; then
        local options
        options=$(phonesim --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u)
        COMPREPLY=($(compgen -W "$options --help --version" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}

complete -F _tavo tavo
complete -F _xbitool xbitool
complete -F _tracedump tracedump
complete -F _phonesim phonesim

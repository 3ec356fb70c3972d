# bash completion for pxhost: its commands, its options, and for each word the kind of file
# or value it takes. Installed as share/bash-completion/completions/pxhost.

_pxhost() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=""
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="load convert batch gallery exports imports"
    local options="--flip --invert --raw --ppm --depth --bare --headers --palette --pad
        --as-loaded --jobs -j --strict --quiet -q --verbose -v --plugin --kernel --trace
        --entry --fill --timeout"
    # The options that take a value, as the next word.
    local valued=" --raw --ppm --depth --jobs -j --plugin --kernel --fill --timeout "
    COMPREPLY=()

    # The value an option takes.
    case $prev in
        --kernel)
            COMPREPLY=($(compgen -W "subst-dos subst-linux subst-null testkernel" -- "$cur"))
            COMPREPLY+=($(compgen -f -X '!*.[dD][lL][lL]' -- "$cur") $(compgen -d -- "$cur"))
            return 0
            ;;
        --plugin)
            COMPREPLY=($(compgen -f -X '!*.[dD][lL][lL]' -- "$cur") $(compgen -d -- "$cur"))
            return 0
            ;;
        --depth)
            COMPREPLY=($(compgen -W "8 15 16 24" -- "$cur"))
            return 0
            ;;
        --raw | --ppm)
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
        -j | --jobs | --fill | --timeout)
            return 0
            ;;
    esac

    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$commands --version --help" -- "$cur"))
        return 0
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi

    # The files a command's words name: the position among the words that are no options or
    # option values.
    local i n=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        if [[ $valued == *" ${COMP_WORDS[i]} "* ]]; then
            ((i++))
        elif [[ ${COMP_WORDS[i]} != -* ]]; then
            ((n++))
        fi
    done
    case ${COMP_WORDS[1]} in
        load) COMPREPLY=($(compgen -f -X '!*.[bB][mM][pP]' -- "$cur")) ;;
        convert)
            local kind kinds=bmp
            [ "$n" -gt 0 ] && kinds="bmp png ppm pgm"
            for kind in $kinds; do
                COMPREPLY+=($(compgen -f -X "!*.$kind" -- "$cur"))
            done
            ;;
        batch) COMPREPLY=($(compgen -f -- "$cur")) ;;
        gallery) ;;
        exports | imports) COMPREPLY=($(compgen -f -X '!*.[dD][lL][lL]' -- "$cur")) ;;
    esac
    COMPREPLY+=($(compgen -d -- "$cur"))
    return 0
}
complete -F _pxhost -o filenames pxhost

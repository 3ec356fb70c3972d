# bash completion for pxhost: its commands, its options, and for each word the kind of file
# or value it takes. Installed as share/bash-completion/completions/pxhost.

# _pxhost_files EXT...: the files of the current word with one of these extensions, in any
# case, and the folders.
_pxhost_files() {
    local ext pattern c i
    for ext in "$@"; do
        pattern=""
        for ((i = 0; i < ${#ext}; i++)); do
            c=${ext:i:1}
            pattern+="[${c,}${c^}]"
        done
        COMPREPLY+=($(compgen -f -X "!*.$pattern" -- "$cur"))
    done
    COMPREPLY+=($(compgen -d -- "$cur"))
}

_pxhost() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=""
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="load convert batch gallery info exports imports"
    local options="--flip --invert --raw --ppm --depth --dither --rle --bare --headers --palette
        --pad --as-loaded --quality --compression --lossless -j --strict --partial --json --quiet -q --verbose -v --plugin --max-pixels --kernel --trace
        --entry --fill --timeout --no-sandbox"
    # The options that take a value, as the next word.
    local valued=" --raw --ppm --depth --quality --compression -j --plugin --max-pixels --kernel --fill --timeout "
    COMPREPLY=()

    # The value an option takes.
    case $prev in
        --kernel)
            COMPREPLY=($(compgen -W "subst-dos subst-linux subst-null testkernel" -- "$cur"))
            _pxhost_files dll
            return 0
            ;;
        --plugin)
            _pxhost_files dll
            return 0
            ;;
        --depth)
            COMPREPLY=($(compgen -W "1 4 8 15 16 24 32" -- "$cur"))
            return 0
            ;;
        --raw | --ppm)
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
        -j | --quality | --compression | --max-pixels | --fill | --timeout)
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
    # The pictures pxhost reads (a BMP file through the plug-in), and those it writes.
    local reads="bmp dib png jpg jpeg gif tif tiff webp pbm pgm ppm pnm pam"
    local writes="bmp png jpg tif webp pgm ppm pam"
    case ${COMP_WORDS[1]} in
        load) _pxhost_files $reads ;;
        convert)
            if [ "$n" -eq 0 ]; then
                _pxhost_files $reads
            else
                _pxhost_files $writes
            fi
            ;;
        batch | info) COMPREPLY=($(compgen -f -- "$cur")) ;;
        gallery) COMPREPLY=($(compgen -d -- "$cur")) ;;
        exports | imports) _pxhost_files dll ;;
    esac
    return 0
}
complete -F _pxhost -o filenames pxhost

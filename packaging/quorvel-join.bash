# bash completion for quorvel-join                         -*- shell-script -*-

_quorvel_join()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        -o | --output)
            _filedir png
            return
            ;;
        -l | --list)
            _filedir
            return
            ;;
        -j | --threads)
            COMPREPLY=($(compgen -W "0 1 2 4 8 $(nproc 2>/dev/null)" -- "$cur"))
            return
            ;;
        --size)
            COMPREPLY=($(compgen -W "first max" -- "$cur"))
            return
            ;;
        --align)
            COMPREPLY=($(compgen -W "start centre center end" -- "$cur"))
            return
            ;;
        --background)
            COMPREPLY=($(compgen -W "black white transparent" -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "first auto grey grey-alpha rgb rgba" -- "$cur"))
            return
            ;;
        --depth)
            COMPREPLY=($(compgen -W "8 16" -- "$cur"))
            return
            ;;
        --gap)
            COMPREPLY=($(compgen -W "0 1 2 4 8 16" -- "$cur"))
            return
            ;;
        --pages)
            COMPREPLY=($(compgen -W "5000 10000 15000 20000" -- "$cur"))
            return
            ;;
        --cut)
            COMPREPLY=($(compgen -W "plain exact" -- "$cur"))
            return
            ;;
        --cut-tolerance)
            COMPREPLY=($(compgen -W "0 10 25 50" -- "$cur"))
            return
            ;;
        --sort)
            COMPREPLY=($(compgen -W "natural name time none" -- "$cur"))
            return
            ;;
        --every)
            COMPREPLY=($(compgen -W "2 5 10 20 50" -- "$cur"))
            return
            ;;
        --width | --height)
            COMPREPLY=($(compgen -W "min max" -- "$cur"))
            return
            ;;
        -h | --help | --version)
            return
            ;;
    esac

    # After "--" every word is an input path.
    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir 'png|jpg|jpeg|jfif|webp'
            return
        fi
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-o --output -l --list -0 --null -j --threads
            -q --quiet -v --verbose --strict --raw --recompress -x --across --size --gap
            --background --align --overlap --width --height --format --depth --pages --cut
            --cut-tolerance -r --recursive --sort --each --every -h --help --version --' -- "$cur"))
        return
    fi

    _filedir 'png|jpg|jpeg|jfif|webp'
} &&
    complete -F _quorvel_join quorvel-join

# ex: filetype=sh

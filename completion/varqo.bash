# bash completion for varqo: options, format letters, and file names by the
# extensions that each position expects.

_varqo_files() {
    # $1: extensions separated by '|', matched in either letter case.
    local cur=$2 pattern="" ext upper
    for ext in ${1//|/ }; do
        upper=$(printf '%s' "$ext" | tr '[:lower:]' '[:upper:]')
        pattern+="${pattern:+|}$ext|$upper"
    done
    local IFS=$'\n' extglob_was
    extglob_was=$(shopt -p extglob)
    shopt -s extglob
    COMPREPLY=($(compgen -d -- "$cur"))
    COMPREPLY+=($(compgen -f -X "!*.@($pattern)" -- "$cur"))
    eval "$extglob_was"
    compopt -o filenames 2>/dev/null
}

_varqo() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local readable="bin|exe|rom|eep|e2p|hex|ihx|ihex|s19|srec|s28|s37|mot|mhx|dmp|ttf|elf|axf|vmem|uf2|dfu|mif|coe|mem"
    local written="bin|hex|s19|dmp|ttf|csv|asm|cpp|vmem|uf2|dfu|mif|coe|mem"
    local binary="bin|exe|rom|eep|e2p"
    local long="--help --version --ignore-checksums --accept-truncated --merge= --overlap= --crop= --exclude= --fill-range= --sparse
        --entry --entry= --record-size= --srec-type= --hex-address= --hex-count= --info --info= --word= --endian= --quiet --threads=
        --checksum= --swap= --split= --join= --uf2-payload= --uf2-family= --dfu= --dfuse --fill-pattern= --fill-random --fill-random=
        --section= --no-section= --put= --align= --by-run
        --srec-header --srec-header= --report= --max-lines= --erased= --map= --c-const --c-length"
    case $cur in
    --merge=*)
        # A file to join, by the extensions an input may have.
        _varqo_files "$readable" "${cur#--merge=}"
        COMPREPLY=("${COMPREPLY[@]/#/--merge=}")
        return
        ;;
    --overlap=*)
        COMPREPLY=($(compgen -P --overlap= -W "error first last" -- "${cur#--overlap=}"))
        return
        ;;
    --checksum=*,*)
        return
        ;;
    --checksum=*)
        # The algorithm; the range and address follow a comma.
        local algorithms="crc-8/smbus crc-16/arc crc-16/ibm-3740 crc-16/ccitt-false ccitt-false crc-16/xmodem
            crc-16/kermit crc-16/modbus crc-32/iso-hdlc crc-32 crc-32c crc-32/iscsi crc-32/mpeg-2 crc-32/bzip2 stm32 crc:
            sum8 sum16 sum32 neg-sum8 neg-sum16 neg-sum32 wsum16le wsum16be wsum32le wsum32be neg-wsum16le neg-wsum16be
            neg-wsum32le neg-wsum32be lpc-vector xor8 adler-32 fletcher-16 fletcher-32 sha-256"
        COMPREPLY=($(compgen -P --checksum= -S , -W "$algorithms" -- "${cur#--checksum=}"))
        compopt -o nospace 2>/dev/null
        return
        ;;
    --put=*,*)
        # The kind of value after the address.
        local address=${cur%%,*}
        COMPREPLY=($(compgen -P "$address," -W "u8: u16le: u16be: u32le: u32be: u64le: u64be: bytes: str: strz: file:
            length: time:u32le" -- "${cur#*,}"))
        compopt -o nospace 2>/dev/null
        return
        ;;
    --swap=*,*)
        return
        ;;
    --swap=*)
        COMPREPLY=($(compgen -P --swap= -W "2 4 8" -- "${cur#--swap=}"))
        return
        ;;
    --srec-type=*)
        COMPREPLY=($(compgen -P --srec-type= -W "1 2 3" -- "${cur#--srec-type=}"))
        return
        ;;
    --info=*)
        COMPREPLY=($(compgen -P --info= -W "text json" -- "${cur#--info=}"))
        return
        ;;
    --report=*)
        COMPREPLY=($(compgen -P --report= -W "bytes ranges json dump" -- "${cur#--report=}"))
        return
        ;;
    --erased=*)
        COMPREPLY=($(compgen -P --erased= -W "FF 00" -- "${cur#--erased=}"))
        return
        ;;
    --map=*)
        # A picture: an SVG file or an HTML page.
        _varqo_files "svg|html|htm" "${cur#--map=}"
        COMPREPLY=("${COMPREPLY[@]/#/--map=}")
        return
        ;;
    --word=*)
        COMPREPLY=($(compgen -P --word= -W "1 2 4 8 16" -- "${cur#--word=}"))
        return
        ;;
    --hex-address=*)
        COMPREPLY=($(compgen -P --hex-address= -W "16 20 32" -- "${cur#--hex-address=}"))
        return
        ;;
    --hex-count=*)
        COMPREPLY=($(compgen -P --hex-count= -W "bytes words" -- "${cur#--hex-count=}"))
        return
        ;;
    --endian=*)
        COMPREPLY=($(compgen -P --endian= -W "big little" -- "${cur#--endian=}"))
        return
        ;;
    --uf2-payload=*)
        COMPREPLY=($(compgen -P --uf2-payload= -W "256 476" -- "${cur#--uf2-payload=}"))
        return
        ;;
    --uf2-family=*)
        local families="rp2040 rp2350-arm-s rp2350-arm-ns rp2350-riscv rp2xxx-absolute rp2xxx-data nrf52840 nrf52833
            nrf52 samd21 samd51 saml21 stm32f0 stm32f1 stm32f2 stm32f3 stm32f4 stm32f407 stm32f407vg stm32f7 stm32g0
            stm32g4 stm32h7 stm32l0 stm32l1 stm32l4 stm32l5 stm32wb stm32wl esp32 esp32s2 esp32s3 esp32c2 esp32c3
            esp32c5 esp32c6 esp32c61 esp32h2 esp32p4 esp8266 atmega32 fx2 gd32f350 gd32vf103 kl32l2 lpc55 mimxrt10xx"
        COMPREPLY=($(compgen -P --uf2-family= -W "$families" -- "${cur#--uf2-family=}"))
        return
        ;;
    --section=* | --no-section=*)
        COMPREPLY=($(compgen -P "${cur%%=*}=" -W ".text .data .rodata .bss .eeprom .fuse .lock .signature" -- "${cur#*=}"))
        return
        ;;
    --*=*)
        return
        ;;
    --*)
        COMPREPLY=($(compgen -W "$long" -- "$cur"))
        # An option that takes a value goes on without a blank.
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
        ;;
    -t* | /t*)
        COMPREPLY=($(compgen -P "${cur:0:2}" -W "B H S D T V A C M I U G Q X L" -- "${cur:2}"))
        return
        ;;
    -i* | /i*)
        COMPREPLY=($(compgen -P "${cur:0:2}" -W "B H S D T E F M I U G Q X L" -- "${cur:2}"))
        return
        ;;
    -p?* | /p?*)
        local IFS=$'\n'
        COMPREPLY=($(compgen -P "${cur:0:2}" -f -- "${cur:2}"))
        compopt -o filenames 2>/dev/null
        return
        ;;
    -o* | /o*)
        COMPREPLY=($(compgen -W "-oA" -- "$cur"))
        return
        ;;
    -?* | -)
        if [ "$cur" = - ]; then
            COMPREPLY=(-t -i -f -s -o -oA -r -b -e -L -d -p -h $long)
        fi
        return
        ;;
    esac

    # Which positional argument this is, and for which operation; after
    # "--" every word is a name.
    local i word position=0 operation=convert letter="" input_letter="" names_only=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [ -n "$names_only" ]; then
            ((position++))
            continue
        fi
        case $word in
        --) names_only=1 ;;
        -d* | /d*) operation=compare ;;
        -e* | /e*) operation=explode ;;
        -p?* | /p?*) [ $operation = convert ] && operation=patch ;;
        -t?* | /t?*) letter=${word:2:1} ;;
        -i?* | /i?*) input_letter=${word:2:1} ;;
        --info | --info=*) operation=info ;;
        -?* | /[!/]*) ;;
        *) ((position++)) ;;
        esac
    done
    # TI-TXT files have no extension of their own: they are named .txt.
    local inputs=$readable
    [ "${input_letter^^}" = I ] && inputs=txt
    if [ $operation = info ]; then
        _varqo_files "$inputs" "$cur"
    elif [ $position -eq 0 ]; then
        case $operation in
        patch) _varqo_files "$binary" "$cur" ;;
        *) _varqo_files "$inputs" "$cur" ;;
        esac
    elif [ $position -eq 1 ]; then
        case $operation in
        compare) _varqo_files "$readable" "$cur" ;;
        explode) _varqo_files bin "$cur" ;;
        patch) ;;
        *)
            case ${letter^^} in
            B) _varqo_files bin "$cur" ;;
            H) _varqo_files hex "$cur" ;;
            S) _varqo_files s19 "$cur" ;;
            D) _varqo_files dmp "$cur" ;;
            T) _varqo_files ttf "$cur" ;;
            V) _varqo_files csv "$cur" ;;
            A) _varqo_files asm "$cur" ;;
            C) _varqo_files cpp "$cur" ;;
            M) _varqo_files vmem "$cur" ;;
            I) _varqo_files txt "$cur" ;;
            U) _varqo_files uf2 "$cur" ;;
            G) _varqo_files dfu "$cur" ;;
            Q) _varqo_files mif "$cur" ;;
            X) _varqo_files coe "$cur" ;;
            L) _varqo_files mem "$cur" ;;
            *) _varqo_files "$written" "$cur" ;;
            esac
            ;;
        esac
    fi
}

complete -F _varqo varqo

#!/usr/bin/env bash
# Writes the manual page of larkeen-cli from its own help texts, so that the
# page never disagrees with the program:
#   scripts/make-manpage.sh PATH/TO/larkeen-cli OUTPUT.1
set -euo pipefail
program=$1
output=$2

# roff: a leading dot or quote would be a request; backslashes are escapes.
escape() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/" -e 's/-/\\-/g'; }

version=$("$program" version | sed 's/^Larkeen //')
commands=$("$program" help | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p; s/^  \([a-z][a-z-]*\)$/\1/p')
{
    echo ".TH LARKEEN-CLI 1 \"\" \"Larkeen $version\" \"User Commands\""
    echo ".SH NAME"
    echo "larkeen-cli \\- MPEG-1 and MPEG-2 encoder, multiplexer and MPEG tools without a display"
    echo ".SH SYNOPSIS"
    echo ".B larkeen-cli"
    echo ".I COMMAND"
    echo "[\\fIARGUMENTS\\fR]"
    echo ".SH DESCRIPTION"
    echo ".nf"
    "$program" help | escape
    echo ".fi"
    echo ".SH COMMANDS"
    for command in $commands; do
        echo ".SS $command"
        echo ".nf"
        "$program" help "$command" | escape
        echo ".fi"
    done
    echo ".SH FILES"
    echo ".TP"
    echo ".I ~/.config/larkeen/larkeen.ini"
    echo "the settings (see the settings command)"
    echo ".TP"
    echo ".I ~/.config/larkeen/Larkeen.acf"
    echo "the user's definitions of external MPEG audio encoders, before the installed ones"
    echo ".TP"
    echo ".I share/larkeen/templates/*.mcf"
    echo "the configuration templates (see the templates command)"
    echo ".SH EXIT STATUS"
    echo "0 on success, 1 on failure, 2 for a malformed command line, 128 plus the signal's"
    echo "number when stopped by SIGINT (130), SIGTERM (143) or SIGHUP (129)."
} >"$output"

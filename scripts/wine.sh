# The Wine prefix in which the Windows build is tested. Sourced by ./dev.

use_wine() {
    export WINEPREFIX="$CACHE_FOLDER/wine" WINEDEBUG=-all LANG=C.UTF-8
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

    if [[ ! -e $WINEPREFIX/ready ]]; then
        say "making a Wine prefix in $WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1
        # The roaming folder follows a variable, so each test gives its helper a data folder of
        # its own without a switch in the program.
        wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
            /v AppData /t REG_EXPAND_SZ /d '%TEST_APPDATA%' /f >/dev/null
        wineserver -w
        touch "$WINEPREFIX/ready"
    fi

    # A server that stays for a while makes a start take 0.05 s instead of 1.6 s. Its services
    # are started here, so that they hold no test's pipes.
    wineserver -p120 >/dev/null 2>&1 || true
    wine cmd /c exit >/dev/null 2>&1 </dev/null
}

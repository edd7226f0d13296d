# The Wine prefix in which the Windows build is tested, and the X server that shows its tray.
# Sourced by ./dev.

# A display of its own, so that the helpers under test can show their tray icons and the tests can
# click them. It stays for the next run, as the Wine server does. Two checkouts tested at once each
# take a display of their own through NORVA_TEST_DISPLAY, and with it a prefix of their own.
TEST_DISPLAY=${NORVA_TEST_DISPLAY:-:47}

use_test_display() {
    export DISPLAY=$TEST_DISPLAY
    if xdotool getdisplaygeometry >/dev/null 2>&1; then
        return
    fi
    say "starting an X server without a screen on $DISPLAY"
    setsid Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
    local tries
    for tries in $(seq 100); do
        xdotool getdisplaygeometry >/dev/null 2>&1 && return
        sleep 0.05
    done
    say "the X server did not start on $DISPLAY"
    exit 1
}

use_wine() {
    use_test_display
    # The desktop of a prefix keeps the display it first started with, so the prefix is named after
    # it.
    export WINEPREFIX="$CACHE_FOLDER/wine-display${DISPLAY#:}" WINEDEBUG=-all LANG=C.UTF-8
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

    if [[ ! -e $WINEPREFIX/ready ]]; then
        say "making a Wine prefix in $WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1
        # The roaming folder follows a variable, so each test gives its helper a data folder of
        # its own without a switch in the program.
        wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
            /v AppData /t REG_EXPAND_SZ /d '%TEST_APPDATA%' /f >/dev/null
        # Addresses that a test's helper opens go nowhere instead of to the machine's browser.
        wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d true /f >/dev/null
        wineserver -w
        touch "$WINEPREFIX/ready"
    fi

    # A server that stays for a while makes a start take 0.05 s instead of 1.6 s. Its services
    # and its desktop, which holds the tray icons, are started here, so that they hold no test's
    # pipes. The test display has no window manager, and Wine would wait 2 s for one at each window
    # that it hides, a helper's quit and a closed dialog included, if it managed windows itself.
    wineserver -p120 >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 </dev/null
    # A program that crashes ends at once with the exception's code. Wine's own debugger, which it
    # would start instead, never finishes here, and holds the crashed program and the run with it.
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
        /t REG_SZ /d 'cmd /c exit' /f >/dev/null 2>&1 </dev/null
    wine cmd /c exit >/dev/null 2>&1 </dev/null
}

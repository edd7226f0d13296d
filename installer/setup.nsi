; The setup program: installs the helper for the current user alone, without elevation, into a
; folder of its own with the update program, the packages folder and install.json.
; makensis -DVERSION=<version> -DBIN_DIR=<folder of the programs> -DOUT_FILE=<setup.exe> setup.nsi

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Norva helper"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvaHelper"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
    SetOutPath "$INSTDIR"
    File "${BIN_DIR}/norva-helper.exe"
    File "${BIN_DIR}/norva-update.exe"
    CreateDirectory "$INSTDIR\packages"
    FileOpen $0 "$INSTDIR\install.json" w
    FileWrite $0 '{"id":"NorvaHelper","version":"${VERSION}","channel":"windows-x64"}'
    FileClose $0
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\norva-helper.exe"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Norva"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\norva-helper.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

    ExecWait '"$INSTDIR\norva-helper.exe" --hook install ${VERSION}'
SectionEnd

; The hook removes the start with Windows entry; the data folder, in RoamingAppData, stays.
Section "Uninstall"
    ExecWait '"$INSTDIR\norva-helper.exe" --hook uninstall ${VERSION}'
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\norva-helper.exe"
    Delete "$INSTDIR\norva-helper.exe.new"
    Delete "$INSTDIR\norva-update.exe"
    Delete "$INSTDIR\install.json"
    Delete "$INSTDIR\install.json.new"
    RMDir /r "$INSTDIR\packages"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The setup program: installs the helper for the current user alone, without elevation, into a
; folder of its own with the packages folder and install.json. The helper carries the update program
; and the uninstaller within itself, and its install hook puts them beside it and writes the entry
; of the installed programs, as its update hook does after a self-update.
; makensis -DVERSION=<version> -DBIN_DIR=<folder of the programs> -DOUT_FILE=<setup.exe> setup.nsi
; The uninstaller that the helper carries, which the build makes first:
; makensis -DVERSION=<version> -DUNINSTALLER_FILE=<uninstall.exe> -DOUT_FILE=<unused.exe> setup.nsi

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
; A file that cannot be written ends the setup: it is never skipped.
AllowSkipFiles off

!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

!ifdef UNINSTALLER_FILE
    !uninstfinalize 'cp "%1" "${UNINSTALLER_FILE}"'
!endif

!define PRODUCT "Norva helper"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvaHelper"
; What still runs, by the exit code of norva-update --quit-helper.
!define STILL_RUNNING "The Norva helper is still running and did not quit. Quit it from its icon in the notification area, and try again."
!define STILL_USED_BY_AGENT "The Norva helper is in use by an agent, through its bridge (norva-helper mcp), or by a Norva helper started from another folder. Close that agent or helper, and try again."
!define CANNOT_FINISH "The Norva helper's programs or its entry in the list of installed programs cannot be written in $INSTDIR. The log in the Norva data folder says why."
!define STILL_USED "The Norva helper's program is in use by a process that could not be asked to quit. Close the program that runs norva-helper.exe from $INSTDIR, and try again."

; The helpers that the setup stopped, to be started again with their arguments once it is done.
!define STOPPED_HELPERS "$PLUGINSDIR\stopped-helpers.json"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
; The page after the files is the last one, with the choice to start the helper.
AutoCloseWindow true

Var StartChoice
Var HelperRestarted

Page directory
Page instfiles
Page custom FinishShow FinishLeave
!ifdef UNINSTALLER_FILE
    UninstPage uninstConfirm
    UninstPage instfiles
!endif

; Asks the helpers that run from $INSTDIR to quit, as their tray's Quit does, and waits until
; nothing of the program runs; otherwise says what to close and ends with exit code 2, the folder
; untouched, and the update program has started again the helpers that it stopped.
; ARGUMENTS may name the file in which the update program lists the helpers it stopped.
!macro QUIT_RUNNING_HELPER UPDATE_PROGRAM ARGUMENTS
    ${Do}
        ClearErrors
        ExecWait '"${UPDATE_PROGRAM}" --quit-helper "$INSTDIR"${ARGUMENTS}' $0
        ${If} ${Errors}
            StrCpy $0 1
        ${EndIf}
        ${If} $0 == 0
            ${Break}
        ${ElseIf} $0 == 3
            StrCpy $1 "${STILL_USED_BY_AGENT}"
        ${ElseIf} $0 == 4
            StrCpy $1 "${STILL_USED}"
        ${Else}
            StrCpy $1 "${STILL_RUNNING}"
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONSTOP "$1" /SD IDCANCEL IDRETRY +2
        Abort "$1"
    ${Loop}
!macroend

!ifdef UNINSTALLER_FILE
; This build only makes the uninstaller.
Section "Install"
    WriteUninstaller "$PLUGINSDIR\uninstall.exe"
    ; Its pages are the setup's, which read this.
    StrCpy $HelperRestarted 0
SectionEnd
!else
Section "Install"
    ; This release's update program does the asking, since an older one may not know how.
    InitPluginsDir
    SetOutPath "$PLUGINSDIR"
    File "${BIN_DIR}/norva-update.exe"
    !insertmacro QUIT_RUNNING_HELPER "$PLUGINSDIR\norva-update.exe" ' "${STOPPED_HELPERS}"'

    SetOutPath "$INSTDIR"
    File "${BIN_DIR}/norva-helper.exe"
    CreateDirectory "$INSTDIR\packages"
    ClearErrors
    FileOpen $0 "$INSTDIR\install.json" w
    FileWrite $0 '{"id":"NorvaHelper","version":"${VERSION}","channel":"windows-x64"}'
    FileClose $0
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "Cannot write $INSTDIR\install.json." /SD IDOK
        Abort "Cannot write $INSTDIR\install.json."
    ${EndIf}

    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\norva-helper.exe"

    ; The update program, the uninstaller and the entry of the installed programs.
    ClearErrors
    ExecWait '"$INSTDIR\norva-helper.exe" --hook install ${VERSION}' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
        MessageBox MB_OK|MB_ICONSTOP "${CANNOT_FINISH}" /SD IDOK
        Abort "${CANNOT_FINISH}"
    ${EndIf}

    ; A helper that the setup stopped runs again, with or without the setup's window.
    StrCpy $HelperRestarted 0
    ${If} ${FileExists} "${STOPPED_HELPERS}"
        ExecWait '"$INSTDIR\norva-update.exe" --start-helpers "$INSTDIR" "${STOPPED_HELPERS}"'
        StrCpy $HelperRestarted 1
    ${EndIf}
SectionEnd
!endif

; The last page of a setup with its window: the helper starts when the user leaves the choice on,
; unless the helper that the setup stopped already runs again.
Function FinishShow
    nsDialogs::Create 1018
    Pop $0
    SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:${PRODUCT} Setup: Completed"
    ${If} $HelperRestarted == 1
        ${NSD_CreateLabel} 0 0 100% 24u "The ${PRODUCT} is installed, and runs again."
        Pop $0
    ${Else}
        ${NSD_CreateLabel} 0 0 100% 24u "The ${PRODUCT} is installed."
        Pop $0
        ${NSD_CreateCheckbox} 0 30u 100% 12u "&Start the ${PRODUCT}"
        Pop $StartChoice
        ${NSD_Check} $StartChoice
    ${EndIf}
    GetDlgItem $0 $HWNDPARENT 1
    SendMessage $0 ${WM_SETTEXT} 0 "STR:&Finish"
    GetDlgItem $0 $HWNDPARENT 3
    ShowWindow $0 ${SW_HIDE}
    GetDlgItem $0 $HWNDPARENT 2
    EnableWindow $0 0
    nsDialogs::Show
FunctionEnd

Function FinishLeave
    ${If} $HelperRestarted != 1
        ${NSD_GetState} $StartChoice $0
        ${If} $0 == ${BST_CHECKED}
            Exec '"$INSTDIR\norva-helper.exe"'
        ${EndIf}
    ${EndIf}
FunctionEnd

!ifdef UNINSTALLER_FILE
; The hook removes the start with Windows entry; the data folder, in RoamingAppData, stays.
Section "Uninstall"
    ${If} ${FileExists} "$INSTDIR\norva-update.exe"
        !insertmacro QUIT_RUNNING_HELPER "$INSTDIR\norva-update.exe" ""
    ${EndIf}
    ExecWait '"$INSTDIR\norva-helper.exe" --hook uninstall ${VERSION}'
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\norva-helper.exe"
    Delete "$INSTDIR\norva-helper.exe.new"
    Delete "$INSTDIR\norva-update.exe"
    ; The entry stays while the programs do, so that the uninstall can be run again.
    ${If} ${FileExists} "$INSTDIR\norva-helper.exe"
    ${OrIf} ${FileExists} "$INSTDIR\norva-update.exe"
        MessageBox MB_OK|MB_ICONSTOP "${STILL_RUNNING}" /SD IDOK
        Abort "${STILL_RUNNING}"
    ${EndIf}
    Delete "$INSTDIR\install.json"
    Delete "$INSTDIR\install.json.new"
    RMDir /r "$INSTDIR\packages"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
!endif

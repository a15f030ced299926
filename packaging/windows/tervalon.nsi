; Tervalon's installer for 64-bit Windows: for the current user only, with no
; administrator rights, into %LOCALAPPDATA%\Programs\Tervalon, a folder the
; user can write, so that the safe sites (tervalon.ini) live beside the
; program as they must. Made by scripts/package-windows.sh:
;   makensis -DVERSION=2.1 -DFILE_VERSION=2.1.0.0 -DBUILD=<64-bit build folder>
;            -DOUTFILE=<setup.exe> tervalon.nsi
; Silent with /S (the uninstaller too). Exit status 0 when done, 2 when it
; stopped (Tervalon would not end, a file could not be written, the
; companion's host could not be registered); what stopped it is shown, or in
; a silent run written to the standard error when there is one.

!macro REQUIRE name
  !ifndef ${name}
    !error "define ${name} (see scripts/package-windows.sh)"
  !endif
!macroend
!insertmacro REQUIRE VERSION
!insertmacro REQUIRE FILE_VERSION
!insertmacro REQUIRE BUILD
!insertmacro REQUIRE OUTFILE

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include WinMessages.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tervalon"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PROGRAM "tervalon.exe"
!define HOST "tervalon-companion-host.exe"
!define SHORTCUT "$SMPROGRAMS\Tervalon.lnk"
; The class of the program's form windows; its start-up window among them
; saves everything and ends the program at the end of a session.
!define FORM_CLASS "TervalonForm"
!define ENDSESSION_CLOSEAPP 0x1
!define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
!define PROCESS_TERMINATE 0x0001
!define SYNCHRONIZE 0x00100000

Name "Tervalon"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tervalon"
; An upgrade goes where the safe sites already are.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Tervalon ${VERSION}"

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"

!define MUI_ICON "${BUILD}/generated/icons/enabled.ico"
!define MUI_UNICON "${BUILD}/generated/icons/enabled.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start Tervalon"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Tervalon"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Tervalon ${VERSION} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright 2026-2027 The Tervalon developers"

; Was a running Tervalon ended to replace it (1) or not (0).
Var endedTervalon

!macro SHARED_FUNCTIONS un

; Stops with a message: shown, or in a silent run written to the standard
; error when the one who started it gave one.
Function ${un}Fail
    Exch $0
    Push $1
    Push $2
    DetailPrint "$0"
    ${If} ${Silent}
        System::Call 'kernel32::GetStdHandle(i -12) p .r1'
        ${If} $1 P<> 0
        ${AndIf} $1 P<> -1
            StrCpy $0 "$0$\r$\n"
            StrLen $2 $0
            System::Call 'kernel32::WriteFile(p r1, m r0, i r2, *i 0, p 0)'
        ${EndIf}
    ${Else}
        MessageBox MB_OK|MB_ICONSTOP "$0"
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
    SetErrorLevel 2
    Abort
FunctionEnd

; The id of a running process whose executable is the file given (a full
; path, compared without regard to case), or 0.
Function ${un}ProcessOf
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    Push $8
    StrCpy $7 0
    System::Alloc 65536
    Pop $1
    System::Call 'psapi::EnumProcesses(p r1, i 65536, *i .r2) i .r8'
    ${If} $8 <> 0
        StrCpy $3 0
        ${DoWhile} $3 < $2
            IntPtrOp $4 $1 + $3
            System::Call '*$4(i .r4)'
            System::Call 'kernel32::OpenProcess(i ${PROCESS_QUERY_LIMITED_INFORMATION}, i 0, i r4) p .r5'
            ${If} $5 P<> 0
                System::Call 'kernel32::QueryFullProcessImageNameW(p r5, i 0, w .r6, *i ${NSIS_MAX_STRLEN}) i .r8'
                System::Call 'kernel32::CloseHandle(p r5)'
                ${If} $8 <> 0
                ${AndIf} $6 == $0
                    StrCpy $7 $4
                    ${ExitDo}
                ${EndIf}
            ${EndIf}
            IntOp $3 $3 + 4
        ${Loop}
    ${EndIf}
    System::Free $1
    StrCpy $0 $7
    Pop $8
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; Asks the Tervalon of this folder to end as at the end of a session: it
; saves its safe sites and options and ends. Pushes 1 when one ran and
; ended, 0 when none ran; when it still runs, the user is told and may try
; again, else nothing is changed and the run stops.
Function ${un}EndTervalon
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $4 0
  again:
    Push "$INSTDIR\${PROGRAM}"
    Call ${un}ProcessOf
    Pop $0
    ${If} $0 <> 0
        StrCpy $4 1
        DetailPrint "Asking Tervalon to end"
        StrCpy $1 0
        ${Do}
            FindWindow $1 "${FORM_CLASS}" "" "" $1
            ${If} $1 = 0
                ${ExitDo}
            ${EndIf}
            System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r2)'
            ${If} $2 = $0
                SendMessage $1 ${WM_QUERYENDSESSION} 0 ${ENDSESSION_CLOSEAPP} $3 /TIMEOUT=5000
                ${If} $3 <> 0
                    SendMessage $1 ${WM_ENDSESSION} 1 ${ENDSESSION_CLOSEAPP} $3 /TIMEOUT=5000
                ${EndIf}
            ${EndIf}
        ${Loop}
        ; It saves, then ends.
        StrCpy $1 0
        ${Do}
            Push "$INSTDIR\${PROGRAM}"
            Call ${un}ProcessOf
            Pop $0
            ${If} $0 = 0
            ${OrIf} $1 >= 150
                ${ExitDo}
            ${EndIf}
            Sleep 100
            IntOp $1 $1 + 1
        ${Loop}
    ${EndIf}
    ${If} $0 <> 0
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "Tervalon is running and did not end when asked.$\r$\nEnd it with $\"Exit Program$\", then choose Retry." \
            /SD IDCANCEL IDRETRY again
        Push "Tervalon is still running; nothing was changed. End it with $\"Exit Program$\" and run this again."
        Call ${un}Fail
    ${EndIf}
    StrCpy $0 $4
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; Ends the companion's hosts of this folder: a browser starts one for each
; of its windows that talks to Tervalon, and it holds nothing of its own.
Function ${un}EndHosts
    Push $0
    Push $1
    Push $2
    StrCpy $2 0
    ${Do}
        Push "$INSTDIR\${HOST}"
        Call ${un}ProcessOf
        Pop $0
        ${If} $0 = 0
        ${OrIf} $2 >= 50
            ${ExitDo}
        ${EndIf}
        System::Call 'kernel32::OpenProcess(i ${PROCESS_TERMINATE}|${SYNCHRONIZE}, i 0, i r0) p .r1'
        ${If} $1 P<> 0
            System::Call 'kernel32::TerminateProcess(p r1, i 1)'
            System::Call 'kernel32::WaitForSingleObject(p r1, i 5000)'
            System::Call 'kernel32::CloseHandle(p r1)'
        ${EndIf}
        IntOp $2 $2 + 1
    ${Loop}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

; Runs the host with --register or --unregister; pushes its exit status
; ("error" when it could not be started). Its line goes to the details.
Function ${un}RunHost
    Exch $0
    nsExec::ExecToLog '"$INSTDIR\${HOST}" $0'
    Exch
    Pop $0
FunctionEnd

!macroend
!insertmacro SHARED_FUNCTIONS ""
!insertmacro SHARED_FUNCTIONS "un."

Function .onInit
    SetShellVarContext current
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section "Tervalon" SectionProgram
    SectionIn RO
    Call EndTervalon
    Pop $endedTervalon

    ; A file in use is not skipped unnoticed: "try" leaves the error flag.
    SetOverwrite try
    SetOutPath "$INSTDIR"
    ; The host first: a browser may start it again from the old
    ; registration at any moment, so one in use is ended again.
    StrCpy $1 0
    ${Do}
        Call EndHosts
        ClearErrors
        File "${BUILD}/${HOST}"
        ${IfNot} ${Errors}
            ${ExitDo}
        ${EndIf}
        IntOp $1 $1 + 1
        ${If} $1 >= 20
            Push "Cannot write $INSTDIR\${HOST}: it is in use. Close your browsers and run this again."
            Call Fail
        ${EndIf}
        Sleep 250
    ${Loop}
    ClearErrors
    File "${BUILD}/${PROGRAM}"
    ; The help page and the extension as this version has them, nothing older.
    RMDir /r "$INSTDIR\help"
    RMDir /r "$INSTDIR\extension"
    SetOutPath "$INSTDIR\help"
    File /r "${BUILD}/help/*"
    SetOutPath "$INSTDIR\extension"
    File /r "${BUILD}/extension/chromium"
    File /r "${BUILD}/extension/firefox"
    File "${BUILD}/extension/tervalon-companion.xpi"
    ${If} ${Errors}
        Push "Cannot write the program's files into $INSTDIR."
        Call Fail
    ${EndIf}

    ; What uninstalls it, before anything that can still fail.
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tervalon"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Tervalon developers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    SectionGetSize ${SectionProgram} $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

    Push "--register"
    Call RunHost
    Pop $0
    ${If} $0 != 0
        Push "The companion's host could not be registered with the browsers ($0)."
        Call Fail
    ${EndIf}

    ; The Tervalon that was ended runs again (the finish page offers it
    ; otherwise).
    ${If} $endedTervalon = 1
    ${AndIf} ${Silent}
        Exec '"$INSTDIR\${PROGRAM}"'
    ${EndIf}
SectionEnd

Section "Uninstall"
    Call un.EndTervalon
    Pop $0

    ; The browsers' registration first, while all can still be put back.
    Push "--unregister"
    Call un.RunHost
    Pop $0
    ${If} $0 != 0
        Push "--register"
        Call un.RunHost
        Pop $0
        Push "The companion's host could not be unregistered from the browsers; nothing was removed."
        Call un.Fail
    ${EndIf}
    Call un.EndHosts
    ; A Tervalon started again meanwhile holds its program file: then the
    ; registration goes back and nothing is removed.
    ClearErrors
    Delete "$INSTDIR\${PROGRAM}"
    ${If} ${Errors}
    ${OrIf} ${FileExists} "$INSTDIR\${PROGRAM}"
        Push "--register"
        Call un.RunHost
        Pop $0
        Push "Tervalon is running; nothing was removed. End it with $\"Exit Program$\" and run this again."
        Call un.Fail
    ${EndIf}

    Delete "$INSTDIR\${HOST}"
    RMDir /r "$INSTDIR\help"
    RMDir /r "$INSTDIR\extension"
    Delete "$INSTDIR\uninstall.exe"
    Delete "${SHORTCUT}"
    ; "Run at StartUp" would start a program that is gone.
    ReadRegStr $0 HKCU "${RUN_KEY}" "Tervalon"
    ${If} $0 == '"$INSTDIR\${PROGRAM}"'
    ${OrIf} $0 == "$INSTDIR\${PROGRAM}"
        DeleteRegValue HKCU "${RUN_KEY}" "Tervalon"
    ${EndIf}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; The folder stays while it holds the user's safe sites (tervalon.ini).
    RMDir "$INSTDIR"
SectionEnd

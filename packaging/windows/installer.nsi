; The setup program of Zelvio Drive for Windows (makensis; packaging/windows/make-packages.sh
; calls it). Installs for the current user only, without an administrator prompt, into
; %LOCALAPPDATA%\Programs\Zelvio Drive.
;
; Defined by the caller: VERSION (2.0.6), STAGE (the folder holding what is installed:
; zelvio-drive.exe, its DLLs, licenses\), FILES_NSH and UNFILES_NSH (the install and remove
; commands for exactly the staged files, generated from STAGE), ICON, OUTFILE.
;
; Command line, besides NSIS's own /S (silent) and /D=<folder>:
;   /P        passive: no questions, only the progress window, which closes by itself
;   /UPDATE   replacing a running version: the running program is asked to quit (as the tray's
;             Quit does) and waited for, at most 30 seconds, before its files are replaced
;   /R        start the program once installed
;   /ARGS ... everything after /ARGS is the command line for that start, passed on verbatim
; (this is the hand-off of the program's updater: "/P /R /UPDATE /ARGS <its own arguments>").

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define NAME "Zelvio Drive"
!define IDENTIFIER "com.zelvio.zelvio-drive"
!define EXE "zelvio-drive.exe"
!define PUBLISHER "Zelvio"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The WebView2 runtime's client id, under which its installer records its version ("pv").
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"
; The running program holds this mutex (its single-instance guard) until it has ended.
!define INSTANCE_MUTEX "Local\${IDENTIFIER}"

Name "${NAME}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${NAME} ${VERSION}"

VIProductVersion "${NUMERIC_VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${NAME} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

Var Passive
Var Update
Var Restart
Var LaunchArgs

Page directory SkipWhenPassive
Page instfiles
UninstPage uninstConfirm un.SkipWhenPassive
UninstPage instfiles

; Reads /P, /UPDATE, /R and /ARGS. The options are looked for only before /ARGS: what follows
; it belongs to the program, whatever it looks like.
!macro READ_OPTIONS PREFIX
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Restart 0
  StrCpy $LaunchArgs ""
  ${GetParameters} $0
  ; " /ARGS" (or "/ARGS" at the start) splits the options from the program's arguments.
  StrCpy $1 " $0 "
  ${WordFind} "$1" " /ARGS " "E+1{" $2
  ${If} ${Errors}
    StrCpy $2 $1
  ${Else}
    ${WordFind} "$1" " /ARGS " "+1}" $3
    ; The trailing blank added above.
    StrCpy $LaunchArgs $3 -1
  ${EndIf}
  StrCpy $2 "$2 "
  ${WordFind} "$2" " /P " "E*" $3
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ${WordFind} "$2" " /UPDATE " "E*" $3
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
  ${WordFind} "$2" " /R " "E*" $3
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
  ClearErrors
!macroend

Function .onInit
  !insertmacro READ_OPTIONS ""
  ${If} $Passive = 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro READ_OPTIONS "un."
  ${If} $Passive = 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive = 1
    Abort
  ${EndIf}
FunctionEnd

Function un.SkipWhenPassive
  ${If} $Passive = 1
    Abort
  ${EndIf}
FunctionEnd

; Asks a running program to quit, as the tray's Quit does ("zelvio-drive.exe --quit" hands it
; to the running copy and returns at once), and waits until its single-instance mutex is gone,
; at most 30 seconds.
!macro QUIT_RUNNING_PROGRAM PREFIX
  Function ${PREFIX}QuitRunningProgram
    ${If} ${FileExists} "$INSTDIR\${EXE}"
      DetailPrint "Asking a running ${NAME} to quit"
      ExecWait '"$INSTDIR\${EXE}" --quit' $0
    ${EndIf}
    StrCpy $1 0
    ${Do}
      ; SYNCHRONIZE (0x00100000) is all an open needs; it fails once the mutex is gone.
      System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p.r0'
      ${If} $0 P= 0
        ${Break}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r0)'
      ${If} $1 >= 300
        DetailPrint "${NAME} is still running; its files may be in use"
        ${Break}
      ${EndIf}
      Sleep 100
      IntOp $1 $1 + 1
    ${Loop}
    ; The mutex goes a moment before the process does: wait (at most 10 seconds more) until the
    ; program file opens for writing, which Windows refuses while the program runs.
    ${If} ${FileExists} "$INSTDIR\${EXE}"
      StrCpy $1 0
      ${Do}
        ClearErrors
        FileOpen $2 "$INSTDIR\${EXE}" a
        ${IfNot} ${Errors}
          FileClose $2
          ${Break}
        ${EndIf}
        ${If} $1 >= 100
          ${Break}
        ${EndIf}
        Sleep 100
        IntOp $1 $1 + 1
      ${Loop}
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro QUIT_RUNNING_PROGRAM ""
!insertmacro QUIT_RUNNING_PROGRAM "un."

; Whether the WebView2 runtime is installed: per machine (recorded in the 32-bit registry view)
; or for this user. The program cannot show its window without it; nothing is downloaded here,
; the user is told where to get it.
Function CheckWebView2
  SetRegView 32
  ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  SetRegView 64
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    DetailPrint "The Microsoft Edge WebView2 Runtime is not installed: get it from ${WEBVIEW2_URL}"
    ${If} $Passive = 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "${NAME} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nGet the Evergreen Runtime from ${WEBVIEW2_URL} and install it; ${NAME} starts once it is there." /SD IDOK
    ${EndIf}
  ${Else}
    DetailPrint "Microsoft Edge WebView2 Runtime $0"
  ${EndIf}
FunctionEnd

Section "Install"
  SetShellVarContext current
  ${If} $Update = 1
    Call QuitRunningProgram
  ${EndIf}
  Call CheckWebView2

  SetOutPath "$INSTDIR"
  SetOverwrite on
  !include "${FILES_NSH}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ${If} $Restart = 1
    DetailPrint "Starting ${NAME}"
    ${If} $LaunchArgs == ""
      Exec '"$INSTDIR\${EXE}"'
    ${Else}
      Exec '"$INSTDIR\${EXE}" $LaunchArgs'
    ${EndIf}
  ${EndIf}
SectionEnd

; Removes what the setup program installed: the program's files, the shortcut, the uninstall
; entry and the start-at-sign-in value. The user's data (settings.json, cookies.json and the
; web view's data, in the roaming application-data folder) stays.
Section "Uninstall"
  SetShellVarContext current
  ; Out of the program folder: a folder that is a process's working folder cannot be removed,
  ; and the programs started here (the --quit call) inherit it.
  SetOutPath "$TEMP"
  Call un.QuitRunningProgram
  !include "${UNFILES_NSH}"
  Delete "$INSTDIR\uninstall.exe"
  ; A program that has just ended can still hold the folder as its working folder for a moment
  ; (the setup program starts it there): tried again for at most 10 seconds. RMDir without /r
  ; removes the folder only when it is empty.
  StrCpy $1 0
  ${Do}
    ClearErrors
    RMDir "$INSTDIR"
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
      ${Break}
    ${EndIf}
    ${If} $1 >= 100
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
  DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${NAME}"
SectionEnd

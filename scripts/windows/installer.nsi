; The Windows installer of a release, made by `scripts/package --target windows`
; with makensis. Per user, without administrator rights: the program goes to
; %LOCALAPPDATA%\Programs\Kelnir Ostrel (or the folder an earlier install
; recorded), with a Start-menu shortcut, an uninstaller and the kelnir: link
; handler. Settings, keys, the extracted server and the web view's data live
; in the user's own folders and are never touched.
;
; Switches (before /ARGS):
;   /S        silent: no window at all
;   /P        passive: no questions, only the progress window, closed at the end
;   /R        start the program when done
;   /UPDATE   an update launched by the running program: wait until it (and
;             the local server it ran) has ended, then replace the files
;   /ARGS ... everything after it is passed on to the program /R starts
;   /D=DIR    installation folder (last, unquoted; makensis's own rule)
;
; Defined by the packaging script: VERSION, OUTFILE, PAYLOAD (the folder of
; files to install), PAYLOAD_FILES (an include file with one `File` line per
; file), PAYLOAD_REMOVE (its `Delete` lines for the uninstaller), ICON.

; 64-bit like the program it carries (and Wine without its 32-bit half runs it).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Kelnir Ostrel"
!define IDENTIFIER "example.kelnir.ostrel"
!define PROGRAM "kelnir-ostrel.exe"
!define NODE "binaries\node-x86_64-pc-windows-msvc.exe"
!define SCHEME "kelnir"
!define RECORD_KEY "Software\${IDENTIFIER}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; How long an update waits for the program and its server to end.
!define WAIT_SECONDS 60

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${RECORD_KEY}" "InstallDir"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

Var Passive
Var Restart
Var Update
Var ProgramArguments

Page directory SkipWhenPassive
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Splits the installer's parameters at the token /ARGS: the switches before
; it are read here, the rest is kept as it was written (the updater quoted
; each argument) for the program /R starts.
Function .onInit
  StrCpy $Passive 0
  StrCpy $Restart 0
  StrCpy $Update 0
  StrCpy $ProgramArguments ""
  ${GetParameters} $0
  StrCpy $1 ""      ; the token being read
  StrCpy $2 0       ; position
  StrLen $3 $0
  ${Do}
    ${If} $2 >= $3
      StrCpy $4 " "
    ${Else}
      StrCpy $4 $0 1 $2
    ${EndIf}
    ${If} $4 == " "
    ${OrIf} $4 == "$\t"
      ${If} $1 S== "/P"
        StrCpy $Passive 1
      ${ElseIf} $1 S== "/R"
        StrCpy $Restart 1
      ${ElseIf} $1 S== "/UPDATE"
        StrCpy $Update 1
      ${ElseIf} $1 S== "/ARGS"
        IntOp $2 $2 + 1
        StrCpy $ProgramArguments $0 "" $2
        ${Break}
      ${EndIf}
      StrCpy $1 ""
      ${If} $2 >= $3
        ${Break}
      ${EndIf}
    ${Else}
      StrCpy $1 "$1$4"
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; Sets $9 to 1 while FILE is in use by a running process (Windows refuses
; to open a running program's file for writing), else to 0. The result is a
; variable: LogicLib's test of the error flag clears it.
!macro InUse FILE
  StrCpy $9 0
  ${If} ${FileExists} "${FILE}"
    ClearErrors
    FileOpen $7 "${FILE}" a
    ${If} ${Errors}
      StrCpy $9 1
    ${Else}
      FileClose $7
    ${EndIf}
  ${EndIf}
!macroend

; Waits up to WAIT_SECONDS for FILE to be free; $9 stays 1 when it is not.
!macro WaitUntilFree FILE
  StrCpy $8 0
  ${Do}
    !insertmacro InUse "${FILE}"
    ${If} $9 == 0
    ${OrIf} $8 >= ${WAIT_SECONDS}0
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $8 $8 + 1
  ${Loop}
!macroend

Section "Install"
  SetShellVarContext current
  ; An update waits for the program that launched it, then for the server it
  ; ran, to end; a user's install is refused while the program runs.
  ${If} $Update == 1
    !insertmacro WaitUntilFree "$INSTDIR\${PROGRAM}"
    ${If} $9 == 0
      !insertmacro WaitUntilFree "$INSTDIR\${NODE}"
    ${EndIf}
  ${Else}
    !insertmacro InUse "$INSTDIR\${PROGRAM}"
    ${If} $9 == 0
      !insertmacro InUse "$INSTDIR\${NODE}"
    ${EndIf}
  ${EndIf}
  ${If} $9 == 1
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is running from $INSTDIR; quit it and run the installer again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  !include "${PAYLOAD_FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Later installs and updates go to the same folder.
  WriteRegStr HKCU "${RECORD_KEY}" "InstallDir" "$INSTDIR"

  ; The kelnir: link handler, as the program's own registration writes it:
  ; the whole link, spaces and all, is the one argument.
  WriteRegStr HKCU "Software\Classes\${SCHEME}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "Software\Classes\${SCHEME}" "URL Protocol" ""
  WriteRegStr HKCU "Software\Classes\${SCHEME}\DefaultIcon" "" '"$INSTDIR\${PROGRAM}",0'
  WriteRegStr HKCU "Software\Classes\${SCHEME}\shell\open\command" "" '"$INSTDIR\${PROGRAM}" "%1"'

  ; Start menu: started in the installation folder, where the program finds
  ; its tray icon.
  CreateShortCut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  ; Apps & features.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${PROGRAM}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\${PROGRAM}" $ProgramArguments'
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Removes what the installer put there and nothing else: the user's
; settings, keys, extracted server, web view data and logs stay.
Section "Uninstall"
  !insertmacro InUse "$INSTDIR\${PROGRAM}"
  ${If} $9 == 0
    !insertmacro InUse "$INSTDIR\${NODE}"
  ${EndIf}
  ${If} $9 == 1
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is running; quit it and run the uninstaller again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  !include "${PAYLOAD_REMOVE}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\binaries"
  RMDir "$INSTDIR\icons"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"

  ; The link handler only while it is still this installation's.
  ReadRegStr $0 HKCU "Software\Classes\${SCHEME}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${PROGRAM}" "%1"'
    DeleteRegKey HKCU "Software\Classes\${SCHEME}"
  ${EndIf}
  ; The start-at-login entry, likewise, only while it starts this
  ; installation's program.
  ReadRegStr $0 HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${PRODUCT}"
  StrLen $2 '"$INSTDIR\${PROGRAM}"'
  StrCpy $1 $0 $2
  ${If} $1 == '"$INSTDIR\${PROGRAM}"'
    DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${PRODUCT}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RECORD_KEY}" "InstallDir"
  DeleteRegKey /ifempty HKCU "${RECORD_KEY}"
SectionEnd

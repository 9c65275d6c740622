; The Windows installer: a per-user install without administrator rights.
; makensis -DVERSION=x.y.z -DSTAGE=<installed tree> -DOUTFILE=<setup.exe> -DICON=<vellomi.ico> vellomi.nsi
;
; The self-update's helper runs it as
;   setup.exe /SILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL /DIR="…" /LOG="…"
; NSIS itself knows only /S and /D=, so .onInit reads these from the raw
; command line.
Unicode true
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS Win10
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef STAGE
  !error "STAGE is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "Vellomi-${VERSION}-setup.exe"
!endif

; With a signing script, the uninstaller and the installer are signed as they are written.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

!define APP_NAME "Vellomi"
!define APP_EXE "vellomi.exe"
; The same ID the program gives its own notices and windows.
!define APP_ID "kr.vellomi.Vellomi"
!define PUBLISHER "Vellomi"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellomi"
!define INSTANCE_MUTEX "Local\vellomi_single_instance"
; The hidden window of a running program; WM_CLOSE asks it to end.
!define HOST_WINDOW_CLASS "VellomiHostWindow"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vellomi"
BrandingText "${APP_NAME} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1042 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1042 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1042 "FileDescription" "${APP_NAME} 설치 프로그램"
VIAddVersionKey /LANG=1042 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "LegalCopyright" "${PUBLISHER}"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_CUSTOMFUNCTION_GUIINIT GuiInit
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "${APP_NAME} 실행하기"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "지울 항목을 고르세요. 설정과 작업 목록은 고르지 않으면 남겨 둡니다."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Korean"

Var LogFile
Var NoCancel

; One line of the script's own log, UTF-8 with CR LF, appended to /LOG="…".
!macro Log text
  Push "${text}"
  !ifdef __UNINSTALL__
    Call un.WriteLog
  !else
    Call WriteLog
  !endif
!macroend
!define Log "!insertmacro Log"

!macro WRITE_LOG_FUNCTION un
Function ${un}WriteLog
  Exch $0
  Push $1
  Push $2
  Push $3
  ${If} $LogFile != ""
    ClearErrors
    FileOpen $1 "$LogFile" a
    ${IfNot} ${Errors}
      FileSeek $1 0 END
      StrCpy $0 "$0$\r$\n"
      ; The UTF-8 bytes of the line, written as they are.
      System::Call "kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p 0, i 0, p 0, p 0) i .r2"
      ${If} $2 > 1
        System::Alloc $2
        Pop $3
        System::Call "kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p r3, i r2, p 0, p 0)"
        IntOp $2 $2 - 1
        System::Call "kernel32::WriteFile(p r1, p r3, i r2, *i 0, p 0)"
        System::Free $3
      ${EndIf}
      FileClose $1
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro WRITE_LOG_FUNCTION ""
!insertmacro WRITE_LOG_FUNCTION "un."

; Ends every process of the image on the stack with its children; a
; taskkill without /T (Wine's) ends the processes alone.
!macro END_PROCESSES_FUNCTION un
Function ${un}EndProcesses
  Exch $0
  Push $1
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /T /IM $0'
  Pop $1
  ${If} $1 != 0
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM $0'
    Pop $1
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro END_PROCESSES_FUNCTION ""
!insertmacro END_PROCESSES_FUNCTION "un."

; Asks a running Vellomi to end: WM_CLOSE to its hidden window, then up to
; 10 s for its single-instance mutex to go, then its processes are ended.
!macro CLOSE_RUNNING_FUNCTION un
Function ${un}CloseRunning
  Push $0
  Push $1
  System::Call "kernel32::OpenMutexW(i 0x00100000, i 0, w '${INSTANCE_MUTEX}') p .r0"
  ${If} $0 P= 0
    Pop $1
    Pop $0
    Return
  ${EndIf}
  System::Call "kernel32::CloseHandle(p r0)"
  ${Log} "실행 중인 ${APP_NAME}에 종료를 요청합니다."
  FindWindow $0 "${HOST_WINDOW_CLASS}"
  ${If} $0 P<> 0
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
  ${EndIf}
  StrCpy $1 0
  ${Do}
    System::Call "kernel32::OpenMutexW(i 0x00100000, i 0, w '${INSTANCE_MUTEX}') p .r0"
    ${If} $0 P= 0
      ${Log} "${APP_NAME}이(가) 종료되었습니다."
      ${Break}
    ${EndIf}
    System::Call "kernel32::CloseHandle(p r0)"
    ; After the kill, a few seconds more for the system to free the files.
    ${If} $1 = 100
      ${Log} "10초 안에 끝나지 않아 ${APP_NAME}의 프로세스를 끝냅니다."
      Push ${APP_EXE}
      Call ${un}EndProcesses
      Push vellomi-serve.exe
      Call ${un}EndProcesses
    ${ElseIf} $1 >= 150
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_FUNCTION ""
!insertmacro CLOSE_RUNNING_FUNCTION "un."

; Sets the AppUserModelID on a shortcut (IPropertyStore of the shell link),
; so the taskbar and the notices group under the program's own ID.
Function SetShortcutAppId
  Exch $0  ; the .lnk path
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, g '{000214F9-0000-0000-C000-000000000046}', *p .r1) i .r2"
  ${If} $2 = 0
    System::Call "$1->0(g '{0000010b-0000-0000-C000-000000000046}', *p .r3) i .r2"
    ${If} $2 = 0
      System::Call "$3->5(w r0, i 2) i .r2"
      System::Call "$1->0(g '{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}', *p .r4) i .r2"
      ${If} $2 = 0
        System::Call "*(&w128 '${APP_ID}') p .r5"
        System::Call "*(&i2 31, &i2 0, &i2 0, &i2 0, p r5, p 0) p .r2"
        System::Call "$4->6(g '{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}', i 5, p r2) i .r0"
        ${If} $0 = 0
          System::Call "$4->7() i .r0"
        ${EndIf}
        ${Log} "바로 가기 앱 ID 설정 결과: $0"
        System::Free $2
        System::Free $5
        System::Call "$4->2()"
      ${EndIf}
      System::Call "$3->6(p 0, i 1) i .r2"
      System::Call "$3->2()"
    ${EndIf}
    System::Call "$1->2()"
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Var DirSwitch
Var SilentSwitch

; The switches, from the raw command line: a token ends at a space outside
; quotes, and quotes anywhere in it are dropped, so /DIR="C:\a b" and
; "/DIR=C:\a b" both give C:\a b. Names are matched without regard to case.
!macro PARSE_SWITCHES_FUNCTION un
Function ${un}TakeSwitch
  ${If} $R3 == ""
    Return
  ${EndIf}
  StrCpy $R6 $R3 5
  ${If} $R6 == "/DIR="
    StrCpy $DirSwitch $R3 "" 5
  ${ElseIf} $R6 == "/LOG="
    StrCpy $LogFile $R3 "" 5
  ${ElseIf} $R3 == "/SILENT"
  ${OrIf} $R3 == "/VERYSILENT"
    StrCpy $SilentSwitch 1
  ${ElseIf} $R3 == "/NOCANCEL"
    StrCpy $NoCancel 1
  ${EndIf}
  ; /SUPPRESSMSGBOXES: every message box has its silent answer; /NORESTART:
  ; nothing here ever restarts the machine.
FunctionEnd

Function ${un}ParseSwitches
  ${GetParameters} $R0
  StrLen $R1 $R0
  StrCpy $R2 0
  StrCpy $R3 ""
  StrCpy $R4 0
  ${DoWhile} $R2 < $R1
    StrCpy $R5 $R0 1 $R2
    IntOp $R2 $R2 + 1
    ${If} $R5 == '"'
      IntOp $R4 1 - $R4
    ${ElseIf} $R5 == " "
    ${AndIf} $R4 = 0
      Call ${un}TakeSwitch
      StrCpy $R3 ""
    ${Else}
      StrCpy $R3 "$R3$R5"
    ${EndIf}
  ${Loop}
  Call ${un}TakeSwitch
FunctionEnd
!macroend
!insertmacro PARSE_SWITCHES_FUNCTION ""
!insertmacro PARSE_SWITCHES_FUNCTION "un."

Function .onInit
  Call ParseSwitches
  ${GetParameters} $0
  ${Log} "${APP_NAME} ${VERSION} 설치 시작: $0"
  ${If} $SilentSwitch == 1
    SetSilent silent
  ${EndIf}
  ${If} $DirSwitch != ""
    StrCpy $INSTDIR $DirSwitch
  ${EndIf}
  ${Log} "설치 폴더: $INSTDIR"
FunctionEnd

Function GuiInit
  ${If} $NoCancel == 1
    GetDlgItem $0 $HWNDPARENT 2
    EnableWindow $0 0
  ${EndIf}
FunctionEnd

Section "${APP_NAME}" SecMain
  SectionIn RO
  Call CloseRunning
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File /r "${STAGE}\*.*"
  CreateDirectory "$INSTDIR\bin"
  ${Log} "파일을 설치했습니다."

  WriteUninstaller "$INSTDIR\unins000.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\unins000.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\unins000.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  ${Log} "제거 항목을 등록했습니다."

  CreateShortCut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0
  Push "$SMPROGRAMS\${APP_NAME}.lnk"
  Call SetShortcutAppId
  ${Log} "시작 메뉴 바로 가기: $SMPROGRAMS\${APP_NAME}.lnk"
  ${Log} "설치를 마쳤습니다."
SectionEnd

Function un.onInit
  Call un.ParseSwitches
  ${If} $SilentSwitch == 1
    SetSilent silent
  ${EndIf}
FunctionEnd

Section "un.${APP_NAME}" UnSecMain
  SectionIn RO
  Call un.CloseRunning
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  ; Only what the installer laid down; tools the user added to bin\ go with the folder.
  RMDir /r "$INSTDIR\web"
  RMDir /r "$INSTDIR\bin"
  Delete "$INSTDIR\${APP_EXE}"
  Delete "$INSTDIR\vellomi-serve.exe"
  Delete "$INSTDIR\설명서.html"
  Delete "$INSTDIR\unins000.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${Log} "${APP_NAME}을(를) 제거했습니다."
SectionEnd

Section /o "un.내 설정과 작업 목록도 지우기" UnSecData
  RMDir /r "$LOCALAPPDATA\${APP_NAME}"
  ${Log} "설정과 작업 목록을 지웠습니다."
SectionEnd

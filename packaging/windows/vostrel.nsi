; The Windows installer, vostrel-setup.exe (NSIS):
;   makensis -DSTAGE=<folder of the files to install> -DOUTFILE=<setup.exe>
;            -DVERSION=<x.y.z> vostrel.nsi
; STAGE holds exactly what is installed: vostrel.exe (the window),
; vostrel-cli.exe, ZQV, ZQV.dll, 7z.exe with its license, zqvu.ico, res\,
; translations\ (Qt's own Chinese texts), Qt's DLLs and plugins\, LICENSE.txt
; (shown on the licence page) and THIRD-PARTY-NOTICES.txt.
;
; Installs into one folder under Program Files, with a Start-menu entry and
; an entry among the installed programs; at the end it starts the window with
; "/install", which reports the installation and opens the window (in silent
; mode only when asked with /RUN). The uninstaller first runs the program
; with "/uninstall" and waits for it: it reports the removal from the
; program's folder (its wait for the reply is bounded), leaving nothing
; elsewhere; then the uninstaller removes what the installer put there. The
; user's download cache and job logs, in the profile's local application
; data, stay. /S runs either without pages.

; A 64-bit installer for 64-bit programs (wine64 runs it too).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define PRODUCT "Vostrel U盘启动"
!define FOLDER "Vostrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vostrel"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${FOLDER}"
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ICON "${STAGE}\zqvu.ico"
!define MUI_UNICON "${STAGE}\zqvu.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\vostrel.exe"
!define MUI_FINISHPAGE_RUN_PARAMETERS "/install"

!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; What the installer puts into the program's folder: removed again, one by one.
!macro ProgramFiles do
  ${do} "$INSTDIR\vostrel.exe"
  ${do} "$INSTDIR\vostrel-cli.exe"
  ${do} "$INSTDIR\ZQV"
  ${do} "$INSTDIR\ZQV.dll"
  ${do} "$INSTDIR\7z.exe"
  ${do} "$INSTDIR\7z-License.txt"
  ${do} "$INSTDIR\7z-copyright.txt"
  ${do} "$INSTDIR\zqvu.ico"
  ${do} "$INSTDIR\README.txt"
  ${do} "$INSTDIR\LICENSE.txt"
  ${do} "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  ${do} "$INSTDIR\Qt5Core.dll"
  ${do} "$INSTDIR\Qt5Gui.dll"
  ${do} "$INSTDIR\Qt5Widgets.dll"
  ${do} "$INSTDIR\Qt5Network.dll"
  ${do} "$INSTDIR\uninstall.exe"
  ; Not the installer's, but the program's own settings (the service's
  ; addresses an administrator put there): they go with the program.
  ${do} "$INSTDIR\service.conf"
!macroend
!define Remove "Delete"

Function .onInit
  SetRegView 64
FunctionEnd

Section "Install"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "${SHORTCUT}" "$INSTDIR\vostrel.exe" "" "$INSTDIR\zqvu.ico" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Vostrel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zqvu.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; With pages, the finish page's box starts the window; silent, only /RUN does.
Function .onInstSuccess
  ${If} ${Silent}
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/RUN" $1
    ${IfNot} ${Errors}
      Exec '"$INSTDIR\vostrel.exe" /install'
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  ; The removal report, from the program's folder: this returns when it is
  ; answered or the program's bound on the wait ran out.
  ${If} ${FileExists} "$INSTDIR\vostrel.exe"
    ExecWait '"$INSTDIR\vostrel.exe" /uninstall'
  ${EndIf}
  !insertmacro ProgramFiles ${Remove}
  RMDir /r "$INSTDIR\res"
  RMDir /r "$INSTDIR\translations"
  RMDir /r "$INSTDIR\plugins"
  ; Only when empty: whatever else stands there is not the installer's.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

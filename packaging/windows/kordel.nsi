; The Windows installer: kordel-setup-VERSION.exe, made with NSIS (Debian's nsis) by
; packaging/windows/installer.sh from the folder packaging/windows/deploy.sh lays out.
;   makensis -DVERSION=2.15 -DAPPDIR=<deploy folder> -DOUTFILE=<setup.exe> kordel.nsi
; Per machine: the program under Program Files, Start menu shortcuts for every user, an entry in
; "Programs and Features". Silent with /S (and /D=<folder> for another folder). The uninstaller
; removes the program's files, the shortcuts and the entry, and never a user's settings or data
; files: the program keeps those in the folder it is started from, or in the user's
; Documents\Kordel when it is started from its own folder (the shortcuts do that).
; /SERVICE=PORT (silent or not) also registers the collection service "Kordel" on that port
; (kordel-cli.exe service install --name Kordel --port PORT --data calls.txt): it starts with
; the system and works in ProgramData\Kordel\Kordel. The uninstaller stops and removes the
; service "Kordel" first; the service's folder and data stay.
Unicode true
; A 64-bit installer: the program is 64-bit, and Wine here runs 64-bit programs only.
Target amd64-unicode
!ifndef VERSION
  !error "VERSION is not defined (-DVERSION=...)"
!endif
!ifndef APPDIR
  !error "APPDIR is not defined (-DAPPDIR=<the folder of deploy.sh>)"
!endif
!ifndef LISTDIR
  !error "LISTDIR is not defined (-DLISTDIR=<the folder of the file lists>)"
!endif
!ifndef OUTFILE
  !define OUTFILE "kordel-setup-${VERSION}.exe"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kordel"

Name "Kordel ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kordel"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestDPIAware true
!ifdef ICON
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif

!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Kordel работает только в 64-разрядной Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Kordel"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; The files of deploy.sh's folder (the list is made by installer.sh), so that the uninstaller
  ; removes exactly these.
  !include "${LISTDIR}/install_files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Kordel"
  CreateShortcut "$SMPROGRAMS\Kordel\Kordel.lnk" "$INSTDIR\kordel.exe" "" "$INSTDIR\kordel.exe" 0
  CreateShortcut "$SMPROGRAMS\Kordel\Удалить Kordel.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kordel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kordel.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; The collection service, when /SERVICE=PORT asks for it.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SERVICE=" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 != ""
    nsExec::ExecToLog '"$INSTDIR\kordel-cli.exe" service install --name Kordel --port "$R1" --data calls.txt'
    Pop $R2
    ${If} $R2 != 0
      MessageBox MB_ICONEXCLAMATION "Служба Kordel не зарегистрирована (код $R2). Зарегистрируйте ее командой kordel-cli.exe service install от имени администратора." /SD IDOK
    ${EndIf}
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ; The service "Kordel" (of /SERVICE= or of kordel-cli.exe service install) is stopped and
  ; removed while its program is still there; without one this only says so, in the log.
  nsExec::ExecToLog '"$INSTDIR\kordel-cli.exe" service remove --name Kordel'
  Pop $R0
  !include "${LISTDIR}/uninstall_files.nsh"
  Delete "$INSTDIR\uninstall.exe"
  ; Only empty folders go: a file a user put there stays.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Kordel\Kordel.lnk"
  Delete "$SMPROGRAMS\Kordel\Удалить Kordel.lnk"
  RMDir "$SMPROGRAMS\Kordel"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

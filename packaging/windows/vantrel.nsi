; The setup program of Vantrel for Windows: it installs for the current user only, needing no
; administrator. scripts/build-windows-installer.sh stages the files and defines:
;   VERSION   the program's version, three numbers
;   STAGE     the staged install folder (cmake --install, ffmpeg and ffprobe added)
;   REMOVE    a file of Delete and RMDir lines for exactly the staged files
;   LICENSE   the notices, as the licence page shows them
;   ICON      the program's icon
;   SIZE_KB   the installed size, for the list of installed programs
;   OUTFILE   where the setup program goes

; 64-bit like the program it installs: a 32-bit setup program would not even start where
; only 64-bit Windows programs run (Wine without its 32-bit part, for one).
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel"
; Where the program's start-at-login setting lives (app/start_at_login.cpp).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"

Name "Vantrel"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vantrel"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" InstallLocation
BrandingText "Vantrel ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "Vantrel"
VIAddVersionKey /LANG=1033 CompanyName "Vantrel Software"
VIAddVersionKey /LANG=1033 FileDescription "Vantrel Setup"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 LegalCopyright "Copyright 2026 Vantrel Software"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\vantrel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Vantrel"
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; A running copy holds its files open, so it ends before they are replaced or removed.
!macro StopVantrel
  nsExec::Exec '"$SYSDIR\taskkill.exe" /IM vantrel.exe /T /F'
  Pop $0
!macroend

Function .onInit
  SetShellVarContext current
FunctionEnd

Section "Vantrel" SectionProgram
  SectionIn RO
  !insertmacro StopVantrel
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Vantrel.lnk" "$INSTDIR\vantrel.exe" "" "$INSTDIR\vantrel.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayName "Vantrel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" Publisher "Vantrel Software"
  WriteRegStr HKCU "${UNINSTALL_KEY}" URLInfoAbout "https://vantrelsoftware.com/"
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\vantrel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" EstimatedSize ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" NoRepair 1
SectionEnd

Section "un.Vantrel" SectionUninstall
  SectionIn RO
  !insertmacro StopVantrel
  ; Windows would otherwise try to start the removed program at every login.
  DeleteRegValue HKCU "${RUN_KEY}" "Vantrel"
  DeleteRegValue HKCU "${APPROVED_KEY}" "Vantrel"
  Delete "$SMPROGRAMS\Vantrel.lnk"
  ; Only what the setup program put there: the folder may have been chosen to hold more.
  !include "${REMOVE}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The output folder the settings name, as a Windows path; empty when there is none.
Function un.ChosenOutput
  StrCpy $R0 ""
  ClearErrors
  FileOpen $R1 "$APPDATA\vantrel\config.json" r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileRead $R1 $R2 4096
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${WordFind2X} $R2 '"outputDir": "' '"' "+1" $R3
    ${If} $R3 != $R2
      ${WordReplace} $R3 "\\" "\" "+" $R3
      ${WordReplace} $R3 "/" "\" "+" $R3
      StrCpy $R0 $R3
      ${Break}
    ${EndIf}
  ${Loop}
  FileClose $R1
FunctionEnd
; $R0 = 1 when the folder $R1 is the chosen output folder $R2 or holds it, else 0.
Function un.HoldsOutput
  StrCpy $R0 0
  ${If} $R2 == ""
    Return
  ${EndIf}
  StrLen $R3 $R1
  StrCpy $R4 $R2 $R3
  StrCpy $R5 $R2 1 $R3
  ; Letter case does not matter in Windows paths, nor to ==.
  ${If} $R4 == $R1
    ${If} $R5 == ""
    ${OrIf} $R5 == "\"
      StrCpy $R0 1
    ${EndIf}
  ${EndIf}
FunctionEnd

; Removes the folder $R1 unless it is, or holds, the chosen output folder $R2.
Function un.RemoveUnlessOutput
  Call un.HoldsOutput
  ${If} $R0 == 0
    RMDir /r $R1
  ${EndIf}
FunctionEnd

; Off unless ticked (or /REMOVEUSERDATA given), and so never in a plain silent uninstall. Only
; the files and folders Vantrel names itself go: a folder the user chose for finished videos
; stays wherever it is, and so does a folder that still holds something else.
Section /o "un.Also remove my settings, log and the videos in Vantrel's own folder" SectionUserData
  Call un.ChosenOutput
  StrCpy $R2 $R0

  ; Settings, the YouTube token file, the upload queue and the lists of processed videos.
  StrCpy $R6 "$APPDATA\vantrel"
  Delete "$R6\config.json*"
  Delete "$R6\youtube_token.json"
  Delete "$R6\upload_queue.json"
  Delete "$R6\uploaded.txt"
  Delete "$R6\scanned.txt"
  Delete "$R6\vods.txt"
  Delete "$R6\archive.txt"
  Delete "$R6\skipped.txt"
  Delete "$R6\vantrel.log*"
  RMDir "$R6"
  ; The YouTube sign-in and the OAuth client secret, in Credential Manager (youtube/secret_store.h).
  System::Call 'advapi32::CredDeleteW(w "vantrel/youtubeToken", i 1, i 0) i .r0'
  System::Call 'advapi32::CredDeleteW(w "vantrel/youtubeClientSecret", i 1, i 0) i .r0'

  ; The log, the managed yt-dlp, the work files and the default folder for finished videos.
  StrCpy $R6 "$LOCALAPPDATA\vantrel"
  Delete "$R6\vantrel.log*"
  Delete "$R6\vantrel.running"
  Delete "$R6\help.html"
  StrCpy $R1 "$R6\bin"
  Call un.RemoveUnlessOutput
  StrCpy $R1 "$R6\work"
  Call un.RemoveUnlessOutput
  ${If} $R2 == ""
  ${OrIf} $R2 == "$R6\output"
    RMDir /r "$R6\output"
  ${EndIf}
  RMDir "$R6"
SectionEnd

Function un.onInit
  SetShellVarContext current
  ; Ticks the box from the command line, for an uninstall without questions.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEUSERDATA" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SectionUserData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

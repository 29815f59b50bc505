; The Windows installer: both builds of sorvik.dll with their type libraries and sorvik.exe, the
; README with its manuals and the VBScript example into Program Files, each DLL registered by the
; regsvr32 of its own bitness, the native sorvik.exe's folder on the system PATH, an entry in the
; list of installed programs, and an uninstaller. Silent with /S.
; makensis -DVERSION=x.y.z -DSTAGE=dir -DPATH_ENTRY=path_entry.exe -DOUTFILE=setup.exe sorvik.nsi,
; where STAGE holds x64\ and x86\ (each with sorvik.dll, Interfaces.tlb, sorvik.tlb, sorvik.exe),
; README.md, docs\ (windows.md, cli.md, settings.md, cpp.md) and example.vbs.
Unicode true
SetCompressor /SOLID lzma
!include LogicLib.nsh
!include x64.nsh

; Setup's exit status when a running program holds one of the installed programs or DLLs:
; ERROR_SHARING_VIOLATION.
!define IN_USE_STATUS 32
; The uninstaller's exit status when files that running programs hold are left for the next
; restart: ERROR_SUCCESS_REBOOT_REQUIRED.
!define RESTART_STATUS 3010
; The exit status when the PATH editor cannot be started: ERROR_FILE_NOT_FOUND.
!define NOT_STARTED_STATUS 2
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sorvik"

Name "Sorvik ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Sorvik"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
; A file that cannot be written stops setup rather than leave the old one under a new version.
AllowSkipFiles off
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Sorvik"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Sorvik ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "The Sorvik developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Runs one regsvr32 and stops the installation when it fails.
!macro Regsvr32 PROGRAM DLL
    ExecWait '"${PROGRAM}" /s "${DLL}"' $0
    ${If} $0 != 0
        DetailPrint "regsvr32 ${DLL} failed with $0"
        SetErrorLevel 2
        Abort "regsvr32 ${DLL} failed with $0"
    ${EndIf}
!macroend

; The folder of the sorvik.exe of the system's own bitness.
!macro NativeFolder VAR
    ${If} ${RunningX64}
        StrCpy ${VAR} "$INSTDIR\x64"
    ${Else}
        StrCpy ${VAR} "$INSTDIR\x86"
    ${EndIf}
!macroend

; The PATH is edited by a program of our own, which setup and the uninstaller carry: an NSIS
; string ends at 1,024 characters, and a longer PATH would be read as empty and lost. When the
; PATH cannot be changed, it is left as it was, the rest goes on, and setup or the uninstaller
; says so and exits with the Windows error code. $R0 is "add" or "remove".
!macro EditPathFunction UN
Function ${UN}EditPath
    !insertmacro NativeFolder $1
    InitPluginsDir
    File "/oname=$PLUGINSDIR\path_entry.exe" "${PATH_ENTRY}"
    ClearErrors
    ExecWait '"$PLUGINSDIR\path_entry.exe" $R0 "$1"' $0
    ${If} ${Errors}
        StrCpy $0 ${NOT_STARTED_STATUS}
    ${EndIf}
    ${If} $0 != 0
        DetailPrint "The system PATH was left as it was: $R0 $1 failed with error $0"
        MessageBox MB_OK|MB_ICONEXCLAMATION "The system PATH was left as it was: $R0 $1 failed with error $0. Edit it by hand." /SD IDOK
        SetErrorLevel $0
    ${EndIf}
FunctionEnd
!macroend
!insertmacro EditPathFunction ""
!insertmacro EditPathFunction "un."

; A program or DLL that a running program holds cannot be replaced until that program ends:
; setup stops before it changes anything, rather than leave the old files under the new version.
!macro RefuseIfInUse FILE
    ${If} ${FileExists} "${FILE}"
        ClearErrors
        FileOpen $0 "${FILE}" a
        ${If} ${Errors}
            DetailPrint "${FILE} is in use"
            MessageBox MB_OK|MB_ICONSTOP "${FILE} is in use by a running program. Close the programs that use Sorvik, then run setup again; nothing was changed." /SD IDOK
            SetErrorLevel ${IN_USE_STATUS}
            Abort "${FILE} is in use"
        ${EndIf}
        FileClose $0
    ${EndIf}
!macroend

Function .onInit
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
FunctionEnd

Function un.onInit
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
FunctionEnd

Section "Sorvik"
    !insertmacro RefuseIfInUse "$INSTDIR\x64\sorvik.dll"
    !insertmacro RefuseIfInUse "$INSTDIR\x64\sorvik.exe"
    !insertmacro RefuseIfInUse "$INSTDIR\x86\sorvik.dll"
    !insertmacro RefuseIfInUse "$INSTDIR\x86\sorvik.exe"
    SetOutPath "$INSTDIR"
    File "${STAGE}/README.md"
    File "${STAGE}/example.vbs"
    SetOutPath "$INSTDIR\docs"
    File "${STAGE}/docs/*.md"
    SetOutPath "$INSTDIR\x86"
    File /r "${STAGE}/x86/*"
    ${If} ${RunningX64}
        SetOutPath "$INSTDIR\x64"
        File /r "${STAGE}/x64/*"
    ${EndIf}
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ; On 64-bit Windows the native regsvr32 sits behind the file system redirection that this
    ; 32-bit installer gets.
    ${If} ${RunningX64}
        ${DisableX64FSRedirection}
        !insertmacro Regsvr32 "$WINDIR\System32\regsvr32.exe" "$INSTDIR\x64\sorvik.dll"
        ${EnableX64FSRedirection}
        !insertmacro Regsvr32 "$WINDIR\SysWOW64\regsvr32.exe" "$INSTDIR\x86\sorvik.dll"
    ${Else}
        !insertmacro Regsvr32 "$SYSDIR\regsvr32.exe" "$INSTDIR\x86\sorvik.dll"
    ${EndIf}
    StrCpy $R0 add
    Call EditPath

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Sorvik ${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Sorvik"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    ; Unregistration goes on when one DLL is already gone, so that the rest is still removed.
    ${If} ${RunningX64}
        ${DisableX64FSRedirection}
        ExecWait '"$WINDIR\System32\regsvr32.exe" /s /u "$INSTDIR\x64\sorvik.dll"'
        ${EnableX64FSRedirection}
        ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" /s /u "$INSTDIR\x86\sorvik.dll"'
    ${Else}
        ExecWait '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\x86\sorvik.dll"'
    ${EndIf}
    StrCpy $R0 remove
    Call un.EditPath
    ; What a running program holds goes at the next restart, and the exit status says so.
    RMDir /r /REBOOTOK "$INSTDIR\x64"
    RMDir /r /REBOOTOK "$INSTDIR\x86"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\example.vbs"
    RMDir /r "$INSTDIR\docs"
    Delete "$INSTDIR\uninstall.exe"
    ${If} ${RebootFlag}
        RMDir /REBOOTOK "$INSTDIR"
        DetailPrint "Files in use are removed at the next restart"
        MessageBox MB_OK|MB_ICONINFORMATION "Sorvik is uninstalled. Files that running programs hold are removed at the next restart." /SD IDOK
        SetErrorLevel ${RESTART_STATUS}
    ${Else}
        RMDir "$INSTDIR"
    ${EndIf}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; The Windows installer: both builds of sorvik.dll with their type libraries and sorvik.exe, the
; README and the VBScript example into Program Files, each DLL registered by the regsvr32 of its
; own bitness, the native sorvik.exe's folder on the system PATH, an entry in the list of
; installed programs, and an uninstaller. Silent with /S.
; makensis -DVERSION=x.y.z -DSTAGE=dir -DOUTFILE=setup.exe sorvik.nsi, where STAGE holds
; x64\ and x86\ (each with sorvik.dll, Interfaces.tlb, sorvik.tlb, sorvik.exe), README.md and
; example.vbs.
Unicode true
SetCompressor /SOLID lzma
!include LogicLib.nsh
!include x64.nsh
!include WinMessages.nsh
!include WordFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sorvik"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "Sorvik ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Sorvik"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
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

; Programs started from now on see the changed PATH.
!macro EnvironmentChanged
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

Function AddToPath
    !insertmacro NativeFolder $1
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    ClearErrors
    ${WordFind} "$0" ";" "E/$1" $2
    ${If} ${Errors}
        ${If} $0 == ""
            StrCpy $0 "$1"
        ${Else}
            StrCpy $0 "$0;$1"
        ${EndIf}
        WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0"
        !insertmacro EnvironmentChanged
    ${EndIf}
FunctionEnd

Function un.RemoveFromPath
    !insertmacro NativeFolder $1
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    ; Word by word, so that a longer folder that starts with ours stays.
    ${un.WordReplace} ";$0;" ";$1;" ";" "+" $2
    StrCpy $2 $2 -1 1
    ${If} $2 != $0
        WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$2"
        !insertmacro EnvironmentChanged
    ${EndIf}
FunctionEnd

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
    SetOutPath "$INSTDIR"
    File "${STAGE}/README.md"
    File "${STAGE}/example.vbs"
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
    Call AddToPath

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
    Call un.RemoveFromPath
    RMDir /r "$INSTDIR\x64"
    RMDir /r "$INSTDIR\x86"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\example.vbs"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

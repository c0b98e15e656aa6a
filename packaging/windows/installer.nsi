; The Windows installer: the VST3 bundle into the common VST3 folder, the app into
; Program Files with a Start-menu shortcut, and an uninstaller that "Apps and features"
; lists. Built by scripts/package/windows-installer.sh, which passes:
;   IDENTITY   the identity file the Windows build writes (installer-identity.nsh)
;   BUNDLE     the built Vesperly.vst3 folder
;   APP        the built Vesperly.exe
;   LICENSE    the licence text shown before installing
;   OUTFILE    where the installer goes
; and, for its own checks only, PRETEND_MACHINE: a machine type to take as this
; computer's, to exercise the refusal of a machine the plug-in cannot run on, and
; COMPRESSOR, to build that one quickly.

Target amd64-unicode
!include "${IDENTITY}"
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!searchparse "${VESPERLY_VERSION}" "" VERSION_MAJOR "." VERSION_MINOR "."

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${VESPERLY_PRODUCT}"
!define VST3_FOLDER "$COMMONFILES64\VST3"
!define BUNDLE_NAME "${VESPERLY_PRODUCT}.vst3"
!define APP_NAME "${VESPERLY_PRODUCT}.exe"
!define UNINSTALLER "Uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${VESPERLY_PRODUCT}.lnk"
; IMAGE_FILE_MACHINE_AMD64 and _ARM64 (which runs x64 programs too).
!define MACHINE_AMD64 34404
!define MACHINE_ARM64 43620

Name "${VESPERLY_PRODUCT} ${VESPERLY_VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${VESPERLY_COMPANY}\${VESPERLY_PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ManifestDPIAware true
!ifndef COMPRESSOR
    !define COMPRESSOR "/SOLID lzma"
!endif
SetCompressor ${COMPRESSOR}
BrandingText "${VESPERLY_COMPANY}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The same version strings as the two binaries it installs, which carry no copyright line.
!pragma warning disable 9100
VIProductVersion "${VESPERLY_FILE_VERSION}"
VIFileVersion "${VESPERLY_FILE_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${VESPERLY_COMPANY}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${VESPERLY_PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VESPERLY_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${VESPERLY_PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VESPERLY_VERSION}"

; A 32-bit Windows refuses this 64-bit program before any of it runs. Everything else
; that is not x86-64 (or ARM64, which runs x86-64 hosts) is refused here, in words.
!macro REFUSE_UNSUPPORTED_MACHINE OUTCOME
    ${GetNativeMachineArchitecture} $0
    !ifdef PRETEND_MACHINE
        StrCpy $0 ${PRETEND_MACHINE}
    !endif
    ${If} $0 != ${MACHINE_AMD64}
    ${AndIf} $0 != ${MACHINE_ARM64}
        MessageBox MB_OK|MB_ICONSTOP "${VESPERLY_PRODUCT} needs 64-bit Windows on an x64 (or ARM64) processor, and this computer has neither. ${OUTCOME}" /SD IDOK
        SetErrorLevel 3
        Quit
    ${EndIf}
    ; Program Files, the Start menu and the Uninstall key of the 64-bit system, for all users.
    SetRegView 64
    SetShellVarContext all
!macroend

Function .onInit
    !insertmacro REFUSE_UNSUPPORTED_MACHINE "Nothing was installed."
FunctionEnd

Function un.onInit
    !insertmacro REFUSE_UNSUPPORTED_MACHINE "Nothing was removed."
FunctionEnd

Section "${VESPERLY_PRODUCT}" SectionMain
    SectionIn RO

    SetOutPath "$INSTDIR"
    File "/oname=${APP_NAME}" "${APP}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    ; A bundle left by an older version goes first, so no stale file stays inside.
    RMDir /r "${VST3_FOLDER}\${BUNDLE_NAME}"
    SetOutPath "${VST3_FOLDER}"
    File /r "${BUNDLE}"

    SetOutPath "$INSTDIR"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\${APP_NAME}" "" "" 0 SW_SHOWNORMAL "" "${VESPERLY_PRODUCT} ${VESPERLY_VERSION}"

    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    ${GetSize} "${VST3_FOLDER}\${BUNDLE_NAME}" "/S=0K" $3 $1 $2
    IntOp $0 $0 + $3
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${VESPERLY_PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VESPERLY_VERSION}"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${VESPERLY_COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${VESPERLY_WEBSITE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there: named files, and folders only once they are empty,
; so nothing else in Program Files or the VST3 folder goes with them.
Section "Uninstall"
    Delete "${SHORTCUT}"
    RMDir /r "${VST3_FOLDER}\${BUNDLE_NAME}"
    RMDir "${VST3_FOLDER}"
    Delete "$INSTDIR\${APP_NAME}"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    RMDir "$PROGRAMFILES64\${VESPERLY_COMPANY}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; The uninstaller runs from a copy of itself in the temporary folder, and asks Windows
; to delete its folder and then the copy at the next restart. The folder is not empty
; yet at its turn and would stay; asked again, copy first, both go.
Function un.onUninstSuccess
    ${If} $EXEDIR != $INSTDIR
        Delete /REBOOTOK "$EXEPATH"
        RMDir /REBOOTOK "$EXEDIR"
    ${EndIf}
FunctionEnd

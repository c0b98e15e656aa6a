#!/usr/bin/python3
"""Checks the resources, imports and exports of the two Windows binaries.

    check_pe.py VST3_MODULE STANDALONE_EXE

Prints one PASS/FAIL line per check and exits non-zero if any fails. Needs Debian's
python3-pefile, so it runs with /usr/bin/python3.
"""
import sys
import xml.etree.ElementTree as ET

import pefile

EXPECTED_STRINGS = {
    "CompanyName": "Halvorn Audio",
    "FileDescription": "Vesperly",
    "FileVersion": "1.0.2",
    "ProductName": "Vesperly",
    "ProductVersion": "1.0.2",
}
LANG_EN_US = 0x0409
CODE_PAGE_1252 = 1252
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
MODULE_EXPORTS = {"GetPluginFactory", "InitDll", "ExitDll"}
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"

results = []


def check(ok, what, detail=""):
    results.append(bool(ok))
    print(f"{'PASS' if ok else 'FAIL'}  {what}{': ' + str(detail) if detail != '' else ''}")
    return ok


def resource_entries(pe, type_id):
    """(id, language, data) of every resource of one type."""
    entries = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return entries
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id != type_id:
            continue
        for name_entry in type_entry.directory.entries:
            for lang_entry in name_entry.directory.entries:
                rva = lang_entry.data.struct.OffsetToData
                size = lang_entry.data.struct.Size
                language = lang_entry.data.lang | (lang_entry.data.sublang << 10)
                entries.append((name_entry.id, language, pe.get_data(rva, size)))
    return entries


def check_version(pe, tag):
    versions = resource_entries(pe, RT_VERSION)
    check(len(versions) == 1, f"{tag}: one version resource", len(versions))
    if versions:
        check(versions[0][1] == LANG_EN_US, f"{tag}: version resource language", hex(versions[0][1]))

    if not check(hasattr(pe, "VS_FIXEDFILEINFO") and pe.VS_FIXEDFILEINFO, f"{tag}: fixed version info"):
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    file_version = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                    fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    check(file_version == (1, 0, 2, 0), f"{tag}: fixed file version", ".".join(map(str, file_version)))
    for field in ("ProductVersionMS", "ProductVersionLS", "FileFlagsMask", "FileFlags",
                  "FileOS", "FileType", "FileSubtype"):
        value = getattr(fixed, field)
        check(value == 0, f"{tag}: fixed {field}", hex(value))

    tables = []
    translations = []
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            if entry.Key == b"StringFileInfo":
                tables.extend(entry.StringTable)
            elif entry.Key == b"VarFileInfo":
                for var in entry.Var:
                    translations.extend(var.entry.values())

    if check(len(tables) == 1, f"{tag}: one string table", len(tables)):
        table = tables[0]
        key = table.LangID.decode().lower()
        check(key == "040904e4", f"{tag}: string table language and code page", key)
        strings = {k.decode(): v.decode() for k, v in table.entries.items()}
        check(strings == EXPECTED_STRINGS, f"{tag}: version strings", strings)
    expected_translation = f"0x{LANG_EN_US:04x} 0x{CODE_PAGE_1252:04x}"
    check(translations == [expected_translation], f"{tag}: translation", translations)


def check_manifest(pe, tag, expected_id):
    manifests = resource_entries(pe, RT_MANIFEST)
    if not check(len(manifests) == 1, f"{tag}: one manifest", len(manifests)):
        return
    resource_id, _, data = manifests[0]
    check(resource_id == expected_id, f"{tag}: manifest resource id", resource_id)
    try:
        root = ET.fromstring(data)
    except ET.ParseError as error:
        check(False, f"{tag}: manifest is XML", error)
        return

    levels = root.findall(f".//{ASM_V3}requestedExecutionLevel") + root.findall(f".//{ASM_V1}requestedExecutionLevel")
    if check(len(levels) == 1, f"{tag}: one requested execution level", len(levels)):
        check(levels[0].get("level") == "asInvoker", f"{tag}: execution level", levels[0].get("level"))
        check(levels[0].get("uiAccess") == "false", f"{tag}: no UI access", levels[0].get("uiAccess"))

    identities = [identity.attrib for identity in root.findall(
        f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")]
    controls = [i for i in identities if i.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(identities) == 1 and len(controls) == 1
          and controls[0].get("version") == "6.0.0.0"
          and controls[0].get("type") == "win32"
          and controls[0].get("publicKeyToken") == "6595b64144ccf1df",
          f"{tag}: depends on common controls 6 only", identities)


def check_binary(path, tag, is_module):
    pe = pefile.PE(path)
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], f"{tag}: x86-64 image")
    check(bool(pe.FILE_HEADER.Characteristics & 0x2000) == is_module,
          f"{tag}: {'library' if is_module else 'program'}")
    if not is_module:
        subsystem = pe.OPTIONAL_HEADER.Subsystem
        check(subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"], f"{tag}: GUI subsystem", subsystem)

    check_version(pe, tag)
    check_manifest(pe, tag, 2 if is_module else 1)
    icons = resource_entries(pe, RT_ICON) + resource_entries(pe, RT_GROUP_ICON)
    check(not icons, f"{tag}: no icon", len(icons))

    # Statically linked: only DLLs that come with Windows.
    imported = sorted(entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    runtime = [dll for dll in imported if dll.startswith(("lib", "zlib", "png", "jpeg"))]
    check(not runtime, f"{tag}: no MinGW or library DLL imported", runtime or len(imported))

    if is_module:
        exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
        names = {symbol.name.decode() for symbol in exports.symbols if symbol.name} if exports else set()
        count = len(exports.symbols) if exports else 0
        check(names == MODULE_EXPORTS and count == len(MODULE_EXPORTS), f"{tag}: exports", sorted(names))
        module_name = pe.get_string_at_rva(exports.struct.Name).decode() if exports else ""
        check(module_name == "Vesperly.vst3", f"{tag}: export directory module name", module_name)
    pe.close()


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    check_binary(argv[1], "Vesperly.vst3", is_module=True)
    check_binary(argv[2], "Vesperly.exe", is_module=False)
    passed = sum(results)
    print(f"pe: {passed} passed, {len(results) - passed} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""Checks the Windows installer and what it does to a wine prefix.

    check_install.py pe INSTALLER
        the installer's own image: x86-64, GUI, elevated, and the plug-in's version strings
    check_install.py snapshot PREFIX OUT.json
        records every file and folder of the prefix's drive C and every registry key and
        value of the machine and the user
    check_install.py installed PREFIX BEFORE.json INSTALLED.json BUNDLE APP
        the install made exactly the expected files, shortcut and Uninstall entry
    check_install.py removed BEFORE.json INSTALLED.json USED.json REMOVED.json RESTARTED.json
        the uninstall took away everything the install made, and nothing else, at once
        but for its own copy, which goes at the next restart; USED is taken just before
        it, so what the app's own runs made in between is told apart
    check_install.py unchanged BEFORE.json AFTER.json
        nothing was made or removed in between (a refused install)

Prints one PASS/FAIL line per check and exits non-zero if any fails. Needs Debian's
python3-pefile, so it runs with /usr/bin/python3.
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_pe import (ASM_V1, ASM_V3, CODE_PAGE_1252, EXPECTED_STRINGS, LANG_EN_US, RT_MANIFEST,  # noqa: E402
                      check, resource_entries, results)

PRODUCT = EXPECTED_STRINGS["ProductName"]
COMPANY = EXPECTED_STRINGS["CompanyName"]
VERSION = EXPECTED_STRINGS["ProductVersion"]
APP_DIR = f"Program Files/{COMPANY}/{PRODUCT}"
VST3_DIR = "Program Files/Common Files/VST3"
SHORTCUT = f"ProgramData/Microsoft/Windows/Start Menu/Programs/{PRODUCT}.lnk"
UNINSTALL_KEY = rf"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\{PRODUCT}"



def windows_path(relative):
    return "C:\\" + relative.replace("/", "\\")


# ---- the installer's image

def check_pe(path):
    pe = pefile.PE(path)
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "installer: x86-64 image")
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"], "installer: GUI subsystem")

    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    if check(fixed is not None, "installer: fixed version info"):
        version = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                   fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
        want = tuple(int(part) for part in (VERSION + ".0").split(".")[:4])
        check(version == want, "installer: fixed file version", ".".join(map(str, version)))

    tables = [table for info in getattr(pe, "FileInfo", []) for entry in info
              if entry.Key == b"StringFileInfo" for table in entry.StringTable]
    if check(len(tables) == 1, "installer: one string table", len(tables)):
        key = tables[0].LangID.decode().lower()
        check(key == "040904e4", "installer: string table language and code page", key)
        strings = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
        check(strings == EXPECTED_STRINGS, "installer: version strings", strings)
    translations = [value for info in getattr(pe, "FileInfo", []) for entry in info
                    if entry.Key == b"VarFileInfo" for var in entry.Var for value in var.entry.values()]
    check(translations == [f"0x{LANG_EN_US:04x} 0x{CODE_PAGE_1252:04x}"], "installer: translation", translations)

    manifests = resource_entries(pe, RT_MANIFEST)
    if check(len(manifests) == 1, "installer: one manifest", len(manifests)):
        root = ET.fromstring(manifests[0][2])
        levels = root.findall(f".//{ASM_V3}requestedExecutionLevel") + root.findall(f".//{ASM_V1}requestedExecutionLevel")
        level = levels[0].get("level") if len(levels) == 1 else levels
        check(level == "requireAdministrator", "installer: asks for elevation", level)
    pe.close()


# ---- snapshots of a prefix

def parse_reg(path, root):
    """{key: {value name: value}} of one of wine's registry files."""
    keys = {}
    current = None
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        while line.endswith("\\") and i + 1 < len(lines):
            i += 1
            line = line[:-1] + lines[i].strip()
        i += 1
        if line.startswith("["):
            name = line[1:line.rindex("]")].replace("\\\\", "\\")
            current = keys.setdefault(f"{root}\\{name}", {})
        elif current is not None and (line.startswith('"') or line.startswith("@=")):
            if line.startswith("@="):
                name, raw = "@", line[2:]
            else:
                match = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)', line)
                if not match:
                    continue
                name, raw = re.sub(r"\\(.)", r"\1", match.group(1)), match.group(2)
            if raw.startswith('"') and raw.endswith('"'):
                value = re.sub(r"\\(.)", r"\1", raw[1:-1])
            elif raw.startswith("dword:"):
                value = int(raw[6:], 16)
            else:
                value = raw
            current[name] = value
    return keys


def snapshot(prefix, out):
    drive = os.path.join(prefix, "drive_c")
    files = {}
    for top, dirs, names in os.walk(drive):
        for name in dirs + names:
            full = os.path.join(top, name)
            relative = os.path.relpath(full, drive)
            kind = "l" if os.path.islink(full) else "d" if os.path.isdir(full) else "f"
            files[relative] = kind
    registry = parse_reg(os.path.join(prefix, "system.reg"), "HKLM")
    registry.update(parse_reg(os.path.join(prefix, "user.reg"), "HKCU"))
    with open(out, "w") as f:
        json.dump({"files": files, "registry": registry}, f, indent=0, sort_keys=True)


def load(path):
    with open(path) as f:
        return json.load(f)


def registry_entries(state):
    """Every key, and every value as "key :: name", of a snapshot."""
    entries = set()
    for key, values in state["registry"].items():
        # Wine's files leave out a key that holds only subkeys: its parents are implied.
        parts = key.lower().split("\\")
        entries.update("\\".join(parts[:n]) for n in range(2, len(parts) + 1))
        entries.update(f"{key} :: {name}".lower() for name in values)
    return entries


def listing(title, items):
    items = sorted(items)
    return f"{title} {len(items)}" + (": " + ", ".join(items[:12]) if items else "") + (" ..." if len(items) > 12 else "")


# ---- after the install

def expected_files(bundle, app):
    files = {
        "Program Files/" + COMPANY: "d",
        APP_DIR: "d",
        f"{APP_DIR}/{PRODUCT}.exe": "f",
        f"{APP_DIR}/Uninstall.exe": "f",
        VST3_DIR: "d",
        SHORTCUT: "f",
    }
    bundle_name = os.path.basename(bundle.rstrip("/"))
    files[f"{VST3_DIR}/{bundle_name}"] = "d"
    for top, dirs, names in os.walk(bundle):
        for name in dirs + names:
            relative = os.path.relpath(os.path.join(top, name), bundle)
            files[f"{VST3_DIR}/{bundle_name}/{relative}"] = "d" if name in dirs else "f"
    return files


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def check_installed(prefix, before_path, installed_path, bundle, app):
    before, installed = load(before_path), load(installed_path)
    drive = os.path.join(prefix, "drive_c")

    # Files: exactly the app, the uninstaller, the bundle and the shortcut.
    new_files = {path: kind for path, kind in installed["files"].items() if path not in before["files"]}
    want = expected_files(bundle, app)
    check(not before["files"].keys() & want.keys(), "none of it was there before the install",
          listing("there", before["files"].keys() & want.keys()))
    check(not want.keys() - new_files.keys(), "every file and folder installed", listing("missing", want.keys() - new_files.keys()))
    check(not new_files.keys() - want.keys(), "nothing else installed", listing("unexpected", new_files.keys() - want.keys()))
    check(all(new_files.get(path) == kind for path, kind in want.items() if path in new_files),
          "files are files and folders are folders")
    lost = (before["files"].keys() - installed["files"].keys()) | (registry_entries(before) - registry_entries(installed))
    check(not lost, "no file or registry entry that was there before removed", listing("lost", lost))

    copies = [(os.path.join(drive, APP_DIR, f"{PRODUCT}.exe"), app)]
    for top, _, names in os.walk(bundle):
        for name in names:
            source = os.path.join(top, name)
            copies.append((os.path.join(drive, VST3_DIR, os.path.basename(bundle.rstrip("/")),
                                        os.path.relpath(source, bundle)), source))
    differing = [os.path.relpath(dest, drive) for dest, source in copies
                 if not os.path.isfile(dest) or not same_bytes(dest, source)]
    check(not differing, "installed files are the built ones, byte for byte", listing("differing", differing))

    # The shortcut opens the installed app.
    shortcut = os.path.join(drive, SHORTCUT)
    target = windows_path(f"{APP_DIR}/{PRODUCT}.exe")
    data = open(shortcut, "rb").read() if os.path.isfile(shortcut) else b""
    check(target.encode("latin-1") in data or target.encode("utf-16-le") in data,
          "Start-menu shortcut points to the app", target)

    # Registry: one Uninstall entry in the 64-bit view, nothing else.
    new_entries = registry_entries(installed) - registry_entries(before)
    uninstall = next((values for key, values in installed["registry"].items() if key.lower() == UNINSTALL_KEY.lower()), None)
    check(uninstall is not None, "Uninstall entry in the 64-bit registry view", UNINSTALL_KEY)
    outside = sorted(entry for entry in new_entries if not entry.startswith(UNINSTALL_KEY.lower()))
    check(not outside, "no other registry key or value written", listing("other", outside))
    redirected = [key for key in installed["registry"] if "wow6432node" in key.lower() and PRODUCT.lower() in key.lower()]
    check(not redirected, "nothing in the 32-bit view", listing("32-bit", redirected))
    uninstall = uninstall or {}

    uninstaller = windows_path(f"{APP_DIR}/Uninstall.exe")
    size_kb = sum(os.path.getsize(os.path.join(drive, path)) for path, kind in want.items()
                  if kind == "f" and path != SHORTCUT and os.path.isfile(os.path.join(drive, path))) // 1024
    want_values = {
        "DisplayName": PRODUCT,
        "DisplayVersion": VERSION,
        "Publisher": COMPANY,
        "InstallLocation": windows_path(APP_DIR),
        "UninstallString": f'"{uninstaller}"',
        "QuietUninstallString": f'"{uninstaller}" /S',
        "VersionMajor": int(VERSION.split(".")[0]),
        "VersionMinor": int(VERSION.split(".")[1]),
        "NoModify": 1,
        "NoRepair": 1,
    }
    for name, value in want_values.items():
        check(uninstall.get(name) == value, f"Uninstall {name}", repr(uninstall.get(name)))
    check(str(uninstall.get("URLInfoAbout", "")).startswith("https://"), "Uninstall URLInfoAbout", uninstall.get("URLInfoAbout"))
    estimated = uninstall.get("EstimatedSize")
    # Counted per file in whole KiB, so a few KiB short of the total at most.
    check(isinstance(estimated, int) and size_kb - len(want) <= estimated <= size_kb + 1,
          "Uninstall EstimatedSize in KiB", f"{estimated} (files: {size_kb})")
    unexpected_values = set(uninstall) - set(want_values) - {"URLInfoAbout", "EstimatedSize"}
    check(not unexpected_values, "no other Uninstall value", listing("other", unexpected_values))


# ---- after the uninstall

def check_removed(before_path, installed_path, used_path, removed_path, restarted_path):
    before, installed, used, removed, restarted = (
        load(p) for p in (before_path, installed_path, used_path, removed_path, restarted_path))
    # What the app's own runs made (its settings file) is the user's and may stay.
    ran_files = used["files"].keys() - installed["files"].keys()
    ran_entries = registry_entries(used) - registry_entries(installed)
    if ran_files or ran_entries:
        print(f"note: the app's and the probe's runs made {listing('files', ran_files)}; {listing('entries', ran_entries)}")

    # At once: everything the install made is gone, and nothing that was there before.
    made_files = installed["files"].keys() - before["files"].keys()
    left_files = made_files & removed["files"].keys()
    check(made_files and not left_files, "every installed file and folder removed",
          f"{len(made_files)} made, " + listing("left", left_files))
    made_entries = registry_entries(installed) - registry_entries(before)
    left_entries = made_entries & registry_entries(removed)
    check(made_entries and not left_entries, "every installed registry key and value removed",
          f"{len(made_entries)} made, " + listing("left", left_entries))
    for state, when in ((removed, "by the uninstall"), (restarted, "by the restart")):
        lost = before["files"].keys() - state["files"].keys()
        check(not lost, f"no file that was there before removed {when}", listing("lost", lost))
        lost = registry_entries(before) - registry_entries(state)
        check(not lost, f"no registry key or value that was there before removed {when}", listing("lost", lost))

    # Until the next restart only the uninstaller's copy of itself remains, in the temporary
    # folder, with Windows' note to delete it; after the restart, nothing at all.
    temp_copy = re.compile(r"^users/[^/]+/Temp/~nsu[^/]*\.tmp(/[^/]+\.exe)?$", re.IGNORECASE)
    pending = r"hklm\system\currentcontrolset\control\session manager :: pendingfilerenameoperations"
    new_files = removed["files"].keys() - before["files"].keys() - ran_files
    check(all(temp_copy.match(path) for path in new_files), "before a restart, no new file but the uninstaller's copy",
          listing("new", new_files))
    new_entries = registry_entries(removed) - registry_entries(before) - ran_entries
    check(new_entries <= {pending}, "before a restart, no new registry entry but the pending deletion",
          listing("new", new_entries))
    new_files = restarted["files"].keys() - before["files"].keys() - ran_files
    check(not new_files, "after a restart, no new file left", listing("new", new_files))
    new_entries = registry_entries(restarted) - registry_entries(before) - ran_entries
    check(not new_entries, "after a restart, no new registry key or value left", listing("new", new_entries))


def check_unchanged(before_path, after_path):
    before, after = load(before_path), load(after_path)
    for what, old, new in (("file or folder", before["files"].keys(), after["files"].keys()),
                           ("registry key or value", registry_entries(before), registry_entries(after))):
        check(not new - old, f"no {what} made", listing("new", new - old))
        check(not old - new, f"no {what} removed", listing("lost", old - new))


def main(argv):
    # Each command with the number of its arguments.
    commands = {
        "pe": (1, lambda a: check_pe(a[0])),
        "snapshot": (2, lambda a: snapshot(a[0], a[1])),
        "installed": (5, lambda a: check_installed(*a)),
        "removed": (5, lambda a: check_removed(*a)),
        "unchanged": (2, lambda a: check_unchanged(*a)),
    }
    if len(argv) < 2 or argv[1] not in commands or len(argv) != commands[argv[1]][0] + 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    commands[argv[1]][1](argv[2:])
    if argv[1] == "snapshot":
        return 0
    passed = sum(results)
    print(f"{argv[1]}: {passed} passed, {len(results) - passed} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

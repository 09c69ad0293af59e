#!/usr/bin/env python3
"""Reads a 64-bit PE image and checks the hardening that Windows' own tools look for.

    check_hardening.py module IMAGE     the module: every check
    check_hardening.py program IMAGE    dsmhost.exe: what its toolchain can give, and no
                                        thread or process control among its imports
    check_hardening.py doc IMAGE DOC    the module's figures that DOC states (its size, its
                                        load configuration's), against the image

Prints one line per check with what it found, and exits 1 when any check fails. The image is
parsed here, from the bytes that the Windows loader reads, rather than from a tool's text.
"""
import re
import struct
import sys

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS = 0x20B

DLL_HIGH_ENTROPY_VA = 0x0020
DLL_DYNAMIC_BASE = 0x0040
DLL_NX_COMPAT = 0x0100
DLL_GUARD_CF = 0x4000

SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000

DIR_IMPORT, DIR_RESOURCE, DIR_DEBUG, DIR_LOAD_CONFIG = 1, 2, 6, 10

# IMAGE_LOAD_CONFIG_DIRECTORY64: offsets of the fields read here; the CFG fields end at 148.
LC_DEPENDENT_LOAD_FLAGS = 78
LC_SECURITY_COOKIE = 88
LC_GUARD_CHECK = 112
LC_GUARD_DISPATCH = 120
LC_GUARD_TABLE = 128
LC_GUARD_COUNT = 136
LC_GUARD_FLAGS = 144
LC_CFG_END = 148
GUARD_CF_INSTRUMENTED = 0x00000100
GUARD_CF_FUNCTION_TABLE_PRESENT = 0x00000400
GUARD_EH_CONTINUATION_TABLE_PRESENT = 0x00400000
GUARD_CF_STRIDE_SHIFT = 28

# The value that the Windows loader replaces with a random cookie; it seeds no other value.
DEFAULT_SECURITY_COOKIE = 0x00002B992DDFA232

# The loader looks for the image's own imports in System32 alone.
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800

DEBUG_TYPE_CODEVIEW = 2
DEBUG_TYPE_EX_DLLCHARACTERISTICS = 20
DLL_EX_CET_COMPAT = 0x01

# Thread and process control that dsmhost never calls: another thread's registers and
# suspension, other processes, the system clock, affinity and priorities.
DENIED_IMPORTS = [
    "SuspendThread", "ResumeThread", "GetThreadContext", "SetThreadContext",
    "Wow64GetThreadContext", "Wow64SetThreadContext", "TerminateThread", "OpenThread",
    "OpenProcess", "TerminateProcess", "CreateRemoteThread", "CreateRemoteThreadEx",
    "ReadProcessMemory", "WriteProcessMemory", "DebugActiveProcess", "SetSystemTime",
    "SetLocalTime", "SetSystemTimeAdjustment", "SetProcessAffinityMask",
    "SetThreadAffinityMask", "SetThreadPriority", "SetPriorityClass", "QueueUserAPC",
]


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        machine, sections, self.time_stamp, _, _, optional_size, _ = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        if machine != IMAGE_FILE_MACHINE_AMD64:
            raise ValueError("machine 0x%x is not x64" % machine)
        opt = pe + 24
        if self.u16(opt) != PE32_PLUS:
            raise ValueError("not a PE32+ image")
        self.image_base = self.u64(opt + 24)
        self.size_of_image = self.u32(opt + 56)
        self.dll_characteristics = self.u16(opt + 70)
        count = self.u32(opt + 108)
        self.directories = [struct.unpack_from("<II", data, opt + 112 + 8 * i)
                            for i in range(count)]
        self.sections = []
        for i in range(sections):
            at = opt + optional_size + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
            vsize, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
            flags = self.u32(at + 36)
            # A long name is "/N", an offset into the string table: the debug sections of mingw.
            self.sections.append((name, rva, vsize or raw_size, raw_size, raw_at, flags))

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def u64(self, at):
        return struct.unpack_from("<Q", self.data, at)[0]

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def section_of(self, rva):
        for s in self.sections:
            if s[1] <= rva < s[1] + s[2]:
                return s
        return None

    def offset(self, rva, size=1):
        """The file offset of `size` bytes at `rva`, or None when the file does not hold them."""
        s = self.section_of(rva)
        if s is None or rva + size > s[1] + s[3]:
            return None
        return s[4] + rva - s[1]

    def rva_of(self, va):
        inside = self.image_base <= va < self.image_base + self.size_of_image
        return va - self.image_base if inside else None

    def string(self, rva):
        at = self.offset(rva)
        if at is None:
            return "?"
        return self.data[at:self.data.index(b"\0", at)].decode("ascii", "replace")

    def debug_entries(self):
        """(TimeDateStamp, Type, SizeOfData, PointerToRawData) of each debug directory entry."""
        rva, size = self.directory(DIR_DEBUG)
        at = self.offset(rva, size) if size else None
        if at is None:
            return []
        entries = []
        for i in range(size // 28):
            _, stamp, _, _, kind, data_size, _, data_at = struct.unpack_from(
                "<IIHHIIII", self.data, at + 28 * i)
            entries.append((stamp, kind, data_size, data_at))
        return entries

    def imports(self):
        rva, size = self.directory(DIR_IMPORT)
        names = []
        at = self.offset(rva, 20) if size else None
        while at is not None:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, at)
            if name == 0:
                break
            dll = self.string(name)
            thunk = self.offset(lookup or first, 8)
            while thunk is not None:
                entry = self.u64(thunk)
                if entry == 0:
                    break
                if entry & (1 << 63):
                    names.append((dll, "#%d" % (entry & 0xFFFF)))
                else:
                    names.append((dll, self.string((entry & 0x7FFFFFFF) + 2)))
                thunk += 8
            at += 20
        return names


def describe(flags):
    return "%s%s" % ("W" if flags & SCN_MEM_WRITE else "-", "X" if flags & SCN_MEM_EXECUTE else "-")


class Checks:
    def __init__(self):
        self.failed = 0
        self.count = 0

    def check(self, ok, name, found):
        self.count += 1
        self.failed += not ok
        print("%s %s: %s" % ("ok  " if ok else "FAIL", name, found))

    def lacks(self, name, why):
        print("--   %s: not checked, %s" % (name, why))


def check_characteristics(image, checks, wanted):
    have = image.dll_characteristics
    for name, bit in wanted:
        checks.check(have & bit == bit, "DllCharacteristics " + name,
                     "0x%04x %s 0x%04x" % (have, "has" if have & bit else "lacks", bit))


class LoadConfig:
    """The load configuration's fields as the loader reads them: one beyond its Size is 0."""

    def __init__(self, image):
        self.image = image
        self.rva, self.directory_size = image.directory(DIR_LOAD_CONFIG)
        self.at = image.offset(self.rva, 4) if self.rva else None
        self.size = image.u32(self.at) if self.at is not None else 0
        if self.at is not None and image.offset(self.rva, self.size) is None:
            self.size = 0

    def u16(self, offset):
        return self.image.u16(self.at + offset) if offset + 2 <= self.size else 0

    def u32(self, offset):
        return self.image.u32(self.at + offset) if offset + 4 <= self.size else 0

    def u64(self, offset):
        return self.image.u64(self.at + offset) if offset + 8 <= self.size else 0


def check_load_config(image, checks):
    config = LoadConfig(image)
    checks.check(config.size >= LC_CFG_END, "load configuration",
                 "directory 10 at 0x%x (%d bytes), Size %d, the CFG fields need %d" %
                 (config.rva, config.directory_size, config.size, LC_CFG_END))
    for offset, name in ((LC_GUARD_CHECK, "GuardCFCheckFunctionPointer"),
                         (LC_GUARD_DISPATCH, "GuardCFDispatchFunctionPointer")):
        va = config.u64(offset)
        inside = image.rva_of(va) is not None
        checks.check(inside, name, "0x%x%s" % (va, "" if inside else " (not in the image)"))
    flags = config.u32(LC_GUARD_FLAGS)
    for name, bit in (("CF_INSTRUMENTED", GUARD_CF_INSTRUMENTED),
                      ("CF_FUNCTION_TABLE_PRESENT", GUARD_CF_FUNCTION_TABLE_PRESENT)):
        checks.check(flags & bit == bit, "GuardFlags " + name,
                     "0x%08x %s 0x%08x" % (flags, "has" if flags & bit else "lacks", bit))
    # Each entry is the RVA of a valid call target, with as many extra bytes as the flags say.
    count = config.u64(LC_GUARD_COUNT)
    table = image.rva_of(config.u64(LC_GUARD_TABLE))
    stride = 4 + (flags >> GUARD_CF_STRIDE_SHIFT & 0xF)
    targets = []
    if table is not None and 0 < count <= image.size_of_image // 4:
        at = image.offset(table, stride * count)
        if at is not None:
            targets = [image.u32(at + stride * i) for i in range(count)]
    code = [t for t in targets if (image.section_of(t) or (0,) * 6)[5] & SCN_MEM_EXECUTE]
    checks.check(count > 0 and len(code) == count, "GuardCFFunctionTable",
                 "%d entries, %d of them in executable sections" % (count, len(code)))
    flags_ok = flags & GUARD_EH_CONTINUATION_TABLE_PRESENT
    checks.check(flags_ok, "GuardFlags EH_CONTINUATION_TABLE_PRESENT",
                 "0x%08x %s 0x%08x" % (flags, "has" if flags_ok else "lacks",
                                       GUARD_EH_CONTINUATION_TABLE_PRESENT))
    load = config.u16(LC_DEPENDENT_LOAD_FLAGS)
    checks.check(load == LOAD_LIBRARY_SEARCH_SYSTEM32, "DependentLoadFlags",
                 "0x%x, System32 alone is 0x%x" % (load, LOAD_LIBRARY_SEARCH_SYSTEM32))
    check_cookie(image, checks, config.u64(LC_SECURITY_COOKIE))


def check_cookie(image, checks, va):
    rva = image.rva_of(va)
    s = image.section_of(rva) if rva is not None else None
    flags = s[5] if s else 0
    checks.check(s is not None and flags & SCN_MEM_WRITE and not flags & SCN_MEM_EXECUTE,
                 "SecurityCookie section",
                 "0x%x in %s" % (va, "no section of the image" if s is None else
                                 "%s (%s)" % (s[0], describe(flags))))
    at = image.offset(rva, 8) if s is not None else None
    value = image.u64(at) if at is not None else 0
    checks.check(value == DEFAULT_SECURITY_COOKIE, "SecurityCookie value",
                 "0x%016x in the file, the loader seeds 0x%016x" % (value, DEFAULT_SECURITY_COOKIE))


def check_cet(image, checks):
    types, ex = [], None
    for _, kind, data_size, data_at in image.debug_entries():
        types.append(kind)
        if kind == DEBUG_TYPE_EX_DLLCHARACTERISTICS and data_size >= 4:
            ex = image.u32(data_at)
    checks.check(ex is not None and ex & DLL_EX_CET_COMPAT, "CET_COMPAT",
                 "debug entry types %s, extended characteristics %s" %
                 (types, "none" if ex is None else "0x%x" % ex))


def check_debug(image, checks, pdb):
    """The image as its linker wrote it, its debug information in a PDB of its own."""
    entries = image.debug_entries()
    stamps = sorted(set(e[0] for e in entries))
    checks.check(stamps == [image.time_stamp], "debug directory stamped as the header",
                 "header 0x%08x, debug entries %s" %
                 (image.time_stamp, ", ".join("0x%08x" % t for t in stamps) or "none"))
    names = []
    for _, kind, data_size, data_at in entries:
        record = image.data[data_at:data_at + 4]
        if kind == DEBUG_TYPE_CODEVIEW and data_size > 24 and record == b"RSDS":
            end = image.data.index(b"\0", data_at + 24)
            names.append(image.data[data_at + 24:end].decode("ascii", "replace"))
    dwarf = [s[0] for s in image.sections if s[0].startswith("/") or s[0].startswith(".debug")]
    checks.check(names == [pdb] and not dwarf, "debug information in %s alone" % pdb,
                 "CodeView records %s, %d DWARF sections" % (names or "none", len(dwarf)))


def check_sections(image, checks):
    wx = [s[0] for s in image.sections if s[5] & SCN_MEM_WRITE and s[5] & SCN_MEM_EXECUTE]
    checks.check(not wx, "no writable and executable section",
                 ", ".join("%s %s" % (s[0], describe(s[5])) for s in image.sections
                           if not s[0].startswith("/")))
    rva, size = image.directory(DIR_RESOURCE)
    s = image.section_of(rva) if size else None
    checks.check(s is not None and s[0] == ".rsrc" and not s[5] & SCN_MEM_WRITE,
                 "resources read-only",
                 "directory 2 in %s" % ("no section" if s is None else
                                        "%s (%s)" % (s[0], describe(s[5]))))


def check_imports(image, checks):
    imported = image.imports()
    denied = ["%s!%s" % (dll, name) for dll, name in imported if name in DENIED_IMPORTS]
    checks.check(not denied, "no thread or process control imported",
                 "%d imports, denied: %s" % (len(imported), ", ".join(denied) or "none"))


def check_doc(image, checks, doc):
    """Each figure that the page states once, against the image it describes."""
    config = LoadConfig(image)
    section = {s[0]: s[2] for s in image.sections}
    figures = [
        (r"the ([0-9,]+)-byte DLL", len(image.data), "file size"),
        (r"a ([0-9]+)-byte `\.reloc` section", section.get(".reloc"), ".reloc section"),
        (r"the load configuration \(([0-9]+) bytes\)", config.size, "load configuration size"),
        (r"a ([0-9]+)-byte `\.00cfg` section", section.get(".00cfg"), ".00cfg section"),
        (r"a table of ([0-9]+) call targets", config.u64(LC_GUARD_COUNT), "GuardCFFunctionCount"),
        (r"`DependentLoadFlags` (0x[0-9a-f]+)", config.u16(LC_DEPENDENT_LOAD_FLAGS),
         "DependentLoadFlags"),
    ]
    for pattern, value, name in figures:
        found = re.findall(pattern.replace(" ", r"\s+"), doc) # a sentence may break anywhere
        stated = [int(f.replace(",", ""), 0) for f in found]
        checks.check(stated == [value], name,
                     "the page states %s, the image has %s" % (found or "nothing", value))


def main(argv):
    if len(argv) < 3 or argv[1] not in ("module", "program", "doc") or \
            len(argv) != (4 if argv[1] == "doc" else 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    kind, path = argv[1], argv[2]
    with open(path, "rb") as f:
        image = Image(f.read())
    print("%s (%s)" % (path, kind))
    checks = Checks()
    if kind == "doc":
        with open(argv[3], encoding="utf-8") as f:
            check_doc(image, checks, f.read())
        print("%d of %d checks failed" % (checks.failed, checks.count))
        return 1 if checks.failed else 0
    wanted = [("DYNAMIC_BASE", DLL_DYNAMIC_BASE), ("HIGH_ENTROPY_VA", DLL_HIGH_ENTROPY_VA),
              ("NX_COMPAT", DLL_NX_COMPAT)]
    if kind == "module":
        check_characteristics(image, checks, wanted + [("GUARD_CF", DLL_GUARD_CF)])
        check_load_config(image, checks)
    else:
        check_characteristics(image, checks, wanted)
        # What dsmhost's toolchain (clang 14 in mingw mode, mingw-w64 10) cannot give it, and why.
        checks.lacks("GUARD_CF and the load configuration", "clang 14 in mingw mode has no "
                     "-mguard=cf, and mingw-w64 10's runtime no _load_config_used for lld to fill")
        checks.lacks("SecurityCookie", "the stack guard is libssp's __stack_chk_guard, which its "
                     "own start-up seeds, not a /GS cookie")
    check_cet(image, checks)
    check_debug(image, checks, "VEVAZErizir.pdb" if kind == "module" else "dsmhost.pdb")
    check_sections(image, checks)
    if kind == "program":
        check_imports(image, checks)
    print("%d of %d checks failed" % (checks.failed, checks.count))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Writes the program's calls into libraries it loads on their first use.

Usage: deferred_libraries.py OUTPUT.S ARCHIVE_LIST_FILE LIBRARY...

Every function that the archives (the program's folders) call and one of the LIBRARYs
exports gets a stub here under its own symbol name: a jump through a slot that first holds
the way to kelmar_deferred_resolve (platform/deferred/libraries.cpp), which loads the
library, looks the function up and puts it in the slot, so later calls jump straight to it.
A table of the stubs lets the program load a function's library before its first call.
The program then links no symbol from those libraries, and the linker (--as-needed) leaves
them out of its start. A library the program takes data from (a class's type information,
a variable) is still linked at start: its data symbols get no stub here.
"""
import subprocess
import sys


def symbols(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and not line.endswith(":"):
            yield parts


def main():
    output, archive_list, libraries = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(archive_list) as f:
        archives = [a for a in f.read().replace(";", "\n").split() if a]
    undefined, defined = set(), set()
    for archive in archives:
        for parts in symbols(["nm", "--format=posix", "--no-sort", archive]):
            name, kind = parts[0], parts[1]
            if kind in "Uwv":
                undefined.add(name)
            elif kind.isupper():
                defined.add(name)
    undefined -= defined
    stubs = []  # (symbol, library index)
    taken = set()
    sonames = []
    for library in libraries:
        soname = library
        for line in subprocess.run(["readelf", "-d", library], check=True, capture_output=True,
                                   text=True).stdout.splitlines():
            if "(SONAME)" in line:
                soname = line.split("[", 1)[1].rstrip("]")
        index = len(sonames)
        sonames.append(soname)
        for parts in symbols(["nm", "-D", "--format=posix", "--defined-only", library]):
            name, kind = parts[0].split("@")[0], parts[1]
            if kind in "TWi" and name in undefined and name not in taken:
                taken.add(name)
                stubs.append((name, index))
    with open(output, "w") as out:
        out.write("# Made by cmake/deferred_libraries.py: the stubs of the functions of libraries loaded\n")
        out.write("# on first use. Do not edit.\n")
        out.write("\t.section .note.GNU-stack,\"\",@progbits\n")
        out.write("\t.section .rodata\n")
        for i, soname in enumerate(sonames):
            out.write(f".Llib{i}:\n\t.asciz \"{soname}\"\n")
        for i, (name, _) in enumerate(stubs):
            out.write(f".Lname{i}:\n\t.asciz \"{name}\"\n")
        out.write("\t.section .data.rel.ro,\"aw\"\n\t.balign 8\n")
        out.write("\t.globl kelmar_deferred_libraries\nkelmar_deferred_libraries:\n")
        for i in range(len(sonames)):
            out.write(f"\t.quad .Llib{i}\n")
        out.write("\t.globl kelmar_deferred_names\nkelmar_deferred_names:\n")
        for i in range(len(stubs)):
            out.write(f"\t.quad .Lname{i}\n")
        out.write("\t.globl kelmar_deferred_library_of\nkelmar_deferred_library_of:\n")
        for _, lib in stubs:
            out.write(f"\t.long {lib}\n")
        out.write("\t.balign 8\n\t.globl kelmar_deferred_stubs\nkelmar_deferred_stubs:\n")
        for name, _ in stubs:
            out.write(f"\t.quad {name}\n")
        out.write(f"\t.globl kelmar_deferred_count\n\t.balign 4\nkelmar_deferred_count:\n\t.long {len(stubs)}\n")
        out.write("\t.data\n\t.balign 8\n\t.globl kelmar_deferred_slots\nkelmar_deferred_slots:\n")
        for i in range(len(stubs)):
            out.write(f"\t.quad .Lresolve{i}\n")
        out.write("\t.text\n")
        for i, (name, _) in enumerate(stubs):
            out.write(f"\t.globl {name}\n\t.type {name},@function\n\t.p2align 4\n{name}:\n"
                      f"\tjmp *kelmar_deferred_slots+{8 * i}(%rip)\n"
                      f".Lresolve{i}:\n\tpushq ${i}\n\tjmp kelmar_deferred_trampoline\n"
                      f"\t.size {name},.-{name}\n")
    print(f"deferred_libraries: {len(stubs)} functions of {len(sonames)} libraries")


if __name__ == "__main__":
    main()

"""Checks the names of the launcher's extra texts against the table and the code that uses them.

    text_ids_check.py TEXT_IDS.h en.txt SOURCE_FOLDER...

Refuses, one line each, and exits 1:
- two names for one entry ("kExtraA and kExtraB are both x26"), or a name given twice;
- a name of an entry the table lacks, and an entry of the table without a name;
- a name given outside TEXT_IDS.h (an `ExtraTextId` constant, or a `kExtra...` one given a number, in
  another file);
- the extra table indexed with a number: `ExtraTexts(...)[19]`, or `extra[2 + 2 * group]` on a
  variable that holds the table.
"""
import pathlib
import re
import sys

ID_LINE = re.compile(r"^\s*inline\s+constexpr\s+ExtraTextId\s+(k\w+)\s*=\s*([^;]+);")
# An id made outside the header: of the id's type, or an extra text's name given a number.
ID_ELSEWHERE = re.compile(r"\bconstexpr\s+(?:(?:launcher::)?ExtraTextId\s+(k\w+)\s*=|[\w:]+\s+(kExtra(?!Count\b)[A-Z]\w*)\s*=\s*-?\d)")
TABLE_VARIABLE = re.compile(r"\bExtraTextTable\s*&\s*(\w+)")
TABLE_CALL = re.compile(r"\bExtraTexts\s*\([^()]*\)\s*\[([^\]]*)\]")
NUMBER = re.compile(r"(?<![\w.])\d+(?![\w.])")


def without_comments(line):
    return re.sub(r'"(?:[^"\\]|\\.)*"', '""', line).split("//")[0]


def check_ids(header, table_file):
    problems = []
    named = {}
    for number, line in enumerate(header.read_text(encoding="utf-8").splitlines(), 1):
        match = ID_LINE.match(line)
        if not match:
            continue
        name, value = match.group(1), match.group(2).strip()
        where = f"{header}:{number}"
        if not value.isdigit():
            problems.append(f"{where}: {name} is not a number of the table ({value})")
            continue
        entry = int(value)
        if name in [n for names in named.values() for n in names]:
            problems.append(f"{where}: {name} is given twice")
        named.setdefault(entry, []).append(name)
    entries = set()
    for line in table_file.read_text(encoding="utf-8").splitlines():
        key = line.partition("\t")[0]
        if key.startswith("x") and key[1:].isdigit():
            entries.add(int(key[1:]))
    for entry, names in sorted(named.items()):
        if len(names) > 1:
            problems.append(f"{header}: {' and '.join(names)} are both x{entry}")
        if entry not in entries:
            problems.append(f"{header}: {names[0]} is x{entry}, which {table_file.name} lacks")
    for entry in sorted(entries - set(named)):
        problems.append(f"{header}: x{entry} of {table_file.name} has no name")
    return problems


def check_uses(header, folders):
    problems = []
    for folder in folders:
        for path in sorted(pathlib.Path(folder).rglob("*")):
            if path.suffix not in (".h", ".cpp") or path.resolve() == header.resolve():
                continue
            lines = [without_comments(line) for line in path.read_text(encoding="utf-8").splitlines()]
            variables = {m.group(1) for line in lines for m in TABLE_VARIABLE.finditer(line)}
            uses = [re.compile(r"\b" + re.escape(v) + r"\s*\[([^\]]*)\]") for v in sorted(variables)]
            for number, line in enumerate(lines, 1):
                where = f"{path}:{number}"
                for match in ID_ELSEWHERE.finditer(line):
                    problems.append(f"{where}: {match.group(1) or match.group(2)} is named outside {header.name}")
                for pattern in [TABLE_CALL] + uses:
                    for match in pattern.finditer(line):
                        if NUMBER.search(match.group(1)):
                            problems.append(f"{where}: extra text by bare number [{match.group(1)}]")
    return problems


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    header, table_file = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    problems = check_ids(header, table_file) + check_uses(header, sys.argv[3:])
    for problem in problems:
        print(problem)
    if problems:
        sys.exit(1)
    print(f"{header.name}: every extra text has one name, and the code uses the names")


main()

#!/usr/bin/env python3
"""Lists the functions of C++ sources with their length in lines, longest first.

    tools/function_lengths.py [--max N] PATH...

A function's length runs from the line its declaration starts on to the line of its closing brace;
lambdas and local classes count in the function that holds them. With --max N it prints only the
functions longer than N lines and exits with 1 when there is one. The reading is lexical (comments,
strings and preprocessor lines set aside, braces matched), which is enough for this code base's
sources; it is not a C++ parser.
"""
import argparse
import os
import re
import sys

SCOPE_WORDS = re.compile(r'(^|[^\w])(namespace|class|struct|union|enum|extern)([^\w]|$)')
FUNCTION_END = re.compile(
    r'\)\s*((const|noexcept|override|final|mutable|volatile|&&|&)\s*|noexcept\s*\([^()]*\)\s*|->\s*[^{;]*)*$')


def code_chars(text):
    """Yields (line, char) for the text less comments, literals and preprocessor lines."""
    i, line, n = 0, 1, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if c == '\n':
            line += 1
            at_line_start = True
            yield line, '\n'
            i += 1
            continue
        if at_line_start and c == '#':
            while i < n and text[i] != '\n':
                if text[i] == '\\' and i + 1 < n and text[i + 1] == '\n':
                    line += 1
                    i += 1
                i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if text.startswith('//', i):
            while i < n and text[i] != '\n':
                i += 1
            continue
        if text.startswith('/*', i):
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            line += text.count('\n', i, end)
            i = end
            continue
        raw = re.match(r'(u8|u|U|L)?R"([^()\\ ]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            close = ')' + raw.group(2) + '"'
            end = text.find(close, i + raw.end())
            end = n if end < 0 else end + len(close)
            line += text.count('\n', i, end)
            yield line, '0'
            i = end
            continue
        if c in '"\'':
            if c == '\'' and i > 0 and text[i - 1].isalnum():  # a digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            yield line, '0'
            i = j + 1
            continue
        yield line, c
        i += 1


def functions(path):
    """Yields (start line, end line, first words of the declaration) for each function in the file."""
    with open(path, encoding='utf-8') as f:
        text = f.read()
    stack = []  # (kind, start line, head before the brace)
    head, head_line = '', None
    for line, c in code_chars(text):
        if c == '{':
            in_function = any(kind == 'function' for kind, _, _ in stack)
            stripped = head.strip()
            if in_function:
                kind = 'block'
            elif SCOPE_WORDS.search(stripped) and not re.search(r'\)\s*$', stripped):
                kind = 'scope'
            elif FUNCTION_END.search(stripped) and '(' in stripped:
                kind = 'function'
            else:
                kind = 'init'
            stack.append((kind, head_line if head_line else line, head))
            head, head_line = '', None
        elif c == '}':
            if not stack:
                continue
            kind, start, saved = stack.pop()
            if kind == 'function':
                name = re.sub(r'\s+', ' ', saved.strip())
                name = name.split('(')[0].split(' ')[-1] or name
                yield start, line, name
            if kind == 'init':
                head = saved + '{}'
            else:
                head, head_line = '', None
        elif c == ';':
            head, head_line = '', None
        else:
            if head_line is None and not c.isspace():
                head_line = line
            head += c


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in sorted(os.walk(path)):
                for name in sorted(names):
                    if name.endswith(('.cpp', '.hpp', '.h', '.cc')):
                        yield os.path.join(folder, name)
        else:
            yield path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--max', type=int)
    parser.add_argument('paths', nargs='+')
    args = parser.parse_args()
    found = []
    for path in sources(args.paths):
        for start, end, name in functions(path):
            found.append((end - start + 1, path, start, name))
    found.sort(key=lambda f: (-f[0], f[1], f[2]))
    if args.max is not None:
        found = [f for f in found if f[0] > args.max]
    for length, path, start, name in found:
        print(f'{path}:{start}: {name}: {length} lines')
    return 1 if args.max is not None and found else 0


if __name__ == '__main__':
    sys.exit(main())

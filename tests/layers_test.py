#!/usr/bin/env python3
"""The library's layers, checked from the sources: each file under veshdlc_lib/LAYER/ includes only
files of its own layer or of the layers below it, always by their layer-prefixed path, and no
chain of includes anywhere in the project leads back to where it started.

    tests/layers_test.py [ROOT]
"""
import os
import re
import sys

LAYERS = ['base', 'format', 'parts', 'run']
SOURCE_FOLDERS = ['veshdlc_lib', 'veshdlc', 'veshdlc_make_tbls', 'tests', 'fuzz', 'bench']
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def project_files(root):
    for top in SOURCE_FOLDERS:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in ('data', 'corpus', 'regressions'))
            for name in sorted(names):
                if name.endswith(('.cpp', '.hpp')):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, '/')


def resolve(root, including, name):
    """The project file an include names: beside the including file first, then in the include
    folders the build gives (the library's, the command's, the tests' and the fuzz entries')."""
    for base in (os.path.dirname(including), 'veshdlc_lib', 'veshdlc', 'tests', 'fuzz', 'bench'):
        candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, '/')
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    faults = []
    graph = {}
    for path in project_files(root):
        with open(os.path.join(root, path), encoding='utf-8') as f:
            text = f.read()
        graph[path] = []
        parts = path.split('/')
        layer = parts[1] if parts[0] == 'veshdlc_lib' and len(parts) > 2 else None
        if parts[0] == 'veshdlc_lib' and layer not in LAYERS:
            faults.append(f'{path}: not in a layer folder ({", ".join(LAYERS)})')
        for name in INCLUDE.findall(text):
            target = resolve(root, path, name)
            if target is None:
                continue  # a system or third-party header
            graph[path].append(target)
            target_parts = target.split('/')
            if target_parts[0] == 'veshdlc_lib':
                target_layer = target_parts[1]
                if name.split('/')[0] != target_layer:
                    faults.append(f'{path}: includes "{name}" without its layer folder ({target_layer}/)')
                if layer is not None and LAYERS.index(target_layer) > LAYERS.index(layer):
                    faults.append(f'{path}: a {layer} file includes "{name}", of the {target_layer} layer above it')
            elif parts[0] == 'veshdlc_lib':
                faults.append(f'{path}: the library includes "{name}" from outside it')
    # Include cycles, by depth-first search.
    state = {}
    def visit(node, trail):
        state[node] = 'open'
        for nxt in graph.get(node, []):
            if state.get(nxt) == 'open':
                cycle = trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
                faults.append('include cycle: ' + ' -> '.join(cycle))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = 'done'
    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    for fault in faults:
        print(fault)
    print(f'{len(graph)} files checked, {len(faults)} faults')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())

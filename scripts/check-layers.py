#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

Layers, lowest first: base rules (the files directly in src), stream,
workspace, capture, serial, then the agent and, beside it, the pipe client,
then mcp and ui. A layer includes its own headers and those of the layers
below it. The pipe client never includes the agent; ui never includes the
serial workers, the port wire format or the controller's internals. The two
program entries have rules of their own; tests, benchmarks and fuzz targets
are free. Usage: scripts/check-layers.py [ROOT]
"""

import fnmatch
import pathlib
import re
import sys

ORDER = ["base", "stream", "workspace", "capture", "serial"]
BELOW_AGENT = set(ORDER) | {"pipe"}

# What each layer may include.
ALLOWED = {layer: set(ORDER[: i + 1]) for i, layer in enumerate(ORDER)}
ALLOWED["pipe"] = BELOW_AGENT
ALLOWED["agent"] = BELOW_AGENT | {"agent"}
ALLOWED["mcp"] = BELOW_AGENT | {"agent", "mcp"}
ALLOWED["ui"] = BELOW_AGENT | {"agent", "ui"}

# Headers a layer may not include although their layer is below it.
FORBIDDEN = {
    "ui": [
        "serial/port_wire*",
        "serial/process_worker*",
        "serial/serial_worker*",
        "serial/port_process*",
        "agent/agent_controller*",
        "agent/agent_series*",
    ],
}

# The program entries: Norvane may start anything; NorvaneMCP is the MCP
# server and the port-probe child, and links neither the agent nor the
# serial layer beyond the busy test.
ENTRIES = {
    "src/main.cpp": (set(ALLOWED), []),
    "mcp/main.cpp": ({"base", "stream", "workspace", "capture", "pipe", "mcp"}, ["serial/port_busy.h"]),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(src_path: pathlib.PurePosixPath) -> str:
    """The layer of a path relative to src."""
    return "base" if len(src_path.parts) == 1 else src_path.parts[0]


def resolve(root: pathlib.Path, source: pathlib.Path, name: str):
    """The included file as a path relative to src, or None outside src."""
    src = root / "src"
    for candidate in (source.parent / name, src / name):
        if candidate.is_file():
            try:
                return pathlib.PurePosixPath(candidate.resolve().relative_to(src.resolve()).as_posix())
            except ValueError:
                return None
    return None


def rules_for(relative: str):
    """(allowed layers, forbidden patterns, exceptions) of a file, or None when free."""
    if relative in ENTRIES:
        allowed, exceptions = ENTRIES[relative]
        return allowed, [], exceptions
    parts = pathlib.PurePosixPath(relative).parts
    if parts[0] != "src":
        return None
    layer = layer_of(pathlib.PurePosixPath(*parts[1:]))
    if layer not in ALLOWED:
        raise SystemExit(f"{relative}: the folder src/{layer} has no layer; add it to {__file__}")
    return ALLOWED[layer], FORBIDDEN.get(layer, []), []


def check(root: pathlib.Path) -> list:
    faults = []
    files = sorted(list((root / "src").rglob("*")) + list((root / "mcp").glob("*")))
    for source in files:
        if source.suffix not in {".h", ".cpp"}:
            continue
        relative = source.relative_to(root).as_posix()
        rules = rules_for(relative)
        if rules is None:
            continue
        allowed, forbidden, exceptions = rules
        for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = resolve(root, source, match.group(1))
            if target is None:
                continue
            text = target.as_posix()
            if any(fnmatch.fnmatch(text, pattern) for pattern in exceptions):
                continue
            target_layer = layer_of(target)
            if target_layer not in allowed:
                faults.append(f"{relative}:{number}: includes {text} of the {target_layer} layer, "
                              f"which its own layer may not include")
            elif any(fnmatch.fnmatch(text, pattern) for pattern in forbidden):
                faults.append(f"{relative}:{number}: includes {text}, which it may not use")
    return faults


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent).resolve()
    faults = check(root)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} include(s) break the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The web client's generated modules: qz.<name>.ts per interface description, with the
description's types, interface and method identifiers, GUIDs, exception class ids and the wire
layouts that the generator computes once for C++ and for the page (idlgen.py, "Wire layouts").

  python3 tools/idlgen/ts_emit.py --root . --out desktop/webclient/src/generated [IDL ...]

Without descriptions it writes every description of the tree. The identifiers come from the
lock file beside a description (test descriptions keep their own: <name>_ids.lock, else ids.lock)
or tools/idlgen/ids.lock,
read frozen: this never changes a lock file; a description whose ids are not allocated yet
fails until the C++ build has allocated them."""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import idlgen  # noqa: E402

# The runtime module the generated files import, relative to the output folder.
RUNTIME = "../rpc/wire"

# IDL scalars -> TS types (8-byte integers as bigint, see src/rpc/wire.ts).
TS_SCALARS = {
    "Boolean": "boolean", "Integer": "number", "Cardinal": "number", "Byte": "number",
    "Word": "number", "ShortInt": "number", "SmallInt": "number", "Int64": "bigint",
    "UInt64": "bigint", "NativeInt": "bigint", "NativeUInt": "bigint", "Single": "number",
    "Double": "number", "TDateTime": "number", "Char": "string", "WideChar": "string",
    "AnsiChar": "string", "string": "string", "WideString": "string", "AnsiString": "string",
    "TGUID": "string", "Variant": "VariantValue", "Currency": "number", "Comp": "bigint",
    "Pointer": "never",
}
SKIP_DIRS = {"build", "node_modules", ".git", "dist"}


def ts_str(s):
    return json.dumps(s, ensure_ascii=False)


def module_name(d):
    return f"qz.{d.library}"


class Emitter:
    def __init__(self, model, main):
        self.model, self.main = model, main
        self.imports = {}  # module -> names taken from it
        self.uses_variant = False

    # ---- Types
    def ref(self, name, origin):
        """A name declared in origin (a description path), imported when not the main one."""
        ts = idlgen.ident(name)
        if origin != self.main.path:
            d = next(x for x in self.model_descs if x.path == origin)
            self.imports.setdefault(module_name(d), set()).add(ts)
        return ts

    def ts_type(self, t):
        arr = idlgen.array_of(t)
        if arr:
            el = self.ts_type(arr[1])
            return f"{el}[]" if el.isidentifier() else f"({el})[]"
        if t == "IUnknown" and t not in self.model.interfaces:
            return "RemoteInterface"
        if self.model.is_interface(t):
            intf = self.model.interfaces[t]
            return self.ref(t, intf.origin) + " | null"
        if t in TS_SCALARS:
            if t == "Variant":
                self.uses_variant = True
            return TS_SCALARS[t]
        td = self.model.types.get(t)
        if td is None:
            return "unknown"
        if td.kind == "native":
            return self.ts_type(td.wire) if td.wire else "never"
        return self.ref(t, td.origin)

    def type_lines(self):
        out = []
        for td in self.main.types.values():
            if td.kind in ("enum", "set"):
                what = "an enumeration" if td.kind == "enum" else "a set (bit mask)"
                out.append(f"// {what} of {td.size} byte(s), ordinal values 0..{td.max}")
                out.append(f"export type {idlgen.ident(td.name)} = number;")
            elif td.kind == "record":
                if not td.fields:
                    continue  # no wire form
                out.append(f"export interface {idlgen.ident(td.name)} {{")
                for fname, ftype, _ in td.fields:
                    out.append(f"  {fname}: {self.ts_type(ftype)};")
                out.append("}")
        return out

    def interface_lines(self):
        out = []
        for i in self.main.interfaces:
            if not i.remotable or i.generic and i.template is None:
                continue
            name = idlgen.ident(i.name)
            parent = i.parent
            if parent and self.model.interfaces[parent].remotable:
                base = self.ref(parent, self.model.interfaces[parent].origin)
            else:
                base = "RemoteInterface"
            out.append("// eslint-disable-next-line @typescript-eslint/no-empty-object-type")
            out.append(f"export interface {name} extends {base} {{}}")
            out.append(f"export const {name}_InterfaceID = {i.id};")
            out.append(f"export const {name}_GUID = {ts_str(i.guid)};")
            for m in i.wire_methods():
                if m.local or "reserved" in m.flags:
                    continue
                out.append(f"export const {name}_{idlgen.ident(m.key)}_MethodID = {m.id};")
        return out

    def exception_lines(self):
        return [f"export const {idlgen.ident(e.name)}_ClassID = {e.id};" for e in self.main.exceptions]

    # ---- Layouts
    def layout_lines(self):
        layouts = [x for x in idlgen.method_layouts(self.model, self.main) if x[2] is not None]
        if not layouts:
            return []
        out, names = [], {}

        def node(wt):
            k = wt.key()
            if k in names:
                return names[k]
            element = node(wt.element) if wt.element else None
            fields = [(fname, node(ft)) for fname, ft in wt.fields]
            name = f"t{len(names)}"
            props = [f"name: {ts_str(wt.name)}", f"kind: K.{wt.kind}", f"size: {wt.size}",
                     f"signed: {'true' if wt.signed else 'false'}", f"slot: {wt.slot}",
                     f"min: {wt.min}", f"length: {wt.length}"]
            if element:
                props.append(f"element: {element}")
            if fields:
                props.append("fields: [" + ", ".join(f"{{ name: {ts_str(fn)}, type: {fv} }}"
                                                     for fn, fv in fields) + "]")
            props.append(f"interfaceId: {wt.interface_id}")
            out.append(f"const {name}: WireType = {{ {', '.join(props)} }};")
            names[k] = name
            return name

        def message(ml, params):
            if ml is None:
                return "null"
            # The parameters in slot order: the first slot of each (records take several).
            ps, slot = [], 0
            for pname, ptype in params:
                ps.append(f"{{ name: {ts_str(pname)}, type: {node(ptype)} }}")
                slot += count_slots(ptype)
            assert slot == len(ml.slots), (ml, slot)
            ss = [f"{{ offset: {s.offset}, type: {node(s.type)}, name: {ts_str(s.name)} }}"
                  for s in ml.slots]
            return (f"{{ staticDataSize: {ml.static_size}, params: [{', '.join(ps)}], "
                    f"slots: [{', '.join(ss)}] }}")

        entries = []
        for i, m, ml in layouts:
            req = message(ml.request, self.params(m, reply=False))
            rep = message(ml.reply, self.params(m, reply=True)) if ml.reply else "null"
            entries.append((i, m, f"{{ id: {m.id}, name: {ts_str(ml.name)}, oneWay: "
                                  f"{'true' if ml.reply is None else 'false'}, request: {req}, "
                                  f"reply: {rep} }}"))
        for i, m, text in entries:
            out.append(f"export const {idlgen.ident(i.name)}_{idlgen.ident(m.key)}_Layout: "
                       f"MethodLayout = {text};")
        out.append("// Every layout of the description, in method-id order.")
        out.append("export const methodLayouts: readonly MethodLayout[] = [")
        for i, m, _ in sorted(entries, key=lambda e: e[1].id):
            out.append(f"  {idlgen.ident(i.name)}_{idlgen.ident(m.key)}_Layout,")
        out.append("];")
        return out

    def params(self, m, reply):
        """(name, WireType) of a message's parameters, as idlgen.method_layout orders them."""
        if not reply:
            values = [(p.name, p.type, p.mode in ("in", "const")) for p in m.params
                      if p.mode != "out"]
        else:
            values = [(p.name, p.type, False) for p in m.params if p.mode in ("var", "out")]
            if m.result:
                values.append(("Result", m.result, False))
        return [(n, idlgen.wire_type(self.model, t, o)) for n, t, o in values]

    def emit(self, descs):
        self.model_descs = descs
        body = []
        types = self.type_lines()
        intfs = self.interface_lines()
        exceptions = self.exception_lines()
        layouts = self.layout_lines()
        for part in (types, intfs, exceptions, layouts):
            if part:
                body.append("")
                body += part
        head = [f"// Generated by tools/idlgen/ts_emit.py from {self.main.path}; do not edit.",
                "/* eslint-disable */"]
        runtime = ["RemoteInterface"] if "RemoteInterface" in "\n".join(body) else []
        values = []
        if layouts:
            head.append(f"import {{ WireKind as K }} from {ts_str(RUNTIME)};")
            runtime += ["MethodLayout", "WireType"]
        if runtime:
            head.append(f"import type {{ {', '.join(sorted(runtime))} }} from {ts_str(RUNTIME)};")
        if self.uses_variant:
            values.append("VariantValue")
            head.append(f"import type {{ VariantValue }} from {ts_str('../rpc/variant')};")
        for mod in sorted(self.imports):
            head.append(f"import type {{ {', '.join(sorted(self.imports[mod]))} }} from "
                        f"{ts_str('./' + mod)};")
        return "\n".join(head + body) + "\n"


def count_slots(wt):
    if wt.kind == "Record":
        return sum(count_slots(f) for _, f in wt.fields)
    return 1


def lock_for(root, idl):
    """A description's own lock file (<name>_ids.lock beside it), else the one of its folder
    (ids.lock beside it), else tools/idlgen/ids.lock."""
    folder = os.path.dirname(idl)
    stem = os.path.splitext(os.path.basename(idl))[0]
    for beside in (os.path.join(folder, f"{stem}_ids.lock"), os.path.join(folder, "ids.lock")):
        if os.path.exists(os.path.join(root, beside)):
            return os.path.join(root, beside)
    return os.path.join(root, "tools/idlgen/ids.lock")


def emit_description(idl, root, lock_path):
    """The text of qz.<name>.ts of one description (identifiers read frozen)."""
    main, descs = idlgen.load(idl, root)
    model = idlgen.Model(main, descs)
    idlgen.check_model(model, main)
    idlgen.settle_lock(model, lock_path, frozen=True)
    return module_name(main) + ".ts", Emitter(model, main).emit(descs)


def all_descriptions(root):
    out = []
    for base, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        for f in sorted(files):
            if f.endswith(".idl"):
                out.append(os.path.relpath(os.path.join(base, f), root))
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("idl", nargs="*", help="descriptions, relative to --root (default: all)")
    ap.add_argument("--root", required=True, help="source tree root")
    ap.add_argument("--out", required=True, help="folder for the generated modules")
    a = ap.parse_args(argv)
    root = os.path.abspath(a.root)
    names = {}
    try:
        for idl in a.idl or all_descriptions(root):
            name, text = emit_description(idl, root, lock_for(root, idl))
            if name in names:
                raise idlgen.IdlError(f"{idl}: {name} is also written for {names[name]}")
            names[name] = idl
            idlgen.write_if_changed(os.path.join(a.out, name), text)
    except idlgen.IdlError as e:
        print(f"ts_emit: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

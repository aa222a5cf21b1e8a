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
                for name, value in td.names():
                    out.append(f"export const {idlgen.ident(name)}: {idlgen.ident(td.name)} = "
                               f"{value};")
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
                if not web_method(m):
                    continue
                out.append(f"export const {name}_{idlgen.ident(m.key)}_MethodID = {m.id};")
        return out

    def exception_lines(self):
        return [f"export const {idlgen.ident(e.name)}_ClassID = {e.id};" for e in self.main.exceptions]

    # ---- Layouts
    def layout_lines(self):
        layouts = web_layouts(self.model, self.main)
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


# ------------------------------------------------------------------------------------------
# qz.<name>.rpc.ts: per remotable interface a Promise proxy class (extending the proxy of its
# parent), its description and a reader per getter for batched reads; invokers (and the
# implementer's type) for the interfaces marked client; the exception classes.
RPC_RUNTIME = {"proxy": "../rpc/proxy", "values": "../rpc/property_values",
               "exceptions": "../rpc/exceptions"}
# Exception classes the runtime declares itself (it raises them); the modules register them.
RUNTIME_EXCEPTIONS = {
    "Exception", "ExceptionRpc", "EQZException", "EQZAggregateException", "EQZPropertyException",
    "EQZDisconnectException", "EQZDisconnectedSessionException", "EQZDisconnectedProxyException",
    "EQZLockedSessionException", "EQZMaintenanceModeException", "EQZDBException",
}
# Words a parameter may not be called in a script.
TS_RESERVED = {
    "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete",
    "do", "else", "enum", "export", "extends", "false", "finally", "for", "function", "if",
    "import", "in", "instanceof", "new", "null", "return", "super", "switch", "this", "throw",
    "true", "try", "typeof", "var", "void", "while", "with", "yield", "let", "static",
    "implements", "interface", "package", "private", "protected", "public", "await",
    "arguments", "eval", "values",
}
# Method names that would change what a proxy is to the runtime (a "then" makes it a
# thenable, "constructor" is the class's own).
TS_METHOD_RESERVED = {"then", "constructor"}


def proxy_class(i):
    return f"{idlgen.ident(i.name)}_Proxy"


def invoker_class(i):
    return f"{idlgen.ident(i.name)}_Invoker"


def ts_method_name(m):
    n = idlgen.ident(m.key)
    return n + "_" if n in TS_METHOD_RESERVED else n


def ts_param_name(name):
    return name + "_" if name in TS_RESERVED else name


def rpc_interfaces(model, d):
    """The description's interfaces that get a proxy: remotable, with an id, not a generic
    declaration."""
    return [i for i in d.interfaces if i.remotable and i.id is not None and i.type_param is None
            and not ("generic" in i.flags and i.template is None) and i.name != "IUnknown"]


def remotable_parent(model, i):
    """The nearest remotable ancestor (the one registered as the parent), or None."""
    p = model.interfaces.get(i.parent) if i.parent else None
    while p is not None and (not p.remotable or p.id is None or p.name == "IUnknown"):
        p = model.interfaces.get(p.parent) if p.parent else None
    return p


class RpcEmitter:
    def __init__(self, model, main, descs):
        self.model, self.main, self.descs = model, main, descs
        self.values = {}  # module -> names imported as values
        self.types = {}   # module -> names imported as types
        self.origin_desc = {d.path: d for d in descs}

    def use(self, module, name, value=False):
        (self.values if value else self.types).setdefault(module, set()).add(name)
        return name

    def proxy_ref(self, intf, value=False):
        name = proxy_class(intf)
        if intf.origin == self.main.path:
            return name
        d = self.origin_desc[intf.origin]
        return self.use(f"./{module_name(d)}.rpc", name, value)

    def ts_type(self, t, result):
        """The script type of a value: interfaces as proxies (results) or any object
        (arguments), other types as the types module declares them."""
        arr = idlgen.array_of(t)
        if arr:
            el = self.ts_type(arr[1], result)
            return f"{el}[]" if el.isidentifier() else f"({el})[]"
        if self.model.is_interface(t):
            if not result:
                return "object | null"
            intf = self.model.interfaces.get(t)
            if intf is None or t == "IUnknown" or intf.id is None or not intf.remotable \
                    or intf.type_param is not None:
                return self.use(RPC_RUNTIME["proxy"], "ObjectProxy") + " | null"
            return self.proxy_ref(intf) + " | null"
        if t in TS_SCALARS:
            if t == "Variant":
                return self.use("../rpc/variant", "VariantValue")
            return TS_SCALARS[t]
        td = self.model.types.get(t)
        if td is None:
            return "unknown"
        if td.kind == "native":
            return self.ts_type(td.wire, result) if td.wire else "never"
        d = self.origin_desc[td.origin]
        return self.use(f"./{module_name(d)}", idlgen.ident(t))

    def layout_ref(self, i, m):
        d = self.origin_desc[i.origin]
        name = f"{idlgen.ident(i.name)}_{idlgen.ident(m.key)}_Layout"
        return self.use(f"./{module_name(d)}", name, value=True)

    def methods_of(self, i):
        """(method, layout) of an interface's own methods the page sees."""
        out = []
        for m in i.wire_methods():
            if not web_method(m):
                continue
            ml = idlgen.method_layout(self.model, i, m)
            if ml is not None:
                out.append((m, ml))
        return out

    def signature(self, m, result_side):
        ins = [p for p in m.params if p.mode != "out"]
        outs = [p for p in m.params if p.mode in ("var", "out")]
        args = ", ".join(f"{ts_param_name(p.name)}: {self.ts_type(p.type, not result_side)}"
                         for p in ins)
        if outs:
            fields = [f"{p.name}: {self.ts_type(p.type, result_side)}" for p in outs]
            if m.result:
                fields.append(f"Result: {self.ts_type(m.result, result_side)}")
            res = "{ " + "; ".join(fields) + " }"
        elif m.result:
            res = self.ts_type(m.result, result_side)
        else:
            res = "void"
        return ins, outs, args, res

    def descends(self, t, base):
        """Whether interface t is base or derives from it."""
        intf = self.model.interfaces.get(t)
        while intf is not None:
            if intf.name == base:
                return True
            intf = self.model.interfaces.get(intf.parent) if intf.parent else None
        return False

    def answer_compatible(self, t, base):
        """Whether a value of type t can stand where an answered value of type base stood."""
        if t == base:
            return True
        ta, ba = idlgen.array_of(t), idlgen.array_of(base)
        if ta or ba:
            return bool(ta and ba and ta[0] == ba[0]) and self.answer_compatible(ta[1], ba[1])
        if self.model.is_interface(t) and self.model.is_interface(base):
            return base == "IUnknown" or self.descends(t, base)
        return self.ts_type(t, True) == self.ts_type(base, True)

    def compatible(self, m, base):
        """Whether m may override base in a script class: as many arguments, the same
        answered values, each one a narrowing of the inherited one."""
        ins = [p for p in m.params if p.mode != "out"]
        bins = [p for p in base.params if p.mode != "out"]
        outs = [p for p in m.params if p.mode in ("var", "out")]
        bouts = [p for p in base.params if p.mode in ("var", "out")]
        if len(ins) != len(bins) or [p.name for p in outs] != [p.name for p in bouts]:
            return False
        if (m.result is None) != (base.result is None):
            return False
        pairs = [(p.type, q.type) for p, q in zip(outs, bouts)]
        if m.result:
            pairs.append((m.result, base.result))
        return all(self.answer_compatible(t, b) for t, b in pairs)

    def visible(self, i):
        """name -> method of every method the proxy of i answers (its ancestors'
        included), and [(method, layout, script name)] of its own ones. A method that
        redeclares an inherited name with another signature is named <Interface>_<Name>,
        so that the proxy still answers the inherited one."""
        cache = self.__dict__.setdefault("_visible", {})
        if i.name in cache:
            return cache[i.name]
        parent = remotable_parent(self.model, i)
        names = dict(self.visible(parent)[0]) if parent else {}
        own = []
        for m, ml in self.methods_of(i):
            mname = ts_method_name(m)
            if mname in names and not self.compatible(m, names[mname]):
                mname = f"{idlgen.ident(i.name)}_{mname}"
            own.append((m, ml, mname, mname in names))
            names[mname] = m
        cache[i.name] = (names, own)
        return cache[i.name]

    def proxy_lines(self, i):
        name = proxy_class(i)
        parent = remotable_parent(self.model, i)
        base = self.proxy_ref(parent, value=True) if parent else \
            self.use(RPC_RUNTIME["proxy"], "ObjectProxy", value=True)
        out = [f"export class {name} extends {base} {{",
               f"  static override readonly interfaceId: number = {i.id};"]
        for m, ml, mname, inherited in self.visible(i)[1]:
            ins, outs, args, res = self.signature(m, result_side=True)
            values = "{ " + ", ".join(f"{p.name}: {ts_param_name(p.name)}" if
                                      ts_param_name(p.name) != p.name else p.name
                                      for p in ins) + " }" if ins else "{}"
            layout = self.layout_ref(i, m)
            over = "override " if inherited else ""
            if ml.reply is None:
                out.append(f"  {over}{mname}({args}): void {{")
                out.append(f"    this.$notify({layout}, {values});")
            else:
                out.append(f"  {over}async {mname}({args}): Promise<{res}> {{")
                if outs:
                    out.append(f"    return (await this.$call({layout}, {values})) as {res};")
                elif m.result:
                    out.append(f"    return (await this.$call({layout}, {values})).Result as {res};")
                else:
                    out.append(f"    await this.$call({layout}, {values});")
            out.append("  }")
        out.append("}")
        return out

    def invoker_lines(self, i):
        """The invoker of a client interface: every method of its chain, and the type its
        implementers fill in."""
        name = invoker_class(i)
        runtime = RPC_RUNTIME["proxy"]
        entries, impl = [], {}  # the most derived declaration of a name wins
        for a in self.model.chain(i):
            if not a.remotable or a.id is None:
                continue
            for m, ml, mname, _ in self.visible(a)[1]:
                ins, outs, args, res = self.signature(m, result_side=False)
                argn = ", ".join(ts_str(p.name) for p in ins)
                outn = ", ".join(ts_str(p.name) for p in outs)
                entries.append(f"    [{m.id}, {{ layout: {self.layout_ref(a, m)}, name: "
                               f"{ts_str(mname)}, args: [{argn}], outs: [{outn}] }}],")
                impl[mname] = f"  {mname}({args}): {res} | Promise<{res}>;"
        self.use(runtime, "InvokerMethod")
        out = [f"// What the page implements to be called as {i.name}.",
               f"export interface {idlgen.ident(i.name)}_Impl {{"] + list(impl.values()) + ["}",
               f"export class {name} extends {self.use(runtime, 'RemoteInvoker', True)} {{",
               f"  static override readonly interfaceId: number = {i.id};",
               "  static override readonly methods: ReadonlyMap<number, InvokerMethod> = new Map(["]
        out += entries
        out += ["  ]);", "}"]
        return out

    def exception_lines(self):
        out, regs = [], []
        for e in self.main.exceptions:
            name = idlgen.ident(e.name)
            if e.name in RUNTIME_EXCEPTIONS:
                self.use(RPC_RUNTIME["exceptions"], name, True)
            else:
                base = "EQZException" if e.name.startswith("EQZ") else "Exception"
                self.use(RPC_RUNTIME["exceptions"], base, True)
                out.append(f"export class {name} extends {base} {{}}")
            receive = None
            if e.receive:
                receive = idlgen.ident(e.receive)
                if e.receive in RUNTIME_EXCEPTIONS:
                    self.use(RPC_RUNTIME["exceptions"], receive, True)
                else:
                    out.append(f"// {name} as it arrives from the server.")
                    out.append(f"export class {receive} extends {name} {{}}")
            regs.append(f"registerExceptionClass({e.id}, {name}"
                        + (f", {receive});" if receive else ");"))
        if regs:
            self.use(RPC_RUNTIME["exceptions"], "registerExceptionClass", True)
        return out, regs

    def emit(self):
        body, regs, readers = [], [], []
        intfs = rpc_interfaces(self.model, self.main)
        for i in intfs:
            body += [""] + self.proxy_lines(i)
            parent = remotable_parent(self.model, i)
            regs.append(f"registerRemoteInterface({{ id: {i.id}, guid: {ts_str(i.guid)}, name: "
                        f"{ts_str(i.name)}, parentId: {parent.id if parent else -1}"
                        + (", generic: true" if i.generic else "")
                        + (", allowQueryInterface: false" if "noquery" in i.flags else "") + " });")
            regs.append(f"registerProxyClass({proxy_class(i)});")
            for m, ml in self.methods_of(i):
                if ml.reply is None or not m.result or any(p.mode in ("var", "out")
                                                           for p in m.params):
                    continue
                ins = m.params
                if not ins or (len(ins) == 1 and ins[0].type in INDEX_TYPES):
                    readers.append(self.layout_ref(i, m))
        for i in intfs:
            if "client" in i.flags:
                body += [""] + self.invoker_lines(i)
                regs.append(f"registerInvokerClass({invoker_class(i)});")
        exc, exc_regs = self.exception_lines()
        if exc:
            body += [""] + exc
        if intfs:
            self.use(RPC_RUNTIME["proxy"], "registerRemoteInterface", True)
            self.use(RPC_RUNTIME["proxy"], "registerProxyClass", True)
        if any("client" in i.flags for i in intfs):
            self.use(RPC_RUNTIME["proxy"], "registerInvokerClass", True)
        tail = []
        if regs or exc_regs:
            tail += ["", "// Registrations."] + regs + exc_regs
        if readers:
            self.use(RPC_RUNTIME["values"], "registerLayoutReader", True)
            tail += ["// Readers of the getters' replies in batched reads (getters and item getters).",
                     "for (const layout of ["]
            tail += [f"  {r}," for r in readers]
            tail += ["]) registerLayoutReader(layout);"]
        head = [f"// Generated by tools/idlgen/ts_emit.py from {self.main.path}; do not edit.",
                "/* eslint-disable */"]
        for mod in sorted(set(self.values) | set(self.types)):
            vals = sorted(self.values.get(mod, ()))
            tys = sorted(self.types.get(mod, set()) - set(vals))
            names = vals + [f"type {t}" for t in tys]
            if not vals:
                head.append(f"import type {{ {', '.join(tys)} }} from {ts_str(mod)};")
            else:
                head.append(f"import {{ {', '.join(names)} }} from {ts_str(mod)};")
        return "\n".join(head + body + tail) + "\n"


# Types of an item getter's one argument (the index of batched list reads).
INDEX_TYPES = {"Integer", "Int64", "NativeInt", "Cardinal", "Word", "SmallInt", "Byte",
               "ShortInt", "UInt64", "NativeUInt"}


def web_method(m):
    """Whether the page sees a method: remoted and not marked web-omit (an asynchronous twin
    follows its original)."""
    if m.local or "reserved" in m.flags or "web-omit" in m.flags:
        return False
    if "twin" in m.flags and m.owner is not None:
        original = next((x for x in m.owner.methods if x.twin is m), None)
        return original is None or web_method(original)
    return True


def web_layouts(model, d):
    """(interface, method, layout) of the description's methods the page calls or serves."""
    return [x for x in idlgen.method_layouts(model, d) if x[2] is not None and web_method(x[1])]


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


def load_model(idl, root, lock_path):
    main, descs = idlgen.load(idl, root)
    model = idlgen.Model(main, descs)
    idlgen.check_model(model, main)
    idlgen.settle_lock(model, lock_path, frozen=True)
    return model, main, descs


def emit_description(idl, root, lock_path):
    """The text of qz.<name>.ts of one description (identifiers read frozen)."""
    model, main, descs = load_model(idl, root, lock_path)
    return module_name(main) + ".ts", Emitter(model, main).emit(descs)


def emit_modules(idl, root, lock_path):
    """[(file name, text)] of a description: qz.<name>.ts and qz.<name>.rpc.ts."""
    model, main, descs = load_model(idl, root, lock_path)
    return [(module_name(main) + ".ts", Emitter(model, main).emit(descs)),
            (module_name(main) + ".rpc.ts", RpcEmitter(model, main, descs).emit())]


def all_descriptions(root):
    out = []
    for base, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        for f in sorted(files):
            if f.endswith(".idl"):
                out.append(os.path.relpath(os.path.join(base, f), root))
    return out


# The module that registers every description's glue of the program (test descriptions,
# which declare stand-ins of the program's interfaces under their ids, are left out).
ALL_MODULE = "qz.all.rpc.ts"


def all_module(idls):
    out = ["// Generated by tools/idlgen/ts_emit.py; do not edit.",
           "// Imports the proxy modules of every description of the program, so that all their",
           "// proxies, invokers, readers and exception classes are registered.",
           "/* eslint-disable */"]
    for idl in idls:
        if "/testdata/" in f"/{idl}":
            continue
        stem = os.path.splitext(os.path.basename(idl))[0]
        out.append(f'import "./qz.{stem}.rpc";')
    return "\n".join(out) + "\n"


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
        if not a.idl:
            idlgen.write_if_changed(os.path.join(a.out, ALL_MODULE), all_module(all_descriptions(root)))
        for idl in a.idl or all_descriptions(root):
            for name, text in emit_modules(idl, root, lock_for(root, idl)):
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

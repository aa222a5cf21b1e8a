#!/usr/bin/python3
"""Interface generator: reads one interface description (*.idl, see docs/interfaces.md),
allocates the remote identifiers it lacks in the committed lock file, and writes the C++
interface declarations, the remote registrations and the property metadata table.

Standard library only (Debian's python3)."""

import argparse
import fcntl
import os
import re
import sys

INTERFACE_FLOOR = 2321  # new interface ids start above every id the web client's files use
METHOD_FLOOR = 7636     # likewise for method ids
IUNKNOWN_GUID = "{00000000-0000-0000-C000-000000000046}"


class IdlError(Exception):
    pass


# ------------------------------------------------------------------------------------------
# Scalar types: IDL name -> (C++ type, descriptor, data kind, data type)
SCALARS = {
    "Boolean": ("bool", "Boolean", "ipdkBoolean", "ipdtBoolean"),
    "Integer": ("int32_t", "Integer", "ipdkInteger", "ipdtInteger"),
    "Cardinal": ("uint32_t", "Cardinal", "ipdkInteger", "ipdtCardinal"),
    "Byte": ("uint8_t", "Byte", "ipdkInteger", "ipdtByte"),
    "Word": ("uint16_t", "Word", "ipdkInteger", "ipdtWord"),
    "ShortInt": ("int8_t", "ShortInt", "ipdkInteger", "ipdtShortInt"),
    "SmallInt": ("int16_t", "SmallInt", "ipdkInteger", "ipdtSmallInt"),
    "Int64": ("int64_t", "Int64", "ipdkInteger", "ipdtInt64"),
    "UInt64": ("uint64_t", "UInt64", "ipdkInteger", "ipdtUInt64"),
    "NativeInt": ("int64_t", "NativeInt", "ipdkInteger", "ipdtNativeInt"),
    "NativeUInt": ("uint64_t", "NativeUInt", "ipdkInteger", "ipdtNativeUInt"),
    "Single": ("float", "Single", "ipdkFloat", "ipdtSingle"),
    "Double": ("double", "Double", "ipdkFloat", "ipdtDouble"),
    "TDateTime": ("double", "TDateTime", "ipdkDateTime", "ipdtDouble"),
    "Char": ("char", "Char", "ipdkChar", "ipdtChar"),
    "WideChar": ("char16_t", "WideChar", "ipdkChar", "ipdtWideChar"),
    "string": ("std::string", "String", "ipdkString", "ipdtString"),
    "TGUID": ("TGUID", "Guid", "ipdkGuid", "ipdtDefault"),
    "Variant": ("Variant", "Variant", "ipdkVariant", "ipdtVariant"),
}
BY_VALUE_SCALARS = set(SCALARS) - {"string", "TGUID", "Variant"}
SET_DATATYPES = {1: "ipdtByte", 2: "ipdtWord", 4: "ipdtLongWord"}
VISIBILITIES = {"default": "amDefault", "private": "amPrivate", "protected": "amProtected",
                "internal": "amInternal", "public": "amPublic",
                "publishedless": "amPublishedLess", "published": "amPublished"}


class TypeDecl:
    def __init__(self, name, kind, size, maxv, cpp, unit):
        self.name, self.kind, self.size, self.max, self.cpp, self.unit = (
            name, kind, size, maxv, cpp or name, unit)


class Param:
    def __init__(self, mode, name, type_, default):
        self.mode, self.name, self.type, self.default = mode, name, type_, default


class Method:
    def __init__(self, name, params, result, given_id, flags, line):
        self.name, self.params, self.result = name, params, result
        self.given_id, self.flags, self.line = given_id, flags, line
        self.id = None
        self.twin = None  # the asynchronous twin (a Method), when marked async
        self.owner = None

    @property
    def local(self):
        return "local" in self.flags


class Prop:
    def __init__(self, name, index, type_, attrs, line):
        self.name, self.index, self.type, self.attrs, self.line = name, index, type_, attrs, line


class Interface:
    def __init__(self, name, parent, guid, given_id, flags, unit, origin, line):
        self.name, self.parent, self.guid, self.given_id = name, parent, guid, given_id
        self.flags, self.unit, self.origin, self.line = flags, unit, origin, line
        self.methods, self.props = [], []
        self.id = None
        self.first_method = flags.get("first-method")

    @property
    def remotable(self):
        return "local" not in self.flags

    @property
    def extern(self):
        return self.flags.get("extern")

    def wire_methods(self):
        """Own methods with identifiers, twins directly behind their originals."""
        for m in self.methods:
            yield m
            if m.twin:
                yield m.twin


class Exc:
    def __init__(self, name, id_, receive, line):
        self.name, self.id, self.receive, self.line = name, id_, receive, line


class Description:
    def __init__(self, path):
        self.path = path
        self.library = os.path.splitext(os.path.basename(path))[0]
        self.includes, self.imports = [], []
        self.types, self.interfaces, self.exceptions = {}, [], []
        self.metadata = False
        self.stop_on_error = False


# ------------------------------------------------------------------------------------------
# Parsing
TOKEN = re.compile(r'''\s*(?:(?P<str>"(?:[^"\\]|\\.)*")|(?P<guid>\{[0-9A-Fa-f-]{36}\})|
    (?P<at>@-?\d+)|(?P<num>-?\d+)|(?P<word>[A-Za-z_][A-Za-z0-9_.\-/]*)|(?P<punct>[():,\[\]=|]))''',
                   re.X)


def tokenize(text, where):
    pos, out = 0, []
    text = text.rstrip()
    while pos < len(text):
        if text[pos] == "#":
            break
        m = TOKEN.match(text, pos)
        if not m or m.end() == pos:
            if text[pos:].strip() == "" or text[pos:].lstrip().startswith("#"):
                break
            raise IdlError(f"{where}: cannot read '{text[pos:].strip()}'")
        kind = m.lastgroup
        val = m.group(kind)
        if kind == "str":
            val = re.sub(r"\\(.)", r"\1", val[1:-1])
        out.append((kind, val))
        pos = m.end()
    return out


class Tokens:
    def __init__(self, toks, where):
        self.t, self.i, self.where = toks, 0, where

    def peek(self, k=0):
        return self.t[self.i + k] if self.i + k < len(self.t) else (None, None)

    def take(self, kind=None, value=None):
        k, v = self.peek()
        if k is None or (kind and k != kind) or (value is not None and v != value):
            want = value or kind or "more"
            raise IdlError(f"{self.where}: expected {want}, found {v!r}")
        self.i += 1
        return v

    def accept(self, kind=None, value=None):
        k, v = self.peek()
        if k is not None and (kind is None or k == kind) and (value is None or v == value):
            self.i += 1
            return v
        return None

    def done(self):
        return self.i >= len(self.t)

    def type_name(self):
        if self.accept("word", "array"):
            self.take("word", "of")
            return "array of " + self.type_name()
        return self.take("word")


def parse_flags(tk, allowed_with_value):
    flags = {}
    while not tk.done():
        k, v = tk.peek()
        if k != "word":
            raise IdlError(f"{tk.where}: unexpected {v!r}")
        tk.i += 1
        if v in allowed_with_value:
            nk, nv = tk.peek()
            if nk is None:
                raise IdlError(f"{tk.where}: {v} needs a value")
            tk.i += 1
            flags[v] = int(nv[1:]) if nk == "at" else (int(nv) if nk == "num" else nv)
        else:
            flags[v] = True
    return flags


def parse_params(tk):
    params = []
    tk.take("punct", "(")
    if tk.accept("punct", ")"):
        return params
    while True:
        mode = "in"
        k, v = tk.peek()
        if k == "word" and v in ("const", "var", "out") and tk.peek(1)[0] == "word":
            mode = v
            tk.i += 1
        name = tk.take("word")
        tk.take("punct", ":")
        typ = tk.type_name()
        default = None
        if tk.accept("punct", "="):
            dk, dv = tk.peek()
            tk.i += 1
            default = dv if dk != "str" else '"' + dv + '"'
        params.append(Param(mode, name, typ, default))
        if tk.accept("punct", ")"):
            return params
        tk.take("punct", ",")


METHOD_FLAGS = {"oneway", "async", "local", "reserved", "locked-allowed", "locked-skipped"}
INTERFACE_FLAGS = {"local", "generic", "noquery", "method-indexes", "nometadata"}
PROP_FLAGS = {"sealed"}
PROP_VALUES = {"read", "write", "caption", "count", "varianttype", "child", "visibility",
               "datatype", "indextype"}


def parse_file(path, root):
    d = Description(path)
    unit = None
    current = None
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    for no, raw in enumerate(lines, 1):
        where = f"{path}:{no}"
        toks = tokenize(raw, where)
        if not toks:
            continue
        tk = Tokens(toks, where)
        indented = raw[:1] in (" ", "\t")
        head = tk.take("word")
        if indented:
            if current is None:
                raise IdlError(f"{where}: member outside an interface")
            if head == "method":
                name = tk.take("word")
                params = parse_params(tk)
                result = tk.type_name() if tk.accept("punct", ":") else None
                given = int(tk.take("at")[1:]) if tk.peek()[0] == "at" else None
                flags = parse_flags(tk, set())
                bad = set(flags) - METHOD_FLAGS
                if bad:
                    raise IdlError(f"{where}: unknown method mark {sorted(bad)[0]}")
                m = Method(name, params, result, given, flags, where)
                m.owner = current
                if "async" in flags:
                    m.twin = Method(name + "Async", params, "IQZWorkItem", None,
                                    {"twin": True}, where)
                    m.twin.owner = current
                current.methods.append(m)
            elif head == "property":
                name = tk.take("word")
                index = None
                if tk.accept("punct", "["):
                    iname = tk.take("word")
                    tk.take("punct", ":")
                    index = (iname, tk.type_name())
                    tk.take("punct", "]")
                tk.take("punct", ":")
                typ = tk.type_name()
                attrs = parse_flags(tk, PROP_VALUES)
                bad = set(attrs) - PROP_VALUES - PROP_FLAGS
                if bad:
                    raise IdlError(f"{where}: unknown property attribute {sorted(bad)[0]}")
                current.props.append(Prop(name, index, typ, attrs, where))
            else:
                raise IdlError(f"{where}: expected method or property, found {head!r}")
            continue
        current = None
        if head == "unit":
            unit = tk.take("word")
        elif head == "library":
            d.library = tk.take("word")
        elif head == "import":
            d.imports.append(tk.take("word"))
        elif head == "include":
            d.includes.append(tk.take("str"))
        elif head == "metadata":
            d.metadata = True
            d.stop_on_error = bool(tk.accept("word", "stop-on-error"))
        elif head == "type":
            name = tk.take("word")
            kind = tk.take("word")
            if kind not in ("enum", "set", "record", "array"):
                raise IdlError(f"{where}: type kind must be enum, set, record or array")
            attrs = parse_flags(tk, {"size", "max", "cpp", "unit"})
            d.types[name] = TypeDecl(name, kind, int(attrs.get("size", 1)),
                                     int(attrs.get("max", 0)), attrs.get("cpp"),
                                     attrs.get("unit", unit or ""))
        elif head == "exception":
            name = tk.take("word")
            id_ = int(tk.take("num"))
            attrs = parse_flags(tk, {"receive"})
            d.exceptions.append(Exc(name, id_, attrs.get("receive"), where))
        elif head == "interface":
            name = tk.take("word")
            parent = tk.take("word") if tk.accept("punct", ":") else None
            guid = tk.take("guid").upper()
            given = int(tk.take("at")[1:]) if tk.peek()[0] == "at" else None
            flags = parse_flags(tk, {"extern", "first-method", "visibility"})
            bad = set(flags) - INTERFACE_FLAGS - {"extern", "first-method", "visibility"}
            if bad:
                raise IdlError(f"{where}: unknown interface mark {sorted(bad)[0]}")
            if unit is None:
                raise IdlError(f"{where}: no unit declared before interface {name}")
            if parent is None and guid != IUNKNOWN_GUID:
                raise IdlError(f"{where}: interface {name} needs a parent")
            current = Interface(name, parent, guid, given, flags, unit, path, where)
            d.interfaces.append(current)
        else:
            raise IdlError(f"{where}: unknown statement {head!r}")
    return d


def load(path, root):
    """The description and every description it imports (transitively), by path."""
    seen, order = {}, []

    def visit(p, chain):
        if p in chain:
            raise IdlError(f"{p}: import cycle")
        if p in seen:
            return
        d = parse_file(p, root)
        for imp in d.imports:
            visit(imp, chain + [p])
        seen[p] = d
        order.append(d)
    visit(path, [])
    return seen[path], order


# ------------------------------------------------------------------------------------------
# Model checks
class Model:
    def __init__(self, main, all_descs):
        self.main = main
        self.interfaces, self.types = {}, {}
        for d in all_descs:
            for t in d.types.values():
                self.types.setdefault(t.name, t)
            for i in d.interfaces:
                if i.name in self.interfaces:
                    other = self.interfaces[i.name]
                    raise IdlError(f"{i.line}: interface {i.name} already declared at {other.line}")
                self.interfaces[i.name] = i
        for i in self.interfaces.values():
            if i.parent and i.parent not in self.interfaces:
                raise IdlError(f"{i.line}: parent {i.parent} of {i.name} is not declared "
                               "(import its description)")
            names = set()
            for m in i.wire_methods():
                if m.name in names:
                    raise IdlError(f"{m.line}: method {i.name}.{m.name} declared twice")
                names.add(m.name)
            if i.remotable and i.parent and not self.interfaces[i.parent].remotable:
                raise IdlError(f"{i.line}: remotable {i.name} derives from local {i.parent}")
        for i in main.interfaces:  # parents first within a file, so declarations compile
            if i.parent and self.interfaces[i.parent].origin == main.path:
                if main.interfaces.index(self.interfaces[i.parent]) > main.interfaces.index(i):
                    raise IdlError(f"{i.line}: parent {i.parent} must be declared before {i.name}")

    def chain(self, intf):
        """Ancestors from the root down, the interface last."""
        out = []
        while intf:
            out.append(intf)
            intf = self.interfaces.get(intf.parent) if intf.parent else None
        return list(reversed(out))

    def is_interface(self, t):
        return t in self.interfaces or t == "IUnknown"


# ------------------------------------------------------------------------------------------
# Identifiers and the lock file
class Lock:
    def __init__(self):
        self.interfaces, self.methods = {}, {}

    @staticmethod
    def parse(text, path):
        lk = Lock()
        for no, line in enumerate(text.split("\n"), 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) != 3 or parts[0] not in ("interface", "method"):
                raise IdlError(f"{path}:{no}: expected 'interface NAME ID' or 'method I.M ID'")
            table = lk.interfaces if parts[0] == "interface" else lk.methods
            if parts[1] in table:
                raise IdlError(f"{path}:{no}: {parts[1]} listed twice")
            table[parts[1]] = int(parts[2])
        lk.check(path)
        return lk

    def check(self, path):
        for label, table in (("interface", self.interfaces), ("method", self.methods)):
            seen = {}
            for name, id_ in table.items():
                if id_ in seen:
                    raise IdlError(f"{path}: duplicate {label} id {id_}: {seen[id_]} and {name}")
                seen[id_] = name
        for name, id_ in self.interfaces.items():
            if 0 < id_ < 16 or id_ < 0:
                raise IdlError(f"{path}: interface id {id_} of {name} is reserved")
        for name, id_ in self.methods.items():
            if id_ < 16 and not name.startswith("IUnknown."):
                raise IdlError(f"{path}: method id {id_} of {name} is reserved")

    def render(self):
        out = ["# Remote identifiers: one line per interface and per method, never changed once",
               "# allocated. Written by tools/idlgen/idlgen.py; commit it with the descriptions.",
               "# Ids that the system fixes may be entered by hand before their interface is",
               "# described; the generator keeps them.", ""]
        for name, id_ in sorted(self.interfaces.items(), key=lambda x: x[1]):
            out.append(f"interface {name} {id_}")
        out.append("")
        for name, id_ in sorted(self.methods.items(), key=lambda x: x[1]):
            out.append(f"method {name} {id_}")
        return "\n".join(out) + "\n"


def assign_ids(model, lock, frozen, lock_path):
    """Fills the ids of every interface and method of the model; returns whether the lock
    gained entries. Raises on a changed or duplicate id."""
    changed = False
    missing = []

    def settle(table, key, given, line):
        nonlocal changed
        if key in table:
            if given is not None and table[key] != given:
                raise IdlError(f"{line}: identifier of {key} is {given} here but "
                               f"{table[key]} in {lock_path}; identifiers never change")
            return table[key]
        if given is not None:
            table[key] = given
            changed = True
            return given
        return None

    for intf in model.interfaces.values():
        if intf.remotable:
            intf.id = settle(lock.interfaces, intf.name, intf.given_id, intf.line)
            if intf.id is None:
                missing.append(("interface", intf))
        base = intf.first_method
        for pos, m in enumerate(intf.wire_methods()):
            given = m.given_id
            if given is None and base is not None:
                given = base + pos
            if given is None and "twin" in m.flags:
                orig = intf.methods[[x.twin for x in intf.methods].index(m)]
                if orig.given_id is not None:
                    given = orig.given_id + 1
            m.id = settle(lock.methods, f"{intf.name}.{m.name}", given, m.line)
            if m.id is None:
                missing.append(("method", m))
    try:
        lock.check(lock_path)
    except IdlError as e:
        raise IdlError(f"{e} (check the ids given in the descriptions)")
    if missing and frozen:
        what = missing[0][1]
        name = what.name if missing[0][0] == "interface" else f"{what.owner.name}.{what.name}"
        raise IdlError(f"{name} has no identifier in {lock_path}; build once outside CI to "
                       "allocate it and commit the lock file")
    next_i = max([INTERFACE_FLOOR - 1] + list(lock.interfaces.values())) + 1
    next_m = max([METHOD_FLOOR - 1] + list(lock.methods.values())) + 1
    for kind, obj in missing:  # in declaration order: an interface's methods stay consecutive
        if kind == "interface":
            obj.id = lock.interfaces[obj.name] = next_i
            next_i += 1
        else:
            obj.id = lock.methods[f"{obj.owner.name}.{obj.name}"] = next_m
            next_m += 1
        changed = True
    return changed


def settle_lock(model, lock_path, frozen):
    """Reads, completes and (when it grew) rewrites the lock file under an exclusive file lock,
    so parallel generator runs of several libraries allocate distinct ids."""
    mode = "r+" if os.path.exists(lock_path) else "w+"
    with open(lock_path, mode, encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            f.seek(0)
            lock = Lock.parse(f.read(), lock_path)
            if assign_ids(model, lock, frozen, lock_path):
                f.seek(0)
                f.truncate()
                f.write(lock.render())
                f.flush()
                os.fsync(f.fileno())
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


# ------------------------------------------------------------------------------------------
# C++ output
def cpp_str(s):
    if s is None:
        return "nullptr"
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cpp_type(model, t, mode):
    """C++ spelling of an IDL type for a parameter mode: in, const, var, out or result."""
    if t.startswith("array of "):
        inner = cpp_type(model, t[9:], "result")
        base = f"std::vector<{inner}>"
        return {"result": base, "var": base + "&", "out": base + "&"}.get(mode, f"const {base}&")
    if model.is_interface(t):
        return {"result": f"Ref<{t}>", "var": f"Ref<{t}>&", "out": f"Ref<{t}>&"}.get(mode, f"{t}*")
    if t in SCALARS:
        c = SCALARS[t][0]
        if mode in ("var", "out"):
            return c + "&"
        if mode == "result" or t in BY_VALUE_SCALARS:
            return c
        return "std::string_view" if t == "string" else f"const {c}&"
    if t in model.types:
        td = model.types[t]
        if mode in ("var", "out"):
            return td.cpp + "&"
        if mode == "result" or td.kind in ("enum", "set"):
            return td.cpp
        return f"const {td.cpp}&"
    raise IdlError(f"unknown type {t}")


def cpp_default(v):
    return {"True": "true", "False": "false", "nil": "nullptr"}.get(v, v)


def method_decl(model, m):
    params = ", ".join(
        f"{cpp_type(model, p.type, p.mode)} {p.name}" +
        (f" = {cpp_default(p.default)}" if p.default is not None else "") for p in m.params)
    res = cpp_type(model, m.result, "result") if m.result else "void"
    return f"virtual {res} {m.name}({params}) = 0;"


def emit_header(model, d):
    guard_name = d.library
    out = ["// Generated by tools/idlgen/idlgen.py from " + d.path + ". Do not edit.",
           "#pragma once", "", "#include <cstdint>", "#include <string>",
           "#include <string_view>", "#include <vector>", "", '#include "core/object.h"']
    for inc in d.includes:
        out.append(f'#include "{inc}"')
    for imp in d.imports:
        stem = os.path.splitext(imp)[0]
        out.append(f'#include "{stem}_intf.h"')
    for e in sorted({i.extern for i in d.interfaces if i.extern} - set(d.includes)
                    - {"core/object.h"}):
        out.append(f'#include "{e}"')
    out += ["", "namespace qz {", ""]
    own = [i for i in d.interfaces if not i.extern]
    for i in own:
        out.append(f"struct {i.name};")
    if own:
        out.append("")
    for t in d.types.values():
        maxv = t.max
        kind = {"enum": "Enumeration", "set": "Set", "record": "Record",
                "array": "DynArray"}[t.kind]
        out.append(f"namespace typeinfo {{\ninline constexpr TQZTypeInfo {t.name}"
                   f"{{\"{t.name}\", \"{t.unit}\", TQZTypeKind::{kind}, {{}}, nullptr, {maxv}}};"
                   "\n}  // namespace typeinfo")
    if d.types:
        out.append("")
    for i in own:
        parent = i.parent or "IUnknown"
        out.append(f"struct {i.name} : {parent} {{")
        out.append(f'  QZ_INTERFACE({i.name}, {parent}, "{i.guid}", "{i.unit}")')
        for m in i.methods:
            out.append("  " + method_decl(model, m))
        out.append("};")
        out.append("")
    lib = camel(guard_name)
    out.append(f"// Registers the property metadata table of {d.path} (module initialisation).")
    out.append(f"void Register{lib}PropMetadata();")
    out.append(f"// Registers the remote identifiers of {d.path} (remote layer's initialisation).")
    out.append(f"void Register{lib}RemoteInterfaces();")
    out += ["", "}  // namespace qz", ""]
    return "\n".join(out)


def emit_ids(model, d):
    out = ["// Generated by tools/idlgen/idlgen.py from " + d.path + ". Do not edit.",
           "// Remote identifiers of the interfaces and methods of this description.",
           "#pragma once", "", "#include <cstdint>", "", "namespace qz {", ""]
    for i in d.interfaces:
        if i.remotable:
            out.append(f"inline constexpr int32_t {i.name}_InterfaceID = {i.id};")
        for m in i.wire_methods():
            out.append(f"inline constexpr int32_t {i.name}_{m.name}_MethodID = {m.id};")
    out += ["", "}  // namespace qz", ""]
    return "\n".join(out)


def camel(name):
    """core -> Core: the name part of Register<Name>PropMetadata (as idlgen.cmake spells it)."""
    return name[:1].upper() + re.sub(r"[_\-]", "", name[1:])


def method_order(model, intf):
    """Every declared method of the interface in method order: IUnknown's first, then each
    ancestor's own, then the interface's own (twins are not methods of the C++ interface)."""
    out = []
    for a in model.chain(intf):
        out.extend(a.methods)
    if not model.chain(intf)[0].guid == IUNKNOWN_GUID:
        out = [None, None, None] + out  # IUnknown described nowhere: keep its three slots
    return out


def accessor_number(model, intf, method_name, line):
    if method_name is None:
        return 0
    order = method_order(model, intf)
    own_start = len(order) - len(intf.methods)
    for pos in range(len(order) - 1, -1, -1):
        m = order[pos]
        if m is not None and m.name == method_name:
            return pos - own_start + 1 if pos >= own_start else -pos - 1
    raise IdlError(f"{line}: accessor {method_name} is not a method of {intf.name}")


def has_method(model, intf, name):
    return any(m is not None and m.name == name for m in method_order(model, intf))


def type_getter(model, t):
    if t.startswith("array of "):
        return None
    if model.is_interface(t):
        return f"&TypeInfoOf<{t}>"
    if t in SCALARS:
        return f"&StaticTypeInfo<typeinfo::{SCALARS[t][1]}>"
    if t in model.types:
        return f"&StaticTypeInfo<typeinfo::{t}>"
    raise IdlError(f"unknown type {t}")


def kind_and_type(model, p):
    t = p.type
    if t.startswith("array of "):
        return "ipdkNone", "ipdtDefault"
    if model.is_interface(t):
        return "ipdkInterface", "ipdtDefault"
    if t in SCALARS:
        return SCALARS[t][2], SCALARS[t][3]
    td = model.types[t]
    if td.kind == "enum":
        return "ipdkEnum", SET_DATATYPES.get(td.size, "ipdtByte")
    if td.kind == "set":
        return "ipdkSet", SET_DATATYPES.get(td.size, "ipdtByte")
    return "ipdkNone", "ipdtDefault"


def emit_metadata(model, d):
    lib = camel(d.library)
    out = ["// Generated by tools/idlgen/idlgen.py from " + d.path + ". Do not edit.",
           f'#include "{os.path.splitext(d.path)[0]}_intf.h"', "",
           '#include "core/intf_metadata.h"', "", "namespace qz {", "", "namespace {", ""]
    entries = [i for i in d.interfaces if "nometadata" not in i.flags] if d.metadata else []
    for i in entries:
        if not i.props:
            continue
        out.append(f"constexpr TQZPropertyMetadataEntry k{i.name}Props[] = {{")
        for p in i.props:
            a = p.attrs
            getter = a.get("read")
            setter = a.get("write")
            if getter is None and has_method(model, i, "get_" + p.name):
                getter = "get_" + p.name
            if setter is None and has_method(model, i, "set_" + p.name):
                setter = "set_" + p.name
            getter = None if getter == "none" else getter
            setter = None if setter == "none" else setter
            kind, dtype = kind_and_type(model, p)
            if "datatype" in a:
                dtype = a["datatype"]
            idx_type = "ipitIndexed" if p.index else "ipitUnIndexed"
            idx_dt = "ipdtDefault"
            if p.index:
                idx_dt = a.get("indextype") or (SCALARS.get(p.index[1], (0, 0, 0, "ipdtInteger"))[3])
            vis = VISIBILITIES.get(a.get("visibility", "default"))
            if vis is None:
                raise IdlError(f"{p.line}: unknown visibility {a['visibility']}")
            tg = type_getter(model, p.type) or "nullptr"
            out.append(
                f"    {{{cpp_str(p.name)}, {tg}, {cpp_str(a.get('count'))}, {idx_dt}, {idx_type}, "
                f"{vis}, {kind}, {dtype}, {1 if 'sealed' in a else 0}, "
                f"{cpp_str(a.get('varianttype'))}, {cpp_str(a.get('caption'))}, "
                f"{cpp_str(a.get('child'))}, "
                f"{accessor_number(model, i, getter, p.line)}, "
                f"{accessor_number(model, i, setter, p.line)}}},")
        out.append("};")
        out.append("")
    if entries:
        out.append(f"constexpr TQZInterfaceMetadataEntry kTable[] = {{")
        for i in entries:
            vis = VISIBILITIES.get(i.flags.get("visibility", "default"))
            props = f"k{i.name}Props" if i.props else "nullptr"
            out.append(f"    {{&TypeInfoOf<{i.name}>, {vis}, {len(i.methods)}, {len(i.props)}, "
                       f"{props}}},")
        out.append("};")
        out.append("")
        out.append("TQZPropMetadataRegistrator gRegistrator;")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append(f"void Register{lib}PropMetadata() {{")
    if entries:
        out.append(f"  gRegistrator.Init(kTable, {len(entries)}, "
                   f"{'true' if d.stop_on_error else 'false'});")
    out.append("}")
    out += ["", "}  // namespace qz", ""]
    return "\n".join(out)


def emit_remote(model, d):
    lib = camel(d.library)
    stem = os.path.splitext(d.path)[0]
    out = ["// Generated by tools/idlgen/idlgen.py from " + d.path + ". Do not edit.",
           f'#include "{stem}_intf.h"', f'#include "{stem}_intf_ids.h"', "",
           '#include "remote/interface_registry.h"', "", "namespace qz {", "",
           f"void Register{lib}RemoteInterfaces() {{"]
    for i in sorted((i for i in d.interfaces if i.remotable), key=lambda x: x.id):
        out.append("  {")
        out.append(f"    auto info = TQZRemoteInterfaceInfo::Of<{i.name}>();")
        if "noquery" in i.flags:
            out.append("    info.AllowQueryInterface = false;")
        if "generic" in i.flags:
            out.append("    info.Generic = true;")
        if "method-indexes" in i.flags:
            ids = [0, 1, 2]
            for a in model.chain(i):
                ids += [m.id for m in a.wire_methods() if not m.local and "reserved" not in m.flags]
            out.append("    info.MethodIndexes = {" + ", ".join(map(str, ids)) + "};")
        out.append(f"    RegisterRemoteInterface(info, {i.id});")
        out.append("  }")
    for i in d.interfaces:
        for m in i.wire_methods():
            if "locked-allowed" in m.flags:
                out.append(f"  RegisterAllowedMethodWhenLocked({m.id});  // {i.name}.{m.name}")
            if "locked-skipped" in m.flags:
                out.append(f"  RegisterSkippedMethodWhenLocked({m.id});  // {i.name}.{m.name}")
    for e in sorted(d.exceptions, key=lambda x: x.id):
        recv = f"detail::MakeExceptClass<{e.receive}>()" if e.receive else "nullptr"
        out.append(f"  RegisterExceptionClass(detail::MakeExceptClass<{e.name}>(), {e.id}, {recv});")
    out += ["}", "", "}  // namespace qz", ""]
    return "\n".join(out)


def check_model(model, d):
    for i in d.interfaces:
        for m in i.methods:
            for p in m.params:
                cpp_type(model, p.type, p.mode)
            if m.result:
                cpp_type(model, m.result, "result")
            if "oneway" in m.flags and (m.result or any(p.mode in ("var", "out")
                                                          for p in m.params)):
                raise IdlError(f"{m.line}: one-way method {m.name} cannot return anything")
            if m.twin and "IQZWorkItem" not in model.interfaces:
                raise IdlError(f"{m.line}: async method {m.name} needs IQZWorkItem (import it)")
        for p in i.props:
            if not (p.type.startswith("array of ") or model.is_interface(p.type)
                    or p.type in SCALARS or p.type in model.types):
                raise IdlError(f"{p.line}: unknown type {p.type}")
    ids = {}
    for e in d.exceptions:
        if e.id in ids:
            raise IdlError(f"{e.line}: duplicate exception class id {e.id}")
        ids[e.id] = e


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def generate(idl, root, lock_path, out_dir, frozen=False):
    main, descs = load(idl, root)
    model = Model(main, descs)
    check_model(model, main)
    settle_lock(model, lock_path, frozen)
    stem = os.path.splitext(os.path.basename(idl))[0]
    files = {
        f"{stem}_intf.h": emit_header(model, main),
        f"{stem}_intf_ids.h": emit_ids(model, main),
        f"{stem}_intf_meta.cpp": emit_metadata(model, main),
        f"{stem}_intf_remote.cpp": emit_remote(model, main),
    }
    for name, text in files.items():
        write_if_changed(os.path.join(out_dir, name), text)
    return model


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("idl", help="description, relative to --root (e.g. core/core.idl)")
    ap.add_argument("--root", required=True, help="source tree root")
    ap.add_argument("--lock", required=True, help="identifier lock file")
    ap.add_argument("--out", required=True, help="folder for the generated files")
    ap.add_argument("--frozen", action="store_true",
                    help="fail instead of allocating identifiers (CI)")
    ap.add_argument("--stamp", help="file touched after a successful run")
    a = ap.parse_args(argv)
    try:
        generate(a.idl, a.root, a.lock, a.out, a.frozen)
    except IdlError as e:
        print(f"idlgen: error: {e}", file=sys.stderr)
        return 1
    if a.stamp:
        with open(a.stamp, "w", encoding="utf-8") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

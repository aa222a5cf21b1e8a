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
NULL_GUID = "{00000000-0000-0000-0000-000000000000}"  # an interface without an identifier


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
    "WideChar": ("char16_t", "WideChar", "ipdkChar", "ipdtChar"),
    "string": ("std::string", "String", "ipdkString", "ipdtString"),
    "TGUID": ("TGUID", "Guid", "ipdkGuid", "ipdtDefault"),
    "Variant": ("Variant", "Variant", "ipdkVariant", "ipdtVariant"),
    # 8-bit text (UTF-8 on the wire), a UTF-16 text, an 8-bit character; the metadata
    # describes them with the string and character descriptors.
    "AnsiString": ("std::string", "String", "ipdkString", "ipdtAnsiString"),
    "WideString": ("std::string", "String", "ipdkString", "ipdtWideString"),
    "AnsiChar": ("char", "Char", "ipdkChar", "ipdtAnsiChar"),
    "Currency": ("TCurrency", "Double", "ipdkFloat", "ipdtCurrency"),
    "Comp": ("int64_t", "Int64", "ipdkInteger", "ipdtComp"),
}
# Scalars that core/base/object.h does not declare.
SCALAR_HEADERS = {"Variant": "core/values/variant.h", "Currency": "core/text/format.h"}
STRING_SCALARS = {"string", "AnsiString", "WideString"}  # inputs as std::string_view
BY_VALUE_SCALARS = set(SCALARS) - STRING_SCALARS - {"TGUID", "Variant"}
SET_DATATYPES = {1: "ipdtByte", 2: "ipdtWord", 4: "ipdtLongWord"}
VISIBILITIES = {"default": "amDefault", "private": "amPrivate", "protected": "amProtected",
                "internal": "amInternal", "public": "amPublic",
                "publishedless": "amPublishedLess", "published": "amPublished"}


class TypeDecl:
    def __init__(self, name, kind, size, maxv, cpp, unit, header=None, byref=False):
        self.name, self.kind, self.size, self.max, self.cpp, self.unit = (
            name, kind, size, maxv, cpp or name, unit)
        self.header = header  # the C++ header declaring the type, when not an include
        self.byref = byref    # native types: inputs passed as const references
        # Native byte views (std::span of bytes): passed by value in every mode, the callee
        # reads or fills the caller's bytes; on the wire an open array of Byte.
        self.bytes = False
        # Records: the fields (name, type, line) in declaration order, as they cross the
        # wire; a record without described fields has no wire layout.
        self.fields = []
        # Enumerations: the first names of the values (name, ordinal), one per ordinal in
        # order from 0, and further names of existing values (name, ordinal) in declaration
        # order; the C++ enumeration declares both (the generated header checks them).
        self.values = []
        self.aliases = []

    def names(self):
        """An enumeration's names with their ordinals: the values', then the further names."""
        return self.values + self.aliases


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
        # The C++ name of the virtual (cpp-name); the description's name then becomes an
        # inline forwarder.
        self.cpp = flags.get("cpp-name", name)
        self.key = name  # the name in the lock file: NAME~2, NAME~3 for further overloads
        self.doc = []    # comment lines written above the C++ declaration

    @property
    def local(self):
        return "local" in self.flags

    def instantiate(self, subst, owner):
        m = Method(self.name, [Param(p.mode, p.name, subst(p.type), p.default)
                               for p in self.params],
                   subst(self.result) if self.result else None, self.given_id,
                   dict(self.flags), self.line)
        m.owner, m.key, m.doc = owner, self.key, self.doc
        if self.twin:
            m.twin = Method(self.twin.name, m.params, self.twin.result, None,
                            dict(self.twin.flags), self.twin.line)
            m.twin.owner, m.twin.key = owner, self.twin.key
        return m


class Prop:
    def __init__(self, name, index, type_, attrs, line):
        self.name, self.index, self.type, self.attrs, self.line = name, index, type_, attrs, line


class Interface:
    def __init__(self, name, parent, guid, given_id, flags, unit, origin, line):
        self.name, self.parent, self.guid, self.given_id = name, parent, guid, given_id
        self.flags, self.unit, self.origin, self.line = flags, unit, origin, line
        self.methods, self.props = [], []
        self.verbatim = []  # (position among the methods, C++ text) of cpp "..." members
        self.doc = []
        self.id = None
        self.first_method = flags.get("first-method")
        self.type_param = None  # generic declarations: the name of the type parameter
        self.template = None    # generic instances: the generic declaration
        self.element = None     # generic instances: the element type

    @property
    def remotable(self):
        return "local" not in self.flags

    @property
    def extern(self):
        return self.flags.get("extern")

    @property
    def generic(self):
        return self.template is not None or "generic" in self.flags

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
        # The name part of Register<Name>PropMetadata() etc.: the file's stem.
        self.library = os.path.splitext(os.path.basename(path))[0]
        self.includes, self.imports = [], []
        self.types, self.interfaces, self.exceptions = {}, [], []
        self.generics = {}
        self.metadata = False
        self.stop_on_error = False
        # The number of files the proxies and the invokers are each written in (parts N).
        self.parts = 1
        self.layout_parts = 1  # files of the method layouts (layout-parts N)
        self.header_parts = 1  # files of each of the three headers (header-parts N)


# ------------------------------------------------------------------------------------------
# Parsing
TOKEN = re.compile(r'''\s*(?:(?P<str>"(?:[^"\\]|\\.)*")|(?P<guid>\{[0-9A-Fa-f-]{36}\})|
    (?P<at>@-?\d+)|(?P<num>-?\d+)|(?P<word>[A-Za-z_][A-Za-z0-9_.\-/]*)|(?P<punct>[():,\[\]=|<>]))''',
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
            if self.accept("punct", "["):
                length = int(self.take("num"))
                self.take("punct", "]")
                if length < 1:
                    raise IdlError(f"{self.where}: a fixed array needs a length of 1 or more")
                self.take("word", "of")
                return f"array[{length}] of " + self.type_name()
            self.take("word", "of")
            return "array of " + self.type_name()
        name = self.take("word")
        if self.accept("punct", "<"):
            inner = self.type_name()
            self.take("punct", ">")
            name = f"{name}<{inner}>"
        return name


# The wire form of the byte views (type ... native ... bytes).
BYTES_WIRE = "array of Byte"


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


METHOD_FLAGS = {"oneway", "async", "async-apart", "local", "reserved", "locked-allowed", "locked-skipped",
                "web-omit"}
METHOD_VALUES = {"cpp-name", "guard", "reply-writer"}
INTERFACE_FLAGS = {"local", "generic", "noquery", "method-indexes", "nometadata", "shares-guid",
                   "local-guid", "client", "noforward"}
INTERFACE_VALUES = {"extern", "first-method", "visibility", "release-priority"}
PROP_FLAGS = {"sealed"}
PROP_VALUES = {"read", "write", "caption", "count", "varianttype", "child", "visibility",
               "datatype", "indextype"}


def substitute(t, param, arg):
    """The type t of a generic declaration with its type parameter replaced."""
    if t is None:
        return None
    return re.sub(rf"(?<![A-Za-z0-9_]){re.escape(param)}(?![A-Za-z0-9_])", arg, t)


def instantiate(gen, element, given, flags, origin, line, unit=None):
    """One described interface of a generic per element type; it takes the unit in effect at
    its instance line (an element type's instance may live in another module than the
    generic)."""
    name = f"{gen.name}<{element}>"
    parent = substitute(gen.parent, gen.type_param, element)
    inst_flags = {k: v for k, v in gen.flags.items() if k != "first-method"}
    inst_flags.update(flags)
    inst = Interface(name, parent, gen.guid, given, inst_flags, unit or gen.unit, origin, line)
    inst.template, inst.element = gen, element
    subst = lambda t: substitute(t, gen.type_param, element)  # noqa: E731
    inst.methods = [m.instantiate(subst, inst) for m in gen.methods]
    inst.props = [Prop(p.name, p.index and (p.index[0], subst(p.index[1])), subst(p.type),
                       p.attrs, p.line) for p in gen.props]
    return inst


def parse_file(path, root):
    d = Description(path)
    unit = None
    current = None
    record = None  # the record type whose fields follow
    enum_type = None  # the enumeration whose further names follow
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    doc = []  # full-line comments directly above the next statement
    for no, raw in enumerate(lines, 1):
        where = f"{path}:{no}"
        toks = tokenize(raw, where)
        if not toks:
            text = raw.strip()
            if text.startswith("#"):
                doc.append(text[1:][1:] if text[1:2] == " " else text[1:])
            else:
                doc = []
            continue
        tk = Tokens(toks, where)
        indented = raw[:1] in (" ", "\t")
        head = tk.take("word")
        pending, doc = doc, []
        if indented and head == "field":
            if record is None:
                raise IdlError(f"{where}: field outside a record type")
            fname = tk.take("word")
            tk.take("punct", ":")
            ftype = tk.type_name()
            if not tk.done():
                raise IdlError(f"{where}: unexpected {tk.peek()[1]!r} after field {fname}")
            if any(f[0] == fname for f in record.fields):
                raise IdlError(f"{where}: field {fname} of {record.name} declared twice")
            record.fields.append((fname, ftype, where))
            continue
        if indented and head in ("value", "alias"):
            if enum_type is None:
                raise IdlError(f"{where}: {head} outside an enumeration type")
            aname = tk.take("word")
            tk.take("punct", "=")
            value = int(tk.take("num"))
            if not tk.done():
                raise IdlError(f"{where}: unexpected {tk.peek()[1]!r} after {head} {aname}")
            if not re.fullmatch(r"[A-Za-z_]\w*", aname):
                raise IdlError(f"{where}: {head} {aname} must be an identifier")
            if not 0 <= value <= enum_type.max:
                raise IdlError(f"{where}: {head} {aname} of {enum_type.name} must name an "
                               f"ordinal from 0 to {enum_type.max}")
            if any(a[0] == aname for a in enum_type.names()):
                raise IdlError(f"{where}: {head} {aname} of {enum_type.name} declared twice")
            if not enum_type.header:
                raise IdlError(f"{where}: {head} {aname} needs the header declaring "
                               f"{enum_type.name} (the generated header checks the name)")
            if head == "value":
                if enum_type.aliases:
                    raise IdlError(f"{where}: value {aname} of {enum_type.name} must come "
                                   "before its further names")
                if value != len(enum_type.values):
                    raise IdlError(f"{where}: value {aname} of {enum_type.name} must name the "
                                   f"ordinal {len(enum_type.values)} (the values in order from 0)")
                enum_type.values.append((aname, value))
            else:
                enum_type.aliases.append((aname, value))
            continue
        if indented:
            if current is None:
                raise IdlError(f"{where}: member outside an interface")
            if head == "method":
                name = tk.take("word")
                params = parse_params(tk)
                result = tk.type_name() if tk.accept("punct", ":") else None
                given = int(tk.take("at")[1:]) if tk.peek()[0] == "at" else None
                flags = parse_flags(tk, METHOD_VALUES)
                bad = set(flags) - METHOD_FLAGS - METHOD_VALUES
                if bad:
                    raise IdlError(f"{where}: unknown method mark {sorted(bad)[0]}")
                if "cpp-name" in flags and not re.fullmatch(r"[A-Za-z_]\w*", str(flags["cpp-name"])):
                    raise IdlError(f"{where}: cpp-name must be a C++ identifier")
                if "guard" in flags and not re.fullmatch(r"[A-Za-z_]\w*", str(flags["guard"])):
                    raise IdlError(f"{where}: guard must name a C++ function")
                if "reply-writer" in flags and not re.fullmatch(r"[A-Za-z_]\w*",
                                                                 str(flags["reply-writer"])):
                    raise IdlError(f"{where}: reply-writer must name a C++ function")
                m = Method(name, params, result, given, flags, where)
                m.owner, m.doc = current, pending
                overloads = sum(1 for x in current.methods if x.name == name)
                if overloads:
                    m.key = f"{name}~{overloads + 1}"
                if "async" in flags and "async-apart" in flags:
                    raise IdlError(f"{where}: async and async-apart exclude each other")
                if "async" in flags or "async-apart" in flags:
                    # The twin takes the inputs; the var and out values and the result come
                    # with its work item (ReadResult). An apart twin (the mark added after
                    # the original's next id went to another method) takes an id of its own.
                    twin_flags = {"twin": True}
                    if "async-apart" in flags:
                        twin_flags["apart"] = True
                    m.twin = Method(name + "Async", [p for p in params if p.mode != "out"],
                                    "IQZWorkItem", None, twin_flags, where)
                    m.twin.owner = current
                    if overloads:
                        m.twin.key = f"{name}Async~{overloads + 1}"
                current.methods.append(m)
            elif head == "cpp":
                current.verbatim.append((len(current.methods), tk.take("str"), pending))
                if not tk.done():
                    raise IdlError(f"{where}: cpp takes one string")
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
        record = None
        enum_type = None
        if head == "unit":
            unit = tk.take("word")
        elif head == "import":
            d.imports.append(tk.take("word"))
        elif head == "include":
            d.includes.append(tk.take("str"))
        elif head == "metadata":
            d.metadata = True
            d.stop_on_error = bool(tk.accept("word", "stop-on-error"))
        elif head == "parts":
            n = int(tk.take("num"))
            if not 1 <= n <= MAX_PARTS or not tk.done():
                raise IdlError(f"{where}: parts takes a number from 1 to {MAX_PARTS}")
            d.parts = n
        elif head == "layout-parts":
            n = int(tk.take("num"))
            if not 1 <= n <= MAX_PARTS or not tk.done():
                raise IdlError(f"{where}: layout-parts takes a number from 1 to {MAX_PARTS}")
            d.layout_parts = n
        elif head == "header-parts":
            n = int(tk.take("num"))
            if not 1 <= n <= MAX_PARTS or not tk.done():
                raise IdlError(f"{where}: header-parts takes a number from 1 to {MAX_PARTS}")
            d.header_parts = n
        elif head == "type":
            name = tk.take("word")
            kind = tk.take("word")
            if kind not in ("enum", "set", "record", "array", "native"):
                raise IdlError(f"{where}: type kind must be enum, set, record, array or native")
            attrs = parse_flags(tk, {"size", "max", "cpp", "unit", "header", "wire"})
            bad = set(attrs) - {"size", "max", "cpp", "unit", "header", "byref", "wire", "bytes"}
            if bad:
                raise IdlError(f"{where}: unknown type attribute {sorted(bad)[0]}")
            if ("byref" in attrs or "wire" in attrs) and kind != "native":
                raise IdlError(f"{where}: byref and wire are for native types only")
            if "bytes" in attrs and kind != "native":
                raise IdlError(f"{where}: bytes is for native types only")
            if "bytes" in attrs and attrs.get("wire", BYTES_WIRE) != BYTES_WIRE:
                raise IdlError(f"{where}: a bytes type crosses the wire as {BYTES_WIRE}")
            if kind == "native" and not isinstance(attrs.get("cpp"), str):
                raise IdlError(f"{where}: native type {name} needs cpp \"C++ type\"")
            size, maxv = attrs.get("size", 1), attrs.get("max")
            if kind in ("enum", "set"):
                if not isinstance(size, int) or size not in (1, 2, 4):
                    raise IdlError(f"{where}: size of {kind} {name} must be 1, 2 or 4")
                if maxv is None:
                    raise IdlError(f"{where}: {kind} {name} needs max (its highest ordinal)")
                if not isinstance(maxv, int) or maxv < 0:
                    raise IdlError(f"{where}: max of {name} must be a number of 0 or more")
            if name in d.types:
                raise IdlError(f"{where}: type {name} declared twice")
            d.types[name] = TypeDecl(name, kind, size, maxv or 0, attrs.get("cpp"),
                                     attrs.get("unit", unit or ""), attrs.get("header"),
                                     "byref" in attrs)
            d.types[name].origin = path
            d.types[name].wire = attrs.get("wire")  # the remote form of a native type
            if "bytes" in attrs:
                d.types[name].bytes = True
                d.types[name].wire = BYTES_WIRE
            if kind == "record":
                record = d.types[name]
            if kind == "enum":
                enum_type = d.types[name]
        elif head == "exception":
            name = tk.take("word")
            id_ = int(tk.take("num"))
            attrs = parse_flags(tk, {"receive", "header"})
            bad = set(attrs) - {"receive", "header"}
            if bad:
                raise IdlError(f"{where}: unknown exception attribute {sorted(bad)[0]}")
            d.exceptions.append(Exc(name, id_, attrs.get("receive"), where))
            d.exceptions[-1].header = attrs.get("header")
        elif head == "interface":
            name = tk.take("word")
            type_param = None
            if tk.accept("punct", "<"):
                type_param = tk.take("word")
                tk.take("punct", ">")
            parent = tk.type_name() if tk.accept("punct", ":") else None
            guid = tk.take("guid").upper()
            given = int(tk.take("at")[1:]) if tk.peek()[0] == "at" else None
            flags = parse_flags(tk, INTERFACE_VALUES)
            bad = set(flags) - INTERFACE_FLAGS - INTERFACE_VALUES
            if bad:
                raise IdlError(f"{where}: unknown interface mark {sorted(bad)[0]}")
            if "visibility" in flags and flags["visibility"] not in VISIBILITIES:
                raise IdlError(f"{where}: unknown visibility {flags['visibility']}")
            if unit is None:
                raise IdlError(f"{where}: no unit declared before interface {name}")
            if parent is None and guid != IUNKNOWN_GUID:
                raise IdlError(f"{where}: interface {name} needs a parent")
            current = Interface(name, parent, guid, given, flags, unit, path, where)
            current.doc = pending
            if type_param:
                if not current.extern:
                    raise IdlError(f"{where}: generic interface {name} must be declared by hand "
                                   "for now (mark it extern HEADER)")
                if given is not None:
                    raise IdlError(f"{where}: a generic interface has no id of its own; "
                                   "give its instances ids")
                current.type_param = type_param
                d.generics[name] = current
            else:
                d.interfaces.append(current)
        elif head == "instance":
            gname = tk.take("word")
            tk.take("punct", "<")
            element = tk.type_name()
            tk.take("punct", ">")
            given = int(tk.take("at")[1:]) if tk.peek()[0] == "at" else None
            flags = parse_flags(tk, {"first-method"})
            if gname not in d.generics:
                raise IdlError(f"{where}: {gname} is not a generic interface declared above")
            inst = instantiate(d.generics[gname], element, given, flags, path, where, unit)
            inst.first_method = flags.get("first-method")
            d.interfaces.append(inst)
        else:
            raise IdlError(f"{where}: unknown statement {head!r}")
    # An enumeration that names its values names all of them; its further names need them (the
    # remote side sees every name with its value). The names are constants of one module: no
    # two enumerations of a description name a value alike.
    named = {}
    for t in d.types.values():
        for n, _ in t.names():
            if n in named:
                raise IdlError(f"{path}: {n} names a value of both {named[n]} and {t.name}")
            named[n] = t.name
        if t.values and len(t.values) != t.max + 1:
            raise IdlError(f"{path}: {t.name} names its values 0 to {len(t.values) - 1} of 0 to "
                           f"{t.max} (value NAME = ORDINAL for each)")
        if t.aliases and not t.values:
            raise IdlError(f"{path}: the further names of {t.name} need the names of its values "
                           "(value NAME = ORDINAL for each)")
    return d


def load(path, root):
    """The description and every description it imports (transitively), by path."""
    seen, order = {}, []

    def visit(p, chain):
        if p in chain:
            raise IdlError(f"{p}: import cycle ({' -> '.join(chain + [p])})")
        if p in seen:
            return
        if not os.path.exists(os.path.join(root, p)):
            raise IdlError(f"{chain[-1] if chain else p}: imported description {p} not found")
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
        self.interfaces, self.types, self.generics = {}, {}, {}
        for d in all_descs:
            for t in d.types.values():
                other = self.types.setdefault(t.name, t)
                if other is not t:
                    raise IdlError(f"{d.path}: type {t.name} is already declared in {other.origin}; "
                                   "declare a type once and import its description")
            for g in d.generics.values():
                if g.name in self.generics:
                    raise IdlError(f"{g.line}: generic interface {g.name} already declared at "
                                   f"{self.generics[g.name].line}")
                self.generics[g.name] = g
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
                if m.key in names:
                    raise IdlError(f"{m.line}: method {i.name}.{m.key} declared twice")
                names.add(m.key)
            if i.guid == NULL_GUID and i.remotable:
                raise IdlError(f"{i.line}: {i.name} has no GUID; an interface without one "
                               "cannot cross the wire (mark it local)")
            if "shares-guid" in i.flags and (
                    not i.parent or self.interfaces[i.parent].guid != i.guid):
                raise IdlError(f"{i.line}: {i.name} is marked shares-guid but its GUID is not "
                               f"its parent's")
            if "local-guid" in i.flags and i.guid == NULL_GUID:
                raise IdlError(f"{i.line}: {i.name} is marked local-guid but has no GUID")
            if "local-guid" in i.flags and "shares-guid" in i.flags:
                raise IdlError(f"{i.line}: {i.name} shares its parent's GUID; mark local-guid "
                               "on the parent")
            parent = self.interfaces.get(i.parent) if i.parent else None
            # A GUID-less parent is a C++ base: its methods are not remoted, but a remotable
            # interface may build on it.
            if i.remotable and parent is not None and not parent.remotable \
                    and parent.guid != NULL_GUID:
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

    def cpp_name(self, t):
        """C++ spelling of an interface: the instance of a generic interface names its
        element type in C++ (IArray<NativeInt> -> IArray<int64_t>)."""
        intf = self.interfaces.get(t)
        if intf is None or intf.template is None:
            return t
        return f"{intf.template.name}<{cpp_type(self, intf.element, 'result')}>"


ARRAY = re.compile(r"array(?:\[(\d+)\])? of (.+)")


def array_of(t):
    """(length, element type) of an array spelling ("array of T": length None, "array[N] of
    T": N); None for any other type."""
    m = ARRAY.fullmatch(t) if t else None
    return (int(m.group(1)) if m.group(1) else None, m.group(2)) if m else None


def ident(name):
    """A C++ identifier for an IDL interface name (IArray<NativeInt> -> IArray_NativeInt)."""
    return re.sub(r"[^A-Za-z0-9_]", "", name.replace("<", "_").replace("~", "_"))


# ------------------------------------------------------------------------------------------
# Identifiers and the lock file
#   interface NAME ID|- [{GUID} DESCRIPTION [shares-guid]]   (- for a local interface)
#   method INTERFACE.METHOD ID
#   range INTERFACE FIRST LAST                 (method ids reserved for one interface)
class Lock:
    def __init__(self):
        self.interfaces, self.methods, self.decls, self.ranges = {}, {}, {}, {}
        self.shared = set()  # interfaces declared with their parent's GUID (shares-guid)

    @staticmethod
    def parse(text, path):
        lk = Lock()
        for no, line in enumerate(text.split("\n"), 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            where = f"{path}:{no}"
            try:
                shared = parts[0] == "interface" and len(parts) == 6 and parts[5] == "shares-guid"
                if shared:
                    parts = parts[:5]
                    lk.shared.add(parts[1])
                if parts[0] == "interface" and len(parts) in (3, 5):
                    name = parts[1]
                    if name in lk.interfaces or name in lk.decls:
                        raise IdlError(f"{where}: {name} listed twice")
                    if parts[2] != "-":
                        lk.interfaces[name] = int(parts[2])
                    elif len(parts) == 3:
                        raise IdlError(f"{where}: a local interface line needs its GUID and "
                                       "description")
                    if len(parts) == 5:
                        if not re.fullmatch(r"\{[0-9A-F-]{36}\}", parts[3]):
                            raise ValueError
                        lk.decls[name] = (parts[3], parts[4])
                elif parts[0] == "method" and len(parts) == 3 and "." in parts[1]:
                    if parts[1] in lk.methods:
                        raise IdlError(f"{where}: {parts[1]} listed twice")
                    lk.methods[parts[1]] = int(parts[2])
                elif parts[0] == "range" and len(parts) == 4:
                    if parts[1] in lk.ranges:
                        raise IdlError(f"{where}: range of {parts[1]} listed twice")
                    first, last = int(parts[2]), int(parts[3])
                    if last < first:
                        raise ValueError
                    lk.ranges[parts[1]] = (first, last)
                else:
                    raise ValueError
            except ValueError:
                raise IdlError(f"{where}: expected 'interface NAME ID [{{GUID}} DESCRIPTION]', "
                               "'method INTERFACE.METHOD ID' or 'range INTERFACE FIRST LAST'")
        lk.check(path, guids=False)  # GUIDs need the descriptions' shares-guid marks
        return lk

    def range_owner(self, id_):
        for name, (first, last) in self.ranges.items():
            if first <= id_ <= last:
                return name
        return None

    def check(self, path, guids=True):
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
            owner = self.range_owner(id_)
            if owner is not None and name.split(".", 1)[0] != owner:
                raise IdlError(f"{path}: method id {id_} of {name} lies in the range reserved "
                               f"for {owner}")
        spans = sorted((first, last, name) for name, (first, last) in self.ranges.items())
        for (f1, l1, n1), (f2, l2, n2) in zip(spans, spans[1:]):
            if f2 <= l1:
                raise IdlError(f"{path}: method ranges of {n1} and {n2} overlap")
        if not guids:
            return
        guids = {}
        for name, (guid, origin) in self.decls.items():
            # Instances of a generic interface share its GUID; so does an interface declared
            # with its parent's; interfaces without a GUID have none to share.
            if "<" in name or name in self.shared or guid == NULL_GUID:
                continue
            if guid in guids:
                other = guids[guid]
                raise IdlError(f"{path}: interfaces {other} ({self.decls[other][1]}) and {name} "
                               f"({origin}) have the same GUID {guid}")
            guids[guid] = name

    def render(self):
        out = ["# Remote identifiers: one line per interface and per method, never changed once",
               "# allocated. Written by tools/idlgen/idlgen.py; commit it with the descriptions.",
               "# Ids that the system fixes may be entered by hand before their interface is",
               "# described (a method range reserves consecutive ids for an interface's",
               "# methods in declaration order); the generator keeps them. An interface line",
               "# also records the GUID and the description that declares the interface.", ""]
        names = sorted(set(self.interfaces) | set(self.decls),
                       key=lambda n: (n not in self.interfaces, self.interfaces.get(n, 0), n))
        for name in names:
            id_ = self.interfaces.get(name)
            line = f"interface {name} {'-' if id_ is None else id_}"
            if name in self.decls:
                line += " " + " ".join(self.decls[name])
                if name in self.shared:
                    line += " shares-guid"
            out.append(line)
        out.append("")
        for name, (first, last) in sorted(self.ranges.items(), key=lambda x: x[1]):
            out.append(f"range {name} {first} {last}")
        out.append("")
        for name, id_ in sorted(self.methods.items(), key=lambda x: x[1]):
            out.append(f"method {name} {id_}")
        return "\n".join(out) + "\n"


def assign_ids(model, lock, frozen, lock_path):
    """Fills the ids of every interface and method of the model and records each interface's
    GUID and description. Raises on a changed or duplicate id, on an interface declared by two
    descriptions and on a non-generic GUID declared twice."""
    missing = []
    by_id = {}
    for i in model.interfaces.values():
        if "shares-guid" in i.flags:
            lock.shared.add(i.name)
        else:
            lock.shared.discard(i.name)

    def settle(table, key, given, line):
        if key in table:
            if given is not None and table[key] != given:
                raise IdlError(f"{line}: identifier of {key} is {given} here but "
                               f"{table[key]} in {lock_path}; identifiers never change")
            return table[key]
        if given is not None:
            table[key] = given
            return given
        return None

    for intf in model.interfaces.values():
        if intf.name in lock.decls:
            guid, origin = lock.decls[intf.name]
            if origin != intf.origin:
                raise IdlError(f"{intf.line}: interface {intf.name} is already declared in "
                               f"{origin} (see {lock_path}); describe it once")
            if guid != intf.guid:
                raise IdlError(f"{intf.line}: GUID of {intf.name} is {intf.guid} here but {guid} "
                               f"in {lock_path}; GUIDs never change")
        else:
            if not intf.generic and intf.guid != NULL_GUID and "shares-guid" not in intf.flags:
                for other, (guid, origin) in lock.decls.items():
                    if guid == intf.guid and "<" not in other and other not in lock.shared:
                        raise IdlError(f"{intf.line}: {intf.name} has the GUID {guid} of "
                                       f"{other}, declared in {origin}")
            lock.decls[intf.name] = (intf.guid, intf.origin)
        if not intf.remotable:
            continue  # a local interface has no id, nor have its methods
        intf.id = settle(lock.interfaces, intf.name, intf.given_id, intf.line)
        if intf.id is None:
            missing.append(("interface", intf))
        base = intf.first_method
        methods = list(intf.wire_methods())
        if intf.name in lock.ranges:
            first, last = lock.ranges[intf.name]
            if base is not None and base != first:
                raise IdlError(f"{intf.line}: first method id of {intf.name} is {base} here but "
                               f"{first} in {lock_path}; identifiers never change")
            if len(methods) > last - first + 1:
                raise IdlError(f"{intf.line}: {intf.name} has {len(methods)} methods but its "
                               f"reserved range {first}-{last} holds {last - first + 1}")
            base = first
        for pos, m in enumerate(methods):
            given = m.given_id
            key = f"{intf.name}.{m.key}"
            orig = None
            if "twin" in m.flags:
                orig = intf.methods[[x.twin for x in intf.methods].index(m)]
            if "apart" in m.flags and key not in lock.methods:
                # An apart twin is allocated like a new method, which the system's numbering
                # never holds: its original's id must be one the build allocated itself.
                if orig.id is None:
                    raise IdlError(f"{m.line}: {intf.name}.{orig.name} is new: its twin takes "
                                   "the id after it (mark it async, not async-apart)")
                if orig.given_id is not None or base is not None or orig.id < METHOD_FLOOR:
                    raise IdlError(f"{m.line}: asynchronous twin {key} is marked async-apart, "
                                   f"but {intf.name}.{orig.name} holds an id the system fixes "
                                   f"({orig.id}); its twin takes the id after it (async)")
                missing.append(("method", m))
                continue
            if given is None and base is not None and (orig is None or orig.id is None):
                given = base + pos
            if given is None and orig is not None and key not in lock.methods:
                if orig.id is not None:
                    given = orig.id + 1
                    holder = by_id.get(given) or next(
                        (k for k, v in lock.methods.items() if v == given), None)
                    if holder is not None and holder != key:
                        raise IdlError(f"{m.line}: asynchronous twin {key} takes the id after "
                                       f"{intf.name}.{orig.name} ({given}), but {given} belongs "
                                       f"to {holder}")
            m.id = settle(lock.methods, key, given, m.line)
            if m.id is None:
                missing.append(("method", m))
            else:
                by_id.setdefault(m.id, key)
    try:
        lock.check(lock_path)
    except IdlError as e:
        raise IdlError(f"{e} (check the ids given in the descriptions)")
    if missing and frozen:
        what = missing[0][1]
        name = what.name if missing[0][0] == "interface" else f"{what.owner.name}.{what.key}"
        raise IdlError(f"{name} has no identifier in {lock_path}; build once outside CI to "
                       "allocate it and commit the lock file")
    next_i = max([INTERFACE_FLOOR - 1] + list(lock.interfaces.values())) + 1
    next_m = max([METHOD_FLOOR - 1] + list(lock.methods.values())
                 + [last for _, last in lock.ranges.values()]) + 1
    for kind, obj in missing:  # in declaration order: an interface's methods stay consecutive
        if kind == "interface":
            obj.id = lock.interfaces[obj.name] = next_i
            next_i += 1
        else:
            obj.id = lock.methods[f"{obj.owner.name}.{obj.key}"] = next_m
            next_m += 1


def settle_lock(model, lock_path, frozen):
    """Reads, completes and (when it changed) rewrites the lock file under an exclusive file
    lock, so parallel generator runs of several libraries allocate distinct ids. Frozen (CI),
    any change of the lock file fails instead."""
    mode = "r+" if os.path.exists(lock_path) else "w+"
    with open(lock_path, mode, encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            f.seek(0)
            text = f.read()
            lock = Lock.parse(text, lock_path)
            before = lock.render()
            assign_ids(model, lock, frozen, lock_path)
            after = lock.render()
            if after != before:
                if frozen:
                    old, new = set(before.split("\n")), after.split("\n")
                    added = next((line for line in new if line not in old), "?")
                    raise IdlError(f"{lock_path} would change ({added!r}); build once outside "
                                   "CI and commit the lock file")
                f.seek(0)
                f.truncate()
                f.write(after)
                f.flush()
                os.fsync(f.fileno())
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


# ------------------------------------------------------------------------------------------
# C++ output
GENERATED = "// Generated by tools/idlgen/idlgen.py from {}. Do not edit."
# The largest proxy or invoker file written: a description whose glue would exceed it is
# written in parts (parts N).
MAX_GLUE_BYTES = 200 * 1024
# The largest header written: a description whose header would exceed it is written in
# parts (header-parts N).
MAX_HEADER_BYTES = 200 * 1024


def check_size(where, name, text, limit, advice):
    """One generated file is one compiler run: its size bounds the compiler's memory. Raises
    for a text over limit bytes, with the advice (how to write it in more files)."""
    size = len(text.encode("utf-8"))
    if size > limit:
        raise IdlError(f"{where}: {name} would be {size} bytes, over {limit}: {advice}")


def runs_of(items, weights, n):
    """items in n runs of their order, of about equal weight: each item goes to the run in
    which the middle of its weight falls."""
    total, before = sum(weights) or 1, 0
    groups = [[] for _ in range(n)]
    for item, w in zip(items, weights):
        groups[min(n - 1, (2 * before + w) * n // (2 * total))].append(item)
        before += w
    return groups
MAX_PARTS = 99


def cpp_str(s):
    if s is None:
        return "nullptr"
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cpp_type(model, t, mode):
    """C++ spelling of an IDL type for a parameter mode: in, const, var, out or result."""
    arr = array_of(t)
    if arr:
        inner = cpp_type(model, arr[1], "result")
        base = f"std::array<{inner}, {arr[0]}>" if arr[0] else f"std::vector<{inner}>"
        return {"result": base, "var": base + "&", "out": base + "&"}.get(mode, f"const {base}&")
    if model.is_interface(t):
        c = model.cpp_name(t)
        return {"result": f"Ref<{c}>", "var": f"Ref<{c}>&", "out": f"Ref<{c}>&"}.get(mode, f"{c}*")
    if t in SCALARS:
        c = SCALARS[t][0]
        if mode in ("var", "out"):
            return c + "&"
        if mode == "result" or t in BY_VALUE_SCALARS:
            return c
        return "std::string_view" if t in STRING_SCALARS else f"const {c}&"
    if t in model.types:
        td = model.types[t]
        if td.bytes:
            return td.cpp  # a view: the callee fills the caller's bytes through it
        if mode in ("var", "out"):
            return td.cpp + "&"
        if mode == "result" or td.kind in ("enum", "set") or (td.kind == "native" and not td.byref):
            return td.cpp
        return f"const {td.cpp}&"
    raise IdlError(f"unknown type {t}")


def cpp_default(v):
    return {"True": "true", "False": "false", "nil": "nullptr"}.get(v, v)


def param_list(model, m):
    return ", ".join(
        f"{cpp_type(model, p.type, p.mode)} {p.name}" +
        (f" = {cpp_default(p.default)}" if p.default is not None else "") for p in m.params)


def param_types(model, m):
    return tuple(cpp_type(model, p.type, p.mode) for p in m.params)


def method_decl(model, m):
    res = cpp_type(model, m.result, "result") if m.result else "void"
    return f"virtual {res} {m.cpp}({param_list(model, m)}) = 0;"


def forwarder(model, m):
    """The description's name of a method declared under another C++ name (cpp-name), as an
    inline call of the virtual; None when that name would override an inherited virtual of
    the same parameters (C++ cannot change its result)."""
    if m.cpp == m.name:
        return None
    mine = param_types(model, m)
    for a in model.chain(m.owner):
        for x in a.methods:
            if x is not m and x.cpp == m.name and param_types(model, x) == mine:
                return None
    res = cpp_type(model, m.result, "result") if m.result else "void"
    args = ", ".join(p.name for p in m.params)
    body = f"return {m.cpp}({args});" if m.result else f"{m.cpp}({args});"
    return f"{res} {m.name}({param_list(model, m)}) {{ {body} }}"


def cpp_member_names(model, intf):
    """The C++ member names an interface declares itself: virtuals and forwarders."""
    names = []
    for m in intf.methods:
        if "reply-writer" in m.flags:
            continue
        names.append(m.cpp)
        if forwarder(model, m):
            names.append(m.name)
    for _, text, _ in intf.verbatim:
        hit = re.search(r"(\w+)\s*\(", text)
        if hit:
            names.append(hit.group(1))
    return names


def hidden_names(model, intf):
    """Names this interface declares that an ancestor declares too: C++ would hide the
    ancestor's overloads, so the generated declaration brings them in with a using."""
    inherited = set()
    for a in model.chain(intf)[:-1]:
        inherited.update(cpp_member_names(model, a))
    out = []
    for n in cpp_member_names(model, intf):
        if n in inherited and n not in out:
            out.append(n)
    return out


def interface_types(t):
    """The interface names a type spelling mentions (array of X, X<Y>)."""
    if t is None:
        return []
    if array_of(t):
        return interface_types(array_of(t)[1])
    out = [t]
    m = re.fullmatch(r"[^<]+<(.+)>", t)
    if m:
        out += interface_types(m.group(1))
    return out


def header_externs(model, d):
    """Headers of hand-declared interfaces that this description's own declarations need
    (parents and types of own interfaces); the rest are included by the .cpp files only, so
    a hand-written header may include the generated one without a cycle."""
    own = [i for i in d.interfaces if not i.extern]
    names = set()
    for i in own:
        names.add(i.parent)
        for m in i.methods:
            names.update(interface_types(m.result))
            for p in m.params:
                names.update(interface_types(p.type))
    out = set()
    for n in names:
        intf = model.interfaces.get(n)
        if intf is not None and intf.extern:
            out.add(intf.extern)
        if n in model.types and model.types[n].header:
            out.add(model.types[n].header)
        if n in SCALAR_HEADERS:
            out.add(SCALAR_HEADERS[n])
    # The names of an enumeration's values are checked against its C++ declaration.
    out.update(t.header for t in d.types.values() if t.names())
    return out


def all_externs(model, d):
    """Headers of the hand-declared interfaces and types of the description (.cpp files)."""
    out = {i.extern for i in d.interfaces if i.extern}
    for i in d.interfaces:
        if i.element in model.types and model.types[i.element].header:
            out.add(model.types[i.element].header)
    return out | {t.header for t in d.types.values() if t.header}


def include_lines(paths, skip=()):
    return [f'#include "{p}"' for p in sorted(set(paths) - set(skip))]


def uses_fixed_arrays(d):
    types = [t for i in d.interfaces for m in i.methods
             for t in [m.result] + [p.type for p in m.params]]
    return any(t and "array[" in t for t in types)


def emit_header(model, d):
    out = [GENERATED.format(d.path), "#pragma once", ""]
    if uses_fixed_arrays(d):
        out.append("#include <array>")
    out += ["#include <cstdint>", "#include <string>", "#include <string_view>",
            "#include <vector>", "", '#include "core/base/object.h"']
    if d.types:
        out.append('#include "core/registry/intf_metadata.h"')
    for inc in d.includes:
        out.append(f'#include "{inc}"')
    for imp in d.imports:
        out.append(f'#include "{os.path.splitext(imp)[0]}_intf.h"')
    out += include_lines(header_externs(model, d),
                         set(d.includes) | {"core/base/object.h", "core/registry/intf_metadata.h"})
    out.append("")
    pre, out = out, []
    own = [i for i in d.interfaces if not i.extern]
    for i in own:
        out.append(f"struct {i.name};")
    if own:
        out.append("")
    for t in d.types.values():
        if t.kind == "native":
            continue  # a C++ type of in-process calls: no type descriptor
        kind = {"enum": "Enumeration", "set": "Set", "record": "Record",
                "array": "DynArray"}[t.kind]
        out.append(f"namespace typeinfo {{\ninline constexpr TQZTypeInfo {t.name}"
                   f"{{\"{t.name}\", \"{t.unit}\", TQZTypeKind::{kind}, {{}}, nullptr, {t.max}}};"
                   "\n}  // namespace typeinfo")
    if any(t.kind != "native" for t in d.types.values()):
        out.append("")
    names = [(t, a, v) for t in d.types.values() for a, v in t.names()]
    for t, a, v in names:
        out.append(f"static_assert({t.cpp}{{{a}}} == {v}, \"the enumeration {t.name} must declare "
                   f"{a} with the value {v}\");")
    if names:
        out.append("")
    head, blocks = out, []
    for i in own:
        out = []
        blocks.append(out)
        parent = model.cpp_name(i.parent) if i.parent else "IUnknown"
        out += [f"// {line}".rstrip() for line in i.doc]
        if "local-guid" in i.flags:
            out.append("// Its GUID is chosen locally: the system fixes none for it.")
        out.append(f"struct {i.name} : {parent} {{")
        out.append(f'  QZ_INTERFACE({i.name}, {parent}, "{i.guid}", "{i.unit}")')
        for n in hidden_names(model, i):
            out.append(f"  using {parent}::{n};")
        verbatim = list(i.verbatim)
        for pos, m in enumerate(i.methods):
            while verbatim and verbatim[0][0] == pos:
                _, text, doc = verbatim.pop(0)
                out += [f"  // {line}".rstrip() for line in doc]
                out.append("  " + text)
            if "reply-writer" in m.flags:
                # Served by its reply writer alone: no C++ member (as an asynchronous twin).
                continue
            out += [f"  // {line}".rstrip() for line in m.doc]
            out.append("  " + method_decl(model, m))
            fwd = forwarder(model, m)
            if fwd:
                out.append("  " + fwd)
        for _, text, doc in verbatim:
            out += [f"  // {line}".rstrip() for line in doc]
            out.append("  " + text)
        out.append("};")
        out.append("")
    out = []
    lib = camel(d.library)
    out.append(f"// The property metadata table of {d.path}: registered by the module's")
    out.append("// initialisation, withdrawn by its finalisation.")
    out.append(f"void Register{lib}PropMetadata();")
    out.append(f"void Finalize{lib}PropMetadata();")
    out.append(f"// Registers the remote identifiers of {d.path} (remote layer's initialisation).")
    out.append(f"void Register{lib}RemoteInterfaces();")
    out.append("")
    return header_files(d, "_intf", pre, head, blocks, out)


def header_files(d, suffix, pre, head, blocks, tail):
    """{file name suffix: text} of one header: pre (above the namespace), head, the blocks
    (one an interface, in declaration order) and tail (in the namespace). With
    "header-parts N" the blocks go to N more files of about equal size, "<suffix>_01.h" ...,
    which the header includes between its head and its tail."""
    def ns(lines, always=False):
        return ["namespace qz {", ""] + lines + ["}  // namespace qz", ""] if lines or always else []
    if d.header_parts == 1:
        return {f"{suffix}.h": "\n".join(
            pre + ns(head + [x for b in blocks for x in b] + tail, always=True))}
    stem = os.path.splitext(d.path)[0]
    groups = runs_of(blocks, [sum(len(x) + 1 for x in b) for b in blocks], d.header_parts)
    names = [f"{suffix}_{k:02d}.h" for k in range(1, d.header_parts + 1)]
    files = {f"{suffix}.h": "\n".join(
        pre + ns(head) + [f'#include "{stem}{n}"' for n in names] + [""]
        + ns(tail))}
    for k, (n, group) in enumerate(zip(names, groups), 1):
        files[n] = "\n".join(
            [GENERATED.format(d.path),
             f"// Part {k} of {d.header_parts} of {os.path.basename(stem)}{suffix}.h, which "
             "includes it where it belongs: not to be included on its own.",
             "#pragma once", ""] + ns([x for b in group for x in b]))
    return files


def forwarded_methods(model, intf):
    """The C++ virtuals of an interface and its ancestors, root first, each signature once:
    the described members of the hand-declared ones too (core/base/object.h declares them as
    described; the generated checks compare them), IUnknown's and a generic template's
    excepted."""
    out, seen = [], set()
    for a in model.chain(intf):
        if a.name == "IUnknown" or a.type_param is not None:
            continue
        for m in a.methods:
            if "reply-writer" in m.flags:
                continue
            key = (m.cpp, param_types(model, m))
            if key not in seen:
                seen.add(key)
                out.append(m)
    return out


def has_forward(model, intf):
    """Whether the generator writes a forwarding mixin for the interface: a described,
    non-generic interface with C++ members of its own or inherited, not marked noforward."""
    return (not intf.extern and intf.type_param is None and "generic" not in intf.flags
            and intf.template is None and "noforward" not in intf.flags
            and bool(forwarded_methods(model, intf)))


def unforwarded_members(model, intf):
    """The C++ virtuals in the chain of intf that its forwarding mixin could not answer, as
    text: a verbatim (cpp "...") member that declares a virtual, and the members of a generic
    hand-declared ancestor (IArray<T>), which the description does not spell for the
    instance. A mixin without them would leave such a member to the interface's own
    declaration (pure: the class stays abstract; with a body: its default, not Base's)."""
    out = []
    for a in model.chain(intf):
        if a.name == "IUnknown":
            continue
        if a.type_param is not None:
            out += [f"{a.name}.{m.name}" for m in a.methods if "reply-writer" not in m.flags]
        for _, text, _ in a.verbatim:
            if re.search(r"\bvirtual\b", text):
                out.append(f'{a.name}: cpp "{text}"')
    return out


def forward_parent(model, intf):
    """The interface whose mixin the mixin of intf builds on (its parent's when that has one),
    or None (the mixin then builds on Impl)."""
    parent = model.interfaces.get(intf.parent) if intf.parent else None
    return parent if parent is not None and has_forward(model, parent) else None


def emit_forward(model, d):
    """<name>_intf_forward.h: per interface the specialization TQZForward<I, Base, Impl>
    (core/base/forwarding.h) that answers every member of I and its ancestors as Base does:
    its own members, on the mixin of its parent."""
    stem = os.path.splitext(d.path)[0]
    own = [i for i in d.interfaces if has_forward(model, i)]
    parents = {forward_parent(model, i) for i in own} - {None}
    imported = sorted({os.path.splitext(p.origin)[0] + "_intf_forward.h" for p in parents
                       if p.origin != d.path})
    out = [GENERATED.format(d.path), "#pragma once", "",
           '#include "core/base/forwarding.h"', f'#include "{stem}_intf.h"']
    out += [f'#include "{h}"' for h in imported]
    out.append("")
    pre, blocks = out, []
    for i in own:
        skipped = unforwarded_members(model, i)
        if skipped:
            raise IdlError(f"{i.line}: the forwarding mixin of {i.name} cannot answer "
                           f"{', '.join(skipped)}: describe such a member as a method, or mark "
                           f"{i.name} noforward (no mixin: a class implementing it answers its "
                           "inherited members itself)")
        out = []
        blocks.append(out)
        parent = forward_parent(model, i)
        base = (f"TQZForward<{model.cpp_name(parent.name)}, Base, Impl>" if parent is not None
                else "Impl")
        inherited = ({m.cpp for m in forwarded_methods(model, parent)} if parent is not None
                     else set())
        mine = [m for m in i.methods if "reply-writer" not in m.flags]
        if parent is None and i.parent and i.parent in model.interfaces:
            # A parent without a mixin of its own (an instance of a generic interface): its
            # described members here.
            mine = [m for m in forwarded_methods(model, model.interfaces[i.parent])] + mine
        out.append(f"// {i.name}'s members (its ancestors' included) answered as Base answers them.")
        out.append("template <class Base, class Impl>")
        out.append(f"class TQZForward<{i.name}, Base, Impl> : public {base} {{")
        out.append(" public:")
        out.append(f"  using {base}::{'Impl' if parent is None else 'TQZForward'};")
        for n in sorted({m.cpp for m in mine} & inherited):
            out.append(f"  using {base}::{n};")
        for m in mine:
            res = cpp_type(model, m.result, "result") if m.result else "void"
            args = ", ".join(p.name for p in m.params)
            call = f"Base::{m.cpp}({args});"
            body = f"return {call}" if m.result else call
            out.append(f"  {res} {m.cpp}({param_list(model, m)}) override {{ {body} }}")
        out.append("};")
        out.append("")
    return header_files(d, "_intf_forward", pre, [], blocks, [])


def ids_lines(i, sizes):
    """The identifier constants of one interface, and the request and reply sizes of its
    methods' layouts (sizes: interface name -> [(method, layout)])."""
    ids, sized = [], []
    if i.remotable:
        ids.append(f"inline constexpr int32_t {ident(i.name)}_InterfaceID = {i.id};")
        for m in i.wire_methods():
            ids.append(f"inline constexpr int32_t {ident(i.name)}_{ident(m.key)}_MethodID = {m.id};")
    for m, ml in sizes.get(i.name, []):
        base = f"{ident(i.name)}_{ident(m.key)}"
        sized.append(f"inline constexpr int32_t {base}_RequestSize = {ml.request.static_size};")
        if ml.reply is not None:
            sized.append(f"inline constexpr int32_t {base}_ReplySize = {ml.reply.static_size};")
    return ids, sized


SIZES_NOTE = ["// StaticDataSize of each method's request and reply (the parameter area behind the",
              "// header; a one-way method has no reply)."]


def emit_ids(model, d):
    pre = [GENERATED.format(d.path),
           "// Remote identifiers of the interfaces and methods of this description.",
           "#pragma once", "", "#include <cstdint>", ""]
    sizes = {}
    for i, m, ml in method_layouts(model, d):
        if ml is not None:
            sizes.setdefault(i.name, []).append((m, ml))
    lines = [ids_lines(i, sizes) for i in d.interfaces]
    if d.header_parts == 1:
        # Every identifier, then every size.
        ids = [x for a, _ in lines for x in a]
        sized = [x for _, b in lines for x in b]
        return header_files(d, "_intf_ids", pre, [], [ids, ["", *SIZES_NOTE, *sized] if sized else [], [""]], [])
    # In parts: each interface's identifiers, then its sizes.
    pre[2:2] = ["// Per interface its identifiers, then the StaticDataSize of each method's request",
                "// and reply (the parameter area behind the header; a one-way method has no reply)."]
    return header_files(d, "_intf_ids", pre, [], [a + b for a, b in lines if a or b], [])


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
    if array_of(t):
        return f"&DynArrayTypeInfo<{type_getter(model, array_of(t)[1])}>"
    if model.is_interface(t):
        return f"&TypeInfoOf<{model.cpp_name(t)}>"
    if t in SCALARS:
        return f"&StaticTypeInfo<typeinfo::{SCALARS[t][1]}>"
    if t in model.types:
        return f"&StaticTypeInfo<typeinfo::{t}>"
    raise IdlError(f"unknown type {t}")


def kind_and_type(model, p):
    t = p.type
    if array_of(t):
        return "ipdkNone", "ipdtDefault"
    if model.is_interface(t):
        return "ipdkInterface", "ipdtDefault"
    if t in SCALARS:
        return SCALARS[t][2], SCALARS[t][3]
    td = model.types[t]
    if td.kind == "enum":
        return "ipdkEnum", SET_DATATYPES[td.size]
    if td.kind == "set":
        return "ipdkSet", SET_DATATYPES[td.size]
    return "ipdkNone", "ipdtDefault"


def metadata_entries(d):
    """The interface entries of the table: declaration order, IUnknown last."""
    if not d.metadata:
        return []
    entries = [i for i in d.interfaces if "nometadata" not in i.flags]
    return ([i for i in entries if i.guid != IUNKNOWN_GUID or i.parent]
            + [i for i in entries if i.guid == IUNKNOWN_GUID and not i.parent])


def prop_accessors(model, intf, p):
    """The names of the read and write methods of property p of intf (None: none)."""
    getter = p.attrs.get("read")
    setter = p.attrs.get("write")
    if getter is None and has_method(model, intf, "get_" + p.name):
        getter = "get_" + p.name
    if setter is None and has_method(model, intf, "set_" + p.name):
        setter = "set_" + p.name

    def declared(name):
        # read/write may name the method by its C++ name (cpp-name).
        if name is None or name == "none":
            return None
        m = find_method(model, intf, name)
        return m.name if m is not None else name
    return declared(getter), declared(setter)


def ordinal_index(t):
    """Whether an index of type t is an ordinal element index (the invoker passes those); a
    property indexed otherwise (by name) is entered as ipitOther, without generic access."""
    return t is None or SCALARS.get(t, ("", "", ""))[2] == "ipdkInteger"


def index_kind(t):
    """The entry's index type of a property indexed by t (None: unindexed)."""
    if t is None:
        return "ipitUnIndexed"
    return "ipitIndexed" if ordinal_index(t) else "ipitOther"


def accessor_value_type(model, t):
    """Whether a property of type t travels through the generic accessors (records and
    dynamic arrays do not)."""
    if array_of(t):
        return False
    if model.is_interface(t) or t in SCALARS:
        return True
    td = model.types.get(t)
    return td is not None and td.kind in ("enum", "set")


def accessor_entries(model, intf):
    """The accessor table of intf: (own number, method name, is getter) for each own method
    that reads or writes a property of intf or of an interface derived from it, in number
    order. A hand-declared interface whose header the generated file does not include has
    none."""
    if intf.extern is not None and not isinstance(intf.extern, str):
        return []
    own = {m.name: n + 1 for n, m in enumerate(intf.methods)}
    found = {}
    for other in model.interfaces.values():
        if intf not in model.chain(other) or "nometadata" in other.flags:
            continue
        for p in other.props:
            if not accessor_value_type(model, p.type) or not ordinal_index(
                    p.index[1] if p.index else None):
                continue
            getter, setter = prop_accessors(model, other, p)
            for name, is_getter in ((getter, True), (setter, False)):
                if name is None or name not in own:
                    continue
                # The last declaration of the name in the chain is the one called.
                owner = next(a for a in reversed(model.chain(other))
                             if any(m.name == name for m in a.methods))
                if owner is intf:
                    found[(own[name], is_getter)] = name
    return [(n, name, g) for (n, g), name in sorted(found.items())]


def extern_checks(model, d):
    """Compile-time checks that every hand-declared interface matches its description."""
    out = []
    for i in d.interfaces:
        if not i.extern:
            continue
        c = model.cpp_name(i.name)
        guid = "WireIID" if i.template else "IID"
        where = f"{i.name} differs from {d.path}"
        out.append(f'static_assert({c}::{guid} == Guid("{i.guid}"), "GUID of {where}");')
        out.append(f'static_assert({c}::ModuleName == "{i.unit}", "unit of {where}");')
        if i.parent:
            out.append(f"static_assert(std::is_same_v<{c}::ParentInterface, "
                       f'{model.cpp_name(i.parent)}>, "parent of {where}");')
        if i.type_param is None and i.template is None:
            # The forwarding mixins answer these members as described.
            for m in i.methods:
                if "reserved" in m.flags or "reply-writer" in m.flags:
                    continue
                res = cpp_type(model, m.result, "result") if m.result else "void"
                out.append(f"static_assert(std::is_same_v<decltype(&{c}::{m.cpp}), {res} ({c}::*)"
                           f'({", ".join(param_types(model, m))})>, "{m.cpp} of {where}");')
    return out


def emit_metadata(model, d):
    lib = camel(d.library)
    out = [GENERATED.format(d.path), f'#include "{os.path.splitext(d.path)[0]}_intf.h"', "",
           "#include <type_traits>", "", '#include "core/registry/intf_metadata.h"']
    out += include_lines(all_externs(model, d) | {"core/registry/prop_accessors.h"},
                         {"core/registry/intf_metadata.h"})
    out += ["", "namespace qz {", ""]
    checks = extern_checks(model, d)
    if checks:
        out += checks + [""]
    out += ["namespace {", ""]
    entries = metadata_entries(d)
    for i in entries:
        if not i.props:
            continue
        out.append(f"constexpr TQZPropertyMetadataEntry k{ident(i.name)}Props[] = {{")
        for p in i.props:
            a = p.attrs
            getter, setter = prop_accessors(model, i, p)
            kind, dtype = kind_and_type(model, p)
            if "datatype" in a:
                dtype = a["datatype"]
            idx_type = index_kind(p.index[1] if p.index else None)
            idx_dt = "ipdtDefault"
            if p.index:
                idx_dt = a.get("indextype") or (SCALARS.get(p.index[1], (0, 0, 0, "ipdtInteger"))[3])
            vis = VISIBILITIES[a.get("visibility", "default")]
            tg = type_getter(model, p.type)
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
        out.append("constexpr TQZInterfaceMetadataEntry kTable[] = {")
        for i in entries:
            vis = VISIBILITIES[i.flags.get("visibility", "default")]
            props = f"k{ident(i.name)}Props" if i.props else "nullptr"
            out.append(f"    {{&TypeInfoOf<{model.cpp_name(i.name)}>, {vis}, {len(i.methods)}, "
                       f"{len(i.props)}, {props}}},")
        out.append("};")
        out.append("")
        out.append("TQZPropMetadataRegistrator gRegistrator;")
        out.append("")
    # Accessor tables: the typed calls behind the accessor numbers of the tables above.
    accessors = []
    for i in entries:
        acc = accessor_entries(model, i)
        if not acc:
            continue
        c = model.cpp_name(i.name)
        accessors.append((c, f"k{ident(i.name)}Accessors"))
        out.append(f"constexpr TQZPropAccessor k{ident(i.name)}Accessors[] = {{")
        for n, name, is_getter in acc:
            cname = next(m.cpp for m in i.methods if m.name == name)
            out.append(f"    Prop{'Getter' if is_getter else 'Setter'}<&{c}::{cname}>({n}),")
        out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append(f"void Register{lib}PropMetadata() {{")
    if entries:
        out.append(f"  gRegistrator.Init(kTable, {len(entries)}, "
                   f"{'true' if d.stop_on_error else 'false'});")
    for c, table in accessors:
        out.append(f"  RegisterPropAccessors(TypeInfoOf<{c}>(), {table});")
    out.append("}")
    out.append("")
    out.append(f"void Finalize{lib}PropMetadata() {{")
    for c, table in reversed(accessors):
        out.append(f"  UnregisterPropAccessors(TypeInfoOf<{c}>());")
    if entries:
        out.append("  gRegistrator.Done();")
    out.append("}")
    out += ["", "}  // namespace qz", ""]
    return "\n".join(out)


# ------------------------------------------------------------------------------------------
# The property metadata tables of the property inspector (--tables): a table list names every
# interface of each table, in entry order, with its properties; the entries come from the
# descriptions the list imports (docs/interfaces.md, "The property metadata tables").
TABLE_PROP_FLAGS = {"indexed"}
TABLE_PROP_VALUES = {"visibility", "count", "varianttype", "child", "caption"}


class PropTable:
    def __init__(self, number, stop_on_error, line, parts=1):
        self.number, self.stop_on_error, self.line = number, stop_on_error, line
        self.parts = parts  # files of the table's property and accessor arrays (parts N)
        self.interfaces = []


class TableInterface:
    def __init__(self, name, attrs, line):
        self.name, self.attrs, self.line = name, attrs, line
        self.props = []  # (name, attrs, line)


def parse_tables(path, root):
    """The imports and the tables of a table list."""
    imports, tables, _ = parse_table_list(path, root)
    return imports, tables


def parse_table_list(path, root):
    """The imports, the tables and the file of known undescribed properties (None without one)
    of a table list."""
    imports, tables, seen, undescribed = [], [], {}, None
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    current = None
    for no, raw in enumerate(lines, 1):
        where = f"{path}:{no}"
        toks = tokenize(raw, where)
        if not toks:
            continue
        tk = Tokens(toks, where)
        head = tk.take("word")
        if head == "import":
            imports.append(tk.take("word"))
        elif head == "undescribed":
            if undescribed is not None:
                raise IdlError(f"{where}: a second undescribed file")
            undescribed = tk.take("word")
        elif head == "table":
            number = int(tk.take("num"))
            flags = parse_flags(tk, {"parts"})
            if set(flags) - {"stop-on-error", "parts"}:
                raise IdlError(f"{where}: unknown table attribute "
                               f"{sorted(set(flags) - {'stop-on-error', 'parts'})[0]}")
            if number != len(tables) + 1:
                raise IdlError(f"{where}: table {number} out of order (expected {len(tables) + 1})")
            parts = flags.get("parts", 1)
            if not isinstance(parts, int) or not 1 <= parts <= MAX_PARTS:
                raise IdlError(f"{where}: parts takes a number from 1 to {MAX_PARTS}")
            tables.append(PropTable(number, "stop-on-error" in flags, where, parts))
        elif head == "interface":
            if not tables:
                raise IdlError(f"{where}: interface outside a table")
            name = tk.type_name()
            attrs = parse_flags(tk, {"visibility"})
            if set(attrs) - {"visibility"}:
                raise IdlError(f"{where}: unknown interface attribute {sorted(set(attrs))[0]}")
            if attrs.get("visibility", "default") not in VISIBILITIES:
                raise IdlError(f"{where}: unknown visibility {attrs['visibility']}")
            if name in seen:
                raise IdlError(f"{where}: {name} already listed at {seen[name]}")
            seen[name] = where
            current = TableInterface(name, attrs, where)
            tables[-1].interfaces.append(current)
        elif head == "property":
            if current is None:
                raise IdlError(f"{where}: property outside an interface")
            name = tk.take("word")
            attrs = parse_flags(tk, TABLE_PROP_VALUES)
            bad = set(attrs) - TABLE_PROP_VALUES - TABLE_PROP_FLAGS
            if bad:
                raise IdlError(f"{where}: unknown property attribute {sorted(bad)[0]}")
            if attrs.get("visibility", "default") not in VISIBILITIES:
                raise IdlError(f"{where}: unknown visibility {attrs['visibility']}")
            if any(p[0] == name for p in current.props):
                raise IdlError(f"{where}: property {name} listed twice in {current.name}")
            current.props.append((name, attrs, where))
        else:
            raise IdlError(f"{where}: expected import, table, interface or property, found {head!r}")
    return imports, tables, undescribed


def parse_undescribed(path, root):
    """The listed properties (INTERFACE.PROPERTY, one a line, # starts a comment) that the
    descriptions are known not to give yet, each with its line."""
    out = {}
    with open(os.path.join(root, path), encoding="utf-8") as f:
        for no, raw in enumerate(f.read().split("\n"), 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            where = f"{path}:{no}"
            if line.count(".") != 1 or " " in line:
                raise IdlError(f"{where}: expected INTERFACE.PROPERTY, found {line!r}")
            if line in out:
                raise IdlError(f"{where}: {line} entered twice")
            out[line] = where
    return out


def check_table_coverage(model, descs, tables, own, undescribed):
    """Fails unless every listed property of a described interface is described (or entered
    as undescribed), every undescribed entry still is, and every interface of the descriptions
    is listed, has a table of its own or is marked nometadata."""
    problems, listed = [], set()
    pending = dict(undescribed)
    for t in tables:
        for ti in t.interfaces:
            listed.add(ti.name)
            intf = model.interfaces.get(ti.name)
            if intf is None or ti.name in own or "nometadata" in intf.flags:
                continue
            for pname, _, where in ti.props:
                key = f"{ti.name}.{pname}"
                if described_property(model, intf, pname) is None:
                    if pending.pop(key, None) is None:
                        problems.append(f"{where}: {key} is listed, and its description does "
                                        "not give it (describe it, or enter it as undescribed)")
    for key, where in pending.items():
        problems.append(f"{where}: {key} is entered as undescribed, and it is described now "
                        "or not listed (remove the line)")
    for d in descs:
        for i in d.interfaces:
            if (i.name in listed or i.name in own or "nometadata" in i.flags
                    or i.generic):
                continue
            problems.append(f"{d.path}: {i.name} is described and in no table (list it, or "
                            "mark it nometadata)")
    if problems:
        raise IdlError("\n".join(problems))


def load_all(paths, root):
    """Every description the paths import (transitively), each parsed once, in import order."""
    seen, order = {}, []

    def visit(p, chain):
        if p in chain:
            raise IdlError(f"{p}: import cycle ({' -> '.join(chain + [p])})")
        if p in seen:
            return
        if not os.path.exists(os.path.join(root, p)):
            raise IdlError(f"{chain[-1] if chain else p}: imported description {p} not found")
        d = parse_file(p, root)
        for imp in d.imports:
            visit(imp, chain + [p])
        seen[p] = d
        order.append(d)
    for p in paths:
        visit(p, [])
    return order


def find_method(model, intf, name):
    """The last declaration of the method name (or C++ name) in the interface's chain."""
    for a in reversed(model.chain(intf)):
        for m in a.methods:
            if m.name == name:
                return m
    for a in reversed(model.chain(intf)):
        for m in a.methods:
            if m.cpp == name:
                return m
    return None


def described_property(model, intf, name):
    """(type, index type, getter, setter, attributes) of property name of intf: from its
    property line, else from its get_/set_ methods, else from an ancestor's property line;
    None when the description has none of them or its type cannot be a property's."""
    for p in intf.props:
        if p.name == name:
            getter, setter = prop_accessors(model, intf, p)
            found = (p.type, p.index[1] if p.index else None, getter, setter, dict(p.attrs))
            break
    else:
        g = find_method(model, intf, "get_" + name)
        s = find_method(model, intf, "set_" + name)
        # A read method takes at most an ordinal index and gives the value; a write method
        # takes the value, after the index when the read takes one.
        if g is not None and (len(g.params) > 1 or any(q.mode in ("var", "out")
                                                       for q in g.params)):
            g = None
        if s is not None:
            indexes = len(g.params) if g is not None else len(s.params) - 1
            if (len(s.params) != indexes + 1 or len(s.params) > 2
                    or any(q.mode in ("var", "out") for q in s.params)):
                s = None
        if g is not None and g.result is not None:
            found = (g.result, g.params[0].type if g.params else None, g.name,
                     s.name if s else None, {})
        elif g is None and s is not None and s.params:
            found = (s.params[-1].type, s.params[0].type if len(s.params) > 1 else None, None,
                     s.name, {})
        else:
            found = inherited_property(model, intf, name)
            if found is None:
                return None
    if "array[" in found[0] or native_in(model, found[0]):
        return None
    if not ordinal_index(found[1]) and found[1] not in STRING_SCALARS:
        return None  # elements are reached by an ordinal index or a name only
    # Accessors named by their C++ name resolve to the declared method.
    getter, setter = (find_method(model, intf, n).name if n else None for n in found[2:4])
    return found[0], found[1], getter, setter, found[4]


def inherited_property(model, intf, name):
    """The property line of name nearest above intf in its chain, as intf sees it: its read
    method is the last declaration in the chain (a descendant that redeclares getItem with
    a narrower item answers that item's type), its write method likewise."""
    for a in reversed(model.chain(intf)[:-1]):
        for p in a.props:
            if p.name != name:
                continue
            getter, setter = prop_accessors(model, a, p)
            t = p.type
            if getter is not None:
                g = find_method(model, intf, getter)
                if g is not None and g.result is not None:
                    t = g.result
            # Captions, visibilities and counts are the ancestor's entry's; the descendant's
            # come from the table list.
            keep = {k: v for k, v in p.attrs.items() if k in ("datatype", "indextype")}
            return (t, p.index[1] if p.index else None, getter, setter, keep)
    return None


def table_type_headers(model, descs, t):
    """Generated headers (and hand-written ones) that declare the type t."""
    out = set()
    arr = array_of(t)
    if arr:
        return table_type_headers(model, descs, arr[1])
    for d in descs:
        if any(i.name == t for i in d.interfaces) or t in d.types:
            out.add(os.path.splitext(d.path)[0] + "_intf.h")
            i = model.interfaces.get(t)
            if i is not None and isinstance(i.extern, str):
                out.add(i.extern)
            if t in d.types and d.types[t].header:
                out.add(d.types[t].header)
    return out


def accessor_owner(model, intf, name):
    """The interface of intf's chain whose declaration of method name is the one called, and
    the method's own number there."""
    for a in reversed(model.chain(intf)):
        for n, m in enumerate(a.methods, 1):
            if m.name == name:
                return a, n, m
    raise IdlError(f"accessor {name} is not a method of {intf.name}")


def emit_prop_table(model, descs, table, own, uses=None, accessors=None):
    """One table's module: the entries of its described interfaces (those of a description
    with a table of its own excepted), and every listed interface with its property names.
    uses collects, per interface, the accessor methods the entries call (own number, method,
    is getter); accessors gives the accessor tables this module registers."""
    uses = {} if uses is None else uses
    heads = {"core/registry/intf_metadata.h"}
    arrays, entries = [], []  # arrays: (interface, element type, name, rows)
    for ti in table.interfaces:
        intf = model.interfaces.get(ti.name)
        if intf is None or ti.name in own or "nometadata" in intf.flags:
            continue
        heads |= table_type_headers(model, descs, ti.name)
        rows = []
        for pname, ta, where in ti.props:
            found = described_property(model, intf, pname)
            if found is None:
                continue
            t, index, getter, setter, a = found
            if "indexed" in ta and not index:
                raise IdlError(f"{where}: {ti.name}.{pname} is listed indexed, the description "
                               "declares it unindexed")
            a.update({k: v for k, v in ta.items() if k != "indexed"})
            if "count" in a and not index:
                raise IdlError(f"{where}: count of {ti.name}.{pname} needs an indexed property")
            if "varianttype" in a and t != "Variant":
                raise IdlError(f"{where}: varianttype is for Variant properties only "
                               f"({ti.name}.{pname})")
            heads |= table_type_headers(model, descs, t)
            if accessor_value_type(model, t) and ordinal_index(index):
                for name, is_getter in ((getter, True), (setter, False)):
                    if name is not None:
                        owner, number, m = accessor_owner(model, intf, name)
                        uses.setdefault(owner.name, {})[(number, is_getter)] = m.cpp
            kind, dtype = kind_and_type(model, Prop(pname, None, t, a, where))
            dtype = a.get("datatype", dtype)
            idx_dt = "ipdtDefault"
            if index:
                idx_dt = a.get("indextype") or SCALARS.get(index, (0, 0, 0, "ipdtInteger"))[3]
            rows.append(
                f"    {{{cpp_str(pname)}, {type_getter(model, t)}, {cpp_str(a.get('count'))}, "
                f"{idx_dt}, {index_kind(index)}, "
                f"{VISIBILITIES[a.get('visibility', 'default')]}, {kind}, {dtype}, "
                f"{1 if 'sealed' in a else 0}, {cpp_str(a.get('varianttype'))}, "
                f"{cpp_str(a.get('caption'))}, {cpp_str(a.get('child'))}, "
                f"{accessor_number(model, intf, getter, where)}, "
                f"{accessor_number(model, intf, setter, where)}}},")
        vis = VISIBILITIES[ti.attrs.get("visibility", intf.flags.get("visibility", "default"))]
        name = f"k{ident(ti.name)}Props"
        if rows:
            arrays.append((ti.name, "TQZPropertyMetadataEntry", name, rows))
        entries.append(f"    {{&TypeInfoOf<{model.cpp_name(ti.name)}>, {vis}, {len(intf.methods)}, "
                       f"{len(rows)}, {name if rows else 'nullptr'}}},")
    nn = f"{table.number:02d}"
    # The typed calls behind the accessor numbers of the entries (of this table and of the
    # others) that fall on the methods of this table's interfaces.
    tables_of = []
    for iname in [ti.name for ti in table.interfaces]:
        calls = (accessors or {}).get(iname)
        intf = model.interfaces.get(iname)
        if not calls or intf is None or (intf.extern is not None
                                         and not isinstance(intf.extern, str)):
            continue
        c = model.cpp_name(iname)
        arrays.append((iname, "TQZPropAccessor", f"k{ident(iname)}Accessors",
                       [f"    Prop{'Getter' if is_getter else 'Setter'}<&{c}::{cpp}>({number}),"
                        for (number, is_getter), cpp in sorted(calls.items())]))
        tables_of.append(f"    {{&TypeInfoOf<{c}>, k{ident(iname)}Accessors}},")
    accessor_heads = {"core/registry/prop_accessors.h"} if tables_of else set()
    source = table.line.split(":")[0]
    parts = {}
    if table.parts > 1:
        # The arrays in parts: each array goes to the part in which the middle of its text
        # falls; the table module declares them.
        order = {ti.name: k for k, ti in enumerate(table.interfaces)}
        arrays.sort(key=lambda a: (order.get(a[0], 0), a[1] != "TQZPropertyMetadataEntry"))
        groups = runs_of(arrays, [sum(len(r) + 1 for r in a[3]) for a in arrays], table.parts)
        ns = f"prop_table_{nn}"
        for k, group in enumerate(groups, 1):
            text = [GENERATED.format(source), '#include "model/propmeta/propmeta.h"', ""]
            text += include_lines(heads | accessor_heads)
            text += ["", "namespace qz {", f"namespace {ns} {{", ""]
            for _, etype, aname, rows in group:
                text += ([f"extern constinit const {etype} {aname}[{len(rows)}] = {{"] + rows +
                         ["};", ""])
            text += [f"}}  // namespace {ns}", "}  // namespace qz", ""]
            parts[f"table_{nn}_{k:02d}.cpp"] = "\n".join(text)
    out = [GENERATED.format(source), '#include "model/propmeta/propmeta.h"', ""]
    out += include_lines(heads)
    if tables_of:
        out.append('#include "core/registry/prop_accessors.h"')
    out += ["", "namespace qz {", ""]
    if parts:
        out += [f"namespace prop_table_{nn} {{", ""]
        out += [f"extern const {etype} {aname}[{len(rows)}];" for _, etype, aname, rows in arrays]
        out += ["", f"}}  // namespace prop_table_{nn}", "", "namespace {", "",
                f"using namespace prop_table_{nn};", ""]
    else:
        out += ["namespace {", ""]
        for _, etype, aname, rows in arrays:
            if etype == "TQZPropertyMetadataEntry":
                out += [f"constexpr {etype} {aname}[] = {{"] + rows + ["};", ""]
    if entries:
        out += ["constexpr TQZInterfaceMetadataEntry kTable[] = {"] + entries + ["};", ""]
    out += ["// Every interface of the table with its property names, in table order.",
            "constexpr TQZPropMetadataListedInterface kListed[] = {"]
    for ti in table.interfaces:
        names = " ".join(p[0] for p in ti.props)
        out.append(f"    {{{cpp_str(ti.name)}, {cpp_str(names)}}},")
    out += ["};", ""]
    if not parts:
        for _, etype, aname, rows in arrays:
            if etype == "TQZPropAccessor":
                out += [f"constexpr {etype} {aname}[] = {{"] + rows + ["};", ""]
    if tables_of:
        out += ["constexpr TQZPropMetadataAccessors kAccessors[] = {"] + tables_of + ["};", ""]
    out += ["TQZPropMetadataRegistrator gRegistrator;", "", "}  // namespace", ""]
    out += [f"const TQZPropMetadataTable kPropMetadataTable{nn}{{"
            f"{table.number}, {'true' if table.stop_on_error else 'false'}, "
            f"{'kTable' if entries else 'nullptr'}, {len(entries)}, kListed, "
            f"{len(table.interfaces)}, &gRegistrator, "
            f"{'kAccessors' if tables_of else 'nullptr'}, {len(tables_of)}}};", "",
            "}  // namespace qz", ""]
    if not parts:
        return "\n".join(out)
    return {f"table_{nn}.cpp": "\n".join(out), **parts}


def generate_tables(path, root, out_dir, depfile=None, target=None):
    """Writes table_NN.cpp for each table of the table list into out_dir."""
    imports, tables, undescribed = parse_table_list(path, root)
    descs = load_all(imports, root)
    model = Model(descs[-1], descs)
    own = {i.name for d in descs if d.metadata for i in metadata_entries(d)}
    # First the calls every entry makes, then each module with the accessor tables of its
    # own interfaces (a description with a table of its own registers those of its own).
    uses = {}
    for t in tables:
        emit_prop_table(model, descs, t, own, uses)
    check_table_coverage(model, descs, tables, own,
                         parse_undescribed(undescribed, root) if undescribed else {})
    accessors = {name: calls for name, calls in uses.items() if name not in own}
    for t in tables:
        text = emit_prop_table(model, descs, t, own, None, accessors)
        files = text if isinstance(text, dict) else {f"table_{t.number:02d}.cpp": text}
        for name, body in files.items():
            check_size(t.line, name, body, MAX_GLUE_BYTES, "give the table more parts "
                       f"(parts {t.parts + 1 if t.parts > 1 else 2} or more)")
        for name, body in files.items():
            write_if_changed(os.path.join(out_dir, name), body)
    if depfile:
        deps = " ".join(os.path.abspath(os.path.join(root, p)).replace(" ", "\\ ")
                        for p in [path] + ([undescribed] if undescribed else [])
                        + [d.path for d in descs])
        write_if_changed(depfile, f"{target or os.path.abspath(depfile)}: {deps}\n")
    return model, tables


def layouts_unit(model, d, intfs, register):
    """One part's method layouts (parts N): the tables of intfs and the routine register that
    registers them."""
    stem = os.path.splitext(d.path)[0]
    tables, layouts = emit_layout_tables(model, d, intfs)
    out = [GENERATED.format(d.path), f'#include "{stem}_intf.h"', f'#include "{stem}_intf_ids.h"',
           ""]
    out += include_lines(all_externs(model, d) | {"remote/message_layout.h"})
    out += ["", "namespace qz {", ""]
    if tables:
        out += ["namespace {", ""] + tables + ["", "}  // namespace", ""]
    out.append(f"void {register}() {{")
    if layouts:
        out.append(f"  RegisterMethodLayouts({layouts});")
    out += ["}", "", "}  // namespace qz", ""]
    return "\n".join(out)


def layout_groups(model, d):
    """The description's interfaces in d.layout_parts runs of declaration order, of about
    equal layout text; None for a description whose layouts stand in one file."""
    if d.layout_parts == 1:
        return None
    return runs_of(d.interfaces,
                   [sum(len(line) + 1 for line in emit_layout_tables(model, d, [i])[0])
                    for i in d.interfaces], d.layout_parts)


def emit_remote_parts(model, d, groups):
    """{file name suffix: text} of the method layouts in parts (layout-parts N):
    "_intf_remote_01.cpp" ...; empty where the layouts stand in _intf_remote.cpp."""
    if groups is None:
        return {}
    lib = camel(d.library)
    return {f"_intf_remote_{k:02d}.cpp": layouts_unit(model, d, group,
                                                      part_register("MethodLayouts", lib, k))
            for k, group in enumerate(groups, 1)}


def emit_remote(model, d, groups=None):
    """Register<Name>RemoteInterfaces(); with layout parts (groups) the method layouts stand
    in the parts' files (emit_remote_parts), whose registrations it calls."""
    lib = camel(d.library)
    stem = os.path.splitext(d.path)[0]
    out = [GENERATED.format(d.path), f'#include "{stem}_intf.h"', f'#include "{stem}_intf_ids.h"',
           ""]
    headers = {e.header for e in d.exceptions if e.header}
    if groups is None:
        tables, layouts = emit_layout_tables(model, d)
    else:
        tables, layouts = [], None
    if layouts:
        headers.add("remote/message_layout.h")
    out += include_lines(all_externs(model, d) | headers | {"remote/interface_registry.h"})
    out += ["", "namespace qz {", ""]
    if tables:
        out += ["namespace {", ""] + tables + ["", "}  // namespace", ""]
    out.append(f"void Register{lib}Invokers();")
    if groups is not None:
        out += [f"void {part_register('MethodLayouts', lib, k)}();"
                for k in range(1, len(groups) + 1)]
    out.append("")
    out.append(f"void Register{lib}RemoteInterfaces() {{")
    for i in sorted((i for i in d.interfaces if i.remotable), key=lambda x: x.id):
        out.append("  {")
        out.append(f"    auto info = TQZRemoteInterfaceInfo::Of<{model.cpp_name(i.name)}>();")
        parent = model.interfaces.get(i.parent) if i.parent else None
        if parent is not None and not parent.remotable:
            # A GUID-less C++ base is not registered: the nearest remotable ancestor is the
            # parent on the wire.
            wire_parent = next((a for a in reversed(model.chain(i)[:-1]) if a.remotable), None)
            base = model.cpp_name(wire_parent.name) if wire_parent else "IUnknown"
            out.append(f"    info.BaseType = &TypeInfoOf<{base}>;")
        if "noquery" in i.flags:
            out.append("    info.AllowQueryInterface = false;")
        if i.generic:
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
    if layouts:
        out.append(f"  RegisterMethodLayouts({layouts});")
    if groups is not None:
        out += [f"  {part_register('MethodLayouts', lib, k)}();"
                for k in range(1, len(groups) + 1)]
    out.append(f"  Register{lib}Invokers();")
    out += ["}", "", "}  // namespace qz", ""]
    return "\n".join(out)


# ------------------------------------------------------------------------------------------
# Wire layouts: how each method's request and reply lay out their parameter area (slots) and
# which value kinds follow in the dynamic area. Computed here once for every language the
# generator writes (docs/remote.md, "Message format").
KINDS = ["Integer", "Boolean", "AnsiChar", "WideChar", "Enum", "Real", "Comp", "Currency",
         "DateTime", "Guid", "AnsiString", "WideString", "Variant", "Set", "Interface", "Array",
         "DynamicArray", "OpenArray", "Record"]
# IDL scalar -> (kind, slot width, signed)
SCALAR_WIRE = {
    "Boolean": ("Boolean", 1, False), "Integer": ("Integer", 4, True),
    "Cardinal": ("Integer", 4, False), "Byte": ("Integer", 1, False),
    "Word": ("Integer", 2, False), "ShortInt": ("Integer", 1, True),
    "SmallInt": ("Integer", 2, True), "Int64": ("Integer", 8, True),
    "UInt64": ("Integer", 8, False), "NativeInt": ("Integer", 8, True),
    "NativeUInt": ("Integer", 8, False), "Single": ("Real", 4, True),
    "Double": ("Real", 8, True), "TDateTime": ("DateTime", 8, True),
    "Char": ("WideChar", 2, False), "WideChar": ("WideChar", 2, False),
    "AnsiChar": ("AnsiChar", 2, False), "string": ("WideString", 4, False),
    "WideString": ("WideString", 4, False), "AnsiString": ("AnsiString", 4, False),
    "TGUID": ("Guid", 16, False), "Variant": ("Variant", 4, False),
    "Currency": ("Currency", 8, True), "Comp": ("Comp", 8, True),
}
VARIABLE_KINDS = {"AnsiString", "WideString", "Variant", "Array", "DynamicArray", "OpenArray"}


class WireType:
    """One value kind as it crosses the wire. slot: bytes in the parameter area (a position
    for variable-size kinds; a record's fields' sum); min: fewest bytes of its dynamic-area
    form (what a reader needs before it believes a count)."""

    def __init__(self, name, kind, size=0, signed=False, length=0, element=None, fields=(),
                 interface_id=-1):
        self.name, self.kind, self.size, self.signed = name, kind, size, signed
        self.length, self.element, self.fields = length, element, list(fields)
        self.interface_id = interface_id
        if kind == "Record":
            self.slot = sum(f.slot for _, f in self.fields)
            self.min = sum(f.min for _, f in self.fields)
        elif kind in VARIABLE_KINDS:
            self.slot = 4
            self.min = {"Variant": 10, "Array": length * (element.min if element else 0)}.get(
                kind, 4)
        else:
            self.slot = self.min = size

    def key(self):
        return (self.name, self.kind)


class Slot:
    def __init__(self, offset, type_, name):
        self.offset, self.type, self.name = offset, type_, name


class MessageLayout:
    def __init__(self, header, slots):
        self.slots = slots
        self.static_size = header + sum(s.type.slot for s in slots)


class MethodLayout:
    def __init__(self, method, name, request, reply):
        self.method, self.name, self.request, self.reply = method, name, request, reply


def wire_type(model, t, open_array=False):
    """The WireType of an IDL type spelling; None when its layout is not known (a record
    without described fields, a C++-only type)."""
    arr = array_of(t)
    if arr:
        el = wire_type(model, arr[1])
        if el is None:
            return None
        kind = "Array" if arr[0] else ("OpenArray" if open_array else "DynamicArray")
        return WireType(t, kind, 4, length=arr[0] or 0, element=el)
    if model.is_interface(t):
        intf = model.interfaces.get(t)
        return WireType(t, "Interface", 8, interface_id=intf.id if intf else 0)
    if t in SCALAR_WIRE:
        kind, size, signed = SCALAR_WIRE[t]
        return WireType(t, kind, size, signed)
    td = model.types.get(t)
    if td is None:
        return None
    if td.kind in ("enum", "set"):
        return WireType(t, "Enum" if td.kind == "enum" else "Set", td.size)
    if td.kind == "native":
        # A byte view is the caller's open array in every direction.
        return wire_type(model, td.wire, open_array or td.bytes) if td.wire else None
    if td.kind == "record":
        if not td.fields:
            return None
        fields = []
        for fname, ftype, _ in td.fields:
            ft = wire_type(model, ftype)
            if ft is None:
                return None
            fields.append((fname, ft))
        return WireType(t, "Record", fields=fields)
    return None  # an opaque array type


def flatten(type_, name, offset, out):
    """Slots of one value from offset on: a record's fields inline, in declaration order."""
    if type_.kind == "Record":
        for fname, ft in type_.fields:
            offset = flatten(ft, f"{name}.{fname}", offset, out)
        return offset
    out.append(Slot(offset, type_, name))
    return offset + type_.slot


def message_layout(model, header, values):
    slots, offset = [], header
    for name, t, open_array in values:
        wt = wire_type(model, t, open_array)
        if wt is None:
            return None
        offset = flatten(wt, name, offset, slots)
    return MessageLayout(header, slots)


def method_layout(model, intf, m):
    """The request and reply layout of a method (reply None for a one-way method); None when
    a type without known layout takes part."""
    request = message_layout(model, 32, [(p.name, p.type, p.mode in ("in", "const"))
                                         for p in m.params if p.mode != "out"])
    reply = None
    if "oneway" not in m.flags:
        values = [(p.name, p.type, False) for p in m.params if p.mode in ("var", "out")]
        if m.result:
            values.append(("Result", m.result, False))
        reply = message_layout(model, 20, values)
        if reply is None:
            return None
    if request is None:
        return None
    return MethodLayout(m, f"{intf.name}.{m.key}", request, reply)


def method_layouts(model, d, intfs=None):
    """(interface, method, layout or None) of every remoted method of the description (of
    intfs, a part of its interfaces, when given)."""
    out = []
    for i in d.interfaces if intfs is None else intfs:
        if not i.remotable:
            continue
        for m in i.wire_methods():
            if m.local or "reserved" in m.flags:
                continue
            out.append((i, m, method_layout(model, i, m)))
    return out


def emit_layout_tables(model, d, intfs=None):
    """C++ tables of the description's method layouts (of intfs when given; inside an
    anonymous namespace) and the name of the layout array; ([], None) when there is none."""
    layouts = [x for x in method_layouts(model, d, intfs) if x[2] is not None]
    if not layouts:
        return [], None
    out, names = [], {}

    def node(wt):
        k = wt.key()
        if k in names:
            return names[k]
        element = node(wt.element) if wt.element else None
        fields = [(fname, node(ft)) for fname, ft in wt.fields]
        name = f"kWT{len(names)}"
        fields_name = "nullptr"
        if fields:
            fields_name = f"{name}Fields"
            out.append(f"constexpr TQZWireField {fields_name}[] = {{" +
                       ", ".join(f"{{{cpp_str(fn)}, &{fv}}}" for fn, fv in fields) + "};")
        out.append(f"constexpr TQZWireType {name}{{ttk{wt.kind}, {wt.size}, "
                   f"{'true' if wt.signed else 'false'}, {wt.slot}, {wt.min}, {wt.length}, "
                   f"{'&' + element if element else 'nullptr'}, {fields_name}, {len(fields)}, "
                   f"{wt.interface_id}, {cpp_str(wt.name)}}};")
        names[k] = name
        return name

    def slots(ml, name):
        if ml is None or not ml.slots:
            return "nullptr"
        items = [f"{{{s.offset}, &{node(s.type)}, {cpp_str(s.name)}}}" for s in ml.slots]
        out.append(f"constexpr TQZWireSlot {name}[] = {{" + ", ".join(items) + "};")
        return name

    entries = []
    for n, (i, m, ml) in enumerate(layouts):
        req = slots(ml.request, f"kReq{n}")
        rep = slots(ml.reply, f"kRep{n}")
        reply = (f"{{{ml.reply.static_size}, {rep}, {len(ml.reply.slots)}}}" if ml.reply
                 else "{0, nullptr, 0}")
        entries.append(f"    {{{m.id}, {cpp_str(ml.name)}, "
                       f"{'true' if ml.reply is None else 'false'}, "
                       f"{{{ml.request.static_size}, {req}, {len(ml.request.slots)}}}, {reply}}},")
    out.append("constexpr TQZMethodLayout kMethodLayouts[] = {")
    out += entries
    out.append("};")
    return out, "kMethodLayouts"


# ------------------------------------------------------------------------------------------
# Invokers: per remotable interface a dispatch routine over its own methods that falls back
# to its parent's, an invoker class over it and its registration (docs/remote.md, "Invokers").
SCALAR_CODECS = {"Boolean": "wire::Bool", "Char": "wire::NarrowChar",
                 "AnsiChar": "wire::NarrowChar", "WideChar": "wire::WideChar",
                 "string": "wire::WideStr", "WideString": "wire::WideStr",
                 "AnsiString": "wire::AnsiStr", "Variant": "wire::Var"}


def wire_codec(model, t):
    """The C++ codec of a value of type t (remote/invoker_codec.h); None when the invoker
    cannot carry it (records without described fields, C++-only spellings)."""
    arr = array_of(t)
    if arr:
        el = wire_codec(model, arr[1])
        if el is None:
            return None
        return f"wire::FixArray<{el}, {arr[0]}>" if arr[0] else f"wire::DynArray<{el}>"
    if model.is_interface(t):
        intf = model.interfaces.get(t)
        if intf is not None and not intf.remotable:
            return None
        return f"wire::Intf<{model.cpp_name(t)}, {intf.id if intf else 0}>"
    if t in SCALAR_CODECS:
        return SCALAR_CODECS[t]
    if t in SCALAR_WIRE:
        kind, size, signed = SCALAR_WIRE[t]
        if kind == "Integer":
            return f"wire::Int<{SCALARS[t][0]}, {size}, {'true' if signed else 'false'}>"
        return f"wire::Bits<{SCALARS[t][0]}>"
    td = model.types.get(t)
    if td is not None and td.kind == "enum":
        return f"wire::Int<{td.cpp}, {td.size}, false>"
    if td is not None and td.kind == "set":
        return f"wire::Set<{td.cpp}, {td.size}>"
    if td is not None and td.kind == "record":
        return record_codec(model, td)
    if td is not None and td.bytes:
        return "wire::Bytes"
    return None


def is_bytes(model, t):
    td = model.types.get(t)
    return td is not None and td.bytes


def record_codec(model, td):
    """The C++ codec of a record with described fields: one wire::Field per field, on the
    member of the record's C++ struct that bears the field's name; None without fields or
    when a field cannot cross."""
    if not td.fields:
        return None
    fields = []
    for fname, ftype, _ in td.fields:
        c = wire_codec(model, ftype)
        if c is None:
            return None
        fields.append(f"wire::Field<&{td.cpp}::{fname}, {c}>")
    return f"wire::Record<{td.cpp}, {', '.join(fields)}>"


def release_priority(model, intf):
    """The release priority of the interface's invokers: its own mark, else the nearest
    ancestor's (invokers of a higher priority are freed first when a session ends)."""
    for a in reversed(model.chain(intf)):
        if "release-priority" in a.flags:
            return int(a.flags["release-priority"])
    return 0


def invoker_name(intf):
    return f"T{ident(intf.name)}_Invoker"


def dispatch_name(intf):
    return f"Invoke{ident(intf.name)}Methods"


def wire_parent(model, intf):
    """The nearest remotable ancestor (GUID-less C++ bases are skipped); None for IUnknown."""
    for a in reversed(model.chain(intf)[:-1]):
        if a.remotable and a.name != "IUnknown":
            return a
    return None


def has_dispatch(model, intf):
    return intf.remotable and intf.name != "IUnknown"


def invoker_case(model, intf, m, original=None):
    """The lines of one method's case; None when a value cannot cross (the method is then
    not served, and the call answers "Unknown method identifier")."""
    call = original or m
    layout = method_layout(model, intf, call)
    if layout is None:
        return None
    ins = [p for p in call.params if p.mode != "out"]
    codecs = {}
    for p in call.params:
        c = wire_codec(model, p.type)
        if c is None:
            return None
        codecs[p.name] = c
    rc = None
    if call.result:
        rc = wire_codec(model, call.result)
        if rc is None:
            return None
    out = [f"    case {m.id}: {{  // {m.name}",
           f"      request.set_StaticDataSize({layout.request.static_size});"]
    if ins:
        out.append("      wire::TContext in{request, &session, false};")
    offset = 32
    for n, p in enumerate(call.params):
        # A byte view's bytes are held for the call.
        holder = "std::vector<uint8_t>" if is_bytes(model, p.type) else cpp_type(model, p.type,
                                                                                 'result')
        out.append(f"      {holder} a{n}{{}};")
    for n, p in enumerate(call.params):
        if p.mode == "out":
            continue
        out.append(f"      {codecs[p.name]}::Get(in, {offset}, a{n});")
        offset += wire_type(model, p.type, p.mode in ('in', 'const')).slot
    args = []
    for n, p in enumerate(call.params):
        if model.is_interface(p.type) and p.mode not in ("var", "out"):
            args.append(f"a{n}.get()")
        elif is_bytes(model, p.type):
            args.append(f"{model.types[p.type].cpp}(a{n})")
        else:
            args.append(f"a{n}")
    guard = call.flags.get("guard")
    # The guard's call: the target, then the decoded arguments.
    guard_call = f"      {guard}({', '.join(['target'] + args)});" if guard else None
    if original is not None:
        # The asynchronous twin: the call runs as a task of the shared pool; the reply is its
        # work item at once.
        caps = ", ".join(["t = Ref<" + model.cpp_name(intf.name) + ">(target)"] +
                         [f"a{n} = std::move(a{n})" for n in range(len(call.params))])
        if guard:
            out.append(guard_call)
        inner = ", ".join(args)
        outs = [n for n, p in enumerate(call.params) if p.mode in ("var", "out")]
        out.append(f"      Ref<IQZWorkItem> item = TQZThreadPool::GetGlobal()->QueueExecutable(")
        if not outs and not call.result:
            out.append(f"          [{caps}]() mutable {{ t->{call.cpp}({inner}); }});")
        else:
            # The call's answer stays with the work item: ReadResult replies with it in the
            # call's own reply layout.
            out.append(f"          [{caps}]() mutable {{")
            if call.result:
                out.append(f"            {cpp_type(model, call.result, 'result')} r = "
                           f"t->{call.cpp}({inner});")
            else:
                out.append(f"            t->{call.cpp}({inner});")
            held = [f"a{n} = std::move(a{n})" for n in outs] + (["r = std::move(r)"]
                                                                 if call.result else [])
            out.append(f"            SetWorkItemReply({layout.reply.static_size}, "
                       f"[{', '.join(held)}](wire::TContext& res) {{")
            offset = 20
            for n in outs:
                out.append(f"              {codecs[call.params[n].name]}::Put(res, {offset}, a{n});")
                offset += wire_type(model, call.params[n].type).slot
            if call.result:
                out.append(f"              {rc}::Put(res, {offset}, r);")
            out.append("            });")
            out.append("          });")
        out.append("      if (IsNotification(request)) return true;")
        out.append("      auto reply = BeginInvokerReply(session, request, 28);")
        out.append("      wire::TContext res{*reply, &session, true};")
        wi = model.interfaces["IQZWorkItem"]
        out.append(f"      wire::Intf<IQZWorkItem, {wi.id}>::Put(res, 20, item);")
        out.append("      session.SendMessage(*reply);")
        out.append("      return true;")
        out.append("    }")
        return out
    if guard:
        out.append(guard_call)
    writer = call.flags.get("reply-writer")
    if writer:
        # The method has no C++ member: the named function (declared in
        # remote/work_item_result.h) answers it, raising what refuses the call.
        out += [f"      {writer}(session, request, {', '.join(['target'] + args)});",
                "      return true;", "    }"]
        return out
    callexpr = f"target->{call.cpp}({', '.join(args)})"
    if call.result:
        out.append(f"      {cpp_type(model, call.result, 'result')} r = {callexpr};")
    else:
        out.append(f"      {callexpr};")
    out.append("      if (IsNotification(request)) return true;")
    if "oneway" in call.flags:
        # Sent as a request all the same: its caller waits for the (empty) reply.
        out += ["      session.SendMessage(*BeginInvokerReply(session, request, 20));",
                "      return true;", "    }"]
        return out
    out.append(f"      auto reply = BeginInvokerReply(session, request, {layout.reply.static_size});")
    if call.result or any(p.mode in ("var", "out") for p in call.params):
        out.append("      wire::TContext res{*reply, &session, true};")
    offset = 20
    for n, p in enumerate(call.params):
        if p.mode in ("var", "out"):
            out.append(f"      {codecs[p.name]}::Put(res, {offset}, a{n});")
            offset += wire_type(model, p.type).slot
    if call.result:
        out.append(f"      {rc}::Put(res, {offset}, r);")
    out.append("      session.SendMessage(*reply);")
    out.append("      return true;")
    out.append("    }")
    return out


def core_work_item(model):
    wi = model.interfaces.get("IQZWorkItem")
    return wi is not None and wi.origin == "core/core.idl"


def has_stand_ins(model):
    """A test description with stand-ins for interfaces of the codec's own headers: it cannot
    be compiled beside them, so it has no invokers and no proxies."""
    return any(i.origin != "core/core.idl" and i.name in ("IQZWorkItem", "IQZMessageDynamicData")
               for i in model.interfaces.values())


def invoker_dispatch(model, i):
    """The dispatch routine of one interface (its methods, then its wire parent's)."""
    c = model.cpp_name(i.name)
    out = [f"bool {dispatch_name(i)}({c}* target, TQZInvokerSession& session,",
           "    TQZMessageDynamicData& request) {"]
    cases = []
    for m in i.methods:
        if m.local or "reserved" in m.flags:
            continue
        case = invoker_case(model, i, m)
        if case:
            cases += case
        if m.twin and core_work_item(model):
            case = invoker_case(model, i, m.twin, original=m)
            if case:
                cases += case
    if cases:
        out.append("  switch (request.MethodID()) {")
        out += cases
        out.append("    default:")
        out.append("      break;")
        out.append("  }")
    else:
        out += ["  (void)target;", "  (void)session;"]
    parent = wire_parent(model, i)
    if parent is not None:
        out.append(f"  return {dispatch_name(parent)}(target, session, request);")
    else:
        out += ["  (void)request;", "  return false;"] if not cases else ["  return false;"]
    out += ["}", ""]
    return out


def invoker_class(model, i):
    c = model.cpp_name(i.name)
    n = invoker_name(i)
    out = [f"class {n} final : public TQZRemoteInvoker {{",
           f"  QZ_CLASS({n}, TQZRemoteInvoker)",
           "",
           " public:",
           f"  explicit {n}(const Ref<IUnknown>& target) noexcept",
           f"      : TQZRemoteInvoker(target, {i.id}) {{}}",
           f"  static constexpr int32_t InterfaceID() noexcept {{ return {i.id}; }}"]
    priority = release_priority(model, i)
    if priority:
        out.append(f"  int32_t ReleasePriority() const noexcept override {{ return {priority}; }}")
    out += ["  bool DispatchMethod(TQZInvokerSession& session,",
            "                      TQZMessageDynamicData& request) override {",
            "    if (!Target()) RaiseDisposedInvoker(*this);",
            f"    return {dispatch_name(i)}(static_cast<{c}*>(Target()), session, request);",
            "  }",
            "};", ""]
    return out


def invoker_unit(model, d, intfs, register):
    """One invoker file: the dispatch routines and invoker classes of intfs and the routine
    register that registers those classes."""
    stem = os.path.splitext(d.path)[0]
    guards = any(m.flags.get("guard") for i in intfs for m in i.methods)
    twins = core_work_item(model) and any(m.twin for i in intfs for m in i.methods
                                          if not m.local)
    headers = {"remote/invoker_codec.h", "remote/remote_invoker.h"}
    if guards:
        headers.add("remote/invoker_guards.h")
    if twins or any(m.flags.get("reply-writer") for i in intfs for m in i.methods):
        headers.add("remote/work_item_result.h")
    if twins:
        headers.add("core/threads/thread_pool.h")
    out = [GENERATED.format(d.path)]
    if has_stand_ins(model):
        out += ["namespace qz {", "", f"void {register}() {{}}", "",
                "}  // namespace qz", ""]
        return "\n".join(out)
    out += [f'#include "{stem}_intf.h"', f'#include "{stem}_intf_ids.h"', ""]
    out += include_lines(all_externs(model, d) | headers)
    out += ["", "// NOLINTBEGIN", "namespace qz {", ""]
    # The parents' dispatch routines of other descriptions (or of the description's other
    # files).
    declared = {i.name for i in intfs}
    for i in intfs:
        parent = wire_parent(model, i)
        if parent is not None and parent.name not in declared:
            declared.add(parent.name)
            out.append(f"bool {dispatch_name(parent)}({model.cpp_name(parent.name)}* target, "
                       "TQZInvokerSession& session, TQZMessageDynamicData& request);")
    out.append("")
    for i in intfs:
        out += invoker_dispatch(model, i)
    out.append("namespace {")
    out.append("")
    for i in intfs:
        out += invoker_class(model, i)
    out += ["}  // namespace", ""]
    out.append(f"void {register}() {{")
    for i in sorted(intfs, key=lambda x: x.id):
        out.append(f"  RegisterInvokerClassInfo(InvokerClassOf<{invoker_name(i)}>());")
    out += ["}", "", "}  // namespace qz", "// NOLINTEND", ""]
    return "\n".join(out)


def part_register(kind, lib, k):
    """Register<Name>Invokers01() ...: the registration of one file of a description's parts."""
    return f"Register{lib}{kind}{k:02d}"


def parts_unit(d, kind, names):
    """The file that registers every part of a description: Register<Name><kind>()."""
    lib = camel(d.library)
    out = [GENERATED.format(d.path), "namespace qz {", ""]
    out += [f"void {n}();" for n in names]
    out += ["", f"void Register{lib}{kind}() {{"]
    out += [f"  {n}();" for n in names]
    out += ["}", "", "}  // namespace qz", ""]
    return "\n".join(out)


def emit_invokers(model, d, groups=None):
    """{file name suffix: text}: "_invoker.cpp", and with parts "_invoker_01.cpp" ... too."""
    lib = camel(d.library)
    intfs = [i for i in d.interfaces if has_dispatch(model, i)]
    if groups is None:
        return {"_invoker.cpp": invoker_unit(model, d, intfs, f"Register{lib}Invokers")}
    files, names = {}, []
    for k, group in enumerate(groups, 1):
        names.append(part_register("Invokers", lib, k))
        files[f"_invoker_{k:02d}.cpp"] = invoker_unit(
            model, d, [i for i in group if has_dispatch(model, i)], names[-1])
    files["_invoker.cpp"] = parts_unit(d, "Invokers", names)
    return files


# ------------------------------------------------------------------------------------------
# Proxies: per remotable interface a class over the object proxy that implements every method
# of the interface and its parents by a request with the invoker's layout (the same codecs on
# both sides), and its registration (docs/remote.md, "Proxies").
def proxy_name(intf):
    return f"T{ident(intf.name)}_Proxy"


def has_proxy(model, intf):
    """Whether a proxy class can implement every C++ virtual of the interface: its chain is
    described here (no extern interface but IUnknown, no verbatim members)."""
    if not has_dispatch(model, intf) or intf.type_param is not None or "generic" in intf.flags:
        return False
    for a in model.chain(intf):
        if a.name == "IUnknown":
            continue
        if a.extern or a.verbatim or not a.remotable:
            return False
    return True


def proxy_methods(model, intf):
    """The C++ virtuals the proxy implements, most derived first when two agree."""
    seen, out = set(), []
    for a in reversed(model.chain(intf)):
        if a.name == "IUnknown":
            continue
        for m in a.methods:
            if "reply-writer" in m.flags:
                continue
            key = (m.cpp, param_types(model, m))
            if key in seen:
                continue
            seen.add(key)
            out.append((a, m))
    return out


def proxy_arg(model, p):
    """The argument a codec writes for an in-going parameter."""
    t = cpp_type(model, p.type, p.mode)
    if p.mode in ("in", "const"):
        if t == "std::string_view":
            return f"std::string({p.name})"
        if model.is_interface(p.type):
            return f"{cpp_type(model, p.type, 'result')}({p.name})"
    return p.name


def proxy_method(model, a, m):
    res = cpp_type(model, m.result, "result") if m.result else "void"
    params = ", ".join(f"{cpp_type(model, p.type, p.mode)} {p.name}" for p in m.params)
    head = f"  {res} {m.cpp}({params}) override {{"
    layout = None if m.local or m.id is None else method_layout(model, a, m)
    codecs = {}
    if layout is not None:
        for p in m.params:
            codecs[p.name] = wire_codec(model, p.type)
        rc = wire_codec(model, m.result) if m.result else None
        if any(c is None for c in codecs.values()) or (m.result and rc is None):
            layout = None
    if layout is None:
        # Values without wire form: the peer could not serve the call either.
        unused = [f"    (void){p.name};" for p in m.params]
        return [head] + unused + [f'    RaiseNotRemoted("{a.name}.{m.name}");', "  }"]
    oneway = "oneway" in m.flags
    out = [head,
           f"    TQZProxyCall call_ = BeginCall({m.id}, {layout.request.static_size}, "
           f"{'true' if oneway else 'false'});"]
    if oneway:
        out.append("    if (!call_.Request) return;")
    ins = [p for p in m.params if p.mode != "out"]
    if ins:
        out.append("    wire::TContext in_{*call_.Request, call_.Session, false};")
    offset = 32
    for p in ins:
        out.append(f"    {codecs[p.name]}::Put(in_, {offset}, {proxy_arg(model, p)});")
        offset += wire_type(model, p.type, p.mode in ("in", "const")).slot
    if oneway:
        out += ["    Send(call_);", "  }"]
        return out
    outs = [p for p in m.params if p.mode in ("var", "out")]
    if not outs and not m.result:
        out += [f"    Call(call_, {layout.reply.static_size});", "  }"]
        return out
    out.append(f"    Ref<TQZMessageDynamicData> reply_ = Call(call_, {layout.reply.static_size});")
    out.append("    wire::TContext out_{*reply_, call_.Session, false};")
    offset = 20
    for p in outs:
        out.append(f"    {codecs[p.name]}::Get(out_, {offset}, {p.name});")
        offset += wire_type(model, p.type).slot
    if m.result:
        out.append(f"    {res} result_{{}};")
        out.append(f"    {rc}::Get(out_, {offset}, result_);")
        out.append("    return result_;")
    out.append("  }")
    return out


def proxy_class(model, i):
    """The proxy class of one interface, guarded when it is for the tests only."""
    c = model.cpp_name(i.name)
    n = proxy_name(i)
    cls = [f"class {n} final : public TQZImplements<TQZObjectProxy, {c}> {{",
           f"  QZ_CLASS({n}, TQZObjectProxy)",
           "",
           " public:",
           f"  {n}(TQZProxySession* session, TQZRemoteObjectRef ref) noexcept",
           "      : TQZImplements(session, ref) {}",
           f"  static constexpr int32_t InterfaceID() noexcept {{ return {i.id}; }}",
           f"  int32_t ProxyInterfaceID() const noexcept override {{ return {i.id}; }}",
           "  IUnknown* ProxyEntry() noexcept override {",
           f"    return static_cast<IUnknown*>(static_cast<{c}*>(this));",
           "  }", ""]
    for a, m in proxy_methods(model, i):
        cls += proxy_method(model, a, m)
    cls.append("};")
    return proxy_guarded(i, cls) + [""]


def proxy_guarded(i, lines):
    """Interfaces not marked client are for the tests only: the program's library of proxies
    compiles the file without TAVRELO_ALL_PROXIES."""
    if "client" in i.flags:
        return lines
    return ["#ifdef TAVRELO_ALL_PROXIES"] + lines + ["#endif"]


def proxy_unit(model, d, intfs, register):
    """One proxy file: the proxy classes of intfs and the routine register that registers
    them."""
    stem = os.path.splitext(d.path)[0]
    out = [GENERATED.format(d.path)]
    if has_stand_ins(model) or not intfs:
        # Nothing to implement (or stand-ins of the codec's own interfaces, which cannot be
        # compiled beside them).
        out += ["namespace qz {", "", f"void {register}() {{}}", "",
                "}  // namespace qz", ""]
        return "\n".join(out)
    out += [f'#include "{stem}_intf.h"', ""]
    out += include_lines(all_externs(model, d) | {"remote/invoker_codec.h",
                                                  "remote/object_proxy.h"})
    out += ["", "// NOLINTBEGIN", "namespace qz {", "", "namespace {", ""]
    for i in intfs:
        out += proxy_class(model, i)
    out += ["}  // namespace", ""]
    out.append(f"void {register}() {{")
    for i in sorted(intfs, key=lambda x: x.id):
        out += proxy_guarded(i, [f"  RegisterProxyClassInfo(ProxyClassOf<{proxy_name(i)}>());"])
    out += ["}", "", "}  // namespace qz", "// NOLINTEND", ""]
    return "\n".join(out)


def emit_proxies(model, d, groups=None):
    """{file name suffix: text}: "_proxy.cpp", and with parts "_proxy_01.cpp" ... too."""
    lib = camel(d.library)
    intfs = [i for i in d.interfaces if has_proxy(model, i)]
    if groups is None:
        return {"_proxy.cpp": proxy_unit(model, d, intfs, f"Register{lib}Proxies")}
    files, names = {}, []
    for k, group in enumerate(groups, 1):
        names.append(part_register("Proxies", lib, k))
        files[f"_proxy_{k:02d}.cpp"] = proxy_unit(
            model, d, [i for i in group if has_proxy(model, i)], names[-1])
    files["_proxy.cpp"] = parts_unit(d, "Proxies", names)
    return files


def interface_groups(model, d):
    """The description's interfaces in d.parts runs of declaration order, of about equal
    generated size (proxy and invoker text together); None for a description in one part."""
    if d.parts == 1:
        return None
    weights = []
    for i in d.interfaces:
        w = 0
        if has_proxy(model, i):
            w += sum(len(line) + 1 for line in proxy_class(model, i))
        if has_dispatch(model, i):
            w += sum(len(line) + 1 for line in invoker_dispatch(model, i) + invoker_class(model, i))
        weights.append(w)
    return runs_of(d.interfaces, weights, d.parts)


DATA_TYPES = {"ipdtDefault", "ipdtBoolean", "ipdtByteBool", "ipdtWordBool", "ipdtLongBool",
              "ipdtShortInt", "ipdtSmallInt", "ipdtLongInt", "ipdtByte", "ipdtWord",
              "ipdtLongWord", "ipdtInteger", "ipdtCardinal", "ipdtInt64", "ipdtUInt64",
              "ipdtNativeInt", "ipdtNativeUInt", "ipdtComp", "ipdtChar", "ipdtAnsiChar",
              "ipdtWideChar", "ipdtSingle", "ipdtDouble", "ipdtExtended", "ipdtCurrency",
              "ipdtString", "ipdtShortString", "ipdtAnsiString", "ipdtWideString",
              "ipdtUnicodeString", "ipdtVariant", "ipdtOleVariant"}


def known_type(model, t):
    if array_of(t):
        return known_type(model, array_of(t)[1])
    return model.is_interface(t) or t in SCALARS or t in model.types


def native_in(model, t):
    """The C++-only type t names (itself or as an element), when it has no remote form."""
    if t is None:
        return None
    if array_of(t):
        return native_in(model, array_of(t)[1])
    td = model.types.get(t)
    return t if td is not None and td.kind == "native" and not td.wire else None


def wire_types(model, t):
    """The type as it crosses the wire: native types by their remote form."""
    if t is None:
        return []
    if array_of(t):
        return wire_types(model, array_of(t)[1])
    td = model.types.get(t)
    if td is not None and td.kind == "native" and td.wire:
        return wire_types(model, td.wire)
    return [t]


def check_model(model, d):
    crossing = []
    for i in d.interfaces:
        for m in i.methods:
            for p in m.params:
                cpp_type(model, p.type, p.mode)
                if is_bytes(model, p.type) and p.mode == "out":
                    raise IdlError(f"{m.line}: {i.name}.{m.name} takes the byte view {p.type} "
                                   "as an out parameter; the caller's bytes go as var")
            if m.result:
                cpp_type(model, m.result, "result")
            for t in [m.result] + [p.type for p in m.params]:
                arr = array_of(t) if t else None
                if (t == m.result and is_bytes(model, t)) or (arr and is_bytes(model, arr[1])):
                    raise IdlError(f"{m.line}: {i.name}.{m.name} cannot answer or hold the byte "
                                   f"view {arr[1] if arr else t}; it is a parameter only")
            if i.remotable and not m.local:
                for t in [m.result] + [p.type for p in m.params]:
                    if native_in(model, t):
                        raise IdlError(f"{m.line}: {i.name}.{m.name} uses the C++-only type "
                                       f"{native_in(model, t)}; mark the method local")
                    for w in wire_types(model, t):
                        other = model.interfaces.get(w)
                        if other is not None and not other.remotable:
                            crossing.append(f"{m.line}: {i.name}.{m.name} passes the local "
                                            f"interface {w} over the wire")
        seen = {}
        for m in i.methods:
            sig = (m.cpp, param_types(model, m))
            if sig in seen:
                raise IdlError(f"{m.line}: {i.name}.{m.name} has the parameters of the overload "
                               f"at {seen[sig]}")
            seen[sig] = m.line
            if "oneway" in m.flags and (m.result or any(p.mode in ("var", "out")
                                                          for p in m.params)):
                raise IdlError(f"{m.line}: one-way method {m.name} cannot return anything")
            if m.twin and "IQZWorkItem" not in model.interfaces:
                raise IdlError(f"{m.line}: async method {m.name} needs IQZWorkItem (import it)")
        prop_names = {p.name for a in model.chain(i) for p in a.props}
        for p in i.props:
            if not known_type(model, p.type):
                raise IdlError(f"{p.line}: unknown type {p.type}")
            if "array[" in p.type:
                raise IdlError(f"{p.line}: a fixed array cannot be a property ({p.name})")
            a = p.attrs
            if a.get("visibility", "default") not in VISIBILITIES:
                raise IdlError(f"{p.line}: unknown visibility {a['visibility']}")
            if "sealed" in a and not model.is_interface(p.type):
                raise IdlError(f"{p.line}: sealed is for interface properties only ({p.name})")
            if "varianttype" in a and p.type != "Variant":
                raise IdlError(f"{p.line}: varianttype is for Variant properties only ({p.name})")
            if "count" in a and (not p.index or a["count"] not in prop_names):
                raise IdlError(f"{p.line}: count of {p.name} must name a sibling property of an "
                               "indexed property")
            for attr in ("datatype", "indextype"):
                if attr in a and a[attr] not in DATA_TYPES:
                    raise IdlError(f"{p.line}: unknown {attr} {a[attr]}")
    for t in d.types.values():
        for fname, ftype, line in t.fields:
            if not known_type(model, ftype):
                raise IdlError(f"{line}: unknown type {ftype} of field {t.name}.{fname}")
            if native_in(model, ftype):
                raise IdlError(f"{line}: field {t.name}.{fname} has the C++-only type "
                               f"{native_in(model, ftype)}")
            for w in wire_types(model, ftype):
                other = model.interfaces.get(w)
                if other is not None and not other.remotable:
                    raise IdlError(f"{line}: field {t.name}.{fname} holds the local "
                                   f"interface {w}")
    if crossing:
        raise IdlError("\n".join(crossing) + "\n(describe each such interface remotable, or mark "
                       "the method local)")
    ids = {}
    for e in d.exceptions:
        if e.id in ids:
            raise IdlError(f"{e.line}: duplicate exception class id {e.id}")
        ids[e.id] = e


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return False
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)
    return True


def generate(idl, root, lock_path, out_dir, frozen=False, depfile=None, target=None):
    main, descs = load(idl, root)
    model = Model(main, descs)
    check_model(model, main)
    settle_lock(model, lock_path, frozen)
    stem = os.path.splitext(os.path.basename(idl))[0]
    files = {f"{stem}_intf_meta.cpp": emit_metadata(model, main)}
    # The metadata of a description is one file: a larger one asks for a second description.
    check_size(idl, f"{stem}_intf_meta.cpp", files[f"{stem}_intf_meta.cpp"], MAX_GLUE_BYTES,
               "move some of its interfaces to a description of their own")
    for emit in (emit_header, emit_ids, emit_forward):
        for suffix, text in emit(model, main).items():
            n = main.header_parts
            check_size(idl, f"{stem}{suffix}", text, MAX_HEADER_BYTES,
                       "give the description more header parts "
                       f"(header-parts {n + 1 if n > 1 else 2} or more)")
            files[f"{stem}{suffix}"] = text
    groups = interface_groups(model, main)
    lgroups = layout_groups(model, main)
    for suffix, text in sorted({"_intf_remote.cpp": emit_remote(model, main, lgroups),
                                **emit_remote_parts(model, main, lgroups),
                                **emit_invokers(model, main, groups),
                                **emit_proxies(model, main, groups)}.items()):
        word, n = (("layout-parts", main.layout_parts) if suffix.startswith("_intf_remote")
                   else ("parts", main.parts))
        check_size(idl, f"{stem}{suffix}", text, MAX_GLUE_BYTES,
                   f"give the description more parts ({word} {n + 1 if n > 1 else 2} or more)")
        files[f"{stem}{suffix}"] = text
    for name, text in files.items():
        write_if_changed(os.path.join(out_dir, name), text)
    if depfile:
        # Every description read (imports followed transitively): the build reruns the
        # generator when any of them changes.
        deps = " ".join(os.path.abspath(os.path.join(root, d.path)).replace(" ", "\\ ")
                        for d in descs)
        write_if_changed(depfile, f"{target or os.path.abspath(depfile)}: {deps}\n")
    return model


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("idl", nargs="?", help="description, relative to --root (e.g. core/core.idl)")
    ap.add_argument("--tables", help="a property metadata table list, relative to --root, in "
                    "place of a description: writes one module per table")
    ap.add_argument("--root", required=True, help="source tree root")
    ap.add_argument("--lock", help="identifier lock file (descriptions)")
    ap.add_argument("--out", required=True, help="folder for the generated files")
    ap.add_argument("--frozen", action="store_true",
                    help="fail instead of changing the lock file (CI)")
    ap.add_argument("--stamp", help="file touched after a successful run")
    ap.add_argument("--depfile", help="write the descriptions read as a make depfile")
    a = ap.parse_args(argv)
    if bool(a.idl) == bool(a.tables) or (a.idl and not a.lock):
        ap.error("give a description with --lock, or --tables")
    try:
        if a.tables:
            generate_tables(a.tables, a.root, a.out, a.depfile,
                            os.path.abspath(a.stamp) if a.stamp else None)
        else:
            generate(a.idl, a.root, a.lock, a.out, a.frozen, a.depfile,
                     os.path.abspath(a.stamp) if a.stamp else None)
    except IdlError as e:
        print(f"idlgen: error: {e}", file=sys.stderr)
        return 1
    if a.stamp:
        with open(a.stamp, "w", encoding="utf-8") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

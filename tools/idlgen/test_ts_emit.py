"""Tests of the web client's generated modules (ts_emit.py): types, identifiers, imports and
the wire layouts, which must be the ones the C++ side gets.
Run: /usr/bin/python3 -m unittest discover -s tools/idlgen"""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import idlgen  # noqa: E402
import ts_emit  # noqa: E402
from test_idlgen import BASE, LAYOUTS, ROOT, Tree  # noqa: E402


class EmittedModuleTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.t = Tree({
            "a/a.idl": LAYOUTS + """\
type TBig set size 4 max 31
type TWithRefs record
  field Item: IQZWorkItem
  field Items: array of IQZWorkItem
  field Value: Variant
  field Big: TBig
  field Count: Int64
exception EQZWireError 77
interface IQZMore : IQZFuncs {0C6A4B65-5E2B-4C57-9E0B-4C1C8D7A0103}
  method Take(const R: TWithRefs): TWithRefs
  method Skip() local
""",
            "b/b.idl": "import a/a.idl\nunit B\ntype TB record\n  field Info: TInfo\n"
                       "interface IQZB : IQZMore {0C6A4B65-5E2B-4C57-9E0B-4C1C8D7A0104}\n"
                       "  method Get(): TB\n",
        })
        cls.model, _ = cls.t.run("a/a.idl")
        cls.t.run("b/b.idl")
        cls.name, cls.text = ts_emit.emit_description("a/a.idl", cls.t.root, cls.t.lock)
        cls.b = ts_emit.emit_description("b/b.idl", cls.t.root, cls.t.lock)[1]

    @classmethod
    def tearDownClass(cls):
        cls.t.close()

    def layout(self, name):
        m = re.search(rf"^export const {name}_Layout: MethodLayout = (.*);$", self.text, re.M)
        self.assertIsNotNone(m, name)
        return m.group(1)

    def test_types_ids_and_exception_classes(self):
        self.assertEqual(self.name, "qz.a.ts")
        for line in ["export type TColor = number;", "export type TBig = number;",
                     "export interface TFuncDesc {", "  ReturnType: TColor;",
                     "  Item: IQZWorkItem | null;", "  Items: (IQZWorkItem | null)[];",
                     "  Value: VariantValue;", "  Count: bigint;",
                     "export interface IQZFuncs extends IUnknown {}",
                     "export interface IQZMore extends IQZFuncs {}",
                     "export const IQZFuncs_InterfaceID = 1611;",
                     'export const IQZFuncs_GUID = "{0C6A4B65-5E2B-4C57-9E0B-4C1C8D7A0101}";',
                     "export const IQZFuncs_GetFuncDescs_MethodID = 4242;",
                     "export const IQZFuncs_RunAsync_MethodID = 4249;",
                     "export const EQZWireError_ClassID = 77;"]:
            self.assertIn(line + "\n", self.text)
        # A record without fields has no script form; a local method no id.
        self.assertNotIn("TOpaque", self.text)
        self.assertNotIn("Skip", self.text)
        self.assertNotIn("Hidden_Layout", self.text)

    def test_names_of_imported_descriptions_are_imported(self):
        self.assertIn('import type { IQZMore, TInfo } from "./qz.a";\n', self.b)
        self.assertIn("export interface IQZB extends IQZMore {}\n", self.b)
        self.assertIn("  Info: TInfo;\n", self.b)

    def test_layouts_are_the_generators(self):
        funcs = self.layout("IQZFuncs_GetFuncDescs")
        self.assertIn("request: { staticDataSize: 33, params: [{ name: \"Categories\"", funcs)
        self.assertIn("reply: { staticDataSize: 24, ", funcs)
        info = self.layout("IQZFuncs_GetInfo")
        self.assertEqual(re.findall(r"offset: (\d+)", info), [
            "20", "24", "28", "29", "30", "31", "35", "43", "51"])
        self.assertIn('name: "Result.Name"', info)
        # One parameter per value; a record's fields take a slot each.
        passing = self.layout("IQZFuncs_Pass")
        self.assertIn("staticDataSize: 95, params: [{ name: \"Outer\"", passing)
        self.assertIn('{ offset: 91, type: t', passing)
        self.assertIn("oneWay: true", self.layout("IQZFuncs_Notify"))
        self.assertIn("reply: null", self.layout("IQZFuncs_Notify"))
        # Every slot the C++ tables get, at the same offsets.
        for _, m, ml in idlgen.method_layouts(self.model, self.model.main):
            if ml is None:
                continue
            text = self.layout(f"{ml.name.split('.')[0]}_{m.key}")
            offsets = [int(x) for x in re.findall(r"offset: (\d+)", text)]
            expected = [s.offset for s in ml.request.slots]
            expected += [s.offset for s in ml.reply.slots] if ml.reply else []
            self.assertEqual(offsets, expected, ml.name)

    def test_shared_type_nodes(self):
        # Each wire type is written once and referenced by name.
        nodes = re.findall(r'^const t\d+: WireType = \{ name: ("[^"]+"), kind: K\.(\w+)',
                           self.text, re.M)
        self.assertEqual(len(nodes), len(set(nodes)))
        self.assertIn(('"array of TFuncDesc"', "DynamicArray"), nodes)
        self.assertRegex(self.text, r'name: "IQZWorkItem", kind: K\.Interface, size: 8, signed: '
                                    r'false, slot: 8, min: 8, length: 0, interfaceId: 533 \}')

    def test_the_lock_is_read_frozen(self):
        t = Tree({"a/a.idl": BASE + "unit U\ninterface IQZNew : IUnknown "
                                    "{0C6A4B65-5E2B-4C57-9E0B-4C1C8D7A0105}\n  method M()\n"})
        try:
            before = t.lock_text()
            with self.assertRaises(idlgen.IdlError):
                ts_emit.emit_description("a/a.idl", t.root, t.lock)
            self.assertEqual(t.lock_text(), before)
        finally:
            t.close()


RPC = BASE + """\
unit U
exception EQZException 1
exception EQZCustomError 80
exception EOddKind 81 receive EOddKindRpc
interface IQZBase : IUnknown {0C6A4B65-5E2B-4C57-9E0B-4C1C8D7A0201} @9300 first-method @93000
  method get_Name(): string
  method getItem(Index: Integer): IQZBase
  method Find(const Key: string, out Found: IQZBase): Boolean
  method Ping(const Text: string) oneway
  method then(): Integer
  method Take(in: Integer)
  method Skipped(): Integer web-omit
  method Run(): Boolean async
  method Spill(): Integer local
interface IQZDerived : IQZBase {0C6A4B65-5E2B-4C57-9E0B-4C1C8D7A0202} @9301 client
  method get_Name(): string
  method Find(const Key: string, out Other: IQZDerived): Boolean
  method Notify()
"""


class RpcModuleTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.t = Tree({
            "a/a.idl": RPC,
            "b/b.idl": "import a/a.idl\nunit B\n"
                       "interface IQZOther : IQZDerived {0C6A4B65-5E2B-4C57-9E0B-4C1C8D7A0203} noquery\n"
                       "  method get_Base(): IQZBase\n",
        })
        cls.t.run("a/a.idl")
        cls.t.run("b/b.idl")
        mods = dict(ts_emit.emit_modules("a/a.idl", cls.t.root, cls.t.lock))
        cls.types, cls.rpc = mods["qz.a.ts"], mods["qz.a.rpc.ts"]
        cls.b = dict(ts_emit.emit_modules("b/b.idl", cls.t.root, cls.t.lock))["qz.b.rpc.ts"]

    @classmethod
    def tearDownClass(cls):
        cls.t.close()

    def block(self, start):
        """The lines of the class or interface that starts with start, up to its end."""
        text = self.rpc[self.rpc.index(start):]
        return text[:text.index("\n}\n") + 3]

    def test_proxies_are_promise_classes_over_their_parents(self):
        base = self.block("export class IQZBase_Proxy extends ObjectProxy {")
        for line in ["  static override readonly interfaceId: number = 9300;",
                     "  async get_Name(): Promise<string> {",
                     "    return (await this.$call(IQZBase_get_Name_Layout, {})).Result as string;",
                     "  async getItem(Index: number): Promise<IQZBase_Proxy | null> {",
                     "  async Find(Key: string): Promise<{ Found: IQZBase_Proxy | null; Result: boolean }> {",
                     "  Ping(Text: string): void {",
                     "    this.$notify(IQZBase_Ping_Layout, { Text });",
                     "  async RunAsync(): Promise<IQZWorkItem_Proxy | null> {"]:
            self.assertIn(line + "\n", base)
        # Names a script reserves are changed; the wire keeps the description's names.
        self.assertIn("  async then_(): Promise<number> {\n", base)
        self.assertIn("  async Take(in_: number): Promise<void> {\n", base)
        self.assertIn("this.$call(IQZBase_Take_Layout, { in: in_ })", base)
        derived = self.block("export class IQZDerived_Proxy extends IQZBase_Proxy {")
        # A narrowing redeclaration overrides; another signature gets its interface's name.
        self.assertIn("  override async get_Name(): Promise<string> {\n", derived)
        self.assertIn("  async IQZDerived_Find(Key: string): Promise<{ Other: IQZDerived_Proxy | null; "
                      "Result: boolean }> {\n", derived)
        self.assertIn("IQZDerived_Find_Layout", derived)
        # IUnknown is the runtime's base class.
        self.assertNotIn("IUnknown_Proxy", self.rpc)
        self.assertIn('registerRemoteInterface({ id: 9301, guid: "{0C6A4B65-5E2B-4C57-9E0B-4C1C8D7A0202}", '
                      'name: "IQZDerived", parentId: 9300 });\n', self.rpc)
        self.assertIn("registerProxyClass(IQZDerived_Proxy);\n", self.rpc)
        # An interface that refuses QueryInterface says so; the others leave the flag out.
        self.assertNotIn("allowQueryInterface", self.rpc)
        self.assertRegex(self.b, r'registerRemoteInterface\(\{ id: \d+, guid: "\{0C6A4B65-5E2B-4C57-9E0B-'
                                 r'4C1C8D7A0203\}", name: "IQZOther", parentId: 9301, '
                                 r'allowQueryInterface: false \}\);\n')

    def test_web_omit_and_local_methods_are_left_out(self):
        for text in (self.types, self.rpc):
            self.assertNotIn("Skipped", text)
            self.assertNotIn("Spill", text)
        self.assertIn("export const IQZBase_Run_MethodID", self.types)

    def test_client_interfaces_get_invokers_over_their_chain(self):
        self.assertNotIn("IQZBase_Invoker", self.rpc)
        inv = self.block("export class IQZDerived_Invoker extends RemoteInvoker {")
        ids = [int(x) for x in re.findall(r"^    \[(\d+), ", inv, re.M)]
        base_ids = [int(x) for x in re.findall(r"^export const IQZBase_\w+_MethodID = (\d+);",
                                               self.types, re.M)]
        own_ids = [int(x) for x in re.findall(r"^export const IQZDerived_\w+_MethodID = (\d+);",
                                              self.types, re.M)]
        self.assertEqual(ids, base_ids + own_ids)
        self.assertIn('name: "IQZDerived_Find", args: ["Key"], outs: ["Other"] }]', inv)
        impl = self.block("export interface IQZDerived_Impl {")
        self.assertIn("  get_Name(): string | Promise<string>;\n", impl)
        self.assertIn("  Find(Key: string): { Found: object | null; Result: boolean } | "
                      "Promise<{ Found: object | null; Result: boolean }>;\n", impl)
        self.assertIn("registerInvokerClass(IQZDerived_Invoker);\n", self.rpc)

    def test_readers_for_getters_and_item_getters(self):
        readers = self.rpc[self.rpc.index("for (const layout of ["):]
        for name in ("IQZBase_get_Name", "IQZBase_getItem", "IQZBase_then", "IQZDerived_get_Name"):
            self.assertIn(f"  {name}_Layout,\n", readers)
        for name in ("IQZBase_Find", "IQZBase_Ping", "IQZBase_Take", "IQZDerived_Notify"):
            self.assertNotIn(f"  {name}_Layout,\n", readers)

    def test_exception_classes(self):
        self.assertIn("export class EQZCustomError extends EQZException {}\n", self.rpc)
        self.assertIn("export class EOddKind extends Exception {}\n", self.rpc)
        self.assertIn("export class EOddKindRpc extends EOddKind {}\n", self.rpc)
        self.assertIn("registerExceptionClass(81, EOddKind, EOddKindRpc);\n", self.rpc)
        # The runtime's own classes are registered, not declared again.
        self.assertNotIn("export class EQZException", self.rpc)
        self.assertIn("registerExceptionClass(1, EQZException);\n", self.rpc)
        self.assertIn('import { EQZException, Exception, registerExceptionClass } from '
                      '"../rpc/exceptions";\n', self.rpc)

    def test_names_of_imported_descriptions(self):
        self.assertIn('import { IQZDerived_Proxy, type IQZBase_Proxy } from "./qz.a.rpc";\n', self.b)
        self.assertIn('import { IQZOther_get_Base_Layout } from "./qz.b";\n', self.b)
        self.assertIn("export class IQZOther_Proxy extends IQZDerived_Proxy {\n", self.b)


class RepositoryModuleTests(unittest.TestCase):
    def test_every_description_of_the_tree_is_written(self):
        idls = ts_emit.all_descriptions(ROOT)
        self.assertIn("tools/idlgen/testdata/wire.idl", idls)
        self.assertIn("core/core.idl", idls)
        self.assertEqual(ts_emit.lock_for(ROOT, "tools/idlgen/testdata/wire.idl"),
                         os.path.join(ROOT, "tools/idlgen/testdata/ids.lock"))
        self.assertEqual(ts_emit.lock_for(ROOT, "tools/idlgen/testdata/proxy.idl"),
                         os.path.join(ROOT, "tools/idlgen/testdata/proxy_ids.lock"))
        self.assertEqual(ts_emit.lock_for(ROOT, "core/core.idl"),
                         os.path.join(ROOT, "tools/idlgen/ids.lock"))
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(ts_emit.main(["--root", ROOT, "--out", out]), 0)
            self.assertEqual(sorted(os.listdir(out)),
                             sorted([f"qz.{os.path.splitext(os.path.basename(p))[0]}{kind}.ts"
                                     for p in idls for kind in ("", ".rpc")] + ["qz.all.rpc.ts"]))
            with open(os.path.join(out, "qz.all.rpc.ts"), encoding="utf-8") as f:
                everything = f.read()
            self.assertIn('import "./qz.core.rpc";\n', everything)
            self.assertIn('import "./qz.data.rpc";\n', everything)
            # Test descriptions declare stand-ins under the program's ids: not registered.
            self.assertNotIn("qz.sample.rpc", everything)


class WebOmitTests(unittest.TestCase):
    def test_the_data_source_methods_the_page_leaves_out(self):
        model, main, _ = ts_emit.load_model("data/data.idl", ROOT, ts_emit.lock_for(ROOT, "data/data.idl"))
        omitted = sorted(m.id for i in main.interfaces for m in i.methods if "web-omit" in m.flags)
        self.assertEqual(omitted, [303, 323, 324])
        source = model.interfaces["IQZDataSource"]
        kept = [m.id for m in source.methods if ts_emit.web_method(m)]
        self.assertEqual(kept, [i for i in range(298, 325) if i not in (303, 323, 324)])


if __name__ == "__main__":
    unittest.main()

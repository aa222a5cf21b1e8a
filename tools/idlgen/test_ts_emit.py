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
                             sorted(f"qz.{os.path.splitext(os.path.basename(p))[0]}{kind}.ts"
                                    for p in idls for kind in ("", ".rpc")))


if __name__ == "__main__":
    unittest.main()

"""Tests of the interface generator: parsing, identifier allocation and the lock file, the
generated C++ texts. Run: /usr/bin/python3 -m unittest discover -s tools/idlgen"""

import os
import re
import struct
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import idlgen  # noqa: E402
import ts_emit  # noqa: E402

BASE = """\
metadata
unit System
interface IUnknown {00000000-0000-0000-C000-000000000046} @0 extern core/base/object.h
  method QueryInterface() @0 reserved
  method AddRef() @1 reserved
  method Release() @2 reserved
unit QZ_ThreadPool
interface IQZWorkItem : IUnknown {F4425C31-5B6C-4EC1-BD4C-4A94FBCF6F1A} @533 first-method @1644
  method get_Started(): Boolean
  method get_Finished(): Boolean
  method get_Failed(): Boolean
  method get_WorkType(): Byte
  method WaitFor(Timeout: Cardinal): Integer local
  method WaitForAndRaise(Timeout: Cardinal): Integer local
  method RaiseException()
"""


class Tree:
    """A temporary source tree with descriptions and a lock file."""

    def __init__(self, files, lock=""):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        for path, text in files.items():
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(text))
        self.lock = os.path.join(self.root, "ids.lock")
        with open(self.lock, "w", encoding="utf-8") as f:
            f.write(lock)

    def run(self, idl, frozen=False):
        out = os.path.join(self.root, "gen", os.path.dirname(idl))
        model = idlgen.generate(idl, self.root, self.lock, out, frozen)
        stem = os.path.splitext(os.path.basename(idl))[0]
        texts = {}
        for suffix in ("_intf.h", "_intf_ids.h", "_intf_meta.cpp", "_intf_remote.cpp",
                       "_invoker.cpp", "_proxy.cpp"):
            with open(os.path.join(out, stem + suffix), encoding="utf-8") as f:
                texts[suffix] = f.read()
        return model, texts

    def lock_text(self):
        with open(self.lock, encoding="utf-8") as f:
            return f.read()

    def close(self):
        self.dir.cleanup()


def expect_description_errors(test, cases):
    """Each description text (after BASE and "unit U") fails with an error holding its message."""
    for text, message in cases.items():
        t = Tree({"a/a.idl": BASE + "unit U\n" + text})
        try:
            with test.subTest(text), test.assertRaises(idlgen.IdlError) as cm:
                t.run("a/a.idl")
            test.assertIn(message, str(cm.exception))
        finally:
            t.close()


class IdentifierTests(unittest.TestCase):
    def setUp(self):
        self.trees = []

    def tearDown(self):
        for t in self.trees:
            t.close()

    def tree(self, files, lock=""):
        t = Tree(files, lock)
        self.trees.append(t)
        return t

    def test_given_ids_kept_and_consecutive_from_first_method(self):
        t = self.tree({"a/a.idl": BASE})
        model, _ = t.run("a/a.idl")
        w = model.interfaces["IQZWorkItem"]
        self.assertEqual(w.id, 533)
        self.assertEqual([m.id for m in w.methods], list(range(1644, 1651)))
        self.assertIn("method IQZWorkItem.RaiseException 1650", t.lock_text())

    def test_new_ids_allocated_above_the_fixed_range_and_stable(self):
        idl = BASE + textwrap.dedent("""\
            interface IQZFoo : IUnknown {11111111-0000-0000-0000-000000000001}
              method get_A(): Integer
              method set_A(Value: Integer)
            interface IQZBar : IQZFoo {11111111-0000-0000-0000-000000000002}
              method Go()
            """)
        t = self.tree({"a/a.idl": idl})
        model, _ = t.run("a/a.idl")
        self.assertEqual(model.interfaces["IQZFoo"].id, idlgen.INTERFACE_FLOOR)
        self.assertEqual(model.interfaces["IQZBar"].id, idlgen.INTERFACE_FLOOR + 1)
        self.assertEqual([m.id for m in model.interfaces["IQZFoo"].methods],
                         [idlgen.METHOD_FLOOR, idlgen.METHOD_FLOOR + 1])
        first = t.lock_text()
        # A method inserted before the others later: old ids stay, the new one comes last.
        with open(os.path.join(t.root, "a/a.idl"), "w", encoding="utf-8") as f:
            f.write(idl.replace("  method get_A()", "  method Reset()\n  method get_A()"))
        model, _ = t.run("a/a.idl")
        foo = model.interfaces["IQZFoo"]
        self.assertEqual([(m.name, m.id) for m in foo.methods],
                         [("Reset", idlgen.METHOD_FLOOR + 3), ("get_A", idlgen.METHOD_FLOOR),
                          ("set_A", idlgen.METHOD_FLOOR + 1)])
        self.assertIn(f"method IQZFoo.get_A {idlgen.METHOD_FLOOR}\n", first)
        self.assertIn(f"method IQZFoo.get_A {idlgen.METHOD_FLOOR}\n", t.lock_text())

    def test_ids_entered_in_the_lock_before_the_description_are_used(self):
        lock = "interface IQZFoo 117\nmethod IQZFoo.Run 298\n"
        idl = BASE + "interface IQZFoo : IUnknown {11111111-0000-0000-0000-000000000001}\n" \
                     "  method Run()\n"
        model, texts = self.tree({"a/a.idl": idl}, lock).run("a/a.idl")
        self.assertEqual(model.interfaces["IQZFoo"].id, 117)
        self.assertIn("IQZFoo_Run_MethodID = 298;", texts["_intf_ids.h"])

    def test_failures(self):
        X = "interface IQZX : IUnknown {11111111-0000-0000-0000-000000000009}\n"
        cases = [
            ("changed id", BASE.replace("@533", "@534"), "interface IQZWorkItem 533\n",
             "identifiers never change"),
            ("duplicate method id",
             BASE + "interface IQZX : IUnknown {11111111-0000-0000-0000-000000000009}\n"
                    "  method M() @1645\n", "", "duplicate method id 1645"),
            ("duplicate interface id",
             BASE + "interface IQZX : IUnknown {11111111-0000-0000-0000-000000000009} @533\n",
             "", "duplicate interface id 533"),
            ("duplicate lock line", BASE, "method A.b 20\nmethod C.d 20\n",
             "duplicate method id 20"),
            ("reserved id", BASE + "interface IQZX : IUnknown "
             "{11111111-0000-0000-0000-000000000009} @7\n", "", "reserved"),
            ("unknown parent", BASE + "interface IQZX : IQZNope "
             "{11111111-0000-0000-0000-000000000009}\n", "", "parent IQZNope"),
            ("unknown type", BASE + "interface IQZX : IUnknown "
             "{11111111-0000-0000-0000-000000000009}\n  method M(A: TFoo)\n", "", "unknown type"),
            ("twice", BASE + "interface IQZX : IUnknown {11111111-0000-0000-0000-000000000009}\n"
             "  method Run() async\n  method RunAsync()\n", "", "declared twice"),
            ("oneway result", BASE + "interface IQZX : IUnknown "
             "{11111111-0000-0000-0000-000000000009}\n  method M(): Integer oneway\n", "",
             "one-way"),
            ("parent declared later", BASE + "interface IQZY : IQZX "
             "{11111111-0000-0000-0000-000000000008}\n" + X, "",
             "parent IQZX must be declared before IQZY"),
            ("remotable from local", BASE + "interface IQZX : IUnknown "
             "{11111111-0000-0000-0000-000000000009} local\n"
             "interface IQZY : IQZX {11111111-0000-0000-0000-000000000008}\n", "",
             "remotable IQZY derives from local IQZX"),
            ("accessor not a method", BASE + X + "  method get_A(): Integer\n"
             "  property A: Integer read get_B\n", "", "accessor get_B is not a method of IQZX"),
            ("duplicate exception id", BASE + "exception EA 5\nexception EB 5\n", "",
             "duplicate exception class id 5"),
            ("unknown property visibility", BASE + X + "  property A: Integer visibility open\n",
             "", "unknown visibility open"),
            ("unknown interface visibility", BASE + "interface IQZX : IUnknown "
             "{11111111-0000-0000-0000-000000000009} visibility open\n", "",
             "unknown visibility open"),
            ("malformed lock line", BASE, "interface IQZWorkItem\n",
             "ids.lock:1: expected 'interface NAME ID"),
            ("malformed lock number", BASE, "method A.b twelve\n", "ids.lock:1: expected"),
            ("enum size", BASE + "type TE enum size 3 max 2\n", "", "size of enum TE must be 1, 2 or 4"),
            ("set without max", BASE + "type TS set size 2\n", "", "set TS needs max"),
            ("sealed scalar", BASE + X + "  method get_A(): Integer\n  property A: Integer sealed\n",
             "", "sealed is for interface properties only"),
            ("varianttype on string", BASE + X + "  property A: string varianttype B\n", "",
             "varianttype is for Variant properties only"),
            ("count on an unindexed property", BASE + X + "  property A: Integer count B\n", "",
             "count of A must name a sibling property"),
            ("same GUID twice", BASE + X + "interface IQZY : IUnknown "
             "{11111111-0000-0000-0000-000000000009}\n", "",
             "IQZY has the GUID {11111111-0000-0000-0000-000000000009} of IQZX"),
            ("range overflow", BASE + X + "  method A()\n  method B()\n", "range IQZX 300 300\n",
             "IQZX has 2 methods but its reserved range 300-300 holds 1"),
            ("method in a foreign range", BASE + X + "  method A() @301\n", "range IQZY 300 310\n",
             "lies in the range reserved for IQZY"),
            ("overload with the same parameters", BASE + X + "  method M(A: Integer)\n"
             "  method M(B: Integer)\n", "", "has the parameters of the overload at"),
            ("native type on the wire", BASE + "type TP native cpp \"void*\"\n" + X +
             "  method M(P: TP)\n", "", "uses the C++-only type TP; mark the method local"),
            ("native type inside an array on the wire", BASE + "type TP native cpp \"void*\"\n"
             + X + "  method M(): array of TP\n", "", "uses the C++-only type TP"),
            ("native type without its C++ spelling", BASE + "type TP native\n", "",
             "native type TP needs cpp"),
            ("byref on an enum", BASE + "type TE enum size 1 max 2 byref\n", "",
             "byref and wire are for native types only"),
            ("bytes on an enum", BASE + "type TE enum size 1 max 2 bytes\n", "",
             "bytes is for native types only"),
            ("bytes with another wire form", BASE + "type TB native cpp \"std::span<uint8_t>\" "
             "bytes wire \"array of Word\"\n", "", "a bytes type crosses the wire as array of Byte"),
            ("byte view as an out parameter", BASE + "type TB native cpp \"std::span<uint8_t>\" "
             "bytes\n" + X + "  method M(out B: TB)\n", "",
             "IQZX.M takes the byte view TB as an out parameter"),
            ("byte view as a result", BASE + "type TB native cpp \"std::span<uint8_t>\" bytes\n"
             + X + "  method M(): TB\n", "", "IQZX.M cannot answer or hold the byte view TB"),
            ("byte view inside an array", BASE + "type TB native cpp \"std::span<uint8_t>\" "
             "bytes\n" + X + "  method M(const A: array of TB)\n", "",
             "IQZX.M cannot answer or hold the byte view TB"),
            ("remotable without a GUID", BASE + "interface IQZN : IUnknown "
             "{00000000-0000-0000-0000-000000000000}\n", "", "IQZN has no GUID"),
            ("shares-guid with another GUID", BASE + X + "interface IQZY : IQZX "
             "{11111111-0000-0000-0000-00000000000A} shares-guid\n", "",
             "IQZY is marked shares-guid but its GUID is not its parent's"),
            ("same GUID as the parent without the mark", BASE + X + "interface IQZY : IQZX "
             "{11111111-0000-0000-0000-000000000009}\n", "",
             "IQZY has the GUID {11111111-0000-0000-0000-000000000009} of IQZX"),
            ("type declared twice", BASE + "type TE enum size 1 max 2\ntype TE enum size 1 max 3\n",
             "", "type TE declared twice"),
            ("local interface over the wire", BASE + X + "interface IQZL : IUnknown "
             "{11111111-0000-0000-0000-00000000000C} local\n" + X.replace("IQZX", "IQZW")
             .replace("09}", "0D}") + "  method Take(L: IQZL)\n  method Give(): array of IQZL\n",
             "", "IQZW.Take passes the local interface IQZL over the wire"),
            ("local interface inside a native type's wire form", BASE + "interface IQZL : IUnknown "
             "{11111111-0000-0000-0000-00000000000C} local\n"
             "type TS native cpp \"std::span<IQZL*>\" wire \"array of IQZL\"\n" + X +
             "  method Take(S: TS)\n", "", "IQZX.Take passes the local interface IQZL"),
            ("remotable below a local parent with a GUID", BASE + "interface IQZL : IUnknown "
             "{11111111-0000-0000-0000-00000000000C} local\ninterface IQZY : IQZL "
             "{11111111-0000-0000-0000-00000000000D}\n", "", "remotable IQZY derives from local IQZL"),
            ("cpp-name not an identifier", BASE + X + "  method M() cpp-name a-b\n", "",
             "cpp-name must be a C++ identifier"),
            ("guard not an identifier", BASE + X + "  method M() guard a-b\n", "",
             "guard must name a C++ function"),
            ("local-guid without a GUID", BASE + "interface IQZN : IUnknown "
             "{00000000-0000-0000-0000-000000000000} local local-guid\n", "",
             "IQZN is marked local-guid but has no GUID"),
            ("local-guid on a shared GUID", BASE + X + "interface IQZY : IQZX "
             "{11111111-0000-0000-0000-000000000009} shares-guid local-guid\n", "",
             "IQZY shares its parent's GUID; mark local-guid on the parent"),
        ]
        for label, idl, lock, message in cases:
            with self.subTest(label):
                t = self.tree({"a/a.idl": idl}, lock)
                with self.assertRaises(idlgen.IdlError) as cm:
                    t.run("a/a.idl")
                self.assertIn(message, str(cm.exception))

    def test_async_without_work_item(self):
        idl = BASE.split("unit QZ_ThreadPool")[0] + "unit QZ_X\n" + \
            "interface IQZX : IUnknown {11111111-0000-0000-0000-000000000009}\n" \
            "  method Run() async\n"
        with self.assertRaises(idlgen.IdlError) as cm:
            self.tree({"a/a.idl": idl}).run("a/a.idl")
        self.assertIn("async method Run needs IQZWorkItem", str(cm.exception))

    def test_import_cycle(self):
        t = self.tree({"a/a.idl": "import b/b.idl\n" + BASE, "b/b.idl": "import a/a.idl\n"})
        with self.assertRaises(idlgen.IdlError) as cm:
            t.run("a/a.idl")
        self.assertIn("import cycle (a/a.idl -> b/b.idl -> a/a.idl)", str(cm.exception))

    def test_async_twin_added_later_takes_the_next_id(self):
        idl = BASE + "interface IQZX : IUnknown {11111111-0000-0000-0000-000000000009}\n" \
                     "  method Run()\n  method Stop()\n"
        t = self.tree({"a/a.idl": idl})
        model, _ = t.run("a/a.idl")
        run = model.interfaces["IQZX"].methods[0].id
        # Stop holds the id after Run: a twin added now cannot have it.
        with open(os.path.join(t.root, "a/a.idl"), "w", encoding="utf-8") as f:
            f.write(idl.replace("method Run()", "method Run() async"))
        with self.assertRaises(idlgen.IdlError) as cm:
            t.run("a/a.idl")
        self.assertIn(f"asynchronous twin IQZX.RunAsync takes the id after IQZX.Run ({run + 1}), "
                      f"but {run + 1} belongs to IQZX.Stop", str(cm.exception))
        # A method whose next id is free gets its twin right behind it.
        with open(os.path.join(t.root, "a/a.idl"), "w", encoding="utf-8") as f:
            f.write(idl.replace("method Stop()", "method Stop() async"))
        model, texts = t.run("a/a.idl")
        stop = model.interfaces["IQZX"].methods[1]
        self.assertEqual(stop.twin.id, stop.id + 1)
        self.assertIn(f"IQZX_StopAsync_MethodID = {stop.id + 1};", texts["_intf_ids.h"])

    def test_an_apart_twin_takes_a_new_id_and_keeps_every_other(self):
        idl = BASE + "interface IQZX : IUnknown {11111111-0000-0000-0000-000000000009}\n" \
                     "  method Run()\n  method Stop()\n  method Pause()\n"
        t = self.tree({"a/a.idl": idl})
        t.run("a/a.idl")
        before = t.lock_text()
        ids = {line.split()[1]: int(line.split()[2]) for line in before.split("\n")
               if line.startswith("method IQZX.")}
        # Run and Stop get their twins after Pause held the last id: each twin takes a new id
        # above every id held, in declaration order; every id held stays as it was.
        with open(os.path.join(t.root, "a/a.idl"), "w", encoding="utf-8") as f:
            f.write(idl.replace("method Run()", "method Run() async-apart")
                    .replace("method Stop()", "method Stop() async-apart"))
        model, texts = t.run("a/a.idl")
        after = t.lock_text()
        for line in before.split("\n"):
            if line.startswith("method "):
                self.assertIn(line, after)
        top = max(ids.values())
        run, stop = model.interfaces["IQZX"].methods[:2]
        self.assertEqual((run.twin.id, stop.twin.id), (top + 1, top + 2))
        self.assertIn(f"method IQZX.RunAsync {top + 1}", after)
        self.assertIn(f"IQZX_StopAsync_MethodID = {top + 2};", texts["_intf_ids.h"])
        self.assertEqual(run.twin.result, "IQZWorkItem")
        # The lock file keeps them from then on: built again, nothing changes.
        t.run("a/a.idl", frozen=True)
        self.assertEqual(t.lock_text(), after)

    def test_an_apart_twin_is_refused_where_the_system_numbers_the_methods(self):
        head = BASE + "interface IQZX : IUnknown {11111111-0000-0000-0000-000000000009}"
        cases = [
            ("a stated id", head + "\n  method Run() @4000 async-apart\n  method Stop() @4001\n",
             "", "holds an id the system fixes (4000)"),
            ("a first method id", head + " first-method @4100\n  method Run() async-apart\n",
             "", "holds an id the system fixes (4100)"),
            ("a new original", head + "\n  method Run() async-apart\n", "",
             "IQZX.Run is new: its twin takes the id after it"),
            ("both marks", head + "\n  method Run() async async-apart\n", "",
             "async and async-apart exclude each other"),
        ]
        for label, idl, lock, message in cases:
            with self.subTest(label):
                with self.assertRaises(idlgen.IdlError) as cm:
                    self.tree({"a/a.idl": idl}, lock).run("a/a.idl")
                self.assertIn(message, str(cm.exception))

    def test_overloads_take_numbered_lock_keys(self):
        idl = BASE + "unit QZ_X\ninterface IQZX : IUnknown {11111111-0000-0000-0000-000000000009}\n" \
            "  method Add(Name: string): Integer\n" \
            "  method Add(Flag: Boolean, Name: string): Integer\n" \
            "  method Add(Name: string, Count: Integer): Integer async\n"
        t = self.tree({"a/a.idl": idl}, "method IQZX.Add~2 4000\n")
        _, texts = t.run("a/a.idl")
        lock = t.lock_text()
        self.assertIn("method IQZX.Add~2 4000", lock)
        first = int(next(x for x in lock.split("\n") if x.startswith("method IQZX.Add ")).split()[2])
        third = int(next(x for x in lock.split("\n") if x.startswith("method IQZX.Add~3 ")).split()[2])
        self.assertIn(f"method IQZX.AddAsync~3 {third + 1}", lock)
        self.assertNotEqual(first, third)
        ids = texts["_intf_ids.h"]
        self.assertIn("IQZX_Add_2_MethodID = 4000;", ids)
        self.assertIn(f"IQZX_AddAsync_3_MethodID = {third + 1};", ids)
        # Stable on the next run, and frozen accepts it.
        t.run("a/a.idl", frozen=True)

    def test_interfaces_without_guid_and_sharing_the_parents(self):
        a = "import c/c.idl\nunit QZ_X\n" \
            "interface IQZX : IUnknown {11111111-0000-0000-0000-000000000009}\n" \
            "interface IQZY : IQZX {11111111-0000-0000-0000-000000000009} shares-guid\n" \
            "interface IQZN : IUnknown {00000000-0000-0000-0000-000000000000} local\n" \
            "interface IQZM : IUnknown {00000000-0000-0000-0000-000000000000} local\n"
        b = "import c/c.idl\nunit QZ_B\n" \
            "interface IQZB : IUnknown {11111111-0000-0000-0000-00000000000B}\n"
        t = self.tree({"c/c.idl": BASE, "a/a.idl": a, "b/b.idl": b})
        t.run("a/a.idl")
        t.run("a/a.idl", frozen=True)  # the lock file it wrote reads back
        self.assertRegex(t.lock_text(), r"interface IQZY \d+ \{11111111-0000-0000-0000-000000000009\} "
                                        r"a/a.idl shares-guid")
        # A description that does not import a/a.idl accepts the shared GUID in the lock file.
        t.run("b/b.idl")
        self.assertIn("shares-guid", t.lock_text())

    def test_locally_chosen_guid_is_marked_in_the_header(self):
        idl = BASE + "interface IQZL : IUnknown {11111111-0000-0000-0000-00000000000E} local-guid\n" \
                     "# Fixed by the system.\n" \
                     "interface IQZF : IUnknown {11111111-0000-0000-0000-00000000000F}\n"
        t = self.tree({"a/a.idl": idl})
        model, texts = t.run("a/a.idl")
        h = texts["_intf.h"]
        self.assertIn("// Its GUID is chosen locally: the system fixes none for it.\n"
                      "struct IQZL : IUnknown {", h)
        self.assertIn("// Fixed by the system.\nstruct IQZF : IUnknown {", h)
        # The mark is a description's statement only: the lock file records the GUID as ever.
        self.assertRegex(t.lock_text(), r"interface IQZL \d+ \{11111111-0000-0000-0000-00000000000E\}"
                                        r" a/a.idl\n")
        self.assertEqual(h.count("chosen locally"), 1)

    def test_type_declared_in_two_descriptions(self):
        t = self.tree({"c/c.idl": BASE + "type TQZSpan native cpp \"std::span<uint8_t>\"\n",
                       "a/a.idl": "import c/c.idl\n"
                                  "type TQZSpan native cpp \"std::span<const uint8_t>\"\n"})
        with self.assertRaises(idlgen.IdlError) as cm:
            t.run("a/a.idl")
        self.assertIn("type TQZSpan is already declared in c/c.idl", str(cm.exception))

    def test_interface_declared_by_two_descriptions(self):
        # a and b both import the base and not each other: only the lock file, which records
        # where each interface was declared, can tell.
        files = {"base/base.idl": BASE,
                 "a/a.idl": "import base/base.idl\nunit QZ_A\n"
                            "interface IQZX : IUnknown {11111111-0000-0000-0000-000000000009}\n",
                 "b/b.idl": "import base/base.idl\nunit QZ_B\n"
                            "interface IQZX : IUnknown {11111111-0000-0000-0000-000000000007}\n",
                 "c/c.idl": "import base/base.idl\nunit QZ_C\n"
                            "interface IQZC : IUnknown {11111111-0000-0000-0000-000000000009}\n"}
        t = self.tree(files)
        t.run("a/a.idl")
        for idl, message in (("b/b.idl", "b/b.idl:3: interface IQZX is already declared in a/a.idl"),
                             ("c/c.idl", "IQZC has the GUID {11111111-0000-0000-0000-000000000009} "
                                         "of IQZX, declared in a/a.idl")):
            with self.subTest(idl), self.assertRaises(idlgen.IdlError) as cm:
                t.run(idl)
            self.assertIn(message, str(cm.exception))

    def test_frozen_refuses_any_lock_change(self):
        t = self.tree({"a/a.idl": BASE})
        t.run("a/a.idl")
        settled = t.lock_text()
        t.run("a/a.idl", frozen=True)  # nothing new: fine
        # A newly stated id (that needs no allocation) still changes the lock file.
        with open(os.path.join(t.root, "a/a.idl"), "a", encoding="utf-8") as f:
            f.write("interface IQZX : IUnknown {11111111-0000-0000-0000-000000000009} @600\n")
        with self.assertRaises(idlgen.IdlError) as cm:
            t.run("a/a.idl", frozen=True)
        self.assertIn("would change", str(cm.exception))
        self.assertEqual(t.lock_text(), settled)

    def test_generic_instances_share_the_guid(self):
        idl = BASE + textwrap.dedent("""\
            unit QZ_Arrays
            interface IArrayLength : IUnknown {4339960D-626E-45A9-B457-6C7B6919090B} extern core/containers/arrays.h
              method get_Count(): NativeInt
              property Count: NativeInt
            interface IArray<T> : IArrayLength {998D8C33-3227-444D-9AFF-541E8182EC87} extern core/containers/arrays.h
              method get_Items(Index: NativeInt): T
              property Items[Index: NativeInt]: T count Count caption "Элементы массива"
            instance IArray<NativeInt>
            instance IArray<Double>
            unit QZ_Types
            instance IArray<Integer>
            """)
        model, texts = self.tree({"a/a.idl": idl}).run("a/a.idl")
        a, b = model.interfaces["IArray<NativeInt>"], model.interfaces["IArray<Double>"]
        self.assertEqual(a.guid, b.guid)
        # An instance belongs to the unit in effect at its line, not to the generic's.
        self.assertEqual((a.unit, model.interfaces["IArray<Integer>"].unit),
                         ("QZ_Arrays", "QZ_Types"))
        self.assertNotEqual(a.id, b.id)
        self.assertNotEqual(a.methods[0].id, b.methods[0].id)
        meta, remote = texts["_intf_meta.cpp"], texts["_intf_remote.cpp"]
        self.assertIn('{"Items", &StaticTypeInfo<typeinfo::Double>, "Count", ipdtNativeInt, '
                      'ipitIndexed, amDefault, ipdkFloat, ipdtDouble, 0, nullptr, '
                      '"Элементы массива", nullptr, 1, 0}', meta)
        self.assertIn("{&TypeInfoOf<IArray<int64_t>>, amDefault, 1, 1, kIArray_NativeIntProps},",
                      meta)
        self.assertIn('static_assert(IArray<double>::WireIID == '
                      'Guid("{998D8C33-3227-444D-9AFF-541E8182EC87}")', meta)
        self.assertIn("static_assert(std::is_same_v<IArray<double>::ParentInterface, "
                      "IArrayLength>", meta)
        self.assertIn('static_assert(IArray<double>::ModuleName == "QZ_Arrays"', meta)
        self.assertIn('static_assert(IArray<int32_t>::ModuleName == "QZ_Types"', meta)
        self.assertIn("auto info = TQZRemoteInterfaceInfo::Of<IArray<double>>();\n"
                      "    info.Generic = true;", remote)
        self.assertIn(f"IArray_Double_get_Items_MethodID = {b.methods[0].id};",
                      texts["_intf_ids.h"])

    def test_depfile_follows_imports_transitively(self):
        files = {"a/a.idl": BASE, "b/b.idl": "import a/a.idl\n",
                 "c/c.idl": "import b/b.idl\nunit QZ_C\n"}
        t = self.tree(files)
        dep = os.path.join(t.root, "c.d")
        idlgen.generate("c/c.idl", t.root, t.lock, os.path.join(t.root, "gen"), depfile=dep,
                        target="stamp")
        with open(dep, encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("stamp: "))
        for path in files:
            self.assertIn(os.path.join(t.root, path), text)

    def test_frozen_refuses_to_allocate(self):
        t = self.tree({"a/a.idl": BASE + "interface IQZX : IUnknown "
                       "{11111111-0000-0000-0000-000000000009}\n"})
        with self.assertRaises(idlgen.IdlError) as cm:
            t.run("a/a.idl", frozen=True)
        self.assertIn("IQZX has no identifier", str(cm.exception))
        self.assertNotIn("IQZX", t.lock_text())

    def test_import_and_inherited_ids(self):
        files = {
            "a/a.idl": BASE,
            "b/b.idl": """\
                import a/a.idl
                unit QZ_B
                interface IQZTask : IQZWorkItem {22222222-0000-0000-0000-000000000001} method-indexes
                  method Test() @1917 async
                  method Notify(Text: string) oneway locked-skipped
                  method UnLock() @2062 locked-allowed
                """}
        t = self.tree(files)
        t.run("a/a.idl")
        model, texts = t.run("b/b.idl")
        task = model.interfaces["IQZTask"]
        self.assertEqual(task.methods[0].twin.id, 1918)
        self.assertEqual(task.methods[0].twin.result, "IQZWorkItem")
        remote = texts["_intf_remote.cpp"]
        # 0-2, the ancestor's answered ids (its local methods left out), then its own.
        self.assertIn("info.MethodIndexes = {0, 1, 2, 1644, 1645, 1646, 1647, 1650, 1917, 1918, "
                      f"{task.methods[1].id}, 2062}};", remote)
        self.assertIn("RegisterAllowedMethodWhenLocked(2062);", remote)
        self.assertIn(f"RegisterSkippedMethodWhenLocked({task.methods[1].id});", remote)
        header = texts["_intf.h"]
        self.assertIn('#include "a/a_intf.h"', header)
        self.assertIn("struct IQZTask : IQZWorkItem {", header)
        self.assertIn("virtual void Test() = 0;", header)
        self.assertNotIn("TestAsync", header)  # the target implements only the original
        self.assertIn("virtual void Notify(std::string_view Text) = 0;", header)


class OutputTests(unittest.TestCase):
    IDL = BASE + textwrap.dedent("""\
        include "core/text/format.h"
        type TQZDataType enum size 1 max 12 unit QZ_Types
        type TQZFlags set size 2 max 9 cpp TQZFlagSet unit QZ_Types
        unit QZ_ColumnInfoLinksIntf
        interface IQZColumnInfoLink : IUnknown {33333333-0000-0000-0000-000000000001}
          method get_Assigned(): Boolean
          method get_Name(): string
          method get_Column(): IUnknown
          property Assigned: Boolean caption "Назначено"
          property Column: IUnknown child "AsVariant|Value"
          property Name: string visibility public
        interface IQZColumnInfoLinkDef : IQZColumnInfoLink {33333333-0000-0000-0000-000000000002}
          method set_Name(const Value: string)
          method set_Column(Value: IUnknown)
          property Name: string
          property Column: IUnknown
        interface IQZItems : IUnknown {33333333-0000-0000-0000-000000000003} visibility public
          method get_Count(): NativeInt
          method getItem(Index: NativeInt): IQZColumnInfoLink
          method get_Kind(): TQZDataType
          method set_Flags(Value: TQZFlags)
          method get_Value(): Variant
          method Find(Name: string, out Item: IQZColumnInfoLink, var Pos: Integer, Exact: Boolean = True): Boolean
          property Items[Index: NativeInt]: IQZColumnInfoLink read getItem count Count
          property Count: NativeInt
          property Kind: TQZDataType
          property Flags: TQZFlags write set_Flags
          property Value: Variant varianttype Kind
          property Codes: array of Integer read none
          property Sep: WideChar read none
        interface IQZLocalOnly : IUnknown {33333333-0000-0000-0000-000000000004} local nometadata
          method Touch()
        exception EQZException 1
        exception EAbort 19 receive EQZException
        """)

    @classmethod
    def setUpClass(cls):
        cls.t = Tree({"c/c.idl": cls.IDL})
        cls.model, cls.texts = cls.t.run("c/c.idl")

    @classmethod
    def tearDownClass(cls):
        cls.t.close()

    def test_accessor_numbers_follow_the_method_order(self):
        meta = self.texts["_intf_meta.cpp"]
        # Own getters 1..3; the derived interface's setters are its own 1 and 2 and its
        # getters are inherited: absolute positions 4 and 5 -> -5 and -6.
        self.assertIn('{"Assigned", &StaticTypeInfo<typeinfo::Boolean>, nullptr, ipdtDefault, '
                      'ipitUnIndexed, amDefault, ipdkBoolean, ipdtBoolean, 0, nullptr, '
                      '"Назначено", nullptr, 1, 0}', meta)
        self.assertIn('{"Name", &StaticTypeInfo<typeinfo::String>, nullptr, ipdtDefault, '
                      'ipitUnIndexed, amDefault, ipdkString, ipdtString, 0, nullptr, nullptr, '
                      'nullptr, -5, 1}', meta)
        self.assertIn('{"Column", &TypeInfoOf<IUnknown>, nullptr, ipdtDefault, ipitUnIndexed, '
                      'amDefault, ipdkInterface, ipdtDefault, 0, nullptr, nullptr, nullptr, -6, 2}',
                      meta)
        self.assertIn('"AsVariant|Value", 3, 0}', meta)
        self.assertIn('ipitUnIndexed, amPublic, ipdkString', meta)

    def test_kinds_indexes_and_interface_entries(self):
        meta = self.texts["_intf_meta.cpp"]
        self.assertIn('{"Items", &TypeInfoOf<IQZColumnInfoLink>, "Count", ipdtNativeInt, '
                      'ipitIndexed, amDefault, ipdkInterface, ipdtDefault, 0, nullptr, nullptr, '
                      'nullptr, 2, 0}', meta)
        self.assertIn('{"Kind", &StaticTypeInfo<typeinfo::TQZDataType>, nullptr, ipdtDefault, '
                      'ipitUnIndexed, amDefault, ipdkEnum, ipdtByte', meta)
        self.assertIn('ipdkSet, ipdtWord, 0, nullptr, nullptr, nullptr, 0, 4}', meta)
        self.assertIn('ipdkVariant, ipdtVariant, 0, "Kind"', meta)
        self.assertIn("{&TypeInfoOf<IQZColumnInfoLinkDef>, amDefault, 2, 2, "
                      "kIQZColumnInfoLinkDefProps},", meta)
        self.assertIn("{&TypeInfoOf<IQZItems>, amPublic, 6, 7, kIQZItemsProps},", meta)
        self.assertNotIn("IQZLocalOnly", meta)
        self.assertIn("gRegistrator.Init(kTable, 5, false);", meta)
        finalize = meta[meta.index("void FinalizeCPropMetadata() {"):]
        self.assertTrue(finalize.split("}", 1)[0].endswith("  gRegistrator.Done();\n"))
        # IUnknown, declared first, closes the table.
        table = meta[meta.index("kTable[] = {"):]
        self.assertIn("{&TypeInfoOf<IUnknown>, amDefault, 3, 0, nullptr},\n};", table)
        self.assertLess(table.index("IQZWorkItem"), table.index("IUnknown"))

    def test_accessor_tables(self):
        meta = self.texts["_intf_meta.cpp"]
        self.assertIn('#include "core/registry/prop_accessors.h"', meta)
        # Own accessor methods only, by their own numbers; a setter declared by the derived
        # interface lands in its table, the inherited getters stay in the parent's.
        self.assertIn("constexpr TQZPropAccessor kIQZColumnInfoLinkAccessors[] = {\n"
                      "    PropGetter<&IQZColumnInfoLink::get_Assigned>(1),\n"
                      "    PropGetter<&IQZColumnInfoLink::get_Name>(2),\n"
                      "    PropGetter<&IQZColumnInfoLink::get_Column>(3),\n};", meta)
        self.assertIn("constexpr TQZPropAccessor kIQZColumnInfoLinkDefAccessors[] = {\n"
                      "    PropSetter<&IQZColumnInfoLinkDef::set_Name>(1),\n"
                      "    PropSetter<&IQZColumnInfoLinkDef::set_Column>(2),\n};", meta)
        # Named read methods, enumerations and sets; no entry for the dynamic array, for
        # methods that are no accessors (Find) or for a local interface without metadata.
        self.assertIn("constexpr TQZPropAccessor kIQZItemsAccessors[] = {\n"
                      "    PropGetter<&IQZItems::get_Count>(1),\n"
                      "    PropGetter<&IQZItems::getItem>(2),\n"
                      "    PropGetter<&IQZItems::get_Kind>(3),\n"
                      "    PropSetter<&IQZItems::set_Flags>(4),\n"
                      "    PropGetter<&IQZItems::get_Value>(5),\n};", meta)
        self.assertNotIn("kIQZWorkItemAccessors", meta)
        # Registered with the table, withdrawn in reverse order before it.
        register = meta[meta.index("void RegisterCPropMetadata() {"):]
        self.assertIn("  RegisterPropAccessors(TypeInfoOf<IQZItems>(), kIQZItemsAccessors);\n}",
                      register)
        finalize = meta[meta.index("void FinalizeCPropMetadata() {"):]
        self.assertLess(finalize.index("UnregisterPropAccessors(TypeInfoOf<IQZItems>());"),
                        finalize.index("UnregisterPropAccessors(TypeInfoOf<IQZColumnInfoLink>());"))
        self.assertLess(finalize.index("UnregisterPropAccessors"),
                        finalize.index("gRegistrator.Done();"))

    def test_dynamic_arrays_and_characters(self):
        meta = self.texts["_intf_meta.cpp"]
        self.assertIn('{"Codes", &DynArrayTypeInfo<&StaticTypeInfo<typeinfo::Integer>>, nullptr, '
                      'ipdtDefault, ipitUnIndexed, amDefault, ipdkNone, ipdtDefault', meta)
        self.assertIn('{"Sep", &StaticTypeInfo<typeinfo::WideChar>, nullptr, ipdtDefault, '
                      'ipitUnIndexed, amDefault, ipdkChar, ipdtChar', meta)

    def test_declarations(self):
        h = self.texts["_intf.h"]
        self.assertIn('QZ_INTERFACE(IQZItems, IUnknown, "{33333333-0000-0000-0000-000000000003}", '
                      '"QZ_ColumnInfoLinksIntf")', h)
        self.assertIn("virtual Ref<IQZColumnInfoLink> getItem(int64_t Index) = 0;", h)
        self.assertIn("virtual bool Find(std::string_view Name, Ref<IQZColumnInfoLink>& Item, "
                      "int32_t& Pos, bool Exact = true) = 0;", h)
        self.assertIn("virtual void set_Column(IUnknown* Value) = 0;", h)
        self.assertIn("virtual void set_Flags(TQZFlagSet Value) = 0;", h)
        self.assertIn("virtual std::string get_Name() = 0;", h)
        self.assertIn('inline constexpr TQZTypeInfo TQZDataType{"TQZDataType", "QZ_Types", '
                      "TQZTypeKind::Enumeration, {}, nullptr, 12};", h)
        self.assertIn('#include "core/text/format.h"', h)
        self.assertIn("void RegisterCPropMetadata();", h)
        self.assertLess(h.index("struct IQZColumnInfoLink :"),
                        h.index("struct IQZColumnInfoLinkDef :"))

    def test_cpp_only_members(self):
        idl = BASE + textwrap.dedent("""\
            type TQZObjectPtr native cpp "TQZObject*" header core/base/object.h
            type TQZBuildProc native cpp "TQZBuildProc" byref header core/build_proc.h
            unit QZ_X
            # Elements of a tree.
            interface IQZElements : IUnknown {44444444-0000-0000-0000-000000000001}
              method get_Parent(): IQZElements
              method Add(Name: string): IQZElements
            interface IQZElement : IUnknown {44444444-0000-0000-0000-000000000002}
              method get_Children(): IQZElements
              method get_Parent(): IQZElement
              method Find(Name: string): IQZElement
            # The reader's view: the same names with reader results.
            interface IQZReaderElement : IQZElement {44444444-0000-0000-0000-000000000003}
              # The children, as readers.
              method get_Elements(): IQZReaderElement cpp-name GetReaderElements
              method get_Parent(): IQZReaderElement cpp-name GetReaderParent
              method Find(Name: string, Deep: Boolean = False): IQZReaderElement cpp-name FindReader
              method Visit(Proc: TQZBuildProc) local
              method Visit(Owner: TQZObjectPtr, var Target: TQZObjectPtr) local
              cpp "void Visit(std::nullptr_t) = delete;"
            interface IQZReaderElementEx : IQZReaderElement {44444444-0000-0000-0000-000000000004}
              method Visit(Name: string) local
            """)
        t = Tree({"a/a.idl": idl})
        self.addCleanup(t.close)
        _, texts = t.run("a/a.idl")
        h = texts["_intf.h"]
        # The virtual under its C++ name, the description's name as an inline call of it.
        self.assertIn("virtual Ref<IQZReaderElement> GetReaderElements() = 0;", h)
        self.assertIn("Ref<IQZReaderElement> get_Elements() { return GetReaderElements(); }", h)
        self.assertIn("Ref<IQZReaderElement> Find(std::string_view Name, bool Deep = false) "
                      "{ return FindReader(Name, Deep); }", h)
        # An inline get_Parent() would override the inherited virtual with another result.
        self.assertIn("virtual Ref<IQZReaderElement> GetReaderParent() = 0;", h)
        self.assertNotIn("get_Parent() { return GetReaderParent(); }", h)
        # Native types: by value or by const reference, references for var.
        self.assertIn("virtual void Visit(const TQZBuildProc& Proc) = 0;", h)
        self.assertIn("virtual void Visit(TQZObject* Owner, TQZObject*& Target) = 0;", h)
        self.assertIn('#include "core/build_proc.h"', h)
        self.assertIn("  void Visit(std::nullptr_t) = delete;", h)
        # Names that hide inherited overloads are brought back.
        derived = h[h.index("struct IQZReaderElement :"):]
        derived = derived[:derived.index("};")]
        self.assertIn("using IQZElement::Find;", derived)
        self.assertNotIn("using IQZElement::get_Parent;", derived)
        ex = h[h.index("struct IQZReaderElementEx :"):]
        self.assertIn("using IQZReaderElement::Visit;", ex[:ex.index("};")])
        # Comments above a statement become the declaration's comments.
        self.assertIn("// The reader's view: the same names with reader results.\n"
                      "struct IQZReaderElement :", h)
        self.assertIn("  // The children, as readers.\n  virtual Ref<IQZReaderElement> "
                      "GetReaderElements() = 0;", h)

    def test_wire_forms_of_native_types(self):
        idl = BASE + textwrap.dedent("""\
            type TQZBytes native cpp "std::span<uint8_t>" wire "array of Byte"
            type TQZUnits native cpp "std::span<IUnknown* const>" wire "array of IUnknown"
            unit QZ_X
            # A C++ base without a GUID: its method is not remoted.
            interface IQZRun : IUnknown {00000000-0000-0000-0000-000000000000} local
              method Run()
            interface IQZStreamLike : IQZRun {55555555-0000-0000-0000-000000000001}
              method Read(Buffer: TQZBytes, Count: Integer = -1): Integer
              method Attach(Units: TQZUnits)
            """)
        t = Tree({"a/a.idl": idl})
        self.addCleanup(t.close)
        model, texts = t.run("a/a.idl")
        h = texts["_intf.h"]
        self.assertIn("virtual int32_t Read(std::span<uint8_t> Buffer, int32_t Count = -1) = 0;", h)
        self.assertIn("virtual void Attach(std::span<IUnknown* const> Units) = 0;", h)
        self.assertIn("struct IQZStreamLike : IQZRun {", h)
        stream = model.interfaces["IQZStreamLike"]
        self.assertIsNotNone(stream.id)
        self.assertTrue(all(m.id is not None for m in stream.methods))
        self.assertIn("IQZStreamLike_Read_MethodID", texts["_intf_ids.h"])
        self.assertNotIn("IQZRun_Run_MethodID", texts["_intf_ids.h"])
        # The registry knows the nearest remotable ancestor as the parent.
        r = texts["_intf_remote.cpp"]
        self.assertIn("auto info = TQZRemoteInterfaceInfo::Of<IQZStreamLike>();\n"
                      "    info.BaseType = &TypeInfoOf<IUnknown>;", r)

    def test_remote_registrations(self):
        r = self.texts["_intf_remote.cpp"]
        self.assertIn("void RegisterCRemoteInterfaces() {", r)
        self.assertNotIn("IQZLocalOnly", r)
        self.assertIn("RegisterExceptionClass(detail::MakeExceptClass<EAbort>(), 19, "
                      "detail::MakeExceptClass<EQZException>());", r)
        # Ascending id order.
        ids = [int(line.split(", ")[-1].rstrip(");")) for line in r.split("\n")
               if "RegisterRemoteInterface(info" in line]
        self.assertEqual(ids, sorted(ids))
        self.assertNotIn("MethodIndexes", r)  # only where the description asks for it

    def test_unchanged_outputs_are_not_rewritten(self):
        path = os.path.join(self.t.root, "gen", "c", "c_intf.h")
        os.utime(path, (1, 1))
        self.t.run("c/c.idl")
        self.assertEqual(os.stat(path).st_mtime, 1)


def is_test(rel):
    """Tests and test helpers declare their own interfaces by hand."""
    return "/testing/" in f"/{rel}" or "/testdata/" in f"/{rel}" or rel.endswith("_test.cpp")


ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def repository_files(suffixes, root=ROOT, testdata=True):
    """Paths relative to root of the repository's files with the suffixes (no build trees)."""
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(("build", ".git"))
                         and d != "node_modules" and (testdata or d != "testdata"))
        for name in sorted(names):
            if name.endswith(suffixes):
                yield os.path.relpath(os.path.join(folder, name), root)


def description_lines():
    """(description path, line) of every committed description outside test data."""
    for rel in repository_files(".idl", testdata=False):
        with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
            for line in f:
                yield rel, line


def source_lines(root=ROOT):
    """(relative path, line number, line) of every C++ source of the repository."""
    for rel in repository_files((".h", ".cpp", ".cc"), root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for no, line in enumerate(f, 1):
                yield rel, no, line


LAYOUTS = BASE + """\
unit QZ_Wire
type TColor enum size 1 max 3
type TCats set size 1 max 7
type TFuncDesc record
  field Category: Byte
  field Name: AnsiString
  field Caption: AnsiString
  field Description: AnsiString
  field Params: AnsiString
  field Syntax: AnsiString
  field ReturnType: TColor
type TInfo record
  field Name: string
  field Caption: string
  field Visible: Boolean
  field ReadOnly: Boolean
  field Kind: TColor
  field Size: Integer
  field Created: TDateTime
  field Modified: TDateTime
  field Accessed: TDateTime
type TOuter record
  field Id: TGUID
  field Info: TInfo
  field Point: array[2] of Double
type TOpaque record
interface IQZFuncs : IUnknown {0C6A4B65-5E2B-4C57-9E0B-4C1C8D7A0101} @1611 first-method @4242
  method GetFuncDescs(Categories: TCats): array of TFuncDesc
  method GetInfo(): TInfo
  method Pass(const Outer: TOuter, var Count: Integer, out Name: string)
  method Point(Kind: TColor, Target: IQZWorkItem)
  method Nothing()
  method Notify(const Text: string) oneway
  method Run(Depth: Integer): Boolean async
  method Hidden(const Value: TOpaque): Boolean
"""


class ProxyTests(unittest.TestCase):
    # Only IUnknown as stand-in: invokers and proxies are both generated.
    IDL = textwrap.dedent("""\
        unit System
        interface IUnknown {00000000-0000-0000-C000-000000000046} @0 extern core/base/object.h
          method QueryInterface() @0 reserved
          method AddRef() @1 reserved
          method Release() @2 reserved
        unit QZ_P
        type TQZObjectPtr native cpp "TQZObject*" header core/base/object.h
        type TQZOpaque record header p/opaque.h
        type TQZSpan record header p/opaque.h
          field Name: string
          field Count: Int64
        interface IQZNode : IUnknown {55555555-0000-0000-0000-000000000001}
          method Find(Name: string, out Item: IQZNode, var Pos: Integer, Exact: Boolean): Boolean
          method Notify(const Text: string) oneway
          method Measure(const Value: TQZOpaque): Boolean
          method Spans(const Value: TQZSpan): array of TQZSpan
          method Visit(Owner: TQZObjectPtr) local
        interface IQZLeaf : IQZNode {55555555-0000-0000-0000-000000000002} client
          method get_Size(): Int64
        interface IQZShaped : IUnknown {55555555-0000-0000-0000-000000000003}
          method Draw()
          cpp "void Draw(std::nullptr_t) = delete;"
        interface IQZInProcess : IUnknown {55555555-0000-0000-0000-000000000004} local
          method Touch()
        """)

    @classmethod
    def setUpClass(cls):
        cls.t = Tree({"p/p.idl": cls.IDL})
        cls.model, cls.texts = cls.t.run("p/p.idl")
        cls.proxy, cls.invoker = cls.texts["_proxy.cpp"], cls.texts["_invoker.cpp"]

    @classmethod
    def tearDownClass(cls):
        cls.t.close()

    def method(self, cls, head):
        body = self.proxy[self.proxy.index(f"class {cls} "):]
        body = body[body.index(head):]
        return body[:body.index("\n  }\n")]

    def test_request_and_reply_agree_with_the_invoker(self):
        find = self.model.interfaces["IQZNode"].methods[0]
        body = self.method("TIQZNode_Proxy", "bool Find(")
        # Name 32, Pos 36, Exact 40 (41 bytes); Item 20, Pos 28, the result 32 (33 bytes).
        self.assertIn(f"BeginCall({find.id}, 41, false);", body)
        self.assertIn("wire::WideStr::Put(in_, 32, std::string(Name));", body)
        self.assertIn("wire::Int<int32_t, 4, true>::Put(in_, 36, Pos);", body)
        self.assertIn("wire::Bool::Put(in_, 40, Exact);", body)
        self.assertIn("Call(call_, 33);", body)
        self.assertIn(f"wire::Intf<IQZNode, {self.model.interfaces['IQZNode'].id}>::Get(out_, 20, "
                      "Item);", body)
        self.assertIn("wire::Int<int32_t, 4, true>::Get(out_, 28, Pos);", body)
        self.assertIn("wire::Bool::Get(out_, 32, result_);", body)
        case = self.invoker[self.invoker.index(f"case {find.id}:"):]
        self.assertIn("request.set_StaticDataSize(41);", case)
        self.assertIn("BeginInvokerReply(session, request, 33);", case)

    def test_one_way_local_and_wireless_methods(self):
        notify = self.method("TIQZNode_Proxy", "void Notify(")
        self.assertIn(", 36, true);\n    if (!call_.Request) return;", notify)
        self.assertIn("Send(call_);", notify)
        self.assertNotIn("Call(call_", notify)
        # The invoker answers a one-way method sent as a request with an empty reply after
        # the call (its caller waits for one); a notification stays unanswered.
        notify_id = self.model.interfaces["IQZNode"].methods[1].id
        case = self.invoker[self.invoker.index(f"case {notify_id}:"):]
        case = case[:case.index("\n    }\n")]
        self.assertIn("target->Notify(a0);\n      if (IsNotification(request)) return true;\n"
                      "      session.SendMessage(*BeginInvokerReply(session, request, 20));\n"
                      "      return true;", case)
        # A record without described fields has no wire layout: the invoker does not serve it.
        measure = self.method("TIQZNode_Proxy", "bool Measure(")
        self.assertIn('RaiseNotRemoted("IQZNode.Measure");', measure)
        visit = self.method("TIQZNode_Proxy", "void Visit(TQZObject* Owner)")
        self.assertIn("(void)Owner;", visit)
        self.assertIn('RaiseNotRemoted("IQZNode.Visit");', visit)

    def test_records_with_fields_cross_by_their_members(self):
        codec = ("wire::Record<TQZSpan, wire::Field<&TQZSpan::Name, wire::WideStr>, "
                 "wire::Field<&TQZSpan::Count, wire::Int<int64_t, 8, true>>>")
        spans = self.method("TIQZNode_Proxy", "std::vector<TQZSpan> Spans(")
        # The record's fields take slots 32 and 36 of the request (44 bytes).
        self.assertIn(f"{codec}::Put(in_, 32, Value);", spans)
        self.assertIn(f"wire::DynArray<{codec}>::Get(out_, 20, result_);", spans)
        spans_id = self.model.interfaces["IQZNode"].methods[3].id
        case = self.invoker[self.invoker.index(f"case {spans_id}:"):]
        self.assertIn("request.set_StaticDataSize(44);", case)
        self.assertIn(f"{codec}::Get(in, 32, a0);", case)

    def test_classes_and_registration(self):
        # A derived proxy implements the inherited methods too.
        leaf = self.proxy[self.proxy.index("class TIQZLeaf_Proxy "):]
        leaf = leaf[:leaf.index("\n};")]
        self.assertIn("int64_t get_Size() override", leaf)
        self.assertIn("bool Find(std::string_view Name", leaf)
        # Verbatim C++ members and local interfaces cannot be implemented by a proxy.
        self.assertNotIn("TIQZShaped_Proxy", self.proxy)
        self.assertNotIn("TIQZInProcess_Proxy", self.proxy)
        reg = self.proxy[self.proxy.index("void RegisterPProxies() {"):]
        self.assertLess(reg.index("TIQZNode_Proxy"), reg.index("TIQZLeaf_Proxy"))
        # Only the proxies of client interfaces reach the program's library.
        self.assertIn("#ifdef TAVRELO_ALL_PROXIES\n  RegisterProxyClassInfo("
                      "ProxyClassOf<TIQZNode_Proxy>());\n#endif", reg)
        self.assertIn("}\n  RegisterProxyClassInfo(ProxyClassOf<TIQZLeaf_Proxy>());\n}",
                      reg.replace("#endif", "}"))
        self.assertIn("#ifdef TAVRELO_ALL_PROXIES\nclass TIQZNode_Proxy ", self.proxy)
        self.assertIn("\n\nclass TIQZLeaf_Proxy ", self.proxy)

    def test_twins_keep_their_answer_with_the_work_item(self):
        core = textwrap.dedent("""\
            unit System
            interface IUnknown {00000000-0000-0000-C000-000000000046} @0 extern core/base/object.h
              method QueryInterface() @0 reserved
              method AddRef() @1 reserved
              method Release() @2 reserved
            unit QZ_SyncObjs
            interface IQZWorkItem : IUnknown {F4425C31-5B6C-4EC1-BD4C-4A94FBCF6F1A}
              method get_Finished(): Boolean
              method ReadResult() reply-writer WriteWorkItemResult
            """)
        job = textwrap.dedent("""\
            import core/core.idl
            unit QZ_J
            interface IQZJob : IUnknown {55555555-0000-0000-0000-000000000007}
              method Preview(Count: Integer, out Data: array of string): Integer async
              method Reset() async
            """)
        t = Tree({"core/core.idl": core, "j/j.idl": job})
        self.addCleanup(t.close)
        _, core_texts = t.run("core/core.idl")
        model, texts = t.run("j/j.idl")
        preview, reset = model.interfaces["IQZJob"].methods
        # The twin takes the inputs only; its reply is the work item alone.
        self.assertEqual([p.name for p in preview.twin.params], ["Count"])
        twin_layout = idlgen.method_layout(model, model.interfaces["IQZJob"], preview.twin)
        self.assertEqual((twin_layout.reply.static_size, [x.name for x in twin_layout.reply.slots]),
                         (28, ["Result"]))
        invoker = texts["_invoker.cpp"]

        def case(m):
            body = invoker[invoker.index(f"case {m.id}:"):]
            return body[:body.index("\n    }\n")]
        # The task keeps the call's answer in the call's own reply layout: Data at 20, the
        # result at 24, 28 bytes.
        twin = case(preview.twin)
        self.assertIn("int32_t r = t->Preview(a0, a1);", twin)
        self.assertIn("SetWorkItemReply(28, [a1 = std::move(a1), r = std::move(r)]"
                      "(wire::TContext& res) {", twin)
        self.assertIn("::Put(res, 20, a1);", twin)
        self.assertIn("::Put(res, 24, r);", twin)
        self.assertNotIn("SetWorkItemReply", case(reset.twin))
        self.assertIn('#include "remote/work_item_result.h"', invoker)
        # ReadResult has no C++ member: its writer answers it.
        read = model.interfaces["IQZWorkItem"].methods[1]
        core_invoker = core_texts["_invoker.cpp"]
        body = core_invoker[core_invoker.index(f"case {read.id}:"):]
        self.assertIn("WriteWorkItemResult(session, request, target);", body[:body.index("\n    }\n")])
        self.assertNotIn("ReadResult", core_texts["_intf.h"].split("struct IQZWorkItem")[1])

    def test_guards_run_before_the_target_with_the_decoded_arguments(self):
        t = Tree({"g/g.idl": self.IDL + textwrap.dedent("""\
            interface IQZGuarded : IUnknown {55555555-0000-0000-0000-000000000005}
              method Clear() guard GuardClear
              method Take(Item: IQZNode, Index: Integer) guard GuardTake
              method Plain()
            """)})
        self.addCleanup(t.close)
        model, texts = t.run("g/g.idl")
        invoker = texts["_invoker.cpp"]

        def case(name):
            m = next(x for x in model.interfaces["IQZGuarded"].methods if x.name == name)
            body = invoker[invoker.index(f"case {m.id}:"):]
            return body[:body.index("\n    }\n")]
        self.assertIn("      GuardClear(target);\n      target->Clear();", case("Clear"))
        self.assertIn("      GuardTake(target, a0.get(), a1);\n      target->Take(a0.get(), a1);",
                      case("Take"))
        self.assertNotIn("Guard", case("Plain"))
        self.assertIn('#include "remote/invoker_guards.h"', invoker)
        # A description without guards does not include their header.
        self.assertNotIn("invoker_guards.h", self.invoker)

    def test_release_priority_goes_to_the_invokers_and_their_descendants(self):
        t = Tree({"r/r.idl": self.IDL + textwrap.dedent("""\
            interface IQZCookieLike : IUnknown {55555555-0000-0000-0000-000000000006} release-priority 1
            interface IQZCookieLikeEx : IQZCookieLike {55555555-0000-0000-0000-000000000007}
            """)})
        self.addCleanup(t.close)
        _, texts = t.run("r/r.idl")
        invoker = texts["_invoker.cpp"]

        def cls(name):
            body = invoker[invoker.index(f"class {name} final"):]
            return body[:body.index("\n};\n")]
        override = "int32_t ReleasePriority() const noexcept override { return 1; }"
        self.assertIn(override, cls("TIQZCookieLike_Invoker"))
        self.assertIn(override, cls("TIQZCookieLikeEx_Invoker"))
        self.assertNotIn("ReleasePriority", cls("TIQZNode_Invoker"))

    def test_stand_ins_of_core_interfaces_give_an_empty_file(self):
        t = Tree({"c/c.idl": BASE})
        self.addCleanup(t.close)
        _, texts = t.run("c/c.idl")
        self.assertIn("void RegisterCProxies() {}", texts["_proxy.cpp"])


class PartsTests(unittest.TestCase):
    """A description with "parts N" writes its proxies and invokers in N files: the same
    classes and dispatch routines as in one file, each in exactly one part, every part
    registered, and the same texts on every run."""
    ONE = ProxyTests.IDL + textwrap.dedent("""\
        interface IQZBranch : IQZLeaf {55555555-0000-0000-0000-000000000005} client
          method get_Depth(): Integer
          method Prune(Level: Integer)
        interface IQZTwig : IQZBranch {55555555-0000-0000-0000-000000000006}
          method get_Tip(): string
        interface IQZCounter : IUnknown {55555555-0000-0000-0000-000000000007}
          method Add(Delta: Int64): Int64
          method Reset()
        """)

    @staticmethod
    def generated(t, idl):
        out = os.path.join(t.root, "gen", os.path.dirname(idl))
        model = idlgen.generate(idl, t.root, t.lock, out)
        texts = {}
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), encoding="utf-8") as f:
                texts[name] = f.read()
        return model, texts

    # A class definition, or a dispatch routine's definition (not its declaration).
    CLASS = re.compile(r"^class T\w+ final .*?\n\};\n", re.M | re.S)
    DISPATCH = re.compile(r"^bool Invoke\w+\([^;{]*\{\n.*?\n\}\n", re.M | re.S)

    def blocks(self, text, kind):
        found = self.CLASS.findall(text)
        if kind == "invoker":
            found += self.DISPATCH.findall(text)
        return found

    def run_parts(self, parts):
        text = self.ONE if parts is None else f"parts {parts}\n" + self.ONE
        t = Tree({"p/p.idl": text})
        try:
            return self.generated(t, "p/p.idl")
        finally:
            t.close()

    def test_parts_hold_the_classes_and_routines_of_the_one_file(self):
        model, one = self.run_parts(None)
        self.assertEqual(sorted(n for n in one if "_proxy" in n or "_invoker" in n),
                         ["p_invoker.cpp", "p_proxy.cpp"])
        for parts in (2, 3, 7):
            with self.subTest(parts=parts):
                _, texts = self.run_parts(parts)
                names = [f"p_proxy_{k:02d}.cpp" for k in range(1, parts + 1)]
                inv_names = [f"p_invoker_{k:02d}.cpp" for k in range(1, parts + 1)]
                self.assertEqual(sorted(n for n in texts if "_proxy" in n or "_invoker" in n),
                                 sorted(["p_proxy.cpp", "p_invoker.cpp"] + names + inv_names))
                # The other files do not depend on the parts.
                for n in ("p_intf.h", "p_intf_ids.h", "p_intf_meta.cpp", "p_intf_remote.cpp"):
                    self.assertEqual(texts[n], one[n], n)
                for kind, files, single in (
                        ("proxy", names, one["p_proxy.cpp"]),
                        ("invoker", inv_names, one["p_invoker.cpp"])):
                    expected = self.blocks(single, kind)
                    got = [b for n in files for b in self.blocks(texts[n], kind)]
                    self.assertTrue(expected)
                    self.assertEqual(sorted(got), sorted(expected), kind)
                # Each part registers the classes it defines, and the description's routine
                # calls every part's.
                for kind, files, what in (("Proxies", names, "ProxyClassOf<"),
                                          ("Invokers", inv_names, "InvokerClassOf<")):
                    main = texts[f"p_{'proxy' if kind == 'Proxies' else 'invoker'}.cpp"]
                    body = main[main.index(f"void RegisterP{kind}() {{"):]
                    self.assertEqual(re.findall(r"  (RegisterP\w+)\(\);", body),
                                     [f"RegisterP{kind}{k:02d}" for k in range(1, parts + 1)])
                    for k, n in enumerate(files, 1):
                        part = texts[n]
                        self.assertIn(f"void RegisterP{kind}{k:02d}() {{", part)
                        defined = set(re.findall(r"^class (T\w+) final", part, re.M))
                        registered = set(re.findall(re.escape(what) + r"(T\w+)>", part))
                        self.assertEqual(registered, defined, n)
                # A dispatch routine a part calls is defined in it or declared before use.
                for n in inv_names:
                    part = texts[n]
                    for called in re.findall(r"return (Invoke\w+)\(target", part):
                        head = part[:part.index(f"return {called}(target")]
                        self.assertRegex(head, r"bool " + called + r"\(", n)

    def test_every_run_writes_the_same_texts(self):
        self.assertEqual(self.run_parts(3)[1], self.run_parts(3)[1])

    def test_parts_statement_errors(self):
        for line in ("parts 0", "parts 100", "parts two", "parts 2 3", "parts"):
            with self.subTest(line):
                t = Tree({"p/p.idl": line + "\n" + self.ONE})
                try:
                    with self.assertRaises(idlgen.IdlError):
                        idlgen.generate("p/p.idl", t.root, t.lock, os.path.join(t.root, "gen"))
                finally:
                    t.close()

    def test_a_file_over_the_limit_fails_and_names_the_parts_to_give(self):
        _, texts = self.run_parts(None)
        largest = max(len(texts["p_proxy.cpp"]), len(texts["p_invoker.cpp"]))
        saved = idlgen.MAX_GLUE_BYTES
        idlgen.MAX_GLUE_BYTES = largest - 1
        try:
            with self.assertRaisesRegex(idlgen.IdlError, r"p_(proxy|invoker)\.cpp .*parts 2"):
                self.run_parts(None)
            idlgen.MAX_GLUE_BYTES = largest // 2 + 400
            # In parts the same description fits.
            _, texts = self.run_parts(4)
            self.assertTrue(all(len(v) <= idlgen.MAX_GLUE_BYTES for v in texts.values()
                                if "_proxy" in v or "_invoker" in v))
        finally:
            idlgen.MAX_GLUE_BYTES = saved

    def test_metadata_over_the_limit_fails(self):
        _, texts = self.run_parts(None)
        saved = idlgen.MAX_GLUE_BYTES
        idlgen.MAX_GLUE_BYTES = len(texts["p_intf_meta.cpp"].encode("utf-8")) - 1
        try:
            with self.assertRaisesRegex(idlgen.IdlError, r"p_intf_meta\.cpp would be \d+ bytes"):
                self.run_parts(None)
        finally:
            idlgen.MAX_GLUE_BYTES = saved


class HeaderPartsTests(unittest.TestCase):
    """A description with "header-parts N" writes each of its three headers' interfaces in N
    more files: together the same declarations in the same order as the one header, the
    header including its parts in order between its head and its tail."""
    ONE = PartsTests.ONE

    def run_parts(self, parts):
        text = self.ONE if parts is None else f"header-parts {parts}\n" + self.ONE
        t = Tree({"p/p.idl": text})
        try:
            return PartsTests.generated(t, "p/p.idl")
        finally:
            t.close()

    @staticmethod
    def inside(text):
        """The lines between each "namespace qz {" and its end, the blank ones left out."""
        out, depth = [], False
        for line in text.split("\n"):
            if line == "namespace qz {":
                depth = True
            elif line == "}  // namespace qz":
                depth = False
            elif depth and line:
                out.append(line)
        return out

    def test_parts_hold_the_declarations_of_the_one_header_in_order(self):
        _, one = self.run_parts(None)
        for parts in (2, 3, 5):
            with self.subTest(parts=parts):
                _, texts = self.run_parts(parts)
                for suffix in ("_intf", "_intf_ids", "_intf_forward"):
                    names = [f"p{suffix}_{k:02d}.h" for k in range(1, parts + 1)]
                    main = texts[f"p{suffix}.h"]
                    self.assertEqual(re.findall(r'^#include "p/(p\w+\.h)"$', main, re.M)[-parts:],
                                     names, suffix)
                    # The header's own namespace lines stand before and after the includes.
                    at = main.index(f'#include "p/{names[0]}"')
                    got = (self.inside(main[:at]) + [x for n in names for x in self.inside(texts[n])]
                           + self.inside(main[at:]))
                    single = self.inside(one[f"p{suffix}.h"])
                    if suffix == "_intf_ids":
                        # In parts each interface's sizes follow its identifiers.
                        self.assertEqual(sorted(got), sorted(x for x in single if not x.startswith("//")))
                    else:
                        self.assertEqual(got, single, suffix)
                    for n in names:
                        self.assertIn("#pragma once", texts[n])
                        self.assertTrue(self.inside(texts[n]), n)
                # The other files do not depend on the header parts.
                for n in ("p_intf_meta.cpp", "p_intf_remote.cpp", "p_proxy.cpp", "p_invoker.cpp"):
                    self.assertEqual(texts[n], one[n], n)

    def test_header_parts_statement_errors(self):
        for line in ("header-parts 0", "header-parts 100", "header-parts x", "header-parts 2 3"):
            with self.subTest(line):
                t = Tree({"p/p.idl": line + "\n" + self.ONE})
                try:
                    with self.assertRaises(idlgen.IdlError):
                        idlgen.generate("p/p.idl", t.root, t.lock, os.path.join(t.root, "gen"))
                finally:
                    t.close()

    def test_a_header_over_the_limit_fails_and_names_the_header_parts_to_give(self):
        _, texts = self.run_parts(None)
        largest = max(len(texts[n]) for n in ("p_intf.h", "p_intf_ids.h", "p_intf_forward.h"))
        saved = idlgen.MAX_HEADER_BYTES
        idlgen.MAX_HEADER_BYTES = largest - 1
        try:
            with self.assertRaisesRegex(idlgen.IdlError, r"p_intf\w*\.h .*header-parts 2"):
                self.run_parts(None)
            idlgen.MAX_HEADER_BYTES = largest // 2 + 600
            _, texts = self.run_parts(3)
            self.assertTrue(all(len(v) <= idlgen.MAX_HEADER_BYTES
                                for n, v in texts.items() if n.endswith(".h")))
        finally:
            idlgen.MAX_HEADER_BYTES = saved


class ForwardTests(unittest.TestCase):
    """<name>_intf_forward.h: per described interface the mixin TQZForward<I, Base, Impl> that
    answers the members of the interface and its described ancestors as Base does."""
    IDL = ProxyTests.IDL + textwrap.dedent("""\
        interface IQZBranch : IQZLeaf {55555555-0000-0000-0000-000000000005}
          method Prune(Level: Integer = 2): Boolean
          method get_Name(): string cpp-name GetName
        interface IQZTwin : IUnknown {55555555-0000-0000-0000-000000000006}
          method Run(Depth: Integer)
          method Stop() local
        """)

    @classmethod
    def setUpClass(cls):
        t = Tree({"f/f.idl": cls.IDL})
        try:
            _, texts = PartsTests.generated(t, "f/f.idl")
        finally:
            t.close()
        cls.text = texts["f_intf_forward.h"]

    def mixin(self, name):
        found = re.search(r"^class TQZForward<" + name + r", Base, Impl> : public [^{]*\{\n"
                          r"(.*?)\n\};\n", self.text, re.M | re.S)
        self.assertIsNotNone(found, name)
        return found.group(1)

    def test_a_mixin_answers_its_own_members_on_its_parents_mixin(self):
        # The chain root first: each mixin builds on its parent's, the root on Impl.
        self.assertIn("class TQZForward<IQZNode, Base, Impl> : public Impl {", self.text)
        self.assertIn("class TQZForward<IQZLeaf, Base, Impl> : public "
                      "TQZForward<IQZNode, Base, Impl> {", self.text)
        self.assertIn("class TQZForward<IQZBranch, Base, Impl> : public "
                      "TQZForward<IQZLeaf, Base, Impl> {", self.text)
        calls = {n: re.findall(r"\{ (?:return )?Base::(\w+)\(", self.mixin(n))
                 for n in ("IQZNode", "IQZLeaf", "IQZBranch")}
        self.assertEqual(calls, {"IQZNode": ["Find", "Notify", "Measure", "Spans", "Visit"],
                                 "IQZLeaf": ["get_Size"], "IQZBranch": ["Prune", "GetName"]})
        self.assertIn("  using Impl::Impl;", self.mixin("IQZNode"))
        self.assertIn("  using TQZForward<IQZLeaf, Base, Impl>::TQZForward;",
                      self.mixin("IQZBranch"))
        node = self.mixin("IQZNode")
        # The declaration's own parameters, defaults and results, as overrides.
        self.assertIn("  bool Find(std::string_view Name, Ref<IQZNode>& Item, int32_t& Pos, "
                      "bool Exact) override { return Base::Find(Name, Item, Pos, Exact); }", node)
        self.assertIn("  bool Prune(int32_t Level = 2) override { return Base::Prune(Level); }",
                      self.mixin("IQZBranch"))
        self.assertIn("  void Notify(std::string_view Text) override { Base::Notify(Text); }", node)
        self.assertNotIn("QueryInterface", node)

    def test_an_overload_of_an_inherited_name_keeps_the_inherited_ones_visible(self):
        t = Tree({"f/f.idl": ProxyTests.IDL + textwrap.dedent("""\
            interface IQZMore : IQZNode {55555555-0000-0000-0000-000000000007}
              method Find(Index: Integer): IQZNode
            """)})
        try:
            text = PartsTests.generated(t, "f/f.idl")[1]["f_intf_forward.h"]
        finally:
            t.close()
        self.assertIn("class TQZForward<IQZMore, Base, Impl> : public "
                      "TQZForward<IQZNode, Base, Impl> {\n public:\n"
                      "  using TQZForward<IQZNode, Base, Impl>::TQZForward;\n"
                      "  using TQZForward<IQZNode, Base, Impl>::Find;\n", text)

    def test_the_header_includes_the_helpers_and_the_declarations(self):
        self.assertIn('#include "core/base/forwarding.h"', self.text)
        self.assertIn('#include "f/f_intf.h"', self.text)

    def test_one_mixin_per_interface_with_members(self):
        self.assertEqual(re.findall(r"^class TQZForward<(\w+),", self.text, re.M),
                         ["IQZNode", "IQZLeaf", "IQZShaped", "IQZInProcess", "IQZBranch",
                          "IQZTwin"])
        # Local methods too: the mixin answers the C++ members, remoted or not.
        self.assertEqual(re.findall(r"Base::(\w+)", self.mixin("IQZTwin")), ["Run", "Stop"])

    def test_members_of_a_hand_declared_ancestor_are_answered_and_checked(self):
        t = Tree({"f/f.idl": ProxyTests.IDL + textwrap.dedent("""\
            interface IQZRef : IUnknown {55555555-0000-0000-0000-000000000008} extern core/base/object.h
              method get_Target(): IUnknown
            interface IQZNodeRef : IQZRef {55555555-0000-0000-0000-000000000009}
              method get_Node(): IQZNode
            """)})
        try:
            texts = PartsTests.generated(t, "f/f.idl")[1]
        finally:
            t.close()
        forward = texts["f_intf_forward.h"]
        self.assertIn("class TQZForward<IQZNodeRef, Base, Impl> : public Impl {\n public:\n"
                      "  using Impl::Impl;\n"
                      "  Ref<IUnknown> get_Target() override { return Base::get_Target(); }\n"
                      "  Ref<IQZNode> get_Node() override { return Base::get_Node(); }\n};",
                      forward)
        # No mixin of the hand-declared interface itself; its members as described, checked.
        self.assertNotIn("TQZForward<IQZRef,", forward)
        self.assertIn("static_assert(std::is_same_v<decltype(&IQZRef::get_Target), Ref<IUnknown> "
                      '(IQZRef::*)()>, "get_Target of IQZRef differs from f/f.idl");',
                      texts["f_intf_meta.cpp"])

    def test_a_mixin_that_would_answer_less_than_its_interface_is_refused(self):
        virtual = textwrap.dedent("""\
            interface IQZHand : IUnknown {55555555-0000-0000-0000-00000000000A} local
              method Own()
              cpp "virtual bool Hidden() { return false; }"
            """)
        cases = {
            # The verbatim virtual of the interface, and of an ancestor.
            virtual: 'the forwarding mixin of IQZHand cannot answer IQZHand: cpp "virtual bool '
                     'Hidden() { return false; }"',
            virtual.replace(" local\n", " noforward local\n") + textwrap.dedent("""\
                interface IQZHandEx : IQZHand {55555555-0000-0000-0000-00000000000B} local
                  method More()
                """): "the forwarding mixin of IQZHandEx cannot answer IQZHand: cpp",
        }
        for text, message in cases.items():
            t = Tree({"f/f.idl": ProxyTests.IDL + text})
            try:
                with self.subTest(text), self.assertRaises(idlgen.IdlError) as cm:
                    PartsTests.generated(t, "f/f.idl")
                self.assertIn(message, str(cm.exception))
                self.assertIn("or mark IQZHand" if "IQZHandEx" not in message else
                              "or mark IQZHandEx noforward", str(cm.exception))
            finally:
                t.close()
        # Marked noforward: no mixin, the rest as before.
        t = Tree({"f/f.idl": ProxyTests.IDL + virtual.replace(" local\n", " noforward local\n")})
        try:
            texts = PartsTests.generated(t, "f/f.idl")[1]
        finally:
            t.close()
        self.assertNotIn("TQZForward<IQZHand,", texts["f_intf_forward.h"])
        self.assertIn("TQZForward<IQZNode,", texts["f_intf_forward.h"])
        self.assertIn("  virtual bool Hidden() { return false; }", texts["f_intf.h"])


class LayoutPartsTests(unittest.TestCase):
    """A description with "layout-parts N" writes its method layouts in N files
    (<name>_intf_remote_NN.cpp), each registered from <name>_intf_remote.cpp; the entries are
    those of the one file, and nothing else changes."""

    def run_parts(self, parts):
        text = PartsTests.ONE if parts is None else f"layout-parts {parts}\n" + PartsTests.ONE
        t = Tree({"p/p.idl": text})
        try:
            return PartsTests.generated(t, "p/p.idl")[1]
        finally:
            t.close()

    ENTRY = re.compile(r"^    \{(\d+), \"([\w.]+)\"", re.M)

    def test_parts_hold_the_entries_of_the_one_file(self):
        one = self.run_parts(None)
        expected = self.ENTRY.findall(one["p_intf_remote.cpp"])
        self.assertTrue(expected)
        for parts in (2, 3):
            with self.subTest(parts=parts):
                texts = self.run_parts(parts)
                names = [f"p_intf_remote_{k:02d}.cpp" for k in range(1, parts + 1)]
                self.assertEqual(sorted(n for n in texts if "_intf_remote" in n),
                                 ["p_intf_remote.cpp"] + names)
                main = texts["p_intf_remote.cpp"]
                self.assertEqual(self.ENTRY.findall(main), [])
                self.assertNotIn("RegisterMethodLayouts(", main)
                got = [e for n in names for e in self.ENTRY.findall(texts[n])]
                self.assertEqual(sorted(got), sorted(expected))
                body = main[main.index("void RegisterPRemoteInterfaces() {"):]
                self.assertEqual(re.findall(r"  (RegisterPMethodLayouts\d+)\(\);", body),
                                 [f"RegisterPMethodLayouts{k:02d}" for k in range(1, parts + 1)])
                for k, n in enumerate(names, 1):
                    self.assertIn(f"void RegisterPMethodLayouts{k:02d}() {{", texts[n])
                for n, text in one.items():
                    if n != "p_intf_remote.cpp":
                        self.assertEqual(texts[n], text, n)

    def test_layout_parts_statement_errors(self):
        for line in ("layout-parts 0", "layout-parts 100", "layout-parts two", "layout-parts"):
            with self.subTest(line):
                t = Tree({"p/p.idl": line + "\n" + PartsTests.ONE})
                try:
                    with self.assertRaises(idlgen.IdlError):
                        idlgen.generate("p/p.idl", t.root, t.lock, os.path.join(t.root, "gen"))
                finally:
                    t.close()


class LayoutTests(unittest.TestCase):
    """Slot layouts: computed once by the generator, emitted for C++."""

    @classmethod
    def setUpClass(cls):
        cls.t = Tree({"a/a.idl": LAYOUTS})
        cls.model, cls.texts = cls.t.run("a/a.idl")
        intf = cls.model.interfaces["IQZFuncs"]
        cls.layouts = {m.key: ml for _, m, ml in idlgen.method_layouts(cls.model, cls.model.main)
                       if _ is intf}

    @classmethod
    def tearDownClass(cls):
        cls.t.close()

    def slots(self, ml):
        return [(s.offset, s.type.kind, s.name) for s in ml.slots]

    def test_set_argument_and_array_of_records_result(self):
        ml = self.layouts["GetFuncDescs"]
        self.assertEqual(ml.request.static_size, 33)
        self.assertEqual(self.slots(ml.request), [(32, "Set", "Categories")])
        self.assertEqual(ml.reply.static_size, 24)
        self.assertEqual(self.slots(ml.reply), [(20, "DynamicArray", "Result")])
        element = ml.reply.slots[0].type.element
        self.assertEqual([(n, f.kind, f.size) for n, f in element.fields],
                         [("Category", "Integer", 1)] + [(n, "AnsiString", 4) for n in
                          ("Name", "Caption", "Description", "Params", "Syntax")]
                         + [("ReturnType", "Enum", 1)])
        self.assertEqual(element.min, 1 + 5 * 4 + 1)

    def test_record_result_fields_take_consecutive_slots(self):
        ml = self.layouts["GetInfo"]
        self.assertEqual(ml.reply.static_size, 20 + 39)
        self.assertEqual([s.offset for s in ml.reply.slots], [20, 24, 28, 29, 30, 31, 35, 43, 51])
        self.assertEqual(ml.reply.slots[0].name, "Result.Name")
        self.assertEqual(ml.request.static_size, 32)

    def test_directions_nested_records_and_fixed_arrays(self):
        ml = self.layouts["Pass"]
        # Value and var parameters in the request (nested record inline), var and out in the
        # reply; a procedure has no result slot.
        self.assertEqual(self.slots(ml.request)[:2], [(32, "Guid", "Outer.Id"),
                                                      (48, "WideString", "Outer.Info.Name")])
        self.assertEqual(self.slots(ml.request)[-2:], [(87, "Array", "Outer.Point"),
                                                       (91, "Integer", "Count")])
        self.assertEqual(ml.request.static_size, 95)
        self.assertEqual(self.slots(ml.reply), [(20, "Integer", "Count"),
                                                (24, "WideString", "Name")])
        self.assertEqual(ml.request.slots[-2].type.min, 16)

    def test_unaligned_slots_notifications_and_twins(self):
        ml = self.layouts["Point"]
        self.assertEqual(self.slots(ml.request), [(32, "Enum", "Kind"), (33, "Interface", "Target")])
        self.assertEqual(ml.request.slots[1].type.interface_id, 533)
        self.assertEqual(ml.reply.static_size, 20)
        self.assertEqual(self.layouts["Nothing"].request.static_size, 32)
        self.assertIsNone(self.layouts["Notify"].reply)
        twin = self.layouts["RunAsync"]
        self.assertEqual(twin.request.static_size, 36)
        self.assertEqual((twin.reply.static_size, twin.reply.slots[0].type.interface_id), (28, 533))

    def test_record_without_fields_has_no_layout(self):
        self.assertIsNone(self.layouts["Hidden"])
        self.assertNotIn("Hidden_RequestSize", self.texts["_intf_ids.h"])

    def test_emitted_for_cpp(self):
        ids, remote = self.texts["_intf_ids.h"], self.texts["_intf_remote.cpp"]
        self.assertIn("IQZFuncs_GetFuncDescs_RequestSize = 33;", ids)
        self.assertIn("IQZFuncs_GetFuncDescs_ReplySize = 24;", ids)
        self.assertNotIn("IQZFuncs_Notify_ReplySize", ids)
        self.assertIn("RegisterMethodLayouts(kMethodLayouts);", remote)
        self.assertIn('{4242, "IQZFuncs.GetFuncDescs", false, {33, ', remote)
        self.assertIn('"IQZFuncs.Notify", true, {36, ', remote)
        self.assertIn('#include "remote/message_layout.h"', remote)

    def test_field_errors(self):
        cases = {
            "type TR record\n  field A: Nope\n": "unknown type Nope of field TR.A",
            "  field A: Integer\n": "field outside a record type",
            "type TR record\n  field A: Integer\n  field A: Byte\n": "field A of TR declared twice",
            "type TR record\n  field A: Integer Extra\n": "unexpected 'Extra' after field A",
            "type TR enum size 1 max 2\n  field A: Integer\n": "field outside a record type",
        }
        expect_description_errors(self, cases)

    def test_fixed_array_property_refused(self):
        t = Tree({"a/a.idl": BASE + """\
unit U
interface IQZP : IUnknown {0C6A4B65-5E2B-4C57-9E0B-4C1C8D7A0102}
  method get_P(): array[2] of Integer
  property P: array[2] of Integer
"""})
        try:
            with self.assertRaises(idlgen.IdlError) as cm:
                t.run("a/a.idl")
            self.assertIn("a fixed array cannot be a property (P)", str(cm.exception))
        finally:
            t.close()


class GoldenMessageTests(unittest.TestCase):
    """The committed golden messages (remote/testdata/golden/, written by the C++ codec from
    tools/idlgen/testdata/wire.idl) against a second encoder written here from the format's
    description and the generator's own layouts."""

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as out, \
                tempfile.NamedTemporaryFile("w+", suffix=".lock") as copy:
            with open(os.path.join(ROOT, "tools/idlgen/testdata/ids.lock"), encoding="utf-8") as f:
                copy.write(f.read())
            copy.flush()
            model = idlgen.generate("tools/idlgen/testdata/wire.idl", ROOT, copy.name, out,
                                    frozen=True)
        cls.layouts = [ml for _, _, ml in idlgen.method_layouts(model, model.main) if ml]

    @staticmethod
    def sample(t, k):
        k[0] += 1
        n = k[0]
        kind = t.kind
        if kind == "Boolean":
            return n % 2
        if kind == "AnsiChar":
            return ord("A") + n % 26
        if kind == "WideChar":
            return 0x0410 + n % 32
        if kind == "Real":
            return n + (0.5 if t.size == 4 else 0.25)
        if kind == "DateTime":
            return 45000.5 + n
        if kind == "Guid":
            return bytes((n * 16 + i) & 0xFF for i in range(16))
        if kind == "AnsiString":
            return "" if n % 4 == 0 else f"a{n}\u00e9"
        if kind == "WideString":
            return "" if n % 4 == 0 else f"w{n}\u0416"
        if kind == "Variant":
            return (n % 6, n)
        if kind == "Interface":
            return (-1, -1) if n % 4 == 0 else (7, 0x40000000 | n)
        if kind in ("DynamicArray", "OpenArray"):
            return [GoldenMessageTests.sample(t.element, k) for _ in range(n % 3)]
        if kind == "Array":
            return [GoldenMessageTests.sample(t.element, k) for _ in range(t.length)]
        if kind == "Record":
            return [GoldenMessageTests.sample(f, k) for _, f in t.fields]
        if kind == "Currency":
            return n * 12345
        v = -3 * n - 1 if t.signed and n % 2 else 3 * n + 1
        return v & ((1 << (8 * t.size)) - 1)

    @staticmethod
    def string_record(text, utf16):
        if not text:
            return struct.pack("<i", 0)
        data = text.encode("utf-16-le" if utf16 else "utf-8")
        return struct.pack("<iH", len(data), 1200 if utf16 else 65001) + data

    @classmethod
    def fixed(cls, t, v):
        if t.kind in ("AnsiChar", "WideChar"):
            return struct.pack("<H", v)
        if t.kind == "Real":
            return struct.pack("<f" if t.size == 4 else "<d", v)
        if t.kind == "DateTime":
            return struct.pack("<d", v)
        if t.kind == "Guid":
            return v
        return (v & ((1 << (8 * t.size)) - 1)).to_bytes(t.size, "little")

    @classmethod
    def dynamic(cls, t, v):
        kind = t.kind
        if kind in ("AnsiString", "WideString"):
            return cls.string_record(v, kind == "WideString")
        if kind == "Variant":
            choice, n = v
            cell = bytes(8)
            if choice == 0:
                return struct.pack("<Hi4x", 3, -n)
            if choice == 1:
                return struct.pack("<Hd", 5, n + 0.5)
            if choice == 2:
                return struct.pack("<H", 8) + cell + cls.string_record(f"v{n}", True)
            if choice == 3:
                return struct.pack("<HB7x", 11, 1 if n % 4 == 1 else 0)
            if choice == 4:
                return struct.pack("<H", 1) + cell
            return struct.pack("<H", 13) + cell + struct.pack("<ii", 3, 0x40000000 | n)
        if kind == "Interface":
            return struct.pack("<ii", *v)
        if kind in ("DynamicArray", "OpenArray"):
            return struct.pack("<i", len(v)) + b"".join(cls.dynamic(t.element, e) for e in v)
        if kind == "Array":
            return b"".join(cls.dynamic(t.element, e) for e in v)
        if kind == "Record":
            return b"".join(cls.dynamic(f, e) for (_, f), e in zip(t.fields, v))
        return cls.fixed(t, v)

    @classmethod
    def message(cls, header, layout):
        data = bytearray(header) + bytearray(layout.static_size - len(header))
        dynamic = bytearray()
        k = [0]
        for slot in layout.slots:
            v = cls.sample(slot.type, k)
            if slot.type.kind == "Interface":
                value = struct.pack("<ii", *v)
            elif slot.type.kind in idlgen.VARIABLE_KINDS:
                value = struct.pack("<i", len(dynamic))
                dynamic += cls.dynamic(slot.type, v)
            else:
                value = cls.fixed(slot.type, v)
            data[slot.offset:slot.offset + len(value)] = value
        return bytes(data + dynamic)

    def test_goldens_match_an_independent_encoder(self):
        self.assertEqual(len(self.layouts), 17)
        common = struct.pack("<iQi", 1, 0x1122334455667788, 42)
        for ml in self.layouts:
            name = ml.name.replace(".", "_").replace("~", "_")
            oneway = ml.reply is None
            request = struct.pack("<HBB", 0x5A51, 2 if oneway else 0, 0) + common + \
                struct.pack("<iii", 0, 0x40000005, ml.method.id)
            cases = [("request", self.message(request, ml.request))]
            if not oneway:
                reply = struct.pack("<HBB", 0x5A51, 1, 0) + common
                cases.append(("reply", self.message(reply, ml.reply)))
            for what, expected in cases:
                path = os.path.join(ROOT, "remote/testdata/golden", f"{name}.{what}.bin")
                with self.subTest(f"{name}.{what}"), open(path, "rb") as f:
                    self.assertEqual(f.read().hex(" "), expected.hex(" "))


class PropTableTests(unittest.TestCase):
    """The table list (--tables): one module per table with the entries of the described
    interfaces, the list's attributes over the descriptions' property lines."""

    LOW = BASE + textwrap.dedent("""\
        metadata stop-on-error
        unit QZ_Low
        interface IQZOwn : IUnknown {44444444-0000-0000-0000-000000000001}
          method get_Size(): Integer
        """)
    HIGH = textwrap.dedent("""\
        import c/low.idl
        unit QZ_High
        interface IQZLink : IUnknown {44444444-0000-0000-0000-000000000002}
          method get_Assigned(): Boolean
          method get_Name(): string
          method set_Name(const Value: string)
          property Name: string caption "From the description" visibility public
        interface IQZLinks : IQZLink {44444444-0000-0000-0000-000000000003}
          method get_Count(): NativeInt
          method get_Items(Index: NativeInt): IQZLink
          method set_Input(Value: IUnknown)
        """)
    LIST = textwrap.dedent("""\
        undescribed c/undescribed.txt
        import c/high.idl

        table 1 stop-on-error
          interface IQZOwn
            property Size
          interface IQZLink
            property Assigned caption "Назначено"
            property Name caption "Имя"
          interface IQZMissing
            property Anything
        table 2
          interface IQZLinks visibility public
            property Count
            property Items indexed count Count
            property Later
            property Input
        """)

    UNDESCRIBED = "# not described yet\nIQZLinks.Later  # a later property\n"

    def run_list(self, text, undescribed=UNDESCRIBED, high=HIGH):
        t = Tree({"c/low.idl": self.LOW, "c/high.idl": high, "c/tables.txt": text,
                  "c/undescribed.txt": undescribed})
        self.addCleanup(t.close)
        out = os.path.join(t.root, "gen")
        idlgen.generate_tables("c/tables.txt", t.root, out, os.path.join(out, "t.d"))
        texts = {}
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), encoding="utf-8") as f:
                texts[name] = f.read()
        return texts

    def test_entries_of_the_described_interfaces(self):
        texts = self.run_list(self.LIST)
        self.assertEqual(sorted(texts), ["t.d", "table_01.cpp", "table_02.cpp"])
        one, two = texts["table_01.cpp"], texts["table_02.cpp"]
        # A description with a table of its own keeps its interfaces; one not described yet
        # has no entry; both stay listed.
        self.assertNotIn("TypeInfoOf<IQZOwn>", one)
        self.assertNotIn("TypeInfoOf<IQZMissing>", one)
        self.assertIn('{"IQZOwn", "Size"},', one)
        self.assertIn('{"IQZMissing", "Anything"},', one)
        self.assertIn("{&TypeInfoOf<IQZLink>, amDefault, 3, 2, kIQZLinkProps},", one)
        # The list's caption wins, the description's visibility stays.
        self.assertIn('{"Name", &StaticTypeInfo<typeinfo::String>, nullptr, ipdtDefault, '
                      'ipitUnIndexed, amPublic, ipdkString, ipdtString, 0, nullptr, "Имя", '
                      'nullptr, 2, 3},', one)
        self.assertIn('"Назначено", nullptr, 1, 0},', one)
        self.assertIn("kPropMetadataTable01{1, true, kTable, 1, kListed, 3, &gRegistrator, "
                      "kAccessors, 1};", one)
        # The accessor tables of the table's interfaces: the calls of every table's entries.
        self.assertIn("constexpr TQZPropAccessor kIQZLinkAccessors[] = {\n"
                      "    PropGetter<&IQZLink::get_Assigned>(1),\n"
                      "    PropGetter<&IQZLink::get_Name>(2),\n"
                      "    PropSetter<&IQZLink::set_Name>(3),\n};", one)
        self.assertIn("{&TypeInfoOf<IQZLink>, kIQZLinkAccessors},", one)
        self.assertIn('#include "core/registry/prop_accessors.h"', one)
        self.assertNotIn("kIQZOwnAccessors", one)  # its description's own table has them
        # Properties without a property line come from their methods; one the description does
        # not declare is left out.
        self.assertIn('{"Items", &TypeInfoOf<IQZLink>, "Count", ipdtNativeInt, ipitIndexed, '
                      'amDefault, ipdkInterface, ipdtDefault, 0, nullptr, nullptr, nullptr, 2, 0},',
                      two)
        self.assertIn('{"Input", &TypeInfoOf<IUnknown>, nullptr, ipdtDefault, ipitUnIndexed, '
                      'amDefault, ipdkInterface, ipdtDefault, 0, nullptr, nullptr, nullptr, 0, 3},',
                      two)
        self.assertNotIn('{"Later"', two)
        self.assertIn("{&TypeInfoOf<IQZLinks>, amPublic, 3, 3, kIQZLinksProps},", two)
        self.assertIn('{"IQZLinks", "Count Items Later Input"},', two)
        self.assertIn("kPropMetadataTable02{2, false, kTable, 1, kListed, 1, &gRegistrator, "
                      "kAccessors, 1};", two)
        self.assertIn("    PropGetter<&IQZLinks::get_Count>(1),\n"
                      "    PropGetter<&IQZLinks::get_Items>(2),\n"
                      "    PropSetter<&IQZLinks::set_Input>(3),\n};", two)
        self.assertIn('#include "c/high_intf.h"', two)
        self.assertIn("c/tables.txt", texts["t.d"])
        self.assertIn("c/undescribed.txt", texts["t.d"])
        self.assertIn("c/low.idl", texts["t.d"])

    def test_an_ancestors_property_line_describes_a_listed_property(self):
        """A listed property that the interface declares neither by a line nor by get_/set_
        methods takes its ancestor's line, read through the last declaration of its reader
        (a narrower getItem gives its item type and its own accessor); the ancestor's caption
        and count stay the ancestor's. Its own line still wins."""
        high = self.HIGH + textwrap.dedent("""\
            interface IQZBag : IUnknown {44444444-0000-0000-0000-000000000004}
              method get_Size(): Integer
              method getItem(Index: Integer): IUnknown
              property Size: Integer
              property Items[Index: Integer]: IUnknown read getItem count Size caption "Всё"
            interface IQZLinkBag : IQZBag {44444444-0000-0000-0000-000000000005}
              method getItem(Index: Integer): IQZLink cpp-name LinkAt
            interface IQZOwnBag : IQZBag {44444444-0000-0000-0000-000000000006}
              method get_First(): IQZLink
              property Items: IQZLink read get_First
            """)
        text = self.LIST + textwrap.dedent("""\
              interface IQZBag
                property Size
                property Items
              interface IQZLinkBag
                property Items
              interface IQZOwnBag
                property Items
            """)
        two = self.run_list(text, high=high)["table_02.cpp"]
        self.assertIn('{"Items", &TypeInfoOf<IUnknown>, "Size", ipdtInteger, ipitIndexed, '
                      'amDefault, ipdkInterface, ipdtDefault, 0, nullptr, "Всё", nullptr, 2, 0},',
                      two)
        self.assertIn('{"Items", &TypeInfoOf<IQZLink>, nullptr, ipdtInteger, ipitIndexed, '
                      'amDefault, ipdkInterface, ipdtDefault, 0, nullptr, nullptr, nullptr, 1, 0},',
                      two)
        self.assertIn("constexpr TQZPropAccessor kIQZLinkBagAccessors[] = {\n"
                      "    PropGetter<&IQZLinkBag::LinkAt>(1),\n};", two)
        self.assertIn('{"Items", &TypeInfoOf<IQZLink>, nullptr, ipdtDefault, ipitUnIndexed, '
                      'amDefault, ipdkInterface, ipdtDefault, 0, nullptr, nullptr, nullptr, 1, 0},',
                      two)

    def test_a_property_indexed_by_name_has_no_generic_access(self):
        """A property indexed by a name is entered as ipitOther with its reader's number and
        the name's storage type; the invoker cannot pass a name, so no accessor calls the
        reader (an ordinal sibling keeps its own). A Variant or fixed-size index stays out."""
        high = self.HIGH + textwrap.dedent("""\
            interface IQZNodes : IUnknown {44444444-0000-0000-0000-000000000007}
              method getItem(Index: Integer): IQZLink
              method getNode(const Name: string): IQZLink
              method getByValue(const Key: Variant): IQZLink
              property Items[Index: Integer]: IQZLink read getItem
              property Node[Name: string]: IQZLink read getNode
              property ByValue[Key: Variant]: IQZLink read getByValue
            """)
        text = self.LIST + textwrap.dedent("""\
              interface IQZNodes
                property Items
                property Node
            """)
        two = self.run_list(text, high=high)["table_02.cpp"]
        self.assertIn('{"Node", &TypeInfoOf<IQZLink>, nullptr, ipdtString, ipitOther, '
                      'amDefault, ipdkInterface, ipdtDefault, 0, nullptr, nullptr, nullptr, 2, 0},',
                      two)
        self.assertIn("constexpr TQZPropAccessor kIQZNodesAccessors[] = {\n"
                      "    PropGetter<&IQZNodes::getItem>(1),\n};", two)
        self.assertNotIn("getNode>", two)
        with self.assertRaises(idlgen.IdlError) as cm:
            self.run_list(text + "    property ByValue\n", high=high)
        self.assertIn("IQZNodes.ByValue is listed, and its description does not give it",
                      str(cm.exception))

    def test_gaps_fail_unless_entered(self):
        """A listed property that the description lacks, an entry of the undescribed file that
        is described (or not listed), and a described interface that no table lists (nor
        nometadata marks) each fail, naming where."""
        extra = ("interface IQZUnlisted : IUnknown {44444444-0000-0000-0000-000000000009}\n"
                 "interface IQZQuiet : IUnknown {44444444-0000-0000-0000-00000000000A} "
                 "nometadata\n")
        cases = [
            (self.LIST, "", self.HIGH,
             "c/tables.txt:16: IQZLinks.Later is listed, and its description does not give it"),
            (self.LIST, self.UNDESCRIBED + "IQZLink.Name\n", self.HIGH,
             "c/undescribed.txt:3: IQZLink.Name is entered as undescribed, and it is described"),
            (self.LIST, self.UNDESCRIBED + "IQZLink.Elsewhere\n", self.HIGH,
             "IQZLink.Elsewhere is entered as undescribed"),
            (self.LIST, self.UNDESCRIBED, self.HIGH + extra,
             "c/high.idl: IQZUnlisted is described and in no table"),
            (self.LIST, "IQZLinks Later\n", self.HIGH, "expected INTERFACE.PROPERTY"),
            (self.LIST, "IQZLinks.Later\nIQZLinks.Later\n", self.HIGH, "entered twice"),
            ("undescribed c/undescribed.txt\n" + self.LIST, self.UNDESCRIBED, self.HIGH,
             "a second undescribed file"),
        ]
        for text, undescribed, high, message in cases:
            with self.subTest(message):
                with self.assertRaises(idlgen.IdlError) as cm:
                    self.run_list(text, undescribed, high)
                self.assertIn(message, str(cm.exception))
                if "IQZUnlisted" in message:
                    self.assertNotIn("IQZQuiet", str(cm.exception))

    def test_failures(self):
        cases = [
            ("table 2\n", "table 2 out of order"),
            ("table 1 sorted\n", "unknown table attribute sorted"),
            ("interface IQZLink\n", "interface outside a table"),
            ("table 1\n  property Name\n", "property outside an interface"),
            ("table 1\n  interface IQZLink\n  interface IQZLink\n", "IQZLink already listed"),
            ("table 1\n  interface IQZLink\n    property Name\n    property Name\n",
             "property Name listed twice in IQZLink"),
            ("table 1\n  interface IQZLink\n    property Name hidden\n",
             "unknown property attribute hidden"),
            ("table 1\n  interface IQZLink visibility secret\n", "unknown visibility secret"),
            ("table 1\n  interface IQZLink\n    property Name indexed\n",
             "IQZLink.Name is listed indexed"),
            ("table 1\n  interface IQZLink\n    property Name count Assigned\n",
             "count of IQZLink.Name needs an indexed property"),
            ("table 1\n  interface IQZLink\n    property Name varianttype Assigned\n",
             "varianttype is for Variant properties only"),
            ("widget 1\n", "expected import, table, interface or property"),
        ]
        for text, message in cases:
            with self.subTest(message):
                with self.assertRaises(idlgen.IdlError) as cm:
                    self.run_list("import c/high.idl\n" + text)
                self.assertIn(message, str(cm.exception))


class PropTablePartsTests(unittest.TestCase):
    """A table line with "parts N" writes the table's property and accessor arrays in N files
    (table_NN_01.cpp ...) that the table's module declares: the same arrays, rows and table
    as in one file."""

    def run_list(self, first_line):
        text = PropTableTests.LIST.replace("table 1 stop-on-error", first_line)
        t = Tree({"c/low.idl": PropTableTests.LOW, "c/high.idl": PropTableTests.HIGH,
                  "c/tables.txt": text, "c/undescribed.txt": PropTableTests.UNDESCRIBED})
        self.addCleanup(t.close)
        out = os.path.join(t.root, "gen")
        idlgen.generate_tables("c/tables.txt", t.root, out, os.path.join(out, "t.d"))
        texts = {}
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), encoding="utf-8") as f:
                texts[name] = f.read()
        return texts

    ARRAY = re.compile(r"^(?:extern constinit const|constexpr) (TQZProp\w*(?:Entry|Accessor)) "
                       r"(k\w+)\[\d*\] = \{\n"
                       r"(.*?)\n\};", re.M | re.S)

    def arrays(self, text):
        return {name: (etype, rows) for etype, name, rows in self.ARRAY.findall(text)}

    def test_parts_hold_the_arrays_of_the_one_file(self):
        one = self.run_list("table 1 stop-on-error")
        texts = self.run_list("table 1 stop-on-error parts 2")
        self.assertEqual(sorted(texts), ["t.d", "table_01.cpp", "table_01_01.cpp",
                                         "table_01_02.cpp", "table_02.cpp"])
        self.assertEqual(texts["table_02.cpp"], one["table_02.cpp"])
        expected = self.arrays(one["table_01.cpp"])
        self.assertEqual(sorted(expected), ["kIQZLinkAccessors", "kIQZLinkProps"])
        main = texts["table_01.cpp"]
        self.assertEqual(self.arrays(main), {})
        got = {}
        for n in ("table_01_01.cpp", "table_01_02.cpp"):
            part = self.arrays(texts[n])
            self.assertTrue(part, n)
            got.update(part)
        self.assertEqual(got, expected)
        # The module declares each array with its length and keeps the table as it was.
        for name, (etype, rows) in expected.items():
            self.assertIn(f"extern const {etype} {name}[{rows.count(chr(10)) + 1}];", main)
        tail = one["table_01.cpp"][one["table_01.cpp"].index("constexpr TQZInterfaceMetadataEntry"):]
        for line in tail.split("\n"):
            if line.startswith(("    {", "const TQZPropMetadataTable", "    {&TypeInfoOf")):
                self.assertIn(line, main)

    def test_parts_errors_and_the_limit(self):
        for line in ("table 1 parts 0", "table 1 parts 100", "table 1 parts"):
            with self.subTest(line), self.assertRaises(idlgen.IdlError):
                self.run_list(line)
        saved = idlgen.MAX_GLUE_BYTES
        idlgen.MAX_GLUE_BYTES = 500
        try:
            with self.assertRaisesRegex(idlgen.IdlError, r"table_01\.cpp .*parts 2"):
                self.run_list("table 1 stop-on-error")
        finally:
            idlgen.MAX_GLUE_BYTES = saved


class AccessorNameTests(unittest.TestCase):
    def test_read_names_a_method_by_its_cpp_name(self):
        t = Tree({"c/c.idl": BASE + textwrap.dedent("""\
            unit QZ_Names
            interface IQZNamed : IUnknown {55555555-0000-0000-0000-000000000001}
              method get_Source(): IQZNamed cpp-name GetNamedSource
              method set_Source(Value: IQZNamed)
              property Source: IQZNamed read GetNamedSource
            """)})
        self.addCleanup(t.close)
        _, texts = t.run("c/c.idl")
        meta = texts["_intf_meta.cpp"]
        self.assertIn('{"Source", &TypeInfoOf<IQZNamed>, nullptr, ipdtDefault, ipitUnIndexed, '
                      'amDefault, ipdkInterface, ipdtDefault, 0, nullptr, nullptr, nullptr, 1, 2},',
                      meta)
        self.assertIn("PropGetter<&IQZNamed::GetNamedSource>(1),", meta)

class RepositoryTests(unittest.TestCase):
    """The committed descriptions and lock file agree: every id is allocated (CI builds with
    --frozen) and nothing is duplicated."""

    def test_committed_descriptions_need_no_new_ids(self):
        lock = os.path.join(os.path.dirname(__file__), "ids.lock")
        with open(lock, encoding="utf-8") as f:
            idlgen.Lock.parse(f.read(), lock)
        for rel in repository_files(".idl"):
            folder = os.path.dirname(os.path.join(ROOT, rel))
            # Test descriptions keep their own lock file beside them.
            use = ts_emit.lock_for(ROOT, rel) if os.path.basename(folder) == "testdata" else lock
            with self.subTest(rel), tempfile.TemporaryDirectory() as out:
                with tempfile.NamedTemporaryFile("w+", suffix=".lock") as copy:
                    with open(use, encoding="utf-8") as f:
                        copy.write(f.read())
                    copy.flush()
                    idlgen.generate(rel, ROOT, copy.name, out, frozen=True)

    def test_committed_table_list_generates(self):
        with tempfile.TemporaryDirectory() as out:
            _, tables = idlgen.generate_tables("model/propmeta/tables.txt", ROOT, out)
        self.assertEqual([t.number for t in tables], list(range(1, 87)))

    def test_descriptions_with_a_table_follow_the_table_list(self):
        """A description with a table of its own describes only listed interfaces (or marks
        the others nometadata), with the listed properties it declares in the listed order and
        the attributes the list gives (a visibility the list leaves out is the default)."""
        imports, tables = idlgen.parse_tables("model/propmeta/tables.txt", ROOT)
        listed = {i.name: i for t in tables for i in t.interfaces}
        descs = idlgen.load_all(imports, ROOT)
        model = idlgen.Model(descs[-1], descs)
        for d in descs:
            for i in idlgen.metadata_entries(d):
                with self.subTest(i.name):
                    self.assertIn(i.name, listed, f"{d.path}: {i.name} is in no table")
                    ti = listed[i.name]
                    self.assertEqual(i.flags.get("visibility", "default"),
                                     ti.attrs.get("visibility", "default"))
                    declared = {p.name: p for p in i.props}
                    wanted = [name for name, _, _ in ti.props
                              if name in declared
                              or idlgen.described_property(model, i, name) is not None]
                    self.assertEqual([p.name for p in i.props], wanted)
                    for name, attrs, _ in ti.props:
                        if name not in declared:
                            continue
                        have = declared[name].attrs
                        for key in ("caption", "count", "child", "varianttype"):
                            if key in attrs:
                                self.assertEqual(have.get(key), attrs[key], f"{name} {key}")
                        self.assertEqual(have.get("visibility", "default"),
                                         attrs.get("visibility", "default"), name)

    def test_interfaces_with_fixed_ids_are_described_with_them(self):
        """Every existing interface and method the system gives a remote id is described and
        holds that id."""
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "ids.lock"), encoding="utf-8") as f:
            lock = idlgen.Lock.parse(f.read(), "ids.lock")
        described = {}
        for rel, line in description_lines():
            hit = re.match(r"interface (\S+?)(?:<\w+>)? ", line)
            if hit:
                described[hit.group(1)] = rel
        methods = {}
        for rel in set(described.values()):
            for intf in idlgen.parse_file(rel, ROOT).interfaces:
                methods[intf.name] = {m.key for m in intf.wire_methods()}
        with open(os.path.join(here, "fixed_ids.txt"), encoding="utf-8") as f:
            fixed = [line.split() for line in f if line.strip() and not line.startswith("#")]
        self.assertTrue(fixed)
        for entry in fixed:
            if entry[0] == "pinned":
                # Pinned ahead of the description: the lock holds it; a description that
                # exists must hold it too (the lock file's check sees to that).
                key, id_ = entry[-2], int(entry[-1])
                table = lock.methods if entry[1] == "method" else lock.interfaces
                with self.subTest(key):
                    self.assertEqual(table.get(key), id_, f"{key} is not pinned in the lock file")
                    if entry[1] == "method":
                        self.assertIn(key.split(".", 1)[0], lock.ranges)
                continue
            if entry[0] == "method":
                _, key, id_ = entry
                name, method = key.split(".", 1)
                with self.subTest(key):
                    self.assertIn(method, methods.get(name, ()), f"{key} is not described")
                    self.assertEqual(lock.methods.get(key), int(id_))
                continue
            name, id_ = entry
            with self.subTest(name):
                self.assertIn(name, described, f"{name} has a fixed id but no description")
                self.assertEqual(lock.interfaces.get(name), int(id_))
                self.assertEqual(lock.decls.get(name, (None, None))[1], described[name])

    def test_no_interface_declared_by_hand(self):
        """Interfaces are declared by the generator; QZ_INTERFACE by hand only in tests and for
        interfaces a description names extern with that header."""
        externs = {}
        for _, line in description_lines():
            hit = re.match(r"interface (\w+)(?:<\w+>)? .*\bextern (\S+)", line)
            if hit:
                externs[hit.group(1)] = hit.group(2)
        found = []
        for rel, no, line in source_lines():
            if is_test(rel):
                continue
            hit = re.search(r"\bQZ_INTERFACE\((\w+)", line)
            if hit and not line.lstrip().startswith(("#define", "//")):
                if externs.get(hit.group(1)) != rel:
                    found.append(f"{rel}:{no}: {hit.group(1)}")
        self.assertEqual(found, [], "interfaces declared by hand; describe them instead")

    def test_no_remote_id_in_comments(self):
        """Remote ids live in the descriptions and the lock file, never in comments: no
        declaration ends in an id comment (`...) = 0;  // 1058`), no comment names a method or
        interface with its id (`GetFileInfoItemsExAsync (1070)`), no hand `_TypeID` constant."""
        lock_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ids.lock")
        with open(lock_path, encoding="utf-8") as f:
            lock = idlgen.Lock.parse(f.read(), lock_path)
        named = {(key.split(".", 1)[1].split("~")[0], id_) for key, id_ in lock.methods.items()}
        named |= set(lock.interfaces.items())
        found = []
        for rel, no, line in source_lines():
            if is_test(rel):
                continue
            comment = line.split("//", 1)[1] if "//" in line else ""
            mentions = re.findall(r"\b(\w+)\s*\(?\s*(?:id\s*)?(\d{2,5})\)?", comment)
            if re.search(r"\)[^;]*;\s*//\s*(?:id\s*)?\d{2,5}\s*$", line) \
                    or re.search(r"\b\w+_TypeID\s*=\s*\d", line) \
                    or any((name, int(id_)) in named for name, id_ in mentions):
                found.append(f"{rel}:{no}: {line.strip()}")
        self.assertEqual(found, [], "remote ids in comments or hand constants")


class ByteBufferTests(unittest.TestCase):
    """Byte views: the C++ interface takes the caller's view by value in every mode; a var
    buffer goes as an open array of Byte in the request and comes back in the reply."""
    IDL = textwrap.dedent("""\
        unit System
        interface IUnknown {00000000-0000-0000-C000-000000000046} @0 extern core/base/object.h
          method QueryInterface() @0 reserved
          method AddRef() @1 reserved
          method Release() @2 reserved
        unit QZ_S
        type TQZBytes native cpp "std::span<uint8_t>" bytes header s/bytes.h
        type TQZConstBytes native cpp "std::span<const uint8_t>" bytes header s/bytes.h
        interface IQZReader : IUnknown {55555555-0000-0000-0000-000000000011}
          method Read(var Buffer: TQZBytes, Count: Integer = -1): Integer
          method Write(Buffer: TQZConstBytes, Count: Integer = -1, Offset: Integer = 0): Integer
          method ReadEx(out Progress: Double, out ReadCount: Integer, var Buffer: TQZBytes, Count: Integer = -1): Boolean
        """)

    @classmethod
    def setUpClass(cls):
        cls.t = Tree({"s/s.idl": cls.IDL})
        cls.model, cls.texts = cls.t.run("s/s.idl")

    @classmethod
    def tearDownClass(cls):
        cls.t.close()

    def case(self, name):
        m = next(m for m in self.model.interfaces["IQZReader"].methods if m.name == name)
        inv = self.texts["_invoker.cpp"]
        body = inv[inv.index(f"case {m.id}:"):]
        return m, body[:body.index("\n    }\n")]

    def test_the_interface_takes_the_view_by_value(self):
        h = self.texts["_intf.h"]
        self.assertIn("virtual int32_t Read(std::span<uint8_t> Buffer, int32_t Count = -1) = 0;", h)
        self.assertIn("virtual bool ReadEx(double& Progress, int32_t& ReadCount, "
                      "std::span<uint8_t> Buffer, int32_t Count = -1) = 0;", h)

    def test_layouts_carry_the_buffer_both_ways(self):
        cases = [
            # method, request slots, request size, reply slots, reply size
            ("Read", [(32, "OpenArray", "Buffer"), (36, "Integer", "Count")], 40,
             [(20, "OpenArray", "Buffer"), (24, "Integer", "Result")], 28),
            ("Write", [(32, "OpenArray", "Buffer"), (36, "Integer", "Count"),
                       (40, "Integer", "Offset")], 44, [(20, "Integer", "Result")], 24),
            ("ReadEx", [(32, "OpenArray", "Buffer"), (36, "Integer", "Count")], 40,
             [(20, "Real", "Progress"), (28, "Integer", "ReadCount"),
              (32, "OpenArray", "Buffer"), (36, "Boolean", "Result")], 37),
        ]
        intf = self.model.interfaces["IQZReader"]
        for name, req, req_size, rep, rep_size in cases:
            with self.subTest(name):
                m = next(m for m in intf.methods if m.name == name)
                ml = idlgen.method_layout(self.model, intf, m)
                self.assertEqual([(s.offset, s.type.kind, s.name) for s in ml.request.slots], req)
                self.assertEqual(ml.request.static_size, req_size)
                self.assertEqual([(s.offset, s.type.kind, s.name) for s in ml.reply.slots], rep)
                self.assertEqual(ml.reply.static_size, rep_size)
                self.assertEqual(ml.request.slots[0].type.element.size, 1)

    def test_the_invoker_holds_the_bytes_and_answers_them(self):
        _, body = self.case("ReadEx")
        self.assertIn("std::vector<uint8_t> a2{};", body)
        self.assertIn("wire::Bytes::Get(in, 32, a2);", body)
        self.assertIn("target->ReadEx(a0, a1, std::span<uint8_t>(a2), a3);", body)
        self.assertIn("wire::Bytes::Put(res, 32, a2);", body)
        self.assertIn("wire::Bool::Put(res, 36, r);", body)
        _, body = self.case("Write")
        self.assertIn("target->Write(std::span<const uint8_t>(a0), a1, a2);", body)
        self.assertNotIn("wire::Bytes::Put(res", body)

    def test_the_proxy_sends_the_view_and_copies_the_answer_back(self):
        proxy = self.texts["_proxy.cpp"]
        body = proxy[proxy.index("  bool ReadEx("):]
        body = body[:body.index("\n  }\n")]
        self.assertIn("wire::Bytes::Put(in_, 32, Buffer);", body)
        self.assertIn("wire::Bytes::Get(out_, 32, Buffer);", body)
        self.assertNotIn("RaiseNotRemoted", proxy)

    def test_the_web_client_sends_and_gets_the_buffer(self):
        name, text = ts_emit.emit_description("s/s.idl", self.t.root, self.t.lock)
        m = re.search(r"^export const IQZReader_ReadEx_Layout: MethodLayout = (.*);$", text, re.M)
        self.assertIsNotNone(m)
        self.assertIn('request: { staticDataSize: 40, params: [{ name: "Buffer"', m.group(1))
        self.assertIn('reply: { staticDataSize: 37, params: [{ name: "Progress"', m.group(1))
        self.assertIn('{ name: "Buffer", type: ', m.group(1).split("reply:")[1])


class EnumAliasTests(unittest.TestCase):
    """The names of an enumeration's values and their further names: checked against the C++
    declaration by the generated header, each exported with its value by the web client's
    module."""

    KIND = ("type TKind enum size 1 max 1 unit U header a/kind.h\n"
            "  value kFirst = 0\n  value kSecond = 1\n"
            "  alias kDefault = 0\n  alias kKeyValue = 1\n")
    NAMES = (("kFirst", 0), ("kSecond", 1), ("kDefault", 0), ("kKeyValue", 1))

    def test_the_header_checks_each_name_against_the_cpp_enumeration(self):
        t = Tree({"a/a.idl": BASE + "unit U\n" + self.KIND + "type TOther enum size 1 max 3\n"})
        try:
            model, texts = t.run("a/a.idl")
            self.assertEqual(model.types["TKind"].values, [("kFirst", 0), ("kSecond", 1)])
            self.assertEqual(model.types["TKind"].aliases, [("kDefault", 0), ("kKeyValue", 1)])
            self.assertEqual(model.types["TOther"].values, [])
            self.assertEqual(model.types["TOther"].aliases, [])
            h = texts["_intf.h"]
            for name, value in self.NAMES:
                self.assertIn(f'static_assert(TKind{{{name}}} == {value}, "the enumeration TKind '
                              f'must declare {name} with the value {value}");', h)
            self.assertEqual(h.count("static_assert("), len(self.NAMES))
            self.assertIn('#include "a/kind.h"', h)
            name, ts = ts_emit.emit_description("a/a.idl", t.root, t.lock)
            self.assertIn("export type TKind = number;\n" + "".join(
                f"export const {n}: TKind = {v};\n" for n, v in self.NAMES), ts)
            self.assertNotIn("export const", ts.split("export type TOther = number;")[1]
                             .split("\n\n")[0])
        finally:
            t.close()

    def test_values_alone_are_checked_and_exported(self):
        t = Tree({"a/a.idl": BASE + "unit U\ntype TKind enum size 1 max 2 header a/kind.h\n"
                  "  value kA = 0\n  value kB = 1\n  value kC = 2\n"})
        try:
            model, texts = t.run("a/a.idl")
            self.assertEqual(model.types["TKind"].names(), [("kA", 0), ("kB", 1), ("kC", 2)])
            self.assertEqual(texts["_intf.h"].count("static_assert("), 3)
            _, ts = ts_emit.emit_description("a/a.idl", t.root, t.lock)
            self.assertIn("export const kA: TKind = 0;\nexport const kB: TKind = 1;\n"
                          "export const kC: TKind = 2;\n", ts)
        finally:
            t.close()

    def test_alias_errors(self):
        values = "type TK enum size 1 max 1 header k.h\n  value kX = 0\n  value kY = 1\n"
        cases = {
            "  alias kA = 0\n": "alias outside an enumeration type",
            "type TS set size 1 max 2\n  alias kA = 0\n": "alias outside an enumeration type",
            "type TR record\n  alias kA = 0\n": "alias outside an enumeration type",
            "type TK enum size 1 max 1\n  alias kA = 0\n":
                "alias kA needs the header declaring TK",
            "type TK enum size 1 max 1 header k.h\n  alias kA = 2\n":
                "alias kA of TK must name an ordinal from 0 to 1",
            "type TK enum size 1 max 1 header k.h\n  alias kA = -1\n":
                "alias kA of TK must name an ordinal from 0 to 1",
            values + "  alias kA = 0\n  alias kA = 1\n": "alias kA of TK declared twice",
            values + "  alias kX = 1\n": "alias kX of TK declared twice",
            "type TK enum size 1 max 1 header k.h\n  alias kA = 0 kB\n": "unexpected 'kB' after alias kA",
            "type TK enum size 1 max 1 header k.h\n  alias a.b = 0\n": "alias a.b must be an identifier",
            "type TK enum size 1 max 1 header k.h\nunit V\n  alias kA = 0\n":
                "alias outside an enumeration type",
            "type TK enum size 1 max 1 header k.h\n  alias kA = 0\n":
                "the further names of TK need the names of its values",
        }
        expect_description_errors(self, cases)

    def test_value_errors(self):
        cases = {
            "  value kA = 0\n": "value outside an enumeration type",
            "type TS set size 1 max 2\n  value kA = 0\n": "value outside an enumeration type",
            "type TK enum size 1 max 1\n  value kA = 0\n":
                "value kA needs the header declaring TK",
            "type TK enum size 1 max 1 header k.h\n  value kA = 2\n":
                "value kA of TK must name an ordinal from 0 to 1",
            "type TK enum size 1 max 1 header k.h\n  value kA = 1\n":
                "value kA of TK must name the ordinal 0 (the values in order from 0)",
            "type TK enum size 1 max 2 header k.h\n  value kA = 0\n  value kB = 0\n":
                "value kB of TK must name the ordinal 1",
            "type TK enum size 1 max 1 header k.h\n  value kA = 0\n  value kA = 1\n":
                "value kA of TK declared twice",
            "type TK enum size 1 max 1 header k.h\n  value kA = 0\n  alias kB = 0\n"
            "  value kC = 1\n": "value kC of TK must come before its further names",
            "type TK enum size 1 max 2 header k.h\n  value kA = 0\n  value kB = 1\n":
                "TK names its values 0 to 1 of 0 to 2",
            "type TK enum size 1 max 1 header k.h\n  value kA = 0 kB\n":
                "unexpected 'kB' after value kA",
            "type TK enum size 1 max 0 header k.h\n  value kA = 0\n"
            "type TJ enum size 1 max 1 header k.h\n  value kB = 0\n  value kA = 1\n":
                "kA names a value of both TK and TJ",
            "type TK enum size 1 max 0 header k.h\n  value kA = 0\n"
            "type TJ enum size 1 max 0 header k.h\n  value kB = 0\n  alias kA = 0\n":
                "kA names a value of both TK and TJ",
        }
        expect_description_errors(self, cases)

    def test_the_conversion_forms_carry_their_remote_names(self):
        idl = "nodes/transform/conversion/conversion.idl"
        lock = ts_emit.lock_for(ROOT, idl)
        model, main, _ = ts_emit.load_model(idl, ROOT, lock)
        kind = model.types["TQZVariablesToDataResultTableKind"]
        self.assertEqual(kind.values, [("vdtrColumns", 0), ("vdtrRows", 1)])
        self.assertEqual(kind.aliases, [("vdtrDefault", 0), ("vdtrKeyValue", 1)])
        _, ts = ts_emit.emit_description(idl, ROOT, lock)
        for name, value in kind.names():
            self.assertIn(f"export const {name}: TQZVariablesToDataResultTableKind = {value};\n", ts)


if __name__ == "__main__":
    unittest.main()

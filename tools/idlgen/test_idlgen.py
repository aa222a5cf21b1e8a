"""Tests of the interface generator: parsing, identifier allocation and the lock file, the
generated C++ texts. Run: /usr/bin/python3 -m unittest discover -s tools/idlgen"""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import idlgen  # noqa: E402

BASE = """\
metadata
unit System
interface IUnknown {00000000-0000-0000-C000-000000000046} @0 extern core/object.h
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
        for suffix in ("_intf.h", "_intf_ids.h", "_intf_meta.cpp", "_intf_remote.cpp"):
            with open(os.path.join(out, stem + suffix), encoding="utf-8") as f:
                texts[suffix] = f.read()
        return model, texts

    def lock_text(self):
        with open(self.lock, encoding="utf-8") as f:
            return f.read()

    def close(self):
        self.dir.cleanup()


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
             "  method M()\n  method M()\n", "", "declared twice"),
            ("oneway result", BASE + "interface IQZX : IUnknown "
             "{11111111-0000-0000-0000-000000000009}\n  method M(): Integer oneway\n", "",
             "one-way"),
        ]
        for label, idl, lock, message in cases:
            with self.subTest(label):
                t = self.tree({"a/a.idl": idl}, lock)
                with self.assertRaises(idlgen.IdlError) as cm:
                    t.run("a/a.idl")
                self.assertIn(message, str(cm.exception))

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
        include "core/format.h"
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
        self.assertIn("{&TypeInfoOf<IQZItems>, amPublic, 6, 5, kIQZItemsProps},", meta)
        self.assertNotIn("IQZLocalOnly", meta)
        self.assertIn("gRegistrator.Init(kTable, 5, false);", meta)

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
        self.assertIn('#include "core/format.h"', h)
        self.assertIn("void RegisterCPropMetadata();", h)
        self.assertLess(h.index("struct IQZColumnInfoLink :"),
                        h.index("struct IQZColumnInfoLinkDef :"))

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


class RepositoryTests(unittest.TestCase):
    """The committed descriptions and lock file agree: every id is allocated (CI builds with
    --frozen) and nothing is duplicated."""

    def test_committed_descriptions_need_no_new_ids(self):
        root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
        lock = os.path.join(os.path.dirname(__file__), "ids.lock")
        with open(lock, encoding="utf-8") as f:
            idlgen.Lock.parse(f.read(), lock)
        for folder, _, names in os.walk(root):
            if os.path.relpath(folder, root).startswith(("build", ".git")):
                continue
            for name in names:
                if name.endswith(".idl"):
                    rel = os.path.relpath(os.path.join(folder, name), root)
                    with self.subTest(rel), tempfile.TemporaryDirectory() as out:
                        with tempfile.NamedTemporaryFile("w+", suffix=".lock") as copy:
                            with open(lock, encoding="utf-8") as f:
                                copy.write(f.read())
                            copy.flush()
                            idlgen.generate(rel, root, copy.name, out, frozen=True)


if __name__ == "__main__":
    unittest.main()

import { describe, expect, it } from "vitest";

import type { IQZEnumTypeInfoService_Proxy, IQZInterfaceEditor_Proxy, IQZInterfaceInfoDef_Proxy } from "../generated/qz.core.rpc";
import { type FieldSpec, categoryCaption, fieldGroups, gridRows } from "./PropertyGrid";
import { type InspectorProperty, DataKind, editedValue, editorKindOf, expandElements, parseEditorText, readProperties, readValue, writeValue } from "./properties";

interface PropSpec {
  name: string;
  caption?: string;
  kind: number;
  visibility?: number;
  writable?: boolean;
  indexed?: boolean;
  type?: string;
}

function def(props: PropSpec[], parent: unknown = null) {
  return {
    get_Parent: async () => parent,
    get_PropertiesCount: async () => props.length,
    InterfacePropertiesMetadata: async (i: number) => {
      const p = props[i]!;
      return {
        get_PropertyName: async () => p.name,
        get_Caption: async () => p.caption ?? "",
        get_Visibility: async () => p.visibility ?? 0,
        get_DataKind: async () => p.kind,
        get_IsWritable: async () => p.writable ?? true,
        get_IsReadable: async () => true,
        get_IndexType: async () => (p.indexed ? 1 : 0),
        get_TypeInfo: async () => p.type ?? null,
      };
    },
  };
}

const enums = {
  GetEnumInfoByType: async (type: unknown) =>
    type === "TJoinKind" ? { names: ["jkInner", "jkLeft"], descs: ["Inner join", ""] } : { names: [], descs: [] },
} as unknown as IQZEnumTypeInfoService_Proxy;

describe("the inspector's properties from the metadata", () => {
  it("lists the published properties of the interface and its ancestors with captions and editors", async () => {
    const base = def([
      { name: "Name", caption: "Имя узла", kind: DataKind.String },
      { name: "Secret", kind: DataKind.String, visibility: 4 },
      { name: "Hidden", kind: DataKind.Boolean },
    ]);
    const own = def(
      [
        { name: "Kind", caption: "Join kind", kind: DataKind.Enum, type: "TJoinKind" },
        { name: "Limit", kind: DataKind.Integer, visibility: 6 },
        { name: "Ratio", kind: DataKind.Float },
        { name: "Columns", kind: DataKind.String, indexed: true, writable: false },
        { name: "Hidden", kind: DataKind.Boolean, visibility: 5 },
      ],
      base,
    );
    const props = await readProperties(own as unknown as IQZInterfaceInfoDef_Proxy, enums);
    expect(props.map((p) => [p.name, p.caption, p.editor, p.indexed])).toEqual([
      ["Name", "Имя узла", "string", false],
      ["Kind", "Join kind", "enum", false],
      ["Limit", "Limit", "integer", false],
      ["Ratio", "Ratio", "float", false],
      ["Columns", "Columns", "readonly", true],
    ]);
    expect(props[1]!.enumCaptions).toEqual(["Inner join", "jkLeft"]);
  });

  it.each([
    ["Password", "password"],
    ["ProxyPassword", "password"],
    ["Token", "password"],
    ["AccessToken", "password"],
    ["ClientSecret", "password"],
    ["UserName", "field"],
    ["TokenURL", "field"],
  ])("text property %s: edited as %s, a secret never read", async (name, form) => {
    const [p] = await readProperties(def([{ name, kind: DataKind.String }]) as unknown as IQZInterfaceInfoDef_Proxy, enums);
    expect(p!.form).toBe(form);
    const read: string[] = [];
    const editor = {
      InterfacePropInvoker: async (n: string) => {
        read.push(n);
        return { get_AsString: async () => "the value" };
      },
    } as unknown as IQZInterfaceEditor_Proxy;
    expect(await readValue(editor, p!)).toBe(form === "password" ? null : "the value");
    expect(read).toEqual(form === "password" ? [] : [name]);
  });

  it.each([
    [DataKind.Boolean, true, "boolean"],
    [DataKind.Enum, true, "enum"],
    [DataKind.Integer, true, "integer"],
    [DataKind.Float, true, "float"],
    [DataKind.String, true, "string"],
    [DataKind.Interface, true, "readonly"],
    [DataKind.Integer, false, "readonly"],
  ] as const)("data kind %d, writable %s: %s", (kind, writable, editor) => {
    expect(editorKindOf(kind, writable)).toBe(editor);
  });

  it.each([
    ["integer", "42", { value: 42n }],
    ["integer", " -7 ", { value: -7n }],
    ["integer", "9007199254740993", { value: 9007199254740993n }],
    ["integer", "4.5", { error: '"4.5" is not a valid integer value' }],
    ["integer", "", { error: '"" is not a valid integer value' }],
    ["float", "2.5e3", { value: 2500 }],
    ["float", "abc", { error: '"abc" is not a valid floating point value' }],
    ["float", "", { error: '"" is not a valid floating point value' }],
    ["string", " kept ", { value: " kept " }],
  ] as const)("%s editor text %j", (kind, text, result) => {
    expect(parseEditorText(kind, text)).toEqual(result);
  });

  it("reads and writes through the invoker and keeps the server's refusal", async () => {
    const written: unknown[] = [];
    const editor = {
      InterfacePropInvoker: async (name: string) => ({
        get_AsInteger: async () => 5n,
        set_AsInteger: async (v: bigint) => {
          if (v < 0n) throw new Error(`Value of "${name}" must not be negative`);
          written.push(v);
        },
      }),
    } as unknown as IQZInterfaceEditor_Proxy;
    const limit = {
      name: "Limit",
      caption: "Limit",
      dataKind: DataKind.Integer,
      editor: "integer" as const,
      form: "field" as const,
      readable: true,
      writable: true,
      indexed: false,
    };
    expect(await readValue(editor, limit)).toBe(5n);
    await writeValue(editor, limit, 10n);
    await expect(writeValue(editor, limit, -1n)).rejects.toThrow('Value of "Limit" must not be negative');
    expect(written).toEqual([10n]);
  });
});

describe("indexed properties", () => {
  // Weights: three Float elements; Names: no element; Items: interfaces (no row).
  const calls: string[] = [];
  const values = [0.5, 1.5, 2.5];
  const editor = {
    InterfacePropInvoker: async (name: string) => ({
      get_ItemsCount: async () => (name === "Weights" ? 3n : 0n),
      AsIndexedFloat: async (i: bigint) => values[Number(i)],
      SetAsIndexedFloat: async (i: bigint, v: number) => {
        if (v < 0) throw new Error("Weight must not be negative");
        calls.push(`${name}[${i}] := ${v}`);
        values[Number(i)] = v;
      },
      get_AsFloat: async () => {
        throw new Error("not indexed");
      },
    }),
  } as unknown as IQZInterfaceEditor_Proxy;
  const prop = (name: string, kind: number, indexed: boolean) => ({
    name,
    caption: name,
    dataKind: kind,
    editor: editorKindOf(kind, true),
    form: "field" as const,
    readable: true,
    writable: true,
    indexed,
  });

  it("shows an element for each counted item, labelled with its index, read and written by index", async () => {
    const rows = await expandElements(editor, [
      prop("Limit", DataKind.Integer, false),
      prop("Weights", DataKind.Float, true),
      prop("Names", DataKind.String, true),
      prop("Items", DataKind.Interface, true),
    ]);
    expect(rows.map((r) => [r.caption, r.index])).toEqual([
      ["Limit", undefined],
      ["Weights[0]", 0],
      ["Weights[1]", 1],
      ["Weights[2]", 2],
    ]);
    expect(await Promise.all(rows.slice(1).map((r) => readValue(editor, r)))).toEqual([0.5, 1.5, 2.5]);
    await writeValue(editor, rows[2]!, 4);
    await expect(writeValue(editor, rows[3]!, -1)).rejects.toThrow("Weight must not be negative");
    expect(calls).toEqual(["Weights[1] := 4"]);
    expect(await readValue(editor, rows[2]!)).toBe(4);
  });
});

describe("leaving an edited field", () => {
  it("writes only a changed value, and never a text that is no value", () => {
    const cases: [Parameters<typeof editedValue>, ReturnType<typeof editedValue>][] = [
      [["integer", "1000", 1000n], null],
      [["integer", " 1000 ", 1000n], null],
      [["integer", "+1000", 1000], null],
      [["integer", "1001", 1000n], { value: 1001n }],
      [["integer", "9007199254740993", 9007199254740992n], { value: 9007199254740993n }],
      [["integer", "x", 1000n], { error: '"x" is not a valid integer value' }],
      [["float", "2.50", 2.5], null],
      [["float", "2.5e0", 2.5], null],
      [["float", "2.25", 2.5], { value: 2.25 }],
      [["float", "", 2.5], { error: '"" is not a valid floating point value' }],
      [["string", "abc", "abc"], null],
      [["string", "abc ", "abc"], { value: "abc " }],
      [["string", "", "abc"], { value: "" }],
      // A value that could not be read is written as typed.
      [["integer", "5", null], { value: 5n }],
    ];
    for (const [args, expected] of cases) expect([args, editedValue(...args)]).toEqual([args, expected]);
  });
});

describe("the grid's headings", () => {
  it.each([
    ["IQZModelComponentEngine", "Model Component Engine"],
    ["IQZTestTableEngine", "Test Table Engine"],
    ["IQZHTTPClientEngine", "HTTP Client Engine"],
    ["IArray<Double>", "Array<Double>"],
  ])("%s is headed %s", (name, caption) => {
    expect(categoryCaption(name)).toBe(caption);
  });
});

describe("the fields a step lists", () => {
  const prop = (name: string, more: Partial<InspectorProperty> = {}): InspectorProperty => ({
    name,
    caption: name,
    dataKind: DataKind.Boolean,
    editor: "boolean",
    form: "check",
    readable: true,
    writable: true,
    indexed: false,
    ...more,
  });
  // The settings hold a debug object with its own settings; a second object holds none.
  const own = [prop("ProduceErrorDescs"), prop("DumpRequest"), prop("RequestDebug", { dataKind: DataKind.Interface, editor: "readonly", group: true }), prop("Other", { group: true })];
  const groups = new Map([["RequestDebug", [prop("DumpRequest", { caption: "Dump" }), prop("ResponseStub", { dataKind: DataKind.String, editor: "string", form: "field" })]]]);
  const shown = (fields: FieldSpec[]) => gridRows(own, fields, groups).map((r) => [r.group ?? "", r.p.name, r.p.caption, r.p.form]);
  it.each([
    ["the settings' own, in the listed order", [{ name: "DumpRequest" }, { name: "ProduceErrorDescs" }], [["", "DumpRequest", "DumpRequest", "check"], ["", "ProduceErrorDescs", "ProduceErrorDescs", "check"]]],
    ["a group's, not the own one of the same name", [{ name: "DumpRequest", group: "RequestDebug" }], [["RequestDebug", "DumpRequest", "Dump", "check"]]],
    ["a group's with the step's caption and form", [{ name: "ResponseStub", group: "RequestDebug", caption: "Stub", form: "trigger" }], [["RequestDebug", "ResponseStub", "Stub", "trigger"]]],
    ["own and a group's mixed, in the listed order", [{ name: "ResponseStub", group: "RequestDebug" }, { name: "ProduceErrorDescs" }], [["RequestDebug", "ResponseStub", "ResponseStub", "field"], ["", "ProduceErrorDescs", "ProduceErrorDescs", "check"]]],
    ["none of a group that holds no object", [{ name: "DumpRequest", group: "Other" }], []],
    ["none of a name the group's object does not publish", [{ name: "ProduceErrorDescs", group: "RequestDebug" }], []],
  ] as [string, FieldSpec[], string[][]][])("%s", (_what, fields, rows) => {
    expect(shown(fields)).toEqual(rows);
  });

  it("name each group they reach into once, in their order", () => {
    expect(fieldGroups([{ name: "a", group: "B" }, { name: "c" }, { name: "d", group: "A" }, { name: "e", group: "B" }])).toEqual(["B", "A"]);
    expect(fieldGroups(undefined)).toEqual([]);
  });
});

// The property inspector's model: the properties of an object as its interface metadata
// describes them (captions, visibility, data kinds, counts), read and written through the
// server's property invoker. Only published properties are listed; a property without a
// caption shows its name. Editors go by data kind; a value the server refuses keeps the
// server's text.
import type { IQZEnumTypeInfoService_Proxy, IQZInterfaceEditor_Proxy, IQZInterfaceInfoDef_Proxy } from "../generated/qz.core.rpc";

// Data kinds of the metadata (ipdk...).
export const DataKind = {
  None: 0,
  Integer: 1,
  Boolean: 2,
  Float: 3,
  DateTime: 4,
  String: 5,
  Guid: 6,
  Variant: 7,
  Interface: 8,
  Array: 9,
  DynamicArray: 10,
  Enum: 11,
  Set: 12,
  Char: 13,
} as const;

// Visibility (am...): the default stands for published.
export const AccessModifier = { Default: 0, Published: 6 } as const;
// Index types (ipit...).
export const IndexType = { UnIndexed: 0, Indexed: 1 } as const;

export type EditorKind = "boolean" | "enum" | "integer" | "float" | "string" | "readonly";

export interface InspectorProperty {
  readonly name: string;
  readonly caption: string;
  readonly dataKind: number;
  readonly editor: EditorKind;
  readonly readable: boolean;
  readonly writable: boolean;
  readonly indexed: boolean;
  // For enumerations: the captions of the values, by ordinal.
  readonly enumCaptions?: readonly string[];
  // For one element of an indexed property: its index (its caption is "%s[%d]").
  readonly index?: number;
}

export const InspectorTexts = {
  notAnInteger: (text: string) => `"${text}" is not a valid integer value`,
  notAFloat: (text: string) => `"${text}" is not a valid floating point value`,
  element: (caption: string, index: number) => `${caption}[${index}]`,
} as const;

export function editorKindOf(dataKind: number, writable: boolean): EditorKind {
  if (!writable) return "readonly";
  switch (dataKind) {
    case DataKind.Boolean:
      return "boolean";
    case DataKind.Enum:
      return "enum";
    case DataKind.Integer:
      return "integer";
    case DataKind.Float:
      return "float";
    case DataKind.String:
    case DataKind.Char:
      return "string";
    default:
      return "readonly";
  }
}

export function isPublished(visibility: number): boolean {
  return visibility === AccessModifier.Default || visibility === AccessModifier.Published;
}

// The interface and its ancestors, the root first.
async function definitionChain(info: IQZInterfaceInfoDef_Proxy): Promise<IQZInterfaceInfoDef_Proxy[]> {
  const chain: IQZInterfaceInfoDef_Proxy[] = [];
  for (let d: IQZInterfaceInfoDef_Proxy | null = info; d && chain.length < 64; d = await d.get_Parent()) chain.unshift(d);
  return chain;
}

// The published properties of an interface definition and its ancestors (a name once, as
// the most derived definition describes it).
export async function readProperties(
  info: IQZInterfaceInfoDef_Proxy,
  enums: IQZEnumTypeInfoService_Proxy | null,
): Promise<InspectorProperty[]> {
  const byName = new Map<string, InspectorProperty>();
  for (const def of await definitionChain(info)) {
    const count = await def.get_PropertiesCount();
    for (let i = 0; i < count; ++i) {
      const p = await def.InterfacePropertiesMetadata(i);
      if (!p) continue;
      const name = await p.get_PropertyName();
      if (!isPublished(await p.get_Visibility())) {
        byName.delete(name);
        continue;
      }
      const dataKind = await p.get_DataKind();
      const writable = await p.get_IsWritable();
      let enumCaptions: string[] | undefined;
      if (dataKind === DataKind.Enum && enums) {
        const info = await enums.GetEnumInfoByType(await p.get_TypeInfo());
        enumCaptions = info.names.map((n, k) => info.descs[k] || n);
      }
      byName.delete(name);
      byName.set(name, {
        name,
        caption: (await p.get_Caption()) || name,
        dataKind,
        editor: editorKindOf(dataKind, writable),
        readable: await p.get_IsReadable(),
        writable,
        indexed: (await p.get_IndexType()) === IndexType.Indexed,
        enumCaptions,
      });
    }
  }
  return [...byName.values()];
}

export type EditorValue = boolean | number | bigint | string;

// The value an editor's text stands for, or the text of what is wrong with it.
export function parseEditorText(kind: EditorKind, text: string): { value: EditorValue } | { error: string } {
  const t = text.trim();
  switch (kind) {
    case "integer":
      return /^[+-]?\d+$/.test(t) ? { value: BigInt(t) } : { error: InspectorTexts.notAnInteger(text) };
    case "float": {
      const v = Number(t);
      return t !== "" && Number.isFinite(v) ? { value: v } : { error: InspectorTexts.notAFloat(text) };
    }
    case "boolean":
      return { value: t.toLowerCase() === "true" };
    default:
      return { value: text };
  }
}

// What leaving an edited field writes: the value its text stands for when it differs from the
// value the field shows (null: unchanged, nothing is written), or the text of what is wrong
// with the text.
export function editedValue(
  kind: EditorKind,
  text: string,
  shown: EditorValue | null,
): { value: EditorValue } | { error: string } | null {
  const r = parseEditorText(kind, text);
  if ("error" in r || shown === null) return r;
  let same: boolean;
  switch (kind) {
    case "integer":
      same = typeof shown !== "boolean" && typeof shown !== "string" && BigInt(r.value as bigint) === BigInt(shown);
      break;
    case "float":
      same = Number(r.value) === Number(shown);
      break;
    default:
      same = r.value === shown;
  }
  return same ? null : r;
}

// The kinds whose elements are read and written one by one.
const ScalarKinds: ReadonlySet<number> = new Set([
  DataKind.Integer,
  DataKind.Boolean,
  DataKind.Float,
  DataKind.DateTime,
  DataKind.String,
  DataKind.Guid,
  DataKind.Enum,
  DataKind.Char,
]);

// The rows of the properties: an indexed property becomes one row for each of its elements
// (as many as the invoker counts: the list's Count, else the count property's value), each
// labelled "%s[%d]"; an indexed property of no scalar kind shows no row.
export async function expandElements(editor: IQZInterfaceEditor_Proxy, props: readonly InspectorProperty[]): Promise<InspectorProperty[]> {
  const rows: InspectorProperty[] = [];
  for (const p of props) {
    if (!p.indexed) {
      rows.push(p);
      continue;
    }
    if (!ScalarKinds.has(p.dataKind)) continue;
    const inv = await editor.InterfacePropInvoker(p.name);
    const count = inv ? Number(await inv.get_ItemsCount()) : 0;
    for (let i = 0; i < count; ++i) rows.push({ ...p, caption: InspectorTexts.element(p.caption, i), index: i });
  }
  return rows;
}

// Reads a property's value through the invoker.
export async function readValue(editor: IQZInterfaceEditor_Proxy, p: InspectorProperty): Promise<EditorValue | null> {
  if (!p.readable) return null;
  const inv = await editor.InterfacePropInvoker(p.name);
  if (!inv) return null;
  if (p.index !== undefined) {
    const i = BigInt(p.index);
    switch (p.dataKind) {
      case DataKind.Boolean:
        return inv.AsIndexedBoolean(i);
      case DataKind.Enum:
        return inv.AsIndexedEnum(i);
      case DataKind.Integer:
        return inv.AsIndexedInteger(i);
      case DataKind.Float:
      case DataKind.DateTime:
        return inv.AsIndexedFloat(i);
      case DataKind.String:
      case DataKind.Char:
        return inv.AsIndexedString(i);
      case DataKind.Guid:
        return inv.AsIndexedGuid(i);
      default:
        return null;
    }
  }
  switch (p.dataKind) {
    case DataKind.Boolean:
      return inv.get_AsBoolean();
    case DataKind.Enum:
      return inv.get_AsEnum();
    case DataKind.Integer:
      return inv.get_AsInteger();
    case DataKind.Float:
    case DataKind.DateTime:
      return inv.get_AsFloat();
    case DataKind.String:
    case DataKind.Char:
      return inv.get_AsString();
    case DataKind.Guid:
      return inv.get_AsGUID();
    default:
      return null;
  }
}

// Writes a value through the invoker; the server's refusal is raised as it came.
export async function writeValue(editor: IQZInterfaceEditor_Proxy, p: InspectorProperty, value: EditorValue): Promise<void> {
  const inv = await editor.InterfacePropInvoker(p.name);
  if (!inv) return;
  if (p.index !== undefined) {
    const i = BigInt(p.index);
    switch (p.editor) {
      case "boolean":
        return inv.SetAsIndexedBoolean(i, Boolean(value));
      case "enum":
        return inv.SetAsIndexedEnum(i, Number(value));
      case "integer":
        return inv.SetAsIndexedInteger(i, BigInt(value));
      case "float":
        return inv.SetAsIndexedFloat(i, Number(value));
      case "string":
        return inv.SetAsIndexedString(i, String(value));
      default:
        return;
    }
  }
  switch (p.editor) {
    case "boolean":
      return inv.set_AsBoolean(Boolean(value));
    case "enum":
      return inv.set_AsEnum(Number(value));
    case "integer":
      return inv.set_AsInteger(BigInt(value));
    case "float":
      return inv.set_AsFloat(Number(value));
    case "string":
      return inv.set_AsString(String(value));
    default:
      return;
  }
}

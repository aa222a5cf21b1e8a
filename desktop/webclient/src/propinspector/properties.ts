// The property inspector's model: the properties of an object as its interface metadata
// describes them (captions, visibility, data kinds, counts), read and written through the
// server's property invoker. Only published properties are listed; a property without a
// caption shows its name. The metadata tells each property's data kind (and, for an
// enumeration, its type, whose captions the server's IQZEnumTypeInfoService gives): the
// editor goes by it. A single interface property is a group of the properties of the object
// it holds. The metadata has no hint of a secret: a text property named "...Password",
// "...Token" (an OAuth token) or "...Secret" is edited as a password (write-only: never read,
// never shown). A value the server refuses keeps the
// server's text.
import type {
  IQZEnumTypeInfoService_Proxy,
  IQZInterfaceEditor_Proxy,
  IQZInterfaceInfoDef_Proxy,
  IQZInterfacePropInvoker_Proxy,
} from "../generated/qz.core.rpc";
import { type EditorForm, type EditorValue, EditorTexts, type ValueKind, formOf } from "../propedit/formats";

export { editedValue, parseEditorText, type EditorValue } from "../propedit/formats";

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

export type EditorKind = ValueKind;

export interface InspectorProperty {
  readonly name: string;
  readonly caption: string;
  readonly dataKind: number;
  readonly editor: EditorKind;
  // How the editor shows the value (the kind's usual form unless a wizard says otherwise).
  readonly form: EditorForm;
  readonly readable: boolean;
  readonly writable: boolean;
  readonly indexed: boolean;
  // For enumerations: the captions of the values, by ordinal.
  readonly enumCaptions?: readonly string[];
  // For one element of an indexed property: its index (its caption is "%s[%d]").
  readonly index?: number;
  // A single interface property: a group of the properties of the object it holds.
  readonly group?: boolean;
  // The definition that declares the property (its category).
  readonly category?: string;
}

export const InspectorTexts = {
  notAnInteger: EditorTexts.notAnInteger,
  notAFloat: EditorTexts.notAFloat,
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
    case DataKind.DateTime:
      return "datetime";
    case DataKind.String:
      return "string";
    case DataKind.Char:
      return "char";
    case DataKind.Guid:
      return "guid";
    case DataKind.Variant:
      return "variant";
    default:
      return "readonly";
  }
}

// A text property that holds a secret, by its name.
export function isSecretName(name: string): boolean {
  return /(password|token|secret)$/i.test(name);
}

// The editor's usual form for a property.
export function defaultForm(kind: EditorKind, name: string): EditorForm {
  return kind === "string" && isSecretName(name) ? "password" : formOf(kind);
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
// the most derived definition describes it), each with the name of the definition that
// declares it as its category.
export async function readProperties(
  info: IQZInterfaceInfoDef_Proxy,
  enums: IQZEnumTypeInfoService_Proxy | null,
): Promise<InspectorProperty[]> {
  const byName = new Map<string, InspectorProperty>();
  for (const def of await definitionChain(info)) {
    const count = await def.get_PropertiesCount();
    const category = typeof def.get_Name === "function" ? await def.get_Name() : undefined;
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
      const indexed = (await p.get_IndexType()) === IndexType.Indexed;
      let enumCaptions: string[] | undefined;
      if (dataKind === DataKind.Enum && enums) {
        const info = await enums.GetEnumInfoByType(await p.get_TypeInfo());
        enumCaptions = info.names.map((n, k) => info.descs[k] || n);
      }
      const editor = editorKindOf(dataKind, writable);
      byName.delete(name);
      byName.set(name, {
        name,
        caption: (await p.get_Caption()) || name,
        dataKind,
        editor,
        form: defaultForm(editor, name),
        readable: await p.get_IsReadable(),
        writable,
        indexed,
        enumCaptions,
        ...(dataKind === DataKind.Interface && !indexed ? { group: true } : {}),
        ...(category ? { category } : {}),
      });
    }
  }
  return [...byName.values()];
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

// The data type of a variant property's value (dtNone when the invoker names none).
export async function variantType(editor: IQZInterfaceEditor_Proxy, p: InspectorProperty): Promise<number> {
  const inv = await editor.InterfacePropInvoker(p.name);
  return inv ? await inv.get_VariantType() : 0;
}

// Reads a property's value through the invoker. A secret is never read.
export async function readValue(editor: IQZInterfaceEditor_Proxy, p: InspectorProperty): Promise<EditorValue | null> {
  if (!p.readable || p.form === "password" || p.group) return null;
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
        return inv.AsIndexedFloat(i);
      case DataKind.DateTime:
        return inv.AsIndexedDateTime(i);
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
      return inv.get_AsFloat();
    case DataKind.DateTime:
      return inv.get_AsDateTime();
    case DataKind.String:
    case DataKind.Char:
      return inv.get_AsString();
    case DataKind.Guid:
      return inv.get_AsGUID();
    case DataKind.Variant:
      return inv.get_AsVariant();
    default:
      return null;
  }
}

async function writeIndexed(inv: IQZInterfacePropInvoker_Proxy, p: InspectorProperty, i: bigint, value: EditorValue): Promise<void> {
  switch (p.editor) {
    case "boolean":
      return inv.SetAsIndexedBoolean(i, Boolean(value));
    case "enum":
      return inv.SetAsIndexedEnum(i, Number(value));
    case "integer":
      return inv.SetAsIndexedInteger(i, BigInt(value as bigint));
    case "float":
      return inv.SetAsIndexedFloat(i, Number(value));
    case "datetime":
      return inv.SetAsIndexedDateTime(i, Number(value));
    case "string":
    case "char":
      return inv.SetAsIndexedString(i, String(value));
    case "guid":
      return inv.SetAsIndexedGuid(i, String(value));
    case "variant":
      return inv.SetAsIndexedVariant(i, value);
    default:
      return;
  }
}

// Writes a value through the invoker; the server's refusal is raised as it came.
export async function writeValue(editor: IQZInterfaceEditor_Proxy, p: InspectorProperty, value: EditorValue): Promise<void> {
  const inv = await editor.InterfacePropInvoker(p.name);
  if (!inv) return;
  if (p.index !== undefined) return writeIndexed(inv, p, BigInt(p.index), value);
  switch (p.editor) {
    case "boolean":
      return inv.set_AsBoolean(Boolean(value));
    case "enum":
      return inv.set_AsEnum(Number(value));
    case "integer":
      return inv.set_AsInteger(BigInt(value as bigint));
    case "float":
      return inv.set_AsFloat(Number(value));
    case "datetime":
      return inv.set_AsDateTime(Number(value));
    case "string":
    case "char":
      return inv.set_AsString(String(value));
    case "guid":
      return inv.set_AsGUID(String(value));
    case "variant":
      return inv.set_AsVariant(value);
    default:
      return;
  }
}

// The template of the table-to-tree node as its editor holds it: a tree of nodes, each with its
// name, caption, flags, data type and links (a value node's source column, an array's index
// column shown as its "Global index"). The editor changes a copy and writes it back onto the
// node's definitions (template_sync.ts); a node is addressed by the indexes of its path below
// the root ([] is the root).
import { TableLinkTexts } from "../uniondata/table_links";

export const DataType = { None: 0, Boolean: 1, DateTime: 2, Float: 3, Integer: 4, String: 5, Variant: 6 } as const;
export const DataTypeCaptions = ["Container", "Boolean", "Date/time", "Float", "Integer", "String", "Variant"] as const;

export const TemplateTexts = {
  rootNotDeleted: "It is not possible to delete root node",
  deleteLinks: "Do you want to delete all links?",
  notLinked: "not linked",
  globalIndex: "Global index",
  depthRange: "The depth of recursion is a whole number from 1 to 32",
  notWrittenBack: (refusal: string, failure: string) => `${refusal}; the template found could not be written back: ${failure}`,
} as const;

// The most levels of recursive content one generation from a schema unfolds.
export const MaxRecursionDepth = 32;

// The depth of recursion typed by the user: a whole number from 1 to MaxRecursionDepth.
export function recursionDepth(text: string): number {
  const t = text.trim();
  const n = /^[0-9]+$/.test(t) ? Number(t) : NaN;
  if (!Number.isInteger(n) || n < 1 || n > MaxRecursionDepth) throw new Error(TemplateTexts.depthRange);
  return n;
}

// The template once the user changed it: no longer the one the schema built, so none of its
// nodes can be generated further.
export function settled(n: TemplateNode): TemplateNode {
  const children = n.children.map(settled);
  if (!n.expandable && children.every((c, i) => c === n.children[i])) return n;
  return { ...n, expandable: false, children };
}

// The paths of the nodes whose sub nodes can be generated further, in the order shown.
export function expandablePaths(root: TemplateNode): number[][] {
  const out: number[][] = [];
  const walk = (n: TemplateNode, path: number[]) => {
    if (n.expandable) out.push(path);
    n.children.forEach((c, i) => walk(c, [...path, i]));
  };
  walk(root, []);
  return out;
}

export interface TemplateNode {
  readonly name: string;
  readonly caption: string;
  readonly isArray: boolean;
  // Container when DataType.None.
  readonly dataType: number;
  readonly source: string;
  readonly index: string;
  readonly children: readonly TemplateNode[];
  // Built from a schema and not yet unfolded (a recursive element): its sub nodes can be
  // generated one level further. Only while the template is the one the schema built.
  readonly expandable?: boolean;
  // The node's definition on the server, as it was read (none for a node added since): the
  // write changes that definition, so that what the editor does not show of it (a link kept
  // for a column the input lost) stays.
  readonly origin?: object;
}

export interface TemplateColumn {
  readonly name: string;
  readonly caption: string;
  readonly dataType: number;
  // The node's settings keep the column for a link, but its input no longer has it.
  readonly missing?: boolean;
}

export function isContainer(n: TemplateNode): boolean {
  return n.dataType === DataType.None;
}

export function newNode(name: string): TemplateNode {
  return { name, caption: name, isArray: false, dataType: DataType.String, source: "", index: "", children: [] };
}

export function nodeAt(root: TemplateNode, path: readonly number[]): TemplateNode {
  return path.reduce((n, i) => n.children[i]!, root);
}

function replaceAt(root: TemplateNode, path: readonly number[], make: (n: TemplateNode) => TemplateNode): TemplateNode {
  if (path.length === 0) return make(root);
  const [first, ...rest] = path;
  return { ...root, children: root.children.map((c, i) => (i === first ? replaceAt(c, rest, make) : c)) };
}

// A name not used by the node's children: base, base_1, base_2 ...
function freeName(children: readonly TemplateNode[], base: string): string {
  const used = new Set(children.map((c) => c.name));
  if (!used.has(base)) return base;
  for (let k = 1; ; ++k) if (!used.has(`${base}_${k}`)) return `${base}_${k}`;
}

// A new child at the end of the node at path (the node becomes a container).
export function addChild(root: TemplateNode, path: readonly number[], base = "Node"): TemplateNode {
  return replaceAt(root, path, (n) => ({ ...n, dataType: DataType.None, source: "", children: [...n.children, newNode(freeName(n.children, base))] }));
}

// A new node right after the node at path among its siblings (the root has none).
export function addSibling(root: TemplateNode, path: readonly number[], base = "Node"): TemplateNode {
  if (path.length === 0) return root;
  const parent = path.slice(0, -1);
  const at = path[path.length - 1]!;
  return replaceAt(root, parent, (n) => {
    const children = [...n.children];
    children.splice(at + 1, 0, newNode(freeName(n.children, base)));
    return { ...n, children };
  });
}

export function editNode(root: TemplateNode, path: readonly number[], change: Partial<Omit<TemplateNode, "children">>): TemplateNode {
  return replaceAt(root, path, (n) => {
    const next = { ...n, ...change };
    // A container takes no source column, a node that is not an array no index column.
    return { ...next, source: isContainer(next) ? "" : next.source, index: next.isArray ? next.index : "", children: isContainer(next) ? next.children : [] };
  });
}

export function deleteNode(root: TemplateNode, path: readonly number[]): TemplateNode {
  if (path.length === 0) throw new Error(TemplateTexts.rootNotDeleted);
  const parent = path.slice(0, -1);
  const at = path[path.length - 1]!;
  return replaceAt(root, parent, (n) => ({ ...n, children: n.children.filter((_, i) => i !== at) }));
}

// Moves the node one place up (-1) or down (+1) among its siblings; nothing past the ends.
export function moveNode(root: TemplateNode, path: readonly number[], by: -1 | 1): TemplateNode {
  if (path.length === 0) return root;
  const parent = path.slice(0, -1);
  const at = path[path.length - 1]!;
  return replaceAt(root, parent, (n) => {
    const to = at + by;
    if (to < 0 || to >= n.children.length) return n;
    const children = [...n.children];
    [children[at], children[to]] = [children[to]!, children[at]!];
    return { ...n, children };
  });
}

// Whether a node of type node takes its values from a column of type column.
export function typesCompatible(node: number, column: number): boolean {
  if (node === column) return true;
  if (node === DataType.Float && column === DataType.Integer) return true;
  if (node === DataType.Variant && column !== DataType.None) return true;
  return column === DataType.Variant && node !== DataType.None;
}

export function indexTypeValid(column: number): boolean {
  return column === DataType.Integer || column === DataType.Variant;
}

// The choices of a link's select for the column name it keeps (value): "not linked", then the
// columns that suit the node. A kept name stays choosable as it stands: "<name> (missing)"
// when the input no longer has the column, else the column's caption (one that no longer
// suits the node: the node's check says why).
export function linkChoices(value: string, columns: readonly TemplateColumn[], suits: (c: TemplateColumn) => boolean): { value: string; label: string }[] {
  const offered = columns.filter((c) => !c.missing && suits(c)).map((c) => ({ value: c.name, label: c.caption }));
  const choices = [{ value: "", label: TemplateTexts.notLinked }, ...offered];
  if (value && !offered.some((c) => c.value === value)) {
    const column = columns.find((c) => c.name === value && !c.missing);
    choices.push({ value, label: column ? column.caption : TableLinkTexts.missing(value) });
  }
  return choices;
}

export function clearLinks(root: TemplateNode): TemplateNode {
  return { ...root, source: "", index: "", children: root.children.map(clearLinks) };
}

function linkedNames(n: TemplateNode, out: Set<string>): Set<string> {
  if (n.source) out.add(n.source);
  if (n.index) out.add(n.index);
  n.children.forEach((c) => linkedNames(c, out));
  return out;
}

// Links every unlinked value node to the first column not yet linked whose type suits it and
// whose name equals the node's name, or whose caption equals the node's caption or its
// composite caption (the captions below the root joined by "." or by any one other
// character), letter case aside. A column the input no longer has is never linked; a node
// kept linked to one counts as unlinked (it keeps the kept name when no column suits it).
export function autoLink(root: TemplateNode, columns: readonly TemplateColumn[]): TemplateNode {
  const used = linkedNames(root, new Set());
  const linked = (name: string) => name !== "" && columns.some((c) => c.name === name && !c.missing);
  const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();
  const composite = (captions: readonly string[], text: string) => {
    if (captions.length === 0) return false;
    const joined = captions.join(".");
    if (same(joined, text)) return true;
    // Any one separator: a character that is neither a letter nor a digit (a space too).
    for (const ch of new Set(text.replace(/[\p{L}\p{N}]/gu, ""))) if (same(captions.join(ch), text)) return true;
    return false;
  };
  const walk = (n: TemplateNode, captions: readonly string[]): TemplateNode => {
    const here = [...captions, n.caption];
    let next = n;
    if (!isContainer(n) && !linked(n.source)) {
      const found = columns.find((c) => !c.missing && !used.has(c.name) && typesCompatible(n.dataType, c.dataType) && (same(c.name, n.name) || same(c.caption, n.caption) || composite(here, c.caption)));
      if (found) {
        used.add(found.name);
        next = { ...n, source: found.name };
      }
    }
    // An array's "Global index" is a node like the others: named after the array with
    // "_global_index", captioned "Global index" (its composite caption the array's and that).
    if (next.isArray && !linked(next.index)) {
      const indexName = `${next.name}_global_index`;
      const indexCaptions = [...here, TemplateTexts.globalIndex];
      const found = columns.find(
        (c) =>
          !c.missing &&
          !used.has(c.name) &&
          indexTypeValid(c.dataType) &&
          (same(c.name, indexName) || same(c.caption, TemplateTexts.globalIndex) || composite(indexCaptions, c.caption)),
      );
      if (found) {
        used.add(found.name);
        next = { ...next, index: found.name };
      }
    }
    return { ...next, children: next.children.map((c) => walk(c, here)) };
  };
  // The captions of a composite caption start below the root.
  return { ...root, children: root.children.map((c) => walk(c, [])) };
}

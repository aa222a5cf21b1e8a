// The table-to-tree node's template as the editor reads it from the node and writes it back.
// Every node read carries its definition (`origin`); the write changes those definitions in
// place: a sub node read from a definition is written onto that same definition (renamed,
// moved, retyped), definitions no node was read from any more are deleted, and nodes added
// since get new ones. So a link the editor cannot write (the node's interface takes a column,
// never a name) survives every edit: a node kept linked to a column its input lost keeps that
// name, by which the node finds the column again once the input has it back.
//
// The order keeps to what the definitions accept: sub nodes are deleted before a node stops
// being a container, a node becomes a container before it gets sub nodes, and siblings are
// renamed so that no two ever share a name on the way (a name wanted by another is moved
// aside first).
import { IQZDataToTreeNodeDefExtension_GUID } from "../../generated/qz.conversion";
import { IQZDataToTreeNodeDefExtension_Proxy } from "../../generated/qz.conversion.rpc";
import type { IQZColumnInfo_Proxy, IQZColumnInfos_Proxy, IQZDataTreeNodeDef_Proxy, IQZDataTreeXSDNodeDefsBuilder_Proxy, IQZTuneColumnDefs_Proxy } from "../../generated/qz.data.rpc";
import { objectEquals } from "../../rpc/proxy";
import { DataType, type TemplateColumn, type TemplateNode, TemplateTexts, isContainer } from "./tree_template";

export async function extensionOf(def: IQZDataTreeNodeDef_Proxy): Promise<IQZDataToTreeNodeDefExtension_Proxy | null> {
  const exts = await def.get_Extensions();
  const found = exts ? await exts.FindExtension(IQZDataToTreeNodeDefExtension_GUID) : null;
  return found?.Extension ? await found.Extension.$queryInterface(IQZDataToTreeNodeDefExtension_Proxy) : null;
}

// builder: the schema's builder of the template, which tells the nodes left folded.
export async function readTemplateNode(def: IQZDataTreeNodeDef_Proxy, builder: IQZDataTreeXSDNodeDefsBuilder_Proxy | null = null): Promise<TemplateNode> {
  const ext = await extensionOf(def);
  const container = await def.get_IsContainer();
  const subs = await def.get_SubNodes();
  const count = subs ? await subs.get_Count() : 0;
  const children: TemplateNode[] = [];
  for (let i = 0; i < count; ++i) {
    const sub = await subs!.getItem(i);
    if (sub) children.push(await readTemplateNode(sub, builder));
  }
  const name = await def.get_Name();
  return {
    name,
    caption: (await def.get_DisplayName()) || name,
    isArray: await def.get_IsArray(),
    dataType: container ? DataType.None : await def.get_DataType(),
    source: ext ? await ext.get_SourceName() : "",
    index: ext ? await ext.get_IndexColumnName() : "",
    children,
    origin: def,
    ...(builder && container && count === 0 && (await builder.CanExpand(def)) ? { expandable: true } : {}),
  };
}

// The columns of the node's input settings. With an input, one the input's columns no longer
// have (kept for a link) is marked missing; one they have under the name the setting keeps is
// not, even when it no longer suits the setting (retyped upstream).
export async function readTemplateColumns(defs: IQZTuneColumnDefs_Proxy | null, hasInput: boolean, input: IQZColumnInfos_Proxy | null): Promise<TemplateColumn[]> {
  const out: TemplateColumn[] = [];
  const count = defs ? await defs.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const d = await defs!.getItem(i);
    if (!d) continue;
    const name = await d.get_Name();
    const missing = hasInput && !(await d.get_InputColumnInfo()) && !(input && (await input.FindItemByName((await d.get_InputColumnInfoName()) || name)));
    out.push({ name, caption: (await d.get_DisplayName()) || name, dataType: await d.get_DataType(), ...(missing ? { missing } : {}) });
  }
  return out;
}

// One link of a definition: written when the template changed it, or the node's own kind
// changed (retyped: the link is checked against it again); a link the definition keeps as the
// template has it is left as it is (a column the input lost, or one whose type no longer suits
// the node: the run is refused until it is mended).
async function writeLink(
  want: string,
  kept: string,
  retyped: boolean,
  find: (name: string) => Promise<IQZColumnInfo_Proxy | null>,
  set: (c: IQZColumnInfo_Proxy | null) => Promise<void>,
): Promise<void> {
  if (want === kept && !retyped) return;
  const column = want === "" ? null : await find(want);
  if (column) await set(column);
  else if (want !== kept || want === "") await set(null);
}

async function writeLinks(def: IQZDataTreeNodeDef_Proxy, node: TemplateNode, defs: IQZTuneColumnDefs_Proxy | null, retyped: boolean, rearrayed: boolean): Promise<void> {
  const ext = await extensionOf(def);
  if (!ext) return;
  const find = async (name: string) => (defs ? await defs.FindItemByName(name) : null);
  await writeLink(isContainer(node) ? "" : node.source, await ext.get_SourceName(), retyped, find, (c) => ext.set_Source(c));
  await writeLink(node.isArray ? node.index : "", await ext.get_IndexColumnName(), rearrayed, find, (c) => ext.set_IndexColumn(c));
}

// A name for a definition moved aside: its own with a number no sibling has or wants.
function asideName(name: string, taken: ReadonlySet<string>): string {
  for (let k = 1; ; ++k) if (!taken.has(`${name}_${k}`)) return `${name}_${k}`;
}

// Renames siblings to their wanted names without two of them ever sharing one: a definition
// whose wanted name another still has waits for it, and when all that wait wait for each
// other one of them is moved aside. A wanted name that a sibling keeps is the template's own
// duplicate: the definition's refusal says so.
async function renameSiblings(defs: readonly IQZDataTreeNodeDef_Proxy[], wanted: readonly string[]): Promise<void> {
  const names = await Promise.all(defs.map((d) => d.get_Name()));
  const pending = new Set(defs.map((_, i) => i).filter((i) => names[i] !== wanted[i]));
  const holder = (name: string, self: number) => names.findIndex((n, k) => k !== self && n === name);
  while (pending.size > 0) {
    const ready = [...pending].find((i) => holder(wanted[i]!, i) < 0);
    if (ready !== undefined) {
      await defs[ready]!.set_Name(wanted[ready]!);
      names[ready] = wanted[ready]!;
      pending.delete(ready);
      continue;
    }
    const waiting = [...pending].find((i) => pending.has(holder(wanted[i]!, i)));
    if (waiting === undefined) {
      const first = [...pending][0]!;
      await defs[first]!.set_Name(wanted[first]!);
      names[first] = wanted[first]!;
      pending.delete(first);
      continue;
    }
    const aside = holder(wanted[waiting]!, waiting);
    names[aside] = asideName(names[aside]!, new Set([...names, ...wanted]));
    await defs[aside]!.set_Name(names[aside]!);
  }
}

// Whether a definition is the one a node was read from. A definition deleted since (a
// template built from a schema replaces them all) may no longer answer: it is none of them.
async function sameDefinition(def: IQZDataTreeNodeDef_Proxy, origin: object): Promise<boolean> {
  try {
    return await objectEquals(def, origin);
  } catch {
    return false;
  }
}

// The sub nodes of def written from children: the definitions they were read from kept, the
// others deleted, new ones added, then names, order and each one's content.
async function writeSubNodes(def: IQZDataTreeNodeDef_Proxy, children: readonly TemplateNode[], defs: IQZTuneColumnDefs_Proxy | null): Promise<void> {
  const subs = await def.get_SubNodes();
  if (!subs) return;
  const present: IQZDataTreeNodeDef_Proxy[] = [];
  const count = await subs.get_Count();
  for (let i = 0; i < count; ++i) {
    const sub = await subs.getItem(i);
    if (sub) present.push(sub);
  }
  const target: (IQZDataTreeNodeDef_Proxy | null)[] = [];
  const claimed = new Set<number>();
  for (const child of children) {
    let found = -1;
    if (child.origin)
      for (let j = 0; j < present.length && found < 0; ++j) if (!claimed.has(j) && (await sameDefinition(present[j]!, child.origin))) found = j;
    if (found >= 0) claimed.add(found);
    target.push(found >= 0 ? present[found]! : null);
  }
  for (let j = present.length - 1; j >= 0; --j) if (!claimed.has(j)) await subs.Delete(j);
  // The definitions in the server's order from here on.
  const order = present.filter((_, j) => claimed.has(j));
  for (let i = 0; i < children.length; ++i) {
    if (target[i]) continue;
    const made = await subs.get_Add();
    if (!made) throw new Error(`${children[i]!.name}: the node was not added`);
    target[i] = made;
    order.push(made);
  }
  const mine = target as IQZDataTreeNodeDef_Proxy[];
  await renameSiblings(mine, children.map((c) => c.name));
  for (let i = 0; i < mine.length; ++i) {
    const at = order.indexOf(mine[i]!);
    if (at === i) continue;
    await subs.Move(at, i);
    order.splice(i, 0, ...order.splice(at, 1));
  }
  for (let i = 0; i < mine.length; ++i) await writeNode(mine[i]!, children[i]!, defs, false);
}

async function writeNode(def: IQZDataTreeNodeDef_Proxy, node: TemplateNode, defs: IQZTuneColumnDefs_Proxy | null, root: boolean): Promise<void> {
  const was = { container: await def.get_IsContainer(), dataType: await def.get_DataType(), isArray: await def.get_IsArray() };
  await def.set_DisplayName(node.caption);
  // A container before its sub nodes come, a value once they are gone.
  if (!root && isContainer(node)) await def.set_IsContainer(true);
  await def.set_IsArray(node.isArray);
  await writeSubNodes(def, node.children, defs);
  if (!root && !isContainer(node)) {
    await def.set_IsContainer(false);
    await def.set_DataType(node.dataType);
  }
  const retyped = !root && (was.container !== isContainer(node) || (!isContainer(node) && was.dataType !== node.dataType));
  await writeLinks(def, node, defs, retyped, was.isArray !== node.isArray);
}

// The template written onto the node's root definition (the root's own container flag and
// type stay as they are). A write refused part way (a name twice among siblings, a link its
// node cannot take) writes back the template it found, so that the node is left as it was
// and the refusal is raised (with the write-back's own failure, if it fails too).
export async function writeTemplateNode(root: IQZDataTreeNodeDef_Proxy, template: TemplateNode, defs: IQZTuneColumnDefs_Proxy | null): Promise<void> {
  const found = await readTemplateNode(root);
  const write = async (t: TemplateNode) => {
    await root.set_Name(t.name);
    await writeNode(root, t, defs, true);
  };
  try {
    await write(template);
  } catch (e) {
    const back = await write(found).then(
      () => null,
      (failed: unknown) => failed,
    );
    if (back === null) throw e;
    throw new Error(TemplateTexts.notWrittenBack(textOf(e), textOf(back)));
  }
}

function textOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

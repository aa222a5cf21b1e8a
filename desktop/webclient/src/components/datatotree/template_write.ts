// Writing the editor's template back to the table-to-tree node. The node's definitions are
// changed in place: a sub node is found by its name among the ones not yet written (else the
// one at its place whose name nothing further wants, else a new one), moved to its place, and
// the ones left over are deleted. A link is written when its column is there; a kept name no
// column has stays as it is unless the template names another, so a node linked to a column
// its input lost keeps the name and the run says which column it misses.
import { IQZDataToTreeNodeDefExtension_GUID } from "../../generated/qz.conversion";
import { IQZDataToTreeNodeDefExtension_Proxy } from "../../generated/qz.conversion.rpc";
import type { IQZColumnInfo_Proxy, IQZDataTreeNodeDef_Proxy, IQZTuneColumnDefs_Proxy } from "../../generated/qz.data.rpc";
import { type TemplateNode, isContainer } from "./tree_template";

export async function extensionOf(def: IQZDataTreeNodeDef_Proxy): Promise<IQZDataToTreeNodeDefExtension_Proxy | null> {
  const exts = await def.get_Extensions();
  const found = exts ? await exts.FindExtension(IQZDataToTreeNodeDefExtension_GUID) : null;
  return found?.Extension ? await found.Extension.$queryInterface(IQZDataToTreeNodeDefExtension_Proxy) : null;
}

async function writeLinks(def: IQZDataTreeNodeDef_Proxy, node: TemplateNode, defs: IQZTuneColumnDefs_Proxy | null): Promise<void> {
  const ext = await extensionOf(def);
  if (!ext) return;
  const write = async (want: string, kept: () => Promise<string>, set: (c: IQZColumnInfo_Proxy | null) => Promise<void>) => {
    const column = want && defs ? await defs.FindItemByName(want) : null;
    if (!column && want && (await kept()) === want) return;
    await set(column);
  };
  await write(isContainer(node) ? "" : node.source, () => ext.get_SourceName(), (c) => ext.set_Source(c));
  await write(node.isArray ? node.index : "", () => ext.get_IndexColumnName(), (c) => ext.set_IndexColumn(c));
}

export async function writeTemplateNode(def: IQZDataTreeNodeDef_Proxy, node: TemplateNode, defs: IQZTuneColumnDefs_Proxy | null, root: boolean): Promise<void> {
  await def.set_Name(node.name);
  await def.set_DisplayName(node.caption);
  if (!root) {
    await def.set_IsContainer(isContainer(node));
    if (!isContainer(node)) await def.set_DataType(node.dataType);
  }
  await def.set_IsArray(node.isArray);
  await writeLinks(def, node, defs);
  const subs = await def.get_SubNodes();
  if (!subs) return;
  const names: string[] = [];
  const count = await subs.get_Count();
  for (let i = 0; i < count; ++i) names.push((await (await subs.getItem(i))?.get_Name()) ?? "");
  const move = async (from: number, to: number) => {
    if (from === to) return;
    await subs.Move(from, to);
    names.splice(to, 0, names.splice(from, 1)[0]!);
  };
  for (let i = 0; i < node.children.length; ++i) {
    const child = node.children[i]!;
    const named = names.indexOf(child.name, i);
    if (named >= 0) await move(named, i);
    else if (i >= names.length || node.children.slice(i + 1).some((c) => c.name === names[i])) {
      await subs.get_Add();
      names.push(child.name);
      await move(names.length - 1, i);
    }
    const sub = await subs.getItem(i);
    if (sub) await writeTemplateNode(sub, child, defs, false);
    names[i] = child.name;
  }
  for (let i = names.length - 1; i >= node.children.length; --i) await subs.Delete(i);
}

// The navigation tree of the main form, the server's objects as far as the server offers
// them to the session:
//
//   root > home page
//        > packages > each open package > its modules > a module's workflow > its nodes >
//                     their input and output ports; a module's views and connections;
//                     the package's variables, references and reports
//        > file storage > its folders (and the package files in them)
//        > administration (administrators only) > users, shared folders, server settings,
//                     sessions
//        > about
//
// Nodes answer to the names of the address paths: nodes of fixed kind to their kind's name;
// packages to their file name; modules to their unit name, GUID and (the first one) the
// marker; workflow nodes, ports, views, connections and report groups to their name and GUID;
// a reference to the referenced package's name and GUID; a report view to its GUID; a folder
// to its folder name.
import type { IconName } from "@blueprintjs/icons";

import { IQZCaptionInfo_Proxy, IQZList_Proxy } from "../generated/qz.core.rpc";
import { IQZNamedGuidedCollectionItem_Proxy } from "../generated/qz.config.rpc";
import { IQZVariables_Proxy } from "../generated/qz.data.rpc";
import type { IQZModelPackage_Proxy } from "../generated/qz.package.rpc";
import {
  type IQZModelComponentVendors_Proxy,
  IQZModelReportGroup_Proxy,
  type IQZModelReportGroups_Proxy,
  type IQZModelReportViewItems_Proxy,
  IQZModelUnit_Proxy,
  IQZModelWorkFlow_Proxy,
} from "../generated/qz.workflow.rpc";
import type { IQZBaseOrmelinServerSession_Proxy } from "../generated/qz.server.rpc";
import { IQZOrmelinSessionsManagerContainer_Proxy, IQZOrmelinUser_Proxy } from "../generated/qz.server.rpc";
import type { ObjectProxy } from "../rpc/proxy";
import { type AddressNode, type AddressWalk, FirstModuleMarker, hasPackageExtension, openAddress } from "./address";
import type { NavKind } from "./icons_registry";
import { type WorkflowModel, type WorkflowNodeInfo, holdsInnerWorkflow } from "./workflow_model";
import { type ModuleEntry, type PackageEntry, type Workbench, baseName } from "./workbench";

export type { NavKind } from "./icons_registry";

// The workflow model of a module (one for each module, shared with its canvas); null: the
// module's workflow cannot be read.
// inner: the ids of the supernodes down to a supernode's inner workflow (none: the module's).
export type WorkflowOf = (module: ModuleEntry, inner?: readonly string[]) => WorkflowModel | null;

// The inner workflow of a supernode a node lies in: the supernodes' ids down to it from the
// module's workflow, and the caption of the innermost.
export interface InnerFlow {
  readonly path: readonly string[];
  readonly caption: string;
}

// A row of a node's view.
export interface NavDetail {
  readonly name: string;
  readonly value: string;
}

export interface NavNode extends AddressNode {
  readonly kind: NavKind;
  readonly key: string;
  readonly caption: string;
  // Its own icon (else its kind's).
  readonly icon?: IconName;
  // A node without children (no caret in the tree).
  readonly leaf?: boolean;
  readonly pkg?: PackageEntry;
  readonly module?: ModuleEntry;
  // For the nodes inside a workflow: the key of the workflow's node (the view they show), the
  // workflow node's id and, for a port, its side and name.
  readonly workflowKey?: string;
  readonly nodeId?: string;
  readonly port?: { readonly input: boolean; readonly name: string };
  // For the nodes of a supernode's inner workflow (and that workflow's own node).
  readonly inner?: InnerFlow;
  // A package file in the file storage: selecting it opens the package.
  readonly file?: string;
  // A view of the module's views, or a report: the id of the view node it shows.
  readonly viewId?: string;
  // The segment of the node's address path (for nodes below the fixed ones).
  readonly segment?: string;
  readonly parent?: NavNode;
  children(): Promise<readonly NavNode[]>;
  // What the node's view lists besides its children.
  details?(): Promise<readonly NavDetail[]>;
}

// What the navigation reads beyond the open packages.
export interface NavServices {
  // The page's server session (its file storage, accounts and settings).
  readonly session?: Pick<
    IQZBaseOrmelinServerSession_Proxy,
    "get_FileStorage" | "GetUsers" | "GetSharedDirectories" | "get_Settings" | "get_CurrentUser"
  > &
    ObjectProxy;
  // Whether a file-storage folder of that path exists (address walks).
  folderExists?(path: string): Promise<boolean>;
  // Whether a file of that path exists in the file storage.
  fileExists?(path: string): Promise<boolean>;
}

export const NavTexts = {
  root: "Tavrelo",
  home: "Home",
  packages: "Packages",
  workflow: "Workflow",
  inputs: "Inputs",
  outputs: "Outputs",
  variables: "Variables",
  references: "References",
  reports: "Reports",
  views: "Views",
  connections: "Connections",
  vendors: "Kinds",
  kindGuid: "GUID",
  visibility: "Visibility",
  fileStorage: "File storage",
  admin: "Administration",
  users: "Users",
  sharedFolders: "Shared folders",
  settings: "Server settings",
  sessions: "Sessions",
  about: "About",
  nullValue: "(null)",
} as const;

function fixed(kind: NavKind, caption: string, children: () => readonly NavNode[] | Promise<readonly NavNode[]> = () => [], key: string = kind): NavNode {
  return { kind, key, caption, names: [kind], children: async () => children() };
}

export function packageCaption(p: PackageEntry): string {
  return p.name || baseName(p.fileName) || "New package";
}

// ---- Reading lists through the server's collections.

// The items of a collection that answers IQZList (its count) and has getItem.
async function listItems<T>(obj: (ObjectProxy & { getItem(i: number): Promise<T | null> }) | null): Promise<T[]> {
  if (!obj) return [];
  const list = await obj.$queryInterface(IQZList_Proxy);
  const count = list ? await list.get_Count() : 0;
  const items: T[] = [];
  for (let i = 0; i < count; ++i) {
    const item = await obj.getItem(i);
    if (item) items.push(item);
  }
  return items;
}

// The items of an enumerator.
async function enumerate<T>(e: { MoveNext(): Promise<boolean>; get_Current(): Promise<T | null> } | null): Promise<T[]> {
  const items: T[] = [];
  if (!e) return items;
  while (await e.MoveNext()) {
    const item = await e.get_Current();
    if (item) items.push(item);
  }
  return items;
}

const nonEmpty = (...names: string[]) => names.filter((n) => n !== "");

// A child of a node: its key, its address segment and its parent.
function child(parent: NavNode, node: Omit<NavNode, "key" | "parent" | "pkg" | "module"> & { readonly segment: string }): NavNode {
  return { pkg: parent.pkg, module: parent.module, ...node, key: `${parent.key}/${node.segment}`, parent } as NavNode;
}

// ---- Workflow nodes and ports.

// A port answers to its name and GUID; its address segment is its GUID when it has one.
function portNode(parent: NavNode, input: boolean, name: string, guid: string): NavNode {
  return {
    kind: "modelport",
    key: `${parent.key}/${guid || name}`,
    caption: name,
    names: [name, ...(guid ? [guid] : [])],
    pkg: parent.pkg,
    module: parent.module,
    workflowKey: parent.workflowKey,
    nodeId: parent.nodeId,
    ...(parent.inner ? { inner: parent.inner } : {}),
    port: { input, name },
    segment: guid || name,
    parent,
    leaf: true,
    children: async () => [],
  };
}

function portsNode(parent: NavNode, n: WorkflowNodeInfo, input: boolean): NavNode {
  const kind = input ? "modelinputports" : "modeloutputports";
  const names = input ? n.inputs : n.outputs;
  const guids = (input ? n.inputGuids : n.outputGuids) ?? [];
  const node: NavNode = {
    kind,
    key: `${parent.key}/${kind}`,
    caption: input ? NavTexts.inputs : NavTexts.outputs,
    names: [kind],
    pkg: parent.pkg,
    module: parent.module,
    workflowKey: parent.workflowKey,
    nodeId: parent.nodeId,
    ...(parent.inner ? { inner: parent.inner } : {}),
    segment: kind,
    parent,
    children: async () => names.map((name, i) => portNode(node, input, name, guids[i] ?? "")),
  };
  return node;
}

// A workflow node answers to its id, its name and its GUID; its address segment is its id. A
// supernode holds its inner workflow besides its ports.
function modelNode(workflow: NavNode, n: WorkflowNodeInfo, workflowOf: WorkflowOf): NavNode {
  const node: NavNode = {
    kind: "modelnode",
    key: `${workflow.key}/${n.id}`,
    caption: n.caption,
    names: [n.id, ...(n.names ?? [])],
    pkg: workflow.pkg,
    module: workflow.module,
    workflowKey: workflow.key,
    nodeId: n.id,
    ...(workflow.inner ? { inner: workflow.inner } : {}),
    segment: n.id,
    parent: workflow,
    children: async () => [
      portsNode(node, n, true),
      portsNode(node, n, false),
      ...(holdsInnerWorkflow(n.kind) ? [innerWorkflowNode(node, n, workflowOf)] : []),
    ],
  };
  return node;
}

// A supernode's inner workflow: its nodes, shown on a canvas of their own.
function innerWorkflowNode(supernode: NavNode, n: WorkflowNodeInfo, workflowOf: WorkflowOf): NavNode {
  const key = `${supernode.key}/workflow`;
  const inner: InnerFlow = { path: [...(supernode.inner?.path ?? []), n.id], caption: n.caption };
  const workflow: NavNode = {
    kind: "workflow",
    key,
    caption: NavTexts.workflow,
    names: ["workflow"],
    pkg: supernode.pkg,
    module: supernode.module,
    workflowKey: key,
    inner,
    segment: "workflow",
    parent: supernode,
    children: async () => {
      const model = supernode.module ? workflowOf(supernode.module, inner.path) : null;
      return model ? (await model.read()).nodes.map((c) => modelNode(workflow, c, workflowOf)) : [];
    },
  };
  return workflow;
}

// The inner workflow's node of the supernode nodeId of the workflow a node belongs to (the
// node of a module, of its workflow, or of anything inside it); null when there is none.
export async function innerWorkflowOf(node: NavNode, nodeId: string): Promise<NavNode | null> {
  let flow: NavNode | undefined = node;
  if (flow.kind === "modelunit") flow = (await flow.children()).find((c) => c.kind === "workflow");
  else while (flow && flow.key !== flow.workflowKey) flow = flow.parent;
  const supernode = flow ? (await flow.children()).find((c) => c.kind === "modelnode" && c.nodeId === nodeId) : undefined;
  return (supernode ? (await supernode.children()).find((c) => c.kind === "workflow") : undefined) ?? null;
}

// The nodes of one of a module's other workflows (its views, its connections): each answers
// to its name and GUID, its address segment its GUID.
async function workflowItems(parent: NavNode, kind: "modelview" | "connection", workflow: ObjectProxy | null): Promise<NavNode[]> {
  const flow = workflow ? await workflow.$queryInterface(IQZModelWorkFlow_Proxy) : null;
  const list = flow ? await flow.get_Nodes() : null;
  const count = list ? await list.get_Count() : 0;
  const nodes: NavNode[] = [];
  for (let i = 0; i < count; ++i) {
    const n = await list!.getItem(i);
    if (!n) continue;
    const guid = await n.get_GlobalNodeID();
    const caption = await n.get_DisplayName();
    // A connection is shown on the canvas of the module's connections, selected there.
    const shown = kind === "connection" ? { workflowKey: parent.workflowKey, nodeId: guid } : { viewId: guid };
    nodes.push(child(parent, { kind, caption, names: nonEmpty(caption, guid), segment: guid || caption, leaf: true, children: async () => [], ...shown }));
  }
  return nodes;
}

function moduleNode(p: PackageEntry, m: ModuleEntry, index: number, packageNode: NavNode, workflowOf: WorkflowOf): NavNode {
  const key = `${packageNode.key}/${index}`;
  const names = [m.name, ...(m.guid ? [m.guid] : []), ...(index === 0 ? [FirstModuleMarker] : [])];
  const workflowKey = `${key}/workflow`;
  const unit: NavNode = {
    kind: "modelunit",
    key,
    caption: m.name,
    names,
    pkg: p,
    module: m,
    workflowKey,
    parent: packageNode,
    segment: index === 0 ? FirstModuleMarker : m.name,
    children: async () => {
      const list: NavNode[] = [workflow];
      const modelUnit = m.item ? await m.item.get_ModelUnit().catch(() => null) : null;
      const module = modelUnit ? await modelUnit.$queryInterface(IQZModelUnit_Proxy).catch(() => null) : null;
      if (module) {
        // Asked side by side: an address's walk through the module waits for them.
        const [views, connections, vendors] = await Promise.all([
          module.get_ModelViews().catch(() => null),
          module.get_Connections().catch(() => null),
          module.get_Vendors().catch(() => null),
        ]);
        if (views) list.push(moduleFlow(unit, "modelviews", NavTexts.views, "modelview", views));
        if (connections) list.push(moduleFlow(unit, "connections", NavTexts.connections, "connection", connections));
        if (vendors) list.push(vendorsNode(unit, vendors));
      }
      return list;
    },
  };
  const workflow: NavNode = {
    ...fixed("workflow", NavTexts.workflow, () => [], workflowKey),
    pkg: p,
    module: m,
    workflowKey,
    parent: unit,
    segment: "workflow",
    children: async () => {
      const model = workflowOf(m);
      return model ? (await model.read()).nodes.map((n) => modelNode(workflow, n, workflowOf)) : [];
    },
  };
  return unit;
}

function moduleFlow(unit: NavNode, kind: "modelviews" | "connections", caption: string, itemKind: "modelview" | "connection", flow: ObjectProxy): NavNode {
  const node: NavNode = child(unit, {
    kind,
    caption,
    names: [kind],
    segment: kind,
    // The connections are a workflow of their own (a canvas of connection nodes).
    workflowKey: kind === "connections" ? `${unit.key}/connections` : unit.workflowKey,
    children: async () => workflowItems(node, itemKind, flow),
  });
  return node;
}

// The captions of TQZMemberVisibility by ordinal.
export const VisibilityCaptions: readonly string[] = ["Private", "Protected", "Internal", "Public", "Published"];

// The kinds a module makes of its nodes (a loop's node to run, a node made public): each
// answers to its caption and GUID, and shows its GUID and visibility.
function vendorsNode(unit: NavNode, vendors: IQZModelComponentVendors_Proxy): NavNode {
  const node: NavNode = child(unit, {
    kind: "vendors",
    caption: NavTexts.vendors,
    names: ["vendors"],
    segment: "vendors",
    children: async () => {
      const nodes: NavNode[] = [];
      for (const item of await listItems(vendors)) {
        const guid = await item.get_VendorGuid();
        const visibility = await item.get_Visibility();
        const vendor = await item.get_Vendor();
        const info = vendor ? await vendor.$queryInterface(IQZCaptionInfo_Proxy) : null;
        const caption = info ? await info.get_Caption() : "";
        nodes.push(
          child(node, {
            kind: "vendor",
            caption: caption || guid,
            names: nonEmpty(caption, guid),
            segment: guid || caption,
            leaf: true,
            children: async () => [],
            details: async () => [
              { name: NavTexts.kindGuid, value: guid },
              { name: NavTexts.visibility, value: VisibilityCaptions[visibility] ?? String(visibility) },
            ],
          }),
        );
      }
      return nodes;
    },
  });
  return node;
}

// ---- A package's variables, references and reports.

async function valueText(value: { get_IsNull(): Promise<boolean>; get_AsString(): Promise<string> } | null): Promise<string> {
  return !value || (await value.get_IsNull()) ? NavTexts.nullValue : await value.get_AsString();
}

// The name = value rows of a set of variables.
export async function variableRows(vars: IQZVariables_Proxy | null): Promise<NavDetail[]> {
  if (!vars) return [];
  const active = await vars.get_Active();
  const count = await vars.get_Count();
  const rows: NavDetail[] = [];
  for (let i = 0; i < count; ++i) {
    const v = await vars.getItem(i);
    if (!v) continue;
    rows.push({ name: await v.get_Name(), value: active ? await valueText(await v.get_Value()) : NavTexts.nullValue });
  }
  return rows;
}

function variablesNode(pkgNode: NavNode, pkg: IQZModelPackage_Proxy): NavNode {
  return child(pkgNode, {
    kind: "variables",
    caption: NavTexts.variables,
    names: ["variables"],
    segment: "variables",
    leaf: true,
    children: async () => [],
    details: async () => {
      const vars = await pkg.get_Variables();
      return variableRows(vars ? await vars.$queryInterface(IQZVariables_Proxy) : null);
    },
  });
}

function referencesNode(pkgNode: NavNode, pkg: IQZModelPackage_Proxy): NavNode {
  const node: NavNode = child(pkgNode, {
    kind: "references",
    caption: NavTexts.references,
    names: ["references"],
    segment: "references",
    children: async () => {
      const links = await listItems(await pkg.get_References());
      const nodes: NavNode[] = [];
      for (const link of links) {
        const name = await link.get_PackageName();
        const caption = name ? await name.get_Name() : "";
        const guid = name ? await name.get_Guid() : "";
        const hint = await link.get_HintPath();
        const mask = name ? await name.get_VersionMask() : "";
        nodes.push(
          child(node, {
            kind: "reference",
            caption: caption || baseName(hint),
            names: nonEmpty(caption, guid),
            segment: guid || caption || hint,
            leaf: true,
            children: async () => [],
            details: async () => [
              { name: "Package", value: caption },
              { name: "Path", value: hint },
              { name: "Versions", value: mask },
            ],
          }),
        );
      }
      return nodes;
    },
  });
  return node;
}

// A report group's groups and report views; a group answers to its name and GUID, a report
// view to its GUID.
async function reportItems(parent: NavNode, groups: IQZModelReportGroups_Proxy | null, views: IQZModelReportViewItems_Proxy | null): Promise<NavNode[]> {
  const nodes: NavNode[] = [];
  for (const g of await listItems(groups)) {
    const named = await g.$queryInterface(IQZNamedGuidedCollectionItem_Proxy);
    const name = named ? await named.get_Name() : "";
    const guid = named ? await named.get_Guid() : "";
    const group: NavNode = child(parent, {
      kind: "reportsgroup",
      caption: (await g.get_DisplayName().catch(() => "")) || name,
      names: nonEmpty(name, guid),
      segment: guid || name,
      children: async () => {
        const asGroup = await g.$queryInterface(IQZModelReportGroup_Proxy);
        return asGroup ? reportItems(group, await asGroup.get_ReportGroups(), await asGroup.get_ReportViewItems()) : [];
      },
    });
    nodes.push(group);
  }
  for (const r of await listItems(views)) {
    const guid = await r.get_Guid();
    const viewNode = await r.get_ViewNode().catch(() => null);
    const viewId = viewNode ? await viewNode.get_GlobalNodeID().catch(() => "") : "";
    // A report without a name of its own is its view's.
    const viewCaption = async () => (viewNode ? await viewNode.get_DisplayName().catch(() => "") : "");
    nodes.push(
      child(parent, {
        kind: "reportview",
        caption: (await r.get_DisplayName().catch(() => "")) || (await viewCaption().catch(() => "")) || guid,
        names: nonEmpty(guid),
        segment: guid,
        leaf: true,
        ...(viewId ? { viewId } : {}),
        children: async () => [],
      }),
    );
  }
  return nodes;
}

function reportsNode(pkgNode: NavNode, pkg: IQZModelPackage_Proxy): NavNode {
  const node: NavNode = child(pkgNode, {
    kind: "reports",
    caption: NavTexts.reports,
    names: ["reports"],
    segment: "reports",
    children: async () => {
      const reports = await pkg.get_Reports();
      return reports ? reportItems(node, await reports.get_ReportGroups(), await reports.get_ReportViewItems()) : [];
    },
  });
  return node;
}

export function packageNode(p: PackageEntry, index: number, workflowOf: WorkflowOf = () => null, parent?: NavNode): NavNode {
  const key = `packages/${index}`;
  const node: NavNode = {
    kind: "package",
    key,
    caption: packageCaption(p),
    names: p.fileName ? [baseName(p.fileName)] : [],
    pkg: p,
    ...(parent ? { parent } : {}),
    children: async () => [
      ...p.modules.map((m, i) => moduleNode(p, m, i, node, workflowOf)),
      ...(p.proxy ? [variablesNode(node, p.proxy), referencesNode(node, p.proxy), reportsNode(node, p.proxy)] : []),
    ],
  };
  return node;
}

// ---- The file storage.

// Directory and file attributes of the storage's listings.
const NormalDirectoriesOnly = 1 << 2;
const NormalFilesOnly = 1 << 0;

function folderNodes(parent: NavNode, session: NonNullable<NavServices["session"]>, path: string): Promise<NavNode[]> {
  return (async () => {
    const storage = await session.get_FileStorage();
    const list = storage ? await storage.get_FileInfoList() : null;
    if (!list) return [];
    const dirs = await listItems(await list.GetDirectoryItems(path, NormalDirectoriesOnly));
    const nodes: NavNode[] = [];
    for (const d of dirs) {
      const name = baseName(await d.get_FileName());
      const sub = path ? `${path}/${name}` : name;
      const folder: NavNode = child(parent, {
        kind: "folder",
        caption: name,
        names: [name],
        segment: name,
        children: () => folderNodes(folder, session, sub),
      });
      nodes.push(folder);
    }
    const files = await listItems(await list.GetFileInfoItems(path, NormalFilesOnly));
    for (const f of files) {
      const name = baseName(await f.get_FileName());
      if (!hasPackageExtension(name)) continue;
      const file = path ? `${path}/${name}` : name;
      nodes.push(child(parent, { kind: "package", caption: name, names: [], segment: name, file, leaf: true, children: async () => [] }));
    }
    return nodes;
  })();
}

function fileStorageNode(root: NavNode, session: NonNullable<NavServices["session"]>, storageRoot: string): NavNode {
  const node: NavNode = {
    ...fixed("filestorage", NavTexts.fileStorage),
    parent: root,
    storageRoot,
    children: () => folderNodes(node, session, ""),
  };
  return node;
}

// ---- Administration.

const yesNo = (b: boolean) => (b ? "Yes" : "No");

function adminNode(root: NavNode, session: NonNullable<NavServices["session"]>): NavNode {
  const admin: NavNode = {
    ...fixed("admin", NavTexts.admin),
    parent: root,
    children: async () => [users, shared, settings, sessions],
  };
  const users: NavNode = {
    ...fixed("users", NavTexts.users),
    parent: admin,
    children: async () => {
      const accounts = await session.GetUsers();
      // Users, groups and the standard groups (every kind).
      const list = accounts ? await enumerate(await accounts.GetEnumerator(0b111)) : [];
      const nodes: NavNode[] = [];
      for (const u of list) {
        const name = await u.get_Name();
        const display = await u.get_DisplayName();
        const user = await u.$queryInterface(IQZOrmelinUser_Proxy);
        nodes.push(
          child(users, {
            kind: "default",
            icon: user ? "person" : "people",
            caption: display && display !== name ? `${display} (${name})` : name,
            names: [name],
            segment: name,
            leaf: true,
            children: async () => [],
            details: async () => {
              const rows: NavDetail[] = [
                { name: "Name", value: name },
                { name: "Display name", value: display },
              ];
              if (user)
                rows.push(
                  { name: "Administrator", value: yesNo(await user.get_IsAdmin()) },
                  { name: "Designer", value: yesNo(await user.get_IsDesigner()) },
                  { name: "Viewer", value: yesNo(await user.get_IsViewer()) },
                  { name: "Blocked", value: yesNo(await user.get_Blocked()) },
                );
              return rows;
            },
          }),
        );
      }
      return nodes;
    },
  };
  const shared: NavNode = {
    ...fixed("sharedfolders", NavTexts.sharedFolders),
    parent: admin,
    children: async () => {
      const dirs = await session.GetSharedDirectories();
      const list = dirs ? await enumerate(await dirs.GetEnumerator()) : [];
      const nodes: NavNode[] = [];
      for (const d of list) {
        const name = await d.get_Name();
        nodes.push(
          child(shared, {
            kind: "folder",
            icon: "folder-shared",
            caption: name,
            names: [name],
            segment: name,
            leaf: true,
            children: async () => [],
            details: async () => {
              const permissions = await d.get_Permissions();
              const who = permissions ? await enumerate(await permissions.GetEnumerator()) : [];
              return Promise.all(who.map(async (u) => ({ name: await u.get_Name(), value: "Access" })));
            },
          }),
        );
      }
      return nodes;
    },
  };
  const settings: NavNode = {
    ...fixed("properties", NavTexts.settings),
    parent: admin,
    leaf: true,
    details: async () => {
      const s = await session.get_Settings();
      if (!s) return [];
      const ms = (n: number) => (n < 0 ? "Never" : `${n} ms`);
      return [
        { name: "User storage folder", value: await s.get_UserStorageDirectory() },
        { name: "Session backup folder", value: await s.get_SessionBackupDirectory() },
        { name: "Stop timeout", value: ms(await s.get_StopTimeout()) },
        { name: "Package pool size", value: String(await s.get_PackagePoolSize()) },
        { name: "Thread pool size", value: String(await s.get_ThreadPoolSize()) },
        { name: "Session lock timeout", value: ms(await s.get_IdleLockTimeout()) },
        { name: "Session disconnect timeout", value: ms(await s.get_IdleDisconnectTimeout()) },
        { name: "Trace exceptions", value: yesNo(await s.get_TraceExceptions()) },
      ];
    },
  };
  const sessions: NavNode = {
    ...fixed("manager", NavTexts.sessions),
    parent: admin,
    children: async () => {
      const container = await session.$queryInterface(IQZOrmelinSessionsManagerContainer_Proxy);
      const manager = container ? await container.GetSessionsManager() : null;
      if (!manager) return [];
      await manager.UpdateSessionInfos();
      const count = await manager.get_Count();
      const nodes: NavNode[] = [];
      for (let i = 0; i < count; ++i) {
        const info = await manager.SessionInfo(i);
        if (!info) continue;
        const name = await info.get_Name();
        const packages = await info.get_Count();
        nodes.push(
          child(sessions, {
            kind: "default",
            icon: "satellite",
            caption: name || `Session ${i + 1}`,
            names: nonEmpty(name),
            segment: name || String(i + 1),
            leaf: true,
            children: async () => [],
            details: async () => {
              const rows: NavDetail[] = [{ name: "Open packages", value: String(packages) }];
              for (let k = 0; k < packages; ++k) {
                const p = await info.PackageInfo(k);
                if (p) rows.push({ name: await p.get_Name(), value: await p.get_Path() });
              }
              return rows;
            },
          }),
        );
      }
      return nodes;
    },
  };
  return admin;
}

// ---- The tree.

export function buildNavigation(wb: Workbench, workflowOf: WorkflowOf = () => null, services?: NavServices): NavNode {
  const root: NavNode = fixed("root", NavTexts.root, async () => {
    const list: NavNode[] = [home, packages];
    const session = services?.session;
    if (session) {
      // The file storage's root and whether the user administers are asked side by side (each
      // is two exchanges with the server, and an address's walk waits for the root's children).
      const [storageRoot, admin] = await Promise.all([
        session.get_FileStorage().then(
          (storage) => (storage ? storage.get_RootPath().catch(() => "") : null),
          () => null,
        ),
        session.get_CurrentUser().then(
          (user) => (user ? user.get_IsAdmin().catch(() => false) : false),
          () => false,
        ),
      ]);
      if (storageRoot !== null) list.push(fileStorageNode(root, session, storageRoot));
      if (admin) list.push(adminNode(root, session));
    }
    list.push(about);
    return list;
  });
  const home: NavNode = { ...fixed("homepage", NavTexts.home), parent: root, leaf: true };
  const about: NavNode = { ...fixed("about", NavTexts.about), parent: root, leaf: true };
  const packages: NavNode = {
    ...fixed("packages", NavTexts.packages, () => wb.packages.map((p, i) => packageNode(p, i, workflowOf, packages))),
    parent: root,
    // Local package files: a storage path is the file's path.
    storageRoot: "",
  };
  return root;
}

// The node an address shows, with the failure's text when it fails: the home page when the
// address is empty, fails or leads to no node.
export async function openNavAddress(root: NavNode, hash: string, walk: AddressWalk): Promise<{ node: NavNode; error?: string }> {
  const home = async () => (await root.children()).find((n) => n.kind === "homepage") ?? root;
  if ((hash.startsWith("#") ? hash.slice(1) : hash) === "") return { node: await home() };
  const r = await openAddress(root, hash, walk);
  const node = (r.node as NavNode | null) ?? (await home());
  return r.error === undefined ? { node } : { node, error: r.error };
}

// Starts opening the package file that an address names under the packages (the one the
// walk above opens there, unless a folder has its name), before the main form walks the
// address: the walk's open then takes this one's answer, and reports its failure. Only the
// opening is asked of the server. Answers the file, or null when the address names none.
export async function startAddressPackage(wb: Pick<Workbench, "packages" | "openAhead">, hash: string): Promise<string | null> {
  let file: string | null = null;
  await openAddress(buildNavigation(wb as Workbench), hash, {
    folderExists: async () => false,
    openPackage: async (path) => {
      file = path;
      return null;
    },
  });
  if (file !== null) wb.openAhead(file);
  return file;
}

// The address path of a node (for the page's address after `#`).
export function navPath(node: NavNode): string {
  switch (node.kind) {
    case "root":
      return "";
    case "package":
      if (node.pkg) return `packages/${node.pkg.fileName}`;
      break;
    case "modelunit":
    case "workflow": {
      // A supernode's inner workflow lies under the supernode.
      if (node.kind === "workflow" && node.inner) break;
      const p = node.pkg!;
      const first = p.modules[0] === node.module;
      const unit = `packages/${p.fileName}/${first ? FirstModuleMarker : node.module!.name}`;
      return node.kind === "workflow" ? `${unit}/workflow` : unit;
    }
    default:
      break;
  }
  if (!node.parent) return node.kind;
  const up = navPath(node.parent);
  const segment = node.segment ?? node.kind;
  return up ? `${up}/${segment}` : segment;
}

// The navigation tree of the main form: root > home page, packages > each open package >
// its modules > a module's workflow. Nodes answer to the names of the address paths.
import { type AddressNode, FirstModuleMarker } from "./address";
import { type ModuleEntry, type PackageEntry, type Workbench, baseName } from "./workbench";

export type NavKind = "root" | "homepage" | "packages" | "package" | "modelunit" | "workflow";

export interface NavNode extends AddressNode {
  readonly kind: NavKind;
  readonly key: string;
  readonly caption: string;
  readonly pkg?: PackageEntry;
  readonly module?: ModuleEntry;
  children(): Promise<readonly NavNode[]>;
}

function fixed(kind: NavKind, caption: string, children: () => readonly NavNode[] = () => [], key: string = kind): NavNode {
  return { kind, key, caption, names: [kind], children: async () => children() };
}

export function packageCaption(p: PackageEntry): string {
  return p.name || baseName(p.fileName) || "New package";
}

function moduleNode(p: PackageEntry, m: ModuleEntry, index: number, packageKey: string): NavNode {
  const key = `${packageKey}/${index}`;
  const names = [m.name, ...(m.guid ? [m.guid] : []), ...(index === 0 ? [FirstModuleMarker] : [])];
  const workflow: NavNode = { ...fixed("workflow", "Workflow", () => [], `${key}/workflow`), pkg: p, module: m };
  return { kind: "modelunit", key, caption: m.name, names, pkg: p, module: m, children: async () => [workflow] };
}

export function packageNode(p: PackageEntry, index: number): NavNode {
  const key = `packages/${index}`;
  return {
    kind: "package",
    key,
    caption: packageCaption(p),
    names: p.fileName ? [baseName(p.fileName)] : [],
    pkg: p,
    children: async () => p.modules.map((m, i) => moduleNode(p, m, i, key)),
  };
}

export function buildNavigation(wb: Workbench): NavNode {
  const packages: NavNode = {
    ...fixed("packages", "Packages", () => wb.packages.map(packageNode)),
    // Local package files: a storage path is the file's path.
    storageRoot: "",
  };
  return fixed("root", "Tavrelo", () => [fixed("homepage", "Home"), packages]);
}

// The address path of a node (for the page's address after `#`).
export function navPath(node: NavNode): string {
  switch (node.kind) {
    case "root":
      return "";
    case "homepage":
    case "packages":
      return node.kind;
    case "package":
      return `packages/${node.pkg!.fileName}`;
    case "modelunit":
    case "workflow": {
      const p = node.pkg!;
      const first = p.modules[0] === node.module;
      const unit = `packages/${p.fileName}/${first ? FirstModuleMarker : node.module!.name}`;
      return node.kind === "workflow" ? `${unit}/workflow` : unit;
    }
  }
}

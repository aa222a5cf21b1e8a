// The icons registry: the icon of each node kind (by its vendor's GUID, found with the
// registries' look-up: its own GUID, a derived kind's original, then the kind's type parents)
// and of each kind of navigation node. A kind that brings its own icon registers it here
// (IconsRegistry.register with the vendor GUID).
import type { IconName } from "@blueprintjs/icons";

import { IQZConditionComponentVendor_GUID } from "../generated/qz.condition";
import {
  IQZFileConnectionComponentVendor_GUID,
  IQZRESTClientConnectionComponentVendor_GUID,
  IQZXSDFilesConnectionComponentVendor_GUID,
} from "../generated/qz.connections";
import { IQZModelGenericComponentVendor_GUID, IQZModelInputComponentVendor_GUID, IQZModelOutputComponentVendor_GUID } from "../generated/qz.control";
import { IQZExecCmdComponentVendor_GUID } from "../generated/qz.exec_cmd";
import { IQZExecNodeComponentVendor_GUID } from "../generated/qz.exec_node";
import { IQZRESTClientComponentVendor_GUID } from "../generated/qz.http_client";
import { IQZLoopComponentVendor_GUID } from "../generated/qz.loop";
import {
  IQZModelCommonComponentVendor_GUID,
  IQZModelComponentVendor_GUID,
  IQZModelConnectionComponentVendor_GUID,
  IQZModelVariablesComponentVendor_GUID,
} from "../generated/qz.model";
import { IQZModelConnectionReferenceComponentVendor_GUID, IQZReferenceNodeComponentVendor_GUID } from "../generated/qz.workflow";
import { type TypeDescription, type VendorDescription, VendorRegistry } from "./vendor_registry";

// The kinds of the navigation tree's nodes, as the address paths name them.
export const NavKinds = [
  "default",
  "root",
  "homepage",
  "about",
  "admin",
  "users",
  "sharedfolders",
  "properties",
  "manager",
  "filestorage",
  "folder",
  "home",
  "packages",
  "package",
  "variables",
  "reports",
  "reportsgroup",
  "references",
  "reference",
  "modelunit",
  "workflow",
  "modelnode",
  "modelinputports",
  "modeloutputports",
  "modelport",
  "modelviews",
  "modelview",
  "reportview",
  "vendors",
  "vendor",
  "connections",
  "connection",
  "wizard",
  "webservices",
  "scheduler",
] as const;
export type NavKind = (typeof NavKinds)[number];

const NavIcons: Record<NavKind, IconName> = {
  default: "dot",
  root: "application",
  homepage: "home",
  about: "info-sign",
  admin: "shield",
  users: "people",
  sharedfolders: "folder-shared",
  properties: "cog",
  manager: "satellite",
  filestorage: "database",
  folder: "folder-close",
  home: "folder-shared-open",
  packages: "projects",
  package: "box",
  variables: "variable",
  reports: "document",
  reportsgroup: "folder-close",
  references: "link",
  reference: "link",
  modelunit: "application",
  workflow: "flow-branch",
  modelnode: "widget",
  modelinputports: "log-in",
  modeloutputports: "log-out",
  modelport: "dot",
  modelviews: "timeline-bar-chart",
  modelview: "chart",
  reportview: "document",
  vendors: "cube",
  vendor: "cube",
  connections: "data-connection",
  connection: "data-connection",
  wizard: "wrench",
  webservices: "globe-network",
  scheduler: "time",
};

// The icon of a node whose kind has none.
export const DefaultNodeIcon: IconName = "cube";

export class IconsRegistry extends VendorRegistry<IconName> {
  navKind(kind: string): IconName {
    return (NavIcons as Record<string, IconName>)[kind] ?? NavIcons.default;
  }

  // The icon of a navigation node wherever it shows (the tree, its page, its document's tab):
  // its own (a user's, a group's), else its kind's.
  ofNavNode(node: { readonly kind: string; readonly icon?: IconName }): IconName {
    return node.icon ?? this.navKind(node.kind);
  }

  // The icon of a node kind: by the vendor's look-up, else by its type's parents, else the
  // default.
  async ofNodeKind(vendor: VendorDescription, type?: TypeDescription | null): Promise<IconName> {
    return this.ofVendor(vendor) ?? (type ? await this.ofType(type) : null) ?? DefaultNodeIcon;
  }
}

export const iconsRegistry = new IconsRegistry();

// Today's kinds, and the bases that kinds without an icon of their own fall back to.
const KindIcons: readonly [string, IconName][] = [
  [IQZModelVariablesComponentVendor_GUID, "variable"],
  [IQZConditionComponentVendor_GUID, "flow-branch"],
  [IQZLoopComponentVendor_GUID, "repeat"],
  [IQZExecCmdComponentVendor_GUID, "console"],
  [IQZExecNodeComponentVendor_GUID, "send-to-graph"],
  [IQZRESTClientComponentVendor_GUID, "exchange"],
  [IQZRESTClientConnectionComponentVendor_GUID, "globe-network"],
  [IQZFileConnectionComponentVendor_GUID, "folder-open"],
  [IQZXSDFilesConnectionComponentVendor_GUID, "code"],
  [IQZModelGenericComponentVendor_GUID, "layers"],
  [IQZModelInputComponentVendor_GUID, "log-in"],
  [IQZModelOutputComponentVendor_GUID, "log-out"],
  [IQZReferenceNodeComponentVendor_GUID, "link"],
  [IQZModelConnectionReferenceComponentVendor_GUID, "data-lineage"],
  [IQZModelConnectionComponentVendor_GUID, "data-connection"],
  [IQZModelCommonComponentVendor_GUID, "th"],
  [IQZModelComponentVendor_GUID, DefaultNodeIcon],
];
for (const [guid, icon] of KindIcons) iconsRegistry.register(guid, icon);

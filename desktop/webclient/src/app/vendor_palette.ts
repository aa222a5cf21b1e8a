// The node kinds a module offers to this page: its client vendor locator (the module's own
// vendors, the package's and the system's, filtered for the web client), found as the
// module's nodes find their vendors, through the workflow's scope, and enumerated in the
// locator's order. Each kind is listed once per palette group it names; a group is shown when
// it is a basic palette group and not a hidden one (service and viewer kinds). The hidden
// group of connection nodes is shown for the connection kinds (a node that makes a connection
// and hands it on at its "Connection" port), so that a node that needs a connection can be
// given one; the connection-reference kind, which names that group too, stays out. A connection
// kind names its connection kind's groups as well (hidden here): one in the "Databases"
// connection group is listed under that sub-group of the connection nodes' group. Groups are
// read once per enumeration, by their GUID.
import { IQZCaptionInfo_Proxy, IQZEnumerable_Proxy, IQZInterfaceInfo_Proxy, IQZInterfacesScopeContainer_Proxy, IQZPriorityInfo_Proxy, IQZVendorGroupsMember_Proxy, type IQZVendorGroup_Proxy } from "../generated/qz.core.rpc";
import {
  IQZModelComponentVendorBasicGroup_Proxy,
  IQZModelComponentVendorConnectionGroup_Proxy,
  IQZModelComponentVendorHiddenGroup_Proxy,
  IQZModelComponentVendor_Proxy,
  IQZModelConnectionComponentVendor_Proxy,
  IQZModelVariablesComponentVendor_Proxy,
} from "../generated/qz.model.rpc";
import { IQZDatabaseConnectionVendorGroup_GUID } from "../generated/qz.model";
import { IQZClientModelComponentVendorsLocator_GUID } from "../generated/qz.workflow";
import type { ObjectProxy } from "../rpc/proxy";
import type { PaletteVendor } from "./palette";

interface GroupInfo {
  readonly caption: string;
  readonly priority: number;
  readonly shown: boolean;
  // The group of connection nodes.
  readonly connections: boolean;
}

export interface ModuleVendors {
  readonly palette: PaletteVendor[];
  // The kinds by their GUID, to add nodes of.
  readonly vendors: Map<string, IQZModelComponentVendor_Proxy>;
}

async function caption(obj: ObjectProxy): Promise<string> {
  const info = await obj.$queryInterface(IQZCaptionInfo_Proxy);
  return info ? await info.get_Caption() : "";
}

async function guidOf(obj: ObjectProxy): Promise<string> {
  const info = await obj.$queryInterface(IQZInterfaceInfo_Proxy);
  return info ? await info.get_Guid() : "";
}

const sameGuid = (a: string, b: string) => a.toUpperCase() === b.toUpperCase();

async function readGroup(group: IQZVendorGroup_Proxy): Promise<GroupInfo> {
  const priority = await group.$queryInterface(IQZPriorityInfo_Proxy);
  const basic = await group.$queryInterface(IQZModelComponentVendorBasicGroup_Proxy);
  const hidden = basic ? await group.$queryInterface(IQZModelComponentVendorHiddenGroup_Proxy) : null;
  const connections = basic ? null : await group.$queryInterface(IQZModelComponentVendorConnectionGroup_Proxy);
  return {
    caption: await caption(group),
    priority: priority ? await priority.get_Priority() : 0,
    shown: !!basic && !hidden,
    connections: !!connections,
  };
}

// workflow: the module's workflow (its scope's parent is the module's). No locator → no kinds.
export async function readModuleVendors(workflow: ObjectProxy): Promise<ModuleVendors> {
  const palette: PaletteVendor[] = [];
  const vendors = new Map<string, IQZModelComponentVendor_Proxy>();
  const container = await workflow.$queryInterface(IQZInterfacesScopeContainer_Proxy);
  const scope = container ? await container.get_Scope() : null;
  const found = scope ? await scope.FindObject(IQZClientModelComponentVendorsLocator_GUID) : null;
  const enumerable = found?.Result && found.obj ? await found.obj.$queryInterface(IQZEnumerable_Proxy) : null;
  const enumerator = enumerable ? await enumerable.GetEnumerator() : null;
  if (!enumerator) return { palette, vendors };
  const groups = new Map<string, GroupInfo>();
  while (await enumerator.MoveNext()) {
    const current = await enumerator.get_Current();
    const vendor = current ? await current.$queryInterface(IQZModelComponentVendor_Proxy) : null;
    if (!vendor) continue;
    const guid = await guidOf(vendor);
    if (!guid || vendors.has(guid)) continue;
    vendors.set(guid, vendor);
    const member = await vendor.$queryInterface(IQZVendorGroupsMember_Proxy);
    const list = member ? await member.get_Groups() : null;
    const count = list ? await list.get_Count() : 0;
    const name = await caption(vendor);
    const variables = !!(await vendor.$queryInterface(IQZModelVariablesComponentVendor_Proxy));
    const connection = !!(await vendor.$queryInterface(IQZModelConnectionComponentVendor_Proxy));
    const named: { key: string; info: GroupInfo }[] = [];
    for (let i = 0; i < count; ++i) {
      const group = await list!.getItem(i);
      if (!group) continue;
      const key = await guidOf(group);
      let info = groups.get(key);
      if (!info) {
        info = await readGroup(group);
        groups.set(key, info);
      }
      named.push({ key, info });
    }
    const databases = connection ? named.find((g) => sameGuid(g.key, IQZDatabaseConnectionVendorGroup_GUID)) : undefined;
    for (const { key, info } of named) {
      const shownConnection = connection && info.connections;
      palette.push({
        guid,
        caption: name,
        group: info.caption,
        groupKey: key,
        priority: info.priority,
        hidden: !(info.shown || shownConnection),
        ...(shownConnection && databases ? { subgroup: databases.info.caption } : {}),
        ...(variables ? { variables } : {}),
      });
    }
  }
  return { palette, vendors };
}

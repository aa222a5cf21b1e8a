import { describe, expect, it } from "vitest";

import * as config from "../generated/qz.config";
import * as core from "../generated/qz.core";
import * as model from "../generated/qz.model";
import * as pkg from "../generated/qz.package";
import * as server from "../generated/qz.server";
import * as workflow from "../generated/qz.workflow";
import { IQZModelUnitItem_Proxy } from "../generated/qz.package.rpc";
import { IQZInterfaceInfo_Proxy } from "../generated/qz.core.rpc";
import "../generated/qz.all.rpc";
import type { ObjectProxy } from "../rpc/proxy";
import { SessionHost } from "../rpc/session";
import { FakeServer, type ServerObject, channelPair } from "../rpc/testing/fake_server";
import { MessageTransportAsync } from "../rpc/transport";
import { ProxyWorkflowModel, keptOutputView, outputFollow } from "./workflow_proxy_model";

const GA = "{0A000000-0000-4000-8000-000000000001}";
const GB = "{0B000000-0000-4000-8000-000000000002}";

interface FakeNode {
  id: string;
  name: string;
  status: number;
  left: number;
  top: number;
  inputs?: string[];
  outputs?: string[];
  // The workflow node's own GUID (none: its global id).
  guid?: string;
  // The component's binder: which binds its lookups find ("Engine", "" for the root); none:
  // the component offers no binder.
  binds?: string[];
  // The node's kind: its vendor's GUID and, for a derived kind, the original's.
  vendor?: string;
  originalVendor?: string;
}

// The GUID of a node's port, by node index, side and index.
function portGuid(node: number, input: boolean, i: number): string {
  return `{0D${String(node).padStart(6, "0")}-0000-4000-8000-${input ? "1" : "2"}${String(i).padStart(11, "0")}}`;
}

// A link as the fake workflow holds it: node index and port name of each end.
interface FakeLink {
  guid: string;
  source?: [number, string];
  target?: [number, string];
}

// The processes under way in the session's tracker; null: the workflow's scope holds no tracker.
type FakeProcesses = { caption: string; percent: number; text: string }[] | null;

// A view node of the module's views linked to a node's output port: the view kind's vendor GUID.
interface FakeView {
  node: number;
  port: string;
  vendor: string;
}

async function setUp(list: FakeNode[], withPosition = true, links: FakeLink[] = [], processes: FakeProcesses = null, views: FakeView[] = []) {
  const [pageMain, serverMain] = channelPair();
  const [pageNote, serverNote] = channelPair();
  const ids = [
    [pkg.IQZModelUnitItem_InterfaceID, pkg.IQZModelUnitItem_GUID],
    [pkg.IQZPackageModelUnit_InterfaceID, pkg.IQZPackageModelUnit_GUID],
    [pkg.IQZPackageModelWorkFlow_InterfaceID, pkg.IQZPackageModelWorkFlow_GUID],
    [workflow.IQZModelWorkFlow_InterfaceID, workflow.IQZModelWorkFlow_GUID],
    [workflow.IQZModelNodes_InterfaceID, workflow.IQZModelNodes_GUID],
    [workflow.IQZModelNode_InterfaceID, workflow.IQZModelNode_GUID],
    [model.IQZBlockPosition_InterfaceID, model.IQZBlockPosition_GUID],
    [model.IQZModelNodePosition_InterfaceID, model.IQZModelNodePosition_GUID],
    [workflow.IQZWorkFlowNode_InterfaceID, workflow.IQZWorkFlowNode_GUID],
    [workflow.IQZWorkFlowPorts_InterfaceID, workflow.IQZWorkFlowPorts_GUID],
    [workflow.IQZWorkFlowInputPorts_InterfaceID, workflow.IQZWorkFlowInputPorts_GUID],
    [workflow.IQZWorkFlowOutputPorts_InterfaceID, workflow.IQZWorkFlowOutputPorts_GUID],
    [workflow.IQZWorkFlowInputPort_InterfaceID, workflow.IQZWorkFlowInputPort_GUID],
    [workflow.IQZWorkFlowOutputPort_InterfaceID, workflow.IQZWorkFlowOutputPort_GUID],
    [workflow.IQZModelNodeLinks_InterfaceID, workflow.IQZModelNodeLinks_GUID],
    [workflow.IQZModelNodeLink_InterfaceID, workflow.IQZModelNodeLink_GUID],
    [config.IQZNamedGuidedCollection_InterfaceID, config.IQZNamedGuidedCollection_GUID],
    [core.IQZWorkItem_InterfaceID, core.IQZWorkItem_GUID],
    [core.IQZCancellationCookie_InterfaceID, core.IQZCancellationCookie_GUID],
    [core.IQZCancellable_InterfaceID, core.IQZCancellable_GUID],
    [core.IQZProgressTrackerProcessInfo_InterfaceID, core.IQZProgressTrackerProcessInfo_GUID],
    [model.IQZModelComponent_InterfaceID, model.IQZModelComponent_GUID],
    [model.IQZModelConnectionComponent_InterfaceID, model.IQZModelConnectionComponent_GUID],
    [model.IQZComponentPropBinderContainer_InterfaceID, model.IQZComponentPropBinderContainer_GUID],
    [model.IQZCommonPropBinder_InterfaceID, model.IQZCommonPropBinder_GUID],
    [model.IQZComponentPropBinder_InterfaceID, model.IQZComponentPropBinder_GUID],
    [model.IQZPropBindInfo_InterfaceID, model.IQZPropBindInfo_GUID],
    [model.IQZPropBind_InterfaceID, model.IQZPropBind_GUID],
    [core.IQZInterfaceEditor_InterfaceID, core.IQZInterfaceEditor_GUID],
    [core.IQZTypeInfo_InterfaceID, core.IQZTypeInfo_GUID],
    [core.IQZInterfaceInfo_InterfaceID, core.IQZInterfaceInfo_GUID],
    [model.IQZModelComponentVendor_InterfaceID, model.IQZModelComponentVendor_GUID],
    [model.IQZModelComponentVendorMetadata_InterfaceID, model.IQZModelComponentVendorMetadata_GUID],
    [core.IQZInterfaceInfoDef_InterfaceID, core.IQZInterfaceInfoDef_GUID],
    [core.IQZUpdatable_InterfaceID, core.IQZUpdatable_GUID],
    [core.IQZUpdateCookie_InterfaceID, core.IQZUpdateCookie_GUID],
    [core.IQZOperationBrackets_InterfaceID, core.IQZOperationBrackets_GUID],
    [core.IQZOperationBracketsEx_InterfaceID, core.IQZOperationBracketsEx_GUID],
    [core.IQZOperationBracketsExCookie_InterfaceID, core.IQZOperationBracketsExCookie_GUID],
    [core.IQZInterfacesScopeContainer_InterfaceID, core.IQZInterfacesScopeContainer_GUID],
    [core.IQZInterfacesScope_InterfaceID, core.IQZInterfacesScope_GUID],
    [core.IQZClassObjectsLocator_InterfaceID, core.IQZClassObjectsLocator_GUID],
    [core.IQZProgressTracker_InterfaceID, core.IQZProgressTracker_GUID],
    [core.IQZEnumTypeInfoService_InterfaceID, core.IQZEnumTypeInfoService_GUID],
    [core.IQZProgressTrackerProcessControlList_InterfaceID, core.IQZProgressTrackerProcessControlList_GUID],
    [core.IQZProgressTrackerProcessControl_InterfaceID, core.IQZProgressTrackerProcessControl_GUID],
    [workflow.IQZModelUnit_InterfaceID, workflow.IQZModelUnit_GUID],
    [workflow.IQZModelViews_InterfaceID, workflow.IQZModelViews_GUID],
    [workflow.IQZModelViewLink_InterfaceID, workflow.IQZModelViewLink_GUID],
    [server.IQZSessionLog_InterfaceID, server.IQZSessionLog_GUID],
  ] as const;
  const fake = new FakeServer(
    serverMain,
    serverNote,
    [core.methodLayouts, config.methodLayouts, model.methodLayouts, workflow.methodLayouts, pkg.methodLayouts, server.methodLayouts],
    ids.map(([id, guid]) => ({ id, guid })),
  );
  const deleted: string[][] = [];
  const deletedLinks: string[][] = [];
  // The input activations asked for: the node's id and the port names.
  const activations: string[][] = [];
  // The run the workflow starts: it ends after `polls` questions of its end, or when cancelled.
  // A cancel ends it without an error, its process in cancelStatus (explicitly cancelled, or
  // cancelled through its parent).
  // failedNodes: the node indexes whose processes of the run failed, with their errors.
  const run = {
    started: [] as number[][],
    polls: 3,
    percent: 40,
    cancelled: false,
    cancelStatus: 4,
    error: "",
    failedNodes: new Map<number, string>(),
    // The node indexes whose processes are under way, with their status texts.
    runningNodes: new Map<number, string>(),
    // The records the session's log holds (null: the scope holds no log), and those the run
    // adds to it when it starts.
    log: null as server.TQZSessionLogRecord[] | null,
    logged: [] as server.TQZSessionLogRecord[],
  };
  // The processes of the nodes the run ran: the failed ones, and one of the first node that
  // completed.
  const nodeProcess = (index: number, error: string | null, running: string | null = null): ServerObject => ({
    interfaces: [core.IQZProgressTrackerProcessControl_InterfaceID, core.IQZProgressTrackerProcessInfo_InterfaceID],
    methods: {
      [core.IQZProgressTrackerProcessInfo_GetStatus_MethodID]: () => ({ Result: running !== null ? 1 : error === null ? 3 : 5 }),
      [core.IQZProgressTrackerProcessInfo_GetStatusEx_MethodID]: () => ({
        percent: 0,
        statusText: running ?? "",
        Result: running !== null ? 1 : error === null ? 3 : 5,
      }),
      [core.IQZProgressTrackerProcessInfo_get_Caption_MethodID]: () => ({ Result: list[index]!.name }),
      [core.IQZProgressTrackerProcessInfo_get_Target_MethodID]: () => ({ Result: nodeObjects[index] }),
      [core.IQZProgressTrackerProcessInfo_GetErrorDetails_MethodID]: () => ({ message: error ?? "", Result: error !== null }),
    },
  });
  const process: ServerObject = {
    interfaces: [
      core.IQZCancellable_InterfaceID,
      core.IQZProgressTrackerProcessInfo_InterfaceID,
      core.IQZProgressTrackerProcessControl_InterfaceID,
    ],
    methods: {
      [core.IQZProgressTrackerProcessControl_GetChildProcessControlList_MethodID]: () => {
        const children = [
          nodeProcess(0, null),
          ...[...run.failedNodes].map(([i, error]) => nodeProcess(i, error)),
          ...[...run.runningNodes].map(([i, text]) => nodeProcess(i, null, text)),
        ];
        return {
          Result: <ServerObject>{
            interfaces: [core.IQZProgressTrackerProcessControlList_InterfaceID],
            methods: {
              [core.IQZProgressTrackerProcessControlList_get_Count_MethodID]: () => ({ Result: children.length }),
              [core.IQZProgressTrackerProcessControlList_getItem_MethodID]: (v) => ({ Result: children[v.index as number] }),
            },
          },
        };
      },
      [core.IQZCancellable_Cancel_MethodID]: () => {
        run.cancelled = true;
      },
      [core.IQZProgressTrackerProcessInfo_GetStatusEx_MethodID]: () => ({ percent: run.percent, statusText: "Activate nodes", Result: 1 }),
      // Completed, error, cancelled, or still processing.
      [core.IQZProgressTrackerProcessInfo_GetStatus_MethodID]: () => ({
        Result: run.cancelled ? run.cancelStatus : run.error ? 5 : run.polls <= 0 ? 3 : 1,
      }),
    },
  };
  const cookie: ServerObject = {
    interfaces: [core.IQZCancellationCookie_InterfaceID],
    methods: { [core.IQZCancellationCookie_get_Owner_MethodID]: () => ({ Result: process }) },
  };
  const workItem: ServerObject = {
    interfaces: [core.IQZWorkItem_InterfaceID],
    methods: {
      [core.IQZWorkItem_get_Finished_MethodID]: () => ({ Result: run.cancelled || --run.polls <= 0 }),
      [core.IQZWorkItem_get_Failed_MethodID]: () => ({ Result: run.error !== "" }),
      [core.IQZWorkItem_RaiseException_MethodID]: () => {
        throw new Error(run.error);
      },
    },
  };
  // Each port object, and where it is: node index, side and name.
  const portPlace = new Map<ServerObject, { node: number; input: boolean; name: string }>();
  const portObjects: { input: ServerObject[]; output: ServerObject[] }[] = [];
  const nodeObjects: ServerObject[] = [];
  const portsOf = (node: number, input: boolean): ServerObject => {
    const names = (input ? list[node]!.inputs : list[node]!.outputs) ?? [];
    const collection: ServerObject = {
      interfaces: input
        ? [workflow.IQZWorkFlowInputPorts_InterfaceID, workflow.IQZWorkFlowPorts_InterfaceID, config.IQZNamedGuidedCollection_InterfaceID]
        : [workflow.IQZWorkFlowOutputPorts_InterfaceID, workflow.IQZWorkFlowPorts_InterfaceID, config.IQZNamedGuidedCollection_InterfaceID],
      methods: {
        [core.IQZList_get_Count_MethodID]: () => ({ Result: names.length }),
        [input ? workflow.IQZWorkFlowInputPorts_getItem_MethodID : workflow.IQZWorkFlowOutputPorts_getItem_MethodID]: (v) => ({
          Result: ports[v.Index as number],
        }),
        [workflow.IQZWorkFlowPorts_get_ParentNode_MethodID]: () => ({ Result: nodeObjects[node] }),
      },
    };
    const ports = names.map((name, i): ServerObject => {
      const port: ServerObject = {
        interfaces: [input ? workflow.IQZWorkFlowInputPort_InterfaceID : workflow.IQZWorkFlowOutputPort_InterfaceID],
        methods: {
          [config.IQZNamedGuidedCollectionItem_get_Name_MethodID]: () => ({ Result: name }),
          [config.IQZGuidedCollectionItem_get_Guid_MethodID]: () => ({ Result: portGuid(node, input, i) }),
          [config.IQZNamedGuidedCollectionItem_get_Collection_MethodID]: () => ({ Result: collection }),
        },
      };
      portPlace.set(port, { node, input, name });
      return port;
    });
    (portObjects[node] ??= { input: [], output: [] })[input ? "input" : "output"] = ports;
    return collection;
  };
  const portAt = (end: [number, string] | undefined, input: boolean): ServerObject | null => {
    if (!end) return null;
    const side = portObjects[end[0]]![input ? "input" : "output"];
    return side.find((p) => portPlace.get(p)!.name === end[1]) ?? null;
  };
  const linkObject = (l: FakeLink): ServerObject => ({
    interfaces: [workflow.IQZModelNodeLink_InterfaceID],
    methods: {
      [config.IQZGuidedCollectionItem_get_Guid_MethodID]: () => ({ Result: l.guid }),
      [workflow.IQZWorkFlowLink_get_SourcePort_MethodID]: () => ({ Result: portAt(l.source, false) }),
      [workflow.IQZWorkFlowLink_get_TargetPort_MethodID]: () => ({ Result: portAt(l.target, true) }),
      [workflow.IQZModelNodeLink_set_SourcePort_MethodID]: (v) => {
        const place = portPlace.get(v.Port as ServerObject)!;
        l.source = [place.node, place.name];
      },
      [workflow.IQZModelNodeLink_set_TargetPort_MethodID]: (v) => {
        const place = portPlace.get(v.Port as ServerObject)!;
        const taken = links.some((o) => o !== l && o.target?.[0] === place.node && o.target[1] === place.name);
        if (taken) throw new Error(`Link to the input port "${place.name}" of "${list[place.node]!.name}" node already exists`);
        if (l.source?.[0] === place.node) throw new Error("Circular link between nodes is not possible");
        l.target = [place.node, place.name];
      },
    },
  });
  const linkObjects = links.map(linkObject);
  const linkList: ServerObject = {
    interfaces: [workflow.IQZModelNodeLinks_InterfaceID],
    methods: {
      [core.IQZList_get_Count_MethodID]: () => ({ Result: linkObjects.length }),
      [workflow.IQZModelNodeLinks_getItem_MethodID]: (v) => ({ Result: linkObjects[v.Index as number] }),
      [workflow.IQZModelNodeLinks_get_Add_MethodID]: () => {
        const l: FakeLink = { guid: `{0C000000-0000-4000-8000-${String(links.length).padStart(12, "0")}}` };
        links.push(l);
        linkObjects.push(linkObject(l));
        return { Result: linkObjects[linkObjects.length - 1] };
      },
      [workflow.IQZModelNodeLinks_DeleteModelNodeLink_MethodID]: (v) => {
        const i = linkObjects.indexOf(v.Link as ServerObject);
        linkObjects.splice(i, 1);
        links.splice(i, 1);
      },
    },
  };
  // The binder's lookups, as (whether the object was the node's component, path).
  const lookups: [boolean, string][] = [];
  // The brackets opened and closed on the server, in order: the binder's update bracket and
  // the node's configuring bracket.
  const brackets: string[] = [];
  const bracketCookie = (owner: ServerObject, kind: "update" | "configure"): ServerObject => ({
    interfaces: [kind === "update" ? core.IQZUpdateCookie_InterfaceID : core.IQZOperationBracketsExCookie_InterfaceID],
    methods: {
      [kind === "update" ? core.IQZUpdateCookie_get_Owner_MethodID : core.IQZOperationBracketsExCookie_get_Owner_MethodID]: () => ({
        Result: owner,
      }),
    },
  });
  const componentOf = (n: FakeNode): ServerObject => {
    const editorOf = (path: string): ServerObject => {
      const info: ServerObject = {
        interfaces: [core.IQZInterfaceInfoDef_InterfaceID, core.IQZInterfaceInfo_InterfaceID, core.IQZTypeInfo_InterfaceID],
        methods: { [core.IQZInterfaceInfoDef_get_FullName_MethodID]: () => ({ Result: `${n.name}:${path}` }) },
      };
      return { interfaces: [core.IQZInterfaceEditor_InterfaceID], methods: { [core.IQZInterfaceEditor_get_InterfaceInfo_MethodID]: () => ({ Result: info }) } };
    };
    const cookies: ServerObject[] = [];
    const binder: ServerObject = {
      interfaces: [model.IQZComponentPropBinder_InterfaceID, model.IQZCommonPropBinder_InterfaceID, core.IQZUpdatable_InterfaceID],
      methods: {
        [core.IQZUpdatable_BeginUpdate_MethodID]: () => {
          brackets.push(`${n.name}: update`);
          cookies.push(bracketCookie(binder, "update"));
          return { cookie: cookies[cookies.length - 1] };
        },
        [core.IQZUpdatable_EndUpdate_MethodID]: (v) => {
          if (!cookies.includes(v.cookie as ServerObject)) throw new Error("not the binder's cookie");
          brackets.push(`${n.name}: update ended${v.notify ? "" : " without notice"}`);
          return { cookie: null };
        },
        [model.IQZCommonPropBinder_FindBindEditor_MethodID]: (v) => {
          const path = v.APath as string;
          lookups.push([v.AObject === component, path]);
          if (!n.binds?.includes(path)) return { AEditor: null, Result: null };
          const bind: ServerObject = { interfaces: [model.IQZPropBind_InterfaceID, model.IQZPropBindInfo_InterfaceID], methods: {} };
          return { AEditor: editorOf(path), Result: bind };
        },
      },
    };
    const component: ServerObject = {
      interfaces: n.binds ? [model.IQZModelComponent_InterfaceID, model.IQZComponentPropBinderContainer_InterfaceID] : [model.IQZModelComponent_InterfaceID],
      methods: { [model.IQZComponentPropBinderContainer_get_PropBinder_MethodID]: () => ({ Result: binder }) },
    };
    return component;
  };
  list.forEach((n, index) => {
    const component = componentOf(n);
    let open: ServerObject | null = null;
    const assist: ServerObject = {
      interfaces: [core.IQZOperationBracketsEx_InterfaceID, core.IQZOperationBrackets_InterfaceID],
      methods: {
        [core.IQZOperationBracketsEx_BeginOperationEx_MethodID]: () => {
          if (open) throw new Error("configuring already");
          brackets.push(`${n.name}: configure`);
          open = bracketCookie(assist, "configure");
          return { cookie: open };
        },
        [core.IQZOperationBracketsEx_EndOperationEx_MethodID]: (v) => {
          if (v.cookie !== open) throw new Error("not the open cookie");
          open = null;
          brackets.push(`${n.name}: configure ${v.notify ? "cancelled" : "ended"}`);
          return { cookie: null };
        },
      },
    };
    const inputs = portsOf(index, true);
    const outputs = portsOf(index, false);
    nodeObjects.push({
      interfaces: withPosition
        ? [workflow.IQZModelNode_InterfaceID, model.IQZModelNodePosition_InterfaceID, workflow.IQZWorkFlowNode_InterfaceID]
        : [workflow.IQZModelNode_InterfaceID, workflow.IQZWorkFlowNode_InterfaceID],
      methods: {
        [workflow.IQZWorkFlowNode_get_InputPorts_MethodID]: () => ({ Result: inputs }),
        [workflow.IQZWorkFlowNode_get_OutputPorts_MethodID]: () => ({ Result: outputs }),
        [workflow.IQZModelNode_get_GlobalNodeID_MethodID]: () => ({ Result: n.id }),
        [config.IQZNamedGuidedCollectionItem_get_Name_MethodID]: () => ({ Result: n.name }),
        [config.IQZGuidedCollectionItem_get_Guid_MethodID]: () => ({ Result: n.guid ?? n.id }),
        [config.IQZCustomCollectionItem_get_DisplayName_MethodID]: () => ({ Result: n.name }),
        [workflow.IQZModelNode_get_Status_MethodID]: () => ({ Result: n.status }),
        [workflow.IQZModelNode_get_Vendor_MethodID]: () => ({
          Result: n.vendor
            ? <ServerObject>{ interfaces: [core.IQZInterfaceInfo_InterfaceID], methods: { [core.IQZInterfaceInfo_get_Guid_MethodID]: () => ({ Result: n.vendor }) } }
            : null,
        }),
        [workflow.IQZModelNode_get_VendorMetadata_MethodID]: () => ({
          Result: n.originalVendor
            ? <ServerObject>{
                interfaces: [model.IQZModelComponentVendorMetadata_InterfaceID],
                methods: {
                  [model.IQZModelComponentVendorMetadata_get_IsDerivedVendor_MethodID]: () => ({ Result: true }),
                  [model.IQZModelComponentVendorMetadata_get_OriginalVendorGuid_MethodID]: () => ({ Result: n.originalVendor }),
                },
              }
            : null,
        }),
        [workflow.IQZModelNode_get_Component_MethodID]: () => ({ Result: component }),
        [workflow.IQZModelNode_GetConfigureAssist_MethodID]: () => ({ Result: assist }),
        [model.IQZBlockPosition_get_Left_MethodID]: () => ({ Result: n.left }),
        [model.IQZBlockPosition_get_Top_MethodID]: () => ({ Result: n.top }),
        [model.IQZBlockPosition_SetPosition_MethodID]: (v) => {
          n.left = v.Left as number;
          n.top = v.Top as number;
        },
      },
    });
  });
  const nodes: ServerObject = {
    interfaces: [workflow.IQZModelNodes_InterfaceID],
    methods: {
      [core.IQZList_get_Count_MethodID]: () => ({ Result: nodeObjects.length }),
      [workflow.IQZModelNodes_getItem_MethodID]: (v) => ({ Result: nodeObjects[v.Index as number] }),
    },
  };
  const processObjects = (processes ?? []).map(
    (p): ServerObject => ({
      interfaces: [core.IQZProgressTrackerProcessControl_InterfaceID, core.IQZProgressTrackerProcessInfo_InterfaceID],
      methods: {
        [core.IQZProgressTrackerProcessInfo_get_Caption_MethodID]: () => ({ Result: p.caption }),
        [core.IQZProgressTrackerProcessInfo_GetStatusEx_MethodID]: () => ({ percent: p.percent, statusText: p.text, Result: 1 }),
      },
    }),
  );
  const tracker: ServerObject = {
    interfaces: [core.IQZProgressTracker_InterfaceID],
    methods: {
      [core.IQZProgressTracker_GetActiveProcessControlList_MethodID]: () => ({
        Result: <ServerObject>{
          interfaces: [core.IQZProgressTrackerProcessControlList_InterfaceID],
          methods: {
            [core.IQZProgressTrackerProcessControlList_get_Count_MethodID]: () => ({ Result: processObjects.length }),
            [core.IQZProgressTrackerProcessControlList_getItem_MethodID]: (v) => ({ Result: processObjects[v.index as number] }),
          },
        },
      }),
    },
  };
  // The server's enumeration descriptions, found through the scope.
  const enumService: ServerObject = {
    interfaces: [core.IQZEnumTypeInfoService_InterfaceID],
    methods: {
      [core.IQZEnumTypeInfoService_GetEnumInfoByType_MethodID]: () => ({ names: ["jkInner", "jkLeft"], descs: ["Inner join", "Left join"] }),
    },
  };
  // The session's log: the records above the id asked for, and where it stands.
  const sessionLog: ServerObject = {
    interfaces: [server.IQZSessionLog_InterfaceID],
    methods: {
      [server.IQZSessionLog_GetRecords_MethodID]: (v) => {
        const all = run.log ?? [];
        return { LastId: all.length > 0 ? all[all.length - 1]!.Id : 0n, Result: all.filter((r) => r.Id > (v.FromId as bigint)) };
      },
    },
  };
  const scopeLookups: string[] = [];
  const scope: ServerObject = {
    interfaces: [core.IQZInterfacesScope_InterfaceID, core.IQZClassObjectsLocator_InterfaceID],
    methods: {
      [core.IQZClassObjectsLocator_FindObject_MethodID]: (v) => {
        scopeLookups.push(v.id as string);
        if (v.id === core.IQZEnumTypeInfoService_GUID) return { obj: enumService, Result: true };
        if (run.log && v.id === server.IQZSessionLog_GUID) return { obj: sessionLog, Result: true };
        return processes && v.id === core.IQZProgressTracker_GUID ? { obj: tracker, Result: true } : { obj: null, Result: false };
      },
    },
  };
  const wf: ServerObject = {
    interfaces: [pkg.IQZPackageModelWorkFlow_InterfaceID, workflow.IQZModelWorkFlow_InterfaceID, core.IQZInterfacesScopeContainer_InterfaceID],
    methods: {
      [core.IQZInterfacesScopeContainer_get_Scope_MethodID]: () => ({ Result: scope }),
      [workflow.IQZModelWorkFlow_get_Nodes_MethodID]: () => ({ Result: nodes }),
      [workflow.IQZModelWorkFlow_get_Links_MethodID]: () => ({ Result: linkList }),
      [workflow.IQZModelWorkFlow_ActivateAllCancellable_MethodID]: (v) => {
        run.started.push([v.ProcessingMode as number, v.ActivateMode as number]);
        run.log?.push(...run.logged);
        return { Cookie: cookie, Result: workItem };
      },
      // The sources of a node's inputs, run for its wizard: the same work item as a run.
      [workflow.IQZModelWorkFlow_ActivateInputPortsByName_MethodID]: (v) => {
        activations.push([list[nodeObjects.indexOf(v.Node as ServerObject)]!.id, ...(v.Names as string[])]);
        run.started.push([v.ProcessingMode as number, v.ActivateMode as number]);
        return { Result: workItem };
      },
      [workflow.IQZModelWorkFlow_Delete_MethodID]: (v) => {
        deleted.push((v.Nodes as ServerObject[]).map((o) => list[nodeObjects.indexOf(o)]!.id));
        deletedLinks.push((v.Links as ServerObject[]).map((o) => links[linkObjects.indexOf(o)]!.guid));
        if (v.WithBackup !== true || v.DeleteReferences !== false) throw new Error("unexpected flags");
      },
    },
  };
  // The module's views: their links from the nodes' output ports to view nodes of a kind.
  const viewLinks = views.map((v, i): ServerObject => {
    // Its engine answers a GUID that ends in the link's number.
    const engine: ServerObject = { interfaces: [core.IQZInterfaceInfo_InterfaceID], methods: { [core.IQZInterfaceInfo_get_Guid_MethodID]: () => ({ Result: `{00000000-0000-4000-8000-${String(i).padStart(12, "0")}}` }) } };
    const viewNode: ServerObject = {
      interfaces: [workflow.IQZModelNode_InterfaceID],
      methods: {
        [workflow.IQZModelNode_get_Vendor_MethodID]: () => ({
          Result: <ServerObject>{ interfaces: [core.IQZInterfaceInfo_InterfaceID], methods: { [core.IQZInterfaceInfo_get_Guid_MethodID]: () => ({ Result: v.vendor }) } },
        }),
        [workflow.IQZModelNode_ActivateCancellable_MethodID]: () => ({ Cookie: null, Result: null }),
        [workflow.IQZModelNode_get_Component_MethodID]: () => ({
          Result: <ServerObject>{ interfaces: [model.IQZModelComponent_InterfaceID], methods: { [model.IQZModelComponent_get_Engine_MethodID]: () => ({ Result: engine }) } },
        }),
      },
    };
    return {
      interfaces: [workflow.IQZModelViewLink_InterfaceID],
      methods: {
        [workflow.IQZWorkFlowLink_get_SourcePort_MethodID]: () => ({ Result: portAt([v.node, v.port], false) }),
        [workflow.IQZModelViewLink_get_ModelViewNode_MethodID]: () => ({ Result: viewNode }),
      },
    };
  });
  const modelViews: ServerObject = {
    interfaces: [workflow.IQZModelViews_InterfaceID, workflow.IQZModelWorkFlow_InterfaceID],
    methods: {
      [workflow.IQZModelViews_GetLinksByModelNode_MethodID]: (v) => ({
        Result: viewLinks.filter((_, i) => nodeObjects[views[i]!.node] === v.ModelNode),
      }),
    },
  };
  const unit: ServerObject = {
    interfaces: [pkg.IQZPackageModelUnit_InterfaceID, workflow.IQZModelUnit_InterfaceID],
    methods: {
      [pkg.IQZPackageModelUnit_get_WorkFlow_MethodID]: () => ({ Result: wf }),
      [workflow.IQZModelUnit_get_ModelViews_MethodID]: () => ({ Result: modelViews }),
    },
  };
  const item: ServerObject = {
    interfaces: [pkg.IQZModelUnitItem_InterfaceID],
    methods: { [pkg.IQZModelUnitItem_get_ModelUnit_MethodID]: () => ({ Result: unit }) },
  };
  fake.registerMainObject(pkg.IQZModelUnitItem_GUID, item, pkg.IQZModelUnitItem_InterfaceID);
  const { main } = await new SessionHost().createMainObjectProxy(
    new MessageTransportAsync(pageMain, pageNote),
    IQZModelUnitItem_Proxy,
  );
  const sleeps: number[] = [];
  const sleep = async (ms: number) => {
    sleeps.push(ms);
  };
  // The references the page holds on the run's cancellation cookie.
  const cookieHeld = () => fake.referenceCount(cookie, core.IQZCancellationCookie_InterfaceID);
  return {
    model: new ProxyWorkflowModel(main, 100, sleep),
    // The frames the page has sent so far.
    sentFrames: () => pageMain.sent.length,
    deleted,
    deletedLinks,
    list,
    links,
    run,
    sleeps,
    lookups,
    brackets,
    scopeLookups,
    cookieHeld,
    activations,
    workflow: wf,
  };
}

describe("the workflow of a module through the server's model", () => {
  it("reads a workflow of any size in four exchanges: the nodes with their ports and kinds, then the links", async () => {
    const Loop = "{9875BC6A-17A2-465F-B37A-7B300AC52324}";
    const Derived = "{0E000000-0000-4000-8000-00000000000E}";
    const id = (i: number) => `{0A000000-0000-4000-8000-${String(i).padStart(12, "0")}}`;
    const count = 300;
    const list: FakeNode[] = Array.from({ length: count }, (_, i) => ({
      id: id(i),
      name: `Node ${i}`,
      status: 2,
      left: i,
      top: 2 * i,
      inputs: ["In"],
      outputs: ["Out"],
      vendor: i % 2 === 0 ? Loop : Derived,
      ...(i % 2 === 0 ? {} : { originalVendor: Loop }),
    }));
    const links: FakeLink[] = Array.from({ length: count - 1 }, (_, i) => ({
      guid: `{0C000000-0000-4000-8000-${String(i).padStart(12, "0")}}`,
      source: [i, "Out"],
      target: [i + 1, "In"],
    }));
    const { model: m, sentFrames } = await setUp(list, true, links);
    await m.read();
    const before = sentFrames();
    const { nodes, links: read } = await m.read();
    // get_Nodes, the nodes' batch, get_Links, the links' batch (the releases of the replaced
    // proxies may follow in one more).
    expect(sentFrames() - before).toBeLessThanOrEqual(5);
    expect(nodes).toHaveLength(count);
    expect(nodes[7]).toMatchObject({ id: id(7), caption: "Node 7", x: 7, y: 14, state: "ready", inputs: ["In"], outputs: ["Out"] });
    expect(nodes[0]!.kind).toEqual({ guid: Loop });
    expect(nodes[1]!.kind).toEqual({ guid: Derived, derived: true, originalGuid: Loop });
    // One description for each kind met: the registries keep their answers on it.
    expect(nodes[3]!.kind).toBe(nodes[1]!.kind);
    expect(read).toHaveLength(count - 1);
    expect(read[5]).toEqual({ id: links[5]!.guid, source: id(5), sourcePort: "Out", target: id(6), targetPort: "In" });
    // The ports read are the ones links are made of.
    await m.link(id(5), "Out", id(0), "In");
  });

  it("raises a failed read of the links or of the nodes, whichever failed, and leaves no failure unheard", async () => {
    const id = (i: number) => `{0A000000-0000-4000-8000-${String(i).padStart(12, "0")}}`;
    const list: FakeNode[] = [0, 1].map((i) => ({ id: id(i), name: `Node ${i}`, status: 2, left: i, top: i, inputs: ["In"], outputs: ["Out"] }));
    const links: FakeLink[] = [{ guid: "{0C000000-0000-4000-8000-000000000001}", source: [0, "Out"], target: [1, "In"] }];
    const { model: m, workflow: wf } = await setUp(list, true, links);
    const methods = wf.methods as Record<number, (v: Record<string, unknown>) => unknown>;
    const readNodes = methods[workflow.IQZModelWorkFlow_get_Nodes_MethodID]!;
    const readLinks = methods[workflow.IQZModelWorkFlow_get_Links_MethodID]!;
    methods[workflow.IQZModelWorkFlow_get_Links_MethodID] = () => {
      throw new Error("no links today");
    };
    await expect(m.read()).rejects.toThrow("no links today");
    // Both failing: the nodes' failure is the one raised; the links' is taken (an unhandled
    // rejection would fail the run).
    methods[workflow.IQZModelWorkFlow_get_Nodes_MethodID] = () => {
      throw new Error("no nodes today");
    };
    await expect(m.read()).rejects.toThrow("no nodes today");
    await new Promise((r) => setTimeout(r, 10));
    methods[workflow.IQZModelWorkFlow_get_Nodes_MethodID] = readNodes;
    methods[workflow.IQZModelWorkFlow_get_Links_MethodID] = readLinks;
    const { nodes, links: read } = await m.read();
    expect(nodes.map((n) => n.id)).toEqual([id(0), id(1)]);
    expect(read).toEqual([{ id: links[0]!.guid, source: id(0), sourcePort: "Out", target: id(1), targetPort: "In" }]);
  });

  it("answers the readings asked while its first one is under way with that one's answer, and reads afresh after it", async () => {
    const id = (i: number) => `{0A000000-0000-4000-8000-${String(i).padStart(12, "0")}}`;
    const list: FakeNode[] = Array.from({ length: 3 }, (_, i) => ({ id: id(i), name: `Node ${i}`, status: 2, left: i, top: 0, inputs: ["In"], outputs: ["Out"] }));
    const { model: m, sentFrames } = await setUp(list, true, [{ guid: "{0C000000-0000-4000-8000-000000000001}", source: [0, "Out"], target: [1, "In"] }]);
    // The canvas and the navigation tree at a package's opening.
    const [canvas, tree] = await Promise.all([m.read(), m.read()]);
    expect(tree).toBe(canvas);
    expect(canvas.nodes.map((n) => n.id)).toEqual([id(0), id(1), id(2)]);
    expect(canvas.links).toHaveLength(1);
    // Every later reading is its own (one may follow an edit).
    let before = sentFrames();
    await m.read();
    const one = sentFrames() - before;
    before = sentFrames();
    const [a, b] = await Promise.all([m.read(), m.read()]);
    expect(a).not.toBe(b);
    expect(a.nodes).toHaveLength(3);
    expect(sentFrames() - before).toBeGreaterThan(one);
    // An edit made while the first reading is under way: a reading asked after it is its own.
    const { model: edited } = await setUp(list, true, []);
    const first = edited.read();
    const made = edited.link(id(0), "Out", id(1), "In").catch(() => null);
    const second = edited.read();
    expect(second).not.toBe(first);
    await Promise.all([first, made, second]);
  });

  it("keeps a reading started ahead for the next reading, done or under way, unless an edit came between", async () => {
    const id = (i: number) => `{0A000000-0000-4000-8000-${String(i).padStart(12, "0")}}`;
    const list: FakeNode[] = Array.from({ length: 2 }, (_, i) => ({ id: id(i), name: `Node ${i}`, status: 2, left: i, top: 0, inputs: ["In"], outputs: ["Out"] }));
    const links = [{ guid: "{0C000000-0000-4000-8000-000000000001}", source: [0, "Out"] as [number, string], target: [1, "In"] as [number, string] }];
    const cases = [
      { what: "taken once done", wait: true, edit: false, sharedWithAhead: true },
      { what: "taken while under way", wait: false, edit: false, sharedWithAhead: true },
      { what: "an edit between", wait: true, edit: true, sharedWithAhead: false },
    ];
    for (const c of cases) {
      const { model: m, sentFrames } = await setUp(list, true, links);
      const before = sentFrames();
      await m.readAhead();
      // Answered once the nodes and the links were asked for.
      const asked = sentFrames() - before;
      expect(asked, c.what).toBeGreaterThanOrEqual(4);
      const aheadFrames = () => sentFrames() - before;
      if (c.wait) await new Promise((r) => setTimeout(r, 20));
      if (c.edit) await m.moveNode(id(0), 5, 5);
      const afterAhead = sentFrames();
      const read = await m.read();
      expect(read.nodes.map((n) => n.id), c.what).toEqual([id(0), id(1)]);
      expect(read.links, c.what).toHaveLength(1);
      // Taken: the reading asked no exchange of its own (but what the ahead one still had to ask).
      if (c.sharedWithAhead && c.wait) expect(sentFrames(), c.what).toBe(afterAhead);
      if (!c.sharedWithAhead) expect(sentFrames(), c.what).toBeGreaterThan(afterAhead);
      expect(aheadFrames(), c.what).toBeGreaterThan(0);
      // Only the next reading takes it: a later one reads afresh.
      const later = sentFrames();
      const again = await m.read();
      expect(again, c.what).not.toBe(read);
      expect(sentFrames(), c.what).toBeGreaterThan(later);
    }
    // A model read before does not read ahead.
    const { model: read, sentFrames } = await setUp(list, true, links);
    await read.read();
    const before = sentFrames();
    await read.readAhead();
    expect(sentFrames()).toBe(before);
    // A reading that fails before it asks for the nodes answers too; its reader gets the failure.
    const { model: failing, workflow: wf } = await setUp(list, true, links);
    (wf.methods as Record<number, () => unknown>)[workflow.IQZModelWorkFlow_get_Nodes_MethodID] = () => {
      throw new Error("no nodes today");
    };
    await failing.readAhead();
    await expect(failing.read()).rejects.toThrow("no nodes today");
  });

  it("inspects a node's settings through its component's binder: the engine's bind, else the component's", async () => {
    const { model: m, lookups } = await setUp([
      { id: GA, name: "Table", status: 2, left: 0, top: 0, binds: ["Engine", ""] },
      { id: GB, name: "Plain", status: 2, left: 0, top: 0, binds: [""] },
    ]);
    await m.read();
    const shown = async (id: string) => (await (await (await m.inspect(id))!.editor.get_InterfaceInfo())!.get_FullName());
    expect(await shown(GA)).toBe("Table:Engine");
    expect(lookups).toEqual([[true, "Engine"]]);
    expect(await shown(GB)).toBe("Plain:");
    expect(lookups.slice(1)).toEqual([
      [true, "Engine"],
      [true, ""],
    ]);
  });

  it("holds the binder's update bracket from the lookup until the inspection is closed", async () => {
    const { model: m, brackets, lookups } = await setUp([{ id: GA, name: "Table", status: 4, left: 0, top: 0, binds: ["Engine"] }]);
    await m.read();
    const inspection = (await m.inspect(GA))!;
    // The lookup ran inside the bracket, which is still open.
    expect([brackets, lookups.length]).toEqual([["Table: update"], 1]);
    await inspection.close();
    await inspection.close();
    expect(brackets).toEqual(["Table: update", "Table: update ended"]);
  });

  it("finds the object a group of the settings holds under the shown bind, while the inspection is open", async () => {
    const { model: m, lookups } = await setUp([{ id: GA, name: "Table", status: 4, left: 0, top: 0, binds: ["Engine", "Engine.Auth.Credentials"] }]);
    await m.read();
    const inspection = (await m.inspect(GA))!;
    const child = await inspection.child!(["Auth", "Credentials"]);
    expect(await (await child!.get_InterfaceInfo())!.get_FullName()).toBe("Table:Engine.Auth.Credentials");
    expect(await inspection.child!(["Missing"])).toBeNull();
    expect(lookups.map(([, path]) => path)).toEqual(["Engine", "Engine.Auth.Credentials", "Engine.Missing"]);
    await inspection.close();
    // Closed, the bind tree is gone: nothing is looked up.
    expect(await inspection.child!(["Auth", "Credentials"])).toBeNull();
    expect(lookups.length).toBe(3);
  });

  it("runs the sources of a node's inputs for its wizard on the pool and waits for their end", async () => {
    const { model: m, activations, run, sleeps } = await setUp([{ id: GA, name: "Table", status: 2, left: 0, top: 0, inputs: ["Data", "ControlVariables"] }]);
    await m.read();
    const access = m.wizardAccess(GA);
    expect(access.inputs).toEqual(["Data", "ControlVariables"]);
    await access.activateInputs(["Data"]);
    expect(activations).toEqual([[GA, "Data"]]);
    // Executed, asynchronously, asked for its end until it finished.
    expect(run.started).toEqual([[0, 2]]);
    expect(sleeps).toEqual([100, 100]);
    run.polls = 2;
    run.error = "Invalid row count: -1";
    await expect(access.activateInputs()).rejects.toThrow("Invalid row count: -1");
    expect(activations[1]).toEqual([GA, "Data", "ControlVariables"]);
  });

  it("opens the view of a kind the module's views hold linked to an output port", async () => {
    const Table = "{E14D1072-9840-41A7-B78A-5BB5020E5C8F}";
    const Chart = "{0F000000-0000-4000-8000-00000000000F}";
    const { model: m } = await setUp(
      [
        { id: GA, name: "Source", status: 2, left: 0, top: 0, outputs: ["Out", "Rest"] },
        { id: GB, name: "Other", status: 2, left: 0, top: 0, outputs: ["Out"] },
      ],
      true,
      [],
      null,
      [
        { node: 0, port: "Rest", vendor: Table.toLowerCase() },
        { node: 0, port: "Out", vendor: Chart },
        { node: 1, port: "Out", vendor: Table },
      ],
    );
    await m.read();
    // By the port's name and the kind's GUID (written either way); another node's view is not
    // this node's.
    const cases: [string, string, string, boolean][] = [
      [GA, "Rest", Table, true],
      [GA, "Out", Table, false],
      [GA, "Out", Chart, true],
      [GA, "Rest", Chart, false],
      [GB, "Out", Table, true],
      [GB, "Out", Chart, false],
    ];
    // A held view is opened (its engine the kept view node's); for one not held a view would
    // be made, which this server refuses.
    const opened = async (node: string, port: string, kind: string) => {
      const engine = await m.openOutputView(node, port, kind).catch(() => null);
      const info = engine ? await engine.$queryInterface(IQZInterfaceInfo_Proxy) : null;
      return info ? await info.get_Guid() : null;
    };
    // The views' links in the order set up: GA's Rest (a table), GA's Out (a chart), GB's Out.
    const linkOf = (node: string, port: string) => (node === GB ? 2 : port === "Rest" ? 0 : 1);
    for (const [node, port, kind, held] of cases) {
      const guid = await opened(node, port, kind);
      expect([node, port, kind, guid !== null]).toEqual([node, port, kind, held]);
      if (held) expect(Number.parseInt(guid!.slice(-13, -1), 10)).toBe(linkOf(node, port));
    }
    await expect(m.openOutputView(GA, "Missing", Table)).rejects.toThrow();
  });

  it("closes the update bracket again when the binder finds no editor", async () => {
    const { model: m, brackets } = await setUp([{ id: GA, name: "Table", status: 4, left: 0, top: 0, binds: ["Other"] }]);
    await m.read();
    expect(await m.inspect(GA)).toBeNull();
    expect(brackets).toEqual(["Table: update", "Table: update ended"]);
  });

  it("makes each change inside the node's configuring bracket, ended cancelled when the change is refused", async () => {
    const { model: m, brackets } = await setUp([{ id: GA, name: "Table", status: 4, left: 0, top: 0, binds: ["Engine"] }]);
    await m.read();
    const inspection = (await m.inspect(GA))!;
    await inspection.configure(async () => {
      brackets.push("change");
    });
    await expect(
      inspection.configure(async () => {
        brackets.push("refused change");
        throw new Error("Invalid row count: -1");
      }),
    ).rejects.toThrow("Invalid row count: -1");
    await inspection.configure(async () => {
      brackets.push("change");
    });
    expect(brackets).toEqual([
      "Table: update",
      "Table: configure",
      "change",
      "Table: configure ended",
      "Table: configure",
      "refused change",
      "Table: configure cancelled",
      "Table: configure",
      "change",
      "Table: configure ended",
    ]);
  });

  it("refuses to inspect a node whose component has no binder, and a node it does not know", async () => {
    const { model: m } = await setUp([{ id: GA, name: "Bare", status: 2, left: 0, top: 0 }]);
    await m.read();
    await expect(m.inspect(GA)).rejects.toThrow(`The node ${GA} has no property binder`);
    await expect(m.inspect(GB)).rejects.toThrow(`Node ${GB} not found`);
  });

  it("reads the nodes with their names, states and positions", async () => {
    const { model: m } = await setUp([
      { id: GA, name: "Variables", status: 4, left: 10, top: 20 },
      { id: GB, name: "Table", status: 3, left: 200, top: 20 },
    ]);
    expect((await m.read()).nodes.map((n) => [n.id, n.caption, n.state, n.x, n.y])).toEqual([
      [GA, "Variables", "done", 10, 20],
      [GB, "Table", "failed", 200, 20],
    ]);
  });

  it("stores a move in the node's position and deletes through the workflow", async () => {
    const { model: m, deleted, list } = await setUp([
      { id: GA, name: "A", status: 2, left: 0, top: 0 },
      { id: GB, name: "B", status: 0, left: 0, top: 0 },
    ]);
    await m.read();
    await m.moveNode(GB, 120.5, 64);
    expect([list[1]!.left, list[1]!.top]).toEqual([120.5, 64]);
    await m.deleteItems([GA, GB]);
    expect(deleted).toEqual([[GA, GB]]);
  });

  it("places nodes without a position side by side and refuses what it cannot do", async () => {
    const { model: m } = await setUp([{ id: GA, name: "A", status: 1, left: 0, top: 0 }], false);
    expect((await m.read()).nodes.map((n) => [n.state, n.x, n.y])).toEqual([["malfunction", 40, 40]]);
    await expect(m.addNode("{0F000000-0000-4000-8000-00000000000F}", 0, 0)).rejects.toThrow(
      "Node kind {0F000000-0000-4000-8000-00000000000F} is not offered by the module",
    );
  });

  const GL = "{0D000000-0000-4000-8000-000000000003}";
  const twoNodes = (): FakeNode[] => [
    { id: GA, name: "Variables", status: 2, left: 0, top: 0, inputs: ["ControlVariables"], outputs: ["Variables"] },
    { id: GB, name: "Table", status: 2, left: 0, top: 0, inputs: ["ControlVariables", "DataSource"], outputs: ["DataSet"] },
  ];

  it("reads the ports of each node and the links with the nodes and ports at their ends", async () => {
    const flow = twoNodes();
    const ownGuid = "{0F000000-0000-4000-8000-000000000005}";
    flow[1]!.guid = ownGuid;
    const { model: m } = await setUp(flow, true, [
      { guid: GL, source: [0, "Variables"], target: [1, "ControlVariables"] },
      { guid: "{0E000000-0000-4000-8000-000000000004}", source: [0, "Variables"] },
    ]);
    const { nodes, links } = await m.read();
    expect(nodes.map((n) => [n.inputs, n.outputs])).toEqual([
      [["ControlVariables"], ["Variables"]],
      [["ControlVariables", "DataSource"], ["DataSet"]],
    ]);
    // What addresses find them by: the node's name and its own GUID, the ports' GUIDs.
    expect(nodes.map((n) => [n.names, n.inputGuids, n.outputGuids])).toEqual([
      [["Variables"], [portGuid(0, true, 0)], [portGuid(0, false, 0)]],
      [["Table", ownGuid], [portGuid(1, true, 0), portGuid(1, true, 1)], [portGuid(1, false, 0)]],
    ]);
    // The link without a target is not drawn.
    expect(links).toEqual([{ id: GL, source: GA, sourcePort: "Variables", target: GB, targetPort: "ControlVariables" }]);
  });

  it("links ports through the server's checked setters and removes a refused link again", async () => {
    const { model: m, links } = await setUp(twoNodes(), true, [{ guid: GL, source: [0, "Variables"], target: [1, "ControlVariables"] }]);
    await m.read();
    const made = await m.link(GB, "DataSet", GA, "ControlVariables");
    expect(made).toMatchObject({ source: GB, sourcePort: "DataSet", target: GA, targetPort: "ControlVariables" });
    expect(links.map((l) => [l.source, l.target])).toEqual([
      [[0, "Variables"], [1, "ControlVariables"]],
      [[1, "DataSet"], [0, "ControlVariables"]],
    ]);
    await expect(m.link(GA, "Variables", GB, "ControlVariables")).rejects.toThrow(
      'Link to the input port "ControlVariables" of "Table" node already exists',
    );
    await expect(m.link(GB, "DataSet", GB, "DataSource")).rejects.toThrow("Circular link between nodes is not possible");
    expect(links).toHaveLength(2);
    await expect(m.link(GA, "Nope", GB, "DataSource")).rejects.toThrow(`"Nope" port of the node ${GA} not found`);
  });

  it("deletes links with nodes through the workflow", async () => {
    const { model: m, deleted, deletedLinks } = await setUp(twoNodes(), true, [
      { guid: GL, source: [0, "Variables"], target: [1, "ControlVariables"] },
    ]);
    await m.read();
    await m.deleteItems([], [GL]);
    expect([deleted, deletedLinks]).toEqual([[[]], [[GL]]]);
    await expect(m.deleteItems([], [GL])).rejects.toThrow(`Link ${GL} not found`);
  });

  it("runs every node on the pool, follows the run's process until it ends and cancels it", async () => {
    const { model: m, run, sleeps } = await setUp(twoNodes());
    const first = await m.run();
    expect(await first.progress()).toEqual({ percent: 40, text: "Activate nodes" });
    expect(await first.ended).toBe("completed");
    // Execute (not teach), asynchronously; the end asked for until it came, a poll apart.
    expect(run.started).toEqual([[0, 2]]);
    expect(sleeps).toEqual([100, 100]);

    // A cancel raises nothing: the process's status tells it, whether the run's own process
    // or its parent was cancelled.
    for (const cancelStatus of [4, 6]) {
      run.polls = 1000;
      run.cancelled = false;
      run.cancelStatus = cancelStatus;
      const second = await m.run();
      await second.cancel();
      expect(await second.ended).toBe("cancelled");
    }

    run.polls = 1;
    run.cancelled = false;
    run.error = "Division by zero";
    await expect((await m.run()).ended).rejects.toThrow("Division by zero");
  });

  it("keeps the run's cancellation cookie until the run has ended: its release would cancel the run", async () => {
    const { model: m, run, cookieHeld } = await setUp(twoNodes());
    run.polls = 4;
    const r = await m.run();
    expect(cookieHeld()).toBe(1);
    expect(await r.ended).toBe("completed");
    // Released once over (the page's releases go after a short delay).
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(cookieHeld()).toBe(0);
  });

  it("answers the error of every node that failed in the run, by the node's id", async () => {
    const { model: m, run } = await setUp(twoNodes());
    await m.read();
    run.polls = 1;
    run.error = 'Failed to start "b"';
    run.failedNodes.set(1, 'Failed to start "b"');
    const r = await m.run();
    await expect(r.ended).rejects.toThrow('Failed to start "b"');
    expect([...(await r.nodeErrors!())]).toEqual([[GB, 'Failed to start "b"']]);
  });

  it("adds what the session's work logged during the run, with its nodes, kinds and times", async () => {
    const { model: m, run, list } = await setUp(twoNodes());
    run.polls = 1;
    // 46022.5: 2025-12-31 12:00 (the server's local time).
    run.log = [{ Id: 7n, Time: 46022.5, Level: 4, Node: "Earlier", Text: "before the run" }];
    run.logged = [
      { Id: 9n, Time: 46022.75, Level: 4, Node: list[0]!.name, Text: 'Failed to convert "x" value in "N" column to integer.' },
      { Id: 12n, Time: 46022.75, Level: 5, Node: "", Text: "Package not saved" },
      { Id: 13n, Time: 46022.75, Level: 3, Node: list[1]!.name, Text: "Event" },
    ];
    const r = await m.run();
    expect(await r.ended).toBe("completed");
    const at = new Date(2025, 11, 31, 18, 0, 0);
    expect(await r.messages!(undefined)).toEqual([
      { kind: "warning", node: list[0]!.name, time: at, text: 'Failed to convert "x" value in "N" column to integer.', key: "log:9" },
      { kind: "error", node: "", time: at, text: "Package not saved", key: "log:12" },
      { kind: "hint", node: list[1]!.name, time: at, text: "Event", key: "log:13" },
    ]);
    // Read while the run is under way (with its progress polls), a record is not read again
    // when it has ended; what was logged before the run is not the run's.
    run.polls = 1000;
    run.logged = [{ Id: 14n, Time: 46022.75, Level: 4, Node: list[1]!.name, Text: "started" }];
    const long = await m.run();
    expect((await long.logged!()).map((e) => `${e.key} ${e.text}`)).toEqual(["log:14 started"]);
    expect(await long.logged!()).toEqual([]);
    run.log.push({ Id: 15n, Time: 46022.75, Level: 4, Node: list[1]!.name, Text: "late" });
    // A poll's reading still under way when the run ends.
    const [during, last] = await Promise.all([long.logged!(), long.cancel().then(() => long.ended).then(() => long.messages!(undefined))]);
    expect([...during, ...last].map((e) => `${e.key} ${e.text}`)).toEqual(["log:15 late"]);
    // Without a log in the scope a run has no logged messages.
    const { model: without } = await setUp(twoNodes());
    const plain = await without.run();
    await plain.ended;
    expect(await plain.messages!(undefined)).toEqual([]);
  });

  it("lists the run's nodes under way with what they report and the node each runs", async () => {
    const { model: m, run, list } = await setUp(twoNodes());
    run.polls = 1000;
    run.runningNodes.set(1, "latest line");
    const r = await m.run();
    expect(await r.nodes!()).toEqual([{ caption: list[1]!.name, percent: 0, text: "latest line", nodeId: GB }]);
    run.runningNodes.clear();
    expect(await r.nodes!()).toEqual([]);
    await r.cancel();
    await r.ended;
  });

  it("finds the server's enumeration descriptions in the workflow's scope once", async () => {
    const { model: m, scopeLookups } = await setUp(twoNodes());
    const service = await m.enumTypes();
    expect(service).not.toBeNull();
    expect(await service!.GetEnumInfoByType(null)).toEqual({ names: ["jkInner", "jkLeft"], descs: ["Inner join", "Left join"] });
    expect(await m.enumTypes()).toBe(service);
    expect(scopeLookups).toEqual([core.IQZEnumTypeInfoService_GUID]);
  });

  it("lists the session's processes under way from the tracker in the workflow's scope", async () => {
    const under = [
      { caption: "Activate nodes", percent: 40, text: "Test Table" },
      { caption: "Save package", percent: 0, text: "" },
    ];
    for (const processes of [under, [], null]) {
      const { model: m } = await setUp(twoNodes(), true, [], processes);
      const r = await m.run();
      expect(await r.processes!()).toEqual(processes ?? []);
      await r.ended;
    }
  });
});

describe("outputFollow", () => {
  // The view opens showing why its last refresh failed (the view's "no input" error while the
  // port has no open table), and a refresh that runs it clears that.
  it("keeps the last refresh's failure until a refresh succeeds", async () => {
    const outcomes: (boolean | Error)[] = [new Error("No input data set defined"), new Error("other"), false, true];
    let released = 0;
    const follow = outputFollow(
      null,
      async () => {
        const next = outcomes.shift()!;
        if (next instanceof Error) throw next;
        return next;
      },
      () => ++released,
    );
    expect(follow.failure!()).toBeNull();
    await expect(follow.refresh()).rejects.toThrow("No input data set defined");
    expect(follow.failure!()).toBe("No input data set defined");
    await expect(follow.refresh()).rejects.toThrow("other");
    expect(follow.failure!()).toBe("other");
    expect(await follow.refresh()).toBe(false);
    expect(follow.failure!()).toBeNull();
    expect(await follow.refresh()).toBe(true);
    follow.dispose();
    follow.dispose();
    expect(released).toBe(1);
  });
});

describe("keptOutputView", () => {
  // A stand-in for the module's views: one view node per port, made at the first open, run
  // or not as asked.
  function views() {
    const log: string[] = [];
    let made = 0;
    let ran = false;
    let disposed = 0;
    const engine = { $dispose: () => void ++disposed } as unknown as ObjectProxy;
    // The view's check over the port as it stands: refused until the view node ran.
    return {
      log,
      made: () => made,
      disposed: () => disposed,
      open: async (run: boolean) => {
        if (made === 0) made = 1;
        log.push(run ? "run" : "made");
        if (run) ran = true;
        return engine;
      },
      noInput: async () => (ran ? null : "No input data set defined"),
    };
  }

  it("runs the view over an open output and opens it without a failure", async () => {
    const v = views();
    const view = await keptOutputView(null, async () => true, v.open, v.noInput);
    expect([v.log, view.failure!()]).toEqual([["run"], null]);
    view.dispose();
    expect(v.disposed()).toBe(1);
  });

  it("over an output not open: the view is not run, says why, and runs once the output opens", async () => {
    const v = views();
    let open = false;
    const view = await keptOutputView(null, async () => open, v.open, v.noInput);
    // Its node is not run for it: the view node is only made, and its check's text is shown.
    expect([v.log, view.failure!()]).toEqual([["made"], "No input data set defined"]);
    // A notice while the output is still closed runs nothing.
    expect(await view.refresh()).toBe(false);
    expect(v.log).toEqual(["made"]);
    open = true;
    expect(await view.refresh()).toBe(true);
    expect([v.log, view.failure!(), v.made()]).toEqual([["made", "run"], null, 1]);
  });

  it("raises the views' refusal to make or run the view", async () => {
    const failing = async () => {
      throw new Error("Failed to restore link");
    };
    await expect(keptOutputView(null, async () => true, failing, async () => null)).rejects.toThrow("Failed to restore link");
  });

  it("lets go of the view it made when the check over a closed output fails", async () => {
    const v = views();
    const check = async (): Promise<string | null> => {
      throw new Error("Connection lost");
    };
    await expect(keptOutputView(null, async () => false, v.open, check)).rejects.toThrow("Connection lost");
    expect([v.log, v.disposed()]).toEqual([["made"], 1]);
  });
});

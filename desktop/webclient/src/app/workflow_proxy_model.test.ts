import { describe, expect, it } from "vitest";

import * as config from "../generated/qz.config";
import * as core from "../generated/qz.core";
import * as model from "../generated/qz.model";
import * as server from "../generated/qz.server";
import * as workflow from "../generated/qz.workflow";
import { IQZModelUnitItem_Proxy } from "../generated/qz.server.rpc";
import "../generated/qz.all.rpc";
import { SessionHost } from "../rpc/session";
import { FakeServer, type ServerObject, channelPair } from "../rpc/testing/fake_server";
import { MessageTransportAsync } from "../rpc/transport";
import { ProxyWorkflowModel } from "./workflow_proxy_model";

const GA = "{0A000000-0000-4000-8000-000000000001}";
const GB = "{0B000000-0000-4000-8000-000000000002}";

interface FakeNode {
  id: string;
  name: string;
  status: number;
  left: number;
  top: number;
}

async function setUp(list: FakeNode[], withPosition = true) {
  const [pageMain, serverMain] = channelPair();
  const [pageNote, serverNote] = channelPair();
  const ids = [
    [server.IQZModelUnitItem_InterfaceID, server.IQZModelUnitItem_GUID],
    [server.IQZPackageModelUnit_InterfaceID, server.IQZPackageModelUnit_GUID],
    [server.IQZPackageModelWorkFlow_InterfaceID, server.IQZPackageModelWorkFlow_GUID],
    [workflow.IQZModelWorkFlow_InterfaceID, workflow.IQZModelWorkFlow_GUID],
    [workflow.IQZModelNodes_InterfaceID, workflow.IQZModelNodes_GUID],
    [model.IQZModelNode_InterfaceID, model.IQZModelNode_GUID],
    [model.IQZBlockPosition_InterfaceID, model.IQZBlockPosition_GUID],
  ] as const;
  const fake = new FakeServer(
    serverMain,
    serverNote,
    [core.methodLayouts, config.methodLayouts, model.methodLayouts, workflow.methodLayouts, server.methodLayouts],
    ids.map(([id, guid]) => ({ id, guid })),
  );
  const deleted: string[][] = [];
  const nodeObjects = list.map(
    (n): ServerObject => ({
      interfaces: withPosition ? [model.IQZModelNode_InterfaceID, model.IQZBlockPosition_InterfaceID] : [model.IQZModelNode_InterfaceID],
      methods: {
        [model.IQZModelNode_get_GlobalNodeID_MethodID]: () => ({ Result: n.id }),
        [model.IQZModelNode_get_DisplayName_MethodID]: () => ({ Result: n.name }),
        [model.IQZModelNode_get_Status_MethodID]: () => ({ Result: n.status }),
        [model.IQZBlockPosition_get_Left_MethodID]: () => ({ Result: n.left }),
        [model.IQZBlockPosition_get_Top_MethodID]: () => ({ Result: n.top }),
        [model.IQZBlockPosition_SetPosition_MethodID]: (v) => {
          n.left = v.Left as number;
          n.top = v.Top as number;
        },
      },
    }),
  );
  const nodes: ServerObject = {
    interfaces: [workflow.IQZModelNodes_InterfaceID],
    methods: {
      [core.IQZList_get_Count_MethodID]: () => ({ Result: nodeObjects.length }),
      [workflow.IQZModelNodes_getItem_MethodID]: (v) => ({ Result: nodeObjects[v.Index as number] }),
    },
  };
  const wf: ServerObject = {
    interfaces: [server.IQZPackageModelWorkFlow_InterfaceID, workflow.IQZModelWorkFlow_InterfaceID],
    methods: {
      [workflow.IQZModelWorkFlow_get_Nodes_MethodID]: () => ({ Result: nodes }),
      [workflow.IQZModelWorkFlow_Delete_MethodID]: (v) => {
        deleted.push((v.Nodes as ServerObject[]).map((o) => list[nodeObjects.indexOf(o)]!.id));
        if (v.WithBackup !== true || v.DeleteReferences !== false) throw new Error("unexpected flags");
      },
    },
  };
  const unit: ServerObject = {
    interfaces: [server.IQZPackageModelUnit_InterfaceID],
    methods: { [server.IQZPackageModelUnit_get_WorkFlow_MethodID]: () => ({ Result: wf }) },
  };
  const item: ServerObject = {
    interfaces: [server.IQZModelUnitItem_InterfaceID],
    methods: { [server.IQZModelUnitItem_get_ModelUnit_MethodID]: () => ({ Result: unit }) },
  };
  fake.registerMainObject(server.IQZModelUnitItem_GUID, item, server.IQZModelUnitItem_InterfaceID);
  const { main } = await new SessionHost().createMainObjectProxy(
    new MessageTransportAsync(pageMain, pageNote),
    IQZModelUnitItem_Proxy,
  );
  return { model: new ProxyWorkflowModel(main), deleted, list };
}

describe("the workflow of a module through the server's model", () => {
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
    await expect(m.link()).rejects.toThrow("Linking nodes is not available in this version of the web client");
  });
});

// The workflow model of a package's module through the server's model interfaces: the nodes
// with their names, states and positions; moves are stored in the node's position (saved
// with the package) and deletions go through the workflow. Ports, links and adding nodes
// need interfaces the page does not reach yet: the model answers none and refuses them.
import type { IQZModelNode_Proxy } from "../generated/qz.model.rpc";
import { IQZBlockPosition_Proxy } from "../generated/qz.model.rpc";
import type { IQZModelUnitItem_Proxy } from "../generated/qz.server.rpc";
import { IQZModelWorkFlow_Proxy } from "../generated/qz.workflow.rpc";
import type { PaletteVendor } from "./palette";
import type { WorkflowLinkInfo, WorkflowModel, WorkflowNodeInfo } from "./workflow_model";

// The node states (TQZModelNodeStatus by ordinal) as the canvas draws them.
export const NodeStateNames = ["uninitialized", "malfunction", "ready", "failed", "done"] as const;

export const WorkflowModelTexts = {
  noWorkflow: "The module has no workflow",
  notAvailable: (what: string) => `${what} is not available in this version of the web client`,
} as const;

export function nodeStateName(status: number): string {
  return NodeStateNames[status] ?? `state${status}`;
}

export class ProxyWorkflowModel implements WorkflowModel {
  private workflow: IQZModelWorkFlow_Proxy | null = null;
  private readonly nodes = new Map<string, IQZModelNode_Proxy>();

  constructor(private readonly unit: IQZModelUnitItem_Proxy) {}

  private async open(): Promise<IQZModelWorkFlow_Proxy> {
    if (this.workflow) return this.workflow;
    const module = await this.unit.get_ModelUnit();
    const packageWorkflow = module ? await module.get_WorkFlow() : null;
    const workflow = packageWorkflow ? await packageWorkflow.$queryInterface(IQZModelWorkFlow_Proxy) : null;
    if (!workflow) throw new Error(WorkflowModelTexts.noWorkflow);
    this.workflow = workflow;
    return workflow;
  }

  private node(id: string): IQZModelNode_Proxy {
    const n = this.nodes.get(id);
    if (!n) throw new Error(`Node ${id} not found`);
    return n;
  }

  async read(): Promise<{ nodes: WorkflowNodeInfo[]; links: WorkflowLinkInfo[] }> {
    const workflow = await this.open();
    const list = await workflow.get_Nodes();
    const count = list ? await list.get_Count() : 0;
    const nodes: WorkflowNodeInfo[] = [];
    this.nodes.clear();
    for (let i = 0; i < count; ++i) {
      const node = await list!.IQZModelNodes_getItem(i);
      if (!node) continue;
      const id = await node.get_GlobalNodeID();
      const position = await node.$queryInterface(IQZBlockPosition_Proxy);
      this.nodes.set(id, node);
      nodes.push({
        id,
        caption: await node.get_DisplayName(),
        x: position ? await position.get_Left() : 40 + i * 160,
        y: position ? await position.get_Top() : 40,
        state: nodeStateName(await node.get_Status()),
        inputs: [],
        outputs: [],
      });
    }
    return { nodes, links: [] };
  }

  async vendors(): Promise<PaletteVendor[]> {
    return [];
  }

  async addNode(): Promise<WorkflowNodeInfo> {
    throw new Error(WorkflowModelTexts.notAvailable("Adding nodes"));
  }

  async moveNode(id: string, x: number, y: number): Promise<void> {
    const position = await this.node(id).$queryInterface(IQZBlockPosition_Proxy);
    if (position) await position.SetPosition(x, y);
  }

  async link(): Promise<WorkflowLinkInfo> {
    throw new Error(WorkflowModelTexts.notAvailable("Linking nodes"));
  }

  async deleteItems(nodeIds: readonly string[]): Promise<void> {
    const workflow = await this.open();
    await workflow.Delete(
      nodeIds.map((id) => this.node(id)),
      [],
      true,
      false,
    );
    for (const id of nodeIds) this.nodes.delete(id);
  }
}

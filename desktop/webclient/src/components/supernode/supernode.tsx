// The supernode's editor: the nodes of its inner workflow with their kinds and states (named as
// the canvas's state lights name them), the inner input and output nodes that stand for its
// ports, and its settings.
import { Callout, HTMLTable, NonIdealState, Spinner } from "@blueprintjs/core";

import { nodeLight } from "../../app/node_lights";
import { nodeStateName } from "../../app/workflow_proxy_model";
import { IQZModelGenericComponentVendor_GUID } from "../../generated/qz.control";
import { IQZModelGenericComponentEngine_Proxy } from "../../generated/qz.control.rpc";
import { type IQZModelNode_Proxy, IQZModelNode_Proxy as ModelNode } from "../../generated/qz.workflow.rpc";
import { doneStep, genericComponentStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { nodeComponent, settingsObject, useAsync, vendorCaption } from "../shared";

// The supernode kind's vendor GUID (IQZModelGenericComponentVendor).
export const SupernodeVendorGuid = IQZModelGenericComponentVendor_GUID;

export const SupernodeTexts = {
  workflow: "Inner workflow",
  settings: "Settings",
  node: "Node",
  kind: "Kind",
  state: "State",
  empty: "The inner workflow has no nodes",
} as const;

export interface InnerNode {
  readonly name: string;
  readonly kind: string;
  readonly state: string;
}

// The supernode's engine through its component (when the inspected settings are not the engine's).
async function engineOf(scope: WizardScope): Promise<IQZModelGenericComponentEngine_Proxy | null> {
  const component = await nodeComponent(scope);
  const engine = component ? await component.get_Engine() : null;
  return engine ? engine.$queryInterface(IQZModelGenericComponentEngine_Proxy) : null;
}

async function describe(node: IQZModelNode_Proxy): Promise<InnerNode> {
  const status = await node.get_Status();
  return { name: await node.get_DisplayName(), kind: await vendorCaption(await node.get_Vendor()), state: nodeLight(nodeStateName(status)).caption };
}

// The nodes of the supernode's inner workflow, in its order.
export async function innerNodes(scope: WizardScope): Promise<InnerNode[]> {
  const engine = (await settingsObject(scope, IQZModelGenericComponentEngine_Proxy)) ?? (await engineOf(scope));
  const unit = engine ? await engine.get_Model() : null;
  const workflow = unit ? await unit.get_WorkFlow() : null;
  const nodes = workflow ? await workflow.get_Nodes() : null;
  const found: InnerNode[] = [];
  const count = nodes ? await nodes.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const item = await nodes!.getItem(i);
    const node = item ? await item.$queryInterface(ModelNode) : null;
    if (node) found.push(await describe(node));
  }
  return found;
}

function workflowStep(): WizardStep {
  function Inner({ scope }: { scope: WizardScope }) {
    const nodes = useAsync(() => innerNodes(scope), [scope]);
    if (nodes.loading) return <Spinner size={24} />;
    if (nodes.error !== undefined) return <Callout intent="danger">{nodes.error}</Callout>;
    if (!nodes.value || nodes.value.length === 0) return <NonIdealState icon="graph" description={SupernodeTexts.empty} />;
    return (
      <HTMLTable compact bordered className="supernode-nodes">
        <thead>
          <tr>
            <th>{SupernodeTexts.node}</th>
            <th>{SupernodeTexts.kind}</th>
            <th>{SupernodeTexts.state}</th>
          </tr>
        </thead>
        <tbody>
          {nodes.value.map((n, i) => (
            <tr key={i}>
              <td>{n.name}</td>
              <td>{n.kind}</td>
              <td>{n.state}</td>
            </tr>
          ))}
        </tbody>
      </HTMLTable>
    );
  }
  return { id: "workflow", title: SupernodeTexts.workflow, render: (scope) => <Inner scope={scope} /> };
}

export const SupernodeWizard: WizardVendor = {
  steps: () => [workflowStep(), genericComponentStep(SupernodeTexts.settings), doneStep()],
};

import { describe, expect, it } from "vitest";

import { IQZModelUnit_GUID } from "../generated/qz.workflow";
import type { WizardScope } from "../wizards/wizard";
import { ExecNodeTarget, setSourceNode, sourceCandidates } from "./shared";

// A workflow of three nodes on the server; the execute node is "self". Every proxy answers
// any interface asked for with itself.
function workflow(log: string[]) {
  const self = (o: Record<string, unknown>) => Object.assign(o, { $queryInterface: async () => o });
  const vendor = self({ name: "vendor of Src" });
  const exec = self({
    set_ReferencedVendor: async (v: { name: string } | null) => void log.push(`ReferencedVendor := ${v?.name ?? "none"}`),
  });
  const node = (guid: string, caption: string) =>
    self({ get_Guid: async () => guid, get_DisplayName: async () => caption, get_Component: async () => exec, get_WorkFlow: async () => flow });
  const nodes = [node("{A}", "Src"), node("{SELF}", "Node Execution"), node("{B}", "Other")];
  const flow = { get_Nodes: async () => ({ get_Count: async () => nodes.length, getItem: async (i: number) => nodes[i] ?? null }) };
  const unit = self({
    GetOrCreateReferringVendor: async (n: { get_DisplayName(): Promise<string> }, targets: number) => {
      log.push(`referring vendor of ${await n.get_DisplayName()} for ${targets}`);
      return { get_Vendor: async () => vendor };
    },
  });
  const scope = {
    access: { node: nodes[1], find: async (guid: string) => (guid === IQZModelUnit_GUID ? unit : null) },
  } as unknown as WizardScope;
  return { scope, nodes };
}

describe("the node an execute node or a loop runs", () => {
  it("is one of the workflow's other nodes, in their order", async () => {
    const { scope } = workflow([]);
    expect((await sourceCandidates(scope)).map((c) => [c.id, c.caption])).toEqual([
      ["{A}", "Src"],
      ["{B}", "Other"],
    ]);
  });

  it("is set as the module's referring vendor of the chosen node", async () => {
    const log: string[] = [];
    const { scope, nodes } = workflow(log);
    await setSourceNode(scope, nodes[0] as never);
    expect(log).toEqual([`referring vendor of Src for ${ExecNodeTarget}`, "ReferencedVendor := vendor of Src"]);
  });
});

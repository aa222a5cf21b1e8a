// The reference node's editor: the node of the same workflow it stands for (its outputs are
// mirrored by the reference node's ports). The choice is kept until the wizard is finished and
// then handed to the component (IQZModelNodeReferenceContainer), which links its hidden input
// "NodeReference" and stores the node's GUID; "(none)" drops the reference. A node the server
// refuses (not initialised, locked) keeps the server's text under the choice.
import { Callout, HTMLSelect, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { IQZModelNodeReferenceContainer_Proxy } from "../../generated/qz.workflow.rpc";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { EditorTexts, type SourceCandidate, componentAs, sourceCandidates, useAsync } from "../shared";

// The reference node kind's vendor GUID (IQZReferenceNodeComponentVendor).
export const ReferenceNodeVendorGuid = "{F92B7FC7-D460-4881-9F20-FB75D6C8451F}";

export const ReferenceNodeTexts = {
  step: "Referenced node",
  choose: "The node referred to",
  current: (caption: string) => `Refers to ${caption}`,
  none: "No node is referred to: the node has no outputs",
  noReference: "The node keeps no reference",
  change: (caption: string) => `Referenced node: ${caption}`,
} as const;

// The choice the step offers: the candidates' ids and captions after "(none)", the current
// node's id selected when it is among them.
export function referenceChoice(candidates: readonly SourceCandidate[], currentId: string): { value: string; options: { value: string; label: string }[] } {
  const options = [{ value: "", label: EditorTexts.none }, ...candidates.map((c) => ({ value: c.id, label: c.caption }))];
  return { value: candidates.some((c) => c.id === currentId) ? currentId : "", options };
}

async function container(scope: WizardScope): Promise<IQZModelNodeReferenceContainer_Proxy> {
  const found = await componentAs(scope, IQZModelNodeReferenceContainer_Proxy);
  if (!found) throw new Error(ReferenceNodeTexts.noReference);
  return found;
}

export function referenceNodeStep(): WizardStep {
  const key = "reference:node";
  function Reference({ scope }: { scope: WizardScope }) {
    const [, heard] = useReducer((n: number) => n + 1, 0);
    useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
    const state = useAsync(async () => {
      const node = await (await container(scope)).get_ReferencedNode();
      const current = node ? { id: await node.get_Guid(), caption: await node.get_DisplayName() } : null;
      return { current, candidates: await sourceCandidates(scope) };
    }, [scope]);
    const [chosen, setChosen] = useState<string | null>(null);
    if (state.loading) return <Spinner size={24} />;
    if (state.error !== undefined) return <Callout intent="danger">{state.error}</Callout>;
    const { current, candidates } = state.value!;
    const choice = referenceChoice(candidates, current?.id ?? "");
    const refusal = scope.session.refusal(key);
    return (
      <div className="component-source component-reference">
        <p>{current ? ReferenceNodeTexts.current(current.caption) : ReferenceNodeTexts.none}</p>
        <label className="bp6-label">
          {ReferenceNodeTexts.choose}
          <HTMLSelect
            aria-label={ReferenceNodeTexts.choose}
            value={chosen ?? choice.value}
            onChange={(e) => {
              const next = e.currentTarget.value;
              setChosen(next);
              const candidate = candidates.find((c) => c.id === next) ?? null;
              scope.session.keepChange(key, ReferenceNodeTexts.change(candidate?.caption ?? EditorTexts.none), async () =>
                (await container(scope)).set_ReferencedNode(candidate ? candidate.node : null),
              );
            }}
            options={choice.options}
          />
        </label>
        {refusal && <div className="inspector-error">{refusal}</div>}
      </div>
    );
  }
  return { id: "reference", title: ReferenceNodeTexts.step, render: (scope) => <Reference scope={scope} /> };
}

export const ReferenceNodeWizard: WizardVendor = {
  steps: () => [referenceNodeStep(), doneStep()],
};

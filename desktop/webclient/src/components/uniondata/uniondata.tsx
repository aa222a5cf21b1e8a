// The variables union's editor: the variables each input receives, in port order, with the
// names they get in the output (a name an earlier input holds is numbered: x, x_1), and the
// addition of one more "JoinedVariables" input (an undo point of its own, as a port the user
// adds on the canvas).
import { Button, Callout, HTMLTable, NonIdealState, Spinner } from "@blueprintjs/core";
import { useState } from "react";

import type { OutputVariable } from "../../app/workflow_model";
import { IQZUnionVariablesComponentVendor_GUID } from "../../generated/qz.conversion";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { addNodeInput, useAsync } from "../shared";
import { unionNames } from "./union_names";

export const UnionVariablesVendorGuid = IQZUnionVariablesComponentVendor_GUID;

// The definition of the inputs the user adds.
export const JoinedVariablesPortDef = "JoinedVariables";

export const UnionTexts = {
  variables: "Variables",
  input: "Input",
  variable: "Variable",
  outputName: "Output name",
  value: "Value",
  nullValue: "(null)",
  addInput: "Add input",
  added: "An input was added: link it on the canvas",
  nothing: (port: string) => `Nothing reaches the "${port}" input: link it and run its source`,
  noNode: "The node is not a variable union",
} as const;

// Adds a "JoinedVariables" input to the node.
export async function addJoinedInput(scope: WizardScope): Promise<void> {
  await addNodeInput(scope, JoinedVariablesPortDef, UnionTexts.noNode);
}

function unionStep(): WizardStep {
  function Union({ scope }: { scope: WizardScope }) {
    const read = useAsync(async () => {
      const ports = scope.access.inputs;
      const lists: (OutputVariable[] | null)[] = [];
      for (const port of ports) lists.push(await scope.access.inputVariables(port));
      return { ports, lists };
    }, [scope]);
    const [added, setAdded] = useState(false);
    const [error, setError] = useState<string | null>(null);
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    const { ports, lists } = read.value!;
    const names = unionNames(lists.map((l) => (l ?? []).map((v) => v.name)));
    let next = 0;
    return (
      <div className="union-step">
        <HTMLTable compact bordered className="union-variables">
          <thead>
            <tr>
              <th>{UnionTexts.input}</th>
              <th>{UnionTexts.variable}</th>
              <th>{UnionTexts.outputName}</th>
              <th>{UnionTexts.value}</th>
            </tr>
          </thead>
          <tbody>
            {ports.map((port, i) => {
              const list = lists[i];
              if (!list || list.length === 0)
                return (
                  <tr key={port} data-port={port}>
                    <td>{port}</td>
                    <td colSpan={3}>
                      <NonIdealState icon="variable" description={UnionTexts.nothing(port)} />
                    </td>
                  </tr>
                );
              return list.map((v) => {
                const output = names[next++]!;
                return (
                  <tr key={`${port}:${v.name}`} data-port={port} data-variable={output}>
                    <td>{port}</td>
                    <td>{v.name}</td>
                    <td>{output}</td>
                    <td className={v.value === null ? "prop-readonly" : undefined}>{v.value ?? UnionTexts.nullValue}</td>
                  </tr>
                );
              });
            })}
          </tbody>
        </HTMLTable>
        <Button
          icon="add"
          text={UnionTexts.addInput}
          disabled={added}
          onClick={() =>
            addJoinedInput(scope).then(
              () => setAdded(true),
              (e: unknown) => setError(e instanceof Error ? e.message : String(e)),
            )
          }
        />
        {added && <Callout intent="primary">{UnionTexts.added}</Callout>}
        {error && <Callout intent="danger">{error}</Callout>}
      </div>
    );
  }
  return { id: "union-variables", title: UnionTexts.variables, render: (scope) => <Union scope={scope} /> };
}

export const UnionVariablesWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [unionStep(), doneStep()],
};

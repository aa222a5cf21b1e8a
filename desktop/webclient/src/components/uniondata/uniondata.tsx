// The variables union's editor: the variables each input receives, in port order, with the
// names the node gives them in its output (the node run when the editor opens) (a name an earlier input holds is numbered: x, x_1),
// and "Add input": one more "JoinedVariables" input each time (an undo point of its own, as a
// port the user adds on the canvas), up to the node's limit of input ports, whose message it
// shows when passed.
import { Button, Callout, HTMLTable, NonIdealState, Spinner } from "@blueprintjs/core";
import { useState } from "react";

import type { OutputVariable } from "../../app/workflow_model";
import { IQZUnionVariablesComponentVendor_GUID } from "../../generated/qz.conversion";
import { IQZUnionVariables_Proxy } from "../../generated/qz.conversion.rpc";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { addNodeInput, nodeComponent, removeNodeInput, useAsync } from "../shared";
import { addCheckedInput } from "./union_inputs";

export const UnionVariablesVendorGuid = IQZUnionVariablesComponentVendor_GUID;

// The definition of the inputs the user adds.
export const JoinedVariablesPortDef = "JoinedVariables";
// The node's output.
export const UnionOutputPort = "Variables";

export const UnionTexts = {
  variables: "Variables",
  input: "Input",
  variable: "Variable",
  outputName: "Output name",
  value: "Value",
  nullValue: "(null)",
  addInput: "Add input",
  added: (n: number) => (n === 1 ? "An input was added: link it on the canvas" : `${n} inputs were added: link them on the canvas`),
  nothing: (port: string) => `Nothing reaches the "${port}" input: link it and run its source`,
  noNode: "The node is not a variable union",
} as const;

// Adds a "JoinedVariables" input to the node, then asks the node's check (Verify): past the
// limit of input ports ("Number of input ports exceeded the maximum value = %d") the input is
// taken back and the node's text raised.
export async function addJoinedInput(scope: WizardScope): Promise<void> {
  await addCheckedInput({
    add: () => addNodeInput(scope, JoinedVariablesPortDef, UnionTexts.noNode),
    check: async () => {
      const component = await nodeComponent(scope);
      const engine = component ? await component.get_Engine() : null;
      const union = engine ? await engine.$queryInterface(IQZUnionVariables_Proxy) : null;
      if (!union) throw new Error(UnionTexts.noNode);
      await union.Verify();
    },
    takeBack: async () => {
      const count = await inputCount(scope);
      await removeNodeInput(scope, count - 1, UnionTexts.noNode);
    },
  });
}

// The number of the node's inputs.
async function inputCount(scope: WizardScope): Promise<number> {
  const component = await nodeComponent(scope);
  const inputs = component ? await component.get_InputSockets() : null;
  if (!inputs) throw new Error(UnionTexts.noNode);
  return inputs.get_Count();
}

function unionStep(): WizardStep {
  function Union({ scope }: { scope: WizardScope }) {
    const read = useAsync(async () => {
      const ports = scope.access.inputs;
      const lists: (OutputVariable[] | null)[] = [];
      for (const port of ports) lists.push(await scope.access.inputVariables(port));
      // The output's names as the node gives them (the node run for them): its variables in
      // input order, then in each input's order. A run that fails (every input inactive, say)
      // leaves them unnamed, its text shown.
      let failed: string | null = null;
      await scope.access.runNode().catch((e: unknown) => void (failed = e instanceof Error ? e.message : String(e)));
      const output = (await scope.access.outputVariables(UnionOutputPort).catch(() => null)) ?? [];
      return { ports, lists, names: output.map((v) => v.name), failed: failed as string | null };
    }, [scope]);
    const [added, setAdded] = useState(0);
    const [adding, setAdding] = useState(false);
    const [error, setError] = useState<string | null>(null);
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    const { ports, lists, names, failed } = read.value!;
    const add = () => {
      setAdding(true);
      setError(null);
      addJoinedInput(scope).then(
        () => (setAdded((n) => n + 1), setAdding(false)),
        (e: unknown) => (setError(e instanceof Error ? e.message : String(e)), setAdding(false)),
      );
    };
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
                const output = names[next++] ?? "";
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
        {failed && <Callout intent="warning" className="union-run-error">{failed}</Callout>}
        <Button icon="add" text={UnionTexts.addInput} loading={adding} onClick={add} />
        {added > 0 && <Callout intent="primary" className="union-added">{UnionTexts.added(added)}</Callout>}
        {error && <Callout intent="danger" className="union-error">{error}</Callout>}
      </div>
    );
  }
  return { id: "union-variables", title: UnionTexts.variables, render: (scope) => <Union scope={scope} /> };
}

export const UnionVariablesWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [unionStep(), doneStep()],
};

// The column union's editor. Its first step holds how the output's row count is chosen (the
// shortest input, the longest, or a leading input picked by its display name) and how a shorter
// input fills the rows it lacks; the leading input is written to the node at once. Its inputs
// step lists the table and variables inputs and adds a joined table or a joined variables input
// (a port the user then links on the canvas) or removes an added one.
import { Button, Callout, HTMLSelect, HTMLTable, Spinner } from "@blueprintjs/core";
import { useState } from "react";

import { IQZColUnionDataComponentVendor_GUID } from "../../generated/qz.colunion";
import { IQZColUnionDataEngine_Proxy } from "../../generated/qz.colunion.rpc";
import { PropertyGrid } from "../../propinspector/PropertyGrid";
import { NullGuid } from "../../rpc/proxy";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { addNodeInput, message, nodeComponent, removeNodeInput, settingsObject, useAsync } from "../shared";

export const ColUnionDataVendorGuid = IQZColUnionDataComponentVendor_GUID;

export const ColUnionTexts = {
  colUnion: "Column Union",
  inputs: "Inputs",
  leading: "Leading input",
  pick: "(pick an input)",
  addTable: "Add a joined table",
  addVariables: "Add joined variables",
  added: "An input was added: link it on the canvas",
  removeInput: "Remove input",
  noNode: "The node is not a column union",
} as const;

// The property metadata gives these settings no captions: they show under the captions of the
// node's stored settings.
export const ColUnionFields = [
  { name: "TailsAlignType", caption: "Способ выравнивания концов входных наборов данных" },
  { name: "RowsPaddingType", caption: "Способ дополнения строк наборов данных до наибольшего" },
] as const;

// The definitions of the inputs the user adds.
export const JoinedTableDef = "JoinedDataSource";
export const JoinedVariablesDef = "JoinedVariables";

async function engine(scope: WizardScope): Promise<IQZColUnionDataEngine_Proxy> {
  const found = await settingsObject(scope, IQZColUnionDataEngine_Proxy);
  if (!found) throw new Error(ColUnionTexts.noNode);
  return found;
}

interface Input {
  readonly name: string;
  readonly caption: string;
  readonly guid: string;
}

export const MainInput = "MainDataSource";
// The main table is the node's own; every joined table and joined variables input was added by
// the user (a new node has none) and may be removed.
export function removableInput(name: string): boolean {
  return name !== MainInput;
}

// The node's inputs but the control variables, in port order.
async function nodeInputs(scope: WizardScope): Promise<Input[]> {
  const component = await nodeComponent(scope);
  const items = component ? await component.get_InputSockets() : null;
  const list: Input[] = [];
  const count = items ? await items.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const item = await items!.getItem(i);
    const name = item ? await item.get_Name() : "";
    if (!item || name === "ControlVariables") continue;
    list.push({ name, caption: await item.get_DisplayName(), guid: await item.get_Guid() });
  }
  return list;
}

// What the leading input's choice writes: the picked input's GUID, or the null GUID when the
// choice is cleared ("(pick an input)").
export function leadingGuid(option: string): string {
  return option === "" ? NullGuid : option;
}

function LeadingInput({ scope }: { scope: WizardScope }) {
  const [round, setRound] = useState(0);
  const read = useAsync(async () => ({ inputs: await nodeInputs(scope), chosen: await (await engine(scope)).get_TailsAlignToDataSource() }), [scope, round]);
  const [error, setError] = useState<string | null>(null);
  if (read.loading && !read.value) return <Spinner size={16} />;
  if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
  const { inputs, chosen } = read.value!;
  const same = (a: string, b: string) => a.toUpperCase() === b.toUpperCase();
  const value = inputs.find((i) => same(i.guid, chosen))?.guid ?? "";
  return (
    <div className="colunion-leading">
      <label>
        {ColUnionTexts.leading}{" "}
        <HTMLSelect
          aria-label={ColUnionTexts.leading}
          value={value}
          onChange={(e) => {
            const guid = leadingGuid(e.currentTarget.value);
            setError(null);
            void engine(scope)
              .then((en) => en.set_TailsAlignToDataSource(guid))
              .catch((err: unknown) => setError(message(err)))
              .finally(() => setRound((n) => n + 1));
          }}
        >
          <option value="">{ColUnionTexts.pick}</option>
          {inputs.map((i) => (
            <option key={i.guid} value={i.guid}>
              {i.caption}
            </option>
          ))}
        </HTMLSelect>
      </label>
      {error !== null && <Callout intent="danger">{error}</Callout>}
    </div>
  );
}

function settingsStep(): WizardStep {
  return {
    id: "colunion-settings",
    title: ColUnionTexts.colUnion,
    render: (scope) => (
      <section className="component-section colunion-settings">
        <PropertyGrid source={scope.settings} enums={scope.enums} fields={ColUnionFields} />
        <LeadingInput scope={scope} />
      </section>
    ),
  };
}

function InputsView({ scope }: { scope: WizardScope }) {
  const [round, setRound] = useState(0);
  const read = useAsync(() => nodeInputs(scope), [scope, round]);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (read.loading && !read.value) return <Spinner size={24} />;
  if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
  const inputs = read.value ?? [];
  const act = (work: () => Promise<void>, done: string | null) => {
    setError(null);
    void work().then(
      () => {
        setNote(done);
        setRound((n) => n + 1);
      },
      (e: unknown) => setError(message(e)),
    );
  };
  return (
    <div className="colunion-inputs">
      <HTMLTable compact bordered className="colunion-input-list">
        <tbody>
          {inputs.map((input, i) => (
            <tr key={input.guid} data-input={input.name}>
              <td>{input.caption}</td>
              <td>
                {removableInput(input.name) && (
                  <Button small minimal icon="trash" aria-label={`${ColUnionTexts.removeInput} ${input.caption}`} onClick={() => act(() => removeNodeInput(scope, i, ColUnionTexts.noNode), null)} />
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </HTMLTable>
      <Button icon="add" text={ColUnionTexts.addTable} onClick={() => act(() => addNodeInput(scope, JoinedTableDef, ColUnionTexts.noNode), ColUnionTexts.added)} />
      <Button icon="add" text={ColUnionTexts.addVariables} onClick={() => act(() => addNodeInput(scope, JoinedVariablesDef, ColUnionTexts.noNode), ColUnionTexts.added)} />
      {note && <Callout intent="primary">{note}</Callout>}
      {error && <Callout intent="danger">{error}</Callout>}
    </div>
  );
}

export const ColUnionDataWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [settingsStep(), { id: "colunion-inputs", title: ColUnionTexts.inputs, render: (scope) => <InputsView scope={scope} /> }, doneStep()],
};

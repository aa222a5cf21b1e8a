// The tree-to-table node's editor. Its page "Select Tree Nodes" shows the input tree with a
// check box per node that can become a column and a "Global node index" child per array; the
// commands select all, deselect all and reverse. The settings page holds the names of the
// columns; the separator (one of the XML import's) is offered only while composite display names
// are on.
import { Button, ButtonGroup, Callout, Checkbox, HTMLSelect, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { IQZTreeToDataComponentVendor_GUID } from "../../generated/qz.conversion";
import { IQZTreeToDataEngine_Proxy, IQZTreeToDataNodeDefExtension_Proxy } from "../../generated/qz.conversion.rpc";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { separatorChoices } from "../composite_separators";
import { keptStepState, settingsObject, useAsync } from "../shared";
import { type SelectionCommand, type TreeNodeRow, type TreeSelection, applyCommand, boxEnabled, boxesOf, captionOf, readTreeNodes } from "./tree_selection";

export const TreeToDataVendorGuid = IQZTreeToDataComponentVendor_GUID;

export const TreeToDataTexts = {
  nodes: "Select Tree Nodes",
  globalIndex: "Global node index",
  all: "Select all",
  none: "Deselect all",
  reverse: "Reverse",
  names: "Column names",
  repeat: "Repeat the values of parent nodes",
  compositeNames: "Composite column names",
  compositeDisplayNames: "Composite column captions",
  separator: "Separator of composite captions",
  noTree: "The input receives no data tree yet",
  noNode: "The node is not a tree-to-table node",
  missing: "The input tree no longer has the nodes marked missing: clear their boxes to drop them",
} as const;

interface Node extends TreeNodeRow {
  readonly extension: IQZTreeToDataNodeDefExtension_Proxy | null;
}

async function readNodes(scope: WizardScope): Promise<{ nodes: Node[]; states: TreeSelection[] }> {
  const engine = await settingsObject(scope, IQZTreeToDataEngine_Proxy);
  if (!engine) throw new Error(TreeToDataTexts.noNode);
  const tree = await engine.get_TuneDataTree();
  const root = tree ? await tree.get_RootNodeDef() : null;
  const hasInput = tree ? (await tree.get_InputDataTree()) !== null : false;
  const nodes: Node[] = root
    ? await readTreeNodes(root, hasInput, async (def, base) => {
        const ext = await def.get_Extension();
        return { ...base, extension: ext ? await ext.$queryInterface(IQZTreeToDataNodeDefExtension_Proxy) : null };
      })
    : [];
  const states = await Promise.all(
    nodes.map(async (n) => ({
      selected: n.extension ? await n.extension.get_Selected() : false,
      globalIndex: n.extension ? await n.extension.get_SelectedGlobalIndex() : false,
    })),
  );
  return { nodes, states };
}

async function writeSelection(node: Node, before: TreeSelection, after: TreeSelection): Promise<void> {
  if (!node.extension) return;
  if (before.selected !== after.selected) await node.extension.set_Selected(after.selected);
  if (before.globalIndex !== after.globalIndex) await node.extension.set_SelectedGlobalIndex(after.globalIndex);
}

function nodesStep(): WizardStep {
  const id = "tree-to-data-nodes";
  function Nodes({ scope }: { scope: WizardScope }) {
    const read = useAsync(() => readNodes(scope), [scope]);
    const [, heard] = useReducer((x: number) => x + 1, 0);
    useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
    const kept = keptStepState(scope, id, () => ({ edited: {} as Record<string, TreeSelection> }));
    const [edited, setEdited] = useState(kept.edited);
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    const { nodes, states } = read.value!;
    if (nodes.length <= 1 && (nodes[0]?.isContainer ?? true) && !(nodes[0]?.isArray ?? false))
      return <NonIdealState icon="diagram-tree" description={TreeToDataTexts.noTree} />;
    const current = nodes.map((n, i) => edited[n.path] ?? states[i]!);
    const write = (next: TreeSelection[]) => {
      const changed: Record<string, TreeSelection> = { ...edited };
      nodes.forEach((n, i) => {
        const s = next[i]!;
        if (s.selected !== current[i]!.selected || s.globalIndex !== current[i]!.globalIndex) {
          changed[n.path] = s;
          scope.session.keepChange(`tree-node:${n.path}`, `${TreeToDataTexts.nodes} ${n.caption}`, () => writeSelection(n, states[i]!, s));
        }
      });
      setEdited((kept.edited = changed));
    };
    const command = (c: SelectionCommand) => write(applyCommand(nodes, current, c));
    return (
      <div className="tree-to-data-nodes">
        <ButtonGroup>
          <Button small text={TreeToDataTexts.all} onClick={() => command("all")} />
          <Button small text={TreeToDataTexts.none} onClick={() => command("none")} />
          <Button small text={TreeToDataTexts.reverse} onClick={() => command("reverse")} />
        </ButtonGroup>
        {nodes.some((n) => n.missing) && <Callout intent="warning">{TreeToDataTexts.missing}</Callout>}
        <ul className="tree-nodes">
          {nodes.map((n, i) => {
            const s = current[i]!;
            const boxes = boxesOf(n);
            return (
              <li key={n.path} data-node={n.path} className={n.missing ? "tree-node-missing" : undefined} style={{ paddingLeft: `${n.depth * 1.5}em` }}>
                {boxes.includes("value") ? (
                  <Checkbox
                    inline
                    label={captionOf(n)}
                    checked={s.selected}
                    disabled={!boxEnabled(n, s.selected)}
                    onChange={(e) => write(current.map((x, j) => (j === i ? { ...x, selected: e.currentTarget.checked } : x)))}
                  />
                ) : (
                  <span className="tree-node-caption">{captionOf(n)}</span>
                )}
                {boxes.includes("index") && (
                  <div data-node={`${n.path}#index`} style={{ paddingLeft: "1.5em" }}>
                    <Checkbox
                      inline
                      label={TreeToDataTexts.globalIndex}
                      aria-label={`${TreeToDataTexts.globalIndex} ${captionOf(n)}`}
                      checked={s.globalIndex}
                      disabled={!boxEnabled(n, s.globalIndex)}
                      onChange={(e) => write(current.map((x, j) => (j === i ? { ...x, globalIndex: e.currentTarget.checked } : x)))}
                    />
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      </div>
    );
  }
  return { id, title: TreeToDataTexts.nodes, render: (scope) => <Nodes scope={scope} /> };
}

interface Naming {
  readonly repeat: boolean;
  readonly names: boolean;
  readonly displayNames: boolean;
  readonly separator: string;
}

async function readNaming(scope: WizardScope): Promise<Naming> {
  const engine = await settingsObject(scope, IQZTreeToDataEngine_Proxy);
  if (!engine) throw new Error(TreeToDataTexts.noNode);
  return {
    repeat: await engine.get_RepeatParentNodeValues(),
    names: await engine.get_CompositeColumnNames(),
    displayNames: await engine.get_CompositeColumnDisplayNames(),
    separator: await engine.get_CompositeDisplayNameSeparator(),
  };
}

async function writeNaming(scope: WizardScope, before: Naming, after: Naming): Promise<void> {
  const engine = await settingsObject(scope, IQZTreeToDataEngine_Proxy);
  if (!engine) throw new Error(TreeToDataTexts.noNode);
  if (before.repeat !== after.repeat) await engine.set_RepeatParentNodeValues(after.repeat);
  if (before.names !== after.names) await engine.set_CompositeColumnNames(after.names);
  if (before.displayNames !== after.displayNames) await engine.set_CompositeColumnDisplayNames(after.displayNames);
  if (before.separator !== after.separator) await engine.set_CompositeDisplayNameSeparator(after.separator);
}

// The four settings of the columns' names; the separator only while composite captions are on,
// chosen from the XML import's separators.
function namesStep(): WizardStep {
  const id = "tree-to-data-names";
  function Names({ scope }: { scope: WizardScope }) {
    const read = useAsync(() => readNaming(scope), [scope]);
    const kept = keptStepState(scope, id, () => ({ edited: null as Naming | null }));
    const [edited, setEdited] = useState(kept.edited);
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    const before = read.value!;
    const current = edited ?? before;
    const change = (next: Naming) => {
      setEdited((kept.edited = next));
      scope.session.keepChange("tree-to-data:names", TreeToDataTexts.names, () => writeNaming(scope, before, next));
    };
    return (
      <div className="tree-to-data-names">
        <Checkbox label={TreeToDataTexts.repeat} checked={current.repeat} onChange={(e) => change({ ...current, repeat: e.currentTarget.checked })} />
        <Checkbox label={TreeToDataTexts.compositeNames} checked={current.names} onChange={(e) => change({ ...current, names: e.currentTarget.checked })} />
        <Checkbox label={TreeToDataTexts.compositeDisplayNames} checked={current.displayNames} onChange={(e) => change({ ...current, displayNames: e.currentTarget.checked })} />
        <label className="bp6-label bp6-inline">
          {TreeToDataTexts.separator}
          <HTMLSelect
            minimal
            aria-label={TreeToDataTexts.separator}
            disabled={!current.displayNames}
            value={current.separator}
            options={separatorChoices(before.separator).map((c) => ({ value: c.value, label: c.label }))}
            onChange={(e) => change({ ...current, separator: e.currentTarget.value })}
          />
        </label>
      </div>
    );
  }
  return { id, title: TreeToDataTexts.names, render: (scope) => <Names scope={scope} /> };
}

export const TreeToDataWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [
    nodesStep(),
    namesStep(),
    doneStep(),
  ],
};

// The table-to-tree node's editor. Its template page shows the output tree's template: every
// node with its name, caption, type and array flag, a value node's source column ("not linked"
// without one) and, as an extra child of every array, its "Global index" with the index column.
// Nodes are added, moved and deleted (never the root); auto-link links the unlinked nodes by
// name or caption, and the links may all be cleared. The template is written back onto the
// definitions it was read from (template_sync.ts); a link kept for a column the input lost is
// shown as "<name> (missing)" and stays through every edit of the template. The
// structure may also be loaded from an XSD file of the package's storage: one of its global
// elements gives the template below the root, recursive content unfolded to the depth chosen;
// a node left folded has its sub nodes generated one level further on request. The node builds
// these at once (the template kept so far written first, Cancel writes back the template the
// editor found).
import { Button, ButtonGroup, Callout, Checkbox, HTMLSelect, InputGroup, Spinner } from "@blueprintjs/core";
import { useState } from "react";

import { IQZDataToTreeComponentVendor_GUID } from "../../generated/qz.conversion";
import { IQZDataToTreeEngine_Proxy } from "../../generated/qz.conversion.rpc";
import { IQZDataTreeXSDNodeDef_Proxy } from "../../generated/qz.data.rpc";
import type { IQZDataTreeNodeDef_Proxy, IQZDataTreeXSDNodeDefsBuilder_Proxy } from "../../generated/qz.data.rpc";
import { chooseFile } from "../../app/dialogs";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { keptStepState, message, settingsObject, useAsync } from "../shared";
import {
  DataType,
  DataTypeCaptions,
  TemplateTexts,
  type TemplateColumn,
  type TemplateNode,
  addChild,
  addSibling,
  autoLink,
  recursionDepth,
  settled,
  clearLinks,
  deleteNode,
  editNode,
  indexTypeValid,
  isContainer,
  linkChoices,
  moveNode,
  typesCompatible,
} from "./tree_template";
import { readTemplateColumns, readTemplateNode, writeTemplateNode } from "./template_sync";

export const DataToTreeVendorGuid = IQZDataToTreeComponentVendor_GUID;

export const DataToTreeTexts = {
  template: "Tree template",
  add: "Add child node",
  addSibling: "Add sibling node",
  remove: "Delete node",
  up: "Move up",
  down: "Move down",
  autoLink: "Auto-link",
  clear: "Clear all links",
  name: "Name",
  caption: "Caption",
  type: "Type",
  array: "Array",
  source: "Source column",
  index: "Index column",
  noNode: "The node is not a table-to-tree node",
  fromXSD: "Load structure from XSD",
  xsdFile: "XSD file",
  chooseXsd: "Choose the XSD file",
  load: "Load",
  element: "Root element",
  depth: "Depth of recursion",
  comments: "Captions from the schema's comments",
  generate: "Generate",
  expand: "Generate sub nodes",
  noElements: "The schema has no global element to build from",
} as const;

async function defAt(root: IQZDataTreeNodeDef_Proxy, path: readonly number[]): Promise<IQZDataTreeNodeDef_Proxy> {
  let def = root;
  for (const i of path) {
    const subs = await def.get_SubNodes();
    const sub = subs ? await subs.getItem(i) : null;
    if (!sub) throw new Error(DataToTreeTexts.noNode);
    def = sub;
  }
  return def;
}

async function templateRoot(scope: WizardScope): Promise<IQZDataTreeNodeDef_Proxy> {
  const engine = await settingsObject(scope, IQZDataToTreeEngine_Proxy);
  const root = engine ? await engine.get_TargetTreeBuilder() : null;
  if (!root) throw new Error(DataToTreeTexts.noNode);
  return root;
}

export const XsdFileFilter = "XML schemas (*.xsd)|*.xsd|All files (*.*)|*.*";

// The schema file chosen in the host's open dialog, as the imports choose their files (null:
// cancelled, or no host).
export function chooseSchemaFile(current: string): Promise<string | null> {
  return chooseFile(current, XsdFileFilter);
}

// The builder of the template from a schema file, with the global elements it offers.
async function loadSchema(scope: WizardScope, file: string): Promise<{ builder: IQZDataTreeXSDNodeDefsBuilder_Proxy; elements: string[] }> {
  const xsd = await (await templateRoot(scope)).$queryInterface(IQZDataTreeXSDNodeDef_Proxy);
  const builder = xsd ? (await xsd.GetBuilder()).Builder : null;
  if (!builder) throw new Error(DataToTreeTexts.noNode);
  await builder.LoadXSDFile(file);
  const elements: string[] = [];
  const count = await builder.get_RootNodeCount();
  for (let i = 0; i < count; ++i) {
    const e = await builder.RootNodes(i);
    if (e) elements.push(await e.get_Name());
  }
  if (elements.length === 0) throw new Error(DataToTreeTexts.noElements);
  return { builder, elements };
}

async function readTemplate(scope: WizardScope): Promise<{ template: TemplateNode; columns: TemplateColumn[] }> {
  const engine = await settingsObject(scope, IQZDataToTreeEngine_Proxy);
  if (!engine) throw new Error(DataToTreeTexts.noNode);
  const root = await engine.get_TargetTreeBuilder();
  if (!root) throw new Error(DataToTreeTexts.noNode);
  const source = await engine.get_TuneDataSource();
  const input = source ? await source.get_InputDataSource() : null;
  return { template: await readTemplateNode(root), columns: await readTemplateColumns(await engine.get_ColumnDefs(), input !== null, input ? await input.get_ColumnDefs() : null) };
}

async function writeTemplate(scope: WizardScope, template: TemplateNode): Promise<void> {
  const engine = await settingsObject(scope, IQZDataToTreeEngine_Proxy);
  if (!engine) throw new Error(DataToTreeTexts.noNode);
  const root = await engine.get_TargetTreeBuilder();
  if (root) await writeTemplateNode(root, template, await engine.get_ColumnDefs());
}

function ColumnSelect(props: { label: string; value: string; columns: readonly TemplateColumn[]; suits(c: TemplateColumn): boolean; change(name: string): void }) {
  return <HTMLSelect minimal aria-label={props.label} value={props.value} options={linkChoices(props.value, props.columns, props.suits)} onChange={(e) => props.change(e.currentTarget.value)} />;
}

const templateKey = "data-to-tree:template";

function templateStep(): WizardStep {
  const id = "data-to-tree-template";
  function Template({ scope }: { scope: WizardScope }) {
    const read = useAsync(() => readTemplate(scope), [scope]);
    const kept = keptStepState(scope, id, () => ({
      template: null as TemplateNode | null,
      // Changes of the template not yet written to the node.
      pending: false,
      schema: null as { file: string; builder: IQZDataTreeXSDNodeDefsBuilder_Proxy; elements: string[] } | null,
      form: { open: false, file: "", element: 0, depth: "1", comments: false },
    }));
    const [edited, setEdited] = useState(kept.template);
    const [schema, setSchema] = useState(kept.schema);
    const [xsdForm, setXsdForm] = useState(kept.form);
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<string | null>(null);
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    const { columns } = read.value!;
    const template = edited ?? read.value!.template;
    const change = (make: (t: TemplateNode) => TemplateNode) => {
      try {
        const next = settled(make(template));
        setError(null);
        setEdited((kept.template = next));
        kept.pending = true;
        scope.session.keepChange(templateKey, DataToTreeTexts.template, () => writeTemplate(scope, next));
      } catch (e) {
        setError(message(e));
      }
    };
    const editForm = (next: Partial<typeof xsdForm>) => setXsdForm((kept.form = { ...xsdForm, ...next }));
    const attempt = async (work: () => Promise<void>) => {
      setBusy(true);
      setError(null);
      try {
        await work();
      } catch (e) {
        setError(message(e));
      } finally {
        setBusy(false);
      }
    };
    // A change the node makes to its template at once: the template kept so far is written
    // first (what it replaced noted for Cancel), then the template is read back as the node
    // has it, the nodes left folded marked.
    const build = async (builder: IQZDataTreeXSDNodeDefsBuilder_Proxy, op: (root: IQZDataTreeNodeDef_Proxy) => Promise<void>, writeFirst: boolean) => {
      if (writeFirst) {
        const current = template;
        scope.session.keepChange(
          templateKey,
          DataToTreeTexts.template,
          () => writeTemplate(scope, current),
          async () => {
            const before = await readTemplateNode(await templateRoot(scope));
            return () => writeTemplate(scope, before);
          },
        );
      }
      const next = await scope.session.applyThen(
        async () => {
          const root = await templateRoot(scope);
          await op(root);
          return readTemplateNode(root, builder);
        },
        { restorable: true },
      );
      kept.pending = false;
      setEdited((kept.template = next));
    };
    const load = () =>
      attempt(async () => {
        const file = xsdForm.file.trim();
        // The loader's text, after the file it is about.
        const loaded = {
          file,
          ...(await loadSchema(scope, file).catch((e: unknown) => {
            throw new Error(`${file}: ${message(e)}`);
          })),
        };
        setSchema((kept.schema = loaded));
        editForm({ element: 0 });
      });
    const generate = () =>
      attempt(async () => {
        if (!schema) return;
        const depth = recursionDepth(xsdForm.depth);
        await build(schema.builder, () => schema.builder.GenerateDataTreeNodes(xsdForm.element, depth, xsdForm.comments), true);
      });
    // Only a template as the schema built it (nothing changed since) is unfolded further.
    const expand = (path: readonly number[]) =>
      attempt(async () => {
        if (!schema || kept.pending) return;
        await build(schema.builder, async (root) => schema.builder.Expand(await defAt(root, path)), false);
      });
    const rows: React.JSX.Element[] = [];
    const walk = (n: TemplateNode, path: number[], depth: number) => {
      const key = path.join("/") || "root";
      const label = n.caption || n.name;
      const indent = { paddingLeft: `${depth * 1.5}em` };
      rows.push(
        <tr key={key} data-node={key}>
          <td style={indent}>
            <InputGroup size="small" aria-label={`${DataToTreeTexts.name} ${label}`} value={n.name} onValueChange={(v) => change((t) => editNode(t, path, { name: v, caption: n.caption === n.name ? v : n.caption }))} />
          </td>
          <td>
            <InputGroup size="small" aria-label={`${DataToTreeTexts.caption} ${label}`} value={n.caption} onValueChange={(v) => change((t) => editNode(t, path, { caption: v }))} />
          </td>
          <td>
            {path.length > 0 && (
              <HTMLSelect
                minimal
                aria-label={`${DataToTreeTexts.type} ${label}`}
                value={String(n.dataType)}
                disabled={n.children.length > 0}
                options={DataTypeCaptions.map((c, i) => ({ value: String(i), label: c }))}
                onChange={(e) => change((t) => editNode(t, path, { dataType: Number(e.currentTarget.value) }))}
              />
            )}
          </td>
          <td>
            <Checkbox inline aria-label={`${DataToTreeTexts.array} ${label}`} checked={n.isArray} onChange={(e) => change((t) => editNode(t, path, { isArray: e.currentTarget.checked }))} />
          </td>
          <td>
            {!isContainer(n) && (
              <ColumnSelect label={`${DataToTreeTexts.source} ${label}`} value={n.source} columns={columns} suits={(c) => typesCompatible(n.dataType, c.dataType)} change={(v) => change((t) => editNode(t, path, { source: v }))} />
            )}
          </td>
          <td>
            <ButtonGroup minimal>
              {isContainer(n) && <Button small icon="add" aria-label={`${DataToTreeTexts.add} ${label}`} onClick={() => change((t) => addChild(t, path))} />}
              {path.length > 0 && <Button small icon="add-row-bottom" aria-label={`${DataToTreeTexts.addSibling} ${label}`} title={DataToTreeTexts.addSibling} onClick={() => change((t) => addSibling(t, path))} />}
              {n.expandable && schema && <Button small icon="layers" disabled={busy} aria-label={`${DataToTreeTexts.expand} ${label}`} title={DataToTreeTexts.expand} onClick={() => void expand(path)} />}
              <Button small icon="arrow-up" aria-label={`${DataToTreeTexts.up} ${label}`} onClick={() => change((t) => moveNode(t, path, -1))} />
              <Button small icon="arrow-down" aria-label={`${DataToTreeTexts.down} ${label}`} onClick={() => change((t) => moveNode(t, path, 1))} />
              <Button small icon="trash" aria-label={`${DataToTreeTexts.remove} ${label}`} onClick={() => change((t) => deleteNode(t, path))} />
            </ButtonGroup>
          </td>
        </tr>,
      );
      if (n.isArray)
        rows.push(
          <tr key={`${key}#index`} data-node={`${key}#index`}>
            <td style={{ paddingLeft: `${(depth + 1) * 1.5}em` }}>{`${n.name}_global_index`}</td>
            <td>{TemplateTexts.globalIndex}</td>
            <td>{DataTypeCaptions[DataType.Integer]}</td>
            <td />
            <td>
              <ColumnSelect label={`${DataToTreeTexts.index} ${label}`} value={n.index} columns={columns} suits={(c) => indexTypeValid(c.dataType)} change={(v) => change((t) => editNode(t, path, { index: v }))} />
            </td>
            <td />
          </tr>,
        );
      n.children.forEach((c, i) => walk(c, [...path, i], depth + 1));
    };
    walk(template, [], 0);
    return (
      <div className="data-to-tree-template">
        <ButtonGroup>
          <Button small text={DataToTreeTexts.autoLink} onClick={() => change((t) => autoLink(t, columns))} />
          <Button small text={DataToTreeTexts.clear} onClick={() => window.confirm(TemplateTexts.deleteLinks) && change(clearLinks)} />
          <Button small text={DataToTreeTexts.fromXSD} active={xsdForm.open} onClick={() => editForm({ open: !xsdForm.open })} />
        </ButtonGroup>
        {xsdForm.open && (
          <div className="data-to-tree-xsd" style={{ display: "flex", flexWrap: "wrap", gap: "0.5em", alignItems: "center", margin: "0.5em 0" }}>
            <InputGroup
              size="small"
              style={{ minWidth: "20em" }}
              aria-label={DataToTreeTexts.xsdFile}
              placeholder={DataToTreeTexts.xsdFile}
              value={xsdForm.file}
              onValueChange={(v) => editForm({ file: v })}
              rightElement={
                <Button
                  variant="minimal"
                  size="small"
                  text="…"
                  aria-label={DataToTreeTexts.chooseXsd}
                  title={DataToTreeTexts.chooseXsd}
                  disabled={busy}
                  onClick={() =>
                    void chooseSchemaFile(xsdForm.file).then((name) => {
                      if (name !== null) editForm({ file: name });
                    })
                  }
                />
              }
            />
            <Button small text={DataToTreeTexts.load} disabled={busy || xsdForm.file.trim() === ""} onClick={() => void load()} />
            {schema && (
              <>
                <HTMLSelect
                  minimal
                  aria-label={DataToTreeTexts.element}
                  value={String(xsdForm.element)}
                  options={schema.elements.map((e, i) => ({ value: String(i), label: e }))}
                  onChange={(e) => editForm({ element: Number(e.currentTarget.value) })}
                />
                <InputGroup size="small" style={{ width: "4em" }} aria-label={DataToTreeTexts.depth} title={DataToTreeTexts.depth} value={xsdForm.depth} onValueChange={(v) => editForm({ depth: v })} />
                <Checkbox inline label={DataToTreeTexts.comments} checked={xsdForm.comments} onChange={(e) => editForm({ comments: e.currentTarget.checked })} />
                <Button small intent="primary" text={DataToTreeTexts.generate} disabled={busy} onClick={() => void generate()} />
              </>
            )}
          </div>
        )}
        {error && <Callout intent="danger" className="data-to-tree-error">{error}</Callout>}
        <table className="bp6-html-table bp6-compact data-to-tree-nodes">
          <thead>
            <tr>
              <th>{DataToTreeTexts.name}</th>
              <th>{DataToTreeTexts.caption}</th>
              <th>{DataToTreeTexts.type}</th>
              <th>{DataToTreeTexts.array}</th>
              <th>{DataToTreeTexts.source}</th>
              <th />
            </tr>
          </thead>
          <tbody>{rows}</tbody>
        </table>
      </div>
    );
  }
  return { id, title: DataToTreeTexts.template, render: (scope) => <Template scope={scope} /> };
}

export const DataToTreeWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [templateStep(), doneStep()],
};

// What the node kinds' editors share: the objects of the node a wizard reaches beside its
// inspected settings (its component, the object behind the inspected editor), the step that
// edits the component's own settings (an execute node's or a loop's, whose inspected editor is
// the executed node's engine once a source is set), and the step that chooses the node an
// execute node or a loop runs.
import "./components.css";

import { Button, Callout, HTMLSelect, InputGroup, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { type IQZInterfaceEditor_Proxy, IQZCaptionInfo_Proxy } from "../generated/qz.core.rpc";
import { IQZExecNodeComponent_Proxy } from "../generated/qz.exec_node.rpc";
import { IQZComponentPropBinderContainer_Proxy, IQZConnectionOutputSocket_Proxy, type IQZModelComponent_Proxy, type IQZModelComponentVendor_Proxy } from "../generated/qz.model.rpc";
import { IQZModelUnit_GUID } from "../generated/qz.workflow";
import { IQZModelNode_Proxy, IQZModelUnit_Proxy } from "../generated/qz.workflow.rpc";
import { type FieldSpec, PropertyGrid } from "../propinspector/PropertyGrid";
import { DataKind, type InspectorProperty, readProperties } from "../propinspector/properties";
import type { PropertySource } from "../propinspector/source";
import type { ObjectProxy, ProxyClass, ProxyState } from "../rpc/proxy";
import { type StepField, fieldsWithOptions } from "../wizards/steps";
import type { WizardScope, WizardStep } from "../wizards/wizard";

// The settings of a node's random numbers (its group "Random"): a seed gives one result.
export const RandomFields = [{ name: "RandSeed" }, { name: "AlwaysRandomize" }] as const;

export const EditorTexts = {
  source: "Source node",
  noSource: "No node is chosen: the node runs nothing",
  chooseSource: "The node to run",
  currentSource: (caption: string) => `Runs ${caption}`,
  none: "(none)",
  noComponent: "The node has no settings of its own",
  noWorkflow: "The node's workflow cannot be read",
} as const;

// The toggle of a value that may be null (an empty text of a string is the empty string).
export const NullTexts = {
  nullValue: "Null",
  nullShown: "(null)",
} as const;

// A text box of a value that may be null: the toggle beside it sets it to null or back to an
// empty text; typing into a null value gives it the text typed.
export function NullableText(props: { label: string; value: string | null; change(next: string | null): void }) {
  const isNull = props.value === null;
  return (
    <InputGroup
      size="small"
      aria-label={props.label}
      value={props.value ?? ""}
      placeholder={isNull ? NullTexts.nullShown : undefined}
      onValueChange={(v) => props.change(v)}
      rightElement={
        <Button
          size="small"
          variant="minimal"
          icon="disable"
          active={isNull}
          title={NullTexts.nullValue}
          aria-label={`${NullTexts.nullValue} ${props.label}`}
          aria-pressed={isNull}
          onClick={() => props.change(isNull ? "" : null)}
        />
      }
    />
  );
}

export function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

type Proxy<P> = ProxyClass & (new (state: ProxyState) => P);

// The node's component.
export async function nodeComponent(scope: WizardScope): Promise<IQZModelComponent_Proxy | null> {
  const node = await scope.access.node.$queryInterface(IQZModelNode_Proxy);
  return node ? node.get_Component() : null;
}

// Adds an input of the node's socket definition named def, as a port the user adds on the canvas
// (an undo point of its own); noNode is raised when the node has no such definition.
export async function addNodeInput(scope: WizardScope, def: string, noNode: string): Promise<void> {
  const node = await scope.access.node.$queryInterface(IQZModelNode_Proxy);
  const component = node ? await node.get_Component() : null;
  const vendor = component ? await component.get_Vendor() : null;
  const defs = vendor ? await vendor.get_InputSocketDefs() : null;
  const item = defs ? await defs.FindItemByName(def) : null;
  const socketDef = item ? await item.get_SocketDef() : null;
  if (!node || !socketDef) throw new Error(noNode);
  await node.AddInputSocket(socketDef, true);
}

// Removes the node's input at index, as the user removes a port (an undo point of its own).
export async function removeNodeInput(scope: WizardScope, index: number, noNode: string): Promise<void> {
  const node = await scope.access.node.$queryInterface(IQZModelNode_Proxy);
  const component = node ? await node.get_Component() : null;
  const inputs = component ? await component.get_InputSockets() : null;
  const item = inputs ? await inputs.getItem(index) : null;
  if (!node || !item) throw new Error(noNode);
  await node.DeleteInputSocket(item, true);
}

// The object behind the inspected settings (the engine, a connection node's connection) as
// the interface asked for; null when it has not that interface.
export async function settingsObject<P extends ObjectProxy>(scope: WizardScope, cls: Proxy<P>): Promise<P | null> {
  const target = await scope.settings.editor.get_OperatingReference();
  return target ? target.$queryInterface(cls) : null;
}

// A preview run on the node's settings object: the kept settings written (the session's
// applyThen), the input's source run again (a change of the settings closes what the node
// reads), then `run` on the object; `noNode` is raised when the object has not that interface.
export async function settingsPreview<P extends ObjectProxy, T>(scope: WizardScope, cls: Proxy<P>, noNode: string, run: (object: P) => Promise<T>): Promise<T> {
  return scope.session.applyThen(
    async () => {
      const object = await settingsObject(scope, cls);
      if (!object) throw new Error(noNode);
      if (scope.access.inputs.length > 0) await scope.access.activateInputs();
      return run(object);
    },
    { read: true },
  );
}

// A connection node's connection as the interface asked for: the object behind the inspected
// settings, else the connection its output port hands on (a connection whose settings have no
// published property of their own has no bind to inspect).
export async function connectionAs<P extends ObjectProxy>(scope: WizardScope, cls: Proxy<P>): Promise<P | null> {
  const own = await settingsObject(scope, cls);
  if (own) return own;
  const component = await nodeComponent(scope);
  const outputs = component ? await component.get_OutputSockets() : null;
  const count = outputs ? await outputs.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const item = await outputs!.getItem(i);
    const socket = item ? await item.get_Socket() : null;
    const port = socket ? await socket.$queryInterface(IQZConnectionOutputSocket_Proxy) : null;
    const connection = port ? await port.get_Connection() : null;
    const found = connection ? await connection.$queryInterface(cls) : null;
    if (found) return found;
  }
  return null;
}

// The component as the interface asked for (null without it).
export async function componentAs<P extends ObjectProxy>(scope: WizardScope, cls: Proxy<P>): Promise<P | null> {
  const component = await nodeComponent(scope);
  return component ? component.$queryInterface(cls) : null;
}

// The editor of the component's own settings: the root of its property binder, or the object
// a path of its properties leads to ("ConditionVariableLink"); the bind tree is held while the
// wizard's inspection is open.
export async function componentEditor(scope: WizardScope, path = ""): Promise<IQZInterfaceEditor_Proxy | null> {
  const component = await nodeComponent(scope);
  const container = component ? await component.$queryInterface(IQZComponentPropBinderContainer_Proxy) : null;
  const binder = container ? await container.get_PropBinder() : null;
  if (!component || !binder) return null;
  const found = await binder.FindBindEditor(component, path);
  return path && !found.Result ? null : found.AEditor;
}

// One source of the component's settings (under a path) per open wizard, shared by its steps.
const componentSources = new WeakMap<WizardScope, Map<string, Promise<PropertySource | null>>>();
export function componentSource(scope: WizardScope, path = ""): Promise<PropertySource | null> {
  let sources = componentSources.get(scope);
  if (!sources) componentSources.set(scope, (sources = new Map()));
  let found = sources.get(path);
  if (!found) {
    found = componentEditor(scope, path).then((editor) => (editor ? scope.session.objectSource(path ? `component.${path}` : "component", editor) : null));
    sources.set(path, found);
  }
  return found;
}

// The captions the settings' metadata gives the properties of the object a path of the
// component's properties leads to ("Engine.Condition", an element of a list
// "InputSockets.Items.[0]"), by the properties' names, as the inspector reads them; a property
// without a caption is left out, and a path that leads to no object gives none.
export async function propertyCaptions(scope: WizardScope, path = ""): Promise<Map<string, string>> {
  const editor = await componentEditor(scope, path);
  const info = editor ? await editor.get_InterfaceInfo() : null;
  const props = info ? await readProperties(info, null) : [];
  return new Map(props.filter((p) => p.caption !== p.name).map((p) => [p.name, p.caption]));
}

// What a step of the open wizard keeps of its own edits, found again when the step is shown
// again; made afresh once the session keeps no change (after Finish, Cancel or a discard).
const keptBySteps = new WeakMap<WizardScope, Map<string, unknown>>();
export function keptStepState<T>(scope: WizardScope, id: string, make: () => T): T {
  let steps = keptBySteps.get(scope);
  if (!steps) keptBySteps.set(scope, (steps = new Map()));
  let kept = steps.get(id) as T | undefined;
  if (kept === undefined || !scope.session.dirty) steps.set(id, (kept = make()));
  return kept;
}

export function useAsync<T>(read: () => Promise<T>, deps: readonly unknown[]): { value?: T; error?: string; loading: boolean } {
  const [state, setState] = useState<{ value?: T; error?: string; loading: boolean }>({ loading: true });
  useEffect(() => {
    let alive = true;
    setState({ loading: true });
    read().then(
      (value) => alive && setState({ value, loading: false }),
      (e: unknown) => alive && setState({ error: message(e), loading: false }),
    );
    return () => {
      alive = false;
    };
  }, deps);
  return state;
}

// The listed settings of the component itself, each in its editor form; with sections, the
// listed settings of objects its properties lead to, one grid each under the caption of the
// property that leads to it.
export function componentPropertiesStep(options: {
  id: string;
  title: string;
  fields?: readonly StepField[];
  sections?: readonly { readonly path: string; readonly heading: string; readonly fields: readonly StepField[] }[];
}): WizardStep {
  function Grid({ scope, path, fields }: { scope: WizardScope; path: string; fields: readonly StepField[] }) {
    const source = useAsync(async () => ({ source: await componentSource(scope, path), fields: await fieldsWithOptions(scope, fields) }), [scope]);
    if (source.loading) return <Spinner size={24} />;
    if (source.error !== undefined) return <Callout intent="danger">{source.error}</Callout>;
    if (!source.value?.source) return <NonIdealState icon="cog" description={EditorTexts.noComponent} />;
    return <PropertyGrid source={source.value.source} enums={scope.enums} fields={source.value.fields} />;
  }
  function Settings({ scope }: { scope: WizardScope }) {
    // A section is headed by the caption of the property that leads to it, as the settings'
    // metadata gives it (its own heading when there is none).
    const captions = useAsync(async () => (options.sections ? propertyCaptions(scope) : new Map<string, string>()), [scope]);
    if (captions.loading) return <Spinner size={24} />;
    return (
      <>
        {options.fields && <Grid scope={scope} path="" fields={options.fields} />}
        {options.sections?.map((s) => (
          <section key={s.path} className="component-section">
            <h6 className="bp6-heading">{captions.value?.get(s.path) ?? s.heading}</h6>
            <Grid scope={scope} path={s.path} fields={s.fields} />
          </section>
        ))}
      </>
    );
  }
  return { id: options.id, title: options.title, render: (scope) => <Settings scope={scope} /> };
}

// The listed settings of an object the inspected settings hold (a group: the condition of a
// condition node's engine), each in its editor form and with its caption.
export function groupPropertiesStep(options: { id: string; title: string; group: string; fields: readonly FieldSpec[] }): WizardStep {
  function Settings({ scope }: { scope: WizardScope }) {
    const source = useAsync(() => groupSource(scope, options.group), [scope]);
    if (source.loading) return <Spinner size={24} />;
    if (source.error !== undefined) return <Callout intent="danger">{source.error}</Callout>;
    if (!source.value) return <NonIdealState icon="cog" description={EditorTexts.noComponent} />;
    return <PropertyGrid source={source.value} enums={scope.enums} fields={options.fields} />;
  }
  return { id: options.id, title: options.title, render: (scope) => <Settings scope={scope} /> };
}

// The settings of an object the inspected settings hold (a group), by the group's name.
export function groupSource(scope: WizardScope, group: string): Promise<PropertySource | null> {
  return scope.settings.child(groupProperty(group));
}

// A group by its property's name (a source finds the group's object by the name alone).
function groupProperty(name: string): InspectorProperty {
  return { name, caption: name, dataKind: DataKind.Interface, editor: "readonly", form: "field", readable: true, writable: false, indexed: false, group: true };
}

// A node of the workflow another node may run.
export interface SourceCandidate {
  readonly id: string;
  readonly caption: string;
  readonly node: IQZModelNode_Proxy;
}

// TQZDerivedModelComponentTargets with ctExecNode: a vendor that execute nodes and loops run.
export const ExecNodeTarget = 1;

// The nodes of the node's workflow other than itself, in the workflow's order.
export async function sourceCandidates(scope: WizardScope): Promise<SourceCandidate[]> {
  const self = await scope.access.node.$queryInterface(IQZModelNode_Proxy);
  const workflow = self ? await self.get_WorkFlow() : null;
  const nodes = workflow ? await workflow.get_Nodes() : null;
  if (!self || !nodes) throw new Error(EditorTexts.noWorkflow);
  const own = await self.get_Guid();
  const count = await nodes.get_Count();
  const found: SourceCandidate[] = [];
  for (let i = 0; i < count; ++i) {
    const item = await nodes.getItem(i);
    const node = item ? await item.$queryInterface(IQZModelNode_Proxy) : null;
    if (!node) continue;
    const id = await node.get_Guid();
    if (id === own) continue;
    found.push({ id, caption: await node.get_DisplayName(), node });
  }
  return found;
}

// The caption of the vendor an execute node runs ("" without one).
export async function vendorCaption(vendor: IQZModelComponentVendor_Proxy | null): Promise<string> {
  const caption = vendor ? await vendor.$queryInterface(IQZCaptionInfo_Proxy) : null;
  return caption ? caption.get_Caption() : "";
}

// Makes the chosen node the one the execute node (or loop) runs: the module's referring
// vendor of that node (made when there is none yet) becomes the node's referenced vendor.
export async function setSourceNode(scope: WizardScope, source: IQZModelNode_Proxy): Promise<void> {
  const exec = await componentAs(scope, IQZExecNodeComponent_Proxy);
  const found = await scope.access.find(IQZModelUnit_GUID);
  const unit = found ? await found.$queryInterface(IQZModelUnit_Proxy) : null;
  if (!exec || !unit) throw new Error(EditorTexts.noWorkflow);
  const item = await unit.GetOrCreateReferringVendor(source, ExecNodeTarget);
  await exec.set_ReferencedVendor(item ? await item.get_Vendor() : null);
}

// The node an execute node or a loop runs: the current one, and a choice of the workflow's
// other nodes (kept until the wizard is finished).
export function sourceNodeStep(options: { id?: string; title?: string } = {}): WizardStep {
  const id = options.id ?? "source";
  const key = `source:${id}`;
  function Source({ scope }: { scope: WizardScope }) {
    const [, heard] = useReducer((n: number) => n + 1, 0);
    useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
    const state = useAsync(async () => {
      const exec = await componentAs(scope, IQZExecNodeComponent_Proxy);
      const current = exec ? await vendorCaption(await exec.get_ReferencedVendor()) : "";
      return { current, candidates: await sourceCandidates(scope) };
    }, [scope]);
    const [chosen, setChosen] = useState<string>("");
    if (state.loading) return <Spinner size={24} />;
    if (state.error !== undefined) return <Callout intent="danger">{state.error}</Callout>;
    const { current, candidates } = state.value!;
    const refusal = scope.session.refusal(key);
    return (
      <div className="component-source">
        <p>{current ? EditorTexts.currentSource(current) : EditorTexts.noSource}</p>
        <label className="bp6-label">
          {EditorTexts.chooseSource}
          <HTMLSelect
            aria-label={EditorTexts.chooseSource}
            value={chosen}
            onChange={(e) => {
              const next = e.currentTarget.value;
              setChosen(next);
              const candidate = candidates.find((c) => c.id === next);
              if (!candidate) return;
              scope.session.keepChange(key, `${EditorTexts.source}: ${candidate.caption}`, () => setSourceNode(scope, candidate.node));
            }}
            options={[{ value: "", label: EditorTexts.none }, ...candidates.map((c) => ({ value: c.id, label: c.caption }))]}
          />
        </label>
        {refusal && <div className="inspector-error">{refusal}</div>}
      </div>
    );
  }
  return { id, title: options.title ?? EditorTexts.source, render: (scope) => <Source scope={scope} /> };
}

// The captions of an enumeration by ordinal: the server's descriptions of the type (its name as
// "Unit.Type"), else the given ones when the server has none of that length.
export async function enumCaptions(scope: WizardScope, type: string, fallback: readonly string[]): Promise<readonly string[]> {
  const descs = scope.enums ? await scope.enums.GetEnumDescs(type).catch(() => []) : [];
  return descs.length === fallback.length ? descs : fallback;
}

// The wizard frame's model: a wizard vendor (registered under a node kind's vendor GUID)
// gives the steps that edit a node's settings; the steps see the node through the wizard's
// scope. Every change a step makes is kept in the wizard's session until the wizard is
// finished: then the session writes the kept changes, in their order, through the server's
// property invoker inside one configuring bracket of the node. A change the server refuses
// stays kept with the server's text (shown under its field) and the wizard stays open; the
// others are taken. Closing the wizard with changes kept asks first; Escape never applies.
// A change written before Finish so that the node can answer for it (a live count, with the
// restorable option) is written back to the value it replaced when the wizard is cancelled, in
// one configuring bracket again: Cancel leaves those settings as the wizard found them.
import type { ReactElement } from "react";

import type { IQZEnumTypeInfoService_Proxy, IQZInterfaceEditor_Proxy } from "../generated/qz.core.rpc";
import type { EditorValue } from "../propedit/formats";
import { type InspectorProperty, readValue, writeValue } from "../propinspector/properties";
import { type PropertySource, type SourceBindings, type SourceChange, bindingPath, propertyKey } from "../propinspector/source";
import type { ObjectProxy } from "../rpc/proxy";
import type { Inspection, OutputTable, OutputVariable } from "../app/workflow_model";

export interface WizardNode {
  readonly id: string;
  readonly caption: string;
}

// What a node's wizard reaches of the server beside the node's settings.
export interface WizardAccess {
  // The node as the registries look it up (its vendor and vendor metadata).
  readonly node: ObjectProxy;
  readonly inputs: readonly string[];
  readonly outputs: readonly string[];
  // Runs the sources of the node's input ports (every input port when none are named).
  activateInputs(ports?: readonly string[]): Promise<void>;
  // Runs the node itself (the sources of its inputs first), as a run of the workflow runs it:
  // its outputs then hold what the node gives them. The call waits for the end and raises the
  // run's error.
  runNode(): Promise<void>;
  // What an input port receives from its link (after activation), null without.
  inputTable(port: string): Promise<OutputTable | null>;
  inputVariables(port: string): Promise<OutputVariable[] | null>;
  // What an output port of the node holds (its variables as the node derives them), null
  // when it holds no variables.
  outputVariables(port: string): Promise<OutputVariable[] | null>;
  // The node at the other end of an input port's link.
  linkedNode(port: string): Promise<WizardNode | null>;
  // Runs a change of an output port's own settings (the columns of a port the node lets the
  // user configure) in the node's configuring bracket of that port, given the port's socket; a
  // refused change ends the bracket cancelled. The server refuses a port its node does not let
  // the user configure.
  configureOutput(port: string, change: (socket: ObjectProxy) => Promise<void>): Promise<void>;
  // An object of the workflow's interface scope by its interface's GUID.
  find(guid: string): Promise<ObjectProxy | null>;
}

// A step's view of the wizard.
export interface WizardScope {
  readonly node: WizardNode;
  // The node's settings, their changes kept until the wizard is finished.
  readonly settings: PropertySource;
  readonly session: WizardSession;
  readonly enums: IQZEnumTypeInfoService_Proxy | null;
  readonly access: WizardAccess;
  // Opens the wizard of another node (the connection a node uses, say) over this one.
  openWizard(nodeId: string): void;
  onError(e: unknown): void;
}

export interface WizardStep {
  readonly id: string;
  readonly title: string;
  render(scope: WizardScope): ReactElement;
  // The step holds the wizard (Next and Finish not offered) while this answers true: its check
  // of the settings is under way or refused (the session's `held`).
  held?(scope: WizardScope): boolean;
}

// The input port of a node's control variables: a wizard whose node substitutes them (a file
// name's %Name%, say) runs its source first, as a run of the node would, so that the node's
// checks, suggestions and previews see the substituted texts.
export const ControlVariablesPort = "ControlVariables";

// Runs the source of the node's control variables, when the node has that input, before the
// node reads a file its name's %Name% names: a change of the settings written before closes
// them again.
export async function activateControlVariables(access: WizardAccess): Promise<void> {
  if (access.inputs.includes(ControlVariablesPort)) await access.activateInputs([ControlVariablesPort]);
}

export interface WizardVendor {
  // The dialog's title (the node's caption when not given).
  readonly caption?: string;
  // The input ports whose sources run before the wizard opens (true: every one).
  readonly activateInputs?: boolean | readonly string[];
  steps(scope: WizardScope): readonly WizardStep[];
}

export const WizardTexts = {
  title: (caption: string) => `${caption}: settings`,
  unapplied: "The changes made in this editor have not been applied. Discard them?",
  discard: "Discard changes",
  keepEditing: "Keep editing",
  finish: "Finish",
  cancel: "Cancel",
  back: "Back",
  next: "Next",
  bound: (variable: string) => `bound to variable ${variable}`,
  unbound: "binding cleared",
  refused: (count: number) => (count === 1 ? "One change was refused: its text is shown under its field." : `${count} changes were refused: their texts are shown under their fields.`),
} as const;

// A change kept by the session: a property's value, or a step's own change (a table of
// settings, say) with the caption it is listed by, or a check of the node's own.
interface KeptChange {
  readonly caption: string;
  // A check of the settings (the node's Verify): written after every change, at every write,
  // and kept after it passes; not listed among the changes.
  readonly check?: boolean;
  // A change of one of the node's ports, made in that port's own configuring bracket: written
  // after the node's bracket has ended (the server configures a node, or one port of it, at a
  // time).
  readonly port?: boolean;
  // The property's value (when it is one).
  readonly property?: { readonly path: readonly string[]; readonly p: InspectorProperty; readonly value: EditorValue };
  // The variable a property is bound to (null: its binding cleared), when it is a binding.
  readonly binding?: { readonly variable: string | null };
  apply(editorOf: (path: readonly string[]) => Promise<IQZInterfaceEditor_Proxy | null>): Promise<void>;
  // Reads what the change replaces and answers how to write it back (null: nothing to).
  original?(editorOf: (path: readonly string[]) => Promise<IQZInterfaceEditor_Proxy | null>): Promise<(() => Promise<void>) | null>;
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// The kept changes of one open wizard. inspection: the node's settings as they are now (the
// editor may be found again after the sources of the inputs ran).
export class WizardSession {
  private readonly kept = new Map<string, KeptChange>();
  private readonly refusals = new Map<string, string>();
  // How to write back what a change written restorably before Finish replaced, by the change's
  // key (the first value replaced: a later write of the same key keeps it).
  private readonly originals = new Map<string, () => Promise<void>>();
  private readonly listeners = new Set<(change: SourceChange) => void>();
  // The checks under way (`check`).
  private readonly checking = new Set<string>();

  constructor(
    private readonly inspection: () => Inspection,
    private readonly configure: (inspection: Inspection, change: () => Promise<void>) => Promise<void> = (i, change) => i.configure(change),
  ) {}

  // Changes are kept, or were written restorably before Finish (Cancel writes those back).
  get dirty(): boolean {
    return [...this.kept.values()].some((c) => !c.check) || this.originals.size > 0;
  }

  // The captions of the changes kept, in their order.
  changes(): string[] {
    return [...this.kept.values()].filter((c) => !c.check).map((c) => c.caption);
  }

  get refusedCount(): number {
    return this.refusals.size;
  }

  subscribe(listener: (change: SourceChange) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(change: SourceChange): void {
    for (const l of [...this.listeners]) l(change);
  }

  // Keeps a property's value (a later value of the same property replaces it, and its refusal).
  // target: the value belongs to another object of the node than the inspected one (its
  // component's own settings, say), written through that object's editor.
  keepValue(path: readonly string[], p: InspectorProperty, value: EditorValue, target?: ObjectTarget): void {
    const key = keyOf(path, p, target);
    this.kept.delete(key);
    this.refusals.delete(key);
    this.kept.set(key, {
      caption: [...path, p.caption].join(" / "),
      property: { path, p, value },
      apply: async (editorOf) => {
        const editor = target ? target.editor : await editorOf(path);
        if (editor) await writeValue(editor, p, value);
      },
      original: async (editorOf) => {
        const editor = target ? target.editor : await editorOf(path);
        const before = editor ? await readValue(editor, p) : null;
        return editor && before !== null ? () => writeValue(editor, p, before) : null;
      },
    });
    this.notify("kept");
  }

  // Keeps a step's own change under its key (a later one of the same key replaces it).
  // original: reads what the change replaces and answers how to write it back, for a change
  // written before Finish that Cancel takes back.
  keepChange(key: string, caption: string, apply: () => Promise<void>, original?: () => Promise<(() => Promise<void>) | null>): void {
    this.kept.delete(key);
    this.refusals.delete(key);
    this.kept.set(key, { caption, apply: () => apply(), ...(original ? { original: () => original() } : {}) });
    this.notify("kept");
  }

  // Keeps a step's change of one of the node's ports under its key (a later one of the same key
  // replaces it): apply runs in the port's configuring bracket (the wizard access's
  // configureOutput), after the node's own bracket of the write has ended.
  keepPortChange(key: string, caption: string, apply: () => Promise<void>): void {
    this.kept.delete(key);
    this.refusals.delete(key);
    this.kept.set(key, { caption, port: true, apply: () => apply() });
    this.notify("kept");
  }

  // Keeps a check of the settings under its key: the node's own check (its Verify) of the
  // settings as the wizard leaves them. It runs after the other changes at every write of the
  // session (Finish's included) and stays kept when it passes; when it fails it is refused as
  // a change is, with the node's text: Finish keeps the wizard open, and the step that shows it
  // holds Next (`held`).
  keepCheck(key: string, caption: string, check: () => Promise<void>): void {
    this.kept.delete(key);
    this.refusals.delete(key);
    this.kept.set(key, { caption, check: true, apply: () => check() });
    this.notify("kept");
  }

  // Writes the kept changes restorably (Cancel writes back what they replaced) with the checks
  // after them, the check of the key among them; its refusal's text, else the notice of the
  // other changes refused, else null.
  async check(key: string): Promise<string | null> {
    this.checking.add(key);
    this.notify("kept");
    try {
      if (await this.write(undefined, false, true)) return null;
      return this.refusals.get(key) ?? WizardTexts.refused(this.refusals.size);
    } finally {
      this.checking.delete(key);
      this.notify("applied");
    }
  }

  // Whether the check of the key is under way or refused.
  held(key: string): boolean {
    return this.checking.has(key) || this.refusals.has(key);
  }

  // Keeps a property's binding to a variable (null: clears it), made through the inspection's
  // bindings in the configuring bracket.
  keepBinding(path: readonly string[], p: InspectorProperty, variable: string | null): void {
    const key = bindingKey(path, p);
    this.kept.delete(key);
    this.refusals.delete(key);
    this.kept.set(key, {
      caption: `${[...path, p.caption].join(" / ")}: ${variable === null ? WizardTexts.unbound : WizardTexts.bound(variable)}`,
      binding: { variable },
      apply: async () => {
        const bindings = this.inspection().bindings;
        if (bindings) await bindings.bind(bindingPath(path, p), variable);
      },
    });
    this.notify("kept");
  }

  keptBinding(path: readonly string[], p: InspectorProperty): { variable: string | null } | undefined {
    return this.kept.get(bindingKey(path, p))?.binding;
  }

  bindingRefusal(path: readonly string[], p: InspectorProperty): string | null {
    return this.refusals.get(bindingKey(path, p)) ?? null;
  }

  // The variables and bindings of the inspected settings (none when the node binds nothing).
  inspectedBindings(): Inspection["bindings"] {
    return this.inspection().bindings;
  }

  keptValue(path: readonly string[], p: InspectorProperty, target?: ObjectTarget): { value: EditorValue } | undefined {
    const c = this.kept.get(keyOf(path, p, target));
    return c?.property ? { value: c.property.value } : undefined;
  }

  refusal(key: string): string | null {
    return this.refusals.get(key) ?? null;
  }

  // The server's texts of every refused change (a step that needs them all applied shows them).
  refusalTexts(): string[] {
    return [...this.refusals.values()];
  }

  // Notes how to write back, on Cancel, what the changes written restorably from now on replace
  // as a whole (the node's settings it keeps aside itself, say): read runs once per key, before
  // the first write it covers, and answers the write-back. Cancel runs the write-backs in the
  // reverse order of their notes, so one noted first runs last, after the changes' own.
  async noteOriginal(key: string, read: () => Promise<() => Promise<void>>): Promise<void> {
    if (this.originals.has(key)) return;
    this.originals.set(key, await read());
  }

  // Writes the kept changes restorably (Cancel writes back what they replaced): the node works
  // with them until Finish takes them or Cancel puts back what was there; true when the server
  // took every one.
  async applyRestorably(): Promise<boolean> {
    if (this.kept.size === 0) return true;
    return this.write(undefined, false, true);
  }

  // Writes the kept changes in their order, in one configuring bracket of the node; true when
  // the server took every one. A refused change stays kept with the server's text.
  async apply(): Promise<boolean> {
    if (this.kept.size === 0) {
      this.originals.clear();
      return true;
    }
    const all = await this.write(undefined, true);
    if (all) this.originals.clear();
    return all;
  }

  // Writes the kept changes and then runs an operation of the node's own that works with the
  // settings as the node has them (a suggestion that reads the node's file), in the same
  // configuring bracket; its result is answered. With read (a preview, which changes nothing
  // and reads the node's inputs as they are outside a configuration) the operation runs after
  // the bracket has ended. When the server refuses a change the operation does not run and the
  // refusal (kept with its text under its field) is raised. The changes written are the node's
  // from then on: Cancel no longer drops them, unless restorable: then Cancel writes back what
  // they replaced (revert).
  async applyThen<T>(operation: () => Promise<T>, options: { read?: boolean; restorable?: boolean } = {}): Promise<T> {
    const restorable = options.restorable === true;
    if (options.read) {
      if (this.kept.size > 0 && !(await this.write(undefined, false, restorable))) throw new Error(WizardTexts.refused(this.refusals.size));
      return operation();
    }
    let result: { value: T } | null = null;
    const taken = await this.write(
      async () => {
        result = { value: await operation() };
      },
      false,
      restorable,
    );
    if (!taken || !result) throw new Error(WizardTexts.refused(this.refusals.size));
    return (result as { value: T }).value;
  }

  // final: Finish's write; restorable: what each change replaces is noted to be written back
  // on Cancel.
  private async write(then?: () => Promise<void>, final = false, restorable = false): Promise<boolean> {
    const inspection = this.inspection();
    const editorOf = async (path: readonly string[]) => (path.length === 0 ? inspection.editor : ((await inspection.child?.(path)) ?? null));
    // The checks come after every change of the node, in their order; the changes of its ports
    // after the node's bracket.
    const entries = [...this.kept.entries()];
    const changes = [...entries.filter(([, c]) => !c.check && !c.port), ...entries.filter(([, c]) => c.check)];
    const ports = entries.filter(([, c]) => c.port);
    this.refusals.clear();
    const take = async (key: string, change: KeptChange) => {
      try {
        if (restorable && !final && change.original && !this.originals.has(key)) {
          const back = await change.original(editorOf);
          if (back) this.originals.set(key, back);
        }
        await change.apply(editorOf);
        if (this.kept.get(key) === change && !change.check) this.kept.delete(key);
      } catch (e) {
        this.refusals.set(key, message(e));
      }
    };
    try {
      await this.configure(inspection, async () => {
        for (const [key, change] of changes) await take(key, change);
        if (then && this.refusals.size === 0) await then();
      });
      for (const [key, change] of ports) await take(key, change);
    } finally {
      this.notify("applied");
    }
    return this.refusals.size === 0;
  }

  // Drops every kept change.
  discard(): void {
    this.kept.clear();
    this.refusals.clear();
    this.notify("kept");
  }

  // Cancel: drops every kept change and writes back, in one configuring bracket, what the
  // changes written restorably before Finish replaced (the latest written first).
  async revert(): Promise<void> {
    this.discard();
    if (this.originals.size === 0) return;
    const back = [...this.originals.values()].reverse();
    this.originals.clear();
    const inspection = this.inspection();
    try {
      await this.configure(inspection, async () => {
        for (const write of back) await write();
      });
    } finally {
      this.notify("applied");
    }
  }

  // The settings under the path as a wizard's step edits them.
  source(editor: IQZInterfaceEditor_Proxy, path: readonly string[] = []): PropertySource {
    return new KeptSource(this, editor, path, this.inspection);
  }

  // The settings of another object of the node than the inspected one (its component's own
  // settings beside its engine's, say), named by name: kept and applied with the others, in
  // the same configuring bracket, written through the object's own editor.
  objectSource(name: string, editor: IQZInterfaceEditor_Proxy): PropertySource {
    return new KeptSource(this, editor, [], this.inspection, { name, editor });
  }
}

// Another object of the node whose settings a step edits, and its editor.
interface ObjectTarget {
  readonly name: string;
  readonly editor: IQZInterfaceEditor_Proxy;
}

// The key of a kept value: the property's, under the object it belongs to.
function keyOf(path: readonly string[], p: InspectorProperty, target?: ObjectTarget): string {
  const key = propertyKey(path, p);
  return target ? `${target.name}\u0002${key}` : key;
}

// The key of a kept binding of a property.
function bindingKey(path: readonly string[], p: InspectorProperty): string {
  return `\u0003${propertyKey(path, p)}`;
}

// The settings as a wizard's steps edit them: the server's values, a change kept by the session.
class KeptSource implements PropertySource {
  constructor(
    private readonly session: WizardSession,
    readonly editor: IQZInterfaceEditor_Proxy,
    readonly path: readonly string[],
    private readonly inspection: () => Inspection,
    private readonly target?: ObjectTarget,
  ) {
    // Another object's settings are not bound through its source.
    const all = target ? undefined : session.inspectedBindings();
    if (all)
      this.bindings = {
        variables: () => all.variables(),
        bound: (p) => all.bound(bindingPath(this.path, p)),
        bind: async (p, variable) => this.session.keepBinding(this.path, p, variable),
        kept: (p) => this.session.keptBinding(this.path, p),
        refusal: (p) => this.session.bindingRefusal(this.path, p),
      };
  }

  readonly bindings?: SourceBindings;

  read(p: InspectorProperty): Promise<EditorValue | null> {
    return readValue(this.editor, p);
  }

  async write(p: InspectorProperty, value: EditorValue): Promise<void> {
    this.session.keepValue(this.path, p, value, this.target);
  }

  async child(p: InspectorProperty): Promise<PropertySource | null> {
    // Another object's groups are not edited through its source.
    if (this.target) return null;
    const path = [...this.path, p.name];
    const editor = (await this.inspection().child?.(path)) ?? null;
    return editor ? new KeptSource(this.session, editor, path, this.inspection) : null;
  }

  kept(p: InspectorProperty): { value: EditorValue } | undefined {
    return this.session.keptValue(this.path, p, this.target);
  }

  refusal(p: InspectorProperty): string | null {
    return this.session.refusal(keyOf(this.path, p, this.target));
  }

  subscribe(listener: (change: SourceChange) => void): () => void {
    return this.session.subscribe(listener);
  }
}

// Where the property grid reads and writes: an object's editor on the server, and what a
// change of it takes. The inspector's source writes each change at once, as one configuration
// of the node; a wizard's source keeps the changes until the wizard applies them (wizards/
// session.ts). A group (a single interface property) is a source of its own over the object
// the property holds, found by its path under the inspected one.
import type { IQZInterfaceEditor_Proxy } from "../generated/qz.core.rpc";
import type { EditorValue } from "../propedit/formats";
import { type InspectorProperty, readValue, writeValue } from "./properties";

// Runs a change of the settings as the node's configuration.
export type Configure = (change: () => Promise<void>) => Promise<void>;

// The editor of the object a group's path leads to (null: it holds none).
export type ChildEditor = (path: readonly string[]) => Promise<IQZInterfaceEditor_Proxy | null>;

// The bindings of the inspected node's properties to variables (its property binder): the
// variables a property may be bound to (those reaching the node's control-variables input), and
// the variable bound to a property, by the path of the names from the inspected object down to
// the property (an element's name "[n]").
export interface PropertyBindings {
  variables(): Promise<string[]>;
  // The bound variable's name (null when none is bound, or the variable is gone); null for a
  // setting that takes no variable (the node keeps no bind of it).
  bound(path: readonly string[]): Promise<{ readonly variable: string | null } | null>;
  // Binds the variable named (null: clears the binding); raises the server's refusal.
  bind(path: readonly string[], variable: string | null): Promise<void>;
}

// The binding path of a property of a source under its path.
export function bindingPath(path: readonly string[], p: InspectorProperty): string[] {
  return [...path, p.name, ...(p.index === undefined ? [] : [`[${p.index}]`])];
}

// A source's bindings of its own properties.
export interface SourceBindings {
  variables(): Promise<string[]>;
  bound(p: InspectorProperty): Promise<{ readonly variable: string | null } | null>;
  // The inspector's binds at once (raising the server's refusal), a wizard's keeps the binding.
  bind(p: InspectorProperty, variable: string | null): Promise<void>;
  // A wizard's: the binding kept for a property (variable null: cleared) and its refusal.
  kept?(p: InspectorProperty): { variable: string | null } | undefined;
  refusal?(p: InspectorProperty): string | null;
}

export interface PropertySource {
  readonly editor: IQZInterfaceEditor_Proxy;
  // The names of the groups from the inspected object to this one.
  readonly path: readonly string[];
  read(p: InspectorProperty): Promise<EditorValue | null>;
  // Takes a changed value: the inspector's source writes it (raising the server's refusal), a
  // wizard's keeps it.
  write(p: InspectorProperty, value: EditorValue): Promise<void>;
  // The source of a group (null: the property holds no object).
  child(p: InspectorProperty): Promise<PropertySource | null>;
  // A wizard's: the value kept for a property, the server's refusal of it.
  kept?(p: InspectorProperty): { value: EditorValue } | undefined;
  refusal?(p: InspectorProperty): string | null;
  // Who hears of the source's changes: a value kept ("kept"), the kept values applied (every
  // value is read again), a value written (the read-only values, which a write may change, are
  // read again).
  subscribe?(listener: (change: SourceChange) => void): () => void;
  // The bindings of the properties to variables (none: the node binds nothing).
  readonly bindings?: SourceBindings;
}

export type SourceChange = "kept" | "applied" | "written";

// The key of a property of a source: its path, its name and its element.
export function propertyKey(path: readonly string[], p: InspectorProperty): string {
  return [...path, p.index === undefined ? p.name : `${p.name}[${p.index}]`].join("\u0001");
}

// The inspector's source: every change written at once, in the node's configuring bracket.
export class ImmediateSource implements PropertySource {
  private readonly listeners = new Set<(change: SourceChange) => void>();

  constructor(
    readonly editor: IQZInterfaceEditor_Proxy,
    private readonly configure: Configure,
    private readonly childEditor: ChildEditor | null,
    readonly path: readonly string[] = [],
    private readonly nodeBindings: PropertyBindings | null = null,
  ) {
    if (nodeBindings) {
      const all = nodeBindings;
      this.bindings = {
        variables: () => all.variables(),
        bound: (p) => all.bound(bindingPath(this.path, p)),
        bind: async (p, variable) => {
          await this.configure(() => all.bind(bindingPath(this.path, p), variable));
          for (const l of [...this.listeners]) l("written");
        },
      };
    }
  }

  readonly bindings?: SourceBindings;

  read(p: InspectorProperty): Promise<EditorValue | null> {
    return readValue(this.editor, p);
  }

  async write(p: InspectorProperty, value: EditorValue): Promise<void> {
    await this.configure(() => writeValue(this.editor, p, value));
    for (const l of [...this.listeners]) l("written");
  }

  subscribe(listener: (change: SourceChange) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  async child(p: InspectorProperty): Promise<PropertySource | null> {
    if (!this.childEditor) return null;
    const path = [...this.path, p.name];
    const editor = await this.childEditor(path);
    return editor ? new ImmediateSource(editor, this.configure, this.childEditor, path, this.nodeBindings) : null;
  }
}

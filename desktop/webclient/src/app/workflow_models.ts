// The workflow models of the open packages' modules, one for each: the navigation tree's nodes
// and the canvas read the same. A supernode's inner workflow has one too, made by the model of
// the workflow that holds it, and each module's connections (a workflow of connection nodes)
// one of their own. A closed package's models are forgotten: opened again, it is read afresh.
// The runs started through them are counted by module until they have ended, so a package is
// known to run whichever of its canvases started the run and whichever is shown.
import type { WorkflowOf } from "./navigation";
import type { ModuleEntry } from "./workbench";
import type { WorkflowModel, WorkflowRun } from "./workflow_model";

export class WorkflowModels {
  private readonly models = new Map<ModuleEntry, WorkflowModel | null>();
  private readonly inner = new Map<ModuleEntry, Map<string, WorkflowModel | null>>();
  private readonly connections = new Map<ModuleEntry, WorkflowModel | null>();
  // The runs under way of each module's models (started, not ended yet).
  private readonly runs = new Map<ModuleEntry, number>();
  // The models whose runs are counted (each for the module it was first made for).
  private readonly counted = new WeakSet<WorkflowModel>();

  constructor(
    private readonly make: (module: ModuleEntry) => WorkflowModel | null,
    private readonly makeConnections: (module: ModuleEntry) => WorkflowModel | null,
  ) {}

  // The model of a module's workflow, or of the inner workflow of the supernodes on the path.
  readonly workflowOf: WorkflowOf = (m, path = []) => {
    if (path.length === 0) {
      if (!this.models.has(m)) this.models.set(m, this.counting(m, this.make(m)));
      return this.models.get(m)!;
    }
    const key = path.join("/");
    let held = this.inner.get(m);
    if (!held) this.inner.set(m, (held = new Map()));
    if (!held.has(key)) {
      const outer = this.workflowOf(m, path.slice(0, -1));
      held.set(key, this.counting(m, outer?.inner ? outer.inner(path[path.length - 1]!) : null));
    }
    return held.get(key)!;
  };

  readonly connectionsOf = (m: ModuleEntry): WorkflowModel | null => {
    if (!this.connections.has(m)) this.connections.set(m, this.counting(m, this.makeConnections(m)));
    return this.connections.get(m)!;
  };

  // Whether any model of the module is held.
  holds(m: ModuleEntry): boolean {
    return this.models.has(m) || this.inner.has(m) || this.connections.has(m);
  }

  // Whether a run started through a model of these modules (a package's) is under way.
  running(modules: Iterable<ModuleEntry>): boolean {
    for (const m of modules) if ((this.runs.get(m) ?? 0) > 0) return true;
    return false;
  }

  // Lets the models of the modules go (those of a package closed); answers them.
  forget(modules: Iterable<ModuleEntry>): WorkflowModel[] {
    const gone: WorkflowModel[] = [];
    const keep = (model: WorkflowModel | null | undefined) => model && gone.push(model);
    for (const m of modules) {
      keep(this.models.get(m));
      for (const inner of this.inner.get(m)?.values() ?? []) keep(inner);
      keep(this.connections.get(m));
      this.models.delete(m);
      this.inner.delete(m);
      this.connections.delete(m);
      this.runs.delete(m);
    }
    return gone;
  }

  // The model with its runs counted for the module: from the start until the run has ended,
  // however it ends. A view opened runs its view node (and what feeds it): counted while it
  // opens, and while a port's view runs again to follow its output.
  private counting(m: ModuleEntry, model: WorkflowModel | null): WorkflowModel | null {
    if (!model || this.counted.has(model)) return model;
    this.counted.add(model);
    const begin = () => {
      this.runs.set(m, (this.runs.get(m) ?? 0) + 1);
      return () => {
        const left = (this.runs.get(m) ?? 0) - 1;
        if (left > 0) this.runs.set(m, left);
        else this.runs.delete(m);
      };
    };
    // The promise counted from now until it settles.
    const during = <T>(work: () => Promise<T>): Promise<T> => {
      const over = begin();
      let started: Promise<T>;
      try {
        started = work();
      } catch (e) {
        over();
        throw e;
      }
      started.then(over, over);
      return started;
    };
    if (model.run) {
      const start = model.run.bind(model);
      model.run = async (): Promise<WorkflowRun> => {
        const run = await start();
        const over = begin();
        run.ended.then(over, over);
        return run;
      };
    }
    if (model.openOutputView) {
      const open = model.openOutputView.bind(model);
      model.openOutputView = (...a) => during(() => open(...a));
    }
    if (model.openNodeView) {
      const open = model.openNodeView.bind(model);
      model.openNodeView = (...a) => during(() => open(...a));
    }
    if (model.openModelView) {
      const open = model.openModelView.bind(model);
      model.openModelView = (...a) => during(() => open(...a));
    }
    if (model.showOutputView) {
      const open = model.showOutputView.bind(model);
      model.showOutputView = (...a) =>
        during(() => open(...a)).then((view) => {
          const refresh = view.refresh.bind(view);
          return { ...view, refresh: () => during(refresh) };
        });
    }
    return model;
  }
}

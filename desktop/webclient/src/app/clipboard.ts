// The page's clipboard of workflow nodes: Copy keeps the selected nodes of a workflow (as the
// server's objects, nothing is copied yet); Paste has the target workflow's server copy them
// (its copy utilities: new nodes with new ids and names, the links between them restored, one
// undo point), into the same workflow or another one. A paste copies the nodes as they are by
// then (edited since the copy: with their new settings); once one of them is gone (deleted,
// its package closed) the copy is forgotten and Paste has nothing to paste. Each paste of one copy without a place
// given goes one step further down and to the right, so that copies do not cover each other.
import type { CopiedNodes, WorkflowModel } from "./workflow_model";

// How far each paste without a place moves from the copied nodes.
export const PasteStep = 40;

export class NodeClipboard {
  private held: CopiedNodes | null = null;
  private pastes = 0;
  private readonly listeners = new Set<() => void>();
  version = 0;

  get content(): CopiedNodes | null {
    return this.held;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(content: CopiedNodes | null): void {
    this.held = content && content.count > 0 ? content : null;
    this.pastes = 0;
    ++this.version;
    for (const l of [...this.listeners]) l();
  }

  // The nodes drawn of a workflow's model now: a copy of its nodes of which one is not among
  // them (deleted) is forgotten.
  nodesDrawn(model: WorkflowModel, ids: ReadonlySet<string>): void {
    const held = this.held;
    if (held?.from === model && held.ids?.some((id) => !ids.has(id))) this.set(null);
  }

  // The models let go (a package closed): a copy of the nodes of one of them is forgotten.
  modelsGone(models: Iterable<WorkflowModel>): void {
    const from = this.held?.from;
    if (from && [...models].includes(from)) this.set(null);
  }

  // Where the next paste puts the copies' top left corner: the place given, else the copied
  // nodes' corner one step further for each paste made so far.
  nextPlace(at: { x: number; y: number } | null): { x: number; y: number } | null {
    if (!this.held) return null;
    ++this.pastes;
    if (at) return at;
    const { x, y } = this.held.origin;
    return { x: x + PasteStep * this.pastes, y: y + PasteStep * this.pastes };
  }
}

// The page's one clipboard, shared by every canvas.
export const nodeClipboard = new NodeClipboard();

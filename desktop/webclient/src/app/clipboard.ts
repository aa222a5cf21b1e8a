// The page's clipboard of workflow nodes: Copy keeps the selected nodes of a workflow (as the
// server's objects, nothing is copied yet); Paste has the target workflow's server copy them
// (its copy utilities: new nodes with new ids and names, the links between them restored, one
// undo point), into the same workflow or another one. Each paste of one copy without a place
// given goes one step further down and to the right, so that copies do not cover each other.
import type { CopiedNodes } from "./workflow_model";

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

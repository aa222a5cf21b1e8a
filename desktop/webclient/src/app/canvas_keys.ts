// The keys the workflow canvas takes for its edit commands.
// A key press the canvas takes: not in a field (whose own editing keys they are), with Ctrl
// (or the command key) and no Alt.
export type CanvasCommand = "undo" | "redo" | "copy" | "paste";

export function canvasCommand(e: Pick<KeyboardEvent, "target" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "key">): CanvasCommand | null {
  const target = e.target as { closest?(selector: string): unknown } | null;
  const field = typeof target?.closest === "function" && target.closest("input, textarea, select, [contenteditable]");
  if (field || !(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const key = e.key.toLowerCase();
  if (key === "z") return e.shiftKey ? "redo" : "undo";
  if (e.shiftKey) return null;
  if (key === "y") return "redo";
  if (key === "c") return "copy";
  if (key === "v") return "paste";
  return null;
}

// The state light of a node on the canvas: not configured, ready, running with its
// percentage, done, failed or cancelled, from the node's state after the last reading and the
// progress a run under way reports for it.
export type LightKind = "not-configured" | "ready" | "running" | "done" | "failed" | "cancelled";

export interface NodeLight {
  readonly kind: LightKind;
  // What the light says (its tooltip).
  readonly caption: string;
  // A running node's percentage.
  readonly percent?: number;
}

export const LightTexts = {
  notConfigured: "Not configured",
  kindUnavailable: "Not configured: the node's kind is not available",
  ready: "Ready",
  running: (percent: number) => `Running: ${percent}%`,
  done: "Done",
  failed: "Failed",
  cancelled: "Cancelled",
} as const;

export function nodeLight(state: string, progress?: number): NodeLight {
  if (progress !== undefined) {
    const percent = Math.max(0, Math.min(100, Math.round(progress)));
    return { kind: "running", caption: LightTexts.running(percent), percent };
  }
  switch (state) {
    case "ready":
      return { kind: "ready", caption: LightTexts.ready };
    case "done":
      return { kind: "done", caption: LightTexts.done };
    case "failed":
      return { kind: "failed", caption: LightTexts.failed };
    case "cancelled":
      return { kind: "cancelled", caption: LightTexts.cancelled };
    case "malfunction":
      return { kind: "not-configured", caption: LightTexts.kindUnavailable };
    default:
      return { kind: "not-configured", caption: LightTexts.notConfigured };
  }
}

// An editor's call that the server runs on its pool through the call's asynchronous twin
// (<Name>Async): the twin answers its work item at once; the call runs as a process of the
// session's progress tracker, found by that work item, whose percent the editor shows on a
// progress line and which its Cancel button cancels. The call's values come with the item's
// end (followWorkItem); a cancel ends the call with the caller's own error.
import { Button, ProgressBar } from "@blueprintjs/core";
import { useRef, useState } from "react";

import { IQZProgressTracker_GUID } from "../generated/qz.core";
import { IQZProgressTracker_Proxy, type IQZProgressTrackerProcessControl_Proxy, type IQZWorkItem_Proxy } from "../generated/qz.core.rpc";
import { followWorkItem } from "../rpc/work_item_result";
import type { MethodLayout, WireValues } from "../rpc/wire";
import type { WizardScope } from "../wizards/wizard";

// The session's progress tracker as a tracked call asks it: the process of a work item.
export interface CallTracker {
  FindProcessByWorkItem(item: object | null, recursive: boolean): Promise<IQZProgressTrackerProcessControl_Proxy | null>;
}

// How the caller follows the call: its percent, and whether the user asked to cancel.
export interface CallControl {
  onPercent?(percent: number): void;
  cancelled(): boolean;
  sleep?: (ms: number) => Promise<void>;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Follows the twin's item to its end: the call's values by its layout (none without one). The
// item's process gives the percent; a cancel asked for cancels it there, and the call's end
// then raises cancelledError(). Without a process to cancel (none in the tracker once asked)
// the caller stops following at once, with the same error.
export async function followTrackedCall(
  item: IQZWorkItem_Proxy | null,
  layout: MethodLayout | null,
  tracker: CallTracker | null,
  control: CallControl,
  cancelledError: () => Error,
): Promise<WireValues> {
  if (!item) throw new Error("The server did not start the call");
  let process: IQZProgressTrackerProcessControl_Proxy | null = null;
  let looked = false;
  let cancelSent = false;
  const values = await followWorkItem(item, layout, {
    sleep: async (ms) => {
      process ??= tracker ? await tracker.FindProcessByWorkItem(item, true).catch(() => null) : null;
      looked = true;
      if (process) {
        if (control.cancelled() && !cancelSent) {
          cancelSent = true;
          await process.Cancel();
        }
        const status = await process.GetStatusEx().catch(() => null);
        if (status) control.onPercent?.(status.percent);
      }
      await (control.sleep ?? wait)(ms);
    },
    cancelled: () => control.cancelled() && (tracker === null || (looked && !process)),
  }).catch((e: unknown) => {
    if (control.cancelled()) throw cancelledError();
    throw e;
  });
  if (!values) throw cancelledError();
  return values;
}

// The session's tracker of the editor's scope (null when it has none).
export async function sessionTracker(scope: WizardScope): Promise<CallTracker | null> {
  const found = await scope.access.find(IQZProgressTracker_GUID).catch(() => null);
  return found ? await found.$queryInterface(IQZProgressTracker_Proxy) : null;
}

export const TrackedTexts = {
  cancel: "Cancel",
} as const;

// The progress line of a call under way, with its Cancel button.
export function TrackedProgress({ text, percent, onCancel, className }: { text: string; percent: number; onCancel: () => void; className?: string }) {
  return (
    <div className={["tracked-progress", className].filter(Boolean).join(" ")}>
      <p>{text}</p>
      <ProgressBar value={percent / 100} />
      <Button className="tracked-cancel" text={TrackedTexts.cancel} onClick={onCancel} />
    </div>
  );
}

// One tracked call at a time started from an editor's button: busy (with its progress text
// and percent) while it runs, its error shown after; cancel() asks the running one to stop.
export interface TrackedOperation {
  readonly busy: string | null;
  readonly percent: number;
  readonly error: string | null;
  run(text: string, op: (control: CallControl) => Promise<void>): Promise<void>;
  cancel(): void;
}

export function useTrackedOperation(): TrackedOperation {
  const [busy, setBusy] = useState<string | null>(null);
  const [percent, setPercent] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const cancelled = useRef(false);
  return {
    busy,
    percent,
    error,
    cancel: () => {
      cancelled.current = true;
    },
    run: async (text, op) => {
      cancelled.current = false;
      setBusy(text);
      setPercent(0);
      setError(null);
      try {
        await op({ cancelled: () => cancelled.current, onPercent: setPercent });
      } catch (e) {
        setError(e instanceof Error ? e.message : String(e));
      } finally {
        setBusy(null);
      }
    },
  };
}

// An editor's call that the server runs on its pool through the call's asynchronous twin
// (<Name>Async): the twin answers its work item at once; the call runs as a process of the
// session's progress tracker, found by that work item, whose percent the editor shows on a
// progress line and which its Cancel button cancels. The call's values come with the item's
// end (followWorkItem); a cancel ends the call with the caller's own error, unless the call
// answers what it had done up to the cancel.
import { Button, ProgressBar } from "@blueprintjs/core";
import { useEffect, useRef, useState } from "react";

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
// item's process gives the percent; a cancel asked for goes to it once (a process that ended
// meanwhile refuses it, and the item ends as it would have), and a call that then fails raises
// cancelledError(), while one that answers gives what it had done up to the cancel. Without a
// process to cancel (none in the tracker once asked, or no tracker) the caller stops following
// at once, with the same error. The process is given back either way.
export async function followTrackedCall(
  item: IQZWorkItem_Proxy | null,
  layout: MethodLayout | null,
  tracker: CallTracker | null,
  control: CallControl,
  cancelledError: () => Error,
): Promise<WireValues> {
  if (!item) throw new Error(TrackedTexts.notStarted);
  let process: IQZProgressTrackerProcessControl_Proxy | null = null;
  let looked = false;
  let cancelSent = false;
  try {
    const values = await followWorkItem(item, layout, {
      sleep: async (ms) => {
        process ??= tracker ? await tracker.FindProcessByWorkItem(item, true).catch(() => null) : null;
        looked = true;
        if (process) {
          if (control.cancelled() && !cancelSent) {
            cancelSent = true;
            await process.Cancel().catch(() => undefined);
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
  } finally {
    (process as IQZProgressTrackerProcessControl_Proxy | null)?.$dispose();
  }
}

// The session's tracker of the editor's scope (null when it has none).
export async function sessionTracker(scope: WizardScope): Promise<CallTracker | null> {
  const found = await scope.access.find(IQZProgressTracker_GUID).catch(() => null);
  return found ? await found.$queryInterface(IQZProgressTracker_Proxy) : null;
}

export const TrackedTexts = {
  cancel: "Cancel",
  notStarted: "The server did not start the call",
} as const;

// The progress line of a call under way (named by its text for the page's readers), with its
// percent and its Cancel button, which stays pressed once the cancel is asked for.
export function TrackedProgress({ text, percent, onCancel, className }: { text: string; percent: number; onCancel: () => void; className?: string }) {
  const [cancelling, setCancelling] = useState(false);
  return (
    <div className={["tracked-progress", className].filter(Boolean).join(" ")} role="progressbar" aria-label={text} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
      <p>{text}</p>
      <ProgressBar value={percent / 100} animate={!cancelling} stripes={!cancelling} />
      <span className="tracked-percent">{`${percent}%`}</span>
      <Button
        className="tracked-cancel"
        text={TrackedTexts.cancel}
        disabled={cancelling}
        onClick={() => {
          setCancelling(true);
          onCancel();
        }}
      />
    </div>
  );
}

// One tracked call at a time started from an editor's button (or when an editor shows): busy
// (with its progress text and percent) while it runs, its error shown after; cancel() asks the
// running one to stop, as does the editor's closing and a new run, whose progress is the only
// one shown from then on.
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
  // The running call's own cancel, so that a call that ends after another began leaves the
  // other's progress alone.
  const current = useRef<{ cancelled: boolean } | null>(null);
  useEffect(
    () => () => {
      if (current.current) current.current.cancelled = true;
    },
    [],
  );
  return {
    busy,
    percent,
    error,
    cancel: () => {
      if (current.current) current.current.cancelled = true;
    },
    run: async (text, op) => {
      if (current.current) current.current.cancelled = true;
      const call = { cancelled: false };
      current.current = call;
      const mine = () => current.current === call;
      setBusy(text);
      setPercent(0);
      setError(null);
      try {
        await op({ cancelled: () => call.cancelled, onPercent: (p) => mine() && setPercent(p) });
      } catch (e) {
        if (mine()) setError(e instanceof Error ? e.message : String(e));
      } finally {
        if (mine()) setBusy(null);
      }
    },
  };
}

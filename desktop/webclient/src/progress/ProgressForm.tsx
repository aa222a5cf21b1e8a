// The progress form of a long operation (a workflow's run, ...): its percent and status text,
// the session's processes under way, the operation's parts under way, and Cancel. Shown while
// the operation runs; the caller takes it away when it has ended.
import "@blueprintjs/core/lib/css/blueprint.css";

import { Button, Card, Elevation, ProgressBar } from "@blueprintjs/core";
import { useEffect, useState } from "react";

import { InitialProgress, type ProgressSource, type ProgressState, ProgressWatcher } from "./progress";

export const ProgressTexts = {
  cancel: "Cancel",
  processes: "Processes",
  details: "Nodes",
} as const;

export function ProgressForm({
  title,
  source,
  onError,
  detailsLabel = ProgressTexts.details,
}: {
  // The operation's name: the form's accessible name.
  title: string;
  source: ProgressSource;
  onError(e: unknown): void;
  detailsLabel?: string;
}) {
  const [state, setState] = useState<ProgressState>(InitialProgress);
  const [watcher, setWatcher] = useState<ProgressWatcher | null>(null);
  useEffect(() => {
    const w = new ProgressWatcher(source, setState);
    setWatcher(w);
    w.start();
    return () => w.stop();
  }, [source]);
  return (
    <Card className="progress-form" elevation={Elevation.THREE} role="dialog" aria-label={title}>
      <div className="progress-head">
        <ProgressBar className="progress-bar" value={state.percent / 100} animate={!state.cancelling} stripes={!state.cancelling} />
        <span className="progress-percent">{state.percent}%</span>
      </div>
      {state.text && <div className="progress-text">{state.text}</div>}
      {state.processes.length > 0 && (
        <ul className="progress-processes" aria-label={ProgressTexts.processes}>
          {state.processes.map((p, i) => (
            <li key={i}>
              <span className="process-caption">{p.caption}</span> <span className="process-percent">{p.percent}%</span>
              {p.text && <span className="process-text"> {p.text}</span>}
            </li>
          ))}
        </ul>
      )}
      {state.details.length > 0 && (
        <ul className="progress-details" aria-label={detailsLabel}>
          {state.details.map((n, i) => (
            <li key={i}>
              <span className="process-caption">{n.caption}</span>
              {n.text && <span className="process-text"> {n.text}</span>}
            </li>
          ))}
        </ul>
      )}
      {watcher?.cancellable !== false && (
        <Button
          className="progress-cancel"
          text={ProgressTexts.cancel}
          disabled={!watcher || state.cancelling}
          onClick={() => watcher?.cancel().catch(onError)}
        />
      )}
    </Card>
  );
}

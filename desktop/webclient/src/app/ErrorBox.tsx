// An error as the user sees it: type, message and inner errors, until dismissed. A call the
// server refused because the session is locked shows the lock form instead.
import { Classes, Icon } from "@blueprintjs/core";
import { useEffect } from "react";

import { describeError } from "./errors";
import { isLockedRefusal, sessionLock } from "./session_lock";

export function ErrorBox({ error, title, onClose }: { error: unknown; title?: string; onClose?: () => void }) {
  const locked = isLockedRefusal(error);
  useEffect(() => {
    if (!locked) return;
    sessionLock.current.noteRefusal(error);
    onClose?.();
  }, [locked, error, onClose]);
  if (locked) return null;
  const lines = describeError(error);
  return (
    <div className="error-box" role="alert">
      <div className="error-title">
        <Icon icon="error" intent="danger" /> {title ?? "Error"}
      </div>
      {lines.map((l, i) => (
        <div key={i} className="error-line" style={{ marginLeft: `${l.depth * 16}px` }}>
          <span className="error-type">{l.type}</span>
          <pre className="error-message">{l.message}</pre>
        </div>
      ))}
      {onClose && (
        <div className="error-actions">
          <button type="button" className={`${Classes.BUTTON} ${Classes.INTENT_PRIMARY}`} onClick={onClose}>
            OK
          </button>
        </div>
      )}
    </div>
  );
}
